#pragma once
// The sample level's spawn dressing and blob shadow, in sector 0:
//   grass: 2,000 spawn nodes of one pool with two entries, tufts on the
//     ground from the front of the view far beyond the ground's back edge;
//     entry 0 (short tufts) shakes when a mover walks into a tuft, entry 1
//     (tall reeds) sways on a looping shake pool; each entry fades out over
//     its own distance band, so the grass thins towards the horizon;
//   plants: a few animated spawn nodes (small skinned stalks over the
//     figures' skeleton) of a second pool whose three animation instances
//     play the figures' sway, shared round-robin;
//   the spawn manager's record (both pools, their shake pools, the hero's
//     node as its mover), listed among the renderer's renderables;
//   the blob shadow: the shadow service's record (pools of four renderers
//     and four waiting places, a shadow node in sector 0 holding
//     the shadow tank, the "blob" picture and its one rectangle) and the
//     shadow component the sample hook registers figure 0 with.
// Called after AddSampleFigures and before AddSampleGeometries, which
// writes the drawables and pictures added to `drawables`.

#include <cstdint>

#include "core/objects/object.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/geometries.h"

namespace sample {

constexpr std::uint32_t kShadowServiceClass = 12;    // family 1: CKSrvShadow
constexpr std::uint32_t kShadowComponentClass = 18;  // family 6: CKShadowCpnt
constexpr std::uint32_t kSpawnNodeClass = 35;        // family 11: CSpawnNode
constexpr std::uint32_t kSpawnAnimatedClass = 36;    // family 11: CSpawnAnimatedNode
constexpr std::uint32_t kSpawnManagerClass = 46;     // family 13: CSpawnManager
inline constexpr std::uint32_t kGrassNodes = 2000;
inline constexpr std::uint32_t kPlantNodes = 6;
inline constexpr std::uint32_t kPlantInstances = 3;

inline KwnObjectRef ShadowServiceRef() { return MakeKwnObjectRef(kFamilyService, kShadowServiceClass, 0); }
inline KwnObjectRef SpawnManagerRef() { return MakeKwnObjectRef(kFamilyGraphics, kSpawnManagerClass, 0); }

// Adds everything above; needs the scene and the figures. False (reported
// on stderr) when a stream could not be written.
bool AddSampleSpawn(kwn::LevelFile& level, LevelDrawables* drawables);

}  // namespace sample
