// The framework's async file reader: a CAsyncReader over a file, whose single output pin
// offers MEDIATYPE_Stream with the subtype the file's first bytes named.
#pragma once

#include <dshow.h>
#include <streams.h>

#include <memory>
#include <string>

#include "platform/media/ff/ByteSource.h"

namespace fw::media {

// {E436EBB5-524F-11CE-9F53-0020AF0BA770}: the platform's class id of its async file reader.
inline constexpr CLSID CLSID_AsyncReader{0xE436EBB5, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// A CAsyncStream over an open file (pread: 64-bit offsets).
// Threads: the reader's worker thread and the parser's thread, each between Lock and Unlock;
// m_position is guarded by m_lock, the file needs none.
class CFileStream final : public CAsyncStream {
 public:
  explicit CFileStream(std::unique_ptr<FileByteSource> file) : m_file(std::move(file)) {}
  HRESULT SetPosition(LONGLONG llPos) override;
  HRESULT Read(BYTE* pbBuffer, DWORD dwBytesToRead, BOOL bAlign, DWORD* pdwBytesRead) override;
  LONGLONG Size(LONGLONG* pSizeAvailable = nullptr) override;
  DWORD Alignment() override { return 1; }
  void Lock() override { m_lock.Lock(); }
  void Unlock() override { m_lock.Unlock(); }

 private:
  std::unique_ptr<FileByteSource> m_file;
  CCritSec m_lock;
  LONGLONG m_position = 0;  // with m_lock
};

// Holds the stream so that it is made before and destroyed after the reader base.
struct FileStreamHolder {
  explicit FileStreamHolder(std::unique_ptr<FileByteSource> file) : stream(std::make_unique<CFileStream>(std::move(file))) {}
  std::unique_ptr<CFileStream> stream;
};

class CFileReader final : private FileStreamHolder, public CAsyncReader {
 public:
  CFileReader(std::unique_ptr<FileByteSource> file, REFGUID subtype, HRESULT* phr);
  STDMETHODIMP GetClassID(CLSID* pClsID) override;
};

}  // namespace fw::media
