// One HAP frame through the decoder. The decoder's own promises are the oracle: the serial and
// the parallel decode agree on the status and the bytes, a decode into an output of exactly the
// decoded size gives the same bytes, and an output one byte too small is refused with nothing
// written.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzTargets.h"
#include "renderer/HapDecoder.h"

namespace fuzz {
namespace {

// Larger than any frame the fuzzer's inputs (a few kilobytes) can decode to but for snappy's
// longest copies; a larger decode is refused as too large, which is also worth reaching.
constexpr std::size_t kLargeOutput = 1 << 20;
constexpr std::uint8_t kUntouched = 0x5C;

struct Result {
  HapStatus status = HapStatus::BadArguments;
  std::size_t used = 0;
  HapTextureFormat format{};
  std::vector<std::uint8_t> bytes;  // the output after the call, all outputBytes of it
};

// Decodes into a heap block of exactly outputBytes (so that AddressSanitizer sees a write past
// it), filled with kUntouched beforehand.
Result Decode(const std::uint8_t* data, std::size_t size, std::size_t outputBytes,
              HapChunkThreads threads) {
  Result r;
  r.bytes.assign(outputBytes, kUntouched);
  r.status = DecodeHapFrame(data, size, r.bytes.empty() ? nullptr : r.bytes.data(), outputBytes,
                            &r.used, &r.format, threads);
  return r;
}

bool Untouched(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes)
    if (b != kUntouched) return false;
  return true;
}

bool SameFront(const Result& a, const Result& b, std::size_t n) {
  return n == 0 || std::memcmp(a.bytes.data(), b.bytes.data(), n) == 0;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

int HapDecoder(const std::uint8_t* data, std::size_t size) {
  const Result serial = Decode(data, size, kLargeOutput, HapChunkThreads::Serial);
  const Result parallel = Decode(data, size, kLargeOutput, HapChunkThreads::Parallel);
  Check(serial.status == parallel.status);
  if (serial.status != HapStatus::Ok) return 0;
  Check(serial.used == parallel.used && serial.used <= kLargeOutput);
  Check(serial.format == parallel.format);
  Check(SameFront(serial, parallel, serial.used));

  const std::size_t used = serial.used;
  for (HapChunkThreads threads : {HapChunkThreads::Serial, HapChunkThreads::Parallel,
                                  HapChunkThreads::Automatic}) {
    const Result exact = Decode(data, size, used, threads);
    if (used == 0) {
      // No output at all: refused for want of a place, unless the frame writes nothing.
      Check(exact.status == HapStatus::Ok || exact.status == HapStatus::BufferTooSmall);
      continue;
    }
    Check(exact.status == HapStatus::Ok && exact.used == used);
    Check(SameFront(serial, exact, used));
    const Result small = Decode(data, size, used - 1, threads);
    Check(small.status == HapStatus::BufferTooSmall);
    Check(Untouched(small.bytes));
  }
  return 0;
}

}  // namespace fuzz
