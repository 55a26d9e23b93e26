#include "game/mechanisms/beacon_service.h"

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
