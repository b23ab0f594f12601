// HeadlessGLContext on Windows (framewell-host.exe only): an OpenGL context through WGL on a
// window of its own that is never shown (under Wine it needs an X display; Mesa's llvmpipe
// serves it there). The texture helpers are those of the EGL build, with the entry points
// beyond OpenGL 1.1 loaded through wglGetProcAddress.
//
// Threads: as the header says. The window belongs to the thread that called Create, which must
// also destroy the object (the render thread does both).
#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <string_view>

#include "platform/gl/HeadlessGLContext.h"

namespace {

template <typename Fn>
Fn Load(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(wglGetProcAddress(name)));
}

std::string Win32Error(const char* step) { return std::string(step) + " failed (error " + std::to_string(GetLastError()) + ")"; }

struct Wgl {
  HWND window = nullptr;
  HDC dc = nullptr;
  HGLRC context = nullptr;
};

}  // namespace

HeadlessGLContext::~HeadlessGLContext() { Destroy(); }

bool HeadlessGLContext::Create() {
  if (context_ != nullptr) return true;
  auto* wgl = new Wgl;
  display_ = wgl;
  wgl->window = CreateWindowExW(0, L"STATIC", L"framewell-host", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (wgl->window == nullptr) {
    error_ = Win32Error("CreateWindowExW") + " (under Wine, is DISPLAY set?)";
    Destroy();
    return false;
  }
  wgl->dc = GetDC(wgl->window);
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cDepthBits = 24;
  const int format = wgl->dc != nullptr ? ChoosePixelFormat(wgl->dc, &pfd) : 0;
  if (format == 0 || !SetPixelFormat(wgl->dc, format, &pfd)) {
    error_ = Win32Error("choosing a pixel format");
    Destroy();
    return false;
  }
  wgl->context = wglCreateContext(wgl->dc);
  if (wgl->context == nullptr) {
    error_ = Win32Error("wglCreateContext");
    Destroy();
    return false;
  }
  context_ = wgl->context;
  if (!MakeCurrent()) {
    error_ = Win32Error("wglMakeCurrent");
    Destroy();
    return false;
  }
  return true;
}

bool HeadlessGLContext::MakeCurrent() {
  auto* wgl = static_cast<Wgl*>(display_);
  return wgl != nullptr && wgl->context != nullptr && wglMakeCurrent(wgl->dc, wgl->context) == TRUE;
}

void HeadlessGLContext::ReleaseCurrent() { wglMakeCurrent(nullptr, nullptr); }

void HeadlessGLContext::Destroy() {
  auto* wgl = static_cast<Wgl*>(display_);
  if (wgl == nullptr) return;
  if (wgl->context != nullptr) {
    if (wglGetCurrentContext() == wgl->context) wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(wgl->context);
  }
  if (wgl->dc != nullptr) ReleaseDC(wgl->window, wgl->dc);
  if (wgl->window != nullptr) DestroyWindow(wgl->window);
  delete wgl;
  display_ = nullptr;
  context_ = nullptr;
}

namespace headless_gl {

bool HasExtension(const char* name) {
  if (name == nullptr) return false;
  const std::string_view wanted(name);
  auto getStringi = Load<PFNGLGETSTRINGIPROC>("glGetStringi");
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  if (getStringi != nullptr && glGetError() == GL_NO_ERROR && count > 0) {
    for (GLint i = 0; i < count; ++i) {
      const auto* ext = reinterpret_cast<const char*>(getStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
      if (ext != nullptr && wanted == ext) return true;
    }
    return false;
  }
  const auto* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (all == nullptr) return false;
  std::string_view list(all);
  while (!list.empty()) {
    const auto space = list.find(' ');
    if (list.substr(0, space) == wanted) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

std::string RendererName() {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name != nullptr ? name : "";
}

std::uint32_t CreateTextureBGRA(int width, int height, std::uint8_t fill, std::uint32_t internalFormat) {
  if (width < 1 || height < 1) return 0;
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4, fill);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
               bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

std::uint32_t CreateTextureCompressed(std::uint32_t format, int width, int height, std::uint8_t fill) {
  if (width < 1 || height < 1) return 0;
  auto compressedTexImage2D = Load<PFNGLCOMPRESSEDTEXIMAGE2DPROC>("glCompressedTexImage2D");
  if (compressedTexImage2D == nullptr) return 0;
  const std::size_t blockBytes = format == kCompressedDxt1 ? 8 : 16;
  const std::size_t blocks =
      static_cast<std::size_t>((width + 3) / 4) * static_cast<std::size_t>((height + 3) / 4);
  const std::vector<std::uint8_t> bytes(blocks * blockBytes, fill);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  compressedTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, static_cast<GLsizei>(bytes.size()),
                       bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

void DeleteTexture(std::uint32_t name) {
  const GLuint n = name;
  if (n != 0) glDeleteTextures(1, &n);
}

namespace {
int LevelParameter(std::uint32_t name, GLenum parameter) {
  GLint value = 0;
  glBindTexture(GL_TEXTURE_2D, name);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, parameter, &value);
  glBindTexture(GL_TEXTURE_2D, 0);
  return value;
}
}  // namespace

int TextureWidth(std::uint32_t name) { return LevelParameter(name, GL_TEXTURE_WIDTH); }
int TextureHeight(std::uint32_t name) { return LevelParameter(name, GL_TEXTURE_HEIGHT); }
std::uint32_t TextureInternalFormat(std::uint32_t name) {
  return static_cast<std::uint32_t>(LevelParameter(name, GL_TEXTURE_INTERNAL_FORMAT));
}

std::vector<std::uint8_t> ReadTextureBGRA(std::uint32_t name) {
  const int width = TextureWidth(name);
  const int height = TextureHeight(name);
  if (width < 1 || height < 1) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return bytes;
}

std::vector<std::uint8_t> ReadTextureCompressed(std::uint32_t name) {
  auto getCompressedTexImage = Load<PFNGLGETCOMPRESSEDTEXIMAGEPROC>("glGetCompressedTexImage");
  if (getCompressedTexImage == nullptr) return {};
  const int size = LevelParameter(name, GL_TEXTURE_COMPRESSED_IMAGE_SIZE);
  if (size < 1) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  getCompressedTexImage(GL_TEXTURE_2D, 0, bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return bytes;
}

std::uint32_t TakeError() {
  const GLenum first = glGetError();
  if (first == GL_NO_ERROR) return 0;
  for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
  }
  return first;
}

}  // namespace headless_gl
