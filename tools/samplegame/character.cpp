#include "tools/samplegame/character.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "tests/support/team_writer.h"
#include "tools/samplegame/crowd.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr int kFigures = 2;
constexpr int kFigureRingSides = 8;
constexpr int kFigureRings = 13;  // every quarter unit over three units
constexpr float kFigureRadius = 0.18f;
constexpr float kLampHalf = 0.2f;
// Where the figures stand: on the ground (y = -2.8) at the left of the view
// (the camera's +x is screen left), the blending one a little further back.
constexpr GfxV3d kFigurePlaces[kFigures] = {{3.7f, -2.8f, 6.0f}, {2.3f, -2.8f, 7.0f}};
// The colour ramp of each figure: foot, then head.
constexpr GfxRGBA kFigureColours[kFigures][2] = {{{200, 120, 40, 255}, {250, 230, 120, 255}},
                                                 {{40, 90, 200, 255}, {150, 220, 250, 255}}};
// The pose's sphere in the figure's space (radius, then centre, as the
// sector animation stores it).
constexpr float kFigureBounds[4] = {2.2f, 0.0f, 1.5f, 0.0f};

// Render flags: pass 5, opaque.
constexpr std::uint32_t kFigurePass = 5;
// Animated node flags: the record names an animation; one keyframe
// controller or a blender.
constexpr std::uint32_t kFigureSingle = 0x201;
constexpr std::uint32_t kFigureBlend = 0x401;
constexpr std::uint32_t kControllerEnabled = 0x20;
// The crowd's sway is the sector animation's third; the figures' controllers
// come first in the keyframe controllers' list.
constexpr std::uint32_t kCrowdSway = 2;
constexpr std::uint32_t kFigureControllers = 3;
constexpr std::uint32_t kCrowdPass = 6;

KwnObjectRef SkinGeometryRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyGeometry, kSkinGeometryClass, i); }
KwnObjectRef KeyframeRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyGraphics, kKeyframeControllerClass, i); }
KwnObjectRef BlenderRef() { return MakeKwnObjectRef(kFamilyGraphics, kBlenderControllerClass, 0); }
// The lamp follows the picture quad's node among the plain nodes.
KwnObjectRef LampRef() { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, 1); }
KwnObjectRef CloneRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kAnimatedCloneClass, i); }
KwnObjectRef CloneManagerRef() { return MakeKwnObjectRef(kFamilyGraphics, kCloneManagerClass, 0); }

GfxRGBA FigureMix(const GfxRGBA& a, const GfxRGBA& b, float t) {
  const auto channel = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(static_cast<float>(x) + t * (static_cast<float>(y) - x)));
  };
  return {channel(a.m_u8Red, b.m_u8Red), channel(a.m_u8Green, b.m_u8Green), channel(a.m_u8Blue, b.m_u8Blue), 255};
}

// Bone weights of a vertex at height y: mostly the bone of its segment,
// four weights spread over the bones near a joint.
void FigureWeights(float y, float* weights, std::uint32_t* indices) {
  const int segment = y >= 3.0f ? 2 : static_cast<int>(y);  // bones 1..3 own [0,1), [1,2), [2,3]
  const float fromJoint = std::fabs(y - std::round(y));
  const int joint = static_cast<int>(std::round(y));
  if (joint >= 1 && joint <= 2 && fromJoint < 0.3f) {
    const std::uint32_t below = static_cast<std::uint32_t>(joint), above = below + 1;
    const std::uint32_t far = joint == 1 ? 3u : 1u;
    const float w[4] = {0.4f, 0.35f, 0.15f, 0.1f};
    for (int k = 0; k < 4; ++k) weights[k] = w[k];
    *indices = below | above << 8 | far << 16;
    return;
  }
  weights[0] = 1.0f;
  weights[1] = weights[2] = weights[3] = 0.0f;
  *indices = static_cast<std::uint32_t>(segment + 1);
}

// Whether the tubes are lit by the level's light sets (the level has them).
bool g_bLitFigures = false;

// The tube: its prelit colours ramp from foot to head. Lit, the ramp is
// dimmed to a glow the light set's lights add to.
GfxGeometry* FigureTube(GfxMaterial* material, const GfxRGBA* ramp) {
  const int vertices = kFigureRings * kFigureRingSides;
  const int triangles = 2 * (kFigureRings - 1) * kFigureRingSides;
  const std::uint32_t lit = g_bLitFigures ? kGfxGeometryLight : 0u;
  GfxGeometry* g = GfxGeometryCreate(vertices, triangles, kGfxGeometryPositions | kGfxGeometryNormals |
                                                             kGfxGeometryPrelit | kGfxGeometryModulateMaterialColour | lit);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  for (int r = 0; r < kFigureRings; ++r) {
    for (int s = 0; s < kFigureRingSides; ++s) {
      const float a = 6.2831853f * static_cast<float>(s) / kFigureRingSides;
      const int v = r * kFigureRingSides + s;
      target->m_pVerts[v] = GfxV3d{kFigureRadius * std::cos(a), 0.25f * static_cast<float>(r), kFigureRadius * std::sin(a)};
      target->m_pNormals[v] = GfxV3d{std::cos(a), 0.0f, std::sin(a)};
      // Each ring a little darker on the sides turned away, so the tube reads round.
      const GfxRGBA ring = FigureMix(ramp[0], ramp[1], static_cast<float>(r) / (kFigureRings - 1));
      const float dark = g_bLitFigures ? 0.75f : 0.35f * (0.5f + 0.5f * std::sin(a));
      g->m_pPreLitColours[v] = FigureMix(ring, GfxRGBA{0, 0, 0, 255}, dark);
    }
  }
  int t = 0;
  for (int r = 0; r + 1 < kFigureRings; ++r) {
    for (int s = 0; s < kFigureRingSides; ++s) {
      const int a = r * kFigureRingSides + s, b = r * kFigureRingSides + (s + 1) % kFigureRingSides;
      const int c = a + kFigureRingSides, d = b + kFigureRingSides;
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], a, c, b);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], b, c, d);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
    }
  }
  GfxMorphTargetCalcBoundingSphere(target);
  if (GfxGeometryUnlock(g) == nullptr) {
    GfxGeometryDestroy(g);
    return nullptr;
  }
  // Node k stands at height k - 1 (the root and bone 1 at 0): skin-to-bone
  // k moves a vertex into that node's space.
  float weights[4 * kFigureRings * kFigureRingSides];
  std::uint32_t indices[kFigureRings * kFigureRingSides];
  for (int v = 0; v < vertices; ++v) FigureWeights(target->m_pVerts[v].y, &weights[4 * v], &indices[v]);
  GfxMatrix bones[kFigureNodes];
  for (int k = 0; k < kFigureNodes; ++k) {
    GfxMatrixSetIdentityRows(&bones[k]);
    bones[k].type = 0;
    bones[k].pad1 = bones[k].pad2 = bones[k].pad3 = 0;
    bones[k].pos = GfxV3d{0.0f, -static_cast<float>(k > 0 ? k - 1 : 0), 0.0f};
  }
  GfxSkin* skin = GfxSkinCreate(vertices, kFigureNodes, weights, indices, bones);
  if (skin == nullptr || GfxSkinGeometrySetSkin(g, skin) == nullptr) {
    if (skin != nullptr) GfxSkinDestroy(skin);
    GfxGeometryDestroy(g);
    return nullptr;
  }
  return g;
}

}  // namespace

GfxGeometry* PrelitBox(GfxMaterial* material, const GfxV3d& half, float lift, const GfxRGBA (&faceColours)[6]) {
  return PrelitBoxAt(material, half, GfxV3d{0.0f, lift, 0.0f}, faceColours);
}

GfxGeometry* PrelitBoxAt(GfxMaterial* material, const GfxV3d& half, const GfxV3d& offset,
                         const GfxRGBA (&faceColours)[6]) {
  GfxGeometry* g = GfxGeometryCreate(24, 12, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryPrelit |
                                                 kGfxGeometryModulateMaterialColour);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  // Per face: the normal, then the two directions its corners span.
  const GfxV3d faces[6][3] = {{{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
                              {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
                              {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}};
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const auto scaled = [&half](const GfxV3d& v, float k) { return GfxV3d{v.x * half.x * k, v.y * half.y * k, v.z * half.z * k}; };
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 4; ++k) {
      const int v = 4 * f + k;
      const GfxV3d n = scaled(faces[f][0], 1.0f);
      const GfxV3d a = scaled(faces[f][1], corners[k][0]);
      const GfxV3d b = scaled(faces[f][2], corners[k][1]);
      target->m_pVerts[v] = GfxV3d{n.x + a.x + b.x + offset.x, n.y + a.y + b.y + offset.y, n.z + a.z + b.z + offset.z};
      target->m_pNormals[v] = faces[f][0];
      g->m_pPreLitColours[v] = faceColours[f];
    }
    for (int t = 0; t < 2; ++t) {
      GfxTriangle* triangle = &g->m_pTriangles[2 * f + t];
      GfxGeometrySetTriangleVertices(g, triangle, static_cast<std::uint16_t>(4 * f),
                                     static_cast<std::uint16_t>(4 * f + 2 + t), static_cast<std::uint16_t>(4 * f + 1 + t));
      GfxGeometrySetTriangleMaterial(g, triangle, material);
    }
  }
  GfxMorphTargetCalcBoundingSphere(target);
  if (GfxGeometryUnlock(g) == nullptr) {
    GfxGeometryDestroy(g);
    return nullptr;
  }
  return g;
}

void ShadedFaceColours(const std::uint8_t* colour, GfxRGBA (&faceColours)[6]) {
  const float shade[6] = {0.8f, 0.9f, 0.85f, 0.75f, 1.0f, 0.6f};
  for (int f = 0; f < 6; ++f)
    faceColours[f] = GfxRGBA{static_cast<std::uint8_t>(colour[0] * shade[f]), static_cast<std::uint8_t>(colour[1] * shade[f]),
                             static_cast<std::uint8_t>(colour[2] * shade[f]), 255};
}

kwn::Bytes ShadedBoxStream(const float* half, float lift, const std::uint8_t* colour) {
  return AtomicStream([half, lift, colour](GfxMaterial* material) {
    GfxRGBA colours[6];
    ShadedFaceColours(colour, colours);
    return PrelitBox(material, GfxV3d{half[0], half[1], half[2]}, lift, colours);
  });
}

kwn::Bytes ShadedBoxStreamAt(const float* half, const float* offset, const std::uint8_t* colour) {
  return AtomicStream([half, offset, colour](GfxMaterial* material) {
    GfxRGBA colours[6];
    ShadedFaceColours(colour, colours);
    return PrelitBoxAt(material, GfxV3d{half[0], half[1], half[2]}, GfxV3d{offset[0], offset[1], offset[2]}, colours);
  });
}

namespace {

// The lamp: a box around the hand bone's tip, glowing yellow.
GfxGeometry* LampBox(GfxMaterial* material) {
  GfxRGBA glow[6];
  for (int f = 0; f < 6; ++f) glow[f] = GfxRGBA{255, static_cast<std::uint8_t>(200 + 10 * f), 40, 255};
  return PrelitBox(material, GfxV3d{kLampHalf, kLampHalf, kLampHalf}, 0.0f, glow);
}

// The atomic chunk (0x14) of a geometry made with a plain white material.
// The skeleton: a root frame carrying the four-node hierarchy.
kwn::Bytes FigureSkeletonChunk() {
  const std::int32_t flags[kFigureNodes] = {0, 0, 0, kGfxAnimNodePop};
  const std::int32_t ids[kFigureNodes] = {1, 2, 3, 4};
  return SkeletonStream(kFigureNodes, flags, ids);
}

// Keys at 0, 1 and 2 seconds for every node, in time order. The sway turns
// each bone about z by up to 20 degrees and back, alternating sides; the
// bow turns every bone 16 degrees the same way (to the screen's left) and back.
GfxAnimation* FigureAnimation(std::uint32_t which) {
  constexpr int kKeys = 3;
  GfxAnimation* animation = GfxAnimCreate(kGfxKeyframeTypeStandard, kKeys * kFigureNodes, 0, kFigureDuration);
  if (animation == nullptr) return nullptr;
  for (int k = 0; k < kKeys; ++k) {
    for (int n = 0; n < kFigureNodes; ++n) {
      auto* key = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, k * kFigureNodes + n));
      float degrees = 0.0f;
      if (k == 1 && n > 0) degrees = which == kFigureSway ? (n % 2 == 1 ? 20.0f : -20.0f) : -16.0f;
      const float half = 0.5f * degrees * 3.14159265f / 180.0f;
      key->m_Header.m_fTime = static_cast<float>(k);
      key->m_Header.m_pPrevious =
          k > 0 ? static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, (k - 1) * kFigureNodes + n)) : nullptr;
      key->m_afQuat[0] = 0.0f;
      key->m_afQuat[1] = 0.0f;
      key->m_afQuat[2] = std::sin(half);
      key->m_afQuat[3] = std::cos(half);
      key->m_afTranslation[0] = 0.0f;
      key->m_afTranslation[1] = n > 1 ? 1.0f : 0.0f;
      key->m_afTranslation[2] = 0.0f;
    }
  }
  return animation;
}

// The sector animation's record: both animations, each followed by the
// pose's bounds.
kwn::Bytes SectorAnimationRecord() {
  constexpr std::uint32_t kWhich[3] = {kFigureSway, kFigureBow, kCrowdSway};
  return KeyframeSectorAnimation(
      3, [&](int i) { return kWhich[i] == kCrowdSway ? SampleCrowdAnimation() : FigureAnimation(kWhich[i]); },
      [&](int i) { return kWhich[i] == kCrowdSway ? &kCrowdBounds[0] : &kFigureBounds[0]; });
}

kwn::KwnBytes& FigureMatrix(kwn::KwnBytes& out, const GfxV3d& at) {
  return out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(at.x).F32(
      at.y).F32(at.z).U32(0);
}

// A renderable node's head: matrix, parent, flags, bone, next sibling, first
// child, renderables, culling distance.
kwn::KwnBytes FigureNodeHead(const GfxV3d& at, KwnObjectRef parent, std::uint32_t flags, std::uint8_t bone,
                       KwnObjectRef next, KwnObjectRef renderables) {
  kwn::KwnBytes out;
  FigureMatrix(out, at).Ref(parent).U32(flags).U8(bone).Ref(next).NullRef();
  out.Ref(renderables).F32(1.0f);
  return out;
}

kwn::Bytes FigureRecord(std::uint32_t figure, const kwn::Bytes& skeleton, KwnObjectRef after) {
  const bool blend = figure == 1;
  const KwnObjectRef next = figure + 1 < kFigures ? FigureRef(figure + 1) : after;
  kwn::KwnBytes out = FigureNodeHead(kFigurePlaces[figure], SectorRootRef(0), blend ? kFigureBlend : kFigureSingle, 255,
                               next, SkinGeometryRef(figure));
  out.Ref(figure == 0 ? LampRef() : kKwnNullRef);  // bone children
  out.U32(kFigureSway);                              // list 0, the sway
  out.I32(1).Append(skeleton);
  out.U32((1u << kFigureNodes) - 1).U32(0).U32(0).U32(0);
  out.Ref(blend ? BlenderRef() : KeyframeRef(0));
  if (blend) out.Ref(BlenderRef());  // the blend driver's blender
  out.F32(1.0f);
  return out.Take();
}

kwn::KwnBytes ControllerHead(KwnObjectRef node) {
  kwn::KwnBytes out;
  out.U32(kControllerEnabled).Ref(node).NullRef();
  out.U32((1u << kFigureNodes) - 1).U32(0).U32(0).U32(0);
  out.U8(0).U8(kFigureNodes);
  return out;
}

kwn::Bytes SkinGeometryRecord(std::uint32_t figure, const kwn::Bytes& atomic, std::uint32_t material) {
  kwn::KwnBytes out;
  // Renderable head: no parent, the global light set when lit.
  out.NullRef().Ref(g_bLitFigures ? GlobalLightSetRef() : kKwnNullRef).U32(kFigurePass);
  // Lit, the material colour is the ramp's middle, so the lights keep the figure's hue.
  std::uint32_t colour = 0xFFFFFFFFu;
  if (g_bLitFigures) {
    const GfxRGBA mid = FigureMix(kFigureColours[figure][0], kFigureColours[figure][1], 0.5f);
    colour = mid.m_u8Red | (mid.m_u8Green << 8) | (mid.m_u8Blue << 16) | 0xFF000000u;
  }
  out.NullRef().Ref(SampleExtraMaterialRef(material)).NullRef().U32(colour);
  out.U8(1).Append(atomic);
  out.U8(1);
  return out.Take();
}

kwn::Bytes FigureMaterialRecord(KwnObjectRef geometry) {
  return kwn::KwnBytes().Ref(geometry).U32(0).F32(50.0f).Take();
}

struct FigureChunks {
  kwn::Bytes m_Skeleton;
  kwn::Bytes m_Tubes[kFigures];
  kwn::Bytes m_Lamp;
  kwn::Bytes m_Animations;
  kwn::Bytes m_CrowdTeam;
};

FigureChunks g_Chunks;

kwn::Bytes WriteFigureChunks() {
  g_Chunks = FigureChunks{};
  g_Chunks.m_Skeleton = FigureSkeletonChunk();
  for (int f = 0; f < kFigures; ++f)
    g_Chunks.m_Tubes[f] = AtomicStream([f](GfxMaterial* m) { return FigureTube(m, kFigureColours[f]); });
  g_Chunks.m_Lamp = AtomicStream(LampBox);
  g_Chunks.m_Animations = SectorAnimationRecord();
  g_Chunks.m_CrowdTeam = SampleCrowdTeamChunks(g_bLitFigures);
  bool ok = !g_Chunks.m_CrowdTeam.empty() && !g_Chunks.m_Skeleton.empty() && !g_Chunks.m_Lamp.empty() && !g_Chunks.m_Animations.empty();
  for (const kwn::Bytes& tube : g_Chunks.m_Tubes) ok = ok && !tube.empty();
  return ok ? kwn::Bytes{1} : kwn::Bytes{};
}

// The crowd: an animated clone per player in sector 0's child list after the
// figures (followed by what followed them), each playing the crowd's sway through its keyframe controller, and
// the clone manager's record binding the team's players to them; the
// renderer lists the manager among its renderables.
void AddCrowd(kwn::LevelFile& level, const kwn::Bytes& team, KwnObjectRef after) {
  std::vector<kwn::Bytes> clones;
  for (std::uint32_t p = 0; p < kCrowdPlayers; ++p) {
    const KwnObjectRef next = p + 1 < kCrowdPlayers ? CloneRef(p + 1) : after;
    kwn::KwnBytes out = FigureNodeHead(SampleCrowdPlace(static_cast<int>(p)), SectorRootRef(0), kFigureSingle, 255, next,
                                 kKwnNullRef);
    out.U32(kCrowdSway).NullRef().U32(0);  // animation, bone children, clone word
    out.Ref(KeyframeRef(kFigureControllers + p));
    out.U32((1u << kFigureNodes) - 1).U32(0).U32(0).U32(0);
    out.F32(1.0f);
    clones.push_back(out.Take());
  }
  level.Class(kFamilySceneNode, kAnimatedCloneClass) = kwn::Created(kCrowdPlayers, kCrowdPlayers, clones);

  // The crowd is lit by the level's global light set, when the level has one.
  const KwnObjectRef lights = LevelHasLights(level) ? GlobalLightSetRef() : kKwnNullRef;
  kwn::KwnBytes manager;
  manager.NullRef().Ref(lights).U32(kCrowdPass);
  manager.U32(kCrowdPlayers);
  for (int i = 0; i < 4; ++i) manager.U32(0);  // the 16 extra bytes
  manager.Ref(lights);                          // the light set, named again
  for (std::uint32_t p = 0; p < kCrowdPlayers; ++p) manager.Ref(CloneRef(p));
  manager.Append(team);
  for (std::uint32_t p = 0; p < kCrowdPlayers; ++p)
    manager.F32(kCrowdBounds[1]).F32(kCrowdBounds[2]).F32(kCrowdBounds[3]).F32(kCrowdBounds[0]);
  level.Class(kFamilyGraphics, kCloneManagerClass) = kwn::Fetched(1, {manager.Take()});
  level.Class(kFamilyManager, kGraphicManagerClass) =
      kwn::Fetched(1, {GraphicLevelRecord(level, {CloneManagerRef()})});
}

}  // namespace

kwn::Bytes AtomicStream(const std::function<GfxGeometry*(GfxMaterial*)>& make) {
  GfxMaterial* material = GfxMaterialCreate();
  if (material == nullptr) return {};
  GfxGeometry* geometry = make(material);
  GfxMaterialDestroy(material);
  GfxAtomic* atomic = geometry != nullptr ? GfxAtomicCreate() : nullptr;
  kwn::Bytes chunk;
  if (atomic != nullptr) {
    GfxAtomicSetGeometry(atomic, geometry, 0);
    chunk = teamw::Captured([atomic](GfxStream* stream) { return GfxAtomicStreamWriteSingle(atomic, stream) != nullptr; });
    GfxAtomicDestroy(atomic);
  }
  if (geometry != nullptr) GfxGeometryDestroy(geometry);
  return chunk;
}

kwn::Bytes FigureSkeletonStream() { return FigureSkeletonChunk(); }

kwn::Bytes SkeletonStream(std::int32_t count, const std::int32_t* flags, const std::int32_t* ids) {
  GfxFrame* root = GfxFrameCreate();
  if (root == nullptr) return {};
  GfxAnimHierarchy* hierarchy =
      GfxAnimHierarchyCreate(count, flags, ids, kGfxAnimHierarchyLocalSpace, sizeof(GfxInterpKeyframe));
  kwn::Bytes chunk;
  if (hierarchy != nullptr && GfxFrameSetAnimHierarchy(root, hierarchy)) {
    GfxFrameList list{};
    if (GfxFrameListMake(&list, root) != nullptr) {
      chunk = teamw::Captured([&list](GfxStream* stream) { return GfxFrameListStreamWrite(&list, stream) != nullptr; });
      GfxFrameListRelease(&list);
    }
  } else if (hierarchy != nullptr) {
    GfxAnimHierarchyDestroy(hierarchy);
  }
  GfxFrameDestroyHierarchy(root);
  return chunk;
}

kwn::Bytes FigureTubeStream(GfxRGBA foot, GfxRGBA head) {
  const GfxRGBA ramp[2] = {foot, head};
  return AtomicStream([&ramp](GfxMaterial* m) { return FigureTube(m, ramp); });
}

void SetLampFirstChild(kwn::LevelFile& level, KwnObjectRef child) {
  // FigureNodeHead: matrix, parent, flags, bone, next sibling, then the first child.
  constexpr std::size_t kFirstChildAt = 64 + 4 + 4 + 1 + 4;
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  if (nodes.m_InstanceData.size() < 2 || nodes.m_InstanceData[1].size() < kFirstChildAt + 4) return;
  std::memcpy(nodes.m_InstanceData[1].data() + kFirstChildAt, &child, 4);
}

bool AddSampleFigures(kwn::LevelFile& level, LevelDrawables* drawables, bool crowd) {
  g_bLitFigures = LevelHasLights(level);
  if (WriteWithGraphicsEngine("figures", AttachSkinnedWriterPlugins, WriteFigureChunks).empty()) return false;
  const FigureChunks chunks = std::move(g_Chunks);
  g_Chunks = FigureChunks{};

  // The lamp's geometry and material, then each figure's material.
  const std::uint32_t lampGeometry = static_cast<std::uint32_t>(drawables->m_Geometries.size());
  const std::uint32_t lampMaterial = static_cast<std::uint32_t>(drawables->m_Materials.size());
  kwn::KwnBytes lamp;
  lamp.NullRef().NullRef().U32(kFigurePass);
  lamp.NullRef().Ref(SampleExtraMaterialRef(lampMaterial)).NullRef().U32(0xFFFFFFFFu);
  lamp.U8(1).Append(chunks.m_Lamp).U8(1);
  drawables->m_Geometries.push_back(lamp.Take());
  drawables->m_Materials.push_back(FigureMaterialRecord(SampleExtraGeometryRef(lampGeometry)));
  // Figure 0's hand carries the lamp's light, after the lamp among its bone
  // children, so the light moves with the sway; and the hand's hot spot.
  const KwnObjectRef lampLight =
      g_bLitFigures ? AddFigureLight(level, FigureRef(0), kFigureHandBone) : kKwnNullRef;
  if (g_bLitFigures) AddHandHotSpot(level, FigureRef(0), kFigureHandBone);
  std::vector<kwn::Bytes> figures, skins;
  // What followed the zone node (the light leaves) follows the figures, or the crowd after them.
  const KwnObjectRef after = LevelHasLights(level) ? LightLeafRef(0) : kKwnNullRef;
  for (std::uint32_t f = 0; f < kFigures; ++f) {
    const std::uint32_t material = static_cast<std::uint32_t>(drawables->m_Materials.size());
    drawables->m_Materials.push_back(FigureMaterialRecord(SkinGeometryRef(f)));
    skins.push_back(SkinGeometryRecord(f, chunks.m_Tubes[f], material));
    figures.push_back(FigureRecord(f, chunks.m_Skeleton, crowd ? CloneRef(0) : after));
  }
  level.Class(kFamilySceneNode, kAnimatedNodeClass) = kwn::Created(kFigures, kFigures, figures);
  level.Class(kFamilyGeometry, kSkinGeometryClass) = kwn::Created(kFigures, kFigures, skins);
  // The lamp hangs beside the hand, a bone length up the top bone.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  if (nodes.m_u16Instances != 1) {
    std::fprintf(stderr, "samplegame: the figures need the picture's quad node first\n");
    return false;
  }
  nodes = kwn::Created(2, 2,
                       {nodes.m_InstanceData[0], FigureNodeHead({0.25f, 1.0f, 0.0f}, FigureRef(0), 0, kFigureHandBone,
                                                          lampLight, SampleExtraGeometryRef(lampGeometry))
                                                     .Take()});

  // Controllers: figure 0's keyframe controller, figure 1's two sides and
  // their blender.
  std::vector<kwn::Bytes> keyframes = {ControllerHead(FigureRef(0)).Take(), ControllerHead(FigureRef(1)).Take(),
                                        ControllerHead(FigureRef(1)).Take()};
  if (crowd) {
    for (std::uint32_t p = 0; p < kCrowdPlayers; ++p) keyframes.push_back(ControllerHead(CloneRef(p)).Take());
    AddCrowd(level, chunks.m_CrowdTeam, after);
  }
  const auto controllers = static_cast<std::uint16_t>(keyframes.size());
  level.Class(kFamilyGraphics, kKeyframeControllerClass) = kwn::Created(controllers, controllers, keyframes);
  kwn::KwnBytes blender = ControllerHead(FigureRef(1));
  blender.Ref(KeyframeRef(1)).Ref(KeyframeRef(2)).F32(0.0f);
  level.Class(kFamilyGraphics, kBlenderControllerClass) = kwn::Created(1, 1, {blender.Take()});

  level.Class(kFamilyGraphics, kSectorAnimationClass) = kwn::Created(1, 1, {chunks.m_Animations});
  level.Class(kFamilyGraphics, kAnimationManagerClass) =
      kwn::Fetched(1, {kwn::KwnBytes().U32(1).Ref(MakeKwnObjectRef(kFamilyGraphics, kSectorAnimationClass, 0)).Take()});
  // The figures follow the zone node in sector 0's child list.
  level.Class(kFamilySceneNode, kZoneNodeClass).m_InstanceData = {ZoneNodeRecord(FigureRef(0))};
  return true;
}

}  // namespace sample

namespace sample {

namespace {
std::uint8_t ShadedChannel(std::uint8_t channel, float k) {
  const float v = static_cast<float>(channel) * k;
  return static_cast<std::uint8_t>(v > 255.0f ? 255.0f : v);
}
}  // namespace

GfxGeometry* SkinnedBoxBody(GfxMaterial* material, GfxRGBA colour, const SkinBox* boxes, int boxCount,
                            const GfxV3d* bindPlaces, int bones) {
  const int vertices = 24 * boxCount;
  GfxGeometry* g = GfxGeometryCreate(vertices, 12 * boxCount, kGfxGeometryPositions | kGfxGeometryNormals |
                                                                  kGfxGeometryPrelit | kGfxGeometryModulateMaterialColour);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  // Per face: the normal, then the two directions its corners span.
  const GfxV3d faces[6][3] = {{{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
                              {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
                              {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}};
  const float faceShade[6] = {0.7f, 0.85f, 0.8f, 0.65f, 1.0f, 0.5f};
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  std::vector<float> weights(4 * static_cast<std::size_t>(vertices), 0.0f);
  std::vector<std::uint32_t> indices(static_cast<std::size_t>(vertices), 0);
  for (int b = 0; b < boxCount; ++b) {
    const SkinBox& box = boxes[b];
    for (int f = 0; f < 6; ++f) {
      const auto scaled = [&box](const GfxV3d& v, float k) {
        return GfxV3d{v.x * box.half.x * k, v.y * box.half.y * k, v.z * box.half.z * k};
      };
      const float k = box.shade * faceShade[f];
      const GfxRGBA lit{ShadedChannel(colour.m_u8Red, k), ShadedChannel(colour.m_u8Green, k),
                        ShadedChannel(colour.m_u8Blue, k), 255};
      for (int c = 0; c < 4; ++c) {
        const int v = 24 * b + 4 * f + c;
        const GfxV3d n = scaled(faces[f][0], 1.0f), a = scaled(faces[f][1], corners[c][0]),
                     d = scaled(faces[f][2], corners[c][1]);
        target->m_pVerts[v] = GfxV3d{box.centre.x + n.x + a.x + d.x, box.centre.y + n.y + a.y + d.y,
                                     box.centre.z + n.z + a.z + d.z};
        target->m_pNormals[v] = faces[f][0];
        g->m_pPreLitColours[v] = lit;
        weights[4 * static_cast<std::size_t>(v)] = 1.0f;
        indices[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>(box.bone);
      }
      for (int t = 0; t < 2; ++t) {
        GfxTriangle* triangle = &g->m_pTriangles[12 * b + 2 * f + t];
        const int first = 24 * b + 4 * f;
        GfxGeometrySetTriangleVertices(g, triangle, static_cast<std::uint16_t>(first),
                                       static_cast<std::uint16_t>(first + 2 + t), static_cast<std::uint16_t>(first + 1 + t));
        GfxGeometrySetTriangleMaterial(g, triangle, material);
      }
    }
  }
  GfxMorphTargetCalcBoundingSphere(target);
  if (GfxGeometryUnlock(g) == nullptr) {
    GfxGeometryDestroy(g);
    return nullptr;
  }
  // Skin-to-bone: the bone's rest place taken away.
  std::vector<GfxMatrix> inverse(static_cast<std::size_t>(bones));
  for (int k = 0; k < bones; ++k) {
    GfxMatrix& m = inverse[static_cast<std::size_t>(k)];
    GfxMatrixSetIdentityRows(&m);
    m.type = 0;
    m.pad1 = m.pad2 = m.pad3 = 0;
    m.pos = GfxV3d{-bindPlaces[k].x, -bindPlaces[k].y, -bindPlaces[k].z};
  }
  GfxSkin* skin = GfxSkinCreate(vertices, bones, weights.data(), indices.data(), inverse.data());
  if (skin == nullptr || GfxSkinGeometrySetSkin(g, skin) == nullptr) {
    if (skin != nullptr) GfxSkinDestroy(skin);
    GfxGeometryDestroy(g);
    return nullptr;
  }
  return g;
}

GfxAnimation* KeyframeAnimation(int bones, float duration, const std::function<void(float, BoneKey*)>& keysAt) {
  constexpr int kKeys = 9;
  constexpr float kPi = 3.14159265f;
  GfxAnimation* animation = GfxAnimCreate(kGfxKeyframeTypeStandard, kKeys * bones, 0, duration);
  if (animation == nullptr) return nullptr;
  const auto keyAt = [animation, bones](int k, int n) {
    return static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, k * bones + n));
  };
  std::vector<BoneKey> keys(static_cast<std::size_t>(bones));
  for (int k = 0; k < kKeys; ++k) {
    const float t = static_cast<float>(k) / (kKeys - 1);
    for (BoneKey& key : keys) key = BoneKey{};
    keysAt(t, keys.data());
    for (int n = 0; n < bones; ++n) {
      const BoneKey& bone = keys[static_cast<std::size_t>(n)];
      GfxStandardKeyframe* key = keyAt(k, n);
      const float half = 0.5f * bone.degrees * kPi / 180.0f;
      key->m_Header.m_fTime = t * duration;
      key->m_Header.m_pPrevious = k > 0 ? &keyAt(k - 1, n)->m_Header : nullptr;
      const bool aboutZ = bone.aboutZ && !bone.aboutY;
      key->m_afQuat[0] = bone.aboutY || aboutZ ? 0.0f : std::sin(half);
      key->m_afQuat[1] = bone.aboutY ? std::sin(half) : 0.0f;
      key->m_afQuat[2] = aboutZ ? std::sin(half) : 0.0f;
      key->m_afQuat[3] = std::cos(half);
      key->m_afTranslation[0] = bone.at.x;
      key->m_afTranslation[1] = bone.at.y;
      key->m_afTranslation[2] = bone.at.z;
    }
  }
  return animation;
}

kwn::Bytes KeyframeSectorAnimation(int count, const std::function<GfxAnimation*(int)>& make,
                                   const std::function<const float*(int)>& boundsOf) {
  kwn::KwnBytes out;
  out.U32(static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    GfxAnimation* animation = make(i);
    if (animation == nullptr) return {};
    const kwn::Bytes chunk =
        teamw::Captured([animation](GfxStream* stream) { return GfxAnimStreamWrite(animation, stream) != nullptr; });
    GfxAnimDestroy(animation);
    if (chunk.empty()) return {};
    out.Append(chunk);
    const float* bounds = boundsOf(i);
    for (int v = 0; v < 4; ++v) out.F32(bounds[v]);
  }
  return out.Take();
}

kwn::Bytes KeyframeSectorAnimation(int count, const std::function<GfxAnimation*(int)>& make, const float (&bounds)[4]) {
  return KeyframeSectorAnimation(count, make, [&bounds](int) { return &bounds[0]; });
}

}  // namespace sample
