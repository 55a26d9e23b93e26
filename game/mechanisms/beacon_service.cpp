#include "game/mechanisms/beacon_service.h"

#include <new>

#include "core/io/stream.h"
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

bool ReadBeaconRef(CKStream* stream, CKBeaconRef* ref) {
  CKBeaconRef read;
  if (!stream->ReadValue(&read.m_u16Set) || !stream->ReadValue(&read.m_u16Group) ||
      !stream->ReadValue(&read.m_u16Entry) || !stream->ReadValue(&read.m_u16Element))
    return false;
  *ref = read;
  return true;
}

const CKBeaconEntry* CKSrvBeacon::FindEntry(const CKBeaconRef& ref) const {
  if (ref.IsNone()) return nullptr;
  const CKBeaconKluster* cluster = FindCluster(ref.m_u16Set, ref.m_u16Group);
  if (!cluster || !cluster->m_pSlots || !cluster->m_pRecords || ref.m_u16Entry >= cluster->m_u16SlotCount) return nullptr;
  const std::uint8_t recordIndex = cluster->m_pSlots[ref.m_u16Entry];
  if (recordIndex == CKBeaconKluster::kEmptySlot || recordIndex >= cluster->m_u16RecordCount) return nullptr;
  const CKBeaconEntry* record = &cluster->m_pRecords[recordIndex];
  return ref.m_u16Element < record->m_u32Count ? record : nullptr;
}

const std::uint8_t* CKSrvBeacon::FindElement(const CKBeaconRef& ref, std::uint32_t minSize) const {
  const CKBeaconEntry* record = FindEntry(ref);
  if (!record || !record->m_pData || record->m_u8ElementSize < minSize) return nullptr;
  return record->m_pData + static_cast<std::size_t>(ref.m_u16Element) * record->m_u8ElementSize;
}

namespace {

// The bit a reference names, or false when it names none inside its set's array.
bool BeaconBit(const CKSrvBeacon::BeaconSet* sets, std::uint32_t setCount, const CKBeaconEntry* record,
               const CKBeaconRef& ref, std::uint8_t** byte, std::uint8_t* mask) {
  if (!record || ref.m_u16Set >= setCount) return false;
  const CKSrvBeacon::BeaconSet& set = sets[ref.m_u16Set];
  const std::uint64_t bit =
      static_cast<std::uint64_t>(record->m_u8ElementSize) * ref.m_u16Element + record->m_u32BitOffset;
  if (!set.m_pBits || bit >= set.m_u32BitCount) return false;
  *byte = &set.m_pBits[bit / 8];
  *mask = static_cast<std::uint8_t>(1u << (bit % 8));
  return true;
}

}  // namespace

bool CKSrvBeacon::WriteBit(const CKBeaconRef& ref, bool on) {
  std::uint8_t* byte = nullptr;
  std::uint8_t mask = 0;
  if (!BeaconBit(m_Sets, m_u32SetCount, FindEntry(ref), ref, &byte, &mask)) return false;
  *byte = on ? static_cast<std::uint8_t>(*byte | mask) : static_cast<std::uint8_t>(*byte & ~mask);
  return true;
}

bool CKSrvBeacon::ReadBit(const CKBeaconRef& ref) const {
  std::uint8_t* byte = nullptr;
  std::uint8_t mask = 0;
  return BeaconBit(m_Sets, m_u32SetCount, FindEntry(ref), ref, &byte, &mask) && (*byte & mask) != 0;
}

bool CKSrvBeacon::SetBitArray(std::uint32_t set, std::uint8_t* bits, std::uint32_t bitCount) {
  if (set >= kMaxSets) return false;
  m_Sets[set].m_pBits = bits;
  m_Sets[set].m_u32BitCount = bits ? bitCount : 0;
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
