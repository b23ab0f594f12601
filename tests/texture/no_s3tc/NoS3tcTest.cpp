// A context without S3TC: block formats are refused instead of handed to a driver that cannot
// take them. Its own program, because Mesa reads the extension override once per process, at
// the first context, and the bridge looks S3TC up once per process.
#include <GL/glew.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/gl/HeadlessGLContext.h"
#include "texture/GraphicsDevice.h"

namespace {

TEST(TextureWithoutS3tc, BlockUploadsReturnFalseAndBgraStillWorks) {
  ASSERT_EQ(setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_texture_compression_s3tc", 1), 0);
  HeadlessGLContext context;
  ASSERT_TRUE(context.Create()) << context.Error();
  ASSERT_FALSE(headless_gl::HasExtension("GL_EXT_texture_compression_s3tc"))
      << "the override did not remove S3TC; the test cannot show anything";
  TheGraphicsDevice().deviceType = 0;

  // Before GLEW is loaded the compressed entry point is missing: refused as well.
  const std::vector<std::uint8_t> blocks(16 * 8 * 4, 0x5A);
  EXPECT_FALSE(GLBlockUploadAvailable());
  const GLenum status = glewInit();
  ASSERT_TRUE(status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY) << glewGetErrorString(status);
  ASSERT_NE(glCompressedTexSubImage2D, nullptr);

  const std::uint32_t name = headless_gl::CreateTextureBGRA(64, 16, 0xEE);
  for (const std::int32_t format : {9, 10, 11}) {
    SCOPED_TRACE(format);
    EXPECT_FALSE(UploadFrame(blocks.data(), 16, 16 * 8, 4, format,
                             reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)), 64, 16, false));
    EXPECT_FALSE(UploadFrameGL(blocks.data(), 16, 16 * 8, 4, format, name, 64, 16));
  }
  EXPECT_FALSE(GLBlockUploadAvailable());
  EXPECT_EQ(headless_gl::TakeError(), 0u);  // nothing reached the driver

  const std::vector<std::uint8_t> pixels(64 * 16 * 4, 0x21);
  EXPECT_TRUE(UploadFrameGL(pixels.data(), 64, 64 * 4, 16, 0, name, 64, 16));
  EXPECT_EQ(headless_gl::ReadTextureBGRA(name), pixels);
  headless_gl::DeleteTexture(name);
  TheGraphicsDevice().deviceType = -1;
}

}  // namespace
