#pragma once
// Intrusive circular list links of the audio engine. A head is a link whose
// next and previous point to itself when the list is empty; members embed a
// link at a fixed place and are reached back with AudContainerOf.

#include <cstddef>

struct AudLink {
  AudLink* m_pNext;
  AudLink* m_pPrev;
};

inline void AudLinkInit(AudLink* head) {
  head->m_pNext = head;
  head->m_pPrev = head;
}
inline bool AudLinkEmpty(const AudLink* head) { return head->m_pNext == head; }

// Inserts `link` directly after `at` (at the front when `at` is a head).
inline void AudLinkInsertAfter(AudLink* at, AudLink* link) {
  link->m_pNext = at->m_pNext;
  link->m_pPrev = at;
  at->m_pNext->m_pPrev = link;
  at->m_pNext = link;
}
// Inserts `link` directly before `at` (at the end when `at` is a head).
inline void AudLinkInsertBefore(AudLink* at, AudLink* link) { AudLinkInsertAfter(at->m_pPrev, link); }

// Unlinks and leaves the link pointing to itself, so a second removal is harmless.
inline void AudLinkRemove(AudLink* link) {
  link->m_pPrev->m_pNext = link->m_pNext;
  link->m_pNext->m_pPrev = link->m_pPrev;
  link->m_pNext = link;
  link->m_pPrev = link;
}

template <class T>
T* AudContainerOf(AudLink* link, std::size_t offset) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(link) - offset);
}
#define AUD_CONTAINER(Type, member, link) AudContainerOf<Type>((link), offsetof(Type, member))
