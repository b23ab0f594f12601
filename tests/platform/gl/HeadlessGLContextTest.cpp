/*
 * Checks a windowless OpenGL context and the texture helpers that go with it, on the real driver.
 * The fixture creates a context for each of its tests, and Create also makes it current, so the
 * tests can call GL straight away. The helpers take only a texture name and work on the context
 * current on the calling thread; a test that changes threads or contexts therefore has to call
 * MakeCurrent first. Most checks write known bytes into a texture and compare what is read back.
 */
#include "platform/gl/HeadlessGLContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include <GL/gl.h>

namespace {

// A context that cannot be created fails the test: these machines run Mesa's surfaceless EGL.
class HeadlessGLContextTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so no GL call is made
  // without a context.
  void SetUp() override { ASSERT_TRUE(context_.Create()) << context_.Error(); }
  HeadlessGLContext context_;
};

// Values step by 7 and wrap at 256; with seed 1 they begin 1, 8, 15. As 7 is odd, no value repeats
// within 256 bytes, so swapped channels or rows show up in a comparison.
std::vector<std::uint8_t> Ramp(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

TEST_F(HeadlessGLContextTest, ReportsDesktopGLWithS3TC) {
  EXPECT_FALSE(headless_gl::RendererName().empty());
  EXPECT_TRUE(headless_gl::HasExtension("GL_EXT_texture_compression_s3tc"));
  EXPECT_FALSE(headless_gl::HasExtension("GL_FW_no_such_extension"));
  EXPECT_FALSE(headless_gl::HasExtension(nullptr));
}

TEST_F(HeadlessGLContextTest, BGRATextureReadsBackWhatWasWritten) {
  const std::uint32_t name = headless_gl::CreateTextureBGRA(5, 3, 0x5A);
  ASSERT_NE(name, 0u);
  EXPECT_EQ(headless_gl::TextureWidth(name), 5);
  EXPECT_EQ(headless_gl::TextureHeight(name), 3);
  EXPECT_EQ(headless_gl::ReadTextureBGRA(name), std::vector<std::uint8_t>(5 * 3 * 4, 0x5A));

  const auto pixels = Ramp(5 * 3 * 4, 1);
  glBindTexture(GL_TEXTURE_2D, name);
  // A row is 5 x 4 = 20 bytes, a multiple of GL's default unpack alignment of 4, so the tightly
  // packed data needs no padding.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 5, 3, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  EXPECT_EQ(headless_gl::TakeError(), 0u);
  EXPECT_EQ(headless_gl::ReadTextureBGRA(name), pixels);
  headless_gl::DeleteTexture(name);
}

TEST_F(HeadlessGLContextTest, CompressedTexturesHaveBlockSizes) {
  struct Case {
    std::uint32_t format;
    int width, height;
    std::size_t bytes;
  };
  // S3TC stores blocks of 4 x 4 pixels, 8 bytes each for DXT1 and 16 for DXT5. Partial blocks
  // count as whole ones: 6 x 5 pixels take 2 x 2 blocks, 32 bytes.
  for (const Case& c : {Case{headless_gl::kCompressedDxt1, 8, 4, 2 * 8},
                        Case{headless_gl::kCompressedDxt5, 8, 8, 4 * 16},
                        Case{headless_gl::kCompressedDxt1, 6, 5, 2 * 2 * 8}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.format << std::dec << " " << c.width << "x" << c.height);
    const std::uint32_t name = headless_gl::CreateTextureCompressed(c.format, c.width, c.height, 0x11);
    ASSERT_NE(name, 0u);
    EXPECT_EQ(headless_gl::TakeError(), 0u);
    EXPECT_EQ(headless_gl::TextureWidth(name), c.width);
    EXPECT_EQ(headless_gl::ReadTextureCompressed(name), std::vector<std::uint8_t>(c.bytes, 0x11));
    headless_gl::DeleteTexture(name);
  }
}

TEST_F(HeadlessGLContextTest, MovesToAnotherThread) {
  const std::uint32_t name = headless_gl::CreateTextureBGRA(2, 2, 0x33);
  // A context can be current on only one thread at a time, so it has to be released here before
  // the other thread can take it, and released there before it comes back.
  context_.ReleaseCurrent();
  std::vector<std::uint8_t> seen;
  std::thread render([&] {
    // A failed ASSERT returns from the lambda only; seen then stays empty and the comparison after
    // the join fails as well.
    ASSERT_TRUE(context_.MakeCurrent()) << context_.Error();
    seen = headless_gl::ReadTextureBGRA(name);
    context_.ReleaseCurrent();
  });
  render.join();
  ASSERT_TRUE(context_.MakeCurrent());
  EXPECT_EQ(seen, std::vector<std::uint8_t>(2 * 2 * 4, 0x33));
  headless_gl::DeleteTexture(name);
}

TEST(HeadlessGLContextLifetime, TwoContextsLiveSideBySide) {
  HeadlessGLContext first;
  ASSERT_TRUE(first.Create()) << first.Error();
  {
    HeadlessGLContext second;
    ASSERT_TRUE(second.Create()) << second.Error();
    EXPECT_TRUE(second.Create());  // a second call keeps the context
  }
  // Creating the second context made it the current one on this thread, so the first has to be
  // chosen again before the helpers can work on it.
  ASSERT_TRUE(first.MakeCurrent()) << first.Error();
  const std::uint32_t name = headless_gl::CreateTextureBGRA(1, 1, 7);
  EXPECT_EQ(headless_gl::ReadTextureBGRA(name), std::vector<std::uint8_t>(4, 7));
  headless_gl::DeleteTexture(name);
}

}  // namespace
