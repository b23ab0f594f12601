/*
 * Turns a media type's format block into a PcmFormat and scales samples by per-channel factors.
 * ParsePcmFormat is the gate: ChannelGains and ApplyGains rely on the sample kind, channel count
 * and frame size it has checked. ChannelGains turns volume and balance into one factor per channel
 * by way of the speaker mask, and ApplyGains multiplies the samples by them. Gains are a snapshot,
 * so they must be computed again after a change of volume, balance or format.
 */
#include "platform/media/audio/PcmFormat.h"

#include <cmath>
#include <cstring>

namespace fw::media {
namespace {

// The left and right sets share no bit, so a given balance turns down one side only; a speaker in
// neither set keeps the plain volume.
constexpr DWORD kLeftSpeakers = SPEAKER_FRONT_LEFT | 0x40 /* front left of centre */ | SPEAKER_BACK_LEFT |
                                SPEAKER_SIDE_LEFT | 0x1000 /* top front left */ | 0x8000 /* top back left */;
constexpr DWORD kRightSpeakers = SPEAKER_FRONT_RIGHT | 0x80 /* front right of centre */ | SPEAKER_BACK_RIGHT |
                                 SPEAKER_SIDE_RIGHT | 0x4000 /* top front right */ | 0x20000 /* top back right */;
constexpr DWORD kMaxRate = 768000;

// Leaves *kind untouched when it returns false.
bool KindFor(WORD tag, WORD bits, PcmSampleKind* kind) {
  if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    if (bits != 32) return false;
    *kind = PcmSampleKind::F32;
    return true;
  }
  if (tag != WAVE_FORMAT_PCM) return false;
  switch (bits) {
    case 8: *kind = PcmSampleKind::U8; return true;
    case 16: *kind = PcmSampleKind::S16; return true;
    case 24: *kind = PcmSampleKind::S24; return true;
    case 32: *kind = PcmSampleKind::S32; return true;
    default: return false;
  }
}

// Reads little-endian bytes, moves them to the top of the word and shifts back arithmetically to
// extend the sign: FF FF FF becomes 0xFFFFFF00, then -1.
int32_t ReadS24(const BYTE* p) {
  const uint32_t u = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
  return static_cast<int32_t>(u << 8) >> 8;
}
// Keeps the low 24 bits only, so the caller must have clamped v to the 24-bit range.
void WriteS24(BYTE* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<BYTE>(u);
  p[1] = static_cast<BYTE>(u >> 8);
  p[2] = static_cast<BYTE>(u >> 16);
}

// The clamp comes after rounding, so the cast never sees a value that rounding pushed out of
// range: 32767.6 rounds to 32768 and is then held at 32767. In the default rounding mode, ties go
// to the even number (2.5 gives 2).
template <typename T>
T ClampRound(double v, double lo, double hi) {
  v = std::nearbyint(v);
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return static_cast<T>(v);
}

}  // namespace

// Each mask has exactly as many bits as there are channels, so ChannelGains finds a speaker for
// every channel. Other counts give 0.
DWORD DefaultChannelMask(WORD channels) {
  constexpr DWORD FL = SPEAKER_FRONT_LEFT, FR = SPEAKER_FRONT_RIGHT, FC = SPEAKER_FRONT_CENTER,
                  LFE = SPEAKER_LOW_FREQUENCY, BL = SPEAKER_BACK_LEFT, BR = SPEAKER_BACK_RIGHT,
                  BC = 0x100 /* back centre */, SL = SPEAKER_SIDE_LEFT, SR = SPEAKER_SIDE_RIGHT;
  switch (channels) {
    case 1: return FC;
    case 2: return FL | FR;
    case 3: return FL | FR | FC;
    case 4: return FL | FR | BL | BR;
    case 5: return FL | FR | FC | BL | BR;
    case 6: return FL | FR | FC | LFE | BL | BR;
    case 7: return FL | FR | FC | LFE | BL | BR | BC;
    case 8: return FL | FR | FC | LFE | BL | BR | SL | SR;
    default: return 0;
  }
}

// Fills a local copy and assigns it last, so *format is unchanged on failure.
bool ParsePcmFormat(const AM_MEDIA_TYPE& type, PcmFormat* format) {
  if (format == nullptr) return false;
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx) return false;
  if (type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX)) return false;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, type.pbFormat, sizeof wfx);
  // The length check above keeps this subtraction from wrapping below zero.
  if (type.cbFormat - sizeof(WAVEFORMATEX) < wfx.cbSize) return false;

  PcmFormat f;
  f.channels = wfx.nChannels;
  f.samplesPerSec = wfx.nSamplesPerSec;
  f.bitsPerSample = wfx.wBitsPerSample;
  f.validBits = wfx.wBitsPerSample;
  f.blockAlign = wfx.nBlockAlign;
  GUID expectedSubtype;
  if (wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // Together with the cbSize check above, this keeps the larger copy inside the format block.
    if (wfx.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return false;
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, type.pbFormat, sizeof ext);
    if (ext.SubFormat == MEDIASUBTYPE_PCM) {
      f.formatTag = WAVE_FORMAT_PCM;
    } else if (ext.SubFormat == MEDIASUBTYPE_IEEE_FLOAT) {
      f.formatTag = WAVE_FORMAT_IEEE_FLOAT;
    } else {
      return false;
    }
    f.extensible = true;
    // Zero leaves the container size as the valid bits.
    if (ext.Samples.wValidBitsPerSample != 0) f.validBits = ext.Samples.wValidBitsPerSample;
    if (f.validBits > f.bitsPerSample) return false;
    f.channelMask = ext.dwChannelMask;
    expectedSubtype = ext.SubFormat;
  } else {
    f.formatTag = wfx.wFormatTag;
    // Any other tag gets the PCM subtype here, but KindFor then refuses all but PCM.
    expectedSubtype = wfx.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  }
  if (!KindFor(f.formatTag, f.bitsPerSample, &f.kind)) return false;
  if (type.subtype != expectedSubtype) return false;
  if (f.channels < 1 || f.channels > kMaxPcmChannels) return false;
  if (f.samplesPerSec < 1 || f.samplesPerSec > kMaxRate) return false;
  // KindFor has limited the bits to whole bytes, so the division is exact: 6 channels of 24 bits
  // need 18 bytes.
  if (f.blockAlign != f.channels * (f.bitsPerSample / 8)) return false;
  if (f.channelMask == 0) f.channelMask = DefaultChannelMask(f.channels);
  *format = f;
  return true;
}

// A volume of -2000 gives 0.1. Full volume returns exactly 1.0f, which IsUnityGain's exact
// comparison depends on.
float AmplitudeForVolume(LONG volume) {
  if (volume <= -10000) return 0.0f;
  if (volume >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, static_cast<double>(volume) / 2000.0));
}

// Volume and balance multiply: stereo at volume -2000 and balance -2000 gives 0.1 on the left and
// 0.01 on the right.
std::array<float, kMaxPcmChannels> ChannelGains(const PcmFormat& format, LONG volume, LONG balance) {
  std::array<float, kMaxPcmChannels> gains;
  const float level = AmplitudeForVolume(volume);
  gains.fill(level);
  if (format.channels < 2 || balance == 0) return gains;
  // balance < 0: the right side is turned down by |balance|; > 0: the left side by balance.
  const float side = AmplitudeForVolume(balance < 0 ? balance : -balance);
  const DWORD attenuated = balance < 0 ? kRightSpeakers : kLeftSpeakers;
  // Channels take the mask's speakers in ascending bit order.
  int channel = 0;
  // The channel number advances only on set bits. If the mask has fewer bits than there are
  // channels, the bit shifts out to 0 and ends the loop, and the remaining channels keep the plain
  // level.
  for (DWORD bit = 1; bit != 0 && channel < format.channels; bit <<= 1) {
    if ((format.channelMask & bit) == 0) continue;
    if ((attenuated & bit) != 0) gains[static_cast<size_t>(channel)] = level * side;
    ++channel;
  }
  return gains;
}

bool IsUnityGain(const std::array<float, kMaxPcmChannels>& gains, WORD channels) {
  for (int c = 0; c < channels && c < kMaxPcmChannels; ++c) {
    if (gains[static_cast<size_t>(c)] != 1.0f) return false;
  }
  return true;
}

// Each sample is read completely before its result is written to the same offset, which is what
// lets in and out be one buffer.
void ApplyGains(const PcmFormat& format, const std::array<float, kMaxPcmChannels>& gains, const BYTE* in, BYTE* out,
                std::size_t frames) {
  const int channels = format.channels;
  const std::size_t bytes = format.bitsPerSample / 8;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double g = gains[static_cast<size_t>(c)];
      const BYTE* src = in + (i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * bytes;
      BYTE* dst = out + (src - in);
      switch (format.kind) {
        // Silence is 128, so the offset is removed before scaling: 200 at gain 0.5 gives 72 * 0.5
        // + 128 = 164.
        case PcmSampleKind::U8:
          *dst = ClampRound<BYTE>((static_cast<double>(*src) - 128.0) * g + 128.0, 0.0, 255.0);
          break;
        case PcmSampleKind::S16: {
          int16_t v;
          // Copied bytewise because a BYTE buffer need not be aligned for the sample type.
          std::memcpy(&v, src, sizeof v);
          v = ClampRound<int16_t>(v * g, -32768.0, 32767.0);
          std::memcpy(dst, &v, sizeof v);
          break;
        }
        case PcmSampleKind::S24:
          WriteS24(dst, ClampRound<int32_t>(ReadS24(src) * g, -8388608.0, 8388607.0));
          break;
        case PcmSampleKind::S32: {
          int32_t v;
          std::memcpy(&v, src, sizeof v);
          // The gain is a double because a float cannot hold every 32-bit sample exactly; at gain
          // 1 the value comes back unchanged.
          v = ClampRound<int32_t>(v * g, -2147483648.0, 2147483647.0);
          std::memcpy(dst, &v, sizeof v);
          break;
        }
        case PcmSampleKind::F32: {
          float v;
          std::memcpy(&v, src, sizeof v);
          v = static_cast<float>(v * g);
          std::memcpy(dst, &v, sizeof v);
          break;
        }
      }
    }
  }
}

}  // namespace fw::media
