// A stand-in for the engine's side of its native plug-in interface: the registry handed to
// UnityPluginLoad and the graphics interface behind it, with OpenGL Core as the renderer.
// Only IUnityGraphics is offered; asking for any other interface answers null, as the engine
// does for interfaces that do not apply to its renderer.
//
// The engine's interfaces are plain function tables without a context pointer, so the
// functions reach the one live FakeUnity through a process-wide pointer: at most one
// FakeUnity may exist at a time.
//
// Threads: GetRenderer may be called from any thread (an atomic). Callbacks are registered on
// whichever thread the plug-in calls from and fired by SendDeviceEvent on the render thread;
// lock_ guards callbacks_, and is not held while a callback runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "plugin/UnityInterfaces.h"

namespace host {

class FakeUnity {
 public:
  FakeUnity();
  ~FakeUnity();
  FakeUnity(const FakeUnity&) = delete;
  FakeUnity& operator=(const FakeUnity&) = delete;

  IUnityInterfaces* Interfaces() { return &interfaces_; }
  // What GetRenderer answers; Null (4) until the device exists.
  void SetRenderer(UnityGfxRenderer renderer) { renderer_.store(renderer); }
  // Calls every registered device-event callback with `event`, in registration order.
  void SendDeviceEvent(UnityGfxDeviceEventType event);
  std::size_t CallbackCount() const;
  // Calls of GetInterfaceSplit, and of GetInterface (which a plug-in must not call on Linux).
  int SplitLookups() const { return splitLookups_.load(); }
  int UnsplitLookups() const { return unsplitLookups_.load(); }

 private:
  static void* FW_CALL GetInterface(const void* guid);
  static void FW_CALL RegisterInterface(const void* guid, void* ptr);
  static void* FW_CALL GetInterfaceSplit(std::uint64_t high, std::uint64_t low);
  static void FW_CALL RegisterInterfaceSplit(std::uint64_t high, std::uint64_t low, void* ptr);
  static UnityGfxRenderer FW_CALL GetRenderer();
  static void FW_CALL RegisterDeviceEventCallback(IUnityGraphicsDeviceEventCallback callback);
  static void FW_CALL UnregisterDeviceEventCallback(IUnityGraphicsDeviceEventCallback callback);

  IUnityInterfaces interfaces_{};
  IUnityGraphics graphics_{};
  std::atomic<UnityGfxRenderer> renderer_{UnityGfxRenderer::Null};
  std::atomic<int> splitLookups_{0};
  std::atomic<int> unsplitLookups_{0};
  mutable std::mutex lock_;
  std::vector<IUnityGraphicsDeviceEventCallback> callbacks_;  // guarded by lock_
};

}  // namespace host
