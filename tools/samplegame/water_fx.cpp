#include "tools/samplegame/water_fx.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/support/fx_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/chimney.h"
#include "tools/samplegame/hero_grounds.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/slab.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kWaterNodeHidden = 0x4;  // shown by the effect that plays it
constexpr std::uint8_t kWaterIdle = 0x1;
constexpr std::uint32_t kWaterSegments = 24;
constexpr float kWaterTurn = 6.2831853f;
constexpr std::uint8_t kWaterFxKey = 0;

// The drawables, made while the writer's engine runs, and their geometries once added.
kwn::Bytes g_WaterCrown, g_WaterColumn, g_WaterCursor, g_WaterDroplets, g_WaterSpray, g_WaterRipples;
KwnObjectRef g_waterCrownGeometry = kKwnNullRef, g_waterColumnGeometry = kKwnNullRef;
KwnObjectRef g_waterCursorGeometry[kTargetCursorNodes] = {};
KwnObjectRef g_waterDropletsEmitter = kKwnNullRef;
KwnObjectRef g_waterSprayEmitter = kKwnNullRef, g_waterRipplesEmitter = kKwnNullRef;
bool g_waterDrawn = false;
// The nodes and components, once placed.
std::vector<KwnObjectRef> g_waterSplashNodes, g_waterWaveNodes, g_waterCursorNodes, g_waterParticles;

// Each triangle once per side.
void WaterBothSides(std::vector<std::array<std::uint16_t, 3>>* triangles, std::uint16_t a, std::uint16_t b,
                    std::uint16_t c) {
  triangles->push_back({a, b, c});
  triangles->push_back({a, c, b});
}

// A ring between two radii, its rim at `rimY` (the centre's at 0); in the x-z plane, or in the
// x-y plane (facing along z) when `upright`.
kwn::Bytes WaterRing(float inner, float outer, float rimY, bool upright, const GfxRGBA& colour) {
  std::vector<GfxV3d> vertices;
  std::vector<std::array<std::uint16_t, 3>> triangles;
  for (std::uint32_t i = 0; i < kWaterSegments; ++i) {
    const float a = kWaterTurn * static_cast<float>(i) / static_cast<float>(kWaterSegments);
    const float c = std::cos(a), s = std::sin(a);
    if (upright) {
      vertices.push_back(GfxV3d{inner * c, inner * s, 0.0f});
      vertices.push_back(GfxV3d{outer * c, outer * s, 0.0f});
    } else {
      vertices.push_back(GfxV3d{inner * c, 0.0f, inner * s});
      vertices.push_back(GfxV3d{outer * c, rimY, outer * s});
    }
  }
  for (std::uint32_t i = 0; i < kWaterSegments; ++i) {
    const auto in0 = static_cast<std::uint16_t>(2 * i), out0 = static_cast<std::uint16_t>(2 * i + 1);
    const auto in1 = static_cast<std::uint16_t>((2 * i + 2) % (2 * kWaterSegments));
    const auto out1 = static_cast<std::uint16_t>((2 * i + 3) % (2 * kWaterSegments));
    WaterBothSides(&triangles, in0, out0, out1);
    WaterBothSides(&triangles, in0, out1, in1);
  }
  return MeshAtomicChunk(vertices, colour, triangles);
}

// A column of water: an open cone from radius 0.35 at the surface to 0.12 at height 1.
kwn::Bytes WaterColumnMesh() {
  std::vector<GfxV3d> vertices;
  std::vector<std::array<std::uint16_t, 3>> triangles;
  for (std::uint32_t i = 0; i < kWaterSegments; ++i) {
    const float a = kWaterTurn * static_cast<float>(i) / static_cast<float>(kWaterSegments);
    vertices.push_back(GfxV3d{0.35f * std::cos(a), 0.0f, 0.35f * std::sin(a)});
    vertices.push_back(GfxV3d{0.12f * std::cos(a), 1.0f, 0.12f * std::sin(a)});
  }
  for (std::uint32_t i = 0; i < kWaterSegments; ++i) {
    const auto b0 = static_cast<std::uint16_t>(2 * i), t0 = static_cast<std::uint16_t>(2 * i + 1);
    const auto b1 = static_cast<std::uint16_t>((2 * i + 2) % (2 * kWaterSegments));
    const auto t1 = static_cast<std::uint16_t>((2 * i + 3) % (2 * kWaterSegments));
    WaterBothSides(&triangles, b0, t0, t1);
    WaterBothSides(&triangles, b0, t1, b1);
  }
  return MeshAtomicChunk(vertices, GfxRGBA{215, 232, 255, 255}, triangles);
}

SmokeShape WaterShape(std::int32_t count, float speed, float life, float startSize, float endSize, float spread,
                      float spreadUp, const float (&start)[4], const float (&end)[4]) {
  SmokeShape shape;
  shape.m_i32PerEmission = count;
  shape.m_fSpeed = speed;
  shape.m_fLife = life;
  shape.m_fLifeBias = 0.1f * life;
  shape.m_fStartSize = startSize;
  shape.m_fEndSize = endSize;
  shape.m_fSpread = spread;
  shape.m_fSpreadUp = spreadUp;
  shape.m_i32MaxParticles = 64;
  for (int c = 0; c < 4; ++c) {
    shape.m_afStartColour[c] = start[c];
    shape.m_afEndColour[c] = end[c];
  }
  return shape;
}

kwn::Bytes WriteWaterFx() {
  g_WaterCrown = WaterRing(0.45f, 1.0f, 0.3f, false, GfxRGBA{200, 225, 255, 255});
  g_WaterColumn = WaterColumnMesh();
  g_WaterCursor = WaterRing(0.32f, 0.5f, 0.0f, true, GfxRGBA{255, 90, 40, 255});
  // Droplets thrown up and out; a spray of mist that swells and thins; ripples that stay where
  // they are born and spread.
  g_WaterDroplets = SmokeAtomicChunk(WaterShape(24, 3.2f, 0.7f, 0.16f, 0.06f, 0.7f, 0.9f, {225, 238, 255, 235},
                                                {205, 225, 255, 0}));
  g_WaterSpray = SmokeAtomicChunk(WaterShape(10, 1.1f, 0.9f, 0.4f, 1.3f, 1.0f, 0.3f, {235, 242, 255, 170},
                                             {220, 232, 255, 0}));
  g_WaterRipples = SmokeAtomicChunk(WaterShape(1, 0.0f, 1.4f, 0.5f, 2.4f, 0.0f, 0.0f, {235, 244, 255, 220},
                                               {215, 230, 255, 0}));
  const bool ok = !g_WaterCrown.empty() && !g_WaterColumn.empty() && !g_WaterCursor.empty() &&
                  !g_WaterDroplets.empty() && !g_WaterSpray.empty() && !g_WaterRipples.empty();
  return ok ? kwn::Bytes{1} : kwn::Bytes{};
}

KwnObjectRef WaterPlainNode(std::uint32_t index) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, index); }

// A hidden plain node at the origin under sector 0's root, followed by `next`.
kwn::Bytes WaterPlainNodeRecord(KwnObjectRef next, KwnObjectRef geometry, const float (&at)[3]) {
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  node.Ref(SectorRootRef(0)).U32(kWaterNodeHidden).U8(255).Ref(next).NullRef().Ref(geometry).F32(1.0f);
  return node.Take();
}

kwn::KwnBytes& WaterCurve(kwn::KwnBytes& out, std::initializer_list<std::pair<float, float>> keys) {
  out.U32(static_cast<std::uint32_t>(keys.size()));
  for (const auto& key : keys) out.F32(key.first).F32(key.second);
  return out;
}

kwn::Bytes WaterSplashData() {
  kwn::KwnBytes out;
  kwn::FxDataHead(out, kWaterFxKey).F32(kWaterSplashSeconds);
  WaterCurve(out, {{0.0f, 0.35f}, {0.3f, 1.1f}, {0.9f, 1.6f}});     // width
  WaterCurve(out, {{0.0f, 0.3f}, {0.25f, 1.5f}, {0.9f, 0.1f}});     // the column's height
  WaterCurve(out, {{0.0f, 0.5f}, {0.3f, 1.0f}, {0.9f, 0.2f}});      // the crown's height
  WaterCurve(out, {{0.0f, 235.0f}, {0.45f, 190.0f}, {0.9f, 0.0f}});  // alpha
  return out.Take();
}

kwn::Bytes TargetCursorData() {
  kwn::KwnBytes out;
  kwn::FxDataHead(out, kWaterFxKey);
  out.F32(0.3f).F32(0.3f);                 // fade-in and fade-out time
  out.U8(40).U8(255).U8(0);                // fade-in start and end alpha, fade-out end alpha
  out.F32(2.0f).F32(1.0f).F32(0.4f);       // fade-in start and end scale, fade-out end scale
  out.F32(180.0f).F32(360.0f);             // fade-in and fade-out turn speed
  out.F32(0.9f).F32(1.1f).F32(0.8f);       // pulse scale minimum, maximum, speed
  out.U8(170).U8(255).F32(300.0f);         // pulse alpha minimum, maximum, speed
  out.F32(45.0f);                          // steady turn speed
  out.F32(0.0f).F32(0.0f).F32(-0.4f);      // offset: a little toward the camera
  out.F32(5.0f).F32(1.0f).F32(30.0f).F32(3.0f);  // near distance and factor, far distance and factor
  return out.Take();
}

}  // namespace

bool AddSampleWaterFxDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_waterDrawn = false;
  if (WriteWithGraphicsEngine("water effects", AttachNodeFxWriterPlugins, WriteWaterFx).empty() ||
      drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the water effects could not be written\n");
    return false;
  }
  g_waterCrownGeometry = AddExtraMesh(drawables, g_WaterCrown, true);
  g_waterColumnGeometry = AddExtraMesh(drawables, g_WaterColumn, true);
  // One ring for each cursor: a mesh's atomic is drawn by the frame of the one node it hangs
  // on, so nodes placed apart each need their own.
  for (KwnObjectRef& ring : g_waterCursorGeometry) ring = AddExtraMesh(drawables, g_WaterCursor, true);
  g_waterDropletsEmitter = AddEmitterGeometry(level, drawables, g_WaterDroplets);
  g_waterSprayEmitter = AddEmitterGeometry(level, drawables, g_WaterSpray);
  g_waterRipplesEmitter = AddEmitterGeometry(level, drawables, g_WaterRipples);
  for (kwn::Bytes* bytes : {&g_WaterCrown, &g_WaterColumn, &g_WaterCursor, &g_WaterDroplets, &g_WaterSpray,
                            &g_WaterRipples})
    bytes->clear();
  g_waterDrawn = true;
  return true;
}

bool AddSampleWaterFx(kwn::LevelFile& level) {
  g_waterSplashNodes.clear();
  g_waterWaveNodes.clear();
  g_waterCursorNodes.clear();
  g_waterParticles.clear();
  if (!g_waterDrawn) {
    std::fprintf(stderr, "samplegame: the water effects have no drawables\n");
    return false;
  }
  // Sector 0's children after the zone node: per splash node its crown and its column, the
  // cursors' rings, then the particle nodes (per splash node its droplets and its spray, then
  // one ripple node per wave node), all hidden until an effect shows them.
  kwn::ClassEntry& plain = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(plain.m_InstanceData.size());
  const auto firstParticles =
      static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
  constexpr std::uint32_t kPlain = 2 * kWaterSplashNodes + kTargetCursorNodes;
  constexpr std::uint32_t kParticleNodes = 2 * kWaterSplashNodes + kWaterWaveNodes;
  const auto particleNode = [&](std::uint32_t i) {
    return MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, firstParticles + i);
  };
  const KwnObjectRef after = InsertAfterZoneNode(level, WaterPlainNode(first));
  constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  constexpr float kPool[3] = {0.5f * (kPoolX0 + kPoolX1), kPoolWaterY, 0.5f * (kNorthZ0 + kPoolZ1)};
  for (std::uint32_t i = 0; i < kPlain; ++i) {
    const KwnObjectRef next = i + 1 < kPlain ? WaterPlainNode(first + i + 1) : particleNode(0);
    KwnObjectRef geometry = g_waterCursorGeometry[i >= 2 * kWaterSplashNodes ? i - 2 * kWaterSplashNodes : 0];
    if (i < 2 * kWaterSplashNodes) geometry = i % 2 == 0 ? g_waterCrownGeometry : g_waterColumnGeometry;
    AppendInstance(plain, WaterPlainNodeRecord(next, geometry, i < 2 * kWaterSplashNodes ? kPool : kOrigin));
  }
  for (std::uint32_t i = 0; i < kParticleNodes; ++i) {
    const KwnObjectRef next = i + 1 < kParticleNodes ? particleNode(i + 1) : after;
    KwnObjectRef emitter = g_waterRipplesEmitter;
    if (i < 2 * kWaterSplashNodes) emitter = i % 2 == 0 ? g_waterDropletsEmitter : g_waterSprayEmitter;
    level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                        ParticlesNodeRecord(kPool, SectorRootRef(0), false, next, emitter));
  }
  // A particle component over each particle node, reached through an accessor.
  std::vector<KwnObjectRef> accessors;
  for (std::uint32_t i = 0; i < kParticleNodes; ++i) {
    const KwnObjectRef component = MakeKwnObjectRef(
        kFamilyComponent, kParticlesCpntClass,
        level.AppendCreated(kFamilyComponent, kParticlesCpntClass, kwn::KwnBytes().Ref(particleNode(i)).Take()));
    g_waterParticles.push_back(component);
    accessors.push_back(Logic(kSlabAccessorClass, level.AppendCreated(kFamilyLogic, kSlabAccessorClass,
                                                                        kwn::KwnBytes().Ref(component).Take())));
  }
  // The nodes: a splash on its crown (the base's scene object) and column, a wave (no scene
  // object of its own), a cursor on its ring.
  for (std::uint32_t i = 0; i < kWaterSplashNodes; ++i) {
    kwn::KwnBytes node;
    node.Ref(WaterPlainNode(first + 2 * i)).Ref(WaterPlainNode(first + 2 * i + 1)).U8(kWaterIdle);
    node.Ref(accessors[2 * i]).Ref(accessors[2 * i + 1]);
    g_waterSplashNodes.push_back(
        Logic(kWaterSplashNodeClass, level.AppendCreated(kFamilyLogic, kWaterSplashNodeClass, node.Take())));
  }
  for (std::uint32_t i = 0; i < kWaterWaveNodes; ++i) {
    kwn::KwnBytes node;
    node.NullRef().Ref(accessors[2 * kWaterSplashNodes + i]).U8(kWaterIdle);
    g_waterWaveNodes.push_back(
        Logic(kWaterWaveNodeClass, level.AppendCreated(kFamilyLogic, kWaterWaveNodeClass, node.Take())));
  }
  for (std::uint32_t i = 0; i < kTargetCursorNodes; ++i) {
    kwn::KwnBytes node;
    node.NullRef().Ref(WaterPlainNode(first + 2 * kWaterSplashNodes + i));
    g_waterCursorNodes.push_back(
        Logic(kTargetCursorNodeClass, level.AppendCreated(kFamilyLogic, kTargetCursorNodeClass, node.Take())));
  }
  // The data: one of each kind, the first of its class (the records name them by index 0).
  kwn::KwnBytes wave;
  kwn::FxDataHead(wave, kWaterFxKey).F32(kWaterWakeSlowInterval).F32(kWaterWakeLimitSpeed);
  const bool firsts = level.AppendCreated(kFamilyLogic, kWaterSplashDataClass, WaterSplashData()) == 0 &&
                      level.AppendCreated(kFamilyLogic, kWaterWaveDataClass, wave.Take()) == 0 &&
                      level.AppendCreated(kFamilyLogic, kTargetCursorDataClass, TargetCursorData()) == 0;
  if (!firsts) std::fprintf(stderr, "samplegame: the water and cursor data are not the first of their classes\n");
  return firsts;
}

void AddSampleWaterFxEntries(kwn::FxServiceRecord* service) {
  if (service == nullptr) return;
  for (KwnObjectRef node : g_waterSplashNodes)
    service->Add(MakeTypeId(kFamilyLogic, kWaterSplashNodeClass), kWaterFxKey, node);
  for (KwnObjectRef node : g_waterWaveNodes)
    service->Add(MakeTypeId(kFamilyLogic, kWaterWaveNodeClass), kWaterFxKey, node);
  for (KwnObjectRef node : g_waterCursorNodes)
    service->Add(MakeTypeId(kFamilyLogic, kTargetCursorNodeClass), kWaterFxKey, node);
  for (KwnObjectRef component : g_waterParticles) service->m_Particles.push_back(component);
}

}  // namespace sample
