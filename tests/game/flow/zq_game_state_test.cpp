// The game's game state: its groups in the game file, level data and profile,
// capture, restore, copies and the completion counts.
#include <gtest/gtest.h>

#include <cstring>

#include "game/flow/zq_game_state.h"
#include "tests/game/flow/zq_records_fixture.h"

namespace {

using zqtest::LoadZone;
using zqtest::MemStream;
using States = zqtest::Engine;

// The base's own block with empty lists.
void BaseOwnBlock(MemStream& s) {
  // After the block header come two null references, four empty lists and a third null reference.
  // The derived state's own groups must follow directly, since the reader has no other mark for
  // where the base ends.
  s.OwnBlock(1).Put(kKwnNullRef).Put(kKwnNullRef);
  for (int i = 0; i < 4; ++i) s.Put(std::uint32_t{0});
  s.Put(kKwnNullRef);
}

struct World {
  CKZqGameBirdZone zoneA, zoneB;
  CKZqGameBirdlime lime;
  CKZqGameTalc talc;
  CKZqGameState state;
  World() {
    // The zones are loaded before the state because the state's stream holds only references to
    // them; the counts and byte lengths in its entries come from the zones themselves.
    LoadZone(zoneA, 10, {1, 1, 1});
    LoadZone(zoneB, 5, {});
  }
  // The state's own block: both zones, the lime in list 1, the talc in list 3 (byte 1).
  void LoadOwnBlock(MemStream& s) {
    BaseOwnBlock(s);
    s.Put(std::uint32_t{2}).Ref(&zoneA).Ref(&zoneB);
    s.Put(std::uint32_t{1}).Ref(&lime);
    s.Put(std::uint32_t{0});
    s.Put(std::uint32_t{1}).Ref(&talc).Put(std::uint8_t{1});
    // Three unlock bytes are followed by five 16-bit words without padding. The first word ends up
    // in the event bits and the last in the article bits.
    s.Put(std::uint8_t{4}).Put(std::uint8_t{2}).Put(std::uint8_t{9});
    s.Put(std::uint16_t{0x2}).Put(std::uint16_t{0x4}).Put(std::uint16_t{0x8}).Put(std::uint16_t{0x20}).Put(std::uint16_t{0x1});
    ASSERT_EQ(state.Load(s.Rewind(), kModeGameFile), 1);
    ASSERT_EQ(state.AfterLoad(kModeGameFile), 1);
  }
};

TEST_F(States, OwnBlockGroupsAndUnlockRecord) {
  World w;
  MemStream s;
  w.LoadOwnBlock(s);
  EXPECT_TRUE(w.state.IsKindOf(21836) && w.state.IsKindOf(13004) && w.state.IsKindOf(13068));
  EXPECT_EQ(s.Get()->GetRemaining(), 0) << "three unlock bytes with no pad, then five words";
  ASSERT_EQ(w.state.GetZoneCount(), 2u);
  EXPECT_EQ(w.state.GetZoneEntry(0)->m_u32Count, 10u);
  EXPECT_EQ(w.state.GetZoneEntry(0)->m_u32Length, 3u);
  // The pickup lists are indexed from 0, so the lime's list 1 is index 0 and the talc's list 3 is
  // index 2.
  EXPECT_EQ(w.state.GetPickupCount(0), 1u);
  EXPECT_EQ(w.state.GetPickupCount(2), 1u);
  EXPECT_EQ(w.state.GetPickupEntry(2, 0)->m_u8Taken, 1);
  const CKZqUnlockRecord& u = w.state.GetUnlocks();
  EXPECT_EQ(u.m_u8Progress, 4);
  EXPECT_EQ(u.m_u8Value, 9);
  EXPECT_EQ(u.m_u16EventBits, 0x2);
  EXPECT_EQ(u.m_u16ArticleBits, 0x1);
}

TEST_F(States, LevelDataSkipsTrackedZonesAndChecksOffsets) {
  World w;
  MemStream own;
  w.LoadOwnBlock(own);
  CKZqGameBirdZone zoneC;
  LoadZone(zoneC, 2, {0, 0});
  CKZqGameShield shield;
  MemStream s;
  for (int i = 0; i < 4; ++i) s.Put(std::uint32_t{0});  // the base's lists
  // Each zone reference is followed by the offset where its entry ends. Zone A is already tracked,
  // so the loader jumps to that offset; zone C is new, and its offset of 0 does no harm because
  // nothing is skipped.
  s.Put(std::uint32_t{2}).Ref(&w.zoneA);
  const std::int32_t offsetAt = s.Get()->Tell();
  s.Put(std::uint32_t{0}).Put(std::uint32_t{0xDEADBEEF});  // skipped data
  const std::int32_t end = s.Get()->Tell();
  s.Ref(&zoneC).Put(std::uint32_t{0});
  s.Put(std::uint32_t{0}).Put(std::uint32_t{0});
  s.Put(std::uint32_t{1}).Ref(&shield).Put(std::uint32_t{0}).Put(std::uint8_t{1});
  // The end offset is known only once the skipped data is written, so the test goes back and
  // overwrites the placeholder.
  s.Get()->Seek(offsetAt, kSeekStart);
  s.Put(static_cast<std::uint32_t>(end));
  ASSERT_EQ(w.state.Load(s.Rewind(), kModeLevel), 1);
  ASSERT_EQ(w.state.GetZoneCount(), 3u);
  EXPECT_EQ(w.state.GetZoneEntry(2)->m_pZone, &zoneC);
  EXPECT_EQ(w.state.GetZoneEntry(2)->m_u32Count, 2u);
  EXPECT_EQ(w.state.FindZone(&w.zoneA), 0);
  // The talc from the own block holds index 0 of this list, so the level's shield is appended at
  // index 1.
  EXPECT_EQ(w.state.FindPickup(2, &shield), 1);
  EXPECT_EQ(w.state.GetPickupEntry(2, 1)->m_u8Taken, 1);

  // An end offset before the entry or past the record fails the load.
  for (const std::uint32_t bad : {std::uint32_t{4}, std::uint32_t{4000}}) {
    MemStream t;
    for (int i = 0; i < 4; ++i) t.Put(std::uint32_t{0});
    // Offset 4 lies inside the base's four list counts, which take the first 16 bytes, and 4000
    // lies far behind the end of this short stream.
    t.Put(std::uint32_t{1}).Ref(&w.zoneA).Put(bad);
    for (int i = 0; i < 3; ++i) t.Put(std::uint32_t{0});
    EXPECT_EQ(w.state.Load(t.Rewind(), kModeLevel), 0) << "end offset " << bad;
  }
}

TEST_F(States, ProfileRoundTrip) {
  World w;
  MemStream own;
  w.LoadOwnBlock(own);
  w.zoneA.SetRemaining(7);
  w.zoneA.GetCurrentBytes()[1] = 0;
  w.lime.Take();
  // Capture copies the live zones and pickups into the state's entries, and Save writes those
  // entries. Without it the changes above would not reach the profile.
  w.state.Capture();
  MemStream out;
  ASSERT_EQ(w.state.Save(out.Get(), kModeSaveProfile), 1);
  // Base: null spawn point. Zone A: count and three bytes; zone B (no bytes): its count only; two pickups.
  ASSERT_EQ(out.Size(), 4 + (4 + 3) + 4 + 2);
  const std::uint8_t expected[] = {7, 0, 0, 0, 1, 0, 1, 5, 0, 0, 0, 1, 0};  // the talc is captured as not taken
  EXPECT_EQ(std::memcmp(out.Data() + 4, expected, sizeof(expected)), 0);

  // The profile carries values in entry order and no references to the zones or pickups, so it can
  // only be read into a state whose groups were set up in the same way.
  World v;
  MemStream own2;
  v.LoadOwnBlock(own2);
  ASSERT_EQ(v.state.Load(out.Rewind(), kModeSaveProfile), 1);
  v.state.Restore();
  EXPECT_EQ(v.zoneA.GetRemaining(), 7u);
  EXPECT_EQ(v.zoneA.GetCurrentBytes()[1], 0);
  EXPECT_TRUE(v.lime.IsTaken());
  EXPECT_FALSE(v.talc.IsTaken());

  // Eight bytes keep the base's reference and zone A's count but none of its three bytes.
  out.Cut(8);
  EXPECT_EQ(v.state.Load(out.Rewind(), kModeSaveProfile), 0) << "zone bytes cut off";
}

TEST_F(States, RestoreWithoutBytesGivesTheInitialBytes) {
  CKZqGameBirdZone zone;
  LoadZone(zone, 3, {1, 2, 3});
  CKZqGameState state;
  state.ClearLoaded();
  // An entry added this way has the zone's count but no captured bytes, so Restore falls back on
  // the zone's initial bytes: the 9 written below turns back into 1.
  ASSERT_EQ(state.AddZone(&zone), 0);
  zone.GetCurrentBytes()[0] = 9;
  zone.SetRemaining(0);
  state.Restore();
  EXPECT_EQ(zone.GetRemaining(), 3u);
  EXPECT_EQ(zone.GetCurrentBytes()[0], 1);
  zone.SetRemaining(0);
  state.ResetObjects();
  EXPECT_EQ(zone.GetRemaining(), 3u);
}

TEST_F(States, CompletionCountsCopiesAndUnlocks) {
  World w;
  MemStream own;
  w.LoadOwnBlock(own);
  w.state.SetCapturedCount(&w.zoneA, 4);
  w.state.SetCapturedCount(&w.zoneB, 5);
  std::uint32_t freed = 0, total = 0;
  // Freed birds are the initial counts minus the captured ones: (10 - 4) + (5 - 5) = 6 out of 10 +
  // 5 = 15.
  w.state.GetCompletionCounts(&freed, &total);
  EXPECT_EQ(freed, 6u);
  EXPECT_EQ(total, 15u);

  w.state.CopyFrom(&w.state);
  EXPECT_EQ(w.state.GetUnlocks().m_u16EventBits, 0x2) << "copying from itself keeps the words";

  // A state with one zone entry copies into the common part only.
  CKZqGameState small;
  small.ClearLoaded();
  small.AddZone(&w.zoneA);
  small.SetCapturedCount(&w.zoneA, 1);
  small.GetUnlocks().m_u16EventBits = 0x100;
  w.state.CopyFrom(&small);
  // Only entry 0 exists in both states, so it takes the 1 while entry 1 keeps its captured 5. The
  // unlock words are replaced, not merged.
  EXPECT_EQ(w.state.GetZoneEntry(0)->m_u32Count, 1u);
  EXPECT_EQ(w.state.GetZoneEntry(1)->m_u32Count, 5u);
  EXPECT_EQ(w.state.GetUnlocks().m_u16EventBits, 0x100);

  // The current player merges the unlock record.
  CKZqPlayer player;
  // The merge ignores progress above the manager's maximum, so the maximum has to be raised before
  // 3 can arrive.
  m_pManager->m_u8MaxProgress = 10;
  m_pManager->m_apPlayers[CKGameManager::kPlayerCurrent] = &player;
  small.GetUnlocks().m_u8Progress = 3;
  small.GrantUnlocks();
  EXPECT_EQ(player.m_u8Progress, 3);
  EXPECT_NE(player.m_u16EventBits & 0x100, 0);
  // The manager holds a plain pointer to a local player, which would dangle after the test.
  m_pManager->m_apPlayers[CKGameManager::kPlayerCurrent] = nullptr;
}

TEST_F(States, ForgetBoundDropsEntriesOfThatObject) {
  CKZqGameBirdZone tracked;
  CKZqGameBirdZone a, b;
  LoadZone(tracked, 1, {});
  // The last argument binds zone a to the tracked object, while b stays unbound. Forgetting
  // tracked object 0 therefore removes a's entry and moves b's to the front.
  LoadZone(a, 1, {}, 0, &tracked);
  LoadZone(b, 1, {});
  CKZqGameState state;
  state.ClearLoaded();
  ASSERT_EQ(state.AddTracked(&tracked), 0);
  state.AddZone(&a);
  state.AddZone(&b);
  state.ForgetBound(0);
  ASSERT_EQ(state.GetZoneCount(), 1u);
  EXPECT_EQ(state.GetZoneEntry(0)->m_pZone, &b);
}

}  // namespace
