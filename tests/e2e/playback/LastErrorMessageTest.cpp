// The two extensions through the exports: GetLastErrorMessage (why a load failed, and its
// length protocol) and SetLogFile (the plug-in's log into a file the host names). Shared by the
// Linux build and the Windows build under Wine (tests/windows/Tests.cmake), where the platform's
// own graph manager, splitters and decoders fail the loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "E2eSupport.h"
#if !defined(_WIN32)
#include "StderrCapture.h"
#endif

namespace e2e {
namespace {

// The player's message, read with the length protocol.
std::string Message(std::int32_t handle) {
  const std::int32_t length = GetLastErrorMessage(handle, nullptr, 0);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\x7F');
  EXPECT_EQ(GetLastErrorMessage(handle, text.data(), length + 1), length);
  EXPECT_EQ(text[static_cast<std::size_t>(length)], '\0');
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// UTF-16 of a UTF-16 literal, in the exports' character type.
std::basic_string<FwChar16> Wide(const std::u16string& text) { return std::basic_string<FwChar16>(text.begin(), text.end()); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new folder of the test's own in the temporary folder (a name no other process has taken),
// removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate =
          std::filesystem::temp_directory_path() / ("fw-errors-" + std::to_string(random()) + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
    }
    EXPECT_FALSE(path_.empty());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One failing load, and the words its message must hold besides the movie's name.
struct FailingLoad {
  const char* name;
  std::function<bool(Player&)> load;
  const char* subject;  // how the message starts
  const char* reason;   // what it must say
  bool namesStatus;     // ends in a failing call's HRESULT
};

// What the message says on Linux (the stand-in's splitters) and on Windows. The platform has no
// parser for MOV or Matroska (so under Wine, whose parsers refuse a file with no stream they can
// decode, no filter takes those bytes), and a parser that refuses an AVI shows none of its
// streams (the reason then comes from the AVI's own headers).
const char* OnPlatform(const char* linux, const char* windows) {
#if defined(_WIN32)
  (void)linux;
  return windows;
#else
  (void)windows;
  return linux;
#endif
}

std::vector<FailingLoad> FailingLoads() {
  const auto path = [](const std::string& relative) {
    return [relative](Player& p) { return p.Load(FixturePath(relative), Source::Path); };
  };
  const auto memory = [](const std::string& relative) {
    return [relative](Player& p) { return p.Load(FixturePath(relative), Source::Memory); };
  };
  const char* const kNoParser = "no filter takes the file's bytes";
  const char* const kNoStream = "the container has no stream that could be rendered";
  return {
      {"missing_file", path("e2e/no_such_movie.avi"), "cannot open \"",
       "the path was refused: it does not exist (CreateFileW: 0x80070002)", true},
      {"directory", path("e2e"), "cannot open \"", "the path was refused: it is a directory (CreateFileW: 0x80070005)",
       true},
      {"empty_file", path("media/empty.avi"), "cannot open \"", "the path was refused: the file is empty (0 bytes)",
       false},
      {"no_path", [](Player& p) { return LoadMovie(p.handle(), nullptr, false, false, false, false, false); },
       "cannot open the movie", "the path was refused: no path was given", false},
      {"garbage", path("media/garbage.bin"), "cannot open \"", OnPlatform("no source filter takes the file's bytes", kNoParser),
       true},
      {"undecodable_video_only_avi", path("e2e/undecodable_video_only.avi"), "cannot open \"",
       "no decoder for the video stream's subtype 'ZZZZ'", true},
      {"undecodable_video_only_mov", path("e2e/undecodable_video_only.mov"), "cannot open \"",
       OnPlatform("no decoder for the video stream's subtype 'ZZZZ'", kNoParser), true},
      {"data_stream_only_avi", path("e2e/data_stream_only.avi"), "cannot open \"",
       "the container has no stream that could be rendered (it holds: data)", true},
      {"data_stream_only_mov", path("e2e/data_stream_only.mov"), "cannot open \"", OnPlatform(kNoStream, kNoParser), true},
      {"subtitle_stream_only_mkv", path("e2e/subtitle_stream_only.mkv"), "cannot open \"", OnPlatform(kNoStream, kNoParser),
       true},
      {"no_streams_avi", path("e2e/no_streams.avi"), "cannot open \"",
       "the container has no stream that could be rendered (it holds none)", true},
      {"no_streams_mov", path("e2e/no_streams.mov"), "cannot open \"", OnPlatform(kNoStream, kNoParser), true},
      {"garbage_from_memory", memory("media/garbage.bin"), "cannot open the movie in memory (8192 bytes)",
       "the data is not an AVI file (a movie in memory is read as AVI; its first bytes are 5B 5B 5B 5B 5B 5B 5B 5B)",
       true},
      {"undecodable_video_only_from_memory", memory("e2e/undecodable_video_only.avi"), "cannot open the movie in memory",
       "no decoder for the video stream's subtype 'ZZZZ'", true},
      {"header_only_avi_from_memory", memory("media/header_only_avi.avi"), "cannot open the movie in memory (300 bytes)",
       "the AVI data is damaged: its header list is cut short", true},
#if !defined(_WIN32)
      // Wine's AVI parser reads whatever container it finds in data announced as AVI.
      {"mp4_from_memory", memory("media/h264_160x120.mp4"), "cannot open the movie in memory (",
       "the data is not an AVI file (a movie in memory is read as AVI; its first bytes are 00 00 00 20 66 74 79 70)",
       true},
      {"mp4_read_into_memory",
       [](Player& p) { return p.Load(FixturePath("media/h264_160x120.mp4"), Source::PathToMemory); },
       "cannot open \"", "(read into memory): the data is not an AVI file", true},
#endif
      {"null_memory",
       [](Player& p) { return LoadMovieFromMemory(p.handle(), nullptr, 4096, false, false, false, false); },
       "cannot open the movie in memory (4096 bytes)", "no memory block was given", false},
  };
}

// Each failing load leaves a message that names the movie and says why: one line, the failing
// call's HRESULT in hex where a call failed. The next successful load clears it.
TEST(E2eLastErrorMessage, AFailedLoadSaysWhyAndTheNextLoadClearsIt) {
  Player p;
  const std::int32_t h = p.handle();
  EXPECT_EQ(Message(h), "") << "a new player has no message";
  for (const FailingLoad& c : FailingLoads()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.load(p));
    const std::string message = Message(h);
    EXPECT_EQ(message.rfind(c.subject, 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    if (c.namesStatus) {
      const std::size_t at = message.rfind(": 0x");
      ASSERT_NE(at, std::string::npos) << message;
      EXPECT_EQ(message.find_first_not_of("0123456789ABCDEF", at + 4), at + 12) << message;
    }
    // Closing and the other calls keep it; a successful load clears it.
    Stop(h);
    EXPECT_EQ(Message(h), message);
    ASSERT_TRUE(p.Load(FixturePath("e2e/solid_per_frame_bgra_64x48_10fps.avi"), Source::Path));
    EXPECT_EQ(Message(h), "");
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(GetLastErrorMessage(h, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
  }
}

// The length protocol on a message with two-, three- and four-byte UTF-8 sequences (the path's
// "é", "€", and an emoji): every capacity gets the whole length back and the longest prefix that
// fits capacity - 1 bytes and ends between sequences, then a terminating zero.
TEST(E2eLastErrorMessage, CopiesTheLongestWholePrefixAndAnswersTheWholeLength) {
  Player p;
  const std::int32_t h = p.handle();
  const std::string folder = FixturePath("e2e/");
  const std::basic_string<FwChar16> full =
      Wide(std::u16string(folder.begin(), folder.end()) + u"no_such_\u00e9\u20ac\U0001F600.avi");
  ASSERT_FALSE(LoadMovie(h, full.c_str(), false, false, false, false, false));
  const std::string message = Message(h);
  const std::string utf8Name = "no_such_\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.avi";
  ASSERT_NE(message.find(utf8Name), std::string::npos) << message;
  const auto length = static_cast<std::int32_t>(message.size());

  for (std::int32_t capacity = 1; capacity <= length + 2; ++capacity) {
    SCOPED_TRACE(capacity);
    std::vector<char> buffer(static_cast<std::size_t>(capacity) + 8, '\x7F');
    EXPECT_EQ(GetLastErrorMessage(h, buffer.data(), capacity), length);
    const std::size_t written = std::strlen(buffer.data());
    ASSERT_LT(written, static_cast<std::size_t>(capacity));
    EXPECT_EQ(std::string(buffer.data(), written), message.substr(0, written));
    // Nothing beyond the terminator, and at most three bytes short of capacity - 1 (one cut
    // sequence), never inside a sequence.
    EXPECT_EQ(buffer[static_cast<std::size_t>(capacity)], '\x7F');
    const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(capacity) - 1, message.size());
    EXPECT_LE(room - written, 3u);
    if (written < message.size()) {
      EXPECT_NE(static_cast<unsigned char>(message[written]) & 0xC0, 0x80);
    }
    if (written < room) {
      EXPECT_EQ(static_cast<unsigned char>(message[written]) & 0xC0, 0xC0) << "a cut sequence starts there";
    }
  }
  // Exactly the message and its terminator; one byte less loses the last character.
  std::vector<char> exact(static_cast<std::size_t>(length) + 1, '\x7F');
  EXPECT_EQ(GetLastErrorMessage(h, exact.data(), length + 1), length);
  EXPECT_EQ(std::string(exact.data()), message);
  EXPECT_EQ(GetLastErrorMessage(h, exact.data(), length), length);
  EXPECT_EQ(std::string(exact.data()), message.substr(0, message.size() - 1));

  // Capacity 0 writes nothing, with or without a buffer; a negative capacity, a null buffer
  // with room, a handle that names no player answer 0 and write nothing.
  char untouched[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(GetLastErrorMessage(h, untouched, 0), length);
  EXPECT_EQ(GetLastErrorMessage(h, untouched, -1), 0);
  EXPECT_EQ(GetLastErrorMessage(h, nullptr, 8), 0);
  EXPECT_EQ(GetLastErrorMessage(h, nullptr, -5), 0);
  for (const std::int32_t none : {-1, h + 1000, INT32_MIN}) EXPECT_EQ(GetLastErrorMessage(none, untouched, 8), 0) << none;
  EXPECT_EQ(std::string(untouched, 8), "abcdefgh");
}

// A freed handle names no player; its message goes with it.
TEST(E2eLastErrorMessage, AFreedPlayerHasNoMessage) {
  std::int32_t h = -1;
  {
    Player p;
    h = p.handle();
    ASSERT_FALSE(p.Load(FixturePath("media/garbage.bin"), Source::Path));
    EXPECT_GT(GetLastErrorMessage(h, nullptr, 0), 0);
  }
  char buffer[8] = {'u', 'n', 't', 'o', 'u', 'c', 'h', 'd'};
  EXPECT_EQ(GetLastErrorMessage(h, nullptr, 0), 0);
  EXPECT_EQ(GetLastErrorMessage(h, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 'u');
}

// SetLogFile appends the plug-in's log lines (here a failed load's reason and a seek by frame)
// to the host's file, which keeps what it held; off, nothing more is written; a file that cannot
// be opened is refused and leaves the log as it was.
TEST(E2eLogFile, LinesGoToTheHostsFileWhileItIsOn) {
  ScratchFolder folder;
  const std::string log = folder.File("plug-in log.txt");
  { std::ofstream(log, std::ios::binary) << "the host's own line\n"; }
  Player p;
  const std::int32_t h = p.handle();

  ASSERT_TRUE(SetLogFile(log.c_str()));
  ASSERT_FALSE(p.Load(FixturePath("media/garbage.bin"), Source::Path));
  const std::string reason = Message(h);
  ASSERT_TRUE(p.Load(FixturePath("e2e/solid_per_frame_bgra_64x48_10fps.avi"), Source::Path));
  SeekFrames(h, 7);
  EXPECT_FALSE(SetLogFile(folder.File("no such folder/log.txt").c_str()));
  SeekFrames(h, 8);  // still into the first file
  ASSERT_TRUE(SetLogFile(nullptr));
  SeekFrames(h, 9);
  ASSERT_TRUE(SetLogFile(""));

  const std::string text = ReadFile(log);
  EXPECT_EQ(text.rfind("the host's own line\n", 0), 0u) << text;
  EXPECT_NE(text.find(reason + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("seek to frame 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("seek to frame 8\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("seek to frame 9"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(folder.File("no such folder/log.txt")));
  // Two on in a row: the second file takes over.
  const std::string second = folder.File("second.txt");
  ASSERT_TRUE(SetLogFile(log.c_str()));
  ASSERT_TRUE(SetLogFile(second.c_str()));
  SeekFrames(h, 4);
  ASSERT_TRUE(SetLogFile(nullptr));
  EXPECT_EQ(ReadFile(log), text);
  EXPECT_NE(ReadFile(second).find("seek to frame 4\n"), std::string::npos);
}

#if !defined(_WIN32)
// The media framework's stand-in decodes with FFmpeg, which has words for damaged files (a cut
// MP4 lacks its movie header; the HAP AVI's QuickTime tag). None of them reaches standard error,
// with the log off or on; with it on they are in the host's file.
TEST(E2eLogFile, TheMediaFrameworksMessagesGoToTheFileNeverToStandardError) {
  ScratchFolder folder;
  const std::string log = folder.File("log.txt");
  Player p;
  {
    StderrCapture stderrText;
    EXPECT_FALSE(p.Load(FixturePath("media/truncated_h264_160x120.mp4"), Source::Path));
    EXPECT_TRUE(p.Load(FixturePath("media/hap_64x48.avi"), Source::Path));
    EXPECT_EQ(stderrText.Text(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  {
    StderrCapture stderrText;
    ASSERT_TRUE(SetLogFile(log.c_str()));
    EXPECT_FALSE(p.Load(FixturePath("media/truncated_h264_160x120.mp4"), Source::Path));
    EXPECT_TRUE(p.Load(FixturePath("media/hap_64x48.avi"), Source::Path));
    ASSERT_TRUE(SetLogFile(nullptr));
    EXPECT_EQ(stderrText.Text(), "");
  }
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("moov atom not found\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mov tag found in avi"), std::string::npos) << text;
}
#endif

}  // namespace
}  // namespace e2e
