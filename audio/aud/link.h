#pragma once
// Intrusive circular list links of the audio engine: the graphics engine's
// links (gfx/core/link.h) under the audio engine's names. A head is a link whose
// next and previous point to itself when the list is empty; members embed a
// link at a fixed place and are reached back with AudContainerOf.

#include <cstddef>

#include "gfx/core/link.h"

using AudLink = GfxLink;

inline void AudLinkInit(AudLink* head) { GfxLinkInitHead(head); }
inline bool AudLinkEmpty(const AudLink* head) { return GfxLinkIsEmpty(head); }
// Inserts `link` directly after `at` (at the front when `at` is a head).
inline void AudLinkInsertAfter(AudLink* at, AudLink* link) { GfxLinkInsertAfter(at, link); }
// Inserts `link` directly before `at` (at the end when `at` is a head).
inline void AudLinkInsertBefore(AudLink* at, AudLink* link) { GfxLinkInsertAfter(at->m_pPrev, link); }
// Unlinks and leaves the link pointing to itself, so a second removal is harmless.
inline void AudLinkRemove(AudLink* link) { GfxLinkRemove(link); }

template <class T>
T* AudContainerOf(AudLink* link, std::size_t offset) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(link) - offset);
}
#define AUD_CONTAINER(Type, member, link) AudContainerOf<Type>((link), offsetof(Type, member))
