// A Direct3D 11 device, its immediate context, 2D textures and shader-resource views in CPU
// memory, for tests and the engine stand-in.
//
// Behaviour the texture bridge meets here as on real hardware:
// - Mapped rows are wider than their bytes: RowPitch is the row rounded up to
//   SetPitchAlignment (256 bytes by default).
// - BC1/BC3 textures are stored as rows of 4x4 blocks (8 or 16 bytes per block).
// - One mip level, one array slice, one sample. Map needs D3D11_USAGE_DYNAMIC with
//   D3D11_CPU_ACCESS_WRITE and D3D11_MAP_WRITE_DISCARD (which overwrites the texture with
//   kDiscardedByte); UpdateSubresource needs D3D11_USAGE_DEFAULT and a box inside the texture
//   (block aligned for block formats). Misuse is refused and recorded in the ledger.
// - A view holds a reference on its resource until the view's own count reaches zero.
//   GetResource and GetImmediateContext add a reference, as on the platform. The immediate
//   context starts with one reference, the device's own.
// - Counts: see SoftwareObject.h (objects live until the device is destroyed).
// - The immediate context is not thread-safe: its calls (Map, Unmap, UpdateSubresource) may
//   come from any thread but never from two at once; calls that overlap are recorded in the
//   ledger as errors. The bytes behind a successful Map may be written from any thread until
//   Unmap, as on the platform; after Unmap the pointer is no longer the writer's.
// Test hooks make texture creation, view creation or mapping (of every texture, or of one)
// fail with a chosen HRESULT, and can keep each texture's rows as they were at its Unmap (the
// content a driver takes), so that a test sees whether every write came before the Unmap.
//
// Threads: any (the context's calls one at a time, above). The device's object lists are
// guarded by the device's mutex_; a texture's storage, map state and hooks by the texture's
// mutex_; the context's hooks by the context's mutex_.
#pragma once

#include <d3d11.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/d3d/SoftwareObject.h"

class SoftwareD3D11Texture2D final : public SoftwareObject<ID3D11Texture2D> {
 public:
  SoftwareD3D11Texture2D(SoftwareLedger* ledger, const D3D11_TEXTURE2D_DESC& desc,
                         const SoftwareLayout& layout);

  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override;

  // ---- Test view -----------------------------------------------------------------------------
  const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }
  const SoftwareLayout& Layout() const { return layout_; }
  std::vector<std::uint8_t> Row(UINT row) const;  // without the pitch padding
  std::vector<std::uint8_t> Rows() const;         // every row back to back, without padding
  std::vector<std::uint8_t> Padding(UINT row) const;
  void Fill(std::uint8_t value);
  bool IsMapped() const;
  int MapCount() const;     // successful maps so far
  int UpdateCount() const;  // UpdateSubresource calls that wrote
  D3D11_BOX LastUpdateBox() const;
  // While not S_OK, Map of this texture fails with this status (and changes nothing).
  void SetMapFailure(HRESULT status);
  // The rows (without padding) as they were at the last Unmap, while the context keeps them
  // (SoftwareD3D11DeviceContext::SetKeepRowsAtUnmap); empty before.
  std::vector<std::uint8_t> RowsAtLastUnmap() const;

 private:
  friend class SoftwareD3D11DeviceContext;
  friend class SoftwareD3D11Device;
  void OnFinalRelease() override;

  const D3D11_TEXTURE2D_DESC desc_;
  const SoftwareLayout layout_;

  mutable std::mutex mutex_;
  // ---- guarded by mutex_ ----
  std::vector<std::uint8_t> storage_;  // pitch x rows bytes; emptied at the final release
  bool mapped_ = false;
  int mapCount_ = 0;
  int updateCount_ = 0;
  D3D11_BOX lastUpdateBox_{};
  HRESULT mapFailure_ = S_OK;
  std::vector<std::uint8_t> rowsAtUnmap_;
};

class SoftwareD3D11ShaderResourceView final : public SoftwareObject<ID3D11ShaderResourceView> {
 public:
  // Takes its own reference on the texture.
  SoftwareD3D11ShaderResourceView(SoftwareLedger* ledger, SoftwareD3D11Texture2D* texture);

  void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) override;

  SoftwareD3D11Texture2D* Texture() const { return texture_; }

 private:
  void OnFinalRelease() override;  // drops the reference on the texture
  SoftwareD3D11Texture2D* const texture_;
};

class SoftwareD3D11DeviceContext final : public SoftwareObject<ID3D11DeviceContext> {
 public:
  explicit SoftwareD3D11DeviceContext(SoftwareLedger* ledger) : SoftwareObject(ledger) {}

  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType,
                                UINT MapFlags, D3D11_MAPPED_SUBRESOURCE* pMappedResource) override;
  void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override;
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                           const D3D11_BOX* pDstBox, const void* pSrcData,
                                           UINT SrcRowPitch, UINT SrcDepthPitch) override;

  // While not S_OK, Map fails with this status (and changes nothing).
  void SetMapFailure(HRESULT status);
  // See SoftwareD3D11Device::SetDiscardFill.
  void SetDiscardFill(bool fill);
  // While set, every Unmap keeps a copy of the texture's rows (RowsAtLastUnmap).
  void SetKeepRowsAtUnmap(bool keep);

 private:
  // Counts the context's calls in progress: one that starts while another is in progress is
  // recorded as an error.
  class Entered {
   public:
    explicit Entered(SoftwareD3D11DeviceContext& context);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    SoftwareD3D11DeviceContext& context_;
  };

  std::atomic<int> callsInProgress_{0};
  mutable std::mutex mutex_;
  // ---- guarded by mutex_ ----
  HRESULT mapFailure_ = S_OK;
  bool discardFill_ = true;
  bool keepRowsAtUnmap_ = false;
};

class SoftwareD3D11Device final : public SoftwareObject<ID3D11Device> {
 public:
  SoftwareD3D11Device();
  ~SoftwareD3D11Device() override;

  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                            const D3D11_SUBRESOURCE_DATA* pInitialData,
                                            ID3D11Texture2D** ppTexture2D) override;
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* pResource,
                                                     const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                     ID3D11ShaderResourceView** ppSRView) override;
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override;

  // ---- Test view and hooks ---------------------------------------------------------------------
  void SetPitchAlignment(UINT bytes);  // default 256; 1 makes the pitch equal the row bytes
  // What a map with D3D11_MAP_WRITE_DISCARD shows: true (default) every byte kDiscardedByte,
  // so that a writer relying on the old content is seen; false whatever the memory held, as
  // a driver's renamed buffer does (for benchmarks: no pass over the texture at each Map).
  void SetDiscardFill(bool fill);
  void SetCreateFailure(HRESULT status);  // CreateTexture2D fails while not S_OK
  void SetViewFailure(HRESULT status);    // CreateShaderResourceView fails while not S_OK
  SoftwareD3D11DeviceContext& Context() { return *context_; }
  // The software objects behind pointers this device handed out; null for any other pointer.
  SoftwareD3D11Texture2D* FindTexture(const void* texture) const;
  SoftwareD3D11ShaderResourceView* FindView(const void* view) const;
  int TexturesCreated() const;
  int LiveTextures() const;
  int ViewsCreated() const;
  int LiveViews() const;
  std::vector<std::string> Errors() const { return ledger_.Errors(); }
  int OverReleases() const { return ledger_.OverReleases(); }

 private:
  SoftwareLedger ledger_;  // declared first: everything below reports to it
  std::unique_ptr<SoftwareD3D11DeviceContext> context_;
  mutable std::mutex mutex_;
  // ---- guarded by mutex_ ----
  std::vector<std::unique_ptr<SoftwareD3D11ShaderResourceView>> views_;
  std::vector<std::unique_ptr<SoftwareD3D11Texture2D>> textures_;
  UINT pitchAlignment_ = 256;
  HRESULT createFailure_ = S_OK;
  HRESULT viewFailure_ = S_OK;
};
