#pragma once
// Shared helpers of the animation tests.

#include <cstdint>

#include "gfx/core/math_types.h"
#include "gfx/world/anim.h"
#include "gfx/world/hanim.h"

namespace worldtest {

// Writes a node's interpolated keyframe (rotation and translation) directly.
inline void SetInterpKey(GfxAnimHierarchy* hierarchy, std::int32_t node, GfxQuat q, GfxV3d t) {
  auto* key = static_cast<GfxInterpKeyframe*>(GfxAnimInterpolatorGetKeyframe(hierarchy->m_pInterpolator, node));
  key->m_afQuat[0] = q.x;
  key->m_afQuat[1] = q.y;
  key->m_afQuat[2] = q.z;
  key->m_afQuat[3] = q.w;
  key->m_afTranslation[0] = t.x;
  key->m_afTranslation[1] = t.y;
  key->m_afTranslation[2] = t.z;
}

}  // namespace worldtest
