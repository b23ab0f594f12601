// Reference clocks: CSystemClock (monotonic, 100-ns units) and CManualClock (driven by tests).
//
// Contract (both): AdviseTime sets the event once the clock reaches baseTime + streamTime,
// at once when it is already there; AdvisePeriodic sets it at startTime and every period after
// it. Unadvise removes an advise; once Unadvise has returned the event is never set for it,
// so the event may be destroyed. Threads: any; the advise list is guarded by m_mutex, events
// are set with it held.
#pragma once

#include <dshow.h>
#include <combase.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CBaseReferenceClock : public CUnknown, public IReferenceClock {
 public:
  CBaseReferenceClock(const char* name, LPUNKNOWN outer, HRESULT* phr);
  ~CBaseReferenceClock() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override;
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override;
  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override;

  // Number of advises pending (tests use it to see that a renderer is waiting on the clock).
  size_t PendingAdviseCountForTesting();
  // Blocks until at least n advises are pending (no timing involved).
  void WaitForPendingAdvisesForTesting(size_t n);

 protected:
  // The clock's own time; must only increase. Called with m_mutex held.
  virtual REFERENCE_TIME GetPrivateTime() = 0;
  // Sets every due event (caller holds m_mutex); returns the earliest time still pending, or
  // INT64_MAX when none.
  REFERENCE_TIME FireDueLocked(REFERENCE_TIME now);
  // Called with m_mutex held after the advise list changed (the system clock wakes its thread).
  virtual void AdvisesChangedLocked() {}

  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0: one-shot
    HEVENT event;
  };
  std::mutex m_mutex;
  std::condition_variable m_adviseCv;  // signalled when the list changes
  std::vector<Advise> m_advises;       // guarded by m_mutex
  DWORD_PTR m_nextCookie = 1;          // guarded by m_mutex
};

// A time in units computed in double precision (a stream time divided by a playback rate, a
// reference time multiplied by one) as a REFERENCE_TIME: truncated toward zero, and saturated
// to the type's range so that the conversion is defined for every rate and time; NaN gives 0.
REFERENCE_TIME SaturatedReferenceTime(double units);

// The reference time at which stream time `streamTime` is due when stream time 0 was at `base`
// and the rate is `rate` (above 0): base + streamTime / rate, computed without overflow and held
// to 1 .. kLatestReferenceTime. A time beyond the clock's range is thus due at the last time a
// clock can show: it waits (for a state change), never "at once".
inline constexpr REFERENCE_TIME kLatestReferenceTime = INT64_MAX - 1;
REFERENCE_TIME DueReferenceTime(REFERENCE_TIME base, REFERENCE_TIME streamTime, double rate);
// now - base, saturated (a base far in the past, set for a rate far below 1, would overflow).
REFERENCE_TIME ElapsedSince(REFERENCE_TIME base, REFERENCE_TIME now);

// Monotonic time of the machine in 100-ns units, starting above 0. A worker thread sets
// advise events when their time comes. It sleeps until the earliest pending advise, but never
// longer than kMaxWait at a time: an advise due centuries ahead (which no sleep in nanoseconds
// could count) costs one wake-up a minute, never a busy loop.
class CSystemClock final : public CBaseReferenceClock {
 public:
  static constexpr REFERENCE_TIME kMaxWait = 60 * UNITS;

  CSystemClock(const char* name, LPUNKNOWN outer, HRESULT* phr);
  ~CSystemClock() override;
  static HRESULT Create(IReferenceClock** ppClock);  // one reference

  // How many times the worker thread has woken (tests use it to see the thread sleeping).
  std::uint64_t WakeUpsForTesting();

 protected:
  REFERENCE_TIME GetPrivateTime() override;
  void AdvisesChangedLocked() override;

 private:
  void ThreadProc();
  bool m_exit = false;         // guarded by m_mutex
  std::uint64_t m_wakeUps = 0;  // guarded by m_mutex
  std::thread m_thread;
};

// A clock that moves only when told: SetTime / Advance set every event that becomes due, on
// the calling thread, before they return. Starts at the given time (default 1).
class CManualClock final : public CBaseReferenceClock {
 public:
  explicit CManualClock(REFERENCE_TIME start = 1);
  static CManualClock* Create(REFERENCE_TIME start = 1);  // one reference

  // Moves the clock to t (never backwards: an earlier t is ignored).
  void SetTime(REFERENCE_TIME t);
  void Advance(REFERENCE_TIME delta);
  REFERENCE_TIME Now();

 protected:
  REFERENCE_TIME GetPrivateTime() override;

 private:
  REFERENCE_TIME m_now;  // guarded by m_mutex
};
