#pragma once
// Level 1's light room, high over the courtyard (courtyard.h), clear of its walls: a lamp casts a
// beam east (along its node's up axis) onto a fixed mirror turned 45 degrees, which sends it
// north onto a receptacle with three stages (light delay 1.5 s), plain nodes above it shown
// one by one as it fills. The mechanisms are bundle 0's
// hooks ahead of the camera beacon; the light component is the mechanism group's second.
// Their nodes are plain nodes without geometry after every other plain node; the mirror's
// outgoing ray rides a child node of the mirror's.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kLightRayClass = 3;          // family 2: CKHkLightRay
constexpr std::uint32_t kLightReceptacleClass = 4;   // family 2: CKHkLightReceptacle
constexpr std::uint32_t kFixedMirrorClass = 5;       // family 2: CKHkFixedMirror
constexpr std::uint32_t kLightMecaComponentClass = 7;    // family 6: CKLightMecaCpnt
// The lamp, the mirror and the receptacle, at the beam's height.
constexpr float kLightLamp[3] = {-2.0f, 5.0f, 16.0f};
constexpr float kLightMirror[3] = {4.0f, 5.0f, 16.0f};
constexpr float kLightReceptacle[3] = {4.0f, 5.0f, 24.0f};
constexpr float kLightDelay = 1.5f;

inline KwnObjectRef LightRoomFirstHookRef() { return MakeKwnObjectRef(kFamilyHook, kLightRayClass, 0); }
inline KwnObjectRef LightComponentRef() { return MakeKwnObjectRef(kFamilyComponent, kLightMecaComponentClass, 0); }
inline KwnObjectRef LightReceptacleRef() { return MakeKwnObjectRef(kFamilyHook, kLightReceptacleClass, 0); }

// The nodes, hot spots, component and hooks (the lamp first, the receptacle's next `next`).
// Call after every other plain node and hot spot, once the mechanism group is written.
void AddSampleLightRoom(kwn::LevelFile& level, KwnObjectRef next);

}  // namespace sample
