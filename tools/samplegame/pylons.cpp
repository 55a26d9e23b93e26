#include "tools/samplegame/pylons.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "game/flow/sample_pylons.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_tank.h"
#include "render/geometry.h"
#include "tests/support/fx_writer.h"
#include "tests/support/logic_kwn_writer.h"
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

constexpr std::uint32_t kPylonOpaquePass = 5;
constexpr std::uint8_t kPylonColour[3] = {112, 116, 128};
constexpr std::uint32_t kPylonNodeHidden = 0x4;  // neither updated nor drawn until an effect shows it
// The arc: added in the translucent pass.
constexpr std::uint32_t kPylonArcRender = 12 | 2u << kGeometryBlendShift | kGeometryTranslucent;
// The glow's tank: added in the main stage's last blended pass.
constexpr std::uint32_t kPylonGlowRender = kGeometryNoAtomic | 14 | 2u << kGeometryBlendShift;
constexpr std::uint32_t kPylonGlowFormat =
    kGfxPTankPosition | kGfxPTankSize | kGfxPTank2DRotate | kGfxPTankColour | kGfxPTankConstVtx2TexCoords;
// The pylons' bolt, one for each of the hero sequence's three effects and two parry lines.
constexpr std::uint32_t kPylonBoltNodes = 6;
constexpr std::uint32_t kPylonParryFirstNode = 4;
constexpr std::uint32_t kPylonPictureClamp = 3;
constexpr const char* kPylonArcPicture = "pylonarc";
constexpr const char* kPylonGlowPicture = "pylonglow";
// The bolt's jagged line: its points' offsets across it, from the top (z = +0.5) down.
constexpr float kPylonBoltZigzag[] = {0.0f, 0.22f, -0.18f, 0.3f, -0.12f, 0.2f, -0.25f, 0.05f, 0.0f};
constexpr float kPylonBoltHalfWidth = 0.07f;

kwn::Bytes g_PylonBoxes[2];
kwn::Bytes g_PylonArc;
kwn::Bytes g_PylonBolt;
std::vector<kwn::Bytes> g_PylonPictures;
KwnObjectRef g_pylonGeometry[2] = {kKwnNullRef, kKwnNullRef};
KwnObjectRef g_pylonArcGeometry = kKwnNullRef;
KwnObjectRef g_pylonBoltGeometry[kPylonBoltNodes] = {};
KwnObjectRef g_pylonGlowTank = kKwnNullRef;
bool g_pylonsDrawn = false;
KwnObjectRef g_pylonArcNode = kKwnNullRef;
KwnObjectRef g_pylonBoltNodes[kPylonBoltNodes] = {};
KwnObjectRef g_pylonQuadNode = kKwnNullRef;
bool g_pylonsPlaced = false;

kwn::Bytes WritePylonBoxes() {
  for (int i = 0; i < 2; ++i) {
    const float half[3] = {kSamplePylonHalfWidth, 0.5f * kSamplePylonHeights[i], kSamplePylonHalfWidth};
    g_PylonBoxes[i] = ShadedBoxStream(half, half[1], kPylonColour);
  }
  return !g_PylonBoxes[0].empty() && !g_PylonBoxes[1].empty() ? kwn::Bytes{1} : kwn::Bytes{};
}

// The arc's picture: a strip of two frames along v, each a white-hot core fading to blue and
// to nothing at both edges across u (the ribbon's width); the second frame a little violet.
void PylonArcPixel(int x, int y, std::uint8_t* p) {
  const float d = std::fabs((static_cast<float>(x) + 0.5f) / 32.0f - 0.5f) * 2.0f;  // 0 middle, 1 edge
  const float core = (1.0f - d) * (1.0f - d);
  const bool second = y >= 16;
  p[0] = static_cast<std::uint8_t>(255.0f * core + (second ? 150.0f : 90.0f) * (1.0f - core));
  p[1] = static_cast<std::uint8_t>(255.0f * core + 150.0f * (1.0f - core));
  p[2] = 255;
  p[3] = static_cast<std::uint8_t>(255.0f * (1.0f - d));
}

// The glow's picture: a soft white disc fading out to its rim, with one dimmer arm so that the
// spin shows.
void PylonGlowPixel(int x, int y, std::uint8_t* p) {
  const float dx = (static_cast<float>(x) - 15.5f) / 16.0f, dy = (static_cast<float>(y) - 15.5f) / 16.0f;
  const float r = std::sqrt(dx * dx + dy * dy);
  const float a = r >= 1.0f ? 0.0f : (1.0f - r) * (1.0f - r);
  const bool arm = std::fabs(dy) < 0.12f && dx < 0.0f;
  p[0] = p[1] = p[2] = arm ? 150 : 255;
  p[3] = static_cast<std::uint8_t>(255.0f * std::fmin(1.0f, 1.4f * a));
}

// The arc's mesh: a vertex pair per ribbon point and per branch point, two triangles (given
// once per side) between neighbouring pairs, prelit white, in one material of the arc's
// picture. The node writes the positions and texture coordinates.
kwn::Bytes PylonArcMesh() {
  const int n = kPylonArcSegments, m = kPylonArcBranchSegments;
  const int vertices = 2 * (n + 1) + 2 * (m + 1);
  const int triangles = 4 * (n + m);
  GfxTexture* texture = GfxTextureCreate(nullptr);
  GfxMaterial* material = texture != nullptr ? GfxMaterialCreate() : nullptr;
  GfxGeometry* g = material != nullptr
                       ? GfxGeometryCreate(vertices, triangles,
                                           kGfxGeometryPositions | kGfxGeometryPrelit | kGfxGeometryTextured |
                                               kGfxGeometryModulateMaterialColour)
                       : nullptr;
  kwn::Bytes chunk;
  if (g != nullptr) {
    GfxTextureSetName(texture, kPylonArcPicture);
    GfxMaterialSetTexture(material, texture);
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
    for (int v = 0; v < vertices; ++v) {
      // A straight ribbon along z until the node first builds it.
      const int pair = v / 2;
      const float z = pair <= n ? -0.5f + static_cast<float>(pair) / static_cast<float>(n) : 0.0f;
      target->m_pVerts[v] = GfxV3d{(v % 2 == 0 ? 0.05f : -0.05f), 0.0f, z};
      g->m_pTexCoords[0][v] = GfxTexCoords{static_cast<float>(v % 2), 0.0f};
      g->m_pPreLitColours[v] = GfxRGBA{255, 255, 255, 255};
    }
    int t = 0;
    const auto strip = [&](int first, int segments) {
      for (int p = first; p < first + segments; ++p) {
        const int a = 2 * p, b = 2 * p + 1, c = 2 * p + 2, d = 2 * p + 3;
        for (const std::array<int, 3>& tri : {std::array<int, 3>{a, b, d}, std::array<int, 3>{a, d, b},
                                              std::array<int, 3>{a, d, c}, std::array<int, 3>{a, c, d}}) {
          GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], static_cast<std::uint16_t>(tri[0]),
                                         static_cast<std::uint16_t>(tri[1]), static_cast<std::uint16_t>(tri[2]));
          GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
        }
      }
    };
    strip(0, n);
    strip(n + 1, m);
    // The ribbon stays within a unit sphere of its middle (the node scales it to the span).
    target->m_BoundingCenter = GfxV3d{0.0f, 0.0f, 0.0f};
    target->m_fBoundingRadius = 1.0f;
    chunk = EffectsAtomicChunkBytes(g);
    GfxGeometryDestroy(g);
  }
  if (material != nullptr) GfxMaterialDestroy(material);
  if (texture != nullptr) GfxTextureRelease(texture);
  return chunk;
}

// The bolt: a jagged ribbon from z = +0.5 down to -0.5 in the x-z plane, a unit wide across x
// (the node scales it by the data's width and length), each triangle given once per side.
kwn::Bytes PylonBoltMesh() {
  std::vector<GfxV3d> vertices;
  std::vector<std::array<std::uint16_t, 3>> triangles;
  constexpr std::size_t kPoints = sizeof kPylonBoltZigzag / sizeof kPylonBoltZigzag[0];
  for (std::size_t i = 0; i < kPoints; ++i) {
    const float z = 0.5f - static_cast<float>(i) / static_cast<float>(kPoints - 1);
    const float x = kPylonBoltZigzag[i];
    const float w = i == 0 || i + 1 == kPoints ? 0.5f * kPylonBoltHalfWidth : kPylonBoltHalfWidth;
    vertices.push_back(GfxV3d{x - w, 0.0f, z});
    vertices.push_back(GfxV3d{x + w, 0.0f, z});
  }
  for (std::size_t i = 0; i + 1 < kPoints; ++i) {
    const auto a = static_cast<std::uint16_t>(2 * i), b = static_cast<std::uint16_t>(2 * i + 1);
    const auto c = static_cast<std::uint16_t>(2 * i + 2), d = static_cast<std::uint16_t>(2 * i + 3);
    triangles.push_back({a, b, d});
    triangles.push_back({a, d, b});
    triangles.push_back({a, d, c});
    triangles.push_back({a, c, d});
  }
  return MeshAtomicChunk(vertices, GfxRGBA{255, 255, 255, 255}, triangles);
}

bool AttachPylonWriterPlugins() {
  return GfxWorldPluginAttach() && GfxMaterialEffectsPluginAttach() && GfxParticleTankPluginAttach();
}

kwn::Bytes WritePylonEffects() {
  g_PylonPictures = {PictureEntry(kPylonArcPicture, kPylonPictureClamp, PylonArcPixel),
                     PictureEntry(kPylonGlowPicture, kPylonPictureClamp, PylonGlowPixel)};
  g_PylonArc = PylonArcMesh();
  g_PylonBolt = PylonBoltMesh();
  bool ok = !g_PylonArc.empty() && !g_PylonBolt.empty();
  for (const kwn::Bytes& picture : g_PylonPictures) ok = ok && !picture.empty();
  return ok ? kwn::Bytes{1} : kwn::Bytes{};
}

// A geometry record drawing `atomic` with its own plain material among the extra drawables.
KwnObjectRef PylonMesh(LevelDrawables* drawables, std::uint32_t renderFlags, const kwn::Bytes& atomic,
                       bool lastByte) {
  const auto index = static_cast<std::uint32_t>(drawables->m_Geometries.size());
  const KwnObjectRef ref = SampleExtraGeometryRef(index);
  const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
  drawables->m_Materials.push_back(kwn::KwnBytes().Ref(ref).U32(0).F32(50.0f).Take());
  kwn::KwnBytes record;
  record.NullRef().NullRef().U32(renderFlags);
  record.NullRef().Ref(SampleExtraMaterialRef(material)).NullRef().U32(0xFFFFFFFFu);
  record.U8(1).Append(atomic).U8(lastByte ? 1 : 0);
  drawables->m_Geometries.push_back(record.Take());
  return ref;
}

KwnObjectRef PylonPlainNode(std::uint32_t index) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, index); }

// A plain node's record: placed at `at` under sector 0's root, followed by `next`.
kwn::Bytes PylonPlainNodeRecord(const float* at, std::uint32_t flags, KwnObjectRef next, KwnObjectRef geometry) {
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  node.Ref(SectorRootRef(0)).U32(flags).U8(255).Ref(next).NullRef().Ref(geometry).F32(1.0f);
  return node.Take();
}

// The arc's data: 1.6 s, a bowed, jittered ribbon 0.24 wide rebuilt every 0.06 s, a branch 0.7
// long; the first picture frame; fading in within a few frames and out over the last half second.
kwn::Bytes PylonArcData() {
  kwn::KwnBytes out;
  kwn::FxDataHead(out, kSamplePylonArcKey);
  out.F32(kPylonArcLife).F32(0.12f).F32(0.22f).F32(0.06f);  // life, half width, jitter, interval
  out.F32(0.7f).F32(0.6f).F32(0.2f).F32(0.0f);              // branch length, width, jitter; life bias
  out.U8(1).F32(2000.0f).F32(510.0f);                       // frame, fade-in and fade-out speeds
  out.U8(0x4);                                              // the curve
  out.U32(3).F32(0.0f).F32(0.0f).F32(0.5f).F32(0.25f).F32(1.0f).F32(0.0f);
  return out.Take();
}

// The pylons' bolt: 0.7 s, 0.6 wide, kPylonBoltLength long, no random start; painted (the
// hook sets the option and the colour for each bolt).
kwn::Bytes PylonBoltData() {
  kwn::KwnBytes out;
  kwn::FxDataHead(out, kSamplePylonBoltKey);
  out.F32(kPylonBoltSeconds).F32(0.6f).F32(kPylonBoltLength).U8(0).F32(1.0f).U32(0xFFFFFFFFu);
  return out.Take();
}

// A parry line: short, 0.6 wide, stretched between the two points the hero sets.
kwn::Bytes ParryLineData() {
  kwn::KwnBytes out;
  kwn::FxDataHead(out, kSampleParryLineKey);
  out.F32(kParryLineSeconds).F32(0.6f).F32(1.0f).U8(0).F32(1.0f).U32(0xFFFFFFFFu);
  return out.Take();
}

// The glow: its picture, 1.1 square, half a turn a second, deep orange-red.
kwn::Bytes PylonGlowData() {
  kwn::KwnBytes out;
  kwn::FxDataHead(out, kSampleGlowKey);
  out.ShortString(kPylonGlowPicture).F32(1.1f).F32(1.1f).F32(3.14159265f);
  // Spin direction 1; no size jitter: a draw from the shared generator each frame would shift every
  // later draw of the level. Red 255, green 80, blue 50.
  out.U8(1).U8(0).F32(0.1f).U32(0xFF3250FFu);
  return out.Take();
}

}  // namespace

bool AddSamplePylonDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_pylonsDrawn = false;
  g_pylonsPlaced = false;
  const bool boxes = !WriteWithGraphicsEngine("pylons", AttachSkinnedWriterPlugins, WritePylonBoxes).empty();
  const bool effects = !WriteWithGraphicsEngine("pylon effects", AttachPylonWriterPlugins, WritePylonEffects).empty();
  if (!boxes || !effects || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the pylons could not be written\n");
    return false;
  }
  for (int i = 0; i < 2; ++i) g_pylonGeometry[i] = PylonMesh(drawables, kPylonOpaquePass, g_PylonBoxes[i], true);
  g_pylonArcGeometry = PylonMesh(drawables, kPylonArcRender, g_PylonArc, false);
  for (KwnObjectRef& bolt : g_pylonBoltGeometry) bolt = AddExtraMesh(drawables, g_PylonBolt, true);
  drawables->m_Pictures.insert(drawables->m_Pictures.end(), g_PylonPictures.begin(), g_PylonPictures.end());

  // The glow's tank: one particle, its place, size, turn and colour written by the quad node.
  const auto tankIndex =
      static_cast<std::uint32_t>(level.Class(kFamilyGeometry, kParticleGeometryClass).m_InstanceData.size());
  const KwnObjectRef tank = MakeKwnObjectRef(kFamilyGeometry, kParticleGeometryClass, tankIndex);
  const auto tankMaterial = static_cast<std::uint32_t>(drawables->m_Materials.size());
  drawables->m_Materials.push_back(kwn::KwnBytes().Ref(tank).U32(0).F32(50.0f).Take());
  kwn::KwnBytes tankRecord;
  tankRecord.NullRef().NullRef().U32(kPylonGlowRender);
  tankRecord.NullRef().Ref(SampleExtraMaterialRef(tankMaterial)).NullRef().U32(0xFFFFFFFFu);
  tankRecord.U8(0);  // drawn without the scene's fog
  tankRecord.U32(0x4000u).U32(kPylonGlowFormat).U32(0).U32(1);  // the whole texture as the window
  tankRecord.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
  tankRecord.F32(0.0f).F32(0.0f).F32(1.0f).F32(1.0f);
  tankRecord.ShortString("");  // the quad's data names the picture
  level.AppendCreated(kFamilyGeometry, kParticleGeometryClass, tankRecord.Take());
  g_pylonGlowTank = tank;

  for (kwn::Bytes& box : g_PylonBoxes) box.clear();
  g_PylonArc.clear();
  g_PylonBolt.clear();
  g_PylonPictures.clear();
  g_pylonsDrawn = true;
  return true;
}

bool AddSamplePylons(kwn::LevelFile& level) {
  g_pylonsPlaced = false;
  if (!g_pylonsDrawn) {
    std::fprintf(stderr, "samplegame: the pylons have no drawables\n");
    return false;
  }
  // Sector 0's children after the zone node: the two pylons, the arc's node, the bolts' nodes
  // and the glow's tank holder (hidden until their effects show them).
  kwn::ClassEntry& plain = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(plain.m_InstanceData.size());
  const KwnObjectRef after = InsertAfterZoneNode(level, PylonPlainNode(first));
  constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  std::uint32_t next = first + 1;
  for (int i = 0; i < 2; ++i)
    AppendInstance(plain, PylonPlainNodeRecord(kSamplePylonFeet[i], 0, PylonPlainNode(next++), g_pylonGeometry[i]));
  const std::uint32_t arcNode = next - 1;
  AppendInstance(plain, PylonPlainNodeRecord(kOrigin, kPylonNodeHidden, PylonPlainNode(next++), g_pylonArcGeometry));
  const std::uint32_t boltNodes = next - 1;
  for (KwnObjectRef bolt : g_pylonBoltGeometry)
    AppendInstance(plain, PylonPlainNodeRecord(kOrigin, kPylonNodeHidden, PylonPlainNode(next++), bolt));
  const std::uint32_t glowNode = next - 1;
  AppendInstance(plain, PylonPlainNodeRecord(kOrigin, kPylonNodeHidden, after, g_pylonGlowTank));

  // The arc: its data and one node on the arc's mesh.
  level.AppendCreated(kFamilyLogic, kPylonArcDataClass, PylonArcData());
  g_pylonArcNode = Logic(kPylonArcNodeClass, level.AppendCreated(kFamilyLogic, kPylonArcNodeClass,
                                                                 kwn::KwnBytes()
                                                                     .Ref(PylonPlainNode(arcNode))
                                                                     .U8(kPylonArcSegments)
                                                                     .U8(kPylonArcBranchSegments)
                                                                     .U8(kPylonArcFrames)
                                                                     .Take()));
  // The bolt: its data after the hero sequence's, and the lightning nodes (no animation set).
  level.AppendCreated(kFamilyLogic, kPylonLightningDataClass, PylonBoltData());
  if (level.AppendCreated(kFamilyLogic, kPylonLightningDataClass, ParryLineData()) != kParryLineDataIndex)
    std::fprintf(stderr, "samplegame: the parry lines' data is not where the heroes' records name it\n");
  for (std::uint32_t i = 0; i < kPylonBoltNodes; ++i)
    g_pylonBoltNodes[i] = Logic(
        kPylonLightningNodeClass,
        level.AppendCreated(kFamilyLogic, kPylonLightningNodeClass,
                            kwn::KwnBytes().Ref(PylonPlainNode(boltNodes + i)).NullRef().Take()));
  // The glow: its data and the quad node on the tank's holder.
  level.AppendCreated(kFamilyLogic, kPylonQuadDataClass, PylonGlowData());
  g_pylonQuadNode = Logic(kPylonQuadNodeClass, level.AppendCreated(kFamilyLogic, kPylonQuadNodeClass,
                                                                   kwn::KwnBytes().Ref(PylonPlainNode(glowNode)).Take()));

  // The detector box between the pylons (the hero's node is listed in sector 0), its entered
  // event tested against true by a trigger that tells the sample hook.
  const float centre[3] = {0.5f * (kSamplePylonFeet[0][0] + kSamplePylonFeet[1][0]), kSamplePylonFeet[0][1],
                           0.5f * (kSamplePylonFeet[0][2] + kSamplePylonFeet[1][2])};
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  const KwnObjectRef box = Logic(kGeometryClass, geometry.m_u16Created);
  AppendInstance(geometry, kwn::BoxRecord({centre[0] + kPylonBoxHalf[0], centre[1] + 2.0f * kPylonBoxHalf[1],
                                           centre[2] + kPylonBoxHalf[2]},
                                          {centre[0] - kPylonBoxHalf[0], centre[1] - 1.0f, centre[2] - kPylonBoxHalf[2]}));
  const std::uint32_t trigger = level.Class(kFamilyLogic, kTriggerClass).m_u16Created;
  if (trigger != kPylonTrigger) {
    std::fprintf(stderr, "samplegame: the pylons' trigger expects number %u, not %u\n", kPylonTrigger, trigger);
    return false;
  }
  const std::uint32_t event = level.Class(kFamilyLogic, kComparedClass).m_u16Created;
  const std::uint32_t comparator = level.Class(kFamilyLogic, kComparatorClass).m_u16Created;
  AppendHookMessageTrigger(level, trigger, event, comparator, kMsgSamplePylonArc, 0);
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  const std::uint32_t detector = detectors.m_u16Created;
  AppendInstance(detectors, kwn::EventDetectorRecord(1u << 5, box, Logic(kMovablesClass), 0, {}, {},
                                                      {Logic(kComparedClass, event)}));
  // Sector 0's sector detector runs it.
  if (!AppendSectorZeroDetector(level, Logic(kDetectorEventClass, detector))) {
    std::fprintf(stderr, "samplegame: the pylons' detector finds no sector detector list\n");
    return false;
  }
  g_pylonsPlaced = true;
  return true;
}

void AddSamplePylonFxEntries(kwn::FxServiceRecord* service) {
  if (service == nullptr || !g_pylonsPlaced) return;
  service->Add(MakeTypeId(kFamilyLogic, kPylonArcNodeClass), kSamplePylonArcKey, g_pylonArcNode);
  // The pylons' bolt, then one node under each of the hero sequence's keys (1 to 3).
  service->Add(MakeTypeId(kFamilyLogic, kPylonLightningNodeClass), kSamplePylonBoltKey, g_pylonBoltNodes[0]);
  for (std::uint32_t i = 1; i < kPylonParryFirstNode; ++i)
    service->Add(MakeTypeId(kFamilyLogic, kPylonLightningNodeClass), static_cast<std::uint8_t>(i), g_pylonBoltNodes[i]);
  for (std::uint32_t i = kPylonParryFirstNode; i < kPylonBoltNodes; ++i)
    service->Add(MakeTypeId(kFamilyLogic, kPylonLightningNodeClass), kSampleParryLineKey, g_pylonBoltNodes[i]);
  service->Add(MakeTypeId(kFamilyLogic, kPylonQuadNodeClass), kSampleGlowKey, g_pylonQuadNode);
}

}  // namespace sample
