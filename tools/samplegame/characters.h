#pragma once
// Level 1's movable characters, on the west floor:
//   the animal (character 0): a walker in a fenced zone box (zone mode 0) south
//     of the start, that pauses, flees hero 0's node (its only threat) and,
//     within the hero distance, turns to face the current hero;
//   the villager (character 1): a walker on a straight flagged path east of the
//     start that goes back and forth and stands at its two stops until the
//     detector box north of the start (detect.h) sends it 0x497 on each entry.
// Each is drawn: a skinned animated node of its own (the level's animated
// nodes after the heroes', following the last hero's in sector 0's child
// list) in blend mode, its blender over two keyframe controllers driven by
// the character's animation routine through the node's blend driver. The
// animal is a brown four-legged figure with its own skeleton and five
// keyframe animations (the animation manager's list 2: idle, walk, run, hit,
// greeting); the villager is a hero-shaped figure in straw colour playing the
// heroes' idle, walk, run, brake and fidget. Their animation tables (one row
// by animation mode) are the level's tables 2 and 3, after the intro's. Both
// share a sound bank (short pause, flight and hit tones, no moving loops) and
// each has a shadow component of its own. Their hooks follow the follower's
// in bundle 0's list. Each character's record is written here in full (its
// path finder's record included).

#include <cstdint>

#include "core/objects/object.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kCharacterHookClass = 208;  // family 2: CKHkMovableCharacter
constexpr std::uint32_t kCharacterNodeClass = 9;    // family 11: CSGBranch (without figures)
constexpr std::uint32_t kCharacterTableClass = 1;   // family 9: CAnimationDictionary
constexpr std::uint32_t kCharacterTableFirst = 2;   // the animal's; the villager's follows
constexpr std::uint32_t kCharacterAnimationList = 2;  // the animation manager's list of the animal's animations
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
// The figures: their skinned bodies' materials among `drawables`
// (AddSampleGeometries writes them, so this comes first), after the heroes'
// figures (AddSampleHeroFigures). Null nodes (reported on stderr) when the
// graphics engine could not write them or the heroes' figures are missing.
CharacterFigures AddSampleCharacterFigures(kwn::LevelFile& level, LevelDrawables* drawables);

// Adds both characters, the villager's line, flagged path and stops, their
// sound bank (after AddSampleSounds) and shadow components, and
// links them after the follower's hook; the characters stand on the figures'
// nodes (on plain branch nodes of their own, drawn by nothing, where a
// figure is missing). False (on stderr) when the follower's hook or the
// camera's flagged path is not where it should be.
bool AddSampleCharacters(kwn::LevelFile& level, const CharacterFigures& figures = {});
// The figures' animation tables, the level's tables kCharacterTableFirst and
// the next (after the heroes' and the intro's); false (on stderr) when the
// level holds another number of tables.
bool AddSampleCharacterAnimationTables(kwn::LevelFile& level);

}  // namespace sample
