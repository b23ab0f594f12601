// Framewell: the plug-in's C interface, 48 functions with plain C names, and two extensions
// beyond them (at the end: GetLastErrorMessage, SetLogFile).
//
// Lifecycle
//   Init() once (initialises COM for the calling thread), GetInstanceHandle() per player, the
//   load and control calls, Update() every engine frame for each player, FreeInstanceHandle()
//   per player, Deinit() last. A handle is a small integer index; -1 is GetInstanceHandle's
//   failure value. Handles are reused lowest first after FreeInstanceHandle.
//
// Threads
//   UnitySetGraphicsDevice and UnityRenderEvent come on the engine's render thread (the thread
//   that owns the graphics context). Every other function may come from any thread (the
//   scripting thread, or a worker thread of a script that loads asynchronously), several at
//   once. Calls on one handle run one at a time; calls on different handles run side by side.
//   A call in progress when its handle is freed completes first: FreeInstanceHandle (and
//   Deinit) wait for it, close the movie and return once its graph has stopped. The render
//   event never waits for a load or a graph call, only, at worst, for one player's attach or
//   detach of its frame source and texture; no call waits for more of a render pass than one
//   player's upload. A thread needs no COM of its own: a call that needs COM brings it for its
//   length (ComForCall.h). UpdateTextureGL uses OpenGL and needs the engine's context current
//   on the calling thread. SetTexturePointer makes no OpenGL call: an OpenGL texture handed
//   over from any thread (the scripting thread has no context) is described, its size and
//   internal format read, on the render thread at its first upload.
//
// Strings
//   Movie paths are zero-terminated UTF-16 (16-bit code units, as C#'s string marshals them).
//   The extensions' strings are UTF-8: the log file's path, and the failure messages.
//
// Errors
//   Nothing is thrown and no error code is returned. A handle that names no player (negative,
//   too large, freed) makes each function return its fixed "no player" value and do nothing:
//   0, 0.0, false, null, except IsFinishedPlaying and IsOrientedTopDown (true) and
//   GetLastFrameBufferedTime and GetLastFrameUploaded (-1). A load that fails says why through
//   the GetLastErrorMessage extension.
//
// Frame memory
//   GetLastFrameBuffered and GetFrameFromBufferAtTime return pointers into the plug-in's frame
//   ring. The bytes stay valid until the player's next load, FlushBuffers, SetFrameBufferSize,
//   FreeInstanceHandle or Deinit, but the streaming thread reuses a slot once the ring laps
//   it: copy the frame out promptly (GetFramePixels copies under the plug-in's own guard).
//
// Units
//   Times are 100-nanosecond units (10,000,000 per second). Volume 0..1, balance -1..1, audio
//   delay in milliseconds, channel matrix gains in the order FL FR FC LFE BL BR SL SR.
#pragma once

#include <cstdint>

// FwChar16: one UTF-16 code unit, the platform's wide character (16-bit wchar_t on Windows).
#if defined(_WIN32)
#define FW_CALL __stdcall
#define FW_API extern "C" __declspec(dllexport)
using FwChar16 = wchar_t;
#else
#define FW_CALL
#define FW_API extern "C" __attribute__((visibility("default")))
using FwChar16 = char16_t;
#endif

// Library and handles.
FW_API bool FW_CALL Init();
FW_API void FW_CALL Deinit();
FW_API float FW_CALL GetPluginVersion();
FW_API std::int32_t FW_CALL GetInstanceHandle();
FW_API void FW_CALL FreeInstanceHandle(std::int32_t handle);

// Engine graphics.
FW_API void FW_CALL SetUnityFeatures(bool createTextures, bool directGLUpload);
FW_API void FW_CALL UnitySetGraphicsDevice(void* device, std::int32_t deviceType, std::int32_t eventType);
FW_API void FW_CALL UnityRenderEvent(std::int32_t eventId);

// Loading.
FW_API bool FW_CALL LoadMovie(std::int32_t handle, const FwChar16* path, bool loadToMemory,
                              bool acceptNativeFormats, bool useAudioDelay, bool useAudioMixer,
                              bool bufferedPlayback);
FW_API bool FW_CALL LoadMovieFromMemory(std::int32_t handle, const void* data, std::uint32_t size,
                                        bool acceptNativeFormats, bool useAudioDelay,
                                        bool useAudioMixer, bool bufferedPlayback);

// Movie properties, fixed at load.
FW_API std::int32_t FW_CALL GetWidth(std::int32_t handle);
FW_API std::int32_t FW_CALL GetHeight(std::int32_t handle);
FW_API std::int32_t FW_CALL GetFormat(std::int32_t handle);
FW_API std::int64_t FW_CALL GetFrameDuration(std::int32_t handle);
FW_API std::uint32_t FW_CALL GetDurationFrames(std::int32_t handle);
FW_API float FW_CALL GetDurationSeconds(std::int32_t handle);

// Playback control.
FW_API void FW_CALL Play(std::int32_t handle);
FW_API void FW_CALL Pause(std::int32_t handle);
FW_API void FW_CALL Stop(std::int32_t handle);
FW_API void FW_CALL SeekFrames(std::int32_t handle, std::int32_t frame);
FW_API void FW_CALL SeekSeconds(std::int32_t handle, float seconds);
FW_API void FW_CALL SeekUnit(std::int32_t handle, float fraction);
FW_API void FW_CALL SetLooping(std::int32_t handle, bool looping);
FW_API void FW_CALL Update(std::int32_t handle);
FW_API bool FW_CALL IsFinishedPlaying(std::int32_t handle);
FW_API bool FW_CALL IsOrientedTopDown(std::int32_t handle);
FW_API std::int32_t FW_CALL GetCurrentPositionFrames(std::int32_t handle);
FW_API float FW_CALL GetCurrentPositionSeconds(std::int32_t handle);
FW_API float FW_CALL GetFrameRate(std::int32_t handle);
FW_API float FW_CALL GetCaptureFrameRate(std::int32_t handle);

// Audio.
FW_API void FW_CALL SetVolume(std::int32_t handle, float volume);
FW_API void FW_CALL SetAudioBalance(std::int32_t handle, float balance);
FW_API float FW_CALL GetAudioBalance(std::int32_t handle);
// SetPlaybackRate: 1/16 (0.0625) to 128, both included; any other value (zero, negative, NaN,
// infinite, outside the range) is ignored and the movie plays on at the rate it had.
FW_API void FW_CALL SetPlaybackRate(std::int32_t handle, float rate);
FW_API float FW_CALL GetPlaybackRate(std::int32_t handle);
FW_API void FW_CALL SetAudioDelay(std::int32_t handle, std::int32_t delayMs);
// SetAudioChannelMatrix: gains in the order FL FR FC LFE BL BR SL SR; reads min(count, 8)
// floats from matrix (never more, whatever count says); gains not given are 1.0.
FW_API void FW_CALL SetAudioChannelMatrix(std::int32_t handle, const float* matrix, std::int32_t count);

// Frame ring and buffered playback.
// SetFrameBufferSize: the ring gets threshold + extra slots (a negative threshold counts as 0,
// an extra of 0 or less as 4), at most 256, and buffered playback starts once `threshold`
// frames are in it (at most the slot count - 1). Every buffered frame is dropped unless both
// values are unchanged; when the memory for the new ring cannot be had, the ring stays as it
// was. The sizes last until the next load.
FW_API void FW_CALL SetFrameBufferSize(std::int32_t handle, std::int32_t threshold, std::int32_t extra);
FW_API void FW_CALL FlushBuffers(std::int32_t handle);
FW_API bool FW_CALL IsNextFrameReadyForGrab(std::int32_t handle);
FW_API void* FW_CALL GetLastFrameBuffered(std::int32_t handle);
FW_API std::int64_t FW_CALL GetLastFrameBufferedTime(std::int32_t handle);
FW_API void* FW_CALL GetFrameFromBufferAtTime(std::int32_t handle, std::int64_t time);
FW_API std::int32_t FW_CALL GetLastFrameUploaded(std::int32_t handle);

// Textures and frame copies. OpenGL uploads are checked: one that OpenGL refuses (a texture of
// a format that cannot take the frame) returns false from UpdateTextureGL, leaves
// GetLastFrameUploaded where it was (the next render event tries again) and is logged once
// per texture. DXT frames go up in the texture's own format, linear or sRGB.
FW_API void FW_CALL SetTexturePointer(std::int32_t handle, void* nativeTexture);
FW_API void* FW_CALL GetTexturePointer(std::int32_t handle);
FW_API bool FW_CALL UpdateTextureGL(std::int32_t handle, std::int32_t glTexture, std::int32_t* frameNumber);
FW_API bool FW_CALL GetFramePixels(std::int32_t handle, void* destination, std::int32_t width,
                                   std::int32_t height, std::int32_t* frameNumber);

// ---- Extensions beyond the 48 ----
// Present in this library and not in others of its kind: bind them by name and do without
// them when they are missing.

// GetLastErrorMessage: why the player's last load failed, or an empty message after a
// successful load (and before any). One line of plain English in UTF-8 that names the movie and
// says what the media framework saw, ending in the failing call's HRESULT where a call failed,
// e.g. cannot open "/movies/a.avi": no decoder for the video stream's subtype 'ZZZZ'
// (RenderStream: 0x80040217). Each load clears the message first; closing keeps it.
// Writes at most capacity - 1 bytes of the message and a terminating zero, never cutting a UTF-8
// sequence in half (so fewer bytes may be written), and returns the message's whole length in
// bytes, without the terminator: a null buffer with capacity 0 asks for the length, and a
// buffer of length + 1 bytes takes it all. Returns 0 and writes nothing for a handle that names
// no player, a negative capacity, or a null buffer with a capacity above 0; with capacity 0 it
// writes nothing. Any thread, as the other exports that take a handle (it waits for a load in
// progress on the same player).
FW_API std::int32_t FW_CALL GetLastErrorMessage(std::int32_t handle, char* utf8, std::int32_t capacity);

// SetLogFile: turns the plug-in's log on into the file at utf8Path (a zero-terminated UTF-8 path,
// relative paths relative to the current directory), which is opened for appending and created
// when missing; the path is only opened, never interpreted. The log takes the plug-in's own log
// lines (failed loads, refused texture uploads, seeks by frame) and what the platform's
// debug-output channel carries where the plug-in can listen to it (on Linux the media
// framework's messages, which otherwise go nowhere; on Windows that channel stays a debugger's).
// A null or empty path turns the log off and closes the file. Returns true when the log is as
// asked, false when the file cannot be opened (the log then stays as it was). Off until called.
// Any thread.
FW_API bool FW_CALL SetLogFile(const char* utf8Path);
