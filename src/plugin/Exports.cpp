// The library's exported functions: the 48, and the two extensions at the end. Each export
// that takes a handle resolves it with a PlayerRegistry::PlayerCall,
// answers the fixed "no player" value when the handle names none, and otherwise forwards to the
// DirectShowPlayer operation of the same name. No C++ exception leaves an export: one thrown
// inside becomes the export's "no player" value.
//
// Threads: every export may be called from any thread. A call holds its player (COM for its
// thread, a reference, the player's call lock) until it returns, so calls on one player run one
// at a time and a free waits for them (PlayerRegistry.h, ComForCall.h). UnityRenderEvent runs
// the render pass (RenderEvent.h).
#include "plugin/Framewell.h"

#include "log/LogWriter.h"
#include "player/DirectShowPlayer.h"
#include "plugin/PlayerRegistry.h"
#include "plugin/RenderEvent.h"
#include "texture/GraphicsDevice.h"

namespace {

// Runs body; an exception becomes `fallback`.
template <class R, class F>
R Guarded(R fallback, F&& body) noexcept {
  // The catch-all sits inside a noexcept function because an exception that got past it would end
  // the host process through std::terminate. `fallback` is taken by value before the body starts,
  // so nothing the body does can change the answer given after a throw.
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

// The variant for exports without a result. A failure in the body is dropped here and the host
// gets no sign of it, so a body that must report trouble has to log it or store it itself.
template <class F>
void GuardedVoid(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// Calls f(player) for the handle's player, or answers noPlayer.
template <class R, class F>
R WithPlayer(std::int32_t handle, R noPlayer, F&& f) noexcept {
  return Guarded(noPlayer, [&]() -> R {
    // `call` must stay a named local. Its hold on the player then lasts until f has returned and
    // the result is converted, whereas an unnamed temporary would let go at the end of its own
    // statement. It is built inside Guarded, so an exception while the player is being taken also
    // gives noPlayer.
    const PlayerRegistry::PlayerCall call(ThePlayerRegistry(), handle);
    // R comes from the noPlayer argument alone and f's result is cast to it, so call sites spell
    // the type out. With a plain -1 for a 64-bit time, R would be int, and a time of 3,000,000,000
    // would not survive the cast.
    return call ? static_cast<R>(f(*call)) : noPlayer;
  });
}

template <class F>
void WithPlayerVoid(std::int32_t handle, F&& f) noexcept {
  GuardedVoid([&] {
    const PlayerRegistry::PlayerCall call(ThePlayerRegistry(), handle);
    if (call) f(*call);
  });
}

// The library-wide objects, created in their order when the library is loaded.
const bool g_libraryObjects = (CreateLibraryObjects(), true);

}  // namespace

// ---- Library and handles ----

FW_API bool FW_CALL Init() {
  return Guarded(false, [] { return ThePlayerRegistry().Init(); });
}

FW_API void FW_CALL Deinit() {
  GuardedVoid([] { ThePlayerRegistry().Deinit(); });
}

FW_API float FW_CALL GetPluginVersion() { return 2.64f; }

FW_API std::int32_t FW_CALL GetInstanceHandle() {
  return Guarded(std::int32_t{-1}, [] { return ThePlayerRegistry().GetInstanceHandle(); });
}

FW_API void FW_CALL FreeInstanceHandle(std::int32_t handle) {
  // Goes to the registry without a PlayerCall. The free waits for the calls on the player, and a
  // hold taken here would be one of them.
  GuardedVoid([handle] { ThePlayerRegistry().FreeInstanceHandle(handle); });
}

// ---- Engine graphics ----

FW_API void FW_CALL SetUnityFeatures(bool createTextures, bool directGLUpload) {
  // These settings belong to the library, not to a player. FinishLoad reads createTextures while
  // it attaches a renderer, so set it before loading; this call itself neither creates nor removes
  // a texture.
  GuardedVoid([=] {
    GraphicsDevice& device = TheGraphicsDevice();
    device.createTextures = createTextures;
    device.directGLUpload = directGLUpload;
  });
}

FW_API void FW_CALL UnitySetGraphicsDevice(void* device, std::int32_t deviceType, std::int32_t eventType) {
  GuardedVoid([=] { RegisterGraphicsDevice(device, deviceType, eventType); });
}

FW_API void FW_CALL UnityRenderEvent(std::int32_t eventId) {
  // Takes no PlayerCall, since that would make the render thread wait on a player's call lock for
  // the whole of a slow load.
  GuardedVoid([=] { RunRenderEvent(eventId); });
}

// ---- Loading ----

FW_API bool FW_CALL LoadMovie(std::int32_t handle, const FwChar16* path, bool loadToMemory,
                              bool acceptNativeFormats, bool useAudioDelay, bool useAudioMixer,
                              bool bufferedPlayback) {
  // The player copies the path before opening it, so the caller's string need only last for this
  // call. A null path becomes an empty one. False covers both a failed load and an unknown handle;
  // only the first leaves a text for GetLastErrorMessage.
  return WithPlayer(handle, false, [&](DirectShowPlayer& p) {
    return p.LoadMovie(path, loadToMemory, acceptNativeFormats, useAudioDelay, useAudioMixer,
                       bufferedPlayback);
  });
}

FW_API bool FW_CALL LoadMovieFromMemory(std::int32_t handle, const void* data, std::uint32_t size,
                                        bool acceptNativeFormats, bool useAudioDelay,
                                        bool useAudioMixer, bool bufferedPlayback) {
  // The player closes its current movie before it looks at the arguments. A call with a null block
  // or size 0 therefore fails and also leaves the player empty.
  return WithPlayer(handle, false, [&](DirectShowPlayer& p) {
    return p.LoadMovieFromMemory(data, size, acceptNativeFormats, useAudioDelay, useAudioMixer,
                                 bufferedPlayback);
  });
}

// ---- Movie properties ----

FW_API std::int32_t FW_CALL GetWidth(std::int32_t handle) {
  return WithPlayer(handle, std::int32_t{0}, [](DirectShowPlayer& p) { return p.GetWidth(); });
}

FW_API std::int32_t FW_CALL GetHeight(std::int32_t handle) {
  return WithPlayer(handle, std::int32_t{0}, [](DirectShowPlayer& p) { return p.GetHeight(); });
}

FW_API std::int32_t FW_CALL GetFormat(std::int32_t handle) {
  return WithPlayer(handle, std::int32_t{0}, [](DirectShowPlayer& p) { return p.GetFormat(); });
}

FW_API std::int64_t FW_CALL GetFrameDuration(std::int32_t handle) {
  return WithPlayer(handle, std::int64_t{0}, [](DirectShowPlayer& p) { return p.GetFrameDuration(); });
}

FW_API std::uint32_t FW_CALL GetDurationFrames(std::int32_t handle) {
  return WithPlayer(handle, std::uint32_t{0}, [](DirectShowPlayer& p) { return p.GetDurationFrames(); });
}

FW_API float FW_CALL GetDurationSeconds(std::int32_t handle) {
  return WithPlayer(handle, 0.0f, [](DirectShowPlayer& p) { return p.GetDurationSeconds(); });
}

// ---- Playback control ----

FW_API void FW_CALL Play(std::int32_t handle) {
  WithPlayerVoid(handle, [](DirectShowPlayer& p) { p.Play(); });
}

FW_API void FW_CALL Pause(std::int32_t handle) {
  WithPlayerVoid(handle, [](DirectShowPlayer& p) { p.Pause(); });
}

FW_API void FW_CALL Stop(std::int32_t handle) {
  // Unlike Pause, this also clears frameAccessible, which a seek, a rewind or a successful load
  // sets again.
  WithPlayerVoid(handle, [](DirectShowPlayer& p) { p.Stop(); });
}

FW_API void FW_CALL SeekFrames(std::int32_t handle, std::int32_t frame) {
  WithPlayerVoid(handle, [=](DirectShowPlayer& p) { p.SeekFrames(frame); });
}

FW_API void FW_CALL SeekSeconds(std::int32_t handle, float seconds) {
  WithPlayerVoid(handle, [=](DirectShowPlayer& p) { p.SeekSeconds(static_cast<double>(seconds)); });
}

FW_API void FW_CALL SeekUnit(std::int32_t handle, float fraction) {
  // The fraction is scaled by the duration: for a 120-second movie 0.25 seeks to 30 s, and 1.5 is
  // clamped to 1 and seeks to 120 s.
  WithPlayerVoid(handle, [=](DirectShowPlayer& p) { p.SeekUnit(static_cast<double>(fraction)); });
}

FW_API void FW_CALL SetLooping(std::int32_t handle, bool looping) {
  // Only stores a flag, so it also works before a movie is loaded. The jump back to the start
  // happens in Update.
  WithPlayerVoid(handle, [=](DirectShowPlayer& p) { p.SetLooping(looping); });
}

FW_API void FW_CALL Update(std::int32_t handle) {
  // The host has to call this regularly for looping to work, as the rewind is decided here by
  // polling. With a duration of 10 s, a position of 9.9 does nothing and 10.0 rewinds, provided
  // the player is playing and looping.
  WithPlayerVoid(handle, [](DirectShowPlayer& p) { p.Update(); });
}

FW_API bool FW_CALL IsFinishedPlaying(std::int32_t handle) {
  // True for an unknown handle matches what an empty player answers, so a host waiting for the end
  // does not wait forever.
  return WithPlayer(handle, true, [](DirectShowPlayer& p) { return p.IsFinishedPlaying(); });
}

FW_API bool FW_CALL IsOrientedTopDown(std::int32_t handle) {
  // The two empty cases differ: an unknown handle answers true, a player without a renderer
  // answers false.
  return WithPlayer(handle, true, [](DirectShowPlayer& p) { return p.IsOrientedTopDown(); });
}

FW_API std::int32_t FW_CALL GetCurrentPositionFrames(std::int32_t handle) {
  return WithPlayer(handle, std::int32_t{0}, [](DirectShowPlayer& p) { return p.GetCurrentPositionFrames(); });
}

FW_API float FW_CALL GetCurrentPositionSeconds(std::int32_t handle) {
  return WithPlayer(handle, 0.0f, [](DirectShowPlayer& p) {
    return static_cast<float>(p.GetCurrentPositionSeconds());
  });
}

FW_API float FW_CALL GetFrameRate(std::int32_t handle) {
  // Derived from a frame duration in units of 1e-7 s: 400,000 is 0.04 s, which gives 25. A
  // duration of zero gives 0 instead of a division by zero.
  return WithPlayer(handle, 0.0f, [](DirectShowPlayer& p) { return p.GetFrameRate(); });
}

FW_API float FW_CALL GetCaptureFrameRate(std::int32_t handle) {
  return WithPlayer(handle, 0.0f, [](DirectShowPlayer& p) { return p.GetCaptureFrameRate(); });
}

// ---- Audio ----

FW_API void FW_CALL SetVolume(std::int32_t handle, float volume) {
  // A player without a graph ignores the value and does not remember it, so call this after a
  // load. Once accepted it is stored, and Play applies it again after starting the graph; the
  // balance works the same way.
  WithPlayerVoid(handle, [=](DirectShowPlayer& p) { p.SetVolume(volume); });
}

FW_API void FW_CALL SetAudioBalance(std::int32_t handle, float balance) {
  WithPlayerVoid(handle, [=](DirectShowPlayer& p) { p.SetAudioBalance(balance); });
}

FW_API float FW_CALL GetAudioBalance(std::int32_t handle) {
  // Asks the graph, not the stored balance, so an empty player answers 0 whatever was set earlier.
  return WithPlayer(handle, 0.0f, [](DirectShowPlayer& p) { return static_cast<float>(p.GetAudioBalance()); });
}

FW_API void FW_CALL SetPlaybackRate(std::int32_t handle, float rate) {
  // The rate goes straight to the current graph and is not stored in the player. Play does not
  // apply it again, and a load builds a new graph, so set it again after loading.
  WithPlayerVoid(handle, [=](DirectShowPlayer& p) { p.SetPlaybackRate(rate); });
}

FW_API float FW_CALL GetPlaybackRate(std::int32_t handle) {
  return WithPlayer(handle, 0.0f, [](DirectShowPlayer& p) { return static_cast<float>(p.GetPlaybackRate()); });
}

FW_API void FW_CALL SetAudioDelay(std::int32_t handle, std::int32_t delayMs) {
  WithPlayerVoid(handle, [=](DirectShowPlayer& p) { p.SetAudioDelay(delayMs); });
}

FW_API void FW_CALL SetAudioChannelMatrix(std::int32_t handle, const float* matrix, std::int32_t count) {
  WithPlayerVoid(handle, [=](DirectShowPlayer& p) { p.SetAudioChannelMatrix(matrix, count); });
}

// ---- Frame ring and buffered playback ----

FW_API void FW_CALL SetFrameBufferSize(std::int32_t handle, std::int32_t threshold, std::int32_t extra) {
  // Each load resets the slot count and ready threshold to the constants for its kind of playback
  // before it builds the graph.
  WithPlayerVoid(handle, [=](DirectShowPlayer& p) { p.SetFrameBufferSize(threshold, extra); });
}

FW_API void FW_CALL FlushBuffers(std::int32_t handle) {
  WithPlayerVoid(handle, [](DirectShowPlayer& p) { p.FlushBuffers(); });
}

FW_API bool FW_CALL IsNextFrameReadyForGrab(std::int32_t handle) {
  return WithPlayer(handle, false, [](DirectShowPlayer& p) { return p.IsNextFrameReadyForGrab(); });
}

FW_API void* FW_CALL GetLastFrameBuffered(std::int32_t handle) {
  // The cast fixes R as void*. A bare nullptr would make R std::nullptr_t, to which the player's
  // pointer cannot be cast.
  return WithPlayer(handle, static_cast<void*>(nullptr),
                    [](DirectShowPlayer& p) { return p.GetLastFrameBuffered(); });
}

FW_API std::int64_t FW_CALL GetLastFrameBufferedTime(std::int32_t handle) {
  return WithPlayer(handle, std::int64_t{-1}, [](DirectShowPlayer& p) { return p.GetLastFrameBufferedTime(); });
}

FW_API void* FW_CALL GetFrameFromBufferAtTime(std::int32_t handle, std::int64_t time) {
  // The hold on the player ends when this returns, so the call lock does not cover what the caller
  // later does through the pointer.
  return WithPlayer(handle, static_cast<void*>(nullptr),
                    [=](DirectShowPlayer& p) { return p.GetFrameFromBufferAtTime(time); });
}

FW_API std::int32_t FW_CALL GetLastFrameUploaded(std::int32_t handle) {
  return WithPlayer(handle, std::int32_t{-1}, [](DirectShowPlayer& p) { return p.GetLastFrameUploaded(); });
}

// ---- Textures and frame copies ----

FW_API void FW_CALL SetTexturePointer(std::int32_t handle, void* nativeTexture) {
  WithPlayerVoid(handle, [=](DirectShowPlayer& p) { p.SetTexturePointer(nativeTexture); });
}

FW_API void* FW_CALL GetTexturePointer(std::int32_t handle) {
  return WithPlayer(handle, static_cast<void*>(nullptr),
                    [](DirectShowPlayer& p) { return p.GetTexturePointer(); });
}

FW_API bool FW_CALL UpdateTextureGL(std::int32_t handle, std::int32_t glTexture, std::int32_t* frameNumber) {
  // When the handle names no player, *frameNumber is not written, so check the result before
  // reading it.
  return WithPlayer(handle, false,
                    [=](DirectShowPlayer& p) { return p.UpdateTextureGL(glTexture, frameNumber); });
}

FW_API bool FW_CALL GetFramePixels(std::int32_t handle, void* destination, std::int32_t width,
                                   std::int32_t height, std::int32_t* frameNumber) {
  return WithPlayer(handle, false, [=](DirectShowPlayer& p) {
    return p.GetFramePixels(destination, width, height, frameNumber);
  });
}

// ---- Extensions ----

FW_API std::int32_t FW_CALL GetLastErrorMessage(std::int32_t handle, char* utf8, std::int32_t capacity) {
  // Returns the full length in bytes without the terminator, even when the copy was cut: a 40-byte
  // message with capacity 16 copies at most 15 bytes plus the terminator and returns 40. To size a
  // buffer, call with null and capacity 0, then allocate one byte more than the answer. Zero means
  // no message, no player or unusable arguments; without a player the buffer is left untouched.
  return WithPlayer(handle, std::int32_t{0},
                    [=](DirectShowPlayer& p) { return p.GetLastErrorMessage(utf8, capacity); });
}

FW_API bool FW_CALL SetLogFile(const char* utf8Path) {
  // Needs no handle, as the log is shared by the players. Failed loads are written there too, so
  // set it before the first load to catch them.
  return Guarded(false, [=] { return SetHostLogFile(utf8Path); });
}
