// For the Windows test programs that play movies with the plug-in compiled in: at the end of the
// run every COM object of ours is gone. A freed player's graph and filters are released before
// FreeInstanceHandle returns; a graph that the platform released on a thread of its own (after
// a StopWhenReady it finished late) was still tearing down Wine's GStreamer pipeline when the
// process ended, which crashed it at exit. The check waits a while all the same, so that a
// graph released late (one a close abandoned, see BoundedStop) is told from one that leaks.
#include <gtest/gtest.h>

#include <combase.h>

#include <chrono>
#include <thread>

namespace {

class DrainAtExit : public ::testing::Environment {
 public:
  void TearDown() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CUnknown::ObjectsActiveForTesting() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(CUnknown::ObjectsActiveForTesting(), 0) << "objects of ours still alive at exit";
  }
};

const auto* const kDrain = ::testing::AddGlobalTestEnvironment(new DrainAtExit);

}  // namespace
