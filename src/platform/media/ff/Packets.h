// Handing a sample's bytes to a libavcodec decoder without a copy of our own.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace fw::media {

// Sends `size` bytes at `data` with presentation time `timestamp` (and `duration`, 0 when
// unknown, in the same units) through the reusable `packet`.
// The packet is not reference-counted, so libavcodec copies the bytes into padded memory of its
// own before this returns; the packet is left empty. avcodec_send_packet's result.
inline int SendUnownedPacket(AVCodecContext* context, AVPacket* packet, const uint8_t* data, int size,
                             int64_t timestamp, int64_t duration = 0) {
  if (context == nullptr || data == nullptr || size <= 0) return AVERROR(EINVAL);
  av_packet_unref(packet);
  packet->data = const_cast<uint8_t*>(data);
  packet->size = size;
  packet->pts = timestamp;
  packet->dts = AV_NOPTS_VALUE;
  packet->duration = duration > 0 ? duration : 0;
  const int ret = avcodec_send_packet(context, packet);
  packet->data = nullptr;
  packet->size = 0;
  return ret;
}

}  // namespace fw::media
