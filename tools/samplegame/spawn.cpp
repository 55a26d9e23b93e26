#include "tools/samplegame/spawn.h"
#include "tools/samplegame/sample_ids.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gfx/core/image.h"
#include "gfx/core/stream.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_tank.h"
#include "tests/support/team_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

// Classes this writer names besides those of spawn.h.
constexpr std::uint32_t kShakePoolClass = 24;     // family 13: CKSpawnPoolParams
constexpr std::uint32_t kSpawnPoolClass = 47;     // family 13: CKSpawnPool
constexpr std::uint32_t kFadeRangeClass = 57;     // family 13: CSpawnPoolRenderParam
constexpr std::uint32_t kPlainGeometryClass = 2;     // family 10: CGeometry
constexpr std::uint32_t kSpawnMaterialClass = 175;   // family 12: CMaterial

// Shake-pool flags: shaking, looping.
constexpr std::uint32_t kSpawnShakes = 0x1;
constexpr std::uint32_t kSpawnLoops = 0x2;
// Geometry render flags: no atomic in the record (a particle tank follows), the blend mode's shift.
constexpr std::uint32_t kTankRecord = 0x4000;
constexpr std::uint32_t kBlendShift = 8;
// The shadows' pass, fixed: blended on the opaque ground, before the casters' pass 11.
constexpr std::uint32_t kShadowPass = 10 | 0x20;
// Animated node flags: one keyframe controller, no animation of its own.
constexpr std::uint32_t kPlantFlags = 0x200;

constexpr float kGroundY = -2.8f;
constexpr std::uint32_t kOpaque = 5;  // render pass 5
constexpr std::uint32_t kBlobAddressClamp = 3;
inline constexpr const char* kBlobPicture = "blob";

// The grass field: rows from the front of the view back far beyond the
// ground, a clearing round figure 0's feet so its blob shows.
constexpr std::uint32_t kGrassColumns = 40;
constexpr float kGrassLeft = -5.6f;
constexpr float kGrassColumnStep = 0.28f;
constexpr float kGrassFront = 2.6f;
constexpr float kGrassRowStep = 0.26f;
constexpr float kClearingX = 3.7f, kClearingZ = 6.0f, kClearingRadius = 1.1f;
// Squared distances from the camera: each entry fades over its own band.
constexpr float kGrassFade[2][2] = {{36.0f, 144.0f}, {64.0f, 225.0f}};
constexpr float kPlantFade[2] = {100.0f, 400.0f};
// Shake pools: entry 0's slots shake once when a mover walks into a tuft;
// entry 1's loop (the reeds sway for ever).
constexpr std::uint32_t kTuftSlots = 8;
constexpr std::uint32_t kReedSlots = 4;

// Plants: where they stand, their turn and their size (a tenth of a figure's tube makes a stalk).
struct PlantPlace {
  float x, z, turn;
};
constexpr PlantPlace kPlantPlaces[kPlantNodes] = {{1.3f, 4.0f, 0.3f},  {0.4f, 4.9f, 1.2f},  {-0.6f, 4.3f, 2.0f},
                                                  {0.9f, 6.6f, 2.8f},  {-0.3f, 7.3f, 4.0f}, {1.7f, 5.5f, 5.1f}};
constexpr float kPlantScale = 0.3f;
constexpr GfxRGBA kPlantFoot{30, 90, 30, 255};
constexpr GfxRGBA kPlantHead{160, 230, 70, 255};
// The figures' sway's pose sphere, in a plant's space before its scale.
constexpr float kPlantSphere[4] = {0.0f, 1.5f, 0.0f, 2.2f};

// The shadow: eight renderers and eight waiting places (the figure, three heroes and
// two characters cast at once); the tank has room for them all.
constexpr std::uint32_t kShadowRenderers = 8;
constexpr std::uint32_t kShadowWaiting = 8;
constexpr float kShadowCameraLift = 0.3f;

KwnObjectRef Family13(std::uint32_t classId, std::uint32_t i) { return MakeKwnObjectRef(kFamilyGraphics, classId, i); }
KwnObjectRef KeyframeControllerRef(std::uint32_t i) { return Family13(kKeyframeControllerClass, i); }

// A deterministic scatter in [0, 1) for the tufts' jitter and turn.
float Scatter(std::uint32_t a, std::uint32_t b) {
  std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<float>(h & 0xFFFFu) / 65536.0f;
}

// A node's modelling matrix: turned about y, scaled, at the point.
kwn::KwnBytes& SpawnMatrix(kwn::KwnBytes& out, float x, float y, float z, float turn, float scale) {
  const float c = std::cos(turn) * scale, s = std::sin(turn) * scale;
  out.F32(c).F32(0).F32(-s).U32(0).F32(0).F32(scale).F32(0).U32(0).F32(s).F32(0).F32(c).U32(0);
  return out.F32(x).F32(y).F32(z).U32(0);
}

// The link record: pool, entry, world and local spheres, the activation box round the node.
void SpawnLink(kwn::KwnBytes& out, KwnObjectRef pool, std::uint32_t entry, float x, float z, const float* local,
               float scale, float boxHalf) {
  out.Ref(pool).U32(entry);
  out.F32(x + local[0] * scale).F32(kGroundY + local[1] * scale).F32(z + local[2] * scale).F32(local[3] * scale);
  out.F32(local[0]).F32(local[1]).F32(local[2]).F32(local[3]);
  out.F32(x + boxHalf).F32(kGroundY + 1.5f).F32(z + boxHalf);
  out.F32(x - boxHalf).F32(kGroundY - 0.5f).F32(z - boxHalf);
}

// A renderable geometry record with its own atomic (or, with a source, a clone of the source's).
kwn::Bytes SpawnGeometryRecord(KwnObjectRef lightSet, std::uint32_t colour, KwnObjectRef material,
                               const kwn::Bytes* atomic, KwnObjectRef source) {
  kwn::KwnBytes out;
  out.NullRef().Ref(lightSet).U32(kOpaque);
  out.NullRef().Ref(material).NullRef().U32(colour);
  if (atomic != nullptr)
    out.U8(1).Append(*atomic);
  else
    out.U8(0).Ref(source);
  out.U8(1);
  return out.Take();
}

// ---- streams written with the graphics engine ------------------------------------------------

struct SpawnStreams {
  kwn::Bytes m_Tufts[2];
  kwn::Bytes m_Skeleton;
  kwn::Bytes m_Plant;
  kwn::Bytes m_BlobImage;
};

SpawnStreams g_SpawnStreams;

// A tuft: blades standing round the node's origin, each a triangle seen
// from both sides, dark at the foot and light at the tip.
GfxGeometry* TuftGeometry(GfxMaterial* material, std::uint32_t entry) {
  const int blades = entry == 0 ? 5 : 4;
  const float height = entry == 0 ? 0.26f : 0.55f;
  const float width = entry == 0 ? 0.05f : 0.04f;
  const GfxRGBA foot = entry == 0 ? GfxRGBA{40, 90, 25, 255} : GfxRGBA{90, 100, 30, 255};
  const GfxRGBA tip = entry == 0 ? GfxRGBA{120, 200, 60, 255} : GfxRGBA{210, 220, 110, 255};
  GfxGeometry* g = GfxGeometryCreate(3 * blades, 2 * blades,
                                     kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryPrelit |
                                         kGfxGeometryModulateMaterialColour);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  for (int b = 0; b < blades; ++b) {
    const float a = 6.2831853f * static_cast<float>(b) / static_cast<float>(blades);
    const float across[2] = {std::cos(a + 1.5707963f), std::sin(a + 1.5707963f)};
    const float lean[2] = {0.35f * std::cos(a), 0.35f * std::sin(a)};
    const float h = height * (0.8f + 0.1f * static_cast<float>(b % 3));
    const GfxV3d verts[3] = {{0.05f * lean[0] - width * across[0], 0.0f, 0.05f * lean[1] - width * across[1]},
                             {0.05f * lean[0] + width * across[0], 0.0f, 0.05f * lean[1] + width * across[1]},
                             {h * lean[0], h, h * lean[1]}};
    for (int v = 0; v < 3; ++v) {
      target->m_pVerts[3 * b + v] = verts[v];
      target->m_pNormals[3 * b + v] = GfxV3d{std::cos(a), 0.0f, std::sin(a)};
      g->m_pPreLitColours[3 * b + v] = v == 2 ? tip : foot;
    }
    const auto first = static_cast<std::uint16_t>(3 * b);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * b], first, static_cast<std::uint16_t>(first + 1),
                                   static_cast<std::uint16_t>(first + 2));
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * b + 1], first, static_cast<std::uint16_t>(first + 2),
                                   static_cast<std::uint16_t>(first + 1));
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * b], material);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * b + 1], material);
  }
  GfxMorphTargetCalcBoundingSphere(target);
  if (GfxGeometryUnlock(g) == nullptr) {
    GfxGeometryDestroy(g);
    return nullptr;
  }
  return g;
}

kwn::Bytes TuftAtomic(std::uint32_t entry) {
  return AtomicStream([entry](GfxMaterial* material) { return TuftGeometry(material, entry); });
}

// The blob: black, its alpha falling smoothly from the middle to nothing at the rim.
kwn::Bytes BlobImage() {
  constexpr int kSize = 32;
  GfxImage* image = GfxImageCreate(kSize, kSize, 32);
  if (image == nullptr) return {};
  kwn::Bytes chunk;
  if (GfxImageAllocatePixels(image) != nullptr) {
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        std::uint8_t* p = image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride + static_cast<std::size_t>(x) * 4;
        const float dx = (static_cast<float>(x) + 0.5f) / (kSize / 2) - 1.0f;
        const float dy = (static_cast<float>(y) + 0.5f) / (kSize / 2) - 1.0f;
        const float r = std::sqrt(dx * dx + dy * dy);
        const float t = r >= 1.0f ? 0.0f : 1.0f - r * r * (3.0f - 2.0f * r);
        p[0] = p[1] = p[2] = 0;
        p[3] = static_cast<std::uint8_t>(255.0f * t);
      }
    }
    chunk = teamw::Captured([image](GfxStream* stream) { return GfxImageStreamWrite(image, stream) != nullptr; });
  }
  GfxImageDestroy(image);
  return chunk;
}

kwn::Bytes WriteSpawnStreams() {
  g_SpawnStreams = SpawnStreams{};
  for (std::uint32_t entry = 0; entry < 2; ++entry) g_SpawnStreams.m_Tufts[entry] = TuftAtomic(entry);
  g_SpawnStreams.m_Skeleton = FigureSkeletonStream();
  g_SpawnStreams.m_Plant = FigureTubeStream(kPlantFoot, kPlantHead);
  g_SpawnStreams.m_BlobImage = BlobImage();
  const SpawnStreams& s = g_SpawnStreams;
  const bool ok = !s.m_Tufts[0].empty() && !s.m_Tufts[1].empty() && !s.m_Skeleton.empty() && !s.m_Plant.empty() &&
                  !s.m_BlobImage.empty();
  return ok ? kwn::Bytes{1} : kwn::Bytes{};
}

// What follows the zone node in sector 0's child list now (the two
// records differ only in the next-sibling word).
KwnObjectRef ZoneNext(const kwn::LevelFile& level) {
  const kwn::Bytes a = ZoneNodeRecord(MakeKwnObjectRef(1, 1, 1));
  const kwn::Bytes b = ZoneNodeRecord(MakeKwnObjectRef(2, 2, 2));
  const std::vector<kwn::ClassEntry>& nodes = level.m_Families[kFamilySceneNode];
  if (nodes.size() <= kZoneNodeClass || nodes[kZoneNodeClass].m_InstanceData.empty()) return kKwnNullRef;
  const kwn::Bytes& zone = nodes[kZoneNodeClass].m_InstanceData[0];
  std::size_t at = 0;
  while (at < a.size() && a[at] == b[at]) ++at;
  if (zone.size() != a.size() || at + 4 > zone.size()) return kKwnNullRef;
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, &zone[at], 4);
  return next;
}

// Appends records to a created class; answers the index of the first.
std::uint32_t AppendCreated(kwn::LevelFile& level, std::uint32_t family, std::uint32_t classId,
                            std::vector<kwn::Bytes> records) {
  kwn::ClassEntry& entry = level.Class(family, classId);
  const std::uint32_t first = entry.m_u16Instances;
  std::vector<kwn::Bytes> data = entry.m_InstanceData;
  data.resize(first);
  for (kwn::Bytes& record : records) data.push_back(std::move(record));
  const auto count = static_cast<std::uint16_t>(data.size());
  entry = kwn::Created(count, count, std::move(data));
  return first;
}

}  // namespace

bool AddSampleSpawn(kwn::LevelFile& level, LevelDrawables* drawables) {
  if (!LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the spawn dressing needs the scene\n");
    return false;
  }
  if (WriteWithGraphicsEngine("spawn", AttachSkinnedWriterPlugins, WriteSpawnStreams).empty()) return false;
  const SpawnStreams streams = std::move(g_SpawnStreams);
  g_SpawnStreams = SpawnStreams{};
  const bool lit = LevelHasLights(level);

  // The tufts' two source geometries (on no node) and their materials; every
  // grass node's geometry is a clone of its entry's source.
  const auto geometryBase = static_cast<std::uint32_t>(drawables->m_Geometries.size());
  const auto materialBase = static_cast<std::uint32_t>(drawables->m_Materials.size());
  for (std::uint32_t entry = 0; entry < 2; ++entry) {
    drawables->m_Geometries.push_back(SpawnGeometryRecord(kKwnNullRef, 0xFFFFFFFFu,
                                                          SampleExtraMaterialRef(materialBase + entry),
                                                          &streams.m_Tufts[entry], kKwnNullRef));
    drawables->m_Materials.push_back(
        kwn::KwnBytes().Ref(SampleExtraGeometryRef(geometryBase + entry)).U32(0).F32(50.0f).Take());
  }

  // The nodes go first in sector 0's child list, before what followed the zone node.
  const KwnObjectRef after = ZoneNext(level);
  const auto grassRef = [](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSpawnNodeClass, i); };
  const auto plantRef = [](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSpawnAnimatedClass, i); };
  const KwnObjectRef grassPool = Family13(kSpawnPoolClass, 0);
  const KwnObjectRef plantPool = Family13(kSpawnPoolClass, 1);
  std::vector<kwn::Bytes> grass;
  const float tuftSphere[4] = {0.0f, 0.2f, 0.0f, 0.35f};
  for (std::uint32_t cell = 0; grass.size() < kGrassNodes; ++cell) {
    const std::uint32_t row = cell / kGrassColumns, column = cell % kGrassColumns;
    const float x = kGrassLeft + kGrassColumnStep * (static_cast<float>(column) + Scatter(cell, 1));
    const float z = kGrassFront + kGrassRowStep * (static_cast<float>(row) + Scatter(cell, 2));
    if ((x - kClearingX) * (x - kClearingX) + (z - kClearingZ) * (z - kClearingZ) < kClearingRadius * kClearingRadius)
      continue;
    const std::uint32_t entry = Scatter(cell, 3) < 0.25f ? 1 : 0;
    const auto index = static_cast<std::uint32_t>(grass.size());
    const KwnObjectRef next = index + 1 < kGrassNodes ? grassRef(index + 1) : plantRef(0);
    const std::uint32_t geometry = geometryBase + 2 + index;
    drawables->m_Geometries.push_back(SpawnGeometryRecord(kKwnNullRef, 0xFFFFFFFFu,
                                                          SampleExtraMaterialRef(materialBase + entry), nullptr,
                                                          SampleExtraGeometryRef(geometryBase + entry)));
    kwn::KwnBytes node;
    SpawnMatrix(node, x, kGroundY, z, 6.2831853f * Scatter(cell, 4), 1.0f);
    node.Ref(SectorRootRef(0)).U32(0).U8(255).Ref(next).NullRef().Ref(SampleExtraGeometryRef(geometry)).F32(1.0f);
    SpawnLink(node, grassPool, entry, x, z, tuftSphere, 1.0f, 0.25f);
    grass.push_back(node.Take());
  }
  level.Class(kFamilySceneNode, kSpawnNodeClass) = kwn::Created(kGrassNodes, kGrassNodes, std::move(grass));

  // The shadow's node (a plain node) closes the chain.
  const KwnObjectRef shadowNodeRef =
      MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, level.Class(kFamilySceneNode, kSceneNodeClass).m_u16Instances);

  // The plants: each its own skinned stalk, posed by a shared instance.
  std::vector<kwn::Bytes> skins, plants;
  const std::uint32_t skinBase = level.Class(kFamilyGeometry, kSkinGeometryClass).m_u16Instances;
  std::uint32_t colour = 0xFFFFFFFFu;
  if (lit) colour = 0xFF000000u | 95u | (160u << 8) | (50u << 16);
  for (std::uint32_t p = 0; p < kPlantNodes; ++p) {
    const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
    const KwnObjectRef skin = MakeKwnObjectRef(kFamilyGeometry, kSkinGeometryClass, skinBase + p);
    drawables->m_Materials.push_back(kwn::KwnBytes().Ref(skin).U32(0).F32(50.0f).Take());
    skins.push_back(SpawnGeometryRecord(lit ? GlobalLightSetRef() : kKwnNullRef, colour,
                                        SampleExtraMaterialRef(material), &streams.m_Plant, kKwnNullRef));
    const PlantPlace& at = kPlantPlaces[p];
    kwn::KwnBytes node;
    SpawnMatrix(node, at.x, kGroundY, at.z, at.turn, kPlantScale);
    node.Ref(SectorRootRef(0)).U32(kPlantFlags).U8(255).Ref(p + 1 < kPlantNodes ? plantRef(p + 1) : shadowNodeRef);
    node.NullRef().Ref(skin).F32(1.0f);
    node.NullRef();  // bone children
    node.I32(0);     // no skeleton of its own: the instances' are shared
    node.U32((1u << kFigureNodes) - 1).U32(0).U32(0).U32(0);
    node.NullRef().F32(1.0f);  // controller (the instance's), speed
    SpawnLink(node, plantPool, 0, at.x, at.z, kPlantSphere, kPlantScale, 0.3f);
    plants.push_back(node.Take());
  }
  AppendCreated(level, kFamilyGeometry, kSkinGeometryClass, std::move(skins));
  level.Class(kFamilySceneNode, kSpawnAnimatedClass) = kwn::Created(kPlantNodes, kPlantNodes, std::move(plants));
  level.Class(kFamilySceneNode, kZoneNodeClass).m_InstanceData = {ZoneNodeRecord(grassRef(0))};

  // The instances' controllers play the template's animation (figure 0's sway).
  std::vector<kwn::Bytes> controllers;
  for (std::uint32_t i = 0; i < kPlantInstances; ++i) {
    kwn::KwnBytes c;
    c.U32(0x20).Ref(FigureRef(0)).NullRef().U32((1u << kFigureNodes) - 1).U32(0).U32(0).U32(0);
    c.U8(0).U8(kFigureNodes);
    controllers.push_back(c.Take());
  }
  const std::uint32_t controllerBase =
      AppendCreated(level, kFamilyGraphics, kKeyframeControllerClass, std::move(controllers));

  // Shake updaters, each a one-channel sway: the tufts' short shakes, the reeds' slow sways.
  kwn::KwnBytes tufts, reeds, still;
  tufts.NullRef().U32(kSpawnShakes).U32(kTuftSlots);
  for (std::uint32_t i = 0; i < kTuftSlots; ++i)
    tufts.Ref(AppendSwayShake(level, 1.2f, 25.0f, 2.5f + 0.2f * static_cast<float>(i)));
  reeds.NullRef().U32(kSpawnShakes | kSpawnLoops).U32(kReedSlots);
  for (std::uint32_t i = 0; i < kReedSlots; ++i)
    reeds.Ref(AppendSwayShake(level, 3.0f, 10.0f, 0.6f + 0.1f * static_cast<float>(i)));
  still.NullRef().U32(0).U32(0);
  level.Class(kFamilyGraphics, kShakePoolClass) = kwn::Created(3, 3, {tufts.Take(), reeds.Take(), still.Take()});
  std::vector<kwn::Bytes> fades;
  for (const auto& band : kGrassFade) fades.push_back(kwn::KwnBytes().F32(band[0]).F32(band[1]).Take());
  fades.push_back(kwn::KwnBytes().F32(kPlantFade[0]).F32(kPlantFade[1]).Take());
  level.Class(kFamilyGraphics, kFadeRangeClass) = kwn::Created(3, 3, std::move(fades));

  kwn::KwnBytes grassRecord, plantRecord;
  grassRecord.RefList({Family13(kShakePoolClass, 0), Family13(kShakePoolClass, 1)});
  grassRecord.RefList({Family13(kFadeRangeClass, 0), Family13(kFadeRangeClass, 1)});
  grassRecord.U32(0).NullRef().U32(0);
  plantRecord.RefList({Family13(kShakePoolClass, 2)}).RefList({Family13(kFadeRangeClass, 2)});
  plantRecord.U32(0).Ref(FigureRef(0)).U32(kPlantInstances);
  for (std::uint32_t i = 0; i < kPlantInstances; ++i)
    plantRecord.I32(1).Append(streams.m_Skeleton).Ref(KeyframeControllerRef(controllerBase + i)).F32(0.0f);
  level.Class(kFamilyGraphics, kSpawnPoolClass) = kwn::Created(2, 2, {grassRecord.Take(), plantRecord.Take()});

  // The spawn manager: both pools, the three shake pools, the hero's node as its mover.
  const std::vector<kwn::ClassEntry>& sceneNodes = level.m_Families[kFamilySceneNode];
  const bool hero = sceneNodes.size() > kMovableClass && sceneNodes[kMovableClass].m_u16Instances > 0;
  kwn::KwnBytes manager;
  manager.NullRef().NullRef().U32(kOpaque);
  manager.RefList({grassPool, plantPool});
  manager.RefList({Family13(kShakePoolClass, 0), Family13(kShakePoolClass, 1), Family13(kShakePoolClass, 2)});
  manager.U32(0);
  manager.RefList(hero ? std::vector<KwnObjectRef>{HeroNodeRef()} : std::vector<KwnObjectRef>{});
  level.Class(kFamilyGraphics, kSpawnManagerClass) = kwn::Fetched(1, {manager.Take()});

  // The blob shadow: its picture in the level's list, the tank geometry on a
  // node in sector 0 (after the plants), the service's record and figure 0's component.
  char name[32] = {};
  std::strncpy(name, kBlobPicture, sizeof name - 1);
  drawables->m_Pictures.push_back(
      kwn::KwnBytes().Raw(name, sizeof name).U32(0).U32(kBlobAddressClamp).U32(kBlobAddressClamp).Append(streams.m_BlobImage).Take());
  const std::uint32_t tankIndex = level.Class(kFamilyGeometry, kParticleGeometryClass).m_u16Instances;
  const KwnObjectRef tankRef = MakeKwnObjectRef(kFamilyGeometry, kParticleGeometryClass, tankIndex);
  const auto tankMaterial = static_cast<std::uint32_t>(drawables->m_Materials.size());
  drawables->m_Materials.push_back(kwn::KwnBytes().Ref(tankRef).U32(0).F32(50.0f).Take());
  kwn::KwnBytes tank;
  tank.NullRef().NullRef().U32(kTankRecord | (1u << kBlendShift) | kShadowPass);
  tank.NullRef().Ref(SampleExtraMaterialRef(tankMaterial)).NullRef().U32(0xFFFFFFFFu);
  tank.U8(1);  // fog
  tank.U32(0).U32(kGfxPTankMatrix | kGfxPTankColour | kGfxPTankVtx2TexCoords).U32(0).U32(kShadowRenderers);
  tank.F32(0.0f).F32(kGroundY).F32(10.0f).F32(40.0f);  // a sphere round the whole field
  tank.ShortString(kBlobPicture);
  AppendCreated(level, kFamilyGeometry, kParticleGeometryClass, {tank.Take()});

  kwn::KwnBytes holder;
  SpawnMatrix(holder, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  holder.Ref(SectorRootRef(0)).U32(0).U8(255).Ref(after).NullRef().Ref(tankRef).F32(1.0f);
  AppendCreated(level, kFamilySceneNode, kSceneNodeClass, {holder.Take()});

  kwn::KwnBytes service;
  service.U32(kShadowRenderers).U32(kShadowWaiting).Ref(shadowNodeRef).Ref(tankRef).ShortString(kBlobPicture);
  service.U8(1).F32(0.0f).F32(0.0f).F32(1.0f).F32(1.0f);
  service.U8(0).U8(0).F32(kShadowCameraLift);
  level.Class(kFamilyService, kShadowServiceClass) = kwn::Fetched(1, {service.Take()});

  // Width, length, fade height, minimum factor, maximum and fade distances,
  // colour, colour and turn speeds, kind 0, rectangle 0, not always shown, no smoothing.
  kwn::KwnBytes component;
  component.F32(2.0f).F32(3.0f).F32(3.0f).F32(0.3f).F32(40.0f).F32(25.0f);
  component.U8(0).U8(0).U8(0).U8(190).F32(2.0f).F32(1.0f);
  component.U8(0).U8(0).U8(0).U8(0);
  level.Class(kFamilyComponent, kShadowComponentClass) = kwn::Created(1, 1, {component.Take()});

  // The renderer lists the spawn manager after the renderables listed so far.
  return AppendGraphicRenderables(level, {SpawnManagerRef()});
}

}  // namespace sample
