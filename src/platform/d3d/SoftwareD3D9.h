// A Direct3D 9 device and its textures in CPU memory, for tests and the engine stand-in.
//
// Behaviour the texture bridge meets here as on real hardware:
// - Rows are wider than their bytes: the pitch is the row rounded up to SetPitchAlignment
//   (256 bytes by default), so a copy that assumes pitch == row bytes writes the wrong place.
// - D3DFMT_DXT1/DXT5 levels are stored as rows of 4x4 blocks (8 or 16 bytes per block), the
//   texel size rounded up to whole blocks.
// - Only level 0 exists (Levels must be 1). A D3DPOOL_DEFAULT texture can be locked only when
//   it was created with D3DUSAGE_DYNAMIC; D3DLOCK_DISCARD is valid only on dynamic textures and
//   overwrites the level with kDiscardedByte. Locking a locked level, unlocking an unlocked one
//   and any other misuse fail with D3DERR_INVALIDCALL and are recorded in the ledger.
// - Counts: see SoftwareObject.h (objects live until the device is destroyed).
// Test hooks make creation or locking fail with a chosen HRESULT.
//
// Threads: any. The device's texture list is guarded by the device's mutex_; a texture's
// storage and lock state by the texture's mutex_. The bytes behind a successful LockRect are
// the locker's until UnlockRect, as on the platform.
#pragma once

#include <d3d9.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/d3d/SoftwareObject.h"

class SoftwareD3D9Texture final : public SoftwareObject<IDirect3DTexture9> {
 public:
  SoftwareD3D9Texture(SoftwareLedger* ledger, UINT width, UINT height, DWORD usage, D3DFORMAT format,
                      D3DPOOL pool, const SoftwareLayout& layout);

  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                                     DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) override;

  // ---- Test view -----------------------------------------------------------------------------
  UINT Width() const { return width_; }
  UINT Height() const { return height_; }
  D3DFORMAT Format() const { return format_; }
  DWORD Usage() const { return usage_; }
  D3DPOOL Pool() const { return pool_; }
  const SoftwareLayout& Layout() const { return layout_; }
  // One row of the level (a row of blocks for DXT), without the pitch padding.
  std::vector<std::uint8_t> Row(UINT row) const;
  // Every row of the level back to back, without padding.
  std::vector<std::uint8_t> Rows() const;
  // The padding bytes after row `row` (pitch - row bytes of them).
  std::vector<std::uint8_t> Padding(UINT row) const;
  // Sets every byte of the level, padding included.
  void Fill(std::uint8_t value);
  bool IsLocked() const;
  int LockCount() const;  // successful locks so far
  DWORD LastLockFlags() const;
  // While not S_OK, LockRect fails with this status (and changes nothing).
  void SetLockFailure(HRESULT status);

 private:
  void OnFinalRelease() override;

  const UINT width_, height_;
  const DWORD usage_;
  const D3DFORMAT format_;
  const D3DPOOL pool_;
  const SoftwareLayout layout_;

  mutable std::mutex mutex_;
  // ---- guarded by mutex_ ----
  std::vector<std::uint8_t> storage_;  // pitch x rows bytes; emptied at the final release
  bool locked_ = false;
  int lockCount_ = 0;
  DWORD lastLockFlags_ = 0;
  HRESULT lockFailure_ = S_OK;
};

class SoftwareD3D9Device final : public SoftwareObject<IDirect3DDevice9> {
 public:
  SoftwareD3D9Device();
  ~SoftwareD3D9Device() override;

  HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage,
                                          D3DFORMAT Format, D3DPOOL Pool,
                                          IDirect3DTexture9** ppTexture,
                                          HANDLE* pSharedHandle) override;

  // ---- Test view and hooks ---------------------------------------------------------------------
  // Pitch of textures created from now on: row bytes rounded up to a multiple of this (1 makes
  // pitch equal row bytes). Default 256.
  void SetPitchAlignment(UINT bytes);
  // While not S_OK, CreateTexture fails with this status.
  void SetCreateFailure(HRESULT status);
  // The software texture behind a pointer this device handed out; null for any other pointer.
  SoftwareD3D9Texture* Find(const IDirect3DTexture9* texture) const;
  int TexturesCreated() const;
  int LiveTextures() const;  // created and not yet released to zero
  // Misuse seen by the device and its textures, and releases past zero.
  std::vector<std::string> Errors() const { return ledger_.Errors(); }
  int OverReleases() const { return ledger_.OverReleases(); }

 private:
  SoftwareLedger ledger_;  // declared first: the objects below report to it while they die
  mutable std::mutex mutex_;
  // ---- guarded by mutex_ ----
  std::vector<std::unique_ptr<SoftwareD3D9Texture>> textures_;
  UINT pitchAlignment_ = 256;
  HRESULT createFailure_ = S_OK;
};
