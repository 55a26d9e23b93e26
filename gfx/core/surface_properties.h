#pragma once
// Surface coefficients of a material and the geometry flags that go with
// them: shared by the world layer's materials and the driver's material
// lighting.

#include <cstdint>

// Geometry flags the material set-up reads: the material colour modulates,
// the vertices carry prelit colours.
inline constexpr std::uint32_t kGfxMaterialModulate = 0x40;
inline constexpr std::uint32_t kGfxGeometryPrelit = 0x8;

struct GfxSurfaceProperties {
  float m_fAmbient;
  float m_fSpecular;
  float m_fDiffuse;
};
