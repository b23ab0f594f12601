// The audio renderer on a hand-built graph: a push source, the renderer, a manual clock, and
// the capture hook recording what it plays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "DshowTestHarness.h"
#include "audio_capture.h"
#include "platform/media/audio/DSoundRenderer.h"
#include "platform/media/audio/PcmFormat.h"

namespace fw::media {
namespace {

// No test ever reaches a sound server.
const bool kSilent = [] { return ::setenv("FRAMEWELL_AUDIO", "silent", 1) == 0; }();

constexpr REFERENCE_TIME kBase = 1000000;   // base time of every run below
// UNITS is one second in steps of 100 ns, so this is 1000000; 4800 frames at 48 kHz fill exactly
// that time.
constexpr REFERENCE_TIME k100ms = UNITS / 10;
constexpr std::chrono::seconds kPatience{30};  // generous: a loaded CI machine

// The index counts samples, not frames, so left and right differ and a swapped channel would show.
// It wraps at 2000 to keep values inside 16 bits: from 100 the highest is 100 + 1999 * 7 = 14093,
// while 9600 samples without the wrap would overflow.
std::vector<BYTE> S16Ramp(size_t frames, WORD channels, int16_t first = 100) {
  std::vector<BYTE> bytes(frames * channels * 2);
  for (size_t i = 0; i < frames * channels; ++i) {
    const auto v = static_cast<int16_t>(first + static_cast<int>(i % 2000) * 7);
    std::memcpy(bytes.data() + 2 * i, &v, 2);
  }
  return bytes;
}

// Computes the expected bytes with the gain functions of PcmFormat.h, so a match shows which gains
// were applied and to which frames, not that the gain arithmetic is right. A trailing partial
// frame is not scaled and stays zero in the result.
std::vector<BYTE> Scaled(const CMediaType& type, const std::vector<BYTE>& in, LONG volume, LONG balance) {
  PcmFormat f;
  EXPECT_TRUE(ParsePcmFormat(type, &f));
  std::vector<BYTE> out(in.size());
  ApplyGains(f, ChannelGains(f, volume, balance), in.data(), out.data(), in.size() / f.blockAlign);
  return out;
}

// Runs f on another thread, so that a call which blocks too long is reported as false. The future
// of std::async joins in its destructor, so this returns only after f has ended, even past the
// limit; what f captured by reference must live just as long as the call.
template <typename F>
bool FinishesWithin(F&& f, std::chrono::seconds limit = kPatience) {
  auto done = std::async(std::launch::async, std::forward<F>(f));
  return done.wait_for(limit) == std::future_status::ready;
}

// One connected source and renderer with everything around them. Members are destroyed in reverse
// order of declaration, so moving one changes the teardown: the graph has to go before the filters
// it holds, and the capture after the renderer that reports to it.
struct Rig {
  explicit Rig(const CMediaType& type, bool withClock = true) : type(type) {
    // The variable is set during static initialization, where a failure could not be reported;
    // checking it here makes it fail the test that builds the rig.
    EXPECT_TRUE(kSilent);
    src.reset(TestPushSource::Create(type, 4, 256 * 1024));
    CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(renderer.out()));
    // A borrowed view of the object that renderer owns, needed for the members that IBaseFilter
    // lacks. It takes no reference and must not be released.
    audio = dynamic_cast<CDSoundRender*>(renderer.get());
    EXPECT_NE(audio, nullptr);
    graph.Add(src.get(), u"Source");
    graph.Add(renderer.get(), u"AudioRender");
    // The result is kept rather than asserted, because some tests expect the connection to be
    // refused. A test that needs it checks it before starting.
    connected = graph.Connect(src->OutputPin(), audio->GetInputPin());
    // Without a clock no sample is held back until its start time, so those tests can push
    // synchronously and look at the recording straight after. With the clock, time moves only when
    // a test sets it, and pushes that may wait have to be asynchronous.
    if (withClock) graph.SetClock(clock);
  }
  // The order matters. Stopping lets go of a streaming thread that waits in the renderer, and only
  // then can the source become idle; the other way round, a sample due in an hour would hang the
  // teardown. The clock's creation reference is given up last, when nothing waits on it any more.
  ~Rig() {
    graph.Stop();
    src->WaitIdle();
    clock->Release();
  }
  HRESULT SetRate(double rate) {
    TestPtr<IMediaSeeking> seeking;
    renderer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.out()));
    return seeking ? seeking->SetRate(rate) : E_NOINTERFACE;
  }
  // Only a failure of Pause ends the start. A renderer that has no data yet may answer S_FALSE,
  // which is normal here since the source delivers only after this call; callers therefore test
  // with SUCCEEDED and not for S_OK.
  HRESULT Start() {
    HRESULT hr = graph.Pause();
    if (FAILED(hr)) return hr;
    return graph.Run(kBase);
  }
  // A copy of the first stream's chunks, or an empty list while nothing has been played. Streams
  // begun later, as after a format change, are not included.
  std::vector<AudioCaptureRecorder::Chunk> Chunks() {
    auto streams = capture.recorder.Streams();
    return streams.empty() ? std::vector<AudioCaptureRecorder::Chunk>{} : streams[0].chunks;
  }

  ScopedAudioCapture capture;  // outlives the renderer
  CMediaType type;
  CManualClock* clock = CManualClock::Create(kBase);
  TestPtr<TestPushSource> src;
  TestPtr<IBaseFilter> renderer;
  CDSoundRender* audio = nullptr;
  HRESULT connected = E_FAIL;
  TestGraph graph;  // destroyed first: stops and disconnects
};

TEST(AudioRenderer, PlaysEachBufferWhenTheClockReachesItsStartScaledByTheRate) {
  for (double rate : {1.0, 2.0, 0.5}) {
    SCOPED_TRACE(rate);
    Rig rig(MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16));
    ASSERT_EQ(rig.connected, S_OK);
    ASSERT_EQ(rig.SetRate(rate), S_OK);
    const std::vector<BYTE> block = S16Ramp(4800, 2);  // 100 ms
    ASSERT_TRUE(SUCCEEDED(rig.Start()));  // the source pushes only once active
    std::vector<std::future<HRESULT>> pushes;
    // Later buffers wait for the clock, so a synchronous push would block the thread that has to
    // move it. The futures are kept to check each result at the end.
    for (int k = 0; k < 4; ++k) pushes.push_back(rig.src->PushAsync(TestSample::Bytes(block).Times(k * k100ms, (k + 1) * k100ms)));
    rig.src->EndOfStreamAsync();

    // Stream time is divided by the rate before the base is added. Buffer 1 starts at 1000000, so
    // it is due at 2000000 at rate 1, at 1500000 at rate 2 and at 3000000 at rate 0.5.
    auto dueOf = [&](REFERENCE_TIME streamTime) { return kBase + static_cast<REFERENCE_TIME>(streamTime / rate); };
    ASSERT_TRUE(rig.capture.recorder.WaitForChunks(1, kPatience));  // stream time 0 is due at once
    for (size_t k = 1; k <= 4; ++k) {
      // Buffer k (k == 4: the end of the last one, for end of stream) waits on the clock.
      const REFERENCE_TIME due = dueOf(static_cast<REFERENCE_TIME>(k) * k100ms);
      // Moving the clock before the renderer has asked to be woken would prove nothing, so each
      // step first waits for the pending advise. The second wait, at 100 ns before the due time,
      // shows that the renderer is still waiting and that the chunk count is not merely read too
      // early.
      rig.clock->WaitForPendingAdvisesForTesting(1);
      rig.clock->SetTime(due - 1);
      rig.clock->WaitForPendingAdvisesForTesting(1);
      EXPECT_EQ(rig.Chunks().size(), k);
      EXPECT_EQ(rig.graph.CountEvents(EC_COMPLETE), 0u);
      rig.clock->SetTime(due);
      if (k < 4) {
        ASSERT_TRUE(rig.capture.recorder.WaitForChunks(k + 1, kPatience));
      }
    }
    rig.graph.WaitForEvent(EC_COMPLETE);
    EXPECT_TRUE(rig.capture.recorder.WaitForEndOfStream(1, kPatience));
    const auto chunks = rig.Chunks();
    ASSERT_EQ(chunks.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_TRUE(chunks[k].hasTime);
      // The recorded start stays in the sample's own time at every rate; only the clock time at
      // which it was played is scaled.
      EXPECT_EQ(chunks[k].start, static_cast<REFERENCE_TIME>(k) * k100ms);
      EXPECT_EQ(chunks[k].clockTime, dueOf(chunks[k].start)) << "buffer " << k;
      EXPECT_EQ(chunks[k].rate, rate);
    }
    std::vector<BYTE> expected;
    for (int k = 0; k < 4; ++k) expected.insert(expected.end(), block.begin(), block.end());
    // The rate changes when buffers are played, not their content: at the default volume the bytes
    // arrive unaltered, in order and without resampling.
    EXPECT_TRUE(rig.capture.recorder.AllBytes() == expected);
    for (auto& p : pushes) EXPECT_EQ(p.get(), S_OK);
  }
}

// Without time stamps the length of the data sets the pace: 4800 frames at 48 kHz last 100 ms, so
// buffer 1 is due at 2000000 and buffer 2 at 3000000. The clock stands still until the test has
// seen that the next buffer is waiting.
TEST(AudioRenderer, UntimedBuffersFollowEachOtherAtTheClocksPace) {
  Rig rig(MakeAudioType(WAVE_FORMAT_PCM, 1, 48000, 16));
  ASSERT_EQ(rig.connected, S_OK);
  const std::vector<BYTE> block = S16Ramp(4800, 1);  // 100 ms
  ASSERT_TRUE(SUCCEEDED(rig.Start()));
  for (int k = 0; k < 3; ++k) rig.src->PushAsync(TestSample::Bytes(block));
  ASSERT_TRUE(rig.capture.recorder.WaitForChunks(1, kPatience));
  for (size_t k = 1; k < 3; ++k) {
    rig.clock->WaitForPendingAdvisesForTesting(1);
    EXPECT_EQ(rig.Chunks().size(), k);
    rig.clock->SetTime(kBase + static_cast<REFERENCE_TIME>(k) * k100ms);
    ASSERT_TRUE(rig.capture.recorder.WaitForChunks(k + 1, kPatience));
  }
  for (const auto& c : rig.Chunks()) EXPECT_FALSE(c.hasTime);
}

TEST(AudioRenderer, PauseDuringTheLastBufferHoldsEndOfStreamUntilItHasPlayed) {
  Rig rig(MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16));
  ASSERT_EQ(rig.connected, S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Start()));
  rig.src->PushAsync(TestSample::Bytes(S16Ramp(4800, 2)).Times(0, k100ms));
  rig.src->EndOfStreamAsync();
  ASSERT_TRUE(rig.capture.recorder.WaitForChunks(1, kPatience));
  rig.clock->WaitForPendingAdvisesForTesting(1);  // end of stream waits for the end at 100 ms
  rig.clock->SetTime(kBase + k100ms / 2);

  rig.graph.Pause();
  FILTER_STATE state;
  // End of stream is still held back at this point, so a pause that waited for it would run into
  // the 20 second limit and not give S_OK.
  EXPECT_EQ(rig.graph.GetState(20000, &state), S_OK) << "the pause completes while end of stream waits";
  EXPECT_EQ(rig.graph.CountEvents(EC_COMPLETE), 0u);
  // Run on with the 50 ms played so far; the last 50 ms are still to come.
  const REFERENCE_TIME base = rig.clock->Now() - k100ms / 2;
  ASSERT_TRUE(SUCCEEDED(rig.graph.Run(base)));
  // The clock stood at 1500000, so the new base is 1000000 and the end falls at 2000000. A fresh
  // advise must appear after the restart, since end of stream has to wait again for the remaining
  // half.
  rig.clock->WaitForPendingAdvisesForTesting(1);
  EXPECT_EQ(rig.graph.CountEvents(EC_COMPLETE), 0u);
  rig.clock->SetTime(base + k100ms);
  rig.graph.WaitForEvent(EC_COMPLETE);
  // The count guards against a second completion, one from the wait before the pause and one from
  // the wait after it.
  EXPECT_EQ(rig.graph.CountEvents(EC_COMPLETE), 1u);
}

// Nine combinations of what the streaming thread waits for and what interrupts it. The clock is
// never moved here, so the thread can be released only by the action itself.
TEST(AudioRenderer, StopAndFlushNeverWaitForTheBlockedStreamingThread) {
  enum class Blocked { OnASample, OnEndOfStream, OnAnUntimedSample };
  enum class Action { Stop, Flush, Destroy };
  for (Blocked blocked : {Blocked::OnASample, Blocked::OnEndOfStream, Blocked::OnAnUntimedSample}) {
    for (Action action : {Action::Stop, Action::Flush, Action::Destroy}) {
      // The tens digit is the kind of wait and the units digit the action: 12 is end of stream
      // interrupted by destruction.
      SCOPED_TRACE(static_cast<int>(blocked) * 10 + static_cast<int>(action));
      // Held by pointer so that the Destroy case can tear the rig down in the middle of the test;
      // afterwards the pointer is null, which the checks at the end of the loop rely on.
      auto rig = std::make_unique<Rig>(MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16));
      ASSERT_EQ(rig->connected, S_OK);
      const std::vector<BYTE> block = S16Ramp(4800, 2);
      ASSERT_TRUE(SUCCEEDED(rig->Start()));
      std::future<HRESULT> last;
      switch (blocked) {
        case Blocked::OnASample:
          last = rig->src->PushAsync(TestSample::Bytes(block).Times(3600 * UNITS, 3601 * UNITS));  // an hour away
          break;
        case Blocked::OnEndOfStream:
          // The buffer starts at 0 and plays at once, but it claims to last an hour, so the end of
          // stream behind it is what blocks.
          rig->src->PushAsync(TestSample::Bytes(block).Times(0, 3600 * UNITS));
          last = rig->src->EndOfStreamAsync();
          break;
        case Blocked::OnAnUntimedSample:
          // The first untimed buffer plays at once; the second has to wait until its 100 ms are
          // over.
          rig->src->PushAsync(TestSample::Bytes(block));
          last = rig->src->PushAsync(TestSample::Bytes(block));
          break;
      }
      // Without this the action could come before the thread blocks, and the test would pass
      // without trying the case.
      rig->clock->WaitForPendingAdvisesForTesting(1);
      switch (action) {
        case Action::Stop:
          EXPECT_TRUE(FinishesWithin([&] { rig->graph.Stop(); }));
          break;
        case Action::Flush:
          EXPECT_TRUE(FinishesWithin([&] { rig->src->BeginFlush(); }));
          break;
        case Action::Destroy:
          EXPECT_TRUE(FinishesWithin([&] { rig.reset(); }));
          break;
      }
      ASSERT_EQ(last.wait_for(kPatience), std::future_status::ready) << "the streaming thread was let go";
      if (rig) {
        // An interrupted end of stream is dropped, not delivered early, so no completion may be
        // reported in any case.
        EXPECT_EQ(rig->graph.CountEvents(EC_COMPLETE), 0u);
        if (action == Action::Flush) rig->src->EndFlush();
      }
    }
  }
}

TEST(AudioRenderer, VolumeAndBalanceAreAppliedToWhatIsPlayed) {
  const CMediaType type = MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16);
  Rig rig(type, /*withClock=*/false);
  ASSERT_EQ(rig.connected, S_OK);
  TestPtr<IBasicAudio> basic;
  ASSERT_EQ(rig.renderer->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(basic.out())), S_OK);
  // The limits are inclusive: volume runs from -10000 to 0 and balance from -10000 to 10000, in
  // hundredths of a decibel. The values here lie one step outside.
  EXPECT_EQ(basic->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(basic->put_Volume(-10001), E_INVALIDARG);
  EXPECT_EQ(basic->put_Balance(10001), E_INVALIDARG);
  EXPECT_EQ(basic->put_Balance(-10001), E_INVALIDARG);
  EXPECT_EQ(basic->get_Volume(nullptr), E_POINTER);

  struct Row {
    LONG volume, balance;
  };
  const Row rows[] = {{0, 0}, {-600, 0}, {0, -600}, {-1200, 3000}, {-10000, 0}, {0, 10000}};
  ASSERT_TRUE(SUCCEEDED(rig.Start()));
  const std::vector<BYTE> block = S16Ramp(480, 2, -7000);
  std::vector<BYTE> expected;
  for (const Row& row : rows) {
    ASSERT_EQ(basic->put_Volume(row.volume), S_OK);
    ASSERT_EQ(basic->put_Balance(row.balance), S_OK);
    // No row uses 1, so a getter that leaves its argument alone fails the comparison.
    LONG v = 1, b = 1;
    basic->get_Volume(&v);
    basic->get_Balance(&b);
    EXPECT_EQ(v, row.volume);
    EXPECT_EQ(b, row.balance);
    // The push is synchronous, so the block is recorded before the next row changes the settings,
    // and each row's gains touch only its own block. All blocks carry the same times, which is
    // harmless without a clock.
    ASSERT_EQ(rig.src->Push(TestSample::Bytes(block).Times(0, k100ms / 10)), S_OK);
    const std::vector<BYTE> scaled = Scaled(type, block, row.volume, row.balance);
    expected.insert(expected.end(), scaled.begin(), scaled.end());
  }
  EXPECT_TRUE(rig.capture.recorder.AllBytes() == expected);
  // Silence is exact, and a left balance of 10000 leaves the right channel untouched.
  const auto bytes = rig.capture.recorder.AllBytes();
  const size_t blockBytes = block.size();
  // Block 4 is the row with volume -10000 and block 5 the one with balance 10000. A frame has four
  // bytes, left sample first, so offsets 0 and 1 must be zero and offsets 2 and 3 must equal the
  // source.
  for (size_t i = 4 * blockBytes; i < 5 * blockBytes; ++i) ASSERT_EQ(bytes[i], 0) << i;
  for (size_t i = 5 * blockBytes; i < 6 * blockBytes; i += 4) {
    ASSERT_EQ(bytes[i] | bytes[i + 1], 0) << "left of frame " << i / 4;
    ASSERT_EQ(std::memcmp(&bytes[i + 2], &block[i - 5 * blockBytes + 2], 2), 0) << "right of frame " << i / 4;
  }
  const auto chunks = rig.Chunks();
  ASSERT_EQ(chunks.size(), std::size(rows));
}

// Builds a consistent extensible format: six channels of 16 bits give a block of 12 bytes and
// 576000 bytes per second. The size field is 22, the bytes that follow the basic structure; the
// subtype is set both inside the format and on the media type, and the two must agree.
CMediaType ExtensibleType(WORD channels, WORD bits, DWORD mask, const GUID& sub) {
  WAVEFORMATEXTENSIBLE ext{};
  ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  ext.Format.nChannels = channels;
  ext.Format.nSamplesPerSec = 48000;
  ext.Format.wBitsPerSample = bits;
  ext.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  ext.Format.nAvgBytesPerSec = 48000u * ext.Format.nBlockAlign;
  ext.Format.cbSize = 22;
  ext.Samples.wValidBitsPerSample = bits;
  ext.dwChannelMask = mask;
  ext.SubFormat = sub;
  CMediaType mt = MakeMediaType(MEDIATYPE_Audio, sub);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&ext), sizeof ext);
  return mt;
}

TEST(AudioRenderer, EveryAcceptedLayoutPlaysInItsOwnFormat) {
  struct Row {
    const char* what;
    CMediaType type;
    bool accepted;
  };
  // Each mask has one bit per channel: 0x3F has six, 0x63F eight and 0x3FF ten. Eight channels is
  // the most that is accepted here; nine and ten are refused, with or without a mask.
  const Row rows[] = {
      {"u8 mono", MakeAudioType(WAVE_FORMAT_PCM, 1, 22050, 8), true},
      {"s24 stereo", MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 24), true},
      {"float stereo", MakeAudioType(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32), true},
      {"extensible 5.1 s16", ExtensibleType(6, 16, 0x3F, MEDIASUBTYPE_PCM), true},
      {"extensible 7.1 float", ExtensibleType(8, 32, 0x63F, MEDIASUBTYPE_IEEE_FLOAT), true},
      {"extensible 7.1 s24", ExtensibleType(8, 24, 0x63F, MEDIASUBTYPE_PCM), true},
      {"nine channels", MakeAudioType(WAVE_FORMAT_PCM, 9, 48000, 16), false},
      {"extensible ten channels", ExtensibleType(10, 16, 0x3FF, MEDIASUBTYPE_PCM), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig(row.type, /*withClock=*/false);
    // A refusal has to come at connection, before any data could flow, so nothing is started for
    // these rows.
    if (!row.accepted) {
      EXPECT_NE(rig.connected, S_OK);
      continue;
    }
    ASSERT_EQ(rig.connected, S_OK);
    TestPtr<IBasicAudio> basic;
    rig.renderer->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(basic.out()));
    // Gains other than zero make every format go through its own scaling code instead of a plain
    // copy.
    basic->put_Volume(-600);
    basic->put_Balance(-300);
    PcmFormat f;
    ASSERT_TRUE(ParsePcmFormat(row.type, &f));
    std::vector<BYTE> data(256u * f.blockAlign);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 37 + 11);
    // Arbitrary bytes read as floats would include NaNs and huge values, so the pattern is
    // replaced by samples from -0.5 to 0.49.
    if (f.kind == PcmSampleKind::F32) {
      for (size_t i = 0; i < data.size() / 4; ++i) {
        const float v = static_cast<float>(i % 100) / 100.0f - 0.5f;
        std::memcpy(&data[4 * i], &v, 4);
      }
    }
    ASSERT_TRUE(SUCCEEDED(rig.Start()));
    ASSERT_EQ(rig.src->Push(TestSample::Bytes(data).Times(0, UNITS / 1000)), S_OK);
    const auto streams = rig.capture.recorder.Streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].renderer, rig.audio->CaptureIdForTesting());
    EXPECT_EQ(streams[0].format.channels, f.channels);
    EXPECT_EQ(streams[0].format.bitsPerSample, f.bitsPerSample);
    EXPECT_EQ(streams[0].format.formatTag, f.formatTag);
    EXPECT_EQ(streams[0].format.extensible, f.extensible);
    EXPECT_EQ(streams[0].format.channelMask, f.channelMask);
    // Comparing bytes in the source format also shows that nothing was converted to another sample
    // size on the way.
    EXPECT_TRUE(streams[0].bytes == Scaled(row.type, data, -600, -300));
  }
}

TEST(AudioRenderer, PrerollSamplesAndPartialFramesAreNotPlayed) {
  Rig rig(MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16), /*withClock=*/false);
  ASSERT_EQ(rig.connected, S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Start()));
  const std::vector<BYTE> block = S16Ramp(100, 2);
  // A preroll sample is accepted with S_OK but leaves no chunk behind.
  ASSERT_EQ(rig.src->Push(TestSample::Bytes(block).Times(0, 10).Preroll(true)), S_OK);
  std::vector<BYTE> ragged = block;
  ragged.resize(block.size() + 3);  // three bytes of a frame that never completes
  // 403 bytes hold 100 whole frames of four bytes; the rest is dropped and not carried into the
  // next sample, so the recording equals the plain block.
  ASSERT_EQ(rig.src->Push(TestSample::Bytes(ragged).Times(10, 20)), S_OK);
  ASSERT_EQ(rig.src->Push(TestSample::Bytes({1, 2, 3})), S_OK);  // no whole frame at all
  EXPECT_TRUE(rig.capture.recorder.AllBytes() == block);
  EXPECT_EQ(rig.Chunks().size(), 1u);
}

TEST(AudioRenderer, APerSampleFormatChangeIsFollowed) {
  const CMediaType s16 = MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16);
  const CMediaType f32 = MakeAudioType(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32);
  Rig rig(s16, /*withClock=*/false);
  ASSERT_EQ(rig.connected, S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Start()));
  ASSERT_EQ(rig.src->Push(TestSample::Bytes(S16Ramp(10, 2)).Times(0, 10)), S_OK);
  // The type travels with the sample and needs no reconnection. Ten stereo float frames take 80
  // bytes, and the new format opens a second stream in the recording instead of adding to the
  // first.
  ASSERT_EQ(rig.src->Push(TestSample::Bytes(std::vector<BYTE>(80, 0)).Times(10, 20).Type(f32)), S_OK);
  const auto streams = rig.capture.recorder.Streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].format.bitsPerSample, 16);
  EXPECT_EQ(streams[1].format.formatTag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_EQ(streams[1].bytes.size(), 80u);
}

}  // namespace
}  // namespace fw::media
