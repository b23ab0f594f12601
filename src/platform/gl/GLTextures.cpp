// The texture helpers of HeadlessGLContext.h, shared by the EGL context (Linux) and the WGL one
// (framewell-host.exe on Windows): plain OpenGL on the current context, with the entry points
// beyond OpenGL 1.1 taken from the context's loader (ProcAddress, defined beside each context).
#if defined(_WIN32)
#include <windows.h>
#endif

#include <GL/gl.h>
#include <GL/glext.h>

#include <string_view>

#include "platform/gl/HeadlessGLContext.h"

namespace headless_gl {

// Compares whole names, so asking for "GL_EXT_texture" does not match "GL_EXT_texture_sRGB".
bool HasExtension(const char* name) {
  if (name == nullptr) return false;
  const std::string_view wanted(name);
  auto getStringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(ProcAddress("glGetStringi"));
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  // Contexts before OpenGL 3.0 reject GL_NUM_EXTENSIONS with an error; they list their extensions
  // in the single string read below. Core profiles have no such string, which is why the indexed
  // query comes first.
  if (getStringi != nullptr && glGetError() == GL_NO_ERROR && count > 0) {
    for (GLint i = 0; i < count; ++i) {
      const auto* ext = reinterpret_cast<const char*>(getStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
      if (ext != nullptr && wanted == ext) return true;
    }
    return false;
  }
  const auto* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (all == nullptr) return false;
  std::string_view list(all);
  while (!list.empty()) {
    const auto space = list.find(' ');
    // For the last name space is npos, and substr then takes the rest of the list.
    if (list.substr(0, space) == wanted) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

std::string RendererName() {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name != nullptr ? name : "";
}

// Every byte gets the fill value, so 128 gives mid grey at half alpha. Returns 0 for an empty
// size, and leaves no texture bound.
std::uint32_t CreateTextureBGRA(int width, int height, std::uint8_t fill, std::uint32_t internalFormat) {
  if (width < 1 || height < 1) return 0;
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // The default minifying filter needs mipmaps. With level 0 alone the texture would be incomplete
  // and could not be sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // The cast comes first so that the product is computed in size_t rather than int.
  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4, fill);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

std::uint32_t CreateTextureCompressed(std::uint32_t format, int width, int height, std::uint8_t fill) {
  if (width < 1 || height < 1) return 0;
  auto compressedTexImage2D = reinterpret_cast<PFNGLCOMPRESSEDTEXIMAGE2DPROC>(ProcAddress("glCompressedTexImage2D"));
  if (compressedTexImage2D == nullptr) return 0;
  // The DXT1 family packs a 4x4 block into 8 bytes; any other format passed in is counted at 16.
  const bool eightByteBlocks = format == kCompressedDxt1 || format == kCompressedDxt1Alpha ||
                               format == kCompressedSrgbDxt1 || format == kCompressedSrgbAlphaDxt1;
  const std::size_t blockBytes = eightByteBlocks ? 8 : 16;
  // Partial blocks count as whole ones. A 5x5 texture needs 2 x 2 = 4 blocks: 32 bytes in DXT1, 64
  // in the 16-byte formats.
  const std::size_t blocks =
      static_cast<std::size_t>((width + 3) / 4) * static_cast<std::size_t>((height + 3) / 4);
  const std::vector<std::uint8_t> bytes(blocks * blockBytes, fill);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  compressedTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, static_cast<GLsizei>(bytes.size()),
                       bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

void DeleteTexture(std::uint32_t name) {
  const GLuint n = name;
  if (n != 0) glDeleteTextures(1, &n);
}

namespace {
// Reads one property of level 0. It resets the GL_TEXTURE_2D binding to 0 instead of restoring the
// caller's, so callers must bind again afterwards.
int LevelParameter(std::uint32_t name, GLenum parameter) {
  GLint value = 0;
  glBindTexture(GL_TEXTURE_2D, name);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, parameter, &value);
  glBindTexture(GL_TEXTURE_2D, 0);
  return value;
}
}  // namespace

int TextureWidth(std::uint32_t name) { return LevelParameter(name, GL_TEXTURE_WIDTH); }
int TextureHeight(std::uint32_t name) { return LevelParameter(name, GL_TEXTURE_HEIGHT); }
std::uint32_t TextureInternalFormat(std::uint32_t name) {
  return static_cast<std::uint32_t>(LevelParameter(name, GL_TEXTURE_INTERNAL_FORMAT));
}

// Returns rows without padding, 4 bytes per pixel: 3x2 gives 24 bytes. A texture without a level 0
// image gives an empty vector.
std::vector<std::uint8_t> ReadTextureBGRA(std::uint32_t name) {
  const int width = TextureWidth(name);
  const int height = TextureHeight(name);
  if (width < 1 || height < 1) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
  // Bound again because the size queries above cleared the binding.
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return bytes;
}

std::vector<std::uint8_t> ReadTextureCompressed(std::uint32_t name) {
  auto getCompressedTexImage = reinterpret_cast<PFNGLGETCOMPRESSEDTEXIMAGEPROC>(ProcAddress("glGetCompressedTexImage"));
  if (getCompressedTexImage == nullptr) return {};
  // The driver reports the size, so no block arithmetic is needed here. For an uncompressed
  // texture the query fails, the value stays 0 and the result is empty; the GL error remains
  // pending for TakeError.
  const int size = LevelParameter(name, GL_TEXTURE_COMPRESSED_IMAGE_SIZE);
  if (size < 1) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  getCompressedTexImage(GL_TEXTURE_2D, 0, bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return bytes;
}

// Returns the oldest pending error, or 0, and discards the rest so that they are not blamed on
// later calls.
std::uint32_t TakeError() {
  const GLenum first = glGetError();
  if (first == GL_NO_ERROR) return 0;
  // Bounded because glGetError may keep reporting errors when the context is lost or not current.
  for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
  }
  return first;
}

}  // namespace headless_gl
