// CMediaSample and CMemAllocator: the samples that carry data between pins and the pool
// they come from.
//
// Contract:
// - An allocator's buffers are allocated once, at Commit, with the properties of the last
//   successful SetProperties (cBuffers buffers of cbBuffer bytes, each aligned to cbAlign after
//   cbPrefix reserved bytes), and recycled: GetBuffer hands out a free sample with one
//   reference; its last Release returns it to the pool. Samples are never allocated per frame.
// - GetBuffer blocks while every sample is out (unless AM_GBF_NOWAIT: VFW_E_TIMEOUT), and wakes
//   with VFW_E_NOT_COMMITTED when Decommit runs. Decommit with samples out frees the memory
//   when the last one comes back; Commit after that reuses it when the properties are the same.
// - A sample handed out by GetBuffer has no times, no media times, no media type and all
//   flags clear, except what GetBuffer's arguments and flags set (times when both are given;
//   sync point unless AM_GBF_NOTASYNCPOINT). Its actual data length is its size.
// - Each sample that is out holds a reference on its allocator, so the allocator lives until
//   every sample is back.
// - Bad callers: a sample released once too often, or taken again through a stale pointer
//   and released, is never returned to the pool twice; ReleaseBuffer takes nothing back
//   (E_INVALIDARG: samples return themselves on their last Release).
// Threads: any thread may call GetBuffer, Release a sample, Commit or Decommit. All pool state
// is guarded by the allocator's m_mutex; a sample's own properties are used by one thread at a
// time (the one holding it) and need no lock.
#pragma once

#include <dshow.h>
#include <combase.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "streams/mtype.h"

class CMemAllocator;

class CMediaSample : public IMediaSample {
 public:
  CMediaSample(const char* name, CMemAllocator* allocator, HRESULT* phr, BYTE* buffer = nullptr, LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  // The last release returns the sample to its allocator (with one) or deletes it (without).
  // Releasing a sample whose count is already 0 does nothing.
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(LONG lLen) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  // Points the sample at other memory (a buffer of the allocator's pool or the caller's own).
  HRESULT SetPointer(BYTE* buffer, LONG length);
  // Clears times, media times, media type and flags; actual length = size.
  void ResetProperties();

 protected:
  friend class CMemAllocator;
  std::atomic<ULONG> m_cRef{0};
  CMemAllocator* m_pAllocator;  // the pool the sample belongs to, or null
  BYTE* m_pBuffer;
  LONG m_cbBuffer;
  LONG m_lActual;
  bool m_bTimeValid = false;
  bool m_bStopValid = false;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  bool m_bMediaTimeValid = false;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  bool m_bSyncPoint = false;
  bool m_bPreroll = false;
  bool m_bDiscontinuity = false;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;  // owned (CreateMediaType)
  bool m_bInPool = true;  // in its allocator's free list (allocator's m_mutex)
};

// The standard allocator: one block of memory carved into equal buffers.
class CMemAllocator : public CUnknown, public IMemAllocator {
 public:
  CMemAllocator(const char* name, LPUNKNOWN outer, HRESULT* phr);
  ~CMemAllocator() override;
  // A new allocator with one reference, as COM creation would return it.
  static HRESULT Create(IMemAllocator** ppAllocator);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // VFW_E_BADALIGN for an alignment that is not a power of two from 1 to 65536 (0 included:
  // callers that do not care ask for 1); E_INVALIDARG for a negative
  // count or size, or a size that does not fit in memory with the prefix and alignment.
  // *pActual (and GetProperties) give the size rounded up so that cbPrefix + cbBuffer is a
  // multiple of cbAlign: the buffers' real size.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  // VFW_E_SIZENOTSET before SetProperties gave a count and size; E_OUTOFMEMORY.
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  bool IsCommittedForTesting();
  LONG FreeCountForTesting();
  // Increases each time the pool's memory is (re)allocated.
  LONG AllocationCountForTesting();
  // Blocks until at least n callers wait in GetBuffer for a free sample (no timing involved).
  void WaitForBlockedGetBufferForTesting(LONG n);

 private:
  void ReturnSample(CMediaSample* sample);  // from CMediaSample::Release
  friend class CMediaSample;
  void FreeLocked();
  HRESULT AllocLocked();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  // ---- guarded by m_mutex ----
  ALLOCATOR_PROPERTIES m_props{0, 0, 1, 0};
  bool m_bCommitted = false;
  bool m_bDecommitPending = false;  // memory to free when the last sample comes back
  std::vector<CMediaSample*> m_all;  // owned
  std::vector<CMediaSample*> m_free;
  LONG m_outstanding = 0;
  BYTE* m_pMemory = nullptr;  // owned block (operator new[])
  ALLOCATOR_PROPERTIES m_allocated{0, 0, 1, 0};  // what m_pMemory was carved with
  LONG m_allocations = 0;
  LONG m_waiting = 0;             // callers blocked in GetBuffer
  std::condition_variable m_testCv;  // m_waiting changed (test hook only)
};
