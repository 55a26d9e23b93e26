#pragma once
// The sample level's twister: the hero team's twister component (its twister
// timer object) with two plain spin nodes under sector 0's root (hidden until
// the twister begins), a pad vibration held while it runs and the level's
// colour effect as its screen tint. Five seconds long, three levels, two
// presses per level. The sample's T key (game action 18) previews it around
// hero 0.

#include <cstdint>

#include "core/objects/object.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kTwisterClass = 68;    // family 6: CKZqHeroTwisterCpnt
constexpr std::uint32_t kVibrationClass = 51;  // family 12: CKVibrationData
constexpr float kTwisterSeconds = 5.0f;
constexpr std::uint32_t kTwisterLevels = 3;

inline KwnObjectRef TwisterRef() { return MakeKwnObjectRef(kFamilyComponent, kTwisterClass, 0); }

// Adds the twister, its nodes and its vibration to a level with a scene
// (sector 0's root and zone node), after the level's other scene nodes.
void AddSampleTwister(kwn::LevelFile& level);

}  // namespace sample
