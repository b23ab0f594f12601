// DecodeHapFrame on the frames ffmpeg's encoder writes: every variant of a source (snappy,
// chunked, mixed stored and snappy chunks) decodes to exactly the DXT data of the same source's
// "-compressor none" variant, whose frame payload is the DXT data itself.
#include <gtest/gtest.h>

#include "HapTestFrames.h"
#include "renderer/HapDecoder.h"

namespace {

// Checks the Hap decoder against real encoder output by comparing two encodings of the same
// source. Cases() lists each movie with its uncompressed counterpart, and HapFixture reads the
// packets of both, takes the expected DXT bytes from the counterpart, and decodes the movie with
// serial and with parallel chunk handling. A slot that is too short must be refused. A separate
// test swaps the 8-byte section header for the 4-byte one and expects identical output.
struct FixtureCase {
  std::string movie;      // fixture name
  std::string reference;  // the "none" variant of the same source
  int width, height;
  HapTextureFormat format;
  int chunks;  // 1: one snappy or stored section; more: decode instructions expected
};

// A 4 x 4 pixel block takes 8 bytes in DXT1 and 16 in both DXT5 layouts, so a 64 x 48 frame of 16
// * 12 = 192 blocks is 1536 or 3072 bytes.
int BlockBytes(HapTextureFormat f) { return f == HapTextureFormat::Dxt1 ? 8 : 16; }

// Three formats, two sizes and four variants give 24 cases, and the three 128 x 72 movies added
// singly make 27.
std::vector<FixtureCase> Cases() {
  std::vector<FixtureCase> cases;
  const struct {
    const char* name;
    HapTextureFormat format;
  } formats[] = {{"hap", HapTextureFormat::Dxt1},
                 {"hap_alpha", HapTextureFormat::Dxt5},
                 {"hap_q", HapTextureFormat::YCoCgDxt5}};
  for (const auto& f : formats)
    for (const auto& [size, w, h] : {std::tuple{"64x48", 64, 48}, std::tuple{"132x76", 132, 76}}) {
      const std::string base = std::string(f.name) + "_" + size + "_";
      // The stored variant is its own reference, so this case checks that the decoder copies an
      // uncompressed payload through unchanged.
      cases.push_back({base + "none", base + "none", w, h, f.format, 1});
      cases.push_back({base + "snappy", base + "none", w, h, f.format, 1});
      cases.push_back({base + "snappy_chunks4", base + "none", w, h, f.format, 4});
      cases.push_back({base + "snappy_chunks8", base + "none", w, h, f.format, 8});
    }
  cases.push_back({"hap_128x72_snappy_chunks8", "hap_128x72_none", 128, 72,
                   HapTextureFormat::Dxt1, 8});
  cases.push_back({"noise_hap_128x72_snappy_chunks8", "noise_hap_128x72_none", 128, 72,
                   HapTextureFormat::Dxt1, 8});
  cases.push_back({"noise_hap_q_128x72_snappy_chunks8", "noise_hap_q_128x72_none", 128, 72,
                   HapTextureFormat::YCoCgDxt5, 8});
  return cases;
}

class HapFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(HapFixture, DecodesToTheStoredDxtData) {
  const FixtureCase& c = GetParam();
  const std::vector<Bytes> frames = HapPackets(c.movie);
  const std::vector<Bytes> references = HapPackets(c.reference);
  // Without this stop, a movie that yields no packets would run the loop below zero times and
  // pass.
  ASSERT_FALSE(frames.empty()) << "missing fixture " << c.movie;
  // Frames are paired by index, so both movies must hold the same number of them.
  ASSERT_EQ(frames.size(), references.size());
  const std::size_t slotBytes = DxtFrameBytes(c.width, c.height, BlockBytes(c.format));

  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Bytes expected = StoredHapPayload(references[i]);
    // The reference payload must fill the slot exactly, otherwise the comparisons below would
    // measure against the wrong size.
    ASSERT_EQ(expected.size(), slotBytes);
    if (c.chunks > 1) {
      // Byte 3 of the section header is the type, and its high nibble tells how the payload is
      // packed: 0xC means decode instructions. This proves that the chunked path is really
      // exercised.
      EXPECT_EQ(frames[i][3] >> 4, 0xC) << "fixture has no decode instructions";
    }

    for (HapChunkThreads threads : {HapChunkThreads::Serial, HapChunkThreads::Parallel}) {
      // Each thread mode starts from a fresh zeroed slot, so bytes left by the serial run cannot
      // hide a chunk that the parallel run failed to write.
      Bytes slot(slotBytes, 0);
      std::size_t used = 0;
      HapTextureFormat format;
      ASSERT_EQ(DecodeHapFrame(frames[i].data(), frames[i].size(), slot.data(), slot.size(),
                               &used, &format, threads),
                HapStatus::Ok);
      EXPECT_EQ(format, c.format);
      EXPECT_EQ(used, slotBytes);
      EXPECT_EQ(slot, expected);
    }
    // One slot too small for the frame: refused.
    Bytes small(slotBytes - 8);
    std::size_t used = 0;
    HapTextureFormat format;
    // Eight bytes less is one DXT1 block or half a DXT5 block, for example 1528 instead of 1536
    // bytes.
    EXPECT_EQ(DecodeHapFrame(frames[i].data(), frames[i].size(), small.data(), small.size(),
                             &used, &format),
              HapStatus::BufferTooSmall);
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, HapFixture, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FixtureCase>& info) {
                           // GoogleTest needs unique suffixes made of letters, digits and
                           // underscores, which the movie names satisfy.
                           return info.param.movie;
                         });

// The encoder writes only 8-byte headers; rewritten to the 4-byte form, its single-section
// frames decode the same.
TEST(HapFixtureRewritten, FourByteHeaderFramesDecodeTheSame) {
  for (const char* movie : {"hap_64x48_snappy", "hap_q_132x76_snappy", "hap_alpha_64x48_none"}) {
    SCOPED_TRACE(movie);
    const std::vector<Bytes> frames = HapPackets(movie);
    ASSERT_FALSE(frames.empty());
    for (const Bytes& frame : frames) {
      ASSERT_GE(frame.size(), 8u);
      // A zero 24-bit length in the first three bytes marks the 8-byte header, whose real length
      // follows in bytes 4 to 7. The payload therefore starts at offset 8.
      ASSERT_EQ(frame[0] | frame[1] | frame[2], 0);
      const Bytes payload(frame.begin() + 8, frame.end());
      // The type byte is carried over unchanged; only the way the length is stored differs.
      const Bytes rewritten = HapSection(frame[3], payload);
      // 65536 bytes hold the largest of the three movies: 132 x 76 is 33 * 19 = 627 blocks of 16
      // bytes, or 10032.
      Bytes a(1 << 16), b(1 << 16);
      std::size_t usedA = 0, usedB = 0;
      HapTextureFormat fa, fb;
      ASSERT_EQ(DecodeHapFrame(frame.data(), frame.size(), a.data(), a.size(), &usedA, &fa),
                HapStatus::Ok);
      ASSERT_EQ(DecodeHapFrame(rewritten.data(), rewritten.size(), b.data(), b.size(), &usedB,
                               &fb),
                HapStatus::Ok);
      EXPECT_EQ(usedA, usedB);
      EXPECT_EQ(fa, fb);
      // Only the first usedA bytes are decoded output; the rest of both buffers is just their
      // initial zeros.
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(usedA), b.begin()));
    }
  }
}

}  // namespace
