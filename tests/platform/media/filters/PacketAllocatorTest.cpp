// CPacketAllocator: samples that carry the demuxer's packets by reference.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "platform/media/PacketAllocator.h"

namespace fw::media::testing {
namespace {

// An allocator of `count` samples for packets of up to `largest` bytes, committed.
struct Pool {
  CPacketAllocator* allocator = nullptr;
  explicit Pool(LONG count, LONG largest = 1000) {
    EXPECT_EQ(CPacketAllocator::Create(&allocator), S_OK);
    ALLOCATOR_PROPERTIES want{count, largest, 1, 0}, actual{};
    EXPECT_EQ(allocator->SetProperties(&want, &actual), S_OK);
    EXPECT_EQ(actual.cBuffers, count);
    EXPECT_EQ(actual.cbBuffer, largest);
    EXPECT_EQ(allocator->Commit(), S_OK);
  }
  ~Pool() {
    if (allocator != nullptr) allocator->Release();
  }
  IMediaSample* Take(DWORD flags = 0) {
    IMediaSample* sample = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, flags), S_OK);
    return sample;
  }
};

// A reference-counted packet of `size` bytes 0, 1, 2, ...
AVPacket* CountingPacket(int size) {
  AVPacket* packet = av_packet_alloc();
  EXPECT_EQ(av_new_packet(packet, size), 0);
  for (int i = 0; i < size; ++i) packet->data[i] = static_cast<uint8_t>(i);
  return packet;
}

// A sample points at the packet's own bytes and holds them until its last release: nothing is
// copied, and nothing is kept after.
TEST(PacketAllocator, SamplesCarryThePacketsOwnBytesUntilReleased) {
  Pool pool(2);
  AVPacket* packet = CountingPacket(300);
  IMediaSample* sample = pool.Take();
  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(sample->GetSize(), 0);

  ASSERT_EQ(pool.allocator->Attach(sample, packet), S_OK);
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  EXPECT_EQ(data, packet->data);
  EXPECT_EQ(sample->GetActualDataLength(), 300);
  EXPECT_EQ(sample->GetSize(), 300);
  EXPECT_EQ(av_buffer_get_ref_count(packet->buf), 2);
  // The packet may go first: the sample's reference keeps the bytes.
  AVPacket* kept = av_packet_clone(packet);
  av_packet_free(&packet);
  EXPECT_EQ(av_buffer_get_ref_count(kept->buf), 2);
  EXPECT_EQ(std::memcmp(data, kept->data, 300), 0);

  sample->AddRef();
  sample->Release();
  EXPECT_EQ(av_buffer_get_ref_count(kept->buf), 2);
  sample->Release();
  EXPECT_EQ(av_buffer_get_ref_count(kept->buf), 1);
  EXPECT_EQ(pool.allocator->OutstandingForTesting(), 0);
  sample->Release();  // once too often: ignored, never pooled twice
  EXPECT_EQ(pool.allocator->OutstandingForTesting(), 0);

  // Taken again, it carries nothing until the next packet.
  IMediaSample* again = pool.Take();
  EXPECT_EQ(again->GetSize(), 0);
  again->Release();
  av_packet_free(&kept);
}

// A packet that is not reference-counted is copied once into memory the sample holds.
TEST(PacketAllocator, APacketWithoutReferencesIsCopiedOnce) {
  Pool pool(1);
  uint8_t bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(200 - i);
  AVPacket* packet = av_packet_alloc();
  packet->data = bytes;
  packet->size = 64;
  IMediaSample* sample = pool.Take();
  ASSERT_EQ(pool.allocator->Attach(sample, packet), S_OK);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  EXPECT_NE(data, bytes);
  EXPECT_EQ(sample->GetActualDataLength(), 64);
  EXPECT_EQ(std::memcmp(data, bytes, 64), 0);
  sample->Release();
  packet->data = nullptr;
  packet->size = 0;
  av_packet_free(&packet);
}

TEST(PacketAllocator, RefusesWhatItCannotCarry) {
  Pool pool(2, 100);
  Pool other(1, 100);
  AVPacket* large = CountingPacket(101);
  AVPacket* fits = CountingPacket(100);
  IMediaSample* sample = pool.Take();
  EXPECT_EQ(pool.allocator->Attach(sample, large), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(pool.allocator->Attach(nullptr, fits), E_POINTER);
  EXPECT_EQ(pool.allocator->Attach(sample, nullptr), E_POINTER);
  IMediaSample* foreign = other.Take();
  EXPECT_EQ(pool.allocator->Attach(foreign, fits), E_INVALIDARG);
  ASSERT_EQ(pool.allocator->Attach(sample, fits), S_OK);
  EXPECT_EQ(pool.allocator->Attach(sample, fits), E_INVALIDARG);  // carries one already
  EXPECT_EQ(pool.allocator->ReleaseBuffer(sample), E_INVALIDARG);
  EXPECT_EQ(av_buffer_get_ref_count(large->buf), 1);
  sample->Release();
  foreign->Release();
  // A sample back in the pool is not one that is out.
  EXPECT_EQ(pool.allocator->Attach(sample, fits), E_INVALIDARG);
  EXPECT_EQ(av_buffer_get_ref_count(fits->buf), 1);
  av_packet_free(&large);
  av_packet_free(&fits);

  CPacketAllocator* unset = nullptr;
  ASSERT_EQ(CPacketAllocator::Create(&unset), S_OK);
  EXPECT_EQ(unset->Commit(), VFW_E_SIZENOTSET);
  ALLOCATOR_PROPERTIES oddAlign{1, 10, 3, 0}, actual{};
  EXPECT_EQ(unset->SetProperties(&oddAlign, &actual), VFW_E_BADALIGN);
  unset->Release();
}

// No more samples are out than the count; a caller waiting for one wakes at Decommit. Samples
// out keep the allocator, and their packets, until they come back.
TEST(PacketAllocator, CountsSamplesOutAndWakesWaitersAtDecommit) {
  Pool pool(2);
  IMediaSample* a = pool.Take();
  IMediaSample* b = pool.Take();
  IMediaSample* none = nullptr;
  EXPECT_EQ(pool.allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(none, nullptr);
  ALLOCATOR_PROPERTIES want{3, 1000, 1, 0}, actual{};
  EXPECT_EQ(pool.allocator->SetProperties(&want, &actual), VFW_E_ALREADY_COMMITTED);

  // Blocked or not yet there when the Decommit comes: either way the answer is the same.
  auto waiting = std::async(std::launch::async, [&] {
    IMediaSample* c = nullptr;
    return pool.allocator->GetBuffer(&c, nullptr, nullptr, 0);
  });
  EXPECT_EQ(pool.allocator->Decommit(), S_OK);
  EXPECT_EQ(waiting.get(), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(pool.allocator->SetProperties(&want, &actual), VFW_E_BUFFERS_OUTSTANDING);

  AVPacket* packet = CountingPacket(10);
  ASSERT_EQ(pool.allocator->Attach(a, packet), S_OK);
  const long objects = CUnknown::ObjectsActiveForTesting();
  pool.allocator->Release();  // the two samples out keep it
  pool.allocator = nullptr;
  EXPECT_EQ(CUnknown::ObjectsActiveForTesting(), objects);
  b->Release();
  EXPECT_EQ(CUnknown::ObjectsActiveForTesting(), objects);
  EXPECT_EQ(av_buffer_get_ref_count(packet->buf), 2);
  a->Release();  // the last: the allocator goes, with the packet reference
  EXPECT_EQ(CUnknown::ObjectsActiveForTesting(), objects - 1);
  EXPECT_EQ(av_buffer_get_ref_count(packet->buf), 1);
  av_packet_free(&packet);
}

}  // namespace
}  // namespace fw::media::testing
