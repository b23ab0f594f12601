// The stream list of a RIFF AVI file, read from its first bytes: what a failed build says about
// an AVI that no parser of the platform took (the platform's parser shows no pins then).
//
//   RIFF <size> "AVI "
//     LIST <size> "hdrl"  avih, then per stream LIST "strl" { strh (type, handler), strf (format) }
//     LIST <size> "movi"  the samples
//
// Every length is checked against the bytes that remain before it is used.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct AviStream {
  DWORD type = 0;         // strh fccType: 'vids', 'auds', 'txts', 'mids', ...
  DWORD handler = 0;      // strh fccHandler
  DWORD compression = 0;  // video: the strf BITMAPINFOHEADER's biCompression (0: BI_RGB)
  WORD bitCount = 0;      // video: biBitCount
  WORD formatTag = 0;     // audio: the strf WAVEFORMATEX's wFormatTag
  bool hasFormat = false; // a strf of the stream's kind was there
};

struct AviLayout {
  bool isAvi = false;        // "RIFF" ... "AVI "
  bool headers = false;      // a header list ("hdrl") begins within the bytes
  bool headersWhole = false; // and lies wholly within them
  bool movieData = false;    // a "movi" list begins within the bytes
  std::vector<AviStream> streams;
};

// Reads `size` bytes from the start of a file (or all of it).
AviLayout ReadAviLayout(const std::uint8_t* data, std::size_t size);
