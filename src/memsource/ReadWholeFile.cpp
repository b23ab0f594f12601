#include "memsource/ReadWholeFile.h"

#include <new>

namespace {

// Closes the handle when it goes out of scope.
struct FileHandle {
  HANDLE h;
  ~FileHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

std::unique_ptr<std::uint8_t[]> ReadWholeFile(LPCWSTR path, std::uint32_t* size) {
  if (size == nullptr) return nullptr;
  *size = 0;
  if (path == nullptr) return nullptr;
  FileHandle file{CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return nullptr;

  DWORD high = 0;
  const DWORD low = GetFileSize(file.h, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return nullptr;
  if (high != 0 || low == 0) return nullptr;  // 4 GiB or more, or empty

  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[low]);
  if (!data) return nullptr;
  DWORD got = 0;
  if (!ReadFile(file.h, data.get(), low, &got, nullptr) || got != low) return nullptr;
  *size = low;
  return data;
}
