#include "FuzzHost.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3d/SoftwareD3D11.h"
#include "platform/d3d/SoftwareD3D9.h"
#include "plugin/Framewell.h"

namespace fuzz {
namespace {

constexpr std::int32_t kTypeDirect3D9 = 1;
constexpr std::int32_t kTypeDirect3D11 = 2;
constexpr std::int32_t kTypeNone = -1;

[[noreturn]] void Fail(const char* what, int count) {
  std::fprintf(stderr, "fuzz: %s (%d)\n", what, count);
  std::abort();
}

// The first misuse the device recorded, or null. A refused creation (a texture larger than the
// device takes, for a movie that announces an enormous frame) is answered with a failure that
// the plug-in sees and handles, as on the platform; every other entry is a call the platform
// would not have answered safely.
const char* FirstMisuse(const std::vector<std::string>& errors) {
  for (const std::string& e : errors)
    if (e.rfind("CreateTexture", 0) != 0) return e.c_str();
  return nullptr;
}

}  // namespace

FuzzHost::FuzzHost(DeviceApi api) : api_(api) {
  Init();
  if (api_ == DeviceApi::kDirect3D9) d3d9_ = std::make_unique<SoftwareD3D9Device>();
  if (api_ == DeviceApi::kDirect3D11) d3d11_ = std::make_unique<SoftwareD3D11Device>();
  DeviceEvent(kDeviceInitialize);
}

FuzzHost::~FuzzHost() {
  Deinit();
  DeviceEvent(kDeviceShutdown);
  // The engine forgets its device; nothing of the plug-in may point at it afterwards.
  UnitySetGraphicsDevice(nullptr, kTypeNone, kDeviceShutdown);
  SetUnityFeatures(false, false);
  for (IUnknown* texture : engineTextures_) texture->Release();
  if (d3d9_) {
    if (d3d9_->LiveTextures() != 0) Fail("Direct3D 9 textures left alive", d3d9_->LiveTextures());
    const auto errors = d3d9_->Errors();
    if (const char* misuse = FirstMisuse(errors)) Fail(misuse, 0);
    if (d3d9_->OverReleases() != 0) Fail("Direct3D 9 over-releases", d3d9_->OverReleases());
  }
  if (d3d11_) {
    if (d3d11_->LiveTextures() != 0) Fail("Direct3D 11 textures left alive", d3d11_->LiveTextures());
    if (d3d11_->LiveViews() != 0) Fail("Direct3D 11 views left alive", d3d11_->LiveViews());
    const auto errors = d3d11_->Errors();
    if (const char* misuse = FirstMisuse(errors)) Fail(misuse, 0);
    if (d3d11_->OverReleases() != 0) Fail("Direct3D 11 over-releases", d3d11_->OverReleases());
  }
}

void FuzzHost::DeviceEvent(std::int32_t eventKind) {
  if (d3d9_) UnitySetGraphicsDevice(d3d9_.get(), kTypeDirect3D9, eventKind);
  if (d3d11_) UnitySetGraphicsDevice(d3d11_.get(), kTypeDirect3D11, eventKind);
}

void* FuzzHost::MakeTexture(std::uint32_t width, std::uint32_t height, int format, bool dynamic) {
  if (d3d9_) {
    const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT5};
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(d3d9_->CreateTexture(width, height, 1, dynamic ? D3DUSAGE_DYNAMIC : 0,
                                    formats[format % 3], dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED,
                                    &texture, nullptr)))
      return nullptr;
    engineTextures_.push_back(texture);
    return texture;
  }
  if (d3d11_) {
    const DXGI_FORMAT formats[] = {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_BC1_UNORM,
                                   DXGI_FORMAT_BC3_UNORM};
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = formats[format % 3];
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(d3d11_->CreateTexture2D(&desc, nullptr, &texture))) return nullptr;
    engineTextures_.push_back(texture);
    return texture;
  }
  return nullptr;
}

void FuzzHost::FailCreation(bool fail) {
  const HRESULT status = fail ? E_OUTOFMEMORY : S_OK;
  if (d3d9_) d3d9_->SetCreateFailure(status);
  if (d3d11_) {
    d3d11_->SetCreateFailure(status);
    d3d11_->SetViewFailure(status);
  }
}

}  // namespace fuzz
