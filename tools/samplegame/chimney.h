#pragma once
// Level 1's chimney: a dark box standing on sector 0's floor at the right of
// the start view, and the smoke that rises from its top. The smoke is a
// particles effect (life 4 s, run for its life time) placed by a marker beacon
// on the chimney's top: the level-start trigger sends it 0x1B00 with the marker
// and starts a 4-second time counter, whose trigger sends it again at each
// lap, so that a new plume takes over as the last one ends. The effect
// service's table lists its two effect nodes (each over a particle node of the
// smoke's own picture) under event key 0, and one particle emitter component
// over a third particle node.

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/geometries.h"

namespace sample {

constexpr std::uint32_t kParticlesCpntClass = 25;         // family 6: CKParticlesCpnt
constexpr std::uint32_t kParticlesEffectNodeClass = 127;  // family 12: CKParticlesEffectNodeFx
constexpr std::uint32_t kParticlesEffectDataClass = 131;  // family 12: CKParticlesEffectFxData
constexpr std::uint32_t kMarkerBeaconClass = 214;         // family 12: CKMarkerBeacon
constexpr std::uint32_t kChimneyEffectNodes = 2;

// The chimney's foot on sector 0's floor, its half extents, and its top.
constexpr float kChimneyAt[3] = {-3.3f, -2.8f, 9.0f};
constexpr float kChimneyHalf[3] = {0.3f, 0.7f, 0.3f};
constexpr float kChimneyTop[3] = {kChimneyAt[0], kChimneyAt[1] + 2.0f * kChimneyHalf[1], kChimneyAt[2]};
// The smoke's run (option 0x04) and the time counter's lap, in seconds.
constexpr float kChimneySmokeSeconds = 4.0f;
constexpr std::uint8_t kChimneySmokeOptions = 0x04;
// The trigger (domain 4) the lap's event marks, and the time counter's number.
constexpr std::uint32_t kChimneyTrigger = 20;
constexpr std::uint32_t kChimneyTimeCounter = 2;

inline KwnObjectRef ChimneyDataRef() { return MakeKwnObjectRef(kFamilyLogic, kParticlesEffectDataClass, 0); }
inline KwnObjectRef ChimneyMarkerRef() { return MakeKwnObjectRef(kFamilyLogic, kMarkerBeaconClass, 0); }
inline KwnObjectRef ChimneyEffectNodeRef(std::uint32_t i) {
  return MakeKwnObjectRef(kFamilyLogic, kParticlesEffectNodeClass, i);
}
inline KwnObjectRef ChimneyParticlesCpntRef() { return MakeKwnObjectRef(kFamilyComponent, kParticlesCpntClass, 0); }
KwnObjectRef ChimneyTimeCounterRef();

// The box's geometry, the smoke's picture and the three emitter geometries,
// among the level's extra drawables (before AddSampleGeometries). False
// (reported) when the graphics engine could not write them.
bool AddSampleChimneyDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The chimney's node and the particle nodes in sector 0, the effect nodes,
// the data and its marker, the particle component, the time counter and the
// lap's trigger (after every other trigger: number kChimneyTrigger). False
// (reported) without the drawables or when the numbers do not fit.
bool AddSampleChimney(kwn::LevelFile& level);

}  // namespace sample
