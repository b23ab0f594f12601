// For the Windows test programs that play movies with the plug-in compiled in: before the
// process exits, wait until the platform has let go of every COM object of ours. Its graph
// manager releases our filters a few milliseconds after the player's last reference has gone
// (its own threads hold the graph until then); a process that exits inside that window
// crashed under Wine in its GStreamer threads (exit status 139, in about 4 runs of 10).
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
