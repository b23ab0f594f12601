// CMemReader: a pull source whose one output pin serves a CMemStream through IAsyncReader.
//
// Ownership: reference-counted (created with a count of 0: the creator's AddRef or
// QueryInterface takes it to 1). A stream given by pointer is borrowed and must outlive the
// reader; one given by unique_ptr (CreateMemorySource's) is owned and deleted with the reader.
// The stream's bytes are borrowed either way (see CMemStream::Detach). Never created through
// COM.
// Threads: those of CAsyncReader (graph thread, parser thread, the kit's worker thread).
#pragma once

#include <streams.h>

#include <memory>

#include "memsource/MemStream.h"

class CMemReader : public CAsyncReader {
 public:
  // type: the media type the output pin offers (copied).
  CMemReader(CMemStream* stream, const CMediaType* type);
  CMemReader(std::unique_ptr<CMemStream> stream, const CMediaType* type);

  // Self-registration: nothing to do.
  STDMETHODIMP Register() override { return S_OK; }
  STDMETHODIMP Unregister() override { return S_OK; }

  // The type announced for every memory source, whatever the bytes hold: a stream of AVI data
  // (MEDIATYPE_Stream / MEDIASUBTYPE_Avi, fixed-size samples of size 1, no format block).
  static CMediaType AviStreamType();

 private:
  std::unique_ptr<CMemStream> ownedStream;  // null for a borrowed stream
};

// Builds a stream over the block and a reader over it with the AVI stream type. On success the
// caller holds one reference on *reader, which owns *stream: the stream stays valid while that
// reference is held. Before the block is freed, Detach the stream (a parser may still hold the
// reader after the graph has let it go). E_POINTER for a null block or null out pointers, E_INVALIDARG for a length that is
// not above 0, E_OUTOFMEMORY; on failure both out pointers are null.
HRESULT CreateMemorySource(const BYTE* data, LONGLONG length, CMemStream** stream, CMemReader** reader);
