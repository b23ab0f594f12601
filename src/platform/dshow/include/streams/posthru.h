// CPosPassThru: IMediaSeeking answered by forwarding every call to the IMediaSeeking of the
// pin connected to a given pin of the filter (upstream), so that seeking asked of a renderer or
// a transform filter reaches the source or splitter.
//
// Contract: construct with the filter's owner as outer (the object is aggregated: its
// IUnknown methods go to the filter) and the filter's input pin. Every method returns
// E_NOTIMPL when that pin is not connected and E_NOINTERFACE when the peer has no
// IMediaSeeking; otherwise the peer's result. Threads: any; the peer is looked up per call.
#pragma once

#include <dshow.h>
#include <combase.h>

class CPosPassThru : public CUnknown, public IMediaSeeking {
 public:
  CPosPassThru(const char* name, LPUNKNOWN outer, HRESULT* phr, IPin* pin);
  ~CPosPassThru() override = default;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

 protected:
  // The peer's IMediaSeeking with one reference, or the failure described above.
  HRESULT GetPeerSeeking(IMediaSeeking** ppMS);

 private:
  IPin* m_pPin;  // the filter's own pin; not a reference (the filter outlives this object)
};
