/*
 * Checks the kit's basic working: copying and comparing media types, recycling an allocator's
 * buffers, agreeing on a connection type and delivering samples. The allocator test takes one
 * object through its states in order, from properties to Commit, use and Decommit. The connection
 * tests join a push source to a collecting sink in a graph and read back what the sink recorded,
 * so proposals and samples are judged from the receiving end. Samples flow only after the graph is
 * paused, since that commits the allocator. Each test builds its own objects and shares no state
 * with the others.
 */
#include <streams.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "DshowTestHarness.h"

namespace {

TEST(MediaTypeTest, CopiesOwnFormatAndCompareByFormatBytes) {
  CMediaType a = MakeVideoType(MEDIASUBTYPE_RGB32, 8, 4, 32);
  CMediaType b = a;
  // Each copy needs its own format block: with a shared one, the edit through b would change a
  // too, and both would free it.
  ASSERT_NE(a.pbFormat, b.pbFormat);
  EXPECT_TRUE(a == b);
  // Only the width inside the format block changes, from 8 to 9, so the comparison must look at
  // the bytes behind the pointer.
  reinterpret_cast<VIDEOINFOHEADER*>(b.pbFormat)->bmiHeader.biWidth = 9;
  EXPECT_FALSE(a == b);
  AM_MEDIA_TYPE* c = CreateMediaType(&a);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(a.cbFormat, c->cbFormat);
  EXPECT_EQ(0, std::memcmp(a.pbFormat, c->pbFormat, a.cbFormat));
  DeleteMediaType(c);
  // The first character is the lowest byte: 'H' 0x48, 'a' 0x61, 'p' 0x70, '1' 0x31 give
  // 0x31706148. Letter case therefore makes a different subtype.
  EXPECT_EQ(FourCCGuid('H', 'a', 'p', '1').Data1, 0x31706148u);
  EXPECT_NE(FourCCGuid('H', 'a', 'p', '1'), FourCCGuid('H', 'A', 'P', '1'));
  EXPECT_EQ(MEDIASUBTYPE_PCM, FourCCGuid(1));
}

TEST(AllocatorTest, RecyclesBuffersAndDecommitWakesWaiter) {
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(S_OK, CMemAllocator::Create(&alloc));
  auto* mem = static_cast<CMemAllocator*>(alloc);
  ALLOCATOR_PROPERTIES want{2, 100, 16, 0}, got{};
  // Commit needs a buffer count and size first.
  EXPECT_EQ(VFW_E_SIZENOTSET, alloc->Commit());
  ALLOCATOR_PROPERTIES badAlign{2, 100, 3, 0};
  EXPECT_EQ(VFW_E_BADALIGN, alloc->SetProperties(&badAlign, &got));
  ASSERT_EQ(S_OK, alloc->SetProperties(&want, &got));
  // 100 bytes at alignment 16 need 7 units, and 7 * 16 = 112.
  EXPECT_EQ(112, got.cbBuffer) << "rounded up to the alignment";
  ALLOCATOR_PROPERTIES reported{};
  ASSERT_EQ(S_OK, alloc->GetProperties(&reported));
  EXPECT_EQ(112, reported.cbBuffer);
  ASSERT_EQ(S_OK, alloc->Commit());
  // Properties are fixed while the allocator is committed.
  EXPECT_EQ(VFW_E_ALREADY_COMMITTED, alloc->SetProperties(&want, &got));
  IMediaSample *s1 = nullptr, *s2 = nullptr, *s3 = nullptr;
  ASSERT_EQ(S_OK, alloc->GetBuffer(&s1, nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, alloc->GetBuffer(&s2, nullptr, nullptr, 0));
  BYTE* p1 = nullptr;
  s1->GetPointer(&p1);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p1) % 16);
  EXPECT_EQ(112, s1->GetSize());
  EXPECT_EQ(VFW_E_TIMEOUT, alloc->GetBuffer(&s3, nullptr, nullptr, AM_GBF_NOWAIT));
  // Marks s1 so that the next user of its buffer can show whether the flag was reset.
  s1->SetDiscontinuity(TRUE);
  s1->Release();
  // s2 is still out, so s1's buffer is the only one to hand out.
  ASSERT_EQ(S_OK, alloc->GetBuffer(&s3, nullptr, nullptr, 0));
  BYTE* p3 = nullptr;
  s3->GetPointer(&p3);
  EXPECT_EQ(p1, p3) << "the returned buffer is reused";
  EXPECT_EQ(S_FALSE, s3->IsDiscontinuity()) << "properties are reset";
  EXPECT_EQ(1, mem->AllocationCountForTesting());
  // Every buffer is out: a waiter blocks until Decommit wakes it.
  auto waiter = std::async(std::launch::async, [&] {
    // Runs on its own thread. The expected result is the same whether it is already waiting or
    // arrives after the decommit.
    IMediaSample* s = nullptr;
    return alloc->GetBuffer(&s, nullptr, nullptr, 0);
  });
  EXPECT_EQ(S_OK, alloc->Decommit());
  EXPECT_EQ(VFW_E_NOT_COMMITTED, waiter.get());
  s2->Release();
  s3->Release();
  alloc->Release();
}

// A push source straight into a collecting sink: type proposals, refusals, sample properties.
TEST(ConnectionTest, ProposesTypesInOrderAndSkipsRefusedOnes) {
  CMediaType audio = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  CMediaType video = MakeVideoType(MEDIASUBTYPE_RGB32, 4, 4, 32);
  TestPtr<TestPushSource> src(TestPushSource::Create(std::vector<CMediaType>{audio, video}));
  TestPtr<CollectingSink> sink(CollectingSink::Create({AcceptMajor(MEDIATYPE_Video)}));
  TestGraph graph;
  graph.Add(src.get(), u"src");
  graph.Add(sink.get(), u"sink");
  ASSERT_EQ(S_OK, graph.Connect(src->OutputPin(), sink->InputPin()));
  auto proposed = sink->ProposedTypes();
  // ASSERT, because the lines below index the first two entries.
  ASSERT_GE(proposed.size(), 2u);
  EXPECT_TRUE(proposed[0] == audio);
  EXPECT_TRUE(proposed[1] == video);
  EXPECT_TRUE(sink->ConnectedType() == video);
  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, src->OutputPin()->Connect(sink->InputPin(), nullptr));

  // The second source offers only audio to a sink that takes only video, so no proposal can
  // succeed and no peer is left behind.
  TestPtr<TestPushSource> src2(TestPushSource::Create(audio));
  TestPtr<CollectingSink> sink2(CollectingSink::Create({AcceptMajor(MEDIATYPE_Video)}));
  graph.Add(src2.get(), u"src2");
  graph.Add(sink2.get(), u"sink2");
  EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, graph.Connect(src2->OutputPin(), sink2->InputPin()));
  IPin* peer = nullptr;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, src2->OutputPin()->ConnectedTo(&peer));
}

TEST(ConnectionTest, SamplesCarryTimesFlagsAndTypes) {
  CMediaType video = MakeVideoType(MEDIASUBTYPE_RGB32, 4, 4, 32);
  TestPtr<TestPushSource> src(TestPushSource::Create(video));
  TestPtr<CollectingSink> sink(CollectingSink::Create());
  TestGraph graph;
  graph.Add(src.get(), u"src");
  graph.Add(sink.get(), u"sink");
  ASSERT_EQ(S_OK, graph.Connect(src->OutputPin(), sink->InputPin()));
  // No buffer can be had before the graph is paused.
  EXPECT_EQ(VFW_E_NOT_COMMITTED, src->Push(TestSample::Size(4)));
  ASSERT_EQ(S_OK, graph.Pause());
  EXPECT_EQ(S_OK, src->Push(TestSample::Bytes({1, 2, 3}).Times(10, 20).MediaTimes(5, 6).Discontinuity(true)));
  EXPECT_EQ(S_OK, src->Push(TestSample::Size(2).StartOnly(30).Sync(false).Preroll(true).Type(video)));
  EXPECT_EQ(S_OK, src->NewSegment(100, 200, 1.5));
  EXPECT_EQ(S_OK, src->EndOfStream());
  auto s = sink->Samples();
  ASSERT_EQ(2u, s.size());
  EXPECT_EQ((std::vector<BYTE>{1, 2, 3}), s[0].data);
  EXPECT_EQ(S_OK, s[0].timeResult);
  EXPECT_EQ(10, s[0].start);
  EXPECT_EQ(20, s[0].stop);
  EXPECT_EQ(S_OK, s[0].mediaTimeResult);
  EXPECT_TRUE(s[0].syncPoint && s[0].discontinuity && !s[0].preroll);
  EXPECT_EQ(VFW_S_NO_STOP_TIME, s[1].timeResult);
  // With a start of 30 and no stop, the stop is reported as start + 1 = 31, and the result
  // VFW_S_NO_STOP_TIME marks it as filled in.
  EXPECT_EQ(31, s[1].stop);
  EXPECT_TRUE(!s[1].syncPoint && s[1].preroll && s[1].mediaType.has_value());
  // One list for samples, segments and end of stream, so their relative order is checked too.
  EXPECT_EQ((std::vector<std::string>{"sample", "sample", "segment 100 200 1.5", "eos"}), sink->Events());
}

}  // namespace
