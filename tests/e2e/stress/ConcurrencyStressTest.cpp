// The whole plug-in under concurrency, as the engine drives it: a scripting thread that loads,
// plays, seeks, reloads and frees several players in a loop, a render thread that sends the
// render event faster than 60 Hz with a real OpenGL context, and the movies' own streaming
// threads writing frames. The run is bounded by time and by iterations, so a slow machine
// still finishes; a hang aborts through the watchdog.
//
// A second test drives shared handles from several scripting threads at once, as scripts that
// load on worker threads do: any thread may load, play, seek, read or free any handle while the
// others use it.
//
// What it catches: crashes and sanitizer reports (the suite runs under ASan and TSan), a
// deadlock between the three kinds of thread, and a render pass that sees a half-replaced
// player: every player's engine texture fits exactly the movie it was set for, so an upload
// of one movie's frame into the texture of another shows as an OpenGL error on the render
// thread. At the end every player must still load and show its first frame correctly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <cstdio>
#include <map>
#include <random>
#include <utility>

#include "StressSupport.h"
#include "platform/gl/HeadlessGLContext.h"

namespace {

using namespace std::chrono_literals;
using stress::Movie;
using stress::Plugin;
using stress::RenderLoop;

void* GLHandle(std::uint32_t name) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)); }

// What the engine side knows of one player.
struct EnginePlayer {
  std::int32_t handle = -1;
  int movie = -1;  // index of the loaded movie, -1 when none is loaded
};

class ConcurrencyStress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Plugin::Get().Error().empty()) << Plugin::Get().Error();
    api_ = &Plugin::Get().Api();
    ASSERT_TRUE(api_->Init());
    api_->SetUnityFeatures(false, false);
    // Video only, audio and video, native layouts (packed YUV, DXT from HAP), two sizes.
    movies_ = {{"media/bgra_topdown_64x48.avi", false},
               {"media/h264_160x120.mp4", false},
               {"media/yuy2_64x48.avi", true},
               {"media/hap_64x48.mov", true},
               {"media/mpeg4_pcm_160x120.avi", false},
               {"media/h264_aac_160x120.mp4", false}};
    for (Movie& movie : movies_) {
      std::string error;
      ASSERT_TRUE(stress::ProbeMovie(*api_, movie, error)) << error;
    }
    render_ = std::make_unique<RenderLoop>(*api_);
    std::string error;
    ASSERT_TRUE(render_->Start(std::chrono::microseconds(8000), error)) << error;  // 125 Hz
  }

  void TearDown() override {
    if (api_ != nullptr) api_->Deinit();
    render_.reset();
    if (api_ != nullptr) api_->SetUnityFeatures(false, false);
  }

  // The engine texture of player slot `slot` for movie `m`, made on the render thread once.
  std::uint32_t TextureFor(int slot, int m) {
    const auto key = std::make_pair(slot, m);
    auto found = textures_.find(key);
    if (found != textures_.end()) return found->second;
    const Movie& movie = movies_[static_cast<std::size_t>(m)];
    const std::uint32_t name = render_->MakeTexture(movie.format, movie.width, movie.height);
    textures_[key] = name;
    return name;
  }

  // Hands the texture to the player. A block texture's size is read through OpenGL, which needs
  // the render thread's context, so it is set there (as an OpenGL engine does); the others are
  // set from the scripting thread, racing the render pass.
  void SetTexture(int slot, const EnginePlayer& p) {
    const std::uint32_t name = TextureFor(slot, p.movie);
    ASSERT_NE(name, 0u);
    if (stress::IsBlockFormat(movies_[static_cast<std::size_t>(p.movie)].format)) {
      render_->Call([&] { api_->SetTexturePointer(p.handle, GLHandle(name)); });
    } else {
      api_->SetTexturePointer(p.handle, GLHandle(name));
    }
  }

  const host::FramewellApi* api_ = nullptr;
  std::vector<Movie> movies_;
  std::unique_ptr<RenderLoop> render_;
  std::map<std::pair<int, int>, std::uint32_t> textures_;
};

TEST_F(ConcurrencyStress, ScriptingThreadLoadsAndFreesPlayersWhileTheRenderThreadUploads) {
  const host::FramewellApi& api = *api_;
  const bool slow = stress::SanitizerBuild();
  const auto budget = slow ? 6s : 3s;
  const int maxIterations = slow ? 4000 : 6000;
  constexpr int kPlayers = 4;

  stress::Watchdog watchdog("concurrency stress", 90s);
  std::array<EnginePlayer, kPlayers> players;
  for (EnginePlayer& p : players) {
    p.handle = api.GetInstanceHandle();
    ASSERT_GE(p.handle, 0);
  }

  std::mt19937 rng(20260101u);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  std::vector<std::uint8_t> pixels(160 * 120 * 4);
  int loads = 0, loadsOk = 0, frees = 0, deinits = 0, copies = 0, iterations = 0;
  bool sawUpload = false;

  const auto start = std::chrono::steady_clock::now();
  while (iterations < maxIterations && std::chrono::steady_clock::now() - start < budget) {
    ++iterations;
    const int slot = pick(kPlayers);
    EnginePlayer& p = players[static_cast<std::size_t>(slot)];
    const int action = pick(100);
    if (action < 22) {
      watchdog.Touch("load");
      const int m = pick(static_cast<int>(movies_.size()));
      const Movie& movie = movies_[static_cast<std::size_t>(m)];
      const bool buffered = pick(3) == 0;
      const bool delay = pick(2) == 0;
      const bool mixer = pick(2) == 0;
      bool ok = false;
      const int how = pick(3);  // by path, read into memory, from the engine's memory
      switch (how) {
        case 0:
          ok = api.LoadMovie(p.handle, movie.path.c_str(), false, movie.native, delay, mixer, buffered);
          break;
        case 1:
          ok = api.LoadMovie(p.handle, movie.path.c_str(), true, movie.native, delay, mixer, buffered);
          break;
        default:
          ok = api.LoadMovieFromMemory(p.handle, movie.bytes.data(), static_cast<std::uint32_t>(movie.bytes.size()),
                                       movie.native, delay, mixer, buffered);
          break;
      }
      ++loads;
      // Memory is served as AVI data: other containers fail to load from memory.
      EXPECT_EQ(ok, how == 0 || stress::IsAvi(movie.name)) << movie.name << ", load kind " << how;
      p.movie = ok ? m : -1;
      if (ok) {
        ++loadsOk;
        EXPECT_EQ(api.GetWidth(p.handle), movie.width) << movie.name;
        EXPECT_EQ(api.GetFormat(p.handle), movie.format) << movie.name;
        SetTexture(slot, p);
        if (pick(2) == 0) api.Play(p.handle);
      }
    } else if (action < 27) {
      watchdog.Touch("failed load");
      // A load that fails closes what was open.
      const std::u16string missing = stress::ToUtf16(stress::FixturePath("media/no_such_movie.avi"));
      EXPECT_FALSE(api.LoadMovie(p.handle, missing.c_str(), false, false, false, false, false));
      EXPECT_EQ(api.GetWidth(p.handle), 0);
      p.movie = -1;
    } else if (action < 40) {
      watchdog.Touch("play");
      api.Play(p.handle);
    } else if (action < 45) {
      watchdog.Touch("pause");
      api.Pause(p.handle);
    } else if (action < 48) {
      watchdog.Touch("stop");
      api.Stop(p.handle);
    } else if (action < 58) {
      watchdog.Touch("seek");
      switch (pick(3)) {
        case 0: api.SeekFrames(p.handle, pick(40)); break;
        case 1: api.SeekSeconds(p.handle, static_cast<float>(pick(12)) / 10.0f); break;
        default: api.SeekUnit(p.handle, static_cast<float>(pick(11)) / 10.0f); break;
      }
    } else if (action < 62) {
      watchdog.Touch("free");
      // The freed slot is handed out again (lowest free first), with no movie.
      api.FreeInstanceHandle(p.handle);
      ++frees;
      p.handle = api.GetInstanceHandle();
      ASSERT_GE(p.handle, 0);
      EXPECT_EQ(api.GetWidth(p.handle), 0);
      p.movie = -1;
    } else if (action < 66) {
      watchdog.Touch("frame buffer size");
      if (pick(2) == 0) api.SetFrameBufferSize(p.handle, pick(4), pick(5));
      else api.FlushBuffers(p.handle);
    } else if (action < 76) {
      watchdog.Touch("frame copy");
      std::int32_t number = -2;
      if (api.GetFramePixels(p.handle, pixels.data(), 160, 120, &number)) ++copies;
      std::int32_t seen = api.GetLastFrameUploaded(p.handle);
      if (seen >= 0) sawUpload = true;
    } else if (action < 86) {
      watchdog.Touch("queries");
      api.IsFinishedPlaying(p.handle);
      api.GetCurrentPositionFrames(p.handle);
      api.GetCurrentPositionSeconds(p.handle);
      api.IsNextFrameReadyForGrab(p.handle);
      api.GetCaptureFrameRate(p.handle);
      const std::int64_t t = api.GetLastFrameBufferedTime(p.handle);
      api.GetFrameFromBufferAtTime(p.handle, t);
      api.GetLastFrameBuffered(p.handle);
      api.GetTexturePointer(p.handle);
    } else if (action < 94) {
      watchdog.Touch("audio and rate");
      static const float kMatrix[8] = {1, 0.5f, 0, 0, 0.25f, 0, 0, 1};
      api.SetVolume(p.handle, static_cast<float>(pick(11)) / 10.0f);
      api.SetAudioBalance(p.handle, static_cast<float>(pick(21) - 10) / 10.0f);
      api.SetAudioDelay(p.handle, pick(200));
      api.SetAudioChannelMatrix(p.handle, kMatrix, 8);
      api.SetPlaybackRate(p.handle, pick(2) == 0 ? 1.0f : 2.0f);
      api.SetLooping(p.handle, pick(2) == 0);
    } else if (action < 98) {
      watchdog.Touch("features");
      // The render pass switches between the upload pass and the direct OpenGL pass.
      api.SetUnityFeatures(false, pick(2) == 0);
    } else if (pick(10) == 0) {
      watchdog.Touch("deinit");
      // Every player goes at once while the render pass runs; the engine starts over.
      api.Deinit();
      ++deinits;
      ASSERT_TRUE(api.Init());
      for (EnginePlayer& each : players) {
        each.handle = api.GetInstanceHandle();
        ASSERT_GE(each.handle, 0);
        each.movie = -1;
      }
    }
    // One engine frame: Update for every player.
    watchdog.Touch("update");
    for (const EnginePlayer& each : players) api.Update(each.handle);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("stress: %d iterations in %.2f s: %d loads (%d loaded), %d frees, %d deinits, %d frame copies, "
              "%llu render events, %llu OpenGL errors\n",
              iterations, seconds, loads, loadsOk, frees, deinits, copies,
              static_cast<unsigned long long>(render_->Events()),
              static_cast<unsigned long long>(render_->GLErrors()));

  EXPECT_GT(loadsOk, 0);
  EXPECT_GE(render_->Events(), 10u);
  EXPECT_EQ(render_->GLErrors(), 0u) << "first OpenGL error 0x" << std::hex << render_->FirstGLError();

  // Afterwards every player still loads and shows its first frame, through both passes.
  watchdog.Touch("final check");
  for (bool direct : {false, true}) {
    api.SetUnityFeatures(false, direct);
    for (int slot = 0; slot < kPlayers; ++slot) {
      SCOPED_TRACE(testing::Message() << "player " << slot << (direct ? ", direct pass" : ", upload pass"));
      EnginePlayer& p = players[static_cast<std::size_t>(slot)];
      p.movie = 0;  // the 64x48 BGRA movie
      const Movie& movie = movies_[0];
      ASSERT_TRUE(api.LoadMovie(p.handle, movie.path.c_str(), false, false, false, false, false));
      SetTexture(slot, p);
      // Paused on its first frame: wait (generously) until the render pass has uploaded it.
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (api.GetLastFrameUploaded(p.handle) < 0 && std::chrono::steady_clock::now() < deadline) {
        watchdog.Touch("final upload");
        render_->WaitEvents(1, 1000ms);
      }
      const std::int32_t uploaded = api.GetLastFrameUploaded(p.handle);
      ASSERT_GE(uploaded, 0);
      std::vector<std::uint8_t> expected(static_cast<std::size_t>(movie.width) * movie.height * 4);
      std::int32_t number = -1;
      ASSERT_TRUE(api.GetFramePixels(p.handle, expected.data(), movie.width, movie.height, &number));
      ASSERT_EQ(number, uploaded);
      std::vector<std::uint8_t> shown;
      const std::uint32_t name = TextureFor(slot, 0);
      render_->Call([&] { shown = headless_gl::ReadTextureBGRA(name); });
      EXPECT_TRUE(shown == expected) << "the texture does not hold the player's frame";
    }
  }

  // Deinit with the render pass still running, then a few more render events over nothing.
  watchdog.Touch("last deinit");
  api.Deinit();
  EXPECT_TRUE(render_->WaitEvents(3, 10000ms));
  EXPECT_EQ(render_->GLErrors(), 0u);
}

// Several scripting threads share four handles and call every kind of export on them at random
// while the render thread uploads: a handle may be freed, handed out again or reloaded by one
// thread while another is in a call on it. Any answer is allowed then (another thread may have
// closed the movie a moment before); what must not happen is a crash, a sanitizer report or a
// deadlock, and afterwards the plug-in must still load and show a movie.
TEST_F(ConcurrencyStress, ScriptingThreadsShareHandlesWhileTheRenderThreadUploads) {
  const host::FramewellApi& api = *api_;
  const bool slow = stress::SanitizerBuild();
  const auto budget = slow ? 6s : 3s;
  const int maxCallsPerThread = slow ? 1500 : 3000;
  constexpr int kThreads = 4;
  constexpr int kSlots = 4;

  stress::Watchdog watchdog("shared-handle stress", 90s);
  std::array<std::atomic<std::int32_t>, kSlots> handles;
  for (std::atomic<std::int32_t>& h : handles) {
    h = api.GetInstanceHandle();
    ASSERT_GE(h.load(), 0);
  }
  // Engine textures for the movies decoded to BGRA, made now on the render thread; a thread
  // hands one to a player it has just loaded (another thread may have replaced the movie by
  // then: an upload of the wrong size is an OpenGL error, not a fault of ours, so the OpenGL
  // error count is not checked here).
  std::vector<std::uint32_t> textures(movies_.size(), 0);
  for (std::size_t m = 0; m < movies_.size(); ++m)
    if (!stress::IsBlockFormat(movies_[m].format) && !movies_[m].native) textures[m] = TextureFor(0, static_cast<int>(m));

  std::atomic<long> loads{0}, loadsOk{0}, frees{0}, copies{0}, calls{0};
  const auto start = std::chrono::steady_clock::now();
  auto scripting = [&](int index) {
    std::mt19937 rng(20260202u + static_cast<unsigned>(index));
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::vector<std::uint8_t> pixels(160 * 120 * 4);
    for (int i = 0; i < maxCallsPerThread && std::chrono::steady_clock::now() - start < budget; ++i) {
      calls.fetch_add(1);
      std::atomic<std::int32_t>& slot = handles[static_cast<std::size_t>(pick(kSlots))];
      const std::int32_t h = slot.load();
      const int action = pick(100);
      if (action < 15) {
        watchdog.Touch("load");
        const int m = pick(static_cast<int>(movies_.size()));
        const Movie& movie = movies_[static_cast<std::size_t>(m)];
        const bool buffered = pick(3) == 0;
        bool ok = false;
        if (stress::IsAvi(movie.name) && pick(2) == 0) {
          ok = api.LoadMovieFromMemory(h, movie.bytes.data(), static_cast<std::uint32_t>(movie.bytes.size()),
                                       movie.native, pick(2) == 0, pick(2) == 0, buffered);
        } else {
          ok = api.LoadMovie(h, movie.path.c_str(), pick(2) == 0, movie.native, pick(2) == 0, pick(2) == 0, buffered);
        }
        loads.fetch_add(1);
        if (ok) {
          loadsOk.fetch_add(1);
          if (textures[static_cast<std::size_t>(m)] != 0) api.SetTexturePointer(h, GLHandle(textures[static_cast<std::size_t>(m)]));
          if (pick(2) == 0) api.Play(h);
        }
      } else if (action < 27) {
        watchdog.Touch("play, pause, stop");
        switch (pick(4)) {
          case 0: api.Pause(h); break;
          case 1: api.Stop(h); break;
          default: api.Play(h); break;
        }
      } else if (action < 39) {
        watchdog.Touch("seek");
        switch (pick(3)) {
          case 0: api.SeekFrames(h, pick(40)); break;
          case 1: api.SeekSeconds(h, static_cast<float>(pick(12)) / 10.0f); break;
          default: api.SeekUnit(h, static_cast<float>(pick(11)) / 10.0f); break;
        }
      } else if (action < 44) {
        watchdog.Touch("free");
        // Freed and handed out again; another thread may take the freed slot first, so the
        // new handle goes where the old one was only if no other thread changed that entry.
        api.FreeInstanceHandle(h);
        frees.fetch_add(1);
        const std::int32_t fresh = api.GetInstanceHandle();
        std::int32_t expected = h;
        if (!slot.compare_exchange_strong(expected, fresh) && fresh != expected) api.FreeInstanceHandle(fresh);
      } else if (action < 50) {
        watchdog.Touch("frame buffer");
        if (pick(2) == 0) api.SetFrameBufferSize(h, pick(4), pick(5));
        else api.FlushBuffers(h);
      } else if (action < 62) {
        watchdog.Touch("frame copy");
        std::int32_t number = -2;
        if (api.GetFramePixels(h, pixels.data(), 160, 120, &number)) copies.fetch_add(1);
        api.GetLastFrameUploaded(h);
        api.IsNextFrameReadyForGrab(h);
      } else if (action < 80) {
        watchdog.Touch("queries");
        api.IsFinishedPlaying(h);
        api.GetCurrentPositionFrames(h);
        api.GetCurrentPositionSeconds(h);
        api.GetWidth(h);
        api.GetHeight(h);
        api.GetFormat(h);
        api.GetDurationSeconds(h);
        api.GetDurationFrames(h);
        api.GetFrameRate(h);
        api.GetCaptureFrameRate(h);
        api.IsOrientedTopDown(h);
        api.GetFrameFromBufferAtTime(h, api.GetLastFrameBufferedTime(h));
        api.GetLastFrameBuffered(h);
        api.GetTexturePointer(h);
        api.GetAudioBalance(h);
        api.GetPlaybackRate(h);
      } else if (action < 90) {
        watchdog.Touch("audio and rate");
        static const float kMatrix[8] = {1, 0.5f, 0, 0, 0.25f, 0, 0, 1};
        api.SetVolume(h, static_cast<float>(pick(11)) / 10.0f);
        api.SetAudioBalance(h, static_cast<float>(pick(21) - 10) / 10.0f);
        api.SetAudioDelay(h, pick(200));
        api.SetAudioChannelMatrix(h, kMatrix, 8);
        api.SetPlaybackRate(h, pick(2) == 0 ? 1.0f : 2.0f);
        api.SetLooping(h, pick(2) == 0);
      } else if (action < 93 && index == 0) {
        watchdog.Touch("features");
        api.SetUnityFeatures(false, pick(2) == 0);  // upload pass or direct OpenGL pass
      } else {
        watchdog.Touch("update");
        for (const std::atomic<std::int32_t>& each : handles) api.Update(each.load());
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(scripting, i);
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("shared-handle stress: %ld calls on %d threads in %.2f s: %ld loads (%ld loaded), %ld frees, "
              "%ld frame copies, %llu render events\n",
              calls.load(), kThreads, seconds, loads.load(), loadsOk.load(), frees.load(), copies.load(),
              static_cast<unsigned long long>(render_->Events()));
  EXPECT_GT(loadsOk.load(), 0);
  EXPECT_GE(render_->Events(), 10u);

  // Afterwards: every handle frees, and a new player on a thread of its own loads and shows
  // its first frame.
  watchdog.Touch("final check");
  for (const std::atomic<std::int32_t>& h : handles) api.FreeInstanceHandle(h.load());
  api.SetUnityFeatures(false, false);
  const Movie& movie = movies_[0];
  std::int32_t handle = -1;
  std::thread([&] {
    handle = api.GetInstanceHandle();
    EXPECT_TRUE(api.LoadMovie(handle, movie.path.c_str(), false, false, false, false, false));
  }).join();
  ASSERT_GE(handle, 0);
  api.SetTexturePointer(handle, GLHandle(TextureFor(1, 0)));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (api.GetLastFrameUploaded(handle) < 0 && std::chrono::steady_clock::now() < deadline) {
    watchdog.Touch("final upload");
    render_->WaitEvents(1, 1000ms);
  }
  EXPECT_GE(api.GetLastFrameUploaded(handle), 0);
  api.Deinit();
  EXPECT_TRUE(render_->WaitEvents(3, 10000ms));
}

}  // namespace
