// PlayerRegistry: the library-wide array that maps player handles to DirectShowPlayers, the
// `initialised` flag, and the library's start-up and shut-down (Init/Deinit).
//
// A handle is a signed 32-bit index; -1 is the failure value of GetInstanceHandle. A null entry
// is a free slot, reused lowest index first. Entries are shared pointers: the registry holds
// one reference to each player, every call in progress on it and the render pass's snapshot
// one more, so a player is never destroyed under a thread that is using it.
//
// Threads and locks
//   Any thread: every operation. The render thread only takes Snapshot.
//   `mutex_` is a reader-writer lock guarding `players_` (the array and its entries) and
//   `initialised_`. Lookups (PlayerCall, LookupPlayer) and the render pass's Snapshot hold it
//   shared, each only while it copies one entry or the list of entries; GetInstanceHandle,
//   FreeInstanceHandle and Deinit hold it exclusively while they change the array. No other
//   lock is taken while it is held, and it is never held while a player is used: nothing
//   waits behind a load, an upload or a graph that is stopping.
//   A call (PlayerCall) holds its player's `callLock` for its whole length, so the calls on one
//   player run one at a time, from whichever threads they come. FreeInstanceHandle and Deinit
//   take a player out of the array, then take its `callLock` (so they wait for the call in
//   progress), close its movie and mark it retired; a call that was waiting for the lock then
//   finds no player. The player's memory goes with the last reference, wherever that is; by
//   then it holds nothing (no graph, renderer or texture).
//   Lock order: player `callLock`, then player `mutex`, then the renderer's lock; the registry
//   lock is taken alone.
//
// COM: see ComForCall.h. Init enters a single-threaded apartment on its thread; Deinit leaves
// it only when it runs on that same thread (COM cannot be undone for another thread: the count
// then stays with the Init thread, and that thread's next Init reuses it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "plugin/ComForCall.h"

class DirectShowPlayer;

class PlayerRegistry {
 public:
  // One call on one player: COM for the calling thread, a reference to the player and its
  // `callLock`, all taken by the constructor (which blocks while another call on the same
  // player is in progress) and held until destruction, on the same thread. False when the
  // handle named no player, or named one that was freed while the call waited.
  class PlayerCall {
   public:
    PlayerCall(PlayerRegistry& registry, std::int32_t handle);
    PlayerCall(const PlayerCall&) = delete;
    PlayerCall& operator=(const PlayerCall&) = delete;
    explicit operator bool() const { return player_ != nullptr; }
    DirectShowPlayer& operator*() const { return *player_; }
    DirectShowPlayer* operator->() const { return player_.get(); }

   private:
    // Destroyed in reverse order: the lock, then the reference, then COM.
    ComForCall com_;
    std::shared_ptr<DirectShowPlayer> player_;
    std::unique_lock<std::mutex> lock_;
  };

  // A player the render pass visits, with its handle.
  using Entry = std::pair<std::int32_t, std::shared_ptr<DirectShowPlayer>>;

  PlayerRegistry() = default;
  // Players still registered at unload are not deleted: the host calls Deinit before that.
  ~PlayerRegistry();
  PlayerRegistry(const PlayerRegistry&) = delete;
  PlayerRegistry& operator=(const PlayerRegistry&) = delete;

  // COM for the calling thread; true once initialised (a second call does nothing).
  bool Init();
  // Frees every player (each as FreeInstanceHandle does), empties the array, waits a short
  // while for graphs that a close abandoned (see BoundedStop) and balances a successful Init's
  // COM initialisation when called on the thread that made it.
  void Deinit();
  // A new player in the lowest free slot (or appended); -1 while not initialised or when no
  // player could be created.
  std::int32_t GetInstanceHandle();
  // Takes the handle's player (when it names one) out of the array, waits for the call in
  // progress on it, closes its movie; the array becomes empty when its length is then exactly
  // 1. When it returns, the player's graph is stopped and gone (or, when it did not stop in
  // time, abandoned: see DirectShowGraph::Close).
  void FreeInstanceHandle(std::int32_t handle);

  // The handle's player or null (negative, too large, or a freed slot), without holding it:
  // valid only until the handle is freed, for callers that also control every free (tests).
  DirectShowPlayer* LookupPlayer(std::int32_t handle);

  // The occupied entries in index order, copied into `out` (cleared first).
  void Snapshot(std::vector<Entry>& out);

  // Test view: the initialised flag and the array's length (free slots included).
  bool IsInitialised();
  std::size_t Size();

 private:
  std::shared_ptr<DirectShowPlayer> Find(std::int32_t handle);
  std::shared_ptr<DirectShowPlayer> FindLocked(std::int32_t handle) const;
  // Waits for the call in progress, closes the movie and marks the player retired.
  static void Retire(DirectShowPlayer& player);

  std::shared_mutex mutex_;
  std::vector<std::shared_ptr<DirectShowPlayer>> players_;  // guarded by mutex_
  bool initialised_ = false;                                // guarded by mutex_
};

// The library-wide registry, created at library load after the GraphicsDevice record.
PlayerRegistry& ThePlayerRegistry();

// The shorthand the tests use (see PlayerRegistry::LookupPlayer).
inline DirectShowPlayer* LookupPlayer(std::int32_t handle) {
  return ThePlayerRegistry().LookupPlayer(handle);
}

// Creates the library-wide objects in their order (the GraphicsDevice record, the registry,
// the log writer stack, the default log writer); they are destroyed in the reverse order at
// unload. Called once when the library is loaded.
void CreateLibraryObjects();
