/*
 * Circular lists threaded through links inside their members, so the list itself allocates
 * nothing. Walks start after the head and stop on meeting it again; push and remove keep the count
 * that lookup by index checks first.
 */
#include "audio/aud/counted_list.h"

#include "audio/aud/object_model.h"

void AudCountedListInit(AudCountedList* list) {
  list->m_u32Count = 0;
  AudLinkInit(&list->m_Head);
}

void AudCountedListPush(AudCountedList* list, AudLink* member) {
  AudLinkInsertAfter(&list->m_Head, member);
  ++list->m_u32Count;
}

void AudCountedListRemove(AudCountedList* list, AudLink* member) {
  AudLinkRemove(member);
  if (list->m_u32Count > 0) --list->m_u32Count;
}

AudLink* AudCountedListFindValue(AudCountedList* list, const AudLink* member) {
  for (AudLink* link = list->m_Head.m_pNext; link != &list->m_Head; link = link->m_pNext) {
    if (link == member) return link;
  }
  return nullptr;
}

AudLink* AudCountedListAt(AudCountedList* list, std::uint32_t index) {
  if (index >= list->m_u32Count) return nullptr;
  AudLink* link = list->m_Head.m_pNext;
  // The head test ends the walk even if the count exceeds the links present.
  for (; index > 0 && link != &list->m_Head; --index) link = link->m_pNext;
  return link != &list->m_Head ? link : nullptr;
}

AudValueType* AudFindValueType(AudCountedList* list, const AudGuid* id) {
  for (AudLink* link = list->m_Head.m_pNext; link != &list->m_Head; link = link->m_pNext) {
    AudValueType* const type = AUD_CONTAINER(AudValueType, m_Link, link);
    // A value type without a GUID is skipped before the compare, so it can't match.
    if (type->m_Identity.m_pId != nullptr && AudCompareGuid(type->m_Identity.m_pId, id) == 0) return type;
  }
  return nullptr;
}
