// The system reference clock's worker thread with advises far ahead, and the saturating
// conversion of scaled times.
#include <streams.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <thread>

namespace {

constexpr REFERENCE_TIME kLargest = std::numeric_limits<REFERENCE_TIME>::max();

// Runs `work` on another thread and gives it a generous minute: a clock whose thread never
// lets go of its lock would otherwise block the test run. A step that hangs leaves the
// process no way on, so it ends it.
template <typename Work>
void FinishesWithin(std::chrono::seconds limit, Work work) {
  std::packaged_task<void()> task(std::move(work));
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the clock did not answer within " << limit.count() << " s";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  worker.join();
}

// An advise due centuries ahead (beyond what a wait in nanoseconds can count) neither fires
// nor keeps the clock's thread busy: nearer advises still fire on time, the thread sleeps in
// between, and the clock answers and closes as usual.
TEST(SystemClock, AdvisesCenturiesAheadLeaveTheThreadAsleep) {
  const struct {
    const char* what;
    REFERENCE_TIME ahead;
  } rows[] = {
      {"about 428 years (a 54-byte MIDI file)", 135'107'987'000'000'000},
      {"293 years, just past nanoseconds in 64 bits", 92'300'000'000'000'000},
      {"the end of the clock's range", kLargest},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FinishesWithin(std::chrono::seconds(60), [&] {
      IReferenceClock* clock = nullptr;
      ASSERT_EQ(CSystemClock::Create(&clock), S_OK);
      auto* system = dynamic_cast<CSystemClock*>(clock);
      ASSERT_NE(system, nullptr);
      REFERENCE_TIME now = 0;
      ASSERT_EQ(clock->GetTime(&now), S_OK);

      CAMEvent far;
      DWORD_PTR farCookie = 0;
      const REFERENCE_TIME ahead = row.ahead == kLargest ? kLargest - now - 1 : row.ahead;
      ASSERT_EQ(clock->AdviseTime(now, ahead, far.Handle(), &farCookie), S_OK);
      const std::uint64_t before = system->WakeUpsForTesting();

      // Three near advises, each waited for: the thread wakes for them and sleeps again.
      for (int i = 0; i < 3; ++i) {
        CAMEvent near;
        DWORD_PTR nearCookie = 0;
        ASSERT_EQ(clock->GetTime(&now), S_OK);
        ASSERT_EQ(clock->AdviseTime(now, UNITS / 1000, near.Handle(), &nearCookie), S_OK);
        EXPECT_TRUE(near.Wait(INFINITE));
        clock->Unadvise(nearCookie);  // the clock is done with the event once this returns
      }
      EXPECT_FALSE(far.Check());
      // Each near advise wakes the thread when it is made and when it falls due (a spurious
      // wake-up or two aside); a thread that cannot sleep wakes without end.
      EXPECT_LT(system->WakeUpsForTesting() - before, 60u);
      EXPECT_EQ(clock->Unadvise(farCookie), S_OK);
      clock->Release();  // joins the thread
    });
  }
}

TEST(SaturatedReferenceTime, ConvertsEveryDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double units;
    REFERENCE_TIME expected;
  } rows[] = {
      {0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {1e18, 1'000'000'000'000'000'000},
      {9.2e18, 9'200'000'000'000'000'000},
      {9.3e18, kLargest},
      {1e300, kLargest},
      {inf, kLargest},
      {-1e300, std::numeric_limits<REFERENCE_TIME>::min()},
      {-inf, std::numeric_limits<REFERENCE_TIME>::min()},
      {std::nan(""), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.units);
    EXPECT_EQ(SaturatedReferenceTime(row.units), row.expected);
  }
}

// Due times: base + stream time / rate, exact where it fits, the clock's last time where it
// does not (never "at once"), and at least 1.
TEST(DueReferenceTime, HeldToTheClocksRange) {
  const struct {
    const char* what;
    REFERENCE_TIME base, streamTime;
    double rate;
    REFERENCE_TIME due;
  } rows[] = {
      {"rate 1", 1000, 400000, 1.0, 401000},
      {"rate 2", 1000, 400000, 2.0, 201000},
      {"rate 1/16", 1000, 400000, 1.0 / 16, 6401000},
      {"before the base (preroll)", 1000, -500, 1.0, 500},
      {"before the clock's start", 10, -500, 1.0, 1},
      {"1e-15: beyond the range", 1000, 400000, 1e-15, kLatestReferenceTime},
      {"1e-300", 1000, 400000, 1e-300, kLatestReferenceTime},
      {"a base far in the past, due before the clock's start", -9'000'000'000'000'000'000, 400000, 1e-13, 1},
      {"a base far in the past, due in range", -9'000'000'000'000'000'000, 10'000'000, std::ldexp(1.0, -40),
       10'000'000 * (REFERENCE_TIME{1} << 40) - 9'000'000'000'000'000'000},
      {"the largest stream time", 1000, kLargest, 1.0, kLatestReferenceTime},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(DueReferenceTime(row.base, row.streamTime, row.rate), row.due);
  }
  EXPECT_EQ(ElapsedSince(-9'000'000'000'000'000'000, 1'000'000'000'000'000'000), kLargest);
  EXPECT_EQ(ElapsedSince(1000, 5000), 4000);
}

}  // namespace
