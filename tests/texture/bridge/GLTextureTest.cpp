#include <GL/glew.h>

#include <gtest/gtest.h>

#include "TextureTestSupport.h"
#include "platform/gl/HeadlessGLContext.h"

namespace {

void* Handle(std::uint32_t name) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)); }

// A real OpenGL context (Mesa's llvmpipe without a display) with GLEW loaded, current on the
// test's thread. Failing to make one fails the test: these machines can.
class GLTexture : public GraphicsDeviceTest {
 protected:
  void SetUp() override {
    GraphicsDeviceTest::SetUp();
    ASSERT_TRUE(context_.Create()) << context_.Error();
    const GLenum status = glewInit();
    // Debian's GLEW is built for GLX: under EGL it loads every entry point and then reports
    // that no GLX display exists.
    ASSERT_TRUE(status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY) << glewGetErrorString(status);
    TheGraphicsDevice().deviceType = 0;
  }
  void TearDown() override {
    for (std::uint32_t name : textures_) headless_gl::DeleteTexture(name);
    EXPECT_EQ(headless_gl::TakeError(), 0u);
    GraphicsDeviceTest::TearDown();
  }
  std::uint32_t Keep(std::uint32_t name) {
    EXPECT_NE(name, 0u);
    textures_.push_back(name);
    return name;
  }

  HeadlessGLContext context_;
  std::vector<std::uint32_t> textures_;
};

TEST_F(GLTexture, BgraFrameReadsBackByteExact) {
  // Odd sizes: rows that are no power of two and not a multiple of 4 texels.
  const std::uint32_t name = Keep(headless_gl::CreateTextureBGRA(127, 71));
  const auto frame = FrameBytes(127 * 4, 71);
  ASSERT_TRUE(UploadFrame(frame.data(), 127, 127 * 4, 71, 0, Handle(name), 127, 71, false));
  EXPECT_EQ(headless_gl::TakeError(), 0u);
  EXPECT_EQ(headless_gl::ReadTextureBGRA(name), frame);
}

TEST_F(GLTexture, PackedYuvTravelsAsHalfWidthBgra) {
  // YUY2 640 x 8: 1280 bytes a row, 320 texels of two pixels each.
  const std::uint32_t name = Keep(headless_gl::CreateTextureBGRA(320, 8));
  const auto frame = FrameBytes(1280, 8, 5);
  ASSERT_TRUE(UploadFrame(frame.data(), 320, 1280, 8, 1, Handle(name), 320, 8, false));
  EXPECT_EQ(headless_gl::ReadTextureBGRA(name), frame);
}

TEST_F(GLTexture, BgraWidthIsTheSmallerOfUnitsAndRowTexels) {
  // A 4 x 2 texture, filled with 0xEE, receives a 2 x 2 sub-image when units across is 2.
  const std::uint32_t name = Keep(headless_gl::CreateTextureBGRA(4, 2, 0xEE));
  const auto frame = FrameBytes(8, 2);
  ASSERT_TRUE(UploadFrame(frame.data(), 2, 16, 2, 0, Handle(name), 4, 2, false));
  const auto texture = headless_gl::ReadTextureBGRA(name);
  std::vector<std::uint8_t> expected(32, 0xEE);
  std::copy(frame.begin(), frame.begin() + 8, expected.begin());
  std::copy(frame.begin() + 8, frame.end(), expected.begin() + 16);
  EXPECT_EQ(texture, expected);
}

struct DxtCase {
  std::int32_t frameFormat;
  std::uint32_t glFormat;
  int width, height;
  std::int32_t rowBytes, rows;
};

TEST_F(GLTexture, DxtFramesReadBackAsTheSameBlocks) {
  ASSERT_TRUE(GLBlockUploadAvailable());
  for (const DxtCase& c : {DxtCase{9, headless_gl::kCompressedDxt1, 64, 32, 16 * 8, 8},
                           DxtCase{10, headless_gl::kCompressedDxt5, 64, 32, 16 * 16, 8},
                           DxtCase{11, headless_gl::kCompressedDxt5, 32, 16, 8 * 16, 4},
                           DxtCase{9, headless_gl::kCompressedDxt1, 128, 72, 32 * 8, 18}}) {
    SCOPED_TRACE(::testing::Message() << c.frameFormat << " " << c.width << "x" << c.height);
    const std::uint32_t name = Keep(headless_gl::CreateTextureCompressed(c.glFormat, c.width, c.height));
    const auto frame = FrameBytes(c.rowBytes, c.rows, static_cast<unsigned>(c.width));
    ASSERT_TRUE(UploadFrame(frame.data(), c.width / 4, c.rowBytes, c.rows, c.frameFormat, Handle(name), c.width,
                            c.height, false));
    EXPECT_EQ(headless_gl::TakeError(), 0u);
    EXPECT_EQ(headless_gl::ReadTextureCompressed(name), frame);
  }
}

TEST_F(GLTexture, HostTextureSizeComesFromTheContextAndNothingIsCreated) {
  const std::uint32_t name = Keep(headless_gl::CreateTextureBGRA(48, 20));
  AdoptHostTexture(&record_, Handle(name));
  EXPECT_EQ(record_->nativeTexture, Handle(name));
  EXPECT_EQ(record_->width, 48);
  EXPECT_EQ(record_->height, 20);
  EXPECT_FALSE(record_->owned);
  ReleasePlayerTexture(record_);  // the engine's: nothing happens
  EXPECT_EQ(headless_gl::TextureWidth(name), 48);

  EXPECT_FALSE(CreatePlayerTexture(&record_, 48, 20, 0));
  EXPECT_EQ(record_->nativeTexture, nullptr);
  EXPECT_EQ(record_->width, 0);
}

TEST_F(GLTexture, DirectUploadIgnoresTheDeviceType) {
  TheGraphicsDevice().deviceType = -1;
  const std::uint32_t name = Keep(headless_gl::CreateTextureBGRA(4, 4));
  const auto frame = FrameBytes(16, 4);
  EXPECT_FALSE(UploadFrame(frame.data(), 4, 16, 4, 0, Handle(name), 4, 4, false));
  ASSERT_TRUE(UploadFrameGL(frame.data(), 4, 16, 4, 0, name, 4, 4));
  EXPECT_EQ(headless_gl::ReadTextureBGRA(name), frame);
  EXPECT_FALSE(UploadFrameGL(nullptr, 4, 16, 4, 0, name, 4, 4));
}

}  // namespace
