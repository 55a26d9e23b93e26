#pragma once
// CKSampleMarkers: the sample game's pointer markers, listed in level 1's
// renderer record and queued in render pass 22 (overlay, 2D camera). It draws
// a diamond at each player's pointer position, as the game manager answers
// it, through 2D immediate mode over the frame; none for a player without a
// position ((-1, -1)). Main thread only.
//
// Load record (mode 0): the renderable head only.

#include <cstdint>

#include "render/renderable.h"

class CKSampleMarkers : public CKRenderable {
  K_CLASS(CKSampleMarkers, CKRenderable, kFamilyGraphics, 2001)
 public:
  ~CKSampleMarkers() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  void Draw(CKClock* clock) override;
};
