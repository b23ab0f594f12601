// The engine's graphics API and device, and the texture operations on it.
//
// Threads: SetD3D9Device/SetD3D11Device and UploadFrame run on the engine's render thread;
// CreatePlayerTexture and ReleasePlayerTexture on the thread that loads or frees a player (the
// scripting thread, under the player's lock); AdoptHostTexture on the caller of
// SetTexturePointer. The record's fields are plain values written by device registration.
#pragma once

#include <cstdint>

struct IDirect3DDevice9;
struct ID3D11Device;
struct TextureRecord;

struct GraphicsDevice {
  bool createTextures = false;
  bool directGLUpload = false;
  std::int32_t deviceType = -1;  // -1 none, 0 OpenGL, 1 Direct3D 9, 2 Direct3D 11
  bool skipNextRenderEvent = false;
  IDirect3DDevice9* d3d9Device = nullptr;  // the engine's; no reference taken
  ID3D11Device* d3d11Device = nullptr;     // the engine's; no reference taken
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
// Writes one frame (rows of rowBytes bytes) into the texture. See the texture code for units.
bool UploadFrame(const std::uint8_t* pixels, std::int32_t unitsAcross, std::int32_t rowBytes,
                 std::int32_t rows, std::int32_t frameFormat, void* nativeTexture,
                 std::int32_t textureWidth, std::int32_t textureHeight, bool dynamic);
// Copies rows between buffers of different pitch: one block copy when the pitches agree,
// otherwise min(pitches) bytes per row; at most maxRows rows.
void CopyRows(const std::uint8_t* source, std::int32_t sourcePitch, std::int32_t rows,
              std::uint8_t* destination, std::int32_t destinationPitch, std::int32_t maxRows);
