// CMemStream: the async-reader kit's byte stream over a block of memory.
//
// Ownership: the bytes are borrowed; the stream never copies or frees them, and the owner keeps
// them valid and unchanged until the stream is destroyed or detached from them (Detach).
// Threads: the reader's worker thread and the parser's thread read concurrently. Every
// position-and-read pair runs between Lock and Unlock; Read takes streamLock again, so it is
// recursive. memPosition and detached are guarded by streamLock; memData and memLength never
// change.
#pragma once

#include <streams.h>

class CMemStream : public CAsyncStream {
 public:
  // A null block or a negative length gives an empty stream (every read returns 0 bytes).
  CMemStream(const BYTE* data, LONGLONG length);
  ~CMemStream() override = default;
  CMemStream(const CMemStream&) = delete;
  CMemStream& operator=(const CMemStream&) = delete;

  // S_FALSE and no change for a position below 0 or beyond memLength; memLength itself is valid.
  HRESULT SetPosition(LONGLONG position) override;
  // Copies min(count, bytes left) bytes from memPosition, advances it; always S_OK. A null
  // buffer or a null count pointer copies nothing (and reports 0 where it can).
  HRESULT Read(BYTE* buffer, DWORD count, BOOL aligned, DWORD* bytesRead) override;
  // memLength, also written to *available when given: every byte is available at once.
  LONGLONG Size(LONGLONG* available = nullptr) override;
  DWORD Alignment() override { return 1; }
  void Lock() override { streamLock.Lock(); }
  void Unlock() override { streamLock.Unlock(); }

  // Lets go of the bytes: once it returns, no read touches them (a read in progress has
  // finished), every later read copies nothing and Size answers 0. The bytes may be freed then,
  // while parsers that still hold the reader (the platform's splitters read from a thread of
  // their own for as long as they live) keep the stream itself alive.
  void Detach();

  LONGLONG PositionForTesting();

 private:
  CCritSec streamLock;
  const BYTE* const memData;
  const LONGLONG memLength;
  LONGLONG memPosition = 0;  // with streamLock
  bool detached = false;     // with streamLock
};
