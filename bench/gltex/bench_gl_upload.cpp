// bench_gl_upload [WIDTH HEIGHT]
// Times one frame's upload into an engine texture (default 1920 x 1080) on a headless OpenGL
// context, in alternating rounds: the bare sub-image call as the render pass made it before
// uploads were checked, and the bridge's UploadFrameGL, which adds one glGetError per upload.
// Prints, per format and texture, the median microseconds of each and the difference, and the
// cost of a glGetError on its own.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/gl/HeadlessGLContext.h"
#include "texture/GraphicsDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  const char* name;
  std::int32_t frameFormat;
  std::uint32_t glFormat;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Microseconds per call of `upload`, over `count` calls, glFinish included once at the end (so
// that the driver's deferred work is in the figure).
template <typename F>
double PerUpload(int count, F&& upload) {
  glFinish();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) upload(i);
  glFinish();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::max(4, std::atoi(argv[1])) / 4 * 4 : 1920;
  const int height = argc > 2 ? std::max(4, std::atoi(argv[2])) / 4 * 4 : 1080;
  HeadlessGLContext context;
  if (!context.Create()) {
    std::fprintf(stderr, "bench_gl_upload: no OpenGL context: %s\n", context.Error().c_str());
    return 1;
  }
  const GLenum status = glewInit();
  if (status != GLEW_OK && status != GLEW_ERROR_NO_GLX_DISPLAY) {
    std::fprintf(stderr, "bench_gl_upload: glewInit: %s\n", glewGetErrorString(status));
    return 1;
  }
  std::printf("%s, %d x %d\n", headless_gl::RendererName().c_str(), width, height);
  const Case cases[] = {
      {"BGRA into RGBA8", 0, headless_gl::kRgba8},
      {"BGRA into SRGB8_ALPHA8", 0, headless_gl::kSrgb8Alpha8},
      {"DXT1 into DXT1", 9, headless_gl::kCompressedDxt1},
      {"DXT1 into sRGB DXT1", 9, headless_gl::kCompressedSrgbDxt1},
      {"DXT5 into DXT5", 10, headless_gl::kCompressedDxt5},
      {"DXT5 into sRGB DXT5", 10, headless_gl::kCompressedSrgbAlphaDxt5},
  };
  const int rounds = 11;
  double worstShare = 0;
  for (const Case& c : cases) {
    const bool block = IsBlockFormat(c.frameFormat);
    const std::int32_t units = block ? width / 4 : width;
    const std::int32_t rowBytes = units * UnitBytes(c.frameFormat);
    const std::int32_t rows = block ? height / 4 : height;
    // Two frames, alternated, so that no upload repeats the bytes of the one before.
    std::vector<std::uint8_t> frames[2];
    for (int f = 0; f < 2; ++f) {
      frames[f].resize(static_cast<std::size_t>(rowBytes) * rows);
      for (std::size_t i = 0; i < frames[f].size(); ++i) frames[f][i] = static_cast<std::uint8_t>(i * 7 + f * 13);
    }
    const std::uint32_t name = block ? headless_gl::CreateTextureCompressed(c.glFormat, width, height)
                                     : headless_gl::CreateTextureBGRA(width, height, 0, c.glFormat);
    const int count = block ? 200 : 40;
    std::vector<double> bare, checked;
    bool allAccepted = true;
    for (int round = 0; round < rounds; ++round) {
      bare.push_back(PerUpload(count, [&](int i) {
        glBindTexture(GL_TEXTURE_2D, name);
        if (block) {
          glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, c.glFormat, rowBytes * rows,
                                    frames[i & 1].data());
        } else {
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, frames[i & 1].data());
        }
      }));
      checked.push_back(PerUpload(count, [&](int i) {
        allAccepted = UploadFrameGL(frames[i & 1].data(), units, rowBytes, rows, c.frameFormat, name, width, height,
                                    c.glFormat) && allAccepted;
      }));
    }
    const double b = Median(bare), k = Median(checked);
    worstShare = std::max(worstShare, (k - b) / b);
    std::printf("  %-24s bare %9.2f us, checked %9.2f us, difference %+7.2f us (%+.2f %%)%s\n", c.name, b, k, k - b,
                100 * (k - b) / b, allAccepted ? "" : "  REFUSED");
    headless_gl::DeleteTexture(name);
  }
  std::vector<double> alone;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < 100000; ++i) (void)glGetError();
    alone.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 100000);
  }
  std::printf("  glGetError alone %.3f us; largest difference %+.2f %% of an upload\n", Median(alone),
              100 * worstShare);
  return 0;
}
