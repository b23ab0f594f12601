// Every kept input of the fuzz targets (fuzz/regressions/<target>/, committed: inputs that once
// made a target crash, hang, leak or abort) and every seed (FW_FIXTURE_DIR/fuzz/seeds/<target>/,
// made by tests/fixtures/fuzz.sh) runs once through its target. A target aborts on what its
// oracle sees; a crash or a sanitizer report fails the case, and a hang runs into the test's
// timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "FuzzTargets.h"

namespace {

using TargetFunction = int (*)(const std::uint8_t*, std::size_t);

struct Target {
  const char* name;  // the folder of its inputs, as the fuzz executables are named
  TargetFunction run;
};

constexpr Target kTargets[] = {
    {"hap_decoder", fuzz::HapDecoder},
    {"memory_load", fuzz::MemoryLoad},
    {"file_load", fuzz::FileLoad},
    {"export_sequence", fuzz::ExportSequence},
};

struct Input {
  std::string target;
  std::string kind;  // "regression" or "seed"
  std::filesystem::path path;
  TargetFunction run;
};

void PrintTo(const Input& input, std::ostream* os) { *os << input.path.string(); }

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<Input> AllInputs() {
  std::vector<Input> inputs;
  for (const Target& t : kTargets) {
    for (const auto& f : FilesIn(std::filesystem::path(FW_SOURCE_DIR) / "fuzz/regressions" / t.name))
      inputs.push_back({t.name, "regression", f, t.run});
    for (const auto& f : FilesIn(std::filesystem::path(FW_FIXTURE_DIR) / "fuzz/seeds" / t.name))
      inputs.push_back({t.name, "seed", f, t.run});
  }
  return inputs;
}

std::string CaseName(const testing::TestParamInfo<Input>& info) {
  std::string name = info.param.target + "_" + info.param.kind + "_" + info.param.path.filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// What the targets keep across inputs is freed once the last case of the process has run.
class TargetsShutdown : public testing::Environment {
 public:
  void TearDown() override { fuzz::Shutdown(); }
};
const auto* const gShutdown = testing::AddGlobalTestEnvironment(new TargetsShutdown);

class FuzzReplay : public testing::TestWithParam<Input> {};

TEST_P(FuzzReplay, RunsCleanly) {
  std::ifstream in(GetParam().path, std::ios::binary);
  ASSERT_TRUE(in) << GetParam().path;
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(GetParam().run(bytes.data(), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzReplay, testing::ValuesIn(AllInputs()), CaseName);

// The seed corpus was made for every target, so that no target's replay is silently empty.
TEST(FuzzSeeds, EveryTargetHasSeeds) {
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.name);
    EXPECT_FALSE(FilesIn(std::filesystem::path(FW_FIXTURE_DIR) / "fuzz/seeds" / t.name).empty());
  }
}

}  // namespace
