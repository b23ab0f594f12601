#include "renderer/ChunkWorkerPool.h"

#include <algorithm>
#include <chrono>

namespace {

// How long an idle worker, or a caller waiting for its job's last tasks, keeps looking before
// it sleeps. Waking a sleeping thread costs tens of microseconds, a sizeable part of one
// chunk's decode, so frames that follow each other closely find the workers awake.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(100);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until done() or kSpinBeforeSleep has passed; returns done().
template <typename Done>
bool SpinUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (int spins = 1; !done(); ++spins) {
    CpuRelax();
    if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until) return done();
  }
  return true;
}

}  // namespace

ChunkWorkerPool& ChunkWorkerPool::Instance() {
  static ChunkWorkerPool pool([] {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? static_cast<std::size_t>(cores - 1) : std::size_t{0};
  }());
  return pool;
}

ChunkWorkerPool::ChunkWorkerPool(std::size_t workerCount) {
  workers_.reserve(workerCount);
  for (std::size_t i = 0; i < workerCount; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

ChunkWorkerPool::~ChunkWorkerPool() {
  {
    std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  workAvailable_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool ChunkWorkerPool::TryTakeTicket() {
  std::size_t t = tickets_.load(std::memory_order_relaxed);
  while (t != 0)
    if (tickets_.compare_exchange_weak(t, t - 1, std::memory_order_acquire)) return true;
  return false;
}

void ChunkWorkerPool::UnlinkLocked(Job* job) {
  if (!job->queued) return;
  Job* previous = nullptr;
  for (Job* j = head_; j != nullptr; previous = j, j = j->link) {
    if (j != job) continue;
    (previous ? previous->link : head_) = j->link;
    if (tail_ == j) tail_ = previous;
    break;
  }
  job->queued = false;
  job->link = nullptr;
}

void ChunkWorkerPool::Work(Job& job, std::size_t first) {
  // While one of its claimed tasks is unreported the job cannot finish, so it stays alive.
  const std::size_t count = job.count;
  std::size_t done = 0;
  for (std::size_t i = first; i < count; i = job.next.fetch_add(1, std::memory_order_relaxed)) {
    job.task(job.context, i);
    ++done;
  }
  if (done == 0) return;
  if (job.finished.fetch_add(done, std::memory_order_acq_rel) + done == count) {
    // The owner may be about to sleep: pass through the lock so the wake-up is not lost.
    { std::scoped_lock lock(mutex_); }
    jobFinished_.notify_all();
  }
  // The job may be gone from here on.
}

void ChunkWorkerPool::Run(std::size_t count, TaskFunction task, void* context) {
  if (count == 0) return;
  if (workers_.empty() || count == 1) {
    for (std::size_t i = 0; i < count; ++i) task(context, i);
    return;
  }
  Job job;
  job.task = task;
  job.context = context;
  job.count = count;
  const std::size_t helpers = std::min(count - 1, workers_.size());
  {
    std::scoped_lock lock(mutex_);
    (tail_ ? tail_->link : head_) = &job;
    tail_ = &job;
    job.queued = true;
    tickets_.fetch_add(helpers, std::memory_order_release);
  }
  for (std::size_t i = 0; i < helpers; ++i) workAvailable_.notify_one();

  // The caller's own tasks: reported like a worker's.
  Work(job, job.next.fetch_add(1, std::memory_order_relaxed));

  {
    std::scoped_lock lock(mutex_);
    UnlinkLocked(&job);  // from now on no worker can find it
  }
  auto finished = [&] { return job.finished.load(std::memory_order_acquire) == job.count; };
  if (SpinUntil(finished)) return;
  std::unique_lock lock(mutex_);
  jobFinished_.wait(lock, finished);
}

void ChunkWorkerPool::WorkerLoop() {
  for (;;) {
    if (!SpinUntil([&] { return TryTakeTicket(); })) {
      std::unique_lock lock(mutex_);
      bool ticket = false;
      workAvailable_.wait(lock, [&] { return stopping_ || (ticket = TryTakeTicket()); });
      if (!ticket) return;  // stopping
    }
    Job* job = nullptr;
    std::size_t first = 0;
    {
      std::scoped_lock lock(mutex_);
      for (Job* j = head_; j != nullptr && job == nullptr;) {
        first = j->next.fetch_add(1, std::memory_order_relaxed);
        if (first < j->count) {
          job = j;
        } else {
          Job* exhausted = j;
          j = j->link;
          UnlinkLocked(exhausted);  // every task claimed; its owner waits for the running ones
        }
      }
    }
    if (job != nullptr) Work(*job, first);
  }
}
