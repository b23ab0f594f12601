// A filter graph built by hand the way the plug-in builds one: CLSID_FilterGraph and
// CLSID_CaptureGraphBuilder2 from CoCreateInstance, AddSourceFilter, RenderStream into a
// RecordingRenderer (or another sink), IMediaControl / IMediaSeeking / IMediaFilter.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../filters/FilterTestUtil.h"
#include "RecordingRenderer.h"

namespace fw::media::testing {

// Whether an output pin of `filter` offers a type of this major type.
inline bool OffersMajor(IBaseFilter* filter, const GUID& major) {
  for (int i = 0;; ++i) {
    IPin* pin = FindPin(filter, PINDIR_OUTPUT, i);
    if (pin == nullptr) return false;
    TestPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.out()))) continue;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    while (types->Next(1, &mt, &got) == S_OK && got == 1) {
      const bool match = mt->majortype == major;
      DeleteMediaType(mt);
      if (match) return true;
    }
  }
}

struct GraphChain {
  TestPtr<IGraphBuilder> graph;
  TestPtr<ICaptureGraphBuilder2> builder;
  TestPtr<IMediaControl> control;
  TestPtr<IMediaSeeking> seeking;
  TestPtr<IMediaFilter> filter;
  TestPtr<IBaseFilter> source;
  TestPtr<RecordingRenderer> sink;

  GraphChain() {
    graph.reset(CreateRaw<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder));
    builder.reset(CreateRaw<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2));
    EXPECT_TRUE(graph && builder);
    if (!graph || !builder) return;
    builder->SetFiltergraph(graph.get());
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.out()));
    graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.out()));
    graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(filter.out()));
  }
  ~GraphChain() {
    if (control) control->Stop();
  }

  HRESULT Open(const std::string& path) {
    const std::u16string wide = ToUtf16(path);
    return graph->AddSourceFilter(wide.c_str(), wide.c_str(), source.out());
  }

  // Adds a RecordingRenderer and renders `major` from the source into it.
  HRESULT Render(const std::string& path, const GUID& major, std::vector<TypePredicate> accept) {
    HRESULT hr = Open(path);
    if (FAILED(hr)) return hr;
    sink.reset(RecordingRenderer::Create(std::move(accept)));
    hr = graph->AddFilter(sink.get(), u"Sink");
    if (FAILED(hr)) return hr;
    return builder->RenderStream(nullptr, &major, source.get(), nullptr, sink.get());
  }

  // Renders the movie's video as the plug-in does: from a video pin of the source, else from
  // its stream pin (a file reader), which inserts the splitter.
  HRESULT RenderVideo(const std::string& path, std::vector<TypePredicate> accept) {
    HRESULT hr = Open(path);
    if (FAILED(hr)) return hr;
    sink.reset(RecordingRenderer::Create(std::move(accept)));
    hr = graph->AddFilter(sink.get(), u"Sink");
    if (FAILED(hr)) return hr;
    const GUID& major = OffersMajor(source.get(), MEDIATYPE_Video) ? MEDIATYPE_Video : MEDIATYPE_Stream;
    return builder->RenderStream(nullptr, &major, source.get(), nullptr, sink.get());
  }

  // Runs with no clock (every sample presented at once) until the sink has the end of stream.
  std::vector<ReceivedSample> PlayToEnd() {
    EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_TRUE(sink->WaitForEndOfStream());
    return sink->Samples();
  }

  bool HasFilterOfClass(const CLSID& clsid) {
    TestPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.out()))) return false;
    IBaseFilter* f = nullptr;
    ULONG got = 0;
    bool found = false;
    while (filters->Next(1, &f, &got) == S_OK && got == 1) {
      CLSID id{};
      f->GetClassID(&id);
      found = found || id == clsid;
      f->Release();
    }
    return found;
  }

  LONGLONG Position() {
    LONGLONG p = -1;
    EXPECT_EQ(seeking->GetCurrentPosition(&p), S_OK);
    return p;
  }
  LONGLONG Duration() {
    LONGLONG d = -1;
    EXPECT_EQ(seeking->GetDuration(&d), S_OK);
    return d;
  }
  HRESULT SeekTo(LONGLONG target) {
    return seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
};

// Runs `work` on another thread and waits for it a generous while: a step that must never
// hang (closing a graph) fails the test instead of blocking the test run. A step that does
// hang leaves the process no way on, so it ends it.
template <typename Work>
void FinishesWithin(std::chrono::seconds limit, Work work, const char* what) {
  std::packaged_task<void()> task(std::move(work));
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not finish within " << limit.count() << " s";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  worker.join();
}

}  // namespace fw::media::testing
