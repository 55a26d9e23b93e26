// Level clusters: airlock boxes, beacon clusters read through their handlers
// and the beacon service's sector pools, mesh clusters switched and sorted.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/world/beacon_kluster.h"
#include "core/world/level.h"
#include "core/world/mesh_kluster.h"
#include "core/world/sas.h"
#include "game/mechanisms/srv_beacon.h"
#include "tests/support/beacon_writer.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "tests/support/kwn_writer.h"

namespace {

// Resolves reference words i (0..N-1) to the i-th object given.
class ClusterRefs final : public CKReferenceReader {
 public:
  // An index past the list answers null, so a test can name an absent object with any number too
  // high, as ClusterHeader does with owner 9.
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  std::vector<CKBase*> m_Objects;
};

// Reads its beacons as 6-byte x, y, z triples (the beacon size of the entry).
class ClusterBeaconHandler : public CKObject {
  K_CLASS(ClusterBeaconHandler, CKObject, kFamilyLogic, 420)
 public:
  // Answers 1 to messages it does not handle and 0 after a read. It must take exactly count times
  // beacon size from the stream, for example 2 * 6 = 12 bytes, because the cluster goes on reading
  // its next slot from where the handler stops. Kind, index and slot are copied out, as the tests
  // look at them after the load.
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    if (id != CKBeaconReadRecord::kMessage) return 1;
    auto* record = static_cast<CKBeaconReadRecord*>(payload);
    ++m_iCalls;
    m_LastKind = record->m_u8Kind;
    m_LastCurrent = record->m_Cursor.m_u16Index;
    m_LastParams = record->m_Cursor.m_u16Slot;
    const std::int32_t bytes = static_cast<std::int32_t>(record->m_u32Count * record->m_pEntry->m_u8BeaconSize);
    record->m_pStream->Read(record->m_Cursor.m_pData, bytes);
    return 0;
  }
  int m_iCalls = 0;
  std::uint8_t m_LastKind = 0;
  std::uint16_t m_LastCurrent = 0;
  std::uint16_t m_LastParams = 0;
};

// A mesh cluster item whose activity and sort key are set by the test, and which keeps the history
// of switch values it was sent, so that a missing or repeated switch shows up.
class ClusterItem : public CKMeshKlusterItem {
  K_CLASS(ClusterItem, CKMeshKlusterItem, kFamilyLogic, 421)
 public:
  void SetSwitch(std::uint8_t value) override { m_Switches.push_back(value); }
  bool IsActiveItem() const override { return m_bActive; }
  float GetSortKey() const override { return m_fKey; }
  std::vector<std::uint8_t> m_Switches;
  bool m_bActive = true;
  float m_fKey = 0.0f;
};

// Sets up the engine and a beacon service, then lets a test load an object from bytes built in
// memory. A test fills m_Refs before it calls LoadFrom, since references are resolved during the
// load.
struct ClusterTest : ::testing::Test {
  // The beacon service whose sector-0 pools the clusters take their parts from.
  void SetUp() override {
    InitEngineOnce();
    m_pBeacons = std::make_unique<CKSrvBeacon>();
    kwn::BeaconSetSpec pools;
    pools.m_u32EntryCount = 8;
    pools.m_u32TableSize = 64;
    // This data size bounds the beacon bytes that the clusters of a test can take from the pool.
    pools.m_u32DataSize = 256;
    pools.m_Clusters = {kKwnNullRef};
    ASSERT_EQ(LoadFrom(*m_pBeacons, kwn::BeaconServiceRecord(0, {}, {pools})), 1);
  }
  void TearDown() override {
    // The service is destroyed while the engine it was created under is still up.
    m_pBeacons.reset();
    ShutdownEngineCore();
  }

  // Loads `object` from `bytes`; answers the Load result and the bytes consumed.
  std::int32_t LoadFrom(CKObject& object, const kwn::Bytes& bytes, std::int32_t* consumed = nullptr) {
    // The block borrows its memory, so the bytes are kept in a member that outlives the stream.
    // Tests can also read m_Data.size() afterwards to see whether the whole input was consumed.
    m_Data = bytes;
    CKMemoryBlock block;
    block.Borrow(m_Data.data(), static_cast<std::int32_t>(m_Data.size()));
    CKMemoryStream in;
    in.SetAccessMode(kAccessRead);
    EXPECT_TRUE(in.Open(&block, 0, 0));
    in.SetReferenceHooks(&m_Refs, nullptr);
    const std::int32_t result = object.Load(&in, kModeLevel);
    // The position is taken before Close, while the stream is still open.
    if (consumed) *consumed = in.Tell();
    in.Close();
    return result;
  }

  ClusterRefs m_Refs;
  kwn::Bytes m_Data;
  std::unique_ptr<CKSrvBeacon> m_pBeacons;
};

kwn::KwnBytes& ClusterBox(kwn::KwnBytes& out, float minX, float maxX) {
  // The larger corner is written before the smaller one. Only x varies; y and z run from -1 to 1.
  return out.F32(maxX).F32(1).F32(1).F32(minX).F32(-1).F32(-1);
}

TEST_F(ClusterTest, AirlockAnswersBoxAFirstWithBoundsIncluded) {
  kwn::KwnBytes bytes;
  bytes.U32(3).U32(5);
  ClusterBox(bytes, 0, 10);
  ClusterBox(bytes, 5, 20);  // overlaps A on 5..10
  CKSas airlock;
  std::int32_t consumed = 0;
  ASSERT_EQ(LoadFrom(airlock, bytes.Take(), &consumed), 1);
  // Two sector numbers of 4 bytes and two boxes of six floats: 8 + 2 * 24 = 56.
  EXPECT_EQ(consumed, 56);
  const struct {
    float x, y;
    // At x = 7 both boxes match and A's sector 3 wins. x = 10 still belongs to A and x = 20 to B,
    // as the bounds are part of the box. A point in neither box gives -2.
    std::int32_t sector;
  } cases[] = {{0, 0, 3}, {10, 1, 3}, {7, 0, 3}, {15, -1, 5}, {20, 0, 5}, {20.5f, 0, -2}, {15, 1.5f, -2}, {-0.1f, 0, -2}};
  for (const auto& c : cases) {
    const float at[3] = {c.x, c.y, 0};
    EXPECT_EQ(airlock.Test(at), c.sector) << c.x << ", " << c.y;
  }
}

kwn::KwnBytes ClusterHeader(std::uint16_t slots, std::uint16_t records) {
  kwn::KwnBytes out;
  out.U32(9);  // beacon owner (no object)
  // Twenty bytes with distinct values stand between the owner and the two counts, so a load that
  // skipped the wrong number of them would read wrong counts.
  for (std::uint8_t i = 0; i < 20; ++i) out.U8(i);
  out.U16(slots).U16(records);
  return out;
}

// u32 count, beacon size, bits per beacon, kind, set, cluster, slot and bit offset;
// then the handler reference, a skipped u32 and the beacons.
void ClusterRecord(kwn::KwnBytes& out, std::uint32_t count, std::uint8_t kind, KwnObjectRef handler,
                   const std::vector<std::int16_t>& xyz) {
  // These fields take 15 bytes. A record with count 0 ends here, without handler reference or
  // beacons, and the loader has to stop at the same point.
  out.U32(count).U8(6).U8(0).U8(kind).U16(1).U16(2).U16(3).U16(0);
  if (count == 0) return;
  out.Ref(handler).U32(0);
  for (const std::int16_t v : xyz) out.U16(static_cast<std::uint16_t>(v));
}

TEST_F(ClusterTest, BeaconClusterReadsItsRecordsThroughTheHandler) {
  ClusterBeaconHandler handler;
  m_Refs.m_Objects = {&handler};
  kwn::KwnBytes bytes = ClusterHeader(4, 2);
  // One byte per slot comes first, and a record follows it just when the byte is 1. The four slots
  // are therefore full, empty, empty, full.
  bytes.U8(1);
  ClusterRecord(bytes, 2, 7, 0, {10, 20, 30, -1, -2, -3});
  bytes.U8(0);  // empty
  bytes.U8(3);  // anything but 1 is empty too
  bytes.U8(1);
  ClusterRecord(bytes, 0, 0, 0, {});
  CKBeaconKluster cluster;
  std::int32_t consumed = 0;
  ASSERT_EQ(LoadFrom(cluster, bytes.Take(), &consumed), 1);
  EXPECT_EQ(consumed, static_cast<std::int32_t>(m_Data.size()));
  ASSERT_EQ(cluster.m_u16SlotCount, 4);
  ASSERT_EQ(cluster.m_u16RecordCount, 2);
  // Slots hold record numbers handed out in reading order: slot 0 gets record 0 and slot 3 gets
  // record 1, while the two between hold the empty mark.
  const std::uint8_t slots[4] = {0, CKBeaconKluster::kEmptySlot, CKBeaconKluster::kEmptySlot, 1};
  EXPECT_EQ(std::memcmp(cluster.m_pSlots, slots, 4), 0);
  const CKBeaconEntry& first = cluster.m_pRecords[0];
  EXPECT_EQ(first.m_u32Count, 2u);
  EXPECT_EQ(first.m_u8Kind, 7);
  ASSERT_NE(first.m_pData, nullptr);
  std::int16_t xyz[6];
  std::memcpy(xyz, first.m_pData, sizeof xyz);
  EXPECT_EQ(xyz[0], 10);
  EXPECT_EQ(xyz[5], -3);
  EXPECT_EQ(handler.m_iCalls, 1) << "a record without beacons reads no handler";
  EXPECT_EQ(handler.m_LastKind, 7);
  // During the read the cursor stands before the first beacon, and its slot is the 3 that
  // ClusterRecord wrote.
  EXPECT_EQ(handler.m_LastCurrent, CKBeaconCursor::kBeforeFirst);
  EXPECT_EQ(handler.m_LastParams, 3);
  EXPECT_EQ(cluster.m_pRecords[1].m_pData, nullptr);
  cluster.ReleaseData();
  EXPECT_EQ(cluster.m_pRecords, nullptr);
  EXPECT_EQ(cluster.m_pSlots, nullptr);
}

TEST_F(ClusterTest, BeaconClusterWithoutSlotsReadsOnlyItsHeader) {
  CKBeaconKluster cluster;
  // Three records are announced, but with no slots nothing could refer to them, so loading
  // succeeds after the 28 header bytes and allocates neither array.
  kwn::KwnBytes bytes = ClusterHeader(0, 3);
  bytes.U32(0xDEAD);  // not read
  std::int32_t consumed = 0;
  ASSERT_EQ(LoadFrom(cluster, bytes.Take(), &consumed), 1);
  EXPECT_EQ(consumed, 4 + 20 + 2 + 2);
  EXPECT_EQ(cluster.m_pSlots, nullptr);
  EXPECT_EQ(cluster.m_pRecords, nullptr);
}

// Each case breaks one rule of the format and must make Load answer 0. The cluster has to remain
// releasable after that, including when the failure came halfway through its slots.
TEST_F(ClusterTest, BadBeaconClustersFailTheirLoad) {
  ClusterBeaconHandler handler;
  m_Refs.m_Objects = {&handler};
  struct Case {
    const char* what;
    kwn::Bytes bytes;
  };
  std::vector<Case> cases;
  {
    kwn::KwnBytes b = ClusterHeader(3, 1);  // two slots with records, one record announced
    b.U8(1);
    ClusterRecord(b, 1, 0, 0, {1, 2, 3});
    b.U8(1);
    ClusterRecord(b, 1, 0, 0, {4, 5, 6});
    b.U8(0);
    cases.push_back({"more records than announced", b.Take()});
  }
  {
    // A slot byte has 256 values and kEmptySlot takes one of them, so the numbers left cannot name
    // 256 records.
    kwn::KwnBytes b = ClusterHeader(1, 256);
    b.U8(0);
    cases.push_back({"256 records cannot be indexed by a slot byte", b.Take()});
  }
  {
    kwn::KwnBytes b = ClusterHeader(1, 1);
    b.U8(1);
    ClusterRecord(b, 1, 0, kKwnNullRef, {1, 2, 3});
    cases.push_back({"beacons without a handler", b.Take()});
  }
  {
    kwn::KwnBytes b = ClusterHeader(1, 1);
    // The count times the beacon size of 255 needs more than 32 bits, far beyond the 256-byte pool
    // made in SetUp.
    b.U8(1).U32(0xFFFFFFFFu).U8(255).U8(0).U8(0).U16(0).U16(0).U16(0).U16(0).Ref(0).U32(0);
    cases.push_back({"beacon data larger than the arena", b.Take()});
  }
  {
    // Forty slots need at least forty bytes, and a single one follows the header.
    kwn::KwnBytes b = ClusterHeader(40, 1);
    b.U8(0);
    cases.push_back({"more slots than bytes left", b.Take()});
  }
  for (Case& c : cases) {
    CKBeaconKluster cluster;
    EXPECT_EQ(LoadFrom(cluster, c.bytes), 0) << c.what;
    if (cluster.m_pSlots) {
      // Even after a failed load, a slot must be empty or name a record below the record count, so
      // that code walking the slots never indexes past the records.
      for (std::uint16_t s = 0; s < cluster.m_u16SlotCount; ++s)
        EXPECT_TRUE(cluster.m_pSlots[s] == CKBeaconKluster::kEmptySlot || cluster.m_pSlots[s] < cluster.m_u16RecordCount)
            << c.what;
    }
    cluster.ReleaseData();  // gives back whatever the failed load took
  }
}

TEST_F(ClusterTest, MeshClusterSortsTheVisibleListLargestKeyFirstAndSwitchesItsArrays) {
  CKLevel level;
  // The level is local to this test. It is published for the cluster's change check and the
  // pointer is cleared at the end, before the level goes away.
  g_pYellowPages->m_pLevel = &level;
  ClusterItem items[5];
  const float keys[3] = {1.0f, 3.0f, 2.0f};
  for (int i = 0; i < 3; ++i) items[i].m_fKey = keys[i];
  // The inactive item has the largest key, so it would come first if the list were sorted without
  // filtering.
  items[3].m_bActive = false;
  items[3].m_fKey = 9.0f;
  ClusterBeaconHandler wrongKind;
  m_Refs.m_Objects = {&items[0], &items[1], &items[2], &items[3], &items[4], &wrongKind};

  kwn::KwnBytes bytes;
  for (int i = 0; i < 6; ++i) bytes.F32(static_cast<float>(i));
  // Array sizes for A, B and C, which the seven references below fill in that order.
  bytes.U16(5).U16(1).U16(1);
  bytes.Ref(0).Ref(1).Ref(2).Ref(3).Ref(5);  // A: the last entry is of the wrong kind
  bytes.Ref(4);                              // B
  bytes.Ref(4);                              // C
  bytes.NullRef();
  CKMeshKluster cluster;
  std::int32_t consumed = 0;
  ASSERT_EQ(LoadFrom(cluster, bytes.Take(), &consumed), 1);
  // Six floats, three 16-bit counts, seven references and the final reference: 24 + 6 + 28 + 4 =
  // 62 bytes. The refused reference still uses its four bytes.
  EXPECT_EQ(consumed, 24 + 6 + 7 * 4 + 4);
  EXPECT_EQ(cluster.m_ppA[4], nullptr) << "a wrong-kind reference is not kept";

  // The first refresh turns the switch on and rebuilds the list from A's active items. Keys 3, 2,
  // 1 give items 1, 2, 0.
  cluster.Refresh(nullptr);
  EXPECT_EQ(cluster.GetSwitch(), 1);
  ASSERT_EQ(cluster.GetVisibleCount(), 3);
  EXPECT_EQ(cluster.GetVisible(0), &items[1]);
  EXPECT_EQ(cluster.GetVisible(1), &items[2]);
  EXPECT_EQ(cluster.GetVisible(2), &items[0]);
  EXPECT_EQ(items[0].m_Switches, std::vector<std::uint8_t>{1});
  // Item 4 sits in both B and C but has received one value, so turning the switch on does not
  // reach C.
  EXPECT_EQ(items[4].m_Switches, std::vector<std::uint8_t>{1}) << "array B gets the switch after the rebuild";

  // Without the level's change bit the list is kept as it is.
  level.Update(nullptr);  // clears the change flags
  // Item 1 is now inactive, yet the count stays 3 after Toggle, because the switch changes without
  // a rebuild while the change bit is clear.
  items[1].m_bActive = false;
  cluster.Toggle(nullptr);
  EXPECT_EQ(cluster.GetSwitch(), 0);
  EXPECT_EQ(cluster.GetVisibleCount(), 3);
  cluster.ClearVisible(nullptr);
  EXPECT_EQ(cluster.GetVisibleCount(), 0);

  // Save in mode 0 writes the record back; other modes leave out the final reference.
  CKMemoryBlock out;
  out.Init(256, 64);
  CKMemoryStream writer;
  writer.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(writer.Open(&out, 0, 0));
  cluster.Save(&writer, kModeLevel);
  EXPECT_EQ(writer.Tell(), consumed);
  const std::int32_t levelBytes = writer.Tell();
  cluster.Save(&writer, kModeLevelSave);
  // The second save continues behind the first in the same stream, hence the subtraction. It is 62
  // - 4 = 58 bytes long.
  EXPECT_EQ(writer.Tell() - levelBytes, consumed - 4);
  writer.Close();
  g_pYellowPages->m_pLevel = nullptr;
}

}  // namespace
