#include "renderer/FrameTiming.h"

#include <limits>

namespace {

using Wide = __int128;

constexpr std::int64_t kUnitsPerSecond = 10'000'000;
constexpr ReferenceTime kMillisecond = 10'000;

// n with units x denominator / n within one unit of `average`, or 0.
std::int64_t WholeRateNear(ReferenceTime average, std::int64_t denominator) {
  const Wide span = static_cast<Wide>(kUnitsPerSecond) * denominator;  // units in `denominator` seconds
  const Wide n = (span + average / 2) / average;                       // nearest whole count
  if (n <= 0 || n > std::numeric_limits<std::int32_t>::max()) return 0;
  // |span / n - average| < 1, in whole numbers: |span - n x average| < n.
  const Wide difference = span - n * average;
  return (difference < n && -difference < n) ? static_cast<std::int64_t>(n) : 0;
}

}  // namespace

ReferenceTime FrameTiming::BoundedFrameDuration(ReferenceTime announced, ReferenceTime unknown) {
  if (announced <= 0) return unknown;
  return announced < kMaxFrameDuration ? announced : kMaxFrameDuration;
}

FrameTiming FrameTiming::FromAverageTimePerFrame(ReferenceTime average) {
  if (average <= 0) return {};
  // Whole frames per second first (25 fps is 400000 exactly, 30 fps 333333.33), then the
  // NTSC family, whose counts per 1001 seconds are whole thousands.
  if (const std::int64_t n = WholeRateNear(average, 1); n > 0) return {kUnitsPerSecond, n};
  if (const std::int64_t n = WholeRateNear(average, 1001); n > 0 && n % 1000 == 0)
    return {kUnitsPerSecond * 1001, n};
  return {average, 1};
}

ReferenceTime FrameTiming::Tolerance() const {
  if (!HasFrames()) return 0;
  const auto quarter = static_cast<ReferenceTime>(numerator_ / (4 * denominator_));
  return quarter < kMillisecond ? quarter : kMillisecond;
}

ReferenceTime FrameTiming::StartOf(std::int64_t frame) const {
  if (!HasFrames() || frame <= 0) return 0;
  const Wide start = (static_cast<Wide>(frame) * numerator_ + denominator_ - 1) / denominator_;
  const Wide largest = std::numeric_limits<ReferenceTime>::max();
  return static_cast<ReferenceTime>(start < largest ? start : largest);
}

ReferenceTime FrameTiming::TargetOf(std::int64_t frame) const {
  const ReferenceTime start = StartOf(frame);
  const ReferenceTime tolerance = Tolerance();
  return start > std::numeric_limits<ReferenceTime>::max() - tolerance ? std::numeric_limits<ReferenceTime>::max()
                                                                        : start + tolerance;
}

std::int64_t FrameTiming::FrameAt(ReferenceTime time) const {
  if (!HasFrames()) return -1;
  const Wide shifted = static_cast<Wide>(time) + Tolerance();
  if (shifted < 0) return -1;
  const Wide frame = shifted * denominator_ / numerator_;
  const Wide largest = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(frame < largest ? frame : largest);
}
