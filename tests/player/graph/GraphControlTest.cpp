// The graph wrapper's control operations against a recording stand-in for the framework's
// control, seeking and audio interfaces: the state table, the seek arithmetic, the duration
// caches, the volume curve and the balance scale, the renderer's time offset after seeks, and
// what Close stops.
#include <gtest/gtest.h>

#include <dshow.h>
#include <streams.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "graph/BoundedStop.h"
#include "graph/DirectShowGraph.h"
#include "renderer/DSMemoryRenderer.h"

namespace {

// One object answering IMediaControl, IMediaSeeking and IBasicAudio; records every call.
// Owned by the test: reference counts are only counted.
class RecordingFramework : public IMediaControl, public IMediaSeeking, public IBasicAudio {
 public:
  std::vector<std::string> calls;
  HRESULT controlResult = S_OK;   // answer of Run, Pause, Stop, StopWhenReady
  OAFilterState reportedState = State_Stopped;  // what GetState answers
  // The state the calls made, and the seeks made while it was not stopped (a streaming
  // graph's seek, which the wrapper never makes).
  OAFilterState streaming = State_Stopped;
  int seeksWhileStreaming = 0;
  // The renderer's time offset when the graph was last paused or run.
  ReferenceTime offsetAtStart = -1;
  LONGLONG position = 0;          // GetCurrentPosition
  LONGLONG duration = 0;          // GetDuration in media time
  LONGLONG durationFrames = 0;    // GetDuration in frames
  HRESULT durationResult = S_OK;
  bool frameFormat = false;       // the current time format is TIME_FORMAT_FRAME
  double rate = 1.0;
  HRESULT rateResult = S_OK;      // answer of SetRate
  LONG balance = 0;
  int references = 0;
  // When set, the renderer's time offset for the samples after the seek's flush (SetPositions
  // flushes it, as a framework does).
  DSMemoryRenderer* observed = nullptr;
  ReferenceTime offsetDuringSeek = -1;
  ReferenceTime offsetBeforeFlush = -1;

  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references); }

  // IMediaControl
  STDMETHODIMP Run() override { return Change("Run", State_Running); }
  STDMETHODIMP Pause() override { return Change("Pause", State_Paused); }
  STDMETHODIMP Stop() override { return Change("Stop", State_Stopped); }
  STDMETHODIMP GetState(LONG timeout, OAFilterState* state) override {
    calls.push_back("GetState(" + std::to_string(timeout) + ")");
    *state = reportedState;
    return S_OK;
  }
  // As the platform's when a renderer is still cueing: an answer before the graph has stopped
  // (it stops later, on a thread of its own).
  STDMETHODIMP StopWhenReady() override { return Call("StopWhenReady", S_FALSE); }

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP IsFormatSupported(const GUID* format) override {
    return *format == TIME_FORMAT_FRAME ? (frameSeekable ? S_OK : S_FALSE) : S_OK;
  }
  STDMETHODIMP QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTimeFormat(const GUID* format) override {
    frameFormat = *format == TIME_FORMAT_FRAME;
    return Call(frameFormat ? "SetTimeFormat(frame)" : "SetTimeFormat(media)", S_OK);
  }
  STDMETHODIMP GetDuration(LONGLONG* d) override {
    *d = frameFormat ? durationFrames : duration;
    return durationResult;
  }
  STDMETHODIMP GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentPosition(LONGLONG* p) override {
    *p = position;
    return S_OK;
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
    EXPECT_EQ(currentFlags, AM_SEEKING_AbsolutePositioning);
    EXPECT_EQ(stopFlags, AM_SEEKING_NoPositioning);
    (void)stop;
    if (streaming != State_Stopped) ++seeksWhileStreaming;
    // A seek flushes a paused or running graph: the samples after the flush carry this offset;
    // a sample of the old position still being rendered before it, the one found here.
    if (observed != nullptr) {
      offsetBeforeFlush = observed->timeOffset.load();
      observed->BeginFlush();
      observed->EndFlush();
      offsetDuringSeek = observed->timeOffset.load();
    }
    return Call("SetPositions(" + std::to_string(*current) + (frameFormat ? " frames)" : ")"), S_OK);
  }
  STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double r) override {
    rate = r;  // taken even when refused, as a framework may apply it in some filters first
    return Call("SetRate(" + std::to_string(r) + ")", rateResult);
  }
  STDMETHODIMP GetRate(double* r) override {
    *r = rate;
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

  // IBasicAudio
  STDMETHODIMP put_Volume(LONG v) override { return Call("put_Volume(" + std::to_string(v) + ")", S_OK); }
  STDMETHODIMP get_Volume(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Balance(LONG b) override {
    balance = b;
    return Call("put_Balance(" + std::to_string(b) + ")", S_OK);
  }
  STDMETHODIMP get_Balance(LONG* b) override {
    *b = balance;
    return S_OK;
  }

  bool frameSeekable = false;

  // The calls since the last Take, and forget them.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
  }

 private:
  HRESULT Call(const std::string& what, HRESULT result) {
    calls.push_back(what);
    return result;
  }
  HRESULT Change(const std::string& what, OAFilterState to) {
    if (SUCCEEDED(controlResult)) streaming = to;
    if (observed != nullptr && to != State_Stopped) offsetAtStart = observed->timeOffset.load();
    return Call(what, controlResult);
  }
};

using Calls = std::vector<std::string>;

class GraphControl : public ::testing::Test {
 protected:
  void SetUp() override {
    graph_.mediaControl = &framework_;
    graph_.mediaSeeking = &framework_;
    graph_.basicAudio = &framework_;
    framework_.references = 3;
  }
  void TearDown() override {
    graph_.Close();
    EXPECT_EQ(framework_.references, 0);
    if (renderer_ != nullptr) renderer_->Release();
  }
  // A renderer whose frames last `frameDuration`, attached to the wrapper.
  DSMemoryRenderer* AttachRenderer(ReferenceTime frameDuration) {
    HRESULT hr = E_FAIL;
    renderer_ = new DSMemoryRenderer(nullptr, &hr, 3, 0, true);
    renderer_->AddRef();
    renderer_->frameDuration = frameDuration;
    graph_.renderer = renderer_;
    return renderer_;
  }

  RecordingFramework framework_;
  DirectShowGraph graph_;
  DSMemoryRenderer* renderer_ = nullptr;
};

TEST_F(GraphControl, StateTable) {
  struct Step {
    const char* op;
    Calls calls;
    GraphState after;
  };
  const Step steps[] = {
      {"Stop", {}, Stopped},                     // stopped: nothing to stop
      {"Pause", {"Pause"}, Paused},
      {"Pause", {}, Paused},                     // no framework call when already paused
      {"Stop", {}, Paused},                      // only a running graph stops
      {"Run", {"Run"}, Running},
      {"Run", {}, Running},
      {"Pause", {"Pause"}, Paused},
      {"Run", {"Run"}, Running},
      {"Stop", {"Pause", "Stop"}, Stopped},  // stopped when Stop returns
      {"Run", {"Run"}, Running},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.op);
    const std::string op = step.op;
    if (op == "Run") graph_.Run();
    if (op == "Pause") graph_.Pause();
    if (op == "Stop") graph_.Stop();
    EXPECT_EQ(framework_.Take(), step.calls);
    EXPECT_EQ(graph_.state, step.after);
    // The framework is in that state when the call returns (nothing is left to finish later).
    EXPECT_EQ(framework_.streaming, static_cast<OAFilterState>(step.after));
  }
}

TEST_F(GraphControl, RefusedStateChangesLeaveTheState) {
  framework_.controlResult = E_FAIL;
  graph_.Run();
  EXPECT_EQ(graph_.state, Stopped);
  graph_.Pause();  // a refused pause waits for the framework's state change to finish
  EXPECT_EQ(framework_.Take(), (Calls{"Run", "Pause", "GetState(-1)"}));
  EXPECT_EQ(graph_.state, Stopped);
  framework_.controlResult = S_FALSE;  // still changing: a success all the same
  graph_.Run();
  EXPECT_EQ(graph_.state, Running);
  framework_.controlResult = E_FAIL;
  graph_.Stop();
  EXPECT_EQ(graph_.state, Running);
}

TEST_F(GraphControl, SeekArithmetic) {
  struct Row {
    float seconds;
    LONGLONG units;
  };
  for (const Row& row : {Row{2.5f, 25000000}, Row{1.0f, 10000000}, Row{0.1f, 1000000}, Row{0.0f, 0}}) {
    SCOPED_TRACE(row.seconds);
    graph_.SeekToSeconds(row.seconds);
    EXPECT_EQ(framework_.Take(), (Calls{"SetPositions(" + std::to_string(row.units) + ")"}));
  }
  // Without a renderer and without frame seeking a frame cannot be sought.
  graph_.SeekToFrame(10);
  EXPECT_TRUE(framework_.Take().empty());
  // Nor is there a position in frames.
  framework_.position = 50000000;
  EXPECT_EQ(graph_.GetPositionFrames(), 0);
}

// Seeks land inside the movie, so no time beyond it reaches the framework or the renderer's
// offset (to which the next sample's times are added): past the end is the end, before the
// start the start; frame numbers past the last frame are the frame count.
TEST_F(GraphControl, SeeksLandInsideTheMovie) {
  DSMemoryRenderer* renderer = AttachRenderer(400000);
  framework_.observed = renderer;
  framework_.duration = 8000000;  // 0.8 s, 20 frames
  ASSERT_EQ(graph_.GetDurationFrames(), 20);  // as a load reads it
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* what;
    std::function<void()> seek;
    const char* call;
    ReferenceTime offset;  // the renderer's offset during the seek: at the end, the last
                           // frame's start, so the last frame keeps its own number
  };
  const Row rows[] = {
      {"SeekToSeconds(1e30)", [&] { graph_.SeekToSeconds(1e30f); }, "SetPositions(8000000)", 7600000},
      {"SeekToSeconds(infinity)", [&] { graph_.SeekToSeconds(inf); }, "SetPositions(8000000)", 7600000},
      {"SeekToSeconds(0.9)", [&] { graph_.SeekToSeconds(0.9f); }, "SetPositions(8000000)", 7600000},
      {"SeekToSeconds(-infinity)", [&] { graph_.SeekToSeconds(-inf); }, "SetPositions(0)", 0},
      {"SeekToSeconds(-1)", [&] { graph_.SeekToSeconds(-1.0f); }, "SetPositions(0)", 0},
      {"SeekToTime(largest)", [&] { graph_.SeekToTime(INT64_MAX); }, "SetPositions(8000000)", 7600000},
      {"SeekToTime(smallest)", [&] { graph_.SeekToTime(INT64_MIN); }, "SetPositions(0)", 0},
      {"SeekToFrame(20), one past the last", [&] { graph_.SeekToFrame(20); }, "SetPositions(8000000)", 7600000},
      {"SeekToFrame(2^32 - 1)", [&] { graph_.SeekToFrame(UINT32_MAX); }, "SetPositions(8000000)", 7600000},
      {"SeekToTime(0.8 s), the end itself", [&] { graph_.SeekToTime(8000000); }, "SetPositions(8000000)", 7600000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.seek();
    EXPECT_EQ(framework_.Take(), Calls{row.call});
    EXPECT_EQ(framework_.offsetDuringSeek, row.offset);
  }

  // With frame seeking the frame number itself is held to the count.
  framework_.frameSeekable = true;
  graph_.FinishBuild(false);
  framework_.durationFrames = 20;
  graph_.durationFramesCache = 0;
  EXPECT_EQ(graph_.GetDurationFrames(), 20);
  framework_.Take();
  graph_.SeekToFrame(UINT32_MAX);
  EXPECT_EQ(framework_.Take(), (Calls{"SetTimeFormat(frame)", "SetPositions(20 frames)", "SetTimeFormat(media)"}));
  EXPECT_EQ(framework_.offsetDuringSeek, 7600000);

  // A movie of unknown duration: only the start bounds a seek.
  framework_.duration = 0;
  graph_.SeekToTime(123456789);
  EXPECT_EQ(framework_.Take(), (Calls{"SetPositions(123456789)"}));
  graph_.SeekToTime(-5);
  EXPECT_EQ(framework_.Take(), (Calls{"SetPositions(0)"}));
}

// A running graph renders samples of the old position until the seek's flush: they keep the
// offset they had (stamped with the new one, such a sample would show under a time of the new
// position, or past the end of the movie after a seek to the end).
TEST_F(GraphControl, OldSamplesKeepTheirOffsetUntilTheFlush) {
  DSMemoryRenderer* renderer = AttachRenderer(400000);
  framework_.observed = renderer;
  framework_.duration = 8000000;
  framework_.position = 4000000;
  graph_.SeekToTime(4000000);
  ASSERT_EQ(renderer->timeOffset.load(), 4000000);
  for (const auto& seek : std::vector<std::function<void()>>{[&] { graph_.SeekToTime(7000000); },
                                                            [&] { graph_.SeekToSeconds(1e30f); },
                                                            [&] { graph_.SeekToFrame(3); }}) {
    const ReferenceTime before = renderer->timeOffset.load();
    seek();
    EXPECT_EQ(framework_.offsetBeforeFlush, before);
    EXPECT_NE(framework_.offsetDuringSeek, before);
    EXPECT_FALSE(renderer->HasPendingOffset());  // none left over
    framework_.position += 100000;
  }
}

// A paused or running graph is never seeked as it is (the platform's splitter can lose one of
// its streaming threads at such a seek): it is stopped, seeked, and paused or run again, with
// the renderer's offset for the new position in place before it starts again.
TEST_F(GraphControl, SeeksOfAPausedOrRunningGraphAreMadeStopped) {
  DSMemoryRenderer* renderer = AttachRenderer(400000);
  framework_.observed = renderer;
  framework_.duration = 8000000;  // 20 frames
  ASSERT_EQ(graph_.GetDurationFrames(), 20);
  struct Row {
    const char* what;
    GraphState state;
    std::function<void()> seek;
    Calls calls;
  };
  const Row rows[] = {
      {"paused, SeekToTime", Paused, [&] { graph_.SeekToTime(4000000); },
       {"Stop", "SetPositions(4000000)", "Pause"}},
      {"running, SeekToSeconds", Running, [&] { graph_.SeekToSeconds(0.5f); },
       {"Stop", "SetPositions(5000000)", "Run"}},
      {"paused, SeekToFrame", Paused, [&] { graph_.SeekToFrame(3); }, {"Stop", "SetPositions(1210000)", "Pause"}},
      {"running, SeekToFrame past the end", Running, [&] { graph_.SeekToFrame(25); },
       {"Stop", "SetPositions(8000000)", "Run"}},
      {"stopped, SeekToTime", Stopped, [&] { graph_.SeekToTime(2000000); }, {"SetPositions(2000000)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.state == Running) graph_.Run();
    if (row.state == Paused) graph_.Pause();
    if (row.state == Stopped) graph_.Stop();
    ASSERT_EQ(graph_.state, row.state);
    framework_.Take();
    framework_.position = 1234567;  // where the framework reports the seek went
    framework_.offsetAtStart = -1;
    row.seek();
    EXPECT_EQ(framework_.Take(), row.calls);
    EXPECT_EQ(framework_.seeksWhileStreaming, 0);
    EXPECT_EQ(graph_.state, row.state);
    EXPECT_EQ(framework_.streaming, static_cast<OAFilterState>(row.state));
    if (row.state != Stopped) EXPECT_EQ(framework_.offsetAtStart, 1234567);
    EXPECT_FALSE(renderer->HasPendingOffset());
  }

  // With frame seeking, the time-format switches are inside the stopped part as well.
  framework_.frameSeekable = true;
  graph_.FinishBuild(false);
  graph_.Pause();
  framework_.Take();
  graph_.SeekToFrame(5);
  EXPECT_EQ(framework_.Take(), (Calls{"Stop", "SetTimeFormat(frame)", "SetPositions(5 frames)",
                                      "SetTimeFormat(media)", "Pause"}));
  EXPECT_EQ(framework_.seeksWhileStreaming, 0);
  EXPECT_EQ(graph_.state, Paused);

  // A graph that refuses to start again after the seek is left stopped, as the wrapper records.
  framework_.controlResult = E_FAIL;
  graph_.SeekToTime(1000000);
  EXPECT_EQ(graph_.state, Stopped);
  framework_.controlResult = S_OK;
}

TEST_F(GraphControl, FrameSeeksAndTheRendererOffset) {
  DSMemoryRenderer* renderer = AttachRenderer(400000);
  framework_.observed = renderer;
  framework_.position = 3999000;  // where the framework says it went
  graph_.SeekToFrame(10);
  // A time seek for a frame aims a millisecond into it (10 x 400000 + 10000).
  EXPECT_EQ(framework_.Take(), (Calls{"SetPositions(4010000)"}));
  // Samples arriving during the seek are stamped from the target, later ones from the
  // position reported.
  EXPECT_EQ(framework_.offsetDuringSeek, 4010000);
  EXPECT_EQ(renderer->timeOffset.load(), 3999000);

  framework_.frameSeekable = true;
  graph_.FinishBuild(false);
  ASSERT_TRUE(graph_.frameSeekable);
  framework_.durationFrames = 40;  // the count a load reads and keeps
  EXPECT_EQ(graph_.GetDurationFrames(), 40);
  framework_.Take();
  framework_.position = 2000000;
  graph_.SeekToFrame(5);
  EXPECT_EQ(framework_.Take(), (Calls{"SetTimeFormat(frame)", "SetPositions(5 frames)", "SetTimeFormat(media)"}));
  EXPECT_FALSE(framework_.frameFormat);
  EXPECT_EQ(framework_.offsetDuringSeek, 2000000);  // 5 x 400000
  EXPECT_EQ(renderer->timeOffset.load(), 2000000);

  framework_.position = 123;
  graph_.SeekToTime(7000000);
  EXPECT_EQ(framework_.offsetDuringSeek, 7000000);
  EXPECT_EQ(renderer->timeOffset.load(), 123);
}

// Frames and times at rates whose frame duration is not a whole number of units: the frame
// duration the stream announces is rounded (333667 for 30000/1001 fps), and frame x that
// rounded value lands a third of a unit per frame away from the frame.
TEST_F(GraphControl, FramesAndTimesAtEveryRate) {
  struct Row {
    const char* rate;
    ReferenceTime announced;  // AvgTimePerFrame
    std::uint32_t frame;
    LONGLONG target;          // where SeekToFrame aims: the frame's exact start + 1 ms (the
                              // duration for a frame past the end)
    LONGLONG lastOfFrame;     // the last position named the frame: its end less 1 ms
    LONGLONG durationOf40;    // 40 frames, as the framework reports the duration
  };
  const Row rows[] = {
      {"30000/1001", 333667, 7, 2335667 + 10000, 2659333, 13346667},
      {"30000/1001 truncated", 333666, 7, 2335667 + 10000, 2659333, 13346667},
      {"24000/1001", 417083, 5, 2085417 + 10000, 2492499, 16683333},
      {"60000/1001", 166833, 20, 3336667 + 10000, 3493499, 6673333},
      {"30000/1001, far past the end: the end", 333667, 1000000, 13346667, 333666990333, 13346667},
      {"25", 400000, 10, 4000000 + 10000, 4389999, 16000000},
      {"30", 333333, 3, 1000000 + 10000, 1323333, 13333333},
      {"60, frame 59 of 40: the end", 166667, 59, 6666667, 9989999, 6666667},
      {"12.5 (no whole rate)", 800000, 3, 2400000 + 10000, 3189999, 32000000},
  };
  DSMemoryRenderer* renderer = AttachRenderer(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rate);
    renderer->frameDuration = row.announced;
    graph_.durationFramesCache = 0;
    framework_.duration = row.durationOf40;
    EXPECT_EQ(graph_.GetDurationFrames(), 40);

    graph_.SeekToFrame(row.frame);
    EXPECT_EQ(framework_.Take(), (Calls{"SetPositions(" + std::to_string(row.target) + ")"}));
    // The position names the frame it falls in, from a unit before its start (a source's
    // rounding) to a millisecond before its end (a time that near the next frame's start is
    // taken as that frame's, as its stamp may be).
    const std::int32_t expected = row.frame < 40 ? static_cast<std::int32_t>(row.frame) : 39;
    for (const LONGLONG position : {row.target - 10000 - 1, row.target, row.lastOfFrame}) {
      framework_.position = position;
      EXPECT_EQ(graph_.GetPositionFrames(), expected) << "at " << position;
    }
    if (row.frame < 39) {
      framework_.position = row.lastOfFrame + 1;
      EXPECT_EQ(graph_.GetPositionFrames(), expected + 1);
    }
  }
  // At the end the position is the duration: the last frame.
  framework_.position = framework_.duration;
  EXPECT_EQ(graph_.GetPositionFrames(), 39);
}

TEST_F(GraphControl, DurationsAreCachedOnceKnown) {
  framework_.durationResult = S_FALSE;  // not exactly S_OK: not taken
  framework_.duration = 30000000;
  EXPECT_EQ(graph_.GetDurationSeconds(), 0.0f);
  framework_.durationResult = S_OK;
  EXPECT_FLOAT_EQ(graph_.GetDurationSeconds(), 3.0f);
  framework_.duration = 50000000;
  EXPECT_FLOAT_EQ(graph_.GetDurationSeconds(), 3.0f);
  EXPECT_EQ(graph_.GetDuration(), 50000000);

  // Frames: from the renderer's frame duration without frame seeking; 0 is asked again.
  EXPECT_EQ(graph_.GetDurationFrames(), 0);
  AttachRenderer(400000);
  framework_.duration = 8000000;
  EXPECT_EQ(graph_.GetDurationFrames(), 20);
  framework_.duration = 4000000;
  EXPECT_EQ(graph_.GetDurationFrames(), 20);
}

TEST_F(GraphControl, DurationInFramesFromTheFrameFormatKeepsTheLow32Bits) {
  framework_.frameSeekable = true;
  graph_.FinishBuild(false);
  framework_.durationFrames = 0x100000007LL;
  EXPECT_EQ(graph_.GetDurationFrames(), 7);
  EXPECT_FALSE(framework_.frameFormat);  // back in media time
}

TEST_F(GraphControl, VolumeCurveAndBalanceScale) {
  struct Row {
    float volume;
    LONG attenuation;
  };
  for (const Row& row : {Row{0.0f, -10000}, Row{0.1f, -7212}, Row{0.25f, -4881}, Row{0.5f, -2596}, Row{0.75f, -1106},
                         Row{0.9f, -409}, Row{1.0f, 0}, Row{-3.0f, -10000}, Row{7.0f, 0}}) {
    SCOPED_TRACE(row.volume);
    graph_.SetVolume(row.volume);
    EXPECT_EQ(framework_.Take(), (Calls{"put_Volume(" + std::to_string(row.attenuation) + ")"}));
  }
  graph_.SetBalance(0.5f);
  EXPECT_EQ(framework_.Take(), (Calls{"put_Balance(5000)"}));
  EXPECT_FLOAT_EQ(graph_.GetBalance(), 0.5f);
  graph_.SetBalance(-2.0f);  // not clamped
  EXPECT_EQ(framework_.Take(), (Calls{"put_Balance(-20000)"}));
  graph_.SetRate(0.25f);
  EXPECT_EQ(framework_.rate, 0.25);
  EXPECT_FLOAT_EQ(graph_.GetRate(), 0.25f);
}

// Out-of-range rates never reach the framework; a rate the framework refuses is set back.
TEST_F(GraphControl, RateRangeAndRefusedRates) {
  graph_.SetRate(2.0f);
  EXPECT_EQ(framework_.Take(), (Calls{"SetRate(2.000000)"}));
  for (const float bad : {0.0f, -1.0f, 0.05f, 129.0f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    graph_.SetRate(bad);
    EXPECT_EQ(framework_.Take(), Calls{});
  }
  framework_.rateResult = E_INVALIDARG;
  graph_.SetRate(8.0f);
  EXPECT_EQ(framework_.Take(), (Calls{"SetRate(8.000000)", "SetRate(2.000000)"}));
  EXPECT_EQ(framework_.rate, 2.0);
}

// Close stops a graph that is not stopped, and also one whose recorded state says stopped but
// which the framework reports active (a refused Run that paused it); a stopped one is left.
TEST_F(GraphControl, CloseStopsWhatIsActive) {
  struct Row {
    const char* name;
    GraphState recorded;
    OAFilterState reported;
    bool stops;
  };
  for (const Row& row : {Row{"running", Running, State_Running, true}, Row{"paused", Paused, State_Paused, true},
                         Row{"stopped", Stopped, State_Stopped, false},
                         Row{"refused_run_left_it_paused", Stopped, State_Paused, true}}) {
    SCOPED_TRACE(row.name);
    RecordingFramework framework;
    framework.references = 3;
    framework.reportedState = row.reported;
    DirectShowGraph graph;
    graph.mediaControl = &framework;
    graph.mediaSeeking = &framework;
    graph.basicAudio = &framework;
    graph.state = row.recorded;
    graph.Close();
    const Calls calls = framework.Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Stop"), row.stops ? 1 : 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "StopWhenReady"), 0);
    EXPECT_EQ(graph.state, Stopped);
    EXPECT_EQ(framework.references, 0);
    EXPECT_EQ(graph.mediaControl, nullptr);
    EXPECT_EQ(graph.mediaSeeking, nullptr);
    EXPECT_EQ(graph.basicAudio, nullptr);
  }
}

// A framework control whose Stop does not return until the test lets it (a platform filter
// waiting for a streaming thread that never comes back). Reference counts are atomic: the
// stopping thread releases too.
class StuckControl : public IMediaControl {
 public:
  std::atomic<int> references{0};

  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references); }
  STDMETHODIMP Run() override { return S_OK; }
  STDMETHODIMP Pause() override { return S_OK; }
  STDMETHODIMP StopWhenReady() override { return S_OK; }
  STDMETHODIMP GetState(LONG, OAFilterState* state) override {
    *state = State_Running;
    return S_OK;
  }
  STDMETHODIMP Stop() override {
    std::unique_lock lock(mutex_);
    unblocked_.wait(lock, [&] { return free_; });
    return S_OK;
  }
  void LetStopReturn() {
    {
      std::scoped_lock lock(mutex_);
      free_ = true;
    }
    unblocked_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable unblocked_;
  bool free_ = false;
};

// Close does not wait for ever for a graph that does not stop: past its limit it returns, with
// the graph abandoned (its references are not released under its Stop), and the graph's
// references go once its Stop returns. A graph that stops in time is released by Close itself.
TEST(GraphCloseLimit, AGraphThatDoesNotStopIsAbandonedAndReleasedOnceItStops) {
  StuckControl stuck;
  stuck.references = 1;
  {
    DirectShowGraph graph;
    graph.mediaControl = &stuck;
    graph.state = Running;
    graph.SetCloseStopLimitForTesting(std::chrono::milliseconds(20));
    graph.Close();
    EXPECT_EQ(graph.mediaControl, nullptr);
    EXPECT_EQ(graph.state, Stopped);
  }
  EXPECT_GE(stuck.references.load(), 1);
  EXPECT_EQ(BoundedStop::AbandonedInFlight(), 1);
  EXPECT_FALSE(BoundedStop::WaitForAbandoned(std::chrono::milliseconds(0)));
  stuck.LetStopReturn();
  EXPECT_TRUE(BoundedStop::WaitForAbandoned(std::chrono::seconds(30)));
  EXPECT_EQ(stuck.references.load(), 0);

  StuckControl free;
  free.references = 1;
  free.LetStopReturn();
  DirectShowGraph graph;
  graph.mediaControl = &free;
  graph.state = Paused;
  graph.Close();
  EXPECT_EQ(free.references.load(), 0);  // released before Close returned
  EXPECT_EQ(BoundedStop::AbandonedInFlight(), 0);
}

// A wrapper whose build failed, or that never was built: every control answers its default.
TEST(GraphControlWithoutFramework, EveryOperationIsSafe) {
  DirectShowGraph graph;
  graph.Run();
  graph.Pause();
  graph.Stop();
  graph.SeekToTime(5);
  graph.SeekToFrame(5);
  graph.SeekToSeconds(1.0f);
  graph.SetRate(2.0f);
  graph.SetVolume(0.5f);
  graph.SetBalance(0.5f);
  graph.SetAudioDelay(100);
  const float matrix[8] = {};
  graph.SetAudioChannelMatrix(matrix, 8);
  graph.FinishBuild(false);
  EXPECT_EQ(graph.state, Stopped);
  EXPECT_EQ(graph.GetPosition(), 0);
  EXPECT_EQ(graph.GetPositionSeconds(), 0.0f);
  EXPECT_EQ(graph.GetDuration(), 0);
  EXPECT_EQ(graph.GetDurationSeconds(), 0.0f);
  EXPECT_EQ(graph.GetDurationFrames(), 0);
  EXPECT_EQ(graph.GetRate(), 0.0f);
  EXPECT_EQ(graph.GetBalance(), 0.0f);
  EXPECT_FALSE(graph.OpenFile(u"/nonexistent", false));
  EXPECT_FALSE(graph.OpenMemory("x", 1));
  EXPECT_FALSE(graph.BuildGraph(3, 0, true, true, false, false));
  graph.Close();
  graph.Close();
}

}  // namespace
