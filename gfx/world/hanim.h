#pragma once
// Standard keyframes (type 1) of animated hierarchies: full-precision
// rotation quaternions and translations. The scheme is registered with the
// animation toolkit (anim.h) by GfxKeyframeRegisterStandard.

#include <cstdint>

#include "gfx/world/anim.h"

struct GfxStandardKeyframe {
  GfxKeyframeHeader m_Header;
  float m_afQuat[4];  // x, y, z, w
  float m_afTranslation[3];
};

// The interpolate makes b's stored quaternion lie on a's side (negating it in
// place when their dot is negative): the same rotation, so later passes skip
// the flip.
void GfxKeyframeInterpolate(void* out, void* a, void* b, float time, void* customData);
void GfxKeyframeMulRecip(void* keyframe, void* other);
GfxAnimation* GfxKeyframeStreamRead(GfxStream* stream, GfxAnimation* animation);
GfxAnimation* GfxKeyframeStreamWrite(GfxStream* stream, GfxAnimation* animation);
std::int32_t GfxKeyframeStreamGetSize(GfxAnimation* animation);
std::int32_t GfxKeyframeRegisterStandard();
