#pragma once
// CKRenderable: the abstract base of every object the renderer draws through
// its render passes (render managers, screen effects, geometries, ...). The
// five fields are how a pass queues, sorts, blends and lights the object; the
// ten operations below are what the renderer calls on it, in this slot order.

#include <cstdint>

#include "core/objects/object.h"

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
  // An object that goes while queued leaves its pass first, so no pass list
  // keeps a link to it.
  ~CKRenderable() override;

  // Answered true by every class; nothing relies on another answer.
  virtual bool IsRenderable() const { return true; }
  // Once per frame before the scene traversal (registered objects only).
  virtual void Tick(CKClock* clock) { (void)clock; }
  // Once per frame after it: where the object queues itself in its pass.
  // The renderer passes 0, 0; a renderable node passes distanceCull 1 while
  // its distance culling is in force, and then distanceSq is the squared
  // distance from the camera node beyond which the object skips itself.
  virtual void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                      float distanceSq) {
    (void)passes; (void)clock; (void)camera; (void)distanceCull; (void)distanceSq;
  }
  // Called by the pass, under the "Update And Extract" mutex, after its states.
  virtual void Draw(CKClock* clock) { (void)clock; }
  // Recomputes the pass index from the object's own settings.
  virtual void SelectPass() {}
  virtual CLightSet* SwapLightSet(CLightSet* lightSet) {
    CLightSet* previous = m_pLightSet;
    m_pLightSet = lightSet;
    return previous;
  }
  virtual void SetLightSet(CLightSet* lightSet, std::uint32_t unused) {
    (void)unused;
    m_pLightSet = lightSet;
  }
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

  // Head of every renderable's Load record (mode 0): parent renderable and
  // light set references, then the render flags. Answers 1.
  std::int32_t LoadBase(CKStream* stream, std::uint32_t mode);

  std::uint32_t GetPassIndex() const { return m_u32RenderFlags & kRenderPassIndexMask; }

  CKRenderable* m_pNextInPass = nullptr;
  // The pass the object is queued in until that pass draws or clears it. An
  // object has one pass link, so a second Add in the same frame (one geometry
  // in two nodes' chains, the glass companion every glass material shares) is
  // refused: linking it again would point the list back at itself.
  CRenderPass* m_pQueuedIn = nullptr;
  CKRenderable* m_pParentRenderable = nullptr;
  float m_fPassDepth = 0.0f;
  CLightSet* m_pLightSet = nullptr;
  std::uint32_t m_u32RenderFlags = 0;
};
