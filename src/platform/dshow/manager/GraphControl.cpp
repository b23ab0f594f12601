// CFilterGraph: state changes, the reference clock, position, seeking and rate. The time
// words and the seek sequence are written out in FilterGraph.h.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/dshow/manager/FilterGraph.h"

namespace fw::dshow {

namespace {

// The frame duration in a video connection type; 0 when it carries none.
REFERENCE_TIME AvgTimePerFrame(const AM_MEDIA_TYPE& mt) {
  // The format block is optional in a media type, and cbFormat is checked before each cast so that
  // a block shorter than its header is never read past its end.
  if (mt.pbFormat == nullptr) return 0;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  }
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
  }
  return 0;
}

// The input pin of a renderer that is connected (the first one).
ComRef<IPin> ConnectedInput(IBaseFilter* filter) {
  // The result holds its own reference to the pin, so it outlives the list made by Pins; an empty
  // result tells BuildTopologyLocked to leave the filter out.
  for (auto& pin : Pins(filter, PINDIR_INPUT)) {
    if (IsConnected(pin.get())) return pin;
  }
  return {};
}

// t x factor to the nearest unit, saturated to the REFERENCE_TIME range (a time far from 0 at a
// rate far from 1 does not fit).
REFERENCE_TIME Scale(REFERENCE_TIME t, double factor) {
  // At normal speed the time is returned untouched, because a double holds only 53 bits of
  // mantissa and a large 64-bit time would lose its lowest units on the way through it.
  if (factor == 1.0) return t;
  return SaturatedReferenceTime(std::round(static_cast<double>(t) * factor));
}

}  // namespace

// ---- the filters in state-change order ------------------------------------------------------------

std::vector<ComRef<IBaseFilter>> CFilterGraph::DownstreamFirst() const {
  // A depth-first walk that appends a filter only after the filters its outputs lead to. For
  // source -> splitter -> renderer, starting at the source, the order comes out as renderer,
  // splitter, source.
  std::vector<ComRef<IBaseFilter>> order;
  std::vector<IBaseFilter*> visited;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    // A filter is marked before its outputs are followed, so one reached over two branches is
    // listed once and a loop of connections cannot recurse forever.
    if (std::find(visited.begin(), visited.end(), f) != visited.end()) return;
    visited.push_back(f);
    for (auto& pin : Pins(f, PINDIR_OUTPUT)) {
      ComRef<IBaseFilter> down = PinFilter(Peer(pin.get()).get());
      // The walk goes on only to filters found in m_filters, which keeps a peer that does not
      // belong to the graph out of the order.
      const Entry* e = FindEntry(down.get());
      if (e != nullptr) visit(e->filter.get());
    }
    order.push_back(ComRef<IBaseFilter>::Share(f));
  };
  // Starting from each filter in turn also picks up those with no connections, and they need the
  // state changes too.
  for (const auto& e : m_filters) visit(e.filter.get());
  return order;
}

// ---- topology --------------------------------------------------------------------------------------

CFilterGraph::Topology CFilterGraph::BuildTopologyLocked() const {
  // A renderer here is a filter without output pins whose input is connected. One that was added
  // but never connected is left out, since no stream would reach it and it could never report its
  // end.
  Topology t;
  t.order = DownstreamFirst();
  for (const auto& e : m_filters) {
    IBaseFilter* f = e.filter.get();
    if (HasOutputPins(f)) continue;
    ComRef<IPin> in = ConnectedInput(f);
    if (!in) continue;
    RendererInfo info;
    info.filter = e.filter;
    // Null for a renderer not built on CBaseRenderer. AllRenderersEnded and SetRate test this
    // pointer and then fall back to m_completed and to IMediaSeeking.
    info.base = dynamic_cast<CBaseRenderer*>(f);
    info.seeking = Query<IMediaSeeking>(f, IID_IMediaSeeking);
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED(in->ConnectionMediaType(&mt))) {
      info.video = mt.majortype == MEDIATYPE_Video;
      if (info.video) info.frameDuration = AvgTimePerFrame(mt);
      // ConnectionMediaType hands out a format block that the caller owns, so it is freed once the
      // frame duration has been read from it.
      FreeMediaType(mt);
    }
    t.renderers.push_back(std::move(info));
  }
  // The first video renderer that can seek is preferred as the one that carries seeks upstream.
  // The loop after this one takes the first other renderer that can seek if there is none.
  for (const auto& r : t.renderers) {
    if (r.video && r.seeking) {
      t.seeking = r.seeking;
      break;
    }
  }
  for (const auto& r : t.renderers) {
    if (!t.seeking && r.seeking) t.seeking = r.seeking;
    // The first positive duration wins; 0 stays as the mark for "no frame duration known", which
    // ConvertLocked tests.
    if (t.videoFrame == 0 && r.frameDuration > 0) t.videoFrame = r.frameDuration;
  }
  return t;
}

// While stopped, connections may still change, so each call builds a fresh topology that the view
// owns. Otherwise the view points into m_topology, which is built once and kept until
// InvalidateTopologyLocked; such a view must not be used after that call, which empties what it
// points to.
CFilterGraph::TopologyView CFilterGraph::TopologyLocked() const {
  TopologyView view;
  if (m_state == State_Stopped) {
    view.m_own = BuildTopologyLocked();
    return view;
  }
  if (!m_topologyValid) {
    m_topology = BuildTopologyLocked();
    m_topologyValid = true;
  }
  view.m_cached = &m_topology;
  return view;
}

// Assigning an empty Topology also releases the references it held on the filters and their
// seeking interfaces, which clearing the flag alone would not do.
void CFilterGraph::InvalidateTopologyLocked() {
  m_topologyValid = false;
  m_topology = Topology{};
}

bool CFilterGraph::AllRenderersEnded() const {
  const TopologyView topology = TopologyLocked();
  // A graph without connected renderers does not count as ended; otherwise PositionMediaLocked
  // would jump to the end position as soon as it ran.
  if (topology->renderers.empty()) return false;
  for (const auto& r : topology->renderers) {
    if (r.base != nullptr) {
      if (!r.base->IsEndOfStreamDelivered()) return false;
      continue;
    }
    // A renderer without a CBaseRenderer cannot be asked directly, so its end is looked up in
    // m_completed, which m_eventMutex guards.
    std::scoped_lock events(m_eventMutex);
    if (std::find(m_completed.begin(), m_completed.end(), r.filter.get()) == m_completed.end()) return false;
  }
  return true;
}

// Starts a new round of end-of-stream tracking. The renderer list is gathered before m_eventMutex
// is taken, so no filter is called with that mutex held, and then the three fields change together
// under it.
void CFilterGraph::ResetEndOfStreamLocked() {
  std::vector<IBaseFilter*> renderers;
  const TopologyView topology = TopologyLocked();
  for (const auto& r : topology->renderers) renderers.push_back(r.filter.get());
  std::scoped_lock events(m_eventMutex);
  m_eventRenderers = std::move(renderers);
  m_completed.clear();
  m_completeQueued = false;
}

// ---- clock -------------------------------------------------------------------------------------------

void CFilterGraph::EnsureClockLocked() {
  // The flag records that the choice was made, not that a clock exists. After
  // SetSyncSource(nullptr) the graph therefore stays without a clock, and a failed creation is not
  // tried again at the next pause.
  if (m_clockChosen) return;
  m_clockChosen = true;
  IReferenceClock* clock = nullptr;
  if (FAILED(CSystemClock::Create(&clock)) || clock == nullptr) return;
  // The reference that Create returned passes to m_clock, so there is no AddRef here;
  // SetSyncSource releases it when another clock replaces it.
  m_clock = clock;
  for (auto& e : m_filters) e.filter->SetSyncSource(m_clock);
}

REFERENCE_TIME CFilterGraph::ClockNow() const {
  REFERENCE_TIME now = 0;
  // Without a readable clock the time is 0, so callers can compute a base time without a separate
  // error path.
  if (m_clock == nullptr || FAILED(m_clock->GetTime(&now))) return 0;
  return now;
}

STDMETHODIMP CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(&m_lock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  // The new clock is referenced before the old one is released, so passing the clock already in
  // use cannot destroy it in between.
  if (pClock) pClock->AddRef();
  if (m_clock) m_clock->Release();
  m_clock = pClock;
  m_clockChosen = true;
  for (auto& e : m_filters) e.filter->SetSyncSource(m_clock);
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetSyncSource(IReferenceClock** pClock) {
  if (pClock == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pClock = m_clock;
  // The caller receives its own reference and has to release it; with no clock set it gets null
  // and S_OK.
  if (m_clock) m_clock->AddRef();
  return S_OK;
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource() {
  IReferenceClock* clock = nullptr;
  HRESULT hr = CSystemClock::Create(&clock);
  if (FAILED(hr)) return hr;
  hr = SetSyncSource(clock);
  // SetSyncSource took its own reference if it succeeded. This drops the one from Create, which
  // also frees the clock when the graph was not stopped and refused it.
  clock->Release();
  return hr;
}

STDMETHODIMP CFilterGraph::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_FilterGraph;
  return S_OK;
}

// ---- states -----------------------------------------------------------------------------------------

REFERENCE_TIME CFilterGraph::StreamPlayedLocked() const {
  // Stream time played since the start of the current segment, not the media position;
  // PositionMediaLocked adds m_segmentStart. It depends on m_state, so callers that change the
  // state have to read it first.
  switch (m_state) {
    case State_Stopped:
      return 0;
    case State_Paused:
      return m_pausedPlayed;
    case State_Running:
      break;
  }
  if (m_clock == nullptr) return 0;
  const REFERENCE_TIME elapsed = ElapsedSince(m_base, ClockNow());
  // Clock time becomes stream time through the rate: with a base of 10 s, a clock at 12 s and rate
  // 2.0, 4 s have been played. A base still in the future counts as nothing played.
  return elapsed <= 0 ? 0 : Scale(elapsed, m_rate);
}

HRESULT CFilterGraph::PauseLocked() {
  if (m_state == State_Paused) return S_OK;
  const bool fromStopped = m_state == State_Stopped;
  // From stopped, the clock is handed out before the filters pause and the counters start at zero.
  // From running, the time played and the end state are frozen while m_state still says running,
  // because both are computed differently or not at all once it changes.
  if (fromStopped) {
    EnsureClockLocked();
    ResetEndOfStreamLocked();
    m_pausedPlayed = 0;
    m_pausedAtEnd = false;
  } else {
    m_pausedPlayed = StreamPlayedLocked();
    m_pausedAtEnd = AllRenderersEnded();
  }
  HRESULT result = S_OK;
  bool intermediate = false;
  for (auto& f : DownstreamFirst()) {
    HRESULT hr = f->Pause();
    // A failing filter does not end the loop: the others are still paused, and the first error is
    // the one returned.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    if (hr == S_FALSE) intermediate = true;
  }
  // A failed start is undone: the filters are stopped and m_state is left at stopped. When the
  // graph was running there is no such way back, so it becomes paused and the error is only
  // reported.
  if (FAILED(result) && fromStopped) {
    for (auto& f : DownstreamFirst()) f->Stop();
    return result;
  }
  m_state = State_Paused;
  if (FAILED(result)) return result;
  // S_FALSE means that at least one filter has not finished the change, typically a renderer still
  // waiting for its first sample; WaitForState is the way to wait for it.
  return intermediate ? S_FALSE : S_OK;
}

HRESULT CFilterGraph::RunLocked(REFERENCE_TIME tStart) {
  // Filters go from stopped to running by way of paused, so a failed pause ends the call before a
  // filter is told to run.
  if (m_state == State_Stopped) {
    HRESULT hr = PauseLocked();
    if (FAILED(hr)) return hr;
  }
  HRESULT result = S_OK;
  for (auto& f : DownstreamFirst()) {
    HRESULT hr = f->Run(tStart);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  // StreamPlayedLocked measures from this base from now on, so it has to be the same value the
  // filters were given.
  m_base = tStart;
  m_state = State_Running;
  return result;
}

HRESULT CFilterGraph::StopLocked() {
  if (m_state == State_Stopped) return S_OK;
  // Read before anything changes: the position depends on the state, on the paused counters and on
  // whether the renderers have ended, and all of these are reset below.
  const REFERENCE_TIME position = PositionMediaLocked();
  m_state = State_Stopped;
  InvalidateTopologyLocked();
  // Downstream first: a renderer that stops wakes the streaming thread waiting in it, and
  // every output pin that goes inactive decommits its allocator (waking a wait for a
  // buffer), so a splitter joining its threads finds them already let go.
  HRESULT result = S_OK;
  for (auto& f : DownstreamFirst()) {
    HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  // The next run starts where this one stopped.
  m_segmentStart = position;
  m_pausedPlayed = 0;
  m_pausedAtEnd = false;
  // The upstream side is moved to the same position as m_segmentStart; without this the next run
  // would deliver data from one place while the graph counted from another. A copy is passed
  // because SetPositions may write to its argument.
  if (ComRef<IMediaSeeking> seeking = SeekingRendererLocked()) {
    LONGLONG current = position;
    seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  ResetEndOfStreamLocked();
  return result;
}

HRESULT CFilterGraph::WaitForState(DWORD ms, FILTER_STATE* state) {
  std::vector<ComRef<IBaseFilter>> filters;
  {
    CAutoLock lock(&m_lock);
    *state = m_state;
    // A stopped graph has no transition to wait for, so the filters are not asked.
    if (m_state == State_Stopped) return S_OK;
    const TopologyView topology = TopologyLocked();
    if (ms == 0) {
      // Nothing to wait for: ask the filters as they are, with the lock (and no copy).
      bool intermediate = false;
      for (const auto& f : topology->order) {
        FILTER_STATE fs = State_Stopped;
        if (f->GetState(0, &fs) == VFW_S_STATE_INTERMEDIATE) intermediate = true;
      }
      return intermediate ? VFW_S_STATE_INTERMEDIATE : S_OK;
    }
    // The copied list holds references, so the filters stay alive during the wait even if another
    // thread removes them from the graph.
    filters = topology->order;
  }
  // The wait itself is made without m_lock: a Stop (or any other call) from another thread
  // goes ahead at once, and the renderers' waits end when they stop.
  ms = std::min(ms, kInfiniteStateWaitCapMs);  // INFINITE included
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole list rather than each filter. With 1000 ms, if the first filter
  // takes 300 ms, the second gets at most 700 ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  bool intermediate = false;
  for (auto& f : filters) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    FILTER_STATE fs = State_Stopped;
    // Once the deadline has passed the remainder is negative and is raised to 0, so the remaining
    // filters are still polled; a negative value cast to DWORD would be a very long wait.
    HRESULT hr = f->GetState(static_cast<DWORD>(std::max<long long>(0, left)), &fs);
    if (hr == VFW_S_STATE_INTERMEDIATE) intermediate = true;
  }
  // The state is read again because it may have changed while the lock was free, and the caller
  // should get the current one.
  CAutoLock lock(&m_lock);
  *state = m_state;
  if (m_state == State_Stopped) return S_OK;  // stopped meanwhile
  return intermediate ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

STDMETHODIMP CFilterGraph::Pause() {
  CAutoLock lock(&m_lock);
  return PauseLocked();
}

STDMETHODIMP CFilterGraph::Run() {
  CAutoLock lock(&m_lock);
  // Returning here keeps m_base as it is; a new base would shift the stream time of a graph
  // already playing.
  if (m_state == State_Running) return S_OK;
  // The pause has to come before the base is computed, since it chooses the clock that ClockNow
  // reads and resets m_pausedPlayed.
  if (m_state == State_Stopped) {
    HRESULT hr = PauseLocked();
    if (FAILED(hr)) return hr;
  }
  // Stream time 0 of the segment lies so far back that the stream time played so far is
  // where presentation resumes.
  const REFERENCE_TIME base = ClockNow() - Scale(m_pausedPlayed, 1.0 / m_rate);
  // With 4 s played at rate 2.0 the base lies 2 s in the past, and StreamPlayedLocked then gives 2
  // s x 2.0 = 4 s again.
  return RunLocked(base);
}

STDMETHODIMP CFilterGraph::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_lock);
  // Here the caller sets the base time itself, so the time played before a pause is not worked
  // into it.
  return RunLocked(tStart);
}

STDMETHODIMP CFilterGraph::Stop() {
  CAutoLock lock(&m_lock);
  return StopLocked();
}

STDMETHODIMP CFilterGraph::StopWhenReady() {
  FILTER_STATE fs;
  // The wait runs without m_lock held. Whatever it returns, a timeout included, the graph is
  // stopped afterwards unless it already was.
  if (SUCCEEDED(WaitForState(kStopWhenReadyWaitMs, &fs)) && fs == State_Stopped) return S_OK;
  CAutoLock lock(&m_lock);
  return StopLocked();
}

STDMETHODIMP CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (pfs == nullptr) return E_POINTER;
  FILTER_STATE fs;
  // A negative timeout means no limit to the caller, but WaitForState still caps it at
  // kInfiniteStateWaitCapMs.
  HRESULT hr = WaitForState(msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout), &fs);
  *pfs = fs;
  return hr;
}

STDMETHODIMP CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (State == nullptr) return E_POINTER;
  return WaitForState(dwMilliSecsTimeout, State);
}

// ---- seeking ------------------------------------------------------------------------------------------

ComRef<IMediaSeeking> CFilterGraph::SeekingRendererLocked() const { return TopologyLocked()->seeking; }

REFERENCE_TIME CFilterGraph::VideoFrameDurationLocked() const { return TopologyLocked()->videoFrame; }

// The graph lasts as long as its longest stream: with 10 s of audio and 12 s of video the result
// is 12 s. Renderers that cannot tell are skipped, and E_NOTIMPL remains only if none could.
HRESULT CFilterGraph::DurationMediaLocked(REFERENCE_TIME* duration) const {
  *duration = 0;
  HRESULT result = E_NOTIMPL;
  const TopologyView topology = TopologyLocked();
  for (const auto& r : topology->renderers) {
    LONGLONG d = 0;
    if (!r.seeking || FAILED(r.seeking->GetDuration(&d))) continue;
    if (FAILED(result) || d > *duration) *duration = d;
    result = S_OK;
  }
  return result;
}

REFERENCE_TIME CFilterGraph::EndPositionLocked() const {
  REFERENCE_TIME duration = 0;
  // 0 stands for an unknown end, and callers test for it before they clamp to the end.
  if (FAILED(DurationMediaLocked(&duration)) || duration <= 0) return 0;
  if (ComRef<IMediaSeeking> seeking = SeekingRendererLocked()) {
    LONGLONG stop = 0;
    // A stop position counts only strictly between 0 and the duration. For a 60 s stream a stop of
    // 20 s gives 20 s, while 0 or 60 s gives the full duration.
    if (seeking->GetStopPosition(&stop) == S_OK && stop > 0 && stop < duration) return stop;
  }
  return duration;
}

// The media position is the segment start plus the stream time played, so a segment begun at 30 s
// with 4 s played is at 34 s. Stopped, it is the segment start itself.
REFERENCE_TIME CFilterGraph::PositionMediaLocked() const {
  const REFERENCE_TIME end = EndPositionLocked();
  REFERENCE_TIME p = m_segmentStart;
  if (m_state == State_Paused) {
    p = (m_pausedAtEnd && end > 0) ? end : m_segmentStart + m_pausedPlayed;
  } else if (m_state == State_Running) {
    // Once all renderers have ended, the end is reported rather than the clock's count, which may
    // fall short of it or run past it.
    p = (end > 0 && AllRenderersEnded()) ? end : m_segmentStart + StreamPlayedLocked();
  }
  if (p < 0) p = 0;
  // The clock goes on after the last sample, so the sum is held at the end when that is known.
  if (end > 0 && p > end) p = end;
  return p;
}

HRESULT CFilterGraph::ConvertLocked(LONGLONG* target, const GUID& targetFormat, LONGLONG source,
                                    const GUID& sourceFormat) const {
  auto known = [](const GUID& f) { return f == TIME_FORMAT_MEDIA_TIME || f == TIME_FORMAT_FRAME; };
  // Media time and frames are the only formats handled; others are refused even when source and
  // target are equal.
  if (!known(targetFormat) || !known(sourceFormat)) return E_INVALIDARG;
  if (targetFormat == sourceFormat) {
    *target = source;
    return S_OK;
  }
  // Frame numbers beyond any representable time are clamped first, so that no conversion
  // (the splitter's or ours) can overflow.
  const REFERENCE_TIME frame = VideoFrameDurationLocked();
  if (sourceFormat == TIME_FORMAT_FRAME && frame > 0) {
    // At 400000 units (40 ms) per frame the limit is 23058430092136 frames, the largest count
    // whose product with the frame duration still fits in 64 bits.
    const LONGLONG limit = std::numeric_limits<LONGLONG>::max() / frame;
    source = std::clamp<LONGLONG>(source, -limit, limit);
  }
  // The splitter knows the frame times best; fall back to the video's frame duration.
  if (ComRef<IMediaSeeking> seeking = SeekingRendererLocked()) {
    LONGLONG converted = 0;
    // Only S_OK is accepted, so a renderer that answers with another success code also leads to
    // the fallback.
    if (seeking->ConvertTimeFormat(&converted, &targetFormat, source, &sourceFormat) == S_OK) {
      *target = converted;
      return S_OK;
    }
  }
  // The fallback needs a frame duration. Its division drops the remainder: at 400000 units per
  // frame, time 1000000 lies in frame 2.
  if (frame <= 0) return E_FAIL;
  *target = targetFormat == TIME_FORMAT_FRAME ? source / frame : source * frame;
  return S_OK;
}

HRESULT CFilterGraph::SeekLocked(REFERENCE_TIME target, LONGLONG* pStop, DWORD stopFlags) {
  ComRef<IMediaSeeking> seeking = SeekingRendererLocked();
  if (!seeking) return E_NOTIMPL;
  const REFERENCE_TIME end = EndPositionLocked();
  // The target is held between 0 and the end, if known, so m_segmentStart cannot become negative
  // or lie past the end.
  target = std::max<REFERENCE_TIME>(0, target);
  if (end > 0) target = std::min(target, end);

  // Step 1: a running graph pauses around the seek.
  const bool wasRunning = m_state == State_Running;
  const REFERENCE_TIME playedBefore = StreamPlayedLocked();
  if (wasRunning) {
    // The filters are paused directly and not through PauseLocked, which would overwrite
    // m_pausedPlayed and m_pausedAtEnd before it is known whether the seek is accepted.
    for (auto& f : DownstreamFirst()) f->Pause();
    m_state = State_Paused;
  }
  // Step 2: one renderer passes the seek to the splitter.
  LONGLONG current = target;
  HRESULT hr = seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, pStop, stopFlags);
  // Step 3: the new segment.
  if (SUCCEEDED(hr)) {
    // The new segment counts from zero at the target, and the renderers' ends are forgotten, since
    // after the seek they have to reach the end anew.
    m_segmentStart = target;
    m_pausedPlayed = 0;
    m_pausedAtEnd = false;
    ResetEndOfStreamLocked();
  } else {
    // For a graph that was running this stores the time played so far, which the base below is
    // built from; for a paused one it puts back the same value.
    m_pausedPlayed = playedBefore;
  }
  // Step 4: run on from the new (or, after a refused seek, the old) position.
  if (wasRunning) {
    // After an accepted seek m_pausedPlayed is 0 and the base is simply the present clock time.
    // After a refused one it lies as far back as needed to resume at the old position.
    const REFERENCE_TIME base = ClockNow() - Scale(m_pausedPlayed, 1.0 / m_rate);
    for (auto& f : DownstreamFirst()) f->Run(base);
    m_base = base;
    m_state = State_Running;
  }
  return hr;
}

STDMETHODIMP CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  const DWORD currentMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopMode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  // A pointer is needed only where its mode uses it, so a caller may pass null for the side it
  // leaves unchanged.
  if ((currentMode != AM_SEEKING_NoPositioning && pCurrent == nullptr) ||
      (stopMode != AM_SEEKING_NoPositioning && pStop == nullptr)) {
    return E_POINTER;
  }
  CAutoLock lock(&m_lock);
  // Taken once before the seek, which itself moves the position that relative values refer to.
  const REFERENCE_TIME now = PositionMediaLocked();

  LONGLONG stopMedia = 0;
  LONGLONG* pStopMedia = nullptr;
  if (stopMode != AM_SEEKING_NoPositioning) {
    HRESULT hr = ConvertLocked(&stopMedia, TIME_FORMAT_MEDIA_TIME, *pStop, m_timeFormat);
    // Both conversions come before any seek, so a value that cannot be converted leaves the graph
    // as it was.
    if (FAILED(hr)) return hr;
    if (stopMode != AM_SEEKING_AbsolutePositioning) stopMedia += now;
    pStopMedia = &stopMedia;
  }
  const DWORD stopFlags = pStopMedia ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning;

  if (currentMode == AM_SEEKING_NoPositioning) {
    // With only a stop position to set, the running graph is not paused and its segment stays;
    // with neither there is nothing to do.
    if (pStopMedia == nullptr) return S_OK;
    ComRef<IMediaSeeking> seeking = SeekingRendererLocked();
    return seeking ? seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, pStopMedia, stopFlags) : E_NOTIMPL;
  }
  LONGLONG target = 0;
  HRESULT hr = ConvertLocked(&target, TIME_FORMAT_MEDIA_TIME, *pCurrent, m_timeFormat);
  if (FAILED(hr)) return hr;
  if (currentMode != AM_SEEKING_AbsolutePositioning) target += now;
  hr = SeekLocked(target, pStopMedia, stopFlags);
  if (SUCCEEDED(hr) && (dwCurrentFlags & AM_SEEKING_ReturnTime)) {
    // The caller gets the position actually taken, after clamping, in its own time format.
    ConvertLocked(pCurrent, m_timeFormat, m_segmentStart, TIME_FORMAT_MEDIA_TIME);
  }
  return hr;
}

STDMETHODIMP CFilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pCapabilities = 0;
  ComRef<IMediaSeeking> seeking = SeekingRendererLocked();
  if (!seeking) return E_NOTIMPL;
  DWORD caps = 0;
  if (FAILED(seeking->GetCapabilities(&caps))) caps = 0;
  *pCapabilities = caps | AM_SEEKING_CanGetCurrentPos;
  return S_OK;
}

STDMETHODIMP CFilterGraph::CheckCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  DWORD have = 0;
  // The result can be ignored because a failure leaves `have` at 0, which reads as no
  // capabilities. The answer is S_OK if all asked bits are there, S_FALSE for some and E_FAIL for
  // none.
  GetCapabilities(&have);
  const DWORD asked = *pCapabilities;
  *pCapabilities = asked & have;
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities != 0 ? S_FALSE : E_FAIL;
}

STDMETHODIMP CFilterGraph::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  if (*pFormat == TIME_FORMAT_MEDIA_TIME) return S_OK;
  if (*pFormat != TIME_FORMAT_FRAME) return S_FALSE;
  CAutoLock lock(&m_lock);
  // Frames only where the video stream has them (the splitter says so: constant rate).
  const TopologyView topology = TopologyLocked();
  for (const auto& r : topology->renderers) {
    if (r.video && r.seeking && r.seeking->IsFormatSupported(&TIME_FORMAT_FRAME) == S_OK) return S_OK;
  }
  return S_FALSE;
}

STDMETHODIMP CFilterGraph::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetTimeFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pFormat = m_timeFormat;
  return S_OK;
}

STDMETHODIMP CFilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  return *pFormat == m_timeFormat ? S_OK : S_FALSE;
}

STDMETHODIMP CFilterGraph::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  // Frames are accepted only while a video renderer supports them, so m_timeFormat is not set to a
  // format the present streams cannot use.
  if (IsFormatSupported(pFormat) != S_OK) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  m_timeFormat = *pFormat;
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pDuration = 0;
  REFERENCE_TIME duration = 0;
  HRESULT hr = DurationMediaLocked(&duration);
  if (FAILED(hr)) return hr;
  return ConvertLocked(pDuration, m_timeFormat, duration, TIME_FORMAT_MEDIA_TIME);
}

STDMETHODIMP CFilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (pStop == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pStop = 0;
  REFERENCE_TIME stop = 0;
  ComRef<IMediaSeeking> seeking = SeekingRendererLocked();
  // A renderer that cannot name a stop position is taken to play to the end, so the duration
  // stands in for it.
  if (!seeking || FAILED(seeking->GetStopPosition(&stop))) {
    HRESULT hr = DurationMediaLocked(&stop);
    if (FAILED(hr)) return hr;
  }
  return ConvertLocked(pStop, m_timeFormat, stop, TIME_FORMAT_MEDIA_TIME);
}

STDMETHODIMP CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (pCurrent == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pCurrent = 0;
  return ConvertLocked(pCurrent, m_timeFormat, PositionMediaLocked(), TIME_FORMAT_MEDIA_TIME);
}

STDMETHODIMP CFilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  // A null format pointer means the format set by SetTimeFormat.
  const GUID target = pTargetFormat ? *pTargetFormat : m_timeFormat;
  const GUID source = pSourceFormat ? *pSourceFormat : m_timeFormat;
  return ConvertLocked(pTarget, target, Source, source);
}

STDMETHODIMP CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  HRESULT hr = S_OK;
  // Each value is optional, and a failed current position skips the stop position. The two calls
  // lock separately, so they are not one snapshot.
  if (pCurrent != nullptr) hr = GetCurrentPosition(pCurrent);
  if (SUCCEEDED(hr) && pStop != nullptr) hr = GetStopPosition(pStop);
  return hr;
}

STDMETHODIMP CFilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  HRESULT hr = S_OK;
  if (pEarliest != nullptr) *pEarliest = 0;
  if (pLatest != nullptr) hr = GetDuration(pLatest);
  return hr;
}

STDMETHODIMP CFilterGraph::SetRate(double dRate) {
  // The negated comparison also turns away NaN, for which dRate <= 0.0 would be false; zero would
  // make 1.0 / m_rate infinite.
  if (!(dRate > 0.0) || !std::isfinite(dRate)) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  // A running graph pauses, takes the rate, and runs on with a base time that keeps the
  // stream time played where it was (renderers do not re-base their samples' times).
  const bool wasRunning = m_state == State_Running;
  // The time played is computed at the old rate, so it has to be read before m_rate changes.
  const REFERENCE_TIME played = StreamPlayedLocked();
  if (wasRunning) {
    for (auto& f : DownstreamFirst()) f->Pause();
    m_state = State_Paused;
    m_pausedPlayed = played;
  }
  HRESULT result = S_OK;
  ComRef<IMediaSeeking> seeking = SeekingRendererLocked();
  if (seeking) result = seeking->SetRate(dRate);  // reaches the splitter too
  // If the seeking renderer refuses the rate, the others and m_rate keep the old one, so the
  // streams stay at a common speed.
  if (SUCCEEDED(result)) {
    const TopologyView topology = TopologyLocked();
    for (const auto& r : topology->renderers) {
      // This renderer took the rate in the call above; a second call would send it upstream again.
      if (r.seeking && seeking && r.seeking.get() == seeking.get()) continue;
      if (r.base != nullptr) {
        r.base->SetRate(dRate);  // its own scheduling only; the splitter has the rate already
      } else if (r.seeking) {
        r.seeking->SetRate(dRate);
      }
    }
    m_rate = dRate;
  }
  if (wasRunning) {
    // With 10 s played and a new rate of 2.0, the base is 5 s back, and 5 s x 2.0 gives the same
    // 10 s. After a refusal m_rate is still the old rate and playback goes on as before.
    const REFERENCE_TIME base = ClockNow() - Scale(played, 1.0 / m_rate);
    for (auto& f : DownstreamFirst()) f->Run(base);
    m_base = base;
    m_state = State_Running;
  }
  return result;
}

STDMETHODIMP CFilterGraph::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pdRate = m_rate;
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetPreroll(LONGLONG* pllPreroll) {
  if (pllPreroll == nullptr) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

}  // namespace fw::dshow
