// CUnknown: the reference-counted base of every COM class of ours. Built in both builds (over
// the stand-in COM and over the real one).
#include <combase.h>

#include <atomic>

// ---- CUnknown ---------------------------------------------------------------------------------
namespace {
std::atomic<long> g_objectsActive{0};
}

CUnknown::CUnknown(const char* name, LPUNKNOWN outer)
    : m_pName(name), m_pUnknown(outer ? outer : &m_nonDelegating) {
  ++g_objectsActive;
}

CUnknown::~CUnknown() { --g_objectsActive; }

long CUnknown::ObjectsActiveForTesting() { return g_objectsActive.load(); }

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown) return GetInterface(&m_nonDelegating, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() { return ++m_cRef; }

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
  const ULONG left = --m_cRef;
  if (left == 0) {
    // Guard against re-entry from the destructor (an object that QIs itself while dying).
    m_cRef = 1;
    delete this;
  }
  return left;
}

HRESULT GetInterface(LPUNKNOWN unk, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = unk;
  unk->AddRef();
  return S_OK;
}
