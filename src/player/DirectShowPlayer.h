// DirectShowPlayer: what one player handle names. Holds at most one open movie (a
// DirectShowGraph whose video ends in a DSMemoryRenderer), the movie's properties, the
// playback flags, the cached audio settings, the host texture record and the buffered-playback
// clock. Every export that takes a handle forwards to the operation of the same name here.
//
// Implementation by concern:
//   DirectShowPlayer.cpp  construction, destruction, CloseMovie, property reads, clock reset
//   PlayerPlayback.cpp    playback control, seeks, Update, positions, audio settings
//   PlayerLoading.cpp     LoadMovie, LoadMovieFromMemory, FinishLoad
//   PathCheck.cpp         CheckMoviePath, DescribePathRefusal
//   PlayerFrames.cpp      frame access, texture operations, buffered clock, UploadCurrentFrame
//
// Threads and locks
//   Calls: every operation except those marked "render thread", from any thread, one at a
//   time. The caller holds `callLock` for the whole operation (the exports do so through
//   PlayerRegistry::PlayerCall; a test that drives one player from one thread may skip it).
//   Calls are the only code that creates, replaces or deletes `graph`, `renderer` and
//   `texture` or writes the frame properties, and they do so only while holding `mutex` as
//   well; so a call reads them without `mutex`, and the render thread reads them under
//   `mutex` alone.
//   Render thread: UploadCurrentFrame, CurrentFrameNumber and UpdateTextureGL from the render
//   pass, always with `mutex` held by the pass (these operations do not take it themselves);
//   the pass never takes `callLock`, so it never waits behind a load or a graph call. It
//   reads `renderer`, `texture`, the frame properties, `durationFrames` and writes the clock
//   fields, all under `mutex`.
//   `callLock` guards: moviePath, lastErrorMessage, looping, durationSeconds, volume, balance,
//   retired, and
//   (with `mutex` for writing, see above) graph, renderer, texture and the frame properties.
//   `mutex` guards: graph, renderer, texture, width, height, frameDuration, frameFormat,
//   durationFrames, bufferSlotCount, bufferReadyThreshold and the clock fields (clockStarted,
//   clockBase, clockStart, clockTicks, clockStartFrame). It is held only around what the
//   render pass touches: attaching or detaching those objects, changing them in place, one
//   player's upload.
//   Atomic (read across threads without the lock): isPlaying, frameAccessible,
//   lastUploadedFrame, lastGrabbedFrame, bufferedPlayback, loggedUploadFailure.
//   A graph detached under `mutex` is stopped and destroyed after `mutex` is released, so the
//   render thread never waits for a graph to stop. Lock order: `callLock`, then `mutex`, then
//   the renderer's lock. Streaming threads never touch the player.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class DirectShowGraph;
class DSMemoryRenderer;
class PinnedFrame;
struct GLUploadReport;
struct TextureRecord;

using ReferenceTime = std::int64_t;  // 100-ns units

// Slot count and ready threshold of the renderer's frame buffer, ordinary and buffered.
inline constexpr std::uint16_t kDefaultSlotCount = 3;
inline constexpr std::uint16_t kDefaultReadyThreshold = 0;
inline constexpr std::uint16_t kBufferedSlotCount = 4;
inline constexpr std::uint16_t kBufferedReadyThreshold = 2;
// The most slots SetFrameBufferSize gives a frame buffer (256 frames of 1920 x 1080 BGRA take
// about 2 GiB); larger requests are cut to it.
inline constexpr std::uint16_t kMaxFrameBufferSlots = 256;

// A frame found in the frame buffer by time: its bytes and its number (null and -1: none).
struct BufferedFrame {
  void* data = nullptr;
  std::int32_t frameNumber = -1;
};

class DirectShowPlayer {
 public:
  DirectShowPlayer();
  virtual ~DirectShowPlayer();  // CloseMovie
  DirectShowPlayer(const DirectShowPlayer&) = delete;
  DirectShowPlayer& operator=(const DirectShowPlayer&) = delete;

  // ---- Loading (PlayerLoading.cpp) ----
  // A load that fails, by answering false or by throwing in any step, ends in CloseMovie and
  // answers false, with the reason in lastErrorMessage; no exception leaves LoadMovie or
  // LoadMovieFromMemory. Each load clears lastErrorMessage first.
  bool LoadMovie(LPCWSTR path, bool loadToMemory, bool acceptNativeFormats,
                 bool useAudioDelay, bool useAudioMixer, bool bufferedPlayback);
  // data stays the caller's and must stay valid until the movie is closed.
  bool LoadMovieFromMemory(const void* data, std::uint32_t size, bool acceptNativeFormats,
                           bool useAudioDelay, bool useAudioMixer, bool bufferedPlayback);
  // False with the bare reason (no subject) in lastErrorMessage.
  bool FinishLoad(bool acceptNativeFormats, bool useAudioDelay, bool useAudioMixer);
  // True when the path names a non-empty file that opens for reading (PathCheck.cpp).
  static bool CheckMoviePath(LPCWSTR path);
  // Why CheckMoviePath refuses the path, in words ("it is a directory (CreateFileW:
  // 0x80070005)"), from what the file system and the platform's file API say of it.
  static std::string DescribePathRefusal(LPCWSTR path);
  // The GetLastErrorMessage export on lastErrorMessage: writes at most capacity - 1 bytes,
  // never cutting a UTF-8 sequence, and a terminating zero; returns the message's whole length
  // in bytes. A null buffer with capacity 0 asks for the length; a negative capacity, or a
  // null buffer with capacity > 0, writes nothing and returns 0.
  std::int32_t GetLastErrorMessage(char* utf8, std::int32_t capacity) const;
  static std::int32_t CopyMessage(const std::string& message, char* utf8, std::int32_t capacity);
  // Test seam: the points of a load after which the hook set below runs, each once the step
  // it names is done and only where the load reaches it. A hook that throws stands for a step
  // that throws (an allocation, a thread that cannot start).
  enum class LoadStep : std::int32_t {
    kGraphAttached,     // the opened graph is the player's
    kRendererAttached,  // the renderer and the movie's properties too (`mutex` held)
    kTextureCreated,    // the texture step is done, a texture made if asked for (`mutex` held)
    kPaused,            // the graph is paused: its streaming threads run
  };
  using LoadStepHookForTesting = void (*)(LoadStep step);
  // Process-wide; null removes the hook. The hook must not take the player's `mutex`.
  static void SetLoadStepHookForTesting(LoadStepHookForTesting hook);

  // ---- Closing and properties (DirectShowPlayer.cpp) ----
  // Closes the open movie (if any) and restores the defaults; moviePath and bufferedPlayback
  // are kept. Any number of calls is harmless.
  void CloseMovie();
  std::int32_t GetWidth() const { return width; }
  std::int32_t GetHeight() const { return height; }
  std::int32_t GetFormat() const { return frameFormat; }
  ReferenceTime GetFrameDuration() const { return frameDuration; }
  std::uint32_t GetDurationFrames() const { return durationFrames; }
  float GetDurationSeconds() const { return static_cast<float>(durationSeconds); }
  // Stops the buffered-playback clock: clockStarted false, the other clock fields 0.
  // Caller holds `mutex` (or is the constructor).
  void ResetBufferedClock();

  // ---- Playback control (PlayerPlayback.cpp) ----
  void Play();
  void Pause();
  void Stop();
  void SeekFrames(std::int32_t frame);
  void SeekSeconds(double seconds);
  void SeekUnit(double fraction);
  void Rewind();  // used by Update only
  void SetLooping(bool on);
  void Update();  // once per engine frame: the looping rule
  bool IsFinishedPlaying();
  bool IsOrientedTopDown();
  std::int32_t GetCurrentPositionFrames();
  double GetCurrentPositionSeconds();
  float GetFrameRate() const;
  void SetVolume(float volume);
  void SetAudioBalance(float balance);
  double GetAudioBalance();
  void SetPlaybackRate(float rate);
  double GetPlaybackRate();
  void SetAudioDelay(std::int32_t delayMs);
  void SetAudioChannelMatrix(const float* matrix, std::int32_t count);
  // After every seek: in buffered playback, the renderer's timeOffset = the graph's position.
  void ResyncBufferedClock();

  // ---- Frame access and buffered playback (PlayerFrames.cpp) ----
  float GetCaptureFrameRate();
  void SetFrameBufferSize(std::int32_t threshold, std::int32_t extra);
  void FlushBuffers();
  bool IsNextFrameReadyForGrab();
  void* GetLastFrameBuffered();
  ReferenceTime GetLastFrameBufferedTime();
  void* GetFrameFromBufferAtTime(ReferenceTime time);
  std::int32_t GetLastFrameUploaded() const { return lastUploadedFrame.load(); }
  BufferedFrame FrameAtTime(ReferenceTime time);
  // Render thread, `mutex` held by the render pass: uploads the frame due (newest, or by the
  // buffered-playback clock) into the player's texture, unless it is the frame uploaded last.
  void UploadCurrentFrame();
  // UploadCurrentFrame in halves, for a pass that writes several players' textures at once
  // (render thread, `mutex` held from TakeDueFrame until the upload is committed or dropped):
  // TakeDueFrame advances the clock as UploadCurrentFrame does and pins the frame it would
  // upload into `frame`, with the frame's number and plane; false (nothing pinned) when there
  // is no texture, no frame is due or it is the frame uploaded last. Once the caller has
  // written the frame into the texture, CommitUpload(number); a failed write commits nothing,
  // so the next pass uploads again.
  struct DuePlane {
    std::int32_t number = -1;
    std::int32_t rowBytes = 0;
    std::int32_t unitsAcross = 0;  // texels, or blocks' texels for the block formats
    std::int32_t rows = 0;         // rows of rowBytes (block rows for the block formats)
  };
  bool TakeDueFrame(PinnedFrame& frame, DuePlane* plane);
  void CommitUpload(std::int32_t number) { lastUploadedFrame = number; }
  // An OpenGL upload of the due frame that OpenGL refused: logged once per texture.
  void ReportRefusedUpload(const GLUploadReport& report);

  // ---- Textures and frame copies (PlayerFrames.cpp) ----
  // Number of the newest buffered frame, or -1. Render thread (mutex held) or a call.
  std::int32_t CurrentFrameNumber();
  void SetTexturePointer(void* nativeTexture);
  void* GetTexturePointer();
  // `described` (render pass only, `mutex` held): the player's texture record when glTexture
  // is its texture, whose size and format are then read once and reused; null (a call): the
  // texture's format is read at each block upload.
  bool UpdateTextureGL(std::int32_t glTexture, std::int32_t* frameNumber, TextureRecord* described = nullptr);
  bool GetFramePixels(void* destination, std::int32_t width, std::int32_t height,
                      std::int32_t* frameNumber);
  // Test seam (PlayerFrames.cpp): attaches a renderer the test owns (null detaches) as a load
  // would, taking the frame properties from it; durationFrames is the movie's length in frames.
  // The renderer must outlive the attachment (until a null attach, CloseMovie or destruction).
  void AttachRendererForTesting(DSMemoryRenderer* renderer, std::uint32_t durationFrames);

  // Serialises the calls on this player (see the top of this file); never taken by the
  // render pass.
  std::mutex callLock;
  // Guards what the render thread reads (see the top of this file).
  std::mutex mutex;
  // Set, with `callLock` held, once the player's handle has been freed and its movie closed:
  // a call that was waiting for `callLock` then finds no player.
  bool retired = false;

  // ---- Fields, in the documented order ----
  DirectShowGraph* graph = nullptr;       // owned; null when no movie is open
  DSMemoryRenderer* renderer = nullptr;   // the graph's; null without a movie or without video
  std::basic_string<WCHAR> moviePath;  // UTF-16 path of the last LoadMovie
  // Why the last load failed: one line of plain English, UTF-8, naming the movie ("cannot open
  // \"PATH\": ...") and ending in the failing call's HRESULT where a call failed. Empty after a
  // successful load and before any. Kept by CloseMovie; cleared when a load begins.
  std::string lastErrorMessage;
  std::int32_t width = 0;                 // pixels
  std::int32_t height = 0;                // rows
  ReferenceTime frameDuration = 0;        // one frame
  std::int32_t frameFormat = 0;           // FrameFormat code
  bool looping = false;
  std::atomic<bool> isPlaying{false};
  std::atomic<bool> frameAccessible{false};
  double durationSeconds = 0.0;
  std::uint32_t durationFrames = 0;
  float volume = 1.0f;
  float balance = 0.0f;
  std::atomic<std::int32_t> lastGrabbedFrame{-1};
  TextureRecord* texture = nullptr;       // owned record (the texture itself may be the host's)
  std::atomic<std::int32_t> lastUploadedFrame{-1};
  // The OpenGL texture whose refused upload was logged last (0 none): a texture that keeps
  // failing is logged once, not at every render event.
  std::atomic<std::uint32_t> loggedUploadFailure{0};
  std::uint16_t bufferSlotCount = kDefaultSlotCount;
  std::uint16_t bufferReadyThreshold = kDefaultReadyThreshold;
  std::atomic<bool> bufferedPlayback{false};
  bool clockStarted = false;
  ReferenceTime clockBase = 0;            // clockStart - one tick
  ReferenceTime clockStart = 0;           // wall clock at the start, ms x 10000
  std::uint32_t clockTicks = 0;           // ticks of 1/60 s since the start
  std::uint32_t clockStartFrame = 0;      // frame index the clock started from
};
