#pragma once
// What the player-record and game-structure tests share: the engine's core
// objects, the game's manager in the directory and a read-write memory stream
// whose references are indices into a list.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/io/stream_memory.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/world/beacon_kluster.h"
#include "game/flow/zq_game_elements.h"
#include "game/mechanisms/srv_beacon.h"
#include "tests/support/beacon_world.h"
#include "game/flow/zq_game_manager.h"
#include "tests/support/list_refs.h"

namespace zqtest {

class MemStream {
 public:
  MemStream() {
    m_Block.Init(256, 256);
    m_Stream.SetAccessMode(kAccessReadWrite);
    m_Stream.SetReferenceHooks(&m_Refs, nullptr);
    m_Stream.Open(&m_Block, 0, 0);
  }
  ~MemStream() { m_Stream.Close(); }
  template <class T>
  MemStream& Put(T value) {
    m_Stream.WriteValue(value);
    return *this;
  }
  MemStream& Ref(CKBase* object) { return Put(object ? m_Refs.Name(object) : kKwnNullRef); }
  // Own-block header: i16 skip count 0, then the flags word.
  MemStream& OwnBlock(std::uint32_t flags) { return Put(std::int16_t{0}).Put(flags); }
  CKStream* Rewind() {
    m_Stream.Seek(0, kSeekStart);
    return &m_Stream;
  }
  CKStream* Get() { return &m_Stream; }
  std::int32_t Size() const { return m_Block.GetSize(); }
  const std::uint8_t* Data() const { return m_Block.GetData(); }
  // Keeps the first n bytes only.
  void Cut(std::int32_t n) { m_Block.SetSize(n); }

  playcore_test::ListRefs m_Refs;
  CKMemoryBlock m_Block;
  CKMemoryStream m_Stream;
};

struct Engine : ::testing::Test {
  void SetUp() override {
    InitEngineOnce();
    m_pManager = new CKZqGameManager();
    g_pYellowPages->m_pGameManager = m_pManager;
  }
  void TearDown() override {
    g_pYellowPages->m_pGameManager = nullptr;
    delete m_pManager;
    ShutdownEngineCore();
  }
  CKZqGameManager* m_pManager = nullptr;
};

// A zone loaded from its own block (initial count and bytes, bound to
// `bound`) and level data (n empty birds); its remaining count is the initial.
inline void LoadZone(CKZqGameBirdZone& zone, std::uint32_t initial, const std::vector<std::uint8_t>& bytes,
                     std::uint32_t birds = 0, CKBase* bound = nullptr) {
  MemStream s;
  s.OwnBlock(1).Ref(bound).Put(initial).Put(static_cast<std::uint32_t>(bytes.size()));
  for (std::uint8_t b : bytes) s.Put(b);
  s.Put(birds);
  for (std::uint32_t i = 0; i < birds; ++i)
    s.Put(std::uint16_t(i)).Put(std::uint16_t(1)).Put(std::uint16_t(2)).Put(std::uint16_t(3));
  ASSERT_EQ(zone.Load(s.Rewind(), kModeLevel), 1);
  zone.Reset(kModeGameFile);
}

// One beacon set (set 0) with one cluster whose slot 0 holds four beacons of
// 8 bytes (three i16 coordinates, a facing byte and a spare byte), one state
// bit each from `bitOffset` in the set's 64 live bits. The directory's beacon
// service while it lives.
struct BeaconWorld {
  explicit BeaconWorld(std::uint16_t bitOffset = 3) {
    kwn::BeaconEntrySpec entry;
    entry.m_u32Count = 4;
    entry.m_u8BitsPerBeacon = 1;
    entry.m_u16BitOffset = bitOffset;
    entry.m_Owner = playcore_test::BeaconWorld::ServiceRef();
    entry.m_Beacons.assign(32, 0);
    kwn::BeaconClusterSpec cluster;
    cluster.m_u16SlotCount = 1;
    cluster.m_Entries = {entry};
    playcore_test::BeaconWorld::SetSpec set;
    set.m_Clusters = {cluster};
    set.m_u32LiveBitCount = 64;
    EXPECT_TRUE(m_World.Build({}, {set}));
  }
  CKBeaconEntry* Entry() const { return m_World.Cluster(0)->GetEntry(0); }
  void SetBeacon(std::uint16_t element, std::int16_t x, std::int16_t y, std::int16_t z, std::uint8_t facing) {
    std::uint8_t* data = m_World.m_Service.FindBeaconData({0, 0, 0, element}, 8);
    ASSERT_NE(data, nullptr);
    const std::int16_t xyz[3] = {x, y, z};
    std::memcpy(data, xyz, sizeof xyz);
    data[6] = facing;
  }
  bool Bit(std::uint32_t bit) const {
    std::uint32_t value = 0;
    return m_World.m_Service.ReadLiveBits(0, bit, 1, &value) && value != 0;
  }

  playcore_test::BeaconWorld m_World;
};

}  // namespace zqtest
