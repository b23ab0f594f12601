/*
 * Runs closures in queue order on one thread that owns the OpenGL context. Call waits for its task
 * to finish, while PostFrame waits only for the previous frame and then returns. lock_ guards the
 * queue, the stop flag and the frame count; wake_ rouses the worker, done_ those waiting for
 * frames.
 */
#include "RenderThread.h"

namespace host {

bool RenderThread::Start(std::string& error) {
  if (thread_.joinable()) return true;
  {
    std::scoped_lock lock(lock_);
    stopping_ = false;
  }
  std::promise<bool> ready;
  auto readyFuture = ready.get_future();
  thread_ = std::thread([this, &ready, &error] { Loop(ready, error); });
  const bool ok = readyFuture.get();
  // Loop has already given up, and joining lets a later Start try again.
  if (!ok) thread_.join();
  return ok;
}

// `ready` and `startError` belong to Start's frame: they are used only until ready is set.
void RenderThread::Loop(std::promise<bool>& ready, std::string& startError) {
  context_ = std::make_unique<HeadlessGLContext>();
  if (!context_->Create()) {
    startError = "no OpenGL context: " + context_->Error();
    context_.reset();
    {
      std::scoped_lock lock(lock_);
      // Nothing will drain the queue now, so Call and PostFrame must return instead of waiting.
      stopping_ = true;
    }
    ready.set_value(false);
    return;
  }
  ready.set_value(true);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(lock_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;  // stopping, and everything queued has run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without lock_, which a posted frame takes again to lower the count.
    task();
  }
  context_.reset();  // destroyed on the thread where it is current
}

void RenderThread::Call(std::function<void()> task) {
  std::promise<void> finished;
  auto finishedFuture = finished.get_future();
  {
    std::scoped_lock lock(lock_);
    if (stopping_) return;
    // References suffice because Call stays until the task is done. Called from the render thread,
    // it would wait for itself.
    queue_.push_back([&task, &finished] {
      task();
      finished.set_value();
    });
  }
  wake_.notify_one();
  finishedFuture.get();
}

void RenderThread::PostFrame(std::function<void()> frame) {
  {
    std::unique_lock lock(lock_);
    done_.wait(lock, [this] { return stopping_ || framesInFlight_ == 0; });
    if (stopping_) return;
    ++framesInFlight_;
    queue_.push_back([this, frame = std::move(frame)] {
      frame();
      {
        std::scoped_lock lock(lock_);
        --framesInFlight_;
      }
      done_.notify_all();
    });
  }
  wake_.notify_one();
}

void RenderThread::WaitFrames() {
  std::unique_lock lock(lock_);
  done_.wait(lock, [this] { return stopping_ || framesInFlight_ == 0; });
}

void RenderThread::Stop() {
  {
    std::scoped_lock lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Releases PostFrame and WaitFrames even with a frame pending; the join then waits for the queue
  // to empty.
  done_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace host
