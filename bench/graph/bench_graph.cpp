// bench_graph MODE MOVIE [RUNS]
// Plays MOVIE through the filter graph manager with no reference clock (IMediaFilter::
// SetSyncSource(NULL): every sample is presented as soon as it arrives) and prints
// "frames seconds frames_per_second" of the fastest of RUNS runs (default 3), timed from Run to
// EC_COMPLETE (graph construction is not timed). Modes:
//   rgb32    video rendered into a sink that takes only RGB32: the decoder is inserted and
//            converts each picture straight into the sample (BGRA);
//   sink     video rendered into the plug-in's renderer (3 slots) without native formats, as
//            a player plays it: the decoder converts each picture to BGRA straight into the
//            slot the renderer's allocator lends it;
//   sink-yuy2  the same with native formats: 4:2:0 video arrives as YUY2 (half the bytes);
//   dxt      HAP video rendered into the plug-in's renderer with native formats accepted: the
//            frames reach it undecoded and it unpacks them into DXT frame memory;
//   hapcopy  HAP video into a sink that takes the frames undecoded and only counts them;
//   floor    no graph: libavformat reads the movie's packets and snappy unpacks each HAP
//            frame (every chunk of it, in order) into one buffer, on one thread (the least
//            any HAP player must do);
//   ffbgra   no graph: libavformat reads the packets, libavcodec decodes them with the
//            plug-in decoder's settings (its thread count, frame and slice threads) and
//            swscale converts each picture to BGRA into one buffer, with the decoder's scaler
//            flags, on the decoding thread: what the plug-in's H.264 path does, minus the graph;
//   ffbgra-fast  the same with FFmpeg's fastest settings: each pass runs both the plug-in's
//            settings and libavcodec's own thread count with swscale's fast flags and slice
//            threads on every core, and counts the faster of the two;
//   ffbgra-fast3 the same, converting into three buffers in turn (as a player that keeps three
//            frames must) instead of one that stays in the cache.
// Every mode is timed the same way: opening the movie and the decoder is left out, the clock
// runs from the first packet read (Run, for the graph) to the last frame delivered (EC_COMPLETE),
// and the frames counted are the frames delivered.
#include <snappy-c.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <thread>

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
  if (mode == "dxt" || mode == "sink-yuy2" || mode == "sink") {
    memory = new DSMemoryRenderer(nullptr, &hr, 3, 0, mode != "sink");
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

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One stored or snappy payload appended at `to` (grows `out` when needed); false when corrupt.
bool Unpack(const uint8_t* data, size_t bytes, bool snappy, std::vector<uint8_t>& out, size_t& to) {
  size_t n = bytes;
  if (snappy && snappy_uncompressed_length(reinterpret_cast<const char*>(data), bytes, &n) != SNAPPY_OK) return false;
  if (out.size() < to + n) out.resize(to + n);
  if (snappy) {
    if (snappy_uncompress(reinterpret_cast<const char*>(data), bytes, reinterpret_cast<char*>(out.data() + to), &n) != SNAPPY_OK)
      return false;
  } else {
    std::memcpy(out.data() + to, data, bytes);
  }
  to += n;
  return true;
}

// A HAP frame's payload of type `type` unpacked into `out` serially: one section, or every chunk
// of a decode-instructions frame in order. The encoder's frames are trusted (this is a floor).
bool UnpackFrame(const uint8_t* payload, size_t length, uint8_t type, std::vector<uint8_t>& out) {
  size_t to = 0;
  const int compressor = type >> 4;
  if (compressor == 0xA || compressor == 0xB) return Unpack(payload, length, compressor == 0xB, out, to);
  if (compressor != 0xC) return false;
  size_t header = 0, containerLength = 0;
  uint8_t t = 0;
  if (!Section(payload, length, &header, &containerLength, &t) || t != 1) return false;
  const uint8_t* inner = payload + header;
  const uint8_t *compressors = nullptr, *sizes = nullptr, *offsets = nullptr;
  size_t count = 0;
  for (size_t pos = 0; pos < containerLength;) {
    size_t h = 0, l = 0;
    uint8_t st = 0;
    if (!Section(inner + pos, containerLength - pos, &h, &l, &st)) return false;
    if (st == 2) compressors = inner + pos + h, count = l;
    if (st == 3) sizes = inner + pos + h;
    if (st == 4) offsets = inner + pos + h;
    pos += h + l;
  }
  if (compressors == nullptr || sizes == nullptr) return false;
  const uint8_t* data = inner + containerLength;
  size_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = Le32(sizes + 4 * i);
    const size_t offset = offsets ? Le32(offsets + 4 * i) : next;
    if (!Unpack(data + offset, size, compressors[i] == 0x0B, out, to)) return false;
    next = offset + size;
  }
  return true;
}

// The plug-in decoder's thread count (platform/media: the cores, 1 to 16).
int PluginDecoderThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores == 0 ? 2u : cores, 1u, 16u));
}

bool FfmpegBgraOnce(const std::string& path, bool fastest, Result* result, int buffers = 1) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(format, nullptr) < 0) return false;
  const AVCodec* codec = nullptr;
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (video < 0 || codec == nullptr) return false;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, format->streams[video]->codecpar);
  context->thread_count = fastest ? 0 : PluginDecoderThreads();
  context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (avcodec_open2(context, codec, nullptr) < 0) return false;
  const int width = context->width, height = context->height;
  AVFrame* picture = av_frame_alloc();
  std::vector<AVFrame*> targets;
  for (int i = 0; i < buffers; ++i) {
    AVFrame* bgra = av_frame_alloc();
    bgra->format = AV_PIX_FMT_BGRA;
    bgra->width = width;
    bgra->height = height;
    if (av_frame_get_buffer(bgra, 64) < 0) return false;
    targets.push_back(bgra);
  }
  SwsContext* scaler = sws_alloc_context();
  av_opt_set_int(scaler, "srcw", width, 0);
  av_opt_set_int(scaler, "srch", height, 0);
  av_opt_set_int(scaler, "src_format", context->pix_fmt, 0);
  av_opt_set_int(scaler, "dstw", width, 0);
  av_opt_set_int(scaler, "dsth", height, 0);
  av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(scaler, "sws_flags", fastest ? SWS_FAST_BILINEAR : SWS_BICUBIC, 0);
  av_opt_set_int(scaler, "threads", fastest ? static_cast<int>(std::thread::hardware_concurrency()) : 1, 0);
  if (sws_init_context(scaler, nullptr, nullptr) < 0) return false;
  AVPacket* packet = av_packet_alloc();
  long frames = 0;
  bool ok = true;
  auto drain = [&] {
    while (avcodec_receive_frame(context, picture) == 0) {
      ok &= sws_scale_frame(scaler, targets[static_cast<size_t>(frames) % targets.size()], picture) >= 0;
      av_frame_unref(picture);
      ++frames;
    }
  };
  const auto start = Clock::now();
  while (ok && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) {
      ok &= avcodec_send_packet(context, packet) >= 0;
      drain();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(context, nullptr);
  drain();
  const auto end = Clock::now();
  sws_freeContext(scaler);
  for (AVFrame*& bgra : targets) av_frame_free(&bgra);
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  result->frames = frames;
  result->seconds = std::chrono::duration<double>(end - start).count();
  return ok;
}

bool FfmpegFastestOnce(const std::string& path, Result* result, int buffers = 1) {
  Result plain, fast;
  if (!FfmpegBgraOnce(path, false, &plain, buffers) || !FfmpegBgraOnce(path, true, &fast, buffers)) return false;
  *result = plain.frames / plain.seconds >= fast.frames / fast.seconds ? plain : fast;
  return true;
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
      size_t header = 0, length = 0;
      uint8_t type = 0;
      if (!Section(packet->data, static_cast<size_t>(packet->size), &header, &length, &type)) return false;
      if (!UnpackFrame(packet->data + header, length, type, frame)) return false;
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
    std::fprintf(stderr, "usage: bench_graph rgb32|sink|sink-yuy2|dxt|hapcopy|floor|ffbgra|ffbgra-fast|ffbgra-fast3 MOVIE [RUNS]\n");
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
    const bool ok = mode == "floor"         ? FloorOnce(path, &r)
                    : mode == "ffbgra"      ? FfmpegBgraOnce(path, false, &r)
                    : mode == "ffbgra-fast" ? FfmpegFastestOnce(path, &r)
                    : mode == "ffbgra-fast3" ? FfmpegFastestOnce(path, &r, 3)
                                            : PlayOnce(mode, wide, &r);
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
