// bench_hap NAME WIDTH HEIGHT FRAME_DIR
// Times the frames in FRAME_DIR (01.hap, 02.hap, ...) two ways against plain snappy_uncompress
// (or memcpy for stored chunks) of the same payloads, one after the other into one buffer on
// one thread, in the same run, and prints the rates and the ratios:
// - DecodeHapFrame into one slot of the frame's exact DXT size;
// - DSMemoryRenderer::DoRenderSample, the whole sample intake: time stamps, the FrameBuffer's
//   lock and pin, the decode into the ring's next slot (3 slots, as a player has).
#include <snappy-c.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "renderer/DSMemoryRenderer.h"
#include "renderer/HapDecoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct Payload {
  const std::uint8_t* data;
  std::size_t bytes;
  bool snappy;
};

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Plain parse of a well-formed frame from the encoder (no checks: the inputs are known good).
const std::uint8_t* Section(const std::uint8_t* p, std::size_t& length, std::uint8_t& type,
                            std::size_t& total) {
  length = p[0] | p[1] << 8 | p[2] << 16;
  std::size_t header = 4;
  if (length == 0) {
    length = Le32(p + 4);
    header = 8;
  }
  type = p[3];
  total = header + length;
  return p + header;
}

std::vector<Payload> Payloads(const Bytes& frame) {
  std::size_t length, total;
  std::uint8_t type;
  const std::uint8_t* payload = Section(frame.data(), length, type, total);
  if (type >> 4 != 0xC) return {{payload, length, type >> 4 == 0xB}};
  std::size_t containerLength, containerTotal;
  std::uint8_t t;
  const std::uint8_t* inner = Section(payload, containerLength, t, containerTotal);
  const std::uint8_t *compressors = nullptr, *sizes = nullptr, *offsets = nullptr;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < containerLength;) {
    std::size_t l, tot;
    std::uint8_t st;
    const std::uint8_t* s = Section(inner + pos, l, st, tot);
    if (st == 2) compressors = s, count = l;
    if (st == 3) sizes = s;
    if (st == 4) offsets = s;
    pos += tot;
  }
  std::vector<Payload> out;
  const std::uint8_t* data = payload + containerTotal;
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = Le32(sizes + 4 * i);
    const std::size_t offset = offsets ? Le32(offsets + 4 * i) : next;
    out.push_back({data + offset, size, compressors[i] == 0x0B});
    next = offset + size;
  }
  return out;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Frames/s of one round of `body` (which handles `frames` frames), repeated for ~0.1 s.
template <typename Body>
double RoundRate(std::size_t frames, Body& body) {
  int repeats = 0;
  const auto start = Clock::now();
  std::chrono::duration<double> elapsed{};
  do {
    body();
    ++repeats;
    elapsed = Clock::now() - start;
  } while (elapsed.count() < 0.1);
  return frames * repeats / elapsed.count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_hap NAME WIDTH HEIGHT FRAME_DIR\n");
    return 2;
  }
  const std::string name = argv[1];
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  std::vector<Bytes> frames;
  for (int i = 1;; ++i) {
    char file[16];
    std::snprintf(file, sizeof file, "/%02d.hap", i);
    Bytes b = ReadFile(argv[4] + std::string(file));
    if (b.empty()) break;
    frames.push_back(std::move(b));
  }
  if (frames.empty()) {
    std::fprintf(stderr, "bench_hap: no frames in %s\n", argv[4]);
    return 1;
  }
  const int blockBytes = name.rfind("hap_q", 0) == 0 ? 16 : 8;
  const std::size_t slotBytes =
      static_cast<std::size_t>((width + 3) / 4) * ((height + 3) / 4) * blockBytes;
  Bytes slot(slotBytes), plain(slotBytes);

  std::vector<std::vector<Payload>> payloads;
  for (const Bytes& f : frames) payloads.push_back(Payloads(f));

  bool ok = true;
  auto ours = [&] {
    for (const Bytes& f : frames) {
      std::size_t used = 0;
      HapTextureFormat format;
      ok &= DecodeHapFrame(f.data(), f.size(), slot.data(), slot.size(), &used, &format) ==
            HapStatus::Ok;
    }
  };
  auto reference = [&] {
    for (const std::vector<Payload>& frame : payloads) {
      std::uint8_t* to = plain.data();
      for (const Payload& p : frame) {
        if (p.snappy) {
          std::size_t n = 0;
          snappy_uncompressed_length(reinterpret_cast<const char*>(p.data), p.bytes, &n);
          ok &= snappy_uncompress(reinterpret_cast<const char*>(p.data), p.bytes,
                                  reinterpret_cast<char*>(to), &n) == SNAPPY_OK;
          to += n;
        } else {
          std::memcpy(to, p.data, p.bytes);
          to += p.bytes;
        }
      }
    }
  };
  // The renderer, negotiated for the stream as a connection would do it, and one sample per
  // frame over the frame's bytes.
  HRESULT hr = S_OK;
  auto* renderer = new DSMemoryRenderer(nullptr, &hr, 3, 0, true);
  renderer->AddRef();
  CMediaType type;
  type.SetType(&MEDIATYPE_Video);
  const GUID subtype = FourCCGuid(blockBytes == 16 ? MakeFourCC('H', 'a', 'p', 'Y') : MakeFourCC('H', 'a', 'p', '1'));
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = 333333;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = subtype.Data1;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(frames[0].size());
  type.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  if (renderer->CheckMediaType(&type) != S_OK || renderer->SetMediaType(&type) != S_OK ||
      renderer->GetPlaneSize(0) != static_cast<std::int32_t>(slotBytes)) {
    std::fprintf(stderr, "bench_hap: the renderer refused the stream\n");
    return 1;
  }
  std::vector<CMediaSample*> samples;
  for (Bytes& f : frames) {
    auto* sample = new CMediaSample("bench", nullptr, &hr, f.data(), static_cast<LONG>(f.size()));
    sample->AddRef();
    samples.push_back(sample);
  }
  REFERENCE_TIME time = 0;
  auto throughRenderer = [&] {
    for (CMediaSample* sample : samples) {
      REFERENCE_TIME end = time + 333333;
      sample->SetTime(&time, &end);
      time = end;
      renderer->DoRenderSample(sample);
    }
  };

  // Rounds alternate between the three, so that a change in the machine's load hits all; the
  // ratios are the medians of the rounds' ratios.
  std::vector<double> oursRates, rendererRates, referenceRates, ratios, rendererRatios;
  for (int round = 0; round < 11; ++round) {
    oursRates.push_back(RoundRate(frames.size(), ours));
    rendererRates.push_back(RoundRate(frames.size(), throughRenderer));
    referenceRates.push_back(RoundRate(frames.size(), reference));
    ratios.push_back(oursRates.back() / referenceRates.back());
    rendererRatios.push_back(rendererRates.back() / referenceRates.back());
  }
  ok &= slot == plain;
  {
    // The last sample's frame, as the renderer stored it.
    const PinnedFrame stored = renderer->PinNewestFrame();
    ok &= stored && std::equal(plain.begin(), plain.end(), stored.Data());
  }
  std::printf("%-24s %2zu chunk(s)  DecodeHapFrame %8.1f frames/s  DoRenderSample %8.1f frames/s"
              "  plain snappy %8.1f frames/s  ratios %.2f %.2f%s\n",
              name.c_str(), payloads[0].size(), Median(oursRates), Median(rendererRates),
              Median(referenceRates), Median(ratios), Median(rendererRatios),
              ok ? "" : "  (DECODE MISMATCH)");
  for (CMediaSample* sample : samples) sample->Release();
  renderer->Release();
  return ok ? 0 : 1;
}
