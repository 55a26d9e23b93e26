/*
 * Starts the box at the first point and widens it over the rest, so points[0] is read whatever the
 * count and a single point gives a box of zero size.
 */
#include "gfx/core/bbox.h"

GfxBBox* GfxBBoxCalculate(GfxBBox* box, const GfxBBoxPoint* points, std::int32_t count) {
  box->m_Sup = points[0];
  box->m_Inf = points[0];
  for (std::int32_t i = 1; i < count; ++i) {
    const GfxBBoxPoint& p = points[i];
    if (p.x > box->m_Sup.x) box->m_Sup.x = p.x;
    if (p.y > box->m_Sup.y) box->m_Sup.y = p.y;
    if (p.z > box->m_Sup.z) box->m_Sup.z = p.z;
    if (p.x < box->m_Inf.x) box->m_Inf.x = p.x;
    if (p.y < box->m_Inf.y) box->m_Inf.y = p.y;
    if (p.z < box->m_Inf.z) box->m_Inf.z = p.z;
  }
  return box;
}
