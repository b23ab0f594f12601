// The streaming thread, a seeking thread that flushes and changes state, and a reader that
// pins frames, all at once: every frame a reader sees is whole and belongs to its times. Run
// under the sanitizers this is the check that the kit and the renderer preroll, run, flush and
// stop without races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PinsTestSupport.h"

namespace {

constexpr LONG kSide = 64;
constexpr LONG kFrameBytes = kSide * kSide * 4;
constexpr REFERENCE_TIME kStep = 1000;

BYTE ValueFor(REFERENCE_TIME start) { return static_cast<BYTE>(start / kStep % 251 + 1); }

TEST(ConcurrencyThroughPins, FramesStayWholeUnderFlushesAndStateChanges) {
  VideoFormat f;
  f.width = kSide;
  f.height = kSide;
  RendererGraph g(MakeType(f), {.slots = 3, .bufferCount = 3, .bufferSize = kFrameBytes});
  ASSERT_EQ(g.Connect(), S_OK);
  g.graph.SetClock(nullptr);  // samples render as soon as the graph runs
  DSMemoryRenderer* r = g.renderer();
  ASSERT_EQ(g.graph.Run(0), S_OK);

  constexpr int kSamples = 1000;
  std::atomic<bool> pushing{true};
  std::thread streaming([&] {
    for (int i = 0; i < kSamples; ++i) {
      const REFERENCE_TIME start = i * kStep;
      // Refusals (flushing, stopped) are expected; only crashes and hangs are not.
      g.src->Push(TestSample::Bytes(Filled(kFrameBytes, ValueFor(start))).Times(start, start + kStep));
    }
    pushing = false;
  });

  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (pushing) {
      const PinnedFrame frame = r->PinNewestFrame();
      if (!frame) continue;
      const BYTE want = ValueFor(frame.StartTime());
      for (std::uint32_t k = 0; k < frame.Size(); ++k)
        if (frame.Data()[k] != want) {
          ++torn;
          break;
        }
    }
  });

  // The seeking thread: flushes, pauses, runs and stops while samples flow.
  for (int i = 0; pushing; ++i) {
    switch (i % 4) {
      case 0:
        g.src->BeginFlush();
        g.src->EndFlush();
        break;
      case 1:
        g.graph.Pause();
        break;
      case 2:
        if (i % 20 == 2) g.graph.Stop();
        break;
      default:
        break;
    }
    g.graph.Run(0);
    std::this_thread::yield();
  }
  streaming.join();
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(r->framesReceived, 0u);
  ASSERT_EQ(g.graph.Stop(), S_OK);
  // Still usable afterwards.
  ASSERT_EQ(g.graph.Run(0), S_OK);
  ASSERT_EQ(g.src->Push(TestSample::Bytes(Filled(kFrameBytes, ValueFor(7 * kStep))).Times(7 * kStep, 8 * kStep)), S_OK);
  const PinnedFrame last = r->PinNewestFrame();
  ASSERT_TRUE(last);
  EXPECT_EQ(last.StartTime(), 7 * kStep);
  EXPECT_EQ(last.Data()[0], ValueFor(7 * kStep));
}

}  // namespace
