// HeadlessGLContext on Windows (framewell-host.exe only): an OpenGL context through WGL on a
// window of its own that is never shown (under Wine it needs an X display; Mesa's llvmpipe
// serves it there). The texture helpers are the EGL build's (GLTextures.cpp), with the entry
// points beyond OpenGL 1.1 loaded through wglGetProcAddress.
//
// Threads: as the header says. The window belongs to the thread that called Create, which must
// also destroy the object (the render thread does both).
#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <string_view>

#include "platform/gl/HeadlessGLContext.h"

namespace {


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

void* ProcAddress(const char* name) { return reinterpret_cast<void*>(wglGetProcAddress(name)); }

}  // namespace headless_gl
