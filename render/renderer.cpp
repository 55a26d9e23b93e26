/*
 * Runs a frame from object ticks to presentation, and creates and destroys the viewport, world,
 * render passes and managers it uses. In RenderFrame the scene roots, the registered renderables
 * and the 2D manager queue objects in one shared pass array, which is then drawn in index order:
 * passes 0 to 4 with the background camera, 5 to 16 with the main one, 17 to 22 with the 2D one. A
 * stage that cannot draw still empties its passes. Init has to succeed before the first frame;
 * Load fills the roots and the renderable list, and ReleaseData drops them. DrawFullScreenQuad
 * works inside a camera update and brackets its state changes with the renderer's state stack.
 */
#include "render/renderer.h"

#include "input_logic/input.h"

#include <cmath>
#include <mutex>

#include "core/objects/class_registry.h"
#include "core/math/math.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/im2d.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/raster.h"
#include "gfx/world/world.h"
#include "gfx/world/world_camera.h"
#include "platform/os/log.h"
#include "render/background_manager.h"
#include "render/render_managers.h"
#include "render/renderable.h"
#include "render/sg_hierarchy.h"
#include "render/video_manager.h"
#include "render/viewport.h"
#include "ui2d/flash_ui.h"
#include "ui2d/manager_2d.h"

namespace {

constexpr const char* kRendererLog = "render";

CRenderer* g_pRenderer = nullptr;
std::uint16_t g_u16FrameStamp = 1;
// "Update And Extract": recursive, so an object's Draw (under the pass's
// hold) may take it again for its own scene-graph reads.
std::recursive_mutex g_UpdateAndExtract;

// A background's distance meaning "none".
constexpr float kNoBackgroundDistance = CBackgroundManager::kNoDistance;
// Bits of a background record's flags.
constexpr std::uint32_t kBackgroundFogInBackground = 0x1;
// Has no effect on the main stage when the between-clips bit is set too: DrawMainStage wants this
// bit set and that one clear.
constexpr std::uint32_t kBackgroundFogInMain = 0x2;
// Moves the background camera's fog plane to between the main far clip and the background far clip
// (SyncCameras) and keeps the main stage unfogged.
constexpr std::uint32_t kBackgroundFogBetweenClips = 0x4;

// The 14 engine states and two device states of a render-state frame.
constexpr std::int32_t kStackEngineStates[14] = {
    kGfxRenderStateZTestEnable,   kGfxRenderStateZWriteEnable,      kGfxRenderStateShadeMode,
    kGfxRenderStateTextureFilter, kGfxRenderStateSrcBlend,          kGfxRenderStateDestBlend,
    kGfxRenderStateVertexAlphaEnable, kGfxRenderStateBorderColor,   kGfxRenderStateFogEnable,
    kGfxRenderStateFogColor,      kGfxRenderStateFogType,           kGfxRenderStateCullMode,
    kGfxRenderStateAlphaTestFunction, kGfxRenderStateAlphaTestFunctionRef,
};
// Read and written through the device state cache instead of the engine's state calls; they fill
// slots 14 and 15 of a stack frame.
constexpr d3d9::D3DRENDERSTATETYPE kStackDeviceStates[2] = {d3d9::D3DRS_FILLMODE, d3d9::D3DRS_ZFUNC};

template <class T>
T* CreateManager() {
  return static_cast<T*>(CreateObjectByClass(T::kFamily, T::kClassId));
}

// Gives a stage a known starting point, whatever the previous stage left behind. The fog colour is
// packed with full alpha: bytes 16, 32, 48 become 0xFF102030. The colour and density are not read
// when fog is false.
void SetStageStates(bool fog, const std::uint8_t* fogRgb, float density) {
  RenderPassSetState(kGfxRenderStateZTestEnable, 1);
  RenderPassSetState(kGfxRenderStateZWriteEnable, 1);
  RenderPassSetState(kGfxRenderStateTextureRaster, 0);
  RenderPassSetState(kGfxRenderStateShadeMode, 2);
  RenderPassSetState(kGfxRenderStateCullMode, 2);
  RenderPassSetBlendMode(0);
  RenderPassSetState(kGfxRenderStateAlphaTestFunctionRef, 200);
  RenderPassSetState(kGfxRenderStateAlphaTestFunction, 8);
  RenderPassSetState(kGfxRenderStateVertexAlphaEnable, 0);
  if (fog) {
    float value = density;
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    // The state setter takes 32-bit integers, so the density travels as the float's bit pattern; a
    // plain cast would turn 0.5 into 0.
    __builtin_memcpy(&bits, &value, sizeof bits);
    RenderPassSetState(kGfxRenderStateFogDensity, bits);
    RenderPassSetState(kGfxRenderStateFogEnable, 1);
    RenderPassSetState(kGfxRenderStateFogType, 2);
    RenderPassSetState(kGfxRenderStateFogColor, 0xFF000000u | (std::uint32_t(fogRgb[0]) << 16) |
                                                    (std::uint32_t(fogRgb[1]) << 8) | fogRgb[2]);
  } else {
    RenderPassSetState(kGfxRenderStateFogEnable, 0);
  }
  GfxD3D9SetAlphaBlendEnable(0);
}

// Walks the frame's circular object list, whose end is the list head inside the frame itself, and
// lets each attached object bring itself up to date. The low four private flag bits are then
// cleared, so 0x53 becomes 0x50.
void SyncFrameObjects(GfxFrame* frame) {
  if (frame == nullptr) return;
  for (GfxLink* link = frame->m_Objects.m_pNext; link != &frame->m_Objects; link = link->m_pNext) {
    GfxFrameObject* object = GfxFrameObjectFromLink(link);
    if (object->m_pfnSync != nullptr) object->m_pfnSync(object);
  }
  frame->m_Header.m_u8PrivateFlags &= 0xF0;
}

}  // namespace

CRenderer* GetRenderer() { return g_pRenderer; }
std::uint16_t GetRenderFrameStamp() { return g_u16FrameStamp; }
std::uint16_t AdvanceRenderFrameStamp() {
  // Wraps early: after 0xFFFE comes 1, so advancing never yields 0 or 0xFFFF.
  g_u16FrameStamp = g_u16FrameStamp >= 0xFFFE ? 1 : static_cast<std::uint16_t>(g_u16FrameStamp + 1);
  return g_u16FrameStamp;
}
void SetRenderFrameStampForTest(std::uint16_t stamp) { g_u16FrameStamp = stamp; }
void LockUpdateAndExtract() { g_UpdateAndExtract.lock(); }
void UnlockUpdateAndExtract() { g_UpdateAndExtract.unlock(); }

CRenderer::CRenderer() {
  g_pRenderer = this;
  m_pInvCameraMatrix = CKMatrix::Create();
  // The scene graph keeps world matrices itself: frames marked dirty are not
  // queued for the engine's synchronisation.
  GfxFrameDirtyListEnabled = 0;
}

// Shutdown runs while the global pointer still names this renderer. The pointer is cleared only if
// no later renderer has replaced it.
CRenderer::~CRenderer() {
  Shutdown();
  if (m_pInvCameraMatrix != nullptr) CKMatrix::Destroy(m_pInvCameraMatrix);
  m_pInvCameraMatrix = nullptr;
  m_Renderables.Clear();
  if (g_pRenderer == this) g_pRenderer = nullptr;
}

// Only a failing viewport or pass table makes this answer 0; what was made before stays in the
// members for Shutdown to destroy. A manager that could not be created stays null, which is why
// the other methods test the manager pointers before use.
std::int32_t CRenderer::Init(CKAppParams* params) {
  m_pViewport = new CKViewport();
  if (m_pViewport == nullptr || m_pViewport->Init(params) != 1) return 0;
  const GfxBBox box = {{100000.0f, 100000.0f, 100000.0f}, {-100000.0f, -100000.0f, -100000.0f}};
  m_pWorld = GfxWorldCreate(&box);
  if (m_pWorld != nullptr) {
    // Shutdown takes the same three cameras out of the world again before it releases the
    // viewport.
    for (GfxCamera* camera : {m_pViewport->GetMainCamera(), m_pViewport->Get2DCamera(),
                              m_pViewport->GetBackgroundCamera()})
      if (camera != nullptr) GfxWorldAddCamera(m_pWorld, camera);
  }
  m_pCloneManager = CreateManager<CCloneManager>();
  if (!CreateRenderPasses(m_apPasses)) return 0;
  m_p2DManager = CreateObjectAs<CManager2d>();
  if (g_pYellowPages != nullptr) g_pYellowPages->m_pManager2d = m_p2DManager;
  if (m_p2DManager != nullptr) m_p2DManager->Init();
  m_pBackgroundManager = CreateManager<CBackgroundManager>();
  m_pLightManager = CreateManager<CLightManager>();
  if (m_pLightManager != nullptr) m_pLightManager->Init();
  m_pFlashManager = CreateManager<CKFlashManager>();
  if (g_pYellowPages != nullptr) g_pYellowPages->m_pFlashManager = m_pFlashManager;
  if (m_pFlashManager != nullptr) m_pFlashManager->Init();
  m_pVideoManager = new CVideoManager();
  if (m_pVideoManager != nullptr) m_pVideoManager->Init();
  m_pSpawnManager = CreateManager<CSpawnManager>();
  if (m_pSpawnManager != nullptr) m_pSpawnManager->Init();
  return 1;
}

// Members are nulled as they go, and each yellow-pages entry is cleared only if it still points at
// this renderer's manager. The viewport's cameras leave the world before the viewport is released,
// and the world itself goes last.
void CRenderer::Shutdown() {
  DestroyRenderPasses(m_apPasses);
  if (m_p2DManager != nullptr) {
    if (g_pYellowPages != nullptr && g_pYellowPages->m_pManager2d == m_p2DManager)
      g_pYellowPages->m_pManager2d = nullptr;
    m_p2DManager->Shutdown();
    DestroyObject(m_p2DManager);
    m_p2DManager = nullptr;
  }
  if (m_pViewport != nullptr) {
    if (m_pWorld != nullptr) {
      for (GfxCamera* camera : {m_pViewport->GetMainCamera(), m_pViewport->Get2DCamera(),
                                m_pViewport->GetBackgroundCamera()})
        if (camera != nullptr) GfxWorldRemoveCamera(m_pWorld, camera);
    }
    m_pViewport->Release();
    delete m_pViewport;
    m_pViewport = nullptr;
  }
  // Takes the member pointer by reference, so the member itself becomes null; a null manager is
  // left alone.
  auto destroy = [](auto*& manager) {
    if (manager != nullptr) DestroyObject(manager);
    manager = nullptr;
  };
  destroy(m_pCloneManager);
  destroy(m_pBackgroundManager);
  // Has to come before destroy, which nulls m_pFlashManager and would make this comparison miss
  // the entry.
  if (g_pYellowPages != nullptr && g_pYellowPages->m_pFlashManager == m_pFlashManager)
    g_pYellowPages->m_pFlashManager = nullptr;
  if (m_pFlashManager != nullptr) m_pFlashManager->Shutdown();
  destroy(m_pFlashManager);
  if (m_pLightManager != nullptr) m_pLightManager->Shutdown();
  destroy(m_pLightManager);
  if (m_pVideoManager != nullptr) {
    if (g_pYellowPages != nullptr && g_pYellowPages->m_pVideoManager == m_pVideoManager)
      g_pYellowPages->m_pVideoManager = nullptr;
    delete m_pVideoManager;
    m_pVideoManager = nullptr;
  }
  if (m_pSpawnManager != nullptr) m_pSpawnManager->Shutdown();
  destroy(m_pSpawnManager);
  if (m_pWorld != nullptr) GfxWorldDestroy(m_pWorld);
  m_pWorld = nullptr;
}

// Drops the references to both roots without destroying them; RenderFrame skips a null root. The
// video manager leaves the renderable list here as well, and AfterLoad registers it again.
void CRenderer::ReleaseData() {
  m_pSceneRoot = nullptr;
  m_p2DRoot = nullptr;
  if (g_pYellowPages != nullptr) {
    g_pYellowPages->m_pSceneRoot = nullptr;
    g_pYellowPages->m_pSceneRoot2 = nullptr;
  }
  m_Renderables.Clear();
}

// The roots and the flash manager are reset in level mode only, while registered renderables are
// reset in every mode and receive the mode itself.
std::int32_t CRenderer::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) {
    if (m_pSceneRoot != nullptr) m_pSceneRoot->Reset(0);
    if (m_p2DRoot != nullptr) m_p2DRoot->Reset(0);
    if (m_pFlashManager != nullptr) m_pFlashManager->Reset(0);
  }
  for (CKPtrListNode* node = m_Renderables.m_pHead; node != nullptr; node = node->m_pNext)
    static_cast<CKRenderable*>(node->m_pValue)->Reset(mode);
  return 1;
}

// The reads follow the record's layout, so their order and sizes must not change. In other modes
// nothing is read and the current roots are simply published again.
std::int32_t CRenderer::Load(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeLevel) {
    stream->ReadObjectRef(&m_pSceneRoot);
    stream->ReadObjectRef(&m_p2DRoot);
    stream->Read(m_HorizonColour, 4);
    stream->ReadValue(&m_fLevelValue);
    stream->ReadValue(&m_u32Flags);
    // Skip requests belong to a single frame, so any saved in the record are dropped; otherwise
    // the first frame after loading would leave out parts.
    m_u32Flags &= ~(kSkip3D | kSkip2D | kSkipClear);
    std::uint32_t count = 0;
    // A bad count ends the load before the roots reach the yellow pages, although the members
    // already hold them.
    if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) {
      PC_LOG(Warn, kRendererLog, "renderer record: bad renderable count at offset %d", stream->Tell());
      return 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      CKRenderable* renderable = nullptr;
      stream->ReadObjectRef(&renderable);
      // Each one goes to the front of the list, so a record listing A, B, C is ticked and updated
      // as C, B, A.
      if (renderable != nullptr) AddRenderable(renderable);
    }
  }
  if (g_pYellowPages != nullptr) {
    g_pYellowPages->m_pSceneRoot = m_pSceneRoot;
    g_pYellowPages->m_pSceneRoot2 = m_p2DRoot;
  }
  return 1;
}

std::int32_t CRenderer::AfterLoad(std::uint32_t mode) {
  // Every background stays hidden until the next frame's tick shows the
  // loaded sectors' ones.
  if (mode == kModeLevel && m_pBackgroundManager != nullptr) m_pBackgroundManager->HideAll();
  // The video manager ticks first: its videos' skip requests hold for the frame.
  if (mode == kModeLevel && m_pVideoManager != nullptr) {
    // Adding an object that is already listed leaves it where it is, so it has to be removed first
    // to get to the front.
    RemoveRenderable(m_pVideoManager);
    AddRenderable(m_pVideoManager);
  }
  return 1;
}

void CRenderer::AddRenderable(CKRenderable* renderable) {
  if (renderable == nullptr) return;
  // The 2D manager is driven once a frame by the renderer itself.
  if (renderable == m_p2DManager || renderable->IsKindOf(CManager2d::kTypeId)) {
    PC_LOG(Warn, kRendererLog, "the 2D manager is not a registered renderable: skipped");
    return;
  }
  // A second entry would tick and update the object twice a frame, so a repeated add is ignored
  // and keeps the first position.
  for (CKPtrListNode* node = m_Renderables.m_pHead; node != nullptr; node = node->m_pNext)
    if (node->m_pValue == renderable) return;
  m_Renderables.PushFront(renderable);
}

void CRenderer::RemoveRenderable(CKRenderable* renderable) { m_Renderables.Remove(renderable); }

// Saves 16 values per frame: 14 engine states, then two device states. Pair each push with one
// pop, also when the push was refused.
void CRenderer::PushRenderStates() {
  if (m_u32StateDepth >= m_u16StateCapacity) {
    // Counting refusals keeps pushes and pops paired: after one refused push, the next pop only
    // lowers this count and the pop after it restores the newest saved frame.
    ++m_u32RefusedPushes;
    PC_LOG(Warn, kRendererLog, "render-state stack full (%u frames): push refused", m_u32StateDepth);
    return;
  }
  std::uint32_t* frame = m_au32StateStack[m_u32StateDepth++];
  for (std::size_t i = 0; i < 14; ++i) frame[i] = RenderPassGetState(kStackEngineStates[i]);
  for (std::size_t i = 0; i < 2; ++i) GfxGetRenderStateCached(kStackDeviceStates[i], &frame[14 + i]);
}

// Writes back only the states that differ from the saved frame, and leaves everything alone when
// the stack is empty. The answer is 0 in every case.
std::int32_t CRenderer::PopRenderStates() {
  if (m_u32RefusedPushes > 0) {
    --m_u32RefusedPushes;
    return 0;
  }
  if (m_u32StateDepth == 0) return 0;
  const std::uint32_t* frame = m_au32StateStack[--m_u32StateDepth];
  for (std::size_t i = 0; i < 14; ++i)
    if (RenderPassGetState(kStackEngineStates[i]) != frame[i]) RenderPassSetState(kStackEngineStates[i], frame[i]);
  for (std::size_t i = 0; i < 2; ++i) {
    std::uint32_t current = 0;
    GfxGetRenderStateCached(kStackDeviceStates[i], &current);
    if (current != frame[14 + i]) GfxSetRenderStateCached(kStackDeviceStates[i], frame[14 + i]);
  }
  return 0;
}

// Prepares the three cameras for the frame under the update mutex: repairs the main matrix,
// derives fog and clip planes, and makes the background camera follow the main one. Without a main
// camera frame nothing is changed.
void CRenderer::SyncCameras() {
  GfxCamera* main = m_pViewport->GetMainCamera();
  GfxCamera* overlay = m_pViewport->Get2DCamera();
  GfxCamera* background = m_pViewport->GetBackgroundCamera();
  GfxFrame* mainFrame = main != nullptr ? GfxCameraGetFrame(main) : nullptr;
  GfxFrame* overlayFrame = overlay != nullptr ? GfxCameraGetFrame(overlay) : nullptr;
  if (mainFrame == nullptr) return;
  LockUpdateAndExtract();
  GfxMatrix* world = GfxFrameGetWorldMatrix(mainFrame);
  if (overlayFrame != nullptr) GfxFrameGetWorldMatrix(overlayFrame);
  // Orthonormalises only when the matrix is not flagged as such. The frame is then marked dirty,
  // because the matrix was changed in place.
  if ((world->type & kGfxMatrixOrthonormal) != kGfxMatrixOrthonormal) {
    GfxMatrixOrthoNormalize(world, world);
    GfxFrameMarkDirty(mainFrame);
  }
  const float mainFar = main->m_fFarPlane;
  // The fog start is a percentage of the far plane: 60 with a far plane of 500 puts the fog plane
  // at 300.
  main->m_fFogPlane = m_CameraFog.m_fMainFogStart * mainFar * 0.01f;
  if (overlayFrame != nullptr) GfxFrameMarkDirty(overlayFrame);
  if (background != nullptr) {
    // Sharing the main camera's frame gives both cameras the same position and direction, so only
    // their clip and fog planes differ. The setters are called only for values that changed.
    if (GfxCameraGetFrame(background) != mainFrame) GfxCameraSetFrame(background, mainFrame);
    if (background->m_ViewOffset.x != main->m_ViewOffset.x || background->m_ViewOffset.y != main->m_ViewOffset.y)
      GfxCameraSetViewOffset(background, &main->m_ViewOffset);
    if (background->m_ViewWindow.x != main->m_ViewWindow.x || background->m_ViewWindow.y != main->m_ViewWindow.y)
      GfxCameraSetViewWindow(background, &main->m_ViewWindow);
    if (background->m_i32Projection != main->m_i32Projection) GfxCameraSetProjection(background, main->m_i32Projection);
    // Background clip: sector 0's distance, raised to the current
    // background's; a distance of "none" counts as 0.001.
    const CBackgroundManager::BackgroundRecord* current = CurrentBackground();
    const CBackgroundManager::BackgroundRecord* first =
        m_pBackgroundManager != nullptr ? m_pBackgroundManager->GetRecord(0) : nullptr;
    float d = first != nullptr && first->m_fDistance != kNoBackgroundDistance ? first->m_fDistance : 0.001f;
    if (current != nullptr && current->m_fDistance != kNoBackgroundDistance && d <= current->m_fDistance)
      d = current->m_fDistance;
    float share = m_CameraFog.m_fBackgroundFarShare;
    // Catches zero, negative and NaN shares before the division below. With d at 5000, a share of
    // 100 gives a far clip of 10000 and a share of 50 gives 20000.
    if (!(share > 0.0f)) share = 100.0f;
    const float far = 2.0f * d / (share * 0.01f);
    float fogPlane = m_CameraFog.m_fBackgroundFogStart * mainFar * 0.01f;
    if (current != nullptr && (current->m_u32BackgroundFlags & kBackgroundFogBetweenClips) != 0) {
      // Here the start is a fraction of the gap between the two far clips: main far 500,
      // background far 10500 and start 0.25 give 3000. The cap below holds larger starts just
      // short of the far clip.
      fogPlane = mainFar + m_CameraFog.m_fBackgroundFogStart * (far - mainFar);
      if (fogPlane > far - 0.001f) fogPlane = far - 0.001f;
    }
    GfxCameraSetFarClip(background, far);
    // Keeps the far to near ratio at 1000, whatever the distance: a far clip of 10000 gets a near
    // clip of 10.
    GfxCameraSetNearClip(background, far * 0.001f);
    background->m_fFogPlane = fogPlane;
  }
  // Comes last, so the sync callbacks see the clip, window and fog values set above. The
  // background camera hangs on the main frame and is reached through it.
  SyncFrameObjects(mainFrame);
  SyncFrameObjects(overlayFrame);
  UnlockUpdateAndExtract();
}

// Brings cameras and both scene graphs' world matrices up to date without ticking, queuing or
// drawing anything.
void CRenderer::Resync() {
  if (m_pViewport == nullptr) return;
  SyncCameras();
  {
    // SyncCameras takes and releases the mutex itself; this second hold covers just the two matrix
    // refreshes.
    CKUpdateAndExtractLock lock;
    if (m_pSceneRoot != nullptr) m_pSceneRoot->RefreshWorldMatrix(false);
    if (m_p2DRoot != nullptr) m_p2DRoot->RefreshWorldMatrix(false);
  }
  if (GfxCamera* main = m_pViewport->GetMainCamera())
    if (GfxFrame* frame = GfxCameraGetFrame(main)) frame->m_Header.m_u8PrivateFlags &= ~0x02;
}

// Both bounds are inclusive. Each pass in the range is emptied whether it draws or not, so no
// object stays queued into the next frame.
void CRenderer::DrawOrClear(std::uint32_t first, std::uint32_t last, bool draw, CKClock* clock) {
  for (std::uint32_t i = first; i <= last; ++i) {
    if (draw && !m_apPasses[i]->IsEmpty())
      m_apPasses[i]->Draw(clock);
    else
      m_apPasses[i]->Clear();
  }
}

// Null without a background manager, so callers test the result before they read it.
const CBackgroundManager::BackgroundRecord* CRenderer::CurrentBackground() const {
  return m_pBackgroundManager != nullptr ? m_pBackgroundManager->GetRecord(m_pBackgroundManager->GetCurrentIndex())
                                         : nullptr;
}

// Fog needs the record's background bit and is left out for a horizon band. The fog flag is
// updated even when the stage does not draw, so it does not keep the previous stage's value.
void CRenderer::DrawBackgroundStage(CKClock* clock) {
  GfxCamera* camera = m_pViewport->GetBackgroundCamera();
  const CBackgroundManager::BackgroundRecord* current = CurrentBackground();
  const bool band = current != nullptr && current->m_u32Kind == CBackgroundManager::kKindHorizonBand;
  const bool fog = current != nullptr && !band && (current->m_u32BackgroundFlags & kBackgroundFogInBackground) != 0;
  m_u32Flags = fog ? (m_u32Flags | kFogOn) : (m_u32Flags & ~kFogOn);
  const bool begun = camera != nullptr && GfxCameraBeginUpdate(camera) != nullptr;
  const bool draw = begun && (m_u32Flags & kSkip3D) == 0;
  if (draw) {
    SetStageStates(fog, m_HorizonColour, m_CameraFog.m_fBackgroundFogDensity);
    if (m_pLightManager != nullptr) m_pLightManager->ApplyLightSet(nullptr, 0);
  }
  DrawOrClear(0, 4, draw, clock);
  // Drawn after passes 0 to 4 and before the camera update ends. A band implies a current record,
  // and so a background manager.
  if (draw && band) m_pBackgroundManager->DrawHorizonBand(m_HorizonColour);
  if (begun) GfxCameraEndUpdate(camera);
  // Clears depth only: the background's colours stay, and the main scene draws over them whatever
  // depth they were drawn at.
  if ((m_u32Flags & (kSkip3D | kSkipClear)) == 0) m_pViewport->Clear(true);
}

// Works like the background stage, for passes 5 to 15 and with the main camera's fog density.
void CRenderer::DrawMainStage(CKClock* clock) {
  GfxCamera* camera = m_pViewport->GetMainCamera();
  const CBackgroundManager::BackgroundRecord* current = CurrentBackground();
  const bool fog = current != nullptr && (current->m_u32BackgroundFlags & kBackgroundFogInMain) != 0 &&
                   (current->m_u32BackgroundFlags & kBackgroundFogBetweenClips) == 0;
  m_u32Flags = fog ? (m_u32Flags | kFogOn) : (m_u32Flags & ~kFogOn);
  const bool begun = GfxCameraBeginUpdate(camera) != nullptr;
  const bool draw = begun && (m_u32Flags & kSkip3D) == 0;
  if (draw) {
    SetStageStates(fog, m_HorizonColour, m_CameraFog.m_fMainFogDensity);
    if (m_pLightManager != nullptr) m_pLightManager->ApplyLightSet(nullptr, 0);
  }
  DrawOrClear(5, 15, draw, clock);
  if (begun) GfxCameraEndUpdate(camera);
}

// Pass 16 gets a main camera update of its own, and none is opened for an empty pass. Stage states
// are not set again, so those left by the main stage apply until the pass sets its own. Both early
// exits clear the pass.
void CRenderer::DrawLatePass(CKClock* clock) {
  CRenderPass* late = m_apPasses[16];
  if ((m_u32Flags & kSkip3D) != 0 || late->IsEmpty()) {
    late->Clear();
    return;
  }
  GfxCamera* camera = m_pViewport->GetMainCamera();
  if (GfxCameraBeginUpdate(camera) == nullptr) {
    late->Clear();
    return;
  }
  if (m_pLightManager != nullptr) m_pLightManager->ApplyLightSet(nullptr, 0);
  late->Draw(clock);
  GfxCameraEndUpdate(camera);
}

void CRenderer::DrawOverlayStage(CKClock* clock) {
  const bool letterbox = m_pVideoManager != nullptr && m_pVideoManager->IsLetterboxVideoPlaying();
  bool depthOnly;
  // The order of the tests matters. A loading video forces a depth-only clear even while a
  // letterbox video plays; next, a skipped 2D stage or skipped clear asks for a colour clear too;
  // otherwise only a letterbox video wipes the 3D picture.
  if (m_pVideoManager != nullptr && m_pVideoManager->HasLoadingVideo())
    depthOnly = true;
  else if ((m_u32Flags & (kSkip2D | kSkipClear)) != 0)
    depthOnly = false;
  else
    depthOnly = !letterbox;
  // The zero colour is for this one clear; the kept colour is put back so the next frame's full
  // clear uses the usual one.
  const CKColour kept = m_pViewport->GetClearColour();
  if (letterbox) m_pViewport->SetClearColour({0, 0, 0, 0});
  m_pViewport->Clear(depthOnly);
  m_pViewport->SetClearColour(kept);
  GfxCamera* camera = m_pViewport->Get2DCamera();
  // Without a camera update the passes are emptied, and the videos and the pad notification are
  // left out for this frame.
  if (camera == nullptr || GfxCameraBeginUpdate(camera) == nullptr) {
    DrawOrClear(17, 22, false, clock);
    return;
  }
  const bool draw = (m_u32Flags & kSkip2D) == 0;
  if (draw) {
    SetStageStates(false, m_HorizonColour, 0.0f);
    if (m_pLightManager != nullptr) m_pLightManager->ApplyLightSet(nullptr, 0);
  }
  DrawOrClear(17, 17, draw, clock);
  // Sits between the back layer (17) and the other 2D passes, so those cover the video. It is
  // drawn even when the 2D passes are skipped.
  if (m_pVideoManager != nullptr) m_pVideoManager->Draw(clock);
  if (draw) {
    // Set a second time so that passes 18 to 22 do not depend on states the video drawing changed.
    SetStageStates(false, m_HorizonColour, 0.0f);
    if (m_pLightManager != nullptr) m_pLightManager->ApplyLightSet(nullptr, 0);
  }
  DrawOrClear(18, 22, draw, clock);
  // The pads' effects follow the frame (rumble timers on the clock).
  if (g_pYellowPages != nullptr && g_pYellowPages->m_pInput != nullptr)
    g_pYellowPages->m_pInput->NotifyPadsWithArg(clock);
  GfxCameraEndUpdate(camera);
}

// The order is tick, camera sync, queue, draw, present. Without a viewport or its rasters the
// frame ends at once: nothing ticks, and pending skip flags stay set.
void CRenderer::RenderFrame(CKClock* clock) {
  if (m_pViewport == nullptr || !m_pViewport->HasRasters()) return;
  // The next link is read after the call, so a Tick must leave its own list node in place. An
  // object added during the walk goes to the front and is first ticked next frame.
  for (CKPtrListNode* node = m_Renderables.m_pHead; node != nullptr; node = node->m_pNext) {
    auto* renderable = static_cast<CKRenderable*>(node->m_pValue);
    if (renderable->IsEnabled()) renderable->Tick(clock);
  }
  // Follows the ticks, which may move the camera, and precedes the updates, which receive it.
  SyncCameras();
  AdvanceRenderFrameStamp();
  GfxCamera* main = m_pViewport->GetMainCamera();
  // Multiplying a squared distance by this gives 1 at the far plane without a square root; a far
  // plane of 500 gives 0.000004.
  m_fInvFarSquared = 1.0f / (main->m_fFarPlane * main->m_fFarPlane);
  // The scene graph queues its objects, then the registered renderables theirs.
  if (m_pSceneRoot != nullptr && (m_u32Flags & kSkip3D) == 0) {
    CKUpdateAndExtractLock lock;
    m_pSceneRoot->Update(m_apPasses, clock, main, 0, 0);
  }
  for (CKPtrListNode* node = m_Renderables.m_pHead; node != nullptr; node = node->m_pNext) {
    auto* renderable = static_cast<CKRenderable*>(node->m_pValue);
    // Enabled is asked again because a Tick earlier in this frame may have changed the answer.
    if (renderable->IsEnabled()) renderable->Update(m_apPasses, clock, main, 0, 0);
  }
  if (m_p2DRoot != nullptr && (m_u32Flags & kSkip2D) == 0) {
    CKUpdateAndExtractLock lock;
    m_p2DRoot->Update(m_apPasses, clock, m_pViewport->Get2DCamera(), 0, 0);
  }
  // The 2D manager: prepared, updated, then queued (back layer 17, itself 18, front layer 22).
  if (m_p2DManager != nullptr && (m_u32Flags & kSkip2D) == 0) {
    m_p2DManager->PreRender(clock);
    m_p2DManager->Update2d(clock);
    m_p2DManager->Update(m_apPasses, clock, m_pViewport->Get2DCamera(), 0, 0);
  }
  if (GfxFrame* frame = GfxCameraGetFrame(main)) {
    frame->m_Header.m_u8PrivateFlags &= ~0x02;
    // Taken after all updates, so drawing finds the inverse of this frame's camera matrix.
    if (m_pInvCameraMatrix != nullptr) m_pInvCameraMatrix->Invert(static_cast<const CKMatrix*>(GfxFrameGetWorldMatrix(frame)));
  }
  if ((m_u32Flags & kSkipClear) == 0) m_pViewport->Clear(false);
  DrawBackgroundStage(clock);
  DrawMainStage(clock);
  DrawLatePass(clock);
  DrawOverlayStage(clock);
  if (main->m_pFrameBuffer != nullptr && main->m_pZBuffer != nullptr) m_pViewport->Present();
  // Skip requests hold for one frame. Those raised in a Tick act on the same frame, since the
  // flags are read after the ticks.
  m_u32Flags &= ~(kSkip3D | kSkip2D | kSkipClear);
}

// Draws nothing outside a camera update, as the target's size comes from the current camera. With
// fan false the centre vertex is not used; with it true the colour blends from the centre to the
// corners.
void DrawFullScreenQuad(bool fan, std::uint32_t sourceBlend, std::uint32_t destinationBlend, float centreX,
                        float centreY, const std::uint8_t* cornerRgba, const std::uint8_t* centreRgba,
                        GfxRaster* raster) {
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  GfxCamera* camera = globals != nullptr ? globals->m_pCurrentCamera : nullptr;
  if (camera == nullptr || camera->m_pFrameBuffer == nullptr) return;
  const float w = static_cast<float>(camera->m_pFrameBuffer->m_i32Width);
  const float h = static_cast<float>(camera->m_pFrameBuffer->m_i32Height);
  const float t = raster != nullptr ? static_cast<float>(raster->m_i32Width) : w;
  // Half a texel of the raster's width, applied to both axes: a raster 256 wide gives about
  // 0.00195. A raster wider than the target gets no offset.
  const float half = t <= w ? 0.5f / t : 0.0f;
  const float z = globals->m_Device.m_fZBufferNear;
  const GfxCamera* mainCamera = GetRenderer() != nullptr && GetRenderer()->GetViewport() != nullptr
                                    ? GetRenderer()->GetViewport()->GetMainCamera()
                                    : nullptr;
  const float centreRecipW = mainCamera != nullptr ? 1.0f / mainCamera->m_fNearPlane : 1.0f;
  // Packs RGBA bytes as ARGB: 255, 128, 0, 64 becomes 0x40FF8000.
  auto argb = [](const std::uint8_t* c) {
    return (std::uint32_t(c[3]) << 24) | (std::uint32_t(c[0]) << 16) | (std::uint32_t(c[1]) << 8) | c[2];
  };
  const std::uint32_t corner = argb(cornerRgba), centre = argb(centreRgba);
  // Vertices 0 to 3 run from top left through top right and bottom right to bottom left, and 4 is
  // the centre. The index lists below rely on this order.
  GfxIm2DVertex v[5] = {
      {0.0f, 0.0f, z, 1.0f, corner, half, half},
      {w, 0.0f, z, 1.0f, corner, 1.0f, half},
      {w, h, z, 1.0f, corner, 1.0f, 1.0f},
      {0.0f, h, z, 1.0f, corner, half, 1.0f},
      {centreX, centreY, z, centreRecipW, centre, centreX / w * (1.0f - half), centreY / h * (1.0f - half)},
  };
  CRenderer* renderer = GetRenderer();
  // Has to precede the first state change below, so that the pop at the end brings back the
  // caller's states.
  if (renderer != nullptr) renderer->PushRenderStates();
  RenderPassSetScreenQuadStates(raster);
  RenderPassSetState(kGfxRenderStateVertexAlphaEnable, !(sourceBlend == 2 && destinationBlend == 1));
  // Set after the vertex alpha state, so blending is on even when that state was just turned off.
  GfxD3D9SetAlphaBlendEnable(1);
  RenderPassSetState(kGfxRenderStateSrcBlend, sourceBlend);
  RenderPassSetState(kGfxRenderStateDestBlend, destinationBlend);
  if (!fan) {
    RenderPassSetState(kGfxRenderStateShadeMode, 1);
    // Two triangles: 1, 0, 2 and 0, 2, 3.
    std::uint16_t indices[4] = {1, 0, 2, 3};
    GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriStrip, v, 4, indices, 4);
  } else {
    RenderPassSetState(kGfxRenderStateShadeMode, 2);
    // Four triangles around vertex 4, one for each screen edge; corner 1 is repeated at the end to
    // close the fan.
    std::uint16_t indices[6] = {4, 1, 0, 3, 2, 1};
    GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriFan, v, 5, indices, 6);
  }
  if (renderer != nullptr) renderer->PopRenderStates();
}
