// The spawner group over a real beacon service: places handed out at the
// radius's edge, kept places and the nearest-first hand-over of sorted mode, a
// hook that refuses recycling, enable / disable and restart, and the beacon
// records read at load and written back (a short block refused).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "camera/camera_service.h"
#include "core/io/stream_memory.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "game/mechanisms/beacon_bits.h"
#include "game/mechanisms/spawner.h"
#include "game/mechanisms/srv_beacon.h"
#include "tests/support/beacon_world.h"
#include "tests/support/byte_stream.h"
#include "tests/support/kwn_writer.h"

namespace {

// Runs a spawner group that lends three hooks to the beacons near the camera, over a real beacon
// service. Build lays beacons of this type on the x axis, and the test group asks for the same
// type, which is how the two meet. Each test then steps Update and compares the beacon indices
// held by the hooks; moving the camera's shown eye is what changes the distances. The remaining
// tests cover the beacon records' round trip through a stream, the bit packing and the group's own
// load.
constexpr std::uint8_t kSpawnTestType = 40;

// A hook whose readiness to be recycled is switched by the test. The fixture holds the hooks as
// plain members, so DeletingDestructor must not free anything.
class SpawnTestHook : public CKHkSpawnable {
 public:
  void DeletingDestructor(std::uint32_t) override {}
  bool CanBeRecycled() override { return m_bRecyclable; }
  bool m_bRecyclable = true;
};

class SpawnTestGroup : public CKGrpSpawner {
 public:
  void DeletingDestructor(std::uint32_t) override {}
  std::uint8_t GetBeaconType(std::uint32_t) override { return kSpawnTestType; }
  // Refuses a single beacon index. The default 0xFFFF matches no beacon built here, so nothing is
  // refused until a test sets it.
  bool CanSpawnAt(const CKBeaconRef& ref) override { return ref.m_u16Index != m_u16Refused; }
  std::uint16_t m_u16Refused = 0xFFFF;
};

// Replaces two global services for the length of a test and puts the former pointers back. The
// hooks, the group and the beacon world are members, so they outlive every update a test makes.
struct SpawnerWorld : ::testing::Test {
  static constexpr std::uint32_t kHooks = 3;

  void SetUp() override {
    m_pCamera = std::make_unique<CKSrvCamera>();  // a zero frustum: every sphere is seen
    m_pFormerCamera = g_pYellowPages->m_pSrvCamera;
    g_pYellowPages->m_pSrvCamera = m_pCamera.get();
    // The pointer is saved before the slot is emptied, because TearDown has to restore it for
    // later tests.
    m_pFormerLife = g_pYellowPages->m_pServiceLife;
    g_pYellowPages->m_pServiceLife = nullptr;
    CKBase* items[kHooks];
    for (std::uint32_t i = 0; i < kHooks; ++i) {
      // A free hook is asleep; being handed a beacon clears the flag, which is what the first test
      // checks.
      m_Hooks[i].m_u32Flags |= kLifeAsleep;
      m_Hooks[i].m_pSpawner = &m_Group;
      items[i] = &m_Hooks[i];
    }
    // The third argument becomes the stack's owner. Without an owner the group does nothing, as
    // the restart test shows.
    m_Group.m_Hooks.Assign(items, kHooks, &m_Group);
    m_Group.m_u8DistanceMode = 1;
    m_Group.m_fRadius = 10.0f;
  }
  void TearDown() override {
    // Restored before the fixture's camera is destroyed, so the global does not point at a dead
    // object.
    g_pYellowPages->m_pSrvCamera = m_pFormerCamera;
    g_pYellowPages->m_pServiceLife = m_pFormerLife;
  }

  // One cluster of set 0 whose beacons stand on the x axis at `xs` (units).
  bool Build(const std::vector<float>& xs) {
    kwn::BeaconEntrySpec entry;
    entry.m_u32Count = static_cast<std::uint32_t>(xs.size());
    entry.m_Owner = m_World.AddObject(&m_Group);
    // Coordinates are stored as 16-bit tenths of a unit: 10.1 becomes 101 and -2 becomes -20. The
    // last byte carries the beacon's own index, which lets the record test recognise it after
    // loading.
    for (std::size_t i = 0; i < xs.size(); ++i)
      kwn::AppendBeacon8(entry.m_Beacons, static_cast<std::int16_t>(xs[i] * 10.0f), 0, 0, 0,
                         static_cast<std::uint8_t>(i));
    return m_World.BuildOneCluster(entry, kSpawnTestType);
  }

  void Update() { m_Group.Update(nullptr); }

  // The beacon index each hook stands at (-1 free), hook order.
  std::vector<int> Places() const {
    // Keeps hook order, so two calls can be compared to see whether a hook changed its place.
    std::vector<int> at;
    for (const auto& hook : m_Hooks) at.push_back(hook.m_BeaconRef.IsNone() ? -1 : hook.m_BeaconRef.m_u16Index);
    return at;
  }
  // Reads the group's in-use list and sorts it, because the order in which hooks were handed out
  // is not what these tests are about.
  std::vector<int> Occupied() const {
    std::vector<int> at;
    for (std::uint32_t i = 0; i < m_Group.GetInUseCount(); ++i) at.push_back(m_Group.GetInUse(i)->m_BeaconRef.m_u16Index);
    std::sort(at.begin(), at.end());
    return at;
  }

  // Members are built in the order of their declaration, so standing first makes the engine ready
  // before the camera, the beacon world and the hooks are constructed.
  struct EngineFirst {
    EngineFirst() { InitEngineOnce(); }
  } m_Engine;
  std::unique_ptr<CKSrvCamera> m_pCamera;
  CKService* m_pFormerCamera = nullptr;
  CKServiceLife* m_pFormerLife = nullptr;
  playcore_test::BeaconWorld m_World;
  SpawnTestHook m_Hooks[kHooks];
  SpawnTestGroup m_Group;
};

}  // namespace

TEST_F(SpawnerWorld, ABeaconExactlyAtTheRadiusIsEligibleAndOneAHairBeyondIsNot) {
  // A tenth of a unit is the smallest step the stored coordinates allow, so 10.1 is the closest
  // beacon beyond the radius of 10.
  ASSERT_TRUE(Build({10.0f, 10.1f}));
  m_Group.OnStart();
  Update();
  EXPECT_EQ(Occupied(), (std::vector<int>{0}));
  // The hooks were stacked as 0, 1, 2, which leaves hook 2 on top.
  EXPECT_TRUE(m_Hooks[2].m_BeaconRef == (CKBeaconRef{0, 0, 0, 0})) << "the most recently freed (top) hook goes first";
  EXPECT_EQ(m_Hooks[2].m_u32Flags & kLifeAsleep, 0u);
  EXPECT_NE(m_Hooks[0].m_u32Flags & kLifeAsleep, 0u);
}

TEST_F(SpawnerWorld, PlacesAreKeptAndANearerBeaconTakesTheLastPlaceInSortedMode) {
  ASSERT_TRUE(Build({5.0f, 1.0f, 4.0f, 2.0f, 3.0f, 20.0f}));
  m_Group.m_u8SortedMode = 1;
  // More than the number of beacons, so the candidate limit plays no part in this ranking.
  m_Group.m_u32MaxCandidates = 20;
  m_Group.OnStart();
  Update();
  // With the eye at the origin, beacons 1, 3 and 4 stand at 1, 2 and 3 units. Beacon 5, at 20, is
  // out of range.
  EXPECT_EQ(Occupied(), (std::vector<int>{1, 3, 4})) << "the three nearest of the five in range";
  const std::vector<int> first = Places();
  Update();
  Update();
  EXPECT_EQ(Places(), first) << "each hook keeps its place while the order stays";
  // The camera moves next to beacon 0 (x 5): it becomes the nearest, and beacon 1 (x 1) now the farthest.
  m_pCamera->m_vShownEye = CKVector3{6.0f, 0.0f, 0.0f};
  Update();
  // Seen from x 6 the distances of beacons 0 to 4 are 1, 5, 2, 4 and 3, so 0, 2 and 4 are now the
  // nearest.
  EXPECT_EQ(Occupied(), (std::vector<int>{0, 2, 4}));
  // The hooks of beacons 4 (x 3) kept their place; the freed ones moved in the same frame.
  for (std::uint32_t i = 0; i < kHooks; ++i) {
    // Just the hook of beacon 4 is pinned down; which of the two freed hooks goes to beacon 0 and
    // which to beacon 2 is left open.
    if (first[i] == 4) {
      EXPECT_EQ(Places()[i], 4);
    }
  }
}

TEST_F(SpawnerWorld, TheSortedModeRanksOnlyTheMaximumCandidatesAndTheArrayGrowsByOne) {
  ASSERT_TRUE(Build({5.0f, 1.0f, 4.0f, 2.0f, 3.0f}));
  m_Group.m_u8SortedMode = 1;
  m_Group.m_u32MaxCandidates = 2;
  m_Group.OnStart();
  Update();
  // The limit cuts the list before the ranking. Beacons 3 and 4 are nearer than beacon 0 but come
  // later in the cursor order, so they are not considered.
  EXPECT_EQ(Occupied(), (std::vector<int>{0, 1})) << "the first two eligible beacons in cursor order";
  EXPECT_EQ(m_Group.m_u32CandidateCapacity, 2u);
  // A limit of zero also empties the places handed out by the update before.
  m_Group.m_u32MaxCandidates = 0;
  Update();
  EXPECT_EQ(Occupied(), (std::vector<int>{})) << "no candidate: nothing claimed";
}

TEST_F(SpawnerWorld, AHookThatRefusesRecyclingKeepsItsPlaceAndCounts) {
  ASSERT_TRUE(Build({1.0f, 2.0f, 3.0f, 30.0f}));
  m_Group.OnStart();
  Update();
  ASSERT_EQ(Occupied(), (std::vector<int>{0, 1, 2}));
  // Hooks are matched by the beacon they hold, not by their number, since the order of handing out
  // may differ.
  for (auto& hook : m_Hooks) hook.m_bRecyclable = hook.m_BeaconRef.m_u16Index != 2;
  // From x 30 the first three beacons are 27 to 29 units away, well outside the radius of 10, and
  // beacon 3 is at distance zero.
  m_pCamera->m_vShownEye = CKVector3{30.0f, 0.0f, 0.0f};
  Update();
  EXPECT_EQ(Occupied(), (std::vector<int>{2, 3})) << "beacon 2's hook stays; beacon 3 is handed a freed hook";
  // A beacon CanSpawnAt refuses is never handed a hook.
  m_Group.m_u16Refused = 3;
  // Beacon 2's hook may now be taken back. Beacon 3 is already held, so the refusal does not touch
  // it.
  for (auto& hook : m_Hooks) hook.m_bRecyclable = true;
  Update();
  EXPECT_EQ(Occupied(), (std::vector<int>{3})) << "a held place is kept without asking CanSpawnAt";
  // With beacon 3's place emptied it has to be claimed anew, and this time CanSpawnAt is asked and
  // refuses.
  m_Group.RecycleAll();
  Update();
  EXPECT_EQ(Occupied(), (std::vector<int>{}));
}

TEST_F(SpawnerWorld, DisableEnableAndRestart) {
  ASSERT_TRUE(Build({1.0f, 2.0f}));
  Update();
  EXPECT_EQ(Occupied(), (std::vector<int>{})) << "disabled until started";
  m_Group.OnStart();
  Update();
  EXPECT_EQ(Occupied(), (std::vector<int>{0, 1}));
  EXPECT_EQ(m_Group.HandleMessage(CKGrpSpawner::kMsgDisable, nullptr), 0);
  Update();
  EXPECT_EQ(Occupied(), (std::vector<int>{})) << "0x997: every recyclable hook taken back";
  EXPECT_EQ(m_Group.HandleMessage(CKGrpSpawner::kMsgEnable, nullptr), 0);
  Update();
  EXPECT_EQ(Occupied(), (std::vector<int>{0, 1}));
  // With no hook willing to be recycled, an empty result after OnRestart proves that the restart
  // does not ask them.
  m_Hooks[0].m_bRecyclable = m_Hooks[1].m_bRecyclable = m_Hooks[2].m_bRecyclable = false;
  m_Group.OnRestart();
  EXPECT_EQ(Occupied(), (std::vector<int>{})) << "the restart empties every place, busy or not";
  for (const auto& hook : m_Hooks) EXPECT_TRUE(hook.m_BeaconRef.IsNone());
  // Without the stack's owner the group does nothing.
  m_Group.m_Hooks.m_pOwner = nullptr;
  Update();
  EXPECT_EQ(Occupied(), (std::vector<int>{}));
  EXPECT_EQ(m_Group.HandleMessage(0x1234, nullptr), 1);
}

TEST_F(SpawnerWorld, BeaconRecordsAreReadAtLoadAndWrittenBackAShortBlockIsRefused) {
  ASSERT_TRUE(Build({1.5f, -2.0f}));
  CKSrvBeacon& service = m_World.m_Service;
  const std::uint8_t* data = service.FindBeaconData(CKBeaconRef{0, 0, 0, 1}, 8);
  ASSERT_NE(data, nullptr);
  EXPECT_FLOAT_EQ(BeaconDataPoint(data).x, -2.0f);
  // Three 16-bit coordinates fill bytes 0 to 5 and the word after them bytes 6 and 7, so byte 7
  // holds the index that Build stored.
  EXPECT_EQ(data[7], 1) << "the word after the coordinates came through 0x1001";
  CKBeaconEntry* entry = nullptr;
  CKBeaconSet* set = nullptr;
  ASSERT_TRUE(service.Resolve(CKBeaconRef{0, 0, 0, 0}, &set, &entry));
  CKMemoryBlock block;
  block.Init(64, 64);
  CKMemoryStream out;
  out.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(out.Open(&block, 0, 0));
  CKBeaconReadRecord record{&out, entry, 2, 5, CKBeaconKluster::GetBeaconCursor(entry)};
  EXPECT_EQ(m_Group.HandleMessage(CKBeaconReadRecord::kMessageWrite, &record), 0);
  // The handler counts down past zero, so the record cannot be used again without a new count and
  // cursor.
  EXPECT_EQ(record.m_u32Count, 0xFFFFFFFFu) << "the count ends at -1";
  // Two beacons of 8 bytes. The bytes are copied out of the block before the stream is closed.
  ASSERT_EQ(out.Tell(), 16);
  const kwn::Bytes written(block.GetData(), block.GetData() + 16);
  out.Close();
  EXPECT_EQ(kwn::Bytes(entry->m_pData, entry->m_pData + 16), written);
  // The entry is wiped first, so equal bytes afterwards must have come from the stream.
  std::fill(entry->m_pData, entry->m_pData + 16, 0);
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(written, nullptr));
  record = {&in.m_Stream, entry, 2, 5, CKBeaconKluster::GetBeaconCursor(entry)};
  EXPECT_EQ(m_Group.HandleMessage(CKBeaconReadRecord::kMessage, &record), 0);
  EXPECT_EQ(kwn::Bytes(entry->m_pData, entry->m_pData + 16), written) << "read back as written";
  // More beacons than the entry holds, or beacons that are not 8 bytes: refused.
  record.m_u32Count = 3;
  // The cursor was moved by the read, so it is set back. That leaves the count of 3, against an
  // entry of 2, as the reason for the refusal.
  record.m_Cursor = CKBeaconKluster::GetBeaconCursor(entry);
  EXPECT_EQ(m_Group.HandleMessage(CKBeaconReadRecord::kMessage, &record), 1);
  // The entry belongs to the beacon world, so its real size is kept and put back at the end.
  const std::uint8_t size = entry->m_u8BeaconSize;
  entry->m_u8BeaconSize = 6;
  record.m_u32Count = 1;
  EXPECT_EQ(m_Group.HandleMessage(CKBeaconReadRecord::kMessage, &record), 1);
  entry->m_u8BeaconSize = size;
}

TEST(BeaconBits, NumbersCrossByteBoundariesLeastSignificantFirst) {
  // The ranges cover a field inside one byte, fields over one boundary, a field over four bytes
  // (bits 5 to 24) and the full 32 bits. In {7, 2, 2}, bit 7 becomes 0 and bit 8 becomes 1, which
  // shows that the low bit comes first.
  const struct {
    std::uint64_t first;
    std::uint32_t n;
    std::uint32_t value;
  } cases[] = {{0, 3, 5}, {6, 3, 7}, {7, 2, 2}, {13, 5, 0x15}, {5, 20, 0xABCDE}, {0, 32, 0xDEADBEEF}};
  for (const auto& c : cases) {
    // A background of alternating full and empty bytes makes a write both set and clear bits, and
    // shows damage to neighbours of either value.
    std::uint8_t bits[8] = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
    std::uint8_t before[8];
    std::copy(bits, bits + 8, before);
    WriteBeaconBits(bits, c.value, c.first, c.n);
    EXPECT_EQ(ReadBeaconBits(bits, c.first, c.n), c.value) << c.first << "+" << c.n;
    for (std::uint64_t b = 0; b < 64; ++b) {
      if (b < c.first || b >= c.first + c.n) {
        EXPECT_EQ(BitArrayTest(bits, b), BitArrayTest(before, b)) << b;
      }
    }
    // Checks the layout bit by bit; reading back alone would also pass if both functions used the
    // same wrong order.
    for (std::uint32_t i = 0; i < c.n; ++i) EXPECT_EQ(BitArrayTest(bits, c.first + i), ((c.value >> i) & 1u) != 0);
  }
}

TEST_F(SpawnerWorld, LoadDropsNullAndForeignHooksAndClampsTheCandidates) {
  CKBeaconKluster foreign;  // not a spawnable hook
  const KwnObjectRef hook = m_World.AddObject(&m_Hooks[0]);
  const KwnObjectRef other = m_World.AddObject(&foreign);
  const auto record = [&](std::uint32_t count, std::uint32_t maxCandidates, bool cut) {
    kwn::KwnBytes out;
    out.Append(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef));
    // A count of 3 covers the hook, the null and the foreign reference; the reference to the group
    // stands in front of them.
    out.U32(0).U32(count).Ref(m_World.AddObject(&m_Group)).Ref(hook).NullRef().Ref(other);
    // The cut falls right behind the references, so the radius and the other settings are missing.
    if (cut) return out.Take();
    out.U8(1).F32(25.0f).U8(1).U32(maxCandidates).U8(0);
    return out.Take();
  };
  SpawnTestGroup group;
  ASSERT_TRUE(m_World.LoadRecord(group, record(3, 0xFFFFFFFFu, false)));
  EXPECT_EQ(group.m_Hooks.m_u32Count, 1u) << "the null and the foreign entries are dropped";
  EXPECT_EQ(group.m_Hooks.m_ppItems[0], &m_Hooks[0]);
  EXPECT_EQ(group.m_Hooks.m_u32Top, 1u) << "every hook free after load";
  EXPECT_EQ(group.m_u32MaxCandidates, CKGrpSpawner::kMaxCandidatesCeiling);
  EXPECT_FLOAT_EQ(group.m_fRadius, 25.0f);
  // AfterLoad sizes the candidate array from the loaded limit, which is why the limit has to be
  // clamped before it.
  EXPECT_EQ(group.AfterLoad(0), 1);
  EXPECT_EQ(group.m_u32CandidateCapacity, CKGrpSpawner::kMaxCandidatesCeiling);
  SpawnTestGroup cut;
  EXPECT_FALSE(m_World.LoadRecord(cut, record(3, 20, true))) << "a record cut inside is refused";
  SpawnTestGroup overlong;
  // The record claims 1000 hooks but holds three references and a few bytes of settings.
  EXPECT_FALSE(m_World.LoadRecord(overlong, record(1000, 20, false))) << "a count the stream cannot hold";
}
