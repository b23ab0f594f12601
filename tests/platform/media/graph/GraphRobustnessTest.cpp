// Graphs over damaged and hostile files, graphs closed in every state, the plug-in's own
// renderer at the end of a built graph, and 64-bit file offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "GraphTestUtil.h"
#include "platform/media/FfDecoders.h"
#include "platform/media/FfSplitter.h"
#include "memsource/MemReader.h"
#include "memsource/MemStream.h"
#include "renderer/DSMemoryRenderer.h"

namespace fw::media::testing {
namespace {

using namespace std::chrono_literals;

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint32_t Be32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

// Calls patch(offset) for every place `tag` occurs in the bytes.
void ForEachTag(std::vector<uint8_t>& bytes, const char* tag, const std::function<void(size_t)>& patch) {
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, tag, 4) == 0) patch(i);
}

// Hostile copies of good fixtures: lengths and counts that point far outside the data.
std::vector<std::string> HostileFixtures() {
  std::vector<std::string> paths;
  auto make = [&](const char* name, const char* from, const std::function<void(std::vector<uint8_t>&)>& patch) {
    std::vector<uint8_t> bytes = ReadFileBytes(MediaFixture(from));
    if (bytes.size() < 64) return;
    patch(bytes);
    paths.push_back(WriteFixture(name, bytes));
  };
  make("hostile_avi_dimensions.avi", "bgra_topdown_64x48.avi", [](auto& b) {
    ForEachTag(b, "strf", [&](size_t i) {
      if (i + 20 > b.size()) return;
      PutLe32(&b[i + 12], 0x7FFFFFFF);  // biWidth
      PutLe32(&b[i + 16], 0x80000001);  // biHeight
    });
  });
  make("hostile_avi_chunk_sizes.avi", "hap_64x48.avi", [](auto& b) {
    ForEachTag(b, "00dc", [&](size_t i) {
      if (i + 8 <= b.size()) PutLe32(&b[i + 4], 0xFFFFFF00u);
    });
  });
  make("hostile_avi_index.avi", "mpeg4_pcm_160x120.avi", [](auto& b) {
    ForEachTag(b, "idx1", [&](size_t i) {
      for (size_t e = i + 8; e + 16 <= b.size(); e += 16) {
        PutLe32(&b[e + 8], 0xFFFFFFF0u);   // offset
        PutLe32(&b[e + 12], 0x7FFFFFF0u);  // size
      }
    });
  });
  make("hostile_avi_rate.avi", "hap_64x48.avi", [](auto& b) {
    ForEachTag(b, "strh", [&](size_t i) {
      if (i + 36 > b.size()) return;
      PutLe32(&b[i + 28], 0);  // dwScale
      PutLe32(&b[i + 32], 0);  // dwRate
    });
  });
  make("hostile_hap_sections.avi", "hap_64x48.avi", [](auto& b) {
    // Every frame's section header claims a payload of almost 4 GiB.
    ForEachTag(b, "00dc", [&](size_t i) {
      if (i + 16 <= b.size() && b[i + 8] == 0 && b[i + 9] == 0 && b[i + 10] == 0) PutLe32(&b[i + 12], 0xFFFFFFF0u);
    });
  });
  make("hostile_mov_sample_sizes.mov", "hap_64x48.mov", [](auto& b) {
    ForEachTag(b, "stsz", [&](size_t i) {
      if (i + 16 > b.size()) return;
      const uint32_t count = Be32(&b[i + 12]);
      for (size_t e = i + 16, n = 0; n < count && e + 4 <= b.size(); e += 4, ++n) PutBe32(&b[e], 0x7FFFFFFF);
    });
  });
  make("hostile_mov_chunk_offsets.mov", "h264_aac_160x120.mp4", [](auto& b) {
    ForEachTag(b, "stco", [&](size_t i) {
      if (i + 12 > b.size()) return;
      const uint32_t count = Be32(&b[i + 8]);
      for (size_t e = i + 12, n = 0; n < count && e + 4 <= b.size(); e += 4, ++n) PutBe32(&b[e], 0xFFFFFF00u - static_cast<uint32_t>(n));
    });
  });
  make("hostile_mov_atom_size.mov", "hap_64x48.mov", [](auto& b) {
    ForEachTag(b, "trak", [&](size_t i) {
      if (i >= 4) PutBe32(&b[i - 4], 0xFFFFFFF0u);
    });
  });
  return paths;
}

// Renders whatever the file offers (video, else audio) and plays it to the end; a file that
// cannot be rendered is fine, a file that renders must end with end of stream.
void ExpectFailsOrEnds(const std::string& path) {
  SCOPED_TRACE(path);
  GraphChain chain;
  if (FAILED(chain.Open(path))) return;
  HRESULT hr = chain.RenderVideo(path, {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32),
                                        AcceptSubtype(MEDIATYPE_Video, FourCCGuid('H', 'a', 'p', '1'))});
  if (FAILED(hr)) return;
  chain.PlayToEnd();
  EXPECT_EQ(chain.control->Stop(), S_OK);
  // And once more from the start, after the damaged point was met.
  chain.sink->Clear();
  EXPECT_TRUE(SUCCEEDED(chain.control->Run()));
  EXPECT_TRUE(chain.sink->WaitForEndOfStream());
  EXPECT_EQ(chain.control->Stop(), S_OK);
}

TEST(GraphRobustness, BadFilesFailToConnectOrEndWithEndOfStream) {
  for (const char* name : {"garbage.bin", "empty.avi", "header_only_avi.avi", "truncated_bgra_64x48.avi", "truncated_hap_64x48.avi",
                           "truncated_h264_160x120.mp4", "truncated_mpeg4_pcm_160x120.avi", "corrupted_h264_160x120.mp4",
                           "corrupted_hap_64x48.avi", "corrupted_mpeg4_pcm_160x120.avi"}) {
    ExpectFailsOrEnds(MediaFixture(name));
  }
  // Damaged audio files through the audio parser.
  for (const char* name : {"truncated_pcm_s16_stereo.wav"}) {
    SCOPED_TRACE(name);
    GraphChain chain;
    if (FAILED(chain.Render(MediaFixture(name), MEDIATYPE_Stream, {AcceptSubtype(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}))) continue;
    chain.PlayToEnd();
    EXPECT_EQ(chain.control->Stop(), S_OK);
  }
}

TEST(GraphRobustness, HostileFilesFailToConnectOrEndWithEndOfStream) {
  const auto paths = HostileFixtures();
  ASSERT_EQ(paths.size(), 8u);
  for (const auto& path : paths) ExpectFailsOrEnds(path);
}

TEST(GraphRobustness, HostileHapFramesReachAHapSinkAsStored) {
  // The splitter does not look inside frames: checking HAP sections is the renderer's job.
  const auto paths = HostileFixtures();
  const auto hap = std::find_if(paths.begin(), paths.end(), [](auto& p) { return p.find("hostile_hap_sections") != std::string::npos; });
  ASSERT_NE(hap, paths.end());
  GraphChain chain;
  ASSERT_EQ(chain.RenderVideo(*hap, {AcceptSubtype(MEDIATYPE_Video, FourCCGuid('H', 'a', 'p', '1'))}), S_OK);
  EXPECT_EQ(chain.PlayToEnd().size(), 20u);
}

// Movies held in memory reach the AVI splitter through CMemReader, announced as AVI whatever
// they hold: data that is not AVI fails to connect; damaged AVI data ends with end of stream.
TEST(GraphRobustness, MemoryBlocksFailToConnectOrEndWithEndOfStream) {
  std::vector<std::string> paths;
  for (const char* name : {"hap_64x48.avi", "h264_160x120.mp4", "pcm_s16_stereo.wav", "garbage.bin", "empty.avi", "header_only_avi.avi",
                           "truncated_hap_64x48.avi", "corrupted_mpeg4_pcm_160x120.avi", "truncated_mpeg4_pcm_160x120.avi"})
    paths.push_back(MediaFixture(name));
  for (const auto& p : HostileFixtures()) paths.push_back(p);
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const bool isAvi = bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "AVI ", 4) == 0;
    CMemStream stream(bytes.data(), static_cast<LONGLONG>(bytes.size()));
    const CMediaType avi = CMemReader::AviStreamType();
    auto* reader = new CMemReader(&stream, &avi);
    reader->NonDelegatingAddRef();
    TestPtr<IBaseFilter> hold(static_cast<IBaseFilter*>(reader));
    GraphChain chain;
    ASSERT_EQ(chain.graph->AddFilter(hold.get(), u"MemoryReader"), S_OK);
    chain.sink.reset(RecordingRenderer::Create({AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32),
                                                AcceptSubtype(MEDIATYPE_Video, FourCCGuid('H', 'a', 'p', '1'))}));
    ASSERT_EQ(chain.graph->AddFilter(chain.sink.get(), u"Sink"), S_OK);
    const HRESULT hr = chain.builder->RenderStream(nullptr, &MEDIATYPE_Stream, hold.get(), nullptr, chain.sink.get());
    if (!isAvi) {
      EXPECT_TRUE(FAILED(hr));
      continue;
    }
    if (FAILED(hr)) continue;
    chain.PlayToEnd();
    EXPECT_EQ(chain.control->Stop(), S_OK);
    if (path == MediaFixture("hap_64x48.avi")) EXPECT_TRUE(Concatenate(chain.sink->Samples()) == ReferenceVideoPackets(path));
  }
}

// ---- closing ---------------------------------------------------------------------------------------

enum class CloseIn { Built, Paused, RunningOnAStoppedClock, RunningAtTheEnd, AfterStop };

const char* Name(CloseIn when) {
  switch (when) {
    case CloseIn::Built: return "built";
    case CloseIn::Paused: return "paused";
    case CloseIn::RunningOnAStoppedClock: return "running, waiting on the clock";
    case CloseIn::RunningAtTheEnd: return "running at the end";
    default: return "after stop";
  }
}

// While the renderers hold their first samples (paused), the splitter reads ahead by time and
// bytes: about half a second of each stream and a few of its largest packets, not a fixed
// number of packets.
TEST(GraphRobustness, ReadAheadIsBoundedByTimeAndBytes) {
  GraphChain chain;
  ASSERT_EQ(chain.RenderVideo(MediaFixture("long_h264_aac_32x24.mp4"), {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
  TestPtr<RecordingRenderer> audio(RecordingRenderer::Create({AcceptSubtype(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}));
  ASSERT_EQ(chain.graph->AddFilter(audio.get(), u"AudioSink"), S_OK);
  ASSERT_EQ(chain.builder->RenderStream(nullptr, &MEDIATYPE_Audio, chain.source.get(), nullptr, audio.get()), S_OK);
  TestPtr<CManualClock> clock(CManualClock::Create(1000));
  ASSERT_EQ(chain.filter->SetSyncSource(clock.get()), S_OK);
  chain.control->Pause();
  ASSERT_TRUE(chain.sink->WaitForPrerolled(1));
  auto* splitter = static_cast<CFfSplitter*>(chain.source.get());
  ASSERT_TRUE(splitter->WaitForReadAheadFullForTesting(10'000));
  for (int pin = 0; pin < 2; ++pin) {
    SCOPED_TRACE(pin);
    int64_t bytes = 0, span = 0;
    size_t packets = 0;
    splitter->QueuedForTesting(pin, &bytes, &span, &packets);
    EXPECT_GT(packets, 1u);
    EXPECT_LT(span, kUnitsPerSecond / 2);
    EXPECT_LT(packets, 40u);  // the 8-second movie has 200 video and 189 audio packets
  }
  chain.control->Stop();
}

TEST(GraphRobustness, AGraphIsAlwaysClosable) {
  for (const char* name : {"mpeg4_pcm_160x120.avi", "h264_aac_160x120.mp4", "hap_64x48.mov"}) {
    for (CloseIn when : {CloseIn::Built, CloseIn::Paused, CloseIn::RunningOnAStoppedClock, CloseIn::RunningAtTheEnd, CloseIn::AfterStop}) {
      SCOPED_TRACE(::testing::Message() << name << ", " << Name(when));
      auto chain = std::make_unique<GraphChain>();
      ASSERT_EQ(chain->RenderVideo(MediaFixture(name), {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
      TestPtr<RecordingRenderer> audio(RecordingRenderer::Create({AcceptSubtype(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}));
      ASSERT_EQ(chain->graph->AddFilter(audio.get(), u"AudioSink"), S_OK);
      const bool hasAudio =
          SUCCEEDED(chain->builder->RenderStream(nullptr, &MEDIATYPE_Audio, chain->source.get(), nullptr, audio.get()));
      EXPECT_EQ(hasAudio, std::string(name) != "hap_64x48.mov");
      TestPtr<CManualClock> clock(CManualClock::Create(1000));
      switch (when) {
        case CloseIn::Built:
          break;
        case CloseIn::Paused:
          ASSERT_EQ(chain->filter->SetSyncSource(clock.get()), S_OK);
          chain->control->Pause();
          ASSERT_TRUE(chain->sink->WaitForPrerolled(1));
          break;
        case CloseIn::RunningOnAStoppedClock:
          // The renderers wait for the clock, the decoders and the splitter for buffers.
          ASSERT_EQ(chain->filter->SetSyncSource(clock.get()), S_OK);
          chain->control->Run();
          ASSERT_TRUE(chain->sink->WaitForPresented(1));
          clock->WaitForPendingAdvisesForTesting(1);
          break;
        case CloseIn::RunningAtTheEnd:
          chain->PlayToEnd();
          if (hasAudio) ASSERT_TRUE(audio->WaitForEndOfStream());
          break;
        case CloseIn::AfterStop:
          ASSERT_EQ(chain->filter->SetSyncSource(clock.get()), S_OK);
          chain->control->Run();
          ASSERT_TRUE(chain->sink->WaitForPresented(1));
          FinishesWithin(30s, [&] { EXPECT_EQ(chain->control->Stop(), S_OK); }, "Stop");
          break;
      }
      // Let go of everything without stopping first: the graph stops and frees its filters.
      FinishesWithin(
          30s,
          [&] {
            chain->control.reset();
            audio.reset();
            chain.reset();
          },
          "Releasing the graph");
    }
  }
}

TEST(GraphRobustness, StopWhileWaitingOnTheClockThenRunPlaysOnFromThere) {
  const std::string path = MediaFixture("hap_64x48.avi");
  GraphChain chain;
  ASSERT_EQ(chain.RenderVideo(path, {AcceptSubtype(MEDIATYPE_Video, FourCCGuid('H', 'a', 'p', '1'))}), S_OK);
  TestPtr<CManualClock> clock(CManualClock::Create(1000));
  ASSERT_EQ(chain.filter->SetSyncSource(clock.get()), S_OK);
  ASSERT_TRUE(SUCCEEDED(chain.control->Run()));
  ASSERT_TRUE(chain.sink->WaitForPresented(1));
  clock->SetTime(1000 + 5 * 400000);  // frames 0..5 due
  ASSERT_TRUE(chain.sink->WaitForPresented(6));
  clock->WaitForPendingAdvisesForTesting(1);
  FinishesWithin(30s, [&] { EXPECT_EQ(chain.control->Stop(), S_OK); }, "Stop");
  const auto before = chain.sink->Samples();
  chain.sink->Clear();
  ASSERT_EQ(chain.filter->SetSyncSource(nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(chain.control->Run()));
  ASSERT_TRUE(chain.sink->WaitForEndOfStream());
  const auto after = chain.sink->Samples();
  const auto packets = ReferenceVideoPackets(path);
  // The whole movie was presented once, in order, split at the stop: the next run starts at
  // the position the stop left (frame 5) and stream times start at zero again.
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].start, 0);
  EXPECT_EQ(before.size() + after.size(), 21u);  // frame 5 is presented by both runs
  EXPECT_TRUE(after.front().data == before.back().data);
  std::vector<ReceivedSample> all(before.begin(), before.end() - 1);
  all.insert(all.end(), after.begin(), after.end());
  EXPECT_TRUE(Concatenate(all) == packets);
}

// Rates far below 1 on the system clock, and a MIDI file that claims centuries: samples and
// the end of the stream fall due far beyond anything the clock's thread can wait for in one
// go. The graph plays on, answers position queries and stops.
TEST(GraphRobustness, DueTimesCenturiesAheadNeverHoldTheCaller) {
  struct Row {
    const char* what;
    std::string path;
    bool midi;
    double rate;
  };
  const Row rows[] = {
      {"video at 1e-11", MediaFixture("hap_64x48.avi"), false, 1e-11},
      {"video at 1e-13", MediaFixture("hap_64x48.avi"), false, 1e-13},
      {"MIDI at 1e-11", MidiFixture(), true, 1e-11},
      {"MIDI at 1e-300", MidiFixture(), true, 1e-300},
      {"MIDI claiming centuries", CenturiesLongMidiFixture(), true, 1.0},
      {"MIDI claiming centuries at 1/16", CenturiesLongMidiFixture(), true, 1.0 / 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GraphChain chain;
    if (row.midi) {
      ASSERT_EQ(chain.Open(row.path), S_OK);
      TestPtr<IBaseFilter> midi = Create<IBaseFilter>(CLSID_AVIMIDIRender, IID_IBaseFilter);
      ASSERT_TRUE(midi);
      ASSERT_EQ(chain.graph->AddFilter(midi.get(), u"AudioRender"), S_OK);
      ASSERT_EQ(chain.builder->RenderStream(nullptr, &MEDIATYPE_Stream, chain.source.get(), nullptr, midi.get()), S_OK);
    } else {
      ASSERT_EQ(chain.RenderVideo(row.path, {AcceptSubtype(MEDIATYPE_Video, FourCCGuid('H', 'a', 'p', '1'))}), S_OK);
    }
    // The graph's own clock: the system clock.
    ASSERT_TRUE(SUCCEEDED(chain.control->Run()));
    if (!row.midi) ASSERT_TRUE(chain.sink->WaitForPresented(1));
    ASSERT_EQ(chain.seeking->SetRate(row.rate), S_OK);
    FinishesWithin(
        60s,
        [&] {
          const LONGLONG position = chain.Position();
          EXPECT_GE(position, 0);
          EXPECT_LT(position, chain.Duration());
          OAFilterState state = State_Stopped;
          EXPECT_EQ(chain.control->GetState(0, &state), S_OK);
          EXPECT_EQ(state, State_Running);
          EXPECT_EQ(chain.control->Stop(), S_OK);
          EXPECT_GE(chain.Position(), 0);
        },
        "Position and Stop");
  }
}

TEST(GraphRobustness, SplitterPinsHeldByOthersOutliveAReconnection) {
  const std::string path = MediaFixture("mpeg4_pcm_160x120.avi");
  GraphChain chain;
  ASSERT_EQ(chain.RenderVideo(path, {AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}), S_OK);
  // The video pin of the splitter, held by the test as any caller may hold it.
  TestPtr<IPin> decoderIn;
  ASSERT_EQ(FindPin(chain.source.get(), PINDIR_OUTPUT)->ConnectedTo(decoderIn.out()), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(decoderIn->QueryPinInfo(&info), S_OK);
  TestPtr<IBaseFilter> splitter(info.pFilter);
  TestPtr<IPin> video;
  ASSERT_EQ(FindOutputOfType(splitter.get(), MEDIATYPE_Video)->QueryInterface(IID_IPin, reinterpret_cast<void**>(video.out())), S_OK);
  // Breaking the splitter's input takes its streams away (and their connections).
  IPin* readerOut = FindPin(chain.source.get(), PINDIR_OUTPUT);
  TestPtr<IPin> splitterIn;
  ASSERT_EQ(readerOut->ConnectedTo(splitterIn.out()), S_OK);
  ASSERT_EQ(chain.graph->Disconnect(readerOut), S_OK);
  ASSERT_EQ(chain.graph->Disconnect(splitterIn.get()), S_OK);
  EXPECT_EQ(FindOutputOfType(splitter.get(), MEDIATYPE_Video), nullptr);
  // The held pin is still an object: unconnected, offering nothing, refusing connections.
  TestPtr<IPin> peer;
  EXPECT_EQ(video->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
  PIN_DIRECTION dir;
  EXPECT_EQ(video->QueryDirection(&dir), S_OK);
  TestPtr<RecordingRenderer> other(RecordingRenderer::Create({}));
  ASSERT_EQ(chain.graph->AddFilter(other.get(), u"Other"), S_OK);
  EXPECT_TRUE(FAILED(chain.graph->ConnectDirect(video.get(), other->GetInputPin(), nullptr)));
  // Connecting the input again makes new streams that play.
  ASSERT_EQ(chain.graph->ConnectDirect(readerOut, splitterIn.get(), nullptr), S_OK);
  ASSERT_EQ(chain.graph->RemoveFilter(chain.sink.get()), S_OK);
  chain.sink.reset(RecordingRenderer::Create({AcceptSubtype(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)}));
  ASSERT_EQ(chain.graph->AddFilter(chain.sink.get(), u"Sink"), S_OK);
  ASSERT_EQ(chain.builder->RenderStream(nullptr, &MEDIATYPE_Video, chain.source.get(), nullptr, chain.sink.get()), S_OK);
  EXPECT_EQ(chain.PlayToEnd().size(), ReferenceVideoFrames(path, "bgra", 160, 120, 4).size());
}

// ---- the plug-in's renderer at the end of the graph ---------------------------------------------------

TEST(GraphRobustness, MemoryRendererGetsHapUndecodedOnlyWhenItTakesNativeFormats) {
  struct Row {
    const char* fixture;
    int32_t nativeFormat;  // FrameFormat with native formats accepted
  };
  for (const Row& row : {Row{"hap_64x48.mov", 9}, Row{"hap_64x48.avi", 9}, Row{"hap_alpha_64x48.mov", 10}, Row{"hap_alpha_64x48.avi", 10},
                         Row{"hap_q_64x48.mov", 11}, Row{"hap_q_64x48.avi", 11}}) {
    for (bool native : {true, false}) {
      SCOPED_TRACE(::testing::Message() << row.fixture << (native ? ", native" : ", RGB only"));
      GraphChain chain;
      ASSERT_EQ(chain.Open(MediaFixture(row.fixture)), S_OK);
      HRESULT status = S_OK;
      auto* renderer = new DSMemoryRenderer(nullptr, &status, 3, 0, native);
      renderer->NonDelegatingAddRef();
      TestPtr<IBaseFilter> hold(renderer);
      ASSERT_EQ(chain.graph->AddFilter(renderer, u"MemoryRender"), S_OK);
      const GUID& major = OffersMajor(chain.source.get(), MEDIATYPE_Video) ? MEDIATYPE_Video : MEDIATYPE_Stream;
      ASSERT_EQ(chain.builder->RenderStream(nullptr, &major, chain.source.get(), nullptr, renderer), S_OK);
      EXPECT_EQ(renderer->frameFormat, native ? row.nativeFormat : 0);
      EXPECT_EQ(chain.HasFilterOfClass(CLSID_FwVideoDecoder), !native);
      EXPECT_EQ(renderer->width, 64);
      EXPECT_EQ(renderer->height, 48);
      EXPECT_EQ(renderer->bottomUp, 0);  // DXT rows are top-down; the decoder offers top-down RGB first
      ASSERT_EQ(chain.filter->SetSyncSource(nullptr), S_OK);
      ASSERT_TRUE(SUCCEEDED(chain.control->Run()));
      for (int i = 0; i < 3000 && renderer->framesReceived.load() < 20; ++i) std::this_thread::sleep_for(10ms);
      // 20 frames; the first is counted twice when the run found it held as the preroll frame
      // (it is stored again at run), which depends on the streaming thread's timing.
      EXPECT_GE(renderer->framesReceived.load(), 20u);
      EXPECT_LE(renderer->framesReceived.load(), 21u);
      EXPECT_NE(renderer->GetNewestFrameData(), nullptr);
    }
  }
}

// Decoded video into the plug-in's renderer: YUY2 with native formats (4:2:0 pictures), RGB32
// without. Every picture is converted straight into a slot the renderer lent to the decoder's
// sample (no sample of its allocator takes memory of its own), and the slots hold the frames
// as FFmpeg makes them.
TEST(GraphRobustness, MemoryRendererTakesDecodedPicturesIntoItsOwnSlots) {
  const std::string path = MediaFixture("h264_160x120.mp4");
  for (bool native : {false, true}) {
    SCOPED_TRACE(native ? "native formats" : "RGB only");
    const auto reference = native ? ReferenceVideoFrames(path, "yuyv422", 160, 120, 2, "fast_bilinear")
                                  : ReferenceVideoFrames(path, "bgra", 160, 120, 4);
    ASSERT_EQ(reference.size(), 30u);
    GraphChain chain;
    ASSERT_EQ(chain.Open(path), S_OK);
    HRESULT status = S_OK;
    auto* renderer = new DSMemoryRenderer(nullptr, &status, 40, 0, native);  // room for every frame
    renderer->NonDelegatingAddRef();
    TestPtr<IBaseFilter> hold(renderer);
    ASSERT_EQ(chain.graph->AddFilter(renderer, u"MemoryRender"), S_OK);
    ASSERT_EQ(chain.builder->RenderStream(nullptr, &MEDIATYPE_Video, chain.source.get(), nullptr, renderer), S_OK);
    EXPECT_EQ(renderer->frameFormat, native ? 1 : 0);
    TestPtr<IMemInputPin> input;
    ASSERT_EQ(renderer->GetInputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.out())), S_OK);
    TestPtr<IMemAllocator> allocator;
    ASSERT_EQ(input->GetAllocator(allocator.out()), S_OK);
    TestPtr<IMediaEvent> events;
    ASSERT_EQ(chain.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.out())), S_OK);
    ASSERT_EQ(chain.filter->SetSyncSource(nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(chain.control->Run()));
    bool complete = false;
    for (int i = 0; i < 50 && !complete; ++i) {
      long code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (events->GetEvent(&code, &p1, &p2, 1000) != S_OK) continue;
      complete = code == EC_COMPLETE;
      events->FreeEventParams(code, p1, p2);
    }
    ASSERT_TRUE(complete);
    EXPECT_EQ(renderer->LoansForTesting(), 30u);
    EXPECT_EQ(static_cast<CDeferredMemAllocator*>(allocator.get())->BuffersWithMemoryForTesting(), 0);
    for (size_t i = 0; i < reference.size(); ++i) {
      SCOPED_TRACE(i);
      const PinnedFrame frame = renderer->PinFrameAtTime(static_cast<REFERENCE_TIME>(i) * 400000 + 200000);
      ASSERT_TRUE(frame);
      EXPECT_TRUE(std::equal(reference[i].begin(), reference[i].end(), frame.Data()));
    }
  }
}

TEST(GraphRobustness, MemoryRendererSeesBottomUpRowsOfABottomUpAvi) {
  GraphChain chain;
  ASSERT_EQ(chain.Open(BottomUpAviFixture()), S_OK);
  HRESULT status = S_OK;
  auto* renderer = new DSMemoryRenderer(nullptr, &status, 3, 0, false);
  renderer->NonDelegatingAddRef();
  TestPtr<IBaseFilter> hold(renderer);
  ASSERT_EQ(chain.graph->AddFilter(renderer, u"MemoryRender"), S_OK);
  ASSERT_EQ(chain.builder->RenderStream(nullptr, &MEDIATYPE_Stream, chain.source.get(), nullptr, renderer), S_OK);
  EXPECT_EQ(renderer->bottomUp, 1);
  EXPECT_EQ(renderer->frameFormat, 0);
  EXPECT_FALSE(chain.HasFilterOfClass(CLSID_FwVideoDecoder));
}

// ---- 64-bit offsets -----------------------------------------------------------------------------------

// A stream that serves a real AVI file with more than 4 GiB of JUNK chunks put in before its
// 'movi' list: the movie's frames lie past 4 GiB in a file that is never written. The chunks
// are small enough (under 1 MB) that the AVI reader skips them as ordinary header chunks.
class GapStream final : public CAsyncStream {
 public:
  GapStream(std::vector<uint8_t> file, uint64_t gap) : m_file(std::move(file)) {
    for (size_t i = 12; i + 12 <= m_file.size(); ++i)
      if (std::memcmp(&m_file[i], "LIST", 4) == 0 && std::memcmp(&m_file[i + 8], "movi", 4) == 0) {
        m_split = i;
        break;
      }
    m_gap = (gap + kJunkChunk - 1) / kJunkChunk * kJunkChunk;
    m_length = m_file.size() + m_gap;
  }
  bool Valid() const { return m_split != 0; }
  uint64_t FirstMovieByte() const { return m_split + m_gap; }
  int64_t HighestReadEnd() const { return m_highest.load(); }

  HRESULT SetPosition(LONGLONG llPos) override {
    if (llPos < 0) return E_INVALIDARG;
    m_position = static_cast<uint64_t>(llPos);
    return S_OK;
  }
  HRESULT Read(BYTE* pbBuffer, DWORD dwBytesToRead, BOOL, DWORD* pdwBytesRead) override {
    const uint64_t pos = m_position;
    const uint64_t n = pos >= m_length ? 0 : std::min<uint64_t>(dwBytesToRead, m_length - pos);
    Fill(pbBuffer, pos, n);
    m_position += n;
    if (pdwBytesRead != nullptr) *pdwBytesRead = static_cast<DWORD>(n);
    int64_t seen = m_highest.load();
    while (static_cast<int64_t>(pos + n) > seen && !m_highest.compare_exchange_weak(seen, static_cast<int64_t>(pos + n))) {
    }
    return n == dwBytesToRead ? S_OK : S_FALSE;
  }
  LONGLONG Size(LONGLONG* pSizeAvailable) override {
    if (pSizeAvailable != nullptr) *pSizeAvailable = static_cast<LONGLONG>(m_length);
    return static_cast<LONGLONG>(m_length);
  }
  DWORD Alignment() override { return 1; }
  void Lock() override { m_lock.Lock(); }
  void Unlock() override { m_lock.Unlock(); }

 private:
  static constexpr uint64_t kJunkChunk = 1u << 19;  // header and body

  // Copies virtual bytes [pos, pos + n) to dst: the file's head, the JUNK chunks, its tail.
  void Fill(uint8_t* dst, uint64_t pos, uint64_t n) const {
    const uint64_t end = pos + n;
    for (uint64_t at = pos; at < end;) {
      if (at < m_split) {
        const uint64_t k = std::min<uint64_t>(end, m_split) - at;
        std::memcpy(dst + (at - pos), &m_file[at], k);
        at += k;
      } else if (at < m_split + m_gap) {
        const uint64_t chunk = (at - m_split) / kJunkChunk;
        const uint64_t chunkStart = m_split + chunk * kJunkChunk;
        const uint64_t k = std::min<uint64_t>(end, chunkStart + kJunkChunk) - at;
        uint8_t header[8] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
        PutLe32(header + 4, static_cast<uint32_t>(kJunkChunk - 8));
        std::memset(dst + (at - pos), 0, k);
        for (uint64_t inChunk = at - chunkStart; inChunk < 8 && inChunk < at - chunkStart + k; ++inChunk)
          dst[chunkStart + inChunk - pos] = header[inChunk];
        at += k;
      } else {
        const uint64_t k = end - at;
        std::memcpy(dst + (at - pos), &m_file[at - m_gap], k);
        at += k;
      }
    }
  }

  std::vector<uint8_t> m_file;
  size_t m_split = 0;
  uint64_t m_gap = 0;
  uint64_t m_length = 0;
  uint64_t m_position = 0;
  std::atomic<int64_t> m_highest{0};
  CCritSec m_lock;
};

class GapReader final : public CAsyncReader {
 public:
  GapReader(GapStream* stream, HRESULT* phr) : CAsyncReader("GapReader", nullptr, stream, phr) {
    m_mt.SetType(&MEDIATYPE_Stream);
    m_mt.SetSubtype(&MEDIASUBTYPE_Avi);
  }
};

TEST(GraphRobustness, AviFramesPastFourGibibytesPlayAndSeek) {
  const std::string path = MediaFixture("hap_64x48.avi");
  constexpr uint64_t kGap = 5ull << 30;
  GapStream stream(ReadFileBytes(path), kGap);
  ASSERT_TRUE(stream.Valid());
  ASSERT_GT(stream.FirstMovieByte(), 1ull << 32);
  HRESULT hr = S_OK;
  auto* reader = new GapReader(&stream, &hr);
  reader->NonDelegatingAddRef();
  TestPtr<IBaseFilter> hold(static_cast<IBaseFilter*>(reader));
  {
    GraphChain chain;
    ASSERT_EQ(chain.graph->AddFilter(hold.get(), u"GapReader"), S_OK);
    chain.sink.reset(RecordingRenderer::Create({AcceptSubtype(MEDIATYPE_Video, FourCCGuid('H', 'a', 'p', '1'))}));
    ASSERT_EQ(chain.graph->AddFilter(chain.sink.get(), u"Sink"), S_OK);
    ASSERT_EQ(chain.builder->RenderStream(nullptr, &MEDIATYPE_Stream, hold.get(), nullptr, chain.sink.get()), S_OK);
    const auto samples = chain.PlayToEnd();
    EXPECT_GT(static_cast<uint64_t>(stream.HighestReadEnd()), stream.FirstMovieByte());
    EXPECT_EQ(samples.size(), 20u);
    EXPECT_TRUE(Concatenate(samples) == ReferenceVideoPackets(path));
    EXPECT_EQ(chain.Duration(), 20 * 400000);

    ASSERT_EQ(chain.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    chain.sink->Clear();
    ASSERT_EQ(chain.SeekTo(11), S_OK);
    ASSERT_TRUE(chain.sink->WaitForEndOfStream());
    const auto after = chain.sink->Samples();
    ASSERT_EQ(after.size(), 9u);
    EXPECT_TRUE(after[0].data == samples[11].data);
    chain.control->Stop();
  }
}

}  // namespace
}  // namespace fw::media::testing
