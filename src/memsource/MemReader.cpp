/*
 * Builds a pull source over a block of memory. CreateMemorySource makes a stream over the block,
 * hands it to a reader that announces AVI data, and returns both with one reference taken on the
 * reader.
 */
#include "memsource/MemReader.h"

#include <memory>
#include <new>

namespace {
// The base's status is not examined; one per thread, so readers built on two threads at once
// never share it.
thread_local HRESULT g_ignoredStatus = S_OK;
}

CMemReader::CMemReader(CMemStream* stream, const CMediaType* type)
    : CAsyncReader(nullptr, nullptr, stream, &g_ignoredStatus) {
  if (type != nullptr) m_mt = *type;
}

CMemReader::CMemReader(std::unique_ptr<CMemStream> stream, const CMediaType* type)
    : CMemReader(stream.get(), type) {
  // The base already holds this stream's raw pointer; the move changes who deletes the stream, not
  // its address.
  ownedStream = std::move(stream);
}

CMediaType CMemReader::AviStreamType() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Stream);
  mt.SetSubtype(&MEDIASUBTYPE_Avi);
  mt.bFixedSizeSamples = TRUE;
  mt.SetTemporalCompression(FALSE);
  mt.lSampleSize = 1;
  mt.SetFormatType(&GUID_NULL);
  mt.ResetFormatBuffer();
  return mt;
}

HRESULT CreateMemorySource(const BYTE* data, LONGLONG length, CMemStream** stream, CMemReader** reader) {
  if (stream != nullptr) *stream = nullptr;
  if (reader != nullptr) *reader = nullptr;
  if (data == nullptr || stream == nullptr || reader == nullptr) return E_POINTER;
  if (length <= 0) return E_INVALIDARG;
  std::unique_ptr<CMemStream> s(new (std::nothrow) CMemStream(data, length));
  if (!s) return E_OUTOFMEMORY;
  const CMediaType type = CMemReader::AviStreamType();
  // Taken before the move below, which leaves `s` empty.
  CMemStream* const borrowed = s.get();
  // When this allocation yields null no constructor runs, so `s` still owns the stream and frees
  // it on return.
  auto* r = new (std::nothrow) CMemReader(std::move(s), &type);
  if (r == nullptr) return E_OUTOFMEMORY;
  r->NonDelegatingAddRef();
  *stream = borrowed;
  *reader = r;
  return S_OK;
}
