// Random sequences of export calls. The input is read as a stream of bytes:
//   byte 0         the graphics API of the input's device: 0 none, 1 Direct3D 9, 2 Direct3D 11
//                  (the value modulo 3; the engine never changes API while it runs)
//   then per call  one operation byte (modulo the table below) and its operands
// A stream that runs out reads as zeros, so every input is a valid sequence. Operands:
//   handle   one byte: below 0xF8 the handle kept in slot (byte % 4) by GetInstanceHandle
//            (-1 until then), else one of kEdgeHandles
//   int32    one byte: 0xC0 or more takes the next 4 bytes (little-endian) as the value, less
//            names an edge value, kEdgeInts[byte % size]
//   float    likewise over kEdgeFloats (rates, seeks and gains at and past their limits)
//   int64    likewise over kEdgeTimes (8 bytes when raw)
// The movies are the small generated ones of the fixture folder (kMovies); paths also name no
// file, an empty file name, a folder and an unpaired UTF-16 surrogate. Memory loads get blocks of
// exactly the size they are told, so that a read past the movie is seen. Everything the host
// must not do (pass a buffer smaller than the size it names, a texture of another API, free
// memory a movie plays from) the sequence never does; everything else it may.
// With FW_FUZZ_TRACE set in the environment each call is printed to standard error as it is
// made (to read what a kept input does).
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FuzzHost.h"
#include "FuzzTargets.h"
#include "plugin/Framewell.h"

namespace fuzz {
namespace {

// Bounds on one input: calls, and the total time spent waiting for playback to move.
constexpr int kMaxCalls = 96;
constexpr auto kMaxWaiting = std::chrono::milliseconds(150);
constexpr std::int32_t kMaxCopySide = 1024;

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kTimeMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kTimeMin = std::numeric_limits<std::int64_t>::min();
constexpr float kInf = std::numeric_limits<float>::infinity();

constexpr std::array<std::int32_t, 8> kEdgeHandles = {-1, -2, kIntMin, kIntMax, 4, 5, 64, 1 << 20};
constexpr std::array<std::int32_t, 16> kEdgeInts = {
    0, 1, -1, 2, 3, 8, 9, 255, 256, 257, kIntMax, kIntMin, 1000, -1000, 1 << 30, 40};
constexpr std::array<float, 28> kEdgeFloats = {
    0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 16.0f, 1.0f / 16, 17.0f, 0.06f, 1e-11f, 1e-13f,
    1e-45f, 200.0f, 1e30f, -1e30f, kInf, -kInf, std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::max(), std::numeric_limits<float>::min(), 0.999f, 1.0001f,
    100.0f, -100.0f, 3.0f, 0.25f, -0.5f};
constexpr std::array<std::int64_t, 12> kEdgeTimes = {
    0, -1, 1, 200000, 400000, 10000000, kTimeMax, kTimeMin, kTimeMax / 2, -10000000,
    std::int64_t{1} << 40, 1000000};

// Below FW_FIXTURE_DIR/fuzz/movies (tests/fixtures/fuzz.sh). The order is part of the input
// format: kept inputs name movies by their place here.
constexpr std::array<const char*, 10> kMovies = {
    "hap_16x16.avi",      "hap_alpha_16x16.mov",  "hap_q_chunks_16x16.mov", "bgra_pcm_8x8.avi",
    "yuy2_16x16.avi",     "h264_aac_16x16.mp4",   "h264_16x16.mkv",         "pcm_mono.wav",
    "tone.mid",           "mpeg4_16x16.avi"};

// The operations, by operation byte modulo their count (Sequence::Step).
constexpr std::array<const char*, 36> kOperationNames = {
    "Init", "Deinit", "GetInstanceHandle", "FreeInstanceHandle", "SetUnityFeatures",
    "device event", "UnityRenderEvent", "LoadMovie", "LoadMovieFromMemory", "movie properties",
    "Play", "Pause", "Stop", "SeekFrames", "SeekSeconds", "SeekUnit", "SetLooping", "Update",
    "playback queries", "SetVolume", "SetAudioBalance", "SetPlaybackRate", "SetAudioDelay",
    "SetAudioChannelMatrix", "SetFrameBufferSize", "FlushBuffers", "frame buffer queries",
    "GetLastFrameBuffered", "GetFrameFromBufferAtTime", "SetTexturePointer",
    "GetTexturePointer", "GetFramePixels", "UpdateTextureGL", "wait", "texture creation fails",
    "play a while"};

std::string MoviePath(std::size_t i) {
  return std::string(FW_FIXTURE_DIR) + "/fuzz/movies/" + kMovies[i];
}

// Each movie's bytes, read once per process (empty when the movie is missing).
const std::vector<std::uint8_t>& MovieBytes(std::size_t i) {
  static std::array<std::vector<std::uint8_t>, kMovies.size()> cache;
  static std::array<bool, kMovies.size()> read{};
  if (!read[i]) {
    std::ifstream in(MoviePath(i), std::ios::binary);
    cache[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    read[i] = true;
  }
  return cache[i];
}

template <class... Args>
void Trace(const char* format, Args... args) {
  static const bool trace = std::getenv("FW_FUZZ_TRACE") != nullptr;
  if (!trace) return;
  std::fprintf(stderr, format, args...);
  std::fputc('\n', stderr);
}

class ByteStream {
 public:
  // Number operands: a selector byte from this value on takes the raw bytes that follow.
  static constexpr std::uint8_t kRawSelector = 0xC0;

  ByteStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{U8()} << (8 * i);
    return v;
  }
  bool Bool() { return (U8() & 1) != 0; }
  std::int32_t Int() {
    const std::uint8_t selector = U8();
    if (selector >= kRawSelector) return static_cast<std::int32_t>(U32());
    return kEdgeInts[selector % kEdgeInts.size()];
  }
  float Float() {
    const std::uint8_t selector = U8();
    if (selector >= kRawSelector) {
      const std::uint32_t bits = U32();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    return kEdgeFloats[selector % kEdgeFloats.size()];
  }
  std::int64_t Time() {
    const std::uint8_t selector = U8();
    if (selector >= kRawSelector) {
      const std::uint64_t low = U32();
      return static_cast<std::int64_t>(low | std::uint64_t{U32()} << 32);
    }
    return kEdgeTimes[selector % kEdgeTimes.size()];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The state of one input's sequence. The host's end (which frees every player) comes before
// the memory blocks the players may still read are freed.
class Sequence {
 public:
  Sequence(const std::uint8_t* data, std::size_t size) : in_(data, size) {
    const std::uint8_t api = in_.U8() % 3;
    host_ = std::make_unique<FuzzHost>(static_cast<DeviceApi>(api));
  }
  ~Sequence() { host_.reset(); }

  void Run() {
    for (int call = 0; call < kMaxCalls && !in_.Empty(); ++call) Step(in_.U8());
  }

 private:
  std::int32_t Handle() {
    const std::uint8_t b = in_.U8();
    if (b < 0xF8) return slots_[b % slots_.size()];
    return kEdgeHandles[b - 0xF8];
  }

  void Wait(std::chrono::milliseconds ms) {
    if (waited_ + ms > kMaxWaiting) ms = kMaxWaiting - waited_;
    if (ms.count() <= 0) return;
    waited_ += ms;
    std::this_thread::sleep_for(ms);
  }

  // A copy of `bytes`, kept until the input ends, in a block of exactly its size.
  const std::uint8_t* Keep(const std::uint8_t* bytes, std::size_t size) {
    blocks_.emplace_back(bytes, bytes + size);
    return blocks_.back().data();
  }

  void LoadFromPath() {
    const std::int32_t handle = Handle();
    const std::uint8_t which = in_.U8();
    const std::uint8_t flags = in_.U8();
    const bool memory = (flags & 0x40) != 0;
    auto load = [&](const char16_t* path) {
      LoadMovie(handle, path, memory, flags & 1, flags & 2, flags & 4, flags & 8);
    };
    const std::size_t n = which % (kMovies.size() + 5);
    Trace("  handle %d, path %zu, flags 0x%02x", handle, n, flags);
    if (n < kMovies.size()) {
      const std::string narrow = MoviePath(n);
      load(std::u16string(narrow.begin(), narrow.end()).c_str());
    } else if (n == kMovies.size()) {
      load(nullptr);
    } else if (n == kMovies.size() + 1) {
      load(u"");
    } else if (n == kMovies.size() + 2) {
      load(u"/nonexistent/framewell-fuzz.avi");
    } else if (n == kMovies.size() + 3) {
      const std::string folder = std::string(FW_FIXTURE_DIR) + "/fuzz/movies";
      load(std::u16string(folder.begin(), folder.end()).c_str());
    } else {
      const char16_t unpaired[] = {u'/', u't', u'm', u'p', u'/', 0xD800, u'.', u'a', u'v', u'i', 0};
      load(unpaired);
    }
  }

  void LoadFromMemory() {
    const std::int32_t handle = Handle();
    const std::vector<std::uint8_t>& movie = MovieBytes(in_.U8() % kMovies.size());
    const std::uint8_t cut = in_.U8();
    const std::uint8_t flags = in_.U8();
    const void* data = nullptr;
    std::size_t size = movie.size();
    switch (cut % 6) {
      case 2: size /= 2; break;
      case 3: size = std::min<std::size_t>(size, 12); break;
      case 4: size = movie.empty() ? 0 : in_.U32() % (movie.size() + 1); break;
      default: break;
    }
    if (cut % 6 != 5 && size != 0) data = Keep(movie.data(), size);
    Trace("  handle %d, %zu of %zu bytes%s, flags 0x%02x", handle, size, movie.size(),
          data == nullptr ? " (no data)" : "", flags);
    LoadMovieFromMemory(handle, data, static_cast<std::uint32_t>(size), flags & 1, flags & 2,
                        flags & 4, flags & 8);
  }

  void SetChannelMatrix() {
    const std::int32_t handle = Handle();
    const std::uint8_t selector = in_.U8();
    const std::int32_t count = static_cast<std::int32_t>(selector % 14) - 2;
    std::vector<float> values(static_cast<std::size_t>(std::max(count, 0)));
    for (float& v : values) v = in_.Float();
    const bool noMatrix = selector >= 0xF0 || values.empty();
    SetAudioChannelMatrix(handle, noMatrix ? nullptr : values.data(), count);
  }

  // A side of a frame copy or of an engine texture: the movie's own, or a small one.
  std::int32_t Side(std::int32_t own) {
    const std::uint8_t b = in_.U8();
    if (b % 4 == 0) return std::min(own, kMaxCopySide);
    return static_cast<std::int32_t>(b % 43) - 2;
  }

  void CopyPixels() {
    const std::int32_t handle = Handle();
    const std::int32_t width = Side(GetWidth(handle));
    const std::int32_t height = Side(GetHeight(handle));
    const bool noDestination = in_.U8() % 8 == 0;
    const std::size_t bytes = static_cast<std::size_t>(std::max(width, 0)) * 4 *
                              static_cast<std::size_t>(std::max(height, 0));
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[bytes]);
    Trace("  handle %d, %d x %d%s", handle, width, height, noDestination ? ", no destination" : "");
    std::int32_t frame = -1;
    GetFramePixels(handle, noDestination ? nullptr : pixels.get(), width, height,
                   in_.Bool() ? &frame : nullptr);
  }

  void HandTexture() {
    const std::int32_t handle = Handle();
    const std::uint8_t kind = in_.U8();
    void* texture = nullptr;
    if (kind % 4 != 0) {
      const std::int32_t width = Side(GetWidth(handle));
      const std::int32_t height = Side(GetHeight(handle));
      Trace("  %d x %d, format %d", width, height, kind % 3);
      if (width > 0 && height > 0)
        texture = host_->MakeTexture(static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height), kind % 3, kind & 4);
    }
    Trace("  handle %d, texture kind %d: %p", handle, kind, texture);
    SetTexturePointer(handle, texture);
  }

  static void Touch(const void* frame) {
    if (frame == nullptr) return;
    volatile std::uint8_t first = *static_cast<const std::uint8_t*>(frame);
    (void)first;
  }

  void PlayAWhile() {
    const std::int32_t handle = Handle();
    Play(handle);
    for (int i = 0; i < 4; ++i) {
      Update(handle);
      UnityRenderEvent(kRenderEventId);
      Wait(std::chrono::milliseconds(3));
    }
  }

  void Step(std::uint8_t op) {
    Trace("call %s", kOperationNames[op % kOperationNames.size()]);
    switch (op % kOperationNames.size()) {
      case 0: Init(); break;
      case 1: Deinit(); break;
      case 2: slots_[in_.U8() % slots_.size()] = GetInstanceHandle(); break;
      case 3: FreeInstanceHandle(Handle()); break;
      case 4: { const bool create = in_.Bool(); SetUnityFeatures(create, in_.Bool()); break; }
      case 5: host_->DeviceEvent(in_.U8() % 4); break;
      case 6: UnityRenderEvent(in_.U8() % 8 == 0 ? static_cast<std::int32_t>(in_.U32()) : kRenderEventId); break;
      case 7: LoadFromPath(); break;
      case 8: LoadFromMemory(); break;
      case 9: {
        const std::int32_t h = Handle();
        GetWidth(h); GetHeight(h); GetFormat(h); GetFrameDuration(h); GetDurationFrames(h);
        GetDurationSeconds(h);
        // The failure message, whole and cut short (no input read: kept inputs stay as they were).
        char message[24];
        GetLastErrorMessage(h, message, static_cast<std::int32_t>(sizeof message));
        std::string whole(static_cast<std::size_t>(std::max(GetLastErrorMessage(h, nullptr, 0), 0)) + 1, '\0');
        GetLastErrorMessage(h, whole.data(), static_cast<std::int32_t>(whole.size()));
        break;
      }
      case 10: Play(Handle()); break;
      case 11: Pause(Handle()); break;
      case 12: Stop(Handle()); break;
      case 13: { const std::int32_t h = Handle(); SeekFrames(h, in_.Int()); break; }
      case 14: { const std::int32_t h = Handle(); SeekSeconds(h, in_.Float()); break; }
      case 15: { const std::int32_t h = Handle(); SeekUnit(h, in_.Float()); break; }
      case 16: { const std::int32_t h = Handle(); SetLooping(h, in_.Bool()); break; }
      case 17: Update(Handle()); break;
      case 18: {
        const std::int32_t h = Handle();
        IsFinishedPlaying(h); IsOrientedTopDown(h); GetCurrentPositionFrames(h);
        GetCurrentPositionSeconds(h); GetFrameRate(h); GetCaptureFrameRate(h);
        break;
      }
      case 19: { const std::int32_t h = Handle(); SetVolume(h, in_.Float()); break; }
      case 20: { const std::int32_t h = Handle(); SetAudioBalance(h, in_.Float()); GetAudioBalance(h); break; }
      case 21: { const std::int32_t h = Handle(); SetPlaybackRate(h, in_.Float()); GetPlaybackRate(h); break; }
      case 22: { const std::int32_t h = Handle(); SetAudioDelay(h, in_.Int()); break; }
      case 23: SetChannelMatrix(); break;
      case 24: {
        const std::int32_t h = Handle();
        const std::int32_t threshold = in_.Int();
        SetFrameBufferSize(h, threshold, in_.Int());
        break;
      }
      case 25: FlushBuffers(Handle()); break;
      case 26: {
        const std::int32_t h = Handle();
        IsNextFrameReadyForGrab(h); GetLastFrameBufferedTime(h); GetLastFrameUploaded(h);
        break;
      }
      case 27: Touch(GetLastFrameBuffered(Handle())); break;
      case 28: { const std::int32_t h = Handle(); Touch(GetFrameFromBufferAtTime(h, in_.Time())); break; }
      case 29: HandTexture(); break;
      case 30: GetTexturePointer(Handle()); break;
      case 31: CopyPixels(); break;
      case 32: {
        const std::int32_t h = Handle();
        std::int32_t frame = -1;
        const std::int32_t name = in_.Int();
        UpdateTextureGL(h, name, in_.Bool() ? &frame : nullptr);
        break;
      }
      case 33: Wait(std::chrono::milliseconds(in_.U8() % 16)); break;
      case 34: host_->FailCreation(in_.Bool()); break;
      case 35: PlayAWhile(); break;
    }
  }

  ByteStream in_;
  std::array<std::int32_t, 4> slots_{-1, -1, -1, -1};
  std::chrono::milliseconds waited_{0};
  std::deque<std::vector<std::uint8_t>> blocks_;  // memory movies; outlive host_'s end
  std::unique_ptr<FuzzHost> host_;
};

}  // namespace

int ExportSequence(const std::uint8_t* data, std::size_t size) {
  Sequence sequence(data, size);
  sequence.Run();
  return 0;
}

}  // namespace fuzz
