#pragma once
// Level 1's exploding slab: a stone slab on sector 0's floor north of the
// start, with a detector box over it. Stepping on it makes a trigger send the
// slab's explosion data 0x1B02 naming the slab's hook, whose node places the
// explosion: a low bang, a camera shake (the level's shake launcher), a pad
// rumble, a burst of smoke from a particle component reached through an
// accessor, a ring running over the floor (its streaked picture, "slabwave",
// scrolled round it by the wave through its material's texture transform)
// and a spray of sparks (each a soft glow, "slabspark"). The effect service
// lists the slab's explosion, shock-wave and spark nodes under their own event
// key, and its particle component after the chimney's.
//
// The fire ball: a glowing spindle on a hidden plain node, its picture of
// flames ("fireball") scrolled up and round it through its material's texture
// transform, played by a fire-ball node (its own event key) that the sample
// hook takes at its first update and hangs on the path marker, so that it
// rides the flagged path. Once faded in, the node shows its trail, a particle
// node (hidden and idle until then) whose flames are born in the ball's middle
// and left behind as it runs on.

#include <cstdint>

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/chimney.h"

namespace kwn {
struct FxServiceRecord;
}

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kSlabHookClass = 2004;           // family 2: CKSampleSlab
constexpr std::uint32_t kSlabExplosionDataClass = 106;   // family 12: CKExplosionFxData
constexpr std::uint32_t kSlabExplosionNodeClass = 105;   // family 12: CKExplosionNodeFx
constexpr std::uint32_t kSlabShockWaveDataClass = 196;   // family 12: CKShockWaveFxData
constexpr std::uint32_t kSlabShockWaveNodeClass = 195;   // family 12: CKShockWaveNodeFx
constexpr std::uint32_t kSlabSparkDataClass = 147;       // family 12: CKSparkFxData
constexpr std::uint32_t kSlabSparkNodeClass = 145;       // family 12: CKSparkNodeFx
constexpr std::uint32_t kSlabSparkClass = 151;           // family 12: CKSpark
constexpr std::uint32_t kSlabAccessorClass = 176;        // family 12: CKSrvFxParticlesAccessor
constexpr std::uint32_t kSlabVibrationClass = 51;        // family 12: CKVibrationData
constexpr std::uint32_t kFireBallDataClass = 206;       // family 12: CKFireBallFxData
constexpr std::uint32_t kFireBallNodeClass = 207;       // family 12: CKFireBallNodeFx
// The event keys the slab's effect data and nodes share, and the fire ball's.
constexpr std::uint8_t kSlabFxKey = 9;
constexpr std::uint8_t kFireBallFxKey = 10;

// The trigger (domain 4) that sets the explosion off: the one after the chimney's.
constexpr std::uint32_t kSlabTrigger = kChimneyTrigger + 1;
// The slab's centre on sector 0's floor and its half extents.
constexpr float kSlabAt[3] = {0.0f, -2.8f, 9.3f};
constexpr float kSlabHalf[3] = {0.8f, 0.06f, 0.8f};
// The explosion's length, the ring's and the sparks' number.
constexpr float kSlabExplosionSeconds = 1.5f;
constexpr float kSlabRingSeconds = 0.9f;
constexpr std::uint32_t kSlabSparks = 40;

// The level objects of the slab, once AddSampleSlab placed them.
struct SlabRefs {
  KwnObjectRef m_Hook = kKwnNullRef;
  KwnObjectRef m_ExplosionData = kKwnNullRef;
  KwnObjectRef m_ExplosionNode = kKwnNullRef;
  KwnObjectRef m_ShockWaveNode = kKwnNullRef;
  KwnObjectRef m_SparkNode = kKwnNullRef;
  KwnObjectRef m_Particles = kKwnNullRef;
  KwnObjectRef m_Trigger = kKwnNullRef;
  KwnObjectRef m_FireBallNode = kKwnNullRef;
};
const SlabRefs& SampleSlabRefs();

// The slab's box, the ring, the smoke's emitter and the sparks' tank among
// the level's extra drawables (before AddSampleGeometries). False (reported)
// when the graphics engine could not write them.
bool AddSampleSlabDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The slab's nodes in sector 0, its hook, the effects' data and nodes, the
// detector and the trigger (after every other trigger); then writes the effect
// service's record again with the slab's nodes. After AddSampleSounds and
// AddSampleCameras. False (reported) without the drawables.
bool AddSampleSlab(kwn::LevelFile& level);

// Adds the slab's effect nodes and particle component to the effect service's
// record (nothing before AddSampleSlab placed them).
void AddSampleSlabFxEntries(kwn::FxServiceRecord* service);
// How many of the level's explosion nodes are the slab's (0 before AddSampleSlab).
std::uint32_t SampleSlabExplosionNodes();

}  // namespace sample
