// Random-access byte input for the FFmpeg layer. The file reader, the in-memory reader and the
// framework's IAsyncReader all feed the demuxer through this one interface.
#pragma once

#include <cstdint>
#include <string>

namespace fw::media {

// Thread: one reader at a time (the demuxer's owner); implementations that are shared with
// other readers (IAsyncReader) serialise on their own side.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to n bytes starting at `offset` into dst. Returns the number copied (fewer than
  // n only at the end of the data, 0 at or past the end), or -1 when the data cannot be read.
  virtual int Read(int64_t offset, uint8_t* dst, int n) = 0;
  // Total length in bytes, or -1 when unknown.
  virtual int64_t Length() = 0;
};

// A file opened read-only, read with pread (64-bit offsets, no shared file position, so
// concurrent readers need no lock).
class FileByteSource final : public ByteSource {
 public:
  FileByteSource() = default;
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  // Opens `utf8Path`; false when it cannot be opened or is not a regular file.
  bool Open(const std::string& utf8Path);
  bool IsOpen() const { return fd_ >= 0; }
  int Read(int64_t offset, uint8_t* dst, int n) override;
  int64_t Length() override { return length_; }

 private:
  int fd_ = -1;
  int64_t length_ = -1;
};

// Bytes held by the caller, who keeps them valid and unchanged while the source is used.
class MemoryByteSource final : public ByteSource {
 public:
  MemoryByteSource(const uint8_t* data, int64_t length) : data_(data), length_(length < 0 ? 0 : length) {}
  int Read(int64_t offset, uint8_t* dst, int n) override;
  int64_t Length() override { return length_; }

 private:
  const uint8_t* data_;
  int64_t length_;
};

}  // namespace fw::media
