// The log seam over the Windows platform (declarations: src/platform/win/include/log_seam.h).
#include <windows.h>

#include <cstdio>
#include <string>

#include <log_seam.h>

std::FILE* OpenFileForAppendUtf8(const char* utf8Path) {
  if (utf8Path == nullptr) return nullptr;
  // Strict conversion: a path that is not valid UTF-8 names no file.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, wide.data(), n) != n) return nullptr;
  return _wfopen(wide.c_str(), L"ab");
}

// OutputDebugStringA hands its text to a debugger (or a session-wide debug viewer); the
// process itself is given no way to hear it.
bool ListenToDebugOutput(DebugOutputListener listener) { return listener == nullptr; }
