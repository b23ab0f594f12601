// The FFmpeg layer on real fixtures: sniffing, demuxing, seeking, decoding.
#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <windows.h>


#include "MediaFixtures.h"
#include "StderrCapture.h"
#include "platform/media/ff/AudioDecoder.h"
#include "platform/media/ff/ByteSource.h"
#include "platform/media/ff/CodecTags.h"
#include "platform/media/ff/Demuxer.h"
#include "platform/media/ff/Sniff.h"
#include "platform/media/ff/VideoDecoder.h"

namespace fw::media {
namespace {

using testing::MediaFixture;
using testing::ReadFileBytes;

// The demuxer reads through the file for as long as it lives. Members are destroyed in reverse
// order, so `file` has to stay declared before `demuxer`.
struct Opened {
  FileByteSource file;
  std::unique_ptr<Demuxer> demuxer;
};

// Null means that either the file could not be opened or the demuxer refused it, so a test can
// check a refusal with EXPECT_FALSE. The struct lives on the heap, which keeps the address of
// `file` unchanged when the result is handed to the caller.
std::unique_ptr<Opened> OpenFixture(const std::string& path, DemuxMode mode = DemuxMode::Any) {
  auto o = std::make_unique<Opened>();
  if (!o->file.Open(path)) return nullptr;
  o->demuxer = Demuxer::Open(o->file, mode);
  if (!o->demuxer) return nullptr;
  return o;
}

// ---- Sniffing --------------------------------------------------------------------------

struct SniffCase {
  const char* fixture;
  SniffedKind kind;
};
// Test names show the fixture.
void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.fixture; }

class SniffFixtures : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffFixtures, RecognisesTheFirstBytes) {
  // The MIDI case is picked out by name because its path comes from its own helper. A renamed MIDI
  // fixture has to be changed here and in the list of cases.
  const std::string path = std::string(GetParam().fixture) == "two_tracks_2s.mid" ? testing::MidiFixture()
                                                                                  : MediaFixture(GetParam().fixture);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  // Sniff gets at most kSniffBytes, and a shorter file goes in whole. An empty file gives a size
  // of 0, for which Unknown is expected.
  if (bytes.size() > kSniffBytes) bytes.resize(kSniffBytes);
  EXPECT_EQ(Sniff(bytes.data(), bytes.size()), GetParam().kind);
}

// Sniff is handed bytes and a size but no name, so an extension cannot help it: empty.avi must
// come out as Unknown. MOV, MP4 and Matroska share the one kind Container.
INSTANTIATE_TEST_SUITE_P(
    Media, SniffFixtures,
    ::testing::Values(SniffCase{"bgra_topdown_64x48.avi", SniffedKind::Avi}, SniffCase{"hap_64x48.avi", SniffedKind::Avi},
                      SniffCase{"pcm_s16_stereo.wav", SniffedKind::Wave}, SniffCase{"pcm_s16_stereo.aiff", SniffedKind::Aiff},
                      SniffCase{"pcm_s16_stereo.au", SniffedKind::Au}, SniffCase{"mp3_id3.mp3", SniffedKind::MpegAudio},
                      SniffCase{"mp3_nosync_tag.mp3", SniffedKind::MpegAudio}, SniffCase{"two_tracks_2s.mid", SniffedKind::Midi},
                      SniffCase{"hap_64x48.mov", SniffedKind::Container}, SniffCase{"h264_160x120.mp4", SniffedKind::Container},
                      SniffCase{"h264_160x120.mkv", SniffedKind::Container}, SniffCase{"aac_stereo.mp4", SniffedKind::Container},
                      SniffCase{"garbage.bin", SniffedKind::Unknown}, SniffCase{"empty.avi", SniffedKind::Unknown}));

TEST(Sniff, ShortAndLookalikeHeads) {
  // A null pointer must give Unknown even when the size claims 100 bytes, so the pointer has to be
  // checked before the first byte is read.
  EXPECT_EQ(Sniff(nullptr, 100), SniffedKind::Unknown);
  // Six bytes carry the RIFF tag but end before the form type at offset 8, which is what tells AVI
  // from WAVE.
  const uint8_t riffShort[] = {'R', 'I', 'F', 'F', 0, 0};
  EXPECT_EQ(Sniff(riffShort, sizeof riffShort), SniffedKind::Unknown);
  // Here the RIFF header is long enough, but its form type is neither of the two known ones. The
  // tag alone must not decide.
  const uint8_t riffOther[] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'X', 'Y', 'Z', 'W', 0, 0, 0, 0};
  EXPECT_EQ(Sniff(riffOther, sizeof riffOther), SniffedKind::Unknown);
  // A lone sync word whose header fields are invalid (bitrate index 15) is not MPEG audio.
  std::vector<uint8_t> badSync(64, 0);
  // 0xFF and the top three bits of 0xFB make up the eleven sync bits. The bitrate index is the
  // high half of the third byte, so 0xF0 gives 15.
  badSync[0] = 0xFF;
  badSync[1] = 0xFB;
  badSync[2] = 0xF0;
  EXPECT_EQ(Sniff(badSync.data(), badSync.size()), SniffedKind::Unknown);
}

// ---- Demuxing --------------------------------------------------------------------------

TEST(Demuxer, ReadsRawAviGeometryRateAndOrientation) {
  auto top = OpenFixture(MediaFixture("bgra_topdown_64x48.avi"));
  auto bottom = OpenFixture(testing::BottomUpAviFixture());
  ASSERT_TRUE(top && bottom);
  // Both files must agree on everything but the order of their rows, which is checked after the
  // loop.
  for (auto* o : {top.get(), bottom.get()}) {
    ASSERT_EQ(o->demuxer->Streams().size(), 1u);
    const StreamInfo& s = o->demuxer->Streams()[0];
    EXPECT_EQ(s.type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(s.codec->codec_id, AV_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(s.codec->width, 64);
    EXPECT_EQ(s.codec->height, 48);
    EXPECT_EQ(s.codec->bits_per_coded_sample, 32);
    // av_cmp_q compares the values of the fractions, so 50/2 would pass as well as 25/1.
    EXPECT_EQ(av_cmp_q(s.frameRate, AVRational{25, 1}), 0);
    EXPECT_TRUE(s.constantFrameRate);
    EXPECT_TRUE(s.intraOnly);
    EXPECT_EQ(s.frameCount, 20);
    // 20 pictures at 25 per second last 0.8 s. Media time counts 10,000,000 units to the second,
    // which makes 8,000,000.
    EXPECT_EQ(o->demuxer->Duration(), 8'000'000);
  }
  EXPECT_FALSE(top->demuxer->Streams()[0].bottomUp);
  EXPECT_TRUE(bottom->demuxer->Streams()[0].bottomUp);
}

// A duration is end minus start: a Matroska segment whose first timestamp is 1e10 s claims a
// duration of 1e10 + 3 s (its end), and plays 3 s.
TEST(Demuxer, DurationIsEndMinusStart) {
  struct Row {
    const char* fixture;
    int64_t duration;
  };
  for (const Row& row : {Row{"h264_160x120.mkv", 12'000'000}, Row{"late_start_1e10s_h264_64x48_3s.mkv", 30'000'000},
                         Row{"h264_160x120.mp4", 12'000'000}}) {
    SCOPED_TRACE(row.fixture);
    auto o = OpenFixture(MediaFixture(row.fixture));
    ASSERT_TRUE(o);
    EXPECT_NEAR(o->demuxer->Duration(), row.duration, 10'000);  // a millisecond
    const int v = o->demuxer->VideoStream();
    // The index is checked before it is cast to size_t, where a negative one would turn into a
    // huge subscript.
    ASSERT_GE(v, 0);
    // The stream's own duration is held to the same rule as the container's, so the start has to
    // be taken off in both places.
    EXPECT_NEAR(o->demuxer->Streams()[static_cast<size_t>(v)].duration, row.duration, 10'000);
  }
}

TEST(Demuxer, KeepsTheStoredFourCCCase) {
  struct Row {
    const char* fixture;
    uint32_t fourcc;
  };
  // The codes differ in case within themselves ('H', 'a', 'p', '1'), so a reader that folds them
  // to upper or lower case fails here. The HAP variants differ only in the last character.
  for (const Row& row : {Row{"hap_64x48.mov", MakeFourCC('H', 'a', 'p', '1')}, Row{"hap_alpha_64x48.mov", MakeFourCC('H', 'a', 'p', '5')},
                         Row{"hap_q_64x48.mov", MakeFourCC('H', 'a', 'p', 'Y')}, Row{"hap_64x48.avi", MakeFourCC('H', 'a', 'p', '1')},
                         Row{"hap_q_64x48.avi", MakeFourCC('H', 'a', 'p', 'Y')}, Row{"yuy2_64x48.avi", MakeFourCC('Y', 'U', 'Y', '2')},
                         Row{"uyvy_64x48.avi", MakeFourCC('U', 'Y', 'V', 'Y')}, Row{"h264_160x120.mp4", MakeFourCC('a', 'v', 'c', '1')}}) {
    SCOPED_TRACE(row.fixture);
    auto o = OpenFixture(MediaFixture(row.fixture));
    ASSERT_TRUE(o);
    const int v = o->demuxer->VideoStream();
    ASSERT_GE(v, 0);
    const StreamInfo& s = o->demuxer->Streams()[static_cast<size_t>(v)];
    EXPECT_EQ(VideoFourCC(s.codec), row.fourcc);
    // The mapping is checked in the other direction too: the stored code must lead back to the
    // codec that the demuxer chose.
    EXPECT_EQ(VideoCodecForFourCC(row.fourcc), s.codec->codec_id);
  }
}

TEST(Demuxer, AviOnlyModeRefusesOtherContainers) {
  EXPECT_TRUE(OpenFixture(MediaFixture("hap_64x48.avi"), DemuxMode::AviOnly));
  EXPECT_FALSE(OpenFixture(MediaFixture("hap_64x48.mov"), DemuxMode::AviOnly));
  // A WAVE file begins with the same RIFF tag as an AVI, so this case needs the refusal to look
  // further than the first four bytes.
  EXPECT_FALSE(OpenFixture(MediaFixture("pcm_s16_stereo.wav"), DemuxMode::AviOnly));
  EXPECT_FALSE(OpenFixture(MediaFixture("garbage.bin"), DemuxMode::AviOnly));
}

TEST(Demuxer, MemoryAndFileSourcesGiveTheSamePackets) {
  const std::vector<uint8_t> bytes = ReadFileBytes(MediaFixture("mpeg4_pcm_160x120.avi"));
  MemoryByteSource memory(bytes.data(), static_cast<int64_t>(bytes.size()));
  auto fromMemory = Demuxer::Open(memory, DemuxMode::AviOnly);
  auto fromFile = OpenFixture(MediaFixture("mpeg4_pcm_160x120.avi"), DemuxMode::AviOnly);
  ASSERT_TRUE(fromMemory && fromFile);
  ASSERT_EQ(fromMemory->Streams().size(), 2u);
  AVPacket* a = av_packet_alloc();
  AVPacket* b = av_packet_alloc();
  int packets = 0;
  for (;;) {
    const int ra = fromMemory->ReadPacket(a);
    const int rb = fromFile->demuxer->ReadPacket(b);
    // The results are compared before the loop may end, so both sources have to finish on the same
    // call and with the same code. A source that ends early fails here.
    ASSERT_EQ(ra, rb);
    if (ra != 1) break;
    ASSERT_EQ(a->size, b->size);
    ASSERT_EQ(std::memcmp(a->data, b->data, static_cast<size_t>(a->size)), 0);
    ++packets;
  }
  // Without a lower bound the test would also pass if both demuxers ended at once.
  EXPECT_GT(packets, 30);
  av_packet_free(&a);
  av_packet_free(&b);
}

TEST(Demuxer, DamagedFilesFailToOpenOrEndCleanly) {
  for (const char* name : {"truncated_bgra_64x48.avi", "truncated_hap_64x48.avi", "truncated_h264_160x120.mp4",
                           "truncated_mpeg4_pcm_160x120.avi", "corrupted_h264_160x120.mp4", "corrupted_hap_64x48.avi",
                           "corrupted_mpeg4_pcm_160x120.avi", "header_only_avi.avi", "garbage.bin", "empty.avi"}) {
    SCOPED_TRACE(name);
    auto o = OpenFixture(MediaFixture(name));
    if (!o) continue;  // refusing to open is a fine answer
    AVPacket* p = av_packet_alloc();
    // The limit of 100000 packets stops a demuxer that goes on delivering. In that case `ret` is
    // still 1 when the loop ends, so the check after it fails instead of the test hanging.
    int packets = 0, ret;
    while ((ret = o->demuxer->ReadPacket(p)) == 1 && packets < 100000) ++packets;
    EXPECT_LE(ret, 0);
    av_packet_free(&p);
  }
}

TEST(Demuxer, InterruptStopsReading) {
  auto o = OpenFixture(MediaFixture("bgra_topdown_64x48.avi"));
  ASSERT_TRUE(o);
  AVPacket* p = av_packet_alloc();
  ASSERT_EQ(o->demuxer->ReadPacket(p), 1);
  o->demuxer->Interrupt();
  // One of the file's 20 pictures has been read, so the -1 comes from the interrupt and not from
  // the end of the file.
  EXPECT_EQ(o->demuxer->ReadPacket(p), -1);
  av_packet_free(&p);
}

// Captures what the platform's debug-output channel carries while it exists.
class DebugOutputCapture {
 public:
  // The sink gets a raw pointer to this object, so the object must stay where it is while
  // registered. The members are already built when the constructor's body runs, so a message may
  // arrive at once.
  DebugOutputCapture() { SetDebugOutputSinkForTesting(&DebugOutputCapture::Sink, this); }
  // The destructor's body runs before the members are destroyed, so the sink is unregistered while
  // the mutex and the text still exist.
  ~DebugOutputCapture() { SetDebugOutputSinkForTesting(nullptr, nullptr); }
  // Returns a copy made under the lock, so the caller can search it while further messages are
  // being appended.
  std::string Text() {
    std::scoped_lock lock(mutex_);
    return text_;
  }

 private:
  // A static function, since the channel takes a plain function and a context pointer. `self` is
  // the `this` that the constructor registered. It takes the same lock as Text(), so messages may
  // come from other threads.
  static void Sink(const char* text, void* self) {
    auto* capture = static_cast<DebugOutputCapture*>(self);
    std::scoped_lock lock(capture->mutex_);
    capture->text_ += text;
  }
  std::mutex mutex_;
  std::string text_;
};


// FFmpeg's messages go to the platform's debug-output channel, one line feed ended text per
// line, and never to standard error. (Its AVI reader warns about a QuickTime tag in the HAP
// AVI.)
TEST(FfmpegLog, MessagesGoToTheDebugOutputNotToStandardError) {
  // Both captures are set up before the file is opened, because the message looked for is logged
  // during opening.
  DebugOutputCapture debugOutput;
  StderrCapture stderrText;
  ASSERT_TRUE(OpenFixture(MediaFixture("hap_64x48.avi")));
  EXPECT_EQ(stderrText.Text(), "");
  const std::string text = debugOutput.Text();
  const std::size_t at = text.find("mov tag found in avi");
  ASSERT_NE(at, std::string::npos) << text;
  // The search for the line feed starts at the message itself, so one that ended an earlier line
  // does not count.
  EXPECT_NE(text.find('\n', at), std::string::npos) << text;
}

// The source behind a demuxer, which interrupts the demuxer in the middle of a read once armed
// (as a close or a seek does from another thread) and hands over only the bytes it had.
class InterruptingSource final : public ByteSource {
 public:
  // Keeps a reference, so the inner source must outlive this one.
  explicit InterruptingSource(ByteSource& inner) : inner_(inner) {}
  int Read(int64_t offset, uint8_t* dst, int n) override {
    // Disarms itself first, so one call of Arm() causes one interrupt. Interrupt() is called from
    // inside the demuxer's own read, which places it at the same point on each run without a
    // second thread.
    if (armed_ && demuxer_ != nullptr) {
      armed_ = false;
      demuxer_->Interrupt();
      // At most 100 bytes are handed over, so a packet that needs more is cut short at this point.
      return inner_.Read(offset, dst, std::min(n, 100));
    }
    return inner_.Read(offset, dst, n);
  }
  int64_t Length() override { return inner_.Length(); }
  // The demuxer is passed in late because it is itself opened on this source. Until then reads go
  // straight through, so opening and the first packets are undisturbed.
  void Arm(Demuxer* demuxer) {
    demuxer_ = demuxer;
    armed_ = true;
  }

 private:
  ByteSource& inner_;
  Demuxer* demuxer_ = nullptr;
  bool armed_ = false;
};

// A read that an interrupt reaches delivers no packet: not the part of one it got (which would
// be decoded as damaged data), and FFmpeg's complaint about the cut packet is not logged.
// Raw frames of 900 KiB span many reads, so there the interrupt always lands inside a packet.
TEST(Demuxer, AnInterruptedReadDeliversNoPacket) {
  for (const char* name : {"bgr24_640x480.avi", "mpeg4_pcm_160x120.avi"}) {
    SCOPED_TRACE(name);
    DebugOutputCapture log;
    FileByteSource file;
    ASSERT_TRUE(file.Open(MediaFixture(name)));
    // Each object reads through the one declared before it. Destruction in reverse order takes the
    // demuxer down first, then this source, then the file.
    InterruptingSource source(file);
    auto demuxer = Demuxer::Open(source, DemuxMode::Any);
    ASSERT_TRUE(demuxer);
    AVPacket* p = av_packet_alloc();
    ASSERT_EQ(demuxer->ReadPacket(p), 1);
    // For the raw file this is 640 * 480 * 3 = 921,600 bytes, the size that its later packets must
    // have too.
    const int whole = p->size;
    source.Arm(demuxer.get());
    // Keeps the result that ended the loop. If the interrupt had no effect, it would hold the code
    // of a normal end, or 1 after a thousand packets, and the check for -1 would fail.
    int got = 0;
    // The interrupt lands in the next read from the source (some packets may still be buffered
    // whole before it).
    for (int i = 0; i < 1000 && (got = demuxer->ReadPacket(p)) == 1; ++i) {
      EXPECT_EQ(p->flags & AV_PKT_FLAG_CORRUPT, 0);
      // Only the raw file has packets of one fixed size, so only there does a size show that a
      // packet was cut. Compressed packets differ in size anyway.
      if (std::string(name) == "bgr24_640x480.avi") EXPECT_EQ(p->size, whole);
    }
    EXPECT_EQ(got, -1);
    // The packet still held the previous read's data before this call, so it has to be emptied and
    // not merely left alone.
    EXPECT_EQ(p->size, 0);
    EXPECT_EQ(p->data, nullptr);
    EXPECT_EQ(log.Text().find("corrupt"), std::string::npos) << log.Text();
    // Cleared, the demuxer reads on.
    demuxer->ClearInterrupt();
    // The interrupted read stopped partway through the data. Seeking to the start gives the next
    // read a whole packet to begin with.
    EXPECT_TRUE(demuxer->Seek(0));
    EXPECT_EQ(demuxer->ReadPacket(p), 1);
    av_packet_free(&p);
  }
}

// ---- Seeking and decoding ------------------------------------------------------------

// Decodes the video stream of `o` from its current position into frames of `layout`
// (converted with `convertThreads` threads), dropping pictures before `fromTime` (media time),
// until `count` frames are collected.
std::vector<std::pair<int64_t, std::vector<uint8_t>>> DecodePictures(Opened& o, int64_t fromTime, int count, PixelLayout layout,
                                                                     bool bottomUp = false, int convertThreads = 1) {
  // The stream index is used without a check, so `o` must have a video stream.
  const StreamInfo& s = o.demuxer->Streams()[static_cast<size_t>(o.demuxer->VideoStream())];
  VideoDecoder decoder;
  EXPECT_TRUE(decoder.Open(s.codec));
  decoder.SetConvertThreads(convertThreads);
  EXPECT_EQ(decoder.ConvertThreads(), convertThreads);
  const int w = s.codec->width, h = s.codec->height;
  // BGRA takes 4 bytes a pixel and the packed 4:2:2 layouts take 2, so a row of 160 pixels is 640
  // or 320 bytes. Rows are written without padding, as the reference frames have them.
  const int bytesPerPixel = layout == PixelLayout::Bgra ? 4 : 2;
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> frames;
  AVPacket* p = av_packet_alloc();
  // One packet may yield no picture or several, since a decoder can hold pictures back to put them
  // in order. The loop therefore goes on until Receive() has none left or enough frames are
  // collected.
  auto drain = [&] {
    while (decoder.Receive() == 1 && static_cast<int>(frames.size()) < count) {
      const int64_t t = decoder.PictureTimestamp();
      // Earlier pictures still have to be decoded, because later ones may be predicted from them.
      // Only their conversion is skipped.
      if (t < fromTime) continue;
      std::vector<uint8_t> out(static_cast<size_t>(w) * h * bytesPerPixel);
      EXPECT_TRUE(decoder.Convert(layout, out.data(), w * bytesPerPixel, w, h, bottomUp));
      frames.emplace_back(t, std::move(out));
    }
  };
  while (static_cast<int>(frames.size()) < count && o.demuxer->ReadPacket(p) == 1) {
    if (p->stream_index != s.index) continue;
    // The timestamp goes in as media time, so the one that comes back with the picture can be
    // compared with `fromTime`.
    decoder.Send(p->data, p->size, o.demuxer->ToMediaTime(p->stream_index, p->pts));
    drain();
  }
  // Makes the decoder give up the pictures it still holds. Without this the last ones of a stream
  // could be missing. If `count` was reached before, the drain adds nothing.
  decoder.SendEnd();
  drain();
  av_packet_free(&p);
  return frames;
}

std::vector<std::pair<int64_t, std::vector<uint8_t>>> DecodeBgra(Opened& o, int64_t fromTime, int count) {
  return DecodePictures(o, fromTime, count, PixelLayout::Bgra);
}

// BGRA as the ffmpeg tool converts by default; packed 4:2:2 from other YUV layouts as its fast
// converters do. The same bytes whether swscale converts on one thread or on several.
TEST(VideoDecoder, MatchesTheFfmpegToolByteForByte) {
  struct Row {
    const char* fixture;
    int w, h;
    PixelLayout layout;
  };
  const Row rows[] = {
      {"h264_160x120.mp4", 160, 120, PixelLayout::Bgra},       {"mpeg4_pcm_160x120.avi", 160, 120, PixelLayout::Bgra},
      {"hap_64x48.mov", 64, 48, PixelLayout::Bgra},            {"hap_alpha_64x48.avi", 64, 48, PixelLayout::Bgra},
      {"hap_q_64x48.mov", 64, 48, PixelLayout::Bgra},          {"yuy2_64x48.avi", 64, 48, PixelLayout::Bgra},
      {"bgra_odd_127x71.avi", 127, 71, PixelLayout::Bgra},     {"h264_160x120.mp4", 160, 120, PixelLayout::Yuy2},
      {"mpeg4_pcm_160x120.avi", 160, 120, PixelLayout::Yuy2},  {"h264_yuv422p_64x48.mp4", 64, 48, PixelLayout::Yuy2},
      {"h264_yuv444p_64x48.mp4", 64, 48, PixelLayout::Bgra},    {"h264_odd_slices_64x36.mp4", 64, 36, PixelLayout::Yuy2},
      {"h264_odd_slices_64x36.mp4", 64, 36, PixelLayout::Bgra},
  };
  for (const Row& row : rows) {
    const bool bgra = row.layout == PixelLayout::Bgra;
    const std::string path = MediaFixture(row.fixture);
    const auto reference = bgra ? testing::ReferenceVideoFrames(path, "bgra", row.w, row.h, 4)
                                : testing::ReferenceVideoFrames(path, "yuyv422", row.w, row.h, 2, "fast_bilinear");
    ASSERT_FALSE(reference.empty()) << row.fixture;
    // The file is opened anew for each thread count, so both runs start from the first packet with
    // a fresh decoder.
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(row.fixture) + (bgra ? " to BGRA, " : " to YUY2, ") + std::to_string(threads) + " threads");
      auto o = OpenFixture(path);
      ASSERT_TRUE(o);
      // INT64_MIN drops no picture, whatever its timestamp. The 1000 is only an upper limit: the
      // count is then compared with the reference.
      const auto frames = DecodePictures(*o, INT64_MIN, 1000, row.layout, false, threads);
      ASSERT_EQ(frames.size(), reference.size());
      for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(frames[i].second == reference[i]);
      }
    }
  }
}

TEST(VideoDecoder, WritesBottomUpWhenAsked) {
  const auto reference = testing::ReferenceVideoFrames(MediaFixture("h264_160x120.mp4"), "bgra", 160, 120, 4);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    auto o = OpenFixture(MediaFixture("h264_160x120.mp4"));
    ASSERT_TRUE(o);
    const auto frames = DecodePictures(*o, INT64_MIN, 1, PixelLayout::Bgra, /*bottomUp=*/true, threads);
    ASSERT_EQ(frames.size(), 1u);
    // Row y of the output must equal row 119 - y of the reference, so row 0 is compared with row
    // 119. A row is 160 * 4 = 640 bytes. With four threads, each part has to land at its mirrored
    // place.
    for (int y = 0; y < 120; ++y)
      ASSERT_EQ(std::memcmp(frames[0].second.data() + y * 640, reference[0].data() + (119 - y) * 640, 640), 0) << y;
  }
}

// The packed layout offered before BGRA: a packed picture's own; YUY2 for 4:2:0 and 4:2:2
// YUV; none for 4:4:4, RGB and the RGBA of HAP. The same when the stream's parameters do not
// name the pixel format or the profile (as a media type does not), from the codec and the
// profile its parameter sets name.
TEST(VideoDecoder, PackedLayoutPerPixelFormat) {
  for (auto [name, layout] : {std::pair{"yuy2_64x48.avi", PixelLayout::Yuy2}, std::pair{"uyvy_64x48.avi", PixelLayout::Uyvy},
                              std::pair{"h264_160x120.mp4", PixelLayout::Yuy2}, std::pair{"mpeg4_pcm_160x120.avi", PixelLayout::Yuy2},
                              std::pair{"h264_yuv422p_64x48.mp4", PixelLayout::Yuy2},
                              std::pair{"h264_yuv444p_64x48.mp4", PixelLayout::Bgra}, std::pair{"bgr24_64x48.avi", PixelLayout::Bgra},
                              std::pair{"hap_64x48.mov", PixelLayout::Bgra}}) {
    SCOPED_TRACE(name);
    auto o = OpenFixture(MediaFixture(name));
    ASSERT_TRUE(o);
    const AVCodecParameters* stream = o->demuxer->Streams()[static_cast<size_t>(o->demuxer->VideoStream())].codec;
    VideoDecoder d;
    ASSERT_TRUE(d.Open(stream));
    EXPECT_EQ(d.NativeLayout(), layout);
    AVCodecParameters* unnamed = avcodec_parameters_alloc();
    // The copy has its own extradata, so clearing fields and freeing it leave the demuxer's
    // parameters untouched. The codec setup data, which can name the profile, is kept.
    ASSERT_GE(avcodec_parameters_copy(unnamed, stream), 0);
    unnamed->format = AV_PIX_FMT_NONE;
    unnamed->profile = FF_PROFILE_UNKNOWN;
    VideoDecoder u;
    EXPECT_TRUE(u.Open(unnamed));
    EXPECT_EQ(u.NativeLayout(), layout) << "pixel format not named";
    avcodec_parameters_free(&unnamed);
  }
}

// The two frame numbers are equal for formats in which each picture is a key frame. They differ
// where decoding has to start earlier, as with frame 13 reached from key frame 10.
struct SeekCase {
  const char* fixture;
  int frame;           // asked frame
  int firstPacketFrame;  // where the demuxer lands: the key frame at or before it
};
// Test names show the fixture.
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.fixture << " frame " << c.frame; }

class SeekFixtures : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekFixtures, LandsOnTheKeyFrameAndDecodesToTheAskedFrame) {
  const SeekCase& c = GetParam();
  auto o = OpenFixture(MediaFixture(c.fixture));
  ASSERT_TRUE(o);
  const StreamInfo& s = o->demuxer->Streams()[static_cast<size_t>(o->demuxer->VideoStream())];
  // The length of one picture in media time: at 25 pictures a second it is 10,000,000 / 25 =
  // 400,000, which puts frame 19 at 7,600,000.
  const int64_t frameTime = av_rescale(kUnitsPerSecond, s.frameRate.den, s.frameRate.num);
  const int64_t target = c.frame * frameTime;
  ASSERT_TRUE(o->demuxer->Seek(target));
  AVPacket* p = av_packet_alloc();
  // Stays at this value if no video packet follows the seek, and the comparison below then fails.
  int64_t firstTime = INT64_MIN;
  while (o->demuxer->ReadPacket(p) == 1) {
    if (p->stream_index == s.index) {
      firstTime = o->demuxer->ToMediaTime(p->stream_index, p->pts);
      break;
    }
  }
  av_packet_free(&p);
  // Half a picture of tolerance allows for timestamps rounded to the container's time base, yet
  // still tells neighbouring frames apart.
  EXPECT_NEAR(static_cast<double>(firstTime), static_cast<double>(c.firstPacketFrame * frameTime), frameTime / 2.0);

  // The check above has used up packets, so the demuxer has to seek again before decoding.
  ASSERT_TRUE(o->demuxer->Seek(target));
  // The limit lies half a picture before the target, so rounding cannot drop the asked frame. For
  // frame 19 at 25 a second it is 7,400,000: frame 18 at 7,200,000 would be dropped, and 19 at
  // 7,600,000 is kept.
  const auto frames = DecodeBgra(*o, target - frameTime / 2, 1);
  ASSERT_EQ(frames.size(), 1u);
  const auto reference = testing::ReferenceVideoFrames(MediaFixture(c.fixture), "bgra", s.codec->width, s.codec->height, 4);
  ASSERT_GT(reference.size(), static_cast<size_t>(c.frame));
  EXPECT_TRUE(frames[0].second == reference[static_cast<size_t>(c.frame)]);
}

// Frame 0 and frame 19 of the 20-picture AVI test the two ends. The H.264 and MPEG-4 cases past a
// key frame need pictures decoded and dropped on the way.
INSTANTIATE_TEST_SUITE_P(Media, SeekFixtures,
                         ::testing::Values(SeekCase{"hap_64x48.mov", 7, 7}, SeekCase{"hap_q_64x48.avi", 13, 13},
                                           SeekCase{"bgra_topdown_64x48.avi", 19, 19}, SeekCase{"h264_160x120.mp4", 13, 10},
                                           SeekCase{"h264_160x120.mp4", 0, 0}, SeekCase{"mpeg4_pcm_160x120.avi", 25, 20}));

// ---- Audio -------------------------------------------------------------------------------

TEST(AudioDecoder, MatchesTheFfmpegToolsS16Decode) {
  // The tool also drops MP3's end padding (less than one frame), which a stream of timed
  // samples does not carry: for MP3 the reference is a prefix of the decode.
  for (auto [name, exactLength] : {std::pair{"aac_stereo.mp4", true}, std::pair{"pcm_s16_stereo.aiff", true}, std::pair{"pcm_s16_stereo.au", true},
                                   std::pair{"pcm_u8_mono.wav", true}, std::pair{"mp3_id3.mp3", false}, std::pair{"mp3_nosync_tag.mp3", false},
                                   std::pair{"pcm_s16_stereo.mov", true}}) {
    SCOPED_TRACE(name);
    const std::string path = MediaFixture(name);
    auto o = OpenFixture(path);
    ASSERT_TRUE(o);
    // Takes the first stream, so the audio has to be stream 0 in the fixtures listed here.
    const StreamInfo& s = o->demuxer->Streams()[0];
    AudioDecoder d;
    ASSERT_TRUE(d.Open(s.codec));
    std::vector<int16_t> decoded;
    std::vector<uint8_t> block(1 << 20);
    auto drain = [&] {
      while (d.Receive() == 1) {
        // The result is a count of bytes. Divided by 2 it gives 16-bit samples counted over all
        // channels, the unit used for `skip` below.
        const int n = d.ConvertS16(block.data(), static_cast<int>(block.size()));
        ASSERT_GE(n, 0);
        const auto* samples = reinterpret_cast<const int16_t*>(block.data());
        // Samples before media time 0 (encoder priming) are not played.
        int64_t skip = 0;
        // Turns the time before 0 into samples. A stereo block at -213,333 with 48,000 samples a
        // second gives 1024 per channel, so 2048 are skipped.
        if (d.BlockTimestamp() < 0) skip = av_rescale(-d.BlockTimestamp(), d.SampleRate(), kUnitsPerSecond) * d.Channels();
        // A block that lies wholly before time 0 adds nothing. The test also keeps `samples +
        // skip` inside the block.
        if (skip < n / 2) decoded.insert(decoded.end(), samples + skip, samples + n / 2);
      }
    };
    AVPacket* p = av_packet_alloc();
    while (o->demuxer->ReadPacket(p) == 1) {
      // The output is drained after each packet, so the decoder has none waiting and is expected
      // to accept the next packet with 0.
      ASSERT_EQ(d.Send(p->data, p->size, o->demuxer->PacketMediaTime(p)), 0);
      drain();
    }
    // Brings out the samples the decoder still holds, without which the lengths compared below
    // could fall short.
    d.SendEnd();
    drain();
    av_packet_free(&p);
    const std::vector<int16_t> reference = testing::ReferenceAudioS16(path);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(d.Channels(), s.codec->ch_layout.nb_channels);
    if (exactLength) {
      ASSERT_EQ(decoded.size(), reference.size());
    } else {
      ASSERT_GE(decoded.size(), reference.size());
      // An MP3 frame holds up to 1152 samples per channel, so for stereo the surplus must stay
      // below 2304 samples.
      ASSERT_LT(decoded.size() - reference.size(), 1152u * d.Channels());
      // Cuts off the surplus at the end, so that the comparison below covers just the part that
      // the reference has.
      decoded.resize(reference.size());
    }
    EXPECT_TRUE(decoded == reference);
  }
}

}  // namespace
}  // namespace fw::media
