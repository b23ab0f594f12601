// The audio renderer against a real sound server (SoundServer.h): what it plays reaches the
// sink complete, in order and with the volume and balance applied; pausing and stopping cork
// its stream; and a server that stops answering never holds up the streaming thread or the
// graph's state changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DshowTestHarness.h"
#include "MediaFixtures.h"
#include "SoundServer.h"
#include "platform/media/audio/DSoundRenderer.h"
#include "platform/media/audio/PcmFormat.h"

namespace fw::media {
namespace {

using testing::kPatience;
using testing::MonitorRecorder;
using testing::ReturnsPromptly;
using testing::SoundServer;

// Its samples say where they are (tests/fixtures/media.sh), 1.2 s of 48 kHz stereo.
const char kRampMovie[] = "mpeg4_pcm_ramp_64x48.mov";

struct StereoFrame {
  int l, r;
};

// An odd sample at the end, half a frame, is dropped.
std::vector<StereoFrame> Frames(const std::vector<int16_t>& interleaved) {
  std::vector<StereoFrame> frames(interleaved.size() / 2);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = {interleaved[2 * i], interleaved[2 * i + 1]};
  return frames;
}

// What the sink played, without its silence (before, between and after the stream's audio).
std::vector<StereoFrame> Heard(const std::vector<int16_t>& recorded) {
  // A frame is dropped only when both channels are 0. Comparing the result with a source by count
  // therefore needs a source without all-zero frames, and gains that do not round both channels to
  // 0.
  std::vector<StereoFrame> heard;
  for (const StereoFrame& f : Frames(recorded))
    if (f.l != 0 || f.r != 0) heard.push_back(f);
  return heard;
}

// Counts by the same rule as Heard without building a vector, because it runs inside WaitFor with
// the recorder's lock held, over the whole recording on each wake-up.
std::size_t HeardCount(const std::vector<int16_t>& recorded) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) n += (recorded[i] != 0 || recorded[i + 1] != 0) ? 1 : 0;
  return n;
}

// lround takes halves away from zero while the renderer takes them to even: 1001 * 0.5 is 501 here
// and 500 there. The tolerance of 1 in HeardInOrder absorbs this.
int Scaled(int sample, float gain) {
  return std::clamp(static_cast<int>(std::lround(sample * static_cast<double>(gain))), -32768, 32767);
}

// Every source frame was heard, once, in order, scaled by the gains (to within rounding). On
// failure, says where the heard audio departs from the source.
::testing::AssertionResult HeardInOrder(const std::vector<StereoFrame>& heard, const std::vector<StereoFrame>& source,
                                        float leftGain, float rightGain) {
  auto matches = [&](const StereoFrame& h, std::size_t i) {
    return std::abs(h.l - Scaled(source[i].l, leftGain)) <= 1 && std::abs(h.r - Scaled(source[i].r, rightGain)) <= 1;
  };
  std::ostringstream faults;
  int reported = 0;
  std::size_t expected = 0;  // the source frame the next heard frame should be
  // Stops after 8 faults, which bounds both the message and the work, since a fault may scan the
  // whole source.
  for (std::size_t h = 0; h < heard.size() && reported < 8; ++h) {
    if (expected < source.size() && matches(heard[h], expected)) {
      ++expected;
      continue;
    }
    std::size_t found = source.size();
    // Searches from the start, so audio played a second time is reported with its earlier
    // position.
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (matches(heard[h], i)) {
        found = i;
        break;
      }
    }
    faults << "\n  heard frame " << h << " (" << heard[h].l << ", " << heard[h].r << "): expected source frame "
           << expected << ", is " << (found < source.size() ? std::to_string(found) : std::string("none"));
    ++reported;
    // Picks up after the frame found, so one gap makes one fault: if source frames 0, 1, 4, 5 are
    // heard, the third is reported as 4 instead of 2, and 5 then matches. A frame found nowhere
    // leaves the expected position as it was.
    expected = found < source.size() ? found + 1 : expected;
  }
  // The size check catches a missing tail, which the loop cannot see because it walks only what
  // was heard.
  if (reported == 0 && heard.size() == source.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << heard.size() << " frames heard of " << source.size() << faults.str();
}

// Polls the server (it has no event to wait on) until pred holds, at most kPatience.
template <typename Pred>
bool ServerSoon(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Tested before the deadline, so pred runs at least once even when the time is already up.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class SoundServerTest : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, so the tests can rely on an
  // answering server and a connected recorder.
  void SetUp() override {
    const std::string missing = SoundServer::MissingTools();
    if (!missing.empty()) {
      GTEST_SKIP() << "no sound server to test against: " << missing
                   << " not installed (./run installs pulseaudio and pulseaudio-utils)";
    }
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(recorder.Start());
    // A started parec is not yet a connected one; without this wait the beginning of the audio
    // could go unrecorded. The short listing prints one line per recording stream, so one newline
    // means one recorder.
    ASSERT_TRUE(ServerSoon([&] { return Lines(server.Ctl("list short source-outputs")) == 1; }))
        << "the recorder never reached the server";
  }

  static int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

  std::vector<bool> Corked() const { return server.StreamsCorked(); }

  SoundServer server;
  MonitorRecorder recorder;  // stopped before the server
};

// A movie through the filter graph manager into the audio renderer, on the system clock.
struct MoviePlayback {
  // The control, event and audio interfaces are all queried from this one graph object.
  TestPtr<IGraphBuilder> graph;
  TestPtr<ICaptureGraphBuilder2> builder;
  TestPtr<IMediaControl> control;
  TestPtr<IMediaEvent> events;
  TestPtr<IBasicAudio> basicAudio;
  TestPtr<IBaseFilter> source;
  TestPtr<IBaseFilter> renderer;

  MoviePlayback() {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(graph.out()));
    CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                     reinterpret_cast<void**>(builder.out()));
    builder->SetFiltergraph(graph.get());
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.out()));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.out()));
    graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(basicAudio.out()));
  }
  // Stops the graph while the interface pointers are still held, so a test that fails midway does
  // not release a running graph.
  ~MoviePlayback() {
    if (control) control->Stop();
  }

  // The renderer is created and added by hand, so that RenderStream ends the audio branch in it.
  // Returns the first failing result.
  HRESULT Build(const std::string& path) {
    const std::u16string wide = testing::ToUtf16(path);
    HRESULT hr = graph->AddSourceFilter(wide.c_str(), wide.c_str(), source.out());
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(renderer.out()));
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(renderer.get(), u"AudioRender");
    if (FAILED(hr)) return hr;
    return builder->RenderStream(nullptr, &MEDIATYPE_Audio, source.get(), nullptr, renderer.get());
  }

  // Other events may come before the completion; they are freed and skipped. The timeout of 30000
  // ms applies to each GetEvent call, not to the whole wait.
  bool WaitForComplete() {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    const long timeoutMs = static_cast<long>(std::chrono::milliseconds(kPatience).count());
    while (events->GetEvent(&code, &p1, &p2, timeoutMs) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE) return true;
    }
    return false;
  }
};

struct LevelsRow {
  const char* name;
  LONG volume;   // hundredths of a decibel
  LONG balance;  // -10000 .. 10000
};

// Found by googletest through overload lookup; without it a parameter would be printed as raw
// bytes.
void PrintTo(const LevelsRow& row, std::ostream* os) { *os << row.name; }

class SoundServerLevels : public SoundServerTest, public ::testing::WithParamInterface<LevelsRow> {};

TEST_P(SoundServerLevels, AMovieReachesTheSinkInOrderAtItsVolumeAndBalance) {
  const LevelsRow& row = GetParam();
  const std::string path = testing::MediaFixture(kRampMovie);
  const std::vector<StereoFrame> source = Frames(testing::ReferenceAudioS16(path));
  // An empty reference would match an empty recording, so more than one second of audio is
  // required first.
  ASSERT_GT(source.size(), 48000u);
  PcmFormat stereo;
  stereo.channels = 2;
  stereo.channelMask = 3;
  // The expected factors come from the same function the renderer's arithmetic is tested with in
  // PcmFormatTest.cpp. A balance of 3000, for example, gives the left channel 10^(-3000 / 2000),
  // about 0.032, and leaves the right at 1.
  const auto gains = ChannelGains(stereo, row.volume, row.balance);

  MoviePlayback play;
  ASSERT_EQ(play.Build(path), S_OK);
  // Set after Build, when the renderer is in the graph, and before Run, so the first buffer is
  // already scaled.
  ASSERT_EQ(play.basicAudio->put_Volume(row.volume), S_OK);
  ASSERT_EQ(play.basicAudio->put_Balance(row.balance), S_OK);
  ASSERT_TRUE(SUCCEEDED(play.control->Run()));
  ASSERT_TRUE(play.WaitForComplete());
  // Completion in the graph does not mean the last samples have passed through the monitor and
  // parec's pipe, so the recorder is given time to catch up. Frames in excess are left for
  // HeardInOrder to find.
  EXPECT_TRUE(recorder.WaitFor([&](const std::vector<int16_t>& r) { return HeardCount(r) >= source.size(); }))
      << HeardCount(recorder.Samples()) << " frames heard of " << source.size();
  EXPECT_TRUE(HeardInOrder(Heard(recorder.Samples()), source, gains[0], gains[1]));
}

// The row names become part of the test names, so they are limited to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Levels, SoundServerLevels,
                         ::testing::Values(LevelsRow{"full", 0, 0}, LevelsRow{"quieter", -600, 0},
                                           LevelsRow{"to_the_right", 0, 3000}, LevelsRow{"quieter_to_the_left", -1200, -2500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundServerTest, PausingAndStoppingCorkTheStreamAndNothingIsLostOrRepeated) {
  const std::string path = testing::MediaFixture(kRampMovie);
  const std::vector<StereoFrame> source = Frames(testing::ReferenceAudioS16(path));
  MoviePlayback play;
  ASSERT_EQ(play.Build(path), S_OK);
  ASSERT_TRUE(SUCCEEDED(play.control->Run()));
  // Pause once the sink plays the movie.
  ASSERT_TRUE(recorder.WaitFor([](const std::vector<int16_t>& r) { return HeardCount(r) >= 9600; }));
  // 9600 frames are 0.2 s of the 1.2 s movie, so the pause falls in the middle of the audio.
  ASSERT_TRUE(SUCCEEDED(play.control->Pause()));
  // Comparing with a one-element vector also checks that there is exactly one stream; a second one
  // would fail the test.
  EXPECT_TRUE(ServerSoon([&] { return Corked() == std::vector<bool>{true}; })) << server.Ctl("list sink-inputs");
  ASSERT_TRUE(SUCCEEDED(play.control->Run()));
  EXPECT_TRUE(ServerSoon([&] { return Corked() == std::vector<bool>{false}; })) << server.Ctl("list sink-inputs");
  ASSERT_TRUE(play.WaitForComplete());
  EXPECT_TRUE(recorder.WaitFor([&](const std::vector<int16_t>& r) { return HeardCount(r) >= source.size(); }))
      << HeardCount(recorder.Samples()) << " frames heard of " << source.size();
  // The silence of the pause is already filtered out by Heard, so a difference here means frames
  // lost, repeated or changed around the pause.
  EXPECT_TRUE(HeardInOrder(Heard(recorder.Samples()), source, 1.0f, 1.0f));
  ASSERT_TRUE(SUCCEEDED(play.control->Stop()));
  // The stream is expected to remain on the server after Stop, corked; a closed one would give an
  // empty list.
  EXPECT_TRUE(ServerSoon([&] { return Corked() == std::vector<bool>{true}; })) << server.Ctl("list sink-inputs");
}

// The renderer on a hand-built graph with a manual clock, fed 100 ms buffers of stereo PCM.
struct PushPlayback {
  // Starts at 1000, the same value Start passes to Run, so stream time 0 is due at once.
  CManualClock* clock = CManualClock::Create(1000);
  TestPtr<TestPushSource> src{TestPushSource::Create(MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16))};
  TestPtr<IBaseFilter> renderer;
  std::unique_ptr<TestGraph> graph = std::make_unique<TestGraph>();
  // Start time of the next buffer in 100 ns units, carried over between calls of Push.
  REFERENCE_TIME next = 0;

  ::testing::AssertionResult Start() {
    if (FAILED(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(renderer.out()))))
      return ::testing::AssertionFailure() << "no audio renderer";
    graph->Add(src.get(), u"Source");
    graph->Add(renderer.get(), u"AudioRender");
    auto* audio = dynamic_cast<CDSoundRender*>(renderer.get());
    if (audio == nullptr) return ::testing::AssertionFailure() << "not the framework's audio renderer";
    if (graph->Connect(src->OutputPin(), audio->GetInputPin()) != S_OK) return ::testing::AssertionFailure() << "no connection";
    graph->SetClock(clock);
    graph->Pause();
    if (FAILED(graph->Run(1000))) return ::testing::AssertionFailure() << "does not run";
    return ::testing::AssertionSuccess();
  }
  // Queues count buffers after the ones before and makes them all due.
  void Push(int count) {
    const std::vector<BYTE> block(4800 * 4, 0x11);
    // After the loop next is the end of the last buffer. Setting the clock there makes the buffers
    // due, and an end of stream queued afterwards as well, with no further clock step.
    for (int i = 0; i < count; ++i, next += UNITS / 10) src->PushAsync(TestSample::Bytes(block).Times(next, next + UNITS / 10));
    clock->SetTime(1000 + next);
  }
  // The graph is stopped and the source's queue has run out before anything is released. The null
  // checks allow a second call.
  void Release() {
    if (graph) graph->Stop();
    if (src) src->WaitIdle();
    graph.reset();
    renderer.reset();
    src.reset();
  }
  // The graph was given this clock, so the clock's reference is dropped after the graph is gone.
  ~PushPlayback() {
    Release();
    clock->Release();
  }
};

struct FrozenRow {
  const char* name;
  // When true, the server is frozen before any buffer is pushed; when false, once the stream is
  // listed on the server.
  bool frozenBeforeTheStreamOpens;
};

void PrintTo(const FrozenRow& row, std::ostream* os) { *os << row.name; }

class SoundServerFrozen : public SoundServerTest, public ::testing::WithParamInterface<FrozenRow> {};

TEST_P(SoundServerFrozen, AServerThatStopsAnsweringNeverHoldsUpTheRenderer) {
  // Held by pointer so that the teardown itself can be timed as the last step.
  auto play = std::make_unique<PushPlayback>();
  ASSERT_TRUE(play->Start());
  auto thaw = [&] { server.Thaw(); };
  if (GetParam().frozenBeforeTheStreamOpens) {
    server.Freeze();
  } else {
    play->Push(1);
    ASSERT_TRUE(ReturnsPromptly("the first buffer", [&] { play->src->WaitIdle(); }, thaw));
    // Has to come before Freeze, because the list is read with pactl, which needs an answering
    // server.
    ASSERT_TRUE(ServerSoon([&] { return Corked().size() == 1; })) << "the stream never reached the server";
    server.Freeze();
  }
  // Many times what the server and our side buffer: a writer that waits for room would stall.
  play->Push(40);
  // The 40 buffers are 4 s of audio, 768000 bytes, all due at once. Should a step stall, thaw lets
  // it finish and the server stays thawed, so the steps after a first failure no longer run
  // against a frozen server.
  EXPECT_TRUE(ReturnsPromptly("the streaming thread", [&] { play->src->WaitIdle(); }, thaw));
  play->src->EndOfStreamAsync();
  EXPECT_TRUE(ReturnsPromptly("end of stream", [&] { play->graph->WaitForEvent(EC_COMPLETE); }, thaw));
  EXPECT_TRUE(ReturnsPromptly("pausing", [&] { play->graph->Pause(); }, thaw));
  EXPECT_TRUE(ReturnsPromptly("running", [&] { play->graph->Run(1000); }, thaw));
  EXPECT_TRUE(ReturnsPromptly("stopping", [&] { play->graph->Stop(); }, thaw));
  // play is null from here on; the thaw callback uses only the server, so it can still run during
  // this step.
  EXPECT_TRUE(ReturnsPromptly("releasing the renderer", [&] { play.reset(); }, thaw));
  server.Thaw();
}

INSTANTIATE_TEST_SUITE_P(Server, SoundServerFrozen,
                         ::testing::Values(FrozenRow{"stops_while_playing", false},
                                           FrozenRow{"stops_before_the_stream_opens", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::media
