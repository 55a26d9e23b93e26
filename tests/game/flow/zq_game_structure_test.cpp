// The game's structure, levels, play cores and spawn points: the appended
// level lists and their purge, checkpoints, searches and placements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/flow/zq_game_state.h"
#include "game/flow/zq_game_structure.h"
#include "tests/game/flow/zq_records_fixture.h"

namespace {

using zqtest::BeaconWorld;
using zqtest::LoadZone;
using zqtest::MemStream;
using Structures = zqtest::Engine;


// The base's game-file part with no levels and no states.
void BaseGameFile(MemStream& s) { s.Put(kKwnNullRef).Put(kKwnNullRef).Put(std::uint32_t{0}).Put(std::uint32_t{0}); }
// The level file's base part is three empty lists. The structure's own level lists come right
// behind it and are appended to what the game file gave.
void BaseLevelFile(MemStream& s) { s.Put(std::uint32_t{0}).Put(std::uint32_t{0}).Put(std::uint32_t{0}); }

// The game file gives the structure these clusters and nothing else.
void LoadClusters(CKZqGameStructure& structure, std::initializer_list<CKZqGameBirdCluster*> clusters) {
  MemStream game;
  BaseGameFile(game);
  game.Put(static_cast<std::uint32_t>(clusters.size()));
  for (CKZqGameBirdCluster* cluster : clusters) game.Ref(cluster);
  // The four zeros are the three pickup lists and the spawn point list, all empty.
  for (int i = 0; i < 4; ++i) game.Put(std::uint32_t{0});
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller would
  // carry on with a structure that isn't filled.
  ASSERT_EQ(structure.Load(game.Rewind(), kModeGameFile), 1);
}

TEST_F(Structures, TypeIds) {
  const CKZqGameStructure structure;
  const CKZqGameLevel level;
  const CKZqPlaycore core;
  const CKZqGameSpawnPoint point{};
  EXPECT_TRUE(structure.IsKindOf(21580) && structure.IsKindOf(15180) && structure.IsKindOf(12));
  EXPECT_TRUE(level.IsKindOf(22668) && level.IsKindOf(22604) && level.IsKindOf(13068));
  EXPECT_TRUE(core.IsKindOf(21708) && core.IsKindOf(13132) && core.IsKindOf(13068));
  EXPECT_TRUE(point.IsKindOf(21644) && point.IsKindOf(12684) && point.IsKindOf(13068));
}

TEST_F(Structures, LevelFileEntriesAppendAndPurge) {
  CKZqGameBirdCluster gameCluster, a, b;
  CKZqGameBirdlime lime;
  CKZqGameShield levelShield;
  // These objects never went through a load, so the loaded mark is set by hand. ReleaseData keeps
  // only entries whose object is loaded, and without the mark the game file's cluster and birdlime
  // would be purged as well.
  for (CKIdentifiedObject* o : std::initializer_list<CKIdentifiedObject*>{&gameCluster, &a, &b, &lime, &levelShield})
    o->SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
  CKZqGameSpawnPoint point;
  CKZqGameStructure structure;
  MemStream game;
  BaseGameFile(game);
  game.Put(std::uint32_t{1}).Ref(&gameCluster).Put(std::uint32_t{1}).Ref(&lime).Put(std::uint32_t{0}).Put(std::uint32_t{0});
  game.Put(std::uint32_t{1}).Ref(&point);
  ASSERT_EQ(structure.Load(game.Rewind(), kModeGameFile), 1);
  MemStream level;
  BaseLevelFile(level);
  // The level file lists two clusters and then the three pickup lists, with the shield in the
  // second. It has no spawn point list, so the count stays at the one point from the game file.
  level.Put(std::uint32_t{2}).Ref(&a).Ref(&b).Put(std::uint32_t{0}).Put(std::uint32_t{1}).Ref(&levelShield).Put(std::uint32_t{0});
  ASSERT_EQ(structure.Load(level.Rewind(), kModeLevel), 1);
  EXPECT_EQ(structure.GetClusters().Count(), 3u);
  EXPECT_EQ(structure.GetClusters().GetLevelFileCount(), 2);
  EXPECT_EQ(structure.GetPickups(1).Count(), 1u);
  EXPECT_EQ(structure.GetSpawnPointCount(), 1u);
  const std::uint8_t loaded = 1;
  EXPECT_EQ(structure.CountClusters(&loaded), 3);

  // The level's objects lose their loaded mark before ReleaseData runs, because the purge goes by
  // that mark. Afterwards the level-file count is back at 0 and only the game file's entries are
  // left.
  a.ResetLoaded();
  b.ResetLoaded();
  levelShield.ResetLoaded();
  structure.ReleaseData();
  ASSERT_EQ(structure.GetClusters().Count(), 1u);
  EXPECT_EQ(structure.GetClusters()[0], &gameCluster);
  EXPECT_EQ(structure.GetClusters().GetLevelFileCount(), 0);
  EXPECT_EQ(structure.GetClusters().GetGameFileCount(), 1);
  EXPECT_EQ(structure.GetPickups(1).Count(), 0u);
  EXPECT_EQ(structure.GetPickups(0).Count(), 1u);
}

TEST_F(Structures, ThirdCheckpointSetsElementByteTwo) {
  CKZqGameSpawnPoint points[5];
  const bool checkpoint[5] = {true, false, true, false, true};
  CKZqGameStructure structure;
  MemStream game;
  BaseGameFile(game);
  // Clusters and the three pickup lists are empty, so the five spawn points are the next thing
  // read.
  for (int i = 0; i < 4; ++i) game.Put(std::uint32_t{0});
  game.Put(std::uint32_t{5});
  for (int i = 0; i < 5; ++i) {
    points[i].SetCheckpoint(checkpoint[i]);
    game.Ref(&points[i]);
  }
  ASSERT_EQ(structure.Load(game.Rewind(), kModeGameFile), 1);
  EXPECT_EQ(structure.CountCheckpoints(), 3u);
  std::uint32_t index = 0;
  ASSERT_TRUE(structure.FindSpawnPoint(&points[4], &index));
  // The index counts all spawn points, not just checkpoints: points[4] is at index 4, though it is
  // the third checkpoint and so belongs to element byte 2.
  EXPECT_EQ(index, 4u);

  CKZqPlayer player;
  MemStream sizes;
  // The player needs three element bytes first, since a write outside its count is ignored and
  // byte 2 could never be set.
  sizes.Put(kKwnNullRef).Put(std::uint16_t{3});
  ASSERT_EQ(player.Load(sizes.Rewind(), kModeGameFile), 1);
  m_pManager->m_apPlayers[CKGameManager::kPlayerCurrent] = &player;
  structure.SetCurrentSpawn(&points[4]);
  EXPECT_EQ(player.GetElementByte(2), 0) << "only while the game is under way";
  // Flag 0x40 marks the game as under way. Until it is set, choosing a checkpoint leaves the
  // player's bytes alone.
  m_pManager->m_u32GameFlags |= 0x40;
  // points[3] is no checkpoint, so moving there marks nothing. The step to points[4] marks only
  // its own byte; the earlier checkpoints at 0 and 2 are not filled in.
  structure.SetCurrentSpawn(&points[3]);
  structure.SetCurrentSpawn(&points[4]);
  EXPECT_EQ(structure.GetCurrentSpawnPoint(), &points[4]);
  EXPECT_EQ(player.GetElementByte(0), 0);
  EXPECT_EQ(player.GetElementByte(1), 0);
  EXPECT_EQ(player.GetElementByte(2), 1);

  player.m_i32ResumeValue = 5;
  // The resume value goes from the player to the structure, and clearing the current spawn puts it
  // back to -1, the value for none.
  structure.RestorePlayer(&player);
  EXPECT_EQ(structure.GetResumeValue(), 5);
  structure.ClearCurrentSpawn();
  EXPECT_EQ(structure.GetResumeValue(), -1);
  EXPECT_EQ(structure.GetCurrentSpawnPoint(), nullptr);
  m_pManager->m_apPlayers[CKGameManager::kPlayerCurrent] = nullptr;
}

TEST_F(Structures, LevelFindsZonesAndPickupsFromTheEnd) {
  CKZqGameBirdZone z1, z2;
  CKUniqueId id;
  id.m_u32Words[0] = 7;
  z2.SetUniqueId(&id);
  CKZqGameShield s1, s2;
  // Both shields get the same beacon reference on purpose: the search runs from the end of the
  // list, so s2 is the one found and the only one taken.
  s1.SetBeaconRef({1, 2, 3, 4});
  s2.SetBeaconRef({1, 2, 3, 4});
  CKZqGameLevel level;
  level.ClearLoaded();
  MemStream own;
  own.OwnBlock(1).Put(kKwnNullRef).Put(std::int32_t{1});
  for (int i = 0; i < 4; ++i) own.Put(std::uint32_t{0});
  for (int i = 0; i < 4; ++i) own.Put(std::uint32_t{0});
  own.Put(kKwnNullRef);  // the base: structure, number, id, four lists, extra
  // The level's own part is the zones and then three pickup lists. The shields are in the second,
  // the list that FindPickup2 and TakePickup2 search.
  own.Put(std::uint32_t{2}).Ref(&z1).Ref(&z2).Put(std::uint32_t{0}).Put(std::uint32_t{2}).Ref(&s1).Ref(&s2).Put(std::uint32_t{0});
  ASSERT_EQ(level.Load(own.Rewind(), kModeOwnBlock), 1);
  EXPECT_EQ(level.FindElementById(id), &z2);
  EXPECT_EQ(level.FindPickup2({1, 2, 3, 4}), &s2);
  EXPECT_EQ(level.FindPickup2({1, 2, 3, 5}), nullptr);
  // A reference that matches no pickup returns false and takes nothing.
  EXPECT_FALSE(level.TakePickup2({1, 2, 3, 5}));
  EXPECT_FALSE(s1.IsTaken() || s2.IsTaken());
  EXPECT_TRUE(level.TakePickup2({1, 2, 3, 4}));
  EXPECT_TRUE(s2.IsTaken());
  EXPECT_FALSE(s1.IsTaken());
}

TEST_F(Structures, PlaycoreCompletesWithItsCluster) {
  CKZqGameBirdZone zone;
  LoadZone(zone, 2, {1, 1});
  CKZqGameBirdCluster cluster;
  cluster.AddMember(&zone, false);
  CKZqPlaycore core;
  EXPECT_FALSE(core.IsComplete());
  core.SetFlagBits(kGsFlagDone, true);
  EXPECT_TRUE(core.IsComplete()) << "without a cluster: the done bit";
  core.SetCluster(&cluster);
  // Once a cluster is set it alone decides. The done bit is still on, but the zone has two birds
  // left, so the core is not complete.
  EXPECT_FALSE(core.IsComplete());

  // Value B of a cluster the structure lists frees the cluster's birds.
  CKZqGameStructure structure;
  LoadClusters(structure, {&cluster});
  EXPECT_EQ(structure.FindClusterOfZone(&zone), &cluster);
  CKZqGameLevel level;
  // The core is given a level and never the structure itself, so both links must be in place
  // before SendValueB can find the structure that lists the cluster.
  level.SetStructure(&structure);
  core.SetLevel(&level);
  core.SendValueB();
  EXPECT_TRUE(core.IsComplete());
  EXPECT_EQ(zone.GetCurrentBytes()[0], 0);
}

TEST_F(Structures, SpawnPointPlacements) {
  BeaconWorld world;
  // Beacon coordinates are in tenths: 100 and -50 become 10 and -5 in the placement. The angle
  // value 64 gives the direction (1, 0, 0).
  world.SetBeacon(1, 100, 0, -50, 64);
  CKZqGameSpawnPoint point;
  MemStream s;
  s.OwnBlock(1).Put(kKwnNullRef).Put(std::int32_t{0}).Put(kKwnNullRef).Put(std::uint8_t{1});
  for (int i = 0; i < 4; ++i) s.Put(std::uint16_t{0xFFFF});  // the base's beacon
  s.Put(kKwnNullRef).Put(std::uint32_t{0});                  // effect data, events
  // The three placement references follow in hero order: beacon 1, which exists, element 9, which
  // does not resolve, and one with all words 0xFFFF, which means no beacon.
  s.Put(std::uint16_t{0}).Put(std::uint16_t{0}).Put(std::uint16_t{0}).Put(std::uint16_t{1});
  s.Put(std::uint16_t{0}).Put(std::uint16_t{0}).Put(std::uint16_t{0}).Put(std::uint16_t{9});
  for (int i = 0; i < 4; ++i) s.Put(std::uint16_t{0xFFFF});
  // Two placement records follow, with the one for placement 1 first. They must still end up as
  // value 10 in record 0 and 11 in record 1.
  s.Put(std::uint8_t{2});
  s.Put(std::uint8_t{1}).Put(std::uint8_t{1}).Put(std::uint32_t{11}).Put(std::uint8_t{1});  // placement 1
  s.Put(std::uint8_t{0}).Put(std::uint8_t{0}).Put(std::uint32_t{10}).Put(std::uint8_t{0});  // placement 0
  s.Put(kKwnNullRef).Put(std::uint8_t{0});
  ASSERT_EQ(point.Load(s.Rewind(), kModeLevel), 1);
  EXPECT_TRUE(point.IsCheckpoint());
  EXPECT_EQ(point.GetPlacementRecord(0).m_u32Value, 10u);
  EXPECT_EQ(point.GetPlacementRecord(1).m_u32Value, 11u);

  const CKZqGameSpawnPoint::Placement* p = point.GetPlacement(0);
  ASSERT_NE(p, nullptr);
  EXPECT_FLOAT_EQ(p->m_Position.x, 10.0f);
  EXPECT_FLOAT_EQ(p->m_Position.y, 0.0f);
  EXPECT_FLOAT_EQ(p->m_Position.z, -5.0f);
  EXPECT_FLOAT_EQ(p->m_Direction.x, 1.0f);
  EXPECT_NEAR(p->m_Direction.z, 0.0f, 1e-6f);
  EXPECT_EQ(point.GetPlacement(1), nullptr) << "element 9 does not resolve";
  EXPECT_EQ(point.GetPlacement(2), nullptr) << "no beacon";
  EXPECT_EQ(point.GetPlacement(3), nullptr) << "three heroes only";
  // Every object reference in the stream is null, so the target falls back to the manager's
  // current hero node.
  EXPECT_EQ(point.GetTarget(), m_pManager->GetCurrentHeroNode());
}

TEST_F(Structures, SpawnPointWithFourPlacementsFails) {
  CKZqGameSpawnPoint point;
  MemStream s;
  s.OwnBlock(1).Put(kKwnNullRef).Put(std::int32_t{0}).Put(kKwnNullRef).Put(std::uint8_t{0});
  for (int i = 0; i < 4; ++i) s.Put(std::uint16_t{0xFFFF});
  s.Put(kKwnNullRef).Put(std::uint32_t{0});
  for (int i = 0; i < 12; ++i) s.Put(std::uint16_t{0xFFFF});
  // There is room for three placements, one for each hero. All four records are really present, so
  // the load fails because of the count and not because the stream is short.
  s.Put(std::uint8_t{4});
  for (int i = 0; i < 4; ++i) s.Put(std::uint8_t{0}).Put(std::uint8_t{0}).Put(std::uint32_t{0}).Put(std::uint8_t{0});
  s.Put(kKwnNullRef).Put(std::uint8_t{0});
  EXPECT_EQ(point.Load(s.Rewind(), kModeLevel), 0);
}

// The level's zones tell each of their clusters once; a complete one fires.
TEST_F(Structures, ZoneNotificationTellsEachClusterOnce) {
  CKZqGameBirdZone z1, z2, z3, loose;
  for (CKZqGameBirdZone* z : {&z1, &z2, &z3, &loose}) LoadZone(*z, 2, {1, 1});
  z1.SetRemaining(0);
  z2.SetRemaining(0);  // z1 and z2: every bird of the first cluster freed
  // Zones z1 and z2 belong to the first cluster, which has no birds left, and z3 to the second,
  // which still has two. The loose zone is in no cluster and must be passed over.
  CKZqGameBirdCluster done, open;
  done.AddMember(&z1, false);
  done.AddMember(&z2, true);
  open.AddMember(&z3, true);
  CKZqGameStructure structure;
  LoadClusters(structure, {&done, &open});

  CKZqGameLevel level;
  EXPECT_EQ(level.NotifyZones(), 0u) << "no structure: nothing to tell";
  level.ClearLoaded();
  MemStream own;
  own.OwnBlock(1).Put(kKwnNullRef).Put(std::int32_t{1});
  for (int i = 0; i < 8; ++i) own.Put(std::uint32_t{0});
  own.Put(kKwnNullRef);
  // The loose zone stands between z1 and z2, so comparing a cluster with the previous zone's
  // cluster would not be enough to avoid telling it twice.
  own.Put(std::uint32_t{4}).Ref(&z1).Ref(&loose).Ref(&z2).Ref(&z3);
  for (int i = 0; i < 3; ++i) own.Put(std::uint32_t{0});
  ASSERT_EQ(level.Load(own.Rewind(), kModeOwnBlock), 1);
  level.SetStructure(&structure);
  // The result is the number of clusters told, not zones: four zones lead to two clusters.
  EXPECT_EQ(level.NotifyZones(), 2u);
  EXPECT_EQ(done.GetCompletionEvents().GetFireCount(), 1u) << "two zones, one notification";
  EXPECT_EQ(open.GetCompletionEvents().GetFireCount(), 0u) << "birds remain";
  level.SetStructure(nullptr);
}

// A level's unload leaves the clusters with no level-file members counted,
// even members that are still loaded.
TEST_F(Structures, UnloadResetsTheClustersLevelCounts) {
  CKZqGameBirdZone kept;
  LoadZone(kept, 1, {1});
  // The zone stays loaded, so the purge keeps it as a member. Only the level count must go to 0,
  // or the next level's members would be added to an old count.
  kept.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
  CKZqGameBirdCluster cluster;
  // The cluster is marked as loaded too, so that the structure does not purge it from its own
  // list.
  cluster.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
  cluster.AddMember(&kept, true);
  CKZqGameStructure structure;
  LoadClusters(structure, {&cluster});
  ASSERT_EQ(cluster.GetLevelMembers(), 1u);
  structure.ReleaseData();
  EXPECT_EQ(cluster.GetLevelMembers(), 0u);
  EXPECT_EQ(cluster.GetMemberCount(), 1u);
}

}  // namespace
