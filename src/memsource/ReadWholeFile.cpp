/*
 * Loads files into memory in two ways. ReadWholeFile delivers the complete contents or nothing,
 * passing each failure through Refuse, which words the reason and yields the null result.
 * ReadFileHead takes a prefix and keeps whatever it managed to read.
 */
#include "memsource/ReadWholeFile.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace {

// Records a reason (and the calling thread's last error as an HRESULT when `call` is given).
std::unique_ptr<std::uint8_t[]> Refuse(std::string* whyNot, const char* reason, const char* call = nullptr) {
  if (whyNot == nullptr) return nullptr;
  *whyNot = reason;
  if (call != nullptr) {
    char status[64];
    std::snprintf(status, sizeof status, " (%s: 0x%08X)", call,
                  static_cast<unsigned>(HRESULT_FROM_WIN32(GetLastError())));
    *whyNot += status;
  }
  return nullptr;
}

// Closes the handle when it goes out of scope.
struct FileHandle {
  HANDLE h;
  ~FileHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

std::unique_ptr<std::uint8_t[]> ReadWholeFile(LPCWSTR path, std::uint32_t* size, std::string* whyNot) {
  if (size == nullptr) return Refuse(whyNot, "no size pointer was given");
  *size = 0;
  if (path == nullptr) return Refuse(whyNot, "no path was given");
  // Sharing only reads makes the open fail while another handle can write, and keeps new writers
  // out until this handle closes.
  FileHandle file{CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return Refuse(whyNot, "the file cannot be opened for reading", "CreateFileW");

  DWORD high = 0;
  const DWORD low = GetFileSize(file.h, &high);
  // 0xFFFFFFFF is also the valid low half of a size, such as 4 GiB minus 1 byte, so only the last
  // error tells failure apart.
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
    return Refuse(whyNot, "the file's size cannot be read", "GetFileSize");
  if (high != 0) return Refuse(whyNot, "the file is too large to read into memory (4 GiB or more)");
  if (low == 0) return Refuse(whyNot, "the file is empty");

  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[low]);
  if (!data) return Refuse(whyNot, "there is not enough memory to read the file into");
  DWORD got = 0;
  // Refuse runs before `file` is destroyed, so CloseHandle cannot disturb the last error it
  // reports.
  if (!ReadFile(file.h, data.get(), low, &got, nullptr)) return Refuse(whyNot, "the file cannot be read", "ReadFile");
  if (got != low) return Refuse(whyNot, "the file changed while it was read (fewer bytes than its size)");
  *size = low;
  return data;
}

std::vector<std::uint8_t> ReadFileHead(LPCWSTR path, std::size_t most, bool* whole) {
  std::vector<std::uint8_t> bytes;
  if (whole != nullptr) *whole = false;
  if (path == nullptr) return bytes;
  FileHandle file{CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(most);
  std::size_t got = 0;
  bool ended = false;
  while (got < most) {
    DWORD n = 0;
    // Keeps each request within a DWORD: for 2.5 MiB the loop asks for 1 MiB, 1 MiB, then 0.5 MiB.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(most - got, 1u << 20));
    if (!ReadFile(file.h, bytes.data() + got, want, &n, nullptr)) break;
    // Only a successful read of 0 bytes proves the end. A file of exactly `most` bytes ends the
    // loop by its condition first, so *whole stays false.
    if (n == 0) {
      ended = true;
      break;
    }
    got += n;
  }
  bytes.resize(got);
  if (whole != nullptr) *whole = ended;
  return bytes;
}
