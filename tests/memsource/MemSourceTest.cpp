// The memory source: the stream's position and read rules, concurrent reads, the reader's
// type and IAsyncReader requests over a real AVI file, read whole from the file.
#include <streams.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "memsource/MemReader.h"
#include "memsource/MemStream.h"
#include "memsource/ReadWholeFile.h"

namespace {

std::vector<BYTE> Counting(size_t n) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 7 + i / 251);
  return v;
}

std::basic_string<WCHAR> Wide(const std::string& s) { return std::basic_string<WCHAR>(s.begin(), s.end()); }

std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(f), {});
}

TEST(MemStream, PositionReadAndSizeEdges) {
  const auto data = Counting(10000);
  CMemStream s(data.data(), static_cast<LONGLONG>(data.size()));
  LONGLONG avail = -1;
  EXPECT_EQ(10000, s.Size(&avail));
  EXPECT_EQ(10000, avail);
  EXPECT_EQ(1u, s.Alignment());

  EXPECT_EQ(S_OK, s.SetPosition(5000));
  EXPECT_EQ(S_FALSE, s.SetPosition(-1));
  EXPECT_EQ(5000, s.PositionForTesting());
  EXPECT_EQ(S_FALSE, s.SetPosition(10001));
  EXPECT_EQ(5000, s.PositionForTesting());

  std::vector<BYTE> buf(4096, 0xEE);
  DWORD got = 0;
  ASSERT_EQ(S_OK, s.SetPosition(9000));
  ASSERT_EQ(S_OK, s.Read(buf.data(), 4096, FALSE, &got));
  EXPECT_EQ(1000u, got);
  EXPECT_EQ(10000, s.PositionForTesting());
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1000, data.begin() + 9000));
  EXPECT_EQ(0xEE, buf[1000]);

  ASSERT_EQ(S_OK, s.SetPosition(10000));
  got = 99;
  EXPECT_EQ(S_OK, s.Read(buf.data(), 10, TRUE, &got));
  EXPECT_EQ(0u, got);

  ASSERT_EQ(S_OK, s.SetPosition(0));
  ASSERT_EQ(S_OK, s.Read(buf.data(), 300, FALSE, &got));
  ASSERT_EQ(S_OK, s.Read(buf.data() + 300, 300, FALSE, &got));
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 600, data.begin()));
  EXPECT_EQ(S_OK, s.Read(nullptr, 10, FALSE, &got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(S_OK, s.Read(buf.data(), 10, FALSE, nullptr));
  EXPECT_EQ(600, s.PositionForTesting());
}

TEST(MemStream, NullOrEmptyBlockIsAnEmptyStream) {
  for (LONGLONG length : {0LL, -5LL, 100LL}) {
    SCOPED_TRACE(length);
    const BYTE byte = 1;
    CMemStream s(length == 100 ? nullptr : &byte, length);
    EXPECT_EQ(0, s.Size());
    EXPECT_EQ(S_OK, s.SetPosition(0));
    EXPECT_EQ(S_FALSE, s.SetPosition(1));
    BYTE b;
    DWORD got = 9;
    EXPECT_EQ(S_OK, s.Read(&b, 1, FALSE, &got));
    EXPECT_EQ(0u, got);
  }
  CMemStream* stream = reinterpret_cast<CMemStream*>(1);
  CMemReader* reader = reinterpret_cast<CMemReader*>(1);
  const BYTE byte = 1;
  EXPECT_EQ(E_POINTER, CreateMemorySource(nullptr, 10, &stream, &reader));
  EXPECT_EQ(nullptr, stream);
  EXPECT_EQ(nullptr, reader);
  EXPECT_EQ(E_INVALIDARG, CreateMemorySource(&byte, 0, &stream, &reader));
  EXPECT_EQ(E_INVALIDARG, CreateMemorySource(&byte, -1, &stream, &reader));
  EXPECT_EQ(E_POINTER, CreateMemorySource(&byte, 1, nullptr, &reader));
}

// Two threads each lock, position and read (as the kit's worker and the parser do); the
// recursive lock keeps every pair together, so each read sees the bytes at its own offset.
TEST(MemStream, TwoThreadsReadingAtOnceEachGetTheirOwnBytes) {
  const auto data = Counting(1 << 16);
  CMemStream s(data.data(), static_cast<LONGLONG>(data.size()));
  auto reader = [&](int seed, bool* ok) {
    std::vector<BYTE> buf(512);
    *ok = true;
    for (int i = 0; i < 2000; ++i) {
      const LONGLONG pos = (seed * 7919 + i * 104729) % (static_cast<LONGLONG>(data.size()) - 512);
      DWORD got = 0;
      s.Lock();
      const HRESULT hr = s.SetPosition(pos);
      s.Read(buf.data(), 512, FALSE, &got);
      s.Unlock();
      if (hr != S_OK || got != 512 || !std::equal(buf.begin(), buf.end(), data.begin() + pos)) *ok = false;
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread a(reader, 1, &ok1), b(reader, 2, &ok2);
  a.join();
  b.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

TEST(MemReader, OffersTheAviStreamTypeWhateverTheBytes) {
  const BYTE notAvi[] = "this is no AVI";
  CMemStream* stream = nullptr;
  CMemReader* reader = nullptr;
  ASSERT_EQ(S_OK, CreateMemorySource(notAvi, sizeof notAvi, &stream, &reader));
  IPin* pin = reader->GetPin(0);
  ASSERT_NE(nullptr, pin);
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(S_OK, pin->EnumMediaTypes(&types));
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(S_OK, types->Next(1, &mt, &fetched));
  EXPECT_EQ(MEDIATYPE_Stream, mt->majortype);
  EXPECT_EQ(MEDIASUBTYPE_Avi, mt->subtype);
  EXPECT_TRUE(mt->bFixedSizeSamples);
  EXPECT_FALSE(mt->bTemporalCompression);
  EXPECT_EQ(1u, mt->lSampleSize);
  EXPECT_EQ(GUID_NULL, mt->formattype);
  EXPECT_EQ(0u, mt->cbFormat);
  EXPECT_EQ(nullptr, mt->pbFormat);
  DeleteMediaType(mt);
  EXPECT_EQ(S_FALSE, types->Next(1, &mt, &fetched));
  types->Release();
  EXPECT_EQ(S_OK, reader->Register());
  EXPECT_EQ(S_OK, reader->Unregister());
  reader->Release();
}

// The framework's pull-source interface over the fixture file's bytes.
class AviOverReader : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(FW_FIXTURE_DIR) + "/audio/video_audio_32x24.avi";
    expected = ReadAll(path);
    ASSERT_GT(expected.size(), 10000u) << path;
    bytes = ReadWholeFile(Wide(path).c_str(), &size);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(expected.size(), size);
    ASSERT_EQ(S_OK, CreateMemorySource(bytes.get(), size, &stream, &reader));
    ASSERT_EQ(S_OK, reader->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)));
    total = static_cast<LONGLONG>(size);
  }
  void TearDown() override {
    if (alloc != nullptr) {
      alloc->Decommit();
      alloc->Release();
    }
    if (async != nullptr) async->Release();
    if (reader != nullptr) reader->Release();
  }

  // An allocator of `count` buffers of `size` bytes from the reader, committed.
  void MakeAllocator(LONG count, LONG bytes) {
    ALLOCATOR_PROPERTIES want{count, bytes, 1, 0};
    ASSERT_EQ(S_OK, async->RequestAllocator(nullptr, &want, &alloc));
    ASSERT_EQ(S_OK, alloc->Commit());
  }

  // Queues a read of [pos, pos + length). The kit's contract: the queued request holds a
  // reference of its own and hands it back through WaitForNext, so ours is dropped here.
  // GetBuffer does not wait: a buffer that never came back (a leaked reference) fails the
  // test instead of hanging it.
  HRESULT Issue(LONGLONG pos, LONG length, DWORD_PTR user) {
    IMediaSample* sample = nullptr;
    HRESULT hr = alloc->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
    if (hr != S_OK) return hr;
    REFERENCE_TIME s = pos * UNITS, e = (pos + length) * UNITS;
    sample->SetTime(&s, &e);
    hr = async->Request(sample, user);
    sample->Release();
    return hr;
  }

  std::vector<BYTE> expected;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t size = 0;
  LONGLONG total = 0;
  CMemStream* stream = nullptr;
  CMemReader* reader = nullptr;
  IAsyncReader* async = nullptr;
  IMemAllocator* alloc = nullptr;
};

constexpr DWORD kWaitMs = 10000;  // generous; a healthy reader answers in microseconds

// A whole AVI file read through the file API and served through IAsyncReader's queued
// requests (in odd-sized pieces, several in flight, far more requests than buffers) and
// synchronous reads, read back exactly.
TEST_F(AviOverReader, ServesAWholeAviFileByteExact) {
  LONGLONG length = 0, available = 0;
  ASSERT_EQ(S_OK, async->Length(&length, &available));
  EXPECT_EQ(total, length);
  EXPECT_EQ(total, available);

  constexpr LONG kPiece = 1237;
  MakeAllocator(4, kPiece);
  std::vector<BYTE> got(size, 0);
  LONGLONG next = 0;
  int inFlight = 0, served = 0;
  bool sawEnd = false;
  while (inFlight < 3 && next < total) {
    ASSERT_EQ(S_OK, Issue(next, kPiece, static_cast<DWORD_PTR>(next)));
    next += kPiece;
    ++inFlight;
  }
  while (inFlight > 0) {
    IMediaSample* sample = nullptr;
    DWORD_PTR user = 0;
    const HRESULT hr = async->WaitForNext(kWaitMs, &sample, &user);
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
    ASSERT_NE(nullptr, sample);
    --inFlight;
    ++served;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const LONG n = sample->GetActualDataLength();
    const auto at = static_cast<LONGLONG>(user);
    EXPECT_EQ(hr == S_OK ? kPiece : total - at, n);
    ASSERT_LE(at + n, total);
    std::copy(p, p + n, got.begin() + static_cast<std::ptrdiff_t>(at));
    REFERENCE_TIME s = 0, e = 0;
    sample->GetTime(&s, &e);
    EXPECT_EQ(at * UNITS, s);
    EXPECT_EQ((at + n) * UNITS, e) << "the end time says how many bytes came";
    if (hr == S_FALSE) sawEnd = true;
    sample->Release();
    if (next < total) {
      ASSERT_EQ(S_OK, Issue(next, kPiece, static_cast<DWORD_PTR>(next)));
      next += kPiece;
      ++inFlight;
    }
  }
  EXPECT_GT(served, 20);
  EXPECT_TRUE(sawEnd);
  EXPECT_TRUE(got == expected);

  // Synchronous reads: one in the middle, one past the end.
  std::vector<BYTE> piece(100);
  ASSERT_EQ(S_OK, async->SyncRead(500, 100, piece.data()));
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), expected.begin() + 500));
  EXPECT_EQ(S_FALSE, async->SyncRead(total - 10, 100, piece.data()));
  EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 10, expected.end() - 10));
}

// Positions the stream refuses fail the read (synchronous or queued) and leave the stream
// usable; a read that starts exactly at the end is an empty short read.
TEST_F(AviOverReader, ReadsOutsideTheBlockFailWithoutHarm) {
  BYTE buf[16] = {};
  EXPECT_TRUE(FAILED(async->SyncRead(total + 1, 4, buf)));
  EXPECT_EQ(S_FALSE, async->SyncRead(total, 4, buf));
  EXPECT_TRUE(FAILED(async->SyncRead(-1, 4, buf)));

  MakeAllocator(2, 64);
  ASSERT_EQ(S_OK, Issue(total + 5, 16, 1));
  IMediaSample* sample = nullptr;
  DWORD_PTR user = 0;
  EXPECT_TRUE(FAILED(async->WaitForNext(kWaitMs, &sample, &user)));
  ASSERT_NE(nullptr, sample) << "a failed request still hands its sample back";
  EXPECT_EQ(1u, user);
  sample->Release();

  ASSERT_EQ(S_OK, async->SyncRead(0, 4, buf));
  EXPECT_TRUE(std::equal(buf, buf + 4, expected.begin()));
}

// The parser's thread reads synchronously while the kit's worker serves queued requests over
// the same stream: each read gets the bytes at its own offset.
TEST_F(AviOverReader, SyncReadsOnAnotherThreadDuringQueuedRequests) {
  constexpr LONG kPiece = 512;
  MakeAllocator(3, kPiece);
  std::atomic<bool> syncOk{true};
  std::thread parser([&] {
    std::vector<BYTE> buf(301);
    for (int i = 0; i < 3000; ++i) {
      const LONGLONG pos = (i * 7919LL) % (total - 301);
      if (async->SyncRead(pos, 301, buf.data()) != S_OK ||
          !std::equal(buf.begin(), buf.end(), expected.begin() + static_cast<std::ptrdiff_t>(pos)))
        syncOk = false;
    }
  });
  bool queuedOk = true;
  for (int round = 0; round < 300 && queuedOk; ++round) {
    const LONGLONG pos = (round * 104729LL) % (total - kPiece);
    if (Issue(pos, kPiece, static_cast<DWORD_PTR>(pos)) != S_OK) {
      queuedOk = false;
      break;
    }
    IMediaSample* sample = nullptr;
    DWORD_PTR user = 0;
    const HRESULT hr = async->WaitForNext(kWaitMs, &sample, &user);
    if (sample == nullptr) {
      queuedOk = false;
      break;
    }
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    if (hr != S_OK || user != static_cast<DWORD_PTR>(pos) || sample->GetActualDataLength() != kPiece ||
        !std::equal(p, p + kPiece, expected.begin() + static_cast<std::ptrdiff_t>(pos)))
      queuedOk = false;
    sample->Release();
  }
  parser.join();
  EXPECT_TRUE(queuedOk);
  EXPECT_TRUE(syncOk);
}

}  // namespace
