#pragma once
// Intrusive doubly linked list node. A list head is a GfxLink whose next and
// previous point at itself when the list is empty; heads must not be copied
// or moved while linked.

struct GfxLink {
  GfxLink* m_pNext;
  GfxLink* m_pPrev;
};

inline void GfxLinkInitHead(GfxLink* head) {
  head->m_pNext = head;
  head->m_pPrev = head;
}

inline bool GfxLinkIsEmpty(const GfxLink* head) { return head->m_pNext == head; }

inline void GfxLinkInsertAfter(GfxLink* position, GfxLink* link) {
  link->m_pNext = position->m_pNext;
  link->m_pPrev = position;
  position->m_pNext->m_pPrev = link;
  position->m_pNext = link;
}

inline void GfxLinkInsertFront(GfxLink* head, GfxLink* link) { GfxLinkInsertAfter(head, link); }
inline void GfxLinkInsertBack(GfxLink* head, GfxLink* link) { GfxLinkInsertAfter(head->m_pPrev, link); }

inline void GfxLinkRemove(GfxLink* link) {
  link->m_pPrev->m_pNext = link->m_pNext;
  link->m_pNext->m_pPrev = link->m_pPrev;
  link->m_pNext = link;
  link->m_pPrev = link;
}
