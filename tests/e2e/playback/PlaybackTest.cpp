// Playback control through the exports on movies whose every frame is one colour of its own, so
// the pixels show which frame the player holds: play, the three seeks, looping through Update,
// the end of the movie, stop.
#include <gtest/gtest.h>

#include <cmath>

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
