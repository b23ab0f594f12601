// CMediaType: an AM_MEDIA_TYPE that owns its format block, and the free helpers over the plain
// structure.
//
// Ownership: pbFormat always comes from CoTaskMemAlloc (or is null with cbFormat 0). A
// CMediaType frees its block when destroyed or reassigned; copies duplicate the block.
// Thread: a value type, no locking.
#pragma once

#include <dshow.h>

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();  // everything GUID_NULL / 0 / null; bFixedSizeSamples TRUE, lSampleSize 1
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);  // deep copy
  CMediaType(const CMediaType& rt);
  CMediaType(CMediaType&& rt) noexcept;
  ~CMediaType();

  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  CMediaType& operator=(const CMediaType& rt);
  CMediaType& operator=(CMediaType&& rt) noexcept;
  // Equal when major type, subtype, format type and the format bytes are equal.
  bool operator==(const CMediaType& rt) const;
  bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

  // Deep copy of rt into this object; E_OUTOFMEMORY leaves this type without a format.
  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);
  bool IsValid() const { return majortype != GUID_NULL; }

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* t) { majortype = *t; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* t) { subtype = *t; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* t) { formattype = *t; }
  bool IsFixedSize() const { return bFixedSizeSamples != FALSE; }
  bool IsTemporalCompressed() const { return bTemporalCompression != FALSE; }
  ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
  void SetSampleSize(ULONG sz);        // 0 means variable-size samples
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL b) { bTemporalCompression = b; }

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Replaces the block by a copy of length bytes of format; false when memory runs out.
  bool SetFormat(const BYTE* format, ULONG length);
  // A block of length bytes (contents kept up to the smaller size, new bytes zeroed); null when
  // memory runs out. The block stays owned by this object.
  BYTE* AllocFormatBuffer(ULONG length);
  BYTE* ReallocFormatBuffer(ULONG length) { return AllocFormatBuffer(length); }
  void ResetFormatBuffer();  // frees the block; formattype is kept
  void InitMediaType();      // back to the default-constructed state (frees the block)

  // True when every field that is not GUID_NULL in this (partial) type matches rt.
  bool MatchesPartial(const CMediaType* partial) const;
  // True when major type, subtype or format type is GUID_NULL.
  bool IsPartiallySpecified() const;
};

// Frees the format block (and pUnk) of a plain structure; the structure itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees the format block and the CoTaskMemAlloc'd structure itself; null does nothing.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A CoTaskMemAlloc'd deep copy of *src; null when src is null or memory runs out.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
// Deep copy into an uninitialised structure; E_OUTOFMEMORY when the block cannot be copied.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
