// Per-API halves of the texture bridge (GraphicsDevice.cpp dispatches on deviceType).
// Same contracts as the operations in GraphicsDevice.h; internal to the texture module.
#pragma once

#include <cstdint>

struct TextureRecord;
struct MappedTexture;
struct IDirect3DDevice9;
struct ID3D11Device;

namespace texture_d3d9 {
bool Create(IDirect3DDevice9* device, TextureRecord& record, std::uint32_t width, std::uint32_t height,
            std::int32_t frameFormat);
void ReadSize(void* texture, std::int32_t* width, std::int32_t* height);
void Release(TextureRecord& record);
bool Upload(const std::uint8_t* pixels, std::int32_t rowBytes, std::int32_t rows, std::int32_t frameFormat,
            void* texture, std::int32_t textureHeight, bool dynamic);
}  // namespace texture_d3d9

namespace texture_d3d11 {
bool Create(ID3D11Device* device, TextureRecord& record, std::uint32_t width, std::uint32_t height,
            std::int32_t frameFormat);
void ReadSize(void* texture, std::int32_t* width, std::int32_t* height);
void Release(TextureRecord& record);
bool Upload(ID3D11Device* device, const std::uint8_t* pixels, std::int32_t rowBytes, std::int32_t rows,
            std::int32_t frameFormat, void* texture, std::int32_t textureWidth, std::int32_t textureHeight,
            bool dynamic);
// Maps a created (dynamic) texture through its view with D3D11_MAP_WRITE_DISCARD; the context
// and resource references are held in *out until Unmap. False (nothing held) when it fails.
bool Map(ID3D11Device* device, void* view, std::int32_t frameFormat, std::int32_t textureHeight,
         MappedTexture* out);
void Unmap(MappedTexture& mapped);
}  // namespace texture_d3d11
