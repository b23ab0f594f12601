// Direct and intelligent connection by the filter graph manager: the direct connection first,
// then filters already in the graph, then registered classes by merit; a failed attempt leaves
// the graph as it was.
#include <dshow.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ManagerTestFilters.h"

namespace {

// Builds small graphs from a test source and a recording renderer, asks the graph builder to join
// their pins, and checks what the graph looks like afterwards. The path a connection takes is
// steered by subtypes: what the source offers, what the renderer accepts, and which decoders
// bridge the two or lead to a subtype that nothing takes. Results are read from the name of the
// filter at a pin's other end, the graph's list of filter names, and the number of decoders a
// registered class made. Filters must be in the graph before their pins are connected.
constexpr GUID kUnknownVideo = FourCCGuid('T', 'S', 'T', 'X');  // no decoder knows it
// FourCC codes are compared byte for byte, so the mixed case is part of the value.
constexpr GUID kHap1 = FourCCGuid('H', 'a', 'p', '1');

class ManagerConnect : public ::testing::Test {
 protected:
  // S_OK is asked for exactly because AddFilter also has a success code for a name it had to
  // change, and the tests compare names later.
  void Add(IBaseFilter* f, const char16_t* name) { ASSERT_EQ(S_OK, g.builder->AddFilter(f, name)); }
  // As a fixture member it outlives the test body's local pointers, so the graph still holds its
  // filters when those let go.
  ManagerGraph g;
};

TEST_F(ManagerConnect, DirectWhenTheRendererTakesTheType) {
  TestPtr<TestMovieSource> src(TestMovieSource::Create({}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  Add(src.get(), u"Source");
  Add(r.get(), u"Render");
  ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));
  EXPECT_EQ(u"Render", PeerFilterName(src->OutputPin()));
  EXPECT_EQ((std::vector<std::u16string>{u"Source", u"Render"}), g.FilterNames());
  // Must be fatal, since front() on an empty vector is undefined.
  ASSERT_FALSE(r->ProposedSubtypes().empty());
  EXPECT_EQ(MEDIASUBTYPE_RGB32, r->ProposedSubtypes().front());
}

// A compressed type the renderer takes as it is (HAP for a renderer of native formats) reaches
// it undecoded, although a registered decoder would take it too; a renderer that refuses it
// gets it through that decoder.
TEST_F(ManagerConnect, HapGoesStraightToARendererThatTakesItAndThroughADecoderOtherwise) {
  struct Case {
    const char* name;
    GUID rendererSubtype;
    bool direct;
  };
  const Case cases[] = {{"renderer takes Hap1", kHap1, true}, {"renderer takes RGB32 only", MEDIASUBTYPE_RGB32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh graph for each case: filters left from the first would be candidates for the second,
    // as the graph's own filters are tried before registered classes.
    ManagerGraph graph;
    TestPtr<TestPushSource> src(TestPushSource::Create(MakeVideoType(kHap1, 64, 48, 24)));
    TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(c.rendererSubtype));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(src.get(), u"Source"));
    ASSERT_EQ(S_OK, graph.builder->AddFilter(r.get(), u"Render"));
    ASSERT_EQ(S_OK, graph.builder->Connect(src->OutputPin(), r->GetInputPin()));
    if (c.direct) {
      EXPECT_EQ(u"Render", PeerFilterName(src->OutputPin()));
      EXPECT_EQ(2u, graph.FilterNames().size()) << "no decoder was inserted";
      EXPECT_EQ(kHap1, r->ProposedSubtypes().front());
    } else {
      // Source, renderer and one decoder. No decoder class is set up in this test, so the
      // decoder's name is not known and is only checked for not being the renderer's.
      EXPECT_EQ(3u, graph.FilterNames().size());
      EXPECT_NE(u"Render", PeerFilterName(src->OutputPin()));
      // An unconnected pin gives an empty peer name, which would also pass the comparison with
      // "Render" above.
      EXPECT_FALSE(PeerFilterName(src->OutputPin()).empty());
    }
  }
}

TEST_F(ManagerConnect, InsertsARegisteredDecoderUnderItsClassName) {
  TestDecoderClass decoder(0, "Test decoder", MERIT_PREFERRED, kTestCompressed, MEDIASUBTYPE_RGB32);
  TestPtr<TestMovieSource> src(TestMovieSource::Create({.subtype = kTestCompressed}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  Add(src.get(), u"Source");
  Add(r.get(), u"Render");
  ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));
  EXPECT_EQ(1, decoder.Created());
  // The decoder comes last although it sits between the two in the stream: the list follows the
  // order of adding, and the decoder is added during Connect.
  EXPECT_EQ((std::vector<std::u16string>{u"Source", u"Render", u"Test decoder"}), g.FilterNames());
  EXPECT_EQ(u"Test decoder", PeerFilterName(src->OutputPin()));
  EXPECT_EQ(u"Test decoder", PeerFilterName(r->GetInputPin()));
}

// Classes are tried highest merit first; one whose output leads nowhere is taken out again
// and the next is tried; a lower class is never made once a higher one succeeded.
TEST_F(ManagerConnect, TriesClassesByMeritAndUndoesTheOnesThatFail) {
  // Merit order is dead (+2), high (+1), low (+0). Low is declared before high, so taking classes
  // in order of declaration would pick the wrong one.
  TestDecoderClass dead(0, "Dead end", MERIT_PREFERRED + 2, kTestCompressed, kUnknownVideo);
  TestDecoderClass low(1, "Low decoder", MERIT_PREFERRED, kTestCompressed, MEDIASUBTYPE_RGB32);
  TestDecoderClass high(2, "High decoder", MERIT_PREFERRED + 1, kTestCompressed, MEDIASUBTYPE_RGB32);
  TestPtr<TestMovieSource> src(TestMovieSource::Create({.subtype = kTestCompressed}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  Add(src.get(), u"Source");
  Add(r.get(), u"Render");
  ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));
  // How often a failing class is tried is left open; the class that succeeds must be made exactly
  // once.
  EXPECT_GE(dead.Created(), 1);
  EXPECT_EQ(1, high.Created());
  EXPECT_EQ(0, low.Created());
  EXPECT_EQ((std::vector<std::u16string>{u"Source", u"Render", u"High decoder"}), g.FilterNames());
}

TEST_F(ManagerConnect, AFailedConnectLeavesTheGraphAsItWas) {
  TestDecoderClass dead(0, "Dead end", MERIT_PREFERRED, kTestCompressed, kUnknownVideo);
  TestPtr<TestMovieSource> src(TestMovieSource::Create({.subtype = kTestCompressed}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  Add(src.get(), u"Source");
  Add(r.get(), u"Render");
  // Counted after adding, so the graph's own references are included and any difference later
  // comes from the failed attempt.
  const ULONG srcRefs = RefCount(src.get()), rRefs = RefCount(r.get());
  EXPECT_TRUE(FAILED(g.builder->Connect(src->OutputPin(), r->GetInputPin())));
  // Shows that the failure came after a decoder was really tried, not from an early refusal.
  EXPECT_GE(dead.Created(), 1);
  EXPECT_EQ((std::vector<std::u16string>{u"Source", u"Render"}), g.FilterNames());
  EXPECT_EQ(u"", PeerFilterName(src->OutputPin()));
  EXPECT_FALSE(r->GetInputPin()->IsConnected());
  EXPECT_EQ(srcRefs, RefCount(src.get()));
  EXPECT_EQ(rRefs, RefCount(r.get()));
  // The graph still works for a connection that can be made.
  TestPtr<RecordingVideoRenderer> any(RecordingVideoRenderer::Create());
  Add(any.get(), u"Any");
  // Uses the same source pin as the failed attempt, so a half-made connection left on it would
  // show here.
  EXPECT_EQ(S_OK, g.builder->Connect(src->OutputPin(), any->GetInputPin()));
}

TEST_F(ManagerConnect, UsesAFilterAlreadyInTheGraphBeforeMakingOne) {
  // Converts between the same subtypes as the decoder in the graph, so only the order of search
  // decides which one is used.
  TestDecoderClass registered(0, "Registered decoder", MERIT_PREFERRED, kTestCompressed, MEDIASUBTYPE_RGB32);
  TestPtr<TestMovieSource> src(TestMovieSource::Create({.subtype = kTestCompressed}));
  TestPtr<TestDecoder> mine(TestDecoder::Create(kTestCompressed, MEDIASUBTYPE_RGB32));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  Add(src.get(), u"Source");
  Add(mine.get(), u"Mine");
  Add(r.get(), u"Render");
  ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));
  EXPECT_EQ(0, registered.Created());
  EXPECT_EQ(u"Mine", PeerFilterName(src->OutputPin()));
  EXPECT_EQ(u"Mine", PeerFilterName(r->GetInputPin()));
}

TEST_F(ManagerConnect, ConnectDirectNeverInsertsFilters) {
  TestDecoderClass decoder(0, "Test decoder", MERIT_PREFERRED, kTestCompressed, MEDIASUBTYPE_RGB32);
  TestPtr<TestMovieSource> src(TestMovieSource::Create({.subtype = kTestCompressed}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  Add(src.get(), u"Source");
  Add(r.get(), u"Render");
  // The same setup lets Connect succeed in the test of the inserted decoder, so the failure here
  // comes from not looking for one. The null type leaves the media type open.
  EXPECT_TRUE(FAILED(g.builder->ConnectDirect(src->OutputPin(), r->GetInputPin(), nullptr)));
  EXPECT_EQ(0, decoder.Created());
  EXPECT_EQ(2u, g.FilterNames().size());
}

TEST_F(ManagerConnect, RefusesImpossibleRequests) {
  TestPtr<TestMovieSource> src(TestMovieSource::Create({}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create());
  // Never added to the graph, which makes its pin the one for the not-in-graph checks.
  TestPtr<RecordingVideoRenderer> outside(RecordingVideoRenderer::Create());
  TestPtr<RecordingVideoRenderer> second(RecordingVideoRenderer::Create());
  Add(src.get(), u"Source");
  Add(r.get(), u"Render");
  Add(second.get(), u"Second");
  IPin* out = src->OutputPin();
  IPin* in = r->GetInputPin();
  EXPECT_EQ(E_POINTER, g.builder->Connect(nullptr, in));
  EXPECT_EQ(E_POINTER, g.builder->Connect(out, nullptr));
  EXPECT_EQ(VFW_E_INVALID_DIRECTION, g.builder->Connect(in, out));
  EXPECT_EQ(VFW_E_NOT_IN_GRAPH, g.builder->Connect(out, outside->GetInputPin()));
  EXPECT_EQ(E_POINTER, g.builder->ConnectDirect(nullptr, in, nullptr));
  EXPECT_EQ(VFW_E_INVALID_DIRECTION, g.builder->ConnectDirect(in, out, nullptr));
  EXPECT_EQ(VFW_E_NOT_IN_GRAPH, g.builder->ConnectDirect(out, outside->GetInputPin(), nullptr));

  ASSERT_EQ(S_OK, g.builder->Connect(out, in));
  // The second renderer is in the graph and its pin is free, so the only obstacle is the output
  // pin's existing connection.
  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, g.builder->Connect(out, second->GetInputPin()));

  // Nothing changes connections while the graph streams.
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  EXPECT_EQ(VFW_E_NOT_STOPPED, g.builder->Disconnect(out));
  EXPECT_TRUE(r->GetInputPin()->IsConnected());
  ASSERT_EQ(S_OK, g.control->Stop());
  EXPECT_EQ(S_OK, g.builder->Disconnect(in));
  // Disconnect works on one pin only: S_OK here means that the output was still connected after
  // the input had been disconnected.
  EXPECT_EQ(S_OK, g.builder->Disconnect(out));
  EXPECT_EQ(u"", PeerFilterName(out));
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  // Both pins are free again, so the refusal rests on the graph's state alone.
  EXPECT_EQ(VFW_E_NOT_STOPPED, g.builder->Connect(out, in));
  // The graph is still paused, so the null check has to come before the state check to give this
  // code.
  EXPECT_EQ(E_POINTER, g.builder->Disconnect(nullptr));
}

// Render: from a pin to whatever renders it, with the graph's filters and registered classes.
TEST_F(ManagerConnect, RenderEndsAtAFilterWithoutOutputs) {
  TestPtr<TestMovieSource> src(TestMovieSource::Create({}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  Add(src.get(), u"Source");
  Add(r.get(), u"Render");
  // Only the output pin is given; the graph has to find the renderer itself.
  ASSERT_EQ(S_OK, g.builder->Render(src->OutputPin()));
  EXPECT_EQ(u"Render", PeerFilterName(src->OutputPin()));

  TestPtr<TestMovieSource> odd(TestMovieSource::Create({.subtype = kUnknownVideo}));
  Add(odd.get(), u"Odd");
  EXPECT_EQ(VFW_E_CANNOT_RENDER, g.builder->Render(odd->OutputPin()));
  // Source, Render and Odd: the failed Render left no extra filter behind.
  EXPECT_EQ(3u, g.FilterNames().size());
}

}  // namespace
