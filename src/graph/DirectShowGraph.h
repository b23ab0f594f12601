// DirectShowGraph: one media-framework filter graph per loaded movie, built and controlled on
// the player's (scripting) thread. Streaming threads never call into it.
#pragma once

#include <cstdint>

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
  bool OpenFile(const char16_t* path, bool loadToMemory);
  bool OpenMemory(const void* data, std::uint32_t size);
  bool BuildGraph(std::uint16_t slotCount, std::uint16_t readyThreshold, bool withAudio,
                  bool acceptNativeFormats, bool useAudioDelay, bool useAudioMixer);
  void FinishBuild(bool registerInRot);
  void Close();

  // Control.
  void Run();
  void Pause();
  void Stop();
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
  void SetRate(float rate);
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
  CMemStream* memStream = nullptr;       // owned
  CMemReader* memReader = nullptr;       // one reference
  std::uint8_t* fileData = nullptr;      // owned
  CAudioTransformFrame* audioMixer = nullptr;
  CAudioDelayFilter* audioDelay = nullptr;
  std::int32_t state = Stopped;
  std::uint32_t rotCookie = 0;
  std::int32_t durationFramesCache = 0;
  float durationSecondsCache = 0.0f;
  bool frameSeekable = false;
  IBaseFilter* sourceFilter = nullptr;
};
