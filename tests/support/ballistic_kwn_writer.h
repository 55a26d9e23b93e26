#pragma once
// The level record of the ballistic projectile type
// (game/enemies/projectile_ballistic.h), for the tests and the sample game.
// Header only.

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

struct BallisticRecord {
  std::uint32_t flags = 0;
  // Gravity, bounce, drag, lifetime, probe radius, speed threshold, trail
  // half-width, spin rate (degrees a second), sphere radius.
  float values[9] = {9.81f, 0.5f, 0.0f, 4.0f, 0.1f, 1.0f, 0.1f, 0.0f, 0.1f};
  std::uint8_t sphereMode = 0;
  std::uint8_t groundTest = 1;
  // Particles A, particles B, trail node, explosion, shock-wave and fire-ball data.
  KwnObjectRef refs[6] = {kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef};
  std::uint16_t damageMask = 0;
  std::uint8_t damageKind = 0;
  std::vector<KwnObjectRef> nodes;  // the pool: one scene node each
  std::uint32_t hitDefinition = 0;
  KwnObjectRef sounds = kKwnNullRef;
  float soundDistance = 0.0f;
  std::uint8_t keptByte = 0;
};

inline KwnBytes& WriteBallistic(KwnBytes& out, const BallisticRecord& r) {
  out.U8(static_cast<std::uint8_t>(r.nodes.size())).U32(r.flags);
  for (const float value : r.values) out.F32(value);
  out.U8(r.sphereMode).U8(r.groundTest);
  for (const KwnObjectRef ref : r.refs) out.Ref(ref);
  out.U16(r.damageMask).U8(r.damageKind);
  for (const KwnObjectRef node : r.nodes) out.Ref(node);
  return out.U32(r.hitDefinition).Ref(r.sounds).F32(r.soundDistance).U8(r.keptByte);
}

inline Bytes BallisticRecordBytes(const BallisticRecord& r) {
  KwnBytes out;
  WriteBallistic(out, r);
  return out.Take();
}

}  // namespace kwn
