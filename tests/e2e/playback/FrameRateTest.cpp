// Frame numbers at every common frame rate, including those whose frame duration is not a whole
// number of 100-ns units (30000/1001 fps lasts 333666.67 units): a seek to frame k shows frame
// k, GetFramePixels numbers it k, and GetCurrentPositionFrames answers k. Every frame of the
// movies is one colour of its own, so the pixels prove which frame is shown.
#include <gtest/gtest.h>

#include <string>

#include "E2eSupport.h"

namespace e2e {
namespace {

constexpr int kFrames = 40;

struct RateMovie {
  const char* rate;       // as the fixture's name writes it
  const char* extension;  // container
  double framesPerSecond;
};
void PrintTo(const RateMovie& m, std::ostream* out) { *out << m.rate << "." << m.extension; }

std::string FixtureOf(const RateMovie& m) {
  return FixturePath(std::string("e2e/rates/solid_40_frames_") + m.rate + "." + m.extension);
}

Shown Showing(Player& p) { return ShownFrame(p, kFrames); }
Shown WaitUntilShowing(Player& p, int frame) { return WaitForFrame(p, frame, kFrames, std::chrono::seconds(5)); }

class E2eFrameRate : public ::testing::TestWithParam<RateMovie> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(player_.Load(FixtureOf(GetParam()), Source::Path));
    ASSERT_EQ(GetDurationFrames(h()), static_cast<std::uint32_t>(kFrames));
    EXPECT_NEAR(GetFrameRate(h()), GetParam().framesPerSecond, 1e-3);
    ASSERT_EQ(WaitUntilShowing(player_, 0).byPixels, 0);
  }
  std::int32_t h() const { return player_.handle(); }
  Player player_;
};

// Forward, backward, neighbouring and the first and last frames.
TEST_P(E2eFrameRate, SeekFramesShowsAndNumbersTheFrameAskedFor) {
  const int targets[] = {1, 2, 3, 5, 7, 8, 11, 20, 19, 26, 29, 38, kFrames - 1, 0, 14};
  for (const int k : targets) {
    SCOPED_TRACE("SeekFrames(" + std::to_string(k) + ")");
    SeekFrames(h(), k);
    const Shown s = WaitUntilShowing(player_, k);
    EXPECT_EQ(s.byPixels, k);
    EXPECT_EQ(s.number, k);
    EXPECT_EQ(GetCurrentPositionFrames(h()), k);
  }
}

// A seek by seconds into the middle of a frame shows that frame under its own number.
TEST_P(E2eFrameRate, SeekSecondsNumbersTheFrameContainingTheTime) {
  const double fps = GetParam().framesPerSecond;
  for (const int k : {4, 13, 30, kFrames - 1}) {
    SCOPED_TRACE("frame " + std::to_string(k));
    SeekSeconds(h(), static_cast<float>((k + 0.5) / fps));
    const Shown s = WaitUntilShowing(player_, k);
    EXPECT_EQ(s.byPixels, k);
    EXPECT_EQ(s.number, k);
    EXPECT_EQ(GetCurrentPositionFrames(h()), k);
  }
}

// While playing, every frame handed out carries its own number, and the position in frames
// never runs ahead of the movie.
TEST_P(E2eFrameRate, PlayNumbersEveryFrameByItsIndex) {
  SetPlaybackRate(h(), 2.0f);
  Play(h());
  int mismatches = 0;
  int seen = 0;
  ASSERT_TRUE(WaitFor([&] {
    const Shown s = Showing(player_);
    if (s.byPixels >= 0) {
      ++seen;
      if (s.number != s.byPixels) ++mismatches;
    }
    const std::int32_t position = GetCurrentPositionFrames(h());
    EXPECT_GE(position, 0);
    EXPECT_LT(position, kFrames);
    return IsFinishedPlaying(h());
  }));
  EXPECT_GT(seen, 0);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(WaitUntilShowing(player_, kFrames - 1).number, kFrames - 1);
  EXPECT_EQ(GetCurrentPositionFrames(h()), kFrames - 1);
}

const RateMovie kRateMovies[] = {
    {"30000_1001", "avi", 30000.0 / 1001}, {"24000_1001", "avi", 24000.0 / 1001},
    {"60000_1001", "avi", 60000.0 / 1001}, {"25", "avi", 25},
    {"30", "avi", 30},                     {"50", "avi", 50},
    {"60", "avi", 60},                     {"30000_1001", "mp4", 30000.0 / 1001},
    {"24000_1001", "mp4", 24000.0 / 1001}, {"60000_1001", "mp4", 60000.0 / 1001},
    {"25", "mp4", 25},                     {"30", "mp4", 30},
    {"50", "mp4", 50},                     {"60", "mp4", 60},
    {"30000_1001", "mkv", 30000.0 / 1001}, {"24000_1001", "mkv", 24000.0 / 1001},
    {"60000_1001", "mkv", 60000.0 / 1001}, {"25", "mkv", 25},
    {"30", "mkv", 30},                     {"50", "mkv", 50},
    {"60", "mkv", 60},
};

INSTANTIATE_TEST_SUITE_P(Rates, E2eFrameRate, ::testing::ValuesIn(kRateMovies),
                         [](const ::testing::TestParamInfo<RateMovie>& info) {
                           return std::string(info.param.extension) + "_" + info.param.rate;
                         });

}  // namespace
}  // namespace e2e
