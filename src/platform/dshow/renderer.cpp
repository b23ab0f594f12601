/*
 * Receives samples on one input pin, holds the first while paused and renders each at its clock
 * time while running. The pin checks samples and passes them to CBaseRenderer::Receive, which
 * blocks the upstream thread until the sample is rendered or dropped. State changes take
 * m_InterfaceLock; they share flags with the streaming thread under m_mutex and wake it through
 * m_cv and m_RenderEvent. Raising m_abortGen tells a blocked Receive to give up, and end of stream
 * is reported once, while running.
 */
#include <streams.h>

// ---- CRendererInputPin ---------------------------------------------------------------------
CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin("Renderer input pin", renderer, renderer->FilterLock(), phr, pinName), m_pRenderer(renderer) {}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  // Any refusal of the pin's checks (stopped, flushing, run-time error, a per-sample type the
  // check refuses) is a failure here, never S_FALSE.
  if (CBaseInputPin::Receive(pSample) != S_OK) return E_FAIL;
  AM_MEDIA_TYPE* changed = nullptr;
  if (pSample->GetMediaType(&changed) == S_OK && changed != nullptr) {
    // The sample's type becomes the connection's, through the renderer's SetMediaType; its
    // refusal refuses the sample.
    CMediaType mt(*changed);
    // mt holds its own copy, so the sample's type is freed here, before the refusal below can
    // return.
    DeleteMediaType(changed);
    // Held for the type change only: the renderer's Receive below can block for a long time and
    // must run without this lock.
    CAutoLock lock(m_pLock);
    const HRESULT hr = SetMediaType(&mt);
    if (FAILED(hr)) return hr;
  }
  return m_pRenderer->Receive(pSample);
}

STDMETHODIMP CRendererInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pRenderer->EndOfStream();
}

STDMETHODIMP CRendererInputPin::BeginFlush() {
  // The pin starts refusing samples before the renderer frees a blocked Receive, so upstream
  // cannot slip another one in. EndFlush undoes this in reverse, reopening the pin last.
  CBaseInputPin::BeginFlush();
  return m_pRenderer->BeginFlush();
}

STDMETHODIMP CRendererInputPin::EndFlush() {
  const HRESULT hr = m_pRenderer->EndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

STDMETHODIMP CRendererInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pRenderer->NewSegment(tStart, tStop, dRate);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) { return m_pRenderer->CheckMediaType(pmt); }

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
  // The renderer decides first, so a refused type does not become the pin's current one.
  const HRESULT hr = m_pRenderer->SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::SetMediaType(pmt);
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::BreakConnect() {
  m_pRenderer->BreakConnect();
  return CBaseInputPin::BreakConnect();
}

// ---- CRendererPosPassThru -----------------------------------------------------------------------
CRendererPosPassThru::CRendererPosPassThru(const char* name, LPUNKNOWN outer, HRESULT* phr, IPin* pin,
                                           CBaseRenderer* renderer)
    : CPosPassThru(name, outer, phr, pin), m_pRenderer(renderer) {}

STDMETHODIMP CRendererPosPassThru::SetRate(double dRate) {
  const HRESULT mine = m_pRenderer->SetRate(dRate);
  if (FAILED(mine)) return mine;
  const HRESULT up = CPosPassThru::SetRate(dRate);
  // Nobody upstream can seek, and the renderer's own rate is enough to pace the samples, so this
  // counts as success.
  if (up == E_NOTIMPL || up == E_NOINTERFACE) return mine;
  return up;
}

STDMETHODIMP CRendererPosPassThru::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  *pdRate = m_pRenderer->GetRate();
  return S_OK;
}

// ---- CBaseRenderer ----------------------------------------------------------------------------------
CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, const char* name, LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(name, outer, &m_InterfaceLock, RenderClass) {
  m_pInputPin = new CRendererInputPin(this, phr, FW_WIDE("In"));
}

CBaseRenderer::~CBaseRenderer() {
  // The seeking object was built around the input pin, so it goes before the pin.
  delete m_pPosition;
  delete m_pInputPin;
  if (m_pClockForRender) m_pClockForRender->Release();
}

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) {
    CAutoLock lock(&m_InterfaceLock);
    // Built at the first request, under the lock so that concurrent callers share one object.
    if (m_pPosition == nullptr) {
      HRESULT hr = S_OK;
      m_pPosition = new CRendererPosPassThru("Renderer seeking", GetOwner(), &hr, m_pInputPin, this);
    }
    // The non-delegating form is needed: the object's owner is this filter, so an ordinary query
    // would come straight back here and recurse.
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CBaseRenderer::GetPin(int n) { return n == 0 ? m_pInputPin : nullptr; }

STDMETHODIMP CBaseRenderer::FindPin(LPCWSTR Id, IPin** ppPin) { return CBaseFilter::FindPin(Id, ppPin); }

// Tells whether a pause is complete; the caller holds m_mutex. An unconnected pin or a finished
// stream has no sample to wait for, and otherwise the sample counts once OnReceiveFirstSample has
// returned.
bool CBaseRenderer::IsReadyLocked() const {
  return !m_pInputPin->IsConnected() || m_bEOS || (m_pMediaSample != nullptr && m_bHeld);
}

void CBaseRenderer::SendEndOfStreamLocked() {}

STDMETHODIMP CBaseRenderer::Stop() {
  CAutoLock lock(&m_InterfaceLock);
  if (State() == State_Stopped) return S_OK;
  bool wasStreaming;
  {
    std::scoped_lock l(m_mutex);
    wasStreaming = m_bStreaming;
    // A Receive in progress compares this number with the one it started with and returns S_FALSE
    // when they differ.
    ++m_abortGen;
    m_bRunning = m_bPaused = m_bStreaming = false;
    m_bEOS = m_bEOSDelivered = false;
    // Cleared without Release, because the Receive call that stored it still holds the reference
    // and drops it on its way out.
    m_pMediaSample = nullptr;
    m_bHeld = m_bSampleWaiting = false;
    if (m_dwAdvise && m_pClockForRender) m_pClockForRender->Unadvise(m_dwAdvise);
    m_dwAdvise = 0;
  }
  // Both wake-ups are needed: the event frees a sample waiting for its time, and the condition
  // variable frees one held by a pause.
  m_RenderEvent.Set();
  m_cv.notify_all();
  if (wasStreaming) OnStopStreaming();
  return CBaseFilter::Stop();  // the input pin decommits its allocator: upstream waits wake
}

STDMETHODIMP CBaseRenderer::Pause() {
  CAutoLock lock(&m_InterfaceLock);
  const FILTER_STATE old = State();
  if (old == State_Paused) {
    std::scoped_lock l(m_mutex);
    return IsReadyLocked() ? S_OK : S_FALSE;
  }
  bool wasStreaming;
  {
    std::scoped_lock l(m_mutex);
    wasStreaming = m_bStreaming;
    m_bRunning = m_bStreaming = false;
    m_bPaused = true;
    // A sample waiting for its time becomes the held sample again.
    if (m_dwAdvise && m_pClockForRender) m_pClockForRender->Unadvise(m_dwAdvise);
    // A zero cookie is how WaitForRenderTime learns of the pause. m_abortGen stays as it is, so
    // the sample is kept rather than dropped.
    m_dwAdvise = 0;
  }
  m_RenderEvent.Set();
  m_cv.notify_all();
  if (wasStreaming) OnStopStreaming();
  const HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  std::scoped_lock l(m_mutex);
  // S_FALSE means the transition continues: Receive or EndOfStream completes it later, and
  // GetState can wait for that.
  return IsReadyLocked() ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME StartTime) {
  CAutoLock lock(&m_InterfaceLock);
  if (State() == State_Running) return S_OK;
  if (State() == State_Stopped) {
    // Starting from stopped passes through Pause, whose S_FALSE is accepted, so Run does not wait
    // for a first sample.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = CBaseFilter::Run(StartTime);
  if (FAILED(hr)) return hr;
  OnStartStreaming();
  bool sendComplete = false;
  {
    std::scoped_lock l(m_mutex);
    m_tBase = StartTime;
    // The new clock is referenced before the old one is released, since both may be the same
    // object.
    if (m_pClock) m_pClock->AddRef();
    if (m_pClockForRender) m_pClockForRender->Release();
    m_pClockForRender = m_pClock;
    m_bPaused = false;
    m_bRunning = m_bStreaming = true;
    // The stream ended during the pause, when EndOfStream only recorded it, so completion is
    // reported now.
    if (m_bEOS && !m_bEOSDelivered) {
      m_bEOSDelivered = true;
      sendComplete = true;
    }
  }
  m_cv.notify_all();
  // Sent after m_mutex is released, so whoever handles the event can call back into the renderer's
  // queries.
  if (sendComplete) NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return S_OK;
}

STDMETHODIMP CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  if (State == nullptr) return E_POINTER;
  *State = this->State();
  if (*State != State_Paused) return S_OK;
  std::unique_lock l(m_mutex);
  // Leaving the paused state also ends the wait, so a Run or Stop on another thread does not
  // strand the caller. m_InterfaceLock is not taken here, which lets those calls proceed.
  auto settled = [&] { return IsReadyLocked() || !m_bPaused; };
  if (dwMSecs == INFINITE)
    m_cv.wait(l, settled);
  else
    m_cv.wait_for(l, std::chrono::milliseconds(dwMSecs), settled);
  return settled() ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

// Called with lock held and returns with it held, but gives it up while waiting. S_OK means render
// now, S_FALSE that the sample was flushed or stopped, and VFW_E_STATE_CHANGED that a pause
// intervened. A sample without a time, or a renderer without a clock, is due at once.
HRESULT CBaseRenderer::WaitForRenderTime(IMediaSample* pSample, std::unique_lock<std::mutex>& lock) {
  REFERENCE_TIME start = 0, end = 0;
  const HRESULT th = pSample->GetTime(&start, &end);
  if (FAILED(th) || m_pClockForRender == nullptr) return S_OK;
  // Due at base + start / rate; a time beyond the clock's range (a rate far below 1) waits
  // until the state changes.
  const REFERENCE_TIME due = DueReferenceTime(m_tBase, start, m_dRate);
  // Must come before AdviseTime, which may signal at once for a time already past; a later reset
  // would lose that signal and leave the thread waiting.
  m_RenderEvent.Reset();
  DWORD_PTR cookie = 0;
  if (FAILED(m_pClockForRender->AdviseTime(due, 0, m_RenderEvent.Handle(), &cookie))) return S_OK;
  m_dwAdvise = cookie;
  m_bSampleWaiting = true;
  const unsigned long long gen = m_abortGen;
  m_cv.notify_all();
  HRESULT result;
  for (;;) {
    lock.unlock();
    m_RenderEvent.Wait();
    lock.lock();
    if (gen != m_abortGen) { result = S_FALSE; break; }           // flushed or stopped
    // This also catches a pause followed by a quick Run: the cookie is still 0, so Receive starts
    // a new wait against the new base time.
    if (m_dwAdvise == 0) { result = VFW_E_STATE_CHANGED; break; }  // paused: advise cancelled
    REFERENCE_TIME now = 0;
    m_pClockForRender->GetTime(&now);
    // The event alone proves nothing, so the clock is asked; an early wake-up goes round again
    // with the advise still pending.
    if (now >= due) { result = S_OK; break; }
  }
  if (m_dwAdvise && m_pClockForRender) m_pClockForRender->Unadvise(m_dwAdvise);
  m_dwAdvise = 0;
  m_bSampleWaiting = false;
  return result;
}

// Runs on the upstream thread and returns once the sample is rendered or given up. The loop
// re-reads the state after each stretch without m_mutex, because a pause, run, stop or flush may
// have happened meanwhile.
HRESULT CBaseRenderer::Receive(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  std::unique_lock lock(m_mutex);
  if ((!m_bPaused && !m_bRunning) || m_bFlushing) return E_FAIL;
  if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
  const unsigned long long gen = m_abortGen;
  // Keeps the sample alive across the unlocked stretches; the matching Release is at the end, on
  // the single way out of the loop.
  pSample->AddRef();
  m_pMediaSample = pSample;
  m_bHeld = false;
  bool firstDone = false;
  HRESULT result = S_OK;
  for (;;) {
    if (gen != m_abortGen) { result = S_FALSE; break; }
    if (m_bPaused) {
      if (!firstDone) {
        firstDone = true;
        // The hook runs without m_mutex so that state changes are not blocked by it;
        // m_RendererLock keeps it apart from rendering.
        lock.unlock();
        {
          CAutoLock render(&m_RendererLock);
          OnReceiveFirstSample(pSample);
        }
        lock.lock();
        // If a stop or flush came during the hook, the sample is not marked held and the next pass
        // returns S_FALSE.
        if (gen == m_abortGen) m_bHeld = true;
        m_cv.notify_all();  // the pause completes
        continue;
      }
      m_cv.wait(lock, [&] { return gen != m_abortGen || !m_bPaused; });
      continue;
    }
    if (!m_bRunning) { result = VFW_E_WRONG_STATE; break; }
    m_bHeld = false;
    const HRESULT hr = WaitForRenderTime(pSample, lock);
    if (hr == VFW_E_STATE_CHANGED) {
      // The sample is shown again as a first sample if the renderer is still paused, and then held
      // until the next Run.
      firstDone = false;
      continue;
    }
    if (hr != S_OK) { result = S_FALSE; break; }
    // Drawing may be slow, so Stop, Pause and the queries can take m_mutex meanwhile. A stop or
    // flush arriving now does not interrupt the drawing.
    lock.unlock();
    {
      CAutoLock render(&m_RendererLock);
      OnRenderStart(pSample);
      DoRenderSample(pSample);
      OnRenderEnd(pSample);
    }
    lock.lock();
    ++m_rendered;
    break;
  }
  // Stop or BeginFlush may already have cleared the pointer, in which case there is nothing left
  // to reset.
  if (m_pMediaSample == pSample) {
    m_pMediaSample = nullptr;
    m_bHeld = false;
  }
  lock.unlock();
  m_cv.notify_all();
  pSample->Release();
  return result;
}

HRESULT CBaseRenderer::EndOfStream() {
  bool sendComplete = false;
  {
    std::scoped_lock l(m_mutex);
    if (!m_bPaused && !m_bRunning) return VFW_E_WRONG_STATE;
    if (m_bFlushing) return S_FALSE;
    // In a pause this completes the transition through IsReadyLocked, while EC_COMPLETE is left
    // for Run to send. m_bEOSDelivered keeps a repeated call from sending it twice.
    m_bEOS = true;
    if (m_bRunning && !m_bEOSDelivered) {
      m_bEOSDelivered = true;
      sendComplete = true;
    }
  }
  m_cv.notify_all();
  if (sendComplete) NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
  {
    std::scoped_lock l(m_mutex);
    m_bFlushing = true;
    // As in Stop, the blocked Receive gives up, but the running or paused state stays. A paused
    // renderer is then not ready until a new sample or end of stream arrives.
    ++m_abortGen;
    m_bEOS = m_bEOSDelivered = false;
    m_pMediaSample = nullptr;
    m_bHeld = m_bSampleWaiting = false;
    if (m_dwAdvise && m_pClockForRender) m_pClockForRender->Unadvise(m_dwAdvise);
    m_dwAdvise = 0;
  }
  m_RenderEvent.Set();
  m_cv.notify_all();
  return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
  {
    std::scoped_lock l(m_mutex);
    m_bFlushing = false;
  }
  m_cv.notify_all();
  return S_OK;
}

HRESULT CBaseRenderer::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME, double dRate) {
  std::scoped_lock l(m_mutex);
  m_tSegmentStart = tStart;
  // A rate of zero or less, or NaN, leaves the earlier rate in force.
  if (dRate > 0) m_dRate = dRate;
  // Lets the new segment accept samples and report its own completion.
  m_bEOS = m_bEOSDelivered = false;
  return S_OK;
}

HRESULT CBaseRenderer::SetRate(double dRate) {
  // Written as a negation so that NaN is refused as well.
  if (!(dRate > 0)) return E_INVALIDARG;
  std::scoped_lock l(m_mutex);
  // Applies from the next wait on; a sample already waiting keeps the due time computed with the
  // old rate.
  m_dRate = dRate;
  return S_OK;
}

double CBaseRenderer::GetRate() {
  std::scoped_lock l(m_mutex);
  return m_dRate;
}

REFERENCE_TIME CBaseRenderer::SegmentStart() {
  std::scoped_lock l(m_mutex);
  return m_tSegmentStart;
}

bool CBaseRenderer::IsEndOfStream() {
  std::scoped_lock l(m_mutex);
  return m_bEOS;
}

bool CBaseRenderer::IsEndOfStreamDelivered() {
  std::scoped_lock l(m_mutex);
  return m_bEOSDelivered;
}

bool CBaseRenderer::HaveCurrentSample() {
  std::scoped_lock l(m_mutex);
  return m_pMediaSample != nullptr;
}

bool CBaseRenderer::IsStreaming() {
  std::scoped_lock l(m_mutex);
  return m_bStreaming;
}

LONG CBaseRenderer::RenderedCountForTesting() {
  std::scoped_lock l(m_mutex);
  return m_rendered;
}

void CBaseRenderer::WaitForSampleForTesting() {
  std::unique_lock l(m_mutex);
  const unsigned long long gen = m_abortGen;
  // Returns when a sample is blocked in Receive, either held by a pause or waiting for its time. A
  // stop or flush ends the wait too, without a sample.
  m_cv.wait(l, [&] { return gen != m_abortGen || (m_pMediaSample && (m_bHeld || m_bSampleWaiting)); });
}

// ---- CBaseVideoRenderer ---------------------------------------------------------------------------
CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID RenderClass, const char* name, LPUNKNOWN outer, HRESULT* phr)
    : CBaseRenderer(RenderClass, name, outer, phr) {}

CBaseVideoRenderer::~CBaseVideoRenderer() = default;

// Receive calls this just before DoRenderSample, so the count already includes the frame being
// drawn.
void CBaseVideoRenderer::OnRenderStart(IMediaSample*) { ++m_cFramesDrawn; }

HRESULT CBaseVideoRenderer::OnStartStreaming() { return S_OK; }
