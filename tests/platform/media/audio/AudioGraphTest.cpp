// Whole files through the filter graph manager into the framework's renderers, as the graph
// wrapper builds them: AddSourceFilter, CoCreateInstance of the renderer, RenderStream (which
// inserts parsers, splitters and decoders), a manual clock set as the graph's sync source.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DshowTestHarness.h"
#include "MediaFixtures.h"
#include "audio_capture.h"
#include "platform/media/audio/MidiRenderer.h"
#include "platform/media/audio/PcmFormat.h"

namespace fw::media {
namespace {

// Set while the program's static objects are initialised, so the variable is there before a test
// creates a renderer. The last argument replaces a value already in the environment, and the
// Playback constructor checks the result.
const bool kSilent = [] { return ::setenv("FRAMEWELL_AUDIO", "silent", 1) == 0; }();
constexpr REFERENCE_TIME kStart = 5 * UNITS;  // the manual clock's time when the graph first runs

// One filter graph with the interfaces the tests need and a manual clock as its sync source. A
// test calls Build once, then Run, and moves the clock to make data due. The filters and
// interfaces are smart pointers, while the clock is a plain pointer released in the destructor.
struct Playback {
  TestPtr<IGraphBuilder> graph;
  TestPtr<ICaptureGraphBuilder2> builder;
  TestPtr<IMediaControl> control;
  TestPtr<IMediaSeeking> seeking;
  TestPtr<IMediaEvent> events;
  TestPtr<IBasicAudio> basicAudio;
  TestPtr<IBaseFilter> source;
  TestPtr<IBaseFilter> renderer;
  CManualClock* clock = CManualClock::Create(kStart);

  Playback() {
    EXPECT_TRUE(kSilent);
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(graph.out()));
    CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                     reinterpret_cast<void**>(builder.out()));
    // Ties the builder to this graph, so that RenderStream works where the source and renderer
    // have been added.
    builder->SetFiltergraph(graph.get());
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.out()));
    graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.out()));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.out()));
    graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(basicAudio.out()));
    TestPtr<IMediaFilter> filter;
    graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(filter.out()));
    filter->SetSyncSource(clock);
  }
  ~Playback() {
    // Stops the graph while the clock reference and all the interfaces are still held, so that
    // streaming has ended before they are given up.
    if (control) control->Stop();
    clock->Release();
  }

  // Adds the source, then the renderer, and lets RenderStream join them with whatever filters are
  // needed between. The first failure is returned at once. The major type chooses the source's
  // output: a plain file reader offers a byte stream, while the MP4 rows ask for the audio.
  HRESULT Build(const std::string& path, const CLSID& rendererClass, const GUID& major) {
    const std::u16string wide = testing::ToUtf16(path);
    HRESULT hr = graph->AddSourceFilter(wide.c_str(), wide.c_str(), source.out());
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(rendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(renderer.out()));
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(renderer.get(), u"AudioRender");
    if (FAILED(hr)) return hr;
    return builder->RenderStream(nullptr, &major, source.get(), nullptr, renderer.get());
  }

  // True when EC_COMPLETE arrives within the timeout.
  bool WaitForComplete(long timeoutMs) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The timeout counts anew for each event, so other events can make the whole wait longer than
    // timeoutMs. Parameters are freed for each event before its code is looked at.
    while (events->GetEvent(&code, &p1, &p2, timeoutMs) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE) return true;
    }
    return false;
  }
};

std::vector<int16_t> AsS16(const std::vector<uint8_t>& bytes, WORD bits) {
  std::vector<int16_t> out;
  if (bits == 8) {
    // 8-bit samples are unsigned with silence at 128, so 0 becomes -32768, 128 becomes 0 and 255
    // becomes 32512.
    for (uint8_t b : bytes) out.push_back(static_cast<int16_t>((b - 128) * 256));
  } else {
    // Any other depth is taken as 16 bits in host byte order; an odd byte at the end is dropped.
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
  }
  return out;
}

TEST(AudioGraph, FilesPlayAsFfmpegDecodesThem) {
  struct Row {
    const char* fixture;
    GUID major;
    WORD channels;
    WORD bits;
    DWORD rate;
  };
  const Row rows[] = {
      {"pcm_s16_stereo.wav", MEDIATYPE_Stream, 2, 16, 48000},
      {"pcm_u8_mono.wav", MEDIATYPE_Stream, 1, 8, 22050},
      {"aac_stereo.mp4", MEDIATYPE_Audio, 2, 16, 48000},
      {"h264_aac_160x120.mp4", MEDIATYPE_Audio, 1, 16, 48000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    // Declared before play, so it is destroyed after it and still there when the graph is stopped
    // and released.
    ScopedAudioCapture capture;
    Playback play;
    ASSERT_EQ(play.Build(testing::MediaFixture(row.fixture), CLSID_DSoundRender, row.major), S_OK);
    ASSERT_TRUE(SUCCEEDED(play.control->Run()));
    play.clock->SetTime(kStart + 1000 * UNITS);  // every buffer is due: play as fast as they come
    ASSERT_TRUE(play.WaitForComplete(60000));
    const auto streams = capture.recorder.Streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].format.channels, row.channels);
    EXPECT_EQ(streams[0].format.bitsPerSample, row.bits);
    EXPECT_EQ(streams[0].format.samplesPerSec, row.rate);
    EXPECT_TRUE(streams[0].ended) << capture.recorder.EndOfStreamCount() << " chunks " << streams[0].chunks.size();
    // The reference is 16-bit for all files, so 8-bit output is widened first. Comparing inside
    // EXPECT_TRUE keeps a mismatch from printing whole sample arrays.
    EXPECT_TRUE(AsS16(streams[0].bytes, row.bits) == testing::ReferenceAudioS16(testing::MediaFixture(row.fixture)));
    // Buffers carry contiguous stream times from 0, and the position ends at the duration.
    ASSERT_FALSE(streams[0].chunks.empty());
    // The first buffer may start up to 50 ms from 0. After that each start must lie within 10,000
    // units, 1 ms, of the stop before it, which leaves room for rounding but not for a gap.
    EXPECT_LE(std::llabs(streams[0].chunks[0].start), UNITS / 20);
    for (size_t i = 1; i < streams[0].chunks.size(); ++i)
      EXPECT_LE(std::llabs(streams[0].chunks[i].start - streams[0].chunks[i - 1].stop), 10000) << i;
    LONGLONG position = 0, duration = 0;
    ASSERT_EQ(play.seeking->GetDuration(&duration), S_OK);
    ASSERT_EQ(play.seeking->GetCurrentPosition(&position), S_OK);
    // The clock is 1000 seconds on, far past the end of the file, so the position has to be held
    // at the duration.
    EXPECT_EQ(position, duration);
  }
}

TEST(AudioGraph, TheGraphsVolumeAndBalanceReachTheRenderer) {
  ScopedAudioCapture capture;
  Playback play;
  ASSERT_EQ(play.Build(testing::MediaFixture("pcm_s16_stereo.wav"), CLSID_DSoundRender, MEDIATYPE_Stream), S_OK);
  // Volume is in hundredths of a decibel, so -2000 is -20 dB. Both levels are set before Run, so
  // they must apply from the first sample.
  ASSERT_EQ(play.basicAudio->put_Volume(-2000), S_OK);
  ASSERT_EQ(play.basicAudio->put_Balance(600), S_OK);
  LONG volume = 0, balance = 0;
  EXPECT_EQ(play.basicAudio->get_Volume(&volume), S_OK);
  EXPECT_EQ(play.basicAudio->get_Balance(&balance), S_OK);
  EXPECT_EQ(volume, -2000);
  EXPECT_EQ(balance, 600);
  ASSERT_TRUE(SUCCEEDED(play.control->Run()));
  play.clock->SetTime(kStart + 1000 * UNITS);
  ASSERT_TRUE(play.WaitForComplete(60000));

  std::vector<int16_t> reference = testing::ReferenceAudioS16(testing::MediaFixture("pcm_s16_stereo.wav"));
  PcmFormat f;
  f.kind = PcmSampleKind::S16;
  f.channels = 2;
  f.bitsPerSample = 16;
  f.blockAlign = 4;
  f.channelMask = 3;
  // Works in place on the reference. The last argument counts frames and not samples: with two
  // channels it is half the vector's size. The expected result comes from ChannelGains and
  // ApplyGains, so the test compares the captured output with those functions and not with a gain
  // curve of its own.
  ApplyGains(f, ChannelGains(f, -2000, 600), reinterpret_cast<const BYTE*>(reference.data()),
             reinterpret_cast<BYTE*>(reference.data()), reference.size() / 2);
  EXPECT_TRUE(AsS16(capture.recorder.AllBytes(), 16) == reference);
}

TEST(AudioGraph, MidiEndsAfterItsDurationAtTheRate) {
  struct Row {
    double rate;
    REFERENCE_TIME from;  // seek target before running
  };
  for (const Row row : {Row{1.0, 0}, Row{2.0, 0}, Row{0.5, 0}, Row{1.0, UNITS / 2}}) {
    SCOPED_TRACE(::testing::Message() << "rate " << row.rate << " from " << row.from);
    Playback play;
    ASSERT_EQ(play.Build(testing::MidiFixture(), CLSID_AVIMIDIRender, MEDIATYPE_Stream), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(play.seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 2 * UNITS);
    ASSERT_EQ(play.seeking->SetRate(row.rate), S_OK);
    // S_OK and not another success code: the pause is complete at once, since no sample has to
    // arrive first.
    ASSERT_EQ(play.control->Pause(), S_OK) << "nothing to preroll";
    if (row.from != 0) {
      LONGLONG target = row.from;
      ASSERT_EQ(play.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    }
    ASSERT_TRUE(SUCCEEDED(play.control->Run()));
    // The rest of the 2 seconds is divided by the rate: 2 s at rate 1, 1 s at rate 2, 4 s at rate
    // 0.5, and 1.5 s when starting from half a second.
    const REFERENCE_TIME due = kStart + static_cast<REFERENCE_TIME>((2 * UNITS - row.from) / row.rate);
    // Moves the clock only once the renderer is waiting on it, so that the step to due - 1 tests a
    // wait that is really pending.
    play.clock->WaitForPendingAdvisesForTesting(1);
    play.clock->SetTime(due - 1);
    EXPECT_FALSE(play.WaitForComplete(100));
    play.clock->SetTime(due);
    EXPECT_TRUE(play.WaitForComplete(30000));
    LONGLONG position = 0;
    ASSERT_EQ(play.seeking->GetCurrentPosition(&position), S_OK);
    // The position ends at the duration in media time, whatever the rate or the starting point.
    EXPECT_EQ(position, 2 * UNITS);
    EXPECT_EQ(play.control->Stop(), S_OK);
  }
}

TEST(AudioGraph, MidiVolumeIsKeptAndStopNeverWaits) {
  Playback play;
  ASSERT_EQ(play.Build(testing::MidiFixture(), CLSID_AVIMIDIRender, MEDIATYPE_Stream), S_OK);
  EXPECT_EQ(play.basicAudio->put_Volume(-500), S_OK);
  LONG volume = 0;
  EXPECT_EQ(play.basicAudio->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, -500);
  // 0 is full volume and the highest value allowed, so a positive one is refused.
  EXPECT_EQ(play.basicAudio->put_Volume(5), E_INVALIDARG);
  ASSERT_TRUE(SUCCEEDED(play.control->Run()));
  play.clock->WaitForPendingAdvisesForTesting(1);
  EXPECT_EQ(play.control->Stop(), S_OK);  // the timer thread waits on the clock; Stop wakes it
  // Stopping early isn't the end of the music, so no EC_COMPLETE may follow.
  EXPECT_FALSE(play.WaitForComplete(50));
  // Running again starts over from where it stopped (the start: nothing was played).
  ASSERT_TRUE(SUCCEEDED(play.control->Run()));
  // The clock hasn't moved since the first Run, so the whole 2 seconds are still to play.
  play.clock->SetTime(play.clock->Now() + 2 * UNITS);
  EXPECT_TRUE(play.WaitForComplete(30000));
}

// MIDI data on disk for the source's sniffing (it wants a file); removed by the destructor.
struct TempFile {
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    // The counter keeps names apart within this process, and the process id keeps them apart
    // between test programs running together.
    static int n = 0;
    path = (std::filesystem::temp_directory_path() /
            ("fw_midi_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".mid"))
               .string();
    // The stream is a temporary that closes at the end of this statement, so all the bytes are
    // written before a graph opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path); }
  std::string path;
};

TEST(AudioGraph, DamagedMidiFilesConnectWithWhatTheyHoldOrAreRefused) {
  const std::vector<uint8_t> good = testing::ReadFileBytes(testing::MidiFixture());
  // Makes sure that the slices of 14 and 30 bytes and the single bytes changed below lie inside
  // the file.
  ASSERT_GT(good.size(), 40u);
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool connects;
  };
  // A standard MIDI header chunk is 14 bytes: 8 of tag and length, then 6 of data, the last two
  // being the division at offsets 12 and 13.
  std::vector<uint8_t> noTracks(good.begin(), good.begin() + 14);
  std::vector<uint8_t> cut(good.begin(), good.begin() + 30);  // inside the tempo track
  std::vector<uint8_t> hostileLength = good;
  // The track's length follows its four-byte tag at offset 14, so it fills bytes 18 to 21. It now
  // claims 4,294,967,295 bytes.
  hostileLength[18] = hostileLength[19] = hostileLength[20] = hostileLength[21] = 0xFF;  // first MTrk length
  std::vector<uint8_t> zeroDivision = good;
  zeroDivision[12] = zeroDivision[13] = 0;
  const Row rows[] = {
      {"header only", noTracks, false},
      {"division 0", zeroDivision, false},
      {"cut inside the first track", cut, true},
      {"track length far past the end", hostileLength, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFile file(row.bytes);
    Playback play;
    const HRESULT hr = play.Build(file.path, CLSID_AVIMIDIRender, MEDIATYPE_Stream);
    EXPECT_EQ(SUCCEEDED(hr), row.connects) << std::hex << hr;
    if (!row.connects) continue;
    // The renderer is held as IBaseFilter; the cast reaches its own class to read FileInfo. It
    // takes no reference, so the pointer is good only while play holds the filter.
    auto* midi = dynamic_cast<CMidiRenderer*>(play.renderer.get());
    ASSERT_NE(midi, nullptr);
    // Holds for both files that connect: one lacks bytes, the other has them all but promises more
    // than there are.
    EXPECT_TRUE(midi->FileInfo().truncated);
    LONGLONG duration = -1;
    EXPECT_EQ(play.seeking->GetDuration(&duration), S_OK);
    EXPECT_GE(duration, 0);
    // How much is left of the music depends on the damage, so only the range is checked: from
    // nothing up to the undamaged 2 seconds.
    EXPECT_LE(duration, 2 * UNITS);
    ASSERT_TRUE(SUCCEEDED(play.control->Run()));
    // Three seconds are past the longest duration allowed above, so the end is due however much
    // was read.
    play.clock->SetTime(kStart + 3 * UNITS);
    EXPECT_TRUE(play.WaitForComplete(30000));
  }
}

}  // namespace
}  // namespace fw::media
