// CreateSourceFilterForFile: which filter each kind of file gets, and what its pins offer.
#include <gtest/gtest.h>

#include <ostream>

#include "FilterTestUtil.h"
#include "platform/media/FfSplitter.h"

namespace fw::media::testing {
namespace {

// `fixture` is a file name, except for "midi", which the test turns into the path from
// MidiFixture(). `subtype` is what the pin must offer under MEDIATYPE_Stream.
struct StreamSourceCase {
  const char* fixture;
  GUID subtype;
};
// Test names show the fixture.
void PrintTo(const StreamSourceCase& c, std::ostream* os) { *os << c.fixture; }

class StreamSources : public ::testing::TestWithParam<StreamSourceCase> {};

TEST_P(StreamSources, GetAReaderWithOneStreamPin) {
  const std::string path = std::string(GetParam().fixture) == "midi" ? MidiFixture() : MediaFixture(GetParam().fixture);
  HRESULT hr = E_FAIL;
  TestPtr<IBaseFilter> source = OpenSource(path, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(source);
  IPin* out = FindPin(source.get(), PINDIR_OUTPUT);
  ASSERT_NE(out, nullptr);
  // Index 1 asks for a second output pin; there must be none, since the file is passed on whole
  // and not yet split.
  EXPECT_EQ(FindPin(source.get(), PINDIR_OUTPUT, 1), nullptr);
  const CMediaType type = FirstType(out);
  EXPECT_EQ(type.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(type.subtype, GetParam().subtype);
  TestPtr<IAsyncReader> reader;
  // The bytes are pulled, not pushed: the output pin itself has to offer IAsyncReader, through
  // which a splitter reads.
  ASSERT_EQ(out->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(reader.out())), S_OK);
  LONGLONG total = 0, available = 0;
  ASSERT_EQ(reader->Length(&total, &available), S_OK);
  // The reader must report the full size of the file on disk, headers and tags included.
  EXPECT_EQ(total, static_cast<LONGLONG>(ReadFileBytes(path).size()));
}

// MIDI is the odd one: MEDIATYPE_Midi, a major type by name, is expected here as the subtype of
// the stream.
INSTANTIATE_TEST_SUITE_P(Media, StreamSources,
                         ::testing::Values(StreamSourceCase{"bgra_topdown_64x48.avi", MEDIASUBTYPE_Avi},
                                           StreamSourceCase{"hap_64x48.avi", MEDIASUBTYPE_Avi},
                                           StreamSourceCase{"pcm_s16_stereo.wav", MEDIASUBTYPE_WAVE},
                                           StreamSourceCase{"pcm_s16_stereo.aiff", MEDIASUBTYPE_AIFF},
                                           StreamSourceCase{"pcm_s16_stereo.au", MEDIASUBTYPE_AU},
                                           StreamSourceCase{"mp3_id3.mp3", MEDIASUBTYPE_MPEG1Audio},
                                           StreamSourceCase{"mp3_nosync_tag.mp3", MEDIASUBTYPE_MPEG1Audio},
                                           StreamSourceCase{"midi", MEDIATYPE_Midi}));

TEST(SourceSplitter, OffersElementaryStreamsOfContainers) {
  struct Row {
    const char* fixture;
    bool video;
    bool audio;
    // GUID_NULL leaves the subtype unchecked.
    GUID videoSubtype;
  };
  for (const Row& row : {Row{"hap_64x48.mov", true, false, FourCCGuid('H', 'a', 'p', '1')},
                         Row{"hap_q_64x48.mov", true, false, FourCCGuid('H', 'a', 'p', 'Y')},
                         Row{"h264_aac_160x120.mp4", true, true, FourCCGuid('a', 'v', 'c', '1')},
                         Row{"h264_160x120.mkv", true, false, GUID_NULL}, Row{"aac_stereo.mp4", false, true, GUID_NULL},
                         Row{"pcm_s16_stereo.mov", false, true, GUID_NULL}}) {
    SCOPED_TRACE(row.fixture);
    HRESULT hr = E_FAIL;
    TestPtr<IBaseFilter> source = OpenSource(MediaFixture(row.fixture), &hr);
    ASSERT_EQ(hr, S_OK);
    IPin* video = FindOutputOfType(source.get(), MEDIATYPE_Video);
    IPin* audio = FindOutputOfType(source.get(), MEDIATYPE_Audio);
    // Checks absence as well as presence: a file with no video must have no video pin.
    EXPECT_EQ(video != nullptr, row.video);
    EXPECT_EQ(audio != nullptr, row.audio);
    if (video != nullptr) {
      const CMediaType type = FirstType(video);
      EXPECT_EQ(type.formattype, FORMAT_VideoInfo);
      if (row.videoSubtype != GUID_NULL) {
        EXPECT_EQ(type.subtype, row.videoSubtype);
      }
      // Guards the cast below. The block may be larger than the header, as codec data can follow
      // it.
      ASSERT_GE(type.cbFormat, sizeof(VIDEOINFOHEADER));
      // 400000 x 100 ns = 40 ms, so 25 frames a second.
      EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame, 400000);
    }
    if (audio != nullptr) {
      const CMediaType type = FirstType(audio);
      EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
      ASSERT_GE(type.cbFormat, sizeof(WAVEFORMATEX));
      const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
      EXPECT_EQ(wfx->nSamplesPerSec, 48000u);
      // The fixture whose name begins with "h264" has mono sound; the other audio fixtures are
      // stereo.
      EXPECT_EQ(wfx->nChannels, std::string(row.fixture).find("h264") == 0 ? 1 : 2);
      // cbSize counts the codec bytes after the structure, and the block must hold exactly those
      // and no more.
      EXPECT_EQ(type.cbFormat, sizeof(WAVEFORMATEX) + wfx->cbSize);
    }
  }
}

TEST(SourceFilter, RefusesWhatItCannotOpen) {
  struct Row {
    std::string path;
    HRESULT expected;
  };
  // Two kinds of failure are kept apart: a file that can be read but not recognised, even an empty
  // one, is an unknown type, while a missing file or a directory cannot be loaded at all.
  for (const Row& row : {Row{MediaFixture("garbage.bin"), VFW_E_UNKNOWN_FILE_TYPE}, Row{MediaFixture("empty.avi"), VFW_E_UNKNOWN_FILE_TYPE},
                         Row{MediaFixture("no_such_file.avi"), VFW_E_CANNOT_LOAD_SOURCE_FILTER},
                         Row{std::string(FW_FIXTURE_DIR) + "/media", VFW_E_CANNOT_LOAD_SOURCE_FILTER}}) {
    SCOPED_TRACE(row.path);
    // Starts as a success, so the expected error can only have come from the call.
    HRESULT hr = S_OK;
    TestPtr<IBaseFilter> source = OpenSource(row.path, &hr);
    EXPECT_EQ(hr, row.expected);
    EXPECT_FALSE(source);
  }
  // A junk value that is never dereferenced: it shows that the call sets the output to null even
  // when it refuses a null path.
  IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(0x1);
  EXPECT_EQ(CreateSourceFilterForFile(nullptr, &filter), E_POINTER);
  EXPECT_EQ(filter, nullptr);
  EXPECT_EQ(CreateSourceFilterForFile(u"x", nullptr), E_POINTER);
  // A path with an unpaired surrogate names no file (it is never opened as a look-alike name).
  const std::u16string unpaired = ToUtf16(MediaFixture("pcm_s16_stereo")) + char16_t{0xD800} + u".wav";
  // If the lone surrogate were dropped in conversion, the name would become pcm_s16_stereo.wav, an
  // existing fixture, and the open would wrongly succeed.
  EXPECT_EQ(CreateSourceFilterForFile(unpaired.c_str(), &filter), VFW_E_CANNOT_LOAD_SOURCE_FILTER);
  EXPECT_EQ(filter, nullptr);
}

TEST(SourceFilter, OpensNonAsciiPaths) {
  // The name in UTF-8: C3 A9 is U+00E9 and E2 82 AC is U+20AC. It must spell the same file as the
  // UTF-16 name below.
  const std::string copy = MediaFixture("h\xC3\xA9llo_\xE2\x82\xAC.wav");
  {
    const std::vector<uint8_t> bytes = ReadFileBytes(MediaFixture("pcm_s16_stereo.wav"));
    FILE* f = std::fopen(copy.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closed before the source opens the copy, so that all bytes are written out.
    std::fclose(f);
  }
  const std::u16string wide = u"/h\u00E9llo_\u20AC.wav";
  const std::u16string dir = ToUtf16(std::string(FW_FIXTURE_DIR) + "/media");
  TestPtr<IBaseFilter> source;
  // EXPECT and not ASSERT, so that a failure still goes on to remove the copy from the fixture
  // directory.
  EXPECT_EQ(CreateSourceFilterForFile((dir + wide).c_str(), source.out()), S_OK);
  std::remove(copy.c_str());
}

}  // namespace
}  // namespace fw::media::testing
