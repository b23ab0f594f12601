// BoundedStop: the framework's Stop of a graph being closed, made on a thread of its own so
// that the closing thread waits for it only so long.
//
// A graph whose Stop does not return in time (a platform filter waiting for a streaming thread
// that never comes back) is abandoned: the closing thread hands its remaining references to
// the stopping thread, which releases them once Stop has returned, if it ever does. So no
// reference of the closer's is released under a Stop in progress, and when Stop does return in
// time every release happens on the closing thread, as without this class: the graph and its
// filters are gone when the closer's last release returns.
//
// Use, on one thread: construct (starts the Stop), Wait, then Finish exactly once.
//
// Threads: the closing thread (constructor, Wait, Finish, destructor) and the stopping thread,
// which joins the multithreaded apartment for its life (the graph is free-threaded, see
// plugin/ComForCall.h). What they share is guarded by its own mutex; the process-wide count
// of abandoned graphs by another, taken after it when both are held.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

struct IMediaControl;

class BoundedStop {
 public:
  // Adds a reference to `control` for the stopping thread and starts it, which calls Stop
  // (without a thread to be had, Stop is called here, without a bound).
  explicit BoundedStop(IMediaControl* control);
  ~BoundedStop();
  BoundedStop(const BoundedStop&) = delete;
  BoundedStop& operator=(const BoundedStop&) = delete;

  // True once Stop has returned; waits for it at most `limit`.
  bool Wait(std::chrono::milliseconds limit);

  // `release` lets go of the closer's references. Run here (after the stopping thread has
  // ended) when Stop has returned, else handed to the stopping thread, which runs it after
  // Stop returns; the graph then counts as abandoned until it has. True when it ran here.
  bool Finish(std::function<void()> release);

  // Graphs abandoned whose references have not gone yet, process-wide.
  static int AbandonedInFlight();
  // Waits at most `limit` for every abandoned graph's Stop to return and its references to go;
  // true when none is left.
  static bool WaitForAbandoned(std::chrono::milliseconds limit);

 private:
  struct Shared;
  static void Run(std::shared_ptr<Shared> shared, IMediaControl* control);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};
