// Temporary placeholder definitions until the texture bridge lands; replaced wholesale.
#include "texture/GraphicsDevice.h"
#include "texture/TextureRecord.h"

GraphicsDevice& TheGraphicsDevice() {
  static GraphicsDevice device;
  return device;
}
void SetD3D9Device(IDirect3DDevice9*, std::int32_t) {}
void SetD3D11Device(ID3D11Device*) {}
// Reports failure and leaves the slot alone, so the caller keeps the record it had.
bool CreatePlayerTexture(TextureRecord**, std::uint32_t, std::uint32_t, std::int32_t) { return false; }
// A record already in the slot is reused, with every field but the handle back at its default. The
// slot pointer must not be null, as it is dereferenced at once.
void AdoptHostTexture(TextureRecord** slot, void* nativeTexture) {
  if (*slot == nullptr) *slot = new TextureRecord();
  **slot = TextureRecord{};
  (*slot)->nativeTexture = nativeTexture;
}
void ReleasePlayerTexture(TextureRecord*) {}
bool UploadFrame(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, void*,
                 std::int32_t, std::int32_t, bool) { return false; }
void CopyRows(const std::uint8_t*, std::int32_t, std::int32_t, std::uint8_t*, std::int32_t, std::int32_t) {}
