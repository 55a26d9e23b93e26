#pragma once
// CKSampleRenderable: the sample game's renderable, listed in level 1's
// renderer record and queued in render pass 5 (opaque, main camera). It draws
// the level's localised picture on a quad and the sample scenes of the
// streams beside level 1 (clump, material-effect cubes) in the renderer's
// world, lit by an ambient and a directional light of its
// own. Until the camera service exists it also sets the main camera's view,
// clip planes and fog each frame, and drives the level's blending figure
// (sample_character.h). Main thread only.
//
// Load record (mode 0): the renderable head only.

#include <cstdint>

#include "render/renderable.h"

struct GfxClump;
struct GfxFrame;
struct GfxLight;
struct GfxWorld;

// The level's registry texture the quad shows.
inline constexpr const char* kSampleLocalisedPicture = "locpic";

class CKSampleRenderable : public CKRenderable {
  K_CLASS(CKSampleRenderable, CKRenderable, kFamilyGraphics, 2000)
 public:
  ~CKSampleRenderable() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Tick(CKClock* clock) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  void Draw(CKClock* clock) override;

 private:
  void CreateWorld();
  void DestroyWorld();
  void UpdateClump();
  void DrawClump(GfxCamera* camera);

  bool m_bWorldTried = false;
  GfxWorld* m_pWorld = nullptr;  // the renderer's
  GfxLight* m_pAmbient = nullptr;
  GfxLight* m_pSun = nullptr;
  GfxFrame* m_pSunFrame = nullptr;
  GfxFrame* m_pPointFrame = nullptr;  // the sample clump's lamp frame (the clump owns it)
  GfxClump* m_pSampleClump = nullptr;
  const void* m_pClumpDictionary = nullptr;  // the texture dictionary the clump was read with
};
