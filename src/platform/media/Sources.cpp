// CreateSourceFilterForFile and the registration of the framework's media filters.
#include "framework_sources.h"

#include <dshow.h>
#include <streams.h>

#include <memory>
#include <utf16.h>

#include "platform/media/FfDecoders.h"
#include "platform/media/FfSplitter.h"
#include "platform/media/FileReader.h"
#include "platform/media/ff/Sniff.h"

namespace fw::media {
namespace {

// Subtype under which a file reader offers its byte stream. The AVI, WAVE, AIFF, AU and MPEG audio
// values have to match the input types registered below, because the graph finds the splitter or
// parser for the reader's output by them. MIDI reuses its major type GUID as the subtype, and none
// of the filters registered here takes it as input.
GUID StreamSubtype(SniffedKind kind) {
  switch (kind) {
    case SniffedKind::Avi: return MEDIASUBTYPE_Avi;
    case SniffedKind::Wave: return MEDIASUBTYPE_WAVE;
    case SniffedKind::Aiff: return MEDIASUBTYPE_AIFF;
    case SniffedKind::Au: return MEDIASUBTYPE_AU;
    case SniffedKind::MpegAudio: return MEDIASUBTYPE_MPEG1Audio;
    case SniffedKind::Midi: return MEDIATYPE_Midi;
    default: return GUID_NULL;
  }
}

HRESULT CreateAviSplitter(LPUNKNOWN outer, REFIID riid, void** ppv) { return CFfSplitter::CreateInstance(SplitterKind::Avi, outer, riid, ppv); }
HRESULT CreateAudioParser(LPUNKNOWN outer, REFIID riid, void** ppv) {
  return CFfSplitter::CreateInstance(SplitterKind::AudioFile, outer, riid, ppv);
}

// GUID_NULL as a subtype is a wildcard in a filter registration: the output pins may carry
// whatever codec the file holds.
const ComClassRegistrar kAviSplitter{{CLSID_FwAviSplitter, "AVI Splitter", &CreateAviSplitter, MERIT_NORMAL,
                                      {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}},
                                      {{MEDIATYPE_Video, GUID_NULL}, {MEDIATYPE_Audio, GUID_NULL}}}};
const ComClassRegistrar kAudioParser{{CLSID_FwAudioFileParser, "Audio File Parser", &CreateAudioParser, MERIT_NORMAL,
                                      {{MEDIATYPE_Stream, MEDIASUBTYPE_WAVE},
                                       {MEDIATYPE_Stream, MEDIASUBTYPE_AU},
                                       {MEDIATYPE_Stream, MEDIASUBTYPE_AIFF},
                                       {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio}},
                                      {{MEDIATYPE_Audio, GUID_NULL}}}};
const ComClassRegistrar kVideoDecoder{{CLSID_FwVideoDecoder, "Video Decoder", &CFfVideoDecoder::CreateInstance, MERIT_NORMAL,
                                       {{MEDIATYPE_Video, GUID_NULL}},
                                       {{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}, {MEDIATYPE_Video, MEDIASUBTYPE_YUY2},
                                        {MEDIATYPE_Video, MEDIASUBTYPE_UYVY}}}};
const ComClassRegistrar kAudioDecoder{{CLSID_FwAudioDecoder, "Audio Decoder", &CFfAudioDecoder::CreateInstance, MERIT_NORMAL,
                                       {{MEDIATYPE_Audio, GUID_NULL}},
                                       {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}}};

}  // namespace
}  // namespace fw::media

// Chooses the filter by the file's first bytes, not its extension. A stream kind gets a plain
// reader that needs a splitter or parser downstream; a container gets a splitter that reads the
// file itself. Either way the open file moves into the filter, and *filter stays null on failure.
HRESULT CreateSourceFilterForFile(LPCWSTR path, IBaseFilter** filter) {
  using namespace fw::media;
  if (filter == nullptr) return E_POINTER;
  *filter = nullptr;
  if (path == nullptr) return E_POINTER;
  const auto utf8 = Utf16ToUtf8(path);
  if (!utf8) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;  // not valid UTF-16: no file to name
  auto file = std::make_unique<FileByteSource>();
  if (!file->Open(*utf8)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  uint8_t head[kSniffBytes];
  const int got = file->Read(0, head, static_cast<int>(sizeof head));
  // An empty file or a failed read ends here. A file shorter than kSniffBytes goes on, and Sniff
  // sees only the bytes actually read.
  if (got <= 0) return VFW_E_UNKNOWN_FILE_TYPE;
  const SniffedKind kind = Sniff(head, static_cast<size_t>(got));
  HRESULT hr = S_OK;
  CBaseFilter* made = nullptr;
  if (IsStreamKind(kind)) {
    made = new CFileReader(std::move(file), StreamSubtype(kind), &hr);
    if (FAILED(hr)) {
      // No reference has been taken yet, so the object is deleted rather than released.
      delete made;
      return hr;
    }
  } else if (kind == SniffedKind::Container) {
    made = CFfSplitter::CreateSource(std::move(file), &hr);
    // A null result counts as failure even if hr still holds S_OK, so success is not reported
    // without a filter.
    if (made == nullptr) return FAILED(hr) ? hr : VFW_E_UNSUPPORTED_STREAM;
  } else {
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  // This temporary reference keeps the filter alive across the query. On success the count goes 0,
  // 1, 2 and back to 1, the caller's; on failure the release destroys the filter.
  made->NonDelegatingAddRef();
  hr = made->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter));
  made->NonDelegatingRelease();
  return hr;
}
