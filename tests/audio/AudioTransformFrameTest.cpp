// CAudioTransformFrame through connected pins: mono and stereo 16-bit PCM to eight channels
// with per-channel gains (truncation toward zero, saturation to 16 bits, also for gains beyond
// the 32-bit range), odd lengths, an output buffer that holds the largest sample upstream
// sends, short or bad gain arrays, negotiation (only 16-bit mono or stereo PCM in, 16-bit PCM
// declared out), and SetChannelMatrix while the streaming thread transforms.
#include <streams.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/AudioDelayFilter.h"
#include "audio/AudioTransformFrame.h"

namespace {

using namespace audio_test;
using Frame = std::array<std::int16_t, 8>;

CAudioTransformFrame* NewMixer() {
  HRESULT hr = S_OK;
  CAudioTransformFrame* f = CAudioTransformFrame::CreateInstance(nullptr, &hr);
  EXPECT_NE(nullptr, f);
  return f;
}

// The eight-channel frames of a delivered sample.
std::vector<Frame> Frames(const ReceivedSample& s) {
  const auto v = Values(s.data);
  EXPECT_EQ(0u, v.size() % 8) << "whole frames only";
  std::vector<Frame> out(v.size() / 8);
  for (size_t k = 0; k < out.size(); ++k)
    for (int ch = 0; ch < 8; ++ch) out[k][ch] = v[8 * k + ch];
  return out;
}

Frame All(std::int16_t v) {
  Frame f;
  f.fill(v);
  return f;
}

void SetGains(CAudioTransformFrame* f, float g) {
  const std::vector<float> gains(8, g);
  f->SetChannelMatrix(gains.data(), 8);
}

TEST(AudioTransformFrame, MonoProposesEightChannelsAndHalfASecondBuffer) {
  // Upstream's buffers are small here: half a second of output is the larger size.
  Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16), 4096);
  ASSERT_TRUE(chain.Ready()) << std::hex << chain.inputResult << " " << chain.outputResult;
  ExpectExtensiblePcm16Output(chain.sink->ConnectedType(), 8, 48000, 0x63Fu);
  const ALLOCATOR_PROPERTIES props = chain.sink->AllocatorProperties();
  EXPECT_EQ(1, props.cBuffers);
  EXPECT_EQ(384000, props.cbBuffer);

  // Default gains: every channel carries the input unchanged.
  const ReceivedSample got = chain.PushOne(TestSample::Bytes(Pcm({1000, -7})).Times(0, 10));
  EXPECT_EQ((std::vector<Frame>{All(1000), All(-7)}), Frames(got));

  CMediaType more;
  EXPECT_EQ(VFW_S_NO_MORE_ITEMS, chain.filter->GetMediaType(1, &more));
  EXPECT_EQ(E_INVALIDARG, chain.filter->GetMediaType(-1, &more));
}

TEST(AudioTransformFrame, StereoProposal) {
  Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16));
  ASSERT_TRUE(chain.Ready());
  ExpectExtensiblePcm16Output(chain.sink->ConnectedType(), 8, 44100, 0x63Fu);
  EXPECT_EQ(705600u, ExtensibleOf(chain.sink->ConnectedType()).Format.nAvgBytesPerSec);
  EXPECT_EQ(352800, chain.sink->AllocatorProperties().cbBuffer);
}

// What Transform cannot read as 16-bit integers of one or two channels is refused at the input
// pin, so it is never connected (the graph then plays such audio without the mixer); no output
// type is ever declared for it.
TEST(AudioTransformFrame, LayoutsItCannotReadAreRefusedAtTheInput) {
  struct Row {
    const char* what;
    CMediaType type;
  };
  const Row rows[] = {
      {"8-bit mono", MakeAudioType(WAVE_FORMAT_PCM, 1, 8000, 8)},
      {"24-bit stereo", MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 24)},
      {"32-bit stereo", MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 32)},
      {"float tag under the PCM subtype", FloatTagUnderPcm(2, 48000)},
      {"3 channels", MakeAudioType(WAVE_FORMAT_PCM, 3, 48000, 16)},
      {"6 channels", MakeAudioType(WAVE_FORMAT_PCM, 6, 48000, 16)},
      {"8 channels", MakeAudioType(WAVE_FORMAT_PCM, 8, 48000, 16)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Chain<CAudioTransformFrame> chain(NewMixer(), r.type);
    EXPECT_TRUE(FAILED(chain.inputResult)) << std::hex << chain.inputResult;
    EXPECT_FALSE(chain.filter->InputPin()->IsConnected());
    EXPECT_TRUE(chain.sink->ProposedTypes().empty());
  }
}

// Connecting the output with a type the sink names (no proposal asked for) still sizes the
// buffer from the input: half a second of eight channels.
TEST(AudioTransformFrame, BufferSizedFromTheInputWhenNoOutputWasProposed) {
  auto* mixer = NewMixer();
  mixer->NonDelegatingAddRef();
  TestPtr<IBaseFilter> hold(static_cast<IBaseFilter*>(mixer));
  TestPtr<TestPushSource> src(TestPushSource::Create(MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16), 4, 4096));
  TestPtr<CollectingSink> sink(CollectingSink::Create());
  TestGraph graph;
  graph.Add(src.get(), FW_WIDE("Source"));
  graph.Add(hold.get(), FW_WIDE("Mixer"));
  graph.Add(sink.get(), FW_WIDE("Sink"));
  ASSERT_EQ(S_OK, graph.Connect(src->OutputPin(), mixer->GetPin(0)));
  const CMediaType named = MakeExtensibleType(8, 48000, 16);
  ASSERT_EQ(S_OK, graph.Connect(mixer->GetPin(1), sink->InputPin(), &named));
  EXPECT_EQ(384000, sink->AllocatorProperties().cbBuffer);
}

TEST(AudioTransformFrame, GetMediaTypeAndDecideBufferSizeNeedAConnectedInput) {
  auto* f = NewMixer();
  f->NonDelegatingAddRef();
  TestPtr<IBaseFilter> hold(static_cast<IBaseFilter*>(f));
  CMediaType mt;
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(S_OK, CMemAllocator::Create(&alloc));
  ALLOCATOR_PROPERTIES props{};
  EXPECT_EQ(E_UNEXPECTED, f->GetMediaType(0, &mt));
  EXPECT_EQ(E_UNEXPECTED, f->DecideBufferSize(alloc, &props));
  const CMediaType in = MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16);
  ASSERT_EQ(S_OK, f->CheckInputType(&in));
  EXPECT_EQ(E_UNEXPECTED, f->GetMediaType(0, &mt));
  EXPECT_EQ(E_UNEXPECTED, f->DecideBufferSize(alloc, &props));
  alloc->Release();
}

TEST(AudioTransformFrame, InputAndTransformTypeChecks) {
  auto* f = NewMixer();
  f->NonDelegatingAddRef();
  TestPtr<IBaseFilter> hold(static_cast<IBaseFilter*>(f));
  for (const InputTypeRow& r : InputTypeRows()) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.mixerExpected, f->CheckInputType(&r.type));
  }

  const CMediaType mono = MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16);
  const CMediaType stereo = MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16);
  CMediaType nullFormatType = MakeExtensibleType(8, 48000, 16);
  nullFormatType.SetFormatType(&GUID_NULL);
  CMediaType floatIn = stereo;
  floatIn.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
  CMediaType oddAlign = MakeExtensibleType(8, 48000, 16);
  reinterpret_cast<WAVEFORMATEX*>(oddAlign.Format())->nBlockAlign = 4;
  struct Row {
    const char* what;
    CMediaType in, out;
    HRESULT expected;
  };
  const Row rows[] = {
      {"mono to eight", mono, MakeExtensibleType(8, 48000, 16), S_OK},
      {"stereo to eight", stereo, MakeExtensibleType(8, 48000, 16), S_OK},
      {"GUID_NULL format type", stereo, nullFormatType, S_OK},
      {"two channels out", stereo, MakeExtensibleType(2, 48000, 16), VFW_E_TYPE_NOT_ACCEPTED},
      {"float out", stereo, MakeExtensibleType(8, 48000, 16, MEDIASUBTYPE_IEEE_FLOAT), VFW_E_TYPE_NOT_ACCEPTED},
      {"other block align out", stereo, oddAlign, VFW_E_TYPE_NOT_ACCEPTED},
      {"six channels in", MakeAudioType(WAVE_FORMAT_PCM, 6, 48000, 16), MakeExtensibleType(8, 48000, 16),
       VFW_E_TYPE_NOT_ACCEPTED},
      {"8-bit in and out", MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 8), MakeExtensibleType(8, 48000, 8),
       VFW_E_TYPE_NOT_ACCEPTED},
      {"18-byte output", stereo, MakeAudioType(WAVE_FORMAT_PCM, 8, 48000, 16), VFW_E_TYPE_NOT_ACCEPTED},
      {"other rate", stereo, MakeExtensibleType(8, 44100, 16), VFW_E_TYPE_NOT_ACCEPTED},
      {"other bits", stereo, MakeExtensibleType(8, 48000, 24), VFW_E_TYPE_NOT_ACCEPTED},
      {"40-byte input", MakeExtensibleType(2, 48000, 16), MakeExtensibleType(8, 48000, 16), VFW_E_TYPE_NOT_ACCEPTED},
      {"float subtype input", floatIn, MakeExtensibleType(8, 48000, 16), VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.expected, f->CheckTransform(&r.in, &r.out));
  }
}

// One value through one gain on every channel: s x gain in single precision, truncated toward
// zero, saturated to 16 bits. The "wraps to" notes are what storing the low 16 bits of the
// 32-bit product would give.
TEST(AudioTransformFrame, MonoGainsTruncateTowardZeroAndSaturate) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    std::int16_t s;
    float gain;
    std::int16_t expected;
  };
  const Row rows[] = {
      {1000, 1.0f, 1000},
      {1000, 0.5f, 500},
      {-3, 0.5f, -1},
      {3, 0.5f, 1},
      {12345, 0.1f, 1234},
      {1000, 2.0f, 2000},
      {1000, 0.0f, 0},
      {-1000, 0.0f, 0},
      {1000, -1.0f, -1000},
      {30000, 2.0f, 32767},     // wraps to -5536
      {-30000, 2.0f, -32768},   // wraps to 5536
      {16384, 2.0f, 32767},     // wraps to -32768
      {-32768, -1.0f, 32767},   // wraps to -32768
      {1000, 1e10f, 32767},     // beyond 32 bits: the indefinite integer, low bits 0
      {-1000, 1e10f, -32768},
      {1000, -1e10f, -32768},
      {1, 3e9f, 32767},
      {1000, inf, 32767},
      {-1000, inf, -32768},
      {0, inf, 0},              // 0 x inf is NaN
      {1000, nan, 0},
  };
  Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16));
  ASSERT_TRUE(chain.Ready());
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.s << " x " << r.gain);
    SetGains(chain.filter, r.gain);
    EXPECT_EQ(std::vector<Frame>{All(r.expected)}, Frames(chain.PushOne(TestSample::Bytes(Pcm({r.s})).Times(0, 1))));
  }
}

// Each channel has its own gain, in the order FL FR FC LFE BL BR SL SR.
TEST(AudioTransformFrame, EachChannelUsesItsOwnGain) {
  Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16));
  ASSERT_TRUE(chain.Ready());
  const float gains[8] = {1.0f, 0.5f, 2.0f, 0.0f, -1.0f, 0.25f, 1.5f, 3.0f};
  chain.filter->SetChannelMatrix(gains, 8);
  const auto frames = Frames(chain.PushOne(TestSample::Bytes(Pcm({100, -101, 20000})).Times(0, 1)));
  EXPECT_EQ((std::vector<Frame>{
                Frame{100, 50, 200, 0, -100, 25, 150, 300},
                Frame{-101, -50, -202, 0, 101, -25, -151, -303},
                Frame{20000, 10000, 32767, 0, -20000, 5000, 30000, 32767},
            }),
            frames);
}

// Stereo: the two values of a pair are averaged in 32 bits, truncating toward zero.
TEST(AudioTransformFrame, StereoPairsAreAveraged) {
  struct Row {
    std::int16_t left, right;
    float gain;
    std::int16_t expected;
  };
  const Row rows[] = {
      {1000, -999, 1.0f, 0},      {-3, 0, 1.0f, -1},           {3, 0, 1.0f, 1},
      {5, 6, 1.0f, 5},            {-5, -6, 1.0f, -5},          {32767, 32767, 1.0f, 32767},
      {-32768, -32768, 1.0f, -32768}, {32767, -32768, 1.0f, 0}, {1000, 3000, 0.5f, 1000},
      {20000, 20000, 2.0f, 32767}, {-20000, -20000, 2.0f, -32768}, {1000, 1000, 0.0f, 0},
  };
  Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16));
  ASSERT_TRUE(chain.Ready());
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.left << "," << r.right << " x " << r.gain);
    SetGains(chain.filter, r.gain);
    EXPECT_EQ(std::vector<Frame>{All(r.expected)},
              Frames(chain.PushOne(TestSample::Bytes(Pcm({r.left, r.right})).Times(0, 1))));
  }
}

// Output length: 8 x for mono, 4 x for stereo, in whole frames. An odd byte is not a value;
// an odd count of values in stereo stops at the last whole pair (the unpaired value is neither
// read with its missing partner nor counted in the length).
TEST(AudioTransformFrame, OutputLengthsInWholeFrames) {
  struct Row {
    WORD channels;
    size_t inputBytes;
    size_t outputBytes;
  };
  const Row rows[] = {
      {1, 4410, 35280}, {2, 4400, 17600}, {1, 4411, 35280}, {2, 4402, 17600}, {2, 4403, 17600},
      {2, 10, 32},      {2, 11, 32},      {2, 2, 0},        {1, 1, 0},        {1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.channels << " channels, " << r.inputBytes << " bytes");
    Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, r.channels, 44100, 16));
    ASSERT_TRUE(chain.Ready());
    std::vector<BYTE> data(r.inputBytes, 0x11);
    const ReceivedSample got = chain.PushOne(TestSample::Bytes(data).Times(0, 1));
    EXPECT_EQ(r.outputBytes, got.data.size());
  }
  // The unpaired value is not mixed into the last frame.
  Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16));
  ASSERT_TRUE(chain.Ready());
  EXPECT_EQ((std::vector<Frame>{All(10), All(30)}),
            Frames(chain.PushOne(TestSample::Bytes(Pcm({10, 10, 30, 30, 32000})).Times(0, 1))));
}

// The one output buffer holds the eight-channel expansion of the largest sample upstream sends
// (8 x its buffer for mono, 4 x for stereo, from the size its allocator really made) and at
// least half a second of output; a sample as large as upstream's buffer is mixed whole. An
// expansion beyond the LONG range refuses the connection.
TEST(AudioTransformFrame, BufferHoldsTheExpansionOfTheLargestSampleUpstreamSends) {
  struct Row {
    const char* what;
    WORD channels;
    DWORD rate;
    LONG upstreamSize, upstreamAlign;
    LONG expected;  // 0: the output does not connect
  };
  const Row rows[] = {
      {"half a second, more than the expansion", 1, 48000, 4096, 1, 384000},
      {"mono, more than half a second", 1, 48000, 131072, 1, 1048576},
      {"stereo, more than half a second", 2, 48000, 131072, 1, 524288},
      {"stereo, half a second at 44.1 kHz", 2, 44100, 65536, 1, 352800},
      {"mono at 8 kHz", 1, 8000, 65536, 1, 524288},
      {"upstream's size as its allocator rounded it", 2, 100, 1001, 16, 4032},
      {"an expansion past the LONG range", 1, 48000, 0x10000000, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, r.channels, r.rate, 16),
                                      r.upstreamSize, r.upstreamAlign);
    ASSERT_EQ(S_OK, chain.inputResult);
    if (r.expected == 0) {
      EXPECT_TRUE(FAILED(chain.outputResult));
      EXPECT_FALSE(chain.filter->OutputPin()->IsConnected());
      continue;
    }
    ASSERT_TRUE(chain.Ready()) << std::hex << chain.outputResult << " " << chain.pauseResult;
    const ALLOCATOR_PROPERTIES props = chain.sink->AllocatorProperties();
    EXPECT_EQ(1, props.cBuffers);
    EXPECT_EQ(r.expected, props.cbBuffer);

    const size_t frames = static_cast<size_t>(chain.SourceBufferSize()) / (2 * r.channels);
    std::vector<std::int16_t> in(frames * r.channels);
    for (size_t k = 0; k < frames; ++k)
      for (WORD c = 0; c < r.channels; ++c) in[k * r.channels + c] = static_cast<std::int16_t>(k % 20000);
    const ReceivedSample got = chain.PushOne(TestSample::Bytes(Pcm(in)).Times(0, 1));
    ASSERT_EQ(frames * 16, got.data.size());
    const auto out = Frames(got);
    for (size_t k = 0; k < frames; ++k) ASSERT_EQ(All(static_cast<std::int16_t>(k % 20000)), out[k]) << k;
  }
}

// Gains not given count as 1.0; a null array or a negative count changes nothing; values
// past the eighth are not used.
TEST(AudioTransformFrame, ShortOrBadGainArrays) {
  Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16));
  ASSERT_TRUE(chain.Ready());
  auto mixed = [&] { return Frames(chain.PushOne(TestSample::Bytes(Pcm({1000})).Times(0, 1))).at(0); };
  const float half[3] = {0.5f, 0.5f, 0.5f};
  chain.filter->SetChannelMatrix(half, 3);
  EXPECT_EQ((Frame{500, 500, 500, 1000, 1000, 1000, 1000, 1000}), mixed());
  chain.filter->SetChannelMatrix(half, 0);
  EXPECT_EQ(All(1000), mixed());

  SetGains(chain.filter, 0.25f);
  chain.filter->SetChannelMatrix(nullptr, 8);
  EXPECT_EQ(All(250), mixed());
  chain.filter->SetChannelMatrix(half, -1);
  EXPECT_EQ(All(250), mixed());
  chain.filter->SetChannelMatrix(nullptr, -5);
  EXPECT_EQ(All(250), mixed());

  float sixteen[16];
  for (int i = 0; i < 16; ++i) sixteen[i] = i < 8 ? 0.5f : 3.0f;
  chain.filter->SetChannelMatrix(sixteen, 16);
  EXPECT_EQ(All(500), mixed());
  sixteen[7] = 2.0f;
  chain.filter->SetChannelMatrix(sixteen, 16);
  EXPECT_EQ((Frame{500, 500, 500, 500, 500, 500, 500, 2000}), mixed());
}

// A count larger than the array the host passes: only the eight gains are read (an array of
// exactly eight floats on the heap, so a read past it is caught under AddressSanitizer; a count
// of 2^31 - 1 copied as given would also allocate 8 GB).
TEST(AudioTransformFrame, NeverReadsPastTheEighthGain) {
  Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16));
  ASSERT_TRUE(chain.Ready());
  auto mixed = [&] { return Frames(chain.PushOne(TestSample::Bytes(Pcm({1000})).Times(0, 1))).at(0); };
  const auto eight = std::make_unique<float[]>(8);
  for (int i = 0; i < 8; ++i) eight[i] = 0.5f;
  eight[7] = 2.0f;
  for (const int count : {9, 16, 1 << 20, std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(count);
    SetGains(chain.filter, 1.0f);
    chain.filter->SetChannelMatrix(eight.get(), count);
    EXPECT_EQ((Frame{500, 500, 500, 500, 500, 500, 500, 2000}), mixed());
  }
}

TEST(AudioTransformFrame, TimesFlagsAndPerSampleTypePass) {
  const CMediaType stereo = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  Chain<CAudioTransformFrame> chain(NewMixer(), stereo);
  ASSERT_TRUE(chain.Ready());
  ReceivedSample got = chain.PushOne(TestSample::Bytes(Pcm({2, 2}))
                                         .Times(10000000, 10100000)
                                         .MediaTimes(441, 882)
                                         .Sync(false)
                                         .Preroll(true)
                                         .Discontinuity(true));
  EXPECT_EQ(S_OK, got.timeResult);
  EXPECT_EQ(10000000, got.start) << "no shift";
  EXPECT_EQ(10100000, got.stop);
  EXPECT_EQ(S_OK, got.mediaTimeResult);
  EXPECT_EQ(441, got.mediaStart);
  EXPECT_EQ(882, got.mediaStop);
  EXPECT_FALSE(got.syncPoint);
  EXPECT_TRUE(got.preroll);
  EXPECT_TRUE(got.discontinuity);
  EXPECT_FALSE(got.mediaType.has_value());

  got = chain.PushOne(TestSample::Bytes(Pcm({2, 2})).StartOnly(500));
  EXPECT_EQ(VFW_S_NO_STOP_TIME, got.timeResult);
  EXPECT_EQ(500, got.start);
  EXPECT_TRUE(got.syncPoint);
  EXPECT_FALSE(got.preroll);
  EXPECT_FALSE(got.discontinuity);

  // A type change on the input reaches the output as the eight-channel type it implies.
  got = chain.PushOne(TestSample::Bytes(Pcm({2, 2})).Times(0, 1).Type(stereo));
  ASSERT_TRUE(got.mediaType.has_value());
  EXPECT_EQ(8, ExtensibleOf(*got.mediaType).Format.nChannels);
  EXPECT_EQ(0x63Fu, ExtensibleOf(*got.mediaType).dwChannelMask);
}

TEST(AudioTransformFrame, OddFlagAnswerFailsTheTransform) {
  auto* f = NewMixer();
  f->NonDelegatingAddRef();
  TestPtr<IBaseFilter> hold(static_cast<IBaseFilter*>(f));
  const CMediaType in = MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16);
  ASSERT_EQ(S_OK, f->CheckInputType(&in));
  for (auto flag : {OddFlagSample::Flag::SyncPoint, OddFlagSample::Flag::Preroll, OddFlagSample::Flag::Discontinuity}) {
    SCOPED_TRACE(static_cast<int>(flag));
    IMediaSample* inner = MakeSample(Pcm({1, 2}), 16);
    IMediaSample* out = MakeSample({}, 64);
    ASSERT_TRUE(inner && out);
    OddFlagSample bad(inner, flag, E_FAIL);
    EXPECT_EQ(E_UNEXPECTED, f->Transform(&bad, out));
    OddFlagSample fine(inner, flag, S_FALSE);
    EXPECT_EQ(S_OK, f->Transform(&fine, out));
    EXPECT_EQ(32, out->GetActualDataLength());
    inner->Release();
    out->Release();
  }
}

// The host replaces the matrix (with changing counts, so the array is reallocated) while the
// source's streaming thread pushes samples: every sample is mixed wholly with one of the
// matrices the host set.
TEST(AudioTransformFrame, MatrixReplacedWhileStreaming) {
  Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16));
  ASSERT_TRUE(chain.Ready());
  const std::vector<float> eight(8, 0.5f), three(3, 2.0f), sixteen(16, 0.25f);
  const std::vector<Frame> allowed = {
      All(1000), All(500), Frame{2000, 2000, 2000, 1000, 1000, 1000, 1000, 1000}, All(250)};
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (int i = 0; !done; ++i) {
      switch (i % 4) {
        case 0: chain.filter->SetChannelMatrix(eight.data(), 8); break;
        case 1: chain.filter->SetChannelMatrix(three.data(), 3); break;
        case 2: chain.filter->SetChannelMatrix(sixteen.data(), 16); break;
        default: chain.filter->SetChannelMatrix(eight.data(), 0); break;
      }
    }
  });
  constexpr int kSamples = 300;
  const std::vector<BYTE> data = Pcm(std::vector<std::int16_t>(64, 1000));
  std::vector<std::future<HRESULT>> pushes;
  for (int i = 0; i < kSamples; ++i) pushes.push_back(chain.src->PushAsync(TestSample::Bytes(data).Times(i, i + 1)));
  chain.src->WaitIdle();
  done = true;
  host.join();
  for (auto& p : pushes) EXPECT_EQ(S_OK, p.get());
  const auto samples = chain.sink->Samples();
  ASSERT_EQ(static_cast<size_t>(kSamples), samples.size());
  for (const ReceivedSample& s : samples) {
    const auto frames = Frames(s);
    ASSERT_EQ(64u, frames.size());
    ASSERT_NE(allowed.end(), std::find(allowed.begin(), allowed.end(), frames[0]));
    for (const Frame& fr : frames) ASSERT_EQ(frames[0], fr) << "one matrix for the whole sample";
  }
}

TEST(AudioTransformFrame, InterfacesSettingAndPages) {
  Chain<CAudioTransformFrame> chain(NewMixer(), MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16));
  ASSERT_TRUE(chain.Ready());
  IBaseFilter* base = static_cast<IBaseFilter*>(chain.filter);
  IAudioTransformFrame* mixer = nullptr;
  ASSERT_EQ(S_OK, base->QueryInterface(IID_IAudioTransformFrame, reinterpret_cast<void**>(&mixer)));
  ISpecifyPropertyPages* pages = nullptr;
  ASSERT_EQ(S_OK, base->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)));
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, base->QueryInterface(IID_IPersistStream, &none));
  EXPECT_EQ(E_NOINTERFACE, base->QueryInterface(IID_IAudioDelayFilter, &none));

  LONGLONG value = -1;
  EXPECT_EQ(E_POINTER, mixer->GetSetting(nullptr));
  EXPECT_EQ(S_OK, mixer->GetSetting(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(S_OK, mixer->SetSetting(-42));
  EXPECT_EQ(S_OK, mixer->GetSetting(&value));
  EXPECT_EQ(-42, value);
  EXPECT_EQ(All(3), Frames(chain.PushOne(TestSample::Bytes(Pcm({3, 3})).Times(0, 1))).at(0));

  CAUUID ids{};
  ASSERT_EQ(S_OK, pages->GetPages(&ids));
  ASSERT_EQ(1u, ids.cElems);
  EXPECT_EQ(CLSID_AudioTransformFramePropertyPage, ids.pElems[0]);
  // The two filters' identities are their own.
  EXPECT_NE(CLSID_AudioDelayFilter, CLSID_AudioTransformFrame);
  EXPECT_NE(IID_IAudioDelayFilter, IID_IAudioTransformFrame);
  EXPECT_NE(CLSID_AudioDelayPropertyPage, CLSID_AudioTransformFramePropertyPage);
  CoTaskMemFree(ids.pElems);
  mixer->Release();
  pages->Release();
}

}  // namespace
