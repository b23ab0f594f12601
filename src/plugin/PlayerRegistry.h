// PlayerRegistry: the library-wide array that maps player handles to DirectShowPlayers, the
// `initialised` flag, and the library's start-up and shut-down (Init/Deinit).
//
// A handle is a signed 32-bit index; -1 is the failure value of GetInstanceHandle. A null entry
// is a free slot, reused lowest index first. The registry owns its players.
//
// Threads and locks
//   Scripting thread: Init, Deinit, GetInstanceHandle, FreeInstanceHandle and LookupPlayer.
//   Render thread: the render pass walks the entries with ForEachPlayerLocked (or holds
//   RegistryMutex() and uses SizeLocked/AtLocked) for its whole walk.
//   RegistryMutex() guards `players` (the array and its entries) and `initialised`. It is held
//   while GetInstanceHandle, FreeInstanceHandle and Deinit change the array, for the lookup
//   of the exports, and by the render pass for its walk. A freed player is taken out under the
//   lock and deleted after the lock is released, so the render pass never waits for a graph to
//   stop. A player is deleted only by FreeInstanceHandle or Deinit on the scripting thread, so
//   the scripting thread may use a looked-up player after the lock is released.
//   Lock order: registry, then player, then renderer.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class DirectShowPlayer;

class PlayerRegistry {
 public:
  PlayerRegistry() = default;
  // Players still registered at unload are not deleted: the host calls Deinit before that.
  ~PlayerRegistry() = default;
  PlayerRegistry(const PlayerRegistry&) = delete;
  PlayerRegistry& operator=(const PlayerRegistry&) = delete;

  // COM for the calling thread; true once initialised (a second call does nothing).
  bool Init();
  // Deletes every player, empties the array, balances a successful Init's COM initialisation.
  void Deinit();
  // A new player in the lowest free slot (or appended); -1 while not initialised or when no
  // player could be created.
  std::int32_t GetInstanceHandle();
  // Deletes the handle's player (when it names one) and frees the slot; the array becomes
  // empty when its length is then exactly 1.
  void FreeInstanceHandle(std::int32_t handle);

  // The handle's player or null (negative, too large, or a freed slot). Takes the mutex.
  DirectShowPlayer* LookupPlayer(std::int32_t handle);

  std::mutex& Mutex() { return mutex_; }
  // Caller holds Mutex(). The length, free slots included.
  std::size_t SizeLocked() const { return players_.size(); }
  // Caller holds Mutex(). The entry at index (null when free or out of range).
  DirectShowPlayer* AtLocked(std::size_t index) const;
  // Caller holds Mutex(). Calls f(handle, player) for every occupied entry in index order,
  // reading the length afresh before each entry.
  template <class F>
  void ForEachPlayerLocked(F&& f) const {
    for (std::size_t i = 0; i < players_.size(); ++i)
      if (DirectShowPlayer* p = players_[i]) f(static_cast<std::int32_t>(i), *p);
  }

  // Test view: the initialised flag and the array's length (free slots included).
  bool IsInitialised();
  std::size_t Size();

 private:
  DirectShowPlayer* LookupLocked(std::int32_t handle) const;

  std::mutex mutex_;
  std::vector<DirectShowPlayer*> players_;  // owned entries; guarded by mutex_
  bool initialised_ = false;                // guarded by mutex_
};

// The library-wide registry, created at library load after the GraphicsDevice record.
PlayerRegistry& ThePlayerRegistry();

// The shorthands the exports and the render pass use.
inline std::mutex& RegistryMutex() { return ThePlayerRegistry().Mutex(); }
inline DirectShowPlayer* LookupPlayer(std::int32_t handle) {
  return ThePlayerRegistry().LookupPlayer(handle);
}

// Creates the library-wide objects in their order (the GraphicsDevice record, the registry,
// the log writer stack, the default log writer); they are destroyed in the reverse order at
// unload. Called once when the library is loaded.
void CreateLibraryObjects();
