// The enemy group and the fight zone component: attack permissions, team colours, the goal
// counter's loops, kill counting, the active list, beacons, the rhythm zone's note hits and the
// component's record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/io/stream_memory.h"
#include "core/world/beacon_kluster.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/squad.h"
#include "game/enemies/zq_enemy.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/sound_activator.h"
#include "input_logic/counter.h"
#include "tests/support/byte_stream.h"
#include "tests/support/kwn_writer.h"

namespace {

// A goal counter loaded from its record: start, minimum, maximum, no loop limit, no events.
std::unique_ptr<CKIntegerCounter> MakeGoal(std::int32_t start, std::int32_t minimum, std::int32_t maximum) {
  kwn::KwnBytes record;
  record.I32(start).I32(minimum).I32(maximum).U32(0).U32(0).U32(0).U32(0);
  playcore_test::ByteStream in;
  auto goal = std::make_unique<CKIntegerCounter>();
  // A null answer covers both an unreadable record and a refused one; the tests check for it
  // before they use the counter.
  if (!in.Open(record.Take(), nullptr) || goal->Load(&in.m_Stream, kModeLevel) != 1) return nullptr;
  // Puts the value at the start number, so a goal made with (2, 0, 2) reads 2 before anything is
  // counted.
  goal->ResetCount();
  return goal;
}

// A group wired to a fight zone component, without a running game. Tests change the component's
// fields directly and may clear the group's pointer to it; the component and the enemies belong to
// the fixture.
class EnemyGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Cpnt.m_fAttackSpacing = 1.5f;
    m_Cpnt.m_u32MaxAttackers = 2;
    // Each kind alone may reach the total of 2, so when a third attack of a new kind is refused,
    // the reason is the total and not this limit.
    for (std::uint32_t& most : m_Cpnt.m_au32MaxKindAttackers) most = 2;
    m_Group.m_pComponent = &m_Cpnt;
  }
  // Registers an enemy with the group and returns a pointer that stays valid for the whole test.
  // The enemy's place in m_Enemies is the order of the calls, which some tests use as an index.
  CKHkZqEnemy* AddEnemy(std::uint8_t colour, CKGrpSquad* squad = nullptr) {
    m_Enemies.push_back(std::make_unique<CKHkZqEnemy>());
    CKHkZqEnemy* enemy = m_Enemies.back().get();
    enemy->m_u32ColourIndex = colour;
    enemy->m_pSquad = squad;
    EXPECT_TRUE(m_Group.AddActiveEnemy(enemy));
    return enemy;
  }

  CKGrpZqEnemy m_Group;
  CKZqFightZoneCpnt m_Cpnt;
  // The group's list works with raw pointers, so each enemy has its own heap block: growth of this
  // vector moves the owners and not the enemies.
  std::vector<std::unique_ptr<CKHkZqEnemy>> m_Enemies;
};

TEST_F(EnemyGroupTest, SecondAttackStartInOneFrameIsRefusedWhileSpacingRuns) {
  ASSERT_TRUE(m_Group.CanStartAttack(0));
  ASSERT_TRUE(m_Group.StartAttack(0));
  // A start sets the timer to the spacing of 1.5. One attacker is below both limits of 2, so only
  // the timer can refuse here.
  EXPECT_FALSE(m_Group.CanStartAttack(0)) << "the spacing keeps the second start out";
  EXPECT_FALSE(m_Group.CanStartAttack(1));
  m_Group.m_fAttackTimer = 0.0f;  // the spacing ran out
  ASSERT_TRUE(m_Group.CanStartAttack(1));
  m_Group.StartAttack(1);
  // Clearing the timer again leaves the total as the only reason for the next refusal, since
  // nobody attacks in band 2 yet.
  m_Group.m_fAttackTimer = 0.0f;
  EXPECT_FALSE(m_Group.CanStartAttack(2)) << "two attackers at most";
  // Ending an attack lowers the count of its band and the total. The timer is already 0, so band 2
  // opens at once.
  m_Group.EndAttack(1);
  EXPECT_TRUE(m_Group.CanStartAttack(2));
  EXPECT_EQ(m_Group.m_au32KindAttackers[1], 0u);

  // Bands past 2 and calls without a component are refused.
  EXPECT_FALSE(m_Group.CanStartAttack(3));
  // Start and end check the band on their own and do not rely on an earlier CanStartAttack; a band
  // past 2 would index outside the per-kind counters.
  EXPECT_FALSE(m_Group.StartAttack(255));
  EXPECT_FALSE(m_Group.EndAttack(3));
  // The limits and the spacing come from the component, so without one the group permits nothing.
  m_Group.m_pComponent = nullptr;
  EXPECT_FALSE(m_Group.CanStartAttack(0));
  EXPECT_FALSE(m_Group.StartAttack(0));
  EXPECT_FALSE(m_Group.EndAttack(0));
}

TEST_F(EnemyGroupTest, ChooseColourFromTheGlobalMixAndASquadRow) {
  const std::uint8_t mix[5] = {0, 30, 30, 40, 0};
  std::memcpy(m_Cpnt.m_au8GlobalMix, mix, sizeof(mix));
  // This enemy has colour 4, which the mix does not want, so its own colour does not push the
  // choice towards 1, 2 or 3.
  CKHkZqEnemy* first = AddEnemy(4);
  EXPECT_EQ(m_Group.ChooseColour(first), 3) << "n = 1: every share is 0, the largest wanted share wins";
  const std::uint8_t even[5] = {0, 40, 40, 20, 0};
  std::memcpy(m_Cpnt.m_au8GlobalMix, even, sizeof(even));
  EXPECT_EQ(m_Group.ChooseColour(first), 1) << "n = 1: equal wanted shares keep the lower colour";

  // Colour 1 is taken: of the colours nobody has yet, 2 is furthest below its share.
  AddEnemy(1);
  CKHkZqEnemy* third = AddEnemy(4);
  // Colours 2 and 3 are both absent and want 40 and 20, so 2 has the larger gap.
  EXPECT_EQ(m_Group.ChooseColour(third), 2);
  // The mix is now 0, 40, 0, 0, 0: an absent colour with a share of 0 is no candidate.
  m_Cpnt.m_au8GlobalMix[2] = 0;
  m_Cpnt.m_au8GlobalMix[3] = 0;
  EXPECT_EQ(m_Group.ChooseColour(third), 1) << "only colour 1 is wanted, though it is present";

  // Squad mix: only the squad's members count and the squad's row is wanted.
  CKGrpSquad squad;
  CKGrpSquad other;
  // From here the component's squad rows decide in place of the global mix.
  m_Cpnt.m_u8ColourMixMode = 1;
  CKZqFightZoneCpnt::ColourRow row;
  row.m_pSquad = &squad;
  row.m_au8Mix[2] = 50;
  row.m_au8Mix[3] = 50;
  m_Cpnt.m_ColourRows.push_back(row);
  AddEnemy(2, &squad);
  AddEnemy(3, &other);
  CKHkZqEnemy* fresh = AddEnemy(4, &squad);
  // The squad holds a 2 and the fresh 4. The only 3 belongs to the other squad; if it counted,
  // colour 3 would no longer be absent.
  EXPECT_EQ(m_Group.ChooseColour(fresh), 3) << "colour 3 is wanted and absent in the squad";
  m_Cpnt.AddSquad(&other);
  // Index 4 is the enemy of the other squad, the fifth one added.
  EXPECT_EQ(m_Group.ChooseColour(m_Enemies[4].get()), 4) << "a squad added at run time wants colour 4 only";
  // Removing the squad takes its row away, and the choice does not fall back to the global mix.
  m_Cpnt.RemoveSquad(&squad);
  EXPECT_EQ(m_Group.ChooseColour(fresh), CKGrpZqEnemy::kNoColour) << "no row: nothing wanted";
  m_Group.m_pComponent = nullptr;
  EXPECT_EQ(m_Group.ChooseColour(fresh), CKGrpZqEnemy::kNoColour);
}

TEST(FightZoneCpnt, DecreaseGoalWrapsWithItsLoops) {
  struct Case {
    std::int32_t value;
    std::uint32_t loops;
    std::int32_t n;
    std::int32_t wantValue;
    std::uint32_t wantLoops;
    bool wantReached;
    std::uint32_t wantUnderflows;
  };
  // Minimum 0, maximum 5.
  const Case cases[] = {
      {0, 1, 1, 4, 0, false, 1},  // at the minimum with a loop left: wraps to maximum - 1
      {0, 0, 1, 0, 0, true, 1},   // no loop left: stays at the minimum
      {5, 2, 1, 4, 1, false, 0},  // from exactly the maximum: one loop used up
      {2, 1, 2, 0, 1, true, 0},   // reaches the minimum
      {1, 3, 3, 3, 2, false, 1},  // past the minimum by 2 with loops: maximum - 2
  };
  // Past the minimum the value restarts from the maximum less the excess: 1 - 3 is 2 below 0, so 5
  // - 2 = 3, one loop is used and one underflow fires. Leaving the exact maximum uses a loop
  // without an underflow, and landing on the minimum reports the goal reached even with a loop
  // left.
  for (const Case& c : cases) {
    // A new counter for each case, because the underflow event keeps a running fire count.
    auto goal = MakeGoal(5, 0, 5);
    ASSERT_NE(goal, nullptr);
    goal->SetValue(c.value);
    goal->SetLoops(c.loops);
    CKZqFightZoneCpnt cpnt;
    cpnt.m_pGoalCounter = goal.get();
    EXPECT_EQ(cpnt.DecreaseGoal(c.n), c.wantReached) << "from " << c.value;
    EXPECT_EQ(goal->GetValue(), c.wantValue) << "from " << c.value;
    EXPECT_EQ(goal->GetLoops(), c.wantLoops) << "from " << c.value;
    EXPECT_EQ(goal->GetUnderflowEvents().GetFireCount(), c.wantUnderflows) << "from " << c.value;
  }
  // Without a goal counter there is nothing to reach.
  CKZqFightZoneCpnt none;
  EXPECT_FALSE(none.DecreaseGoal(1));
}

TEST_F(EnemyGroupTest, RemovedEnemiesCountAgainstTheGoalByZoneType) {
  auto goal = MakeGoal(2, 0, 2);
  ASSERT_NE(goal, nullptr);
  m_Cpnt.m_pGoalCounter = goal.get();
  CKHkZqEnemy* enemy = AddEnemy(4);
  m_Cpnt.m_u32ZoneType = CKZqFightZoneCpnt::kZonePlain;
  // The zone is set running by hand, so that the later stop can only come from the goal.
  m_Group.m_u32ZoneFlags = CKGrpZqEnemy::kZoneFlag;
  m_Group.OnEnemyRemoved(enemy);
  EXPECT_EQ(goal->GetValue(), 2) << "a plain zone counts no goal";
  m_Cpnt.m_u32ZoneType = CKZqFightZoneCpnt::kZoneKillCount;
  // The same enemy is reported twice to bring the goal from 2 to 1 and then 0. Each call counts,
  // with no check whether this enemy was counted before, so callers must report a removal once.
  m_Group.OnEnemyRemoved(enemy);
  EXPECT_TRUE(m_Group.IsZoneRunning());
  m_Group.OnEnemyRemoved(enemy);
  EXPECT_EQ(goal->GetValue(), 0);
  EXPECT_FALSE(m_Group.IsZoneRunning()) << "the goal reached stops the zone";

  // An ambusher's removal ends the ambush before the goal comes down, unless the zone runs.
  CKGrpSquad ambushers;
  // The goal is raised again, but the zone stays stopped from the step above, which is the state
  // this ambush case needs.
  goal->SetValue(2);
  m_Cpnt.m_u32ZoneType = CKZqFightZoneCpnt::kZoneAmbush;
  m_Cpnt.m_pAmbushSquad = &ambushers;
  enemy->m_pSquad = &ambushers;
  // True here does not mean that the goal is reached, as it does for DecreaseGoal: the value only
  // goes from 2 to 1.
  EXPECT_TRUE(m_Cpnt.CountKill(enemy));
  EXPECT_EQ(goal->GetValue(), 1);
  EXPECT_FALSE(m_Cpnt.CountKill(nullptr));
}

// Every member that leaves play killed is a kill, whatever the zone type and with no component;
// one lost (sent back unbeaten) is not. The hero's kills at once add theirs.
TEST_F(EnemyGroupTest, EveryKilledDepartureIsAKill) {
  CKHkZqEnemy* killed = AddEnemy(4);
  CKHkZqEnemy* lost = AddEnemy(4);
  // Both flags together mark an enemy that was killed; the stopped flag alone, on the next one,
  // marks an enemy that merely left play.
  killed->m_u32LifeFlags |= CKHkEnemy::kLifeStopped | CKHkEnemy::kLifeDoomed;
  lost->m_u32LifeFlags |= CKHkEnemy::kLifeStopped;
  m_Cpnt.m_u32ZoneType = CKZqFightZoneCpnt::kZonePlain;
  m_Group.OnEnemyRemoved(killed);
  m_Group.OnEnemyRemoved(lost);
  EXPECT_EQ(m_Group.m_u32CountedKills, 1u);
  m_Group.m_pComponent = nullptr;
  // The killed enemy is passed a second time and counts again, 1 to 2, while the null enemy after
  // it is ignored.
  m_Group.OnEnemyRemoved(killed);
  m_Group.OnEnemyRemoved(nullptr);
  EXPECT_EQ(m_Group.m_u32CountedKills, 2u) << "counted without a component too";
  // Adds to the same total: 2 + 3 = 5.
  m_Group.CountKills(3);
  EXPECT_EQ(m_Group.m_u32CountedKills, 5u);
}

TEST_F(EnemyGroupTest, PlainZoneHitsRaiseTheAlertForItsDuration) {
  m_Cpnt.m_fAlertDuration = 2.0f;
  CKHkZqEnemy* enemy = AddEnemy(4);
  // The hit does two things: it sets the running flag and loads the alert timer with the
  // component's duration.
  m_Group.OnEnemyHit(enemy);
  EXPECT_TRUE(m_Group.IsZoneRunning());
  EXPECT_FLOAT_EQ(m_Group.m_fAlertTimer, 2.0f);
  m_Cpnt.m_u32ZoneType = CKZqFightZoneCpnt::kZoneAmbush;
  // The first hit left the zone running; without this reset the last check could not tell an old
  // flag from a new one.
  m_Group.m_u32ZoneFlags = 0;
  m_Group.OnEnemyHit(enemy);
  EXPECT_FALSE(m_Group.IsZoneRunning()) << "an ambush zone runs only when its timer ends";
}

TEST_F(EnemyGroupTest, ActiveListRefusesAFiftyFirstAndRemovesBySwap) {
  for (std::uint32_t i = 0; i < CKGrpEnemy::kMaxActive; ++i) AddEnemy(4);
  CKHkZqEnemy extra;
  // The refused enemy is a local, and the unchanged count shows that the list took no pointer to
  // it.
  EXPECT_FALSE(m_Group.AddActiveEnemy(&extra));
  EXPECT_EQ(m_Group.GetActiveCount(), CKGrpEnemy::kMaxActive);
  m_Group.RemoveActiveEnemy(m_Enemies[3].get());
  EXPECT_EQ(m_Group.GetActiveCount(), CKGrpEnemy::kMaxActive - 1);
  // Removal does not keep the order. Code that removes while it walks the list by index must look
  // at the same index again.
  EXPECT_EQ(m_Group.GetActiveEnemy(3), m_Enemies.back().get()) << "the last entry fills the place";

  // The cone and radius queries.
  m_Group.RemoveActiveEnemy(nullptr);
  // The fourth enemy is already out of the list, so this loop also removes one that is absent. The
  // count of exactly 0 shows that such a call changes nothing.
  for (auto& enemy : m_Enemies) m_Group.RemoveActiveEnemy(enemy.get());
  ASSERT_EQ(m_Group.GetActiveCount(), 0u);
  CKHkZqEnemy* ahead = AddEnemy(4);
  ahead->m_Position = CKVector3{0.0f, 0.0f, 5.0f};
  // Origin, direction and then the cone's limit and the distance. The enemy stands 5 away on z,
  // straight along this direction, and 5 is below 6.
  EXPECT_TRUE(m_Group.AnyEnemyInCone(0, 0, 0, 0, 0, 1, 0.3f, 6.0f));
  EXPECT_FALSE(m_Group.AnyEnemyInCone(0, 0, 0, 1, 0, 0, 0.3f, 6.0f)) << "outside the cone";
  EXPECT_FALSE(m_Group.AnyEnemyInCone(0, 0, 0, 0, 0, 1, 0.3f, 5.0f)) << "not below the distance";
  // On x and z the enemy is 0.5 away, inside the radius of 1, although the heights differ by 100.
  EXPECT_TRUE(m_Group.AnyEnemyWithinRadius(0.0f, 100.0f, 4.5f, 1.0f)) << "y is not used";
  // The distance equals the radius of 5, and the limit itself is outside, as it is for the cone.
  EXPECT_FALSE(m_Group.AnyEnemyWithinRadius(0.0f, 0.0f, 0.0f, 5.0f));
}

TEST(EnemyGroup, BeaconsRoundTripAndShortBeaconsAreRefused) {
  std::uint8_t data[16];
  // Gives 1, 8, 15 up to 106: all different and none 0, so the buffer cleared later cannot match
  // by accident and a swapped byte shows.
  for (std::uint8_t i = 0; i < 16; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  CKBeaconEntry entry;
  entry.m_pData = data;
  entry.m_u32Count = 2;
  // Two beacons of 8 bytes make the 16 bytes that the write must produce.
  entry.m_u8BeaconSize = 8;
  CKGrpZqEnemy group;

  CKMemoryBlock block;
  block.Init(64, 64);
  CKMemoryStream out;
  out.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(out.Open(&block, 0, 0));
  CKBeaconReadRecord record{&out, &entry, 2, 0, CKBeaconKluster::GetBeaconCursor(&entry)};
  ASSERT_EQ(group.HandleMessage(CKBeaconReadRecord::kMessageWrite, &record), 0);
  // The handler counts the record's own field down past 0, so a record is used up by one message
  // and has to be filled again, as is done before each later one.
  EXPECT_EQ(record.m_u32Count, 0xFFFFFFFFu);
  ASSERT_EQ(out.Tell(), 16);
  // The bytes are copied out before the stream closes, so the read below does not depend on the
  // block.
  const kwn::Bytes written(block.GetData(), block.GetData() + 16);
  out.Close();

  // The beacon buffer is cleared, so matching bytes can come only from the read.
  std::memset(data, 0, sizeof(data));
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(written, nullptr));
  record = {&in.m_Stream, &entry, 2, 0, CKBeaconKluster::GetBeaconCursor(&entry)};
  ASSERT_EQ(group.HandleMessage(CKBeaconReadRecord::kMessage, &record), 0);
  EXPECT_EQ(std::memcmp(written.data(), data, 16), 0);

  entry.m_u8BeaconSize = 6;
  record = {&in.m_Stream, &entry, 2, 0, CKBeaconKluster::GetBeaconCursor(&entry)};
  // The answer 1 means refused, where the two messages above answered 0.
  EXPECT_EQ(group.HandleMessage(CKBeaconReadRecord::kMessage, &record), 1) << "beacons under 8 bytes";
  EXPECT_EQ(group.HandleMessage(0x1002, &record), 1);
}

TEST_F(EnemyGroupTest, RhythmZoneHitsReachBothActivatorsWhichKeepTheirOwnHeros) {
  CKHkZqHero heroA;  // the two strikers, each leading for its player
  CKHkZqHero heroB;
  // The second hero gets a team and leader index of its own, so that the two strikers count as
  // different players.
  heroB.m_teamIndex = heroB.m_leaderIndex = 1;
  CKHkZqSoundActivator activators[2];
  CKHkZqHero* users[2] = {&heroA, &heroB};
  for (int i = 0; i < 2; ++i) {
    activators[i].m_Melodies = {{{5, 9}, {0.1f, 0.1f}}};  // note groups 1, 2
    activators[i].m_u8MelodyCount = 1;
    // An activator that is not running would not be listening, and its 0 hits would prove nothing.
    activators[i].m_u32Flags |= CKHkZqSoundActivator::kRunning;  // listening
    activators[i].m_pUser = users[i];
  }
  // The group passes a rhythm hit to both activators, and each one decides by its own m_pUser
  // whether the hit is meant for it.
  m_Group.SetSoundActivators(&activators[0], &activators[1]);
  m_Cpnt.m_u32ZoneType = CKZqFightZoneCpnt::kZoneRhythmColours;
  // Colour 1 fits the first note of the melody, which is in group 1.
  CKHkZqEnemy* enemy = AddEnemy(1);
  // The last attacker stored on the enemy says whose hit it is; OnEnemyHit itself gets only the
  // enemy.
  enemy->m_pLastAttacker = &heroA;
  m_Group.OnEnemyHit(enemy);
  EXPECT_EQ(activators[0].m_u8Hits, 1) << "the striker's activator hears its note";
  EXPECT_EQ(activators[1].m_u8Hits, 0) << "the other keeps only its own hero's hits";
  enemy->m_u32ColourIndex = 4;
  m_Group.OnEnemyHit(enemy);
  EXPECT_EQ(activators[0].m_u8Hits, 1) << "colour 4 sounds no note";
  // The activators are locals and end before the fixture's group does, so the group must let go of
  // its pointers here.
  m_Group.SetSoundActivators(nullptr, nullptr);
}

TEST(FightZoneCpnt, RecordLoadsAndTooManyColourRowsFail) {
  // The stated number of rows and the number really written are separate, so one builder makes
  // both a sound record and one whose count lies.
  auto record = [](std::uint32_t rows, std::uint32_t rowsWritten) {
    kwn::KwnBytes bytes;
    bytes.U32(2).F32(3.0f).U8(1);
    for (int i = 0; i < 5; ++i) bytes.NullRef();
    bytes.U32(0).F32(4.5f).U32(0).U32(0);
    for (int i = 0; i < 3; ++i) bytes.NullRef();
    bytes.F32(6.0f).F32(30.0f).F32(1.0f).F32(8.0f).U8(7).U8(1).U8(10).U8(20).U8(30).U8(40).U8(0);
    bytes.U32(rows);
    // A row is a squad reference and five shares, one for each colour.
    for (std::uint32_t r = 0; r < rowsWritten; ++r) bytes.NullRef().U8(0).U8(0).U8(50).U8(50).U8(0);
    bytes.NullRef().F32(1.5f).U32(2).U32(2).U32(1).U32(1);
    return bytes.Take();
  };
  {
    playcore_test::ByteStream in;
    ASSERT_TRUE(in.Open(record(1, 1), nullptr));
    CKZqFightZoneCpnt cpnt;
    ASSERT_EQ(cpnt.Load(&in.m_Stream, kModeLevel), 1);
    EXPECT_EQ(cpnt.m_u32ZoneType, 2u);
    // The component's fields use values that differ from their neighbours, so a field read too
    // early or too late would show up in one of these checks.
    EXPECT_FLOAT_EQ(cpnt.GetLeadershipDelay(), 4.5f);
    EXPECT_FLOAT_EQ(cpnt.m_fAmbushDuration, 8.0f);
    EXPECT_EQ(cpnt.m_u8EnemyOption, 7);
    EXPECT_EQ(cpnt.m_au8GlobalMix[3], 40);
    ASSERT_EQ(cpnt.m_ColourRows.size(), 1u);
    EXPECT_EQ(cpnt.m_ColourRows[0].m_au8Mix[3], 50);
    EXPECT_FLOAT_EQ(cpnt.m_fAttackSpacing, 1.5f);
    EXPECT_EQ(cpnt.m_au32MaxKindAttackers[2], 1u);
  }
  playcore_test::ByteStream in;
  // A row has at least its five share bytes, so 1000 rows need over 5000 bytes, far more than one
  // row and the closing values provide.
  ASSERT_TRUE(in.Open(record(1000, 1), nullptr));
  CKZqFightZoneCpnt cpnt;
  EXPECT_EQ(cpnt.Load(&in.m_Stream, kModeLevel), 0) << "rows past the record";
}

TEST(EnemyGroup, HitDefinitionsCarryTheExtraWordAndThePerKindTables) {
  CKGrpZqEnemy group;
  kwn::KwnBytes bytes;
  // The three floats are the push, so z is -2; the single byte is the damage and the last word,
  // 77, is the extra one.
  bytes.U32(1).U32(2).F32(0.5f).F32(1.0f).F32(-2.0f).U32(3).U32(4).U32(5).U32(6).U8(9).U32(77);
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(bytes.Take(), nullptr));
  // The definition comes from the group itself, so it has room for the extra word that this
  // group's loader writes into it.
  auto definition = group.CreateHitDefinition();
  ASSERT_TRUE(group.LoadHitDefinition(&in.m_Stream, definition.get()));
  EXPECT_FLOAT_EQ(definition->m_vPush.z, -2.0f);
  EXPECT_EQ(definition->m_u8Damage, 9);
  EXPECT_EQ(definition->m_u32Extra, 77u);
  // The first load consumed the whole record, so a second one fails at once.
  EXPECT_FALSE(group.LoadHitDefinition(&in.m_Stream, definition.get())) << "the stream is used up";
  EXPECT_EQ(group.GetHitDefinition(-1), nullptr);
  // Loading into a definition made by hand does not register it: index 0 is still empty, and -1 is
  // refused instead of used as an index.
  EXPECT_EQ(group.GetHitDefinition(0), nullptr);

  // The tables are symmetric around kind 2, which is the only one without hit spheres.
  const std::uint32_t bones[] = {7, 5, 3, 5, 7}, spheres[] = {2, 2, 0, 2, 2}, trails[] = {3, 3, 1, 3, 3};
  for (std::uint32_t kind = 0; kind < 5; ++kind) {
    EXPECT_EQ(group.GetBoneCount(kind), bones[kind]);
    EXPECT_EQ(group.GetHitSphereCount(kind), spheres[kind]);
    EXPECT_EQ(group.GetTrailCount(kind), trails[kind]);
  }
  CKMatrix untouched;
  // The fill pattern is neither zero nor an identity matrix, so a write of either of these common
  // defaults would be noticed.
  std::memset(&untouched, 0x5A, sizeof(untouched));
  CKMatrix out = untouched;
  group.GetAnchorMatrix(4, &out);
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof(out)), 0) << "index 4 leaves the matrix";
  EXPECT_EQ(group.GetZoneComponentTypeId(), CKZqFightZoneCpnt::kTypeId);
}

}  // namespace

namespace {

TEST_F(EnemyGroupTest, ZoneActivationAndTheZoneFlagMessages) {
  auto goal = MakeGoal(3, 0, 3);
  ASSERT_NE(goal, nullptr);
  // The goal starts away from its start value of 3, so the restart on activation can be seen.
  goal->SetValue(1);
  CKZqFightZoneCpnt killCount;
  killCount.m_u32ZoneType = CKZqFightZoneCpnt::kZoneKillCount;
  killCount.m_u8ColourFlag = 1;
  killCount.m_pGoalCounter = goal.get();
  CKGrpFightZone zone;
  zone.m_pComponent = &killCount;
  // With no component set beforehand, the activation has to take it from the zone. The timer of 4
  // in the next line likewise makes its reset visible.
  m_Group.m_pComponent = nullptr;
  m_Group.m_fAttackTimer = 4.0f;
  m_Group.OnFightZoneActivated(&zone);
  EXPECT_EQ(m_Group.GetCurrentZone(), &zone);
  EXPECT_TRUE(m_Group.IsZoneRunning()) << "a kill-count zone runs from its activation";
  EXPECT_TRUE(m_Group.IsColourFlagSet());
  EXPECT_EQ(goal->GetValue(), 3) << "the goal starts again";
  EXPECT_EQ(m_Group.m_fAttackTimer, 0.0f);
  // Drops the zone and its component and stops the zone. Both are locals of this test, so the
  // group must not keep pointers to them.
  m_Group.OnFightZoneDeactivated(&zone);
  EXPECT_EQ(m_Group.GetCurrentZone(), nullptr);
  EXPECT_EQ(m_Group.GetZoneComponent(), nullptr);
  EXPECT_FALSE(m_Group.IsZoneRunning());

  // The deactivation cleared the component, so the message checks get the fixture's one.
  m_Group.m_pComponent = &m_Cpnt;
  m_Group.m_fAlertTimer = 2.0f;
  // The flag messages take a pointer to one byte: 1 sets the flag and 0 clears it.
  std::uint8_t on = 1, off = 0;
  EXPECT_EQ(m_Group.HandleMessage(CKGrpZqEnemy::kMsgSetZoneFlag, &on), 0);
  EXPECT_TRUE(m_Group.IsZoneRunning());
  EXPECT_EQ(m_Group.HandleMessage(CKGrpZqEnemy::kMsgSetZoneFlag, &off), 0);
  EXPECT_FALSE(m_Group.IsZoneRunning());
  // Switching the zone off also ends a pending alert, here with 2 seconds left.
  EXPECT_EQ(m_Group.m_fAlertTimer, 0.0f);
  EXPECT_EQ(m_Group.HandleMessage(CKGrpZqEnemy::kMsgSetColourFlag, &on), 0);
  EXPECT_TRUE(m_Group.IsColourFlagSet());
  // This message needs its data and answers 1 to a null pointer, while the ignored message answers
  // 0 without looking at any.
  EXPECT_EQ(m_Group.HandleMessage(CKGrpZqEnemy::kMsgSetAmbushPause, nullptr), 1);
  EXPECT_EQ(m_Group.HandleMessage(CKGrpZqEnemy::kMsgIgnored, nullptr), 0);
}

}  // namespace
