#include "platform/media/audio/SoundOutput.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace fw::media {
namespace {

// The few declarations of the PulseAudio simple API used here (its C ABI, written out).
enum PaSampleFormat : int {
  kPaU8 = 0,
  kPaS16LE = 3,
  kPaFloat32LE = 5,
  kPaS32LE = 7,
  kPaS24LE = 9,
};
constexpr int kPaStreamPlayback = 1;
constexpr int kPaChannelsMax = 32;
enum PaChannelPosition : int {
  kPaMono = 0,
  kPaFrontLeft = 1,
  kPaFrontRight = 2,
  kPaFrontCenter = 3,
  kPaRearCenter = 4,
  kPaRearLeft = 5,
  kPaRearRight = 6,
  kPaLfe = 7,
  kPaFrontLeftOfCenter = 8,
  kPaFrontRightOfCenter = 9,
  kPaSideLeft = 10,
  kPaSideRight = 11,
  kPaAux0 = 12,
};
struct PaSampleSpec {
  int format;
  std::uint32_t rate;
  std::uint8_t channels;
};
struct PaChannelMap {
  std::uint8_t channels;
  int map[kPaChannelsMax];
};
struct PaBufferAttr {
  std::uint32_t maxlength, tlength, prebuf, minreq, fragsize;
};
struct PaSimple;
using PaSimpleNew = PaSimple* (*)(const char* server, const char* name, int dir, const char* dev, const char* stream,
                                  const PaSampleSpec* ss, const PaChannelMap* map, const PaBufferAttr* attr, int* error);
using PaSimpleWrite = int (*)(PaSimple* s, const void* data, std::size_t bytes, int* error);
using PaSimpleFlush = int (*)(PaSimple* s, int* error);
using PaSimpleFree = void (*)(PaSimple* s);
constexpr std::uint32_t kPaRateMax = 384000;

struct PulseLibrary {
  PaSimpleNew create = nullptr;
  PaSimpleWrite write = nullptr;
  PaSimpleFlush flush = nullptr;
  PaSimpleFree destroy = nullptr;
  bool ok = false;
};

// Loaded once per process and kept (never dlclose'd: streams may outlive any owner).
const PulseLibrary& Pulse() {
  static PulseLibrary lib;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = ::dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return;
    lib.create = reinterpret_cast<PaSimpleNew>(::dlsym(h, "pa_simple_new"));
    lib.write = reinterpret_cast<PaSimpleWrite>(::dlsym(h, "pa_simple_write"));
    lib.flush = reinterpret_cast<PaSimpleFlush>(::dlsym(h, "pa_simple_flush"));
    lib.destroy = reinterpret_cast<PaSimpleFree>(::dlsym(h, "pa_simple_free"));
    lib.ok = lib.create && lib.write && lib.flush && lib.destroy;
  });
  return lib;
}

int PulsePosition(DWORD speakerBit) {
  switch (speakerBit) {
    case 0x1: return kPaFrontLeft;
    case 0x2: return kPaFrontRight;
    case 0x4: return kPaFrontCenter;
    case 0x8: return kPaLfe;
    case 0x10: return kPaRearLeft;
    case 0x20: return kPaRearRight;
    case 0x40: return kPaFrontLeftOfCenter;
    case 0x80: return kPaFrontRightOfCenter;
    case 0x100: return kPaRearCenter;
    case 0x200: return kPaSideLeft;
    case 0x400: return kPaSideRight;
    default: return -1;
  }
}

class PulseOutput final : public SoundOutput {
 public:
  PulseOutput(const PulseLibrary& lib, PaSimple* s) : m_lib(lib), m_stream(s) {}
  ~PulseOutput() override { m_lib.destroy(m_stream); }
  bool Write(const BYTE* data, std::size_t bytes) override {
    int error = 0;
    return m_lib.write(m_stream, data, bytes, &error) >= 0;
  }
  void Flush() override {
    int error = 0;
    m_lib.flush(m_stream, &error);
  }

 private:
  const PulseLibrary& m_lib;
  PaSimple* m_stream;
};

}  // namespace

bool SoundServerMayBeReachable() {
  if (const char* mode = std::getenv("FRAMEWELL_AUDIO"); mode != nullptr && std::strcmp(mode, "silent") == 0) return false;
  if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  const std::string socket = std::string(runtime) + "/pulse/native";
  struct stat st;
  return ::stat(socket.c_str(), &st) == 0;
}

std::unique_ptr<SoundOutput> OpenSoundOutput(const PcmFormat& format, DWORD samplesPerSec) {
  if (!SoundServerMayBeReachable()) return nullptr;
  if (samplesPerSec < 1 || samplesPerSec > kPaRateMax) return nullptr;
  const PulseLibrary& lib = Pulse();
  if (!lib.ok) return nullptr;
  PaSampleSpec spec{};
  switch (format.kind) {
    case PcmSampleKind::U8: spec.format = kPaU8; break;
    case PcmSampleKind::S16: spec.format = kPaS16LE; break;
    case PcmSampleKind::S24: spec.format = kPaS24LE; break;
    case PcmSampleKind::S32: spec.format = kPaS32LE; break;
    case PcmSampleKind::F32: spec.format = kPaFloat32LE; break;
  }
  spec.rate = samplesPerSec;
  spec.channels = static_cast<std::uint8_t>(format.channels);
  PaChannelMap map{};
  map.channels = spec.channels;
  if (format.channels == 1) {
    map.map[0] = kPaMono;
  } else {
    int channel = 0;
    for (DWORD bit = 1; bit != 0 && channel < format.channels; bit <<= 1) {
      if ((format.channelMask & bit) == 0) continue;
      const int pos = PulsePosition(bit);
      map.map[channel] = pos >= 0 ? pos : kPaAux0 + channel;
      ++channel;
    }
    for (; channel < format.channels; ++channel) map.map[channel] = kPaAux0 + channel;
  }
  PaBufferAttr attr;
  attr.maxlength = UINT32_MAX;
  attr.tlength = static_cast<std::uint32_t>(std::uint64_t(samplesPerSec) * format.blockAlign * SoundOutput::kTargetLatencyMs / 1000);
  attr.prebuf = UINT32_MAX;
  attr.minreq = UINT32_MAX;
  attr.fragsize = UINT32_MAX;
  int error = 0;
  PaSimple* s = lib.create(nullptr, "Framewell", kPaStreamPlayback, nullptr, "Movie audio", &spec, &map, &attr, &error);
  if (s == nullptr) return nullptr;
  return std::make_unique<PulseOutput>(lib, s);
}

}  // namespace fw::media
