#include "input_logic/event_list.h"

#include "core/memory.h"
#include "core/stream.h"

CKEventList::~CKEventList() { Free(); }

void CKEventList::Free() {
  if (m_ppEntries) FreeMemory(m_ppEntries);
  m_ppEntries = nullptr;
  m_u32Count = 0;
}

std::int32_t CKEventList::Load(CKStream* stream, void* owner) {
  if (owner) return 1;
  Free();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) return 0;
  if (count == 0) return 1;
  m_ppEntries = static_cast<CKBase**>(AllocMemory(sizeof(CKBase*) * count));
  if (!m_ppEntries) return 0;
  m_u32Count = count;
  stream->ReadObjectRefs(m_ppEntries, static_cast<std::int32_t>(count));
  return 1;
}

void CKEventList::Fire(CKBase* sender) {
  (void)sender;
  ++m_u32Fired;
}
