/*
 * Feeds media samples downstream from a worker thread owned by each output pin. A pin joins the
 * filter's list in its constructor and leaves it in its destructor. Activation starts the thread,
 * which loops over getting a buffer, filling it and delivering it until stopped, refused or out of
 * data. Deactivation raises the stop flag, lets the base pin end a buffer wait and then joins.
 */
#include <streams.h>

#include <algorithm>

// ---- CSource -------------------------------------------------------------------------------
CSource::CSource(const char* name, LPUNKNOWN outer, CLSID clsid, HRESULT*) : CSource(name, outer, clsid) {}
CSource::CSource(const char* name, LPUNKNOWN outer, CLSID clsid) : CBaseFilter(name, outer, &m_cStateLock, clsid) {}

CSource::~CSource() {
  // Pins remove themselves from the list when deleted.
  while (!m_paStreams.empty()) delete m_paStreams.back();
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
  return m_paStreams[n];
}

STDMETHODIMP CSource::FindPin(LPCWSTR Id, IPin** ppPin) { return CBaseFilter::FindPin(Id, ppPin); }

// The version bump tells pin enumerators already handed out that their view of the list is stale.
HRESULT CSource::AddPin(CSourceStream* pin) {
  CAutoLock lock(&m_cStateLock);
  m_paStreams.push_back(pin);
  IncrementPinVersion();
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
  CAutoLock lock(&m_cStateLock);
  auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pin);
  if (it == m_paStreams.end()) return S_FALSE;
  m_paStreams.erase(it);
  IncrementPinVersion();
  return S_OK;
}

// ---- CSourceStream ---------------------------------------------------------------------------------
CSourceStream::CSourceStream(const char* objectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CBaseOutputPin(objectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
  pms->AddPin(this);
}

CSourceStream::~CSourceStream() {
  StopThread();
  m_pFilter->RemovePin(this);
}

// Accepts only a type equal to the single one this pin offers.
HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CMediaType mine;
  if (GetMediaType(&mine) != S_OK) return E_FAIL;
  return mine == *pMediaType ? S_OK : E_FAIL;
}

// Position 0 yields the one type, 1 ends the enumeration and -1 is an error.
HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(pMediaType);
}

HRESULT CSourceStream::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  return StartThread();
}

HRESULT CSourceStream::Inactive() {
  // The flag stops a thread busy in FillBuffer; the base call frees one waiting for a buffer.
  // Joining before both could block forever.
  m_bStop = true;
  const HRESULT hr = CBaseOutputPin::Inactive();  // wakes a GetDeliveryBuffer wait
  StopThread();
  return hr;
}

HRESULT CSourceStream::StartThread() {
  // A thread whose loop has ended by itself stays joinable until StopThread joins it.
  if (m_thread.joinable()) return S_FALSE;
  m_bStop = false;
  m_thread = std::thread([this] { ThreadProc(); });
  return S_OK;
}

HRESULT CSourceStream::StopThread() {
  if (!m_thread.joinable()) return S_FALSE;
  m_bStop = true;
  m_thread.join();
  return S_OK;
}

// OnThreadDestroy runs even when OnThreadCreate failed, so overrides must cope with partial setup.
void CSourceStream::ThreadProc() {
  if (SUCCEEDED(OnThreadCreate()) && SUCCEEDED(OnThreadStartPlay())) DoBufferProcessingLoop();
  OnThreadDestroy();
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  while (!m_bStop.load()) {
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;  // decommitted: stopping
    // S_OK delivers the sample, S_FALSE ends the stream normally, and anything else reports an
    // abort before ending it.
    hr = FillBuffer(sample);
    if (hr == S_OK) {
      hr = Deliver(sample);
      sample->Release();
      if (hr != S_OK) return hr;
    } else if (hr == S_FALSE) {
      sample->Release();
      DeliverEndOfStream();
      return S_OK;
    } else {
      sample->Release();
      m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
      DeliverEndOfStream();
      return hr;
    }
  }
  return S_OK;
}
