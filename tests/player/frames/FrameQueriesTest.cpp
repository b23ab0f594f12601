// Frame queries, copies and the player's texture pointer, on players fed by the push source.
#include <gtest/gtest.h>

#include <limits>

#include "FramesTestSupport.h"
#include "platform/d3d/SoftwareD3D11.h"
#include "platform/d3d/SoftwareD3D9.h"

namespace {

// Checks what a player reports about frames whose number, times and bytes the test knows. The feed
// tests push patterned frames through a real renderer, attach that renderer to a player, query it,
// and detach with a null renderer at the end because the player borrows it. The texture tests use
// software Direct3D devices instead and count references and live objects. The constant is one
// frame at 30 fps in 100 ns units, cut to an integer, so frame n covers n x 333333 up to (n + 1) x
// 333333.
constexpr ReferenceTime k30fps = 333333;

TEST_F(FramesTest, QueriesWithoutARendererGiveTheEmptyValues) {
  DirectShowPlayer player;
  std::int32_t n = 5;
  std::vector<BYTE> pixels(64);
  EXPECT_EQ(player.CurrentFrameNumber(), -1);
  EXPECT_EQ(player.GetLastFrameBuffered(), nullptr);
  EXPECT_EQ(player.GetLastFrameBufferedTime(), 0);
  EXPECT_EQ(player.GetFrameFromBufferAtTime(0), nullptr);
  EXPECT_FALSE(player.IsNextFrameReadyForGrab());
  EXPECT_EQ(player.GetCaptureFrameRate(), 0.0f);
  EXPECT_EQ(player.GetLastFrameUploaded(), -1);
  EXPECT_EQ(player.GetTexturePointer(), nullptr);
  EXPECT_FALSE(player.GetFramePixels(pixels.data(), 4, 4, &n));
  // Playing lifts the stopped-player refusal, so the next false comes from the absent renderer.
  player.isPlaying = true;
  EXPECT_FALSE(player.GetFramePixels(pixels.data(), 4, 4, &n));
  EXPECT_FALSE(player.UpdateTextureGL(1, &n));
  EXPECT_EQ(n, -1);  // written even though nothing could be uploaded
  // The last three calls have no result to compare; the test is that they return without a
  // renderer.
  player.FlushBuffers();
  player.SetFrameBufferSize(2, 2);
  player.UploadCurrentFrame();
}

TEST_F(FramesTest, NewestFrameNumberTimeAndBytes) {
  RendererFeed feed(kBgra, 8, 4, 400000);
  DirectShowPlayer player;
  player.AttachRendererForTesting(feed.renderer(), 100);
  EXPECT_EQ(player.CurrentFrameNumber(), -1);  // before the first frame
  EXPECT_EQ(player.GetLastFrameBufferedTime(), 0);
  EXPECT_EQ(player.GetLastFrameBuffered(), nullptr);
  feed.Push(24);
  const auto bytes = feed.Push(25);  // starts at 10000000
  EXPECT_EQ(player.CurrentFrameNumber(), 25);
  // The middle of the slot, not its start: 25 x 400000 = 10000000, plus half a duration, 200000.
  EXPECT_EQ(player.GetLastFrameBufferedTime(), 10200000);
  const auto* newest = static_cast<const BYTE*>(player.GetLastFrameBuffered());
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(std::vector<BYTE>(newest, newest + bytes.size()), bytes);
  // Locals are destroyed in reverse order, so the player goes before the feed. Detaching first
  // means its destructor runs without the borrowed renderer.
  player.AttachRendererForTesting(nullptr, 0);
}

TEST_F(FramesTest, NewestTimeIsTheMiddleOfTheSlot) {
  RendererFeed feed(kBgra, 4, 2, k30fps);
  DirectShowPlayer player;
  player.AttachRendererForTesting(feed.renderer(), 10);
  feed.Push(0);
  // Half of 333333 is 166666.5, and integer division drops the fraction.
  EXPECT_EQ(player.GetLastFrameBufferedTime(), 166666);
  player.AttachRendererForTesting(nullptr, 0);
}

TEST_F(FramesTest, NextFrameIsReadyUntilItIsHandedOut) {
  RendererFeed feed(kBgra, 4, 2, k30fps);
  DirectShowPlayer player;
  player.AttachRendererForTesting(feed.renderer(), 10);
  std::vector<BYTE> pixels(4 * 4 * 2);
  std::int32_t n = -7;
  // Readiness depends on the newest frame number differing from lastGrabbedFrame, so it turns true
  // with a new frame and false once that number has been handed out.
  EXPECT_FALSE(player.IsNextFrameReadyForGrab());  // no sample yet
  feed.Push(3);
  EXPECT_TRUE(player.IsNextFrameReadyForGrab());
  ASSERT_TRUE(player.GetFramePixels(pixels.data(), 4, 2, &n));
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(player.IsNextFrameReadyForGrab());
  feed.Push(4);
  EXPECT_TRUE(player.IsNextFrameReadyForGrab());
  // UpdateTextureGL hands the frame out even where no GL call could succeed (no context here
  // is needed for the bookkeeping: the upload itself is tested with a real context).
  player.lastGrabbedFrame = 4;
  EXPECT_FALSE(player.IsNextFrameReadyForGrab());
  player.AttachRendererForTesting(nullptr, 0);
}

TEST_F(FramesTest, FramePixelsCopyRowsCutOrPadded) {
  // 8 x 3 BGRA: rows of 32 bytes.
  RendererFeed feed(kBgra, 8, 3, k30fps);
  DirectShowPlayer player;
  player.AttachRendererForTesting(feed.renderer(), 10);
  const auto frame = feed.Push(1);
  struct Case {
    std::int32_t width, height;
  };
  // With 32-byte source rows, width 5 has a pitch of 20 and cuts each row, while width 12 has a
  // pitch of 48 and leaves 16 bytes per row. Height 6 leaves rows 3 to 5 without a source.
  for (const Case& c : {Case{8, 3}, Case{5, 3}, Case{12, 3}, Case{8, 2}, Case{8, 6}, Case{1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const std::size_t pitch = static_cast<std::size_t>(c.width) * 4;
    // The fill value shows which bytes the copy touched: columns and rows beyond the frame must
    // still hold 0xEE, so they are left alone and not cleared.
    std::vector<BYTE> out(pitch * c.height, 0xEE);
    std::int32_t n = -1;
    // The same frame is copied for every case, so handing a frame out does not stop it from being
    // read again.
    ASSERT_TRUE(player.GetFramePixels(out.data(), c.width, c.height, &n));
    EXPECT_EQ(n, 1);
    for (std::int32_t r = 0; r < c.height; ++r) {
      SCOPED_TRACE(r);
      std::vector<BYTE> expected(pitch, 0xEE);
      if (r < 3) std::copy_n(frame.begin() + r * 32, std::min<std::size_t>(32, pitch), expected.begin());
      EXPECT_EQ(std::vector<BYTE>(out.begin() + r * pitch, out.begin() + (r + 1) * pitch), expected);
    }
  }
  player.AttachRendererForTesting(nullptr, 0);
}

TEST_F(FramesTest, FramePixelsRefusals) {
  RendererFeed feed(kBgra, 4, 2, k30fps);
  DirectShowPlayer player;
  player.AttachRendererForTesting(feed.renderer(), 10);
  std::vector<BYTE> out(32);
  std::int32_t n = 99;
  // Before the first frame: false, with -1 handed out.
  EXPECT_FALSE(player.GetFramePixels(out.data(), 4, 2, &n));
  EXPECT_EQ(n, -1);
  feed.Push(2);
  // No buffer, no width or no height: false, and the frame does not count as handed out.
  player.lastGrabbedFrame = -1;
  for (auto [dest, w, h] : {std::tuple<void*, int, int>{nullptr, 4, 2}, {out.data(), 0, 2}, {out.data(), 4, 0},
                            {out.data(), -4, 2}, {out.data(), 4, -1}}) {
    // A refused argument leaves the out value as it was, unlike the refusal before the first
    // frame, which writes -1. The reset makes each case prove this by itself.
    n = 99;
    EXPECT_FALSE(player.GetFramePixels(dest, w, h, &n));
    EXPECT_EQ(n, 99);
    EXPECT_EQ(player.lastGrabbedFrame.load(), -1);
  }
  EXPECT_TRUE(player.GetFramePixels(out.data(), 4, 2, nullptr));  // no out value wanted
  // Stopped (neither playing nor accessible): false.
  player.frameAccessible = false;
  player.isPlaying = false;
  EXPECT_FALSE(player.GetFramePixels(out.data(), 4, 2, &n));
  // Playing alone is enough: frameAccessible is still false here, yet the copy succeeds.
  player.isPlaying = true;
  EXPECT_TRUE(player.GetFramePixels(out.data(), 4, 2, &n));
  player.AttachRendererForTesting(nullptr, 0);
}

TEST_F(FramesTest, FrameBufferSizeAndFlush) {
  RendererFeed feed(kBgra, 4, 2, k30fps, kBufferedSlotCount, kBufferedReadyThreshold);
  DirectShowPlayer player;
  player.AttachRendererForTesting(feed.renderer(), 10);
  // Both numbers are read under one hold of the renderer's lock, so they describe the same ring.
  const auto slots = [&] {
    std::scoped_lock lock(feed.renderer()->lock);
    return std::pair<int, int>(feed.renderer()->frameBuffer->Count(), feed.renderer()->frameBuffer->ReadyThreshold());
  };
  for (unsigned i = 0; i < 3; ++i) feed.Push(i);
  // Without a buffered ring at this point, the checks after the flush would pass without the flush
  // doing anything.
  ASSERT_TRUE(feed.renderer()->IsBuffered());

  player.SetFrameBufferSize(2, 2);  // 4 slots, threshold 2 already: nothing dropped
  EXPECT_EQ(slots(), std::make_pair(4, 2));
  EXPECT_EQ(player.CurrentFrameNumber(), 2);
  // 333334 lies just inside frame 1, which covers 333333 up to 666666.
  EXPECT_NE(player.GetFrameFromBufferAtTime(k30fps + 1), nullptr);

  player.FlushBuffers();  // not buffered any more, frames kept
  EXPECT_FALSE(feed.renderer()->IsBuffered());
  // Lookup by time needs a buffered ring, while the newest-frame query keeps working after the
  // flush.
  EXPECT_EQ(player.GetFrameFromBufferAtTime(k30fps + 1), nullptr);
  EXPECT_EQ(player.CurrentFrameNumber(), 2);

  // The slot count is threshold plus extra, so {2, 4} gives 6. A negative threshold becomes 0, and
  // a sum of zero or less, as in {0, -1}, gives 4 slots. The large rows cover sums that exceed 16
  // bits (65535 + 1 = 65536) or 32-bit signed range.
  struct Case {
    std::int32_t threshold, extra;
    int slots, ready;
  };
  // Absurd sizes are clamped: at most kMaxFrameBufferSlots slots, and a threshold below the
  // slot count (from it on the ring would never count as buffered).
  const Case cases[] = {
      {-3, 0, 4, 0},
      {2, 4, 6, 2},
      {0, -1, 4, 0},
      {1, 1, 2, 1},
      {70000, 4, kMaxFrameBufferSlots, kMaxFrameBufferSlots - 1},
      {5, 1000000, kMaxFrameBufferSlots, 5},
      {65535, 1, kMaxFrameBufferSlots, kMaxFrameBufferSlots - 1},
      {3, 1, 4, 3},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
       kMaxFrameBufferSlots, kMaxFrameBufferSlots - 1},
  };
  // Row order matters: each row must end in a different size from the row before, because asking
  // for the current size keeps the frames and the -1 check would fail. The {5, 1000000} row
  // separates two rows that clamp to the same result.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threshold << ", " << c.extra);
    player.SetFrameBufferSize(c.threshold, c.extra);
    EXPECT_EQ(player.bufferSlotCount, c.slots);
    EXPECT_EQ(player.bufferReadyThreshold, c.ready);
    EXPECT_EQ(slots(), std::make_pair(c.slots, c.ready));
    EXPECT_EQ(player.CurrentFrameNumber(), -1);  // a real resize drops the frames
    // Gives the next resize a frame to drop; otherwise its -1 would prove nothing.
    feed.Push(7);
  }
  player.AttachRendererForTesting(nullptr, 0);
}

// A resize whose memory cannot be allocated keeps the ring and its frames, and a later
// resize that fits gives a ring that shows new frames.
TEST_F(FramesTest, AFailedFrameBufferResizeKeepsTheRing) {
  RendererFeed feed(kBgra, 4, 2, k30fps, kBufferedSlotCount, kBufferedReadyThreshold);
  DirectShowPlayer player;
  player.AttachRendererForTesting(feed.renderer(), 10);
  // Requests the size the ring already has, so the player's own fields start from the values
  // expected to survive the failed resize.
  player.SetFrameBufferSize(kBufferedReadyThreshold, kBufferedSlotCount - kBufferedReadyThreshold);
  for (unsigned i = 0; i < 3; ++i) feed.Push(i);
  // Copies the bytes out instead of keeping the pointer, since the ring's memory may be reused or
  // replaced. No frame gives an empty vector.
  const auto newest = [&] {
    const BYTE* data = static_cast<const BYTE*>(player.GetLastFrameBuffered());
    return data != nullptr ? std::vector<BYTE>(data, data + feed.FrameSize()) : std::vector<BYTE>{};
  };
  const std::vector<BYTE> kept = newest();
  ASSERT_FALSE(kept.empty());

  FrameBuffer::LimitAllocationForTesting(1000);  // 32-byte frames: up to 31 slots
  // 200 slots of 32 bytes need 6400 bytes, well over the 1000 allowed.
  player.SetFrameBufferSize(100, 100);
  // Zero lifts the limit. The setting is static, so leaving it in place would affect the later
  // resize and other tests.
  FrameBuffer::LimitAllocationForTesting(0);
  EXPECT_EQ(player.bufferSlotCount, kBufferedSlotCount);
  EXPECT_EQ(player.bufferReadyThreshold, kBufferedReadyThreshold);
  {
    std::scoped_lock lock(feed.renderer()->lock);
    EXPECT_EQ(feed.renderer()->frameBuffer->Count(), kBufferedSlotCount);
  }
  EXPECT_EQ(player.CurrentFrameNumber(), 2);
  EXPECT_EQ(newest(), kept);

  player.SetFrameBufferSize(2, 4);
  EXPECT_EQ(player.bufferSlotCount, 6);
  const auto pushed = feed.Push(7);
  EXPECT_EQ(player.CurrentFrameNumber(), 7);
  EXPECT_EQ(newest(), pushed);
  player.AttachRendererForTesting(nullptr, 0);
}

TEST_F(FramesTest, FrameAtTimeNeedsABufferedBuffer) {
  RendererFeed feed(kBgra, 4, 2, k30fps, 4, 2);
  DirectShowPlayer player;
  player.AttachRendererForTesting(feed.renderer(), 10);
  const auto first = feed.Push(0);
  EXPECT_EQ(player.GetFrameFromBufferAtTime(100), nullptr);  // one frame: not buffered yet
  feed.Push(1);
  // Time 100 falls in frame 0, which covers 0 up to 333333, although frame 1 is newer.
  const BufferedFrame f = player.FrameAtTime(100);
  ASSERT_NE(f.data, nullptr);
  EXPECT_EQ(f.frameNumber, 0);
  EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(f.data), static_cast<BYTE*>(f.data) + first.size()), first);
  EXPECT_EQ(player.FrameAtTime(k30fps + 166666).frameNumber, 1);
  // A time far beyond the newest frame finds nothing; it does not fall back to the nearest frame.
  EXPECT_EQ(player.GetFrameFromBufferAtTime(50 * k30fps), nullptr);
  player.AttachRendererForTesting(nullptr, 0);
}

TEST_F(FramesTest, CaptureFrameRateIsTheRenderers) {
  RendererFeed feed(kBgra, 4, 2, k30fps);
  DirectShowPlayer player;
  player.AttachRendererForTesting(feed.renderer(), 10);
  SetTimeGetTimeForTesting(5000);
  for (unsigned i = 0; i < 10; ++i) feed.Push(i);
  // The fake clock stands still for ten frames and then moves 2000 ms, so the eleventh frame
  // arrives with elapsed time to measure a rate over.
  AdvanceTimeGetTimeForTesting(2000);
  feed.Push(10);
  EXPECT_GT(player.GetCaptureFrameRate(), 0.0f);
  EXPECT_EQ(player.GetCaptureFrameRate(), feed.renderer()->captureFrameRate.load());
  player.AttachRendererForTesting(nullptr, 0);
}

TEST_F(FramesTest, TexturePointerRecordsTheLastHostTexture) {
  SoftwareD3D9Device device;
  SetD3D9Device(&device, 0);
  IDirect3DTexture9* first = nullptr;
  IDirect3DTexture9* second = nullptr;
  ASSERT_EQ(device.CreateTexture(16, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &first, nullptr), S_OK);
  ASSERT_EQ(device.CreateTexture(32, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &second, nullptr), S_OK);
  {
    // The inner scope destroys the player before the live textures are counted, so a release in
    // its destructor would show.
    DirectShowPlayer player;
    EXPECT_EQ(player.GetTexturePointer(), nullptr);
    player.SetTexturePointer(first);
    player.SetTexturePointer(second);
    EXPECT_EQ(player.GetTexturePointer(), second);
    // The call passes just a pointer, so the recorded size has to come from the texture itself.
    EXPECT_EQ(player.texture->width, 32);
    EXPECT_EQ(player.texture->height, 4);
  }
  EXPECT_EQ(device.LiveTextures(), 2);  // the engine's textures are never released
  first->Release();
  second->Release();
}

TEST_F(FramesTest, HostTextureReplacesACreatedOne) {
  SoftwareD3D11Device device;
  SetD3D11Device(&device);
  const D3D11_TEXTURE2D_DESC desc{8, 8, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                  D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ID3D11Texture2D* host = nullptr;
  ASSERT_EQ(device.CreateTexture2D(&desc, nullptr, &host), S_OK);
  {
    DirectShowPlayer player;
    ASSERT_TRUE(CreatePlayerTexture(&player.texture, 16, 16, 0));  // as a load does
    EXPECT_NE(device.FindView(player.GetTexturePointer()), nullptr);  // the host sees the view
    // The created texture and its view are both released here, taking the live textures from two
    // to one. From now on the pointer handed back is the host's texture, not a view.
    player.SetTexturePointer(host);
    EXPECT_EQ(player.GetTexturePointer(), host);
    EXPECT_EQ(device.LiveViews(), 0);
    EXPECT_EQ(device.LiveTextures(), 1);  // only the host's
  }
  // One reference is the test's own, so the player left no reference behind and dropped none that
  // it did not hold.
  EXPECT_EQ(device.FindTexture(host)->RefCount(), 1u);
  host->Release();
  EXPECT_EQ(device.OverReleases(), 0);
}

}  // namespace
