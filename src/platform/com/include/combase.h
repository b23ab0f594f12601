// Reference-counted object base for every COM class of the framework and of the system.
//
// Contract to subclasses:
// - Derive from CUnknown (directly or through a base class such as CBaseFilter) and from the
//   interfaces the class answers. Put DECLARE_IUNKNOWN in the class body: it makes the three
//   IUnknown methods of every interface forward to the owner (the outer unknown when the
//   object is aggregated, the object's own non-delegating unknown otherwise).
// - Override NonDelegatingQueryInterface to answer the class's own interfaces with
//   GetInterface(static_cast<IFoo*>(this), ppv) and pass every other riid to the base. The base
//   answers IID_IUnknown with the non-delegating unknown and fails everything else with
//   E_NOINTERFACE. A null ppv gives E_POINTER.
// - An object starts with a count of 0; the creator's first AddRef (usually through
//   QueryInterface) takes it to 1. The last NonDelegatingRelease deletes the object through
//   its virtual destructor.
// Threads: the count is atomic; AddRef/Release may come from any thread.
#pragma once

#include <objbase.h>

#include <atomic>

// The non-delegating IUnknown: what an aggregating outer object holds of its inner one.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

// Stores unk in *ppv with one added reference; E_POINTER when ppv is null.
HRESULT GetInterface(LPUNKNOWN unk, void** ppv);

class CUnknown : public INonDelegatingUnknown {
 public:
  // name: a debug name (may be null; not copied, must outlive the object).
  // outer: the controlling unknown when aggregated, else null (then the owner is this object).
  CUnknown(const char* name, LPUNKNOWN outer);
  CUnknown(const char* name, LPUNKNOWN outer, HRESULT* phr) : CUnknown(name, outer) {}
  virtual ~CUnknown();
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  // The unknown that IUnknown calls go to: the outer object, or this object's own
  // non-delegating unknown.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  const char* Name() const { return m_pName; }
  // Current reference count (diagnostics and tests only; racy by nature).
  ULONG RefCountForTesting() const { return m_cRef.load(); }
  // Number of CUnknown objects alive in the process (leak checks in tests).
  static long ObjectsActiveForTesting();

 protected:
  std::atomic<ULONG> m_cRef{0};

 private:
  // The non-delegating unknown seen as an IUnknown: what the owner is when not aggregated and
  // what an aggregating outer object holds.
  struct NonDelegatingAdapter final : public IUnknown {
    explicit NonDelegatingAdapter(CUnknown* o) : object(o) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      return object->NonDelegatingQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return object->NonDelegatingAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return object->NonDelegatingRelease(); }
    CUnknown* object;
  };

  const char* m_pName;
  NonDelegatingAdapter m_nonDelegating{this};
  LPUNKNOWN m_pUnknown;

 protected:
  // This object's non-delegating unknown (answer for IID_IUnknown).
  LPUNKNOWN NonDelegatingUnknown() { return &m_nonDelegating; }
};

// Forwards the IUnknown methods of every interface a class derives from to its owner.
#define DECLARE_IUNKNOWN                                                                   \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                          \
    return GetOwner()->QueryInterface(riid, ppv);                                          \
  }                                                                                        \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                  \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
