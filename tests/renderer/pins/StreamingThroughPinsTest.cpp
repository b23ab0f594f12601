// Sample intake of DSMemoryRenderer through connected pins with a manual clock: the preroll
// frame, the held sample stored again when the graph runs, presentation at sample times,
// time stamping, flushes, end of stream, and state changes that meet a blocked streaming
// thread.
#include <gtest/gtest.h>

#include "PinsTestSupport.h"

namespace {

constexpr LONG kFrameBytes = 16;  // RGB32 2 x 2

CMediaType Rgb2x2(REFERENCE_TIME avgTimePerFrame = 400000) {
  VideoFormat f;
  f.width = 2;
  f.height = 2;
  f.avgTimePerFrame = avgTimePerFrame;
  return MakeType(f);
}

TestSample Frame(BYTE fill) { return TestSample::Bytes(Filled(kFrameBytes, fill)); }

struct SlotView {
  bool hasFrame;
  ReferenceTime start, end;
  std::uint32_t number;
  std::vector<BYTE> bytes;
};

SlotView Slot(DSMemoryRenderer* r, std::uint16_t index) {
  std::scoped_lock guard(r->lock);
  const FrameSlot* s = r->frameBuffer->Slot(index);
  return {s->HasFrame(), s->startTime, s->endTime, s->frameNumber,
          std::vector<BYTE>(s->data, s->data + r->frameBuffer->Capacity())};
}

// Paused: the first sample is stored at once and held. Running: the held sample is stored a
// second time when its time comes, and every later sample only when the clock reaches it.
TEST(StreamingThroughPins, PrerollThenPresentationAtSampleTimes) {
  RendererGraph g(Rgb2x2());
  ASSERT_EQ(g.Connect(), S_OK);
  DSMemoryRenderer* r = g.renderer();

  EXPECT_EQ(g.graph.Pause(), S_FALSE);
  FILTER_STATE state;
  EXPECT_EQ(r->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  auto held = g.src->PushAsync(Frame(0xA1).Times(0, 400000));
  ASSERT_EQ(g.graph.GetState(INFINITE, &state), S_OK);
  EXPECT_EQ(r->framesReceived, 1u);
  const SlotView preroll = Slot(r, 0);
  EXPECT_TRUE(preroll.hasFrame);
  EXPECT_EQ(preroll.start, 0);
  EXPECT_EQ(preroll.end, 400000);
  EXPECT_EQ(preroll.number, 0u);
  EXPECT_EQ(preroll.bytes, Filled(kFrameBytes, 0xA1));
  EXPECT_EQ(r->FramesDrawn(), 0) << "stored by the preroll, not by the scheduler";
  EXPECT_FALSE(IsDone(held)) << "held until the graph runs";

  const REFERENCE_TIME base = 10000000;
  ASSERT_EQ(g.graph.Run(base), S_OK);
  g.clock()->WaitForPendingAdvisesForTesting(1);
  EXPECT_EQ(r->framesReceived, 1u) << "stream time 0 is at reference time " << base;
  g.clock()->SetTime(base);
  EXPECT_EQ(held.get(), S_OK);
  EXPECT_EQ(r->framesReceived, 2u);
  const SlotView again = Slot(r, 1);
  EXPECT_EQ(again.start, preroll.start);
  EXPECT_EQ(again.end, preroll.end);
  EXPECT_EQ(again.number, 1u);
  EXPECT_EQ(again.bytes, preroll.bytes);
  EXPECT_EQ(Slot(r, 0).number, 0u);

  auto next = g.src->PushAsync(Frame(0xB2).Times(400000, 800000));
  g.clock()->WaitForPendingAdvisesForTesting(1);
  g.clock()->SetTime(base + 399999);
  EXPECT_EQ(r->framesReceived, 2u);
  EXPECT_FALSE(IsDone(next));
  g.clock()->SetTime(base + 400000);
  EXPECT_EQ(next.get(), S_OK);
  const PinnedFrame newest = r->PinNewestFrame();
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest.FrameNumber(), 2u);
  EXPECT_EQ(newest.StartTime(), 400000);
  EXPECT_EQ(SlotBytes(newest), Filled(kFrameBytes, 0xB2));
  EXPECT_EQ(r->FramesDrawn(), 2);

  EXPECT_EQ(g.graph.CountEvents(EC_COMPLETE), 0u);
  EXPECT_EQ(g.src->EndOfStream(), S_OK);
  EXPECT_EQ(g.graph.CountEvents(EC_COMPLETE), 1u);
  EXPECT_EQ(g.src->Push(Frame(0xC3).Times(800000, 1200000)), VFW_E_SAMPLE_REJECTED_EOS);
  EXPECT_EQ(r->framesReceived, 3u);
}

struct TimeCase {
  const char* name;
  std::optional<REFERENCE_TIME> start, stop;  // none: no time / start only
  ReferenceTime timeOffset;
  REFERENCE_TIME avgTimePerFrame;
  ReferenceTime storedStart, storedEnd;
};

// Times as the pin delivers them, stored as media times.
TEST(StreamingThroughPins, SampleTimesBecomeMediaTimes) {
  const TimeCase cases[] = {
      {"offset added", 0, 333333, 50000000, 400000, 50000000, 50333333},
      {"negative start", -400000, -66667, 0, 400000, 0, 166666},
      {"negative start with offset", -400000, -66667, 20000000, 400000, 20000000, 20166666},
      {"start only", 1000000, std::nullopt, 0, 400000, 1000000, 1400000},
      {"start only, no frame duration in the type", 1000000, std::nullopt, 0, 0, 1000000, 1333333},
      {"start only with offset", 0, std::nullopt, 30000000, 400000, 30000000, 30400000},
      {"no time at all", std::nullopt, std::nullopt, 5, 400000, 5, 400005},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is far past every sample's due time: each renders as it arrives.
    RendererGraph g(Rgb2x2(c.avgTimePerFrame), {.clockStart = 1000 * UNITS});
    ASSERT_EQ(g.Connect(), S_OK);
    DSMemoryRenderer* r = g.renderer();
    r->timeOffset = c.timeOffset;
    ASSERT_EQ(g.graph.Run(UNITS), S_OK);
    TestSample s = Frame(0x5A);
    if (c.start && c.stop) s.Times(*c.start, *c.stop);
    else if (c.start) s.StartOnly(*c.start);
    ASSERT_EQ(g.src->Push(s), S_OK);
    EXPECT_EQ(r->framesReceived, 1u);
    const FrameTimes t = r->NewestFrameTimes();
    ASSERT_TRUE(t.hasFrame);
    EXPECT_EQ(t.startTime, c.storedStart);
    EXPECT_EQ(t.endTime, c.storedEnd);
    EXPECT_EQ(t.frameNumber, 0u);
  }
}

// A flush lets go of the held sample but keeps the stored frames; the paused graph then waits
// for a new first sample. A sample waiting for its time is dropped by a flush.
TEST(StreamingThroughPins, FlushDropsHeldAndWaitingSamples) {
  RendererGraph g(Rgb2x2());
  ASSERT_EQ(g.Connect(), S_OK);
  DSMemoryRenderer* r = g.renderer();
  g.graph.Pause();
  auto held = g.src->PushAsync(Frame(1).Times(0, 400000));
  FILTER_STATE state;
  ASSERT_EQ(g.graph.GetState(INFINITE, &state), S_OK);
  ASSERT_EQ(g.src->BeginFlush(), S_OK);
  EXPECT_EQ(held.get(), S_FALSE);
  EXPECT_EQ(g.src->Push(Frame(9).Times(0, 1)), E_FAIL) << "refused while flushing";
  ASSERT_EQ(g.src->EndFlush(), S_OK);
  EXPECT_EQ(r->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(r->framesReceived, 1u);
  EXPECT_EQ(SlotBytes(r->PinNewestFrame()), Filled(kFrameBytes, 1)) << "a flush keeps stored frames";

  // The new segment's first sample is the new preroll frame.
  ASSERT_EQ(g.src->NewSegment(20000000, 40000000), S_OK);
  auto prerolled = g.src->PushAsync(Frame(2).Times(0, 400000));
  ASSERT_EQ(g.graph.GetState(INFINITE, &state), S_OK);
  EXPECT_EQ(r->framesReceived, 2u);
  EXPECT_EQ(r->PinNewestFrame().FrameNumber(), 1u);

  ASSERT_EQ(g.graph.Run(UNITS), S_OK);
  g.clock()->SetTime(UNITS);
  EXPECT_EQ(prerolled.get(), S_OK);
  EXPECT_EQ(r->framesReceived, 3u);
  auto waiting = g.src->PushAsync(Frame(3).Times(50000000, 50400000));
  g.clock()->WaitForPendingAdvisesForTesting(1);
  ASSERT_EQ(g.src->BeginFlush(), S_OK);
  EXPECT_EQ(waiting.get(), S_FALSE);
  ASSERT_EQ(g.src->EndFlush(), S_OK);
  EXPECT_EQ(r->framesReceived, 3u);
  EXPECT_EQ(g.clock()->PendingAdviseCountForTesting(), 0u);
  EXPECT_EQ(SlotBytes(r->PinNewestFrame()), Filled(kFrameBytes, 2));

  // End of stream after the flush completes the stream once.
  ASSERT_EQ(g.src->EndOfStream(), S_OK);
  EXPECT_EQ(g.graph.CountEvents(EC_COMPLETE), 1u);
}

// End of stream in a paused graph completes the pause and is reported when the graph runs.
TEST(StreamingThroughPins, EndOfStreamWhilePausedIsReportedAtRun) {
  RendererGraph g(Rgb2x2());
  ASSERT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(g.graph.Pause(), S_FALSE);
  ASSERT_EQ(g.src->EndOfStream(), S_OK);
  FILTER_STATE state;
  EXPECT_EQ(g.graph.GetState(0, &state), S_OK);
  EXPECT_EQ(g.graph.CountEvents(EC_COMPLETE), 0u);
  ASSERT_EQ(g.graph.Run(0), S_OK);
  EXPECT_EQ(g.graph.CountEvents(EC_COMPLETE), 1u);
  ASSERT_EQ(g.graph.Stop(), S_OK);
  ASSERT_EQ(g.graph.Run(0), S_OK);
  ASSERT_EQ(g.src->EndOfStream(), S_OK);
  EXPECT_EQ(g.graph.CountEvents(EC_COMPLETE), 2u) << "a stop re-arms it";
}

// Stop never waits for a blocked streaming thread: not for one holding the preroll sample,
// not for one waiting on the clock, not for one waiting for a reader to unpin its slot.
TEST(StreamingThroughPins, StopReleasesEveryBlockedReceive) {
  RendererGraph g(Rgb2x2(), {.slots = 2});
  ASSERT_EQ(g.Connect(), S_OK);
  DSMemoryRenderer* r = g.renderer();
  FILTER_STATE state;

  g.graph.Pause();
  auto held = g.src->PushAsync(Frame(1).Times(0, 400000));
  ASSERT_EQ(g.graph.GetState(INFINITE, &state), S_OK);
  ASSERT_EQ(g.graph.Stop(), S_OK);
  EXPECT_EQ(held.get(), S_FALSE);

  ASSERT_EQ(g.graph.Run(UNITS), S_OK);
  auto waiting = g.src->PushAsync(Frame(2).Times(90 * UNITS, 91 * UNITS));
  g.clock()->WaitForPendingAdvisesForTesting(1);
  ASSERT_EQ(g.graph.Stop(), S_OK);
  EXPECT_EQ(waiting.get(), S_FALSE);
  EXPECT_EQ(r->framesReceived, 1u);

  // Two frames fill the ring; a reader pins the oldest, which is the next write slot.
  g.clock()->SetTime(100 * UNITS);
  ASSERT_EQ(g.graph.Run(UNITS), S_OK);
  ASSERT_EQ(g.src->Push(Frame(3).Times(0, 400000)), S_OK);
  ASSERT_EQ(g.src->Push(Frame(4).Times(400000, 800000)), S_OK);
  PinnedFrame oldest = r->PinFrameAtTime(200000);
  ASSERT_TRUE(oldest);
  auto blocked = g.src->PushAsync(Frame(5).Times(800000, 1200000));
  r->WaitForBlockedWriterForTesting();
  ASSERT_EQ(g.graph.Stop(), S_OK);
  EXPECT_EQ(blocked.get(), S_OK);  // rendered, but the frame is dropped
  EXPECT_EQ(r->framesReceived, 4u);
  EXPECT_EQ(SlotBytes(oldest), Filled(kFrameBytes, 3));
  EXPECT_EQ(oldest.StartTime(), 0);
  oldest.Reset();

  // Running again, frames are stored as before.
  ASSERT_EQ(g.graph.Run(UNITS), S_OK);
  ASSERT_EQ(g.src->Push(Frame(6).Times(0, 400000)), S_OK);
  EXPECT_EQ(SlotBytes(r->PinNewestFrame()), Filled(kFrameBytes, 6));
}

// The source's only buffer is held by the paused renderer, so its next GetBuffer blocks; a
// flush downstream lets the held sample go, which unblocks the source, and the sample it then
// delivers is refused while flushing. Stopping unblocks it the same way.
TEST(StreamingThroughPins, FlushAndStopReachASourceBlockedInGetBuffer) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "flush");
    RendererGraph g(Rgb2x2(), {.bufferCount = 1, .bufferSize = kFrameBytes});
    ASSERT_EQ(g.Connect(), S_OK);
    g.graph.Pause();
    auto held = g.src->PushAsync(Frame(1).Times(0, 400000));
    FILTER_STATE state;
    ASSERT_EQ(g.graph.GetState(INFINITE, &state), S_OK);
    // A second streaming thread: the source's own worker is busy with the held sample.
    auto blocked = std::async(std::launch::async,
                              [&] { return g.src->Push(Frame(2).Times(400000, 800000)); });
    g.allocator()->WaitForBlockedGetBufferForTesting(1);
    if (stop) {
      ASSERT_EQ(g.graph.Stop(), S_OK);
      EXPECT_EQ(held.get(), S_FALSE);
      EXPECT_TRUE(FAILED(blocked.get()));  // not committed, or refused by the stopped pin
    } else {
      ASSERT_EQ(g.src->BeginFlush(), S_OK);
      EXPECT_EQ(held.get(), S_FALSE);
      EXPECT_EQ(blocked.get(), E_FAIL);
      ASSERT_EQ(g.src->EndFlush(), S_OK);
    }
    EXPECT_EQ(g.renderer()->framesReceived, 1u);
  }
}

}  // namespace
