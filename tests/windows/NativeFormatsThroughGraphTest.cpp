// HAP, DXT and packed 4:2:2 YUV frames through the platform's own filter graph manager into
// the video sink. No splitter of the platform carries these subtypes here (Wine's are
// GStreamer-backed and pass no unknown FourCC), so a push source of ours plays the splitter:
// the graph manager created by CoCreateInstance connects it to the sink (IGraphBuilder::Connect),
// pauses them (the sink holds the first frame) and runs them on the platform's reference clock.
// Each slot then holds the frame's bytes as the sink keeps them: the DXT data of
// the HAP fixture's "-compressor none" variant, or the sample's own bytes for DXT and YUV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "DshowTestHarness.h"
#include "HapTestFrames.h"
#include "RendererTestUtil.h"

namespace {

constexpr REFERENCE_TIME kFrameDuration = UNITS / 50;  // 20 ms: a few frames cost little time

struct Stream {
  const char* name;
  DWORD fourcc;
  LONG width, height;
  WORD bitCount;
  std::int32_t frameFormat;
  std::string hapMovie;      // HAP rows: the fixture pushed ...
  std::string hapReference;  // ... and its "none" variant, whose DXT data the slots must hold
};
void PrintTo(const Stream& s, std::ostream* out) { *out << s.name; }

// Bytes that differ from frame to frame and from byte to byte.
Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<BYTE>(x >> 24);
  }
  return bytes;
}

template <typename T>
struct Released {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
template <typename T>
using Com = std::unique_ptr<T, Released<T>>;

template <typename T>
Com<T> Query(IUnknown* from, REFIID iid) {
  void* out = nullptr;
  return Com<T>(SUCCEEDED(from->QueryInterface(iid, &out)) ? static_cast<T*>(out) : nullptr);
}

class NativeFormatsThroughPlatformGraph : public ::testing::TestWithParam<Stream> {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_P(NativeFormatsThroughPlatformGraph, EverySlotHoldsItsFrame) {
  const Stream& s = GetParam();
  std::vector<Bytes> frames, expected;
  if (!s.hapMovie.empty()) {
    frames = HapPackets(s.hapMovie);
    for (const Bytes& reference : HapPackets(s.hapReference)) expected.push_back(StoredHapPayload(reference));
    ASSERT_FALSE(frames.empty()) << "missing fixture " << s.hapMovie;
    ASSERT_EQ(frames.size(), expected.size());
  } else {
    const std::size_t size = static_cast<std::size_t>(s.width) * s.height * s.bitCount / 8;
    for (std::uint32_t i = 0; i < 4; ++i) frames.push_back(Pattern(size, s.fourcc + i));
    expected = frames;
  }
  std::size_t largest = 0;
  for (const Bytes& f : frames) largest = std::max(largest, f.size());

  // As a splitter announces the stream: biSizeImage is the largest sample.
  VideoFormat format = FourCCFormat(s.fourcc, s.width, s.height, s.bitCount, static_cast<DWORD>(largest));
  format.avgTimePerFrame = kFrameDuration;
  const CMediaType type = MakeType(format);

  Com<IGraphBuilder> graph;
  {
    IGraphBuilder* raw = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&raw)),
              S_OK);
    graph.reset(raw);
  }
  TestPtr<TestPushSource> source(TestPushSource::Create(type, 2, static_cast<LONG>(largest)));
  RendererRef sink(static_cast<std::uint16_t>(frames.size() + 1), 0, true);
  ASSERT_EQ(graph->AddFilter(source.get(), FW_WIDE("Test source")), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.get(), FW_WIDE("Video sink")), S_OK);
  ASSERT_EQ(graph->Connect(source->OutputPin(), sink->GetInputPin()), S_OK);
  EXPECT_EQ(source->ConnectedType().subtype, FourCCGuid(s.fourcc)) << "connected directly, nothing in between";
  EXPECT_EQ(sink->frameFormat, s.frameFormat);
  ASSERT_EQ(static_cast<std::size_t>(sink->GetPlaneSize(0)), expected.front().size());

  auto control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
  ASSERT_TRUE(control);
  // Paused first: the sink holds the first frame (stored once), the pause completes, and when
  // the graph runs that frame is rendered again at its time (stored a second time).
  std::vector<std::future<HRESULT>> delivered;
  EXPECT_TRUE(SUCCEEDED(control->Pause()));
  delivered.push_back(source->PushAsync(TestSample::Bytes(frames[0]).Times(0, kFrameDuration)));
  OAFilterState state = State_Stopped;
  EXPECT_EQ(control->GetState(10000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(sink->framesReceived, 1u);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i) * kFrameDuration;
    delivered.push_back(source->PushAsync(TestSample::Bytes(frames[i]).Times(start, start + kFrameDuration)));
  }
  delivered.push_back(source->EndOfStreamAsync());
  for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i].get(), S_OK) << "operation " << i;
  // Each Receive returned once its frame was rendered, so the end of the stream has reached the
  // sink, which reports it to the graph (EC_COMPLETE). The graph manager passes that on only
  // for a filter it counts as a renderer: one that seeks, which for this sink means seeking
  // through its upstream pin (Wine asks IMediaSeeking::IsFormatSupported of it); the test
  // source does not seek, so IMediaEvent is not waited on here.
  EXPECT_TRUE(sink->IsEndOfStreamDelivered());

  EXPECT_EQ(sink->framesReceived, frames.size() + 1);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const PinnedFrame f = sink->PinFrameAtTime(static_cast<REFERENCE_TIME>(i) * kFrameDuration + kFrameDuration / 2);
    ASSERT_TRUE(f);
    EXPECT_EQ(f.StartTime(), static_cast<REFERENCE_TIME>(i) * kFrameDuration);
    EXPECT_TRUE(SlotBytes(f) == expected[i]) << "the slot's bytes differ from the frame's";
  }
  EXPECT_TRUE(SUCCEEDED(control->Stop()));
  source->WaitIdle();
  EXPECT_EQ(graph->RemoveFilter(source.get()), S_OK);
  EXPECT_EQ(graph->RemoveFilter(sink.get()), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, NativeFormatsThroughPlatformGraph,
    ::testing::Values(
        Stream{"hap1", MakeFourCC('H', 'a', 'p', '1'), 64, 48, 24, 9, "hap_64x48_snappy", "hap_64x48_none"},
        Stream{"hap5_chunked", MakeFourCC('H', 'a', 'p', '5'), 132, 76, 32, 10, "hap_alpha_132x76_snappy_chunks8",
               "hap_alpha_132x76_none"},
        Stream{"hapy_chunked", MakeFourCC('H', 'a', 'p', 'Y'), 132, 76, 24, 11, "hap_q_132x76_snappy_chunks4",
               "hap_q_132x76_none"},
        Stream{"dxt1", MakeFourCC('D', 'X', 'T', '1'), 64, 48, 4, 9, {}, {}},
        Stream{"dxt5", MakeFourCC('D', 'X', 'T', '5'), 64, 48, 8, 10, {}, {}},
        Stream{"dxty", MakeFourCC('D', 'X', 'T', 'Y'), 64, 48, 8, 11, {}, {}},
        Stream{"yuy2", MakeFourCC('Y', 'U', 'Y', '2'), 64, 48, 16, 1, {}, {}},
        Stream{"uyvy", MakeFourCC('U', 'Y', 'V', 'Y'), 64, 48, 16, 2, {}, {}},
        Stream{"yvyu", MakeFourCC('Y', 'V', 'Y', 'U'), 64, 48, 16, 3, {}, {}},
        Stream{"hdyc", MakeFourCC('H', 'D', 'Y', 'C'), 64, 48, 16, 4, {}, {}}),
    [](const ::testing::TestParamInfo<Stream>& info) { return std::string(info.param.name); });

}  // namespace
