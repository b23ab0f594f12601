// Placeholder until the real source filters land.
#include "framework_sources.h"

HRESULT CreateSourceFilterForFile(LPCWSTR path, IBaseFilter** filter) {
  if (filter == nullptr) return E_POINTER;
  *filter = nullptr;
  return path == nullptr ? E_POINTER : E_NOTIMPL;
}
