/*
 * Implements reference clocks that signal an event or semaphore when a requested time arrives. The
 * base class keeps the pending advises in a list under m_mutex, and FireDueLocked signals and
 * reschedules them against GetPrivateTime, which each clock supplies. CSystemClock runs a thread
 * that sleeps until the earliest due time, while CManualClock moves and fires only when its owner
 * sets or advances the time. Helper functions convert and combine times with saturation in place
 * of overflow.
 */
#include <streams.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {
// Doubles as FireDueLocked's result when nothing is pending.
constexpr REFERENCE_TIME kNever = std::numeric_limits<REFERENCE_TIME>::max();
}

// Converting an out-of-range double or NaN to an integer is undefined in C++, so those inputs are
// settled before the cast.
REFERENCE_TIME SaturatedReferenceTime(double units) {
  if (std::isnan(units)) return 0;
  // 2^63 is exactly representable; every double below it converts.
  constexpr double kLimit = 9223372036854775808.0;
  if (units >= kLimit) return kNever;
  if (units <= -kLimit) return std::numeric_limits<REFERENCE_TIME>::min();
  return static_cast<REFERENCE_TIME>(units);
}

CBaseReferenceClock::CBaseReferenceClock(const char* name, LPUNKNOWN outer, HRESULT*) : CUnknown(name, outer) {}
CBaseReferenceClock::~CBaseReferenceClock() = default;

STDMETHODIMP CBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseReferenceClock::GetTime(REFERENCE_TIME* pTime) {
  if (pTime == nullptr) return E_POINTER;
  std::scoped_lock lock(m_mutex);
  *pTime = GetPrivateTime();
  return S_OK;
}

STDMETHODIMP CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                             DWORD_PTR* pdwAdviseCookie) {
  if (pdwAdviseCookie == nullptr) return E_POINTER;
  *pdwAdviseCookie = 0;
  if (hEvent == 0) return E_INVALIDARG;
  // Overflow-safe sum.
  if ((streamTime > 0 && baseTime > kNever - streamTime) || baseTime + streamTime <= 0) return E_INVALIDARG;
  const REFERENCE_TIME due = baseTime + streamTime;
  std::scoped_lock lock(m_mutex);
  const DWORD_PTR cookie = m_nextCookie++;
  // A period of 0 marks a one-shot advise, which FireDueLocked erases once signalled.
  m_advises.push_back({cookie, due, 0, hEvent});
  *pdwAdviseCookie = cookie;
  // A time already past is signalled before this call returns, so a caller must reset its event
  // before advising, not after. The entry is then gone and Unadvise on its cookie gives S_FALSE.
  FireDueLocked(GetPrivateTime());
  AdvisesChangedLocked();
  // Wakes the clock thread so that it recomputes its sleep, since the new advise may be due before
  // the one it is waiting for.
  m_adviseCv.notify_all();
  return S_OK;
}

// startTime is an absolute clock time, unlike the base and offset pair of AdviseTime. The first
// signal comes at startTime and later ones a whole number of periods after it.
STDMETHODIMP CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                 HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) {
  if (pdwAdviseCookie == nullptr) return E_POINTER;
  *pdwAdviseCookie = 0;
  if (hSemaphore == 0 || startTime <= 0 || periodTime <= 0) return E_INVALIDARG;
  std::scoped_lock lock(m_mutex);
  const DWORD_PTR cookie = m_nextCookie++;
  m_advises.push_back({cookie, startTime, periodTime, hSemaphore});
  *pdwAdviseCookie = cookie;
  FireDueLocked(GetPrivateTime());
  AdvisesChangedLocked();
  m_adviseCv.notify_all();
  return S_OK;
}

STDMETHODIMP CBaseReferenceClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  std::scoped_lock lock(m_mutex);
  auto it = std::find_if(m_advises.begin(), m_advises.end(), [&](const Advise& a) { return a.cookie == dwAdviseCookie; });
  // Also the result for a one-shot advise that has already fired.
  if (it == m_advises.end()) return S_FALSE;
  m_advises.erase(it);
  AdvisesChangedLocked();
  m_adviseCv.notify_all();
  return S_OK;
}

// The caller holds m_mutex. Returns the earliest time still pending, after periodic entries have
// moved on.
REFERENCE_TIME CBaseReferenceClock::FireDueLocked(REFERENCE_TIME now) {
  REFERENCE_TIME earliest = kNever;
  for (auto it = m_advises.begin(); it != m_advises.end();) {
    if (it->due <= now) {
      CAMEvent::SetHandle(it->event);
      if (it->period > 0) {
        // Next period after now (one signal for periods missed at once).
        const REFERENCE_TIME missed = (now - it->due) / it->period + 1;
        // With due 100, period 30 and now 175, missed is 75 / 30 + 1 = 3, so due becomes 190 and
        // stays on the original grid.
        it->due += missed * it->period;
      } else {
        // erase returns the following entry, so the loop must not step again.
        it = m_advises.erase(it);
        continue;
      }
    }
    earliest = std::min(earliest, it->due);
    ++it;
  }
  return earliest;
}

size_t CBaseReferenceClock::PendingAdviseCountForTesting() {
  std::scoped_lock lock(m_mutex);
  return m_advises.size();
}

void CBaseReferenceClock::WaitForPendingAdvisesForTesting(size_t n) {
  std::unique_lock lock(m_mutex);
  m_adviseCv.wait(lock, [&] { return m_advises.size() >= n; });
}

// Base 1000, stream time 500 and rate 2 give 1250. A zero, negative or NaN rate counts as 1.
REFERENCE_TIME DueReferenceTime(REFERENCE_TIME base, REFERENCE_TIME streamTime, double rate) {
  const double r = rate > 0 ? rate : 1.0;
  const long double due = static_cast<long double>(base) + static_cast<long double>(streamTime) / r;
  if (!(due < static_cast<long double>(kLatestReferenceTime))) return kLatestReferenceTime;  // NaN too
  // AdviseTime refuses sums of 0 or less, so an early result is raised to the smallest time it
  // accepts.
  if (due < 1) return 1;
  return static_cast<REFERENCE_TIME>(due);
}

REFERENCE_TIME ElapsedSince(REFERENCE_TIME base, REFERENCE_TIME now) {
  REFERENCE_TIME elapsed = 0;
  // Subtraction overflows only when the operands lie far apart, so their order tells which end to
  // saturate to.
  if (__builtin_sub_overflow(now, base, &elapsed)) return now > base ? kNever : std::numeric_limits<REFERENCE_TIME>::min();
  return elapsed;
}

// ---- CSystemClock ------------------------------------------------------------------------------
namespace {
REFERENCE_TIME SteadyNow100ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}
}  // namespace

// The thread starts inside the initialiser list, so members that ThreadProc uses must be declared
// before m_thread.
CSystemClock::CSystemClock(const char* name, LPUNKNOWN outer, HRESULT* phr)
    : CBaseReferenceClock(name, outer, phr), m_thread([this] { ThreadProc(); }) {}

CSystemClock::~CSystemClock() {
  {
    // The flag is set under the mutex because the thread holds it from testing m_exit until it
    // waits; otherwise the notification could fall between the two and join would hang.
    std::scoped_lock lock(m_mutex);
    m_exit = true;
  }
  m_adviseCv.notify_all();
  m_thread.join();
}

HRESULT CSystemClock::Create(IReferenceClock** ppClock) {
  if (ppClock == nullptr) return E_POINTER;
  auto* c = new CSystemClock("CSystemClock", nullptr, nullptr);
  // A new CUnknown object starts with a count of zero, so this query provides the caller's
  // reference.
  return c->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(ppClock));
}

// Monotonic and above 0 (steady_clock's epoch is boot time or similar).
REFERENCE_TIME CSystemClock::GetPrivateTime() { return SteadyNow100ns() + UNITS; }

// Nothing to do here, because the notify_all that follows each call already wakes the thread.
void CSystemClock::AdvisesChangedLocked() {}

std::uint64_t CSystemClock::WakeUpsForTesting() {
  std::scoped_lock lock(m_mutex);
  return m_wakeUps;
}

// Holds m_mutex except while waiting. Each wake-up fires what is due and computes the sleep again,
// so spurious or early wake-ups cost one extra pass.
void CSystemClock::ThreadProc() {
  std::unique_lock lock(m_mutex);
  while (!m_exit) {
    ++m_wakeUps;
    const REFERENCE_TIME earliest = FireDueLocked(GetPrivateTime());
    if (earliest == kNever) {
      m_adviseCv.wait(lock);
    } else {
      // earliest - now cannot overflow (now is above 0); the bound keeps the nanosecond count
      // and the deadline wait_for forms from it inside 64 bits.
      const REFERENCE_TIME wait = std::clamp<REFERENCE_TIME>(earliest - GetPrivateTime(), 0, kMaxWait);
      m_adviseCv.wait_for(lock, std::chrono::nanoseconds(wait * 100));
    }
  }
}

// ---- CManualClock -------------------------------------------------------------------------------
CManualClock::CManualClock(REFERENCE_TIME start) : CBaseReferenceClock("CManualClock", nullptr, nullptr), m_now(start) {}

CManualClock* CManualClock::Create(REFERENCE_TIME start) {
  auto* c = new CManualClock(start);
  // Takes the count from zero to the one reference the caller receives.
  c->NonDelegatingAddRef();
  return c;
}

REFERENCE_TIME CManualClock::GetPrivateTime() { return m_now; }

void CManualClock::SetTime(REFERENCE_TIME t) {
  std::scoped_lock lock(m_mutex);
  // Time does not run backwards: SetTime(50) on a clock at 80 leaves it at 80. Due advises fire on
  // the calling thread before this returns.
  if (t > m_now) m_now = t;
  FireDueLocked(m_now);
}

void CManualClock::Advance(REFERENCE_TIME delta) {
  std::scoped_lock lock(m_mutex);
  if (delta > 0) m_now += delta;
  FireDueLocked(m_now);
}

REFERENCE_TIME CManualClock::Now() {
  std::scoped_lock lock(m_mutex);
  return m_now;
}
