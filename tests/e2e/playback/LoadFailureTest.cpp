// Every way a load fails: it returns false, the player is empty afterwards (every export answers
// its empty value), the movie that was open before is closed, and the player says why
// (GetLastErrorMessage; the words of each reason are LastErrorMessageTest's).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <combase.h>
#include <dshow.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

#include "E2eSupport.h"
#include "platform/d3d/SoftwareD3D11.h"
#include "player/DirectShowPlayer.h"
#include "plugin/PlayerRegistry.h"

namespace e2e {
namespace {

const std::string kGoodMovie = "e2e/solid_per_frame_bgra_64x48_10fps.avi";

// The player's failure message ("" for none).
std::string Message(std::int32_t h) {
  std::string text(static_cast<std::size_t>(std::max(GetLastErrorMessage(h, nullptr, 0), 0)) + 1, '\0');
  GetLastErrorMessage(h, text.data(), static_cast<std::int32_t>(text.size()));
  return text.c_str();
}

void ExpectEmptyPlayer(std::int32_t h) {
  EXPECT_EQ(GetWidth(h), 0);
  EXPECT_EQ(GetHeight(h), 0);
  EXPECT_EQ(GetFormat(h), 0);
  EXPECT_EQ(GetFrameDuration(h), 0);
  EXPECT_EQ(GetDurationFrames(h), 0u);
  EXPECT_EQ(GetDurationSeconds(h), 0.0f);
  EXPECT_EQ(GetFrameRate(h), 0.0f);
  EXPECT_TRUE(IsFinishedPlaying(h));
  EXPECT_FALSE(IsOrientedTopDown(h));
  EXPECT_EQ(GetCurrentPositionSeconds(h), 0.0f);
  EXPECT_EQ(GetCurrentPositionFrames(h), 0);
  EXPECT_EQ(GetPlaybackRate(h), 0.0f);
  EXPECT_EQ(GetAudioBalance(h), 0.0f);
  EXPECT_FALSE(IsNextFrameReadyForGrab(h));
  EXPECT_EQ(GetLastFrameBuffered(h), nullptr);
  EXPECT_EQ(GetLastFrameBufferedTime(h), 0);
  EXPECT_EQ(GetFrameFromBufferAtTime(h, 0), nullptr);
  EXPECT_EQ(GetLastFrameUploaded(h), -1);
  EXPECT_EQ(GetCaptureFrameRate(h), 0.0f);
  EXPECT_EQ(GetTexturePointer(h), nullptr);
  std::uint8_t pixels[64 * 4 * 48];
  std::int32_t number = 7;
  EXPECT_FALSE(GetFramePixels(h, pixels, 64, 48, &number));
  // Controls on an empty player do nothing and change none of the above.
  Play(h);
  SeekFrames(h, 3);
  SeekUnit(h, 0.5f);
  Update(h);
  EXPECT_TRUE(IsFinishedPlaying(h));
  EXPECT_FALSE(GetFramePixels(h, pixels, 64, 48, &number));
}

// A scratch folder for the file-system cases, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/fw-e2e-XXXXXX";
    path_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct FailingLoad {
  const char* name;
  // Loads into the player and returns the load's result.
  std::function<bool(Player&, const ScratchDir&)> load;
};

bool LoadPath(Player& p, const std::string& path, Source source = Source::Path) { return p.Load(path, source); }

std::vector<FailingLoad> FailingLoads() {
  return {
      {"missing_file", [](Player& p, const ScratchDir& d) { return LoadPath(p, d.path() + "/no_such_movie.avi"); }},
      {"missing_file_to_memory",
       [](Player& p, const ScratchDir& d) { return LoadPath(p, d.path() + "/no_such_movie.avi", Source::PathToMemory); }},
      {"empty_path", [](Player& p, const ScratchDir&) { return LoadMovie(p.handle(), u"", false, false, false, false, false); }},
      {"null_path", [](Player& p, const ScratchDir&) { return LoadMovie(p.handle(), nullptr, false, false, false, false, false); }},
      {"empty_file", [](Player& p, const ScratchDir&) { return LoadPath(p, FixturePath("media/empty.avi")); }},
      {"empty_file_to_memory",
       [](Player& p, const ScratchDir&) { return LoadPath(p, FixturePath("media/empty.avi"), Source::PathToMemory); }},
      {"directory", [](Player& p, const ScratchDir& d) { return LoadPath(p, d.path()); }},
      {"directory_to_memory", [](Player& p, const ScratchDir& d) { return LoadPath(p, d.path(), Source::PathToMemory); }},
      {"fifo_not_a_regular_file",
       [](Player& p, const ScratchDir& d) {
         const std::string fifo = d.path() + "/fifo.avi";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return LoadPath(p, fifo);
       }},
      {"character_device", [](Player& p, const ScratchDir&) { return LoadPath(p, "/dev/zero"); }},
      {"garbage", [](Player& p, const ScratchDir&) { return LoadPath(p, FixturePath("media/garbage.bin")); }},
      {"garbage_to_memory",
       [](Player& p, const ScratchDir&) { return LoadPath(p, FixturePath("media/garbage.bin"), Source::PathToMemory); }},
      {"garbage_from_memory",
       [](Player& p, const ScratchDir&) { return LoadPath(p, FixturePath("media/garbage.bin"), Source::Memory); }},
      {"avi_header_only", [](Player& p, const ScratchDir&) { return LoadPath(p, FixturePath("media/header_only_avi.avi")); }},
      {"avi_header_only_from_memory",
       [](Player& p, const ScratchDir&) { return LoadPath(p, FixturePath("media/header_only_avi.avi"), Source::Memory); }},
      {"mp4_from_memory_announced_as_avi",
       [](Player& p, const ScratchDir&) { return LoadPath(p, FixturePath("media/h264_160x120.mp4"), Source::Memory); }},
      {"mp4_to_memory_announced_as_avi",
       [](Player& p, const ScratchDir&) { return LoadPath(p, FixturePath("media/h264_160x120.mp4"), Source::PathToMemory); }},
      {"zero_duration_no_samples",
       [](Player& p, const ScratchDir&) { return LoadPath(p, FixturePath("e2e/zero_duration_no_samples.wav")); }},
      {"null_memory", [](Player& p, const ScratchDir&) { return LoadMovieFromMemory(p.handle(), nullptr, 4096, false, false, false, false); }},
      {"memory_of_size_zero",
       [](Player& p, const ScratchDir&) {
         static const std::uint8_t byte = 0;
         return LoadMovieFromMemory(p.handle(), &byte, 0, false, false, false, false);
       }},
      {"riff_avi_magic_only_in_memory",
       [](Player& p, const ScratchDir&) {
         std::vector<std::uint8_t> bytes = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'A', 'V', 'I', ' '};
         bytes.resize(256, 0xEE);
         return p.LoadBytes(bytes);
       }},
  };
}

TEST(E2eLoadFailure, FailsLeavesAnEmptyPlayerAndClosesThePreviousMovie) {
  for (const FailingLoad& c : FailingLoads()) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    Player p;
    const std::int32_t h = p.handle();
    // A movie open and playing before the failed load.
    ASSERT_TRUE(p.Load(FixturePath(kGoodMovie), Source::Path));
    SetLooping(h, true);
    SetVolume(h, 0.25f);
    Play(h);
    ASSERT_TRUE(WaitFor([&] { return IsNextFrameReadyForGrab(h); }));

    EXPECT_FALSE(c.load(p, scratch));
    ExpectEmptyPlayer(h);
    EXPECT_EQ(Message(h).rfind("cannot open ", 0), 0u) << Message(h);

    // The player is usable again; looping was cleared by the failed load, and so is the message.
    ASSERT_TRUE(p.Load(FixturePath(kGoodMovie), Source::Path));
    EXPECT_EQ(GetDurationFrames(h), 20u);
    EXPECT_EQ(Message(h), "");
  }
}

// ---- Loads in which a step throws ----------------------------------------------------------

using LoadStep = DirectShowPlayer::LoadStep;

// Where the injected failure comes from: a load step (through the player's test hook), or the
// framework's audio renderer, whose creation inside the graph build throws.
enum class Thrower { kLoadStep, kAudioRendererClass };

struct ThrowingLoad {
  const char* name;
  Thrower thrower;
  LoadStep step;     // for kLoadStep
  bool threadError;  // std::system_error as a thread that cannot start throws; else bad_alloc
};

void PrintTo(const ThrowingLoad& c, std::ostream* out) { *out << c.name; }

std::atomic<LoadStep> gThrowAt{LoadStep::kGraphAttached};
std::atomic<bool> gThrowThreadError{false};

void ThrowAtStep(LoadStep step) {
  if (step != gThrowAt.load()) return;
  if (gThrowThreadError.load()) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  throw std::bad_alloc();
}

HRESULT ThrowingFactory(LPUNKNOWN, REFIID, void**) { throw std::bad_alloc(); }

// Installs the failure for its lifetime; the framework's own class comes back at the end.
class InjectedFailure {
 public:
  explicit InjectedFailure(const ThrowingLoad& c) : thrower_(c.thrower) {
    if (thrower_ == Thrower::kLoadStep) {
      gThrowAt = c.step;
      gThrowThreadError = c.threadError;
      DirectShowPlayer::SetLoadStepHookForTesting(&ThrowAtStep);
    } else {
      EXPECT_TRUE(FindComClass(CLSID_DSoundRender, &original_));
      ComClassInfo throwing = original_;
      throwing.factory = &ThrowingFactory;
      RegisterComClass(throwing);
    }
  }
  ~InjectedFailure() {
    if (thrower_ == Thrower::kLoadStep) {
      DirectShowPlayer::SetLoadStepHookForTesting(nullptr);
    } else {
      RegisterComClass(original_);
    }
  }
  InjectedFailure(const InjectedFailure&) = delete;
  InjectedFailure& operator=(const InjectedFailure&) = delete;

 private:
  Thrower thrower_;
  ComClassInfo original_;
};

// With the engine's Direct3D 11 device and created textures, so that a load reaches every step.
class E2eThrowingLoad : public ::testing::TestWithParam<ThrowingLoad> {
 protected:
  void SetUp() override {
    UnitySetGraphicsDevice(&device_, 2, 0);
    SetUnityFeatures(true, false);
  }
  void TearDown() override {
    SetUnityFeatures(false, false);
    UnitySetGraphicsDevice(&device_, 2, 1);
  }

  SoftwareD3D11Device device_;
};

// The load answers false and ends like every failed load: the player empty (also inside: no
// graph, renderer or texture record, settings back to their defaults), the movie open before
// closed, no framework object or texture of either movie left alive, the player usable again.
// The leak check of the ASan build covers the memory.
TEST_P(E2eThrowingLoad, FailsAndLeavesAnEmptyPlayerWithNothingAlive) {
  const std::string movie = FixturePath("e2e/solid_per_frame_bgra_chirp_64x48_10fps.avi");
  LoadFlags flags;
  flags.useAudioDelay = true;
  flags.useAudioMixer = true;
  for (const Source source : {Source::Path, Source::PathToMemory, Source::Memory}) {
    SCOPED_TRACE(SourceName(source));
    Player p;
    const std::int32_t h = p.handle();
    // A load and a close first, so that whatever the framework keeps for the process exists.
    ASSERT_TRUE(p.Load(movie, source, flags));
    ASSERT_FALSE(p.Load(FixturePath("e2e/no_such_movie.avi"), Source::Path));
    const long objectsBefore = CUnknown::ObjectsActiveForTesting();

    ASSERT_TRUE(p.Load(movie, source, flags));
    ASSERT_NE(GetTexturePointer(h), nullptr);
    SetLooping(h, true);
    SetVolume(h, 0.25f);
    Play(h);
    ASSERT_TRUE(WaitFor([&] { return IsNextFrameReadyForGrab(h); }));

    {
      InjectedFailure failure(GetParam());
      EXPECT_FALSE(p.Load(movie, source, flags));
    }
    ExpectEmptyPlayer(h);
    const std::string message = Message(h);
    EXPECT_NE(message.find(GetParam().threadError ? "a step of the load failed: " : "there was not enough memory"),
              std::string::npos)
        << message;
    const DirectShowPlayer* player = LookupPlayer(h);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->graph, nullptr);
    EXPECT_EQ(player->renderer, nullptr);
    EXPECT_EQ(player->texture, nullptr);
    EXPECT_FALSE(player->looping);
    EXPECT_EQ(player->volume, 1.0f);
    EXPECT_EQ(CUnknown::ObjectsActiveForTesting(), objectsBefore);
    EXPECT_EQ(device_.LiveTextures(), 0);
    EXPECT_EQ(device_.LiveViews(), 0);

    ASSERT_TRUE(p.Load(movie, source, flags));
    EXPECT_EQ(GetDurationFrames(h), 20u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, E2eThrowingLoad,
    ::testing::Values(
        ThrowingLoad{"graph_attached", Thrower::kLoadStep, LoadStep::kGraphAttached, false},
        ThrowingLoad{"audio_renderer_creation_in_the_build", Thrower::kAudioRendererClass, LoadStep::kGraphAttached,
                     false},
        ThrowingLoad{"renderer_attached", Thrower::kLoadStep, LoadStep::kRendererAttached, false},
        ThrowingLoad{"texture_created", Thrower::kLoadStep, LoadStep::kTextureCreated, false},
        ThrowingLoad{"paused_thread_cannot_start", Thrower::kLoadStep, LoadStep::kPaused, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that opens but may not be read. Root reads every file whatever its mode, so the case
// only exists for other users.
TEST(E2eLoadFailure, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: every file is readable";
  ScratchDir scratch;
  const std::string path = scratch.path() + "/unreadable.avi";
  std::filesystem::copy_file(FixturePath(kGoodMovie), path);
  std::filesystem::permissions(path, std::filesystem::perms::none);
  for (const Source source : {Source::Path, Source::PathToMemory}) {
    SCOPED_TRACE(SourceName(source));
    Player p;
    ASSERT_TRUE(p.Load(FixturePath(kGoodMovie), Source::Path));
    EXPECT_FALSE(p.Load(path, source));
    ExpectEmptyPlayer(p.handle());
    EXPECT_NE(Message(p.handle()).find("the file cannot be opened for reading (CreateFileW: 0x80070005)"),
              std::string::npos)
        << Message(p.handle());
  }
}

// The path is used as given: a relative path is relative to the current directory.
TEST(E2eLoadFailure, RelativePathsAreRelativeToTheCurrentDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(FixturePath("e2e"));
  Player p;
  EXPECT_TRUE(p.Load("solid_per_frame_bgra_64x48_10fps.avi", Source::Path));
  EXPECT_EQ(GetDurationFrames(p.handle()), 20u);
  EXPECT_FALSE(p.Load("../e2e/no_such_movie.avi", Source::Path));
  std::filesystem::current_path(before);
}

// Handles that name no player answer the fixed values and never crash.
TEST(E2eLoadFailure, LoadsOnHandlesThatNameNoPlayer) {
  Player p;
  const std::u16string path = Utf16(FixturePath(kGoodMovie));
  const std::vector<std::uint8_t> bytes = Player::ReadAll(FixturePath(kGoodMovie));
  for (const std::int32_t h : {-1, p.handle() + 1000, static_cast<std::int32_t>(0x80000000u)}) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(LoadMovie(h, path.c_str(), false, false, false, false, false));
    EXPECT_FALSE(LoadMovieFromMemory(h, bytes.data(), static_cast<std::uint32_t>(bytes.size()), false, false, false, false));
    EXPECT_TRUE(IsFinishedPlaying(h));
    EXPECT_TRUE(IsOrientedTopDown(h));
  }
}

}  // namespace
}  // namespace e2e
