// The few dlfcn calls the shared tests make, over LoadLibraryW and GetProcAddress, so that the
// tests that load the plug-in by name run unchanged against Framewell-x64.dll. Windows tests
// only.
#pragma once

#include <windows.h>

#include <string>

constexpr int RTLD_NOW = 2;
constexpr int RTLD_LOCAL = 0;

namespace fw_test_dl {
inline std::string& LastError() {
  static thread_local std::string error;
  return error;
}
}  // namespace fw_test_dl

// path: UTF-8 (ASCII in practice); a Unix absolute path reaches the file through Wine's Z:.
inline void* dlopen(const char* path, int) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  std::wstring wide(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), n);
  HMODULE module = LoadLibraryW(wide.c_str());
  if (module == nullptr) fw_test_dl::LastError() = "LoadLibraryW failed: " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

inline void* dlsym(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

inline int dlclose(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : 1; }

inline const char* dlerror() { return fw_test_dl::LastError().c_str(); }
