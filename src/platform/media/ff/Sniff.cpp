#include "platform/media/ff/Sniff.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace fw::media {
namespace {

bool Tag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Length in bytes of the MPEG audio frame whose 4-byte header is at p, 0 when it is not one.
int MpegFrameLength(const uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int version = (p[1] >> 3) & 3;   // 0: 2.5, 2: 2, 3: 1; 1 is reserved
  const int layer = (p[1] >> 1) & 3;     // 1: III, 2: II, 3: I; 0 is reserved
  const int bitrateIndex = (p[2] >> 4) & 15;
  const int rateIndex = (p[2] >> 2) & 3;
  const int padding = (p[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  static constexpr int kRates[3] = {44100, 48000, 32000};
  int rate = kRates[rateIndex];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  static constexpr int kBitratesV1[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
  };
  static constexpr int kBitratesV2[3][15] = {
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  };
  const int layerRow = 3 - layer;  // 0: I, 1: II, 2: III
  const int kbps = version == 3 ? kBitratesV1[layerRow][bitrateIndex] : kBitratesV2[layerRow][bitrateIndex];
  if (layerRow == 0) return (12 * kbps * 1000 / rate + padding) * 4;
  const int factor = (layerRow == 2 && version != 3) ? 72 : 144;
  return factor * kbps * 1000 / rate + padding;
}

bool LooksLikeMpegAudio(const uint8_t* head, size_t size) {
  if (size >= 10 && std::memcmp(head, "ID3", 3) == 0 && head[3] < 0xFF && head[4] < 0xFF) return true;
  // Frame sync at the start, confirmed by a second frame header right after the first.
  if (size < 4) return false;
  const int first = MpegFrameLength(head);
  if (first <= 0) return false;
  if (static_cast<size_t>(first) + 4 > size) return size < kSniffBytes;  // short file: one frame
  const uint8_t* next = head + first;
  return MpegFrameLength(next) > 0 && (next[1] & 0xFE) == (head[1] & 0xFE);
}

bool LibavformatRecognises(const uint8_t* head, size_t size) {
  std::vector<uint8_t> buffer(size + AVPROBE_PADDING_SIZE, 0);
  std::memcpy(buffer.data(), head, size);
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = buffer.data();
  probe.buf_size = static_cast<int>(size);
  probe.mime_type = nullptr;
  int score = 0;
  const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
  // Only a confident answer: weak guesses (raw elementary streams, images) are not movies
  // the source splitter should claim.
  if (format == nullptr || score < AVPROBE_SCORE_MAX / 2) return false;
  static constexpr const char* kRefused[] = {"image2", "tty", "txt", "lrc", "srt", "ass", "webvtt", "jpeg_pipe", "png_pipe"};
  for (const char* name : kRefused)
    if (std::strstr(format->name, name) != nullptr) return false;
  return true;
}

}  // namespace

SniffedKind Sniff(const uint8_t* head, size_t size) {
  if (head == nullptr || size < 4) return SniffedKind::Unknown;
  if (size > kSniffBytes) size = kSniffBytes;
  if (size >= 12 && Tag(head, "RIFF")) {
    if (Tag(head + 8, "AVI ")) return SniffedKind::Avi;
    if (Tag(head + 8, "WAVE")) return SniffedKind::Wave;
    if (Tag(head + 8, "RMID")) return SniffedKind::Midi;
  }
  if (size >= 12 && Tag(head, "FORM") && (Tag(head + 8, "AIFF") || Tag(head + 8, "AIFC"))) return SniffedKind::Aiff;
  if (Tag(head, ".snd")) return SniffedKind::Au;
  if (Tag(head, "MThd")) return SniffedKind::Midi;
  if (LooksLikeMpegAudio(head, size)) return SniffedKind::MpegAudio;
  if (LibavformatRecognises(head, size)) return SniffedKind::Container;
  return SniffedKind::Unknown;
}

}  // namespace fw::media
