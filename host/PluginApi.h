// The plug-in's exports, bound by name from a library opened with dlopen (LoadLibraryW on
// Windows), as the engine binds them. The function types come from the plug-in's own public header, so a signature that
// changes there changes here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/Framewell.h"
#include "plugin/UnityInterfaces.h"

namespace host {

// The 48 exports. Every member is non-null after a successful BindExports.
struct FramewellApi {
  decltype(&::Init) Init = nullptr;
  decltype(&::Deinit) Deinit = nullptr;
  decltype(&::GetPluginVersion) GetPluginVersion = nullptr;
  decltype(&::GetInstanceHandle) GetInstanceHandle = nullptr;
  decltype(&::FreeInstanceHandle) FreeInstanceHandle = nullptr;
  decltype(&::SetUnityFeatures) SetUnityFeatures = nullptr;
  decltype(&::UnitySetGraphicsDevice) UnitySetGraphicsDevice = nullptr;
  decltype(&::UnityRenderEvent) UnityRenderEvent = nullptr;
  decltype(&::LoadMovie) LoadMovie = nullptr;
  decltype(&::LoadMovieFromMemory) LoadMovieFromMemory = nullptr;
  decltype(&::GetWidth) GetWidth = nullptr;
  decltype(&::GetHeight) GetHeight = nullptr;
  decltype(&::GetFormat) GetFormat = nullptr;
  decltype(&::GetFrameDuration) GetFrameDuration = nullptr;
  decltype(&::GetDurationFrames) GetDurationFrames = nullptr;
  decltype(&::GetDurationSeconds) GetDurationSeconds = nullptr;
  decltype(&::Play) Play = nullptr;
  decltype(&::Pause) Pause = nullptr;
  decltype(&::Stop) Stop = nullptr;
  decltype(&::SeekFrames) SeekFrames = nullptr;
  decltype(&::SeekSeconds) SeekSeconds = nullptr;
  decltype(&::SeekUnit) SeekUnit = nullptr;
  decltype(&::SetLooping) SetLooping = nullptr;
  decltype(&::Update) Update = nullptr;
  decltype(&::IsFinishedPlaying) IsFinishedPlaying = nullptr;
  decltype(&::IsOrientedTopDown) IsOrientedTopDown = nullptr;
  decltype(&::GetCurrentPositionFrames) GetCurrentPositionFrames = nullptr;
  decltype(&::GetCurrentPositionSeconds) GetCurrentPositionSeconds = nullptr;
  decltype(&::GetFrameRate) GetFrameRate = nullptr;
  decltype(&::GetCaptureFrameRate) GetCaptureFrameRate = nullptr;
  decltype(&::SetVolume) SetVolume = nullptr;
  decltype(&::SetAudioBalance) SetAudioBalance = nullptr;
  decltype(&::GetAudioBalance) GetAudioBalance = nullptr;
  decltype(&::SetPlaybackRate) SetPlaybackRate = nullptr;
  decltype(&::GetPlaybackRate) GetPlaybackRate = nullptr;
  decltype(&::SetAudioDelay) SetAudioDelay = nullptr;
  decltype(&::SetAudioChannelMatrix) SetAudioChannelMatrix = nullptr;
  decltype(&::SetFrameBufferSize) SetFrameBufferSize = nullptr;
  decltype(&::FlushBuffers) FlushBuffers = nullptr;
  decltype(&::IsNextFrameReadyForGrab) IsNextFrameReadyForGrab = nullptr;
  decltype(&::GetLastFrameBuffered) GetLastFrameBuffered = nullptr;
  decltype(&::GetLastFrameBufferedTime) GetLastFrameBufferedTime = nullptr;
  decltype(&::GetFrameFromBufferAtTime) GetFrameFromBufferAtTime = nullptr;
  decltype(&::GetLastFrameUploaded) GetLastFrameUploaded = nullptr;
  decltype(&::SetTexturePointer) SetTexturePointer = nullptr;
  decltype(&::GetTexturePointer) GetTexturePointer = nullptr;
  decltype(&::UpdateTextureGL) UpdateTextureGL = nullptr;
  decltype(&::GetFramePixels) GetFramePixels = nullptr;
};

// The engine's current entry points; bound only when --unity-interface asks for them.
struct UnityEntryPoints {
  decltype(&::UnityPluginLoad) UnityPluginLoad = nullptr;
  decltype(&::UnityPluginUnload) UnityPluginUnload = nullptr;
  decltype(&::GetRenderEventFunc) GetRenderEventFunc = nullptr;
};

// The plug-in's extensions beyond the 48: bound when the library has them, null otherwise.
struct FramewellExtensions {
  decltype(&::GetLastErrorMessage) GetLastErrorMessage = nullptr;
  decltype(&::SetLogFile) SetLogFile = nullptr;
};

// Looks a name up in a library; null when the library has no such symbol.
using SymbolResolver = std::function<void*(const char* name)>;

// The 48 export names, in the order of the plug-in's header.
const std::vector<std::string_view>& ExportNames();
// The three names of the current engine entry points.
const std::vector<std::string_view>& UnityEntryPointNames();
// The two names of the extensions.
const std::vector<std::string_view>& ExtensionNames();

// Binds every export. On failure returns false and names every missing export in `error`;
// `api` is then partly filled and must not be used.
bool BindExports(const SymbolResolver& resolve, FramewellApi& api, std::string& error);
bool BindUnityEntryPoints(const SymbolResolver& resolve, UnityEntryPoints& entry, std::string& error);
// Binds the extensions the library has; the others stay null.
void BindExtensions(const SymbolResolver& resolve, FramewellExtensions& extensions);
// Why the player's last load failed, as the plug-in says it (GetLastErrorMessage); empty when
// the library lacks the extension or has no message.
std::string LastErrorMessage(const FramewellExtensions& extensions, std::int32_t handle);

// A shared library opened with dlopen (RTLD_NOW | RTLD_LOCAL), or LoadLibraryW on Windows, closed
// on destruction.
class PluginLibrary {
 public:
  // Null with a message (dlerror's text, or the Windows error code) when the file cannot be opened.
  static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string& error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  void* Symbol(const char* name) const;
  SymbolResolver Resolver() const;
  const std::string& Path() const { return path_; }

 private:
  PluginLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

// The library beside the executable: <dir of the executable>/../lib/libFramewell-x64.so, and on
// Windows <dir of the executable>/Framewell-x64.dll (where the cross-build puts both).
std::string DefaultLibraryPath();

}  // namespace host
