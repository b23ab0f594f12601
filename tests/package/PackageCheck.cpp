// fw-package-check LIBRARY MOVIE...
//
// Opens the plug-in library by path (dlopen, as the engine does), plays each movie to its end
// in real time through the exports and reads frames with GetFramePixels. Each MOVIE argument is
//   PATH,audio                      a movie without video: it loads, has a duration, and ends
//   PATH,native|decoded,FORMAT,RRGGBB
//                                   a movie of one solid colour: it loads with or without native
//                                   formats, has FrameFormat FORMAT, and its frames carry the
//                                   colour (BGRA pixels, or the first DXT block's end point)
// Prints one line per movie and a closing "N passed, N failed"; exits 0 only if all passed.
// Needs nothing but the C and C++ runtimes, so it runs on any system the package should.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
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
  return ok;
}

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
constexpr int kDxt1 = 9;
constexpr int kDxt5 = 10;
constexpr int kTolerance = 16;  // YUV 4:2:0 and RGB565 rounding of a solid colour

// The colour of a frame's top-left pixel: a BGRA pixel, or the first end point of the first
// DXT colour block (RGB565; in DXT5 the colour block follows 8 bytes of alpha).
bool FirstColour(int format, const std::uint8_t* frame, int& r, int& g, int& b) {
  if (format == kBgra) {
    b = frame[0];
    g = frame[1];
    r = frame[2];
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

// Plays one movie to its end. `summary` says what was seen and, on failure, what was wrong.
bool Check(const Api& api, const Expectation& e, std::string& summary) {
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
  std::set<std::int32_t> seen;
  int r = -1, g = -1, b = -1;
  bool colourWrong = false;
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
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LIBRARY MOVIE...\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen %s: %s\n", argv[1], dlerror());
    return 1;
  }
  Api api{};
  if (!BindAll(library, api)) return 1;
  if (!api.Init()) {
    std::fprintf(stderr, "Init failed\n");
    return 1;
  }
  std::printf("loaded %s, plug-in version %.2f\n", argv[1], api.GetPluginVersion());

  int passed = 0, failed = 0;
  for (int i = 2; i < argc; ++i) {
    Expectation e;
    std::string summary;
    const bool ok = Parse(argv[i], e) ? Check(api, e, summary) : (summary = "bad argument", false);
    std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", e.path.c_str(), summary.c_str());
    std::fflush(stdout);
    (ok ? passed : failed)++;
  }
  api.Deinit();
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
