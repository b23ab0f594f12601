// CFilterGraph: direct and intelligent connection.
//
// Intelligent connect of an output pin to an input pin (Connect), in this order:
//   1. the direct connection (so compressed types the sink accepts, HAP and DXT for a
//      renderer that takes native formats, reach it undecoded);
//   2. filters already in the graph with a free input pin (that are not upstream of the
//      output, which would close a loop): connect to it, then on from its free outputs;
//   3. filter classes of the class table that take one of the output's media types, highest
//      merit first (each class once per step): create it, add it under its class name,
//      connect to it, then on from its outputs (a splitter makes them once its input is
//      connected).
// Steps 2 and 3 recurse from the new filter's outputs, at most kMaxConnectDepth filters deep
// and kMaxConnectAttempts filter classes in all. A failed attempt is undone: connections it
// made are broken and filters it added are removed, so a failed Connect leaves the graph as
// it was. Render is the same with no target: a filter without outputs (a renderer) ends it.
#include <algorithm>

#include "platform/dshow/manager/FilterGraph.h"

namespace fw::dshow {

namespace {

std::vector<ComRef<IPin>> FreePins(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<ComRef<IPin>> free;
  for (auto& pin : Pins(filter, dir)) {
    if (!IsConnected(pin.get())) free.push_back(pin);
  }
  return free;
}

}  // namespace

HRESULT CFilterGraph::ConnectDirectLocked(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) {
  if (out == nullptr || in == nullptr) return E_POINTER;
  PIN_DIRECTION dOut, dIn;
  if (!PinDirection(out, &dOut) || !PinDirection(in, &dIn)) return E_FAIL;
  if (dOut != PINDIR_OUTPUT || dIn != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  ComRef<IBaseFilter> fOut = PinFilter(out);
  ComRef<IBaseFilter> fIn = PinFilter(in);
  if (!InGraph(fOut.get()) || !InGraph(fIn.get())) return VFW_E_NOT_IN_GRAPH;
  if (fOut.get() == fIn.get()) return VFW_E_CIRCULAR_GRAPH;
  if (IsConnected(out) || IsConnected(in)) return VFW_E_ALREADY_CONNECTED;
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  return out->Connect(in, pmt);
}

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  CAutoLock lock(&m_lock);
  return ConnectDirectLocked(ppinOut, ppinIn, pmt);
}

STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  return ppin->Disconnect();
}

STDMETHODIMP CFilterGraph::Reconnect(IPin* ppin) { return ReconnectEx(ppin, nullptr); }

STDMETHODIMP CFilterGraph::ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) {
  if (ppin == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  ComRef<IPin> peer = Peer(ppin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  PIN_DIRECTION dir;
  if (!PinDirection(ppin, &dir)) return E_FAIL;
  IPin* out = dir == PINDIR_OUTPUT ? ppin : peer.get();
  IPin* in = dir == PINDIR_OUTPUT ? peer.get() : ppin;
  AM_MEDIA_TYPE old{};
  const bool haveOld = SUCCEEDED(out->ConnectionMediaType(&old));
  out->Disconnect();
  in->Disconnect();
  HRESULT hr = out->Connect(in, pmt);
  if (FAILED(hr) && haveOld) out->Connect(in, &old);  // back to the type it had
  if (haveOld) FreeMediaType(old);
  return hr;
}

STDMETHODIMP CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  PIN_DIRECTION dOut, dIn;
  if (!PinDirection(ppinOut, &dOut) || !PinDirection(ppinIn, &dIn)) return E_FAIL;
  if (dOut != PINDIR_OUTPUT || dIn != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (!InGraph(PinFilter(ppinOut).get()) || !InGraph(PinFilter(ppinIn).get())) return VFW_E_NOT_IN_GRAPH;
  if (IsConnected(ppinOut) || IsConnected(ppinIn)) return VFW_E_ALREADY_CONNECTED;
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  int attempts = 0;
  HRESULT hr = ConnectVia(ppinOut, ppinIn, 0, &attempts);
  return SUCCEEDED(hr) ? S_OK : hr;
}

STDMETHODIMP CFilterGraph::Render(IPin* ppinOut) {
  if (ppinOut == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  PIN_DIRECTION dOut;
  if (!PinDirection(ppinOut, &dOut)) return E_FAIL;
  if (dOut != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (!InGraph(PinFilter(ppinOut).get())) return VFW_E_NOT_IN_GRAPH;
  if (IsConnected(ppinOut)) return VFW_E_ALREADY_CONNECTED;
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  int attempts = 0;
  HRESULT hr = ConnectVia(ppinOut, nullptr, 0, &attempts);
  return SUCCEEDED(hr) ? S_OK : VFW_E_CANNOT_RENDER;
}

HRESULT CFilterGraph::ConnectVia(IPin* out, IPin* in, int depth, int* attempts) {
  HRESULT direct = VFW_E_CANNOT_CONNECT;
  if (in != nullptr) {
    direct = ConnectDirectLocked(out, in, nullptr);
    if (SUCCEEDED(direct)) return S_OK;
  }
  if (depth >= kMaxConnectDepth) return in != nullptr ? direct : VFW_E_CANNOT_RENDER;

  ComRef<IBaseFilter> outFilter = PinFilter(out);
  ComRef<IBaseFilter> inFilter = in != nullptr ? PinFilter(in) : ComRef<IBaseFilter>();
  if (SUCCEEDED(TryExistingFilters(out, in, outFilter.get(), inFilter.get(), depth, attempts))) return S_OK;
  if (SUCCEEDED(TryRegisteredFilters(out, in, depth, attempts))) return S_OK;
  return in != nullptr ? VFW_E_CANNOT_CONNECT : VFW_E_CANNOT_RENDER;
}

HRESULT CFilterGraph::TryExistingFilters(IPin* out, IPin* in, IBaseFilter* outFilter, IBaseFilter* inFilter,
                                         int depth, int* attempts) {
  std::vector<ComRef<IBaseFilter>> candidates;
  for (const auto& e : m_filters) candidates.push_back(e.filter);  // the list changes below
  for (auto& f : candidates) {
    if (f.get() == outFilter || f.get() == inFilter || !InGraph(f.get())) continue;
    if (in != nullptr && !HasOutputPins(f.get())) continue;  // cannot lead on to `in`
    if (IsDownstreamOf(f.get(), outFilter)) continue;       // would close a loop
    for (auto& pin : FreePins(f.get(), PINDIR_INPUT)) {
      if (FAILED(ConnectDirectLocked(out, pin.get(), nullptr))) continue;
      if (SUCCEEDED(ContinueFrom(f.get(), in, depth, attempts))) return S_OK;
      DisconnectBoth(out);
      break;
    }
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT CFilterGraph::TryRegisteredFilters(IPin* out, IPin* in, int depth, int* attempts) {
  std::vector<CLSID> tried;
  for (const CMediaType& mt : OfferedTypes(out)) {
    for (const ComClassInfo& info : EnumerateFilterClassesForInput(mt.majortype, mt.subtype)) {
      if (std::find(tried.begin(), tried.end(), info.clsid) != tried.end()) continue;
      tried.push_back(info.clsid);
      if (*attempts >= kMaxConnectAttempts) return VFW_E_CANNOT_CONNECT;
      ++*attempts;

      ComRef<IBaseFilter> filter;
      if (FAILED(CoCreateInstance(info.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.outVoid())) ||
          !filter) {
        continue;
      }
      const std::u16string name = ToU16(info.name);
      if (FAILED(AddFilterLocked(filter.get(), name.empty() ? nullptr : name.c_str()))) continue;
      for (auto& pin : FreePins(filter.get(), PINDIR_INPUT)) {
        if (FAILED(ConnectDirectLocked(out, pin.get(), nullptr))) continue;
        if (SUCCEEDED(ContinueFrom(filter.get(), in, depth, attempts))) return S_OK;
        DisconnectBoth(out);
        break;
      }
      RemoveFilterLocked(filter.get());
    }
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT CFilterGraph::ContinueFrom(IBaseFilter* filter, IPin* in, int depth, int* attempts) {
  std::vector<ComRef<IPin>> outputs = FreePins(filter, PINDIR_OUTPUT);
  if (in == nullptr && Pins(filter, PINDIR_OUTPUT).empty()) return S_OK;  // reached a renderer
  bool any = false;
  for (auto& next : outputs) {
    if (SUCCEEDED(ConnectVia(next.get(), in, depth + 1, attempts))) {
      if (in != nullptr) return S_OK;  // one path to the target is enough
      any = true;                      // rendering: every output that can be rendered
    }
  }
  return any ? S_OK : VFW_E_CANNOT_CONNECT;
}

bool CFilterGraph::IsDownstreamOf(IBaseFilter* from, IBaseFilter* target) const {
  // Depth-first walk along output connections, bounded by the number of filters.
  if (from == nullptr || target == nullptr) return false;
  std::vector<IBaseFilter*> seen;
  std::vector<ComRef<IBaseFilter>> stack{ComRef<IBaseFilter>::Share(from)};
  while (!stack.empty() && seen.size() <= m_filters.size()) {
    ComRef<IBaseFilter> f = stack.back();
    stack.pop_back();
    if (std::find(seen.begin(), seen.end(), f.get()) != seen.end()) continue;
    seen.push_back(f.get());
    for (auto& pin : Pins(f.get(), PINDIR_OUTPUT)) {
      ComRef<IBaseFilter> down = PinFilter(Peer(pin.get()).get());
      if (!down) continue;
      if (down.get() == target) return true;
      stack.push_back(down);
    }
  }
  return false;
}

}  // namespace fw::dshow
