#include "plugin/RenderEvent.h"

#include <GL/glew.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include <windows.h>

#include "player/DirectShowPlayer.h"
#include "plugin/PlayerRegistry.h"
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
void DirectUpload(DirectShowPlayer& player) {
  const std::int32_t n = player.CurrentFrameNumber();
  if (n == player.lastUploadedFrame.load()) return;
  if (player.texture == nullptr || player.texture->nativeTexture == nullptr) return;
  const auto name = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(player.texture->nativeTexture)));
  std::int32_t uploaded = -1;
  if (player.UpdateTextureGL(name, &uploaded, player.texture)) player.lastUploadedFrame.store(n);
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
  // A local, not a per-thread buffer: in the Windows build (MinGW's emulated thread-local
  // storage) a thread_local object's destructor runs after the thread's storage has been freed,
  // so a per-thread vector freed its buffer a second time when the engine's render thread
  // ended (a heap fault in the host after its last render event).
  std::vector<PlayerRegistry::Entry> players;
  ThePlayerRegistry().Snapshot(players);
  for (const PlayerRegistry::Entry& entry : players) {
    DirectShowPlayer& player = *entry.second;
    std::scoped_lock playerLock(player.mutex);
    if (RenderPassHookForTesting hook = gRenderPassHook.load()) hook(entry.first);
    if (direct) {
      DirectUpload(player);
    } else {
      player.UploadCurrentFrame();
    }
  }
}

bool GlewReady() { return gGlewReady.load(); }

void SetGlewInitForTesting(GlewInitFunctionForTesting init) { gGlewInitForTesting.store(init); }

void ResetGlewReadyForTesting() { gGlewReady.store(false); }

void SetRenderPassHookForTesting(RenderPassHookForTesting hook) { gRenderPassHook.store(hook); }
