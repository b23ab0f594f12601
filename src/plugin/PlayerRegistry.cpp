#include "plugin/PlayerRegistry.h"

#include <objbase.h>

#include <limits>
#include <memory>
#include <new>

#include "log/LogWriter.h"
#include "player/DirectShowPlayer.h"
#include "texture/GraphicsDevice.h"

PlayerRegistry& ThePlayerRegistry() {
  static PlayerRegistry registry;
  return registry;
}

void CreateLibraryObjects() {
  // Function-local statics: constructed here in this order, destroyed in the reverse order.
  TheGraphicsDevice();  // no device, both features off
  ThePlayerRegistry();
  InitLogWriterStack();
  DefaultLogWriter();
}

bool PlayerRegistry::Init() {
  std::scoped_lock lock(mutex_);
  if (initialised_) return true;
  initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  return initialised_;
}

void PlayerRegistry::Deinit() {
  std::vector<DirectShowPlayer*> freed;
  bool wasInitialised = false;
  {
    std::scoped_lock lock(mutex_);
    freed.swap(players_);
    wasInitialised = initialised_;
    initialised_ = false;
  }
  for (DirectShowPlayer* p : freed) delete p;
  if (wasInitialised) CoUninitialize();
}

std::int32_t PlayerRegistry::GetInstanceHandle() {
  {
    std::scoped_lock lock(mutex_);
    if (!initialised_) return -1;
  }
  std::unique_ptr<DirectShowPlayer> player(new (std::nothrow) DirectShowPlayer());
  if (!player) return -1;
  std::scoped_lock lock(mutex_);
  if (!initialised_) return -1;
  for (std::size_t i = 0; i < players_.size(); ++i) {
    if (players_[i] == nullptr) {
      players_[i] = player.release();
      return static_cast<std::int32_t>(i);
    }
  }
  if (players_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return -1;
  try {
    players_.push_back(player.get());
  } catch (const std::bad_alloc&) {
    return -1;
  }
  player.release();
  return static_cast<std::int32_t>(players_.size() - 1);
}

void PlayerRegistry::FreeInstanceHandle(std::int32_t handle) {
  DirectShowPlayer* freed = nullptr;
  {
    std::scoped_lock lock(mutex_);
    const auto index = static_cast<std::uint64_t>(static_cast<std::int64_t>(handle));
    if (index >= players_.size()) return;
    freed = players_[index];
    players_[index] = nullptr;
    if (players_.size() == 1) players_.clear();
  }
  delete freed;  // after the lock: its graph may take a while to stop
}

DirectShowPlayer* PlayerRegistry::LookupLocked(std::int32_t handle) const {
  // Widened to 64 bits and compared unsigned, so a negative handle fails like a large one.
  const auto index = static_cast<std::uint64_t>(static_cast<std::int64_t>(handle));
  return index < players_.size() ? players_[index] : nullptr;
}

DirectShowPlayer* PlayerRegistry::LookupPlayer(std::int32_t handle) {
  std::scoped_lock lock(mutex_);
  return LookupLocked(handle);
}

DirectShowPlayer* PlayerRegistry::AtLocked(std::size_t index) const {
  return index < players_.size() ? players_[index] : nullptr;
}

bool PlayerRegistry::IsInitialised() {
  std::scoped_lock lock(mutex_);
  return initialised_;
}

std::size_t PlayerRegistry::Size() {
  std::scoped_lock lock(mutex_);
  return players_.size();
}
