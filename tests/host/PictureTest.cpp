/*
 * Feeds small hand-made inputs to the picture functions and compares the results with values
 * worked out beforehand. The tests climb from single DXT blocks and colour triples to whole
 * textures through DecodeTexture, then cover frame sizes, scaling, checksums and PNG output. They
 * share no state, so they can run in any order. The PNG test takes EncodePng's output apart again
 * with Unpack, which relies on the Crc32 and Adler32 that another test pins to known values; when
 * both tests fail, look at the checksums first.
 */
#include "Picture.h"

#include <gtest/gtest.h>

#include <array>

namespace host {
namespace {

using Rgba = std::array<int, 4>;

// Pixels count row by row through the 4x4 block, so i runs from 0 to 15 and pixel 5 starts at byte
// 20. Widening to int makes a failed comparison print plain numbers.
Rgba Pixel(const std::uint8_t rgba[64], int i) { return {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]}; }

TEST(PictureTest, Dxt1BlocksInBothColourModes) {
  // Pixels 0..3 of every row use indices 0, 1, 2, 3 (byte 0b11100100).
  const std::uint8_t fourColours[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};  // c0 red > c1 blue
  std::uint8_t rgba[64];
  DecodeDxt1Block(fourColours, rgba);
  // The parentheses around Rgba{...} keep its commas from splitting the macro's arguments.
  EXPECT_EQ(Pixel(rgba, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(rgba, 1), (Rgba{0, 0, 255, 255}));
  // Index 2 takes two thirds of c0 and one third of c1: red 2 * 255 / 3 = 170, blue 255 / 3 = 85.
  // Index 3 swaps the weights.
  EXPECT_EQ(Pixel(rgba, 2), (Rgba{170, 0, 85, 255}));
  EXPECT_EQ(Pixel(rgba, 3), (Rgba{85, 0, 170, 255}));
  EXPECT_EQ(Pixel(rgba, 15), Pixel(rgba, 3));

  const std::uint8_t threeColours[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};  // c0 blue <= c1 red
  DecodeDxt1Block(threeColours, rgba);
  // With c0 not above c1 there is a single mixed colour, the average, 255 / 2 cut to 127, and
  // index 3 means transparent black.
  EXPECT_EQ(Pixel(rgba, 2), (Rgba{127, 0, 127, 255}));
  EXPECT_EQ(Pixel(rgba, 3), (Rgba{0, 0, 0, 0}));
}

TEST(PictureTest, Dxt5AlphaInBothModes) {
  // Alpha indices of pixels 0..3: 0, 1, 2, 7.
  const std::uint8_t bits[6] = {0x88, 0x0E, 0, 0, 0, 0};
  // Bytes 0 and 1 are the alpha endpoints, 2 to 7 hold sixteen 3-bit indices from the lowest bit
  // up, and 8 to 15 are a colour block. The first two index bytes form 0x0E88, which read in
  // threes from the bottom gives 0, 1, 2, 7.
  std::uint8_t block[16] = {255, 0};
  std::copy(bits, bits + 6, block + 2);
  const std::uint8_t white[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  std::copy(white, white + 8, block + 8);
  std::uint8_t rgba[64];
  DecodeDxt5Block(block, rgba);
  EXPECT_EQ(Pixel(rgba, 0), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(Pixel(rgba, 1)[3], 0);
  // A first endpoint above the second selects eight alphas, blended in sevenths: index 2 is 6 *
  // 255 / 7 = 218 and index 7 is 255 / 7 = 36, both rounded down.
  EXPECT_EQ(Pixel(rgba, 2)[3], 218);
  EXPECT_EQ(Pixel(rgba, 3)[3], 36);

  block[0] = 0;
  block[1] = 255;  // six-alpha mode: index 6 is 0, 7 is 255
  DecodeDxt5Block(block, rgba);
  // Six alphas blend in fifths: (4 * 0 + 255) / 5 = 51.
  EXPECT_EQ(Pixel(rgba, 2)[3], 51);
  EXPECT_EQ(Pixel(rgba, 3)[3], 255);
}

TEST(PictureTest, ColourConversionsForThePictureOnly) {
  std::uint8_t rgb[3];
  // The bytes are Co, Cg, scale and Y, with 128 standing for zero chroma, so only Y is left here
  // and all three channels equal it.
  const std::uint8_t grey[4] = {128, 128, 0, 200};
  YCoCgToRgb(grey, rgb);
  EXPECT_EQ((std::array<int, 3>{rgb[0], rgb[1], rgb[2]}), (std::array<int, 3>{200, 200, 200}));
  const std::uint8_t warm[4] = {168, 128, 0, 200};  // Co 40 at scale 1
  YCoCgToRgb(warm, rgb);
  // Red is Y + Co = 240 and blue is Y - Co = 160; green does not depend on Co.
  EXPECT_EQ((std::array<int, 3>{rgb[0], rgb[1], rgb[2]}), (std::array<int, 3>{240, 200, 160}));
  // The scale is 8 / 8 + 1 = 2, so Co 40 becomes 20 and red 200 + 20 = 220.
  const std::uint8_t scaled[4] = {168, 128, 8, 200};  // the same chroma stored at scale 2 is half as strong
  YCoCgToRgb(scaled, rgb);
  EXPECT_EQ(rgb[0], 220);

  // Chroma 128 drops out of both matrices, so white and black must agree in either mode; luma 16
  // to 235 is stretched to 0 to 255.
  for (bool bt709 : {false, true}) {
    YuvToRgb(235, 128, 128, bt709, rgb);
    EXPECT_EQ((std::array<int, 3>{rgb[0], rgb[1], rgb[2]}), (std::array<int, 3>{255, 255, 255}));
    YuvToRgb(16, 128, 128, bt709, rgb);
    EXPECT_EQ((std::array<int, 3>{rgb[0], rgb[1], rgb[2]}), (std::array<int, 3>{0, 0, 0}));
  }
  YuvToRgb(81, 90, 240, false, rgb);  // BT.601 red
  EXPECT_GT(rgb[0], 250);
  EXPECT_LT(rgb[1], 5);
  EXPECT_LT(rgb[2], 5);
}

TEST(PictureTest, DecodeTextureOrdersRowsAndSplitsPackedPixels) {
  // 1x2 BGRA: first row stored blue, second red.
  const std::vector<std::uint8_t> bgra = {255, 0, 0, 255, 0, 0, 255, 255};
  RgbImage topDown = DecodeTexture(bgra, kFormatBgra, 1, 2, false);
  ASSERT_EQ(topDown.height, 2);
  EXPECT_EQ(topDown.At(0, 0)[2], 255);
  RgbImage bottomUp = DecodeTexture(bgra, kFormatBgra, 1, 2, true);
  EXPECT_EQ(bottomUp.At(0, 0)[0], 255);  // the red row, stored last, is the top

  // One YUY2 texel holds two pixels: Y0 U Y1 V; UYVY and YVYU reorder the same bytes.
  const std::vector<std::uint8_t> yuy2 = {235, 128, 16, 128};
  RgbImage pair = DecodeTexture(yuy2, kFormatYuy2, 2, 1, false);
  ASSERT_EQ(pair.width, 2);
  EXPECT_EQ(pair.At(0, 0)[0], 255);
  EXPECT_EQ(pair.At(1, 0)[0], 0);
  // Luma sits in the odd bytes here, 16 before 235, so the pair comes out black then white.
  const std::vector<std::uint8_t> uyvy = {128, 16, 128, 235};
  RgbImage swapped = DecodeTexture(uyvy, kFormatUyvy, 2, 1, false);
  EXPECT_EQ(swapped.At(0, 0)[0], 0);
  EXPECT_EQ(swapped.At(1, 0)[0], 255);

  // A 5x5 DXT1 frame is 2x2 blocks; pixels beyond the frame are dropped.
  std::vector<std::uint8_t> blocks(4 * 8, 0);
  // Byte 1 is the high byte of c0, making it 0xF800; the index bytes stay zero, so all pixels take
  // c0.
  for (int b = 0; b < 4; ++b) blocks[b * 8 + 1] = 0xF8;  // every block red
  RgbImage red = DecodeTexture(blocks, kFormatDxt1, 5, 5, false);
  ASSERT_EQ(red.width, 5);
  // This is the first pixel of the fourth block, which would be missed if 5 / 4 were rounded down
  // to one block a side.
  EXPECT_EQ(red.At(4, 4)[0], 255);
}

TEST(PictureTest, ShortOrEmptyTextureBytesGiveNoPicture) {
  const std::vector<std::uint8_t> shortBytes(10, 0);
  // Even DXT1, the smallest of these, needs 16 blocks * 8 = 128 bytes for 16x16, so 10 bytes are
  // too few for each format.
  for (int format : {kFormatBgra, kFormatYuy2, kFormatDxt1, kFormatDxt5, kFormatYCoCgDxt5}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(DecodeTexture(shortBytes, format, 16, 16, false).width, 0);
  }
  // No bytes are needed for a 0x0 picture, so a length check alone would let it through; the size
  // itself must be refused.
  EXPECT_EQ(DecodeTexture({}, kFormatBgra, 0, 0, false).width, 0);
  EXPECT_EQ(DecodeTexture({}, kFormatBgra, -4, 4, false).width, 0);
}

TEST(PictureTest, FrameSizesPerFormat) {
  EXPECT_EQ(FrameBytes(kFormatBgra, 640, 360), 640 * 360 * 4);
  EXPECT_EQ(FrameBytes(kFormatYuy2, 640, 360), 640 * 360 * 2);
  EXPECT_EQ(FrameBytes(kFormatDxt1, 1920, 1080), 480 * 270 * 8);
  // Partial blocks count as whole ones: 127 / 4 rounds up to 32 and 71 / 4 to 18.
  EXPECT_EQ(FrameBytes(kFormatYCoCgDxt5, 127, 71), 32 * 18 * 16);
  EXPECT_EQ(TextureWidthFor(kFormatUyvy, 640), 320);
  EXPECT_EQ(TextureWidthFor(kFormatDxt5, 127), 127);
  EXPECT_STREQ(FrameFormatName(kFormatYCoCgDxt5), "YCoCg-DXT5");
  EXPECT_STREQ(FrameFormatName(7), "unknown");
}

TEST(PictureTest, ScalingAveragesAndKeepsTheAspect) {
  RgbImage image(4, 2);
  for (int x = 0; x < 4; ++x) image.At(x, 0)[0] = image.At(x, 1)[0] = x < 2 ? 0 : 200;
  // The width is the tighter limit, so both sides halve. Each result pixel averages a 2x2 square
  // of equal values, which keeps 0 and 200 unmixed.
  RgbImage half = ScaleToFit(image, 2, 100);
  ASSERT_EQ(half.width, 2);
  ASSERT_EQ(half.height, 1);
  EXPECT_EQ(half.At(0, 0)[0], 0);
  EXPECT_EQ(half.At(1, 0)[0], 200);
  EXPECT_EQ(ScaleToFit(image, 100, 100).width, 4);  // never enlarged

  RgbImage big = Enlarge(image, 3);
  ASSERT_EQ(big.width, 12);
  ASSERT_EQ(big.height, 6);
  // Each source pixel becomes a 3x3 square: column 5 comes from 5 / 3 = 1, column 6 from 6 / 3 =
  // 2, where the bright half starts.
  EXPECT_EQ(big.At(5, 5)[0], 0);
  EXPECT_EQ(big.At(6, 0)[0], 200);
}

TEST(PictureTest, ChecksumsMatchKnownValues) {
  const std::string iend = "IEND";
  EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(iend.data()), iend.size()), 0xAE426082u);
  const std::string wiki = "Wikipedia";
  EXPECT_EQ(Adler32(reinterpret_cast<const std::uint8_t*>(wiki.data()), wiki.size()), 0x11E60398u);
}

std::uint32_t Big32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The cast keeps a top byte of 128 or more from being shifted into the sign bit of an int. The
  // caller must make sure that four bytes exist from `at`.
  return (std::uint32_t(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// Walks the PNG's chunks (checking each CRC) and inflates its stored blocks.
std::vector<std::uint8_t> Unpack(const std::vector<std::uint8_t>& png, int& width, int& height) {
  std::vector<std::uint8_t> zlib, raw;
  // Starts behind the 8-byte signature; 12 is what a chunk takes besides its data: length, type
  // and CRC, 4 bytes each.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Big32(png, at);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    // The CRC covers type and data but not the length field, hence length + 4.
    EXPECT_EQ(Crc32(png.data() + at + 4, length + 4), Big32(png, at + 8 + length)) << type;
    if (type == "IHDR") width = int(Big32(png, at + 8)), height = int(Big32(png, at + 12));
    // The IDAT chunks together form one zlib stream, so their data is joined before it is read.
    if (type == "IDAT") zlib.insert(zlib.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + length;
  }
  EXPECT_EQ(zlib.at(0), 0x78);
  // Skips the two-byte zlib header. Each stored block then has one header byte, whose lowest bit
  // marks the last block, and a little-endian length with its complement, 5 bytes in all.
  std::size_t at = 2;
  for (bool last = false; !last;) {
    last = zlib.at(at) & 1;
    const unsigned length = zlib.at(at + 1) | (zlib.at(at + 2) << 8);
    const unsigned complement = zlib.at(at + 3) | (zlib.at(at + 4) << 8);
    EXPECT_EQ(length ^ 0xFFFFu, complement);
    raw.insert(raw.end(), zlib.begin() + at + 5, zlib.begin() + at + 5 + length);
    at += 5 + length;
  }
  // The stream ends with the Adler-32 of the uncompressed bytes, big-endian unlike the block
  // lengths.
  EXPECT_EQ(Big32(zlib, at), Adler32(raw.data(), raw.size()));
  return raw;
}

TEST(PictureTest, PngHoldsTheRowsInStoredBlocks) {
  for (int size : {1, 150, 300}) {  // one block, and raw data of several 64 KiB blocks
    SCOPED_TRACE(size);
    RgbImage image(size, size / 2 + 1);
    // The pattern shifts from row to row, so a misplaced row shows: at width 300 a row is 900
    // bytes and 900 * 7 leaves 156 modulo 256.
    for (std::size_t i = 0; i < image.rgb.size(); ++i) image.rgb[i] = std::uint8_t(i * 7);
    const std::vector<std::uint8_t> png = EncodePng(image);
    ASSERT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    int width = 0, height = 0;
    const std::vector<std::uint8_t> raw = Unpack(png, width, height);
    EXPECT_EQ(width, image.width);
    EXPECT_EQ(height, image.height);
    // Every row has one filter byte before its pixels. Size 300 gives 901 * 151 = 136051 bytes,
    // more than two stored blocks of at most 65535 can hold.
    ASSERT_EQ(raw.size(), (std::size_t(width) * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = raw.data() + y * (width * 3 + 1);
      // Filter type 0 means the row's bytes are stored as they are, so they can be compared
      // directly with the image.
      EXPECT_EQ(row[0], 0);
      EXPECT_TRUE(std::equal(row + 1, row + 1 + width * 3, image.At(0, y)));
    }
  }
}

}  // namespace
}  // namespace host
