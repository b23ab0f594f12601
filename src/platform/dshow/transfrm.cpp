/*
 * Passes samples from one input pin through a transform into buffers of one output pin. The pins
 * hold little logic: they forward connection, type and streaming calls to the filter, which
 * decides, and combine its answer with that of the base class. State changes and flushes take
 * m_csFilter, while Receive and EndOfStream on the input pin take m_csReceive, so a flush can get
 * through while a sample is still being processed. Stop takes both, m_csFilter first.
 */
#include <streams.h>

// ---- CTransformInputPin --------------------------------------------------------------------
CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
  // The filter can veto the peer before the base class checks it.
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mtIn) {
  HRESULT hr = m_pTransformFilter->CheckInputType(mtIn);
  if (hr != S_OK) return hr;
  // With the output already connected, a new input type must also convert to the type in use
  // there.
  CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
  if (out && out->IsConnected()) return m_pTransformFilter->CheckTransform(mtIn, &out->CurrentMediaType());
  return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
  // The base call comes first, so the pin already holds the new type when the filter is told.
  const HRESULT hr = CBasePin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::CheckStreaming() {
  // Nowhere to deliver: refused before the other checks.
  CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
  if (out == nullptr || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::CheckStreaming();
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
  // Held for the whole transform and delivery, which lets Stop wait for a sample in progress by
  // taking the same lock.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  // Covers S_FALSE too, which the base class returns while flushing: the sample is then not
  // transformed.
  if (hr != S_OK) return hr;
  return m_pTransformFilter->Receive(pSample);
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
  // Waits for the sample in progress, so the end of stream cannot overtake it.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pTransformFilter->EndOfStream();
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
  // m_csReceive is not taken here: a Receive blocked downstream holds it, and the flush is what
  // unblocks that call.
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // This pin starts refusing samples before the flush travels downstream, so no new ones slip in
  // behind it.
  CBaseInputPin::BeginFlush();
  return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // Reverse order of BeginFlush: downstream leaves the flush first, and only then does this pin
  // accept samples again.
  const HRESULT hr = m_pTransformFilter->EndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---- CTransformOutputPin -------------------------------------------------------------------------
CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

CTransformOutputPin::~CTransformOutputPin() { delete m_pPosition; }

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) {
    CAutoLock lock(m_pLock);
    // Created on the first request and kept until the pin is destroyed. Seeking calls go through
    // the input pin to the upstream filter.
    if (m_pPosition == nullptr) {
      HRESULT hr = S_OK;
      m_pPosition = new CPosPassThru("Transform seeking", GetOwner(), &hr, m_pTransformFilter->InputPin());
    }
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
  // The input side must be connected first, because output types are checked against the input
  // type.
  if (!m_pTransformFilter->InputPin()->IsConnected()) return E_UNEXPECTED;
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mtOut) {
  CTransformInputPin* in = m_pTransformFilter->InputPin();
  if (!in->IsConnected()) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(&in->CurrentMediaType(), mtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
  const HRESULT hr = CBasePin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  // Without an input type there is nothing to derive output types from, so the list is empty.
  if (!m_pTransformFilter->InputPin()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

// ---- CTransformFilter ------------------------------------------------------------------------------
CTransformFilter::CTransformFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

// Both pins are created together on the first call, so testing m_pInput covers both. Other methods
// call GetPin(0) just for this effect before they use the pins.
CBasePin* CTransformFilter::GetPin(int n) {
  if (m_pInput == nullptr) {
    HRESULT hr = S_OK;
    m_pInput = new CTransformInputPin("Transform input pin", this, &hr, FW_WIDE("In"));
    m_pOutput = new CTransformOutputPin("Transform output pin", this, &hr, FW_WIDE("Out"));
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  GetPin(0);
  return CBaseFilter::FindPin(Id, ppPin);
}

STDMETHODIMP CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (State() == State_Stopped) return S_OK;
  GetPin(0);
  if (!m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    // A filter not connected on both sides never streamed (see Pause).
    m_State = State_Stopped;
    m_bEOSDelivered = false;
    return S_OK;
  }
  // Inactive first: new samples are refused and a GetDeliveryBuffer wait wakes; then wait for
  // the Receive in progress (it may be inside a downstream filter, already stopped).
  m_pInput->Inactive();
  m_pOutput->Inactive();
  {
    // Acquired only after both pins are inactive; otherwise a Receive waiting for a buffer could
    // keep this lock and Stop would hang. StopStreaming therefore never runs alongside a
    // transform.
    CAutoLock receive(&m_csReceive);
    m_State = State_Stopped;
    StopStreaming();
    m_bEOSDelivered = false;
  }
  return S_OK;
}

STDMETHODIMP CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  GetPin(0);
  HRESULT hr = S_OK;
  // Pausing twice changes nothing. Coming from running, the code below skips StartStreaming, since
  // streaming was never stopped.
  if (State() == State_Paused) return S_OK;
  if (!m_pInput->IsConnected()) {
    // Nothing will ever come: downstream is told so rather than left waiting.
    if (m_pOutput->IsConnected() && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = true;
    }
    m_State = State_Paused;
    return S_OK;
  }
  if (!m_pOutput->IsConnected()) {
    m_State = State_Paused;  // samples are refused (CheckStreaming); nothing streams
    return S_OK;
  }
  if (State() == State_Stopped) {
    // Streaming flags are reset under the receive lock, so the first sample sees a fresh start.
    CAutoLock receive(&m_csReceive);
    hr = StartStreaming();
    m_bEOSDelivered = false;
    m_bSampleSkipped = false;
  }
  // A failed StartStreaming leaves the state as it was, and the base class does not activate the
  // pins.
  if (FAILED(hr)) return hr;
  return CBaseFilter::Pause();
}

// Gets an output buffer and copies the timing and flags of the input sample to it. On success the
// caller owns one reference; on failure the result is null.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  *ppOutSample = nullptr;
  REFERENCE_TIME start = 0, end = 0;
  const HRESULT th = pSample->GetTime(&start, &end);
  // A delta frame following a skipped one sets both bits; a sync point with nothing skipped before
  // it gives 0.
  const DWORD flags = (m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0) |
                      (pSample->IsSyncPoint() == S_OK ? 0 : AM_GBF_NOTASYNCPOINT);
  IMediaSample* out = nullptr;
  // Times are passed only when both start and stop are known. A sample with just a start time gets
  // it set below instead.
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, th == S_OK ? &start : nullptr, th == S_OK ? &end : nullptr, flags);
  if (FAILED(hr)) return hr;
  if (th == S_OK)
    out->SetTime(&start, &end);
  else if (th == VFW_S_NO_STOP_TIME)
    out->SetTime(&start, nullptr);
  else
    out->SetTime(nullptr, nullptr);
  LONGLONG ms = 0, me = 0;
  if (pSample->GetMediaTime(&ms, &me) == S_OK)
    out->SetMediaTime(&ms, &me);
  else
    out->SetMediaTime(nullptr, nullptr);
  out->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
  out->SetPreroll(pSample->IsPreroll() == S_OK);
  out->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK || m_bSampleSkipped);
  AM_MEDIA_TYPE* pmt = nullptr;
  // S_OK means the type changed with this sample. The returned structure is the caller's to free,
  // hence DeleteMediaType after it is passed on.
  if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
    out->SetMediaType(pmt);
    DeleteMediaType(pmt);
  }
  *ppOutSample = out;
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
  if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(pSample, &out);
  if (FAILED(hr)) return hr;
  // S_OK delivers the output. S_FALSE drops it without an error, and other codes go back upstream.
  // The output reference is released in each case.
  hr = Transform(pSample, out);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(out);
    m_bSampleSkipped = false;
  } else if (hr == S_FALSE) {
    // Marks the next output as a discontinuity. If B of A, B, C, D is skipped, C carries the mark
    // and D does not, unless its input does.
    m_bSampleSkipped = true;
    // Upstream must see success here, as S_FALSE from Receive would tell it to stop sending.
    hr = S_OK;
  }
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  // Keeps a later Pause with the input disconnected from sending a second end of stream.
  m_bEOSDelivered = true;
  return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() { return m_pOutput->DeliverBeginFlush(); }

HRESULT CTransformFilter::EndFlush() {
  // Data may follow a flush, so the end of stream can be due again.
  m_bEOSDelivered = false;
  return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);  // VFW_E_NOT_CONNECTED unconnected
}
