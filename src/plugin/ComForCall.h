// COM and threads: the one place that says which apartment a graph lives in and which thread
// initialises COM. Both builds follow it.
//
// The rule
//   - Any thread may call the exports (the engine's scripting thread, its render thread, and
//     worker threads of scripts that load asynchronously). On the platform, a thread that has
//     not initialised COM cannot create objects (CoCreateInstance answers CO_E_NOTINITIALIZED,
//     and so does GetRunningObjectTable); the Linux stand-in refuses the same.
//   - Every export that takes a player handle, FreeInstanceHandle and Deinit run inside a
//     ComForCall: for the length of the call, a thread without COM joins the multithreaded
//     apartment (CoInitializeEx with COINIT_MULTITHREADED) and leaves it when the call returns
//     (one CoUninitialize for each successful join). A thread that already has COM is used as
//     it is: in the multithreaded apartment the join only counts once more and is undone at
//     the end of the call; in a single-threaded apartment (the engine's main thread, whose
//     apartment Init enters) the join answers RPC_E_CHANGED_MODE and nothing is undone. The
//     plug-in never changes the apartment a thread was in when the call came, and it never
//     leaves COM initialised on a thread it did not find that way, so nothing depends on when
//     the host's threads end.
//   - A graph lives in the apartment of the thread that loaded it, and is then driven, and
//     closed, from any thread directly, without marshalling. That is sound because everything
//     in a graph is free-threaded: the platform's filter graph manager (CLSID_FilterGraph, not
//     the "no thread" variant, so it needs no message loop on the loading thread), the
//     platform's filters (threading model "Both"), and our own filters, which are plain
//     objects guarded by their own locks. The plug-in keeps no interface pointer that belongs
//     to a single apartment: no notification window, no proxy.
//   - Init enters a single-threaded apartment on its calling thread, as before, and only its
//     own Deinit on that same thread leaves it (see PlayerRegistry): COM stays initialised in
//     the process for as long as players may exist, whichever threads come and go.
//   - The render pass never reaches a graph (only the players' renderers and textures) and
//     needs no COM.
#pragma once

#include <objbase.h>

// Scoped COM for one call on the calling thread (see above). Not copyable; destroyed on the
// thread that made it.
class ComForCall {
 public:
  ComForCall() noexcept : joined_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~ComForCall() {
    if (joined_) CoUninitialize();
  }
  ComForCall(const ComForCall&) = delete;
  ComForCall& operator=(const ComForCall&) = delete;

 private:
  const bool joined_;  // this call counted one CoInitializeEx on the thread
};
