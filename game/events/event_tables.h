#pragma once
// The sports events' constants that the events and the record screens share: the
// nine event classes with the stride of their score items per player, and the
// number of score items the record tables keep per event index. Which class sits
// at which event index is the game manager's level data (its event hooks).

#include <cstdint>

#include "core/objects/object.h"

namespace events {

inline constexpr std::uint32_t kEventCount = 9;
inline constexpr std::uint32_t kPlayers = 2;

struct EventClass {
  const char* m_pszName;
  std::uint32_t m_u32ClassId;  // family 2
  std::uint8_t m_u8Stride;     // score items per player in the event's table
};

inline constexpr EventClass kEventClasses[kEventCount] = {
    {"CKHkZendraGameFrog", 128, 5},    {"CKHkZendraGameChar", 133, 5},         {"CKHkZendraGameArena", 135, 8},
    {"CKHkZendraGameJump", 137, 5},    {"CKHkZendraGameJavelin", 140, 6},      {"CKHkZendraGameRope", 141, 5},
    {"CKHkZendraGameHammer", 142, 4},  {"CKHkZendraGameRace", 143, 6},         {"CKHkZendraGameMusicalFight", 144, 6},
};

inline constexpr std::uint32_t kMaxItems = 8;
// Score items per event index, the record tables' row widths.
inline constexpr std::uint8_t kEventItemCounts[kEventCount] = {5, 6, 5, 5, 8, 4, 6, 6, 5};
// Decimals each score item is shown and rounded with, per event index (item 0 first).
inline constexpr std::uint8_t kEventItemDecimals[kEventCount][kMaxItems] = {
    {0, 2, 2, 0, 0},          {0, 0, 2, 2, 2, 0}, {0, 0, 2, 2, 2},    {0, 0, 0, 0, 0}, {0, 0, 0, 2, 0, 0, 0, 0},
    {0, 2, 0, 2},             {0, 2, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 0},
};
// The widest event's stride.
inline constexpr std::uint8_t kMaxStride = 8;

// The event class of a full type id; null for any other type.
constexpr const EventClass* FindEventClass(TypeId typeId) {
  for (const EventClass& entry : kEventClasses)
    if (MakeTypeId(kFamilyHook, entry.m_u32ClassId) == typeId) return &entry;
  return nullptr;
}

// Score items per event index, 0 at index 9 and above.
constexpr std::uint8_t ItemCountOf(std::uint32_t eventIndex) {
  return eventIndex < kEventCount ? kEventItemCounts[eventIndex] : 0;
}

// An item's decimals; 0 outside the table.
constexpr std::uint8_t ItemDecimalsOf(std::uint32_t eventIndex, std::uint32_t item) {
  return eventIndex < kEventCount && item < kMaxItems ? kEventItemDecimals[eventIndex][item] : 0;
}

}  // namespace events
