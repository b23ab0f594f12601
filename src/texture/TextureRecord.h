// A player's texture: one the plug-in created (owned, dynamic) or one the engine handed over.
// Owned by the player; read by the render thread under the player's lock.
#pragma once

#include <cstdint>

struct TextureRecord {
  void* nativeTexture = nullptr;  // IDirect3DTexture9*, ID3D11ShaderResourceView* (created) or
                                  // ID3D11Texture2D* (host), or a GL name in the low 32 bits
  bool owned = false;             // the plug-in created it; only owned textures are released
  bool dynamic = false;           // written with discard locking/mapping
  std::int32_t width = 0;         // texels
  std::int32_t height = 0;        // texels
};
