// CDeferredMemAllocator: the allocator the video renderer's input pin offers upstream (the
// decoder, or the splitter when native formats go straight to the renderer). It keeps the
// contract of the standard allocator (CMemAllocator, streams/amalloc.h) in everything but when
// the memory is taken:
// - Commit makes cBuffers samples with no memory. A sample gets its buffer (cbBuffer bytes,
//   aligned to cbAlign after cbPrefix reserved bytes) the first time GetBuffer hands it out,
//   and keeps it: samples are recycled and memory is never taken per frame. So an upstream
//   that commits a pool of frames it never fills (a decoder whose stream never yields a
//   picture) reserves nothing, and one that uses a single buffer takes one.
// - When a buffer cannot be allocated, GetBuffer answers E_OUTOFMEMORY and the sample stays
//   in the pool without memory (a later GetBuffer tries again).
// - Decommit frees every buffer, at once when no sample is out, else when the last comes back
//   (as the standard allocator frees its block); a Commit after that starts without memory.
// - A lender (SetLender: the video renderer, over its frame slots) may give a sample its
//   memory instead: GetBuffer asks it, when no other sample of the pool is out and the
//   properties have no prefix, for cbBuffer bytes aligned to cbAlign. A sample handed out
//   with lent memory keeps it until its last Release, which hands the loan back (Return); a
//   refused loan leaves the sample its own buffer, as above. So an upstream that delivers each
//   sample before it asks for the next writes every frame straight into the lender's memory.
// Everything else as the standard allocator: SetProperties' checks and rounding, GetBuffer
// blocking while every sample is out (AM_GBF_NOWAIT: VFW_E_TIMEOUT) and waking with
// VFW_E_NOT_COMMITTED at Decommit, samples handed out with one reference and cleared
// properties, each sample that is out holding a reference on the allocator, ReleaseBuffer
// taking nothing back.
// Threads: any thread may call every method and release samples. All pool state is guarded by
// m_mutex; buffers are allocated with it held (an allocation that only reserves address
// space); a sample's own properties belong to the thread holding it. The lender is called
// with m_mutex held (lock order: this allocator, then the lender's own lock).
#pragma once

#include <streams.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Memory an allocator's sample may borrow instead of a buffer of its own. Called with the
// allocator's lock held: the lender must not call back into the allocator.
class FrameMemoryLender {
 public:
  struct Loan {
    BYTE* data = nullptr;              // the lent bytes (as many as were asked for)
    std::shared_ptr<const void> keep;  // keeps `data` valid while the sample is out
    std::uint64_t id = 0;              // the lender's name for the loan, never 0
  };
  // Memory for a sample about to be handed out while no other sample of the pool is out:
  // `bytes` bytes at an address that is a multiple of `align`. False: the sample uses its
  // own buffer.
  virtual bool Lend(LONG bytes, LONG align, Loan* loan) = 0;
  // The sample that took `loan` came back (its last Release).
  virtual void Return(const Loan& loan) = 0;

 protected:
  ~FrameMemoryLender() = default;
};

class CDeferredMemAllocator final : public CUnknown, public IMemAllocator {
 public:
  // A new allocator with one reference, as COM creation would return it.
  static HRESULT Create(IMemAllocator** ppAllocator);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  // The lender asked at each GetBuffer (null: none). A lender that goes away sets null first;
  // loans still out are then never returned to it.
  void SetLender(FrameMemoryLender* lender);

  // Samples of the pool that have their own memory, and bytes allocated for them (lent
  // memory not counted).
  LONG BuffersWithMemoryForTesting();
  std::int64_t BytesAllocatedForTesting();
  // Blocks until at least n callers wait in GetBuffer for a free sample (no timing involved).
  void WaitForBlockedGetBufferForTesting(LONG n);
  // Process-wide: buffers larger than `bytes` cannot be allocated (0: no limit, the default).
  static void LimitAllocationForTesting(std::int64_t bytes);

 private:
  class Sample;
  CDeferredMemAllocator();
  ~CDeferredMemAllocator() override;
  void ReturnSample(Sample* sample);  // from the sample's last Release
  void FreeLocked();                  // deletes every sample; none may be out

  std::mutex m_mutex;
  std::condition_variable m_cv;  // a sample came back, or the pool was decommitted
  // ---- with m_mutex ----
  ALLOCATOR_PROPERTIES m_props{0, 0, 1, 0};
  ALLOCATOR_PROPERTIES m_made{0, 0, 1, 0};  // what the samples in m_all were made for
  FrameMemoryLender* m_lender = nullptr;
  bool m_committed = false;
  bool m_decommitPending = false;  // free the buffers when the last sample comes back
  std::vector<std::unique_ptr<Sample>> m_all;
  std::vector<Sample*> m_free;
  LONG m_outstanding = 0;
  LONG m_waiting = 0;                // callers blocked in GetBuffer
  std::condition_variable m_testCv;  // m_waiting changed (test hook only)
};
