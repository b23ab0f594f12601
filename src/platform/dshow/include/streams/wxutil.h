// Small utilities of the kit: critical sections with a scoped lock, the REFERENCE_TIME helper
// CRefTime and wide-string helpers. The event object CAMEvent is in streams/seam.h.
#pragma once

#include <dshow.h>
#include <combase.h>

#include "streams/seam.h"

// A recursive lock over CRITICAL_SECTION. The thread that holds it may take it again.
class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { EnterCriticalSection(&m_CritSec); }
  void Unlock() { LeaveCriticalSection(&m_CritSec); }
  // std::lockable names, so that std::scoped_lock works with a CCritSec too.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  CRITICAL_SECTION m_CritSec;
};

// Holds a CCritSec for its scope.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// A REFERENCE_TIME with conversions.
class CRefTime {
 public:
  REFERENCE_TIME m_time = 0;

  constexpr CRefTime() = default;
  constexpr CRefTime(REFERENCE_TIME t) : m_time(t) {}
  constexpr operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator+=(REFERENCE_TIME t) { m_time += t; return *this; }
  CRefTime& operator-=(REFERENCE_TIME t) { m_time -= t; return *this; }
  constexpr LONG Millisecs() const { return static_cast<LONG>(m_time / MILLISECONDS); }
  constexpr REFERENCE_TIME GetUnits() const { return m_time; }
};

constexpr REFERENCE_TIME MILLISECONDS_TO_100NS_UNITS(LONGLONG ms) { return ms * MILLISECONDS; }

// Helpers for WCHAR strings (the platform's wide strings are 16-bit here).
std::size_t FwWcslen(LPCWSTR s);
// Copies at most cap - 1 units and terminates; cap 0 copies nothing.
void FwWcsncpy(WCHAR* dst, LPCWSTR src, std::size_t cap);
// A CoTaskMemAlloc'd copy; null for a null source or when memory runs out.
LPWSTR FwWcsdupTaskMem(LPCWSTR s);
