// Stand-in for the COM runtime that Framewell uses: IUnknown, per-thread initialisation,
// object creation from the framework's class table, task memory and the running object table.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;  // objects are destroyed through Release only
};
using LPUNKNOWN = IUnknown*;

// ---- Per-thread initialisation -----------------------------------------------------------
enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

// Counts per thread: the first call on a thread returns S_OK, later calls with the same
// threading model S_FALSE, a call with the other model RPC_E_CHANGED_MODE (not counted).
// Every successful call (S_OK or S_FALSE) is balanced by one CoUninitialize.
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();
// The calling thread's count of unbalanced successful CoInitializeEx calls.
ULONG CoInitializeCountForTesting();

// ---- Strings and task memory ----------------------------------------------------------------
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// Process-wide heap shared by every object: memory one object allocates another may free
// (media types handed out by enumerators, property-page arrays, pin ids). CoTaskMemAlloc(0)
// returns a valid, freeable block; CoTaskMemFree(nullptr) does nothing.
LPVOID CoTaskMemAlloc(std::size_t cb);
void CoTaskMemFree(LPVOID pv);

// ---- Object creation --------------------------------------------------------------------------
enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

// Creates an object of a class registered in the process's class table (below).
// - ppv null: E_POINTER. Otherwise *ppv is cleared first and set only on success.
// - a calling thread without COM (no unbalanced successful CoInitializeEx): CO_E_NOTINITIALIZED,
//   as on the platform, whatever the class.
// - clsctx without CLSCTX_INPROC_SERVER or CLSCTX_INPROC_HANDLER, or an unknown class:
//   REGDB_E_CLASSNOTREG (every class here lives in-process).
// - outer given and riid not IID_IUnknown: CLASS_E_NOAGGREGATION (an aggregated object is
//   only ever reached through its non-delegating IUnknown).
// - otherwise the class's factory's result.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN outer, DWORD clsctx, REFIID riid, LPVOID* ppv);

// ---- The process's class table ------------------------------------------------------------------
// Filter merits: the order in which intelligent connect tries filters (highest first).
// Classes below MERIT_DO_NOT_USE + 1 are never inserted automatically.
constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

// One media type a filter class handles on a pin: major type and subtype; GUID_NULL in either
// field matches any value.
struct ComMediaTypePair {
  GUID major;
  GUID subtype;
};

// Creates one object of the class. outer is the controlling unknown for aggregation (null
// when not aggregated); a class that cannot be aggregated returns CLASS_E_NOAGGREGATION for a
// non-null outer. On success *ppv holds one reference to the interface riid.
using ComClassFactory = HRESULT (*)(LPUNKNOWN outer, REFIID riid, void** ppv);

struct ComClassInfo {
  CLSID clsid = GUID_NULL;
  const char* name = "";          // for diagnostics; static storage
  ComClassFactory factory = nullptr;
  // Filters only. A merit of 0 (or one at or below MERIT_DO_NOT_USE) keeps the class out of
  // intelligent connect; it can still be created by CoCreateInstance.
  DWORD merit = 0;
  std::vector<ComMediaTypePair> inputTypes;
  std::vector<ComMediaTypePair> outputTypes;
};

// Adds a class to the table (a second registration of the same CLSID replaces the first).
// Safe from static initialisers of any translation unit: the table is built on first use.
// Thread-safe.
void RegisterComClass(const ComClassInfo& info);
// Removes a class; for tests that register classes of their own. False when it was not there.
bool UnregisterComClassForTesting(REFCLSID clsid);
// Copies the entry for clsid into *info; false when the class is not registered.
bool FindComClass(REFCLSID clsid, ComClassInfo* info);
// Filter classes that intelligent connect may insert for a stream of type (major, subtype):
// merit above MERIT_DO_NOT_USE and an input type matching it (GUID_NULL on either side
// matches anything), highest merit first, equal merits in registration order.
std::vector<ComClassInfo> EnumerateFilterClassesForInput(REFGUID major, REFGUID subtype);
// Every registered class, in registration order.
std::vector<ComClassInfo> EnumerateComClasses();

// Registers a class from a static object in the registering module, e.g.
//   static const ComClassRegistrar kRegister{{CLSID_Foo, "Foo", &CreateFoo, MERIT_NORMAL, {...}, {...}}};
// (the module must be linked whole-archive so that the object is kept).
struct ComClassRegistrar {
  explicit ComClassRegistrar(const ComClassInfo& info) { RegisterComClass(info); }
};

// ---- Monikers and the running object table (process-local) ----------------------------------
struct IBindCtx;

// {0000000F-0000-0000-C000-000000000046}
inline constexpr IID IID_IMoniker{0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000010-0000-0000-C000-000000000046}
inline constexpr IID IID_IRunningObjectTable{0x00000010, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Only the part of a moniker the running object table needs: its display name.
struct IMoniker : public IUnknown {
  // *name is allocated with CoTaskMemAlloc and is the caller's to free. An item moniker's
  // display name is its delimiter followed by its item name ("!FilterGraph ...").
  STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* name) = 0;
  // S_OK when both monikers have the same display name, else S_FALSE.
  STDMETHOD(IsEqual)(IMoniker* other) = 0;
};

constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 0x2;
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;
constexpr HRESULT MK_E_UNAVAILABLE = MakeHResult(0x800401E3u);

// The table holds a reference to each registered object and moniker until Revoke (with or
// without the keep-alive flag: there is no other process that could keep it alive).
// Cookies are non-zero and never reused within the process.
struct IRunningObjectTable : public IUnknown {
  STDMETHOD(Register)(DWORD grfFlags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
  STDMETHOD(Revoke)(DWORD cookie) = 0;  // E_INVALIDARG for an unknown cookie
  STDMETHOD(IsRunning)(IMoniker* name) = 0;  // S_OK when registered, else S_FALSE
  STDMETHOD(GetObject)(IMoniker* name, IUnknown** object) = 0;  // MK_E_UNAVAILABLE when absent
};

// reserved must be 0 (else E_INVALIDARG); a calling thread without COM gets
// CO_E_NOTINITIALIZED, as on the platform. *rot gets one reference to the process's table.
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** rot);
// A new moniker naming item within the object its delimiter separates it from.
// E_POINTER for a null argument or result.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker);
// Number of entries in the running object table (test hook).
ULONG RunningObjectCountForTesting();
