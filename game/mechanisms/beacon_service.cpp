#include "game/mechanisms/beacon_service.h"

#include <new>

#include "core/runtime/memory.h"

CKBeaconKluster* CKSrvBeacon::FindCluster(std::uint32_t set, std::uint32_t group) const {
  if (set >= m_u32SetCount) return nullptr;
  const BeaconSet& entry = m_Sets[set];
  if (!entry.m_ppClusters || group >= entry.m_u32ClusterCount) return nullptr;
  return entry.m_ppClusters[group];
}

bool CKSrvBeacon::SetBeaconSet(std::uint32_t set, CKBeaconKluster** clusters, std::uint32_t count) {
  if (set >= kMaxSets) return false;
  m_Sets[set].m_ppClusters = clusters;
  m_Sets[set].m_u32ClusterCount = clusters ? count : 0;
  if (set >= m_u32SetCount) m_u32SetCount = set + 1;
  return true;
}

bool BeaconPoolAllocRecords(CKBeaconEntry** outRecords, std::uint16_t recordCount, std::uint8_t** outSlots,
                            std::uint16_t slotCount) {
  *outRecords = nullptr;
  *outSlots = nullptr;
  if (recordCount) {
    auto* records = static_cast<CKBeaconEntry*>(AllocZeroedMemory(recordCount, sizeof(CKBeaconEntry)));
    if (!records) return false;
    for (std::uint16_t i = 0; i < recordCount; ++i) new (&records[i]) CKBeaconEntry();
    *outRecords = records;
  }
  if (slotCount) {
    *outSlots = static_cast<std::uint8_t*>(AllocZeroedMemory(slotCount, 1));
    if (!*outSlots) {
      FreeMemory(*outRecords);
      *outRecords = nullptr;
      return false;
    }
  }
  return true;
}

std::uint8_t* BeaconPoolAllocData(std::size_t bytes) {
  return bytes ? static_cast<std::uint8_t*>(AllocZeroedMemory(bytes, 1)) : nullptr;
}

void BeaconPoolGiveBack(CKBeaconEntry* records, std::uint16_t recordCount, std::uint8_t* slots,
                        std::uint16_t slotCount) {
  (void)slotCount;
  for (std::uint16_t i = 0; records && i < recordCount; ++i) FreeMemory(records[i].m_pData);
  FreeMemory(records);
  FreeMemory(slots);
}
