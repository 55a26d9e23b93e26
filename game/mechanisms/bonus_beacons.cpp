#include "game/mechanisms/detail/bonus_beacons.h"

#include "core/io/stream.h"
#include "core/world/beacon_kluster.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/srv_beacon.h"
#include "platform/os/log.h"

namespace bonus_beacons {

namespace {

constexpr std::uint32_t kBonusBeaconBytes = 8;
// Visible clusters only, nearest first.
constexpr std::uint32_t kBonusVisibleNearest = 3;

// Walks the beacons of every entry of `list`, emptying it; stops at the first visit that
// answers false (the rest of the list is still emptied).
void BonusWalkList(CKBeaconEntryList* list, BeaconVisit visit, void* context) {
  bool going = true;
  while (CKBeaconEntry* entry = CKSrvBeacon::PopEntry(list)) {
    if (!going) continue;
    CKBeaconCursor cursor = CKBeaconKluster::GetBeaconCursor(entry);
    CKBeaconRef ref;
    std::uint8_t* data = nullptr;
    std::uint32_t bits = 0;
    while (going && entry->NextBeaconWithBits(&ref, &cursor, &data, &bits)) {
      if (data == nullptr || entry->m_u8BeaconSize < 6) break;
      going = visit(context, ref, BeaconDataPoint(data), bits);
    }
  }
}

}  // namespace

bool WriteCollectedBit(const CKBeaconRef& ref, bool collected) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  CKBeaconSet* set = nullptr;
  CKBeaconEntry* entry = nullptr;
  if (service == nullptr || !service->Resolve(ref, &set, &entry) || entry == nullptr) return false;
  if (ref.m_u16Index >= entry->m_u32Count) return false;
  const std::uint32_t bit = static_cast<std::uint32_t>(entry->m_u8BitsPerBeacon) * ref.m_u16Index + entry->m_u16BitOffset;
  return service->WriteLiveBits(ref.m_u16Set, bit, 1, collected ? 1u : 0u);
}

bool ReadPosition(const CKBeaconRef& ref, CKVector3* out) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  return service && service->GetBeaconPoint(ref, out, nullptr);
}

void ForEachVisible(std::uint32_t typeKey, BeaconVisit visit, void* context) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  if (service == nullptr) return;
  CKBeaconEntryList list =
      service->FindBeaconEntries(static_cast<std::uint8_t>(typeKey), kBonusVisibleNearest, nullptr, nullptr);
  BonusWalkList(&list, visit, context);
}

void ForEachInSector(std::uint32_t typeKey, std::uint32_t sector, BeaconVisit visit, void* context) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  if (service == nullptr || sector >= service->GetSetCount()) return;
  CKBeaconSet* set = service->GetSet(sector);
  if (set == nullptr || set->m_ppClusters == nullptr) return;
  CKBeaconEntryList list =
      service->FindSectorBeaconEntries(static_cast<std::uint8_t>(typeKey), static_cast<std::int32_t>(sector));
  BonusWalkList(&list, visit, context);
}

void CountTypesAndSets(std::uint32_t* types, std::uint32_t* sets) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  *types = service ? service->GetTypeCount() : 0;
  *sets = service ? service->GetSetCount() : 0;
}

std::int32_t HandleDataMessage(std::uint16_t messageId, void* payload) {
  auto* record = static_cast<CKBeaconReadRecord*>(payload);
  if (record == nullptr || record->m_pStream == nullptr || record->m_pEntry == nullptr) return 1;
  CKBeaconEntry* entry = record->m_pEntry;
  if (entry->m_u8BeaconSize != kBonusBeaconBytes || entry->m_pData == nullptr || record->m_u32Count > entry->m_u32Count) {
    PC_LOG(Warn, kBonusLog, "bonus beacons: %u beacons of %u bytes refused", record->m_u32Count,
           static_cast<unsigned>(entry->m_u8BeaconSize));
    return 1;
  }
  const std::int32_t bytes = static_cast<std::int32_t>(record->m_u32Count * kBonusBeaconBytes);
  if (messageId == CKBeaconReadRecord::kMessage) {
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

