// Helpers for the DSMemoryRenderer tests: video media types built field by field, samples
// without an allocator, and a renderer held by one reference.
#pragma once

#include <streams.h>

#include <cstring>
#include <optional>
#include <vector>

#include "renderer/DSMemoryRenderer.h"

// Builds the inputs the renderer tests feed in and holds the objects they work on. A VideoFormat
// is a plain description that MakeType turns into a CMediaType, with FourCCFormat as the shortcut
// for compressed subtypes. The two Ref classes tie a COM reference to a scope, so a failed ASSERT
// that returns early still releases it. SlotBytes copies a pinned slot out for comparison.
struct VideoFormat {
  GUID major = MEDIATYPE_Video;
  GUID subtype = MEDIASUBTYPE_RGB32;
  GUID formatType = FORMAT_VideoInfo;
  LONG width = 8;
  LONG height = 4;
  WORD bitCount = 32;
  DWORD compression = BI_RGB;  // FourCC subtypes: set to their FourCC
  DWORD sizeImage = 0;         // 0: computed from width x |height| x bitCount / 8
  REFERENCE_TIME avgTimePerFrame = 400000;
  std::optional<ULONG> formatBytes;  // the block's length; default: the structure's size
};

inline CMediaType MakeType(const VideoFormat& f) {
  CMediaType mt;
  mt.SetType(&f.major);
  mt.SetSubtype(&f.subtype);
  mt.SetFormatType(&f.formatType);
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = f.width;
  bih.biHeight = f.height;
  bih.biPlanes = 1;
  bih.biBitCount = f.bitCount;
  bih.biCompression = f.compression;
  // The defaults give 8 x 4 x 32 / 8 = 128 bytes. Widening to long long comes before the
  // multiplication, and llabs keeps the size positive for a negative height.
  bih.biSizeImage = f.sizeImage != 0 ? f.sizeImage
                                     : static_cast<DWORD>(static_cast<long long>(f.width) *
                                                          std::llabs(f.height) * f.bitCount / 8);
  if (f.formatType == FORMAT_VideoInfo2) {
    VIDEOINFOHEADER2 v{};
    v.AvgTimePerFrame = f.avgTimePerFrame;
    v.bmiHeader = bih;
    // SetFormat copies the block, so a local structure is enough. formatBytes may shorten it but
    // must not exceed the structure, or the copy reads past v.
    mt.SetFormat(reinterpret_cast<const BYTE*>(&v), f.formatBytes.value_or(sizeof v));
  } else if (f.formatType == FORMAT_VideoInfo) {
    VIDEOINFOHEADER v{};
    v.AvgTimePerFrame = f.avgTimePerFrame;
    v.bmiHeader = bih;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&v), f.formatBytes.value_or(sizeof v));
  } else {
    // Any other format type gets 18 zero bytes; the bitmap header and formatBytes are ignored.
    BYTE block[18] = {};
    mt.SetFormat(block, sizeof block);
  }
  return mt;
}

// With sizeImage 0 the size follows from bitCount, not from the codec: 16 x 4 at 24 bits gives
// 192.
inline VideoFormat FourCCFormat(DWORD fourcc, LONG width, LONG height, WORD bitCount,
                                DWORD sizeImage = 0) {
  VideoFormat f;
  f.subtype = FourCCGuid(fourcc);
  f.width = width;
  f.height = height;
  f.bitCount = bitCount;
  f.compression = fourcc;
  f.sizeImage = sizeImage;
  return f;
}

// A renderer with one reference, released at the end.
class RendererRef {
 public:
  RendererRef(std::uint16_t slots = 3, std::uint16_t threshold = 0, bool native = true) {
    HRESULT hr = E_FAIL;
    renderer_ = new DSMemoryRenderer(nullptr, &hr, slots, threshold, native);
    // Base class objects start with a count of zero, so this takes the one reference the
    // destructor gives back.
    renderer_->AddRef();
    status = hr;
  }
  ~RendererRef() { renderer_->Release(); }
  RendererRef(const RendererRef&) = delete;
  RendererRef& operator=(const RendererRef&) = delete;
  DSMemoryRenderer* operator->() const { return renderer_; }
  DSMemoryRenderer* get() const { return renderer_; }
  HRESULT status;

 private:
  DSMemoryRenderer* renderer_;
};

// A sample over its own bytes, without an allocator (deleted at its last release).
class SampleRef {
 public:
  // The sample points into bytes_, so no reference to it may be used after this object is gone.
  explicit SampleRef(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {
    HRESULT hr = S_OK;
    sample_ = new CMediaSample("test", nullptr, &hr, bytes_.empty() ? nullptr : bytes_.data(),
                               static_cast<LONG>(bytes_.size()));
    sample_->AddRef();
    sample_->SetActualDataLength(static_cast<LONG>(bytes_.size()));
  }
  ~SampleRef() { sample_->Release(); }
  SampleRef(const SampleRef&) = delete;
  SampleRef& operator=(const SampleRef&) = delete;
  SampleRef& Times(REFERENCE_TIME s, REFERENCE_TIME e) {
    sample_->SetTime(&s, &e);
    return *this;
  }
  SampleRef& StartOnly(REFERENCE_TIME s) {
    sample_->SetTime(&s, nullptr);
    return *this;
  }
  IMediaSample* get() const { return sample_; }

 private:
  std::vector<BYTE> bytes_;
  CMediaSample* sample_;
};

// Copies the whole slot, whatever length the sample had; an empty pin gives an empty vector.
inline std::vector<BYTE> SlotBytes(const PinnedFrame& f) {
  return f ? std::vector<BYTE>(f.Data(), f.Data() + f.Size()) : std::vector<BYTE>{};
}
