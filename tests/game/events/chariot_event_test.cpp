// The chariot race and its chariots on the real game manager and hero team: the records (read
// field by field, saved back, refused when cut or when the piece sequence is unsound), the
// messages, the computer driver's turn, rams, leaps, pushes, damage, wrecks, the results, the
// track's loop and the targets, with scripted input and a seeded generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/math/vec3_ops.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/events/chariot.h"
#include "game/events/chariot_race.h"
#include "game/enemies/projectile_lock.h"
#include "physics/collision/contact_report.h"
#include "render/bounding_volume.h"
#include "tests/support/byte_stream.h"
#include "tests/support/crumbly_zone_writer.h"
#include "tests/support/list_refs.h"
#include "tests/support/lock_kwn_writer.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/crumbly_zone.h"
#include "input_logic/input_block.h"
#include "game/common/game_utils.h"
#include "gfx/world/anim.h"
#include "render/anim_controller.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_node.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/test_event.h"

namespace {

using namespace chariot;

// A block held while the test says so.
class ChariotTestBlock : public CKInputBlock {
  K_CLASS(ChariotTestBlock, CKInputBlock, kFamilyLogic, 3040)
 public:
  // A block succeeds for as long as m_bDown is set, so a test that wants a single press has to
  // clear the flag again after a frame.
  bool HasSucceeded() override { return m_bDown; }
  void Start() override { m_u8Registered = 1; }
  void Stop() override {}
  void Update(float) override {}
  bool m_bDown = false;
};

// The steering actions 10 and 11 and the target buttons come from the test.
class ChariotTestGame : public CKZqGameManager {
 public:
  // Unknown players and actions read as released instead of running past the table. Values go from
  // 0 to 255, as for an analogue stick.
  std::uint8_t GetActionState(std::uint32_t action, std::uint8_t player) override {
    return player < 2 && action < 32 ? m_au8Actions[player][action] : 0;
  }
  std::uint8_t m_au8Actions[2][32] = {};
};

constexpr float kChariotStep = 1.0f / 60.0f;

// Wires one race and two chariots to the real manager by hand, in place of loading a level. The
// chariots, blocks, nodes and zones point at one another, so SetUp fills all the links before
// AfterLoad, and TearDown clears them before the objects go.
struct ChariotRace : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    SeedRandom(7);
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
    // Equal weights of 1 keep the hit scores plain and free of zero factors.
    for (std::uint32_t& weight : m_Game.m_aReferenceRows) weight = 1;
    // The race hangs in hook slot 8 and the event index names the same slot; the two have to agree
    // for the manager to treat this race as the running event.
    m_Game.m_apEventHooks[8] = &m_Race;
    m_Game.m_u8EventIndex = 8;
    CKHkZendraGameChar& r = m_Race;
    r.m_vStart = CKVector3{0.0f, 0.0f, 0.0f};
    r.m_fTimeLimit = 60.0f;
    r.m_fTrackSpeed = 30.0f;
    r.m_fHalfWidth = 1.0f;
    r.m_fDepthWindow = 2.0f;
    r.m_fLashTime = 1.0f;
    r.m_fSlowMotion = 0.5f;
    r.m_fFlightAmplitude = 2.0f;
    r.m_fFlightFrequency = 1.0f;
    r.m_fEndTime = 1.0f;
    r.m_fWreckCameraTime = 0.5f;
    r.m_fSpawnMin = r.m_fSpawnMax = 1000.0f;  // no spawns unless a test asks
    for (auto& band : r.m_aLeapBands) band.m_fDuration = 0.5f;
    for (std::uint8_t p = 0; p < 2; ++p) {
      CKHkChar& c = m_Car[p];
      r.m_apChariots[p] = &c;
      c.m_u8PlayerIndex = p;
      // Each chariot is the other's opponent: 1 - p turns 0 into 1 and 1 into 0.
      c.m_pOther = &m_Car[1 - p];
      c.m_pRace = &r;
      c.m_fSteerGain = 10.0f;
      c.m_fSteerRate = 100.0f;
      c.m_fRamSpeed = 20.0f;
      c.m_fRamRate = 200.0f;
      c.m_fStiffness = 200.0f;
      c.m_fDamping = 20.0f;
      c.m_fClashSpeed = 5.0f;
      c.m_fContactDistance = 2.6f;
      c.m_fMinimumGap = 2.5f;
      c.m_fDodgeWindow = 3.0f;
      c.m_fTiltLimit = 10.0f;
      c.m_fLeapPivotHeight = 2.0f;
      c.m_fPushFactor = 5.0f;
      c.m_fShoveFactor = 15.0f;
      c.m_fPushDecay = c.m_fShoveDecay = c.m_fClashPushDecay = 10.0f;
      c.m_u8RepeatCount = 1;
      // Indexed by damage kind: an obstacle costs 10, a clash 5, and kind 6 gives back 25 instead
      // of taking it.
      const float damage[kDamageKinds] = {10.0f, 20.0f, 5.0f, 8.0f, 15.0f, 30.0f, 25.0f};
      std::copy(damage, damage + kDamageKinds, c.m_afDamage);
      // Makes two nodes per chariot. The first becomes node 1; the second is still the last in
      // m_Nodes after the loop and becomes the body of all the looks, a sharing that the test with
      // two leaders relies on.
      for (std::uint8_t n : {std::uint8_t{1}, std::uint8_t{2}}) {
        m_Nodes.push_back(new CNode());
        if (n == 1) c.m_apNodes[1] = m_Nodes.back();
      }
      for (CKHkChar::Look& look : c.m_aLooks) look.m_pBody = m_Nodes.back();
      for (std::uint8_t b = 0; b < CKHkChar::kBlocks; ++b) c.m_apBlocks[b] = &m_Blocks[p][b];
      // Runs after the links are set, since it prepares the chariot from them. A failure here ends
      // SetUp at once.
      ASSERT_EQ(c.AfterLoad(kModeLevel), 1);
      c.m_u32Flags &= ~kLifeOwnerOff;  // its sector announced: the race resets it at 0x955
    }
  }
  void TearDown() override {
    // The blocks are members of this fixture, so the chariots must let go of them before both are
    // destroyed.
    for (CKHkChar& c : m_Car)
      for (CKInputBlock*& block : c.m_apBlocks) block = nullptr;
    // The heroes' node pointers are cleared before the nodes are deleted below.
    for (CKHkZqHero* hero : m_Heroes) hero->m_pNode = nullptr;
    for (CNode* node : m_Nodes) node->DeletingDestructor(kDeleteFree);
    for (CKHkCrumblyZone* zone : m_Zones) delete zone;
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apEventHooks[8] = nullptr;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = nullptr;
    // The directory outlives this fixture, so it must not keep the address of m_Game.
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
  }
  // The entries say which of the three heroes are led by a player. With one leader the computer
  // drives chariot 2, with two leaders each chariot reads its own player.
  void Team(std::vector<bool> leaders) {
    MakeTeam(0, 3, leaders);
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
  }
  // 0x955 then 0x952: both chariots driving.
  void Go() {
    m_Race.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr);
    m_Race.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  }
  // The race steps before the chariots and with the same time, so a change the race makes to a
  // chariot is seen by that chariot within the same frame.
  void Frame() {
    m_fTime += kChariotStep;
    m_Race.Step(m_fTime, kChariotStep);
    for (CKHkChar& c : m_Car) c.Step(m_fTime, kChariotStep);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // The sign selects action 10 or 11 and the other one is released, so a new call fully replaces
  // the last. Values must stay within -255 to 255, since the size is stored in a byte: -255 gives
  // 255 on action 11.
  void Steer(std::uint8_t player, int value) {
    m_Game.m_au8Actions[player][10] = value > 0 ? static_cast<std::uint8_t>(value) : 0;
    m_Game.m_au8Actions[player][11] = value < 0 ? static_cast<std::uint8_t>(-value) : 0;
  }
  // Adds a zone to the race and returns it; the fixture deletes it in TearDown. The kind goes into
  // a single stored byte, so it must fit in 8 bits.
  CKHkCrumblyZone* Zone(std::uint16_t kind) {
    m_Zones.push_back(new CKHkCrumblyZone());
    CKHkCrumblyZone* zone = m_Zones.back();
    zone->m_au8Stored[0] = static_cast<std::uint8_t>(kind);
    m_Nodes.push_back(new CNode());
    zone->m_pIntactNode = m_Nodes.back();
    zone->m_u16MaxHitPoints = zone->m_u16HitPoints = 1;
    // An obstacle's index is shared by these three lists, so they have to grow together. Tests put
    // the same index into m_Active; the first zone made is 0.
    m_Race.m_Obstacles.push_back(m_Zones.back());
    m_Race.m_afAlpha.push_back(0.0f);
    m_Race.m_afAlphaFloor.push_back(0.0f);
    return m_Zones.back();
  }

  ChariotTestGame m_Game;
  // Built from m_Game, so it is declared after it.
  playcore_test::TestEventCentre m_Centre{&m_Game};
  CKHkZendraGameChar m_Race;
  CKHkChar m_Car[2];
  ChariotTestBlock m_Blocks[2][CKHkChar::kBlocks];
  std::vector<CNode*> m_Nodes;
  std::vector<CKHkCrumblyZone*> m_Zones;
  float m_fTime = 0.0f;
};

// ---- records ----

kwn::Bytes ChariotRecord() {
  // Builds a record in which the values count upwards, so that a field read at the wrong place
  // gets a visibly wrong number.
  kwn::KwnBytes b;
  b.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();  // the hook's record
  for (int f = 1; f <= 20; ++f) b.F32(static_cast<float>(f));
  // Three single bytes follow the first 20 floats: the repeat count 3, the player index 1, and a
  // 9.
  b.U8(3).U8(1).U8(9);
  for (int f = 24; f <= 27; ++f) b.F32(static_cast<float>(f));
  for (int d = 0; d < 7; ++d) b.F32(100.0f + d);
  for (int f = 29; f <= 32; ++f) b.F32(static_cast<float>(f));
  for (int level = 0; level < 3; ++level) {
    // A level is 12 floats, 9 bytes and 9 floats: 48 + 9 + 36 = 93 bytes. The values carry the
    // level in their hundreds or tens, so float 11 of level 1 is 111, byte 8 of level 2 is 28 and
    // the last float of level 2 is 258.
    for (int f = 0; f < 12; ++f) b.F32(level * 100.0f + f);
    for (int c = 0; c < 9; ++c) b.U8(static_cast<std::uint8_t>(level * 10 + c));
    for (int f = 0; f < 9; ++f) b.F32(level * 100.0f + 50.0f + f);
  }
  // The 145 references are all null, so the record loads without any other object present.
  for (int r = 0; r < 2 + 5 + 12 + 28 + 6 * 9 + 2 + 42; ++r) b.NullRef();
  return b.Take();
}

TEST_F(ChariotRace, TheChariotReadsItsRecordFieldByFieldSavesItBackAndRefusesACutOne) {
  CKHkChar chariot;
  const kwn::Bytes record = ChariotRecord();
  ASSERT_EQ(LoadFrom(chariot, record), 1);
  EXPECT_EQ(chariot.m_fSteerGain, 1.0f);
  EXPECT_EQ(chariot.m_fWreckDrift2, 20.0f);
  EXPECT_EQ(chariot.m_u8RepeatCount, 3);
  EXPECT_EQ(chariot.m_u8PlayerIndex, 1);
  EXPECT_EQ(chariot.m_fAlphaFadeRate, 27.0f);
  EXPECT_EQ(chariot.m_afDamage[6], 106.0f);
  EXPECT_EQ(chariot.m_fShoveDecay, 32.0f);
  EXPECT_EQ(chariot.m_aLevels[0].m_fDamageFactor, 0.0f);
  EXPECT_EQ(chariot.m_aLevels[1].m_fUnused44, 111.0f);
  EXPECT_EQ(chariot.m_aLevels[2].m_au8Chances[kChanceShove], 28);
  EXPECT_EQ(chariot.m_aLevels[2].m_fBonusLookAhead, 258.0f) << "93 bytes a level";
  // The expected bytes leave out the hook's part at the front of the record, since SaveOf is
  // compared from the chariot's own fields on.
  kwn::Bytes expected(record.begin() + herotest::kHookBase, record.end());
  EXPECT_EQ(SaveOf(chariot), expected);
  // One byte short tests the very end, and the larger cuts end the record further in. Each must be
  // refused as a whole.
  for (std::size_t cut : {std::size_t{1}, std::size_t{200}, record.size() / 2}) {
    kwn::Bytes shorter(record.begin(), record.end() - static_cast<std::ptrdiff_t>(cut));
    CKHkChar partial;
    EXPECT_EQ(LoadFrom(partial, shorter), 0) << cut << " bytes short";
  }
  kwn::Bytes badPlayer = record;
  // Skips the hook's part, 20 floats and the repeat count to reach the player index. There are two
  // chariots, so 2 is the first index out of range.
  badPlayer[herotest::kHookBase + 20 * 4 + 1] = 2;
  CKHkChar other;
  EXPECT_EQ(LoadFrom(other, badPlayer), 0) << "player index 2";
}

// The race's record with `n` pieces a slot, the sequence and the loop; `k` obstacles.
kwn::Bytes RaceRecord(std::uint32_t n, const std::vector<std::uint32_t>& sequence, std::uint32_t loopStart,
                      std::uint32_t loopEnd, std::uint32_t k = 0, std::uint32_t claimedK = 0xFFFFFFFF) {
  // The default for claimedK means that the written count equals k. Any other value makes the
  // record claim more obstacles than it holds.
  kwn::KwnBytes b;
  b.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();
  for (int v = 0; v < 1 + 2 + 2; ++v) b.F32(1.0f).F32(2.0f).F32(3.0f);  // start, fixed and target cameras
  for (int band = 0; band < 3; ++band) {
    for (int v = 0; v < 4; ++v) b.F32(0.0f).F32(0.0f).F32(0.0f);
    b.F32(0.5f);
  }
  for (int v = 0; v < 4; ++v) b.F32(0.0f).F32(0.0f).F32(0.0f);
  b.F32(2.0f);  // wreck camera time
  for (int v = 0; v < 4; ++v) b.F32(0.0f).F32(0.0f).F32(0.0f);
  // Holds the track speed of 20 and, after two more floats, the loop's start and end; the byte 30
  // is the edge chance.
  b.F32(3.0f).F32(0.5f).F32(20.0f).U32(loopStart).U32(loopEnd).F32(1.0f).F32(2.0f).U8(40).U8(30);
  for (int f = 16; f <= 24; ++f) b.F32(static_cast<float>(f));  // lanes, reach, window, flight
  b.U8(5);
  for (int f = 24; f <= 36; ++f) b.F32(static_cast<float>(f));
  b.NullRef().NullRef().NullRef();
  b.U32(n);
  // Six slots with two references for each of the n pieces, so the count n decides how much is
  // read here.
  for (std::uint32_t r = 0; r < 6 * 2 * n; ++r) b.NullRef();
  b.U32(static_cast<std::uint32_t>(sequence.size()));
  for (std::uint32_t piece : sequence) b.U32(piece);
  b.U32(claimedK == 0xFFFFFFFF ? k : claimedK);
  for (std::uint32_t r = 0; r < k; ++r) b.NullRef();
  for (int r = 0; r < 2 + 3 + 1 + 1 + 5 + 1 + 23 + 4 + 2 + 8 + 1; ++r) b.NullRef();
  // Seven empty event lists. They take 28 bytes in the record and nothing in a save, which the
  // comparison after loading has to allow for.
  for (int list = 0; list < 7; ++list) b.U32(0);
  b.NullRef().F32(10.0f).F32(30.0f).F32(60.0f);
  return b.Take();
}

TEST_F(ChariotRace, TheRaceReadsItsRecordAndRefusesAnUnsoundSequenceOrCount) {
  const std::vector<std::uint32_t> sequence = {0, 1, 0, 1, 0, 1, 0, 1};
  CKHkZendraGameChar race;
  // The loop runs from 2 to 7, and 7 is the last index of the eight entries, the highest end that
  // is accepted.
  const kwn::Bytes record = RaceRecord(2, sequence, 2, 7, 3);
  ASSERT_EQ(LoadFrom(race, record), 1);
  EXPECT_EQ(race.m_vStart.y, 2.0f);
  EXPECT_EQ(race.m_fWreckCameraTime, 2.0f);
  EXPECT_EQ(race.m_fTrackSpeed, 20.0f);
  EXPECT_EQ(race.m_u32LoopEnd, 7u);
  EXPECT_EQ(race.m_u8EdgeChance, 30);
  EXPECT_EQ(race.m_u8BurstCount, 5);
  EXPECT_EQ(race.m_fTargetFade, 36.0f);
  EXPECT_EQ(race.m_u32Pieces, 2u);
  EXPECT_EQ(race.m_Sequence, sequence);
  EXPECT_EQ(race.m_Obstacles.size(), 3u);
  EXPECT_EQ(race.m_afLeadThresholds[2], 60.0f);
  // Cuts the 28 bytes of event lists out of the expected record and joins on the last 16 bytes, a
  // reference and the three lead thresholds.
  kwn::Bytes expected(record.begin() + herotest::kHookBase, record.end() - 4 * 4 - 7 * 4);
  expected.insert(expected.end(), record.end() - 4 * 4, record.end());
  EXPECT_EQ(SaveOf(race), expected) << "the same fields, the event lists as nothing";

  struct Bad {
    std::uint32_t pieces;
    std::vector<std::uint32_t> sequence;
    std::uint32_t loopStart, loopEnd;
    const char* what;
  };
  // Each row breaks a single rule and keeps the others: pieces below n, a loop end inside the
  // sequence, a start not above the end, and an end of at least 5. The last rule matters because
  // the race later jumps to loop end - 5, which would wrap for an unsigned 4.
  const Bad bad[] = {
      {2, {0, 1, 2, 0, 1, 0}, 0, 5, "a piece index at n"},
      {2, {0, 1, 0, 1, 0, 1}, 0, 6, "a loop end at the sequence's length"},
      {2, {0, 1, 0, 1, 0, 1, 0}, 6, 5, "a loop start above the loop end"},
      {2, {0, 1, 0, 1, 0, 1}, 0, 4, "a loop end below 5"},
  };
  for (const Bad& b : bad) {
    CKHkZendraGameChar refused;
    EXPECT_EQ(LoadFrom(refused, RaceRecord(b.pieces, b.sequence, b.loopStart, b.loopEnd)), 0) << b.what;
  }
  CKHkZendraGameChar overrun;
  // The record claims 0x10000000 obstacles and holds none, so the count has to be checked against
  // the remaining bytes before room is made for it.
  EXPECT_EQ(LoadFrom(overrun, RaceRecord(2, sequence, 2, 7, 0, 0x10000000)), 0) << "k beyond the bytes left";
  for (std::size_t cut : {std::size_t{1}, record.size() / 2}) {
    CKHkZendraGameChar partial;
    EXPECT_EQ(LoadFrom(partial, kwn::Bytes(record.begin(), record.end() - static_cast<std::ptrdiff_t>(cut))), 0);
  }
}

// ---- messages and types ----

TEST_F(ChariotRace, TypesAndMessages) {
  // Each object must answer to its own type id and to those of its bases, since callers select
  // objects by any of them.
  for (const TypeId type : {8578u, 3458u, 1022u, 766u, 12u, 2u}) EXPECT_TRUE(m_Car[0].IsKindOf(type)) << type;
  for (const TypeId type : {8514u, 9474u, 3458u}) EXPECT_TRUE(m_Race.IsKindOf(type)) << type;
  EXPECT_EQ(m_Car[0].HandleMessage(0x940, nullptr), CKHkZendraGame::kAnswerNoHero);
  EXPECT_EQ(m_Race.HandleMessage(0x940, &m_Car[0]), 1) << "the race leaves 0x940 unhandled";
  // 0x957 stops the race's work and 0x956 starts it again. Both answer 1, the same as the
  // unhandled message at the end, so the answer does not tell whether a message was known.
  EXPECT_EQ(m_Race.HandleMessage(0x957, nullptr), 1);
  EXPECT_FALSE(m_Race.m_bWork);
  EXPECT_EQ(m_Race.HandleMessage(0x956, nullptr), 1);
  EXPECT_TRUE(m_Race.m_bWork);
  EXPECT_EQ(m_Race.HandleMessage(0x2666, nullptr), 1);
}

TEST_F(ChariotRace, AProjectileHitHealsKind6UpTo100AndNotAWreck) {
  Team({true, false, false});
  Go();
  m_Car[0].m_fHealth = 50.0f;
  EXPECT_EQ(m_Car[0].HandleMessage(CKHkChar::kMsgProjectileHit, nullptr), 0);
  EXPECT_EQ(m_Car[0].m_fHealth, 75.0f);
  m_Car[0].HandleMessage(CKHkChar::kMsgProjectileHit, nullptr);
  EXPECT_EQ(m_Car[0].m_fHealth, 100.0f);
  // Sets a wreck by hand. Healing it would bring back a chariot after the result of the race was
  // settled, so its health must stay at 0.
  m_Car[0].m_fHealth = 0.0f;
  m_Car[0].m_u8DriveState = kDriveWrecked;
  m_Car[0].HandleMessage(CKHkChar::kMsgProjectileHit, nullptr);
  EXPECT_EQ(m_Car[0].m_fHealth, 0.0f);
}

// A locked projectile the chariot shot touches its target: the chariot hears
// the hit through the projectile's sphere and heals as for any projectile hit.
TEST_F(ChariotRace, ALockedProjectileTouchingItsTargetReachesTheChariot) {
  // A contact between the two volumes the test names, always valid and marked as a projectile
  // contact, so that no collision pass is needed.
  class Touch final : public CKContactReport {
   public:
    CKBoundingVolume* GetFirstVolume() const override { return m_pSphere; }
    CKBoundingVolume* GetSecondVolume() const override { return m_pOther; }
    bool HasContactData() const override { return true; }
    std::int32_t IsProjectileContact() const override { return 1; }
    CKBoundingVolume* m_pSphere = nullptr;
    CKBoundingVolume* m_pOther = nullptr;

   protected:
    std::uint8_t GetContactIndex() const override { return 100; }
  };
  Team({true, false, false});
  Go();
  kwn::BallisticRecord record;
  record.groundTest = 0;
  record.nodes.push_back(kKwnNullRef);
  playcore_test::ListRefs refs;
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(kwn::TargetLockRecordBytes(record, {}), &refs));
  CKProjectileTypeTargetLock type;
  ASSERT_EQ(type.Load(&stream.m_Stream, kModeLevel), 1);
  CKHkChar& target = m_Car[1];
  // Chariot 0 is the shooter and chariot 1 the target. The hit has to be credited to the shooter,
  // which is why the health checked later is that of chariot 0.
  ASSERT_TRUE(type.LaunchEx({0, 1, 0}, {0, 0, 1}, 5.0f, &m_Car[0], &target, nullptr));
  CKDynBSphereProjectile sphere;
  CKBoundingSphere targetVolume;
  // The sphere belongs to the shooter; this link is how the hit finds its way back to chariot 0.
  sphere.m_pOwner = &m_Car[0];
  targetVolume.m_pOwner = &target;
  // The entry is handed out as const, but the test has to put in its own sphere, since the launch
  // here does not supply one that the test can link a contact to.
  auto* entry = const_cast<CKProjectileLockEntry*>(type.GetLockEntry(0));
  entry->m_pSphere = &sphere;
  Touch touch;
  touch.m_pSphere = &sphere;
  touch.m_pOther = &targetVolume;
  // Hangs the contact on the sphere, where ProcessContacts looks for it.
  sphere.m_pCollisionLink = &touch;
  m_Car[0].m_fHealth = 50.0f;
  type.ProcessContacts(0);
  EXPECT_EQ(m_Car[0].m_fHealth, 75.0f);
  // The contact is a local object, so the sphere must drop it before the function ends.
  sphere.m_pCollisionLink = nullptr;
  EXPECT_EQ(type.IsFinished(0), 1);
  type.Remove(0);
  type.ReleaseData();
}

TEST_F(ChariotRace, EachPlayedEffectEmitsOnceAndTheCrashEmitsAgainEveryFrameItLasts) {
  Team({true, false, false});
  Go();
  CParticlesNodeFx crash, hit, wreck, burst;
  m_Race.m_apEffects[3] = &crash;
  m_Race.m_apEffects[11] = &hit;  // damage kind 2
  m_Race.m_apParticleEffects[1] = &wreck;
  m_Race.m_pBurstEmitter = &burst;
  // Both flags must be set: emitting starts the effect, and one-shot makes it end after a single
  // emission.
  const auto emitsOnce = [](const CParticlesNodeFx& node) {
    return (node.GetFlags() & (kParticlesOneShot | kParticlesEmitting)) == (kParticlesOneShot | kParticlesEmitting);
  };
  m_Race.EmitBurst(m_Car[0].BodyPosition());
  EXPECT_TRUE(emitsOnce(burst)) << "target 1's burst";
  m_Car[1].m_fHealth = 90.0f;
  // A clash costs 5, so 90 becomes 85 and the damage effect plays without a wreck.
  m_Car[1].Damage(kDamageClash);
  EXPECT_TRUE(emitsOnce(hit)) << "the damage effect";
  for (int frame = 0; frame < 3; ++frame) {
    crash.SetFlags(0);  // what the node's update does after its one emission
    // The state is set anew before each frame, because the chariot may leave it during its own
    // step.
    m_Car[0].m_u8DriveState = kDriveCrashed;
    Frame();
    EXPECT_TRUE(emitsOnce(crash)) << "crashed, frame " << frame;
  }
  // With 1 health left the same clash now wrecks the chariot and plays the wreck effect instead.
  m_Car[1].m_fHealth = 1.0f;
  m_Car[1].Damage(kDamageClash);
  EXPECT_TRUE(emitsOnce(wreck)) << "the wreck";
  // The effect nodes are locals and the race lives longer, so its pointers are cleared here.
  m_Race.m_apEffects[3] = m_Race.m_apEffects[11] = nullptr;
  m_Race.m_apParticleEffects[1] = nullptr;
  m_Race.m_pBurstEmitter = nullptr;
}

// The held driver plays the entries of its hero's animation set as the race goes: driving, leaning
// into the steering, the lash held up and swung (and driving again once the swing has played), the
// wreck; the other chariot's driver stands again when the race ends.
TEST_F(ChariotRace, TheDriverPlaysItsEntriesForTheSteeringTheLashAndTheEnd) {
  Team({true, false, false});
  GfxAnimation animations[15] = {};
  GfxAnimation* entries[15] = {};
  for (int e = 0; e < 15; ++e) {
    // Half a second per animation sets how long the swing lasts, which the 40 frames further down
    // must exceed.
    animations[e].m_fDuration = 0.5f;
    entries[e] = &animations[e];
  }
  CAnimationDictionary set;
  set.SetRow(15, entries);
  for (CKHkChar& c : m_Car)
    for (CAnimationDictionary*& driver : c.m_apDriverSets) driver = &set;
  Go();
  CKHkChar& c = m_Car[0];
  ASSERT_NE(c.m_pDriver, nullptr);
  // Entry 3 of m_au8Shown holds the number of the animation that the driver plays.
  const auto shown = [&c] { return static_cast<int>(c.m_au8Shown[3]); };
  Frames(2);
  EXPECT_EQ(shown(), 1) << "driving straight";
  const struct {
    int steer, entry;
  } leans[] = {{255, 2}, {-255, 3}, {0, 1}};
  // Going back to 0 at the end shows that the lean is released, not just exchanged for the other
  // side.
  for (const auto& lean : leans) {
    Steer(0, lean.steer);
    Frames(3);
    EXPECT_EQ(shown(), lean.entry) << "steering " << lean.steer;
  }
  // The lash is raised for a flying target whose button is pressed, so both the phase and the
  // button number are set before the input.
  m_Race.SetTargetPhase(0, kTargetFlying, nullptr);
  m_Race.m_au8TargetButton[0] = 1;
  m_Game.m_au8Actions[0][16] = 255;  // target button 1
  Frame();
  m_Game.m_au8Actions[0][16] = 0;
  EXPECT_EQ(shown(), 10) << "the lash held up";
  m_Blocks[0][CKHkChar::kBlockLash].m_bDown = true;
  Frame();
  m_Blocks[0][CKHkChar::kBlockLash].m_bDown = false;
  EXPECT_EQ(shown(), 11) << "the lash swung";
  // 40 frames are about 0.67 seconds, longer than the 0.5 second swing, so the driver has had time
  // to return to driving.
  Frames(40);
  EXPECT_EQ(shown(), 1) << "driving again once the swing has played";
  c.m_fHealth = 1.0f;
  c.Damage(kDamageClash);
  Frame();
  EXPECT_EQ(shown(), 14) << "wrecked";
  // Gives the race a few frames to end after the wreck and pass the result to the other chariot.
  Frames(5);
  EXPECT_EQ(m_Car[1].m_au8Shown[3], 0) << "the race is over: the other driver stands";
  // The animation set is a local, so the chariots must not keep it into TearDown.
  for (CKHkChar& chariot : m_Car)
    for (CAnimationDictionary*& driver : chariot.m_apDriverSets) driver = nullptr;
}

// ---- the chariot ----

TEST_F(ChariotRace, TheComputerDrivesPlayer2OnlyWithOneLeader) {
  Team({true, false, false});
  // One leader is not enough by itself: the computer takes over once the race has started.
  EXPECT_FALSE(m_Car[1].ComputerDrives()) << "waiting";
  Go();
  EXPECT_TRUE(m_Car[1].ComputerDrives());
  EXPECT_FALSE(m_Car[0].ComputerDrives());
}

TEST_F(ChariotRace, WithTwoLeadersBothChariotsReadTheirPlayers) {
  Team({true, true, false});
  // The bodies are hidden first, so that finding them shown afterwards proves that Go did it.
  // Since all looks share one body, hiding the unused looks must not hide the look in use as well.
  for (CKHkChar& c : m_Car)
    if (CSGLeaf* body = static_cast<CSGLeaf*>(c.m_aLooks[0].m_pBody)) body->SetFrozen(true);
  Go();
  EXPECT_FALSE(m_Car[1].ComputerDrives());
  for (CKHkChar& c : m_Car)
    EXPECT_FALSE(static_cast<CSGLeaf*>(c.m_aLooks[0].m_pBody)->IsFrozen()) << "a body all looks share is shown";
  Steer(1, -255);
  Frames(10);
  EXPECT_LT(m_Car[1].HarnessPosition().x, -3.0f) << "player 2 steers to -x";
}

TEST_F(ChariotRace, ARamIsRefusedBelowTheMinimumGapPlusHalf) {
  Team({true, true, false});
  Go();
  // Start 6 apart; a gap of exactly 3 (min gap + 0.5) refuses the ram.
  for (std::uint8_t p = 0; p < 2; ++p) {
    CKVector3 at = m_Car[p].HarnessPosition();
    // 1.5 - (-1.5) is exactly 3.0, which equals 2.5 + 0.5, so this case tests the border itself
    // and shows that the gap must be greater.
    at.x = p == 0 ? 1.5f : -1.5f;
    SetMatrixPos(m_Car[p].m_pHarnessMatrix, &at);
  }
  m_Blocks[0][CKHkChar::kBlockRamMinus].m_bDown = true;
  Frame();
  EXPECT_EQ(m_Car[0].m_u8DriveState, kDriveDriving);
  EXPECT_FALSE(m_Car[0].IsRamming());
  CKVector3 at = m_Car[0].HarnessPosition();
  // Moves to a gap of 3.1, just over the border. The button is still held, so the ram starts on
  // the next frame, towards smaller x.
  at.x = 1.6f;
  SetMatrixPos(m_Car[0].m_pHarnessMatrix, &at);
  Frame();
  EXPECT_EQ(m_Car[0].m_u8DriveState, kDriveRamming);
  EXPECT_EQ(m_Car[0].m_s8RamDirection, -1);
}

TEST_F(ChariotRace, ADodgeReleasedInsideTheWindowAgainstARamLeapsAndOutsideItRecovers) {
  Team({true, true, false});
  Go();
  ChariotTestBlock& dodge = m_Blocks[0][CKHkChar::kBlockDodge];
  // Holding the button keeps the chariot in the dodge. The release decides between a leap and a
  // recovery, so the frame of the release is what counts.
  dodge.m_bDown = true;
  Frame();
  ASSERT_EQ(m_Car[0].m_u8DriveState, kDriveDodging);
  dodge.m_bDown = false;
  Frame();
  EXPECT_NE(m_Car[0].m_u8DriveState, kDriveLeaping) << "no ram coming: state 5 (over at once without a body animation)";
  EXPECT_EQ(m_Race.m_au32EffectPlays[8], 1u);
  EXPECT_EQ(m_Race.m_u8CameraMode, CKHkZendraGameChar::kCameraFixed);

  // Again, with player 2 ramming at player 1 from 6 apart: the body distance enters the window.
  m_Car[0].m_u8DriveState = m_Car[0].m_u8DriverState = kDriveDriving;
  dodge.m_bDown = true;
  Frame();
  // Player 2 rams towards greater x, where player 1 is. The button can go up after one frame, as
  // the ram carries on by itself.
  m_Blocks[1][CKHkChar::kBlockRamPlus].m_bDown = true;
  Frame();
  m_Blocks[1][CKHkChar::kBlockRamPlus].m_bDown = false;
  ASSERT_TRUE(m_Car[1].IsRamming());
  // Waits until the bodies are close enough for a leap, with the contact distance 2.6 and the
  // window 3.0 set in SetUp. The limit of 60 frames keeps a ram that never arrives from hanging
  // the test.
  for (int f = 0; f < 60 && !chariot::InDodgeWindow(std::fabs(m_Car[0].BodyPosition().x - m_Car[1].BodyPosition().x),
                                                   2.6f, 3.0f);
       ++f)
    Frame();
  dodge.m_bDown = false;
  Frame();
  EXPECT_EQ(m_Car[0].m_u8DriveState, kDriveLeaping);
  EXPECT_EQ(m_Race.m_u8CameraMode, CKHkZendraGameChar::kCameraLeap);
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameChar::kListLeap].GetFireCount(), 1u);
  EXPECT_GT(m_Car[0].HarnessPosition().x, 90.0f) << "the stored matrices wait away while the body flies";
  float highest = 0.0f;
  // Records the highest point on the way, because the body is back at height 0 when the loop ends.
  // Two seconds is the upper limit.
  for (int f = 0; f < 120 && m_Car[0].IsLeaping(); ++f) {
    Frame();
    highest = std::max(highest, m_Car[0].BodyPosition().y);
  }
  EXPECT_GT(highest, 0.5f) << "the body rose round the pivot";
  EXPECT_FALSE(m_Car[0].IsLeaping()) << "and landed";
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameChar::kListLanding].GetFireCount(), 1u);
  EXPECT_LT(m_Car[0].HarnessPosition().x, 20.0f) << "the stored matrices back at the landing place";
  EXPECT_EQ(m_Car[0].BodyPosition().y, 0.0f) << "on the track";
}

TEST_F(ChariotRace, SteeringIntoTheOtherPushesItAndShovePushesHarder) {
  Team({true, true, false});
  Go();
  // Sets up one contact from scratch and returns the push that chariot 1 received, so the two
  // calls differ in the shove button alone.
  const auto pushGiven = [this](bool shove) {
    for (std::uint8_t p = 0; p < 2; ++p) {
      // The gap is 2.4, less than the minimum of 2.5.
      CKVector3 at{p == 0 ? 1.2f : -1.2f, 0.0f, 0.0f};  // closer than the minimum gap: in contact
      SetMatrixPos(m_Car[p].m_pHarnessMatrix, &at);
      SetMatrixPos(m_Car[p].m_pBodyMatrix, &at);
      // Clears what the previous call left, or its push would show up in the second result.
      m_Car[p].m_Push = CKRamp{0.0f, 0.0f, 0.0f};
      m_Car[p].m_u8DriveState = m_Car[p].m_u8DriverState = kDriveCrashed;  // no clash
    }
    m_Blocks[0][CKHkChar::kBlockShove].m_bDown = shove;
    Steer(0, -255);
    m_Car[0].m_Steer.m_fTarget = -10.0f;
    m_fTime += kChariotStep;
    // Steps the pusher alone. A step of chariot 1 could use up or decay the push before it is
    // read.
    m_Car[0].Step(m_fTime, kChariotStep);
    return m_Car[1].m_Push.m_fValue;
  };
  const float push = pushGiven(false);
  // Full steering to the left counts as -1, so the push is -1 x 5, and with the shove -1 x 15.
  EXPECT_FLOAT_EQ(push, -5.0f) << "steering x push factor";
  const float shove = pushGiven(true);
  EXPECT_FLOAT_EQ(shove, -15.0f) << "steering x shove factor";
  EXPECT_GE(m_Race.m_au32WheelEffectPlays[CKHkZendraGameChar::kWheelShove], 1u);
}

TEST_F(ChariotRace, AWreckEndsTheRaceForTheOtherPlayerWithNoTimeForTheWreck) {
  Team({true, true, false});
  Go();
  Frames(5);
  m_Car[1].m_fHealth = 5.0f;
  // An obstacle costs 10, more than the 5 left, so this wrecks the chariot. The race is marked
  // finished inside the call, while the winner is known after the next frame.
  m_Car[1].Damage(kDamageObstacle);
  EXPECT_TRUE(m_Car[1].IsWrecked());
  EXPECT_TRUE(m_Race.m_bFinished);
  Frame();
  EXPECT_TRUE(m_Car[0].m_bWinner);
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameChar::kListPlayer1Wins].GetFireCount(), 1u);
  EXPECT_EQ(m_Race.GetScoreItem(1, 1), 0.0f) << "the wreck has no time left";
  // Six frames take a tenth of a second from the limit of 60, so the survivor keeps nearly all of
  // its time.
  EXPECT_GT(m_Race.GetScoreItem(0, 1), 59.0f);
  EXPECT_EQ(m_Race.GetScoreItem(0, 3), 1.0f);
  EXPECT_EQ(m_Race.GetScoreItem(0, 4), 100.0f);
  EXPECT_EQ(m_Race.m_u8CameraMode, CKHkZendraGameChar::kCameraWreck);
  m_Car[1].Damage(kDamageHeal);
  EXPECT_EQ(m_Car[1].m_fHealth, 0.0f) << "a wreck takes no more damage";
  // After a wreck the report waits for the closing camera, so the test runs frames until it comes,
  // 200 at the most.
  for (int f = 0; f < 200 && !m_Race.m_bEndReported; ++f) Frame();
  EXPECT_EQ(m_Game.m_u8EventFailed, 0) << "player 1 won";
}

// ---- the race ----

TEST_F(ChariotRace, EqualHealthAtTheEndFiresList3AndReportsNotFailed) {
  Team({true, true, false});
  Go();
  Frames(3);
  // Ends the race by time with both chariots at 100 health, so neither can be the winner.
  m_Race.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr);
  Frame();
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameChar::kListEqual].GetFireCount(), 1u);
  EXPECT_TRUE(m_Race.m_bEndReported) << "shown at once";
  EXPECT_EQ(m_Game.m_u8EventFailed, 0);
  EXPECT_FALSE(m_Car[0].m_bWinner || m_Car[1].m_bWinner);
  EXPECT_EQ(m_Race.m_ai32Total[0], m_Race.m_ai32Total[1]);
  // The end list fires on the frame after the report. Its count of 1 shows that the results were
  // not given twice.
  Frame();
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameChar::kListEnd].GetFireCount(), 1u) << "the results once";
}

TEST_F(ChariotRace, TheTrackRecyclesItsSlotsAlongTheLoopAndJumpsToLoopEndMinus5AfterTheRace) {
  Team({true, true, false});
  m_Race.m_u32Pieces = 3;
  for (std::uint32_t s = 0; s < kSlots; ++s) {
    // Null pieces are enough, since the test follows the numbers of slots and positions and not
    // the models.
    m_Race.m_aSlotPieces[s].assign(3, nullptr);
    m_Race.m_aSlotMeshes[s].assign(3, nullptr);
  }
  // Eight entries with a loop from 3 to 7: entries 0 to 2 are a lead-in that the loop does not
  // visit again.
  m_Race.m_Sequence = {0, 1, 2, 0, 1, 2, 1, 2};
  m_Race.m_u32LoopStart = 3;
  m_Race.m_u32LoopEnd = 7;
  Go();
  EXPECT_EQ(m_Race.m_au32SlotPiece[5], 2u) << "slot i takes sequence[i]";
  std::vector<std::uint32_t> positions;
  // Notes a position when it changes. The limit of seven seconds ends the loop even if the track
  // stands still.
  for (int f = 0; f < 60 * 7 && positions.size() < 6; ++f) {
    const std::uint32_t before = m_Race.m_u32Position;
    Frame();
    if (m_Race.m_u32Position != before) positions.push_back(m_Race.m_u32Position);
  }
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m_Race.m_au32SlotPiece[0], 1u) << "position 6 refilled the first slot";
  // Positions 6 and 7, then the loop start.
  m_Race.m_u32Position = 7;
  // The loop's end is itself used before the wrap: position 7 is followed by 3, not by 8.
  EXPECT_EQ(chariot::NextPosition(7, 3, 7), 3u);
  m_Race.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr);
  Frame();
  // 7 - 5 = 2. Positions 2 to 7 are six pieces, the last of them the loop's end.
  EXPECT_EQ(m_Race.m_u32Position, 2u) << "loop end - 5";
}

TEST_F(ChariotRace, ObstaclesHitOnlyChariotsThatDoNotLeapAndALeapResetsTheTargets) {
  Team({true, true, false});
  Go();
  CKHkCrumblyZone* rock = Zone(CKHkCrumblyZone::kKindObstacle);
  m_Race.m_Active.push_back(0);
  // An obstacle at full alpha is fully visible and can be hit; Zone starts it at 0.
  m_Race.m_afAlpha[0] = m_Race.m_afAlphaFloor[0] = 255.0f;
  // Placed on player 1's side and 1 ahead, within the half width of 1 and the depth window of 2.
  rock->PlaceAt(CKVector3{3.0f, 0.0f, 1.0f});
  m_Race.m_au8TargetPhase[0] = kTargetFlying;
  m_Car[0].m_u8DriveState = kDriveLeaping;
  Frame();
  EXPECT_EQ(m_Car[0].m_fHealth, 100.0f);
  EXPECT_TRUE(rock->IsIntact());
  EXPECT_TRUE(m_Race.m_Active.empty()) << "the leap resets the obstacles";
  EXPECT_EQ(m_Race.m_au8TargetPhase[0], kTargetHidden);

  m_Car[0].m_u8DriveState = kDriveDriving;
  // The leap emptied the active list, so the obstacle is entered again for the second half.
  m_Race.m_Active.push_back(0);
  m_Race.m_afAlpha[0] = m_Race.m_afAlphaFloor[0] = 255.0f;
  rock->PlaceAt(CKVector3{3.0f, 0.0f, 1.0f});
  m_fTime += kChariotStep;
  // Steps the race without the chariots, so the crash state is seen as the race set it, before the
  // chariot's own step can change it.
  m_Race.Step(m_fTime, kChariotStep);
  EXPECT_EQ(m_Car[0].m_fHealth, 90.0f);
  EXPECT_EQ(m_Car[0].m_u8DriveState, kDriveCrashed);
  EXPECT_EQ(m_Car[0].m_u8CrashKind, 2);
  EXPECT_TRUE(rock->IsCrumbled());
  EXPECT_EQ(m_Race.m_afAlpha[0], 255.0f) << "an obstacle keeps hitting while it stays in the window";
}

TEST_F(ChariotRace, ABonusReleasesATargetWithADistinctButton) {
  Team({true, true, false});
  Go();
  CKHkCrumblyZone* bonus = Zone(CKHkCrumblyZone::kKindBonus);
  // Offers the same bonus three times. The test asks for at least one released target at the end,
  // so a try may also release none.
  for (int i = 0; i < 3; ++i) {
    m_Race.m_Active.assign(1, 0);
    m_Race.m_afAlpha[0] = m_Race.m_afAlphaFloor[0] = 255.0f;
    bonus->PlaceAt(CKVector3{3.0f, 0.0f, 1.0f});
    m_fTime += kChariotStep;
    m_Race.Step(m_fTime, kChariotStep);
    EXPECT_EQ(m_Race.m_afAlpha[0], 0.0f) << "a taken bonus fades";
  }
  // A bit for each button already seen, so that a second target with the same button is caught.
  std::uint8_t used = 0;
  int shown = 0;
  for (std::uint8_t t = 0; t < 3; ++t) {
    if (m_Race.m_au8TargetPhase[t] != kTargetFlying) continue;
    ++shown;
    const std::uint8_t button = m_Race.m_au8TargetButton[t];
    ASSERT_GE(button, 1);
    ASSERT_LE(button, 4);
    EXPECT_FALSE(used & (1u << button)) << "buttons are distinct";
    used |= static_cast<std::uint8_t>(1u << button);
  }
  EXPECT_GE(shown, 1);
  EXPECT_EQ(m_Race.m_u8CameraMode, CKHkZendraGameChar::kCameraTarget);
}

TEST_F(ChariotRace, AFlyingTargetShowsItsButtonIconForEachLeaderUntilItsPhaseChanges) {
  CKSrvFx effects;  // the directory's effect service while it lives
  CKInputIconNodeFx icons[3];
  playcore_test::FxTable table;
  // Two icons go into the table. With two leaders one flying target takes both, which is what
  // leaves the next target without any.
  table.Add(CKInputIconNodeFx::kTypeId, 0, &icons[0]).Add(CKInputIconNodeFx::kTypeId, 0, &icons[1]);
  ASSERT_TRUE(table.LoadInto(&effects));
  Team({true, true, false});
  Go();
  m_Race.SetTargetPhase(1, kTargetFlying, nullptr);
  Frame();
  CKInputIconNodeFx* first = m_Race.GetTargetIcon(1, 0);
  CKInputIconNodeFx* second = m_Race.GetTargetIcon(1, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second) << "one icon for each leading player";
  for (CKInputIconNodeFx* icon : {first, second}) {
    EXPECT_EQ(icon->m_pOwner, &m_Race);
    EXPECT_TRUE(!icon->IsIdle());
    EXPECT_FALSE((icon->GetState() == FxNodeState::kFree));
  }
  EXPECT_LT(first->GetPosition().x, second->GetPosition().x) << "side by side";
  // Behind the race's camera the icons hide (a projection there would be mirrored).
  m_Race.m_vCameraPosition = CKVector3{0.0f, 3.0f, 10.0f};
  m_Race.m_vCameraTarget = CKVector3{0.0f, 0.0f, 20.0f};
  Frame();
  EXPECT_TRUE(first->IsHiddenByOwner() && second->IsHiddenByOwner());
  m_Race.m_vCameraPosition = CKVector3{0.0f, 3.0f, -10.0f};
  m_Race.m_vCameraTarget = CKVector3{0.0f, 0.0f, 0.0f};
  Frame();
  EXPECT_FALSE(first->IsHiddenByOwner() || second->IsHiddenByOwner()) << "in front again";
  // A second target finds no free icon: it shows none, and takes one once the first gives them back.
  m_Race.SetTargetPhase(2, kTargetFlying, nullptr);
  Frame();
  EXPECT_EQ(m_Race.GetTargetIcon(2, 0), nullptr);
  // The change of phase has to return the icons at once, without a frame between; the next frame
  // then hands one to the waiting target.
  m_Race.SetTargetPhase(1, kTargetCaught, nullptr);
  EXPECT_EQ(m_Race.GetTargetIcon(1, 0), nullptr);
  EXPECT_TRUE((icons[0].GetState() == FxNodeState::kFree) && (icons[1].GetState() == FxNodeState::kFree)) << "a phase change gives the icons back";
  EXPECT_FALSE(!icons[0].IsIdle());
  Frame();
  EXPECT_NE(m_Race.GetTargetIcon(2, 0), nullptr);
  // The race's reset gives back what its targets hold.
  m_Race.ResetRace();
  EXPECT_TRUE((icons[0].GetState() == FxNodeState::kFree) && (icons[1].GetState() == FxNodeState::kFree));
}

// ---- the computer driver ----

TEST_F(ChariotRace, TheDriversRamLastsOneFrameAndItWaitsForTheChariot) {
  Team({true, false, false});
  Go();
  // Set on all levels, so the ram is certain whichever level the driver is using.
  for (DriverLevel& level : m_Car[1].m_aLevels) level.m_au8Chances[kChanceRam] = 100;
  // Close enough to ram (|dx| < min gap + 1.5) and far enough for the chariot to take it.
  CKVector3 at{-3.0f, 0.0f, 0.0f};
  SetMatrixPos(m_Car[1].m_pHarnessMatrix, &at);
  SetMatrixPos(m_Car[1].m_pBodyMatrix, &at);
  // The gap is 3.5, between the 3.0 that the chariot requires and the 4.0 below which the driver
  // wants to ram.
  at.x = 0.5f;
  SetMatrixPos(m_Car[0].m_pHarnessMatrix, &at);
  SetMatrixPos(m_Car[0].m_pBodyMatrix, &at);
  m_fTime += kChariotStep;
  // Steps chariot 1 alone so that chariot 0 stays where it was placed.
  m_Car[1].Step(m_fTime, kChariotStep);
  EXPECT_TRUE(m_Car[1].m_In.m_bRamPlus) << "towards the player at greater x";
  EXPECT_EQ(m_Car[1].m_u8DriveState, kDriveRamming);
  m_fTime += kChariotStep;
  m_Car[1].Step(m_fTime, kChariotStep);
  EXPECT_FALSE(m_Car[1].m_In.m_bRamPlus) << "one frame";
  EXPECT_EQ(m_Car[1].m_u8DriverAi, 4) << "waits in state 4";

  // A ram the chariot refuses (a gap of 2.7: inside the driver's test, below the chariot's 3.0)
  // leaves the driver waiting only one frame.
  m_Car[1].m_u8DriveState = m_Car[1].m_u8DriverState = kDriveDriving;
  m_Car[1].m_bRamming = false;
  m_Car[1].ResetDriver(m_fTime);
  at.x = -2.2f;
  SetMatrixPos(m_Car[1].m_pHarnessMatrix, &at);
  SetMatrixPos(m_Car[1].m_pBodyMatrix, &at);
  m_fTime += 1.0f;
  m_Car[1].Step(m_fTime, kChariotStep);
  EXPECT_TRUE(m_Car[1].m_In.m_bRamPlus);
  EXPECT_NE(m_Car[1].m_u8DriveState, kDriveRamming) << "refused";
  m_fTime += kChariotStep;
  m_Car[1].Step(m_fTime, kChariotStep);
  EXPECT_NE(m_Car[1].m_u8DriverAi, 4) << "the driver cruises again";
}

TEST_F(ChariotRace, TheDriverPressesTheButtonOfTheTargetIndexPlusOneAtOnceWithAZeroAge) {
  Team({true, false, false});
  Go();
  for (DriverLevel& level : m_Car[1].m_aLevels) {
    level.m_au8Chances[kChanceTarget] = 100;
    level.m_fTargetMinAge = 0.0f;
    // A long delay keeps rams out of the way, so the target is what the driver reacts to.
    level.m_fRamDelay = 1000.0f;
  }
  // Called after the levels have changed, so that the driver starts over with the new values.
  m_Car[1].ResetDriver(m_fTime);
  m_Race.m_au8TargetPhase[1] = kTargetFlying;
  m_Race.m_afTargetAge[1] = 0.0f;
  // The driver presses index + 1, here button 2, while the target asks for 3. The press therefore
  // happens and the hit does not count.
  m_Race.m_au8TargetButton[1] = 3;
  m_fTime += kChariotStep;
  m_Car[1].Step(m_fTime, kChariotStep);
  EXPECT_EQ(m_Car[1].m_u8DriverAi, 6);
  EXPECT_EQ(m_Car[1].m_In.m_u8Buttons, (1u << 2) | (1u << 5)) << "button 2 and the fifth";
  EXPECT_EQ(m_Race.m_afItems[1][2], 0.0f) << "target 1 asks for button 3: no hit";
  m_Race.m_au8TargetButton[1] = 2;
  // Takes the driver out of its pressing state and clears the wait for the next press, so it tries
  // again with the button that now matches.
  m_Car[1].m_u8DriverAi = 0;
  m_Car[1].m_fNextPress = 0.0f;
  m_fTime += 1.0f;
  m_Car[1].Step(m_fTime, kChariotStep);
  EXPECT_EQ(m_Race.m_afItems[1][2], 1.0f) << "the matching button hits";
}

}  // namespace

namespace {

// A strap starts at its first hot spot and its model's far end (0.95 along z) lands on the second,
// whatever their distance.
TEST_F(ChariotRace, AStrapSpansItsTwoHotSpots) {
  Team({true});
  CKHkChar& c = m_Car[0];
  CSGHotSpot spots[2];
  for (int i = 0; i < 2; ++i) {
    m_Nodes.push_back(new CNode());
    spots[i].m_pNode = m_Nodes.back();
    // The strap under test is node 7 and runs between hot spots 4 and 5, so these three are filled
    // together.
    c.m_apHotSpots[4 + i] = &spots[i];
  }
  m_Nodes.push_back(new CNode());
  CNode* strap = m_Nodes.back();
  c.m_apNodes[7] = strap;
  Go();
  const CKVector3 from{1.0f, 2.0f, 3.0f};
  CNode* anchors[2] = {static_cast<CNode*>(spots[0].m_pNode), static_cast<CNode*>(spots[1].m_pNode)};
  game::PlaceNode(anchors[0], from);
  anchors[0]->UpdateWorldMatrix();
  // The three ends lie 2.5 behind, about 4.3 away with a rise, and 0.5 away. This covers a turned
  // strap, a stretched one and one shorter than its model.
  for (const CKVector3 to : {CKVector3{1.0f, 2.0f, 0.5f}, CKVector3{4.0f, 2.5f, 6.0f}, CKVector3{1.3f, 2.0f, 3.4f}}) {
    game::PlaceNode(anchors[1], to);
    // The anchor moved by hand, so its world matrix has to be renewed before the frame reads the
    // hot spot.
    anchors[1]->UpdateWorldMatrix();
    Frame();
    const CKMatrix* m = strap->GetModellingMatrix();
    // The model ends at 0.95 and not at 1, so the scale along z is distance / 0.95: for 2.5 that
    // is about 2.63.
    const CKVector3 modelEnd{0.0f, 0.0f, 0.95f};
    CKVector3 end;
    m->TransformPoints(&end, &modelEnd, 1);
    EXPECT_NEAR(m->pos.x, from.x, 1e-4f);
    EXPECT_NEAR(m->pos.z, from.z, 1e-4f);
    EXPECT_NEAR(end.x, to.x, 1e-4f) << to.z;
    EXPECT_NEAR(end.y, to.y, 1e-4f) << to.z;
    EXPECT_NEAR(end.z, to.z, 1e-4f) << to.z;
  }
}

// The extending lash runs from the hand along its model's y to the given fraction of the way to
// target 0's end point, at any distance.
TEST_F(ChariotRace, TheLashReachesItsFractionOfTheWayToTheTarget) {
  m_Nodes.push_back(new CNode());
  CNode* lash = m_Nodes.back();
  m_Race.m_apTargetNodes[0] = lash;
  // Matches the model end at y = 2 used below; the stretch is measured against this length.
  m_Race.m_fLashModelLength = 2.0f;
  const CKVector3 hand{1.0f, 1.0f, 1.0f};
  struct Case {
    CKVector3 end;
    float fraction;
  };
  // In the second case half the way from (1, 1, 1) to (-3, 2, 9) is (-1, 1.5, 5). The first goes
  // all the way to its end point.
  for (const Case& c : {Case{{1.5f, 4.0f, 2.0f}, 1.0f}, Case{{-3.0f, 2.0f, 9.0f}, 0.5f}}) {
    m_Race.m_avTargetEnd[0] = c.end;
    m_Race.StretchLash(hand, c.fraction, false);
    const CKVector3 modelEnd{0.0f, 2.0f, 0.0f};
    CKVector3 reached;
    lash->GetModellingMatrix()->TransformPoints(&reached, &modelEnd, 1);
    const CKVector3 expected = vec3::Add(hand, vec3::Scale(vec3::Sub(c.end, hand), c.fraction));
    EXPECT_NEAR(reached.x, expected.x, 1e-4f) << c.fraction;
    EXPECT_NEAR(reached.y, expected.y, 1e-4f) << c.fraction;
    EXPECT_NEAR(reached.z, expected.z, 1e-4f) << c.fraction;
  }
}

// The zone shows one of two nodes, intact or crumbled, and a frozen node is a hidden one. The test
// goes through crumbling, hiding and restoring, and then reads and saves a record.
TEST_F(ChariotRace, TheRaceDrivesTheCrumblyZoneAndReadsItsKindFromTheStoredItem) {
  CKHkCrumblyZone zone;
  m_Nodes.push_back(new CNode());
  CNode* intact = m_Nodes.back();
  m_Nodes.push_back(new CNode());
  CNode* crumbled = m_Nodes.back();
  zone.m_pIntactNode = intact;
  zone.m_pCrumbledNode = crumbled;
  zone.m_u16MaxHitPoints = 2;
  // Restore also refills the hit points from the maximum, which is why that is set first.
  zone.Restore();
  EXPECT_FALSE(intact->IsFrozen());
  EXPECT_TRUE(crumbled->IsFrozen());
  EXPECT_EQ(zone.m_u16HitPoints, 2);
  zone.PlaceAt(CKVector3{4.0f, 0.0f, 9.0f});
  // The point handed over is not where the pieces go: they appear at z = 9, where the intact node
  // stood.
  zone.Crumble(CKVector3{1.0f, 2.0f, 3.0f}, false);
  EXPECT_TRUE(intact->IsFrozen());
  EXPECT_FALSE(crumbled->IsFrozen());
  EXPECT_EQ(crumbled->GetModellingMatrix()->pos.z, 9.0f) << "the crumbled node takes the intact node's place";
  EXPECT_EQ(zone.GetPosition().x, 4.0f);
  zone.SetHidden(true);
  EXPECT_TRUE(intact->IsFrozen() && crumbled->IsFrozen());
  EXPECT_TRUE(zone.IsHidden());
  // Restore undoes the crumbling and the hiding together, so a zone can be used again from any
  // state.
  zone.Restore();
  EXPECT_FALSE(intact->IsFrozen());
  EXPECT_TRUE(crumbled->IsFrozen());
  EXPECT_FALSE(zone.IsHidden());

  kwn::KwnBytes hook;
  hook.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();
  kwn::CrumblyZoneSpec spec;
  // Two different bytes, 02 and then 01 in the record, so that a wrong byte order would read as
  // 0x0201.
  spec.m_u16Kind = 0x0102;
  spec.m_u16MaxHitPoints = 3;
  const kwn::Bytes record = kwn::CrumblyZoneRecord(hook.Take(), spec);
  CKHkCrumblyZone read;
  ASSERT_EQ(LoadFrom(read, record), 1);
  EXPECT_EQ(read.GetKind(), 0x0102) << "item 30's first two bytes, little-endian";
  EXPECT_EQ(read.m_u16HitPoints, 3);
  // The save writes the record again, except the two event lists (whose save writes nothing).
  const kwn::Bytes saved = SaveOf(read);
  // 58 bytes come before the two event lists. The lists take 4 bytes each in the record, which is
  // why 8 are removed from the expected save.
  constexpr std::size_t kBeforeLists = 7 * 4 + 4 + 6 * 4 + 2;
  kwn::Bytes expected(record.begin() + herotest::kHookBase, record.end());
  expected.erase(expected.begin() + kBeforeLists, expected.begin() + kBeforeLists + 8);
  EXPECT_EQ(saved, expected);
  CKHkCrumblyZone cut;
  EXPECT_EQ(LoadFrom(cut, kwn::Bytes(record.begin(), record.end() - 2)), 0);
}

}  // namespace
