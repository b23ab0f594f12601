/*
 * Gives the stress tests an engine's surroundings for the plug-in: its exports bound once per
 * process, fixtures probed for their geometry, and a thread with its own OpenGL context that sends
 * render events at a steady period. The scripting and render threads share a queue of pointers, a
 * stop flag and one condition variable under one mutex; starting, posting work and stopping all
 * signal through that variable. The event and error counters are atomics, read without the lock.
 * The watchdog has a thread and a mutex of its own, and the memory figures are read directly from
 * /proc and malloc.
 */
#include "StressSupport.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/gl/HeadlessGLContext.h"

namespace stress {

// GCC announces a sanitizer with the __SANITIZE_ macros, Clang through __has_feature. The second
// test is nested because a preprocessor without __has_feature could not parse its call, even
// behind a false defined().
bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// ---- Plugin -------------------------------------------------------------------------------------

Plugin& Plugin::Get() {
  static Plugin plugin;
  return plugin;
}

Plugin::Plugin() {
  // Never closed, not even at exit: the engine unloads the library only with the process, and
  // the leak check at exit needs the library's code mapped to name the frames of its reports.
  std::unique_ptr<host::PluginLibrary> opened = host::PluginLibrary::Open(FW_LIBRARY_PATH, error_);
  // release() gives up ownership, so no destructor closes the library. The static pointer keeps
  // the object reachable, and the leak check therefore does not report it.
  static host::PluginLibrary* const library = opened.release();
  if (library == nullptr) {
    if (error_.empty()) error_ = "cannot open " + std::string(FW_LIBRARY_PATH);
    return;
  }
  std::string missing;
  if (!host::BindExports(library->Resolver(), api_, missing)) error_ = "missing exports: " + missing;
}

// ---- Movies -------------------------------------------------------------------------------------

std::string FixturePath(const std::string& name) { return std::string(FW_FIXTURE_DIR) + "/" + name; }

// Widens each char to one UTF-16 unit without decoding, which is correct for ASCII paths.
std::u16string ToUtf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A file that cannot be opened gives an empty vector, just like an empty file; ProbeMovie reports
// both as a missing fixture.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsAvi(const std::string& name) {
  // The length is tested first because size() - 4 would wrap around for a shorter name. The
  // comparison is case-sensitive.
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".avi") == 0;
}

bool ProbeMovie(const host::FramewellApi& api, Movie& movie, std::string& error) {
  const std::string full = FixturePath(movie.name);
  movie.path = ToUtf16(full);
  movie.bytes = ReadFile(full);
  if (movie.bytes.empty()) {
    error = "fixture missing: " + full;
    return false;
  }
  const std::int32_t handle = api.GetInstanceHandle();
  if (handle < 0) {
    error = "no player handle";
    return false;
  }
  const bool loaded = api.LoadMovie(handle, movie.path.c_str(), false, movie.native, false, false, false);
  movie.width = api.GetWidth(handle);
  movie.height = api.GetHeight(handle);
  movie.format = api.GetFormat(handle);
  // The handle goes back before the result is judged, so a failed load does not keep a player;
  // geometry and format must be read before this.
  api.FreeInstanceHandle(handle);
  if (!loaded || movie.width <= 0 || movie.height <= 0) {
    error = "fixture does not load: " + full;
    return false;
  }
  return true;
}

bool IsBlockFormat(std::int32_t format) { return format == 9 || format == 10 || format == 11; }

std::int32_t TextureTexelsAcross(std::int32_t format, std::int32_t width) {
  // Packed 4:2:2 (formats 1 to 4): two pixels in one 4-byte texel.
  return format >= 1 && format <= 4 ? width * 2 / 4 : width;
}

// ---- RenderLoop ---------------------------------------------------------------------------------

bool RenderLoop::Start(std::chrono::microseconds period, std::string& error) {
  thread_ = std::thread([this, period] { Run(period); });
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return ready_ || !startError_.empty(); });
  if (!startError_.empty()) {
    error = startError_;
    lock.unlock();
    // Joining here leaves thread_ not joinable, so a later Stop, Call or destructor returns at
    // once.
    thread_.join();
    return false;
  }
  return true;
}

void RenderLoop::Stop() {
  // Makes Stop repeatable: the destructor calls it again after an explicit Stop, and it also runs
  // after a failed Start.
  if (!thread_.joinable()) return;
  {
    std::scoped_lock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// The queue holds a pointer to a function on this stack frame, which stays valid because Call
// returns only after finished is set. Run executes it with mutex_ released, so f may lock mutex_
// itself, as MakeTexture's does; f must not call Call, which would wait for its own thread.
void RenderLoop::Call(const std::function<void()>& f) {
  bool finished = false;
  std::function<void()> wrapped = [&] {
    f();
    std::scoped_lock lock(mutex_);
    finished = true;
  };
  std::unique_lock lock(mutex_);
  // Without a running thread f is skipped, and MakeTexture then returns 0.
  if (!thread_.joinable() || stop_) return;
  calls_.push_back(&wrapped);
  wake_.notify_all();
  wake_.wait(lock, [&] { return finished; });
}

std::uint32_t RenderLoop::MakeTexture(std::int32_t format, std::int32_t width, std::int32_t height) {
  std::uint32_t name = 0;
  Call([&] {
    if (IsBlockFormat(format)) {
      name = headless_gl::CreateTextureCompressed(
          format == 9 ? headless_gl::kCompressedDxt1 : headless_gl::kCompressedDxt5, width, height);
    } else {
      name = headless_gl::CreateTextureBGRA(TextureTexelsAcross(format, width), height);
    }
    headless_gl::TakeError();  // the creation's own state is not the render pass's
    if (name != 0) {
      std::scoped_lock lock(mutex_);
      textures_.push_back(name);
    }
  });
  return name;
}

bool RenderLoop::WaitEvents(std::uint64_t count, std::chrono::milliseconds limit) {
  // An event is counted when it returns, so one already under way at this point counts towards the
  // target.
  const std::uint64_t target = events_.load() + count;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (events_.load() < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void RenderLoop::Run(std::chrono::microseconds period) {
  HeadlessGLContext context;
  if (!context.Create()) {
    std::scoped_lock lock(mutex_);
    startError_ = "no OpenGL context: " + context.Error();
    wake_.notify_all();
    return;
  }
  // Registered before ready_ is set, so the device is known to the plug-in when Start returns.
  api_.UnitySetGraphicsDevice(nullptr, kDeviceOpenGL, kDeviceInitialise);
  {
    std::scoped_lock lock(mutex_);
    ready_ = true;
  }
  wake_.notify_all();

  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // The lock is dropped during each call, so the queue is tested again every time; pending work
    // is finished before the next render event.
    while (!calls_.empty()) {
      std::function<void()>* call = calls_.front();
      calls_.pop_front();
      lock.unlock();
      (*call)();  // takes mutex_ to say it finished
      lock.lock();
      wake_.notify_all();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) {
      lock.unlock();
      api_.UnityRenderEvent(kRenderEventId);
      if (const std::uint32_t error = headless_gl::TakeError()) {
        std::uint32_t none = 0;
        // Succeeds only while the stored value is 0: later errors raise the count but leave the
        // first code in place.
        firstGLError_.compare_exchange_strong(none, error);
        glErrors_.fetch_add(1);
      }
      events_.fetch_add(1);
      lock.lock();
      // Adding to next rather than to now keeps the events on a fixed grid. With a period of 8 ms
      // and next at 100, an event at 103 is followed by 108; at 120, 108 is already past and next
      // becomes 128.
      next += period;
      if (next < now) next = now + period;  // a late machine sends late, never in a burst
    }
    wake_.wait_until(lock, next, [this] { return stop_ || !calls_.empty(); });
  }
  // Call and Stop both come from the scripting thread, so no call is pending here.
  const std::vector<std::uint32_t> textures = std::move(textures_);
  lock.unlock();
  // Shutdown is sent while the context and textures still exist; the textures go next, and the
  // context last, when Run returns.
  api_.UnitySetGraphicsDevice(nullptr, kDeviceOpenGL, kDeviceShutdown);
  for (std::uint32_t name : textures) headless_gl::DeleteTexture(name);
}

// ---- Watchdog -----------------------------------------------------------------------------------

Watchdog::Watchdog(std::string what, std::chrono::seconds limit)
    : what_(std::move(what)), limit_(limit), last_(std::chrono::steady_clock::now()) {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!finished_) {
      // Tested about every 200 ms, so the abort can come that much after the limit. A stuck thread
      // cannot be joined, hence abort rather than a test failure.
      if (std::chrono::steady_clock::now() - last_ > limit_) {
        std::fprintf(stderr, "%s: no progress for %lld s after step \"%s\": deadlock?\n", what_.c_str(),
                     static_cast<long long>(limit_.count()), step_);
        std::fflush(stderr);
        std::abort();
      }
      done_.wait_for(lock, std::chrono::milliseconds(200));
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::scoped_lock lock(mutex_);
    finished_ = true;
  }
  done_.notify_all();
  thread_.join();
}

// Keeps the pointer, not a copy: step must outlive the watchdog, as a string literal does.
void Watchdog::Touch(const char* step) {
  std::scoped_lock lock(mutex_);
  last_ = std::chrono::steady_clock::now();
  step_ = step;
}

// ---- Memory -------------------------------------------------------------------------------------

std::int64_t ResidentBytes() {
  long size = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The first two fields are the total and resident sizes in pages, hence the multiplication by
    // the page size below. A failed open or parse gives 0.
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::int64_t>(resident) * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

std::int64_t HeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  // Large blocks are mapped outside the arenas and counted in hblkhd alone, so both figures are
  // needed.
  return static_cast<std::int64_t>(info.uordblks) + static_cast<std::int64_t>(info.hblkhd);
}

}  // namespace stress
