/*
 * Keeps a process-wide table of creatable classes and makes objects from it. Registration fills
 * the table, lookups and enumerations read it under one mutex, and CoCreateInstance turns an entry
 * into an object by calling its factory. Readers are handed copies of the entries, so nothing
 * returned here points into the table once the lock is gone.
 */
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

// ---- Task memory --------------------------------------------------------------------------------
LPVOID CoTaskMemAlloc(std::size_t cb) { return std::malloc(cb == 0 ? 1 : cb); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }

// ---- Class table ---------------------------------------------------------------------------------
namespace {

struct ClassTable {
  std::mutex mutex;
  std::vector<ComClassInfo> classes;  // registration order
};

ClassTable& Table() {
  static ClassTable table;  // built on first use: safe from any static initialiser
  return table;
}

// GUID_NULL is a wildcard on both sides, and both fields must pass. An entry {M, GUID_NULL}
// accepts (M, S) for any S but rejects (N, S).
bool Matches(const ComMediaTypePair& t, REFGUID major, REFGUID subtype) {
  const bool majorOk = t.major == GUID_NULL || major == GUID_NULL || t.major == major;
  const bool subOk = t.subtype == GUID_NULL || subtype == GUID_NULL || t.subtype == subtype;
  return majorOk && subOk;
}

}  // namespace

void RegisterComClass(const ComClassInfo& info) {
  ClassTable& t = Table();
  std::scoped_lock lock(t.mutex);
  auto it = std::find_if(t.classes.begin(), t.classes.end(),
                         [&](const ComClassInfo& c) { return c.clsid == info.clsid; });
  // A replacement keeps the old entry's slot, so re-registering does not move a class behind
  // others of equal merit.
  if (it != t.classes.end())
    *it = info;
  else
    t.classes.push_back(info);
}

bool UnregisterComClassForTesting(REFCLSID clsid) {
  ClassTable& t = Table();
  std::scoped_lock lock(t.mutex);
  auto it = std::find_if(t.classes.begin(), t.classes.end(),
                         [&](const ComClassInfo& c) { return c.clsid == clsid; });
  if (it == t.classes.end()) return false;
  t.classes.erase(it);
  return true;
}

bool FindComClass(REFCLSID clsid, ComClassInfo* info) {
  ClassTable& t = Table();
  std::scoped_lock lock(t.mutex);
  for (const ComClassInfo& c : t.classes) {
    if (c.clsid == clsid) {
      if (info) *info = c;
      return true;
    }
  }
  return false;
}

std::vector<ComClassInfo> EnumerateFilterClassesForInput(REFGUID major, REFGUID subtype) {
  std::vector<ComClassInfo> found;
  {
    ClassTable& t = Table();
    std::scoped_lock lock(t.mutex);
    for (const ComClassInfo& c : t.classes) {
      // Strictly above the limit: 0x200000 itself is skipped, 0x400000 passes.
      if (c.merit <= MERIT_DO_NOT_USE) continue;
      if (std::any_of(c.inputTypes.begin(), c.inputTypes.end(),
                      [&](const ComMediaTypePair& p) { return Matches(p, major, subtype); }))
        found.push_back(c);
    }
  }
  // Sorts the copies after the lock is released. A plain sort could swap classes of equal merit.
  std::stable_sort(found.begin(), found.end(),
                   [](const ComClassInfo& a, const ComClassInfo& b) { return a.merit > b.merit; });
  return found;
}

std::vector<ComClassInfo> EnumerateComClasses() {
  ClassTable& t = Table();
  std::scoped_lock lock(t.mutex);
  return t.classes;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN outer, DWORD clsctx, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (CoInitializeCountForTesting() == 0) return CO_E_NOTINITIALIZED;
  // CLSCTX_LOCAL_SERVER alone (0x4) shares no bit with the mask 0x3 and fails here; CLSCTX_ALL
  // passes.
  if ((clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) return REGDB_E_CLASSNOTREG;
  ComClassInfo info;
  // The entry is copied and the table unlocked before the factory runs, so a factory may itself
  // look up, register or create classes.
  if (!FindComClass(rclsid, &info) || info.factory == nullptr) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  void* object = nullptr;
  const HRESULT hr = info.factory(outer, riid, &object);
  if (FAILED(hr)) return hr;
  // Ensures that a success code comes with a non-null *ppv.
  if (object == nullptr) return E_UNEXPECTED;
  *ppv = object;
  return hr;
}
