#pragma once
// CKSurfaceParticlesRendable: a particle tank laid over a surface geometry,
// drawn in the surface's own space facing the camera and faded in (mode 1),
// faded out (mode 2) or shrunk (mode 3) with the camera's depth to the
// surface. The tank, the mode and the distances come from the surface
// material's surface-particle record; the rendable names the surface
// geometry and a colour.

#include <cstdint>

#include "render/renderable.h"

class CGeometry;
struct GfxParticleTankInfo;
struct MaterialSurfaceParticles;

// The tank's corner colours: each particle's colour times the tank's
// colour, channel by channel (integer division by 255), as A8R8G8B8.
void SurfaceParticleColourWriter(const GfxParticleTankInfo* tank, const std::uint8_t* rgba, std::uint32_t out[4]);

// The alpha of modes 1 and 2 at this depth (0..255).
std::uint8_t SurfaceParticleAlpha(std::uint32_t mode, float depth, float nearDistance, float farDistance);
// Mode 3's texture window (u0, v0, u1, v1) at this depth.
void SurfaceParticleWindow(float depth, float nearDistance, float farDistance, float out[4]);

class CKSurfaceParticlesRendable : public CKRenderable {
  K_CLASS(CKSurfaceParticlesRendable, CKRenderable, kFamilyGraphics, 56)
 public:
  // The light set goes.
  void ReleaseData() override;
  // Joins the save list.
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0: the renderable head, the surface geometry and the colour.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: the surface record of the surface geometry's material; its tank
  // gets the colour writer.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Queued in the pass of render flags bits 0-4.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  // Nothing beyond the far distance or without a surface record.
  void Draw(CKClock* clock) override;

  const MaterialSurfaceParticles* GetSurfaceRecord() const { return m_pSurface; }
  CGeometry* GetSurfaceGeometry() const { return m_pSurfaceGeometry; }
  std::uint32_t GetColour() const { return m_u32Colour; }

 private:
  const MaterialSurfaceParticles* m_pSurface = nullptr;
  CGeometry* m_pSurfaceGeometry = nullptr;
  std::uint32_t m_u32Colour = 0xFFFFFFFFu;
};
