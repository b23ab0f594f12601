/*
 * Stateless helpers for connecting audio pins and for carrying sample properties across. The
 * format checks come first: they establish that a block is exactly one WAVEFORMATEX, which makes
 * the fixed-size copies out of it valid. Buffer sizing pairs a query of the upstream allocator
 * with a request to the downstream one.
 */
#include "audio/AudioFilterCommon.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace audio_filters {

bool IsPcmAudio(const CMediaType* type) {
  return type != nullptr && *type->Type() == MEDIATYPE_Audio && *type->Subtype() == MEDIASUBTYPE_PCM;
}

bool HasPlainWaveFormat(const CMediaType* type) {
  // The length must match exactly, so an extensible block or one with extra bytes after the header
  // fails here.
  return type != nullptr && *type->FormatType() == FORMAT_WaveFormatEx &&
         type->FormatLength() == sizeof(WAVEFORMATEX) && type->Format() != nullptr;
}

HRESULT CheckPcmInput(const CMediaType* type) {
  if (!HasPlainWaveFormat(type)) return E_INVALIDARG;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, type->Format(), sizeof wfx);
  if (wfx.wFormatTag != WAVE_FORMAT_PCM && wfx.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) return E_INVALIDARG;
  // The subtype must be PCM even when the tag says float, so a type with the IEEE float subtype
  // ends here with E_FAIL.
  if (!IsPcmAudio(type)) return E_FAIL;
  return S_OK;
}

bool BuildExtensibleType(const WAVEFORMATEX& in, WORD channels, DWORD channelMask, CMediaType* out) {
  WAVEFORMATEXTENSIBLE ext{};
  ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  ext.Format.nChannels = channels;
  ext.Format.nSamplesPerSec = in.nSamplesPerSec;
  // Multiplied before dividing: 48,000 Hz x 16 bits x 8 channels is 6,144,000 bits, or 768,000
  // bytes a second, with a block of 16 bytes.
  ext.Format.nAvgBytesPerSec = static_cast<DWORD>(
      static_cast<std::uint32_t>(in.nSamplesPerSec) * in.wBitsPerSample * channels / 8u);
  ext.Format.nBlockAlign = static_cast<WORD>(in.wBitsPerSample * channels / 8);
  ext.Format.wBitsPerSample = in.wBitsPerSample;
  ext.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  ext.Samples.wValidBitsPerSample = in.wBitsPerSample;
  ext.dwChannelMask = channelMask;
  // The input's tag survives only here, because the new tag is always extensible; the same GUID
  // becomes the media subtype below, so the two agree.
  ext.SubFormat = in.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;

  out->InitMediaType();
  out->SetType(&MEDIATYPE_Audio);
  out->SetSubtype(&ext.SubFormat);
  out->SetFormatType(&FORMAT_WaveFormatEx);
  out->SetTemporalCompression(FALSE);
  out->SetSampleSize(1);
  return out->SetFormat(reinterpret_cast<const BYTE*>(&ext), sizeof ext);
}

namespace {
// S_OK -> TRUE, S_FALSE -> FALSE, anything else -> failure.
HRESULT CopyFlag(HRESULT answer, IMediaSample* out, HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL)) {
  // Tested before the setter runs, so a failed query leaves the output's flag as it was.
  if (answer != S_OK && answer != S_FALSE) return E_UNEXPECTED;
  (out->*set)(answer == S_OK ? TRUE : FALSE);
  return S_OK;
}
}  // namespace

HRESULT CopySyncPoint(IMediaSample* in, IMediaSample* out) {
  return CopyFlag(in->IsSyncPoint(), out, &IMediaSample::SetSyncPoint);
}

HRESULT CopyPrerollAndDiscontinuity(IMediaSample* in, IMediaSample* out) {
  HRESULT hr = CopyFlag(in->IsPreroll(), out, &IMediaSample::SetPreroll);
  if (FAILED(hr)) return hr;
  return CopyFlag(in->IsDiscontinuity(), out, &IMediaSample::SetDiscontinuity);
}

HRESULT GetOnePage(CAUUID* pages, REFCLSID page) {
  if (pages == nullptr) return E_POINTER;
  pages->cElems = 1;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) return E_OUTOFMEMORY;
  pages->pElems[0] = page;
  return S_OK;
}

LONG UpstreamBufferSize(CBaseInputPin* input) {
  // PeekAllocator adds no reference, so there is nothing to release here.
  IMemAllocator* allocator = input != nullptr ? input->PeekAllocator() : nullptr;
  if (allocator == nullptr) return 0;
  ALLOCATOR_PROPERTIES props{};
  if (FAILED(allocator->GetProperties(&props))) return 0;
  return std::max<LONG>(props.cbBuffer, 0);
}

HRESULT RequestOneBuffer(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& properties, std::int64_t bytes) {
  // Must precede the narrowing cast below, which could not hold a larger value.
  if (bytes > std::numeric_limits<LONG>::max()) return E_OUTOFMEMORY;
  if (bytes < 1) return E_UNEXPECTED;
  ALLOCATOR_PROPERTIES request = properties;
  request.cBuffers = 1;
  request.cbBuffer = static_cast<LONG>(bytes);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(&request, &actual);
  return FAILED(hr) ? hr : S_OK;
}

REFERENCE_TIME ShiftEarlier(REFERENCE_TIME t, REFERENCE_TIME d) {
  REFERENCE_TIME shifted = 0;
  if (!__builtin_sub_overflow(t, d, &shifted)) return shifted;
  // Overflow needs t and d of opposite signs, so the sign of d tells which end was passed: a
  // negative d pushes the time later, to the maximum, a positive one to the minimum. Without
  // overflow, t = 1000 and d = 300 give 700, and d = -300 gives 1300.
  return d < 0 ? std::numeric_limits<REFERENCE_TIME>::max() : std::numeric_limits<REFERENCE_TIME>::min();
}

}  // namespace audio_filters
