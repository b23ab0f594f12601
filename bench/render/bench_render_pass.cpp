// bench_render_pass API PLAYERS [WIDTH HEIGHT [FORMAT [ROUNDS]]]
//   API     gl (the machine's OpenGL, Mesa's llvmpipe without a GPU, host textures handed over
//           as the engine does) or d3d11 (the software Direct3D 11 device: textures the plug-in
//           creates, dynamic, written between Map and Unmap)
//   FORMAT  dxt1 (default), dxt5 or bgra; default size 3840 x 2160, 30 rounds
//
// The render pass over PLAYERS players that all have a new frame, as when every movie's frame
// changes on the same engine frame: each round gives every player's renderer a new frame (not
// timed), then times one render event (RunRenderEvent, glFinish included on OpenGL), and times
// a single-thread memcpy of the same frames, from the same frame memory, into buffers of the
// same size. The two are taken in turn, their order swapped every round, and compared pair by
// pair: the render pass's bytes per second over memcpy's. Prints min/median/max of the ratios
// and of both rates, and how many uploads were made (one per player per round expected).
#include <GL/glew.h>

#include <windows.h>

#include <streams.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d/SoftwareD3D11.h"
#include "platform/gl/HeadlessGLContext.h"
#include "player/DirectShowPlayer.h"
#include "plugin/PlayerRegistry.h"
#include "plugin/RenderEvent.h"
#include "renderer/DSMemoryRenderer.h"
#include "texture/GraphicsDevice.h"
#include "texture/TextureRecord.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr REFERENCE_TIME kFrameDuration = 333333;  // 30 frames a second

struct Format {
  const char* name;
  GUID subtype;
  WORD bitCount;
  std::uint32_t glFormat;  // the engine's texture on OpenGL
};

GUID FourCC(char a, char b, char c, char d) {
  const DWORD code = static_cast<DWORD>(a) | static_cast<DWORD>(b) << 8 | static_cast<DWORD>(c) << 16 |
                     static_cast<DWORD>(d) << 24;
  return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

CMediaType VideoType(const Format& format, LONG width, LONG height) {
  CMediaType type;
  type.majortype = MEDIATYPE_Video;
  type.subtype = format.subtype;
  type.formattype = FORMAT_VideoInfo;
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(info, 0, sizeof(VIDEOINFOHEADER));
  info->AvgTimePerFrame = kFrameDuration;
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = height;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = format.bitCount;
  info->bmiHeader.biCompression = format.subtype == MEDIASUBTYPE_RGB32 ? BI_RGB : format.subtype.Data1;
  info->bmiHeader.biSizeImage = static_cast<DWORD>(static_cast<long long>(width) * height * format.bitCount / 8);
  return type;
}

// One player's renderer, fed directly with samples (no graph: the bench is the streaming thread).
struct Feed {
  DSMemoryRenderer* renderer = nullptr;
  std::vector<BYTE> bytes;  // the next frame's source
  std::int32_t handle = -1;
  std::uint32_t glTexture = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void PrintSpread(const char* what, std::vector<double> v, const char* unit) {
  std::sort(v.begin(), v.end());
  std::printf("  %-34s min %8.3f  median %8.3f  max %8.3f %s\n", what, v.front(), v[v.size() / 2], v.back(), unit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_render_pass gl|d3d11 PLAYERS [WIDTH HEIGHT [dxt1|dxt5|bgra [ROUNDS]]]\n");
    return 2;
  }
  const std::string api = argv[1];
  const int players = std::max(1, std::atoi(argv[2]));
  const LONG width = argc > 4 ? std::max(4, std::atoi(argv[3])) / 4 * 4 : 3840;
  const LONG height = argc > 4 ? std::max(4, std::atoi(argv[4])) / 4 * 4 : 2160;
  const std::string formatName = argc > 5 ? argv[5] : "dxt1";
  const int rounds = argc > 6 ? std::max(3, std::atoi(argv[6])) : 30;
  const Format formats[] = {{"dxt1", FourCC('D', 'X', 'T', '1'), 4, headless_gl::kCompressedDxt1},
                            {"dxt5", FourCC('D', 'X', 'T', '5'), 8, headless_gl::kCompressedDxt5},
                            {"bgra", MEDIASUBTYPE_RGB32, 32, headless_gl::kRgba8}};
  const Format* format = nullptr;
  for (const Format& f : formats)
    if (formatName == f.name) format = &f;
  if (format == nullptr || (api != "gl" && api != "d3d11")) {
    std::fprintf(stderr, "bench_render_pass: unknown API or format\n");
    return 2;
  }

  HeadlessGLContext context;
  std::unique_ptr<SoftwareD3D11Device> device;
  if (api == "gl") {
    if (!context.Create()) {
      std::fprintf(stderr, "bench_render_pass: no OpenGL context: %s\n", context.Error().c_str());
      return 1;
    }
    RegisterGraphicsDevice(nullptr, 0, 0);
    if (!GlewReady()) {
      std::fprintf(stderr, "bench_render_pass: GLEW could not be initialised\n");
      return 1;
    }
  } else {
    device = std::make_unique<SoftwareD3D11Device>();
    // What a discarded map shows is the driver's: a renamed buffer's old bytes, not a fill.
    device->SetDiscardFill(false);
    RegisterGraphicsDevice(device.get(), 2, 0);
  }

  PlayerRegistry& registry = ThePlayerRegistry();
  registry.Init();
  const CMediaType type = VideoType(*format, width, height);
  std::vector<Feed> feeds(static_cast<std::size_t>(players));
  std::size_t frameBytes = 0;
  for (std::size_t i = 0; i < feeds.size(); ++i) {
    Feed& feed = feeds[i];
    HRESULT hr = S_OK;
    feed.renderer = new DSMemoryRenderer(nullptr, &hr, 3, 1, true);
    feed.renderer->AddRef();
    if (feed.renderer->CheckMediaType(&type) != S_OK || feed.renderer->SetMediaType(&type) != S_OK) {
      std::fprintf(stderr, "bench_render_pass: the renderer refused the %s type\n", format->name);
      return 1;
    }
    frameBytes = static_cast<std::size_t>(feed.renderer->GetPlaneSize(0));
    feed.bytes.resize(frameBytes);
    for (std::size_t b = 0; b < frameBytes; ++b) feed.bytes[b] = static_cast<BYTE>(b * 7 + i * 13);
    feed.handle = registry.GetInstanceHandle();
    DirectShowPlayer* player = LookupPlayer(feed.handle);
    player->AttachRendererForTesting(feed.renderer, 1000000);
    player->isPlaying = true;
    if (api == "gl") {
      feed.glTexture = IsBlockFormat(feed.renderer->frameFormat)
                           ? headless_gl::CreateTextureCompressed(format->glFormat, width, height)
                           : headless_gl::CreateTextureBGRA(width, height, 0, format->glFormat);
      player->SetTexturePointer(reinterpret_cast<void*>(static_cast<std::uintptr_t>(feed.glTexture)));
    } else {
      const std::int32_t rowBytes = feed.renderer->GetPlaneRowBytes(0);
      std::int32_t rows = 0;
      feed.renderer->GetPlaneDimensions(0, nullptr, &rows);
      (void)rows;
      if (!CreatePlayerTexture(&player->texture, static_cast<std::uint32_t>(rowBytes) / 4,
                               static_cast<std::uint32_t>(height), feed.renderer->frameFormat)) {
        std::fprintf(stderr, "bench_render_pass: no Direct3D 11 texture\n");
        return 1;
      }
    }
  }

  std::printf("render pass, %s, %d players, %ldx%ld %s, %.1f MiB a frame, %d rounds\n",
              api == "gl" ? headless_gl::RendererName().c_str() : "software Direct3D 11", players,
              static_cast<long>(width), static_cast<long>(height), format->name, frameBytes / 1048576.0, rounds);
  std::vector<std::vector<BYTE>> targets(feeds.size(), std::vector<BYTE>(frameBytes, 1));
  std::vector<double> ratios, passRates, copyRates;
  std::int64_t uploads = 0;
  const double totalBytes = static_cast<double>(frameBytes) * static_cast<double>(players);

  const auto renderPass = [&] {
    const auto start = Clock::now();
    RunRenderEvent(kRenderEventId);
    if (api == "gl") glFinish();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  const auto reference = [&] {
    std::vector<PinnedFrame> pins;
    pins.reserve(feeds.size());
    for (Feed& feed : feeds) pins.push_back(feed.renderer->PinNewestFrame());
    const auto start = Clock::now();
    for (std::size_t i = 0; i < feeds.size(); ++i) std::memcpy(targets[i].data(), pins[i].Data(), frameBytes);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(round + 1) * kFrameDuration;
    for (Feed& feed : feeds) {
      feed.bytes[static_cast<std::size_t>(round + 1) % frameBytes] ^= 0x5A;
      HRESULT hr = S_OK;
      CMediaSample sample("bench", nullptr, &hr, feed.bytes.data(), static_cast<LONG>(frameBytes));
      REFERENCE_TIME s = start, e = start + kFrameDuration;
      sample.SetTime(&s, &e);
      sample.SetActualDataLength(static_cast<LONG>(frameBytes));
      feed.renderer->DoRenderSample(&sample);
    }
    double pass = 0, copy = 0;
    if (round % 2 == 0) {
      pass = renderPass();
      copy = reference();
    } else {
      copy = reference();
      pass = renderPass();
    }
    std::int64_t uploaded = 0;
    for (Feed& feed : feeds) uploaded += LookupPlayer(feed.handle)->GetLastFrameUploaded() == round + 1 ? 1 : 0;
    if (round < 0) continue;
    uploads += uploaded;
    ratios.push_back(copy / pass);
    passRates.push_back(totalBytes / pass / 1e9);
    copyRates.push_back(totalBytes / copy / 1e9);
  }

  PrintSpread("render pass", passRates, "GB/s");
  PrintSpread("single-thread memcpy, same frames", copyRates, "GB/s");
  PrintSpread("render pass / memcpy (bytes/s)", ratios, "");
  std::printf("  uploads %lld of %lld (one per player per round)\n", static_cast<long long>(uploads),
              static_cast<long long>(players) * rounds);
  std::printf("ratio %.3f %.3f %.3f\n", *std::min_element(ratios.begin(), ratios.end()), Median(ratios),
              *std::max_element(ratios.begin(), ratios.end()));

  registry.Deinit();
  for (Feed& feed : feeds) {
    if (feed.glTexture != 0) headless_gl::DeleteTexture(feed.glTexture);
    feed.renderer->Release();
  }
  return 0;
}
