// HAP frames of the ffmpeg fixtures arriving as samples through the renderer's pin: every
// variant (snappy, stored, chunked, mixed chunk compressors) leaves exactly the DXT data of the
// source's "-compressor none" variant in the slot, at the sample's time.
#include <gtest/gtest.h>

#include <algorithm>

#include "HapTestFrames.h"
#include "PinsTestSupport.h"

namespace {

struct HapMovie {
  std::string movie;      // fixture name
  std::string reference;  // the "none" variant of the same source
  DWORD fourcc;           // the negotiated subtype
  LONG width, height;
  std::int32_t frameFormat;
};

std::vector<HapMovie> Movies() {
  const DWORD hap1 = MakeFourCC('H', 'a', 'p', '1'), hap5 = MakeFourCC('H', 'a', 'p', '5'),
              hapY = MakeFourCC('H', 'a', 'p', 'Y');
  return {
      {"hap_64x48_none", "hap_64x48_none", hap1, 64, 48, 9},
      {"hap_64x48_snappy", "hap_64x48_none", MakeFourCC('H', 'A', 'P', '1'), 64, 48, 9},
      {"hap_132x76_snappy_chunks4", "hap_132x76_none", hap1, 132, 76, 9},
      {"hap_alpha_64x48_snappy", "hap_alpha_64x48_none", hap5, 64, 48, 10},
      {"hap_alpha_132x76_snappy_chunks8", "hap_alpha_132x76_none", MakeFourCC('H', 'A', 'P', '5'),
       132, 76, 10},
      {"hap_q_64x48_snappy_chunks4", "hap_q_64x48_none", hapY, 64, 48, 11},
      {"hap_q_132x76_snappy", "hap_q_132x76_none", MakeFourCC('H', 'A', 'P', 'Y'), 132, 76, 11},
      {"noise_hap_128x72_snappy_chunks8", "noise_hap_128x72_none", hap1, 128, 72, 9},
      {"noise_hap_q_128x72_snappy_chunks8", "noise_hap_q_128x72_none", hapY, 128, 72, 11},
  };
}

class HapFixturesThroughPins : public testing::TestWithParam<HapMovie> {};

TEST_P(HapFixturesThroughPins, SlotsHoldTheExactDxtData) {
  const HapMovie& m = GetParam();
  const std::vector<Bytes> frames = HapPackets(m.movie);
  const std::vector<Bytes> references = HapPackets(m.reference);
  ASSERT_FALSE(frames.empty()) << "missing fixture " << m.movie;
  ASSERT_EQ(frames.size(), references.size());
  std::size_t largest = 0;
  for (const Bytes& f : frames) largest = std::max(largest, f.size());
  const std::size_t dxtBytes = StoredHapPayload(references[0]).size();

  // biSizeImage describes the compressed stream, as a splitter would announce it. Buffers of
  // at least the slot's size: the renderer lends its slots to such samples for other layouts,
  // never for HAP, whose samples hold the frame the slot is decoded from.
  const CMediaType type =
      MakeType(FourCCFormat(m.fourcc, m.width, m.height, 24, static_cast<DWORD>(largest)));
  const auto slots = static_cast<std::uint16_t>(frames.size());
  RendererGraph g(type, {.slots = slots, .bufferCount = 2, .bufferSize = static_cast<LONG>(std::max(largest, dxtBytes)),
                         .clockStart = 1});
  ASSERT_EQ(g.Connect(), S_OK);
  DSMemoryRenderer* r = g.renderer();
  EXPECT_EQ(r->frameFormat, m.frameFormat);
  ASSERT_EQ(static_cast<std::size_t>(r->GetPlaneSize(0)), dxtBytes);

  // 10 frames per second from base time 1 s; each frame is stored when the clock reaches it.
  const REFERENCE_TIME base = UNITS;
  const REFERENCE_TIME duration = UNITS / 10;
  ASSERT_EQ(g.graph.Run(base), S_OK);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i) * duration;
    auto delivered = g.src->PushAsync(TestSample::Bytes(frames[i]).Times(start, start + duration));
    if (i > 0) {
      g.clock()->WaitForPendingAdvisesForTesting(1);
      EXPECT_EQ(r->framesReceived, i);
    }
    g.clock()->SetTime(base + start);
    ASSERT_EQ(delivered.get(), S_OK);
    EXPECT_EQ(r->framesReceived, i + 1);
  }

  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const PinnedFrame f = r->PinFrameAtTime(static_cast<REFERENCE_TIME>(i) * duration + duration / 2);
    ASSERT_TRUE(f);
    EXPECT_EQ(f.FrameNumber(), i);
    EXPECT_EQ(SlotBytes(f), StoredHapPayload(references[i]));
  }
  EXPECT_EQ(r->LoansForTesting(), 0u);
  ASSERT_EQ(g.src->EndOfStream(), S_OK);
  EXPECT_EQ(g.graph.CountEvents(EC_COMPLETE), 1u);
}

INSTANTIATE_TEST_SUITE_P(Movies, HapFixturesThroughPins, testing::ValuesIn(Movies()),
                         [](const testing::TestParamInfo<HapMovie>& info) { return info.param.movie; });

// A fixture's frames in a stream negotiated one size too small do not fit the slot: none is
// stored, each is counted, and nothing is written past the slot.
TEST(HapFixturesThroughPinsRefused, FramesLargerThanTheSlotAreDropped) {
  const std::vector<Bytes> frames = HapPackets("hap_64x48_snappy");
  ASSERT_FALSE(frames.empty());
  std::size_t largest = 0;
  for (const Bytes& f : frames) largest = std::max(largest, f.size());
  const CMediaType type = MakeType(
      FourCCFormat(MakeFourCC('H', 'a', 'p', '1'), 60, 48, 24, static_cast<DWORD>(largest)));
  RendererGraph g(type, {.slots = 2, .bufferSize = static_cast<LONG>(largest)});
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.graph.Run(0), S_OK);
  for (const Bytes& f : frames) EXPECT_EQ(g.src->Push(TestSample::Bytes(f).Times(0, 1)), S_OK);
  EXPECT_EQ(g.renderer()->framesReceived, frames.size());
  EXPECT_FALSE(g.renderer()->PinNewestFrame());
}

}  // namespace
