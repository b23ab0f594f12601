// The filter graph manager's state machine and clock: pause and preroll, GetState with its time
// limit and the intermediate state, presentation against a manual clock, end of stream,
// IBasicAudio forwarding, and the operations that must never wait on a blocked streaming
// thread (stop, seek, destruction).
#include <dshow.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "ManagerTestFilters.h"

namespace {

constexpr REFERENCE_TIME kT0 = 10'000'000;  // the manual clock's start (1 s)
constexpr REFERENCE_TIME kFrame = 400'000;   // TestMovie's frame duration (40 ms)

// Runs f on another thread and reports whether it returned within the limit. A call that
// hangs aborts the test program: the hang is the fault, and nothing after it could run.
void ExpectReturnsPromptly(const char* what, std::function<void()> f, int limitMs = 20000) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([f = std::move(f), done] {
    f();
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return: a blocked thread held it\n", what);
    std::abort();
  }
}

// One movie source and one recording renderer in a manager graph on a manual clock.
class ManagerControl : public ::testing::Test {
 protected:
  ~ManagerControl() override {
    g.Release();
    clock->Release();
  }

  void Build(const TestMovie& movie = {}, bool withDecoder = false) {
    src.reset(TestMovieSource::Create(movie));
    // Behind a decoder the renderer takes only the decoder's output.
    r.reset(RecordingVideoRenderer::Create(withDecoder ? MEDIASUBTYPE_RGB32 : GUID_NULL));
    r->SetRecordingClock(clock);
    ASSERT_EQ(S_OK, g.builder->AddFilter(src.get(), u"Source"));
    ASSERT_EQ(S_OK, g.builder->AddFilter(r.get(), u"Render"));
    if (withDecoder) {
      decoder.reset(TestDecoder::Create(movie.subtype, MEDIASUBTYPE_RGB32));
      ASSERT_EQ(S_OK, g.builder->AddFilter(decoder.get(), u"Decoder"));
    }
    ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));
    ASSERT_EQ(S_OK, g.mediaFilter->SetSyncSource(clock));
  }

  OAFilterState State(HRESULT* hr = nullptr, LONG ms = 10000) {
    OAFilterState fs = -1;
    const HRESULT result = g.control->GetState(ms, &fs);
    if (hr) *hr = result;
    return fs;
  }
  LONGLONG Position() {
    LONGLONG p = -1;
    EXPECT_EQ(S_OK, g.seeking->GetCurrentPosition(&p));
    return p;
  }
  bool WaitPresented(size_t n) {
    return WaitUntil([&] { return r->PresentedFrames().size() >= n; });
  }
  // The next event within the limit; 0 when none came.
  long NextEvent(long ms, LONG_PTR* p1 = nullptr, LONG_PTR* p2 = nullptr) {
    long code = 0;
    LONG_PTR a = 0, b = 0;
    if (g.events->GetEvent(&code, &a, &b, ms) != S_OK) return 0;
    if (p1) *p1 = a;
    if (p2) *p2 = b;
    return code;
  }

  CManualClock* clock = CManualClock::Create(kT0);
  TestPtr<TestMovieSource> src;
  TestPtr<TestDecoder> decoder;
  TestPtr<RecordingVideoRenderer> r;
  ManagerGraph g;  // destroyed first
};

TEST_F(ManagerControl, PauseFromStoppedPrerollsTheFirstFrameAndPresentsNothing) {
  Build();
  EXPECT_EQ(State_Stopped, State());
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  HRESULT hr = E_FAIL;
  EXPECT_EQ(State_Paused, State(&hr));
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(std::vector<int>{0}, r->PrerolledFrames());
  clock->Advance(50'000'000);
  EXPECT_TRUE(r->PresentedFrames().empty()) << "a paused graph presents nothing";
  EXPECT_EQ(0, Position());
  EXPECT_EQ(S_OK, g.control->Pause()) << "pausing again changes nothing";
  EXPECT_EQ(S_OK, g.control->Stop());
  EXPECT_EQ(State_Stopped, State(&hr, 0));
  EXPECT_EQ(S_OK, hr);
}

// Until a sample (or the end of the stream) reaches the renderer the pause is not complete:
// S_FALSE from Pause and VFW_S_STATE_INTERMEDIATE from GetState, for as long as it lasts.
TEST_F(ManagerControl, GetStateIsIntermediateUntilTheRendererHoldsASample) {
  struct Case {
    const char* name;
    bool endOfStream;  // complete the pause with end of stream instead of a sample
  };
  for (const Case& c : {Case{"sample", false}, Case{"end of stream", true}}) {
    SCOPED_TRACE(c.name);
    ManagerGraph graph;
    TestPtr<TestPushSource> push(TestPushSource::Create(MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2, 32)));
    TestPtr<RecordingVideoRenderer> rec(RecordingVideoRenderer::Create());
    ASSERT_EQ(S_OK, graph.builder->AddFilter(push.get(), u"Source"));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(rec.get(), u"Render"));
    ASSERT_EQ(S_OK, graph.builder->Connect(push->OutputPin(), rec->GetInputPin()));
    ASSERT_EQ(S_OK, graph.mediaFilter->SetSyncSource(clock));

    EXPECT_EQ(S_FALSE, graph.control->Pause());
    OAFilterState fs = -1;
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, graph.control->GetState(0, &fs));
    EXPECT_EQ(State_Paused, fs);
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, graph.control->GetState(30, &fs)) << "the time limit holds";
    EXPECT_EQ(State_Paused, fs);

    if (c.endOfStream) {
      push->EndOfStreamAsync();
    } else {
      push->PushAsync(TestSample::Size(4).Times(0, kFrame));
    }
    EXPECT_EQ(S_OK, graph.control->GetState(10000, &fs));
    EXPECT_EQ(State_Paused, fs);
    EXPECT_EQ(S_OK, graph.control->Pause());

    ASSERT_EQ(S_OK, graph.control->Run());
    EXPECT_EQ(S_OK, graph.control->GetState(10000, &fs));
    EXPECT_EQ(State_Running, fs);
    ASSERT_EQ(S_OK, graph.control->Stop());
    EXPECT_EQ(S_OK, graph.control->GetState(0, &fs));
    EXPECT_EQ(State_Stopped, fs);
    push->WaitIdle();
  }
}

// GetState waits for the preroll without holding up the graph: a Stop from another thread
// goes ahead at once (well within the wait's own limit) and ends the wait.
TEST_F(ManagerControl, StopFromAnotherThreadDoesNotWaitBehindGetState) {
  TestPtr<TestPushSource> push(TestPushSource::Create(MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2, 32)));
  TestPtr<RecordingVideoRenderer> rec(RecordingVideoRenderer::Create());
  ASSERT_EQ(S_OK, g.builder->AddFilter(push.get(), u"Source"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(rec.get(), u"Render"));
  ASSERT_EQ(S_OK, g.builder->Connect(push->OutputPin(), rec->GetInputPin()));
  ASSERT_EQ(S_FALSE, g.control->Pause());

  std::promise<std::pair<HRESULT, OAFilterState>> waited;
  std::future<std::pair<HRESULT, OAFilterState>> result = waited.get_future();
  std::thread waiter([&] {
    OAFilterState fs = -1;
    const HRESULT hr = g.control->GetState(-1, &fs);  // no limit of its own
    waited.set_value({hr, fs});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it start waiting
  ExpectReturnsPromptly("Stop", [&] { EXPECT_EQ(S_OK, g.control->Stop()); }, 5000);
  ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(5))) << "the wait ends with the stop";
  const auto [hr, fs] = result.get();
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(State_Stopped, fs);
  waiter.join();
}

TEST_F(ManagerControl, GetStateRefusesANullState) {
  Build();
  EXPECT_EQ(E_POINTER, g.control->GetState(0, nullptr));
  EXPECT_EQ(E_POINTER, g.mediaFilter->GetState(0, nullptr));
}

// StopWhenReady lets a pending pause finish when it can, and stops in any case.
TEST_F(ManagerControl, StopWhenReadyStopsWithOrWithoutACompletedPreroll) {
  Build();
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  ExpectReturnsPromptly("StopWhenReady", [&] { EXPECT_EQ(S_OK, g.control->StopWhenReady()); });
  EXPECT_EQ(State_Stopped, State());
  EXPECT_EQ(std::vector<int>{0}, r->PrerolledFrames());

  ManagerGraph graph;
  TestPtr<TestPushSource> push(TestPushSource::Create(MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2, 32)));
  TestPtr<RecordingVideoRenderer> rec(RecordingVideoRenderer::Create());
  ASSERT_EQ(S_OK, graph.builder->AddFilter(push.get(), u"Source"));
  ASSERT_EQ(S_OK, graph.builder->AddFilter(rec.get(), u"Render"));
  ASSERT_EQ(S_OK, graph.builder->Connect(push->OutputPin(), rec->GetInputPin()));
  ASSERT_EQ(S_FALSE, graph.control->Pause());
  ExpectReturnsPromptly("StopWhenReady (no preroll)", [&] { EXPECT_TRUE(SUCCEEDED(graph.control->StopWhenReady())); });
  OAFilterState fs = -1;
  EXPECT_EQ(S_OK, graph.control->GetState(0, &fs));
  EXPECT_EQ(State_Stopped, fs);
  EXPECT_EQ(S_OK, graph.control->StopWhenReady()) << "stopped already";
}

// Running: each frame is presented when the clock reaches base time + its stream time, and
// the position is the stream time played.
TEST_F(ManagerControl, RunPresentsEachFrameAtItsTimeOnTheClock) {
  Build();
  ASSERT_EQ(S_OK, g.control->Run());
  EXPECT_EQ(State_Running, State());
  ASSERT_TRUE(WaitPresented(1));
  EXPECT_EQ(kT0, r->PresentedFrames()[0].clockAt) << "frame 0 at once";
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const REFERENCE_TIME due = kT0 + k * kFrame;
    clock->WaitForPendingAdvisesForTesting(1);
    clock->SetTime(due - 1);
    EXPECT_EQ(1u, clock->PendingAdviseCountForTesting()) << "not due yet";
    EXPECT_EQ(k * kFrame - 1, Position());
    clock->SetTime(due);
    ASSERT_TRUE(WaitPresented(k + 1));
    const auto shown = r->PresentedFrames()[k];
    EXPECT_EQ(k, shown.frame);
    EXPECT_EQ(k * kFrame, shown.start);
    EXPECT_EQ(due, shown.clockAt);
    EXPECT_EQ(k * kFrame, Position());
  }
  EXPECT_EQ(4u, r->PresentedFrames().size());
}

// A pause freezes the stream time; running again resumes it from there, however long the
// pause lasted.
TEST_F(ManagerControl, PauseFreezesTheStreamTimeAndRunResumesIt) {
  Build();
  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(WaitPresented(1));
  clock->WaitForPendingAdvisesForTesting(1);
  clock->SetTime(kT0 + 2 * kFrame);
  ASSERT_TRUE(WaitPresented(3));
  clock->WaitForPendingAdvisesForTesting(1);  // frame 3 waits

  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  EXPECT_EQ(State_Paused, State());
  EXPECT_EQ(2 * kFrame, Position());
  clock->Advance(100'000'000);
  EXPECT_EQ(2 * kFrame, Position()) << "frozen while paused";
  EXPECT_EQ(3u, r->PresentedFrames().size());

  const REFERENCE_TIME resumed = clock->Now();
  ASSERT_EQ(S_OK, g.control->Run());
  EXPECT_EQ(2 * kFrame, Position());
  clock->WaitForPendingAdvisesForTesting(1);
  clock->SetTime(resumed + kFrame - 1);
  EXPECT_EQ(3u, r->PresentedFrames().size());
  clock->SetTime(resumed + kFrame);
  ASSERT_TRUE(WaitPresented(4));
  EXPECT_EQ(3, r->PresentedFrames()[3].frame);
  EXPECT_EQ(resumed + kFrame, r->PresentedFrames()[3].clockAt);
  EXPECT_EQ(3 * kFrame, Position());
}

// The end: EC_COMPLETE once, and from then on the position is exactly the duration, however far
// the clock goes.
TEST_F(ManagerControl, EndOfStreamCompletesOnceAndThePositionIsTheDuration) {
  Build({.frameCount = 5});
  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(WaitPresented(1));
  clock->SetTime(kT0 + 4 * kFrame - 1);
  EXPECT_EQ(4 * kFrame - 1, Position());
  EXPECT_EQ(0, NextEvent(0)) << "not at the end yet";
  clock->SetTime(kT0 + 60 * kFrame);
  LONG_PTR p1 = -1, p2 = -1;
  EXPECT_EQ(EC_COMPLETE, NextEvent(20000, &p1, &p2));
  EXPECT_EQ(S_OK, static_cast<HRESULT>(p1));
  EXPECT_EQ(5 * kFrame, Position());
  clock->Advance(1'000'000'000);
  EXPECT_EQ(5 * kFrame, Position());
  ASSERT_EQ(S_OK, g.seeking->SetTimeFormat(&TIME_FORMAT_FRAME));
  EXPECT_EQ(5, Position());
  EXPECT_EQ(0, NextEvent(50)) << "one EC_COMPLETE per run";
  EXPECT_EQ(5u, r->PresentedFrames().size());
  // Paused at the end, the position stays the duration.
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  EXPECT_EQ(5, Position());
}

// Two renderers (two streams of different lengths): EC_COMPLETE only when both have ended,
// and the position reaches the duration (the longer stream's) only then.
TEST_F(ManagerControl, CompletesOnlyAfterEveryRenderer) {
  TestPtr<TestMovieSource> longSrc(TestMovieSource::Create({.frameCount = 6}));
  TestPtr<TestMovieSource> shortSrc(TestMovieSource::Create({.frameCount = 3}));
  TestPtr<RecordingVideoRenderer> longR(RecordingVideoRenderer::Create());
  TestPtr<RecordingVideoRenderer> shortR(RecordingVideoRenderer::Create());
  ASSERT_EQ(S_OK, g.builder->AddFilter(longSrc.get(), u"Long source"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(longR.get(), u"Long render"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(shortSrc.get(), u"Short source"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(shortR.get(), u"Short render"));
  ASSERT_EQ(S_OK, g.builder->Connect(longSrc->OutputPin(), longR->GetInputPin()));
  ASSERT_EQ(S_OK, g.builder->Connect(shortSrc->OutputPin(), shortR->GetInputPin()));
  ASSERT_EQ(S_OK, g.mediaFilter->SetSyncSource(clock));
  LONGLONG duration = 0;
  ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
  EXPECT_EQ(6 * kFrame, duration);

  ASSERT_EQ(S_OK, g.control->Run());
  clock->SetTime(kT0 + 4 * kFrame);
  ASSERT_TRUE(WaitUntil([&] { return shortR->IsEndOfStreamDelivered(); }));
  EXPECT_EQ(0, NextEvent(200)) << "one renderer is still playing";
  EXPECT_EQ(4 * kFrame, Position());

  clock->SetTime(kT0 + 6 * kFrame);
  EXPECT_EQ(EC_COMPLETE, NextEvent(20000));
  EXPECT_EQ(6 * kFrame, Position());
  EXPECT_EQ(0, NextEvent(50));
}

// Events other than EC_COMPLETE pass straight to the queue, in order.
TEST_F(ManagerControl, OtherEventsReachTheQueueInOrder) {
  Build();
  TestPtr<IMediaEventSink> sink;
  ASSERT_EQ(S_OK, g.builder->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(sink.out())));
  sink->Notify(EC_ERRORABORT, E_FAIL, 0);
  sink->Notify(EC_PAUSED, S_OK, 0);
  LONG_PTR p1 = 0;
  EXPECT_EQ(EC_ERRORABORT, NextEvent(0, &p1));
  EXPECT_EQ(E_FAIL, static_cast<HRESULT>(p1));
  EXPECT_EQ(EC_PAUSED, NextEvent(0));
  EXPECT_EQ(0, NextEvent(0));
  long code = 0;
  LONG_PTR a = 0, b = 0;
  EXPECT_EQ(E_POINTER, g.events->GetEvent(nullptr, &a, &b, 0));
  EXPECT_EQ(E_ABORT, g.events->GetEvent(&code, &a, &b, 10));
}

// Without a clock every sample is presented as soon as it arrives; the end still completes.
TEST_F(ManagerControl, WithoutAClockEverythingIsPresentedAtOnce) {
  Build({.frameCount = 4});
  ASSERT_EQ(S_OK, g.mediaFilter->SetSyncSource(nullptr));
  TestPtr<IReferenceClock> none;
  ASSERT_EQ(S_OK, g.mediaFilter->GetSyncSource(none.out()));
  EXPECT_FALSE(none);
  ASSERT_EQ(S_OK, g.control->Run());
  EXPECT_EQ(EC_COMPLETE, NextEvent(20000));
  EXPECT_EQ(4u, r->PresentedFrames().size());
  EXPECT_EQ(4 * kFrame, Position());
}

TEST_F(ManagerControl, MakesAClockWhenNoneWasChosenAndKeepsItWhileActive) {
  src.reset(TestMovieSource::Create({}));
  r.reset(RecordingVideoRenderer::Create());
  ASSERT_EQ(S_OK, g.builder->AddFilter(src.get(), u"Source"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(r.get(), u"Render"));
  ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  TestPtr<IReferenceClock> chosen;
  ASSERT_EQ(S_OK, g.mediaFilter->GetSyncSource(chosen.out()));
  ASSERT_TRUE(chosen);
  TestPtr<IReferenceClock> rendererClock;
  ASSERT_EQ(S_OK, r->GetSyncSource(rendererClock.out()));
  EXPECT_EQ(chosen.get(), rendererClock.get()) << "every filter gets the graph's clock";
  EXPECT_EQ(VFW_E_NOT_STOPPED, g.mediaFilter->SetSyncSource(clock));
  ASSERT_EQ(S_OK, g.control->Stop());
  EXPECT_EQ(S_OK, g.mediaFilter->SetSyncSource(clock));
}

// IBasicAudio on the graph goes to the filter that answers it; none: E_NOTIMPL.
TEST_F(ManagerControl, BasicAudioIsForwardedToTheAudioRenderer) {
  LONG v = 1;
  EXPECT_EQ(E_NOTIMPL, g.audio->put_Volume(-100));
  EXPECT_EQ(E_NOTIMPL, g.audio->get_Balance(&v));
  EXPECT_EQ(E_POINTER, g.audio->get_Volume(nullptr));

  Build();
  TestPtr<FakeAudioRenderer> audio(FakeAudioRenderer::Create());
  ASSERT_EQ(S_OK, g.builder->AddFilter(audio.get(), u"AudioRender"));
  EXPECT_EQ(S_OK, g.audio->put_Volume(-2500));
  EXPECT_EQ(S_OK, g.audio->put_Balance(-4000));
  EXPECT_EQ(S_OK, g.audio->get_Volume(&v));
  EXPECT_EQ(-2500, v);
  EXPECT_EQ(S_OK, g.audio->get_Balance(&v));
  EXPECT_EQ(-4000, v);
  EXPECT_EQ(S_OK, audio->get_Volume(&v));
  EXPECT_EQ(-2500, v);
  EXPECT_EQ(E_INVALIDARG, g.audio->put_Volume(1)) << "the renderer's answer";
  EXPECT_EQ(E_INVALIDARG, g.audio->put_Balance(10001));
  ASSERT_EQ(S_OK, g.builder->RemoveFilter(audio.get()));
  EXPECT_EQ(E_NOTIMPL, g.audio->put_Volume(0));
}

// ---- operations that must not wait on a blocked streaming thread --------------------------------

enum class Blocked {
  kWaitingForTime,   // running: the renderer waits for a frame's time on a clock that stands
  kHoldingPreroll,   // paused: the renderer holds its first sample
  kBehindADecoder,   // paused, with a decoder between: the source thread waits inside it
};

const char* Name(Blocked b) {
  switch (b) {
    case Blocked::kWaitingForTime: return "waiting for time";
    case Blocked::kHoldingPreroll: return "holding preroll";
    case Blocked::kBehindADecoder: return "behind a decoder";
  }
  return "";
}

class ManagerBlocked : public ManagerControl, public ::testing::WithParamInterface<Blocked> {
 protected:
  void SetUp() override {
    const bool decoder = GetParam() == Blocked::kBehindADecoder;
    Build({.subtype = decoder ? kTestCompressed : MEDIASUBTYPE_RGB32}, decoder);
    if (GetParam() == Blocked::kWaitingForTime) {
      ASSERT_EQ(S_OK, g.control->Run());
      ASSERT_TRUE(WaitPresented(1));
      clock->WaitForPendingAdvisesForTesting(1);
    } else {
      ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
      ASSERT_EQ(State_Paused, State());
      r->WaitForSampleForTesting();
    }
  }
};

TEST_P(ManagerBlocked, StopReturnsAndEndsTheStreamingThread) {
  ExpectReturnsPromptly("Stop", [&] { EXPECT_EQ(S_OK, g.control->Stop()); });
  EXPECT_EQ(State_Stopped, State());
  EXPECT_FALSE(r->HaveCurrentSample());
  // And the graph starts again from where it stopped.
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  EXPECT_EQ(State_Paused, State());
}

TEST_P(ManagerBlocked, SeekingReturnsAndPlaysOnFromTheTarget) {
  LONGLONG target = 5 * kFrame;
  ExpectReturnsPromptly("SetPositions", [&] {
    EXPECT_EQ(S_OK, g.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  });
  ASSERT_TRUE(WaitUntil([&] {
    auto p = r->PrerolledFrames();
    auto s = r->PresentedFrames();
    return (!p.empty() && p.back() == 5) || (!s.empty() && s.back().frame == 5);
  })) << "the frame at the target reaches the renderer";
}

TEST_P(ManagerBlocked, ReleasingTheGraphReturnsAndGivesBackTheFilters) {
  ExpectReturnsPromptly("the last Release", [&] { g.Release(); });
  EXPECT_EQ(1u, RefCount(src.get()));
  EXPECT_EQ(1u, RefCount(r.get()));
  if (decoder) {
    EXPECT_EQ(1u, RefCount(decoder.get()));
  }
  EXPECT_FALSE(r->GetInputPin()->IsConnected());
  FILTER_STATE fs = State_Running;
  EXPECT_EQ(S_OK, r->GetState(0, &fs));
  EXPECT_EQ(State_Stopped, fs);
}

// Taking a filter out of an active graph stops the graph first: the source's streaming thread,
// blocked further down, is let go before anything is disconnected.
TEST_P(ManagerBlocked, RemovingTheSourceReturnsAndLeavesTheRestUsable) {
  ExpectReturnsPromptly("RemoveFilter", [&] { EXPECT_EQ(S_OK, g.builder->RemoveFilter(src.get())); });
  EXPECT_EQ(1u, RefCount(src.get()));
  EXPECT_EQ(State_Stopped, State());
  EXPECT_EQ(static_cast<bool>(decoder), r->GetInputPin()->IsConnected());
  ExpectReturnsPromptly("Stop", [&] { EXPECT_EQ(S_OK, g.control->Stop()); });
  // The source can join again and play.
  ASSERT_EQ(S_OK, g.builder->AddFilter(src.get(), u"Source"));
  ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), decoder ? decoder->GetPin(0) : r->GetInputPin()));
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  EXPECT_EQ(State_Paused, State());
}

TEST_P(ManagerBlocked, RemovingTheRendererReturns) {
  ExpectReturnsPromptly("RemoveFilter", [&] { EXPECT_EQ(S_OK, g.builder->RemoveFilter(r.get())); });
  EXPECT_EQ(1u, RefCount(r.get()));
  EXPECT_EQ(State_Stopped, State());
  FILTER_STATE fs = State_Running;
  EXPECT_EQ(S_OK, src->GetState(0, &fs));
  EXPECT_EQ(State_Stopped, fs);
  ExpectReturnsPromptly("Stop", [&] { EXPECT_EQ(S_OK, g.control->Stop()); });
}

INSTANTIATE_TEST_SUITE_P(Situations, ManagerBlocked,
                         ::testing::Values(Blocked::kWaitingForTime, Blocked::kHoldingPreroll, Blocked::kBehindADecoder),
                         [](const auto& info) {
                           std::string n = Name(info.param);
                           for (char& ch : n) ch = ch == ' ' ? '_' : ch;
                           return n;
                         });

// The graph thread changes state, seeks and rates while other threads ask for the state, the
// position and events, and the streaming thread delivers (for the thread sanitizer).
TEST(ManagerThreads, QueriesFromOtherThreadsDuringStateChanges) {
  ManagerGraph g;
  TestPtr<TestMovieSource> src(TestMovieSource::Create({.frameCount = 400, .frameDuration = 10'000}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create());
  ASSERT_EQ(S_OK, g.builder->AddFilter(src.get(), u"Source"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(r.get(), u"Render"));
  ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));

  std::atomic<bool> stop{false};
  std::thread asker([&] {
    while (!stop) {
      LONGLONG p = 0;
      OAFilterState fs = 0;
      double rate = 0;
      long code = 0;
      LONG_PTR a = 0, b = 0;
      g.seeking->GetCurrentPosition(&p);
      g.seeking->GetDuration(&p);
      g.seeking->GetRate(&rate);
      g.control->GetState(0, &fs);
      g.events->GetEvent(&code, &a, &b, 0);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(S_OK, g.control->Run());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    LONGLONG target = 100 * 10'000;
    EXPECT_EQ(S_OK, g.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    EXPECT_EQ(S_OK, g.seeking->SetRate(round % 2 ? 2.0 : 0.5));
    ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
    OAFilterState fs = 0;
    g.control->GetState(1000, &fs);
    ASSERT_EQ(S_OK, g.control->Stop());
  }
  stop = true;
  asker.join();
  OAFilterState fs = -1;
  EXPECT_EQ(S_OK, g.control->GetState(0, &fs));
  EXPECT_EQ(State_Stopped, fs);
}

}  // namespace
