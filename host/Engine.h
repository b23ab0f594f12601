// The engine stand-in: drives the plug-in the way the engine does. The calling thread is the
// engine's scripting thread (Init, GetInstanceHandle, loads, control, Update); a RenderThread
// owns the OpenGL context, registers it as the engine's device, creates the textures, hands
// them to the plug-in and sends the render event once per engine frame.
//
// Device registration is either the legacy UnitySetGraphicsDevice(nullptr, 0, event) or, with
// the engine's current interface, UnityPluginLoad with a FakeUnity whose renderer is OpenGL
// Core, device events sent through the callback the plug-in registered, and the render event
// sent through the function GetRenderEventFunc returns.
//
// Threads: every member function is called on the scripting thread; the lambdas posted to
// render_ run on the render thread and touch only the GL state and the plug-in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeUnity.h"
#include "PluginApi.h"
#include "RenderThread.h"

namespace host {

inline constexpr std::int32_t kRenderEventId = 0x0FA10000;

// A texture the engine created for a player (on the render thread).
struct EngineTexture {
  std::uint32_t name = 0;
  int width = 0;
  int height = 0;
  int format = 0;  // FrameFormat it was made for
  std::uint32_t internalFormat = 0;  // as OpenGL reports it
};

class Engine {
 public:
  // `unity` null: the legacy calls.
  Engine(const FramewellApi& api, const UnityEntryPoints* unity);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // SetUnityFeatures, Init, then the render thread and the device registration.
  bool Start(bool directGL, std::string& error);
  // Device shutdown, context gone, UnityPluginUnload. Players must be freed first. Idempotent.
  void Stop();

  const FramewellApi& Api() const { return api_; }

  // One engine frame's render work (the render event), queued behind the previous frame.
  void PostRenderFrame();
  void WaitRenderFrames();

  // Creates the texture for a player's movie on the render thread (sRGB for the colour formats
  // when asked) and hands it over with SetTexturePointer on the calling thread, as a script
  // does: a thread with no OpenGL context current. Empty when the movie has no video or the
  // texture cannot be made.
  std::optional<EngineTexture> CreateTexture(std::int32_t handle, int width, int height, int format, bool srgb);
  void DeleteTexture(const EngineTexture& texture);
  // The texture's level 0 as stored: BGRA rows, or DXT blocks for the block formats.
  std::vector<std::uint8_t> ReadTexture(const EngineTexture& texture);

 private:
  void RenderEvent();

  FramewellApi api_;
  const UnityEntryPoints* unity_;
  std::unique_ptr<FakeUnity> fakeUnity_;
  UnityRenderingEvent renderFunction_ = nullptr;  // from GetRenderEventFunc
  RenderThread render_;
  bool started_ = false;
  bool initialised_ = false;
};

}  // namespace host
