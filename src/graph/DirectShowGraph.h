// DirectShowGraph: one media-framework filter graph per loaded movie, built and controlled on
// the player's (scripting) thread.
//
// Life of a wrapper: construct, CreateGraph, exactly one OpenFile or OpenMemory, one
// BuildGraph, FinishBuild, then the control operations until Close (the destructor closes
// too). It is never re-opened or rebuilt: another movie gets another wrapper.
//
// Threads: every operation runs on the thread that drives the player; the wrapper has no lock.
// The framework's streaming threads call only into the filters, never into the wrapper. The
// fields another thread reads are the renderer's timeOffset (an atomic) and its pending seek
// offset (under the renderer's own lock), both read by the streaming thread.
//
// Ownership: the COM references below are the wrapper's own; filters added to the graph belong
// to the graph (renderer, audioMixer, audioDelay are borrowed pointers into it). fileData is
// owned; memStream belongs to memReader (valid while the wrapper holds it). Close detaches the
// stream from the bytes before it frees them, so a parser that outlives the graph's release
// (the platform's splitters read from threads of their own) never reads freed memory.
// Every control operation does nothing (or answers 0) when the interface it needs is absent.
//
// Failures: a construction step that fails (CreateGraph, OpenFile, OpenMemory, BuildGraph)
// records why in `Failure()`, read from what the wrapper sees: the HRESULT of the call that
// failed, and after a failed build the pins that stayed unconnected (the stream a decoder was
// missing for, with its subtype; the byte stream no parser took, and then, for an AVI file, the
// stream list in its own headers, since a platform parser that refuses an AVI shows no pins).
//
// Stopping: nothing of a stop is left to the framework to finish later. Stop and Close return
// with the graph stopped (the framework's StopWhenReady may answer before it has stopped and
// stop the graph afterwards, on a thread of its own, even after the graph was run again), and
// a Close whose Stop returns in time releases the graph on the calling thread, so the graph and
// its filters are gone when Close returns. A graph that does not stop within kCloseStopLimit is
// abandoned (see BoundedStop): Close logs it and returns; the graph is released if its Stop
// ever returns.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

struct IUnknown;
struct IMediaControl;
struct IMediaSeeking;
struct IGraphBuilder;
struct ICaptureGraphBuilder2;
struct IBasicAudio;
struct IBaseFilter;
class DSMemoryRenderer;
class CMemStream;
class CMemReader;
class CAudioTransformFrame;
class CAudioDelayFilter;

using ReferenceTime = std::int64_t;  // 100-ns units

// What the wrapper last asked the framework for (end of stream does not change it).
enum GraphState : std::int32_t { Stopped = 0, Paused = 1, Running = 2 };

class DirectShowGraph {
 public:
  DirectShowGraph() = default;
  ~DirectShowGraph();
  DirectShowGraph(const DirectShowGraph&) = delete;
  DirectShowGraph& operator=(const DirectShowGraph&) = delete;

  // Construction.
  std::int32_t CreateGraph();  // HRESULT
  bool OpenFile(LPCWSTR path, bool loadToMemory);
  bool OpenMemory(const void* data, std::uint32_t size);
  bool BuildGraph(std::uint16_t slotCount, std::uint16_t readyThreshold, bool withAudio,
                  bool acceptNativeFormats, bool useAudioDelay, bool useAudioMixer);
  void FinishBuild(bool registerInRot);
  // Stops the graph (waiting at most kCloseStopLimit for it) and releases everything. The
  // limit stays above the slowest healthy stops seen, a decoder finishing a 16384 x 12288
  // frame under ThreadSanitizer (about 2.5 s; over 5 s with several such tests at once): an
  // abandoned graph goes on running until its Stop returns.
  void Close();
  // Why the last construction step failed: one line of plain English (UTF-8) ending in the
  // failing call and its HRESULT where a call failed; empty while none has failed. The first
  // step that fails keeps its reason (a later step fails for the same cause).
  const std::string& Failure() const { return failure; }
  static constexpr std::chrono::milliseconds kCloseStopLimit{10000};
  void SetCloseStopLimitForTesting(std::chrono::milliseconds limit) { closeStopLimit_ = limit; }

  // Control.
  void Run();
  void Pause();
  // A running graph is paused (so the framework takes its position where it stops) and then
  // stopped; the graph is stopped when Stop returns.
  void Stop();
  // Seeks land inside the movie: before the start is the start, past the end the end (the
  // duration), for times, seconds and frame numbers alike. A paused or running graph is
  // stopped for the seek and then paused or run again (see GraphControl.cpp).
  void SeekToTime(ReferenceTime t);
  void SeekToFrame(std::uint32_t frame);
  void SeekToSeconds(float seconds);
  ReferenceTime GetPosition();
  float GetPositionSeconds();
  std::int32_t GetPositionFrames();
  ReferenceTime GetDuration();
  float GetDurationSeconds();
  std::int32_t GetDurationFrames();
  float GetRate();
  // Rates from kMinRate to kMaxRate (both included) go to the framework; any other value
  // (zero, negative, NaN, infinite, or outside the range) is refused before any filter is
  // touched, so the rate and the position stay as they were. A rate the framework refuses is
  // set back to the rate it had (a framework may apply it in some filters before another
  // refuses it).
  void SetRate(float rate);
  static constexpr double kMinRate = 1.0 / 16.0;
  static constexpr double kMaxRate = 128.0;
  void SetVolume(float volume);
  float GetBalance();
  void SetBalance(float balance);
  void SetAudioDelay(std::int32_t delayMs);
  void SetAudioChannelMatrix(const float* values, std::int32_t count);

  // Members, in the documented order.
  IMediaControl* mediaControl = nullptr;
  IMediaSeeking* mediaSeeking = nullptr;
  IGraphBuilder* graphBuilder = nullptr;
  ICaptureGraphBuilder2* captureBuilder = nullptr;
  IBasicAudio* basicAudio = nullptr;
  DSMemoryRenderer* renderer = nullptr;  // the graph's; null without a video branch
  CMemStream* memStream = nullptr;       // memReader's
  CMemReader* memReader = nullptr;       // one reference
  std::uint8_t* fileData = nullptr;      // owned
  CAudioTransformFrame* audioMixer = nullptr;  // the graph's; null while not in the graph
  CAudioDelayFilter* audioDelay = nullptr;     // the graph's; null while not in the graph
  std::int32_t state = Stopped;
  std::uint32_t rotCookie = 0;
  std::int32_t durationFramesCache = 0;
  float durationSecondsCache = 0.0f;
  bool frameSeekable = false;
  IBaseFilter* sourceFilter = nullptr;

 private:
  // What BuildGraph hands to RenderVideo.
  struct VideoRequest {
    bool hasVideo;
    bool isStream;
    std::uint16_t slotCount;
    std::uint16_t readyThreshold;
    bool acceptNativeFormats;
  };
  struct SourceTypes {
    bool hasVideo = false;  // an output pin offers MEDIATYPE_Video
    bool isStream = false;  // an output pin offers MEDIATYPE_Stream
  };
  // The last call of a branch's build that failed (call null: none failed, or none was made):
  // one that set the branch up (creating or adding a filter), or RenderStream.
  struct Attempt {
    const char* call = nullptr;
    HRESULT status = S_OK;
    bool rendering = false;  // the failing call was RenderStream
    void Note(const char* what, HRESULT hr) { Record(what, hr, false); }
    void NoteRender(HRESULT hr) { Record("RenderStream", hr, true); }
    bool SetUpFailed() const { return call != nullptr && !rendering; }

   private:
    void Record(const char* what, HRESULT hr, bool render) {
      if (SUCCEEDED(hr)) return;
      call = what;
      status = hr;
      rendering = render;
    }
  };

  // Pin helpers: output pins only, in pin order then media-type order.
  static SourceTypes ProbeSourceTypes(IBaseFilter* filter);
  static GUID GetOutputSubtype(IBaseFilter* filter, REFGUID major);  // GUID_NULL: none
  // The filter's own outputs first, then depth first through the peers of its output pins.
  static bool HasOutputTypeDownstream(IBaseFilter* filter, REFGUID major);

  // t held to 0 .. the duration (to 0 .. when the duration is unknown).
  ReferenceTime ClampToMovie(ReferenceTime t);
  // Runs `seek` (the offsets and SetPositions) on a stopped graph: a paused or running one is
  // stopped first and brought back to its state afterwards.
  template <typename Seek>
  void SeekStopped(Seek&& seek);
  // The renderer's offset for the new segment of a seek to media time `target` (taken at the
  // seek's flush or at its new segment), and the offset from now on once the seek has
  // returned (clears one still pending).
  void SetOffsetAfterFlush(ReferenceTime t, ReferenceTime target);
  void SetOffsetNow(ReferenceTime t);
  bool RenderVideo(const VideoRequest& request);
  void RefreshOffsetIfStopped();
  // major: MEDIATYPE_Stream (a stream source) or MEDIATYPE_Audio. Renders through the mixer
  // when wanted; when that chain fails, the mixer is removed from the graph (audioMixer null)
  // and the audio is rendered as without it: through the delay when wanted, and when that
  // fails too, with the delay removed (audioDelay null), directly.
  bool RenderAudio(REFGUID major, bool wantDelay, bool wantMixer);
  // Removes an audio filter of ours from the graph (which destroys it) and clears the pointer.
  template <typename Filter>
  void DropAudioFilter(Filter*& filter);
  // major: MEDIATYPE_Stream (a stream source) or MEDIATYPE_Midi.
  bool RenderMidi(REFGUID major);

  // Running-object-table entry "FilterGraph %08x pid %08x" for the graph; E_POINTER for a null
  // argument, E_FAIL without a table, else the status of the last call made.
  static HRESULT AddToRot(IUnknown* graph, DWORD* cookie);
  static void RemoveFromRot(DWORD cookie);

  // Records `reason` as the failure unless one is recorded already; returns false.
  bool Fail(std::string reason);
  // The reason for a graph whose framework objects could not be created.
  std::string MissingFramework() const;
  // Why a build rendered nothing, read from the graph it left (see the top of this file).
  std::string DescribeBuildFailure(bool withAudio) const;

  std::string failure;
  Attempt creation;                    // CreateGraph's failing call
  Attempt videoAttempt, audioAttempt;  // the failing calls of the video and the audio branches
  // The bytes the memory source serves (the caller's block, or fileData), for the build's
  // failure reason; null without a memory source.
  const std::uint8_t* memoryBytes = nullptr;
  std::uint32_t memoryBytesSize = 0;
  std::basic_string<WCHAR> sourcePath;  // the file the file source opened, for the same
  std::chrono::milliseconds closeStopLimit_ = kCloseStopLimit;
};
