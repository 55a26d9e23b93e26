// Standard keyframes: interpolate, multiply by reciprocal and streaming.

#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/world/detail/anim_internal.h"
#include "gfx/world/hanim.h"

namespace {

// Bytes of one standard key in a chunk: time, quaternion, translation, the
// previous key's offset; the offsets count in 36-byte stored keys.
constexpr std::int32_t kStandardStreamKeySize = 36;
// Unit of the previous-key offsets, fixed at 36 whatever the size of GfxStandardKeyframe in
// memory: an offset of 72 names key 2. It equals the stream size of a key, 4 + 16 + 12 + 4 bytes.
constexpr std::int32_t kStandardStoredKeySize = 36;

}  // namespace

// Translation is blended linearly and rotation by slerp, both with the parameter that
// AnimKeyParameter derives from the two key times. A component going from 2 to 6 at t = 0.25 gives
// 2 + 0.25 * 4 = 3.
void GfxKeyframeInterpolate(void* out, void* a, void* b, float time, void*) {
  auto* result = static_cast<GfxInterpKeyframe*>(out);
  const auto* ka = static_cast<const GfxStandardKeyframe*>(a);
  auto* kb = static_cast<GfxStandardKeyframe*>(b);
  const float t = gfx::detail::AnimKeyParameter(time, ka->m_Header.m_fTime, kb->m_Header.m_fTime);
  for (std::int32_t i = 0; i < 3; ++i) {
    result->m_afTranslation[i] = ka->m_afTranslation[i] + t * (kb->m_afTranslation[i] - ka->m_afTranslation[i]);
  }
  const float d = ka->m_afQuat[0] * kb->m_afQuat[0] + ka->m_afQuat[1] * kb->m_afQuat[1] +
                  ka->m_afQuat[2] * kb->m_afQuat[2] + ka->m_afQuat[3] * kb->m_afQuat[3];
  // A quaternion and its negative are the same rotation, but slerp between opposite signs would
  // take the long way round. The flip is written into b itself, so b must be writable and is not a
  // pure input.
  if (d < 0.0F) {
    for (float& v : kb->m_afQuat) v = -v;
  }
  gfx::detail::AnimSlerp(result->m_afQuat, ka->m_afQuat, kb->m_afQuat, t);
}

// Makes the key relative to the other one, in place. The translation is a plain component-wise
// difference and is not rotated.
void GfxKeyframeMulRecip(void* keyframe, void* other) {
  auto* k = static_cast<GfxStandardKeyframe*>(keyframe);
  const auto* o = static_cast<const GfxStandardKeyframe*>(other);
  gfx::detail::AnimQuatMulRecip(k->m_afQuat, o->m_afQuat);
  for (std::int32_t i = 0; i < 3; ++i) k->m_afTranslation[i] -= o->m_afTranslation[i];
}

// Fills keys that are already allocated; the key count must be set beforehand. The eight floats
// are time at 0, quaternion at 1 to 4 and translation at 5 to 7, followed by the integer offset
// that becomes the previous-key pointer.
GfxAnimation* GfxKeyframeStreamRead(GfxStream* stream, GfxAnimation* animation) {
  for (std::int32_t i = 0; i < animation->m_i32NumKeyframes; ++i) {
    auto* key = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, i));
    float values[8];
    std::int32_t offset = 0;
    if (GfxStreamReadArray(stream, values, sizeof(values)) == nullptr ||
        GfxStreamReadArray(stream, &offset, 4) == nullptr) {
      return nullptr;
    }
    key->m_Header.m_fTime = values[0];
    std::memcpy(key->m_afQuat, values + 1, sizeof(key->m_afQuat));
    std::memcpy(key->m_afTranslation, values + 5, sizeof(key->m_afTranslation));
    key->m_Header.m_pPrevious = gfx::detail::AnimResolvePrevious(animation, i, offset, kStandardStoredKeySize);
  }
  return animation;
}

// Writes the same order as GfxKeyframeStreamRead, turning each previous-key pointer back into an
// offset. A failure can leave earlier keys in the stream.
GfxAnimation* GfxKeyframeStreamWrite(GfxStream* stream, GfxAnimation* animation) {
  for (std::int32_t i = 0; i < animation->m_i32NumKeyframes; ++i) {
    const auto* key = static_cast<const GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, i));
    float values[8];
    values[0] = key->m_Header.m_fTime;
    std::memcpy(values + 1, key->m_afQuat, sizeof(key->m_afQuat));
    std::memcpy(values + 5, key->m_afTranslation, sizeof(key->m_afTranslation));
    const std::int32_t offset =
        gfx::detail::AnimStoredOffset(animation, key->m_Header.m_pPrevious, kStandardStoredKeySize);
    if (GfxStreamWriteRealArray(stream, values, sizeof(values)) == nullptr ||
        GfxStreamWriteInt32Array(stream, &offset, 4) == nullptr) {
      return nullptr;
    }
  }
  return animation;
}

// Has to match the writer's 32 bytes of floats plus 4 of offset per key: 10 keys give 360.
std::int32_t GfxKeyframeStreamGetSize(GfxAnimation* animation) {
  return kStandardStreamKeySize * animation->m_i32NumKeyframes;
}

// The in-memory sizes come from sizeof, the stream size from the fixed 36 bytes. Standard keys
// carry no custom data, which is why the interpolate function ignores its last argument.
std::int32_t GfxKeyframeRegisterStandard() {
  GfxAnimScheme scheme{};
  scheme.m_i32KeyframeType = kGfxKeyframeTypeStandard;
  scheme.m_i32InterpKeyframeSize = static_cast<std::int32_t>(sizeof(GfxInterpKeyframe));
  scheme.m_i32KeyframeSize = static_cast<std::int32_t>(sizeof(GfxStandardKeyframe));
  scheme.m_pfnApply = GfxKeyframeToMatrix;
  scheme.m_pfnBlend = GfxKeyframeBlend;
  scheme.m_pfnInterpolate = GfxKeyframeInterpolate;
  scheme.m_pfnAdd = GfxKeyframeAdd;
  scheme.m_pfnMulRecip = GfxKeyframeMulRecip;
  scheme.m_pfnStreamRead = GfxKeyframeStreamRead;
  scheme.m_pfnStreamWrite = GfxKeyframeStreamWrite;
  scheme.m_pfnStreamGetSize = GfxKeyframeStreamGetSize;
  scheme.m_i32CustomDataSize = 0;
  scheme.m_i32StreamKeyframeSize = kStandardStreamKeySize;
  scheme.m_i32StreamCustomDataSize = 0;
  return GfxAnimRegisterScheme(&scheme);
}
