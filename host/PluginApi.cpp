/*
 * Opens the plug-in's shared library and turns its symbols into typed function pointers. Each
 * table of pointers has one Visit function pairing names with members; running Binder over it
 * fills the table, and running NameCollector over it lists the names, so the two cannot disagree.
 * PluginLibrary has a Windows and a dlfcn half, and supplies the resolver that the Bind functions
 * use. The library object must outlive its resolver and the pointers bound through it, since they
 * refer to code that its destructor unloads.
 */
#include "PluginApi.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <filesystem>

namespace host {
namespace {

// Calls visit(name, member) for every export, in the header's order. The one list serves
// both the binding and the names.
template <typename Visitor>
void VisitExports(FramewellApi& a, Visitor&& visit) {
  // A member added to FramewellApi needs a line here too. Without one it stays null while
  // BindExports still returns true, because the missing names and the total both come from this
  // list.
  visit("Init", a.Init);
  visit("Deinit", a.Deinit);
  visit("GetPluginVersion", a.GetPluginVersion);
  visit("GetInstanceHandle", a.GetInstanceHandle);
  visit("FreeInstanceHandle", a.FreeInstanceHandle);
  visit("SetUnityFeatures", a.SetUnityFeatures);
  visit("UnitySetGraphicsDevice", a.UnitySetGraphicsDevice);
  visit("UnityRenderEvent", a.UnityRenderEvent);
  visit("LoadMovie", a.LoadMovie);
  visit("LoadMovieFromMemory", a.LoadMovieFromMemory);
  visit("GetWidth", a.GetWidth);
  visit("GetHeight", a.GetHeight);
  visit("GetFormat", a.GetFormat);
  visit("GetFrameDuration", a.GetFrameDuration);
  visit("GetDurationFrames", a.GetDurationFrames);
  visit("GetDurationSeconds", a.GetDurationSeconds);
  visit("Play", a.Play);
  visit("Pause", a.Pause);
  visit("Stop", a.Stop);
  visit("SeekFrames", a.SeekFrames);
  visit("SeekSeconds", a.SeekSeconds);
  visit("SeekUnit", a.SeekUnit);
  visit("SetLooping", a.SetLooping);
  visit("Update", a.Update);
  visit("IsFinishedPlaying", a.IsFinishedPlaying);
  visit("IsOrientedTopDown", a.IsOrientedTopDown);
  visit("GetCurrentPositionFrames", a.GetCurrentPositionFrames);
  visit("GetCurrentPositionSeconds", a.GetCurrentPositionSeconds);
  visit("GetFrameRate", a.GetFrameRate);
  visit("GetCaptureFrameRate", a.GetCaptureFrameRate);
  visit("SetVolume", a.SetVolume);
  visit("SetAudioBalance", a.SetAudioBalance);
  visit("GetAudioBalance", a.GetAudioBalance);
  visit("SetPlaybackRate", a.SetPlaybackRate);
  visit("GetPlaybackRate", a.GetPlaybackRate);
  visit("SetAudioDelay", a.SetAudioDelay);
  visit("SetAudioChannelMatrix", a.SetAudioChannelMatrix);
  visit("SetFrameBufferSize", a.SetFrameBufferSize);
  visit("FlushBuffers", a.FlushBuffers);
  visit("IsNextFrameReadyForGrab", a.IsNextFrameReadyForGrab);
  visit("GetLastFrameBuffered", a.GetLastFrameBuffered);
  visit("GetLastFrameBufferedTime", a.GetLastFrameBufferedTime);
  visit("GetFrameFromBufferAtTime", a.GetFrameFromBufferAtTime);
  visit("GetLastFrameUploaded", a.GetLastFrameUploaded);
  visit("SetTexturePointer", a.SetTexturePointer);
  visit("GetTexturePointer", a.GetTexturePointer);
  visit("UpdateTextureGL", a.UpdateTextureGL);
  visit("GetFramePixels", a.GetFramePixels);
}

template <typename Visitor>
void VisitUnityEntryPoints(UnityEntryPoints& e, Visitor&& visit) {
  visit("UnityPluginLoad", e.UnityPluginLoad);
  visit("UnityPluginUnload", e.UnityPluginUnload);
  visit("GetRenderEventFunc", e.GetRenderEventFunc);
}

// These names are optional: BindExtensions runs the same Binder but drops its list of missing
// names.
template <typename Visitor>
void VisitExtensions(FramewellExtensions& e, Visitor&& visit) {
  visit("GetLastErrorMessage", e.GetLastErrorMessage);
  visit("SetLogFile", e.SetLogFile);
}

// Binds through `resolve`; collects the missing names into one message.
struct Binder {
  const SymbolResolver& resolve;
  // Views are enough because the names passed in are string literals, which live as long as the
  // program.
  std::vector<std::string_view> missing;

  template <typename Fn>
  void operator()(const char* name, Fn& member) {
    // Calling an empty std::function would throw, so an empty resolver makes every name count as
    // missing instead.
    void* symbol = resolve ? resolve(name) : nullptr;
    if (symbol == nullptr) {
      missing.emplace_back(name);
      // Clears a pointer left from an earlier binding, so a reused table cannot keep an address
      // from another library.
      member = nullptr;
      return;
    }
    // Fn is deduced from the member, so the signature comes from the plug-in's header; the lookup
    // itself matches the name only.
    member = reinterpret_cast<Fn>(symbol);
  }

  // With Play and Stop absent from the 48, the message reads "2 of the 48 exports are missing:
  // Play Stop". On success `error` is left as it was.
  bool Report(std::string_view what, std::size_t total, std::string& error) const {
    if (missing.empty()) return true;
    error = std::to_string(missing.size()) + " of the " + std::to_string(total) + " " +
            std::string(what) + " missing:";
    for (std::string_view name : missing) error += " " + std::string(name);
    return false;
  }
};

// Holds the list by reference, so a temporary collector still fills the caller's vector.
struct NameCollector {
  std::vector<std::string_view>& names;
  template <typename Fn>
  void operator()(const char* name, Fn&) {
    names.emplace_back(name);
  }
};

}  // namespace

// Built on the first call and kept. The local table only gives the visitor members to bind to; its
// pointers stay null and are not read.
const std::vector<std::string_view>& ExportNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    FramewellApi api;
    VisitExports(api, NameCollector{list});
    return list;
  }();
  return names;
}

const std::vector<std::string_view>& UnityEntryPointNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    UnityEntryPoints entry;
    VisitUnityEntryPoints(entry, NameCollector{list});
    return list;
  }();
  return names;
}

const std::vector<std::string_view>& ExtensionNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    FramewellExtensions extensions;
    VisitExtensions(extensions, NameCollector{list});
    return list;
  }();
  return names;
}

void BindExtensions(const SymbolResolver& resolve, FramewellExtensions& extensions) {
  Binder binder{resolve, {}};
  VisitExtensions(extensions, binder);
}

// Asks twice: a null buffer of size 0 yields the length, then a buffer one byte larger takes the
// text and its terminator. A length of 0 or less gives an empty string.
std::string LastErrorMessage(const FramewellExtensions& extensions, std::int32_t handle) {
  if (extensions.GetLastErrorMessage == nullptr) return std::string();
  const std::int32_t length = extensions.GetLastErrorMessage(handle, nullptr, 0);
  if (length <= 0) return std::string();
  std::string message(static_cast<std::size_t>(length) + 1, '\0');
  const std::int32_t now = extensions.GetLastErrorMessage(handle, message.data(), length + 1);
  // The message may change between the two calls. If the first said 5 and the second says 9, min
  // keeps 5, the characters there was room for.
  message.resize(static_cast<std::size_t>(std::min(now, length)));
  return message.c_str();  // up to the terminator, should the message have become shorter
}

bool BindExports(const SymbolResolver& resolve, FramewellApi& api, std::string& error) {
  Binder binder{resolve, {}};
  // The binder goes in as an lvalue, so the visitor works on this object and its missing list is
  // still there for Report.
  VisitExports(api, binder);
  return binder.Report("exports are", ExportNames().size(), error);
}

bool BindUnityEntryPoints(const SymbolResolver& resolve, UnityEntryPoints& entry, std::string& error) {
  Binder binder{resolve, {}};
  VisitUnityEntryPoints(entry, binder);
  return binder.Report("engine entry points are", UnityEntryPointNames().size(), error);
}

#ifdef _WIN32

// Windows: LoadLibraryW on the path (UTF-8 here, turned into UTF-16), GetProcAddress, FreeLibrary.
std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string& error) {
  // A source length of -1 makes the count include the terminator: "abc" gives 4. If the conversion
  // fails, n is 0 and the path becomes an empty string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
  HMODULE module = LoadLibraryW(wide.c_str());
  if (module == nullptr) {
    error = "LoadLibraryW failed (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(reinterpret_cast<void*>(module), path));
}

PluginLibrary::~PluginLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* PluginLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

#else

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string& error) {
  // Clears any older error, so the text read after a failed dlopen belongs to this call.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here rather than at a first call later. RTLD_LOCAL
  // keeps common names such as Init or Update from satisfying lookups by other libraries.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : ("cannot open " + path);
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle, path));
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

void* PluginLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

#endif

// Captures `this`, so it must not be called once the library object is gone.
SymbolResolver PluginLibrary::Resolver() const {
  return [this](const char* name) { return Symbol(name); };
}

#ifdef _WIN32
std::string DefaultLibraryPath() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A path that does not fit returns the full buffer size, so length == MAX_PATH means it was cut
  // and the current directory is used instead.
  const std::filesystem::path exe = length > 0 && length < MAX_PATH ? std::filesystem::path(std::wstring(buffer, length))
                                                                    : std::filesystem::current_path() / "framewell-host.exe";
  return (exe.parent_path() / "Framewell-x64.dll").lexically_normal().string();
}
#else
std::string DefaultLibraryPath() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::filesystem::path exe = length > 0 ? std::filesystem::path(std::string(buffer, length))
                                         : std::filesystem::current_path() / "framewell-host";
  // Two parent steps leave the executable's directory: /opt/x/bin/host gives
  // /opt/x/lib/libFramewell-x64.so.
  return (exe.parent_path().parent_path() / "lib" / "libFramewell-x64.so").lexically_normal().string();
}
#endif

}  // namespace host
