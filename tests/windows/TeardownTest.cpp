// What a freed player leaves behind on the platform. The platform's graph manager may let go of
// our filters (the memory reader, the video sink) a few milliseconds after the player's last
// reference to the graph is gone: its own threads still hold the graph then. Measured under
// Wine: up to 6 of our objects for about 3 ms in half the runs. So the test waits for them to
// go (a leak never drains) instead of expecting them gone at once; the memory reader's stream
// is detached from its bytes before that (see DirectShowGraph::Close), so those late releases
// read nothing freed.
#include <gtest/gtest.h>

#include <combase.h>

#include <chrono>
#include <string>

#include "E2eSupport.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  std::string fixture;
  Source source;
  bool play;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class WindowsTeardown : public ::testing::TestWithParam<Case> {};

TEST_P(WindowsTeardown, AFreedPlayersFiltersAreAllReleased) {
  const long before = CUnknown::ObjectsActiveForTesting();
  {
    Player player;
    ASSERT_TRUE(player.Load(FixturePath(GetParam().fixture), GetParam().source));
    EXPECT_GT(CUnknown::ObjectsActiveForTesting(), before);
    if (GetParam().play) {
      Play(player.handle());
      ASSERT_TRUE(WaitFor([&] { return player.Grab(kSolidWidth, kSolidHeight).copied; }));
      Stop(player.handle());
    }
  }
  EXPECT_TRUE(WaitFor([&] { return CUnknown::ObjectsActiveForTesting() == before; }, std::chrono::seconds(10)))
      << CUnknown::ObjectsActiveForTesting() - before << " objects of ours still alive";
}

INSTANTIATE_TEST_SUITE_P(
    Movies, WindowsTeardown,
    ::testing::Values(Case{"raw_avi_paused", "e2e/solid_per_frame_bgra_64x48_10fps.avi", Source::Path, false},
                      Case{"raw_avi_from_memory_paused", "e2e/solid_per_frame_bgra_64x48_10fps.avi", Source::Memory, false},
                      Case{"raw_avi_from_memory_played", "e2e/solid_per_frame_bgra_64x48_10fps.avi", Source::Memory, true},
                      Case{"raw_avi_read_to_memory_played", "e2e/solid_per_frame_bgra_64x48_10fps.avi", Source::PathToMemory, true},
                      Case{"h264_mp4_played", "e2e/solid_per_frame_h264_64x48_10fps.mp4", Source::Path, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
