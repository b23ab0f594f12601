// Media types for elementary streams, and back: what the splitters announce on their output
// pins and what the decoders read to set up libavcodec.
//
// Video: FORMAT_VideoInfo with a VIDEOINFOHEADER followed by the codec's private data
// (biSize counts it). The subtype is MEDIASUBTYPE_RGB32 for 32-bit BI_RGB (biHeight positive
// for rows stored bottom row first, negative for top row first), else the FourCC GUID of the
// stream's FourCC as stored ("Hap1", "avc1", "YUY2"), else a codec subtype of this framework.
// Audio: FORMAT_WaveFormatEx with a WAVEFORMATEX (cbSize bytes of codec data follow). The
// subtype is MEDIASUBTYPE_PCM / _IEEE_FLOAT for little-endian PCM and float, the FourCC GUID of
// the RIFF format tag for other codecs that have one, else a codec subtype of this framework
// (with wFormatTag 0xFFFF).
#pragma once

#include <dshow.h>
#include <streams/mtype.h>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "platform/media/ff/Demuxer.h"

namespace fw::media {

// {cccccccc-4646-4D50-8E47-46574D454449}: libavcodec codec id cccccccc.
GUID CodecSubtype(AVCodecID codec);
// The codec id of such a subtype; false for other GUIDs.
bool IsCodecSubtype(REFGUID subtype, AVCodecID* codec);

constexpr WORD kWaveFormatCodecSubtype = 0xFFFF;

// Builds the media type of one stream; false for a stream that cannot be described.
bool MediaTypeForStream(const StreamInfo& stream, CMediaType* type);

// Frame duration of a video stream (reference time), 0 when its rate is unknown.
REFERENCE_TIME FrameDuration(const StreamInfo& stream);

// Fills `codec` (freshly allocated by the caller) from a media type; false when the type is
// not one this framework can decode (no decoder, malformed or hostile format block).
bool CodecParametersFromMediaType(const AM_MEDIA_TYPE& type, AVCodecParameters* codec);

// The format block of a type as a VIDEOINFOHEADER / its BITMAPINFOHEADER, checked for size;
// null when the type carries no video-info block.
const BITMAPINFOHEADER* VideoBitmapHeader(const AM_MEDIA_TYPE& type, REFERENCE_TIME* avgTimePerFrame = nullptr);
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& type);

}  // namespace fw::media
