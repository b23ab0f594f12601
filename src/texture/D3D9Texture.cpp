// Direct3D 9 half of the texture bridge.
#include <d3d9.h>

#include "texture/GraphicsDevice.h"
#include "texture/TextureApis.h"
#include "texture/TextureRecord.h"

namespace texture_d3d9 {

namespace {

// The DXT formats (FourCCs "DXT1" to "DXT5"): rows of 4x4 blocks.
bool HasBlockRows(D3DFORMAT format) {
  return (static_cast<std::uint32_t>(format) & 0x00FFFFFFu) == 0x00545844u;
}

}  // namespace

bool Create(IDirect3DDevice9* device, TextureRecord& record, std::uint32_t width, std::uint32_t height,
            std::int32_t frameFormat) {
  if (device == nullptr) return false;
  D3DFORMAT format = D3DFMT_A8R8G8B8;
  if (frameFormat == 9) {
    format = D3DFMT_DXT1;
    width *= 2;  // the caller passes row bytes / 4, half the texels of a DXT1 row
  } else if (frameFormat == 10 || frameFormat == 11) {
    format = D3DFMT_DXT5;
  }
  IDirect3DTexture9* texture = nullptr;
  const HRESULT hr =
      device->CreateTexture(width, height, 1, D3DUSAGE_DYNAMIC, format, D3DPOOL_DEFAULT, &texture, nullptr);
  if (FAILED(hr) || texture == nullptr) return false;
  record = TextureRecord{texture, true, true, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  return true;
}

void ReadSize(void* handle, std::int32_t* width, std::int32_t* height) {
  D3DSURFACE_DESC desc{};
  static_cast<IDirect3DTexture9*>(handle)->GetLevelDesc(0, &desc);
  *width = static_cast<std::int32_t>(desc.Width);
  *height = static_cast<std::int32_t>(desc.Height);
}

void Release(TextureRecord& record) {
  if (record.nativeTexture != nullptr) static_cast<IDirect3DTexture9*>(record.nativeTexture)->Release();
}

bool Upload(const std::uint8_t* pixels, std::int32_t rowBytes, std::int32_t rows, std::int32_t frameFormat,
            void* handle, std::int32_t textureHeight, bool dynamic) {
  auto* texture = static_cast<IDirect3DTexture9*>(handle);
  // A locked block texture has one row per 4 texel rows: capping the copy at the texel height
  // would write past a texture shorter than the frame. Whether the texture has block rows is
  // its own format's matter: a host texture need not have the frame's layout.
  D3DSURFACE_DESC desc{};
  if (FAILED(texture->GetLevelDesc(0, &desc))) return false;
  D3DLOCKED_RECT locked{};
  if (FAILED(texture->LockRect(0, &locked, nullptr, dynamic ? D3DLOCK_DISCARD : 0))) return false;
  const std::int32_t textureRows = HasBlockRows(desc.Format) ? (textureHeight + 3) / 4 : textureHeight;
  CopyRows(pixels, rowBytes, rows, static_cast<std::uint8_t*>(locked.pBits), locked.Pitch, textureRows);
  texture->UnlockRect(0);
  return true;
}

}  // namespace texture_d3d9
