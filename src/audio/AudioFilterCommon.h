// Pieces the two audio filters share: the PCM test, the output-type builder and the copying
// of sample properties from an input sample to an output sample.
#pragma once

#include <streams.h>

namespace audio_filters {

// Major type audio and subtype PCM.
bool IsPcmAudio(const CMediaType* type);

// True when the type carries a plain 18-byte WAVEFORMATEX under FORMAT_WaveFormatEx.
bool HasPlainWaveFormat(const CMediaType* type);

// The input check both filters apply: E_INVALIDARG for a block that is not an 18-byte
// WAVEFORMATEX or a tag other than PCM (1) and IEEE float (3), E_FAIL for a non-PCM-audio
// type, else S_OK.
HRESULT CheckPcmInput(const CMediaType* type);

// A 40-byte WAVEFORMATEXTENSIBLE type built from the input's WAVEFORMATEX with the given
// channel count and mask (the rest follows the input). False when memory runs out.
bool BuildExtensibleType(const WAVEFORMATEX& in, WORD channels, DWORD channelMask, CMediaType* out);

// Copies the flags (sync point, preroll, discontinuity) and, unless perSampleType is handled by
// the caller, the per-sample media type. E_UNEXPECTED when a flag query answers neither S_OK
// nor S_FALSE.
HRESULT CopySyncPoint(IMediaSample* in, IMediaSample* out);
HRESULT CopyPrerollAndDiscontinuity(IMediaSample* in, IMediaSample* out);

// The ISpecifyPropertyPages answer: one page class in a CoTaskMemAlloc'd array.
HRESULT GetOnePage(CAUUID* pages, REFCLSID page);

}  // namespace audio_filters
