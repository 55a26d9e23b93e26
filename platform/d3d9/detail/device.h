#pragma once
// The device: one state structure, validation, and the draw path that
// feeds the rasteriser. Set* calls compare with the held value and mark
// coarse dirty bits; the derived draw set-up is rebuilt from them at the
// next draw.

#include <array>
#include <atomic>
#include <map>
#include <unordered_map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/detail/call_log.h"
#include "platform/d3d9/detail/draw_queue.h"
#include "platform/d3d9/detail/gl/gl_renderer.h"
#include "platform/d3d9/detail/objects.h"
#include "platform/d3d9/detail/pixel_shader.h"
#include "platform/d3d9/detail/raster.h"

namespace d3d9::detail {

struct LightSlot {
  D3DLIGHT9 light{};
  bool enabled = false;
};

struct StreamSource {
  VertexBuffer* buffer = nullptr;  // holds a reference
  UINT offset = 0;
  UINT stride = 0;
};

constexpr UINT kMaxRenderTargets = 4;
constexpr UINT kMaxVertexShaderConstF = 256;
constexpr UINT kMaxPixelShaderConstF = 32;
constexpr UINT kMaxLights = 8;  // active at once; more may be stored
constexpr UINT kMaxClipPlanes = 6;
constexpr UINT kPaletteCount = 65536;

// Everything a Set* call changes. Pointers hold references.
struct DeviceState {
  DWORD renderStates[kRenderStateCount];
  DWORD stageStates[kMaxTextureStages][kTextureStageStateCount];
  DWORD samplerStates[kMaxSamplers][kSamplerStateCount];
  TextureStorage* textures[kMaxSamplers] = {};
  D3DMATRIX view, projection;
  D3DMATRIX textureMatrices[kMaxTextureStages];
  std::array<D3DMATRIX, 256> world;
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  D3DMATERIAL9 material{};
  std::map<DWORD, LightSlot> lights;
  float clipPlanes[kMaxClipPlanes][4] = {};
  StreamSource streams[kMaxStreams];
  IndexBuffer* indices = nullptr;
  VertexDeclaration* declaration = nullptr;
  DWORD fvf = 0;
  VertexShader* vertexShader = nullptr;
  PixelShader* pixelShader = nullptr;
  float vsConstF[kMaxVertexShaderConstF][4] = {};
  INT vsConstI[16][4] = {};
  BOOL vsConstB[16] = {};
  float psConstF[kMaxPixelShaderConstF][4] = {};
  INT psConstI[16][4] = {};
  BOOL psConstB[16] = {};
  Surface* renderTargets[kMaxRenderTargets] = {};
  Surface* depthStencil = nullptr;
  UINT currentPalette = 0;
};

enum DirtyBits : std::uint32_t {
  kDirtyTransform = 1u << 0,  // world, view, projection, viewport
  kDirtyLighting = 1u << 1,   // lights, material, lighting render states
  kDirtyPixel = 1u << 2,      // render, stage and sampler states, textures, palette
  kDirtyInput = 1u << 3,      // declaration, FVF, streams
  kDirtyTarget = 1u << 4,     // render targets, depth surface, scissor
  kDirtyAll = 0xFFFFFFFFu,
};

// Whether GL devices read pre-transformed triangle draws from the callers'
// streams on the GPU, and the draws read so (test hooks).
extern std::atomic<bool> g_glPretransformedStreams;
extern std::atomic<std::uint64_t> g_glPretransformedStreamDraws;

enum class DeviceBackendKind { Software, Recording };
enum class LossState { Operational, Lost, NotReset };

// Vertex fetch plan built from a declaration or FVF.
struct InputElement {
  bool present = false;
  UINT stream = 0;
  UINT offset = 0;
  BYTE type = D3DDECLTYPE_UNUSED;
};
struct InputLayout {
  InputElement position;  // POSITION or POSITIONT
  bool pretransformed = false;
  InputElement normal;
  InputElement diffuse;
  InputElement specular;
  InputElement texcoord[8];
  InputElement pointSize;  // PSIZE
};

class Direct3D;

class Device final : public IDirect3DDevice9 {
 public:
  Device(Direct3D* factory, DeviceBackendKind backend, UINT adapter, HWND focusWindow, DWORD behaviorFlags,
         const D3DCAPS9& caps);
  // Builds the implicit swap chain and default state; fails on bad parameters.
  HRESULT Initialise(D3DPRESENT_PARAMETERS* parameters);

  // Object list and services for the objects.
  void Register(Tracked* object);
  void Unregister(Tracked* object);
  std::uint32_t NextSerial() { return ++m_serial; }
  std::unique_lock<std::recursive_mutex> Guard();
  bool Recording() const { return m_log != nullptr; }
  void Record(std::string line);
  const PALETTEENTRY* Palette(UINT number) const;
  std::uint64_t PaletteStamp() const { return m_paletteStamp; }
  // The window gets the back buffer, or with `destRect` the back buffer drawn into that
  // rectangle of a frame of the back buffer's size (the rest black).
  HRESULT PresentSwapChain(SwapChain* chain, HWND overrideWindow, const RECT* destRect = nullptr);
  bool IsLost() const { return m_loss != LossState::Operational; }
  const D3DCAPS9& Caps() const { return m_caps; }
  const D3DDISPLAYMODE& AdapterMode() const { return m_adapterMode; }

  // Draws through the GL renderer from now on (before Initialise).
  void AttachGl(std::unique_ptr<GlRenderer> renderer) { m_gl = std::move(renderer); }
  GlRenderer* Gl() const { return m_gl.get(); }

  // Test hooks.
  std::vector<std::string> TakeCallLog();
  void LoseDevice();
  void AllowReset();

  // IUnknown
  ULONG AddRef() override;
  ULONG Release() override;

  // IDirect3DDevice9
  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT EvictManagedResources() override;
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override;
  UINT GetNumberOfSwapChains() override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                  const RGNDATA* dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                        IDirect3DSurface9** backBuffer) override;
  void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override;
  void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, void* sharedHandle) override;
  HRESULT CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** texture, void* sharedHandle) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             void* sharedHandle) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** buffer, void* sharedHandle) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                             DWORD multisampleQuality, BOOL lockable, IDirect3DSurface9** surface,
                             void* sharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD multisampleQuality, BOOL discard, IDirect3DSurface9** surface,
                                    void* sharedHandle) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, void* sharedHandle) override;
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const POINT* destPoint) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) override;
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                      const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* depthStencil) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** depthStencil) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetClipPlane(DWORD index, const float* plane) override;
  HRESULT GetClipPlane(DWORD index, float* plane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT ValidateDevice(DWORD* numPasses) override;
  HRESULT SetPaletteEntries(UINT paletteNumber, const PALETTEENTRY* entries) override;
  HRESULT GetPaletteEntries(UINT paletteNumber, PALETTEENTRY* entries) override;
  HRESULT SetCurrentTexturePalette(UINT paletteNumber) override;
  HRESULT GetCurrentTexturePalette(UINT* paletteNumber) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                          UINT vertexStride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices, UINT primitiveCount,
                                 const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                 UINT vertexStride) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT startRegister, const float* data, UINT vector4fCount) override;
  HRESULT GetVertexShaderConstantF(UINT startRegister, float* data, UINT vector4fCount) override;
  HRESULT SetVertexShaderConstantI(UINT startRegister, const INT* data, UINT vector4iCount) override;
  HRESULT SetVertexShaderConstantB(UINT startRegister, const BOOL* data, UINT boolCount) override;
  HRESULT SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData, UINT offsetInBytes,
                          UINT stride) override;
  HRESULT GetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9** streamData, UINT* offsetInBytes,
                          UINT* stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* indexData) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** indexData) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT startRegister, const float* data, UINT vector4fCount) override;
  HRESULT GetPixelShaderConstantF(UINT startRegister, float* data, UINT vector4fCount) override;
  HRESULT SetPixelShaderConstantI(UINT startRegister, const INT* data, UINT vector4iCount) override;
  HRESULT SetPixelShaderConstantB(UINT startRegister, const BOOL* data, UINT boolCount) override;

 private:
  ~Device() override;

  template <class... Args>
  void Log(const char* method, const Args&... args) {
    if (m_log) Record(std::string(method) + "(" + FormatArgs(args...) + ")");
  }

  HRESULT ValidatePresentParameters(D3DPRESENT_PARAMETERS* parameters) const;
  HRESULT BuildImplicitObjects(const D3DPRESENT_PARAMETERS& parameters);
  void ReleaseImplicitObjects();
  void SetDefaultState();
  void ReleaseBindings();
  UINT CountDefaultPoolObjects() const;
  HRESULT StoreTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);

  // Drawing (device_draw.cpp).
  struct VertexSource;
  HRESULT DrawCommon(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexSource& source);
  bool BuildInputLayout(InputLayout* layout) const;
  // A triangle draw on the GL device with its vertices transformed on the
  // GPU: by the bound vertex shader, or by the fixed function when `fixed`
  // is given. False when the shader must run on the CPU instead.
  bool DrawVerticesWithGl(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexSource& source,
                          std::int64_t first, std::int64_t count, bool fog, const GlFixedShape* fixedShape = nullptr,
                          const GlFixedValues* fixedValues = nullptr);
  // A pre-transformed triangle draw on the GL device with its vertices
  // read on the GPU from the caller's streams. False (nothing drawn) when
  // some vertex needs the CPU path: a layout the vertex program does not
  // read exactly as the vertex fetch does, or a position that is not finite.
  bool DrawPretransformedWithGl(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexSource& source,
                                const InputLayout& layout, std::int64_t first, std::int64_t count);
  void FlushState();
  void BuildPixelPipeline();
  void BuildTransforms();

  Direct3D* m_factory;
  DeviceBackendKind m_backend;
  std::atomic<ULONG> m_refs{1};
  std::recursive_mutex m_mutex;
  bool m_multithreaded;
  std::unique_ptr<CallLog> m_log;
  D3DDEVICE_CREATION_PARAMETERS m_creation{};
  D3DCAPS9 m_caps{};
  D3DDISPLAYMODE m_adapterMode{};
  std::uint32_t m_serial = 0;
  Tracked* m_objects = nullptr;
  SwapChain* m_implicitChain = nullptr;
  Surface* m_autoDepth = nullptr;
  LossState m_loss = LossState::Operational;
  bool m_inScene = false;

  DeviceState m_state;
  std::uint32_t m_dirty = kDirtyAll;
  std::unordered_map<UINT, std::array<PALETTEENTRY, 256>> m_palettes;
  std::map<DWORD, VertexDeclaration*> m_fvfDeclarations;  // holds references
  std::uint64_t m_paletteStamp = 1;

  // Derived at draw time from m_state.
  PixelPipeline m_pipeline;
  TextureBinding m_bindings[kMaxTextureStages];
  PixelShaderSetup m_pixelShaderSetup;  // the bound pixel shader as the rasteriser runs it
  Rasteriser m_rasteriser;
  DrawQueue m_queue{m_rasteriser};  // after the rasteriser: resolves into it when it goes
  std::unique_ptr<GlRenderer> m_gl;  // set: the GL device draws in place of the rasteriser
  D3DMATRIX m_worldViewProjection{};
  D3DMATRIX m_worldView{};
  bool m_pipelineValid = false;
  std::vector<RasterVertex> m_rasterVertices;  // of the current draw
  std::vector<RasterTriangle> m_rasterTriangles;
  std::vector<RasterVertex> m_vertexCache;
  std::vector<std::uint8_t> m_vertexDone;

  // Frame times for the once-a-second info line.
  struct FrameStats {
    std::int64_t windowStart = 0, last = 0, total = 0, worst = 0;
    int frames = 0;
  };
  void CountFrame();
  FrameStats m_frameStats;

  // Full-screen gamma: the ramp presents go through, skipped while it is
  // the identity; the mapped picture is built in the scratch buffer.
  D3DGAMMARAMP m_gammaRamp{};
  bool m_gammaIdentity = true;
  std::vector<std::uint32_t> m_gammaScratch;
  const std::uint32_t* ApplyGamma(const std::uint32_t* pixels, std::size_t count);
  std::vector<std::uint32_t> m_placeScratch;
  const std::uint32_t* PlaceInDestination(const std::uint32_t* pixels, UINT width, UINT height, const RECT& dest);

  // Last presented frame, kept for PLAYCORE_SCREENSHOT.
  std::vector<std::uint32_t> m_lastFrame;
  UINT m_lastFrameWidth = 0;
  UINT m_lastFrameHeight = 0;
};

// Conversion of an FVF code into declaration elements (without end record);
// false for an invalid code.
bool FvfToElements(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* elements);
UINT FvfStride(DWORD fvf);

}  // namespace d3d9::detail
