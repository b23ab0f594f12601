// The PCM layouts the audio renderer plays, read from a media type's WAVEFORMATEX or
// WAVEFORMATEXTENSIBLE, and the per-channel gains of volume and balance applied to them.
//
// Pure functions; no threads, no allocation.
//
// Units: volume in hundredths of a decibel (0 full, -10000 silence), balance -10000 (right
// channel silent) .. 10000 (left channel silent), both as IBasicAudio takes them. An amplitude
// factor is 10^(hundredths / 2000); -10000 is exactly 0 (silence).
#pragma once

#include <dshow.h>

#include <array>
#include <cstddef>

namespace fw::media {

enum class PcmSampleKind { U8, S16, S24, S32, F32 };

inline constexpr int kMaxPcmChannels = 8;

struct PcmFormat {
  PcmSampleKind kind = PcmSampleKind::S16;
  WORD formatTag = WAVE_FORMAT_PCM;  // WAVE_FORMAT_PCM or WAVE_FORMAT_IEEE_FLOAT (sub-format resolved)
  bool extensible = false;
  WORD channels = 0;                 // 1 .. kMaxPcmChannels
  DWORD samplesPerSec = 0;
  WORD bitsPerSample = 0;            // container bits: 8, 16, 24, 32
  WORD validBits = 0;                // bits that carry the signal (<= bitsPerSample)
  WORD blockAlign = 0;               // bytes per frame = channels x bitsPerSample / 8
  DWORD channelMask = 0;             // speaker bits; the default for the channel count when absent
};

// Reads and checks the format of an audio media type: MEDIATYPE_Audio, FORMAT_WaveFormatEx,
// a block long enough for the structure it announces (cbSize included), tag PCM (8, 16, 24 or
// 32 bits), IEEE float (32 bits) or extensible with one of those sub-formats, 1..8 channels, a
// rate of 1..768000 Hz and nBlockAlign equal to channels x bytes per sample. The subtype must
// be MEDIASUBTYPE_PCM or MEDIASUBTYPE_IEEE_FLOAT matching the format. False for anything else.
bool ParsePcmFormat(const AM_MEDIA_TYPE& type, PcmFormat* format);

// The platform's speaker layout for a channel count without a mask: 1 front centre, 2 front
// pair, 3 front pair + centre, 4 front and back pairs, 5 = 4 + centre, 6 = 5.1 (back pair),
// 7 = 5.1 + back centre, 8 = 7.1 (front pair, centre, LFE, back pair, side pair).
DWORD DefaultChannelMask(WORD channels);

// The amplitude factor of a volume (clamped to -10000..0); -10000 gives exactly 0.
float AmplitudeForVolume(LONG volume);

// Per-channel gains in channel order for the format's speaker mask. Balance attenuates the
// channels of the other side (left-side speakers: front left, back left, side left, front left
// of centre; right-side likewise); centre, LFE and unassigned channels, and mono, take the
// volume only.
std::array<float, kMaxPcmChannels> ChannelGains(const PcmFormat& format, LONG volume, LONG balance);

// True when every gain is exactly 1 (the samples pass unchanged).
bool IsUnityGain(const std::array<float, kMaxPcmChannels>& gains, WORD channels);

// Writes frames x blockAlign bytes to out: the samples of in scaled by the channel's gain,
// rounded to nearest and clamped to the sample type's range (8-bit unsigned around 128; float
// not clamped). in and out may be the same buffer.
void ApplyGains(const PcmFormat& format, const std::array<float, kMaxPcmChannels>& gains, const BYTE* in, BYTE* out,
                std::size_t frames);

}  // namespace fw::media
