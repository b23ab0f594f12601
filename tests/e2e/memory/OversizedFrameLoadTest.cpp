// A movie of a few hundred bytes whose one video stream announces a 16384 x 12288 frame must not
// make a load reserve memory for frames it cannot hold: what a load takes stays in proportion
// to the movie. Each row is loaded (by path, and from memory where the container allows it)
// with and without native formats, played to its end when it loads, and closed; around it the
// process's address space and resident set are read from /proc/self/status, and their growth
// must stay below 1 GiB (the frames announced are 201 MB of DXT5 or 805 MB of BGRA each, and
// the renderer, the pool it offers upstream and the splitter used to reserve three or four of
// them each). The load itself must answer as it always has: such a movie is refused, or plays
// and shows no frame.
//
// Without native formats the platform's decoder tries the frame, and the stand-in's (libavcodec,
// as a real one would) takes a picture of the announced size for it, zero-filled: 768 MiB of
// the figures of those rows are the decoder's own, not the load's. A snappy HAP frame that
// claims the whole frame in its header makes that decoder take a texture buffer of the claimed
// size as well; that row runs with native formats only, where it meets the renderer.
//
// The address-space figure is the peak size during the load minus the size before it, so an
// earlier peak of the process can only make it larger, never hide a reservation. Under the
// sanitizers the figures mean nothing (shadow memory, quarantine): there the loads run and
// answer, without the memory bound.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CraftedMovies.h"
#include "plugin/Framewell.h"

namespace {

using fw::media::testing::AnnouncedVideo;
using fw::media::testing::FourCC;
using Bytes = std::vector<std::uint8_t>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::int64_t kGiB = std::int64_t{1} << 30;
constexpr std::int32_t kWidth = 16384;
constexpr std::int32_t kHeight = 12288;

// The process's memory figures in bytes (VmSize, VmPeak, VmRSS, VmHWM of /proc/self/status).
struct ProcessMemory {
  std::int64_t size = -1;
  std::int64_t peakSize = -1;
  std::int64_t resident = -1;
  std::int64_t peakResident = -1;

  static ProcessMemory Read() {
    ProcessMemory m;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      std::istringstream fields(line);
      std::string key;
      std::int64_t kib = -1;
      fields >> key >> kib;
      if (key == "VmSize:") m.size = kib * 1024;
      else if (key == "VmPeak:") m.peakSize = kib * 1024;
      else if (key == "VmRSS:") m.resident = kib * 1024;
      else if (key == "VmHWM:") m.peakResident = kib * 1024;
    }
    return m;
  }
  // Starts the resident peak again from the current resident set (Linux 4.0 and later).
  static bool ResetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
  }
};

// A stored DXT5 section of 8 bytes: a valid HAP frame header, far too short for the frame.
Bytes ShortHapFrame() { return {0x08, 0x00, 0x00, 0xAE, 1, 2, 3, 4, 5, 6, 7, 8}; }

// A snappy DXT5 section whose stream claims the whole 16384 x 12288 frame (201326592 bytes) in
// its length header and holds two bytes of data.
Bytes ClaimingSnappyHapFrame() {
  return {0x08, 0x00, 0x00, 0xBE, 0x80, 0x80, 0x80, 0x60, 0x00, 0x04, 0x00, 0x00};
}

AnnouncedVideo Hap5(Bytes frame) {
  AnnouncedVideo v;
  v.fourcc = FourCC('H', 'a', 'p', '5');
  v.width = kWidth;
  v.height = kHeight;
  v.frame = std::move(frame);
  return v;
}

struct Row {
  const char* name;
  std::function<Bytes()> movie;
  const char* extension;  // ".avi" rows are also loaded from memory
  // The answer of the load with and without native formats (none: not loaded without them).
  bool loadsNative;
  std::optional<bool> loadsPlain;
};

const Row kRows[] = {
    {"matroska_hap_alpha_no_duration",
     [] {
       AnnouncedVideo v = Hap5(ShortHapFrame());
       v.matroskaDuration = false;
       return AnnouncingMatroska(v);
     },
     ".mkv", false, false},
    {"matroska_hap_alpha", [] { return AnnouncingMatroska(Hap5(ShortHapFrame())); }, ".mkv", true, true},
    {"avi_hap_alpha", [] { return AnnouncingAvi(Hap5(ShortHapFrame())); }, ".avi", true, true},
    {"avi_hap_alpha_snappy_claiming_the_frame", [] { return AnnouncingAvi(Hap5(ClaimingSnappyHapFrame())); },
     ".avi", true, std::nullopt},
    {"avi_hap_alpha_lying_index",
     [] {
       AnnouncedVideo v = Hap5(ShortHapFrame());
       v.indexedBytes = 0x7FFFFFF0;
       v.suggestedBufferBytes = 0x7FFFFFF0;
       return AnnouncingAvi(v);
     },
     ".avi", true, true},
    {"avi_bgra",
     [] {
       AnnouncedVideo v;
       v.width = kWidth;
       v.height = kHeight;
       v.bitCount = 32;
       v.frame = Bytes(12, 0x7F);
       return AnnouncingAvi(v);
     },
     ".avi", true, true},
};

enum class Via { Path, Memory };

struct Case {
  const Row* row;
  bool native;
  Via via;
};

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Row& row : kRows)
    for (bool native : {true, false})
      for (Via via : {Via::Path, Via::Memory})
        if ((native || row.loadsPlain) && (via == Via::Path || std::string(row.extension) == ".avi"))
          cases.push_back({&row, native, via});
  return cases;
}

std::string NameOf(const Case& c) {
  return std::string(c.row->name) + (c.native ? "_native" : "_plain") + (c.via == Via::Memory ? "_from_memory" : "");
}
std::string CaseName(const testing::TestParamInfo<Case>& info) { return NameOf(info.param); }
void PrintTo(const Case& c, std::ostream* out) { *out << NameOf(c); }

std::string ScratchFile(const std::string& name, const Bytes& bytes) {
  const std::string path = "/tmp/fw-oversized-" + std::to_string(::getpid()) + "-" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? path : std::string();
}

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return true;
}

class OversizedFrameLoad : public testing::TestWithParam<Case> {};

TEST_P(OversizedFrameLoad, ReservesInProportionToTheMovieAndAnswersAsBefore) {
  const Case& c = GetParam();
  const Bytes bytes = c.row->movie();
  ASSERT_LT(bytes.size(), 512u);
  const std::string path = ScratchFile(c.row->name + std::string(c.row->extension), bytes);
  ASSERT_FALSE(path.empty());
  const std::u16string widePath(path.begin(), path.end());

  ASSERT_TRUE(Init());
  // A small movie through the same filters first, so that what the process sets up once (the
  // C library's per-thread arenas, the codec libraries' tables) is not counted as the load's.
  {
    const std::int32_t warmUp = GetInstanceHandle();
    ASSERT_GE(warmUp, 0);
    const std::string fixture = std::string(FW_FIXTURE_DIR) + "/media/hap_alpha_64x48.avi";
    const std::u16string wide(fixture.begin(), fixture.end());
    ASSERT_TRUE(LoadMovie(warmUp, wide.c_str(), false, c.native, false, false, false)) << fixture;
    Play(warmUp);
    EXPECT_TRUE(WaitFor([&] { return IsFinishedPlaying(warmUp); }));
    FreeInstanceHandle(warmUp);
  }
  const std::int32_t handle = GetInstanceHandle();
  ASSERT_GE(handle, 0);

  const bool resetResident = ProcessMemory::ResetResidentPeak();
  const ProcessMemory before = ProcessMemory::Read();
  const bool loaded =
      c.via == Via::Memory
          ? LoadMovieFromMemory(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), c.native, false,
                                false, false)
          : LoadMovie(handle, widePath.c_str(), false, c.native, false, false, false);
  if (loaded) {
    // The one frame goes through the whole graph: the movie plays to its end and shows nothing.
    Play(handle);
    EXPECT_TRUE(WaitFor([&] { return IsFinishedPlaying(handle); }));
    EXPECT_EQ(GetLastFrameBuffered(handle), nullptr);
  }
  FreeInstanceHandle(handle);
  const ProcessMemory after = ProcessMemory::Read();
  std::remove(path.c_str());

  EXPECT_EQ(loaded, c.native ? c.row->loadsNative : *c.row->loadsPlain);
  const std::int64_t reserved = after.peakSize - before.size;
  const std::int64_t resident = after.peakResident - before.resident;
  std::printf("%s: %zu bytes, %s; address space +%lld MiB at the peak, resident +%lld MiB at the peak%s\n",
              c.row->name, bytes.size(), loaded ? "loaded" : "refused", static_cast<long long>(reserved >> 20),
              static_cast<long long>(resident >> 20), resetResident ? "" : " (resident peak not reset)");
  if (kSanitized) return;
  ASSERT_GT(before.size, 0) << "no /proc/self/status";
  EXPECT_LT(reserved, kGiB);
  if (resetResident) {
    EXPECT_LT(resident, kGiB);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, OversizedFrameLoad, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
