// Media-type negotiation of DSMemoryRenderer through a real pin connection: the source's
// proposals reach the renderer's CheckMediaType through its input pin, the settled type
// reaches SetMediaType, and the first sample after a pause lands in the FrameBuffer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "HapTestFrames.h"
#include "PinsTestSupport.h"

namespace {

struct SubtypeRow {
  const char* name;
  GUID subtype;
  bool needsNative;  // accepted only with acceptNativeFormats
  bool refused;      // refused whatever acceptNativeFormats says
  std::int32_t sampleFormat;
  std::int32_t frameFormat;
};

const SubtypeRow kRows[] = {
    {"RGB32", MEDIASUBTYPE_RGB32, false, false, 0, 0},
    {"ARGB32", MEDIASUBTYPE_ARGB32, false, false, 0, 0},
    {"YUY2", FourCCGuid('Y', 'U', 'Y', '2'), true, false, 1, 1},
    {"UYVY", FourCCGuid('U', 'Y', 'V', 'Y'), true, false, 2, 2},
    {"YVYU", FourCCGuid('Y', 'V', 'Y', 'U'), true, false, 3, 3},
    {"HDYC", FourCCGuid('H', 'D', 'Y', 'C'), true, false, 4, 4},
    {"DXT1", FourCCGuid('D', 'X', 'T', '1'), true, false, 9, 9},
    {"DXT5", FourCCGuid('D', 'X', 'T', '5'), true, false, 10, 10},
    {"DXTY", FourCCGuid('D', 'X', 'T', 'Y'), true, false, 11, 11},
    {"HAP1", FourCCGuid('H', 'A', 'P', '1'), true, false, 12, 9},
    {"Hap1", FourCCGuid('H', 'a', 'p', '1'), true, false, 12, 9},
    {"HAP5", FourCCGuid('H', 'A', 'P', '5'), true, false, 13, 10},
    {"Hap5", FourCCGuid('H', 'a', 'p', '5'), true, false, 13, 10},
    {"HAPY", FourCCGuid('H', 'A', 'P', 'Y'), true, false, 14, 11},
    {"HapY", FourCCGuid('H', 'a', 'p', 'Y'), true, false, 14, 11},
    {"hap1", FourCCGuid('h', 'a', 'p', '1'), true, true, 0, 0},
    {"HAp5", FourCCGuid('H', 'A', 'p', '5'), true, true, 0, 0},
    {"YV12", MEDIASUBTYPE_YV12, true, true, 0, 0},
    {"NV12", MEDIASUBTYPE_NV12, true, true, 0, 0},
    {"IYUV", MEDIASUBTYPE_IYUV, true, true, 0, 0},
    {"H264", FourCCGuid('H', '2', '6', '4'), true, true, 0, 0},
};

bool IsRgb(const GUID& g) { return g == MEDIASUBTYPE_RGB32 || g == MEDIASUBTYPE_ARGB32; }

constexpr LONG kWidth = 16;
constexpr LONG kHeight = 8;

CMediaType RowType(const SubtypeRow& row, const GUID& formatType) {
  VideoFormat f = IsRgb(row.subtype) ? VideoFormat{} : FourCCFormat(row.subtype.Data1, kWidth, kHeight, 16);
  f.subtype = row.subtype;
  f.width = kWidth;
  f.height = kHeight;
  f.formatType = formatType;
  return MakeType(f);
}

// The slot size SetMediaType gives the row's type: the decoded DXT size for HAP, else the
// header's image size (width x height x bitCount / 8 as MakeType fills it in).
std::uint32_t ExpectedCapacity(const SubtypeRow& row) {
  if (row.sampleFormat >= 12) {
    const std::uint32_t block = row.sampleFormat == 12 ? 8 : 16;
    return (kWidth / 4) * (kHeight / 4) * block;
  }
  return kWidth * kHeight * (IsRgb(row.subtype) ? 4 : 2);
}

class SubtypesThroughPins : public testing::TestWithParam<SubtypeRow> {};

// Every row of the subtype table, with and without native formats, in both video-info format
// types: the connection's result, the recorded codes and geometry, and a prerolled frame.
TEST_P(SubtypesThroughPins, ConnectsOrRefusesAndStoresThePrerollFrame) {
  const SubtypeRow& row = GetParam();
  for (bool native : {true, false})
    for (const GUID& formatType : {FORMAT_VideoInfo, FORMAT_VideoInfo2}) {
      SCOPED_TRACE(std::string(native ? "native" : "RGB only") +
                   (formatType == FORMAT_VideoInfo2 ? ", VideoInfo2" : ", VideoInfo"));
      const CMediaType offered = RowType(row, formatType);
      RendererGraph g(offered, {.slots = 3, .native = native});
      DSMemoryRenderer* r = g.renderer();
      const bool accepted = !row.refused && (native || !row.needsNative);
      if (!accepted) {
        EXPECT_EQ(g.Connect(), VFW_E_NO_ACCEPTABLE_TYPES);
        IPin* peer = nullptr;
        EXPECT_EQ(g.input()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(peer, nullptr);
        EXPECT_EQ(r->GetPlaneCount(), 0);
        EXPECT_EQ(r->frameBuffer, nullptr);
        EXPECT_EQ(r->sampleFormat, 0);
        EXPECT_EQ(r->frameFormat, 0);
        continue;
      }
      ASSERT_EQ(g.Connect(), S_OK);
      AM_MEDIA_TYPE connected{};
      ASSERT_EQ(g.input()->ConnectionMediaType(&connected), S_OK);
      EXPECT_TRUE(CMediaType(connected) == offered);
      FreeMediaType(connected);
      EXPECT_EQ(r->sampleFormat, row.sampleFormat);
      EXPECT_EQ(r->frameFormat, row.frameFormat);
      EXPECT_EQ(r->GetPlaneCount(), 1);
      EXPECT_EQ(r->width, kWidth);
      EXPECT_EQ(r->height, kHeight);
      ASSERT_NE(r->frameBuffer, nullptr);
      const std::uint32_t capacity = ExpectedCapacity(row);
      {
        std::scoped_lock guard(r->lock);
        EXPECT_EQ(r->frameBuffer->Capacity(), capacity);
        EXPECT_EQ(r->frameBuffer->Count(), 3);
      }

      // Pausing prerolls: the first sample is stored at once, as it arrived (HAP decoded).
      const Bytes dxt = PatternBytes(capacity, 7, false);
      const std::vector<BYTE> payload =
          row.sampleFormat >= 12 ? HapSection(0xAB, dxt) : std::vector<BYTE>(dxt);
      EXPECT_EQ(g.graph.Pause(), S_FALSE);
      auto held = g.src->PushAsync(TestSample::Bytes(payload).Times(0, 400000));
      FILTER_STATE state;
      ASSERT_EQ(g.graph.GetState(INFINITE, &state), S_OK);
      EXPECT_EQ(state, State_Paused);
      EXPECT_EQ(r->framesReceived, 1u);
      EXPECT_EQ(SlotBytes(r->PinNewestFrame()), std::vector<BYTE>(dxt));
      EXPECT_EQ(g.graph.Stop(), S_OK);
      EXPECT_EQ(held.get(), S_FALSE);  // the held sample is let go, never waited for
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SubtypesThroughPins, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<SubtypeRow>& info) {
                           return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

// A source offering several types: the refused ones are skipped in order and the first
// accepted one is settled; its codes are the ones recorded.
TEST(NegotiationThroughPins, SettlesTheFirstAcceptedProposal) {
  VideoFormat audioMajor;
  audioMajor.major = MEDIATYPE_Audio;
  VideoFormat waveFormat;
  waveFormat.formatType = FORMAT_WaveFormatEx;
  const CMediaType uyvy = MakeType(FourCCFormat(MakeFourCC('U', 'Y', 'V', 'Y'), 32, 16, 16));
  VideoFormat rgb;
  rgb.width = 32;
  rgb.height = 16;
  const std::vector<CMediaType> offered = {
      MakeType(audioMajor),
      MakeType(waveFormat),
      MakeType(FourCCFormat(MakeFourCC('Y', 'V', '1', '2'), 32, 16, 12)),
      MakeType(FourCCFormat(MakeFourCC('N', 'V', '1', '2'), 32, 16, 12)),
      uyvy,
      MakeType(rgb),
  };
  struct Case {
    bool native;
    const CMediaType* settled;
    std::int32_t sampleFormat, rowBytes, bottomUp;
  };
  for (const Case& c : {Case{true, &uyvy, 2, 64, 0}, Case{false, &offered.back(), 0, 128, 1}}) {
    SCOPED_TRACE(c.native ? "native" : "RGB only");
    RendererGraph g(offered, {.native = c.native});
    ASSERT_EQ(g.Connect(), S_OK);
    EXPECT_TRUE(g.src->ConnectedType() == *c.settled);
    DSMemoryRenderer* r = g.renderer();
    EXPECT_EQ(r->sampleFormat, c.sampleFormat);
    EXPECT_EQ(r->frameFormat, c.sampleFormat);
    EXPECT_EQ(r->rowBytes, c.rowBytes);
    EXPECT_EQ(r->bottomUp, c.bottomUp);
  }
}

// Once connected, a type query and a sample that carries a new media type reach the same
// check: a type the slots hold in the same way (same SampleFormat, size, row order, frame
// bytes) is accepted, any other refused; neither changes the codes or the geometry. A sample
// with a refused type is never stored.
struct TypeChangeRow {
  const char* name;
  VideoFormat offered;
  bool accepted;
};

void VerifyTypeChange(const VideoFormat& connected, const TypeChangeRow& row,
                      const std::vector<BYTE>& payload, const std::vector<BYTE>& stored) {
  SCOPED_TRACE(row.name);
  RendererGraph g(MakeType(connected));
  ASSERT_EQ(g.Connect(), S_OK);
  DSMemoryRenderer* r = g.renderer();
  const std::int32_t sampleFormat = r->sampleFormat;
  const std::int32_t frameFormat = r->frameFormat;
  const std::int32_t bottomUp = r->bottomUp;
  FrameBuffer* buffer = r->frameBuffer.get();
  const auto unchanged = [&] {
    EXPECT_EQ(r->sampleFormat, sampleFormat);
    EXPECT_EQ(r->frameFormat, frameFormat);
    EXPECT_EQ(r->width, connected.width);
    EXPECT_EQ(r->height, std::abs(connected.height));
    EXPECT_EQ(r->bottomUp, bottomUp);
    EXPECT_EQ(r->frameBuffer.get(), buffer);
  };

  const CMediaType offered = MakeType(row.offered);
  EXPECT_EQ(g.input()->QueryAccept(&offered), row.accepted ? S_OK : S_FALSE);
  unchanged();

  // Running without a clock: a sample is rendered as soon as it is received.
  ASSERT_EQ(g.graph.SetClock(nullptr), S_OK);
  ASSERT_GE(g.graph.Pause(), 0);
  ASSERT_GE(g.graph.Run(0), 0);
  const HRESULT pushed = g.src->Push(TestSample::Bytes(payload).Times(0, 400000).Type(offered));
  unchanged();
  if (row.accepted) {
    EXPECT_EQ(pushed, S_OK);
    EXPECT_EQ(SlotBytes(r->PinNewestFrame()), stored);
  } else {
    // A renderer answers every sample it refuses with E_FAIL, this one included.
    EXPECT_EQ(pushed, E_FAIL);
    EXPECT_EQ(r->framesReceived, 0u);
    EXPECT_FALSE(r->PinNewestFrame());
  }
}

TEST(NegotiationThroughPins, TypeChangesKeepTheLayoutOfTheSlots) {
  const DWORD hap1 = MakeFourCC('H', 'A', 'P', '1');
  const VideoFormat hap = FourCCFormat(hap1, 8, 4, 24);  // slots of two DXT1 blocks
  VideoFormat hapOtherHeader = FourCCFormat(MakeFourCC('H', 'a', 'p', '1'), 8, 4, 24, 999);
  hapOtherHeader.formatType = FORMAT_VideoInfo2;
  hapOtherHeader.avgTimePerFrame = 333333;
  VideoFormat rgbSameSize;
  rgbSameSize.width = 8;
  rgbSameSize.height = 4;
  const TypeChangeRow hapRows[] = {
      {"HAP1, same size", hap, true},
      {"Hap1 in VideoInfo2, another image size and frame duration", hapOtherHeader, true},
      {"DXT1, same size: the same FrameFormat, another SampleFormat",
       FourCCFormat(MakeFourCC('D', 'X', 'T', '1'), 8, 4, 4), false},
      {"HAP5, same size", FourCCFormat(MakeFourCC('H', 'A', 'P', '5'), 8, 4, 24), false},
      {"RGB32, same size", rgbSameSize, false},
      {"HAP1, 16 x 4", FourCCFormat(hap1, 16, 4, 24), false},
      {"HAP1, 8 x 8", FourCCFormat(hap1, 8, 8, 24), false},
      {"YV12", FourCCFormat(MakeFourCC('Y', 'V', '1', '2'), 8, 4, 12), false},
  };
  const Bytes dxt = PatternBytes(16, 9, false);
  const std::vector<BYTE> hapFrame = HapSection(0xAB, dxt);
  for (const TypeChangeRow& row : hapRows) VerifyTypeChange(hap, row, hapFrame, dxt);

  VideoFormat rgb;  // 8 x 4, bottom-up
  VideoFormat argb = rgb;
  argb.subtype = MEDIASUBTYPE_ARGB32;
  VideoFormat topDown = rgb;
  topDown.height = -4;
  VideoFormat rgb24 = rgb;
  rgb24.bitCount = 24;
  VideoFormat taller = rgb;
  taller.height = 5;
  const TypeChangeRow rgbRows[] = {
      {"ARGB32, same size", argb, true},
      {"RGB32, rows top-down", topDown, false},
      {"RGB32 subtype with 24-bit pixels", rgb24, false},
      {"RGB32, 8 x 5", taller, false},
      {"UYVY, same size", FourCCFormat(MakeFourCC('U', 'Y', 'V', 'Y'), 8, 4, 16), false},
  };
  const std::vector<BYTE> pixels = PatternBytes(128, 4, false);
  for (const TypeChangeRow& row : rgbRows) VerifyTypeChange(rgb, row, pixels, pixels);
}

TEST(NegotiationThroughPins, NullTypeQuery) {
  RendererGraph g(MakeType({}));
  ASSERT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(g.input()->QueryAccept(nullptr), E_POINTER);
}

// Reconnecting keeps the first connection's geometry and FrameBuffer: a source of another
// size finds no acceptable type, one of the same layout connects.
TEST(NegotiationThroughPins, ReconnectionKeepsTheFirstGeometry) {
  VideoFormat small;
  small.width = 8;
  small.height = 4;
  RendererGraph g(MakeType(small));
  ASSERT_EQ(g.Connect(), S_OK);
  DSMemoryRenderer* r = g.renderer();
  FrameBuffer* buffer = r->frameBuffer.get();
  EXPECT_EQ(g.src->OutputPin()->Disconnect(), S_OK);
  EXPECT_EQ(g.input()->Disconnect(), S_OK);
  EXPECT_EQ(g.input()->Disconnect(), S_FALSE);

  VideoFormat large;
  large.width = 64;
  large.height = -32;
  TestPtr<TestPushSource> other(TestPushSource::Create(MakeType(large)));
  g.graph.Add(other.get(), u"Other");
  EXPECT_EQ(g.graph.Connect(other->OutputPin(), g.input()), VFW_E_NO_ACCEPTABLE_TYPES);
  TestPtr<TestPushSource> same(TestPushSource::Create(MakeType(small)));
  g.graph.Add(same.get(), u"Same");
  ASSERT_EQ(g.graph.Connect(same->OutputPin(), g.input()), S_OK);
  EXPECT_EQ(r->width, 8);
  EXPECT_EQ(r->height, 4);
  EXPECT_EQ(r->bottomUp, 1);
  EXPECT_EQ(r->frameBuffer.get(), buffer);
}

struct GeometryRow {
  const char* name;
  VideoFormat format;
  std::int32_t width, height, bottomUp, rowBytes, rows, planeSize;
  std::uint32_t capacity;
  ReferenceTime frameDuration;
};

// Geometry and plane sizes as the connection fixes them, checked against a frame pushed
// through: a whole plane fits the slot exactly.
TEST(NegotiationThroughPins, GeometryAndPlaneSizes) {
  VideoFormat rgbUp;
  rgbUp.width = 640;
  rgbUp.height = 480;
  VideoFormat rgbDown = rgbUp;
  rgbDown.height = -480;
  VideoFormat argbNoDuration;
  argbNoDuration.subtype = MEDIASUBTYPE_ARGB32;
  argbNoDuration.formatType = FORMAT_VideoInfo2;
  argbNoDuration.width = 6;
  argbNoDuration.height = 2;
  argbNoDuration.avgTimePerFrame = 0;
  const VideoFormat uyvyUp = FourCCFormat(MakeFourCC('U', 'Y', 'V', 'Y'), 64, 32, 16);
  const VideoFormat uyvyDown = FourCCFormat(MakeFourCC('U', 'Y', 'V', 'Y'), 64, -32, 16);
  const VideoFormat dxt1 = FourCCFormat(MakeFourCC('D', 'X', 'T', '1'), 10, 10, 4, 72);
  VideoFormat hap5 = FourCCFormat(MakeFourCC('H', 'A', 'P', '5'), 1920, 1080, 24, 54321);
  hap5.formatType = FORMAT_VideoInfo2;
  const VideoFormat hap1 = FourCCFormat(MakeFourCC('H', 'a', 'p', '1'), 8, 4, 24, 20);
  const VideoFormat hapY = FourCCFormat(MakeFourCC('H', 'a', 'p', 'Y'), 30, 18, 24, 100);
  const GeometryRow rows[] = {
      {"RGB32 bottom-up", rgbUp, 640, 480, 1, 2560, 480, 1228800, 1228800, 400000},
      {"RGB32 top-down", rgbDown, 640, 480, 0, 2560, 480, 1228800, 1228800, 400000},
      {"ARGB32 VideoInfo2 without frame duration", argbNoDuration, 6, 2, 1, 24, 2, 48, 48, 333333},
      {"UYVY positive height", uyvyUp, 64, 32, 0, 128, 32, 4096, 4096, 400000},
      {"UYVY negative height", uyvyDown, 64, 32, 0, 128, 32, 4096, 4096, 400000},
      {"DXT1 10 x 10", dxt1, 10, 10, 0, 24, 3, 72, 72, 400000},
      {"HAP5 1920 x 1080", hap5, 1920, 1080, 0, 7680, 270, 2073600, 2073600, 400000},
      {"Hap1 8 x 4", hap1, 8, 4, 0, 16, 1, 16, 16, 400000},
      {"HapY 30 x 18", hapY, 30, 18, 0, 128, 5, 640, 640, 400000},
  };
  for (const GeometryRow& c : rows) {
    SCOPED_TRACE(c.name);
    const bool hap = c.format.subtype.Data1 == MakeFourCC('H', 'A', 'P', '5') ||
                     c.format.subtype.Data1 == MakeFourCC('H', 'a', 'p', '1') ||
                     c.format.subtype.Data1 == MakeFourCC('H', 'a', 'p', 'Y');
    const Bytes plane = PatternBytes(static_cast<std::size_t>(c.planeSize), 11, false);
    const std::vector<BYTE> payload = hap ? HapSection(0xAE, plane, true) : std::vector<BYTE>(plane);
    RendererGraph g(MakeType(c.format),
                    {.slots = 2, .bufferCount = 1, .bufferSize = static_cast<LONG>(payload.size())});
    ASSERT_EQ(g.Connect(), S_OK);
    DSMemoryRenderer* r = g.renderer();
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
    EXPECT_EQ(r->bottomUp, c.bottomUp);
    EXPECT_EQ(r->rowBytes, c.rowBytes);
    EXPECT_EQ(r->GetPlaneRowBytes(0), c.rowBytes);
    std::int32_t across = 0, planeRows = 0;
    r->GetPlaneDimensions(0, &across, &planeRows);
    EXPECT_EQ(across, c.width);
    EXPECT_EQ(planeRows, c.rows);
    EXPECT_EQ(r->GetPlaneSize(0), c.planeSize);
    EXPECT_EQ(r->frameDuration, c.frameDuration);
    {
      std::scoped_lock guard(r->lock);
      EXPECT_EQ(r->frameBuffer->Capacity(), c.capacity);
    }
    EXPECT_EQ(r->GetPlaneData(0), nullptr);

    ASSERT_EQ(g.graph.Run(0), S_OK);  // no preroll wait: a running graph renders at once
    ASSERT_EQ(g.src->Push(TestSample::Bytes(payload).Times(0, 1)), S_OK);
    const PinnedFrame f = r->PinNewestFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f.EndTime(), c.frameDuration);
    EXPECT_EQ(SlotBytes(f), std::vector<BYTE>(plane));
    EXPECT_EQ(r->GetPlaneData(0), f.Data());
  }
}

}  // namespace
