#include "tools/samplegame/soldier.h"

#include "tests/support/enemy_kwn_writer.h"
#include "tools/samplegame/coins.h"
#include "tools/samplegame/sample_ids.h"

namespace sample {
namespace {

constexpr std::uint32_t kSoldierDataClass = 36;      // family 6: CKZqEnemyCpnt
constexpr std::uint32_t kAvoidanceServiceClass = 9;  // family 1: CKSrvAvoidance

// The movement tuning, in record order (enemy_kwn_writer.h).
kwn::MoveCpntRecord SoldierMove() {
  kwn::MoveCpntRecord move;
  move.values = {
      0.4f,               // step length
      kSoldierRadius,     // avoidance radius
      1.2f, 2.8f, 1.0f,   // walk, run and strafe animation lengths (metres a cycle)
      kSoldierRunSpeed, kSoldierWalkSpeed, kSoldierSlowSpeed,
      6.0f, 4.0f, 3.0f,   // run, walk and slow accelerations
      4.0f, 6.0f, 8.0f,   // run, walk and slow turn rates (radians a second)
      0.1f, 0.6f,         // minimum drive, walk drive
      1.2f, 0.8f,         // turn-slowdown and start-turn angles
      1.0f,               // arrival radius
      5.0f,               // run beyond this distance
      1.0f,               // re-plan distance
      1.0f, 1.0f, 1.0f,   // obstacle, avoidance and goal weights
      0.2f, 0.25f,        // take-off and landing times
      0.12f, 1.0f, 0.8f,  // flight time a metre, arc height, flight-end fraction
  };
  return move;
}

kwn::Bytes SoldierRecord() {
  kwn::ZqEnemyCpntRecord soldier;
  soldier.base.move = SoldierMove();
  soldier.kind = kSoldierKind;
  soldier.weaponVariant = 0;  // the shield
  soldier.decisionPeriod = 0.5f;
  soldier.voicePitchMin = 0.9f;
  soldier.voicePitchMax = 1.1f;
  soldier.runUpParticleRatio = 0.5f;
  soldier.runUpParticlePeriod = 0.1f;
  soldier.hitPoints = 3;
  soldier.dizzyDuration = 1.5f;
  soldier.stunThreshold = 2.0f;
  soldier.knockBackFactor = 1.0f;
  soldier.guardPoints = 2;
  soldier.attackRanges = {1.5f, 4.0f, 10.0f};
  soldier.approachDistances = {1.2f, 3.0f, 8.0f};
  soldier.attackCooldown = 1.0f;
  kwn::EnemyAttackRecord melee;  // the shield bash, in the near band
  melee.band = 0;
  melee.cooldown = 2.0f;
  melee.definitionId = 0;
  melee.animation = 0;
  soldier.attacks = {melee};
  soldier.motion = {0.8f, 2.0f, 0.6f, 6.0f, 3.0f, 6.0f, 0.0f, 0.0f, 0.0f, 2.0f,
                    1.5f, 1.0f, 0.5f, 0.25f, 2.0f, 6.0f, 0.7f, 0.1f, 0.2f, 0.1f};
  soldier.sideSteps = {2.0f, 10.0f, 10.0f, 0.1f, 0.2f, 0.1f, 2.0f, 10.0f, 10.0f};
  soldier.bonus = CoinDropRef();
  return kwn::ZqEnemyCpntRecordBytes(soldier);
}

}  // namespace

KwnObjectRef SoldierDataRef() { return MakeKwnObjectRef(kFamilyComponent, kSoldierDataClass, 0); }
KwnObjectRef AvoidanceServiceRef() { return MakeKwnObjectRef(kFamilyService, kAvoidanceServiceClass, 0); }

void AddSampleSoldierData(kwn::LevelFile& level) {
  level.Class(kFamilyComponent, kSoldierDataClass) = kwn::Created(1, 1, {SoldierRecord()});
  level.Class(kFamilyService, kAvoidanceServiceClass) = kwn::Fetched(1, {kwn::Bytes{}});
}

}  // namespace sample
