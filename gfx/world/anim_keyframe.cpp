// Compressed keyframes (type 2) and the keyframe functions both schemes share:
// keyframe to matrix, blend and add.

#include <cmath>
#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/math_quat.h"
#include "gfx/core/math_types.h"
#include "gfx/world/anim.h"
#include "gfx/world/detail/anim_internal.h"

namespace {

// Bytes of one compressed key in a chunk: time, seven 16-bit values, the
// previous key's offset; the offsets count in 24-byte stored keys.
constexpr std::int32_t kCompressedStreamKeySize = 22;
// Offsets in the stream are key index times 24, independent of the size a key has in memory: a key
// that follows key 3 stores 72.
constexpr std::int32_t kCompressedStoredKeySize = 24;
// Offset and scale of the translations, three floats each: 2 x 3 x 4 = 24 bytes after the last
// key.
constexpr std::int32_t kCompressedStreamCustomSize = 24;

// The four values are not normalised again, so the length of q is off from 1 by the rounding of
// the 16-bit codes.
void CompressedDecodeQuat(const GfxCompressedKeyframe* key, float* q) {
  for (std::int32_t i = 0; i < 4; ++i) q[i] = GfxCompressedDecode(key->m_au16Quat[i]);
}

}  // namespace

namespace gfx::detail {

// The second quaternion is copied so that the sign change below does not reach the caller's key.
// Each output element depends on the same element of the inputs alone, so out may be qa or qbIn.
void AnimSlerp(float* out, const float* qa, const float* qbIn, float t) {
  float qb[4] = {qbIn[0], qbIn[1], qbIn[2], qbIn[3]};
  float d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
  // A quaternion and its negative are the same rotation. A negative dot product means the long way
  // round, so flipping one side makes the blend take the shorter arc.
  if (d < 0.0F) {
    for (float& v : qb) v = -v;
    d = -d;
  }
  float wa = 1.0F - t;
  float wb = t;
  // Close to parallel, sin(theta) nears zero and the division would blow up, so the linear weights
  // stay. The test also keeps a dot product rounded above 1 away from acos. For d = 0 and t = 0.5,
  // theta is pi/2 and both weights become 0.7071.
  if (d < 0.999F) {
    const float theta = std::acos(d);
    const float s = std::sin(theta);
    wa = std::sin((1.0F - t) * theta) / s;
    wb = std::sin(t * theta) / s;
  }
  for (std::int32_t i = 0; i < 4; ++i) out[i] = wa * qa[i] + wb * qb[i];
}

// Keys at 1.0 and 3.0 with time 1.5 give 0.5 / 2.0 = 0.25. The result is not clamped, so a time
// outside the two keys extrapolates.
float AnimKeyParameter(float time, float earlier, float later) {
  const float span = later - earlier;
  // Two keys at one time (possible in a corrupt file) give the earlier key.
  return span != 0.0F ? (time - earlier) / span : 0.0F;
}

// Replaces k by the product of other's inverse and k. The inverse goes in as the first operand;
// quaternion products do not commute, so swapping the operands would give a different rotation.
void AnimQuatMulRecip(float* k, const float* other) {
  const float len2 = other[0] * other[0] + other[1] * other[1] + other[2] * other[2] + other[3] * other[3];
  // Written as a negated comparison so that a NaN length is refused along with zero; k then stays
  // as it was.
  if (!(len2 > 0.0F)) return;
  // Dividing the conjugate by the squared length inverts quaternions that are not of unit length
  // too: (0, 0, 0, 2) has squared length 4 and inverts to w = 0.5.
  const GfxQuat inverse{-other[0] / len2, -other[1] / len2, -other[2] / len2, other[3] / len2};
  const GfxQuat current{k[0], k[1], k[2], k[3]};
  GfxQuat result{};
  GfxQuatMultiply(&result, &inverse, &current);
  k[0] = result.x;
  k[1] = result.y;
  k[2] = result.z;
  k[3] = result.w;
}

// Turns the previous-key pointer into its stream form, with -1 for none. The pointer must lie in
// this animation's own key array, since the index comes from its distance to the array's start.
std::int32_t AnimStoredOffset(const GfxAnimation* animation, const GfxKeyframeHeader* previous,
                              std::int32_t storedKeySize) {
  if (previous == nullptr) return -1;
  const std::ptrdiff_t bytes =
      reinterpret_cast<const std::uint8_t*>(previous) - static_cast<const std::uint8_t*>(animation->m_pKeyframes);
  // The byte distance is divided by the in-memory key size first, then scaled to the stored size.
  // If a key took 32 bytes in memory, a distance of 96 would be index 3 and offset 72.
  return static_cast<std::int32_t>(bytes / animation->m_pScheme->m_i32KeyframeSize) * storedKeySize;
}

// The inverse of AnimStoredOffset. Offset 48 means key 2 and is accepted from key 3 on; requiring
// a smaller index also keeps the pointer inside the array and stops the chain of previous keys
// from looping.
GfxKeyframeHeader* AnimResolvePrevious(GfxAnimation* animation, std::int32_t index, std::int32_t offset,
                                       std::int32_t storedKeySize) {
  // A key can only follow one stored before it; anything else (a node's first
  // key carries no meaningful offset) reads as no previous key.
  if (offset < 0) return nullptr;
  const std::int32_t previous = offset / storedKeySize;
  if (previous >= index) return nullptr;
  return static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, previous));
}

}  // namespace gfx::detail

// The code holds one sign bit, four exponent bits and eleven mantissa bits. Adding 112 moves the
// exponent from bias 15 to the float's bias 127: 0x7800 has exponent 15 and mantissa 0, which
// becomes 127 and so 1.0.
float GfxCompressedDecode(std::uint16_t value) {
  std::uint32_t bits = static_cast<std::uint32_t>(value & 0x8000U) << 16;
  // Codes 0x0000 and 0x8000 are kept for plus and minus zero. Without this test they would decode
  // as 2^-15, exponent field 112 with an empty mantissa.
  if ((value & 0x7FFFU) != 0) {
    const std::uint32_t exponent = (value >> 11) & 0xFU;
    const std::uint32_t mantissa = value & 0x7FFU;
    bits |= ((112U + exponent) << 23) | (mantissa << 12);
  }
  float out = 0.0F;
  std::memcpy(&out, &bits, 4);
  return out;
}

// Splits off the sign, then rounds and clamps the magnitude as an integer. For 0.75, bits
// 0x3F400000 give exponent 126 - 112 = 14 and mantissa 0x400, so the code is 0x7400.
std::uint16_t GfxCompressedEncode(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000U);
  std::uint32_t magnitude = bits & 0x7FFFFFFFU;
  constexpr std::uint32_t kTwo = 0x40000000U;       // 2.0
  constexpr std::uint32_t kSmallest = 0x38000000U;  // 2^-15
  if (magnitude > 0x7F800000U) return sign;         // NaN keeps no value
  // Infinity and everything else from 2.0 up clamps to the largest code, which decodes to about
  // 1.9995. NaN also compares above 2.0 here, so its test has to come first.
  if (magnitude >= kTwo) return static_cast<std::uint16_t>(sign | 0x7FFFU);
  magnitude += 0x800U;  // round to nearest on the 12 dropped bits
  // Rounding can carry into the exponent: 0x3FFFF800 becomes exactly 2.0. Its exponent would be
  // 16, which shifted by 11 lands on the sign bit, hence the second clamp.
  if (magnitude >= kTwo) return static_cast<std::uint16_t>(sign | 0x7FFFU);
  // Too small for the four-bit exponent, so the value becomes a signed zero; below this limit the
  // subtraction of 112 would wrap.
  if (magnitude < kSmallest) return sign;
  const std::uint32_t exponent = (magnitude >> 23) - 112U;
  const std::uint32_t mantissa = (magnitude >> 12) & 0x7FFU;
  return static_cast<std::uint16_t>(sign | (exponent << 11) | mantissa);
}

// Expects a unit quaternion, as nothing is normalised here and the matrix is marked orthonormal at
// the end. A quarter turn about z (z = w = 0.7071) gives right = (0, 1, 0) and up = (-1, 0, 0).
void GfxKeyframeToMatrix(GfxMatrix* out, void* interpolated) {
  const auto* key = static_cast<const GfxInterpKeyframe*>(interpolated);
  const float x = key->m_afQuat[0];
  const float y = key->m_afQuat[1];
  const float z = key->m_afQuat[2];
  const float w = key->m_afQuat[3];
  out->right = GfxV3d{1.0F - 2.0F * (y * y + z * z), 2.0F * (x * y + z * w), 2.0F * (x * z - y * w)};
  out->up = GfxV3d{2.0F * (x * y - z * w), 1.0F - 2.0F * (x * x + z * z), 2.0F * (y * z + x * w)};
  out->at = GfxV3d{2.0F * (x * z + y * w), 2.0F * (y * z - x * w), 1.0F - 2.0F * (x * x + y * y)};
  out->pos = GfxV3d{key->m_afTranslation[0], key->m_afTranslation[1], key->m_afTranslation[2]};
  out->type = kGfxMatrixOrthonormal;
}

// Factor 0 gives a and 1 gives b, or its negated equal. The call may change b: its quaternion is
// negated in place when it lies on the far side of a.
void GfxKeyframeBlend(void* out, void* a, void* b, float factor) {
  auto* result = static_cast<GfxInterpKeyframe*>(out);
  auto* ka = static_cast<GfxInterpKeyframe*>(a);
  auto* kb = static_cast<GfxInterpKeyframe*>(b);
  const float d = ka->m_afQuat[0] * kb->m_afQuat[0] + ka->m_afQuat[1] * kb->m_afQuat[1] +
                  ka->m_afQuat[2] * kb->m_afQuat[2] + ka->m_afQuat[3] * kb->m_afQuat[3];
  if (d < 0.0F) {
    for (float& v : kb->m_afQuat) v = -v;  // the same rotation, kept on a's side for later blends
  }
  // Both results are built in locals and copied at the end, so out may be the same key as a or b.
  float translation[3];
  for (std::int32_t i = 0; i < 3; ++i) {
    translation[i] = ka->m_afTranslation[i] + factor * (kb->m_afTranslation[i] - ka->m_afTranslation[i]);
  }
  float quat[4];
  gfx::detail::AnimSlerp(quat, ka->m_afQuat, kb->m_afQuat, factor);
  std::memcpy(result->m_afQuat, quat, sizeof(quat));
  std::memcpy(result->m_afTranslation, translation, sizeof(translation));
}

// Multiplies the rotations with a as the first operand and sums the translations component by
// component; b's translation is not turned by a's rotation.
void GfxKeyframeAdd(void* out, void* a, void* b) {
  auto* result = static_cast<GfxInterpKeyframe*>(out);
  const auto* ka = static_cast<const GfxInterpKeyframe*>(a);
  const auto* kb = static_cast<const GfxInterpKeyframe*>(b);
  const GfxQuat qa{ka->m_afQuat[0], ka->m_afQuat[1], ka->m_afQuat[2], ka->m_afQuat[3]};
  const GfxQuat qb{kb->m_afQuat[0], kb->m_afQuat[1], kb->m_afQuat[2], kb->m_afQuat[3]};
  GfxQuat q{};
  GfxQuatMultiply(&q, &qa, &qb);
  float translation[3];
  for (std::int32_t i = 0; i < 3; ++i) translation[i] = ka->m_afTranslation[i] + kb->m_afTranslation[i];
  result->m_afQuat[0] = q.x;
  result->m_afQuat[1] = q.y;
  result->m_afQuat[2] = q.z;
  result->m_afQuat[3] = q.w;
  std::memcpy(result->m_afTranslation, translation, sizeof(translation));
}

// Here a is the earlier key and b the later one. Translations are blended as decoded values below
// 2 in size, then scaled and offset once: 0.5 and 1.0 at t = 0.5 with scale 10 and offset 100 give
// 0.75 x 10 + 100 = 107.5.
void GfxCompressedKeyframeInterpolate(void* out, void* a, void* b, float time, void* customData) {
  auto* result = static_cast<GfxInterpKeyframe*>(out);
  const auto* ka = static_cast<const GfxCompressedKeyframe*>(a);
  const auto* kb = static_cast<const GfxCompressedKeyframe*>(b);
  const auto* custom = static_cast<const GfxCompressedCustomData*>(customData);
  const float t = gfx::detail::AnimKeyParameter(time, ka->m_Header.m_fTime, kb->m_Header.m_fTime);
  for (std::int32_t i = 0; i < 3; ++i) {
    const float ta = GfxCompressedDecode(ka->m_au16Translation[i]);
    const float tb = GfxCompressedDecode(kb->m_au16Translation[i]);
    result->m_afTranslation[i] = (ta + t * (tb - ta)) * custom->m_afScale[i] + custom->m_afOffset[i];
  }
  float qa[4];
  float qb[4];
  CompressedDecodeQuat(ka, qa);
  CompressedDecodeQuat(kb, qb);
  gfx::detail::AnimSlerp(result->m_afQuat, qa, qb, t);
}

// Works in place on a compressed key. Translations are decoded before subtracting because the
// 16-bit codes are not linear, and the difference stays in units before scale and offset.
void GfxCompressedKeyframeMulRecip(void* keyframe, void* other) {
  auto* k = static_cast<GfxCompressedKeyframe*>(keyframe);
  const auto* o = static_cast<const GfxCompressedKeyframe*>(other);
  float q[4];
  float qo[4];
  CompressedDecodeQuat(k, q);
  CompressedDecodeQuat(o, qo);
  gfx::detail::AnimQuatMulRecip(q, qo);
  for (std::int32_t i = 0; i < 4; ++i) k->m_au16Quat[i] = GfxCompressedEncode(q[i]);
  for (std::int32_t i = 0; i < 3; ++i) {
    k->m_au16Translation[i] = GfxCompressedEncode(GfxCompressedDecode(k->m_au16Translation[i]) -
                                                  GfxCompressedDecode(o->m_au16Translation[i]));
  }
}

// The key array and the custom data must be allocated already. A failed read returns null with the
// keys read so far filled in, and nothing is freed here.
GfxAnimation* GfxCompressedKeyframeStreamRead(GfxStream* stream, GfxAnimation* animation) {
  for (std::int32_t i = 0; i < animation->m_i32NumKeyframes; ++i) {
    auto* key = static_cast<GfxCompressedKeyframe*>(GfxAnimGetKeyframe(animation, i));
    std::uint16_t values[7];
    std::int32_t offset = 0;
    if (GfxStreamReadArray(stream, &key->m_Header.m_fTime, 4) == nullptr ||
        GfxStreamReadArray(stream, values, sizeof(values)) == nullptr ||
        GfxStreamReadArray(stream, &offset, 4) == nullptr) {
      return nullptr;
    }
    // The first four values are the quaternion and the last three the translation; the writer
    // packs them in the same order.
    std::memcpy(key->m_au16Quat, values, sizeof(key->m_au16Quat));
    std::memcpy(key->m_au16Translation, values + 4, sizeof(key->m_au16Translation));
    key->m_Header.m_pPrevious = gfx::detail::AnimResolvePrevious(animation, i, offset, kCompressedStoredKeySize);
  }
  auto* custom = static_cast<GfxCompressedCustomData*>(animation->m_pCustomData);
  if (GfxStreamReadArray(stream, custom->m_afOffset, sizeof(custom->m_afOffset)) == nullptr ||
      GfxStreamReadArray(stream, custom->m_afScale, sizeof(custom->m_afScale)) == nullptr) {
    return nullptr;
  }
  return animation;
}

GfxAnimation* GfxCompressedKeyframeStreamWrite(GfxStream* stream, GfxAnimation* animation) {
  for (std::int32_t i = 0; i < animation->m_i32NumKeyframes; ++i) {
    const auto* key = static_cast<const GfxCompressedKeyframe*>(GfxAnimGetKeyframe(animation, i));
    std::uint16_t values[7];
    std::memcpy(values, key->m_au16Quat, sizeof(key->m_au16Quat));
    std::memcpy(values + 4, key->m_au16Translation, sizeof(key->m_au16Translation));
    const std::int32_t offset =
        gfx::detail::AnimStoredOffset(animation, key->m_Header.m_pPrevious, kCompressedStoredKeySize);
    if (GfxStreamWriteRealArray(stream, &key->m_Header.m_fTime, 4) == nullptr ||
        GfxStreamWriteInt32Array(stream, values, sizeof(values)) == nullptr ||
        GfxStreamWriteInt32Array(stream, &offset, 4) == nullptr) {
      return nullptr;
    }
  }
  const auto* custom = static_cast<const GfxCompressedCustomData*>(animation->m_pCustomData);
  if (GfxStreamWriteRealArray(stream, custom->m_afOffset, sizeof(custom->m_afOffset)) == nullptr ||
      GfxStreamWriteRealArray(stream, custom->m_afScale, sizeof(custom->m_afScale)) == nullptr) {
    return nullptr;
  }
  return animation;
}

// Must match what the writer puts out: 10 keys take 22 x 10 + 24 = 244 bytes.
std::int32_t GfxCompressedKeyframeStreamGetSize(GfxAnimation* animation) {
  return kCompressedStreamKeySize * animation->m_i32NumKeyframes + kCompressedStreamCustomSize;
}

// Apply, blend and add are the shared functions, since they work on interpolated keys; the others
// know the compressed layout. The in-memory key size must be the real struct size because
// AnimStoredOffset divides by it.
std::int32_t GfxCompressedKeyframesRegister() {
  GfxAnimScheme scheme{};
  scheme.m_i32KeyframeType = kGfxKeyframeTypeCompressed;
  scheme.m_i32InterpKeyframeSize = static_cast<std::int32_t>(sizeof(GfxInterpKeyframe));
  scheme.m_i32KeyframeSize = static_cast<std::int32_t>(sizeof(GfxCompressedKeyframe));
  scheme.m_pfnApply = GfxKeyframeToMatrix;
  scheme.m_pfnBlend = GfxKeyframeBlend;
  scheme.m_pfnInterpolate = GfxCompressedKeyframeInterpolate;
  scheme.m_pfnAdd = GfxKeyframeAdd;
  scheme.m_pfnMulRecip = GfxCompressedKeyframeMulRecip;
  scheme.m_pfnStreamRead = GfxCompressedKeyframeStreamRead;
  scheme.m_pfnStreamWrite = GfxCompressedKeyframeStreamWrite;
  scheme.m_pfnStreamGetSize = GfxCompressedKeyframeStreamGetSize;
  scheme.m_i32CustomDataSize = static_cast<std::int32_t>(sizeof(GfxCompressedCustomData));
  scheme.m_i32StreamKeyframeSize = kCompressedStreamKeySize;
  scheme.m_i32StreamCustomDataSize = kCompressedStreamCustomSize;
  return GfxAnimRegisterScheme(&scheme);
}
