// The decoders between a splitter and a sink: pictures and audio against ffmpeg's own decode.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

#include "FilterTestUtil.h"
#include "platform/media/FfDecoders.h"
#include "platform/media/FfSplitter.h"

namespace fw::media::testing {
namespace {

// source [-> splitter] -> decoder -> sink
struct DecodeChain {
  // Declared first and so destroyed last: the TestPtr members below drop their references while
  // the graph still exists.
  TestGraph graph;
  TestPtr<IBaseFilter> source, splitter, decoder;
  TestPtr<CollectingSink> sink;
  // Borrowed: FindPin has already released its reference, so this pin is valid only while
  // `decoder` lives.
  IPin* decoderOut = nullptr;

  // Stops at the first step that fails and returns its HRESULT; S_OK means the chain is connected
  // down to the sink. `major` picks both the demuxer's output pin and the decoder class, and
  // `accept` holds the types the sink will take. Nothing streams yet: that starts in PlayToEnd.
  HRESULT Build(const std::string& path, const GUID& major, std::vector<TypePredicate> accept) {
    HRESULT hr = S_OK;
    source.reset(OpenSourceRaw(path, &hr));
    if (FAILED(hr)) return hr;
    graph.Add(source.get(), u"Source");
    IBaseFilter* demux = source.get();
    const CMediaType first = FirstType(FindPin(source.get(), PINDIR_OUTPUT));
    // A source that offers a raw byte stream needs a splitter behind it. One that already offers
    // elementary streams, as for .mp4, .mkv and .mov, is its own demuxer, and `splitter` then
    // stays null.
    if (first.majortype == MEDIATYPE_Stream) {
      // AVI is the one stream subtype with its own splitter; the others, such as
      // MEDIASUBTYPE_MPEG1Audio for mp3_id3.mp3, go to the audio parser.
      splitter.reset(CreateRaw<IBaseFilter>(first.subtype == MEDIASUBTYPE_Avi ? CLSID_FwAviSplitter : CLSID_FwAudioFileParser, IID_IBaseFilter));
      graph.Add(splitter.get(), u"Splitter");
      hr = graph.Connect(FindPin(source.get(), PINDIR_OUTPUT), FindPin(splitter.get(), PINDIR_INPUT));
      if (FAILED(hr)) return hr;
      demux = splitter.get();
    }
    // Chosen by the first media type of each pin, so for h264_aac_160x120.mp4 `major` decides
    // whether the H.264 or the AAC stream is decoded.
    IPin* out = FindOutputOfType(demux, major);
    if (out == nullptr) return VFW_E_NOT_FOUND;
    decoder.reset(CreateRaw<IBaseFilter>(major == MEDIATYPE_Video ? CLSID_FwVideoDecoder : CLSID_FwAudioDecoder, IID_IBaseFilter));
    if (!decoder) return E_FAIL;
    graph.Add(decoder.get(), u"Decoder");
    hr = graph.Connect(out, FindPin(decoder.get(), PINDIR_INPUT));
    if (FAILED(hr)) return hr;
    sink.reset(CollectingSink::Create(std::move(accept)));
    graph.Add(sink.get(), u"Sink");
    decoderOut = FindPin(decoder.get(), PINDIR_OUTPUT);
    return graph.Connect(decoderOut, sink->InputPin());
  }

  // Pausing is enough to make the data flow, so the graph is never run, and it is still paused on
  // return; tests that seek or count leases afterwards rely on that. A second play needs
  // sink->Clear() first, or the earlier samples would be counted again. The check is EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  std::vector<ReceivedSample> PlayToEnd() {
    EXPECT_EQ(graph.Pause(), S_OK);
    sink->WaitForEndOfStream();
    return sink->Samples();
  }
};

// `w` and `h` size the reference frames and the expected format header, so they must be the
// fixture's real picture size.
struct VideoCase {
  const char* fixture;
  int w, h;
};
// Test names show the fixture.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.fixture; }

class VideoDecoding : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoDecoding, Rgb32MatchesFfmpegBgra) {
  const VideoCase& c = GetParam();
  DecodeChain chain;
  ASSERT_EQ(chain.Build(MediaFixture(c.fixture), MEDIATYPE_Video, {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
  const CMediaType type = chain.sink->ConnectedType();
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
  EXPECT_EQ(vih->bmiHeader.biHeight, -c.h);  // top-down is proposed first
  // In units of 100 ns: 400000 is 40 ms a frame, or 25 frames a second.
  EXPECT_EQ(vih->AvgTimePerFrame, 400000);
  const auto samples = chain.PlayToEnd();
  // RGB32 lies in memory as B, G, R and a fourth byte, which is ffmpeg's "bgra" at 4 bytes a
  // pixel: a 160x120 frame is 76800 bytes.
  const auto reference = ReferenceVideoFrames(MediaFixture(c.fixture), "bgra", c.w, c.h, 4);
  // Must be ASSERT: the loop indexes `reference` by the sample count.
  ASSERT_EQ(samples.size(), reference.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    // Compared inside EXPECT_TRUE, so a mismatch reports the frame number from SCOPED_TRACE and
    // not a dump of pixel bytes.
    EXPECT_TRUE(samples[i].data == reference[i]);
    // Stamps follow the frame number without drift: frame 3 starts at 1200000, which is 0.12 s.
    EXPECT_EQ(samples[i].start, 400000 * static_cast<REFERENCE_TIME>(i));
  }
}

// The .avi fixtures also take the chain through the AVI splitter; the others are split by the
// source itself.
INSTANTIATE_TEST_SUITE_P(Media, VideoDecoding,
                         ::testing::Values(VideoCase{"h264_160x120.mp4", 160, 120}, VideoCase{"h264_aac_160x120.mp4", 160, 120},
                                           VideoCase{"mpeg4_pcm_160x120.avi", 160, 120}, VideoCase{"h264_160x120.mkv", 160, 120},
                                           VideoCase{"hap_64x48.mov", 64, 48}, VideoCase{"hap_alpha_64x48.avi", 64, 48},
                                           VideoCase{"hap_q_64x48.mov", 64, 48}));

TEST(VideoDecoder, OffersPackedYuvFirstWhenThePictureIsPacked) {
  DecodeChain chain;
  // One predicate that takes any video leaves the choice to the order in which the decoder offers
  // its types.
  ASSERT_EQ(chain.Build(MediaFixture("yuy2_64x48.avi"), MEDIATYPE_Video, {AcceptMajor(MEDIATYPE_Video)}), S_OK);
  EXPECT_EQ(chain.sink->ConnectedType().subtype, MEDIASUBTYPE_YUY2);
  // The same file with a sink that refuses YUY2: the decoder has to go on to RGB32 and still
  // deliver every frame.
  DecodeChain rgb;
  ASSERT_EQ(rgb.Build(MediaFixture("yuy2_64x48.avi"), MEDIATYPE_Video, {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
  const auto samples = rgb.PlayToEnd();
  EXPECT_EQ(samples.size(), 20u);
  // 4:4:4 and RGB pictures are offered as RGB32 only.
  for (const char* fixture : {"h264_yuv444p_64x48.mp4", "bgr24_64x48.avi"}) {
    DecodeChain any;
    ASSERT_EQ(any.Build(MediaFixture(fixture), MEDIATYPE_Video, {AcceptMajor(MEDIATYPE_Video)}), S_OK) << fixture;
    EXPECT_EQ(any.sink->ConnectedType().subtype, MEDIASUBTYPE_RGB32) << fixture;
  }
}

// 4:2:0 and 4:2:2 pictures are offered as YUY2 before RGB32 (as the platform's own decoders
// offer YUV layouts first): a sink that takes YUY2 gets half the bytes of BGRA, as ffmpeg's
// fast conversion makes them; one that takes only RGB32 gets BGRA as before.
class PackedDecoding : public ::testing::TestWithParam<VideoCase> {};

TEST_P(PackedDecoding, Yuy2ComesFirstAndMatchesFfmpeg) {
  const VideoCase& c = GetParam();
  DecodeChain chain;
  // The sink lists RGB32 before YUY2, so getting YUY2 shows that the decoder's order decides, not
  // the sink's.
  ASSERT_EQ(chain.Build(MediaFixture(c.fixture), MEDIATYPE_Video,
                        {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32), AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)}),
            S_OK);
  const CMediaType type = chain.sink->ConnectedType();
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_YUY2);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
  EXPECT_EQ(vih->bmiHeader.biBitCount, 16);
  EXPECT_EQ(vih->bmiHeader.biCompression, MakeFourCC('Y', 'U', 'Y', '2'));
  // Two bytes a pixel with no row padding: 160 x 120 x 2 = 38400, against 76800 for RGB32.
  EXPECT_EQ(vih->bmiHeader.biSizeImage, static_cast<DWORD>(c.w * c.h * 2));
  const auto samples = chain.PlayToEnd();
  // "yuyv422" has the byte order of YUY2. The scaler must be named too, since another one may
  // round chroma differently and the comparison is byte for byte.
  const auto reference = ReferenceVideoFrames(MediaFixture(c.fixture), "yuyv422", c.w, c.h, 2, "fast_bilinear");
  ASSERT_EQ(samples.size(), reference.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(samples[i].data == reference[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Media, PackedDecoding,
                         ::testing::Values(VideoCase{"h264_160x120.mp4", 160, 120}, VideoCase{"h264_160x120.mkv", 160, 120},
                                           VideoCase{"mpeg4_pcm_160x120.avi", 160, 120},
                                           VideoCase{"h264_yuv422p_64x48.mp4", 64, 48}));

TEST(VideoDecoder, BottomUpOutputReversesTheRows) {
  DecodeChain chain;
  // Turns down the top-down RGB32 type, which has a negative biHeight and is proposed first, so
  // the decoder must fall back to its bottom-up one. The size check comes before the cast because
  // a shorter format block has no complete header to read.
  TypePredicate bottomUpOnly = [](const CMediaType& mt) {
    if (mt.subtype != MEDIASUBTYPE_RGB32 || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return false;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biHeight > 0;
  };
  ASSERT_EQ(chain.Build(MediaFixture("h264_160x120.mp4"), MEDIATYPE_Video, {bottomUpOnly}), S_OK);
  const auto samples = chain.PlayToEnd();
  const auto reference = ReferenceVideoFrames(MediaFixture("h264_160x120.mp4"), "bgra", 160, 120, 4);
  ASSERT_EQ(samples.size(), reference.size());
  // A row is 160 x 4 = 640 bytes. Row 0 of the sample must equal row 119 of the reference, at
  // offset 76160, and row 119 must equal row 0. One frame is enough here, as the pixel values
  // themselves are checked by Rgb32MatchesFfmpegBgra.
  for (int y = 0; y < 120; ++y) ASSERT_EQ(std::memcmp(samples[3].data.data() + y * 640, reference[3].data() + (119 - y) * 640, 640), 0);
}

TEST(VideoDecoder, RefusesWhatItCannotDecode) {
  TestPtr<IBaseFilter> decoder(CreateRaw<IBaseFilter>(CLSID_FwVideoDecoder, IID_IBaseFilter));
  ASSERT_TRUE(decoder);
  // RGB32 input, an unknown FourCC, audio on a video decoder, then 'avc1' with a width of 0 and of
  // 100000: a known FourCC does not excuse an unusable picture size.
  for (const CMediaType& type : {MakeVideoType(MEDIASUBTYPE_RGB32, 64, 48, 32), MakeVideoType(FourCCGuid('Z', 'Z', 'Z', 'Z'), 64, 48, 24),
                                 MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16), MakeVideoType(FourCCGuid('a', 'v', 'c', '1'), 0, 48, 24),
                                 MakeVideoType(FourCCGuid('a', 'v', 'c', '1'), 100000, 48, 24)}) {
    TestPtr<TestPushSource> source(TestPushSource::Create(type));
    TestGraph graph;
    graph.Add(source.get(), u"Source");
    graph.Add(decoder.get(), u"Decoder");
    EXPECT_TRUE(FAILED(graph.Connect(source->OutputPin(), FindPin(decoder.get(), PINDIR_INPUT))));
  }
}

TEST(VideoDecoder, DamagedFramesAreSkipped) {
  // Garbage where an H.264 frame should be: the decoder drops it and goes on.
  DecodeChain chain;
  ASSERT_EQ(chain.Build(MediaFixture("corrupted_h264_160x120.mp4"), MEDIATYPE_Video, {AcceptMajor(MEDIATYPE_Video)}), S_OK);
  // How many frames survive is not asserted; the test asks only that playback reaches its end and
  // that the graph then stops normally.
  chain.PlayToEnd();
  EXPECT_EQ(chain.graph.Stop(), S_OK);
}

TEST(VideoDecoder, SeekDecodesToTheExactFrame) {
  DecodeChain chain;
  ASSERT_EQ(chain.Build(MediaFixture("h264_160x120.mp4"), MEDIATYPE_Video, {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
  // The first seek therefore starts from a chain that has already delivered its end of stream and
  // is still paused.
  chain.PlayToEnd();
  TestPtr<IMediaSeeking> seeking;
  // Seeking is asked of the decoder's output pin, the place where a DirectShow renderer sends its
  // own seek requests upstream.
  ASSERT_EQ(chain.decoderOut->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.out())), S_OK);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  const auto reference = ReferenceVideoFrames(MediaFixture("h264_160x120.mp4"), "bgra", 160, 120, 4);
  // Forward and backward jumps, with a return to the start. Frame 29 needs a fixture of at least
  // 30 frames, or there would be no samples[0] to look at.
  for (LONGLONG frame : {13, 0, 29, 10}) {
    SCOPED_TRACE(frame);
    // Must come before SetPositions: the paused graph starts delivering again during the seek, and
    // clearing later could throw away new samples.
    chain.sink->Clear();
    // SetPositions takes a pointer to a modifiable value, so it gets a copy and `frame` stays
    // intact for the checks.
    LONGLONG target = frame;
    ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    chain.sink->WaitForEndOfStream();
    const auto samples = chain.sink->Samples();
    // Everything from the target to the end arrives and nothing before it: a seek to 13 gives 13
    // samples fewer than a full play.
    ASSERT_EQ(samples.size(), reference.size() - static_cast<size_t>(frame));
    // Sample times count from the seek position, not from the start of the file.
    EXPECT_EQ(samples[0].start, 0);
    // An H.264 frame may depend on earlier ones, so those have to be decoded first but must not
    // reach the sink.
    EXPECT_TRUE(samples[0].data == reference[static_cast<size_t>(frame)]);
  }
}

// Decoders streaming at once share one budget of threads: a decoder without a clock takes
// what is free up to its share, the next gets what is left, and the first gives its extra
// threads back at its next start. Stopped decoders hold no lease.
TEST(VideoDecoder, StreamingDecodersShareOneBudgetOfThreads) {
  // Declared before the chains so that it outlives them: the decoders are given a bare pointer to
  // it.
  DecoderThreadBudget budget(3);
  DecodeChain a, b;
  for (DecodeChain* chain : {&a, &b}) {
    ASSERT_EQ(chain->Build(MediaFixture("h264_160x120.mp4"), MEDIATYPE_Video, {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
    // Set before the first Pause, because a decoder takes its lease when it starts streaming. The
    // cast is valid because Build made this object from CLSID_FwVideoDecoder.
    static_cast<CFfVideoDecoder*>(chain->decoder.get())->SetThreadBudgetForTesting(&budget);
  }
  auto threads = [](DecodeChain& chain) { return static_cast<CFfVideoDecoder*>(chain.decoder.get())->DecoderThreadsForTesting(); };
  const auto reference = ReferenceVideoFrames(MediaFixture("h264_160x120.mp4"), "bgra", 160, 120, 4);
  // `a` stays paused after playing and so keeps its lease while `b` starts below.
  const auto first = a.PlayToEnd();
  EXPECT_EQ(threads(a), 3);  // alone: the whole budget
  EXPECT_EQ(budget.Leases(), 1);
  const auto second = b.PlayToEnd();
  // `a` already holds all 3, yet a decoder cannot work with none, so `b` gets 1. The total may
  // therefore reach 3 + 1 = 4, one over the budget, until `a` restarts.
  EXPECT_EQ(threads(b), 1);  // what the first left free
  EXPECT_LE(budget.Held(), 4);
  // The number of threads must not change the pictures: 3 threads and 1 thread both give ffmpeg's
  // frames.
  for (const auto* samples : {&first, &second}) {
    ASSERT_EQ(samples->size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE((*samples)[i].data == reference[i]) << i;
  }
  // A restart takes again, as the newest lease: its share of what the other leaves.
  ASSERT_EQ(a.graph.Stop(), S_OK);
  // The lease that is left belongs to `b`, which is still paused.
  EXPECT_EQ(budget.Leases(), 1);
  a.sink->Clear();
  EXPECT_EQ(a.PlayToEnd().size(), reference.size());
  // `b` holds 1 of 3, so 2 are free, but with two leases `a` is held to its share and gets 1. The
  // total is back within the budget.
  EXPECT_EQ(threads(a), 1);
  EXPECT_LE(budget.Held(), 3);
  ASSERT_EQ(a.graph.Stop(), S_OK);
  ASSERT_EQ(b.graph.Stop(), S_OK);
  EXPECT_EQ(budget.Leases(), 0);
}

struct AudioCase {
  const char* fixture;
  bool exactLength;  // MP3's end padding is not carried by timed samples (see the ff tests)
};
// Test names show the fixture.
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.fixture; }

class AudioDecoding : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioDecoding, S16MatchesFfmpeg) {
  const AudioCase& c = GetParam();
  DecodeChain chain;
  ASSERT_EQ(chain.Build(MediaFixture(c.fixture), MEDIATYPE_Audio, {AcceptSubtype(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}), S_OK);
  const CMediaType type = chain.sink->ConnectedType();
  // A plain WAVEFORMATEX with no extra bytes, whatever the codec's input format carried.
  ASSERT_EQ(type.cbFormat, sizeof(WAVEFORMATEX));
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wfx->wBitsPerSample, 16);
  EXPECT_EQ(wfx->cbSize, 0);
  const auto samples = chain.PlayToEnd();
  // Samples are joined first because their boundaries carry no meaning here; only the whole run of
  // PCM has to match.
  std::vector<int16_t> decoded = AsS16(Concatenate(samples));
  const std::vector<int16_t> reference = ReferenceAudioS16(MediaFixture(c.fixture));
  if (c.exactLength) {
    ASSERT_EQ(decoded.size(), reference.size());
  } else {
    // Checked before the subtraction below, which is unsigned and would wrap if the decoder gave
    // too little.
    ASSERT_GE(decoded.size(), reference.size());
    // An MPEG-1 Layer III frame holds 1152 samples a channel, so stereo may have fewer than 2304
    // values too many. The surplus tail is cut off and the rest must match exactly.
    ASSERT_LT(decoded.size() - reference.size(), 1152u * wfx->nChannels);
    decoded.resize(reference.size());
  }
  EXPECT_TRUE(decoded == reference);
  // One unit of 100 ns is allowed for rounding when times are converted.
  EXPECT_NEAR(static_cast<double>(samples[0].start), 0.0, 1.0);
}

// PCM in a 40-byte WAVEFORMATEXTENSIBLE (as a filter that passes PCM on proposes it) is read
// by its SubFormat: 8-bit, 16-bit and float samples come out as the 16-bit values they are.
// A subformat other than PCM or float is refused.
TEST(AudioDecoder, ExtensiblePcmIsReadByItsSubFormat) {
  const auto extensible = [](WORD channels, WORD bits, const GUID& subFormat) {
    WAVEFORMATEXTENSIBLE w{};
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.nChannels = channels;
    w.Format.nSamplesPerSec = 22050;
    // Bytes for one sample of all channels: 2 channels of 16 bits give 4, and so 88200 bytes a
    // second at 22050 Hz.
    w.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.Format.nAvgBytesPerSec = 22050u * w.Format.nBlockAlign;
    w.Format.wBitsPerSample = bits;
    // The bytes that follow the WAVEFORMATEX: 40 - 18 = 22.
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = bits;
    w.SubFormat = subFormat;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&subFormat);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
    return mt;
  };
  const auto floats = [](std::vector<float> v) {
    std::vector<BYTE> bytes(v.size() * 4);
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
  };
  struct Row {
    const char* what;
    CMediaType type;
    std::vector<BYTE> data;
    // Empty means that the decoder must refuse the type.
    std::vector<int16_t> expected;
  };
  // 8-bit PCM is unsigned around 0x80: 0xC0 gives (192 - 128) x 256 = 16384 and 0xFF gives 127 x
  // 256 = 32512. The 16-bit bytes are little-endian and pass unchanged, so FF FF is -1. Floats
  // scale by 32768, so 0.5 becomes 16384.
  const Row rows[] = {
      {"8-bit mono", extensible(1, 8, MEDIASUBTYPE_PCM), {0x80, 0xC0, 0x40, 0xFF}, {0, 16384, -16384, 32512}},
      {"16-bit stereo", extensible(2, 16, MEDIASUBTYPE_PCM), {0x01, 0x00, 0xFF, 0xFF}, {1, -1}},
      {"float mono", extensible(1, 32, MEDIASUBTYPE_IEEE_FLOAT), floats({0.5f, -0.5f}), {16384, -16384}},
      {"another subformat", extensible(1, 16, FourCCGuid(0x55)), {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestPtr<TestPushSource> source(TestPushSource::Create(row.type));
    TestPtr<IBaseFilter> decoder(CreateRaw<IBaseFilter>(CLSID_FwAudioDecoder, IID_IBaseFilter));
    ASSERT_TRUE(decoder);
    TestPtr<CollectingSink> sink(CollectingSink::Create({AcceptSubtype(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}));
    TestGraph graph;
    graph.Add(source.get(), u"Source");
    graph.Add(decoder.get(), u"Decoder");
    graph.Add(sink.get(), u"Sink");
    const HRESULT connected = graph.Connect(source->OutputPin(), FindPin(decoder.get(), PINDIR_INPUT));
    if (row.expected.empty()) {
      EXPECT_TRUE(FAILED(connected));
      continue;
    }
    ASSERT_EQ(connected, S_OK);
    ASSERT_EQ(graph.Connect(FindPin(decoder.get(), PINDIR_OUTPUT), sink->InputPin()), S_OK);
    // Before the push: a filter takes samples only once the graph has left the stopped state.
    ASSERT_EQ(graph.Pause(), S_OK);
    ASSERT_EQ(source->Push(TestSample::Bytes(row.data).Times(0, 1000)), S_OK);
    // Without it the wait below would have no end of stream to see, since a pushed source has no
    // file that runs out.
    ASSERT_EQ(source->EndOfStream(), S_OK);
    sink->WaitForEndOfStream();
    EXPECT_EQ(AsS16(Concatenate(sink->Samples())), row.expected);
  }
}

// The .avi goes through the AVI splitter, the .aiff, .au and .mp3 files through the audio parser,
// and the .mp4 files straight from the source.
INSTANTIATE_TEST_SUITE_P(Media, AudioDecoding,
                         ::testing::Values(AudioCase{"aac_stereo.mp4", true}, AudioCase{"h264_aac_160x120.mp4", true},
                                           AudioCase{"pcm_s16_stereo.aiff", true}, AudioCase{"pcm_s16_stereo.au", true},
                                           AudioCase{"mpeg4_pcm_160x120.avi", true}, AudioCase{"mp3_id3.mp3", false},
                                           AudioCase{"mp3_nosync_tag.mp3", false}));

}  // namespace
}  // namespace fw::media::testing
