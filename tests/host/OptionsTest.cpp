/*
 * Checks ParseArguments with tables of command lines. Each line is split into words and parsed; an
 * accepted one must yield options that satisfy its row's predicate, a refused one must yield no
 * options and an error containing its row's text. SCOPED_TRACE puts the line into a failure's
 * report, since the rows share the same assertions.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <functional>

namespace host {
namespace {

// Splits at spaces without knowing quotes. Runs of spaces produce no empty words, and an empty
// line gives no words at all, which is how the "no command" case is made.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no space after it to push it.
  if (!word.empty()) words.push_back(word);
  return words;
}

// The predicate looks only at the fields its line is about; the defaults have a row of their own.
struct Accepted {
  const char* line;
  std::function<bool(const Options&)> holds;
};

TEST(OptionsTest, AcceptsCommandsWithTheirOptionsAnywhere) {
  // Some rows fix less obvious rules: after "--" a word with leading dashes is a movie, the word
  // after exports is the library and not a movie, and --help replaces the command already given.
  // "--seek 0" must be stored as a value, distinct from no seek.
  const Accepted cases[] = {
      {"play a.mov", [](const Options& o) { return o.command == Command::Play && o.movies == std::vector<std::string>{"a.mov"}; }},
      {"play a.mov b.avi c.mp4", [](const Options& o) { return o.movies.size() == 3; }},
      {"--native play a.mov --loop", [](const Options& o) { return o.nativeFormats && o.loop; }},
      {"play --rate 2.5 a.mov", [](const Options& o) { return o.rate == 2.5 && o.movies.size() == 1; }},
      {"play a.mov --seek 0", [](const Options& o) { return o.seekSeconds == 0.0; }},
      {"play a.mov --frames 12 --duration 1.5", [](const Options& o) { return o.frames == 12 && o.durationLimit == 1.5; }},
      {"play a.mov --snapshot out.png --snapshot-frames 3", [](const Options& o) { return o.snapshot == "out.png" && o.snapshotFrames == 3; }},
      {"info a.mov --log plug-in.log", [](const Options& o) { return o.logFile == "plug-in.log"; }},
      {"play a.mov --from-memory --buffered --direct-gl", [](const Options& o) { return o.fromMemory && o.buffered && o.directGL; }},
      {"play a.mov --srgb", [](const Options& o) { return o.srgb && !o.directGL; }},
      {"play a.mov --to-memory --volume 0", [](const Options& o) { return o.toMemory && o.volume == 0.0; }},
      {"play --unity-interface --library /x/lib.so --fps 30 a.mov", [](const Options& o) { return o.unityInterface && o.library == "/x/lib.so" && o.fps == 30; }},
      {"play -- --odd-name.mov", [](const Options& o) { return o.movies == std::vector<std::string>{"--odd-name.mov"}; }},
      {"play a.mov", [](const Options& o) { return !o.rate && !o.frames && !o.durationLimit && o.progress; }},
      {"info a.mov", [](const Options& o) { return o.command == Command::Info; }},
      {"bench a.mov --rate 50", [](const Options& o) { return o.command == Command::Bench && o.rate == 50.0; }},
      {"exports", [](const Options& o) { return o.command == Command::Exports && o.library.empty(); }},
      {"exports /lib/x.so", [](const Options& o) { return o.library == "/lib/x.so" && o.movies.empty(); }},
      {"help", [](const Options& o) { return o.command == Command::Help; }},
      {"play --help", [](const Options& o) { return o.command == Command::Help; }},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.line);
    const ParseResult result = ParseArguments(Split(c.line));
    // Must be an ASSERT, because the next statement dereferences the options. A failure here ends
    // the test, so the rows after it are not tried.
    ASSERT_TRUE(result.options) << result.error;
    EXPECT_TRUE(c.holds(*result.options));
  }
}

TEST(OptionsTest, RefusesWrongArgumentsWithAMessageNamingTheProblem) {
  // The texts are fragments, so a message may say more. The --rate rows separate two refusals:
  // fast, inf, nan and 1x are not taken as numbers, while 0 and -1 are read as numbers and then
  // found out of range. The -1 also shows that a word with a leading dash is accepted as an
  // option's value. For --frames, 2.5 fails as not whole, 99999999999 for its size.
  const std::pair<const char*, const char*> cases[] = {
      {"", "no command"},
      {"dance a.mov", "unknown command 'dance'"},
      {"play", "at least one movie"},
      {"info", "exactly one movie"},
      {"info a.mov b.mov", "exactly one movie"},
      {"bench", "exactly one movie"},
      {"exports a.so b.so", "at most one"},
      {"play a.mov --rate", "--rate needs a value"},
      {"play a.mov --rate fast", "--rate needs a number, got 'fast'"},
      {"play a.mov --rate 0", "--rate is out of range"},
      {"play a.mov --rate -1", "--rate is out of range"},
      {"play a.mov --rate inf", "--rate needs a number"},
      {"play a.mov --rate nan", "--rate needs a number"},
      {"play a.mov --rate 1x", "--rate needs a number"},
      {"play a.mov --fps 0", "--fps is out of range"},
      {"play a.mov --volume 1.5", "--volume is out of range"},
      {"play a.mov --seek -2", "--seek is out of range"},
      {"play a.mov --frames 0", "--frames is out of range"},
      {"play a.mov --frames 2.5", "--frames needs a whole number"},
      {"play a.mov --frames 99999999999", "--frames is out of range"},
      {"play a.mov --duration 0", "--duration is out of range"},
      {"play a.mov --snapshot-frames 0", "--snapshot-frames is out of range"},
      {"info a.mov --log", "--log needs a value"},
      {"play a.mov --to-memory --from-memory", "exclude each other"},
      {"info a.mov --snapshot s.png", "--snapshot works with play only"},
      {"play a.mov --wobble", "unknown option --wobble"},
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    const ParseResult result = ParseArguments(Split(line));
    EXPECT_FALSE(result.options);
    EXPECT_NE(result.error.find(message), std::string::npos) << result.error;
  }
}

TEST(OptionsTest, EmptyMoviePathIsRefused) {
  // The words are given directly because Split cannot produce an empty one. A shell passes such a
  // word for a quoted empty argument.
  const ParseResult result = ParseArguments({"play", ""});
  EXPECT_FALSE(result.options);
  EXPECT_NE(result.error.find("empty"), std::string::npos);
}

}  // namespace
}  // namespace host
