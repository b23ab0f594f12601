// Test hook of the framework's audio renderer (CLSID_DSoundRender): what every audio renderer
// of the process plays, handed to a capture instead of the sound output.
//
// While a capture is installed, each renderer gives it every buffer at the moment it plays it
// (the graph's clock has reached the buffer's start time, scaled by the rate), after volume
// and balance, in the format of the renderer's connection; nothing goes to the sound output.
// Presentation is paced by the clock exactly as without a capture.
//
// Lifecycle: SetAudioCaptureForTesting(&sink) installs, SetAudioCaptureForTesting(nullptr)
// removes; both return only once no renderer is still inside a call of the sink they replace,
// so a removed sink may be destroyed at once. ScopedAudioCapture does both around a recorder.
// Threads: the sink is called on the renderers' streaming threads, one call at a time across
// the process (calls are serialised); it must not call back into a renderer or the graph.
// Never a setting of the system: only tests install a capture.
#pragma once

#include <dshow.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace fw::media {

// The format a renderer plays, as its connection's WAVEFORMATEX / WAVEFORMATEXTENSIBLE gives
// it (an extensible sub-format resolved into formatTag; channelMask defaulted when absent).
struct CapturedAudioFormat {
  WORD formatTag = 0;  // WAVE_FORMAT_PCM or WAVE_FORMAT_IEEE_FLOAT
  bool extensible = false;
  WORD channels = 0;
  DWORD samplesPerSec = 0;
  WORD bitsPerSample = 0;  // container bits
  WORD validBits = 0;
  WORD blockAlign = 0;
  DWORD channelMask = 0;
  bool operator==(const CapturedAudioFormat&) const = default;
};

// One buffer as played. data / bytes are valid only during the call.
struct CapturedAudioBuffer {
  std::uint64_t renderer = 0;  // distinct for every renderer object of the process
  CapturedAudioFormat format;
  const BYTE* data = nullptr;  // whole frames, after volume and balance
  std::size_t bytes = 0;
  bool hasTime = false;        // the sample carried stream times
  REFERENCE_TIME start = 0;    // stream time of the sample (when hasTime)
  REFERENCE_TIME stop = 0;
  bool hasClock = false;       // the renderer had a clock
  REFERENCE_TIME clockTime = 0;  // the clock's time when the buffer was played
  REFERENCE_TIME baseTime = 0;   // base time of the run
  double rate = 1.0;             // the playback rate then
  LONG volume = 0;               // IBasicAudio settings applied (hundredths of a decibel)
  LONG balance = 0;
};

class AudioCaptureSink {
 public:
  virtual ~AudioCaptureSink() = default;
  virtual void OnAudioBuffer(const CapturedAudioBuffer& buffer) = 0;
  // The renderer passed end of stream on (its last buffer has played to its end).
  virtual void OnAudioEndOfStream(std::uint64_t renderer) {}
  // The renderer was flushed (a seek) or stopped.
  virtual void OnAudioFlush(std::uint64_t renderer) {}
};

// Installs sink (null removes the capture). See the lifecycle above.
void SetAudioCaptureForTesting(AudioCaptureSink* sink);

// A sink that records everything, per renderer, for tests.
class AudioCaptureRecorder : public AudioCaptureSink {
 public:
  struct Chunk {
    bool hasTime = false;
    REFERENCE_TIME start = 0, stop = 0;
    bool hasClock = false;
    REFERENCE_TIME clockTime = 0, baseTime = 0;
    double rate = 1.0;
    std::size_t offset = 0;  // into Stream::bytes
    std::size_t bytes = 0;
  };
  // What one renderer played with one format (a format change starts a new stream).
  struct Stream {
    std::uint64_t renderer = 0;
    CapturedAudioFormat format;
    std::vector<std::uint8_t> bytes;  // every buffer, concatenated
    std::vector<Chunk> chunks;
    bool ended = false;               // end of stream came after the last chunk
    int flushes = 0;                  // flushes and stops after the first chunk
  };

  void OnAudioBuffer(const CapturedAudioBuffer& buffer) override;
  void OnAudioEndOfStream(std::uint64_t renderer) override;
  void OnAudioFlush(std::uint64_t renderer) override;

  // Copies, in order of each stream's first buffer.
  std::vector<Stream> Streams();
  // The bytes of every stream, concatenated in order (for a test with one renderer).
  std::vector<std::uint8_t> AllBytes();
  std::size_t EndOfStreamCount();
  void Clear();

  // Block until the condition holds or the timeout passes; true when it holds.
  bool WaitForEndOfStream(std::size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool WaitForBytes(std::size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool WaitForChunks(std::size_t chunks, std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  Stream* StreamFor(std::uint64_t renderer, const CapturedAudioFormat* format);  // m_mutex held
  std::size_t TotalBytesLocked() const;
  std::size_t TotalChunksLocked() const;

  std::mutex m_mutex;
  std::condition_variable m_cv;
  // ---- with m_mutex ----
  std::vector<Stream> m_streams;
  std::size_t m_endOfStreams = 0;
};

// Installs a recorder for its lifetime.
class ScopedAudioCapture {
 public:
  ScopedAudioCapture() { SetAudioCaptureForTesting(&recorder); }
  ~ScopedAudioCapture() { SetAudioCaptureForTesting(nullptr); }
  ScopedAudioCapture(const ScopedAudioCapture&) = delete;
  ScopedAudioCapture& operator=(const ScopedAudioCapture&) = delete;
  AudioCaptureRecorder recorder;
};

}  // namespace fw::media
