// The buffered-playback clock: which frame each render pass uploads, with timeGetTime driven.
#include <gtest/gtest.h>

#include "FramesTestSupport.h"
#include "platform/d3d/SoftwareD3D9.h"

namespace {

// A playing, buffered player (4 slots, threshold 2) with a dynamic Direct3D 9 texture.
class BufferedClock : public FramesTest {
 protected:
  void Start(ReferenceTime frameDuration, std::uint32_t durationFrames) {
    SetD3D9Device(&device_, 0);
    feed_ = std::make_unique<RendererFeed>(kBgra, 4, 2, frameDuration, kBufferedSlotCount, kBufferedReadyThreshold);
    player_ = std::make_unique<DirectShowPlayer>();
    player_->bufferedPlayback = true;
    player_->AttachRendererForTesting(feed_->renderer(), durationFrames);
    ASSERT_TRUE(CreatePlayerTexture(&player_->texture, 4, 2, 0));
    player_->isPlaying = true;
  }
  void TearDown() override {
    player_.reset();
    feed_.reset();
    FramesTest::TearDown();
  }
  // Pushes frames with these indices into slots 0, 1, 2, ... in order.
  std::vector<std::vector<BYTE>> Fill(std::initializer_list<unsigned> indices) {
    std::vector<std::vector<BYTE>> frames;
    for (unsigned i : indices) frames.push_back(feed_->Push(i));
    return frames;
  }
  // One render pass at wall-clock time ms.
  void PassAt(DWORD ms) {
    SetTimeGetTimeForTesting(ms);
    player_->UploadCurrentFrame();
  }
  std::vector<BYTE> TextureBytes() { return device_.Find(static_cast<IDirect3DTexture9*>(player_->texture->nativeTexture))->Rows(); }

  SoftwareD3D9Device device_;
  std::unique_ptr<RendererFeed> feed_;
  std::unique_ptr<DirectShowPlayer> player_;
};

struct FirstPassCase {
  const char* name;
  ReferenceTime frameDuration;
  std::int32_t shown;  // the clock starts from frame 2, the slot two behind the write slot
};

class FirstPass : public BufferedClock, public ::testing::WithParamInterface<FirstPassCase> {};

TEST_P(FirstPass, ShowsTheFrameOneTickOn) {
  const FirstPassCase& c = GetParam();
  Start(c.frameDuration, 100);
  const auto frames = Fill({0, 1, 2, 3});
  PassAt(5000);
  EXPECT_TRUE(player_->clockStarted);
  EXPECT_EQ(player_->clockStartFrame, 2u);
  EXPECT_EQ(player_->clockStart, 5000 * 10000);
  EXPECT_EQ(player_->clockBase, 5000 * 10000 - 166666);
  EXPECT_EQ(player_->clockTicks, 1u);  // elapsed 0 counts as 83333: t = 249999
  EXPECT_EQ(player_->GetLastFrameUploaded(), c.shown);
  EXPECT_EQ(TextureBytes(), frames[static_cast<std::size_t>(c.shown)]);
}

INSTANTIATE_TEST_SUITE_P(FrameDurations, FirstPass,
                         ::testing::Values(FirstPassCase{"Fps30", 333333, 2}, FirstPassCase{"Fps60Rounded", 166667, 3},
                                           FirstPassCase{"Fps60Truncated", 166666, 3},
                                           FirstPassCase{"Fps59_94", 166833, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TicksCase {
  const char* name;
  std::vector<DWORD> passes;  // ms of each pass after the start at 0 ms
  std::vector<std::uint32_t> ticks;
};

class Ticks : public BufferedClock, public ::testing::WithParamInterface<TicksCase> {};

TEST_P(Ticks, AdvanceOnePerPassOrToTheWallClock) {
  const TicksCase& c = GetParam();
  Start(10000000, 1000);  // one-second frames: every pass here stays on the frame it started from
  Fill({0, 1, 2, 3});
  for (std::size_t i = 0; i < c.passes.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "pass at " << c.passes[i] << " ms");
    PassAt(10000 + c.passes[i]);
    EXPECT_EQ(player_->clockTicks, c.ticks[i]);
    EXPECT_TRUE(player_->clockStarted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Passes, Ticks,
    ::testing::Values(TicksCase{"OneMsApart", {0, 1, 2, 3}, {1, 2, 3, 4}},
                      TicksCase{"SecondPassAfter100ms", {0, 100}, {1, 7}},  // (1000000 + 166666) / 166666
                      TicksCase{"LatePassesCatchUp", {0, 16, 50, 51}, {1, 2, 4, 5}},
                      TicksCase{"SameTime", {0, 0, 0}, {1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BufferedClock, IndexWrapsAtTheMovieLength) {
  // Frames 1, 99, 100, 101: the clock starts at 100 (two behind the write slot); with one frame
  // per tick the first pass computes 101, which wraps to frame 1 in a 100-frame movie.
  Start(166666, 100);
  const auto frames = Fill({1, 99, 100, 101});
  PassAt(0);
  EXPECT_EQ(player_->clockStartFrame, 100u);
  EXPECT_EQ(player_->GetLastFrameUploaded(), 1);
  EXPECT_EQ(TextureBytes(), frames[0]);
}

TEST_F(BufferedClock, WaitsUntilTheBufferIsBuffered) {
  Start(333333, 100);
  Fill({0});
  PassAt(0);
  EXPECT_FALSE(player_->clockStarted);
  EXPECT_EQ(player_->GetLastFrameUploaded(), -1);  // not even the newest frame
  Fill({1});
  PassAt(20);
  EXPECT_TRUE(player_->clockStarted);
  EXPECT_EQ(player_->clockStartFrame, 0u);
  EXPECT_EQ(player_->GetLastFrameUploaded(), 0);
}

TEST_F(BufferedClock, RunningOffTheBufferFlushesAndRestarts) {
  Start(333333, 100);
  Fill({0, 1, 2, 3});
  PassAt(0);
  EXPECT_EQ(player_->GetLastFrameUploaded(), 2);
  PassAt(1000);  // 60 ticks on: frame 32 is not in the buffer
  EXPECT_FALSE(player_->clockStarted);
  EXPECT_EQ(player_->clockTicks, 0u);
  EXPECT_FALSE(feed_->renderer()->IsBuffered());
  EXPECT_EQ(player_->GetLastFrameUploaded(), 2);
  const auto frames = Fill({30, 31});  // buffered again: the clock starts from frame 30
  PassAt(1100);
  EXPECT_TRUE(player_->clockStarted);
  EXPECT_EQ(player_->clockStartFrame, 30u);
  EXPECT_EQ(player_->GetLastFrameUploaded(), 30);
  EXPECT_EQ(TextureBytes(), frames[0]);
}

TEST_F(BufferedClock, MovieWithoutALengthShowsTheNewestFrame) {
  Start(333333, 0);
  const auto frames = Fill({5, 6, 7});
  PassAt(0);
  EXPECT_EQ(player_->GetLastFrameUploaded(), 7);
  EXPECT_EQ(TextureBytes(), frames[2]);
}

TEST_F(BufferedClock, PausedPlayerFollowsTheNewestFrameAndStopsTheClock) {
  Start(333333, 100);
  Fill({0, 1, 2, 3});
  PassAt(0);
  EXPECT_TRUE(player_->clockStarted);
  player_->isPlaying = false;
  PassAt(10);
  EXPECT_FALSE(player_->clockStarted);
  EXPECT_EQ(player_->GetLastFrameUploaded(), 3);
  auto* texture = device_.Find(static_cast<IDirect3DTexture9*>(player_->texture->nativeTexture));
  const int locks = texture->LockCount();
  PassAt(20);  // unchanged: not uploaded again
  EXPECT_EQ(texture->LockCount(), locks);
  const auto seeked = Fill({40});  // a seek delivers a new newest frame
  PassAt(30);
  EXPECT_EQ(player_->GetLastFrameUploaded(), 40);
  EXPECT_EQ(TextureBytes(), seeked[0]);
}

TEST_F(BufferedClock, FailedUploadIsTriedAgainAtTheNextPass) {
  Start(333333, 100);
  player_->isPlaying = false;
  Fill({0, 1});
  auto* texture = device_.Find(static_cast<IDirect3DTexture9*>(player_->texture->nativeTexture));
  texture->SetLockFailure(D3DERR_WASSTILLDRAWING);
  PassAt(0);
  EXPECT_EQ(player_->GetLastFrameUploaded(), -1);
  texture->SetLockFailure(S_OK);
  PassAt(10);
  EXPECT_EQ(player_->GetLastFrameUploaded(), 1);
}

TEST_F(BufferedClock, OrdinaryPlaybackShowsTheNewestFrame) {
  Start(333333, 100);
  player_->bufferedPlayback = false;
  const auto frames = Fill({0});
  PassAt(0);
  EXPECT_EQ(player_->GetLastFrameUploaded(), 0);
  EXPECT_FALSE(player_->clockStarted);
  EXPECT_EQ(TextureBytes(), frames[0]);
}

}  // namespace
