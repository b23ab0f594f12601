// Graph construction: creating the framework objects, opening the source, rendering the video,
// audio and MIDI branches, the running-object-table entry and the ordered teardown.
#include "graph/DirectShowGraph.h"

#include <dshow.h>
#include <streams.h>

#include <cstdio>
#include <memory>
#include <new>

#include "audio/AudioDelayFilter.h"
#include "audio/AudioTransformFrame.h"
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

}  // namespace

DirectShowGraph::~DirectShowGraph() { Close(); }

std::int32_t DirectShowGraph::CreateGraph() {
  constexpr DWORD kContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
  HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, kContext, IID_ICaptureGraphBuilder2,
                                reinterpret_cast<void**>(&captureBuilder));
  if (FAILED(hr)) return hr;
  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, kContext, IID_IGraphBuilder,
                        reinterpret_cast<void**>(&graphBuilder));
  if (FAILED(hr)) return hr;
  hr = graphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&mediaControl));
  if (FAILED(hr)) return hr;
  hr = graphBuilder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&mediaSeeking));
  if (FAILED(hr)) return hr;
  hr = graphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&basicAudio));
  if (FAILED(hr)) return hr;
  return captureBuilder->SetFiltergraph(graphBuilder);
}

bool DirectShowGraph::OpenFile(LPCWSTR path, bool loadToMemory) {
  if (graphBuilder == nullptr || path == nullptr || sourceFilter != nullptr || memReader != nullptr) return false;
  if (loadToMemory) {
    std::uint32_t size = 0;
    std::unique_ptr<std::uint8_t[]> bytes = ReadWholeFile(path, &size);
    if (!bytes) return false;
    CMemStream* stream = nullptr;
    CMemReader* reader = nullptr;
    if (FAILED(CreateMemorySource(bytes.get(), size, &stream, &reader))) return false;
    fileData = bytes.release();
    memStream = stream;
    memReader = reader;
    if (graphBuilder->AddFilter(memReader, FW_WIDE("MemoryReader")) == S_OK) sourceFilter = memReader;
  } else {
    if (FAILED(graphBuilder->AddSourceFilter(path, path, &sourceFilter))) sourceFilter = nullptr;
  }
  return sourceFilter != nullptr;
}

bool DirectShowGraph::OpenMemory(const void* data, std::uint32_t size) {
  if (graphBuilder == nullptr || sourceFilter != nullptr || memReader != nullptr) return false;
  CMemStream* stream = nullptr;
  CMemReader* reader = nullptr;
  if (FAILED(CreateMemorySource(static_cast<const BYTE*>(data), size, &stream, &reader))) return false;
  memStream = stream;
  memReader = reader;
  if (graphBuilder->AddFilter(memReader, FW_WIDE("MemoryReader")) == S_OK) sourceFilter = memReader;
  return sourceFilter != nullptr;
}

bool DirectShowGraph::BuildGraph(std::uint16_t slotCount, std::uint16_t readyThreshold, bool withAudio,
                                 bool acceptNativeFormats, bool useAudioDelay, bool useAudioMixer) {
  if (graphBuilder == nullptr || captureBuilder == nullptr || sourceFilter == nullptr) return false;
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

  if ((videoOk || audioOk) && memReader == nullptr) {
    // The graph keeps the file source alive.
    sourceFilter->Release();
    sourceFilter = nullptr;
  }
  return videoOk || audioOk;
}

bool DirectShowGraph::RenderVideo(const VideoRequest& request) {
  HRESULT status = S_OK;
  auto* created = new (std::nothrow)
      DSMemoryRenderer(nullptr, &status, request.slotCount, request.readyThreshold, request.acceptNativeFormats);
  if (created == nullptr) return false;
  // A reference of our own for the length of this step: once the graph holds the renderer,
  // the graph's reference keeps it; one that never entered the graph dies with ours.
  const ComPtr<IBaseFilter> hold = ComPtr<IBaseFilter>::Share(created);
  renderer = created;
  if (SUCCEEDED(status)) status = graphBuilder->AddFilter(renderer, FW_WIDE("MemoryRender"));
  if (SUCCEEDED(status)) {
    bool tried = false;
    if (request.hasVideo) {
      status = captureBuilder->RenderStream(nullptr, &MEDIATYPE_Video, sourceFilter, nullptr, renderer);
      tried = true;
    }
    if ((!tried || FAILED(status)) && request.isStream)
      status = captureBuilder->RenderStream(nullptr, &MEDIATYPE_Stream, sourceFilter, nullptr, renderer);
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
  }
  ComPtr<IBaseFilter> audioRenderer;
  if (SUCCEEDED(status))
    status = CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(audioRenderer.Out()));
  if (SUCCEEDED(status)) status = graphBuilder->AddFilter(audioRenderer.Get(), FW_WIDE("AudioRender"));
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
  if (SUCCEEDED(status)) status = graphBuilder->AddFilter(midiRenderer.Get(), FW_WIDE("AudioRender"));
  if (SUCCEEDED(status))
    status = captureBuilder->RenderStream(nullptr, &major, sourceFilter, nullptr, midiRenderer.Get());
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
