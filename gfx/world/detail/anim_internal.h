#pragma once
// Helpers the keyframe schemes share.

#include <cstdint>

struct GfxAnimation;
struct GfxKeyframeHeader;

namespace gfx::detail {

// Spherical interpolation of x, y, z, w quaternions (b taken on a's side;
// linear weights once the two are within a dot of 0.999). Not normalised.
void AnimSlerp(float* out, const float* qa, const float* qb, float t);
// (time - earlier) / (later - earlier); 0 for two keys at one time.
float AnimKeyParameter(float time, float earlier, float later);
// k = other^-1 (x) k; k unchanged when other has no length.
void AnimQuatMulRecip(float* k, const float* other);
// Stored byte offset of a previous key (-1 for none), and back.
std::int32_t AnimStoredOffset(const GfxAnimation* animation, const GfxKeyframeHeader* previous,
                              std::int32_t storedKeySize);
GfxKeyframeHeader* AnimResolvePrevious(GfxAnimation* animation, std::int32_t index, std::int32_t offset,
                                       std::int32_t storedKeySize);

}  // namespace gfx::detail
