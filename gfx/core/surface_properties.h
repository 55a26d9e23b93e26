#pragma once
// Surface coefficients of a material: shared by the world layer's materials
// and the driver's material lighting.

struct GfxSurfaceProperties {
  float m_fAmbient;
  float m_fSpecular;
  float m_fDiffuse;
};
