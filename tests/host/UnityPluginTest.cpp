// The engine's current entry points of the built library, driven through FakeUnity.
#include <gtest/gtest.h>

#include "FakeUnity.h"
#include "PluginApi.h"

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
