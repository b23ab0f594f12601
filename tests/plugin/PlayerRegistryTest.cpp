// The registry linked into the test itself, so that the calling thread's COM count is visible.
#include "plugin/PlayerRegistry.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "player/DirectShowPlayer.h"

namespace {

class PlayerRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg().Deinit();
    ASSERT_EQ(CoInitializeCountForTesting(), 0u);
  }
  void TearDown() override {
    reg().Deinit();
    while (CoInitializeCountForTesting() > 0) CoUninitialize();
  }
  static PlayerRegistry& reg() { return ThePlayerRegistry(); }
};

TEST_F(PlayerRegistryTest, NoHandlesBeforeInit) {
  EXPECT_FALSE(reg().IsInitialised());
  EXPECT_EQ(reg().GetInstanceHandle(), -1);
  EXPECT_EQ(reg().Size(), 0u);
}

TEST_F(PlayerRegistryTest, InitTwiceInitialisesComOnceAndDeinitBalancesIt) {
  EXPECT_TRUE(reg().Init());
  EXPECT_TRUE(reg().Init());
  EXPECT_EQ(CoInitializeCountForTesting(), 1u);
  reg().Deinit();
  EXPECT_EQ(CoInitializeCountForTesting(), 0u);
  EXPECT_FALSE(reg().IsInitialised());
}

TEST_F(PlayerRegistryTest, InitOnAThreadAlreadyInitialisedCountsAndDeinitUndoesOnlyItsOwn) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_TRUE(reg().Init());  // S_FALSE counts as success
  EXPECT_EQ(CoInitializeCountForTesting(), 2u);
  reg().Deinit();
  EXPECT_EQ(CoInitializeCountForTesting(), 1u);
  reg().Deinit();  // not initialised: no CoUninitialize
  EXPECT_EQ(CoInitializeCountForTesting(), 1u);
  CoUninitialize();
}

TEST_F(PlayerRegistryTest, FailedInitHandsOutNothingAndALaterInitRetries) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_FALSE(reg().Init());  // the other threading model: RPC_E_CHANGED_MODE
  EXPECT_EQ(reg().GetInstanceHandle(), -1);
  EXPECT_EQ(reg().Size(), 0u);
  reg().Deinit();  // no successful Init to balance
  EXPECT_EQ(CoInitializeCountForTesting(), 1u);
  CoUninitialize();
  EXPECT_TRUE(reg().Init());
  EXPECT_EQ(reg().GetInstanceHandle(), 0);
}

TEST_F(PlayerRegistryTest, HandlesAreReusedLowestFirst) {
  ASSERT_TRUE(reg().Init());
  EXPECT_EQ(reg().GetInstanceHandle(), 0);
  EXPECT_EQ(reg().GetInstanceHandle(), 1);
  EXPECT_EQ(reg().GetInstanceHandle(), 2);
  reg().FreeInstanceHandle(1);
  EXPECT_EQ(reg().LookupPlayer(1), nullptr);
  EXPECT_NE(reg().LookupPlayer(0), nullptr);
  EXPECT_NE(reg().LookupPlayer(2), nullptr);
  EXPECT_EQ(reg().Size(), 3u);
  EXPECT_EQ(reg().GetInstanceHandle(), 1);
  EXPECT_EQ(reg().Size(), 3u);
  EXPECT_EQ(reg().GetInstanceHandle(), 3);  // appended once no slot is free
}

TEST_F(PlayerRegistryTest, FreeingKeepsTheArrayUnlessOnlyOneEntryRemains) {
  ASSERT_TRUE(reg().Init());
  ASSERT_EQ(reg().GetInstanceHandle(), 0);
  ASSERT_EQ(reg().GetInstanceHandle(), 1);
  reg().FreeInstanceHandle(1);
  reg().FreeInstanceHandle(0);
  EXPECT_EQ(reg().Size(), 2u);  // two free slots
  EXPECT_EQ(reg().GetInstanceHandle(), 0);

  reg().Deinit();
  ASSERT_TRUE(reg().Init());
  ASSERT_EQ(reg().GetInstanceHandle(), 0);
  reg().FreeInstanceHandle(0);
  EXPECT_EQ(reg().Size(), 0u);  // the only entry: emptied
  EXPECT_EQ(reg().GetInstanceHandle(), 0);
}

TEST_F(PlayerRegistryTest, BadFreesAreHarmless) {
  ASSERT_TRUE(reg().Init());
  ASSERT_EQ(reg().GetInstanceHandle(), 0);
  ASSERT_EQ(reg().GetInstanceHandle(), 1);
  for (const std::int32_t h : {-1, 2, 1000, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(h);
    reg().FreeInstanceHandle(h);
    EXPECT_EQ(reg().Size(), 2u);
    EXPECT_NE(reg().LookupPlayer(0), nullptr);
    EXPECT_NE(reg().LookupPlayer(1), nullptr);
  }
  reg().FreeInstanceHandle(1);
  reg().FreeInstanceHandle(1);  // second free of the same handle
  EXPECT_EQ(reg().Size(), 2u);
  EXPECT_NE(reg().LookupPlayer(0), nullptr);
}

TEST_F(PlayerRegistryTest, LookupRejectsEveryHandleThatNamesNoPlayer) {
  ASSERT_TRUE(reg().Init());
  ASSERT_EQ(reg().GetInstanceHandle(), 0);
  ASSERT_EQ(reg().GetInstanceHandle(), 1);
  reg().FreeInstanceHandle(0);
  for (const std::int32_t h : {-1, 0, 2, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(reg().LookupPlayer(h), nullptr);
  }
  EXPECT_NE(reg().LookupPlayer(1), nullptr);
}

TEST_F(PlayerRegistryTest, FreeingWorksWhileNotInitialised) {
  ASSERT_TRUE(reg().Init());
  ASSERT_EQ(reg().GetInstanceHandle(), 0);
  ASSERT_EQ(reg().GetInstanceHandle(), 1);
  // Deinit is the only way to leave the initialised state, and it frees everything; freeing
  // a stale handle afterwards must be harmless and must not initialise anything.
  reg().Deinit();
  reg().FreeInstanceHandle(1);
  EXPECT_FALSE(reg().IsInitialised());
  EXPECT_EQ(reg().Size(), 0u);
}

TEST_F(PlayerRegistryTest, DeinitDeletesEveryPlayerAndHandlesStartAgainAtZero) {
  ASSERT_TRUE(reg().Init());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(reg().GetInstanceHandle(), i);
  reg().FreeInstanceHandle(2);
  reg().Deinit();  // deletes four players and skips the free slot (the leak checker sees the rest)
  EXPECT_EQ(reg().Size(), 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reg().LookupPlayer(i), nullptr);
  EXPECT_EQ(reg().GetInstanceHandle(), -1);
  ASSERT_TRUE(reg().Init());
  EXPECT_EQ(reg().GetInstanceHandle(), 0);
}

TEST_F(PlayerRegistryTest, SnapshotHoldsOccupiedEntriesInOrder) {
  ASSERT_TRUE(reg().Init());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(reg().GetInstanceHandle(), i);
  reg().FreeInstanceHandle(1);
  std::vector<PlayerRegistry::Entry> entries{{99, nullptr}};  // cleared first
  reg().Snapshot(entries);
  std::vector<std::int32_t> seen;
  for (const PlayerRegistry::Entry& e : entries) {
    EXPECT_EQ(e.second.get(), reg().LookupPlayer(e.first));
    seen.push_back(e.first);
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 2, 3}));
  // A snapshot keeps its players alive past a free; the freed player holds nothing and
  // counts as retired.
  reg().FreeInstanceHandle(2);
  EXPECT_EQ(reg().LookupPlayer(2), nullptr);
  EXPECT_TRUE(entries[1].second->retired);
  EXPECT_EQ(entries[1].second->graph, nullptr);
}

TEST_F(PlayerRegistryTest, RenderWalkRunsAgainstHandleChurn) {
  // A render thread walks snapshots of the registry and reads each player under the player's
  // mutex while the scripting thread creates and frees players (ThreadSanitizer and
  // AddressSanitizer check that no walk sees a moved array or a deleted player).
  ASSERT_TRUE(reg().Init());
  std::atomic<bool> done{false};
  std::atomic<long> visits{0};
  std::thread render([&] {
    std::vector<PlayerRegistry::Entry> entries;
    while (!done.load()) {
      reg().Snapshot(entries);
      for (const PlayerRegistry::Entry& e : entries) {
        std::scoped_lock playerLock(e.second->mutex);
        if (e.second->lastUploadedFrame == -1 && e.second->width == 0) visits.fetch_add(1);
      }
    }
  });
  for (int round = 0; round < 300; ++round) {
    const std::int32_t a = reg().GetInstanceHandle();
    const std::int32_t b = reg().GetInstanceHandle();
    const std::int32_t c = reg().GetInstanceHandle();
    ASSERT_GE(a, 0);
    if (DirectShowPlayer* p = reg().LookupPlayer(b)) p->CloseMovie();
    reg().FreeInstanceHandle(b);
    reg().FreeInstanceHandle(a);
    reg().FreeInstanceHandle(c);
    if (round % 50 == 0) {
      reg().Deinit();
      ASSERT_TRUE(reg().Init());
    }
  }
  done = true;
  render.join();
  SUCCEED() << visits.load() << " visits";
}

}  // namespace
