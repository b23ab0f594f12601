#include "renderer/ChunkWorkerPool.h"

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
  {
    std::scoped_lock lock(mutex_);
    (tail_ ? tail_->link : head_) = &job;
    tail_ = &job;
    job.queued = true;
  }
  workAvailable_.notify_all();

  std::size_t mine = 0;
  for (std::size_t i; (i = job.next.fetch_add(1, std::memory_order_relaxed)) < count; ++mine)
    task(context, i);

  std::unique_lock lock(mutex_);
  UnlinkLocked(&job);
  job.finished += mine;
  // Workers touch the job only while it is queued or while they run one of its tasks, which
  // keeps `finished` below `count`; so once this wait ends no worker refers to the job.
  jobFinished_.wait(lock, [&] { return job.finished == job.count; });
}

void ChunkWorkerPool::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    workAvailable_.wait(lock, [&] { return stopping_ || head_ != nullptr; });
    if (head_ == nullptr) return;  // stopping with nothing queued
    Job* job = head_;
    const std::size_t index = job->next.fetch_add(1, std::memory_order_relaxed);
    if (index >= job->count) {
      UnlinkLocked(job);  // every task claimed; its owner waits for the running ones
      continue;
    }
    lock.unlock();
    job->task(job->context, index);
    lock.lock();
    if (++job->finished == job->count) jobFinished_.notify_all();
  }
}
