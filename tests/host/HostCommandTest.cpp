// framewell-host run as a program, as a person runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// A status of -1 remains when the program could not be started, and matches no status the tests
// expect.
struct HostRun {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// The command goes through the shell with the arguments unquoted, so the shell splits them at
// spaces and a path containing one would arrive as two arguments. The pipe is read to its end
// before pclose, so the host can neither block on a full pipe nor lose its last lines.
HostRun Host(const std::string& arguments) {
  const std::string command = std::string(FW_HOST_PATH) + " --library " + FW_LIBRARY_PATH + " " + arguments + " 2>&1";
  HostRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), n);
  const int raw = pclose(pipe);
  // A death by signal becomes 128 plus the signal number, as shells report it: signal 11 gives
  // 139. A crash therefore never passes for the expected statuses 0, 1 or 2.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

std::string Fixture(const std::string& name) { return std::string(FW_FIXTURE_DIR) + "/host/" + name; }

// The message may stand anywhere in the combined output, so these checks do not depend on the text
// around it.
void ExpectFailure(const std::string& arguments, int status, const std::string& message) {
  SCOPED_TRACE(arguments);
  const HostRun run = Host(arguments);
  EXPECT_EQ(run.status, status) << run.output;
  EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
}

TEST(HostCommandTest, WrongArgumentsAndUnplayableMoviesFailClearly) {
  // Status 2 stands for a command line that was refused, status 1 for a movie that could not be
  // opened.
  ExpectFailure("", 2, "no command given");
  ExpectFailure("play", 2, "play needs at least one movie");
  ExpectFailure("play a.mov --rate x", 2, "--rate needs a number");
  // In the plug-in's words (its GetLastErrorMessage).
  ExpectFailure("play /nonexistent/movie.mov", 1,
                "framewell-host: cannot open \"/nonexistent/movie.mov\": the path was refused: it does not exist");
  ExpectFailure("info " + Fixture("not_a_movie.mov"), 1, "no source filter takes the file's bytes");
  // The 4096 is the size of the fixture, so replacing that file with one of another length changes
  // the expected text.
  ExpectFailure("play --from-memory " + Fixture("not_a_movie.mov"), 1,
                "cannot open the movie in memory (4096 bytes): the data is not an AVI file");
  // The first movie is playable: one that cannot be opened is enough to fail the whole run.
  ExpectFailure("play " + Fixture("bgra_noaudio_32x24.avi") + " /nonexistent.avi", 1, "cannot open \"/nonexistent.avi\"");
  ExpectFailure("info " + std::string(FW_FIXTURE_DIR), 1, "it is a directory");
}

// --log: the plug-in's log, the failed load's reason with the media framework's own words,
// appended to the file; standard error has only the host's line.
TEST(HostCommandTest, TheLogOptionAppendsThePluginsLogToAFile) {
  // The process id keeps test processes that run at the same time from sharing a log.
  const std::string log = std::string(FW_FIXTURE_DIR) + "/host/host-log-" + std::to_string(::getpid()) + ".txt";
  // The option appends, so text left by an earlier process with the same id could satisfy the
  // searches below.
  std::filesystem::remove(log);
  const HostRun run = Host("info --log " + log + " " + std::string(FW_FIXTURE_DIR) + "/media/truncated_h264_160x120.mp4");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(run.output.find("moov atom"), std::string::npos) << run.output;
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("moov atom not found"), std::string::npos) << text;
  EXPECT_NE(text.find("the container has no stream that could be rendered"), std::string::npos) << text;
  std::filesystem::remove(log);
}

TEST(HostCommandTest, AMissingLibraryIsNamed) {
  // Built by hand because Host always passes the real library in its own --library option.
  const std::string command = std::string(FW_HOST_PATH) + " --library /nonexistent/lib.so exports 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 512> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 1);
  EXPECT_NE(output.find("cannot load the plug-in /nonexistent/lib.so"), std::string::npos) << output;
}

TEST(HostCommandTest, ExportsListsVersionAndAllNames) {
  const HostRun run = Host("exports");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("version  2.64"), std::string::npos) << run.output;
  // The count has to be changed together with the plug-in's list of exports. The search for
  // MISSING below then checks that the host flagged none of them.
  EXPECT_NE(run.output.find("exports (48)"), std::string::npos);
  EXPECT_NE(run.output.find("GetFramePixels"), std::string::npos);
  EXPECT_NE(run.output.find("GetRenderEventFunc"), std::string::npos);
  EXPECT_EQ(run.output.find("MISSING"), std::string::npos) << run.output;
}

TEST(HostCommandTest, InfoReportsWhatThePluginSays) {
  const HostRun hap = Host("info --native " + Fixture("hap_pcm_64x48.mov"));
  ASSERT_EQ(hap.status, 0) << hap.output;
  // The figures belong together: 20 frames at 20 frames/s last 1.000 s.
  for (const char* expected : {"64 x 48", "9 (DXT1)", "20.0000 frames/s", "1.000 s, 20 frames", "top-down", "audio        yes"}) {
    EXPECT_NE(hap.output.find(expected), std::string::npos) << expected << "\n" << hap.output;
  }
  const HostRun bgra = Host("info " + Fixture("bgra_noaudio_32x24.avi"));
  ASSERT_EQ(bgra.status, 0) << bgra.output;
  for (const char* expected : {"32 x 24", "0 (BGRA)", "10 frames", "audio        none found"}) {
    EXPECT_NE(bgra.output.find(expected), std::string::npos) << expected << "\n" << bgra.output;
  }
}

// Plays three movies at once through each entry-point path and checks the summary and the
// contact sheet.
TEST(HostCommandTest, PlaysSeveralMoviesAtOnceThroughBothEntryPointPaths) {
  // The empty string adds no option and takes the legacy path. The two sRGB sets take that path as
  // well, so --unity-interface alone is expected to report UnityPluginLoad.
  for (const char* path : {"", "--unity-interface", "--srgb", "--srgb --direct-gl"}) {
    SCOPED_TRACE(*path ? path : "legacy");
    const std::string sheet = std::filesystem::temp_directory_path() / ("framewell-host-test-" + std::to_string(getpid()) + ".png");
    const HostRun run = Host(std::string("play --native --no-progress --fps 100 ") + path + " --snapshot " + sheet + " " +
                         Fixture("hap_pcm_64x48.mov") + " " + Fixture("bgra_noaudio_32x24.avi") + " " +
                         Fixture("yuy2_32x24.avi"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Played 3 movies"), std::string::npos) << run.output;
    const bool current = std::string(path) == "--unity-interface";
    EXPECT_NE(run.output.find(current ? "UnityPluginLoad" : "UnitySetGraphicsDevice"), std::string::npos);
    // The engine's textures are handed over from its scripting thread; sRGB where asked.
    const bool srgb = std::string(path).find("--srgb") != std::string::npos;
    // Each pair of values is the linear and the sRGB form of the same OpenGL format, so a texture
    // created without the requested sRGB form fails here.
    EXPECT_NE(run.output.find(srgb ? "internal format 0x8C4C" : "internal format 0x83F0"), std::string::npos)
        << run.output;  // DXT1
    EXPECT_NE(run.output.find(srgb ? "internal format 0x8C43" : "internal format 0x8058"), std::string::npos)
        << run.output;  // BGRA
    EXPECT_NE(run.output.find("64x48 DXT1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("32x24 YUY2"), std::string::npos) << run.output;
    // Searched in the whole output, so a single movie without an upload fails the round.
    EXPECT_EQ(run.output.find("frames uploaded 0,"), std::string::npos) << run.output;
    std::ifstream png(sheet, std::ios::binary);
    // Zeroed so that a missing or empty sheet compares unequal. A PNG file starts with a non-ASCII
    // byte followed by the letters PNG, hence the comparison from the second byte.
    char signature[4] = {};
    png.read(signature, 4);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    // Every round uses the same name; removing the sheet here means the next round's check needs a
    // newly written one.
    std::filesystem::remove(sheet);
  }
}

TEST(HostCommandTest, PlayOptionsEndWhereAsked) {
  // The fixture has 10 frames, so 25 uploads can be reached only by looping. The check below
  // matches the leading digit, which accepts 20 to 29.
  const HostRun frames = Host("play --no-progress --loop --frames 25 " + Fixture("bgra_noaudio_32x24.avi"));
  EXPECT_EQ(frames.status, 0) << frames.output;
  EXPECT_NE(frames.output.find("frames uploaded 2"), std::string::npos) << frames.output;  // 25 or a few more
  // Combines three options that change how the movie is loaded and started; only a normal exit is
  // required.
  const HostRun memory = Host("play --no-progress --from-memory --buffered --seek 0.5 " + Fixture("bgra_noaudio_32x24.avi"));
  EXPECT_EQ(memory.status, 0) << memory.output;
  const HostRun bench = Host("bench --duration 0.5 --native " + Fixture("hap_pcm_64x48.mov"));
  EXPECT_EQ(bench.status, 0) << bench.output;
  EXPECT_NE(bench.output.find("frames/s"), std::string::npos) << bench.output;
}

}  // namespace

namespace {

// The host's own engine loop against the stand-in plug-in of tests/support/host, whose movie
// (any path with "fake" in it) has 20 frames at 10 frames/s, frame n of grey level 10 n.
HostRun FakeHost(const std::string& arguments) {
  // Differs from Host only in the library it passes, so the movie names below need not exist as
  // files unless the host itself reads them.
  const std::string command = std::string(FW_HOST_PATH) + " --library " + FW_FAKE_PLUGIN_PATH + " " + arguments + " 2>&1";
  HostRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

TEST(HostEngineLoopTest, PlaysToTheEndThroughBothPathsAndReadsTheTexturesBack) {
  for (const char* path : {"", "--unity-interface"}) {
    SCOPED_TRACE(*path ? path : "legacy");
    const std::string sheet = std::filesystem::temp_directory_path() / ("framewell-fake-" + std::to_string(getpid()) + ".png");
    // At rate 4 the 10 frames/s movie runs at 40, so a 200 Hz engine has five turns for each frame
    // and the 20 frames take about half a second.
    const HostRun run = FakeHost(std::string("play --no-progress --rate 4 --fps 200 --snapshot-frames 4 ") + path +
                                 " --snapshot " + sheet + " a.fake b.fake");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Played 2 movies"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("64x32 BGRA, 10.000 frames/s, 2.000 s"), std::string::npos) << run.output;
    // At 4x a 200 Hz engine sees every frame: 20 uploads, none skipped, the last frame shown.
    EXPECT_NE(run.output.find("frames uploaded 20, late 0,"), std::string::npos) << run.output;
    // Opened at its end, so tellg gives the file's size; for a missing sheet it gives -1, which
    // fails the check too.
    std::ifstream png(sheet, std::ios::binary | std::ios::ate);
    EXPECT_GT(png.tellg(), 1000) << run.output;
    std::filesystem::remove(sheet);
  }
}

TEST(HostEngineLoopTest, StopsAtAFrameCountOrADurationAndBenchMeasures) {
  // The movie has 20 frames, so --loop is needed to reach 30. The leading 3 in the check below
  // accepts 30 to 39.
  const HostRun frames = FakeHost("play --no-progress --loop --rate 8 --fps 200 --frames 30 x.fake");
  EXPECT_EQ(frames.status, 0) << frames.output;
  EXPECT_NE(frames.output.find("frames uploaded 3"), std::string::npos) << frames.output;  // 30 or a few more
  // The looping movie would not end by itself; the duration has to stop it. The search for 0.3
  // leaves room for further digits in the time printed.
  const HostRun timed = FakeHost("play --no-progress --loop --duration 0.3 x.fake");
  EXPECT_EQ(timed.status, 0) << timed.output;
  EXPECT_NE(timed.output.find("for 0.3"), std::string::npos) << timed.output;
  const HostRun bench = FakeHost("bench --duration 0.3 x.fake");
  EXPECT_EQ(bench.status, 0) << bench.output;
  EXPECT_NE(bench.output.find("frames into the texture"), std::string::npos) << bench.output;
  EXPECT_NE(bench.output.find("B/s"), std::string::npos) << bench.output;
}

TEST(HostEngineLoopTest, ALoadFailureAmongSeveralMoviesEndsCleanly) {
  const HostRun run = FakeHost("play --no-progress a.fake b.mov");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("cannot load b.mov"), std::string::npos) << run.output;
  const HostRun memory = FakeHost("play --no-progress --from-memory /nonexistent.fake");
  EXPECT_EQ(memory.status, 1) << memory.output;
  EXPECT_NE(memory.output.find("cannot read /nonexistent.fake"), std::string::npos) << memory.output;
}

}  // namespace
