// Movies played through CLSID_FilterGraph: AddSourceFilter, RenderStream (which inserts the
// splitters and decoders), IMediaControl and IMediaSeeking, into a recording renderer.
#include <gtest/gtest.h>

#include <cstring>

#include "GraphTestUtil.h"
#include "platform/media/FfDecoders.h"
#include "platform/media/FfSplitter.h"
#include "platform/media/MediaTypes.h"

namespace fw::media::testing {
namespace {

// One second is 10000000 units of 100 ns, and divided by 25 that gives 400000.
constexpr REFERENCE_TIME kFrame25 = 400000;  // one frame of the 25 frames/s fixtures

// Turns a bottom-up picture into a top-down one and back. The row size must not be zero and should
// divide the frame: 12288 bytes with rows of 256 give 48 rows, and row 0 is filled from row 47.
// Bytes beyond the last whole row would stay zero.
std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& frame, size_t rowBytes) {
  std::vector<uint8_t> out(frame.size());
  const size_t rows = frame.size() / rowBytes;
  for (size_t y = 0; y < rows; ++y)
    std::memcpy(out.data() + y * rowBytes, frame.data() + (rows - 1 - y) * rowBytes, rowBytes);
  return out;
}

// ---- frames and types ---------------------------------------------------------------------------

TEST(GraphPlayback, RawAviFramesThroughTheInsertedSplitterAreFfmpegsBytes) {
  struct Row {
    std::string path;
    int width, height;
    bool bottomUp;
  };
  for (const Row& row : {Row{MediaFixture("bgra_topdown_64x48.avi"), 64, 48, false}, Row{BottomUpAviFixture(), 64, 48, true},
                         Row{MediaFixture("bgra_odd_127x71.avi"), 127, 71, false}}) {
    SCOPED_TRACE(row.path);
    GraphChain chain;
    ASSERT_EQ(chain.Open(row.path), S_OK);
    chain.sink.reset(RecordingRenderer::Create({AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}));
    // The sink has to be in the graph before it can be named as the target of RenderStream.
    ASSERT_EQ(chain.graph->AddFilter(chain.sink.get(), u"Sink"), S_OK);
    // The file reader offers only a stream: no video pin on it or downstream of it yet.
    EXPECT_TRUE(FAILED(chain.builder->RenderStream(nullptr, &MEDIATYPE_Video, chain.source.get(), nullptr, chain.sink.get())));
    ASSERT_EQ(chain.builder->RenderStream(nullptr, &MEDIATYPE_Stream, chain.source.get(), nullptr, chain.sink.get()), S_OK);
    EXPECT_TRUE(chain.HasFilterOfClass(CLSID_FwAviSplitter));
    // With no decoder in the graph, the frames compared below can only be the stored pictures
    // handed on by the splitter.
    EXPECT_FALSE(chain.HasFilterOfClass(CLSID_FwVideoDecoder));
    const CMediaType connected = chain.sink->ConnectedType();
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(connected);
    ASSERT_NE(bmi, nullptr);
    EXPECT_EQ(bmi->biHeight, row.bottomUp ? row.height : -row.height);
    const auto samples = chain.PlayToEnd();
    const auto reference = ReferenceVideoFrames(row.path, "bgra", row.width, row.height, 4);
    // Guards the comparison of sizes, which two empty lists would pass.
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(samples.size(), reference.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      // FFmpeg turns bottom-up pictures the right way up; the splitter hands rows as stored.
      const auto expected = row.bottomUp ? FlipRows(reference[i], static_cast<size_t>(row.width) * 4) : reference[i];
      EXPECT_TRUE(samples[i].data == expected) << "frame " << i;
    }
  }
}

TEST(GraphPlayback, VideoIsDecodedToRgb32LikeFfmpeg) {
  struct Row {
    const char* fixture;
    int width, height;
    // Rows that leave this out run at 25 frames per second. The odd-sized file sets 1000000 units,
    // which is 10 frames per second.
    REFERENCE_TIME frame = kFrame25;
  };
  for (const Row& row : {Row{"h264_160x120.mp4", 160, 120}, Row{"h264_aac_160x120.mp4", 160, 120}, Row{"h264_160x120.mkv", 160, 120},
                         Row{"mpeg4_pcm_160x120.avi", 160, 120}, Row{"bgr24_64x48.avi", 64, 48}, Row{"bgr24_640x480.avi", 640, 480},
                         Row{"bgr24_odd_127x71.avi", 127, 71, 1'000'000}, Row{"bgr24_bottomup_64x48.avi", 64, 48}}) {
    // The bottom-up name is only a key in the table: its movie comes from a helper instead of the
    // stored fixtures.
    const std::string path = std::string(row.fixture) == "bgr24_bottomup_64x48.avi" ? BottomUpBgr24AviFixture() : MediaFixture(row.fixture);
    SCOPED_TRACE(path);
    GraphChain chain;
    ASSERT_EQ(chain.RenderVideo(path, {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
    // The sink takes nothing but RGB32, so even the uncompressed 24-bit files need the decoder for
    // the conversion.
    EXPECT_TRUE(chain.HasFilterOfClass(CLSID_FwVideoDecoder));
    const auto samples = chain.PlayToEnd();
    const auto reference = ReferenceVideoFrames(path, "bgra", row.width, row.height, 4);
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(samples.size(), reference.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      // No rows are flipped here, not even for the bottom-up file: unlike the splitter, the
      // decoder delivers the top row first.
      EXPECT_TRUE(samples[i].data == reference[i]) << "frame " << i;
      // Frame 3 has to start at 1200000, or at 3000000 in the file with 10 frames per second.
      EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * row.frame) << "frame " << i;
    }
  }
}

TEST(GraphPlayback, HapReachesASinkThatTakesItUndecoded) {
  struct Row {
    const char* fixture;
    // Four characters and the terminating zero of the literal.
    char fourcc[5];
  };
  for (const Row& row : {Row{"hap_64x48.mov", "Hap1"}, Row{"hap_64x48.avi", "Hap1"}, Row{"hap_alpha_64x48.mov", "Hap5"},
                         Row{"hap_alpha_64x48.avi", "Hap5"}, Row{"hap_q_64x48.mov", "HapY"}, Row{"hap_q_64x48.avi", "HapY"},
                         Row{"hap_chunks4_64x48.mov", "Hap1"}}) {
    SCOPED_TRACE(row.fixture);
    const GUID hap = FourCCGuid(row.fourcc[0], row.fourcc[1], row.fourcc[2], row.fourcc[3]);
    GraphChain chain;
    // The sink would take decoded RGB32 as well, so connecting with the Hap subtype shows that the
    // graph prefers the direct path and doesn't insert a decoder when none is needed.
    ASSERT_EQ(chain.RenderVideo(MediaFixture(row.fixture),
                                {AcceptSubtype(MEDIATYPE_Video, hap), AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}),
              S_OK);
    EXPECT_EQ(chain.sink->ConnectedType().subtype, hap);
    EXPECT_FALSE(chain.HasFilterOfClass(CLSID_FwVideoDecoder));
    const auto samples = chain.PlayToEnd();
    EXPECT_EQ(samples.size(), 20u);
    // The frames are the stored packets, byte for byte.
    EXPECT_TRUE(Concatenate(samples) == ReferenceVideoPackets(MediaFixture(row.fixture)));
  }
}

// The counterpart of the test above: with RGB32 as the only accepted type, the same kind of file
// has to go through the decoder.
TEST(GraphPlayback, HapIsDecodedForASinkThatRefusesIt) {
  for (const char* name : {"hap_alpha_64x48.mov", "hap_64x48.avi"}) {
    SCOPED_TRACE(name);
    GraphChain chain;
    ASSERT_EQ(chain.RenderVideo(MediaFixture(name), {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
    EXPECT_TRUE(chain.HasFilterOfClass(CLSID_FwVideoDecoder));
    const auto samples = chain.PlayToEnd();
    const auto reference = ReferenceVideoFrames(MediaFixture(name), "bgra", 64, 48, 4);
    ASSERT_EQ(samples.size(), reference.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_TRUE(samples[i].data == reference[i]) << i;
  }
}

TEST(GraphPlayback, AudioFilesAsStreamsReachPcm) {
  struct Row {
    const char* fixture;
    // The type of the pin to start from, not of the sink: the plain audio files come from a reader
    // with a stream pin, while the MP4 sources already offer an audio pin.
    GUID major;
    bool exactLength;
  };
  for (const Row& row : {Row{"pcm_s16_stereo.wav", MEDIATYPE_Stream, true}, Row{"pcm_s16_stereo.aiff", MEDIATYPE_Stream, true},
                         Row{"pcm_s16_stereo.au", MEDIATYPE_Stream, true}, Row{"mp3_id3.mp3", MEDIATYPE_Stream, false},
                         Row{"aac_stereo.mp4", MEDIATYPE_Audio, true}, Row{"h264_aac_160x120.mp4", MEDIATYPE_Audio, true}}) {
    SCOPED_TRACE(row.fixture);
    GraphChain chain;
    ASSERT_EQ(chain.Render(MediaFixture(row.fixture), row.major, {AcceptSubtype(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}), S_OK);
    std::vector<int16_t> decoded = AsS16(Concatenate(chain.PlayToEnd()));
    const std::vector<int16_t> reference = ReferenceAudioS16(MediaFixture(row.fixture));
    // The MP3 may decode to more samples than the reference, and the surplus at the end is cut
    // off. A shorter result isn't padded, so missing audio still fails the size check.
    if (!row.exactLength && decoded.size() > reference.size()) decoded.resize(reference.size());
    EXPECT_EQ(decoded.size(), reference.size());
    EXPECT_TRUE(decoded == reference);
  }
}

// Checks the connection only, and nothing is played. The MIDI type stands in the subtype, below
// the major type for streams.
TEST(GraphPlayback, MidiOffersItsStreamToAMidiSink) {
  GraphChain chain;
  ASSERT_EQ(chain.Open(MidiFixture()), S_OK);
  TestPtr<CollectingSink> sink(CollectingSink::Create({AcceptSubtype(MEDIATYPE_Stream, MEDIATYPE_Midi)}));
  ASSERT_EQ(chain.graph->AddFilter(sink.get(), u"Sink"), S_OK);
  ASSERT_EQ(chain.builder->RenderStream(nullptr, &MEDIATYPE_Stream, chain.source.get(), nullptr, sink.get()), S_OK);
  EXPECT_EQ(sink->ConnectedType().subtype, MEDIATYPE_Midi);
}

// ---- RenderStream searching downstream ------------------------------------------------------------

TEST(GraphPlayback, RenderStreamFindsTheAudioOfTheInsertedSplitter) {
  const std::string path = MediaFixture("mpeg4_pcm_160x120.avi");
  GraphChain chain;
  // Rendering the video first puts the splitter into the graph. The audio search further down
  // starts from the same source filter and has to find the free pin behind it.
  ASSERT_EQ(chain.RenderVideo(path, {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
  // The reader has no audio pin; the AVI splitter downstream of it has.
  EXPECT_FALSE(OffersMajor(chain.source.get(), MEDIATYPE_Audio));
  TestPtr<RecordingRenderer> audio(RecordingRenderer::Create({AcceptSubtype(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}));
  ASSERT_EQ(chain.graph->AddFilter(audio.get(), u"AudioSink"), S_OK);
  ASSERT_EQ(chain.builder->RenderStream(nullptr, &MEDIATYPE_Audio, chain.source.get(), nullptr, audio.get()), S_OK);
  // A second search finds no free audio pin any more.
  TestPtr<RecordingRenderer> more(RecordingRenderer::Create({AcceptMajor(MEDIATYPE_Audio)}));
  ASSERT_EQ(chain.graph->AddFilter(more.get(), u"More"), S_OK);
  EXPECT_TRUE(FAILED(chain.builder->RenderStream(nullptr, &MEDIATYPE_Audio, chain.source.get(), nullptr, more.get())));
  // Taken out again so that only the two connected renderers take part in playback.
  ASSERT_EQ(chain.graph->RemoveFilter(more.get()), S_OK);

  const auto video = chain.PlayToEnd();
  // PlayToEnd deals with the video sink only. The audio renderer ends on its own, so its samples
  // are complete only after this wait.
  ASSERT_TRUE(audio->WaitForEndOfStream());
  EXPECT_EQ(video.size(), ReferenceVideoFrames(path, "bgra", 160, 120, 4).size());
  EXPECT_TRUE(AsS16(Concatenate(audio->Samples())) == ReferenceAudioS16(path));
}

// ---- preroll, presentation against the clock, rate -----------------------------------------------

TEST(GraphPlayback, PausePrerollsTheFirstFrameAndPresentsNothing) {
  const std::string path = MediaFixture("h264_160x120.mp4");
  const auto reference = ReferenceVideoFrames(path, "bgra", 160, 120, 4);
  // Frame 14 is used as a reference after the seek, so at least 15 frames must exist.
  ASSERT_GT(reference.size(), 14u);
  GraphChain chain;
  ASSERT_EQ(chain.RenderVideo(path, {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
  // This clock moves only when told to, and the test never moves it. No frame after the preroll
  // can fall due by the passing of real time.
  TestPtr<CManualClock> clock(CManualClock::Create(1000));
  ASSERT_EQ(chain.filter->SetSyncSource(clock.get()), S_OK);
  // Pause may report success before the change of state is complete, so any success code is
  // accepted. GetState then waits up to 20 seconds for the paused state.
  ASSERT_TRUE(SUCCEEDED(chain.control->Pause()));
  OAFilterState state = State_Stopped;
  EXPECT_EQ(chain.control->GetState(20000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  auto held = chain.sink->Prerolled();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].start, 0);
  EXPECT_TRUE(held[0].data == reference[0]);
  EXPECT_EQ(chain.sink->PresentedCount(), 0u);
  EXPECT_EQ(chain.Position(), 0);

  // A seek while paused prerolls the frame sought.
  ASSERT_EQ(chain.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  // Without this the wait below would be satisfied by the frame held before the seek.
  chain.sink->Clear();
  ASSERT_EQ(chain.SeekTo(14), S_OK);
  ASSERT_TRUE(chain.sink->WaitForPrerolled(1));
  held = chain.sink->Prerolled();
  EXPECT_EQ(held[0].start, 0);
  EXPECT_TRUE(held[0].data == reference[14]);
  EXPECT_EQ(chain.sink->PresentedCount(), 0u);
  // The sample time restarts at 0 after the seek, but the position is still told from the start of
  // the movie, here in frames.
  EXPECT_EQ(chain.Position(), 14);
}

// Steps a manual clock through the first frames and checks that each one is presented exactly
// when the clock reaches base + start / rate, not before.
void ExpectFramesPresentedOnTime(double rate) {
  SCOPED_TRACE(::testing::Message() << "rate " << rate);
  const std::string path = MediaFixture("hap_64x48.mov");
  GraphChain chain;
  ASSERT_EQ(chain.RenderVideo(path, {AcceptSubtype(MEDIATYPE_Video, FourCCGuid('H', 'a', 'p', '1'))}), S_OK);
  // A start of 5 seconds instead of 0 makes an error visible if a time relative to the start of
  // the run is mistaken for a clock time.
  constexpr REFERENCE_TIME kBase = 50'000'000;
  TestPtr<CManualClock> clock(CManualClock::Create(kBase));
  ASSERT_EQ(chain.filter->SetSyncSource(clock.get()), S_OK);
  // At normal speed no rate is set at all, so the check below also covers the default.
  if (rate != 1.0) ASSERT_EQ(chain.seeking->SetRate(rate), S_OK);
  double got = 0;
  ASSERT_EQ(chain.seeking->GetRate(&got), S_OK);
  EXPECT_EQ(got, rate);
  ASSERT_TRUE(SUCCEEDED(chain.control->Pause()));
  ASSERT_TRUE(chain.sink->WaitForPrerolled(1));
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(chain.sink->WaitForPresented(1));  // frame 0 is due at once
  constexpr size_t kFrames = 6;
  for (size_t k = 1; k < kFrames; ++k) {
    // For frame 3 the distance of 1200000 units becomes 600000 at rate 2 and 2400000 at rate 0.5,
    // so it is due at 50600000 or 52400000.
    const auto due = kBase + static_cast<REFERENCE_TIME>(static_cast<double>(k * kFrame25) / rate);
    // The clock may move only once the renderer has registered its wait. Otherwise the step to one
    // unit before the due time could pass unnoticed, and the check for an early frame would prove
    // nothing.
    clock->WaitForPendingAdvisesForTesting(1);  // the renderer waits for frame k
    clock->SetTime(due - 1);
    // Frames 0 to k - 1 have been presented by now, which makes k in total. The clock stands one
    // unit short of the due time of frame k.
    EXPECT_EQ(chain.sink->PresentedCount(), k) << "frame " << k << " early";
    clock->SetTime(due);
    ASSERT_TRUE(chain.sink->WaitForPresented(k + 1)) << "frame " << k;
  }
  const auto presented = chain.sink->Presented();
  for (size_t k = 0; k < kFrames; ++k) {
    // The start time in the sample is media time and ignores the rate. Only the clock time of the
    // presentation is scaled.
    EXPECT_EQ(presented[k].sample.start, static_cast<REFERENCE_TIME>(k) * kFrame25) << k;
    EXPECT_EQ(presented[k].clockTime, kBase + static_cast<REFERENCE_TIME>(static_cast<double>(k * kFrame25) / rate)) << k;
  }
  // The position runs at the rate: stream time played is clock time elapsed times the rate.
  EXPECT_EQ(chain.Position(), static_cast<LONGLONG>((kFrames - 1) * kFrame25));
  // Far past the end, the position is exactly the duration.
  clock->SetTime(kBase + 100 * 10'000'000LL);
  ASSERT_TRUE(chain.sink->WaitForEndOfStream());
  EXPECT_EQ(chain.sink->PresentedCount(), 20u);
  EXPECT_EQ(chain.Position(), chain.Duration());
}

TEST(GraphPlayback, RunPresentsFramesAtTheirTimesAgainstTheClock) { ExpectFramesPresentedOnTime(1.0); }
TEST(GraphPlayback, RateTwoPresentsTwiceAsFast) { ExpectFramesPresentedOnTime(2.0); }
TEST(GraphPlayback, RateOneHalfPresentsAtHalfSpeed) { ExpectFramesPresentedOnTime(0.5); }

// ---- seeking and position -------------------------------------------------------------------------

TEST(GraphPlayback, SeeksLandOnTheAskedFrame) {
  // The H.264 and MPEG-4 files have frames that depend on earlier ones. For those a seek may have
  // to decode from an earlier key frame, and none of that lead-in may reach the sink.
  for (const char* name : {"h264_160x120.mp4", "hap_64x48.avi", "mpeg4_pcm_160x120.avi", "hap_q_64x48.mov", "h264_160x120.mkv"}) {
    SCOPED_TRACE(name);
    GraphChain chain;
    ASSERT_EQ(chain.RenderVideo(MediaFixture(name), {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
    const auto all = chain.PlayToEnd();
    // The furthest target is 13 and two samples are read after each seek, so 16 frames are enough
    // for every index used below.
    ASSERT_GT(all.size(), 15u);
    ASSERT_EQ(chain.seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
    ASSERT_EQ(chain.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(static_cast<size_t>(chain.Duration()), all.size());
    EXPECT_EQ(chain.Position(), chain.Duration());  // at the end

    // Starts from the end of the movie and covers jumps back, to the very start, and forward.
    // Frame 13 comes twice, reached once from the end of a full run and once after seeking to 7.
    for (LONGLONG target : {13, 0, 7, 13}) {
      SCOPED_TRACE(::testing::Message() << "frame " << target);
      chain.sink->Clear();
      ASSERT_EQ(chain.SeekTo(target), S_OK);
      ASSERT_TRUE(chain.sink->WaitForEndOfStream());
      const auto after = chain.sink->Samples();
      ASSERT_EQ(after.size(), all.size() - static_cast<size_t>(target));
      // Stream times restart at zero at the new position.
      EXPECT_EQ(after[0].start, 0);
      EXPECT_EQ(after[1].start, kFrame25);
      EXPECT_TRUE(after[0].data == all[static_cast<size_t>(target)].data);
      EXPECT_TRUE(after.back().data == all.back().data);
      EXPECT_EQ(chain.Position(), chain.Duration());
    }
    // The same in media time.
    ASSERT_EQ(chain.seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    chain.sink->Clear();
    // Frame 9 lies at 9 * 400000 = 3600000, so the same frame is expected as with a frame number
    // of 9.
    ASSERT_EQ(chain.SeekTo(9 * kFrame25), S_OK);
    ASSERT_TRUE(chain.sink->WaitForEndOfStream());
    const auto after = chain.sink->Samples();
    ASSERT_EQ(after.size(), all.size() - 9);
    EXPECT_TRUE(after[0].data == all[9].data);
    EXPECT_EQ(chain.Position(), static_cast<LONGLONG>(all.size()) * kFrame25);
  }
}

TEST(GraphPlayback, PositionIsExactlyTheDurationAtTheEnd) {
  struct Row {
    const char* fixture;
    GUID major;
    GUID sinkMajor;
    // In units of 100 ns whatever the file: 8000000 for 20 frames, 12000000 for 30 frames, and
    // 10000000, one second, for the sound.
    LONGLONG duration;
  };
  for (const Row& row : {Row{"hap_64x48.avi", MEDIATYPE_Stream, MEDIATYPE_Video, 20 * kFrame25},
                         Row{"h264_160x120.mp4", MEDIATYPE_Video, MEDIATYPE_Video, 30 * kFrame25},
                         Row{"pcm_s16_stereo.wav", MEDIATYPE_Stream, MEDIATYPE_Audio, 10'000'000}}) {
    SCOPED_TRACE(row.fixture);
    GraphChain chain;
    ASSERT_EQ(chain.Render(MediaFixture(row.fixture), row.major, {AcceptMajor(row.sinkMajor)}), S_OK);
    EXPECT_EQ(chain.Duration(), row.duration);
    EXPECT_EQ(chain.Position(), 0);
    chain.PlayToEnd();
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    TestPtr<IMediaEvent> events;
    ASSERT_EQ(chain.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.out())), S_OK);
    // EC_COMPLETE once every renderer has ended; the position is exactly the duration then.
    bool complete = false;
    // Other events may come first and are passed over. Each wait lasts at most a second, so the
    // loop gives up after about 50 seconds or 50 events instead of hanging.
    for (int i = 0; i < 50 && !complete; ++i) {
      if (events->GetEvent(&code, &p1, &p2, 1000) != S_OK) continue;
      complete = code == EC_COMPLETE;
      // Every event received is released, wanted or not, because its parameters may own resources.
      // After a failed GetEvent there is nothing to free, so that case skips this line.
      events->FreeEventParams(code, p1, p2);
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(chain.Position(), row.duration);
    // Pausing after the end must not move the position, neither back to the last frame nor beyond
    // the duration.
    EXPECT_EQ(chain.control->Pause(), S_OK);
    EXPECT_EQ(chain.Position(), row.duration);
  }
}

}  // namespace
}  // namespace fw::media::testing
