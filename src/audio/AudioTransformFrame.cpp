#include "audio/AudioTransformFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "audio/AudioFilterCommon.h"

using namespace audio_filters;

namespace {
thread_local HRESULT g_ignored = S_OK;  // CPersistStream's status, never examined; one per thread
constexpr LONG kFrameBytes = CAudioTransformFrame::kOutputChannels * 2;

std::int16_t ReadLe16(const BYTE* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
void WriteLe16(BYTE* p, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<BYTE>(u & 0xFF);
  p[1] = static_cast<BYTE>(u >> 8);
}

// What Transform writes, whatever the input's own sample format says: eight channels of
// 16-bit integer PCM at the input's rate.
bool BuildOutputType(const WAVEFORMATEX& in, CMediaType* out) {
  WAVEFORMATEX written = in;
  written.wFormatTag = WAVE_FORMAT_PCM;
  written.wBitsPerSample = 16;
  return BuildExtensibleType(written, CAudioTransformFrame::kOutputChannels, CAudioTransformFrame::kChannelMask, out);
}

// Input Transform reads correctly: integer PCM of 16 bits, one or two channels, each frame
// exactly channels x 2 bytes.
bool IsReadableLayout(const WAVEFORMATEX& w) {
  return w.wFormatTag == WAVE_FORMAT_PCM && w.wBitsPerSample == 16 && (w.nChannels == 1 || w.nChannels == 2) &&
         w.nBlockAlign == w.nChannels * 2;
}
}  // namespace

CAudioTransformFrame::CAudioTransformFrame(LPUNKNOWN outer)
    : CTransformFilter(nullptr, outer, CLSID_AudioTransformFrame), CPersistStream(outer, &g_ignored) {}

CAudioTransformFrame::~CAudioTransformFrame() = default;

CAudioTransformFrame* CAudioTransformFrame::CreateInstance(LPUNKNOWN outer, HRESULT* status) {
  auto* filter = new (std::nothrow) CAudioTransformFrame(outer);
  if (filter == nullptr && status != nullptr) *status = E_OUTOFMEMORY;
  return filter;
}

STDMETHODIMP CAudioTransformFrame::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IAudioTransformFrame) return GetInterface(static_cast<IAudioTransformFrame*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

void CAudioTransformFrame::SetChannelMatrix(const float* values, int count) {
  if (values == nullptr || count < 0) return;
  std::array<float, kOutputChannels> gains;
  gains.fill(1.0f);
  std::copy_n(values, std::min(count, kOutputChannels), gains.begin());
  std::scoped_lock guard(stateMutex_);
  matrix = gains;
}

std::array<float, CAudioTransformFrame::kOutputChannels> CAudioTransformFrame::EffectiveGains() {
  std::scoped_lock guard(stateMutex_);
  return matrix;
}

std::int16_t CAudioTransformFrame::Scale(std::int32_t s, float gain) {
  const float v = static_cast<float>(s) * gain;
  if (std::isnan(v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(v));  // truncates toward zero
}

STDMETHODIMP CAudioTransformFrame::GetSetting(LONGLONG* value) {
  CAutoLock guard(&lock);
  if (value == nullptr) return E_POINTER;
  *value = setting;
  return S_OK;
}

STDMETHODIMP CAudioTransformFrame::SetSetting(LONGLONG value) {
  CAutoLock guard(&lock);
  setting = value;
  CTransformOutputPin* out = OutputPin();
  if (out != nullptr && out->IsConnected() && out->CurrentMediaType().Format() != nullptr) {
    const CMediaType current = out->CurrentMediaType();
    ReconnectPin(out, &current);
  }
  return S_OK;
}

STDMETHODIMP CAudioTransformFrame::GetPages(CAUUID* pages) {
  return GetOnePage(pages, CLSID_AudioTransformFramePropertyPage);
}

HRESULT CAudioTransformFrame::CheckInputType(const CMediaType* mtIn) {
  const HRESULT hr = CheckPcmInput(mtIn);
  if (FAILED(hr)) return hr;
  WAVEFORMATEX w;
  std::memcpy(&w, mtIn->Format(), sizeof w);
  if (!IsReadableLayout(w)) return VFW_E_TYPE_NOT_ACCEPTED;
  std::scoped_lock guard(stateMutex_);
  return inputType.Set(*mtIn);
}

HRESULT CAudioTransformFrame::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!HasPlainWaveFormat(mtIn) || mtOut == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*mtOut->FormatType() != FORMAT_WaveFormatEx && *mtOut->FormatType() != GUID_NULL) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mtOut->FormatLength() != sizeof(WAVEFORMATEXTENSIBLE) || mtOut->Format() == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX a, b;
  std::memcpy(&a, mtIn->Format(), sizeof a);
  std::memcpy(&b, mtOut->Format(), sizeof b);
  if (!IsReadableLayout(a)) return VFW_E_TYPE_NOT_ACCEPTED;
  // The output type must say what Transform writes: eight 16-bit PCM channels at the input's
  // rate.
  if (a.nSamplesPerSec != b.nSamplesPerSec || b.wBitsPerSample != 16 || b.nChannels != kOutputChannels ||
      b.nBlockAlign != kFrameBytes || *mtOut->Subtype() != MEDIASUBTYPE_PCM)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (!IsPcmAudio(mtIn)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CAudioTransformFrame::GetMediaType(int position, CMediaType* type) {
  if (!InputPin()->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (type == nullptr) return E_POINTER;
  std::scoped_lock guard(stateMutex_);
  if (!HasPlainWaveFormat(&inputType)) return E_UNEXPECTED;
  WAVEFORMATEX in;
  std::memcpy(&in, inputType.Format(), sizeof in);
  if (!BuildOutputType(in, type)) return E_OUTOFMEMORY;
  return outputType.Set(*type);
}

HRESULT CAudioTransformFrame::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  if (!InputPin()->IsConnected()) return E_UNEXPECTED;
  if (allocator == nullptr || properties == nullptr) return E_POINTER;
  WAVEFORMATEX in;
  {
    std::scoped_lock guard(stateMutex_);
    if (!HasPlainWaveFormat(&inputType)) return E_UNEXPECTED;
    std::memcpy(&in, inputType.Format(), sizeof in);
  }
  if (in.nChannels != 1 && in.nChannels != 2) return E_UNEXPECTED;
  // The output of the largest sample upstream can send (each input frame of 2 bytes per
  // channel becomes one output frame of kFrameBytes), and at least half a second of output.
  // Formed in 64 bits; an expansion beyond the LONG range refuses the connection.
  const std::int64_t expansion = kFrameBytes / (2 * in.nChannels);
  const std::int64_t needed = UpstreamBufferSize(InputPin()) * expansion;
  const std::int64_t halfSecond = static_cast<std::int64_t>(in.nSamplesPerSec) * kFrameBytes / 2;
  const std::int64_t wanted = halfSecond <= std::numeric_limits<LONG>::max() ? std::max(needed, halfSecond) : needed;
  return RequestOneBuffer(allocator, *properties, wanted);
}

HRESULT CAudioTransformFrame::Transform(IMediaSample* in, IMediaSample* out) {
  if (in == nullptr || out == nullptr) return E_POINTER;
  std::array<float, kOutputChannels> gains;
  WORD channels = 0;
  {
    std::scoped_lock guard(stateMutex_);
    gains = matrix;
    if (HasPlainWaveFormat(&inputType)) {
      WAVEFORMATEX wfx;
      std::memcpy(&wfx, inputType.Format(), sizeof wfx);
      channels = wfx.nChannels;
    }
  }
  if (channels != 1 && channels != 2) return E_UNEXPECTED;

  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst))) return E_UNEXPECTED;
  const LONG valid = std::max<LONG>(in->GetActualDataLength(), 0);
  const LONG values = valid / 2;
  // Frames of input: each value (mono) or each whole pair (stereo; a trailing odd value is not
  // a frame). The output buffer holds the expansion of upstream's largest sample
  // (DecideBufferSize); the bound only guards against a sample from some other allocator.
  const LONG inFrames = channels == 1 ? values : values / 2;
  const LONG frames = std::min(inFrames, std::max<LONG>(out->GetSize(), 0) / kFrameBytes);
  for (LONG k = 0; k < frames; ++k) {
    std::int32_t s;
    if (channels == 1) {
      s = ReadLe16(src + 2 * k);
    } else {
      s = (static_cast<std::int32_t>(ReadLe16(src + 4 * k)) + ReadLe16(src + 4 * k + 2)) / 2;
    }
    BYTE* frame = dst + static_cast<size_t>(k) * kFrameBytes;
    for (int ch = 0; ch < kOutputChannels; ++ch) WriteLe16(frame + 2 * ch, Scale(s, gains[ch]));
  }

  REFERENCE_TIME start = 0, end = 0;
  if (in->GetTime(&start, &end) == S_OK) out->SetTime(&start, &end);
  LONGLONG mstart = 0, mend = 0;
  if (in->GetMediaTime(&mstart, &mend) == S_OK) out->SetMediaTime(&mstart, &mend);
  HRESULT hr = CopySyncPoint(in, out);
  if (FAILED(hr)) return hr;

  // A per-sample type describes the input; the output gets the eight-channel type built from
  // it (passing the input's own type on would tell the renderer the wrong channel count).
  AM_MEDIA_TYPE* mt = nullptr;
  if (in->GetMediaType(&mt) == S_OK && mt != nullptr) {
    CMediaType inType(*mt);
    CMediaType outType;
    bool built = false;
    if (HasPlainWaveFormat(&inType)) {
      WAVEFORMATEX wfx;
      std::memcpy(&wfx, inType.Format(), sizeof wfx);
      built = BuildOutputType(wfx, &outType);
    }
    // Never leave the input's own type (copied onto the output sample before Transform) on
    // eight-channel data.
    out->SetMediaType(built ? &outType : nullptr);
  } else {
    out->SetMediaType(nullptr);
  }
  DeleteMediaType(mt);
  hr = CopyPrerollAndDiscontinuity(in, out);
  if (FAILED(hr)) return hr;
  out->SetActualDataLength(frames * kFrameBytes);
  return S_OK;
}
