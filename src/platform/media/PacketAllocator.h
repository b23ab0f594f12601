// CPacketAllocator: an allocator whose samples carry the demuxer's packets themselves instead
// of a copy in memory of their own. A splitter's output pin that offers it to its peer (read
// only) hands each packet over with Attach: the sample takes a reference to the packet's data
// (libavformat's packets are reference-counted, so nothing is copied) and drops it when it
// comes back to the pool.
//
// Contract, as CMemAllocator's where nothing else is said:
// - SetProperties fixes how many samples may be out at once (cBuffers) and the largest packet
//   a sample may carry (cbBuffer); it allocates no packet memory, ever.
// - Commit makes the samples (once; a later Commit with the same count reuses them). GetBuffer
//   hands out a sample with one reference and no data (null pointer, size 0) until Attach; it
//   blocks while cBuffers samples are out (AM_GBF_NOWAIT: VFW_E_TIMEOUT) and wakes with
//   VFW_E_NOT_COMMITTED at Decommit.
// - The last Release of a sample drops its packet reference and returns it to the pool; each
//   sample out holds a reference on the allocator.
// Threads: any thread may take, attach (the holder), release, commit or decommit; the pool is
// guarded by m_mutex, a sample's properties and packet by the one thread that holds it.
#pragma once

#include <dshow.h>
#include <streams.h>

#include <condition_variable>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

namespace fw::media {

class CPacketSample;

class CPacketAllocator final : public CUnknown, public IMemAllocator {
 public:
  // A new allocator with one reference.
  static HRESULT Create(CPacketAllocator** ppAllocator);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // VFW_E_BADALIGN for an alignment that is not a power of two up to 65536; E_INVALIDARG for
  // a negative count or size; VFW_E_ALREADY_COMMITTED, VFW_E_BUFFERS_OUTSTANDING.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  // VFW_E_SIZENOTSET before a count and size were set; E_OUTOFMEMORY.
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  // Samples return themselves on their last Release: E_INVALIDARG, nothing is taken back.
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  // Makes `sample`, one of this allocator's as GetBuffer handed it out, carry the bytes of
  // `packet` (a new reference to them; a packet that is not reference-counted is copied once)
  // until its last Release; its actual data length is the packet's size. E_POINTER for a null
  // argument; E_INVALIDARG when the sample is not one of this allocator's, is not out or
  // already carries a packet; VFW_E_BUFFER_OVERFLOW for a packet larger than cbBuffer;
  // E_OUTOFMEMORY.
  HRESULT Attach(IMediaSample* sample, const AVPacket* packet);

  // Samples out now (for tests).
  LONG OutstandingForTesting();

 private:
  friend class CPacketSample;
  CPacketAllocator();
  ~CPacketAllocator() override;
  void ReturnSample(CPacketSample* sample);  // from CPacketSample::Release

  std::mutex m_mutex;
  std::condition_variable m_cv;  // a sample came back, or the allocator was decommitted
  // ---- with m_mutex ----
  ALLOCATOR_PROPERTIES m_props{0, 0, 1, 0};
  bool m_committed = false;
  std::vector<CPacketSample*> m_all;  // owned
  std::vector<CPacketSample*> m_free;
  LONG m_outstanding = 0;
};

}  // namespace fw::media
