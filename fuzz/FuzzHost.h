// The engine's side of one fuzz input: the library initialised, at most one graphics device of
// one API (software Direct3D 9 or 11, as the engine never changes API while it runs), and the
// textures the engine hands over. Its end is the end of the input: every player freed, the
// device told it is shutting down, and the device's ledger checked.
//
// Threads: the input's thread only (it stands for the engine's scripting and render threads).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class SoftwareD3D9Device;
class SoftwareD3D11Device;
struct IUnknown;

namespace fuzz {

enum class DeviceApi : std::uint8_t { kNone, kDirect3D9, kDirect3D11 };

// The engine's device event kinds.
inline constexpr std::int32_t kDeviceInitialize = 0;
inline constexpr std::int32_t kDeviceShutdown = 1;
inline constexpr std::int32_t kRenderEventId = 0x0FA10000;

class FuzzHost {
 public:
  // Init(), and with an API the device made and registered (event kInitialize).
  explicit FuzzHost(DeviceApi api);
  // Deinit() (frees every player), the shutdown event, the engine's textures released; then
  // aborts when the plug-in left a texture or view of its own alive or misused the device.
  ~FuzzHost();
  FuzzHost(const FuzzHost&) = delete;
  FuzzHost& operator=(const FuzzHost&) = delete;

  DeviceApi Api() const { return api_; }
  // Sends a device event for the input's device (any kind, as the engine numbers them).
  void DeviceEvent(std::int32_t eventKind);
  // Makes an engine texture on the device of the kind the plug-in writes into: width x height
  // texels of BGRA or of DXT1/DXT5 blocks (format 0, 1, 2); for Direct3D 9 lockable (managed,
  // or default pool with dynamic usage), for Direct3D 11 of default usage (written with
  // UpdateSubresource). Size and format need not match the movie. Null without a device or
  // when the device refuses.
  void* MakeTexture(std::uint32_t width, std::uint32_t height, int format, bool dynamic);
  // While set, the device refuses to create textures and views (E_OUTOFMEMORY).
  void FailCreation(bool fail);

 private:
  DeviceApi api_;
  std::unique_ptr<SoftwareD3D9Device> d3d9_;
  std::unique_ptr<SoftwareD3D11Device> d3d11_;
  std::vector<IUnknown*> engineTextures_;  // one reference each, the engine's
};

}  // namespace fuzz
