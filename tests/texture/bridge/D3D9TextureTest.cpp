/*
 * Runs the texture bridge against a software Direct3D 9 device, then checks the bridge's behaviour
 * with no device and the handling of device events. Created textures are dynamic, sit in the
 * default pool and are locked with discard; host textures are managed, locked without flags and
 * left to the engine. Uploads go through a locked rectangle, so the tests look closely at pitch,
 * padding and the number of rows a block texture really has. As in the Direct3D 11 tests, record_
 * carries the texture from creation or adoption to upload and release.
 */
#include <gtest/gtest.h>

#include "TextureTestSupport.h"
#include "platform/d3d/SoftwareD3D9.h"

namespace {

class D3D9Texture : public GraphicsDeviceTest {
 protected:
  void SetUp() override {
    GraphicsDeviceTest::SetUp();
    // Event kind 0 registers the device and leaves the skip flag cleared.
    SetD3D9Device(&device_, 0);
  }
  void TearDown() override {
    // The base teardown comes first because some tests leave a created texture in record_, which
    // would otherwise count as a leak.
    GraphicsDeviceTest::TearDown();
    EXPECT_EQ(device_.LiveTextures(), hostTextures_) << "a created texture leaked";
    EXPECT_EQ(device_.OverReleases(), 0);
    for (const auto& e : device_.Errors()) ADD_FAILURE() << "misuse: " << e;
  }
  // A host texture as the engine would make one: managed, not dynamic.
  IDirect3DTexture9* HostTexture(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device_.CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
    ++hostTextures_;
    device_.Find(texture)->Fill(0xEE);
    return texture;
  }
  // Turns a record's handle into the software texture behind it. Under Direct3D 9 the handle is
  // the texture itself, with no view in between.
  SoftwareD3D9Texture& Soft(void* handle) { return *device_.Find(static_cast<IDirect3DTexture9*>(handle)); }

  SoftwareD3D9Device device_;
  int hostTextures_ = 0;  // the engine's: they stay alive
};

// As the argument is row bytes / 4, the 1280-byte rows of a 640-wide frame at 2 bytes a pixel give
// 320 and a texture 320 wide. DXT1 rows are 1280 bytes as well, but as 160 blocks they need a
// texture 640 wide.
struct CreateCase {
  std::int32_t frameFormat;
  std::uint32_t widthArgument;  // row bytes / 4
  D3DFORMAT format;
  std::int32_t textureWidth;
};

TEST_F(D3D9Texture, CreatesDynamicTexturesPerFrameFormat) {
  // A 640 x 360 frame in each layout.
  for (const CreateCase& c : {CreateCase{0, 640, D3DFMT_A8R8G8B8, 640}, CreateCase{1, 320, D3DFMT_A8R8G8B8, 320},
                              CreateCase{4, 320, D3DFMT_A8R8G8B8, 320}, CreateCase{9, 320, D3DFMT_DXT1, 640},
                              CreateCase{10, 640, D3DFMT_DXT5, 640}, CreateCase{11, 640, D3DFMT_DXT5, 640},
                              CreateCase{7, 640, D3DFMT_A8R8G8B8, 640}}) {
    SCOPED_TRACE(c.frameFormat);
    ASSERT_TRUE(CreatePlayerTexture(&record_, c.widthArgument, 360, c.frameFormat));
    ASSERT_NE(record_, nullptr);
    EXPECT_TRUE(record_->owned);
    EXPECT_TRUE(record_->dynamic);
    EXPECT_EQ(record_->width, c.textureWidth);
    EXPECT_EQ(record_->height, 360);
    SoftwareD3D9Texture& texture = Soft(record_->nativeTexture);
    EXPECT_EQ(texture.Format(), c.format);
    EXPECT_EQ(texture.Width(), static_cast<UINT>(c.textureWidth));
    EXPECT_EQ(texture.Usage(), D3DUSAGE_DYNAMIC);
    EXPECT_EQ(texture.Pool(), D3DPOOL_DEFAULT);
    // The record holds the only reference, so a single release destroys the texture.
    EXPECT_EQ(texture.RefCount(), 1u);
  }
  // Each creation released the one before it: only the last one is alive.
  EXPECT_EQ(device_.LiveTextures(), 1);
  ReleasePlayerTexture(record_);
  EXPECT_EQ(device_.LiveTextures(), 0);
  delete record_;
  record_ = nullptr;
}

TEST_F(D3D9Texture, FailedCreationLeavesAnEmptyRecord) {
  // A working texture is made first so that the failing call also shows what becomes of the old
  // one: it is released, and the record is emptied instead of keeping a stale handle or size.
  ASSERT_TRUE(CreatePlayerTexture(&record_, 16, 16, 0));
  device_.SetCreateFailure(D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_FALSE(CreatePlayerTexture(&record_, 16, 16, 0));
  ASSERT_NE(record_, nullptr);
  EXPECT_EQ(record_->nativeTexture, nullptr);
  EXPECT_FALSE(record_->owned);
  EXPECT_FALSE(record_->dynamic);
  EXPECT_EQ(record_->width, 0);
  EXPECT_EQ(record_->height, 0);
  EXPECT_EQ(device_.LiveTextures(), 0);  // the earlier texture was released
  // The record's handle is null by now, and an upload to it must report failure.
  EXPECT_FALSE(UploadFrame(FrameBytes(64, 16).data(), 16, 64, 16, 0, record_->nativeTexture, 0, 0, false));
}

TEST_F(D3D9Texture, DynamicUploadAdaptsToThePaddedPitch) {
  // 700 texels: rows of 2800 bytes in a texture whose pitch is 2816.
  ASSERT_TRUE(CreatePlayerTexture(&record_, 700, 3, 0));
  const auto frame = FrameBytes(2800, 3);
  ASSERT_TRUE(UploadFrame(frame.data(), 700, 2800, 3, 0, record_->nativeTexture, record_->width,
                          record_->height, record_->dynamic));
  SoftwareD3D9Texture& texture = Soft(record_->nativeTexture);
  EXPECT_EQ(texture.Layout().pitch, 2816u);
  EXPECT_EQ(texture.Rows(), frame);
  // Discard tells the driver that the old content is not needed, which suits a dynamic texture
  // whose whole content is replaced. Direct3D 9 allows this flag on dynamic textures only, hence
  // the plain lock for host textures.
  EXPECT_EQ(texture.LastLockFlags(), D3DLOCK_DISCARD);
  EXPECT_FALSE(texture.IsLocked());
}

TEST_F(D3D9Texture, DxtUploadsMoveBlockRows) {
  // 640 x 360 DXT1: 90 rows of 160 blocks, 1280 bytes each; DXT5 twice that.
  for (const std::int32_t format : {9, 10}) {
    SCOPED_TRACE(format);
    const std::int32_t rowBytes = format == 9 ? 1280 : 2560;
    ASSERT_TRUE(CreatePlayerTexture(&record_, static_cast<std::uint32_t>(rowBytes / 4), 360, format));
    const auto frame = FrameBytes(rowBytes, 90, format);
    // A DXT frame's row count is its block rows, so 90 is passed although the texture is 360
    // texels high. Taking the texel height as the number of locked rows would run past the end of
    // both buffers.
    ASSERT_TRUE(UploadFrame(frame.data(), 160, rowBytes, 90, format, record_->nativeTexture, record_->width,
                            record_->height, true));
    EXPECT_EQ(Soft(record_->nativeTexture).Rows(), frame);
  }
}

TEST_F(D3D9Texture, HostTextureIsAdoptedWrittenWithAPlainLockAndNeverReleased) {
  IDirect3DTexture9* host = HostTexture(8, 4);
  AdoptHostTexture(&record_, host);
  ASSERT_NE(record_, nullptr);
  EXPECT_EQ(record_->nativeTexture, host);
  EXPECT_FALSE(record_->owned);
  EXPECT_FALSE(record_->dynamic);
  EXPECT_EQ(record_->width, 8);
  EXPECT_EQ(record_->height, 4);

  // A frame of 6 texels x 2 rows into the 8 x 4 texture: the rest keeps its content.
  const auto frame = FrameBytes(24, 2);
  ASSERT_TRUE(UploadFrame(frame.data(), 6, 24, 2, 0, host, 8, 4, false));
  SoftwareD3D9Texture& texture = Soft(host);
  EXPECT_EQ(texture.LastLockFlags(), 0u);
  for (UINT r = 0; r < 2; ++r) {
    auto expected = FrameRow(frame, 24, static_cast<std::int32_t>(r), 24);
    // Six texels give 24 bytes; the row is filled up to the 32 bytes of 8 texels with the
    // background that the upload must not touch.
    expected.resize(32, 0xEE);
    EXPECT_EQ(texture.Row(r), expected);
  }
  EXPECT_EQ(texture.Row(2), std::vector<std::uint8_t>(32, 0xEE));
  EXPECT_EQ(texture.Row(3), std::vector<std::uint8_t>(32, 0xEE));

  ReleasePlayerTexture(record_);
  // The count of 1 is the engine's own reference: adopting took none that lasts, and releasing the
  // record gave none away.
  EXPECT_EQ(texture.RefCount(), 1u);
}

TEST_F(D3D9Texture, TextureSmallerThanTheFrameReceivesWhatFits) {
  // Frame 100 texels x 6 rows (400-byte rows) into a 16 x 4 host texture with a 256-byte pitch.
  IDirect3DTexture9* host = HostTexture(16, 4);
  const auto frame = FrameBytes(400, 6);
  ASSERT_TRUE(UploadFrame(frame.data(), 100, 400, 6, 0, host, 16, 4, false));
  SoftwareD3D9Texture& texture = Soft(host);
  for (UINT r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    // The 16 visible texels take 64 bytes of the row. The next 192 bytes are padding and are
    // compared separately below, with frame bytes 64 to 255.
    EXPECT_EQ(texture.Row(r), FrameRow(frame, 400, static_cast<std::int32_t>(r), 64));
    // The pitch is 256 bytes: CopyRows fills the whole pitch, padding included, never beyond.
    EXPECT_EQ(texture.Padding(r), std::vector<std::uint8_t>(frame.begin() + r * 400 + 64, frame.begin() + r * 400 + 256));
  }
}

TEST_F(D3D9Texture, BlockTextureShorterThanTheFrameIsNotOverrun) {
  // A block texture has a locked row per 4 texel rows, whatever the frame's layout.
  struct Case {
    const char* name;
    std::int32_t frameFormat, rowBytes, rows;  // rows: block rows for DXT
    UINT width, height;                          // the DXT1 host texture: 4 block rows
    std::size_t rowsWritten, bytesPerRow;
  };
  // The DXT1 frame has 16 block rows but the texture only 16 / 4 = 4, so 4 rows of 128 bytes
  // arrive. In the BGRA case the 16 x 16 texture has 4 blocks of 8 bytes across, so each of its 4
  // rows takes 32 of the frame's 64 bytes.
  const Case cases[] = {
      {"DXT1 frame 64 x 64 (16 block rows) into 64 x 16", 9, 128, 16, 64, 16, 4, 128},
      {"BGRA frame 16 x 16 (16 rows) into 16 x 16", 0, 64, 16, 16, 16, 4, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host texture is made for every case, so the rows read back cannot come from an earlier
    // upload.
    IDirect3DTexture9* host = HostTexture(c.width, c.height, D3DFMT_DXT1);
    const auto frame = FrameBytes(c.rowBytes, c.rows);
    ASSERT_TRUE(UploadFrame(frame.data(), 16, c.rowBytes, c.rows, c.frameFormat, host,
                            static_cast<std::int32_t>(c.width), static_cast<std::int32_t>(c.height), false));
    std::vector<std::uint8_t> expected;
    for (std::size_t r = 0; r < c.rowsWritten; ++r) {
      const auto row = FrameRow(frame, c.rowBytes, static_cast<std::int32_t>(r), c.bytesPerRow);
      expected.insert(expected.end(), row.begin(), row.end());
    }
    EXPECT_EQ(Soft(host).Rows(), expected);
  }
}

TEST_F(D3D9Texture, FailedLockLeavesTheTextureAlone) {
  ASSERT_TRUE(CreatePlayerTexture(&record_, 4, 4, 0));
  SoftwareD3D9Texture& texture = Soft(record_->nativeTexture);
  texture.Fill(0x11);
  // The lock is refused after the texture was filled with 0x11, so the upload must return false
  // and all 64 bytes must keep that value.
  texture.SetLockFailure(D3DERR_WASSTILLDRAWING);
  EXPECT_FALSE(UploadFrame(FrameBytes(16, 4).data(), 4, 16, 4, 0, record_->nativeTexture, 4, 4, true));
  EXPECT_EQ(texture.Rows(), std::vector<std::uint8_t>(64, 0x11));
  EXPECT_EQ(texture.LockCount(), 0);
}

TEST_F(D3D9Texture, ReleaseFollowsTheCurrentDeviceType) {
  ASSERT_TRUE(CreatePlayerTexture(&record_, 4, 4, 0));
  SoftwareD3D9Texture& texture = Soft(record_->nativeTexture);
  // The texture survives these two releases, and the record must still own it afterwards, or the
  // release under device type 1 would have nothing to drop.
  for (const std::int32_t other : {-1, 0}) {  // no Direct3D release without a Direct3D device
    TheGraphicsDevice().deviceType = other;
    ReleasePlayerTexture(record_);
    EXPECT_EQ(texture.RefCount(), 1u);
  }
  TheGraphicsDevice().deviceType = 1;
  ReleasePlayerTexture(record_);
  EXPECT_EQ(texture.RefCount(), 0u);
  delete record_;
  record_ = nullptr;
}

// Uses the base fixture directly, so no device was registered. The address of dummy serves as a
// handle that is not null but is no texture either; nothing may be called through it.
TEST_F(GraphicsDeviceTest, WithoutADeviceNothingIsCreatedOrUploaded) {
  EXPECT_FALSE(CreatePlayerTexture(&record_, 16, 16, 0));
  ASSERT_NE(record_, nullptr);
  EXPECT_EQ(record_->nativeTexture, nullptr);
  int dummy = 0;
  EXPECT_FALSE(UploadFrame(FrameBytes(64, 16).data(), 16, 64, 16, 0, &dummy, 16, 16, true));
  AdoptHostTexture(&record_, &dummy);  // no API to ask: size 0 x 0
  EXPECT_EQ(record_->nativeTexture, &dummy);
  EXPECT_EQ(record_->width, 0);
  EXPECT_EQ(record_->height, 0);
  // A null record must be tolerated by creation, adoption and release; for the last two, returning
  // normally is the whole check.
  EXPECT_FALSE(CreatePlayerTexture(nullptr, 16, 16, 0));
  AdoptHostTexture(nullptr, &dummy);
  ReleasePlayerTexture(nullptr);
}

TEST_F(GraphicsDeviceTest, D3D9EventKindsSetAndClearTheSkipFlag) {
  SoftwareD3D9Device device;
  struct Step {
    std::int32_t kind;
    bool skip;
  };
  // Positive kinds set the flag and 0 clears it, and the order shows both changes as well as a
  // repeated set. The step with -1 follows a 0, so it shows that this kind does not set the flag.
  for (const Step& s : {Step{2, true}, Step{3, true}, Step{0, false}, Step{1, true}, Step{7, true}, Step{0, false},
                        Step{-1, false}}) {
    SCOPED_TRACE(s.kind);
    SetD3D9Device(&device, s.kind);
    EXPECT_EQ(TheGraphicsDevice().deviceType.load(), 1);
    EXPECT_EQ(TheGraphicsDevice().d3d9Device.load(), &device);
    EXPECT_EQ(TheGraphicsDevice().skipNextRenderEvent.load(), s.skip);
  }
  TheGraphicsDevice().skipNextRenderEvent = true;
  // The Direct3D 9 object is passed under another interface type, so it can serve only as a
  // pointer value to store; calling a method through it would be invalid. The flag was set just
  // before, so that clearing it would be noticed.
  SetD3D11Device(reinterpret_cast<ID3D11Device*>(&device));
  EXPECT_EQ(TheGraphicsDevice().deviceType.load(), 2);
  EXPECT_TRUE(TheGraphicsDevice().skipNextRenderEvent.load());  // Direct3D 11 leaves it alone
}

}  // namespace
