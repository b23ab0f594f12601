// The filter graph manager as a container: creation and interfaces, filter names, the graph's
// one reference per filter, removal of connected filters, sources for files.
#include <dshow.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "ManagerTestFilters.h"

namespace {

// The checks run on one ManagerGraph, which asks the graph for its interfaces itself, so a null
// member here means the graph refused that interface. ASSERT stops the test before a null pointer
// can be used further down.
TEST(ManagerCreation, AnswersEveryGraphInterfaceOnOneObject) {
  ManagerGraph g;
  ASSERT_TRUE(g.builder);
  ASSERT_TRUE(g.control);
  ASSERT_TRUE(g.seeking);
  ASSERT_TRUE(g.mediaFilter);
  ASSERT_TRUE(g.events);
  ASSERT_TRUE(g.audio);
  // COM lets two interface pointers to one object have different addresses, so builder and seeking
  // can't be compared directly. Only the pointers returned for IID_IUnknown must be equal when the
  // object is the same.
  TestPtr<IUnknown> a, b;
  g.builder->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(a.out()));
  g.seeking->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(b.out()));
  EXPECT_EQ(a.get(), b.get()) << "one COM identity";
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, g.mediaFilter->GetClassID(&clsid));
  EXPECT_EQ(CLSID_FilterGraph, clsid);
  TestPtr<IUnknown> none;
  // The interface asked for is a real one, but it belongs to a source's pin and not to a graph. A
  // refusal must also leave the out pointer null, or the smart pointer would release something it
  // doesn't own.
  EXPECT_EQ(E_NOINTERFACE, g.builder->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(none.out())));
  EXPECT_FALSE(none);
}

TEST(ManagerCreation, RefusesAggregationAndNullOut) {
  ManagerGraph g;
  IUnknown* unknown = nullptr;
  // The call asks for IID_IUnknown, the only interface COM allows a caller to request when it
  // passes an outer object. The refusal is therefore about aggregation itself and not about the
  // interface requested.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_FilterGraph, g.builder.get(), CLSCTX_INPROC_SERVER,
                                                    IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  EXPECT_EQ(nullptr, unknown);
  EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, nullptr));
}

// The names the graph gives filters: the asked name while free, else a numbered variant
// (VFW_S_DUPLICATE_NAME); no name gives a made-up one. Every name is unique.
TEST(ManagerMembership, NamesAreUniqueAndFindable) {
  // The graph is declared before the renderers and so is destroyed after them. When the test's
  // pointers let go, the graph still holds its own references to the filters it contains.
  ManagerGraph g;
  TestPtr<RecordingVideoRenderer> r1(RecordingVideoRenderer::Create());
  TestPtr<RecordingVideoRenderer> r2(RecordingVideoRenderer::Create());
  TestPtr<RecordingVideoRenderer> r3(RecordingVideoRenderer::Create());
  TestPtr<RecordingVideoRenderer> r4(RecordingVideoRenderer::Create());
  EXPECT_EQ(S_OK, g.builder->AddFilter(r1.get(), u"Render"));
  EXPECT_EQ(VFW_S_DUPLICATE_NAME, g.builder->AddFilter(r2.get(), u"Render"));
  EXPECT_EQ(VFW_S_DUPLICATE_NAME, g.builder->AddFilter(r3.get(), u"Render"));
  // A null name isn't a clash, so the result is plain S_OK and not VFW_S_DUPLICATE_NAME.
  EXPECT_EQ(S_OK, g.builder->AddFilter(r4.get(), nullptr));

  // The index checks rely on the names coming back in the order of adding: r1 to r4 are names[0]
  // to names[3]. The first clash gets suffix 0001, the second 0002.
  const auto names = g.FilterNames();
  ASSERT_EQ(4u, names.size());
  EXPECT_EQ(u"Render", names[0]);
  EXPECT_EQ(u"Render 0001", names[1]);
  EXPECT_EQ(u"Render 0002", names[2]);
  EXPECT_FALSE(names[3].empty());
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);

  // Each filter learns its name and its graph.
  FILTER_INFO info{};
  ASSERT_EQ(S_OK, r2->QueryFilterInfo(&info));
  EXPECT_EQ(std::u16string(u"Render 0001"), info.achName);
  EXPECT_NE(nullptr, info.pGraph);
  // QueryFilterInfo hands out pGraph with a reference of its own. Without this Release the graph
  // would outlive the test.
  if (info.pGraph) info.pGraph->Release();

  TestPtr<IBaseFilter> found;
  ASSERT_EQ(S_OK, g.builder->FindFilterByName(u"Render 0002", found.out()));
  EXPECT_EQ(static_cast<IBaseFilter*>(r3.get()), found.get());
  // Emptied first, so that the check after the failed lookup can't be met or missed because of the
  // filter found before.
  found.reset();
  EXPECT_EQ(VFW_E_NOT_FOUND, g.builder->FindFilterByName(u"Nothing", found.out()));
  EXPECT_FALSE(found);
  EXPECT_EQ(E_POINTER, g.builder->FindFilterByName(nullptr, found.out()));
  EXPECT_EQ(E_POINTER, g.builder->FindFilterByName(u"Render", nullptr));

  // A freed name can be taken again as it is.
  ASSERT_EQ(S_OK, g.builder->RemoveFilter(r1.get()));
  TestPtr<RecordingVideoRenderer> r5(RecordingVideoRenderer::Create());
  EXPECT_EQ(S_OK, g.builder->AddFilter(r5.get(), u"Render"));
}

TEST(ManagerMembership, RefusesBadAdditionsWithoutTakingReferences) {
  ManagerGraph g;
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create());
  // Later counts are compared with this baseline, so the test doesn't depend on how many
  // references a new renderer starts with.
  const ULONG baseline = RefCount(r.get());
  EXPECT_EQ(E_POINTER, g.builder->AddFilter(nullptr, u"x"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(r.get(), u"Render"));
  EXPECT_EQ(baseline + 1, RefCount(r.get())) << "one graph reference per filter";
  // The name "Again" is free, so the refusal has to come from the filter being in the graph
  // already. The count stays at baseline + 1, which shows that the failed call kept no extra
  // reference.
  EXPECT_TRUE(FAILED(g.builder->AddFilter(r.get(), u"Again"))) << "the same filter twice";
  EXPECT_EQ(baseline + 1, RefCount(r.get()));
  EXPECT_EQ(1u, g.FilterNames().size());

  EXPECT_EQ(E_POINTER, g.builder->RemoveFilter(nullptr));
  TestPtr<RecordingVideoRenderer> stranger(RecordingVideoRenderer::Create());
  EXPECT_EQ(VFW_E_NOT_FOUND, g.builder->RemoveFilter(stranger.get()));
  // The one reference left is the test's own: a failed removal must not release a filter that the
  // graph never held.
  EXPECT_EQ(1u, RefCount(stranger.get()));
}

// Adding and removing, with and without connections: every reference the graph took is given
// back, the filter forgets its graph, and the peer's pin is free again.
TEST(ManagerMembership, RemovingAConnectedFilterBreaksBothEndsAndDropsTheReference) {
  ManagerGraph g;
  TestPtr<TestMovieSource> src(TestMovieSource::Create({}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create());
  // Both baselines are taken before the graph knows the filters. In the DirectShow base classes a
  // reference on a pin counts on its filter, so a connection that was never broken would show up
  // as a count above the baseline.
  const ULONG srcBase = RefCount(src.get());
  const ULONG rBase = RefCount(r.get());
  ASSERT_EQ(S_OK, g.builder->AddFilter(src.get(), u"Source"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(r.get(), u"Render"));
  ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));
  EXPECT_EQ(u"Render", PeerFilterName(src->OutputPin()));

  ASSERT_EQ(S_OK, g.builder->RemoveFilter(r.get()));
  EXPECT_EQ(rBase, RefCount(r.get()));
  EXPECT_EQ(u"", PeerFilterName(src->OutputPin())) << "the upstream end is free";
  EXPECT_FALSE(r->GetInputPin()->IsConnected());
  FILTER_INFO info{};
  ASSERT_EQ(S_OK, r->QueryFilterInfo(&info));
  // A filter outside a graph reports a null graph pointer, so there is no reference to release
  // here, unlike in the lookup of a filter that is still a member.
  EXPECT_EQ(nullptr, info.pGraph);
  EXPECT_EQ(VFW_E_NOT_FOUND, g.builder->RemoveFilter(r.get())) << "gone already";
  EXPECT_EQ(std::vector<std::u16string>{u"Source"}, g.FilterNames());

  // The remaining filter plays on its own graph without trouble, and the renderer can come back.
  ASSERT_EQ(S_OK, g.builder->AddFilter(r.get(), u"Render"));
  ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));
  // The graph goes while both filters are still added and connected. The test's own pointers keep
  // the filters alive, so their counts and pins can still be examined afterwards.
  g.Release();
  EXPECT_EQ(srcBase, RefCount(src.get()));
  EXPECT_EQ(rBase, RefCount(r.get()));
  EXPECT_FALSE(r->GetInputPin()->IsConnected()) << "a destroyed graph disconnects its filters";
}

// Filters the graph made itself (intelligent connect) die with the graph; the caller's
// filters are back to the caller's references only.
TEST(ManagerMembership, ReleasingABuiltGraphReturnsEveryReference) {
  // The source offers only kTestCompressed and the renderer takes RGB32, so Connect can't join
  // them directly and has to insert this decoder. It is declared outside the block so that it can
  // still be asked for its count when the graph is gone.
  TestDecoderClass decoder(0, "Test decoder", MERIT_PREFERRED, kTestCompressed, MEDIASUBTYPE_RGB32);
  TestPtr<TestMovieSource> src(TestMovieSource::Create({.subtype = kTestCompressed}));
  TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create(MEDIASUBTYPE_RGB32));
  {
    ManagerGraph g;
    ASSERT_EQ(S_OK, g.builder->AddFilter(src.get(), u"Source"));
    ASSERT_EQ(S_OK, g.builder->AddFilter(r.get(), u"Render"));
    ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));
    // Source, decoder and renderer: the third filter was added by Connect and not by the test.
    EXPECT_EQ(3u, g.FilterNames().size());
    // Pause may return a success code other than S_OK while the renderer still waits for its first
    // frame, so GetState then waits up to 10 seconds for the change to finish.
    ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
    OAFilterState fs = 0;
    EXPECT_EQ(S_OK, g.control->GetState(10000, &fs));
    // Other interfaces held by the caller keep the graph; the last one destroys it.
    g.builder.reset();
    g.control.reset();
    g.mediaFilter.reset();
    g.events.reset();
    g.audio.reset();
    // g.seeking isn't among the pointers reset above, so it still holds the graph here. The end of
    // the block lets go of it and destroys the graph while it is paused, without a Stop before.
    EXPECT_TRUE(r->GetInputPin()->IsConnected()) << "the graph lives on";
  }
  EXPECT_EQ(1u, RefCount(src.get()));
  EXPECT_EQ(1u, RefCount(r.get()));
  EXPECT_FALSE(r->GetInputPin()->IsConnected());
  EXPECT_EQ(1, decoder.Created());
}

// A minimal RIFF WAVE file of 16-bit mono silence.
std::string WriteTinyWave() {
  // mkstemps replaces the six X characters in place, so this must be a writable array, and it
  // holds the real file name afterwards. The 4 is the length of the ".wav" suffix that has to stay
  // as it is.
  char path[] = "/tmp/fw_manager_test_XXXXXX.wav";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return {};
  unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0, 0x7D, 0, 0,
                              2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  // The RIFF size leaves out the first 8 bytes of the file, so it is the 44-byte header less 8,
  // plus the samples: 36 + 3200 = 3236. Both sizes are copied in host byte order, which matches
  // the format on a little-endian machine.
  const uint32_t data = 3200, riff = 36 + data;
  std::memcpy(header + 4, &riff, 4);
  std::memcpy(header + 40, &data, 4);
  std::string bytes(reinterpret_cast<char*>(header), sizeof header);
  bytes.append(data, '\0');
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  // A short write counts as a failure. The empty string tells the caller, which asserts on it
  // before using the path.
  return ok ? std::string(path) : std::string();
}

// Each char becomes one UTF-16 unit with no decoding, which is right for ASCII only. The temporary
// path above is plain ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(ManagerMembership, AddSourceFilterGivesAReferencedSourceInTheGraph) {
  const std::string path = WriteTinyWave();
  ASSERT_FALSE(path.empty());
  const std::u16string wide = Wide(path);
  ManagerGraph g;
  TestPtr<IBaseFilter> source;
  ASSERT_EQ(S_OK, g.builder->AddSourceFilter(wide.c_str(), u"File", source.out()));
  ASSERT_TRUE(source);
  EXPECT_EQ(std::vector<std::u16string>{u"File"}, g.FilterNames());
  EXPECT_EQ(2u, RefCount(source.get())) << "the caller's and the graph's";
  // Its output offers the byte stream.
  bool stream = false;
  {
    TestPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, source->EnumPins(pins.out()));
    IPin* pin = nullptr;
    ULONG n = 0;
    // Each pin comes with a reference that is released at the end of the pass. The inner Next may
    // reuse n because only the return codes are read.
    while (pins->Next(1, &pin, &n) == S_OK) {
      TestPtr<IEnumMediaTypes> types;
      AM_MEDIA_TYPE* mt = nullptr;
      // Only the first type of each pin is looked at. Next allocates the media type, so it has to
      // be freed with DeleteMediaType.
      if (SUCCEEDED(pin->EnumMediaTypes(types.out())) && types->Next(1, &mt, &n) == S_OK) {
        stream = stream || mt->majortype == MEDIATYPE_Stream;
        DeleteMediaType(mt);
      }
      pin->Release();
    }
  }
  EXPECT_TRUE(stream);

  // Without a name the filter is named after the file.
  TestPtr<IBaseFilter> second;
  EXPECT_TRUE(SUCCEEDED(g.builder->AddSourceFilter(wide.c_str(), nullptr, second.out())));
  ASSERT_EQ(2u, g.FilterNames().size());
  // The name is the whole path as it was passed in, not just its last part.
  EXPECT_EQ(wide, g.FilterNames()[1]);
  // The graph is released first, so that the one reference left on the source is the test's own.
  g.Release();
  EXPECT_EQ(1u, RefCount(source.get()));
  std::remove(path.c_str());
}

TEST(ManagerMembership, AddSourceFilterFailsCleanlyOnBadPaths) {
  ManagerGraph g;
  TestPtr<IBaseFilter> source;
  EXPECT_TRUE(FAILED(g.builder->AddSourceFilter(u"/nonexistent/movie.avi", u"File", source.out())));
  EXPECT_FALSE(source);
  EXPECT_EQ(E_POINTER, g.builder->AddSourceFilter(nullptr, u"File", source.out()));
  EXPECT_EQ(E_POINTER, g.builder->AddSourceFilter(u"/tmp/x", u"File", nullptr));
  // None of the failed calls may leave a half-added source behind, even the one whose only bad
  // argument is the out pointer.
  EXPECT_TRUE(g.FilterNames().empty());
}

}  // namespace
