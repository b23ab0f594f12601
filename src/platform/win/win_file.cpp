// The wide file API over POSIX file descriptors.
//
// Handles are small integers issued by a process-wide table, never pointers, so a stale, forged
// or closed handle is recognised and refused instead of being dereferenced.
// Threads: any thread. The table is guarded by its mutex; an entry is shared (shared_ptr) so a
// call that found it keeps its descriptor open even if another thread closes the handle at the
// same time. The descriptor is closed when the last user lets go.
#include <windows.h>
#include <utf16.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// One open file. `readable` is false for a handle opened with desired access 0 (O_PATH).
struct FileEntry {
  int fd = -1;
  bool readable = false;
  FileEntry(int f, bool r) : fd(f), readable(r) {}
  FileEntry(const FileEntry&) = delete;
  FileEntry& operator=(const FileEntry&) = delete;
  ~FileEntry() {
    if (fd >= 0) ::close(fd);
  }
};

// Issues handle values 0x1000, 0x1004, ... (never null, never INVALID_HANDLE_VALUE).
class HandleTable {
 public:
  HANDLE Add(std::shared_ptr<FileEntry> entry) {
    std::scoped_lock lock(mutex_);
    next_ += 4;
    const std::uintptr_t key = next_;
    entries_.emplace(key, std::move(entry));
    return reinterpret_cast<HANDLE>(key);
  }
  std::shared_ptr<FileEntry> Find(HANDLE h) {
    std::scoped_lock lock(mutex_);
    auto it = entries_.find(reinterpret_cast<std::uintptr_t>(h));
    return it == entries_.end() ? nullptr : it->second;
  }
  std::shared_ptr<FileEntry> Remove(HANDLE h) {
    std::scoped_lock lock(mutex_);
    auto it = entries_.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == entries_.end()) return nullptr;
    auto entry = std::move(it->second);
    entries_.erase(it);
    return entry;
  }

 private:
  std::mutex mutex_;
  std::uintptr_t next_ = 0x1000 - 4;  // guarded by mutex_
  std::unordered_map<std::uintptr_t, std::shared_ptr<FileEntry>> entries_;  // guarded by mutex_
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: usable during static exit
  return *table;
}

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
    case EILSEQ: return ERROR_INVALID_NAME;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EIO: return ERROR_READ_FAULT;
    default: return ERROR_INVALID_PARAMETER;
  }
}

void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}


HANDLE Fail(DWORD error) {
  t_lastError = error;
  return INVALID_HANDLE_VALUE;
}

BOOL FailBool(DWORD error) {
  t_lastError = error;
  return FALSE;
}

}  // namespace

std::optional<std::string> Utf16ToUtf8(const char16_t* text) {
  if (text == nullptr) return std::nullopt;
  std::string out;
  for (const char16_t* p = text; *p != 0; ++p) {
    const char32_t u = *p;
    if (u >= 0xD800 && u <= 0xDBFF) {
      const char32_t low = p[1];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      Append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      ++p;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      Append(out, u);
    }
  }
  return out;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD creationDisposition,
                   DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (creationDisposition != OPEN_EXISTING) return Fail(ERROR_NOT_SUPPORTED);
  if ((desiredAccess & GENERIC_WRITE) != 0) return Fail(ERROR_ACCESS_DENIED);
  const auto utf8 = Utf16ToUtf8(path);
  if (!utf8) return Fail(ERROR_INVALID_NAME);
  if (utf8->empty()) return Fail(ERROR_PATH_NOT_FOUND);

  const bool readable = (desiredAccess & GENERIC_READ) != 0;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; cleared again below.
  const int flags = readable ? (O_RDONLY | O_CLOEXEC | O_NONBLOCK) : (O_PATH | O_CLOEXEC);
  int fd;
  do {
    fd = ::open(utf8->c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(ErrorFromErrno(errno));
  auto entry = std::make_shared<FileEntry>(fd, readable);

  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (readable) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  t_lastError = ERROR_SUCCESS;
  return Table().Add(std::move(entry));
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  if (size == nullptr) return FailBool(ERROR_INVALID_PARAMETER);
  const auto entry = Table().Find(file);
  if (!entry) return FailBool(ERROR_INVALID_HANDLE);
  struct stat st {};
  if (::fstat(entry->fd, &st) != 0) return FailBool(ErrorFromErrno(errno));
  size->QuadPart = static_cast<LONGLONG>(st.st_size);
  t_lastError = ERROR_SUCCESS;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(bytes >> 32);
  return static_cast<DWORD>(bytes & 0xFFFFFFFFu);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (overlapped != nullptr || bytesRead == nullptr) return FailBool(ERROR_INVALID_PARAMETER);
  const auto entry = Table().Find(file);
  if (!entry) return FailBool(ERROR_INVALID_HANDLE);
  if (!entry->readable) return FailBool(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && bytesToRead != 0) return FailBool(ERROR_INVALID_PARAMETER);

  auto* out = static_cast<unsigned char*>(buffer);
  DWORD total = 0;
  while (total < bytesToRead) {
    const ssize_t got = ::read(entry->fd, out + total, bytesToRead - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      *bytesRead = total;
      return FailBool(ErrorFromErrno(errno));
    }
    if (got == 0) break;  // end of file
    total += static_cast<DWORD>(got);
  }
  *bytesRead = total;
  t_lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  if (!Table().Remove(object)) return FailBool(ERROR_INVALID_HANDLE);
  t_lastError = ERROR_SUCCESS;
  return TRUE;
}
