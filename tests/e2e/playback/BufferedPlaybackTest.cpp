// Buffered playback through the exports and the render event, with the engine's texture on the
// software Direct3D 9 device and timeGetTime driven by the test: the frame uploaded at each
// render event is the one the 1/60-second clock calls for.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>

#include "E2eSupport.h"
#include "platform/d3d/SoftwareD3D9.h"

namespace e2e {
namespace {

constexpr std::int32_t kDeviceD3D9 = 1;
constexpr std::int32_t kDeviceInitialize = 0;
constexpr std::int32_t kDeviceShutdown = 1;
constexpr std::int64_t kTick = 166666;  // 1/60 s in 100-ns units, truncated

class E2eBuffered : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTimeGetTimeForTesting(50000);
    UnitySetGraphicsDevice(&device_, kDeviceD3D9, kDeviceInitialize);
    SetUnityFeatures(true, false);
  }
  void TearDown() override {
    player_.reset();  // releases the texture while the device is registered
    SetUnityFeatures(false, false);
    UnitySetGraphicsDevice(&device_, kDeviceD3D9, kDeviceShutdown);
    ClearTimeGetTimeForTesting();
  }
  std::int32_t h() const { return player_->handle(); }
  // The colour the player's texture holds (every texel of a solid frame is the same).
  int TextureFrame() {
    auto* texture = device_.Find(static_cast<IDirect3DTexture9*>(GetTexturePointer(h())));
    if (texture == nullptr) return -1;
    return IdentifySolidFrame(texture->Rows());
  }

  SoftwareD3D9Device device_;
  std::unique_ptr<Player> player_ = std::make_unique<Player>();
};

// The whole movie fits in the ring (SetFrameBufferSize), so once it has been decoded every
// frame the clock asks for is there: each render event advances the clock one tick (the driven
// wall clock stands still), and a jump of the wall clock moves it to the wall clock.
TEST_F(E2eBuffered, FrameShownFollowsTheSixtiethSecondClock) {
  LoadFlags flags;
  flags.bufferedPlayback = true;
  ASSERT_TRUE(player_->Load(FixturePath("e2e/solid_per_frame_bgra_64x48_10fps.avi"), Source::Path, flags));
  ASSERT_NE(GetTexturePointer(h()), nullptr);
  const std::int64_t frameDuration = GetFrameDuration(h());
  const std::uint32_t frames = GetDurationFrames(h());
  ASSERT_EQ(frameDuration, kSolidFrameDuration);
  ASSERT_EQ(frames, static_cast<std::uint32_t>(kSolidFrames));

  // Room for every frame (and the first one twice: rendered when paused and again when run),
  // buffered once the ring holds the whole movie.
  SetFrameBufferSize(h(), kSolidFrames, 8);
  SetPlaybackRate(h(), 4.0f);
  Play(h());
  const std::int64_t lastFrameMiddle = (kSolidFrames - 1) * frameDuration + frameDuration / 2;
  ASSERT_TRUE(WaitFor([&] { return GetLastFrameBufferedTime(h()) == lastFrameMiddle; }));
  for (int n = 0; n < kSolidFrames; ++n)
    ASSERT_NE(GetFrameFromBufferAtTime(h(), n * frameDuration + frameDuration / 2), nullptr) << n;

  // The first event starts the clock on the frame behind the write position and shows it.
  UnityRenderEvent(kRenderEvent);
  const std::int32_t startFrame = GetLastFrameUploaded(h());
  ASSERT_GE(startFrame, 0);
  ASSERT_LT(startFrame, kSolidFrames);
  EXPECT_EQ(TextureFrame(), startFrame);

  // Event k (counting the first as 1) shows frame startFrame + floor(k / 60 s / frame
  // duration), wrapping at the end of the movie: 6 events are exactly one frame of 10 fps.
  const auto expectedAt = [&](std::int64_t ticks) {
    const double x = startFrame + static_cast<double>(ticks) * 1e7 / (60.0 * static_cast<double>(frameDuration));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::floor(x)) % frames);
  };
  std::int64_t ticks = 1;
  int changes = 0;
  for (int event = 0; event < 150; ++event) {
    const std::int32_t before = GetLastFrameUploaded(h());
    UnityRenderEvent(kRenderEvent);
    ++ticks;
    SCOPED_TRACE(::testing::Message() << "tick " << ticks);
    ASSERT_EQ(GetLastFrameUploaded(h()), expectedAt(ticks));
    if (GetLastFrameUploaded(h()) != before) {
      ++changes;
      ASSERT_EQ(TextureFrame(), expectedAt(ticks));
    }
  }
  // 150 ticks at 10 frames/s: 25 frames, so the clock went past the end and wrapped.
  EXPECT_GE(changes, 24);

  // The wall clock jumps by a second: the next event catches up with it (60 ticks more than
  // the clock's start, counted from one tick before it).
  AdvanceTimeGetTimeForTesting(1000);
  UnityRenderEvent(kRenderEvent);
  const std::int64_t caughtUp = std::max<std::int64_t>(ticks + 1, (10000000 + kTick) / kTick);
  EXPECT_EQ(GetLastFrameUploaded(h()), expectedAt(caughtUp));
}

// Before the ring is filled to its threshold the clock waits and nothing is uploaded, not even
// the newest frame; a paused player uploads its newest frame without the clock.
TEST_F(E2eBuffered, NothingIsShownUntilTheRingIsBuffered) {
  LoadFlags flags;
  flags.bufferedPlayback = true;
  ASSERT_TRUE(player_->Load(FixturePath("e2e/solid_per_frame_bgra_64x48_10fps.avi"), Source::Path, flags));
  ASSERT_TRUE(WaitFor([&] { return IsNextFrameReadyForGrab(h()); }));
  // Paused: the newest frame, frame 0, is uploaded.
  UnityRenderEvent(kRenderEvent);
  EXPECT_EQ(GetLastFrameUploaded(h()), 0);
  EXPECT_EQ(TextureFrame(), 0);

  // A ring that can never count as buffered (threshold above the slot count is not possible
  // through SetFrameBufferSize, so: a threshold larger than the movie). Playing, the clock
  // never starts and the texture keeps frame 0.
  SeekFrames(h(), 6);
  SetFrameBufferSize(h(), kSolidFrames + 10, 1);
  Play(h());
  ASSERT_TRUE(WaitFor([&] { return IsFinishedPlaying(h()); }));
  for (int event = 0; event < 20; ++event) UnityRenderEvent(kRenderEvent);
  EXPECT_EQ(GetLastFrameUploaded(h()), 0);
  EXPECT_EQ(TextureFrame(), 0);
}

}  // namespace
}  // namespace e2e
