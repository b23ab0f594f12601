/*
 * Turns texture bytes read back from OpenGL into RGB images, arranges them, and encodes them as
 * PNG without an image library. DecodeTexture picks one of three layouts by format: 4x4 blocks,
 * packed YUV pairs or 32-bit BGRA. ScaleToFit, Enlarge, Blit and DrawDigits work on RGB images,
 * and WritePng encodes and saves one. A decode that cannot be done gives an empty image, which
 * ScaleToFit passes on as empty and WritePng refuses. Engine.cpp sizes its textures with the same
 * format helpers, so both sides depend on them.
 */
#include "Picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

namespace host {
namespace {

std::uint8_t Clamp(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void Expand565(std::uint16_t v, std::uint8_t out[3]) {
  const int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  // The top bits are repeated in the low ones so that the full range is reached: red 31 gives 248
  // | 7 = 255, where a plain shift would stop at 248.
  out[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
  out[1] = static_cast<std::uint8_t>((g << 2) | (g >> 4));
  out[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
}

// The colour half of a DXT block; `fourColours` forces the four-colour mode (DXT5).
void DecodeColourBlock(const std::uint8_t* block, bool fourColours, std::uint8_t rgba[64]) {
  const std::uint16_t c0 = Read16(block), c1 = Read16(block + 2);
  std::uint8_t palette[4][4] = {};
  Expand565(c0, palette[0]);
  Expand565(c1, palette[1]);
  palette[0][3] = palette[1][3] = palette[2][3] = palette[3][3] = 255;
  // In DXT1 the order of the two endpoints selects the mode: c0 > c1 gives two blends at thirds,
  // otherwise one midpoint and a transparent black. Endpoint values 255 and 0 give 170 and 85, or
  // 127.
  const bool four = fourColours || c0 > c1;
  for (int c = 0; c < 3; ++c) {
    const int a = palette[0][c], b = palette[1][c];
    if (four) {
      palette[2][c] = static_cast<std::uint8_t>((2 * a + b) / 3);
      palette[3][c] = static_cast<std::uint8_t>((a + 2 * b) / 3);
    } else {
      palette[2][c] = static_cast<std::uint8_t>((a + b) / 2);
      palette[3][c] = 0;
    }
  }
  if (!four) palette[3][3] = 0;
  // Two bits per pixel, pixel 0 lowest, row by row. The last byte is widened first so that its top
  // bit does not shift into an int's sign.
  const std::uint32_t indices = block[4] | (block[5] << 8) | (block[6] << 16) | (std::uint32_t(block[7]) << 24);
  for (int i = 0; i < 16; ++i) {
    const int index = (indices >> (2 * i)) & 3;
    std::copy_n(palette[index], 4, rgba + 4 * i);
  }
}

// Big-endian, as PNG and the zlib checksum require.
void Put(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void Chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
  // The length counts the data alone, while the CRC covers type and data; start is therefore taken
  // after the length is written.
  Put(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Put(out, Crc32(out.data() + start, out.size() - start));
}

// 3x5 digit glyphs, one bit per pixel, top row in the high bits.
constexpr std::array<std::uint16_t, 10> kDigits = {
    0b111101101101111, 0b010110010010111, 0b111001111100111, 0b111001111001111,
    0b101101111001001, 0b111100111001111, 0b111100111101111, 0b111001001001001,
    0b111101111101111, 0b111101111001111};

}  // namespace

const char* FrameFormatName(int format) {
  switch (format) {
    case kFormatBgra: return "BGRA";
    case kFormatYuy2: return "YUY2";
    case kFormatUyvy: return "UYVY";
    case kFormatYvyu: return "YVYU";
    case kFormatHdyc: return "HDYC";
    case kFormatDxt1: return "DXT1";
    case kFormatDxt5: return "DXT5";
    case kFormatYCoCgDxt5: return "YCoCg-DXT5";
    default: return "unknown";
  }
}

bool IsBlockFormat(int format) {
  return format == kFormatDxt1 || format == kFormatDxt5 || format == kFormatYCoCgDxt5;
}

std::int64_t FrameBytes(int format, int width, int height) {
  // Negative sizes count as zero, and partial blocks count as whole ones: a 5x5 DXT1 frame needs 2
  // x 2 blocks, 32 bytes.
  const std::int64_t w = std::max(width, 0), h = std::max(height, 0);
  if (format == kFormatDxt1) return ((w + 3) / 4) * ((h + 3) / 4) * 8;
  if (IsBlockFormat(format)) return ((w + 3) / 4) * ((h + 3) / 4) * 16;
  if (format >= kFormatYuy2 && format <= kFormatHdyc) return w * 2 * h;
  return w * 4 * h;
}

int TextureWidthFor(int format, int frameWidth) {
  // A four-byte texel holds two pixels, so 1920 pixels need 960 texels. The range test relies on
  // the packed YUV formats having consecutive values.
  if (format >= kFormatYuy2 && format <= kFormatHdyc) return frameWidth * 2 / 4;
  return frameWidth;
}

void DecodeDxt1Block(const std::uint8_t* block, std::uint8_t rgba[64]) { DecodeColourBlock(block, false, rgba); }

void DecodeDxt5Block(const std::uint8_t* block, std::uint8_t rgba[64]) {
  // The colour half comes first because it writes an alpha for every pixel; the loop at the end
  // replaces those bytes with the real alpha.
  DecodeColourBlock(block + 8, true, rgba);
  const int a0 = block[0], a1 = block[1];
  int alpha[8] = {a0, a1};
  // a0 > a1 gives six steps between the endpoints: 70 and 0 yield 60, 50, 40, 30, 20, 10.
  // Otherwise there are four steps plus fixed 0 and 255: 0 and 50 yield 10, 20, 30, 40.
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (int i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= std::uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) rgba[4 * i + 3] = static_cast<std::uint8_t>(alpha[(bits >> (3 * i)) & 7]);
}

void YCoCgToRgb(const std::uint8_t texel[4], std::uint8_t rgb[3]) {
  // The third byte holds a chroma scale: 8 gives 2, so the texel 148, 128, 8, 100 has co 10 and cg
  // 0 and becomes 110, 100, 90.
  const double scale = texel[2] / 8.0 + 1.0;
  const double co = (texel[0] - 128.0) / scale;
  const double cg = (texel[1] - 128.0) / scale;
  const double y = texel[3];
  rgb[0] = Clamp(y + co - cg);
  rgb[1] = Clamp(y + cg);
  rgb[2] = Clamp(y - co - cg);
}

void YuvToRgb(int y, int u, int v, bool bt709, std::uint8_t rgb[3]) {
  // Luma spans 16 to 235: 16 gives 0, and 235 gives 1.164 * 219, which rounds to 255. Chroma is
  // centred on 128, so u and v of 128 give grey.
  const double l = 1.164 * (y - 16), cb = u - 128.0, cr = v - 128.0;
  if (bt709) {
    rgb[0] = Clamp(l + 1.793 * cr);
    rgb[1] = Clamp(l - 0.213 * cb - 0.533 * cr);
    rgb[2] = Clamp(l + 2.112 * cb);
  } else {
    rgb[0] = Clamp(l + 1.596 * cr);
    rgb[1] = Clamp(l - 0.392 * cb - 0.813 * cr);
    rgb[2] = Clamp(l + 2.017 * cb);
  }
}

RgbImage DecodeTexture(const std::vector<std::uint8_t>& bytes, int format, int frameWidth,
                       int frameHeight, bool bottomUp) {
  if (frameWidth <= 0 || frameHeight <= 0) return {};
  const int w = frameWidth, h = frameHeight;
  if (IsBlockFormat(format)) {
    // Short input gives an empty image, so the loops below can index without further checks.
    if (std::int64_t(bytes.size()) < FrameBytes(format, w, h)) return {};
    const int blockBytes = format == kFormatDxt1 ? 8 : 16;
    const int blocksAcross = (w + 3) / 4;
    RgbImage image(w, h);
    std::uint8_t rgba[64];
    for (int by = 0; by < (h + 3) / 4; ++by) {
      for (int bx = 0; bx < blocksAcross; ++bx) {
        const std::uint8_t* block = bytes.data() + (std::size_t(by) * blocksAcross + bx) * blockBytes;
        if (format == kFormatDxt1) DecodeDxt1Block(block, rgba);
        else DecodeDxt5Block(block, rgba);
        for (int i = 0; i < 16; ++i) {
          const int x = bx * 4 + i % 4, y = by * 4 + i / 4;
          // Edge blocks reach past a frame whose size is no multiple of 4: a 6-pixel row has two
          // blocks, and columns 6 and 7 are dropped.
          if (x >= w || y >= h) continue;
          std::uint8_t* out = image.At(x, y);
          if (format == kFormatYCoCgDxt5) YCoCgToRgb(rgba + 4 * i, out);
          else std::copy_n(rgba + 4 * i, 3, out);
        }
      }
    }
    return image;
  }
  if (format >= kFormatYuy2 && format <= kFormatHdyc) {
    const int texels = TextureWidthFor(format, w);
    if (bytes.size() < std::size_t(texels) * 4 * h) return {};
    RgbImage image(texels * 2, h);
    // Byte positions of Y0, U, Y1, V in a 4-byte pair of pixels.
    int y0 = 0, u = 1, y1 = 2, v = 3;
    if (format == kFormatUyvy || format == kFormatHdyc) u = 0, y0 = 1, v = 2, y1 = 3;
    if (format == kFormatYvyu) y0 = 0, v = 1, y1 = 2, u = 3;
    for (int y = 0; y < h; ++y) {
      for (int t = 0; t < texels; ++t) {
        const std::uint8_t* p = bytes.data() + (std::size_t(y) * texels + t) * 4;
        // Both pixels of a pair share one U and V. HDYC has UYVY's byte order but uses the BT.709
        // factors.
        YuvToRgb(p[y0], p[u], p[v], format == kFormatHdyc, image.At(2 * t, y));
        YuvToRgb(p[y1], p[u], p[v], format == kFormatHdyc, image.At(2 * t + 1, y));
      }
    }
    return image;
  }
  if (bytes.size() < std::size_t(w) * 4 * h) return {};
  RgbImage image(w, h);
  for (int y = 0; y < h; ++y) {
    // With bottomUp, output row 0 comes from the last stored row. The other two layouts are read
    // top row first whatever the flag says.
    const std::uint8_t* row = bytes.data() + std::size_t(bottomUp ? h - 1 - y : y) * w * 4;
    for (int x = 0; x < w; ++x) {
      std::uint8_t* out = image.At(x, y);
      out[0] = row[4 * x + 2];
      out[1] = row[4 * x + 1];
      out[2] = row[4 * x + 0];
    }
  }
  return image;
}

RgbImage ScaleToFit(const RgbImage& image, int maxWidth, int maxHeight) {
  if (image.width <= 0 || image.height <= 0 || maxWidth <= 0 || maxHeight <= 0) return {};
  // Capped at 1, so a small image keeps its size. The lower limit of one pixel covers thin images:
  // 1000x2 into 100x100 would otherwise round to height 0.
  const double factor = std::min({1.0, double(maxWidth) / image.width, double(maxHeight) / image.height});
  const int w = std::max(1, int(std::lround(image.width * factor)));
  const int h = std::max(1, int(std::lround(image.height * factor)));
  RgbImage out(w, h);
  for (int y = 0; y < h; ++y) {
    // Each output pixel averages a box of source pixels, with bounds that meet without gaps: 10
    // rows into 4 give 0-1, 2-4, 5-6 and 7-9.
    const int sy0 = int(std::int64_t(y) * image.height / h);
    const int sy1 = std::max(sy0 + 1, int(std::int64_t(y + 1) * image.height / h));
    for (int x = 0; x < w; ++x) {
      const int sx0 = int(std::int64_t(x) * image.width / w);
      const int sx1 = std::max(sx0 + 1, int(std::int64_t(x + 1) * image.width / w));
      std::uint64_t sum[3] = {};
      for (int sy = sy0; sy < sy1; ++sy) {
        for (int sx = sx0; sx < sx1; ++sx) {
          const std::uint8_t* p = image.At(sx, sy);
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
      }
      const std::uint64_t count = std::uint64_t(sy1 - sy0) * (sx1 - sx0);
      for (int c = 0; c < 3; ++c) out.At(x, y)[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
    }
  }
  return out;
}

RgbImage Enlarge(const RgbImage& image, int factor) {
  if (factor <= 1) return image;
  RgbImage out(image.width * factor, image.height * factor);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) std::copy_n(image.At(x / factor, y / factor), 3, out.At(x, y));
  }
  return out;
}

void Blit(const RgbImage& image, RgbImage& target, int x, int y) {
  for (int row = 0; row < image.height; ++row) {
    const int ty = y + row;
    if (ty < 0 || ty >= target.height) continue;
    for (int col = 0; col < image.width; ++col) {
      const int tx = x + col;
      if (tx < 0 || tx >= target.width) continue;
      std::copy_n(image.At(col, row), 3, target.At(tx, ty));
    }
  }
}

void DrawDigits(RgbImage& target, int x, int y, const std::string& text, int scale,
                const std::uint8_t colour[3]) {
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      const std::uint16_t glyph = kDigits[c - '0'];
      for (int gy = 0; gy < 5; ++gy) {
        for (int gx = 0; gx < 3; ++gx) {
          // Bit 14 is the top left pixel and bit 0 the bottom right.
          if (((glyph >> (14 - (gy * 3 + gx))) & 1) == 0) continue;
          for (int sy = 0; sy < scale; ++sy) {
            for (int sx = 0; sx < scale; ++sx) {
              const int px = x + gx * scale + sx, py = y + gy * scale + sy;
              if (px >= 0 && py >= 0 && px < target.width && py < target.height) {
                std::copy_n(colour, 3, target.At(px, py));
              }
            }
          }
        }
      }
    }
    // Three columns and a gap of one; other characters draw nothing but still take this space.
    x += 4 * scale;
  }
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverting on entry undoes the inversion on return, so a previous result passed as crc
  // continues the same checksum over the next bytes.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::vector<std::uint8_t> EncodePng(const RgbImage& image) {
  std::vector<std::uint8_t> raw;  // filter byte 0, then the row
  raw.reserve((std::size_t(image.width) * 3 + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), image.At(0, y), image.At(0, y) + std::size_t(image.width) * 3);
  }
  std::vector<std::uint8_t> zlib{0x78, 0x01};
  std::size_t offset = 0;
  // Data goes in uncompressed, in stored blocks of at most 65535 bytes, the most their 16-bit
  // length can hold: a 1920x1080 image has 6,221,880 raw bytes and takes 95 blocks. The do-while
  // form writes a final block even when raw is empty.
  do {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
    const bool last = offset + length == raw.size();
    zlib.push_back(last ? 1 : 0);  // stored block
    zlib.push_back(static_cast<std::uint8_t>(length));
    zlib.push_back(static_cast<std::uint8_t>(length >> 8));
    zlib.push_back(static_cast<std::uint8_t>(~length));
    zlib.push_back(static_cast<std::uint8_t>(~length >> 8));
    zlib.insert(zlib.end(), raw.begin() + offset, raw.begin() + offset + length);
    offset += length;
  } while (offset < raw.size());
  // The checksum covers the raw rows with their filter bytes, not the block headers.
  Put(zlib, Adler32(raw.data(), raw.size()));

  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  Put(header, static_cast<std::uint32_t>(image.width));
  Put(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit, RGB, deflate, no filter choice, no interlace
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", zlib);
  Chunk(png, "IEND", {});
  return png;
}

bool WritePng(const std::string& path, const RgbImage& image, std::string& error) {
  if (image.width <= 0 || image.height <= 0) {
    error = "nothing to write";
    return false;
  }
  const std::vector<std::uint8_t> png = EncodePng(image);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  // Closing first flushes, so the single test below catches a failed open, write or flush.
  file.close();
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace host
