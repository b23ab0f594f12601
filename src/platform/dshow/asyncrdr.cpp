/*
 * Serves a CAsyncStream as a filter with one output pin, from which a downstream filter pulls byte
 * ranges. The pin checks arguments and forwards reads to the reader, which owns two queues and one
 * worker thread. Request puts a sample on the pending queue, the worker reads it and moves it to
 * the done queue, and WaitForNext hands it back with its status. Synchronous reads skip the queues
 * and run on the caller's thread. One mutex and one condition variable guard the queues and the
 * flush, busy and exit flags, while the stream has its own lock.
 */
#include <streams.h>

#include <chrono>

// ---- CAsyncOutputPin ------------------------------------------------------------------------
CAsyncOutputPin::CAsyncOutputPin(HRESULT* phr, CAsyncReader* reader, CCritSec* lock)
    : CBasePin("Async output pin", reader, lock, phr, FW_WIDE("Output"), PINDIR_OUTPUT), m_pReader(reader) {}

STDMETHODIMP CAsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAsyncOutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  return CBasePin::Connect(pReceivePin, pmt);
}

// Only major type and subtype are compared, so a type with a different format block still passes.
HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* pType) {
  const CMediaType* mine = m_pReader->LoadType();
  return (pType->majortype == mine->majortype && pType->subtype == mine->subtype) ? S_OK : S_FALSE;
}

HRESULT CAsyncOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = *m_pReader->LoadType();
  return S_OK;
}

HRESULT CAsyncOutputPin::CheckConnect(IPin* pPin) { return CBasePin::CheckConnect(pPin); }
HRESULT CAsyncOutputPin::CompleteConnect(IPin* pReceivePin) { return CBasePin::CompleteConnect(pReceivePin); }
HRESULT CAsyncOutputPin::BreakConnect() { return CBasePin::BreakConnect(); }

STDMETHODIMP CAsyncOutputPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                               IMemAllocator** ppActual) {
  if (pProps == nullptr || ppActual == nullptr) return E_POINTER;
  *ppActual = nullptr;
  const LONG align = static_cast<LONG>(m_pReader->Stream()->Alignment());
  // The caller's alignment is kept when it is a multiple of the stream's. With a stream alignment
  // of 512, 4096 stays, while 0 or 100 becomes 512.
  if (pProps->cbAlign == 0 || pProps->cbAlign % align != 0) pProps->cbAlign = align;
  ALLOCATOR_PROPERTIES actual{};
  // The preferred allocator is used only if the alignment it actually granted suits the stream;
  // otherwise a new one is made below.
  if (pPreferred && SUCCEEDED(pPreferred->SetProperties(pProps, &actual)) && actual.cbAlign % align == 0) {
    pPreferred->AddRef();
    *ppActual = pPreferred;
    return S_OK;
  }
  IMemAllocator* alloc = nullptr;
  HRESULT hr = CMemAllocator::Create(&alloc);
  if (FAILED(hr)) return hr;
  hr = alloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) {
    alloc->Release();
    return hr;
  }
  *ppActual = alloc;
  return S_OK;
}

STDMETHODIMP CAsyncOutputPin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  return m_pReader->QueueRequest(pSample, dwUser);
}

STDMETHODIMP CAsyncOutputPin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  return m_pReader->WaitForNextRequest(dwTimeout, ppSample, pdwUser);
}

namespace {
// The byte range a sample asks for; false when it is not a valid range inside the buffer.
bool RangeOf(IMediaSample* s, LONGLONG* pos, LONG* len) {
  REFERENCE_TIME start = 0, end = 0;
  if (FAILED(s->GetTime(&start, &end))) return false;
  // Sample times are byte offsets times UNITS: 5,120,000,000 to 15,360,000,000 gives bytes 512 to
  // 1536, a length of 1024.
  const LONGLONG a = start / UNITS, b = end / UNITS;
  // Limiting the length to GetSize, a LONG, also keeps the narrowing cast below lossless.
  if (a < 0 || b < a || b - a > s->GetSize()) return false;
  *pos = a;
  *len = static_cast<LONG>(b - a);
  return true;
}
}  // namespace

STDMETHODIMP CAsyncOutputPin::SyncReadAligned(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  LONGLONG pos;
  LONG len;
  if (!RangeOf(pSample, &pos, &len)) return E_INVALIDARG;
  BYTE* buffer = nullptr;
  pSample->GetPointer(&buffer);
  LONG got = 0;
  const HRESULT hr = m_pReader->SyncReadRange(pos, len, buffer, &got);
  if (FAILED(hr)) return hr;
  pSample->SetActualDataLength(got);
  // A short read pulls the end time in: 300 bytes read from position 512 give an end of 812 *
  // UNITS.
  REFERENCE_TIME start = pos * UNITS, end = (pos + got) * UNITS;
  pSample->SetTime(&start, &end);
  return hr;
}

STDMETHODIMP CAsyncOutputPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  // A null buffer is allowed for a zero length, because SyncReadRange then returns before touching
  // it.
  if (pBuffer == nullptr && lLength > 0) return E_POINTER;
  LONG got = 0;
  return m_pReader->SyncReadRange(llPosition, lLength, pBuffer, &got);
}

STDMETHODIMP CAsyncOutputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (pTotal == nullptr || pAvailable == nullptr) return E_POINTER;
  *pTotal = m_pReader->Stream()->Size(pAvailable);
  return S_OK;
}

STDMETHODIMP CAsyncOutputPin::BeginFlush() { return m_pReader->BeginFlushRequests(); }
STDMETHODIMP CAsyncOutputPin::EndFlush() { return m_pReader->EndFlushRequests(); }

// ---- CAsyncReader ---------------------------------------------------------------------------------
CAsyncReader::CAsyncReader(const char* name, LPUNKNOWN outer, CAsyncStream* pStream, HRESULT* phr)
    : CBaseFilter(name, outer, &m_csFilter, GUID_NULL), m_pStream(pStream), m_OutputPin(phr, this, &m_csFilter) {}

CAsyncReader::~CAsyncReader() {
  {
    // The flags change under the mutex so the worker cannot miss them between testing its
    // condition and going to sleep.
    std::scoped_lock lock(m_ioMutex);
    m_bExit = true;
    m_bFlushing = true;
  }
  m_ioCv.notify_all();
  // Join before emptying the queues: the worker may still be reading into a sample and will push
  // it to the done queue before it exits.
  if (m_worker.joinable()) m_worker.join();
  for (auto* q : {&m_pending, &m_done})
    for (IoRequest& r : *q) r.sample->Release();
}

STDMETHODIMP CAsyncReader::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CAsyncReader::GetPin(int n) { return n == 0 ? &m_OutputPin : nullptr; }

STDMETHODIMP CAsyncReader::Stop() {
  // Unread requests move to the done queue as VFW_E_WRONG_STATE and stay there until
  // WaitForNextRequest collects them or the destructor releases them.
  BeginFlushRequests();
  EndFlushRequests();
  return CBaseFilter::Stop();
}

HRESULT CAsyncReader::SyncReadRange(LONGLONG pos, LONG length, BYTE* buffer, LONG* read) {
  *read = 0;
  if (pos < 0 || length < 0) return E_INVALIDARG;
  if (length == 0) return S_OK;
  // Seek and read must form one unit, since the worker and synchronous callers share the stream's
  // position.
  m_pStream->Lock();
  HRESULT hr = m_pStream->SetPosition(pos);
  DWORD got = 0;
  // Any result other than S_OK counts as a refusal. S_FALSE becomes E_FAIL, so callers do not
  // mistake it for a short read.
  if (hr == S_OK) {
    hr = m_pStream->Read(buffer, static_cast<DWORD>(length), FALSE, &got);
    if (got > static_cast<DWORD>(length)) got = static_cast<DWORD>(length);
  } else {
    hr = FAILED(hr) ? hr : E_FAIL;  // a position the stream refuses
  }
  m_pStream->Unlock();
  if (FAILED(hr)) return hr;
  *read = static_cast<LONG>(got);
  return got == static_cast<DWORD>(length) ? S_OK : S_FALSE;
}

HRESULT CAsyncReader::QueueRequest(IMediaSample* pSample, DWORD_PTR dwUser) {
  if (pSample == nullptr) return E_POINTER;
  LONGLONG pos;
  LONG len;
  if (!RangeOf(pSample, &pos, &len)) return E_INVALIDARG;
  std::scoped_lock lock(m_ioMutex);
  if (m_bFlushing) return VFW_E_WRONG_STATE;
  // This reference keeps the sample alive through both queues and later passes to whoever calls
  // WaitForNextRequest.
  pSample->AddRef();
  m_pending.push_back({pSample, dwUser, S_OK});
  // The thread starts with the first queued request, so a reader used only synchronously never has
  // one.
  if (!m_worker.joinable()) m_worker = std::thread([this] { WorkerProc(); });
  m_ioCv.notify_all();
  return S_OK;
}

void CAsyncReader::WorkerProc() {
  std::unique_lock lock(m_ioMutex);
  for (;;) {
    m_ioCv.wait(lock, [&] { return m_bExit || !m_pending.empty(); });
    if (m_bExit) return;
    IoRequest r = m_pending.front();
    m_pending.pop_front();
    m_bWorkerBusy = true;
    // The mutex is released during the read so that others can queue, collect or begin a flush
    // meanwhile.
    lock.unlock();
    LONGLONG pos = 0;
    LONG len = 0;
    RangeOf(r.sample, &pos, &len);
    BYTE* buffer = nullptr;
    r.sample->GetPointer(&buffer);
    LONG got = 0;
    r.hr = SyncReadRange(pos, len, buffer, &got);
    if (SUCCEEDED(r.hr)) {
      r.sample->SetActualDataLength(got);
      REFERENCE_TIME start = pos * UNITS, end = (pos + got) * UNITS;
      r.sample->SetTime(&start, &end);
    }
    lock.lock();
    m_bWorkerBusy = false;
    // A flush that began during the read overrides its result, even a successful one.
    if (m_bFlushing) r.hr = VFW_E_WRONG_STATE;
    m_done.push_back(r);
    // Collectors and EndFlushRequests wait on the same condition variable, so all must be woken.
    m_ioCv.notify_all();
  }
}

HRESULT CAsyncReader::WaitForNextRequest(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (ppSample == nullptr || pdwUser == nullptr) return E_POINTER;
  *ppSample = nullptr;
  *pdwUser = 0;
  std::unique_lock lock(m_ioMutex);
  auto ready = [&] { return !m_done.empty() || m_bFlushing; };
  if (dwTimeout == INFINITE)
    m_ioCv.wait(lock, ready);
  else
    m_ioCv.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready);
  // Finished requests are handed out even during a flush, which lets the caller get every sample
  // back. A failed status still comes with a sample to release.
  if (!m_done.empty()) {
    IoRequest r = m_done.front();
    m_done.pop_front();
    *ppSample = r.sample;  // the queue's reference goes to the caller
    *pdwUser = r.user;
    return r.hr;
  }
  return m_bFlushing ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
}

HRESULT CAsyncReader::BeginFlushRequests() {
  {
    std::unique_lock lock(m_ioMutex);
    m_bFlushing = true;
    // Pending requests keep their order as they move over. The one being read is in neither queue;
    // the worker delivers it.
    while (!m_pending.empty()) {
      IoRequest r = m_pending.front();
      m_pending.pop_front();
      r.hr = VFW_E_WRONG_STATE;
      m_done.push_back(r);
    }
  }
  m_ioCv.notify_all();
  return S_OK;
}

HRESULT CAsyncReader::EndFlushRequests() {
  std::unique_lock lock(m_ioMutex);
  // Wait until the request being read has been moved to the done queue.
  m_ioCv.wait(lock, [&] { return !m_bWorkerBusy; });
  m_bFlushing = false;
  return S_OK;
}
