// ChunkWorkerPool: a small set of worker threads owned by the process, used to run the
// independent tasks of one job (the chunks of one HAP frame) side by side.
//
// Threads: any number of callers (the streaming threads of several players) may call Run at
// the same time; each call blocks its caller until every task of its job has finished, and the
// caller works on its own job meanwhile. The workers are created on first use of Instance(),
// one fewer than the machine's cores, and joined when the process exits (static destruction),
// so no caller may still be inside Run then.
//
// Nothing spins. An idle worker sleeps on `workAvailable_` until it is handed a wake-up
// ticket. A caller wakes two workers; each worker that starts a task wakes one more while two
// or more remain unclaimed, up to one worker per task beyond the caller's first, and never more
// than are asleep and not yet called. So the threads woken follow the work: a job whose tasks
// the running threads take quickly (short tasks, or workers slow to come on a loaded machine)
// wakes few. A task is claimed at the moment it starts (one atomic step on the job's `next`),
// and a worker makes its wake-up call before it claims, never between a claim and the task:
// a worker that was woken but has not started a task, or is still waking another, holds
// nothing, and the caller, working through the same counter, takes every task nobody has
// started. The caller sleeps only once
// every task has started, on its job's own `done`, until the last running task is reported.
//
// Locking: `mutex_` guards the job queue (`head_`, `tail_`, each job's `link`, `queued`,
// `complete` and `woken`), the sleep accounting (`sleepers_`, `tickets_`), `stopping_` and the
// test hooks. A worker finds a job and claims its first task only under it, so a queued job
// cannot vanish under it (a worker that lets go of it to wake another looks again after). A job's `next` and `finished` are atomic: a worker that holds an
// unfinished task keeps the job alive, so it claims further tasks without the lock and reports
// them once; the report that finishes a worker-held job sets `complete` and signals `done`
// under the lock, and the owner returns only after it has seen `complete` under the lock.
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

  // How many times a thread of the pool, or a caller waiting for its job, has looked for work
  // or for its job's end: each check on entering a wait and on every return from one. A pool
  // that spins would count thousands per job; this one counts a few per task handed out.
  std::size_t WaitChecksForTesting();
  // How many times a worker has woken with a ticket.
  std::size_t WakeUpsForTesting();
  // How many jobs Run has queued for the workers (a job of one task, or run while the pool has
  // no workers, is not queued: the caller runs it alone).
  std::size_t JobsForTesting();
  // Called on a worker each time it has woken with a ticket, before it looks for a task (no
  // lock held); a hook that blocks stands for a worker the scheduler has preempted there. Null
  // to remove. Set it while no Run is in progress.
  void SetWakeHookForTesting(void (*hook)(void* context), void* context);
  // Called on a worker each time it is about to wake another (no lock held, nothing claimed);
  // a hook that blocks stands for a worker the scheduler has preempted in that system call.
  // Null to remove. Set it while no Run is in progress.
  void SetWakeCallHookForTesting(void (*hook)(void* context), void* context);

 private:
  struct Job {
    TaskFunction task = nullptr;
    void* context = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};      // next unclaimed task index
    std::atomic<std::size_t> finished{0};  // tasks done
    Job* link = nullptr;                   // next job in the queue (with mutex_)
    bool queued = false;                   // still in the queue (with mutex_)
    bool complete = false;                 // a worker reported the last task (with mutex_)
    std::size_t woken = 0;                 // workers woken for it (with mutex_)
    std::condition_variable done;          // `complete` was set
  };

  void WorkerLoop();
  // Finds a queued job with an unclaimed task and claims it; unlinks jobs found exhausted.
  bool ClaimLocked(Job*& job, std::size_t& first);
  // The first queued job with an unclaimed task, or null.
  Job* OpenJobLocked() const;
  bool HasUnclaimedLocked() const;
  // Hands out up to `wanted` tickets to idle workers; returns how many (to notify, unlocked).
  std::size_t WakesLocked(std::size_t wanted);
  void UnlinkLocked(Job* job);
  // Runs tasks of `job` from `first` on while unclaimed ones remain, then reports them.
  // True when this report was the job's last: the caller must then mark it complete.
  static bool Work(Job& job, std::size_t first);

  std::mutex mutex_;
  // All below with mutex_.
  std::condition_variable workAvailable_;  // tickets were added, or stopping_
  Job* head_ = nullptr;
  Job* tail_ = nullptr;
  std::size_t sleepers_ = 0;  // workers waiting on workAvailable_
  std::size_t tickets_ = 0;   // wake-ups handed out and not yet taken
  bool stopping_ = false;
  std::size_t waitChecks_ = 0;
  std::size_t wakeUps_ = 0;
  std::size_t jobs_ = 0;
  void (*wakeHook_)(void*) = nullptr;
  void* wakeHookContext_ = nullptr;
  void (*wakeCallHook_)(void*) = nullptr;
  void* wakeCallHookContext_ = nullptr;
  // Fixed after construction.
  std::vector<std::thread> workers_;
};
