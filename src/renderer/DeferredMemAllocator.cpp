/*
 * Hands out a fixed pool of media samples whose frame memory is taken only when a sample is first
 * handed out. SetProperties fixes the sizes, Commit makes the samples without buffers, and
 * GetBuffer gives each one lent memory or a buffer of its own. The last Release of a sample brings
 * it back through ReturnSample, which wakes a waiting GetBuffer. One mutex guards the pool state,
 * and each sample out holds a reference on the allocator, so the pool outlives its users.
 */
#include "renderer/DeferredMemAllocator.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <new>

namespace {
// Limit for a single buffer, not for the pool's total; 0 means no limit. It is shared by all
// allocators of the process.
std::atomic<std::int64_t> allocationLimitForTesting{0};
}  // namespace

// A sample of the pool: its last release returns it to the allocator, which owns it.
class CDeferredMemAllocator::Sample final : public CMediaSample {
 public:
  // The base class is given no allocator, since Release below returns the sample to m_owner
  // itself. The data pointer is set at each hand-out.
  explicit Sample(CDeferredMemAllocator* owner)
      : CMediaSample("CDeferredMemAllocator sample", nullptr, nullptr), m_owner(owner) {}

  STDMETHODIMP_(ULONG) Release() override {
    // As the standard sample: a release beyond the last one is ignored.
    ULONG count = m_cRef.load();
    // A failed exchange reloads count, so the zero check runs again before each attempt and the
    // count cannot wrap below zero.
    do {
      if (count == 0) return 0;
    } while (!m_cRef.compare_exchange_weak(count, count - 1));
    // ReturnSample may destroy this sample and even the allocator, so only the local value is used
    // after it.
    const ULONG left = count - 1;
    if (left == 0) m_owner->ReturnSample(this);
    return left;
  }

  void HandOut() { m_cRef = 1; }

  // ---- with the allocator's m_mutex ----
  std::unique_ptr<BYTE[]> memory;  // own buffer: null until first handed out without a loan
  std::int64_t memoryBytes = 0;
  BYTE* ownData = nullptr;         // the aligned start of `memory`
  FrameMemoryLender::Loan loan;    // lent memory while out (data null: none)
  bool inPool = true;  // allocator's m_mutex

 private:
  CDeferredMemAllocator* m_owner;
};

void CDeferredMemAllocator::LimitAllocationForTesting(std::int64_t bytes) { allocationLimitForTesting = bytes; }

CDeferredMemAllocator::CDeferredMemAllocator() : CUnknown("CDeferredMemAllocator", nullptr) {}

CDeferredMemAllocator::~CDeferredMemAllocator() {
  std::scoped_lock lock(m_mutex);
  FreeLocked();
}

HRESULT CDeferredMemAllocator::Create(IMemAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  *ppAllocator = nullptr;
  // A new CUnknown starts with a count of 0; the query below adds the caller's reference.
  auto* allocator = new (std::nothrow) CDeferredMemAllocator();
  if (allocator == nullptr) return E_OUTOFMEMORY;
  return allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
}

STDMETHODIMP CDeferredMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CDeferredMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
  const LONG align = pRequest->cbAlign == 0 ? 1 : pRequest->cbAlign;
  // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 12 & 11 is 8 and
  // is refused.
  if (align < 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  // Prefix and data together are rounded up to the alignment, and the gain goes to the data. For
  // 1000 bytes, no prefix and alignment 16, stride is 1008 and so is cbBuffer; with a prefix of 8,
  // stride is again 1008 and cbBuffer stays 1000.
  const std::int64_t stride = (std::int64_t{pRequest->cbBuffer} + pRequest->cbPrefix + align - 1) / align * align;
  if (stride > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
  if (stride * pRequest->cBuffers > (std::int64_t{1} << 40)) return E_INVALIDARG;
  std::scoped_lock lock(m_mutex);
  if (m_committed) return VFW_E_ALREADY_COMMITTED;
  if (m_outstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
  m_props = *pRequest;
  m_props.cbAlign = align;
  m_props.cbBuffer = static_cast<LONG>(stride - pRequest->cbPrefix);
  *pActual = m_props;
  return S_OK;
}

STDMETHODIMP CDeferredMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (pProps == nullptr) return E_POINTER;
  std::scoped_lock lock(m_mutex);
  *pProps = m_props;
  return S_OK;
}

void CDeferredMemAllocator::FreeLocked() {
  m_free.clear();
  m_all.clear();
  m_decommitPending = false;
}

STDMETHODIMP CDeferredMemAllocator::Commit() {
  std::scoped_lock lock(m_mutex);
  if (m_committed) return S_OK;
  if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  // m_made holds the properties the existing samples were built for, while m_props holds those
  // last requested.
  const bool same = !m_all.empty() && m_made.cBuffers == m_props.cBuffers && m_made.cbBuffer == m_props.cbBuffer &&
                    m_made.cbAlign == m_props.cbAlign && m_made.cbPrefix == m_props.cbPrefix;
  if (m_outstanding > 0) {
    // Samples from before the Decommit are still out: keep the pool they belong to.
    if (!same) return VFW_E_BUFFERS_OUTSTANDING;
  } else if (!same) {
    FreeLocked();
    try {
      for (LONG i = 0; i < m_props.cBuffers; ++i) m_all.push_back(std::make_unique<Sample>(this));
    } catch (const std::bad_alloc&) {
      FreeLocked();
      return E_OUTOFMEMORY;
    }
    for (const auto& sample : m_all) m_free.push_back(sample.get());
    m_made = m_props;
  }
  // Samples still out from before a Decommit now rejoin the running pool instead of causing it to
  // be freed.
  m_decommitPending = false;
  m_committed = true;
  return S_OK;
}

STDMETHODIMP CDeferredMemAllocator::Decommit() {
  {
    std::scoped_lock lock(m_mutex);
    if (!m_committed) return S_OK;
    m_committed = false;
    if (m_outstanding == 0)
      FreeLocked();
    else
      m_decommitPending = true;
  }
  // Wakes every blocked GetBuffer, each of which then fails with VFW_E_NOT_COMMITTED.
  m_cv.notify_all();
  return S_OK;
}

STDMETHODIMP CDeferredMemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                              REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = nullptr;
  Sample* sample = nullptr;
  {
    std::unique_lock lock(m_mutex);
    if (!m_committed) return VFW_E_NOT_COMMITTED;
    if (m_free.empty()) {
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      ++m_waiting;
      m_testCv.notify_all();
      m_cv.wait(lock, [&] { return !m_committed || !m_free.empty(); });
      --m_waiting;
      if (!m_committed) return VFW_E_NOT_COMMITTED;
    }
    // The sample returned last is reused first, so an upstream that holds one sample at a time
    // makes only one buffer take memory. It stays in m_free until its memory is certain, so a
    // failed allocation leaves the pool unchanged.
    sample = m_free.back();
    FrameMemoryLender::Loan loan;
    // Lend comes last because it changes the lender's state. A prefix rules out a loan, as lent
    // memory has no room reserved before its data.
    if (m_lender != nullptr && m_outstanding == 0 && m_made.cbPrefix == 0 &&
        m_lender->Lend(m_made.cbBuffer, m_made.cbAlign, &loan) && loan.data != nullptr) {
      sample->loan = std::move(loan);
      sample->SetPointer(sample->loan.data, m_made.cbBuffer);
    } else {
      if (sample->memory == nullptr) {
        // The first hand-out of this sample without a loan: its buffer, with room to align
        // the data after the prefix.
        const std::int64_t bytes = std::int64_t{m_made.cbPrefix} + m_made.cbBuffer + m_made.cbAlign;
        const std::int64_t limit = allocationLimitForTesting.load();
        if (limit != 0 && bytes > limit) return E_OUTOFMEMORY;
        sample->memory.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(bytes)]);
        if (sample->memory == nullptr) return E_OUTOFMEMORY;
        sample->memoryBytes = bytes;
        BYTE* data = sample->memory.get() + m_made.cbPrefix;
        const auto misalign = reinterpret_cast<std::uintptr_t>(data) % static_cast<std::uintptr_t>(m_made.cbAlign);
        // The data moves up by at most cbAlign - 1 bytes, which the extra cbAlign bytes cover:
        // with alignment 16, an address 8 past a boundary moves up by 8.
        if (misalign != 0) data += m_made.cbAlign - static_cast<LONG>(misalign);
        sample->ownData = data;
      }
      // Set at every hand-out, since an earlier loan may have left the pointer on lent memory.
      sample->SetPointer(sample->ownData, m_made.cbBuffer);
    }
    m_free.pop_back();
    sample->inPool = false;
    ++m_outstanding;
  }
  NonDelegatingAddRef();  // each sample out keeps the allocator alive
  sample->ResetProperties();
  if (pStartTime != nullptr && pEndTime != nullptr) sample->SetTime(pStartTime, pEndTime);
  sample->SetSyncPoint((dwFlags & AM_GBF_NOTASYNCPOINT) ? FALSE : TRUE);
  sample->HandOut();
  *ppBuffer = sample;
  return S_OK;
}

STDMETHODIMP CDeferredMemAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (pBuffer == nullptr) return E_POINTER;
  // Samples return themselves on their last Release (as with the standard allocator).
  return E_INVALIDARG;
}

void CDeferredMemAllocator::ReturnSample(Sample* sample) {
  {
    std::scoped_lock lock(m_mutex);
    if (sample->inPool) return;
    sample->inPool = true;
    if (sample->loan.data != nullptr) {
      if (m_lender != nullptr) m_lender->Return(sample->loan);
      // Drops this sample's hold on the lent memory, even when the lender has been unset
      // meanwhile.
      sample->loan = {};
    }
    sample->SetMediaType(nullptr);
    m_free.push_back(sample);
    --m_outstanding;
    // This can destroy the sample being returned, so it must not be touched from here on.
    if (m_outstanding == 0 && m_decommitPending) FreeLocked();
  }
  m_cv.notify_one();
  // Must stay last: it gives up the reference taken in GetBuffer and may delete the allocator.
  NonDelegatingRelease();
}

// Lend and Return run under the same mutex, so once this returns no call into the previous lender
// is still running.
void CDeferredMemAllocator::SetLender(FrameMemoryLender* lender) {
  std::scoped_lock lock(m_mutex);
  m_lender = lender;
}

LONG CDeferredMemAllocator::BuffersWithMemoryForTesting() {
  std::scoped_lock lock(m_mutex);
  LONG n = 0;
  for (const auto& sample : m_all)
    if (sample->memory != nullptr) ++n;
  return n;
}

std::int64_t CDeferredMemAllocator::BytesAllocatedForTesting() {
  std::scoped_lock lock(m_mutex);
  std::int64_t bytes = 0;
  for (const auto& sample : m_all) bytes += sample->memoryBytes;
  return bytes;
}

// GetBuffer raises m_waiting and keeps the mutex until its wait releases it, so on return at least
// n callers really are waiting.
void CDeferredMemAllocator::WaitForBlockedGetBufferForTesting(LONG n) {
  std::unique_lock lock(m_mutex);
  m_testCv.wait(lock, [&] { return m_waiting >= n; });
}
