// Helpers for the end-to-end tests: whole movies through the exported functions, as the engine
// calls them (the exports are compiled into the test, so the platform's test hooks - the driven
// timeGetTime, the software Direct3D device - reach the same process-wide objects).
//
// Waiting: playback runs on the framework's streaming threads against a real clock, so every
// test waits for a condition with a generous timeout and leaves as soon as it holds; nothing
// depends on how fast the machine is.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/Framewell.h"

namespace e2e {

inline constexpr std::int32_t kRenderEvent = 0x0FA10000;
inline constexpr std::chrono::seconds kPatience{30};

inline std::string FixturePath(const std::string& relative) { return std::string(FW_FIXTURE_DIR) + "/" + relative; }

inline std::basic_string<FwChar16> Utf16(const std::string& ascii) {
  return std::basic_string<FwChar16>(ascii.begin(), ascii.end());
}

// Polls `condition` every few milliseconds until it holds or `patience` has passed.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}

// Load flags, in the order the exports take them.
struct LoadFlags {
  bool acceptNativeFormats = false;
  bool useAudioDelay = false;
  bool useAudioMixer = false;
  bool bufferedPlayback = false;
};

// How a movie reaches the player.
enum class Source { Path, PathToMemory, Memory };

inline const char* SourceName(Source s) {
  switch (s) {
    case Source::Path: return "path";
    case Source::PathToMemory: return "loadToMemory";
    case Source::Memory: return "memory";
  }
  return "?";
}

// The library initialised (Init is idempotent) and one player handle, freed at the end.
class Player {
 public:
  Player() {
    EXPECT_TRUE(Init());
    handle_ = GetInstanceHandle();
    EXPECT_GE(handle_, 0);
  }
  ~Player() {
    FreeInstanceHandle(handle_);
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  std::int32_t handle() const { return handle_; }

  bool Load(const std::string& path, Source source, const LoadFlags& flags = {}) {
    if (source == Source::Memory) return LoadBytes(ReadAll(path), flags);
    const std::basic_string<FwChar16> wide = Utf16(path);
    return LoadMovie(handle_, wide.c_str(), source == Source::PathToMemory, flags.acceptNativeFormats,
                     flags.useAudioDelay, flags.useAudioMixer, flags.bufferedPlayback);
  }
  // The bytes of the movie open before stay alive until the load has closed it (the host's
  // block must outlive the player's use of it); the new bytes keep their place when kept.
  bool LoadBytes(std::vector<std::uint8_t> bytes, const LoadFlags& flags = {}) {
    const bool loaded = LoadMovieFromMemory(handle_, bytes.empty() ? nullptr : bytes.data(),
                                            static_cast<std::uint32_t>(bytes.size()), flags.acceptNativeFormats,
                                            flags.useAudioDelay, flags.useAudioMixer, flags.bufferedPlayback);
    memory_ = std::move(bytes);
    return loaded;
  }

  // The newest frame as GetFramePixels copies it: `width` pixels of 4 bytes per row (for a
  // 2-byte layout pass half the movie's width), `rows` rows. Empty when the copy is refused.
  struct Frame {
    bool copied = false;
    std::int32_t number = -1;
    std::vector<std::uint8_t> bytes;
  };
  Frame Grab(std::int32_t width, std::int32_t rows) {
    Frame f;
    f.bytes.assign(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(rows), 0);
    f.copied = GetFramePixels(handle_, f.bytes.data(), width, rows, &f.number);
    if (!f.copied) f.bytes.clear();
    return f;
  }

  static std::vector<std::uint8_t> ReadAll(const std::string& path);

 private:
  std::int32_t handle_ = -1;
  std::vector<std::uint8_t> memory_;  // the block handed to LoadMovieFromMemory; outlives the movie
};

// The solid-colour fixtures (tests/fixtures/e2e.sh): frame n is one colour, BGRA.
struct Bgra {
  std::uint8_t b, g, r, a;
};
inline Bgra SolidColour(int n) {
  return {static_cast<std::uint8_t>((250 - 11 * n) & 0xFF), static_cast<std::uint8_t>((91 * n + 60) & 0xFF),
          static_cast<std::uint8_t>((37 * n + 20) & 0xFF), 255};
}
inline constexpr int kSolidFrames = 20;             // 2 s at 10 frames/s
inline constexpr std::int64_t kSolidFrameDuration = 1000000;
inline constexpr int kSolidWidth = 64;
inline constexpr int kSolidHeight = 48;

// The solid frame (0 .. frames - 1) whose colour is nearest the mean of the BGRA pixels (exact
// for raw video, nearest for a lossy codec); -1 for no pixels.
int IdentifySolidFrame(const std::vector<std::uint8_t>& bgra, int frames = kSolidFrames);

// The solid frame the player's newest pixels show and the number GetFramePixels gives it; -1
// for both when the copy is refused. `frames`: how many solid frames the movie has.
struct Shown {
  int byPixels = -1;
  std::int32_t number = -1;
};
inline Shown ShownFrame(Player& p, int frames = kSolidFrames) {
  const Player::Frame f = p.Grab(kSolidWidth, kSolidHeight);
  if (!f.copied) return {};
  return {IdentifySolidFrame(f.bytes, frames), f.number};
}

// Waits until the player shows `frame`; returns what it showed last.
inline Shown WaitForFrame(Player& p, int frame, int frames = kSolidFrames,
                          std::chrono::milliseconds patience = kPatience) {
  Shown s;
  WaitFor([&] {
    s = ShownFrame(p, frames);
    return s.byPixels == frame;
  }, patience);
  return s;
}

}  // namespace e2e
