// CAsyncStream and CAsyncReader: a pull source over a byte stream.
//
// CAsyncStream contract (implemented by the subclass): SetPosition moves the read position
// (S_OK, or a failure/S_FALSE for a position it cannot take); Read copies up to the count from
// the position and moves it, reporting the bytes copied; Size gives the total length and,
// through its argument, the bytes available now; Alignment is the required alignment of read
// offsets and lengths (1: none); Lock/Unlock bracket each position-and-read pair and must be
// recursive (Read may take the same lock again).
//
// CAsyncReader contract to subclasses:
// - Construct with the stream (not owned; it must outlive every read, i.e. until the graph has
//   stopped) and store the media type the output pin offers in m_mt (the only type it offers
//   and accepts: major type and subtype must match).
// - The output pin answers IAsyncReader:
//   * Request(sample, user): queues a read of the sample's byte range (times / UNITS) into the
//     sample's buffer; the reader's worker thread serves queued requests in order. WaitForNext
//     returns them as they complete: S_OK, S_FALSE (short read: end of data), or a failure
//     (position refused, range not in the buffer).
//   * SyncRead / SyncReadAligned: read at once on the caller's thread.
//   * Each read takes the stream's Lock, calls SetPosition (only exactly S_OK goes on), Read,
//     then Unlock. A read shorter than asked gives S_FALSE.
//   * Length: total and available from the stream's Size.
//   * BeginFlush: queued requests complete with VFW_E_WRONG_STATE, waiters wake, and Request
//     and WaitForNext fail with VFW_E_WRONG_STATE until EndFlush.
//   * RequestAllocator: the preferred allocator when it accepts the properties, else a new
//     CMemAllocator.
// - Stop flushes outstanding requests; the worker thread ends with the filter.
// Threads: the graph thread (state, connection), the parser's thread (requests, sync reads),
// the worker thread (queued reads). The request queues are guarded by m_ioMutex.
#pragma once

#include <dshow.h>
#include <combase.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "streams/amfilter.h"
#include "streams/mtype.h"
#include "streams/wxutil.h"

class CAsyncStream {
 public:
  virtual ~CAsyncStream() = default;
  virtual HRESULT SetPosition(LONGLONG llPos) = 0;
  virtual HRESULT Read(BYTE* pbBuffer, DWORD dwBytesToRead, BOOL bAlign, DWORD* pdwBytesRead) = 0;
  virtual LONGLONG Size(LONGLONG* pSizeAvailable = nullptr) = 0;
  virtual DWORD Alignment() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class CAsyncReader;

class CAsyncOutputPin : public IAsyncReader, public CBasePin {
 public:
  CAsyncOutputPin(HRESULT* phr, CAsyncReader* reader, CCritSec* lock);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPin: connection without IMemInputPin; the peer pulls.
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT CheckMediaType(const CMediaType* pType) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;

  // IAsyncReader
  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  // IAsyncReader::BeginFlush / EndFlush (one method serves IPin's of the same name too: an
  // output pin is never flushed through IPin).
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  CAsyncReader* m_pReader;
};

class CAsyncReader : public CBaseFilter {
 public:
  CAsyncReader(const char* name, LPUNKNOWN outer, CAsyncStream* pStream, HRESULT* phr);
  ~CAsyncReader() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP Stop() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  const CMediaType* LoadType() const { return &m_mt; }

  // Reads one range on the calling thread (the steps above); *read gets the bytes read.
  HRESULT SyncReadRange(LONGLONG pos, LONG length, BYTE* buffer, LONG* read);
  HRESULT QueueRequest(IMediaSample* pSample, DWORD_PTR dwUser);
  HRESULT WaitForNextRequest(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser);
  HRESULT BeginFlushRequests();
  HRESULT EndFlushRequests();
  CAsyncStream* Stream() const { return m_pStream; }

 protected:
  CCritSec m_csFilter;
  CAsyncStream* m_pStream;  // not owned
  CMediaType m_mt;          // the type the output pin offers
  CAsyncOutputPin m_OutputPin;

 private:
  struct IoRequest {
    IMediaSample* sample;  // one reference while queued or done
    DWORD_PTR user;
    HRESULT hr;
  };
  void WorkerProc();

  std::mutex m_ioMutex;
  std::condition_variable m_ioCv;
  // ---- with m_ioMutex ----
  std::deque<IoRequest> m_pending;
  std::deque<IoRequest> m_done;
  bool m_bFlushing = false;
  bool m_bExit = false;
  bool m_bWorkerBusy = false;  // a request is being read outside the lock
  std::thread m_worker;        // started on the first Request
};
