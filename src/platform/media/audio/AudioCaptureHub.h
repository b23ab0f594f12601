// The renderers' side of the capture hook (audio_capture.h): whether a capture is installed,
// and the calls that reach it. Any thread; calls are serialised by the hub's lock, which is
// never held while anything but the installed sink runs.
#pragma once

#include "audio_capture.h"

namespace fw::media {

bool AudioCaptureInstalled();
// Each returns false (and does nothing) when no capture is installed.
bool CaptureAudioBuffer(const CapturedAudioBuffer& buffer);
bool CaptureAudioEndOfStream(std::uint64_t renderer);
bool CaptureAudioFlush(std::uint64_t renderer);
// A new renderer id (never 0).
std::uint64_t NextAudioRendererId();

}  // namespace fw::media
