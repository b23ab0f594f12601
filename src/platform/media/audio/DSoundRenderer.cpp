#include "platform/media/audio/DSoundRenderer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/media/audio/AudioCaptureHub.h"

namespace fw::media {
namespace {

CapturedAudioFormat CaptureFormat(const PcmFormat& f) {
  CapturedAudioFormat c;
  c.formatTag = f.formatTag;
  c.extensible = f.extensible;
  c.channels = f.channels;
  c.samplesPerSec = f.samplesPerSec;
  c.bitsPerSample = f.bitsPerSample;
  c.validBits = f.validBits;
  c.blockAlign = f.blockAlign;
  c.channelMask = f.channelMask;
  return c;
}

bool SameLayout(const PcmFormat& a, const PcmFormat& b) {
  return a.kind == b.kind && a.formatTag == b.formatTag && a.extensible == b.extensible && a.channels == b.channels &&
         a.samplesPerSec == b.samplesPerSec && a.bitsPerSample == b.bitsPerSample && a.validBits == b.validBits &&
         a.blockAlign == b.blockAlign && a.channelMask == b.channelMask;
}

REFERENCE_TIME FramesToTime(std::size_t frames, DWORD rate) {
  return rate == 0 ? 0 : static_cast<REFERENCE_TIME>(static_cast<long double>(frames) * UNITS / rate);
}

}  // namespace

HRESULT CDSoundRender::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  auto* r = new (std::nothrow) CDSoundRender(nullptr, &hr);
  if (r == nullptr) return E_OUTOFMEMORY;
  r->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = r->NonDelegatingQueryInterface(riid, ppv);
  r->NonDelegatingRelease();
  return hr;
}

CDSoundRender::CDSoundRender(LPUNKNOWN outer, HRESULT* phr)
    : CBaseRenderer(CLSID_DSoundRender, "Audio Renderer", outer, phr), m_id(NextAudioRendererId()) {}

CDSoundRender::~CDSoundRender() = default;

STDMETHODIMP CDSoundRender::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

// ---- IBasicAudio -------------------------------------------------------------------------------

STDMETHODIMP CDSoundRender::put_Volume(LONG lVolume) { return m_levels.PutVolume(lVolume); }
STDMETHODIMP CDSoundRender::get_Volume(LONG* plVolume) { return m_levels.GetVolume(plVolume); }
STDMETHODIMP CDSoundRender::put_Balance(LONG lBalance) { return m_levels.PutBalance(lBalance); }
STDMETHODIMP CDSoundRender::get_Balance(LONG* plBalance) { return m_levels.GetBalance(plBalance); }

// ---- connection ----------------------------------------------------------------------------------

HRESULT CDSoundRender::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  PcmFormat f;
  return ParsePcmFormat(*pmt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDSoundRender::SetMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  PcmFormat f;
  if (!ParsePcmFormat(*pmt, &f)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Also called on the streaming thread for a sample that carries a type: the same layout
  // keeps the open output.
  if (SameLayout(f, m_format)) return S_OK;
  m_format = f;
  DropOutput();
  return S_OK;
}

HRESULT CDSoundRender::BreakConnect() {
  // Stopped and disconnecting: no streaming thread is inside DoRenderSample.
  DropOutput();
  return CBaseRenderer::BreakConnect();
}

// ---- state ----------------------------------------------------------------------------------------

STDMETHODIMP CDSoundRender::Stop() {
  const bool wasActive = !IsStopped();
  const HRESULT hr = CBaseRenderer::Stop();
  {
    // After the base stopped: DoRenderSample records an end only while active.
    std::scoped_lock l(m_mutex);
    m_haveLastEnd = false;
  }
  if (wasActive) {
    FlushOutput();
    SetOutputCorked(true);
    CaptureAudioFlush(m_id);
  }
  return hr;
}

STDMETHODIMP CDSoundRender::Pause() {
  const HRESULT hr = CBaseRenderer::Pause();
  SetOutputCorked(true);  // what the output holds plays on when the graph runs again
  return hr;
}

STDMETHODIMP CDSoundRender::Run(REFERENCE_TIME StartTime) {
  {
    // An end of stream held through a pause (WaitForStreamTime) is not due yet: the waiting
    // streaming thread passes it on when its time comes in this run.
    std::scoped_lock l(m_mutex);
    if (m_eosWaiting) m_bEOS = false;
  }
  const HRESULT hr = CBaseRenderer::Run(StartTime);
  if (SUCCEEDED(hr)) SetOutputCorked(false);
  return hr;
}

HRESULT CDSoundRender::BeginFlush() {
  const HRESULT hr = CBaseRenderer::BeginFlush();
  {
    // After the base set m_bFlushing: DoRenderSample records an end only when not flushing.
    std::scoped_lock l(m_mutex);
    m_haveLastEnd = false;
  }
  FlushOutput();
  CaptureAudioFlush(m_id);
  return hr;
}

// ---- streaming ------------------------------------------------------------------------------------

CDSoundRender::WaitResult CDSoundRender::WaitForStreamTime(REFERENCE_TIME t, bool giveUpOnPause,
                                                           unsigned long long gen) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (gen != m_abortGen) return WaitResult::Aborted;
    if (!m_bRunning) {
      if (!m_bPaused) return WaitResult::Aborted;  // stopped
      if (giveUpOnPause) return WaitResult::Paused;
      // Holding end of stream while paused lets the pause complete (the base counts a
      // renderer at end of stream as ready); Run clears it again.
      if (!m_bEOS) {
        m_bEOS = true;
        m_cv.notify_all();
      }
      m_cv.wait(lock, [&] { return gen != m_abortGen || m_bRunning || !m_bPaused; });
      continue;
    }
    if (m_pClockForRender == nullptr) return WaitResult::Reached;
    const double rate = m_dRate > 0 ? m_dRate : 1.0;
    const auto scaled = static_cast<REFERENCE_TIME>(static_cast<double>(t) / rate);
    const REFERENCE_TIME base = m_tBase;
    REFERENCE_TIME now = 0;
    m_pClockForRender->GetTime(&now);
    if (now - base >= scaled) return WaitResult::Reached;
    m_RenderEvent.Reset();
    DWORD_PTR cookie = 0;
    if (FAILED(m_pClockForRender->AdviseTime(base, scaled, m_RenderEvent.Handle(), &cookie))) return WaitResult::Reached;
    m_dwAdvise = cookie;
    lock.unlock();
    m_RenderEvent.Wait();  // the clock, or Stop / Pause / BeginFlush set it
    lock.lock();
    if (m_dwAdvise != 0 && m_pClockForRender != nullptr) m_pClockForRender->Unadvise(m_dwAdvise);
    m_dwAdvise = 0;
  }
}

HRESULT CDSoundRender::DoRenderSample(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  if (pSample->IsPreroll() == S_OK) return S_OK;

  AM_MEDIA_TYPE* changed = nullptr;
  if (pSample->GetMediaType(&changed) == S_OK && changed != nullptr) {
    PcmFormat f;
    if (ParsePcmFormat(*changed, &f)) m_format = f;  // the pin has checked it already
    DeleteMediaType(changed);
  }
  const PcmFormat& format = m_format;
  if (format.blockAlign == 0) return S_OK;

  BYTE* data = nullptr;
  const LONG length = pSample->GetActualDataLength();
  if (FAILED(pSample->GetPointer(&data)) || data == nullptr || length <= 0) return S_OK;
  const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(length), static_cast<std::size_t>(pSample->GetSize()));
  const std::size_t frames = size / format.blockAlign;
  if (frames == 0) return S_OK;
  const std::size_t bytes = frames * format.blockAlign;
  const REFERENCE_TIME duration = FramesToTime(frames, format.samplesPerSec);

  CapturedAudioBuffer info;
  info.renderer = m_id;
  info.format = CaptureFormat(format);
  info.bytes = bytes;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timed = pSample->GetTime(&start, &stop);
  if (SUCCEEDED(timed)) {
    if (timed == VFW_S_NO_STOP_TIME || stop < start) stop = start + duration;
  } else {
    // Untimed: it follows the buffer before it; wait for that start on the clock.
    bool follows;
    unsigned long long gen;
    {
      // The generation is read with the decision to wait, so a flush or stop that comes
      // before the wait begins still ends it.
      std::scoped_lock l(m_mutex);
      follows = m_haveLastEnd && !m_bFlushing;
      gen = m_abortGen;
      start = m_lastEnd;
      if (!follows && m_bRunning && m_pClockForRender != nullptr) {
        REFERENCE_TIME now = 0;
        m_pClockForRender->GetTime(&now);
        start = static_cast<REFERENCE_TIME>(static_cast<double>(now - m_tBase) * (m_dRate > 0 ? m_dRate : 1.0));
      }
    }
    if (follows && WaitForStreamTime(start, true, gen) == WaitResult::Aborted) return S_OK;
    stop = start + duration;
  }
  unsigned long long abortGen;
  {
    std::scoped_lock l(m_mutex);
    abortGen = m_abortGen;
    if (!m_bFlushing && (m_bRunning || m_bPaused)) {
      m_lastEnd = stop;
      m_haveLastEnd = true;
    }
    info.hasClock = m_pClockForRender != nullptr;
    if (info.hasClock) m_pClockForRender->GetTime(&info.clockTime);
    info.baseTime = m_tBase;
    info.rate = m_dRate;
  }
  info.hasTime = SUCCEEDED(timed);
  info.start = info.hasTime ? start : 0;
  info.stop = info.hasTime ? stop : 0;

  std::array<float, kMaxPcmChannels> gains;
  m_levels.Read(&info.volume, &info.balance);
  gains = ChannelGains(format, info.volume, info.balance);
  const BYTE* played = data;
  if (!IsUnityGain(gains, format.channels)) {
    if (m_scratch.size() < bytes) m_scratch.resize(bytes);
    ApplyGains(format, gains, data, m_scratch.data(), frames);
    played = m_scratch.data();
  }
  info.data = played;
  Play(played, bytes, info, abortGen);
  return S_OK;
}

void CDSoundRender::Play(const BYTE* data, std::size_t bytes, const CapturedAudioBuffer& info,
                         unsigned long long abortGen) {
  if (CaptureAudioBuffer(info)) return;
  const double rate = info.rate > 0 ? info.rate : 1.0;
  const double wanted = std::round(static_cast<double>(m_format.samplesPerSec) * rate);
  const DWORD outputRate = wanted >= 1.0 && wanted <= 4.0e9 ? static_cast<DWORD>(wanted) : 0;
  std::unique_ptr<SoundOutput> discard;  // declared before the lock: destroyed after its release
  std::unique_lock l(m_outputLock);
  if (outputRate != m_outputRate) {
    discard = std::move(m_output);
    m_outputRate = outputRate;
    l.unlock();
    discard.reset();
    std::unique_ptr<SoundOutput> opened = outputRate != 0 ? OpenSoundOutput(m_format, outputRate) : nullptr;
    l.lock();
    if (m_outputRate == outputRate && m_output == nullptr) {
      m_output = std::move(opened);
      if (m_output != nullptr && m_outputCorked) m_output->SetCorked(true);
    } else {
      discard = std::move(opened);  // dropped meanwhile
    }
  }
  if (m_output == nullptr) return;  // silent
  {
    // A flush or stop since the buffer was taken has flushed the output already, or waits for
    // m_outputLock to do so: either way this buffer is not to be heard.
    std::scoped_lock s(m_mutex);
    if (m_abortGen != abortGen) return;
  }
  if (!m_output->Write(data, bytes)) discard = std::move(m_output);  // broken: silent from now on (m_outputRate stays)
}

void CDSoundRender::SetOutputCorked(bool corked) {
  std::scoped_lock l(m_outputLock);
  m_outputCorked = corked;
  if (m_output != nullptr) m_output->SetCorked(corked);
}

void CDSoundRender::FlushOutput() {
  std::scoped_lock l(m_outputLock);
  if (m_output != nullptr) m_output->Flush();
}

void CDSoundRender::DropOutput() {
  std::unique_ptr<SoundOutput> discard;
  std::scoped_lock l(m_outputLock);
  discard = std::move(m_output);
  m_outputRate = 0;
}

HRESULT CDSoundRender::EndOfStream() {
  bool wait;
  REFERENCE_TIME end;
  unsigned long long gen;
  {
    // As in DoRenderSample: the generation is read with the decision to wait, and nothing
    // waits while a flush is under way, so a seek's flush never leaves this thread waiting for
    // a run that the seek starts only once this thread has returned.
    std::scoped_lock l(m_mutex);
    wait = m_haveLastEnd && (m_bRunning || m_bPaused) && !m_bFlushing;
    end = m_lastEnd;
    gen = m_abortGen;
    m_eosWaiting = wait;
  }
  if (wait) {
    const WaitResult w = WaitForStreamTime(end, false, gen);
    std::scoped_lock l(m_mutex);
    m_eosWaiting = false;
    if (w == WaitResult::Aborted) return S_FALSE;  // stopped or flushed meanwhile
  }
  // The capture hears of the end before the graph does, so that whoever sees EC_COMPLETE
  // finds the capture complete.
  bool accepted;
  {
    std::scoped_lock l(m_mutex);
    accepted = (m_bRunning || m_bPaused) && !m_bFlushing;
  }
  if (accepted) {
    CaptureAudioEndOfStream(m_id);
    std::scoped_lock l(m_outputLock);
    if (m_output != nullptr) m_output->PlayOut();
  }
  return CBaseRenderer::EndOfStream();
}

}  // namespace fw::media
