#pragma once
// The sample level's twister: the hero team's twister component (its twister
// timer object) with two spin nodes under sector 0's root (hidden until the
// twister begins), each drawing a stretched, translucent cone (wide at the
// top) textured with slanting streaks through a coordinate-transform
// material (kind 5: cone A's scrolls by itself, cone B's is the transform
// the twister scrolls at its level's speeds), a sound list of its own (five tones: start, begin, stop, the whirl's
// loop, a catch), a pad vibration held while it runs and the level's colour
// effect as its screen tint. Five seconds long, three levels, two
// presses per level. The heroes start it under the level potion (P, then
// Left Ctrl twice); the twister input (Left, Right, Left Ctrl) climbs its levels.

#include <cstdint>

#include "core/objects/object.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/geometries.h"

namespace sample {

constexpr std::uint32_t kTwisterClass = 68;    // family 6: CKZqHeroTwisterCpnt
constexpr std::uint32_t kVibrationClass = 51;  // family 12: CKVibrationData
constexpr float kTwisterSeconds = 5.0f;
constexpr std::uint32_t kTwisterLevels = 3;

inline KwnObjectRef TwisterRef() { return MakeKwnObjectRef(kFamilyComponent, kTwisterClass, 0); }

// The whirl's loop (sound 3 of its list) and the cones' sizes.
inline constexpr double kTwisterWhirlHz = 220.0;
constexpr float kTwisterConeHeight = 2.6f;
constexpr float kTwisterConeTop = 0.75f;  // radius at the top

// The spin nodes' cones (with the level's extra drawables) and the dust
// emitters' particle geometries, added before AddSampleGeometries; null
// references when the graphics engine could not write them (reported on
// stderr).
struct TwisterDrawables {
  KwnObjectRef m_ConeA = kKwnNullRef, m_ConeB = kKwnNullRef;
  KwnObjectRef m_Dust[4] = {kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef};  // the three particles, the end node
};
TwisterDrawables AddSampleTwisterDrawables(kwn::LevelFile& level, LevelDrawables* drawables);

// Adds the twister, its nodes (drawing the cones), its dust emitters (under
// sector 0's root, off until the twister hangs them under spin node A and
// switches them on), its sounds and its
// vibration to a level with a scene (sector 0's root and zone node), after
// the level's other scene nodes and sounds.
void AddSampleTwister(kwn::LevelFile& level, const TwisterDrawables& drawn = {});

}  // namespace sample
