// The shipped shaders' conversions against FFmpeg's, on real frames.
//
// bindings/shaders/FramewellColor.hlsl is compiled at build time by glslang (HLSL to SPIR-V) and
// spirv-cross (SPIR-V to GLSL), once per fragment function and colour space (see CMakeLists.txt).
// Each case here loads a movie through the built plug-in with native formats, takes the frames
// it delivers (DXT blocks, packed YUV, BGRA) with GetFramePixels, puts them into an OpenGL
// texture as the engine would (linear for YCoCg and YUV data; sRGB for colour in a Linear
// project), draws the frame with the shader into a framebuffer of the frame's size and reads it
// back. The result must match FFmpeg's own conversion of the same frame to RGBA within a few
// 8-bit levels: both sides decode DXT blocks and round YUV arithmetic their own way.
//
// Colour spaces: the gamma variant is drawn into an RGBA8 framebuffer and compared directly.
// The linear variant (a Linear project) returns linear light, drawn into an sRGB framebuffer
// with GL_FRAMEBUFFER_SRGB, as the engine's render targets encode it; read back, it must match
// FFmpeg's values just the same.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MediaFixtures.h"
#include "PluginApi.h"
#include "platform/gl/HeadlessGLContext.h"

namespace {

constexpr GLenum kDxt1 = 0x83F0;       // GL_COMPRESSED_RGB_S3TC_DXT1_EXT
constexpr GLenum kDxt5 = 0x83F3;       // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
constexpr GLenum kSrgbDxt1 = 0x8C4C;   // GL_COMPRESSED_SRGB_S3TC_DXT1_EXT
constexpr GLenum kSrgbDxt5 = 0x8C4F;   // GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT

enum class Space { kGamma, kLinear };

// The frame as the plug-in delivers it, with what the shader needs to know of it.
struct PluginFrame {
  int width = 0, height = 0, format = -1, number = -1;
  bool topDown = true;
  std::vector<std::uint8_t> bytes;  // the frame's rows (block rows for DXT), packed
};

std::vector<std::uint8_t> RunTool(const std::string& command) {
  std::vector<std::uint8_t> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.insert(out.end(), chunk, chunk + n);
  pclose(pipe);
  return out;
}

// Frame `index` of `path` converted by FFmpeg to RGBA (top row first); `filter` goes before the
// conversion (the YUV matrix and range FFmpeg is to assume).
std::vector<std::uint8_t> FfmpegRgba(const std::string& path, const std::string& filter, int index, int width,
                                     int height) {
  std::string vf = "select=eq(n\\," + std::to_string(index) + ")";
  if (!filter.empty()) vf += "," + filter;
  const auto raw = RunTool(std::string(FW_FFMPEG_TOOL) + " -nostdin -loglevel error -i '" + path + "' -vf '" + vf +
                           ",format=rgba' -frames:v 1 -f rawvideo -");
  if (raw.size() != static_cast<std::size_t>(width) * height * 4) return {};
  return raw;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The built plug-in, opened from outside as the engine opens it.
class Plugin {
 public:
  bool Open(std::string& error) {
    library_ = host::PluginLibrary::Open(FW_LIBRARY_PATH, error);
    if (!library_ || !host::BindExports(library_->Resolver(), api_, error)) return false;
    if (!api_.Init()) {
      error = "Init failed";
      return false;
    }
    return true;
  }
  ~Plugin() {
    if (library_ && api_.Deinit) api_.Deinit();
  }

  // Loads `path` with native formats and takes frame `index` (paused, after a seek).
  bool Frame(const std::string& path, int index, PluginFrame& frame, std::string& error) {
    const std::int32_t h = api_.GetInstanceHandle();
    struct Free {
      const host::FramewellApi& api;
      std::int32_t h;
      ~Free() { api.FreeInstanceHandle(h); }
    } free{api_, h};
    std::u16string wide(path.begin(), path.end());
    if (!api_.LoadMovie(h, wide.c_str(), false, true, false, false, false)) {
      error = "LoadMovie failed: " + path;
      return false;
    }
    frame.width = api_.GetWidth(h);
    frame.height = api_.GetHeight(h);
    frame.format = api_.GetFormat(h);
    frame.topDown = api_.IsOrientedTopDown(h);
    // Rows GetFramePixels copies, and their width in 4-byte units: the frame's own row bytes.
    int units = frame.width, rows = frame.height;
    switch (frame.format) {
      case 1: case 2: case 3: case 4: units = frame.width / 2; break;
      case 9: units = (frame.width + 3) / 4 * 2; rows = (frame.height + 3) / 4; break;
      case 10: case 11: units = (frame.width + 3) / 4 * 4; rows = (frame.height + 3) / 4; break;
      default: break;
    }
    frame.bytes.assign(static_cast<std::size_t>(units) * 4 * rows, 0);
    api_.SeekFrames(h, index);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The plug-in offers no completion signal for a seek: poll the frame it hands out.
    while (std::chrono::steady_clock::now() < deadline) {
      api_.Update(h);
      std::int32_t n = -1;
      if (api_.GetFramePixels(h, frame.bytes.data(), units, rows, &n) && n == index) {
        frame.number = n;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    error = "frame " + std::to_string(index) + " never arrived";
    return false;
  }

 private:
  std::unique_ptr<host::PluginLibrary> library_;
  host::FramewellApi api_;
};

// One row of the table: a movie, the fragment function, the properties the component sets.
struct Case {
  const char* name;
  const char* movie;        // under the fixture folder; "" for the generated bottom-up AVI
  const char* entry;        // YCoCg, Packed422, PassThrough
  int frameFormat;          // what the plug-in must deliver
  const char* ffmpegFilter; // how FFmpeg is told the movie's YUV matrix and range
  float layout;             // _PackedLayout
  float kr, kb;             // _LumaCoefficients
  int maxError;             // largest difference allowed in any channel of any pixel, in 8-bit levels
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

constexpr float kBt601Kr = 0.299f, kBt601Kb = 0.114f, kBt709Kr = 0.2126f, kBt709Kb = 0.0722f;
// FFmpeg's conversion told the matrix and range, with accurate rounding and each pixel's chroma
// taken from its own pair, as the shader takes it (FFmpeg's default fast path is up to 3 levels
// off the exact matrix, its default chroma interpolation blends neighbouring pairs).
#define FW_SCALE(matrix) "scale=in_color_matrix=" matrix ":in_range=limited:flags=neighbor+accurate_rnd+full_chroma_int"
constexpr const char* kBt601 = FW_SCALE("bt601");
constexpr const char* kBt709 = FW_SCALE("bt709");
#undef FW_SCALE

// Tolerances: YUV, 2 levels (FFmpeg's fixed point against the shader's float arithmetic, then
// the sRGB round trip of a Linear project); DXT
// colour, 2 levels (the two decoders interpolate 5- and 6-bit endpoints with their own
// rounding); scaled YCoCg, 4 levels (the endpoint rounding of three channels, divided by the
// scale and summed).
const Case kCases[] = {
    {"HapQ", "shaders/hapq_256x144.mov", "YCoCg", 11, "", 0, 0, 0, 4},
    {"Yuy2Bt601", "shaders/yuy2_320x240.avi", "Packed422", 1, kBt601, 1, kBt601Kr, kBt601Kb, 2},
    {"UyvyBt601", "shaders/uyvy_320x240.avi", "Packed422", 2, kBt601, 2, kBt601Kr, kBt601Kb, 2},
    {"YvyuBt601", "shaders/yvyu_320x240.avi", "Packed422", 3, kBt601, 3, kBt601Kr, kBt601Kb, 2},
    {"HdycBt709", "shaders/hdyc_320x240.avi", "Packed422", 4, kBt709, 4, kBt709Kr, kBt709Kb, 2},
    {"Yuy2Rows576Bt601", "shaders/yuy2_720x576.avi", "Packed422", 1, kBt601, 1, kBt601Kr, kBt601Kb, 2},
    {"UyvyRows720Bt709", "shaders/uyvy_1280x720.avi", "Packed422", 2, kBt709, 2, kBt709Kr, kBt709Kb, 2},
    {"HapDxt1", "shaders/hap_256x144.mov", "PassThrough", 9, "", 0, 0, 0, 2},
    {"HapAlphaDxt5", "shaders/hapalpha_256x144.mov", "PassThrough", 10, "", 0, 0, 0, 2},
    {"BgraTopDown", "media/bgra_topdown_64x48.avi", "PassThrough", 0, "", 0, 0, 0, 1},
    {"BgraBottomUp", "", "PassThrough", 0, "", 0, 0, 0, 1},
};

class ShaderConversion : public ::testing::TestWithParam<std::tuple<Case, Space>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.Create()) << context_.Error();
    const GLenum status = glewInit();
    // Debian's GLEW is built for GLX: under EGL it loads every entry point, then reports that
    // there is no GLX display.
    ASSERT_TRUE(status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY) << glewGetErrorString(status);
    std::string error;
    ASSERT_TRUE(plugin_.Open(error)) << error;
  }
  void TearDown() override {
    if (program_ != 0) glDeleteProgram(program_);
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    if (target_ != 0) glDeleteTextures(1, &target_);
    if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
    if (buffer_ != 0) glDeleteBuffers(1, &buffer_);
    if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
  }

  GLuint Compile(GLenum stage, const std::string& source) {
    const GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[4096] = {};
      glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      ADD_FAILURE() << "compiling:\n" << log;
    }
    return shader;
  }

  // The program of the test's vertex stage (one triangle over the framebuffer, uv 0..1 from its
  // bottom-left corner, as a quad's uv in the engine) and the generated fragment stage.
  bool Link(const std::string& fragmentSource) {
    static const char* kVertex =
        "#version 330\n"
        "out vec2 uv;\n"
        "void main() {\n"
        "  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
        "  uv = p * 0.5 + 0.5;\n"
        "  gl_Position = vec4(p, 0.0, 1.0);\n"
        "}\n";
    program_ = glCreateProgram();
    const GLuint vs = Compile(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, fragmentSource);
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[4096] = {};
      glGetProgramInfoLog(program_, sizeof log, nullptr, log);
      ADD_FAILURE() << "linking:\n" << log;
    }
    return ok != 0;
  }

  // Sets the material properties in the shader's uniform block (spirv-cross names it after
  // HLSL's global constant buffer).
  void SetProperties(const std::vector<std::pair<std::string, std::vector<float>>>& values) {
    const GLuint block = glGetUniformBlockIndex(program_, "_Global");
    ASSERT_NE(block, GL_INVALID_INDEX);
    GLint size = 0;
    glGetActiveUniformBlockiv(program_, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size), 0);
    for (const auto& [name, value] : values) {
      const std::string full = "_Global." + name;
      const char* names[] = {full.c_str()};
      GLuint index = GL_INVALID_INDEX;
      glGetUniformIndices(program_, 1, names, &index);
      ASSERT_NE(index, GL_INVALID_INDEX) << full;
      GLint offset = 0;
      glGetActiveUniformsiv(program_, 1, &index, GL_UNIFORM_OFFSET, &offset);
      ASSERT_LE(offset + value.size() * sizeof(float), data.size());
      std::memcpy(data.data() + offset, value.data(), value.size() * sizeof(float));
    }
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_UNIFORM_BUFFER, buffer_);
    glBufferData(GL_UNIFORM_BUFFER, size, data.data(), GL_STATIC_DRAW);
    glUniformBlockBinding(program_, block, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer_);
  }

  // The frame's texture, made as the component makes it: linear for data, sRGB for colour in a
  // Linear project. Point sampling for packed YUV.
  void MakeTexture(const PluginFrame& frame, Space space) {
    const bool srgb = space == Space::kLinear && (frame.format == 0 || frame.format == 9 || frame.format == 10);
    glGenTextures(1, &texture_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    const bool packed = frame.format >= 1 && frame.format <= 4;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, packed ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, packed ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const auto size = static_cast<GLsizei>(frame.bytes.size());
    switch (frame.format) {
      case 9:
        glCompressedTexImage2D(GL_TEXTURE_2D, 0, srgb ? kSrgbDxt1 : kDxt1, frame.width, frame.height, 0, size,
                               frame.bytes.data());
        break;
      case 10: case 11:
        glCompressedTexImage2D(GL_TEXTURE_2D, 0, srgb ? kSrgbDxt5 : kDxt5, frame.width, frame.height, 0, size,
                               frame.bytes.data());
        break;
      default:
        glTexImage2D(GL_TEXTURE_2D, 0, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, packed ? frame.width / 2 : frame.width,
                     frame.height, 0, GL_BGRA, GL_UNSIGNED_BYTE, frame.bytes.data());
        break;
    }
  }

  // Draws the frame at its own size and reads the result back, top row first.
  std::vector<std::uint8_t> Draw(int width, int height, Space space) {
    glGenTextures(1, &target_);
    glBindTexture(GL_TEXTURE_2D, target_);
    glTexImage2D(GL_TEXTURE_2D, 0, space == Space::kLinear ? GL_SRGB8_ALPHA8 : GL_RGBA8, width, height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    if (space == Space::kLinear) glEnable(GL_FRAMEBUFFER_SRGB);
    glViewport(0, 0, width, height);
    glGenVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_);
    glUseProgram(program_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisable(GL_FRAMEBUFFER_SRGB);
    std::vector<std::uint8_t> bottomUp(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<std::uint8_t> topDown(bottomUp.size());
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
      std::copy_n(bottomUp.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row), row,
                  topDown.begin() + static_cast<std::ptrdiff_t>(y * row));
    return topDown;
  }

  HeadlessGLContext context_;
  Plugin plugin_;
  GLuint program_ = 0, texture_ = 0, target_ = 0, framebuffer_ = 0, buffer_ = 0, vertexArray_ = 0;
};

TEST_P(ShaderConversion, MatchesFfmpegOnRealFrames) {
  const auto& [c, space] = GetParam();
  const std::string path = *c.movie == '\0' ? fw::media::testing::BottomUpAviFixture()
                                            : std::string(FW_FIXTURE_DIR) + "/" + c.movie;
  const char* spaceName = space == Space::kGamma ? "gamma" : "linear";
  const std::string glsl = ReadText(std::string(FW_SHADER_GLSL_DIR) + "/" + c.entry + "_" + spaceName + ".frag");
  ASSERT_FALSE(glsl.empty()) << "no generated shader for " << c.entry;
  ASSERT_TRUE(Link(glsl));

  // The first and the last frame of each three-frame movie.
  for (int index : {0, 2}) {
    SCOPED_TRACE("frame " + std::to_string(index));
    PluginFrame frame;
    std::string error;
    ASSERT_TRUE(plugin_.Frame(path, index, frame, error)) << error;
    ASSERT_EQ(frame.format, c.frameFormat);

    const auto reference = FfmpegRgba(path, c.ffmpegFilter, index, frame.width, frame.height);
    ASSERT_FALSE(reference.empty()) << "FFmpeg gave no frame " << index << " of " << path;

    // Rows stored top first are turned upright by the shader, as the component asks.
    SetProperties({{"_MainTex_TexelSize",
                    {1.0f / (frame.format >= 1 && frame.format <= 4 ? frame.width / 2 : frame.width),
                     1.0f / frame.height,
                     static_cast<float>(frame.format >= 1 && frame.format <= 4 ? frame.width / 2 : frame.width),
                     static_cast<float>(frame.height)}},
                   {"_FlipY", {frame.topDown ? 1.0f : 0.0f}},
                   {"_PackedLayout", {c.layout}},
                   {"_LumaCoefficients", {c.kr, c.kb, 0.0f, 0.0f}},
                   {"_FullRange", {0.0f}}});
    if (HasFatalFailure()) return;
    MakeTexture(frame, space);
    const auto drawn = Draw(frame.width, frame.height, space);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    int worst = 0;
    std::size_t worstAt = 0;
    double sum = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      if (i % 4 == 3) continue;  // alpha: BGRA frames carry whatever their fourth byte holds
      const int d = std::abs(int{drawn[i]} - int{reference[i]});
      sum += d;
      if (d > worst) {
        worst = d;
        worstAt = i;
      }
    }
    const double mean = sum / (drawn.size() / 4 * 3);
    EXPECT_LE(worst, c.maxError) << "pixel " << (worstAt / 4) % frame.width << "," << (worstAt / 4) / frame.width
                                 << " channel " << worstAt % 4 << ": shader " << int{drawn[worstAt]} << ", FFmpeg "
                                 << int{reference[worstAt]} << " (mean difference " << mean << ")";
    EXPECT_LT(mean, 0.5) << "mean difference per channel";
    std::printf("[ %s %s frame %d ] largest difference %d, mean %.3f\n", c.name, spaceName, index, worst, mean);

    glDeleteTextures(1, &texture_);
    glDeleteTextures(1, &target_);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteBuffers(1, &buffer_);
    glDeleteVertexArrays(1, &vertexArray_);
    texture_ = target_ = framebuffer_ = buffer_ = vertexArray_ = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, ShaderConversion,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(Space::kGamma, Space::kLinear)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Space::kGamma ? "_Gamma" : "_Linear");
                         });

}  // namespace
