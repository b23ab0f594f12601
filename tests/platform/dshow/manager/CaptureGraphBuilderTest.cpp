// The capture graph builder (CLSID_CaptureGraphBuilder2) over the filter graph manager:
// RenderStream finds an unconnected output pin of the major type on the source or downstream of
// it, and connects it through the intermediate (when given) to the sink, inserting decoders;
// a chain that cannot be built leaves the graph as it was, except that from a byte-stream pin
// the parser that took the data stays connected to it (its other pins are the other branches'
// way in).
#include <dshow.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ManagerTestFilters.h"

namespace {

constexpr GUID kUnknownVideo = FourCCGuid('T', 'S', 'T', 'X');
constexpr GUID kOtherVideo = FourCCGuid('T', 'S', 'T', 'Y');
// A container subtype of MEDIATYPE_Stream that only the test splitter parses.
constexpr GUID kTestContainer = FourCCGuid('T', 'S', 'T', 'S');

CMediaType Video(const GUID& subtype) { return MakeVideoType(subtype, 2, 2, 32); }
CMediaType Audio() { return MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16); }
CMediaType ContainerStream() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Stream);
  mt.SetSubtype(&kTestContainer);
  return mt;
}

// ---- A splitter for kTestContainer streams ------------------------------------------------------
// Input: MEDIATYPE_Stream / kTestContainer. Once the input is connected it has two output pins,
// "Video" (of the subtype the scope chose) and "Audio" (16-bit PCM), made on the first
// connection and kept for the filter's life (pins are referenced through the filter). With
// `refuseData` the input refuses the connection at CompleteConnect, as a parser does with data
// that is not its format. Only connection matters here: nothing is ever delivered.

struct SplitterConfig {
  GUID videoSubtype = kUnknownVideo;
  bool refuseData = false;
  std::atomic<int> created{0};
};
SplitterConfig g_splitter;
constexpr CLSID kTestSplitterClsid = TestClsid(0x200);

class TestSplitter final : public CBaseFilter {
 public:
  TestSplitter() : CBaseFilter("Test splitter", nullptr, &m_filterLock, kTestSplitterClsid) {
    HRESULT hr = S_OK;
    m_input = std::make_unique<Input>(this, &hr);
  }

  int GetPinCount() override { return 1 + static_cast<int>(m_outputs.size()); }
  CBasePin* GetPin(int n) override {
    if (n == 0) return m_input.get();
    if (n < 1 || n > static_cast<int>(m_outputs.size())) return nullptr;
    return m_outputs[static_cast<size_t>(n - 1)].get();
  }

 private:
  class Input final : public CBaseInputPin {
   public:
    Input(TestSplitter* f, HRESULT* hr) : CBaseInputPin("Test splitter input", f, &f->m_filterLock, hr, u"Input"), m_f(f) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return mt->majortype == MEDIATYPE_Stream && mt->subtype == kTestContainer ? S_OK : E_FAIL;
    }
    HRESULT CompleteConnect(IPin* peer) override {
      if (g_splitter.refuseData) return VFW_E_TYPE_NOT_ACCEPTED;
      HRESULT hr = CBaseInputPin::CompleteConnect(peer);
      if (SUCCEEDED(hr) && m_f->m_outputs.empty()) {
        HRESULT status = S_OK;
        m_f->m_outputs.push_back(std::make_unique<Output>(m_f, Video(g_splitter.videoSubtype), u"Video", &status));
        m_f->m_outputs.push_back(std::make_unique<Output>(m_f, Audio(), u"Audio", &status));
        m_f->IncrementPinVersion();
      }
      return hr;
    }

   private:
    TestSplitter* m_f;
  };

  class Output final : public CBaseOutputPin {
   public:
    Output(TestSplitter* f, const CMediaType& type, const char16_t* name, HRESULT* hr)
        : CBaseOutputPin("Test splitter output", f, &f->m_filterLock, hr, name), m_type(type) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return mt->majortype == m_type.majortype && mt->subtype == m_type.subtype ? S_OK : E_FAIL;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
      if (position < 0) return E_INVALIDARG;
      if (position > 0) return VFW_S_NO_MORE_ITEMS;
      *mt = m_type;
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
      props->cBuffers = std::max<LONG>(props->cBuffers, 1);
      props->cbBuffer = std::max<LONG>(props->cbBuffer, 64);
      ALLOCATOR_PROPERTIES actual{};
      return alloc->SetProperties(props, &actual);
    }

   private:
    CMediaType m_type;
  };

  CCritSec m_filterLock;
  std::unique_ptr<Input> m_input;
  std::vector<std::unique_ptr<Output>> m_outputs;
};

HRESULT CreateTestSplitter(LPUNKNOWN outer, REFIID riid, void** ppv) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* f = new TestSplitter();
  ++g_splitter.created;
  f->NonDelegatingAddRef();
  HRESULT hr = f->NonDelegatingQueryInterface(riid, ppv);
  f->NonDelegatingRelease();
  return hr;
}

// Registers the splitter class for the scope, with its video subtype and whether it refuses.
class TestSplitterClass {
 public:
  TestSplitterClass(const GUID& videoSubtype, bool refuseData) {
    g_splitter.videoSubtype = videoSubtype;
    g_splitter.refuseData = refuseData;
    g_splitter.created = 0;
    RegisterComClass(ComClassInfo{kTestSplitterClsid, "Test splitter", &CreateTestSplitter, MERIT_NORMAL,
                                  {{MEDIATYPE_Stream, kTestContainer}},
                                  {{MEDIATYPE_Video, GUID_NULL}, {MEDIATYPE_Audio, GUID_NULL}}});
  }
  ~TestSplitterClass() { UnregisterComClassForTesting(kTestSplitterClsid); }
  int Created() const { return g_splitter.created.load(); }
};


class CaptureBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(cgb.out())));
    ASSERT_EQ(S_OK, cgb->SetFiltergraph(g.builder.get()));
  }
  void Add(IBaseFilter* f, const char16_t* name) { ASSERT_EQ(S_OK, g.builder->AddFilter(f, name)); }
  HRESULT Render(const GUID* major, IUnknown* source, IBaseFilter* intermediate, IBaseFilter* sink) {
    return cgb->RenderStream(nullptr, major, source, intermediate, sink);
  }

  ManagerGraph g;
  TestPtr<ICaptureGraphBuilder2> cgb;  // released first: it holds the graph
};

TEST(CaptureBuilderSetup, NeedsExactlyOneGraph) {
  TestPtr<ICaptureGraphBuilder2> cgb;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(cgb.out())));
  TestPtr<PinSource> src(PinSource::Create({Video(MEDIASUBTYPE_RGB32)}, {u"Video"}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create());
  EXPECT_EQ(E_UNEXPECTED, cgb->RenderStream(nullptr, &MEDIATYPE_Video, static_cast<IBaseFilter*>(src.get()), nullptr,
                                            r.get()));
  TestPtr<IGraphBuilder> none;
  EXPECT_EQ(E_UNEXPECTED, cgb->GetFiltergraph(none.out()));
  EXPECT_EQ(E_POINTER, cgb->SetFiltergraph(nullptr));

  ManagerGraph g;
  const ULONG refs = RefCount(g.builder.get());
  ASSERT_EQ(S_OK, cgb->SetFiltergraph(g.builder.get()));
  EXPECT_EQ(refs + 1, RefCount(g.builder.get())) << "the builder holds the graph";
  ManagerGraph other;
  EXPECT_EQ(E_UNEXPECTED, cgb->SetFiltergraph(other.builder.get()));
  TestPtr<IGraphBuilder> got;
  ASSERT_EQ(S_OK, cgb->GetFiltergraph(got.out()));
  EXPECT_EQ(g.builder.get(), got.get());
  got.reset();
  cgb.reset();
  EXPECT_EQ(refs, RefCount(g.builder.get())) << "and lets it go";
}

TEST_F(CaptureBuilder, RefusesBadArguments) {
  TestPtr<PinSource> src(PinSource::Create({Video(MEDIASUBTYPE_RGB32)}, {u"Video"}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create());
  Add(src.get(), u"Source");
  Add(r.get(), u"Render");
  EXPECT_EQ(E_INVALIDARG, cgb->RenderStream(&MEDIATYPE_Video, &MEDIATYPE_Video, static_cast<IBaseFilter*>(src.get()),
                                            nullptr, r.get()))
      << "pin categories are not supported";
  EXPECT_EQ(E_POINTER, Render(&MEDIATYPE_Video, nullptr, nullptr, r.get()));
  EXPECT_EQ(E_INVALIDARG, Render(&MEDIATYPE_Video, static_cast<IPin*>(r->GetInputPin()), nullptr, r.get())) << "an input pin";
  EXPECT_FALSE(r->GetInputPin()->IsConnected());
}

// Each major type finds its own pin on a source with several.
TEST_F(CaptureBuilder, ConnectsThePinOfTheMajorTypeDirectly) {
  TestPtr<PinSource> src(PinSource::Create({Audio(), Video(MEDIASUBTYPE_RGB32)}, {u"Audio", u"Video"}));
  TestPtr<RecordingVideoRenderer> video(RecordingVideoRenderer::Create());
  TestPtr<FakeAudioRenderer> audio(FakeAudioRenderer::Create());
  Add(src.get(), u"Source");
  Add(video.get(), u"Render");
  Add(audio.get(), u"AudioRender");
  ASSERT_EQ(S_OK, Render(&MEDIATYPE_Video, static_cast<IBaseFilter*>(src.get()), nullptr, video.get()));
  EXPECT_EQ(u"Render", PeerFilterName(src->Pin(1)));
  EXPECT_EQ(u"", PeerFilterName(src->Pin(0)));
  ASSERT_EQ(S_OK, Render(&MEDIATYPE_Audio, static_cast<IBaseFilter*>(src.get()), nullptr, audio.get()));
  EXPECT_EQ(u"AudioRender", PeerFilterName(src->Pin(0)));
  EXPECT_EQ(3u, g.FilterNames().size());
  // Nothing of that type is left unconnected now.
  TestPtr<RecordingVideoRenderer> second(RecordingVideoRenderer::Create());
  Add(second.get(), u"Second");
  EXPECT_TRUE(FAILED(Render(&MEDIATYPE_Video, static_cast<IBaseFilter*>(src.get()), nullptr, second.get())));
}

TEST_F(CaptureBuilder, TakesAPinAsTheSource) {
  TestPtr<PinSource> src(PinSource::Create({Video(MEDIASUBTYPE_RGB32), Video(MEDIASUBTYPE_RGB32)}, {u"A", u"B"}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create());
  Add(src.get(), u"Source");
  Add(r.get(), u"Render");
  ASSERT_EQ(S_OK, Render(&MEDIATYPE_Video, src->Pin(1), nullptr, r.get()));
  EXPECT_EQ(u"Render", PeerFilterName(src->Pin(1)));
  EXPECT_EQ(u"", PeerFilterName(src->Pin(0)));
}

// Through the intermediate: source -> intermediate -> sink, with a decoder inserted in front
// of the intermediate where the source's type needs one.
TEST_F(CaptureBuilder, ConnectsThroughTheIntermediate) {
  struct Case {
    const char* name;
    GUID sourceSubtype;
    bool decoderBefore;
  };
  const Case cases[] = {{"intermediate takes the source's type", MEDIASUBTYPE_RGB32, false},
                        {"a decoder goes before the intermediate", kTestCompressed, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoderClass decoder(0, "Test decoder", MERIT_PREFERRED, kTestCompressed, MEDIASUBTYPE_RGB32);
    ManagerGraph graph;
    TestPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(builder.out())));
    ASSERT_EQ(S_OK, builder->SetFiltergraph(graph.builder.get()));
    TestPtr<PinSource> src(PinSource::Create({Video(c.sourceSubtype)}, {u"Video"}));
    TestPtr<TestDecoder> middle(TestDecoder::Create(MEDIASUBTYPE_RGB32, kOtherVideo));
    TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(kOtherVideo));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(src.get(), u"Source"));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(middle.get(), u"Middle"));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(r.get(), u"Render"));
    ASSERT_EQ(S_OK, builder->RenderStream(nullptr, &MEDIATYPE_Video, static_cast<IBaseFilter*>(src.get()),
                                          middle.get(), r.get()));
    EXPECT_EQ(u"Middle", PeerFilterName(r->GetInputPin()));
    EXPECT_EQ(c.decoderBefore ? u"Test decoder" : u"Middle", PeerFilterName(src->Pin(0)));
    EXPECT_EQ(c.decoderBefore ? 1 : 0, decoder.Created());
    EXPECT_EQ(c.decoderBefore ? 4u : 3u, graph.FilterNames().size());
  }
}

// The source's pin is taken already: the free output of that type downstream of it is used
// (as after a splitter or a decoder the graph inserted earlier).
TEST_F(CaptureBuilder, SearchesDownstreamOfTheSourceForAFreePin) {
  TestPtr<PinSource> src(PinSource::Create({Video(kTestCompressed)}, {u"Video"}));
  TestPtr<TestDecoder> first(TestDecoder::Create(kTestCompressed, kOtherVideo));
  TestPtr<TestDecoder> second(TestDecoder::Create(kOtherVideo, MEDIASUBTYPE_RGB32));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  Add(src.get(), u"Source");
  Add(first.get(), u"First");
  Add(second.get(), u"Second");
  Add(r.get(), u"Render");
  ASSERT_EQ(S_OK, g.builder->ConnectDirect(src->Pin(0), first->GetPin(0), nullptr));
  ASSERT_EQ(S_OK, g.builder->ConnectDirect(first->GetPin(1), second->GetPin(0), nullptr));
  ASSERT_EQ(S_OK, Render(&MEDIATYPE_Video, static_cast<IBaseFilter*>(src.get()), nullptr, r.get()));
  EXPECT_EQ(u"Second", PeerFilterName(r->GetInputPin()));
  EXPECT_EQ(4u, g.FilterNames().size());
}

// A candidate that leads nowhere is undone and the next one is tried.
TEST_F(CaptureBuilder, SkipsACandidateThatCannotReachTheSink) {
  TestPtr<PinSource> src(PinSource::Create({Video(kUnknownVideo), Video(MEDIASUBTYPE_RGB32)}, {u"Odd", u"Good"}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  Add(src.get(), u"Source");
  Add(r.get(), u"Render");
  ASSERT_EQ(S_OK, Render(&MEDIATYPE_Video, static_cast<IBaseFilter*>(src.get()), nullptr, r.get()));
  EXPECT_EQ(u"", PeerFilterName(src->Pin(0)));
  EXPECT_EQ(u"Render", PeerFilterName(src->Pin(1)));
  EXPECT_EQ(2u, g.FilterNames().size());
}

// No chain: the call fails and the graph is as it was: no inserted filter stays, and the
// intermediate's first leg is broken again.
TEST_F(CaptureBuilder, FailsWithoutAChainAndLeavesTheGraphAsItWas) {
  TestDecoderClass dead(0, "Dead end", MERIT_PREFERRED, kTestCompressed, kUnknownVideo);
  TestPtr<PinSource> src(PinSource::Create({Video(kTestCompressed)}, {u"Video"}));
  TestPtr<TestDecoder> middle(TestDecoder::Create(kTestCompressed, kUnknownVideo));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  Add(src.get(), u"Source");
  Add(middle.get(), u"Middle");
  Add(r.get(), u"Render");
  const auto before = g.FilterNames();
  EXPECT_TRUE(FAILED(Render(&MEDIATYPE_Video, static_cast<IBaseFilter*>(src.get()), middle.get(), r.get())));
  EXPECT_EQ(before, g.FilterNames());
  EXPECT_EQ(u"", PeerFilterName(src->Pin(0)));
  EXPECT_EQ(u"", PeerFilterName(middle->GetPin(0)));
  EXPECT_FALSE(r->GetInputPin()->IsConnected());

  EXPECT_TRUE(FAILED(Render(&MEDIATYPE_Video, static_cast<IBaseFilter*>(src.get()), nullptr, r.get())));
  EXPECT_EQ(before, g.FilterNames());
  EXPECT_EQ(E_FAIL, Render(&MEDIATYPE_Audio, static_cast<IBaseFilter*>(src.get()), nullptr, r.get()))
      << "no pin of that type";
  EXPECT_EQ(before, g.FilterNames());
}

// From a byte-stream pin the splitter the graph inserts parses the data whatever becomes of
// the branch asked for. When the video cannot reach the sink (no decoder, or a decoder that
// leads nowhere), the call fails, the filters inserted downstream of the splitter go, and the
// splitter stays connected to the source with its pins free: a later RenderStream for audio
// finds its audio pin downstream of the source and inserts no second splitter.
TEST_F(CaptureBuilder, AFailedBranchFromAStreamPinKeepsTheSplitterForTheOtherBranches) {
  struct Case {
    const char* name;
    bool deadEndDecoder;  // a decoder class takes the video but nothing takes its output
  };
  for (const Case& c : {Case{"no decoder for the video", false}, Case{"the only decoder leads nowhere", true}}) {
    SCOPED_TRACE(c.name);
    TestSplitterClass splitter(kUnknownVideo, false);
    TestDecoderClass dead(0, "Dead end", c.deadEndDecoder ? MERIT_PREFERRED : 0, kUnknownVideo, kOtherVideo);
    ManagerGraph graph;
    TestPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(builder.out())));
    ASSERT_EQ(S_OK, builder->SetFiltergraph(graph.builder.get()));
    TestPtr<PinSource> src(PinSource::Create({ContainerStream()}, {u"Stream"}));
    TestPtr<RecordingVideoRenderer> video(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
    TestPtr<FakeAudioRenderer> audio(FakeAudioRenderer::Create());
    ASSERT_EQ(S_OK, graph.builder->AddFilter(src.get(), u"Source"));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(video.get(), u"Render"));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(audio.get(), u"AudioRender"));
    auto source = static_cast<IBaseFilter*>(src.get());

    EXPECT_TRUE(FAILED(builder->RenderStream(nullptr, &MEDIATYPE_Stream, source, nullptr, video.get())));
    EXPECT_EQ(c.deadEndDecoder ? 1 : 0, dead.Created()) << "the branch was tried through the decoder";
    const std::vector<std::u16string> kept = {u"Source", u"Render", u"AudioRender", u"Test splitter"};
    EXPECT_EQ(kept, graph.FilterNames()) << "only the splitter stays of what the attempt inserted";
    EXPECT_EQ(u"Test splitter", PeerFilterName(src->Pin(0)));
    EXPECT_FALSE(video->GetInputPin()->IsConnected());
    TestPtr<IBaseFilter> split;
    ASSERT_EQ(S_OK, graph.builder->FindFilterByName(u"Test splitter", split.out()));
    for (const char16_t* pin : {u"Video", u"Audio"}) {
      TestPtr<IPin> out;
      ASSERT_EQ(S_OK, split->FindPin(pin, out.out()));
      EXPECT_EQ(u"", PeerFilterName(out.get())) << "nothing downstream of the kept splitter";
    }

    // The audio branch starts from the kept splitter's audio pin.
    ASSERT_EQ(S_OK, builder->RenderStream(nullptr, &MEDIATYPE_Audio, source, nullptr, audio.get()));
    EXPECT_EQ(u"Test splitter", PeerFilterName(audio->GetInputPin()));
    EXPECT_EQ(kept, graph.FilterNames()) << "no second splitter";
    // The stream pin is taken now: nothing further to try from it.
    EXPECT_EQ(E_FAIL, builder->RenderStream(nullptr, &MEDIATYPE_Stream, source, nullptr, video.get()));
    EXPECT_EQ(kept, graph.FilterNames());
  }
}

// From a byte-stream pin: a splitter that refuses the data is not kept, a chain that succeeds
// is the usual one, and a call that could not try anything (the sink has no free input) adds
// nothing.
TEST_F(CaptureBuilder, AStreamPinKeepsOnlyASplitterThatTookTheData) {
  struct Case {
    const char* name;
    bool refuseData;
    bool decoder;    // a decoder class takes the video to the sink's RGB32
    bool sinkTaken;  // the sink's input is connected before the call
    HRESULT expected;  // S_OK, or any failure (E_FAIL stands for it)
    std::vector<std::u16string> names;
  };
  const Case cases[] = {
      {"the splitter refuses the data", true, true, false, E_FAIL, {u"Source", u"Render"}},
      {"the video decodes", false, true, false, S_OK, {u"Source", u"Render", u"Test splitter", u"Decoder"}},
      {"the sink's input is taken", false, false, true, E_FAIL, {u"Source", u"Render", u"Other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSplitterClass splitter(kUnknownVideo, c.refuseData);
    TestDecoderClass decoder(0, "Decoder", c.decoder ? MERIT_PREFERRED : 0, kUnknownVideo, MEDIASUBTYPE_RGB32);
    ManagerGraph graph;
    TestPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(builder.out())));
    ASSERT_EQ(S_OK, builder->SetFiltergraph(graph.builder.get()));
    TestPtr<PinSource> src(PinSource::Create({ContainerStream()}, {u"Stream"}));
    TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(src.get(), u"Source"));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(r.get(), u"Render"));
    TestPtr<PinSource> other(PinSource::Create({Video(MEDIASUBTYPE_RGB32)}, {u"Video"}));
    if (c.sinkTaken) {
      ASSERT_EQ(S_OK, graph.builder->AddFilter(other.get(), u"Other"));
      ASSERT_EQ(S_OK, graph.builder->ConnectDirect(other->Pin(0), r->GetInputPin(), nullptr));
    }

    const HRESULT hr = builder->RenderStream(nullptr, &MEDIATYPE_Stream, static_cast<IBaseFilter*>(src.get()),
                                             nullptr, r.get());
    if (c.expected == S_OK) {
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ(u"Decoder", PeerFilterName(r->GetInputPin()));
    } else {
      EXPECT_TRUE(FAILED(hr));
    }
    EXPECT_EQ(c.names, graph.FilterNames());
    const bool splitterInGraph = std::find(c.names.begin(), c.names.end(), u"Test splitter") != c.names.end();
    EXPECT_EQ(splitterInGraph ? u"Test splitter" : u"", PeerFilterName(src->Pin(0)));
    if (c.sinkTaken) {
      EXPECT_EQ(0, splitter.Created()) << "nothing was tried";
    }
  }
}

// Without a sink the pin is rendered by whatever in the graph (or the class table) ends it.
TEST_F(CaptureBuilder, WithoutASinkRendersThePin) {
  TestPtr<PinSource> src(PinSource::Create({Video(MEDIASUBTYPE_RGB32)}, {u"Video"}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  Add(src.get(), u"Source");
  Add(r.get(), u"Render");
  ASSERT_EQ(S_OK, Render(&MEDIATYPE_Video, static_cast<IBaseFilter*>(src.get()), nullptr, nullptr));
  EXPECT_EQ(u"Render", PeerFilterName(src->Pin(0)));
}

}  // namespace
