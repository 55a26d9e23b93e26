/*
 * Starts the graphics engine on the application's window, chooses a video mode, works out what the
 * device can do and takes everything down again. Init goes through set-up, plugins, animation
 * toolkit, opening, video mode and start in that order; a step that fails goes to FailStart, which
 * unwinds the engine from the state it reached. The renderer is made later by CreateRenderer and
 * may be null, so the level, frame, message and pause calls test it before they pass work on.
 * Shutdown releases the renderer and the managers first and the engine last, and clears the
 * pointers published in g_pYellowPages.
 */
#include "render/graphic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/runtime/error.h"
#include "core/runtime/error_table.h"
#include "core/game/saving_manager.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/d3d9/camera_frame.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/reset.h"
#include "gfx/core/engine.h"
#include "gfx/core/free_list.h"
#include "gfx/core/resources.h"
#include "gfx/core/stream_objects.h"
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
#include "gfx/core/image.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/png_image.h"
#include "platform/os/log.h"
#include "platform/os/registry.h"
#include "platform/os/system.h"
#include "platform/os/window.h"
#include "render/background_manager.h"
#include "render/material.h"
#include "render/render_managers.h"
#include "ui2d/flash_ui.h"
#include "render/renderer.h"
#include "render/sector_animation.h"
#include "render/sg_movable.h"
#include "render/shader_manager.h"
#include "render/texture_registry.h"
#include "render/video_manager.h"
#include "render/viewport.h"
#include "ui2d/manager_2d.h"

// 1 when the adapter's vendor id is 0x1002, otherwise 0. ReadDeviceCapabilities sets it at the end
// of Init, so it still reads 0 during the earlier start steps.
std::uint8_t g_u8AdapterVendorFlag = 0;

namespace {

constexpr const char* kGraphicLog = "graphics";

// PNG pictures (the 2D picture swap reads them): a 32-bit image, bytes R, G, B, A.
GfxImage* ReadPngImage(const char* fileName) {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  // A file that does not load or has no area answers null, as does an image that cannot be
  // allocated.
  if (!d3d9::LoadPng(fileName, &pixels, &width, &height) || width <= 0 || height <= 0) return nullptr;
  GfxImage* image = GfxImageCreate(width, height, 32);
  if (image == nullptr || GfxImageAllocatePixels(image) == nullptr) {
    // The image header may exist without its pixels, and then it has to be given back here.
    if (image != nullptr) GfxImageDestroy(image);
    return nullptr;
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The loader packs a pixel with alpha in the top byte, so 0x80FF4020 is written as the bytes
      // FF, 40, 20, 80.
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
      // Rows are placed by the image's stride, which may be wider than 4 bytes times the width;
      // the source rows are packed tight.
      std::uint8_t* out = image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride + 4 * x;
      out[0] = static_cast<std::uint8_t>(p >> 16);
      out[1] = static_cast<std::uint8_t>(p >> 8);
      out[2] = static_cast<std::uint8_t>(p);
      out[3] = static_cast<std::uint8_t>(p >> 24);
    }
  }
  return image;
}

// The graphics engine allocates through the engine arena.
void* GfxAlloc(std::size_t size, std::uint32_t hint) { return ArenaMallocHook(size, hint); }
void GfxFree(void* block) { ArenaFreeHook(block); }
// The hint is dropped here and in GfxCalloc, as the arena hooks for both take none.
void* GfxRealloc(void* block, std::size_t size, std::uint32_t) { return ArenaReallocHook(block, size); }
void* GfxCalloc(std::size_t count, std::size_t size, std::uint32_t) { return ArenaCallocHook(count, size); }
// Filled by position, so the order must stay allocate, free, reallocate, clear-allocate.
const GfxMemoryFunctions kGfxMemory = {&GfxAlloc, &GfxFree, &GfxRealloc, &GfxCalloc};

// The resources arena the graphics engine keeps for instanced geometry.
constexpr std::int32_t kResourcesArenaBytes = 0x800000;
constexpr std::uint32_t kMipmapMemoryFloor = 0x2000000;  // 32 MiB
constexpr std::uint32_t kAtiVendorId = 0x1002;

// Stops the engine from the state it reached, each step seeing the last one's.
void UnwindGraphicsEngine() {
  // The state is read afresh for each test: a started engine goes through all three calls, an
  // opened one through the last two, and one that was just set up through the last alone.
  if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
  if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
  if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
}

bool ReadMode(std::int32_t index, GfxVideoMode* mode) { return GfxEngineGetVideoModeInfo(mode, index) != nullptr; }

// Stays in force until it is set again, so each later start fails at the same step until a test
// puts kNone back.
GraphicStartStep g_FailingStartStep = GraphicStartStep::kNone;

// The step failed, or a test made it fail.
bool StepFailed(bool failed, GraphicStartStep step) { return failed || g_FailingStartStep == step; }

// A failed start: the reason logged, the engine unwound from whatever state
// it reached (nothing the start makes after the engine starts can fail), the
// code answered, reported as well when asked.
std::int32_t FailStart(const char* reason, bool report) {
  PC_LOG(Error, kGraphicLog, "graphics start failed: %s", reason);
  // Runs before the schemes are reset and before any report, so the engine is already down when
  // the error is shown.
  UnwindGraphicsEngine();
  // The animation toolkit forgets its keyframe schemes when the engine stops;
  // an engine that never started registered them all the same, and a later
  // start would find the compressed scheme taken.
  GfxAnimResetSchemes();
  return report ? ReportErrorCode(kGLErrEngineInit, kGLErrEngineInitName) : kGLErrEngineInit;
}

}  // namespace

void FailGraphicStartStepForTest(GraphicStartStep step) { g_FailingStartStep = step; }

// Shutdown clears each pointer it releases, so an earlier explicit call leaves nothing here to be
// released twice.
CKGraphic::~CKGraphic() { Shutdown(); }

// Answers 1 or an error code. The chain stops at the first plugin that refuses, so those after it
// are not tried, and the order of the calls is the order of attachment.
std::int32_t CKGraphic::AttachPlugins() {
  // World, material effects, skin, hierarchical animation, particle tank,
  // standard and advanced particles, then teams (their first open takes the
  // pipelines of the world layer, the material effects and skinning), and
  // last the engine's own material extension.
  const bool attached = GfxWorldPluginAttach() != 0 && GfxMaterialEffectsPluginAttach() != 0 &&
                        GfxSkinPluginAttach() != 0 && GfxAnimHierarchyPluginAttach() != 0 &&
                        GfxParticleTankPluginAttach() != 0 && PrtStandardPluginAttach() != 0 &&
                        PrtAdvancedPluginAttach() != 0 && GfxTeamPluginAttach() != 0 && CMaterial::AttachPlugin();
  if (!attached) return ReportErrorCode(kGLErrPluginAttachment, kGLErrPluginAttachmentName);
  PC_LOG(Info, kGraphicLog, "plugins attached: world, material effects, skin, hierarchical animation, "
                            "particle tank, standard and advanced particles, teams, materials");
  return 1;
}

std::int32_t CKGraphic::Init(CKAppParams* params) {
  m_pParams = params;
  m_hWnd = params != nullptr ? static_cast<void*>(params->m_hWnd) : nullptr;
  GfxEngineSetDeviceDriver(GfxD3D9DeviceDriver());
  // The real call is evaluated before the test hook is looked at, so a step that a test makes fail
  // has still run and FailStart unwinds the state a genuine start would have reached.
  if (StepFailed(GfxEngineInit(&kGfxMemory, 0, kResourcesArenaBytes) == 0, GraphicStartStep::kEngine))
    return FailStart("the graphics engine could not be set up", false);
  // AttachPlugins reports its own error code, so this failure is just logged and not reported a
  // second time.
  if (StepFailed(AttachPlugins() != 1, GraphicStartStep::kPlugins))
    return FailStart("a plugin could not be attached", false);
  // The toolkit and its compressed keyframe scheme are the last things registered before the
  // engine opens.
  if (GfxAnimationToolkitAttach() == 0 || GfxCompressedKeyframesRegister() == 0)
    return FailStart("the animation toolkit could not be attached", false);
  // GfxEngineOpen takes the address of the handle, so it is given a local copy.
  void* window = m_hWnd;
  if (StepFailed(GfxEngineOpen(&window) == 0, GraphicStartStep::kOpen))
    return FailStart("the graphics device did not open on the window", true);
  // Without parameters no mode is chosen and the engine starts in the mode it opened with.
  if (StepFailed(params != nullptr && !SelectVideoMode(params), GraphicStartStep::kVideoMode))
    return FailStart("the video mode was refused", true);
  // Direct3D 9 takes multithreading as a flag when the device is created, so it is asked for
  // before the engine starts.
  GfxD3D9SetMultithreaded(1);
  if (StepFailed(GfxEngineStart() == 0, GraphicStartStep::kStart))
    return FailStart("the graphics device could not be started", true);
  // From here on the engine is running and Init has no more failure exits. The shader manager is
  // not kept in a member; Shutdown and ReleaseData find it through CShaderManager::Get.
  CreateObjectByClass(CShaderManager::kFamily, CShaderManager::kClassId);
  GfxImageRegisterImageFormat("png", "PNG", &ReadPngImage, nullptr);
  m_pTextureRegistry = new CTextureRegistry();
  // Other code can reach the registry through this pointer, so Shutdown has to clear it together
  // with the member. The same holds for the animation manager below.
  if (g_pYellowPages != nullptr) g_pYellowPages->m_pTextureRegistry = m_pTextureRegistry;
  GfxTextureSetMipmapping(0);
  GfxTextureSetAutoMipmapping(0);
  m_pAnimationManager =
      static_cast<CAnimationManager*>(CreateObjectByClass(CAnimationManager::kFamily, CAnimationManager::kClassId));
  if (g_pYellowPages != nullptr) g_pYellowPages->m_pAnimationManager = m_pAnimationManager;
  PrtSetWriteClassData(1);
  GfxFrameListSetReadMode(0);
  ReadDeviceCapabilities();
  return 1;
}

void CKGraphic::Shutdown() {
  // The next graphics manager starts with its picture in place.
  m_i32AdjustHorizontal = m_i32AdjustVertical = 0;
  GfxD3D9SetPresentOffset(0, 0);
  // The renderer goes first, while the textures, animations and shaders are still there; the
  // engine is stopped only after all of them are gone.
  if (m_pRenderer != nullptr) {
    m_pRenderer->Shutdown();
    DestroyObject(m_pRenderer);
    m_pRenderer = nullptr;
  }
  if (m_pTextureRegistry != nullptr) {
    delete m_pTextureRegistry;
    m_pTextureRegistry = nullptr;
    if (g_pYellowPages != nullptr) g_pYellowPages->m_pTextureRegistry = nullptr;
  }
  if (m_pAnimationManager != nullptr) {
    DestroyObject(m_pAnimationManager);
    m_pAnimationManager = nullptr;
    if (g_pYellowPages != nullptr) g_pYellowPages->m_pAnimationManager = nullptr;
  }
  if (CShaderManager* shaders = CShaderManager::Get()) {
    shaders->ReleaseData();
    DestroyObject(shaders);
  }
  // Each engine call is made only if the state calls for it, so this also works after a failed
  // Init that has already unwound. With m_pParams cleared, Update returns without drawing.
  if (m_pParams != nullptr) UnwindGraphicsEngine();
  m_pParams = nullptr;
}

bool CKGraphic::SelectVideoMode(CKAppParams* params) {
  // Mode 0 is the answer for a window and the fallback for full screen when no listed mode fits.
  std::int32_t chosen = 0;
  if (params->m_bFullScreen == 1) {
    GfxD3D9SetRefreshRate(60);
    GfxVideoMode desktop{};
    if (ReadMode(0, &desktop)) {
      // Width and height are limited separately to the desktop: a request of 2560x1024 on a
      // 1920x1080 desktop looks for 1920x1024.
      const std::int32_t width = params->m_i32Width < desktop.m_i32Width ? params->m_i32Width : desktop.m_i32Width;
      const std::int32_t height =
          params->m_i32Height < desktop.m_i32Height ? params->m_i32Height : desktop.m_i32Height;
      if (!FindVideoMode(width, height, desktop.m_i32Depth, kGfxVideoModeFullScreen, &chosen)) chosen = 0;
    }
  } else {
    os::Rect client{};
    if (os::GetClientRect(params->m_hWnd, &client)) {
      const std::int32_t width = client.right - client.left;
      const std::int32_t height = client.bottom - client.top;
      // The request is shrunk to the window's client area and never enlarged. The change is made
      // in the caller's parameters, so later readers see the size actually used.
      if (params->m_i32Width > width) params->m_i32Width = width;
      if (params->m_i32Height > height) params->m_i32Height = height;
    }
  }
  // Mode 0 is set explicitly as well, and a refusal ends the start.
  if (GfxEngineSetVideoMode(chosen) == 0) {
    PC_LOG(Error, kGraphicLog, "video mode %d refused by the device", chosen);
    return false;
  }
  GfxVideoMode mode{};
  if (ReadMode(chosen, &mode))
    PC_LOG(Info, kGraphicLog, "video mode %d: %dx%d, %d bits%s", chosen, mode.m_i32Width, mode.m_i32Height,
           mode.m_i32Depth, (mode.m_i32Flags & kGfxVideoModeFullScreen) != 0 ? ", full screen" : "");
  return true;
}

// Looks for an exact match first, then for the widest smaller mode of the same shape, then for the
// widest smaller mode of any shape. Depth and flags must match in all three. When nothing fits the
// answer is false and outMode is untouched.
bool CKGraphic::FindVideoMode(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t flags,
                              std::int32_t* outMode) {
  const std::int32_t count = GfxEngineGetNumVideoModes();
  for (std::int32_t i = 0; i < count; ++i) {
    GfxVideoMode mode{};
    if (!ReadMode(i, &mode)) continue;
    // The first match in the engine's list wins, which matters when modes differ in something not
    // compared here.
    if (mode.m_i32Width == width && mode.m_i32Height == height && mode.m_i32Depth == depth &&
        mode.m_i32Flags == flags) {
      *outMode = i;
      return true;
    }
  }
  // Both quotients are rounded to 32-bit floats before they are compared.
  const volatile float ratio = height != 0 ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
  // Shape comes before size: for a request of 1920x1080 with 1280x720 and 1600x1200 on offer, the
  // first round takes 1280x720 although the other is wider. The second round runs only if no mode
  // has the same ratio.
  for (bool sameRatio : {true, false}) {
    std::int32_t best = -1, bestWidth = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      GfxVideoMode mode{};
      if (!ReadMode(i, &mode) || mode.m_i32Height == 0) continue;
      if (mode.m_i32Depth != depth || mode.m_i32Flags != flags) continue;
      // Strictly narrower than the request, so a mode of equal width but another height is passed
      // over, as is anything 600 wide or less.
      if (mode.m_i32Width <= 600 || mode.m_i32Width >= width) continue;
      const volatile float modeRatio = static_cast<float>(mode.m_i32Width) / static_cast<float>(mode.m_i32Height);
      if (sameRatio && modeRatio != ratio) continue;
      // Strictly wider, so of several modes with the same width the earliest in the list is kept.
      if (mode.m_i32Width > bestWidth) {
        best = i;
        bestWidth = mode.m_i32Width;
      }
    }
    if (best >= 0) {
      *outMode = best;
      return true;
    }
  }
  return false;
}

// Depends on its arguments alone, so it can be run on made-up capabilities without a device.
std::uint32_t CKGraphic::OptionsFromCapabilities(const d3d9::D3DCAPS9& caps, std::uint32_t textureMemory) {
  std::uint32_t options = 0;
  const std::uint32_t filters = caps.TextureFilterCaps;
  // Bilinear needs linear filtering both when enlarging and when reducing.
  if ((filters & d3d9::D3DPTFILTERCAPS_MAGFLINEAR) != 0 && (filters & d3d9::D3DPTFILTERCAPS_MINFLINEAR) != 0)
    options |= kGraphicOptionBilinear;
  // The mask rounds memory down to whole MiB before the comparison: 32.5 MiB becomes 32 and fails,
  // 33 MiB is the least that passes.
  if ((caps.TextureCaps & d3d9::D3DPTEXTURECAPS_MIPMAP) != 0 && (textureMemory & 0xFFF00000u) > kMipmapMemoryFloor)
    options |= kGraphicOptionMipmaps;
  // Trilinear blends between mip levels, so it depends on the mipmap option just decided and not
  // merely on the filter capability. Too little memory therefore rules out both.
  if ((options & kGraphicOptionMipmaps) != 0 && (filters & d3d9::D3DPTFILTERCAPS_MIPFLINEAR) != 0)
    options |= kGraphicOptionTrilinear;
  if ((caps.TextureCaps & d3d9::D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0) options |= kGraphicOptionAnySize;
  if (caps.MaxSimultaneousTextures > 1) options |= kGraphicOptionMultiTexture;
  // Four stages set the two three-stage options as well as the four-stage one below.
  if (caps.MaxTextureBlendStages >= 3) options |= kGraphicOptionThreeStages | kGraphicOptionThreeStagesB;
  if (caps.MaxTextureBlendStages >= 4) options |= kGraphicOptionFourStages;
  if (caps.StretchRectFilterCaps != 0) options |= kGraphicOptionStretchFilter;
  return options;
}

void CKGraphic::ReadDeviceCapabilities() {
  // The vendor flag comes first: nothing streams before it is known.
  g_u8AdapterVendorFlag = 0;
  GfxD3D9Driver* driver = GfxD3D9GetDriver();
  if (driver != nullptr && driver->m_pD3D != nullptr) {
    d3d9::D3DADAPTER_IDENTIFIER9 identifier{};
    // A failed query leaves the flag at 0, as does a missing driver or Direct3D object.
    if (d3d9::SUCCEEDED(driver->m_pD3D->GetAdapterIdentifier(driver->m_u32Adapter, 0, &identifier)) &&
        identifier.VendorId == kAtiVendorId)
      g_u8AdapterVendorFlag = 1;
  }
  const d3d9::D3DCAPS9* caps = GfxD3D9GetCaps();
  // Without capabilities the options and the constant count keep the values they had.
  if (caps == nullptr) return;
  const std::int32_t memory = GfxEngineGetTextureMemorySize();
  // A negative size counts as no memory. Cast directly, -1 would become 4294967295 and pass the
  // mipmap floor.
  m_u32Options = OptionsFromCapabilities(*caps, memory > 0 ? static_cast<std::uint32_t>(memory) : 0);
  m_u32MaxVertexShaderConstants = caps->MaxVertexShaderConst;
  PC_LOG(Info, kGraphicLog, "device options 0x%X, %u vertex-shader constants, vendor flag %u", m_u32Options,
         m_u32MaxVertexShaderConstants, g_u8AdapterVendorFlag);
}

CRenderer* CKGraphic::CreateRenderer(CKAppParams* params) {
  m_pRenderer = static_cast<CRenderer*>(CreateObjectByClass(CRenderer::kFamily, CRenderer::kClassId));
  if (m_pRenderer == nullptr) return nullptr;
  // A renderer whose Init fails may be half made, so it is shut down before it is destroyed, and
  // the caller gets null. The engine itself stays up until Shutdown.
  if (StepFailed(m_pRenderer->Init(params) != 1, GraphicStartStep::kRenderer)) {
    PC_LOG(Error, kGraphicLog, "graphics start failed: the renderer could not be made");
    m_pRenderer->Shutdown();
    DestroyObject(m_pRenderer);
    m_pRenderer = nullptr;
  }
  return m_pRenderer;
}

void CKGraphic::ResyncRenderer() {
  if (m_pRenderer != nullptr) m_pRenderer->Resync();
}

std::int32_t CKGraphic::CheckViewportSize() {
  if (m_pRenderer == nullptr || m_pRenderer->GetViewport() == nullptr) return 0;
  return m_pRenderer->GetViewport()->CheckSize();
}

// Gives memory back at the cost of later frames: geometry instanced in the arena has to be
// instanced again when it is next drawn.
void CKGraphic::PurgeMemory() {
  GfxFreeListPurgeAll();
  GfxResourcesEmptyArena();
}

// Engine mode 0 is left out of the public list, so public index i is engine mode i + 1. Ten engine
// modes make nine public ones, 0 to 8. The three mode functions below keep to the same shift.
std::int32_t CKGraphic::GetVideoModeCount() const { return GfxEngineGetNumVideoModes() - 1; }

std::int32_t CKGraphic::GetCurrentVideoMode() const {
  // -1 means the game runs in a window.
  return IsFullScreen() ? GfxEngineGetCurrentVideoMode() - 1 : -1;
}

bool CKGraphic::GetVideoModeInfo(std::int32_t index, std::int32_t* width, std::int32_t* height,
                                 std::int32_t* depth) const {
  // Checked before the shift, so -1, the answer for a window, does not turn into engine mode 0.
  if (index < 0 || index >= GetVideoModeCount()) return false;
  GfxVideoMode mode{};
  if (!ReadMode(index + 1, &mode)) return false;
  if (width) *width = mode.m_i32Width;
  if (height) *height = mode.m_i32Height;
  if (depth) *depth = mode.m_i32Depth;
  return true;
}

void CKGraphic::SetVideoMode(std::int32_t index) {
  // Ignored in a window, where the size does not come from the mode list.
  if (IsFullScreen()) GfxD3D9ChangeVideoMode(index + 1);
}

std::int32_t CKGraphic::SetDisplayAdjustment(std::int32_t horizontal, std::int32_t vertical) {
  // The limited values are the ones stored and passed on, so the members match the offset in
  // force.
  m_i32AdjustHorizontal = std::clamp(horizontal, -kMaxDisplayAdjustment, kMaxDisplayAdjustment);
  m_i32AdjustVertical = std::clamp(vertical, -kMaxDisplayAdjustment, kMaxDisplayAdjustment);
  GfxD3D9SetPresentOffset(m_i32AdjustHorizontal, m_i32AdjustVertical);
  return 0;
}

bool CKGraphic::GetWindowClientSize(std::int32_t* width, std::int32_t* height) const {
  os::Rect client{};
  // False without a window or when its client area is empty, as it is while minimised; the outputs
  // are then left alone. Each output may be null.
  if (m_hWnd == nullptr || !os::GetClientRect(static_cast<os::WindowHandle>(m_hWnd), &client)) return false;
  const int w = client.right - client.left, h = client.bottom - client.top;
  if (w <= 0 || h <= 0) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

bool CKGraphic::IsFullScreen() const {
  GfxVideoMode mode{};
  // Asks the engine for its current mode rather than the start parameters, so the answer stays
  // right after SetVideoMode.
  return ReadMode(GfxEngineGetCurrentVideoMode(), &mode) && (mode.m_i32Flags & kGfxVideoModeFullScreen) != 0;
}

bool CKGraphic::SetMultisampling(std::uint8_t enable, std::uint32_t level) {
  // Any enable value other than 1 means off, which the driver is told as level 0.
  return GfxD3D9SetMultisampling(enable == 1 ? level : 0) != 0;
}

// Level 0 counts too: a highest level of 4 gives five levels, 0 to 4.
std::uint32_t CKGraphic::GetMultisamplingLevelCount() const { return GfxD3D9GetMaxMultisampling() + 1; }

std::uint16_t CKGraphic::GetFrameStamp() const { return GetRenderFrameStamp(); }

// Lets go of what the registry, renderer and shader manager hold but keeps the objects themselves,
// unlike Shutdown.
void CKGraphic::ReleaseData() {
  if (m_pTextureRegistry != nullptr) m_pTextureRegistry->Release();
  if (m_pRenderer != nullptr) m_pRenderer->ReleaseData();
  if (CShaderManager* shaders = CShaderManager::Get()) shaders->ReleaseData();
}

std::int32_t CKGraphic::HandleMessage(std::uint16_t messageId, void* payload) {
  if (m_pRenderer != nullptr && m_pRenderer->GetVideoManager() != nullptr)
    m_pRenderer->GetVideoManager()->HandleMessage(messageId, payload);
  return 1;
}

// The return value tells whether the family and class pair is known here, not whether the object
// exists. A known pair whose object is missing answers true with null in out; an unknown pair
// answers false and leaves out untouched, so callers must test both.
bool CKGraphic::Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) {
  (void)index;
  CKBase* answer = nullptr;
  bool known = true;
  if (family == kFamilySceneNode && classId == 5) {
    // The camera node is reached through the viewport, so it is null until the renderer has one.
    answer = m_pRenderer != nullptr && m_pRenderer->GetViewport() != nullptr
                 ? static_cast<CKBase*>(m_pRenderer->GetViewport()->GetCameraNode())
                 : nullptr;
  } else if (family == kFamilyGraphics) {
    CRenderer* r = m_pRenderer;
    switch (classId) {
      case 3: answer = r != nullptr ? r->GetCloneManager() : nullptr; break;
      case 8: answer = m_pAnimationManager; break;
      case 16: answer = r != nullptr ? r->GetManager2d() : nullptr; break;
      case 17: answer = r != nullptr && r->GetManager2d() != nullptr ? r->GetManager2d()->GetMenuManager() : nullptr; break;
      case 26: answer = r != nullptr ? r->GetBackgroundManager() : nullptr; break;
      case 28: answer = r != nullptr ? r->GetFlashManager() : nullptr; break;
      case 36: answer = r != nullptr ? r->GetLightManager() : nullptr; break;
      case 39: answer = r != nullptr ? r->GetVideoManager() : nullptr; break;
      case 46: answer = r != nullptr ? r->GetSpawnManager() : nullptr; break;
      // The game's message box, which the game file names: levels give it their box screen.
      case 52: answer = r != nullptr && r->GetManager2d() != nullptr ? r->GetManager2d()->GetMessageBox() : nullptr; break;
      default: known = false; break;
    }
  } else {
    known = false;
  }
  if (!known) return false;
  *out = answer;
  return true;
}

std::int32_t CKGraphic::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) {
    // Both level modes put this object on the save list, but the texture registry and animation
    // manager are reset in the first mode alone. The renderer is reset in any mode.
    AddToSaveList(this);
    if (m_pTextureRegistry != nullptr) m_pTextureRegistry->Reset(mode);
    if (m_pAnimationManager != nullptr) m_pAnimationManager->Reset(mode);
  } else if (mode == kModeLevelLoc) {
    AddToSaveList(this);
  }
  if (m_pRenderer != nullptr) m_pRenderer->Reset(mode);
  return 1;
}

std::int32_t CKGraphic::Save(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeGameFile) return 1;
  // The renderer's data come before the textures'. Load reads them in this order, so the two must
  // change together.
  if (m_pRenderer != nullptr) m_pRenderer->Save(stream, mode);
  if (m_pTextureRegistry != nullptr) m_pTextureRegistry->Save(stream, mode);
  return 1;
}

std::int32_t CKGraphic::Load(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeGameFile) return 1;
  std::int32_t result = 1;
  // A renderer that fails to load does not stop the textures from being read; one failure of
  // either makes the whole answer 0.
  if (m_pRenderer != nullptr && m_pRenderer->Load(stream, mode) != 1) result = 0;
  if (m_pTextureRegistry != nullptr && m_pTextureRegistry->Load(stream, mode) != 1) result = 0;
  return result;
}

std::int32_t CKGraphic::AfterLoad(std::uint32_t mode) {
  if (mode == kModeGameFile) return 1;
  if (m_pRenderer != nullptr) m_pRenderer->AfterLoad(mode);
  if (m_pTextureRegistry != nullptr) m_pTextureRegistry->AfterLoad(mode);
  return 1;
}

bool CKGraphic::OnStop() {
  // Stopping succeeds whether or not there is anything to stop; each manager is tested on its own
  // because any of them may be missing.
  if (m_pRenderer == nullptr) return true;
  if (m_pRenderer->GetVideoManager() != nullptr) m_pRenderer->GetVideoManager()->StopAll();
  if (m_pRenderer->GetFlashManager() != nullptr) m_pRenderer->GetFlashManager()->StopAll();
  if (m_pRenderer->GetSpawnManager() != nullptr) m_pRenderer->GetSpawnManager()->ResetShakes();
  return true;
}

void CKGraphic::Pause() {
  if (m_pRenderer != nullptr && m_pRenderer->GetVideoManager() != nullptr) m_pRenderer->GetVideoManager()->PauseAll();
}

void CKGraphic::Resume() {
  if (m_pRenderer != nullptr && m_pRenderer->GetVideoManager() != nullptr) m_pRenderer->GetVideoManager()->ResumeAll();
}

void CKGraphic::OnSectorLoaded(std::uint32_t sector) {
  if (m_pRenderer != nullptr && m_pRenderer->GetSpawnManager() != nullptr)
    m_pRenderer->GetSpawnManager()->OnSectorLoaded(sector);
}


void CKGraphic::Update(CKClock* frame) {
  // Once the run's frame limit is reached the window is closing: the final
  // modal frame of the stop is not presented, so a run shows exactly N frames.
  if (m_pParams == nullptr || os::FrameLimitReached()) return;
  if (m_pRenderer != nullptr) m_pRenderer->RenderFrame(frame);
  // Counted even when no renderer exists, so such a run still reports its frames to the platform
  // layer.
  ++m_u32Presented;
  os::NotifyFramePresented();
}

// The argument is only tested for null and never read through; the video manager gets the result
// as a yes or no.
void CKGraphic::OnTextsLoaded(void* argument, std::uint32_t flag) {
  if (m_pRenderer != nullptr && m_pRenderer->GetManager2d() != nullptr)
    m_pRenderer->GetManager2d()->RefreshAll();
  // A language change opens the sound track of the new audio language.
  if (m_pRenderer != nullptr && m_pRenderer->GetVideoManager() != nullptr)
    m_pRenderer->GetVideoManager()->ReopenVideos(argument != nullptr, flag);
}

void CKGraphic::OnTextsReleased() {
  if (m_pRenderer != nullptr && m_pRenderer->GetManager2d() != nullptr) m_pRenderer->GetManager2d()->ReleaseResources();
}

// True lets the game run. The version text is written to the buffer whichever way the answer goes,
// and the buffer may be null.
bool CheckDirectXVersion(char* buffer, std::uint32_t bufferSize) {
  char value[64];
  // A missing key or value, or one that is no version text, lets the game run.
  if (!os::RegQueryString("SOFTWARE\\Microsoft\\DirectX", "Version", value, sizeof value)) return true;
  int major = 0, minor = 0, build = 0, revision = 0;
  if (std::sscanf(value, "%d.%d.%d.%d", &major, &minor, &build, &revision) != 4) return true;
  (void)major;
  (void)build;
  // The registry text "4.09.00.0904" parses to minor 9 and revision 904. The last two digits of
  // the revision are shown apart, which gives "DirectX 9.0 4".
  if (buffer && bufferSize)
    std::snprintf(buffer, bufferSize, "DirectX %d.%d %d", minor, (revision / 10) % 10, revision % 10);
  // Version 9 needs revision 904 or later, so 9 with 903 is refused. A minor number of 10 or more
  // passes whatever its revision.
  return !(minor < 9 || (minor == 9 && revision < 904));
}
