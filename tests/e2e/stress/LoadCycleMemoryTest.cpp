// Two hundred load and close cycles of one player handle must not make the process grow: every
// load acquires a graph, its filters and threads, frame memory and a texture record, and every
// close (here: a load that fails, which closes first) must give them all back. The render
// thread keeps sending the render event, so each cycle's texture is also uploaded to.
//
// Memory is measured in the test: the resident set and malloc's bytes in use after a warm-up
// and after the cycles, printed either way. Under ASan and TSan those figures mean nothing (the
// sanitizers keep freed memory in quarantine), so there the cycles run, fewer of them, without
// the assertion; ASan's leak check at exit covers them instead.
#include <gtest/gtest.h>

#include <cstdio>

#include "StressSupport.h"

namespace {

using namespace std::chrono_literals;
using stress::Movie;
using stress::Plugin;

TEST(LoadCycles, TwoHundredLoadsAndClosesOfOneHandleDoNotGrowMemory) {
  ASSERT_TRUE(Plugin::Get().Error().empty()) << Plugin::Get().Error();
  const host::FramewellApi& api = Plugin::Get().Api();
  ASSERT_TRUE(api.Init());

  // 160x120 frames: one leaked frame buffer (3 slots of 76800 bytes) per cycle would be 46 MB.
  // Memory loads need AVI data; the AVI has audio too.
  Movie byPath{"media/h264_160x120.mp4", false};
  Movie inMemory{"media/mpeg4_pcm_160x120.avi", false};
  std::string error;
  ASSERT_TRUE(stress::ProbeMovie(api, byPath, error)) << error;
  ASSERT_TRUE(stress::ProbeMovie(api, inMemory, error)) << error;
  ASSERT_EQ(byPath.width, inMemory.width);
  ASSERT_EQ(byPath.format, inMemory.format);
  const Movie& movie = byPath;
  const std::u16string missing = stress::ToUtf16(stress::FixturePath("media/no_such_movie.mp4"));

  stress::RenderLoop render(api);
  ASSERT_TRUE(render.Start(std::chrono::microseconds(8000), error)) << error;
  const std::uint32_t texture = render.MakeTexture(movie.format, movie.width, movie.height);
  ASSERT_NE(texture, 0u);
  void* const textureHandle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(texture));

  const std::int32_t handle = api.GetInstanceHandle();
  ASSERT_GE(handle, 0);
  stress::Watchdog watchdog("load cycles", 90s);
  int uploads = 0;
  // One cycle: load (by path, into memory, or from the caller's memory in turn), show, play,
  // close.
  auto cycle = [&](int i) {
    watchdog.Touch("load");
    bool loaded = false;
    switch (i % 3) {
      case 0: loaded = api.LoadMovie(handle, byPath.path.c_str(), false, false, false, false, i % 2 == 0); break;
      case 1: loaded = api.LoadMovie(handle, inMemory.path.c_str(), true, false, true, true, false); break;
      default:
        loaded = api.LoadMovieFromMemory(handle, inMemory.bytes.data(),
                                         static_cast<std::uint32_t>(inMemory.bytes.size()), false, false, false, false);
        break;
    }
    ASSERT_TRUE(loaded) << "cycle " << i;
    api.SetTexturePointer(handle, textureHandle);
    api.Play(handle);
    render.WaitEvents(1, 1000ms);
    if (api.GetLastFrameUploaded(handle) >= 0) ++uploads;
    watchdog.Touch("close");
    ASSERT_FALSE(api.LoadMovie(handle, missing.c_str(), false, false, false, false, false));
    ASSERT_EQ(api.GetTexturePointer(handle), nullptr);
  };

  const bool sanitized = stress::SanitizerBuild();
  const int warmUp = sanitized ? 5 : 20;
  const int cycles = sanitized ? 40 : 200;
  for (int i = 0; i < warmUp; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
  const std::int64_t residentBefore = stress::ResidentBytes();
  const std::int64_t heapBefore = stress::HeapBytesInUse();
  for (int i = 0; i < cycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
  const std::int64_t residentAfter = stress::ResidentBytes();
  const std::int64_t heapAfter = stress::HeapBytesInUse();
  api.FreeInstanceHandle(handle);
  api.Deinit();
  render.Stop();

  std::printf("%d load and close cycles (%d with an upload seen): resident %lld -> %lld KiB (%+lld), "
              "heap in use %lld -> %lld KiB (%+lld)\n",
              cycles, uploads, static_cast<long long>(residentBefore / 1024),
              static_cast<long long>(residentAfter / 1024),
              static_cast<long long>((residentAfter - residentBefore) / 1024),
              static_cast<long long>(heapBefore / 1024), static_cast<long long>(heapAfter / 1024),
              static_cast<long long>((heapAfter - heapBefore) / 1024));
  if (sanitized) {
    std::printf("(not compared: memory figures mean nothing under a sanitizer)\n");
    return;
  }
  // Generous noise: allocator caches, thread stacks, FFmpeg's and Mesa's own pools move the
  // resident set by several MiB from run to run, malloc's count by tens of KiB. A leaked frame
  // buffer per cycle is 46 MB; the heap bound catches about 2.5 KiB lost per cycle.
  constexpr std::int64_t kKiB = 1024;
  EXPECT_LT(residentAfter - residentBefore, 24 * 1024 * kKiB);
  EXPECT_LT(heapAfter - heapBefore, 512 * kKiB);
}

}  // namespace
