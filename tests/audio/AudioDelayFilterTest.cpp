// CAudioDelayFilter through connected pins: data passes byte for byte, times (a start alone
// too) and media times move earlier by the delay (in 64-bit arithmetic, so delays past 214 s
// do not wrap), flags and per-sample types pass, the output buffer holds the largest sample
// upstream sends; negotiation and the interfaces; SetDelay while samples stream.
#include <streams.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <limits>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/AudioDelayFilter.h"

namespace {

using namespace audio_test;

// Tests that call the filter without a Chain take a reference with NonDelegatingAddRef and hand
// the filter to a TestPtr.
CAudioDelayFilter* NewDelay() {
  HRESULT hr = S_OK;
  CAudioDelayFilter* f = CAudioDelayFilter::CreateInstance(nullptr, &hr);
  EXPECT_NE(nullptr, f);
  return f;
}

TEST(AudioDelayFilter, ProposesTheInputLayoutAsExtensibleAndOneSecondBuffer) {
  Chain<CAudioDelayFilter> chain(NewDelay(), MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16));
  ASSERT_TRUE(chain.Ready()) << std::hex << chain.inputResult << " " << chain.outputResult;
  ExpectExtensiblePcm16Output(chain.sink->ConnectedType(), 2, 44100, 0u);
  const ALLOCATOR_PROPERTIES props = chain.sink->AllocatorProperties();
  EXPECT_EQ(1, props.cBuffers);
  // One second of the input: 44100 frames of 2 channels at 2 bytes each make 176400 bytes.
  EXPECT_EQ(176400, props.cbBuffer);

  CMediaType more;
  // Position 1 lies just past the single type on offer, which ends the enumeration; a negative
  // position is an invalid argument instead.
  EXPECT_EQ(VFW_S_NO_MORE_ITEMS, chain.filter->GetMediaType(1, &more));
  EXPECT_EQ(E_INVALIDARG, chain.filter->GetMediaType(-1, &more));
}

TEST(AudioDelayFilter, FloatTagUnderPcmSubtypeGivesTheFloatSubformat) {
  Chain<CAudioDelayFilter> chain(NewDelay(), FloatTagUnderPcm(1, 48000));
  ASSERT_TRUE(chain.Ready());
  const CMediaType out = chain.sink->ConnectedType();
  EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, out.subtype);
  EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, ExtensibleOf(out).SubFormat);
  // 48000 mono samples of 4 bytes each, so the stated byte rate must fit 32-bit floats as well as
  // the subtype.
  EXPECT_EQ(192000u, ExtensibleOf(out).Format.nAvgBytesPerSec);
}

TEST(AudioDelayFilter, GetMediaTypeAndDecideBufferSizeNeedAConnectedInput) {
  TestPtr<IBaseFilter> hold;
  CAudioDelayFilter* f = NewDelay();
  f->NonDelegatingAddRef();
  hold.reset(f);
  CMediaType mt;
  EXPECT_EQ(E_UNEXPECTED, f->GetMediaType(0, &mt));
  // Position 1 would end the enumeration on a connected filter. Here it gives E_UNEXPECTED too, so
  // the connection is checked before the position.
  EXPECT_EQ(E_UNEXPECTED, f->GetMediaType(1, &mt));
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(S_OK, CMemAllocator::Create(&alloc));
  ALLOCATOR_PROPERTIES props{};
  EXPECT_EQ(E_UNEXPECTED, f->DecideBufferSize(alloc, &props));
  // Even after an input type was checked: the pin is what counts.
  const CMediaType in = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  // Accepting a type does not connect the pin, so the calls below must answer as they did before
  // it.
  ASSERT_EQ(S_OK, f->CheckInputType(&in));
  EXPECT_EQ(E_UNEXPECTED, f->GetMediaType(0, &mt));
  EXPECT_EQ(E_UNEXPECTED, f->DecideBufferSize(alloc, &props));
  alloc->Release();
}

TEST(AudioDelayFilter, InputTypeChecks) {
  TestPtr<IBaseFilter> hold;
  CAudioDelayFilter* f = NewDelay();
  f->NonDelegatingAddRef();
  hold.reset(f);
  for (const InputTypeRow& r : InputTypeRows()) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.expected, f->CheckInputType(&r.type));
  }
}

// The check is not symmetrical: the input has to be the plain 18-byte format block and the output
// the 40-byte extensible one, both describing the same audio.
TEST(AudioDelayFilter, TransformCheckWantsTheSameLayoutInA40ByteBlock) {
  TestPtr<IBaseFilter> hold;
  CAudioDelayFilter* f = NewDelay();
  f->NonDelegatingAddRef();
  hold.reset(f);
  const CMediaType in = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  CMediaType nullFormatType = MakeExtensibleType(2, 44100, 16);
  // Changes only the format type GUID; the 40-byte block stays in place and is still what gets
  // compared.
  nullFormatType.SetFormatType(&GUID_NULL);
  CMediaType oddAlign = MakeExtensibleType(2, 44100, 16);
  // Two 16-bit channels take 4 bytes per frame, so 8 contradicts the other fields, which are left
  // alone.
  reinterpret_cast<WAVEFORMATEX*>(oddAlign.Format())->nBlockAlign = 8;
  CMediaType floatIn = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  // Only the subtype says float here; the format block still describes 16-bit PCM.
  floatIn.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
  struct Row {
    const char* what;
    CMediaType in, out;
    HRESULT expected;
  };
  // Each rejected row changes one side of the first row's pair. The "40-byte input" row has equal
  // types on both sides and is refused all the same.
  const Row rows[] = {
      {"same layout", in, MakeExtensibleType(2, 44100, 16), S_OK},
      {"GUID_NULL format type", in, nullFormatType, S_OK},
      {"18-byte output", in, MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16), VFW_E_TYPE_NOT_ACCEPTED},
      {"other channel count", in, MakeExtensibleType(1, 44100, 16), VFW_E_TYPE_NOT_ACCEPTED},
      {"other rate", in, MakeExtensibleType(2, 48000, 16), VFW_E_TYPE_NOT_ACCEPTED},
      {"other bits", in, MakeExtensibleType(2, 44100, 24), VFW_E_TYPE_NOT_ACCEPTED},
      {"other block align", in, oddAlign, VFW_E_TYPE_NOT_ACCEPTED},
      {"40-byte input", MakeExtensibleType(2, 44100, 16), MakeExtensibleType(2, 44100, 16), VFW_E_TYPE_NOT_ACCEPTED},
      {"float subtype input", floatIn, MakeExtensibleType(2, 44100, 16), VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.expected, f->CheckTransform(&r.in, &r.out));
  }
}

// Times and media times move earlier by the delay; data and flags pass unchanged. The large
// delays are the ones whose product with 10000 does not fit in 32 bits.
TEST(AudioDelayFilter, ShiftsTimesAndMediaTimesByTheDelay) {
  struct Row {
    LONG delayMs;
    REFERENCE_TIME start, stop;
    REFERENCE_TIME expectedStart, expectedStop;
  };
  // A millisecond is 10000 units of 100 ns, so 250 ms takes 2,500,000 off 10,000,000 and leaves
  // 7,500,000. A negative delay moves times later, and a result below zero is kept, not raised to
  // 0. 214749 is the smallest delay whose product, 2,147,490,000, exceeds the 32-bit maximum of
  // 2,147,483,647; 214748 still fits.
  const Row rows[] = {
      {250, 10000000, 10100000, 7500000, 7600000},
      {-100, 10000000, 10100000, 11000000, 11100000},
      {0, 10000000, 10100000, 10000000, 10100000},
      {250, 0, 100000, -2500000, -2400000},
      // 300 s: 3,000,000,000 units, which wraps to -1,294,967,296 in 32 bits.
      {300000, 4000000000LL, 4000100000LL, 1000000000LL, 1000100000LL},
      {-300000, 0, 100000, 3000000000LL, 3000100000LL},
      {214749, 3000000000LL, 3000100000LL, 852510000LL, 852610000LL},
      {INT_MAX, 0, 1, -21474836470000LL, -21474836469999LL},
      {INT_MIN, 0, 1, 21474836480000LL, 21474836480001LL},
  };
  // One connected chain serves all rows, so each new delay has to apply to the next sample without
  // a reconnection.
  Chain<CAudioDelayFilter> chain(NewDelay(), MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16));
  ASSERT_TRUE(chain.Ready());
  // Includes both ends of the 16-bit range, so any scaling or clipping of the samples would show.
  const std::vector<BYTE> data = Pcm({1, -2, 300, -32768, 32767, 0});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.delayMs);
    chain.filter->SetDelay(r.delayMs);
    const ReceivedSample got = chain.PushOne(
        TestSample::Bytes(data).Times(r.start, r.stop).MediaTimes(r.start, r.stop).Sync(false).Preroll(true));
    EXPECT_EQ(data, got.data);
    EXPECT_EQ(S_OK, got.timeResult);
    EXPECT_EQ(r.expectedStart, got.start);
    EXPECT_EQ(r.expectedStop, got.stop);
    EXPECT_EQ(S_OK, got.mediaTimeResult);
    // Media times were sent with the same values as the times, so the same expected numbers hold
    // for both.
    EXPECT_EQ(r.expectedStart, got.mediaStart);
    EXPECT_EQ(r.expectedStop, got.mediaStop);
    EXPECT_FALSE(got.syncPoint);
    EXPECT_TRUE(got.preroll);
    EXPECT_FALSE(got.discontinuity);
  }
}

// A sample with a start time only moves as well (and keeps having no stop time); media times
// move only when present; a sample without times gets none.
TEST(AudioDelayFilter, PartialTimesMoveToo) {
  Chain<CAudioDelayFilter> chain(NewDelay(), MakeAudioType(WAVE_FORMAT_PCM, 1, 8000, 8));
  ASSERT_TRUE(chain.Ready());
  chain.filter->SetDelay(250);

  ReceivedSample got = chain.PushOne(TestSample::Bytes({1, 2}).StartOnly(10000000));
  // VFW_S_NO_STOP_TIME is a success code, so the exact value is compared; a FAILED test could not
  // tell it from S_OK.
  EXPECT_EQ(VFW_S_NO_STOP_TIME, got.timeResult);
  EXPECT_EQ(7500000, got.start);
  EXPECT_NE(S_OK, got.mediaTimeResult);

  // The sample before this one had a start time. The output side has a single buffer, so this also
  // shows that nothing of the earlier time stays in it.
  got = chain.PushOne(TestSample::Bytes({3}).MediaTimes(5000000, 6000000));
  EXPECT_TRUE(FAILED(got.timeResult)) << "no times in, none out";
  EXPECT_EQ(S_OK, got.mediaTimeResult);
  EXPECT_EQ(2500000, got.mediaStart);
  EXPECT_EQ(3500000, got.mediaStop);

  // The reverse case: the previous sample left media times behind, and this one must come out
  // without them.
  got = chain.PushOne(TestSample::Bytes({4}).Times(10000000, 10100000));
  EXPECT_EQ(7500000, got.start);
  EXPECT_NE(S_OK, got.mediaTimeResult) << "no media times in, none out";

  // Shifts past the ends of the 64-bit range stop there.
  constexpr REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
  constexpr REFERENCE_TIME kMin = std::numeric_limits<REFERENCE_TIME>::min();
  chain.filter->SetDelay(-1000);
  // A delay of -1000 ms adds 10,000,000 units, far more than the 5 and 1 left below the maximum.
  // Both times stop at kMax, so the sample's length shrinks from 4 units to 0.
  got = chain.PushOne(TestSample::Bytes({5}).Times(kMax - 5, kMax - 1));
  EXPECT_EQ(kMax, got.start);
  EXPECT_EQ(kMax, got.stop);
  chain.filter->SetDelay(1000);
  // The same limit at the lower end: only 5 units remain above kMin, and the missing stop time
  // stays missing.
  got = chain.PushOne(TestSample::Bytes({6}).StartOnly(kMin + 5));
  EXPECT_EQ(VFW_S_NO_STOP_TIME, got.timeResult);
  EXPECT_EQ(kMin, got.start);
}

TEST(AudioDelayFilter, FlagsAndPerSampleTypePass) {
  const CMediaType type = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
  Chain<CAudioDelayFilter> chain(NewDelay(), type);
  ASSERT_TRUE(chain.Ready());
  struct Row {
    bool sync, preroll, discontinuity;
  };
  // Each flag is set alone once, so a flag copied into another's place shows up; the last row sets
  // all three together.
  for (const Row r : {Row{true, false, false}, Row{false, true, false}, Row{false, false, true}, Row{true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << r.sync << r.preroll << r.discontinuity);
    const ReceivedSample got = chain.PushOne(
        TestSample::Bytes(Pcm({5, 6})).Times(0, 10).Sync(r.sync).Preroll(r.preroll).Discontinuity(r.discontinuity));
    EXPECT_EQ(r.sync, got.syncPoint);
    EXPECT_EQ(r.preroll, got.preroll);
    EXPECT_EQ(r.discontinuity, got.discontinuity);
    EXPECT_FALSE(got.mediaType.has_value());
  }
  // The attached type equals the connected one, yet it must still arrive on the sample and not be
  // dropped as no change.
  const ReceivedSample typed = chain.PushOne(TestSample::Bytes(Pcm({7, 8})).Times(0, 10).Type(type));
  ASSERT_TRUE(typed.mediaType.has_value());
  EXPECT_TRUE(*typed.mediaType == type);
  EXPECT_FALSE(chain.PushOne(TestSample::Bytes(Pcm({9, 10})).Times(10, 20)).mediaType.has_value())
      << "a type change belongs to one sample only";
}

// The one output buffer holds the largest sample upstream sends (the size its allocator really
// gives its buffers) and at least one second of audio as nAvgBytesPerSec states it; a rate of 0
// or beyond the LONG range states nothing. A sample as large as upstream's buffer passes whole.
TEST(AudioDelayFilter, BufferHoldsTheLargestSampleUpstreamSends) {
  // Changes the stated byte rate only. The rest still describes 44100 Hz stereo, so the expected
  // size shows which field the filter reads.
  const auto withRate = [](DWORD bytesPerSecond) {
    CMediaType mt = MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16);
    reinterpret_cast<WAVEFORMATEX*>(mt.Format())->nAvgBytesPerSec = bytesPerSecond;
    return mt;
  };
  struct Row {
    const char* what;
    CMediaType type;
    LONG upstreamSize, upstreamAlign;
    LONG expected;
  };
  // The larger of the two sizes wins: 8-bit mono at 8 kHz needs 8000 bytes a second, so upstream's
  // 65536 decides. 0x80000000 is one more than a LONG can hold and would turn negative, so
  // upstream's 4096 is used. In the last row 1001 rounded up to a multiple of 16 is 1008.
  const Row rows[] = {
      {"one second, more than upstream's buffer", MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16), 4096, 1, 176400},
      {"upstream's buffer, more than one second", MakeAudioType(WAVE_FORMAT_PCM, 1, 8000, 8), 65536, 1, 65536},
      {"16-bit mono at 8 kHz", MakeAudioType(WAVE_FORMAT_PCM, 1, 8000, 16), 65536, 1, 65536},
      {"no rate stated", withRate(0), 4096, 1, 4096},
      {"a rate of 2^31 bytes", withRate(0x80000000u), 4096, 1, 4096},
      {"the largest rate", withRate(0xFFFFFFFFu), 4096, 1, 4096},
      {"upstream's size as its allocator rounded it", withRate(0), 1001, 16, 1008},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new chain for each row, because buffer sizes are settled while the pins connect.
    Chain<CAudioDelayFilter> chain(NewDelay(), r.type, r.upstreamSize, r.upstreamAlign);
    ASSERT_TRUE(chain.Ready()) << std::hex << chain.inputResult << " " << chain.outputResult << " "
                               << chain.pauseResult;
    const ALLOCATOR_PROPERTIES props = chain.sink->AllocatorProperties();
    EXPECT_EQ(1, props.cBuffers);
    EXPECT_EQ(r.expected, props.cbBuffer);
    // Sized from the buffer that upstream really got, which may be larger than the row asked for,
    // as with 1008 for 1001.
    std::vector<BYTE> data(static_cast<size_t>(chain.SourceBufferSize()));
    ASSERT_GE(data.size(), static_cast<size_t>(r.upstreamSize));
    // Gives 7, 20, 33 and so on. As 13 is odd, 256 bytes pass before the pattern repeats, so
    // shifted or cut data does not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13 + 7);
    EXPECT_EQ(data, chain.PushOne(TestSample::Bytes(data).Times(0, 15000000)).data);
    // An empty sample straight after a full one: the output length has to be set anew for each
    // sample, or the old size would remain.
    EXPECT_TRUE(chain.PushOne(TestSample::Bytes({}).Times(0, 1)).data.empty());
  }
}

// A flag query answering neither S_OK nor S_FALSE fails the transform.
TEST(AudioDelayFilter, OddFlagAnswerFailsTheTransform) {
  TestPtr<IBaseFilter> hold;
  CAudioDelayFilter* f = NewDelay();
  f->NonDelegatingAddRef();
  hold.reset(f);
  for (auto flag : {OddFlagSample::Flag::SyncPoint, OddFlagSample::Flag::Preroll, OddFlagSample::Flag::Discontinuity}) {
    SCOPED_TRACE(static_cast<int>(flag));
    // Transform is called directly with hand-made samples, so no pins need to be connected. The
    // output starts empty in a 16-byte buffer.
    IMediaSample* inner = MakeSample({1, 2, 3, 4}, 16);
    IMediaSample* out = MakeSample({}, 16);
    ASSERT_TRUE(inner && out);
    OddFlagSample in(inner, flag, E_FAIL);
    EXPECT_EQ(E_UNEXPECTED, f->Transform(&in, out));
    // The same wrapper and flag with the ordinary answer for a cleared flag. Its success shows
    // that the failure above came from the answer, not from the wrapper.
    OddFlagSample fine(inner, flag, S_FALSE);
    EXPECT_EQ(S_OK, f->Transform(&fine, out));
    EXPECT_EQ(4, out->GetActualDataLength());
    inner->Release();
    out->Release();
  }
}

// The host changes the delay while the streaming thread transforms: each sample is shifted
// wholly by one of the delays (its start and stop by the same amount).
TEST(AudioDelayFilter, DelayChangesWhileStreamingShiftWholeSamples) {
  Chain<CAudioDelayFilter> chain(NewDelay(), MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16));
  ASSERT_TRUE(chain.Ready());
  // Set before the thread starts, since a sample shifted by the initial delay of 0 would match
  // neither value accepted below.
  chain.filter->SetDelay(100);
  std::atomic<bool> done{false};
  std::thread host([&] {
    // Alternates between 100 ms and 300000 ms, which are 1,000,000 and 3,000,000,000 units. The
    // second does not fit in 32 bits, so a wrapped product would show as well.
    for (LONG i = 0; !done; ++i) chain.filter->SetDelay(i % 2 == 0 ? 100 : 300000);
  });
  constexpr int kSamples = 400;
  for (int i = 0; i < kSamples; ++i)
    ASSERT_EQ(S_OK, chain.src->Push(TestSample::Bytes(Pcm({1, 2})).Times(5000000000LL, 5000100000LL)));
  // The host thread has to end before chain, which it uses by reference, goes out of scope.
  done = true;
  host.join();
  const auto samples = chain.sink->Samples();
  ASSERT_EQ(static_cast<size_t>(kSamples), samples.size());
  for (const ReceivedSample& s : samples) {
    // The pushed start is 5,000,000,000, so the difference is the delay that this sample received.
    const REFERENCE_TIME shift = 5000000000LL - s.start;
    ASSERT_TRUE(shift == 1000000 || shift == 3000000000LL) << shift;
    // The pushed length was 100,000 units. Had start and stop used different delays, it would be
    // off by 2,999,000,000.
    ASSERT_EQ(100000, s.stop - s.start);
  }
}

TEST(AudioDelayFilter, InterfacesSettingAndPages) {
  Chain<CAudioDelayFilter> chain(NewDelay(), MakeAudioType(WAVE_FORMAT_PCM, 2, 44100, 16));
  ASSERT_TRUE(chain.Ready());
  IBaseFilter* base = static_cast<IBaseFilter*>(chain.filter);
  IAudioDelayFilter* delay = nullptr;
  ASSERT_EQ(S_OK, base->QueryInterface(IID_IAudioDelayFilter, reinterpret_cast<void**>(&delay)));
  ISpecifyPropertyPages* pages = nullptr;
  ASSERT_EQ(S_OK, base->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)));
  void* none = reinterpret_cast<void*>(1);
  // The filter does not offer IPersistStream, so a graph cannot store its settings through that
  // interface.
  EXPECT_EQ(E_NOINTERFACE, base->QueryInterface(IID_IPersistStream, &none));
  EXPECT_EQ(E_POINTER, base->QueryInterface(IID_IAudioDelayFilter, nullptr));

  // Starts at -1 so that the 0 expected below must have been written by GetSetting.
  LONGLONG value = -1;
  EXPECT_EQ(E_POINTER, delay->GetSetting(nullptr));
  EXPECT_EQ(S_OK, delay->GetSetting(&value));
  EXPECT_EQ(0, value);
  // With the output connected this asks the graph to reconnect (this graph declines): S_OK
  // whatever the graph says, and streaming goes on.
  EXPECT_EQ(S_OK, delay->SetSetting(0x123456789ALL));
  EXPECT_EQ(S_OK, delay->GetSetting(&value));
  // The value needs 37 bits, so a setting cut to 32 bits on the way in or out would not compare
  // equal.
  EXPECT_EQ(0x123456789ALL, value);
  // Only the data is compared: the point is that samples still flow after the setting has changed.
  EXPECT_EQ(Pcm({1, 2}), chain.PushOne(TestSample::Bytes(Pcm({1, 2})).Times(0, 10)).data);

  CAUUID ids{};
  ASSERT_EQ(S_OK, pages->GetPages(&ids));
  ASSERT_EQ(1u, ids.cElems);
  EXPECT_EQ(CLSID_AudioDelayPropertyPage, ids.pElems[0]);
  // GetPages allocates the array with COM's task allocator and leaves it to the caller to free.
  CoTaskMemFree(ids.pElems);
  EXPECT_EQ(E_POINTER, pages->GetPages(nullptr));
  // Each successful QueryInterface added a reference, which is given back here.
  delay->Release();
  pages->Release();
}

}  // namespace
