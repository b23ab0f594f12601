/*
 * Serves an open file as a pull stream of bytes. SetPosition moves a cursor and Read copies from
 * it and advances it, so a caller that shares the stream between threads must keep both calls
 * inside one Lock/Unlock pair.
 */
#include "platform/media/FileReader.h"

#include <algorithm>

namespace fw::media {

HRESULT CFileStream::SetPosition(LONGLONG llPos) {
  CAutoLock lock(&m_lock);
  // The end itself is a valid position: a Read from there succeeds with 0 bytes.
  if (llPos < 0 || llPos > m_file->Length()) return S_FALSE;
  m_position = llPos;
  return S_OK;
}

HRESULT CFileStream::Read(BYTE* pbBuffer, DWORD dwBytesToRead, BOOL bAlign, DWORD* pdwBytesRead) {
  CAutoLock lock(&m_lock);
  if (pdwBytesRead != nullptr) *pdwBytesRead = 0;
  if (pbBuffer == nullptr || pdwBytesRead == nullptr) return E_POINTER;
  const int64_t remaining = std::max<int64_t>(m_file->Length() - m_position, 0);
  // A request past the end is shortened, not refused: with 100 bytes in the file and the position
  // at 90, asking for 64 returns S_OK and 10.
  const int count = static_cast<int>(std::min<int64_t>({static_cast<int64_t>(dwBytesToRead), remaining, 0x7FFFFFFF}));
  const int got = count > 0 ? m_file->Read(m_position, pbBuffer, count) : 0;
  if (got < 0) return E_FAIL;
  m_position += got;
  *pdwBytesRead = static_cast<DWORD>(got);
  return S_OK;
}

LONGLONG CFileStream::Size(LONGLONG* pSizeAvailable) {
  const LONGLONG size = m_file->Length();
  if (pSizeAvailable != nullptr) *pSizeAvailable = size;
  return size;
}

CFileReader::CFileReader(std::unique_ptr<FileByteSource> file, REFGUID subtype, HRESULT* phr)
    : FileStreamHolder(std::move(file)), CAsyncReader("FileReader", nullptr, stream.get(), phr) {
  m_mt.InitMediaType();
  m_mt.SetType(&MEDIATYPE_Stream);
  m_mt.SetSubtype(&subtype);
  m_mt.SetFormatType(&GUID_NULL);
  m_mt.bFixedSizeSamples = TRUE;
  m_mt.bTemporalCompression = FALSE;
  m_mt.lSampleSize = 1;
}

STDMETHODIMP CFileReader::GetClassID(CLSID* pClsID) {
  if (pClsID == nullptr) return E_POINTER;
  *pClsID = CLSID_AsyncReader;
  return S_OK;
}

}  // namespace fw::media
