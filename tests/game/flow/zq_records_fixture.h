#pragma once
// What the player-record and game-structure tests share: the engine's core
// objects, the game's manager in the directory and a read-write memory stream
// whose references are indices into a list.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/io/stream_memory.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/world/beacon_kluster.h"
#include "game/flow/zq_game_elements.h"
#include "game/mechanisms/beacon_service.h"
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

// One beacon set (set 0, group 0, entry 0) of four beacons of 8 bytes: three
// i16 coordinates, a facing byte and a spare byte; a 64-bit bit array, the
// entry's bits from `bitOffset`. Installed in the directory while it lives.
struct BeaconWorld {
  explicit BeaconWorld(std::uint32_t bitOffset = 3) {
    m_Record.m_pData = m_aData;
    m_Record.m_u32Count = 4;
    m_Record.m_u8ElementSize = 8;
    m_Record.m_u32BitOffset = bitOffset;
    m_Cluster.m_pRecords = &m_Record;
    m_Cluster.m_pSlots = m_aSlots;
    m_Cluster.m_u16RecordCount = 1;
    m_Cluster.m_u16SlotCount = 1;
    m_Service.SetBeaconSet(0, m_apClusters, 1);
    m_Service.SetBitArray(0, m_aBits, 64);
    g_pYellowPages->m_pSrvBeacon = &m_Service;
  }
  ~BeaconWorld() {
    g_pYellowPages->m_pSrvBeacon = nullptr;
    m_Cluster.m_pRecords = nullptr;
    m_Cluster.m_pSlots = nullptr;
  }
  void SetBeacon(std::uint32_t element, std::int16_t x, std::int16_t y, std::int16_t z, std::uint8_t facing) {
    std::int16_t* xyz = reinterpret_cast<std::int16_t*>(m_aData + element * 8);
    xyz[0] = x;
    xyz[1] = y;
    xyz[2] = z;
    m_aData[element * 8 + 6] = facing;
  }
  bool Bit(std::uint32_t bit) const { return (m_aBits[bit / 8] >> (bit % 8)) & 1u; }

  alignas(4) std::uint8_t m_aData[32] = {};
  std::uint8_t m_aBits[8] = {};
  std::uint8_t m_aSlots[1] = {0};
  CKBeaconEntry m_Record;
  CKBeaconKluster m_Cluster;
  CKBeaconKluster* m_apClusters[1] = {&m_Cluster};
  CKSrvBeacon m_Service;
};

}  // namespace zqtest
