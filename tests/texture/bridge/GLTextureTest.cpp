#include <GL/glew.h>

#include <gtest/gtest.h>

#include <thread>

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

// One frame layout into one kind of engine texture: the frame's FrameFormat, the texture's
// internal format (linear, or the sRGB format a project in linear colour space makes), sizes.
struct TextureCase {
  const char* name;
  std::int32_t frameFormat;
  std::uint32_t glFormat;
  int width, height;
  std::int32_t rowBytes, rows;
};

void PrintTo(const TextureCase& c, std::ostream* os) { *os << c.name; }

const TextureCase kTextureCases[] = {
    // Odd sizes: rows that are no power of two and not a multiple of 4 texels.
    {"Bgra", 0, headless_gl::kRgba8, 127, 71, 127 * 4, 71},
    {"BgraSrgb", 0, headless_gl::kSrgb8Alpha8, 127, 71, 127 * 4, 71},
    // Packed YUV: 640 x 8 pixels, 1280 bytes a row, 320 texels of two pixels each.
    {"Yuy2", 1, headless_gl::kRgba8, 320, 8, 1280, 8},
    {"Yuy2Srgb", 1, headless_gl::kSrgb8Alpha8, 320, 8, 1280, 8},
    {"Dxt1", 9, headless_gl::kCompressedDxt1, 64, 32, 16 * 8, 8},
    {"Dxt1Odd", 9, headless_gl::kCompressedDxt1, 128, 72, 32 * 8, 18},
    {"Dxt1Alpha", 9, headless_gl::kCompressedDxt1Alpha, 64, 32, 16 * 8, 8},
    {"Dxt1Srgb", 9, headless_gl::kCompressedSrgbDxt1, 64, 32, 16 * 8, 8},
    {"Dxt1SrgbAlpha", 9, headless_gl::kCompressedSrgbAlphaDxt1, 128, 72, 32 * 8, 18},
    {"Dxt5", 10, headless_gl::kCompressedDxt5, 64, 32, 16 * 16, 8},
    {"Dxt5Srgb", 10, headless_gl::kCompressedSrgbAlphaDxt5, 64, 32, 16 * 16, 8},
    {"HapQ", 11, headless_gl::kCompressedDxt5, 32, 16, 8 * 16, 4},
    {"HapQSrgb", 11, headless_gl::kCompressedSrgbAlphaDxt5, 32, 16, 8 * 16, 4},
};

class GLTextureFormats : public GLTexture, public ::testing::WithParamInterface<TextureCase> {
 protected:
  std::uint32_t MakeTexture() {
    const TextureCase& c = GetParam();
    return Keep(IsBlockFormat(c.frameFormat) ? headless_gl::CreateTextureCompressed(c.glFormat, c.width, c.height)
                                             : headless_gl::CreateTextureBGRA(c.width, c.height, 0, c.glFormat));
  }
  std::vector<std::uint8_t> ReadBack(std::uint32_t name) {
    return IsBlockFormat(GetParam().frameFormat) ? headless_gl::ReadTextureCompressed(name)
                                                 : headless_gl::ReadTextureBGRA(name);
  }
};

TEST_P(GLTextureFormats, FramesReadBackAsTheyWereSent) {
  const TextureCase& c = GetParam();
  ASSERT_TRUE(!IsBlockFormat(c.frameFormat) || GLBlockUploadAvailable());
  const std::uint32_t name = MakeTexture();
  ASSERT_EQ(headless_gl::TextureInternalFormat(name), c.glFormat) << "the context cannot make this texture";
  const std::int32_t units = c.rowBytes / UnitBytes(c.frameFormat);
  const auto first = FrameBytes(c.rowBytes, c.rows, static_cast<unsigned>(c.width));
  // By handle (the texture's format read at the upload), then through a record adopted on a
  // thread without a context, described at its first upload.
  ASSERT_TRUE(UploadFrame(first.data(), units, c.rowBytes, c.rows, c.frameFormat, Handle(name), c.width, c.height,
                          false));
  EXPECT_EQ(ReadBack(name), first);
  std::thread([&] { AdoptHostTexture(&record_, Handle(name)); }).join();
  EXPECT_EQ(record_->glInternalFormat, 0u);
  for (unsigned frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    const auto bytes = FrameBytes(c.rowBytes, c.rows, frame * 97);
    GLUploadReport report;
    ASSERT_TRUE(UploadToRecord(bytes.data(), units, c.rowBytes, c.rows, c.frameFormat, *record_, &report));
    EXPECT_EQ(report.error, 0u);
    EXPECT_EQ(ReadBack(name), bytes);
  }
  EXPECT_EQ(record_->width, c.width);
  EXPECT_EQ(record_->height, c.height);
  EXPECT_EQ(record_->glInternalFormat, c.glFormat);
  EXPECT_EQ(headless_gl::TakeError(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Textures, GLTextureFormats, ::testing::ValuesIn(kTextureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GLTexture, RefusedUploadsReturnFalseAndLeaveNoErrorPending) {
  ASSERT_TRUE(GLBlockUploadAvailable());
  struct Refused {
    const char* what;
    std::int32_t frameFormat;
    std::uint32_t name;
  };
  const std::uint32_t bgra = Keep(headless_gl::CreateTextureBGRA(64, 32, 0x11));
  const std::uint32_t dxt1 = Keep(headless_gl::CreateTextureCompressed(headless_gl::kCompressedDxt1, 64, 32, 0x22));
  const std::uint32_t dxt5 = Keep(headless_gl::CreateTextureCompressed(headless_gl::kCompressedSrgbAlphaDxt5, 64, 32));
  const auto frame = FrameBytes(16 * 16, 8);
  for (const Refused& r : {Refused{"DXT1 frame, BGRA texture", 9, bgra}, Refused{"DXT5 frame, DXT1 texture", 10, dxt1},
                           Refused{"DXT1 frame, sRGB DXT5 texture", 9, dxt5}}) {
    SCOPED_TRACE(r.what);
    const std::vector<std::uint8_t> before = r.name == bgra ? headless_gl::ReadTextureBGRA(r.name)
                                                            : headless_gl::ReadTextureCompressed(r.name);
    const std::int32_t rowBytes = 16 * UnitBytes(r.frameFormat);
    EXPECT_FALSE(UploadFrame(frame.data(), 16, rowBytes, 8, r.frameFormat, Handle(r.name), 64, 32, false));
    std::thread([&] { AdoptHostTexture(&record_, Handle(r.name)); }).join();
    GLUploadReport report;
    EXPECT_FALSE(UploadToRecord(frame.data(), 16, rowBytes, 8, r.frameFormat, *record_, &report));
    EXPECT_EQ(report.error, static_cast<std::uint32_t>(GL_INVALID_OPERATION));
    EXPECT_EQ(headless_gl::TakeError(), 0u) << "the upload's error is consumed by its check";
    EXPECT_EQ(r.name == bgra ? headless_gl::ReadTextureBGRA(r.name) : headless_gl::ReadTextureCompressed(r.name),
              before);
  }
}

TEST_F(GLTexture, ATextureGivenNewStorageIsDescribedAgainAfterOneRefusal) {
  ASSERT_TRUE(GLBlockUploadAvailable());
  const std::uint32_t name = Keep(headless_gl::CreateTextureCompressed(headless_gl::kCompressedDxt1, 64, 32));
  std::thread([&] { AdoptHostTexture(&record_, Handle(name)); }).join();
  const auto first = FrameBytes(16 * 8, 8, 1);
  ASSERT_TRUE(UploadToRecord(first.data(), 16, 16 * 8, 8, 9, *record_));
  // The engine gives the same name sRGB storage (as a change of colour space does).
  const std::vector<std::uint8_t> blank(16 * 8 * 8, 0);
  glBindTexture(GL_TEXTURE_2D, name);
  glCompressedTexImage2D(GL_TEXTURE_2D, 0, headless_gl::kCompressedSrgbDxt1, 64, 32, 0,
                         static_cast<GLsizei>(blank.size()), blank.data());
  const auto second = FrameBytes(16 * 8, 8, 2);
  EXPECT_FALSE(UploadToRecord(second.data(), 16, 16 * 8, 8, 9, *record_));  // taken as linear DXT1 still
  ASSERT_TRUE(UploadToRecord(second.data(), 16, 16 * 8, 8, 9, *record_));
  EXPECT_EQ(record_->glInternalFormat, headless_gl::kCompressedSrgbDxt1);
  EXPECT_EQ(headless_gl::ReadTextureCompressed(name), second);
}

TEST_F(GLTexture, HostTextureIsDescribedAtItsFirstUploadAndNothingIsCreated) {
  const std::uint32_t name = Keep(headless_gl::CreateTextureBGRA(48, 20));
  // Handed over from a thread that has no context current: nothing is read there.
  std::thread([&] { AdoptHostTexture(&record_, Handle(name)); }).join();
  EXPECT_EQ(record_->nativeTexture, Handle(name));
  EXPECT_EQ(record_->width, 0);
  EXPECT_EQ(record_->height, 0);
  EXPECT_FALSE(record_->owned);
  const auto frame = FrameBytes(48 * 4, 20);
  ASSERT_TRUE(UploadToRecord(frame.data(), 48, 48 * 4, 20, 0, *record_));
  EXPECT_EQ(record_->width, 48);
  EXPECT_EQ(record_->height, 20);
  EXPECT_EQ(record_->glInternalFormat, headless_gl::kRgba8);
  ReleasePlayerTexture(record_);  // the engine's: nothing happens
  EXPECT_EQ(headless_gl::TextureWidth(name), 48);
  EXPECT_EQ(headless_gl::ReadTextureBGRA(name), frame);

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
