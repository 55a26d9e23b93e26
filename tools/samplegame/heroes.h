#pragma once
// The sample level's hero team: the adventure team (mode 0) with three heroes
// in a bundle of their own, a child group of the root after the hooks'
// storage group. Hero 0 leads and is current; its node is the sample's hero
// node (the node the game manager walks, the detection list follows, the
// spawn manager and the sample volume use). Heroes 1 and 2 follow it from
// beside it, keeping formation over the path graph; the switch control (Tab,
// pad Y) makes the next follower current and the old leader follows it.
// Every hero's node is its drawn figure (hero_figures.h), so the camera moves
// to the current hero's node; detection follows the current hero's node and
// every leading hero's. The level's movables 5 and 6 (after the
// follower's), the heroes' nodes before they were drawn, stay in place unused
// so that the movables after them keep their numbers.

#include <vector>

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kHeroTeamClass = 32;  // family 4: CKGrpZqHero
constexpr std::uint32_t kHeroClass = 117;     // family 2: CKHkZqHero
constexpr std::uint32_t kHeroCount = 3;

inline KwnObjectRef HeroTeamRef() { return MakeKwnObjectRef(kFamilyGroup, kHeroTeamClass, 0); }
inline KwnObjectRef HeroRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kHeroClass, i); }
// Movables 5 and 6 among the level's plain movables (unused).
constexpr std::uint32_t kHeroNodeIndex1 = 5;
KwnObjectRef HeroNodeOf(std::uint32_t i);

// The team and its heroes, with the bundle that holds them (`bundle`, whose
// next bundle is `nextBundle`). `root` is the root group and `previousGroup`
// the group before the team among the root's children.
// The heroes' animation table is written apart (AddSampleHeroAnimationTable,
// hero_figures.h), before every other animation table.
// Each hero's hot spots (on its figure's bones) are appended to the level's
// hot spots, and its footstep puff (hero_footsteps.h) over
// `footstepGeometries[i]` to the particle nodes: after every other.
void AddSampleHeroes(kwn::LevelFile& level, KwnObjectRef bundle, KwnObjectRef root,
                     const std::vector<KwnObjectRef>& footstepGeometries);
// Movables 5 and 6 (false when the movables before them are not in place).
bool AddSampleHeroNodes(kwn::LevelFile& level);

}  // namespace sample
