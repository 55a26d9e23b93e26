// The renderer as far as the scene graph and the background manager need it
// (see render/renderer.h), and the renderable base's record head.
#include <atomic>

#include "core/class_registry.h"
#include "core/stream.h"
#include "core/yellow_pages.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/device.h"
#include "gfx/core/camera.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "platform/os/log.h"
#include "platform/os/thread.h"
#include "render/background_manager.h"
#include "render/renderable.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/viewport.h"
#include "ui2d/manager_2d.h"

// Set by the constructor and cleared by the destructor. GetRenderer hands it out unchecked, so
// callers have to allow for null, as CColorizedScreenFx::IsEnabled does.
CRenderer* g_pRenderer = nullptr;

namespace {

constexpr const char* kRendererLog = "render";

// Relaxed ordering is enough for the counter's own value, but a thread that sees a new stamp must
// not take it as a sign that other data of that frame is visible to it.
std::atomic<std::uint16_t> g_u16FrameStamp{1};

// The mutex is made on the first call, and the language makes sure this happens once even when two
// threads arrive together. A lock taken while other globals are still being constructed therefore
// finds it ready.
os::Mutex& UpdateAndExtractMutex() {
  static os::Mutex mutex;
  return mutex;
}

// The engine states a stack frame saves, in frame order; the last two
// values are device states.
constexpr std::int32_t kSavedEngineStates[14] = {
    kGfxRenderStateZTestEnable,       kGfxRenderStateZWriteEnable,     kGfxRenderStateShadeMode,
    kGfxRenderStateTextureFilter,     kGfxRenderStateSrcBlend,         kGfxRenderStateDestBlend,
    kGfxRenderStateVertexAlphaEnable, kGfxRenderStateBorderColor,      kGfxRenderStateFogEnable,
    kGfxRenderStateFogColor,          kGfxRenderStateFogType,          kGfxRenderStateCullMode,
    kGfxRenderStateAlphaTestFunction, kGfxRenderStateAlphaTestFunctionRef};
// These take slots 14 and 15 of a frame, after the engine states. Push and pop both go by table
// position, so they must walk the same tables in the same order.
constexpr d3d9::D3DRENDERSTATETYPE kSavedDeviceStates[2] = {d3d9::D3DRS_FILLMODE, d3d9::D3DRS_ZFUNC};

// Copies both roots, null included, so it has to run after each change of either pointer.
// ReleaseData relies on this to take its roots out of the yellow pages.
void PublishRoots(CRenderer* renderer) {
  if (!g_pYellowPages) return;
  g_pYellowPages->m_pSceneRoot = renderer->m_pSceneRoot;
  g_pYellowPages->m_pSceneRoot2 = renderer->m_p2DRoot;
}

}  // namespace

CRenderer* GetRenderer() { return g_pRenderer; }
std::uint16_t GetRenderFrameStamp() { return g_u16FrameStamp.load(std::memory_order_relaxed); }

void LockUpdateAndExtract() { UpdateAndExtractMutex().Lock(); }
void UnlockUpdateAndExtract() { UpdateAndExtractMutex().Unlock(); }

CRenderer::CRenderer() { g_pRenderer = this; }

// Frees what Initialise made. Each member is checked first, so a renderer whose Initialise stopped
// halfway can be destroyed too. The scene roots are not destroyed here.
CRenderer::~CRenderer() {
  if (m_pManager2d) {
    delete m_pManager2d;
    m_pManager2d = nullptr;
  }
  if (g_pYellowPages && g_pYellowPages->m_pManager2d) g_pYellowPages->m_pManager2d = nullptr;
  if (m_pViewport) {
    // Initialise publishes its viewport only when the entry is empty, so the entry may hold a
    // different one. It is cleared only when it is this renderer's.
    if (g_pYellowPages && g_pYellowPages->m_pViewport == m_pViewport) g_pYellowPages->m_pViewport = nullptr;
    if (CSGMovable* node = m_pViewport->m_pCameraNode) {
      // The main camera leaves the node's frame before the frame goes.
      GfxCamera* camera = m_pViewport->m_pMainCamera;
      if (camera && node->GetFrame() && GfxCameraGetFrame(camera) == node->GetFrame()) GfxObjectSetFrame(camera, nullptr);
      DestroyObject(node);
    }
    delete m_pViewport;
    m_pViewport = nullptr;
  }
  for (CRenderPass* pass : m_apPasses)
    if (pass) pass->Clear();
  DestroyRenderPasses(m_apPasses);
  if (m_pBackgroundManager) {
    m_pBackgroundManager->ReleaseData();
    DeleteRegisteredObject(m_pBackgroundManager, kDeleteFree);
    m_pBackgroundManager = nullptr;
  }
  // A renderer constructed later has already replaced the pointer; destroying the older one must
  // not clear it.
  if (g_pRenderer == this) g_pRenderer = nullptr;
}

// Returns 0 at the first step that fails and leaves the parts already made in their members, where
// the destructor finds them.
std::int32_t CRenderer::Initialise(CKAppParams* params) {
  (void)params;
  if (!CreateRenderPasses(m_apPasses)) return 0;
  m_pManager2d = new CManager2d();
  if (!m_pManager2d) return 0;
  if (g_pYellowPages) g_pYellowPages->m_pManager2d = m_pManager2d;
  m_pBackgroundManager = new CBackgroundManager();
  if (!m_pBackgroundManager) return 0;
  m_pBackgroundManager->Init();
  // The viewport and its camera node, made through the registry; the
  // graphics manager's camera becomes the main camera on that node.
  m_pViewport = new CKViewport();
  if (!m_pViewport) return 0;
  CKBase* node = CreateObjectByClass(CSGMovable::kFamily, CSGMovable::kClassId);
  // The registry answers with a base pointer, so the kind is checked before the cast. Otherwise
  // the member stays null, which UpdateScene and the destructor allow for.
  m_pViewport->m_pCameraNode = node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
  if (g_pYellowPages && !g_pYellowPages->m_pViewport) g_pYellowPages->m_pViewport = m_pViewport;
  return 1;
}

// Empties the passes and then lets the scene traversal fill them again; in the other order the
// objects just queued would be lost before DrawMainPasses. Without a scene root, or with the 3D
// scene skipped, the stamp, the camera view and the far value are still brought up to date.
void CRenderer::UpdateScene(CKClock* clock, GfxCamera* mainCamera) {
  if (m_pBackgroundManager && m_pBackgroundManager->IsEnabled()) m_pBackgroundManager->Tick(clock);
  AdvanceFrameStamp();
  CSGMovable* node = m_pViewport ? m_pViewport->GetCameraNode() : nullptr;
  if (mainCamera && node && node->GetFrame() && !GfxCameraGetFrame(mainCamera)) {
    // The stand-in scene draws its frameless camera from the origin: only its
    // view matrix (the projections to screen) follows the camera node. The
    // camera's own frustum stays as the scene has it.
    const GfxCamera kept = *mainCamera;
    GfxFrameGetWorldMatrix(node->GetFrame());
    // The parent is set just for the sync callback, which works out the view matrix from it. The
    // view is copied out before the camera is restored, because the restore overwrites the matrix
    // as well as the parent.
    mainCamera->m_Object.m_Header.m_pParent = node->GetFrame();
    GfxCameraSyncCallback(&mainCamera->m_Object);
    const GfxMatrix view = mainCamera->m_ViewMatrix;
    *mainCamera = kept;
    mainCamera->m_ViewMatrix = view;
  }
  // What a frame queued and did not draw leaves with it.
  for (CRenderPass* pass : m_apPasses)
    if (pass) pass->Clear();
  // A far plane of 200 gives 1 / 40000 = 0.000025, which scales a squared distance without a
  // square root. With no camera, or a far plane of 0 or less, the last value stays.
  if (mainCamera && mainCamera->m_fFarPlane > 0.0f)
    m_fInvFarSquared = 1.0f / (mainCamera->m_fFarPlane * mainCamera->m_fFarPlane);
  if (!m_pSceneRoot || (m_u32Flags & kSkip3DScene)) return;
  // Held until the function returns, so a streaming thread that takes the same lock cannot relink
  // the graph between the matrix refresh and the traversal.
  CKUpdateAndExtractLock lock;
  m_pSceneRoot->RefreshWorldMatrix(false);
  // A missing pass 0 counts as having no passes at all: the traversal gets null, and a renderable
  // such as the colour fade then advances without queueing itself.
  m_pSceneRoot->Update(m_apPasses[0] ? m_apPasses : nullptr, clock, mainCamera, 0, 0);
}

void CRenderer::DrawMainPasses(CKClock* clock) {
  // Ascending order matters: pass 16, which takes colour layers 0 and 1, is drawn over the main
  // passes.
  for (std::uint32_t i = 5; i <= 16; ++i)
    if (m_apPasses[i] && !m_apPasses[i]->IsEmpty()) m_apPasses[i]->Draw(clock);
}

void CRenderer::DrawBackgroundStage() {
  if (!m_pBackgroundManager || (m_u32Flags & kSkip3DScene)) return;
  // The current index may have no record, so null is checked. A record of another kind draws
  // nothing here.
  const CBackgroundManager::BackgroundRecord* record =
      m_pBackgroundManager->GetRecord(m_pBackgroundManager->GetCurrentIndex());
  if (record && record->m_u32Kind == CBackgroundManager::kKindHorizonBand)
    m_pBackgroundManager->DrawHorizonBand(m_HorizonColour);
}

std::int32_t CRenderer::Load(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeLevel) {
    stream->ReadObjectRef(&m_pSceneRoot);
    stream->ReadObjectRef(&m_p2DRoot);
    std::uint32_t count = 0;
    // The chain reads the fields in record order and stops at the first short one; the fields
    // before it keep their new values. The roots have been read by then, so they are published on
    // this failure too.
    if (stream->Read(m_HorizonColour, 4) != 4 || !stream->ReadValue(&m_fLevelValue) ||
        !stream->ReadValue(&m_u32Flags) || !stream->ReadCount(&count, 4)) {
      os::LogWrite(os::LogLevel::Error, kRendererLog, "renderer record: the stream ends inside the record");
      PublishRoots(this);
      return 0;
    }
    // The skip bits concern a single frame, so saved ones must not carry over. A stored 0x2F
    // becomes 0x21: the fog and constructed bits stay.
    m_u32Flags &= ~0xEu;
    // The stand-in keeps no list of its own: the renderables it would tick
    // are the managers it owns.
    for (std::uint32_t i = 0; i < count; ++i) {
      CKRenderable* renderable = nullptr;
      // Read to move the stream past the reference, so that whatever follows the record starts at
      // the right place.
      stream->ReadObjectRef(&renderable);
    }
  }
  PublishRoots(this);
  return 1;
}

std::int32_t CRenderer::AfterLoad(std::uint32_t mode) {
  if (mode == kModeLevel && m_pBackgroundManager) m_pBackgroundManager->HideAll();
  return 1;
}

void CRenderer::ReleaseData() {
  m_pSceneRoot = nullptr;
  m_p2DRoot = nullptr;
  PublishRoots(this);
}

// A refused push is counted so that its pop can be swallowed. After two pushes on a full stack,
// the next two pops only lower the count and the third restores the top frame, which keeps nested
// pairs matched.
void CRenderer::PushRenderStates() {
  if (m_u32StateDepth >= kStateStackCapacity) {
    ++m_u32RefusedPushes;
    os::LogWrite(os::LogLevel::Warn, kRendererLog, "render-state stack full: push refused");
    return;
  }
  StateFrame& frame = m_aStateStack[m_u32StateDepth++];
  const GfxEngineGlobals* globals = GfxEngineGetGlobals();
  for (std::size_t i = 0; i < 14; ++i) {
    // Stays 0 when the device has no read callback. PopRenderStates leaves the engine states alone
    // while that callback is missing.
    std::int32_t value = 0;
    if (globals && globals->m_Device.m_pfnGetRenderState)
      globals->m_Device.m_pfnGetRenderState(kSavedEngineStates[i], &value);
    frame.m_au32Values[i] = static_cast<std::uint32_t>(value);
  }
  for (std::size_t i = 0; i < 2; ++i) GfxGetRenderStateCached(kSavedDeviceStates[i], &frame.m_au32Values[14 + i]);
}

// Refused pushes are the innermost ones, so they are paid off before a real frame is popped. The
// result is 0 on every path and does not tell whether a frame was restored.
std::int32_t CRenderer::PopRenderStates() {
  if (m_u32RefusedPushes > 0) {
    --m_u32RefusedPushes;
    return 0;
  }
  if (m_u32StateDepth == 0) return 0;
  const StateFrame& frame = m_aStateStack[--m_u32StateDepth];
  const GfxEngineGlobals* globals = GfxEngineGetGlobals();
  for (std::size_t i = 0; i < 14; ++i) {
    if (!globals || !globals->m_Device.m_pfnGetRenderState || !globals->m_Device.m_pfnSetRenderState) break;
    std::int32_t current = 0;
    globals->m_Device.m_pfnGetRenderState(kSavedEngineStates[i], &current);
    // Only states that differ from the saved value are set, which spares the device needless
    // changes.
    if (static_cast<std::uint32_t>(current) != frame.m_au32Values[i])
      globals->m_Device.m_pfnSetRenderState(kSavedEngineStates[i], static_cast<std::intptr_t>(frame.m_au32Values[i]));
  }
  for (std::size_t i = 0; i < 2; ++i) {
    std::uint32_t current = 0;
    GfxGetRenderStateCached(kSavedDeviceStates[i], &current);
    if (current != frame.m_au32Values[14 + i]) GfxSetRenderStateCached(kSavedDeviceStates[i], frame.m_au32Values[14 + i]);
  }
  return 0;
}

std::uint16_t CRenderer::GetFrameStamp() { return g_u16FrameStamp.load(std::memory_order_relaxed); }

void CRenderer::AdvanceFrameStamp() {
  const std::uint16_t stamp = g_u16FrameStamp.load(std::memory_order_relaxed);
  // From 0xFFFD the stamp goes to 0xFFFE and from there to 1. The load and the store are separate
  // steps, so advancing belongs to one thread.
  g_u16FrameStamp.store(stamp >= 0xFFFEu ? 1 : static_cast<std::uint16_t>(stamp + 1), std::memory_order_relaxed);
}

void CRenderer::SetFrameStampForTest(std::uint16_t stamp) { g_u16FrameStamp.store(stamp, std::memory_order_relaxed); }

std::int32_t CKRenderable::LoadBase(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->ReadObjectRef(&m_pParentRenderable);
  CKBase* lightSet = nullptr;
  // The light set reference lies between the parent and the flags in the record, so it has to be
  // read even though it is dropped.
  stream->ReadObjectRef(&lightSet);
  m_pLightSet = nullptr;  // light sets come with the light manager
  (void)lightSet;
  stream->ReadValue(&m_u32RenderFlags);
  // The link belongs to a pass's queue, not to the record, so a loaded object starts unlinked.
  m_pNextInPass = nullptr;
  return 1;
}
