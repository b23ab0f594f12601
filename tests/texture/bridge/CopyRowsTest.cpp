/*
 * Checks CopyRows, which moves rows between buffers whose pitches and row counts may differ. The
 * parameterised test fills the destination with 0xEE, copies, then splits every destination row
 * into a part that must match the source and a part that must still be 0xEE. The plain test after
 * it passes unusable arguments and expects no byte to change.
 */
#include <gtest/gtest.h>

#include "TextureTestSupport.h"

namespace {

struct CopyCase {
  const char* name;
  std::int32_t sourcePitch, rows, destinationPitch, maxRows;
  std::int32_t rowsCopied, bytesPerRow;
};

class CopyRowsTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyRowsTest, CopiesTheSmallerPitchForTheSmallerRowCount) {
  const CopyCase& c = GetParam();
  // A case with no rows still gets a one-row source, and a case with no room a one-row
  // destination, so an unwanted copy has somewhere to show.
  const auto source = FrameBytes(c.sourcePitch, c.rows > 0 ? c.rows : 1);
  const std::int32_t destinationRows = c.maxRows > 0 ? c.maxRows : 1;
  std::vector<std::uint8_t> destination(static_cast<std::size_t>(c.destinationPitch) * destinationRows, 0xEE);
  CopyRows(source.data(), c.sourcePitch, c.rows, destination.data(), c.destinationPitch, c.maxRows);
  for (std::int32_t r = 0; r < destinationRows; ++r) {
    SCOPED_TRACE(r);
    const auto row = FrameRow(destination, c.destinationPitch, r, c.destinationPitch);
    // In FewerRowsThanRoom, rows 0 to 2 hold 16 source bytes and then 16 of 0xEE, while rows 3 to
    // 7 get copied = 0 and must be 0xEE throughout.
    const std::size_t copied = r < c.rowsCopied ? static_cast<std::size_t>(c.bytesPerRow) : 0;
    EXPECT_EQ(std::vector<std::uint8_t>(row.begin(), row.begin() + copied), FrameRow(source, c.sourcePitch, r, copied));
    EXPECT_EQ(std::vector<std::uint8_t>(row.begin() + copied, row.end()),
              std::vector<std::uint8_t>(c.destinationPitch - copied, 0xEE));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pitches, CopyRowsTest,
    ::testing::Values(CopyCase{"EqualPitchesOneBlock", 2560, 4, 2560, 4, 4, 2560},
                      CopyCase{"WiderDestination", 2560, 4, 2816, 4, 4, 2560},
                      CopyCase{"NarrowerDestination", 2816, 4, 2560, 4, 4, 2560},
                      CopyCase{"MoreRowsThanFit", 16, 400, 16, 360, 360, 16},
                      CopyCase{"FewerRowsThanRoom", 16, 3, 32, 8, 3, 16},
                      CopyCase{"NoRows", 16, 0, 16, 4, 0, 0},
                      CopyCase{"NoRoom", 16, 4, 16, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each call spoils one argument and keeps the others valid. They share one destination, so a write
// by any of them fails the final comparison.
TEST(CopyRows, NullOrNegativeArgumentsCopyNothing) {
  std::vector<std::uint8_t> destination(64, 0xEE);
  const auto source = FrameBytes(16, 4);
  CopyRows(nullptr, 16, 4, destination.data(), 16, 4);
  CopyRows(source.data(), 16, 4, nullptr, 16, 4);
  CopyRows(source.data(), -16, 4, destination.data(), 16, 4);
  CopyRows(source.data(), 16, 4, destination.data(), -16, 4);
  CopyRows(source.data(), 16, -4, destination.data(), 16, 4);
  EXPECT_EQ(destination, std::vector<std::uint8_t>(64, 0xEE));
}

}  // namespace
