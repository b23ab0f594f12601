// fw-package-check [--gl] LIBRARY MOVIE...
//
// Opens the plug-in library by path (dlopen, as the engine does), plays each movie to its end
// in real time through the exports and reads frames with GetFramePixels. With --gl it also
// makes a headless OpenGL context (EGL, surfaceless platform, loaded at run time from the
// system's libEGL.so.1), registers it as the engine's device, uploads each new frame into a
// texture with UpdateTextureGL and reads the texture back. Each MOVIE argument is
//   PATH,audio                      a movie without video: it loads, has a duration, and ends
//   PATH,native|decoded,FORMAT,RRGGBB
//                                   a movie of one solid colour: it loads with or without native
//                                   formats, has FrameFormat FORMAT, and its frames carry the
//                                   colour (BGRA pixels, the first YUY2 pixel pair in BT.601
//                                   limited range, or the first DXT block's end point)
// Prints one line per movie and a closing "N passed, N failed"; exits 0 only if all passed.
// Needs nothing but the C and C++ runtimes (and, with --gl, the system's EGL loader), so it
// runs on any system the package should.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

struct Api {
  bool (*Init)();
  void (*Deinit)();
  float (*GetPluginVersion)();
  std::int32_t (*GetInstanceHandle)();
  void (*FreeInstanceHandle)(std::int32_t);
  bool (*LoadMovie)(std::int32_t, const char16_t*, bool, bool, bool, bool, bool);
  std::int32_t (*GetWidth)(std::int32_t);
  std::int32_t (*GetHeight)(std::int32_t);
  std::int32_t (*GetFormat)(std::int32_t);
  std::uint32_t (*GetDurationFrames)(std::int32_t);
  float (*GetDurationSeconds)(std::int32_t);
  void (*Play)(std::int32_t);
  void (*Update)(std::int32_t);
  bool (*IsFinishedPlaying)(std::int32_t);
  bool (*GetFramePixels)(std::int32_t, void*, std::int32_t, std::int32_t, std::int32_t*);
  void (*UnitySetGraphicsDevice)(void*, std::int32_t, std::int32_t);
  bool (*UpdateTextureGL)(std::int32_t, std::int32_t, std::int32_t*);
};

template <typename F>
bool Bind(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  if (slot == nullptr) std::fprintf(stderr, "export %s missing\n", name);
  return slot != nullptr;
}

bool BindAll(void* l, Api& a) {
  bool ok = true;
  ok &= Bind(l, "Init", a.Init);
  ok &= Bind(l, "Deinit", a.Deinit);
  ok &= Bind(l, "GetPluginVersion", a.GetPluginVersion);
  ok &= Bind(l, "GetInstanceHandle", a.GetInstanceHandle);
  ok &= Bind(l, "FreeInstanceHandle", a.FreeInstanceHandle);
  ok &= Bind(l, "LoadMovie", a.LoadMovie);
  ok &= Bind(l, "GetWidth", a.GetWidth);
  ok &= Bind(l, "GetHeight", a.GetHeight);
  ok &= Bind(l, "GetFormat", a.GetFormat);
  ok &= Bind(l, "GetDurationFrames", a.GetDurationFrames);
  ok &= Bind(l, "GetDurationSeconds", a.GetDurationSeconds);
  ok &= Bind(l, "Play", a.Play);
  ok &= Bind(l, "Update", a.Update);
  ok &= Bind(l, "IsFinishedPlaying", a.IsFinishedPlaying);
  ok &= Bind(l, "GetFramePixels", a.GetFramePixels);
  ok &= Bind(l, "UnitySetGraphicsDevice", a.UnitySetGraphicsDevice);
  ok &= Bind(l, "UpdateTextureGL", a.UpdateTextureGL);
  return ok;
}

// A headless OpenGL context on the system's EGL (Mesa's surfaceless platform), with the few GL
// calls the check needs, all looked up at run time.
struct Gl {
  using Proc = void* (*)(const char*);
  unsigned (*GetError)();
  void (*GenTextures)(int, unsigned*);
  void (*DeleteTextures)(int, const unsigned*);
  void (*BindTexture)(unsigned, unsigned);
  void (*TexParameteri)(unsigned, unsigned, int);
  void (*TexImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*);
  void (*CompressedTexImage2D)(unsigned, int, unsigned, int, int, int, int, const void*);
  void (*GetTexImage)(unsigned, int, unsigned, unsigned, void*);
  void (*GetCompressedTexImage)(unsigned, int, void*);

  static constexpr unsigned kTexture2D = 0x0DE1, kRgba8 = 0x8058, kBgra = 0x80E1, kUnsignedByte = 0x1401,
                            kDxt1 = 0x83F0, kDxt5 = 0x83F3, kMinFilter = 0x2801, kMagFilter = 0x2800,
                            kNearest = 0x2600;

  // Makes the context current on the calling thread; on failure says why.
  bool Open(std::string& why) {
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (egl == nullptr) {
      why = std::string("libEGL.so.1: ") + dlerror();
      return false;
    }
    auto getProc = reinterpret_cast<Proc>(dlsym(egl, "eglGetProcAddress"));
    if (getProc == nullptr) {
      why = "no eglGetProcAddress";
      return false;
    }
    using Display = void*;
    auto getDisplay = reinterpret_cast<Display (*)(unsigned, void*, const std::intptr_t*)>(getProc("eglGetPlatformDisplayEXT"));
    auto initialise = reinterpret_cast<unsigned (*)(Display, int*, int*)>(getProc("eglInitialize"));
    auto bindApi = reinterpret_cast<unsigned (*)(unsigned)>(getProc("eglBindAPI"));
    auto chooseConfig = reinterpret_cast<unsigned (*)(Display, const int*, void**, int, int*)>(getProc("eglChooseConfig"));
    auto createContext = reinterpret_cast<void* (*)(Display, void*, void*, const int*)>(getProc("eglCreateContext"));
    auto makeCurrent = reinterpret_cast<unsigned (*)(Display, void*, void*, void*)>(getProc("eglMakeCurrent"));
    if (!getDisplay || !initialise || !bindApi || !chooseConfig || !createContext || !makeCurrent) {
      why = "EGL lacks eglGetPlatformDisplayEXT or a core function";
      return false;
    }
    constexpr unsigned kSurfacelessMesa = 0x31DD, kOpenGlApi = 0x30A2;
    constexpr int kNone = 0x3038;
    Display display = getDisplay(kSurfacelessMesa, nullptr, nullptr);
    int major = 0, minor = 0;
    if (display == nullptr || !initialise(display, &major, &minor)) {
      why = "no surfaceless EGL display";
      return false;
    }
    const int want[] = {0x3033 /* SURFACE_TYPE */, 0x0001 /* PBUFFER */, 0x3040 /* RENDERABLE_TYPE */,
                        0x0008 /* OPENGL */, 0x3024, 8, 0x3023, 8, 0x3022, 8, 0x3021, 8, kNone};
    void* config = nullptr;
    int count = 0;
    const int none[] = {kNone};
    void* context = nullptr;
    if (!bindApi(kOpenGlApi) || !chooseConfig(display, want, &config, 1, &count) || count < 1 ||
        (context = createContext(display, config, nullptr, none)) == nullptr ||
        !makeCurrent(display, nullptr, nullptr, context)) {
      why = "no OpenGL context on the surfaceless display";
      return false;
    }
    bool ok = true;
    auto load = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(getProc(name));
      ok &= slot != nullptr;
    };
    load(GetError, "glGetError");
    load(GenTextures, "glGenTextures");
    load(DeleteTextures, "glDeleteTextures");
    load(BindTexture, "glBindTexture");
    load(TexParameteri, "glTexParameteri");
    load(TexImage2D, "glTexImage2D");
    load(CompressedTexImage2D, "glCompressedTexImage2D");
    load(GetTexImage, "glGetTexImage");
    load(GetCompressedTexImage, "glGetCompressedTexImage");
    if (!ok) why = "a GL entry point is missing";
    return ok;
  }

  // A texture of the frame's size and format (BGRA, DXT1 or DXT5).
  unsigned MakeTexture(int format, int width, int height) {
    unsigned name = 0;
    GenTextures(1, &name);
    BindTexture(kTexture2D, name);
    TexParameteri(kTexture2D, kMinFilter, static_cast<int>(kNearest));
    TexParameteri(kTexture2D, kMagFilter, static_cast<int>(kNearest));
    if (format == kDxt1Format || format == kDxt5Format) {
      const int bytes = ((width + 3) / 4) * ((height + 3) / 4) * (format == kDxt1Format ? 8 : 16);
      std::vector<std::uint8_t> zero(static_cast<std::size_t>(bytes));
      CompressedTexImage2D(kTexture2D, 0, format == kDxt1Format ? kDxt1 : kDxt5, width, height, 0, bytes, zero.data());
    } else {
      TexImage2D(kTexture2D, 0, static_cast<int>(kRgba8), width, height, 0, kBgra, kUnsignedByte, nullptr);
    }
    return name;
  }

  // The texture's bytes as the frame's layout has them.
  void Read(unsigned name, int format, std::vector<std::uint8_t>& out) {
    BindTexture(kTexture2D, name);
    if (format == kDxt1Format || format == kDxt5Format)
      GetCompressedTexImage(kTexture2D, 0, out.data());
    else
      GetTexImage(kTexture2D, 0, kBgra, kUnsignedByte, out.data());
  }

  static constexpr int kDxt1Format = 9, kDxt5Format = 10;
};

struct Expectation {
  std::string path;
  bool audioOnly = false;
  bool native = false;
  int format = 0;
  int red = 0, green = 0, blue = 0;
};

bool Parse(const std::string& arg, Expectation& e) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = arg.find(',', start);
    fields.push_back(arg.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  e.path = fields[0];
  if (fields.size() == 2 && fields[1] == "audio") {
    e.audioOnly = true;
    return true;
  }
  if (fields.size() != 4 || (fields[1] != "native" && fields[1] != "decoded") || fields[3].size() != 6) return false;
  e.native = fields[1] == "native";
  e.format = std::atoi(fields[2].c_str());
  const unsigned long rgb = std::strtoul(fields[3].c_str(), nullptr, 16);
  e.red = static_cast<int>((rgb >> 16) & 0xFF);
  e.green = static_cast<int>((rgb >> 8) & 0xFF);
  e.blue = static_cast<int>(rgb & 0xFF);
  return true;
}

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

constexpr int kBgra = 0;
constexpr int kYuy2 = 1;
constexpr int kDxt1 = 9;
constexpr int kDxt5 = 10;
constexpr int kTolerance = 16;  // YUV 4:2:0 and RGB565 rounding of a solid colour

// The colour of a frame's top-left pixel: a BGRA pixel, a YUY2 pixel pair (Y0 U Y1 V, BT.601
// limited range, as the sample movies are encoded), or the first end point of the first DXT
// colour block (RGB565; in DXT5 the colour block follows 8 bytes of alpha).
bool FirstColour(int format, const std::uint8_t* frame, int& r, int& g, int& b) {
  if (format == kBgra) {
    b = frame[0];
    g = frame[1];
    r = frame[2];
    return true;
  }
  if (format == kYuy2) {
    const double y = 1.164 * (frame[0] - 16), u = frame[1] - 128.0, v = frame[3] - 128.0;
    const auto clamp = [](double x) { return x < 0 ? 0 : x > 255 ? 255 : static_cast<int>(x + 0.5); };
    r = clamp(y + 1.596 * v);
    g = clamp(y - 0.391 * u - 0.813 * v);
    b = clamp(y + 2.018 * u);
    return true;
  }
  if (format == kDxt1 || format == kDxt5) {
    const std::uint8_t* block = format == kDxt5 ? frame + 8 : frame;
    const unsigned c = block[0] | (block[1] << 8);
    r = static_cast<int>(((c >> 11) & 31) * 255 / 31);
    g = static_cast<int>(((c >> 5) & 63) * 255 / 63);
    b = static_cast<int>((c & 31) * 255 / 31);
    return true;
  }
  return false;
}

bool Near(int a, int b) { return std::abs(a - b) <= kTolerance; }

// Plays one movie to its end (with `gl`, also through a texture). `summary` says what was seen
// and, on failure, what was wrong.
bool Check(const Api& api, Gl* gl, const Expectation& e, std::string& summary) {
  char text[256];
  const std::int32_t h = api.GetInstanceHandle();
  if (h < 0) {
    summary = "GetInstanceHandle failed";
    return false;
  }
  struct Free {
    const Api& api;
    std::int32_t h;
    ~Free() { api.FreeInstanceHandle(h); }
  } release{api, h};

  const std::u16string path = Utf16(e.path);
  if (!api.LoadMovie(h, path.c_str(), false, e.native, false, false, false)) {
    summary = "LoadMovie failed";
    return false;
  }
  const int width = api.GetWidth(h), height = api.GetHeight(h), format = api.GetFormat(h);
  const std::uint32_t frames = api.GetDurationFrames(h);
  const float seconds = api.GetDurationSeconds(h);
  if (!(seconds > 0.5f && seconds < 10.0f)) {
    std::snprintf(text, sizeof text, "duration %.2f s", seconds);
    summary = text;
    return false;
  }
  if (!e.audioOnly) {
    if (width <= 0 || height <= 0 || format != e.format || frames < 2) {
      std::snprintf(text, sizeof text, "%dx%d FrameFormat %d (expected %d), %u frames", width, height, format, e.format,
                    frames);
      summary = text;
      return false;
    }
  }

  std::vector<std::uint8_t> pixels(e.audioOnly ? 4 : static_cast<std::size_t>(width) * height * 4);
  std::set<std::int32_t> seen, uploaded;
  int r = -1, g = -1, b = -1;
  bool colourWrong = false, textureWrong = false;
  unsigned texture = 0;
  std::vector<std::uint8_t> readBack;
  if (gl != nullptr && !e.audioOnly) {
    texture = gl->MakeTexture(format, width, height);
    readBack.resize(pixels.size());
  }
  api.Play(h);
  // Engine frames at about 100 per second until the movie ends; the bound only stops a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 20.0);
  bool finished = false;
  while (std::chrono::steady_clock::now() < deadline) {
    api.Update(h);
    if (!e.audioOnly) {
      std::int32_t frame = -1;
      if (api.GetFramePixels(h, pixels.data(), width, height, &frame) && frame >= 0 && seen.insert(frame).second) {
        if (!FirstColour(format, pixels.data(), r, g, b) || !Near(r, e.red) || !Near(g, e.green) || !Near(b, e.blue))
          colourWrong = true;
      }
      if (texture != 0 && api.UpdateTextureGL(h, static_cast<std::int32_t>(texture), &frame) && frame >= 0 &&
          uploaded.insert(frame).second) {
        gl->Read(texture, format, readBack);
        int tr = -1, tg = -1, tb = -1;
        if (gl->GetError() != 0 || !FirstColour(format, readBack.data(), tr, tg, tb) || !Near(tr, e.red) ||
            !Near(tg, e.green) || !Near(tb, e.blue))
          textureWrong = true;
      }
    }
    if (api.IsFinishedPlaying(h)) {
      finished = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  if (e.audioOnly) {
    std::snprintf(text, sizeof text, "audio only, %.2f s", seconds);
  } else {
    std::snprintf(text, sizeof text, "%dx%d FrameFormat %d, %zu of %u frames read, colour %02x%02x%02x", width, height,
                  format, seen.size(), frames, r & 0xFF, g & 0xFF, b & 0xFF);
  }
  summary = text;
  if (texture != 0) {
    std::snprintf(text, sizeof text, ", %zu uploaded to a texture", uploaded.size());
    summary += text;
    gl->DeleteTextures(1, &texture);
  }
  if (!finished) {
    summary += ": did not finish playing";
    return false;
  }
  if (!e.audioOnly) {
    // Frames are read as the engine would, the newest one each engine frame: on a busy machine
    // some are skipped, but most of the movie must arrive.
    if (seen.size() * 2 < frames) {
      summary += ": too few frames";
      return false;
    }
    if (colourWrong) {
      std::snprintf(text, sizeof text, ": a frame's colour is not %02x%02x%02x", e.red, e.green, e.blue);
      summary += text;
      return false;
    }
    if (texture != 0 && (textureWrong || uploaded.size() * 2 < frames)) {
      summary += textureWrong ? ": a texture read back wrong" : ": too few frames uploaded";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool withGl = argc > 1 && std::strcmp(argv[1], "--gl") == 0;
  if (withGl) ++first;
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: %s [--gl] LIBRARY MOVIE...\n", argv[0]);
    return 2;
  }
  const char* path = argv[first];
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    return 1;
  }
  Api api{};
  if (!BindAll(library, api)) return 1;
  if (!api.Init()) {
    std::fprintf(stderr, "Init failed\n");
    return 1;
  }
  std::printf("loaded %s, plug-in version %.2f\n", path, api.GetPluginVersion());

  int passed = 0, failed = 0;
  Gl gl{};
  if (withGl) {
    std::string why;
    const bool ok = gl.Open(why);
    std::printf("%s OpenGL context on EGL (surfaceless)%s%s\n", ok ? "ok  " : "FAIL", ok ? "" : ": ", why.c_str());
    (ok ? passed : failed)++;
    if (!ok) {
      std::printf("%d passed, %d failed\n", passed, failed);
      return 1;
    }
    // The engine's OpenGL device, registered on this thread, which has the context.
    constexpr std::int32_t kOpenGl = 0, kInitialize = 0;
    api.UnitySetGraphicsDevice(nullptr, kOpenGl, kInitialize);
  }
  for (int i = first + 1; i < argc; ++i) {
    Expectation e;
    std::string summary;
    const bool ok = Parse(argv[i], e) ? Check(api, withGl ? &gl : nullptr, e, summary) : (summary = "bad argument", false);
    std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", e.path.c_str(), summary.c_str());
    std::fflush(stdout);
    (ok ? passed : failed)++;
  }
  api.Deinit();
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
