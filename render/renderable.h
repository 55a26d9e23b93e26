#pragma once
// CKRenderable: the abstract base of every object the renderer draws through
// its render passes. Stand-in: the five fields and the operations the scene
// graph and the background manager call, until the renderer is built.

#include <cstdint>

#include "core/object.h"

class CKClock;
class CLightSet;
class CRenderPass;
struct GfxCamera;

class CKRenderable : public CKObject {
  K_KIND(CKRenderable, CKObject, MakeTypeId(kFamilyGraphics, 42))
 public:
  // Once per frame before the scene traversal (registered objects only).
  virtual void Tick(CKClock* clock) { (void)clock; }
  // Queues the object in its render pass (bits 0-4 of m_u32RenderFlags).
  // distanceCull: 1 when the holder's distance culling is in force, then
  // distanceSq is the squared distance beyond which the object skips itself.
  virtual void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                      float distanceSq) {
    (void)passes; (void)clock; (void)camera; (void)distanceCull; (void)distanceSq;
  }
  virtual void Draw(CKClock* clock) { (void)clock; }
  // translucent, alpha 0..255, alpha test on, blend mode 0..3.
  virtual void GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                                std::uint32_t* blendMode) {
    *translucent = 0;
    *alpha = 255;
    *alphaTest = 0;
    *blendMode = 0;
  }
  virtual bool IsEnabled() { return true; }

  // Mode 0: parent renderable and light set references, render flags; clears
  // the pass link. Other modes read nothing. Answers 1.
  std::int32_t LoadBase(CKStream* stream, std::uint32_t mode);

  CKRenderable* m_pNextInPass = nullptr;        // pass link, rewritten every frame
  CKRenderable* m_pParentRenderable = nullptr;  // drawn right after it in the hierarchical passes
  float m_fPassDepth = 0.0f;
  CLightSet* m_pLightSet = nullptr;
  std::uint32_t m_u32RenderFlags = 0;  // bits 0-4 render pass index
};
