#pragma once
// Level 1's water effects and target cursors.
//
// The pool north of the floor (hero_grounds.h): a hero that walks or jumps
// into it gets a splash (two hidden meshes, a flat crown and a rising column,
// grown and faded along the splash data's curves, and two particle bursts of
// droplets and spray reached through accessors) and, while it wades or
// swims, a wake of ripples (a particle node of flat rings reached through an
// accessor) behind it. The three heroes' records name the splash and the wake
// data; two splash nodes and three wave nodes serve them.
//
// The target cursor: a ring facing the camera that fades and grows in over a
// marked target, pulses while it stays and fades out when given back. The
// hero team and the heroes name its data; four cursor nodes serve them.
//
// The effect service lists the nodes under event key 0 of their node types,
// and the four particle components.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace kwn {
struct FxServiceRecord;
}

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kWaterWaveDataClass = 238;     // family 12: CKWaterWaveFxData
constexpr std::uint32_t kWaterWaveNodeClass = 239;     // family 12: CKWaterWaveNodeFx
constexpr std::uint32_t kWaterSplashDataClass = 240;   // family 12: CKWaterSplashFxData
constexpr std::uint32_t kWaterSplashNodeClass = 241;   // family 12: CKWaterSplashNodeFx
constexpr std::uint32_t kTargetCursorDataClass = 281;  // family 12: CKTargetCursorFxData
constexpr std::uint32_t kTargetCursorNodeClass = 280;  // family 12: CKTargetCursorNodeFx
constexpr std::uint32_t kWaterSplashNodes = 2, kWaterWaveNodes = 3, kTargetCursorNodes = 4;
// The splash's length (seconds), the still wake's seconds between ripples and the speed from
// which it ripples on every update.
constexpr float kWaterSplashSeconds = 0.9f;
constexpr float kWaterWakeSlowInterval = 0.6f, kWaterWakeLimitSpeed = 5.0f;

// The one data object of each kind (the heroes' and the team's records name them).
inline KwnObjectRef WaterSplashDataRef() { return MakeKwnObjectRef(kFamilyLogic, kWaterSplashDataClass, 0); }
inline KwnObjectRef WaterWaveDataRef() { return MakeKwnObjectRef(kFamilyLogic, kWaterWaveDataClass, 0); }
inline KwnObjectRef TargetCursorDataRef() { return MakeKwnObjectRef(kFamilyLogic, kTargetCursorDataClass, 0); }

// The meshes' and emitters' drawables (with a running writer's graphics engine).
bool AddSampleWaterFxDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The hidden meshes, particle nodes, components, accessors, data and nodes, after the zone
// node under sector 0's root.
bool AddSampleWaterFx(kwn::LevelFile& level);
// The nodes' table entries and the particle components.
void AddSampleWaterFxEntries(kwn::FxServiceRecord* service);

}  // namespace sample
