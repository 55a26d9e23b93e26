#include "tools/samplegame/pressure_plate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "gfx/core/math_types.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tests/support/fx_writer.h"
#include "tests/support/logic_kwn_writer.h"
#include "tools/samplegame/camera_effects.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/clump.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kPlatePass = 5;  // opaque
constexpr std::uint32_t kPlateHiddenFlag = 0x4;
constexpr std::uint8_t kPlateColour[3] = {120, 118, 130};
// The pie's rim: this many vertices round it (the fan's centre is the first).
constexpr std::uint32_t kPlateRimVertices = 33;
constexpr float kPlateZoneHeight = 2.0f, kPlateZoneMargin = 0.1f;
constexpr std::uint16_t kPlateMsgShow = 0x996, kPlateMsgHide = 0x997;

kwn::Bytes g_PlateBox, g_PlatePie, g_PlateBack;
std::uint32_t g_plateGeometry = 0;
KwnObjectRef g_platePieGeometry = kKwnNullRef;
bool g_plateDrawn = false;
std::uint32_t g_plateNode = 0;
bool g_platePlaced = false;
KwnObjectRef g_plateGauge = kKwnNullRef;

// An atomic of prelit, textured vertices in one plain material, each triangle given once per side.
kwn::Bytes PlateTexturedMesh(const std::vector<GfxV3d>& vertices, const std::vector<GfxTexCoords>& uvs,
                             const std::vector<std::array<std::uint16_t, 3>>& triangles, const GfxRGBA& colour) {
  GfxMaterial* material = GfxMaterialCreate();
  if (material == nullptr) return {};
  const auto count = static_cast<std::int32_t>(vertices.size());
  GfxGeometry* g = GfxGeometryCreate(count, static_cast<std::int32_t>(2 * triangles.size()),
                                     kGfxGeometryPositions | kGfxGeometryPrelit | kGfxGeometryTextured |
                                         kGfxGeometryModulateMaterialColour);
  kwn::Bytes chunk;
  if (g != nullptr) {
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
    // A plain atomic (not the material-effects pipeline's): unlit and prelit, it takes the
    // geometry's colour, which is how the gauge colours its pie.
    if (GfxAtomic* atomic = GfxGeometryUnlock(g) != nullptr ? GfxAtomicCreate() : nullptr) {
      GfxAtomicSetGeometry(atomic, g, 0);
      chunk = AtomicChunkBytes(atomic);
      GfxAtomicDestroy(atomic);
    }
    GfxGeometryDestroy(g);
  }
  GfxMaterialDestroy(material);
  return chunk;
}

// The pie: a fan of unit radius in the x-y plane (the gauge fills it each frame), and its back,
// a dark quad a little larger and a little behind it (the gauge turns its +z toward the eye).
kwn::Bytes WritePlateGauge() {
  std::vector<GfxV3d> vertices{{0.0f, 0.0f, 0.0f}};
  std::vector<GfxTexCoords> uvs{{0.5f, 0.5f}};
  std::vector<std::array<std::uint16_t, 3>> triangles;
  for (std::uint32_t k = 0; k < kPlateRimVertices; ++k) {
    const float t = 6.2831853f * static_cast<float>(k) / static_cast<float>(kPlateRimVertices - 1);
    vertices.push_back({std::sin(t), std::cos(t), 0.0f});
    uvs.push_back({(std::sin(t) + 1.0f) * 0.5f, 0.5f - std::cos(t) * 0.5f});
    if (k > 0) triangles.push_back({0, static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(k + 1)});
  }
  g_PlatePie = PlateTexturedMesh(vertices, uvs, triangles, GfxRGBA{255, 255, 255, 255});
  constexpr float kBack = 1.15f, kBehind = -0.02f;
  g_PlateBack = PlateTexturedMesh({{-kBack, -kBack, kBehind}, {kBack, -kBack, kBehind}, {kBack, kBack, kBehind},
                                   {-kBack, kBack, kBehind}},
                                  {{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}}, {{0, 1, 2}, {0, 2, 3}},
                                  GfxRGBA{40, 40, 55, 255});
  g_PlateBox = ShadedBoxStream(kPlateHalf, 0.0f, kPlateColour);
  if (g_PlatePie.empty() || g_PlateBack.empty() || g_PlateBox.empty()) return {};
  return g_PlatePie;
}

KwnObjectRef PlateNodeRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, g_plateNode + i); }

}  // namespace

bool AddSamplePlateDrawables(LevelDrawables* drawables) {
  g_plateDrawn = false;
  g_platePlaced = false;
  const bool written = !WriteWithGraphicsEngine("pressure plate", AttachSkinnedWriterPlugins, WritePlateGauge).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the pressure plate could not be written\n");
    return false;
  }
  g_plateGeometry = AddStreamDrawable(drawables, kPlatePass, g_PlateBox);
  // The pie names its back as the next geometry of the branch's node.
  const KwnObjectRef pie = AddExtraMesh(drawables, g_PlatePie, true);
  const KwnObjectRef back = AddExtraMesh(drawables, g_PlateBack, true);
  kwn::Bytes& pieRecord = drawables->m_Geometries.at(drawables->m_Geometries.size() - 2);
  const kwn::Bytes backRef = kwn::KwnBytes().Ref(back).Take();
  std::copy(backRef.begin(), backRef.end(), pieRecord.begin() + 12);
  g_platePieGeometry = pie;
  g_PlateBox.clear();
  g_PlatePie.clear();
  g_PlateBack.clear();
  g_plateDrawn = true;
  return true;
}

bool SamplePlateDrawn() { return g_plateDrawn; }

bool AddSamplePlateNodes(kwn::LevelFile& level) {
  if (!g_plateDrawn || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the pressure plate's nodes have no drawables or no scene\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  g_plateNode = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const KwnObjectRef after = InsertAfterZoneNode(level, PlateNodeRef(0));
  const auto add = [&](const float* at, std::uint32_t flags, KwnObjectRef next, KwnObjectRef geometry) {
    // Matrix, parent, flags, no bone, next sibling, no child, geometry, culling distance.
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
    node.Ref(SectorRootRef(0)).U32(flags).U8(255).Ref(next).NullRef().Ref(geometry).F32(1.0f);
    AppendInstance(nodes, node.Take());
  };
  const float gaugeAt[3] = {kPlateAt[0], kPlateAt[1] + kPlateGaugeHeight, kPlateAt[2]};
  add(kPlateAt, 0, PlateNodeRef(1), SampleExtraGeometryRef(g_plateGeometry));
  add(gaugeAt, kPlateHiddenFlag, after, g_platePieGeometry);
  // The gauge: its data (full at the start, fading in over 0.3 s and out over 0.6 s, red when
  // empty to green when full) and its node on the branch.
  kwn::KwnBytes data;
  kwn::FxDataHead(data, kPlateFxKey);
  data.NullRef().F32(kPlateAt[0]).F32(kPlateAt[1]).F32(kPlateAt[2]);
  data.F32(kPlateSeconds).F32(0.3f).F32(0.6f).F32(kPlateGaugeHeight);
  data.U32(1).U32(2).F32(0.0f).U32(0xFF2020E0u).F32(1.0f).U32(0xFF20E040u);
  data.F32(0.45f).F32(1.0f).F32(40.0f).U8(0);
  g_plateGauge =
      Logic(kCounterFxDataClass, level.AppendCreated(kFamilyLogic, kCounterFxDataClass, data.Take()));
  kwn::KwnBytes node;
  node.Ref(PlateNodeRef(1)).Ref(PlateNodeRef(1)).NullRef().NullRef().ShortString("").ShortString("");
  node.U32(3).F32(0.0f).F32(0.0f).F32(0.1f).F32(0.35f).F32(0.25f).F32(0.0f).F32(0.25f);
  level.Class(kFamilyLogic, kCounterNodeFxClass) = kwn::Created(1, 1, {node.Take()});

  g_platePlaced = true;
  return true;
}

bool AddSamplePlate(kwn::LevelFile& level, KwnObjectRef next) {
  if (!g_platePlaced) {
    std::fprintf(stderr, "samplegame: the pressure plate has no nodes\n");
    return false;
  }
  // The zone: a box over the plate, a detector of its own that no sector runs (the activator
  // tests its shape).
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  const KwnObjectRef box = Logic(kGeometryClass, geometry.m_u16Created);
  const float reach[2] = {kPlateHalf[0] + kPlateZoneMargin, kPlateHalf[2] + kPlateZoneMargin};
  AppendInstance(geometry, kwn::BoxRecord({kPlateAt[0] + reach[0], kPlateAt[1] + kPlateZoneHeight, kPlateAt[2] + reach[1]},
                                          {kPlateAt[0] - reach[0], kPlateAt[1] - 1.0f, kPlateAt[2] - reach[1]}));
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  const KwnObjectRef zone = Logic(kDetectorEventClass, detectors.m_u16Created);
  AppendInstance(detectors, kwn::EventDetectorRecord(0, box, Logic(kMovablesClass), 0));

  // The counter: 10 s, no loop limit; the counter service lists it after the others.
  kwn::ClassEntry& counters = level.Class(kFamilyLogic, kTimeCounterClass);
  const KwnObjectRef counter = Logic(kTimeCounterClass, counters.m_u16Created);
  AppendInstance(counters, kwn::TimeCounterRecord(kPlateSeconds, 0, {}, {}));
  std::vector<KwnObjectRef> times;
  for (std::uint32_t i = 0; i < counters.m_u16Created; ++i) times.push_back(Logic(kTimeCounterClass, i));
  level.Class(kFamilyService, kCounterServiceClass) =
      kwn::Fetched(1, {kwn::CounterServiceRecord({IntegerCounterRef()}, times)});

  // The true and false lists' events, each tested against true by a trigger telling the counter.
  if (level.Class(kFamilyLogic, kTriggerClass).m_u16Created != kPlateTrigger) {
    std::fprintf(stderr, "samplegame: the pressure plate's triggers expect number %u, not %u\n", kPlateTrigger,
                 level.Class(kFamilyLogic, kTriggerClass).m_u16Created);
    return false;
  }
  KwnObjectRef events[2];
  const std::uint16_t messages[2] = {kPlateMsgShow, kPlateMsgHide};
  for (std::uint32_t i = 0; i < 2; ++i) events[i] = AppendNextMessageTrigger(level, PlateCounterDisplayRef(), messages[i], 1);

  // The hooks: the activator (hero 0, the current hero among the leading ones, at least one),
  // then the counter with display (a time counter).
  kwn::KwnBytes activator;
  activator.Append(kwn::HookRecord({0, 0, PlateCounterDisplayRef()}, kKwnNullRef, kKwnNullRef, PlateNodeRef(0)));
  activator.F32(kPlateAt[0]).F32(kPlateAt[1]).F32(kPlateAt[2]).Ref(zone);
  activator.U32(0).U32(1).Ref(events[0]).U32(1).Ref(events[1]);
  activator.NullRef().U8(1).U8(3).U8(0).U32(1);
  level.Class(kFamilyHook, kHeroActivatorClass) = kwn::Created(1, 1, {activator.Take()});
  kwn::KwnBytes display;
  display.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, PlateNodeRef(0)));
  display.Ref(counter).Ref(g_plateGauge).U32(0).U8(0);
  level.Class(kFamilyHook, kCounterDisplayClass) = kwn::Created(1, 1, {display.Take()});
  return true;
}

void AddSamplePlateFxEntries(kwn::FxServiceRecord* service) {
  if (service == nullptr || !g_platePlaced) return;
  service->Add(MakeTypeId(kFamilyLogic, kCounterNodeFxClass), kPlateFxKey, PlateGaugeNodeRef());
}

}  // namespace sample
