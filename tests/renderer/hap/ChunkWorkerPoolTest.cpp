#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "renderer/ChunkWorkerPool.h"

namespace {

struct Counts {
  std::vector<std::atomic<int>> hits;
  explicit Counts(std::size_t n) : hits(n) {}
  static void Task(void* context, std::size_t i) {
    static_cast<Counts*>(context)->hits[i].fetch_add(1, std::memory_order_relaxed);
  }
};

// Every index runs exactly once, with any number of workers and callers at once, and the pool
// joins its workers when destroyed.
TEST(ChunkWorkerPool, RunsEveryTaskOnceWithConcurrentCallers) {
  for (std::size_t workers : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    ChunkWorkerPool pool(workers);
    EXPECT_EQ(pool.WorkerCount(), workers);
    std::vector<std::thread> callers;
    constexpr int kCallers = 4;
    std::vector<std::unique_ptr<Counts>> counts;
    for (int c = 0; c < kCallers; ++c) counts.push_back(std::make_unique<Counts>(97 + c));
    for (int c = 0; c < kCallers; ++c)
      callers.emplace_back([&, c] {
        for (int round = 0; round < 20; ++round)
          pool.Run(counts[c]->hits.size(), &Counts::Task, counts[c].get());
      });
    for (std::thread& t : callers) t.join();
    for (const auto& cnt : counts)
      for (const auto& h : cnt->hits) ASSERT_EQ(h.load(), 20);
    pool.Run(0, &Counts::Task, nullptr);  // nothing to do
  }
}

TEST(ChunkWorkerPool, ProcessPoolIsSizedToTheCores) {
  const unsigned cores = std::thread::hardware_concurrency();
  EXPECT_EQ(ChunkWorkerPool::Instance().WorkerCount(), cores > 1 ? cores - 1 : 0u);
  EXPECT_EQ(&ChunkWorkerPool::Instance(), &ChunkWorkerPool::Instance());
}

// A one-shot flag to wait on.
class Latch {
 public:
  void Open() {
    {
      std::scoped_lock lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool WaitFor(std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Workers that were woken for a job and then stall (as a preempted thread does) before they run
// a task do not hold the job: the caller runs every task nobody has started and returns while
// they are still stalled. And while the woken workers have not come, no more are woken: the
// threads woken follow the work taken, not the number of tasks.
TEST(ChunkWorkerPool, StalledWorkersDoNotHoldTheJob) {
  for (std::size_t workers : {1u, 3u, 15u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    // Made before the pool, so that it outlives the pool's workers: a worker may still be in
    // the hook, opening `reached`, when the job is over.
    struct Stall {
      Latch reached, release;
      static void Hook(void* context) {
        auto* self = static_cast<Stall*>(context);
        self->reached.Open();
        self->release.WaitFor(std::chrono::seconds(60));
      }
    } stall;
    ChunkWorkerPool pool(workers);
    // Every worker asleep first (each checks its wait once on the way): a worker still
    // starting would claim a task without being woken and wake another.
    const auto asleepBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool.WaitChecksForTesting() < workers && std::chrono::steady_clock::now() < asleepBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.SetWakeHookForTesting(&Stall::Hook, &stall);

    // The caller's first task waits until a worker has been woken and stalled, so that the
    // stall falls inside the job. A pool made a moment ago may have no worker asleep yet to
    // wake: then the caller's wait ends well before the test's own, and the job simply runs
    // on the caller.
    struct Job {
      Counts counts{16};
      Stall* stall;
      std::thread::id caller;
      std::atomic<bool> sawStall{false};
      static void Task(void* context, std::size_t i) {
        auto* self = static_cast<Job*>(context);
        if (std::this_thread::get_id() == self->caller && !self->sawStall.exchange(true))
          self->stall->reached.WaitFor(std::chrono::seconds(5));
        Counts::Task(&self->counts, i);
      }
    } job;
    job.stall = &stall;
    auto run = std::async(std::launch::async, [&] {
      job.caller = std::this_thread::get_id();
      pool.Run(job.counts.hits.size(), &Job::Task, &job);
    });
    const bool returned = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "Run waited for a stalled worker";
    const std::size_t wakeUps = pool.WakeUpsForTesting();
    stall.release.Open();
    run.wait();
    for (const auto& h : job.counts.hits) EXPECT_EQ(h.load(), 1);
    EXPECT_LE(wakeUps, 2u) << "workers woken for tasks the caller took";
    pool.SetWakeHookForTesting(nullptr, nullptr);
  }
}

// A worker that is waking another when the scheduler preempts it (the wake-up is a system
// call, and on a busy machine it may hand the worker's core to the thread it woke) holds no
// task then: the caller runs every task and returns while that worker is still held there.
TEST(ChunkWorkerPool, AWorkerHeldWhileWakingAnotherHoldsNoTask) {
  for (std::size_t workers : {3u, 15u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    // Made before the pool, so that it outlives the pool's workers: a worker may still be in
    // the hook, opening `reached`, when the job is over.
    struct Stall {
      Latch reached, release;
      static void Hook(void* context) {
        auto* self = static_cast<Stall*>(context);
        self->reached.Open();
        self->release.WaitFor(std::chrono::seconds(60));
      }
    } stall;
    ChunkWorkerPool pool(workers);
    const auto asleepBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool.WaitChecksForTesting() < workers && std::chrono::steady_clock::now() < asleepBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.SetWakeCallHookForTesting(&Stall::Hook, &stall);
    // The caller's first task waits until a worker is held in its wake-up call, so that the
    // hold falls inside the job (a pool with no worker asleep yet runs the job on the caller).
    struct Job {
      Counts counts{16};
      Stall* stall;
      std::thread::id caller;
      std::atomic<bool> sawStall{false};
      static void Task(void* context, std::size_t i) {
        auto* self = static_cast<Job*>(context);
        if (std::this_thread::get_id() == self->caller && !self->sawStall.exchange(true))
          self->stall->reached.WaitFor(std::chrono::seconds(5));
        Counts::Task(&self->counts, i);
      }
    } job;
    job.stall = &stall;
    auto run = std::async(std::launch::async, [&] {
      job.caller = std::this_thread::get_id();
      pool.Run(job.counts.hits.size(), &Job::Task, &job);
    });
    const bool returned = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "Run waited for a task claimed by a worker held in a wake-up";
    stall.release.Open();
    run.wait();
    for (const auto& h : job.counts.hits) EXPECT_EQ(h.load(), 1);
    pool.SetWakeCallHookForTesting(nullptr, nullptr);
  }
}

// No thread spins: idle workers and a caller waiting for its job's last tasks sleep, so the
// pool looks for work a few times per task handed out however long the tasks or the gaps
// between jobs last; and a caller wakes no more workers than its job has tasks beyond its own.
TEST(ChunkWorkerPool, SleepsInsteadOfSpinning) {
  constexpr std::size_t kWorkers = 4;
  constexpr int kJobs = 200;
  ChunkWorkerPool pool(kWorkers);
  for (std::size_t tasks : {2u, 3u, 8u}) {
    SCOPED_TRACE("tasks " + std::to_string(tasks));
    const std::size_t checksBefore = pool.WaitChecksForTesting();
    const std::size_t wakeUpsBefore = pool.WakeUpsForTesting();
    Counts counts(tasks);
    // Tasks long enough for an idle thread that spins to go round many times meanwhile.
    struct Slow {
      Counts* counts;
      static void Task(void* context, std::size_t i) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
        Counts::Task(static_cast<Slow*>(context)->counts, i);
      }
    } slow{&counts};
    for (int j = 0; j < kJobs; ++j) pool.Run(tasks, &Slow::Task, &slow);
    for (const auto& h : counts.hits) ASSERT_EQ(h.load(), kJobs);
    const std::size_t helpers = std::min(tasks - 1, kWorkers);
    const std::size_t wakeUps = pool.WakeUpsForTesting() - wakeUpsBefore;
    EXPECT_LE(wakeUps, kJobs * helpers);
    // Per job: each woken worker checks once on waking and once on going back to sleep, the
    // caller at most twice; spurious returns from a wait are rare. Slack for them.
    const std::size_t checks = pool.WaitChecksForTesting() - checksBefore;
    EXPECT_LE(checks, 2 * kJobs * (2 * helpers + 2) + kWorkers);
  }
}

}  // namespace
