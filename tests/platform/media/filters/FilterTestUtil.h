// Helpers for the media filter tests: opening sources, finding pins, reference decodes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DshowTestHarness.h"
#include "MediaFixtures.h"
#include "framework_sources.h"

namespace fw::media::testing {

// The source filter for a file, with one reference for the caller (null on failure).
inline IBaseFilter* OpenSourceRaw(const std::string& path, HRESULT* result = nullptr) {
  const std::u16string wide = ToUtf16(path);
  IBaseFilter* filter = nullptr;
  const HRESULT hr = CreateSourceFilterForFile(wide.c_str(), &filter);
  if (result != nullptr) *result = hr;
  return filter;
}
inline TestPtr<IBaseFilter> OpenSource(const std::string& path, HRESULT* result = nullptr) {
  return TestPtr<IBaseFilter>(OpenSourceRaw(path, result));
}

// The n-th pin of `filter` in direction `dir` (no reference kept: pins live with the filter).
inline IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION dir, int n = 0) {
  TestPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.out()))) return nullptr;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (pins->Next(1, &pin, &got) == S_OK && got == 1) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    pin->Release();  // the filter keeps it alive
    if (d == dir && n-- == 0) return pin;
  }
  return nullptr;
}

// The first output pin whose first media type has this major type.
inline IPin* FindOutputOfType(IBaseFilter* filter, const GUID& major) {
  for (int i = 0;; ++i) {
    IPin* pin = FindPin(filter, PINDIR_OUTPUT, i);
    if (pin == nullptr) return nullptr;
    TestPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.out()))) continue;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    if (types->Next(1, &mt, &got) == S_OK && got == 1) {
      const bool match = mt->majortype == major;
      DeleteMediaType(mt);
      if (match) return pin;
    }
  }
}

inline CMediaType FirstType(IPin* pin) {
  CMediaType result;
  TestPtr<IEnumMediaTypes> types;
  if (pin == nullptr || FAILED(pin->EnumMediaTypes(types.out()))) return result;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  if (types->Next(1, &mt, &got) == S_OK && got == 1) {
    result = *mt;
    DeleteMediaType(mt);
  }
  return result;
}

// A new object of a registered class, with one reference for the caller (null on failure).
template <typename T>
T* CreateRaw(const CLSID& clsid, const IID& iid) {
  T* object = nullptr;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object));
  return object;
}
template <typename T>
TestPtr<T> Create(const CLSID& clsid, const IID& iid) {
  return TestPtr<T>(CreateRaw<T>(clsid, iid));
}

inline std::vector<uint8_t> Concatenate(const std::vector<ReceivedSample>& samples) {
  std::vector<uint8_t> all;
  for (const ReceivedSample& s : samples) all.insert(all.end(), s.data.begin(), s.data.end());
  return all;
}

inline std::vector<int16_t> AsS16(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

}  // namespace fw::media::testing
