// Playback rates on playing graphs of each movie kind: rates in the wrapper's range reach every
// filter that keeps a rate; any other rate is refused before a filter is touched, so every
// filter keeps the rate it had and the movie plays on from where it was.
#include <gtest/gtest.h>

#include <dshow.h>
#include <streams.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "MediaFixtures.h"
#include "graph/DirectShowGraph.h"

namespace {

using fw::media::testing::MediaFixture;
using fw::media::testing::MidiFixture;
using fw::media::testing::ToUtf16;

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One rate a filter of the graph keeps, and where it was read.
struct KeptRate {
  std::string where;
  double rate;
};

double SeekingRate(IUnknown* object) {
  IMediaSeeking* seeking = nullptr;
  if (object->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)) != S_OK) return -1.0;
  double rate = -1.0;
  if (seeking->GetRate(&rate) != S_OK) rate = -1.0;
  seeking->Release();
  return rate;
}

// Every rate the graph's filters keep: the graph's own, each filter's and each output pin's
// IMediaSeeking rate, and a renderer's own scheduling rate.
std::vector<KeptRate> RatesInGraph(DirectShowGraph& graph) {
  std::vector<KeptRate> rates;
  double graphRate = -1.0;
  graph.mediaSeeking->GetRate(&graphRate);
  rates.push_back({"graph", graphRate});
  IEnumFilters* filters = nullptr;
  if (graph.graphBuilder->EnumFilters(&filters) != S_OK) return rates;
  IBaseFilter* filter = nullptr;
  ULONG got = 0;
  while (filters->Next(1, &filter, &got) == S_OK) {
    FILTER_INFO info{};
    filter->QueryFilterInfo(&info);
    if (info.pGraph != nullptr) info.pGraph->Release();
    const std::u16string wide(info.achName);
    const std::string name(wide.begin(), wide.end());
    if (const double r = SeekingRate(filter); r >= 0.0) rates.push_back({name, r});
    if (auto* renderer = dynamic_cast<CBaseRenderer*>(filter)) rates.push_back({name + " scheduling", renderer->GetRate()});
    IEnumPins* pins = nullptr;
    if (filter->EnumPins(&pins) == S_OK) {
      IPin* pin = nullptr;
      while (pins->Next(1, &pin, &got) == S_OK) {
        PIN_DIRECTION direction = PINDIR_INPUT;
        pin->QueryDirection(&direction);
        if (direction == PINDIR_OUTPUT) {
          if (const double r = SeekingRate(pin); r >= 0.0) rates.push_back({name + " output pin", r});
        }
        pin->Release();
      }
      pins->Release();
    }
    filter->Release();
  }
  filters->Release();
  return rates;
}

// A renderer also takes the rate of each new segment its upstream delivers, on the streaming
// thread: one of the rate before may still be on its way when SetRate returns, and the new
// rate's segment follows it. So the rates are awaited before they are compared.
void ExpectEveryRate(DirectShowGraph& graph, double expected) {
  WaitFor([&] {
    for (const KeptRate& kept : RatesInGraph(graph))
      if (kept.rate != expected) return false;
    return true;
  });
  for (const KeptRate& kept : RatesInGraph(graph)) EXPECT_EQ(kept.rate, expected) << kept.where;
  EXPECT_EQ(graph.GetRate(), static_cast<float>(expected));
}

struct RateMovie {
  const char* name;
  std::string path;
};
void PrintTo(const RateMovie& m, std::ostream* out) { *out << m.name; }

class GraphRate : public ::testing::TestWithParam<RateMovie> {
 protected:
  void SetUp() override { ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0); }
  void TearDown() override { CoUninitialize(); }

  // The movie built and running, with its position past the start.
  void Start(DirectShowGraph& graph) {
    ASSERT_GE(graph.CreateGraph(), 0);
    const std::u16string path = ToUtf16(GetParam().path);
    ASSERT_TRUE(graph.OpenFile(path.c_str(), false));
    ASSERT_TRUE(graph.BuildGraph(3, 0, true, false, false, false));
    graph.FinishBuild(false);
    graph.Run();
    ASSERT_EQ(graph.state, Running);
    ASSERT_TRUE(WaitFor([&] { return graph.GetPosition() > 0; }));
  }
};

TEST_P(GraphRate, RatesOutsideTheRangeChangeNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    float rate;
  } rows[] = {
      {"tiny", 1e-13f},
      {"denormal", 1e-45f},
      {"far below the clock's reach", 1e-11f},
      {"just below 1/16", 0.0624f},
      {"zero", 0.0f},
      {"negative zero", -0.0f},
      {"negative", -1.0f},
      {"negative infinity", -inf},
      {"NaN", std::numeric_limits<float>::quiet_NaN()},
      {"infinity", inf},
      {"just above 128", 128.5f},
      {"above what the splitter takes", 200.0f},
      {"huge", 1e30f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DirectShowGraph graph;
    ASSERT_NO_FATAL_FAILURE(Start(graph));
    graph.SetRate(2.0f);
    ExpectEveryRate(graph, 2.0);

    graph.SetRate(row.rate);
    ExpectEveryRate(graph, 2.0);
    // Still playing from where it was: not at the end, and the position moves on.
    const ReferenceTime position = graph.GetPosition();
    EXPECT_LT(position, graph.GetDuration());
    EXPECT_TRUE(WaitFor([&] { return graph.GetPosition() > position; }));
    graph.Close();
  }
}

TEST_P(GraphRate, RatesInTheRangeReachEveryFilter) {
  for (const double rate : {DirectShowGraph::kMinRate, 0.5, 3.0, 16.0, 100.0, DirectShowGraph::kMaxRate}) {
    SCOPED_TRACE(rate);
    DirectShowGraph graph;
    ASSERT_NO_FATAL_FAILURE(Start(graph));
    graph.SetRate(static_cast<float>(rate));
    ExpectEveryRate(graph, rate);
    graph.Close();
  }
}

INSTANTIATE_TEST_SUITE_P(
    MovieKinds, GraphRate,
    ::testing::Values(RateMovie{"video_with_audio",
                                std::string(FW_FIXTURE_DIR) + "/e2e/solid_per_frame_bgra_chirp_64x48_10fps.avi"},
                      RateMovie{"audio_only_wav", MediaFixture("pcm_s16_stereo.wav")},
                      RateMovie{"midi", MidiFixture()}),
    [](const ::testing::TestParamInfo<RateMovie>& info) { return std::string(info.param.name); });

}  // namespace
