// Direct3D 11 half of the texture bridge.
//
// References: a created texture is held twice (the reference from CreateTexture2D, which the
// bridge keeps, and the view's own); the record holds the view. Release drops both of the
// bridge's references: the texture's and the view's.
#include <d3d11.h>

#include <algorithm>

#include "texture/GraphicsDevice.h"
#include "texture/TextureApis.h"
#include "texture/TextureRecord.h"

namespace texture_d3d11 {

namespace {

// Releases a COM reference at scope end.
template <typename T>
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p_ != nullptr) p_->Release();
  }
  T** Out() { return &p_; }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
};

// How a texture format lays out its rows: unitBytes bytes for every unitTexels texels across,
// and unitTexels texel rows per row of units (1 for texel formats, 4 for block formats).
struct RowLayout {
  std::int32_t unitBytes = 0;  // 0: not a format the bridge writes
  std::int32_t unitTexels = 1;
};

// The formats of 32 bits per texel (the R10G10B10A2 to X24G8 range and the B8G8R8A8/X8 range,
// typeless, UNORM and sRGB alike) and the block-compressed ones, by their DXGI numbers.
RowLayout RowLayoutOf(DXGI_FORMAT format) {
  const int f = static_cast<int>(format);
  if ((f >= 23 && f <= 47) || (f >= 87 && f <= 93)) return {4, 1};
  if ((f >= 70 && f <= 72) || (f >= 79 && f <= 81)) return {8, 4};                   // BC1, BC4
  if ((f >= 73 && f <= 78) || (f >= 82 && f <= 84) || (f >= 94 && f <= 99)) return {16, 4};  // BC2, BC3, BC5-BC7
  return {};
}

}  // namespace

bool Create(ID3D11Device* device, TextureRecord& record, std::uint32_t width, std::uint32_t height,
            std::int32_t frameFormat) {
  if (device == nullptr) return false;
  DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM;
  if (frameFormat == 9) {
    format = DXGI_FORMAT_BC1_UNORM;
    width *= 2;  // the caller passes row bytes / 4, half the texels of a DXT1 row
  } else if (frameFormat == 10 || frameFormat == 11) {
    format = DXGI_FORMAT_BC3_UNORM;
  }
  const D3D11_TEXTURE2D_DESC desc{width,
                                  height,
                                  1,
                                  1,
                                  format,
                                  {1, 0},
                                  D3D11_USAGE_DYNAMIC,
                                  D3D11_BIND_SHADER_RESOURCE,
                                  D3D11_CPU_ACCESS_WRITE,
                                  0};
  ID3D11Texture2D* texture = nullptr;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture)) || texture == nullptr) return false;
  ID3D11ShaderResourceView* view = nullptr;
  if (FAILED(device->CreateShaderResourceView(texture, nullptr, &view)) || view == nullptr) {
    texture->Release();  // without a view nothing would ever release it
    return false;
  }
  // The reference from CreateTexture2D stays held; Release drops it through the view.
  record = TextureRecord{view, true, true, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  return true;
}

void ReadSize(void* handle, std::int32_t* width, std::int32_t* height) {
  D3D11_TEXTURE2D_DESC desc{};
  static_cast<ID3D11Texture2D*>(handle)->GetDesc(&desc);
  *width = static_cast<std::int32_t>(desc.Width);
  *height = static_cast<std::int32_t>(desc.Height);
}

void Release(TextureRecord& record) {
  if (record.nativeTexture == nullptr) return;
  auto* view = static_cast<ID3D11ShaderResourceView*>(record.nativeTexture);
  ID3D11Resource* resource = nullptr;
  view->GetResource(&resource);
  if (resource != nullptr) {
    resource->Release();  // the reference GetResource just added
    resource->Release();  // the reference kept from CreateTexture2D
  }
  view->Release();  // the view itself, which holds the texture's last reference
}

bool Map(ID3D11Device* device, void* view, std::int32_t frameFormat, std::int32_t textureHeight, MappedTexture* out) {
  *out = MappedTexture{};
  if (device == nullptr || view == nullptr) return false;
  ID3D11DeviceContext* context = nullptr;
  device->GetImmediateContext(&context);
  if (context == nullptr) return false;
  ID3D11Resource* resource = nullptr;
  static_cast<ID3D11ShaderResourceView*>(view)->GetResource(&resource);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (resource == nullptr || FAILED(context->Map(resource, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) ||
      mapped.pData == nullptr) {
    if (resource != nullptr) resource->Release();
    context->Release();
    return false;
  }
  out->rows = static_cast<std::uint8_t*>(mapped.pData);
  out->pitch = static_cast<std::int32_t>(mapped.RowPitch);
  // Mapped block textures have one row per 4 texel rows (see the Direct3D 9 upload).
  out->maxRows = IsBlockFormat(frameFormat) ? (textureHeight + 3) / 4 : textureHeight;
  out->context = context;
  out->resource = resource;
  return true;
}

void Unmap(MappedTexture& mapped) {
  if (mapped.context == nullptr) return;
  auto* context = static_cast<ID3D11DeviceContext*>(mapped.context);
  auto* resource = static_cast<ID3D11Resource*>(mapped.resource);
  context->Unmap(resource, 0);
  resource->Release();
  context->Release();
  mapped = MappedTexture{};
}

bool Upload(ID3D11Device* device, const std::uint8_t* pixels, std::int32_t rowBytes, std::int32_t rows,
            std::int32_t frameFormat, void* handle, std::int32_t textureWidth, std::int32_t textureHeight,
            bool dynamic) {
  if (device == nullptr) return false;
  if (dynamic) {
    MappedTexture mapped;
    if (!Map(device, handle, frameFormat, textureHeight, &mapped)) return false;
    CopyRows(pixels, rowBytes, rows, mapped.rows, mapped.pitch, mapped.maxRows);
    Unmap(mapped);
    return true;
  }
  Held<ID3D11DeviceContext> context;
  device->GetImmediateContext(context.Out());
  if (context.Get() == nullptr) return false;

  // The frame's extent, measured in the texture's own layout: UpdateSubresource reads the box's
  // rows in the texture's format from the frame, so a host texture of another layout than the
  // frame's (a BGRA texture for a DXT1 movie) gets a box whose rows and row count fit in the
  // frame's rowBytes x rows, never more. For a texture of the frame's layout this is the frame's
  // extent in texels: 4 per block across and 4 rows per block row for DXT.
  D3D11_TEXTURE2D_DESC desc{};
  static_cast<ID3D11Texture2D*>(handle)->GetDesc(&desc);
  const RowLayout layout = RowLayoutOf(desc.Format);
  if (layout.unitBytes == 0) return false;  // a format whose rows the bridge does not know
  const std::int64_t frameWidth = static_cast<std::int64_t>(rowBytes / layout.unitBytes) * layout.unitTexels;
  const std::int64_t frameHeight = static_cast<std::int64_t>(rows) * layout.unitTexels;
  const auto right = static_cast<UINT>(std::max<std::int64_t>(0, std::min<std::int64_t>(textureWidth, frameWidth)));
  const auto bottom = static_cast<UINT>(std::max<std::int64_t>(0, std::min<std::int64_t>(textureHeight, frameHeight)));
  if (right == 0 || bottom == 0) return false;
  const D3D11_BOX box{0, 0, 0, right, bottom, 1};
  context->UpdateSubresource(static_cast<ID3D11Texture2D*>(handle), 0, &box, pixels, static_cast<UINT>(rowBytes),
                             static_cast<UINT>(rowBytes) * static_cast<UINT>(rows));
  return true;
}

}  // namespace texture_d3d11
