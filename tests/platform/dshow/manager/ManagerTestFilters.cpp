/*
 * Builds the fake filters and graph helpers that manager tests stream through and then inspect. A
 * frame's identity travels as a four-byte index at the start of the sample: the movie stream
 * writes it, the decoder copies it along, and the video renderer reads it back. Seeks and rate
 * changes are recorded in the movie source, while positions are handed to its streaming thread
 * under a separate mutex. Decoder classes keep their settings in a static slot table, which must
 * be filled before the class is registered. The strmbase filters start with a reference count of
 * zero, so whoever creates one must add the first reference.
 */
#include "ManagerTestFilters.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

// ---- RecordingVideoRenderer ------------------------------------------------------------------

RecordingVideoRenderer::RecordingVideoRenderer(const GUID& major, const GUID& subtype, HRESULT* hr)
    : CBaseVideoRenderer(TestClsid(1), "Recording renderer", nullptr, hr), m_major(major), m_subtype(subtype) {}

RecordingVideoRenderer* RecordingVideoRenderer::Create(const GUID& subtype, const GUID& major) {
  HRESULT hr = S_OK;
  auto* r = new RecordingVideoRenderer(major, subtype, &hr);
  r->NonDelegatingAddRef();
  return r;
}

HRESULT RecordingVideoRenderer::CheckMediaType(const CMediaType* pmt) {
  {
    // Recorded before the checks below, so refused subtypes are listed too, and a subtype proposed
    // twice appears twice.
    std::scoped_lock l(m_recMutex);
    m_proposed.push_back(pmt->subtype);
  }
  if (pmt->majortype != m_major) return E_FAIL;
  if (m_subtype != GUID_NULL && pmt->subtype != m_subtype) return E_FAIL;
  return S_OK;
}

// Gives the index stored by the source's FillBuffer, or -1 when the sample has no readable pointer
// or holds fewer than four bytes. The memcpy makes no demand on the buffer's alignment.
static int FrameOf(IMediaSample* sample) {
  BYTE* data = nullptr;
  int frame = -1;
  if (SUCCEEDED(sample->GetPointer(&data)) && sample->GetActualDataLength() >= 4) std::memcpy(&frame, data, 4);
  return frame;
}

HRESULT RecordingVideoRenderer::DoRenderSample(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  REFERENCE_TIME now = 0;
  // The clock is read before the lock is taken, so waiting for a test thread that is copying the
  // results cannot delay the recorded time. Without a clock the time stays 0.
  if (m_recordClock) m_recordClock->GetTime(&now);
  std::scoped_lock l(m_recMutex);
  m_presented.push_back({start, now, FrameOf(sample)});
  return S_OK;
}

// The base renderer calls this for a sample that arrives while paused. The same frame can be
// presented once the graph runs, and so appear in both lists.
void RecordingVideoRenderer::OnReceiveFirstSample(IMediaSample* sample) {
  std::scoped_lock l(m_recMutex);
  m_prerolled.push_back(FrameOf(sample));
}

std::vector<RecordingVideoRenderer::Presented> RecordingVideoRenderer::PresentedFrames() {
  std::scoped_lock l(m_recMutex);
  return m_presented;
}

std::vector<int> RecordingVideoRenderer::PrerolledFrames() {
  std::scoped_lock l(m_recMutex);
  return m_prerolled;
}

std::vector<GUID> RecordingVideoRenderer::ProposedSubtypes() {
  std::scoped_lock l(m_recMutex);
  return m_proposed;
}

// ---- TestMovieSource -----------------------------------------------------------------------------

class TestMovieSource::Stream final : public CSourceStream, public IMediaSeeking {
 public:
  Stream(TestMovieSource* owner, HRESULT* hr) : CSourceStream("Test movie stream", hr, owner, u"Video"), m_owner(owner) {}

  // The pin and IMediaSeeking each bring in an IUnknown; this supplies the one set of methods that
  // serves both.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = MakeVideoType(m_owner->m_movie.subtype, 2, 2, 32, m_owner->m_movie.frameDuration);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    // Raises the downstream request where it is too small and otherwise keeps it: 1 buffer of 4
    // bytes becomes 2 of 16, while 5 of 64 stays. FillBuffer needs at least four bytes for the
    // index.
    props->cBuffers = std::max<LONG>(props->cBuffers, 2);
    props->cbBuffer = std::max<LONG>(props->cbBuffer, 16);
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(props, &actual);
  }
  // Runs on the streaming thread before its first FillBuffer. The start is copied under the lock
  // and delivered after it is released, so no downstream call is made while holding m_posMutex.
  HRESULT OnThreadStartPlay() override {
    REFERENCE_TIME start;
    {
      std::scoped_lock l(m_posMutex);
      start = m_segmentStart;
    }
    DeliverNewSegment(start, Duration(), m_rate);
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    std::scoped_lock l(m_posMutex);
    const TestMovie& movie = m_owner->m_movie;
    // S_FALSE makes the base class's loop send end of stream and stop asking for samples.
    if (m_next >= movie.frameCount) return S_FALSE;
    const int frame = m_next++;
    // Times count from the seek target, not from the movie's start. With 400000 per frame, a seek
    // to 1200000 gives frame 3 a start of 0. A seek to 1300000 also selects frame 3, whose start
    // is then -100000 because it began before the target.
    REFERENCE_TIME start = frame * movie.frameDuration - m_segmentStart;
    REFERENCE_TIME stop = start + movie.frameDuration;
    sample->SetTime(&start, &stop);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, &frame, 4);
    sample->SetActualDataLength(4);
    sample->SetSyncPoint(TRUE);
    return S_OK;
  }

  // In 100 ns units: the default 10 frames of 400000 give 4000000, or 0.4 s.
  REFERENCE_TIME Duration() const { return m_owner->m_movie.frameCount * m_owner->m_movie.frameDuration; }
  bool Frames(const GUID* f) const { return m_owner->m_movie.frameFormat && *f == TIME_FORMAT_FRAME; }

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* caps) override {
    *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
            AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
    return S_OK;
  }
  STDMETHODIMP CheckCapabilities(DWORD* caps) override { return S_OK; }
  STDMETHODIMP IsFormatSupported(const GUID* f) override {
    return (*f == TIME_FORMAT_MEDIA_TIME || Frames(f)) ? S_OK : S_FALSE;
  }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP GetTimeFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  // Frames can be converted but not selected as the current format, so SetPositions can take its
  // target as media time without converting.
  STDMETHODIMP SetTimeFormat(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; }
  STDMETHODIMP GetDuration(LONGLONG* d) override {
    *d = Duration();
    return S_OK;
  }
  STDMETHODIMP GetStopPosition(LONGLONG* s) override {
    *s = Duration();
    return S_OK;
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* c) override { return E_NOTIMPL; }
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) override {
    // A null format is refused here, before the comparisons below dereference it; it does not
    // stand for the current format.
    if (tf == nullptr || sf == nullptr) return E_INVALIDARG;
    const REFERENCE_TIME d = m_owner->m_movie.frameDuration;
    // Equal formats copy the value, whatever the format is. Time to frames rounds down: at 400000
    // per frame, 1000000 becomes frame 2, and converting that back gives 800000.
    if (*tf == *sf) {
      *target = source;
    } else if (Frames(tf) && *sf == TIME_FORMAT_MEDIA_TIME) {
      *target = source / d;
    } else if (*tf == TIME_FORMAT_MEDIA_TIME && Frames(sf)) {
      *target = source * d;
    } else {
      return E_INVALIDARG;
    }
    return S_OK;
  }
  // The seek sequence: flush, stop the thread, move, end the flush, restart.
  STDMETHODIMP SetPositions(LONGLONG* cur, DWORD curFlags, LONGLONG* stop, DWORD stopFlags) override {
    // Calls without an absolute position, such as one that changes only the stop time, neither
    // disturb the stream nor get recorded. The test comes before cur is read, so cur may be null
    // in such a call.
    if ((curFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning) return S_OK;
    const REFERENCE_TIME target = *cur;
    {
      std::scoped_lock l(m_owner->m_recMutex);
      m_owner->m_seeks.push_back(target);
    }
    const bool active = !m_owner->IsStopped();
    // The flush must come before the stop: the streaming thread may be blocked downstream, for
    // example in a renderer waiting for a sample's time, and the flush lets it return.
    if (active) DeliverBeginFlush();
    StopThread();
    {
      // Moved only after the thread has stopped, so no frame from the old position can follow and
      // advance m_next past the new one.
      std::scoped_lock l(m_posMutex);
      const REFERENCE_TIME d = m_owner->m_movie.frameDuration;
      m_next = static_cast<int>(target / d);
      m_segmentStart = target;
    }
    if (active) {
      // The flush ends before the thread starts, because downstream pins refuse samples while
      // flushing. On a stopped filter only the position is stored, and the next start of the
      // thread picks it up.
      DeliverEndFlush();
      StartThread();
    }
    return S_OK;
  }
  STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override { return E_NOTIMPL; }
  STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double r) override {
    std::scoped_lock l(m_owner->m_recMutex);
    m_owner->m_rates.push_back(r);
    // Atomic because the streaming thread reads it without m_recMutex. A new rate reaches
    // downstream with the next segment, when the thread next starts.
    m_rate = r;
    return S_OK;
  }
  STDMETHODIMP GetRate(double* r) override {
    *r = m_rate;
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG* p) override {
    *p = 0;
    return S_OK;
  }

 private:
  TestMovieSource* m_owner;
  std::mutex m_posMutex;
  int m_next = 0;                  // with m_posMutex
  REFERENCE_TIME m_segmentStart = 0;  // with m_posMutex
  std::atomic<double> m_rate{1.0};
};

TestMovieSource::TestMovieSource(const TestMovie& movie) : CSource("Test movie", nullptr, TestClsid(2)), m_movie(movie) {
  HRESULT hr = S_OK;
  // The CSourceStream constructor adds the pin to the CSource, which deletes it later; m_stream is
  // only a shortcut to it.
  m_stream = new Stream(this, &hr);
}

TestMovieSource* TestMovieSource::Create(const TestMovie& movie) {
  auto* s = new TestMovieSource(movie);
  s->NonDelegatingAddRef();
  return s;
}

IPin* TestMovieSource::OutputPin() { return m_stream; }

std::vector<REFERENCE_TIME> TestMovieSource::Seeks() {
  std::scoped_lock l(m_recMutex);
  return m_seeks;
}

std::vector<double> TestMovieSource::Rates() {
  std::scoped_lock l(m_recMutex);
  return m_rates;
}

// ---- TestDecoder ------------------------------------------------------------------------------

TestDecoder::TestDecoder(const CLSID& clsid, const GUID& in, const GUID& out)
    : CTransformFilter("Test decoder", nullptr, clsid), m_in(in), m_out(out) {}

TestDecoder* TestDecoder::Create(const GUID& in, const GUID& out) {
  auto* d = new TestDecoder(TestClsid(3), in, out);
  d->NonDelegatingAddRef();
  return d;
}

HRESULT TestDecoder::CheckInputType(const CMediaType* mt) {
  return mt->majortype == MEDIATYPE_Video && mt->subtype == m_in ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestDecoder::CheckTransform(const CMediaType* in, const CMediaType* out) {
  return SUCCEEDED(CheckInputType(in)) && out->subtype == m_out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestDecoder::GetMediaType(int position, CMediaType* mt) {
  // One output type is offered: position 0 gives it, higher positions end the list, and negative
  // ones are errors.
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  // Fallback of 40 ms per frame, used when the input's format block is not a VIDEOINFOHEADER or is
  // too short to be read as one. Otherwise the input's own frame duration passes through.
  REFERENCE_TIME avg = 400000;
  const CMediaType& in = InputPin()->CurrentMediaType();
  if (in.formattype == FORMAT_VideoInfo && in.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    avg = reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat)->AvgTimePerFrame;
  }
  *mt = MakeVideoType(m_out, 2, 2, 32, avg);
  return S_OK;
}

HRESULT TestDecoder::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
  props->cBuffers = std::max<LONG>(props->cBuffers, 1);
  props->cbBuffer = std::max<LONG>(props->cbBuffer, 16);
  ALLOCATOR_PROPERTIES actual{};
  return alloc->SetProperties(props, &actual);
}

HRESULT TestDecoder::Transform(IMediaSample* in, IMediaSample* out) {
  BYTE *src = nullptr, *dst = nullptr;
  in->GetPointer(&src);
  out->GetPointer(&dst);
  // Limited by the output buffer's capacity, so a larger input is cut short. The movie's four-byte
  // samples fit in the 16 bytes requested above. The base class has already copied the times and
  // flags to the output sample.
  const LONG n = std::min(in->GetActualDataLength(), out->GetSize());
  std::memcpy(dst, src, n);
  out->SetActualDataLength(n);
  return S_OK;
}

// ---- TestDecoderClass ----------------------------------------------------------------------------

namespace {
// A factory is a plain function with no argument saying which class it serves, so each class's
// settings live in static storage, picked by the template's slot number.
struct DecoderSlot {
  CLSID clsid;
  GUID in, out;
  std::atomic<int> created{0};
};
DecoderSlot g_slots[4];

template <int N>
HRESULT CreateSlotDecoder(LPUNKNOWN outer, REFIID riid, void** ppv) {
  // The decoder is built without an outer object, so it cannot be aggregated.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* d = new TestDecoder(g_slots[N].clsid, g_slots[N].in, g_slots[N].out);
  // Counts constructions, including one whose interface query then fails.
  ++g_slots[N].created;
  // Holds the object during the query. On success the count goes 1, 2, then back to 1 for the
  // caller; on failure it goes 1, then 0, which deletes the decoder.
  d->NonDelegatingAddRef();
  HRESULT hr = d->NonDelegatingQueryInterface(riid, ppv);
  d->NonDelegatingRelease();
  return hr;
}
constexpr ComClassFactory kSlotFactories[4] = {&CreateSlotDecoder<0>, &CreateSlotDecoder<1>, &CreateSlotDecoder<2>,
                                               &CreateSlotDecoder<3>};
}  // namespace

// The slot must be 0 to 3, as it indexes both tables unchecked. It also forms the class id: slot 2
// gives TestClsid(0x102), whose first field is 0x7E570102. Two live objects must not share a slot,
// since the second would overwrite the first one's settings and count.
TestDecoderClass::TestDecoderClass(int slot, const char* name, DWORD merit, const GUID& in, const GUID& out)
    : m_slot(slot), m_clsid(TestClsid(static_cast<std::uint16_t>(0x100 + slot))) {
  g_slots[slot].clsid = m_clsid;
  g_slots[slot].in = in;
  g_slots[slot].out = out;
  g_slots[slot].created = 0;
  // Registered last, because the factory reads the slot as soon as the class can be created.
  RegisterComClass(ComClassInfo{m_clsid, name, kSlotFactories[slot], merit, {{MEDIATYPE_Video, in}}, {{MEDIATYPE_Video, out}}});
}

TestDecoderClass::~TestDecoderClass() { UnregisterComClassForTesting(m_clsid); }

int TestDecoderClass::Created() const { return g_slots[m_slot].created.load(); }

// ---- ManagerGraph --------------------------------------------------------------------------------

ManagerGraph::ManagerGraph() {
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(builder.out()));
  // If creation failed, all the pointers stay empty; tests can detect this through builder.
  if (!builder) return;
  builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.out()));
  builder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.out()));
  builder->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(mediaFilter.out()));
  builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.out()));
  builder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(audio.out()));
}

// Each pointer holds its own reference to the graph, so all must go before it can be destroyed.
// Any reference a test took separately still keeps it alive.
void ManagerGraph::Release() {
  audio.reset();
  events.reset();
  mediaFilter.reset();
  seeking.reset();
  control.reset();
  builder.reset();
}

std::vector<std::u16string> ManagerGraph::FilterNames() {
  std::vector<std::u16string> names;
  TestPtr<IEnumFilters> e;
  if (!builder || FAILED(builder->EnumFilters(e.out()))) return names;
  IBaseFilter* f = nullptr;
  ULONG fetched = 0;
  // Stops at the end of the list or on an error, such as the graph changing during the walk, and
  // then returns the names read so far.
  while (e->Next(1, &f, &fetched) == S_OK && fetched == 1) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    // QueryFilterInfo adds a reference to the graph, which would otherwise outlive
    // ManagerGraph::Release.
    if (info.pGraph) info.pGraph->Release();
    names.emplace_back(info.achName);
    f->Release();
  }
  return names;
}

// The zero timeout makes GetEvent fail at once on an empty queue, which ends the loop. Reading
// removes events, so a later call returns only newer ones.
std::vector<long> ManagerGraph::DrainEvents() {
  std::vector<long> codes;
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (events && events->GetEvent(&code, &p1, &p2, 0) == S_OK) codes.push_back(code);
  return codes;
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    // One last check after the deadline, for a condition that came true during the final sleep.
    // The predicate runs at least once even with a zero timeout, and a predicate that blocks can
    // exceed the limit.
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::u16string PeerFilterName(IPin* pin) {
  IPin* peer = nullptr;
  if (pin == nullptr || FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) return {};
  PIN_INFO info{};
  peer->QueryPinInfo(&info);
  // The peer can go now, because PIN_INFO carries its own reference to the filter. That one is
  // released below, after the name has been copied into fi.
  peer->Release();
  if (info.pFilter == nullptr) return {};
  FILTER_INFO fi{};
  info.pFilter->QueryFilterInfo(&fi);
  if (fi.pGraph) fi.pGraph->Release();
  info.pFilter->Release();
  return fi.achName;
}

// ---- PinSource ---------------------------------------------------------------------------------

class PinSource::Stream final : public CSourceStream {
 public:
  Stream(PinSource* owner, const CMediaType& type, const std::u16string& name, HRESULT* hr)
      : CSourceStream("Pin source stream", hr, owner, name.c_str()), m_type(type) {}
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = m_type;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = std::max<LONG>(props->cBuffers, 1);
    props->cbBuffer = std::max<LONG>(props->cbBuffer, 16);
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(props, &actual);
  }
  // Ends the stream on the first call, before any sample is delivered.
  HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }

 private:
  CMediaType m_type;
};

PinSource::PinSource() : CSource("Pin source", nullptr, TestClsid(4)) {}

PinSource* PinSource::Create(const std::vector<CMediaType>& types, const std::vector<std::u16string>& names) {
  auto* s = new PinSource();
  for (size_t i = 0; i < types.size(); ++i) {
    HRESULT hr = S_OK;
    // Each pin attaches itself to the source as it is built, so list order becomes the index used
    // by Pin. Missing names fall back: three types with one name give that name, then Out twice.
    // Surplus names are ignored.
    new Stream(s, types[i], i < names.size() ? names[i] : u"Out", &hr);  // owned by CSource
  }
  s->NonDelegatingAddRef();
  return s;
}

// The pointer carries no added reference; it is valid while the source lives.
IPin* PinSource::Pin(int n) { return GetPin(n); }

// ---- FakeAudioRenderer --------------------------------------------------------------------------

FakeAudioRenderer::FakeAudioRenderer(HRESULT* hr) : CBaseRenderer(TestClsid(5), "Fake audio renderer", nullptr, hr) {}

FakeAudioRenderer* FakeAudioRenderer::Create() {
  HRESULT hr = S_OK;
  auto* r = new FakeAudioRenderer(&hr);
  r->NonDelegatingAddRef();
  return r;
}

STDMETHODIMP FakeAudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FakeAudioRenderer::CheckMediaType(const CMediaType* pmt) {
  return pmt->majortype == MEDIATYPE_Audio ? S_OK : E_FAIL;
}

STDMETHODIMP FakeAudioRenderer::put_Volume(LONG v) {
  // Hundredths of a decibel, where 0 is full volume and -10000 is silence. A refused value leaves
  // the stored one unchanged.
  if (v < -10000 || v > 0) return E_INVALIDARG;
  m_volume = v;
  return S_OK;
}

STDMETHODIMP FakeAudioRenderer::get_Volume(LONG* v) {
  if (v == nullptr) return E_POINTER;
  *v = m_volume;
  return S_OK;
}

STDMETHODIMP FakeAudioRenderer::put_Balance(LONG b) {
  // Zero is centred, so both signs are valid here, unlike for the volume.
  if (b < -10000 || b > 10000) return E_INVALIDARG;
  m_balance = b;
  return S_OK;
}

STDMETHODIMP FakeAudioRenderer::get_Balance(LONG* b) {
  if (b == nullptr) return E_POINTER;
  *b = m_balance;
  return S_OK;
}
