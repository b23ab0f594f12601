#include "plugin/RenderEvent.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>

#include "player/DirectShowPlayer.h"
#include "plugin/PlayerRegistry.h"
#include "renderer/ChunkWorkerPool.h"
#include "renderer/DSMemoryRenderer.h"
#include "texture/GraphicsDevice.h"
#include "texture/TextureRecord.h"

namespace {

constexpr std::int32_t kOpenGL = 0;
constexpr std::int32_t kDirect3D9 = 1;
constexpr std::int32_t kDirect3D11 = 2;
constexpr std::int32_t kEventIdMask = 0x0FFF0000;

std::atomic<bool> gGlewReady{false};
std::atomic<GlewInitFunctionForTesting> gGlewInitForTesting{nullptr};
std::atomic<RenderPassHookForTesting> gRenderPassHook{nullptr};

unsigned CallGlewInit() {
  if (GlewInitFunctionForTesting init = gGlewInitForTesting.load()) return init();
  return glewInit();
}

// GLEW's status for a GL context that is fine but has no GLX display behind it. Debian's GLEW
// is built for GLX: under an EGL context (a headless engine, our tests) glewInit first loads
// every core and extension entry point from the current context and only then fails to find a
// GLX display. The entry points are what the upload needs, so that status counts as success.
bool GlewInitSucceeded(unsigned status) {
  return status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY;
}

// Serialises the set-up: glewInit writes process-wide entry points.
std::mutex gGlewInitLock;

// Needs the engine's OpenGL context current on the calling thread; without one glewInit fails
// harmlessly and the set-up stays missing.
void InitialiseGlewOnce() {
  if (gGlewReady.load()) return;
  std::scoped_lock lock(gGlewInitLock);
  if (gGlewReady.load()) return;
  const unsigned status = CallGlewInit();
  if (GlewInitSucceeded(status)) {
    gGlewReady.store(true);
    return;
  }
  // Not reported to the host; the next OpenGL registration or render event tries again.
  char message[4096];
  std::snprintf(message, sizeof message, "Error: %s\n",
                reinterpret_cast<const char*>(glewGetErrorString(status)));
  OutputDebugStringA(message);
}

// The direct OpenGL pass for one player: the newest frame into the player's texture by name.
// The frame recorded as uploaded is the one UpdateTextureGL pinned and uploaded (a newer frame
// may have come since the number was read), so that frame is not uploaded again.
void DirectUpload(DirectShowPlayer& player) {
  const std::int32_t n = player.CurrentFrameNumber();
  if (n == player.lastUploadedFrame.load()) return;
  if (player.texture == nullptr || player.texture->nativeTexture == nullptr) return;
  const auto name = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(player.texture->nativeTexture)));
  std::int32_t uploaded = -1;
  if (player.UpdateTextureGL(name, &uploaded, player.texture)) player.lastUploadedFrame.store(uploaded);
}

// ---- Mapped uploads (Direct3D 11 textures the plug-in created) -------------------------------
//
// The render thread maps every such texture that has a new frame, the rows of all of them are
// copied at once by a small pool of the plug-in's own threads and the render thread, and once
// every copy has finished the render thread unmaps them. Each player's `mutex` stays held, and
// its frame pinned, from its map to its unmap, so neither the texture nor the frame can go
// meanwhile. Only the render thread calls the immediate context.

// One player's texture mapped for its due frame.
// Destroyed in reverse order: the frame is unpinned before the player's `mutex` is released.
struct MappedUpload {
  std::unique_lock<std::mutex> lock;  // the player's `mutex`
  DirectShowPlayer* player = nullptr;
  PinnedFrame frame;
  DirectShowPlayer::DuePlane plane;
  MappedTexture mapped;
};

// A run of rows of one mapped upload: the unit of work the copiers share.
struct RowCopy {
  const std::uint8_t* source = nullptr;
  std::uint8_t* destination = nullptr;
  std::int32_t sourcePitch = 0;
  std::int32_t destinationPitch = 0;
  std::int32_t rows = 0;
};

// About this many bytes per copy task: large enough that handing one out costs nothing next
// to it, small enough that a few textures spread over every copier.
constexpr std::int64_t kCopyTaskBytes = 512 * 1024;
// The pool's threads besides the render thread: memory bandwidth, not cores, bounds a copy,
// and a few threads reach it.
constexpr unsigned kMaxCopyThreads = 3;

// Made at the first pass that needs it and never destroyed: its threads sleep while idle and
// end with the process. Joining them when the library is unloaded would hang on Windows, where
// FreeLibrary runs static destructors under the loader lock that a thread needs to end.
ChunkWorkerPool& CopyPool() {
  static ChunkWorkerPool* const pool = new ChunkWorkerPool([] {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<std::size_t>(cores > 1 ? std::min(cores - 1, kMaxCopyThreads) : 0);
  }());
  return *pool;
}

void CopyTask(void* context, std::size_t index) {
  const RowCopy& copy = static_cast<const RowCopy*>(context)[index];
  CopyRows(copy.source, copy.sourcePitch, copy.rows, copy.destination, copy.destinationPitch, copy.rows);
}

// Splits each upload's rows (as many as both the frame and the texture hold) into tasks.
void PlanCopies(const std::vector<MappedUpload>& uploads, std::vector<RowCopy>& tasks) {
  tasks.clear();
  for (const MappedUpload& upload : uploads) {
    const std::int32_t rows = std::min(upload.plane.rows, upload.mapped.maxRows);
    const std::int32_t rowBytes = std::min(upload.plane.rowBytes, upload.mapped.pitch);
    if (rows <= 0 || rowBytes <= 0) continue;
    const auto perTask = static_cast<std::int32_t>(std::max<std::int64_t>(1, kCopyTaskBytes / rowBytes));
    for (std::int32_t first = 0; first < rows; first += perTask) {
      RowCopy copy;
      copy.source = upload.frame.Data() + static_cast<std::size_t>(first) * static_cast<std::size_t>(upload.plane.rowBytes);
      copy.destination = upload.mapped.rows + static_cast<std::size_t>(first) * static_cast<std::size_t>(upload.mapped.pitch);
      copy.sourcePitch = upload.plane.rowBytes;
      copy.destinationPitch = upload.mapped.pitch;
      copy.rows = std::min(perTask, rows - first);
      tasks.push_back(copy);
    }
  }
}

// Copies every mapped upload's rows in parallel, then unmaps, commits and lets go of each.
void FinishMappedUploads(std::vector<MappedUpload>& uploads, std::vector<RowCopy>& tasks) {
  if (uploads.empty()) return;
  PlanCopies(uploads, tasks);
  CopyPool().Run(tasks.size(), &CopyTask, tasks.data());
  // Every copy has finished: Run returns only then.
  for (MappedUpload& upload : uploads) {
    UnmapTexture(upload.mapped);
    upload.player->CommitUpload(upload.plane.number);
  }
  uploads.clear();  // unpins the frames, then unlocks the players
}

// ---- OpenGL uploads in the driver's byte order ----------------------------------------------
//
// A driver whose upload format for the texture is GL_RGBA (Mesa) converts a GL_BGRA frame texel
// by texel on the render thread, at a fraction of a copy's speed. The pass swaps the frames'
// red and blue bytes itself, on the copy pool, into buffers of its own (two, kept from pass to
// pass), and hands them to OpenGL in its own order: the texture receives the same texels, and
// the driver's part is a copy. As with mapped uploads, the players stay locked and their frames
// pinned from the walk to their upload; while the render thread uploads one frame, the next
// one is being converted.

struct SwapTask {
  const std::uint8_t* source = nullptr;
  std::uint8_t* destination = nullptr;
  std::size_t bytes = 0;
};

void SwapTaskRun(void* context, std::size_t index) {
  const SwapTask& task = static_cast<const SwapTask*>(context)[index];
  SwapRedBlue(task.source, task.destination, task.bytes);
}

// One thread that runs a conversion's tasks on the copy pool (taking part itself), so that the
// render thread can upload meanwhile. Start and Wait come from the render thread, one
// conversion at a time. Never destroyed, like the pool (see CopyPool).
class Converter {
 public:
  static Converter& Instance() {
    static Converter* const converter = new Converter;
    return *converter;
  }
  // Converts tasks[0, count) (which stay valid until Wait returns).
  void Start(const SwapTask* tasks, std::size_t count) {
    {
      std::scoped_lock lock(mutex_);
      tasks_ = tasks;
      count_ = count;
      pending_ = true;
    }
    wake_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !pending_; });
  }

 private:
  Converter() : pool_(CopyPool()), thread_([this] { Loop(); }) {}
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_; });
      const SwapTask* tasks = tasks_;
      const std::size_t count = count_;
      lock.unlock();
      pool_.Run(count, &SwapTaskRun, const_cast<SwapTask*>(tasks));
      lock.lock();
      pending_ = false;
      done_.notify_all();
    }
  }

  ChunkWorkerPool& pool_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a conversion was started
  std::condition_variable done_;  // the conversion has finished
  // ---- guarded by mutex_ ----
  const SwapTask* tasks_ = nullptr;
  std::size_t count_ = 0;
  bool pending_ = false;
  std::thread thread_;  // last: started once the fields above exist; never joined
};

// One player's due frame, held for an upload in the driver's order.
// Destroyed in reverse order: the frame is unpinned before the player's `mutex` is released.
struct HeldFrame {
  std::unique_lock<std::mutex> lock;  // the player's `mutex`
  DirectShowPlayer* player = nullptr;
  PinnedFrame frame;
  DirectShowPlayer::DuePlane plane;
};

// The conversion of one frame into `buffer`, as pool tasks.
void PlanSwap(const HeldFrame& held, std::vector<std::uint8_t>& buffer, std::vector<SwapTask>& tasks) {
  const std::size_t bytes = static_cast<std::size_t>(held.plane.rowBytes) * static_cast<std::size_t>(held.plane.rows);
  if (buffer.size() < bytes) buffer.resize(bytes);
  tasks.clear();
  constexpr auto kTaskBytes = static_cast<std::size_t>(kCopyTaskBytes);  // a multiple of 4
  for (std::size_t offset = 0; offset < bytes; offset += kTaskBytes)
    tasks.push_back({held.frame.Data() + offset, buffer.data() + offset, std::min(kTaskBytes, bytes - offset)});
}

// Converts and uploads every held frame, one converting while the one before goes up.
void FinishDriverOrderUploads(std::vector<HeldFrame>& held, std::vector<std::uint8_t> (&buffers)[2],
                              std::vector<SwapTask> (&tasks)[2]) {
  if (held.empty()) return;
  Converter& converter = Converter::Instance();
  // The first frame with the render thread's help, as there is nothing to upload meanwhile.
  PlanSwap(held[0], buffers[0], tasks[0]);
  CopyPool().Run(tasks[0].size(), &SwapTaskRun, tasks[0].data());
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i > 0) converter.Wait();
    if (i + 1 < held.size()) {
      const std::size_t next = (i + 1) % 2;
      PlanSwap(held[i + 1], buffers[next], tasks[next]);
      converter.Start(tasks[next].data(), tasks[next].size());
    }
    HeldFrame& frame = held[i];
    DirectShowPlayer& player = *frame.player;
    GLUploadReport report;
    if (UploadRgbaToRecord(buffers[i % 2].data(), frame.plane.unitsAcross, frame.plane.rowBytes, frame.plane.rows,
                           *player.texture, &report)) {
      player.CommitUpload(frame.plane.number);
    } else {
      player.ReportRefusedUpload(report);
    }
    // Unpinned before the player is let go: once unlocked, its renderer may be destroyed.
    frame.frame.Reset();
    frame.lock.unlock();
  }
  held.clear();
}

}  // namespace

void RecordGraphicsDevice(void* device, std::int32_t deviceType, std::int32_t eventKind) {
  GraphicsDevice& record = TheGraphicsDevice();
  record.deviceType = -1;
  switch (deviceType) {
    case kDirect3D9:
      SetD3D9Device(static_cast<IDirect3DDevice9*>(device), eventKind);
      break;
    case kDirect3D11:
      SetD3D11Device(static_cast<ID3D11Device*>(device));
      break;
    case kOpenGL:
      record.deviceType = kOpenGL;  // the device pointer means nothing for OpenGL
      break;
    default:
      break;
  }
}

void RegisterGraphicsDevice(void* device, std::int32_t deviceType, std::int32_t eventKind) {
  RecordGraphicsDevice(device, deviceType, eventKind);
  if (deviceType == kOpenGL) InitialiseGlewOnce();
}

namespace {

// The pass's working memory, kept from pass to pass so that the conversion buffers are not
// allocated at every engine frame; one pass at a time uses it (`mutex`). Made once and never
// destroyed, like the copy pool. Not thread_local objects: in the Windows build (MinGW's
// emulated thread-local storage) a thread_local object's destructor runs after the thread's
// storage has been freed, so a per-thread vector freed its buffer a second time when the
// engine's render thread ended.
struct PassScratch {
  std::mutex mutex;
  std::vector<PlayerRegistry::Entry> players;
  std::vector<MappedUpload> mapped;
  std::vector<HeldFrame> inDriverOrder;
  std::vector<RowCopy> copies;
  std::vector<std::uint8_t> buffers[2];
  std::vector<SwapTask> swaps[2];
};

PassScratch& Scratch() {
  static PassScratch* const scratch = new PassScratch;
  return *scratch;
}

}  // namespace

void RunRenderEvent(std::int32_t eventId) {
  GraphicsDevice& record = TheGraphicsDevice();
  if (record.skipNextRenderEvent.exchange(false)) return;  // consumed whatever the id
  if ((eventId & kEventIdMask) != kRenderEventId || eventId != kRenderEventId) return;
  // The render thread is where the engine's context is current: the OpenGL set-up that the
  // registration could not do (or was not asked to) happens here.
  if (record.deviceType.load() == kOpenGL || record.directGLUpload.load()) InitialiseGlewOnce();

  const bool direct = record.directGLUpload.load();
  if (!direct && record.deviceType.load() == -1) return;
  // A snapshot of the players, taken under the registry's shared lock and walked without it:
  // each player is held by its reference and read under its own `mutex`, one at a time. The
  // references go when the pass ends, so a freed player is not kept until the next pass.
  PassScratch& scratch = Scratch();
  std::scoped_lock passLock(scratch.mutex);
  std::vector<PlayerRegistry::Entry>& players = scratch.players;
  std::vector<MappedUpload>& mapped = scratch.mapped;
  std::vector<HeldFrame>& inDriverOrder = scratch.inDriverOrder;
  struct Release {
    PassScratch& scratch;
    ~Release() {
      scratch.mapped.clear();
      scratch.inDriverOrder.clear();
      scratch.players.clear();
    }
  } release{scratch};
  ThePlayerRegistry().Snapshot(players);
  // The OpenGL uploads' unpack state, set once for the pass and the engine's given back after.
  GLUnpackScope unpack;
  const bool gl = direct || record.deviceType.load() == kOpenGL;
  for (const PlayerRegistry::Entry& entry : players) {
    DirectShowPlayer& player = *entry.second;
    std::unique_lock playerLock(player.mutex);
    if (RenderPassHookForTesting hook = gRenderPassHook.load()) hook(entry.first);
    if (gl) unpack.Set();
    if (direct) {
      DirectUpload(player);
    } else if (player.texture != nullptr && UploadsThroughMap(*player.texture)) {
      MappedUpload upload;
      if (!player.TakeDueFrame(upload.frame, &upload.plane)) continue;
      // A texture that does not map keeps its frame number: the next pass tries again.
      if (!MapTexture(*player.texture, player.frameFormat, &upload.mapped)) continue;
      upload.player = &player;
      upload.lock = std::move(playerLock);
      mapped.push_back(std::move(upload));
    } else if (gl && player.texture != nullptr && PrefersRgbaUpload(*player.texture, player.frameFormat)) {
      HeldFrame frame;
      if (!player.TakeDueFrame(frame.frame, &frame.plane)) continue;
      frame.player = &player;
      frame.lock = std::move(playerLock);
      inDriverOrder.push_back(std::move(frame));
    } else {
      player.UploadCurrentFrame();
    }
  }
  FinishMappedUploads(mapped, scratch.copies);
  FinishDriverOrderUploads(inDriverOrder, scratch.buffers, scratch.swaps);
}

bool GlewReady() { return gGlewReady.load(); }

void SetGlewInitForTesting(GlewInitFunctionForTesting init) { gGlewInitForTesting.store(init); }

void ResetGlewReadyForTesting() { gGlewReady.store(false); }

void SetRenderPassHookForTesting(RenderPassHookForTesting hook) { gRenderPassHook.store(hook); }
