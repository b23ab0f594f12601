// Compiled into every test program that uses the dshow harness: the thread that runs the tests
// enters the multithreaded apartment before the first test and leaves it after the last, as
// the thread of a host that builds graphs must (the platform, and our stand-in, refuse to
// create objects on a thread without COM). A test that creates objects on threads of its own
// initialises COM on them itself.
#include <objbase.h>

#include <gtest/gtest.h>

namespace {

class ComForTests : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

// gtest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const kComForTests =
    ::testing::AddGlobalTestEnvironment(new ComForTests);

}  // namespace
