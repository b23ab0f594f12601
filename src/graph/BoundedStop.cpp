#include "graph/BoundedStop.h"

#include <dshow.h>
#include <objbase.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

namespace {

// The abandoned graphs whose references have not gone, process-wide. Never destroyed: a
// stopping thread may still be inside a platform call when the library's statics go.
struct Abandoned {
  std::mutex mutex;
  std::condition_variable changed;
  int inFlight = 0;  // with mutex
};

Abandoned& TheAbandoned() {
  static Abandoned* const abandoned = new Abandoned;
  return *abandoned;
}

}  // namespace

struct BoundedStop::Shared {
  std::mutex mutex;
  std::condition_variable returned;  // `stopped` was set
  // With mutex.
  bool stopped = false;           // Stop has returned
  bool abandoned = false;         // the closer stopped waiting and handed over `release`
  std::function<void()> release;  // the closer's references, once abandoned
};

BoundedStop::BoundedStop(IMediaControl* control) : shared_(std::make_shared<Shared>()) {
  control->AddRef();
  try {
    thread_ = std::thread(&BoundedStop::Run, shared_, control);
  } catch (const std::system_error&) {
    Run(shared_, control);
  }
}

BoundedStop::~BoundedStop() {
  if (thread_.joinable()) thread_.detach();  // abandoned: the thread ends on its own, if ever
}

void BoundedStop::Run(std::shared_ptr<Shared> shared, IMediaControl* control) {
  const bool joined = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  control->Stop();
  control->Release();
  std::function<void()> late;
  {
    std::scoped_lock lock(shared->mutex);
    shared->stopped = true;
    if (shared->abandoned) late = std::move(shared->release);
  }
  shared->returned.notify_all();
  if (late) {
    late();
    Abandoned& abandoned = TheAbandoned();
    {
      std::scoped_lock lock(abandoned.mutex);
      --abandoned.inFlight;
    }
    abandoned.changed.notify_all();
  }
  if (joined) CoUninitialize();
}

bool BoundedStop::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->returned.wait_for(lock, limit, [&] { return shared_->stopped; });
}

bool BoundedStop::Finish(std::function<void()> release) {
  {
    std::scoped_lock lock(shared_->mutex);
    if (!shared_->stopped) {
      shared_->abandoned = true;
      shared_->release = std::move(release);
      Abandoned& abandoned = TheAbandoned();
      std::scoped_lock count(abandoned.mutex);
      ++abandoned.inFlight;
      return false;
    }
  }
  if (thread_.joinable()) thread_.join();
  release();
  return true;
}

int BoundedStop::AbandonedInFlight() {
  Abandoned& abandoned = TheAbandoned();
  std::scoped_lock lock(abandoned.mutex);
  return abandoned.inFlight;
}

bool BoundedStop::WaitForAbandoned(std::chrono::milliseconds limit) {
  Abandoned& abandoned = TheAbandoned();
  std::unique_lock lock(abandoned.mutex);
  return abandoned.changed.wait_for(lock, limit, [&] { return abandoned.inFlight == 0; });
}
