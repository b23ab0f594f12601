/*
 * Manages the memory behind AM_MEDIA_TYPE: a format block from the COM task allocator and an
 * optional pUnk reference. The free functions release, copy and create plain structures, and
 * CMediaType wraps them so that each object owns its own block. Copies go through Set and
 * CopyMediaType, while moves take over the pointers and clear the source. The matching methods
 * compare types in full or with GUID_NULL as a wildcard.
 */
#include <streams.h>

#include <cstring>
#include <utility>

// Releases what the structure owns but not the structure itself, so it suits stack and member
// objects. The cleared fields make a second call harmless.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat != nullptr) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// Overwrites dst without freeing what it held, so the caller must free or leave uninitialised the
// old contents; Set calls FreeMediaType first for this reason.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  if (dst == nullptr || src == nullptr) return E_POINTER;
  *dst = *src;
  // The struct assignment copied src's pointer; clearing it keeps dst from sharing a block that
  // both would later free.
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  if (src->cbFormat != 0 && src->pbFormat != nullptr) {
    dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
    if (dst->pbFormat == nullptr) return E_OUTOFMEMORY;
    std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    dst->cbFormat = src->cbFormat;
  }
  // Both structures now name the same object, and each will release it once.
  if (dst->pUnk != nullptr) dst->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  if (src == nullptr) return nullptr;
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (pmt == nullptr) return nullptr;
  if (FAILED(CopyMediaType(pmt, src))) {
    DeleteMediaType(pmt);
    return nullptr;
  }
  return pmt;
}

// The base is zeroed first because InitMediaType starts by freeing pbFormat and pUnk, which must
// not hold garbage.
CMediaType::CMediaType() : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) : CMediaType() {
  if (type) majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : CMediaType() {
  const HRESULT hr = Set(rt);
  // Written on failure only, so a caller's earlier error survives a successful copy.
  if (phr && FAILED(hr)) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt) : CMediaType() { Set(rt); }

CMediaType::CMediaType(CMediaType&& rt) noexcept : AM_MEDIA_TYPE(rt) {
  rt.pbFormat = nullptr;
  rt.cbFormat = 0;
  rt.pUnk = nullptr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(CMediaType&& rt) noexcept {
  // Without this test a self-move would free the block and then keep the dangling pointer's
  // cleared copy.
  if (this != &rt) {
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = rt;
    rt.pbFormat = nullptr;
    rt.cbFormat = 0;
    rt.pUnk = nullptr;
  }
  return *this;
}

// Sample size, the fixed-size and compression flags and pUnk take no part: two types that differ
// just there compare equal.
bool CMediaType::operator==(const CMediaType& rt) const {
  if (majortype != rt.majortype || subtype != rt.subtype || formattype != rt.formattype) return false;
  if (cbFormat != rt.cbFormat) return false;
  return cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0;
}

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  // Freeing first would destroy the source when an object is set from itself.
  if (&rt == static_cast<AM_MEDIA_TYPE*>(this)) return S_OK;
  FreeMediaType(*this);
  const HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr)) {
    pbFormat = nullptr;
    cbFormat = 0;
  }
  return hr;
}

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
  if (length == 0 || format == nullptr) {
    ResetFormatBuffer();
    return true;
  }
  // The new block is filled before the old one goes, so a failed allocation keeps the old format
  // and format may point into the current block.
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return false;
  std::memcpy(block, format, length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return true;
}

// Resizes while keeping the leading bytes: going from 4 to 8 copies 4 and leaves 4 zeros, and
// going from 8 to 4 keeps the first 4. A failed allocation returns null with the old block intact.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  if (cbFormat == length && pbFormat != nullptr) return pbFormat;
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, length);
  if (pbFormat != nullptr) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::InitMediaType() {
  FreeMediaType(*this);
  majortype = GUID_NULL;
  subtype = GUID_NULL;
  formattype = GUID_NULL;
  bFixedSizeSamples = TRUE;
  bTemporalCompression = FALSE;
  lSampleSize = 1;
  pUnk = nullptr;
}

bool CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// Wildcards count in partial only; a GUID_NULL in this object does not match a specific GUID
// there. The format block is compared only when partial names a format type.
bool CMediaType::MatchesPartial(const CMediaType* partial) const {
  if (partial == nullptr) return true;
  if (partial->majortype != GUID_NULL && partial->majortype != majortype) return false;
  if (partial->subtype != GUID_NULL && partial->subtype != subtype) return false;
  if (partial->formattype != GUID_NULL) {
    if (partial->formattype != formattype) return false;
    if (partial->cbFormat != cbFormat) return false;
    if (cbFormat != 0 && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0) return false;
  }
  return true;
}
