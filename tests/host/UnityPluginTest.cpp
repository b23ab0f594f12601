// The engine's current entry points of the built library, driven through FakeUnity.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeUnity.h"
#include "PluginApi.h"
#include "RenderThread.h"
#include "platform/gl/HeadlessGLContext.h"

namespace host {
namespace {

class UnityPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = PluginLibrary::Open(FW_LIBRARY_PATH, error);
    ASSERT_TRUE(library_) << error;
    ASSERT_TRUE(BindUnityEntryPoints(library_->Resolver(), entry_, error)) << error;
    ASSERT_TRUE(BindExports(library_->Resolver(), api_, error)) << error;
  }
  void TearDown() override {
    if (entry_.UnityPluginUnload != nullptr) entry_.UnityPluginUnload();
  }

  std::unique_ptr<PluginLibrary> library_;
  UnityEntryPoints entry_;
  FramewellApi api_;
};

TEST_F(UnityPluginTest, LoadRegistersOneCallbackThroughTheSplitLookupAndUnloadRemovesIt) {
  FakeUnity unity;
  entry_.UnityPluginLoad(unity.Interfaces());
  EXPECT_EQ(unity.CallbackCount(), 1u);
  EXPECT_GE(unity.SplitLookups(), 1);
  EXPECT_EQ(unity.UnsplitLookups(), 0);  // slot 0 has another ABI on Linux: never called

  entry_.UnityPluginLoad(unity.Interfaces());  // a second load does not register twice
  EXPECT_EQ(unity.CallbackCount(), 1u);

  // Device events in any order, before and after unload, are harmless.
  unity.SendDeviceEvent(UnityGfxDeviceEventType::Initialize);  // no context: GL setup may fail
  unity.SendDeviceEvent(UnityGfxDeviceEventType::Shutdown);
  entry_.UnityPluginUnload();
  EXPECT_EQ(unity.CallbackCount(), 0u);
  entry_.UnityPluginUnload();
  unity.SendDeviceEvent(UnityGfxDeviceEventType::Shutdown);
}

TEST_F(UnityPluginTest, NullOrIncompleteInterfacesAreIgnored) {
  entry_.UnityPluginLoad(nullptr);
  IUnityInterfaces empty{};  // an engine whose registry has no split lookup
  entry_.UnityPluginLoad(&empty);
  entry_.UnityPluginUnload();

  FakeUnity unity;  // a registry that offers no graphics interface
  IUnityInterfaces noGraphics = *unity.Interfaces();
  noGraphics.GetInterfaceSplit = [](std::uint64_t, std::uint64_t) -> void* { return nullptr; };
  entry_.UnityPluginLoad(&noGraphics);
  EXPECT_EQ(unity.CallbackCount(), 0u);
}

TEST_F(UnityPluginTest, RenderEventFunctionRunsTheRenderPassForAnyId) {
  UnityRenderingEvent render = entry_.GetRenderEventFunc();
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(render, entry_.GetRenderEventFunc());
  ASSERT_TRUE(api_.Init());
  const std::int32_t handle = api_.GetInstanceHandle();
  for (int id : {0x0FA10000, 0, -1, 0x1FA10000}) render(id);  // no device: nothing to do, no crash
  EXPECT_EQ(api_.GetLastFrameUploaded(handle), -1);
  api_.FreeInstanceHandle(handle);
  api_.Deinit();
}

// How the engine's OpenGL device reaches the plug-in. The test's own thread stands for the
// thread that loads the plug-in: no OpenGL context is current on it.
enum class DeviceOrder {
  kDeviceBeforeLoad,       // the device exists when UnityPluginLoad runs; no Initialize follows
  kDeviceAfterLoad,        // UnityPluginLoad finds no device; Initialize comes on the render thread
  kLegacyOnRenderThread,   // UnitySetGraphicsDevice on the render thread, as the engine calls it
  kLegacyOffRenderThread,  // UnitySetGraphicsDevice where no context is current
};

struct DeviceOrderCase {
  const char* name;
  DeviceOrder order;
};

void PrintTo(const DeviceOrderCase& c, std::ostream* out) { *out << c.name; }

class UnityPluginOpenGLTest : public UnityPluginTest, public ::testing::WithParamInterface<DeviceOrderCase> {};

// Whatever the order, the render thread gets a HAP movie's DXT1 blocks into the engine's
// compressed texture: the OpenGL set-up the upload needs happens where the context is current.
TEST_P(UnityPluginOpenGLTest, CompressedFramesReachTheEnginesTexture) {
  FakeUnity unity;
  RenderThread renderThread;
  std::string error;
  ASSERT_TRUE(renderThread.Start(error)) << error;
  const DeviceOrder order = GetParam().order;
  const bool modern = order == DeviceOrder::kDeviceBeforeLoad || order == DeviceOrder::kDeviceAfterLoad;
  switch (order) {
    case DeviceOrder::kDeviceBeforeLoad:
      unity.SetRenderer(UnityGfxRenderer::OpenGLCore);
      entry_.UnityPluginLoad(unity.Interfaces());
      break;
    case DeviceOrder::kDeviceAfterLoad:
      entry_.UnityPluginLoad(unity.Interfaces());
      renderThread.Call([&] {
        unity.SetRenderer(UnityGfxRenderer::OpenGLCore);
        unity.SendDeviceEvent(UnityGfxDeviceEventType::Initialize);
      });
      break;
    case DeviceOrder::kLegacyOnRenderThread:
      renderThread.Call([&] { api_.UnitySetGraphicsDevice(nullptr, 0, 0); });
      break;
    case DeviceOrder::kLegacyOffRenderThread:
      api_.UnitySetGraphicsDevice(nullptr, 0, 0);
      break;
  }
  const UnityRenderingEvent render = modern ? entry_.GetRenderEventFunc() : nullptr;
  const auto renderEvent = [&] {
    if (render != nullptr) render(0x0FA10000);
    else api_.UnityRenderEvent(0x0FA10000);
  };

  ASSERT_TRUE(api_.Init());
  const std::int32_t handle = api_.GetInstanceHandle();
  const std::string movie = std::string(FW_FIXTURE_DIR) + "/host/hap_pcm_64x48.mov";
  const std::u16string path(movie.begin(), movie.end());
  ASSERT_TRUE(api_.LoadMovie(handle, path.c_str(), false, true, false, false, false));
  ASSERT_EQ(api_.GetFormat(handle), 9);  // DXT1
  std::uint32_t name = 0;
  renderThread.Call([&] {
    name = headless_gl::CreateTextureCompressed(headless_gl::kCompressedDxt1, 64, 48);
    api_.SetTexturePointer(handle, reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)));
  });
  ASSERT_NE(name, 0u);

  // The load leaves the movie paused on its first frame: one render event uploads it once it
  // has arrived.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (api_.GetLastFrameUploaded(handle) < 0 && std::chrono::steady_clock::now() < deadline) {
    renderThread.Call(renderEvent);
    if (api_.GetLastFrameUploaded(handle) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  ASSERT_GE(api_.GetLastFrameUploaded(handle), 0);
  std::vector<std::uint8_t> texture;
  renderThread.Call([&] { texture = headless_gl::ReadTextureCompressed(name); });
  const auto* frame = static_cast<const std::uint8_t*>(api_.GetLastFrameBuffered(handle));
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(texture.size(), 16u * 12u * 8u);  // 16 x 12 blocks of 8 bytes
  EXPECT_EQ(texture, std::vector<std::uint8_t>(frame, frame + texture.size()));

  api_.FreeInstanceHandle(handle);
  api_.Deinit();
  renderThread.Call([&] {
    headless_gl::DeleteTexture(name);
    if (modern) {
      unity.SendDeviceEvent(UnityGfxDeviceEventType::Shutdown);
    } else {
      api_.UnitySetGraphicsDevice(nullptr, 0, 1);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Orders, UnityPluginOpenGLTest,
                         ::testing::Values(
                             DeviceOrderCase{"device_before_load", DeviceOrder::kDeviceBeforeLoad},
                             DeviceOrderCase{"device_after_load", DeviceOrder::kDeviceAfterLoad},
                             DeviceOrderCase{"legacy_on_render_thread", DeviceOrder::kLegacyOnRenderThread},
                             DeviceOrderCase{"legacy_off_render_thread", DeviceOrder::kLegacyOffRenderThread}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnityInterfacesTest, RendererIdsMapOntoLegacyDeviceTypes) {
  const std::pair<UnityGfxRenderer, std::int32_t> cases[] = {
      {UnityGfxRenderer::OpenGLCore, 0}, {UnityGfxRenderer::OpenGLLegacy, 0},
      {UnityGfxRenderer::Direct3D9, 1},  {UnityGfxRenderer::Direct3D11, 2},
      {UnityGfxRenderer::Null, 4},       {UnityGfxRenderer::Direct3D12, 18},
      {UnityGfxRenderer::Vulkan, 21},    {UnityGfxRenderer::Metal, 16},
      {UnityGfxRenderer::OpenGLES30, 11}};
  for (const auto& [renderer, legacy] : cases) {
    SCOPED_TRACE(static_cast<int>(renderer));
    EXPECT_EQ(LegacyDeviceTypeFor(renderer), legacy);
  }
  static_assert(sizeof(UnityInterfaceGUID) == 16);
  static_assert(sizeof(IUnityInterfaces) == 4 * sizeof(void*));
  static_assert(sizeof(UnityGfxRenderer) == 4 && sizeof(UnityGfxDeviceEventType) == 4);
}

}  // namespace
}  // namespace host
