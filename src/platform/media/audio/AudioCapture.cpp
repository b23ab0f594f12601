/*
 * Forwards the buffers, ends of stream and flushes of audio renderers to one installed sink, and
 * provides a recorder that stores them for later inspection. Renderers call the Capture functions,
 * which reach the sink under a global lock; a false result tells them that nothing took the data.
 * The recorder sorts what arrives into streams by renderer and format under its own mutex, and
 * wakes waiting threads after each event.
 */
#include <atomic>
#include <mutex>

#include "platform/media/audio/AudioCaptureHub.h"

namespace fw::media {
namespace {

// A function-local static is constructed on first use, so the lock is ready even for a call made
// during static initialisation.
std::mutex& HubMutex() {
  static std::mutex m;
  return m;
}
AudioCaptureSink* g_sink = nullptr;  // with HubMutex()
// Mirrors g_sink != nullptr, so that renderers skip the lock while no capture is installed.
std::atomic<bool> g_installed{false};
std::atomic<std::uint64_t> g_nextRendererId{1};

// The flag is only a quick test: the sink may be removed before the lock is taken, so the pointer
// is checked again under it. The sink runs with the lock held, and the mutex is not recursive, so
// a sink must not call back into these functions.
template <typename Call>
bool WithSink(Call call) {
  if (!g_installed.load(std::memory_order_acquire)) return false;
  std::scoped_lock lock(HubMutex());
  if (g_sink == nullptr) return false;
  call(*g_sink);
  return true;
}

}  // namespace

// Once this returns, the previous sink gets no more calls and its owner may destroy it.
void SetAudioCaptureForTesting(AudioCaptureSink* sink) {
  std::scoped_lock lock(HubMutex());  // waits for a call in progress
  g_sink = sink;
  g_installed.store(sink != nullptr, std::memory_order_release);
}

bool AudioCaptureInstalled() { return g_installed.load(std::memory_order_acquire); }

bool CaptureAudioBuffer(const CapturedAudioBuffer& buffer) {
  return WithSink([&](AudioCaptureSink& s) { s.OnAudioBuffer(buffer); });
}
bool CaptureAudioEndOfStream(std::uint64_t renderer) {
  return WithSink([&](AudioCaptureSink& s) { s.OnAudioEndOfStream(renderer); });
}
bool CaptureAudioFlush(std::uint64_t renderer) {
  return WithSink([&](AudioCaptureSink& s) { s.OnAudioFlush(renderer); });
}

std::uint64_t NextAudioRendererId() { return g_nextRendererId.fetch_add(1); }

// ---- AudioCaptureRecorder -----------------------------------------------------------------------

AudioCaptureRecorder::Stream* AudioCaptureRecorder::StreamFor(std::uint64_t renderer, const CapturedAudioFormat* format) {
  // With m_mutex held. Searches newest first and stops at the renderer's latest stream, so formats
  // A, B, A give three streams instead of rejoining the first. A null format accepts that latest
  // stream and never creates one. The pointer lasts only until m_streams next grows or is cleared.
  for (auto it = m_streams.rbegin(); it != m_streams.rend(); ++it) {
    if (it->renderer != renderer) continue;
    if (format == nullptr || it->format == *format) return &*it;
    break;  // the renderer's format changed: a new stream
  }
  if (format == nullptr) return nullptr;
  Stream s;
  s.renderer = renderer;
  s.format = *format;
  m_streams.push_back(std::move(s));
  return &m_streams.back();
}

void AudioCaptureRecorder::OnAudioBuffer(const CapturedAudioBuffer& b) {
  {
    std::scoped_lock lock(m_mutex);
    Stream* s = StreamFor(b.renderer, &b.format);
    Chunk c;
    c.hasTime = b.hasTime;
    c.start = b.start;
    c.stop = b.stop;
    c.hasClock = b.hasClock;
    c.clockTime = b.clockTime;
    c.baseTime = b.baseTime;
    c.rate = b.rate;
    // Taken before the append, so it is where this chunk begins: buffers of 400 and 200 bytes get
    // offsets 0 and 400.
    c.offset = s->bytes.size();
    c.bytes = b.bytes;
    if (b.data != nullptr && b.bytes > 0) s->bytes.insert(s->bytes.end(), b.data, b.data + b.bytes);
    s->chunks.push_back(c);
    // Data after an end of stream reopens the stream.
    s->ended = false;
  }
  m_cv.notify_all();
}

void AudioCaptureRecorder::OnAudioEndOfStream(std::uint64_t renderer) {
  {
    std::scoped_lock lock(m_mutex);
    if (Stream* s = StreamFor(renderer, nullptr)) s->ended = true;
    // Counted even when the renderer has delivered no buffer and so has no stream.
    ++m_endOfStreams;
  }
  m_cv.notify_all();
}

void AudioCaptureRecorder::OnAudioFlush(std::uint64_t renderer) {
  {
    std::scoped_lock lock(m_mutex);
    // Recorded bytes stay; a flush is only counted.
    if (Stream* s = StreamFor(renderer, nullptr)) ++s->flushes;
  }
  m_cv.notify_all();
}

std::vector<AudioCaptureRecorder::Stream> AudioCaptureRecorder::Streams() {
  std::scoped_lock lock(m_mutex);
  return m_streams;
}

std::vector<std::uint8_t> AudioCaptureRecorder::AllBytes() {
  std::scoped_lock lock(m_mutex);
  std::vector<std::uint8_t> all;
  // Grouped by stream in order of creation, not interleaved by arrival.
  for (const Stream& s : m_streams) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
  return all;
}

std::size_t AudioCaptureRecorder::EndOfStreamCount() {
  std::scoped_lock lock(m_mutex);
  return m_endOfStreams;
}

void AudioCaptureRecorder::Clear() {
  std::scoped_lock lock(m_mutex);
  m_streams.clear();
  m_endOfStreams = 0;
}

// Called with m_mutex held, as the wait predicates do; locking here would deadlock.
std::size_t AudioCaptureRecorder::TotalBytesLocked() const {
  std::size_t n = 0;
  for (const Stream& s : m_streams) n += s.bytes.size();
  return n;
}

std::size_t AudioCaptureRecorder::TotalChunksLocked() const {
  std::size_t n = 0;
  for (const Stream& s : m_streams) n += s.chunks.size();
  return n;
}

bool AudioCaptureRecorder::WaitForEndOfStream(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // Counts ends from all renderers since the last Clear; returns at once if already reached, false
  // on timeout.
  return m_cv.wait_for(lock, timeout, [&] { return m_endOfStreams >= count; });
}

bool AudioCaptureRecorder::WaitForBytes(std::size_t bytes, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, timeout, [&] { return TotalBytesLocked() >= bytes; });
}

bool AudioCaptureRecorder::WaitForChunks(std::size_t chunks, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, timeout, [&] { return TotalChunksLocked() >= chunks; });
}

}  // namespace fw::media
