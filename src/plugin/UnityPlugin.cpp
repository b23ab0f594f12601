// The engine's current entry points: UnityPluginLoad / UnityPluginUnload and the render-event
// getter. They drive the same device registration and render pass as the legacy exports
// UnitySetGraphicsDevice and UnityRenderEvent.
//
// Threads: UnityPluginLoad and UnityPluginUnload come on the thread that loads the library;
// device events come on the engine's render thread, except the Initialize that
// UnityPluginLoad sends itself (the engine may have created its device before loading us, and
// then never sends one), which runs on the loading thread. No OpenGL context is current there,
// so that Initialize only records the device and leaves the OpenGL set-up to the first render
// event; the engine's own events, on the render thread, register the device fully. The
// render-event function runs on the render thread. The interface pointers are atomics;
// deviceEventLock serialises device events so that a manual Initialize and an engine event
// never interleave their registration.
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

// Where a device event comes from: the engine (on its render thread) or UnityPluginLoad's own
// Initialize (on the loading thread, which has no OpenGL context).
enum class EventSource { kEngine, kPluginLoad };

void HandleDeviceEvent(UnityGfxDeviceEventType eventType, EventSource source) {
  std::scoped_lock lock(gDeviceEventLock);
  IUnityGraphics* graphics = gGraphics.load();
  if (graphics == nullptr || graphics->GetRenderer == nullptr) return;
  const UnityGfxRenderer renderer = graphics->GetRenderer();
  // Event kinds pass through unchanged: the numbers are the legacy ones. A Shutdown is
  // registered as the legacy call registers it, so Direct3D 9's skip of the next render
  // event and every later re-registration behave alike on both paths.
  void* device = DeviceFor(renderer, gInterfaces.load());
  const std::int32_t deviceType = LegacyDeviceTypeFor(renderer);
  const auto kind = static_cast<std::int32_t>(eventType);
  if (source == EventSource::kEngine) {
    RegisterGraphicsDevice(device, deviceType, kind);
  } else {
    RecordGraphicsDevice(device, deviceType, kind);
  }
}

void FW_CALL OnGraphicsDeviceEvent(UnityGfxDeviceEventType eventType) {
  HandleDeviceEvent(eventType, EventSource::kEngine);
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
  HandleDeviceEvent(UnityGfxDeviceEventType::Initialize, EventSource::kPluginLoad);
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
