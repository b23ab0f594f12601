/*
 * Runs the texture bridge against a software Direct3D 11 device that counts references and records
 * misuse. Two paths are covered. A texture the bridge creates is dynamic, is reached through the
 * shader resource view kept in the record, and is written by mapping. A host texture is adopted as
 * it is, is written by UpdateSubresource within a box, and is never released. Both go through the
 * record_ of the base fixture, and the teardown checks the reference counts after every test.
 */
#include <gtest/gtest.h>

#include "TextureTestSupport.h"
#include "platform/d3d/SoftwareD3D11.h"

namespace {

class D3D11Texture : public GraphicsDeviceTest {
 protected:
  void SetUp() override {
    GraphicsDeviceTest::SetUp();
    SetD3D11Device(&device_);
  }
  void TearDown() override {
    // Several tests end with a created texture still in record_, so the base teardown has to run
    // before the counts are taken; otherwise those textures would be reported as leaks.
    GraphicsDeviceTest::TearDown();
    // Host textures belong to the engine and nothing here releases them, so exactly as many as
    // HostTexture made must still be alive.
    EXPECT_EQ(device_.LiveTextures(), hostTextures_) << "a created texture leaked";
    EXPECT_EQ(device_.LiveViews(), 0) << "a view leaked";
    EXPECT_EQ(device_.Context().RefCount(), 1u) << "a context reference leaked";
    EXPECT_EQ(device_.OverReleases(), 0);
    for (const auto& e : device_.Errors()) ADD_FAILURE() << "misuse: " << e;
  }
  // A host texture as the engine would make one: default usage, written by UpdateSubresource.
  ID3D11Texture2D* HostTexture(UINT width, UINT height, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM) {
    const D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ID3D11Texture2D* texture = nullptr;
    EXPECT_EQ(device_.CreateTexture2D(&desc, nullptr, &texture), S_OK);
    ++hostTextures_;
    // The fill gives later checks a known background: a byte that is still 0xEE was not written by
    // the upload.
    device_.FindTexture(texture)->Fill(0xEE);
    return texture;
  }
  // The texture behind a created record's view.
  SoftwareD3D11Texture2D& ViewTexture() {
    // For a created texture the record's handle is the view, not the texture. An adopted host
    // texture is stored directly, so this lookup suits created records only.
    SoftwareD3D11ShaderResourceView* view = device_.FindView(record_->nativeTexture);
    EXPECT_NE(view, nullptr) << "the record does not hold a view";
    return *view->Texture();
  }

  SoftwareD3D11Device device_;
  int hostTextures_ = 0;
};

// The width argument counts 4-byte units per row, which is not always the texture's width. A BC1
// frame 640 texels wide has 160 blocks of 8 bytes, so 1280 bytes and an argument of 320; BC3
// blocks take 16 bytes, so 2560 bytes and an argument of 640.
struct CreateCase {
  std::int32_t frameFormat;
  std::uint32_t widthArgument;  // row bytes / 4
  DXGI_FORMAT format;
  UINT textureWidth;
};

TEST_F(D3D11Texture, CreatesDynamicTexturesWithAViewPerFrameFormat) {
  for (const CreateCase& c : {CreateCase{0, 640, DXGI_FORMAT_R8G8B8A8_UNORM, 640},
                              CreateCase{2, 320, DXGI_FORMAT_R8G8B8A8_UNORM, 320},
                              CreateCase{9, 320, DXGI_FORMAT_BC1_UNORM, 640},
                              CreateCase{10, 640, DXGI_FORMAT_BC3_UNORM, 640},
                              CreateCase{11, 640, DXGI_FORMAT_BC3_UNORM, 640}}) {
    SCOPED_TRACE(c.frameFormat);
    // The same record is passed on every turn, so each creation must first let go of the previous
    // texture and view. That is why the live counts below stay at 1.
    ASSERT_TRUE(CreatePlayerTexture(&record_, c.widthArgument, 360, c.frameFormat));
    EXPECT_TRUE(record_->owned);
    EXPECT_TRUE(record_->dynamic);
    EXPECT_EQ(record_->width, static_cast<std::int32_t>(c.textureWidth));
    EXPECT_EQ(record_->height, 360);
    const D3D11_TEXTURE2D_DESC& desc = ViewTexture().Desc();
    EXPECT_EQ(desc.Width, c.textureWidth);
    EXPECT_EQ(desc.Height, 360u);
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(desc.MipLevels, 1u);
    EXPECT_EQ(desc.ArraySize, 1u);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_DYNAMIC);
    EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE));
    EXPECT_EQ(desc.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_WRITE));
    EXPECT_EQ(ViewTexture().RefCount(), 2u);  // the bridge's and the view's
    EXPECT_EQ(device_.LiveTextures(), 1);    // the previous one went with its view
    EXPECT_EQ(device_.LiveViews(), 1);
  }
}

TEST_F(D3D11Texture, ReleaseDropsTheTextureAndItsView) {
  ASSERT_TRUE(CreatePlayerTexture(&record_, 16, 16, 0));
  // Texture and view are looked up while the record still holds them, and their counts are read
  // after the release.
  SoftwareD3D11Texture2D& texture = ViewTexture();
  SoftwareD3D11ShaderResourceView* view = device_.FindView(record_->nativeTexture);
  ReleasePlayerTexture(record_);
  EXPECT_EQ(texture.RefCount(), 0u);
  EXPECT_EQ(view->RefCount(), 0u);
  // Releasing drops the Direct3D objects but not the record itself. The test deletes it and clears
  // the pointer so that the teardown does not meet a dangling one.
  delete record_;
  record_ = nullptr;
}

TEST_F(D3D11Texture, FailedViewCreationReleasesTheTexture) {
  // The failure strikes after the texture has been made: one texture was created, yet none may
  // stay alive and the record must end up empty.
  device_.SetViewFailure(E_OUTOFMEMORY);
  EXPECT_FALSE(CreatePlayerTexture(&record_, 16, 16, 0));
  EXPECT_EQ(record_->nativeTexture, nullptr);
  EXPECT_FALSE(record_->owned);
  EXPECT_EQ(device_.TexturesCreated(), 1);
  EXPECT_EQ(device_.LiveTextures(), 0);
}

TEST_F(D3D11Texture, DynamicUploadMapsThroughTheViewAndAdaptsThePitch) {
  struct Case {
    std::int32_t frameFormat, rowBytes, rows, unitsAcross;
  };
  // 700 texels (2800-byte rows, pitch 2816); DXT1 and DXT5 of 640 x 360 (pitch = row bytes).
  for (const Case& c : {Case{0, 2800, 3, 700}, Case{9, 1280, 90, 160}, Case{11, 2560, 90, 160}}) {
    SCOPED_TRACE(c.frameFormat);
    ASSERT_TRUE(CreatePlayerTexture(&record_, static_cast<std::uint32_t>(c.rowBytes / 4),
                                    static_cast<std::uint32_t>(IsBlockFormat(c.frameFormat) ? c.rows * 4 : c.rows),
                                    c.frameFormat));
    const auto frame = FrameBytes(c.rowBytes, c.rows, static_cast<unsigned>(c.frameFormat));
    ASSERT_TRUE(UploadFrame(frame.data(), c.unitsAcross, c.rowBytes, c.rows, c.frameFormat, record_->nativeTexture,
                            record_->width, record_->height, true));
    // The 2800-byte rows must come back unshifted although they lie 2816 bytes apart in the mapped
    // memory; a single block copy would move every row after the first by 16 bytes.
    EXPECT_EQ(ViewTexture().Rows(), frame);
    EXPECT_EQ(ViewTexture().MapCount(), 1);
    EXPECT_FALSE(ViewTexture().IsMapped());
    EXPECT_EQ(ViewTexture().RefCount(), 2u);  // GetResource's reference was released
  }
}

TEST_F(D3D11Texture, FailedMapReleasesItsReferencesAndReturnsFalse) {
  ASSERT_TRUE(CreatePlayerTexture(&record_, 4, 4, 0));
  ViewTexture().Fill(0x11);
  // Map fails once the texture has been fetched from the view and the context obtained, so the
  // early exit has to give back both references: the texture returns to 2 and the context to 1.
  device_.Context().SetMapFailure(DXGI_ERROR_WAS_STILL_DRAWING);
  EXPECT_FALSE(UploadFrame(FrameBytes(16, 4).data(), 4, 16, 4, 0, record_->nativeTexture, 4, 4, true));
  EXPECT_EQ(ViewTexture().Rows(), std::vector<std::uint8_t>(64, 0x11));
  EXPECT_EQ(ViewTexture().RefCount(), 2u);
  EXPECT_EQ(device_.Context().RefCount(), 1u);
}

struct BoxCase {
  const char* name;
  std::int32_t frameFormat;
  UINT textureWidth, textureHeight;
  std::int32_t rowBytes, rows;  // frame rows (block rows for DXT)
  // Right and bottom are in texels even for block formats, where one block spans 4 of them in both
  // directions.
  UINT right, bottom;           // expected box
  DXGI_FORMAT textureFormat = DXGI_FORMAT_UNKNOWN;  // unknown: the frame's own layout
};

// Format 1 falls under the default because its rows are carried as 4-byte texels: the 16-byte rows
// of YuyvHalfWidth cover 4 texels.
DXGI_FORMAT FrameLayoutFormat(std::int32_t frameFormat) {
  return frameFormat == 9    ? DXGI_FORMAT_BC1_UNORM
         : frameFormat == 10 ? DXGI_FORMAT_BC3_UNORM
                             : DXGI_FORMAT_R8G8B8A8_UNORM;
}

class D3D11HostTexture : public D3D11Texture, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(D3D11HostTexture, UpdateSubresourceCoversOnlyWhatBothHold) {
  const BoxCase& c = GetParam();
  const DXGI_FORMAT format = c.textureFormat != DXGI_FORMAT_UNKNOWN ? c.textureFormat : FrameLayoutFormat(c.frameFormat);
  ID3D11Texture2D* host = HostTexture(c.textureWidth, c.textureHeight, format);
  AdoptHostTexture(&record_, host);
  EXPECT_EQ(record_->nativeTexture, host);
  EXPECT_FALSE(record_->owned);
  EXPECT_FALSE(record_->dynamic);
  EXPECT_EQ(record_->width, static_cast<std::int32_t>(c.textureWidth));
  EXPECT_EQ(record_->height, static_cast<std::int32_t>(c.textureHeight));

  const auto frame = FrameBytes(c.rowBytes, c.rows);
  // Units across is given as 0, yet the expected boxes are not empty, so the box width has to be
  // worked out from the row bytes and the texture's format.
  ASSERT_TRUE(UploadFrame(frame.data(), 0, c.rowBytes, c.rows, c.frameFormat, record_->nativeTexture,
                          record_->width, record_->height, record_->dynamic));
  SoftwareD3D11Texture2D& texture = *device_.FindTexture(host);
  const D3D11_BOX box = texture.LastUpdateBox();
  EXPECT_EQ(box.left, 0u);
  EXPECT_EQ(box.top, 0u);
  EXPECT_EQ(box.front, 0u);
  EXPECT_EQ(box.back, 1u);
  EXPECT_EQ(box.right, c.right);
  EXPECT_EQ(box.bottom, c.bottom);
  // Rows inside the box carry the frame's bytes as the texture's layout reads them, the rest of
  // the texture keeps its content.
  const bool blocks = format != DXGI_FORMAT_R8G8B8A8_UNORM && format != DXGI_FORMAT_B8G8R8A8_UNORM;
  const UINT block = blocks ? 4 : 1;
  const std::size_t unitBytes = format == DXGI_FORMAT_BC1_UNORM ? 8 : blocks ? 16 : 4;
  // Box edges are turned back into the texture's own units, rounded up. BgraFrameIntoDxt5Texture
  // has right = 8 and bottom = 16: (8 + 3) / 4 = 2 blocks, 32 bytes, over 4 block rows.
  const std::size_t copied = (c.right + block - 1) / block * unitBytes;
  const UINT copiedRows = (c.bottom + block - 1) / block;
  for (UINT r = 0; r < texture.Layout().rows; ++r) {
    SCOPED_TRACE(r);
    std::vector<std::uint8_t> expected(texture.Layout().rowBytes, 0xEE);
    if (r < copiedRows) {
      const auto row = FrameRow(frame, c.rowBytes, static_cast<std::int32_t>(r), copied);
      std::copy(row.begin(), row.end(), expected.begin());
    }
    EXPECT_EQ(texture.Row(r), expected);
  }
  ReleasePlayerTexture(record_);
  EXPECT_EQ(texture.RefCount(), 1u);  // the engine's texture is left alone
}

// Each box edge is the smaller of what the frame fills and what the texture has. Dxt5Smaller: 64
// bytes are 4 blocks or 16 texels, cut to the texture's 8, and 3 block rows are 12 texels, cut to
// 4. Dxt1FrameIntoDxt5Texture: 16 bytes make only one 16-byte block, so right is 4, and 2 rows
// give bottom 8.
INSTANTIATE_TEST_SUITE_P(
    Boxes, D3D11HostTexture,
    ::testing::Values(BoxCase{"SameSize", 0, 8, 4, 32, 4, 8, 4},
                      BoxCase{"TextureLarger", 0, 16, 8, 24, 3, 6, 3},
                      BoxCase{"TextureSmaller", 0, 4, 2, 40, 5, 4, 2},
                      BoxCase{"YuyvHalfWidth", 1, 4, 2, 16, 2, 4, 2},
                      BoxCase{"Dxt1Larger", 9, 32, 16, 16, 2, 8, 8},
                      BoxCase{"Dxt5Smaller", 10, 8, 4, 64, 3, 8, 4},
                      // Host textures of another layout than the frame's: the box reads no more
                      // than the frame holds, in the texture's own units.
                      BoxCase{"Dxt1FrameIntoBgraTexture", 9, 16, 13, 32, 4, 8, 4, DXGI_FORMAT_B8G8R8A8_UNORM},
                      BoxCase{"BgraFrameIntoDxt5Texture", 0, 16, 16, 32, 8, 8, 16, DXGI_FORMAT_BC3_UNORM},
                      BoxCase{"Dxt1FrameIntoDxt5Texture", 9, 8, 8, 16, 2, 4, 8, DXGI_FORMAT_BC3_UNORM}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
