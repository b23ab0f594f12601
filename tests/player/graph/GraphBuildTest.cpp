// Graph construction on real movies through the framework stand-in: which branches are built,
// which filters the graph holds under which names, and what the failure cases leave.
#include <gtest/gtest.h>

#include <dshow.h>
#include <streams.h>

#include <memory>
#include <string>

#include "MediaFixtures.h"
#include "graph/DirectShowGraph.h"
#include "renderer/DSMemoryRenderer.h"

namespace {

using fw::media::testing::MediaFixture;
using fw::media::testing::MidiFixture;
using fw::media::testing::ReadFileBytes;
using fw::media::testing::ToUtf16;

std::string E2eFixture(const std::string& name) { return std::string(FW_FIXTURE_DIR) + "/e2e/" + name; }

// COM for the test's thread, for the length of the test.
class GraphBuild : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0); }
  void TearDown() override { CoUninitialize(); }

  static bool Has(DirectShowGraph& graph, const std::u16string& name) {
    IBaseFilter* filter = nullptr;
    if (graph.graphBuilder->FindFilterByName(name.c_str(), &filter) != S_OK || filter == nullptr) return false;
    filter->Release();
    return true;
  }
  // The audio renderer's connected input: channels and bits per sample (0 and 0 when there
  // is no audio renderer or it is not connected).
  struct AudioInput {
    int channels = 0;
    int bits = 0;
  };
  static AudioInput AudioRendererInput(DirectShowGraph& graph) {
    AudioInput input;
    IBaseFilter* render = nullptr;
    if (graph.graphBuilder->FindFilterByName(u"AudioRender", &render) != S_OK) return input;
    IEnumPins* pins = nullptr;
    render->EnumPins(&pins);
    IPin* pin = nullptr;
    ULONG got = 0;
    while (pins != nullptr && pins->Next(1, &pin, &got) == S_OK) {
      AM_MEDIA_TYPE type{};
      if (pin->ConnectionMediaType(&type) == S_OK) {
        if (type.cbFormat >= sizeof(WAVEFORMATEX)) {
          const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
          input = {wfx->nChannels, wfx->wBitsPerSample};
        }
        FreeMediaType(type);
      }
      pin->Release();
    }
    if (pins != nullptr) pins->Release();
    render->Release();
    return input;
  }
};

struct BuildRow {
  const char* name;
  std::string path;
  bool delay, mixer;
  bool video;             // a renderer at the end of a video branch
  bool audioRender;       // "AudioRender" in the graph
  int audioChannels;      // of the audio renderer's input (0: not an audio stream)
  int audioBits;          // likewise
  bool mixerInGraph, delayInGraph;
};

TEST_F(GraphBuild, BranchesAndFilterNames) {
  const BuildRow rows[] = {
      {"video_only_avi", E2eFixture("solid_per_frame_bgra_64x48_10fps.avi"), true, true, true, false, 0, 0, false, false},
      {"avi_video_and_audio_plain", E2eFixture("solid_per_frame_bgra_chirp_64x48_10fps.avi"), false, false, true, true, 2,
       16, false, false},
      {"avi_audio_through_the_mixer", E2eFixture("solid_per_frame_bgra_chirp_64x48_10fps.avi"), false, true, true, true,
       8, 16, true, false},
      {"avi_audio_through_the_delay", E2eFixture("solid_per_frame_bgra_chirp_64x48_10fps.avi"), true, false, true, true,
       2, 16, false, true},
      {"mov_own_pins_video_and_audio", MediaFixture("h264_aac_160x120.mp4"), true, true, true, true, 8, 16, true, true},
      // The mixer reads 16-bit PCM only: 8-bit audio reaches it through a decoder, and what it
      // declares is the 16-bit PCM it writes.
      {"avi_u8_audio_plain", E2eFixture("solid_per_frame_bgra_u8_mono_chirp_64x48_10fps.avi"), false, false, true, true,
       1, 8, false, false},
      {"avi_u8_audio_through_the_mixer", E2eFixture("solid_per_frame_bgra_u8_mono_chirp_64x48_10fps.avi"), false, true,
       true, true, 8, 16, true, false},
      // Six channels are more than the mixer takes: the audio plays without it (which leaves
      // the graph), through the delay when that was asked for too.
      {"avi_6ch_audio_without_the_mixer", E2eFixture("solid_per_frame_bgra_s16_6ch_64x48_10fps.avi"), false, true, true,
       true, 6, 16, false, false},
      {"avi_6ch_audio_through_the_delay_only", E2eFixture("solid_per_frame_bgra_s16_6ch_64x48_10fps.avi"), true, true,
       true, true, 6, 16, false, true},
      // Plain audio files never get the two audio filters, even when asked for.
      {"wave_stream_without_filters", MediaFixture("pcm_s16_stereo.wav"), true, true, false, true, 2, 16, false, false},
      {"aiff_stream_without_filters", MediaFixture("pcm_s16_stereo.aiff"), true, true, false, true, 2, 16, false, false},
      {"mp3_stream_without_filters", MediaFixture("mp3_id3.mp3"), true, true, false, true, 2, 16, false, false},
      // MIDI goes to the MIDI renderer, also named "AudioRender".
      {"midi_stream", MidiFixture(), true, true, false, true, 0, 0, false, false},
      {"undecodable_video_with_audio", E2eFixture("undecodable_video_decodable_audio.mov"), false, false, false, true, 2,
       16, false, false},
      // In AVI the video branch fails behind the AVI splitter, which must stay for the audio.
      {"undecodable_video_with_audio_avi", E2eFixture("undecodable_video_decodable_audio.avi"), false, false, false, true, 2,
       16, false, false},
  };

  for (const BuildRow& row : rows) {
    SCOPED_TRACE(row.name);
    DirectShowGraph graph;
    ASSERT_GE(graph.CreateGraph(), 0);
    const std::u16string path = ToUtf16(row.path);
    ASSERT_TRUE(graph.OpenFile(path.c_str(), false));
    EXPECT_TRUE(Has(graph, path));  // the file source carries the path as its name
    ASSERT_TRUE(graph.BuildGraph(3, 0, true, true, row.delay, row.mixer));
    EXPECT_EQ(graph.sourceFilter, nullptr);  // released once built: the graph keeps it
    EXPECT_EQ(graph.renderer != nullptr, row.video);
    EXPECT_EQ(Has(graph, u"MemoryRender"), row.video);
    EXPECT_EQ(Has(graph, u"AudioRender"), row.audioRender);
    const AudioInput audio = AudioRendererInput(graph);
    EXPECT_EQ(audio.channels, row.audioChannels);
    EXPECT_EQ(audio.bits, row.audioBits);
    EXPECT_EQ(graph.audioMixer != nullptr, row.mixerInGraph);
    EXPECT_EQ(Has(graph, u"AudioMixer"), row.mixerInGraph);
    EXPECT_EQ(graph.audioDelay != nullptr, row.delayInGraph);
    EXPECT_EQ(Has(graph, u"AudioDelay"), row.delayInGraph);
    if (row.video) {
      EXPECT_EQ(graph.renderer->slotCount, 3);
      EXPECT_EQ(graph.renderer->readyThreshold, 0);
    }
    graph.FinishBuild(false);
    EXPECT_GT(graph.GetDurationSeconds(), 0.0f);
    EXPECT_EQ(graph.rotCookie, 0u);
    graph.Close();
    EXPECT_EQ(graph.graphBuilder, nullptr);
    EXPECT_EQ(graph.renderer, nullptr);
  }
}

// Memory sources: announced as AVI whatever they hold, the reader named "MemoryReader"; the
// buffered-playback ring sizes reach the renderer.
TEST_F(GraphBuild, MemorySources) {
  const std::vector<uint8_t> avi = ReadFileBytes(E2eFixture("solid_per_frame_bgra_64x48_10fps.avi"));
  ASSERT_FALSE(avi.empty());
  {
    DirectShowGraph graph;
    graph.CreateGraph();
    ASSERT_TRUE(graph.OpenMemory(avi.data(), static_cast<std::uint32_t>(avi.size())));
    EXPECT_TRUE(Has(graph, u"MemoryReader"));
    ASSERT_TRUE(graph.BuildGraph(4, 2, true, false, false, false));
    ASSERT_NE(graph.renderer, nullptr);
    EXPECT_EQ(graph.renderer->slotCount, 4);
    EXPECT_EQ(graph.renderer->readyThreshold, 2);
    EXPECT_NE(graph.sourceFilter, nullptr);  // the memory reader stays the wrapper's too
  }
  {
    const std::u16string path = ToUtf16(E2eFixture("solid_per_frame_bgra_64x48_10fps.avi"));
    DirectShowGraph graph;
    graph.CreateGraph();
    ASSERT_TRUE(graph.OpenFile(path.c_str(), true));
    EXPECT_NE(graph.fileData, nullptr);
    EXPECT_NE(graph.memStream, nullptr);
    EXPECT_TRUE(Has(graph, u"MemoryReader"));
    EXPECT_FALSE(Has(graph, path));
    EXPECT_TRUE(graph.BuildGraph(3, 0, true, false, false, false));
  }
  for (const char* notAvi : {"h264_160x120.mp4", "pcm_s16_stereo.wav", "garbage.bin"}) {
    SCOPED_TRACE(notAvi);
    const std::vector<uint8_t> bytes = ReadFileBytes(MediaFixture(notAvi));
    DirectShowGraph graph;
    graph.CreateGraph();
    ASSERT_TRUE(graph.OpenMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    EXPECT_FALSE(graph.BuildGraph(3, 0, true, true, true, true));
    EXPECT_EQ(graph.renderer, nullptr);
  }
}

TEST_F(GraphBuild, FailuresToOpen) {
  DirectShowGraph graph;
  graph.CreateGraph();
  EXPECT_FALSE(graph.OpenFile(u"/no/such/movie.avi", false));
  EXPECT_FALSE(graph.OpenFile(u"/no/such/movie.avi", true));
  EXPECT_FALSE(graph.OpenFile(nullptr, false));
  const std::u16string empty = ToUtf16(MediaFixture("empty.avi"));
  EXPECT_FALSE(graph.OpenFile(empty.c_str(), true));
  EXPECT_FALSE(graph.BuildGraph(3, 0, true, true, false, false));
}

// The optional running-object-table entry is made and revoked with the graph.
TEST_F(GraphBuild, RunningObjectTableRegistration) {
  DirectShowGraph graph;
  graph.CreateGraph();
  const std::u16string path = ToUtf16(E2eFixture("solid_per_frame_bgra_64x48_10fps.avi"));
  ASSERT_TRUE(graph.OpenFile(path.c_str(), false));
  ASSERT_TRUE(graph.BuildGraph(3, 0, true, false, false, false));
  graph.FinishBuild(true);
  EXPECT_NE(graph.rotCookie, 0u);
  graph.Close();
  EXPECT_EQ(graph.rotCookie, 0u);
}

}  // namespace
