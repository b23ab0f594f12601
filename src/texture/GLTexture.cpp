// OpenGL half of the texture bridge, through GLEW (initialised by device registration).
#include <GL/glew.h>

#include <atomic>
#include <cstring>
#include <iterator>

#include "texture/GraphicsDevice.h"
#include "texture/TextureApis.h"
#include "texture/TextureRecord.h"

namespace {

// Compressed formats whose blocks are DXT1's (8 bytes) or DXT5's (16 bytes), linear and sRGB.
constexpr GLenum kDxt1 = 0x83F0;           // GL_COMPRESSED_RGB_S3TC_DXT1_EXT
constexpr GLenum kDxt1Alpha = 0x83F1;      // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
constexpr GLenum kDxt5 = 0x83F3;           // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
constexpr GLenum kSrgbDxt1 = 0x8C4C;       // GL_COMPRESSED_SRGB_S3TC_DXT1_EXT
constexpr GLenum kSrgbAlphaDxt1 = 0x8C4D;  // GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT
constexpr GLenum kSrgbAlphaDxt5 = 0x8C4F;  // GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT

// The format a block frame is handed to glCompressedTexSubImage2D in: the texture's own where
// that format holds the frame's blocks (the sub-image's format must be the texture's), the
// frame's linear format otherwise.
GLenum BlockUploadFormat(std::int32_t frameFormat, std::uint32_t internalFormat) {
  if (frameFormat == 9) {
    switch (internalFormat) {
      case kDxt1:
      case kDxt1Alpha:
      case kSrgbDxt1:
      case kSrgbAlphaDxt1:
        return static_cast<GLenum>(internalFormat);
      default:
        return kDxt1;
    }
  }
  return internalFormat == kSrgbAlphaDxt5 ? kSrgbAlphaDxt5 : kDxt5;
}

// The bound texture's level-0 internal format.
std::uint32_t BoundInternalFormat() {
  GLint format = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  return static_cast<std::uint32_t>(format);
}

// S3TC support, looked up once GLEW has loaded its entry points: 0 not looked up, 1 present,
// 2 absent. Written by the first thread that looks (the render thread in practice).
std::atomic<int> gS3tc{0};

// Pixel-store parameters the uploads depend on, with the value they need. The block parameters
// exist from OpenGL 4.2 (ARB_compressed_texture_pixel_storage) and the unpack buffer from 2.1;
// on an older context they are not touched.
struct UnpackParameter {
  GLenum name;
  GLint value;
};
constexpr UnpackParameter kUnpackParameters[] = {
    {GL_UNPACK_ALIGNMENT, 4},           {GL_UNPACK_ROW_LENGTH, 0},
    {GL_UNPACK_SKIP_ROWS, 0},           {GL_UNPACK_SKIP_PIXELS, 0},
    {GL_UNPACK_SWAP_BYTES, 0},          {GL_UNPACK_LSB_FIRST, 0},
    {GL_UNPACK_COMPRESSED_BLOCK_WIDTH, 0}, {GL_UNPACK_COMPRESSED_BLOCK_HEIGHT, 0},
};
constexpr std::size_t kBlockParametersFrom = 6;  // index of the first 4.2 parameter
static_assert(std::size(kUnpackParameters) == 8, "one saved value per parameter, then the buffer");

// Scopes open on this thread (only the outermost one sets and restores).
thread_local int tUnpackScopes = 0;

}  // namespace

GLUnpackScope::GLUnpackScope() : outermost_(tUnpackScopes++ == 0) {}

void GLUnpackScope::Set() {
  if (!outermost_ || set_) return;
  set_ = true;
  const bool blockParameters = GLEW_VERSION_4_2 || GLEW_ARB_compressed_texture_pixel_storage;
  for (std::size_t i = 0; i < std::size(kUnpackParameters); ++i) {
    if (i >= kBlockParametersFrom && !blockParameters) break;
    glGetIntegerv(kUnpackParameters[i].name, &saved_[i]);
    if (saved_[i] != kUnpackParameters[i].value) glPixelStorei(kUnpackParameters[i].name, kUnpackParameters[i].value);
  }
  if (glBindBuffer != nullptr) {
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &saved_[8]);
    if (saved_[8] != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
}

GLUnpackScope::~GLUnpackScope() {
  --tUnpackScopes;
  if (!set_) return;
  const bool blockParameters = GLEW_VERSION_4_2 || GLEW_ARB_compressed_texture_pixel_storage;
  for (std::size_t i = 0; i < std::size(kUnpackParameters); ++i) {
    if (i >= kBlockParametersFrom && !blockParameters) break;
    if (saved_[i] != kUnpackParameters[i].value) glPixelStorei(kUnpackParameters[i].name, saved_[i]);
  }
  if (glBindBuffer != nullptr && saved_[8] != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(saved_[8]));
}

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
                   std::int32_t textureWidth, std::int32_t textureHeight, std::uint32_t internalFormat,
                   GLUploadReport* report) {
  if (pixels == nullptr || rowBytes <= 0 || rows <= 0) return false;
  const bool block = IsBlockFormat(frameFormat);
  // Checked before binding so that a refused block upload leaves the context untouched.
  if (block && !GLBlockUploadAvailable()) return false;
  glBindTexture(GL_TEXTURE_2D, textureName);
  if (block) {
    if (internalFormat == 0) internalFormat = BoundInternalFormat();
    const GLsizei bytes = static_cast<GLsizei>(static_cast<std::int64_t>(rowBytes) * rows);
    glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, textureWidth, textureHeight,
                              BlockUploadFormat(frameFormat, internalFormat), bytes, pixels);
  } else {
    const std::int32_t width = unitsAcross < rowBytes / 4 ? unitsAcross : rowBytes / 4;
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  }
  // One query per upload: the whole frame goes up in the one call above.
  const GLenum error = glGetError();
  if (report != nullptr) *report = GLUploadReport{error, internalFormat, textureWidth, textureHeight};
  return error == GL_NO_ERROR;
}

bool PrefersRgbaUpload(const TextureRecord& record, std::int32_t frameFormat) {
  return !IsBlockFormat(frameFormat) && record.glInternalFormat != 0 && record.glPrefersRgba;
}

void SwapRedBlue(const std::uint8_t* source, std::uint8_t* destination, std::size_t bytes) {
  const std::size_t texels = bytes / 4;
  for (std::size_t i = 0; i < texels; ++i) {
    std::uint32_t v;
    std::memcpy(&v, source + 4 * i, 4);
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    std::memcpy(destination + 4 * i, &v, 4);
  }
}

bool UploadRgbaToRecord(const std::uint8_t* pixels, std::int32_t unitsAcross, std::int32_t rowBytes,
                        std::int32_t rows, TextureRecord& record, GLUploadReport* report) {
  if (pixels == nullptr || rowBytes <= 0 || rows <= 0 || record.nativeTexture == nullptr) return false;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(record.nativeTexture)));
  const std::int32_t width = unitsAcross < rowBytes / 4 ? unitsAcross : rowBytes / 4;
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  const GLenum error = glGetError();
  if (report != nullptr) *report = GLUploadReport{error, record.glInternalFormat, record.width, record.height};
  if (error != GL_NO_ERROR) record.glInternalFormat = 0;  // described again at the next upload
  return error == GL_NO_ERROR;
}

void DescribeGLTexture(TextureRecord& record) {
  GLint width = 0;
  GLint height = 0;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(record.nativeTexture)));
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  record.width = width;
  record.height = height;
  record.glInternalFormat = BoundInternalFormat();
  // The driver's own upload format for the texture's internal format (ARB_internalformat_query2).
  GLint preferred = 0;
  if (glGetInternalformativ != nullptr && record.glInternalFormat != 0 &&
      (GLEW_VERSION_4_3 || GLEW_ARB_internalformat_query2))
    glGetInternalformativ(GL_TEXTURE_2D, static_cast<GLenum>(record.glInternalFormat), GL_TEXTURE_IMAGE_FORMAT, 1,
                          &preferred);
  record.glPrefersRgba = preferred == GL_RGBA;
}
