// Audio through the exports, observed at the framework's audio renderer through its capture
// hook: audio-only movies, volume and balance (and their re-application by Play), the delay
// filter's shifted times and the channel-matrix filter's eight channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "E2eSupport.h"
#include "MediaFixtures.h"
#include "audio_capture.h"

namespace e2e {
namespace {

using fw::media::AudioCaptureSink;
using fw::media::CapturedAudioBuffer;
using fw::media::CapturedAudioFormat;
using fw::media::SetAudioCaptureForTesting;

const std::string kStereoMov = "e2e/pcm_s16_stereo_2s.mov";           // audio only, splitter pins
const std::string kVideoWithAudio = "e2e/solid_per_frame_bgra_chirp_64x48_10fps.avi";
const std::string kVideoWithU8Mono = "e2e/solid_per_frame_bgra_u8_mono_chirp_64x48_10fps.avi";  // 22050 Hz
const std::string kVideoWithSixChannels = "e2e/solid_per_frame_bgra_s16_6ch_64x48_10fps.avi";  // 16000 Hz

// Every buffer the audio renderers play while installed, with the settings applied to it.
class Capture : public AudioCaptureSink {
 public:
  struct Buffer {
    CapturedAudioFormat format;
    bool hasTime = false;
    REFERENCE_TIME start = 0, stop = 0;
    LONG volume = 0, balance = 0;
    std::vector<std::uint8_t> bytes;
  };
  Capture() { SetAudioCaptureForTesting(this); }
  ~Capture() override { SetAudioCaptureForTesting(nullptr); }

  void OnAudioBuffer(const CapturedAudioBuffer& b) override {
    std::scoped_lock lock(mutex_);
    buffers_.push_back({b.format, b.hasTime, b.start, b.stop, b.volume, b.balance,
                        std::vector<std::uint8_t>(b.data, b.data + b.bytes)});
  }
  std::vector<Buffer> Buffers() {
    std::scoped_lock lock(mutex_);
    return buffers_;
  }
  void Clear() {
    std::scoped_lock lock(mutex_);
    buffers_.clear();
  }
  // Waits for a buffer played with this volume and balance; returns it (empty bytes: none).
  Buffer WaitForSettings(LONG volume, LONG balance) {
    Buffer found;
    WaitFor([&] {
      for (const Buffer& b : Buffers()) {
        if (b.volume == volume && b.balance == balance && !b.bytes.empty()) {
          found = b;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<Buffer> buffers_;
};

std::int16_t Sample(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  std::int16_t v;
  std::memcpy(&v, bytes.data() + index * 2, 2);
  return v;
}

// Audio-only movies load with the zero video properties and a positive duration, are left
// stopped (no frame to take) and play to their end through the audio renderer.
TEST(E2eAudio, AudioOnlyMoviesLoadWithoutVideoProperties) {
  struct Row {
    const char* name;
    std::string path;
    float seconds;
    bool sampled;  // played through the audio renderer (MIDI has a renderer of its own)
  };
  const Row rows[] = {
      {"wav_stream_source", FixturePath("media/pcm_s16_stereo.wav"), 1.0f, true},
      {"mov_pcm_splitter_pins", FixturePath(kStereoMov), 2.0f, true},
      {"mp4_aac", FixturePath("media/aac_stereo.mp4"), 1.0f, true},
      {"mp3", FixturePath("media/mp3_id3.mp3"), 1.0f, true},
      {"midi", fw::media::testing::MidiFixture(), 2.0f, false},
      {"undecodable_video_decodable_audio_mov", FixturePath("e2e/undecodable_video_decodable_audio.mov"), 2.0f, true},
      {"undecodable_video_decodable_audio_avi", FixturePath("e2e/undecodable_video_decodable_audio.avi"), 2.0f, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Capture capture;
    Player p;
    const std::int32_t h = p.handle();
    ASSERT_TRUE(p.Load(row.path, Source::Path));
    EXPECT_EQ(GetWidth(h), 0);
    EXPECT_EQ(GetHeight(h), 0);
    EXPECT_EQ(GetFormat(h), 0);
    EXPECT_EQ(GetFrameDuration(h), 0);
    EXPECT_EQ(GetDurationFrames(h), 0u);
    EXPECT_NEAR(GetDurationSeconds(h), row.seconds, 0.06);
    EXPECT_EQ(GetFrameRate(h), 0.0f);
    EXPECT_FALSE(IsOrientedTopDown(h));
    EXPECT_FALSE(IsFinishedPlaying(h));
    EXPECT_FALSE(IsNextFrameReadyForGrab(h));
    EXPECT_FALSE(p.Grab(1, 1).copied);
    EXPECT_EQ(GetLastFrameBuffered(h), nullptr);
    EXPECT_FLOAT_EQ(GetPlaybackRate(h), 1.0f);

    Play(h);
    EXPECT_TRUE(WaitFor([&] { return IsFinishedPlaying(h); }));
    EXPECT_EQ(!capture.Buffers().empty(), row.sampled);
    EXPECT_FALSE(p.Grab(1, 1).copied);
  }
}

// 54 bytes of MIDI that claim to play for centuries load, play and answer every query; the
// playback rate stays in its range (a rate of 1e-11 would put the end further off still).
TEST(E2eAudio, MidiClaimingCenturiesNeverHoldsTheCaller) {
  Player p;
  const std::int32_t h = p.handle();
  ASSERT_TRUE(p.Load(fw::media::testing::CenturiesLongMidiFixture(), Source::Path));
  EXPECT_GT(GetDurationSeconds(h), 1e9f);
  Play(h);
  SetPlaybackRate(h, 1e-11f);
  EXPECT_FLOAT_EQ(GetPlaybackRate(h), 1.0f);
  SetPlaybackRate(h, 1.0f / 16);
  EXPECT_FLOAT_EQ(GetPlaybackRate(h), 1.0f / 16);
  EXPECT_TRUE(WaitFor([&] { return GetCurrentPositionSeconds(h) > 0.0f; }));
  Update(h);
  EXPECT_FALSE(IsFinishedPlaying(h));
  EXPECT_LT(GetCurrentPositionSeconds(h), GetDurationSeconds(h));
  Stop(h);
  Pause(h);
  EXPECT_FALSE(IsFinishedPlaying(h));
}

// Volume and balance reach the audio renderer with the attenuation curve and the balance scale;
// the balance reads back; Play re-applies what was set; a load forgets both.
TEST(E2eAudio, VolumeAndBalanceReachTheRenderer) {
  Capture capture;
  Player p;
  const std::int32_t h = p.handle();
  ASSERT_TRUE(p.Load(FixturePath(kStereoMov), Source::Path));
  SetPlaybackRate(h, 1.0f);
  SetLooping(h, true);
  Play(h);
  EXPECT_FALSE(capture.WaitForSettings(0, 0).bytes.empty());

  struct Row {
    float volume;
    LONG attenuation;
  };
  for (const Row& row : {Row{0.5f, -2596}, Row{0.0f, -10000}, Row{0.1f, -7212}, Row{0.25f, -4881},
                         Row{0.75f, -1106}, Row{0.9f, -409}, Row{-3.0f, -10000}, Row{7.0f, 0}, Row{1.0f, 0}}) {
    SCOPED_TRACE(row.volume);
    SetVolume(h, row.volume);
    capture.Clear();
    EXPECT_FALSE(capture.WaitForSettings(row.attenuation, 0).bytes.empty());
    Update(h);
  }

  // Full left: the right channel is silent, the left one is not.
  SetAudioBalance(h, -1.0f);
  EXPECT_FLOAT_EQ(GetAudioBalance(h), -1.0f);
  capture.Clear();
  const Capture::Buffer left = capture.WaitForSettings(0, -10000);
  ASSERT_FALSE(left.bytes.empty());
  ASSERT_EQ(left.format.channels, 2);
  int loudLeft = 0;
  for (std::size_t i = 0; i + 1 < left.bytes.size() / 2; i += 2) {
    EXPECT_EQ(Sample(left.bytes, i + 1), 0) << "right sample " << i / 2;
    if (std::abs(Sample(left.bytes, i)) > 1000) ++loudLeft;
  }
  EXPECT_GT(loudLeft, 0);
  SetAudioBalance(h, 0.5f);
  EXPECT_FLOAT_EQ(GetAudioBalance(h), 0.5f);
  capture.Clear();
  EXPECT_FALSE(capture.WaitForSettings(0, 5000).bytes.empty());

  // Pause and play again: the volume and balance set are applied again after the graph runs.
  SetVolume(h, 0.5f);
  SetAudioBalance(h, -1.0f);
  Pause(h);
  capture.Clear();
  Play(h);
  EXPECT_FALSE(capture.WaitForSettings(-2596, -10000).bytes.empty());

  // A new load starts at full volume and centre balance.
  ASSERT_TRUE(p.Load(FixturePath(kStereoMov), Source::Path));
  EXPECT_FLOAT_EQ(GetAudioBalance(h), 0.0f);
  capture.Clear();
  Play(h);
  EXPECT_FALSE(capture.WaitForSettings(0, 0).bytes.empty());
}

// With the delay filter asked for at load, every buffer after SetAudioDelay carries times moved
// earlier by the delay; without it, the setting has no effect. The buffers' times tell their
// position in the source exactly (16-bit stereo, 48000 frames/s), so the shift shows as the
// difference between a buffer's start and the source position of its samples.
TEST(E2eAudio, DelayFilterShiftsTheTimes) {
  struct Row {
    const char* name;
    bool useDelay;
    std::int32_t delayMs;
    std::int64_t expectedShift;
  };
  for (const Row& row : {Row{"delay_250ms", true, 250, -2500000}, Row{"delay_minus_100ms", true, -100, 1000000},
                         Row{"no_delay_filter", false, 250, 0}}) {
    SCOPED_TRACE(row.name);
    const std::vector<std::int16_t> reference = fw::media::testing::ReferenceAudioS16(FixturePath(kVideoWithAudio));
    ASSERT_FALSE(reference.empty());
    Capture capture;
    Player p;
    const std::int32_t h = p.handle();
    LoadFlags flags;
    flags.useAudioDelay = row.useDelay;
    ASSERT_TRUE(p.Load(FixturePath(kVideoWithAudio), Source::Path, flags));
    ASSERT_EQ(GetWidth(h), 64);
    SetAudioDelay(h, row.delayMs);
    SeekSeconds(h, 0.0f);  // delivers again from the start, now through the new delay
    capture.Clear();
    Play(h);
    ASSERT_TRUE(WaitFor([&] { return IsFinishedPlaying(h) && capture.Buffers().size() >= 4; }));
    Pause(h);

    // Each buffer's samples are found in the source at the position its time names, once the
    // shift is taken off.
    int checked = 0;
    for (const Capture::Buffer& b : capture.Buffers()) {
      ASSERT_TRUE(b.hasTime);
      ASSERT_EQ(b.format.channels, 2);
      const std::int64_t sourceTime = b.start - row.expectedShift;
      if (sourceTime < 0) continue;
      const std::size_t frame = static_cast<std::size_t>((sourceTime * 48000 + 5000000) / 10000000);
      const std::size_t values = b.bytes.size() / 2;
      if ((frame * 2 + values) > reference.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < values && same; ++i) same = Sample(b.bytes, i) == reference[frame * 2 + i];
      EXPECT_TRUE(same) << "buffer at " << b.start << " is not the source at " << sourceTime;
      ++checked;
    }
    EXPECT_GE(checked, 3);
  }
}

// With the mixer asked for at load the renderer plays eight channels of 16-bit PCM: each the
// source's mono value, or the average of its two channels, times its own gain, whatever the
// source's sample format (8-bit audio reaches the mixer through a decoder). Without the mixer
// the renderer plays the source's own channels.
TEST(E2eAudio, MixerPlaysEightChannelsWithTheMatrix) {
  struct Row {
    const char* name;
    std::string fixture;
    std::size_t channels;  // of the source
    std::int64_t rate;
  };
  for (const Row& row : {Row{"stereo_16_bit", kVideoWithAudio, 2, 48000},
                         Row{"mono_8_bit", kVideoWithU8Mono, 1, 22050}}) {
    SCOPED_TRACE(row.name);
    const std::vector<std::int16_t> reference = fw::media::testing::ReferenceAudioS16(FixturePath(row.fixture));
    ASSERT_FALSE(reference.empty());
    const float gains[8] = {1.0f, 0.5f, 0.0f, 0.25f, -1.0f, 2.0f, 0.125f, 0.75f};
    Capture capture;
    Player p;
    const std::int32_t h = p.handle();
    LoadFlags flags;
    flags.useAudioMixer = true;
    flags.useAudioDelay = true;  // both asked for: the mixer is the one named in the chain
    ASSERT_TRUE(p.Load(FixturePath(row.fixture), Source::Path, flags));
    SetAudioChannelMatrix(h, gains, 8);
    SeekSeconds(h, 0.0f);
    capture.Clear();
    Play(h);
    ASSERT_TRUE(WaitFor([&] { return IsFinishedPlaying(h) && capture.Buffers().size() >= 4; }));
    Pause(h);

    const auto expected = [&](std::size_t frame, int ch) {
      const std::int32_t s =
          row.channels == 1
              ? reference[frame]
              : (static_cast<std::int32_t>(reference[frame * 2]) + reference[frame * 2 + 1]) / 2;
      // Truncated toward zero and saturated to the 16-bit range.
      const std::int32_t v = static_cast<std::int32_t>(static_cast<float>(s) * gains[ch]);
      return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
    };
    int checked = 0;
    for (const Capture::Buffer& b : capture.Buffers()) {
      ASSERT_EQ(b.format.channels, 8);
      ASSERT_EQ(b.format.bitsPerSample, 16);
      ASSERT_TRUE(b.hasTime);
      const std::size_t first = static_cast<std::size_t>((b.start * row.rate + 5000000) / 10000000);
      const std::size_t frames = b.bytes.size() / 16;
      if ((first + frames) * row.channels > reference.size()) continue;
      bool same = true;
      for (std::size_t f = 0; f < frames && same; ++f)
        for (int ch = 0; ch < 8 && same; ++ch) same = Sample(b.bytes, f * 8 + ch) == expected(first + f, ch);
      EXPECT_TRUE(same) << "buffer at " << b.start;
      ++checked;
    }
    EXPECT_GE(checked, 3);

    // No mixer: the source's channels.
    capture.Clear();
    ASSERT_TRUE(p.Load(FixturePath(row.fixture), Source::Path));
    SetAudioChannelMatrix(h, gains, 8);  // no mixer in this graph: nothing happens
    Play(h);
    ASSERT_TRUE(WaitFor([&] { return !capture.Buffers().empty(); }));
    EXPECT_EQ(capture.Buffers().front().format.channels, row.channels);
  }
}

// Audio the mixer refuses (six channels are more than it takes) still plays, without it: the
// source's six channels unchanged, through the delay filter when that was asked for as well.
TEST(E2eAudio, AudioTheMixerRefusesPlaysWithoutIt) {
  const std::vector<std::int16_t> reference = fw::media::testing::ReferenceAudioS16(FixturePath(kVideoWithSixChannels));
  ASSERT_FALSE(reference.empty());
  for (const bool useDelay : {false, true}) {
    SCOPED_TRACE(useDelay ? "mixer_and_delay" : "mixer_only");
    Capture capture;
    Player p;
    const std::int32_t h = p.handle();
    LoadFlags flags;
    flags.useAudioMixer = true;
    flags.useAudioDelay = useDelay;
    ASSERT_TRUE(p.Load(FixturePath(kVideoWithSixChannels), Source::Path, flags));
    ASSERT_EQ(GetWidth(h), 64);
    const float silence[8] = {};
    SetAudioChannelMatrix(h, silence, 8);  // no mixer in the graph: nothing happens
    SetAudioDelay(h, 250);
    SeekSeconds(h, 0.0f);
    capture.Clear();
    Play(h);
    ASSERT_TRUE(WaitFor([&] { return IsFinishedPlaying(h) && capture.Buffers().size() >= 4; }));
    Pause(h);

    const std::int64_t shift = useDelay ? -2500000 : 0;
    int checked = 0;
    for (const Capture::Buffer& b : capture.Buffers()) {
      ASSERT_EQ(b.format.channels, 6);
      ASSERT_EQ(b.format.bitsPerSample, 16);
      ASSERT_TRUE(b.hasTime);
      const std::int64_t sourceTime = b.start - shift;
      if (sourceTime < 0) continue;
      const std::size_t first = static_cast<std::size_t>((sourceTime * 16000 + 5000000) / 10000000);
      const std::size_t values = b.bytes.size() / 2;
      if (first * 6 + values > reference.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < values && same; ++i) same = Sample(b.bytes, i) == reference[first * 6 + i];
      EXPECT_TRUE(same) << "buffer at " << b.start;
      ++checked;
    }
    EXPECT_GE(checked, 3);
  }
}

}  // namespace
}  // namespace e2e
