/*
 * Reads byte ranges at given offsets, with pread from a file or memcpy from memory the caller
 * holds. Neither reader keeps a position, so reads may come in any order.
 */
#include "platform/media/ff/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fw::media {

FileByteSource::~FileByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileByteSource::Open(const std::string& utf8Path) {
  if (fd_ >= 0) return false;
  const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Checking the open descriptor rather than the path ties the type and length to the very file
  // being read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  length_ = static_cast<int64_t>(st.st_size);
  return true;
}

int FileByteSource::Read(int64_t offset, uint8_t* dst, int n) {
  if (fd_ < 0 || dst == nullptr || n < 0 || offset < 0) return -1;
  int done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_, dst + done, static_cast<size_t>(n - done), offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (got == 0) break;
    done += static_cast<int>(got);
  }
  return done;
}

int MemoryByteSource::Read(int64_t offset, uint8_t* dst, int n) {
  if (dst == nullptr || n < 0 || offset < 0) return -1;
  if (offset >= length_) return 0;
  // With 100 bytes held, a read of 64 at offset 90 copies 10. The count never exceeds n, so it
  // fits an int.
  const int64_t count = std::min<int64_t>(n, length_ - offset);
  std::memcpy(dst, data_ + offset, static_cast<size_t>(count));
  return static_cast<int>(count);
}


}  // namespace fw::media
