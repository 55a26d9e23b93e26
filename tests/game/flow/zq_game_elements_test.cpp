// Bird zones, bird clusters and pickups: their records, resets, completion,
// conditions and the pickups' beacon bits.
#include <gtest/gtest.h>

#include "game/flow/zq_game_elements.h"
#include "input_logic/bind_request.h"
#include "tests/game/flow/zq_records_fixture.h"

namespace {

using zqtest::BeaconWorld;
using zqtest::LoadZone;
using zqtest::MemStream;
using Elements = zqtest::Engine;

// The pickups share base 7436 but not each other's ids, so the negative checks show that a
// birdlime does not pass for a shield. A cluster is not a 7436 kind, though a zone is.
TEST_F(Elements, TypeIds) {
  const CKZqGameBirdZone zone;
  const CKZqGameBirdCluster cluster;
  const CKZqGameBirdlime lime;
  const CKZqGameShield shield;
  const CKZqGameTalc talc;
  EXPECT_TRUE(zone.IsKindOf(7372) && zone.IsKindOf(7436) && zone.IsKindOf(13068) && zone.IsKindOf(12));
  EXPECT_TRUE(cluster.IsKindOf(7308) && cluster.IsKindOf(13068) && !cluster.IsKindOf(7436));
  EXPECT_TRUE(lime.IsKindOf(21900) && lime.IsKindOf(7436) && !lime.IsKindOf(21964));
  EXPECT_TRUE(shield.IsKindOf(21964) && !shield.IsKindOf(21900));
  EXPECT_TRUE(talc.IsKindOf(22028) && talc.IsKindOf(13068));
}

TEST_F(Elements, ZoneLoadsResetsAndClears) {
  CKZqGameBirdZone zone;
  LoadZone(zone, 3, {1, 0, 1}, 2);
  EXPECT_EQ(zone.GetInitialCount(), 3u);
  EXPECT_EQ(zone.GetByteCount(), 3u);
  ASSERT_EQ(zone.GetBirdCount(), 2u);
  EXPECT_EQ(zone.GetBird(1)->m_au16Words[0], 1);
  // This reset turns the loaded values into the current ones: the remaining count becomes 3 and
  // the current bytes start out as 1, 0, 1. The steps below then change only the current side.
  zone.Reset(kModeGameFile);
  EXPECT_EQ(zone.GetRemaining(), 3u);
  EXPECT_EQ(zone.GetCurrentBytes()[2], 1);

  // Loaded already: a second level load and a mode-0 reset leave counts and bytes.
  zone.SetRemaining(1);
  zone.GetCurrentBytes()[2] = 0;
  MemStream again;
  again.Put(std::uint32_t{0});
  ASSERT_EQ(zone.Load(again.Rewind(), kModeLevel), 1);
  zone.Reset(kModeLevel);
  EXPECT_EQ(zone.GetRemaining(), 1u);
  EXPECT_EQ(zone.GetCurrentBytes()[2], 0);
  EXPECT_EQ(zone.GetInitialCount(), 3u);

  // ClearLoaded removes the loaded mark and puts the initial count at 1 instead of 3, but the
  // bytes and bird records go only with ResetLoaded.
  zone.ClearLoaded();
  EXPECT_FALSE(zone.IsLoaded());
  EXPECT_EQ(zone.GetRemaining(), 1u);
  EXPECT_EQ(zone.GetInitialCount(), 1u);
  zone.ResetLoaded();
  EXPECT_EQ(zone.GetByteCount(), 0u);
  EXPECT_EQ(zone.GetBirdCount(), 0u);
}

TEST_F(Elements, ZoneCountsBeyondTheStreamFail) {
  CKZqGameBirdZone a;
  MemStream s;
  // The byte count says 1000 while a single byte follows, so the load has to compare the count
  // with what is left in the stream and return 0.
  s.OwnBlock(1).Put(kKwnNullRef).Put(std::uint32_t{3}).Put(std::uint32_t{1000}).Put(std::uint8_t{1});
  EXPECT_EQ(a.Load(s.Rewind(), kModeLevel), 0);
  CKZqGameBirdZone b;
  MemStream t;
  t.OwnBlock(1).Put(kKwnNullRef).Put(std::uint32_t{3}).Put(std::uint32_t{0}).Put(std::uint32_t{2});
  // These eight bytes are one whole bird record, so the failure comes from the missing second one.
  t.Put(std::uint64_t{0});
  EXPECT_EQ(b.Load(t.Rewind(), kModeLevel), 0) << "two bird records announced, one present";
}

TEST_F(Elements, ClusterCompletionAndConditions) {
  struct Case { std::uint32_t a, b; bool fires; };
  for (const Case c : {Case{0, 0, true}, Case{0, 1, false}}) {
    CKZqGameBirdZone za, zb;
    LoadZone(za, 5, {1}, 0);
    LoadZone(zb, 4, {1}, 0);
    // The remaining counts are lowered only after loading, so the total below still adds the
    // initial counts: 5 + 4 = 9 in both cases.
    za.SetRemaining(c.a);
    zb.SetRemaining(c.b);
    CKZqGameBirdCluster cluster;
    cluster.AddMember(&za, false);
    cluster.AddMember(&zb, false);
    cluster.CheckComplete();
    EXPECT_EQ(cluster.GetCompletionEvents().GetFireCount(), c.fires ? 1u : 0u) << c.a << "/" << c.b;
    EXPECT_EQ(cluster.GetTotal(), 9u);
    // BindCondition answers 0 for a condition the cluster knows and 1 for one it doesn't.
    // Condition 1 holds when no bird remains and condition 4 when some do, so with 0 and 1 birds
    // left only condition 4 is true.
    CKBindRequest complete(1), remain(4), other(2);
    EXPECT_EQ(cluster.BindCondition(&complete, 0), 0);
    EXPECT_EQ(cluster.BindCondition(&remain, 0), 0);
    EXPECT_EQ(cluster.BindCondition(&other, 0), 1);
    EXPECT_EQ(complete.Evaluate(), c.fires);
    EXPECT_EQ(remain.Evaluate(), !c.fires);
  }
}

TEST_F(Elements, ClusterMembersFromBothFilesPurgeAndReset) {
  CKZqGameBirdZone game, level1, level2;
  LoadZone(game, 2, {1, 1}, 0);
  LoadZone(level1, 1, {1}, 0);
  LoadZone(level2, 1, {1}, 0);
  CKZqGameBirdCluster cluster;
  MemStream own;
  own.OwnBlock(1).Put(std::uint32_t{1}).Ref(&game).Put(kKwnNullRef).Put(kKwnNullRef).Put(kKwnNullRef);
  ASSERT_EQ(cluster.Load(own.Rewind(), kModeGameFile), 1);
  MemStream lvl;
  // The level part is read into a cluster that already has its game-file member, and its two zones
  // are appended: 1 + 2 = 3 members, of which 2 count as level members.
  lvl.Put(std::uint32_t{0}).Put(std::uint32_t{0}).Put(std::uint32_t{2}).Ref(&level1).Ref(&level2).Put(kKwnNullRef);
  ASSERT_EQ(cluster.Load(lvl.Rewind(), kModeLevel), 1);
  EXPECT_EQ(cluster.GetMemberCount(), 3u);
  EXPECT_EQ(cluster.GetLevelMembers(), 2u);
  cluster.ResetMembers();
  EXPECT_EQ(cluster.GetRemaining(), 0u);
  EXPECT_EQ(game.GetCurrentBytes()[1], 0);

  // ReleaseData drops members that are no longer loaded, so the level's zones must be reset first.
  // The game-file zone keeps its loaded mark and stays as member 0.
  level1.ResetLoaded();
  level2.ResetLoaded();
  cluster.ReleaseData();
  EXPECT_EQ(cluster.GetMemberCount(), 1u);
  EXPECT_EQ(cluster.GetMember(0), &game);
  EXPECT_EQ(cluster.GetLevelMembers(), 0u);
}

TEST_F(Elements, PickupTakeConditionAndBeaconBits) {
  BeaconWorld world(3);
  CKZqGameShield shield;
  MemStream s;
  s.OwnBlock(0).Put(kKwnNullRef).Put(std::uint16_t{0}).Put(std::uint16_t{0}).Put(std::uint16_t{0}).Put(std::uint16_t{2});
  s.Put(std::uint32_t{0});
  ASSERT_EQ(shield.Load(s.Rewind(), kModeLevel), 1);
  // The condition is bound before the pickup is taken and evaluated before and after, so it has to
  // follow the pickup's state instead of a value copied at binding.
  CKBindRequest taken(20), other(1);
  EXPECT_EQ(shield.BindCondition(&taken, 0), 0);
  EXPECT_EQ(shield.BindCondition(&other, 0), 1);
  EXPECT_FALSE(taken.Evaluate());
  shield.Take();
  EXPECT_TRUE(taken.Evaluate());
  EXPECT_EQ(shield.GetTakenEvents().GetFireCount(), 1u);
  shield.SyncBeacon();
  EXPECT_TRUE(world.Bit(1 * 2 + 3)) << "bits per beacon x beacon + bit offset";

  // No reference: the bits stay; a bit past the array is skipped.
  CKZqGameTalc none;
  none.Take();
  none.SyncBeacon();
  CKZqGameBirdlime far;
  // Beacon 3 with bit offset 61 gives 1 x 3 + 61 = 64, the first index past the 64 bits counted
  // below. Only the shield's bit 5 may be set at the end.
  far.SetBeaconRef({0, 0, 0, 3});
  world.Entry()->m_u16BitOffset = 61;
  far.Take();
  far.SyncBeacon();
  std::uint32_t set = 0;
  for (std::uint32_t bit = 0; bit < 64; ++bit) set += world.Bit(bit);
  EXPECT_EQ(set, 1u);

  // ClearLoaded undoes the taking, while the beacon reference is given up only by ResetLoaded.
  shield.ClearLoaded();
  EXPECT_FALSE(shield.IsTaken());
  shield.ResetLoaded();
  EXPECT_TRUE(shield.GetBeaconRef().IsNone());
}

}  // namespace
