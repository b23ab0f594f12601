// The render event through the registry: the skip rule, the exact id, the direct OpenGL pass
// and the upload pass, with frames read back from a real OpenGL context.
#include <GL/glew.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "FramesTestSupport.h"
#include "log/LogWriter.h"
#include "platform/d3d/SoftwareD3D11.h"
#include "platform/d3d/SoftwareD3D9.h"
#include "platform/gl/HeadlessGLContext.h"
#include "plugin/PlayerRegistry.h"
#include "plugin/RenderEvent.h"

namespace {

void* GLHandle(std::uint32_t name) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)); }

// Registry players, each attached to its own fed renderer.
class RenderEvent : public FramesTest {
 protected:
  void SetUp() override {
    FramesTest::SetUp();
    ASSERT_TRUE(ThePlayerRegistry().Init());
  }
  void TearDown() override {
    ThePlayerRegistry().Deinit();  // players go before the renderers they borrow
    feeds_.clear();
    for (std::uint32_t name : glTextures_) headless_gl::DeleteTexture(name);
    FramesTest::TearDown();
  }
  // A new registry player fed by a renderer of this layout; returns the player.
  DirectShowPlayer& AddPlayer(const Layout& layout, LONG width, LONG height) {
    feeds_.push_back(std::make_unique<RendererFeed>(layout, width, height, 333333));
    const std::int32_t handle = ThePlayerRegistry().GetInstanceHandle();
    EXPECT_GE(handle, 0);
    DirectShowPlayer* player = LookupPlayer(handle);
    player->AttachRendererForTesting(feeds_.back()->renderer(), 100);
    return *player;
  }
  RendererFeed& Feed(std::size_t i) { return *feeds_[i]; }
  void StartGL() {
    ASSERT_TRUE(context_.Create()) << context_.Error();
    RegisterGraphicsDevice(nullptr, 0, 0);  // glewInit, as the engine's registration does
    ASSERT_TRUE(GlewReady());
  }
  std::uint32_t KeepGL(std::uint32_t name) {
    EXPECT_NE(name, 0u);
    glTextures_.push_back(name);
    return name;
  }

  std::vector<std::unique_ptr<RendererFeed>> feeds_;
  HeadlessGLContext context_;
  std::vector<std::uint32_t> glTextures_;
};

TEST_F(RenderEvent, OnlyTheExactIdIsProcessed) {
  SoftwareD3D9Device device;
  RegisterGraphicsDevice(&device, 1, 0);
  DirectShowPlayer& player = AddPlayer(kBgra, 4, 2);
  ASSERT_TRUE(CreatePlayerTexture(&player.texture, 4, 2, 0));
  unsigned frame = 0;
  for (const std::int32_t id : {0x0FA10001, 0x1FA10000, static_cast<std::int32_t>(0x8FA10000u), 0x4FA10000,
                                0x0FA00000, 0x0FB10000, 0x0FA18000, 0, -1}) {
    SCOPED_TRACE(::testing::Message() << std::hex << id);
    Feed(0).Push(frame++);
    RunRenderEvent(id);
    EXPECT_EQ(player.GetLastFrameUploaded(), -1);
  }
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(player.GetLastFrameUploaded(), static_cast<std::int32_t>(frame - 1));
  ThePlayerRegistry().Deinit();  // releases the created texture while the device is current
  EXPECT_EQ(device.LiveTextures(), 0);
}

TEST_F(RenderEvent, Direct3D9DeviceEventsSkipExactlyOneRenderEvent) {
  SoftwareD3D9Device device;
  RegisterGraphicsDevice(&device, 1, 0);
  DirectShowPlayer& player = AddPlayer(kBgra, 4, 2);
  ASSERT_TRUE(CreatePlayerTexture(&player.texture, 4, 2, 0));
  RegisterGraphicsDevice(&device, 1, 2);  // reset begins
  RegisterGraphicsDevice(&device, 1, 3);  // reset done
  Feed(0).Push(1);
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(player.GetLastFrameUploaded(), -1);
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(player.GetLastFrameUploaded(), 1);

  RegisterGraphicsDevice(&device, 1, 3);
  RegisterGraphicsDevice(&device, 1, 0);  // initialised again before any render event
  Feed(0).Push(2);
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(player.GetLastFrameUploaded(), 2);
  ThePlayerRegistry().Deinit();
}

TEST_F(RenderEvent, WithoutADeviceOrDirectUploadNothingMoves) {
  SoftwareD3D9Device device;
  RegisterGraphicsDevice(&device, 1, 0);
  DirectShowPlayer& player = AddPlayer(kBgra, 4, 2);
  ASSERT_TRUE(CreatePlayerTexture(&player.texture, 4, 2, 0));
  RegisterGraphicsDevice(&device, 3, 0);  // no usable device
  Feed(0).Push(1);
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(player.GetLastFrameUploaded(), -1);
  RegisterGraphicsDevice(&device, 1, 0);
  ThePlayerRegistry().Deinit();
}

// A layout into one kind of engine texture: linear, or the sRGB format that a project in linear
// colour space makes for colour textures.
struct GLCase {
  const char* name;
  Layout layout;
  LONG width, height;
  std::uint32_t glFormat;
};

void PrintTo(const GLCase& c, std::ostream* os) { *os << c.name; }

// Hands the texture over as the engine's scripting thread does: from a thread that has no
// OpenGL context current (a new thread has none).
void HandOverWithoutContext(DirectShowPlayer& player, std::uint32_t name) {
  std::thread([&] { player.SetTexturePointer(GLHandle(name)); }).join();
}

class RenderEventGL : public RenderEvent, public ::testing::WithParamInterface<GLCase> {
 protected:
  // The engine's texture for the layout: BGRA (half width for packed YUV) or DXT blocks.
  std::uint32_t HostTexture() {
    const GLCase& c = GetParam();
    if (IsBlockFormat(c.layout.frameFormat))
      return KeepGL(headless_gl::CreateTextureCompressed(c.glFormat, c.width, c.height));
    const LONG texels = c.layout.frameFormat == 0 ? c.width : c.width / 2;
    return KeepGL(headless_gl::CreateTextureBGRA(texels, c.height, 0, c.glFormat));
  }
  std::vector<BYTE> ReadBack(std::uint32_t name) {
    return IsBlockFormat(GetParam().layout.frameFormat) ? headless_gl::ReadTextureCompressed(name)
                                                        : headless_gl::ReadTextureBGRA(name);
  }
};

TEST_P(RenderEventGL, UploadPassWritesEveryFrameIntoTheEnginesTexture) {
  StartGL();
  const GLCase& c = GetParam();
  DirectShowPlayer& player = AddPlayer(c.layout, c.width, c.height);
  const std::uint32_t name = HostTexture();
  ASSERT_EQ(headless_gl::TextureInternalFormat(name), c.glFormat);
  HandOverWithoutContext(player, name);
  for (unsigned frame = 3; frame <= 6; ++frame) {
    SCOPED_TRACE(frame);
    const auto bytes = Feed(0).Push(frame);
    RunRenderEvent(kRenderEventId);
    EXPECT_EQ(player.GetLastFrameUploaded(), static_cast<std::int32_t>(frame));
    EXPECT_EQ(headless_gl::TakeError(), 0u);
    EXPECT_EQ(ReadBack(name), bytes);
  }
}

TEST_P(RenderEventGL, DirectPassUploadsEveryFrameWithoutADevice) {
  StartGL();
  TheGraphicsDevice().deviceType = -1;
  TheGraphicsDevice().directGLUpload = true;
  const GLCase& c = GetParam();
  DirectShowPlayer& player = AddPlayer(c.layout, c.width, c.height);
  const std::uint32_t name = HostTexture();
  HandOverWithoutContext(player, name);
  RunRenderEvent(kRenderEventId);  // no frame yet: -1 equals the initial -1, skipped
  EXPECT_EQ(player.lastGrabbedFrame.load(), -1);
  for (unsigned frame = 5; frame <= 7; ++frame) {
    SCOPED_TRACE(frame);
    const auto bytes = Feed(0).Push(frame);
    EXPECT_TRUE(player.IsNextFrameReadyForGrab());
    RunRenderEvent(kRenderEventId);
    EXPECT_EQ(player.GetLastFrameUploaded(), static_cast<std::int32_t>(frame));
    EXPECT_FALSE(player.IsNextFrameReadyForGrab());  // handed out by the direct pass
    EXPECT_EQ(headless_gl::TakeError(), 0u);
    EXPECT_EQ(ReadBack(name), bytes);
  }
}

// The engine may leave any pixel-store state on its context, and a pixel unpack buffer bound:
// both passes put it aside for their uploads (which read the frame from memory, rows tight)
// and give the engine its state back.
TEST_P(RenderEventGL, EnginesUnpackStateIsPutAsideForTheUploadsAndGivenBack) {
  StartGL();
  const GLCase& c = GetParam();
  DirectShowPlayer& player = AddPlayer(c.layout, c.width, c.height);
  const std::uint32_t name = HostTexture();
  HandOverWithoutContext(player, name);
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
  const std::pair<GLenum, GLint> engine[] = {{GL_UNPACK_ALIGNMENT, 8},
                                             {GL_UNPACK_ROW_LENGTH, c.width + 3},
                                             {GL_UNPACK_SKIP_ROWS, 1},
                                             {GL_UNPACK_SKIP_PIXELS, 1},
                                             {GL_UNPACK_COMPRESSED_BLOCK_WIDTH, 4},
                                             {GL_UNPACK_COMPRESSED_BLOCK_HEIGHT, 4}};
  for (const auto& [parameter, value] : engine) glPixelStorei(parameter, value);
  unsigned frame = 1;
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct pass" : "upload pass");
    TheGraphicsDevice().directGLUpload = direct;
    const auto bytes = Feed(0).Push(frame);
    RunRenderEvent(kRenderEventId);
    EXPECT_EQ(player.GetLastFrameUploaded(), static_cast<std::int32_t>(frame++));
    EXPECT_EQ(headless_gl::TakeError(), 0u);
    for (const auto& [parameter, value] : engine) {
      GLint now = 0;
      glGetIntegerv(parameter, &now);
      EXPECT_EQ(now, value) << std::hex << parameter;
    }
    GLint bound = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(buffer));
    // Read back with the default pack state and no unpack buffer in the way.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    EXPECT_EQ(ReadBack(name), bytes);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  }
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glDeleteBuffers(1, &buffer);
  for (const auto& [parameter, value] : engine) glPixelStorei(parameter, parameter == GL_UNPACK_ALIGNMENT ? 4 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RenderEventGL,
    ::testing::Values(GLCase{"BGRA", kBgra, 12, 6, headless_gl::kRgba8},
                      GLCase{"BGRA_sRGB", kBgra, 12, 6, headless_gl::kSrgb8Alpha8},
                      GLCase{"YUY2", kYuy2, 16, 4, headless_gl::kRgba8},
                      GLCase{"DXT1", kDxt1, 16, 8, headless_gl::kCompressedDxt1},
                      GLCase{"DXT1_sRGB", kDxt1, 16, 8, headless_gl::kCompressedSrgbDxt1},
                      GLCase{"DXT5", kDxt5, 8, 12, headless_gl::kCompressedDxt5},
                      GLCase{"DXT5_sRGB", kDxt5, 8, 12, headless_gl::kCompressedSrgbAlphaDxt5}),
    [](const auto& info) { return std::string(info.param.name); });

// Routes the system's log to the debugger output and keeps the lines it gets.
class CapturedLog {
 public:
  CapturedLog() {
    writer_.options = 0;
    writer_.outputs = kLogToDebugger;
    writer_.enabled = true;
    SetDebugOutputSinkForTesting(&Keep, this);
    PushLogWriter(&writer_);
  }
  ~CapturedLog() {
    PopLogWriter();
    SetDebugOutputSinkForTesting(nullptr, nullptr);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  static void Keep(const char* text, void* self) { static_cast<CapturedLog*>(self)->lines_.emplace_back(text); }
  LogWriter writer_;
  std::vector<std::string> lines_;
};

// A DXT1 movie into a texture that cannot take its blocks (BGRA storage): OpenGL refuses every
// upload, the frame is not counted as uploaded, and the refusal is logged once for the texture.
TEST_F(RenderEvent, RefusedUploadsAreNotCountedAndAreLoggedOncePerTexture) {
  StartGL();
  CapturedLog log;
  DirectShowPlayer& player = AddPlayer(kDxt1, 16, 8);
  const std::uint32_t wrong = KeepGL(headless_gl::CreateTextureBGRA(16, 8, 0x33));
  HandOverWithoutContext(player, wrong);
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct pass" : "upload pass");
    TheGraphicsDevice().directGLUpload = direct;
    for (unsigned frame = 1; frame <= 3; ++frame) {
      Feed(0).Push(frame + (direct ? 10 : 0));
      RunRenderEvent(kRenderEventId);
      EXPECT_EQ(player.GetLastFrameUploaded(), -1);
      EXPECT_EQ(headless_gl::TakeError(), 0u);
    }
  }
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("texture " + std::to_string(wrong)), std::string::npos) << log.Lines()[0];
  EXPECT_NE(log.Lines()[0].find("error 0x0502"), std::string::npos) << log.Lines()[0];  // GL_INVALID_OPERATION
  EXPECT_EQ(headless_gl::ReadTextureBGRA(wrong), std::vector<BYTE>(16 * 8 * 4, 0x33));

  // The right texture: the next frame arrives and counts; another texture's refusal is logged.
  const std::uint32_t right = KeepGL(headless_gl::CreateTextureCompressed(headless_gl::kCompressedDxt1, 16, 8));
  HandOverWithoutContext(player, right);
  const auto bytes = Feed(0).Push(20);
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(player.GetLastFrameUploaded(), 20);
  EXPECT_EQ(headless_gl::ReadTextureCompressed(right), bytes);
  const std::uint32_t other = KeepGL(headless_gl::CreateTextureBGRA(16, 8));
  HandOverWithoutContext(player, other);
  Feed(0).Push(21);
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(player.GetLastFrameUploaded(), 20);
  EXPECT_EQ(log.Lines().size(), 2u);
}

TEST_F(RenderEvent, DirectPassSkipsUnchangedFramesAndPlayersWithoutTexture) {
  StartGL();
  TheGraphicsDevice().directGLUpload = true;
  DirectShowPlayer& withTexture = AddPlayer(kBgra, 4, 2);
  DirectShowPlayer& without = AddPlayer(kBgra, 4, 2);
  const std::uint32_t name = KeepGL(headless_gl::CreateTextureBGRA(4, 2));
  withTexture.SetTexturePointer(GLHandle(name));
  Feed(0).Push(1);
  Feed(1).Push(1);
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(withTexture.GetLastFrameUploaded(), 1);
  EXPECT_EQ(without.GetLastFrameUploaded(), -1);
  EXPECT_TRUE(without.IsNextFrameReadyForGrab());

  // Unchanged frame: not uploaded again (the texture keeps what was written meanwhile).
  const std::vector<BYTE> marker(32, 0x77);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 2, GL_BGRA, GL_UNSIGNED_BYTE, marker.data());
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(headless_gl::ReadTextureBGRA(name), marker);
}

// Frames of 32-bit texels into engine textures whose driver takes RGBA order (Mesa): several
// players in one pass, of different sizes, each texture with its own frame's texels.
TEST_F(RenderEvent, TexelFramesOfSeveralPlayersReachTheirOwnTextures) {
  StartGL();
  struct Movie {
    const Layout& layout;
    LONG width, height;
  };
  const Movie movies[] = {{kBgra, 320, 240}, {kYuy2, 640, 360}, {kBgra, 12, 6}, {kBgra, 512, 300}, {kYuy2, 64, 2}};
  std::vector<std::uint32_t> names;
  for (const Movie& movie : movies) {
    DirectShowPlayer& player = AddPlayer(movie.layout, movie.width, movie.height);
    const LONG texels = movie.layout.frameFormat == 0 ? movie.width : movie.width / 2;
    names.push_back(KeepGL(headless_gl::CreateTextureBGRA(texels, movie.height)));
    HandOverWithoutContext(player, names.back());
  }
  for (unsigned frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    std::vector<std::vector<BYTE>> sent;
    for (std::size_t i = 0; i < names.size(); ++i) sent.push_back(Feed(i).Push(frame));
    RunRenderEvent(kRenderEventId);
    EXPECT_EQ(headless_gl::TakeError(), 0u);
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(LookupPlayer(static_cast<std::int32_t>(i))->GetLastFrameUploaded(), static_cast<std::int32_t>(frame));
      EXPECT_EQ(headless_gl::ReadTextureBGRA(names[i]), sent[i]);
    }
  }
}

// Textures the plug-in created on Direct3D 11 (dynamic): every player's rows are copied between
// its Map and its Unmap, several textures at once, into the driver's row pitch (here unlike
// every frame's row bytes); each texture holds the whole frame when it is unmapped, only the
// render thread calls the context, and a frame already uploaded is not mapped again.
TEST_F(RenderEvent, MappedTexturesTakeEveryRowBeforeTheirUnmap) {
  SoftwareD3D11Device device;
  device.SetPitchAlignment(4096);
  device.Context().SetKeepRowsAtUnmap(true);
  RegisterGraphicsDevice(&device, 2, 0);
  struct Movie {
    const Layout& layout;
    LONG width, height;
  };
  // Frames of one to two copy tasks each (the source holds at most 1 MiB), one of two rows.
  const Movie movies[] = {{kBgra, 512, 480}, {kDxt1, 1024, 512}, {kDxt5, 512, 256},
                          {kYuy2, 720, 576}, {kBgra, 8, 2},     {kDxt1, 1920, 1080}};
  std::vector<SoftwareD3D11Texture2D*> textures;
  for (const Movie& movie : movies) {
    DirectShowPlayer& player = AddPlayer(movie.layout, movie.width, movie.height);
    std::int32_t rows = 0;
    player.renderer->GetPlaneDimensions(0, nullptr, &rows);
    ASSERT_TRUE(CreatePlayerTexture(&player.texture, static_cast<std::uint32_t>(player.renderer->GetPlaneRowBytes(0)) / 4,
                                    static_cast<std::uint32_t>(movie.height), movie.layout.frameFormat));
    SoftwareD3D11ShaderResourceView* view = device.FindView(player.texture->nativeTexture);
    ASSERT_NE(view, nullptr);
    textures.push_back(view->Texture());
    ASSERT_NE(textures.back()->Layout().pitch, static_cast<UINT>(player.renderer->GetPlaneRowBytes(0)));
  }
  for (unsigned frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    std::vector<std::vector<BYTE>> sent;
    for (std::size_t i = 0; i < textures.size(); ++i) sent.push_back(Feed(i).Push(frame));
    RunRenderEvent(kRenderEventId);
    RunRenderEvent(kRenderEventId);  // nothing new: no texture is mapped again
    for (std::size_t i = 0; i < textures.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(LookupPlayer(static_cast<std::int32_t>(i))->GetLastFrameUploaded(), static_cast<std::int32_t>(frame));
      EXPECT_EQ(textures[i]->MapCount(), static_cast<int>(frame));
      EXPECT_FALSE(textures[i]->IsMapped());
      EXPECT_EQ(textures[i]->RowsAtLastUnmap(), sent[i]);
    }
  }
  EXPECT_TRUE(device.Errors().empty()) << device.Errors().front();
  ThePlayerRegistry().Deinit();
  EXPECT_EQ(device.LiveTextures(), 0);
}

// One texture that does not map leaves the others' uploads whole, keeps its own frame number
// and takes the frame at the next pass.
TEST_F(RenderEvent, AFailedMapLosesOnlyItsOwnTexture) {
  SoftwareD3D11Device device;
  device.Context().SetKeepRowsAtUnmap(true);
  RegisterGraphicsDevice(&device, 2, 0);
  std::vector<SoftwareD3D11Texture2D*> textures;
  for (int i = 0; i < 3; ++i) {
    DirectShowPlayer& player = AddPlayer(kBgra, 640, 360);
    ASSERT_TRUE(CreatePlayerTexture(&player.texture, 640, 360, 0));
    textures.push_back(device.FindView(player.texture->nativeTexture)->Texture());
  }
  textures[1]->SetMapFailure(E_OUTOFMEMORY);
  std::vector<std::vector<BYTE>> sent;
  for (std::size_t i = 0; i < 3; ++i) sent.push_back(Feed(i).Push(4));
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(LookupPlayer(0)->GetLastFrameUploaded(), 4);
  EXPECT_EQ(LookupPlayer(1)->GetLastFrameUploaded(), -1);
  EXPECT_EQ(LookupPlayer(2)->GetLastFrameUploaded(), 4);
  EXPECT_EQ(textures[0]->RowsAtLastUnmap(), sent[0]);
  EXPECT_EQ(textures[2]->RowsAtLastUnmap(), sent[2]);
  EXPECT_FALSE(textures[1]->IsMapped());

  textures[1]->SetMapFailure(S_OK);
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(LookupPlayer(1)->GetLastFrameUploaded(), 4);
  EXPECT_EQ(textures[1]->RowsAtLastUnmap(), sent[1]);
  EXPECT_EQ(textures[0]->MapCount(), 1);
  EXPECT_EQ(textures[2]->MapCount(), 1);
  EXPECT_TRUE(device.Errors().empty()) << device.Errors().front();
  ThePlayerRegistry().Deinit();
}

TEST_F(RenderEvent, UpdateTextureGLUploadsTheNewestFrame) {
  StartGL();
  DirectShowPlayer& player = AddPlayer(kBgra, 8, 4);
  const std::uint32_t name = KeepGL(headless_gl::CreateTextureBGRA(8, 4));
  std::int32_t n = 0;
  EXPECT_FALSE(player.UpdateTextureGL(static_cast<std::int32_t>(name), &n));  // no frame yet
  EXPECT_EQ(n, -1);
  const auto frame = Feed(0).Push(9);
  ASSERT_TRUE(player.UpdateTextureGL(static_cast<std::int32_t>(name), &n));
  EXPECT_EQ(n, 9);
  EXPECT_EQ(player.lastGrabbedFrame.load(), 9);
  EXPECT_EQ(headless_gl::ReadTextureBGRA(name), frame);
  player.frameAccessible = false;  // stopped
  n = 42;
  EXPECT_FALSE(player.UpdateTextureGL(static_cast<std::int32_t>(name), &n));
  EXPECT_EQ(n, 42);
}

}  // namespace
