/*
 * Translates codec ids to container tags and back using libavformat's RIFF and MOV tables. Video
 * lookups try RIFF first and fall back to MOV; audio uses RIFF alone, with plain PCM and float
 * handled by hand because their tags do not identify a single codec.
 */
#include "platform/media/ff/CodecTags.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace fw::media {

uint32_t VideoFourCC(const AVCodecParameters* codec) {
  if (codec == nullptr) return 0;
  if (codec->codec_tag != 0) return codec->codec_tag;
  const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
  unsigned int tag = 0;
  // A zero tag counts as no match here, so the MOV table still gets its turn.
  if (av_codec_get_tag2(tables, codec->codec_id, &tag) && tag != 0) return tag;
  const AVCodecTag* const mov[] = {avformat_get_mov_video_tags(), nullptr};
  if (av_codec_get_tag2(mov, codec->codec_id, &tag)) return tag;
  return 0;
}

AVCodecID VideoCodecForFourCC(uint32_t fourcc) {
  if (fourcc == 0) return AV_CODEC_ID_NONE;
  const AVCodecTag* const riff[] = {avformat_get_riff_video_tags(), nullptr};
  AVCodecID id = av_codec_get_id(riff, fourcc);
  if (id != AV_CODEC_ID_NONE) return id;
  const AVCodecTag* const mov[] = {avformat_get_mov_video_tags(), nullptr};
  return av_codec_get_id(mov, fourcc);
}

uint16_t AudioFormatTag(const AVCodecParameters* codec) {
  if (codec == nullptr) return 0;
  switch (codec->codec_id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
      return 1;
    case AV_CODEC_ID_PCM_F32LE:
      return 3;
    default:
      break;
  }
  const AVCodecTag* const riff[] = {avformat_get_riff_audio_tags(), nullptr};
  unsigned int tag = 0;
  // Tags 1 and 3 are kept for the sample formats in the switch, and 0xFFFE marks an extensible
  // header rather than a codec, so a codec that the table maps to one of these gets 0.
  if (av_codec_get_tag2(riff, codec->codec_id, &tag) && tag != 0 && tag <= 0xFFFF && tag != 1 && tag != 3 && tag != 0xFFFE)
    return static_cast<uint16_t>(tag);
  return 0;
}

AVCodecID AudioCodecForFormatTag(uint16_t tag, int bitsPerSample) {
  // Tag 1 only says PCM; the sample width picks the codec, and other widths have none.
  if (tag == 1) {
    switch (bitsPerSample) {
      case 8: return AV_CODEC_ID_PCM_U8;
      case 16: return AV_CODEC_ID_PCM_S16LE;
      case 24: return AV_CODEC_ID_PCM_S24LE;
      case 32: return AV_CODEC_ID_PCM_S32LE;
      default: return AV_CODEC_ID_NONE;
    }
  }
  if (tag == 3) return bitsPerSample == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F32LE;
  if (tag == 0) return AV_CODEC_ID_NONE;
  const AVCodecTag* const riff[] = {avformat_get_riff_audio_tags(), nullptr};
  return av_codec_get_id(riff, tag);
}

}  // namespace fw::media
