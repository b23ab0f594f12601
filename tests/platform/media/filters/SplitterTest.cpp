// The splitters on real files: frames byte-exact, HAP undecoded, seeking, rate, damage.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

#include "CraftedMovies.h"
#include "FilterTestUtil.h"
#include "platform/media/FfSplitter.h"
#include "platform/media/FileReader.h"
#include "platform/media/ff/Demuxer.h"

namespace fw::media::testing {
namespace {

// A source (reader + AVI splitter, or a source splitter) with one output connected to a sink.
struct Chain {
  TestGraph graph;
  TestPtr<IBaseFilter> source;
  TestPtr<IBaseFilter> splitter;  // null for a source splitter
  TestPtr<CollectingSink> sink;
  // A borrowed pointer: nothing here releases it, and it points into the filter held by source or
  // splitter. It stays null until Build has found the pin, so Seeking may only follow a Build that
  // succeeded.
  IPin* output = nullptr;

  // Opens `path` and connects the output of type `major` to a sink accepting `accept`.
  HRESULT Build(const std::string& path, const GUID& major, std::vector<TypePredicate> accept) {
    HRESULT hr = S_OK;
    source.reset(OpenSourceRaw(path, &hr));
    if (FAILED(hr)) return hr;
    graph.Add(source.get(), u"Source");
    IBaseFilter* demux = source.get();
    // The type of the first output pin decides the layout. A stream pin belongs to a plain reader,
    // which needs a parser behind it; any other type means the source already splits the file
    // itself, and splitter stays null.
    if (FirstType(FindPin(source.get(), PINDIR_OUTPUT)).majortype == MEDIATYPE_Stream) {
      const CMediaType type = FirstType(FindPin(source.get(), PINDIR_OUTPUT));
      // Only the AVI subtype selects the AVI splitter. Every other stream subtype goes to the
      // audio file parser, so a new stream format needs its own case here if neither of the two
      // parses it.
      splitter.reset(CreateRaw<IBaseFilter>(type.subtype == MEDIASUBTYPE_Avi ? CLSID_FwAviSplitter : CLSID_FwAudioFileParser, IID_IBaseFilter));
      if (!splitter) return E_FAIL;
      graph.Add(splitter.get(), u"Splitter");
      // This has to come before the search for an output: the splitter learns its streams from the
      // connected reader, and a refused connection leaves it with no output pin to find.
      hr = graph.Connect(FindPin(source.get(), PINDIR_OUTPUT), FindPin(splitter.get(), PINDIR_INPUT));
      if (FAILED(hr)) return hr;
      demux = splitter.get();
    }
    output = FindOutputOfType(demux, major);
    // A file that opens but lacks a stream of this major type gets a code of its own, distinct
    // from the codes of a refused connection.
    if (output == nullptr) return VFW_E_NOT_FOUND;
    sink.reset(CollectingSink::Create(std::move(accept)));
    graph.Add(sink.get(), u"Sink");
    // The sink's predicates take part in this connection, so the returned code also tells whether
    // the splitter offers a type the test accepts. Tests that pass a single subtype rely on that.
    return graph.Connect(output, sink->InputPin());
  }

  // The interface comes from the output pin, not from the filter. The result of QueryInterface is
  // dropped, so an empty pointer is the only sign that seeking isn't offered.
  TestPtr<IMediaSeeking> Seeking() {
    TestPtr<IMediaSeeking> seeking;
    output->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.out()));
    return seeking;
  }

  std::vector<ReceivedSample> PlayToEnd() {
    // Pausing is enough to stream the whole file, because the collecting sink takes samples
    // without waiting for a clock. The graph is left paused: a later seek continues from there,
    // while a replay needs Stop first.
    EXPECT_EQ(graph.Pause(), S_OK);
    sink->WaitForEndOfStream();
    return sink->Samples();
  }
};

// Every packet of the first stream of `major`, read by the demuxer on its own.
std::vector<std::vector<uint8_t>> DemuxedPackets(const std::string& path, AVMediaType type) {
  // A file that can't be opened or parsed gives an empty list. Callers compare its size with the
  // number of samples received, so a failure here shows up as a size mismatch.
  FileByteSource file;
  std::vector<std::vector<uint8_t>> packets;
  if (!file.Open(path)) return packets;
  auto demuxer = Demuxer::Open(file, DemuxMode::Any);
  if (!demuxer) return packets;
  int index = -1;
  // The first stream of the type wins and later ones are ignored. With no such stream the index
  // stays -1, which matches no packet, and the list comes back empty.
  for (const StreamInfo& s : demuxer->Streams())
    if (s.type == type && index < 0) index = s.index;
  AVPacket* p = av_packet_alloc();
  // Only a result of 1 carries a packet, so the end of the file and a read error both end the
  // loop. The bytes are copied out at once because the same packet object is used for the next
  // read.
  while (demuxer->ReadPacket(p) == 1)
    if (p->stream_index == index) packets.emplace_back(p->data, p->data + p->size);
  av_packet_free(&p);
  return packets;
}

// Covers the three layouts that could go wrong: top-down rows, bottom-up rows and an odd width. At
// 127 pixels a row has 127 * 4 = 508 bytes, already a multiple of four, so no padding is expected.
TEST(AviSplitter, RawFramesMatchFfmpegByteForByte) {
  struct Row {
    std::string path;
    int w, h;
    bool bottomUp;
  };
  for (const Row& row : {Row{MediaFixture("bgra_topdown_64x48.avi"), 64, 48, false}, Row{BottomUpAviFixture(), 64, 48, true},
                         Row{MediaFixture("bgra_odd_127x71.avi"), 127, 71, false}}) {
    SCOPED_TRACE(row.path);
    Chain chain;
    ASSERT_EQ(chain.Build(row.path, MEDIATYPE_Video, {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
    const CMediaType type = chain.sink->ConnectedType();
    // This points into the format block owned by type, which therefore has to outlive every use of
    // it in the loop below.
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    // The sign of the height carries the row order: 48 means the bottom row is stored first, -48
    // means the top row is.
    EXPECT_EQ(vih->bmiHeader.biHeight, row.bottomUp ? row.h : -row.h);
    EXPECT_EQ(vih->bmiHeader.biBitCount, 32);
    const auto samples = chain.PlayToEnd();
    // ffmpeg's own decode is top row first, whatever the storage order.
    const auto reference = ReferenceVideoFrames(row.path, "bgra", row.w, row.h, 4);
    ASSERT_EQ(samples.size(), reference.size());
    const size_t rowBytes = static_cast<size_t>(row.w) * 4;
    for (size_t i = 0; i < samples.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(samples[i].data.size(), reference[i].size());
      // Times must match exactly, without drift. With 400000 units per frame, sample 3 has to
      // start at 1200000.
      EXPECT_EQ(samples[i].start, vih->AvgTimePerFrame * static_cast<REFERENCE_TIME>(i));
      for (int y = 0; y < row.h; ++y) {
        // Maps a row of the reference to its place in the sample. In a bottom-up picture of 48
        // rows, reference row 0 is stored as row 47 and row 47 as row 0.
        const int stored = row.bottomUp ? row.h - 1 - y : y;
        ASSERT_EQ(std::memcmp(samples[i].data.data() + stored * rowBytes, reference[i].data() + y * rowBytes, rowBytes), 0) << y;
      }
    }
  }
}

// The sink accepts only the subtype the file is stored in, so a conversion would already fail the
// connection. The demuxer's packets are the reference, which means that swapped bytes or added
// padding would show as a difference.
TEST(AviSplitter, PackedYuvGoesOutAsStored) {
  for (auto [name, subtype] : {std::pair{"yuy2_64x48.avi", MEDIASUBTYPE_YUY2}, std::pair{"uyvy_64x48.avi", MEDIASUBTYPE_UYVY}}) {
    SCOPED_TRACE(name);
    Chain chain;
    ASSERT_EQ(chain.Build(MediaFixture(name), MEDIATYPE_Video, {AcceptSubtype(MEDIATYPE_Video, subtype)}), S_OK);
    const auto samples = chain.PlayToEnd();
    const auto packets = DemuxedPackets(MediaFixture(name), AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(samples.size(), packets.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_TRUE(samples[i].data == packets[i]) << i;
  }
}

TEST(Splitters, HapReachesTheSinkUndecoded) {
  struct Row {
    const char* fixture;
    GUID subtype;
  };
  // Each sink accepts just the one FourCC subtype of its row, so these connections can't be met by
  // decoded pictures. The file with four chunks has the same subtype as the plain one: chunking
  // must not change the type offered.
  for (const Row& row : {Row{"hap_64x48.mov", FourCCGuid('H', 'a', 'p', '1')}, Row{"hap_alpha_64x48.mov", FourCCGuid('H', 'a', 'p', '5')},
                         Row{"hap_q_64x48.mov", FourCCGuid('H', 'a', 'p', 'Y')}, Row{"hap_64x48.avi", FourCCGuid('H', 'a', 'p', '1')},
                         Row{"hap_alpha_64x48.avi", FourCCGuid('H', 'a', 'p', '5')}, Row{"hap_q_64x48.avi", FourCCGuid('H', 'a', 'p', 'Y')},
                         Row{"hap_chunks4_64x48.mov", FourCCGuid('H', 'a', 'p', '1')}}) {
    SCOPED_TRACE(row.fixture);
    Chain chain;
    ASSERT_EQ(chain.Build(MediaFixture(row.fixture), MEDIATYPE_Video, {AcceptSubtype(MEDIATYPE_Video, row.subtype)}), S_OK);
    const auto samples = chain.PlayToEnd();
    const auto packets = DemuxedPackets(MediaFixture(row.fixture), AVMEDIA_TYPE_VIDEO);
    // The fixed count comes first because two empty lists would also agree with each other.
    ASSERT_EQ(samples.size(), 20u);
    ASSERT_EQ(samples.size(), packets.size());
    // Handed over as the demuxer read them, not copied: read-only samples that are exactly
    // their packet's bytes, not a buffer of the largest size the packet was copied into.
    EXPECT_TRUE(chain.sink->ReadOnlySamples());
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_TRUE(samples[i].data == packets[i]) << i;
      EXPECT_EQ(static_cast<size_t>(samples[i].size), packets[i].size()) << i;
      // Times are in units of 100 ns, so 400000 is 40 ms, or 25 frames per second. The last of the
      // 20 samples starts at 19 * 400000 = 7600000.
      EXPECT_EQ(samples[i].start, 400000 * static_cast<REFERENCE_TIME>(i));
      // Hap frames don't depend on one another, so each one is a valid place to start and has to
      // be marked as such.
      EXPECT_TRUE(samples[i].syncPoint);
    }
  }
}

// A file of a few hundred bytes that announces a 16384 x 12288 frame gets sample buffers for
// the packets it holds, not for the frame: the index's largest chunk, or at most the file, and
// the one frame still goes out whole. (Sized from the announced frame, one buffer alone was
// 402 MB of address space, or 805 MB for 32-bit RGB.)
TEST(Splitters, VideoBuffersHoldWhatThePacketsNeedNotTheAnnouncedFrame) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  AnnouncedVideo hap;
  hap.fourcc = FourCC('H', 'a', 'p', '5');
  hap.width = 16384;
  hap.height = 12288;
  hap.frame = {0x08, 0x00, 0x00, 0xAE, 1, 2, 3, 4, 5, 6, 7, 8};
  // Holds the same single frame as hap, but its size fields claim 0x7FFFFFF0 bytes, 15 below the
  // largest signed 32-bit value. A buffer sized from the claim, or arithmetic that adds a little
  // to it, would go wrong here.
  AnnouncedVideo lyingIndex = hap;
  lyingIndex.indexedBytes = 0x7FFFFFF0;
  lyingIndex.suggestedBufferBytes = 0x7FFFFFF0;
  // Copied from hap, so it keeps the short 12-byte frame although it now announces uncompressed
  // 32-bit pixels. The frame is far smaller than such a picture and must still arrive unchanged.
  AnnouncedVideo bgra = hap;
  bgra.fourcc = 0;
  bgra.bitCount = 32;
  const Row rows[] = {
      {"oversized_hap_alpha.avi", AnnouncingAvi(hap)},
      {"oversized_hap_alpha_lying_index.avi", AnnouncingAvi(lyingIndex)},
      {"oversized_hap_alpha.mkv", AnnouncingMatroska(hap)},
      {"oversized_bgra.avi", AnnouncingAvi(bgra)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = WriteFixture(row.name, row.bytes);
    Chain chain;
    ASSERT_EQ(chain.Build(path, MEDIATYPE_Video, {AcceptMajor(MEDIATYPE_Video)}), S_OK);
    const ALLOCATOR_PROPERTIES props = chain.sink->AllocatorProperties();
    EXPECT_GE(props.cbBuffer, static_cast<LONG>(hap.frame.size()));
    // The limit is 4 * 2^20 = 4194304 bytes for all buffers together, not for each. The product is
    // formed in 64 bits because two buffers of the size claimed by the lying index would overflow
    // a LONG.
    EXPECT_LE(static_cast<int64_t>(props.cbBuffer) * props.cBuffers, int64_t{4} << 20);
    const auto samples = chain.PlayToEnd();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(samples[0].data == hap.frame);
  }
}

TEST(Splitters, PcmFromWaveAndMovMatchesFfmpeg) {
  for (const char* name : {"pcm_s16_stereo.wav", "pcm_s16_stereo.mov", "pcm_u8_mono.wav"}) {
    SCOPED_TRACE(name);
    Chain chain;
    ASSERT_EQ(chain.Build(MediaFixture(name), MEDIATYPE_Audio, {AcceptSubtype(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}), S_OK);
    const auto samples = chain.PlayToEnd();
    const std::vector<uint8_t> pcm = Concatenate(samples);
    // The reference decoder delivers 16-bit samples, which can't be compared with 8-bit ones byte
    // by byte. For this file only the length is checked: 22050 mono samples of one byte each.
    if (std::string(name) == "pcm_u8_mono.wav") {
      EXPECT_EQ(pcm.size(), 22050u);
    } else {
      EXPECT_TRUE(AsS16(pcm) == ReferenceAudioS16(MediaFixture(name)));
    }
    // Times follow the bytes: each sample starts where the previous one ended.
    for (size_t i = 1; i < samples.size(); ++i) EXPECT_NEAR(samples[i].start, samples[i - 1].stop, 1) << i;
  }
}

struct SeekCase {
  const char* fixture;
  // Counted from zero and has to be below the 20 frames of the fixtures. A value of 20 would leave
  // nothing after the seek, and the test reads the first sample it gets.
  LONGLONG frame;
};
// Test names show the fixture.
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.fixture << " frame " << c.frame; }

class SplitterSeeks : public ::testing::TestWithParam<SeekCase> {};

// Plays the file once in full to learn every frame, then seeks in the still paused graph and
// checks that the second run is the tail of the first.
TEST_P(SplitterSeeks, LandOnTheFrameWithTimesFromZero) {
  const SeekCase& c = GetParam();
  Chain chain;
  ASSERT_EQ(chain.Build(MediaFixture(c.fixture), MEDIATYPE_Video, {AcceptMajor(MEDIATYPE_Video)}), S_OK);
  const auto all = chain.PlayToEnd();
  TestPtr<IMediaSeeking> seeking = chain.Seeking();
  ASSERT_TRUE(seeking);
  ASSERT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
  // From here on positions and durations on this interface count frames, which is why the duration
  // below is 20 and not 8000000.
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 20);
  // Has to happen before the seek, which flushes. It drops the samples, the events and the end of
  // stream of the first run, so the wait below is for the new run and the event list starts with
  // the flush.
  chain.sink->Clear();
  // A separate variable because SetPositions takes a pointer to non-const, while the test
  // parameter is const.
  LONGLONG target = c.frame;
  ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  chain.sink->WaitForEndOfStream();
  const auto after = chain.sink->Samples();
  // A seek to frame 7 of 20 leaves 13 samples, and a seek to frame 19 leaves one. Earlier frames
  // must not be delivered as a lead-in.
  ASSERT_EQ(after.size(), all.size() - static_cast<size_t>(c.frame));
  EXPECT_TRUE(after[0].data == all[static_cast<size_t>(c.frame)].data);
  EXPECT_EQ(after[0].start, 0);
  EXPECT_TRUE(after[0].discontinuity);
  const auto events = chain.sink->Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "begin_flush");
  EXPECT_EQ(events[1], "end_flush");
  // Searching backwards from position 0 makes this a test for a prefix: for frame 7 the event has
  // to begin with "segment 2800000 ". The trailing space stops a longer number from matching, and
  // the stop time and rate that follow are left open.
  EXPECT_EQ(events[2].rfind("segment " + std::to_string(c.frame * 400000) + " ", 0), 0u) << events[2];
}

// The cases include both ends: frame 0, where the seek drops nothing, and frame 19, the last one.
INSTANTIATE_TEST_SUITE_P(Media, SplitterSeeks,
                         ::testing::Values(SeekCase{"hap_64x48.mov", 7}, SeekCase{"hap_q_64x48.avi", 13},
                                           SeekCase{"bgra_topdown_64x48.avi", 19}, SeekCase{"hap_64x48.avi", 0}));

TEST(Splitters, RateGoesOutInTheNewSegment) {
  Chain chain;
  ASSERT_EQ(chain.Build(MediaFixture("hap_64x48.mov"), MEDIATYPE_Video, {AcceptMajor(MEDIATYPE_Video)}), S_OK);
  TestPtr<IMediaSeeking> seeking = chain.Seeking();
  EXPECT_EQ(seeking->SetRate(0.0), E_INVALIDARG);
  EXPECT_EQ(seeking->SetRate(-1.0), E_INVALIDARG);
  // Set before the graph is paused, since the segment that carries the rate goes out when
  // streaming starts. The refused values above must leave no trace in it.
  ASSERT_EQ(seeking->SetRate(2.0), S_OK);
  double rate = 0;
  EXPECT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  chain.PlayToEnd();
  const auto events = chain.sink->Events();
  ASSERT_FALSE(events.empty());
  // The stop time is 20 frames * 400000 = 8000000. It stays in media time and isn't halved by the
  // rate of 2, which travels beside it.
  EXPECT_EQ(events[0], "segment 0 8000000 2");
}

TEST(Splitters, StopAndRestartReplaysTheSegment) {
  Chain chain;
  ASSERT_EQ(chain.Build(MediaFixture("hap_64x48.avi"), MEDIATYPE_Video, {AcceptMajor(MEDIATYPE_Video)}), S_OK);
  const auto first = chain.PlayToEnd();
  ASSERT_EQ(chain.graph.Stop(), S_OK);
  // Without this the samples and end of stream of the first run would still be there, and the
  // second wait could return before anything was replayed.
  chain.sink->Clear();
  const auto second = chain.PlayToEnd();
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(first[i].data == second[i].data);
}

// The reader is built by hand so that it announces AVI whatever the file holds. The splitter
// therefore has to judge the bytes themselves, including a file with an AVI header and nothing
// usable behind it.
TEST(AviSplitter, RefusesDataThatIsNotAvi) {
  for (const char* name : {"hap_64x48.mov", "pcm_s16_stereo.wav", "garbage.bin", "header_only_avi.avi"}) {
    SCOPED_TRACE(name);
    auto file = std::make_unique<FileByteSource>();
    ASSERT_TRUE(file->Open(MediaFixture(name)));
    HRESULT hr = S_OK;
    auto* reader = new CFileReader(std::move(file), MEDIASUBTYPE_Avi, &hr);
    // This reference is the one the smart pointer on the next line holds, so there is no matching
    // Release here.
    reader->AddRef();
    TestPtr<IBaseFilter> source(reader);
    TestPtr<IBaseFilter> splitter(CreateRaw<IBaseFilter>(CLSID_FwAviSplitter, IID_IBaseFilter));
    TestGraph graph;
    graph.Add(source.get(), u"Source");
    graph.Add(splitter.get(), u"Splitter");
    EXPECT_TRUE(FAILED(graph.Connect(FindPin(source.get(), PINDIR_OUTPUT), FindPin(splitter.get(), PINDIR_INPUT))));
    // A refused input must not leave pins behind from a partly read file.
    EXPECT_EQ(FindPin(splitter.get(), PINDIR_OUTPUT), nullptr);
  }
}

// AIFF is a format the parser can play when it is announced as such. What is refused here is the
// mismatch between the WAVE subtype of the reader and the actual content.
TEST(AudioFileParser, RefusesAFormatOtherThanAnnounced) {
  auto file = std::make_unique<FileByteSource>();
  ASSERT_TRUE(file->Open(MediaFixture("pcm_s16_stereo.aiff")));
  HRESULT hr = S_OK;
  auto* reader = new CFileReader(std::move(file), MEDIASUBTYPE_WAVE, &hr);
  reader->AddRef();
  TestPtr<IBaseFilter> source(reader);
  TestPtr<IBaseFilter> parser(CreateRaw<IBaseFilter>(CLSID_FwAudioFileParser, IID_IBaseFilter));
  TestGraph graph;
  graph.Add(source.get(), u"Source");
  graph.Add(parser.get(), u"Parser");
  EXPECT_TRUE(FAILED(graph.Connect(FindPin(source.get(), PINDIR_OUTPUT), FindPin(parser.get(), PINDIR_INPUT))));
}

TEST(Splitters, DamagedFilesEndWithEndOfStream) {
  struct Row {
    const char* fixture;
    GUID major;
    size_t fewerThan;  // samples of the whole file
  };
  // A truncated video has to lose at least one sample, so its limit is the full count. A corrupted
  // one may keep them all, hence 21 for 20 frames and 31 for 30. The audio limit of 1000 is only a
  // loose upper bound.
  for (const Row& row : {Row{"truncated_bgra_64x48.avi", MEDIATYPE_Video, 20}, Row{"truncated_hap_64x48.avi", MEDIATYPE_Video, 20},
                         Row{"truncated_mpeg4_pcm_160x120.avi", MEDIATYPE_Video, 30}, Row{"corrupted_hap_64x48.avi", MEDIATYPE_Video, 21},
                         Row{"corrupted_mpeg4_pcm_160x120.avi", MEDIATYPE_Audio, 1000}, Row{"truncated_pcm_s16_stereo.wav", MEDIATYPE_Audio, 1000},
                         Row{"truncated_h264_160x120.mp4", MEDIATYPE_Video, 30}, Row{"corrupted_h264_160x120.mp4", MEDIATYPE_Video, 31}}) {
    SCOPED_TRACE(row.fixture);
    Chain chain;
    const HRESULT hr = chain.Build(MediaFixture(row.fixture), row.major, {AcceptMajor(row.major)});
    if (FAILED(hr)) continue;  // refusing to connect is a fine answer
    const auto samples = chain.PlayToEnd();
    EXPECT_LT(samples.size(), row.fewerThan);
    EXPECT_EQ(chain.graph.Stop(), S_OK);
  }
}

TEST(Splitters, StopWhileTheSinkRefusesSamplesDoesNotHang) {
  Chain chain;
  ASSERT_EQ(chain.Build(MediaFixture("bgra_topdown_64x48.avi"), MEDIATYPE_Video, {AcceptMajor(MEDIATYPE_Video)}), S_OK);
  chain.sink->SetReceiveResult(E_FAIL);
  ASSERT_EQ(chain.graph.Pause(), S_OK);
  // Lets the delivery run into the refusal first, so that Stop is called on a stream that has
  // already met the error.
  chain.sink->WaitForSamples(1);
  EXPECT_EQ(chain.graph.Stop(), S_OK);
}

// A transform whose output stays unconnected: a branch that ends inside the graph.
class DanglingTransform final : public CTransformFilter {
 public:
  DanglingTransform() : CTransformFilter("dangling", nullptr, GUID_NULL) {}
  // Accepts any input, so the branch always connects and the refusal shows only once samples flow.
  HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
  HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
  HRESULT GetMediaType(int pos, CMediaType* mt) override {
    // Offers one output type, the type of the input. Any later position ends the enumeration.
    if (pos > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = InputPin()->CurrentMediaType();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    // One buffer of 64 bytes, alignment 1, no prefix. The output is never connected in these
    // tests, so the size has no bearing on the result.
    ALLOCATOR_PROPERTIES want{1, 64, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT Transform(IMediaSample*, IMediaSample*) override { return S_OK; }
};

// How one branch of a splitter refuses what it is given.
enum class Refusal { None, Fails, NotNow, Dangles };

// The video and the audio output of a movie, each connected: to a collecting sink, or for the
// refusing branch to a sink that answers a failure or S_FALSE, or to a dangling transform.
struct TwoBranches {
  TestPtr<IBaseFilter> source;
  TestPtr<IBaseFilter> splitter;
  TestPtr<IBaseFilter> dangling;
  TestPtr<CollectingSink> sinks[2];  // video, audio (null for a dangling branch)
  TestGraph graph;                   // destroyed first: stops and disconnects

  // The index follows the order of majors and sinks: 0 refuses video, 1 refuses audio, and -1
  // matches no branch, which gives the undisturbed run used as reference.
  HRESULT Build(const std::string& path, int refused, Refusal how) {
    HRESULT hr = S_OK;
    source.reset(OpenSourceRaw(path, &hr));
    if (FAILED(hr)) return hr;
    graph.Add(source.get(), u"Source");
    IBaseFilter* demux = source.get();
    if (FirstType(FindPin(source.get(), PINDIR_OUTPUT)).majortype == MEDIATYPE_Stream) {
      splitter.reset(CreateRaw<IBaseFilter>(CLSID_FwAviSplitter, IID_IBaseFilter));
      graph.Add(splitter.get(), u"Splitter");
      hr = graph.Connect(FindPin(source.get(), PINDIR_OUTPUT), FindPin(splitter.get(), PINDIR_INPUT));
      if (FAILED(hr)) return hr;
      demux = splitter.get();
    }
    const GUID majors[2] = {MEDIATYPE_Video, MEDIATYPE_Audio};
    for (int i = 0; i < 2; ++i) {
      IPin* output = FindOutputOfType(demux, majors[i]);
      if (output == nullptr) return VFW_E_NOT_FOUND;
      if (i == refused && how == Refusal::Dangles) {
        auto* t = new DanglingTransform();
        // Provides the reference that dangling takes over on the next line. The sink of this
        // branch stays null, so callers must not touch it.
        t->NonDelegatingAddRef();
        dangling.reset(t);
        graph.Add(t, u"Dangling");
        hr = graph.Connect(output, t->InputPin());
      } else {
        sinks[i].reset(CollectingSink::Create({AcceptMajor(majors[i])}));
        graph.Add(sinks[i].get(), i == 0 ? u"VideoSink" : u"AudioSink");
        // Set before the graph is paused, so the very first sample is already refused.
        if (i == refused && how == Refusal::Fails) sinks[i]->SetReceiveResult(E_FAIL);
        if (i == refused && how == Refusal::NotNow) sinks[i]->SetReceiveResult(S_FALSE);
        hr = graph.Connect(output, sinks[i]->InputPin());
      }
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
};

// Each output pin delivers on its own: a branch that refuses its samples (a failure, S_FALSE,
// or a transform with nowhere to deliver) never keeps the other branch from getting all of its
// samples and its end of stream.
TEST(Splitters, ABranchThatRefusesDoesNotStopTheOther) {
  for (const char* fixture : {"long_mpeg4_pcm_32x24.avi", "long_h264_aac_32x24.mp4"}) {
    std::vector<ReceivedSample> all[2];
    {
      // Lives in a block of its own, so the reference graph is stopped and gone before the
      // refusing ones open the same file.
      TwoBranches reference;
      ASSERT_EQ(reference.Build(MediaFixture(fixture), -1, Refusal::None), S_OK) << fixture;
      ASSERT_EQ(reference.graph.Pause(), S_OK);
      for (int i = 0; i < 2; ++i) {
        reference.sinks[i]->WaitForEndOfStream();
        all[i] = reference.sinks[i]->Samples();
        // If a refusing pin blocked the splitter, its queue would have to fill up before the other
        // branch starved. A short file would fit into the queue and pass without testing this.
        ASSERT_GT(all[i].size(), 150u) << fixture << ": more than a pin's queue holds";
      }
    }
    for (int refused : {0, 1}) {
      for (Refusal how : {Refusal::Fails, Refusal::NotNow, Refusal::Dangles}) {
        SCOPED_TRACE(std::string(fixture) + (refused == 0 ? ", video" : ", audio") + " refuses, " +
                     (how == Refusal::Fails ? "failing" : how == Refusal::NotNow ? "with S_FALSE" : "dangling"));
        TwoBranches chain;
        ASSERT_EQ(chain.Build(MediaFixture(fixture), refused, how), S_OK);
        ASSERT_EQ(chain.graph.Pause(), S_OK);
        const int other = 1 - refused;
        chain.sinks[other]->WaitForEndOfStream();
        // Only the other sink is examined, as the refusing one is null when the branch dangles.
        const auto got = chain.sinks[other]->Samples();
        ASSERT_EQ(got.size(), all[other].size());
        for (size_t k = 0; k < got.size(); ++k) {
          EXPECT_TRUE(got[k].data == all[other][k].data) << k;
          EXPECT_EQ(got[k].start, all[other][k].start) << k;
        }
        // The refusing branch must not hold up Stop either, even though it never took its samples.
        EXPECT_EQ(chain.graph.Stop(), S_OK);
      }
    }
  }
}

}  // namespace
}  // namespace fw::media::testing
