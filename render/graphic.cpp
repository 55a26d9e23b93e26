#include "render/graphic.h"

#include <cstdio>
#include <cstring>

#include "core/app_shell.h"
#include "core/class_registry.h"
#include "core/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/im3d.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "gfx/world/anim.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/hanim.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "gfx/world/skin.h"
#include "gfx/world/team.h"
#include "gfx/world/world_camera.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"
#include "platform/os/registry.h"
#include "platform/os/system.h"
#include "platform/os/window.h"
#include "render/graphic_character.h"
#include "render/graphic_crowd.h"
#include "render/graphic_effects.h"
#include "render/graphic_markers.h"
#include "render/renderer.h"
#include "render/shader_manager.h"
#include "render/texture_dictionary.h"
#include "ui2d/manager_2d.h"

CKGraphic::~CKGraphic() { Shutdown(); }

// Camera settings of the stand-in scene (render/graphic_scene.cpp).
void GraphicSceneCamera(GfxCamera* camera);

namespace {

// The graphics engine allocates through the engine arena.
void* GfxAlloc(std::size_t size, std::uint32_t hint) { return ArenaMallocHook(size, hint); }
void GfxFree(void* block) { ArenaFreeHook(block); }
void* GfxRealloc(void* block, std::size_t size, std::uint32_t) { return ArenaReallocHook(block, size); }
void* GfxCalloc(std::size_t count, std::size_t size, std::uint32_t) { return ArenaCallocHook(count, size); }
const GfxMemoryFunctions kGfxMemory = {&GfxAlloc, &GfxFree, &GfxRealloc, &GfxCalloc};

// The resources arena the graphics engine keeps for instanced geometry.
constexpr std::int32_t kResourcesArenaBytes = 4 * 1024 * 1024;

// Steps the engine back from whatever state it reached.
void UnwindGraphicsEngine() {
  if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
  if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
  if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
}

// Stand-in for the scene until the world layer draws the level: the picture
// "sample" of the most recent texture dictionary on a square quad in the
// middle of the screen, 2 units in front of the camera (which looks down +z).
constexpr const char* kGraphicSampleTexture = "sample";
constexpr float kGraphicSampleDistance = 2.0f;
constexpr float kGraphicSampleHalfSize = 0.5f;

void GraphicDrawSampleQuad(GfxCamera* camera) {
  const CTextureDictionary* dictionary = CTextureDictionary::GetMostRecent();
  GfxTexture* texture = dictionary ? dictionary->FindTexture(kGraphicSampleTexture) : nullptr;
  if (texture == nullptr || GfxTextureGetRaster(texture) == nullptr) return;
  // A view window of the frame's proportions keeps the quad square.
  const GfxRaster* frame = camera->m_pFrameBuffer;
  const GfxV2d window = {1.0f, static_cast<float>(frame->m_i32Height) / static_cast<float>(frame->m_i32Width)};
  GfxCameraSetViewWindow(camera, &window);
  const float d = kGraphicSampleHalfSize;
  const float z = kGraphicSampleDistance;
  // The camera's +x is screen left: u runs from screen left to right, v from
  // top to bottom. The triangles are wound to face the camera under the
  // device's default culling.
  GfxIm3DVertex quad[4] = {
      {{d, d, z}, {0.0f, 0.0f, -1.0f}, 0xFFFFFFFFu, 0.0f, 0.0f},
      {{-d, d, z}, {0.0f, 0.0f, -1.0f}, 0xFFFFFFFFu, 1.0f, 0.0f},
      {{-d, -d, z}, {0.0f, 0.0f, -1.0f}, 0xFFFFFFFFu, 1.0f, 1.0f},
      {{d, -d, z}, {0.0f, 0.0f, -1.0f}, 0xFFFFFFFFu, 0.0f, 1.0f},
  };
  std::uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
  const GfxD3D9TextureBinding binding = {GfxTextureGetRaster(texture), texture->m_u32Sampling};
  GfxD3D9SetTexture(&binding, 0);
  if (GfxIm3DTransform(quad, 4, nullptr, kGfxIm3DTextured | kGfxIm3DAllOpaque) != nullptr) {
    GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriList, indices, 6);
    GfxIm3DEnd();
  }
  GfxD3D9SetTexture(nullptr, 0);
}

// Particles: the tank plugin after the world layer's plugins, then the
// standard particle plugin and the advanced one that extends its classes;
// emitters are written with their tables.
bool GraphicAttachParticlePlugins() {
  if (GfxParticleTankPluginAttach() == 0 || PrtStandardPluginAttach() == 0 || PrtAdvancedPluginAttach() == 0) {
    return false;
  }
  PrtSetWriteClassData(1);
  return true;
}

// Skinning and hierarchical animation come right after the material
// effects; the animation toolkit and its compressed keyframes once every
// plugin is attached.
bool GraphicAttachAnimationPlugins() {
  return GfxSkinPluginAttach() != 0 && GfxAnimHierarchyPluginAttach() != 0;
}

bool GraphicAttachAnimationToolkit() { return GfxAnimationToolkitAttach() != 0 && GfxCompressedKeyframesRegister() != 0; }

// Teams come last among the plugins: their first open takes the pipelines
// of the world layer, the material effects and skinning.
bool GraphicAttachTeamPlugin() { return GfxTeamPluginAttach() != 0; }

}  // namespace

std::int32_t CKGraphic::Init(CKAppParams* params) {
  m_pParams = params;
  if (g_pYellowPages) g_pYellowPages->m_pGraphic = this;
  // Init on the Direct3D 9 driver, open on the window, keep the current
  // video mode, ask for a device the loading-screen thread may share, start.
  void* window = params ? static_cast<void*>(params->m_hWnd) : nullptr;
  GfxEngineSetDeviceDriver(GfxD3D9DeviceDriver());
  const bool opened = GfxEngineInit(&kGfxMemory, 0, kResourcesArenaBytes) && GfxWorldPluginAttach() != 0 &&
                      GfxMaterialEffectsPluginAttach() != 0 && GraphicAttachAnimationPlugins() &&
                      GraphicAttachParticlePlugins() && GraphicAttachAnimationToolkit() && GraphicAttachTeamPlugin() &&
                      GfxEngineOpen(&window);
  if (opened) GfxD3D9SetMultithreaded(1);
  if (!opened || !GfxEngineStart()) {
    PC_LOG(Error, "graphics", "the graphics engine did not start");
    UnwindGraphicsEngine();
    return 0;
  }
  CreateSampleWorld();
  return 1;
}

void CKGraphic::Shutdown() {
  if (m_pRenderer) {
    DestroyObject(m_pRenderer);
    m_pRenderer = nullptr;
  }
  DestroySampleWorld();
  DestroyCamera();
  m_bCameraUnavailable = false;
  FreeMemory(m_pFrame);
  m_pFrame = nullptr;
  m_i32FrameWidth = m_i32FrameHeight = 0;
  if (m_pParams) UnwindGraphicsEngine();
  m_pParams = nullptr;
  if (g_pYellowPages && g_pYellowPages->m_pGraphic == this) g_pYellowPages->m_pGraphic = nullptr;
}

std::int32_t CKGraphic::GetVideoModeCount() const {
  const std::int32_t count = GfxEngineGetNumVideoModes();
  return count > 1 ? count - 1 : 0;
}

bool CKGraphic::GetVideoModeInfo(std::int32_t index, std::int32_t* width, std::int32_t* height,
                                 std::int32_t* depth) const {
  if (index < 0 || index >= GetVideoModeCount()) return false;
  GfxVideoMode mode{};
  if (!GfxEngineGetVideoModeInfo(&mode, index + 1)) return false;
  if (width) *width = mode.m_i32Width;
  if (height) *height = mode.m_i32Height;
  if (depth) *depth = mode.m_i32Depth;
  return true;
}

CRenderer* CKGraphic::CreateRenderer(CKAppParams* params) {
  auto* renderer = static_cast<CRenderer*>(CreateObjectByClass(CRenderer::kFamily, CRenderer::kClassId));
  if (!renderer) return nullptr;
  if (renderer->Initialise(params) != 1) {
    DestroyObject(renderer);
    return nullptr;
  }
  m_pRenderer = renderer;
  return renderer;
}

void CKGraphic::ResyncRenderer() {
  if (m_pRenderer) m_pRenderer->Resync();
}

void CKGraphic::OnViewSizeChanged() { m_bCameraResized = true; }

void CKGraphic::DestroyCamera() {
  if (m_pCamera == nullptr) return;
  if (m_pWorld != nullptr) GfxWorldRemoveCamera(m_pWorld, m_pCamera);
  if (m_pCamera->m_pFrameBuffer) GfxRasterDestroy(m_pCamera->m_pFrameBuffer);
  if (m_pCamera->m_pZBuffer) GfxRasterDestroy(m_pCamera->m_pZBuffer);
  GfxCameraDestroy(m_pCamera);
  m_pCamera = nullptr;
}

bool CKGraphic::PrepareCamera() {
  if (m_bCameraUnavailable) return false;
  if (m_pCamera && !m_bCameraResized) return true;
  m_bCameraResized = false;
  os::Rect client{};
  os::GetClientRect(m_pParams->m_hWnd, &client);
  const std::int32_t width = client.right - client.left;
  const std::int32_t height = client.bottom - client.top;
  if (width <= 0 || height <= 0) return m_pCamera != nullptr;
  if (m_pCamera == nullptr) {
    m_pCamera = GfxCameraCreate();
    if (m_pCamera != nullptr) {
      GraphicSceneCamera(m_pCamera);
      if (m_pWorld != nullptr) GfxWorldAddCamera(m_pWorld, m_pCamera);
    }
  }
  if (m_pCamera == nullptr) {
    m_bCameraUnavailable = true;
    return false;
  }
  if (m_pCamera->m_pFrameBuffer) GfxRasterDestroy(m_pCamera->m_pFrameBuffer);
  if (m_pCamera->m_pZBuffer) GfxRasterDestroy(m_pCamera->m_pZBuffer);
  m_pCamera->m_pFrameBuffer = GfxRasterCreate(width, height, 0, GfxRasterTypeCamera);
  m_pCamera->m_pZBuffer = GfxRasterCreate(width, height, 0, GfxRasterTypeZBuffer);
  if (m_pCamera->m_pFrameBuffer == nullptr || m_pCamera->m_pZBuffer == nullptr) {
    PC_LOG(Warn, "graphics", "no camera rasters of %dx%d; presenting through the device", width, height);
    DestroyCamera();
    m_bCameraUnavailable = true;
    return false;
  }
  return true;
}

void CKGraphic::OnTextsLoaded(void* argument, std::uint32_t flag) {
  if (m_pRenderer && m_pRenderer->m_pManager2d) m_pRenderer->m_pManager2d->ReloadTexts(argument, flag);
}

void CKGraphic::OnTextsReleased() {
  if (m_pRenderer && m_pRenderer->m_pManager2d) m_pRenderer->m_pManager2d->ReleaseTexts();
}

void CKGraphic::Update(CKClock* frame) {
  (void)frame;
  // Once the run's frame limit is reached the window is closing: the final
  // modal frame of the stop is not presented, so a run shows exactly N frames.
  if (!m_pParams || os::FrameLimitReached()) return;
  if (d3d9::IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice) {
    const CKColour& c = m_pParams->m_BackColour;
    if (PrepareCamera()) {
      const std::uint8_t rgba[4] = {c.r, c.g, c.b, 0xFF};
      if (GfxCameraBeginUpdate(m_pCamera)) {
        GfxCameraClear(m_pCamera, rgba, kGfxCameraClearImage | kGfxCameraClearZ);
        GraphicDrawSampleQuad(m_pCamera);
        UpdateSampleClump();
        DrawSampleClump();
        GraphicEffectsUpdate(CTextureDictionary::GetMostRecent(), m_pWorld, m_pPointFrame);
        GraphicEffectsDraw(m_u32Presented);
        GraphicCharacterUpdate(CTextureDictionary::GetMostRecent(), m_pWorld);
        GraphicCharacterDraw();
        GraphicCrowdUpdate(CTextureDictionary::GetMostRecent());
        GraphicCrowdDraw(m_u32Presented);
        GraphicPointerMarkersDraw(m_pCamera);
        GfxCameraEndUpdate(m_pCamera);
      }
      void* window = m_pParams->m_hWnd;
      GfxRasterShowRaster(m_pCamera->m_pFrameBuffer, &window, 0);
    } else {
      GfxD3D9FlushRenderStates();
      device->Clear(0, nullptr, d3d9::D3DCLEAR_TARGET | d3d9::D3DCLEAR_ZBUFFER, d3d9::D3DCOLOR_XRGB(c.r, c.g, c.b),
                    1.0f, 0);
      device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    ++m_u32Presented;
    os::NotifyFramePresented();
    return;
  }
  const std::int32_t width = m_pParams->m_i32Width > 0 ? m_pParams->m_i32Width : 800;
  const std::int32_t height = m_pParams->m_i32Height > 0 ? m_pParams->m_i32Height : 600;
  if (width != m_i32FrameWidth || height != m_i32FrameHeight) {
    FreeMemory(m_pFrame);
    m_pFrame = static_cast<std::uint32_t*>(
        AllocMemory(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(std::uint32_t)));
    m_i32FrameWidth = m_pFrame ? width : 0;
    m_i32FrameHeight = m_pFrame ? height : 0;
  }
  if (m_pFrame) {
    const CKColour& c = m_pParams->m_BackColour;
    const std::uint32_t pixel = 0xFF000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i) m_pFrame[i] = pixel;
    os::PresentPixels(m_pParams->m_hWnd, m_pFrame, width, height, width * 4);
  }
  ++m_u32Presented;
  os::NotifyFramePresented();
}

CRenderer::~CRenderer() {
  if (m_pManager2d) {
    delete m_pManager2d;
    m_pManager2d = nullptr;
  }
  if (g_pYellowPages && g_pYellowPages->m_pManager2d) g_pYellowPages->m_pManager2d = nullptr;
}

std::int32_t CRenderer::Initialise(CKAppParams* params) {
  (void)params;
  m_pManager2d = new CManager2d();
  if (!m_pManager2d) return 0;
  if (g_pYellowPages) g_pYellowPages->m_pManager2d = m_pManager2d;
  return 1;
}

void CShaderManager::LoadCache() {
  // The shader manager is disabled until the world pipelines generate shaders.
}

bool CheckDirectXVersion(char* buffer, std::uint32_t bufferSize) {
  char value[64];
  // A missing key or value, or one that is no version text, lets the game run.
  if (!os::RegQueryString("SOFTWARE\\Microsoft\\DirectX", "Version", value, sizeof value)) return true;
  int major = 0, minor = 0, build = 0, revision = 0;
  if (std::sscanf(value, "%d.%d.%d.%d", &major, &minor, &build, &revision) != 4) return true;
  (void)major;
  (void)build;
  if (buffer && bufferSize)
    std::snprintf(buffer, bufferSize, "DirectX %d.%d %d", minor, (revision / 10) % 10, revision % 10);
  return !(minor < 9 || (minor == 9 && revision < 904));
}
