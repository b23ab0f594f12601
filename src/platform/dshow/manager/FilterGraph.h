// CFilterGraph: the filter graph manager (CLSID_FilterGraph).
//
// What it answers: IGraphBuilder / IFilterGraph2 (membership, names, direct and intelligent
// connection, sources for files), IMediaControl and IMediaFilter (the graph's state and its
// reference clock), IMediaSeeking (position, duration, seeking, rate), IBasicAudio (forwarded
// to the audio renderer), IMediaEventSink (filters report EC_COMPLETE and other events) and
// IMediaEvent (the event queue).
//
// Time words as in <streams.h>. The graph keeps, in media time:
//   segment start  m_segmentStart: the position the current segment started from (the last
//                  seek target, or the position where the graph was stopped);
//   position       segment start + stream time played, where stream time played is
//                  (reference time - base time) x rate while running and the value frozen
//                  at the last pause while paused. Once every renderer has delivered its
//                  end of stream the position is exactly the end (the duration, or the stop
//                  position when that is earlier). It never exceeds that end.
//
// Renderers: filters of the graph with a connected input pin and no output pin. State
// changes go to the filters downstream first (renderers before their sources), so that a
// renderer is ready before samples reach it and is stopped (waking every wait of the
// streaming threads) before its upstream filters join their threads.
//
// Seeking (SetPositions) is passed to ONE renderer's IMediaSeeking, the video renderer's
// when there is one; the renderer passes it upstream to the splitter, which seeks the whole
// file for all its pins:
//   1. a running graph is paused first (renderers hold or drop what they wait on);
//   2. the renderer's SetPositions: the splitter flushes downstream, moves, sends a new
//      segment, and restarts its threads; sample times restart near 0;
//   3. the segment start becomes the target, the stream time played 0, end-of-stream
//      bookkeeping is cleared;
//   4. a graph that was running runs again with base time = now.
// A paused graph prerolls again: GetState reports VFW_S_STATE_INTERMEDIATE until every
// renderer holds its first new sample (or has reached end of stream).
//
// Threads and locks:
// - m_lock (recursive; intelligent connect re-enters AddFilter and RemoveFilter) guards
//   everything in the "graph thread" block below. It is taken by every method of the public
//   interfaces except Notify and the IMediaEvent methods. It is held while filters change
//   state, but not while GetState (or StopWhenReady) waits for a preroll, so that a Stop
//   from another thread never waits behind it; the streaming threads never take it.
// - m_eventMutex guards the "events" block: Notify comes from streaming threads (renderers
//   sending EC_COMPLETE), GetEvent from any thread. Never held while calling a filter.
// Lock order: m_lock before m_eventMutex.
#pragma once

#include <dshow.h>
#include <streams.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/manager/GraphUtil.h"

namespace fw::dshow {

class CFilterGraph final : public CUnknown,
                           public IFilterGraph2,
                           public IMediaControl,
                           public IMediaSeeking,
                           public IBasicAudio,
                           public IMediaFilter,
                           public IMediaEventSink,
                           public IMediaEvent {
 public:
  // The class factory registered for CLSID_FilterGraph (no aggregation).
  static HRESULT CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv);

  // GetState waits at most this long, even for an INFINITE (or negative) timeout, so that a graph
  // whose preroll never completes (a broken filter) cannot hang its caller.
  static constexpr DWORD kInfiniteStateWaitCapMs = 10000;
  // StopWhenReady lets a pending preroll complete for at most this long before it stops.
  static constexpr DWORD kStopWhenReadyWaitMs = 1000;
  // Intelligent connect: filters inserted in one chain, and filter classes tried per call.
  static constexpr int kMaxConnectDepth = 5;
  static constexpr int kMaxConnectAttempts = 64;
  // Events kept in the queue; the oldest are dropped beyond it.
  static constexpr size_t kMaxQueuedEvents = 256;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  // An active graph is stopped first (the removal breaks the filter's connections).
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override;
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;
  // IGraphBuilder
  STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override;
  STDMETHODIMP Render(IPin* ppinOut) override;
  STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
  STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override;
  STDMETHODIMP SetLogFile(DWORD_PTR hFile) override;
  STDMETHODIMP Abort() override;
  STDMETHODIMP ShouldOperationContinue() override;
  // IFilterGraph2
  STDMETHODIMP ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) override;

  // IMediaControl (Stop and Pause also serve IMediaFilter)
  STDMETHODIMP Run() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override;
  STDMETHODIMP StopWhenReady() override;

  // IMediaFilter
  STDMETHODIMP GetClassID(CLSID* pClassID) override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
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

  // IBasicAudio: E_NOTIMPL when the graph holds no filter answering IBasicAudio.
  STDMETHODIMP put_Volume(LONG lVolume) override;
  STDMETHODIMP get_Volume(LONG* plVolume) override;
  STDMETHODIMP put_Balance(LONG lBalance) override;
  STDMETHODIMP get_Balance(LONG* plBalance) override;

  // IMediaEventSink (any thread). EC_COMPLETE from a renderer is recorded; one EC_COMPLETE
  // reaches the queue once every renderer of the running stream has sent its own.
  STDMETHODIMP Notify(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;
  // IMediaEvent (any thread). A negative msTimeout waits until an event arrives.
  STDMETHODIMP GetEvent(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) override;
  STDMETHODIMP FreeEventParams(long lEventCode, LONG_PTR lParam1, LONG_PTR lParam2) override;

 private:
  CFilterGraph();
  ~CFilterGraph() override;

  struct Entry {
    ComRef<IBaseFilter> filter;  // the graph's one reference
    std::u16string name;
  };
  struct Event {
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  // ---- membership and connection (m_lock held) ----
  const Entry* FindEntry(IBaseFilter* filter) const;
  bool InGraph(IBaseFilter* filter) const { return FindEntry(filter) != nullptr; }
  bool NameTaken(const std::u16string& name) const;
  std::u16string UniqueName(const std::u16string& wanted) const;
  HRESULT AddFilterLocked(IBaseFilter* filter, LPCWSTR name);
  HRESULT RemoveFilterLocked(IBaseFilter* filter);
  HRESULT ConnectDirectLocked(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt);
  // Connects out to in (in null: to any renderer), inserting filters; see GraphConnect.cpp.
  HRESULT ConnectVia(IPin* out, IPin* in, int depth, int* attempts);
  HRESULT TryExistingFilters(IPin* out, IPin* in, IBaseFilter* outFilter, IBaseFilter* inFilter, int depth,
                             int* attempts);
  HRESULT TryRegisteredFilters(IPin* out, IPin* in, int depth, int* attempts);
  // With filter connected from out: continues from its free outputs to in (or renders).
  HRESULT ContinueFrom(IBaseFilter* filter, IPin* in, int depth, int* attempts);
  bool IsDownstreamOf(IBaseFilter* from, IBaseFilter* target) const;

  // ---- topology (m_lock held) ----
  // What the state machine, the position and seeking need to know of the graph's shape.
  // Renderers are the filters with a connected input pin and no output pin.
  struct RendererInfo {
    ComRef<IBaseFilter> filter;
    CBaseRenderer* base = nullptr;     // the filter as the kit's renderer, when it is one
    ComRef<IMediaSeeking> seeking;     // empty when it answers no IMediaSeeking
    bool video = false;                // its input carries MEDIATYPE_Video
    REFERENCE_TIME frameDuration = 0;  // that video type's AvgTimePerFrame, 0 when none
  };
  struct Topology {
    std::vector<ComRef<IBaseFilter>> order;  // each filter after every filter downstream of it
    std::vector<RendererInfo> renderers;     // in order of addition
    // The renderer whose IMediaSeeking takes seeks: the video renderer's, else the first
    // renderer's that answers IMediaSeeking; empty when none does.
    ComRef<IMediaSeeking> seeking;
    REFERENCE_TIME videoFrame = 0;           // the video renderer's frame duration
  };
  // A view of the topology: while the graph is active (connections cannot change then) the
  // one made when it left Stopped, so that the questions asked every engine frame (position,
  // duration, state) allocate nothing; while stopped a fresh one of its own.
  class TopologyView {
   public:
    const Topology& operator*() const { return m_cached ? *m_cached : m_own; }
    const Topology* operator->() const { return &**this; }

   private:
    friend class CFilterGraph;
    const Topology* m_cached = nullptr;
    Topology m_own;
  };
  TopologyView TopologyLocked() const;
  Topology BuildTopologyLocked() const;
  // Drops the cached topology (and its references); after membership or connection changes
  // and when the graph stops.
  void InvalidateTopologyLocked();

  // ---- state (m_lock held) ----
  // The filters, each after every filter downstream of it.
  std::vector<ComRef<IBaseFilter>> DownstreamFirst() const;
  bool AllRenderersEnded() const;
  void EnsureClockLocked();
  REFERENCE_TIME ClockNow() const;  // 0 without a clock
  HRESULT PauseLocked();
  HRESULT RunLocked(REFERENCE_TIME tStart);
  HRESULT StopLocked();
  // Waits (at most ms, capped) for every filter to settle; takes m_lock only to read the
  // state and the filters, never while waiting. Called WITHOUT m_lock held.
  HRESULT WaitForState(DWORD ms, FILTER_STATE* state);
  // Stream time played in the current segment, in media time (0 when stopped).
  REFERENCE_TIME StreamPlayedLocked() const;
  void ResetEndOfStreamLocked();

  // ---- seeking (m_lock held) ----
  // The topology's seeking renderer (see Topology::seeking).
  ComRef<IMediaSeeking> SeekingRendererLocked() const;
  // The frame duration of the video renderer's input type (for frame conversions).
  REFERENCE_TIME VideoFrameDurationLocked() const;
  HRESULT DurationMediaLocked(REFERENCE_TIME* duration) const;
  REFERENCE_TIME EndPositionLocked() const;  // duration, or an earlier stop; 0 when unknown
  REFERENCE_TIME PositionMediaLocked() const;
  HRESULT ConvertLocked(LONGLONG* target, const GUID& targetFormat, LONGLONG source, const GUID& sourceFormat) const;
  HRESULT SeekLocked(REFERENCE_TIME target, LONGLONG* pStop, DWORD stopFlags);
  ComRef<IBasicAudio> AudioRendererLocked() const;

  mutable CCritSec m_lock;
  // ---- graph thread, with m_lock ----
  std::vector<Entry> m_filters;  // in order of addition
  IReferenceClock* m_clock = nullptr;  // one reference, or null: no clock
  bool m_clockChosen = false;          // SetSyncSource was called, or the default was made
  FILTER_STATE m_state = State_Stopped;
  REFERENCE_TIME m_base = 0;            // base time of the current run
  REFERENCE_TIME m_pausedPlayed = 0;    // stream time played, frozen at the last pause
  bool m_pausedAtEnd = false;           // every renderer had ended at the last pause
  REFERENCE_TIME m_segmentStart = 0;
  double m_rate = 1.0;
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
  mutable Topology m_topology;          // valid only while active and m_topologyValid
  mutable bool m_topologyValid = false;

  // ---- events, with m_eventMutex ----
  mutable std::mutex m_eventMutex;
  std::condition_variable m_eventCv;
  std::deque<Event> m_events;
  std::vector<IBaseFilter*> m_eventRenderers;  // renderers of the running stream; no references
  std::vector<IBaseFilter*> m_completed;       // those that sent EC_COMPLETE; no references
  bool m_completeQueued = false;
};

}  // namespace fw::dshow
