// The engine's graphics API and device, and the texture operations on it.
//
// Threads: SetD3D9Device/SetD3D11Device and UploadFrame run on the engine's render thread;
// CreatePlayerTexture and ReleasePlayerTexture on the thread that loads or frees a player (the
// calling thread, under the player's locks); AdoptHostTexture on the caller of
// SetTexturePointer. The record's fields are written by SetUnityFeatures (scripting thread)
// and device registration (render thread) and read by both, so each is an atomic value; no
// lock pairs them (a device and its type are replaced together only by registration, on the
// render thread, which is also where uploads read them).
//
// Units: frame rows are rowBytes bytes; for the block formats (FrameFormat 9 DXT1, 10 and 11
// DXT5) a row is a row of 4x4 blocks, so `rows` counts block rows. Texture sizes are texels.
// The OpenGL paths need the calling thread to have the engine's context current.
#pragma once

#include <atomic>
#include <cstdint>

struct IDirect3DDevice9;
struct ID3D11Device;
struct TextureRecord;

struct GraphicsDevice {
  std::atomic<bool> createTextures{false};  // SetUnityFeatures' first argument
  std::atomic<bool> directGLUpload{false};  // SetUnityFeatures' second argument
  std::atomic<std::int32_t> deviceType{-1};  // -1 none, 0 OpenGL, 1 Direct3D 9, 2 Direct3D 11
  std::atomic<bool> skipNextRenderEvent{false};
  std::atomic<IDirect3DDevice9*> d3d9Device{nullptr};  // the engine's; no reference taken
  std::atomic<ID3D11Device*> d3d11Device{nullptr};     // the engine's; no reference taken
};

// The process-wide record, reset when the library is loaded.
GraphicsDevice& TheGraphicsDevice();

void SetD3D9Device(IDirect3DDevice9* device, std::int32_t eventKind);
void SetD3D11Device(ID3D11Device* device);

// Creates a dynamic texture for the current device into *slot (a record is made when *slot is
// null; one that exists is released and refilled). False when nothing could be created.
bool CreatePlayerTexture(TextureRecord** slot, std::uint32_t width, std::uint32_t height,
                         std::int32_t frameFormat);
// Records a texture the engine made and reads its size from the graphics API.
void AdoptHostTexture(TextureRecord** slot, void* nativeTexture);
// Drops the plug-in's references on an owned texture; leaves a host texture alone.
void ReleasePlayerTexture(TextureRecord* record);
// Writes one frame (rows of rowBytes bytes, unitsAcross texels or blocks across) into the
// texture. False when nothing was written: no device, a null texture or frame, a failed lock
// or map, or a block format on an OpenGL context without S3TC or without GLEW's entry point.
bool UploadFrame(const std::uint8_t* pixels, std::int32_t unitsAcross, std::int32_t rowBytes,
                 std::int32_t rows, std::int32_t frameFormat, void* nativeTexture,
                 std::int32_t textureWidth, std::int32_t textureHeight, bool dynamic);
// Copies rows between buffers of different pitch: one block copy when the pitches agree,
// otherwise min(pitches) bytes per row; at most maxRows rows.
void CopyRows(const std::uint8_t* source, std::int32_t sourcePitch, std::int32_t rows,
              std::uint8_t* destination, std::int32_t destinationPitch, std::int32_t maxRows);

// The OpenGL branch of UploadFrame, taken whatever deviceType says (the direct OpenGL upload
// uses it for block formats): binds textureName and writes the frame at its origin, textureWidth
// x textureHeight texels for the block formats, min(unitsAcross, rowBytes / 4) x rows otherwise.
bool UploadFrameGL(const std::uint8_t* pixels, std::int32_t unitsAcross, std::int32_t rowBytes,
                   std::int32_t rows, std::int32_t frameFormat, std::uint32_t textureName,
                   std::int32_t textureWidth, std::int32_t textureHeight);

// True once GLEW has loaded glCompressedTexSubImage2D and the current context offers
// GL_EXT_texture_compression_s3tc (looked up once per process, after GLEW is ready).
bool GLBlockUploadAvailable();

// FrameFormat 9 (DXT1), 10 and 11 (DXT5) are 4x4 block formats; every other value is 32-bit.
constexpr bool IsBlockFormat(std::int32_t frameFormat) {
  return frameFormat == 9 || frameFormat == 10 || frameFormat == 11;
}
// Bytes of one 4x4 block (8 for DXT1, 16 for DXT5); 4 bytes per texel for the other formats.
constexpr std::int32_t UnitBytes(std::int32_t frameFormat) {
  return frameFormat == 9 ? 8 : IsBlockFormat(frameFormat) ? 16 : 4;
}
