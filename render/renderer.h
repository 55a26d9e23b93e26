#pragma once
// CRenderer: draws one frame of the game. It owns the viewport, the engine
// world holding the viewport's three cameras, the render managers and the 23
// render passes. Each frame the scene roots and the registered renderables
// queue their objects in the passes; the renderer then draws the background
// stage (background camera, passes 0-4), the main stage (main camera, 5-15),
// the late pass (16) and the overlay stage (2D camera, 17-22, with the videos
// and the 2D layer), and presents.
//
// The "Update And Extract" mutex (LockUpdateAndExtract) separates the
// per-frame traversal and each object's Draw from scene-graph edits on other
// threads (the streaming thread takes it around its links and releases).
// Main thread only, except the mutex functions.
//
// Load record (mode 0): scene root ref, 2D root ref, horizon colour (4 bytes
// RGBA), level value (f32), flags (u32; bits 1-3 cleared after reading),
// u32 count N, N renderable refs (each added in file order: the last ends up
// first). Null and non-renderable entries are skipped.

#include <cstdint>

#include "core/runtime/containers.h"
#include "core/objects/object.h"
#include "render/background_manager.h"
#include "render/render_pass.h"

struct CKAppParams;
struct CKMatrix;
class CKViewport;
class CManager2d;
class CVideoManager;
class CLightManager;
class CCloneManager;
class CSpawnManager;
class CKFlashManager;
class CSGBranch;
struct GfxWorld;

// The camera service's fog and background values the renderer reads each
// frame; until the camera service exists, the values it answers while no
// camera is current (a sample may set others, as a camera would).
struct CameraFogValues {
  float m_fMainFogStart = 0.01f;  // percent of the main far clip
  float m_fMainFogDensity = 0.01f;
  float m_fBackgroundFogStart = 0.01f;
  float m_fBackgroundFarShare = 100.0f;  // 0 or less counts as 100
  float m_fBackgroundFogDensity = 100.0f;
};

// Render-state stack frame: 14 engine states and two device states.
inline constexpr std::uint32_t kRenderStateFrameValues = 16;
inline constexpr std::uint32_t kRenderStateStackFrames = 20;

class CRenderer : public CKObject {
  K_CLASS(CRenderer, CKObject, kFamilyGraphics, 1)
 public:
  // Bits of m_u32Flags.
  enum : std::uint32_t {
    kFogOn = 0x1,
    kSkip3D = 0x2,     // this frame: no 3D scene
    kSkip2D = 0x4,     // this frame: no 2D scene
    kSkipClear = 0x8,  // this frame: no full clear
    kConstructed = 0x20,
  };

  CRenderer();
  ~CRenderer() override;
  bool IsTableOwned() const override { return false; }

  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  virtual void Shutdown();

  // 1 when everything was made; 0 when the viewport failed.
  std::int32_t Init(CKAppParams* params);
  void RenderFrame(CKClock* clock);
  void Resync();
  void AddRenderable(CKRenderable* renderable);
  void RemoveRenderable(CKRenderable* renderable);
  // A 21st push is refused (logged); the pop that matches it pops nothing.
  void PushRenderStates();
  std::int32_t PopRenderStates();

  CKViewport* GetViewport() const { return m_pViewport; }
  CRenderPass** GetPasses() { return m_apPasses; }
  CManager2d* GetManager2d() const { return m_p2DManager; }
  CVideoManager* GetVideoManager() const { return m_pVideoManager; }
  CBackgroundManager* GetBackgroundManager() const { return m_pBackgroundManager; }
  CLightManager* GetLightManager() const { return m_pLightManager; }
  CCloneManager* GetCloneManager() const { return m_pCloneManager; }
  CSpawnManager* GetSpawnManager() const { return m_pSpawnManager; }
  CKFlashManager* GetFlashManager() const { return m_pFlashManager; }
  GfxWorld* GetWorld() const { return m_pWorld; }
  const CKPtrList& GetRenderables() const { return m_Renderables; }
  std::uint32_t GetStateDepth() const { return m_u32StateDepth; }

  std::uint8_t m_u8Active = 1;
  CKViewport* m_pViewport = nullptr;
  CSGBranch* m_pSceneRoot = nullptr;  // sector roots hang under it while their sector is active
  CSGBranch* m_p2DRoot = nullptr;
  GfxWorld* m_pWorld = nullptr;
  CRenderPass* m_apPasses[kRenderPassCount] = {};
  CCloneManager* m_pCloneManager = nullptr;
  CManager2d* m_p2DManager = nullptr;
  std::uint8_t m_HorizonColour[4] = {};
  float m_fLevelValue = 0.8f;
  std::uint32_t m_u32Flags = kConstructed;
  CBackgroundManager* m_pBackgroundManager = nullptr;
  CLightManager* m_pLightManager = nullptr;
  CKFlashManager* m_pFlashManager = nullptr;
  CVideoManager* m_pVideoManager = nullptr;
  CSpawnManager* m_pSpawnManager = nullptr;
  CKPtrList m_Renderables;
  std::uint32_t m_u32StateDepth = 0;
  std::uint16_t m_u16StateCapacity = kRenderStateStackFrames;
  std::uint32_t m_au32StateStack[kRenderStateStackFrames][kRenderStateFrameValues] = {};
  std::uint32_t m_u32RefusedPushes = 0;
  float m_fInvFarSquared = 0.0f;
  CKMatrix* m_pInvCameraMatrix = nullptr;
  CameraFogValues m_CameraFog;

 private:
  void SyncCameras();
  // The background manager's current record; null without one.
  const CBackgroundManager::BackgroundRecord* CurrentBackground() const;
  void DrawBackgroundStage(CKClock* clock);
  void DrawMainStage(CKClock* clock);
  void DrawLatePass(CKClock* clock);
  void DrawOverlayStage(CKClock* clock);
  void DrawOrClear(std::uint32_t first, std::uint32_t last, bool draw, CKClock* clock);
};

// The one renderer (null when none exists).
CRenderer* GetRenderer();
// The frame stamp: 1 at start, never 0 nor 0xFFFF.
std::uint16_t GetRenderFrameStamp();
// Advances the frame stamp (after 0xFFFE it becomes 1) and answers it.
std::uint16_t AdvanceRenderFrameStamp();
// Tests: the next frames' stamps start from this value.
void SetRenderFrameStampForTest(std::uint16_t stamp);

// The "Update And Extract" mutex (recursive: a Draw may take it again).
void LockUpdateAndExtract();
void UnlockUpdateAndExtract();

// Holds "Update And Extract" for a scope.
class CKUpdateAndExtractLock {
 public:
  CKUpdateAndExtractLock() { LockUpdateAndExtract(); }
  ~CKUpdateAndExtractLock() { UnlockUpdateAndExtract(); }
  CKUpdateAndExtractLock(const CKUpdateAndExtractLock&) = delete;
  CKUpdateAndExtractLock& operator=(const CKUpdateAndExtractLock&) = delete;
};

// Full-screen quad in the current camera's frame buffer (screen effects, the
// 2D layer): a strip of the four corners, or a fan around the centre point.
struct GfxRaster;
void DrawFullScreenQuad(bool fan, std::uint32_t sourceBlend, std::uint32_t destinationBlend, float centreX,
                        float centreY, const std::uint8_t* cornerRgba, const std::uint8_t* centreRgba,
                        GfxRaster* raster);
