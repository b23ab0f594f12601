/*
 * Stands in the graph as a MIDI renderer whose playback is purely a matter of time. Connecting the
 * pin reads the whole file through IAsyncReader and keeps only what ParseMidiFile reports; a timer
 * thread then sends EC_COMPLETE when the run clock reaches the stop position. Stop, Pause, Run,
 * seeks and rate changes alter the shared state under m_mutex and call WakeTimerLocked, which
 * makes the thread work out its due time afresh. Where both locks are needed, m_csFilter is taken
 * before m_mutex.
 */
#include "platform/media/audio/MidiRenderer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace fw::media {

// ---- CMidiInputPin -----------------------------------------------------------------------------------

CMidiInputPin::CMidiInputPin(CMidiRenderer* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("MIDI input pin", filter, lock, phr, u"In", PINDIR_INPUT), m_renderer(filter) {}

HRESULT CMidiInputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  return *pmt->Type() == MEDIATYPE_Stream && *pmt->Subtype() == MEDIATYPE_Midi ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The file is loaded as part of connecting, so an unreadable file or one that is no MIDI refuses
// the connection. The reader is needed only for that load and is released whatever its result.
HRESULT CMidiInputPin::CompleteConnect(IPin* pReceivePin) {
  if (pReceivePin == nullptr) return E_POINTER;
  IAsyncReader* reader = nullptr;
  if (FAILED(pReceivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || reader == nullptr)
    return VFW_E_NO_INTERFACE;
  const HRESULT hr = m_renderer->LoadFrom(reader);
  reader->Release();
  if (FAILED(hr)) return hr;
  return CBasePin::CompleteConnect(pReceivePin);
}

HRESULT CMidiInputPin::BreakConnect() {
  m_renderer->Unload();
  return CBasePin::BreakConnect();
}

// ---- CMidiRenderer ------------------------------------------------------------------------------

HRESULT CMidiRenderer::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  auto* r = new (std::nothrow) CMidiRenderer(nullptr, &hr);
  if (r == nullptr) return E_OUTOFMEMORY;
  // Holds a reference across the query. If construction or the query failed, the release below
  // drops the last one and destroys the object; otherwise the caller's reference remains.
  r->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = r->NonDelegatingQueryInterface(riid, ppv);
  r->NonDelegatingRelease();
  return hr;
}

CMidiRenderer::CMidiRenderer(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter("MIDI Renderer", outer, &m_csFilter, CLSID_AVIMIDIRender), m_pin(this, &m_csFilter, phr) {}

// The thread must see m_exit and be woken from whichever wait it is in. The join happens with
// m_mutex released, since the thread needs that lock to leave its loop, and the clock is released
// only after the thread can no longer use it.
CMidiRenderer::~CMidiRenderer() {
  {
    std::scoped_lock l(m_mutex);
    m_exit = true;
    WakeTimerLocked();
  }
  if (m_timer.joinable()) m_timer.join();
  if (m_runClock) m_runClock->Release();
}

STDMETHODIMP CMidiRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMidiRenderer::LoadFrom(IAsyncReader* reader) {
  LONGLONG total = 0, available = 0;
  if (FAILED(reader->Length(&total, &available)) || total <= 0) return VFW_E_INVALID_FILE_FORMAT;
  // Bounds the allocation below, whose size comes from the upstream pin.
  if (total > kMaxFileBytes) return VFW_E_INVALID_FILE_FORMAT;
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  constexpr LONG kChunk = 1 << 20;
  std::size_t got = 0;
  while (got < bytes.size()) {
    // Reads 1 MiB at a time with a shorter last piece: 2.5 MiB is read as 1, 1 and 0.5.
    const LONG n = static_cast<LONG>(std::min<std::size_t>(kChunk, bytes.size() - got));
    const HRESULT hr = reader->SyncRead(static_cast<LONGLONG>(got), n, bytes.data() + got);
    if (hr != S_OK) break;  // short or failed read: parse what arrived
    got += static_cast<std::size_t>(n);
  }
  MidiFileInfo info;
  // got counts only chunks that were read in full. If the first one fails it is 0, and the parser
  // refuses the file.
  if (!ParseMidiFile(bytes.data(), got, &info)) return VFW_E_INVALID_FILE_FORMAT;
  // Taken only after the slow reading and parsing, so other callers are not held up; the fields
  // then change together.
  std::scoped_lock l(m_mutex);
  m_info = info;
  m_loaded = true;
  m_current = 0;
  m_stop = info.duration;
  m_stopSet = false;
  m_completeSent = false;
  return S_OK;
}

// Clearing m_loaded makes the position and duration getters answer VFW_E_NOT_CONNECTED and
// SetPositions refuse.
void CMidiRenderer::Unload() {
  std::scoped_lock l(m_mutex);
  m_loaded = false;
  m_info = MidiFileInfo{};
  m_current = m_stop = 0;
  m_stopSet = false;
}

MidiFileInfo CMidiRenderer::FileInfo() {
  std::scoped_lock l(m_mutex);
  return m_info;
}

// Call with m_mutex held after or while changing anything the due time depends on. The thread may
// be waiting on m_cv (idle) or on m_timerEvent (for the clock), so both are signalled. The new
// m_gen tells it that its wait is out of date, and zeroing m_cookie keeps it from cancelling the
// same advise twice.
void CMidiRenderer::WakeTimerLocked() {
  ++m_gen;
  if (m_cookie != 0 && m_runClock != nullptr) m_runClock->Unadvise(m_cookie);
  m_cookie = 0;
  m_timerEvent.Set();
  m_cv.notify_all();
}

// Media time played since m_current, with m_mutex held. While paused it is the frozen value; while
// running it is the clock time since m_base times the rate, so 3 s at rate 2 gives 6 s. A start
// time still ahead gives 0.
REFERENCE_TIME CMidiRenderer::PlayedLocked() {
  if (m_paused) return m_pausedPlayed;
  if (!m_running) return 0;
  if (m_runClock == nullptr) return 0;
  REFERENCE_TIME now = 0;
  m_runClock->GetTime(&now);
  const REFERENCE_TIME elapsed = ElapsedSince(m_base, now);
  return elapsed <= 0 ? 0 : SaturatedReferenceTime(static_cast<double>(elapsed) * m_rate);
}

REFERENCE_TIME CMidiRenderer::PositionLocked() {
  const REFERENCE_TIME played = PlayedLocked();
  // Tests the room left before adding, so a huge played time saturates at kMaxPosition.
  return played > kMaxPosition - m_current ? kMaxPosition : m_current + played;
}

// ---- state ----------------------------------------------------------------------------------------

STDMETHODIMP CMidiRenderer::Stop() {
  CAutoLock lock(&m_csFilter);
  {
    std::scoped_lock l(m_mutex);
    // m_current stays as it is: with the played time gone, the position falls back to where the
    // last seek or load put it.
    m_running = m_paused = false;
    m_pausedPlayed = 0;
    m_completeSent = false;
    WakeTimerLocked();
  }
  return CBaseFilter::Stop();
}

STDMETHODIMP CMidiRenderer::Pause() {
  CAutoLock lock(&m_csFilter);
  {
    std::scoped_lock l(m_mutex);
    // Must be read before m_running is cleared, or PlayedLocked would return 0. A second Pause
    // keeps the first one's value, and a pause from stopped starts at 0.
    m_pausedPlayed = m_running ? PlayedLocked() : (m_paused ? m_pausedPlayed : 0);
    m_running = false;
    m_paused = true;
    WakeTimerLocked();
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CMidiRenderer::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_csFilter);
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  std::scoped_lock l(m_mutex);
  // Has to come before m_runClock is replaced, because a cookie is valid only on the clock that
  // issued it.
  WakeTimerLocked();  // cancels an advise on the clock it was made with
  // The new clock gets its reference before the old one loses its own: they are often the same
  // object.
  if (m_pClock) m_pClock->AddRef();
  if (m_runClock) m_runClock->Release();
  m_runClock = m_pClock;
  // Resuming relies on the graph moving the start time on by the length of the pause. Run at 100
  // s, paused at 104 s and resumed at 110 s with a start of 106 s, the elapsed time is again 4 s.
  m_base = tStart;
  m_running = true;
  m_paused = false;
  // Started by the first Run and kept until the destructor. The new thread blocks on m_mutex until
  // this method returns.
  if (!m_timer.joinable()) m_timer = std::thread([this] { TimerProc(); });
  return S_OK;
}

// Each pass derives the due time from the current state instead of remembering one, so a wake-up
// for any reason only causes another look. m_mutex is held except during the two waits.
void CMidiRenderer::TimerProc() {
  std::unique_lock l(m_mutex);
  while (!m_exit) {
    if (!m_running || m_completeSent || !m_loaded) {
      // Nothing to time: sleep until the generation moves on. It is read under the lock that
      // WakeTimerLocked's callers hold, so no change slips in before the wait.
      const unsigned long long gen = m_gen;
      m_cv.wait(l, [&] { return m_exit || m_gen != gen; });
      continue;
    }
    // A stop position before the current one counts as length 0, due as soon as the run starts.
    // With base 100 s, 60 s left and rate 2, the due time is 130 s.
    const REFERENCE_TIME length = std::max<REFERENCE_TIME>(0, m_stop - m_current);
    // Due at base + length / rate; a due time beyond the clock's range (a slow rate on a long
    // file) waits until the end of that range, never "at once".
    const REFERENCE_TIME due = DueReferenceTime(m_base, length, m_rate);
    // Without a clock there is nothing to wait for, so the end is reported at once.
    bool reached = m_runClock == nullptr;
    if (!reached) {
      REFERENCE_TIME now = 0;
      m_runClock->GetTime(&now);
      reached = now >= due;
    }
    if (!reached) {
      // The generation is read and the event reset before the lock is released. Resetting after
      // that could wipe out a wake-up from a state change and leave the thread waiting for the old
      // due time.
      const unsigned long long gen = m_gen;
      m_timerEvent.Reset();
      DWORD_PTR cookie = 0;
      if (FAILED(m_runClock->AdviseTime(due, 0, m_timerEvent.Handle(), &cookie))) {
        reached = true;  // a due time at or before 0: already there
      } else {
        // Published before unlocking so that WakeTimerLocked can cancel this advise.
        m_cookie = cookie;
        // Waiting with the lock held would block Stop, Pause and seeks until the file's end.
        l.unlock();
        m_timerEvent.Wait();
        l.lock();
        // The advise is cancelled here only if nothing changed meanwhile. Otherwise
        // WakeTimerLocked has already done so, and m_runClock may by now be a different clock.
        if (m_gen == gen && m_cookie != 0) m_runClock->Unadvise(m_cookie);
        if (m_gen == gen) m_cookie = 0;
        continue;  // re-check: the time came, or the state changed
      }
    }
    // Sends the thread back to the idle wait, so completion is reported once. Stop, SetPositions
    // and a new load clear the flag; Pause and Run do not, so pausing and resuming after the end
    // sends no second event.
    m_completeSent = true;
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  }
}

// ---- IMediaSeeking --------------------------------------------------------------------------------

STDMETHODIMP CMidiRenderer::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                   AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}

STDMETHODIMP CMidiRenderer::CheckCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  DWORD have = 0;
  GetCapabilities(&have);
  const DWORD asked = *pCapabilities;
  *pCapabilities = asked & have;
  // S_OK when everything asked for is there, S_FALSE when only part is, E_FAIL when none is.
  // Asking for nothing gives S_OK.
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities != 0 ? S_FALSE : E_FAIL;
}

STDMETHODIMP CMidiRenderer::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CMidiRenderer::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CMidiRenderer::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }

STDMETHODIMP CMidiRenderer::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }

// Media time is the only format, so there is nothing to store and any other is refused.
STDMETHODIMP CMidiRenderer::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CMidiRenderer::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  std::scoped_lock l(m_mutex);
  *pDuration = m_loaded ? m_info.duration : 0;
  return m_loaded ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CMidiRenderer::GetStopPosition(LONGLONG* pStop) {
  if (pStop == nullptr) return E_POINTER;
  std::scoped_lock l(m_mutex);
  *pStop = m_stop;
  return m_loaded ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CMidiRenderer::GetCurrentPosition(LONGLONG* pCurrent) {
  if (pCurrent == nullptr) return E_POINTER;
  std::scoped_lock l(m_mutex);
  // The clock runs on after the end, so once completion is sent the stop position is reported
  // instead. The clamp covers the short time between reaching the end and the timer thread
  // noticing it.
  const REFERENCE_TIME p = m_completeSent ? m_stop : PositionLocked();
  *pCurrent = std::clamp<REFERENCE_TIME>(p, 0, std::max<REFERENCE_TIME>(m_stop, 0));
  return m_loaded ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CMidiRenderer::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                              const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  // A null format stands for the one in use, which is media time; the conversion is therefore a
  // plain copy.
  const bool targetOk = pTargetFormat == nullptr || *pTargetFormat == TIME_FORMAT_MEDIA_TIME;
  const bool sourceOk = pSourceFormat == nullptr || *pSourceFormat == TIME_FORMAT_MEDIA_TIME;
  if (!targetOk || !sourceOk) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

STDMETHODIMP CMidiRenderer::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  const DWORD currentMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopMode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  // A pointer is required only for a side that is actually being positioned.
  if ((currentMode != AM_SEEKING_NoPositioning && pCurrent == nullptr) ||
      (stopMode != AM_SEEKING_NoPositioning && pStop == nullptr)) {
    return E_POINTER;
  }
  std::scoped_lock l(m_mutex);
  if (!m_loaded) return VFW_E_NOT_CONNECTED;
  const REFERENCE_TIME duration = m_info.duration;
  // Taken before m_current changes, since a relative seek counts from the position playing now.
  const REFERENCE_TIME now = PositionLocked();
  // Absolute values are used as given, the other modes are added to relativeTo, and the result is
  // held to 0..duration. At 10 s, a relative seek of -15 s gives -5 s and so 0.
  auto resolve = [&](DWORD mode, LONGLONG value, REFERENCE_TIME relativeTo) {
    REFERENCE_TIME t = value;
    if (mode != AM_SEEKING_AbsolutePositioning && __builtin_add_overflow(relativeTo, value, &t))
      t = value < 0 ? 0 : duration;  // beyond either end of the range: clamped below
    return std::clamp<REFERENCE_TIME>(t, 0, duration);
  };
  REFERENCE_TIME current = m_current;
  REFERENCE_TIME stop = m_stop;
  if (currentMode != AM_SEEKING_NoPositioning) current = resolve(currentMode, *pCurrent, now);
  // An incremental stop counts from the new current position: seeking to 20 s with a stop of 5 s
  // ends at 25 s. A relative stop counts from the previous stop.
  if (stopMode != AM_SEEKING_NoPositioning) stop = resolve(stopMode, *pStop, stopMode == AM_SEEKING_IncrementalPositioning ? current : m_stop);
  if (currentMode != AM_SEEKING_NoPositioning) {
    m_current = current;
    // m_current now holds the whole position; leaving the old played time would add it on top
    // while paused.
    m_pausedPlayed = 0;
  }
  if (stopMode != AM_SEEKING_NoPositioning) {
    m_stop = stop;
    m_stopSet = true;
  }
  // Hands back the clamped position, which may differ from the one asked for.
  if ((dwCurrentFlags & AM_SEEKING_ReturnTime) && pCurrent != nullptr) *pCurrent = m_current;
  if ((dwStopFlags & AM_SEEKING_ReturnTime) && pStop != nullptr) *pStop = m_stop;
  // A seek after the end must be able to complete again, so the flag is cleared before the thread
  // is woken to compute a new due time.
  m_completeSent = false;
  WakeTimerLocked();
  return S_OK;
}

STDMETHODIMP CMidiRenderer::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  HRESULT hr = S_OK;
  if (pCurrent != nullptr) hr = GetCurrentPosition(pCurrent);
  if (SUCCEEDED(hr) && pStop != nullptr) hr = GetStopPosition(pStop);
  return hr;
}

STDMETHODIMP CMidiRenderer::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest != nullptr) *pEarliest = 0;
  // The whole file was read at connection, so everything from 0 to the duration is available.
  return pLatest != nullptr ? GetDuration(pLatest) : S_OK;
}

STDMETHODIMP CMidiRenderer::SetRate(double dRate) {
  // Written as a negated comparison so that NaN is refused along with 0 and negative rates; the
  // rate is a divisor in the due time.
  if (!(dRate > 0.0) || !std::isfinite(dRate)) return E_INVALIDARG;
  std::scoped_lock l(m_mutex);
  m_rate = dRate;
  // The pending advise was made for the old rate, so the thread has to replace it.
  WakeTimerLocked();
  return S_OK;
}

STDMETHODIMP CMidiRenderer::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  std::scoped_lock l(m_mutex);
  *pdRate = m_rate;
  return S_OK;
}

STDMETHODIMP CMidiRenderer::GetPreroll(LONGLONG* pllPreroll) {
  if (pllPreroll == nullptr) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

// ---- IBasicAudio ----------------------------------------------------------------------------------

STDMETHODIMP CMidiRenderer::put_Volume(LONG lVolume) { return m_levels.PutVolume(lVolume); }
// The level calls go straight to m_levels without m_mutex; they neither wake the timer nor move
// the due time.
STDMETHODIMP CMidiRenderer::get_Volume(LONG* plVolume) { return m_levels.GetVolume(plVolume); }
STDMETHODIMP CMidiRenderer::put_Balance(LONG lBalance) { return m_levels.PutBalance(lBalance); }
STDMETHODIMP CMidiRenderer::get_Balance(LONG* plBalance) { return m_levels.GetBalance(plBalance); }

}  // namespace fw::media
