// Test helpers for filters: a push source, a collecting sink and a tiny graph, so that one
// filter can be tested on its own without the filter graph manager.
//
// Typical use (a transform filter between the two):
//
//   TestGraph graph;                                   // IFilterGraph + IMediaEventSink
//   auto* src = TestPushSource::Create(audioType);     // offers exactly audioType
//   auto* sink = CollectingSink::Create({AcceptMajor(MEDIATYPE_Audio)});
//   graph.Add(src, FW_WIDE("Source")); graph.Add(filter, FW_WIDE("Filter")); graph.Add(sink, FW_WIDE("Sink"));
//   ASSERT_EQ(S_OK, graph.Connect(src->OutputPin(), FilterIn));   // upstream pin first
//   ASSERT_EQ(S_OK, graph.Connect(FilterOut, sink->InputPin()));
//   CManualClock* clock = CManualClock::Create(); graph.SetClock(clock);
//   graph.Pause(); graph.Run(0);
//   src->Push(TestSample::Bytes({1, 2, 3}).Times(0, 100));
//   src->EndOfStream();
//   EXPECT_EQ(sink->Samples().size(), 1u);
//
// Ownership: Create functions return objects with one reference that the test releases
// (TestPtr does it). TestGraph::Add adds the graph's own reference (dropped by the graph's
// destructor, after it stops the filters and disconnects every pin it connected).
// Threads: the source pushes on the calling thread (Push, EndOfStream, ...) or on its own
// worker thread (PushAsync ...: each call queues one operation, run in order; WaitIdle blocks
// until the queue is empty). The sink records on whatever thread delivers; all its accessors
// lock and return copies, and its Wait... helpers block until a condition holds (no timing).
#pragma once

#include <streams.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Releases one reference on destruction.
template <typename T>
class TestPtr {
 public:
  TestPtr() = default;
  explicit TestPtr(T* p) : p_(p) {}  // adopts one reference
  TestPtr(const TestPtr&) = delete;
  TestPtr& operator=(const TestPtr&) = delete;
  TestPtr(TestPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~TestPtr() { reset(); }
  void reset(T* p = nullptr) {
    if (p_) p_->Release();
    p_ = p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() { reset(); return &p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// ---- Media type helpers --------------------------------------------------------------------
// A media type with the given major type and subtype, no format block.
CMediaType MakeMediaType(const GUID& major, const GUID& subtype);
// Video: FORMAT_VideoInfo with a VIDEOINFOHEADER of the given size and bit count
// (biCompression = BI_RGB for RGB32/ARGB32, else the subtype's FourCC; biSizeImage computed).
CMediaType MakeVideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount,
                         REFERENCE_TIME avgTimePerFrame = 400000);
// Audio: FORMAT_WaveFormatEx with an 18-byte WAVEFORMATEX.
CMediaType MakeAudioType(WORD formatTag, WORD channels, DWORD rate, WORD bits);

// ---- Samples to push -------------------------------------------------------------------------
struct TestSample {
  std::vector<BYTE> data;
  std::optional<REFERENCE_TIME> start;  // none: no times
  std::optional<REFERENCE_TIME> stop;   // none with a start: start time only
  std::optional<LONGLONG> mediaStart;   // both or none
  std::optional<LONGLONG> mediaStop;
  bool syncPoint = true;
  bool preroll = false;
  bool discontinuity = false;
  std::optional<CMediaType> mediaType;  // per-sample type change

  static TestSample Bytes(std::vector<BYTE> bytes);
  static TestSample Size(size_t n, BYTE fill = 0);
  TestSample& Times(REFERENCE_TIME s, REFERENCE_TIME e) { start = s; stop = e; return *this; }
  TestSample& StartOnly(REFERENCE_TIME s) { start = s; stop.reset(); return *this; }
  TestSample& MediaTimes(LONGLONG s, LONGLONG e) { mediaStart = s; mediaStop = e; return *this; }
  TestSample& Sync(bool on) { syncPoint = on; return *this; }
  TestSample& Preroll(bool on) { preroll = on; return *this; }
  TestSample& Discontinuity(bool on) { discontinuity = on; return *this; }
  TestSample& Type(const CMediaType& mt) { mediaType = mt; return *this; }
};

// ---- TestPushSource ------------------------------------------------------------------------------
// One output pin ("Out") offering exactly the types given (in order); the connection takes the
// first one the peer accepts. The allocator is negotiated normally: bufferCount buffers of
// bufferSize bytes (defaults 4 x 64 KiB). Samples are pushed only while the filter is paused or
// running (the allocator is committed then); Push returns the downstream Receive's result, or
// the GetBuffer failure (VFW_E_NOT_COMMITTED when stopped). A sample larger than the buffer
// is refused with E_INVALIDARG.
class TestPushSource : public CBaseFilter {
 public:
  static TestPushSource* Create(const CMediaType& type, LONG bufferCount = 4, LONG bufferSize = 65536);
  static TestPushSource* Create(const std::vector<CMediaType>& types, LONG bufferCount = 4,
                                LONG bufferSize = 65536);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* OutputPin();
  CBaseOutputPin* OutputPinObject();

  // On the calling thread.
  HRESULT Push(const TestSample& sample);
  HRESULT EndOfStream();
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate = 1.0);
  HRESULT BeginFlush();
  HRESULT EndFlush();

  // On the source's worker thread, in call order. The futures give each operation's result.
  std::future<HRESULT> PushAsync(const TestSample& sample);
  std::future<HRESULT> EndOfStreamAsync();
  void WaitIdle();

  // The type the connection settled on.
  CMediaType ConnectedType();
  // Called from the pin's DecideBufferSize with the properties about to be asked for; lets a
  // test change them (e.g. to fail the negotiation).
  std::function<void(ALLOCATOR_PROPERTIES&)> adjustAllocator;

 private:
  class Pin;
  TestPushSource(const std::vector<CMediaType>& types, LONG count, LONG size);
  ~TestPushSource() override;
  std::future<HRESULT> Enqueue(std::function<HRESULT()> op);
  void WorkerProc();

  CCritSec m_lock;
  Pin* m_pin;
  std::mutex m_qMutex;
  std::condition_variable m_qCv;
  std::deque<std::packaged_task<HRESULT()>> m_queue;  // with m_qMutex
  bool m_busy = false;                                // with m_qMutex
  bool m_exit = false;                                // with m_qMutex
  std::thread m_worker;                               // started on the first ...Async call
};

// ---- CollectingSink ---------------------------------------------------------------------------
// One input pin ("In") that accepts a proposed type when any of the predicates does (all
// types when the list is empty), and records everything it receives. It renders nothing and
// waits for nothing: Receive returns at once (S_OK, or receiveResult when set).
struct ReceivedSample {
  std::vector<BYTE> data;  // the actual data
  LONG size = 0;           // the buffer's size
  HRESULT timeResult = 0;  // GetTime's result
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT mediaTimeResult = 0;
  LONGLONG mediaStart = 0, mediaStop = 0;
  bool syncPoint = false, preroll = false, discontinuity = false;
  std::optional<CMediaType> mediaType;
};

using TypePredicate = std::function<bool(const CMediaType&)>;
TypePredicate AcceptMajor(const GUID& major);
TypePredicate AcceptSubtype(const GUID& major, const GUID& subtype);
TypePredicate AcceptExactly(const CMediaType& mt);

class CollectingSink : public CBaseFilter {
 public:
  static CollectingSink* Create(std::vector<TypePredicate> accept = {});

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* InputPin();

  std::vector<ReceivedSample> Samples();
  // Events in arrival order: "eos", "begin_flush", "end_flush", "segment <start> <stop> <rate>"
  // (rate printed with %g), "sample" for each sample.
  std::vector<std::string> Events();
  // Every type CheckMediaType was asked about, in order.
  std::vector<CMediaType> ProposedTypes();
  CMediaType ConnectedType();
  // The allocator properties the upstream pin settled (after connection).
  ALLOCATOR_PROPERTIES AllocatorProperties();
  // Whether the upstream pin handed its allocator over as read-only (NotifyAllocator).
  bool ReadOnlySamples();
  void Clear();

  void WaitForSamples(size_t n);
  void WaitForEndOfStream();

  // Result Receive returns (after recording); S_OK by default.
  void SetReceiveResult(HRESULT hr);
  // Requirements reported by GetAllocatorRequirements (E_NOTIMPL when unset).
  void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props);

 private:
  class Pin;
  explicit CollectingSink(std::vector<TypePredicate> accept);
  ~CollectingSink() override;

  friend class Pin;
  CCritSec m_lock;
  Pin* m_pin;
  std::vector<TypePredicate> m_accept;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // ---- with m_mutex ----
  std::vector<ReceivedSample> m_samples;
  std::vector<std::string> m_events;
  std::vector<CMediaType> m_proposed;
  bool m_eos = false;
  HRESULT m_receiveResult = S_OK;
  std::optional<ALLOCATOR_PROPERTIES> m_requirements;
};

// ---- TestGraph ---------------------------------------------------------------------------------
// A minimal filter graph: IFilterGraph (AddFilter, RemoveFilter, FindFilterByName,
// ConnectDirect, Disconnect, Reconnect; EnumFilters is E_NOTIMPL) and IMediaEventSink
// (records events). State changes go to every filter, last added first (add filters from
// upstream to downstream, so that renderers change state before their sources).
class TestGraph {
 public:
  TestGraph();
  ~TestGraph();  // stops, disconnects what it connected, removes the filters
  TestGraph(const TestGraph&) = delete;
  TestGraph& operator=(const TestGraph&) = delete;

  // Adds the filter (one reference held) and tells it its graph and name.
  HRESULT Add(IBaseFilter* filter, const std::basic_string<WCHAR>& name);
  // out->Connect(in, mt); remembered for disconnection.
  HRESULT Connect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt = nullptr);
  // SetSyncSource on every filter (null: no clock).
  HRESULT SetClock(IReferenceClock* clock);

  // Each filter's result; the first failure wins, else S_FALSE if any returned S_FALSE.
  HRESULT Pause();
  HRESULT Run(REFERENCE_TIME tStart);
  HRESULT Stop();
  // VFW_S_STATE_INTERMEDIATE when any filter is intermediate after timeoutMs.
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state);

  struct Event {
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
  };
  std::vector<Event> Events();
  size_t CountEvents(long code);
  void WaitForEvent(long code, size_t count = 1);  // blocks until that many arrived

  IFilterGraph* Graph();
  IMediaEventSink* EventSink();

 private:
  class Impl;
  Impl* m_impl;  // one reference
};
