// CDSoundRender: the framework's audio renderer (CLSID_DSoundRender).
//
// Takes PCM (8, 16, 24, 32-bit) and 32-bit float audio in a WAVEFORMATEX or
// WAVEFORMATEXTENSIBLE, 1..8 channels (PcmFormat.h says exactly what is accepted), and plays
// each sample when the graph's clock reaches its start time scaled by the rate (CBaseRenderer
// does the scheduling, the preroll, flushes and stops). Playing a buffer means: apply the
// IBasicAudio volume and balance into a scratch buffer of the renderer (the upstream buffer
// is never written), then hand it to the capture hook when one is installed (audio_capture.h),
// else to the machine's sound output when one could be opened (SoundOutput.h), else to
// nothing: the silent sink, whose only effect is the clock pacing.
//
// Beyond the base renderer:
// - A sample without times plays right after the one before it: the renderer waits on the
//   clock for the start it would have had, so untimed audio is consumed at the clock's pace
//   too (a pause or stop ends that wait).
// - End of stream is passed on (EC_COMPLETE) once the last buffer has played to its end, not
//   at its start; the wait ends early on stop or flush (end of stream is then dropped) and, on
//   pause, holds the end of stream so that the pause completes and the wait resumes on run.
// - Preroll samples are not played.
// - A per-sample media type change to another accepted format is followed.
// - The rate scales presentation; the sound output is reopened at the format's rate times the
//   playback rate, so pitch follows the rate as on the platform.
// - The sound output follows the state: pausing corks it (what it holds plays on when the graph
//   runs again), stopping and flushing drop what it holds (and a stop corks it), end of stream
//   plays out what it holds. None of this waits for the sound server (SoundOutput.h).
// The renderer offers no reference clock: the graph uses the system clock, which works on
// machines without a sound device.
//
// Threads and locks:
// - graph thread: connection (CheckMediaType, SetMediaType, BreakConnect), state changes, flushes
//   (the base's m_InterfaceLock / m_mutex); IBasicAudio from any thread.
// - streaming thread: DoRenderSample with m_RendererLock held (the base's), EndOfStream.
// - m_levels (volume, balance) has a lock of its own. The base's m_mutex also guards m_lastEnd,
//   m_haveLastEnd, m_eosWaiting (block "with m_mutex" below).
// - Only the streaming thread (and the destructor, once it is gone) touches m_format after
//   connection, and m_scratch.
// - m_outputLock guards the sound output (block "with m_outputLock"): the streaming thread
//   opens and writes it, the graph thread corks and flushes it. Lock order: m_outputLock, then
//   m_mutex. An output is opened and destroyed without the lock held, so a state change never
//   waits for a connection to the server.
#pragma once

#include <dshow.h>
#include <streams.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio_capture.h"
#include "platform/media/audio/AudioLevels.h"
#include "platform/media/audio/PcmFormat.h"
#include "platform/media/audio/SoundOutput.h"

namespace fw::media {

class CDSoundRender final : public CBaseRenderer, public IBasicAudio {
 public:
  static HRESULT CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv);
  CDSoundRender(LPUNKNOWN outer, HRESULT* phr);
  ~CDSoundRender() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IBasicAudio: volume -10000..0, balance -10000..10000 (else E_INVALIDARG); they apply from
  // the next buffer played.
  STDMETHODIMP put_Volume(LONG lVolume) override;
  STDMETHODIMP get_Volume(LONG* plVolume) override;
  STDMETHODIMP put_Balance(LONG lBalance) override;
  STDMETHODIMP get_Balance(LONG* plBalance) override;

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME StartTime) override;

  // CBaseRenderer
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
  HRESULT BreakConnect() override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;

  // The id this renderer's buffers carry in the capture hook.
  std::uint64_t CaptureIdForTesting() const { return m_id; }

 private:
  enum class WaitResult { Reached, Aborted, Paused };
  // Blocks (streaming thread) until the clock reaches stream time t of the current run.
  // Aborted on stop or flush: any since `gen`, the abort generation the caller read (with
  // m_mutex) when it decided to wait. On pause: returns Paused when giveUpOnPause, else keeps
  // waiting for the next run, holding end of stream meanwhile (see EndOfStream).
  WaitResult WaitForStreamTime(REFERENCE_TIME t, bool giveUpOnPause, unsigned long long gen);
  // Plays one buffer (streaming thread). abortGen: the base's m_abortGen when the buffer was
  // taken; a flush or stop since then drops it.
  void Play(const BYTE* data, std::size_t bytes, const CapturedAudioBuffer& info, unsigned long long abortGen);
  // Graph thread: the output's cork state, and dropping what it holds.
  void SetOutputCorked(bool corked);
  void FlushOutput();
  // Forgets the output (it is reopened by the next buffer played); destroys it unlocked.
  void DropOutput();

  const std::uint64_t m_id;
  PcmFormat m_format;
  std::vector<BYTE> m_scratch;  // grows to the largest buffer seen, never per buffer

  // ---- with m_outputLock ----
  std::mutex m_outputLock;
  std::unique_ptr<SoundOutput> m_output;  // open sound output, or null
  DWORD m_outputRate = 0;                 // the rate m_output was opened (or tried) with; 0: not tried
  bool m_outputCorked = false;            // paused or stopped: an output opened now starts corked

  AudioLevels m_levels;  // thread-safe itself

  // ---- with m_mutex (the base's) ----
  REFERENCE_TIME m_lastEnd = 0;  // stream time where the last buffer played ends
  bool m_haveLastEnd = false;
  bool m_eosWaiting = false;     // EndOfStream waits for m_lastEnd
};

}  // namespace fw::media
