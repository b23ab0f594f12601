#include "platform/media/audio/SoundOutput.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace fw::media {
namespace {

// The few declarations of PulseAudio's asynchronous API used here (its C ABI, written out).
enum PaSampleFormat : int {
  kPaU8 = 0,
  kPaS16LE = 3,
  kPaFloat32LE = 5,
  kPaS32LE = 7,
  kPaS24LE = 9,
};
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
enum PaContextState : int {
  kPaContextUnconnected = 0,
  kPaContextConnecting = 1,
  kPaContextAuthorizing = 2,
  kPaContextSettingName = 3,
  kPaContextReady = 4,
  kPaContextFailed = 5,
  kPaContextTerminated = 6,
};
enum PaStreamState : int {
  kPaStreamUnconnected = 0,
  kPaStreamCreating = 1,
  kPaStreamReady = 2,
  kPaStreamFailed = 3,
  kPaStreamTerminated = 4,
};
constexpr unsigned kPaContextNoAutospawn = 0x0001;
constexpr unsigned kPaStreamStartCorked = 0x0001;
constexpr unsigned kPaStreamAdjustLatency = 0x2000;
constexpr int kPaSeekRelative = 0;
constexpr std::uint32_t kPaRateMax = 384000;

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
struct PaThreadedMainloop;
struct PaMainloopApi;
struct PaContext;
struct PaStream;
struct PaOperation;
using PaContextNotify = void (*)(PaContext* c, void* userdata);
using PaStreamNotify = void (*)(PaStream* s, void* userdata);
using PaStreamRequest = void (*)(PaStream* s, std::size_t bytes, void* userdata);
using PaStreamSuccess = void (*)(PaStream* s, int success, void* userdata);
using PaFree = void (*)(void* p);

struct PulseLibrary {
  PaThreadedMainloop* (*loopNew)() = nullptr;
  void (*loopFree)(PaThreadedMainloop*) = nullptr;
  int (*loopStart)(PaThreadedMainloop*) = nullptr;
  void (*loopStop)(PaThreadedMainloop*) = nullptr;
  void (*loopLock)(PaThreadedMainloop*) = nullptr;
  void (*loopUnlock)(PaThreadedMainloop*) = nullptr;
  PaMainloopApi* (*loopApi)(PaThreadedMainloop*) = nullptr;
  PaContext* (*contextNew)(PaMainloopApi*, const char* name) = nullptr;
  void (*contextUnref)(PaContext*) = nullptr;
  void (*contextSetStateCallback)(PaContext*, PaContextNotify, void*) = nullptr;
  int (*contextGetState)(const PaContext*) = nullptr;
  int (*contextConnect)(PaContext*, const char* server, unsigned flags, const void* spawnApi) = nullptr;
  void (*contextDisconnect)(PaContext*) = nullptr;
  PaStream* (*streamNew)(PaContext*, const char* name, const PaSampleSpec*, const PaChannelMap*) = nullptr;
  void (*streamUnref)(PaStream*) = nullptr;
  void (*streamSetStateCallback)(PaStream*, PaStreamNotify, void*) = nullptr;
  void (*streamSetWriteCallback)(PaStream*, PaStreamRequest, void*) = nullptr;
  int (*streamGetState)(const PaStream*) = nullptr;
  int (*streamConnectPlayback)(PaStream*, const char* dev, const PaBufferAttr*, unsigned flags, const void* volume,
                               PaStream* sync) = nullptr;
  int (*streamDisconnect)(PaStream*) = nullptr;
  std::size_t (*streamWritableSize)(const PaStream*) = nullptr;
  int (*streamWrite)(PaStream*, const void* data, std::size_t bytes, PaFree freeCb, std::int64_t offset, int seek) = nullptr;
  PaOperation* (*streamCork)(PaStream*, int corked, PaStreamSuccess, void*) = nullptr;
  PaOperation* (*streamFlush)(PaStream*, PaStreamSuccess, void*) = nullptr;
  PaOperation* (*streamTrigger)(PaStream*, PaStreamSuccess, void*) = nullptr;
  void (*operationUnref)(PaOperation*) = nullptr;
  bool ok = false;
};

template <typename F>
bool Bind(void* library, const char* name, F* f) {
  *f = reinterpret_cast<F>(::dlsym(library, name));
  return *f != nullptr;
}

// Loaded once per process and kept (never dlclose'd: streams may outlive any owner).
const PulseLibrary& Pulse() {
  static PulseLibrary lib;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return;
    lib.ok = Bind(h, "pa_threaded_mainloop_new", &lib.loopNew) && Bind(h, "pa_threaded_mainloop_free", &lib.loopFree) &&
             Bind(h, "pa_threaded_mainloop_start", &lib.loopStart) && Bind(h, "pa_threaded_mainloop_stop", &lib.loopStop) &&
             Bind(h, "pa_threaded_mainloop_lock", &lib.loopLock) && Bind(h, "pa_threaded_mainloop_unlock", &lib.loopUnlock) &&
             Bind(h, "pa_threaded_mainloop_get_api", &lib.loopApi) && Bind(h, "pa_context_new", &lib.contextNew) &&
             Bind(h, "pa_context_unref", &lib.contextUnref) &&
             Bind(h, "pa_context_set_state_callback", &lib.contextSetStateCallback) &&
             Bind(h, "pa_context_get_state", &lib.contextGetState) && Bind(h, "pa_context_connect", &lib.contextConnect) &&
             Bind(h, "pa_context_disconnect", &lib.contextDisconnect) && Bind(h, "pa_stream_new", &lib.streamNew) &&
             Bind(h, "pa_stream_unref", &lib.streamUnref) &&
             Bind(h, "pa_stream_set_state_callback", &lib.streamSetStateCallback) &&
             Bind(h, "pa_stream_set_write_callback", &lib.streamSetWriteCallback) &&
             Bind(h, "pa_stream_get_state", &lib.streamGetState) &&
             Bind(h, "pa_stream_connect_playback", &lib.streamConnectPlayback) &&
             Bind(h, "pa_stream_disconnect", &lib.streamDisconnect) &&
             Bind(h, "pa_stream_writable_size", &lib.streamWritableSize) && Bind(h, "pa_stream_write", &lib.streamWrite) &&
             Bind(h, "pa_stream_cork", &lib.streamCork) && Bind(h, "pa_stream_flush", &lib.streamFlush) &&
             Bind(h, "pa_stream_trigger", &lib.streamTrigger) && Bind(h, "pa_operation_unref", &lib.operationUnref);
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

// One connection to the server with one playback stream, on a main loop thread of its own.
//
// The context is connected when the output is made; once the server has answered (on the main
// loop's thread, in the context's state callback) the stream is made and connected. Audio is
// written from the queue whenever the stream has room: in Write, and in the stream's write
// callback when the server asks for more.
//
// Threads and locks: the owner's thread calls the public methods (one at a time); the main
// loop's thread runs the callbacks with the main loop's lock held. Every field below the
// banner is touched only with that lock held; the lock is never held while waiting for the
// server. m_settleMutex guards m_settled alone and is taken inside the main loop's lock.
class PulseOutput final : public SoundOutput {
 public:
  PulseOutput(const PulseLibrary& lib, const PaSampleSpec& spec, const PaChannelMap& map, const PaBufferAttr& attr,
              std::size_t frameBytes, std::size_t queueLimit)
      : m_lib(lib), m_spec(spec), m_map(map), m_attr(attr), m_frameBytes(frameBytes), m_queueLimit(queueLimit) {
    m_queue.reserve(queueLimit);
  }

  ~PulseOutput() override {
    if (m_loop == nullptr) return;
    m_lib.loopLock(m_loop);
    if (m_stream != nullptr) {
      m_lib.streamSetStateCallback(m_stream, nullptr, nullptr);
      m_lib.streamSetWriteCallback(m_stream, nullptr, nullptr);
      m_lib.streamDisconnect(m_stream);
    }
    if (m_context != nullptr) {
      m_lib.contextSetStateCallback(m_context, nullptr, nullptr);
      m_lib.contextDisconnect(m_context);  // closes the socket; waits for no answer
    }
    m_lib.loopUnlock(m_loop);
    m_lib.loopStop(m_loop);  // joins the main loop's thread
    if (m_stream != nullptr) m_lib.streamUnref(m_stream);
    if (m_context != nullptr) m_lib.contextUnref(m_context);
    m_lib.loopFree(m_loop);
  }

  // Starts connecting; false when that failed at once.
  bool Connect() {
    m_loop = m_lib.loopNew();
    if (m_loop == nullptr) return false;
    m_context = m_lib.contextNew(m_lib.loopApi(m_loop), "Framewell");
    if (m_context == nullptr) return false;
    m_lib.contextSetStateCallback(m_context, &PulseOutput::OnContextState, this);
    if (m_lib.contextConnect(m_context, nullptr, kPaContextNoAutospawn, nullptr) < 0) return false;
    return m_lib.loopStart(m_loop) >= 0;
  }

  // Waits until the server has answered (ready or failed), at most for the timeout. False when
  // the connection failed; true when it is ready or still waiting for the server.
  bool WaitForServer(std::chrono::milliseconds timeout) {
    {
      std::unique_lock l(m_settleMutex);
      m_settleCv.wait_for(l, timeout, [&] { return m_settled; });
    }
    m_lib.loopLock(m_loop);
    const bool failed = m_failed;
    m_lib.loopUnlock(m_loop);
    return !failed;
  }

  bool Write(const BYTE* data, std::size_t bytes) override {
    bytes -= bytes % m_frameBytes;
    Locked l(*this);
    if (m_failed) return false;
    if (m_queue.empty() && StreamReady_Locked()) {
      const std::size_t direct = std::min(bytes, Room_Locked());
      if (direct > 0 && !Send_Locked(data, direct)) return false;
      data += direct;
      bytes -= direct;
    }
    Enqueue_Locked(data, bytes);
    Drain_Locked();
    return !m_failed;
  }

  void Flush() override {
    Locked l(*this);
    m_queue.clear();
    m_playOutPending = false;
    if (StreamReady_Locked()) Unref(m_lib.streamFlush(m_stream, nullptr, nullptr));
  }

  void SetCorked(bool corked) override {
    Locked l(*this);
    if (m_corked == corked) return;
    m_corked = corked;
    if (StreamReady_Locked()) Unref(m_lib.streamCork(m_stream, corked ? 1 : 0, nullptr, nullptr));
    // Before the stream is ready: it is connected corked or not as m_corked says, or corked
    // when it becomes ready (OnStreamState).
  }

  void PlayOut() override {
    Locked l(*this);
    m_playOutPending = true;
    Drain_Locked();
  }

 private:
  class Locked {
   public:
    explicit Locked(PulseOutput& o) : o_(o) { o_.m_lib.loopLock(o_.m_loop); }
    ~Locked() { o_.m_lib.loopUnlock(o_.m_loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    PulseOutput& o_;
  };

  static void OnContextState(PaContext*, void* self) { static_cast<PulseOutput*>(self)->ContextStateChanged_Locked(); }
  static void OnStreamState(PaStream*, void* self) { static_cast<PulseOutput*>(self)->StreamStateChanged_Locked(); }
  static void OnWritable(PaStream*, std::size_t, void* self) { static_cast<PulseOutput*>(self)->Drain_Locked(); }

  void Unref(PaOperation* op) {
    if (op != nullptr) m_lib.operationUnref(op);
  }

  void Settle_Locked() {
    std::scoped_lock l(m_settleMutex);
    m_settled = true;
    m_settleCv.notify_all();
  }

  void ContextStateChanged_Locked() {
    switch (m_lib.contextGetState(m_context)) {
      case kPaContextReady:
        if (m_stream == nullptr && !OpenStream_Locked()) m_failed = true;
        Settle_Locked();
        break;
      case kPaContextFailed:
      case kPaContextTerminated:
        m_failed = true;
        Settle_Locked();
        break;
      default:
        break;
    }
  }

  bool OpenStream_Locked() {
    m_stream = m_lib.streamNew(m_context, "Movie audio", &m_spec, &m_map);
    if (m_stream == nullptr) return false;
    m_lib.streamSetStateCallback(m_stream, &PulseOutput::OnStreamState, this);
    m_lib.streamSetWriteCallback(m_stream, &PulseOutput::OnWritable, this);
    m_connectedCorked = m_corked;
    const unsigned flags = kPaStreamAdjustLatency | (m_corked ? kPaStreamStartCorked : 0u);
    return m_lib.streamConnectPlayback(m_stream, nullptr, &m_attr, flags, nullptr, nullptr) >= 0;
  }

  void StreamStateChanged_Locked() {
    switch (m_lib.streamGetState(m_stream)) {
      case kPaStreamReady:
        if (m_corked != m_connectedCorked) Unref(m_lib.streamCork(m_stream, m_corked ? 1 : 0, nullptr, nullptr));
        Drain_Locked();
        break;
      case kPaStreamFailed:
      case kPaStreamTerminated:
        m_failed = true;
        break;
      default:
        break;
    }
  }

  bool StreamReady_Locked() const { return m_stream != nullptr && m_lib.streamGetState(m_stream) == kPaStreamReady; }

  // Whole frames the server has room for now.
  std::size_t Room_Locked() const {
    const std::size_t room = m_lib.streamWritableSize(m_stream);
    if (room == static_cast<std::size_t>(-1)) return 0;
    return room - room % m_frameBytes;
  }

  bool Send_Locked(const BYTE* data, std::size_t bytes) {
    if (m_lib.streamWrite(m_stream, data, bytes, nullptr, 0, kPaSeekRelative) < 0) m_failed = true;  // copied
    return !m_failed;
  }

  // Appends to the queue; when it would exceed its limit, the oldest audio goes first.
  void Enqueue_Locked(const BYTE* data, std::size_t bytes) {
    if (bytes >= m_queueLimit) {
      m_queue.clear();
      data += bytes - m_queueLimit;
      bytes = m_queueLimit;
    } else if (m_queue.size() + bytes > m_queueLimit) {
      m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_queue.size() + bytes - m_queueLimit));
    }
    m_queue.insert(m_queue.end(), data, data + bytes);
  }

  // Sends as much of the queue as the server has room for; then the pending play-out.
  void Drain_Locked() {
    if (m_failed || !StreamReady_Locked()) return;
    const std::size_t n = std::min(m_queue.size(), Room_Locked());
    if (n > 0) {
      if (!Send_Locked(m_queue.data(), n)) return;
      m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (m_playOutPending && m_queue.empty()) {
      m_playOutPending = false;
      Unref(m_lib.streamTrigger(m_stream, nullptr, nullptr));
    }
  }

  const PulseLibrary& m_lib;
  const PaSampleSpec m_spec;
  const PaChannelMap m_map;
  const PaBufferAttr m_attr;
  const std::size_t m_frameBytes;
  const std::size_t m_queueLimit;  // bytes, whole frames
  PaThreadedMainloop* m_loop = nullptr;  // set by Connect, before the main loop's thread runs

  std::mutex m_settleMutex;
  std::condition_variable m_settleCv;
  bool m_settled = false;  // with m_settleMutex: the server answered (or the connection failed)

  // ---- with the main loop's lock ----
  PaContext* m_context = nullptr;
  PaStream* m_stream = nullptr;     // made once the context is ready
  std::vector<BYTE> m_queue;        // written, not yet taken by the server; at most m_queueLimit
  bool m_failed = false;            // the connection or the stream failed: nothing more is sent
  bool m_corked = false;            // what the owner asked for
  bool m_connectedCorked = false;   // what the stream was connected with
  bool m_playOutPending = false;    // trigger playback once the queue is sent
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
  if (format.blockAlign == 0 || format.channels < 1 || format.channels > kMaxPcmChannels) return nullptr;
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
  const std::uint64_t bytesPerSec = std::uint64_t(samplesPerSec) * format.blockAlign;
  PaBufferAttr attr;
  attr.maxlength = UINT32_MAX;
  attr.tlength = static_cast<std::uint32_t>(bytesPerSec * SoundOutput::kTargetLatencyMs / 1000);
  attr.prebuf = UINT32_MAX;
  attr.minreq = UINT32_MAX;
  attr.fragsize = UINT32_MAX;
  std::size_t queueLimit = static_cast<std::size_t>(bytesPerSec * SoundOutput::kQueueMs / 1000);
  queueLimit = std::max<std::size_t>(queueLimit - queueLimit % format.blockAlign, format.blockAlign);

  auto output = std::make_unique<PulseOutput>(lib, spec, map, attr, format.blockAlign, queueLimit);
  if (!output->Connect()) return nullptr;
  if (!output->WaitForServer(std::chrono::milliseconds(SoundOutput::kConnectWaitMs))) return nullptr;
  return output;
}

}  // namespace fw::media
