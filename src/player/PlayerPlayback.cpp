// Placeholder: every operation behaves as on an empty player (no graph).
#include "player/DirectShowPlayer.h"

void DirectShowPlayer::Play() {}
void DirectShowPlayer::Pause() {}
void DirectShowPlayer::Stop() {}
void DirectShowPlayer::SeekFrames(std::int32_t) {}
void DirectShowPlayer::SeekSeconds(double) {}
void DirectShowPlayer::SeekUnit(double) {}
void DirectShowPlayer::Rewind() {}
void DirectShowPlayer::SetLooping(bool on) { looping = on; }
void DirectShowPlayer::Update() {}
bool DirectShowPlayer::IsFinishedPlaying() { return true; }
bool DirectShowPlayer::IsOrientedTopDown() { return false; }
std::int32_t DirectShowPlayer::GetCurrentPositionFrames() { return 0; }
double DirectShowPlayer::GetCurrentPositionSeconds() { return 0.0; }

float DirectShowPlayer::GetFrameRate() const {
  const double secondsPerFrame = static_cast<double>(frameDuration) * 1e-7;
  if (secondsPerFrame == 0.0) return 0.0f;
  return static_cast<float>(1.0 / secondsPerFrame);
}

void DirectShowPlayer::SetVolume(float) {}
void DirectShowPlayer::SetAudioBalance(float) {}
double DirectShowPlayer::GetAudioBalance() { return 0.0; }
void DirectShowPlayer::SetPlaybackRate(float) {}
double DirectShowPlayer::GetPlaybackRate() { return 0.0; }
void DirectShowPlayer::SetAudioDelay(std::int32_t) {}
void DirectShowPlayer::SetAudioChannelMatrix(const float*, std::int32_t) {}
void DirectShowPlayer::ResyncBufferedClock() {}
