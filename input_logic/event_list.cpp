/*
 * Loads an event list from level data into a slice of the trigger service's reference pool and
 * fires it by calling FireEvent on the entries kept there. Load stores the pool's generation
 * beside the slice, and Fire compares it with the service's present one before it reads an entry,
 * so a slice from an earlier pool is dropped unread.
 */
#include "input_logic/event_list.h"

#include "core/io/stream.h"
#include "input_logic/condition.h"
#include "input_logic/detail/logic_log.h"
#include "input_logic/srv_trigger.h"
#include "platform/os/log.h"

std::int32_t CKEventList::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  Clear();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) return 0;
  if (count == 0) return 1;
  CKSrvTrigger* service = CKSrvTrigger::Get();
  CKComparedData** slots = service ? service->TakeReferences(count) : nullptr;
  if (!slots) {
    PC_LOG(Warn, kLogicLog, "event list of %u entries at offset %d: no slice of the trigger service's pool is left",
           count, stream->Tell());
    return 0;
  }
  // Dropped references leave no gap: of three references with a null second one, slots 0 and 1 are
  // filled and kept ends at 2.
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    CKBase* entry = nullptr;
    const std::int32_t at = stream->Tell();
    if (stream->ReadObjectRef(&entry, CKComparedData::kTypeId) < 4) return 0;
    if (!entry) {
      PC_LOG(Warn, kLogicLog, "event list entry %u at offset %d names no compared value; dropped", i, at);
      continue;
    }
    slots[kept++] = static_cast<CKComparedData*>(entry);
  }
  // Set only after the whole list was read, so a failure above leaves the list empty.
  m_ppEntries = slots;
  m_u32Count = kept;
  m_u32PoolGeneration = service->GetPoolGeneration();
  return 1;
}

void CKEventList::Fire(CKBase* sender) {
  (void)sender;
  ++m_u32Fired;
  if (m_u32Count == 0) return;
  const CKSrvTrigger* service = CKSrvTrigger::Get();
  if (!service || service->GetPoolGeneration() != m_u32PoolGeneration) {
    PC_LOG(Warn, kLogicLog, "an event list of %u entries outlived the level data it was loaded with; not fired",
           m_u32Count);
    Clear();
    return;
  }
  for (std::uint32_t i = m_u32Count; i > 0; --i) {
    if (CKComparedData* entry = m_ppEntries[i - 1]) entry->FireEvent();
  }
}
