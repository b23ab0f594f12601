#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
