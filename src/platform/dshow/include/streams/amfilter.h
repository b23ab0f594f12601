// CBaseFilter, CBasePin, CBaseOutputPin, CBaseInputPin and the pin and type enumerators.
#pragma once

#include <dshow.h>
#include <combase.h>

#include <atomic>
#include <string>

#include "streams/mtype.h"
#include "streams/wxutil.h"

class CBasePin;
class CMemAllocator;

// ---- CBaseFilter ---------------------------------------------------------------------------
// Contract to subclasses:
// - Pass the filter lock (a CCritSec the subclass owns and that outlives the base) and the
//   class id. Implement GetPinCount and GetPin (pins are owned by the subclass, which deletes
//   them in its destructor; GetPin returns no reference).
// - The base answers IBaseFilter, IMediaFilter, IPersist and IAMovieSetup (Register and
//   Unregister do nothing and return S_OK).
// - State changes (Stop, Pause, Run) run on the graph's thread with the filter lock held. The
//   base calls, for every connected pin: Pause from Stopped -> Active(); Stop -> Inactive();
//   Run -> Run(tStart) (after a Pause when stopped). Pause and Run end at the first pin that
//   fails: that failure is returned and the filter's state does not change (pins activated
//   before it stay active). Stop visits every pin, returns the first failure and stops all the
//   same. Override to start and stop streaming threads; call the base.
// - NotifyEvent sends an event to the graph's IMediaEventSink (nothing without a graph).
// Threads: the graph thread calls the IMediaFilter methods; streaming threads read m_State
// (atomic) and call NotifyEvent and StreamTime. m_pClock and m_tStart are written under the
// filter lock while the filter is not streaming into them.
class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
  CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;
  // IMediaFilter
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;  // by pin name
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;  // E_NOTIMPL
  // IAMovieSetup
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;
  // Changes whenever the set of pins changes; enumerators compare it (IncrementPinVersion).
  virtual LONG GetPinVersion() { return m_PinVersion.load(); }
  void IncrementPinVersion() { ++m_PinVersion; }

  // Current stream time (reference time - base time): VFW_E_NO_CLOCK without a clock,
  // VFW_E_NOT_RUNNING when not running (rtStream is then 0).
  virtual HRESULT StreamTime(CRefTime& rtStream);
  bool IsActive() const { return m_State.load() != State_Stopped; }
  bool IsStopped() const { return m_State.load() == State_Stopped; }
  FILTER_STATE State() const { return m_State.load(); }
  // Sends an event to the graph's IMediaEventSink; E_NOTIMPL when not in a graph.
  HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  // Asks the graph to reconnect pPin with pmt (IFilterGraph2::ReconnectEx when the graph has
  // it, else IFilterGraph::Reconnect); E_NOINTERFACE without a graph.
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);
  // The name the graph gave the filter (empty before JoinFilterGraph).
  const std::basic_string<WCHAR>& FilterName() const { return m_pName; }
  CCritSec* FilterLock() const { return m_pLock; }

 protected:
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;  // one reference; with m_pLock
  CRefTime m_tStart;                     // base time of the last Run; with m_pLock
  CLSID m_clsid;
  CCritSec* m_pLock;
  std::basic_string<WCHAR> m_pName;                 // with m_pLock
  IFilterGraph* m_pGraph = nullptr;      // not a reference (the graph owns the filter)
  IMediaEventSink* m_pSink = nullptr;    // not a reference; the graph's event sink
  std::atomic<LONG> m_PinVersion{1};
};

// ---- CBasePin --------------------------------------------------------------------------------
// Contract to subclasses:
// - A pin belongs to its filter: AddRef/Release go to the filter (the pin lives as long as the
//   filter), QueryInterface answers IPin (subclasses add theirs in NonDelegatingQueryInterface).
// - Must implement CheckMediaType (S_OK accepts; anything else refuses). May implement
//   GetMediaType(position, type) to offer types in order (S_OK, VFW_S_NO_MORE_ITEMS past the
//   end); the default offers none. SetMediaType stores the settled type in m_mt (call the base).
// - Connection (output side, IPin::Connect, on the caller's thread with the filter lock held):
//   with a fully specified type only that type is tried; otherwise this pin's own types are
//   proposed in order, then the receiving pin's, each filtered by the partial type. For each
//   proposal: CheckConnect(peer) once, this pin's CheckMediaType, then the peer's
//   ReceiveConnection (which runs its CheckConnect and CheckMediaType and, when it accepts, its
//   SetMediaType and CompleteConnect), then this pin's SetMediaType and CompleteConnect. A
//   refused proposal undoes everything and the next one is tried. No type accepted:
//   VFW_E_NO_ACCEPTABLE_TYPES (VFW_E_NO_TYPES when neither pin offered any type).
// - BreakConnect undoes CompleteConnect (called on Disconnect and on a failed connection).
// - Active / Inactive / Run are called by the filter's state changes (Pause from Stopped, Stop,
//   Run). EndOfStream, BeginFlush, EndFlush, NewSegment arrive on input pins from upstream.
// - Connection state (m_Connected, m_mt) is written with the filter lock held and only while
//   the filter is stopped (a renderer's input pin also changes m_mt for a per-sample type, on
//   the streaming thread with the filter lock held); streaming threads read it without a lock.
class CBasePin : public CUnknown, public IPin {
 public:
  CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;  // E_NOTIMPL
  STDMETHODIMP EndOfStream() override;  // S_OK
  STDMETHODIMP BeginFlush() override = 0;
  STDMETHODIMP EndFlush() override = 0;
  // Stores the segment (m_tStart, m_tStop, m_dRate); S_OK.
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // Type negotiation.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion.load(); }
  void IncrementTypeVersion() { ++m_TypeVersion; }
  // Connection steps.
  virtual HRESULT CheckConnect(IPin* pPin);  // refuses a peer of the same direction
  virtual HRESULT BreakConnect() { return S_OK; }
  virtual HRESULT CompleteConnect(IPin* pReceivePin) { return S_OK; }
  // State changes.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME tStart) { return S_OK; }

  bool IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }  // no reference added
  bool IsStopped() const { return m_pFilter->IsStopped(); }
  PIN_DIRECTION Direction() const { return m_dir; }
  const std::basic_string<WCHAR>& Name() const { return m_pName; }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  CBaseFilter* Filter() const { return m_pFilter; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  double CurrentRate() const { return m_dRate; }

 protected:
  // Tries one type with pReceivePin (the steps above); S_OK when connected.
  HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  // Proposes each type of the enumerator that matches the partial type pmt.
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum, bool* offeredAny);
  HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  void ClearConnection();  // releases m_Connected and resets m_mt

  std::basic_string<WCHAR> m_pName;
  IPin* m_Connected = nullptr;  // one reference while connected
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  std::atomic<bool> m_bRunTimeError{false};  // set by the streaming thread, cleared by state changes
  bool m_bCanReconnectWhenActive = false;
  bool m_bTryMyTypesFirst = true;
  CBaseFilter* m_pFilter;
  std::atomic<LONG> m_TypeVersion{1};
  CMediaType m_mt;                 // the connection's type
  REFERENCE_TIME m_tStart = 0;     // segment of the last NewSegment
  REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFLL;
  double m_dRate = 1.0;
};

// Enumerates a filter's pins in GetPin order; out of sync when the pin version changed.
class CEnumPins final : public IEnumPins {
 public:
  CEnumPins(CBaseFilter* filter, CEnumPins* copyFrom);
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  ~CEnumPins();
  std::atomic<ULONG> m_cRef{1};
  CBaseFilter* m_pFilter;  // one reference
  int m_Position = 0;
  LONG m_Version;
};

// Enumerates a pin's GetMediaType list; out of sync when the type version changed.
class CEnumMediaTypes final : public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* copyFrom);
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  ~CEnumMediaTypes();
  std::atomic<ULONG> m_cRef{1};
  CBasePin* m_pPin;  // one reference (to its filter)
  int m_Position = 0;
  LONG m_Version;
};

// ---- CBaseOutputPin ----------------------------------------------------------------------------
// Contract to subclasses:
// - Implement CheckMediaType, GetMediaType (the proposals, in order) and DecideBufferSize.
// - On connection (CompleteConnect) the allocator is negotiated: the peer's
//   GetAllocatorRequirements gives the starting properties; the peer's own allocator
//   (GetAllocator) is tried first, else a new CMemAllocator (InitAllocator); for each,
//   DecideBufferSize(allocator, properties) must call IMemAllocator::SetProperties and succeed,
//   then the peer's NotifyAllocator. The chosen allocator is m_pAllocator.
// - Active commits the allocator, Inactive decommits it (which wakes a GetDeliveryBuffer
//   waiting for a free buffer with VFW_E_NOT_COMMITTED).
// - The streaming thread calls GetDeliveryBuffer, fills the sample, Deliver; and
//   DeliverEndOfStream / DeliverBeginFlush / DeliverEndFlush / DeliverNewSegment pass the
//   calls to the peer (VFW_E_NOT_CONNECTED when unconnected).
// - EndOfStream, BeginFlush and EndFlush called on an output pin: E_UNEXPECTED.
class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
  ~CBaseOutputPin() override;

  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT CheckConnect(IPin* pPin) override;  // the peer must answer IMemInputPin
  HRESULT Active() override;
  HRESULT Inactive() override;

  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);  // a new CMemAllocator

  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // one reference while connected
  IMemInputPin* m_pInputPin = nullptr;    // the peer's IMemInputPin, one reference
};

// ---- CBaseInputPin ---------------------------------------------------------------------------
// Contract to subclasses:
// - Implement CheckMediaType. Override Receive to take samples: call CBaseInputPin::Receive
//   first (it refuses samples while stopped with VFW_E_WRONG_STATE, while flushing with S_FALSE,
//   after a run-time error with VFW_E_RUNTIME_ERROR, and a per-sample media type the pin's
//   CheckMediaType refuses with VFW_E_INVALIDMEDIATYPE, which also raises the run-time error
//   and sends EC_ERRORABORT) and go on only when it returns S_OK. A per-sample type it accepts
//   does not change the connection's type (m_mt): a subclass that follows it does so itself.
// - BeginFlush / EndFlush set and clear m_bFlushing (call the base, then pass them on).
//   EndFlush also clears a run-time error.
// - GetAllocator offers a CMemAllocator of the pin's own (made on first use); NotifyAllocator
//   records the allocator chosen by the output pin (m_pAllocator, m_bReadOnly).
// - Receive runs on the upstream streaming thread; BeginFlush/EndFlush on the thread that
//   seeks; m_bFlushing is atomic.
class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;  // E_NOTIMPL
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;  // S_OK

  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  // S_OK when samples may be taken now (see Receive above).
  virtual HRESULT CheckStreaming();
  bool IsFlushing() const { return m_bFlushing.load(); }
  bool IsReadOnly() const { return m_bReadOnly; }
  // The allocator the upstream pin chose (NotifyAllocator), without a reference; null before
  // one was chosen. Its GetProperties tells the size of the samples that arrive.
  IMemAllocator* PeekAllocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // one reference; the negotiated allocator
  bool m_bReadOnly = false;
  std::atomic<bool> m_bFlushing{false};
};
