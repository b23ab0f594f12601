// Format acceptance, and the volume and balance arithmetic applied to the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "DshowTestHarness.h"
#include "platform/media/audio/PcmFormat.h"

namespace fw::media {
namespace {

// Block align and byte rate follow from the container size, so 6 channels of 16 bits give 12 bytes
// a frame and 576000 bytes a second at 48 kHz. The valid bits and the mask go in unchecked, which
// lets rows describe types that contradict themselves.
CMediaType Extensible(WORD channels, WORD bits, WORD validBits, DWORD mask, const GUID& sub, DWORD rate = 48000) {
  WAVEFORMATEXTENSIBLE ext{};
  ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  ext.Format.nChannels = channels;
  ext.Format.nSamplesPerSec = rate;
  ext.Format.wBitsPerSample = bits;
  ext.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  ext.Format.nAvgBytesPerSec = rate * ext.Format.nBlockAlign;
  // The bytes that follow WAVEFORMATEX: 2 for the valid bits, 4 for the mask, 16 for the
  // sub-format GUID.
  ext.Format.cbSize = 22;
  ext.Samples.wValidBitsPerSample = validBits;
  ext.dwChannelMask = mask;
  ext.SubFormat = sub;
  CMediaType mt = MakeMediaType(MEDIATYPE_Audio, sub);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&ext), sizeof ext);
  return mt;
}

TEST(PcmFormat, AcceptsPcmAndFloatUpToEightChannels) {
  struct Row {
    const char* what;
    CMediaType type;
    PcmSampleKind kind;
    WORD channels;
    DWORD mask;
  };
  // A plain WAVEFORMATEX has no mask field, so the expected mask is a default: 0x3 for stereo, 0x4
  // for mono. An extensible type with mask 0 gets a default too, 0x63F for eight channels. For 24
  // bits in 32 the container decides the kind (S32), because that is the sample size in memory.
  const Row rows[] = {
      {"s16 stereo", MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16), PcmSampleKind::S16, 2, 0x3},
      {"u8 mono", MakeAudioType(WAVE_FORMAT_PCM, 1, 22050, 8), PcmSampleKind::U8, 1, 0x4},
      {"s24 stereo", MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 24), PcmSampleKind::S24, 2, 0x3},
      {"s32 mono", MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 32), PcmSampleKind::S32, 1, 0x4},
      {"float stereo", MakeAudioType(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32), PcmSampleKind::F32, 2, 0x3},
      {"extensible 5.1 s16", Extensible(6, 16, 16, 0x3F, MEDIASUBTYPE_PCM), PcmSampleKind::S16, 6, 0x3F},
      {"extensible 7.1 float", Extensible(8, 32, 32, 0x63F, MEDIASUBTYPE_IEEE_FLOAT), PcmSampleKind::F32, 8, 0x63F},
      {"extensible 24 in 32", Extensible(2, 32, 24, 0x3, MEDIASUBTYPE_PCM), PcmSampleKind::S32, 2, 0x3},
      {"extensible 8 without mask", Extensible(8, 16, 0, 0, MEDIASUBTYPE_PCM), PcmSampleKind::S16, 8, 0x63F},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PcmFormat f;
    ASSERT_TRUE(ParsePcmFormat(row.type, &f));
    EXPECT_EQ(f.kind, row.kind);
    EXPECT_EQ(f.channels, row.channels);
    EXPECT_EQ(f.channelMask, row.mask);
    EXPECT_EQ(f.blockAlign, f.channels * f.bitsPerSample / 8);
  }
}

TEST(PcmFormat, RefusesWhatItCannotPlayOrThatLies) {
  // Takes the type by value, so the caller's stays intact. Copying the header out and back changes
  // only the WAVEFORMATEX part; the block must be at least that long.
  auto withFormat = [](CMediaType mt, auto edit) {
    WAVEFORMATEX w;
    std::memcpy(&w, mt.Format(), sizeof w);
    edit(w);
    std::memcpy(mt.Format(), &w, sizeof w);
    return mt;
  };
  const CMediaType s16 = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  CMediaType noFormat = MakeMediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  noFormat.SetFormatType(&FORMAT_WaveFormatEx);
  CMediaType shortBlock = s16;
  // 14 bytes end just before wBitsPerSample, so the bit depth and cbSize are absent.
  shortBlock.SetFormat(s16.Format(), 14);
  CMediaType video = s16;
  video.SetType(&MEDIATYPE_Video);
  CMediaType floatSubtypeForPcm = s16;
  floatSubtypeForPcm.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
  CMediaType extShort = Extensible(6, 16, 16, 0x3F, MEDIASUBTYPE_PCM);
  extShort.SetFormat(extShort.Format(), 30);  // cbSize says 22 more bytes than are there
  struct Row {
    const char* what;
    CMediaType type;
  };
  // Apart from its fault a row should stay plausible, or another check could refuse it first. The
  // nine-channel extensible type therefore has a mask with nine bits set, and the block align row
  // stores 2 where 2 channels * 16 / 8 gives 4.
  const Row rows[] = {
      {"nine channels", MakeAudioType(WAVE_FORMAT_PCM, 9, 48000, 16)},
      {"nine channels extensible", Extensible(9, 16, 16, 0x1FF, MEDIASUBTYPE_PCM)},
      {"no channels", MakeAudioType(WAVE_FORMAT_PCM, 0, 48000, 16)},
      {"12 bits", MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 12)},
      {"16-bit float", MakeAudioType(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 16)},
      {"rate 0", MakeAudioType(WAVE_FORMAT_PCM, 2, 0, 16)},
      {"block align lies", withFormat(s16, [](WAVEFORMATEX& w) { w.nBlockAlign = 2; })},
      {"cbSize past the block", withFormat(s16, [](WAVEFORMATEX& w) { w.cbSize = 100; })},
      {"compressed tag", withFormat(s16, [](WAVEFORMATEX& w) { w.wFormatTag = 0x55; })},
      {"no format block", noFormat},
      {"block shorter than WAVEFORMATEX", shortBlock},
      {"video major type", video},
      {"subtype does not match the tag", floatSubtypeForPcm},
      {"extensible block cut short", extShort},
      {"extensible unknown sub-format", Extensible(2, 16, 16, 3, FourCCGuid(0x55))},
      {"extensible valid bits above container", Extensible(2, 16, 24, 3, MEDIASUBTYPE_PCM)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PcmFormat f;
    EXPECT_FALSE(ParsePcmFormat(row.type, &f));
  }
}

TEST(PcmGain, VolumeAndBalanceGiveTheChannelFactors) {
  // Volume is in hundredths of a decibel, so the amplitude factor is 10^(volume / 2000). For -600
  // that is about 0.5012, not exactly one half.
  const double half = std::pow(10.0, -600.0 / 2000.0);  // -6 dB
  struct Row {
    const char* what;
    WORD channels;
    DWORD mask;
    LONG volume, balance;
    std::vector<double> gains;
  };
  // Balance lowers the opposite side and leaves the favoured one at its level. The ends of the
  // range are special: the formula gives 0.00001 for -10000, but the rows expect 0, and the 1e-6
  // tolerance below is tight enough to tell the two apart.
  const Row rows[] = {
      {"full", 2, 0x3, 0, 0, {1, 1}},
      {"silence", 2, 0x3, -10000, 0, {0, 0}},
      {"-6 dB", 2, 0x3, -600, 0, {half, half}},
      {"-20 dB", 1, 0x4, -2000, 0, {0.1}},
      {"balance left turns the right down", 2, 0x3, 0, -600, {1, half}},
      {"balance right turns the left down", 2, 0x3, 0, 600, {half, 1}},
      {"full right", 2, 0x3, 0, 10000, {0, 1}},
      {"volume and balance multiply", 2, 0x3, -600, -600, {half, half * half}},
      {"mono ignores balance", 1, 0x4, 0, 10000, {1}},
      // 7.1: FL FR FC LFE BL BR SL SR; right-side speakers turned down, centre and LFE kept.
      {"7.1 balance left", 8, 0x63F, 0, -600, {1, half, 1, 1, 1, half, 1, half}},
      // The mask decides the side: back right is the first channel here.
      {"mask order", 2, 0x20 | 0x200, 0, -600, {half, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The channel count and the mask are all these rows supply; the other fields keep their
    // defaults.
    PcmFormat f;
    f.channels = row.channels;
    f.channelMask = row.mask;
    const auto gains = ChannelGains(f, row.volume, row.balance);
    for (size_t c = 0; c < row.gains.size(); ++c) EXPECT_NEAR(gains[c], row.gains[c], 1e-6) << "channel " << c;
  }
}

TEST(PcmGain, SamplesAreScaledRoundedAndClampedInTheirOwnType) {
  // 0.5 and 2 are exact in binary, so the expected values below show rounding and clamping without
  // error from the factors. The first channel is halved and the second doubled; the remaining
  // entries belong to channels the two-channel formats lack.
  std::array<float, kMaxPcmChannels> gains;
  gains.fill(0.5f);
  gains[1] = 2.0f;
  auto format = [](PcmSampleKind kind, WORD tag, WORD bits) {
    PcmFormat f;
    f.kind = kind;
    f.formatTag = tag;
    f.channels = 2;
    f.bitsPerSample = bits;
    f.blockAlign = static_cast<WORD>(2 * bits / 8);
    return f;
  };
  {
    SCOPED_TRACE("u8 around 128");
    // Silence is 128, so the offset comes off before scaling: 228 gives 100 * 0.5 + 128 = 178, and
    // 200 gives 72 * 2 + 128 = 272, clamped to 255. The last argument of ApplyGains counts frames,
    // here 3 for 6 samples.
    const std::vector<BYTE> in = {228, 200, 28, 100, 129, 255};
    std::vector<BYTE> out(in.size());
    ApplyGains(format(PcmSampleKind::U8, WAVE_FORMAT_PCM, 8), gains, in.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<BYTE>{178, 255, 78, 72, 128, 255}));  // (x-128)*g+128, 128.5 rounds to even
  }
  {
    SCOPED_TRACE("s16");
    // 1001 * 0.5 = 500.5 goes to the even 500, where rounding halves away from zero would give
    // 501. 20000 * 2 = 40000 passes the top of the range and clamps to 32767.
    const std::vector<int16_t> in = {1001, 20000, -1001, -20000, -32768, 3};
    std::vector<int16_t> out(in.size());
    ApplyGains(format(PcmSampleKind::S16, WAVE_FORMAT_PCM, 16), gains, reinterpret_cast<const BYTE*>(in.data()),
               reinterpret_cast<BYTE*>(out.data()), 3);
    EXPECT_EQ(out, (std::vector<int16_t>{500, 32767, -500, -32768, -16384, 6}));
  }
  {
    SCOPED_TRACE("s24 little-endian");
    // Two frames of 6 bytes. FE FF FF has to be sign-extended from bit 23 to read as -2; taken as
    // unsigned it would be 16777214.
    const std::vector<BYTE> in = {0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0xFE, 0xFF, 0xFF, 0x00, 0x00, 0xC0};
    std::vector<BYTE> out(in.size());
    ApplyGains(format(PcmSampleKind::S24, WAVE_FORMAT_PCM, 24), gains, in.data(), out.data(), 2);
    // 0x400000 * 0.5 = 0x200000; 0x400000 * 2 clamps to 0x7FFFFF; -2 * 0.5 = -1; -0x400000 * 2 = -0x800000.
    EXPECT_EQ(out, (std::vector<BYTE>{0x00, 0x00, 0x20, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80}));
  }
  {
    SCOPED_TRACE("s32");
    // 1500000000 * 2 does not fit in 32 bits, so the clamp has to come before the conversion to an
    // integer, which is undefined for values out of range.
    const std::vector<int32_t> in = {1000000001, 1500000000};
    std::vector<int32_t> out(in.size());
    ApplyGains(format(PcmSampleKind::S32, WAVE_FORMAT_PCM, 32), gains, reinterpret_cast<const BYTE*>(in.data()),
               reinterpret_cast<BYTE*>(out.data()), 1);
    EXPECT_EQ(out, (std::vector<int32_t>{500000000, 2147483647}));
  }
  {
    SCOPED_TRACE("float, not clamped");
    // 0.75 * 2 = 1.5 stays above full scale. Exact comparison works because these values are
    // representable in binary.
    const std::vector<float> in = {0.25f, 0.75f};
    std::vector<float> out(in.size());
    ApplyGains(format(PcmSampleKind::F32, WAVE_FORMAT_IEEE_FLOAT, 32), gains, reinterpret_cast<const BYTE*>(in.data()),
               reinterpret_cast<BYTE*>(out.data()), 1);
    EXPECT_EQ(out, (std::vector<float>{0.125f, 1.5f}));
  }
}

}  // namespace
}  // namespace fw::media
