#pragma once
// The objects a device creates: surfaces, textures, buffers, declarations,
// shaders and swap chains.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace d3d9::detail {

class Device;
class Surface;
struct ShaderProgram;

// A second copy of surfaces kept elsewhere (the GL device's textures). When
// that copy is newer, a surface fetches it back before its memory here is
// read or written; a surface going away tells the mirror.
class SurfaceMirror {
 public:
  virtual void Fetch(Surface* surface) = 0;
  virtual void Forget(Surface* surface) = 0;

 protected:
  ~SurfaceMirror() = default;
};

// Every object a device creates. The device keeps a list of them so that it
// can count what lives in the default pool (a reset needs none) and orphan
// whatever the application still holds when the device goes. Sub-objects
// (texture levels, swap-chain back buffers) are not listed: their container is.
class Tracked {
 public:
  Tracked(Device* device, const char* kind, bool listed, bool defaultPool);
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  virtual ~Tracked();

  Device* Owner() const { return m_device; }
  std::string Name() const;
  bool CountsForReset() const { return m_defaultPool; }
  // The device is going: the object stays valid for Release but refuses work.
  virtual void Orphan() { m_device = nullptr; }
  // Serialises with the device when it was created multithreaded.
  std::unique_lock<std::recursive_mutex> Guard() const;
  bool Recording() const;
  void Record(const char* method, const std::string& arguments) const;

  Tracked* m_listPrev = nullptr;
  Tracked* m_listNext = nullptr;

 protected:
  Device* m_device;

 private:
  const char* m_kind;
  std::uint32_t m_serial;
  bool m_listed;
  bool m_defaultPool;
};

// Pixel storage of one surface. Colour surfaces keep their bytes in the
// native format; render targets in 16-bit formats also keep a 32-bit plane
// that the rasteriser draws into, and the two are synchronised on access.
// Depth surfaces keep float depth and, with a stencil format, 8-bit stencil.
class Surface final : public IDirect3DSurface9, public Tracked {
 public:
  Surface(Device* device, const D3DSURFACE_DESC& desc, IUnknown* container, bool lockable, bool listed);
  ~Surface() override;

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override;
  DWORD GetPriority() override;
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;
  // The same without the call record (containers record their own call).
  HRESULT Lock(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags);
  HRESULT Unlock();

  const D3DSURFACE_DESC& Desc() const { return m_desc; }
  std::uint32_t Width() const { return m_desc.Width; }
  std::uint32_t Height() const { return m_desc.Height; }
  bool IsLocked() const { return m_locked; }
  bool IsDepth() const { return m_isDepth; }
  bool HasStencil() const { return !m_stencil.empty(); }
  bool IsRenderTarget() const { return (m_desc.Usage & D3DUSAGE_RENDERTARGET) != 0; }
  bool HasColourPlane() const { return m_colourPlane; }
  IUnknown* Container() const { return m_container; }

  // Native bytes; ForWrite marks them newer than the 32-bit plane.
  const std::uint8_t* NativeForRead();
  std::uint8_t* NativeForWrite();
  std::size_t Pitch() const { return m_pitch; }
  // 32-bit A8R8G8B8 plane of a render-target-capable format, width texels a row.
  std::uint32_t* ColourForWrite();
  const std::uint32_t* ColourForRead();
  float* Depth() {
    FetchMirror();
    ContentsChanged();
    return m_depth.data();
  }
  std::uint8_t* Stencil() {
    FetchMirror();
    ContentsChanged();
    return m_stencil.empty() ? nullptr : m_stencil.data();
  }

  // A8R8G8B8 texels for sampling (width texels a row), decoded again only
  // when the contents or, for palettised formats, the palette changed.
  const std::uint32_t* SampleTexels(const PALETTEENTRY* palette, std::uint64_t paletteStamp);
  void ContentsChanged() { ++m_contentStamp; }
  std::uint64_t ContentStamp() const { return m_contentStamp; }

  // The mirror that keeps a copy of this surface (one at most), and whether
  // its copy is newer than the memory here.
  void SetMirror(SurfaceMirror* mirror) { m_mirror = mirror; }
  SurfaceMirror* Mirror() const { return m_mirror; }
  void MirrorWritten() { m_mirrorNewer = m_mirror != nullptr; }
  bool MirrorNewer() const { return m_mirrorNewer; }
  // Drops the mirror whose copy is now here (it has just written it back).
  void ReleaseMirror() {
    m_mirror = nullptr;
    m_mirrorNewer = false;
  }
  // Drops the mirror, keeping its newer copy first.
  void DetachMirror() {
    FetchMirror();
    m_mirror = nullptr;
  }

 private:
  void FetchMirror() {
    if (!m_mirrorNewer) return;
    m_mirrorNewer = false;
    m_mirror->Fetch(this);
  }
  void SyncPlaneFromNative();
  void SyncNativeFromPlane();

  IUnknown* m_container;
  std::atomic<ULONG> m_refs{1};
  D3DSURFACE_DESC m_desc;
  bool m_lockable;
  bool m_isDepth = false;
  bool m_colourPlane = false;  // a render-target-capable colour format
  bool m_separatePlane = false;
  bool m_planeNewer = false;
  bool m_nativeNewer = false;
  bool m_locked = false;
  DWORD m_lockFlags = 0;
  DWORD m_priority = 0;
  std::size_t m_pitch = 0;
  std::vector<std::uint8_t> m_native;
  std::vector<std::uint32_t> m_plane;
  std::vector<float> m_depth;
  std::vector<std::uint8_t> m_stencil;
  std::uint64_t m_contentStamp = 1;
  std::vector<std::uint32_t> m_decoded;
  std::uint64_t m_decodedStamp = 0;
  std::uint64_t m_decodedPaletteStamp = 0;
  SurfaceMirror* m_mirror = nullptr;
  bool m_mirrorNewer = false;
};

// Level surfaces of a texture or cube texture, face-major.
class TextureStorage : public Tracked {
 public:
  TextureStorage(Device* device, const char* kind, D3DFORMAT format, DWORD usage, D3DPOOL pool);
  ~TextureStorage() override;
  void Orphan() override;

  D3DFORMAT Format() const { return m_format; }
  DWORD Usage() const { return m_usage; }
  D3DPOOL Pool() const { return m_pool; }
  UINT Levels() const { return m_levels; }
  UINT Faces() const { return m_faces; }
  bool IsCube() const { return m_faces == 6; }
  Surface* Level(UINT face, UINT level) const { return m_surfaces[face * m_levels + level]; }
  DWORD Lod() const { return m_lod; }
  virtual IDirect3DBaseTexture9* AsBase() = 0;

 protected:
  void Build(IUnknown* container, UINT width, UINT height, UINT levels, UINT faces);
  HRESULT LockLevel(UINT face, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags);
  HRESULT UnlockLevel(UINT face, UINT level);

  D3DFORMAT m_format;
  DWORD m_usage;
  D3DPOOL m_pool;
  UINT m_levels = 0;
  UINT m_faces = 1;
  DWORD m_lod = 0;
  DWORD m_priority = 0;
  D3DTEXTUREFILTERTYPE m_autoGenFilter = D3DTEXF_LINEAR;
  std::atomic<ULONG> m_refs{1};
  std::vector<Surface*> m_surfaces;
};

class Texture final : public IDirect3DTexture9, public TextureStorage {
 public:
  Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  IDirect3DBaseTexture9* AsBase() override { return this; }

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override;
  DWORD GetPriority() override { return m_priority; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return m_lod; }
  DWORD GetLevelCount() override { return m_levels; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return m_autoGenFilter; }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT* rect) override;
};

class CubeTexture final : public IDirect3DCubeTexture9, public TextureStorage {
 public:
  CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  IDirect3DBaseTexture9* AsBase() override { return this; }

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override;
  DWORD GetPriority() override { return m_priority; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return m_lod; }
  DWORD GetLevelCount() override { return m_levels; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return m_autoGenFilter; }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect,
                   DWORD flags) override;
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
  HRESULT AddDirtyRect(D3DCUBEMAP_FACES face, const RECT* rect) override;
};

// Bytes of a vertex or index buffer. Locks nest (a count); discard and
// no-overwrite need no renaming because drawing finishes inside the call.
class BufferStorage : public Tracked {
 public:
  BufferStorage(Device* device, const char* kind, UINT length, DWORD usage, D3DPOOL pool);
  const std::uint8_t* Bytes() const { return m_bytes.data(); }
  UINT Size() const { return static_cast<UINT>(m_bytes.size()); }
  DWORD Usage() const { return m_usage; }
  D3DPOOL Pool() const { return m_pool; }

 protected:
  HRESULT LockBytes(UINT offset, UINT size, void** data, DWORD flags);
  HRESULT UnlockBytes();

  std::atomic<ULONG> m_refs{1};
  std::vector<std::uint8_t> m_bytes;
  DWORD m_usage;
  D3DPOOL m_pool;
  DWORD m_priority = 0;
  int m_lockCount = 0;
};

class VertexBuffer final : public IDirect3DVertexBuffer9, public BufferStorage {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override;
  DWORD GetPriority() override { return m_priority; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

 private:
  DWORD m_fvf;
};

class IndexBuffer final : public IDirect3DIndexBuffer9, public BufferStorage {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override;
  DWORD GetPriority() override { return m_priority; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
  D3DFORMAT Format() const { return m_format; }

 private:
  D3DFORMAT m_format;
};

class VertexDeclaration final : public IDirect3DVertexDeclaration9, public Tracked {
 public:
  VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements, DWORD fvf);
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  // Without the end record.
  const std::vector<D3DVERTEXELEMENT9>& Elements() const { return m_elements; }
  DWORD Fvf() const { return m_fvf; }

 private:
  std::atomic<ULONG> m_refs{1};
  std::vector<D3DVERTEXELEMENT9> m_elements;
  DWORD m_fvf;
};

// Token streams are kept whole (version token to end token) for the
// shader interpreter.
template <class Interface>
class Shader final : public Interface, public Tracked {
 public:
  Shader(Device* device, const char* kind, std::vector<DWORD> tokens);
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetFunction(void* data, UINT* sizeBytes) override;
  const std::vector<DWORD>& Tokens() const { return m_tokens; }
  // The decoded program (vertex shaders), made once at creation.
  const std::shared_ptr<const ShaderProgram>& Program() const { return m_program; }
  void SetProgram(std::shared_ptr<const ShaderProgram> program) { m_program = std::move(program); }

 private:
  std::atomic<ULONG> m_refs{1};
  std::vector<DWORD> m_tokens;
  std::shared_ptr<const ShaderProgram> m_program;
};
using VertexShader = Shader<IDirect3DVertexShader9>;
using PixelShader = Shader<IDirect3DPixelShader9>;

class SwapChain final : public IDirect3DSwapChain9, public Tracked {
 public:
  // implicit: the device's own chain (not counted against a reset).
  SwapChain(Device* device, const D3DPRESENT_PARAMETERS& parameters, bool implicit);
  ~SwapChain() override;
  void Orphan() override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                  const RGNDATA* dirtyRegion, DWORD flags) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) override;
  HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) override;

  Surface* BackBuffer(UINT index) const { return index < m_backBuffers.size() ? m_backBuffers[index] : nullptr; }
  // GetBackBuffer without the call record (the device records its own call).
  HRESULT HandOutBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer);
  UINT BackBufferCount() const { return static_cast<UINT>(m_backBuffers.size()); }
  const D3DPRESENT_PARAMETERS& Parameters() const { return m_parameters; }

 private:
  std::atomic<ULONG> m_refs{1};
  D3DPRESENT_PARAMETERS m_parameters;
  std::vector<Surface*> m_backBuffers;
};

// Resolves an interface pointer to our object; null for foreign or null input.
Surface* AsSurface(IDirect3DSurface9* surface);
TextureStorage* AsTexture(IDirect3DBaseTexture9* texture);
VertexBuffer* AsVertexBuffer(IDirect3DVertexBuffer9* buffer);
IndexBuffer* AsIndexBuffer(IDirect3DIndexBuffer9* buffer);
VertexDeclaration* AsDeclaration(IDirect3DVertexDeclaration9* declaration);
VertexShader* AsVertexShader(IDirect3DVertexShader9* shader);
PixelShader* AsPixelShader(IDirect3DPixelShader9* shader);

}  // namespace d3d9::detail
