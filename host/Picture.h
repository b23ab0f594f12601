// Pictures for people: texture bytes turned into RGB for the contact sheet, scaling, a tiny
// digit font, and a PNG writer. Only the picture is converted; what the plug-in uploads is
// never touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// 8-bit RGB, 3 bytes per pixel, top row first.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  RgbImage() = default;
  RgbImage(int w, int h, std::uint8_t fill = 0) : width(w), height(h), rgb(std::size_t(w) * h * 3, fill) {}
  std::uint8_t* At(int x, int y) { return &rgb[(std::size_t(y) * width + x) * 3]; }
  const std::uint8_t* At(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

// The plug-in's FrameFormat codes.
inline constexpr int kFormatBgra = 0;
inline constexpr int kFormatYuy2 = 1;
inline constexpr int kFormatUyvy = 2;
inline constexpr int kFormatYvyu = 3;
inline constexpr int kFormatHdyc = 4;
inline constexpr int kFormatDxt1 = 9;
inline constexpr int kFormatDxt5 = 10;
inline constexpr int kFormatYCoCgDxt5 = 11;

// "BGRA", "YUY2", ..., "DXT1", "DXT5", "YCoCg-DXT5"; "unknown" otherwise.
const char* FrameFormatName(int format);
bool IsBlockFormat(int format);
// Bytes of one frame as the plug-in holds it (the bytes one upload moves).
std::int64_t FrameBytes(int format, int width, int height);

// Texture size the engine creates for a frame: BGRA frame width; packed YUV half of it (two
// pixels per 32-bit texel); DXT the frame size (blocks cover it).
int TextureWidthFor(int format, int frameWidth);

// Texture contents read back (rows in upload order, BGRA texels or DXT blocks) to RGB.
// `bottomUp`: 32-bit rows arrived bottom row first (IsOrientedTopDown false). Bytes that are
// short of the frame give an empty image.
RgbImage DecodeTexture(const std::vector<std::uint8_t>& bytes, int format, int frameWidth,
                       int frameHeight, bool bottomUp);

// Block decoders: one 4x4 block to 16 RGBA pixels (row by row).
void DecodeDxt1Block(const std::uint8_t* block, std::uint8_t rgba[64]);
void DecodeDxt5Block(const std::uint8_t* block, std::uint8_t rgba[64]);
// One scaled-YCoCg texel (as stored: R = Co, G = Cg, B = scale, A = Y) to RGB.
void YCoCgToRgb(const std::uint8_t texel[4], std::uint8_t rgb[3]);
// Limited-range YUV to RGB; bt709 for HDYC, else BT.601.
void YuvToRgb(int y, int u, int v, bool bt709, std::uint8_t rgb[3]);

// Box-filtered scaling to fit inside maxWidth x maxHeight, keeping the aspect ratio.
RgbImage ScaleToFit(const RgbImage& image, int maxWidth, int maxHeight);
// Each pixel repeated factor x factor times (factor >= 1).
RgbImage Enlarge(const RgbImage& image, int factor);
// Copies `image` into `target` with its top left at (x, y), clipped.
void Blit(const RgbImage& image, RgbImage& target, int x, int y);
// Draws digits (and spaces) with a 3x5 font, `scale` pixels per font pixel.
void DrawDigits(RgbImage& target, int x, int y, const std::string& text, int scale,
                const std::uint8_t colour[3]);

// PNG (8-bit RGB, stored deflate blocks: no compression library needed).
std::vector<std::uint8_t> EncodePng(const RgbImage& image);
bool WritePng(const std::string& path, const RgbImage& image, std::string& error);
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size);

}  // namespace host
