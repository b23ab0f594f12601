// Reference counting and bookkeeping shared by the software Direct3D devices and the objects
// they make (SoftwareD3D9.h, SoftwareD3D11.h).
//
// Contract to subclasses: SoftwareObject<Interface> implements IUnknown for one interface. It
// starts with one reference. Reaching zero calls OnFinalRelease() once (free storage, drop
// references the object holds) but never deletes the object: every object belongs to the
// device that made it and lives until that device is destroyed, so a test can still read the
// count of a released object, and a release past zero (a double release) is counted in the
// ledger instead of freeing memory twice. QueryInterface answers IID_IUnknown only.
//
// Threads: any. The count is atomic; SoftwareLedger guards its error list with its own mutex.
#pragma once

#include <objbase.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Invalid calls and over-releases seen by one device and its objects.
class SoftwareLedger {
 public:
  void RecordError(std::string what) {
    std::scoped_lock lock(mutex_);
    errors_.push_back(std::move(what));
  }
  std::vector<std::string> Errors() const {
    std::scoped_lock lock(mutex_);
    return errors_;
  }
  void CountOverRelease() { overReleases_.fetch_add(1); }
  int OverReleases() const { return overReleases_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;  // guarded by mutex_
  std::atomic<int> overReleases_{0};
};

template <typename Interface>
class SoftwareObject : public Interface {
 public:
  explicit SoftwareObject(SoftwareLedger* ledger) : ledger_(ledger) {}
  SoftwareObject(const SoftwareObject&) = delete;
  SoftwareObject& operator=(const SoftwareObject&) = delete;
  virtual ~SoftwareObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

  ULONG STDMETHODCALLTYPE AddRef() override {
    ULONG n = refs_.load();
    do {
      if (n == 0) {  // a released object cannot come back
        ledger_->RecordError("AddRef on a released object");
        return 0;
      }
    } while (!refs_.compare_exchange_weak(n, n + 1));
    return n + 1;
  }

  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = refs_.load();
    do {
      if (n == 0) {
        ledger_->CountOverRelease();
        return 0;
      }
    } while (!refs_.compare_exchange_weak(n, n - 1));
    if (n == 1) OnFinalRelease();
    return n - 1;
  }

  // References held now; 0 once released.
  ULONG RefCount() const { return refs_.load(); }
  bool IsReleased() const { return refs_.load() == 0; }

 protected:
  virtual void OnFinalRelease() {}
  SoftwareLedger& Ledger() const { return *ledger_; }

 private:
  std::atomic<ULONG> refs_{1};
  SoftwareLedger* ledger_;
};

// Memory layout of one texture level: rows of rowBytes bytes, pitch bytes apart. For block
// formats a row is a row of 4x4 blocks and the texel size is rounded up to whole blocks.
struct SoftwareLayout {
  std::uint32_t rowBytes = 0;
  std::uint32_t rows = 0;
  std::uint32_t pitch = 0;
  std::uint32_t blockSize = 1;  // texels per block edge: 1, or 4 for block formats
  std::uint32_t unitBytes = 0;  // bytes per texel, or per 4x4 block
};

// unitBytes per texel (blockSize 1) or per block (blockSize 4); the pitch is rowBytes rounded up
// to a multiple of alignment (1 keeps it equal to rowBytes).
inline SoftwareLayout MakeSoftwareLayout(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t unitBytes, std::uint32_t blockSize,
                                         std::uint32_t alignment) {
  SoftwareLayout layout;
  layout.blockSize = blockSize;
  layout.unitBytes = unitBytes;
  const std::uint64_t across = (static_cast<std::uint64_t>(width) + blockSize - 1) / blockSize;
  const std::uint64_t down = (static_cast<std::uint64_t>(height) + blockSize - 1) / blockSize;
  const std::uint64_t rowBytes = across * unitBytes;
  if (alignment == 0) alignment = 1;
  const std::uint64_t pitch = (rowBytes + alignment - 1) / alignment * alignment;
  layout.rowBytes = static_cast<std::uint32_t>(rowBytes);
  layout.rows = static_cast<std::uint32_t>(down);
  layout.pitch = static_cast<std::uint32_t>(pitch);
  return layout;
}

// Byte written over a level's content when it is locked or mapped with discard: the content
// after a discard is undefined, and this makes code that relies on it visible.
inline constexpr std::uint8_t kDiscardedByte = 0xDD;
