// Movies that only the platform's own filters carry here: Motion JPEG in AVI, WAVE audio, and a
// movie with sound, through the exports, on the platform's graph manager, splitters, decoders
// and audio renderer (the ALSA null device under Wine). Frames are told by their colour (the
// solid fixtures: every frame one colour of its own).
#include <gtest/gtest.h>

#include <combase.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "E2eSupport.h"
#include "graph/BoundedStop.h"

namespace e2e {
namespace {

const std::string kMjpegAvi = "e2e/solid_per_frame_mjpeg_64x48_10fps.avi";
const std::string kChirpAvi = "e2e/solid_per_frame_bgra_chirp_64x48_10fps.avi";
const std::string kWav = "e2e/pcm_s16_stereo_2s.wav";

TEST(WindowsPlayback, MotionJpegAviSeeksAndPlaysToTheEnd) {
  Player player;
  ASSERT_TRUE(player.Load(FixturePath(kMjpegAvi), Source::Path));
  const std::int32_t h = player.handle();
  EXPECT_EQ(GetWidth(h), kSolidWidth);
  EXPECT_EQ(GetHeight(h), kSolidHeight);
  EXPECT_EQ(GetDurationFrames(h), static_cast<std::uint32_t>(kSolidFrames));
  EXPECT_EQ(GetFrameDuration(h), kSolidFrameDuration);
  for (int frame : {0, 7, 19, 3}) {
    SCOPED_TRACE(frame);
    SeekFrames(h, frame);
    Shown s;
    EXPECT_TRUE(WaitFor([&] { return (s = ShownFrame(player)).byPixels == frame; })) << "showed " << s.byPixels;
    EXPECT_EQ(s.number, frame);
  }
  Play(h);
  int highest = 0;
  ASSERT_TRUE(WaitFor([&] {
    highest = std::max(highest, ShownFrame(player).byPixels);
    return IsFinishedPlaying(h);
  }));
  EXPECT_TRUE(WaitFor([&] { return ShownFrame(player).byPixels == kSolidFrames - 1; }));
}

TEST(WindowsPlayback, WaveLoadsAsAudioOnlyPlaysToTheEndAndTakesVolumeAndBalance) {
  Player player;
  ASSERT_TRUE(player.Load(FixturePath(kWav), Source::Path));
  const std::int32_t h = player.handle();
  EXPECT_EQ(GetWidth(h), 0);
  EXPECT_EQ(GetHeight(h), 0);
  EXPECT_NEAR(GetDurationSeconds(h), 2.0, 0.05);
  // The platform's IBasicAudio: balance in hundredths of a decibel either side, read back.
  SetVolume(h, 0.5f);
  for (float balance : {-0.5f, 0.25f, 1.0f, 0.0f}) {
    SCOPED_TRACE(balance);
    SetAudioBalance(h, balance);
    EXPECT_FLOAT_EQ(GetAudioBalance(h), balance);
  }
  Play(h);
  EXPECT_TRUE(WaitFor([&] { return IsFinishedPlaying(h); }));
}

// Seeks past the end: the movie shows its last frame, numbered as the last frame (the number is
// the frame's own, never one past the movie), and the position does not exceed the duration.
// The platform takes a seek target past the end and reports it as the current position (2.5 s
// and 5 s of a 2 s movie), and delivers the last frame at the start of that segment; stamped
// from that position it was numbered 25, 50 and 20. (The Linux stand-in clamps the target to
// the duration and delivers no frame there, so this case is Windows-only.)
TEST(WindowsPlayback, SeeksPastTheEndShowTheLastFrameUnderItsNumber) {
  Player player;
  ASSERT_TRUE(player.Load(FixturePath("e2e/solid_per_frame_bgra_64x48_10fps.avi"), Source::Path));
  const std::int32_t h = player.handle();
  struct Seek {
    const char* what;
    std::function<void()> run;
  };
  const Seek seeks[] = {
      {"SeekFrames(25)", [&] { SeekFrames(h, 25); }},
      {"SeekSeconds(5)", [&] { SeekSeconds(h, 5.0f); }},
      {"SeekUnit(1.5)", [&] { SeekUnit(h, 1.5f); }},
  };
  for (const Seek& seek : seeks) {
    SCOPED_TRACE(seek.what);
    SeekFrames(h, 3);
    ASSERT_TRUE(WaitFor([&] { return ShownFrame(player).byPixels == 3; }));
    seek.run();
    Shown s;
    EXPECT_TRUE(WaitFor([&] { return (s = ShownFrame(player)).byPixels == kSolidFrames - 1; }))
        << "showed " << s.byPixels;
    EXPECT_EQ(s.number, kSolidFrames - 1);
    EXPECT_LE(GetCurrentPositionFrames(h), kSolidFrames - 1);
    EXPECT_LE(GetCurrentPositionSeconds(h), GetDurationSeconds(h));
  }
}

// A movie with sound, seeked while paused and while playing: the frames go on from each seek,
// the frame number agrees with the pixels, and freeing the player returns with the graph
// stopped and released (none of our filters left, nothing abandoned).
// Under Wine 8 the platform splitter (GStreamer-backed) loses one of its two streaming threads
// at a seek of a paused or running graph: it sends both threads to sleep on one condition
// while it flushes and ends the seek with a single wake, so one of them sleeps on although the
// flush is over (seen in a debugger: the video thread asleep on the splitter's flushing
// condition). The graph manager seeks the splitter once through each renderer (pausing a
// running graph around it), and which thread is lost depends on timing: with the video thread
// lost no frame follows the seek (every run here, before the wrapper seeked only stopped
// graphs); with the audio thread lost the graph's next Stop waits for it for good. A stopped
// splitter only records the target, so the wrapper stops a paused or running graph for a seek
// (DirectShowGraph).
TEST(WindowsPlayback, SeekThenPlayWithAudioThenFree) {
  const long before = CUnknown::ObjectsActiveForTesting();
  ASSERT_TRUE(Init());
  const std::int32_t h = GetInstanceHandle();
  ASSERT_GE(h, 0);
  const std::basic_string<FwChar16> path = Utf16(FixturePath(kChirpAvi));
  ASSERT_TRUE(LoadMovie(h, path.c_str(), false, false, false, false, false));
  auto shown = [&] {
    std::vector<std::uint8_t> bytes(kSolidWidth * 4 * kSolidHeight);
    std::int32_t number = -1;
    if (!GetFramePixels(h, bytes.data(), kSolidWidth, kSolidHeight, &number)) return Shown{};
    return Shown{IdentifySolidFrame(bytes), number};
  };
  // Frames that follow `from` in order, until `count` of them have shown.
  auto playsOnFrom = [&](int from, int count) {
    int frames = 0, last = from;
    Shown s;
    EXPECT_TRUE(WaitFor([&] {
      s = shown();
      if (s.byPixels > last) {
        ++frames;
        last = s.byPixels;
        EXPECT_EQ(s.number, s.byPixels);
      }
      return frames >= count;
    })) << "frames after " << from << ": " << frames;
  };
  SeekFrames(h, 10);
  Shown s;
  EXPECT_TRUE(WaitFor([&] { return (s = shown()).byPixels == 10; })) << "showed " << s.byPixels;
  EXPECT_EQ(s.number, 10);
  Play(h);
  playsOnFrom(10, 3);
  SeekFrames(h, 2);  // while playing
  EXPECT_TRUE(WaitFor([&] { return (s = shown()).byPixels >= 2 && s.byPixels < 10; })) << "showed " << s.byPixels;
  playsOnFrom(s.byPixels, 2);
  auto freed = std::async(std::launch::async, [&] { FreeInstanceHandle(h); });
  ASSERT_EQ(freed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "FreeInstanceHandle hangs";
  EXPECT_EQ(BoundedStop::AbandonedInFlight(), 0) << "the graph did not stop";
  EXPECT_EQ(CUnknown::ObjectsActiveForTesting(), before) << "filters of ours alive after the free";
  Deinit();
}

}  // namespace
}  // namespace e2e
