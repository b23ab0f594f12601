// The movie path check: the path must name a regular file that opens for reading and that at
// least one of two size queries sees as non-empty. The path is used as given (relative paths
// are relative to the current directory). Nothing is left open. After a refusal, the reason
// in words (DescribePathRefusal).
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "player/DirectShowPlayer.h"

namespace {

// The UTF-16 path as a file-system path (UTF-8 here); false when it cannot be converted.
bool ToFsPath(LPCWSTR path, std::filesystem::path* out) {
  try {
    *out = std::filesystem::path(std::basic_string<WCHAR>(path));
    return true;
  } catch (...) {
    return false;
  }
}

// A regular file (symbolic links followed) that opens as an input stream. On Linux a
// directory opens for reading, and a FIFO would block the open, so the file type is tested
// before anything is opened.
bool CanOpenForReading(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || error) return false;
  std::ifstream stream(path);
  const bool good = stream.good();
  stream.close();
  return good;
}

// The size seen by a binary stream (its end position; -1 when that query fails), 0 when the
// file does not open.
std::int64_t FileSizeByStream(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return 0;
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  return file ? static_cast<std::int64_t>(end) : -1;
}

// The size the system reports for the path, asked without read access to the contents: a
// handle opened with no access (on Linux a path-only descriptor) and its status, so a file that
// the stream query cannot open still shows its size.
std::int64_t FileSizeByHandle(LPCWSTR path) {
  HANDLE file = CreateFileW(path, 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size{};
  size.QuadPart = 0;
  if (!GetFileSizeEx(file, &size)) size.QuadPart = 0;
  CloseHandle(file);
  return size.QuadPart;
}

}  // namespace

bool DirectShowPlayer::CheckMoviePath(LPCWSTR path) {
  if (path == nullptr || *path == 0) return false;
  std::filesystem::path fsPath;
  if (!ToFsPath(path, &fsPath)) return false;
  if (!CanOpenForReading(fsPath)) return false;
  if (FileSizeByStream(fsPath) != 0) return true;
  return FileSizeByHandle(path) > 0;
}

namespace {

// " (CreateFileW: 0x80070002)": what the platform answers when the path is opened for reading.
std::string OpenForReadingStatus(LPCWSTR path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return std::string();
  }
  char text[48];
  std::snprintf(text, sizeof text, " (CreateFileW: 0x%08X)", static_cast<unsigned>(HRESULT_FROM_WIN32(GetLastError())));
  return text;
}

const char* KindOfSpecialFile(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::fifo: return "a pipe (FIFO)";
    case std::filesystem::file_type::character: return "a character device";
    case std::filesystem::file_type::block: return "a block device";
    case std::filesystem::file_type::socket: return "a socket";
    default: return "neither a file nor a directory";
  }
}

}  // namespace

std::string DirectShowPlayer::DescribePathRefusal(LPCWSTR path) {
  if (path == nullptr || *path == 0) return "no path was given";
  std::filesystem::path fsPath;
  if (!ToFsPath(path, &fsPath)) return "it is not a valid UTF-16 path" + OpenForReadingStatus(path);
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::status(fsPath, error).type();
  switch (type) {
    case std::filesystem::file_type::not_found: return "it does not exist" + OpenForReadingStatus(path);
    case std::filesystem::file_type::directory: return "it is a directory" + OpenForReadingStatus(path);
    case std::filesystem::file_type::regular: {
      const std::string opened = OpenForReadingStatus(path);
      if (!opened.empty()) return "the file cannot be opened for reading" + opened;
      if (FileSizeByHandle(path) == 0) return "the file is empty (0 bytes)";
      return "the file cannot be opened for reading";
    }
    case std::filesystem::file_type::none:
    case std::filesystem::file_type::unknown:
      // A folder on the way that may not be searched, say.
      return "the file system does not say what it is" + OpenForReadingStatus(path);
    default:  // never opened: a pipe's open may wait for a writer, a device's have effects
      return std::string("it is not a regular file but ") + KindOfSpecialFile(type);
  }
}
