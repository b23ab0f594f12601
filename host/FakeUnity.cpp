/*
 * Fills the engine's function tables with static functions that find their object through gLive,
 * since the tables pass no context. The plug-in gets the graphics table from GetInterfaceSplit,
 * registers its callback through it, and later receives events from SendDeviceEvent. When no
 * object is live, lookups answer null and registrations are ignored.
 */
#include "FakeUnity.h"

#include <algorithm>
#include <cstdlib>

namespace host {
namespace {
std::atomic<FakeUnity*> gLive{nullptr};
}  // namespace

FakeUnity::FakeUnity() {
  interfaces_.GetInterface = &GetInterface;
  interfaces_.RegisterInterface = &RegisterInterface;
  interfaces_.GetInterfaceSplit = &GetInterfaceSplit;
  interfaces_.RegisterInterfaceSplit = &RegisterInterfaceSplit;
  graphics_.GetRenderer = &FakeUnity::GetRenderer;
  graphics_.RegisterDeviceEventCallback = &RegisterDeviceEventCallback;
  graphics_.UnregisterDeviceEventCallback = &UnregisterDeviceEventCallback;
  FakeUnity* expected = nullptr;
  // A second live object would redirect the first one's functions to itself, so construction
  // aborts instead of continuing.
  if (!gLive.compare_exchange_strong(expected, this)) std::abort();  // one at a time
}

FakeUnity::~FakeUnity() { gLive.store(nullptr); }

void FakeUnity::SendDeviceEvent(UnityGfxDeviceEventType event) {
  std::vector<IUnityGraphicsDeviceEventCallback> callbacks;
  {
    // The list is copied under the lock and called outside it: a callback that registers or
    // unregisters would otherwise lock the non-recursive mutex twice.
    std::scoped_lock lock(lock_);
    callbacks = callbacks_;
  }
  for (auto callback : callbacks) callback(event);
}

std::size_t FakeUnity::CallbackCount() const {
  std::scoped_lock lock(lock_);
  return callbacks_.size();
}

// Slot 0 takes the GUID by hidden reference in the engine's own build; we cannot answer it
// faithfully, and a plug-in on Linux must use the split form anyway.
void* FW_CALL FakeUnity::GetInterface(const void*) {
  if (FakeUnity* self = gLive.load()) self->unsplitLookups_.fetch_add(1);
  return nullptr;
}

void FW_CALL FakeUnity::RegisterInterface(const void*, void*) {}

void* FW_CALL FakeUnity::GetInterfaceSplit(std::uint64_t high, std::uint64_t low) {
  FakeUnity* self = gLive.load();
  if (self == nullptr) return nullptr;
  self->splitLookups_.fetch_add(1);
  // Both GUID halves must match. The table handed out lives inside this object and dies with it.
  if (high == kUnityGraphicsGUID.high && low == kUnityGraphicsGUID.low) return &self->graphics_;
  return nullptr;
}

void FW_CALL FakeUnity::RegisterInterfaceSplit(std::uint64_t, std::uint64_t, void*) {}

UnityGfxRenderer FW_CALL FakeUnity::GetRenderer() {
  FakeUnity* self = gLive.load();
  return self != nullptr ? self->renderer_.load() : UnityGfxRenderer::Null;
}

void FW_CALL FakeUnity::RegisterDeviceEventCallback(IUnityGraphicsDeviceEventCallback callback) {
  FakeUnity* self = gLive.load();
  if (self == nullptr || callback == nullptr) return;
  std::scoped_lock lock(self->lock_);
  // The engine keeps one registration per function.
  if (std::find(self->callbacks_.begin(), self->callbacks_.end(), callback) == self->callbacks_.end()) {
    self->callbacks_.push_back(callback);
  }
}

void FW_CALL FakeUnity::UnregisterDeviceEventCallback(IUnityGraphicsDeviceEventCallback callback) {
  FakeUnity* self = gLive.load();
  if (self == nullptr) return;
  std::scoped_lock lock(self->lock_);
  // Removing a callback that was never registered changes nothing.
  std::erase(self->callbacks_, callback);
}

}  // namespace host
