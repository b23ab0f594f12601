// CMidiRenderer: the framework's MIDI renderer (CLSID_AVIMIDIRender). It plays silently: it
// knows how long the file lasts and ends the stream after that long on the graph's clock.
//
// Input: a pull connection to an async reader pin offering MEDIATYPE_Stream with the subtype
// MEDIATYPE_Midi (what the file source gives a .mid file). On connection the renderer reads the
// whole file through IAsyncReader (at most kMaxFileBytes) and reads its duration from the
// tempo map (MidiFile.h); data that is no Standard MIDI File refuses the connection
// (VFW_E_INVALID_FILE_FORMAT).
//
// Seeking: the renderer is its own position source (nothing upstream seeks). IMediaSeeking in
// TIME_FORMAT_MEDIA_TIME only: duration, current and stop positions (absolute or relative),
// rate. Playing runs from the current position to the stop position: EC_COMPLETE (S_OK, this
// filter) goes to the graph once the clock reaches base time + (stop - current) / rate, once
// per run of the stream (a stop or a new position re-arms it). Without a clock it is sent as
// soon as the filter runs. Pause is ready at once (no samples to preroll).
// IBasicAudio keeps volume and balance (checked like the audio renderer's); nothing sounds.
//
// Threads and locks:
// - graph thread: connection, state, seeking (the filter lock m_csFilter, then m_mutex);
//   IMediaSeeking queries from any thread take m_mutex only; IBasicAudio goes to m_levels.
// - the timer thread (started at the first Run, joined by the destructor) waits on the clock
//   with m_mutex released and sends EC_COMPLETE with m_mutex held, so that once Stop or Pause
//   has returned no EC_COMPLETE of the old run arrives. It never waits on anything but the
//   clock's advise and m_cv, which every state change signals.
// - m_mutex guards everything in the block marked below.
#pragma once

#include <dshow.h>
#include <streams.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/media/audio/AudioLevels.h"
#include "platform/media/audio/MidiFile.h"

namespace fw::media {

class CMidiRenderer;

class CMidiInputPin final : public CBasePin {
 public:
  CMidiInputPin(CMidiRenderer* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }

 private:
  CMidiRenderer* m_renderer;
};

class CMidiRenderer final : public CBaseFilter, public IMediaSeeking, public IBasicAudio {
 public:
  static constexpr LONGLONG kMaxFileBytes = 64ll << 20;

  static HRESULT CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv);
  CMidiRenderer(LPUNKNOWN outer, HRESULT* phr);
  ~CMidiRenderer() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;  // VFW_E_NOT_CONNECTED before a file
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

  // IBasicAudio
  STDMETHODIMP put_Volume(LONG lVolume) override;
  STDMETHODIMP get_Volume(LONG* plVolume) override;
  STDMETHODIMP put_Balance(LONG lBalance) override;
  STDMETHODIMP get_Balance(LONG* plBalance) override;

  // The file read at connection (meaningful while connected).
  MidiFileInfo FileInfo();

 private:
  friend class CMidiInputPin;
  HRESULT LoadFrom(IAsyncReader* reader);  // connection: reads and parses the file
  void Unload();
  void TimerProc();
  // Wakes the timer thread after a change (m_mutex held): cancels its advise, bumps m_gen.
  void WakeTimerLocked();
  REFERENCE_TIME PlayedLocked();  // stream time played in this run, scaled by the rate
  // m_current + PlayedLocked(), saturated at kMaxPosition.
  REFERENCE_TIME PositionLocked();
  static constexpr REFERENCE_TIME kMaxPosition = INT64_MAX - 1;

  CCritSec m_csFilter;
  CMidiInputPin m_pin;
  CAMEvent m_timerEvent;

  AudioLevels m_levels;  // stored only (plays silently); thread-safe itself
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // ---- with m_mutex ----
  bool m_loaded = false;
  MidiFileInfo m_info;
  REFERENCE_TIME m_current = 0;   // where the stream starts (media time)
  REFERENCE_TIME m_stop = 0;      // where it ends (the duration unless set)
  bool m_stopSet = false;
  double m_rate = 1.0;
  bool m_running = false;
  bool m_paused = false;
  REFERENCE_TIME m_base = 0;
  REFERENCE_TIME m_pausedPlayed = 0;  // stream time played when the last run paused
  IReferenceClock* m_runClock = nullptr;  // m_pClock as of the last Run; one reference
  bool m_completeSent = false;
  unsigned long long m_gen = 0;
  DWORD_PTR m_cookie = 0;
  bool m_exit = false;
  std::thread m_timer;  // started with m_mutex held, joined in the destructor
};

}  // namespace fw::media
