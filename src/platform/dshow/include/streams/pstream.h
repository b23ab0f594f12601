// CPersistStream: IPersistStream for filters that could save settings. No persistence is
// implemented: IsDirty answers S_FALSE, Load and Save E_NOTIMPL, GetSizeMax 0, GetClassID
// E_NOTIMPL. A filter that derives from it need not answer IID_IPersistStream.
// The IUnknown methods come from the deriving class (DECLARE_IUNKNOWN there).
#pragma once

#include <dshow.h>
#include <combase.h>

class CPersistStream : public IPersistStream {
 public:
  CPersistStream(IUnknown* punk, HRESULT* phr) {}
  virtual ~CPersistStream() = default;

  STDMETHODIMP GetClassID(CLSID* pClsid) override;
  STDMETHODIMP IsDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  STDMETHODIMP Load(IStream* pStm) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream* pStm, BOOL fClearDirty) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;
  HRESULT SetDirty(BOOL bDirty) { m_bDirty = bDirty != FALSE; return S_OK; }

 protected:
  bool m_bDirty = false;
};
