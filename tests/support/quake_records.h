#pragma once
// Level records of the curve, impulsion and shake components, for the tests
// and the sample game; and the sway both use: one sine channel rolling about
// the base's at axis, its amplitude falling linearly to 0 over the duration.

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

// (x, value) keys of a float key curve.
using FloatKeys = std::vector<std::pair<float, float>>;

// A key curve in its block form: flag 1, count, then the keys.
inline KwnBytes& KeyCurveBlock(KwnBytes& out, const FloatKeys& keys) {
  out.U32(1).U32(static_cast<std::uint32_t>(keys.size()));
  for (const auto& [x, value] : keys) out.F32(x).F32(value);
  return out;
}

inline Bytes SinCurveRecord(float duration, float frequency, float amplitude, const FloatKeys& frequencyEnvelope,
                            const FloatKeys& amplitudeEnvelope) {
  KwnBytes out;
  out.F32(duration).F32(frequency).F32(amplitude);
  KeyCurveBlock(out, frequencyEnvelope);
  KeyCurveBlock(out, amplitudeEnvelope);
  return out.Take();
}

// Interpolation 0 linear, 2 spline; (x, y) keys in increasing x.
inline Bytes Curve2DRecord(std::uint32_t interpolation, const FloatKeys& keys) {
  KwnBytes out;
  out.U32(interpolation).U32(static_cast<std::uint32_t>(keys.size()));
  for (const auto& [x, y] : keys) out.F32(x).F32(y);
  return out.Take();
}

inline Bytes ImpulsionRecord(const float (&values)[6], std::uint8_t flag) {
  KwnBytes out;
  for (const float v : values) out.F32(v);
  return out.U8(flag).Take();
}

struct QuakeChannelSpec {
  KwnObjectRef m_Curve = kKwnNullRef;
  std::uint32_t m_u32Mask = 0;
  float m_fOffset = 0.0f;
  float m_fRotation = 0.0f;  // degrees
  float m_fScale = 0.0f;
  float m_fSkew = 0.0f;
};

inline Bytes QuakeRecord(float duration, const std::vector<QuakeChannelSpec>& channels) {
  KwnBytes out;
  out.F32(duration).U32(static_cast<std::uint32_t>(channels.size()));
  for (const QuakeChannelSpec& c : channels)
    out.Ref(c.m_Curve).U32(c.m_u32Mask).F32(c.m_fOffset).F32(c.m_fRotation).F32(c.m_fScale).F32(c.m_fSkew);
  return out.Take();
}

inline Bytes QuakeUpdaterRecord(KwnObjectRef quake) { return KwnBytes().Ref(quake).Take(); }

// The sway: a sine of unit amplitude at `frequency` whose envelope falls from 1 to 0 over the
// duration, and one channel on value 5 (the roll about the base's at axis) of `degrees`.
inline constexpr std::uint32_t kSwayMask = 1u << 5;
inline Bytes SwayCurveRecord(float duration, float frequency) {
  return SinCurveRecord(duration, frequency, 1.0f, {{0.0f, 1.0f}}, {{0.0f, 1.0f}, {1.0f, 0.0f}});
}
inline Bytes SwayQuakeRecord(float duration, float degrees, KwnObjectRef curve) {
  QuakeChannelSpec channel;
  channel.m_Curve = curve;
  channel.m_u32Mask = kSwayMask;
  channel.m_fRotation = degrees;
  return QuakeRecord(duration, {channel});
}

}  // namespace kwn
