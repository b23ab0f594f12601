// Loads of an arbitrary movie, from memory and from a file, each followed by what an engine
// does with a movie that loaded: read its properties, play it for a moment while sending render
// events and copying frames out, seek, pause, stop, and free the player.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FuzzHost.h"
#include "FuzzTargets.h"
#include "plugin/Framewell.h"

namespace fuzz {
namespace {

// Steps of playback per input, each an Update, a render event and a frame copy, with this
// pause between two. The seed movies (three frames at 50 frames/s) end within the steps; a
// movie that claims more is cut off, so that one input costs at most a few tens of ms.
constexpr int kPlaySteps = 12;
constexpr auto kStepPause = std::chrono::milliseconds(4);
// The largest frame copied out whole; larger movies are copied in part (a corner of this size).
constexpr std::int32_t kMaxCopySide = 512;

// Copies the newest frame into a block of exactly the size the call is told.
void CopyFrame(std::int32_t handle, std::int32_t width, std::int32_t height) {
  width = std::clamp(width, 1, kMaxCopySide);
  height = std::clamp(height, 1, kMaxCopySide);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
  std::int32_t frame = -1;
  GetFramePixels(handle, pixels.data(), width, height, &frame);
}

void ReadProperties(std::int32_t handle) {
  GetWidth(handle);
  GetHeight(handle);
  GetFormat(handle);
  GetFrameDuration(handle);
  GetDurationFrames(handle);
  GetDurationSeconds(handle);
  IsOrientedTopDown(handle);
  GetFrameRate(handle);
  GetPlaybackRate(handle);
  GetAudioBalance(handle);
}

void Seek(std::int32_t handle) {
  SeekUnit(handle, 0.5f);
  SeekFrames(handle, static_cast<std::int32_t>(GetDurationFrames(handle)) - 1);
  SeekSeconds(handle, 0.0f);
}

void PlayFor(std::int32_t handle, std::int32_t width, std::int32_t height) {
  Play(handle);
  for (int step = 0; step < kPlaySteps; ++step) {
    Update(handle);
    UnityRenderEvent(kRenderEventId);
    CopyFrame(handle, width, height);
    GetCurrentPositionFrames(handle);
    GetCurrentPositionSeconds(handle);
    GetCaptureFrameRate(handle);
    if (IsFinishedPlaying(handle)) break;
    std::this_thread::sleep_for(kStepPause);
  }
}

// What an engine does with a movie that loaded.
void Exercise(std::int32_t handle, const LoadFlags& flags) {
  ReadProperties(handle);
  const std::int32_t width = GetWidth(handle);
  const std::int32_t height = GetHeight(handle);
  UnityRenderEvent(kRenderEventId);  // the paused movie's first frame
  CopyFrame(handle, width, height);
  if (flags.seekFirst) Seek(handle);
  PlayFor(handle, width, height);
  if (!flags.seekFirst) Seek(handle);
  UnityRenderEvent(kRenderEventId);
  if (void* frame = GetLastFrameBuffered(handle)) {
    volatile std::uint8_t first = *static_cast<const std::uint8_t*>(frame);
    (void)first;
  }
  GetFrameFromBufferAtTime(handle, GetLastFrameBufferedTime(handle));
  IsNextFrameReadyForGrab(handle);
  Pause(handle);
  CopyFrame(handle, width, height);
  Stop(handle);
}

DeviceApi ApiOf(const LoadFlags& flags) {
  if (!flags.createTextures) return DeviceApi::kNone;
  return flags.direct3D11 ? DeviceApi::kDirect3D11 : DeviceApi::kDirect3D9;
}

// Loads with `load(handle, flags)` under a fresh host and exercises what loaded.
template <class LoadFunction>
void LoadAndExercise(const LoadFlags& flags, LoadFunction&& load) {
  FuzzHost host(ApiOf(flags));
  SetUnityFeatures(flags.createTextures, false);
  const std::int32_t handle = GetInstanceHandle();
  if (load(handle)) Exercise(handle, flags);
  FreeInstanceHandle(handle);
}

std::u16string Utf16(const std::string& narrow) {
  return std::u16string(narrow.begin(), narrow.end());  // the scratch path is ASCII
}

// The file FileLoad writes each input to: one per process, so that parallel runs never share.
const std::string& ScratchPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("framewell-fuzz-" + std::to_string(getpid()) + ".movie"))
          .string();
  return path;
}

bool WriteScratch(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

}  // namespace

LoadFlags LoadFlags::FromByte(std::uint8_t b) {
  return {(b & 0x01) != 0, (b & 0x02) != 0, (b & 0x04) != 0, (b & 0x08) != 0,
          (b & 0x10) != 0, (b & 0x20) != 0, (b & 0x40) != 0, (b & 0x80) != 0};
}

int MemoryLoad(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const LoadFlags flags = LoadFlags::FromByte(data[size - 1]);
  // A block of its own, exactly the movie's size, so that a read past it is seen.
  const std::vector<std::uint8_t> movie(data, data + size - 1);
  LoadAndExercise(flags, [&](std::int32_t handle) {
    return LoadMovieFromMemory(handle, movie.empty() ? nullptr : movie.data(),
                               static_cast<std::uint32_t>(movie.size()), flags.acceptNativeFormats,
                               flags.useAudioDelay, flags.useAudioMixer, flags.bufferedPlayback);
  });
  return 0;
}

int FileLoad(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const LoadFlags flags = LoadFlags::FromByte(data[size - 1]);
  if (!WriteScratch(data, size - 1)) return 0;
  const std::u16string path = Utf16(ScratchPath());
  LoadAndExercise(flags, [&](std::int32_t handle) {
    return LoadMovie(handle, path.c_str(), flags.loadToMemory, flags.acceptNativeFormats,
                     flags.useAudioDelay, flags.useAudioMixer, flags.bufferedPlayback);
  });
  return 0;
}

void Shutdown() {
  Deinit();
  std::remove(ScratchPath().c_str());
}

}  // namespace fuzz
