#pragma once
// A beacon service with real sets: the service's record and its clusters'
// records are written with beacon_writer.h and loaded as a level loads them
// (the service first, then each cluster taking its parts from the sector
// pools). The service is the directory's while the world lives.
//
// References in the records are indices into m_Objects: 0 is the service,
// then the clusters (ClusterRef), then whatever AddObject gave.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/io/stream_memory.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "game/mechanisms/srv_beacon.h"
#include "tests/support/beacon_writer.h"

namespace playcore_test {

class BeaconWorld final : public CKReferenceReader {
 public:
  struct SetSpec {
    std::vector<kwn::BeaconClusterSpec> m_Clusters;
    std::uint32_t m_u32LiveBitCount = 0;
    kwn::Bytes m_LiveBits;
    std::uint32_t m_u32NullClusters = 0;  // null references after the clusters
  };

  BeaconWorld() {
    m_Objects.push_back(&m_Service);
    if (!g_pYellowPages) InitEngineOnce();
    g_pYellowPages->m_pSrvBeacon = &m_Service;
  }
  ~BeaconWorld() {
    for (auto& cluster : m_Clusters) cluster->ReleaseData();
    m_Service.ReleaseData();
    if (g_pYellowPages->m_pSrvBeacon == &m_Service) g_pYellowPages->m_pSrvBeacon = nullptr;
  }
  BeaconWorld(const BeaconWorld&) = delete;
  BeaconWorld& operator=(const BeaconWorld&) = delete;

  static KwnObjectRef ServiceRef() { return 0; }
  KwnObjectRef AddObject(CKBase* object) {
    m_Objects.push_back(object);
    return static_cast<KwnObjectRef>(m_Objects.size() - 1);
  }

  // One beacon type (slot 0, `key`, owned by the entry's owner) whose beacons are the entry's,
  // in one cluster (radius 100, one slot) of set 0 with the given live bits.
  bool BuildOneCluster(const kwn::BeaconEntrySpec& entry, std::uint8_t key, std::uint32_t liveBitCount = 0,
                       const kwn::Bytes& liveBits = {}) {
    kwn::BeaconClusterSpec cluster;
    cluster.m_fRadius = 100.0f;
    cluster.m_u16SlotCount = 1;
    cluster.m_Entries = {entry};
    kwn::BeaconTypeSpec type;
    type.m_u8Slot = 0;
    type.m_u8Key = key;
    type.m_Owner = entry.m_Owner;
    SetSpec set;
    set.m_Clusters = {cluster};
    set.m_u32LiveBitCount = liveBitCount;
    set.m_LiveBits = liveBits;
    return Build({type}, {set});
  }

  // Loads the service and every set's clusters (sector order). Answers false
  // when a load refuses its record.
  bool Build(const std::vector<kwn::BeaconTypeSpec>& types, const std::vector<SetSpec>& sets,
             std::uint8_t cycleLength = 0) {
    std::vector<kwn::BeaconSetSpec> records;
    std::vector<std::vector<CKBeaconKluster*>> made(sets.size());
    for (std::size_t s = 0; s < sets.size(); ++s) {
      kwn::BeaconSetSpec record;
      kwn::BeaconPoolSizes(sets[s].m_Clusters, &record);
      record.m_u32LiveBitCount = sets[s].m_u32LiveBitCount;
      record.m_LiveBits = sets[s].m_LiveBits;
      for (std::size_t k = 0; k < sets[s].m_Clusters.size(); ++k) {
        m_Clusters.push_back(std::make_unique<CKBeaconKluster>());
        made[s].push_back(m_Clusters.back().get());
        record.m_Clusters.push_back(AddObject(m_Clusters.back().get()));
      }
      for (std::uint32_t i = 0; i < sets[s].m_u32NullClusters; ++i) record.m_Clusters.push_back(kKwnNullRef);
      records.push_back(record);
    }
    if (!LoadRecord(m_Service, kwn::BeaconServiceRecord(cycleLength, types, records))) return false;
    for (std::size_t s = 0; s < sets.size(); ++s) {
      m_i32Sector = static_cast<std::int32_t>(s);
      for (std::size_t k = 0; k < sets[s].m_Clusters.size(); ++k)
        if (!LoadCluster(*made[s][k], sets[s].m_Clusters[k])) return false;
    }
    return true;
  }

  bool LoadCluster(CKBeaconKluster& cluster, const kwn::BeaconClusterSpec& spec) {
    return LoadRecord(cluster, kwn::BeaconClusterRecord(kKwnNullRef, spec));
  }

  bool LoadRecord(CKObject& object, const kwn::Bytes& bytes, std::uint32_t mode = kModeLevel) {
    m_Bytes = bytes;
    CKMemoryBlock block;
    block.Borrow(m_Bytes.data(), static_cast<std::int32_t>(m_Bytes.size()));
    CKMemoryStream in;
    in.SetAccessMode(kAccessRead);
    if (!in.Open(&block, 0, 0)) return false;
    in.SetReferenceHooks(this, nullptr);
    const std::int32_t result = object.Load(&in, mode);
    in.Close();
    return result == 1;
  }

  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }

  CKBeaconKluster* Cluster(std::size_t i) const { return i < m_Clusters.size() ? m_Clusters[i].get() : nullptr; }

  CKSrvBeacon m_Service;
  std::vector<std::unique_ptr<CKBeaconKluster>> m_Clusters;
  std::vector<CKBase*> m_Objects;
  kwn::Bytes m_Bytes;
  std::int32_t m_i32Sector = 0;
};

}  // namespace playcore_test
