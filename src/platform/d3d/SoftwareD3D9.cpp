/*
 * Implements lockable textures on plain byte vectors and checks the arguments of the calls that
 * create, describe, lock and unlock them. The device validates a request, turns the format into a
 * unit size and a layout, and keeps ownership of the texture it hands out as a raw pointer. A
 * caller then locks the texture, writes through the returned pointer and pitch, and unlocks it,
 * while tests read the bytes back row by row. Refused calls go to the ledger shared by the device
 * and its textures, whereas failures injected through the hooks return their status without an
 * entry.
 */
#include "platform/d3d/SoftwareD3D9.h"

#include <algorithm>
#include <cstring>

namespace {

// Bounds both dimensions: at 16384 texels of 4 bytes a row is 65536 bytes, so the 32-bit layout
// fields hold it easily.
constexpr UINT kMaxTextureSize = 16384;

// Bytes per texel (blockSize 1) or per 4x4 block; 0 for formats not supported here.
UINT UnitBytes(D3DFORMAT format, UINT* blockSize) {
  // A 10x6 DXT1 texture has 3 blocks across and 2 down: 24 bytes per row, 2 rows, and with the
  // default alignment a pitch of 256 and 512 bytes of storage.
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      *blockSize = 1;
      return 4;
    case D3DFMT_DXT1:
      *blockSize = 4;
      return 8;
    case D3DFMT_DXT5:
      *blockSize = 4;
      return 16;
    default:
      // blockSize stays untouched here, so the caller must test for 0 before using it.
      return 0;
  }
}

}  // namespace

// ---- SoftwareD3D9Texture ----------------------------------------------------------------------

SoftwareD3D9Texture::SoftwareD3D9Texture(SoftwareLedger* ledger, UINT width, UINT height, DWORD usage,
                                         D3DFORMAT format, D3DPOOL pool, const SoftwareLayout& layout)
    : SoftwareObject(ledger),
      width_(width),
      height_(height),
      usage_(usage),
      format_(format),
      pool_(pool),
      layout_(layout),
      storage_(static_cast<std::size_t>(layout.pitch) * layout.rows, 0) {}

// Takes no lock because the fields it reads are const.
HRESULT SoftwareD3D9Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  if (pDesc == nullptr || Level != 0) {
    Ledger().RecordError("GetLevelDesc: null description or level other than 0");
    return D3DERR_INVALIDCALL;
  }
  *pDesc = D3DSURFACE_DESC{format_, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE, 0,
                           width_, height_};
  return S_OK;
}

HRESULT SoftwareD3D9Texture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                                      DWORD Flags) {
  std::scoped_lock lock(mutex_);
  // Tested before the argument checks, so an injected failure leaves the ledger, the lock state
  // and the content as they were.
  if (lockFailure_ != S_OK) return lockFailure_;
  const auto invalid = [&](const char* what) {
    Ledger().RecordError(std::string("LockRect: ") + what);
    return D3DERR_INVALIDCALL;
  };
  // The final release empties storage_, so a later lock would have no bytes to point at.
  if (IsReleased()) return invalid("texture already released");
  if (pLockedRect == nullptr) return invalid("null D3DLOCKED_RECT");
  if (Level != 0) return invalid("level other than 0");
  if (pRect != nullptr) return invalid("sub-rectangles are not supported");
  if (locked_) return invalid("level is already locked");
  const bool dynamic = (usage_ & D3DUSAGE_DYNAMIC) != 0;
  if (pool_ == D3DPOOL_DEFAULT && !dynamic) return invalid("default-pool texture is not lockable");
  if ((Flags & D3DLOCK_DISCARD) != 0 && !dynamic) return invalid("D3DLOCK_DISCARD on a static texture");
  // Runs after every check, so a refused lock never destroys the content; the padding is
  // overwritten too.
  if ((Flags & D3DLOCK_DISCARD) != 0) std::fill(storage_.begin(), storage_.end(), kDiscardedByte);
  pLockedRect->Pitch = static_cast<INT>(layout_.pitch);
  // The pointer stays valid after mutex_ is let go because storage_ keeps its size until the final
  // release.
  pLockedRect->pBits = storage_.data();
  locked_ = true;
  ++lockCount_;
  lastLockFlags_ = Flags;
  return S_OK;
}

HRESULT SoftwareD3D9Texture::UnlockRect(UINT Level) {
  std::scoped_lock lock(mutex_);
  if (Level != 0 || !locked_) {
    Ledger().RecordError("UnlockRect: level not locked");
    return D3DERR_INVALIDCALL;
  }
  locked_ = false;
  return S_OK;
}

std::vector<std::uint8_t> SoftwareD3D9Texture::Row(UINT row) const {
  std::scoped_lock lock(mutex_);
  // storage_ is empty once the texture is released, while layout_ still reports its rows.
  if (row >= layout_.rows || storage_.empty()) return {};
  const auto* start = storage_.data() + static_cast<std::size_t>(row) * layout_.pitch;
  return {start, start + layout_.rowBytes};
}

std::vector<std::uint8_t> SoftwareD3D9Texture::Rows() const {
  std::vector<std::uint8_t> all;
  // Row takes mutex_ for each row; holding it here as well would deadlock, since std::mutex is not
  // recursive.
  for (UINT r = 0; r < layout_.rows; ++r) {
    const auto row = Row(r);
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

std::vector<std::uint8_t> SoftwareD3D9Texture::Padding(UINT row) const {
  std::scoped_lock lock(mutex_);
  if (row >= layout_.rows || storage_.empty()) return {};
  const auto* start = storage_.data() + static_cast<std::size_t>(row) * layout_.pitch;
  // With 24 row bytes and a pitch of 256 this gives 232 bytes; it is empty when the two are equal.
  return {start + layout_.rowBytes, start + layout_.pitch};
}

void SoftwareD3D9Texture::Fill(std::uint8_t value) {
  std::scoped_lock lock(mutex_);
  std::fill(storage_.begin(), storage_.end(), value);
}

bool SoftwareD3D9Texture::IsLocked() const {
  std::scoped_lock lock(mutex_);
  return locked_;
}

int SoftwareD3D9Texture::LockCount() const {
  std::scoped_lock lock(mutex_);
  return lockCount_;
}

DWORD SoftwareD3D9Texture::LastLockFlags() const {
  std::scoped_lock lock(mutex_);
  return lastLockFlags_;
}

void SoftwareD3D9Texture::SetLockFailure(HRESULT status) {
  std::scoped_lock lock(mutex_);
  lockFailure_ = status;
}

// Release calls this after the count has reached zero, so a LockRect that gets mutex_ afterwards
// is refused by its IsReleased check.
void SoftwareD3D9Texture::OnFinalRelease() {
  std::scoped_lock lock(mutex_);
  if (locked_) Ledger().RecordError("texture released while locked");
  storage_.clear();
  // clear keeps the capacity; this asks for the memory itself to be given back.
  storage_.shrink_to_fit();
}

// ---- SoftwareD3D9Device -----------------------------------------------------------------------

SoftwareD3D9Device::SoftwareD3D9Device() : SoftwareObject(&ledger_) {}

// Members die in reverse order of declaration, so the textures go before ledger_, whatever their
// reference counts.
SoftwareD3D9Device::~SoftwareD3D9Device() = default;

HRESULT SoftwareD3D9Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage,
                                          D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                          HANDLE* pSharedHandle) {
  const auto invalid = [&](const char* what) {
    ledger_.RecordError(std::string("CreateTexture: ") + what);
    return D3DERR_INVALIDCALL;
  };
  if (ppTexture == nullptr) return invalid("null result pointer");
  *ppTexture = nullptr;
  // Held to the end, so the hooks, the pitch alignment and the list stay consistent for the whole
  // creation.
  std::scoped_lock lock(mutex_);
  if (createFailure_ != S_OK) return createFailure_;
  if (pSharedHandle != nullptr) return invalid("shared handles are not supported");
  if (Width == 0 || Height == 0 || Width > kMaxTextureSize || Height > kMaxTextureSize)
    return invalid("size out of range");
  if (Levels != 1) return invalid("only one level is supported");
  // Any bit besides D3DUSAGE_DYNAMIC is refused.
  if ((Usage & ~D3DUSAGE_DYNAMIC) != 0) return invalid("unsupported usage flags");
  if ((Usage & D3DUSAGE_DYNAMIC) != 0 && Pool == D3DPOOL_MANAGED)
    return invalid("dynamic textures cannot be managed");
  if (Pool > D3DPOOL_SCRATCH) return invalid("unknown pool");
  UINT blockSize = 1;
  const UINT unitBytes = UnitBytes(Format, &blockSize);
  if (unitBytes == 0) return invalid("unsupported format");
  const SoftwareLayout layout = MakeSoftwareLayout(Width, Height, unitBytes, blockSize, pitchAlignment_);
  // The new texture's initial single reference becomes the caller's; the list owns the object
  // without counting one.
  textures_.push_back(
      std::make_unique<SoftwareD3D9Texture>(&ledger_, Width, Height, Usage, Format, Pool, layout));
  *ppTexture = textures_.back().get();
  return S_OK;
}

void SoftwareD3D9Device::SetPitchAlignment(UINT bytes) {
  std::scoped_lock lock(mutex_);
  // Raises 0 to 1, which means no padding; existing textures keep the layout they were created
  // with.
  pitchAlignment_ = std::max<UINT>(bytes, 1);
}

void SoftwareD3D9Device::SetCreateFailure(HRESULT status) {
  std::scoped_lock lock(mutex_);
  createFailure_ = status;
}

SoftwareD3D9Texture* SoftwareD3D9Device::Find(const IDirect3DTexture9* texture) const {
  std::scoped_lock lock(mutex_);
  // Compares addresses without dereferencing the argument, and finds released textures too, since
  // they stay in the list.
  for (const auto& t : textures_)
    if (static_cast<const IDirect3DTexture9*>(t.get()) == texture) return t.get();
  return nullptr;
}

int SoftwareD3D9Device::TexturesCreated() const {
  std::scoped_lock lock(mutex_);
  // Entries are never removed, so the list size is the number of successful creations.
  return static_cast<int>(textures_.size());
}

int SoftwareD3D9Device::LiveTextures() const {
  std::scoped_lock lock(mutex_);
  return static_cast<int>(std::count_if(textures_.begin(), textures_.end(),
                                        [](const auto& t) { return !t->IsReleased(); }));
}
