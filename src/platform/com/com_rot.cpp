/*
 * Implements item monikers, which are names compared by their display text, and one process-wide
 * table that maps them to running objects. Register stores an object and its moniker with a
 * reference on each and hands out a cookie; Revoke takes the cookie and drops both references.
 * IsRunning and GetObject share one search, which works on a referenced copy of the entries so
 * that no foreign code runs while the table's mutex is held.
 */
#include <combase.h>
#include <objbase.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

class ItemMoniker final : public CUnknown, public IMoniker {
 public:
  // The null outer makes the moniker its own owner, so the AddRef and Release from
  // DECLARE_IUNKNOWN reach its own count.
  explicit ItemMoniker(std::u16string name) : CUnknown("ItemMoniker", nullptr), m_name(std::move(name)) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMoniker) return GetInterface(static_cast<IMoniker*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(OLECHAR)));
    if (*name == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*name, m_name.c_str(), (m_name.size() + 1) * sizeof(OLECHAR));
    return S_OK;
  }
  // Compares through GetDisplayName, so any IMoniker implementation can be passed, not just this
  // class. A moniker that cannot give its name counts as different, not as an error.
  STDMETHODIMP IsEqual(IMoniker* other) override {
    if (other == nullptr) return E_POINTER;
    LPOLESTR n = nullptr;
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &n))) return S_FALSE;
    const bool same = std::u16string(n) == m_name;
    // The name was allocated for this caller; the comparison above already works on a string copy.
    CoTaskMemFree(n);
    return same ? S_OK : S_FALSE;
  }

 private:
  const std::u16string m_name;
};

// The process's table. Threads: any; m_mutex guards m_entries and m_nextCookie.
class RunningObjectTable final : public IRunningObjectTable {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IRunningObjectTable) {
      *ppv = static_cast<IRunningObjectTable*>(this);
      // No AddRef is needed here because the table does not count references.
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives for the whole process.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  // Fixed, non-zero return values: releasing the table has no effect, and callers can still pair
  // AddRef and Release as usual.
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP Register(DWORD, IUnknown* object, IMoniker* name, DWORD* cookie) override {
    if (object == nullptr || name == nullptr || cookie == nullptr) return E_INVALIDARG;
    *cookie = 0;
    // Must come before the lock below: IsRunning takes m_mutex itself, and std::mutex is not
    // recursive. A duplicate is still registered under its own cookie; only the return code
    // differs.
    const bool duplicate = IsRunning(name) == S_OK;
    object->AddRef();
    name->AddRef();
    {
      std::scoped_lock lock(m_mutex);
      *cookie = m_nextCookie++;
      m_entries.push_back({*cookie, object, name});
    }
    return duplicate ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }
  STDMETHODIMP Revoke(DWORD cookie) override {
    Entry e{};
    {
      std::scoped_lock lock(m_mutex);
      auto it = m_entries.begin();
      for (; it != m_entries.end(); ++it)
        if (it->cookie == cookie) break;
      if (it == m_entries.end()) return E_INVALIDARG;
      // The entry's two references move to the local copy, so erasing it changes no count.
      e = *it;
      m_entries.erase(it);
    }
    // Released outside the lock: the object's destructor may use the table.
    e.object->Release();
    e.name->Release();
    return S_OK;
  }
  STDMETHODIMP IsRunning(IMoniker* name) override {
    if (name == nullptr) return E_INVALIDARG;
    return Find(name, nullptr) ? S_OK : S_FALSE;
  }
  STDMETHODIMP GetObject(IMoniker* name, IUnknown** object) override {
    if (name == nullptr || object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    return Find(name, object) ? S_OK : MK_E_UNAVAILABLE;
  }
  ULONG Count() {
    std::scoped_lock lock(m_mutex);
    return static_cast<ULONG>(m_entries.size());
  }

 private:
  struct Entry {
    DWORD cookie;
    IUnknown* object;
    IMoniker* name;
  };
  // Returns whether an entry has an equal moniker and, if object is non-null, stores that entry's
  // object with one reference for the caller. With duplicates, the earliest registration still
  // present wins.
  bool Find(IMoniker* name, IUnknown** object) {
    std::vector<Entry> copy;
    {
      std::scoped_lock lock(m_mutex);
      copy = m_entries;
      // These references keep every copied object and moniker alive if another thread revokes its
      // entry during the comparisons.
      for (Entry& e : copy) {
        e.object->AddRef();
        e.name->AddRef();
      }
    }
    bool found = false;
    for (Entry& e : copy) {
      // The loop goes on after a match, because each remaining entry's temporary references must
      // still be released.
      if (!found && e.name->IsEqual(name) == S_OK) {
        found = true;
        if (object) {
          *object = e.object;
          e.object->AddRef();
        }
      }
      e.object->Release();
      e.name->Release();
    }
    return found;
  }

  std::mutex m_mutex;
  std::vector<Entry> m_entries;
  DWORD m_nextCookie = 1;
};

RunningObjectTable& Rot() {
  static RunningObjectTable* rot = new RunningObjectTable();  // never destroyed: used at exit
  return *rot;
}

}  // namespace

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** rot) {
  if (rot == nullptr) return E_POINTER;
  *rot = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  if (CoInitializeCountForTesting() == 0) return CO_E_NOTINITIALIZED;
  *rot = &Rot();
  return S_OK;
}

HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker) {
  if (moniker == nullptr) return E_POINTER;
  *moniker = nullptr;
  if (delimiter == nullptr || item == nullptr) return E_POINTER;
  auto* m = new ItemMoniker(std::u16string(delimiter) + std::u16string(item));
  // The new moniker has a count of 0, and this query takes it to 1, which is the caller's
  // reference.
  return m->NonDelegatingQueryInterface(IID_IMoniker, reinterpret_cast<void**>(moniker));
}

ULONG RunningObjectCountForTesting() { return Rot().Count(); }
