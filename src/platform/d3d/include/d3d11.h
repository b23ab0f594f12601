// Stand-in for the part of Direct3D 11 that Framewell's texture bridge calls: a device that
// creates 2D textures and shader-resource views, its immediate context (map, unmap, update a
// sub-resource), and the size and resource queries. Names, values and the signatures of the
// declared methods follow the platform; only what is used is declared.
// platform/d3d/SoftwareD3D11.h implements it in CPU memory.
#pragma once

#include <objbase.h>

// ---- Values ------------------------------------------------------------------------------------
enum DXGI_FORMAT : UINT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,  // 32 bits per texel
  DXGI_FORMAT_BC1_UNORM = 71,       // 8 bytes per 4x4 block (DXT1)
  DXGI_FORMAT_BC3_UNORM = 77,       // 16 bytes per 4x4 block (DXT5)
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,  // 32 bits per texel
};

struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};

enum D3D11_USAGE : UINT {
  D3D11_USAGE_DEFAULT = 0,    // written by UpdateSubresource, not mappable
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,    // written by Map with D3D11_MAP_WRITE_DISCARD
  D3D11_USAGE_STAGING = 3,
};

enum D3D11_BIND_FLAG : UINT {
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_RENDER_TARGET = 0x20,
};

enum D3D11_CPU_ACCESS_FLAG : UINT {
  D3D11_CPU_ACCESS_WRITE = 0x10000,
  D3D11_CPU_ACCESS_READ = 0x20000,
};

enum D3D11_MAP : UINT {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4,
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = MakeHResult(0x887A000Au);

struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};

struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
};

// A mapped sub-resource: pData points at its first row, rows are RowPitch bytes apart (a row
// of 4x4 blocks for block formats).
struct D3D11_MAPPED_SUBRESOURCE {
  void* pData;
  UINT RowPitch;
  UINT DepthPitch;
};

// A region in texels: [left, right) x [top, bottom) x [front, back).
struct D3D11_BOX {
  UINT left;
  UINT top;
  UINT front;
  UINT right;
  UINT bottom;
  UINT back;
};

struct D3D11_SHADER_RESOURCE_VIEW_DESC;  // only null (a view of the whole resource) is passed

// ---- Interfaces ----------------------------------------------------------------------------------
struct ID3D11Resource : IUnknown {
 protected:
  ~ID3D11Resource() = default;
};

struct ID3D11Texture2D : ID3D11Resource {
  STDMETHOD_(void, GetDesc)(D3D11_TEXTURE2D_DESC* pDesc) = 0;

 protected:
  ~ID3D11Texture2D() = default;
};

struct ID3D11View : IUnknown {
  // *ppResource receives the viewed resource with one added reference.
  STDMETHOD_(void, GetResource)(ID3D11Resource** ppResource) = 0;

 protected:
  ~ID3D11View() = default;
};

struct ID3D11ShaderResourceView : ID3D11View {
 protected:
  ~ID3D11ShaderResourceView() = default;
};

struct ID3D11DeviceContext : IUnknown {
  STDMETHOD(Map)(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                 D3D11_MAPPED_SUBRESOURCE* pMappedResource) = 0;
  STDMETHOD_(void, Unmap)(ID3D11Resource* pResource, UINT Subresource) = 0;
  // Copies rows of SrcRowPitch bytes from pSrcData into the box (the whole sub-resource when
  // pDstBox is null). For block formats a row is a row of 4x4 blocks.
  STDMETHOD_(void, UpdateSubresource)(ID3D11Resource* pDstResource, UINT DstSubresource,
                                      const D3D11_BOX* pDstBox, const void* pSrcData,
                                      UINT SrcRowPitch, UINT SrcDepthPitch) = 0;

 protected:
  ~ID3D11DeviceContext() = default;
};

struct ID3D11Device : IUnknown {
  // On success *ppTexture2D holds one reference.
  STDMETHOD(CreateTexture2D)(const D3D11_TEXTURE2D_DESC* pDesc,
                             const D3D11_SUBRESOURCE_DATA* pInitialData,
                             ID3D11Texture2D** ppTexture2D) = 0;
  // The view holds its own reference on the resource until the view is destroyed.
  STDMETHOD(CreateShaderResourceView)(ID3D11Resource* pResource,
                                      const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                      ID3D11ShaderResourceView** ppSRView) = 0;
  // *ppImmediateContext receives the device's context with one added reference.
  STDMETHOD_(void, GetImmediateContext)(ID3D11DeviceContext** ppImmediateContext) = 0;

 protected:
  ~ID3D11Device() = default;
};
