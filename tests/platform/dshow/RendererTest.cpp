/*
 * Drives a video renderer, fed by a push source and timed by a hand-set clock, through pause, run,
 * flush, stop and playback without a clock. A test pushes a sample and gets a future, waits until
 * the renderer holds the sample, then moves the clock or changes the graph's state and checks the
 * future's result and the recorded renders. Without those waits the clock or the flush could act
 * before the sample had arrived. A sample is due at the run's base time plus its start time
 * divided by the rate.
 */
#include <streams.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "DshowTestHarness.h"

namespace {

// Records what the base class asks it to render, and whether it was streaming then.
class RecordingRenderer final : public CBaseVideoRenderer {
 public:
  explicit RecordingRenderer(HRESULT* hr) : CBaseVideoRenderer(GUID_NULL, "rec", nullptr, hr) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override { return pmt->majortype == MEDIATYPE_Video ? S_OK : E_FAIL; }
  HRESULT DoRenderSample(IMediaSample* s) override {
    REFERENCE_TIME a = 0, b = 0;
    s->GetTime(&a, &b);
    REFERENCE_TIME now = 0;
    // Reads the fixture's clock, not the graph's, so a time is still recorded after a test takes
    // the graph's clock away.
    if (clock) clock->GetTime(&now);
    std::scoped_lock l(mutex);
    rendered.push_back({a, now, m_bStreaming.load()});
    return S_OK;
  }
  void OnReceiveFirstSample(IMediaSample* s) override {
    std::scoped_lock l(mutex);
    firstSamples++;
  }
  struct Render {
    REFERENCE_TIME sampleStart, clockAt;
    bool streaming;
  };
  // Returns a copy made under the lock, so a test can inspect it while a push is still rendering.
  std::vector<Render> Rendered() {
    std::scoped_lock l(mutex);
    return rendered;
  }
  int FirstSamples() {
    std::scoped_lock l(mutex);
    return firstSamples;
  }
  IReferenceClock* clock = nullptr;
  std::mutex mutex;
  std::vector<Render> rendered;
  int firstSamples = 0;
};

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    renderer = new RecordingRenderer(&hr);
    renderer->NonDelegatingAddRef();
    renderer->clock = clock;
    src.reset(TestPushSource::Create(MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2, 32)));
    graph.Add(src.get(), u"src");
    graph.Add(renderer, u"render");
    ASSERT_EQ(S_OK, graph.Connect(src->OutputPin(), renderer->GetInputPin()));
    graph.SetClock(clock);
  }
  void TearDown() override {
    graph.Stop();
    // Stop has to come first: a push the renderer still holds would otherwise keep the source
    // busy.
    src->WaitIdle();
  }
  ~RendererTest() override {
    renderer->Release();
    clock->Release();
  }
  CManualClock* clock = CManualClock::Create(1000);
  RecordingRenderer* renderer = nullptr;
  TestPtr<TestPushSource> src;
  TestGraph graph;  // destroyed first: stops and disconnects
};

TEST_F(RendererTest, PausePrerollsFirstSampleAndRunPresentsAtScaledTimes) {
  EXPECT_EQ(S_FALSE, graph.Pause()) << "the pause waits for a sample";
  FILTER_STATE st;
  EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, renderer->GetState(0, &st));
  auto first = src->PushAsync(TestSample::Size(16).Times(0, 100));
  // Blocks until the first sample completes the pause, so the checks below do not race the push.
  EXPECT_EQ(S_OK, renderer->GetState(INFINITE, &st));
  EXPECT_EQ(State_Paused, st);
  EXPECT_EQ(1, renderer->FirstSamples());
  EXPECT_TRUE(renderer->Rendered().empty());
  EXPECT_NE(std::future_status::ready, first.wait_for(std::chrono::seconds(0))) << "held until run";

  renderer->SetRate(2.0);
  ASSERT_EQ(S_OK, graph.Run(2000));  // base time 2000 on a clock at 1000
  auto second = src->PushAsync(TestSample::Size(16).Times(1000, 1100));
  clock->WaitForPendingAdvisesForTesting(1);
  EXPECT_TRUE(renderer->Rendered().empty()) << "stream time 0 is at reference time 2000";
  clock->SetTime(2000);
  EXPECT_EQ(S_OK, first.get());
  // Waits for the second sample's own advise, so that the steps to 2499 and 2500 really test its
  // due time.
  clock->WaitForPendingAdvisesForTesting(1);
  clock->SetTime(2499);
  EXPECT_EQ(1u, renderer->Rendered().size());
  clock->SetTime(2500);  // 2000 + 1000 / 2.0
  EXPECT_EQ(S_OK, second.get());
  auto r = renderer->Rendered();
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(2000, r[0].clockAt);
  EXPECT_EQ(2500, r[1].clockAt);
  EXPECT_TRUE(r[0].streaming && r[1].streaming);
  EXPECT_EQ(0u, graph.CountEvents(EC_COMPLETE));
  EXPECT_EQ(S_OK, src->EndOfStream());
  EXPECT_EQ(1u, graph.CountEvents(EC_COMPLETE)) << "after the last sample was rendered";
}

TEST_F(RendererTest, EndOfStreamWhilePausedCompletesPauseAndIsSentOnRun) {
  graph.Pause();
  ASSERT_EQ(S_OK, src->EndOfStream());
  FILTER_STATE st;
  // End of stream takes the place of the missing sample, so even a zero timeout finds the pause
  // complete.
  EXPECT_EQ(S_OK, renderer->GetState(0, &st));
  EXPECT_EQ(0u, graph.CountEvents(EC_COMPLETE));
  graph.Run(0);
  EXPECT_EQ(1u, graph.CountEvents(EC_COMPLETE));
}

TEST_F(RendererTest, FlushWakesWaitingRenderAndPauseWaitsForNewSample) {
  graph.Pause();
  auto held = src->PushAsync(TestSample::Size(16).Times(0, 100));
  renderer->WaitForSampleForTesting();
  EXPECT_EQ(S_OK, src->BeginFlush());
  EXPECT_EQ(S_FALSE, held.get()) << "the held sample is dropped";
  EXPECT_EQ(S_OK, src->EndFlush());
  FILTER_STATE st;
  EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, renderer->GetState(0, &st));

  graph.Run(5000);
  // Due at 5000 + 100000 = 105000 while the clock stays at 1000, so the flush, not the time, must
  // release it.
  auto waiting = src->PushAsync(TestSample::Size(16).Times(100000, 100100));
  clock->WaitForPendingAdvisesForTesting(1);
  src->BeginFlush();
  EXPECT_EQ(S_FALSE, waiting.get());
  src->EndFlush();
  EXPECT_TRUE(renderer->Rendered().empty());
  EXPECT_EQ(0u, clock->PendingAdviseCountForTesting());
}

TEST_F(RendererTest, StopWhileBlockedNeverHangs) {
  graph.Run(5000);
  auto waiting = src->PushAsync(TestSample::Size(16).Times(900000, 900100));
  clock->WaitForPendingAdvisesForTesting(1);
  EXPECT_EQ(S_OK, graph.Stop());
  // The blocked push ends with S_FALSE, a dropped sample and not an error.
  EXPECT_EQ(S_FALSE, waiting.get());
  EXPECT_EQ(VFW_E_NOT_COMMITTED, src->Push(TestSample::Size(4)));
}

TEST_F(RendererTest, WithoutClockSamplesRenderAtOnce) {
  graph.SetClock(nullptr);
  graph.Run(0);
  // The start time lies far ahead, yet this blocking push returns without anyone moving the clock.
  EXPECT_EQ(S_OK, src->Push(TestSample::Size(16).Times(50000000, 50000001)));
  EXPECT_EQ(S_OK, src->Push(TestSample::Size(16)));
  EXPECT_EQ(2u, renderer->Rendered().size());
}

}  // namespace
