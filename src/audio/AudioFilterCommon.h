// Pieces the two audio filters share: the PCM test, the output-type builder and the copying
// of sample properties from an input sample to an output sample.
#pragma once

#include <streams.h>

#include <cstdint>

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

// The size of the buffers the input's samples arrive in: the cbBuffer reported by the
// allocator the upstream pin chose for this input (its GetProperties, which gives the size
// each buffer really has, alignment included). 0 while there is none, or when it cannot say.
// Connection thread.
LONG UpstreamBufferSize(CBaseInputPin* input);

// Asks the allocator for one buffer of `bytes` bytes, the other properties as given. A
// failure status is passed back, any success as S_OK; E_OUTOFMEMORY for a size no buffer can
// have (above the LONG range), E_UNEXPECTED for one below 1 byte.
HRESULT RequestOneBuffer(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& properties, std::int64_t bytes);

// t - d without overflow: a result beyond the 64-bit range is held at its end.
REFERENCE_TIME ShiftEarlier(REFERENCE_TIME t, REFERENCE_TIME d);

}  // namespace audio_filters
