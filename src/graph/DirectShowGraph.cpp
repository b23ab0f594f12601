// Graph construction: creating the framework objects, opening the source, rendering the video,
// audio and MIDI branches, the running-object-table entry and the ordered teardown.
#include "graph/DirectShowGraph.h"

#include <dshow.h>
#include <streams.h>

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "audio/AudioDelayFilter.h"
#include "audio/AudioTransformFrame.h"
#include "graph/AviLayout.h"
#include "graph/BuildFailure.h"
#include "graph/BoundedStop.h"
#include "graph/ComPtr.h"
#include "log/LogWriter.h"
#include "memsource/MemReader.h"
#include "memsource/MemStream.h"
#include "memsource/ReadWholeFile.h"
#include "renderer/DSMemoryRenderer.h"

namespace {

// Calls visit(pin) for every output pin of filter, in pin order, until visit returns true.
// Returns whether a visit returned true. Pins whose QueryPinInfo fails are skipped.
template <typename Visit>
bool ForEachOutputPin(IBaseFilter* filter, Visit&& visit) {
  if (filter == nullptr) return false;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Out())) || !pins) return false;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.Out(), &fetched) != S_OK || fetched != 1 || !pin) return false;
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) continue;
    if (info.pFilter != nullptr) info.pFilter->Release();
    if (info.dir != PINDIR_OUTPUT) continue;
    if (visit(pin.Get())) return true;
  }
}

// Calls visit(type) for every media type the pin offers, in order, until visit returns true.
// Each type is freed after its visit.
template <typename Visit>
bool ForEachMediaType(IPin* pin, Visit&& visit) {
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Out())) || !types) return false;
  for (;;) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &type, &fetched) != S_OK || fetched != 1 || type == nullptr) {
      DeleteMediaType(type);
      return false;
    }
    const bool done = visit(*type);
    DeleteMediaType(type);
    if (done) return true;
  }
}

// The filter owning the pin connected to `pin`, with one reference; empty when unconnected.
ComPtr<IBaseFilter> PeerFilter(IPin* pin) {
  ComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(peer.Out())) || !peer) return {};
  PIN_INFO info{};
  if (FAILED(peer->QueryPinInfo(&info))) return {};
  return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

bool IsAudioStreamSubtype(REFGUID subtype) {
  return subtype == MEDIASUBTYPE_WAVE || subtype == MEDIASUBTYPE_PCM || subtype == MEDIASUBTYPE_AU ||
         subtype == MEDIASUBTYPE_AIFF || subtype == MEDIASUBTYPE_MPEG1Audio;
}

// An output pin that a failed build left unconnected, by the type it offers: its first type of
// a kind the build renders (video, audio, MIDI, a byte stream), else its first type at all.
struct OpenOutput {
  GUID major = GUID_NULL;
  GUID subtype = GUID_NULL;
};

bool IsRenderedKind(REFGUID major) {
  return major == MEDIATYPE_Video || major == MEDIATYPE_Audio || major == MEDIATYPE_Midi ||
         major == MEDIATYPE_Stream;
}

// The unconnected output pins of `filter` and of the filters downstream of it, depth first.
void CollectOpenOutputs(IBaseFilter* filter, std::vector<OpenOutput>* out, std::vector<IBaseFilter*>* seen) {
  constexpr std::size_t kMaxFilters = 64;
  if (filter == nullptr || seen->size() >= kMaxFilters) return;
  for (IBaseFilter* f : *seen)
    if (f == filter) return;
  seen->push_back(filter);
  ForEachOutputPin(filter, [&](IPin* pin) {
    if (ComPtr<IBaseFilter> next = PeerFilter(pin)) {
      CollectOpenOutputs(next.Get(), out, seen);
      return false;
    }
    OpenOutput open;
    bool any = false;
    ForEachMediaType(pin, [&](const AM_MEDIA_TYPE& type) {
      if (!any || IsRenderedKind(type.majortype)) open = OpenOutput{type.majortype, type.subtype};
      any = true;
      return IsRenderedKind(type.majortype);
    });
    out->push_back(open);
    return false;
  });
}

}  // namespace

DirectShowGraph::~DirectShowGraph() { Close(); }

std::int32_t DirectShowGraph::CreateGraph() {
  constexpr DWORD kContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
  HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, kContext, IID_ICaptureGraphBuilder2,
                                reinterpret_cast<void**>(&captureBuilder));
  creation.Note("CoCreateInstance(CLSID_CaptureGraphBuilder2)", hr);
  if (FAILED(hr)) return hr;
  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, kContext, IID_IGraphBuilder,
                        reinterpret_cast<void**>(&graphBuilder));
  creation.Note("CoCreateInstance(CLSID_FilterGraph)", hr);
  if (FAILED(hr)) return hr;
  hr = graphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&mediaControl));
  if (FAILED(hr)) return hr;
  hr = graphBuilder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&mediaSeeking));
  if (FAILED(hr)) return hr;
  hr = graphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&basicAudio));
  if (FAILED(hr)) return hr;
  hr = captureBuilder->SetFiltergraph(graphBuilder);
  creation.Note("ICaptureGraphBuilder2::SetFiltergraph", hr);
  return hr;
}

bool DirectShowGraph::Fail(std::string reason) {
  if (failure.empty()) failure = std::move(reason);
  return false;
}

std::string DirectShowGraph::MissingFramework() const {
  return "the media framework's filter graph could not be created" +
         (creation.call != nullptr ? StatusText(creation.call, creation.status) : std::string());
}

bool DirectShowGraph::OpenFile(LPCWSTR path, bool loadToMemory) {
  if (graphBuilder == nullptr) return Fail(MissingFramework());
  if (path == nullptr) return Fail("no path was given");
  if (sourceFilter != nullptr || memReader != nullptr) return Fail("the graph has a source already");
  if (loadToMemory) {
    std::uint32_t size = 0;
    std::string whyNot;
    std::unique_ptr<std::uint8_t[]> bytes = ReadWholeFile(path, &size, &whyNot);
    if (!bytes) return Fail("the file could not be read into memory: " + whyNot);
    CMemStream* stream = nullptr;
    CMemReader* reader = nullptr;
    const HRESULT created = CreateMemorySource(bytes.get(), size, &stream, &reader);
    if (FAILED(created)) return Fail("the memory source could not be created" + StatusText("CMemReader", created));
    fileData = bytes.release();
    memoryBytes = fileData;
    memoryBytesSize = size;
    memStream = stream;
    memReader = reader;
    const HRESULT added = graphBuilder->AddFilter(memReader, FW_WIDE("MemoryReader"));
    if (added == S_OK) sourceFilter = memReader;
    else Fail("the memory reader could not join the graph" + StatusText("AddFilter", added));
  } else {
    sourcePath = path;
    const HRESULT added = graphBuilder->AddSourceFilter(path, path, &sourceFilter);
    if (FAILED(added)) {
      sourceFilter = nullptr;
      const bool fileError = (static_cast<std::uint32_t>(added) & 0xFFFF0000u) == 0x80070000u;  // a Win32 error
      Fail(std::string(added == VFW_E_UNSUPPORTED_STREAM
                           ? "the container has no stream that could be rendered"
                           : fileError ? "the media framework could not open the file"
                                       : "no source filter takes the file's bytes") +
           StatusText("AddSourceFilter", added));
    } else if (sourceFilter == nullptr) {
      Fail("the media framework gave no source filter" + StatusText("AddSourceFilter", added));
    }
  }
  return sourceFilter != nullptr;
}

bool DirectShowGraph::OpenMemory(const void* data, std::uint32_t size) {
  if (graphBuilder == nullptr) return Fail(MissingFramework());
  if (sourceFilter != nullptr || memReader != nullptr) return Fail("the graph has a source already");
  CMemStream* stream = nullptr;
  CMemReader* reader = nullptr;
  const HRESULT created = CreateMemorySource(static_cast<const BYTE*>(data), size, &stream, &reader);
  if (FAILED(created)) return Fail("the memory source could not be created" + StatusText("CMemReader", created));
  memoryBytes = static_cast<const std::uint8_t*>(data);
  memoryBytesSize = size;
  memStream = stream;
  memReader = reader;
  const HRESULT added = graphBuilder->AddFilter(memReader, FW_WIDE("MemoryReader"));
  if (added == S_OK) sourceFilter = memReader;
  else Fail("the memory reader could not join the graph" + StatusText("AddFilter", added));
  return sourceFilter != nullptr;
}

bool DirectShowGraph::BuildGraph(std::uint16_t slotCount, std::uint16_t readyThreshold, bool withAudio,
                                 bool acceptNativeFormats, bool useAudioDelay, bool useAudioMixer) {
  if (graphBuilder == nullptr || captureBuilder == nullptr) return Fail(MissingFramework());
  if (sourceFilter == nullptr) return Fail("the graph has no source");
  const SourceTypes types = ProbeSourceTypes(sourceFilter);
  const VideoRequest video{types.hasVideo, types.isStream, slotCount, readyThreshold, acceptNativeFormats};
  bool videoOk = false;
  bool audioOk = false;

  if (types.hasVideo) videoOk = RenderVideo(video);

  if (types.isStream) {
    const GUID streamSubtype = GetOutputSubtype(sourceFilter, MEDIATYPE_Stream);
    if (withAudio && streamSubtype == MEDIATYPE_Midi) {
      audioOk = RenderMidi(MEDIATYPE_Stream);
    } else if (withAudio && IsAudioStreamSubtype(streamSubtype)) {
      // Plain audio files never get the delay or mixer filters.
      audioOk = RenderAudio(MEDIATYPE_Stream, false, false);
    } else if (!videoOk) {
      videoOk = RenderVideo(video);
    }
  }

  if (withAudio && !audioOk) {
    if (HasOutputTypeDownstream(sourceFilter, MEDIATYPE_Audio))
      audioOk = RenderAudio(MEDIATYPE_Audio, useAudioDelay, useAudioMixer);
    if (!audioOk && HasOutputTypeDownstream(sourceFilter, MEDIATYPE_Midi)) audioOk = RenderMidi(MEDIATYPE_Midi);
  }

  if (!videoOk && !audioOk) return Fail(DescribeBuildFailure(withAudio));
  if (memReader == nullptr) {
    // The graph keeps the file source alive.
    sourceFilter->Release();
    sourceFilter = nullptr;
  }
  return true;
}

std::string DirectShowGraph::DescribeBuildFailure(bool withAudio) const {
  if (videoAttempt.SetUpFailed())
    return "the video sink could not join the graph" + StatusText(videoAttempt.call, videoAttempt.status);
  auto status = [](const Attempt& a) { return a.call != nullptr ? StatusText(a.call, a.status) : std::string(); };

  std::vector<OpenOutput> open;
  std::vector<IBaseFilter*> seen;
  CollectOpenOutputs(sourceFilter, &open, &seen);

  // Streams that reached the graph but no decoder or renderer.
  std::string reasons;
  auto add = [&](const std::string& reason) { reasons += (reasons.empty() ? "" : "; ") + reason; };
  for (const OpenOutput& o : open) {
    if (o.major == MEDIATYPE_Video) {
      add("no decoder for the video stream's subtype " + SubtypeText(o.subtype) + status(videoAttempt));
    } else if (withAudio && o.major == MEDIATYPE_Audio) {
      add("no decoder for the audio stream's subtype " + SubtypeText(o.subtype) + status(audioAttempt));
    } else if (withAudio && o.major == MEDIATYPE_Midi) {
      add("the MIDI stream could not be rendered" + status(audioAttempt));
    }
  }
  if (!reasons.empty()) return reasons;
  if (withAudio && audioAttempt.SetUpFailed())
    return "the audio renderer could not join the graph" + StatusText(audioAttempt.call, audioAttempt.status);

  // A byte stream that no parser took: what the bytes themselves hold, when they are an AVI
  // file (a platform's AVI parser that finds no decoder for a stream refuses the whole file).
  const Attempt& last = videoAttempt.call != nullptr ? videoAttempt : audioAttempt;
  for (const OpenOutput& o : open) {
    if (o.major != MEDIATYPE_Stream) continue;
    constexpr std::size_t kHeadBytes = 256 * 1024;  // AVI headers lie well within this
    std::vector<std::uint8_t> head;
    const std::uint8_t* bytes = memoryBytes;
    std::size_t size = memoryBytesSize;
    bool whole = true;
    if (memReader == nullptr) {
      head = ReadFileHead(sourcePath.c_str(), kHeadBytes, &whole);
      bytes = head.data();
      size = head.size();
    }
    const AviLayout avi = ReadAviLayout(bytes, size);
    if (avi.isAvi) return DescribeUnparsedAvi(avi, whole) + status(last);
    if (memReader != nullptr) {
      return "the data is not an AVI file (a movie in memory is read as AVI; its first bytes are " +
             LeadingBytesText(bytes, size, 8) + ")" + status(last);
    }
    const bool named = o.subtype == MEDIASUBTYPE_Avi || IsAudioStreamSubtype(o.subtype);
    return "no filter takes the file's bytes" +
           (named ? " (its source reads them as " + SubtypeText(o.subtype) + ")" : std::string()) + status(last);
  }

  // Streams of kinds that are not rendered (text, data), or none at all.
  std::string kinds;
  for (const OpenOutput& o : open) kinds += (kinds.empty() ? "" : ", ") + MajorTypeText(o.major);
  return "the container has no stream that could be rendered" +
         (kinds.empty() ? std::string() : " (it holds: " + kinds + ")") + status(last);
}

bool DirectShowGraph::RenderVideo(const VideoRequest& request) {
  HRESULT status = S_OK;
  auto* created = new (std::nothrow)
      DSMemoryRenderer(nullptr, &status, request.slotCount, request.readyThreshold, request.acceptNativeFormats);
  if (created == nullptr) {
    videoAttempt.Note("DSMemoryRenderer", E_OUTOFMEMORY);
    return false;
  }
  // A reference of our own for the length of this step: once the graph holds the renderer,
  // the graph's reference keeps it; one that never entered the graph dies with ours.
  const ComPtr<IBaseFilter> hold = ComPtr<IBaseFilter>::Share(created);
  renderer = created;
  videoAttempt.Note("DSMemoryRenderer", status);
  if (SUCCEEDED(status)) {
    status = graphBuilder->AddFilter(renderer, FW_WIDE("MemoryRender"));
    videoAttempt.Note("AddFilter(MemoryRender)", status);
  }
  if (SUCCEEDED(status)) {
    bool tried = false;
    if (request.hasVideo) {
      status = captureBuilder->RenderStream(nullptr, &MEDIATYPE_Video, sourceFilter, nullptr, renderer);
      tried = true;
    }
    if ((!tried || FAILED(status)) && request.isStream)
      status = captureBuilder->RenderStream(nullptr, &MEDIATYPE_Stream, sourceFilter, nullptr, renderer);
    videoAttempt.NoteRender(status);
  }
  if (FAILED(status)) {
    graphBuilder->RemoveFilter(renderer);  // fails harmlessly when it never entered the graph
    renderer = nullptr;
    return false;
  }
  return true;
}

bool DirectShowGraph::RenderAudio(REFGUID major, bool wantDelay, bool wantMixer) {
  HRESULT status = S_OK;
  if (wantMixer) {
    CAudioTransformFrame* mixer = CAudioTransformFrame::CreateInstance(nullptr, &status);
    if (mixer == nullptr) {
      status = E_OUTOFMEMORY;
    } else {
      // Our reference for this step; a filter the graph refused dies with it.
      const ComPtr<IBaseFilter> hold = ComPtr<IBaseFilter>::Share(mixer);
      status = graphBuilder->AddFilter(mixer, FW_WIDE("AudioMixer"));
      if (SUCCEEDED(status)) audioMixer = mixer;
    }
    audioAttempt.Note("AddFilter(AudioMixer)", status);
  }
  if (SUCCEEDED(status) && wantDelay) {
    CAudioDelayFilter* delay = CAudioDelayFilter::CreateInstance(nullptr, &status);
    if (delay == nullptr) {
      status = E_OUTOFMEMORY;
    } else {
      const ComPtr<IBaseFilter> hold = ComPtr<IBaseFilter>::Share(delay);
      status = graphBuilder->AddFilter(delay, FW_WIDE("AudioDelay"));
      if (SUCCEEDED(status)) audioDelay = delay;
    }
    audioAttempt.Note("AddFilter(AudioDelay)", status);
  }
  ComPtr<IBaseFilter> audioRenderer;
  if (SUCCEEDED(status)) {
    status = CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(audioRenderer.Out()));
    audioAttempt.Note("CoCreateInstance(CLSID_DSoundRender)", status);
  }
  if (SUCCEEDED(status)) {
    status = graphBuilder->AddFilter(audioRenderer.Get(), FW_WIDE("AudioRender"));
    audioAttempt.Note("AddFilter(AudioRender)", status);
  }
  if (FAILED(status)) return false;

  // Through the mixer when asked for; a stream the mixer refuses (more channels than it takes,
  // a sample format it cannot read) plays without it. A failed chain can leave the source's
  // audio pin connected to the filter it was routed through, so that filter leaves the graph
  // before the next attempt; its pointer goes with it.
  bool mixed = false;
  if (wantMixer) {
    status = captureBuilder->RenderStream(nullptr, &major, sourceFilter, audioMixer, audioRenderer.Get());
    mixed = SUCCEEDED(status);
    if (!mixed) DropAudioFilter(audioMixer);
  }
  if (!mixed) {
    status = captureBuilder->RenderStream(nullptr, &major, sourceFilter, audioDelay, audioRenderer.Get());
    if (status != S_OK) {
      if (FAILED(status)) DropAudioFilter(audioDelay);
      status = captureBuilder->RenderStream(nullptr, &major, sourceFilter, nullptr, audioRenderer.Get());
    }
  }
  audioAttempt.NoteRender(status);
  return SUCCEEDED(status);
}

template <typename Filter>
void DirectShowGraph::DropAudioFilter(Filter*& filter) {
  if (filter == nullptr) return;
  graphBuilder->RemoveFilter(filter);  // breaks its connections; the graph's reference goes
  filter = nullptr;
}

bool DirectShowGraph::RenderMidi(REFGUID major) {
  ComPtr<IBaseFilter> midiRenderer;
  HRESULT status = CoCreateInstance(CLSID_AVIMIDIRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(midiRenderer.Out()));
  audioAttempt.Note("CoCreateInstance(CLSID_AVIMIDIRender)", status);
  if (SUCCEEDED(status)) {
    status = graphBuilder->AddFilter(midiRenderer.Get(), FW_WIDE("AudioRender"));
    audioAttempt.Note("AddFilter(AudioRender)", status);
  }
  if (SUCCEEDED(status)) {
    status = captureBuilder->RenderStream(nullptr, &major, sourceFilter, nullptr, midiRenderer.Get());
    audioAttempt.NoteRender(status);
  }
  return SUCCEEDED(status);
}

DirectShowGraph::SourceTypes DirectShowGraph::ProbeSourceTypes(IBaseFilter* filter) {
  SourceTypes found;
  ForEachOutputPin(filter, [&](IPin* pin) {
    ForEachMediaType(pin, [&](const AM_MEDIA_TYPE& type) {
      if (type.majortype == MEDIATYPE_Video) found.hasVideo = true;
      if (type.majortype == MEDIATYPE_Stream) found.isStream = true;
      return found.hasVideo && found.isStream;
    });
    return found.hasVideo && found.isStream;
  });
  return found;
}

GUID DirectShowGraph::GetOutputSubtype(IBaseFilter* filter, REFGUID major) {
  GUID subtype = GUID_NULL;
  ForEachOutputPin(filter, [&](IPin* pin) {
    return ForEachMediaType(pin, [&](const AM_MEDIA_TYPE& type) {
      if (type.majortype != major) return false;
      subtype = type.subtype;
      return true;
    });
  });
  return subtype;
}

bool DirectShowGraph::HasOutputTypeDownstream(IBaseFilter* filter, REFGUID major) {
  const bool own = ForEachOutputPin(filter, [&](IPin* pin) {
    return ForEachMediaType(pin, [&](const AM_MEDIA_TYPE& type) { return type.majortype == major; });
  });
  if (own) return true;
  return ForEachOutputPin(filter, [&](IPin* pin) {
    ComPtr<IBaseFilter> next = PeerFilter(pin);
    return next && HasOutputTypeDownstream(next.Get(), major);
  });
}

void DirectShowGraph::FinishBuild(bool registerInRot) {
  if (mediaSeeking != nullptr) frameSeekable = mediaSeeking->IsFormatSupported(&TIME_FORMAT_FRAME) == S_OK;
  if (registerInRot) {
    DWORD cookie = 0;
    rotCookie = SUCCEEDED(AddToRot(graphBuilder, &cookie)) ? cookie : 0;
  }
}

HRESULT DirectShowGraph::AddToRot(IUnknown* graph, DWORD* cookie) {
  if (graph == nullptr || cookie == nullptr) return E_POINTER;
  ComPtr<IRunningObjectTable> table;
  if (FAILED(GetRunningObjectTable(0, table.Out())) || !table) return E_FAIL;

  constexpr std::size_t kNameChars = 128;
  char narrow[kNameChars];
  std::snprintf(narrow, sizeof narrow, "FilterGraph %08x pid %08x",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(graph) & 0xFFFFFFFFu),
                static_cast<unsigned>(GetCurrentProcessId()));
  WCHAR name[kNameChars];
  std::size_t i = 0;
  for (; narrow[i] != '\0' && i + 1 < kNameChars; ++i) name[i] = static_cast<WCHAR>(narrow[i]);
  name[i] = u'\0';

  ComPtr<IMoniker> moniker;
  HRESULT hr = CreateItemMoniker(FW_WIDE("!"), name, moniker.Out());
  if (SUCCEEDED(hr)) hr = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph, moniker.Get(), cookie);
  return hr;
}

void DirectShowGraph::RemoveFromRot(DWORD cookie) {
  ComPtr<IRunningObjectTable> table;
  if (SUCCEEDED(GetRunningObjectTable(0, table.Out())) && table) table->Revoke(cookie);
}

void DirectShowGraph::Close() {
  // `state` is what was last asked for and granted; a refused Run can still leave the graph
  // paused, with streaming threads reading the memory stream freed below. So a graph that
  // should be stopped is asked (without waiting) whether it is. It is stopped with the
  // framework's Stop, on a thread of its own that this one waits for at most closeStopLimit_.
  std::unique_ptr<BoundedStop> stopping;
  if (mediaControl != nullptr) {
    OAFilterState actual = State_Stopped;
    const bool active = state != Stopped ||
                        (SUCCEEDED(mediaControl->GetState(0, &actual)) && actual != State_Stopped);
    if (active) {
      stopping = std::make_unique<BoundedStop>(mediaControl);
      if (!stopping->Wait(closeStopLimit_))
        Log(GetLogWriter(), "graph %p did not stop within %lld ms: abandoned", static_cast<void*>(graphBuilder),
            static_cast<long long>(closeStopLimit_.count()));
    }
  }
  state = Stopped;
  if (rotCookie != 0) {
    RemoveFromRot(rotCookie);
    rotCookie = 0;
  }

  // A stopped graph's parser may still read its source: the platform's splitters pull from a
  // thread of their own for as long as they live, and an abandoned graph is released late, if
  // ever. So the stream lets go of the bytes before they are freed; it stays alive with the
  // reader, whose reference is still held here.
  if (memStream != nullptr) memStream->Detach();
  memStream = nullptr;
  delete[] fileData;
  fileData = nullptr;
  memoryBytes = nullptr;
  memoryBytesSize = 0;

  // The references, in release order: the control interfaces, the source, the builders, the
  // graph last (releasing it destroys every filter it held).
  auto release = [audio = basicAudio, seeking = mediaSeeking, control = mediaControl, reader = memReader,
                  source = sourceFilter, capture = captureBuilder, graph = graphBuilder] {
    if (audio != nullptr) audio->Release();
    if (seeking != nullptr) seeking->Release();
    if (control != nullptr) control->Release();
    if (reader != nullptr) {
      reader->Release();
    } else if (source != nullptr) {
      source->Release();  // a file source whose build failed
    }
    if (capture != nullptr) capture->Release();
    if (graph != nullptr) graph->Release();
  };
  if (stopping) {
    stopping->Finish(release);  // here when the graph stopped, else once its Stop returns
  } else {
    release();
  }

  basicAudio = nullptr;
  mediaSeeking = nullptr;
  mediaControl = nullptr;
  memReader = nullptr;
  captureBuilder = nullptr;
  graphBuilder = nullptr;
  renderer = nullptr;
  sourceFilter = nullptr;
  audioMixer = nullptr;
  audioDelay = nullptr;
}
