#pragma once
// CKRenderable: the abstract base of every object the renderer draws through
// its render passes. Stand-in: the five fields and the operations the scene
// graph, the background manager and the geometries call, until the renderer
// is built. The operations carry the renderer's names and slot order.

#include <cstdint>

#include "core/object.h"

class CKClock;
class CLightSet;
class CRenderPass;
struct GfxCamera;

// Bits of CKRenderable::m_u32RenderFlags.
inline constexpr std::uint32_t kRenderPassIndexMask = 0x1F;   // render pass 0..22
inline constexpr std::uint32_t kRenderQueuedInHierarchy = 0x40;
inline constexpr std::uint32_t kRenderAveragedLighting = 0x80;

class CKRenderable : public CKObject {
  K_KIND(CKRenderable, CKObject, MakeTypeId(kFamilyGraphics, 42))
 public:
  // Answered true by every class; nothing relies on another answer.
  virtual bool IsRenderable() const { return true; }
  // Once per frame before the scene traversal (registered objects only).
  virtual void Tick(CKClock* clock) { (void)clock; }
  // Queues the object in its render pass (bits 0-4 of m_u32RenderFlags).
  // distanceCull: 1 when the holder's distance culling is in force, then
  // distanceSq is the squared distance beyond which the object skips itself.
  virtual void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                      float distanceSq) {
    (void)passes; (void)clock; (void)camera; (void)distanceCull; (void)distanceSq;
  }
  // Called by the pass, under the "Update And Extract" mutex, after its states.
  virtual void Draw(CKClock* clock) { (void)clock; }
  // Recomputes the pass index from the object's own settings.
  virtual void SelectPass() {}
  // translucent, alpha 0..255, alpha test on, blend mode 0..3.
  virtual void GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                                std::uint32_t* blendMode) {
    *translucent = 0;
    *alpha = 255;
    *alphaTest = 0;
    *blendMode = 0;
  }
  virtual bool IsEnabled() { return true; }
  // Sorted and hierarchical passes call it with kind 1 when the object is added.
  virtual void SetPassDepth(std::uint32_t kind) {
    (void)kind;
    m_fPassDepth = 0.0f;
  }

  // Mode 0: parent renderable and light set references, render flags; clears
  // the pass link. Other modes read nothing. Answers 1.
  std::int32_t LoadBase(CKStream* stream, std::uint32_t mode);

  std::uint32_t GetPassIndex() const { return m_u32RenderFlags & kRenderPassIndexMask; }

  CKRenderable* m_pNextInPass = nullptr;        // pass link, rewritten every frame
  CKRenderable* m_pParentRenderable = nullptr;  // drawn right after it in the hierarchical passes
  float m_fPassDepth = 0.0f;
  CLightSet* m_pLightSet = nullptr;
  std::uint32_t m_u32RenderFlags = 0;  // bits 0-4 render pass index
};
