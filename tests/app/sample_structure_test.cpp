// The sample's player records and game structure: the game file's records,
// level 1's appended entries, its beacon set (the spawn point's placements,
// the pickups' taken bits), the unlocks the player's state grants, and the
// purge when N switches to level 2.
#include <gtest/gtest.h>

#include <string>

#include "core/objects/yellow_pages.h"
#include "game/flow/sample_rules.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/srv_beacon.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/structure.h"

namespace {

// Totals over the whole game structure: pickups are summed over its lists, spawn points and zones
// over its levels. Entries appended for level 1 therefore show up as a difference between two of
// these.
struct Counts {
  std::uint32_t clusters = 0, pickups = 0, zones = 0, points = 0;
};
// What the game class saw, kept in a global for the test to read once the run is over. Most fields
// are overwritten each frame and end with their last value. The flags that start true can only be
// cleared.
struct Seen {
  std::int32_t level = -1;
  Counts levelOne, levelTwo;
  std::uint32_t players = 0, checkpointBytes = 0;
  std::uint16_t boughtBits = 0, articleBits = 0;
  bool playerStatesOwn = true;
  bool bitsBeforeTake = true, bitAfterTake = false;
  // Starts at a value the test does not expect, so the 0 it checks for must have been read during
  // level 2.
  std::uint32_t setsInLevelTwo = 99;
  CKUniqueId startState, playerZeroState;
};
Seen g_seen;

// A pickup's taken bit: its beacon's first state bit.
bool PickupBit(const CKSrvBeacon* beacons, const CKBeaconRef& ref) {
  // A beacon that can't be read counts as a clear bit.
  std::uint32_t state = 0;
  return beacons->ReadBeaconState(ref, &state) && (state & 1u) != 0;
}

// Runs the real game manager and looks at its state after each update; the one thing it changes is
// to take the shield pickup in level 1.
class StructureGame : public CKZqGameManager {
  K_CLASS(StructureGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    g_seen.level = GetCurrentLevel();
    // Without a structure of this type the frame records only the level number, and the other
    // fields keep their earlier values.
    if (!m_pGameStructure || !m_pGameStructure->IsKindOf(CKZqGameStructure::kTypeId)) return;
    const auto* structure = static_cast<const CKZqGameStructure*>(m_pGameStructure);
    if (CKGameState* start = structure->GetStartGameState(); start && start->GetUniqueId())
      g_seen.startState = *start->GetUniqueId();
    if (CKPlayer* player = GetPlayer(0); player && player->m_pLevelObject && player->m_pLevelObject->GetUniqueId())
      g_seen.playerZeroState = *player->m_pLevelObject->GetUniqueId();
    // Built afresh each frame and stored whole, so each level keeps the totals of its last frame.
    Counts counts;
    counts.clusters = structure->GetClusters().Count();
    for (std::uint32_t l = 0; l < CKZqGameStructure::kPickupLists; ++l) counts.pickups += structure->GetPickups(l).Count();
    for (std::uint32_t i = 0; i < structure->GetLevelCount(); ++i) {
      const CKGameLevel* level = structure->GetLevel(i);
      counts.points += level->GetCount(CKGameLevel::kSpawnPoints);
      if (level->IsKindOf(CKZqGameLevel::kTypeId)) counts.zones += static_cast<const CKZqGameLevel*>(level)->GetZones().Count();
    }
    (g_seen.level == 1 ? g_seen.levelOne : g_seen.levelTwo) = counts;
    const CKSrvBeacon* beacons = ZqBeaconService();
    if (g_seen.level == 2) g_seen.setsInLevelTwo = beacons ? beacons->GetSetCount() : 0;
    if (CKPlayer* current = GetPlayer(kPlayerCurrent); current && current->IsKindOf(CKZqPlayer::kTypeId)) {
      g_seen.articleBits = static_cast<CKZqPlayer*>(current)->m_u16ArticleBits;
      g_seen.boughtBits = static_cast<CKZqPlayer*>(current)->m_u16BoughtBits;
    }
    // Frame 10 of level 1: the shield (second list) is taken and the beacons synchronised.
    CKGameLevel* level = m_pGameStructure->GetCurrentGameLevel();
    // The counter moves only in level 1, and the order of the conditions matters: it is stepped
    // before the beacon service and level are checked, so the take happens on the tenth such frame
    // or not at all.
    if (g_seen.level == 1 && ++m_u32LevelOneFrames == 10 && beacons && level && level->IsKindOf(CKZqGameLevel::kTypeId)) {
      const CKBeaconRef shield{0, 0, sample::kPickupBeaconSlot, 1};
      // The bits must be read before the take; the last field of the reference, 0 to 2 here, tells
      // the pickups apart, and the shield is 1.
      for (std::uint16_t kind = 0; kind < 3; ++kind)
        g_seen.bitsBeforeTake = g_seen.bitsBeforeTake && !PickupBit(beacons, {0, 0, sample::kPickupBeaconSlot, kind});
      static_cast<CKZqGameLevel*>(level)->TakePickup2(shield);
      RefreshStructure(false);
      g_seen.bitAfterTake = PickupBit(beacons, shield) && !PickupBit(beacons, {0, 0, sample::kPickupBeaconSlot, 0});
    }
    // Counted anew each frame, otherwise the total would grow with the length of the run.
    g_seen.players = 0;
    for (std::uint32_t i = 0; i < kPlayerRecordCount; ++i) {
      CKPlayer* player = GetPlayer(i);
      if (!player || !player->IsKindOf(CKZqPlayer::kTypeId)) continue;
      ++g_seen.players;
      g_seen.checkpointBytes = static_cast<CKZqPlayer*>(player)->GetElementCount();
      // Compares each record with those before it, so record 2 is checked against 0 and 1. Two
      // records that both lack a level object also count as sharing one.
      for (std::uint32_t j = 0; j < i; ++j)
        if (GetPlayer(j) && GetPlayer(j)->m_pLevelObject == player->m_pLevelObject) g_seen.playerStatesOwn = false;
    }
  }

 private:
  std::uint32_t m_u32LevelOneFrames = 0;
};

struct SampleStructure : playcore_test::ScriptedSample {
  void SetUp() override {
    // The record is global and some of its flags never reset themselves, so it is cleared before
    // the sample starts.
    g_seen = Seen{};
    ScriptedSample::SetUp();
  }
};

TEST_F(SampleStructure, LevelOneAppendsAndTheSwitchPurges) {
  // The flow lines searched for below need the debug level; the rest of the log stays at warnings.
  os::SetLogConfigForTest("warn,flow=debug");
  ::testing::internal::CaptureStderr();
  // The shield is taken on the tenth frame in level 1, so the press of N at frame 20 must not come
  // sooner.
  Play<StructureGame>("20 key down N\n21 key up N\n", 90);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  // Stops here if the switch failed, since totals seen outside level 1 all land in the level 2
  // record.
  ASSERT_EQ(g_seen.level, 2);
  EXPECT_EQ(g_seen.players, 7u);
  EXPECT_EQ(g_seen.checkpointBytes, 1u) << "one byte per checkpoint spawn point";
  EXPECT_TRUE(g_seen.playerStatesOwn);
  // The runs start from the level-1 state, found in the structure's list by its id.
  EXPECT_EQ(g_seen.startState, sample::kLevelOneStateId);
  EXPECT_EQ(g_seen.playerZeroState, sample::PlayerStateId(0));

  EXPECT_EQ(g_seen.levelOne.clusters, 1u);
  EXPECT_EQ(g_seen.levelOne.pickups, 6u);
  EXPECT_EQ(g_seen.levelOne.zones, 1u);
  EXPECT_EQ(g_seen.levelOne.points, 4u);
  // Against level 1 the totals drop from 6 pickups to 3, from 1 zone to none and from 4 spawn
  // points to 3, while the cluster count stays at 1.
  EXPECT_EQ(g_seen.levelTwo.clusters, 1u);
  EXPECT_EQ(g_seen.levelTwo.pickups, 3u) << "level 1's pickups purged";
  EXPECT_EQ(g_seen.levelTwo.zones, 0u);
  EXPECT_EQ(g_seen.levelTwo.points, 3u);

  EXPECT_EQ(g_seen.articleBits, sample::kPlayerArticles) << "the player's game state grants its articles at the level start";
  EXPECT_EQ(g_seen.boughtBits, 0x0001 | CKSampleRules::kFightMoves)
      << "article 0 counts as bought; level 1's sample rules teach the fight moves";
  EXPECT_TRUE(g_seen.bitsBeforeTake) << "no pickup taken: every pickup's beacon bit clear";
  EXPECT_TRUE(g_seen.bitAfterTake) << "the taken shield's bit, and only its";
  EXPECT_EQ(g_seen.setsInLevelTwo, 0u) << "level 1's beacon set went with it";

  EXPECT_NE(log.find("flow: structure 1 clusters, 1 zones, 6 pickups, 4 spawn points"), std::string::npos) << log;
  EXPECT_NE(log.find("flow: spawn point 1 places hero 0 at (-50.0, 0.0, 0.0) facing (1.00, 0, 0.00)"),
            std::string::npos)
      << log;
  // Hero 2 stands at an offset from hero 0: from (-50, 0) to (-52, -2) in x and z is 2 behind, as
  // both face +x, and 2 to the side.
  EXPECT_NE(log.find("flow: spawn point 1 places hero 2 at (-52.0, 0.0, -2.0) facing (1.00, 0, 0.00)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("names no"), std::string::npos) << "every placement and pickup beacon resolves\n" << log;
  EXPECT_NE(log.find("flow: structure 1 clusters, 0 zones, 3 pickups, 3 spawn points"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

}  // namespace
