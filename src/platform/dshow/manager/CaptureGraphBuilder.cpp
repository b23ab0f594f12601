#include "platform/dshow/manager/CaptureGraphBuilder.h"

#include <algorithm>

namespace fw::dshow {

namespace {

ComRef<IPin> FirstFreePin(IBaseFilter* filter, PIN_DIRECTION dir) {
  for (auto& pin : Pins(filter, dir)) {
    if (!IsConnected(pin.get())) return pin;
  }
  return {};
}

bool Contains(const std::vector<IBaseFilter*>& v, IBaseFilter* f) {
  return std::find(v.begin(), v.end(), f) != v.end();
}

// Step 1 of RenderStream: the filter's own free pins of the type first, then downstream.
void CollectCandidates(IBaseFilter* filter, const GUID* major, std::vector<ComRef<IPin>>* out,
                       std::vector<IBaseFilter*>* visited) {
  if (filter == nullptr || Contains(*visited, filter) || visited->size() > 256) return;
  visited->push_back(filter);
  std::vector<ComRef<IPin>> outputs = Pins(filter, PINDIR_OUTPUT);
  for (auto& pin : outputs) {
    if (!IsConnected(pin.get()) && OffersMajorType(pin.get(), major)) out->push_back(pin);
  }
  for (auto& pin : outputs) {
    ComRef<IBaseFilter> down = PinFilter(Peer(pin.get()).get());
    if (down) CollectCandidates(down.get(), major, out, visited);
  }
}


// The graph's filters and which of their pins are connected, to undo a failed attempt.
class GraphSnapshot {
 public:
  explicit GraphSnapshot(IGraphBuilder* graph) : m_graph(graph) {
    for (auto& f : Filters()) {
      for (auto& pin : Pins(f.get())) {
        if (IsConnected(pin.get())) m_connected.push_back(pin.get());
      }
      m_filters.push_back(f);
    }
  }

  void Restore() {
    for (auto& f : Filters()) {
      const bool before = std::any_of(m_filters.begin(), m_filters.end(), [&](auto& g) { return g.get() == f.get(); });
      if (!before) {
        m_graph->RemoveFilter(f.get());  // breaks its connections too
        continue;
      }
      for (auto& pin : Pins(f.get())) {
        const bool wasConnected = std::find(m_connected.begin(), m_connected.end(), pin.get()) != m_connected.end();
        if (!wasConnected && IsConnected(pin.get())) DisconnectBoth(pin.get());
      }
    }
  }

 private:
  std::vector<ComRef<IBaseFilter>> Filters() {
    std::vector<ComRef<IBaseFilter>> filters;
    ComRef<IEnumFilters> e;
    if (FAILED(m_graph->EnumFilters(e.out())) || !e) return filters;
    for (;;) {
      IBaseFilter* f = nullptr;
      ULONG fetched = 0;
      if (e->Next(1, &f, &fetched) != S_OK || fetched != 1 || f == nullptr) break;
      filters.push_back(ComRef<IBaseFilter>::Adopt(f));
    }
    return filters;
  }

  IGraphBuilder* m_graph;
  std::vector<ComRef<IBaseFilter>> m_filters;  // references keep the pin addresses valid
  std::vector<IPin*> m_connected;
};

// After a failed chain from a byte-stream pin (MEDIATYPE_Stream: a file reader's, a memory
// reader's): puts back the parser that intelligent connect would insert for it, connected to
// the pin and to nothing downstream. The parse of the data is sound whatever became of the
// branch that was asked for, and its other output pins are the other branches' way in (a
// later RenderStream for audio finds them downstream of the source). Classes are tried in
// the order intelligent connect tries them (the pin's types in order, highest merit first);
// one that refuses the data, or that has no output pin once connected (it ends the stream
// itself: a renderer, not a parser), is removed again. True when a parser stays.
bool KeepParser(IGraphBuilder* graph, IPin* streamPin) {
  std::vector<CLSID> tried;
  for (const CMediaType& mt : OfferedTypes(streamPin)) {
    if (mt.majortype != MEDIATYPE_Stream) continue;
    for (const ComClassInfo& info : EnumerateFilterClassesForInput(mt.majortype, mt.subtype)) {
      if (std::find(tried.begin(), tried.end(), info.clsid) != tried.end()) continue;
      tried.push_back(info.clsid);
      ComRef<IBaseFilter> parser;
      if (FAILED(CoCreateInstance(info.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, parser.outVoid())) ||
          !parser) {
        continue;
      }
      const std::u16string name = ToU16(info.name);
      if (FAILED(graph->AddFilter(parser.get(), name.empty() ? nullptr : name.c_str()))) continue;
      ComRef<IPin> in = FirstFreePin(parser.get(), PINDIR_INPUT);
      if (in && SUCCEEDED(graph->ConnectDirect(streamPin, in.get(), nullptr))) {
        if (!Pins(parser.get(), PINDIR_OUTPUT).empty()) return true;
      }
      graph->RemoveFilter(parser.get());  // breaks the connection too
    }
  }
  return false;
}

}  // namespace

CCaptureGraphBuilder2::CCaptureGraphBuilder2() : CUnknown("Capture Graph Builder", nullptr) {}

CCaptureGraphBuilder2::~CCaptureGraphBuilder2() {
  if (m_graph) m_graph->Release();
}

HRESULT CCaptureGraphBuilder2::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* builder = new (std::nothrow) CCaptureGraphBuilder2();
  if (builder == nullptr) return E_OUTOFMEMORY;
  builder->NonDelegatingAddRef();
  HRESULT hr = builder->NonDelegatingQueryInterface(riid, ppv);
  builder->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CCaptureGraphBuilder2::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_ICaptureGraphBuilder2) return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CCaptureGraphBuilder2::SetFiltergraph(IGraphBuilder* pfg) {
  if (pfg == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_graph != nullptr) return E_UNEXPECTED;
  pfg->AddRef();
  m_graph = pfg;
  return S_OK;
}

STDMETHODIMP CCaptureGraphBuilder2::GetFiltergraph(IGraphBuilder** ppfg) {
  if (ppfg == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  *ppfg = m_graph;
  if (m_graph == nullptr) return E_UNEXPECTED;
  m_graph->AddRef();
  return S_OK;
}

STDMETHODIMP CCaptureGraphBuilder2::FindInterface(const GUID*, const GUID*, IBaseFilter*, REFIID, void** ppint) {
  if (ppint != nullptr) *ppint = nullptr;
  return E_NOTIMPL;
}

HRESULT CCaptureGraphBuilder2::ConnectChain(IGraphBuilder* graph, IPin* from, IBaseFilter* intermediate,
                                            IBaseFilter* sink, bool* tried) {
  *tried = false;
  ComRef<IPin> current = ComRef<IPin>::Share(from);
  if (intermediate != nullptr) {
    ComRef<IPin> in = FirstFreePin(intermediate, PINDIR_INPUT);
    if (!in) return E_FAIL;
    *tried = true;
    HRESULT hr = graph->Connect(current.get(), in.get());
    if (FAILED(hr)) return hr;
    current = FirstFreePin(intermediate, PINDIR_OUTPUT);
    if (!current) return sink == nullptr ? S_OK : E_FAIL;
  }
  if (sink == nullptr) {
    *tried = true;
    return graph->Render(current.get());
  }
  ComRef<IPin> in = FirstFreePin(sink, PINDIR_INPUT);
  if (!in) return E_FAIL;
  *tried = true;
  return graph->Connect(current.get(), in.get());
}

STDMETHODIMP CCaptureGraphBuilder2::RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                                                 IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) {
  if (pCategory != nullptr) return E_INVALIDARG;
  if (pSource == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_graph == nullptr) return E_UNEXPECTED;

  std::vector<ComRef<IPin>> candidates;
  if (ComRef<IPin> pin = Query<IPin>(pSource, IID_IPin)) {
    PIN_DIRECTION dir;
    if (!PinDirection(pin.get(), &dir) || dir != PINDIR_OUTPUT) return E_INVALIDARG;
    if (!IsConnected(pin.get()) && OffersMajorType(pin.get(), pType)) candidates.push_back(pin);
  } else if (ComRef<IBaseFilter> filter = Query<IBaseFilter>(pSource, IID_IBaseFilter)) {
    std::vector<IBaseFilter*> visited;
    CollectCandidates(filter.get(), pType, &candidates, &visited);
  } else {
    return E_NOINTERFACE;
  }
  if (candidates.empty()) return E_FAIL;

  HRESULT last = E_FAIL;
  for (auto& pin : candidates) {
    if (IsConnected(pin.get())) continue;  // taken by an earlier attempt's leftovers
    GraphSnapshot before(m_graph);
    bool tried = false;
    last = ConnectChain(m_graph, pin.get(), pfCompressor, pfRenderer, &tried);
    if (SUCCEEDED(last)) return S_OK;
    before.Restore();
    if (tried && OffersMajorType(pin.get(), &MEDIATYPE_Stream)) KeepParser(m_graph, pin.get());
  }
  return last;
}

STDMETHODIMP CCaptureGraphBuilder2::FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                                            const GUID* pType, BOOL fUnconnected, int num, IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  *ppPin = nullptr;
  if (pSource == nullptr) return E_POINTER;
  if (pCategory != nullptr) return E_INVALIDARG;
  auto matches = [&](IPin* pin) {
    PIN_DIRECTION dir;
    if (!PinDirection(pin, &dir) || dir != pindir) return false;
    if (fUnconnected && IsConnected(pin)) return false;
    return pType == nullptr || OffersMajorType(pin, pType) || ConnectionMajorType(pin) == *pType;
  };
  if (ComRef<IPin> pin = Query<IPin>(pSource, IID_IPin)) {
    if (num != 0 || !matches(pin.get())) return E_FAIL;
    *ppPin = pin.detach();
    return S_OK;
  }
  ComRef<IBaseFilter> filter = Query<IBaseFilter>(pSource, IID_IBaseFilter);
  if (!filter) return E_NOINTERFACE;
  int index = 0;
  for (auto& pin : Pins(filter.get())) {
    if (!matches(pin.get())) continue;
    if (index++ == num) {
      *ppPin = pin.detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

}  // namespace fw::dshow
