// FrameTiming: the exact frame duration behind an announced whole one, and frame index <-> time
// at every rate without drift, within the tolerance sources stamp with, and at the extremes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "renderer/FrameTiming.h"

namespace {

struct Rate {
  const char* name;
  ReferenceTime announced;  // AvgTimePerFrame as a stream gives it
  std::int64_t numerator;   // the exact duration, numerator / denominator units
  std::int64_t denominator;
};

const Rate kRates[] = {
    {"30000/1001 rounded", 333667, 10010000000, 30000},
    {"30000/1001 truncated", 333666, 10010000000, 30000},
    {"24000/1001", 417083, 10010000000, 24000},
    {"60000/1001", 166833, 10010000000, 60000},
    {"120000/1001", 83417, 10010000000, 120000},
    {"25", 400000, 10000000, 25},
    {"30", 333333, 10000000, 30},
    {"50", 200000, 10000000, 50},
    {"60 rounded", 166667, 10000000, 60},
    {"60 truncated", 166666, 10000000, 60},
    {"10", 1000000, 10000000, 10},
    {"12.5: no whole rate, taken as announced", 800000, 800000, 1},
    {"0.5 fps: taken as announced", 20000000, 20000000, 1},
};

TEST(FrameTiming, RecoversTheExactDuration) {
  for (const Rate& r : kRates) {
    SCOPED_TRACE(r.name);
    const FrameTiming t = FrameTiming::FromAverageTimePerFrame(r.announced);
    ASSERT_TRUE(t.HasFrames());
    EXPECT_EQ(t.Numerator(), r.numerator);
    EXPECT_EQ(t.Denominator(), r.denominator);
  }
}

// Frame k is stamped anywhere from a unit before its exact start (rounding) to its end less the
// tolerance; every such time names k, for frames far into a long movie too.
TEST(FrameTiming, FramesAndTimesAgreeAtEveryRate) {
  for (const Rate& r : kRates) {
    SCOPED_TRACE(r.name);
    const FrameTiming t = FrameTiming::FromAverageTimePerFrame(r.announced);
    for (const std::int64_t k : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{7},
                                 std::int64_t{20}, std::int64_t{299}, std::int64_t{1000003}, std::int64_t{4294967295}}) {
      SCOPED_TRACE(k);
      const ReferenceTime start = t.StartOf(k);
      const ReferenceTime next = t.StartOf(k + 1);
      EXPECT_EQ(t.FrameAt(start), k);
      EXPECT_EQ(t.FrameAt(start > 0 ? start - 1 : 0), k);
      EXPECT_EQ(t.FrameAt(t.TargetOf(k)), k);
      EXPECT_EQ(t.FrameAt(next - t.Tolerance() - 1), k);
      EXPECT_EQ(t.FrameAt(next - t.Tolerance()), k + 1);
      // The start is the first whole unit at or after k x numerator / denominator.
      const __int128 exact = static_cast<__int128>(k) * r.numerator;
      EXPECT_GE(static_cast<__int128>(start) * r.denominator, exact);
      EXPECT_LT(static_cast<__int128>(start - 1) * r.denominator, exact);
    }
  }
}

TEST(FrameTiming, ToleranceIsAMillisecondOrAQuarterFrame) {
  EXPECT_EQ(FrameTiming::FromAverageTimePerFrame(333667).Tolerance(), 10000);
  EXPECT_EQ(FrameTiming::FromAverageTimePerFrame(20000).Tolerance(), 5000);  // 500 fps
  EXPECT_EQ(FrameTiming::FromAverageTimePerFrame(3).Tolerance(), 0);
}

// What a stream may claim: up to kMaxFrameDuration units a frame, so any 32-bit frame number
// times it fits in 64 bits; nothing positive is unknown.
TEST(FrameTiming, BoundedFrameDuration) {
  constexpr ReferenceTime kUnknown = 333333;
  const struct {
    const char* what;
    ReferenceTime announced, recorded;
  } rows[] = {
      {"30 fps", 333333, 333333},
      {"one frame a minute", 600000000, 600000000},
      {"the bound", FrameTiming::kMaxFrameDuration, FrameTiming::kMaxFrameDuration},
      {"2^32 s (an AVI's dwScale 0xFFFFFFFF over dwRate 1)", 42949672950000000, FrameTiming::kMaxFrameDuration},
      {"the largest time", std::numeric_limits<ReferenceTime>::max(), FrameTiming::kMaxFrameDuration},
      {"zero", 0, kUnknown},
      {"negative", -400000, kUnknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(FrameTiming::BoundedFrameDuration(row.announced, kUnknown), row.recorded);
  }
  const __int128 largestFrameTime = static_cast<__int128>(UINT32_MAX) * FrameTiming::kMaxFrameDuration;
  EXPECT_LE(largestFrameTime, std::numeric_limits<ReferenceTime>::max());
}

TEST(FrameTiming, NoFramesAndExtremes) {
  for (const ReferenceTime announced : {ReferenceTime{0}, ReferenceTime{-333667},
                                        std::numeric_limits<ReferenceTime>::min()}) {
    const FrameTiming t = FrameTiming::FromAverageTimePerFrame(announced);
    EXPECT_FALSE(t.HasFrames());
    EXPECT_EQ(t.FrameAt(5000000), -1);
    EXPECT_EQ(t.StartOf(7), 0);
  }
  const FrameTiming t = FrameTiming::FromAverageTimePerFrame(333667);
  EXPECT_EQ(t.FrameAt(-20000), -1);
  EXPECT_EQ(t.FrameAt(-10000), 0);  // within the tolerance of frame 0
  EXPECT_EQ(t.StartOf(-5), 0);
  // Nothing overflows: the largest time names a frame, the largest frame a clamped time.
  constexpr ReferenceTime kLargest = std::numeric_limits<ReferenceTime>::max();
  EXPECT_EQ(t.FrameAt(kLargest), static_cast<std::int64_t>(
                                     (static_cast<__int128>(kLargest) + 10000) * 30000 / 10010000000));
  EXPECT_EQ(t.StartOf(std::numeric_limits<std::int64_t>::max()), kLargest);
  EXPECT_EQ(t.TargetOf(std::numeric_limits<std::int64_t>::max()), kLargest);
  const FrameTiming longest = FrameTiming::FromAverageTimePerFrame(kLargest);
  ASSERT_TRUE(longest.HasFrames());
  EXPECT_EQ(longest.FrameAt(kLargest - longest.Tolerance() - 1), 0);
  EXPECT_EQ(longest.StartOf(2), kLargest);
}

}  // namespace
