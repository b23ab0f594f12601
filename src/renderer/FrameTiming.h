// FrameTiming: frame index <-> media time for a constant-rate video stream, exact at rates whose
// frame duration is not a whole number of 100-ns units.
//
// A stream announces its frame duration as a whole ReferenceTime (VIDEOINFOHEADER's
// AvgTimePerFrame): 30000/1001 frames per second, 333666.67 units a frame, is announced as
// 333667 (rounded) or 333666 (truncated). Multiplying or dividing by that rounded value puts
// frame k a third of a unit early or late for every frame, so a truncating division names the
// wrong frame at once, and the error grows with k. FrameTiming recovers the exact duration:
// when the announced value is within one unit of 10^7 / n (n whole frames per second) or of
// 10^7 x 1001 / n (the NTSC family: 24000/1001, 30000/1001, 60000/1001, ...), the duration is
// that fraction; otherwise it is the announced value itself.
//
// Frame k starts at k x duration. Sources stamp their samples from their own time base,
// rounded to whole units, and some containers keep only milliseconds: a time up to
// Tolerance() early still belongs to the frame it is stamped for.
//
// A plain value type with no threads; every result is computed in 128 bits, so no frame index
// or time overflows in between.
#pragma once

#include <cstdint>

using ReferenceTime = std::int64_t;  // 100-ns units

class FrameTiming {
 public:
  // The longest frame a stream may claim: INT32_MAX units (about 3 min 35 s, 0.0047 frames a
  // second). Any 32-bit frame number times a frame duration up to it fits in 64 bits, as a
  // framework's conversion between frames and times needs, and no real stream announces
  // longer frames (a still picture shown for longer is announced at a faster rate).
  static constexpr ReferenceTime kMaxFrameDuration = 2147483647;

  FrameTiming() = default;  // no frames: FrameAt answers -1, StartOf 0

  // The frame duration to record for a stream that announces `announced` (what the video
  // renderer keeps): a duration that is not positive is unknown (`unknown` is recorded), and
  // a longer one than kMaxFrameDuration is held to it.
  static ReferenceTime BoundedFrameDuration(ReferenceTime announced, ReferenceTime unknown);

  // From a stream's announced frame duration; a duration that is not positive gives no frames.
  static FrameTiming FromAverageTimePerFrame(ReferenceTime averageTimePerFrame);

  bool HasFrames() const { return numerator_ > 0; }
  // The exact frame duration as numerator / denominator units.
  std::int64_t Numerator() const { return numerator_; }
  std::int64_t Denominator() const { return denominator_; }

  // The first whole unit at or after the exact start of `frame` (0 for a negative frame or
  // without frames), clamped to the largest time.
  ReferenceTime StartOf(std::int64_t frame) const;
  // The time a seek to `frame` aims at: Tolerance() after its start. Sources stamp a frame up
  // to that much after its exact start (Matroska keeps whole milliseconds), and the frame
  // before then ends as late; aiming into the frame keeps that one from containing the target.
  ReferenceTime TargetOf(std::int64_t frame) const;
  // The frame that contains `time`, a time up to Tolerance() before a frame's start counting
  // as that frame's; -1 for a negative time (beyond the tolerance) or without frames.
  std::int64_t FrameAt(ReferenceTime time) const;
  // How early a stamp may be and still name its frame: a millisecond, or a quarter of a frame
  // for frames shorter than 4 ms.
  ReferenceTime Tolerance() const;

 private:
  FrameTiming(std::int64_t numerator, std::int64_t denominator)
      : numerator_(numerator), denominator_(denominator) {}

  std::int64_t numerator_ = 0;
  std::int64_t denominator_ = 1;
};
