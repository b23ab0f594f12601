// The answers of the base classes' receive, connection and state paths, one row per documented
// answer of the platform's base classes: a refusal must be a refusal here too, with the same
// kind of result (a failure where the platform fails, S_FALSE where it says "not now").
#include <streams.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "DshowTestHarness.h"

namespace {

// Copies each sample; proposes its input type unchanged; counts the streaming hooks.
class Copier final : public CTransformFilter {
 public:
  Copier() : CTransformFilter("copier", nullptr, GUID_NULL) {}
  // The two hooks only count, and report success so that the filter goes on to change state.
  HRESULT StartStreaming() override {
    ++starts;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    ++stops;
    return S_OK;
  }
  HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override { return *in == *out ? S_OK : E_FAIL; }
  HRESULT GetMediaType(int pos, CMediaType* mt) override {
    // Offers a single type, the one the input is connected with. The input pin must therefore be
    // connected before the output pin.
    if (pos > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = InputPin()->CurrentMediaType();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    // Two buffers of 64 bytes, whatever the caller suggested. One 4 x 4 picture at 4 bytes a pixel
    // is 64 bytes, so a full kSmall frame fits.
    ALLOCATOR_PROPERTIES want{2, 64, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE *a = nullptr, *b = nullptr;
    in->GetPointer(&a);
    out->GetPointer(&b);
    // Copies only the bytes in use. The output buffer must hold at least n; the tests push 4 bytes
    // into 64.
    const LONG n = in->GetActualDataLength();
    std::memcpy(b, a, static_cast<size_t>(n));
    // The length is carried over by hand, since copying the bytes does not tell the receiver how
    // many are valid.
    out->SetActualDataLength(n);
    return S_OK;
  }
  int starts = 0, stops = 0;  // graph thread only
};

// Records the types SetMediaType is given (at connection and for samples that carry one) and
// answers setResult; counts what it renders.
class TypeRecordingRenderer final : public CBaseVideoRenderer {
 public:
  explicit TypeRecordingRenderer(HRESULT* hr) : CBaseVideoRenderer(GUID_NULL, "types", nullptr, hr) {}
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Video ? S_OK : E_FAIL; }
  HRESULT SetMediaType(const CMediaType* mt) override {
    // Recorded before answering, so a type that setResult refuses is in the list as well.
    types.push_back(*mt);
    return setResult;
  }
  HRESULT DoRenderSample(IMediaSample*) override {
    ++rendered;
    return S_OK;
  }
  // Touched only by the test thread: every sample is pushed on it.
  std::vector<CMediaType> types;
  // Can be changed between samples, so that a connection is accepted and a later type refused.
  HRESULT setResult = S_OK;
  int rendered = 0;
};

// The two types differ only in picture size. A check of the major type accepts both, while
// AcceptExactly(kSmall) refuses kLarge.
const CMediaType kSmall = MakeVideoType(MEDIASUBTYPE_RGB32, 4, 4, 32);
const CMediaType kLarge = MakeVideoType(MEDIASUBTYPE_RGB32, 8, 8, 32);

// Samples from an allocator of their own, to hand to a pin's Receive whatever the state of the
// allocator its upstream negotiated.
class LooseSamples {
 public:
  LooseSamples() {
    CMemAllocator::Create(m_alloc.out());
    // Four buffers of 64 bytes at alignment 1. The properties must be set before Commit, which
    // fails without them.
    ALLOCATOR_PROPERTIES want{4, 64, 1, 0}, got{};
    m_alloc->SetProperties(&want, &got);
    m_alloc->Commit();
  }
  // Runs before m_alloc drops its reference, because members are destroyed after the destructor's
  // body.
  ~LooseSamples() { m_alloc->Decommit(); }
  TestPtr<IMediaSample> Get() {
    TestPtr<IMediaSample> s;
    // Without AM_GBF_NOWAIT this blocks when all four samples are out. Each case here takes one.
    m_alloc->GetBuffer(s.out(), nullptr, nullptr, 0);
    s->SetActualDataLength(4);
    return s;
  }

 private:
  TestPtr<IMemAllocator> m_alloc;
};

// Hands a sample straight to the pin, past the source and its allocator. QueryInterface adds a
// reference that the TestPtr drops on return.
HRESULT ReceiveOn(IPin* pin, IMediaSample* sample) {
  TestPtr<IMemInputPin> input;
  if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.out())))) return E_NOINTERFACE;
  return input->Receive(sample);
}

FILTER_STATE StateOf(IBaseFilter* f) {
  // Starts as State_Running, a value no caller here expects, so a GetState that writes nothing
  // fails the comparison.
  FILTER_STATE s = State_Running;
  f->GetState(0, &s);
  return s;
}

// A source straight into a collecting sink (connected when asked).
struct SinkChain {
  explicit SinkChain(bool connect = true, std::vector<TypePredicate> accept = {AcceptMajor(MEDIATYPE_Video)})
      : src(TestPushSource::Create(kSmall)), sink(CollectingSink::Create(std::move(accept))) {
    graph.Add(src.get(), u"src");
    graph.Add(sink.get(), u"sink");
    if (connect) {
      // EXPECT and not ASSERT: a fatal assertion returns from the function, which gtest does not
      // support in a constructor.
      EXPECT_EQ(S_OK, graph.Connect(src->OutputPin(), sink->InputPin()));
    }
  }
  TestPtr<TestPushSource> src;
  TestPtr<CollectingSink> sink;
  TestGraph graph;  // destroyed first: stops and disconnects
};

// A source into a transform whose output goes to a sink (connected when asked).
struct TransformChain {
  explicit TransformChain(bool connectOutput) : src(TestPushSource::Create(kSmall)), sink(CollectingSink::Create()) {
    // The raw pointer gives access to the counters and pins, while hold keeps the filter alive.
    copier = new Copier();
    copier->NonDelegatingAddRef();
    hold.reset(copier);
    graph.Add(src.get(), u"src");
    graph.Add(copier, u"copier");
    graph.Add(sink.get(), u"sink");
    // The input side goes first: the output's only type is read from the connected input pin.
    EXPECT_EQ(S_OK, graph.Connect(src->OutputPin(), copier->InputPin()));
    if (connectOutput) {
      EXPECT_EQ(S_OK, graph.Connect(copier->OutputPin(), sink->InputPin()));
    }
  }
  TestPtr<TestPushSource> src;
  Copier* copier;
  TestPtr<IBaseFilter> hold;
  TestPtr<CollectingSink> sink;
  // Declared last so that it is destroyed first, while the filters it contains are still held.
  TestGraph graph;
};

// A source into a renderer, without a clock (samples render at once when running).
struct RendererChain {
  RendererChain() : src(TestPushSource::Create(kSmall)) {
    HRESULT hr = S_OK;
    renderer = new TypeRecordingRenderer(&hr);
    renderer->NonDelegatingAddRef();
    // The cast names the IBaseFilter base explicitly, the interface that hold manages.
    hold.reset(static_cast<IBaseFilter*>(renderer));
    graph.Add(src.get(), u"src");
    graph.Add(renderer, u"render");
    // Connecting already calls SetMediaType once, so types holds kSmall before any sample is
    // pushed.
    EXPECT_EQ(S_OK, graph.Connect(src->OutputPin(), renderer->GetInputPin()));
  }
  TestPtr<TestPushSource> src;
  TypeRecordingRenderer* renderer;
  TestPtr<IBaseFilter> hold;
  TestGraph graph;
};

// One row of a table: the call builds its own filters, returns the answer under test, and may
// check side effects on the way.
struct Answer {
  const char* name;
  std::function<HRESULT()> call;  // may EXPECT what else the platform guarantees
  HRESULT expected;
};

void Verify(const std::vector<Answer>& rows) {
  for (const Answer& row : rows) {
    // The trace also covers the EXPECTs inside the call, so a failed side check is reported under
    // its row's name.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(), row.expected);
  }
}

TEST(PlatformAnswersTest, InputPinReceive) {
  Verify({
      {"stopped", [] {
         SinkChain c;
         // A stopped source's own allocator is not committed, so Push would fail with
         // VFW_E_NOT_COMMITTED before the sample reached the pin. A loose sample gets there.
         LooseSamples loose;
         return ReceiveOn(c.sink->InputPin(), loose.Get().get());
       }, VFW_E_WRONG_STATE},
      {"flushing", [] {
         SinkChain c;
         c.graph.Pause();
         // No EndFlush follows, so the sample arrives while the flush is still open.
         c.src->BeginFlush();
         return c.src->Push(TestSample::Size(4));
       }, S_FALSE},
      {"a per-sample type the pin refuses: then a run-time error until a flush", [] {
         // Accepts only kSmall, so the connection succeeds and the later sample marked kLarge is
         // refused.
         SinkChain c(true, {AcceptExactly(kSmall)});
         c.graph.Pause();
         const HRESULT hr = c.src->Push(TestSample::Size(4).Type(kLarge));
         // This sample carries no type and would be fine by itself. It is refused because the pin
         // stays in its error state after the bad one.
         EXPECT_EQ(VFW_E_RUNTIME_ERROR, c.src->Push(TestSample::Size(4)));
         EXPECT_EQ(1u, c.graph.CountEvents(EC_ERRORABORT));
         // Beginning and ending a flush clears the error, and the same plain sample is then
         // accepted.
         c.src->BeginFlush();
         c.src->EndFlush();
         EXPECT_EQ(S_OK, c.src->Push(TestSample::Size(4)));
         return hr;
       }, VFW_E_INVALIDMEDIATYPE},
      {"a per-sample type the pin accepts leaves the connection's type alone", [] {
         SinkChain c;
         c.graph.Pause();
         const HRESULT hr = c.src->Push(TestSample::Size(4).Type(kLarge));
         AM_MEDIA_TYPE mt{};
         // ConnectionMediaType fills mt with a format block that the caller owns. The comparison
         // works on a temporary copy, so FreeMediaType is still needed.
         EXPECT_EQ(S_OK, c.sink->InputPin()->ConnectionMediaType(&mt));
         EXPECT_TRUE(CMediaType(mt) == kSmall);
         FreeMediaType(mt);
         return hr;
       }, S_OK},
  });
}

TEST(PlatformAnswersTest, OutputPinWithoutConnection) {
  // SinkChain(false) adds both filters to the graph but leaves the pins unconnected. The temporary
  // chains live until the end of the return expression, long enough for the call.
  Verify({
      {"Deliver", [] {
         SinkChain c(false);
         LooseSamples loose;
         // The sample comes from outside because an unconnected pin has negotiated no allocator to
         // take one from.
         return c.src->OutputPinObject()->Deliver(loose.Get().get());
       }, VFW_E_NOT_CONNECTED},
      {"DeliverEndOfStream", [] { return SinkChain(false).src->EndOfStream(); }, VFW_E_NOT_CONNECTED},
      {"DeliverNewSegment", [] { return SinkChain(false).src->NewSegment(0, 10); }, VFW_E_NOT_CONNECTED},
      {"DeliverBeginFlush", [] { return SinkChain(false).src->BeginFlush(); }, VFW_E_NOT_CONNECTED},
  });
}

TEST(PlatformAnswersTest, Connection) {
  Verify({
      {"Connect when connected", [] {
         SinkChain c;
         return c.src->OutputPin()->Connect(c.sink->InputPin(), nullptr);
       }, VFW_E_ALREADY_CONNECTED},
      {"Connect while paused", [] {
         SinkChain c(false);
         // Only the source is paused, so the refusal comes from the state of the connecting filter
         // itself.
         c.src->Pause();
         return c.src->OutputPin()->Connect(c.sink->InputPin(), nullptr);
       }, VFW_E_NOT_STOPPED},
      {"Connect while running", [] {
         SinkChain c(false);
         c.src->Run(0);
         return c.src->OutputPin()->Connect(c.sink->InputPin(), nullptr);
       }, VFW_E_NOT_STOPPED},
      {"ReceiveConnection while running", [] {
         SinkChain c(false);
         // Here the receiving side is the one that runs, while the source stays stopped.
         c.sink->Run(0);
         return c.sink->InputPin()->ReceiveConnection(c.src->OutputPin(), &kSmall);
       }, VFW_E_NOT_STOPPED},
      {"ReceiveConnection when connected", [] {
         SinkChain c;
         return c.sink->InputPin()->ReceiveConnection(c.src->OutputPin(), &kSmall);
       }, VFW_E_ALREADY_CONNECTED},
      {"Disconnect while paused", [] {
         SinkChain c;
         c.graph.Pause();
         return c.sink->InputPin()->Disconnect();
       }, VFW_E_NOT_STOPPED},
      {"Disconnect while running", [] {
         SinkChain c;
         c.graph.Run(0);
         const HRESULT hr = c.src->OutputPin()->Disconnect();
         IPin* peer = nullptr;
         // A refused Disconnect must leave the link whole. ConnectedTo hands out a reference, so
         // the peer is released.
         EXPECT_EQ(S_OK, c.src->OutputPin()->ConnectedTo(&peer)) << "still connected";
         if (peer) peer->Release();
         return hr;
       }, VFW_E_NOT_STOPPED},
      {"Disconnect when not connected", [] { return SinkChain(false).sink->InputPin()->Disconnect(); }, S_FALSE},
      {"ConnectedTo when not connected", [] {
         SinkChain c(false);
         // A non-null dummy, so the check below shows that the pointer is cleared on failure and
         // not just left alone.
         IPin* peer = reinterpret_cast<IPin*>(1);
         const HRESULT hr = c.src->OutputPin()->ConnectedTo(&peer);
         EXPECT_EQ(nullptr, peer);
         return hr;
       }, VFW_E_NOT_CONNECTED},
      {"ConnectionMediaType when not connected", [] {
         SinkChain c(false);
         AM_MEDIA_TYPE mt{};
         // Filled in beforehand, so that GUID_NULL afterwards proves the structure was reset
         // although the call failed.
         mt.majortype = MEDIATYPE_Video;
         const HRESULT hr = c.sink->InputPin()->ConnectionMediaType(&mt);
         EXPECT_EQ(GUID_NULL, mt.majortype);
         EXPECT_EQ(nullptr, mt.pbFormat);
         return hr;
       }, VFW_E_NOT_CONNECTED},
  });
}

TEST(PlatformAnswersTest, TransformFilter) {
  Verify({
      {"Receive, output unconnected", [] {
         // The input is connected and the output is not. The sample gets through the source and
         // into the transform, and the missing output connection decides the answer.
         TransformChain c(false);
         c.graph.Pause();
         return c.src->Push(TestSample::Size(4).Times(0, 10));
       }, VFW_E_NOT_CONNECTED},
      {"EndOfStream, output unconnected", [] {
         TransformChain c(false);
         c.graph.Pause();
         return c.src->EndOfStream();
       }, VFW_E_NOT_CONNECTED},
      {"NewSegment, output unconnected", [] {
         TransformChain c(false);
         return c.src->NewSegment(0, 10);
       }, VFW_E_NOT_CONNECTED},
      {"BeginFlush, output unconnected", [] {
         TransformChain c(false);
         return c.src->BeginFlush();
       }, VFW_E_NOT_CONNECTED},
      {"Receive while stopped", [] {
         TransformChain c(true);
         // As in the sink's stopped case, a loose sample avoids the uncommitted allocator and
         // reaches the pin's own state check.
         LooseSamples loose;
         return ReceiveOn(c.copier->InputPin(), loose.Get().get());
       }, VFW_E_WRONG_STATE},
      {"Receive while flushing", [] {
         TransformChain c(true);
         c.graph.Pause();
         c.src->BeginFlush();
         const HRESULT hr = c.src->Push(TestSample::Size(4));
         // The refusal must also keep the sample from travelling on: the sink has seen nothing.
         EXPECT_TRUE(c.sink->Samples().empty());
         return hr;
       }, S_FALSE},
      {"Receive, connected and paused", [] {
         TransformChain c(true);
         c.graph.Pause();
         return c.src->Push(TestSample::Size(4));
       }, S_OK},
      {"Pause and Stop, output unconnected: no streaming hooks", [] {
         TransformChain c(false);
         // Only the copier changes state, not the graph, so the counters show its own transitions
         // and nothing else.
         const HRESULT hr = c.copier->Pause();
         EXPECT_EQ(S_OK, c.copier->Stop());
         EXPECT_EQ(0, c.copier->starts);
         EXPECT_EQ(0, c.copier->stops);
         return hr;
       }, S_OK},
      {"Pause and Stop, both pins connected: one of each", [] {
         TransformChain c(true);
         const HRESULT hr = c.copier->Pause();
         EXPECT_EQ(S_OK, c.copier->Stop());
         // One Pause and one Stop give exactly one call of each hook when both pins are connected.
         EXPECT_EQ(1, c.copier->starts);
         EXPECT_EQ(1, c.copier->stops);
         return hr;
       }, S_OK},
  });
}

TEST(PlatformAnswersTest, RendererReceive) {
  Verify({
      {"stopped", [] {
         RendererChain c;
         LooseSamples loose;
         return ReceiveOn(c.renderer->GetInputPin(), loose.Get().get());
       }, E_FAIL},
      {"flushing: a failure, never S_FALSE", [] {
         RendererChain c;
         // Running without a clock: a sample that got through would be rendered at once rather
         // than wait for its time.
         c.graph.Run(0);
         c.src->BeginFlush();
         return c.src->Push(TestSample::Size(4));
       }, E_FAIL},
      {"a per-sample type the check refuses", [] {
         RendererChain c;
         c.graph.Run(0);
         // An audio type fails CheckMediaType, which wants video. The sample is refused and the
         // rendered count stays at 0.
         const HRESULT hr = c.src->Push(TestSample::Size(4).Type(MakeAudioType(WAVE_FORMAT_PCM, 1, 8000, 8)));
         EXPECT_EQ(0, c.renderer->rendered);
         return hr;
       }, E_FAIL},
      {"after end of stream", [] {
         RendererChain c;
         c.graph.Run(0);
         // Nothing may follow the end of the stream. The next sample gets an error of its own
         // kind, not the plain E_FAIL of a stopped or flushing renderer.
         c.src->EndOfStream();
         return c.src->Push(TestSample::Size(4));
       }, VFW_E_SAMPLE_REJECTED_EOS},
      {"a per-sample type reaches SetMediaType and becomes the connection's type", [] {
         RendererChain c;
         c.graph.Run(0);
         const HRESULT hr = c.src->Push(TestSample::Size(4).Type(kLarge));
         // kSmall from the connection and kLarge from the sample make two entries. In contrast to
         // the sink's pin, the connection's type is replaced here.
         EXPECT_EQ(2u, c.renderer->types.size()) << "the connection's, then the sample's";
         EXPECT_TRUE(c.renderer->types.back() == kLarge);
         AM_MEDIA_TYPE mt{};
         c.renderer->GetInputPin()->ConnectionMediaType(&mt);
         EXPECT_TRUE(CMediaType(mt) == kLarge);
         FreeMediaType(mt);
         EXPECT_EQ(1, c.renderer->rendered);
         return hr;
       }, S_OK},
      {"a per-sample type SetMediaType refuses: the sample is refused with its answer", [] {
         RendererChain c;
         c.graph.Run(0);
         // Set only after the chain is connected, because the connection goes through SetMediaType
         // too and would be refused with the same answer.
         c.renderer->setResult = VFW_E_TYPE_NOT_ACCEPTED;
         const HRESULT hr = c.src->Push(TestSample::Size(4).Type(kLarge));
         EXPECT_EQ(0, c.renderer->rendered);
         return hr;
       }, VFW_E_TYPE_NOT_ACCEPTED},
  });
}

TEST(PlatformAnswersTest, Allocator) {
  // Tries the properties on a fresh allocator each time, so no row depends on an earlier one.
  auto set = [](ALLOCATOR_PROPERTIES want) {
    TestPtr<IMemAllocator> alloc;
    CMemAllocator::Create(alloc.out());
    ALLOCATOR_PROPERTIES got{};
    return alloc->SetProperties(&want, &got);
  };
  // 24 lies between the powers 16 and 32, so it is refused. 65536 is the largest alignment
  // accepted here; the next power of two, 131072, is beyond the limit.
  Verify({
      {"alignment 0", [&] { return set({1, 64, 0, 0}); }, VFW_E_BADALIGN},
      {"alignment not a power of two", [&] { return set({1, 64, 24, 0}); }, VFW_E_BADALIGN},
      {"alignment beyond the allocation granularity", [&] { return set({1, 64, 131072, 0}); }, VFW_E_BADALIGN},
      {"alignment 1", [&] { return set({1, 64, 1, 0}); }, S_OK},
      {"alignment 65536", [&] { return set({1, 64, 65536, 0}); }, S_OK},
      {"Commit without buffers", [] {
         TestPtr<IMemAllocator> alloc;
         CMemAllocator::Create(alloc.out());
         // Zero buffers of a valid size. The result of SetProperties is not looked at, since the
         // answer under test is Commit's.
         ALLOCATOR_PROPERTIES want{0, 64, 1, 0}, got{};
         alloc->SetProperties(&want, &got);
         return alloc->Commit();
       }, VFW_E_SIZENOTSET},
  });
}

TEST(PlatformAnswersTest, StateChanges) {
  // A source whose allocator cannot commit (no buffers asked for): its pin cannot activate.
  auto unready = [](SinkChain& c) { c.src->adjustAllocator = [](ALLOCATOR_PROPERTIES& p) { p.cBuffers = 0; }; };
  Verify({
      {"Pause when a pin cannot activate: the failure, and still stopped", [&] {
         SinkChain c(false);
         // Must come before Connect: the hook changes the properties while the allocator is being
         // negotiated. With cBuffers at 0, the later Commit fails with VFW_E_SIZENOTSET.
         unready(c);
         EXPECT_EQ(S_OK, c.graph.Connect(c.src->OutputPin(), c.sink->InputPin()));
         const HRESULT hr = c.src->Pause();
         // The failed activation must not leave the filter half way: it reports the commit's error
         // and is still stopped.
         EXPECT_EQ(State_Stopped, StateOf(c.src.get()));
         return hr;
       }, VFW_E_SIZENOTSET},
      {"Run when a pin cannot activate: the failure, and still stopped", [&] {
         SinkChain c(false);
         unready(c);
         EXPECT_EQ(S_OK, c.graph.Connect(c.src->OutputPin(), c.sink->InputPin()));
         // Running a stopped filter needs the same activation of its pins as pausing it, so the
         // same error comes back.
         const HRESULT hr = c.src->Run(0);
         EXPECT_EQ(State_Stopped, StateOf(c.src.get()));
         return hr;
       }, VFW_E_SIZENOTSET},
      {"Pause of an unconnected filter", [] {
         SinkChain c(false);
         // A pin without a connection has nothing to activate and does not hold up the change of
         // state.
         const HRESULT hr = c.src->Pause();
         EXPECT_EQ(State_Paused, StateOf(c.src.get()));
         return hr;
       }, S_OK},
      {"Stop twice", [] {
         SinkChain c;
         c.graph.Run(0);
         EXPECT_EQ(S_OK, c.graph.Stop());
         // Stopping what is already stopped is no error and answers S_OK again.
         return c.graph.Stop();
       }, S_OK},
      {"Stop releases a stopped source's deliveries", [] {
         SinkChain c;
         c.graph.Pause();
         c.graph.Stop();
         // Stopping decommitted the allocator, so the push is refused at once instead of waiting
         // for a buffer.
         return c.src->Push(TestSample::Size(4));
       }, VFW_E_NOT_COMMITTED},
  });
}

}  // namespace
