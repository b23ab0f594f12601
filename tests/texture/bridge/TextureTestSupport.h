// Helpers shared by the texture bridge tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "texture/GraphicsDevice.h"
#include "texture/TextureRecord.h"

// Frame bytes that differ in every position of a row and from row to row.
inline std::vector<std::uint8_t> FrameBytes(std::int32_t rowBytes, std::int32_t rows, unsigned seed = 0) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes) * rows);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 31 + i / 251 + seed) & 0xFF);
  return bytes;
}

// Row `row` of a frame, `length` bytes from its start.
inline std::vector<std::uint8_t> FrameRow(const std::vector<std::uint8_t>& frame, std::int32_t rowBytes,
                                          std::int32_t row, std::size_t length) {
  const auto start = frame.begin() + static_cast<std::ptrdiff_t>(row) * rowBytes;
  return {start, start + static_cast<std::ptrdiff_t>(length)};
}

// Puts the process-wide record back to its load-time state around each test.
class GraphicsDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    ReleasePlayerTexture(record_);
    delete record_;
    record_ = nullptr;
    Reset();
  }
  static void Reset() {
    GraphicsDevice& d = TheGraphicsDevice();
    d.createTextures = false;
    d.directGLUpload = false;
    d.deviceType = -1;
    d.skipNextRenderEvent = false;
    d.d3d9Device = nullptr;
    d.d3d11Device = nullptr;
  }
  // The player's record slot, as the player holds it.
  TextureRecord* record_ = nullptr;
};
