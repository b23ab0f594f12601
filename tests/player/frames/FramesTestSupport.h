// Players fed through a real connection: the test push source -> DSMemoryRenderer, in a tiny
// graph without a clock (so every pushed sample is rendered at once, on the test's thread),
// attached to a player with AttachRendererForTesting.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <vector>

#include "DshowTestHarness.h"
#include "player/DirectShowPlayer.h"
#include "renderer/DSMemoryRenderer.h"
#include "texture/GraphicsDevice.h"
#include "texture/TextureRecord.h"

// A video layout the renderer accepts: the subtype, bits per pixel for the format block, and
// the FrameFormat the renderer gives it.
struct Layout {
  const char* name;
  GUID subtype;
  WORD bitCount;
  std::int32_t frameFormat;
};

inline const Layout kBgra{"BGRA", MEDIASUBTYPE_RGB32, 32, 0};
inline const Layout kYuy2{"YUY2", FourCCGuid('Y', 'U', 'Y', '2'), 16, 1};
inline const Layout kDxt1{"DXT1", FourCCGuid('D', 'X', 'T', '1'), 4, 9};
inline const Layout kDxt5{"DXT5", FourCCGuid('D', 'X', 'T', '5'), 8, 10};

// Bytes that differ in every position and from frame to frame.
inline std::vector<BYTE> FramePattern(std::size_t size, unsigned frame) {
  std::vector<BYTE> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>((i * 13 + i / 241 + frame * 71) & 0xFF);
  return bytes;
}

class RendererFeed {
 public:
  RendererFeed(const Layout& layout, LONG width, LONG height, ReferenceTime frameDuration,
               std::uint16_t slots = kDefaultSlotCount, std::uint16_t threshold = kDefaultReadyThreshold)
      : frameDuration_(frameDuration) {
    HRESULT hr = E_FAIL;
    renderer_ = new DSMemoryRenderer(nullptr, &hr, slots, threshold, true);
    renderer_->AddRef();
    const CMediaType type = MakeVideoType(layout.subtype, width, height, layout.bitCount, frameDuration);
    source_.reset(TestPushSource::Create(type, 4, 1 << 20));
    EXPECT_EQ(graph_.Add(source_.get(), u"Source"), S_OK);
    EXPECT_EQ(graph_.Add(renderer_, u"MemoryRender"), S_OK);
    EXPECT_EQ(graph_.Connect(source_->OutputPin(), renderer_->GetPin(0)), S_OK);
    EXPECT_EQ(renderer_->frameFormat, layout.frameFormat);
    EXPECT_EQ(graph_.SetClock(nullptr), S_OK);
    EXPECT_GE(graph_.Pause(), 0);
    EXPECT_GE(graph_.Run(0), 0);
  }
  ~RendererFeed() {
    graph_.Stop();
    renderer_->Release();
  }
  RendererFeed(const RendererFeed&) = delete;
  RendererFeed& operator=(const RendererFeed&) = delete;

  DSMemoryRenderer* renderer() const { return renderer_; }
  // The frame's bytes: row bytes x rows (block rows for DXT).
  std::size_t FrameSize() const {
    std::int32_t units = 0, rows = 0;
    renderer_->GetPlaneDimensions(0, &units, &rows);
    return static_cast<std::size_t>(renderer_->GetPlaneRowBytes(0)) * static_cast<std::size_t>(rows);
  }
  // Pushes frame `index` (times index x duration to the next frame) with its pattern bytes.
  std::vector<BYTE> Push(unsigned index) {
    std::vector<BYTE> bytes = FramePattern(FrameSize(), index);
    const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(index) * frameDuration_;
    EXPECT_EQ(source_->Push(TestSample::Bytes(bytes).Times(start, start + frameDuration_)), S_OK);
    return bytes;
  }

 private:
  ReferenceTime frameDuration_;
  TestGraph graph_;
  TestPtr<TestPushSource> source_;
  DSMemoryRenderer* renderer_ = nullptr;
};

// Resets the process-wide graphics record and drives timeGetTime around each test.
class FramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDevice();
    SetTimeGetTimeForTesting(1000);
  }
  void TearDown() override {
    ClearTimeGetTimeForTesting();
    ResetDevice();
  }
  static void ResetDevice() {
    GraphicsDevice& d = TheGraphicsDevice();
    d.createTextures = false;
    d.directGLUpload = false;
    d.deviceType = -1;
    d.skipNextRenderEvent = false;
    d.d3d9Device = nullptr;
    d.d3d11Device = nullptr;
  }
};
