/*
 * Turns beacon specs into the bytes a level load reads. The service record states each set's pool
 * sizes and the clusters draw on those pools when they load afterwards, so BeaconPoolSizes has to
 * see the same cluster specs before BeaconServiceRecord writes the set. AppendBeacon8 builds an
 * entry's beacon bytes, which BeaconClusterRecord copies in unchanged.
 */
#include "tests/support/beacon_writer.h"

#include <cstring>

namespace kwn {

void AppendBeacon8(Bytes& out, std::int16_t x, std::int16_t y, std::int16_t z, std::uint8_t facing,
                   std::uint8_t spare) {
  const std::int16_t xyz[3] = {x, y, z};
  const std::size_t at = out.size();
  out.resize(at + 8);
  // Copied bytewise because the end of the vector need not be aligned for 16-bit values; the
  // coordinates keep the host's byte order.
  std::memcpy(out.data() + at, xyz, sizeof xyz);
  out[at + 6] = facing;
  out[at + 7] = spare;
}

Bytes BeaconClusterRecord(KwnObjectRef owner, const BeaconClusterSpec& cluster) {
  KwnBytes out;
  out.Ref(owner);
  for (float f : cluster.m_afCentre) out.F32(f);
  out.F32(cluster.m_fRadius).U32(0);
  out.U16(cluster.m_u16SlotCount).U16(static_cast<std::uint16_t>(cluster.m_Entries.size()));
  if (cluster.m_u16SlotCount == 0) return out.Take();
  for (std::uint16_t slot = 0; slot < cluster.m_u16SlotCount; ++slot) {
    const BeaconEntrySpec* entry = nullptr;
    // Each entry needs its own slot below the slot count: the last entry wins a shared slot, and
    // one out of range is counted in the header but not written.
    for (const BeaconEntrySpec& e : cluster.m_Entries)
      if (e.m_u16Slot == slot) entry = &e;
    if (!entry) {
      out.U8(0);
      continue;
    }
    out.U8(1).U32(entry->m_u32Count).U8(entry->m_u8BeaconSize).U8(entry->m_u8BitsPerBeacon).U8(entry->m_u8Kind);
    out.U16(entry->m_u16Set).U16(entry->m_u16Cluster).U16(entry->m_u16Slot).U16(entry->m_u16BitOffset);
    // An entry without beacons ends at its bit offset; no owner or data follows.
    if (entry->m_u32Count == 0) continue;
    out.Ref(entry->m_Owner).U32(0);
    out.Append(entry->m_Beacons);
  }
  return out.Take();
}

void BeaconPoolSizes(const std::vector<BeaconClusterSpec>& clusters, BeaconSetSpec* set) {
  set->m_u32EntryCount = set->m_u32TableSize = set->m_u32DataSize = 0;
  for (const BeaconClusterSpec& cluster : clusters) {
    if (cluster.m_u16SlotCount == 0) continue;
    set->m_u32EntryCount += static_cast<std::uint32_t>(cluster.m_Entries.size());
    set->m_u32TableSize += cluster.m_u16SlotCount;
    for (const BeaconEntrySpec& e : cluster.m_Entries) set->m_u32DataSize += e.m_u32Count * e.m_u8BeaconSize;
  }
}

Bytes BeaconServiceRecord(std::uint8_t cycleLength, const std::vector<BeaconTypeSpec>& types,
                          const std::vector<BeaconSetSpec>& sets) {
  KwnBytes out;
  out.U8(cycleLength).U32(static_cast<std::uint32_t>(types.size()));
  for (const BeaconTypeSpec& t : types) out.U8(0).U8(0).U8(t.m_u8Slot).U8(t.m_u8Key).U8(t.m_u8SaveFlag).U8(0).Ref(t.m_Owner);
  out.U32(static_cast<std::uint32_t>(sets.size()));
  for (std::size_t k = sets.size(); k > 0; --k) {
    const BeaconSetSpec& set = sets[k - 1];
    out.U32(set.m_u32EntryCount).U32(set.m_u32TableSize).U32(set.m_u32DataSize).U32(set.m_u32LiveBitCount);
    // Rounds up to whole bytes: 9 live bits give (9 + 7) / 8 = 2.
    const std::uint32_t bytes = (set.m_u32LiveBitCount + 7) / 8;
    for (std::uint32_t i = 0; i < bytes; ++i) out.U8(i < set.m_LiveBits.size() ? set.m_LiveBits[i] : 0);
    out.RefList(set.m_Clusters);
  }
  return out.Take();
}

}  // namespace kwn
