/*
 * Carries out the host's commands: play movies through the plug-in, bench one, print a movie's
 * properties, or list the library's exports. RunCommand picks the command. Play and bench share a
 * path: Prepare binds the plug-in, starts the engine and loads the movies, RunPlayers steps engine
 * frames until an exit condition holds, and Finish tears down. The state of a run lives in the
 * Player vector: handles, textures, upload statistics and thumbnails, which the loop fills and the
 * reports read afterwards. Handles must be freed before the engine stops, and the engine must go
 * before the library does.
 */
#include "Commands.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#include <io.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "Engine.h"
#include "Picture.h"
#include "PluginApi.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// Set by the signal handler and polled once per engine frame in RunPlayers. Nothing clears it, so
// after one interrupt a later run in the same process would end after its first frame.
std::atomic<bool> gInterrupted{false};

// Only stores a flag, since little else is allowed in a signal handler; the loop then leaves by
// its normal exit, and the report and cleanup still happen.
void OnInterrupt(int) { gInterrupted.store(true); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using Utf16String = std::basic_string<FwChar16>;

// UTF-8 to UTF-16; malformed sequences become U+FFFD.
Utf16String Utf8ToUtf16(const std::string& text) {
  Utf16String out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The defaults stand for a failed decode: one U+FFFD goes out and one byte is consumed, so
    // decoding resumes at the very next byte and a valid character after a broken one is kept.
    std::uint32_t code = 0xFFFD;
    std::size_t length = 1;
    if (c < 0x80) {
      code = c;
    } else {
      const std::size_t need = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      // A sequence cut off by the end of the text is not read past it; its lead byte takes the
      // U+FFFD default.
      if (need != 0 && i + need <= text.size()) {
        // Keeps the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For E2 82 AC the value goes 0x2, 0x82, 0x20AC, which is the euro sign.
        std::uint32_t value = c & (0xFF >> (need + 1));
        bool valid = true;
        for (std::size_t k = 1; k < need; ++k) {
          const unsigned char next = static_cast<unsigned char>(text[i + k]);
          valid = valid && (next & 0xC0) == 0x80;
          value = (value << 6) | (next & 0x3F);
        }
        const std::uint32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
        // The minimum rejects overlong forms, such as E0 80 80 for zero. Surrogate values are
        // rejected too, because as single units they would be misread as halves of a UTF-16 pair.
        if (valid && value >= minimum && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
          code = value;
          length = need;
        }
      }
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      // Beyond 16 bits a surrogate pair is needed. U+1F600 less 0x10000 is 0xF600; its upper ten
      // bits 0x3D give 0xD83D and its lower ten 0x200 give 0xDE00.
      out.push_back(static_cast<FwChar16>(0xD800 + (code >> 10)));
      out.push_back(static_cast<FwChar16>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<FwChar16>(code));
    }
    i += length;
  }
  return out;
}

// The peak covers the whole process, host and plug-in together, from its start and not just from
// the start of the run. On Windows a failed query gives 0.
double PeakMemoryBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return double(counters.PeakWorkingSetSize);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
#endif
}

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

// The library and its bound exports for one run.
struct Plugin {
  // The three tables below are bound through this library's resolver, so their entries may be
  // called only while it is loaded. Being declared first, it is destroyed last.
  std::unique_ptr<PluginLibrary> library;
  FramewellApi api;
  UnityEntryPoints unity;
  FramewellExtensions extensions;  // those the library has
};

// Binds in order of necessity: the exports must all bind, the engine entry points only if that
// interface was asked for, and extensions may be absent. On failure the error names the library
// path, and the caller does the printing.
bool OpenPlugin(const Options& options, Plugin& plugin, std::string& error) {
  const std::string path = options.library.empty() ? DefaultLibraryPath() : options.library;
  plugin.library = PluginLibrary::Open(path, error);
  if (!plugin.library) {
    error = "cannot load the plug-in " + path + ": " + error;
    return false;
  }
  if (!BindExports(plugin.library->Resolver(), plugin.api, error)) {
    error = path + ": " + error;
    return false;
  }
  if (options.unityInterface && !BindUnityEntryPoints(plugin.library->Resolver(), plugin.unity, error)) {
    error = path + ": " + error;
    return false;
  }
  BindExtensions(plugin.library->Resolver(), plugin.extensions);
  // The log is set up last here but still ahead of engine start, Init() and the movie loads, all
  // of which come after this function in its callers.
  if (!options.logFile.empty()) {
    if (plugin.extensions.SetLogFile == nullptr) {
      error = path + " has no SetLogFile: --log needs a plug-in with the log extension";
      return false;
    }
    if (!plugin.extensions.SetLogFile(options.logFile.c_str())) {
      error = "the plug-in cannot open its log file " + options.logFile;
      return false;
    }
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  std::error_code code;
  // The overload with an error code does not throw, so a missing file and one whose size cannot be
  // told both end in the message below.
  const auto size = std::filesystem::file_size(path, code);
  if (!file || code) {
    error = "cannot read " + path;
    return false;
  }
  // The size later travels as a 32-bit number. A file of 4294967295 bytes still passes; one byte
  // more would be truncated by the cast in LoadPlayer.
  if (size == 0 || size > UINT32_MAX) {
    error = path + (size == 0 ? " is empty" : " is larger than 4 GiB, too large for LoadMovieFromMemory");
    return false;
  }
  bytes.resize(size);
  file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
  // A read that comes up short sets the stream's fail state, so a file that shrank after its size
  // was taken is an error and not a buffer with a zeroed tail.
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

struct Thumbnail {
  RgbImage image;
  // The upload number at the time of capture. It labels the cell in the contact sheet and lets
  // RunPlayers see whether the last frame has already been taken.
  std::int32_t frame = -1;
};

// One movie in one player, as the scripting thread sees it.
struct Player {
  std::string path;
  std::int32_t handle = -1;
  std::vector<std::uint8_t> bytes;  // the movie for LoadMovieFromMemory; lives as long as the player

  int width = 0, height = 0, format = 0;
  std::int64_t frameDuration = 0;
  std::uint32_t durationFrames = 0;
  float durationSeconds = 0, frameRate = 0;
  bool topDown = true;
  // Set by Prepare for movies with video; it stays empty for sound-only movies and under RunInfo,
  // which has no engine. Capturing depends on it.
  std::optional<EngineTexture> texture;

  FrameStats stats;
  float decodeRate = 0;  // the plug-in's last non-zero measure
  int finishedFrames = 0;  // engine frames since IsFinishedPlaying turned true
  std::vector<Thumbnail> thumbnails;
  // RunPlayers' estimate of the uploads to come, at least 1. It only spreads the captures over the
  // run and ends nothing.
  std::int64_t expectedUploads = 0;

  bool HasVideo() const { return width > 0 && height > 0; }
  std::string Name() const { return std::filesystem::path(path).filename().string(); }
};

// A load that fails says why: in the plug-in's words where it has GetLastErrorMessage.
bool LoadPlayer(const Plugin& plugin, const Options& options, Player& player, std::string& error) {
  const FramewellApi& api = plugin.api;
  // Stored in the player before anything else can fail, so that FreePlayers gives the handle back
  // after a failed load as well.
  player.handle = api.GetInstanceHandle();
  if (player.handle < 0) {
    error = "GetInstanceHandle() returned " + std::to_string(player.handle);
    return false;
  }
  bool loaded = false;
  if (options.fromMemory) {
    if (!ReadWholeFile(player.path, player.bytes, error)) return false;
    loaded = api.LoadMovieFromMemory(player.handle, player.bytes.data(), std::uint32_t(player.bytes.size()),
                                     options.nativeFormats, false, false, options.buffered);
  } else {
    const Utf16String path = Utf8ToUtf16(player.path);
    loaded = api.LoadMovie(player.handle, path.c_str(), options.toMemory, options.nativeFormats, false,
                           false, options.buffered);
  }
  if (!loaded) {
    // This must come before another call on the handle could change the message. The fallback text
    // serves when the plug-in has nothing to say.
    error = LastErrorMessage(plugin.extensions, player.handle);
    if (error.empty()) {
      error = "cannot load " + player.path +
              (std::filesystem::exists(player.path) ? ": the plug-in cannot play this file" : ": no such file");
    }
    return false;
  }
  // Read once after a successful load and kept; the run, the captures and the reports use these
  // copies instead of asking the plug-in again.
  player.width = api.GetWidth(player.handle);
  player.height = api.GetHeight(player.handle);
  player.format = api.GetFormat(player.handle);
  player.frameDuration = api.GetFrameDuration(player.handle);
  player.durationFrames = api.GetDurationFrames(player.handle);
  player.durationSeconds = api.GetDurationSeconds(player.handle);
  player.frameRate = api.GetFrameRate(player.handle);
  player.topDown = api.IsOrientedTopDown(player.handle);
  return true;
}

// Frees the players (and their textures, after the plug-in lets go of them).
void FreePlayers(Engine* engine, const FramewellApi& api, std::vector<Player>& players) {
  for (Player& player : players) {
    // A player whose GetInstanceHandle failed has a negative handle and is skipped. Resetting the
    // handle and the texture makes a second call on the same players do nothing.
    if (player.handle >= 0) {
      api.Stop(player.handle);
      api.FreeInstanceHandle(player.handle);
      player.handle = -1;
    }
    if (engine != nullptr && player.texture) engine->DeleteTexture(*player.texture);
    player.texture.reset();
  }
}

// Progress bars on a terminal: one line per player, redrawn in place.
class ProgressBars {
 public:
  explicit ProgressBars(bool wanted) : enabled_(wanted && StderrIsTerminal()) {}

  void Draw(const FramewellApi& api, const std::vector<Player>& players, bool force = false) {
    if (!enabled_) return;
    const auto now = Clock::now();
    // Redraws at most ten times a second, however fast engine frames come; force lets the final
    // state through.
    if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    std::string out;
    // Moves the cursor up one line per player so that the new lines overwrite the old. This relies
    // on the same number of players at each draw and on no other output to the terminal in
    // between.
    if (drawn_) out += "\x1b[" + std::to_string(players.size()) + "A";
    for (const Player& player : players) {
      const double position = api.GetCurrentPositionSeconds(player.handle);
      // A duration of zero would divide by zero, so it shows an empty bar. The clamp keeps both
      // bar strings at a length of 0 to 30: 7.5 s of 10 s gives 22 filled and 8 empty.
      const double fraction = player.durationSeconds > 0 ? std::clamp(position / player.durationSeconds, 0.0, 1.0) : 0;
      constexpr int kWidth = 30;
      const int filled = int(fraction * kWidth);
      char line[256];
      std::snprintf(line, sizeof line, "\r\x1b[K%-24.24s [%s%s] %6.2f/%.2f s  uploaded %" PRId64 "  late %" PRId64 "\n",
                    player.Name().c_str(), std::string(filled, '#').c_str(),
                    std::string(kWidth - filled, '-').c_str(), position, player.durationSeconds,
                    player.stats.uploaded, player.stats.late);
      out += line;
    }
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point last_{};
};

// The frame the movie clock is at, or -1 when no frame is due (not playing, at the end).
std::int64_t DueFrame(const FramewellApi& api, const Player& player) {
  if (!player.HasVideo() || player.frameRate <= 0 || api.IsFinishedPlaying(player.handle)) return -1;
  // At 1.5 s and 25 frames/s the clock is at 37.5, so frame 37 is due.
  return std::int64_t(std::floor(api.GetCurrentPositionSeconds(player.handle) * player.frameRate));
}

void ObserveFrame(const FramewellApi& api, Player& player) {
  if (!player.HasVideo()) return;
  // Must follow WaitRenderFrames and run once per engine frame, because Observe counts repeats by
  // the call.
  player.stats.Observe(api.GetLastFrameUploaded(player.handle), DueFrame(api, player));
  const float rate = api.GetCaptureFrameRate(player.handle);
  // Zero readings are passed over, so the report after the run still has the last real figure.
  if (rate > 0) player.decodeRate = rate;
}

// Upload counts at which the contact sheet takes a frame, spread over the expected run.
bool CaptureDue(const Player& player, int wanted) {
  const int taken = int(player.thumbnails.size());
  if (!player.texture || taken >= wanted || player.stats.uploaded == 0) return false;
  // A single capture takes the first uploaded frame; the formula below would divide by zero for
  // it.
  if (wanted == 1) return true;
  const std::int64_t last = std::max<std::int64_t>(player.expectedUploads, 1);
  // The first capture falls on upload 1 and the last on the expected total. With 4 wanted of 100
  // expected, the targets are 1, 34, 67 and 100.
  const std::int64_t target = 1 + (last - 1) * taken / (wanted - 1);
  return player.stats.uploaded >= target;
}

// The player must have a texture; both callers check that first.
void Capture(Engine& engine, const FramewellApi& api, Player& player) {
  const std::vector<std::uint8_t> bytes = engine.ReadTexture(*player.texture);
  RgbImage image = DecodeTexture(bytes, player.format, player.width, player.height, !player.topDown);
  // An empty picture adds no thumbnail, so CaptureDue stays true and the capture is tried again
  // after the next engine frame.
  if (image.width == 0) return;
  // Small movies are shown enlarged by a whole factor, pixels kept sharp.
  const int factor = std::max(1, std::min(320 / image.width, 180 / image.height));
  // For 100x50 the factor is min(3, 3), giving 300x150. For 1920x1080 both divisions give 0, the
  // factor is raised to 1, and ScaleToFit does the reduction.
  player.thumbnails.push_back({ScaleToFit(Enlarge(image, factor), 320, 180), api.GetLastFrameUploaded(player.handle)});
}

RgbImage ContactSheet(const std::vector<Player>& players, int columns) {
  constexpr int kCellWidth = 320, kCellHeight = 180, kPad = 8;
  const int rows = int(players.size());
  // One row per movie, with padding on all sides: 4 columns and 2 movies make 1320 by 384 pixels.
  // A movie with fewer thumbnails leaves the rest of its row as background.
  RgbImage sheet(kPad + columns * (kCellWidth + kPad), kPad + rows * (kCellHeight + kPad), 32);
  const std::uint8_t white[3] = {255, 255, 255};
  for (int row = 0; row < rows; ++row) {
    const auto& thumbs = players[row].thumbnails;
    for (int col = 0; col < int(thumbs.size()) && col < columns; ++col) {
      const int x = kPad + col * (kCellWidth + kPad), y = kPad + row * (kCellHeight + kPad);
      // Centres the picture in its cell, which counts on Capture having kept it within 320 by 180.
      Blit(thumbs[col].image, sheet, x + (kCellWidth - thumbs[col].image.width) / 2,
           y + (kCellHeight - thumbs[col].image.height) / 2);
      const std::string label = std::to_string(thumbs[col].frame);
      // A strip behind the frame number keeps it readable on any picture: 8 pixels per digit plus
      // a margin of 2 on either side, so 28 pixels for a three-digit number.
      Blit(RgbImage(int(label.size()) * 8 + 4, 14, 0), sheet, x, y + kCellHeight - 14);
      DrawDigits(sheet, x + 2, y + kCellHeight - 12, label, 2, white);
    }
  }
  return sheet;
}

void PrintMovieLine(const Player& player, int index) {
  std::printf("  [%d] %s\n", index, player.path.c_str());
  if (player.HasVideo()) {
    std::printf("      %dx%d %s, %.3f frames/s, %.3f s\n", player.width, player.height,
                FrameFormatName(player.format), player.frameRate, player.durationSeconds);
  } else {
    std::printf("      no video, %.3f s\n", player.durationSeconds);
  }
}

// ---- play and bench ------------------------------------------------------------------------

struct RunSettings {
  bool paced = true;  // real time at options.fps; false: as fast as frames come
  double rate = 1;
  // Looping also switches off both ways of ending that depend on the movie: reaching its end and
  // the stall timeout.
  bool loop = false;
  // Uploads each movie with video must reach before the run ends; a movie that finishes earlier
  // can still end it.
  std::optional<std::int64_t> frames;
  // Seconds of wall-clock time from the start of the loop, not of movie time, so the rate does not
  // stretch it.
  std::optional<double> durationLimit;
  int captures = 0;  // thumbnails per player (0: none)
};

struct RunResult {
  double seconds = 0;
  std::int64_t engineFrames = 0;
  bool interrupted = false;
  std::vector<std::string> stalled;  // players that never reached their end
};

// Starts the players and repeats one engine frame at a time: update, render, wait, observe,
// capture, then test the exits. The exits are, in this order, an interrupt, the time limit, the
// frame count, the end of all movies, and the stall timeout. It neither stops nor frees the
// players; Finish does that after the caller has reported.
RunResult RunPlayers(Engine& engine, const Options& options, const RunSettings& settings,
                     std::vector<Player>& players) {
  const FramewellApi& api = engine.Api();
  for (Player& player : players) {
    api.SetLooping(player.handle, settings.loop);
    api.SetPlaybackRate(player.handle, float(settings.rate));
    api.SetVolume(player.handle, float(options.volume));
    double start = 0;
    if (options.seekSeconds) {
      api.SeekSeconds(player.handle, float(*options.seekSeconds));
      // A seek past the end is held to the duration, which leaves nothing remaining and an
      // estimate of one upload.
      start = std::min<double>(*options.seekSeconds, player.durationSeconds);
    }
    const double remaining = std::max(0.0, player.durationSeconds - start);
    // A frame count wins over a time limit, which wins over the rest of the movie. For 10 s at 25
    // frames/s sought to 4 s, the rest is 150 frames; a limit of 2 s at double rate gives 100.
    double expected = settings.frames ? double(*settings.frames)
                      : settings.durationLimit ? *settings.durationLimit * player.frameRate * settings.rate
                                               : remaining * player.frameRate;
    // Without looping there are no more frames than remain: a limit of 10 s at double rate would
    // give 500 in that example and is cut to 150.
    if (!settings.loop && !settings.frames) expected = std::min(expected, remaining * player.frameRate);
    player.expectedUploads = std::max<std::int64_t>(1, std::int64_t(expected));
    api.Play(player.handle);
  }

  ProgressBars progress(options.progress && settings.paced);
  const bool untilEnd = !settings.loop;
  double longest = 0;
  // Movie time is turned into wall-clock time: 20 s at double rate takes 10 s, so the timeout is
  // 20 s. A seek is not deducted, which only makes the wait more generous.
  for (const Player& p : players) longest = std::max<double>(longest, p.durationSeconds / settings.rate);
  const double timeout = longest + 10.0;  // a movie that has not ended by then is stuck
  const auto frameTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.fps));
  const auto start = Clock::now();
  auto nextFrame = start;
  RunResult result;
  for (;;) {
    // One engine frame: scripts update every player, then the render thread renders.
    for (const Player& player : players) api.Update(player.handle);
    engine.PostRenderFrame();
    ++result.engineFrames;
    // Keeps the loop in step with the render thread, so that the uploads observed and the textures
    // captured below belong to the frame just posted.
    engine.WaitRenderFrames();

    bool allFinished = true, allCounted = true, capturesDue = false;
    for (Player& player : players) {
      ObserveFrame(api, player);
      // Counts engine frames in a row; a player found playing again starts over from zero.
      if (api.IsFinishedPlaying(player.handle)) ++player.finishedFrames;
      else player.finishedFrames = 0;
      // A couple of engine frames after the end, so that the last frame reaches the texture.
      allFinished = allFinished && player.finishedFrames >= 3;
      // Movies without video do not hold up a frame count. If no count was asked for, a movie with
      // video keeps this false.
      allCounted = allCounted && (!player.HasVideo() || (settings.frames && player.stats.uploaded >= *settings.frames));
      capturesDue = capturesDue || CaptureDue(player, settings.captures);
    }
    if (capturesDue) {
      for (Player& player : players) {
        if (CaptureDue(player, settings.captures)) Capture(engine, api, player);
      }
    }
    progress.Draw(api, players);

    const double elapsed = Seconds(Clock::now() - start);
    if (gInterrupted.load()) {
      result.interrupted = true;
      break;
    }
    // Tested after observing and capturing, so the last engine frame is part of the statistics
    // even when the limit cuts the run off.
    if (settings.durationLimit && elapsed >= *settings.durationLimit) break;
    if (settings.frames && allCounted) break;
    if (untilEnd && allFinished) break;
    // Looping runs have no end to miss, and a time limit ends the run by itself, so neither needs
    // the timeout.
    if (untilEnd && !settings.durationLimit && elapsed > timeout) {
      for (const Player& player : players) {
        // Only movies still playing at the last check are listed; one that had just finished is
        // not stuck.
        if (player.finishedFrames == 0) result.stalled.push_back(player.path);
      }
      break;
    }
    if (settings.paced) {
      // The deadline advances from the previous deadline and not from the time of waking, so small
      // oversleeps do not add up. At 50 frames/s the deadlines lie 20 ms apart.
      nextFrame += frameTime;
      const auto now = Clock::now();
      if (nextFrame < now) nextFrame = now;  // behind: do not try to catch up with a burst
      std::this_thread::sleep_until(nextFrame);
    }
  }
  result.seconds = Seconds(Clock::now() - start);
  progress.Draw(api, players, true);
  // The last frame shown, when the run ended before the planned captures.
  for (Player& player : players) {
    // May add one thumbnail beyond the number asked for, but not if the newest one already shows
    // this frame. That is why RunPlay takes the column count from the thumbnails and not from the
    // option.
    if (settings.captures > 0 && player.texture && player.stats.uploaded > 0 &&
        (player.thumbnails.empty() ||
         player.thumbnails.back().frame != api.GetLastFrameUploaded(player.handle)) &&
        int(player.thumbnails.size()) < settings.captures + 1) {
      Capture(engine, api, player);
    }
  }
  return result;
}

// Opens the plug-in, starts the engine and loads every movie. On failure prints why and
// returns false; what was made is cleaned up by the caller's FreePlayers / Engine::Stop.
bool Prepare(const Options& options, Plugin& plugin, std::unique_ptr<Engine>& engine,
             std::vector<Player>& players) {
  std::string error;
  if (!OpenPlugin(options, plugin, error)) {
    std::fprintf(stderr, "framewell-host: %s\n", error.c_str());
    return false;
  }
  // A null second argument selects the legacy entry points; plugin.unity is bound only when the
  // option is set.
  engine = std::make_unique<Engine>(plugin.api, options.unityInterface ? &plugin.unity : nullptr);
  if (!engine->Start(options.directGL, error)) {
    std::fprintf(stderr, "framewell-host: %s\n", error.c_str());
    return false;
  }
  for (const std::string& movie : options.movies) {
    // The reference holds for this pass only, since the next emplace_back may move the players. An
    // entry is added before its load, so a failed one is cleaned up too.
    Player& player = players.emplace_back();
    player.path = movie;
    if (!LoadPlayer(plugin, options, player, error)) {
      std::fprintf(stderr, "framewell-host: %s\n", error.c_str());
      return false;
    }
    if (player.HasVideo()) {
      player.texture = engine->CreateTexture(player.handle, player.width, player.height, player.format, options.srgb);
      if (!player.texture) {
        std::fprintf(stderr, "framewell-host: cannot create a %dx%d %s texture for %s\n", player.width,
                     player.height, FrameFormatName(player.format), movie.c_str());
        return false;
      }
    }
  }
  return true;
}

// The one way out of play and bench, after failure as well as success. Players go first, while the
// engine can still delete their textures, then the engine; the library goes last, with the
// caller's Plugin. The engine is null if the plug-in did not open, and then there are no players
// either.
int Finish(Plugin& plugin, std::unique_ptr<Engine>& engine, std::vector<Player>& players, int status) {
  FreePlayers(engine.get(), plugin.api, players);
  if (engine) engine->Stop();
  engine.reset();
  return status;
}

int RunPlay(const Options& options) {
  Plugin plugin;
  std::unique_ptr<Engine> engine;
  std::vector<Player> players;
  if (!Prepare(options, plugin, engine, players)) return Finish(plugin, engine, players, 1);

  RunSettings settings;
  settings.rate = options.rate.value_or(1.0);
  settings.loop = options.loop;
  settings.frames = options.frames;
  settings.durationLimit = options.durationLimit;
  // Without a snapshot file no frames are captured, which spares the run the texture readback.
  settings.captures = options.snapshot.empty() ? 0 : options.snapshotFrames;
  const RunResult result = RunPlayers(*engine, options, settings, players);

  std::printf("Played %zu movie%s through %s for %.2f s (%" PRId64 " engine frames at %.0f/s%s):\n",
              players.size(), players.size() == 1 ? "" : "s",
              options.unityInterface ? "the current engine interface (UnityPluginLoad)"
                                     : "the legacy entry points (UnitySetGraphicsDevice)",
              result.seconds, result.engineFrames, options.fps, result.interrupted ? ", interrupted" : "");
  int index = 0;
  for (const Player& player : players) {
    PrintMovieLine(player, index++);
    if (!player.HasVideo()) continue;
    if (player.texture)
      std::printf("      texture %dx%d, internal format 0x%04X, handed over without a context\n", player.texture->width,
                  player.texture->height, player.texture->internalFormat);
    std::printf("      frames uploaded %" PRId64 ", late %" PRId64 ", repeated %" PRId64
                ", decode rate %.1f frames/s, upload rate %.1f frames/s\n",
                player.stats.uploaded, player.stats.late, player.stats.repeated, player.decodeRate,
                result.seconds > 0 ? player.stats.uploaded / result.seconds : 0.0);
  }
  std::printf("  peak memory %s\n", FormatBytes(PeakMemoryBytes()).c_str());

  // A stalled movie or one without uploads sets the exit status but does not cut the report short,
  // so the contact sheet is still written.
  int status = 0;
  for (const std::string& path : result.stalled) {
    std::fprintf(stderr, "framewell-host: %s did not reach its end in time\n", path.c_str());
    status = 1;
  }
  for (const Player& player : players) {
    if (player.HasVideo() && player.stats.uploaded == 0) {
      std::fprintf(stderr, "framewell-host: no frame of %s reached its texture\n", player.path.c_str());
      status = 1;
    }
  }
  if (!options.snapshot.empty()) {
    // Starts at 1 so that the sheet keeps a column even if nothing was captured.
    int columns = 1;
    for (const Player& player : players) columns = std::max(columns, int(player.thumbnails.size()));
    std::string error;
    if (WritePng(options.snapshot, ContactSheet(players, columns), error)) {
      std::printf("Contact sheet: %s\n", std::filesystem::absolute(options.snapshot).string().c_str());
    } else {
      std::fprintf(stderr, "framewell-host: %s\n", error.c_str());
      status = 1;
    }
  }
  return Finish(plugin, engine, players, status);
}

int RunBench(const Options& options) {
  Plugin plugin;
  std::unique_ptr<Engine> engine;
  std::vector<Player> players;
  if (!Prepare(options, plugin, engine, players)) return Finish(plugin, engine, players, 1);
  // Needs at least one movie in the options. Only the first is reported, although RunPlayers plays
  // all that were loaded.
  Player& player = players.front();
  if (!player.HasVideo()) {
    std::fprintf(stderr, "framewell-host: %s has no video to measure\n", player.path.c_str());
    return Finish(plugin, engine, players, 1);
  }
  RunSettings settings;
  settings.paced = false;
  // The high default makes the movie clock outrun the decoder: 50 frames/s at rate 100 asks for
  // 5000 a second. What is measured is then the throughput, and the frames passed over show up as
  // skipped.
  settings.rate = options.rate.value_or(100.0);
  settings.loop = options.loop;
  settings.frames = options.frames;
  settings.durationLimit = options.durationLimit;
  if (!settings.frames && !settings.durationLimit) {
    settings.loop = true;  // a short movie at a high rate ends in moments: measure a while
    settings.durationLimit = 3.0;
  }
  const RunResult result = RunPlayers(*engine, options, settings, players);
  // Keeps the two divisions below from dividing by zero.
  const double seconds = std::max(result.seconds, 1e-9);
  const double fps = player.stats.uploaded / seconds;
  const double bytes = double(FrameBytes(player.format, player.width, player.height));
  std::printf("Bench of %s (%dx%d %s, rate %.0fx, no pacing, %s):\n", player.path.c_str(), player.width,
              player.height, FrameFormatName(player.format), settings.rate,
              options.unityInterface ? "current engine interface" : "legacy entry points");
  std::printf("  %" PRId64 " frames into the texture in %.2f s: %.1f frames/s, %s/s\n", player.stats.uploaded,
              result.seconds, fps, FormatBytes(fps * bytes).c_str());
  std::printf("  %" PRId64 " render events (%.0f/s); frames skipped %" PRId64 "; decode rate %.1f frames/s (the plug-in's measure)\n",
              result.engineFrames, result.engineFrames / seconds, player.stats.late, player.decodeRate);
  std::printf("  peak memory %s\n", FormatBytes(PeakMemoryBytes()).c_str());
  return Finish(plugin, engine, players, player.stats.uploaded > 0 ? 0 : 1);
}

// ---- info and exports ----------------------------------------------------------------------

int RunInfo(const Options& options) {
  Plugin plugin;
  std::string error;
  if (!OpenPlugin(options, plugin, error)) {
    std::fprintf(stderr, "framewell-host: %s\n", error.c_str());
    return 1;
  }
  const FramewellApi& api = plugin.api;
  // No engine is started for this command, so Init and Deinit are called here directly.
  if (!api.Init()) {
    std::fprintf(stderr, "framewell-host: the plug-in's Init() failed\n");
    return 1;
  }
  std::vector<Player> players(1);
  Player& player = players.front();
  player.path = options.movies.front();
  int status = 0;
  if (!LoadPlayer(plugin, options, player, error)) {
    std::fprintf(stderr, "framewell-host: %s\n", error.c_str());
    status = 1;
  } else {
    // No export says whether a movie has sound; a balance that sticks means an audio renderer.
    api.SetAudioBalance(player.handle, 0.5f);
    const bool audio = std::fabs(api.GetAudioBalance(player.handle) - 0.5f) < 1e-3f;
    api.SetAudioBalance(player.handle, 0.0f);
    std::printf("movie        %s\n", player.path.c_str());
    if (player.HasVideo()) {
      std::printf("size         %d x %d\n", player.width, player.height);
      std::printf("format       %d (%s)\n", player.format, FrameFormatName(player.format));
      // The frame duration counts units of 100 ns: 400000 of them are 0.04 s, which is 25
      // frames/s.
      std::printf("frame        %" PRId64 " x 100 ns = %.6f s, %.4f frames/s\n", player.frameDuration,
                  player.frameDuration * 1e-7, player.frameRate);
      std::printf("orientation  %s\n", player.topDown ? "top-down" : "bottom-up");
    } else {
      std::printf("video        none\n");
    }
    std::printf("duration     %.3f s, %u frames\n", player.durationSeconds, player.durationFrames);
    std::printf("audio        %s\n", audio ? "yes" : "none found");
  }
  // No textures were made, so no engine is needed. The handle is freed before Deinit, also after a
  // failed load.
  FreePlayers(nullptr, api, players);
  api.Deinit();
  return status;
}

// Looks names up one by one instead of binding them, so it can also describe a library that
// OpenPlugin would refuse.
int RunExports(const Options& options) {
  const std::string path = options.library.empty() ? DefaultLibraryPath() : options.library;
  std::string error;
  auto library = PluginLibrary::Open(path, error);
  if (!library) {
    std::fprintf(stderr, "framewell-host: cannot load the plug-in %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::printf("library  %s\n", path.c_str());
  if (auto version = reinterpret_cast<decltype(&::GetPluginVersion)>(library->Symbol("GetPluginVersion"))) {
    std::printf("version  %.2f\n", version());
  }
  int missing = 0;
  auto list = [&](const char* title, const std::vector<std::string_view>& names) {
    std::printf("%s (%zu):\n", title, names.size());
    for (std::string_view name : names) {
      const bool found = library->Symbol(std::string(name).c_str()) != nullptr;
      // Counts over both required lists; absent extensions are printed further down but do not
      // affect the exit status.
      missing += found ? 0 : 1;
      std::printf("  %-26.*s %s\n", int(name.size()), name.data(), found ? "" : "MISSING");
    }
  };
  list("exports", ExportNames());
  list("engine entry points", UnityEntryPointNames());
  // Extensions beyond the 48: a library without them is still whole.
  std::printf("extensions (%zu):\n", ExtensionNames().size());
  for (std::string_view name : ExtensionNames()) {
    const bool found = library->Symbol(std::string(name).c_str()) != nullptr;
    std::printf("  %-26.*s %s\n", int(name.size()), name.data(), found ? "" : "absent");
  }
  if (missing > 0) {
    std::fprintf(stderr, "framewell-host: %d name%s missing from %s\n", missing, missing == 1 ? "" : "s", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// With frame 4 shown, an upload of 7 adds one to uploaded and two to late, for frames 5 and 6. A
// first frame, or a step back after a loop or seek, adds nothing to late. With no new upload, a
// repeat is counted only when the clock is more than one frame ahead: with 7 shown, a due frame of
// 8 is tolerated and 9 is not. DueFrame's -1 does not count.
void FrameStats::Observe(std::int32_t uploadedFrame, std::int64_t dueFrame) {
  if (uploadedFrame != shown && uploadedFrame >= 0) {
    ++uploaded;
    if (shown >= 0 && uploadedFrame > shown + 1) late += uploadedFrame - shown - 1;
    shown = uploadedFrame;
    return;
  }
  if (shown >= 0 && dueFrame > std::int64_t(shown) + 1) ++repeated;
}

std::string FormatBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Stops at TiB, so larger amounts simply get more digits. 1000 prints as "1000 B" and 1536 as
  // "1.5 KiB".
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

int RunCommand(const Options& options) {
  std::signal(SIGINT, OnInterrupt);
  switch (options.command) {
    case Command::Play: return RunPlay(options);
    case Command::Bench: return RunBench(options);
    case Command::Info: return RunInfo(options);
    case Command::Exports: return RunExports(options);
    case Command::Help:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
  }
  // Reached only by a value outside the enumeration; the commands themselves return 0 or 1.
  return 2;
}

}  // namespace host
