#include <windows.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<DebugOutputSinkForTesting> g_sink{nullptr};
std::atomic<void*> g_sinkContext{nullptr};

// True when a tracer (a debugger) is attached to this process.
bool DebuggerAttached() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      attached = std::strtol(line + 10, nullptr, 10) != 0;
      break;
    }
  }
  std::fclose(f);
  return attached;
}

}  // namespace

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  if (auto sink = g_sink.load(std::memory_order_acquire)) sink(text, g_sinkContext.load());
  if (DebuggerAttached()) std::fputs(text, stderr);
}

void SetDebugOutputSinkForTesting(DebugOutputSinkForTesting sink, void* context) {
  g_sinkContext.store(context);
  g_sink.store(sink, std::memory_order_release);
}
