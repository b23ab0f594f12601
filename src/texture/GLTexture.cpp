// OpenGL half of the texture bridge, through GLEW (initialised by device registration).
#include <GL/glew.h>

#include <atomic>

#include "texture/GraphicsDevice.h"
#include "texture/TextureApis.h"

namespace {

constexpr GLenum kDxt1 = 0x83F0;  // GL_COMPRESSED_RGB_S3TC_DXT1_EXT
constexpr GLenum kDxt5 = 0x83F3;  // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT

// S3TC support, looked up once GLEW has loaded its entry points: 0 not looked up, 1 present,
// 2 absent. Written by the first thread that looks (the render thread in practice).
std::atomic<int> gS3tc{0};

}  // namespace

bool GLBlockUploadAvailable() {
  if (glCompressedTexSubImage2D == nullptr) return false;  // GLEW not initialised yet
  int known = gS3tc.load();
  if (known == 0) {
    known = GLEW_EXT_texture_compression_s3tc ? 1 : 2;
    gS3tc.store(known);
  }
  return known == 1;
}

bool UploadFrameGL(const std::uint8_t* pixels, std::int32_t unitsAcross, std::int32_t rowBytes,
                   std::int32_t rows, std::int32_t frameFormat, std::uint32_t textureName,
                   std::int32_t textureWidth, std::int32_t textureHeight) {
  if (pixels == nullptr || rowBytes <= 0 || rows <= 0) return false;
  const bool block = IsBlockFormat(frameFormat);
  // Checked before binding so that a refused block upload leaves the context untouched.
  if (block && !GLBlockUploadAvailable()) return false;
  glBindTexture(GL_TEXTURE_2D, textureName);
  if (block) {
    const GLsizei bytes = static_cast<GLsizei>(static_cast<std::int64_t>(rowBytes) * rows);
    glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, textureWidth, textureHeight,
                              frameFormat == 9 ? kDxt1 : kDxt5, bytes, pixels);
    return true;
  }
  const std::int32_t width = unitsAcross < rowBytes / 4 ? unitsAcross : rowBytes / 4;
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  return true;
}

namespace texture_gl {

void ReadSize(std::uint32_t name, std::int32_t* width, std::int32_t* height) {
  GLint w = 0;
  GLint h = 0;
  glBindTexture(GL_TEXTURE_2D, name);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  *width = w;
  *height = h;
}

}  // namespace texture_gl
