#include "platform/gl/HeadlessGLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <string_view>

namespace {

std::string EglError(const char* step) {
  char code[32];
  std::snprintf(code, sizeof code, " (EGL error 0x%04X)", static_cast<unsigned>(eglGetError()));
  return std::string(step) + code;
}

EGLDisplay OpenSurfacelessDisplay() {
  // Prefer the extension entry point: it exists on every Mesa, also where EGL 1.5's core
  // eglGetPlatformDisplay is not exposed by the dispatch library.
  auto getDisplayExt = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getDisplayExt != nullptr) {
    EGLDisplay display = getDisplayExt(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY) return display;
  }
  return eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}


}  // namespace

HeadlessGLContext::~HeadlessGLContext() { Destroy(); }

bool HeadlessGLContext::Create() {
  if (context_ != nullptr) return true;
  error_.clear();
  EGLDisplay display = OpenSurfacelessDisplay();
  if (display == EGL_NO_DISPLAY) {
    error_ = EglError("no surfaceless EGL display");
    return false;
  }
  display_ = display;
  EGLint major = 0, minor = 0;
  if (eglInitialize(display, &major, &minor) != EGL_TRUE) {
    error_ = EglError("eglInitialize failed");
    Destroy();
    return false;
  }
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    error_ = EglError("eglBindAPI(EGL_OPENGL_API) failed");
    Destroy();
    return false;
  }
  const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                         EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                         EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglChooseConfig(display, want, &config, 1, &count) != EGL_TRUE || count < 1) {
    error_ = EglError("no EGL config for desktop OpenGL");
    Destroy();
    return false;
  }
  const EGLint none[] = {EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, none);
  if (context == EGL_NO_CONTEXT) {
    error_ = EglError("eglCreateContext failed");
    Destroy();
    return false;
  }
  context_ = context;
  if (!MakeCurrent()) {
    Destroy();
    return false;
  }
  return true;
}

bool HeadlessGLContext::MakeCurrent() {
  if (context_ == nullptr) return false;
  // Surfaceless: EGL_KHR_surfaceless_context lets a context be current with no surface.
  if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) {
    error_ = EglError("eglMakeCurrent failed");
    return false;
  }
  return true;
}

void HeadlessGLContext::ReleaseCurrent() {
  if (display_ == nullptr) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void HeadlessGLContext::Destroy() {
  if (display_ != nullptr && context_ != nullptr) {
    if (eglGetCurrentContext() == context_) ReleaseCurrent();
    eglDestroyContext(display_, context_);
  }
  context_ = nullptr;
  // eglTerminate is left out on purpose: the surfaceless display is one per process and shared
  // by every HeadlessGLContext, so terminating it would pull the display from under another
  // live context (and Mesa re-initialises it cheaply on the next Create).
  display_ = nullptr;
}

namespace headless_gl {

void* ProcAddress(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

}  // namespace headless_gl
