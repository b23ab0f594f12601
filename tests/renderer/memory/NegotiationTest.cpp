// Media-type negotiation and geometry of DSMemoryRenderer, called directly.
#include <gtest/gtest.h>

#include "RendererTestUtil.h"

namespace {

// Drives the renderer's CheckMediaType and SetMediaType directly and reads back the codes,
// geometry and FrameBuffer they leave. A table of subtypes covers acceptance with native formats
// on and off, and further tests cover malformed format blocks and the sizes computed for good
// ones. The check validates a type and records its codes, while SetMediaType fixes the geometry
// and creates the FrameBuffer. Once that has happened, later types can no longer change the
// renderer, which the last tests pin down.
constexpr HRESULT kRefused = E_FAIL;

struct SubtypeCase {
  const char* name;
  GUID subtype;
  HRESULT withNative;     // CheckMediaType's result with acceptNativeFormats set
  HRESULT withoutNative;  // and clear
  // The code of the incoming samples, and below it the code of the frames kept. They differ only
  // for Hap, whose samples decode to DXT: HAP5 arrives as 13 and is kept as 10, the code of DXT5.
  // Rows refused in both modes hold -1, which the test never compares.
  std::int32_t sampleFormat;
  std::int32_t frameFormat;
};

const SubtypeCase kSubtypes[] = {
    {"RGB32", MEDIASUBTYPE_RGB32, S_OK, S_OK, 0, 0},
    {"ARGB32", MEDIASUBTYPE_ARGB32, S_OK, S_OK, 0, 0},
    {"YUY2", FourCCGuid('Y', 'U', 'Y', '2'), S_OK, kRefused, 1, 1},
    {"UYVY", FourCCGuid('U', 'Y', 'V', 'Y'), S_OK, kRefused, 2, 2},
    {"YVYU", FourCCGuid('Y', 'V', 'Y', 'U'), S_OK, kRefused, 3, 3},
    {"HDYC", FourCCGuid('H', 'D', 'Y', 'C'), S_OK, kRefused, 4, 4},
    {"DXT1", FourCCGuid('D', 'X', 'T', '1'), S_OK, kRefused, 9, 9},
    {"DXT5", FourCCGuid('D', 'X', 'T', '5'), S_OK, kRefused, 10, 10},
    {"DXTY", FourCCGuid('D', 'X', 'T', 'Y'), S_OK, kRefused, 11, 11},
    {"HAP1", FourCCGuid('H', 'A', 'P', '1'), S_OK, kRefused, 12, 9},
    {"Hap1", FourCCGuid('H', 'a', 'p', '1'), S_OK, kRefused, 12, 9},
    {"HAP5", FourCCGuid('H', 'A', 'P', '5'), S_OK, kRefused, 13, 10},
    {"Hap5", FourCCGuid('H', 'a', 'p', '5'), S_OK, kRefused, 13, 10},
    {"HAPY", FourCCGuid('H', 'A', 'P', 'Y'), S_OK, kRefused, 14, 11},
    {"HapY", FourCCGuid('H', 'a', 'p', 'Y'), S_OK, kRefused, 14, 11},
    // Other letter cases and the planar types are refused.
    {"hap1", FourCCGuid('h', 'a', 'p', '1'), kRefused, kRefused, -1, -1},
    {"HaP1", FourCCGuid('H', 'a', 'P', '1'), kRefused, kRefused, -1, -1},
    {"hapy", FourCCGuid('h', 'a', 'p', 'y'), kRefused, kRefused, -1, -1},
    {"yuy2", FourCCGuid('y', 'u', 'y', '2'), kRefused, kRefused, -1, -1},
    {"dxt1", FourCCGuid('d', 'x', 't', '1'), kRefused, kRefused, -1, -1},
    {"YV12", MEDIASUBTYPE_YV12, kRefused, kRefused, -1, -1},
    {"NV12", MEDIASUBTYPE_NV12, kRefused, kRefused, -1, -1},
    {"IYUV", MEDIASUBTYPE_IYUV, kRefused, kRefused, -1, -1},
    {"H264", FourCCGuid('H', '2', '6', '4'), kRefused, kRefused, -1, -1},
};

class Subtypes : public testing::TestWithParam<SubtypeCase> {};

// Every row, both values of acceptNativeFormats, both video-info format types. A refusal
// leaves the recorded codes as the previous accepted type set them.
TEST_P(Subtypes, CheckRecordsCodesOrRefuses) {
  const SubtypeCase& c = GetParam();
  for (bool native : {true, false})
    for (const GUID& formatType : {FORMAT_VideoInfo, FORMAT_VideoInfo2}) {
      SCOPED_TRACE(std::string(native ? "native" : "RGB only") +
                   (formatType == FORMAT_VideoInfo2 ? ", VideoInfo2" : ", VideoInfo"));
      // The arguments are the frame count, the ready threshold and acceptNativeFormats.
      RendererRef r(3, 0, native);
      VideoFormat f = FourCCFormat(c.subtype.Data1, 16, 8, 16);
      // The table's GUID replaces the one built from Data1, because the RGB subtypes are not
      // derived from a FourCC.
      f.subtype = c.subtype;
      f.formatType = formatType;
      // A previously accepted type whose codes must survive a refusal.
      ASSERT_EQ(r->CheckMediaType(&static_cast<const CMediaType&>(MakeType({}))), S_OK);
      if (native) {
        // With native formats on, the earlier type is DXT5, which leaves code 10. A refusal that
        // reset the code to the 0 of RGB32 would then show.
        const CMediaType dxt5 = MakeType(FourCCFormat(MakeFourCC('D', 'X', 'T', '5'), 16, 8, 8));
        ASSERT_EQ(r->CheckMediaType(&dxt5), S_OK);
      }
      // Read before the check under test, since an accepted type overwrites it.
      const std::int32_t before = r->sampleFormat;
      const CMediaType mt = MakeType(f);
      const HRESULT expected = native ? c.withNative : c.withoutNative;
      EXPECT_EQ(r->CheckMediaType(&mt), expected);
      if (expected == S_OK) {
        EXPECT_EQ(r->sampleFormat, c.sampleFormat);
        EXPECT_EQ(r->frameFormat, c.frameFormat);
      } else {
        EXPECT_EQ(r->sampleFormat, before);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Subtypes, testing::ValuesIn(kSubtypes),
                         [](const testing::TestParamInfo<SubtypeCase>& info) {
                           // The index keeps apart names that differ only in letter case, such as
                           // HAP1_9 and Hap1_10.
                           return std::string(info.param.name) + "_" +
                                  std::to_string(info.index);
                         });

TEST(Negotiation, MajorTypeFormatTypeAndNull) {
  RendererRef r;
  EXPECT_EQ(r.status, S_OK);
  EXPECT_EQ(r->CheckMediaType(nullptr), E_POINTER);
  // Only the major type is wrong here and only the format type in the next case, so each error
  // code can be tied to one field.
  VideoFormat audio;
  audio.major = MEDIATYPE_Audio;
  // The cast binds the temporary to a const reference, which makes its address available; the
  // temporary lives until the end of the full expression, so the pointer is valid during the call.
  EXPECT_EQ(r->CheckMediaType(&static_cast<const CMediaType&>(MakeType(audio))), E_FAIL);
  VideoFormat wave;
  wave.formatType = FORMAT_WaveFormatEx;
  EXPECT_EQ(r->CheckMediaType(&static_cast<const CMediaType&>(MakeType(wave))), E_INVALIDARG);
  // The format type is tested before the major type.
  wave.major = MEDIATYPE_Audio;
  EXPECT_EQ(r->CheckMediaType(&static_cast<const CMediaType&>(MakeType(wave))), E_INVALIDARG);
}

// Format blocks that cannot describe a sane frame are refused at the check, and SetMediaType
// changes nothing for them.
TEST(Negotiation, RefusesUnsafeGeometry) {
  struct Case {
    const char* name;
    VideoFormat format;
  };
  VideoFormat shortBlock;
  // One byte less than the structure, the closest length that must fail.
  shortBlock.formatBytes = sizeof(VIDEOINFOHEADER) - 1;
  VideoFormat shortBlock2;
  shortBlock2.formatType = FORMAT_VideoInfo2;
  // 88 bytes would be enough for a VIDEOINFOHEADER but not for the 112 of a VIDEOINFOHEADER2, so
  // the minimum length has to follow the format type.
  shortBlock2.formatBytes = sizeof(VIDEOINFOHEADER);
  VideoFormat huge;
  huge.width = 65536;
  // 65536 * 65536 * 4 is 2 to the 34th, which would wrap to 0 in 32 bits and look like a tiny
  // frame.
  huge.height = 65536;  // 16 GiB of RGB32: overflows 32 bits
  VideoFormat wide;
  // One pixel over the limit of 16384, with a height of 2 so that the total size is not what gets
  // it refused.
  wide.width = 16385;
  wide.height = 2;
  VideoFormat negativeWidth;
  negativeWidth.width = -64;
  VideoFormat zeroHeight;
  zeroHeight.height = 0;
  VideoFormat minHeight;
  // The most negative LONG has no positive counterpart, so negating it to get a row count would
  // overflow.
  minHeight.height = std::numeric_limits<LONG>::min();
  // The dimensions are harmless, 64 * 64 * 2 = 8192 bytes; only the declared image size, 16 bytes
  // short of 4 GiB, is out of range.
  VideoFormat hugeImage = FourCCFormat(MakeFourCC('Y', 'U', 'Y', '2'), 64, 64, 16, 0xFFFFFFF0u);
  const Case cases[] = {
      {"VideoInfo block too short", shortBlock},
      {"VideoInfo2 block too short", shortBlock2},
      {"65536 x 65536 RGB32", huge},
      {"wider than 16384", wide},
      {"negative width", negativeWidth},
      {"zero height", zeroHeight},
      {"biHeight INT_MIN", minHeight},
      {"compressed image size near 4 GiB", hugeImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh renderer for each case, so nothing set by one can affect the next.
    RendererRef r;
    const CMediaType mt = MakeType(c.format);
    EXPECT_EQ(r->CheckMediaType(&mt), E_FAIL);
    // SetMediaType answers S_OK even for a type it ignores, so the refusal shows only in the
    // missing FrameBuffer and the plane count of 0.
    EXPECT_EQ(r->SetMediaType(&mt), S_OK);
    EXPECT_EQ(r->frameBuffer, nullptr);
    EXPECT_EQ(r->GetPlaneCount(), 0);
  }
  // The largest accepted frame: 16384 x 16384 RGB32 passes the check (not allocated here).
  RendererRef r;
  VideoFormat largest;
  largest.width = 16384;
  // At 4 bytes a pixel this is 1 GiB, which still fits a signed 32-bit size. The negative height
  // means top-down rows and counts by its magnitude.
  largest.height = -16384;
  EXPECT_EQ(r->CheckMediaType(&static_cast<const CMediaType&>(MakeType(largest))), S_OK);
}

// The expected state after one type is set. planeSize is rowBytes * rows, while capacity is the
// frame size used for the slots; the two differ for 24-bit RGB. For block formats, rows counts
// rows of 4 x 4 blocks, not pixel lines.
struct GeometryCase {
  const char* name;
  VideoFormat format;
  std::int32_t width, height, bottomUp, rowBytes, rows, planeSize, frameFormat;
  std::uint32_t capacity;  // the FrameBuffer's slot size
  ReferenceTime frameDuration;
};

void Verify(const GeometryCase& c) {
  SCOPED_TRACE(c.name);
  // Four frames with a ready threshold of 2, values that differ so that swapped arguments would be
  // caught below.
  RendererRef r(4, 2);
  const CMediaType mt = MakeType(c.format);
  ASSERT_EQ(r->CheckMediaType(&mt), S_OK);
  ASSERT_EQ(r->SetMediaType(&mt), S_OK);
  EXPECT_EQ(r->width, c.width);
  EXPECT_EQ(r->height, c.height);
  EXPECT_EQ(r->bottomUp, c.bottomUp);
  EXPECT_EQ(r->rowBytes, c.rowBytes);
  // Index 7 here and index 3 for the offset lie beyond the single plane, yet the answers are the
  // same as for plane 0.
  EXPECT_EQ(r->GetPlaneRowBytes(7), c.rowBytes);
  std::int32_t across = 0, rows = 0;
  r->GetPlaneDimensions(0, &across, &rows);
  EXPECT_EQ(across, c.width);
  EXPECT_EQ(rows, c.rows);
  EXPECT_EQ(r->GetPlaneSize(0), c.planeSize);
  EXPECT_EQ(r->GetPlaneOffset(3), 0);
  EXPECT_EQ(r->GetPlaneCount(), 1);
  EXPECT_EQ(r->frameFormat, c.frameFormat);
  EXPECT_EQ(r->frameDuration, c.frameDuration);
  ASSERT_NE(r->frameBuffer, nullptr);
  // The FrameBuffer is read under the renderer's lock, which the guard holds until the function
  // returns.
  std::scoped_lock guard(r->lock);
  EXPECT_EQ(r->frameBuffer->Count(), 4);
  EXPECT_EQ(r->frameBuffer->ReadyThreshold(), 2);
  EXPECT_EQ(r->frameBuffer->Capacity(), c.capacity);
}

TEST(Negotiation, GeometryAndFrameSize) {
  VideoFormat rgbUp;
  rgbUp.width = 640;
  rgbUp.height = 480;
  VideoFormat rgbDown = rgbUp;
  rgbDown.height = -480;
  // Durations count units of 100 ns. A missing one becomes 333333, about 30 frames a second, while
  // the other cases keep 400000, which is 25.
  rgbDown.avgTimePerFrame = 0;
  VideoFormat uyvyUp = FourCCFormat(MakeFourCC('U', 'Y', 'V', 'Y'), 64, 32, 16);
  // The sign of the height matters only for RGB: both UYVY cases expect bottomUp 0 and 32 rows.
  VideoFormat uyvyDown = FourCCFormat(MakeFourCC('U', 'Y', 'V', 'Y'), 64, -32, 16);
  // Partial blocks are rounded up: 10 pixels need 3 blocks, so a row is 3 * 8 = 24 bytes and 3
  // rows make 72.
  VideoFormat dxt1 = FourCCFormat(MakeFourCC('D', 'X', 'T', '1'), 10, 10, 4, 72);
  // The declared size, 12345, describes compressed data and must not size the slot. The decoded
  // frame does: 480 blocks * 16 = 7680 bytes a row, times 270 rows is 2073600.
  VideoFormat hap5 = FourCCFormat(MakeFourCC('H', 'A', 'P', '5'), 1920, 1080, 24, 12345);
  hap5.formatType = FORMAT_VideoInfo2;
  VideoFormat hap1 = FourCCFormat(MakeFourCC('H', 'a', 'p', '1'), 8, 4, 24, 999);
  // A compressed type with biSizeImage 0 is sized from the geometry table.
  VideoFormat dxt5NoSize = FourCCFormat(MakeFourCC('D', 'X', 'T', '5'), 16, 8, 8);
  // The size then comes from the blocks: 4 * 16 = 64 bytes a row, times 2 rows is 128.
  dxt5NoSize.sizeImage = 0;
  // The bit count is 0 as well, yet a row is still 6 * 2 = 12 bytes and the frame 48.
  VideoFormat yuy2NoSize = FourCCFormat(MakeFourCC('Y', 'U', 'Y', '2'), 6, 4, 0);
  VideoFormat rgb24 = rgbUp;  // 24-bit counts in the frame size, not in the row table
  rgb24.width = 4;
  rgb24.height = 2;
  // The row table counts 4 bytes a pixel, so the plane is 16 * 2 = 32 bytes, while the slot holds
  // 4 * 2 * 3 = 24.
  rgb24.bitCount = 24;
  const GeometryCase cases[] = {
      {"RGB32 bottom-up", rgbUp, 640, 480, 1, 2560, 480, 2560 * 480, 0, 640 * 480 * 4, 400000},
      {"RGB32 top-down, no frame duration", rgbDown, 640, 480, 0, 2560, 480, 2560 * 480, 0,
       640 * 480 * 4, 333333},
      {"UYVY positive height", uyvyUp, 64, 32, 0, 128, 32, 4096, 2, 4096, 400000},
      {"UYVY negative height", uyvyDown, 64, 32, 0, 128, 32, 4096, 2, 4096, 400000},
      {"DXT1 10 x 10", dxt1, 10, 10, 0, 24, 3, 72, 9, 72, 400000},
      {"HAP5 1920 x 1080", hap5, 1920, 1080, 0, 7680, 270, 2073600, 10, 2073600, 400000},
      {"Hap1 8 x 4", hap1, 8, 4, 0, 16, 1, 16, 9, 16, 400000},
      {"DXT5 without image size", dxt5NoSize, 16, 8, 0, 64, 2, 128, 10, 128, 400000},
      {"YUY2 without image size", yuy2NoSize, 6, 4, 0, 12, 4, 48, 1, 48, 400000},
      {"RGB 24-bit", rgb24, 4, 2, 1, 16, 2, 32, 0, 24, 400000},
  };
  for (const GeometryCase& c : cases) Verify(c);
}

// The first type set fixes geometry, codes and FrameBuffer. Afterwards the check accepts only
// a type of the same layout and records nothing, and SetMediaType changes nothing.
TEST(Negotiation, FirstMediaTypeFixesTheGeometry) {
  RendererRef r;
  // Before a type is set, the getters answer 0 or null instead of failing.
  EXPECT_EQ(r->GetPlaneCount(), 0);
  EXPECT_EQ(r->GetPlaneData(0), nullptr);
  EXPECT_EQ(r->GetNewestFrameData(), nullptr);
  const CMediaType hap = MakeType(FourCCFormat(MakeFourCC('H', 'A', 'P', '5'), 32, 16, 24));
  ASSERT_EQ(r->CheckMediaType(&hap), S_OK);
  ASSERT_EQ(r->SetMediaType(&hap), S_OK);
  // Kept to show at the end that the refused types did not replace the buffer.
  FrameBuffer* buffer = r->frameBuffer.get();

  // Same size and same frame code as the HAP5 type, but other sample data, 10 instead of 13, so it
  // counts as a different layout. The second type differs only in its size.
  const CMediaType dxt5 = MakeType(FourCCFormat(MakeFourCC('D', 'X', 'T', '5'), 32, 16, 8));
  const CMediaType larger = MakeType(FourCCFormat(MakeFourCC('H', 'A', 'P', '5'), 64, 64, 24));
  for (const CMediaType* other : {&dxt5, &larger}) {
    EXPECT_EQ(r->CheckMediaType(other), E_FAIL);
    EXPECT_EQ(r->SetMediaType(other), S_OK);
  }
  EXPECT_EQ(r->CheckMediaType(&hap), S_OK);
  // Still the codes of HAP5: neither the refused checks nor the ignored SetMediaType calls touched
  // them.
  EXPECT_EQ(r->sampleFormat, 13);
  EXPECT_EQ(r->frameFormat, 10);
  EXPECT_EQ(r->width, 32);
  EXPECT_EQ(r->height, 16);
  EXPECT_EQ(r->frameBuffer.get(), buffer);
  EXPECT_EQ(r->GetPlaneData(0), nullptr);  // no frame yet
}

// SetMediaType takes the codes from the type it is given, not from the last type checked.
TEST(Negotiation, SetMediaTypeRecordsTheCodesOfItsOwnType) {
  RendererRef r;
  const CMediaType hap = MakeType(FourCCFormat(MakeFourCC('H', 'A', 'P', '1'), 8, 4, 24));
  const CMediaType rgb = MakeType({});
  ASSERT_EQ(r->CheckMediaType(&hap), S_OK);
  // This check leaves the RGB codes behind, so a SetMediaType that relied on the last check would
  // record 0 instead of 12.
  ASSERT_EQ(r->CheckMediaType(&rgb), S_OK);
  ASSERT_EQ(r->SetMediaType(&hap), S_OK);
  EXPECT_EQ(r->sampleFormat, 12);
  EXPECT_EQ(r->frameFormat, 9);
  // 8 pixels are 2 blocks of 8 bytes, and a height of 4 is one block row, so the row and the whole
  // slot are both 16 bytes.
  EXPECT_EQ(r->rowBytes, 16);
  std::scoped_lock guard(r->lock);
  EXPECT_EQ(r->frameBuffer->Capacity(), 16u);
}

}  // namespace
