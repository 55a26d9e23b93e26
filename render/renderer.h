#pragma once
// CRenderer: draws the scene roots through the graphics engine. Stand-in: holds
// the redraw flags, owns the 2D manager and the background manager, keeps the
// scene roots of its level record, the frame stamp, the "Update And Extract"
// mutex and the render-state stack.

#include <cstdint>

#include "core/object.h"
#include "render/render_pass.h"

struct CKAppParams;
class CBackgroundManager;
class CManager2d;
class CKClock;
class CKViewport;
class CSGBranch;
struct GfxCamera;

class CRenderer : public CKObject {
  K_CLASS(CRenderer, CKObject, kFamilyGraphics, 1)
 public:
  enum : std::uint32_t { kRedraw2 = 2, kRedraw4 = 4, kRedraw8 = 8 };
  static constexpr std::uint32_t kSkip3DScene = 0x2;  // flag bit 1: no 3D traversal this frame
  static constexpr std::uint32_t kStateStackCapacity = 20;

  // Becomes the process-wide renderer (g_pRenderer).
  CRenderer();
  ~CRenderer() override;
  bool IsTableOwned() const override { return false; }
  std::int32_t Initialise(CKAppParams* params);
  void Resync() { ++m_u32Resyncs; }

  // Record (mode 0): scene root, 2D root, horizon colour (4 bytes), level
  // value (f32), flags (u32; bits 1-3 cleared), renderable count and the
  // renderables. The roots are published in the directory in every mode.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: every background hidden until the next frame's tick shows the
  // loaded sectors' ones.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;

  // The render-state stack: Push saves the 14 engine states and the two
  // device states; Pop sets back each one that differs. A push beyond the
  // capacity is refused (logged) and its pop pops nothing.
  void PushRenderStates();
  std::int32_t PopRenderStates();
  std::uint32_t GetStateDepth() const { return m_u32StateDepth; }

  // The frame's scene work before drawing: frame stamp, the background
  // manager's tick, the main camera's view from the camera node, and under
  // "Update And Extract" the roots' world matrices and traversal.
  void UpdateScene(CKClock* clock, GfxCamera* mainCamera);
  // After the clear: the horizon band when the current background asks for one.
  void DrawBackgroundStage();
  // Inside the main camera's update: the main stage's passes (5-15) and the
  // late pass (16), each emptied as it draws.
  void DrawMainPasses(CKClock* clock);
  CKViewport* GetViewport() const { return m_pViewport; }

  // The process-wide frame stamp: 1 at start, never 0 or 0xFFFF
  // (..., 0xFFFE, 1, 2, ...). Advanced at the start of each rendered frame.
  static std::uint16_t GetFrameStamp();
  static void AdvanceFrameStamp();
  static void SetFrameStampForTest(std::uint16_t stamp);

  std::uint32_t m_u32Flags = 0;
  std::uint32_t m_u32Resyncs = 0;
  CManager2d* m_pManager2d = nullptr;
  CSGBranch* m_pSceneRoot = nullptr;  // drawn through the main camera; sector roots hang under it
  CSGBranch* m_p2DRoot = nullptr;     // drawn through the 2D camera
  std::uint8_t m_HorizonColour[4] = {0, 0, 0, 0};  // red, green, blue, alpha of the horizon band
  float m_fLevelValue = 0.8f;
  CBackgroundManager* m_pBackgroundManager = nullptr;  // owned
  CKViewport* m_pViewport = nullptr;  // owned; published in the directory with its camera node
  CRenderPass* m_apPasses[kRenderPassCount] = {};  // made by Initialise; the scene queues into them
  // 1 / far clip squared: the geometries' sort depth is their squared camera
  // distance times this.
  float m_fInvFarSquared = 0.0f;

  CRenderPass** GetPasses() { return m_apPasses; }

 private:
  struct StateFrame {
    std::uint32_t m_au32Values[16];
  };
  StateFrame m_aStateStack[kStateStackCapacity] = {};
  std::uint32_t m_u32StateDepth = 0;
  std::uint32_t m_u32RefusedPushes = 0;  // pushes beyond the capacity whose pops pop nothing
};

// Set by the renderer's constructor, cleared by its destructor.
extern CRenderer* g_pRenderer;

// The one renderer (null when none exists).
CRenderer* GetRenderer();
// The frame stamp: 1 at start, never 0 nor 0xFFFF.
std::uint16_t GetRenderFrameStamp();

// The "Update And Extract" mutex: held while the scene roots are walked and
// by every scene-graph link or cut made off the main thread. Re-entrant.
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
