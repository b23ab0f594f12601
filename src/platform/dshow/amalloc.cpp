#include <streams.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace {
constexpr LONG kAllocationGranularity = 65536;
}  // namespace

// ---- CMediaSample ----------------------------------------------------------------------------
CMediaSample::CMediaSample(const char*, CMemAllocator* allocator, HRESULT*, BYTE* buffer, LONG length)
    : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(length), m_lActual(length) {}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  // A release beyond the last one (a caller releasing twice) is ignored rather than wrapping
  // the count: the sample is back in its pool by then and belongs to nobody.
  ULONG count = m_cRef.load();
  do {
    if (count == 0) return 0;
  } while (!m_cRef.compare_exchange_weak(count, count - 1));
  const ULONG left = count - 1;
  if (left == 0) {
    if (m_pAllocator)
      m_pAllocator->ReturnSample(this);
    else
      delete this;
  }
  return left;
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
  if (length < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = buffer;
  m_cbBuffer = length;
  m_lActual = length;
  return S_OK;
}

void CMediaSample::ResetProperties() {
  m_bTimeValid = m_bStopValid = m_bMediaTimeValid = false;
  m_Start = m_End = m_MediaStart = m_MediaEnd = 0;
  m_bSyncPoint = m_bPreroll = m_bDiscontinuity = false;
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  m_lActual = m_cbBuffer;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!m_bTimeValid) return VFW_E_SAMPLE_TIME_NOT_SET;
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  *pTimeStart = m_Start;
  if (m_bStopValid) {
    *pTimeEnd = m_End;
    return S_OK;
  }
  *pTimeEnd = m_Start + 1;
  return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr) {
    m_bTimeValid = m_bStopValid = false;
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_bTimeValid = true;
  if (pTimeEnd) {
    m_End = *pTimeEnd;
    m_bStopValid = true;
  } else {
    m_bStopValid = false;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return m_bSyncPoint ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetSyncPoint(BOOL b) { m_bSyncPoint = b != FALSE; return S_OK; }
STDMETHODIMP CMediaSample::IsPreroll() { return m_bPreroll ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetPreroll(BOOL b) { m_bPreroll = b != FALSE; return S_OK; }
STDMETHODIMP CMediaSample::IsDiscontinuity() { return m_bDiscontinuity ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL b) { m_bDiscontinuity = b != FALSE; return S_OK; }
STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lLen) {
  if (lLen < 0 || lLen > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = lLen;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (ppMediaType == nullptr) return E_POINTER;
  if (m_pMediaType == nullptr) {
    *ppMediaType = nullptr;
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  if (pMediaType == nullptr) return S_OK;
  m_pMediaType = CreateMediaType(pMediaType);
  return m_pMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr) {
    m_bMediaTimeValid = false;
    return S_OK;
  }
  if (pTimeEnd == nullptr) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_bMediaTimeValid = true;
  return S_OK;
}

// ---- CMemAllocator -----------------------------------------------------------------------------
CMemAllocator::CMemAllocator(const char* name, LPUNKNOWN outer, HRESULT*) : CUnknown(name, outer) {}

CMemAllocator::~CMemAllocator() {
  std::scoped_lock lock(m_mutex);
  FreeLocked();
}

HRESULT CMemAllocator::Create(IMemAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  auto* a = new CMemAllocator("CMemAllocator", nullptr, nullptr);
  return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
}

STDMETHODIMP CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
  // The platform takes an alignment that divides its allocation granularity (64 KiB): a power
  // of two from 1 to 65536; 0 is not one.
  const LONG align = pRequest->cbAlign;
  if (align <= 0 || align > kAllocationGranularity || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  // Each buffer's stride must fit in a LONG and the whole pool in memory.
  const std::int64_t stride = (std::int64_t(pRequest->cbBuffer) + pRequest->cbPrefix + align - 1) / align * align;
  if (stride > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
  if (stride * pRequest->cBuffers > (std::int64_t(1) << 40)) return E_INVALIDARG;
  std::scoped_lock lock(m_mutex);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_outstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
  m_props = *pRequest;
  m_props.cbAlign = align;
  // As the platform's allocator does, the size is rounded up so that prefix and buffer fill
  // whole alignment units; the buffers have that size and GetProperties reports it.
  m_props.cbBuffer = static_cast<LONG>(stride - pRequest->cbPrefix);
  *pActual = m_props;
  return S_OK;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (pProps == nullptr) return E_POINTER;
  std::scoped_lock lock(m_mutex);
  *pProps = m_props;
  return S_OK;
}

void CMemAllocator::FreeLocked() {
  // Only samples that are back in the pool can be deleted; callers ensure none are out.
  for (CMediaSample* s : m_all) delete s;
  m_all.clear();
  m_free.clear();
  delete[] m_pMemory;
  m_pMemory = nullptr;
  m_bDecommitPending = false;
}

HRESULT CMemAllocator::AllocLocked() {
  const bool same = m_pMemory != nullptr && m_allocated.cBuffers == m_props.cBuffers &&
                    m_allocated.cbBuffer == m_props.cbBuffer && m_allocated.cbAlign == m_props.cbAlign &&
                    m_allocated.cbPrefix == m_props.cbPrefix;
  if (same) return S_OK;
  FreeLocked();
  const LONG align = m_props.cbAlign;
  const std::size_t stride = (std::size_t(m_props.cbBuffer) + m_props.cbPrefix + align - 1) / align * align;
  const std::size_t total = stride * m_props.cBuffers + align;
  BYTE* memory = new (std::nothrow) BYTE[total];
  if (memory == nullptr) return E_OUTOFMEMORY;
  m_pMemory = memory;
  BYTE* base = memory;
  const auto misalign = reinterpret_cast<std::uintptr_t>(base + m_props.cbPrefix) % align;
  if (misalign != 0) base += align - misalign;
  for (LONG i = 0; i < m_props.cBuffers; ++i) {
    auto* s = new CMediaSample("CMediaSample", this, nullptr, base + i * stride + m_props.cbPrefix, m_props.cbBuffer);
    m_all.push_back(s);
    m_free.push_back(s);
  }
  m_allocated = m_props;
  ++m_allocations;
  return S_OK;
}

STDMETHODIMP CMemAllocator::Commit() {
  std::scoped_lock lock(m_mutex);
  if (m_bCommitted) return S_OK;
  if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  if (m_outstanding > 0) {
    // Samples from before the Decommit are still out: keep the memory they point into.
    if (m_allocated.cBuffers != m_props.cBuffers || m_allocated.cbBuffer != m_props.cbBuffer)
      return VFW_E_BUFFERS_OUTSTANDING;
  } else {
    const HRESULT hr = AllocLocked();
    if (FAILED(hr)) return hr;
  }
  m_bDecommitPending = false;
  m_bCommitted = true;
  return S_OK;
}

STDMETHODIMP CMemAllocator::Decommit() {
  {
    std::scoped_lock lock(m_mutex);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    if (m_outstanding == 0)
      FreeLocked();
    else
      m_bDecommitPending = true;
  }
  m_cv.notify_all();
  return S_OK;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                      DWORD dwFlags) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  {
    std::unique_lock lock(m_mutex);
    if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
    if (m_free.empty()) {
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      ++m_waiting;
      m_testCv.notify_all();
      m_cv.wait(lock, [&] { return !m_bCommitted || !m_free.empty(); });
      --m_waiting;
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
    }
    sample = m_free.back();
    m_free.pop_back();
    sample->m_bInPool = false;
    ++m_outstanding;
  }
  NonDelegatingAddRef();  // each sample out keeps the allocator alive
  sample->ResetProperties();
  if (pStartTime && pEndTime) sample->SetTime(pStartTime, pEndTime);
  sample->SetSyncPoint((dwFlags & AM_GBF_NOTASYNCPOINT) ? FALSE : TRUE);
  sample->m_cRef = 1;
  *ppBuffer = sample;
  return S_OK;
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (pBuffer == nullptr) return E_POINTER;
  // Samples return themselves on their last Release; a sample handed back here while its
  // holder still has a reference would be given out twice, so nothing is taken back.
  return E_INVALIDARG;
}

void CMemAllocator::ReturnSample(CMediaSample* sample) {
  {
    std::scoped_lock lock(m_mutex);
    // Already back (a stale reference was taken and dropped again): returning it twice would
    // hand the same buffer to two callers.
    if (sample->m_bInPool) return;
    sample->m_bInPool = true;
    DeleteMediaType(sample->m_pMediaType);
    sample->m_pMediaType = nullptr;
    m_free.push_back(sample);
    --m_outstanding;
    if (m_outstanding == 0 && m_bDecommitPending) FreeLocked();
  }
  m_cv.notify_one();
  NonDelegatingRelease();
}

bool CMemAllocator::IsCommittedForTesting() {
  std::scoped_lock lock(m_mutex);
  return m_bCommitted;
}

LONG CMemAllocator::FreeCountForTesting() {
  std::scoped_lock lock(m_mutex);
  return static_cast<LONG>(m_free.size());
}

LONG CMemAllocator::AllocationCountForTesting() {
  std::scoped_lock lock(m_mutex);
  return m_allocations;
}

void CMemAllocator::WaitForBlockedGetBufferForTesting(LONG n) {
  std::unique_lock lock(m_mutex);
  m_testCv.wait(lock, [&] { return m_waiting >= n; });
}
