/*
 * Tracks objects in a singly linked list of pool cells, newest first. Touch marks an object's
 * entry or adds one, and Update ages the entries, picks the timer that decides by that mark, then
 * clears it. An object therefore has to be touched again between two updates to count as still
 * touching.
 */
#include "game/common/timed_object_list.h"

#include <new>

#include "core/runtime/clock.h"
#include "core/runtime/size_pool.h"

namespace {
constexpr std::uint32_t kCellPool = 5;  // six-word cells
}

TimedObjectList::Entry* TimedObjectList::PushFront(const Entry& entry) {
  Entry* node = TakeFromPool<Entry, kCellPool>();
  if (node == nullptr) return nullptr;
  new (node) Entry(entry);
  node->m_pNext = m_pFirst;
  m_pFirst = node;
  return node;
}

TimedObjectList::Entry* TimedObjectList::PopFront() {
  Entry* node = m_pFirst;
  if (node == nullptr) return nullptr;
  m_pFirst = node->m_pNext;
  GiveToPool<kCellPool>(node);
  // This is the new head, so null means the list is now empty, not that nothing was removed.
  return m_pFirst;
}

void TimedObjectList::Clear() {
  while (m_pFirst) PopFront();
}

bool TimedObjectList::Touch(CKObject* object, CKObject* second, float timer1, float timer2) {
  bool secondHeld = false;
  for (Entry* node = m_pFirst; node; node = node->m_pNext) {
    if (node->m_pObject == object) {
      // The running timers are not restarted by a repeated touch; the passed values matter only
      // for a new entry.
      node->m_u8Touched = 1;
      return false;
    }
    if (second && node->m_pSecond == second) secondHeld = true;
  }
  Entry entry;
  entry.m_pObject = object;
  entry.m_pSecond = second;
  entry.m_fTimer1 = timer1;
  entry.m_fTimer2 = timer2;
  entry.m_u8Touched = 1;
  if (PushFront(entry) == nullptr) return false;
  return !secondHeld;
}

void TimedObjectList::Update(CKClock* frame) {
  const float step = frame ? frame->GetFrameLength() : 0.0f;
  // The link is the pointer that leads to the current node, so a removal needs no previous node
  // and the loop then reads the successor through the same link.
  Entry** link = &m_pFirst;
  while (Entry* node = *link) {
    if (frame) {
      // Both timers run whatever the mark says. With timers of 1 and 3 seconds and a touch before
      // every update, timer 1 is used up after one second, so the first update without a touch
      // then drops the entry.
      if (node->m_fTimer1 != kNoTimer) node->m_fTimer1 -= step;
      if (node->m_fTimer2 != kNoTimer) node->m_fTimer2 -= step;
    } else {
      node->m_fTimer1 = node->m_fTimer2 = kNoTimer;
    }
    bool keep;
    if (node->m_u8Touched) {
      keep = node->m_fTimer2 == kNoTimer || node->m_fTimer2 > 0.0f;
      node->m_u8Touched = 0;
    } else {
      keep = node->m_fTimer1 != kNoTimer && node->m_fTimer1 > 0.0f;
    }
    if (keep) {
      link = &node->m_pNext;
    } else if (node == m_pFirst) {
      PopFront();
    } else {
      *link = node->m_pNext;
      GiveToPool<kCellPool>(node);
    }
  }
}

bool TimedObjectList::Contains(const CKObject* object) const {
  for (const Entry* node = m_pFirst; node; node = node->m_pNext)
    if (node->m_pObject == object) return true;
  return false;
}

std::uint32_t TimedObjectList::Count() const {
  std::uint32_t n = 0;
  for (const Entry* node = m_pFirst; node; node = node->m_pNext) ++n;
  return n;
}
