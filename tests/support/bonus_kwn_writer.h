#pragma once
// Level records of the bonus service and its drops (game/mechanisms/srv_bonus.h,
// bonus_data.h), for the tests and the sample game. Header only.

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

// The bonus service (CKSrvBonus, family 1 class 7): u8 count and the placement rules' references.
inline Bytes BonusServiceRecord(const std::vector<KwnObjectRef>& rules) {
  KwnBytes out;
  out.U8(static_cast<std::uint8_t>(rules.size()));
  for (const KwnObjectRef rule : rules) out.Ref(rule);
  return out.Take();
}

// A star placement (CKBonusConfigTypeStar, family 12 class 190).
inline Bytes BonusStarRecord(float verticalSpeed, float firstRadius, float secondRadius, std::uint8_t arms,
                             float lateralWidth) {
  KwnBytes out;
  out.U32(0).F32(verticalSpeed).F32(firstRadius).F32(secondRadius).U8(arms).F32(lateralWidth);
  return out.Take();
}

// A cone placement (CKBonusConfigTypeCone, family 12 class 180); the angle in degrees.
inline Bytes BonusConeRecord(float verticalSpeed, float minDistance, float maxDistance, float angle) {
  KwnBytes out;
  out.U32(0).F32(verticalSpeed).F32(minDistance).F32(maxDistance).F32(angle);
  return out.Take();
}

// One entry of a drop: `min` to `max` - 1 bonuses of the key (exactly `min` when equal),
// placed by the service's rule number `rule`.
struct BonusEntryRecord {
  std::uint32_t key = 0;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::uint32_t rule = 0;
};

// A drop (CKBonusData, family 6 class 26), entries in the order they are dropped; flags bit 0
// due times in random order, bit 1 random placement. An interval of 0 spawns all at once.
inline Bytes BonusDataRecord(const std::vector<BonusEntryRecord>& entries, float interval, std::uint8_t flags) {
  KwnBytes out;
  out.U8(static_cast<std::uint8_t>(entries.size()));
  for (const BonusEntryRecord& e : entries) out.U32(e.key).U32(e.min).U32(e.max).U32(e.rule);
  out.F32(interval).U8(flags);
  return out.Take();
}

}  // namespace kwn
