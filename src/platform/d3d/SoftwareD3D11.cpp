/*
 * Implements a Direct3D 11 device, its immediate context, textures and shader resource views in
 * ordinary memory, recording misuse in a shared ledger. The device creates textures and views and
 * keeps them in its lists, so they can still be inspected after their last reference is gone. A
 * texture's bytes lie in rows of layout_.pitch bytes; the context writes them through Map and
 * Unmap for dynamic textures or UpdateSubresource for default ones, under the texture's own mutex.
 * Setters plant failure codes that the matching calls return without a ledger entry.
 */
#include "platform/d3d/SoftwareD3D11.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr UINT kMaxTextureSize = 16384;

// Bytes per texel (blockSize 1) or per 4x4 block; 0 for formats not supported here.
UINT UnitBytes(DXGI_FORMAT format, UINT* blockSize) {
  // For the BC formats the unit is a whole block, so BC1 gives 8 bytes for 16 texels. blockSize is
  // left untouched for an unsupported format; callers test the result for 0 first.
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      *blockSize = 1;
      return 4;
    case DXGI_FORMAT_BC1_UNORM:
      *blockSize = 4;
      return 8;
    case DXGI_FORMAT_BC3_UNORM:
      *blockSize = 4;
      return 16;
    default:
      return 0;
  }
}

// Integer division drops the remainder: RoundUp(10, 4) is 13 / 4 * 4 = 12, and RoundUp(12, 4)
// stays 12. multiple must not be 0.
UINT RoundUp(UINT value, UINT multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

// ---- SoftwareD3D11Texture2D -------------------------------------------------------------------

SoftwareD3D11Texture2D::SoftwareD3D11Texture2D(SoftwareLedger* ledger, const D3D11_TEXTURE2D_DESC& desc,
                                               const SoftwareLayout& layout)
    : SoftwareObject(ledger),
      desc_(desc),
      layout_(layout),
      storage_(static_cast<std::size_t>(layout.pitch) * layout.rows, 0) {}

void SoftwareD3D11Texture2D::GetDesc(D3D11_TEXTURE2D_DESC* pDesc) {
  if (pDesc != nullptr) *pDesc = desc_;
}

// Returns a copy of one row's pixel bytes without the padding that follows them. For block formats
// a row is a row of blocks. The result is empty for a row out of range or once the final release
// has dropped the storage.
std::vector<std::uint8_t> SoftwareD3D11Texture2D::Row(UINT row) const {
  std::scoped_lock lock(mutex_);
  if (row >= layout_.rows || storage_.empty()) return {};
  const auto* start = storage_.data() + static_cast<std::size_t>(row) * layout_.pitch;
  return {start, start + layout_.rowBytes};
}

// Packs the rows tightly, rowBytes apart instead of pitch. Row takes the mutex on each call, so it
// is not held here, and a writer may get in between two rows.
std::vector<std::uint8_t> SoftwareD3D11Texture2D::Rows() const {
  std::vector<std::uint8_t> all;
  for (UINT r = 0; r < layout_.rows; ++r) {
    const auto row = Row(r);
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

// The bytes between the end of a row's pixels and the start of the next row, pitch - rowBytes of
// them; empty when the pitch has no slack. A caller can check here that a writer stayed inside its
// rows.
std::vector<std::uint8_t> SoftwareD3D11Texture2D::Padding(UINT row) const {
  std::scoped_lock lock(mutex_);
  if (row >= layout_.rows || storage_.empty()) return {};
  const auto* start = storage_.data() + static_cast<std::size_t>(row) * layout_.pitch;
  return {start + layout_.rowBytes, start + layout_.pitch};
}

// Overwrites the padding as well as the pixels, so a later write that strays into the padding
// shows up as a changed byte.
void SoftwareD3D11Texture2D::Fill(std::uint8_t value) {
  std::scoped_lock lock(mutex_);
  std::fill(storage_.begin(), storage_.end(), value);
}

bool SoftwareD3D11Texture2D::IsMapped() const {
  std::scoped_lock lock(mutex_);
  return mapped_;
}

int SoftwareD3D11Texture2D::MapCount() const {
  std::scoped_lock lock(mutex_);
  return mapCount_;
}

int SoftwareD3D11Texture2D::UpdateCount() const {
  std::scoped_lock lock(mutex_);
  return updateCount_;
}

D3D11_BOX SoftwareD3D11Texture2D::LastUpdateBox() const {
  std::scoped_lock lock(mutex_);
  return lastUpdateBox_;
}

// Affects Map on this texture only, and only after the arguments and state have passed their
// checks. S_OK turns it off.
void SoftwareD3D11Texture2D::SetMapFailure(HRESULT status) {
  std::scoped_lock lock(mutex_);
  mapFailure_ = status;
}

std::vector<std::uint8_t> SoftwareD3D11Texture2D::RowsAtLastUnmap() const {
  std::scoped_lock lock(mutex_);
  return rowsAtUnmap_;
}

// Frees the pixels but not the object, which the device still owns. Row, Padding and Rows then
// return empty results, while the counters and the rows kept at the last Unmap stay readable.
void SoftwareD3D11Texture2D::OnFinalRelease() {
  std::scoped_lock lock(mutex_);
  if (mapped_) Ledger().RecordError("texture released while mapped");
  storage_.clear();
  storage_.shrink_to_fit();
}

// ---- SoftwareD3D11ShaderResourceView ----------------------------------------------------------

SoftwareD3D11ShaderResourceView::SoftwareD3D11ShaderResourceView(SoftwareLedger* ledger,
                                                                 SoftwareD3D11Texture2D* texture)
    : SoftwareObject(ledger), texture_(texture) {
  // The view holds its own reference, so the texture cannot reach its final release before the
  // view does. OnFinalRelease gives it back.
  texture_->AddRef();
}

void SoftwareD3D11ShaderResourceView::GetResource(ID3D11Resource** ppResource) {
  if (ppResource == nullptr) {
    Ledger().RecordError("GetResource: null result pointer");
    return;
  }
  if (IsReleased()) {
    Ledger().RecordError("GetResource on a released view");
    *ppResource = nullptr;
    return;
  }
  // The caller gets a reference of its own and must release it, independently of the one the view
  // holds.
  texture_->AddRef();
  *ppResource = texture_;
}

void SoftwareD3D11ShaderResourceView::OnFinalRelease() { texture_->Release(); }

// ---- SoftwareD3D11DeviceContext ---------------------------------------------------------------

SoftwareD3D11DeviceContext::Entered::Entered(SoftwareD3D11DeviceContext& context) : context_(context) {
  // fetch_add returns the count before this call, so any value but 0 means another call is still
  // inside the context. The overlap is only recorded: the call goes on, and the destructor lowers
  // the count on every return path.
  if (context_.callsInProgress_.fetch_add(1) != 0)
    context_.Ledger().RecordError("immediate context called from two threads at once");
}

SoftwareD3D11DeviceContext::Entered::~Entered() { context_.callsInProgress_.fetch_sub(1); }

HRESULT SoftwareD3D11DeviceContext::Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType,
                                        UINT MapFlags, D3D11_MAPPED_SUBRESOURCE* pMappedResource) {
  const Entered entered(*this);
  bool fill = true;
  {
    // Settings are read in a short scope, so the context's mutex is free again before the
    // texture's mutex is taken.
    std::scoped_lock lock(mutex_);
    // A planted failure comes before all argument checks and leaves pMappedResource untouched.
    if (mapFailure_ != S_OK) return mapFailure_;
    fill = discardFill_;
  }
  const auto invalid = [&](const char* what) {
    Ledger().RecordError(std::string("Map: ") + what);
    return E_INVALIDARG;
  };
  // dynamic_cast also yields null for a null resource, so both cases end in the same error.
  auto* texture = dynamic_cast<SoftwareD3D11Texture2D*>(pResource);
  if (texture == nullptr) return invalid("not a texture of this device");
  if (pMappedResource == nullptr) return invalid("null D3D11_MAPPED_SUBRESOURCE");
  if (Subresource != 0) return invalid("sub-resource other than 0");
  if (MapFlags != 0) return invalid("unsupported map flags");
  if (MapType != D3D11_MAP_WRITE_DISCARD) return invalid("only D3D11_MAP_WRITE_DISCARD is supported");
  const D3D11_TEXTURE2D_DESC& desc = texture->desc_;
  if (desc.Usage != D3D11_USAGE_DYNAMIC || (desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE) == 0)
    return invalid("texture is not dynamic with CPU write access");
  // Held from here to the end, so the released and mapped checks and the change to mapped_ form
  // one step.
  std::scoped_lock lock(texture->mutex_);
  if (texture->IsReleased()) return invalid("texture already released");
  if (texture->mapped_) return invalid("texture is already mapped");
  if (texture->mapFailure_ != S_OK) return texture->mapFailure_;
  // Write-discard promises nothing about the old contents. Filling them with a marker byte exposes
  // callers that expect earlier pixels to survive or that leave part of the texture unwritten.
  if (fill) std::fill(texture->storage_.begin(), texture->storage_.end(), kDiscardedByte);
  texture->mapped_ = true;
  ++texture->mapCount_;
  pMappedResource->pData = texture->storage_.data();
  // Callers must step by this pitch, which can be larger than the row's pixel bytes. pData points
  // straight into storage_, so writes land in the texture without a copy at Unmap.
  pMappedResource->RowPitch = texture->layout_.pitch;
  pMappedResource->DepthPitch = texture->layout_.pitch * texture->layout_.rows;
  return S_OK;
}

void SoftwareD3D11DeviceContext::Unmap(ID3D11Resource* pResource, UINT Subresource) {
  const Entered entered(*this);
  bool keep = false;
  {
    std::scoped_lock lock(mutex_);
    keep = keepRowsAtUnmap_;
  }
  auto* texture = dynamic_cast<SoftwareD3D11Texture2D*>(pResource);
  if (texture == nullptr || Subresource != 0) {
    Ledger().RecordError("Unmap: not a mapped texture of this device");
    return;
  }
  std::scoped_lock lock(texture->mutex_);
  if (!texture->mapped_) {
    Ledger().RecordError("Unmap: texture is not mapped");
    return;
  }
  // Copies the pixels while the texture still counts as mapped, giving the state exactly as the
  // writer left it. Padding is left out, as in Rows, and the previous snapshot is replaced.
  if (keep) {
    const SoftwareLayout& layout = texture->layout_;
    texture->rowsAtUnmap_.clear();
    for (UINT r = 0; r < layout.rows; ++r) {
      const auto* row = texture->storage_.data() + static_cast<std::size_t>(r) * layout.pitch;
      texture->rowsAtUnmap_.insert(texture->rowsAtUnmap_.end(), row, row + layout.rowBytes);
    }
  }
  texture->mapped_ = false;
}

// Copies a box from the caller's memory into a default-usage texture. Every check comes before the
// first byte is written, so a rejected call changes neither pixels nor counters and leaves only a
// ledger entry.
void SoftwareD3D11DeviceContext::UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                                   const D3D11_BOX* pDstBox, const void* pSrcData,
                                                   UINT SrcRowPitch, UINT SrcDepthPitch) {
  const Entered entered(*this);
  const auto invalid = [&](const char* what) { Ledger().RecordError(std::string("UpdateSubresource: ") + what); };
  auto* texture = dynamic_cast<SoftwareD3D11Texture2D*>(pDstResource);
  if (texture == nullptr) return invalid("not a texture of this device");
  if (DstSubresource != 0) return invalid("sub-resource other than 0");
  if (pSrcData == nullptr) return invalid("null source");
  const D3D11_TEXTURE2D_DESC& desc = texture->desc_;
  if (desc.Usage != D3D11_USAGE_DEFAULT) return invalid("texture usage is not D3D11_USAGE_DEFAULT");
  const SoftwareLayout& layout = texture->layout_;
  const UINT block = layout.blockSize;
  // Box edges may reach the texture's size rounded up to whole blocks.
  const UINT maxRight = RoundUp(desc.Width, block);
  // A 10x10 BC1 texture has 12x12 as its limit, because its last blocks reach beyond the visible
  // edge.
  const UINT maxBottom = RoundUp(desc.Height, block);
  // Without a box the whole texture is written, including those partly visible edge blocks.
  const D3D11_BOX box = pDstBox != nullptr ? *pDstBox : D3D11_BOX{0, 0, 0, maxRight, maxBottom, 1};
  if (box.left >= box.right || box.top >= box.bottom || box.front != 0 || box.back != 1)
    return invalid("empty or three-dimensional box");
  if (box.right > maxRight || box.bottom > maxBottom) return invalid("box outside the texture");
  // Only the left and top edges must be aligned. The right and bottom edges may fall inside a
  // block, which is then written whole.
  if (box.left % block != 0 || box.top % block != 0) return invalid("box not block aligned");
  // Counts blocks, rounding up. With blocks of 4, a box from 4 to 10 gives (6 + 3) / 4 = 2 units,
  // or 16 bytes a row in BC1. As left is aligned and right is at most maxRight, the rounding
  // cannot pass the last block.
  const UINT units = (box.right - box.left + block - 1) / block;
  const UINT rows = (box.bottom - box.top + block - 1) / block;
  const std::size_t rowBytes = static_cast<std::size_t>(units) * layout.unitBytes;
  // A single row never steps by the source pitch, so any value is accepted there, 0 included.
  if (rows > 1 && SrcRowPitch < rowBytes) return invalid("source row pitch below the box's row");
  std::scoped_lock lock(texture->mutex_);
  if (texture->IsReleased()) return invalid("texture already released");
  if (texture->mapped_) return invalid("texture is mapped");
  const auto* source = static_cast<const std::uint8_t*>(pSrcData);
  for (UINT r = 0; r < rows; ++r) {
    // box.top / block and box.left / block turn texels into block positions. A BC1 box starting at
    // (4, 8) begins at 2 * pitch + 8.
    std::uint8_t* destination = texture->storage_.data() +
                                static_cast<std::size_t>(box.top / block + r) * layout.pitch +
                                static_cast<std::size_t>(box.left / block) * layout.unitBytes;
    std::memcpy(destination, source + static_cast<std::size_t>(r) * SrcRowPitch, rowBytes);
  }
  ++texture->updateCount_;
  // Holds the box really used, so a call without one records the full rounded size.
  texture->lastUpdateBox_ = box;
}

// Makes Map fail for every texture until S_OK is set again; the texture's own setter limits the
// failure to one.
void SoftwareD3D11DeviceContext::SetMapFailure(HRESULT status) {
  std::scoped_lock lock(mutex_);
  mapFailure_ = status;
}

void SoftwareD3D11DeviceContext::SetDiscardFill(bool fill) {
  std::scoped_lock lock(mutex_);
  discardFill_ = fill;
}

void SoftwareD3D11DeviceContext::SetKeepRowsAtUnmap(bool keep) {
  std::scoped_lock lock(mutex_);
  keepRowsAtUnmap_ = keep;
}

// ---- SoftwareD3D11Device ----------------------------------------------------------------------

SoftwareD3D11Device::SoftwareD3D11Device()
    : SoftwareObject(&ledger_), context_(std::make_unique<SoftwareD3D11DeviceContext>(&ledger_)) {}

SoftwareD3D11Device::~SoftwareD3D11Device() = default;

// Checks the description, builds the texture with its storage zeroed, copies any initial data and
// adds it to the device's list. *ppTexture2D is cleared first and set last, so it is null after
// every failure that comes later than the pointer check.
HRESULT SoftwareD3D11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                             const D3D11_SUBRESOURCE_DATA* pInitialData,
                                             ID3D11Texture2D** ppTexture2D) {
  const auto invalid = [&](const char* what) {
    ledger_.RecordError(std::string("CreateTexture2D: ") + what);
    return E_INVALIDARG;
  };
  if (pDesc == nullptr || ppTexture2D == nullptr) return invalid("null description or result pointer");
  *ppTexture2D = nullptr;
  // Covers the planted failure, pitchAlignment_ and textures_ for the whole creation.
  std::scoped_lock lock(mutex_);
  // Returned before the description is looked at, so even an invalid one gives the planted code
  // and no ledger entry.
  if (createFailure_ != S_OK) return createFailure_;
  const D3D11_TEXTURE2D_DESC& d = *pDesc;
  if (d.Width == 0 || d.Height == 0 || d.Width > kMaxTextureSize || d.Height > kMaxTextureSize)
    return invalid("size out of range");
  if (d.MipLevels != 1 || d.ArraySize != 1) return invalid("only one level and one slice are supported");
  if (d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0) return invalid("multisampling is not supported");
  if (d.MiscFlags != 0) return invalid("misc flags are not supported");
  // Masks out the two supported flags; any bit left over is unsupported. Having neither flag is
  // accepted here, but such a texture cannot get a view.
  if ((d.BindFlags & ~(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET)) != 0)
    return invalid("unsupported bind flags");
  switch (d.Usage) {
    case D3D11_USAGE_DYNAMIC:
      if (d.CPUAccessFlags != D3D11_CPU_ACCESS_WRITE) return invalid("dynamic needs exactly CPU write access");
      break;
    case D3D11_USAGE_DEFAULT:
      if (d.CPUAccessFlags != 0) return invalid("default usage allows no CPU access");
      break;
    case D3D11_USAGE_IMMUTABLE:
      // Neither Map nor UpdateSubresource accepts an immutable texture, so its contents can only
      // come from here.
      if (pInitialData == nullptr) return invalid("immutable texture without initial data");
      if (d.CPUAccessFlags != 0) return invalid("immutable usage allows no CPU access");
      break;
    default:
      return invalid("unsupported usage");
  }
  UINT blockSize = 1;
  const UINT unitBytes = UnitBytes(d.Format, &blockSize);
  if (unitBytes == 0) return invalid("unsupported format");
  const SoftwareLayout layout = MakeSoftwareLayout(d.Width, d.Height, unitBytes, blockSize, pitchAlignment_);
  // Owned locally until push_back: if the initial data is rejected below, the texture is destroyed
  // and is not counted as created.
  auto texture = std::make_unique<SoftwareD3D11Texture2D>(&ledger_, d, layout);
  if (pInitialData != nullptr) {
    if (pInitialData->pSysMem == nullptr || pInitialData->SysMemPitch < layout.rowBytes)
      return invalid("initial data without memory or with a short pitch");
    const auto* source = static_cast<const std::uint8_t*>(pInitialData->pSysMem);
    // Goes row by row because the source pitch and the texture's pitch may differ. The padding
    // keeps its zeros.
    for (UINT r = 0; r < layout.rows; ++r)
      std::memcpy(texture->storage_.data() + static_cast<std::size_t>(r) * layout.pitch,
                  source + static_cast<std::size_t>(r) * pInitialData->SysMemPitch, layout.rowBytes);
  }
  // The list holds pointers, not textures, so addresses already handed out stay valid when the
  // vector grows.
  textures_.push_back(std::move(texture));
  *ppTexture2D = textures_.back().get();
  return S_OK;
}

HRESULT SoftwareD3D11Device::CreateShaderResourceView(ID3D11Resource* pResource,
                                                      const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                      ID3D11ShaderResourceView** ppSRView) {
  const auto invalid = [&](const char* what) {
    ledger_.RecordError(std::string("CreateShaderResourceView: ") + what);
    return E_INVALIDARG;
  };
  if (ppSRView == nullptr) return invalid("null result pointer");
  *ppSRView = nullptr;
  std::scoped_lock lock(mutex_);
  if (viewFailure_ != S_OK) return viewFailure_;
  if (pDesc != nullptr) return invalid("view descriptions are not supported");
  auto* texture = dynamic_cast<SoftwareD3D11Texture2D*>(pResource);
  // Compares addresses with the device's own textures, so one created by another device is refused
  // although its class is the same.
  const bool ours = std::any_of(textures_.begin(), textures_.end(),
                                [&](const auto& t) { return t.get() == texture; });
  if (texture == nullptr || !ours) return invalid("not a texture of this device");
  // Released textures are still in the list, so being found there does not prove that one is
  // usable.
  if (texture->IsReleased()) return invalid("texture already released");
  if ((texture->Desc().BindFlags & D3D11_BIND_SHADER_RESOURCE) == 0)
    return invalid("texture not bound as a shader resource");
  views_.push_back(std::make_unique<SoftwareD3D11ShaderResourceView>(&ledger_, texture));
  *ppSRView = views_.back().get();
  return S_OK;
}

void SoftwareD3D11Device::GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) {
  if (ppImmediateContext == nullptr) {
    ledger_.RecordError("GetImmediateContext: null result pointer");
    return;
  }
  // Each call returns the same context and adds a reference that the caller must release.
  context_->AddRef();
  *ppImmediateContext = context_.get();
}

void SoftwareD3D11Device::SetPitchAlignment(UINT bytes) {
  std::scoped_lock lock(mutex_);
  // Applies to textures created afterwards; existing ones keep the layout they were built with. 0
  // is stored as 1.
  pitchAlignment_ = std::max<UINT>(bytes, 1);
}

void SoftwareD3D11Device::SetDiscardFill(bool fill) { context_->SetDiscardFill(fill); }

// Stays in force for every later CreateTexture2D until S_OK is set.
void SoftwareD3D11Device::SetCreateFailure(HRESULT status) {
  std::scoped_lock lock(mutex_);
  createFailure_ = status;
}

void SoftwareD3D11Device::SetViewFailure(HRESULT status) {
  std::scoped_lock lock(mutex_);
  viewFailure_ = status;
}

// Maps an interface pointer back to the texture object, or null if this device did not create it.
// It compares addresses as ID3D11Texture2D, because the interface part may lie at a different
// address from the whole object. The pointer is not dereferenced and no reference is added.
// Released textures are found too.
SoftwareD3D11Texture2D* SoftwareD3D11Device::FindTexture(const void* texture) const {
  std::scoped_lock lock(mutex_);
  for (const auto& t : textures_)
    if (static_cast<const void*>(static_cast<const ID3D11Texture2D*>(t.get())) == texture) return t.get();
  return nullptr;
}

SoftwareD3D11ShaderResourceView* SoftwareD3D11Device::FindView(const void* view) const {
  std::scoped_lock lock(mutex_);
  for (const auto& v : views_)
    if (static_cast<const void*>(static_cast<const ID3D11ShaderResourceView*>(v.get())) == view) return v.get();
  return nullptr;
}

// Includes textures already released, since they stay in the list; failed creations are not
// counted.
int SoftwareD3D11Device::TexturesCreated() const {
  std::scoped_lock lock(mutex_);
  return static_cast<int>(textures_.size());
}

// The gap between this and TexturesCreated is the number of textures fully released. A texture
// whose creator has let go still counts while a view holds it.
int SoftwareD3D11Device::LiveTextures() const {
  std::scoped_lock lock(mutex_);
  return static_cast<int>(std::count_if(textures_.begin(), textures_.end(),
                                        [](const auto& t) { return !t->IsReleased(); }));
}

int SoftwareD3D11Device::ViewsCreated() const {
  std::scoped_lock lock(mutex_);
  return static_cast<int>(views_.size());
}

// A view counted here also keeps its texture among the live ones, so a leaked view shows up in
// both counts.
int SoftwareD3D11Device::LiveViews() const {
  std::scoped_lock lock(mutex_);
  return static_cast<int>(std::count_if(views_.begin(), views_.end(),
                                        [](const auto& v) { return !v->IsReleased(); }));
}
