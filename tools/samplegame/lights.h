#pragma once
// The sample level's lighting: a light manager listing two light sets, a
// global one lit by a warm sun and an ambient light, and a fixed box around
// the lower-left corner of sector 0 (by the lower fence) lit by a red light
// pulsing along a key curve; the two light leaves hang under sector 0's root
// after its zone node, and the level's bounding volumes (volumes.h) after them.

#include <cstdint>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kLightManagerClass = 36;   // family 13 (CLightManager)
constexpr std::uint32_t kLightSetClass = 37;       // family 13 (CLightSet)
constexpr std::uint32_t kLightComponentClass = 41;  // family 12 (CLightComponent)
constexpr std::uint32_t kLightLeafClass = 32;      // family 11 (CSGLight)

// The pulse of the corner's red light.
constexpr float kCornerPulsePeriod = 2.0f;
// Where the corner's red light stands, at the centre of its set's box around
// the lower fence box, in the level's coordinates.
inline constexpr float kCornerLightCentre[3] = {-3.25f, -0.5f, 5.75f};

inline KwnObjectRef LightManagerRef() { return MakeKwnObjectRef(kFamilyGraphics, kLightManagerClass, 0); }
inline KwnObjectRef LightSetRef(std::uint32_t index) {
  return MakeKwnObjectRef(kFamilyGraphics, kLightSetClass, index);
}
inline KwnObjectRef LightLeafRef(std::uint32_t index) {
  return MakeKwnObjectRef(kFamilySceneNode, kLightLeafClass, index);
}
// 0: the global set, 1: the corner's.
inline KwnObjectRef GlobalLightSetRef() { return LightSetRef(0); }
inline KwnObjectRef CornerLightSetRef() { return LightSetRef(1); }

// The set a drawable centred at (x, y, z) names: the corner's inside its box,
// else the global one.
KwnObjectRef LightSetRefAt(float x, float y, float z);

// True once AddSampleLights gave the level its light manager record.
bool LevelHasLights(const kwn::LevelFile& level);

// The manager's record, the sets, their components, the light leaves and the
// volumes under `parent` (sector 0's root).
void AddSampleLights(kwn::LevelFile& level, KwnObjectRef parent);

// The lamp's light: a leaf on `figure`'s bone `bone` (a bone child, so it
// moves with the animation), a soft yellow directional lighting the global
// set. Appends its component and leaf to the level's lists; answers the
// leaf's reference.
KwnObjectRef AddFigureLight(kwn::LevelFile& level, KwnObjectRef figure, std::uint8_t bone);

// The sample clump's lamp: a leaf at `at` under `parent` (its last child), a
// warm orange directional shining back at the parent's origin, lighting the
// global set near it. Appends its component and leaf; answers the leaf.
KwnObjectRef AddPointLamp(kwn::LevelFile& level, KwnObjectRef parent, const float (&at)[3]);

// The hand's hot spot: on `figure`'s bone `bone`, a little above its joint.
constexpr std::uint32_t kHotSpotClass = 173;  // family 12 (CSGHotSpot)
void AddHandHotSpot(kwn::LevelFile& level, KwnObjectRef figure, std::uint8_t bone);

}  // namespace sample
