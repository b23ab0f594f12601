/*
 * Feeds FrameStats short sequences of the frame uploaded and the frame due, each from a fresh
 * object, and compares the totals after the last step; it also checks how byte counts are printed.
 */
#include "Commands.h"

#include <gtest/gtest.h>

namespace host {
namespace {

struct Step {
  std::int32_t uploaded;
  std::int64_t due;
};

void Verify(const char* what, std::vector<Step> steps, std::int64_t uploaded, std::int64_t late,
            std::int64_t repeated) {
  SCOPED_TRACE(what);
  FrameStats stats;
  for (const Step& step : steps) stats.Observe(step.uploaded, step.due);
  EXPECT_EQ(stats.uploaded, uploaded);
  EXPECT_EQ(stats.late, late);
  EXPECT_EQ(stats.repeated, repeated);
}

TEST(FrameStatsTest, CountsUploadsSkipsAndRepeats) {
  Verify("nothing yet", {{-1, 0}, {-1, 3}}, 0, 0, 0);
  Verify("every frame in time", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 4, 0, 0);
  Verify("a 60 Hz engine shows each 30 Hz frame twice", {{0, 0}, {0, 0}, {1, 1}, {1, 1}}, 2, 0, 0);
  Verify("frames 2 and 3 never shown", {{0, 0}, {1, 1}, {4, 4}}, 3, 2, 0);
  // Frame 0 stays while 1, 2 and 3 fall due, but being one frame behind is not a repeat, which
  // leaves two. The jump from 0 to 3 skips 1 and 2, hence late 2.
  Verify("texture two frames behind the clock", {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 3}}, 2, 2, 2);
  Verify("rewound by a loop: no skip counted", {{8, 8}, {9, 9}, {0, 0}, {1, 1}}, 4, 0, 0);
  Verify("at the end no frame is due", {{9, 9}, {9, -1}, {9, -1}}, 1, 0, 0);
}

TEST(FrameStatsTest, FormatsSizes) {
  EXPECT_EQ(FormatBytes(512), "512 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(FormatBytes(3.0 * 1024 * 1024 * 1024), "3.0 GiB");
}

}  // namespace
}  // namespace host
