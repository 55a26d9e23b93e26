// Sector 1's beacon cluster streams in on the loader's thread and takes its
// parts from the beacon service's sector pools while the main thread queries
// and writes sector 0's beacons; one of sector 1's beacons is marked, and the
// mark outlasts the sector's release and its next stream-in. Run under
// ThreadSanitizer by scripts/test.sh.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/game_loop.h"
#include "core/objects/manager.h"
#include "core/objects/yellow_pages.h"
#include "core/world/level.h"
#include "game/mechanisms/srv_beacon.h"
#include "tests/support/beacon_writer.h"
#include "tests/support/streamed_level.h"

namespace {

using streamed_level::Logic;
constexpr std::uint32_t kCluster = CKBeaconKluster::kClassId;
constexpr std::uint8_t kCoinKey = 1;
constexpr std::uint32_t kZeroBeacons = 6, kOneBeacons = 12;

// Passes the level's sector notifications to the level and the beacon
// service, as the game loop does through the service manager.
class BeaconLoop : public CKGameLoop {
 public:
  void OnSectorLoaded(std::uint32_t sector) override { m_pLevel->OnSectorLoaded(sector); }
  void OnOwnerActivated(std::uint32_t sector) override {
    m_pLevel->OnOwnerActivated(sector);
    m_pService->OnOwnerActivated(sector);
  }
  void OnOwnerDeactivated(std::uint32_t sector) override {
    m_pService->OnOwnerDeactivated(sector);
    m_pLevel->OnOwnerDeactivated(sector);
  }
  void OnSectorUnloaded(std::uint32_t sector) override { m_pLevel->OnSectorUnloaded(sector); }
  CKLevel* m_pLevel = nullptr;
  CKSrvBeacon* m_pService = nullptr;
};

kwn::BeaconClusterSpec CoinCluster(std::uint16_t set, std::uint32_t count, float x) {
  kwn::BeaconEntrySpec entry;
  entry.m_u32Count = count;
  entry.m_u8BitsPerBeacon = 1;
  entry.m_u16Set = set;
  entry.m_Owner = MakeKwnObjectRef(kFamilyService, CKSrvBeacon::kClassId, 0);
  for (std::uint32_t i = 0; i < count; ++i)
    kwn::AppendBeacon8(entry.m_Beacons, static_cast<std::int16_t>(x * 10.0f + i), 0, 0, 0);
  kwn::BeaconClusterSpec cluster;
  cluster.m_afCentre[0] = x;
  cluster.m_u16SlotCount = 1;
  cluster.m_Entries = {entry};
  return cluster;
}

struct BeaconStreaming : streamed_level::Fixture {
  void SetUp() override {
    SetUpEngine();
    if (!GetClassRegistry()->FindEntry(kFamilyService, CKSrvBeacon::kClassId)) RegisterClass<CKSrvBeacon>(1, "CKSrvBeacon");
    m_pServices = CreateObjectAs<CKServiceManager>();
    ASSERT_NE(m_pServices, nullptr);
    ASSERT_EQ(m_pServices->Init(nullptr), 1);
    g_pYellowPages->m_pServiceManager = m_pServices;
    m_pService = CKSrvBeacon::Get();
    ASSERT_NE(m_pService, nullptr);
    SetUpLevel();
    m_Loop.m_pLevel = m_pLevel;
    m_Loop.m_pService = m_pService;
    g_pYellowPages->m_pGameLoop = &m_Loop;
  }
  void TearDown() override {
    TearDownLevel();
    g_pYellowPages->m_pGameLoop = nullptr;
    if (m_pServices) {
      m_pServices->Shutdown();
      DestroyObject(m_pServices);
    }
    g_pYellowPages->m_pServiceManager = nullptr;
    TearDownEngine();
  }

  // Sector 0 (x up to 10): one cluster of kZeroBeacons coins; sector 1: one of
  // kOneBeacons. The coin type (slot 0, saved) has no owner.
  void WriteLevel() {
    kwn::LevelFile level;
    streamed_level::AddTwoSectors(level, kKwnNullRef, kKwnNullRef);
    const kwn::BeaconClusterSpec zero = CoinCluster(0, kZeroBeacons, -20.0f), one = CoinCluster(1, kOneBeacons, 40.0f);
    kwn::ClassEntry& clusters = level.Class(kFamilyLogic, kCluster);
    clusters = kwn::Created(2, 1, {kwn::BeaconClusterRecord(kKwnNullRef, zero)});
    clusters.m_u16SectorInstances = 1;
    clusters.m_u16SectorStart = 1;
    clusters.m_SectorData = {kwn::BeaconClusterRecord(kKwnNullRef, one)};
    std::vector<kwn::BeaconSetSpec> sets(2);
    kwn::BeaconPoolSizes({zero}, &sets[0]);
    kwn::BeaconPoolSizes({one}, &sets[1]);
    sets[0].m_u32LiveBitCount = kZeroBeacons;
    sets[1].m_u32LiveBitCount = kOneBeacons;
    sets[0].m_Clusters = {Logic(kCluster, 0)};
    sets[1].m_Clusters = {Logic(kCluster, 1)};
    level.Class(kFamilyService, CKSrvBeacon::kClassId) =
        kwn::Fetched(1, {kwn::BeaconServiceRecord(0, {kwn::BeaconTypeSpec{0, kCoinKey, 1, kKwnNullRef}}, sets)});
    ImportLevel(level);
  }

  // One round on the main thread: the coins of the loaded sectors, nearest
  // first, each read, and sector 0's coin 2 toggled.
  bool QueryLoadedSectors() {
    const CKVector3 from(0.0f, 0.0f, 0.0f);
    CKBeaconEntryList list = m_pService->FindBeaconEntries(kCoinKey, CKSrvBeacon::kFindSorted, nullptr, &from);
    std::uint32_t beacons = 0;
    while (CKBeaconEntry* entry = CKSrvBeacon::PopEntry(&list)) {
      CKBeaconCursor cursor = CKBeaconKluster::GetBeaconCursor(entry);
      CKBeaconRef ref;
      std::uint8_t* data = nullptr;
      std::uint32_t bits = 0;
      while (entry->NextBeaconWithBits(&ref, &cursor, &data, &bits)) ++beacons;
    }
    std::uint32_t state = 0;
    const CKBeaconRef coin{0, 0, 0, 2};
    const bool ok = m_pService->ReadBeaconState(coin, &state) && m_pService->WriteBeaconState(coin, state ^ 1u);
    return ok && (beacons == kZeroBeacons || beacons == kZeroBeacons + kOneBeacons);
  }

  // The coin entries of sector 1 a query of every loaded sector finds.
  std::uint32_t SectorOneEntriesFound() {
    const CKVector3 from(0.0f, 0.0f, 0.0f);
    CKBeaconEntryList list = m_pService->FindBeaconEntries(kCoinKey, 0, nullptr, &from);
    std::uint32_t found = 0;
    while (CKBeaconEntry* entry = CKSrvBeacon::PopEntry(&list))
      if (entry->m_u16Set == 1) ++found;
    return found;
  }

  CKServiceManager* m_pServices = nullptr;
  CKSrvBeacon* m_pService = nullptr;
  BeaconLoop m_Loop;
};

TEST_F(BeaconStreaming, SectorOnesCoinsStreamInBesideSectorZeroAndKeepTheirMark) {
  WriteLevel();
  ASSERT_EQ(m_pService->GetSetCount(), 2u);
  Start();
  const CKBeaconRef marked{1, 0, 0, 5};
  for (int round = 0; round < 3; ++round) {
    m_pTracker->m_Position.x = 50.0f;
    m_pLevel->Update(nullptr);
    for (int i = 0; i < 20000 && m_pLoader->IsStreaming(); ++i) ASSERT_TRUE(QueryLoadedSectors()) << "round " << round;
    ASSERT_TRUE(m_pLoader->WaitForStreamingThread(60000)) << "the streamed load never finished";
    // Streamed but not yet active: its bits are not restored, so the queries leave it out.
    EXPECT_EQ(SectorOneEntriesFound(), 0u) << "round " << round;
    m_pLevel->Update(nullptr);
    ASSERT_EQ(m_pLevel->GetCurrentSector(), 1);
    EXPECT_EQ(SectorOneEntriesFound(), 1u) << "round " << round;
    ASSERT_TRUE(QueryLoadedSectors());
    CKBeaconEntryList list = m_pService->FindSectorBeaconEntries(kCoinKey, 1);
    CKBeaconEntry* entry = CKSrvBeacon::PopEntry(&list);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_u32Count, kOneBeacons);
    std::vector<std::uint32_t> states;
    CKBeaconCursor cursor = CKBeaconKluster::GetBeaconCursor(entry);
    CKBeaconRef ref;
    std::uint8_t* data = nullptr;
    std::uint32_t bits = 0;
    while (entry->NextBeaconWithBits(&ref, &cursor, &data, &bits)) states.push_back(bits);
    std::vector<std::uint32_t> expected(kOneBeacons, 0);
    if (round > 0) expected[marked.m_u16Index] = 1;
    EXPECT_EQ(states, expected) << "round " << round << ": the mark outlasts the release";
    EXPECT_TRUE(m_pService->WriteBeaconState(marked, 1));
    m_pTracker->m_Position.x = -50.0f;
    m_pLevel->Update(nullptr);  // release: the bits go into the save copy, the pools back
    ASSERT_EQ(m_pLevel->GetCurrentSector(), 0);
    const CKBeaconSet* set = m_pService->GetSet(1);
    EXPECT_EQ(set->m_pEntryPool, nullptr) << "round " << round;
    ASSERT_NE(set->m_pSaveCopy, nullptr);
    EXPECT_EQ(set->m_u32SaveBitCount, kOneBeacons);
    EXPECT_EQ(set->m_pSaveCopy[0], 1u << marked.m_u16Index);
    ASSERT_TRUE(QueryLoadedSectors());
  }
}

}  // namespace
