// Playback control, seeking, end of media and looping, positions and the audio settings. Each
// operation forwards to the player's graph; an empty player (no graph) does nothing and
// answers zero. Calls only (any thread, `callLock` held by the caller); `graph` and `renderer`
// are written only by calls, so they are read here without `mutex`. isPlaying and frameAccessible are atomics read by
// the render thread; the renderer's timeOffset (atomic) is read by the streaming thread.
#include "graph/DirectShowGraph.h"
#include "log/LogWriter.h"
#include "player/DirectShowPlayer.h"
#include "renderer/DSMemoryRenderer.h"

void DirectShowPlayer::Play() {
  if (graph == nullptr) return;
  graph->Run();
  SetVolume(volume);
  SetAudioBalance(balance);
  isPlaying = true;
}

void DirectShowPlayer::Pause() {
  if (graph == nullptr) return;
  graph->Pause();
  isPlaying = false;
}

void DirectShowPlayer::Stop() {
  if (graph == nullptr) return;
  graph->Stop();
  isPlaying = false;
  frameAccessible = false;
}

void DirectShowPlayer::SeekFrames(std::int32_t frame) {
  if (graph == nullptr) return;
  Log(GetLogWriter(), "seek to frame %i", frame);
  graph->SeekToFrame(static_cast<std::uint32_t>(frame));
  frameAccessible = true;
  ResyncBufferedClock();
}

void DirectShowPlayer::SeekSeconds(double seconds) {
  if (graph == nullptr) return;
  graph->SeekToSeconds(static_cast<float>(seconds));
  frameAccessible = true;
  ResyncBufferedClock();
}

void DirectShowPlayer::SeekUnit(double fraction) {
  // Clamped to 0..1; NaN fails the first comparison and becomes 0.
  double f = fraction > 0.0 ? fraction : 0.0;
  f = f < 1.0 ? f : 1.0;
  SeekSeconds(f * durationSeconds);
  if (graph != nullptr) ResyncBufferedClock();
}

void DirectShowPlayer::Rewind() {
  if (graph == nullptr) return;
  graph->SeekToTime(0);
  frameAccessible = true;
  ResyncBufferedClock();
}

void DirectShowPlayer::ResyncBufferedClock() {
  if (bufferedPlayback.load() && renderer != nullptr && graph != nullptr)
    renderer->timeOffset.store(graph->GetPosition());
}

void DirectShowPlayer::SetLooping(bool on) { looping = on; }

void DirectShowPlayer::Update() {
  if (isPlaying.load() && looping && IsFinishedPlaying()) Rewind();
}

bool DirectShowPlayer::IsFinishedPlaying() {
  if (graph == nullptr || !(durationSeconds > 0.0)) return true;
  return !(GetCurrentPositionSeconds() < durationSeconds);
}

bool DirectShowPlayer::IsOrientedTopDown() { return renderer != nullptr && renderer->bottomUp == 0; }

std::int32_t DirectShowPlayer::GetCurrentPositionFrames() {
  return graph != nullptr ? graph->GetPositionFrames() : 0;
}

double DirectShowPlayer::GetCurrentPositionSeconds() {
  return graph != nullptr ? static_cast<double>(graph->GetPositionSeconds()) : 0.0;
}

float DirectShowPlayer::GetFrameRate() const {
  const double secondsPerFrame = static_cast<double>(frameDuration) * 1e-7;
  if (secondsPerFrame == 0.0) return 0.0f;
  return static_cast<float>(1.0 / secondsPerFrame);
}

void DirectShowPlayer::SetVolume(float newVolume) {
  if (graph == nullptr) return;
  graph->SetVolume(newVolume);
  volume = newVolume;
}

void DirectShowPlayer::SetAudioBalance(float newBalance) {
  if (graph == nullptr) return;
  graph->SetBalance(newBalance);
  balance = newBalance;
}

double DirectShowPlayer::GetAudioBalance() {
  return graph != nullptr ? static_cast<double>(graph->GetBalance()) : 0.0;
}

void DirectShowPlayer::SetPlaybackRate(float rate) {
  if (graph != nullptr) graph->SetRate(rate);
}

double DirectShowPlayer::GetPlaybackRate() {
  return graph != nullptr ? static_cast<double>(graph->GetRate()) : 0.0;
}

void DirectShowPlayer::SetAudioDelay(std::int32_t delayMs) {
  if (graph != nullptr) graph->SetAudioDelay(delayMs);
}

void DirectShowPlayer::SetAudioChannelMatrix(const float* matrix, std::int32_t count) {
  // The mixer ignores a null matrix or a negative count.
  if (graph != nullptr) graph->SetAudioChannelMatrix(matrix, count);
}
