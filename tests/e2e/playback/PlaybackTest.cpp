// Playback control through the exports on movies whose every frame is one colour of its own, so
// the pixels show which frame the player holds: play, the three seeks, looping through Update,
// the end of the movie, stop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "E2eSupport.h"

namespace e2e {
namespace {

const std::string kRawAvi = "e2e/solid_per_frame_bgra_64x48_10fps.avi";
const std::string kH264Mp4 = "e2e/solid_per_frame_h264_64x48_10fps.mp4";

struct Movie {
  const char* name;
  std::string fixture;
  Source source;
};
void PrintTo(const Movie& movie, std::ostream* out) { *out << movie.name; }

class E2ePlayback : public ::testing::TestWithParam<Movie> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(player_.Load(FixturePath(GetParam().fixture), GetParam().source));
    ASSERT_EQ(GetDurationFrames(h()), static_cast<std::uint32_t>(kSolidFrames));
    ASSERT_EQ(WaitForFrame(player_, 0).byPixels, 0);
  }
  std::int32_t h() const { return player_.handle(); }
  Player player_;
};

// Paused seeks show the frame asked for, and the frame number agrees with the pixels.
TEST_P(E2ePlayback, SeeksLandWhereAsked) {
  struct Seek {
    const char* what;
    std::function<void(std::int32_t)> run;
    int frame;
  };
  const Seek seeks[] = {
      {"SeekFrames(7)", [](std::int32_t h) { SeekFrames(h, 7); }, 7},
      {"SeekFrames(0)", [](std::int32_t h) { SeekFrames(h, 0); }, 0},
      {"SeekSeconds(1.25)", [](std::int32_t h) { SeekSeconds(h, 1.25f); }, 12},
      {"SeekFrames(19), the last frame", [](std::int32_t h) { SeekFrames(h, 19); }, 19},
      {"SeekUnit(0.5)", [](std::int32_t h) { SeekUnit(h, 0.5f); }, 10},
      {"SeekSeconds(0.35)", [](std::int32_t h) { SeekSeconds(h, 0.35f); }, 3},
      {"SeekUnit(-0.5), clamped to 0", [](std::int32_t h) { SeekUnit(h, -0.5f); }, 0},
      {"SeekUnit(0.93)", [](std::int32_t h) { SeekUnit(h, 0.93f); }, 18},
      {"SeekSeconds(0.99), late in a frame", [](std::int32_t h) { SeekSeconds(h, 0.99f); }, 9},
      {"SeekFrames(4) backwards", [](std::int32_t h) { SeekFrames(h, 4); }, 4},
  };
  for (const Seek& seek : seeks) {
    SCOPED_TRACE(seek.what);
    seek.run(h());
    const Shown s = WaitForFrame(player_, seek.frame);
    EXPECT_EQ(s.byPixels, seek.frame);
    EXPECT_EQ(s.number, seek.frame);
    EXPECT_NEAR(GetCurrentPositionSeconds(h()), seek.frame * 0.1, 0.1);
    EXPECT_FALSE(IsFinishedPlaying(h()));
  }
  // A fraction above 1 seeks to the end: the movie is finished there.
  SeekUnit(h(), 1.5f);
  EXPECT_TRUE(WaitFor([&] { return IsFinishedPlaying(h()); }));
  EXPECT_FLOAT_EQ(GetCurrentPositionSeconds(h()), GetDurationSeconds(h()));
}

// Seeks past the end land on the end, whatever the distance: the movie is finished there and
// the position is its duration. The stream ends at once there, so no new frame comes: the
// frame shown is one shown before, numbered as its pixels say, also once playing on. Seeks
// before the start land on frame 0. Each seek is made paused at frame 10, then while playing
// (samples arrive while the seek is made).
TEST_P(E2ePlayback, SeeksBeyondEitherEndLandOnIt) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Seek {
    const char* what;
    std::function<void(std::int32_t)> run;
    bool atEnd;
  };
  const Seek seeks[] = {
      {"SeekSeconds(2.5)", [](std::int32_t h) { SeekSeconds(h, 2.5f); }, true},
      {"SeekSeconds(1e30)", [](std::int32_t h) { SeekSeconds(h, 1e30f); }, true},
      {"SeekSeconds(infinity)", [=](std::int32_t h) { SeekSeconds(h, inf); }, true},
      {"SeekSeconds(NaN)", [](std::int32_t h) { SeekSeconds(h, std::numeric_limits<float>::quiet_NaN()); }, false},
      {"SeekSeconds(-1e30)", [](std::int32_t h) { SeekSeconds(h, -1e30f); }, false},
      {"SeekSeconds(-infinity)", [=](std::int32_t h) { SeekSeconds(h, -inf); }, false},
      {"SeekFrames(20), one past the last", [](std::int32_t h) { SeekFrames(h, kSolidFrames); }, true},
      {"SeekFrames(1000000)", [](std::int32_t h) { SeekFrames(h, 1000000); }, true},
      {"SeekFrames(INT32_MAX)", [](std::int32_t h) { SeekFrames(h, INT32_MAX); }, true},
      {"SeekFrames(-1), 2^32 - 1 as a frame", [](std::int32_t h) { SeekFrames(h, -1); }, true},
  };
  for (const bool playing : {false, true}) {
    for (const Seek& seek : seeks) {
      SCOPED_TRACE(std::string(seek.what) + (playing ? " while playing" : " while paused"));
      SeekFrames(h(), 10);
      ASSERT_EQ(WaitForFrame(player_, 10).byPixels, 10);
      if (playing) {
        Play(h());
        ASSERT_EQ(WaitForFrame(player_, 11).byPixels, 11);
      }
      seek.run(h());
      if (seek.atEnd) {
        EXPECT_TRUE(WaitFor([&] { return IsFinishedPlaying(h()); }));
        EXPECT_FLOAT_EQ(GetCurrentPositionSeconds(h()), GetDurationSeconds(h()));
        Play(h());
        for (int i = 0; i < 5; ++i) {
          Update(h());
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const Shown s = ShownFrame(player_);
        EXPECT_GE(s.byPixels, 10);
        EXPECT_EQ(s.number, s.byPixels);
        EXPECT_TRUE(IsFinishedPlaying(h()));
        EXPECT_EQ(GetCurrentPositionFrames(h()), kSolidFrames - 1);
      } else {
        const Shown s = WaitForFrame(player_, 0);
        EXPECT_EQ(s.byPixels, 0);
        EXPECT_EQ(s.number, 0);
        EXPECT_FALSE(IsFinishedPlaying(h()));
        if (!playing) EXPECT_EQ(GetCurrentPositionSeconds(h()), 0.0f);
        // Playing on from the start shows frame 1 next.
        Play(h());
        EXPECT_EQ(WaitForFrame(player_, 1).byPixels, 1);
      }
      Pause(h());
    }
  }
}

// An AVI whose stream header claims 2^32 s a frame (dwScale 0xFFFFFFFF over dwRate 1): the
// frame duration is held to the longest a stream may claim, and seeks by frame (the largest
// frame numbers included) land on the movie's frames or its end, with frame numbers and the
// position in frames in range and nothing overflowing on the way.
TEST(E2eEdges, AFrameDurationOfCenturiesIsHeldToTheLongestFrame) {
  std::vector<std::uint8_t> bytes = Player::ReadAll(FixturePath(kRawAvi));
  ASSERT_GT(bytes.size(), 1000u);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  for (std::size_t i = 0; i + 40 < bytes.size(); ++i) {
    if (std::memcmp(&bytes[i], "avih", 4) == 0) put(i + 8, 0xFFFFFFFFu);  // dwMicroSecPerFrame
    if (std::memcmp(&bytes[i], "strh", 4) == 0 && std::memcmp(&bytes[i + 8], "vids", 4) == 0) {
      put(i + 28, 0xFFFFFFFFu);  // dwScale
      put(i + 32, 1);            // dwRate
    }
  }
  Player p;
  const std::int32_t h = p.handle();
  ASSERT_TRUE(p.LoadBytes(bytes));
  EXPECT_EQ(GetFrameDuration(h), 2147483647);
  const std::uint32_t frames = GetDurationFrames(h);
  EXPECT_GT(frames, 0u);
  EXPECT_LE(frames, static_cast<std::uint32_t>(kSolidFrames));
  for (const std::int32_t frame : {5, 0, 19, 20, INT32_MAX, -1, 3}) {
    SCOPED_TRACE(frame);
    SeekFrames(h, frame);
    Shown s;
    EXPECT_TRUE(WaitFor([&] {
      s = ShownFrame(p);
      return s.byPixels >= 0;
    }));
    EXPECT_GE(s.number, 0);
    const std::int32_t position = GetCurrentPositionFrames(h);
    EXPECT_GE(position, 0);
    EXPECT_LT(position, static_cast<std::int32_t>(frames));
    EXPECT_GE(GetCurrentPositionSeconds(h), 0.0f);
    EXPECT_LE(GetCurrentPositionSeconds(h), GetDurationSeconds(h));
  }
}

// A movie whose first timestamp is 1e10 s lasts what it plays (its container claims 1e10 s
// more), and its frames are numbered from 0.
TEST(E2eEdges, ALateFirstTimestampIsTheStartOfTheMovie) {
  Player p;
  const std::int32_t h = p.handle();
  ASSERT_TRUE(p.Load(FixturePath("media/late_start_1e10s_h264_64x48_3s.mkv"), Source::Path));
  EXPECT_NEAR(GetDurationSeconds(h), 3.0f, 0.001f);
  EXPECT_EQ(GetDurationFrames(h), 30u);
  SeekFrames(h, 15);
  EXPECT_TRUE(WaitFor([&] { return p.Grab(kSolidWidth, kSolidHeight).number == 15; }));
  EXPECT_NEAR(GetCurrentPositionSeconds(h), 1.5f, 0.1f);
  SetPlaybackRate(h, 8.0f);
  Play(h);
  EXPECT_TRUE(WaitFor([&] { return IsFinishedPlaying(h); }));
  EXPECT_EQ(p.Grab(kSolidWidth, kSolidHeight).number, 29);
}

// Play shows the frames in order up to the last; at the end the movie is finished and stays
// there (no looping), Update does not rewind it.
TEST_P(E2ePlayback, PlayAdvancesToTheEndAndStaysThere) {
  Play(h());
  int highest = 0;
  int backwards = 0;
  ASSERT_TRUE(WaitFor([&] {
    const Shown s = ShownFrame(player_);
    if (s.byPixels >= 0) {
      if (s.byPixels < highest) ++backwards;
      highest = std::max(highest, s.byPixels);
      EXPECT_EQ(s.number, s.byPixels);
    }
    return IsFinishedPlaying(h());
  }));
  EXPECT_EQ(backwards, 0);
  EXPECT_FLOAT_EQ(GetCurrentPositionSeconds(h()), GetDurationSeconds(h()));
  EXPECT_EQ(WaitForFrame(player_, kSolidFrames - 1).byPixels, kSolidFrames - 1);
  for (int i = 0; i < 10; ++i) {
    Update(h());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(IsFinishedPlaying(h()));
  EXPECT_EQ(ShownFrame(player_).byPixels, kSolidFrames - 1);
}

// A looping movie that reaches its end while playing is rewound by the next Update and plays
// on from frame 0; one paused at its end is not rewound.
TEST_P(E2ePlayback, LoopingWrapsToFrameZeroThroughUpdate) {
  SetLooping(h(), true);
  SetPlaybackRate(h(), 2.0f);
  Play(h());
  // Update every few milliseconds as the engine would; watch for the wrap from the last
  // frames to the first ones.
  int wraps = 0;
  int previous = 0;
  ASSERT_TRUE(WaitFor([&] {
    Update(h());
    const Shown s = ShownFrame(player_);
    if (s.byPixels >= 0) {
      if (previous >= kSolidFrames - 4 && s.byPixels <= 3) ++wraps;
      previous = s.byPixels;
    }
    return wraps >= 2;
  })) << "wraps seen: " << wraps;
  EXPECT_FALSE(IsFinishedPlaying(h()));

  // Paused at the end: Update leaves it there.
  SetLooping(h(), false);
  ASSERT_TRUE(WaitFor([&] { return IsFinishedPlaying(h()); }));
  Pause(h());
  SetLooping(h(), true);
  for (int i = 0; i < 10; ++i) Update(h());
  EXPECT_TRUE(IsFinishedPlaying(h()));
  EXPECT_FLOAT_EQ(GetCurrentPositionSeconds(h()), GetDurationSeconds(h()));
}

// Stop makes the frames inaccessible until a seek or Play; Stop on the paused movie right
// after a load does the same, though the graph stays paused.
TEST_P(E2ePlayback, StopThenNoFrameUntilSeekOrPlay) {
  Stop(h());  // paused after the load
  EXPECT_FALSE(ShownFrame(player_).byPixels >= 0);
  SeekFrames(h(), 5);
  EXPECT_EQ(WaitForFrame(player_, 5).byPixels, 5);

  Play(h());
  ASSERT_TRUE(WaitFor([&] { return ShownFrame(player_).byPixels > 5; }));
  Stop(h());
  std::uint8_t pixels[kSolidWidth * 4 * kSolidHeight];
  std::int32_t number = 0;
  EXPECT_FALSE(GetFramePixels(h(), pixels, kSolidWidth, kSolidHeight, &number));
  EXPECT_FALSE(GetFramePixels(h(), pixels, kSolidWidth, kSolidHeight, &number));

  // Play makes frames accessible while it plays; Pause does not keep them so, only a seek or
  // a load does.
  Play(h());
  EXPECT_TRUE(WaitFor([&] { return ShownFrame(player_).byPixels >= 0; }));
  Pause(h());
  EXPECT_FALSE(ShownFrame(player_).byPixels >= 0);
  SeekFrames(h(), 2);
  EXPECT_EQ(WaitForFrame(player_, 2).byPixels, 2);
}

// After Stop the graph plays on from where it stopped, its sample times starting again near
// zero: the frames handed out keep their own numbers through any sequence of Stop, Play, Pause
// and seeks.
TEST_P(E2ePlayback, FrameNumbersNameTheFrameShownAfterStopAndPlay) {
  int mismatches = 0;
  const auto watch = [&] {
    const Shown s = ShownFrame(player_);
    if (s.byPixels >= 0 && s.number != s.byPixels) ++mismatches;
    return s;
  };
  const auto playUntilPast = [&](int frame) {
    ASSERT_TRUE(WaitFor([&] { return watch().byPixels > frame; })) << "past frame " << frame;
  };

  Play(h());
  playUntilPast(4);
  Stop(h());
  Play(h());
  playUntilPast(8);
  EXPECT_GE(GetCurrentPositionFrames(h()), 8);
  Pause(h());
  Play(h());
  playUntilPast(10);
  // A stopped graph delivers nothing on a seek; it plays on from the new position.
  Stop(h());
  SeekFrames(h(), 12);
  Play(h());
  ASSERT_TRUE(WaitFor([&] { return watch().byPixels >= 12; }));
  EXPECT_LE(watch().byPixels, 13);
  playUntilPast(14);
  Stop(h());
  Play(h());
  ASSERT_TRUE(WaitFor([&] {
    watch();
    return IsFinishedPlaying(h());
  }));
  const Shown last = WaitForFrame(player_, kSolidFrames - 1);
  EXPECT_EQ(last.byPixels, kSolidFrames - 1);
  EXPECT_EQ(last.number, kSolidFrames - 1);
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Movies, E2ePlayback,
                         ::testing::Values(Movie{"raw_avi", kRawAvi, Source::Path},
                                           Movie{"raw_avi_from_memory", kRawAvi, Source::Memory},
                                           Movie{"raw_avi_read_to_memory", kRawAvi, Source::PathToMemory},
                                           Movie{"h264_mp4", kH264Mp4, Source::Path}),
                         [](const ::testing::TestParamInfo<Movie>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
