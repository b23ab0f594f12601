// The engine's render thread: owns the headless OpenGL context and runs everything that the
// engine does on its render thread (device registration, render events, texture creation,
// read-back), one task at a time in the order posted.
//
// Threads: the scripting thread constructs, starts, posts and stops; the render thread runs
// the tasks. lock_ guards queue_, framesInFlight_ and stopping_; context_ is touched only by
// the render thread between Start and Stop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/gl/HeadlessGLContext.h"

namespace host {

class RenderThread {
 public:
  RenderThread() = default;
  ~RenderThread() { Stop(); }
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;

  // Starts the thread and creates the context on it. False, with the context's error, when no
  // OpenGL context can be had (the thread is then stopped again).
  bool Start(std::string& error);
  // Runs `task` on the render thread after everything posted before it; returns when done.
  void Call(std::function<void()> task);
  // Queues one engine frame's render work. Like the engine, lets the render thread trail the
  // scripting thread by at most one frame: waits for the previous frame to finish first.
  void PostFrame(std::function<void()> frame);
  // Waits until every posted frame has run.
  void WaitFrames();
  // Runs what is queued, destroys the context on the render thread and joins it. Idempotent.
  void Stop();

 private:
  void Loop(std::promise<bool>& ready, std::string& startError);

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;  // the render thread waits here for work
  std::condition_variable done_;  // the scripting thread waits here for a frame to finish
  std::deque<std::function<void()>> queue_;
  int framesInFlight_ = 0;
  bool stopping_ = false;
  std::unique_ptr<HeadlessGLContext> context_;
};

}  // namespace host
