/*
 * Default persistence answers: a null class ID with E_NOTIMPL, and a maximum size of zero.
 */
#include <streams.h>

STDMETHODIMP CPersistStream::GetClassID(CLSID* pClsid) {
  if (pClsid == nullptr) return E_POINTER;
  *pClsid = GUID_NULL;
  return E_NOTIMPL;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  pcbSize->QuadPart = 0;
  return S_OK;
}
