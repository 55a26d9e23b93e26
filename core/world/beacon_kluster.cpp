#include "core/world/beacon_kluster.h"

#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "game/mechanisms/beacon_service.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kBeaconLog = "beacons";
}  // namespace

CKBeaconKluster::~CKBeaconKluster() { ReleaseData(); }

void CKBeaconKluster::ReleaseData() {
  if (m_bPooled) BeaconPoolGiveBack(m_pRecords, m_u16RecordCount, m_pSlots, m_u16SlotCount);
  m_bPooled = false;
  m_pRecords = nullptr;
  m_pSlots = nullptr;
}

std::int32_t CKBeaconKluster::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  m_u16RecordCount = 0;
  m_u16SlotCount = 0;
  stream->ReadObjectRef(&m_pOwner);
  std::uint16_t slots = 0, records = 0;
  if (stream->Read(m_aClusterData, sizeof m_aClusterData) != static_cast<std::int32_t>(sizeof m_aClusterData) ||
      !stream->ReadValue(&slots) || !stream->ReadValue(&records))
    return 0;
  if (slots == 0) return 1;
  if (records > kMaxRecords) {
    PC_LOG(Error, kBeaconLog, "beacon cluster with %u records: slot bytes index at most %u", records, kMaxRecords);
    return 0;
  }
  if (slots > stream->GetRemaining()) {
    PC_LOG(Error, kBeaconLog, "beacon cluster with %u slots: only %d bytes are left", slots, stream->GetRemaining());
    return 0;
  }
  if (!BeaconPoolAllocRecords(&m_pRecords, records, &m_pSlots, slots)) return 0;
  m_bPooled = true;
  m_u16RecordCount = records;
  m_u16SlotCount = slots;
  std::uint32_t next = 0;
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    std::uint8_t present = 0;
    if (!stream->ReadValue(&present)) return 0;
    if (present != 1) {
      m_pSlots[slot] = kEmptySlot;
      continue;
    }
    if (next >= records) {
      PC_LOG(Error, kBeaconLog, "beacon cluster: slot %u holds a record beyond the %u announced", slot, records);
      return 0;
    }
    m_pSlots[slot] = static_cast<std::uint8_t>(next);
    if (!ReadEntry(stream, &m_pRecords[next])) return 0;
    ++next;
  }
  return 1;
}

bool CKBeaconKluster::ReadEntry(CKStream* stream, CKBeaconEntry* entry) {
  std::uint32_t count = 0;
  if (!stream->ReadValue(&count) || !stream->ReadValue(&entry->m_u8ElementSize) ||
      !stream->ReadValue(&entry->m_u8Byte) || !stream->ReadValue(&entry->m_u8Kind))
    return false;
  for (std::uint16_t& value : entry->m_u16Cursor)
    if (!stream->ReadValue(&value)) return false;
  if (!stream->ReadValue(&entry->m_u16Reserved)) return false;
  entry->m_u32Count = count;
  entry->m_pData = nullptr;
  if (count == 0) return true;

  CKObject* handler = nullptr;
  std::uint32_t skipped = 0;
  stream->ReadObjectRef(&handler);
  if (!stream->ReadValue(&skipped)) return false;
  if (!handler) {
    PC_LOG(Error, kBeaconLog, "beacon record of %u beacons names no handler to read them", count);
    return false;
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * entry->m_u8ElementSize;
  if (bytes > kArenaSize) {
    PC_LOG(Error, kBeaconLog, "beacon record of %u beacons of %u bytes is larger than the arena", count,
           entry->m_u8ElementSize);
    return false;
  }
  entry->m_pData = BeaconPoolAllocData(static_cast<std::size_t>(bytes));
  if (bytes && !entry->m_pData) return false;

  CKBeaconReadRecord record;
  record.m_pStream = stream;
  record.m_pEntry = entry;
  record.m_u32Count = count;
  record.m_u8Kind = entry->m_u8Kind;
  record.m_Cursor.m_pData = entry->m_pData;
  for (int i = 0; i < 3; ++i) record.m_Cursor.m_u16Params[i] = entry->m_u16Cursor[i];
  handler->HandleMessage(CKBeaconReadRecord::kMessage, &record);
  return true;
}
