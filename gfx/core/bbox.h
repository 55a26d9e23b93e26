#pragma once
// Axis-aligned bounding box of a point set: maximum corner first.

#include <cstdint>

struct GfxBBoxPoint {
  float x;
  float y;
  float z;
};

struct GfxBBox {
  GfxBBoxPoint m_Sup;  // maximum corner
  GfxBBoxPoint m_Inf;  // minimum corner
};

// count must be 1 or more.
GfxBBox* GfxBBoxCalculate(GfxBBox* box, const GfxBBoxPoint* points, std::int32_t count);
