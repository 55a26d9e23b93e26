#pragma once
// Level records of the enemy parameter components (game/enemies/enemy_cpnt.h)
// and of the movement parameters they embed (game/enemies/move_cpnt.h), for
// the tests and the sample game. Header only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

// CKHkMoveCpnt (family 12 class 192): 29 f32, fields 1 to 29 in order (step
// length, avoidance radius, walk / run / strafe animation lengths, run / walk
// / slow speeds, accelerations and turn rates, minimum drive, walk drive,
// turn-slowdown and start-turn angles, arrival radius, run distance, re-plan
// distance, obstacle / avoidance / goal weights, take-off and landing times,
// flight time per metre, arc height, flight-end fraction).
struct MoveCpntRecord {
  std::array<float, 29> values{};
};

inline KwnBytes& WriteMoveCpnt(KwnBytes& out, const MoveCpntRecord& move) {
  for (const float value : move.values) out.F32(value);
  return out;
}

inline Bytes MoveCpntRecordBytes(const MoveCpntRecord& move) {
  KwnBytes out;
  WriteMoveCpnt(out, move);
  return out.Take();
}

// CKEnemyCpnt (family 6 class 6): u32 first word, the movement parameters.
struct EnemyCpntRecord {
  std::uint32_t firstWord = 0;
  MoveCpntRecord move;
};

inline KwnBytes& WriteEnemyCpnt(KwnBytes& out, const EnemyCpntRecord& enemy) {
  out.U32(enemy.firstWord);
  return WriteMoveCpnt(out, enemy.move);
}

inline Bytes EnemyCpntRecordBytes(const EnemyCpntRecord& enemy) {
  KwnBytes out;
  WriteEnemyCpnt(out, enemy);
  return out.Take();
}

// One attack of CKZqEnemyCpnt (45 bytes).
struct EnemyAttackRecord {
  std::uint8_t band = 0;
  float cooldown = 0.0f;
  std::int32_t definitionId = -1;
  std::uint32_t animation = 0;
  std::array<float, 6> dashCurve{};  // accelerate, hold, decelerate times; start speed, acceleration, deceleration
  KwnObjectRef launcher = kKwnNullRef;
  float launchSpeed = 0.0f;
};

// CKZqEnemyCpnt (family 6 class 36): the CKEnemyCpnt record, then its own fields in stream order.
struct ZqEnemyCpntRecord {
  EnemyCpntRecord base;
  std::uint32_t kind = 0;
  std::uint32_t weaponVariant = 0;
  float decisionPeriod = 0.0f;
  float voicePitchMin = 0.0f;
  float voicePitchMax = 0.0f;
  float runUpParticleRatio = 0.0f;   // before the hit points in the stream
  float runUpParticlePeriod = 0.0f;
  std::uint32_t hitPoints = 0;
  float dizzyDuration = 0.0f;
  float stunThreshold = 0.0f;
  float knockBackFactor = 0.0f;
  std::uint32_t guardPoints = 0;
  std::array<float, 3> attackRanges{};
  std::array<float, 3> approachDistances{};
  float attackCooldown = 0.0f;
  std::vector<EnemyAttackRecord> attacks;
  // Hit, second hit, landing, guard-break and death effects.
  std::array<KwnObjectRef, 5> effects{kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef};
  std::array<float, 20> motion{};   // the twenty motion floats
  std::array<float, 9> sideSteps{};  // the rest of the two side-step curves
  KwnObjectRef bonus = kKwnNullRef;
  KwnObjectRef speech = kKwnNullRef;
};

inline Bytes ZqEnemyCpntRecordBytes(const ZqEnemyCpntRecord& enemy) {
  KwnBytes out;
  WriteEnemyCpnt(out, enemy.base);
  out.U32(enemy.kind).U32(enemy.weaponVariant).F32(enemy.decisionPeriod).F32(enemy.voicePitchMin);
  out.F32(enemy.voicePitchMax).F32(enemy.runUpParticleRatio).F32(enemy.runUpParticlePeriod).U32(enemy.hitPoints);
  out.F32(enemy.dizzyDuration).F32(enemy.stunThreshold).F32(enemy.knockBackFactor).U32(enemy.guardPoints);
  for (const float v : enemy.attackRanges) out.F32(v);
  for (const float v : enemy.approachDistances) out.F32(v);
  out.F32(enemy.attackCooldown);
  out.U32(static_cast<std::uint32_t>(enemy.attacks.size()));
  for (const EnemyAttackRecord& a : enemy.attacks) {
    out.U8(a.band).F32(a.cooldown).I32(a.definitionId).U32(a.animation);
    for (const float v : a.dashCurve) out.F32(v);
    out.Ref(a.launcher).F32(a.launchSpeed);
  }
  for (const KwnObjectRef ref : enemy.effects) out.Ref(ref);
  for (const float v : enemy.motion) out.F32(v);
  for (const float v : enemy.sideSteps) out.F32(v);
  out.Ref(enemy.bonus).Ref(enemy.speech);
  return out.Take();
}

// CKEnemySectorCpnt (family 6 class 14): byte counts; lists 1 to 3 share the
// first count, 7 and 8 the last; the single reference sits between lists 6
// and 7. Lists 2, 3 and 8 are written with as many references as their
// count's first list (missing ones as null references).
struct EnemySectorCpntRecord {
  std::array<std::vector<KwnObjectRef>, 8> lists;
  KwnObjectRef reference = kKwnNullRef;
};

inline Bytes EnemySectorCpntRecordBytes(const EnemySectorCpntRecord& sector) {
  KwnBytes out;
  const auto list = [&](std::size_t index, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out.Ref(i < sector.lists[index].size() ? sector.lists[index][i] : kKwnNullRef);
  };
  const std::size_t a = sector.lists[0].size();
  out.U8(static_cast<std::uint8_t>(a));
  list(0, a), list(1, a), list(2, a);
  for (std::size_t i = 3; i <= 5; ++i) {
    out.U8(static_cast<std::uint8_t>(sector.lists[i].size()));
    list(i, sector.lists[i].size());
  }
  out.Ref(sector.reference);
  const std::size_t e = sector.lists[6].size();
  out.U8(static_cast<std::uint8_t>(e));
  list(6, e), list(7, e);
  return out.Take();
}

// CKHkZqEnemy's own part of its record (after the enemy hook's, kwn::EnemyHookBytes): quake
// updater, camera beacon, the squad member record (two vectors, 12 kept bytes, flags), the tint
// texture's name, the drop launcher; then the arena's radius, note group and walking speed.
struct ZqEnemyRecord {
  KwnObjectRef quake = kKwnNullRef;
  KwnObjectRef beacon = kKwnNullRef;
  std::array<float, 3> memberPosition{};
  std::array<float, 3> memberDirection{0.0f, 0.0f, 1.0f};
  std::uint32_t memberFlags = 0;
  std::string tintTexture;
  KwnObjectRef launcher = kKwnNullRef;
  float radius = 0.5f;
  std::uint32_t noteGroup = 0;
  float walkSpeed = 0.0f;
};

inline KwnBytes& WriteZqEnemy(KwnBytes& out, const ZqEnemyRecord& enemy) {
  out.Ref(enemy.quake).Ref(enemy.beacon);
  for (const float v : enemy.memberPosition) out.F32(v);
  for (const float v : enemy.memberDirection) out.F32(v);
  for (int i = 0; i < 12; ++i) out.U8(0);
  out.U32(enemy.memberFlags).ShortString(enemy.tintTexture).Ref(enemy.launcher);
  return out.F32(enemy.radius).U32(enemy.noteGroup).F32(enemy.walkSpeed);
}

inline Bytes ZqEnemyRecordBytes(const ZqEnemyRecord& enemy) {
  KwnBytes out;
  WriteZqEnemy(out, enemy);
  return out.Take();
}

}  // namespace kwn
