// CBaseRenderer and CBaseVideoRenderer: a filter with one input pin that presents each sample at
// its time.
//
// Contract to subclasses:
// - Implement CheckMediaType (called for every proposed type and for per-sample type changes)
//   and DoRenderSample (present one sample; its result is ignored apart from logging). May
//   override SetMediaType (once the connection's type is settled, and again on the streaming
//   thread, with the filter lock held, for each sample that carries a type the check accepted:
//   its failure refuses that sample with that result), OnReceiveFirstSample,
//   OnStartStreaming / OnStopStreaming, CompleteConnect / BreakConnect, and the filter
//   methods (call the base).
// - States and what a sample meets (the upstream streaming thread calls Receive):
//
//       Stopped --Pause--> Paused --Run--> Running --Pause--> Paused --Stop--> Stopped
//
//   Refusals are failures, never S_FALSE: while stopped or flushing, after a run-time error or
//   for a per-sample type CheckMediaType refuses, Receive answers E_FAIL; after end of stream
//   (until a flush, stop or new segment), VFW_E_SAMPLE_REJECTED_EOS.
//   Paused: the first sample is held: OnReceiveFirstSample(sample) is called and Receive
//     blocks, holding it, until the filter runs, stops or is flushed. The pause completes when
//     that sample arrives (or end of stream does, or the pin is unconnected); until then
//     GetState answers VFW_S_STATE_INTERMEDIATE, and Pause from Stopped returns S_FALSE.
//   Running (m_bStreaming true): each sample with a time waits until the reference clock
//     reaches base time + sample start / rate (IReferenceClock::AdviseTime), then
//     DoRenderSample(sample) runs and Receive returns. Without a clock, without a sample time,
//     or when the due time is already past, the sample is rendered at once. A held
//     (prerolled) sample is rendered again this way when the filter runs.
//   Pausing while a sample waits for its time makes it the held sample again
//     (OnReceiveFirstSample is called for it); it is rescheduled when the filter runs.
// - The rate: SetRate (reached by the graph through the renderer's IMediaSeeking, which also
//   forwards the call upstream) or the dRate of NewSegment. A new rate applies from the next
//   sample scheduled; times are not re-based.
// - Flushing (BeginFlush) wakes every wait, drops the held sample (its Receive returns S_FALSE)
//   and refuses new samples until EndFlush; after EndFlush a paused renderer waits for a new
//   first sample again.
//   Stop wakes every wait as well and never waits for the streaming thread.
// - End of stream: once every sample before it has been rendered (it arrives after the last
//   Receive has returned), EC_COMPLETE (S_OK, this filter) goes to the graph's event sink; when
//   end of stream arrives in Paused it is sent when the filter runs. Sent once per run of the
//   stream; Stop, flush and new segments re-arm it.
// - IMediaSeeking on the filter is a position pass-through (CRendererPosPassThru) to the
//   upstream pin.
// Threads and locks:
// - m_InterfaceLock (the filter lock): state changes and connection, on the graph thread; the
//   streaming thread takes it only to set a per-sample type (no state change waits for the
//   streaming thread while holding it).
// - m_RendererLock: held around DoRenderSample and OnReceiveFirstSample (never while waiting),
//   so subclasses may take it to exclude rendering.
// - m_mutex guards the fields in the block marked "with m_mutex" below; m_cv is signalled
//   whenever one of them changes. Never held while calling out of the kit.
#pragma once

#include <dshow.h>
#include <combase.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "streams/amfilter.h"
#include "streams/posthru.h"
#include "streams/wxutil.h"

class CBaseRenderer;

// The renderer's input pin: forwards type checks, samples and stream events to the filter.
class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR pinName);

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;

 private:
  CBaseRenderer* m_pRenderer;
};

// IMediaSeeking of a renderer: the pass-through, plus the rate kept by the renderer.
class CRendererPosPassThru : public CPosPassThru {
 public:
  CRendererPosPassThru(const char* name, LPUNKNOWN outer, HRESULT* phr, IPin* pin, CBaseRenderer* renderer);
  // Stores the rate in the renderer, then forwards it upstream; the renderer's S_OK stands
  // when upstream answers E_NOTIMPL or E_NOINTERFACE. A rate that is not above 0: E_INVALIDARG.
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;  // the renderer's rate

 private:
  CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter {
 public:
  CBaseRenderer(REFCLSID RenderClass, const char* name, LPUNKNOWN outer, HRESULT* phr);
  ~CBaseRenderer() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME StartTime) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  CRendererInputPin* GetInputPin() { return m_pInputPin; }

  // What the subclass provides.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pmt) { return S_OK; }
  virtual void OnReceiveFirstSample(IMediaSample* pMediaSample) {}
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  virtual HRESULT CompleteConnect(IPin* pReceivePin) { return S_OK; }
  virtual HRESULT BreakConnect() { return S_OK; }
  // Called for each sample right before and after DoRenderSample (streaming thread).
  virtual void OnRenderStart(IMediaSample* pMediaSample) {}
  virtual void OnRenderEnd(IMediaSample* pMediaSample) {}

  // Called by the input pin (streaming thread, or the seeking thread for flushes).
  virtual HRESULT Receive(IMediaSample* pMediaSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Playback rate used for scheduling (above 0; 1.0 normal speed).
  HRESULT SetRate(double dRate);
  double GetRate();
  // The segment start of the last NewSegment.
  REFERENCE_TIME SegmentStart();
  bool IsEndOfStream();
  bool IsEndOfStreamDelivered();
  // A sample is held or waiting for its time.
  bool HaveCurrentSample();
  bool IsStreaming();  // m_bStreaming
  // Number of samples handed to DoRenderSample since construction.
  LONG RenderedCountForTesting();
  // Blocks until a sample is held (paused) or waiting on the clock (running), or a flush or
  // stop happened; for tests that must know the streaming thread reached the renderer.
  void WaitForSampleForTesting();

 protected:
  // Waits for the sample's due time; S_OK to render now, S_FALSE when the wait was aborted by
  // a flush or stop, VFW_E_STATE_CHANGED when the filter paused meanwhile (hold it again).
  // Caller holds lock (on m_mutex).
  HRESULT WaitForRenderTime(IMediaSample* pSample, std::unique_lock<std::mutex>& lock);
  void SendEndOfStreamLocked();  // EC_COMPLETE when due and not sent yet
  // Pause ready: a sample held, end of stream, or no connection.
  bool IsReadyLocked() const;

  CCritSec m_InterfaceLock;  // the filter lock
  CCritSec m_RendererLock;   // held around DoRenderSample / OnReceiveFirstSample
  CRendererInputPin* m_pInputPin = nullptr;  // owned
  CRendererPosPassThru* m_pPosition = nullptr;  // owned; made on first IMediaSeeking query

  std::mutex m_mutex;
  std::condition_variable m_cv;
  CAMEvent m_RenderEvent;  // set by the clock or to abort a wait
  // ---- with m_mutex ----
  std::atomic<bool> m_bStreaming{false};  // running (read without the lock by subclasses)
  bool m_bFlushing = false;
  bool m_bAbort = false;         // stop or flush: waits give up
  bool m_bEOS = false;
  bool m_bEOSDelivered = false;
  bool m_bRunning = false;       // mirrors State_Running for the streaming thread
  bool m_bPaused = false;        // mirrors State_Paused
  bool m_bFreshPauseNeeded = false;  // Stopped->Paused: the held sample must be a new one
  IMediaSample* m_pMediaSample = nullptr;  // held or waiting sample; no extra reference
  bool m_bSampleWaiting = false;  // m_pMediaSample is waiting on the clock
  bool m_bHeld = false;           // m_pMediaSample is held in Paused (OnReceiveFirstSample done)
  unsigned long long m_abortGen = 0;  // +1 at every Stop and BeginFlush: waits begun before give up
  DWORD_PTR m_dwAdvise = 0;
  double m_dRate = 1.0;
  REFERENCE_TIME m_tSegmentStart = 0;
  REFERENCE_TIME m_tBase = 0;  // base time of the current run
  IReferenceClock* m_pClockForRender = nullptr;  // m_pClock copied at Run; one reference
  LONG m_rendered = 0;
};

// A renderer for video: the same behaviour, plus the quality counters of the platform's video
// renderer (frames drawn and dropped). Subclasses implement CheckMediaType, DoRenderSample and
// usually SetMediaType and OnReceiveFirstSample.
class CBaseVideoRenderer : public CBaseRenderer {
 public:
  CBaseVideoRenderer(REFCLSID RenderClass, const char* name, LPUNKNOWN outer, HRESULT* phr);
  ~CBaseVideoRenderer() override;

  void OnRenderStart(IMediaSample* pMediaSample) override;
  HRESULT OnStartStreaming() override;

  LONG FramesDrawn() const { return m_cFramesDrawn.load(); }
  LONG FramesDropped() const { return m_cFramesDropped.load(); }

 protected:
  std::atomic<LONG> m_cFramesDrawn{0};
  std::atomic<LONG> m_cFramesDropped{0};
};
