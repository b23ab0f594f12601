// CFilterGraph: creation, interfaces, membership, events and audio forwarding. Connection is
// in GraphConnect.cpp, state and seeking in GraphControl.cpp.
#include "platform/dshow/manager/FilterGraph.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "framework_sources.h"

namespace fw::dshow {

namespace {

// True when a and b are the same COM object (IUnknown identity).
bool SameObject(IUnknown* a, IUnknown* b) {
  // Equal pointers settle it without a query; the converse does not hold, because one object hands
  // out different addresses for its different interfaces.
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  // COM promises a stable address only for the pointer returned by a query for IID_IUnknown, so
  // both sides are normalised to that. If either query gives nothing, the result is false.
  ComRef<IUnknown> ua = Query<IUnknown>(a, IID_IUnknown);
  ComRef<IUnknown> ub = Query<IUnknown>(b, IID_IUnknown);
  return ua && ua.get() == ub.get();
}

// A snapshot of the graph's filters, each with one reference.
class CEnumFilterList final : public IEnumFilters {
 public:
  // Clone passes its own position here, so a copy continues where the original stands; a fresh
  // enumerator starts at 0.
  explicit CEnumFilterList(std::vector<ComRef<IBaseFilter>> filters, size_t position = 0)
      : m_filters(std::move(filters)), m_position(position) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumFilters) {
      *ppv = static_cast<IEnumFilters*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 1, so EnumFilters and Clone hand the new object over without a further
  // AddRef.
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --m_cRef;
    if (n == 0) delete this;
    return n;
  }
  // With three filters, Next(2) returns two and S_OK; the following Next(2) returns one and
  // S_FALSE and leaves the second slot of the array untouched. The caller owns a reference to each
  // filter returned.
  STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    if (ppFilter == nullptr) return E_POINTER;
    // A request for several filters can fall short, and only pcFetched tells how many slots were
    // filled.
    if (cFilters > 1 && pcFetched == nullptr) return E_INVALIDARG;
    ULONG n = 0;
    while (n < cFilters && m_position < m_filters.size()) {
      ppFilter[n] = m_filters[m_position++].get();
      ppFilter[n]->AddRef();
      ++n;
    }
    if (pcFetched) *pcFetched = n;
    return n == cFilters ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cFilters) override {
    // m_position never passes the size, so the subtraction cannot wrap, while adding a huge
    // cFilters to the position could. With three filters at position 2, Skip(2) finds 2 > 1, moves
    // to the end and returns S_FALSE.
    if (cFilters > m_filters.size() - m_position) {
      m_position = m_filters.size();
      return S_FALSE;
    }
    m_position += cFilters;
    return S_OK;
  }
  // Rewinds over the same snapshot: filters added to or removed from the graph since then do not
  // show up until EnumFilters is called again.
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFilters** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = new CEnumFilterList(m_filters, m_position);
    return S_OK;
  }

 private:
  ~CEnumFilterList() = default;
  std::atomic<ULONG> m_cRef{1};
  std::vector<ComRef<IBaseFilter>> m_filters;
  size_t m_position;
};

}  // namespace

// ---- creation ----------------------------------------------------------------------------------

CFilterGraph::CFilterGraph() : CUnknown("Filter Graph", nullptr) {}

CFilterGraph::~CFilterGraph() {
  CAutoLock lock(&m_lock);
  // Streaming threads must have let go before the connections they deliver through are broken
  // below.
  StopLocked();
  InvalidateTopologyLocked();
  // Disconnect everything first, then let every filter go: no filter is destroyed while a
  // peer still points at one of its pins.
  for (auto& e : m_filters) DisconnectAll(e.filter.get());
  for (auto& e : m_filters) {
    // A filter can outlive the graph when the application still holds a reference, so it must keep
    // neither the graph's clock nor a pointer back to the graph.
    e.filter->SetSyncSource(nullptr);
    e.filter->JoinFilterGraph(nullptr, nullptr);
  }
  m_filters.clear();
  if (m_clock) {
    m_clock->Release();
    m_clock = nullptr;
  }
}

HRESULT CFilterGraph::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* graph = new (std::nothrow) CFilterGraph();
  if (graph == nullptr) return E_OUTOFMEMORY;
  // This temporary reference carries the graph through the query. On success the caller's
  // reference from the query remains after the release below.
  graph->NonDelegatingAddRef();
  HRESULT hr = graph->NonDelegatingQueryInterface(riid, ppv);
  graph->NonDelegatingRelease();  // deletes the graph when the query failed
  return hr;
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // IFilterGraph and IGraphBuilder are bases of IFilterGraph2, so these three answers share the
  // one base that filters are also given in JoinFilterGraph.
  if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(static_cast<IFilterGraph2*>(this)), ppv);
  if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
  if (riid == IID_IFilterGraph2) return GetInterface(static_cast<IFilterGraph2*>(this), ppv);
  if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- membership ----------------------------------------------------------------------------------

const CFilterGraph::Entry* CFilterGraph::FindEntry(IBaseFilter* filter) const {
  if (filter == nullptr) return nullptr;
  for (const auto& e : m_filters) {
    if (e.filter.get() == filter) return &e;
  }
  // The second pass costs two queries per filter, so it runs only when no stored pointer matched;
  // it finds a filter passed through another of its interface pointers. The entry returned points
  // into m_filters and is valid only until the next addition or removal.
  for (const auto& e : m_filters) {
    if (SameObject(e.filter.get(), filter)) return &e;
  }
  return nullptr;
}

bool CFilterGraph::NameTaken(const std::u16string& name) const {
  return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == name; });
}

// A free name is returned unchanged. If "Decoder" is taken the result is "Decoder 0001", then
// "Decoder 0002"; an empty name always gets a number, starting at "Filter 0001". The loop ends
// because m_filters is finite, and the buffer holds a space, the ten digits of the largest 32-bit
// number and the terminator.
std::u16string CFilterGraph::UniqueName(const std::u16string& wanted) const {
  if (!wanted.empty() && !NameTaken(wanted)) return wanted;
  const std::u16string base = wanted.empty() ? u"Filter" : wanted;
  for (unsigned n = 1;; ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " %04u", n);
    std::u16string candidate = base + ToU16(suffix);
    if (!NameTaken(candidate)) return candidate;
  }
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  CAutoLock lock(&m_lock);
  return AddFilterLocked(pFilter, pName);
}

HRESULT CFilterGraph::AddFilterLocked(IBaseFilter* filter, LPCWSTR name) {
  if (filter == nullptr) return E_POINTER;
  if (InGraph(filter)) return VFW_E_DUPLICATE_NAME;  // the same filter twice
  std::u16string wanted = U16(name);
  // A filter added without a name takes the name its class is registered under; if that is not
  // found either, UniqueName falls back to its own base.
  if (wanted.empty()) {
    CLSID clsid = GUID_NULL;
    ComClassInfo info;
    if (SUCCEEDED(filter->GetClassID(&clsid)) && FindComClass(clsid, &info)) wanted = ToU16(info.name);
  }
  const std::u16string unique = UniqueName(wanted);
  // Only a name the caller chose counts as renamed. A number added to a generated name is still
  // reported as plain S_OK.
  const bool renamed = name != nullptr && *name != 0 && unique != wanted;

  // The filter joins before it is listed, so a refusal leaves m_filters and the cached topology as
  // they were. It is told the final name, not the wanted one.
  HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph2*>(this), unique.c_str());
  if (FAILED(hr)) return hr;
  // Filters already in the graph got the clock when it was set; a later arrival has to receive it
  // here to share the same time.
  if (m_clock != nullptr) filter->SetSyncSource(m_clock);
  m_filters.push_back(Entry{ComRef<IBaseFilter>::Share(filter), unique});
  InvalidateTopologyLocked();
  // VFW_S_DUPLICATE_NAME is a success code: the filter is in the graph, so callers must test with
  // FAILED rather than compare with S_OK.
  return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  CAutoLock lock(&m_lock);
  return RemoveFilterLocked(pFilter);
}

HRESULT CFilterGraph::RemoveFilterLocked(IBaseFilter* filter) {
  if (filter == nullptr) return E_POINTER;
  auto it = std::find_if(m_filters.begin(), m_filters.end(),
                         [&](const Entry& e) { return e.filter.get() == filter || SameObject(e.filter.get(), filter); });
  if (it == m_filters.end()) return VFW_E_NOT_FOUND;
  ComRef<IBaseFilter> keep = it->filter;  // alive until the end of this call
  // A filter leaves an active graph only once the graph has stopped: stopping the filter
  // alone would join a streaming thread that is blocked further downstream (a renderer
  // holding or scheduling a sample), and breaking connections while threads still deliver
  // through them is unsafe. StopLocked stops downstream first, so every thread lets go.
  if (m_state != State_Stopped) StopLocked();
  // The filter may still be active on its own account after the graph has stopped. The timeout of
  // 0 avoids waiting for a pending transition, and a failed GetState leads to no Stop.
  FILTER_STATE fs = State_Stopped;
  if (SUCCEEDED(keep->GetState(0, &fs)) && fs != State_Stopped) keep->Stop();
  DisconnectAll(keep.get());
  keep->SetSyncSource(nullptr);
  keep->JoinFilterGraph(nullptr, nullptr);
  // The iterator dates from the search above, so nothing between there and here may add to or
  // remove from m_filters.
  m_filters.erase(it);
  InvalidateTopologyLocked();
  {
    // m_lock is already held, which keeps the lock order. Both lists hold bare pointers: a removed
    // renderer left in m_eventRenderers could never report again and would hold back EC_COMPLETE,
    // and a new filter at the same address could be mistaken for it.
    std::scoped_lock events(m_eventMutex);
    std::erase(m_eventRenderers, keep.get());
    std::erase(m_completed, keep.get());
  }
  return S_OK;
}

// The enumerator gets its own list with its own references, so the graph may change during an
// enumeration without disturbing it, and a removed filter stays alive until the enumerator is
// released.
STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  std::vector<ComRef<IBaseFilter>> filters;
  for (const auto& e : m_filters) filters.push_back(e.filter);
  *ppEnum = new (std::nothrow) CEnumFilterList(std::move(filters));
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  if (pName == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  for (const auto& e : m_filters) {
    // The match is exact and against the name the graph assigned: a filter renamed to "Decoder
    // 0001" is not found under "Decoder". The caller receives a reference.
    if (e.name == pName) {
      *ppFilter = e.filter.get();
      (*ppFilter)->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CFilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                           IBaseFilter** ppFilter) {
  if (ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  if (lpcwstrFileName == nullptr) return E_POINTER;
  ComRef<IBaseFilter> source;
  // The source is created before m_lock is taken, so a slow file does not hold up other calls on
  // the graph.
  HRESULT hr = CreateSourceFilterForFile(lpcwstrFileName, source.out());
  if (FAILED(hr)) return hr;
  if (!source) return E_FAIL;
  CAutoLock lock(&m_lock);
  // Without a filter name the file name serves, and it counts as chosen by the caller: adding the
  // same file twice gives the second source a numbered name and VFW_S_DUPLICATE_NAME, which the
  // final return passes on.
  hr = AddFilterLocked(source.get(), lpcwstrFilterName != nullptr ? lpcwstrFilterName : lpcwstrFileName);
  if (FAILED(hr)) return hr;
  *ppFilter = source.detach();
  return hr;
}

STDMETHODIMP CFilterGraph::RenderFile(LPCWSTR, LPCWSTR) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::SetLogFile(DWORD_PTR) { return S_OK; }
STDMETHODIMP CFilterGraph::Abort() { return S_OK; }
STDMETHODIMP CFilterGraph::ShouldOperationContinue() { return S_OK; }

// ---- events ----------------------------------------------------------------------------------------

STDMETHODIMP CFilterGraph::Notify(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  // Only the event mutex is taken here. A streaming thread waiting for m_lock would deadlock with
  // a Stop that holds it while joining that thread.
  std::scoped_lock lock(m_eventMutex);
  if (EventCode == EC_COMPLETE) {
    // The sender is used purely as an address to compare and is never called through, so no
    // reference is needed. A repeated report from the same filter is recorded once.
    auto* from = reinterpret_cast<IBaseFilter*>(EventParam2);
    if (from != nullptr && std::find(m_completed.begin(), m_completed.end(), from) == m_completed.end()) {
      m_completed.push_back(from);
    }
    // The test for an empty list matters because all_of is true for no elements, which would
    // announce completion with no renderer registered. With a video and an audio renderer, the
    // first report is swallowed and the second makes this true.
    const bool all = !m_eventRenderers.empty() &&
                     std::all_of(m_eventRenderers.begin(), m_eventRenderers.end(), [&](IBaseFilter* r) {
                       return std::find(m_completed.begin(), m_completed.end(), r) != m_completed.end();
                     });
    if (!all || m_completeQueued) return S_OK;
    // Later reports add no second EC_COMPLETE until this flag is cleared.
    m_completeQueued = true;
    // The queued event speaks for the whole graph, so the reporting filter's status and pointer
    // are replaced.
    EventParam1 = S_OK;
    EventParam2 = 0;
  }
  // Dropping the oldest event bounds the queue when nobody calls GetEvent, and keeps Notify from
  // ever blocking a streaming thread on a full queue.
  if (m_events.size() >= kMaxQueuedEvents) m_events.pop_front();
  m_events.push_back(Event{EventCode, EventParam1, EventParam2});
  m_eventCv.notify_all();
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetEvent(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) {
  if (lEventCode == nullptr || lParam1 == nullptr || lParam2 == nullptr) return E_POINTER;
  std::unique_lock lock(m_eventMutex);
  auto ready = [&] { return !m_events.empty(); };
  // A timeout of 0 merely polls. The predicate guards against spurious wakeups and against another
  // waiter having taken the event first.
  if (msTimeout < 0) {
    m_eventCv.wait(lock, ready);
  } else if (!m_eventCv.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
    *lEventCode = 0;
    *lParam1 = *lParam2 = 0;
    return E_ABORT;
  }
  const Event e = m_events.front();
  m_events.pop_front();
  *lEventCode = e.code;
  *lParam1 = e.param1;
  *lParam2 = e.param2;
  return S_OK;
}

STDMETHODIMP CFilterGraph::FreeEventParams(long, LONG_PTR, LONG_PTR) { return S_OK; }

// ---- audio -------------------------------------------------------------------------------------------

ComRef<IBasicAudio> CFilterGraph::AudioRendererLocked() const {
  // The first filter in order of addition that answers IBasicAudio wins, whether or not it is
  // connected.
  for (const auto& e : m_filters) {
    ComRef<IBasicAudio> audio = Query<IBasicAudio>(e.filter.get(), IID_IBasicAudio);
    // The graph answers IBasicAudio itself; forwarding to its own interface would recurse without
    // end.
    if (audio && audio.get() != static_cast<const IBasicAudio*>(this)) return audio;
  }
  return {};
}

// The renderer is looked up on each call and the value is not stored, so a volume set before an
// audio renderer is in the graph returns E_NOTIMPL and is not applied later.
STDMETHODIMP CFilterGraph::put_Volume(LONG lVolume) {
  CAutoLock lock(&m_lock);
  ComRef<IBasicAudio> audio = AudioRendererLocked();
  return audio ? audio->put_Volume(lVolume) : E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::get_Volume(LONG* plVolume) {
  if (plVolume == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  ComRef<IBasicAudio> audio = AudioRendererLocked();
  return audio ? audio->get_Volume(plVolume) : E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::put_Balance(LONG lBalance) {
  CAutoLock lock(&m_lock);
  ComRef<IBasicAudio> audio = AudioRendererLocked();
  return audio ? audio->put_Balance(lBalance) : E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::get_Balance(LONG* plBalance) {
  // The null test comes first, so a bad pointer gives E_POINTER even when there is no audio
  // renderer.
  if (plBalance == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  ComRef<IBasicAudio> audio = AudioRendererLocked();
  return audio ? audio->get_Balance(plBalance) : E_NOTIMPL;
}

}  // namespace fw::dshow
