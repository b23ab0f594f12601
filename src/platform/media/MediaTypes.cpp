/*
 * Translates between libavformat's stream parameters and DirectShow media types, in both
 * directions. On the way out, MediaTypeForStream builds the format block that a splitter pin can
 * offer; on the way in, CodecParametersFromMediaType checks such a block and fills the parameters
 * a decoder is opened with. A codec is named by its FourCC or wave format tag where it has one,
 * else by a private GUID that carries the codec id. Private codec data travels directly behind the
 * format header. Apart from constants nothing is shared between calls, so they need no order.
 */
#include "platform/media/MediaTypes.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "platform/media/ff/CodecTags.h"

namespace fw::media {
namespace {

// CodecSubtype writes these bytes and IsCodecSubtype compares them; a type made with other bytes
// would no longer be recognised as a private codec GUID.
constexpr uint8_t kCodecSubtypeTail[8] = {0x8E, 0x47, 0x46, 0x57, 0x4D, 0x45, 0x44, 0x49};
constexpr ULONG kMaxCodecData = 1u << 20;   // codec private data larger than this is refused
// Also keeps the size arithmetic in range: 16384 x 16384 x 4 bytes is 2^30, which fits a DWORD and
// a LONG.
constexpr LONG kMaxDimension = 16384;

// The codec owns the new buffer. Its old extradata pointer is overwritten, not freed, so the
// parameters must arrive without private data. Size 0 succeeds and changes nothing.
bool CopyExtradata(AVCodecParameters* codec, const BYTE* data, ULONG size) {
  if (size == 0) return true;
  if (size > kMaxCodecData) return false;
  // libavcodec's bit readers may read beyond the data, so it requires zeroed padding behind it;
  // extradata_size leaves that padding out.
  codec->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (codec->extradata == nullptr) return false;
  std::memcpy(codec->extradata, data, size);
  codec->extradata_size = static_cast<int>(size);
  return true;
}

// Private codec data of a stream, without the AVI reader's orientation marker.
int ExtradataSize(const StreamInfo& s) {
  if (s.bottomUp || s.codec->extradata == nullptr || s.codec->extradata_size <= 0) return 0;
  return std::min<int>(s.codec->extradata_size, static_cast<int>(kMaxCodecData));
}

DWORD ImageSize(DWORD fourcc, LONG w, LONG h) {
  // Block formats store whole 4x4 blocks, so both sides round up: 1918x1080 gives 480 x 270 =
  // 129600 blocks, which is 1036800 bytes for DXT1. Other codecs fall to the default of 4 bytes
  // per pixel.
  const DWORD blocks = static_cast<DWORD>((w + 3) / 4) * static_cast<DWORD>((h + 3) / 4);
  switch (fourcc) {
    case MakeFourCC('Y', 'U', 'Y', '2'):
    case MakeFourCC('U', 'Y', 'V', 'Y'):
    case MakeFourCC('Y', 'V', 'Y', 'U'):
    case MakeFourCC('H', 'D', 'Y', 'C'):
      return static_cast<DWORD>(w) * static_cast<DWORD>(h) * 2;
    case MakeFourCC('D', 'X', 'T', '1'):
      return blocks * 8;
    case MakeFourCC('D', 'X', 'T', '5'):
    case MakeFourCC('D', 'X', 'T', 'Y'):
      return blocks * 16;
    default:
      return static_cast<DWORD>(w) * static_cast<DWORD>(h) * 4;
  }
}

// Fills the fields common to all video first, then finishes in one of three ways: 32-bit BI_RGB,
// 16- or 24-bit BI_RGB, or a codec named by FourCC or private GUID.
bool VideoType(const StreamInfo& s, CMediaType* type) {
  const AVCodecParameters* par = s.codec;
  if (par->width <= 0 || par->height <= 0 || par->width > kMaxDimension || par->height > kMaxDimension) return false;
  const bool biRgb = par->codec_id == AV_CODEC_ID_RAWVIDEO && par->codec_tag == 0;
  const bool rgb32 = biRgb && par->bits_per_coded_sample == 32;
  // 16- and 24-bit BI_RGB: the rawvideo codec subtype with biCompression BI_RGB, for the decoder.
  const bool rgbRaw = biRgb && (par->bits_per_coded_sample == 16 || par->bits_per_coded_sample == 24);
  const DWORD fourcc = rgb32 || rgbRaw ? 0 : VideoFourCC(par);
  // Uncompressed RGB carries no private data; its row order is told by the sign of biHeight
  // instead.
  const int extra = rgb32 || rgbRaw ? 0 : ExtradataSize(s);
  BYTE* block = type->AllocFormatBuffer(static_cast<ULONG>(sizeof(VIDEOINFOHEADER) + extra));
  if (block == nullptr) return false;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  std::memset(vih, 0, sizeof *vih);
  vih->rcSource = RECT{0, 0, par->width, par->height};
  vih->rcTarget = vih->rcSource;
  vih->AvgTimePerFrame = FrameDuration(s);
  // A negative or oversized bit rate would wrap in the 32-bit field.
  vih->dwBitRate = static_cast<DWORD>(std::clamp<int64_t>(par->bit_rate, 0, 0xFFFFFFFF));
  BITMAPINFOHEADER& bmi = vih->bmiHeader;
  // biSize counts the private data too, since that data is treated as an extension of the bitmap
  // header.
  bmi.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra);
  bmi.biWidth = par->width;
  bmi.biPlanes = 1;
  if (extra > 0) std::memcpy(block + sizeof(VIDEOINFOHEADER), par->extradata, static_cast<size_t>(extra));
  type->SetType(&MEDIATYPE_Video);
  type->SetFormatType(&FORMAT_VideoInfo);
  if (rgb32) {
    // In a BITMAPINFOHEADER a positive height means the bottom row comes first and a negative one
    // the top row.
    bmi.biHeight = s.bottomUp ? par->height : -par->height;
    bmi.biBitCount = 32;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = static_cast<DWORD>(par->width) * static_cast<DWORD>(par->height) * 4;
    type->SetSubtype(&MEDIASUBTYPE_RGB32);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(bmi.biSizeImage);
    return true;
  }
  if (rgbRaw) {
    // Rows padded to 4 bytes, as stored; biHeight positive for rows stored bottom row first.
    const DWORD rowBytes = (static_cast<DWORD>(par->width) * par->bits_per_coded_sample + 31) / 32 * 4;
    const GUID subtype = CodecSubtype(AV_CODEC_ID_RAWVIDEO);
    bmi.biHeight = s.bottomUp ? par->height : -par->height;
    bmi.biBitCount = static_cast<WORD>(par->bits_per_coded_sample);
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = rowBytes * static_cast<DWORD>(par->height);
    type->SetSubtype(&subtype);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(bmi.biSizeImage);
    return true;
  }
  bmi.biHeight = par->height;
  bmi.biBitCount = static_cast<WORD>(par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24);
  GUID subtype;
  if (fourcc != 0) {
    subtype = FourCCGuid(fourcc);
    bmi.biCompression = fourcc;
  } else {
    subtype = CodecSubtype(par->codec_id);
    // Without a FourCC, biCompression repeats the codec id that the GUID holds in Data1.
    bmi.biCompression = subtype.Data1;
  }
  bmi.biSizeImage = ImageSize(fourcc, par->width, par->height);
  type->SetSubtype(&subtype);
  // When every picture stands alone, each sample can be decoded by itself, so the type does not
  // claim temporal compression.
  type->SetTemporalCompression(s.intraOnly ? FALSE : TRUE);
  type->SetVariableSize();
  // SetVariableSize only clears the fixed-size flag, and InitMediaType had set the size to 1.
  type->lSampleSize = 0;
  return true;
}

bool AudioType(const StreamInfo& s, CMediaType* type) {
  const AVCodecParameters* par = s.codec;
  const int channels = par->ch_layout.nb_channels;
  if (channels <= 0 || channels > 64 || par->sample_rate <= 0) return false;
  const WORD tag = AudioFormatTag(par);
  const int extra = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT ? 0 : ExtradataSize(s);
  // cbSize is a 16-bit field, so larger private data is refused rather than cut.
  if (extra > 0xFFFF - static_cast<int>(sizeof(WAVEFORMATEX))) return false;
  BYTE* block = type->AllocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + extra));
  if (block == nullptr) return false;
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block);
  std::memset(wfx, 0, sizeof *wfx);
  wfx->nChannels = static_cast<WORD>(channels);
  wfx->nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
  // The container's sample depth wins; the codec's nominal depth serves when the container gives
  // none.
  const int bits = par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : av_get_bits_per_sample(par->codec_id);
  wfx->wBitsPerSample = static_cast<WORD>(bits);
  GUID subtype;
  if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT) {
    wfx->wFormatTag = tag;
    // One block is one sample for every channel: 16-bit stereo gives 2 * 16 / 8 = 4 bytes, and at
    // 48000 Hz 192000 bytes per second.
    wfx->nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wfx->nAvgBytesPerSec = wfx->nBlockAlign * wfx->nSamplesPerSec;
    subtype = tag == WAVE_FORMAT_PCM ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT;
    type->SetSampleSize(wfx->nBlockAlign);
  } else {
    if (tag != 0) {
      wfx->wFormatTag = tag;
      subtype = FourCCGuid(tag);
    } else {
      // No format tag exists for this codec, so the subtype GUID names it; the way back tests the
      // subtype before it looks at the tag.
      wfx->wFormatTag = kWaveFormatCodecSubtype;
      subtype = CodecSubtype(par->codec_id);
    }
    wfx->nBlockAlign = static_cast<WORD>(std::clamp(par->block_align, 0, 0xFFFF));
    wfx->nAvgBytesPerSec = static_cast<DWORD>(std::clamp<int64_t>(par->bit_rate / 8, 0, 0xFFFFFFFF));
    wfx->cbSize = static_cast<WORD>(extra);
    if (extra > 0) std::memcpy(block + sizeof(WAVEFORMATEX), par->extradata, static_cast<size_t>(extra));
    type->SetVariableSize();
    type->lSampleSize = 0;
  }
  type->SetType(&MEDIATYPE_Audio);
  type->SetSubtype(&subtype);
  type->SetFormatType(&FORMAT_WaveFormatEx);
  type->SetTemporalCompression(FALSE);
  return true;
}

}  // namespace

// Data1 holds the numeric AVCodecID, so the GUID only has meaning between modules built with the
// same libavcodec numbering.
GUID CodecSubtype(AVCodecID codec) {
  GUID g{static_cast<DWORD>(codec), 0x4646, 0x4D50, {}};
  std::memcpy(g.Data4, kCodecSubtypeTail, 8);
  return g;
}

bool IsCodecSubtype(REFGUID subtype, AVCodecID* codec) {
  if (subtype.Data2 != 0x4646 || subtype.Data3 != 0x4D50 || std::memcmp(subtype.Data4, kCodecSubtypeTail, 8) != 0) return false;
  // The fixed parts may match while Data1 holds a number that libavcodec has no codec for. On
  // failure *codec is left alone.
  if (avcodec_descriptor_get(static_cast<AVCodecID>(subtype.Data1)) == nullptr) return false;
  if (codec != nullptr) *codec = static_cast<AVCodecID>(subtype.Data1);
  return true;
}

REFERENCE_TIME FrameDuration(const StreamInfo& stream) {
  if (stream.frameRate.num <= 0 || stream.frameRate.den <= 0) return 0;
  // The result is rounded to the nearest 100 ns unit: 25/1 gives 400000 and 30000/1001 gives
  // 333667. A return of 0 means the rate is unknown.
  return av_rescale(kUnitsPerSecond, stream.frameRate.den, stream.frameRate.num);
}

bool MediaTypeForStream(const StreamInfo& stream, CMediaType* type) {
  if (type == nullptr || stream.codec == nullptr) return false;
  // The type is reset before the stream is examined, so a false return does not preserve what it
  // held.
  type->InitMediaType();
  if (stream.type == AVMEDIA_TYPE_VIDEO) return VideoType(stream, type);
  if (stream.type == AVMEDIA_TYPE_AUDIO) return AudioType(stream, type);
  return false;
}

// The result points into type.pbFormat and lives only as long as that block. avgTimePerFrame is
// written only when a header is found.
const BITMAPINFOHEADER* VideoBitmapHeader(const AM_MEDIA_TYPE& type, REFERENCE_TIME* avgTimePerFrame) {
  if (type.pbFormat == nullptr) return nullptr;
  if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    if (avgTimePerFrame != nullptr) *avgTimePerFrame = vih->AvgTimePerFrame;
    return &vih->bmiHeader;
  }
  if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    if (avgTimePerFrame != nullptr) *avgTimePerFrame = vih->AvgTimePerFrame;
    return &vih->bmiHeader;
  }
  return nullptr;
}

const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& type) {
  if (type.formattype != FORMAT_WaveFormatEx || type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX)) return nullptr;
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  // The first check makes this subtraction safe from wrapping. After it, callers may read cbSize
  // bytes behind the header.
  if (type.cbFormat - sizeof(WAVEFORMATEX) < wfx->cbSize) return nullptr;
  return wfx;
}

// Checks the type before writing to the codec, but a failed copy of the private data returns false
// with the other fields already set.
bool CodecParametersFromMediaType(const AM_MEDIA_TYPE& type, AVCodecParameters* codec) {
  if (codec == nullptr) return false;
  AVCodecID id = AV_CODEC_ID_NONE;
  if (type.majortype == MEDIATYPE_Video) {
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(type);
    if (bmi == nullptr) return false;
    const int64_t w = bmi->biWidth;
    // Widened before negation, because the lowest 32-bit value has no positive counterpart.
    const int64_t h = bmi->biHeight < 0 ? -static_cast<int64_t>(bmi->biHeight) : bmi->biHeight;
    if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension) return false;
    // The private GUID is tried first; only a subtype that is not one is read as a FourCC.
    if (!IsCodecSubtype(type.subtype, &id)) {
      if (!IsFourCCGuid(type.subtype)) return false;
      id = VideoCodecForFourCC(type.subtype.Data1);
    }
    // Raw video without a FourCC only as 16- or 24-bit BI_RGB (the AVI reader's layouts).
    const bool rgbRaw = id == AV_CODEC_ID_RAWVIDEO && !IsFourCCGuid(type.subtype);
    if (rgbRaw && (bmi->biCompression != BI_RGB || (bmi->biBitCount != 16 && bmi->biBitCount != 24))) return false;
    if (id == AV_CODEC_ID_NONE) return false;
    codec->codec_type = AVMEDIA_TYPE_VIDEO;
    codec->codec_id = id;
    codec->codec_tag = IsFourCCGuid(type.subtype) ? type.subtype.Data1 : 0;
    codec->width = static_cast<int>(w);
    codec->height = static_cast<int>(h);
    codec->bits_per_coded_sample = bmi->biBitCount;
    if (rgbRaw) {
      // libavcodec's raw decoder turns pictures stored bottom row first the right way up when
      // the private data ends with this marker (as libavformat's AVI reader leaves it).
      if (bmi->biHeight < 0) return true;
      static constexpr char kBottomUp[] = "BottomUp";
      // sizeof includes the terminating zero, so 9 bytes are stored; the zero is part of the
      // marker.
      return CopyExtradata(codec, reinterpret_cast<const BYTE*>(kBottomUp), sizeof kBottomUp);
    }
    // VideoBitmapHeader accepted the type, so it is one of these two layouts and cbFormat covers
    // its header. Everything behind the header is taken as private data, whatever biSize says.
    const size_t headerOffset = type.formattype == FORMAT_VideoInfo ? sizeof(VIDEOINFOHEADER) : sizeof(VIDEOINFOHEADER2);
    return CopyExtradata(codec, type.pbFormat + headerOffset, static_cast<ULONG>(type.cbFormat - headerOffset));
  }
  if (type.majortype == MEDIATYPE_Audio) {
    const WAVEFORMATEX* wfx = WaveFormat(type);
    if (wfx == nullptr || wfx->nChannels == 0 || wfx->nSamplesPerSec == 0 || wfx->nSamplesPerSec > 1'000'000) return false;
    WORD tag = wfx->wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
      // The samples' format is the SubFormat: integer PCM or float (a RIFF tag of 0xFFFE names
      // some other codec). Other subformats are not taken.
      if (type.cbFormat < sizeof(WAVEFORMATEXTENSIBLE) || wfx->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
        return false;
      WAVEFORMATEXTENSIBLE ext;
      std::memcpy(&ext, type.pbFormat, sizeof ext);
      if (ext.SubFormat == MEDIASUBTYPE_PCM)
        tag = WAVE_FORMAT_PCM;
      else if (ext.SubFormat == MEDIASUBTYPE_IEEE_FLOAT)
        tag = WAVE_FORMAT_IEEE_FLOAT;
      else
        return false;
    }
    // For an extensible header the tag is by now the plain PCM or float one, so the bit depth can
    // select the exact sample format.
    if (!IsCodecSubtype(type.subtype, &id)) id = AudioCodecForFormatTag(tag, wfx->wBitsPerSample);
    if (id == AV_CODEC_ID_NONE) return false;
    codec->codec_type = AVMEDIA_TYPE_AUDIO;
    codec->codec_id = id;
    codec->sample_rate = static_cast<int>(wfx->nSamplesPerSec);
    av_channel_layout_uninit(&codec->ch_layout);
    // The layout follows from the channel count alone: 2 becomes stereo, 6 becomes 5.1. The old
    // layout is released first because it may own memory.
    av_channel_layout_default(&codec->ch_layout, wfx->nChannels);
    codec->block_align = wfx->nBlockAlign;
    codec->bits_per_coded_sample = wfx->wBitsPerSample;
    codec->bit_rate = static_cast<int64_t>(wfx->nAvgBytesPerSec) * 8;
    // Bytes behind a PCM or float header, such as the extensible fields, describe the wave format
    // and are not codec data.
    if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT) return true;
    return CopyExtradata(codec, type.pbFormat + sizeof(WAVEFORMATEX), wfx->cbSize);
  }
  return false;
}

}  // namespace fw::media
