// The enemy parameter records, written with the test writer and read back:
// the movement parameters (and their Save), the enemy component with its
// attack table, distance bands and references, the sector lists, and the
// records that are cut short or whose counts overrun the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "core/io/stream_memory.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/projectile.h"
#include "game/mechanisms/bonus_data.h"
#include "tests/support/byte_stream.h"
#include "tests/support/enemy_kwn_writer.h"
#include "tests/support/list_refs.h"

namespace {

// Value i of the record becomes first + i, so a number read back tells its position. With
// Move(1.0f), 6 in m_fRunSpeed means the sixth float.
kwn::MoveCpntRecord Move(float first) {
  kwn::MoveCpntRecord move;
  std::iota(move.values.begin(), move.values.end(), first);
  return move;
}

template <class T>
std::int32_t LoadFrom(T* object, const kwn::Bytes& bytes, CKReferenceReader* refs = nullptr) {
  // The helper returns a value, so it can use only EXPECT; gtest's ASSERT macros need a void
  // function. A failed Open is therefore reported and Load still runs.
  playcore_test::ByteStream in;
  EXPECT_TRUE(in.Open(bytes, refs));
  return object->Load(&in.m_Stream, kModeLevel);
}

TEST(EnemyCpntTest, MovementParametersRoundTrip) {
  const kwn::Bytes bytes = kwn::MoveCpntRecordBytes(Move(1.0f));
  // 29 floats of 4 bytes.
  ASSERT_EQ(bytes.size(), 116u);
  CKHkMoveCpnt move;
  // These two fields are not among the 29 stored floats. They get values other than the ones Load
  // assigns, so that the resets checked below can be seen.
  move.m_u32LocomotionState = 7;
  move.m_fAnimationRate = 3.0f;
  ASSERT_EQ(LoadFrom(&move, bytes), 1);
  EXPECT_EQ(move.m_fStepLength, 1.0f);
  EXPECT_EQ(move.m_fAvoidanceRadius, 2.0f);
  EXPECT_EQ(move.m_fRunSpeed, 6.0f);
  EXPECT_EQ(move.m_fWalkSpeed, 7.0f);
  EXPECT_EQ(move.m_fSlowTurnRate, 14.0f);
  EXPECT_EQ(move.m_fGoalWeight, 24.0f);
  EXPECT_EQ(move.m_fFlightEndFraction, 29.0f);
  EXPECT_EQ(move.m_u32LocomotionState, 0u) << "Load sets the locomotion state to 0";
  EXPECT_EQ(move.m_fAnimationRate, 1.0f) << "and the animation rate to 1";

  // Save writes the same 116 bytes.
  CKMemoryBlock block;
  block.Init(128, 128);
  CKMemoryStream out;
  out.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(out.Open(&block, 0, 0));
  ASSERT_EQ(move.Save(&out, kModeLevel), 1);
  ASSERT_EQ(out.Tell(), 116);
  // Comparing bytes covers the floats that are not checked by name above, as well as their order.
  EXPECT_EQ(std::memcmp(block.GetData(), bytes.data(), bytes.size()), 0);
  out.Close();

  // Cut short: a clear failure.
  kwn::Bytes cut(bytes.begin(), bytes.end() - 4);
  // Only the last of the 29 floats is gone, so the failure has to come from the very end of the
  // record.
  EXPECT_EQ(LoadFrom(&move, cut), 0);

  // The shared enemy component: its first word, then the same record.
  CKEnemyCpnt enemy;
  // The first word is 4 bytes, so the movement values start at byte 4, and the same 1 to 29 must
  // arrive in m_Move.
  ASSERT_EQ(LoadFrom(&enemy, kwn::EnemyCpntRecordBytes({0x12345678u, Move(1.0f)})), 1);
  EXPECT_EQ(enemy.m_u32FirstWord, 0x12345678u);
  EXPECT_EQ(enemy.m_Move.m_fStepLength, 1.0f);
  EXPECT_EQ(enemy.m_Move.m_fFlightEndFraction, 29.0f);
  EXPECT_TRUE(enemy.IsKindOf(CKComponent::kTypeId) && enemy.IsKindOf(CKObject::kTypeId));
  // These are the first 40 bytes of a bare movement record. The enemy takes 4 of them as its first
  // word, which leaves 36 of the 116 it needs next.
  EXPECT_EQ(LoadFrom(&enemy, kwn::Bytes(bytes.begin(), bytes.begin() + 40)), 0) << "cut inside the movement record";
}

TEST(EnemyCpntTest, EnemyRecordInStreamOrder) {
  CKBonusData bonus;
  CKProjectileAccessor launcher;
  // Name hands out the reference that goes into the record, and the same object resolves it during
  // Load. It must therefore be passed to LoadFrom, or the pointers could not be checked.
  playcore_test::ListRefs refs;
  kwn::ZqEnemyCpntRecord record;
  record.base.firstWord = 0xABCD;
  record.base.move = Move(100.0f);
  record.kind = 4;
  record.weaponVariant = 2;
  record.decisionPeriod = 0.5f;
  record.voicePitchMin = 0.9f;
  record.voicePitchMax = 1.1f;
  record.runUpParticleRatio = 0.25f;
  record.runUpParticlePeriod = 0.125f;
  record.hitPoints = 12;
  record.dizzyDuration = 3.0f;
  record.stunThreshold = 4.0f;
  record.knockBackFactor = 1.5f;
  record.guardPoints = 5;
  record.attackRanges = {2.0f, 5.0f, 9.0f};
  record.approachDistances = {1.0f, 4.0f, 8.0f};
  record.attackCooldown = 2.5f;
  record.attacks.push_back({0, 1.0f, 7, 40, {}, kKwnNullRef, 0.0f});
  // The six dash values all differ, so a swap within the curve shows: the second, 0.2, is the hold
  // time and the last, 6, the deceleration.
  record.attacks.push_back({1, 2.0f, -1, 44, {0.1f, 0.2f, 0.3f, 4.0f, 5.0f, 6.0f}, kKwnNullRef, 0.0f});
  record.attacks.push_back({2, 3.0f, 9, 48, {}, refs.Name(&launcher), 12.0f});
  // Motion runs from 200 to 219 and the side-steps from 300 to 308, so each value gives away its
  // array and its index.
  std::iota(record.motion.begin(), record.motion.end(), 200.0f);
  std::iota(record.sideSteps.begin(), record.sideSteps.end(), 300.0f);
  record.bonus = refs.Name(&bonus);
  const kwn::Bytes bytes = kwn::ZqEnemyCpntRecordBytes(record);
  // In stream order: first word, movement, twelve words from the kind to the guard points, two
  // triples of distances, cooldown, attack count and three attacks of 45 bytes. After a further 20
  // bytes come twenty motion floats, nine side-step floats and a last 8 bytes, 479 in all.
  ASSERT_EQ(bytes.size(), 4 + 116 + 48 + 24 + 4 + 4 + 3 * 45 + 20 + 80 + 36 + 8u);

  CKZqEnemyCpnt enemy;
  ASSERT_EQ(LoadFrom(&enemy, bytes, &refs), 1);
  EXPECT_EQ(enemy.m_u32FirstWord, 0xABCDu);
  EXPECT_EQ(enemy.m_Move.m_fStepLength, 100.0f);
  EXPECT_EQ(enemy.m_Move.m_fFlightEndFraction, 128.0f);
  EXPECT_EQ(enemy.m_u32Kind, 4u);
  EXPECT_EQ(enemy.m_u32WeaponVariant, 2u);
  EXPECT_EQ(enemy.m_fVoicePitchMax, 1.1f);
  EXPECT_EQ(enemy.m_fRunUpParticleRatio, 0.25f) << "the particle values come before the hit points";
  EXPECT_EQ(enemy.m_fRunUpParticlePeriod, 0.125f);
  EXPECT_EQ(enemy.m_u32HitPoints, 12u);
  EXPECT_EQ(enemy.m_fKnockBackFactor, 1.5f);
  EXPECT_EQ(enemy.m_u32GuardPoints, 5u);
  EXPECT_EQ(enemy.m_afApproachDistances[2], 8.0f);
  EXPECT_EQ(enemy.m_fAttackCooldown, 2.5f);
  ASSERT_EQ(enemy.m_u32AttackCount, 3u);
  EXPECT_EQ(enemy.m_pAttacks[0].m_i32DefinitionId, 7);
  EXPECT_EQ(enemy.m_pAttacks[1].m_u8Band, 1u);
  EXPECT_EQ(enemy.m_pAttacks[1].m_i32DefinitionId, -1);
  EXPECT_EQ(enemy.m_pAttacks[1].m_u32Animation, 44u);
  EXPECT_EQ(enemy.m_pAttacks[1].m_DashCurve.m_fHoldTime, 0.2f);
  EXPECT_EQ(enemy.m_pAttacks[1].m_DashCurve.m_fDeceleration, 6.0f);
  EXPECT_EQ(enemy.m_pAttacks[2].m_pLauncher, &launcher);
  EXPECT_EQ(enemy.m_pAttacks[2].m_fLaunchSpeed, 12.0f);
  EXPECT_EQ(enemy.m_pHitFx, nullptr);
  EXPECT_EQ(enemy.m_fArcHeight, 200.0f);
  // 208 is the ninth motion value and 209, the fall height, the tenth, so the dropped values end
  // right before it.
  EXPECT_EQ(enemy.m_afDroppedValues[2], 208.0f);
  EXPECT_EQ(enemy.m_fFallHeight, 209.0f);
  EXPECT_EQ(enemy.m_fJumpNearSpeedFactor, 216.0f);
  EXPECT_EQ(enemy.m_SideStep1.m_fDecelerateTime, 219.0f) << "the first side-step's times end the twenty";
  // The first side-step is split over two arrays: its times close the motion values, while its
  // speeds open the next nine. The second takes the other six, 303 to 308.
  EXPECT_EQ(enemy.m_SideStep1.m_fStartSpeed, 300.0f);
  EXPECT_EQ(enemy.m_SideStep2.m_fAccelerateTime, 303.0f);
  EXPECT_EQ(enemy.m_SideStep2.m_fDeceleration, 308.0f);
  EXPECT_EQ(enemy.m_pBonus, &bonus);
  EXPECT_EQ(enemy.m_pSpeech, nullptr);

  // Bands: above the previous range and below the band's own; a range itself is in neither.
  struct Case {
    std::uint8_t band;
    float distance;
    bool in;
  } const cases[] = {{0, 0.0f, false}, {0, 1.0f, true},  {0, 2.0f, false}, {1, 2.0f, false},
                     {1, 3.0f, true},  {2, 9.0f, false}, {2, 8.9f, true},  {3, 1.0f, false}};
  // With ranges 2, 5 and 9, band 0 is 0 < d < 2, band 1 is 2 < d < 5 and band 2 is 5 < d < 9. Band
  // 3 has no range and is refused. The unary plus prints the band as a number instead of a
  // character.
  for (const Case& c : cases) EXPECT_EQ(enemy.InBand(c.band, c.distance), c.in) << +c.band << " at " << c.distance;
}

TEST(EnemyCpntTest, NoAttacksAndUnusableBands) {
  kwn::ZqEnemyCpntRecord record;
  CKZqEnemyCpnt enemy;
  ASSERT_EQ(LoadFrom(&enemy, kwn::ZqEnemyCpntRecordBytes(record)), 1);
  EXPECT_EQ(enemy.m_u32AttackCount, 0u);
  EXPECT_EQ(enemy.m_u32AttackCapacity, 1u) << "an empty table keeps capacity 1";

  // A band byte of 3 would index past the three ranges: the attack is kept but never choosable.
  record.attacks.push_back({3, 1.0f, 1, 0, {}, kKwnNullRef, 0.0f});
  // Loading into the same component replaces the empty table of the first load.
  ASSERT_EQ(LoadFrom(&enemy, kwn::ZqEnemyCpntRecordBytes(record)), 1);
  ASSERT_EQ(enemy.m_u32AttackCount, 1u);
  EXPECT_FALSE(CKZqEnemyCpnt::IsChoosable(enemy.m_pAttacks[0]));
  EXPECT_FALSE(enemy.InBand(3, 0.5f));
}

TEST(EnemyCpntTest, AttackCountsBeyondTheStreamFail) {
  kwn::ZqEnemyCpntRecord record;
  // Two default attacks are enough: the test needs only their sizes.
  record.attacks.resize(2);
  kwn::Bytes bytes = kwn::ZqEnemyCpntRecordBytes(record);
  // The count word sits right after the attack cooldown.
  const std::size_t countAt = 4 + 116 + 48 + 24 + 4;
  // About 268 million attacks, while the stream has bytes for two.
  const std::uint32_t huge = 0x10000000u;
  std::memcpy(&bytes[countAt], &huge, 4);
  CKZqEnemyCpnt enemy;
  EXPECT_EQ(LoadFrom(&enemy, bytes), 0);
  // The count has to go back to 0 together with the null table, since code that walks the attacks
  // relies on the count.
  EXPECT_EQ(enemy.m_u32AttackCount, 0u);
  EXPECT_EQ(enemy.m_pAttacks, nullptr);
  // Cut inside the second attack.
  bytes = kwn::ZqEnemyCpntRecordBytes(record);
  // Keeps the count word, the first attack whole and 20 of the second one's 45 bytes. The one
  // complete attack must not survive the failure either.
  bytes.resize(countAt + 4 + 45 + 20);
  EXPECT_EQ(LoadFrom(&enemy, bytes), 0);
  EXPECT_EQ(enemy.m_u32AttackCount, 0u);
}

TEST(EnemyCpntTest, SectorListsRoundTrip) {
  CKBonusData a, b, c;
  playcore_test::ListRefs refs;
  const KwnObjectRef ra = refs.Name(&a), rb = refs.Name(&b), rc = refs.Name(&c);

  // All counts 0: every array exists, and the single reference is still read.
  kwn::EnemySectorCpntRecord empty;
  empty.reference = rc;
  CKEnemySectorCpnt sector;
  const kwn::Bytes emptyBytes = kwn::EnemySectorCpntRecordBytes(empty);
  ASSERT_EQ(emptyBytes.size(), 9u);
  ASSERT_EQ(LoadFrom(&sector, emptyBytes, &refs), 1);
  for (std::uint32_t i = 0; i < CKEnemySectorCpnt::kLists; ++i) {
    EXPECT_NE(sector.m_apLists[i], nullptr) << "list " << i << " is allocated even when empty";
    EXPECT_EQ(sector.m_au8Counts[i], 0u);
  }
  EXPECT_EQ(sector.m_pReference, &c);

  kwn::EnemySectorCpntRecord full;
  full.lists[0] = {ra, rb};
  full.lists[1] = {rb, ra};
  // A null entry still takes a place: the count below is 2 and the second pointer is null.
  full.lists[2] = {rc, kKwnNullRef};
  full.lists[4] = {rc};
  full.lists[5] = {ra, rb, rc};
  full.reference = rb;
  full.lists[6] = {rc};
  full.lists[7] = {ra};
  // The sector was loaded before, so this load also has to replace its empty arrays. List 3 stays
  // empty between filled ones, which shows that a count of 0 does not shift the lists after it.
  ASSERT_EQ(LoadFrom(&sector, kwn::EnemySectorCpntRecordBytes(full), &refs), 1);
  const std::uint8_t counts[8] = {2, 2, 2, 0, 1, 3, 1, 1};
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(sector.m_au8Counts[i], counts[i]) << "list " << i;
  // List 1 holds the objects of list 0 in reverse, so this fails if the order is lost or the lists
  // are mixed up.
  EXPECT_EQ(sector.m_apLists[1][0], &b);
  EXPECT_EQ(sector.m_apLists[2][1], nullptr);
  EXPECT_EQ(sector.m_apLists[5][2], &c);
  EXPECT_EQ(sector.m_pReference, &b);
  EXPECT_EQ(sector.m_apLists[6][0], &c);
  EXPECT_EQ(sector.m_apLists[7][0], &a);

  // A count the stream cannot hold fails the load and keeps nothing.
  kwn::Bytes bad = kwn::EnemySectorCpntRecordBytes(full);
  bad[0] = 200;
  // The sector still holds the full lists here, so the failing load must drop them too, and the
  // single reference with them.
  EXPECT_EQ(LoadFrom(&sector, bad, &refs), 0);
  for (std::uint32_t i = 0; i < CKEnemySectorCpnt::kLists; ++i) EXPECT_EQ(sector.m_apLists[i], nullptr);
  EXPECT_EQ(sector.m_pReference, nullptr);
}

}  // namespace
