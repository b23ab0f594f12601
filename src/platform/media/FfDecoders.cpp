/*
 * Implements two DirectShow filters that pass compressed samples to libavcodec-based decoders and
 * send the resulting pictures or PCM downstream. Setting the input type opens the decoder and
 * records the size or rate from which output types, checks and buffer sizes are worked out. While
 * streaming, Receive calls BeforeSend, sends the data and calls DeliverDecoded, which fills output
 * samples until the decoder has no more to give. For video, BeforeSend also settles the thread
 * count, on the first sample after a start or flush and later at key frames, using times and
 * picture counts gathered since the last retune. A gap is remembered in m_discontinuity until the
 * next sample goes out.
 */
#include "platform/media/FfDecoders.h"

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "platform/media/MediaTypes.h"

namespace fw::media {

const CLSID CLSID_FwVideoDecoder{0xF1E10004, 0x7A3C, 0x4B52, {0x9E, 0x61, 0x46, 0x57, 0x4D, 0x45, 0x44, 0x49}};
const CLSID CLSID_FwAudioDecoder{0xF1E10005, 0x7A3C, 0x4B52, {0x9E, 0x61, 0x46, 0x57, 0x4D, 0x45, 0x44, 0x49}};

namespace {

// These counts are floors: DecideBufferSize keeps a larger request from downstream.
constexpr int kVideoOutputBuffers = 3;
constexpr int kAudioOutputBuffers = 8;

// Codec parameters of a media type, owned.
struct CodecParameters {
  // The allocation can fail, so users test value for null before filling it.
  AVCodecParameters* value = avcodec_parameters_alloc();
  ~CodecParameters() { avcodec_parameters_free(&value); }
  CodecParameters() = default;
  // A copy would free the same parameters twice.
  CodecParameters(const CodecParameters&) = delete;
  CodecParameters& operator=(const CodecParameters&) = delete;
};

template <typename Filter>
HRESULT CreateTransform(LPUNKNOWN outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // The filters' constructors pass a null outer object to the base, so they cannot be aggregated.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* filter = new Filter();
  // A new object starts with a count of zero. This reference keeps it alive during the query, and
  // the release below deletes it if the query failed, so no separate cleanup path is needed.
  filter->NonDelegatingAddRef();
  const HRESULT hr = filter->NonDelegatingQueryInterface(riid, ppv);
  filter->NonDelegatingRelease();
  return hr;
}

bool IsUncompressedRgb(REFGUID subtype) { return subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_ARGB32; }

}  // namespace

// ---- Video ------------------------------------------------------------------------------------

CFfVideoDecoder::CFfVideoDecoder() : CFfDecoderFilter("FfVideoDecoder", nullptr, CLSID_FwVideoDecoder) {}
CFfVideoDecoder::~CFfVideoDecoder() = default;

HRESULT CFfVideoDecoder::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
  return CreateTransform<CFfVideoDecoder>(outer, riid, ppv);
}

HRESULT CFfVideoDecoder::CheckInputType(const CMediaType* mtIn) {
  if (mtIn == nullptr) return E_POINTER;
  if (mtIn->majortype != MEDIATYPE_Video || IsUncompressedRgb(mtIn->subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
  CodecParameters par;
  if (par.value == nullptr || !CodecParametersFromMediaType(*mtIn, par.value)) return VFW_E_TYPE_NOT_ACCEPTED;
  // The only proof that a type is decodable is opening a decoder for it. This one closes on
  // return; SetMediaType opens the one that is kept.
  VideoDecoder probe;
  return probe.Open(par.value, 1) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Fills the proposal at a position, or returns false past the end and before an input type has set
// the size. Slot 0 is packed, 1 is top-down RGB32 and 2 is bottom-up. With m_native at Bgra the
// position shifts by one: 0 becomes slot 1, 1 becomes slot 2, and 2 becomes 3, which ends the
// list.
bool CFfVideoDecoder::OutputType(int position, CMediaType* type) {
  const bool packed = m_native != PixelLayout::Bgra;
  if (!packed) ++position;  // no packed proposal
  if (position < 0 || position > 2 || m_width <= 0) return false;
  type->InitMediaType();
  // The block belongs to the media type. vih and bmi point into it, so the writes further down,
  // after SetType and SetFormatType, still land in the proposal.
  BYTE* block = type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
  if (block == nullptr) return false;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  std::memset(vih, 0, sizeof *vih);
  vih->rcSource = RECT{0, 0, m_width, m_height};
  vih->rcTarget = vih->rcSource;
  vih->AvgTimePerFrame = m_frameDuration;
  BITMAPINFOHEADER& bmi = vih->bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = m_width;
  bmi.biPlanes = 1;
  type->SetType(&MEDIATYPE_Video);
  type->SetFormatType(&FORMAT_VideoInfo);
  type->SetTemporalCompression(FALSE);
  if (position == 0) {
    const DWORD fourcc = m_native == PixelLayout::Yuy2 ? MakeFourCC('Y', 'U', 'Y', '2') : MakeFourCC('U', 'Y', 'V', 'Y');
    const GUID subtype = FourCCGuid(fourcc);
    bmi.biHeight = m_height;
    bmi.biBitCount = 16;
    bmi.biCompression = fourcc;
    // Two bytes per pixel with no row padding: 1920 x 1080 gives 4,147,200 bytes, against
    // 8,294,400 for RGB32 below.
    bmi.biSizeImage = static_cast<DWORD>(m_width) * static_cast<DWORD>(m_height) * 2;
    type->SetSubtype(&subtype);
  } else {
    bmi.biHeight = position == 1 ? -m_height : m_height;
    bmi.biBitCount = 32;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = static_cast<DWORD>(m_width) * static_cast<DWORD>(m_height) * 4;
    type->SetSubtype(&MEDIASUBTYPE_RGB32);
  }
  type->SetSampleSize(bmi.biSizeImage);
  return true;
}

HRESULT CFfVideoDecoder::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (pMediaType == nullptr) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  return OutputType(iPosition, pMediaType) ? S_OK : VFW_S_NO_MORE_ITEMS;
}

HRESULT CFfVideoDecoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (mtIn == nullptr || mtOut == nullptr) return E_POINTER;
  if (mtOut->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* out = VideoBitmapHeader(*mtOut);
  const BITMAPINFOHEADER* in = VideoBitmapHeader(*mtIn);
  if (out == nullptr || in == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  // The sign of the height only tells the row order, so sizes are compared without it: an input of
  // 1080 matches an output of -1080.
  const LONG inHeight = in->biHeight < 0 ? -in->biHeight : in->biHeight;
  const LONG outHeight = out->biHeight < 0 ? -out->biHeight : out->biHeight;
  // The width must match exactly because DeliverDecoded writes rows of m_width pixels with no
  // padding; a renderer asking for a wider stride is refused here.
  if (out->biWidth != in->biWidth || outHeight != inHeight) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mtOut->subtype == MEDIASUBTYPE_RGB32 && out->biBitCount == 32 && out->biCompression == BI_RGB) return S_OK;
  // Packed output is accepted only in the layout the open decoder reports as its own; the other
  // packed order is refused even though it has the same size.
  if (mtOut->subtype == MEDIASUBTYPE_YUY2 && m_native == PixelLayout::Yuy2) return S_OK;
  if (mtOut->subtype == MEDIASUBTYPE_UYVY && m_native == PixelLayout::Uyvy) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFfVideoDecoder::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  if (direction == PINDIR_INPUT) {
    CodecParameters par;
    if (par.value == nullptr || !CodecParametersFromMediaType(*pmt, par.value)) return VFW_E_TYPE_NOT_ACCEPTED;
    // One thread until streaming starts: threads come from the budget then.
    auto decoder = std::make_unique<VideoDecoder>();
    if (!decoder->Open(par.value, 1)) return VFW_E_TYPE_NOT_ACCEPTED;
    REFERENCE_TIME avg = 0;
    VideoBitmapHeader(*pmt, &avg);
    m_width = par.value->width;
    m_height = par.value->height;
    // Without a frame time in the type, 333333 units of 100 ns (about 33.3 ms, 30 pictures a
    // second) stand in. The duration is therefore above zero after this, which the end times of
    // pictures lacking their own duration rely on.
    m_frameDuration = avg > 0 ? avg : 333333;
    m_native = decoder->NativeLayout();
    // Opening happens before the lock is taken, so a slow open does not hold it. The swap also
    // destroys any earlier decoder, which must not be in use by the streaming thread then.
    CAutoLock lock(&m_csReceive);
    m_decoder = std::move(decoder);
    return S_OK;
  }
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(*pmt);
  if (bmi == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  // Anything that is neither YUY2 nor UYVY counts as Bgra, which is sound because CheckTransform
  // lets through only RGB32 besides those two.
  m_layout = pmt->subtype == MEDIASUBTYPE_YUY2 ? PixelLayout::Yuy2 : pmt->subtype == MEDIASUBTYPE_UYVY ? PixelLayout::Uyvy : PixelLayout::Bgra;
  // Only RGB uses the height's sign for row order: 1080 means bottom-up, -1080 top-down. Packed
  // types carry a positive height too but are written top-down.
  m_bottomUp = m_layout == PixelLayout::Bgra && bmi->biHeight > 0;
  return S_OK;
}

HRESULT CFfVideoDecoder::BreakConnect(PIN_DIRECTION dir) {
  if (dir == PINDIR_INPUT) {
    // The lock keeps the decoder from being destroyed in the middle of a Receive. The zero width
    // set below also makes OutputType offer nothing until the next input type.
    CAutoLock lock(&m_csReceive);
    m_decoder.reset();
    m_width = m_height = 0;
  }
  return S_OK;
}

HRESULT CFfVideoDecoder::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
  if (pAllocator == nullptr || pprop == nullptr) return E_POINTER;
  const LONG frameBytes = m_width * m_height * (m_layout == PixelLayout::Bgra ? 4 : 2);
  // Starts from what downstream asked for and only raises it, so its larger counts, sizes or
  // alignment survive.
  ALLOCATOR_PROPERTIES want = *pprop;
  want.cBuffers = std::max<LONG>(want.cBuffers, kVideoOutputBuffers);
  want.cbBuffer = std::max<LONG>(want.cbBuffer, frameBytes);
  want.cbAlign = std::max<LONG>(want.cbAlign, 16);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAllocator->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may settle on other values than requested. A buffer smaller than one whole
  // picture is useless, since a picture is never split over samples.
  return actual.cbBuffer >= frameBytes ? S_OK : E_FAIL;
}

// Delivers each picture the decoder has ready, possibly none. A result other than 1 from Receive
// ends the loop with S_OK; a failure to get or deliver a sample ends it early and goes back to the
// caller.
HRESULT CFfVideoDecoder::DeliverDecoded() {
  const int bytesPerPixel = m_layout == PixelLayout::Bgra ? 4 : 2;
  const LONG frameBytes = m_width * m_height * bytesPerPixel;
  while (m_decoder->Receive() == 1) {
    const int64_t t = m_decoder->PictureTimestamp();
    const int64_t pictureDuration = m_decoder->PictureDuration() > 0 ? m_decoder->PictureDuration() : m_frameDuration;
    // Tests the picture's end, not its start. With a duration of 333333, a start of -400000 ends
    // at -66667 and is dropped, while a start of -300000 ends at 33333 and is delivered. Dropped
    // pictures take no output buffer and do not count in m_tunePictures.
    if (t != AV_NOPTS_VALUE && t + pictureDuration <= 0) continue;  // before the segment
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    // A failed conversion costs one picture: the sample is returned unsent, the next one is marked
    // as a discontinuity, and the loop goes on.
    if (out->GetSize() < frameBytes || !m_decoder->Convert(m_layout, dst, m_width * bytesPerPixel, m_width, m_height, m_bottomUp)) {
      out->Release();
      m_discontinuity = true;
      continue;
    }
    out->SetActualDataLength(frameBytes);
    if (t != AV_NOPTS_VALUE) {
      REFERENCE_TIME start = t;
      REFERENCE_TIME end = t + pictureDuration;
      out->SetTime(&start, &end);
    }
    // A decoded picture depends on no other, so each one is a sync point whatever its compressed
    // frame was.
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
    m_discontinuity = false;
    hr = m_pOutput->Deliver(out);
    out->Release();
    ++m_tunePictures;
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

namespace {
// A steady clock does not jump when the system time is changed; only differences between two
// readings mean anything.
int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

int CFfVideoDecoder::DecoderThreadsForTesting() {
  CAutoLock lock(&m_csReceive);
  return m_decoder && m_decoder->IsOpen() ? m_decoder->Threads() : 0;
}

HRESULT CFfVideoDecoder::StartStreaming() {
  // The count is not chosen here but in BeforeSend, because it also depends on the first sample's
  // start time.
  m_lease = std::make_unique<DecoderThreadBudget::Lease>(*m_budget);
  m_restart = true;
  m_paced = m_pClock != nullptr;  // the filter lock is held: the clock is set before pausing
  return S_OK;
}

HRESULT CFfVideoDecoder::StopStreaming() {
  // The base flushes the decoder before the lease goes. With m_lease null, BeforeSend leaves the
  // decoder alone.
  CFfDecoderFilter::StopStreaming();
  // A stopped decoder runs nothing: its lease goes, and its (idle) threads stay until the next
  // start sets its count again, so a stop and start of the same movie reuses its pictures.
  m_lease.reset();
  m_restart = true;
  return S_OK;
}

HRESULT CFfVideoDecoder::EndFlush() {
  {
    // The flag makes the next sample retune without draining. The lock is given up before the base
    // version runs, which takes it itself to flush the decoder.
    CAutoLock lock(&m_csReceive);
    m_restart = true;
  }
  return CFfDecoderFilter::EndFlush();
}

// The decoder's time counters keep running, so their present values are stored and BeforeSend
// works with the differences.
void CFfVideoDecoder::RestartTuning() {
  m_tuneStartNs = SteadyNanoseconds();
  m_tuneDecodingNs = m_decoder->DecodingNanoseconds();
  m_tuneConvertingNs = m_decoder->ConvertingNanoseconds();
  m_tunePictures = 0;
}

HRESULT CFfVideoDecoder::Retune(int wanted, bool drain) {
  RestartTuning();
  if (!m_decoder->CanReopen()) {
    // The decoder keeps its count, so the lease is told what it runs rather than what was wanted.
    m_lease->Take(m_decoder->Threads());
    return S_OK;
  }
  const int count = m_lease->Take(wanted);
  if (count == m_decoder->Threads()) return S_OK;
  HRESULT hr = S_OK;
  // Reopening loses the pictures still inside, so they are delivered first. A delivery failure
  // does not stop the reopening; it is returned at the end, and Receive then does not send the
  // sample.
  if (drain) {
    m_decoder->SendEnd();
    hr = DeliverDecoded();
  }
  // If the granted count cannot be opened, one thread is tried. Should that fail too, the decoder
  // stays closed and Receive answers E_FAIL.
  if (!m_decoder->Reopen(count)) m_decoder->Reopen(1);
  // Records the count that really runs, which differs from the grant after the fallback.
  m_lease->Take(m_decoder->IsOpen() ? m_decoder->Threads() : 1);
  // Measures afresh, so the time spent draining and reopening does not count in the next decision.
  RestartTuning();
  return hr;
}

HRESULT CFfVideoDecoder::BeforeSend(IMediaSample* sample) {
  if (!m_lease) return S_OK;
  if (m_restart) {
    // Nothing is held after a start or a flush: open with the start count.
    m_restart = false;
    REFERENCE_TIME start = 0, end = 0;
    int64_t before = 0;
    // Counts the pictures to be decoded before stream time 0: a start of -10000000 (one second
    // early) at 333333 per picture gives 30. StartThreads takes this into account.
    if (SUCCEEDED(sample->GetTime(&start, &end)) && start < 0 && m_frameDuration > 0) before = -start / m_frameDuration;
    return Retune(DecoderThreadTuning::StartThreads(m_lease->Share(), m_paced, before), false);
  }
  // Later changes wait for a key frame, because a reopened decoder has no earlier pictures to
  // refer to, and for enough pictures to make the measure meaningful.
  if (sample->IsSyncPoint() != S_OK || m_tunePictures < DecoderThreadTuning::kTunePictures) return S_OK;
  const int64_t elapsed = SteadyNanoseconds() - m_tuneStartNs;
  // Share of the elapsed time: 1.5 s of decoding in 2 s gives 0.75. No elapsed time gives 0
  // instead of a division by zero.
  const auto fraction = [&](int64_t ns) { return elapsed > 0 ? static_cast<double>(ns) / static_cast<double>(elapsed) : 0.0; };
  const double decoding = fraction(m_decoder->DecodingNanoseconds() - m_tuneDecodingNs);
  const double converting = fraction(m_decoder->ConvertingNanoseconds() - m_tuneConvertingNs);
  const int wanted = DecoderThreadTuning::AtKeyFrame(m_decoder->Threads(), m_lease->Share(), decoding);
  HRESULT hr = S_OK;
  if (wanted == m_decoder->Threads())
    RestartTuning();
  else
    hr = Retune(wanted, true);
  // Runs after a possible Retune, so it sees the new decoder thread count, while the converting
  // share is the one measured before it.
  m_decoder->SetConvertThreads(
      DecoderThreadTuning::ConvertThreads(m_decoder->Threads(), VideoDecoder::kMaxConvertThreads, converting));
  return hr;
}


// ---- Audio ------------------------------------------------------------------------------------

CFfAudioDecoder::CFfAudioDecoder() : CFfDecoderFilter("FfAudioDecoder", nullptr, CLSID_FwAudioDecoder) {}
CFfAudioDecoder::~CFfAudioDecoder() = default;

HRESULT CFfAudioDecoder::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
  return CreateTransform<CFfAudioDecoder>(outer, riid, ppv);
}

HRESULT CFfAudioDecoder::CheckInputType(const CMediaType* mtIn) {
  if (mtIn == nullptr) return E_POINTER;
  if (mtIn->majortype != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
  CodecParameters par;
  if (par.value == nullptr || !CodecParametersFromMediaType(*mtIn, par.value)) return VFW_E_TYPE_NOT_ACCEPTED;
  AudioDecoder probe;
  return probe.Open(par.value) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFfAudioDecoder::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (pMediaType == nullptr) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  // There is a single proposal, and none while no input type has set the channel count.
  if (iPosition > 0 || m_channels <= 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  BYTE* block = pMediaType->AllocFormatBuffer(sizeof(WAVEFORMATEX));
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block);
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = static_cast<WORD>(m_channels);
  wfx->nSamplesPerSec = static_cast<DWORD>(m_rate);
  wfx->wBitsPerSample = 16;
  // One frame is a 16-bit value per channel: stereo gives 4 bytes, and at 48000 Hz 192,000 bytes a
  // second.
  wfx->nBlockAlign = static_cast<WORD>(m_channels * 2);
  wfx->nAvgBytesPerSec = wfx->nSamplesPerSec * wfx->nBlockAlign;
  wfx->cbSize = 0;
  pMediaType->SetType(&MEDIATYPE_Audio);
  pMediaType->SetSubtype(&MEDIASUBTYPE_PCM);
  pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
  pMediaType->SetTemporalCompression(FALSE);
  pMediaType->SetSampleSize(wfx->nBlockAlign);
  return S_OK;
}

HRESULT CFfAudioDecoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (mtIn == nullptr || mtOut == nullptr) return E_POINTER;
  const WAVEFORMATEX* wfx = WaveFormat(*mtOut);
  if (mtOut->majortype != MEDIATYPE_Audio || mtOut->subtype != MEDIASUBTYPE_PCM || wfx == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  // Channels and rate must equal the decoder's, since DeliverDecoded derives byte counts and times
  // from m_channels and m_rate.
  return wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->wBitsPerSample == 16 && wfx->nChannels == m_channels &&
                 static_cast<int>(wfx->nSamplesPerSec) == m_rate
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFfAudioDecoder::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  // The output type needs no storing: CheckTransform accepts only the format already described by
  // the input side.
  if (direction != PINDIR_INPUT) return S_OK;
  CodecParameters par;
  if (par.value == nullptr || !CodecParametersFromMediaType(*pmt, par.value)) return VFW_E_TYPE_NOT_ACCEPTED;
  auto decoder = std::make_unique<AudioDecoder>();
  if (!decoder->Open(par.value)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Read from the opened decoder rather than the media type, so they describe what it will put
  // out.
  m_channels = decoder->Channels();
  m_rate = decoder->SampleRate();
  // Half a second of output per buffer covers the largest codec frames.
  m_bufferBytes = std::max<LONG>(64 * 1024, m_rate / 2 * m_channels * 2);
  CAutoLock lock(&m_csReceive);
  m_decoder = std::move(decoder);
  return S_OK;
}

HRESULT CFfAudioDecoder::BreakConnect(PIN_DIRECTION dir) {
  if (dir == PINDIR_INPUT) {
    CAutoLock lock(&m_csReceive);
    m_decoder.reset();
    m_channels = m_rate = 0;
  }
  return S_OK;
}

HRESULT CFfAudioDecoder::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
  if (pAllocator == nullptr || pprop == nullptr) return E_POINTER;
  ALLOCATOR_PROPERTIES want = *pprop;
  want.cBuffers = std::max<LONG>(want.cBuffers, kAudioOutputBuffers);
  want.cbBuffer = std::max<LONG>(want.cbBuffer, m_bufferBytes);
  want.cbAlign = std::max<LONG>(want.cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAllocator->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // Unlike video, a smaller buffer than requested will do, because a block can be spread over
  // several samples. It must hold at least one frame, or no progress could be made.
  if (actual.cbBuffer < m_channels * 2) return E_FAIL;
  m_bufferBytes = actual.cbBuffer;
  return S_OK;
}

HRESULT CFfAudioDecoder::DeliverDecoded() {
  const int frameBytes = m_channels * 2;
  while (m_decoder->Receive() == 1) {
    int64_t t = m_decoder->BlockTimestamp();
    const int frames = m_decoder->BlockFrames();
    // Frames wholly before stream time 0 are not played; a block that straddles it is cut.
    int64_t skip = 0;
    if (t != AV_NOPTS_VALUE && t < 0) {
      // Turns the time before 0 into frames. With t at -100000 (10 ms) and 48000 Hz, skip is 480:
      // a block of 480 frames is dropped whole, one of 1024 keeps its last 544.
      skip = av_rescale_rnd(-t, m_rate, kUnitsPerSecond, AV_ROUND_NEAR_INF);
      if (skip >= frames) continue;
    }
    bool first = true;
    for (;;) {
      // The first pass converts the block; further passes fetch what did not fit, until nothing is
      // pending.
      if (!first && m_decoder->PendingFrames() <= 0) break;
      IMediaSample* out = nullptr;
      HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;
      BYTE* dst = nullptr;
      out->GetPointer(&dst);
      // Rounded down to whole frames, so a sample never ends between two channels: 65,538 bytes
      // with 4-byte frames gives 65,536.
      const int capacity = out->GetSize() - out->GetSize() % frameBytes;
      int bytes = first ? m_decoder->ConvertS16(dst, capacity) : m_decoder->DrainS16(dst, capacity);
      if (bytes < 0) {
        out->Release();
        m_discontinuity = true;
        break;
      }
      if (first && skip > 0) {
        const int64_t cut = std::min<int64_t>(skip * frameBytes, bytes);
        // The kept part moves to the front of the same buffer. Source and target can overlap,
        // which memcpy does not allow.
        std::memmove(dst, dst + cut, static_cast<size_t>(bytes - cut));
        bytes -= static_cast<int>(cut);
        // The start moves on by the frames cut: -100000 plus 480 frames at 48000 Hz is 0. The
        // lower bound absorbs rounding that would leave it just below 0.
        t = std::max<int64_t>(t + av_rescale(skip, kUnitsPerSecond, m_rate), 0);
      }
      first = false;
      // An empty sample is returned unsent, and m_discontinuity stays set for the next one that
      // carries audio.
      if (bytes == 0) {
        out->Release();
        continue;
      }
      out->SetActualDataLength(bytes);
      if (t != AV_NOPTS_VALUE) {
        REFERENCE_TIME start = t;
        REFERENCE_TIME end = t + av_rescale(bytes / frameBytes, kUnitsPerSecond, m_rate);
        out->SetTime(&start, &end);
        // The next piece of the block starts where this one ended: 24000 frames at 48000 Hz move t
        // on by 5,000,000 units.
        t = end;
      }
      out->SetSyncPoint(TRUE);
      out->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
      m_discontinuity = false;
      hr = m_pOutput->Deliver(out);
      out->Release();
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}


// ---- Shared by both decoders ----

template <class Decoder>
HRESULT CFfDecoderFilter<Decoder>::Receive(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  if (!m_decoder || !this->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  BYTE* data = nullptr;
  // A sample without data is passed over with S_OK, so upstream keeps sending.
  if (FAILED(pSample->GetPointer(&data)) || data == nullptr) return S_OK;
  const LONG size = pSample->GetActualDataLength();
  if (size <= 0) return S_OK;
  REFERENCE_TIME start = 0, end = 0;
  // GetTime can succeed with a start but no stop time. The start is then used, while the duration
  // needs a plain S_OK.
  const HRESULT timeResult = pSample->GetTime(&start, &end);
  const int64_t timestamp = SUCCEEDED(timeResult) ? start : AV_NOPTS_VALUE;
  // The picture keeps its sample's own end, so that a frame ends exactly where the next begins.
  const int64_t duration = timeResult == S_OK && end > start ? end - start : 0;
  // Only ever set here. Decoders delay their output, so the mark goes on the next sample
  // delivered, which may hold earlier data.
  if (pSample->IsDiscontinuity() == S_OK) m_discontinuity = true;
  const HRESULT prepared = BeforeSend(pSample);
  if (FAILED(prepared)) return prepared;
  // Checked after BeforeSend, which may have closed and reopened the decoder.
  if (!m_decoder->IsOpen()) return E_FAIL;
  int ret = m_decoder->Send(data, size, timestamp, duration);
  // EAGAIN means the decoder takes no input until its output is fetched. The data was not
  // consumed, so the same sample is sent once more after delivering.
  if (ret == AVERROR(EAGAIN)) {
    const HRESULT hr = DeliverDecoded();
    if (FAILED(hr)) return hr;
    ret = m_decoder->Send(data, size, timestamp, duration);
  }
  // A damaged frame is refused by the decoder and skipped; decoding goes on with the next.
  return DeliverDecoded();
}

template <class Decoder>
HRESULT CFfDecoderFilter<Decoder>::EndOfStream() {
  {
    // The end mark brings out delayed pictures or audio, and the flush then lets the decoder take
    // input again. A delivery failure is ignored so that the end of stream still goes downstream,
    // after the last data.
    CAutoLock lock(&m_csReceive);
    if (m_decoder && this->m_pOutput->IsConnected()) {
      m_decoder->SendEnd();
      DeliverDecoded();
      m_decoder->Flush();
    }
  }
  return CTransformFilter::EndOfStream();
}

template <class Decoder>
HRESULT CFfDecoderFilter<Decoder>::EndFlush() {
  {
    CAutoLock lock(&m_csReceive);
    if (m_decoder) m_decoder->Flush();
    m_discontinuity = true;
  }
  return CTransformFilter::EndFlush();
}

template <class Decoder>
HRESULT CFfDecoderFilter<Decoder>::StopStreaming() {
  CAutoLock lock(&m_csReceive);
  // Only the contents are dropped. The decoder stays open, so streaming can start again without a
  // new input type.
  if (m_decoder) m_decoder->Flush();
  m_discontinuity = true;
  return S_OK;
}

// The template's bodies are in this source file, so each decoder type used with it needs its own
// instantiation here; otherwise code elsewhere that uses it would not link.
template class CFfDecoderFilter<VideoDecoder>;
template class CFfDecoderFilter<AudioDecoder>;

}  // namespace fw::media
