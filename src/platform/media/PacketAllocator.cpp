#include "platform/media/PacketAllocator.h"

#include <algorithm>

namespace fw::media {

namespace {
constexpr LONG kLargestAlignment = 65536;
}  // namespace

// One sample of a CPacketAllocator: a CMediaSample pointed at the packet it holds a reference to.
class CPacketSample final : public CMediaSample {
 public:
  explicit CPacketSample(CPacketAllocator* owner)
      : CMediaSample("CPacketSample", nullptr, nullptr), m_owner(owner), m_packet(av_packet_alloc()) {}
  ~CPacketSample() override { av_packet_free(&m_packet); }

  STDMETHODIMP_(ULONG) Release() override {
    // As CMediaSample: a release beyond the last is ignored; the last returns the sample.
    ULONG count = m_cRef.load();
    do {
      if (count == 0) return 0;
    } while (!m_cRef.compare_exchange_weak(count, count - 1));
    if (count == 1) m_owner->ReturnSample(this);
    return count - 1;
  }

  void HandOut() { m_cRef = 1; }  // the one reference GetBuffer gives

  CPacketAllocator* const m_owner;
  AVPacket* m_packet;       // null only when its allocation failed
  bool m_inPool = true;     // with the allocator's m_mutex
  bool m_attached = false;  // carries a packet (the holder's to change)
};

CPacketAllocator::CPacketAllocator() : CUnknown("CPacketAllocator", nullptr) {}

CPacketAllocator::~CPacketAllocator() {
  // The last reference goes only when every sample is back.
  for (CPacketSample* s : m_all) delete s;
}

HRESULT CPacketAllocator::Create(CPacketAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  auto* allocator = new CPacketAllocator();
  allocator->NonDelegatingAddRef();
  *ppAllocator = allocator;
  return S_OK;
}

STDMETHODIMP CPacketAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CPacketAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
  const LONG align = pRequest->cbAlign;
  if (align <= 0 || align > kLargestAlignment || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  std::scoped_lock lock(m_mutex);
  if (m_committed) return VFW_E_ALREADY_COMMITTED;
  if (m_outstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
  // The packets bring their own memory: no prefix is reserved in front of them.
  m_props = *pRequest;
  m_props.cbPrefix = 0;
  *pActual = m_props;
  return S_OK;
}

STDMETHODIMP CPacketAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (pProps == nullptr) return E_POINTER;
  std::scoped_lock lock(m_mutex);
  *pProps = m_props;
  return S_OK;
}

STDMETHODIMP CPacketAllocator::Commit() {
  std::scoped_lock lock(m_mutex);
  if (m_committed) return S_OK;
  if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  const auto wanted = static_cast<size_t>(m_props.cBuffers);
  if (m_all.size() != wanted) {
    if (m_outstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
    for (CPacketSample* s : m_all) delete s;
    m_all.clear();
    m_free.clear();
    for (size_t i = 0; i < wanted; ++i) {
      auto* s = new CPacketSample(this);
      if (s->m_packet == nullptr) {
        delete s;
        for (CPacketSample* made : m_all) delete made;
        m_all.clear();
        m_free.clear();
        return E_OUTOFMEMORY;
      }
      m_all.push_back(s);
      m_free.push_back(s);
    }
  }
  m_committed = true;
  return S_OK;
}

STDMETHODIMP CPacketAllocator::Decommit() {
  {
    std::scoped_lock lock(m_mutex);
    if (!m_committed) return S_OK;
    m_committed = false;
  }
  m_cv.notify_all();
  return S_OK;
}

STDMETHODIMP CPacketAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                         REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = nullptr;
  CPacketSample* sample = nullptr;
  {
    std::unique_lock lock(m_mutex);
    if (!m_committed) return VFW_E_NOT_COMMITTED;
    if (m_free.empty()) {
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_cv.wait(lock, [&] { return !m_committed || !m_free.empty(); });
      if (!m_committed) return VFW_E_NOT_COMMITTED;
    }
    sample = m_free.back();
    m_free.pop_back();
    sample->m_inPool = false;
    ++m_outstanding;
  }
  NonDelegatingAddRef();  // each sample out keeps the allocator alive
  sample->SetPointer(nullptr, 0);
  sample->ResetProperties();
  if (pStartTime && pEndTime) sample->SetTime(pStartTime, pEndTime);
  sample->SetSyncPoint((dwFlags & AM_GBF_NOTASYNCPOINT) ? FALSE : TRUE);
  sample->HandOut();
  *ppBuffer = sample;
  return S_OK;
}

STDMETHODIMP CPacketAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  return pBuffer == nullptr ? E_POINTER : E_INVALIDARG;
}

HRESULT CPacketAllocator::Attach(IMediaSample* sample, const AVPacket* packet) {
  if (sample == nullptr || packet == nullptr) return E_POINTER;
  CPacketSample* ours = nullptr;
  LONG largest = 0;
  {
    std::scoped_lock lock(m_mutex);
    for (CPacketSample* s : m_all)
      if (static_cast<IMediaSample*>(s) == sample) ours = s;
    if (ours == nullptr || ours->m_inPool || ours->m_attached) return E_INVALIDARG;
    largest = m_props.cbBuffer;
  }
  if (packet->size < 0 || packet->size > largest) return VFW_E_BUFFER_OVERFLOW;
  if (av_packet_ref(ours->m_packet, packet) < 0) return E_OUTOFMEMORY;
  ours->m_attached = true;
  ours->SetPointer(ours->m_packet->data, ours->m_packet->size);
  return S_OK;
}

void CPacketAllocator::ReturnSample(CPacketSample* sample) {
  {
    // Already back (a stale reference taken and dropped again): never pooled twice.
    std::scoped_lock lock(m_mutex);
    if (sample->m_inPool) return;
  }
  // Nobody holds the sample now and nobody can take it: its packet goes first, unlocked
  // (freeing a large packet is not quick).
  av_packet_unref(sample->m_packet);
  sample->m_attached = false;
  sample->SetPointer(nullptr, 0);
  {
    std::scoped_lock lock(m_mutex);
    if (sample->m_inPool) return;
    sample->m_inPool = true;
    sample->SetMediaType(nullptr);
    m_free.push_back(sample);
    --m_outstanding;
  }
  m_cv.notify_one();
  NonDelegatingRelease();
}

LONG CPacketAllocator::OutstandingForTesting() {
  std::scoped_lock lock(m_mutex);
  return m_outstanding;
}

}  // namespace fw::media
