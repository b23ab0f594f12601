// The machine's sound output for the audio renderer: a PulseAudio "simple" playback stream,
// with the client library loaded at run time (dlopen("libpulse-simple.so.0")), so neither the
// build nor a machine without it needs the library.
//
// A stream is tried only when a sound server can be reachable: PULSE_SERVER is set, or
// $XDG_RUNTIME_DIR/pulse/native exists; never when FRAMEWELL_AUDIO=silent. Otherwise, or when
// anything fails, Open returns null and the renderer plays silently (its clock pacing alone).
//
// Threads: one SoundOutput is used by one thread at a time (the renderer's streaming thread,
// and its destructor once that thread is gone). Write blocks while the server's buffer is
// full (at most about its target length, kTargetLatencyMs, while the server plays).
#pragma once

#include <memory>

#include "platform/media/audio/PcmFormat.h"

namespace fw::media {

class SoundOutput {
 public:
  static constexpr unsigned kTargetLatencyMs = 200;

  virtual ~SoundOutput() = default;
  // Plays whole frames of the format the output was opened with; false when the stream broke
  // (the caller drops the output and goes silent).
  virtual bool Write(const BYTE* data, std::size_t bytes) = 0;
  // Drops what the server has not played yet (after a flush or a stop).
  virtual void Flush() = 0;
};

// True when the environment allows trying a sound server (see above).
bool SoundServerMayBeReachable();

// A playback stream for the format at samplesPerSec (the format's rate times the playback
// rate: a changed rate changes pitch and pace together); null when none can be opened.
std::unique_ptr<SoundOutput> OpenSoundOutput(const PcmFormat& format, DWORD samplesPerSec);

}  // namespace fw::media
