// DoRenderSample called directly: sample times, copies and HAP decodes into the slots, the
// frame count and rate, and the pin scheme between the writer and readers.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "HapTestFrames.h"
#include "RendererTestUtil.h"

namespace {

// A connected-looking renderer: type checked and set, FrameBuffer made.
void SetType(DSMemoryRenderer* r, const VideoFormat& f) {
  const CMediaType mt = MakeType(f);
  ASSERT_EQ(r->CheckMediaType(&mt), S_OK);
  ASSERT_EQ(r->SetMediaType(&mt), S_OK);
}

VideoFormat Rgb(LONG w, LONG h, REFERENCE_TIME avg = 400000) {
  VideoFormat f;
  f.width = w;
  f.height = h;
  f.avgTimePerFrame = avg;
  return f;
}

VideoFormat Hap1(LONG w, LONG h) { return FourCCFormat(MakeFourCC('H', 'A', 'P', '1'), w, h, 24, 1); }

struct TimeCase {
  const char* name;
  std::optional<REFERENCE_TIME> start, stop;  // none: no time / start only
  ReferenceTime offset;
  ReferenceTime storedStart, storedEnd;
};

TEST(SampleIntake, SampleTimes) {
  const TimeCase cases[] = {
      {"offset added", 0, 333333, 50000000, 50000000, 50333333},
      {"negative start", -400000, -66667, 0, 0, 166666},
      {"negative start with offset", -400000, -66667, 1000, 1000, 167666},
      {"start only", 1000000, std::nullopt, 0, 1000000, 1400000},
      {"start only with offset", 0, std::nullopt, 7, 7, 400007},
      {"no time at all", std::nullopt, std::nullopt, 30, 30, 400030},
      {"end one after start", 10, 11, 0, 10, 400010},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RendererRef r;
    SetType(r.get(), Rgb(2, 2));
    r->timeOffset = c.offset;
    SampleRef s(std::vector<BYTE>(16, 1));
    if (c.start && c.stop) s.Times(*c.start, *c.stop);
    else if (c.start) s.StartOnly(*c.start);
    ASSERT_EQ(r->DoRenderSample(s.get()), S_OK);
    const FrameTimes t = r->NewestFrameTimes();
    ASSERT_TRUE(t.hasFrame);
    EXPECT_EQ(t.startTime, c.storedStart);
    EXPECT_EQ(t.endTime, c.storedEnd);
    EXPECT_EQ(t.frameNumber, 0u);
  }
}

TEST(SampleIntake, CopiesFramesAndCountsThem) {
  RendererRef r(3, 0);
  EXPECT_EQ(r->DoRenderSample(nullptr), E_POINTER);
  SetType(r.get(), Rgb(2, 2));  // 16-byte slots
  EXPECT_EQ(r->framesReceived, 0u);

  std::vector<BYTE> frame(16);
  for (int i = 0; i < 16; ++i) frame[i] = static_cast<BYTE>(i + 1);
  SampleRef exact(frame);
  ASSERT_EQ(r->DoRenderSample(exact.Times(0, 400000).get()), S_OK);
  PinnedFrame newest = r->PinNewestFrame();
  ASSERT_TRUE(newest);
  EXPECT_EQ(SlotBytes(newest), frame);
  EXPECT_EQ(r->GetNewestFrameData(), newest.Data());
  EXPECT_EQ(r->GetPlaneData(0), newest.Data());
  newest.Reset();

  // Longer samples are cut to the slot; shorter ones fill its front (the rest is old bytes).
  SampleRef longer(std::vector<BYTE>(40, 0xAA));
  ASSERT_EQ(r->DoRenderSample(longer.Times(400000, 800000).get()), S_OK);
  EXPECT_EQ(SlotBytes(r->PinNewestFrame()), std::vector<BYTE>(16, 0xAA));
  SampleRef shorter(std::vector<BYTE>(4, 0x55));
  ASSERT_EQ(r->DoRenderSample(shorter.Times(800000, 1200000).get()), S_OK);
  {
    const PinnedFrame f = r->PinNewestFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f.FrameNumber(), 2u);
    EXPECT_EQ(f.SlotIndex(), 2);
    EXPECT_TRUE(std::equal(f.Data(), f.Data() + 4, std::vector<BYTE>(4, 0x55).begin()));
  }
  EXPECT_EQ(r->framesReceived, 3u);
  EXPECT_TRUE(r->IsBuffered());

  // Readers by time and behind the write slot.
  const PinnedFrame second = r->PinFrameAtTime(600000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.StartTime(), 400000);
  EXPECT_EQ(second.FrameNumber(), 1u);
  EXPECT_FALSE(r->PinFrameAtTime(5000000));
  EXPECT_FALSE(r->PinFrameAtTime(-1));  // matches nothing that holds a frame
  const PinnedFrame behind = r->PinSlotBehindWrite();  // threshold 0: the write slot itself
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind.SlotIndex(), 0);
}

TEST(SampleIntake, HapFramesDecodeIntoTheSlot) {
  const Bytes twoBlocks = PatternBytes(16, 3, false);
  const Bytes stored = HapSection(0xAB, twoBlocks);  // 10 00 00 AB + 16 bytes
  ASSERT_EQ(stored[0], 0x10);
  struct Case {
    const char* name;
    LONG width, height;
    Bytes frame;
    bool storedFrame;
  };
  const Case cases[] = {
      {"8 x 4 stored frame", 8, 4, stored, true},
      {"4 x 4: too large for the slot", 4, 4, stored, false},
      {"unlisted compressor 0xDB", 8, 4, HapSection(0xDB, twoBlocks), false},
      {"unlisted texture format 0xBA", 8, 4, HapSection(0xBA, twoBlocks), false},
      {"section longer than the sample", 8, 4, Bytes(stored.begin(), stored.end() - 1), false},
      {"snappy frame larger than the slot", 8, 4,
       HapSection(0xBB, SnappyCompress(PatternBytes(24, 1, true))), false},
      {"snappy frame", 8, 4, HapSection(0xBB, SnappyCompress(twoBlocks)), true},
      // A frame must fill the slot: a shorter one would show bytes it never wrote.
      {"empty stored payload", 8, 4, HapSection(0xAB, {}), false},
      {"empty stored payload, 8-byte header", 8, 4, HapSection(0xAB, {}, true), false},
      {"stored payload of one block", 8, 4, HapSection(0xAB, Bytes(twoBlocks.begin(), twoBlocks.begin() + 8)), false},
      {"snappy frame of one block", 8, 4,
       HapSection(0xBB, SnappyCompress(Bytes(twoBlocks.begin(), twoBlocks.begin() + 8))), false},
      {"empty snappy stream", 8, 4, HapSection(0xBB, SnappyCompress({})), false},
      {"decode instructions of one block", 8, 4,
       ChunkedHapFrame({{Bytes(twoBlocks.begin(), twoBlocks.begin() + 8), true}}, {}), false},
      {"decode instructions", 8, 4,
       ChunkedHapFrame({{Bytes(twoBlocks.begin(), twoBlocks.begin() + 8), true},
                        {Bytes(twoBlocks.begin() + 8, twoBlocks.end()), false}},
                       {.offsetTable = true}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RendererRef r;
    SetType(r.get(), Hap1(c.width, c.height));
    SampleRef s(c.frame);
    ASSERT_EQ(r->DoRenderSample(s.Times(0, 100).get()), S_OK);
    EXPECT_EQ(r->framesReceived, 1u);
    const PinnedFrame f = r->PinNewestFrame();
    EXPECT_EQ(static_cast<bool>(f), c.storedFrame);
    if (c.storedFrame) {
      EXPECT_EQ(SlotBytes(f), twoBlocks);
    }
    // A refused frame leaves the ring where it was: the next good frame goes to slot 0.
    if (!c.storedFrame) {
      std::scoped_lock guard(r->lock);
      EXPECT_EQ(r->frameBuffer->WriteIndex(), 0);
    }
  }
}

// A failed or short decode after a good frame leaves the slot it reached empty, never old
// times or old bytes over what it wrote.
TEST(SampleIntake, FailedDecodeLeavesAnEmptySlot) {
  Bytes corrupt = SnappyCompress(PatternBytes(16, 6, false));
  corrupt.back() ^= 0xFF;
  corrupt.push_back(0xFF);
  const Bytes half = PatternBytes(8, 7, false);
  const struct {
    const char* name;
    Bytes frame;
  } cases[] = {
      {"corrupt snappy stream", HapSection(0xBB, corrupt)},
      {"half a frame, stored", HapSection(0xAB, half)},
      {"half a frame, snappy", HapSection(0xBB, SnappyCompress(half))},
      {"empty payload", HapSection(0xAB, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RendererRef r(1, 0);
    SetType(r.get(), Hap1(8, 4));
    SampleRef first(HapSection(0xAB, PatternBytes(16, 5, false)));
    ASSERT_EQ(r->DoRenderSample(first.Times(0, 100).get()), S_OK);
    ASSERT_TRUE(r->NewestFrameTimes().hasFrame);
    SampleRef bad(c.frame);
    ASSERT_EQ(r->DoRenderSample(bad.Times(100, 200).get()), S_OK);
    EXPECT_FALSE(r->NewestFrameTimes().hasFrame);
    EXPECT_FALSE(r->PinNewestFrame());
    EXPECT_EQ(r->framesReceived, 2u);
  }
}

bool SlotMemoryPending(DSMemoryRenderer* r) {
  std::scoped_lock guard(r->lock);
  return r->frameBuffer != nullptr && r->frameBuffer->SlotMemoryPending();
}

// Setting the type takes no frame memory; frames that cannot fill a slot (short ones, HAP
// frames whose headers announce another size or more than their bytes can hold) are counted
// and take none either; the first frame that fills a slot takes it for every slot and is
// stored. A 16384 x 12288 HAP Alpha type (201 MB a slot) with such frames costs nothing.
TEST(SampleIntake, SlotMemoryWaitsForAFrameThatFillsASlot) {
  const Bytes claimingWholeFrame = {0x80, 0x80, 0x80, 0x60, 0x00, 0x04};  // varint 201326592
  const Bytes twoBlocks = PatternBytes(16, 3, false);
  // DXT1 16 x 4: the plane is 32 bytes; the header's image size says 96.
  const VideoFormat dxt1 = FourCCFormat(MakeFourCC('D', 'X', 'T', '1'), 16, 4, 24, 96);
  struct Case {
    const char* name;
    VideoFormat type;
    std::vector<Bytes> cannotFill;
    Bytes fills;  // empty: none
    Bytes stored;  // what the slot then holds
  };
  const Case cases[] = {
      {"HAP Alpha 16384 x 12288",
       FourCCFormat(MakeFourCC('H', 'a', 'p', '5'), 16384, 12288, 24, 1),
       {HapSection(0xAE, Bytes(8, 1)), HapSection(0xBE, claimingWholeFrame), HapSection(0xBE, SnappyCompress(Bytes(64, 0)))},
       {},
       {}},
      {"HAP 8 x 4",
       Hap1(8, 4),
       {HapSection(0xAB, Bytes(8, 1)), HapSection(0xBB, SnappyCompress(Bytes(24, 2))), HapSection(0xDB, twoBlocks)},
       HapSection(0xBB, SnappyCompress(twoBlocks)), twoBlocks},
      {"RGB 2 x 2", Rgb(2, 2), {Bytes(15, 1), Bytes{}}, Bytes(16, 9), Bytes(16, 9)},
      {"DXT1 whose image size exceeds the plane", dxt1, {Bytes(31, 1)}, Bytes(32, 9), Bytes(32, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RendererRef r;
    SetType(r.get(), c.type);
    EXPECT_TRUE(SlotMemoryPending(r.get()));
    REFERENCE_TIME t = 0;
    for (const Bytes& frame : c.cannotFill) {
      SampleRef s(frame);
      ASSERT_EQ(r->DoRenderSample(s.Times(t, t + 100).get()), S_OK);
      t += 100;
    }
    EXPECT_EQ(r->framesReceived, c.cannotFill.size());
    EXPECT_TRUE(SlotMemoryPending(r.get()));
    EXPECT_FALSE(r->PinNewestFrame());
    if (c.fills.empty()) continue;
    SampleRef good(c.fills);
    ASSERT_EQ(r->DoRenderSample(good.Times(t, t + 100).get()), S_OK);
    EXPECT_FALSE(SlotMemoryPending(r.get()));
    const PinnedFrame f = r->PinNewestFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f.FrameNumber(), c.cannotFill.size());
    EXPECT_TRUE(std::equal(c.stored.begin(), c.stored.end(), f.Data()));
  }
}

// When the first frame that fills a slot cannot get the memory, nothing is stored and the
// buffer has no slots; a resize makes empty slots again, and the next such frame takes them.
TEST(SampleIntake, SlotMemoryThatCannotBeHadLeavesNoSlotsUntilAResize) {
  RendererRef r(3, 0);
  SetType(r.get(), Rgb(4, 4));  // 64-byte slots, 192 bytes in all
  SampleRef frame(std::vector<BYTE>(64, 4));
  FrameBuffer::LimitAllocationForTesting(100);
  ASSERT_EQ(r->DoRenderSample(frame.Times(0, 100).get()), S_OK);
  ASSERT_EQ(r->DoRenderSample(frame.Times(100, 200).get()), S_OK);
  FrameBuffer::LimitAllocationForTesting(0);
  EXPECT_FALSE(r->PinNewestFrame());
  EXPECT_FALSE(SlotMemoryPending(r.get()));
  {
    std::scoped_lock guard(r->lock);
    EXPECT_EQ(r->frameBuffer->Count(), 0);
  }
  ASSERT_EQ(r->DoRenderSample(frame.Times(200, 300).get()), S_OK);
  EXPECT_FALSE(r->PinNewestFrame());
  EXPECT_EQ(r->framesReceived, 3u);

  ASSERT_TRUE(r->ResizeFrames(3, 0));
  EXPECT_TRUE(SlotMemoryPending(r.get()));
  ASSERT_EQ(r->DoRenderSample(frame.Times(300, 400).get()), S_OK);
  const PinnedFrame f = r->PinNewestFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f.StartTime(), 300);
  EXPECT_EQ(SlotBytes(f), std::vector<BYTE>(64, 4));
}

TEST(SampleIntake, CaptureFrameRateWithDrivenClock) {
  SetTimeGetTimeForTesting(5000);
  {
    RendererRef r;
    SetType(r.get(), Rgb(2, 2));
    SampleRef s(std::vector<BYTE>(16));
    s.Times(0, 1);
    r->DoRenderSample(s.get());  // first sample: measured over 5 s since 0
    EXPECT_FLOAT_EQ(r->captureFrameRate, 1.0f / 5.0f);
    for (int i = 0; i < 29; ++i) {
      AdvanceTimeGetTimeForTesting(33);
      r->DoRenderSample(s.get());
    }
    EXPECT_FLOAT_EQ(r->captureFrameRate, 1.0f / 5.0f);  // under a second since: unchanged
    AdvanceTimeGetTimeForTesting(1000 - 29 * 33);
    r->DoRenderSample(s.get());
    EXPECT_FLOAT_EQ(r->captureFrameRate, 30.0f);
    AdvanceTimeGetTimeForTesting(5000);  // no samples: the rate is kept
    EXPECT_FLOAT_EQ(r->captureFrameRate, 30.0f);
    // The millisecond counter wraps harmlessly.
    SetTimeGetTimeForTesting(0xFFFFFF00u);
    r->DoRenderSample(s.get());
    SetTimeGetTimeForTesting(0xFFFFFF00u + 2000);
    r->DoRenderSample(s.get());
    EXPECT_FLOAT_EQ(r->captureFrameRate, 0.5f);
  }
  ClearTimeGetTimeForTesting();
}

// The writer waits while a reader holds the write slot, and goes on when it lets go.
TEST(SampleIntake, WriterWaitsForAPinnedWriteSlot) {
  RendererRef r(2, 0);
  SetType(r.get(), Rgb(2, 2));
  SampleRef a(std::vector<BYTE>(16, 1)), b(std::vector<BYTE>(16, 2)), c(std::vector<BYTE>(16, 3));
  r->DoRenderSample(a.Times(0, 10).get());
  r->DoRenderSample(b.Times(10, 20).get());  // the write slot is 0 again, holding frame a
  PinnedFrame oldest = r->PinFrameAtTime(5);
  ASSERT_TRUE(oldest);
  ASSERT_EQ(oldest.SlotIndex(), 0);

  auto done = std::async(std::launch::async, [&] { return r->DoRenderSample(c.Times(20, 30).get()); });
  // The reader still sees its frame intact while the writer waits.
  r->WaitForBlockedWriterForTesting();
  EXPECT_EQ(SlotBytes(oldest), std::vector<BYTE>(16, 1));
  EXPECT_EQ(oldest.StartTime(), 0);
  oldest.Reset();
  EXPECT_EQ(done.get(), S_OK);
  EXPECT_EQ(SlotBytes(r->PinNewestFrame()), std::vector<BYTE>(16, 3));
}

// A flush ends the writer's wait; the frame is dropped but counted.
TEST(SampleIntake, FlushEndsTheWritersWait) {
  RendererRef r(1, 0);
  SetType(r.get(), Rgb(2, 2));
  SampleRef a(std::vector<BYTE>(16, 1)), b(std::vector<BYTE>(16, 2));
  r->DoRenderSample(a.Times(0, 10).get());
  PinnedFrame held = r->PinNewestFrame();
  ASSERT_TRUE(held);
  auto done = std::async(std::launch::async, [&] { return r->DoRenderSample(b.Times(10, 20).get()); });
  r->WaitForBlockedWriterForTesting();
  r->BeginFlush();
  EXPECT_EQ(done.get(), S_OK);
  EXPECT_EQ(r->framesReceived, 2u);
  EXPECT_EQ(SlotBytes(held), std::vector<BYTE>(16, 1));
  held.Reset();
  r->EndFlush();
  r->DoRenderSample(b.get());
  EXPECT_EQ(SlotBytes(r->PinNewestFrame()), std::vector<BYTE>(16, 2));
}

// A seek of a running graph pauses it around the flush; a sample of the old segment the base
// class shows paused can reach the renderer after the flush began. It is not the held sample
// of the new segment: the new segment's first frame, back in the same pooled buffer, takes
// the seek's offset, not the old one (frame 0 was numbered as frame 10).
TEST(SampleIntake, ASampleShownDuringAFlushIsNotHeldIntoTheNewSegment) {
  RendererRef r(3, 0);
  SetType(r.get(), Rgb(2, 2));
  SampleRef pooled(std::vector<BYTE>(16, 1));
  r->timeOffset.store(10'000'000);
  r->SetPendingOffset(0, 0);
  r->BeginFlush();
  r->OnReceiveFirstSample(pooled.Times(2'000'000, 3'000'000).get());
  r->EndFlush();
  r->DoRenderSample(pooled.Times(0, 1'000'000).get());  // the graph runs again
  EXPECT_EQ(r->NewestFrameTimes().startTime, 0);
}

// A seek that reaches the renderer without a flush takes its offset at its new segment; the
// new segment of the seek before it, arriving late, does not (frame 10's sample, stamped with
// the offset of a seek to the end, was numbered 19). Within half a frame of the time asked for
// (400000 units a frame here) a segment is the seek's: splitters round the time to their own
// time base.
TEST(SampleIntake, APendingOffsetAppliesAtTheNewSegmentOfItsOwnSeek) {
  RendererRef r(3, 0);
  SetType(r.get(), Rgb(2, 2));
  SampleRef sample(std::vector<BYTE>(16, 1));
  struct Row {
    REFERENCE_TIME segmentStart;
    ReferenceTime offset;
  };
  const Row rows[] = {{10'000'000, 10'000'000}, {20'000'000 - 400'000, 10'000'000},
                      {20'000'000 - 200'000, 19'000'000}, {20'000'000, 19'000'000},
                      {20'000'000 + 200'000, 19'000'000}, {20'000'000 + 200'001, 10'000'000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.segmentStart);
    r->timeOffset.store(10'000'000);
    r->SetPendingOffset(19'000'000, 20'000'000);
    r->NewSegment(row.segmentStart, row.segmentStart + 400'000, 1.0);
    r->DoRenderSample(sample.Times(0, 400'000).get());
    EXPECT_EQ(r->NewestFrameTimes().startTime, row.offset);
    EXPECT_EQ(r->HasPendingOffset(), row.offset == 10'000'000);
    r->ClearPendingOffset();
  }
}

// Resizing waits for every pin; moved pins keep the slot pinned.
TEST(SampleIntake, ResizeWaitsForPins) {
  RendererRef r(3, 0);
  SetType(r.get(), Rgb(2, 2));
  SampleRef a(std::vector<BYTE>(16, 1));
  r->DoRenderSample(a.Times(0, 10).get());
  PinnedFrame first = r->PinNewestFrame();
  PinnedFrame moved = std::move(first);
  EXPECT_FALSE(first);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(r->ResizeFrames(3, 0));  // same sizes: nothing to do, no wait
  EXPECT_TRUE(r->ResizeFrames(0, 5));  // count 0: nothing to do
  auto resized = std::async(std::launch::async, [&] { return r->ResizeFrames(4, 2); });
  r->WaitForPendingResizeForTesting();
  EXPECT_EQ(SlotBytes(moved), std::vector<BYTE>(16, 1));
  moved = PinnedFrame{};
  EXPECT_TRUE(resized.get());
  EXPECT_FALSE(r->NewestFrameTimes().hasFrame);  // resizing drops the frames
  std::scoped_lock guard(r->lock);
  EXPECT_EQ(r->frameBuffer->Count(), 4);
}

TEST(SampleIntake, FlushFramesKeepsOldFramesVisible) {
  RendererRef r(4, 2);
  SetType(r.get(), Rgb(2, 2));
  SampleRef a(std::vector<BYTE>(16, 1));
  r->DoRenderSample(a.Times(0, 10).get());
  r->DoRenderSample(a.Times(10, 20).get());
  EXPECT_TRUE(r->IsBuffered());
  r->FlushFrames();
  EXPECT_FALSE(r->IsBuffered());
  EXPECT_EQ(r->NewestFrameTimes().startTime, 10);
  const PinnedFrame behind = r->PinSlotBehindWrite();  // slot 2 after a flush: empty
  EXPECT_FALSE(behind);
}

TEST(SampleIntake, NoFrameBufferYet) {
  RendererRef r;
  SampleRef a(std::vector<BYTE>(16, 1));
  EXPECT_EQ(r->DoRenderSample(a.Times(0, 10).get()), S_OK);
  EXPECT_EQ(r->framesReceived, 1u);
  EXPECT_FALSE(r->PinNewestFrame());
  EXPECT_FALSE(r->PinFrameAtTime(5));
  EXPECT_FALSE(r->PinSlotBehindWrite());
  EXPECT_FALSE(r->IsBuffered());
  EXPECT_FALSE(r->ResizeFrames(4, 2));
  r->FlushFrames();
}

}  // namespace
