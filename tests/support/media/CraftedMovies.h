// Tiny movies made byte by byte: one video stream whose headers announce a frame of any size
// while the file holds only the few bytes given as its one frame. For the tests of what a load
// reserves for a movie that claims more than it can hold. Nothing is written to disk.
#pragma once

#include <cstdint>
#include <vector>

namespace fw::media::testing {

struct AnnouncedVideo {
  std::uint32_t fourcc = 0;  // biCompression and the stream handler; 0: BI_RGB
  std::int32_t width = 16;
  std::int32_t height = 16;  // positive
  std::uint16_t bitCount = 24;
  std::vector<std::uint8_t> frame;  // the one frame stored
  // AVI only: the chunk size the index (idx1) lists for the frame (0: its real size), and the
  // dwSuggestedBufferSize of the main and stream headers.
  std::uint32_t indexedBytes = 0;
  std::uint32_t suggestedBufferBytes = 0;
  // Matroska only: a Duration element of 1 s in the segment information; without it the
  // movie has no known duration. (An AVI's duration always comes from its frame count.)
  bool matroskaDuration = true;
};

// RIFF AVI: main header, one 'vids' stream at 25 frames per second with a BITMAPINFOHEADER,
// one '00dc' chunk (a '00db' chunk for BI_RGB), an idx1 index of that chunk.
std::vector<std::uint8_t> AnnouncingAvi(const AnnouncedVideo& video);
// Matroska: one V_MS/VFW/FOURCC track with the BITMAPINFOHEADER as its codec private data and
// one cluster of one SimpleBlock; no cues.
std::vector<std::uint8_t> AnnouncingMatroska(const AnnouncedVideo& video);

// The FourCC code of four characters, first character in the lowest byte.
constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

}  // namespace fw::media::testing
