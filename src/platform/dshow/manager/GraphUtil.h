// Small helpers the filter graph manager and the capture graph builder share: an owning
// interface pointer, and pin and media-type walks over IBaseFilter / IPin that release
// everything they obtain.
// Thread: plain functions; they call only the filters' and pins' own (thread-safe) methods.
#pragma once

#include <dshow.h>
#include <streams.h>

#include <string>
#include <vector>

namespace fw::dshow {

// Holds one reference to a COM interface; releases it on destruction or reset.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}
  // Adopts one reference (no AddRef).
  static ComRef Adopt(T* p) {
    ComRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static ComRef Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  ComRef(const ComRef& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComRef(ComRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComRef& operator=(ComRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The address to receive a new reference (the old one is released first).
  T** out() {
    reset();
    return &p_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  // Hands the reference to the caller.
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

// QueryInterface into a ComRef; empty when the object does not answer iid.
template <typename T>
ComRef<T> Query(IUnknown* unk, REFIID iid) {
  ComRef<T> r;
  if (unk == nullptr || FAILED(unk->QueryInterface(iid, r.outVoid()))) r.reset();
  return r;
}

// Every pin of the filter, in its enumeration order (empty on any failure).
std::vector<ComRef<IPin>> Pins(IBaseFilter* filter);
// The pins of one direction.
std::vector<ComRef<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION dir);
// Direction of a pin; false when it cannot be asked.
bool PinDirection(IPin* pin, PIN_DIRECTION* dir);
// The filter a pin belongs to (one reference); empty when QueryPinInfo fails.
ComRef<IBaseFilter> PinFilter(IPin* pin);
// The pin connected to this one (one reference); empty when unconnected.
ComRef<IPin> Peer(IPin* pin);
bool IsConnected(IPin* pin);
// The media types a pin offers, in order (at most a bounded number, against endless lists).
std::vector<CMediaType> OfferedTypes(IPin* pin);
// True when the pin offers a type of that major type (any type when major is null).
bool OffersMajorType(IPin* pin, const GUID* major);
// Major type of a pin's connection; GUID_NULL when unconnected.
GUID ConnectionMajorType(IPin* pin);
// True when any pin of the filter is connected / the filter has no output pins.
bool HasOutputPins(IBaseFilter* filter);
// Disconnects both ends of every connection the filter's pins have.
void DisconnectAll(IBaseFilter* filter);
// Disconnects pin and its peer (both ends); S_FALSE when it was not connected.
HRESULT DisconnectBoth(IPin* pin);

// UTF-16 helpers.
std::u16string ToU16(const char* ascii);
std::u16string U16(LPCWSTR s);  // empty for null

}  // namespace fw::dshow
