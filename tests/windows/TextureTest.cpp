// Frames into engine textures on the platform's real graphics APIs (under Wine: Direct3D and
// OpenGL on Mesa through an X display, which the Wine leg starts), read back: the plug-in creates the
// texture at load (SetUnityFeatures(true, ...)), the render event uploads the newest frame, and
// the texture's bytes then hold that frame (the solid fixture: every texel tells its frame).
#include <windows.h>

#include <GL/gl.h>
#include <d3d11.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"

namespace e2e {
namespace {

// The first three constants go to UnitySetGraphicsDevice as the device type and the last two as
// the event, so each test brackets its work with a kInitialize and a kShutdown call of the same
// type.
constexpr std::int32_t kOpenGL = 0;
constexpr std::int32_t kDirect3D9 = 1;
constexpr std::int32_t kDirect3D11 = 2;
constexpr std::int32_t kInitialize = 0;
constexpr std::int32_t kShutdown = 1;
const std::string kRawAvi = "e2e/solid_per_frame_bgra_64x48_10fps.avi";

// Lets a unique_ptr own one COM reference: wrapping a raw pointer takes over the reference the
// caller already holds, with no AddRef, so borrowed pointers must stay unwrapped.
template <typename T>
struct Released {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
template <typename T>
using Com = std::unique_ptr<T, Released<T>>;

// Loads the solid movie (then runs afterLoad), shows frame `frame` and sends render events
// until the player reports it uploaded; false when it never does.
bool ShowAndUpload(Player& player, int frame, const std::function<void()>& afterLoad = {}) {
  if (!player.Load(FixturePath(kRawAvi), Source::Path)) return false;
  // Runs before the seek and before the first render event, so a texture handed over here is in
  // place for the first upload.
  if (afterLoad) afterLoad();
  SeekFrames(player.handle(), frame);
  // Waits until the frame can be grabbed on the CPU side, so a decoding or seeking failure ends
  // here and not in the upload loop.
  if (!WaitFor([&] { return IdentifySolidFrame(player.Grab(kSolidWidth, kSolidHeight).bytes) == frame; }))
    return false;
  // The event is sent again on every poll, since one event may come too early to upload the wanted
  // frame. It runs on the calling thread, where the OpenGL test has its context current.
  return WaitFor([&] {
    UnityRenderEvent(kRenderEvent);
    return GetLastFrameUploaded(player.handle()) == frame;
  });
}

// The first `rows` rows of `width` BGRA texels from mapped memory of the given pitch.
std::vector<std::uint8_t> Rows(const void* data, std::size_t pitch, int width, int rows) {
  // Tightly packed, without padding: 64 x 48 texels take 64 * 4 * 48 = 12288 bytes.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * 4 * rows);
  // The pitch may exceed width * 4, so rows are copied singly. With width 64 and a pitch of 512,
  // row 1 is read at byte 512 and written at byte 256.
  for (int y = 0; y < rows; ++y)
    std::memcpy(out.data() + static_cast<std::size_t>(y) * width * 4, static_cast<const std::uint8_t*>(data) + y * pitch,
                static_cast<std::size_t>(width) * 4);
  return out;
}

TEST(WindowsTexture, Direct3D11TextureHoldsTheUploadedFrame) {
  ID3D11Device* rawDevice = nullptr;
  ID3D11DeviceContext* rawContext = nullptr;
  HRESULT hr = E_FAIL;
  // Falls back to the WARP software rasteriser when there is no hardware device; after two
  // failures hr holds WARP's error.
  for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    hr = D3D11CreateDevice(nullptr, type, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &rawDevice, nullptr, &rawContext);
    if (SUCCEEDED(hr)) break;
  }
  ASSERT_TRUE(SUCCEEDED(hr)) << "no Direct3D 11 device (under Wine one needs an X display): " << std::hex << hr;
  Com<ID3D11Device> device(rawDevice);
  Com<ID3D11DeviceContext> context(rawContext);

  UnitySetGraphicsDevice(device.get(), kDirect3D11, kInitialize);
  SetUnityFeatures(true, false);
  {
    // The inner scope frees the player, and drops the test's texture references, before the
    // shutdown event and the release of the device.
    Player player;
    ASSERT_TRUE(ShowAndUpload(player, 7));
    // For Direct3D 11 the pointer is a shader resource view, not the texture. It is borrowed from
    // the player, so it is not wrapped in Com.
    auto* view = static_cast<ID3D11ShaderResourceView*>(GetTexturePointer(player.handle()));
    ASSERT_NE(view, nullptr);
    ID3D11Resource* rawResource = nullptr;
    // GetResource adds a reference, which the Com below gives back.
    view->GetResource(&rawResource);
    Com<ID3D11Resource> resource(rawResource);
    Com<ID3D11Texture2D> texture;
    {
      ID3D11Texture2D* t = nullptr;
      ASSERT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&t)), S_OK);
      texture.reset(t);
    }
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.Width, static_cast<UINT>(kSolidWidth));
    EXPECT_EQ(desc.Height, static_cast<UINT>(kSolidHeight));
    // A staging copy is what the CPU can map for reading. Size, format and mip levels stay as
    // described by the source, as CopyResource needs, while staging usage allows no bind flags.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D* rawStaging = nullptr;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &rawStaging), S_OK);
    Com<ID3D11Texture2D> staging(rawStaging);
    context->CopyResource(staging.get(), texture.get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // With flags 0, Map blocks until the GPU has finished the copy, so no separate flush or wait
    // is needed.
    ASSERT_EQ(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // Copied out before Unmap, after which pData is no longer valid.
    const auto texels = Rows(mapped.pData, mapped.RowPitch, kSolidWidth, kSolidHeight);
    context->Unmap(staging.get(), 0);
    EXPECT_EQ(IdentifySolidFrame(texels), 7);
    // The player was sought but not played, so a second grab still gives frame 7 and the two
    // buffers can be compared byte for byte.
    EXPECT_EQ(texels, player.Grab(kSolidWidth, kSolidHeight).bytes) << "the texture's rows are the frame's";
  }
  SetUnityFeatures(false, false);
  UnitySetGraphicsDevice(device.get(), kDirect3D11, kShutdown);
}

TEST(WindowsTexture, Direct3D9TextureHoldsTheUploadedFrame) {
  HWND window = CreateWindowExW(0, L"STATIC", L"framewell-test", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr) << "no window (under Wine one needs an X display)";
  Com<IDirect3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION));
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS params{};
  params.Windowed = TRUE;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.hDeviceWindow = window;
  // In windowed mode an unknown format means the current display format.
  params.BackBufferFormat = D3DFMT_UNKNOWN;
  IDirect3DDevice9* rawDevice = nullptr;
  ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &params, &rawDevice),
            D3D_OK);
  Com<IDirect3DDevice9> device(rawDevice);

  UnitySetGraphicsDevice(device.get(), kDirect3D9, kInitialize);
  SetUnityFeatures(true, false);
  {
    Player player;
    ASSERT_TRUE(ShowAndUpload(player, 12));
    // Here the pointer is the texture itself, again borrowed and not released by the test.
    auto* texture = static_cast<IDirect3DTexture9*>(GetTexturePointer(player.handle()));
    ASSERT_NE(texture, nullptr);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, static_cast<UINT>(kSolidWidth));
    EXPECT_EQ(desc.Height, static_cast<UINT>(kSolidHeight));
    D3DLOCKED_RECT locked{};
    // Level 0 is locked directly, without a staging copy; this needs a lockable texture, and the
    // assertion fails on one that is not.
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto texels = Rows(locked.pBits, static_cast<std::size_t>(locked.Pitch), kSolidWidth, kSolidHeight);
    texture->UnlockRect(0);
    EXPECT_EQ(IdentifySolidFrame(texels), 12);
    EXPECT_EQ(texels, player.Grab(kSolidWidth, kSolidHeight).bytes) << "the texture's rows are the frame's";
  }
  SetUnityFeatures(false, false);
  UnitySetGraphicsDevice(device.get(), kDirect3D9, kShutdown);
  // Released by hand because the device uses the window: left to the end of the scope, it would
  // outlive DestroyWindow.
  device.reset();
  DestroyWindow(window);
}

// OpenGL through WGL on a window of its own (Mesa's llvmpipe under Wine), current on this
// thread, which plays the engine's render thread: registration initialises GLEW here, the
// engine's texture is handed over with SetTexturePointer (the plug-in makes no OpenGL
// textures) from another thread, with no context current, as a script does, and the render
// event uploads into it.
TEST(WindowsTexture, OpenGLTextureHoldsTheUploadedFrame) {
  HWND window = CreateWindowExW(0, L"STATIC", L"framewell-test", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr) << "no window (under Wine one needs an X display)";
  HDC dc = GetDC(window);
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cDepthBits = 24;
  const int format = ChoosePixelFormat(dc, &pfd);
  ASSERT_NE(format, 0);
  // The pixel format must be set on the window's DC before wglCreateContext can make a context for
  // it.
  ASSERT_TRUE(SetPixelFormat(dc, format, &pfd));
  HGLRC gl = wglCreateContext(dc);
  ASSERT_NE(gl, nullptr);
  ASSERT_TRUE(wglMakeCurrent(dc, gl));

  // OpenGL has no device object to pass, so the context made current above is what counts.
  UnitySetGraphicsDevice(nullptr, kOpenGL, kInitialize);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // Null data allocates the storage but leaves the texels undefined, so the expected content can
  // come only from the upload.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSolidWidth, kSolidHeight, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, nullptr);
  {
    Player player;
    ASSERT_TRUE(ShowAndUpload(player, 15, [&] {
      // The handle exists only after Load, hence the callback. The join makes the pointer set
      // before the seek starts and keeps the captured references valid.
      std::thread([&] {
        // The pointer carries the texture's number, not an address: name 1 becomes the pointer
        // value 1.
        SetTexturePointer(player.handle(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)));
      }).join();
    }));
    EXPECT_EQ(GetTexturePointer(player.handle()), reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)));
    // Bound again because the upload may have left another texture bound.
    glBindTexture(GL_TEXTURE_2D, name);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, kSolidWidth);
    EXPECT_EQ(height, kSolidHeight);
    std::vector<std::uint8_t> texels(static_cast<std::size_t>(kSolidWidth) * 4 * kSolidHeight);
    // Rows are packed without padding, so the buffer needs no pass through Rows.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(IdentifySolidFrame(texels), 15);
    EXPECT_EQ(texels, player.Grab(kSolidWidth, kSolidHeight).bytes) << "the texture's rows are the frame's";
  }
  // Deleted after the player that uploads into it is gone, and while the context is still current.
  glDeleteTextures(1, &name);
  UnitySetGraphicsDevice(nullptr, kOpenGL, kShutdown);
  // Unwound in reverse order: the context is released from the thread, then deleted, then the DC
  // and its window go.
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(gl);
  ReleaseDC(window, dc);
  DestroyWindow(window);
}

}  // namespace
}  // namespace e2e
