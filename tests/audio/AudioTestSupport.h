// Helpers for the audio filter tests: a source -> filter -> sink chain through connected pins,
// 16-bit PCM packing, hand-built wave types, and a sample whose flag queries can be made to
// fail.
#pragma once

#include <streams.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DshowTestHarness.h"

namespace audio_test {

// Little-endian 16-bit PCM bytes of the values, and back (a trailing odd byte is dropped).
inline std::vector<BYTE> Pcm(const std::vector<std::int16_t>& values) {
  std::vector<BYTE> out(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) {
    const auto u = static_cast<std::uint16_t>(values[i]);
    out[2 * i] = static_cast<BYTE>(u & 0xFF);
    out[2 * i + 1] = static_cast<BYTE>(u >> 8);
  }
  return out;
}
inline std::vector<std::int16_t> Values(const std::vector<BYTE>& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  return out;
}

inline WAVEFORMATEX WaveOf(const CMediaType& mt) {
  WAVEFORMATEX w{};
  if (mt.Format() != nullptr && mt.FormatLength() >= sizeof w) std::memcpy(&w, mt.Format(), sizeof w);
  return w;
}
inline WAVEFORMATEXTENSIBLE ExtensibleOf(const CMediaType& mt) {
  WAVEFORMATEXTENSIBLE w{};
  if (mt.Format() != nullptr && mt.FormatLength() >= sizeof w) std::memcpy(&w, mt.Format(), sizeof w);
  return w;
}

// An audio type with a 40-byte WAVEFORMATEXTENSIBLE block (under the given subtype).
// The 40-byte extensible 16-bit PCM output type both filters propose: `channels` at `rate`
// with `mask` as the channel mask.
inline void ExpectExtensiblePcm16Output(const CMediaType& out, WORD channels, DWORD rate, DWORD mask) {
  EXPECT_EQ(MEDIATYPE_Audio, out.majortype);
  EXPECT_EQ(MEDIASUBTYPE_PCM, out.subtype);
  EXPECT_EQ(FORMAT_WaveFormatEx, out.formattype);
  EXPECT_FALSE(out.bTemporalCompression);
  EXPECT_TRUE(out.bFixedSizeSamples);
  EXPECT_EQ(1u, out.lSampleSize);
  ASSERT_EQ(40u, out.FormatLength());
  const WAVEFORMATEXTENSIBLE w = ExtensibleOf(out);
  EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, w.Format.wFormatTag);
  EXPECT_EQ(channels, w.Format.nChannels);
  EXPECT_EQ(rate, w.Format.nSamplesPerSec);
  EXPECT_EQ(rate * channels * 2u, w.Format.nAvgBytesPerSec);
  EXPECT_EQ(channels * 2, w.Format.nBlockAlign);
  EXPECT_EQ(16, w.Format.wBitsPerSample);
  EXPECT_EQ(22, w.Format.cbSize);
  EXPECT_EQ(16, w.Samples.wValidBitsPerSample);
  EXPECT_EQ(mask, w.dwChannelMask);
  EXPECT_EQ(MEDIASUBTYPE_PCM, w.SubFormat);
}

inline CMediaType MakeExtensibleType(WORD channels, DWORD rate, WORD bits, const GUID& subtype = MEDIASUBTYPE_PCM,
                                     const GUID& formatType = FORMAT_WaveFormatEx) {
  WAVEFORMATEXTENSIBLE w{};
  w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  w.Format.nChannels = channels;
  w.Format.nSamplesPerSec = rate;
  w.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  w.Format.nAvgBytesPerSec = rate * w.Format.nBlockAlign;
  w.Format.wBitsPerSample = bits;
  w.Format.cbSize = 22;
  w.Samples.wValidBitsPerSample = bits;
  w.SubFormat = subtype;
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&formatType);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
  return mt;
}

// A float-tagged WAVEFORMATEX announced under the PCM subtype (the only way the filters accept
// tag 3).
inline CMediaType FloatTagUnderPcm(WORD channels, DWORD rate) {
  CMediaType mt = MakeAudioType(WAVE_FORMAT_IEEE_FLOAT, channels, rate, 32);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  return mt;
}

// The input check both audio filters share: a plain 18-byte WAVEFORMATEX with tag 1 or 3
// (else E_INVALIDARG) under audio / PCM (else E_FAIL). The delay filter passes bytes through
// and takes every such layout (`expected`); the mixer reads 16-bit integers and takes only
// mono or stereo 16-bit PCM (`mixerExpected`).
struct InputTypeRow {
  const char* what;
  CMediaType type;
  HRESULT expected;
  HRESULT mixerExpected;
};
inline std::vector<InputTypeRow> InputTypeRows() {
  CMediaType noFormat = MakeMediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  CMediaType wrongFormatType = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  wrongFormatType.SetFormatType(&FORMAT_VideoInfo);
  const CMediaType floatSubtype = MakeAudioType(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32);
  CMediaType video = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  video.SetType(&MEDIATYPE_Video);
  CMediaType longBlock = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  std::vector<BYTE> padded(20, 0);
  std::memcpy(padded.data(), longBlock.Format(), 18);
  longBlock.SetFormat(padded.data(), 20);
  CMediaType oddAlign = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  reinterpret_cast<WAVEFORMATEX*>(oddAlign.Format())->nBlockAlign = 2;
  constexpr HRESULT kRefused = VFW_E_TYPE_NOT_ACCEPTED;
  return {
      {"16-bit stereo PCM", MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16), S_OK, S_OK},
      {"16-bit mono PCM", MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16), S_OK, S_OK},
      {"8-bit mono PCM", MakeAudioType(WAVE_FORMAT_PCM, 1, 8000, 8), S_OK, kRefused},
      {"24-bit PCM", MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 24), S_OK, kRefused},
      {"32-bit PCM", MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 32), S_OK, kRefused},
      {"6-channel PCM", MakeAudioType(WAVE_FORMAT_PCM, 6, 48000, 16), S_OK, kRefused},
      {"16-bit stereo with a 2-byte block", oddAlign, S_OK, kRefused},
      {"float tag under the PCM subtype", FloatTagUnderPcm(2, 48000), S_OK, kRefused},
      {"40-byte extensible block", MakeExtensibleType(2, 44100, 16), E_INVALIDARG, E_INVALIDARG},
      {"20-byte block", longBlock, E_INVALIDARG, E_INVALIDARG},
      {"no format block", noFormat, E_INVALIDARG, E_INVALIDARG},
      {"video format type", wrongFormatType, E_INVALIDARG, E_INVALIDARG},
      {"ADPCM tag", MakeAudioType(2, 2, 44100, 4), E_INVALIDARG, E_INVALIDARG},
      {"float subtype", floatSubtype, E_FAIL, E_FAIL},
      {"video major type", video, E_FAIL, E_FAIL},
  };
}

// src -> filter -> sink, connected and paused. The filter is adopted (one reference). The
// source's buffers are sourceBufferSize bytes, aligned to sourceAlign (its allocator rounds
// the size up to that). Members are destroyed graph first, so the filters are stopped and
// disconnected before their last references go.
template <typename Filter>
struct Chain {
  Chain(Filter* f, const CMediaType& input, LONG sourceBufferSize = 65536, LONG sourceAlign = 1)
      : filter(f), src(TestPushSource::Create(input, 2, sourceBufferSize)),
        sink(CollectingSink::Create({AcceptMajor(MEDIATYPE_Audio)})) {
    src->adjustAllocator = [sourceAlign](ALLOCATOR_PROPERTIES& p) { p.cbAlign = sourceAlign; };
    filter->NonDelegatingAddRef();
    hold.reset(static_cast<IBaseFilter*>(filter));
    graph.Add(src.get(), FW_WIDE("Source"));
    graph.Add(static_cast<IBaseFilter*>(filter), FW_WIDE("Filter"));
    graph.Add(sink.get(), FW_WIDE("Sink"));
    inputResult = graph.Connect(src->OutputPin(), filter->GetPin(0));
    outputResult = inputResult == S_OK ? graph.Connect(filter->GetPin(1), sink->InputPin()) : inputResult;
    if (outputResult == S_OK) pauseResult = graph.Pause();
  }
  bool Ready() const { return inputResult == S_OK && outputResult == S_OK && pauseResult == S_OK; }
  // The size of the source's buffers as its allocator really made them.
  LONG SourceBufferSize() {
    ALLOCATOR_PROPERTIES p{};
    IMemAllocator* a = src->OutputPinObject()->Allocator();
    if (a != nullptr) a->GetProperties(&p);
    return p.cbBuffer;
  }

  // Pushes one sample and returns what the sink received for it (fails the test when nothing
  // arrived).
  ReceivedSample PushOne(const TestSample& s) {
    const size_t before = sink->Samples().size();
    EXPECT_EQ(S_OK, src->Push(s));
    const auto all = sink->Samples();
    if (all.size() != before + 1) {
      ADD_FAILURE() << "expected one delivered sample, got " << all.size() - before;
      return {};
    }
    return all.back();
  }

  Filter* filter;
  TestPtr<IBaseFilter> hold;
  TestPtr<TestPushSource> src;
  TestPtr<CollectingSink> sink;
  TestGraph graph;
  HRESULT inputResult = E_FAIL, outputResult = E_FAIL, pauseResult = E_FAIL;
};

// An allocator-made sample of `size` bytes holding `data`; the allocator stays alive as long
// as the sample does.
inline IMediaSample* MakeSample(const std::vector<BYTE>& data, LONG size) {
  IMemAllocator* alloc = nullptr;
  if (FAILED(CMemAllocator::Create(&alloc))) return nullptr;
  ALLOCATOR_PROPERTIES want{1, size, 1, 0}, got{};
  IMediaSample* sample = nullptr;
  if (SUCCEEDED(alloc->SetProperties(&want, &got)) && SUCCEEDED(alloc->Commit()) &&
      SUCCEEDED(alloc->GetBuffer(&sample, nullptr, nullptr, 0))) {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
    sample->SetActualDataLength(static_cast<LONG>(data.size()));
    alloc->Decommit();  // completes when the sample comes back
  }
  alloc->Release();
  return sample;
}

// Forwards everything to a real sample except the one flag query chosen to answer `answer`
// (a value neither S_OK nor S_FALSE, as a broken upstream sample might).
class OddFlagSample final : public IMediaSample {
 public:
  enum class Flag { SyncPoint, Preroll, Discontinuity };
  OddFlagSample(IMediaSample* inner, Flag flag, HRESULT answer) : inner_(inner), flag_(flag), answer_(answer) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
      *ppv = static_cast<IMediaSample*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetPointer(BYTE** p) override { return inner_->GetPointer(p); }
  STDMETHODIMP_(LONG) GetSize() override { return inner_->GetSize(); }
  STDMETHODIMP GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return inner_->GetTime(a, b); }
  STDMETHODIMP SetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return inner_->SetTime(a, b); }
  STDMETHODIMP IsSyncPoint() override { return flag_ == Flag::SyncPoint ? answer_ : inner_->IsSyncPoint(); }
  STDMETHODIMP SetSyncPoint(BOOL v) override { return inner_->SetSyncPoint(v); }
  STDMETHODIMP IsPreroll() override { return flag_ == Flag::Preroll ? answer_ : inner_->IsPreroll(); }
  STDMETHODIMP SetPreroll(BOOL v) override { return inner_->SetPreroll(v); }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return inner_->GetActualDataLength(); }
  STDMETHODIMP SetActualDataLength(LONG n) override { return inner_->SetActualDataLength(n); }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** mt) override { return inner_->GetMediaType(mt); }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* mt) override { return inner_->SetMediaType(mt); }
  STDMETHODIMP IsDiscontinuity() override {
    return flag_ == Flag::Discontinuity ? answer_ : inner_->IsDiscontinuity();
  }
  STDMETHODIMP SetDiscontinuity(BOOL v) override { return inner_->SetDiscontinuity(v); }
  STDMETHODIMP GetMediaTime(LONGLONG* a, LONGLONG* b) override { return inner_->GetMediaTime(a, b); }
  STDMETHODIMP SetMediaTime(LONGLONG* a, LONGLONG* b) override { return inner_->SetMediaTime(a, b); }

 private:
  IMediaSample* inner_;
  Flag flag_;
  HRESULT answer_;
};

}  // namespace audio_test
