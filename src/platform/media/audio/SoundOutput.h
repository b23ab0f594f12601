// The machine's sound output for the audio renderer: a PulseAudio playback stream driven by
// PulseAudio's asynchronous API (a context and a stream on a threaded main loop), with the
// client library loaded at run time (dlopen("libpulse.so.0")), so neither the build nor a
// machine without it needs the library.
//
// A stream is tried only when a sound server can be reachable: PULSE_SERVER is set, or
// $XDG_RUNTIME_DIR/pulse/native exists; never when FRAMEWELL_AUDIO=silent. Otherwise, or when
// the server refuses or fails, Open returns null and the renderer plays silently (its clock
// pacing alone). A server is never spawned.
//
// Nothing here waits for the server beyond a moment: OpenSoundOutput waits at most
// kConnectWaitMs for the server to answer (a server that does not answer by then may still
// answer later: audio written meanwhile is queued); Write, Flush, SetCorked and PlayOut only
// queue work for the main loop's thread; the destructor closes the connection without a
// goodbye. So a server that stops answering (stopped, hung) never holds up the caller. Audio
// the server does not take is queued on our side up to kQueueMs; beyond that the oldest queued
// audio is dropped, so what reaches the server is always in order.
//
// Threads: the methods may be called from any thread, one call at a time (the renderer
// serialises them with its own lock); the main loop's thread runs the library's callbacks.
// Everything shared with that thread is guarded by the main loop's lock (see SoundOutput.cpp).
#pragma once

#include <memory>

#include "platform/media/audio/PcmFormat.h"

namespace fw::media {

class SoundOutput {
 public:
  static constexpr unsigned kTargetLatencyMs = 200;  // the server's buffer (its target length)
  static constexpr unsigned kConnectWaitMs = 250;    // the longest OpenSoundOutput waits
  static constexpr unsigned kQueueMs = 1000;         // audio queued on our side at most

  virtual ~SoundOutput() = default;
  // Queues whole frames of the format the output was opened with and hands the server what it
  // has room for; never waits. False once the connection or the stream failed (the caller
  // drops the output and goes silent).
  virtual bool Write(const BYTE* data, std::size_t bytes) = 0;
  // Drops what is queued and what the server has not played yet (after a flush or a stop).
  virtual void Flush() = 0;
  // A corked stream keeps what it holds and plays nothing until it is uncorked (pause, stop).
  // Opened streams start uncorked.
  virtual void SetCorked(bool corked) = 0;
  // Plays what was written even when it is less than the server waits for before it starts
  // (the last audio of a stream).
  virtual void PlayOut() = 0;
};

// True when the environment allows trying a sound server (see above).
bool SoundServerMayBeReachable();

// A playback stream for the format at samplesPerSec (the format's rate times the playback
// rate: a changed rate changes pitch and pace together); null when none can be opened.
std::unique_ptr<SoundOutput> OpenSoundOutput(const PcmFormat& format, DWORD samplesPerSec);

}  // namespace fw::media
