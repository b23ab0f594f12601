/*
 * Walks a filter's pins and a pin's media types, and reads or breaks pin connections, for callers
 * that want owned results without handling COM references themselves. The direction filter,
 * HasOutputPins and DisconnectAll build on the plain Pins walk, while IsConnected and
 * DisconnectBoth build on Peer. Failures come back as empty values or status codes, and the
 * functions share no mutable state.
 */
#include "platform/dshow/manager/GraphUtil.h"

namespace fw::dshow {

namespace {
// Bounds for walks over enumerators a hostile or broken filter could make endless.
constexpr int kMaxPinsPerFilter = 256;
constexpr int kMaxTypesPerPin = 64;
constexpr int kMaxEnumRetries = 4;
}  // namespace

std::vector<ComRef<IPin>> Pins(IBaseFilter* filter) {
  std::vector<ComRef<IPin>> pins;
  if (filter == nullptr) return pins;
  ComRef<IEnumPins> e;
  if (FAILED(filter->EnumPins(e.out())) || !e) return pins;
  // When the pin set changes during the walk, the enumerator reports out of sync. The list so far
  // is then dropped, the enumerator reset and the walk begun again, for four walks at most.
  for (int retry = 0; retry < kMaxEnumRetries; ++retry) {
    pins.clear();
    bool outOfSync = false;
    while (static_cast<int>(pins.size()) < kMaxPinsPerFilter) {
      IPin* pin = nullptr;
      ULONG fetched = 0;
      HRESULT hr = e->Next(1, &pin, &fetched);
      if (hr == VFW_E_ENUM_OUT_OF_SYNC) {
        outOfSync = true;
        break;
      }
      if (hr != S_OK || fetched != 1 || pin == nullptr) {
        if (pin != nullptr && fetched == 1) pin->Release();
        break;
      }
      // Next has already added a reference for the caller, so it is adopted; Share would leak one.
      pins.push_back(ComRef<IPin>::Adopt(pin));
    }
    if (!outOfSync) break;
    e->Reset();
  }
  return pins;
}

std::vector<ComRef<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<ComRef<IPin>> result;
  for (auto& pin : Pins(filter)) {
    PIN_DIRECTION d;
    if (PinDirection(pin.get(), &d) && d == dir) result.push_back(pin);
  }
  return result;
}

bool PinDirection(IPin* pin, PIN_DIRECTION* dir) {
  return pin != nullptr && SUCCEEDED(pin->QueryDirection(dir));
}

ComRef<IBaseFilter> PinFilter(IPin* pin) {
  if (pin == nullptr) return {};
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return {};
  // QueryPinInfo returns pFilter with a reference the caller must release, so the ComRef takes it
  // over.
  return ComRef<IBaseFilter>::Adopt(info.pFilter);
}

ComRef<IPin> Peer(IPin* pin) {
  ComRef<IPin> peer;
  if (pin == nullptr || FAILED(pin->ConnectedTo(peer.out()))) peer.reset();
  return peer;
}

bool IsConnected(IPin* pin) { return static_cast<bool>(Peer(pin)); }

std::vector<CMediaType> OfferedTypes(IPin* pin) {
  std::vector<CMediaType> types;
  if (pin == nullptr) return types;
  ComRef<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(e.out())) || !e) return types;
  while (static_cast<int>(types.size()) < kMaxTypesPerPin) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (e->Next(1, &mt, &fetched) != S_OK || fetched != 1 || mt == nullptr) {
      if (mt != nullptr) DeleteMediaType(mt);
      break;
    }
    // The CMediaType copies the format block, so the enumerator's structure can be freed straight
    // away.
    types.emplace_back(*mt);
    DeleteMediaType(mt);
  }
  return types;
}

bool OffersMajorType(IPin* pin, const GUID* major) {
  for (const auto& mt : OfferedTypes(pin)) {
    // A null major accepts the first type, yet a pin that offers none still gives false.
    if (major == nullptr || mt.majortype == *major) return true;
  }
  return false;
}

GUID ConnectionMajorType(IPin* pin) {
  if (pin == nullptr) return GUID_NULL;
  AM_MEDIA_TYPE mt{};
  if (FAILED(pin->ConnectionMediaType(&mt))) return GUID_NULL;
  GUID major = mt.majortype;
  FreeMediaType(mt);
  return major;
}

bool HasOutputPins(IBaseFilter* filter) { return !Pins(filter, PINDIR_OUTPUT).empty(); }

HRESULT DisconnectBoth(IPin* pin) {
  if (pin == nullptr) return E_POINTER;
  // The peer is fetched first because a disconnected pin no longer reports it.
  ComRef<IPin> peer = Peer(pin);
  if (!peer) return S_FALSE;
  peer->Disconnect();
  pin->Disconnect();
  return S_OK;
}

void DisconnectAll(IBaseFilter* filter) {
  for (auto& pin : Pins(filter)) DisconnectBoth(pin.get());
}

std::u16string ToU16(const char* ascii) {
  std::u16string s;
  if (ascii == nullptr) return s;
  // Going through unsigned char keeps byte 0xE9 as U+00E9; a signed char would be sign-extended to
  // 0xFFE9.
  for (; *ascii; ++ascii) s.push_back(static_cast<char16_t>(static_cast<unsigned char>(*ascii)));
  return s;
}

std::u16string U16(LPCWSTR s) { return s == nullptr ? std::u16string() : std::u16string(s); }

}  // namespace fw::dshow
