// A player's texture: one the plug-in created (owned, dynamic) or one the engine handed over.
// Owned by the player; read by the render thread under the player's lock.
//
// An OpenGL texture handed over is described on the render thread, at its first upload
// (DescribeGLTexture), since the thread that hands it over may have no context current: until
// then width, height and glInternalFormat are 0. The render thread writes them with the
// player's `mutex` held; calls read them only under that lock.
#pragma once

#include <cstdint>

struct TextureRecord {
  void* nativeTexture = nullptr;  // IDirect3DTexture9*, ID3D11ShaderResourceView* (created) or
                                  // ID3D11Texture2D* (host), or a GL name in the low 32 bits
  bool owned = false;             // the plug-in created it; only owned textures are released
  bool dynamic = false;           // written with discard locking/mapping
  std::int32_t width = 0;         // texels
  std::int32_t height = 0;        // texels
  std::uint32_t glInternalFormat = 0;  // OpenGL: level 0's GL_TEXTURE_INTERNAL_FORMAT; 0 not read yet
  bool glPrefersRgba = false;          // OpenGL: the driver's upload format for it is GL_RGBA (read with it)
};
