// Loading a movie: close what was open, build a new graph for the movie, copy its properties,
// create the texture when the engine asked for one, and leave a movie with video paused on its
// first frame.
//
// Failure: every failed load ends in CloseMovie, so the player is left empty (no graph,
// renderer or texture, the properties as CloseMovie leaves them), whether a step answered
// false or threw (an allocation, a thread that cannot start). No exception leaves a load. The
// step that fails says why (the path check, the graph's Failure(), the duration, the
// exception), and the load keeps that in lastErrorMessage after the movie it names, and logs
// it (the host's log, when it is on).
//
// Concurrency: the render thread reads `renderer`, `texture` and the frame properties under
// `mutex` (it never reads `graph`). The slow work, opening the source and building the graph,
// runs with only the caller's `callLock` held, which the render pass never takes; the finished graph, its renderer, the properties and the texture are
// attached under `mutex` in one step, so the render pass sees either the empty player or the
// complete new one. Only then is the graph paused, which starts the streaming threads.
#include "graph/DirectShowGraph.h"
#include "log/LogWriter.h"
#include "player/DirectShowPlayer.h"
#include "renderer/DSMemoryRenderer.h"
#include "texture/GraphicsDevice.h"
#include "texture/TextureRecord.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

namespace {

std::atomic<DirectShowPlayer::LoadStepHookForTesting> gLoadStepHook{nullptr};

// Runs the test hook, if any, after a step of a load.
void LoadStepDone(DirectShowPlayer::LoadStep step) {
  if (DirectShowPlayer::LoadStepHookForTesting hook = gLoadStepHook.load()) hook(step);
}

// Slot count and ready threshold of the frame buffer for the kind of playback.
std::uint16_t SlotCountFor(bool buffered) { return buffered ? kBufferedSlotCount : kDefaultSlotCount; }
std::uint16_t ReadyThresholdFor(bool buffered) {
  return buffered ? kBufferedReadyThreshold : kDefaultReadyThreshold;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A UTF-16 path for a message: UTF-8, each unpaired surrogate as U+FFFD, each control character
// as '?' (a message is one line).
std::string PathForMessage(const WCHAR* path) {
  std::string out;
  for (const WCHAR* p = path; *p != 0; ++p) {
    const char32_t u = static_cast<char16_t>(*p);
    if (u >= 0xD800 && u <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (static_cast<char16_t>(p[1]) - 0xDC00));
      ++p;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else if (u < 0x20 || u == 0x7F) {
      out.push_back('?');
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// An exception's words for a message: printable ASCII only (what() may be in any encoding).
std::string ExceptionText(const char* what) {
  std::string out;
  for (const char* p = what; p != nullptr && *p != 0 && out.size() < 200; ++p)
    out.push_back(*p >= 0x20 && *p < 0x7F ? *p : '?');
  return out;
}

// Runs a load's steps; a load that answers false or throws ends in CloseMovie, with
// "subject: reason" in lastErrorMessage (the reason the steps left there, or the exception's).
template <class Steps>
bool LoadOrClose(DirectShowPlayer& player, const std::string& subject, Steps&& steps) {
  bool loaded = false;
  player.lastErrorMessage.clear();
  try {
    loaded = steps();
  } catch (const std::bad_alloc&) {
    player.lastErrorMessage = "there was not enough memory for a step of the load";
  } catch (const std::exception& e) {
    player.lastErrorMessage = "a step of the load failed: " + ExceptionText(e.what());
  } catch (...) {
    player.lastErrorMessage = "a step of the load failed";
  }
  if (loaded) {
    player.lastErrorMessage.clear();
    return true;
  }
  // What was attached before a failure or a throw is closed here.
  player.CloseMovie();
  std::string message = subject + ": " + (player.lastErrorMessage.empty() ? "the load failed" : player.lastErrorMessage);
  player.lastErrorMessage = std::move(message);
  Log(GetLogWriter(), "%s", player.lastErrorMessage.c_str());
  return false;
}

std::string PathSubject(LPCWSTR path, bool loadToMemory) {
  if (path == nullptr || *path == 0) return "cannot open the movie";
  return "cannot open \"" + PathForMessage(path) + "\"" + (loadToMemory ? " (read into memory)" : "");
}

std::string MemorySubject(std::uint32_t size) {
  return "cannot open the movie in memory (" + std::to_string(size) + " bytes)";
}

}  // namespace

void DirectShowPlayer::SetLoadStepHookForTesting(LoadStepHookForTesting hook) { gLoadStepHook.store(hook); }

bool DirectShowPlayer::LoadMovie(LPCWSTR path, bool loadToMemory, bool acceptNativeFormats,
                                 bool useAudioDelay, bool useAudioMixer, bool buffered) {
  return LoadOrClose(*this, PathSubject(path, loadToMemory), [&] {
    CloseMovie();
    moviePath = path != nullptr ? std::basic_string<WCHAR>(path) : std::basic_string<WCHAR>();
    bufferedPlayback = buffered;
    {
      std::scoped_lock lock(mutex);
      bufferSlotCount = SlotCountFor(buffered);
      bufferReadyThreshold = ReadyThresholdFor(buffered);
    }

    std::unique_ptr<DirectShowGraph> pending(new (std::nothrow) DirectShowGraph());
    if (!pending) throw std::bad_alloc();
    pending->CreateGraph();  // a failure makes the open below fail
    if (!CheckMoviePath(moviePath.c_str())) {
      lastErrorMessage = "the path was refused: " + DescribePathRefusal(moviePath.c_str());
      return false;  // `pending` closes the graph
    }
    if (!pending->OpenFile(moviePath.c_str(), loadToMemory)) {
      lastErrorMessage = pending->Failure();
      return false;
    }
    {
      std::scoped_lock lock(mutex);
      graph = pending.release();
    }
    LoadStepDone(LoadStep::kGraphAttached);
    return FinishLoad(acceptNativeFormats, useAudioDelay, useAudioMixer);
  });
}

bool DirectShowPlayer::LoadMovieFromMemory(const void* data, std::uint32_t size, bool acceptNativeFormats,
                                           bool useAudioDelay, bool useAudioMixer, bool buffered) {
  return LoadOrClose(*this, MemorySubject(size), [&] {
    CloseMovie();
    bufferedPlayback = buffered;
    {
      std::scoped_lock lock(mutex);
      bufferSlotCount = SlotCountFor(buffered);
      bufferReadyThreshold = ReadyThresholdFor(buffered);
    }

    if (data == nullptr) {
      lastErrorMessage = "no memory block was given (a null pointer)";
      return false;
    }
    if (size == 0) {
      lastErrorMessage = "the memory block is empty (0 bytes)";
      return false;
    }
    std::unique_ptr<DirectShowGraph> pending(new (std::nothrow) DirectShowGraph());
    if (!pending) throw std::bad_alloc();
    pending->CreateGraph();
    if (!pending->OpenMemory(data, size)) {
      lastErrorMessage = pending->Failure();
      return false;
    }
    {
      std::scoped_lock lock(mutex);
      graph = pending.release();
    }
    LoadStepDone(LoadStep::kGraphAttached);
    return FinishLoad(acceptNativeFormats, useAudioDelay, useAudioMixer);
  });
}

bool DirectShowPlayer::FinishLoad(bool acceptNativeFormats, bool useAudioDelay, bool useAudioMixer) {
  // A call (`callLock` held): `graph` and the buffer sizes are written only by calls, so
  // reading them without `mutex` is safe. The graph is not yet visible to the render thread's upload (it
  // reads `renderer`, still null), so it is built without the lock.
  if (graph == nullptr) {
    lastErrorMessage = "no movie was opened";
    return false;
  }
  if (!graph->BuildGraph(bufferSlotCount, bufferReadyThreshold, true, acceptNativeFormats, useAudioDelay,
                         useAudioMixer)) {
    lastErrorMessage = graph->Failure();
  } else {
    DSMemoryRenderer* built = graph->renderer;
    graph->FinishBuild(false);
    durationSeconds = static_cast<double>(graph->GetDurationSeconds());
    const std::int32_t frames = graph->GetDurationFrames();
    {
      std::scoped_lock lock(mutex);
      renderer = built;
      durationFrames = static_cast<std::uint32_t>(frames);
      if (built != nullptr) {
        frameDuration = built->frameDuration;
        frameFormat = built->frameFormat;
        width = built->width;
        height = built->height;
        LoadStepDone(LoadStep::kRendererAttached);
        if (TheGraphicsDevice().createTextures.load()) {
          const auto rowTexels = static_cast<std::uint32_t>(built->GetPlaneRowBytes(0)) / 4u;
          CreatePlayerTexture(&texture, rowTexels, static_cast<std::uint32_t>(height), frameFormat);
        }
        LoadStepDone(LoadStep::kTextureCreated);
      }
    }
    if (built != nullptr) {
      frameAccessible = true;
      // Pausing the stopped graph delivers the first frame into the renderer.
      Pause();
      LoadStepDone(LoadStep::kPaused);
    }
    if (!(durationSeconds > 0.0)) lastErrorMessage = "the media framework reports no duration for the movie (0 seconds)";
  }
  return durationSeconds > 0.0;
}

std::int32_t DirectShowPlayer::CopyMessage(const std::string& message, char* utf8, std::int32_t capacity) {
  if (capacity < 0 || (utf8 == nullptr && capacity > 0)) return 0;
  const std::size_t length = std::min<std::size_t>(message.size(), INT32_MAX);
  if (utf8 == nullptr || capacity == 0) return static_cast<std::int32_t>(length);
  std::size_t n = std::min<std::size_t>(length, static_cast<std::size_t>(capacity) - 1);
  // Back to the start of a sequence when the cut would fall inside one (continuation bytes
  // are 10xxxxxx).
  while (n > 0 && n < length && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
  std::memcpy(utf8, message.data(), n);
  utf8[n] = '\0';
  return static_cast<std::int32_t>(length);
}

std::int32_t DirectShowPlayer::GetLastErrorMessage(char* utf8, std::int32_t capacity) const {
  return CopyMessage(lastErrorMessage, utf8, capacity);
}
