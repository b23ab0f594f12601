// A desktop OpenGL context without a display or window, for tests and for the engine stand-in
// (framewell-host). Never linked into the plug-in library itself.
//
// Built on EGL's surfaceless platform (Mesa's llvmpipe where there is no GPU): no X server, no
// render node and no environment variable is needed. The context has no default framebuffer;
// everything is done on textures.
//
// Threads: an OpenGL context is current on at most one thread at a time. Create() leaves the
// context current on the calling thread; MakeCurrent()/ReleaseCurrent() move it between
// threads (release on the old thread before making it current on the new one). The object
// itself is not guarded: create, move and destroy it from one controlling thread.
//
// The texture helpers below need a current context on the calling thread. They load the
// entry points beyond OpenGL 1.1 through EGL themselves, so they work whether or not GLEW has
// been initialised in the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class HeadlessGLContext {
 public:
  HeadlessGLContext() = default;
  HeadlessGLContext(const HeadlessGLContext&) = delete;
  HeadlessGLContext& operator=(const HeadlessGLContext&) = delete;
  // Releases the context (from the calling thread if it is current there) and the display.
  ~HeadlessGLContext();

  // Opens the surfaceless display and creates an OpenGL (not ES) context, current on the
  // calling thread on success. False, with Error() telling the failing step, when not. Calling
  // it again after success does nothing and returns true.
  bool Create();
  // Makes the context current on the calling thread (no draw or read surface).
  bool MakeCurrent();
  // Leaves the calling thread with no current context.
  void ReleaseCurrent();

  bool IsCreated() const { return context_ != nullptr; }
  const std::string& Error() const { return error_; }

 private:
  void Destroy();

  void* display_ = nullptr;  // EGLDisplay
  void* context_ = nullptr;  // EGLContext
  std::string error_;
};

// ---- Texture helpers (need a current context) ---------------------------------------------

namespace headless_gl {

// OpenGL's enum values for the formats Framewell uploads.
inline constexpr std::uint32_t kCompressedDxt1 = 0x83F0;  // GL_COMPRESSED_RGB_S3TC_DXT1_EXT
inline constexpr std::uint32_t kCompressedDxt5 = 0x83F3;  // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
// The same blocks in the other formats an engine makes DXT textures with: DXT1 with alpha, and
// the sRGB formats of a project in linear colour space (EXT_texture_sRGB).
inline constexpr std::uint32_t kCompressedDxt1Alpha = 0x83F1;      // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
inline constexpr std::uint32_t kCompressedSrgbDxt1 = 0x8C4C;       // GL_COMPRESSED_SRGB_S3TC_DXT1_EXT
inline constexpr std::uint32_t kCompressedSrgbAlphaDxt1 = 0x8C4D;  // GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT
inline constexpr std::uint32_t kCompressedSrgbAlphaDxt5 = 0x8C4F;  // GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT
// Uncompressed storage: linear and sRGB 8-bit RGBA.
inline constexpr std::uint32_t kRgba8 = 0x8058;        // GL_RGBA8
inline constexpr std::uint32_t kSrgb8Alpha8 = 0x8C43;  // GL_SRGB8_ALPHA8

// True when the current context lists the extension (e.g. "GL_EXT_texture_compression_s3tc").
bool HasExtension(const char* name);

// An OpenGL entry point of the current context's driver (null when it has none), through the
// context's own loader: eglGetProcAddress or wglGetProcAddress.
void* ProcAddress(const char* name);

// The renderer string of the current context ("llvmpipe (LLVM 15.0.6, 256 bits)").
std::string RendererName();

// A new width x height texture with `internalFormat` storage (kRgba8 or kSrgb8Alpha8), filled
// from BGRA texels whose every byte is `fill`. 0 on failure.
std::uint32_t CreateTextureBGRA(int width, int height, std::uint8_t fill = 0,
                                std::uint32_t internalFormat = kRgba8);
// A new compressed texture (one of the kCompressed formats above) of width x height texels,
// every byte of its blocks set to `fill`. Width and height need not be multiples of 4.
std::uint32_t CreateTextureCompressed(std::uint32_t format, int width, int height,
                                      std::uint8_t fill = 0);
void DeleteTexture(std::uint32_t name);

// Level-0 size of a texture, in texels, and its internal format.
int TextureWidth(std::uint32_t name);
int TextureHeight(std::uint32_t name);
std::uint32_t TextureInternalFormat(std::uint32_t name);

// Level 0 read back as rows of width x 4 bytes in blue, green, red, alpha order, bottom row of
// the texture first (OpenGL's order, which is the order uploaded rows arrive in).
std::vector<std::uint8_t> ReadTextureBGRA(std::uint32_t name);
// Level 0 of a compressed texture read back as its blocks, exactly as stored.
std::vector<std::uint8_t> ReadTextureCompressed(std::uint32_t name);

// The first OpenGL error pending (and clears all of them); 0 when there is none.
std::uint32_t TakeError();

}  // namespace headless_gl
