// CSource and CSourceStream: a push source whose output pins each run a streaming thread.
//
// Contract to subclasses:
// - CSource holds the pins (CSourceStream objects add themselves in their constructor and are
//   deleted by CSource's destructor). Pass the filter lock's owner: CSource has m_cStateLock.
// - CSourceStream: implement FillBuffer(sample) (fill data, actual length, times and flags:
//   S_OK delivers it, S_FALSE ends the stream with end of stream, a failure ends it with
//   EC_ERRORABORT and end of stream), GetMediaType (one type: GetMediaType(CMediaType*); or a
//   list: GetMediaType(int, CMediaType*)), CheckMediaType when offering a list, and
//   DecideBufferSize.
// - Pause from Stopped commits the allocator and starts the thread: OnThreadCreate, then
//   OnThreadStartPlay, then the loop (GetDeliveryBuffer, FillBuffer, Deliver) until the stream
//   ends, Deliver fails, or StopThread is asked; OnThreadDestroy on the way out. Stop
//   decommits the allocator (waking a wait for a buffer) and joins the thread.
// - Seeking (on the caller's thread, e.g. from the pin's IMediaSeeking):
//     1. DeliverBeginFlush(): downstream drops what it holds and wakes, so the thread's
//        Deliver or GetDeliveryBuffer returns;
//     2. StopThread(): the loop ends and the thread is joined;
//     3. move the source's position;
//     4. DeliverEndFlush(), then DeliverNewSegment(new start, stop, rate);
//     5. StartThread(): sample times restart near 0 from the new position.
// Threads: the graph thread (state), the pin's own thread (FillBuffer, Deliver); m_bStop is
// atomic.
#pragma once

#include <dshow.h>
#include <combase.h>

#include <atomic>
#include <thread>
#include <vector>

#include "streams/amfilter.h"
#include "streams/wxutil.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(const char* name, LPUNKNOWN outer, CLSID clsid, HRESULT* phr);
  CSource(const char* name, LPUNKNOWN outer, CLSID clsid);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

  HRESULT AddPin(CSourceStream* pin);
  HRESULT RemovePin(CSourceStream* pin);
  CCritSec* pStateLock() { return &m_cStateLock; }

 protected:
  CCritSec m_cStateLock;
  std::vector<CSourceStream*> m_paStreams;  // owned
};

class CSourceStream : public CBaseOutputPin {
 public:
  CSourceStream(const char* objectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  ~CSourceStream() override;

  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  virtual HRESULT DoBufferProcessingLoop();

  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;  // equal to GetMediaType's
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;  // position 0 only
  virtual HRESULT GetMediaType(CMediaType* pMediaType) { return E_UNEXPECTED; }

  HRESULT StartThread();
  HRESULT StopThread();
  bool ThreadExists() const { return m_thread.joinable(); }

 protected:
  bool CheckStopRequested() const { return m_bStop.load(); }
  CSource* m_pFilter;

 private:
  void ThreadProc();
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};
