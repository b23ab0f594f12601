// What a freed player leaves behind on the platform: nothing of ours. The wrapper stops the
// graph itself and releases it on the freeing thread, so the graph and all its filters are gone
// when FreeInstanceHandle returns. (A framework's StopWhenReady may finish its stop later, on a
// thread of its own that holds the graph: under Wine that left up to 6 of our objects alive for
// a few milliseconds after the free.) The memory reader's stream is detached from its bytes
// before the release all the same (see DirectShowGraph::Close).
#include <gtest/gtest.h>

#include <combase.h>

#include <string>

#include "E2eSupport.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  std::string fixture;
  Source source;
  bool play;  // played, then seeked while playing, then stopped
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
      SeekFrames(player.handle(), 5);
      Stop(player.handle());
    }
  }
  EXPECT_EQ(CUnknown::ObjectsActiveForTesting(), before) << "objects of ours alive after the free";
}

INSTANTIATE_TEST_SUITE_P(
    Movies, WindowsTeardown,
    ::testing::Values(Case{"raw_avi_paused", "e2e/solid_per_frame_bgra_64x48_10fps.avi", Source::Path, false},
                      Case{"raw_avi_from_memory_paused", "e2e/solid_per_frame_bgra_64x48_10fps.avi", Source::Memory, false},
                      Case{"raw_avi_from_memory_played", "e2e/solid_per_frame_bgra_64x48_10fps.avi", Source::Memory, true},
                      Case{"raw_avi_read_to_memory_played", "e2e/solid_per_frame_bgra_64x48_10fps.avi", Source::PathToMemory, true},
                      Case{"h264_mp4_played", "e2e/solid_per_frame_h264_64x48_10fps.mp4", Source::Path, true},
                      Case{"raw_avi_with_sound_paused", "e2e/solid_per_frame_bgra_chirp_64x48_10fps.avi", Source::Path, false},
                      Case{"raw_avi_with_sound_played", "e2e/solid_per_frame_bgra_chirp_64x48_10fps.avi", Source::Path, true},
                      Case{"raw_avi_with_sound_from_memory_played", "e2e/solid_per_frame_bgra_chirp_64x48_10fps.avi",
                           Source::Memory, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
