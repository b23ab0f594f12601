// Command-line options of framewell-host. Parsing is pure (no I/O) so that it can be tested.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

enum class Command { Play, Info, Bench, Exports, Help };

struct Options {
  Command command = Command::Help;
  std::vector<std::string> movies;  // play: one or more; info, bench: exactly one
  std::string library;              // empty: DefaultLibraryPath()
  bool unityInterface = false;      // UnityPluginLoad + GetRenderEventFunc instead of the legacy calls
  double fps = 60.0;                // engine frames per second (render events, Update calls)

  // Loading.
  bool nativeFormats = false;  // accept YUV, DXT and HAP layouts, not only 32-bit RGB
  bool buffered = false;       // buffered playback
  bool toMemory = false;       // LoadMovie with loadToMemory
  bool fromMemory = false;     // read the file here and use LoadMovieFromMemory
  bool directGL = false;       // SetUnityFeatures(false, true): the direct OpenGL upload pass
  bool srgb = false;           // colour textures (BGRA, DXT1, DXT5) in sRGB formats

  // Playback.
  bool loop = false;
  std::optional<double> rate;  // empty: 1 for play, 100 for bench
  std::optional<double> seekSeconds;
  double volume = 1.0;
  std::optional<std::int64_t> frames;   // stop once every player has uploaded this many frames
  std::optional<double> durationLimit;  // stop after this many seconds of wall time

  // Output.
  std::string snapshot;  // contact sheet PNG; empty: none
  int snapshotFrames = 6;  // thumbnails per player
  bool progress = true;    // progress bars (only drawn on a terminal)
  std::string logFile;     // the plug-in's log (its SetLogFile extension); empty: off
};

struct ParseResult {
  std::optional<Options> options;  // empty when the arguments are wrong
  std::string error;               // what is wrong, for the user
};

// Parses argv[1..]. Options may stand before or after the command and its movies.
ParseResult ParseArguments(const std::vector<std::string>& args);

// The --help text.
std::string UsageText();

}  // namespace host
