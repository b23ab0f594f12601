// The engine's current entry points: UnityPluginLoad / UnityPluginUnload and the render-event
// getter. They drive the same device registration and render pass as the legacy exports
// UnitySetGraphicsDevice and UnityRenderEvent.
//
// Threads: UnityPluginLoad and UnityPluginUnload come on the thread that loads the library;
// device events come on the engine's render thread, except the Initialize that
// UnityPluginLoad sends itself (the engine may have created its device before loading us, and
// then never sends one), which runs on the loading thread. The render-event function runs on
// the render thread. The interface pointers are atomics; deviceEventLock serialises device
// events so that a manual Initialize and an engine event never interleave their registration.
#include <atomic>
#include <mutex>

#include "plugin/RenderEvent.h"
#include "plugin/UnityInterfaces.h"

namespace {

std::atomic<IUnityInterfaces*> gInterfaces{nullptr};
std::atomic<IUnityGraphics*> gGraphics{nullptr};
std::mutex gDeviceEventLock;

template <typename Interface>
Interface* FindInterface(IUnityInterfaces* interfaces, const UnityInterfaceGUID& guid) {
  if (interfaces == nullptr || interfaces->GetInterfaceSplit == nullptr) return nullptr;
  return static_cast<Interface*>(interfaces->GetInterfaceSplit(guid.high, guid.low));
}

// The engine's device for the legacy registration: Direct3D needs the device pointer, OpenGL
// and everything else none.
void* DeviceFor(UnityGfxRenderer renderer, IUnityInterfaces* interfaces) {
  if (renderer == UnityGfxRenderer::Direct3D11) {
    auto* d3d11 = FindInterface<IUnityGraphicsD3D11>(interfaces, kUnityGraphicsD3D11GUID);
    return d3d11 != nullptr && d3d11->GetDevice != nullptr ? d3d11->GetDevice() : nullptr;
  }
  if (renderer == UnityGfxRenderer::Direct3D9) {
    auto* d3d9 = FindInterface<IUnityGraphicsD3D9>(interfaces, kUnityGraphicsD3D9GUID);
    return d3d9 != nullptr && d3d9->GetDevice != nullptr ? d3d9->GetDevice() : nullptr;
  }
  return nullptr;
}

void FW_CALL OnGraphicsDeviceEvent(UnityGfxDeviceEventType eventType) {
  std::scoped_lock lock(gDeviceEventLock);
  IUnityGraphics* graphics = gGraphics.load();
  if (graphics == nullptr || graphics->GetRenderer == nullptr) return;
  const UnityGfxRenderer renderer = graphics->GetRenderer();
  // Event kinds pass through unchanged: the numbers are the legacy ones. A Shutdown is
  // registered as the legacy call registers it, so Direct3D 9's skip of the next render
  // event and every later re-registration behave alike on both paths.
  RegisterGraphicsDevice(DeviceFor(renderer, gInterfaces.load()), LegacyDeviceTypeFor(renderer),
                         static_cast<std::int32_t>(eventType));
}

void FW_CALL OnRenderEvent(int eventId) { RunRenderEvent(eventId); }

}  // namespace

FW_API void FW_CALL UnityPluginLoad(IUnityInterfaces* interfaces) {
  if (interfaces == nullptr) return;
  auto* graphics = FindInterface<IUnityGraphics>(interfaces, kUnityGraphicsGUID);
  if (graphics == nullptr) return;
  UnityPluginUnload();  // a second load replaces the first registration
  gInterfaces.store(interfaces);
  gGraphics.store(graphics);
  if (graphics->RegisterDeviceEventCallback != nullptr) {
    graphics->RegisterDeviceEventCallback(&OnGraphicsDeviceEvent);
  }
  OnGraphicsDeviceEvent(UnityGfxDeviceEventType::Initialize);
}

// Unregisters only; device state is released by the Shutdown event, whichever comes first.
FW_API void FW_CALL UnityPluginUnload() {
  IUnityGraphics* graphics = gGraphics.exchange(nullptr);
  gInterfaces.store(nullptr);
  if (graphics != nullptr && graphics->UnregisterDeviceEventCallback != nullptr) {
    graphics->UnregisterDeviceEventCallback(&OnGraphicsDeviceEvent);
  }
}

FW_API UnityRenderingEvent FW_CALL GetRenderEventFunc() { return &OnRenderEvent; }
