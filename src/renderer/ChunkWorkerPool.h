// ChunkWorkerPool: a small set of worker threads owned by the process, used to run the
// independent tasks of one job (the chunks of one HAP frame) side by side.
//
// Threads: any number of callers (the streaming threads of several players) may call Run at
// the same time; each call blocks its caller until every task of its job has finished, and the
// caller works on its own job meanwhile. The workers are created on first use of Instance(),
// one fewer than the machine's cores, and joined when the process exits (static destruction),
// so no caller may still be inside Run then.
//
// Locking: `mutex_` guards the job queue (`head_`, `tail_`, each job's `link` and `queued`) and
// `stopping_`; a worker finds a job and claims its first task only under it. A job's `next`
// and `finished` are atomic: a worker that holds an unfinished task keeps the job alive, so it
// claims further tasks without the lock and reports them once. `tickets_` counts the worker
// visits that queued jobs still want (one per task beyond the caller's own), so that only that
// many idle workers come for the lock instead of all of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class ChunkWorkerPool {
 public:
  // One task: task(context, index). Tasks must not throw.
  using TaskFunction = void (*)(void* context, std::size_t index);

  // The process's pool, created at the first call.
  static ChunkWorkerPool& Instance();

  explicit ChunkWorkerPool(std::size_t workerCount);
  ~ChunkWorkerPool();
  ChunkWorkerPool(const ChunkWorkerPool&) = delete;
  ChunkWorkerPool& operator=(const ChunkWorkerPool&) = delete;

  // Runs task(context, i) once for every i in [0, count), on the workers and on the calling
  // thread, and returns when all have finished. Allocates nothing.
  void Run(std::size_t count, TaskFunction task, void* context);

  std::size_t WorkerCount() const { return workers_.size(); }

 private:
  struct Job {
    TaskFunction task = nullptr;
    void* context = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};      // next unclaimed task index
    std::atomic<std::size_t> finished{0};  // tasks done
    Job* link = nullptr;                   // next job in the queue (with mutex_)
    bool queued = false;                   // still in the queue (with mutex_)
  };

  void WorkerLoop();
  bool TryTakeTicket();
  void UnlinkLocked(Job* job);
  // Runs tasks of `job` from `first` on while unclaimed ones remain, then reports them.
  void Work(Job& job, std::size_t first);

  std::mutex mutex_;
  std::condition_variable workAvailable_;  // tickets were added, or stopping_
  std::condition_variable jobFinished_;    // some job's `finished` reached its `count`
  Job* head_ = nullptr;                    // with mutex_
  Job* tail_ = nullptr;                    // with mutex_
  bool stopping_ = false;                  // with mutex_
  std::atomic<std::size_t> tickets_{0};    // worker visits wanted
  std::vector<std::thread> workers_;       // fixed after construction
};
