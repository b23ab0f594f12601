// What differs between the two builds of the kit and the system: over the Linux stand-ins and
// over the real Windows platform. Nothing else anywhere in the kit or the system depends on
// which build it is.
//
// - Wide text: WCHAR is a 16-bit code unit in both builds (char16_t over the stand-in, the
//   16-bit wchar_t on Windows). FW_WIDE("text") is a WCHAR string literal in either.
// - Names the stand-in's dshow.h declares beside the platform's (UNITS, MILLISECONDS, FourCC
//   helpers), and the format blocks the platform keeps in other headers.
// - CAMEvent: its HEVENT is what IReferenceClock::AdviseTime signals. The stand-in's clock sets
//   the CAMEvent at that address; the platform's clock calls SetEvent on it, so on Windows the
//   event is a kernel event and the HEVENT its handle.
#pragma once

#include <dshow.h>

#if defined(_WIN32)

// The format blocks the stand-in's dshow.h declares and the platform spreads over more headers.
#include <dvdmedia.h>
#include <mmreg.h>

#define FW_WIDE(text) L##text

// REFERENCE_TIME units per second and per millisecond (the stand-in's dshow.h declares them;
// the platform's headers leave them to the base classes).
constexpr REFERENCE_TIME UNITS = 10000000;
constexpr REFERENCE_TIME MILLISECONDS = 10000;

// The FourCC and its subtype GUID (the four characters, first one in the lowest byte, as Data1,
// then the fixed tail 0000-0010-8000-00AA00389B71), as the stand-in's dshow.h declares them.
constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
  return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}
constexpr GUID FourCCGuid(DWORD fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr GUID FourCCGuid(char a, char b, char c, char d) { return FourCCGuid(MakeFourCC(a, b, c, d)); }

// An event: Set wakes waiters; an auto-reset event wakes one waiter and clears itself, a
// manual-reset event stays set until Reset. Threads: any. Its HEVENT is the kernel event's
// handle, which the platform's reference clock sets with SetEvent.
class CAMEvent {
 public:
  explicit CAMEvent(bool manualReset = false)
      : m_hEvent(CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)) {}
  ~CAMEvent() {
    if (m_hEvent != nullptr) CloseHandle(m_hEvent);
  }
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  // True when the event was (or became) set within timeoutMs (INFINITE waits for ever).
  bool Wait(DWORD timeoutMs = INFINITE) { return WaitForSingleObject(m_hEvent, timeoutMs) == WAIT_OBJECT_0; }
  bool Check() { return Wait(0); }
  HEVENT Handle() { return reinterpret_cast<HEVENT>(m_hEvent); }
  // Sets the event an HEVENT names (what a reference clock does when an advise is due).
  static void SetHandle(HEVENT h) { SetEvent(reinterpret_cast<HANDLE>(h)); }

 private:
  HANDLE m_hEvent;
};

#else

#include <chrono>
#include <condition_variable>
#include <mutex>

#define FW_WIDE(text) u##text

// An event: Set wakes waiters; an auto-reset event wakes one waiter and clears itself, a
// manual-reset event stays set until Reset. Threads: any; internally locked.
// Its address is the HEVENT that the stand-in's IReferenceClock::AdviseTime sets.
class CAMEvent {
 public:
  explicit CAMEvent(bool manualReset = false) : m_manual(manualReset) {}
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  void Set() {
    {
      std::scoped_lock lock(m_mutex);
      m_set = true;
    }
    if (m_manual)
      m_cv.notify_all();
    else
      m_cv.notify_one();
  }
  void Reset() {
    std::scoped_lock lock(m_mutex);
    m_set = false;
  }
  // True when the event was (or became) set within timeoutMs (INFINITE waits for ever).
  bool Wait(DWORD timeoutMs = INFINITE) {
    std::unique_lock lock(m_mutex);
    bool ok;
    if (timeoutMs == INFINITE) {
      m_cv.wait(lock, [&] { return m_set; });
      ok = true;
    } else {
      ok = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_set; });
    }
    if (ok && !m_manual) m_set = false;
    return ok;
  }
  bool Check() { return Wait(0); }
  HEVENT Handle() { return reinterpret_cast<HEVENT>(this); }
  // Sets the event an HEVENT names (what a reference clock does when an advise is due).
  static void SetHandle(HEVENT h) { reinterpret_cast<CAMEvent*>(h)->Set(); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set = false;  // guarded by m_mutex
  const bool m_manual;
};

#endif
