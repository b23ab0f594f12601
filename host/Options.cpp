/*
 * Turns the argument list into an Options value or one error message. Parser::Run walks the
 * arguments once, sending each to Option or Positional; an option that takes a value moves the
 * shared index past it. The first positional argument is the command and later ones are movies.
 * Rules that involve several arguments wait for Check at the end, because options may come in any
 * order. The first failure stops parsing, with its message kept in error.
 */
#include "Options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace host {
namespace {

bool ParseDouble(const std::string& text, double& value) {
  // strtod accepts leading spaces, hex floats and "inf"; insist on a plain finite number.
  if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  value = std::strtod(begin, &end);
  // strtod must have used the whole text, so "1.5x" fails, and a value that overflows to infinity,
  // such as "1e999", fails isfinite.
  return end == begin + text.size() && std::isfinite(value);
}

// from_chars takes no leading space or plus sign and reports overflow through ec; the ptr test
// rejects trailing text, as in "12x".
bool ParseInt(const std::string& text, std::int64_t& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// State of one parse. args is a reference, so the caller's vector must outlive the parser.
struct Parser {
  const std::vector<std::string>& args;
  std::size_t index = 0;
  Options options;
  std::string error;
  bool commandSeen = false;

  bool Fail(std::string message) {
    error = std::move(message);
    return false;
  }

  // The value after option `name`.
  bool Value(const std::string& name, std::string& value) {
    // The next argument is taken whatever it looks like, so "--volume -1" gets as far as the range
    // check instead of being read as an option.
    if (index + 1 >= args.size()) return Fail(name + " needs a value");
    value = args[++index];
    return true;
  }

  bool Number(const std::string& name, double low, double high, bool lowInclusive, double& out) {
    std::string text;
    if (!Value(name, text)) return false;
    double value = 0;
    if (!ParseDouble(text, value)) return Fail(name + " needs a number, got '" + text + "'");
    // high itself is allowed, low only when lowInclusive is set: "--volume 0" passes, "--fps 0"
    // does not. out is written after both tests, so a failure leaves it unchanged.
    if ((lowInclusive ? value < low : value <= low) || value > high) {
      return Fail(name + " is out of range: " + text);
    }
    out = value;
    return true;
  }

  bool Integer(const std::string& name, std::int64_t low, std::int64_t high, std::int64_t& out) {
    std::string text;
    if (!Value(name, text)) return false;
    std::int64_t value = 0;
    if (!ParseInt(text, value)) return Fail(name + " needs a whole number, got '" + text + "'");
    if (value < low || value > high) return Fail(name + " is out of range: " + text);
    out = value;
    return true;
  }

  bool Option(const std::string& arg) {
    Options& o = options;
    if (arg == "--help" || arg == "-h") {
      // Help counts as the command, so "--help" alone is complete; after "play" it replaces that
      // command, and Check then skips the movie rules. Parsing goes on, so a wrong later option
      // still fails.
      o.command = Command::Help;
      commandSeen = true;
      return true;
    }
    if (arg == "--library") return Value(arg, o.library);
    // Flags.
    static const std::map<std::string, bool Options::*> flags{
        {"--unity-interface", &Options::unityInterface}, {"--native", &Options::nativeFormats},
        {"--buffered", &Options::buffered},             {"--to-memory", &Options::toMemory},
        {"--from-memory", &Options::fromMemory},         {"--direct-gl", &Options::directGL},
        {"--loop", &Options::loop},                     {"--srgb", &Options::srgb}};
    // Each flag maps to the member it switches on; a new plain flag needs an entry in the table
    // and no branch here.
    if (auto flag = flags.find(arg); flag != flags.end()) {
      o.*(flag->second) = true;
      return true;
    }
    if (arg == "--no-progress") {
      o.progress = false;
      return true;
    }
    if (arg == "--fps") return Number(arg, 0, 1000, false, o.fps);
    if (arg == "--rate") {
      // Parsed into a local first, because o.rate must stay empty when the option is absent: empty
      // selects the command's own default.
      double rate = 0;
      if (!Number(arg, 0, 1000, false, rate)) return false;
      o.rate = rate;
      return true;
    }
    if (arg == "--volume") return Number(arg, 0, 1, true, o.volume);
    if (arg == "--seek") {
      double seconds = 0;
      if (!Number(arg, 0, 1e9, true, seconds)) return false;
      o.seekSeconds = seconds;
      return true;
    }
    if (arg == "--frames") {
      std::int64_t frames = 0;
      if (!Integer(arg, 1, INT32_MAX, frames)) return false;
      o.frames = frames;
      return true;
    }
    if (arg == "--duration") {
      double seconds = 0;
      if (!Number(arg, 0, 1e6, false, seconds)) return false;
      o.durationLimit = seconds;
      return true;
    }
    if (arg == "--snapshot") {
      if (!Value(arg, o.snapshot)) return false;
      // Value accepts an empty argument, which in Options would mean no snapshot at all, so it is
      // refused here.
      return !o.snapshot.empty() || Fail("--snapshot needs a file name");
    }
    if (arg == "--log") {
      if (!Value(arg, o.logFile)) return false;
      return !o.logFile.empty() || Fail("--log needs a file name");
    }
    if (arg == "--snapshot-frames") {
      std::int64_t count = 0;
      if (!Integer(arg, 1, 64, count)) return false;
      o.snapshotFrames = static_cast<int>(count);
      return true;
    }
    return Fail("unknown option " + arg);
  }

  bool Positional(const std::string& arg) {
    // Once a command is known, words such as "info" are movie paths too: "play info" names a movie
    // called info.
    if (commandSeen) {
      options.movies.push_back(arg);
      return true;
    }
    static const std::map<std::string, Command> commands{
        {"play", Command::Play}, {"info", Command::Info}, {"bench", Command::Bench},
        {"exports", Command::Exports}, {"help", Command::Help}};
    auto found = commands.find(arg);
    if (found == commands.end()) return Fail("unknown command '" + arg + "'");
    options.command = found->second;
    commandSeen = true;
    return true;
  }

  bool Check() {
    Options& o = options;
    const std::size_t n = o.movies.size();
    switch (o.command) {
      case Command::Help:
        return true;
      case Command::Play:
        if (n == 0) return Fail("play needs at least one movie");
        break;
      case Command::Info:
        if (n != 1) return Fail("info needs exactly one movie");
        break;
      case Command::Bench:
        if (n != 1) return Fail("bench needs exactly one movie");
        break;
      case Command::Exports:
        // `exports LIBRARY` names the library like --library does.
        if (n > 1) return Fail("exports takes at most one library path");
        // Positional stored the library path as a movie, since it does not look at the command; it
        // is moved over here.
        if (n == 1) {
          if (!o.library.empty()) return Fail("exports: give the library once");
          o.library = o.movies.front();
          o.movies.clear();
        }
        // Returns early because the rules below concern movies and playback.
        return true;
    }
    for (const std::string& movie : o.movies) {
      if (movie.empty()) return Fail("a movie path is empty");
    }
    if (o.toMemory && o.fromMemory) return Fail("--to-memory and --from-memory exclude each other");
    if (!o.snapshot.empty() && o.command != Command::Play) return Fail("--snapshot works with play only");
    return true;
  }

  bool Run() {
    bool optionsEnded = false;
    for (index = 0; index < args.size(); ++index) {
      const std::string& arg = args[index];
      // Only the first "--" is a marker; a second one is a positional argument. After it,
      // "-clip.mov" can name a movie.
      if (!optionsEnded && arg == "--") {
        optionsEnded = true;
        continue;
      }
      // A lone "-" is too short to be an option and is treated as positional.
      const bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
      if (!(isOption ? Option(arg) : Positional(arg))) return false;
    }
    if (!commandSeen) return Fail("no command given");
    return Check();
  }
};

}  // namespace

ParseResult ParseArguments(const std::vector<std::string>& args) {
  Parser parser{args, 0, {}, {}, false};
  // The caller gets either options or an error: on failure the half-filled options are dropped.
  if (!parser.Run()) return {std::nullopt, parser.error};
  return {parser.options, {}};
}

std::string UsageText() {
  // The defaults quoted in this text, such as 60 frames per second and 6 thumbnails, repeat the
  // initialisers in Options and must change with them.
  return R"(usage: framewell-host COMMAND [options] [MOVIE...]

Commands:
  play MOVIE...   play the movies at once, one player each, in real time
  info MOVIE      print what the plug-in reports about a movie
  bench MOVIE     play as fast as the plug-in delivers frames, and measure
  exports [LIB]   print the plug-in's version and which exports it has
  help            this text

Engine:
  --library PATH      the plug-in (default: ../lib/libFramewell-x64.so beside this program;
                      on Windows Framewell-x64.dll in this program's folder)
  --unity-interface   use UnityPluginLoad and GetRenderEventFunc instead of the legacy
                      UnitySetGraphicsDevice and UnityRenderEvent
  --fps N             engine frames per second: render events and Update calls (default 60)
  --direct-gl         the plug-in's direct OpenGL upload pass (SetUnityFeatures(false, true))
  --srgb              make the colour textures (BGRA, DXT1, DXT5) sRGB, as a project in linear
                      colour space does; YCoCg (HAP Q) and packed YUV stay linear

Loading:
  --native            accept the native layouts: packed YUV, DXT1/DXT5, HAP
  --buffered          buffered playback (frames paced by the plug-in's own clock)
  --to-memory         the plug-in reads the whole file into memory first
  --from-memory       read the file here and hand the bytes over (LoadMovieFromMemory)

Playback:
  --loop              loop (with no --frames or --duration: until Ctrl-C)
  --rate R            playback rate (default 1; bench: 100)
  --seek SECONDS      seek before playing
  --volume V          0..1 (default 1)
  --frames N          stop once every player has uploaded N frames
  --duration S        stop after S seconds

Output:
  --snapshot FILE.png     write a contact sheet of frames read back from the textures
  --snapshot-frames N     thumbnails per player (default 6)
  --no-progress           no progress bars (they are drawn only on a terminal anyway)
  --log FILE              append the plug-in's log to FILE (the media framework's messages too)
)";
}

}  // namespace host
