// bench_graph MODE MOVIE [RUNS]
// Plays MOVIE through the filter graph manager with no reference clock (IMediaFilter::
// SetSyncSource(NULL): every sample is presented as soon as it arrives) and prints
// "frames seconds frames_per_second" of the fastest of RUNS runs (default 3), timed from Run to
// EC_COMPLETE (graph construction is not timed). Modes:
//   rgb32    video rendered into a sink that takes only RGB32: the decoder is inserted and
//            converts each picture straight into the sample (BGRA);
//   dxt      HAP video rendered into the plug-in's renderer with native formats accepted: the
//            frames reach it undecoded and it unpacks them into DXT frame memory;
//   hapcopy  HAP video into a sink that takes the frames undecoded and only counts them;
//   floor    no graph: libavformat reads the movie's packets and snappy unpacks each HAP
//            frame into one buffer, on one thread (the least any HAP player must do).
#include <snappy-c.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include <dshow.h>
#include <streams.h>

#include "renderer/DSMemoryRenderer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A renderer that only counts what it is given (and reads one byte of it).
class CountingSink final : public CBaseRenderer {
 public:
  explicit CountingSink(bool rgbOnly, HRESULT* phr)
      : CBaseRenderer(GUID{0xF1E1EE02, 0x7A3C, 0x4B52, {0x9E, 0x61, 0x46, 0x57, 0x4D, 0x45, 0x44, 0x49}}, "CountingSink", nullptr,
                      phr),
        m_rgbOnly(rgbOnly) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt == nullptr || pmt->majortype != MEDIATYPE_Video) return E_FAIL;
    if (m_rgbOnly) return pmt->subtype == MEDIASUBTYPE_RGB32 ? S_OK : E_FAIL;
    const DWORD f = pmt->subtype.Data1;
    return IsFourCCGuid(pmt->subtype) &&
                   (f == MakeFourCC('H', 'a', 'p', '1') || f == MakeFourCC('H', 'a', 'p', '5') || f == MakeFourCC('H', 'a', 'p', 'Y'))
               ? S_OK
               : E_FAIL;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    if (p != nullptr && sample->GetActualDataLength() > 0) m_checksum += p[0];
    ++frames;
    return S_OK;
  }
  long frames = 0;

 private:
  bool m_rgbOnly;
  unsigned m_checksum = 0;
};

template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  void** out() { return reinterpret_cast<void**>(&p); }
};

struct Result {
  long frames = 0;
  double seconds = 0;
};

bool PlayOnce(const std::string& mode, const std::u16string& path, Result* result) {
  Ref<IGraphBuilder> graph;
  Ref<ICaptureGraphBuilder2> builder;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.out())) ||
      FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2, builder.out())))
    return false;
  builder->SetFiltergraph(graph.p);
  Ref<IMediaControl> control;
  Ref<IMediaFilter> filter;
  Ref<IMediaEvent> events;
  graph->QueryInterface(IID_IMediaControl, control.out());
  graph->QueryInterface(IID_IMediaFilter, filter.out());
  graph->QueryInterface(IID_IMediaEvent, events.out());
  Ref<IBaseFilter> source;
  if (FAILED(graph->AddSourceFilter(path.c_str(), path.c_str(), &source.p))) return false;

  HRESULT hr = S_OK;
  CountingSink* counting = nullptr;
  DSMemoryRenderer* memory = nullptr;
  IBaseFilter* sink = nullptr;
  if (mode == "dxt") {
    memory = new DSMemoryRenderer(nullptr, &hr, 3, 0, true);
    sink = memory;
  } else {
    counting = new CountingSink(mode == "rgb32", &hr);
    sink = counting;
  }
  sink->AddRef();
  Ref<IBaseFilter> sinkRef;
  sinkRef.p = sink;
  if (FAILED(graph->AddFilter(sink, u"Sink"))) return false;
  if (FAILED(builder->RenderStream(nullptr, &MEDIATYPE_Video, source.p, nullptr, sink)) &&
      FAILED(builder->RenderStream(nullptr, &MEDIATYPE_Stream, source.p, nullptr, sink))) {
    std::fprintf(stderr, "bench_graph: cannot render the video\n");
    return false;
  }
  filter->SetSyncSource(nullptr);
  const auto start = Clock::now();
  if (FAILED(control->Run())) return false;
  bool complete = false;
  for (int i = 0; i < 600 && !complete; ++i) {
    long code = 0;
    LONG_PTR a = 0, b = 0;
    if (events->GetEvent(&code, &a, &b, 1000) != S_OK) continue;
    complete = code == EC_COMPLETE;
    events->FreeEventParams(code, a, b);
  }
  const auto end = Clock::now();
  control->Stop();
  if (!complete) return false;
  result->frames = counting != nullptr ? counting->frames : static_cast<long>(memory->framesReceived.load());
  result->seconds = std::chrono::duration<double>(end - start).count();
  return true;
}

// One HAP section header: 4 bytes (24-bit length, type) or 8 (length 0, then 32-bit length).
bool Section(const uint8_t* p, size_t size, size_t* header, size_t* length, uint8_t* type) {
  if (size < 4) return false;
  *length = p[0] | (p[1] << 8) | (p[2] << 16);
  *type = p[3];
  *header = 4;
  if (*length == 0) {
    if (size < 8) return false;
    *length = p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<size_t>(p[7]) << 24);
    *header = 8;
  }
  return *header + *length <= size;
}

bool FloorOnce(const std::string& path, Result* result) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(format, nullptr) < 0) return false;
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return false;
  std::vector<uint8_t> frame;
  AVPacket* packet = av_packet_alloc();
  const auto start = Clock::now();
  avformat_seek_file(format, -1, INT64_MIN, 0, INT64_MAX, 0);
  long frames = 0;
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) {
      size_t header = 0, length = 0, out = 0;
      uint8_t type = 0;
      if (!Section(packet->data, static_cast<size_t>(packet->size), &header, &length, &type)) return false;
      const char* payload = reinterpret_cast<const char*>(packet->data + header);
      if ((type >> 4) == 0xB) {
        if (snappy_uncompressed_length(payload, length, &out) != SNAPPY_OK) return false;
        if (frame.size() < out) frame.resize(out);
        if (snappy_uncompress(payload, length, reinterpret_cast<char*>(frame.data()), &out) != SNAPPY_OK) return false;
      } else if ((type >> 4) == 0xA) {
        if (frame.size() < length) frame.resize(length);
        std::memcpy(frame.data(), payload, length);
      } else {
        std::fprintf(stderr, "bench_graph: floor handles single-section frames only\n");
        return false;
      }
      ++frames;
    }
    av_packet_unref(packet);
  }
  const auto end = Clock::now();
  av_packet_free(&packet);
  avformat_close_input(&format);
  result->frames = frames;
  result->seconds = std::chrono::duration<double>(end - start).count();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_graph rgb32|dxt|hapcopy|floor MOVIE [RUNS]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string path = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::u16string wide(path.begin(), path.end());
  Result best;
  for (int i = 0; i < runs; ++i) {
    Result r;
    const bool ok = mode == "floor" ? FloorOnce(path, &r) : PlayOnce(mode, wide, &r);
    if (!ok || r.frames <= 0) {
      std::fprintf(stderr, "bench_graph: %s run failed on %s\n", mode.c_str(), path.c_str());
      return 1;
    }
    if (best.frames == 0 || r.seconds < best.seconds) best = r;
  }
  std::printf("%ld %.6f %.1f\n", best.frames, best.seconds, best.frames / best.seconds);
  CoUninitialize();
  return 0;
}
