#include "tools/samplegame/slab.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/sg_hierarchy.h"
#include "tests/support/fx_writer.h"
#include "tests/support/logic_kwn_writer.h"
#include "tools/samplegame/camera_effects.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/chimney.h"
#include "tools/samplegame/clump.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kSlabOpaquePass = 5;
constexpr std::uint8_t kSlabColour[3] = {128, 124, 116};
constexpr std::uint8_t kSlabRingColour[3] = {255, 214, 150};
constexpr std::uint32_t kSlabNodeHidden = 0x4;  // neither updated nor drawn until an effect shows it
constexpr std::uint32_t kSlabParticleGeometryClass = 1;  // family 10: CParticleGeometry
// The sparks' tank: drawn additively in the main stage's last blended pass.
constexpr std::uint32_t kSlabSparkRender = kGeometryNoAtomic | 14 | 2u << kGeometryBlendShift;
constexpr std::uint32_t kSlabSparkCapacity = 48;  // below 256: a burst's size is counted in 8 bits
constexpr std::uint32_t kSlabRingSegments = 32;
constexpr float kSlabRingInner = 0.7f, kSlabRingOuter = 1.0f, kSlabRingLift = 0.04f;
constexpr float kSlabDetectorHeight = 2.0f;
// The box reaches this far past the slab's edges: the hero's body stops at the slab's rim, its
// feet on it.
constexpr float kSlabDetectorMargin = 0.9f;
constexpr std::uint32_t kSlabDetectorOn = 1u << 5;
constexpr std::uint32_t kSlabTrue = 1;  // compared value 1: the constant true
constexpr std::uint16_t kSlabMsgPlaceOnObject = 0x1B02;
// The fire ball's spindle stands this far over its carrier (in lengths).
constexpr float kFireBallLift = 1.6f;
constexpr float kFireBallWidth = 0.45f, kFireBallLength = 0.8f;
constexpr std::uint16_t kFireBallSides = 8;
constexpr std::uint16_t kFireBallRings = 7;  // tip, five rings round the body, tip
// The ring's picture repeats this often round the ring.
constexpr float kSlabRingRepeats = 6.0f;
// The ring's and the fire ball's texture scroll, in offsets a second (the ring's along u, round
// it; the ball's along v, so that the flames rise up its length, and a little along u, round it).
constexpr float kSlabRingScroll = 1.2f;
constexpr float kFireBallVScroll = 1.5f, kFireBallUScroll = 0.35f;
// The engine material of a mesh whose texture transform an effect drives (kind 5, the matrix
// the material's own, not animated by the material).
constexpr std::uint32_t kSlabUvTransformKind = 5u << kMaterialKindShift;
// Pictures: wrapped on both axes (a scroll runs on for ever) or clamped (a single spot).
constexpr std::uint32_t kSlabPictureWrap = 1, kSlabPictureClamp = 3;
constexpr const char* kSlabRingPicture = "slabwave";
constexpr const char* kFireBallPicture = "fireball";
constexpr const char* kSlabSparkPicture = "slabspark";

kwn::Bytes g_SlabBox;
kwn::Bytes g_SlabRing;
kwn::Bytes g_SlabSmoke;
kwn::Bytes g_SlabFireBall;
kwn::Bytes g_SlabFireTrail;
std::vector<kwn::Bytes> g_SlabPictures;
KwnObjectRef g_slabFireTrailEmitter = kKwnNullRef;
KwnObjectRef g_slabFireBallGeometry = kKwnNullRef;
KwnObjectRef g_slabGeometry = kKwnNullRef;
KwnObjectRef g_slabRingGeometry = kKwnNullRef;
KwnObjectRef g_slabSmokeEmitter = kKwnNullRef;
KwnObjectRef g_slabSparkTank = kKwnNullRef;
bool g_slabDrawn = false;
SlabRefs g_slab;
std::uint32_t g_slabExplosionNodes = 0;

kwn::Bytes WriteSlabBox() {
  g_SlabBox = ShadedBoxStream(kSlabHalf, kSlabHalf[1], kSlabColour);
  return g_SlabBox;
}

float SlabFalloff(float distance) {
  const float f = 1.0f - distance;
  return f <= 0.0f ? 0.0f : f * f;
}

// The ring's picture: warm streaks round the ring (u), each bright at its head and fading
// behind it, so that the scroll shows which way they run; across the ring (v) soft at both rims.
void SlabRingPixel(int x, int y, std::uint8_t* p) {
  constexpr float kPi = 3.14159265f;
  const float across = std::sin(kPi * (static_cast<float>(y) + 0.5f) / 32.0f);
  const float streak = 1.0f - static_cast<float>(x % 16) / 16.0f;
  p[0] = 255;
  p[1] = static_cast<std::uint8_t>(140 + 110 * streak);
  p[2] = static_cast<std::uint8_t>(40 + 160 * streak);
  p[3] = static_cast<std::uint8_t>(255.0f * across * across * (0.25f + 0.75f * streak * streak));
}

// The fire ball's picture: tongues of flame slanting round and along the ball, deep orange
// where they are thin, yellow-white where they are hot; whole waves on both axes, so it wraps.
void FireBallPixel(int x, int y, std::uint8_t* p) {
  constexpr float kTurn = 6.2831853f;
  const float fx = static_cast<float>(x) / 32.0f, fy = static_cast<float>(y) / 32.0f;
  float heat = 0.5f + 0.3f * std::sin(kTurn * (2.0f * fx + fy)) + 0.2f * std::sin(kTurn * (fx - 3.0f * fy));
  heat = std::fmin(1.0f, std::fmax(0.0f, heat));
  p[0] = 255;
  p[1] = static_cast<std::uint8_t>(70.0f + 180.0f * heat);
  p[2] = static_cast<std::uint8_t>(10.0f + 200.0f * heat * heat);
  p[3] = static_cast<std::uint8_t>(255.0f * (0.35f + 0.65f * heat));
}

// A spark's picture: a white-hot core in a soft glow that fades to nothing at the edge.
void SlabSparkPixel(int x, int y, std::uint8_t* p) {
  const float dx = (static_cast<float>(x) - 15.5f) / 16.0f, dy = (static_cast<float>(y) - 15.5f) / 16.0f;
  const float d = std::sqrt(dx * dx + dy * dy);
  p[0] = p[1] = p[2] = 255;
  p[3] = static_cast<std::uint8_t>(255.0f * std::fmin(1.0f, 0.55f * SlabFalloff(d) + SlabFalloff(2.5f * d)));
}

// An atomic of prelit, textured vertices (`picture` by name) in one material of the
// texture-transform effect, each triangle given once per side.
kwn::Bytes SlabTexturedMesh(const std::vector<GfxV3d>& vertices, const std::vector<GfxTexCoords>& uvs,
                            const GfxRGBA& colour, const std::vector<std::array<std::uint16_t, 3>>& triangles,
                            const char* picture) {
  GfxTexture* texture = GfxTextureCreate(nullptr);
  GfxMaterial* material = texture != nullptr ? GfxMaterialCreate() : nullptr;
  const auto count = static_cast<std::int32_t>(vertices.size());
  GfxGeometry* g =
      material != nullptr ? GfxGeometryCreate(count, static_cast<std::int32_t>(2 * triangles.size()),
                                              kGfxGeometryPositions | kGfxGeometryPrelit | kGfxGeometryTextured |
                                                  kGfxGeometryModulateMaterialColour)
                          : nullptr;
  kwn::Bytes chunk;
  if (g != nullptr) {
    GfxTextureSetName(texture, picture);
    GfxMaterialSetTexture(material, texture);
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
    for (std::int32_t v = 0; v < count; ++v) {
      target->m_pVerts[v] = vertices[static_cast<std::size_t>(v)];
      g->m_pTexCoords[0][v] = uvs[static_cast<std::size_t>(v)];
      g->m_pPreLitColours[v] = colour;
    }
    for (std::size_t t = 0; t < triangles.size(); ++t) {
      const auto& tri = triangles[t];
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * t], tri[0], tri[1], tri[2]);
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * t + 1], tri[0], tri[2], tri[1]);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * t], material);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * t + 1], material);
    }
    GfxMorphTargetCalcBoundingSphere(target);
    if (GfxMaterialEffectsSetType(material, kGfxMaterialEffectUvTransform) != nullptr)
      chunk = EffectsAtomicChunkBytes(g);
    GfxGeometryDestroy(g);
  }
  if (material != nullptr) GfxMaterialDestroy(material);
  if (texture != nullptr) GfxTextureRelease(texture);
  return chunk;
}

// A flat ring in the x-z plane, its radius 1 (the wave's width scales it): the picture runs
// round it (u) kSlabRingRepeats times and across it (v) from the inner rim to the outer.
kwn::Bytes SlabRingMesh() {
  std::vector<GfxV3d> vertices;
  std::vector<GfxTexCoords> uvs;
  std::vector<std::array<std::uint16_t, 3>> triangles;
  constexpr float kTurn = 6.2831853f;
  for (std::uint32_t i = 0; i <= kSlabRingSegments; ++i) {  // the seam twice: u runs on over it
    const float f = static_cast<float>(i) / static_cast<float>(kSlabRingSegments);
    const float a = kTurn * f;
    vertices.push_back(GfxV3d{kSlabRingInner * std::cos(a), kSlabRingLift, kSlabRingInner * std::sin(a)});
    vertices.push_back(GfxV3d{kSlabRingOuter * std::cos(a), kSlabRingLift, kSlabRingOuter * std::sin(a)});
    uvs.push_back(GfxTexCoords{kSlabRingRepeats * f, 0.0f});
    uvs.push_back(GfxTexCoords{kSlabRingRepeats * f, 1.0f});
  }
  for (std::uint32_t i = 0; i < kSlabRingSegments; ++i) {
    const auto in0 = static_cast<std::uint16_t>(2 * i), out0 = static_cast<std::uint16_t>(2 * i + 1);
    const auto in1 = static_cast<std::uint16_t>(2 * i + 2), out1 = static_cast<std::uint16_t>(2 * i + 3);
    triangles.push_back({in0, out0, out1});
    triangles.push_back({in0, out1, in1});
  }
  return SlabTexturedMesh(vertices, uvs, GfxRGBA{kSlabRingColour[0], kSlabRingColour[1], kSlabRingColour[2], 255},
                          triangles, kSlabRingPicture);
}

// The fire ball: a glowing spindle (unit width, its length along y) over the carrier's origin,
// its picture wrapped once round it (u) and running from the top tip (v = 0) down to the bottom
// one (a growing offset moves the picture up); the node scales it by
// the data's width and length.
kwn::Bytes FireBallMesh() {
  std::vector<GfxV3d> vertices;
  std::vector<GfxTexCoords> uvs;
  std::vector<std::array<std::uint16_t, 3>> triangles;
  constexpr float kTurn = 6.2831853f, kPi = 3.14159265f;
  constexpr std::uint16_t kColumns = kFireBallSides + 1;  // the seam twice
  for (std::uint16_t r = 0; r < kFireBallRings; ++r) {
    const float t = static_cast<float>(r) / static_cast<float>(kFireBallRings - 1);
    const float radius = 0.5f * std::sin(kPi * t);
    for (std::uint16_t c = 0; c < kColumns; ++c) {
      const float f = static_cast<float>(c) / static_cast<float>(kFireBallSides);
      vertices.push_back(GfxV3d{radius * std::cos(kTurn * f), kFireBallLift - 1.0f + 2.0f * t, radius * std::sin(kTurn * f)});
      uvs.push_back(GfxTexCoords{f, 1.0f - t});
    }
  }
  for (std::uint16_t r = 0; r + 1 < kFireBallRings; ++r)
    for (std::uint16_t c = 0; c < kFireBallSides; ++c) {
      const auto a = static_cast<std::uint16_t>(r * kColumns + c), b = static_cast<std::uint16_t>(a + 1);
      const auto d = static_cast<std::uint16_t>(a + kColumns), e = static_cast<std::uint16_t>(d + 1);
      if (r > 0) triangles.push_back({a, b, e});
      if (r + 2 < kFireBallRings) triangles.push_back({a, e, d});
    }
  return SlabTexturedMesh(vertices, uvs, GfxRGBA{255, 235, 210, 255}, triangles, kFireBallPicture);
}

// The writer's plugins: the node effects' and the material effects' (the texture transforms),
// in the clump's order.
bool AttachSlabWriterPlugins() {
  return GfxWorldPluginAttach() && GfxMaterialEffectsPluginAttach() && GfxParticleTankPluginAttach() &&
         PrtStandardPluginAttach() && PrtAdvancedPluginAttach();
}

kwn::Bytes WriteSlabRing() {
  g_SlabPictures = {PictureEntry(kSlabRingPicture, kSlabPictureWrap, SlabRingPixel),
                    PictureEntry(kFireBallPicture, kSlabPictureWrap, FireBallPixel),
                    PictureEntry(kSlabSparkPicture, kSlabPictureClamp, SlabSparkPixel)};
  g_SlabRing = SlabRingMesh();
  // Dust thrown up every way at once: a burst of dark puffs that spread and thin out.
  SmokeShape smoke;
  smoke.m_i32PerEmission = 0;
  smoke.m_fSpeed = 1.8f;
  smoke.m_fLife = 1.6f;
  smoke.m_fLifeBias = 0.4f;
  smoke.m_fStartSize = 0.5f;
  smoke.m_fEndSize = 2.0f;
  smoke.m_fSpread = 1.0f;
  smoke.m_fSpreadUp = 0.4f;
  smoke.m_i32MaxParticles = 64;
  const float start[4] = {90, 84, 78, 235}, end[4] = {170, 165, 160, 0};
  for (int c = 0; c < 4; ++c) {
    smoke.m_afStartColour[c] = start[c];
    smoke.m_afEndColour[c] = end[c];
  }
  g_SlabSmoke = SmokeAtomicChunk(smoke);
  g_SlabFireBall = FireBallMesh();
  // The fire ball's trail: flames born in the ball's middle that drift up, swell and darken into
  // smoke as the ball runs on.
  SmokeShape trail;
  trail.m_i32PerEmission = 5;
  trail.m_fSpeed = 0.35f;
  trail.m_fLife = 1.1f;
  trail.m_fLifeBias = 0.25f;
  trail.m_fStartSize = 0.8f;
  trail.m_fEndSize = 1.5f;
  trail.m_fSpread = 0.5f;
  trail.m_fSpreadUp = 0.3f;
  trail.m_i32MaxParticles = 96;
  trail.m_fBirthHeight = kFireBallLift * kFireBallLength;
  const float hot[4] = {255, 190, 70, 255}, cool[4] = {110, 40, 20, 0};
  for (int c = 0; c < 4; ++c) {
    trail.m_afStartColour[c] = hot[c];
    trail.m_afEndColour[c] = cool[c];
  }
  g_SlabFireTrail = SmokeAtomicChunk(trail);
  bool ok = !g_SlabRing.empty() && !g_SlabSmoke.empty() && !g_SlabFireBall.empty() && !g_SlabFireTrail.empty();
  for (const kwn::Bytes& picture : g_SlabPictures) ok = ok && !picture.empty();
  return ok ? kwn::Bytes{1} : kwn::Bytes{};
}

KwnObjectRef SlabPlainNode(std::uint32_t index) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, index); }

// A plain node's record: placed at `at` under sector 0's root, followed by `next`.
kwn::Bytes SlabPlainNodeRecord(const float* at, std::uint32_t flags, KwnObjectRef next, KwnObjectRef geometry) {
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  node.Ref(SectorRootRef(0)).U32(flags).U8(255).Ref(next).NullRef().Ref(geometry).F32(1.0f);
  return node.Take();
}

// The explosion's particle burst: every override of the component's emitter (in the record's order).
void SlabBurst(kwn::KwnBytes& out) {
  out.F32(1.8f).F32(0.6f);                // speed and its bias
  out.F32(0.5f).F32(0.5f).F32(2.0f).F32(2.0f);  // start width and height, end width and height
  out.U32(40).U32(8);                     // emission count and bias
  out.F32(0.6f).F32(0.05f).F32(0.6f);     // emitter size
  out.F32(0.0f).F32(1.0f).F32(0.0f);      // direction
  out.F32(1.0f).F32(0.4f).F32(1.0f);      // direction bias
  out.F32(0.0f).F32(0.15f).F32(0.0f);     // force
  out.F32(0.1f).F32(0.1f).F32(0.3f).F32(0.3f);  // the sizes' biases
}

kwn::Bytes SlabSparkData() {
  kwn::KwnBytes out;
  kwn::FxDataHead(out, kSlabFxKey);
  out.F32(0.3f).ShortString(kSlabSparkPicture).U8(2);  // emission time, a soft glow, added
  out.F32(5.0f).F32(2.0f);                  // speed and its range
  out.F32(0.0f).F32(-9.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f);  // acceleration and its range
  out.F32(0.6f).F32(0.3f);                  // life
  out.F32(10.0f).F32(0.0f);                 // burst interval
  out.U8(static_cast<std::uint8_t>(kSlabSparks));
  out.F32(0.04f).F32(0.35f).F32(0.0f).F32(0.15f);  // start size (width, height) and its range
  out.F32(0.02f).F32(0.1f).F32(0.0f).F32(0.0f);    // end size and its range
  out.F32(0.0f).F32(1.0f).F32(0.0f).F32(1.0f).F32(0.4f).F32(1.0f);  // direction and its range
  out.F32(0.05f).F32(0.0f);                 // drag
  out.F32(0.5f).F32(0.05f).F32(0.5f);       // emission box
  const std::uint8_t colours[4][4] = {{255, 255, 200, 255}, {255, 200, 64, 255}, {200, 32, 0, 64}, {255, 96, 0, 32}};
  for (const auto& colour : colours) out.U8(colour[0]).U8(colour[1]).U8(colour[2]).U8(colour[3]);
  constexpr std::uint16_t kRandomColourOneBurst = 0x1 | 0x2;
  out.U16(kRandomColourOneBurst);
  return out.Take();
}

kwn::Bytes SlabShockWaveData() {
  kwn::KwnBytes out;
  kwn::FxDataHead(out, kSlabFxKey);
  out.F32(kSlabRingSeconds).F32(kSlabRingScroll);
  out.U32(2).F32(0.0f).F32(0.3f).F32(1.0f).F32(4.5f);    // width: from 0.3 to 4.5
  out.U32(1).F32(0.0f).F32(1.0f);                        // height
  out.U32(2).F32(0.0f).F32(235.0f).F32(1.0f).F32(0.0f);  // alpha: fading out
  out.U8(0).F32(0.0f).F32(0.0f);                         // no flags, no hit sphere
  return out.Take();
}

}  // namespace

const SlabRefs& SampleSlabRefs() { return g_slab; }
std::uint32_t SampleSlabExplosionNodes() { return g_slabExplosionNodes; }

bool AddSampleSlabDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  // A new level: nothing of the slab is placed yet.
  g_slabDrawn = false;
  g_slab = SlabRefs{};
  g_slabExplosionNodes = 0;
  const bool box = !WriteWithGraphicsEngine("slab", AttachSkinnedWriterPlugins, WriteSlabBox).empty();
  const bool ring = !WriteWithGraphicsEngine("slab ring", AttachSlabWriterPlugins, WriteSlabRing).empty();
  if (!box || !ring || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the slab could not be written\n");
    return false;
  }
  const auto geometry = static_cast<std::uint32_t>(drawables->m_Geometries.size());
  const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
  kwn::KwnBytes record;
  record.NullRef().NullRef().U32(kSlabOpaquePass);
  record.NullRef().Ref(SampleExtraMaterialRef(material)).NullRef().U32(0xFFFFFFFFu);
  record.U8(1).Append(g_SlabBox).U8(1);
  drawables->m_Geometries.push_back(record.Take());
  drawables->m_Materials.push_back(kwn::KwnBytes().Ref(SampleExtraGeometryRef(geometry)).U32(0).F32(50.0f).Take());
  g_slabGeometry = SampleExtraGeometryRef(geometry);
  // The ring's and the fire ball's pictures scroll through their materials' texture transforms,
  // which the shock wave and the fire ball drive.
  g_slabRingGeometry = AddExtraMesh(drawables, g_SlabRing, true, kSlabUvTransformKind);
  g_slabSmokeEmitter = AddEmitterGeometry(level, drawables, g_SlabSmoke);
  g_slabFireBallGeometry = AddExtraMesh(drawables, g_SlabFireBall, true, kSlabUvTransformKind);
  g_slabFireTrailEmitter = AddEmitterGeometry(level, drawables, g_SlabFireTrail);
  drawables->m_Pictures.insert(drawables->m_Pictures.end(), g_SlabPictures.begin(), g_SlabPictures.end());

  // The sparks' tank: a matrix and a colour per spark, the node writes them each frame.
  const auto tankIndex =
      static_cast<std::uint32_t>(level.Class(kFamilyGeometry, kSlabParticleGeometryClass).m_InstanceData.size());
  const KwnObjectRef tank = MakeKwnObjectRef(kFamilyGeometry, kSlabParticleGeometryClass, tankIndex);
  const auto tankMaterial = static_cast<std::uint32_t>(drawables->m_Materials.size());
  drawables->m_Materials.push_back(kwn::KwnBytes().Ref(tank).U32(0).F32(50.0f).Take());
  kwn::KwnBytes tankRecord;
  tankRecord.NullRef().NullRef().U32(kSlabSparkRender);
  tankRecord.NullRef().Ref(SampleExtraMaterialRef(tankMaterial)).NullRef().U32(0xFFFFFFFFu);
  tankRecord.U8(0);  // drawn without the scene's fog
  tankRecord.U32(0).U32(kGfxPTankMatrix | kGfxPTankColour).U32(0).U32(kSlabSparkCapacity);
  tankRecord.F32(0.0f).F32(0.0f).F32(0.0f).F32(10.0f);
  tankRecord.ShortString("");
  level.AppendCreated(kFamilyGeometry, kSlabParticleGeometryClass, tankRecord.Take());
  g_slabSparkTank = tank;

  g_SlabBox.clear();
  g_SlabRing.clear();
  g_SlabSmoke.clear();
  g_SlabFireBall.clear();
  g_SlabFireTrail.clear();
  g_SlabPictures.clear();
  g_slabDrawn = true;
  return true;
}

bool AddSampleSlab(kwn::LevelFile& level) {
  g_slab = SlabRefs{};
  g_slabExplosionNodes = 0;
  if (!g_slabDrawn) {
    std::fprintf(stderr, "samplegame: the slab has no drawables\n");
    return false;
  }

  // Sector 0's children after the zone node: the slab, the ring (hidden until launched), the
  // sparks' holder, the fire ball's spindle, then the smoke's particle node (at the origin, idle
  // until a burst places it) and the fire ball's trail (hidden and idle until the ball shows it).
  kwn::ClassEntry& plain = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto slab = static_cast<std::uint32_t>(plain.m_InstanceData.size());
  const auto smoke =
      static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
  const KwnObjectRef smokeNode = MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, smoke);
  const KwnObjectRef trailNode = MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, smoke + 1);
  const KwnObjectRef after = InsertAfterZoneNode(level, SlabPlainNode(slab));
  AppendInstance(plain, SlabPlainNodeRecord(kSlabAt, 0, SlabPlainNode(slab + 1), g_slabGeometry));
  AppendInstance(plain, SlabPlainNodeRecord(kSlabAt, kSlabNodeHidden, SlabPlainNode(slab + 2), g_slabRingGeometry));
  constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  AppendInstance(plain, SlabPlainNodeRecord(kOrigin, kSlabNodeHidden, SlabPlainNode(slab + 3), g_slabSparkTank));
  AppendInstance(plain, SlabPlainNodeRecord(kOrigin, kSlabNodeHidden, smokeNode, g_slabFireBallGeometry));
  level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                      ParticlesNodeRecord(kOrigin, SectorRootRef(0), false, trailNode, g_slabSmokeEmitter));
  level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                      ParticlesNodeRecord(kOrigin, SectorRootRef(0), false, after, g_slabFireTrailEmitter, kSGFlagFrozen));

  // The slab's hook: a plain hook naming the slab's node (the explosion's placement).
  g_slab.m_Hook = MakeKwnObjectRef(
      kFamilyHook, kSlabHookClass,
      level.AppendCreated(kFamilyHook, kSlabHookClass, kwn::HookRecord({0, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef,
                                                                        SlabPlainNode(slab))));

  // The smoke: a particle component over the particle node, reached through an accessor.
  g_slab.m_Particles =
      MakeKwnObjectRef(kFamilyComponent, kParticlesCpntClass,
                       level.AppendCreated(kFamilyComponent, kParticlesCpntClass, kwn::KwnBytes().Ref(smokeNode).Take()));
  const KwnObjectRef accessor =
      Logic(kSlabAccessorClass,
            level.AppendCreated(kFamilyLogic, kSlabAccessorClass, kwn::KwnBytes().Ref(g_slab.m_Particles).Take()));

  // The ring: a shock-wave node on the ring's node, and its data.
  g_slab.m_ShockWaveNode = Logic(
      kSlabShockWaveNodeClass,
      level.AppendCreated(kFamilyLogic, kSlabShockWaveNodeClass, kwn::KwnBytes().Ref(SlabPlainNode(slab + 1)).Take()));
  const KwnObjectRef wave =
      Logic(kSlabShockWaveDataClass, level.AppendCreated(kFamilyLogic, kSlabShockWaveDataClass, SlabShockWaveData()));

  // The sparks: the node's pool of sparks (each naming the next), the node on the tank's holder, the data.
  const std::uint32_t firstSpark = level.Class(kFamilyLogic, kSlabSparkClass).m_u16Created;
  for (std::uint32_t i = 0; i < kSlabSparkCapacity; ++i)
    level.AppendCreated(kFamilyLogic, kSlabSparkClass,
                        kwn::KwnBytes()
                            .Ref(i + 1 < kSlabSparkCapacity ? Logic(kSlabSparkClass, firstSpark + i + 1) : kKwnNullRef)
                            .Take());
  g_slab.m_SparkNode = Logic(kSlabSparkNodeClass, level.AppendCreated(kFamilyLogic, kSlabSparkNodeClass,
                                                                      kwn::KwnBytes()
                                                                          .Ref(SlabPlainNode(slab + 2))
                                                                          .Ref(Logic(kSlabSparkClass, firstSpark))
                                                                          .U32(kSlabSparkCapacity)
                                                                          .Take()));
  const KwnObjectRef spark =
      Logic(kSlabSparkDataClass, level.AppendCreated(kFamilyLogic, kSlabSparkDataClass, SlabSparkData()));

  // The bang (a low thud), the rumble (motor 0, strong, 0.4 s, timed).
  const KwnObjectRef sounds = AddToneSoundList(level, "slab sounds", {{70.0, 0.6f, 0.9f, false}});
  const KwnObjectRef rumble = Logic(
      kSlabVibrationClass,
      level.AppendCreated(kFamilyLogic, kSlabVibrationClass, kwn::KwnBytes().U8(0).U8(200).F32(0.4f).U8(1).Take()));

  // The explosion: its data (no damage sphere growth, no debris) and one node whose slots pair
  // with the parts: the smoke through the accessor, the ring and the sparks.
  kwn::KwnBytes data;
  kwn::FxDataHead(data, kSlabFxKey);
  data.F32(kSlabExplosionSeconds).F32(0.0f).F32(0.0f).F32(1.0f).Ref(sounds).Ref(rumble).U8(0).U32(3);
  data.U32(0);
  SlabBurst(data);
  data.F32(0.0f);
  data.U32(2).Ref(wave).F32(0.0f);
  data.U32(3).Ref(spark).F32(0.05f);
  g_slab.m_ExplosionData =
      Logic(kSlabExplosionDataClass, level.AppendCreated(kFamilyLogic, kSlabExplosionDataClass, data.Take()));
  constexpr std::uint8_t kIdle = 0x1;
  g_slab.m_ExplosionNode =
      Logic(kSlabExplosionNodeClass,
            level.AppendCreated(kFamilyLogic, kSlabExplosionNodeClass,
                                kwn::KwnBytes().NullRef().U32(3).U32(0).Ref(accessor).U32(2).U32(3).U8(kIdle)
                                    .Ref(ShakeLauncherRef())
                                    .Take()));
  g_slabExplosionNodes = 1;

  // The detector box over the slab and its rim (the hero's node is listed in sector 0), its entered event
  // tested against true by the trigger that sends the data 0x1B02 with the slab's hook.
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  const KwnObjectRef box = Logic(kGeometryClass, geometry.m_u16Created);
  const float reach[2] = {kSlabHalf[0] + kSlabDetectorMargin, kSlabHalf[2] + kSlabDetectorMargin};
  AppendInstance(geometry, kwn::BoxRecord({kSlabAt[0] + reach[0], kSlabAt[1] + kSlabDetectorHeight, kSlabAt[2] + reach[1]},
                                          {kSlabAt[0] - reach[0], kSlabAt[1] - 1.0f, kSlabAt[2] - reach[1]}));
  kwn::ClassEntry& triggers = level.Class(kFamilyLogic, kTriggerClass);
  kwn::ClassEntry& compared = level.Class(kFamilyLogic, kComparedClass);
  kwn::ClassEntry& comparators = level.Class(kFamilyLogic, kComparatorClass);
  const std::uint32_t trigger = triggers.m_u16Created;
  if (trigger != kSlabTrigger) {
    std::fprintf(stderr, "samplegame: the slab's trigger expects number %u, not %u\n", kSlabTrigger, trigger);
    return false;
  }
  const std::uint32_t event = compared.m_u16Created;
  AppendInstance(compared, kwn::KwnBytes().U32(2 << 2).U8(0).Ref(Logic(kTriggerClass, trigger)).Take());
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  const std::uint32_t detector = detectors.m_u16Created;
  AppendInstance(detectors, kwn::EventDetectorRecord(kSlabDetectorOn, box, Logic(kMovablesClass), 0, {}, {},
                                                      {Logic(kComparedClass, event)}));
  // Sector 0's sector detector runs it.
  if (!AppendSectorZeroDetector(level, Logic(kDetectorEventClass, detector))) {
    std::fprintf(stderr, "samplegame: the slab's detector finds no sector detector list\n");
    return false;
  }
  const std::uint32_t comparator = comparators.m_u16Created;
  AppendInstance(comparators,
                 kwn::KwnBytes().U32(kOpEqual).Ref(Logic(kComparedClass, event)).Ref(Logic(kComparedClass, kSlabTrue)).Take());
  AppendInstance(triggers, kwn::KwnBytes()
                               .U32(0)
                               .Ref(Logic(kComparatorClass, comparator))
                               .U32(1)
                               .Ref(g_slab.m_ExplosionData)
                               .U16(kSlabMsgPlaceOnObject)
                               .U32(kActionObject)
                               .Ref(g_slab.m_Hook)
                               .U8(0)
                               .Take());
  g_slab.m_Trigger = Logic(kTriggerClass, trigger);

  // The fire ball the sample hook hangs on the path marker: its node on the spindle's node with
  // its trail, which the node starts once the ball is opaque (the level flags leave 0x20 clear),
  // and its data (the flames running down the ball and slowly round it; 0.45 wide, 0.8 long;
  // fading in over about a second).
  g_slab.m_FireBallNode = Logic(kFireBallNodeClass, level.AppendCreated(kFamilyLogic, kFireBallNodeClass,
                                                                        kwn::KwnBytes()
                                                                            .Ref(SlabPlainNode(slab + 3))
                                                                            .Ref(trailNode)
                                                                            .U32(0)
                                                                            .U8(kIdle)
                                                                            .Take()));
  kwn::KwnBytes fireBall;
  kwn::FxDataHead(fireBall, kFireBallFxKey)
      .F32(kFireBallVScroll)
      .F32(kFireBallUScroll)
      .F32(kFireBallWidth)
      .F32(kFireBallLength)
      .F32(250.0f)
      .F32(250.0f);
  level.AppendCreated(kFamilyLogic, kFireBallDataClass, fireBall.Take());

  return true;
}

void AddSampleSlabFxEntries(kwn::FxServiceRecord* service) {
  if (service == nullptr || g_slabExplosionNodes == 0) return;
  service->Add(MakeTypeId(kFamilyLogic, kSlabExplosionNodeClass), kSlabFxKey, g_slab.m_ExplosionNode);
  service->Add(MakeTypeId(kFamilyLogic, kSlabShockWaveNodeClass), kSlabFxKey, g_slab.m_ShockWaveNode);
  service->Add(MakeTypeId(kFamilyLogic, kSlabSparkNodeClass), kSlabFxKey, g_slab.m_SparkNode);
  service->m_Particles.push_back(g_slab.m_Particles);
  service->Add(MakeTypeId(kFamilyLogic, kFireBallNodeClass), kFireBallFxKey, g_slab.m_FireBallNode);
}

}  // namespace sample
