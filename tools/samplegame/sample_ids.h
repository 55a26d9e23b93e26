#pragma once
// Numbers and small record helpers the sample's level writers share.

#include <cstdint>
#include <utility>

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kSampleHookClass = 2000;  // family 2 (CKHkZqSample)
constexpr std::uint32_t kFollowerHookIndex = 2;   // the follower's sample hook
constexpr std::uint32_t kSampleEventClass = 2001; // family 2 (CKHkZendraGameSample)
constexpr std::uint32_t kQuakeUpdaterClass = 38;  // family 6: CKQuakeCpntUpdater
constexpr std::uint32_t kSinCurveClass = 34;      // family 6: CKSinCurve2DCpnt
constexpr std::uint32_t kQuakeClass = 217;        // family 12: CKQuakeCpnt
// Family 13: the flash screens' texts and messages.
constexpr std::uint32_t kFlashTextClass = 31, kFlashMessageInClass = 33, kFlashMessageOutClass = 34;

// Trigger actions: a byte, an integer or an object argument. Comparator flags: operator 4 (equal).
constexpr std::uint32_t kActionByte = 0, kActionInteger = 1, kActionObject = 3;
constexpr std::uint32_t kOpEqual = 4 << 1;

// Cinematic nodes: no link list; node flags 1 updated every frame, 3 ends the scene, 4 follows links.
constexpr std::uint16_t kNoList = 0xFFFF;
constexpr std::uint32_t kNodeUpdated = 1u << 1, kNodeEndsScene = 1u << 3, kNodeFollows = 1u << 4;

inline KwnObjectRef Logic(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyLogic, classId, index);
}
// A sway shake (tests/support/quake_records.h): its sine curve, its description and its
// updater appended to the level; answers the updater's reference.
KwnObjectRef AppendSwayShake(kwn::LevelFile& level, float duration, float degrees, float frequency);
inline KwnObjectRef Graphics(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyGraphics, classId, index);
}

// Links a new bundle (update key, group, awake hook) at the end of the level's bundle list
// (family 12, class 3) and answers it; kKwnNullRef (logged, naming `who`) when the list has no
// last bundle to link from.
KwnObjectRef AppendLastBundle(kwn::LevelFile& level, const char* who, std::uint32_t updateKey, KwnObjectRef group,
                              KwnObjectRef awake);

// One more created instance of a class.
inline void AppendInstance(kwn::ClassEntry& entry, kwn::Bytes record) {
  entry.m_InstanceData.push_back(std::move(record));
  ++entry.m_u16Created;
  ++entry.m_u16Instances;
}

}  // namespace sample
