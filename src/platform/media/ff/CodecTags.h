// Mapping between libavcodec codec ids and the tags media types carry: video FourCCs
// (biCompression / FourCC subtypes) and audio format tags (wFormatTag).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace fw::media {

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// The FourCC of a video stream as stored (case kept), else the usual RIFF FourCC of its
// codec; 0 when the codec has none.
uint32_t VideoFourCC(const AVCodecParameters* codec);
// The codec of a FourCC (exact case first, then ignoring case); AV_CODEC_ID_NONE if unknown.
AVCodecID VideoCodecForFourCC(uint32_t fourcc);

// The RIFF format tag of an audio codec (1 for little-endian PCM, 3 for float, 0xFF for AAC,
// 0x55 for MP3, ...); 0 when it has none.
uint16_t AudioFormatTag(const AVCodecParameters* codec);
AVCodecID AudioCodecForFormatTag(uint16_t tag, int bitsPerSample);

}  // namespace fw::media
