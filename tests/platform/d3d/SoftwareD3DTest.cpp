/*
 * Checks software Direct3D 9 and 11 devices that keep textures in ordinary memory. Tests call the
 * usual interfaces, then ask the device for the software object behind a pointer to read its
 * layout, bytes and reference count. Misuse shows up in a failure code where the call returns one,
 * and in the device's error list, while failures can also be injected by setting the code a later
 * call returns. Every test builds its own device, so counts and errors start from zero and
 * interface pointers must not be used after that device is gone.
 */
#include "platform/d3d/SoftwareD3D11.h"
#include "platform/d3d/SoftwareD3D9.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// ---- Direct3D 9 -------------------------------------------------------------------------------

struct LayoutCase {
  D3DFORMAT format;
  UINT width, height;
  // rowBytes is the packed size of one row and pitch the padded distance between rows. For
  // block-compressed formats a row is a row of 4x4 blocks, so rows is smaller than height.
  UINT rowBytes, rows, pitch;
};

class D3D9LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(D3D9LayoutTest, RowsArePaddedAndBlocksRoundedUp) {
  const LayoutCase& c = GetParam();
  SoftwareD3D9Device device;
  IDirect3DTexture9* texture = nullptr;
  // The lock below uses D3DLOCK_DISCARD, which needs a dynamic texture; a default-pool texture
  // without that usage cannot be locked at all.
  ASSERT_EQ(device.CreateTexture(c.width, c.height, 1, D3DUSAGE_DYNAMIC, c.format, D3DPOOL_DEFAULT,
                                 &texture, nullptr),
            S_OK);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(texture->GetLevelDesc(0, &desc), S_OK);
  EXPECT_EQ(desc.Width, c.width);
  EXPECT_EQ(desc.Height, c.height);
  EXPECT_EQ(desc.Format, c.format);
  D3DLOCKED_RECT rect{};
  ASSERT_EQ(texture->LockRect(0, &rect, nullptr, D3DLOCK_DISCARD), S_OK);
  EXPECT_EQ(rect.Pitch, static_cast<INT>(c.pitch));
  // The last byte of the last padded row is inside the level (ASan checks the bound).
  static_cast<std::uint8_t*>(rect.pBits)[static_cast<std::size_t>(c.pitch) * c.rows - 1] = 1;
  EXPECT_EQ(texture->UnlockRect(0), S_OK);
  // The packed row size and the row count cannot be read through the interface, which reports just
  // the pitch.
  const SoftwareD3D9Texture* soft = device.Find(texture);
  ASSERT_NE(soft, nullptr);
  EXPECT_EQ(soft->Layout().rowBytes, c.rowBytes);
  EXPECT_EQ(soft->Layout().rows, c.rows);
  EXPECT_EQ(texture->Release(), 0u);
  EXPECT_TRUE(device.Errors().empty());
}

// Pitches are multiples of 256: 700 pixels of 4 bytes make 2800, padded to 2816. Partial blocks
// round up: DXT1 at 127x71 has 32 blocks of 8 bytes across, 256 in all, and 18 block rows. DXT5 at
// 130x8 has 33 blocks of 16 bytes, 528, padded to 768, in 2 rows.
INSTANTIATE_TEST_SUITE_P(Formats, D3D9LayoutTest,
                         ::testing::Values(LayoutCase{D3DFMT_A8R8G8B8, 640, 360, 2560, 360, 2560},
                                           LayoutCase{D3DFMT_A8R8G8B8, 700, 2, 2800, 2, 2816},
                                           LayoutCase{D3DFMT_A8R8G8B8, 1, 1, 4, 1, 256},
                                           LayoutCase{D3DFMT_DXT1, 640, 360, 1280, 90, 1280},
                                           LayoutCase{D3DFMT_DXT1, 127, 71, 256, 18, 256},
                                           LayoutCase{D3DFMT_DXT5, 130, 8, 528, 2, 768}));

TEST(SoftwareD3D9, CountsCatchLeaksAndDoubleReleases) {
  SoftwareD3D9Device device;
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device.CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
  EXPECT_EQ(texture->AddRef(), 2u);
  // Live textures are counted as objects, not references, so the second reference leaves this at
  // 1.
  EXPECT_EQ(device.LiveTextures(), 1);
  EXPECT_EQ(texture->Release(), 1u);
  EXPECT_EQ(texture->Release(), 0u);
  EXPECT_EQ(device.LiveTextures(), 0);
  EXPECT_EQ(device.OverReleases(), 0);
  EXPECT_EQ(texture->Release(), 0u);  // one too many: counted, nothing freed twice
  EXPECT_EQ(device.OverReleases(), 1);
  // The device still finds the texture after its count reached zero. That is what lets the surplus
  // Release above be counted instead of touching freed memory.
  EXPECT_EQ(device.Find(texture)->RefCount(), 0u);
}

TEST(SoftwareD3D9, LockRulesFollowThePlatform) {
  SoftwareD3D9Device device;
  IDirect3DTexture9* dynamicTexture = nullptr;
  IDirect3DTexture9* defaultStatic = nullptr;
  IDirect3DTexture9* managed = nullptr;
  ASSERT_EQ(device.CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dynamicTexture, nullptr), S_OK);
  ASSERT_EQ(device.CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &defaultStatic, nullptr), S_OK);
  ASSERT_EQ(device.CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), S_OK);
  D3DLOCKED_RECT rect{};
  // Four refusals, each adding one error: a static default-pool texture cannot be locked, discard
  // needs a dynamic texture, level 1 does not exist in a one-level texture, and an unlock needs a
  // lock before it.
  EXPECT_EQ(defaultStatic->LockRect(0, &rect, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(managed->LockRect(0, &rect, nullptr, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
  EXPECT_EQ(dynamicTexture->LockRect(1, &rect, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(managed->UnlockRect(0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device.Errors().size(), 4u);

  device.Find(managed)->Fill(0x42);
  ASSERT_EQ(managed->LockRect(0, &rect, nullptr, 0), S_OK);
  EXPECT_EQ(managed->LockRect(0, &rect, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
  EXPECT_EQ(static_cast<std::uint8_t*>(rect.pBits)[0], 0x42);             // a plain lock keeps content
  EXPECT_EQ(managed->UnlockRect(0), S_OK);

  device.Find(dynamicTexture)->Fill(0x42);
  // A discard lock overwrites the old 0x42 bytes with a marker, so code that wrongly relies on the
  // former content gets visibly different data.
  ASSERT_EQ(dynamicTexture->LockRect(0, &rect, nullptr, D3DLOCK_DISCARD), S_OK);
  EXPECT_EQ(static_cast<std::uint8_t*>(rect.pBits)[0], kDiscardedByte);
  EXPECT_EQ(dynamicTexture->UnlockRect(0), S_OK);
  // The refused lock of level 1 earlier is not counted.
  EXPECT_EQ(device.Find(dynamicTexture)->LockCount(), 1);
  EXPECT_EQ(device.Find(dynamicTexture)->LastLockFlags(), D3DLOCK_DISCARD);

  // An injected failure leaves the texture unlocked, so the caller owes no UnlockRect before
  // releasing it.
  device.Find(dynamicTexture)->SetLockFailure(D3DERR_WASSTILLDRAWING);
  EXPECT_EQ(dynamicTexture->LockRect(0, &rect, nullptr, D3DLOCK_DISCARD), D3DERR_WASSTILLDRAWING);
  EXPECT_FALSE(device.Find(dynamicTexture)->IsLocked());
  for (auto* t : {dynamicTexture, defaultStatic, managed}) t->Release();
  EXPECT_EQ(device.LiveTextures(), 0);
}

TEST(SoftwareD3D9, CreationRefusesWhatItCannotHold) {
  SoftwareD3D9Device device;
  // Starts non-null to show that a refused creation clears the pointer.
  IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(1);
  EXPECT_EQ(device.CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture, nullptr);
  // Zero levels, which Direct3D 9 takes as a request for the full mip chain, is refused here.
  EXPECT_EQ(device.CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device.CreateTexture(4, 4, 1, 0, static_cast<D3DFORMAT>(50), D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
  // The arguments of the next call are valid, so its result comes from the injected code. After
  // four failed calls the created count is still zero.
  device.SetCreateFailure(D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(device.CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(device.TexturesCreated(), 0);
}

// ---- Direct3D 11 ------------------------------------------------------------------------------

D3D11_TEXTURE2D_DESC Desc(UINT width, UINT height, DXGI_FORMAT format, bool dynamic) {
  return {width, height, 1, 1, format, {1, 0},
          dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
          dynamic ? static_cast<UINT>(D3D11_CPU_ACCESS_WRITE) : 0u, 0};
}

TEST(SoftwareD3D11, ViewHoldsItsTextureAndReferencesBalance) {
  SoftwareD3D11Device device;
  const D3D11_TEXTURE2D_DESC desc = Desc(640, 360, DXGI_FORMAT_BC1_UNORM, true);
  ID3D11Texture2D* texture = nullptr;
  ASSERT_EQ(device.CreateTexture2D(&desc, nullptr, &texture), S_OK);
  ID3D11ShaderResourceView* view = nullptr;
  ASSERT_EQ(device.CreateShaderResourceView(texture, nullptr, &view), S_OK);
  SoftwareD3D11Texture2D* soft = device.FindTexture(texture);
  EXPECT_EQ(soft->RefCount(), 2u);  // ours and the view's
  // BC1 stores each 4x4 block in 8 bytes: 640 / 4 = 160 blocks across and 360 / 4 = 90 block rows.
  EXPECT_EQ(soft->Layout().rowBytes, 160u * 8);
  EXPECT_EQ(soft->Layout().rows, 90u);

  ID3D11Resource* resource = nullptr;
  // GetResource hands out a new reference, raising the count from 2 to 3, and the caller must
  // release it.
  view->GetResource(&resource);
  EXPECT_EQ(resource, static_cast<ID3D11Resource*>(texture));
  EXPECT_EQ(soft->RefCount(), 3u);

  ID3D11DeviceContext* context = nullptr;
  // The device keeps one reference to its context and this call adds the second.
  device.GetImmediateContext(&context);
  EXPECT_EQ(device.Context().RefCount(), 2u);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(context->Map(resource, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  EXPECT_EQ(mapped.RowPitch, 1280u);
  EXPECT_EQ(static_cast<std::uint8_t*>(mapped.pData)[0], kDiscardedByte);
  // A mapped subresource cannot be mapped again until Unmap. The first mapping stays valid.
  EXPECT_EQ(context->Map(resource, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
  context->Unmap(resource, 0);
  context->Release();
  EXPECT_EQ(device.Context().RefCount(), 1u);

  // These two releases drop the test's own references, 3 down to 1. `soft` may still be read
  // because the view holds the last one; releasing the view then frees both objects.
  resource->Release();
  texture->Release();
  EXPECT_EQ(soft->RefCount(), 1u);  // the view keeps it alive
  EXPECT_EQ(device.LiveTextures(), 1);
  EXPECT_EQ(view->Release(), 0u);
  EXPECT_EQ(device.LiveTextures(), 0);
  EXPECT_EQ(device.LiveViews(), 0);
  EXPECT_EQ(device.OverReleases(), 0);
  EXPECT_EQ(device.Errors().size(), 1u);  // the second Map
}

TEST(SoftwareD3D11, UpdateSubresourceWritesTheBoxOnly) {
  SoftwareD3D11Device device;
  const D3D11_TEXTURE2D_DESC desc = Desc(3, 3, DXGI_FORMAT_R8G8B8A8_UNORM, false);
  ID3D11Texture2D* texture = nullptr;
  ASSERT_EQ(device.CreateTexture2D(&desc, nullptr, &texture), S_OK);
  SoftwareD3D11Texture2D* soft = device.FindTexture(texture);
  soft->Fill(0xEE);
  // Two source rows of 12 bytes hold the values 0 to 23, so each byte shows where it came from.
  std::vector<std::uint8_t> source(2 * 12);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
  // The order is left, top, front, right, bottom, back, with the last three exclusive: 2x2 texels
  // at the origin.
  const D3D11_BOX box{0, 0, 0, 2, 2, 1};
  // The box takes 8 bytes of each row, but the source advances by its pitch of 12. The second row
  // therefore starts at value 12, and the bytes 8 to 11 are skipped.
  device.Context().UpdateSubresource(texture, 0, &box, source.data(), 12, 24);
  EXPECT_EQ(soft->Row(0), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(soft->Row(1), (std::vector<std::uint8_t>{12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(soft->Row(2), std::vector<std::uint8_t>(12, 0xEE));
  EXPECT_EQ(soft->UpdateCount(), 1);

  // A right edge of 4 exceeds the width of 3. UpdateSubresource returns nothing, so the refusal
  // shows only in the error list and in the unchanged update count.
  const D3D11_BOX outside{0, 0, 0, 4, 1, 1};
  device.Context().UpdateSubresource(texture, 0, &outside, source.data(), 16, 16);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // The texture has default usage and no CPU access, so it cannot be mapped. This is the second
  // error.
  EXPECT_EQ(device.Context().Map(texture, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
  EXPECT_EQ(soft->UpdateCount(), 1);
  EXPECT_EQ(device.Errors().size(), 2u);
  texture->Release();
}

TEST(SoftwareD3D11, RefusalsAndInjectedFailures) {
  SoftwareD3D11Device device;
  ID3D11Texture2D* texture = nullptr;
  D3D11_TEXTURE2D_DESC bad = Desc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, true);
  bad.MipLevels = 0;
  EXPECT_EQ(device.CreateTexture2D(&bad, nullptr, &texture), E_INVALIDARG);
  bad = Desc(4, 4, DXGI_FORMAT_UNKNOWN, true);
  EXPECT_EQ(device.CreateTexture2D(&bad, nullptr, &texture), E_INVALIDARG);
  bad = Desc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, true);
  // The texture itself may lack the shader-resource flag; it is the view that requires it.
  bad.BindFlags = 0;
  ASSERT_EQ(device.CreateTexture2D(&bad, nullptr, &texture), S_OK);
  ID3D11ShaderResourceView* view = nullptr;
  EXPECT_EQ(device.CreateShaderResourceView(texture, nullptr, &view), E_INVALIDARG);
  EXPECT_EQ(view, nullptr);
  texture->Release();

  const D3D11_TEXTURE2D_DESC good = Desc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, true);
  device.SetCreateFailure(E_OUTOFMEMORY);
  EXPECT_EQ(device.CreateTexture2D(&good, nullptr, &texture), E_OUTOFMEMORY);
  EXPECT_EQ(texture, nullptr);
  // S_OK lifts the injected failure, so the same description now succeeds.
  device.SetCreateFailure(S_OK);
  ASSERT_EQ(device.CreateTexture2D(&good, nullptr, &texture), S_OK);
  device.SetViewFailure(E_OUTOFMEMORY);
  EXPECT_EQ(device.CreateShaderResourceView(texture, nullptr, &view), E_OUTOFMEMORY);
  device.Context().SetMapFailure(DXGI_ERROR_WAS_STILL_DRAWING);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(device.Context().Map(texture, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), DXGI_ERROR_WAS_STILL_DRAWING);
  EXPECT_FALSE(device.FindTexture(texture)->IsMapped());
  // One release is enough to free the texture, which shows that the failed view kept no reference
  // to it.
  texture->Release();
  EXPECT_EQ(device.LiveTextures(), 0);
}

// One texture's map can fail while the others map; the rows a driver takes are those at Unmap;
// without the discard fill a map shows what the memory held.
TEST(SoftwareD3D11, OneTexturesMapFailureAndTheRowsAtUnmap) {
  SoftwareD3D11Device device;
  const D3D11_TEXTURE2D_DESC desc = Desc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, true);
  ID3D11Texture2D* first = nullptr;
  ID3D11Texture2D* second = nullptr;
  ASSERT_EQ(device.CreateTexture2D(&desc, nullptr, &first), S_OK);
  ASSERT_EQ(device.CreateTexture2D(&desc, nullptr, &second), S_OK);
  // This failure belongs to one texture, unlike the context-wide one, so the second texture still
  // maps.
  device.FindTexture(first)->SetMapFailure(E_OUTOFMEMORY);
  device.Context().SetKeepRowsAtUnmap(true);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(device.Context().Map(first, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_OUTOFMEMORY);
  ASSERT_EQ(device.Context().Map(second, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  // Two texels of 4 bytes make 8 bytes, padded to 256. The second row therefore begins at offset
  // 256 in the writes below.
  EXPECT_EQ(mapped.RowPitch, 256u);
  auto* rows = static_cast<std::uint8_t*>(mapped.pData);
  std::fill(rows, rows + 8, 0x11);
  std::fill(rows + 256, rows + 264, 0x22);
  device.Context().Unmap(second, 0);
  // The kept rows are packed: 8 bytes of 0x11, then 8 of 0x22, with the padding dropped. resize
  // gives the new value to the added elements alone.
  std::vector<std::uint8_t> expected(8, 0x11);
  expected.resize(16, 0x22);
  EXPECT_EQ(device.FindTexture(second)->RowsAtLastUnmap(), expected);

  // With the fill off, a discard map shows the 0x11 written before Unmap instead of the marker
  // byte.
  device.SetDiscardFill(false);
  ASSERT_EQ(device.Context().Map(second, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  EXPECT_EQ(static_cast<std::uint8_t*>(mapped.pData)[0], 0x11);
  device.Context().Unmap(second, 0);
  // The injected map failure is not recorded as an error, since the call itself was valid.
  EXPECT_TRUE(device.Errors().empty());
  first->Release();
  second->Release();
}

}  // namespace
