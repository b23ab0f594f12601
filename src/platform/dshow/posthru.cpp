/*
 * Forwards IMediaSeeking calls from a downstream filter to whatever is connected to its input pin,
 * so seeking requests travel upstream. Each call looks up the peer pin's IMediaSeeking afresh
 * through GetPeerSeeking, and WithPeer makes the call and drops the reference. No peer interface
 * is cached, so a reconnection takes effect at the next call.
 */
#include <streams.h>

// The HRESULT pointer is left untouched, since nothing here can fail. The pin need not be
// connected yet, because it is asked for its peer at each call.
CPosPassThru::CPosPassThru(const char* name, LPUNKNOWN outer, HRESULT*, IPin* pin) : CUnknown(name, outer), m_pPin(pin) {}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// On success the caller owns one reference. An unconnected pin gives E_NOTIMPL and a peer without
// the interface gives E_NOINTERFACE; CRendererPosPassThru::SetRate relies on these two codes to
// recognise that nobody upstream seeks.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
  *ppMS = nullptr;
  IPin* peer = nullptr;
  if (FAILED(m_pPin->ConnectedTo(&peer)) || peer == nullptr) return E_NOTIMPL;
  const HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS));
  // The queried interface holds its own reference, so the pin's can go whatever the query
  // returned.
  peer->Release();
  if (FAILED(hr) || *ppMS == nullptr) {
    *ppMS = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

namespace {
// Runs call on the peer's IMediaSeeking when it was found (got succeeded), then releases it.
template <typename F>
HRESULT WithPeer(HRESULT got, IMediaSeeking*& ms, F call) {
  // ms is a reference because the lookup that fills it is another argument of the same call, and
  // argument order is unspecified. By the time this body runs, the pointer is set.
  if (FAILED(got)) return got;
  const HRESULT hr = call();
  // The reference must last until the call returns, and it is dropped whether or not the call
  // succeeded.
  ms->Release();
  return hr;
}
}  // namespace

// The lambda captures ms by reference, so it sees the pointer GetPeerSeeking stored even if the
// lambda was built first. The argument p goes on unchecked, which leaves null handling to the
// peer; the methods below follow the same pattern.
STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* p) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->GetCapabilities(p); }); }
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* p) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->CheckCapabilities(p); }); }
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* p) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->IsFormatSupported(p); }); }
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* p) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->QueryPreferredFormat(p); }); }
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* p) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->GetTimeFormat(p); }); }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* p) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->IsUsingTimeFormat(p); }); }
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* p) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->SetTimeFormat(p); }); }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* p) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->GetDuration(p); }); }
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* p) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->GetStopPosition(p); }); }
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* p) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->GetCurrentPosition(p); }); }
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
  IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->ConvertTimeFormat(t, tf, s, sf); });
}
// The peer may write the resulting positions back through c and s, as the flags ask, so the
// caller's own pointers are passed on.
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) {
  IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->SetPositions(c, cf, s, sf); });
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* c, LONGLONG* s) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->GetPositions(c, s); }); }
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* e, LONGLONG* l) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->GetAvailable(e, l); }); }
// Reaches the peer alone; a renderer that paces itself by the rate overrides this to set its own
// first.
STDMETHODIMP CPosPassThru::SetRate(double r) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->SetRate(r); }); }
STDMETHODIMP CPosPassThru::GetRate(double* r) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->GetRate(r); }); }
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* p) { IMediaSeeking* ms = nullptr;
  return WithPeer(GetPeerSeeking(&ms), ms, [&] { return ms->GetPreroll(p); }); }

