// The shared library as the engine sees it: loaded with dlopen, every export bound by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <type_traits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/Framewell.h"

namespace {

// The 48 exports.
const std::vector<std::string> kExports = {
    "Init", "Deinit", "GetPluginVersion", "GetInstanceHandle", "FreeInstanceHandle",
    "SetUnityFeatures", "UnitySetGraphicsDevice", "UnityRenderEvent", "LoadMovie",
    "LoadMovieFromMemory", "GetWidth", "GetHeight", "GetFormat", "GetFrameDuration",
    "GetDurationFrames", "GetDurationSeconds", "Play", "Pause", "Stop", "SeekFrames",
    "SeekSeconds", "SeekUnit", "SetLooping", "Update", "IsFinishedPlaying", "IsOrientedTopDown",
    "GetCurrentPositionFrames", "GetCurrentPositionSeconds", "GetFrameRate",
    "GetCaptureFrameRate", "SetVolume", "SetAudioBalance", "GetAudioBalance", "SetPlaybackRate",
    "GetPlaybackRate", "SetAudioDelay", "SetAudioChannelMatrix", "SetFrameBufferSize",
    "FlushBuffers", "IsNextFrameReadyForGrab", "GetLastFrameBuffered", "GetLastFrameBufferedTime",
    "GetFrameFromBufferAtTime", "GetLastFrameUploaded", "SetTexturePointer", "GetTexturePointer",
    "UpdateTextureGL", "GetFramePixels"};
// The engine's newer plug-in entry points.
const std::vector<std::string> kEngineEntryPoints = {"UnityPluginLoad", "UnityPluginUnload", "GetRenderEventFunc"};
// The two extensions beyond the 48.
const std::vector<std::string> kExtensions = {"GetLastErrorMessage", "SetLogFile"};

// Every name the library exports: the 48, the engine's entry points, the extensions.
std::vector<std::string> AllExports() {
  // Concatenates without removing duplicates, so the size check in the first test counts a name
  // listed twice as two. The symbol table test compares against a set, where a repeat collapses.
  std::vector<std::string> all = kExports;
  all.insert(all.end(), kEngineEntryPoints.begin(), kEngineEntryPoints.end());
  all.insert(all.end(), kExtensions.begin(), kExtensions.end());
  return all;
}

// Matched by whole name, unlike the sanitizer prefixes in the symbol table test. A name added here
// is dropped from the listing before the comparison, so the test can no longer report it as an
// unexpected export.
const std::set<std::string> kLinkerSymbols = {"_edata", "_end", "__bss_start", "_init", "_fini"};

// The loaded library. Loaded once per process and never unloaded (the engine unloads it only
// at exit).
class Library {
 public:
  // The function-local static runs the constructor on the first call, so dlopen happens once and
  // later calls share the handle. With no dlclose in a destructor, function pointers bound from it
  // stay valid until the process ends.
  static Library& Get() {
    static Library lib;
    return lib;
  }
  // Null when dlopen failed. Tests assert on it first and print error() as the reason.
  void* handle() const { return handle_; }
  const std::string& error() const { return error_; }
  // Looks a name up and gives it the caller's pointer type. The compiler cannot tie the string to
  // the type, so a mismatched pair would build and then call through the wrong signature. A name
  // that is not found comes back as null and is not checked here.
  template <class FnPtr>
  FnPtr Bind(const char* name) const {
    return reinterpret_cast<FnPtr>(dlsym(handle_, name));
  }

 private:
  // RTLD_NOW resolves every undefined function at load, so a missing dependency fails here with a
  // message instead of at the first call into it. RTLD_LOCAL keeps the library's symbols out of
  // the lookup of libraries loaded later.
  Library() : handle_(dlopen(FW_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
    // dlerror hands out its message once and may reuse the buffer on the next dl call, so the text
    // is copied straight away.
    if (handle_ == nullptr) error_ = dlerror();
  }
  void* handle_;
  std::string error_;
};

// The exports as function pointers, bound by name; the types come from the public header
// (decltype only names the declarations: the test does not link the exports).
struct Api {
  // Each member's initialiser performs its own lookup whenever an Api is created; the first one
  // also triggers the load. The leading :: is needed because the member has the same name as the
  // function and would hide it inside the struct. Taking the type from the header means a changed
  // signature shows up as a compile error where the tests call it. The name therefore appears
  // three times in a line, and all three must agree.
  decltype(&::Init) Init = Library::Get().Bind<decltype(&::Init)>("Init");
  decltype(&::Deinit) Deinit = Library::Get().Bind<decltype(&::Deinit)>("Deinit");
  decltype(&::GetPluginVersion) GetPluginVersion = Library::Get().Bind<decltype(&::GetPluginVersion)>("GetPluginVersion");
  decltype(&::GetInstanceHandle) GetInstanceHandle = Library::Get().Bind<decltype(&::GetInstanceHandle)>("GetInstanceHandle");
  decltype(&::FreeInstanceHandle) FreeInstanceHandle = Library::Get().Bind<decltype(&::FreeInstanceHandle)>("FreeInstanceHandle");
  decltype(&::SetUnityFeatures) SetUnityFeatures = Library::Get().Bind<decltype(&::SetUnityFeatures)>("SetUnityFeatures");
  decltype(&::UnitySetGraphicsDevice) UnitySetGraphicsDevice = Library::Get().Bind<decltype(&::UnitySetGraphicsDevice)>("UnitySetGraphicsDevice");
  decltype(&::UnityRenderEvent) UnityRenderEvent = Library::Get().Bind<decltype(&::UnityRenderEvent)>("UnityRenderEvent");
  decltype(&::LoadMovie) LoadMovie = Library::Get().Bind<decltype(&::LoadMovie)>("LoadMovie");
  decltype(&::LoadMovieFromMemory) LoadMovieFromMemory = Library::Get().Bind<decltype(&::LoadMovieFromMemory)>("LoadMovieFromMemory");
  decltype(&::GetWidth) GetWidth = Library::Get().Bind<decltype(&::GetWidth)>("GetWidth");
  decltype(&::GetHeight) GetHeight = Library::Get().Bind<decltype(&::GetHeight)>("GetHeight");
  decltype(&::GetFormat) GetFormat = Library::Get().Bind<decltype(&::GetFormat)>("GetFormat");
  decltype(&::GetFrameDuration) GetFrameDuration = Library::Get().Bind<decltype(&::GetFrameDuration)>("GetFrameDuration");
  decltype(&::GetDurationFrames) GetDurationFrames = Library::Get().Bind<decltype(&::GetDurationFrames)>("GetDurationFrames");
  decltype(&::GetDurationSeconds) GetDurationSeconds = Library::Get().Bind<decltype(&::GetDurationSeconds)>("GetDurationSeconds");
  decltype(&::Play) Play = Library::Get().Bind<decltype(&::Play)>("Play");
  decltype(&::Pause) Pause = Library::Get().Bind<decltype(&::Pause)>("Pause");
  decltype(&::Stop) Stop = Library::Get().Bind<decltype(&::Stop)>("Stop");
  decltype(&::SeekFrames) SeekFrames = Library::Get().Bind<decltype(&::SeekFrames)>("SeekFrames");
  decltype(&::SeekSeconds) SeekSeconds = Library::Get().Bind<decltype(&::SeekSeconds)>("SeekSeconds");
  decltype(&::SeekUnit) SeekUnit = Library::Get().Bind<decltype(&::SeekUnit)>("SeekUnit");
  decltype(&::SetLooping) SetLooping = Library::Get().Bind<decltype(&::SetLooping)>("SetLooping");
  decltype(&::Update) Update = Library::Get().Bind<decltype(&::Update)>("Update");
  decltype(&::IsFinishedPlaying) IsFinishedPlaying = Library::Get().Bind<decltype(&::IsFinishedPlaying)>("IsFinishedPlaying");
  decltype(&::IsOrientedTopDown) IsOrientedTopDown = Library::Get().Bind<decltype(&::IsOrientedTopDown)>("IsOrientedTopDown");
  decltype(&::GetCurrentPositionFrames) GetCurrentPositionFrames = Library::Get().Bind<decltype(&::GetCurrentPositionFrames)>("GetCurrentPositionFrames");
  decltype(&::GetCurrentPositionSeconds) GetCurrentPositionSeconds = Library::Get().Bind<decltype(&::GetCurrentPositionSeconds)>("GetCurrentPositionSeconds");
  decltype(&::GetFrameRate) GetFrameRate = Library::Get().Bind<decltype(&::GetFrameRate)>("GetFrameRate");
  decltype(&::GetCaptureFrameRate) GetCaptureFrameRate = Library::Get().Bind<decltype(&::GetCaptureFrameRate)>("GetCaptureFrameRate");
  decltype(&::SetVolume) SetVolume = Library::Get().Bind<decltype(&::SetVolume)>("SetVolume");
  decltype(&::SetAudioBalance) SetAudioBalance = Library::Get().Bind<decltype(&::SetAudioBalance)>("SetAudioBalance");
  decltype(&::GetAudioBalance) GetAudioBalance = Library::Get().Bind<decltype(&::GetAudioBalance)>("GetAudioBalance");
  decltype(&::SetPlaybackRate) SetPlaybackRate = Library::Get().Bind<decltype(&::SetPlaybackRate)>("SetPlaybackRate");
  decltype(&::GetPlaybackRate) GetPlaybackRate = Library::Get().Bind<decltype(&::GetPlaybackRate)>("GetPlaybackRate");
  decltype(&::SetAudioDelay) SetAudioDelay = Library::Get().Bind<decltype(&::SetAudioDelay)>("SetAudioDelay");
  decltype(&::SetAudioChannelMatrix) SetAudioChannelMatrix = Library::Get().Bind<decltype(&::SetAudioChannelMatrix)>("SetAudioChannelMatrix");
  decltype(&::SetFrameBufferSize) SetFrameBufferSize = Library::Get().Bind<decltype(&::SetFrameBufferSize)>("SetFrameBufferSize");
  decltype(&::FlushBuffers) FlushBuffers = Library::Get().Bind<decltype(&::FlushBuffers)>("FlushBuffers");
  decltype(&::IsNextFrameReadyForGrab) IsNextFrameReadyForGrab = Library::Get().Bind<decltype(&::IsNextFrameReadyForGrab)>("IsNextFrameReadyForGrab");
  decltype(&::GetLastFrameBuffered) GetLastFrameBuffered = Library::Get().Bind<decltype(&::GetLastFrameBuffered)>("GetLastFrameBuffered");
  decltype(&::GetLastFrameBufferedTime) GetLastFrameBufferedTime = Library::Get().Bind<decltype(&::GetLastFrameBufferedTime)>("GetLastFrameBufferedTime");
  decltype(&::GetFrameFromBufferAtTime) GetFrameFromBufferAtTime = Library::Get().Bind<decltype(&::GetFrameFromBufferAtTime)>("GetFrameFromBufferAtTime");
  decltype(&::GetLastFrameUploaded) GetLastFrameUploaded = Library::Get().Bind<decltype(&::GetLastFrameUploaded)>("GetLastFrameUploaded");
  decltype(&::SetTexturePointer) SetTexturePointer = Library::Get().Bind<decltype(&::SetTexturePointer)>("SetTexturePointer");
  decltype(&::GetTexturePointer) GetTexturePointer = Library::Get().Bind<decltype(&::GetTexturePointer)>("GetTexturePointer");
  decltype(&::UpdateTextureGL) UpdateTextureGL = Library::Get().Bind<decltype(&::UpdateTextureGL)>("UpdateTextureGL");
  decltype(&::GetFramePixels) GetFramePixels = Library::Get().Bind<decltype(&::GetFramePixels)>("GetFramePixels");
  // The two extensions complete the table. The engine's three newer entry points have no member
  // here; the tests check those by name only.
  decltype(&::GetLastErrorMessage) GetLastErrorMessage = Library::Get().Bind<decltype(&::GetLastErrorMessage)>("GetLastErrorMessage");
  decltype(&::SetLogFile) SetLogFile = Library::Get().Bind<decltype(&::SetLogFile)>("SetLogFile");
};

// These overloads turn each result into text, so one Row type can hold the expected answer of
// exports with different return types. The suffix keeps the type in the comparison: a zero shows
// as "0" for int32, "0u" for uint32 and "0ll" for int64, so an export whose return type changed
// fails its row even when the value is the same.
std::string Show(bool v) { return v ? "true" : "false"; }
std::string Show(std::int32_t v) { return std::to_string(v); }
std::string Show(std::uint32_t v) { return std::to_string(v) + "u"; }
std::string Show(std::int64_t v) { return std::to_string(v) + "ll"; }
// Stream formatting drops trailing zeros, so 0.0f shows as "0f", where std::to_string would give
// "0.000000f". Negative zero shows as "-0f" and does not match "0f".
std::string Show(float v) {
  std::ostringstream s;
  s << v << "f";
  return s.str();
}
// A non-const data pointer of another type lands here too: overload resolution ranks the
// conversion to void* above the one to bool. Only null or not null is shown, since an address
// differs from run to run.
std::string Show(void* v) { return v == nullptr ? "null" : "pointer"; }

TEST(Exports, LibraryLoadsAndResolvesAllNames) {
  ASSERT_NE(Library::Get().handle(), nullptr) << Library::Get().error();
  // The loops go through these lists only, so a name dropped from a list would simply go untested.
  // The fixed sum, 53, catches that.
  ASSERT_EQ(AllExports().size(), 48u + 3u + 2u);
  for (const std::string& name : AllExports()) {
    SCOPED_TRACE(name);
    // EXPECT rather than ASSERT, so one run reports every name that does not resolve.
    EXPECT_NE(dlsym(Library::Get().handle(), name.c_str()), nullptr);
  }
}

// Complements the lookup test. dlsym on a handle also searches the library's dependencies, while
// nm lists what this library itself defines, and it shows names nobody asked for.
TEST(Exports, DynamicSymbolTableHoldsOnlyTheExports) {
  // -D reads the dynamic table and --defined-only leaves out imports such as the C library's
  // functions. The quotes keep a path with spaces as one shell argument.
  const std::string command = std::string("nm -D --defined-only '") + FW_LIBRARY_PATH + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<std::string, char> defined;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char type = 0;
    // One byte larger than the 899 characters sscanf may store, which leaves room for the
    // terminator. The skipped address does not count towards sscanf's result, so a complete line
    // gives 2: "0000000000001a40 T Play" yields 'T' and "Play".
    char name[900] = {};
    // "<address> <type> <name>"; versioned names carry "@..." which is cut.
    if (std::sscanf(line, "%*s %c %899s", &type, name) != 2) continue;
    std::string n = name;
    // For "Play@@V1" find returns 4 and "Play" remains. Without an '@' find returns npos and
    // substr keeps the whole name.
    n = n.substr(0, n.find('@'));
    // Symbols the linker defines for every shared object, and the instrumentation the
    // sanitizer builds add, are not ours.
    if (kLinkerSymbols.count(n) || n.rfind("__asan", 0) == 0 || n.rfind("___asan", 0) == 0 || n.rfind("__tsan", 0) == 0 ||
        n.rfind("__ubsan", 0) == 0 || n.rfind("__sanitizer", 0) == 0)
      continue;
    defined[n] = type;
  }
  // pclose returns the command's exit status, which is not zero when nm is missing or fails.
  // Checking it before the comparison keeps a failed command from looking like a library without
  // exports.
  ASSERT_EQ(pclose(pipe), 0) << command;
  // The 48 exports, the three engine entry points and the two extensions, and nothing else.
  const std::vector<std::string> all = AllExports();
  for (const std::string& name : all) {
    SCOPED_TRACE(name);
    // Has to stop the test here: the operator[] on the next line would insert a missing name with
    // type 0, and the size check at the end would then count it.
    ASSERT_TRUE(defined.count(name)) << "not exported";
    // nm prints 'T' for a global function in the text section, so data ('D', 'B') and weak
    // functions ('W') fail.
    EXPECT_EQ(defined[name], 'T') << "not a function in the text section";
  }
  const std::set<std::string> expected(all.begin(), all.end());
  // The opposite direction: the loop above finds exports that are absent, this one finds symbols
  // that are on no list.
  for (const auto& [name, type] : defined) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(expected.count(name)) << "unexpected export of type " << type;
  }
  // Also catches a list with one name repeated and another forgotten. AllExports() would still
  // have 53 entries, but if the forgotten name is not exported either, only 52 symbols are
  // defined.
  EXPECT_EQ(defined.size(), 53u);
}

// The library stays loaded for the whole process, so its state outlives a test. Deinit on both
// sides gives each test an uninitialised library, whatever order the tests run in.
class ExportsWithLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bindings in `api` already exist at this point, because the fixture is constructed before
    // SetUp. This check has to come before the first call through them.
    ASSERT_NE(Library::Get().handle(), nullptr) << Library::Get().error();
    api.Deinit();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp failed fatally, and in that case Deinit may not
    // have been bound.
    if (api.Deinit != nullptr) api.Deinit();
  }
  Api api;
};

TEST_F(ExportsWithLibrary, LibraryLifecycle) {
  // Answers before Init. The comparison is exact and depends on the f suffix: as a double, 2.64 is
  // a different value from the float.
  EXPECT_EQ(api.GetPluginVersion(), 2.64f);
  EXPECT_EQ(api.GetInstanceHandle(), -1);  // before Init
  EXPECT_TRUE(api.Init());
  // A repeated Init succeeds as well, and the handles that follow still start at 0.
  EXPECT_TRUE(api.Init());
  EXPECT_EQ(api.GetInstanceHandle(), 0);
  EXPECT_EQ(api.GetInstanceHandle(), 1);
  EXPECT_EQ(api.GetInstanceHandle(), 2);
  api.FreeInstanceHandle(1);
  // A freed slot is used again before the array grows: with 0, 1 and 2 given out and 1 freed, the
  // next handle is 1, not 3.
  EXPECT_EQ(api.GetInstanceHandle(), 1);
  api.Deinit();
  EXPECT_EQ(api.GetInstanceHandle(), -1);
  api.Deinit();  // twice is harmless
  EXPECT_TRUE(api.Init());
  // Numbering starts over after Deinit and Init, so a handle kept from before could name a
  // different player.
  EXPECT_EQ(api.GetInstanceHandle(), 0);
}

// One row per export that takes a handle: how to call it, and what it answers when the handle
// names no player and when it names an empty player (nothing loaded). "none" is for exports
// without a result.
struct Row {
  const char* name;
  // Hides each export's own signature and arguments behind one shape: a handle goes in, text comes
  // out.
  std::function<std::string(Api&, std::int32_t)> call;
  const char* noPlayer;
  const char* emptyPlayer;
};

// Builds the table in the order in which the tests run it against one player, so rows can depend
// on earlier ones. The setters for balance and rate come right before their getters, which still
// expect "0f": an empty player does not report the value just set. The two expected answers differ
// in three rows only: IsOrientedTopDown, GetLastFrameBufferedTime and GetLastErrorMessage.
std::vector<Row> Rows() {
  // These are static because the lambdas use them without capturing them and run after this
  // function has returned. The path is widened character by character, which is correct only while
  // it stays ASCII.
  static const std::string kMissingAscii = "/nonexistent/framewell/missing.avi";
  static const std::basic_string<FwChar16> kMissingPath(kMissingAscii.begin(), kMissingAscii.end());
  static const FwChar16* const kMissing = kMissingPath.c_str();
  static const std::uint8_t kBytes[16] = {};
  static const float kMatrix[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Adapts an export without a result. Such a row can only show that the call came back, since its
  // text is fixed. The callable is captured by value because the wrapper outlives this function.
  auto none = [](auto&& f) {
    return [f](Api& a, std::int32_t h) {
      f(a, h);
      return std::string("none");
    };
  };
  return {
      {"LoadMovie", [](Api& a, std::int32_t h) { return Show(a.LoadMovie(h, kMissing, false, true, false, false, false)); }, "false", "false"},
      {"LoadMovieFromMemory", [](Api& a, std::int32_t h) { return Show(a.LoadMovieFromMemory(h, kBytes, sizeof kBytes, true, false, false, false)); }, "false", "false"},
      {"GetWidth", [](Api& a, std::int32_t h) { return Show(a.GetWidth(h)); }, "0", "0"},
      {"GetHeight", [](Api& a, std::int32_t h) { return Show(a.GetHeight(h)); }, "0", "0"},
      {"GetFormat", [](Api& a, std::int32_t h) { return Show(a.GetFormat(h)); }, "0", "0"},
      {"GetFrameDuration", [](Api& a, std::int32_t h) { return Show(a.GetFrameDuration(h)); }, "0ll", "0ll"},
      {"GetDurationFrames", [](Api& a, std::int32_t h) { return Show(a.GetDurationFrames(h)); }, "0u", "0u"},
      {"GetDurationSeconds", [](Api& a, std::int32_t h) { return Show(a.GetDurationSeconds(h)); }, "0f", "0f"},
      {"Play", none([](Api& a, std::int32_t h) { a.Play(h); }), "none", "none"},
      {"Pause", none([](Api& a, std::int32_t h) { a.Pause(h); }), "none", "none"},
      {"Stop", none([](Api& a, std::int32_t h) { a.Stop(h); }), "none", "none"},
      {"SeekFrames", none([](Api& a, std::int32_t h) { a.SeekFrames(h, 25); }), "none", "none"},
      {"SeekSeconds", none([](Api& a, std::int32_t h) { a.SeekSeconds(h, 1.5f); }), "none", "none"},
      {"SeekUnit", none([](Api& a, std::int32_t h) { a.SeekUnit(h, 0.5f); }), "none", "none"},
      {"SetLooping", none([](Api& a, std::int32_t h) { a.SetLooping(h, true); }), "none", "none"},
      {"Update", none([](Api& a, std::int32_t h) { a.Update(h); }), "none", "none"},
      {"IsFinishedPlaying", [](Api& a, std::int32_t h) { return Show(a.IsFinishedPlaying(h)); }, "true", "true"},
      {"IsOrientedTopDown", [](Api& a, std::int32_t h) { return Show(a.IsOrientedTopDown(h)); }, "true", "false"},
      {"GetCurrentPositionFrames", [](Api& a, std::int32_t h) { return Show(a.GetCurrentPositionFrames(h)); }, "0", "0"},
      {"GetCurrentPositionSeconds", [](Api& a, std::int32_t h) { return Show(a.GetCurrentPositionSeconds(h)); }, "0f", "0f"},
      {"GetFrameRate", [](Api& a, std::int32_t h) { return Show(a.GetFrameRate(h)); }, "0f", "0f"},
      {"GetCaptureFrameRate", [](Api& a, std::int32_t h) { return Show(a.GetCaptureFrameRate(h)); }, "0f", "0f"},
      {"SetVolume", none([](Api& a, std::int32_t h) { a.SetVolume(h, 0.5f); }), "none", "none"},
      {"SetAudioBalance", none([](Api& a, std::int32_t h) { a.SetAudioBalance(h, -1.0f); }), "none", "none"},
      {"GetAudioBalance", [](Api& a, std::int32_t h) { return Show(a.GetAudioBalance(h)); }, "0f", "0f"},
      {"SetPlaybackRate", none([](Api& a, std::int32_t h) { a.SetPlaybackRate(h, 2.0f); }), "none", "none"},
      {"GetPlaybackRate", [](Api& a, std::int32_t h) { return Show(a.GetPlaybackRate(h)); }, "0f", "0f"},
      {"SetAudioDelay", none([](Api& a, std::int32_t h) { a.SetAudioDelay(h, 100); }), "none", "none"},
      {"SetAudioChannelMatrix", none([](Api& a, std::int32_t h) { a.SetAudioChannelMatrix(h, kMatrix, 16); }), "none", "none"},
      {"SetFrameBufferSize", none([](Api& a, std::int32_t h) { a.SetFrameBufferSize(h, 2, 4); }), "none", "none"},
      {"FlushBuffers", none([](Api& a, std::int32_t h) { a.FlushBuffers(h); }), "none", "none"},
      {"IsNextFrameReadyForGrab", [](Api& a, std::int32_t h) { return Show(a.IsNextFrameReadyForGrab(h)); }, "false", "false"},
      {"GetLastFrameBuffered", [](Api& a, std::int32_t h) { return Show(a.GetLastFrameBuffered(h)); }, "null", "null"},
      {"GetLastFrameBufferedTime", [](Api& a, std::int32_t h) { return Show(a.GetLastFrameBufferedTime(h)); }, "-1ll", "0ll"},
      {"GetFrameFromBufferAtTime", [](Api& a, std::int32_t h) { return Show(a.GetFrameFromBufferAtTime(h, 0)); }, "null", "null"},
      {"GetLastFrameUploaded", [](Api& a, std::int32_t h) { return Show(a.GetLastFrameUploaded(h)); }, "-1", "-1"},
      {"SetTexturePointer", none([](Api& a, std::int32_t h) { a.SetTexturePointer(h, nullptr); }), "none", "none"},
      {"GetTexturePointer", [](Api& a, std::int32_t h) { return Show(a.GetTexturePointer(h)); }, "null", "null"},
      {"UpdateTextureGL",
       [](Api& a, std::int32_t h) {
         // A marker value that shows whether the call wrote to the out parameter. If it did, the
         // text gains a suffix, for example "false out=0", and no longer matches "false".
         std::int32_t frame = 77;
         const bool ok = a.UpdateTextureGL(h, 1, &frame);
         // Without a player, or with nothing to show, the out value is left alone.
         return Show(ok) + (frame == 77 ? "" : " out=" + std::to_string(frame));
       },
       "false", "false"},
      {"GetFramePixels",
       [](Api& a, std::int32_t h) {
         // Sized for the 4 by 4 image requested below at 4 bytes per pixel, 64 bytes in all. It
         // starts as zeros, so the loop after the call notices any byte that became non-zero.
         std::uint8_t pixels[4 * 4 * 4] = {};
         std::int32_t frame = 77;
         const bool ok = a.GetFramePixels(h, pixels, 4, 4, &frame);
         bool untouched = true;
         for (std::uint8_t b : pixels) untouched = untouched && b == 0;
         return Show(ok) + (frame == 77 ? "" : " out=" + std::to_string(frame)) + (untouched ? "" : " written");
       },
       "false", "false"},
      // The extension that takes a handle: without a player 0 and nothing written; the empty
      // player has the reason of the failed loads of the rows above.
      {"GetLastErrorMessage",
       [](Api& a, std::int32_t h) {
         // Filled with 'x' so that a write to the first byte is visible, even if it is only a
         // terminator.
         char text[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
         const std::int32_t n = a.GetLastErrorMessage(h, text, sizeof text);
         // The message's length and wording are not compared: any positive count reads as "a
         // message", and a changed first byte adds " written". Without a player the row expects a
         // plain "0", with the buffer untouched.
         return (n > 0 ? std::string("a message") : Show(n)) + (text[0] == 'x' ? "" : " written");
       },
       "0", "a message written"},
  };
}

TEST_F(ExportsWithLibrary, EveryExportAnswersItsNoPlayerValue) {
  ASSERT_TRUE(api.Init());
  ASSERT_EQ(api.GetInstanceHandle(), 0);
  ASSERT_EQ(api.GetInstanceHandle(), 1);
  ASSERT_EQ(api.GetInstanceHandle(), 2);
  api.FreeInstanceHandle(1);  // a freed slot inside the array

  const std::vector<Row> rows = Rows();
  // There are 41 rows, and 41 + 8 equals 48 + 1. A new export therefore needs a row, or this count
  // has to change. FreeInstanceHandle is one of the eight left out; as a row it would free player
  // 0, which the other rows still use.
  ASSERT_EQ(rows.size() + 8, kExports.size() + 1);  // all but the eight without a handle, and the extension with one

  struct Handle {
    std::int32_t value;
    const char* what;
  };
  // Three handles were given out, so the slots are 0 to 2 and 3 is the first index outside. Handle
  // 2 is kept alive for that reason, and 1 covers a slot that exists but holds no player.
  const Handle noPlayer[] = {{-1, "negative"}, {INT32_MIN, "most negative"}, {3, "one past the end"},
                             {INT32_MAX, "far too large"}, {1, "freed"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const Handle& h : noPlayer) {
      SCOPED_TRACE(h.what);
      EXPECT_EQ(row.call(api, h.value), row.noPlayer);
    }
    // Runs on the same player 0 for each row, so the effects of earlier rows, such as the failed
    // loads, are still there.
    EXPECT_EQ(row.call(api, 0), row.emptyPlayer) << "empty player";
  }
  // The calls above left the two players and the freed slot as they were.
  EXPECT_EQ(api.GetInstanceHandle(), 1);
  // Getting 1 and then 3 shows that slot 1 was still free, that 0 and 2 were still taken, and that
  // no call with a bad handle had added a slot.
  EXPECT_EQ(api.GetInstanceHandle(), 3);

  // After Deinit every former handle names no player.
  api.Deinit();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The two handles taken just above filled slots 1 and 3, so 0 to 3 all named players until
    // Deinit. Player 0 had an error message, and even that row must now give its no-player answer.
    for (std::int32_t h = 0; h < 4; ++h) EXPECT_EQ(row.call(api, h), row.noPlayer) << h;
  }
}

TEST_F(ExportsWithLibrary, FeatureAndDeviceCallsNeedNoPlayer) {
  // They run before Init and with no device; nothing may fail or throw across the boundary.
  api.SetUnityFeatures(true, false);
  // A null device pointer has to be accepted, and the render event after it runs with neither a
  // device nor an initialised registry.
  api.UnitySetGraphicsDevice(nullptr, 7, 0);
  api.UnityRenderEvent(0x0FA10000);
  api.SetUnityFeatures(false, false);
  EXPECT_TRUE(api.SetLogFile(nullptr));  // the log off, as it is at load
  EXPECT_TRUE(api.SetLogFile(""));
  EXPECT_TRUE(api.Init());
  // The same event once more, now after Init but with no handle given out, so the registry is
  // ready and has no player to visit.
  api.UnityRenderEvent(0x0FA10000);
}

}  // namespace
