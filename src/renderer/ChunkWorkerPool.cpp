#include "renderer/ChunkWorkerPool.h"

#include <algorithm>

namespace {
// Workers a caller wakes for its job at once; each worker that starts a task wakes one more
// while at least two tasks remain unclaimed. So the workers woken follow the work: when the
// tasks are short, or the workers slow to come (a loaded machine), the threads already running
// take the tasks before more are woken. (Two more per start reaches a quiet machine's cores
// sooner, but measured slower than one with every core busy.)
constexpr std::size_t kFirstWakes = 2;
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

std::size_t ChunkWorkerPool::WaitChecksForTesting() {
  std::scoped_lock lock(mutex_);
  return waitChecks_;
}

std::size_t ChunkWorkerPool::WakeUpsForTesting() {
  std::scoped_lock lock(mutex_);
  return wakeUps_;
}

void ChunkWorkerPool::SetWakeCallHookForTesting(void (*hook)(void*), void* context) {
  std::scoped_lock lock(mutex_);
  wakeCallHook_ = hook;
  wakeCallHookContext_ = context;
}

std::size_t ChunkWorkerPool::JobsForTesting() {
  std::scoped_lock lock(mutex_);
  return jobs_;
}

void ChunkWorkerPool::SetWakeHookForTesting(void (*hook)(void*), void* context) {
  std::scoped_lock lock(mutex_);
  wakeHook_ = hook;
  wakeHookContext_ = context;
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

bool ChunkWorkerPool::ClaimLocked(Job*& job, std::size_t& first) {
  for (Job* j = head_; j != nullptr;) {
    Job* const candidate = j;
    j = j->link;
    if (candidate->next.load(std::memory_order_relaxed) < candidate->count) {
      first = candidate->next.fetch_add(1, std::memory_order_relaxed);
      if (first < candidate->count) {
        job = candidate;
        return true;
      }
    }
    UnlinkLocked(candidate);  // every task claimed; its owner waits for the running ones
  }
  return false;
}

ChunkWorkerPool::Job* ChunkWorkerPool::OpenJobLocked() const {
  for (Job* j = head_; j != nullptr; j = j->link)
    if (j->next.load(std::memory_order_relaxed) < j->count) return j;
  return nullptr;
}

bool ChunkWorkerPool::HasUnclaimedLocked() const { return OpenJobLocked() != nullptr; }

bool ChunkWorkerPool::Work(Job& job, std::size_t first) {
  // While one of its claimed tasks is unreported the job cannot finish, so it stays alive.
  const std::size_t count = job.count;
  std::size_t done = 0;
  for (std::size_t i = first; i < count; i = job.next.fetch_add(1, std::memory_order_relaxed)) {
    job.task(job.context, i);
    ++done;
  }
  // Once this report is in, the job may be gone unless it was the last one.
  return done != 0 && job.finished.fetch_add(done, std::memory_order_acq_rel) + done == count;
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
  std::size_t wake = 0;
  {
    std::scoped_lock lock(mutex_);
    (tail_ ? tail_->link : head_) = &job;
    tail_ = &job;
    job.queued = true;
    ++jobs_;
    wake = WakesLocked(std::min(count - 1, kFirstWakes));
    job.woken = wake;
  }
  for (std::size_t i = 0; i < wake; ++i) workAvailable_.notify_one();

  // The caller's own tasks: every task not started by a worker, claimed like a worker's.
  const bool last = Work(job, job.next.fetch_add(1, std::memory_order_relaxed));

  std::unique_lock lock(mutex_);
  UnlinkLocked(&job);  // from now on no worker can find it
  // Tickets no queued job needs any more would only wake workers to find nothing.
  if (!HasUnclaimedLocked()) tickets_ = 0;
  if (last) return;
  // Every task has started; the workers still running some report the last one.
  job.done.wait(lock, [&] {
    ++waitChecks_;
    return job.complete;
  });
}

std::size_t ChunkWorkerPool::WakesLocked(std::size_t wanted) {
  // Asleep and not already called: the workers that would otherwise stay idle.
  const std::size_t idle = sleepers_ > tickets_ ? sleepers_ - tickets_ : 0;
  const std::size_t wake = std::min(wanted, idle);
  tickets_ += wake;
  return wake;
}

void ChunkWorkerPool::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The wake-up comes before the claim: a worker never holds a claimed task across a system
    // call. On a busy machine a wake-up may hand this worker's core to the thread it woke, and
    // a task claimed and not yet run would hold its whole job until the worker ran again.
    if (Job* open = OpenJobLocked()) {
      const std::size_t next = open->next.load(std::memory_order_relaxed);
      // This worker will take one task; one more worker while two or more would remain, at
      // most one worker per task beyond the caller's first.
      if (next < open->count && open->count - next >= 3 && open->woken + 1 < open->count &&
          WakesLocked(1) != 0) {
        ++open->woken;
        void (*hook)(void*) = wakeCallHook_;
        void* hookContext = wakeCallHookContext_;
        lock.unlock();
        if (hook != nullptr) hook(hookContext);
        workAvailable_.notify_one();
        lock.lock();
      }
    }
    Job* job = nullptr;
    std::size_t first = 0;
    if (ClaimLocked(job, first)) {
      lock.unlock();
      const bool last = Work(*job, first);
      lock.lock();
      if (last) {
        // The owner checks `complete` under the lock, so the job lives until this is done.
        job->complete = true;
        job->done.notify_one();
      }
      continue;
    }
    ++sleepers_;
    workAvailable_.wait(lock, [&] {
      ++waitChecks_;
      return stopping_ || tickets_ != 0;
    });
    --sleepers_;
    if (stopping_) return;
    --tickets_;
    ++wakeUps_;
    if (wakeHook_ != nullptr) {
      void (*hook)(void*) = wakeHook_;
      void* hookContext = wakeHookContext_;
      lock.unlock();
      hook(hookContext);
      lock.lock();
    }
  }
}
