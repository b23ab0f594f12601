/*
 * Exercises a COM runtime through one small object that answers a custom interface with the value
 * 7. The object is created either straight from its factory function or through a class registered
 * by CLSID, and the same factory serves both routes. The registered classes, the running object
 * table and the count of active objects outlive a single test, so counts are compared with a
 * figure taken earlier and registrations are taken back before a test ends. Creation by CLSID and
 * access to the running object table need COM initialised on the calling thread, which a scope
 * object provides.
 */
#include <combase.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// The three identifiers differ in their first field alone, so a lookup has to compare that field
// to tell them apart. CLSID_Other is never registered and serves as the unknown class.
constexpr IID IID_ICounter{0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID CLSID_Counter{0x12345679, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID CLSID_Other{0x1234567A, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

struct ICounter : IUnknown {
  virtual int STDMETHODCALLTYPE Value() = 0;
};

// Starts with a reference count of zero. The macro's QueryInterface, AddRef and Release go to the
// outer object when one was given, while the NonDelegating methods act on this object itself.
class Counter final : public CUnknown, public ICounter {
 public:
  explicit Counter(LPUNKNOWN outer) : CUnknown("Counter", outer) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // The cast selects the ICounter base before the pointer becomes a void*. Passing plain `this`
    // could hand out the address of a different base.
    if (riid == IID_ICounter) return GetInterface(static_cast<ICounter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  int STDMETHODCALLTYPE Value() override { return 7; }
};

// The query takes the first reference, so a successful call returns an object with a count of one,
// owned by the caller. A failed query leaves the count at zero with no holder, which is why the
// object is deleted directly. The non-delegating query matters under aggregation: the ordinary one
// would ask the outer object instead of the new one.
HRESULT CreateCounter(LPUNKNOWN outer, REFIID riid, void** ppv) {
  auto* c = new Counter(outer);
  const HRESULT hr = c->NonDelegatingQueryInterface(riid, ppv);
  if (FAILED(hr)) delete c;
  return hr;
}

// COM on the calling thread for one scope.
struct ComOnThisThread {
  // Expects S_OK, not S_FALSE, so the thread must not have COM already: nesting two of these
  // scopes on one thread fails the check. The destructor has to run on the thread that constructed
  // it.
  explicit ComOnThisThread(DWORD model = COINIT_MULTITHREADED) { EXPECT_EQ(S_OK, CoInitializeEx(nullptr, model)); }
  ~ComOnThisThread() { CoUninitialize(); }
};

TEST(CUnknownTest, CountsQueryInterfaceAndDestroysOnLastRelease) {
  const long before = CUnknown::ObjectsActiveForTesting();
  ICounter* counter = nullptr;
  ASSERT_EQ(S_OK, CreateCounter(nullptr, IID_ICounter, reinterpret_cast<void**>(&counter)));
  EXPECT_EQ(7, counter->Value());
  IUnknown* unk = nullptr;
  ASSERT_EQ(S_OK, counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)));
  IUnknown* unk2 = nullptr;
  ASSERT_EQ(S_OK, unk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk2)));
  EXPECT_EQ(unk, unk2) << "IUnknown identity";
  // A non-null start value makes it visible that the failed query clears the out-pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, counter->QueryInterface(IID_IRunningObjectTable, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(E_POINTER, counter->QueryInterface(IID_ICounter, nullptr));
  // Three references are held here: counter, unk and unk2. AddRef returns 4, less one gives 3, and
  // the Release on the next line takes the extra one back.
  EXPECT_EQ(3u, counter->AddRef() - 1);
  counter->Release();
  unk2->Release();
  unk->Release();
  EXPECT_EQ(before + 1, CUnknown::ObjectsActiveForTesting());
  EXPECT_EQ(0u, counter->Release());
  EXPECT_EQ(before, CUnknown::ObjectsActiveForTesting());
}

TEST(CUnknownTest, AggregatedObjectDelegatesToOuter) {
  Counter outer(nullptr);
  outer.NonDelegatingAddRef();  // the stack object is never deleted by Release
  IUnknown* inner = nullptr;
  // Aggregation asks for IUnknown, which yields the inner object's own non-delegating one. That
  // reference counts on the inner object, so the outer count stays at 1.
  ASSERT_EQ(S_OK, CreateCounter(static_cast<ICounter*>(&outer), IID_IUnknown, reinterpret_cast<void**>(&inner)));
  ICounter* innerCounter = nullptr;
  ASSERT_EQ(S_OK, inner->QueryInterface(IID_ICounter, reinterpret_cast<void**>(&innerCounter)));
  // The interface's AddRef/Release go to the outer object.
  EXPECT_EQ(2u, outer.RefCountForTesting());
  IUnknown* viaInner = nullptr;
  ASSERT_EQ(S_OK, innerCounter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaInner)));
  IUnknown* outerUnk = nullptr;
  // The outer count reaches 4 here: the initial reference, innerCounter, viaInner and outerUnk.
  // The three releases below bring it back to 1.
  outer.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outerUnk));
  EXPECT_EQ(outerUnk, viaInner) << "identity is the outer object's";
  outerUnk->Release();
  viaInner->Release();
  innerCounter->Release();
  EXPECT_EQ(1u, outer.RefCountForTesting());
  // This comes after innerCounter's release because that pointer leads into the inner object,
  // though its reference was counted on the outer one.
  EXPECT_EQ(0u, inner->Release());  // the non-delegating release destroys the inner object
}

TEST(ClassTableTest, CreatesRegisteredClassesAndRefusesOthers) {
  const ComOnThisThread com;
  RegisterComClass({CLSID_Counter, "Counter", &CreateCounter});
  ICounter* c = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_ICounter,
                                   reinterpret_cast<void**>(&c)));
  EXPECT_EQ(7, c->Value());
  c->Release();
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_Other, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &p));
  EXPECT_EQ(nullptr, p);
  // The class is registered, yet a request for a local server alone does not match it.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_LOCAL_SERVER, IID_ICounter, &p));
  EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, nullptr));
  Counter outer(nullptr);
  EXPECT_EQ(CLASS_E_NOAGGREGATION,
            CoCreateInstance(CLSID_Counter, static_cast<ICounter*>(&outer), CLSCTX_INPROC_SERVER, IID_ICounter, &p));
  // Removes the entry so that later tests start without it. The same request that succeeded above
  // is then refused.
  EXPECT_TRUE(UnregisterComClassForTesting(CLSID_Counter));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &p));
}

TEST(ClassTableTest, FilterEnumerationOrdersByMeritAndMatchesWildcards) {
  const GUID major{0xAAAA0001, 0, 0, {0}};
  const GUID sub1{0xAAAA0002, 0, 0, {0}};
  const GUID sub2{0xAAAA0003, 0, 0, {0}};
  const CLSID a{0xBBBB0001, 0, 0, {0}}, b{0xBBBB0002, 0, 0, {0}}, c{0xBBBB0003, 0, 0, {0}}, d{0xBBBB0004, 0, 0, {0}};
  // Registration order (a, b, c, d) differs from merit order on purpose. For major/sub1, a matches
  // exactly and b through its GUID_NULL subtype, d has another subtype, and c matches but is left
  // out for its merit. The result is b, then a.
  RegisterComClass({a, "normal sub1", &CreateCounter, MERIT_NORMAL, {{major, sub1}}, {}});
  RegisterComClass({b, "preferred any", &CreateCounter, MERIT_PREFERRED, {{major, GUID_NULL}}, {}});
  RegisterComClass({c, "do not use", &CreateCounter, MERIT_DO_NOT_USE, {{major, sub1}}, {}});
  RegisterComClass({d, "normal sub2", &CreateCounter, MERIT_NORMAL, {{major, sub2}}, {}});
  auto found = EnumerateFilterClassesForInput(major, sub1);
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ(b, found[0].clsid);
  EXPECT_EQ(a, found[1].clsid);
  // GUID_NULL in the request is a wildcard too, so d joins: b first by merit, then a and d in the
  // order they were registered.
  found = EnumerateFilterClassesForInput(major, GUID_NULL);
  ASSERT_EQ(3u, found.size());
  EXPECT_EQ(b, found[0].clsid);
  EXPECT_EQ(a, found[1].clsid) << "equal merits keep registration order";
  EXPECT_EQ(d, found[2].clsid);
  for (const CLSID& x : {a, b, c, d}) UnregisterComClassForTesting(x);
}

// As on the platform: a thread creates objects and reaches the running object table only while
// it has COM (either apartment), on whichever thread; task memory needs none.
TEST(ClassTableTest, ObjectsNeedComOnTheCallingThread) {
  RegisterComClass({CLSID_Counter, "Counter", &CreateCounter});
  const auto refused = [] {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &p));
    EXPECT_EQ(nullptr, p);
    IRunningObjectTable* rot = reinterpret_cast<IRunningObjectTable*>(1);
    EXPECT_EQ(CO_E_NOTINITIALIZED, GetRunningObjectTable(0, &rot));
    EXPECT_EQ(nullptr, rot);
  };
  // ASSERT_EQ returns from this lambda alone; the worker carries on with its next step after a
  // failure.
  const auto created = [] {
    ICounter* c = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter,
                                     reinterpret_cast<void**>(&c)));
    c->Release();
    IRunningObjectTable* rot = nullptr;
    ASSERT_EQ(S_OK, GetRunningObjectTable(0, &rot));
    rot->Release();
  };
  std::thread worker([&] {
    refused();
    // Each pass leaves COM before the next begins, since a thread cannot change its apartment
    // model while it is initialised.
    for (const DWORD model : {COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED}) {
      {
        const ComOnThisThread com(model);
        created();
      }
      refused();  // the last CoUninitialize leaves COM
    }
    CoTaskMemFree(CoTaskMemAlloc(8));
  });
  worker.join();
  {
    const ComOnThisThread com;
    std::thread other(refused);  // COM is per thread
    other.join();
  }
  refused();
  EXPECT_TRUE(UnregisterComClassForTesting(CLSID_Counter));
}

TEST(TaskMemoryTest, AllocatesAndFrees) {
  // A request for zero bytes still yields a pointer that has to be freed.
  void* p = CoTaskMemAlloc(0);
  EXPECT_NE(nullptr, p);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
  auto* q = static_cast<char*>(CoTaskMemAlloc(100));
  ASSERT_NE(nullptr, q);
  q[99] = 1;
  CoTaskMemFree(q);
}

TEST(RunningObjectTableTest, RegisterKeepsObjectAliveUntilRevoke) {
  const ComOnThisThread com;
  IRunningObjectTable* rot = nullptr;
  // The first argument is reserved and must be zero.
  EXPECT_EQ(E_INVALIDARG, GetRunningObjectTable(1, &rot));
  ASSERT_EQ(S_OK, GetRunningObjectTable(0, &rot));
  IMoniker* moniker = nullptr;
  ASSERT_EQ(S_OK, CreateItemMoniker(u"!", u"FilterGraph 00001234 pid 00000042", &moniker));
  LPOLESTR name = nullptr;
  ASSERT_EQ(S_OK, moniker->GetDisplayName(nullptr, nullptr, &name));
  EXPECT_EQ(std::u16string(u"!FilterGraph 00001234 pid 00000042"), std::u16string(name));
  // The display name is task memory owned by the caller.
  CoTaskMemFree(name);

  const long before = CUnknown::ObjectsActiveForTesting();
  ICounter* c = nullptr;
  ASSERT_EQ(S_OK, CreateCounter(nullptr, IID_ICounter, reinterpret_cast<void**>(&c)));
  const ULONG entries = RunningObjectCountForTesting();
  DWORD cookie = 0;
  // The keep-alive flag makes the table hold a reference of its own. Revoke drops it, and as the
  // test's reference is gone by then, that destroys the object and the active count returns to
  // `before`.
  ASSERT_EQ(S_OK, rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, c, moniker, &cookie));
  EXPECT_NE(0u, cookie);
  EXPECT_EQ(entries + 1, RunningObjectCountForTesting());
  EXPECT_EQ(S_OK, rot->IsRunning(moniker));
  c->Release();  // the table keeps it alive
  EXPECT_EQ(before + 1, CUnknown::ObjectsActiveForTesting());
  EXPECT_EQ(S_OK, rot->Revoke(cookie));
  EXPECT_EQ(before, CUnknown::ObjectsActiveForTesting());
  EXPECT_EQ(E_INVALIDARG, rot->Revoke(cookie));
  EXPECT_EQ(S_FALSE, rot->IsRunning(moniker));
  moniker->Release();
  rot->Release();
}

// Null arguments and out-pointers to the runtime and the running object table: the failure
// value, never a crash, and no half-made object left behind.
TEST(RunningObjectTableTest, NullArgumentsAreRefused) {
  // Runs before this thread has COM, so the null out-pointer is reported ahead of the missing
  // initialisation.
  EXPECT_EQ(E_POINTER, GetRunningObjectTable(0, nullptr));
  IMoniker* moniker = reinterpret_cast<IMoniker*>(1);
  EXPECT_EQ(E_POINTER, CreateItemMoniker(nullptr, u"item", &moniker));
  EXPECT_EQ(nullptr, moniker);
  EXPECT_EQ(E_POINTER, CreateItemMoniker(u"!", nullptr, &moniker));
  EXPECT_EQ(E_POINTER, CreateItemMoniker(u"!", u"item", nullptr));
  EXPECT_EQ(E_INVALIDARG, CoInitializeEx(reinterpret_cast<LPVOID>(1), COINIT_MULTITHREADED));
  // The refused call must not count as an initialisation, or the scope below would not get S_OK.
  EXPECT_EQ(0u, CoInitializeCountForTesting());

  const ComOnThisThread com;
  IRunningObjectTable* rot = nullptr;
  ASSERT_EQ(S_OK, GetRunningObjectTable(0, &rot));
  ASSERT_EQ(S_OK, CreateItemMoniker(u"!", u"null arguments", &moniker));
  EXPECT_EQ(E_POINTER, moniker->GetDisplayName(nullptr, nullptr, nullptr));
  EXPECT_EQ(E_POINTER, moniker->IsEqual(nullptr));
  EXPECT_EQ(E_POINTER, moniker->QueryInterface(IID_IMoniker, nullptr));
  ICounter* c = nullptr;
  ASSERT_EQ(S_OK, CreateCounter(nullptr, IID_ICounter, reinterpret_cast<void**>(&c)));
  const ULONG entries = RunningObjectCountForTesting();
  DWORD cookie = 0;
  // The three calls each lack one argument. The entry count afterwards shows that none of them
  // left a registration behind.
  EXPECT_EQ(E_INVALIDARG, rot->Register(0, nullptr, moniker, &cookie));
  EXPECT_EQ(E_INVALIDARG, rot->Register(0, c, nullptr, &cookie));
  EXPECT_EQ(E_INVALIDARG, rot->Register(0, c, moniker, nullptr));
  EXPECT_EQ(entries, RunningObjectCountForTesting());
  EXPECT_EQ(E_INVALIDARG, rot->IsRunning(nullptr));
  EXPECT_EQ(E_INVALIDARG, rot->GetObject(moniker, nullptr));
  IUnknown* found = reinterpret_cast<IUnknown*>(1);
  // The moniker is valid but has no entry, because the registrations above were refused. The
  // out-pointer is cleared as well.
  EXPECT_EQ(MK_E_UNAVAILABLE, rot->GetObject(moniker, &found));
  EXPECT_EQ(nullptr, found);
  EXPECT_EQ(E_POINTER, rot->QueryInterface(IID_IRunningObjectTable, nullptr));
  EXPECT_EQ(E_POINTER, GetInterface(c, nullptr));
  c->Release();
  moniker->Release();
  rot->Release();
}

}  // namespace
