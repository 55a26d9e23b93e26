// The beacon service: level and save-block records, the type cursor, the
// queries over a sector's clusters, beacon state bits, the save copy and the
// sector pools the clusters take their parts from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "game/mechanisms/srv_beacon.h"
#include "tests/support/beacon_world.h"
#include "tests/support/byte_stream.h"

namespace {

using playcore_test::BeaconWorld;

// The messages a beacon type's owner received: id and payload word.
class BeaconOwner : public CKObject {
  K_CLASS(BeaconOwner, CKObject, kFamilyLogic, 2040)
 public:
  // Keeps the 32-bit word behind the payload pointer. A null payload is stored as 0xFFFFFFFF, so a
  // message without one cannot be mistaken for a word of zero.
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    m_Messages.push_back({id, payload ? *static_cast<std::uint32_t*>(payload) : 0xFFFFFFFFu});
    return 0;
  }
  struct Message {
    std::uint16_t id;
    std::uint32_t word;
    // Memberwise equality lets a test compare the whole message history, order included, with one
    // EXPECT_EQ.
    bool operator==(const Message&) const = default;
  };
  std::vector<Message> m_Messages;
};

// A clock of which only the mode matters to the cursor test: 0 runs and 1 is paused.
struct FrameClock : CKClock {
  explicit FrameClock(std::uint32_t mode) {
    m_u32Mode = mode;
    m_u32SavedMode = 0;
  }
};

// An entry of `count` beacons of 8 bytes in `slot`, read by the service;
// beacon i lies at (10 i, 0, 0) tenths.
kwn::BeaconEntrySpec Entry(std::uint16_t slot, std::uint32_t count, std::uint8_t bits = 1,
                           std::uint16_t bitOffset = 0, std::uint16_t cluster = 0) {
  kwn::BeaconEntrySpec entry;
  entry.m_u16Slot = slot;
  entry.m_u32Count = count;
  entry.m_u8BitsPerBeacon = bits;
  entry.m_u16BitOffset = bitOffset;
  entry.m_u16Cluster = cluster;
  entry.m_Owner = BeaconWorld::ServiceRef();
  // The coordinates are 16-bit tenths, so beacon 1 gets x = 10, which is 1.0 in world units. The
  // cast keeps the value up to i = 3276.
  for (std::uint32_t i = 0; i < count; ++i) kwn::AppendBeacon8(entry.m_Beacons, static_cast<std::int16_t>(10 * i), 0, 0, 0);
  return entry;
}

// The default of two slots fits entries in slots 0 and 1; a test that wants other empty slots
// passes its own count.
kwn::BeaconClusterSpec Cluster(std::vector<kwn::BeaconEntrySpec> entries, float x = 0.0f, std::uint16_t slots = 2) {
  kwn::BeaconClusterSpec cluster;
  cluster.m_afCentre[0] = x;
  cluster.m_u16SlotCount = slots;
  cluster.m_Entries = std::move(entries);
  return cluster;
}

// `bits` counts live bits, not bytes: the tests that pass live bytes give one byte for each
// started group of eight, such as 2 bytes for 12 bits.
BeaconWorld::SetSpec Set(std::vector<kwn::BeaconClusterSpec> clusters, std::uint32_t bits = 64, kwn::Bytes live = {}) {
  BeaconWorld::SetSpec set;
  set.m_Clusters = std::move(clusters);
  set.m_u32LiveBitCount = bits;
  set.m_LiveBits = std::move(live);
  return set;
}

// The slot comes before the key. Type(1, 42) is found by FindType(42) and its entries sit in slot
// 1 of a cluster's table.
kwn::BeaconTypeSpec Type(std::uint8_t slot, std::uint8_t key, std::uint8_t saved = 0, KwnObjectRef owner = kKwnNullRef) {
  return kwn::BeaconTypeSpec{slot, key, saved, owner};
}

// A level of `sectors` sectors, sector i's flags from `flags`, the
// directory's level while it lives; the beacon service sees it.
struct SectorLevel {
  // The vector gets its full size before any address is registered and never grows afterwards, so
  // the references in the level record stay valid.
  SectorLevel(BeaconWorld& world, std::vector<std::uint16_t> flags) : m_Sectors(flags.size()) {
    kwn::KwnBytes record;
    record.NullRef().U32(static_cast<std::uint32_t>(flags.size()));
    for (std::size_t i = 0; i < flags.size(); ++i) {
      record.Ref(world.AddObject(&m_Sectors[i]));
    }
    record.U32(0).U8(1).U32(0).Id(kwn::MakeId(0xBEAC, 1));
    EXPECT_TRUE(world.LoadRecord(m_Level, record.Take()));
    // The flags are set after the level has loaded, so whatever the load did to the sectors cannot
    // change the values the test asked for.
    for (std::size_t i = 0; i < flags.size(); ++i) m_Sectors[i].m_u16Flags = flags[i];
    g_pYellowPages->m_pLevel = &m_Level;
  }
  // The destructor body runs before the members are destroyed, so the directory lets go of m_Level
  // while it still exists.
  ~SectorLevel() { g_pYellowPages->m_pLevel = nullptr; }
  std::vector<CKSector> m_Sectors;
  CKLevel m_Level;
};

// Walks the entry from a fresh cursor and gathers the bits of each beacon in beacon order, so the
// result has one value per beacon.
std::vector<std::uint32_t> StatesOf(CKBeaconEntry* entry) {
  std::vector<std::uint32_t> states;
  CKBeaconCursor cursor = CKBeaconKluster::GetBeaconCursor(entry);
  CKBeaconRef ref;
  std::uint8_t* data = nullptr;
  std::uint32_t bits = 0;
  while (entry->NextBeaconWithBits(&ref, &cursor, &data, &bits)) states.push_back(bits);
  return states;
}

// The list comes in by value: the popping works on this function's own copy, not on the caller's
// object. The entries are returned in list order, front first.
std::vector<CKBeaconEntry*> Drain(CKBeaconEntryList list) {
  std::vector<CKBeaconEntry*> entries;
  while (CKBeaconEntry* entry = CKSrvBeacon::PopEntry(&list)) entries.push_back(entry);
  return entries;
}

// ---- the type cursor --------------------------------------------------------------------------------

TEST(SrvBeacon, TypeCursorRunsThroughTheKeysThenNoneUntilTheCycleEnds) {
  // A cycle longer than the type count is filled up with 255: 3 types and cycle 5 give 7, 8, 9,
  // 255, 255 and then 7 again. With cycle 0 the first key follows the last directly, and without
  // types the key is 255 throughout.
  const struct {
    std::vector<kwn::BeaconTypeSpec> types;
    std::uint8_t cycle;
    std::vector<std::uint8_t> keys;  // at start, then after each frame
  } cases[] = {
      {{}, 0, {255, 255, 255}},
      {{}, 4, {255, 255, 255}},
      {{Type(0, 7), Type(1, 8), Type(2, 9)}, 5, {7, 8, 9, 255, 255, 7, 8}},
      {{Type(0, 7), Type(1, 8), Type(2, 9)}, 0, {7, 8, 9, 7}},
  };
  for (const auto& c : cases) {
    BeaconWorld world;
    ASSERT_TRUE(world.Build(c.types, {}, c.cycle));
    // The first key is read after OnStart and before any Update, so it is the cursor's starting
    // position.
    world.m_Service.OnStart();
    FrameClock run(0), paused(1);
    std::vector<std::uint8_t> keys = {world.m_Service.GetCurrentTypeKey()};
    // Starts at 1 because the key at index 0 is already taken. Each pass sends a paused update
    // before the running one; if the paused one moved the cursor, the keys would come out with
    // gaps.
    for (std::size_t i = 1; i < c.keys.size(); ++i) {
      world.m_Service.Update(&paused);  // a paused frame moves nothing
      world.m_Service.Update(&run);
      keys.push_back(world.m_Service.GetCurrentTypeKey());
    }
    EXPECT_EQ(keys, c.keys) << c.types.size() << " types, cycle " << int(c.cycle);
  }
}

// ---- level records ----------------------------------------------------------------------------------

TEST(SrvBeacon, SetsAreReadLastFirstWithTheirBitsClustersAndTypes) {
  BeaconWorld world;
  BeaconOwner owner;
  // The owner has to be registered before Build, since the type record names it by this reference.
  const KwnObjectRef ownerRef = world.AddObject(&owner);
  ASSERT_TRUE(world.Build({Type(1, 42, 1, ownerRef)},
                          {Set({Cluster({Entry(1, 2)})}, 12, {0xA5, 0x0F}), Set({Cluster({}, 0.0f, 0), Cluster({}, 0.0f, 0)}, 0)}));
  ASSERT_EQ(world.m_Service.GetSetCount(), 2u);
  // Sets are numbered in the order given to Build, whatever order they are read in: set 0 is the
  // one with 12 bits and set 1 the one without live bits, whose pointer stays null.
  const CKBeaconSet* zero = world.m_Service.GetSet(0);
  const CKBeaconSet* one = world.m_Service.GetSet(1);
  EXPECT_EQ(zero->m_u32LiveBitCount, 12u);
  EXPECT_EQ(zero->m_pLiveBits[0], 0xA5);
  EXPECT_EQ(zero->m_u32ClusterCount, 1u);
  EXPECT_EQ(zero->m_ppClusters[0], world.Cluster(0));
  EXPECT_EQ(one->m_u32ClusterCount, 2u);
  EXPECT_EQ(one->m_pLiveBits, nullptr);
  ASSERT_EQ(world.m_Service.GetTypeCount(), 1u);
  // The lookup goes by key and not by slot or index. The reference in the record has become a
  // pointer to the owner, and an unknown key gives null.
  EXPECT_EQ(world.m_Service.FindType(42)->m_pOwner, &owner);
  EXPECT_EQ(world.m_Service.FindType(42)->GetSlot(), 1);
  EXPECT_EQ(world.m_Service.FindType(43), nullptr);
}

TEST(SrvBeacon, RecordsThatDoNotFitFailAndKeepNoSet) {
  const struct {
    std::uint32_t types, sets, bits, clusters, entries;
    const char* what;
  } cases[] = {
      {1000, 0, 0, 0, 0, "more types than bytes"},
      {0, 3, 0, 0, 0, "more sets than the level's two sectors"},
      {0, 1, 4096, 0, 0, "more live bits than bytes"},
      {0, 1, 0, 50, 0, "more clusters than bytes"},
      {0, 1, 0, 1, 300, "an entry pool larger than one cluster can ask"},
  };
  for (const auto& c : cases) {
    BeaconWorld world;
    // The level must be in place before the record loads, because its two sectors are what the set
    // count of 3 is measured against.
    SectorLevel level(world, {0, 0});
    kwn::KwnBytes record;
    record.U8(0).U32(c.types).U32(c.sets);
    // Only the cases with one set write a set body. The cluster count is left out when there are
    // live bits, because that load has to fail at the bits already.
    if (c.sets == 1) {
      record.U32(c.entries).U32(0).U32(0).U32(c.bits);
      if (c.bits == 0) record.U32(c.clusters);
      if (c.clusters == 1) record.NullRef();
    }
    // Adds 32 zero bytes, so each case meets some data after its counts. 4096 live bits would take
    // 512 bytes, far more than these.
    for (int i = 0; i < 8; ++i) record.U32(0);
    EXPECT_FALSE(world.LoadRecord(world.m_Service, record.Take())) << c.what;
    // A failed load leaves neither sets nor types behind, so the service never shows a half-read
    // record.
    EXPECT_EQ(world.m_Service.GetSetCount(), 0u) << c.what;
    EXPECT_EQ(world.m_Service.GetTypeCount(), 0u) << c.what;
  }
}

// ---- queries ----------------------------------------------------------------------------------------

TEST(SrvBeacon, SectorQueryListsEachEntryOnceMostRecentFirst) {
  BeaconWorld world;
  // Clusters 0 and 2 hold an entry in slot 0, the slot of type key 1; cluster 1 holds one only in
  // slot 1, the slot of key 2.
  BeaconWorld::SetSpec set = Set({Cluster({Entry(0, 1)}), Cluster({Entry(1, 1)}), Cluster({Entry(0, 2)})});
  ASSERT_TRUE(world.Build({Type(0, 1), Type(1, 2), Type(255, 3)}, {set}));
  // The set names its first cluster a second time.
  CKBeaconSet* zero = world.m_Service.GetSet(0);
  // The set now lists cluster 0, cluster 0 and cluster 2. The walk meets the first entry twice but
  // may link it only once.
  zero->m_ppClusters[1] = zero->m_ppClusters[0];
  const std::vector<CKBeaconEntry*> found = Drain(world.m_Service.FindSectorBeaconEntries(1, 0));
  // Cluster 2 is visited last and therefore heads the list.
  const std::vector<CKBeaconEntry*> expected = {world.Cluster(2)->GetEntry(0), world.Cluster(0)->GetEntry(0)};
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(world.m_Service.FindSectorBeaconEntries(3, 0).IsEmpty()) << "a type without a slot";
  EXPECT_TRUE(world.m_Service.FindSectorBeaconEntries(9, 0).IsEmpty()) << "no such type";
  EXPECT_TRUE(world.m_Service.FindSectorBeaconEntries(1, 1).IsEmpty()) << "no such set";
  EXPECT_TRUE(world.m_Service.FindSectorBeaconEntries(1, -2).IsEmpty()) << "no sector";
}

TEST(SrvBeacon, EntriesSortNearestFirstWithEqualKeysBeforeEarlierOnes) {
  BeaconWorld world;
  // Cluster centres at x = 5, -3, 3, 1 and 20; the reference point at the origin.
  ASSERT_TRUE(world.Build({Type(0, 1)}, {Set({Cluster({Entry(0, 1)}, 5.0f), Cluster({Entry(0, 1)}, -3.0f),
                                              Cluster({Entry(0, 1)}, 3.0f), Cluster({Entry(0, 1)}, 1.0f),
                                              Cluster({Entry(0, 1)}, 20.0f)})}));
  auto entry = [&](std::size_t cluster) { return world.Cluster(cluster)->GetEntry(0); };
  const CKVector3 origin(0.0f, 0.0f, 0.0f);
  // The distances by cluster index are 5, 3, 3, 1 and 20, which gives the order 3, 2, 1, 0, 4.
  // Clusters 1 and 2 lie on opposite sides at the same distance, so their keys are equal and the
  // later one goes in front.
  EXPECT_EQ(Drain(world.m_Service.FindBeaconEntries(1, CKSrvBeacon::kFindSorted, nullptr, &origin)),
            (std::vector<CKBeaconEntry*>{entry(3), entry(2), entry(1), entry(0), entry(4)}))
      << "3 and -3 tie: the later-found goes first";
  // Cluster 3 lies at distance 1, and its key is 1000 below the largest 32-bit value.
  EXPECT_EQ(entry(3)->m_u32SortKey, 0xFFFFFFFFu - 1000u);
  EXPECT_EQ(Drain(world.m_Service.FindBeaconEntries(1, 0, nullptr, &origin)),
            (std::vector<CKBeaconEntry*>{entry(4), entry(3), entry(2), entry(1), entry(0)}))
      << "unsorted: most recently found first";
  // No camera sees anything: every cluster is rejected, and sorted with flag 8.
  CKBeaconEntryList rejected;
  const std::uint32_t flags = CKSrvBeacon::kFindVisible | CKSrvBeacon::kFindKeepRejected | CKSrvBeacon::kFindSortRejected;
  // The accepted entries are the return value and the rejected ones come back through the pointer.
  // Here the first list is empty and the second holds all five, sorted like an accepted list.
  EXPECT_TRUE(world.m_Service.FindBeaconEntries(1, flags, &rejected, &origin).IsEmpty());
  EXPECT_EQ(Drain(rejected), (std::vector<CKBeaconEntry*>{entry(3), entry(2), entry(1), entry(0), entry(4)}));
  // Passes the same list object again. The call has to leave it empty even though it keeps no
  // rejected entries this time.
  EXPECT_TRUE(world.m_Service.FindBeaconEntries(1, CKSrvBeacon::kFindVisible, &rejected, &origin).IsEmpty());
  EXPECT_TRUE(rejected.IsEmpty()) << "without flag 4 the rejected are not kept";
}

// ---- beacons and their bits -----------------------------------------------------------------------------

TEST(SrvBeacon, StateValuesComeFromTheLiveBitsLeastSignificantFirst) {
  // Beacon i takes `bits` bits starting at offset + i * bits, lowest bit first. With 2 bits from
  // offset 1, the byte 0x04 sets only bit 2, which is beacon 0's upper bit, so its state is 2 and
  // not 1.
  const struct {
    std::uint8_t bits;
    std::uint16_t offset;
    std::uint8_t live;
    std::vector<std::uint32_t> states;
  } cases[] = {
      {1, 0, 0x01, {1, 0, 0}},        // a collected bonus
      {1, 2, 0x10, {0, 0, 1}},        // bit 4 = 2 + beacon 2
      {2, 0, 0x0C, {0, 3, 0}},        // beacon 1: bits 2 and 3
      {2, 1, 0x04, {2, 0, 0}},        // beacon 0 holds bits 1 and 2
      {3, 0, 0x00, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    BeaconWorld world;
    // Sixteen live bits leave room for the widest case: 3 beacons of 3 bits use bits 0 to 8 and so
    // reach into the second byte.
    ASSERT_TRUE(world.Build({Type(0, 1)}, {Set({Cluster({Entry(0, 3, c.bits, c.offset)})}, 16, {c.live, 0})}));
    EXPECT_EQ(StatesOf(world.Cluster(0)->GetEntry(0)), c.states) << int(c.bits) << " bits from " << c.offset;
  }
}

TEST(SrvBeacon, BitsOutsideTheLiveBitsReadZeroAndAreNotWritten) {
  BeaconWorld world;
  // Four beacons of 2 bits from bit 3 take bits 3-4, 5-6, 7-8 and 9-10, but only bits 0 to 7
  // exist. Beacon 2 straddles the end and reads 0 as a whole, although its bit 7 is set.
  ASSERT_TRUE(world.Build({Type(0, 1)}, {Set({Cluster({Entry(0, 4, 2, 3)})}, 8, {0xFF})}));
  CKSrvBeacon& service = world.m_Service;
  EXPECT_EQ(StatesOf(world.Cluster(0)->GetEntry(0)), (std::vector<std::uint32_t>{3, 3, 0, 0}));
  // Starts at a non-zero value, so the zero expected below must have been written by the failing
  // read.
  std::uint32_t value = 7;
  EXPECT_FALSE(service.ReadBeaconState({0, 0, 0, 2}, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(service.WriteBeaconState({0, 0, 0, 3}, 0));
  EXPECT_EQ(service.GetSet(0)->m_pLiveBits[0], 0xFF);
  // Beacon 1 lies wholly inside the live bits. Writing 1 sets bit 5 and clears bit 6, which turns
  // 0xFF into 0xBF and leaves the neighbours as they were.
  EXPECT_TRUE(service.WriteBeaconState({0, 0, 0, 1}, 1));
  EXPECT_EQ(service.GetSet(0)->m_pLiveBits[0], 0xBF) << "beacon 1's bits 5 and 6: 1 then 0";
  EXPECT_FALSE(service.WriteBeaconState({0, 0, 0, 4}, 1)) << "past the entry's beacons";
}

TEST(SrvBeacon, ResolveRefusesWhatTheSetDoesNotHold) {
  BeaconWorld world;
  BeaconWorld::SetSpec set = Set({Cluster({Entry(1, 2)}, 0.0f, 3)});
  // The set counts two clusters: index 0 is real, index 1 is null and index 2 is the first one
  // past the end.
  set.m_u32NullClusters = 1;
  ASSERT_TRUE(world.Build({}, {set, Set({}, 0)}));
  const struct {
    CKBeaconRef ref;
    // The two answers are separate: an empty slot, or one past the table, still resolves but gives
    // a null entry. A caller has to check the entry pointer as well as the return value.
    bool resolves, entry;
    const char* what;
  } cases[] = {
      {{0, 0, 1, 0}, true, true, "an entry"},
      {{0, 0, 0, 0}, true, false, "an empty slot"},
      {{0, 0, 7, 0}, true, false, "a slot past the table"},
      {{0, 1, 1, 0}, false, false, "a null cluster"},
      {{0, 2, 1, 0}, false, false, "a cluster index at the set's cluster count"},
      {{1, 0, 1, 0}, false, false, "a set without clusters"},
      {{2, 0, 1, 0}, false, false, "no such set"},
  };
  for (const auto& c : cases) {
    CKBeaconSet* set = nullptr;
    CKBeaconEntry* entry = nullptr;
    EXPECT_EQ(world.m_Service.Resolve(c.ref, &set, &entry), c.resolves) << c.what;
    EXPECT_EQ(entry != nullptr, c.entry) << c.what;
  }
  CKVector3 point(9.0f, 9.0f, 9.0f);
  float facing = 9.0f;
  // The reference reads set, cluster, slot, beacon. Beacon 1 of the entry lies at 10 tenths, hence
  // x = 1.0 below; the entry has two beacons, so index 2 is refused.
  EXPECT_TRUE(world.m_Service.GetBeaconPoint({0, 0, 1, 1}, &point, &facing));
  EXPECT_FLOAT_EQ(point.x, 1.0f);
  EXPECT_FALSE(world.m_Service.GetBeaconPoint({0, 0, 1, 2}, &point, &facing)) << "past the entry's beacons";
}

TEST(SrvBeacon, BeaconPointAndFacingFromTheBeaconBytes) {
  // Bytes 0 to 5 hold x, y and z as 16-bit tenths and byte 6 the facing. Byte 7 is left unset, so
  // no expected value may depend on it.
  std::uint8_t data[8];
  const std::int16_t xyz[3] = {15, -20, 300};
  std::memcpy(data, xyz, sizeof xyz);
  // The byte divides a full turn into 256 steps, and the upper half comes out negative: 64 is a
  // quarter turn, 192 is minus a quarter, and 128 gives -pi rather than +pi.
  const struct {
    std::uint8_t byte;
    float facing;
  } cases[] = {{0, 0.0f}, {64, 1.5707964f}, {192, -1.5707964f}, {128, -3.1415927f}};
  for (const auto& c : cases) {
    data[6] = c.byte;
    EXPECT_NEAR(BeaconDataFacing(data), c.facing, 1e-6f) << int(c.byte);
  }
  const CKVector3 point = BeaconDataPoint(data);
  EXPECT_FLOAT_EQ(point.x, 1.5f);
  EXPECT_FLOAT_EQ(point.y, -2.0f);
  EXPECT_FLOAT_EQ(point.z, 30.0f);
}

// ---- beacon data messages -------------------------------------------------------------------------------

TEST(SrvBeacon, BeaconDataMessagesWriteAndReadEightByteBeacons) {
  BeaconWorld world;
  ASSERT_TRUE(world.Build({}, {Set({Cluster({Entry(0, 3)})})}));
  CKBeaconEntry* entry = world.Cluster(0)->GetEntry(0);
  CKMemoryBlock block;
  block.Init(64, 64);
  CKMemoryStream out;
  out.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(out.Open(&block, 0, 0));
  // The record carries all the handler needs: the stream, the entry, how many beacons, the data
  // kind and a cursor at the entry's first beacon. Three beacons of 8 bytes make the 24 bytes
  // checked below.
  CKBeaconReadRecord record{&out, entry, 3, CKSrvBeacon::kKindSixAndTwo, CKBeaconKluster::GetBeaconCursor(entry)};
  ASSERT_EQ(world.m_Service.HandleMessage(CKSrvBeacon::kMsgWriteBeacons, &record), 0);
  ASSERT_EQ(out.Tell(), 24);
  const kwn::Bytes written(block.GetData(), block.GetData() + 24);
  out.Close();
  EXPECT_EQ(std::memcmp(written.data(), entry->m_pData, 24), 0);

  // Without this the entry would still hold the bytes just written, and they would match before
  // anything was read.
  std::memset(entry->m_pData, 0, 24);
  // The bytes were written as kKindSixAndTwo, and both kinds must read them back to the same 24
  // bytes.
  for (const std::uint8_t kind : {CKSrvBeacon::kKindEight, CKSrvBeacon::kKindSixAndTwo}) {
    playcore_test::ByteStream in;
    ASSERT_TRUE(in.Open(written, nullptr));
    // Each pass needs a new stream and a new cursor, so that it begins at the first byte and the
    // first beacon.
    record = {&in.m_Stream, entry, 3, kind, CKBeaconKluster::GetBeaconCursor(entry)};
    ASSERT_EQ(world.m_Service.HandleMessage(CKSrvBeacon::kMsgReadBeacons, &record), 0);
    EXPECT_EQ(std::memcmp(written.data(), entry->m_pData, 24), 0) << int(kind);
  }
  // Refused (answer 1, nothing read): a beacon size other than 8, more beacons than the entry holds.
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(written, nullptr));
  record = {&in.m_Stream, entry, 4, CKSrvBeacon::kKindEight, CKBeaconKluster::GetBeaconCursor(entry)};
  EXPECT_EQ(world.m_Service.HandleMessage(CKSrvBeacon::kMsgReadBeacons, &record), 1);
  entry->m_u8BeaconSize = 6;
  // Back to a count the entry can hold, which leaves the beacon size of 6 as the only reason to
  // refuse.
  record.m_u32Count = 3;
  EXPECT_EQ(world.m_Service.HandleMessage(CKSrvBeacon::kMsgReadBeacons, &record), 1);
  // Both refusals come before the stream is touched, so its position is still 0.
  EXPECT_EQ(in.m_Stream.Tell(), 0);
  entry->m_u8BeaconSize = 8;
  // Size and count fit again, so the answer 1 is due to the id alone: the service does not handle
  // 0x1002 itself, though it sends that id to type owners.
  EXPECT_EQ(world.m_Service.HandleMessage(0x1002, &record), 1);
}

// ---- the sector pools -----------------------------------------------------------------------------------

TEST(SrvBeacon, ClustersTakeTheirPartsFromTheSetPoolsAndGiveThemBack) {
  BeaconWorld world;
  ASSERT_TRUE(world.Build({}, {Set({Cluster({Entry(0, 2)}), Cluster({Entry(0, 1), Entry(1, 1)})})}));
  CKBeaconSet* set = world.m_Service.GetSet(0);
  // The pools are used up exactly: 1 + 2 entries, 2 clusters of 2 table slots, and 2 + 1 + 1
  // beacons of 8 bytes, which is 32.
  EXPECT_EQ(set->m_pNextEntry - set->m_pEntryPool, 3);
  EXPECT_EQ(set->m_pNextTable - set->m_pTablePool, 4);
  EXPECT_EQ(set->m_pNextData - set->m_pDataPool, 32);
  // Parts are handed out in load order from the front. Cluster 0 took one entry, so cluster 1's
  // records begin at index 1.
  EXPECT_EQ(world.Cluster(1)->m_pRecords, set->m_pEntryPool + 1);
  // A cluster asking more than the set declared fails its load and takes nothing.
  CKBeaconKluster greedy;
  EXPECT_FALSE(world.LoadCluster(greedy, Cluster({Entry(0, 1)})));
  EXPECT_EQ(set->m_pNextEntry - set->m_pEntryPool, 3);
  greedy.ReleaseData();
  // Giving back cluster 1's two entries moves the next free entry from 3 to 1. The pools must
  // stay, because cluster 0 still holds its part.
  world.Cluster(1)->ReleaseData();
  EXPECT_EQ(set->m_pNextEntry - set->m_pEntryPool, 1);
  ASSERT_NE(set->m_pEntryPool, nullptr);
  world.Cluster(0)->ReleaseData();
  EXPECT_EQ(set->m_pEntryPool, nullptr) << "every part back: the pools go";
  EXPECT_EQ(set->m_pDataPool, nullptr);
  // Taken again: the pools come back.
  EXPECT_TRUE(world.LoadCluster(*world.Cluster(0), Cluster({Entry(0, 2)})));
  // The new pools are filled from the start again, so the reloaded cluster's records sit at the
  // front.
  EXPECT_EQ(world.Cluster(0)->m_pRecords, set->m_pEntryPool);
  // A data block larger than the set declared fails the cluster's load.
  world.Cluster(0)->ReleaseData();
  // Five beacons need 40 bytes, but the set declared 32.
  EXPECT_FALSE(world.LoadCluster(*world.Cluster(0), Cluster({Entry(0, 5)})));
  // Releasing after the failed load must leave nothing counted as taken, or the pools would not
  // go.
  world.Cluster(0)->ReleaseData();
  EXPECT_EQ(set->m_pEntryPool, nullptr);
}

// ---- the save copy and the per-level save block ------------------------------------------------------------

// Type 1 (slot 0) is saved, type 2 (slot 1) is not; sector 0 is active.
struct SavedTypes : ::testing::Test {
  void SetUp() override {
    // The level comes before Build so the service sees its two sectors while loading, and the
    // owner is registered before Build because both types refer to it.
    m_pLevel = std::make_unique<SectorLevel>(m_World, std::vector<std::uint16_t>{kSectorActive, 0});
    m_OwnerRef = m_World.AddObject(&m_Owner);
    // Type 1 owns bits 0 to 2 through cluster 0 and bits 3 and 4 through cluster 1; type 2 owns
    // bits 8 to 11. In the first byte 0x1D, bits 0, 2, 3 and 4 are set.
    ASSERT_TRUE(m_World.Build({Type(0, 1, 1, m_OwnerRef), Type(1, 2, 0, m_OwnerRef)},
                              {Set({Cluster({Entry(0, 3, 1, 0), Entry(1, 2, 2, 8)}), Cluster({Entry(0, 2, 1, 3)})}, 16,
                                   {0x1D, 0x0E}),
                               Set({}, 0)}));
  }
  std::uint8_t* Live() { return m_World.m_Service.GetSet(0)->m_pLiveBits; }
  // Declared before the level and so destroyed after it, since members go in reverse order.
  BeaconWorld m_World;
  std::unique_ptr<SectorLevel> m_pLevel;
  BeaconOwner m_Owner;
  KwnObjectRef m_OwnerRef = 0;
};

TEST_F(SavedTypes, RestoringBringsBackOnlyTheSavedTypesBits) {
  CKSrvBeacon& service = m_World.m_Service;
  service.SaveSectorBits(0);
  const CKBeaconSet* set = service.GetSet(0);
  ASSERT_NE(set->m_pSaveCopy, nullptr);
  EXPECT_EQ(set->m_u32SaveBitCount, 5u) << "the saved type's 3 + 2 beacons of one bit";
  Live()[0] = 0x00;
  Live()[1] = 0x00;
  service.RestoreSectorBits(0);
  EXPECT_EQ(Live()[0], 0x1D) << "bits 0-4 back";
  EXPECT_EQ(Live()[1], 0x00) << "the unsaved type's bits keep their values";
  // An inactive sector saves nothing.
  m_pLevel->m_Sectors[0].m_u16Flags = 0;
  // Drops the copy made earlier, so a copy found after the next save could only have come from the
  // inactive sector.
  service.OnStop();
  service.SaveSectorBits(0);
  EXPECT_EQ(service.GetSet(0)->m_pSaveCopy, nullptr);
}

TEST_F(SavedTypes, SectorNotificationsRestoreSaveAndTellTheOwners) {
  CKSrvBeacon& service = m_World.m_Service;
  service.SaveSectorBits(0);
  Live()[0] = 0;
  m_pLevel->m_Sectors[0].m_u16Flags = kSectorActive | kSectorStartPending;
  // With the start flag pending, the sector's saved bits come back and the owner of each type gets
  // 0x1002, whether or not the type is saved.
  service.OnOwnerActivated(0);
  EXPECT_EQ(Live()[0], 0x1D);
  m_pLevel->m_Sectors[1].m_u16Flags = kSectorRestartPending;
  service.OnOwnerActivated(1);
  m_pLevel->m_Sectors[1].m_u16Flags = 0;
  service.OnOwnerActivated(1);  // neither flag: nothing
  service.OnOwnerDeactivated(1);
  using M = BeaconOwner::Message;
  // The payload word is the type key shifted left by 8 with the sector index in the low byte: key
  // 2 and sector 1 give 0x201. A start sends 0x1002, a restart 0x1003 and a deactivation 0x1004.
  EXPECT_EQ(m_Owner.m_Messages, (std::vector<M>{{0x1002, 0x100}, {0x1002, 0x200}, {0x1003, 0x101}, {0x1003, 0x201},
                                                {0x1004, 0x101}, {0x1004, 0x201}}));
}

TEST_F(SavedTypes, SaveBlockRoundTripsAndShortOrMissingCopies) {
  CKSrvBeacon& service = m_World.m_Service;
  CKMemoryBlock block;
  block.Init(64, 64);
  CKMemoryStream out;
  out.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(out.Open(&block, 0, 0));
  // No SaveSectorBits call comes first: Save takes the active sector's copy itself before writing
  // it.
  ASSERT_EQ(service.Save(&out, kModeLevelSave), 1);
  // Each sector starts with a present byte; if it is 1, a 32-bit bit count and the packed bits
  // follow. Bits 3 and 4 are 1, 1 and bits 0 to 2 are 1, 0, 1, so the copy is 1 + 2 + 4 + 16 =
  // 0x17.
  const kwn::Bytes saved(block.GetData(), block.GetData() + out.Tell());
  out.Close();
  // The copy walks the saved type's entries as the sector query lists them, the
  // second cluster's first: its bits 3 and 4, then the first cluster's bits 0 to 2.
  EXPECT_EQ(saved, (kwn::Bytes{1, 5, 0, 0, 0, 0x17, 0})) << "sector 0's copy of 5 bits, sector 1 none";

  service.OnStop();
  EXPECT_EQ(service.GetSet(0)->m_pSaveCopy, nullptr);
  Live()[0] = 0;
  // Loading only brings back the save copy; the live bits stay 0 until RestoreSectorBits writes
  // them.
  ASSERT_TRUE(m_World.LoadRecord(service, saved, kModeLevelSave));
  service.RestoreSectorBits(0);
  EXPECT_EQ(Live()[0], 0x1D);

  // A copy of 2 bits restores those two (the second cluster's bits 3 and 4);
  // present = 0 leaves the sector without a copy.
  Live()[0] = 0;
  // The copy is shorter than the 5 bits the saved type has. Its two bits go to live bits 3 and 4,
  // giving 0x18, and the other live bits keep their zeros.
  ASSERT_TRUE(m_World.LoadRecord(service, kwn::Bytes{1, 2, 0, 0, 0, 0x03, 0}, kModeLevelSave));
  service.RestoreSectorBits(0);
  EXPECT_EQ(Live()[0], 0x18);
  ASSERT_TRUE(m_World.LoadRecord(service, kwn::Bytes{0, 0}, kModeLevelSave));
  EXPECT_NE(service.GetSet(0)->m_pSaveCopy, nullptr) << "present = 0 keeps what the sector had";
  service.OnStop();
  // After OnStop there is no copy to keep, so the same two zero bytes now leave the pointer null.
  ASSERT_TRUE(m_World.LoadRecord(service, kwn::Bytes{0, 0}, kModeLevelSave));
  EXPECT_EQ(service.GetSet(0)->m_pSaveCopy, nullptr);
  // 200 bits need 25 bytes, but only one follows the count.
  EXPECT_FALSE(m_World.LoadRecord(service, kwn::Bytes{1, 200, 0, 0, 0, 1}, kModeLevelSave)) << "bits past the block";
}

}  // namespace
