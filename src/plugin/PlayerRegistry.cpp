#include "plugin/PlayerRegistry.h"

#include <objbase.h>

#include <chrono>
#include <limits>
#include <new>

#include "graph/BoundedStop.h"
#include "log/LogWriter.h"
#include "player/DirectShowPlayer.h"
#include "texture/GraphicsDevice.h"

namespace {

// This thread holds the COM initialisation of a successful Init (one at most per thread).
thread_local bool t_holdsInitCom = false;

// How long Deinit waits for graphs abandoned by their close.
constexpr std::chrono::milliseconds kAbandonedGraphWait{5000};

}  // namespace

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

PlayerRegistry::~PlayerRegistry() {
  // Unload without Deinit: the players (and their graphs) are left alone, as the process ends.
  for (std::shared_ptr<DirectShowPlayer>& p : players_) {
    if (p) new (std::nothrow) std::shared_ptr<DirectShowPlayer>(std::move(p));
  }
}

bool PlayerRegistry::Init() {
  std::unique_lock lock(mutex_);
  if (initialised_) return true;
  if (!t_holdsInitCom) t_holdsInitCom = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  initialised_ = t_holdsInitCom;
  return initialised_;
}

void PlayerRegistry::Retire(DirectShowPlayer& player) {
  std::scoped_lock call(player.callLock);
  player.CloseMovie();
  player.retired = true;
}

void PlayerRegistry::Deinit() {
  ComForCall com;  // closing a graph may reach the platform
  std::vector<std::shared_ptr<DirectShowPlayer>> freed;
  {
    std::unique_lock lock(mutex_);
    freed.swap(players_);
    initialised_ = false;
  }
  for (const std::shared_ptr<DirectShowPlayer>& p : freed)
    if (p) Retire(*p);
  freed.clear();
  // A graph that a close abandoned (its Stop did not return in time) gets a last while to end,
  // so that no thread of ours is left inside it when the library goes.
  BoundedStop::WaitForAbandoned(kAbandonedGraphWait);
  if (t_holdsInitCom) {
    t_holdsInitCom = false;
    CoUninitialize();
  }
}

std::int32_t PlayerRegistry::GetInstanceHandle() {
  {
    std::shared_lock lock(mutex_);
    if (!initialised_) return -1;
  }
  std::shared_ptr<DirectShowPlayer> player;
  try {
    player = std::make_shared<DirectShowPlayer>();
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::unique_lock lock(mutex_);
  if (!initialised_) return -1;
  for (std::size_t i = 0; i < players_.size(); ++i) {
    if (players_[i] == nullptr) {
      players_[i] = std::move(player);
      return static_cast<std::int32_t>(i);
    }
  }
  if (players_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return -1;
  try {
    players_.push_back(std::move(player));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return static_cast<std::int32_t>(players_.size() - 1);
}

void PlayerRegistry::FreeInstanceHandle(std::int32_t handle) {
  ComForCall com;  // closing a graph may reach the platform
  std::shared_ptr<DirectShowPlayer> freed;
  {
    std::unique_lock lock(mutex_);
    const auto index = static_cast<std::uint64_t>(static_cast<std::int64_t>(handle));
    if (index >= players_.size()) return;
    freed = std::move(players_[index]);
    players_[index] = nullptr;
    if (players_.size() == 1) players_.clear();
  }
  // After the registry lock: the call in progress and the graph may take a while to end.
  if (freed) Retire(*freed);
}

std::shared_ptr<DirectShowPlayer> PlayerRegistry::FindLocked(std::int32_t handle) const {
  // Widened to 64 bits and compared unsigned, so a negative handle fails like a large one.
  const auto index = static_cast<std::uint64_t>(static_cast<std::int64_t>(handle));
  return index < players_.size() ? players_[index] : nullptr;
}

std::shared_ptr<DirectShowPlayer> PlayerRegistry::Find(std::int32_t handle) {
  std::shared_lock lock(mutex_);
  return FindLocked(handle);
}

PlayerRegistry::PlayerCall::PlayerCall(PlayerRegistry& registry, std::int32_t handle) {
  std::shared_ptr<DirectShowPlayer> player = registry.Find(handle);
  if (!player) return;
  std::unique_lock<std::mutex> callLock(player->callLock);
  if (player->retired) return;  // freed while this call waited
  player_ = std::move(player);
  lock_ = std::move(callLock);
}

DirectShowPlayer* PlayerRegistry::LookupPlayer(std::int32_t handle) { return Find(handle).get(); }

void PlayerRegistry::Snapshot(std::vector<Entry>& out) {
  out.clear();
  std::shared_lock lock(mutex_);
  for (std::size_t i = 0; i < players_.size(); ++i)
    if (players_[i]) out.emplace_back(static_cast<std::int32_t>(i), players_[i]);
}

bool PlayerRegistry::IsInitialised() {
  std::shared_lock lock(mutex_);
  return initialised_;
}

std::size_t PlayerRegistry::Size() {
  std::shared_lock lock(mutex_);
  return players_.size();
}
