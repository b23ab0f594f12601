#include <streams.h>

STDMETHODIMP CPersistStream::GetClassID(CLSID* pClsid) {
  if (pClsid == nullptr) return E_POINTER;
  *pClsid = GUID_NULL;
  return E_NOTIMPL;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULONGLONG* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  *pcbSize = 0;
  return S_OK;
}
