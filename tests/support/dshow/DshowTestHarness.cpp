/*
 * Drives a filter under test from both ends without the real filter graph manager. A pushed sample
 * is copied into a buffer from the negotiated allocator and delivered through the source's output
 * pin; the sink's pin copies what reaches it into a record and wakes waiting tests. The graph
 * object joins filters, connects pins, forwards state changes and stores the events filters send.
 * Pins must be connected and the filters paused or running before samples can flow. The source's
 * queue, the sink's records and the graph's events each have a mutex of their own, apart from the
 * filter lock that the base classes use.
 */
#include "DshowTestHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// ---- Media types ----------------------------------------------------------------------------
CMediaType MakeMediaType(const GUID& major, const GUID& subtype) {
  CMediaType mt;
  mt.majortype = major;
  mt.subtype = subtype;
  return mt;
}

CMediaType MakeVideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount, REFERENCE_TIME avg) {
  CMediaType mt = MakeMediaType(MEDIATYPE_Video, subtype);
  mt.formattype = FORMAT_VideoInfo;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->AvgTimePerFrame = avg;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = bitCount;
  const bool rgb = subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_ARGB32;
  // A subtype built from a FourCC carries that code in Data1, so it can be copied as it stands.
  vih->bmiHeader.biCompression = rgb ? BI_RGB : subtype.Data1;
  // A negative height marks a top-down bitmap and must not give a negative size. Widening before
  // the negation keeps the most negative LONG from overflowing.
  const long long h = height < 0 ? -static_cast<long long>(height) : height;
  // Dividing last keeps fractional bytes per pixel: 320 x 240 at 12 bits is 921600 / 8 = 115200
  // bytes, while 12 / 8 taken first would round down to 1. Rows are not padded.
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(width * h * bitCount / 8);
  return mt;
}

CMediaType MakeAudioType(WORD formatTag, WORD channels, DWORD rate, WORD bits) {
  CMediaType mt = MakeMediaType(MEDIATYPE_Audio, formatTag == WAVE_FORMAT_IEEE_FLOAT ? MEDIASUBTYPE_IEEE_FLOAT
                                                                                    : MEDIASUBTYPE_PCM);
  mt.formattype = FORMAT_WaveFormatEx;
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  wf->wFormatTag = formatTag;
  wf->nChannels = channels;
  wf->nSamplesPerSec = rate;
  wf->wBitsPerSample = bits;
  // Must be set before the byte rate, which is computed from it: 2 channels of 16 bits give 4
  // bytes per block, and at 48000 Hz 192000 bytes per second.
  wf->nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wf->nAvgBytesPerSec = rate * wf->nBlockAlign;
  wf->cbSize = 0;
  return mt;
}

TestSample TestSample::Bytes(std::vector<BYTE> bytes) {
  TestSample s;
  s.data = std::move(bytes);
  return s;
}

TestSample TestSample::Size(size_t n, BYTE fill) { return Bytes(std::vector<BYTE>(n, fill)); }

// ---- TestPushSource --------------------------------------------------------------------------
class TestPushSource::Pin final : public CBaseOutputPin {
 public:
  Pin(TestPushSource* f, std::vector<CMediaType> types, LONG count, LONG size)
      : CBaseOutputPin("Test source pin", f, &f->m_lock, nullptr, FW_WIDE("Out")),
        m_owner(f), m_types(std::move(types)), m_count(count), m_size(size) {}
  // The comparison covers the format block as well as the GUIDs, so a type that differs only in,
  // say, its frame size is refused.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    for (const CMediaType& t : m_types)
      if (t == *pmt) return S_OK;
    return S_FALSE;
  }
  HRESULT GetMediaType(int pos, CMediaType* pmt) override {
    if (pos < 0) return E_INVALIDARG;
    // This is a success code that tells the caller the list has ended, unlike the error for a
    // negative position.
    if (pos >= static_cast<int>(m_types.size())) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_types[pos];
    return S_OK;
  }
  // The incoming properties hold what the downstream pin asked for, and the larger value wins
  // field by field. A sink asking for 8 buffers of 1000 bytes from a source made with 4 of 65536
  // gets a request for 8 of 65536.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    ALLOCATOR_PROPERTIES want = *props;
    want.cBuffers = std::max(want.cBuffers, m_count);
    want.cbBuffer = std::max(want.cbBuffer, m_size);
    if (want.cbAlign == 0) want.cbAlign = 1;
    // The hook runs after the defaults are merged, so its changes reach SetProperties untouched,
    // and a refusal there fails the connection.
    if (m_owner->adjustAllocator) m_owner->adjustAllocator(want);
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(&want, &actual);
  }
  TestPushSource* m_owner;
  std::vector<CMediaType> m_types;
  LONG m_count, m_size;
};

TestPushSource* TestPushSource::Create(const CMediaType& type, LONG count, LONG size) {
  return Create(std::vector<CMediaType>{type}, count, size);
}

TestPushSource* TestPushSource::Create(const std::vector<CMediaType>& types, LONG count, LONG size) {
  auto* s = new TestPushSource(types, count, size);
  // A CUnknown object starts with a count of zero; this is the reference the caller later
  // releases.
  s->NonDelegatingAddRef();
  return s;
}

TestPushSource::TestPushSource(const std::vector<CMediaType>& types, LONG count, LONG size)
    : CBaseFilter("TestPushSource", nullptr, &m_lock, GUID_NULL) {
  m_pin = new Pin(this, types, count, size);
}

TestPushSource::~TestPushSource() {
  {
    std::scoped_lock l(m_qMutex);
    // Set under the mutex so that the worker cannot miss it between testing its condition and
    // going to sleep.
    m_exit = true;
  }
  m_qCv.notify_all();
  // The worker finishes the operations still queued before it returns, and they use the pin, so
  // the pin may be deleted only after the join.
  if (m_worker.joinable()) m_worker.join();
  delete m_pin;
}

CBasePin* TestPushSource::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
IPin* TestPushSource::OutputPin() { return m_pin; }
CBaseOutputPin* TestPushSource::OutputPinObject() { return m_pin; }
CMediaType TestPushSource::ConnectedType() { return m_pin->CurrentMediaType(); }

HRESULT TestPushSource::Push(const TestSample& s) {
  IMediaSample* sample = nullptr;
  // Blocks while downstream holds all the allocator's buffers, so a test that keeps samples can
  // stall the pushing thread.
  HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  if (static_cast<LONG>(s.data.size()) > sample->GetSize()) {
    // Returns the buffer to the allocator; a leaked one would leave fewer for later pushes.
    sample->Release();
    return E_INVALIDARG;
  }
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!s.data.empty()) std::memcpy(p, s.data.data(), s.data.size());
  sample->SetActualDataLength(static_cast<LONG>(s.data.size()));
  if (s.start) {
    // The zero is only a filler: without a stop time SetTime receives a null pointer instead of b.
    REFERENCE_TIME a = *s.start, b = s.stop.value_or(0);
    sample->SetTime(&a, s.stop ? &b : nullptr);
  }
  if (s.mediaStart && s.mediaStop) {
    LONGLONG a = *s.mediaStart, b = *s.mediaStop;
    sample->SetMediaTime(&a, &b);
  }
  sample->SetSyncPoint(s.syncPoint);
  sample->SetPreroll(s.preroll);
  sample->SetDiscontinuity(s.discontinuity);
  if (s.mediaType) {
    // SetMediaType takes a pointer to a non-const type, so the const sample lends it a local copy.
    CMediaType copy = *s.mediaType;
    sample->SetMediaType(&copy);
  }
  hr = m_pin->Deliver(sample);
  sample->Release();
  return hr;
}

HRESULT TestPushSource::EndOfStream() { return m_pin->DeliverEndOfStream(); }
HRESULT TestPushSource::NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double r) { return m_pin->DeliverNewSegment(a, b, r); }
HRESULT TestPushSource::BeginFlush() { return m_pin->DeliverBeginFlush(); }
HRESULT TestPushSource::EndFlush() { return m_pin->DeliverEndFlush(); }

std::future<HRESULT> TestPushSource::Enqueue(std::function<HRESULT()> op) {
  std::packaged_task<HRESULT()> task(std::move(op));
  // The future has to be taken before the task is moved into the queue.
  auto f = task.get_future();
  {
    std::scoped_lock l(m_qMutex);
    m_queue.push_back(std::move(task));
    // Starting the thread under the mutex keeps two callers from each starting one. The new thread
    // waits for this mutex before it looks at the queue.
    if (!m_worker.joinable()) m_worker = std::thread([this] { WorkerProc(); });
  }
  m_qCv.notify_all();
  return f;
}

std::future<HRESULT> TestPushSource::PushAsync(const TestSample& s) {
  // The sample is captured by value because the operation may run after the caller's object is
  // gone.
  return Enqueue([this, s] { return Push(s); });
}
std::future<HRESULT> TestPushSource::EndOfStreamAsync() {
  return Enqueue([this] { return EndOfStream(); });
}

void TestPushSource::WaitIdle() {
  std::unique_lock l(m_qMutex);
  // An empty queue is not enough, since the worker removes an operation before running it; m_busy
  // covers that time. A queued operation must not call this, as it would wait for itself.
  m_qCv.wait(l, [&] { return m_queue.empty() && !m_busy; });
}

void TestPushSource::WorkerProc() {
  std::unique_lock l(m_qMutex);
  for (;;) {
    m_qCv.wait(l, [&] { return m_exit || !m_queue.empty(); });
    // Testing the queue rather than m_exit lets operations queued before the shutdown still run.
    if (m_queue.empty()) return;  // exit requested, nothing left
    auto task = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = true;
    // The operation runs unlocked, so others can queue more while it blocks downstream. Its result
    // goes into the future, which can therefore be ready shortly before m_busy is cleared.
    l.unlock();
    task();
    l.lock();
    m_busy = false;
    m_qCv.notify_all();
  }
}

// ---- CollectingSink ----------------------------------------------------------------------------
TypePredicate AcceptMajor(const GUID& major) {
  // The GUID is copied into the predicate, which may outlive the argument.
  return [major](const CMediaType& mt) { return mt.majortype == major; };
}
TypePredicate AcceptSubtype(const GUID& major, const GUID& subtype) {
  return [major, subtype](const CMediaType& mt) { return mt.majortype == major && mt.subtype == subtype; };
}
TypePredicate AcceptExactly(const CMediaType& want) {
  return [want](const CMediaType& mt) { return mt == want; };
}

class CollectingSink::Pin final : public CBaseInputPin {
 public:
  explicit Pin(CollectingSink* f) : CBaseInputPin("Collecting pin", f, &f->m_lock, nullptr, FW_WIDE("In")), m_owner(f) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    {
      std::scoped_lock l(m_owner->m_mutex);
      // Recorded before the decision, so refused types are listed too. The lock ends before the
      // predicates run, so they may call the sink's locking accessors.
      m_owner->m_proposed.push_back(*pmt);
    }
    if (m_owner->m_accept.empty()) return S_OK;
    for (const auto& p : m_owner->m_accept)
      if (p(*pmt)) return S_OK;
    return S_FALSE;
  }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
    std::scoped_lock l(m_owner->m_mutex);
    if (!m_owner->m_requirements) return E_NOTIMPL;
    *props = *m_owner->m_requirements;
    return S_OK;
  }
  STDMETHODIMP Receive(IMediaSample* s) override {
    const HRESULT hr = CBaseInputPin::Receive(s);
    // The base class returns S_FALSE during a flush and an error when stopped; such samples are
    // passed back unrecorded.
    if (hr != S_OK) return hr;
    ReceivedSample r;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const LONG n = s->GetActualDataLength();
    // The bytes are copied because the buffer goes back to the allocator and is reused once the
    // sample is released.
    if (p && n > 0) r.data.assign(p, p + n);
    r.size = s->GetSize();
    // Keeping the result lets a test tell a sample with both times from one with only a start or
    // with none.
    r.timeResult = s->GetTime(&r.start, &r.stop);
    r.mediaTimeResult = s->GetMediaTime(&r.mediaStart, &r.mediaStop);
    r.syncPoint = s->IsSyncPoint() == S_OK;
    r.preroll = s->IsPreroll() == S_OK;
    r.discontinuity = s->IsDiscontinuity() == S_OK;
    AM_MEDIA_TYPE* pmt = nullptr;
    if (s->GetMediaType(&pmt) == S_OK && pmt) {
      r.mediaType = CMediaType(*pmt);
      // GetMediaType hands over an allocated type that the caller must free; the record holds its
      // own copy.
      DeleteMediaType(pmt);
    }
    HRESULT result;
    {
      std::scoped_lock l(m_owner->m_mutex);
      m_owner->m_samples.push_back(std::move(r));
      m_owner->m_events.push_back("sample");
      // Read under the same lock as the recording, so a concurrent SetReceiveResult takes effect
      // wholly before or after this sample.
      result = m_owner->m_receiveResult;
    }
    m_owner->m_cv.notify_all();
    return result;
  }
  // No EC_COMPLETE is sent to the graph, so tests wait with WaitForEndOfStream and not with
  // WaitForEvent.
  STDMETHODIMP EndOfStream() override {
    Record("eos", true);
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override {
    // The base class starts refusing samples before the event is recorded, so once a test sees
    // "begin_flush", new Receive calls are already turned away.
    CBaseInputPin::BeginFlush();
    Record("begin_flush", false);
    return S_OK;
  }
  STDMETHODIMP EndFlush() override {
    CBaseInputPin::EndFlush();
    Record("end_flush", false);
    return S_OK;
  }
  STDMETHODIMP NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double rate) override {
    CBasePin::NewSegment(a, b, rate);
    // Large enough for two 20-character integers, the rate and the fixed text. Times 0 and 100 at
    // rate 1.0 give "segment 0 100 1".
    char text[96];
    std::snprintf(text, sizeof text, "segment %lld %lld %g", static_cast<long long>(a), static_cast<long long>(b), rate);
    Record(text, false);
    return S_OK;
  }
  void Record(const std::string& e, bool eos) {
    {
      std::scoped_lock l(m_owner->m_mutex);
      m_owner->m_events.push_back(e);
      if (eos) m_owner->m_eos = true;
    }
    m_owner->m_cv.notify_all();
  }
  CollectingSink* m_owner;
};

CollectingSink* CollectingSink::Create(std::vector<TypePredicate> accept) {
  auto* s = new CollectingSink(std::move(accept));
  s->NonDelegatingAddRef();
  return s;
}

CollectingSink::CollectingSink(std::vector<TypePredicate> accept)
    : CBaseFilter("CollectingSink", nullptr, &m_lock, GUID_NULL), m_accept(std::move(accept)) {
  m_pin = new Pin(this);
}

CollectingSink::~CollectingSink() { delete m_pin; }

CBasePin* CollectingSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
IPin* CollectingSink::InputPin() { return m_pin; }

std::vector<ReceivedSample> CollectingSink::Samples() {
  std::scoped_lock l(m_mutex);
  return m_samples;
}
std::vector<std::string> CollectingSink::Events() {
  std::scoped_lock l(m_mutex);
  return m_events;
}
std::vector<CMediaType> CollectingSink::ProposedTypes() {
  std::scoped_lock l(m_mutex);
  return m_proposed;
}
CMediaType CollectingSink::ConnectedType() { return m_pin->CurrentMediaType(); }

ALLOCATOR_PROPERTIES CollectingSink::AllocatorProperties() {
  // Zeroed so that the result is all zeros when no allocator can be had.
  ALLOCATOR_PROPERTIES props{};
  IMemAllocator* a = nullptr;
  // The negotiated allocator is the one NotifyAllocator recorded.
  if (SUCCEEDED(m_pin->GetAllocator(&a)) && a) {
    a->GetProperties(&props);
    // GetAllocator added a reference for this call.
    a->Release();
  }
  return props;
}

bool CollectingSink::ReadOnlySamples() { return m_pin->IsReadOnly(); }

// Resets what the Wait helpers test, so they wait for new arrivals afterwards. The proposed types,
// the Receive result and the allocator requirements are kept.
void CollectingSink::Clear() {
  std::scoped_lock l(m_mutex);
  m_samples.clear();
  m_events.clear();
  m_eos = false;
}

void CollectingSink::WaitForSamples(size_t n) {
  std::unique_lock l(m_mutex);
  // Counts the samples recorded since the last Clear, not further ones: with 3 present, waiting
  // for 2 more takes n = 5.
  m_cv.wait(l, [&] { return m_samples.size() >= n; });
}

void CollectingSink::WaitForEndOfStream() {
  std::unique_lock l(m_mutex);
  m_cv.wait(l, [&] { return m_eos; });
}

void CollectingSink::SetReceiveResult(HRESULT hr) {
  std::scoped_lock l(m_mutex);
  m_receiveResult = hr;
}

void CollectingSink::SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props) {
  std::scoped_lock l(m_mutex);
  m_requirements = props;
}

// ---- TestGraph ------------------------------------------------------------------------------------
class TestGraph::Impl final : public CUnknown, public IFilterGraph, public IMediaEventSink {
 public:
  Impl() : CUnknown("TestGraph", nullptr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // The cast picks the right base subobject, since each interface has its own address within
    // this object.
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP AddFilter(IBaseFilter* f, LPCWSTR name) override {
    if (f == nullptr) return E_POINTER;
    f->AddRef();
    filters.push_back(f);
    // Through the graph pointer given here a CBaseFilter finds IMediaEventSink, which is how its
    // events reach Notify.
    return f->JoinFilterGraph(this, name);
  }
  STDMETHODIMP RemoveFilter(IBaseFilter* f) override {
    auto it = std::find(filters.begin(), filters.end(), f);
    if (it == filters.end()) return E_FAIL;
    // The filter must leave the graph before the release, which may destroy it.
    f->JoinFilterGraph(nullptr, nullptr);
    filters.erase(it);
    f->Release();
    return S_OK;
  }
  STDMETHODIMP EnumFilters(IEnumFilters** e) override {
    if (e) *e = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** out) override {
    if (out == nullptr || name == nullptr) return E_POINTER;
    *out = nullptr;
    for (IBaseFilter* f : filters) {
      FILTER_INFO info{};
      if (SUCCEEDED(f->QueryFilterInfo(&info))) {
        // QueryFilterInfo adds a reference to the graph it reports; without this release each
        // lookup would leak one.
        if (info.pGraph) info.pGraph->Release();
        if (std::basic_string<WCHAR>(info.achName) == std::basic_string<WCHAR>(name)) {
          f->AddRef();
          *out = f;
          return S_OK;
        }
      }
    }
    return VFW_E_NOT_FOUND;
  }
  STDMETHODIMP ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override {
    if (out == nullptr || in == nullptr) return E_POINTER;
    const HRESULT hr = out->Connect(in, mt);
    // The pins are stored without references, so their filters must stay alive until the graph is
    // destroyed; adding them to the graph ensures that.
    if (SUCCEEDED(hr)) connections.push_back({out, in});
    return hr;
  }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin* pin) override { return pin ? pin->Disconnect() : E_POINTER; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

  STDMETHODIMP Notify(long code, LONG_PTR p1, LONG_PTR p2) override {
    {
      // Filters may notify from their streaming threads while a test reads the events.
      std::scoped_lock l(mutex);
      events.push_back({code, p1, p2});
    }
    cv.notify_all();
    return S_OK;
  }

  std::vector<IBaseFilter*> filters;  // one reference each; test thread only
  std::vector<std::pair<IPin*, IPin*>> connections;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<TestGraph::Event> events;  // with mutex
};

TestGraph::TestGraph() : m_impl(new Impl()) { m_impl->NonDelegatingAddRef(); }

TestGraph::~TestGraph() {
  // Must come first, because pins refuse to disconnect while their filter is active.
  Stop();
  for (auto& [out, in] : m_impl->connections) {
    // Each end holds its own reference to its peer, so both are disconnected. A pin the test has
    // already disconnected is simply left as it is.
    out->Disconnect();
    in->Disconnect();
  }
  m_impl->connections.clear();
  while (!m_impl->filters.empty()) m_impl->RemoveFilter(m_impl->filters.back());
  m_impl->NonDelegatingRelease();
}

HRESULT TestGraph::Add(IBaseFilter* filter, const std::basic_string<WCHAR>& name) { return m_impl->AddFilter(filter, name.c_str()); }
HRESULT TestGraph::Connect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) { return m_impl->ConnectDirect(out, in, mt); }

HRESULT TestGraph::SetClock(IReferenceClock* clock) {
  HRESULT result = S_OK;
  for (IBaseFilter* f : m_impl->filters) {
    const HRESULT hr = f->SetSyncSource(clock);
    // Later filters still get the clock after a failure, and the first failure is the one
    // reported.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

namespace {
// Calls op on every filter, even after a failure, so one failing filter does not keep the others
// from stopping. Results S_FALSE, E_FAIL, S_OK, in calling order, combine to E_FAIL: a failure
// replaces S_FALSE but is never replaced itself.
template <typename F>
HRESULT EachDownstreamFirst(std::vector<IBaseFilter*>& filters, F op) {
  HRESULT result = S_OK;
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
    const HRESULT hr = op(*it);
    if (FAILED(hr)) {
      if (SUCCEEDED(result)) result = hr;
    } else if (hr == S_FALSE && result == S_OK) {
      result = S_FALSE;
    }
  }
  return result;
}
}  // namespace

HRESULT TestGraph::Pause() { return EachDownstreamFirst(m_impl->filters, [](IBaseFilter* f) { return f->Pause(); }); }
HRESULT TestGraph::Run(REFERENCE_TIME t) { return EachDownstreamFirst(m_impl->filters, [t](IBaseFilter* f) { return f->Run(t); }); }
HRESULT TestGraph::Stop() { return EachDownstreamFirst(m_impl->filters, [](IBaseFilter* f) { return f->Stop(); }); }

HRESULT TestGraph::GetState(DWORD timeoutMs, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  HRESULT result = S_OK;
  *state = State_Stopped;
  // The timeout applies to each filter in turn, so three filters at 100 ms may take 300 ms. The
  // state reported is that of the filter added last, or State_Stopped for an empty graph.
  for (IBaseFilter* f : m_impl->filters) {
    FILTER_STATE s;
    const HRESULT hr = f->GetState(timeoutMs, &s);
    *state = s;
    if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
    else if (FAILED(hr)) return hr;
  }
  return result;
}

std::vector<TestGraph::Event> TestGraph::Events() {
  std::scoped_lock l(m_impl->mutex);
  return m_impl->events;
}

size_t TestGraph::CountEvents(long code) {
  std::scoped_lock l(m_impl->mutex);
  return std::count_if(m_impl->events.begin(), m_impl->events.end(), [&](const Event& e) { return e.code == code; });
}

void TestGraph::WaitForEvent(long code, size_t count) {
  std::unique_lock l(m_impl->mutex);
  // Events already recorded count, and none are ever cleared, so waiting for a second one of a
  // code needs count = 2. The counting is repeated here because CountEvents would lock the mutex
  // this thread already holds.
  m_impl->cv.wait(l, [&] {
    return static_cast<size_t>(std::count_if(m_impl->events.begin(), m_impl->events.end(),
                                             [&](const Event& e) { return e.code == code; })) >= count;
  });
}

// Returned without an added reference, so the pointer is good only while the TestGraph lives
// unless the caller adds one.
IFilterGraph* TestGraph::Graph() { return m_impl; }
IMediaEventSink* TestGraph::EventSink() { return m_impl; }
