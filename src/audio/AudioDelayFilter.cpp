/*
 * Implements a DirectShow transform that copies sample bytes unchanged and moves only the time
 * stamps. The input type accepted during connection is kept in inputType, and both the output type
 * and the buffer size are derived from that copy, so neither can be worked out before a type has
 * been accepted. While streaming, one reading of the delay serves for all the stamps of a sample.
 * The value behind GetSetting and SetSetting is separate and takes no part in the shift.
 */
#include "audio/AudioDelayFilter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "audio/AudioFilterCommon.h"

using namespace audio_filters;

namespace {
thread_local HRESULT g_ignored = S_OK;  // CPersistStream's status, never examined; one per thread
}

CAudioDelayFilter::CAudioDelayFilter(LPUNKNOWN outer)
    : CTransformFilter(nullptr, outer, CLSID_AudioDelayFilter), CPersistStream(outer, &g_ignored) {}

CAudioDelayFilter::~CAudioDelayFilter() = default;

CAudioDelayFilter* CAudioDelayFilter::CreateInstance(LPUNKNOWN outer, HRESULT* status) {
  auto* filter = new (std::nothrow) CAudioDelayFilter(outer);
  // Status is written only on failure, so a caller that tests it must set it to a success value
  // beforehand.
  if (filter == nullptr && status != nullptr) *status = E_OUTOFMEMORY;
  return filter;
}

STDMETHODIMP CAudioDelayFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // IUnknown is inherited through several bases; the cast picks the one whose method table matches
  // the interface asked for, and GetInterface adds the caller's reference.
  if (riid == IID_IAudioDelayFilter) return GetInterface(static_cast<IAudioDelayFilter*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAudioDelayFilter::GetSetting(LONGLONG* value) {
  CAutoLock guard(&lock);
  if (value == nullptr) return E_POINTER;
  *value = setting;
  return S_OK;
}

STDMETHODIMP CAudioDelayFilter::SetSetting(LONGLONG value) {
  CAutoLock guard(&lock);
  setting = value;
  CTransformOutputPin* out = OutputPin();
  if (out != nullptr && out->IsConnected() && out->CurrentMediaType().Format() != nullptr) {
    // Copied first, so the type passed to ReconnectPin stays intact even if the pin's own type is
    // replaced meanwhile.
    const CMediaType current = out->CurrentMediaType();
    ReconnectPin(out, &current);
  }
  return S_OK;
}

STDMETHODIMP CAudioDelayFilter::GetPages(CAUUID* pages) { return GetOnePage(pages, CLSID_AudioDelayPropertyPage); }

HRESULT CAudioDelayFilter::CheckInputType(const CMediaType* mtIn) {
  const HRESULT hr = CheckPcmInput(mtIn);
  if (FAILED(hr)) return hr;
  // Only a type that passed the check replaces the stored one; a refused type leaves the previous
  // copy in place. A failure in Set is returned and so refuses the type too.
  std::scoped_lock guard(typeMutex_);
  return inputType.Set(*mtIn);
}

HRESULT CAudioDelayFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!HasPlainWaveFormat(mtIn) || mtOut == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*mtOut->FormatType() != FORMAT_WaveFormatEx && *mtOut->FormatType() != GUID_NULL) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mtOut->FormatLength() != sizeof(WAVEFORMATEXTENSIBLE) || mtOut->Format() == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX a, b;
  std::memcpy(&a, mtIn->Format(), sizeof a);
  std::memcpy(&b, mtOut->Format(), sizeof b);
  // These four must agree because the bytes are copied as they are. The format tag is left out of
  // the comparison, since the type GetMediaType offers is tagged extensible while the input is
  // tagged PCM or float.
  if (a.nChannels != b.nChannels || a.nSamplesPerSec != b.nSamplesPerSec || a.wBitsPerSample != b.wBitsPerSample ||
      a.nBlockAlign != b.nBlockAlign)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (!IsPcmAudio(mtIn)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CAudioDelayFilter::GetMediaType(int position, CMediaType* type) {
  if (!InputPin()->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (type == nullptr) return E_POINTER;
  WAVEFORMATEX in;
  {
    // The mutex is held just for this copy, so the output type is built, and its memory allocated,
    // without it.
    std::scoped_lock guard(typeMutex_);
    if (!HasPlainWaveFormat(&inputType)) return E_UNEXPECTED;
    std::memcpy(&in, inputType.Format(), sizeof in);
  }
  return BuildExtensibleType(in, in.nChannels, 0, type) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAudioDelayFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  if (!InputPin()->IsConnected()) return E_UNEXPECTED;
  if (allocator == nullptr || properties == nullptr) return E_POINTER;
  WAVEFORMATEX in;
  {
    std::scoped_lock guard(typeMutex_);
    if (!HasPlainWaveFormat(&inputType)) return E_UNEXPECTED;
    std::memcpy(&in, inputType.Format(), sizeof in);
  }
  // Each output sample carries one input sample whole, so the buffer holds the largest one
  // upstream can send; and at least one second of audio, as the format states it (a rate
  // beyond the LONG range states nothing usable).
  const std::int64_t upstream = UpstreamBufferSize(InputPin());
  const std::int64_t oneSecond = in.nAvgBytesPerSec <= static_cast<DWORD>(std::numeric_limits<LONG>::max())
                                     ? static_cast<std::int64_t>(in.nAvgBytesPerSec)
                                     : 0;
  // 16-bit stereo at 48,000 Hz states 192,000 bytes a second, so an upstream size of 8,192 leads
  // to a request for 192,000. If both values are 0, RequestOneBuffer refuses with E_UNEXPECTED.
  return RequestOneBuffer(allocator, *properties, std::max(upstream, oneSecond));
}

HRESULT CAudioDelayFilter::Transform(IMediaSample* in, IMediaSample* out) {
  if (in == nullptr || out == nullptr) return E_POINTER;
  // Formed in 64 bits: delays beyond about 214 seconds do not wrap.
  const REFERENCE_TIME d = static_cast<REFERENCE_TIME>(delayMs.load(std::memory_order_relaxed)) * MILLISECONDS;

  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst))) return E_UNEXPECTED;
  // The buffer is as large as upstream's (DecideBufferSize); the bound only guards against a
  // sample from some other allocator, and the length then says what was copied.
  const LONG length = std::clamp<LONG>(in->GetActualDataLength(), 0, std::max<LONG>(out->GetSize(), 0));
  if (length > 0) std::memcpy(dst, src, static_cast<size_t>(length));

  REFERENCE_TIME start = 0, end = 0;
  const HRESULT timeResult = in->GetTime(&start, &end);
  if (timeResult == S_OK) {
    REFERENCE_TIME s = ShiftEarlier(start, d), e = ShiftEarlier(end, d);
    out->SetTime(&s, &e);
  } else if (timeResult == VFW_S_NO_STOP_TIME) {
    REFERENCE_TIME s = ShiftEarlier(start, d);  // a start time only: it moves all the same
    out->SetTime(&s, nullptr);
  }
  LONGLONG mstart = 0, mend = 0;
  if (in->GetMediaTime(&mstart, &mend) == S_OK) {
    LONGLONG s = ShiftEarlier(mstart, d), e = ShiftEarlier(mend, d);
    out->SetMediaTime(&s, &e);
  }
  HRESULT hr = CopySyncPoint(in, out);
  if (FAILED(hr)) return hr;
  // Stays null when the sample carries no type of its own, and passing null on clears any type the
  // output sample had. GetMediaType hands over an allocated copy, which must be freed here once
  // the output has taken its own.
  AM_MEDIA_TYPE* mt = nullptr;
  in->GetMediaType(&mt);
  out->SetMediaType(mt);
  DeleteMediaType(mt);
  hr = CopyPrerollAndDiscontinuity(in, out);
  if (FAILED(hr)) return hr;
  // Reached only when all flags were copied; it states the bytes really written, which may be
  // fewer than the buffer holds.
  out->SetActualDataLength(length);
  return S_OK;
}
