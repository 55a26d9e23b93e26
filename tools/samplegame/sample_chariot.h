#pragma once
// The sample's chariot race in level 1: the race hook (family 2 class 133) at event index 8, its
// two chariots (class 134, instances 0 and 1) and three crumbly zones (class 102: two rocks and a
// bonus), a free camera of its own (family 7 class 1, the last instance), all far from the
// level's other views round kChariotStart. Box stand-ins on 22 plain nodes after the hammer's
// props: six track slots of two pieces each, the three zones, each chariot's harness (its horses)
// and body, and the three targets. The chariots steer with game actions 10 and 11 (Left and
// Right, a pad stick); with one player the computer drives the second. No ram, dodge or lash
// blocks (input roots 38-49), figures, effects or sounds yet: each missing reference skips its
// part.

#include <cstdint>

#include "tests/support/manager_record_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kChariotEventIndex = 8;
constexpr std::uint32_t kChariotRaceClass = 133;  // family 2: CKHkZendraGameChar
constexpr std::uint32_t kChariotClass = 134;      // family 2: CKHkChar
constexpr std::uint32_t kCrumblyZoneClass = 102;  // family 2: CKHkCrumblyZone
constexpr std::uint32_t kChariotFirstNode = 27;      // after the hammer's nine props
constexpr std::uint32_t kChariotNodes = 22;
inline constexpr float kChariotStart[3] = {500.0f, 0.5f, 0.0f};  // 200 east of the race's lanes
inline constexpr float kChariotEye[3] = {500.0f, 6.5f, -11.0f};
inline constexpr float kChariotLook[3] = {500.0f, 0.5f, 14.0f};

inline KwnObjectRef ChariotRaceRef() { return MakeKwnObjectRef(kFamilyHook, kChariotRaceClass, 0); }
inline KwnObjectRef ChariotRef(std::uint32_t player) { return MakeKwnObjectRef(kFamilyHook, kChariotClass, player); }

// The boxes in `drawables` (before AddSampleGeometries writes them) and their nodes after sector
// 0's zone node; false (reported on stderr) when they could not be written or the first node would
// not be plain node kChariotFirstNode.
bool AddSampleChariotProps(kwn::LevelFile& level, LevelDrawables* drawables);
// The chariots and zones, and the game manager's event hook 8; the second chariot hands the awake
// chain on to `next`.
void AddSampleChariot(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef next);
// The race itself (it leads its chariots in the awake chain) and its free camera, appended after
// the level's other free cameras.
void AddSampleChariotRace(kwn::LevelFile& level);

}  // namespace sample
