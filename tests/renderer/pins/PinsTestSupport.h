// A DSMemoryRenderer fed by the test push source through connected pins, in the graph-less
// harness, with a manual clock: what the renderer sees is what the framework would hand it
// (proposals, allocator, preroll, scheduling, flushes), not direct method calls.
//
// Ownership: the renderer, the source and the clock each hold one reference that the fixture
// drops; the TestGraph, destroyed first, stops every filter and disconnects what it connected.
// Threads: PushAsync delivers on the source's worker thread, which plays the streaming thread;
// everything else runs on the test thread.
#pragma once

#include <streams.h>

#include <chrono>
#include <future>
#include <vector>

#include "../memory/RendererTestUtil.h"
#include "DshowTestHarness.h"
#include "renderer/DeferredMemAllocator.h"

struct RendererGraphOptions {
  std::uint16_t slots = 4;
  std::uint16_t threshold = 0;
  bool native = true;
  LONG bufferCount = 4;
  LONG bufferSize = 65536;
  REFERENCE_TIME clockStart = 1;
};

class RendererGraph {
 public:
  explicit RendererGraph(const std::vector<CMediaType>& offered, const RendererGraphOptions& o = {})
      : refs_{CManualClock::Create(o.clockStart), NewRenderer(o)} {
    src.reset(TestPushSource::Create(offered, o.bufferCount, o.bufferSize));
    graph.Add(src.get(), u"Source");
    graph.Add(refs_.renderer, u"MemoryRender");
    graph.SetClock(refs_.clock);
  }
  explicit RendererGraph(const CMediaType& offered, const RendererGraphOptions& o = {})
      : RendererGraph(std::vector<CMediaType>{offered}, o) {}
  ~RendererGraph() {
    graph.Stop();
    src->WaitIdle();
  }
  RendererGraph(const RendererGraph&) = delete;
  RendererGraph& operator=(const RendererGraph&) = delete;

  HRESULT Connect() { return graph.Connect(src->OutputPin(), input()); }
  DSMemoryRenderer* renderer() const { return refs_.renderer; }
  CManualClock* clock() const { return refs_.clock; }
  IPin* input() const { return refs_.renderer->GetInputPin(); }
  // The allocator the source negotiated with the renderer's pin: the one the pin offers.
  CDeferredMemAllocator* allocator() const {
    return static_cast<CDeferredMemAllocator*>(src->OutputPinObject()->Allocator());
  }

 private:
  static DSMemoryRenderer* NewRenderer(const RendererGraphOptions& o) {
    HRESULT hr = E_FAIL;
    auto* r = new DSMemoryRenderer(nullptr, &hr, o.slots, o.threshold, o.native);
    r->AddRef();
    return r;
  }
  // Destroyed last, after the graph and the source let go of the renderer.
  struct Refs {
    CManualClock* clock;
    DSMemoryRenderer* renderer;
    ~Refs() {
      renderer->Release();
      clock->Release();
    }
  } refs_;

 public:
  TestPtr<TestPushSource> src;
  TestGraph graph;  // destroyed first: stops and disconnects
};

// True when the future has its value now (a Receive that returned).
template <typename T>
bool IsDone(std::future<T>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

inline std::vector<BYTE> Filled(std::size_t n, BYTE value) { return std::vector<BYTE>(n, value); }
