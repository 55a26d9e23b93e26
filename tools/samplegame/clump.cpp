#include "tools/samplegame/clump.h"

#include <cmath>
#include <utility>
#include <vector>

#include "gfx/core/math_matrix.h"
#include "gfx/core/stream.h"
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
#include "tools/samplegame/effects.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/particles.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {

constexpr float kCubeHalf = 0.45f;
constexpr std::uint32_t kPlainNodeClass = 3;  // family 11: CNode
// Geometry colours (RGBA, alpha the most significant byte): the draw gives
// them to the first engine material, so they carry the materials' own: the
// morph's half-transparent salmon, the ring's blue.
constexpr std::uint32_t kMorphColour = 0x805A78E6u;
constexpr std::uint32_t kRingColour = 0xFFF0A05Au;

// A flat square that bulges into a pyramid between its two targets.
GfxGeometry* SampleMorph(GfxMaterial* plain) {
  GfxGeometry* g = GfxGeometryCreate(5, 4, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryLight |
                                               kGfxGeometryModulateMaterialColour);
  if (g == nullptr || GfxGeometryAddMorphTargets(g, 1) < 0) return g;
  const GfxV3d base[5] = {{0, 0, 0}, {-0.4f, -0.4f, 0}, {0.4f, -0.4f, 0}, {0.4f, 0.4f, 0}, {-0.4f, 0.4f, 0}};
  for (int t = 0; t < 2; ++t) {
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, t);
    for (int v = 0; v < 5; ++v) {
      target->m_pVerts[v] = base[v];
      target->m_pNormals[v] = GfxV3d{0, 0, -1};
    }
    if (t == 1) {
      target->m_pVerts[0].z = -0.4f;
      for (int v = 1; v < 5; ++v) target->m_pNormals[v] = GfxV3d{base[v].x * 1.2f, base[v].y * 1.2f, -0.6f};
    }
    GfxMorphTargetCalcBoundingSphere(target);
  }
  for (int i = 0; i < 4; ++i) {
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[i], 0, static_cast<std::uint16_t>(1 + (i + 1) % 4),
                                   static_cast<std::uint16_t>(1 + i));
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[i], plain);
  }
  return g;
}

// A ring drawn as one triangle strip.
constexpr int kRingSegments = 16;
constexpr float kRingOuter = 0.5f;
constexpr float kRingInner = 0.28f;

// A flat ring facing -z: an outer and an inner vertex per segment, two
// triangles a segment, built with the strip flag.
GfxGeometry* SampleRing(GfxMaterial* material) {
  constexpr int kVertices = 2 * kRingSegments;
  GfxGeometry* g = GfxGeometryCreate(kVertices, 2 * kRingSegments,
                                     kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryLight |
                                         kGfxGeometryModulateMaterialColour | kGfxGeometryTriStrip);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  for (int i = 0; i < kRingSegments; ++i) {
    const float angle = 6.2831853f * static_cast<float>(i) / kRingSegments;
    const float c = std::cos(angle), s = std::sin(angle);
    target->m_pVerts[2 * i] = GfxV3d{kRingOuter * c, kRingOuter * s, 0.0f};
    target->m_pVerts[2 * i + 1] = GfxV3d{kRingInner * c, kRingInner * s, 0.0f};
    target->m_pNormals[2 * i] = target->m_pNormals[2 * i + 1] = GfxV3d{0.0f, 0.0f, -1.0f};
  }
  for (int i = 0; i < kRingSegments; ++i) {
    const auto outer = static_cast<std::uint16_t>(2 * i), inner = static_cast<std::uint16_t>(2 * i + 1);
    const auto nextOuter = static_cast<std::uint16_t>((2 * i + 2) % kVertices);
    const auto nextInner = static_cast<std::uint16_t>((2 * i + 3) % kVertices);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * i], outer, inner, nextOuter);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * i + 1], nextOuter, inner, nextInner);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * i], material);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * i + 1], material);
  }
  GfxMorphTargetCalcBoundingSphere(target);
  return g;
}

std::int32_t AppendChunkBytes(void* userData, const void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<kwn::Bytes*>(userData);
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), from, from + bytes);
  return 1;
}

// What the graphics engine writes for the clump's records: the atomic chunks
// and the nodes' matrices (made by the engine's own rotations).
struct ClumpChunks {
  kwn::Bytes m_Cube;
  kwn::Bytes m_Morph;
  kwn::Bytes m_Ring;
  kwn::Bytes m_Emitters[2];
  std::vector<kwn::Bytes> m_Effects;
  GfxMatrix m_ClumpPlace;
  GfxMatrix m_EffectsTurn;
};
ClumpChunks g_Clump;

// The clump stands to the right of the quad, turned to show three faces;
// each effect cube is turned likewise in its row.
bool MakePlaces() {
  const GfxV3d xAxis = {1.0f, 0.0f, 0.0f}, yAxis = {0.0f, 1.0f, 0.0f}, at = {2.2f, 0.2f, 6.0f};
  g_Clump.m_ClumpPlace = GfxMatrix{};
  g_Clump.m_EffectsTurn = GfxMatrix{};
  GfxMatrix* place = &g_Clump.m_ClumpPlace;
  GfxMatrix* turn = &g_Clump.m_EffectsTurn;
  return GfxMatrixRotate(place, &yAxis, 30.0f, kGfxCombineReplace) != nullptr &&
         GfxMatrixRotate(place, &xAxis, 25.0f, kGfxCombinePostConcat) != nullptr &&
         GfxMatrixTranslate(place, &at, kGfxCombinePostConcat) != nullptr &&
         GfxMatrixRotate(turn, &yAxis, 35.0f, kGfxCombineReplace) != nullptr &&
         GfxMatrixRotate(turn, &xAxis, 30.0f, kGfxCombinePostConcat) != nullptr;
}

GfxAtomic* AtomicOf(GfxGeometry* geometry) {
  if (geometry == nullptr || GfxGeometryUnlock(geometry) == nullptr) return nullptr;
  GfxAtomic* atomic = GfxAtomicCreate();
  if (atomic != nullptr) GfxAtomicSetGeometry(atomic, geometry, 0);
  return atomic;
}

kwn::Bytes ChunkAndDestroy(GfxAtomic* atomic) {
  if (atomic == nullptr) return {};
  kwn::Bytes chunk = AtomicChunkBytes(atomic);
  GfxAtomicDestroy(atomic);
  return chunk;
}

kwn::Bytes WriteClumpChunks() {
  g_Clump = ClumpChunks{};
  GfxTexture* texture = GfxTextureCreate(nullptr);
  GfxMaterial* textured = GfxMaterialCreate();
  GfxMaterial* plain = GfxMaterialCreate();
  GfxMaterial* blue = GfxMaterialCreate();
  bool ok = texture != nullptr && textured != nullptr && plain != nullptr && blue != nullptr && MakePlaces();
  GfxGeometry* cube = nullptr;
  if (ok) {
    GfxTextureSetName(texture, kSampleTextureName);
    GfxMaterialSetTexture(textured, texture);
    // Half-transparent: its faces draw after the opaque ones.
    plain->m_Colour = GfxRGBA{230, 120, 90, 128};
    blue->m_Colour = GfxRGBA{90, 160, 240, 255};
    cube = SampleCube(textured, plain, kCubeHalf);
    GfxGeometry* morph = SampleMorph(plain);
    GfxGeometry* ring = SampleRing(blue);
    g_Clump.m_Cube = ChunkAndDestroy(AtomicOf(cube));
    g_Clump.m_Morph = ChunkAndDestroy(AtomicOf(morph));
    g_Clump.m_Ring = ChunkAndDestroy(AtomicOf(ring));
    if (morph != nullptr) GfxGeometryDestroy(morph);
    if (ring != nullptr) GfxGeometryDestroy(ring);
    ok = !g_Clump.m_Cube.empty() && !g_Clump.m_Morph.empty() && !g_Clump.m_Ring.empty();
  }
  if (ok) {
    // The emitters' classes travel with them.
    PrtSetWriteClassData(1);
    GfxAtomic* emitters[2] = {nullptr, nullptr};
    ok = MakeSampleEmitters(cube, texture, emitters);
    for (int i = 0; i < 2; ++i) {
      g_Clump.m_Emitters[i] = ChunkAndDestroy(emitters[i]);
      ok = ok && !g_Clump.m_Emitters[i].empty();
    }
  }
  ok = ok && EffectsAtomicChunks(&g_Clump.m_Effects);
  if (cube != nullptr) GfxGeometryDestroy(cube);
  for (GfxMaterial* material : {textured, plain, blue})
    if (material != nullptr) GfxMaterialDestroy(material);
  if (texture != nullptr) GfxTextureRelease(texture);
  return ok ? kwn::Bytes{1} : kwn::Bytes{};
}

bool AttachClumpPlugins() {
  return GfxWorldPluginAttach() && GfxMaterialEffectsPluginAttach() && GfxParticleTankPluginAttach() &&
         PrtStandardPluginAttach() && PrtAdvancedPluginAttach();
}

// A node's matrix: rotation rows and position, each followed by a zero word.
kwn::KwnBytes& MatrixBytes(kwn::KwnBytes& out, const GfxMatrix& m) {
  for (const GfxV3d& row : {m.right, m.up, m.at, m.pos}) out.F32(row.x).F32(row.y).F32(row.z).U32(0);
  return out;
}

GfxMatrix Placed(const GfxV3d& at) {
  GfxMatrix m{};
  m.right = {1.0f, 0.0f, 0.0f};
  m.up = {0.0f, 1.0f, 0.0f};
  m.at = {0.0f, 0.0f, 1.0f};
  m.pos = at;
  return m;
}

// A plain node's record: matrix, parent, flags, bone (none), next sibling,
// first child, first renderable, culling distance.
kwn::Bytes ClumpNodeRecord(const GfxMatrix& place, KwnObjectRef parent, KwnObjectRef next, KwnObjectRef firstChild,
                      KwnObjectRef renderables) {
  kwn::KwnBytes out;
  MatrixBytes(out, place).Ref(parent).U32(0).U8(255).Ref(next).Ref(firstChild);
  out.Ref(renderables).F32(1.0f);
  return out.Take();
}

// A geometry record: renderable head, no next, its material, no companion,
// its colour; the atomic chunk (or the geometry whose atomic it clones),
// drawn with fog.
struct GeometryRecordArgs {
  KwnObjectRef m_LightSet;
  std::uint32_t m_u32Flags;
  KwnObjectRef m_Material;
  std::uint32_t m_u32Colour;
  const kwn::Bytes* m_pChunk;
  KwnObjectRef m_CloneOf;
};

kwn::Bytes GeometryRecordOf(const GeometryRecordArgs& g) {
  kwn::KwnBytes out;
  out.NullRef().Ref(g.m_LightSet).U32(g.m_u32Flags);
  out.NullRef().Ref(g.m_Material).NullRef().U32(g.m_u32Colour);
  if (g.m_pChunk != nullptr)
    out.U8(1).Append(*g.m_pChunk);
  else
    out.U8(0).Ref(g.m_CloneOf);
  out.U8(1);
  return out.Take();
}

kwn::Bytes MaterialRecordOf(KwnObjectRef geometry, std::uint32_t flags, const kwn::Bytes& tail = {}) {
  kwn::KwnBytes out;
  out.Ref(geometry).U32(flags).Append(tail).F32(50.0f);
  return out.Take();
}

// Appends records to a class of the level (made when it has none yet);
// answers the index of the first.
std::uint32_t AppendToClass(kwn::LevelFile& level, std::uint32_t family, std::uint32_t classId,
                            std::vector<kwn::Bytes> records) {
  kwn::ClassEntry& entry = level.Class(family, classId);
  const auto first = static_cast<std::uint32_t>(entry.m_InstanceData.size());
  const auto count = static_cast<std::uint16_t>(records.size());
  if (entry.m_u16Instances == 0) {
    entry = kwn::Created(count, count, std::move(records));
    return 0;
  }
  for (kwn::Bytes& record : records) entry.m_InstanceData.push_back(std::move(record));
  entry.m_u16Instances = static_cast<std::uint16_t>(entry.m_u16Instances + count);
  entry.m_u16Created = static_cast<std::uint16_t>(entry.m_u16Created + count);
  return first;
}

}  // namespace

// A cube of 24 vertices (4 a face, each face its own normal) and 12
// triangles; the faces facing +z and -z and +y use the textured material.
GfxGeometry* SampleCube(GfxMaterial* textured, GfxMaterial* plain, float half) {
  GfxGeometry* g = GfxGeometryCreate(24, 12, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryTextured |
                                                 kGfxGeometryLight | kGfxGeometryModulateMaterialColour);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  const float h = half;
  // Per face: normal, then two axes spanning it.
  const GfxV3d faces[6][3] = {{{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
                              {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
                              {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}};
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int f = 0; f < 6; ++f) {
    const GfxV3d& n = faces[f][0];
    const GfxV3d& a = faces[f][1];
    const GfxV3d& b = faces[f][2];
    for (int c = 0; c < 4; ++c) {
      const int v = 4 * f + c;
      const float s = corners[c][0], t = corners[c][1];
      target->m_pVerts[v] = GfxV3d{h * (n.x + s * a.x + t * b.x), h * (n.y + s * a.y + t * b.y),
                                   h * (n.z + s * a.z + t * b.z)};
      target->m_pNormals[v] = n;
      g->m_pTexCoords[0][v] = GfxTexCoords{(s + 1) * 0.5f, (1 - t) * 0.5f};
    }
    GfxMaterial* material = f == 0 || f == 1 || f == 4 ? textured : plain;
    // Wound to face outwards under the device's counter-clockwise culling.
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * f], 4 * f, 4 * f + 2, 4 * f + 1);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * f + 1], 4 * f, 4 * f + 3, 4 * f + 2);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * f], material);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * f + 1], material);
  }
  GfxMorphTargetCalcBoundingSphere(target);
  return g;
}

kwn::Bytes AtomicChunkBytes(GfxAtomic* atomic) {
  kwn::Bytes bytes;
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnWrite = &AppendChunkBytes;
  callbacks.m_pUserData = &bytes;
  GfxStream* stream = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &callbacks);
  if (stream == nullptr) return {};
  const bool ok = GfxAtomicStreamWriteSingle(atomic, stream) != nullptr;
  GfxStreamClose(stream, nullptr);
  return ok ? bytes : kwn::Bytes{};
}

kwn::Bytes EffectsAtomicChunkBytes(GfxGeometry* geometry) {
  GfxAtomic* atomic = geometry != nullptr && GfxGeometryUnlock(geometry) != nullptr ? GfxAtomicCreate() : nullptr;
  if (atomic == nullptr) return {};
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxMaterialEffectsAtomicEnable(atomic, 1);
  kwn::Bytes chunk = AtomicChunkBytes(atomic);
  GfxAtomicDestroy(atomic);
  return chunk;
}

KwnObjectRef AddSampleClump(kwn::LevelFile& level, LevelDrawables* drawables) {
  if (WriteWithGraphicsEngine("sample clump", AttachClumpPlugins, WriteClumpChunks).empty()) return kKwnNullRef;
  const ClumpChunks chunks = std::move(g_Clump);
  g_Clump = ClumpChunks{};

  // Geometries: the cube, its clone, the morph, the ring, the effect cubes;
  // materials: one each but the clone, which shares the cube's; then the
  // two emitters' materials.
  const auto geometry = [drawables](std::uint32_t i) {
    return SampleExtraGeometryRef(static_cast<std::uint32_t>(drawables->m_Geometries.size()) + i);
  };
  const auto material = [drawables](std::uint32_t i) {
    return SampleExtraMaterialRef(static_cast<std::uint32_t>(drawables->m_Materials.size()) + i);
  };
  const KwnObjectRef lit = LevelHasLights(level) ? GlobalLightSetRef() : kKwnNullRef;
  constexpr std::uint32_t kClumpOpaquePass = 5;
  constexpr std::uint32_t kAddedParticles = 14 | (2u << 8);  // the additive blend's pass
  const KwnObjectRef cube = geometry(0), spinner = geometry(1), morph = geometry(2), ring = geometry(3);
  std::vector<kwn::Bytes> geometries = {
      GeometryRecordOf({lit, kClumpOpaquePass, material(0), 0xFFFFFFFFu, &chunks.m_Cube, kKwnNullRef}),
      GeometryRecordOf({lit, kClumpOpaquePass, material(0), 0xFFFFFFFFu, nullptr, cube}),
      GeometryRecordOf({lit, kClumpOpaquePass, material(1), kMorphColour, &chunks.m_Morph, kKwnNullRef}),
      GeometryRecordOf({lit, kClumpOpaquePass, material(2), kRingColour, &chunks.m_Ring, kKwnNullRef})};
  std::vector<kwn::Bytes> materials = {MaterialRecordOf(cube, 0), MaterialRecordOf(morph, 0),
                                       MaterialRecordOf(ring, 0)};
  for (std::uint32_t i = 0; i < kEffectsCubeCount; ++i) {
    geometries.push_back(GeometryRecordOf(
        {lit, kClumpOpaquePass, material(3 + i), kEffectsCubeColours[i], &chunks.m_Effects[i], kKwnNullRef}));
    std::uint32_t flags = kEffectsCubeKinds[i] << 3;
    kwn::KwnBytes tail;
    if (kEffectsCubeKinds[i] == 5) {
      // Coordinate set 0 scrolls along U (animated, stepped) in five steps,
      // resting a third of a second at each.
      flags |= 0x100 | ((0x8u | 0x20u) << 12);
      tail.F32(kEffectsScrollRate).F32(0.0f).U8(kEffectsScrollSteps).U8(0).F32(kEffectsScrollPause).F32(0.0f);
    }
    materials.push_back(MaterialRecordOf(geometry(4 + i), flags, tail.Take()));
  }
  // The emitters: particle geometries with their atomic, added (blend mode
  // 2), without a light set.
  const std::uint32_t firstParticle =
      static_cast<std::uint32_t>(level.Class(kFamilyGeometry, kParticleGeometryClass).m_InstanceData.size());
  const auto particle = [firstParticle](std::uint32_t i) {
    return MakeKwnObjectRef(kFamilyGeometry, kParticleGeometryClass, firstParticle + i);
  };
  std::vector<kwn::Bytes> particles;
  for (std::uint32_t i = 0; i < 2; ++i) {
    kwn::KwnBytes record;
    record.Append(GeometryRecordOf(
        {kKwnNullRef, kAddedParticles, material(3 + kEffectsCubeCount + i), 0xFFFFFFFFu, &chunks.m_Emitters[i],
         kKwnNullRef}));
    record.U32(0);  // no particle data: the emitters make their tank
    particles.push_back(record.Take());
    materials.push_back(MaterialRecordOf(particle(i), 0));
  }
  const std::uint32_t firstEffect = static_cast<std::uint32_t>(drawables->m_Geometries.size()) + 4;
  for (kwn::Bytes& record : geometries) drawables->m_Geometries.push_back(std::move(record));
  for (kwn::Bytes& record : materials) drawables->m_Materials.push_back(std::move(record));
  AppendToClass(level, kFamilyGeometry, kParticleGeometryClass, std::move(particles));

  // Nodes: the clump (children: spinner, morph, ring, fountain, sparks, the
  // lamp's leaf), then the effects row (its four cubes as children).
  const std::uint32_t first =
      static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kPlainNodeClass).m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kPlainNodeClass, first + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(0));
  const float lampAt[3] = {0.8f, -0.4f, -1.2f};
  const KwnObjectRef lamp = LevelHasLights(level) ? AddPointLamp(level, node(0), lampAt) : kKwnNullRef;
  std::vector<kwn::Bytes> nodes;
  nodes.push_back(ClumpNodeRecord(chunks.m_ClumpPlace, SectorRootRef(0), node(6), node(1), cube));
  nodes.push_back(ClumpNodeRecord(Placed({-3.8f, 0.3f, -2.2f}), node(0), node(2), kKwnNullRef, spinner));
  nodes.push_back(ClumpNodeRecord(Placed({-1.9f, -2.4f, -1.6f}), node(0), node(3), kKwnNullRef, morph));
  nodes.push_back(ClumpNodeRecord(Placed({-3.3f, 2.3f, -1.6f}), node(0), node(4), kKwnNullRef, ring));
  for (std::uint32_t i = 0; i < 2; ++i) {
    GfxMatrix place = Placed(kEmitterPlaces[i].m_At);
    if (kEmitterPlaces[i].m_bUpright) {
      place.up = {0.0f, 0.0f, -1.0f};
      place.at = {0.0f, 1.0f, 0.0f};
    }
    nodes.push_back(ClumpNodeRecord(place, node(0), i == 0 ? node(5) : lamp, kKwnNullRef, particle(i)));
  }
  // The effects row at the bottom left (the view mirrors x).
  nodes.push_back(ClumpNodeRecord(Placed({1.2f, -2.1f, 5.0f}), SectorRootRef(0), after, node(7), kKwnNullRef));
  for (std::uint32_t i = 0; i < kEffectsCubeCount; ++i) {
    GfxMatrix place = chunks.m_EffectsTurn;
    place.pos = {1.1f * static_cast<float>(i), 0.0f, 0.0f};
    const KwnObjectRef next = i + 1 < kEffectsCubeCount ? node(8 + i) : kKwnNullRef;
    nodes.push_back(ClumpNodeRecord(place, node(6), next, kKwnNullRef, SampleExtraGeometryRef(firstEffect + i)));
  }
  AppendToClass(level, kFamilySceneNode, kPlainNodeClass, std::move(nodes));
  return node(1);
}

}  // namespace sample
