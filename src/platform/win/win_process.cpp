// The process, its debug-output channel and the log file the host names (log_seam.h).
//
// OutputDebugStringA, as on the platform: the text goes to a debugger, never to the process's
// standard output or standard error; without a listener (the stand-in's debugger, attached
// through ListenToDebugOutput) it goes nowhere. The test sink hears it too.
// Threads: any. The listener and the sink are read at each call; ListenToDebugOutput waits for
// the calls of a listener it replaces to finish.
#include <windows.h>

#include <log_seam.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace {

std::atomic<DebugOutputSinkForTesting> g_sink{nullptr};
std::atomic<void*> g_sinkContext{nullptr};

// Held shared by every call that passes text to the listener, exclusively while it changes.
// Never destroyed: a streaming thread may still send text while the process exits.
std::shared_mutex& ListenerLock() {
  static auto* lock = new std::shared_mutex;
  return *lock;
}
DebugOutputListener g_listener = nullptr;  // guarded by ListenerLock()
std::atomic<bool> g_listening{false};      // g_listener != nullptr, for a cheap test

}  // namespace

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  if (auto sink = g_sink.load(std::memory_order_acquire)) sink(text, g_sinkContext.load());
  if (!g_listening.load(std::memory_order_acquire)) return;
  std::shared_lock lock(ListenerLock());
  if (g_listener != nullptr) g_listener(text);
}

void SetDebugOutputSinkForTesting(DebugOutputSinkForTesting sink, void* context) {
  g_sinkContext.store(context);
  g_sink.store(sink, std::memory_order_release);
}

bool ListenToDebugOutput(DebugOutputListener listener) {
  std::unique_lock lock(ListenerLock());
  g_listener = listener;
  g_listening.store(listener != nullptr, std::memory_order_release);
  return true;
}

std::FILE* OpenFileForAppendUtf8(const char* utf8Path) {
  if (utf8Path == nullptr) return nullptr;
  // O_NONBLOCK keeps the open of a FIFO without a reader from waiting for one (it fails
  // instead); writes block as usual once it is open.
  int fd;
  do {
    fd = ::open(utf8Path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "ab");
  if (file == nullptr) ::close(fd);
  return file;
}
