// When the renderer may try the machine's sound server, and what it does when none answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "DshowTestHarness.h"
#include "platform/media/audio/DSoundRenderer.h"
#include "platform/media/audio/SoundOutput.h"

namespace fw::media {
namespace {

// Sets (or with nullopt unsets) an environment variable for its scope.
class ScopedEnv {
 public:
  // An empty string sets the variable to an empty value, which differs from nullopt. The name is
  // kept as a pointer, so it must outlive this object; the callers here pass literals.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Holds nullopt when the variable did not exist, so the destructor unsets it rather than leaving
  // it empty.
  std::optional<std::string> old_;
};

TEST(SoundOutput, AServerIsTriedOnlyWhereOneMayBeReachable) {
  const std::string runtime = (std::filesystem::temp_directory_path() / ("fw_runtime_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(runtime + "/pulse");
  const std::string emptyRuntime = runtime + "/empty";
  std::filesystem::create_directories(emptyRuntime);
  // A plain one-byte file stands where the socket would be: the row that uses it expects true, so
  // existence is enough and nothing has to listen.
  std::ofstream(runtime + "/pulse/native").put('x');
  struct Row {
    const char* what;
    std::optional<std::string> mode, server, xdg;
    bool reachable;
  };
  const Row rows[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, false},
      {"PULSE_SERVER", std::nullopt, "unix:/nonexistent", std::nullopt, true},
      {"empty PULSE_SERVER", std::nullopt, "", std::nullopt, false},
      {"runtime dir with a socket", std::nullopt, std::nullopt, runtime, true},
      {"runtime dir without one", std::nullopt, std::nullopt, emptyRuntime, false},
      {"silent wins over a server", "silent", "unix:/nonexistent", runtime, false},
      {"another mode changes nothing", "auto", "unix:/nonexistent", std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Scoped to the loop body, so a row's values are undone before the next row, and settings of
    // the machine running the test do not leak in.
    ScopedEnv mode("FRAMEWELL_AUDIO", row.mode), server("PULSE_SERVER", row.server), xdg("XDG_RUNTIME_DIR", row.xdg);
    EXPECT_EQ(SoundServerMayBeReachable(), row.reachable);
  }
  std::filesystem::remove_all(runtime);
}

TEST(SoundOutput, AServerThatDoesNotAnswerLeavesTheRendererSilentAndPaced) {
  // The client library (when installed) fails to connect; the renderer plays on silently.
  ScopedEnv mode("FRAMEWELL_AUDIO", std::nullopt), server("PULSE_SERVER", "unix:/nonexistent/socket"),
      xdg("XDG_RUNTIME_DIR", std::nullopt), autospawn("PULSE_AUTOSPAWN", "no");
  PcmFormat f;
  f.channels = 2;
  f.samplesPerSec = 48000;
  f.bitsPerSample = 16;
  f.blockAlign = 4;
  f.channelMask = 3;
  EXPECT_EQ(OpenSoundOutput(f, 48000), nullptr);

  // Created outside the block below, so the graph and filters are gone before the final Release.
  CManualClock* clock = CManualClock::Create(1000);
  {
    TestPtr<TestPushSource> src(TestPushSource::Create(MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16)));
    TestPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(renderer.out())),
              S_OK);
    auto* audio = dynamic_cast<CDSoundRender*>(renderer.get());
    TestGraph graph;
    graph.Add(src.get(), u"Source");
    graph.Add(renderer.get(), u"AudioRender");
    ASSERT_EQ(graph.Connect(src->OutputPin(), audio->GetInputPin()), S_OK);
    graph.SetClock(clock);
    graph.Pause();
    ASSERT_TRUE(SUCCEEDED(graph.Run(1000)));
    // 4800 frames of 4 bytes at 48 kHz. The graph runs from clock time 1000, so a sample stamped t
    // is due at 1000 + t.
    const std::vector<BYTE> block(4800 * 4, 1);  // 100 ms
    src->PushAsync(TestSample::Bytes(block).Times(0, UNITS / 10));
    src->PushAsync(TestSample::Bytes(block).Times(UNITS / 10, UNITS / 5));
    src->EndOfStreamAsync();
    clock->WaitForPendingAdvisesForTesting(1);  // the second buffer waits for 100 ms
    // The count is stable here: a pending advise means the streaming thread has finished the first
    // buffer and is blocked on the second.
    EXPECT_EQ(audio->RenderedCountForTesting(), 1);
    clock->SetTime(1000 + UNITS / 10);
    clock->WaitForPendingAdvisesForTesting(1);  // end of stream waits for 200 ms
    EXPECT_EQ(audio->RenderedCountForTesting(), 2);
    // Both buffers are rendered, but completion has to wait until the second one's end time, 200
    // ms.
    EXPECT_EQ(graph.CountEvents(EC_COMPLETE), 0u);
    clock->SetTime(1000 + UNITS / 5);
    graph.WaitForEvent(EC_COMPLETE);
    // Stop comes before WaitIdle, and both before the filters are released at the end of the
    // block.
    graph.Stop();
    src->WaitIdle();
  }
  clock->Release();
}

}  // namespace
}  // namespace fw::media
