#include <objbase.h>

#include "fw_windows_test.h"

namespace {

// True while the calling thread has initialised COM itself (the process's implicit
// multithreaded apartment does not count).
bool ThreadHasApartment(APTTYPE* type) {
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(CoGetApartmentType(type, &qualifier))) return false;
  return qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA;
}

}  // namespace

ULONG CoInitializeCountForTesting() {
  APTTYPE type{};
  if (!ThreadHasApartment(&type)) return 0;
  const DWORD model = type == APTTYPE_MTA ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
  ULONG count = 0;
  APTTYPE now{};
  while (ThreadHasApartment(&now)) {
    CoUninitialize();
    ++count;
    if (count > 1000) break;  // never reached: a guard against a platform that never lets go
  }
  for (ULONG i = 0; i < count; ++i) CoInitializeEx(nullptr, model);
  return count;
}
