// Calls from any thread, the way the exports make them (PlayerRegistry::PlayerCall): a call
// holds its player and COM for its thread, a free waits for the call in progress, and the
// render pass and the calls never wait on each other beyond one player's attach or upload.
// Every wait here is on a condition; the bound on it only turns a deadlock into a failure.
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "player/DirectShowPlayer.h"
#include "plugin/PlayerRegistry.h"
#include "plugin/RenderEvent.h"
#include "texture/GraphicsDevice.h"

namespace {

using namespace std::chrono_literals;

// Only a deadlock reaches this.
constexpr auto kDeadlock = 60s;

// A flag one thread sets and another waits for.
class Signal {
 public:
  void Set() {
    std::scoped_lock lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadlock, [&] { return set_; });
  }
  bool IsSet() {
    std::scoped_lock lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// The render pass's hook: blocks the upload of one handle until released.
std::atomic<std::int32_t> gBlockedHandle{-1};
Signal* gUploadEntered = nullptr;
Signal* gUploadReleased = nullptr;
void BlockUpload(std::int32_t handle) {
  if (handle != gBlockedHandle.load()) return;
  gUploadEntered->Set();
  gUploadReleased->Wait();
}

// The load's hook: blocks a load once its graph is attached (no `mutex` held) until released.
Signal* gLoadEntered = nullptr;
Signal* gLoadReleased = nullptr;
void BlockLoad(DirectShowPlayer::LoadStep step) {
  if (step != DirectShowPlayer::LoadStep::kGraphAttached) return;
  gLoadEntered->Set();
  gLoadReleased->Wait();
}

std::u16string MoviePath(const char* name) {
  const std::string path = std::string(FW_FIXTURE_DIR) + "/" + name;
  return std::u16string(path.begin(), path.end());
}

class CallThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    reg().Deinit();
    ASSERT_TRUE(reg().Init());
    a_ = reg().GetInstanceHandle();
    b_ = reg().GetInstanceHandle();
    ASSERT_EQ(a_, 0);
    ASSERT_EQ(b_, 1);
  }
  void TearDown() override {
    SetRenderPassHookForTesting(nullptr);
    DirectShowPlayer::SetLoadStepHookForTesting(nullptr);
    TheGraphicsDevice().deviceType = -1;
    reg().Deinit();
  }
  static PlayerRegistry& reg() { return ThePlayerRegistry(); }
  std::int32_t a_ = -1;
  std::int32_t b_ = -1;
};

TEST_F(CallThreads, AFreeWaitsForTheCallInProgress) {
  Signal callHolds, endCall, freeReturned;
  std::thread caller([&] {
    const PlayerRegistry::PlayerCall call(reg(), a_);
    ASSERT_TRUE(call);
    callHolds.Set();
    endCall.Wait();
    // Still the player it was, for as long as the call lasts.
    EXPECT_FALSE(call->retired);
    EXPECT_FALSE(freeReturned.IsSet());
  });
  ASSERT_TRUE(callHolds.Wait());
  std::thread freer([&] {
    reg().FreeInstanceHandle(a_);
    freeReturned.Set();
  });
  // The handle names no player at once; the free itself waits for the call.
  while (reg().LookupPlayer(a_) != nullptr) std::this_thread::yield();
  EXPECT_FALSE(freeReturned.IsSet());
  endCall.Set();
  ASSERT_TRUE(freeReturned.Wait());
  caller.join();
  freer.join();
  const PlayerRegistry::PlayerCall late(reg(), a_);
  EXPECT_FALSE(late);
}

TEST_F(CallThreads, ACallHasComOnAThreadWithoutItAndLeavesTheThreadAsItFoundIt) {
  std::thread bare([&] {
    EXPECT_EQ(CoInitializeCountForTesting(), 0u);
    {
      const PlayerRegistry::PlayerCall call(reg(), a_);
      ASSERT_TRUE(call);
      EXPECT_EQ(CoInitializeCountForTesting(), 1u);
    }
    EXPECT_EQ(CoInitializeCountForTesting(), 0u);
    {
      const PlayerRegistry::PlayerCall none(reg(), 99);  // no player: COM all the same, undone
      EXPECT_FALSE(none);
    }
    EXPECT_EQ(CoInitializeCountForTesting(), 0u);
  });
  bare.join();
  std::thread apartment([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      const PlayerRegistry::PlayerCall call(reg(), a_);  // used as it is
      EXPECT_EQ(CoInitializeCountForTesting(), 1u);
    }
    EXPECT_EQ(CoInitializeCountForTesting(), 1u);
    CoUninitialize();
  });
  apartment.join();
}

TEST_F(CallThreads, ALoadOnAThreadWithoutComBuildsItsGraph) {
  // The platform refuses to create objects on a thread without COM; a call brings its own.
  const std::u16string path = MoviePath("media/bgra_topdown_64x48.avi");
  std::thread loader([&] {
    const PlayerRegistry::PlayerCall call(reg(), a_);
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->LoadMovie(path.c_str(), false, false, false, false, false));
    EXPECT_EQ(call->GetWidth(), 64);
    call->Play();
  });
  loader.join();
  std::thread freer([&] { reg().FreeInstanceHandle(a_); });  // closes the graph there
  freer.join();
}

TEST_F(CallThreads, DeinitOnAnotherThreadLeavesThatThreadsComAlone) {
  // Init entered COM on this thread; a Deinit elsewhere cannot undo it and must not undo the
  // other thread's own COM. This thread's next Init reuses its count, its own Deinit ends it.
  ASSERT_EQ(CoInitializeCountForTesting(), 1u);
  std::thread other([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    reg().Deinit();
    EXPECT_EQ(CoInitializeCountForTesting(), 1u);
    CoUninitialize();
  });
  other.join();
  EXPECT_FALSE(reg().IsInitialised());
  EXPECT_EQ(CoInitializeCountForTesting(), 1u);
  ASSERT_TRUE(reg().Init());
  EXPECT_EQ(CoInitializeCountForTesting(), 1u);
  reg().Deinit();
  EXPECT_EQ(CoInitializeCountForTesting(), 0u);
  ASSERT_TRUE(reg().Init());  // for TearDown
}

TEST_F(CallThreads, ALongUploadHoldsBackNoCallAndALoadHoldsBackNoRenderPass) {
  Signal uploadEntered, uploadReleased, callsDone;
  gUploadEntered = &uploadEntered;
  gUploadReleased = &uploadReleased;
  gBlockedHandle = a_;
  TheGraphicsDevice().deviceType = 2;  // a device: the upload pass visits every player
  SetRenderPassHookForTesting(&BlockUpload);

  // The render pass stops inside player A's upload, with A's `mutex` held.
  std::thread render([] { RunRenderEvent(kRenderEventId); });
  ASSERT_TRUE(uploadEntered.Wait());
  std::thread scripting([&] {
    for (const std::int32_t h : {a_, b_}) {
      const PlayerRegistry::PlayerCall call(reg(), h);
      ASSERT_TRUE(call);
      call->SetLooping(true);
      call->Update();
      call->IsFinishedPlaying();
      call->GetCurrentPositionSeconds();
      call->GetTexturePointer();
    }
    const std::int32_t c = reg().GetInstanceHandle();
    EXPECT_EQ(c, 2);
    reg().FreeInstanceHandle(c);
    reg().FreeInstanceHandle(b_);  // not yet visited by the pass, which holds a reference
    callsDone.Set();
  });
  const bool done = callsDone.Wait();
  EXPECT_TRUE(done) << "the calls waited behind the upload";
  EXPECT_FALSE(uploadReleased.IsSet());
  uploadReleased.Set();
  scripting.join();
  render.join();

  // The other way round: a load of A, stopped while it builds its graph (holding only A's
  // call lock), holds back neither a render pass over A nor a call on another player.
  SetRenderPassHookForTesting(nullptr);
  Signal loadEntered, loadReleased;
  gLoadEntered = &loadEntered;
  gLoadReleased = &loadReleased;
  DirectShowPlayer::SetLoadStepHookForTesting(&BlockLoad);
  const std::u16string path = MoviePath("media/bgra_topdown_64x48.avi");
  std::thread loader([&] {
    const PlayerRegistry::PlayerCall call(reg(), a_);
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->LoadMovie(path.c_str(), false, false, false, false, false));
  });
  ASSERT_TRUE(loadEntered.Wait());
  Signal passDone;
  std::thread pass([&] {
    RunRenderEvent(kRenderEventId);
    const std::int32_t d = reg().GetInstanceHandle();
    {
      const PlayerRegistry::PlayerCall call(reg(), d);
      EXPECT_TRUE(call);
    }
    reg().FreeInstanceHandle(d);
    passDone.Set();
  });
  EXPECT_TRUE(passDone.Wait()) << "the render pass or a call waited behind a load";
  loadReleased.Set();
  pass.join();
  loader.join();
  DirectShowPlayer::SetLoadStepHookForTesting(nullptr);
  const PlayerRegistry::PlayerCall call(reg(), a_);
  EXPECT_EQ(call->GetWidth(), 64);
}

}  // namespace
