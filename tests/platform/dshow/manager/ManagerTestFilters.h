// Filters for the graph manager's tests: a video renderer that records what it presents, a
// seekable movie source with a streaming thread, a test decoder class that intelligent
// connect can insert from the class table, a source of several typed pins (for connection
// only) and an audio renderer stand-in answering IBasicAudio; plus the manager itself made
// through the class table (ManagerGraph) and small helpers.
//
// Ownership: Create functions return one reference (wrap them in TestPtr).
// Threads: the source's streaming thread calls into the renderer; the recorders lock and
// return copies.
#pragma once

#include <streams.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DshowTestHarness.h"

// A compressed test subtype: only the test decoder turns it into RGB32.
inline constexpr GUID kTestCompressed = FourCCGuid('T', 'S', 'T', 'C');

// Presents video samples; accepts the major type and (when not GUID_NULL) the subtype.
class RecordingVideoRenderer final : public CBaseVideoRenderer {
 public:
  static RecordingVideoRenderer* Create(const GUID& subtype = GUID_NULL, const GUID& major = MEDIATYPE_Video);

  struct Presented {
    REFERENCE_TIME start;   // the sample's start time
    REFERENCE_TIME clockAt; // the graph clock when it was presented
    int frame;              // the frame index carried in the first bytes
  };
  std::vector<Presented> PresentedFrames();
  std::vector<int> PrerolledFrames();  // frames held by OnReceiveFirstSample
  std::vector<GUID> ProposedSubtypes();
  // Clock read when presenting (not a reference; the test keeps it alive).
  void SetRecordingClock(IReferenceClock* clock) { m_recordClock = clock; }

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  void OnReceiveFirstSample(IMediaSample* sample) override;

 private:
  RecordingVideoRenderer(const GUID& major, const GUID& subtype, HRESULT* hr);
  GUID m_major, m_subtype;
  IReferenceClock* m_recordClock = nullptr;
  std::mutex m_recMutex;
  std::vector<Presented> m_presented;  // with m_recMutex
  std::vector<int> m_prerolled;        // with m_recMutex
  std::vector<GUID> m_proposed;        // with m_recMutex
};

// The shape of a test movie: frameCount frames of frameDuration each, video of the subtype.
struct TestMovie {
  GUID subtype = MEDIASUBTYPE_RGB32;
  int frameCount = 10;
  REFERENCE_TIME frameDuration = 400000;
  bool frameFormat = true;  // IMediaSeeking offers TIME_FORMAT_FRAME
};

// One video output pin ("Video") with a streaming thread that sends the movie's frames
// (frame index in the first 4 bytes; times relative to the segment start) and then end of
// stream. The pin answers IMediaSeeking: a seek flushes downstream, stops the thread, moves to
// the frame at the target, ends the flush and restarts the thread, which sends a new segment
// before its first sample.
class TestMovieSource final : public CSource {
 public:
  static TestMovieSource* Create(const TestMovie& movie);
  IPin* OutputPin();
  std::vector<REFERENCE_TIME> Seeks();  // the targets of every SetPositions, in media time
  std::vector<double> Rates();          // every SetRate
  const TestMovie& Movie() const { return m_movie; }

 private:
  class Stream;
  explicit TestMovieSource(const TestMovie& movie);
  TestMovie m_movie;
  Stream* m_stream;  // owned by CSource
  friend class Stream;
  std::mutex m_recMutex;
  std::vector<REFERENCE_TIME> m_seeks;  // with m_recMutex
  std::vector<double> m_rates;          // with m_recMutex
};

// A transform from one video subtype to another, copying the bytes. Registered in the class
// table by TestDecoderClass for intelligent connect to insert.
class TestDecoder final : public CTransformFilter {
 public:
  TestDecoder(const CLSID& clsid, const GUID& in, const GUID& out);
  static TestDecoder* Create(const GUID& in, const GUID& out);

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

 private:
  GUID m_in, m_out;
};

// Registers a TestDecoder class (in -> out) with a merit for the scope and counts the
// instances made. Slots 0..3 (each with its own factory) may be registered at once.
class TestDecoderClass {
 public:
  TestDecoderClass(int slot, const char* name, DWORD merit, const GUID& in, const GUID& out);
  ~TestDecoderClass();
  int Created() const;
  const CLSID& Clsid() const { return m_clsid; }

 private:
  int m_slot;
  CLSID m_clsid;
};

// A test CLSID: {7E570000+n-...}.
constexpr CLSID TestClsid(std::uint16_t n) {
  return CLSID{0x7E570000u | n, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
}

// ---- The filter graph manager under test ------------------------------------------------------

// A CLSID_FilterGraph made through CoCreateInstance, with the interfaces the tests use (each
// one reference). Release() drops them all, destroying the graph.
struct ManagerGraph {
  ManagerGraph();
  ~ManagerGraph() { Release(); }
  ManagerGraph(const ManagerGraph&) = delete;
  ManagerGraph& operator=(const ManagerGraph&) = delete;
  void Release();

  // The filters' names in the graph's order (EnumFilters + QueryFilterInfo).
  std::vector<std::u16string> FilterNames();
  // Events queued so far (GetEvent with no wait), in order.
  std::vector<long> DrainEvents();

  TestPtr<IGraphBuilder> builder;
  TestPtr<IMediaControl> control;
  TestPtr<IMediaSeeking> seeking;
  TestPtr<IMediaFilter> mediaFilter;
  TestPtr<IMediaEvent> events;
  TestPtr<IBasicAudio> audio;
};

// The object's reference count (AddRef then Release).
template <typename T>
ULONG RefCount(T* object) {
  object->AddRef();
  return object->Release();
}
// Polls pred until it holds or timeoutMs passes (generous by default); returns pred's value.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 20000);
// The filter a pin is connected to, by name; empty when unconnected.
std::u16string PeerFilterName(IPin* pin);

// A source with one output pin per type (named by the list), each offering exactly its type.
// Its streaming threads end the stream at once: for connection tests.
class PinSource final : public CSource {
 public:
  static PinSource* Create(const std::vector<CMediaType>& types, const std::vector<std::u16string>& names);
  IPin* Pin(int n);

 private:
  class Stream;
  PinSource();
};

// An audio renderer stand-in: accepts MEDIATYPE_Audio and answers IBasicAudio, recording the
// values (volume -10000..0, balance -10000..10000; others E_INVALIDARG).
class FakeAudioRenderer final : public CBaseRenderer, public IBasicAudio {
 public:
  static FakeAudioRenderer* Create();
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }

  STDMETHODIMP put_Volume(LONG v) override;
  STDMETHODIMP get_Volume(LONG* v) override;
  STDMETHODIMP put_Balance(LONG b) override;
  STDMETHODIMP get_Balance(LONG* b) override;

 private:
  explicit FakeAudioRenderer(HRESULT* hr);
  std::atomic<LONG> m_volume{0};
  std::atomic<LONG> m_balance{0};
};
