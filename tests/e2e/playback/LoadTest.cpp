// Loading movies through the exports: from a path, through the whole-file read, and from the
// caller's memory; the properties each load reports; the first frame the paused movie shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "E2eSupport.h"
#include "MediaFixtures.h"

namespace e2e {
namespace {

using fw::media::testing::BottomUpAviFixture;
using fw::media::testing::ReferenceVideoFrames;

struct MovieRow {
  const char* name;
  std::string path;
  bool native;                // acceptNativeFormats
  bool avi;                   // memory sources are announced as AVI: only AVI plays from memory
  std::int32_t width, height;
  std::int32_t format;        // FrameFormat
  std::int64_t frameDuration;
  std::uint32_t frames;
  float seconds;
  bool topDown;
};

std::vector<MovieRow> Movies() {
  const std::string m = FixturePath("media/");
  return {
      {"rgb32_solid_avi", FixturePath("e2e/solid_per_frame_bgra_64x48_10fps.avi"), false, true, 64, 48, 0, 1000000, 20, 2.0f, true},
      {"rgb32_bottom_up_avi", BottomUpAviFixture(), false, true, 64, 48, 0, 400000, 20, 0.8f, false},
      {"rgb32_odd_127x71_avi", m + "bgra_odd_127x71.avi", false, true, 127, 71, 0, 1000000, 5, 0.5f, true},
      {"yuy2_native_avi", m + "yuy2_64x48.avi", true, true, 64, 48, 1, 400000, 20, 0.8f, true},
      {"yuy2_decoded_to_rgb32", m + "yuy2_64x48.avi", false, true, 64, 48, 0, 400000, 20, 0.8f, true},
      {"uyvy_native_avi", m + "uyvy_64x48.avi", true, true, 64, 48, 2, 400000, 20, 0.8f, true},
      {"hap1_mov", m + "hap_64x48.mov", true, false, 64, 48, 9, 400000, 20, 0.8f, true},
      {"hap1_avi", m + "hap_64x48.avi", true, true, 64, 48, 9, 400000, 20, 0.8f, true},
      {"hap5_mov", m + "hap_alpha_64x48.mov", true, false, 64, 48, 10, 400000, 20, 0.8f, true},
      {"hapy_mov", m + "hap_q_64x48.mov", true, false, 64, 48, 11, 400000, 20, 0.8f, true},
      {"hap1_decoded_to_rgb32", m + "hap_64x48.mov", false, false, 64, 48, 0, 400000, 20, 0.8f, true},
      {"h264_mp4", m + "h264_160x120.mp4", false, false, 160, 120, 0, 400000, 30, 1.2f, true},
      {"h264_mp4_native_as_yuy2", m + "h264_160x120.mp4", true, false, 160, 120, 1, 400000, 30, 1.2f, true},
      {"h264_422_mp4_native_as_yuy2", m + "h264_yuv422p_64x48.mp4", true, false, 64, 48, 1, 400000, 20, 0.8f, true},
      {"h264_444_mp4_native_as_rgb32", m + "h264_yuv444p_64x48.mp4", true, false, 64, 48, 0, 400000, 20, 0.8f, true},
      {"mpeg4_avi_native_as_yuy2", m + "mpeg4_pcm_160x120.avi", true, true, 160, 120, 1, 400000, 26, 1.04f, true},
  };
}

void ExpectEmpty(const Player& p) {
  const std::int32_t h = p.handle();
  EXPECT_EQ(GetWidth(h), 0);
  EXPECT_EQ(GetHeight(h), 0);
  EXPECT_EQ(GetFormat(h), 0);
  EXPECT_EQ(GetFrameDuration(h), 0);
  EXPECT_EQ(GetDurationFrames(h), 0u);
  EXPECT_EQ(GetDurationSeconds(h), 0.0f);
  EXPECT_TRUE(IsFinishedPlaying(h));
  EXPECT_FALSE(IsOrientedTopDown(h));
  EXPECT_EQ(GetFrameRate(h), 0.0f);
  EXPECT_EQ(GetCurrentPositionSeconds(h), 0.0f);
  EXPECT_EQ(GetPlaybackRate(h), 0.0f);
  EXPECT_FALSE(IsNextFrameReadyForGrab(h));
  EXPECT_EQ(GetLastFrameBuffered(h), nullptr);
  EXPECT_EQ(GetLastFrameBufferedTime(h), 0);
  std::uint8_t pixel[4];
  std::int32_t number = 7;
  EXPECT_FALSE(GetFramePixels(h, pixel, 1, 1, &number));
}

// Every property of every layout, read back after each kind of load; MOV and MP4 from memory
// fail, since memory is always announced as AVI data (also for the whole-file read).
TEST(E2eLoad, PropertiesOfEachLayoutAndEachSource) {
  for (const MovieRow& row : Movies()) {
    for (const Source source : {Source::Path, Source::PathToMemory, Source::Memory}) {
      SCOPED_TRACE(std::string(row.name) + " from " + SourceName(source));
      Player p;
      const bool expectLoaded = source == Source::Path || row.avi;
      LoadFlags flags;
      flags.acceptNativeFormats = row.native;
      ASSERT_EQ(p.Load(row.path, source, flags), expectLoaded);
      const std::int32_t h = p.handle();
      if (!expectLoaded) {
        ExpectEmpty(p);
        continue;
      }
      EXPECT_EQ(GetWidth(h), row.width);
      EXPECT_EQ(GetHeight(h), row.height);
      EXPECT_EQ(GetFormat(h), row.format);
      EXPECT_EQ(GetFrameDuration(h), row.frameDuration);
      EXPECT_EQ(GetDurationFrames(h), row.frames);
      EXPECT_NEAR(GetDurationSeconds(h), row.seconds, 1e-4);
      EXPECT_EQ(IsOrientedTopDown(h), row.topDown);
      EXPECT_FLOAT_EQ(GetFrameRate(h), static_cast<float>(1.0 / (static_cast<double>(row.frameDuration) * 1e-7)));
      EXPECT_FLOAT_EQ(GetPlaybackRate(h), 1.0f);
      // Paused at the start: not finished, and the first frame arrives.
      EXPECT_FALSE(IsFinishedPlaying(h));
      EXPECT_EQ(GetCurrentPositionSeconds(h), 0.0f);
      EXPECT_TRUE(WaitFor([&] { return IsNextFrameReadyForGrab(h); }));
      EXPECT_NE(GetLastFrameBuffered(h), nullptr);
    }
  }
}

// The frame shown after a load is frame 0, byte for byte as FFmpeg decodes it (for the packed
// YUV layouts, the bytes as stored, or as FFmpeg's fast conversion makes them from 4:2:0; for
// a bottom-up file, its rows in stored order).
TEST(E2eLoad, PausedOnFrameZeroAsFfmpegDecodesIt) {
  struct Row {
    const char* name;
    std::string path;
    bool native;
    const char* pixFmt;
    int bytesPerPixel;
    bool bottomUp;
    bool avi;                    // also through the whole-file read
    const char* swsFlags = "";  // the ffmpeg tool's scaler flags for the reference
  };
  const std::string m = FixturePath("media/");
  const Row rows[] = {
      {"rgb32_solid_avi", FixturePath("e2e/solid_per_frame_bgra_64x48_10fps.avi"), false, "bgra", 4, false, true},
      {"rgb32_bottom_up_avi", BottomUpAviFixture(), false, "bgra", 4, true, true},
      {"h264_mp4_to_rgb32", FixturePath("e2e/solid_per_frame_h264_64x48_10fps.mp4"), false, "bgra", 4, false, false},
      {"h264_testsrc_mp4", m + "h264_160x120.mp4", false, "bgra", 4, false, false},
      {"mpeg4_avi_to_rgb32", m + "mpeg4_pcm_160x120.avi", false, "bgra", 4, false, true},
      {"yuy2_native", m + "yuy2_64x48.avi", true, "yuyv422", 2, false, true},
      {"uyvy_native", m + "uyvy_64x48.avi", true, "uyvy422", 2, false, true},
      {"h264_native_to_yuy2", m + "h264_160x120.mp4", true, "yuyv422", 2, false, false, "fast_bilinear"},
      {"mpeg4_avi_native_to_yuy2", m + "mpeg4_pcm_160x120.avi", true, "yuyv422", 2, false, true, "fast_bilinear"},
  };
  for (const Row& row : rows) {
    for (const Source source : {Source::Path, Source::PathToMemory, Source::Memory}) {
      if (source != Source::Path && !row.avi) continue;
      SCOPED_TRACE(std::string(row.name) + " from " + SourceName(source));
      Player p;
      LoadFlags flags;
      flags.acceptNativeFormats = row.native;
      ASSERT_TRUE(p.Load(row.path, source, flags));
      const int w = GetWidth(p.handle());
      const int hgt = GetHeight(p.handle());
      const auto reference = ReferenceVideoFrames(row.path, row.pixFmt, w, hgt, row.bytesPerPixel, row.swsFlags);
      ASSERT_FALSE(reference.empty());
      const int grabWidth = w * row.bytesPerPixel / 4;
      Player::Frame frame;
      ASSERT_TRUE(WaitFor([&] {
        frame = p.Grab(grabWidth, hgt);
        return frame.copied;
      }));
      EXPECT_EQ(frame.number, 0);
      ASSERT_EQ(frame.bytes.size(), reference[0].size());
      const std::size_t rowBytes = static_cast<std::size_t>(w) * row.bytesPerPixel;
      for (int y = 0; y < hgt; ++y) {
        const int ry = row.bottomUp ? hgt - 1 - y : y;
        ASSERT_EQ(std::memcmp(frame.bytes.data() + y * rowBytes, reference[0].data() + ry * rowBytes, rowBytes), 0)
            << "row " << y;
      }
    }
  }
}

// HAP reaches the host as the DXT blocks inside the HAP frame: frame 0 of a snappy-compressed
// movie equals the payload of the same frame stored uncompressed.
TEST(E2eLoad, HapFrameZeroIsTheStoredDxtData) {
  struct Row {
    const char* format;
    std::int32_t frameFormat;
    std::size_t blockBytes;
  };
  for (const Row& row : {Row{"hap", 9, 8}, Row{"hap_alpha", 10, 16}, Row{"hap_q", 11, 16}}) {
    SCOPED_TRACE(row.format);
    const std::string base = FixturePath(std::string("hap/") + row.format + "_64x48_");
    const std::vector<std::uint8_t> packet = Player::ReadAll(base + "none/01.hap");
    const std::size_t dxtBytes = (64 / 4) * (48 / 4) * row.blockBytes;
    ASSERT_GE(packet.size(), dxtBytes);
    // The stored payload is the last dxtBytes of the packet (after a 4- or 8-byte header).
    const std::vector<std::uint8_t> expected(packet.end() - static_cast<std::ptrdiff_t>(dxtBytes), packet.end());
    for (const char* variant : {"none.mov", "snappy.mov", "snappy_chunks4.mov"}) {
      SCOPED_TRACE(variant);
      Player p;
      LoadFlags flags;
      flags.acceptNativeFormats = true;
      ASSERT_TRUE(p.Load(base + variant, Source::Path, flags));
      EXPECT_EQ(GetFormat(p.handle()), row.frameFormat);
      // One row of blocks is (64 / 4) x blockBytes bytes; GetFramePixels copies width x 4
      // bytes per row, so the width that copies one block row is blockBytes x 4 / 4.
      const std::int32_t grabWidth = static_cast<std::int32_t>(64 / 4 * row.blockBytes / 4);
      Player::Frame frame;
      ASSERT_TRUE(WaitFor([&] {
        frame = p.Grab(grabWidth, 48 / 4);
        return frame.copied;
      }));
      EXPECT_EQ(frame.number, 0);
      EXPECT_EQ(frame.bytes, expected);
    }
  }
}

// A second load replaces the first movie, whatever it was; the looping flag and the volume set
// before a load are forgotten.
TEST(E2eLoad, ReloadingReplacesTheMovieAndForgetsItsSettings) {
  Player p;
  const std::int32_t h = p.handle();
  SetLooping(h, true);
  ASSERT_TRUE(p.Load(FixturePath("media/h264_160x120.mp4"), Source::Path));
  EXPECT_EQ(GetWidth(h), 160);
  Play(h);
  SetLooping(h, true);
  ASSERT_TRUE(p.Load(FixturePath("e2e/solid_per_frame_bgra_64x48_10fps.avi"), Source::Memory));
  EXPECT_EQ(GetWidth(h), 64);
  EXPECT_EQ(GetDurationFrames(h), 20u);
  // Looping was cleared by the load: played to the end, Update leaves the movie there.
  Play(h);
  SetPlaybackRate(h, 4.0f);
  ASSERT_TRUE(WaitFor([&] { return IsFinishedPlaying(h); }));
  for (int i = 0; i < 20; ++i) {
    Update(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(IsFinishedPlaying(h));
  EXPECT_FLOAT_EQ(GetCurrentPositionSeconds(h), GetDurationSeconds(h));
}

}  // namespace
}  // namespace e2e
