#include "log/LogWriter.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh temporary directory, made the current directory for the test, and a capture of the
// debugger output.
class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "fw-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    previous_ = fs::current_path();
    fs::current_path(dir_);
    SetDebugOutputSinkForTesting(&Capture, this);
    stackBefore_ = LogWriterStackSize();
  }
  void TearDown() override {
    SetDebugOutputSinkForTesting(nullptr, nullptr);
    while (LogWriterStackSize() > stackBefore_) PopLogWriter();
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  static void Capture(const char* text, void* self) {
    static_cast<LogWriterTest*>(self)->debugLines_.emplace_back(text);
  }

  // A writer of the test's own: enabled, writing to the debugger output only.
  static LogWriter DebugWriter(std::uint32_t options) {
    LogWriter w;
    w.options = options;
    w.outputs = kLogToDebugger;
    w.enabled = true;
    return w;
  }

  void SetFileName(LogWriter& w, const fs::path& p) {
    const std::string s = p.string();
    ASSERT_LT(s.size(), sizeof w.fileName);
    std::memcpy(w.fileName, s.c_str(), s.size() + 1);
  }

  fs::path dir_;
  fs::path previous_;
  std::size_t stackBefore_ = 0;
  std::vector<std::string> debugLines_;
};

TEST_F(LogWriterTest, DefaultWriterIsSwitchedOffAndWritesNothing) {
  LogWriter& def = DefaultLogWriter();
  EXPECT_EQ(def.options, 0x340u);
  EXPECT_EQ(def.outputs, 5u);
  EXPECT_STREQ(def.fileName, "log.txt");

  SetEnabled(&def, true);
  LogWriter* w = GetLogWriter();
  ASSERT_EQ(w, &def);
  EXPECT_FALSE(w->enabled);
  const std::uint32_t before = w->lineCount;
  Log(w, "seek to frame %i", 25);
  EXPECT_EQ(w->lineCount, before);
  EXPECT_FALSE(fs::exists(dir_ / "log.txt"));
  EXPECT_TRUE(debugLines_.empty());
}

TEST_F(LogWriterTest, StackTopIsTheCurrentWriter) {
  LogWriter mine = DebugWriter(0);
  PushLogWriter(&mine);
  EXPECT_EQ(GetLogWriter(), &mine);
  Log(GetLogWriter(), "seek to frame %i", -7);
  ASSERT_EQ(debugLines_.size(), 1u);
  EXPECT_EQ(debugLines_[0], "seek to frame -7\n");
  PopLogWriter();
  EXPECT_EQ(GetLogWriter(), &DefaultLogWriter());
  PopLogWriter();  // popping an empty stack is harmless
  EXPECT_EQ(LogWriterStackSize(), stackBefore_);
}

// LogToCurrentWriter writes to the top of the stack as it is at the call; with an empty stack
// the switched-off default writer writes nothing.
TEST_F(LogWriterTest, LogToCurrentWriterUsesTheTopAtTheCall) {
  LogToCurrentWriter(3, "before any writer");
  EXPECT_TRUE(debugLines_.empty());
  EXPECT_FALSE(DefaultLogWriter().enabled);
  LogWriter mine = DebugWriter(kLogLevelMarks);
  PushLogWriter(&mine);
  LogToCurrentWriter(3, "a warning");
  ASSERT_EQ(debugLines_.size(), 1u);
  EXPECT_EQ(debugLines_[0], "    * a warning\n");
  EXPECT_EQ(mine.level, 3u);
  PopLogWriter();
  LogToCurrentWriter(3, "after the writer went");
  EXPECT_EQ(debugLines_.size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "log.txt"));
}

TEST_F(LogWriterTest, DefaultOptionsGiveCounterTimeAndMarks) {
  // The default layout, with the writer's counter at 12: counter and bar, the time stamp and its
  // space, then the marks (a space and four stars) and their space, then the message.
  LogWriter w = DebugWriter(0x340);
  w.lineCount = 12;
  Log(&w, "seek to frame %i", 250);
  ASSERT_EQ(debugLines_.size(), 1u);
  EXPECT_TRUE(std::regex_match(debugLines_[0],
                               std::regex(R"(000012\|\[\d\d:\d\d:\d\d\.\d\d\d\]  \*\*\*\* seek to frame 250\n)")))
      << debugLines_[0];
  EXPECT_EQ(w.lineCount, 13u);

  w.options = kLogDate | kLogTime;
  WriteLine(&w, 4, "x");
  ASSERT_EQ(debugLines_.size(), 2u);
  EXPECT_TRUE(std::regex_match(debugLines_[1],
                               std::regex(R"(\[\d\d-\d\d-\d\d\d\d\] \[\d\d:\d\d:\d\d\.\d\d\d\] x\n)")))
      << debugLines_[1];
}

TEST_F(LogWriterTest, LevelMarks) {
  struct Row {
    std::uint32_t level;
    std::uint32_t stored;
    const char* marks;
  };
  const Row rows[] = {
      {0, 0, " **** "}, {1, 1, "  *** "}, {2, 2, "   ** "}, {3, 3, "    * "},
      {4, 4, "      "}, {7, 7, "      "}, {63, 63, "      "}, {64, 0, " **** "}, {65, 1, "  *** "},
  };
  LogWriter w = DebugWriter(kLogLevelMarks);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    debugLines_.clear();
    WriteLine(&w, r.level, "m");
    EXPECT_EQ(w.level, r.stored);
    ASSERT_EQ(debugLines_.size(), 1u);
    EXPECT_EQ(debugLines_[0], std::string(r.marks) + "m\n");
  }
}

TEST_F(LogWriterTest, MessageIsWrittenUnchangedAfterIndent) {
  LogWriter w = DebugWriter(kLogLineCounter);
  w.indent = 2;
  WriteLine(&w, 0, "100% of %s done");
  Log(&w, "%d%% and %s", 5, "100%");
  ASSERT_EQ(debugLines_.size(), 2u);
  EXPECT_EQ(debugLines_[0], "000000|\t\t100% of %s done\n");
  EXPECT_EQ(debugLines_[1], "000001|\t\t5% and 100%\n");
}

TEST_F(LogWriterTest, NoOptionsNoOutputsStillCountsLines) {
  LogWriter w = DebugWriter(0);
  w.outputs = 0;
  WriteLine(&w, 0, "nowhere");
  Log(&w, "nowhere %d", 2);
  EXPECT_EQ(w.lineCount, 2u);
  EXPECT_TRUE(debugLines_.empty());
  EXPECT_TRUE(fs::is_empty(dir_));

  w.outputs = kLogToDebugger;
  WriteLine(&w, 0, "bare");
  ASSERT_EQ(debugLines_.size(), 1u);
  EXPECT_EQ(debugLines_[0], "bare\n");
}

TEST_F(LogWriterTest, DisabledOrNullWriterDoesNothing) {
  LogWriter w = DebugWriter(0);
  SetEnabled(&w, false);
  WriteLine(&w, 0, "a");
  Log(&w, "b");
  EXPECT_EQ(w.lineCount, 0u);
  Log(nullptr, "c");
  WriteLine(nullptr, 0, "d");
  SetEnabled(nullptr, true);
  SetEnabled(&w, true);
  Log(&w, nullptr);
  WriteLine(&w, 0, nullptr);  // an absent message is an empty one
  ASSERT_EQ(debugLines_.size(), 1u);
  EXPECT_EQ(debugLines_[0], "\n");
}

TEST_F(LogWriterTest, FileIsReplacedByTheFirstLineThenAppended) {
  const fs::path file = dir_ / "out.txt";
  { std::ofstream(file) << "old content\n"; }
  LogWriter w;
  w.options = kLogLineCounter | kLogLevelMarks;
  w.outputs = kLogToFile;
  w.enabled = true;
  SetFileName(w, file);
  WriteLine(&w, 0, "first");
  EXPECT_TRUE(w.fileStarted);
  EXPECT_EQ(ReadFile(file), "000000| **** first\n");
  WriteLine(&w, 2, "second");
  EXPECT_EQ(ReadFile(file), "000000| **** first\n000001|   ** second\n");

  // Another writer (or the next process) starts the file afresh.
  LogWriter other = w;
  other.fileStarted = false;
  other.lineCount = 0;
  WriteLine(&other, 0, "again");
  EXPECT_EQ(ReadFile(file), "000000| **** again\n");
}

TEST_F(LogWriterTest, RelativeFileNameIsInTheCurrentDirectory) {
  LogWriter w;
  w.options = 0;
  w.outputs = kLogToFile | kLogToDebugger;
  w.enabled = true;  // fileName is the default "log.txt"
  WriteLine(&w, 0, "here");
  EXPECT_EQ(ReadFile(dir_ / "log.txt"), "here\n");
  ASSERT_EQ(debugLines_.size(), 1u);
  EXPECT_EQ(debugLines_[0], "here\n");
}

TEST_F(LogWriterTest, UnopenableFileDropsTheLineEverywhere) {
  LogWriter w;
  w.options = 0;
  w.outputs = kLogToFile | kLogToDebugger;
  w.enabled = true;
  SetFileName(w, dir_ / "missing-folder" / "log.txt");
  WriteLine(&w, 0, "lost");
  EXPECT_EQ(w.lineCount, 0u);
  EXPECT_FALSE(w.fileStarted);
  EXPECT_TRUE(debugLines_.empty());

  // Once the folder exists the next line is written, still replacing ("wb").
  fs::create_directory(dir_ / "missing-folder");
  { std::ofstream(dir_ / "missing-folder" / "log.txt") << "stale\n"; }
  WriteLine(&w, 0, "found");
  EXPECT_EQ(ReadFile(dir_ / "missing-folder" / "log.txt"), "found\n");
  EXPECT_EQ(w.lineCount, 1u);
}

TEST_F(LogWriterTest, LongMessagesAndLinesAreCut) {
  LogWriter w = DebugWriter(0);
  const std::string huge(20000, 'x');
  Log(&w, "%s", huge.c_str());
  ASSERT_EQ(debugLines_.size(), 1u);
  EXPECT_EQ(debugLines_[0], std::string(kLogMessageBufferBytes - 1, 'x') + "\n");

  // WriteLine takes the message as it is; the line is cut to the line buffer.
  const std::string longer(40000, 'y');
  w.indent = 5;
  WriteLine(&w, 0, longer.c_str());
  ASSERT_EQ(debugLines_.size(), 2u);
  EXPECT_EQ(debugLines_[1].size(), kLogLineBufferBytes - 1);
  EXPECT_EQ(debugLines_[1].substr(0, 6), "\t\t\t\t\ty");

  // A file name that fills all 256 bytes without a terminator is still read within bounds.
  LogWriter f;
  f.options = 0;
  f.outputs = kLogToFile;
  f.enabled = true;
  std::memset(f.fileName, 'n', sizeof f.fileName);
  WriteLine(&f, 0, "z");
}

}  // namespace

namespace {

// The host's log: while it is on, a call with no writer of its own gets the host's writer
// (date and time stamped lines into the file) and the debug-output channel's texts land in the
// file as they came, each ended with a line feed; off, the default writer comes back switched
// off and nothing more reaches the file.
TEST_F(LogWriterTest, TheHostsLogTakesWriterLinesAndDebugOutput) {
  const fs::path file = dir_ / "host log.txt";
  ASSERT_TRUE(SetHostLogFile(file.string().c_str()));
  LogWriter* host = GetLogWriter();
  EXPECT_NE(host, &DefaultLogWriter());
  EXPECT_TRUE(host->enabled);
  EXPECT_EQ(host->outputs, kLogToHostFile);
  Log(host, "seek to frame %i", 5);
  OutputDebugStringA("a text without its line feed");
  OutputDebugStringA("a line\n");
  LogWriter mine = DebugWriter(0);
  PushLogWriter(&mine);
  EXPECT_EQ(GetLogWriter(), &mine);  // a writer pushed comes first
  PopLogWriter();
  ASSERT_TRUE(SetHostLogFile(nullptr));
  EXPECT_EQ(GetLogWriter(), &DefaultLogWriter());
  EXPECT_FALSE(DefaultLogWriter().enabled);
  OutputDebugStringA("after the log went off\n");
  Log(GetLogWriter(), "nor this");

  const std::string text = ReadFile(file);
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^[0-9]{6}\|\[[0-9]{2}-[0-9]{2}-[0-9]{4}\] \[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\]  \*\*\*\* seek to frame 5\n)")))
      << text;
  EXPECT_NE(text.find("\na text without its line feed\na line\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("after"), std::string::npos) << text;
  EXPECT_EQ(text.find("nor this"), std::string::npos) << text;
}

}  // namespace
