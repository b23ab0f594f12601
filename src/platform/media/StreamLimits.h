// Bounds on what a stream read from a file may claim, shared by the media filters.
#pragma once

#include <dshow.h>

namespace fw::media {

// The longest a stream may claim to last: 2^56 units, about 228 years. Durations read from a
// file are held to it, so that every time derived from one stays representable: counted in
// nanoseconds (as a clock's wait is) it fits in 64 bits, and so does the reference time at
// which it ends when played at 1/16 of its speed from any time the system clock can show.
constexpr REFERENCE_TIME kMaxStreamDuration = REFERENCE_TIME(1) << 56;

}  // namespace fw::media
