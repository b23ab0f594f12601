// Loading a movie: close what was open, build a new graph for the movie, copy its properties,
// create the texture when the engine asked for one, and leave a movie with video paused on its
// first frame.
//
// Failure: every failed load ends in CloseMovie, so the player is left empty (no graph,
// renderer or texture, the properties as CloseMovie leaves them), whether a step answered
// false or threw (an allocation, a thread that cannot start). No exception leaves a load.
//
// Concurrency: the render thread reads `renderer`, `texture` and the frame properties under
// `mutex` (it never reads `graph`). The slow work, opening the source and building the graph,
// runs with only the caller's `callLock` held, which the render pass never takes; the finished graph, its renderer, the properties and the texture are
// attached under `mutex` in one step, so the render pass sees either the empty player or the
// complete new one. Only then is the graph paused, which starts the streaming threads.
#include "graph/DirectShowGraph.h"
#include "player/DirectShowPlayer.h"
#include "renderer/DSMemoryRenderer.h"
#include "texture/GraphicsDevice.h"
#include "texture/TextureRecord.h"

#include <atomic>
#include <memory>
#include <new>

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

// Runs a load's steps; a load that answers false or throws ends in CloseMovie.
template <class Steps>
bool LoadOrClose(DirectShowPlayer& player, Steps&& steps) {
  bool loaded = false;
  try {
    loaded = steps();
  } catch (...) {
    loaded = false;  // what was attached before the throw is closed below
  }
  if (!loaded) player.CloseMovie();
  return loaded;
}

}  // namespace

void DirectShowPlayer::SetLoadStepHookForTesting(LoadStepHookForTesting hook) { gLoadStepHook.store(hook); }

bool DirectShowPlayer::LoadMovie(LPCWSTR path, bool loadToMemory, bool acceptNativeFormats,
                                 bool useAudioDelay, bool useAudioMixer, bool buffered) {
  return LoadOrClose(*this, [&] {
    CloseMovie();
    moviePath = path != nullptr ? std::basic_string<WCHAR>(path) : std::basic_string<WCHAR>();
    bufferedPlayback = buffered;
    {
      std::scoped_lock lock(mutex);
      bufferSlotCount = SlotCountFor(buffered);
      bufferReadyThreshold = ReadyThresholdFor(buffered);
    }

    std::unique_ptr<DirectShowGraph> pending(new (std::nothrow) DirectShowGraph());
    if (!pending) return false;
    pending->CreateGraph();  // a failure makes the open below fail
    if (!CheckMoviePath(moviePath.c_str()) || !pending->OpenFile(moviePath.c_str(), loadToMemory)) {
      return false;  // `pending` closes the graph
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
  return LoadOrClose(*this, [&] {
    CloseMovie();
    bufferedPlayback = buffered;
    {
      std::scoped_lock lock(mutex);
      bufferSlotCount = SlotCountFor(buffered);
      bufferReadyThreshold = ReadyThresholdFor(buffered);
    }

    std::unique_ptr<DirectShowGraph> pending(new (std::nothrow) DirectShowGraph());
    if (!pending) return false;
    pending->CreateGraph();
    if (data == nullptr || size == 0 || !pending->OpenMemory(data, size)) return false;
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
  if (graph == nullptr) return false;
  if (graph->BuildGraph(bufferSlotCount, bufferReadyThreshold, true, acceptNativeFormats, useAudioDelay,
                        useAudioMixer)) {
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
  }
  return durationSeconds > 0.0;
}
