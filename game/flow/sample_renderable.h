#pragma once
// CKSampleRenderable: the sample game's renderable, listed in level 1's
// renderer record. It draws nothing: it drives the
// level's blending figure (sample_character.h), colours its crowd
// (sample_crowd.h), moves the sample clump's morph and emitters
// (sample_motion.h) and turns the chains' bones before the passes draw
// (sample_chains.h). Main thread only.
//
// Load record (mode 0): the renderable head only.

#include <cstdint>

#include "render/renderable.h"

class CKSampleRenderable : public CKRenderable {
  K_CLASS(CKSampleRenderable, CKRenderable, kFamilyGraphics, 2000)
 public:
  ~CKSampleRenderable() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Tick(CKClock* clock) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  void Draw(CKClock* clock) override { (void)clock; }
};
