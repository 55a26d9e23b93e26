#pragma once
// Level 1's movable characters, on the west floor:
//   the animal (character 0): a walker in a fenced zone box (zone mode 0) south
//     of the start, that pauses, flees hero 0's node (its only threat) and,
//     within the hero distance, turns to face the current hero;
//   the villager (character 1): a walker on a straight flagged path east of the
//     start that goes back and forth and stands at its two stops until the
//     detector box north of the start (detect.h) sends it 0x497 on each entry.
// Each stands on a drawn node of its own (a plain node in sector 0's child
// list holding a box: the animal a low brown one, the villager a tall blue
// one); their hooks follow the follower's in bundle 0's list. Each
// character's record is written here in full (its path finder's record
// included).

#include <cstdint>

#include "core/objects/object.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kCharacterHookClass = 208;  // family 2: CKHkMovableCharacter
constexpr std::uint32_t kCharacterNodeClass = 9;    // family 11: CSGBranch (without figures)
constexpr std::uint32_t kCharacterLineClass = 30;   // family 12: CKLine
constexpr std::uint32_t kPathStepClass = 17;        // family 6: CKPathStepCpnt
// The villager's flagged path comes after the camera's (cameras.cpp).
constexpr std::uint32_t kVillagerPathIndex = 1;

inline constexpr float kAnimalZoneMin[3] = {-58.0f, 0.0f, -7.0f};
inline constexpr float kAnimalZoneMax[3] = {-52.0f, 3.0f, -2.0f};
inline constexpr float kAnimalStart[3] = {-55.0f, 0.0f, -4.5f};
inline constexpr float kVillagerStart[3] = {-44.0f, 0.0f, 3.0f};
inline constexpr float kVillagerPathLength = 8.0f;  // east along x
inline constexpr float kVillagerStops[2] = {2.0f, 5.0f};

inline KwnObjectRef CharacterHookRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kCharacterHookClass, i); }

struct LevelDrawables;

// The characters' drawn nodes, named by their hooks.
struct CharacterFigures {
  KwnObjectRef m_Nodes[2] = {kKwnNullRef, kKwnNullRef};
};
// The figures' boxes among `drawables` (AddSampleGeometries writes them, so
// this comes first) and their nodes after sector 0's zone node, at the
// characters' starts. Null nodes (reported on stderr) when the graphics
// engine could not write the boxes or the level has no scene yet.
CharacterFigures AddSampleCharacterFigures(kwn::LevelFile& level, LevelDrawables* drawables);

// Adds both characters, the villager's line, flagged path and stops, and
// links them after the follower's hook; the characters stand on the figures'
// nodes (on plain branch nodes of their own, drawn by nothing, where a
// figure is missing). False (on stderr) when the follower's hook or the
// camera's flagged path is not where it should be.
bool AddSampleCharacters(kwn::LevelFile& level, const CharacterFigures& figures = {});

}  // namespace sample
