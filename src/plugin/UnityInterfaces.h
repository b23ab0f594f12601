// The engine's native plug-in interface, declared from its documented binary layout.
//
// The engine hands UnityPluginLoad a registry of interfaces (IUnityInterfaces). Each
// interface is a plain struct of function pointers, looked up by a 128-bit GUID. We only
// read the engine's structs through the pointers it gives us, and declare only the slots we
// call plus every slot before them, so the layout matches whatever the engine has behind them.
//
// ABI: the engine's own declaration of the GUID struct has a user-written copy constructor,
// so on Linux and macOS the engine's GetInterface (slot 0) takes the GUID by hidden
// reference, not in two registers as a plain C struct would be passed. Calling slot 0 with
// our plain struct would therefore be wrong there. We always call GetInterfaceSplit
// (slot 2, two plain 64-bit halves), which is right on every platform that has it; slot 0
// is declared with an opaque pointer-sized parameter only to keep the layout.
//
// Function pointers carry the export calling convention (FW_CALL: __stdcall on Windows,
// the C default elsewhere), as every engine-facing function does.
#pragma once

#include <cstdint>

#include "plugin/Framewell.h"

// A 128-bit interface identifier: two halves, equal when both halves are equal.
struct UnityInterfaceGUID {
  std::uint64_t high;
  std::uint64_t low;
};

// The engine's renderer numbering (a 4-byte C enum in the engine). Only the values this
// plug-in tells apart are named; every other value is passed through as "no usable device".
enum class UnityGfxRenderer : std::int32_t {
  OpenGLLegacy = 0,  // desktop OpenGL 2, old engine versions only
  Direct3D9 = 1,     // old engine versions only
  Direct3D11 = 2,
  Null = 4,  // batch mode, or no device yet
  OpenGLES20 = 8,
  OpenGLES30 = 11,
  Metal = 16,
  OpenGLCore = 17,
  Direct3D12 = 18,
  Vulkan = 21,
};

// Device events; the same numbers as the legacy device-registration event kinds 0 to 3.
enum class UnityGfxDeviceEventType : std::int32_t {
  Initialize = 0,
  Shutdown = 1,
  BeforeReset = 2,
  AfterReset = 3,
};

using IUnityGraphicsDeviceEventCallback = void(FW_CALL*)(UnityGfxDeviceEventType eventType);
using UnityRenderingEvent = void(FW_CALL*)(int eventId);

// The registry passed to UnityPluginLoad. Slots 2 and 3 are absent in the earliest engine
// versions that had this interface; there is no version field to tell.
struct IUnityInterfaces {
  void*(FW_CALL* GetInterface)(const void* guidNotCalled);  // slot 0: never called (see ABI)
  void(FW_CALL* RegisterInterface)(const void* guidNotCalled, void* ptr);  // slot 1: never called
  void*(FW_CALL* GetInterfaceSplit)(std::uint64_t high, std::uint64_t low);  // slot 2
  void(FW_CALL* RegisterInterfaceSplit)(std::uint64_t high, std::uint64_t low, void* ptr);  // slot 3
};

// The graphics interface. GetRenderer may be called from any thread; the rest is for the
// render thread. Slot 3 (ReserveEventIDRange) is not used: our event id is fixed.
struct IUnityGraphics {
  UnityGfxRenderer(FW_CALL* GetRenderer)();
  void(FW_CALL* RegisterDeviceEventCallback)(IUnityGraphicsDeviceEventCallback callback);
  void(FW_CALL* UnregisterDeviceEventCallback)(IUnityGraphicsDeviceEventCallback callback);
};

// Direct3D 11 device access; only slot 0 exists in every engine version. The device belongs
// to the engine.
struct IUnityGraphicsD3D11 {
  void*(FW_CALL* GetDevice)();  // ID3D11Device*
};

// Direct3D 9 device access (old engine versions only). The device belongs to the engine.
struct IUnityGraphicsD3D9 {
  void*(FW_CALL* GetD3D)();     // IDirect3D9*
  void*(FW_CALL* GetDevice)();  // IDirect3DDevice9*
};

inline constexpr UnityInterfaceGUID kUnityGraphicsGUID{0x7CBA0A9CA4DDB544ULL, 0x8C5AD4926EB17B11ULL};
inline constexpr UnityInterfaceGUID kUnityGraphicsD3D11GUID{0xAAB37EF87A87D748ULL, 0xBF76967F07EFB177ULL};
inline constexpr UnityInterfaceGUID kUnityGraphicsD3D9GUID{0xE90746A523D53C4CULL, 0xAC825B19B6F82AC3ULL};

// The legacy device type (0 OpenGL, 1 Direct3D 9, 2 Direct3D 11) for an engine renderer.
// OpenGL Core has no legacy number; it is driven like legacy OpenGL (same GL texture names,
// same upload calls). Every other renderer passes through unchanged, which the legacy
// registration treats as "no usable device".
constexpr std::int32_t LegacyDeviceTypeFor(UnityGfxRenderer renderer) {
  switch (renderer) {
    case UnityGfxRenderer::OpenGLCore:
    case UnityGfxRenderer::OpenGLLegacy:
      return 0;
    case UnityGfxRenderer::Direct3D9:
      return 1;
    case UnityGfxRenderer::Direct3D11:
      return 2;
    default:
      return static_cast<std::int32_t>(renderer);
  }
}

// The three engine-interface exports, besides the 48 of Framewell.h.
FW_API void FW_CALL UnityPluginLoad(IUnityInterfaces* interfaces);
FW_API void FW_CALL UnityPluginUnload();
FW_API UnityRenderingEvent FW_CALL GetRenderEventFunc();
