#pragma once
// Lists that keep their member count; members embed an AudLink at a fixed place.

#include <cstdint>

#include "audio/aud/link.h"

struct AudGuid;
struct AudValueType;

struct AudCountedList {
  std::uint32_t m_u32Count;
  AudLink m_Head;
};

void AudCountedListInit(AudCountedList* list);
void AudCountedListPush(AudCountedList* list, AudLink* member);    // at the front
void AudCountedListRemove(AudCountedList* list, AudLink* member);
AudLink* AudCountedListFindValue(AudCountedList* list, const AudLink* member);  // null when not listed
AudLink* AudCountedListAt(AudCountedList* list, std::uint32_t index);         // null at or past the count
// The value type with that GUID in a list of value types.
AudValueType* AudFindValueType(AudCountedList* list, const AudGuid* id);
