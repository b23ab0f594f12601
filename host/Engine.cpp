/*
 * Brings the plug-in up and down in a fixed order and runs its OpenGL work on the render thread.
 * Start records its progress in initialised_, fakeUnity_ and started_, and Stop undoes just the
 * steps that were reached, so it also serves after a Start that failed halfway. Work whose result
 * the scripting thread needs goes through render_.Call, while frames are queued with PostFrame. A
 * null unity_ selects the legacy calls throughout.
 */
#include "Engine.h"

#include "Picture.h"
#include "platform/gl/HeadlessGLContext.h"

namespace host {

// The unity table is kept as a pointer and used again in Stop, so it must outlive the engine.
Engine::Engine(const FramewellApi& api, const UnityEntryPoints* unity) : api_(api), unity_(unity) {}

Engine::~Engine() { Stop(); }

bool Engine::Start(bool directGL, std::string& error) {
  api_.SetUnityFeatures(false, directGL);
  if (!api_.Init()) {
    error = "the plug-in's Init() failed";
    return false;
  }
  // Set before anything else can fail, so that Stop calls Deinit after every later error.
  initialised_ = true;
  if (unity_ != nullptr) {
    // The engine loads plug-ins before its device exists: GetRenderer answers Null, and the
    // plug-in's own Initialize at load finds no device.
    fakeUnity_ = std::make_unique<FakeUnity>();
    unity_->UnityPluginLoad(fakeUnity_->Interfaces());
    renderFunction_ = unity_->GetRenderEventFunc();
    if (renderFunction_ == nullptr) {
      error = "GetRenderEventFunc() returned null";
      return false;
    }
  }
  if (!render_.Start(error)) return false;
  started_ = true;
  render_.Call([this] {
    if (fakeUnity_ != nullptr) {
      // The renderer changes first, so a callback that asks GetRenderer during Initialize gets
      // OpenGLCore. Stop mirrors this and sends Shutdown before resetting it.
      fakeUnity_->SetRenderer(UnityGfxRenderer::OpenGLCore);
      fakeUnity_->SendDeviceEvent(UnityGfxDeviceEventType::Initialize);
    } else {
      api_.UnitySetGraphicsDevice(nullptr, 0, 0);
    }
  });
  return true;
}

void Engine::Stop() {
  if (started_) {
    // Queued frames must finish first, or a render event would reach a plug-in already told of the
    // shutdown.
    render_.WaitFrames();
    render_.Call([this] {
      if (fakeUnity_ != nullptr) {
        fakeUnity_->SendDeviceEvent(UnityGfxDeviceEventType::Shutdown);
        fakeUnity_->SetRenderer(UnityGfxRenderer::Null);
      } else {
        api_.UnitySetGraphicsDevice(nullptr, 0, 1);
      }
    });
    render_.Stop();
    started_ = false;
  }
  if (initialised_) {
    api_.Deinit();
    initialised_ = false;
  }
  if (fakeUnity_ != nullptr) {
    // The plug-in was given a pointer into fakeUnity_, so the object is destroyed after the unload
    // call.
    unity_->UnityPluginUnload();
    fakeUnity_.reset();
  }
}

void Engine::RenderEvent() {
  if (renderFunction_ != nullptr) renderFunction_(kRenderEventId);
  else api_.UnityRenderEvent(kRenderEventId);
}

void Engine::PostRenderFrame() {
  render_.PostFrame([this] { RenderEvent(); });
}

void Engine::WaitRenderFrames() { render_.WaitFrames(); }

std::optional<EngineTexture> Engine::CreateTexture(std::int32_t handle, int width, int height, int format, bool srgb) {
  if (width <= 0 || height <= 0) return std::nullopt;
  EngineTexture texture;
  texture.format = format;
  // The lambda fills locals by reference and the name is tested right after, so this relies on
  // Call returning once the lambda has run.
  render_.Call([&] {
    if (IsBlockFormat(format)) {
      // HAP Q's YCoCg blocks are data, not colour: linear whatever the project's colour space.
      const bool colour = srgb && format != kFormatYCoCgDxt5;
      const auto glFormat = format == kFormatDxt1
                                ? (colour ? headless_gl::kCompressedSrgbDxt1 : headless_gl::kCompressedDxt1)
                                : (colour ? headless_gl::kCompressedSrgbAlphaDxt5 : headless_gl::kCompressedDxt5);
      texture.name = headless_gl::CreateTextureCompressed(glFormat, width, height);
    } else {
      const bool colour = srgb && format == kFormatBgra;
      texture.name = headless_gl::CreateTextureBGRA(TextureWidthFor(format, width), height, 0,
                                                    colour ? headless_gl::kSrgb8Alpha8 : headless_gl::kRgba8);
    }
    if (texture.name == 0) return;
    // The size is read back from OpenGL, so for packed YUV it counts texels: 960 for 1920 pixels.
    texture.width = headless_gl::TextureWidth(texture.name);
    texture.height = headless_gl::TextureHeight(texture.name);
    texture.internalFormat = headless_gl::TextureInternalFormat(texture.name);
  });
  if (texture.name == 0) return std::nullopt;
  api_.SetTexturePointer(handle, reinterpret_cast<void*>(static_cast<std::uintptr_t>(texture.name)));
  return texture;
}

void Engine::DeleteTexture(const EngineTexture& texture) {
  if (texture.name == 0) return;
  render_.Call([&] { headless_gl::DeleteTexture(texture.name); });
}

std::vector<std::uint8_t> Engine::ReadTexture(const EngineTexture& texture) {
  std::vector<std::uint8_t> bytes;
  render_.Call([&] {
    bytes = IsBlockFormat(texture.format) ? headless_gl::ReadTextureCompressed(texture.name)
                                          : headless_gl::ReadTextureBGRA(texture.name);
  });
  return bytes;
}

}  // namespace host
