#pragma once
// The sample level's scene-node effects, in sector 0:
//   a glow halo on the lamp (a child of the lamp's node): turned by the angle
//     it is seen under, flickering in size and alpha;
//   a smoke emitter standing on the ground at the right, switched on by its
//     record (particle node flag bit 10);
//   a mist fog box (scattered mode) lying low over the ground and a dust box
//     of specks drifting by the fences, its texture frames animated;
//   a water-like pane on the ground at the front, its material carrying a
//     surface-particle record: glints faded out with the camera's depth
//     (mode 2);
//   a cloud layer above the camera and a trail between two hot spots on
//     figure 0's hand: both load with the level and wait for their callers
//     (the weather and game code; the tests switch them on).
// The effect nodes hang under sector 0's root after the zone node (before
// what followed it); the water pane has a plain node of its own there.

#include <array>
#include <cstdint>
#include <vector>

#include "core/objects/object.h"
#include "gfx/core/math_types.h"
#include "gfx/world/material.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/geometries.h"

namespace sample {

constexpr std::uint32_t kGlowNodeClass = 11;          // family 11: CGlowNodeFx
constexpr std::uint32_t kParticlesNodeClass = 19;     // family 11: CParticlesNodeFx
constexpr std::uint32_t kFogBoxNodeClass = 26;        // family 11: CFogBoxNodeFx
constexpr std::uint32_t kTrailNodeClass = 27;         // family 11: CTrailNodeFx
constexpr std::uint32_t kCloudsNodeClass = 33;        // family 11: CCloudsNodeFx
constexpr std::uint32_t kSurfaceParticlesClass = 56;  // family 13: CKSurfaceParticlesRendable

// Instances of the effect classes: the fog boxes are the mist, then the dust.
constexpr std::uint32_t kMistBox = 0;
constexpr std::uint32_t kDustBox = 1;
inline KwnObjectRef FogBoxNodeRef(std::uint32_t box) {
  return MakeKwnObjectRef(kFamilySceneNode, kFogBoxNodeClass, box);
}
inline KwnObjectRef GlowNodeRef() { return MakeKwnObjectRef(kFamilySceneNode, kGlowNodeClass, 0); }
inline KwnObjectRef SmokeNodeRef() { return MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, 0); }
inline KwnObjectRef CloudsNodeRef() { return MakeKwnObjectRef(kFamilySceneNode, kCloudsNodeClass, 0); }
inline KwnObjectRef TrailNodeRef() { return MakeKwnObjectRef(kFamilySceneNode, kTrailNodeClass, 0); }
inline KwnObjectRef SurfaceParticlesRef() { return MakeKwnObjectRef(kFamilyGraphics, kSurfaceParticlesClass, 0); }

// The water pane's glints: the surface-particle record's mode and depths.
constexpr std::uint32_t kWaterFadeMode = 2;
constexpr float kWaterNear = 2.0f;
constexpr float kWaterFar = 8.0f;

// Adds the effects to a level that has its scene, figures (the lamp's node
// and figure 0) and, for the glints' pictures, is followed by
// AddSampleGeometries with the same drawables. Without the figures the glow
// and the trail are left out. False (reported on stderr) when the graphics
// engine could not write a stream.
bool AddSampleNodeEffects(kwn::LevelFile& level, LevelDrawables* drawables);

// An atomic chunk of prelit vertices of one colour and the triangles; made
// while a writer's graphics engine runs (empty when it could not be made).
kwn::Bytes MeshAtomicChunk(const std::vector<GfxV3d>& vertices, const GfxRGBA& colour,
                           const std::vector<std::array<std::uint16_t, 3>>& triangles);
// The plugins the effect chunks are written with, and the smoke's emitter
// atomic chunk (grey puffs rising from a small patch), made while they run.
bool AttachNodeFxWriterPlugins();
// The puffs' shape: particles per emission, speed, life and its bias, the
// size at birth and at death and the directions' spread (the defaults are
// the smoke's).
struct SmokeShape {
  std::int32_t m_i32PerEmission = 1;
  float m_fSpeed = 0.55f;
  float m_fLife = 3.2f, m_fLifeBias = 0.4f;
  float m_fStartSize = 0.35f, m_fEndSize = 1.4f;
  // Emitted from a point list of this many points (the particle node fills it) instead of
  // the patch; at most this many particles alive; the colours at birth and at death.
  std::int32_t m_i32Points = 0;
  std::int32_t m_i32MaxParticles = 96;
  float m_afStartColour[4] = {200, 200, 195, 215};
  float m_afEndColour[4] = {110, 110, 115, 0};
  // The other ends of those colours: each particle's colours lie between the two, drawn at its
  // birth (the smoke's range down to near black gives its puffs their shades of grey).
  float m_afStartColourLow[4] = {20, 20, 20, 30};
  float m_afEndColourLow[4] = {10, 10, 10, 0};
  // How far the puffs' directions stray from straight up: across (x and z) and along it (y).
  // A burst strays far, so that its particles fly out every way at once.
  float m_fSpread = 0.18f, m_fSpreadUp = 0.0f;
  // The height over the node at which the puffs are born (a patch this high, flat).
  float m_fBirthHeight = 0.05f;
  // The puffs' picture, by name in the level's picture list (null: the halo).
  const char* m_pPicture = nullptr;
};
kwn::Bytes SmokeAtomicChunk(const SmokeShape& shape = SmokeShape{});
// Adds a particle geometry carrying the emitter atomic chunk (its plain
// material with the extra drawables); returns it.
KwnObjectRef AddEmitterGeometry(kwn::LevelFile& level, LevelDrawables* drawables, const kwn::Bytes& emitterAtomic);
// A particle node's record at `at` under the parent, its emitter stepped by
// the clock and emitting from the start when asked, with further node flags and the particles
// each emission takes (at each point of a point list, with kParticlesBudgetTimesRate).
kwn::Bytes ParticlesNodeRecord(const float (&at)[3], KwnObjectRef parent, bool emitting, KwnObjectRef next,
                               KwnObjectRef geometry, std::uint32_t flags = 0, std::uint8_t rate = 0);
// A trail's ribbon chunk (its vertices are the trail's to write), made while the effect
// plugins' graphics engine runs; and a trail node of one source between two points the game
// sets (no hot spots), drawing that ribbon, under the parent.
kwn::Bytes TrailRibbonChunk();
kwn::Bytes PointTrailNodeRecord(KwnObjectRef parent, KwnObjectRef next, KwnObjectRef ribbon, const std::uint8_t (&rgba)[4]);
// Adds a geometry drawing the atomic chunk to the extra drawables (drawn in
// the sorted translucent pass when asked), with its engine material: plain,
// or with the given flags word (the effect kind in bits 3-6) and the fields
// that follow it; returns it.
KwnObjectRef AddExtraMesh(LevelDrawables* drawables, const kwn::Bytes& atomic, bool translucent,
                          std::uint32_t materialFlags = 0, const kwn::Bytes& materialTail = {});
// An entry of the level's picture list: a 32 x 32 picture named `name`
// (at most 31 characters) drawn by `pixel`, with the address mode for both
// axes (1 wrap, 3 clamp); made while a writer's graphics engine runs (empty
// when it could not be made).
kwn::Bytes PictureEntry(const char* name, std::uint32_t address, void (*pixel)(int x, int y, std::uint8_t* rgba));

}  // namespace sample
