/*
 * Serves reads from a borrowed memory block at a position that SetPosition sets and Read advances,
 * with each access under one lock.
 */
#include "memsource/MemStream.h"

#include <cstring>

CMemStream::CMemStream(const BYTE* data, LONGLONG length)
    : memData(data), memLength(data != nullptr && length > 0 ? length : 0) {}

HRESULT CMemStream::SetPosition(LONGLONG position) {
  CAutoLock lock(&streamLock);
  if (position < 0 || position > memLength) return S_FALSE;
  memPosition = position;
  return S_OK;
}

HRESULT CMemStream::Read(BYTE* buffer, DWORD count, BOOL /*aligned: any offset will do*/,
                         DWORD* bytesRead) {
  CAutoLock lock(&streamLock);
  if (buffer == nullptr || bytesRead == nullptr) {
    if (bytesRead != nullptr) *bytesRead = 0;
    return S_OK;
  }
  // With memLength 10 and memPosition 8, a count of 5 copies 2 bytes and leaves the position at
  // 10; the next read reports 0.
  const LONGLONG left = detached ? 0 : memLength - memPosition;
  // Compared in 64 bits because `left` can exceed a DWORD; it is narrowed only when smaller than
  // `count`.
  const DWORD n = static_cast<LONGLONG>(count) > left ? static_cast<DWORD>(left) : count;
  if (n > 0) std::memcpy(buffer, memData + memPosition, n);
  memPosition += n;
  *bytesRead = n;
  return S_OK;
}

LONGLONG CMemStream::Size(LONGLONG* available) {
  CAutoLock lock(&streamLock);
  const LONGLONG length = detached ? 0 : memLength;
  if (available != nullptr) *available = length;
  return length;
}

void CMemStream::Detach() {
  CAutoLock lock(&streamLock);
  detached = true;
}

LONGLONG CMemStream::PositionForTesting() {
  CAutoLock lock(&streamLock);
  return memPosition;
}
