// CTransformFilter: one input pin, one output pin, one output sample per input sample.
//
// Contract to subclasses:
// - Implement CheckInputType(in) (S_OK accepts the upstream type), CheckTransform(in, out),
//   GetMediaType(position, out) (the output proposals; called only while the input is
//   connected), DecideBufferSize(allocator, properties) (call IMemAllocator::SetProperties) and
//   Transform(in, out).
// - Connection: the input pin accepts a type when CheckInputType does and, with the output
//   already connected, CheckTransform(type, output type) too. The output pin is refused until
//   the input is connected; it proposes GetMediaType's types and accepts a type when
//   CheckTransform(input type, type) does; its allocator is negotiated with DecideBufferSize.
//   SetMediaType(direction, type) is called once each pin's type is settled.
// - Streaming (the upstream thread calls Receive with m_csReceive held). The input pin refuses
//   samples and end of stream with VFW_E_NOT_CONNECTED while the output pin is unconnected
//   (then as CBaseInputPin does: stopped, flushing, run-time error, refused per-sample type);
//   flushes answer VFW_E_NOT_CONNECTED unless both pins are connected, and a new segment
//   unless the output is. For an accepted sample:
//     1. an output sample from the output pin's allocator (GetDeliveryBuffer; blocks while all
//        are out, fails when stopping);
//     2. the input sample's properties copied to it: times (both, or the start only), media
//        times, sync point, preroll, discontinuity and per-sample media type; actual length
//        is left at the buffer size;
//     3. Transform(in, out): S_OK delivers the output sample downstream; S_FALSE skips it (the
//        next delivered sample is marked a discontinuity); a failure is returned upstream and
//        nothing is delivered.
//   End of stream, flushes and new segments are passed downstream (EndOfStream under
//   m_csReceive; BeginFlush/EndFlush under the filter lock only, so that a flush wakes a
//   Receive blocked downstream).
// - StartStreaming / StopStreaming are called on Pause from Stopped and on Stop (after the
//   last Receive returned), and only while both pins are connected: a filter connected on one
//   side changes state without them and without activating its pins. Pausing with an
//   unconnected input sends end of stream downstream.
// - The output pin answers IMediaSeeking by passing it upstream (CPosPassThru on the input).
// Locks: m_csFilter is the filter lock (state changes, connection); m_csReceive serialises
// Receive and EndOfStream with Stop. Lock order: m_csFilter before m_csReceive.
#pragma once

#include <dshow.h>
#include <combase.h>

#include "streams/amfilter.h"
#include "streams/posthru.h"
#include "streams/wxutil.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name);

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT CheckMediaType(const CMediaType* mtIn) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  // VFW_E_NOT_CONNECTED while the output pin is unconnected, then the base's checks.
  HRESULT CheckStreaming() override;

  const CMediaType& CurrentMediaType() const { return m_mt; }

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name);
  ~CTransformOutputPin() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  HRESULT CheckMediaType(const CMediaType* mtOut) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

  const CMediaType& CurrentMediaType() const { return m_mt; }

 protected:
  CTransformFilter* m_pTransformFilter;
  CPosPassThru* m_pPosition = nullptr;  // owned; made on first IMediaSeeking query
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;  // 0 input, 1 output; made on first call
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;  // "In" / "Out"
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // What the subclass provides.
  virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) = 0;
  virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
  virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

  // May be overridden.
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION dir) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) { return S_OK; }
  virtual HRESULT Receive(IMediaSample* pSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  CTransformInputPin* InputPin() { GetPin(0); return m_pInput; }
  CTransformOutputPin* OutputPin() { GetPin(1); return m_pOutput; }

 protected:
  // Steps 1 and 2 of Receive.
  virtual HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

  friend class CTransformInputPin;
  friend class CTransformOutputPin;

  bool m_bEOSDelivered = false;   // with m_csReceive
  bool m_bSampleSkipped = false;  // with m_csReceive
  bool m_bQualityChanged = false;
  CCritSec m_csFilter;   // the filter lock
  CCritSec m_csReceive;  // streaming
  CTransformInputPin* m_pInput = nullptr;    // owned
  CTransformOutputPin* m_pOutput = nullptr;  // owned
};
