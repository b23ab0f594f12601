// The capture graph builder (CLSID_CaptureGraphBuilder2) over the filter graph manager:
// RenderStream finds an unconnected output pin of the major type on the source or downstream of
// it, and connects it through the intermediate (when given) to the sink, inserting decoders;
// a chain that cannot be built leaves the graph as it was.
#include <dshow.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ManagerTestFilters.h"

namespace {

constexpr GUID kUnknownVideo = FourCCGuid('T', 'S', 'T', 'X');
constexpr GUID kOtherVideo = FourCCGuid('T', 'S', 'T', 'Y');

CMediaType Video(const GUID& subtype) { return MakeVideoType(subtype, 2, 2, 32); }
CMediaType Audio() { return MakeAudioType(WAVE_FORMAT_PCM, 2, 48000, 16); }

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
