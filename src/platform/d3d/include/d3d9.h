// Stand-in for the part of Direct3D 9 that Framewell's texture bridge calls: a device that
// creates textures, and textures that are locked, unlocked and asked for their size. Names,
// values and the signatures of the declared methods follow the platform; only what is used is
// declared. platform/d3d/SoftwareD3D9.h implements it in CPU memory.
#pragma once

#include <objbase.h>

using INT = int;  // as in <windows.h>; repeating the alias there is harmless
struct RECT;     // only a null "whole level" rectangle is ever passed here

// ---- Values ------------------------------------------------------------------------------------
enum D3DFORMAT : DWORD {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_A8R8G8B8 = 21,  // 32 bits per texel, bytes in memory: blue, green, red, alpha
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_DXT1 = 0x31545844,  // FourCC "DXT1": 8 bytes per 4x4 block
  D3DFMT_DXT5 = 0x35545844,  // FourCC "DXT5": 16 bytes per 4x4 block
};

enum D3DPOOL : DWORD {
  D3DPOOL_DEFAULT = 0,  // device memory: lockable only when created with D3DUSAGE_DYNAMIC
  D3DPOOL_MANAGED = 1,
  D3DPOOL_SYSTEMMEM = 2,
  D3DPOOL_SCRATCH = 3,
};

enum D3DRESOURCETYPE : DWORD {
  D3DRTYPE_SURFACE = 1,
  D3DRTYPE_TEXTURE = 3,
};

enum D3DMULTISAMPLE_TYPE : DWORD {
  D3DMULTISAMPLE_NONE = 0,
};

constexpr DWORD D3DUSAGE_DYNAMIC = 0x00000200;
constexpr DWORD D3DLOCK_READONLY = 0x00000010;
constexpr DWORD D3DLOCK_DISCARD = 0x00002000;

constexpr HRESULT D3DERR_INVALIDCALL = MakeHResult(0x8876086Cu);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = MakeHResult(0x8876017Cu);
constexpr HRESULT D3DERR_WASSTILLDRAWING = MakeHResult(0x8876021Cu);

// A locked level: pBits points at its first row, rows are Pitch bytes apart (Pitch may exceed
// the bytes of one row). For block formats a "row" is a row of 4x4 blocks.
struct D3DLOCKED_RECT {
  INT Pitch;
  void* pBits;
};

struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  UINT Width;
  UINT Height;
};

// ---- Interfaces ----------------------------------------------------------------------------------
struct IDirect3DTexture9 : IUnknown {
  STDMETHOD(GetLevelDesc)(UINT Level, D3DSURFACE_DESC* pDesc) = 0;
  // pRect null locks the whole level. Flags: 0, D3DLOCK_DISCARD (dynamic textures only: the
  // previous content is lost), D3DLOCK_READONLY.
  STDMETHOD(LockRect)(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
  STDMETHOD(UnlockRect)(UINT Level) = 0;

 protected:
  ~IDirect3DTexture9() = default;
};

struct IDirect3DDevice9 : IUnknown {
  // On success *ppTexture holds one reference. pSharedHandle must be null.
  STDMETHOD(CreateTexture)(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                           D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) = 0;

 protected:
  ~IDirect3DDevice9() = default;
};
