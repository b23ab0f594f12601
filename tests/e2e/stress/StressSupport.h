// Pieces shared by the whole-plug-in stress tests: the built library bound by name as the
// engine binds it, an engine render thread with a real OpenGL context, the movie fixtures and
// their engine textures, a watchdog that turns a hang into a failure, and the process's memory
// figures.
//
// Threads: the test body is the engine's scripting thread. RenderLoop owns the render thread;
// its public operations are called from the scripting thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PluginApi.h"

namespace stress {

inline constexpr std::int32_t kRenderEventId = 0x0FA10000;
inline constexpr std::int32_t kDeviceOpenGL = 0;
inline constexpr std::int32_t kDeviceInitialise = 0;
inline constexpr std::int32_t kDeviceShutdown = 1;

// True in an AddressSanitizer or ThreadSanitizer build, where memory figures mean nothing and
// everything runs several times slower.
bool SanitizerBuild();

// The plug-in library (FW_LIBRARY_PATH) opened once per process and never closed, with every
// export bound. Api() must only be used when Error() is empty.
class Plugin {
 public:
  static Plugin& Get();
  const host::FramewellApi& Api() const { return api_; }
  const std::string& Error() const { return error_; }

 private:
  Plugin();
  host::FramewellApi api_;
  std::string error_;
};

// A movie fixture and what the plug-in reports for it once loaded.
struct Movie {
  std::string name;        // below FW_FIXTURE_DIR, e.g. "media/h264_160x120.mp4"
  bool native = false;     // acceptNativeFormats for its loads
  std::u16string path;     // UTF-16 full path
  std::vector<std::uint8_t> bytes;  // the whole file, for LoadMovieFromMemory
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t format = 0;
};

std::string FixturePath(const std::string& name);
std::u16string ToUtf16(const std::string& ascii);
std::vector<std::uint8_t> ReadFile(const std::string& path);
// Loads the movie once into a scratch player to learn its geometry and format; false (with a
// message) when the fixture is missing or does not load.
// True for an AVI file, the one container that also loads from memory.
bool IsAvi(const std::string& name);
bool ProbeMovie(const host::FramewellApi& api, Movie& movie, std::string& error);

// An engine texture for frames of this format and geometry: BGRA texels (a packed 4:2:2 frame
// is half as many texels across) or DXT1/DXT5 blocks.
bool IsBlockFormat(std::int32_t format);
std::int32_t TextureTexelsAcross(std::int32_t format, std::int32_t width);

// The engine's render thread: an OpenGL context of its own, the device registered with
// UnitySetGraphicsDevice, and the render event sent at a fixed period. Work posted with Call
// runs on the render thread between two render events. After every render event the context's
// error flag is read: an upload of the wrong size (the pass seeing a half-replaced player)
// shows up there.
class RenderLoop {
 public:
  explicit RenderLoop(const host::FramewellApi& api) : api_(api) {}
  ~RenderLoop() { Stop(); }
  RenderLoop(const RenderLoop&) = delete;
  RenderLoop& operator=(const RenderLoop&) = delete;

  // Starts the thread, creates the context and registers the device. False with a message when
  // the context cannot be made.
  bool Start(std::chrono::microseconds period, std::string& error);
  // Sends the device's shutdown event, deletes the textures made by MakeTexture and joins.
  void Stop();
  // Runs f on the render thread and waits for it.
  void Call(const std::function<void()>& f);
  // A texture made on the render thread (kept until Stop); 0 on failure.
  std::uint32_t MakeTexture(std::int32_t format, std::int32_t width, std::int32_t height);
  // Waits until `count` more render events have been sent (gives up after `limit`).
  bool WaitEvents(std::uint64_t count, std::chrono::milliseconds limit);

  std::uint64_t Events() const { return events_.load(); }
  std::uint64_t GLErrors() const { return glErrors_.load(); }
  std::uint32_t FirstGLError() const { return firstGLError_.load(); }

 private:
  void Run(std::chrono::microseconds period);

  const host::FramewellApi& api_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // ---- guarded by mutex_ ----
  std::deque<std::function<void()>*> calls_;
  bool stop_ = false;
  bool ready_ = false;
  std::string startError_;
  std::vector<std::uint32_t> textures_;  // render thread's, deleted at Stop
  // ---- atomic ----
  std::atomic<std::uint64_t> events_{0};
  std::atomic<std::uint64_t> glErrors_{0};
  std::atomic<std::uint32_t> firstGLError_{0};
};

// Aborts the process with a message when Touch() has not been called for `limit`: a deadlock
// then fails the test at once instead of at CTest's timeout.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  void Touch(const char* step);

 private:
  const std::string what_;
  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;                                  // guarded by mutex_
  std::chrono::steady_clock::time_point last_;             // guarded by mutex_
  const char* step_ = "start";                             // guarded by mutex_
  std::thread thread_;
};

// The process's resident set (/proc/self/statm) and the heap bytes malloc has handed out and
// not had back (mallinfo2: arenas and mapped chunks), in bytes.
std::int64_t ResidentBytes();
std::int64_t HeapBytesInUse();

}  // namespace stress
