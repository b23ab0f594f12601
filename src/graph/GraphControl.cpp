// Graph control: state changes, seeks, positions and durations, rate, volume and balance, and
// the forwarding of the audio settings to the plug-in's own audio filters.
//
// State changes: `state` records what the wrapper last asked for (end of stream does not
// change it). Run from Stopped or Paused gives Running; Pause from Stopped or Running gives
// Paused; Stop acts only on a running graph and gives Stopped. A refused change leaves `state`
// as it was.
//
// Stop makes the steps of the framework's StopWhenReady itself, Pause then Stop, so that the
// graph is stopped when it returns: the platform's StopWhenReady answers S_FALSE while a
// renderer is still cueing and stops the graph later, on a thread of its own, also after the
// graph has been run again (a Stop then a Play left the graph stopped for good). The pause
// lets the framework take the position where the graph stops, so that a run after the stop
// plays on from there.
//
// Seeks: the wrapper seeks only a stopped graph. A seek of a paused or running graph flushes
// its streaming threads and sends them on from the new position; the platform's splitters do
// that with threads of their own, and one of them (Wine's GStreamer-backed splitter) puts all
// its streaming threads to sleep on one condition during such a seek and wakes only one of
// them at its end, while the graph manager seeks it once through each renderer: with video and
// audio, a thread stays asleep for good, and with it either the frames after the seek or the
// graph's next Stop (which waits for that thread to end). A stopped graph's splitter only
// records the target and starts from it when the graph is paused, as the platform documents
// for a seek of a stopped graph. So a seek of a paused or running graph is made in this order:
//   1. Stop: the streaming threads end; nothing is flushed or delivered after it.
//   2. The renderer's offset for the samples of the new position, SetPositions on the stopped
//      graph, and the offset from the position the framework reports (no sample arrives in
//      between, so nothing is stamped from the estimate).
//   3. Pause or Run, as the graph was: the new position prerolls (and plays on).
// Wine's splitter has a fault of its own at Stop, which these Stops meet more often than a
// player's own Stop would: its clean-up wakes each streaming thread once, without the lock
// the thread goes to sleep under at the end of the stream, so a Stop that comes just as a
// streaming thread reaches the end (a seek at the end restarts a graph that ends at once)
// can lose that wake and wait for the thread for good. The platform documents a Stop that
// returns; nothing here works around Wine's (see tests/windows/Tests.cmake).
//
// Units: times are ReferenceTime (100 ns), seconds are float, frames are numbers whose time is
// frame x the renderer's frameDuration; framework volume in hundredths of a decibel (-10000..0),
// framework balance -10000 (left) .. 10000 (right).
#include <dshow.h>
#include <streams.h>

#include <cmath>
#include <cstdint>

#include "audio/AudioDelayFilter.h"
#include "audio/AudioTransformFrame.h"
#include "graph/DirectShowGraph.h"
#include "renderer/DSMemoryRenderer.h"
#include "renderer/FrameTiming.h"

namespace {

constexpr double kSecondsPerUnit = 1e-7;

// The framework's attenuation for a volume of 0..1 (clamped), in single precision: log10 of
// 0.1 + v x 0.9, times scale. Volume 0 gives -scale, volume 1 gives 0.
float VolumeToAttenuation(float scale, float volume) {
  float v = volume;
  if (v < 0.0f) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  const float product = v * 0.9f;
  const float x = 0.1f + product;
  return std::log10(x) * scale;
}

// A float to a 32-bit integer, truncated toward zero; values beyond the range (and NaN) are
// clamped so that the conversion is always defined.
LONG TruncateToLong(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return 2147483647;
  if (value <= -2147483648.0f) return static_cast<LONG>(-2147483647 - 1);
  return static_cast<LONG>(value);
}

void SetAbsolutePosition(IMediaSeeking* seeking, LONGLONG position) {
  seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

// Frame index <-> media time for the renderer's stream (no frames without a renderer).
FrameTiming TimingOf(const DSMemoryRenderer* renderer) {
  return renderer != nullptr ? FrameTiming::FromAverageTimePerFrame(renderer->frameDuration) : FrameTiming{};
}

// The time the samples after a seek are stamped from, for a graph at `position`. No frame
// starts at or after the end of the last one: a seek there shows the last frame (the platform
// may report the target itself as the position, past the duration), so its samples are stamped
// from the last frame's start and it keeps its own number. `frames` is the count the load
// read (0 while unknown: no change).
ReferenceTime StampBaseAfterSeek(const FrameTiming& timing, std::int32_t frames, ReferenceTime position) {
  if (!timing.HasFrames() || frames <= 0) return position;
  const auto count = static_cast<std::int64_t>(static_cast<std::uint32_t>(frames));
  return position >= timing.StartOf(count) ? timing.StartOf(count - 1) : position;
}

}  // namespace

// A stopped graph starts again from the position it stopped at, with sample times restarting
// near zero there (as after a seek): the renderer's offset must be that position before the
// first sample comes.
void DirectShowGraph::RefreshOffsetIfStopped() {
  if (state == Stopped && renderer != nullptr) renderer->timeOffset.store(GetPosition());
}

void DirectShowGraph::Run() {
  if (state == Running || mediaControl == nullptr) return;
  RefreshOffsetIfStopped();
  if (SUCCEEDED(mediaControl->Run())) state = Running;
}

void DirectShowGraph::Pause() {
  if ((state != Stopped && state != Running) || mediaControl == nullptr) return;
  RefreshOffsetIfStopped();
  if (SUCCEEDED(mediaControl->Pause())) {
    state = Paused;
  } else {
    // Let the framework finish whatever state change it was making.
    OAFilterState ignored = 0;
    mediaControl->GetState(static_cast<LONG>(INFINITE), &ignored);
  }
}

void DirectShowGraph::Stop() {
  if (state != Running || mediaControl == nullptr) return;
  mediaControl->Pause();  // a refused pause still stops below
  if (SUCCEEDED(mediaControl->Stop())) state = Stopped;
}

template <typename Seek>
void DirectShowGraph::SeekStopped(Seek&& seek) {
  const std::int32_t resume = state;
  if (resume == Stopped || mediaControl == nullptr) {
    seek();
    return;
  }
  mediaControl->Stop();  // a refused stop still seeks, as before it
  state = Stopped;
  seek();
  const HRESULT hr = resume == Running ? mediaControl->Run() : mediaControl->Pause();
  if (SUCCEEDED(hr)) state = resume;
}

// Seeks land inside the movie: a target before the start is the start, one past the end (when
// the duration is known) the end. So no time beyond the movie reaches the framework or the
// renderer's offset, where the next sample's times would overflow.
ReferenceTime DirectShowGraph::ClampToMovie(ReferenceTime t) {
  if (t <= 0) return 0;
  const ReferenceTime duration = GetDuration();
  return duration > 0 && t > duration ? duration : t;
}

void DirectShowGraph::SeekToTime(ReferenceTime target) {
  if (mediaSeeking == nullptr) return;
  const ReferenceTime t = ClampToMovie(target);
  SeekStopped([&] {
    // Should the graph still stream (a Stop the framework refused), the first sample of the
    // new position can arrive before SetPositions returns: it is stamped from the target,
    // later ones from the position the framework reports. The target applies from the seek's
    // flush (or new segment) on, so a sample of the old position still being rendered keeps
    // the old offset.
    SetOffsetAfterFlush(StampBaseAfterSeek(TimingOf(renderer), durationFramesCache, t), t);
    SetAbsolutePosition(mediaSeeking, t);
    SetOffsetNow(StampBaseAfterSeek(TimingOf(renderer), durationFramesCache, GetPosition()));
  });
}

void DirectShowGraph::SetOffsetAfterFlush(ReferenceTime t, ReferenceTime target) {
  if (renderer != nullptr) renderer->SetPendingOffset(t, target);
}

void DirectShowGraph::SetOffsetNow(ReferenceTime t) {
  if (renderer == nullptr) return;
  renderer->ClearPendingOffset();  // the seek is over
  renderer->timeOffset.store(t);
}

// A frame's time is its exact start (FrameTiming), never frame x the rounded frame duration:
// at 30000/1001 fps that product lands a third of a unit per frame away from the frame.
//
// A frame past the last is the end of the movie: the frame number is held to the frame count
// when that is known (so frame x frame duration stays within the movie), and the time to the
// duration.
void DirectShowGraph::SeekToFrame(std::uint32_t frame) {
  auto frameNumber = static_cast<ReferenceTime>(frame);
  if (mediaSeeking != nullptr) {
    const auto frames = static_cast<ReferenceTime>(static_cast<std::uint32_t>(GetDurationFrames()));
    if (frames > 0 && frameNumber > frames) frameNumber = frames;
  }
  const FrameTiming timing = TimingOf(renderer);
  if (frameSeekable && mediaSeeking != nullptr) {
    const ReferenceTime estimate = ClampToMovie(timing.StartOf(frameNumber));
    SeekStopped([&] {
      // Samples after the seek's flush are stamped from the frame estimate, those after the
      // seek returned from the position the framework reports.
      SetOffsetAfterFlush(StampBaseAfterSeek(timing, durationFramesCache, estimate), estimate);
      mediaSeeking->SetTimeFormat(&TIME_FORMAT_FRAME);
      SetAbsolutePosition(mediaSeeking, frameNumber);
      mediaSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
      SetOffsetNow(StampBaseAfterSeek(timing, durationFramesCache, GetPosition()));
    });
  } else if (renderer != nullptr) {
    SeekToTime(timing.TargetOf(frameNumber));
  }
}

void DirectShowGraph::SeekToSeconds(float seconds) {
  const double units = static_cast<double>(seconds) / kSecondsPerUnit;
  // Out-of-range values (and NaN) are clamped so that the conversion is defined.
  ReferenceTime t = 0;
  if (std::isnan(units)) {
    t = 0;
  } else if (units >= 9.2e18) {
    t = INT64_MAX;
  } else if (units <= -9.2e18) {
    t = INT64_MIN;
  } else {
    t = static_cast<ReferenceTime>(units);
  }
  SeekToTime(t);
}

ReferenceTime DirectShowGraph::GetPosition() {
  LONGLONG position = 0;
  if (mediaSeeking != nullptr) mediaSeeking->GetCurrentPosition(&position);
  return position;
}

// Never past the duration (the platform may report a seek target beyond it as the position).
float DirectShowGraph::GetPositionSeconds() {
  ReferenceTime position = GetPosition();
  const ReferenceTime duration = GetDuration();
  if (duration > 0 && position > duration) position = duration;
  return static_cast<float>(static_cast<double>(position) * kSecondsPerUnit);
}

// The frame that contains the position; at the end of the movie (the position equals the
// duration) the last frame. 0 without video frames.
std::int32_t DirectShowGraph::GetPositionFrames() {
  const FrameTiming timing = TimingOf(renderer);
  if (!timing.HasFrames() || mediaSeeking == nullptr) return 0;
  std::int64_t frame = timing.FrameAt(GetPosition());
  const std::int64_t frames = static_cast<std::uint32_t>(GetDurationFrames());
  if (frames > 0 && frame >= frames) frame = frames - 1;
  if (frame < 0) return 0;
  return frame > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(frame);
}

ReferenceTime DirectShowGraph::GetDuration() {
  LONGLONG duration = 0;
  if (mediaSeeking != nullptr) mediaSeeking->GetDuration(&duration);
  return duration;
}

float DirectShowGraph::GetDurationSeconds() {
  if (durationSecondsCache > 0.0f) return durationSecondsCache;
  if (mediaSeeking != nullptr) {
    LONGLONG duration = 0;
    if (mediaSeeking->GetDuration(&duration) == S_OK)
      durationSecondsCache = static_cast<float>(static_cast<double>(duration) * kSecondsPerUnit);
  }
  return durationSecondsCache;
}

std::int32_t DirectShowGraph::GetDurationFrames() {
  if (durationFramesCache != 0) return durationFramesCache;
  if (frameSeekable && mediaSeeking != nullptr) {
    LONGLONG frames = 0;
    mediaSeeking->SetTimeFormat(&TIME_FORMAT_FRAME);
    mediaSeeking->GetDuration(&frames);
    mediaSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    durationFramesCache = static_cast<std::int32_t>(static_cast<std::uint32_t>(frames & 0xFFFFFFFF));
  } else if (const FrameTiming timing = TimingOf(renderer); timing.HasFrames()) {
    // The frames that start before the end, counted at the exact frame duration.
    const std::int64_t frames = timing.FrameAt(GetDuration());
    durationFramesCache = frames > 0 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(frames)) : 0;
  }
  return durationFramesCache;
}

float DirectShowGraph::GetRate() {
  double rate = 0.0;
  if (mediaSeeking != nullptr) mediaSeeking->GetRate(&rate);
  return static_cast<float>(rate);
}

// The range is checked here, once, for every platform: framework filters differ in what they
// accept (one may take a rate another refuses after the first has applied it), and a rate far
// from 1 overflows the conversions between stream and reference times. 1/16 is as slow as
// playback is of use; 128 leaves room for fast playback and for playing as fast as frames
// decode (the benchmark plays at 100).
void DirectShowGraph::SetRate(float rate) {
  const double r = static_cast<double>(rate);
  if (!(r >= kMinRate && r <= kMaxRate)) return;  // NaN fails both comparisons
  if (mediaSeeking == nullptr) return;
  double previous = 0.0;
  const bool known = SUCCEEDED(mediaSeeking->GetRate(&previous)) && previous >= kMinRate && previous <= kMaxRate;
  if (FAILED(mediaSeeking->SetRate(r)) && known) mediaSeeking->SetRate(previous);
}

void DirectShowGraph::SetVolume(float volume) {
  if (basicAudio != nullptr) basicAudio->put_Volume(TruncateToLong(VolumeToAttenuation(10000.0f, volume)));
}

float DirectShowGraph::GetBalance() {
  LONG balance = 0;
  if (basicAudio != nullptr) basicAudio->get_Balance(&balance);
  return static_cast<float>(balance) / 10000.0f;
}

void DirectShowGraph::SetBalance(float balance) {
  if (basicAudio != nullptr) basicAudio->put_Balance(TruncateToLong(10000.0f * balance));
}

void DirectShowGraph::SetAudioDelay(std::int32_t delayMs) {
  if (audioDelay != nullptr) audioDelay->SetDelay(delayMs);
}

void DirectShowGraph::SetAudioChannelMatrix(const float* values, std::int32_t count) {
  if (audioMixer != nullptr) audioMixer->SetChannelMatrix(values, count);
}
