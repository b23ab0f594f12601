// IMediaSeeking on the filter graph manager: time formats (media time, and frames where the
// video has a constant rate), duration, position, absolute seeks while stopped, paused and
// running, and the playback rate.
#include <dshow.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ManagerTestFilters.h"

namespace {

// Times are in units of 100 ns: the clock starts at 1 second and a frame lasts 40 ms. As the start
// isn't 0, a clock time can't pass for a stream time: frame 0 is due at kT0 and has sample time 0.
constexpr REFERENCE_TIME kT0 = 10'000'000;
constexpr REFERENCE_TIME kFrame = 400'000;

// Joins a test movie source to a recording renderer, both driven by a clock that moves only when a
// test moves it. Tests call Build first, then change the clock and wait for the streaming threads
// to catch up, so that positions and presentation times can be compared exactly. A test that
// leaves out Build has an empty graph.
class ManagerSeeking : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the graph has to be released by hand to be
  // gone before the test gives up its clock reference.
  ~ManagerSeeking() override {
    g.Release();
    clock->Release();
  }
  void Build(const TestMovie& movie = {}) {
    src.reset(TestMovieSource::Create(movie));
    r.reset(RecordingVideoRenderer::Create());
    // The renderer notes the clock's time with each frame it presents, which the tests read as
    // clockAt. It must be the same clock as the graph's sync source, or those times would mean
    // nothing.
    r->SetRecordingClock(clock);
    ASSERT_EQ(S_OK, g.builder->AddFilter(src.get(), u"Source"));
    ASSERT_EQ(S_OK, g.builder->AddFilter(r.get(), u"Render"));
    ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));
    ASSERT_EQ(S_OK, g.mediaFilter->SetSyncSource(clock));
  }
  // Waits up to 10 seconds for a pending state change, since Pause can return before the first
  // frame has reached the renderer. The start value -1 is no valid state, so a call that writes
  // nothing is noticed.
  OAFilterState Settle() {
    OAFilterState fs = -1;
    EXPECT_EQ(S_OK, g.control->GetState(10000, &fs));
    return fs;
  }
  LONGLONG Position() {
    LONGLONG p = -1;
    EXPECT_EQ(S_OK, g.seeking->GetCurrentPosition(&p));
    return p;
  }
  // The target is a copy, so a value written back by SetPositions is lost here; a test that wants
  // it calls SetPositions itself. The stop position is left alone.
  HRESULT SeekTo(LONGLONG target, DWORD flags = AM_SEEKING_AbsolutePositioning) {
    return g.seeking->SetPositions(&target, flags, nullptr, AM_SEEKING_NoPositioning);
  }
  // Frames arrive on another thread, so this polls. It accepts more than n frames, because one
  // more may arrive between two looks.
  bool WaitPresented(size_t n) {
    return WaitUntil([&] { return r->PresentedFrames().size() >= n; });
  }
  // Looks at the last entry only, since the list can still hold earlier prerolls. In the paused
  // seek, for example, Pause prerolls once and the seek prerolls again.
  bool WaitPrerolled(int frame) {
    return WaitUntil([&] {
      auto p = r->PrerolledFrames();
      return !p.empty() && p.back() == frame;
    });
  }

  // A raw pointer with one reference, which the destructor releases. The graph is declared last
  // and so is destroyed before the filters it used.
  CManualClock* clock = CManualClock::Create(kT0);
  TestPtr<TestMovieSource> src;
  TestPtr<RecordingVideoRenderer> r;
  ManagerGraph g;
};

TEST_F(ManagerSeeking, TimeFormatsFollowTheVideoStream) {
  struct Case {
    const char* name;
    bool constantRate;
  };
  // Each case builds a graph of its own, because the frame format depends on the connected movie.
  // The fixture's own graph stays empty.
  for (const Case& c : {Case{"constant frame rate", true}, Case{"variable frame rate", false}}) {
    SCOPED_TRACE(c.name);
    ManagerGraph graph;
    TestPtr<TestMovieSource> movie(TestMovieSource::Create({.frameFormat = c.constantRate}));
    TestPtr<RecordingVideoRenderer> render(RecordingVideoRenderer::Create());
    ASSERT_EQ(S_OK, graph.builder->AddFilter(movie.get(), u"Source"));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(render.get(), u"Render"));
    ASSERT_EQ(S_OK, graph.builder->Connect(movie->OutputPin(), render->GetInputPin()));
    IMediaSeeking* s = graph.seeking.get();

    EXPECT_EQ(S_OK, s->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME));
    // S_FALSE means no but is still a success code, so these answers have to be compared exactly;
    // SUCCEEDED would accept both.
    EXPECT_EQ(c.constantRate ? S_OK : S_FALSE, s->IsFormatSupported(&TIME_FORMAT_FRAME));
    EXPECT_EQ(S_FALSE, s->IsFormatSupported(&TIME_FORMAT_BYTE));
    EXPECT_EQ(S_FALSE, s->IsFormatSupported(&TIME_FORMAT_SAMPLE));
    EXPECT_EQ(E_POINTER, s->IsFormatSupported(nullptr));
    GUID f = GUID_NULL;
    EXPECT_EQ(S_OK, s->QueryPreferredFormat(&f));
    EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, f);

    // For the variable rate this call fails and media time must stay in use. The GetTimeFormat and
    // GetDuration checks below rest on that.
    EXPECT_EQ(c.constantRate ? S_OK : E_INVALIDARG, s->SetTimeFormat(&TIME_FORMAT_FRAME));
    EXPECT_EQ(E_INVALIDARG, s->SetTimeFormat(&TIME_FORMAT_BYTE));
    ASSERT_EQ(S_OK, s->GetTimeFormat(&f));
    EXPECT_EQ(c.constantRate ? TIME_FORMAT_FRAME : TIME_FORMAT_MEDIA_TIME, f);
    EXPECT_EQ(S_OK, s->IsUsingTimeFormat(&f));

    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, s->GetDuration(&duration));
    // The movie has 10 frames, so the duration is 10 in frames and 10 x 400,000 = 4,000,000 in
    // media time.
    EXPECT_EQ(c.constantRate ? 10 : 10 * kFrame, duration) << "in the format in use";
    ASSERT_EQ(S_OK, s->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));
    ASSERT_EQ(S_OK, s->GetDuration(&duration));
    EXPECT_EQ(10 * kFrame, duration);
  }
}

TEST_F(ManagerSeeking, ConvertsBetweenFramesAndMediaTime) {
  Build();
  LONGLONG out = -1;
  // The arguments are target, target format, source value, source format. Time 1,200,001 lies just
  // inside frame 3 and is rounded down to 3; the other way, frame 7 begins at 7 x 400,000 =
  // 2,800,000.
  ASSERT_EQ(S_OK, g.seeking->ConvertTimeFormat(&out, &TIME_FORMAT_FRAME, 3 * kFrame + 1, &TIME_FORMAT_MEDIA_TIME));
  EXPECT_EQ(3, out);
  ASSERT_EQ(S_OK, g.seeking->ConvertTimeFormat(&out, &TIME_FORMAT_MEDIA_TIME, 7, &TIME_FORMAT_FRAME));
  EXPECT_EQ(7 * kFrame, out);
  EXPECT_TRUE(FAILED(g.seeking->ConvertTimeFormat(&out, &TIME_FORMAT_BYTE, 7, &TIME_FORMAT_FRAME)));
  EXPECT_EQ(E_POINTER, g.seeking->ConvertTimeFormat(nullptr, &TIME_FORMAT_FRAME, 7, &TIME_FORMAT_FRAME));
}

// Frame numbers far beyond any movie convert to the largest time, never to a wrapped one.
TEST_F(ManagerSeeking, HugeFrameNumbersSaturate) {
  for (bool constantRate : {true, false}) {
    SCOPED_TRACE(constantRate);
    ManagerGraph graph;
    TestPtr<TestMovieSource> movie(TestMovieSource::Create({.frameFormat = constantRate}));
    TestPtr<RecordingVideoRenderer> render(RecordingVideoRenderer::Create());
    ASSERT_EQ(S_OK, graph.builder->AddFilter(movie.get(), u"Source"));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(render.get(), u"Render"));
    ASSERT_EQ(S_OK, graph.builder->Connect(movie->OutputPin(), render->GetInputPin()));
    // Multiplying either limit by the length of a frame overflows 64 bits, and a wrapped product
    // could come out with the wrong sign.
    for (LONGLONG frames : {std::numeric_limits<LONGLONG>::max(), std::numeric_limits<LONGLONG>::min()}) {
      LONGLONG out = 0;
      // A failure is accepted too, as a graph without a constant rate may have no conversion for
      // frames. When the call succeeds only the sign is checked: positive for the largest number,
      // not positive for the smallest.
      if (SUCCEEDED(graph.seeking->ConvertTimeFormat(&out, &TIME_FORMAT_MEDIA_TIME, frames, &TIME_FORMAT_FRAME))) {
        EXPECT_EQ(frames > 0, out > 0);
      }
    }
  }
}

// A graph with nothing to seek answers failures and zeros, and never crashes.
TEST_F(ManagerSeeking, AnEmptyGraphHasNothingToSeek) {
  // Build isn't called, so the graph has no filters at all and src and r are null.
  LONGLONG v = -1;
  EXPECT_EQ(S_FALSE, g.seeking->IsFormatSupported(&TIME_FORMAT_FRAME));
  EXPECT_TRUE(FAILED(g.seeking->GetDuration(&v)));
  // The position differs from the duration here: it succeeds and overwrites the -1 with 0, while
  // GetDuration has nothing to answer from and fails.
  EXPECT_EQ(S_OK, g.seeking->GetCurrentPosition(&v));
  EXPECT_EQ(0, v);
  EXPECT_TRUE(FAILED(SeekTo(kFrame)));
  EXPECT_EQ(E_POINTER, g.seeking->GetCurrentPosition(nullptr));
  EXPECT_EQ(E_POINTER, g.seeking->GetDuration(nullptr));
  EXPECT_EQ(E_POINTER, g.seeking->GetRate(nullptr));
}

// Paused: the seek flushes, the renderer prerolls the frame at the target, the position is the
// target; running on presents from there with sample times restarting at 0.
TEST_F(ManagerSeeking, SeekWhilePausedPrerollsTheTargetFrame) {
  Build();
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  ASSERT_EQ(State_Paused, Settle());
  ASSERT_EQ(S_OK, g.seeking->SetTimeFormat(&TIME_FORMAT_FRAME));
  // The target is in the format in use, so this is frame 3. The source must be asked for 3 x
  // 400,000 = 1,200,000 instead, once and in media time.
  LONGLONG target = 3;
  ASSERT_EQ(S_OK, g.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, nullptr,
                                          AM_SEEKING_NoPositioning));
  EXPECT_EQ(3, target) << "ReturnTime gives the position in the format in use";
  EXPECT_EQ(std::vector<REFERENCE_TIME>{3 * kFrame}, src->Seeks()) << "the source seeks in media time";
  EXPECT_EQ(State_Paused, Settle());
  ASSERT_TRUE(WaitPrerolled(3));
  EXPECT_EQ(3, Position());
  ASSERT_EQ(S_OK, g.seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));
  EXPECT_EQ(3 * kFrame, Position());
  // A prerolled frame isn't a presented one; nothing counts as presented until the graph runs.
  EXPECT_TRUE(r->PresentedFrames().empty());

  // The clock stands still until a test moves it, so this is also the time at which Run starts the
  // stream.
  const REFERENCE_TIME runAt = clock->Now();
  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(WaitPresented(1));
  EXPECT_EQ(3, r->PresentedFrames()[0].frame);
  // The sample time is counted from the seek target, so frame 3 starts at 0 and is due at runAt.
  // Were it still 3 x kFrame, the frame would wait three frame lengths.
  EXPECT_EQ(0, r->PresentedFrames()[0].start);
  EXPECT_EQ(runAt, r->PresentedFrames()[0].clockAt);
  clock->SetTime(runAt + kFrame);
  ASSERT_TRUE(WaitPresented(2));
  EXPECT_EQ(4, r->PresentedFrames()[1].frame);
  EXPECT_EQ(runAt + kFrame, r->PresentedFrames()[1].clockAt);
  // The target of 3 frames plus the one frame length that the clock has moved since Run.
  EXPECT_EQ(4 * kFrame, Position());
}

// Running: the graph keeps running, the target frame is presented at once and the position
// goes on from the target.
TEST_F(ManagerSeeking, SeekWhileRunningPlaysOnFromTheTarget) {
  Build();
  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(WaitPresented(1));
  // The jump makes frames 1 and 2 due together, so three frames have been presented in all.
  clock->SetTime(kT0 + 2 * kFrame);
  ASSERT_TRUE(WaitPresented(3));
  // Once a wait is pending on the clock, the renderer is holding the next frame for its time. The
  // seek then has to break off a wait that is really in progress.
  clock->WaitForPendingAdvisesForTesting(1);

  const REFERENCE_TIME seekAt = clock->Now();
  ASSERT_EQ(S_OK, SeekTo(6 * kFrame));
  OAFilterState fs = -1;
  EXPECT_EQ(S_OK, g.control->GetState(10000, &fs));
  EXPECT_EQ(State_Running, fs);
  EXPECT_EQ(6 * kFrame, Position());
  // The last frame is checked and not the count, since the test can't know how many entries the
  // seek adds. The list already holds three frames, so back() is valid.
  ASSERT_TRUE(WaitUntil([&] { return r->PresentedFrames().back().frame == 6; }));
  const auto shown = r->PresentedFrames().back();
  // The new segment starts at sample time 0, so the graph has to count stream time from seekAt
  // again. If it counted on from the first Run, this frame would be two frame lengths late.
  EXPECT_EQ(0, shown.start);
  EXPECT_EQ(seekAt, shown.clockAt);
  const size_t before = r->PresentedFrames().size();
  clock->WaitForPendingAdvisesForTesting(1);
  clock->SetTime(seekAt + kFrame);
  ASSERT_TRUE(WaitPresented(before + 1));
  EXPECT_EQ(7, r->PresentedFrames().back().frame);
  EXPECT_EQ(seekAt + kFrame, r->PresentedFrames().back().clockAt);
  EXPECT_EQ(7 * kFrame, Position());
}

TEST_F(ManagerSeeking, SeekWhileStoppedStartsThereAndStopKeepsThePosition) {
  Build();
  // With the graph stopped no data flows, yet the position has to be the target at once. The later
  // Pause must then preroll frame 4 alone, with no frame 0 before it.
  ASSERT_EQ(S_OK, SeekTo(4 * kFrame));
  EXPECT_EQ(4 * kFrame, Position());
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  ASSERT_EQ(State_Paused, Settle());
  EXPECT_EQ(std::vector<int>{4}, r->PrerolledFrames());

  ASSERT_EQ(S_OK, g.control->Run());
  const REFERENCE_TIME runAt = clock->Now();
  ASSERT_TRUE(WaitPresented(1));
  // Two frame lengths after Run, frames 4, 5 and 6 have been presented, and the position is 4 + 2
  // = 6 frames. Stop must keep that value, so frame 6 is also the one prerolled next.
  clock->SetTime(runAt + 2 * kFrame);
  ASSERT_TRUE(WaitPresented(3));
  ASSERT_EQ(S_OK, g.control->Stop());
  EXPECT_EQ(6 * kFrame, Position()) << "where it stopped";
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  ASSERT_EQ(State_Paused, Settle());
  ASSERT_TRUE(WaitPrerolled(6)) << "the next run starts there";
  EXPECT_EQ(6 * kFrame, Position());
}

// Targets outside the movie are clamped to it; a relative seek moves from the position.
TEST_F(ManagerSeeking, TargetsAreClampedToTheMovie) {
  Build();
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  ASSERT_EQ(State_Paused, Settle());
  struct Case {
    LONGLONG target;
    DWORD flags;
    LONGLONG position;
  };
  // The rows depend on their order: the relative seek starts from the 2 frames that the first row
  // left, so 2 + 3 = 5. The last two rows use the limits of the type, where arithmetic done before
  // clamping could overflow.
  const Case cases[] = {
      {2 * kFrame, AM_SEEKING_AbsolutePositioning, 2 * kFrame},
      {3 * kFrame, AM_SEEKING_RelativePositioning, 5 * kFrame},
      {-5 * kFrame, AM_SEEKING_AbsolutePositioning, 0},
      {100 * kFrame, AM_SEEKING_AbsolutePositioning, 10 * kFrame},
      {std::numeric_limits<LONGLONG>::min(), AM_SEEKING_AbsolutePositioning, 0},
      {std::numeric_limits<LONGLONG>::max(), AM_SEEKING_AbsolutePositioning, 10 * kFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(S_OK, SeekTo(c.target, c.flags));
    // This must also settle for a target at the very end of the movie, where no frame is left to
    // preroll.
    EXPECT_EQ(State_Paused, Settle());
    EXPECT_EQ(c.position, Position());
  }
  EXPECT_EQ(E_POINTER, g.seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  // With NoPositioning for both values the null pointers are allowed. With an absolute seek, as in
  // the call before, a null target is an error.
  EXPECT_EQ(S_OK, g.seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, nullptr, AM_SEEKING_NoPositioning));
  // One source seek for each of the six rows, clamped ones included; the two calls with null
  // pointers add none.
  EXPECT_EQ(6u, src->Seeks().size()) << "no positioning: no seek";
}

// Rate 2: frame k is due at base + k x frame / 2, and the position moves twice as fast. A rate
// change while running keeps the position and schedules the next frames at the new rate.
TEST_F(ManagerSeeking, RateScalesPresentationAndPosition) {
  Build();
  ASSERT_EQ(S_OK, g.seeking->SetRate(2.0));
  double rate = 0;
  ASSERT_EQ(S_OK, g.seeking->GetRate(&rate));
  EXPECT_EQ(2.0, rate);
  ASSERT_FALSE(src->Rates().empty());
  EXPECT_EQ(2.0, src->Rates().back()) << "the source hears of the rate";

  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(WaitPresented(1));
  for (int k = 1; k <= 2; ++k) {
    clock->WaitForPendingAdvisesForTesting(1);
    // At rate 2 a frame takes 200,000 of clock time: frame 1 is due at 10,200,000 and frame 2 at
    // 10,400,000. The position at those times is 400,000 and 800,000.
    clock->SetTime(kT0 + k * kFrame / 2);
    ASSERT_TRUE(WaitPresented(k + 1));
    EXPECT_EQ(kT0 + k * kFrame / 2, r->PresentedFrames()[k].clockAt);
    EXPECT_EQ(k * kFrame, Position());
  }

  // Now at 2 frames played: half speed from here.
  clock->WaitForPendingAdvisesForTesting(1);
  const REFERENCE_TIME changeAt = clock->Now();
  // The position must not jump, so the graph has to start a new count from changeAt and 2 frames.
  // Applying 0.5 to all the time since Run would give 400,000 x 0.5 = 200,000, only half a frame.
  ASSERT_EQ(S_OK, g.seeking->SetRate(0.5));
  EXPECT_EQ(2 * kFrame, Position());
  clock->WaitForPendingAdvisesForTesting(1);
  // Frame 3 is one frame further on, and at half speed that takes 400,000 / 0.5 = 800,000 of clock
  // time. One unit earlier it must still be held back.
  clock->SetTime(changeAt + 2 * kFrame - 1);
  EXPECT_EQ(3u, r->PresentedFrames().size());
  clock->SetTime(changeAt + 2 * kFrame);
  ASSERT_TRUE(WaitPresented(4));
  EXPECT_EQ(3, r->PresentedFrames()[3].frame);
  EXPECT_EQ(changeAt + 2 * kFrame, r->PresentedFrames()[3].clockAt);
  EXPECT_EQ(3 * kFrame, Position());
  ASSERT_EQ(S_OK, g.seeking->GetRate(&rate));
  EXPECT_EQ(0.5, rate);
}

TEST_F(ManagerSeeking, InvalidRatesAreRefusedAndChangeNothing) {
  Build();
  ASSERT_EQ(S_OK, g.seeking->SetRate(2.0));
  const size_t told = src->Rates().size();
  // Comparisons with NaN are false and -0.0 equals 0.0, so a plain test for rate <= 0 would let
  // NaN and positive infinity through.
  for (double bad : {0.0, -0.0, -1.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(E_INVALIDARG, g.seeking->SetRate(bad));
    double rate = 0;
    ASSERT_EQ(S_OK, g.seeking->GetRate(&rate));
    EXPECT_EQ(2.0, rate);
  }
  // No further call reached the source: a bad rate has to be refused before any filter is told.
  EXPECT_EQ(told, src->Rates().size());
  EXPECT_DOUBLE_EQ(2.0, r->GetRate()) << "the renderer keeps its rate too";
}

// A looping player: at the end it seeks back to 0 while running; the movie plays again from
// the start and completes again.
TEST_F(ManagerSeeking, SeekingBackAfterTheEndPlaysAndCompletesAgain) {
  Build({.frameCount = 3});
  ASSERT_EQ(S_OK, g.control->Run());
  long code = 0;
  LONG_PTR a = 0, b = 0;
  for (int loop = 0; loop < 3; ++loop) {
    SCOPED_TRACE(loop);
    // Ten frame lengths are more than the three-frame movie needs. Each seek starts the stream
    // time again at the current clock time, so the same step is enough in each pass.
    clock->Advance(10 * kFrame);
    ASSERT_EQ(S_OK, g.events->GetEvent(&code, &a, &b, 20000));
    EXPECT_EQ(EC_COMPLETE, code);
    // The clock is well past the end, but the position stops at the duration, 3 frames.
    EXPECT_EQ(3 * kFrame, Position());
    // The list grows over all the passes, so the count before the seek is the index of the first
    // frame after it.
    const size_t shown = r->PresentedFrames().size();
    ASSERT_EQ(S_OK, SeekTo(0));
    EXPECT_EQ(0, Position());
    ASSERT_TRUE(WaitPresented(shown + 1));
    EXPECT_EQ(0, r->PresentedFrames()[shown].frame);
    // A timeout of 0 only looks into the queue. The movie's three frames aren't over yet, as the
    // clock hasn't moved since the seek.
    EXPECT_EQ(E_ABORT, g.events->GetEvent(&code, &a, &b, 0)) << "not complete before the new end";
  }
  OAFilterState fs = -1;
  EXPECT_EQ(S_OK, g.control->GetState(0, &fs));
  EXPECT_EQ(State_Running, fs);
}

// At the end of the stream at rate 2 the position is still exactly the duration.
TEST_F(ManagerSeeking, PositionAtTheEndIsTheDurationAtAnyRate) {
  Build({.frameCount = 4});
  ASSERT_EQ(S_OK, g.seeking->SetRate(2.0));
  ASSERT_EQ(S_OK, g.seeking->SetTimeFormat(&TIME_FORMAT_FRAME));
  ASSERT_EQ(S_OK, g.control->Run());
  // At rate 2 the four frames are over after 800,000 of clock time. The clock moves 4,000,000,
  // which would make 20 frames if the position weren't held at the end.
  clock->SetTime(kT0 + 10 * kFrame);
  long code = 0;
  LONG_PTR a = 0, b = 0;
  ASSERT_EQ(S_OK, g.events->GetEvent(&code, &a, &b, 20000));
  EXPECT_EQ(EC_COMPLETE, code);
  EXPECT_EQ(4, Position());
  LONGLONG duration = 0;
  ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
  EXPECT_EQ(duration, Position());
}

}  // namespace
