/*
 * Keeps a COM initialisation count and apartment model per thread: the first CoInitializeEx fixes
 * the model, and nested calls must match it.
 */
#include <objbase.h>

namespace {

struct ThreadApartment {
  ULONG count = 0;
  DWORD model = 0;
};
thread_local ThreadApartment t_apartment;

DWORD ModelOf(DWORD coInit) { return coInit & COINIT_APARTMENTTHREADED; }

}  // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved != nullptr) return E_INVALIDARG;
  ThreadApartment& a = t_apartment;
  if (a.count == 0) {
    a.model = ModelOf(coInit);
    a.count = 1;
    return S_OK;
  }
  if (a.model != ModelOf(coInit)) return RPC_E_CHANGED_MODE;
  ++a.count;
  return S_FALSE;
}

void CoUninitialize() {
  ThreadApartment& a = t_apartment;
  // Extra calls leave the count at 0, where the next CoInitializeEx may choose another model.
  if (a.count > 0) --a.count;
}

ULONG CoInitializeCountForTesting() { return t_apartment.count; }
