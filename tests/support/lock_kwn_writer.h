#pragma once
// The level records of the lock projectile types
// (game/enemies/projectile_lock.h): each is the ballistic record followed by
// the type's own fields. Header only.

#include <cstdint>

#include "tests/support/ballistic_kwn_writer.h"

namespace kwn {

// Minimum and maximum turn rates, turn distance, ground test while locked.
struct TargetLockFields {
  float minTurn = 1.0f, maxTurn = 1.0f, turnDistance = 10.0f;
  std::uint8_t groundTestLocked = 0;
};
// Duration base and spread, travel speed, start and end handles; then screen
// plane distance, end handle angle, screen size scale and the kept value.
struct SplineLockFields {
  float duration = 2.0f, spread = 0.0f, travelSpeed = 10.0f, startHandle = 2.0f, endHandle = 2.0f;
  float screenDistance = 5.0f, endAngle = 90.0f, screenScale = 1.0f;
  std::uint32_t kept = 0;
};
// Base speed, speed spread, approach radius, arrival radius, push strength, default target.
struct ChaseFields {
  float baseSpeed = 10.0f, spread = 0.0f, approach = 2.0f, arrival = 0.5f, push = 5.0f;
  KwnObjectRef defaultTarget = kKwnNullRef;
};

inline Bytes TargetLockRecordBytes(const BallisticRecord& b, const TargetLockFields& f) {
  KwnBytes out;
  WriteBallistic(out, b).F32(f.minTurn).F32(f.maxTurn).F32(f.turnDistance).U8(f.groundTestLocked);
  return out.Take();
}
inline Bytes SplineLockRecordBytes(const BallisticRecord& b, const SplineLockFields& f) {
  KwnBytes out;
  WriteBallistic(out, b).F32(f.duration).F32(f.spread).F32(f.travelSpeed).F32(f.startHandle).F32(f.endHandle);
  out.F32(f.screenDistance).F32(f.endAngle).F32(f.screenScale).U32(f.kept);
  return out.Take();
}
inline Bytes ChaseRecordBytes(const BallisticRecord& b, const ChaseFields& f) {
  KwnBytes out;
  WriteBallistic(out, b).F32(f.baseSpeed).F32(f.spread).F32(f.approach).F32(f.arrival).F32(f.push);
  out.Ref(f.defaultTarget);
  return out.Take();
}

}  // namespace kwn
