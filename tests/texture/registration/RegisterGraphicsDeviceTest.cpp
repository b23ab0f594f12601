// Device registration: the record it leaves, the Direct3D 9 skip flag and GLEW's one-time
// initialisation; and the render event's skip rule as seen on the flag.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/d3d/SoftwareD3D11.h"
#include "platform/d3d/SoftwareD3D9.h"
#include "platform/gl/HeadlessGLContext.h"
#include "plugin/RenderEvent.h"
#include "texture/GraphicsDevice.h"

namespace {

int gGlewCalls = 0;
unsigned gGlewResult = 0;
unsigned FakeGlewInit() {
  ++gGlewCalls;
  return gGlewResult;
}

class RegisterGraphicsDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    GraphicsDevice& d = TheGraphicsDevice();
    d.createTextures = false;
    d.directGLUpload = false;
    d.deviceType = -1;
    d.skipNextRenderEvent = false;
    d.d3d9Device = nullptr;
    d.d3d11Device = nullptr;
    SetGlewInitForTesting(nullptr);
    ResetGlewReadyForTesting();
    gGlewCalls = 0;
    gGlewResult = 0;
  }
  static GraphicsDevice& Device() { return TheGraphicsDevice(); }

  SoftwareD3D9Device d3d9_;
  SoftwareD3D11Device d3d11_;
};

TEST_F(RegisterGraphicsDeviceTest, Direct3D9EventKindsDecideTheSkip) {
  struct Row {
    const char* events;  // kinds registered in a row, then one render event
    bool skipped;
  };
  for (const Row& row : {Row{"0", false}, Row{"1", true}, Row{"2", true}, Row{"3", true}, Row{"23", true},
                         Row{"230", false}, Row{"30", false}, Row{"03", true}}) {
    SCOPED_TRACE(row.events);
    for (const char* k = row.events; *k != '\0'; ++k) RegisterGraphicsDevice(&d3d9_, 1, *k - '0');
    EXPECT_EQ(Device().deviceType.load(), 1);
    EXPECT_EQ(Device().d3d9Device.load(), &d3d9_);
    EXPECT_EQ(Device().skipNextRenderEvent.load(), row.skipped);
    RunRenderEvent(0x12345678);  // any id consumes a pending skip
    EXPECT_FALSE(Device().skipNextRenderEvent.load());
    RunRenderEvent(kRenderEventId);
    EXPECT_FALSE(Device().skipNextRenderEvent.load());
  }
}

TEST_F(RegisterGraphicsDeviceTest, Direct3D11NeverSkipsAndKeepsTheDevice) {
  for (const std::int32_t kind : {0, 1, 2, 3, 9}) {
    SCOPED_TRACE(kind);
    RegisterGraphicsDevice(&d3d11_, 2, kind);
    EXPECT_EQ(Device().deviceType.load(), 2);
    EXPECT_EQ(Device().d3d11Device.load(), &d3d11_);
    EXPECT_FALSE(Device().skipNextRenderEvent.load());
  }
  EXPECT_EQ(d3d11_.RefCount(), 1u);  // no reference taken on the engine's device
}

TEST_F(RegisterGraphicsDeviceTest, UnknownTypesLeaveNoUsableDevice) {
  RegisterGraphicsDevice(&d3d9_, 1, 0);
  for (const std::int32_t type : {3, -1, 4, 1000}) {
    SCOPED_TRACE(type);
    RegisterGraphicsDevice(&d3d9_, type, 0);
    EXPECT_EQ(Device().deviceType.load(), -1);
  }
  EXPECT_EQ(Device().d3d9Device.load(), &d3d9_);  // the pointer stays recorded, unused
  EXPECT_EQ(d3d9_.RefCount(), 1u);
  RegisterGraphicsDevice(nullptr, 2, 0);  // a null device is recorded as given
  EXPECT_EQ(Device().deviceType.load(), 2);
  EXPECT_EQ(Device().d3d11Device.load(), nullptr);
}

TEST_F(RegisterGraphicsDeviceTest, GlewIsInitialisedOnceAfterSuccess) {
  SetGlewInitForTesting(&FakeGlewInit);
  RegisterGraphicsDevice(nullptr, 0, 0);
  EXPECT_EQ(Device().deviceType.load(), 0);
  EXPECT_EQ(gGlewCalls, 1);
  EXPECT_TRUE(GlewReady());
  RegisterGraphicsDevice(nullptr, 0, 1);
  RegisterGraphicsDevice(&d3d9_, 1, 0);
  RegisterGraphicsDevice(nullptr, 0, 0);
  EXPECT_EQ(gGlewCalls, 1);
  EXPECT_EQ(Device().deviceType.load(), 0);
}

TEST_F(RegisterGraphicsDeviceTest, FailedGlewInitIsRetriedAtTheNextRegistration) {
  SetGlewInitForTesting(&FakeGlewInit);
  gGlewResult = 1;  // GLEW_ERROR_NO_GL_VERSION: no context current
  RegisterGraphicsDevice(nullptr, 0, 0);
  EXPECT_FALSE(GlewReady());
  EXPECT_EQ(Device().deviceType.load(), 0);  // not reported: the device is still OpenGL
  RegisterGraphicsDevice(nullptr, 0, 0);
  EXPECT_EQ(gGlewCalls, 2);
  gGlewResult = 4;  // GLEW_ERROR_NO_GLX_DISPLAY: entry points loaded, only GLX is absent
  RegisterGraphicsDevice(nullptr, 0, 0);
  EXPECT_TRUE(GlewReady());
  RegisterGraphicsDevice(nullptr, 0, 0);
  EXPECT_EQ(gGlewCalls, 3);
}

TEST_F(RegisterGraphicsDeviceTest, TheRenderEventCompletesAMissingOpenGLSetUp) {
  struct Row {
    const char* name;
    bool recordOnly;        // registered as UnityPluginLoad does (no set-up at registration)
    unsigned registration;  // glewInit's status at the registration (when it calls it)
  };
  for (const Row& row : {Row{"recorded", true, 0}, Row{"registration_failed", false, 1}}) {
    SCOPED_TRACE(row.name);
    Reset();
    SetGlewInitForTesting(&FakeGlewInit);
    gGlewResult = row.registration;
    if (row.recordOnly) {
      RecordGraphicsDevice(nullptr, 0, 0);
    } else {
      RegisterGraphicsDevice(nullptr, 0, 0);
    }
    EXPECT_EQ(Device().deviceType.load(), 0);
    EXPECT_FALSE(GlewReady());
    const int atRegistration = gGlewCalls;
    EXPECT_EQ(atRegistration, row.recordOnly ? 0 : 1);

    RunRenderEvent(0x12345678);  // not ours: nothing runs
    EXPECT_EQ(gGlewCalls, atRegistration);
    gGlewResult = 1;  // still no context: tried, and tried again at the next event
    RunRenderEvent(kRenderEventId);
    EXPECT_EQ(gGlewCalls, atRegistration + 1);
    EXPECT_FALSE(GlewReady());
    gGlewResult = 0;
    RunRenderEvent(kRenderEventId);
    EXPECT_EQ(gGlewCalls, atRegistration + 2);
    EXPECT_TRUE(GlewReady());
    RunRenderEvent(kRenderEventId);  // once done, never again
    RegisterGraphicsDevice(nullptr, 0, 0);
    EXPECT_EQ(gGlewCalls, atRegistration + 2);
  }
}

TEST_F(RegisterGraphicsDeviceTest, RenderEventsSetUpOpenGLOnlyWhereTheyUseIt) {
  SetGlewInitForTesting(&FakeGlewInit);
  gGlewResult = 1;
  RecordGraphicsDevice(&d3d11_, 2, 0);
  RunRenderEvent(kRenderEventId);
  RecordGraphicsDevice(&d3d9_, 1, 0);
  RunRenderEvent(kRenderEventId);
  RecordGraphicsDevice(nullptr, 4, 0);  // no usable device
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(gGlewCalls, 0);
  Device().directGLUpload = true;  // the direct pass is OpenGL whatever the device
  RunRenderEvent(kRenderEventId);
  EXPECT_EQ(gGlewCalls, 1);
}

// The engine's device existed before the plug-in was loaded: the registration ran on a thread
// without a context, where the real glewInit fails; the render thread's first event succeeds.
TEST_F(RegisterGraphicsDeviceTest, RealSetUpHappensOnTheThreadWithTheContext) {
  RegisterGraphicsDevice(nullptr, 0, 0);  // no context current on this thread
  EXPECT_FALSE(GlewReady());
  EXPECT_FALSE(GLBlockUploadAvailable());
  std::string error;
  bool ready = false;
  bool blockUpload = false;
  std::thread render([&] {
    HeadlessGLContext context;
    if (!context.Create()) {
      error = context.Error();
      return;
    }
    RunRenderEvent(kRenderEventId);
    ready = GlewReady();
    blockUpload = GLBlockUploadAvailable();
  });
  render.join();
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_TRUE(ready);
  EXPECT_TRUE(blockUpload);
}

TEST_F(RegisterGraphicsDeviceTest, RealGlewUnderAHeadlessContextCountsAsReady) {
  HeadlessGLContext context;
  ASSERT_TRUE(context.Create()) << context.Error();
  RegisterGraphicsDevice(nullptr, 0, 0);
  EXPECT_TRUE(GlewReady());
  EXPECT_TRUE(GLBlockUploadAvailable());
}

}  // namespace
