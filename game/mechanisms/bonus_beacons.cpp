/*
 * Moves the data of bonus beacons between a stream and their beacon entry, and passes requests
 * about single beacons to the beacon service. HandleDataMessage works on the entry's whole array,
 * while the bit and position helpers go through a beacon reference and return false when there is
 * no service.
 */
#include "game/mechanisms/detail/bonus_beacons.h"

#include "core/io/stream.h"
#include "core/world/beacon_kluster.h"
#include "game/mechanisms/beacon_service.h"
#include "game/mechanisms/bonus_hook.h"
#include "platform/os/log.h"

namespace bonus_beacons {

namespace {
constexpr std::uint32_t kBonusBeaconBytes = 8;
}  // namespace

bool WriteCollectedBit(const CKBeaconRef& ref, bool collected) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  return service && service->WriteBit(ref, collected);
}

bool ReadPosition(const CKBeaconRef& ref, CKVector3* out) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  float facing = 0.0f;
  return service && service->Resolve(ref, out, &facing);
}

void ForEachVisible(std::uint32_t typeKey, BeaconVisit visit, void* context) {
  (void)typeKey;
  (void)visit;
  (void)context;
}

void ForEachInSector(std::uint32_t typeKey, std::uint32_t sector, BeaconVisit visit, void* context) {
  (void)typeKey;
  (void)sector;
  (void)visit;
  (void)context;
}

// Message 0x1001 fills the entry from the stream; other messages write it out. Returns 0 when done
// and 1 when the record is refused or cut off.
std::int32_t HandleDataMessage(std::uint16_t messageId, void* payload) {
  auto* record = static_cast<CKBeaconReadRecord*>(payload);
  if (record == nullptr || record->m_pStream == nullptr || record->m_pEntry == nullptr) return 1;
  CKBeaconEntry* entry = record->m_pEntry;
  // The element size must match and the count must fit the entry, or the read would run past
  // m_pData.
  if (entry->m_u8ElementSize != kBonusBeaconBytes || entry->m_pData == nullptr || record->m_u32Count > entry->m_u32Count) {
    PC_LOG(Warn, kBonusLog, "bonus beacons: %u beacons of %u bytes refused", record->m_u32Count,
           static_cast<unsigned>(entry->m_u8ElementSize));
    return 1;
  }
  // Three beacons make 24 bytes.
  const std::int32_t bytes = static_cast<std::int32_t>(record->m_u32Count * kBonusBeaconBytes);
  if (messageId == 0x1001) {
    if (record->m_pStream->Read(entry->m_pData, bytes) != bytes) {
      PC_LOG(Warn, kBonusLog, "bonus beacons: data cut off");
      return 1;
    }
    return 0;
  }
  for (std::uint32_t i = 0; i < record->m_u32Count; ++i)
    record->m_pStream->Write(entry->m_pData + i * kBonusBeaconBytes, static_cast<std::int32_t>(kBonusBeaconBytes));
  return 0;
}

}  // namespace bonus_beacons
