// A stand-in plug-in: every export of the real one, with a synthetic movie per player.
//
// A path that contains "fake" loads as a 64x32 BGRA movie of 20 frames at 10 frames/s whose
// frame n is filled with the grey level 10 * n; anything else fails to load. Playback follows
// the wall clock scaled by the rate; the render event writes the current frame into the
// player's texture with glTexSubImage2D when it changed. Device registration comes through
// either the legacy call or UnityPluginLoad.
//
// Threads: the scripting thread calls the player exports, the render thread the device and
// render calls; gLock guards every field of the state below.
#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "plugin/Framewell.h"
#include "plugin/UnityInterfaces.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 64, kHeight = 32, kFrames = 20;
constexpr double kFps = 10.0;

// Playback state without a timer: the position is worked out on demand from `base`, `started` and
// `rate`. Whoever changes one of these while playing must first fold the elapsed time into `base`,
// or replace `base` outright.
struct FakePlayer {
  bool loaded = false, playing = false, looping = false;
  double rate = 1.0;
  double base = 0.0;  // position when the clock last started
  Clock::time_point started{};
  std::uintptr_t texture = 0;
  // -1 matches no frame number, so the first render event after a load uploads whatever frame is
  // current.
  std::int32_t lastUploaded = -1;

  double Position() const {
    double p = base;
    if (playing) p += std::chrono::duration<double>(Clock::now() - started).count() * rate;
    // Capped at 20 / 10 = 2 s; the end tests in Update and IsFinishedPlaying depend on the
    // position reaching exactly this value.
    return std::min(p, kFrames / kFps);
  }
};

std::mutex gLock;
std::vector<FakePlayer> gPlayers;
bool gInitialised = false, gDevice = false;
IUnityGraphics* gGraphics = nullptr;

// Caller must hold gLock, and must not keep the pointer after releasing it, since
// GetInstanceHandle can move the vector's elements. A slot without a loaded movie counts as
// unknown.
FakePlayer* Find(std::int32_t h) {
  return h >= 0 && std::size_t(h) < gPlayers.size() && gPlayers[h].loaded ? &gPlayers[h] : nullptr;
}

void FW_CALL OnDeviceEvent(UnityGfxDeviceEventType event) {
  std::scoped_lock lock(gLock);
  // gGraphics has to be set before this runs. Any event other than Initialize, or another
  // renderer, turns uploads off.
  gDevice = event == UnityGfxDeviceEventType::Initialize && gGraphics != nullptr &&
            gGraphics->GetRenderer() == UnityGfxRenderer::OpenGLCore;
}

}  // namespace

FW_API bool FW_CALL Init() { std::scoped_lock l(gLock); return gInitialised = true; }
FW_API void FW_CALL Deinit() { std::scoped_lock l(gLock); gPlayers.clear(); gInitialised = false; }
FW_API float FW_CALL GetPluginVersion() { return 2.64f; }
FW_API std::int32_t FW_CALL GetInstanceHandle() {
  std::scoped_lock l(gLock);
  if (!gInitialised) return -1;
  // The handle is the index of the new slot. Freeing only resets a slot, so the other handles stay
  // valid and numbers are not reused until Deinit clears the vector.
  gPlayers.emplace_back();
  return std::int32_t(gPlayers.size() - 1);
}
FW_API void FW_CALL FreeInstanceHandle(std::int32_t h) { std::scoped_lock l(gLock); if (Find(h)) gPlayers[h] = {}; }
FW_API void FW_CALL SetUnityFeatures(bool, bool) {}
FW_API void FW_CALL UnitySetGraphicsDevice(void*, std::int32_t type, std::int32_t event) {
  std::scoped_lock l(gLock);
  gDevice = type == 0 && event == 0;
}
FW_API void FW_CALL UnityRenderEvent(std::int32_t id) {
  std::scoped_lock l(gLock);
  if (id != 0x0FA10000 || !gDevice) return;
  // One buffer serves all players and calls; gLock, held for the whole event, keeps it from being
  // shared between threads.
  static std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
  for (FakePlayer& p : gPlayers) {
    if (!p.loaded || p.texture == 0) continue;
    // The small bias lifts a product such as 6.9999999999 to frame 7 instead of 6. At the end 2.0
    // * 10 gives 20, which the minimum brings back to the last frame, 19.
    const int n = std::min(kFrames - 1, int(std::floor(p.Position() * kFps + 1e-9)));
    if (n == p.lastUploaded) continue;
    // Fills all four channels alike, alpha included; the highest value, 190 for frame 19, still
    // fits a byte.
    std::memset(pixels.data(), 10 * n, pixels.size());
    glBindTexture(GL_TEXTURE_2D, GLuint(p.texture));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    p.lastUploaded = n;
  }
}
FW_API bool FW_CALL LoadMovie(std::int32_t h, const FwChar16* path, bool, bool, bool, bool, bool) {
  std::scoped_lock l(gLock);
  // Checks the range itself because Find refuses a slot that has no movie yet.
  if (h < 0 || std::size_t(h) >= gPlayers.size() || path == nullptr) return false;
  std::u16string text(path);
  // A load, even a failing one, drops the earlier state, texture included. SetTexturePointer must
  // therefore come after LoadMovie; before it, Find would ignore the call anyway.
  gPlayers[h] = {};
  gPlayers[h].loaded = text.find(u"fake") != std::u16string::npos;
  return gPlayers[h].loaded;
}
FW_API bool FW_CALL LoadMovieFromMemory(std::int32_t, const void*, std::uint32_t, bool, bool, bool, bool) { return false; }
FW_API std::int32_t FW_CALL GetWidth(std::int32_t h) { std::scoped_lock l(gLock); return Find(h) ? kWidth : 0; }
FW_API std::int32_t FW_CALL GetHeight(std::int32_t h) { std::scoped_lock l(gLock); return Find(h) ? kHeight : 0; }
FW_API std::int32_t FW_CALL GetFormat(std::int32_t) { return 0; }
FW_API std::int64_t FW_CALL GetFrameDuration(std::int32_t h) { std::scoped_lock l(gLock); return Find(h) ? 1000000 : 0; }
FW_API std::uint32_t FW_CALL GetDurationFrames(std::int32_t h) { std::scoped_lock l(gLock); return Find(h) ? kFrames : 0; }
FW_API float FW_CALL GetDurationSeconds(std::int32_t h) { std::scoped_lock l(gLock); return Find(h) ? float(kFrames / kFps) : 0.f; }
FW_API void FW_CALL Play(std::int32_t h) {
  std::scoped_lock l(gLock);
  // Ignored while already playing: restarting the clock without updating `base` would throw away
  // the time played so far.
  if (FakePlayer* p = Find(h); p && !p->playing) p->playing = true, p->started = Clock::now();
}
FW_API void FW_CALL Pause(std::int32_t h) {
  std::scoped_lock l(gLock);
  // The position must be taken before `playing` is cleared, as Position adds the elapsed time only
  // while playing.
  if (FakePlayer* p = Find(h)) p->base = p->Position(), p->playing = false;
}
// Keeps the position, so a later Play goes on from there. Pause does the locking; taking gLock
// here as well would deadlock.
FW_API void FW_CALL Stop(std::int32_t h) { Pause(h); }
FW_API void FW_CALL SeekFrames(std::int32_t, std::int32_t) {}
FW_API void FW_CALL SeekSeconds(std::int32_t h, float s) {
  std::scoped_lock l(gLock);
  // Restarting the clock keeps time played before the seek from being added to the new position.
  // Whether the movie plays or is paused does not change.
  if (FakePlayer* p = Find(h)) p->base = s, p->started = Clock::now();
}
FW_API void FW_CALL SeekUnit(std::int32_t, float) {}
FW_API void FW_CALL SetLooping(std::int32_t h, bool on) { std::scoped_lock l(gLock); if (FakePlayer* p = Find(h)) p->looping = on; }
FW_API void FW_CALL Update(std::int32_t h) {
  std::scoped_lock l(gLock);
  // Looping happens only here, so the host has to keep calling Update. The cap in Position means
  // any overshoot is dropped and the next round starts at 0.
  if (FakePlayer* p = Find(h); p && p->playing && p->looping && p->Position() >= kFrames / kFps) {
    p->base = 0, p->started = Clock::now();
  }
}
FW_API bool FW_CALL IsFinishedPlaying(std::int32_t h) {
  std::scoped_lock l(gLock);
  FakePlayer* p = Find(h);
  // An unknown handle counts as finished. A looping movie also reports true between reaching its
  // end and the next Update.
  return !p || p->Position() >= kFrames / kFps;
}
FW_API bool FW_CALL IsOrientedTopDown(std::int32_t) { return true; }
// Not limited to the last frame: at the end this returns 20, while the render event shows frame
// 19.
FW_API std::int32_t FW_CALL GetCurrentPositionFrames(std::int32_t h) { std::scoped_lock l(gLock); FakePlayer* p = Find(h); return p ? std::int32_t(p->Position() * kFps) : 0; }
FW_API float FW_CALL GetCurrentPositionSeconds(std::int32_t h) { std::scoped_lock l(gLock); FakePlayer* p = Find(h); return p ? float(p->Position()) : 0.f; }
FW_API float FW_CALL GetFrameRate(std::int32_t h) { std::scoped_lock l(gLock); return Find(h) ? float(kFps) : 0.f; }
FW_API float FW_CALL GetCaptureFrameRate(std::int32_t h) { return GetFrameRate(h); }
FW_API void FW_CALL SetVolume(std::int32_t, float) {}
FW_API void FW_CALL SetAudioBalance(std::int32_t, float) {}
FW_API float FW_CALL GetAudioBalance(std::int32_t) { return 0.f; }
// Time so far is booked at the old rate before the new one applies. After 0.5 s at rate 1 and then
// 0.25 s at rate 2 the position is 0.5 + 0.5 = 1 s.
FW_API void FW_CALL SetPlaybackRate(std::int32_t h, float rate) { std::scoped_lock l(gLock); if (FakePlayer* p = Find(h)) p->base = p->Position(), p->started = Clock::now(), p->rate = rate; }
FW_API float FW_CALL GetPlaybackRate(std::int32_t h) { std::scoped_lock l(gLock); FakePlayer* p = Find(h); return p ? float(p->rate) : 0.f; }
FW_API void FW_CALL SetAudioDelay(std::int32_t, std::int32_t) {}
FW_API void FW_CALL SetAudioChannelMatrix(std::int32_t, const float*, std::int32_t) {}
FW_API void FW_CALL SetFrameBufferSize(std::int32_t, std::int32_t, std::int32_t) {}
FW_API void FW_CALL FlushBuffers(std::int32_t) {}
FW_API bool FW_CALL IsNextFrameReadyForGrab(std::int32_t) { return false; }
FW_API void* FW_CALL GetLastFrameBuffered(std::int32_t) { return nullptr; }
FW_API std::int64_t FW_CALL GetLastFrameBufferedTime(std::int32_t) { return -1; }
FW_API void* FW_CALL GetFrameFromBufferAtTime(std::int32_t, std::int64_t) { return nullptr; }
FW_API std::int32_t FW_CALL GetLastFrameUploaded(std::int32_t h) { std::scoped_lock l(gLock); FakePlayer* p = Find(h); return p ? p->lastUploaded : -1; }
FW_API void FW_CALL SetTexturePointer(std::int32_t h, void* texture) { std::scoped_lock l(gLock); if (FakePlayer* p = Find(h)) p->texture = reinterpret_cast<std::uintptr_t>(texture); }
FW_API void* FW_CALL GetTexturePointer(std::int32_t h) { std::scoped_lock l(gLock); FakePlayer* p = Find(h); return p ? reinterpret_cast<void*>(p->texture) : nullptr; }
FW_API bool FW_CALL UpdateTextureGL(std::int32_t, std::int32_t, std::int32_t*) { return false; }
FW_API bool FW_CALL GetFramePixels(std::int32_t, void*, std::int32_t, std::int32_t, std::int32_t*) { return false; }

FW_API void FW_CALL UnityPluginLoad(IUnityInterfaces* interfaces) {
  auto* graphics = static_cast<IUnityGraphics*>(interfaces->GetInterfaceSplit(kUnityGraphicsGUID.high, kUnityGraphicsGUID.low));
  {
    // The lock ends with this block because OnDeviceEvent, called below, takes gLock itself and
    // the mutex is not recursive.
    std::scoped_lock l(gLock);
    gGraphics = graphics;
  }
  graphics->RegisterDeviceEventCallback(&OnDeviceEvent);
  // Covers a device that was set up before the callback was registered, for which no Initialize
  // event would come.
  OnDeviceEvent(UnityGfxDeviceEventType::Initialize);
}
FW_API void FW_CALL UnityPluginUnload() {
  IUnityGraphics* graphics = nullptr;
  {
    std::scoped_lock l(gLock);
    // Taking the pointer out under the lock makes a second unload do nothing, and lets the
    // unregister call run without holding gLock.
    std::swap(graphics, gGraphics);
  }
  if (graphics) graphics->UnregisterDeviceEventCallback(&OnDeviceEvent);
}
static void FW_CALL FakeRenderEvent(int id) { UnityRenderEvent(id); }
FW_API UnityRenderingEvent FW_CALL GetRenderEventFunc() { return &FakeRenderEvent; }
