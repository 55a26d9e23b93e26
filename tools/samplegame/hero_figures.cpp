#include "tools/samplegame/hero_figures.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "render/anim_controller.h"
#include "tests/support/team_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/heroes.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

// The skeleton, depth first: the hips carry the body (which carries both
// arms) and both legs.
enum Bone : int { kHips, kBody, kArmL, kArmR, kLegL, kLegR, kBones };
// Each bone's place in the figure's rest pose (feet at 0, +z in front).
constexpr GfxV3d kBindPlaces[kBones] = {{0.0f, 0.85f, 0.0f},  {0.0f, 0.85f, 0.0f}, {0.28f, 1.4f, 0.0f},
                                        {-0.28f, 1.4f, 0.0f}, {0.11f, 0.85f, 0.0f}, {-0.11f, 0.85f, 0.0f}};
constexpr std::uint32_t kAnimationList = 1;  // the animation manager's list of the heroes' animations
constexpr std::uint32_t kOpaquePass = 5;
constexpr std::uint32_t kBlendNode = 0x400;  // a blender through a blend driver; no animation of its own
constexpr std::uint32_t kControllerEnabled = 0x20;
constexpr std::uint32_t kAllBones = (1u << kBones) - 1;
constexpr std::uint32_t kFirstHeroBlender = 1;  // after figure 1's
// The pose's sphere (radius, then centre) in the figure's space.
constexpr float kHeroBounds[4] = {1.6f, 0.0f, 1.0f, 0.0f};
constexpr GfxRGBA kHeroColours[kHeroCount] = {{220, 80, 50, 255}, {70, 180, 80, 255}, {70, 110, 220, 255}};

constexpr KwnObjectRef SkinRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyGeometry, kSkinGeometryClass, i); }
constexpr KwnObjectRef KeyframeRef(std::uint32_t i) {
  return MakeKwnObjectRef(kFamilyGraphics, kKeyframeControllerClass, i);
}

// ---------------------------------------------------------------- body

struct BodyBox {
  Bone bone;
  GfxV3d centre, half;
  float shade;  // of the hero's colour
};
constexpr BodyBox kBoxes[] = {
    {kHips, {0.0f, 0.85f, 0.0f}, {0.19f, 0.08f, 0.12f}, 0.6f},   {kBody, {0.0f, 1.15f, 0.0f}, {0.2f, 0.27f, 0.12f}, 1.0f},
    {kBody, {0.0f, 1.58f, 0.0f}, {0.13f, 0.14f, 0.13f}, 1.3f},   {kBody, {0.0f, 1.58f, 0.16f}, {0.05f, 0.04f, 0.05f}, 0.4f},
    {kArmL, {0.28f, 1.12f, 0.0f}, {0.06f, 0.28f, 0.06f}, 0.85f}, {kArmR, {-0.28f, 1.12f, 0.0f}, {0.06f, 0.28f, 0.06f}, 0.85f},
    {kLegL, {0.11f, 0.44f, 0.0f}, {0.08f, 0.41f, 0.08f}, 0.7f},  {kLegR, {-0.11f, 0.44f, 0.0f}, {0.08f, 0.41f, 0.08f}, 0.7f},
    {kLegL, {0.11f, 0.04f, 0.06f}, {0.08f, 0.04f, 0.12f}, 0.45f}, {kLegR, {-0.11f, 0.04f, 0.06f}, {0.08f, 0.04f, 0.12f}, 0.45f},
};
constexpr int kBoxCount = static_cast<int>(sizeof(kBoxes) / sizeof(kBoxes[0]));

std::uint8_t Shaded(std::uint8_t channel, float k) {
  const float v = static_cast<float>(channel) * k;
  return static_cast<std::uint8_t>(v > 255.0f ? 255.0f : v);
}

// The boxes in one skinned geometry, each vertex on its box's bone alone,
// each face lit in advance by its facing (the top brightest).
GfxGeometry* HeroBody(GfxMaterial* material, GfxRGBA colour) {
  const int vertices = 24 * kBoxCount;
  GfxGeometry* g = GfxGeometryCreate(vertices, 12 * kBoxCount, kGfxGeometryPositions | kGfxGeometryNormals |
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
  for (int b = 0; b < kBoxCount; ++b) {
    const BodyBox& box = kBoxes[b];
    for (int f = 0; f < 6; ++f) {
      const auto scaled = [&box](const GfxV3d& v, float k) {
        return GfxV3d{v.x * box.half.x * k, v.y * box.half.y * k, v.z * box.half.z * k};
      };
      const float k = box.shade * faceShade[f];
      const GfxRGBA lit{Shaded(colour.m_u8Red, k), Shaded(colour.m_u8Green, k), Shaded(colour.m_u8Blue, k), 255};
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
  GfxMatrix bones[kBones];
  for (int k = 0; k < kBones; ++k) {
    GfxMatrixSetIdentityRows(&bones[k]);
    bones[k].type = 0;
    bones[k].pad1 = bones[k].pad2 = bones[k].pad3 = 0;
    bones[k].pos = GfxV3d{-kBindPlaces[k].x, -kBindPlaces[k].y, -kBindPlaces[k].z};
  }
  GfxSkin* skin = GfxSkinCreate(vertices, kBones, weights.data(), indices.data(), bones);
  if (skin == nullptr || GfxSkinGeometrySetSkin(g, skin) == nullptr) {
    if (skin != nullptr) GfxSkinDestroy(skin);
    GfxGeometryDestroy(g);
    return nullptr;
  }
  return g;
}

kwn::Bytes HeroSkeletonChunk() {
  // Hips (children follow), body (pushes the hips for the legs), left arm
  // (a sibling follows), right arm (back to the hips), left leg, right leg.
  const std::int32_t flags[kBones] = {0, kGfxAnimNodePush, kGfxAnimNodePush | kGfxAnimNodePop, kGfxAnimNodePop,
                                      kGfxAnimNodePush | kGfxAnimNodePop, kGfxAnimNodePop};
  const std::int32_t ids[kBones] = {1, 2, 3, 4, 5, 6};
  return SkeletonStream(kBones, flags, ids);
}

// ---------------------------------------------------------------- animations

// A pose: the hips' lift, then each bone's turn about x in degrees (a
// positive turn swings a limb backwards and leans the body forwards).
struct Pose {
  float lift = 0.0f;
  float body = 0.0f, armL = 0.0f, armR = 0.0f, legL = 0.0f, legR = 0.0f;
  float back = 0.0f;  // how far the hips stand behind the hero's place
};
using PoseAt = Pose (*)(float t);  // t from 0 to 1 over the animation

constexpr float kPi = 3.14159265f;
float Wave(float t) { return std::sin(2.0f * kPi * t); }
float Ease(float t) { return 0.5f - 0.5f * std::cos(kPi * t); }

Pose Idle(float t) { return {0.01f * Wave(t), 2.0f * Wave(t), -4.0f * Wave(t), 4.0f * Wave(t), 0.0f, 0.0f}; }
Pose Fidget(float t) {
  const float up = std::sin(kPi * t);
  return {0.0f, -3.0f * up, 0.0f, -150.0f * up + 20.0f * std::sin(6.0f * kPi * t) * up, 0.0f, 0.0f};
}
Pose Turn(float t) { return {0.0f, 0.0f, 10.0f * Wave(t), -10.0f * Wave(t), -15.0f * Wave(t), 15.0f * Wave(t)}; }
Pose Walk(float t) {
  const float s = Wave(t);
  return {0.03f * std::fabs(std::cos(2.0f * kPi * t)) - 0.03f, 4.0f, 25.0f * s, -25.0f * s, -30.0f * s, 30.0f * s};
}
Pose Run(float t) {
  const float s = Wave(t);
  return {0.07f * std::fabs(std::cos(2.0f * kPi * t)) - 0.07f, 14.0f, 50.0f * s, -50.0f * s, -55.0f * s, 55.0f * s};
}
Pose Brake(float t) {
  const float k = std::sin(kPi * t);
  return {-0.1f * k, -15.0f * k, -30.0f * k, -30.0f * k, -35.0f * k, 10.0f * k};
}
Pose TakeOff(float t) { return {-0.15f * (1.0f - t), 8.0f, -60.0f * t, -60.0f * t, -40.0f * t, 20.0f * t}; }
Pose Apex(float t) { return {0.0f, 8.0f, -60.0f - 40.0f * t, -60.0f - 40.0f * t, -40.0f + 20.0f * t, 20.0f}; }
Pose Fall(float t) {
  const float s = Wave(t);
  return {0.0f, 0.0f, -100.0f + 10.0f * s, -100.0f - 10.0f * s, -20.0f + 8.0f * s, 20.0f - 8.0f * s};
}
Pose LandStanding(float t) {
  const float k = 1.0f - Ease(t);
  return {-0.25f * k, 15.0f * k, -30.0f * k, -30.0f * k, -30.0f * k, -30.0f * k};
}
Pose LandRunning(float t) {
  const float k = 1.0f - Ease(t);
  return {-0.15f * k, 12.0f, 30.0f * k, -30.0f * k, -40.0f * k, 30.0f * k};
}
Pose Teeter(float t) {
  const float s = Wave(t);
  return {0.0f, -10.0f * s, -90.0f + 60.0f * s, -90.0f - 60.0f * s, 0.0f, 0.0f};
}
// Hanging, the figure lowered so that its hands are on the ledge's top.
constexpr float kHangLift = -0.5f;
Pose Grab(float t) { return {kHangLift * Ease(t), 0.0f, -150.0f - 25.0f * t, -150.0f - 25.0f * t, 10.0f * t, 5.0f * t}; }
Pose Hang(float t) { return {kHangLift, 0.0f, -175.0f, -175.0f, 8.0f + 4.0f * Wave(t), 5.0f - 4.0f * Wave(t)}; }
Pose Shimmy(float t) {
  const float s = Wave(t);
  return {kHangLift + 0.03f * s, 0.0f, -175.0f + 8.0f * s, -175.0f - 8.0f * s, 10.0f * s, -10.0f * s};
}
Pose SideJump(float t) {
  const float up = std::sin(kPi * t);
  return {kHangLift + 0.1f * up, 0.0f, -175.0f + 20.0f * up, -175.0f + 20.0f * up, -20.0f * up, -20.0f * up};
}
// The climb up starts where the hero hung: a ledge's depth (1.5) under
// and its gap plus a radius (0.8) behind its place on top.
Pose Climb(float t) {
  const float k = Ease(t);
  return {(kHangLift - 1.5f) * (1.0f - k), 30.0f * std::sin(kPi * t), -175.0f + 175.0f * k, -175.0f + 175.0f * k,
          -80.0f * std::sin(kPi * t), -40.0f * std::sin(kPi * t), 0.8f * (1.0f - k)};
}
// A pull that cannot climb: the body heaves and sinks back.
Pose Pull(float t) {
  const float up = std::sin(kPi * t);
  return {kHangLift + 0.2f * up, 10.0f * up, -175.0f + 30.0f * up, -175.0f + 30.0f * up, -30.0f * up, -10.0f * up};
}
// From standing on the top down to where the hands take the edge.
Pose Drop(float t) {
  const float k = Ease(t);
  return {-0.6f * k, 20.0f * k, -60.0f * k, -60.0f * k, -70.0f * k, -70.0f * k};
}

// Knocked out: thrown down on the back while sliding (31), settling flat (93),
// then lying still, breathing (94).
constexpr float kLyingLift = -0.72f;
Pose KnockDown(float t) {
  const float k = Ease(t);
  return {kLyingLift * k, -85.0f * k, -70.0f * k, -70.0f * k, -80.0f * k, -70.0f * k, 0.3f * k};
}
Pose SettleFlat(float t) {
  const float k = Ease(t);
  return {kLyingLift, -85.0f - 3.0f * k, -70.0f - 50.0f * k, -70.0f - 50.0f * k, -80.0f - 5.0f * k, -70.0f - 15.0f * k,
          0.3f};
}
Pose LieStill(float t) {
  const float s = Wave(t);
  return {kLyingLift + 0.01f * s, -88.0f + 1.5f * s, -120.0f, -120.0f, -85.0f, -85.0f, 0.3f};
}

struct HeroAnimation {
  PoseAt pose;
  float duration;
  // The animation numbers it stands at (the state's base plus offsets), -1 ends.
  std::int16_t numbers[8];
};
// The numbers: fidget 0, idle 5, turn 6, walking 7-9 (and the class below
// it, 4), running 10-15, brake 16, the two jumps' phases from 17 (take-off,
// turn to fall, falling, standing and running landings), the teeter and hop
// back 29-30, the ledge from 73 (grab, hang, shimmy both ways and its stop,
// side jumps, their landing, both corners, a pull that cannot climb, climb
// higher and up, down from the top to the edge), the knock-out 31, 93 and 94.
const HeroAnimation kHeroAnimations[] = {
    {Fidget, 2.0f, {0, -1}},
    {Idle, 2.0f, {5, -1}},
    {Turn, 0.5f, {6, -1}},
    {Walk, 1.0f, {4, 7, 8, 9, -1}},
    {Run, 0.6f, {10, 11, 12, 13, 14, 15, -1}},
    {Brake, 0.4f, {16, -1}},
    {TakeOff, 0.3f, {17, 22, -1}},
    {Apex, 0.3f, {18, 23, -1}},
    {Fall, 0.6f, {19, 24, -1}},
    {LandStanding, 0.3f, {20, 25, -1}},
    {LandRunning, 0.3f, {21, 26, -1}},
    {Teeter, 1.0f, {29, 30, -1}},
    {Grab, 0.3f, {73, -1}},
    {Hang, 2.0f, {74, 77, 78, 81, 82, -1}},
    {Shimmy, 0.8f, {75, 76, 83, 84, 85, 86, -1}},
    {SideJump, 0.5f, {79, 80, -1}},
    {Pull, 0.6f, {87, -1}},
    {Climb, 0.8f, {88, 89, -1}},
    {Drop, 0.4f, {90, -1}},
    {KnockDown, 0.6f, {31, -1}},
    {SettleFlat, 0.5f, {93, -1}},
    {LieStill, 2.0f, {94, -1}},
};
constexpr int kHeroAnimationCount = static_cast<int>(sizeof(kHeroAnimations) / sizeof(kHeroAnimations[0]));

void SetKey(GfxStandardKeyframe* key, float time, GfxStandardKeyframe* previous, float degrees, const GfxV3d& at) {
  const float half = 0.5f * degrees * kPi / 180.0f;
  key->m_Header.m_fTime = time;
  key->m_Header.m_pPrevious = previous ? &previous->m_Header : nullptr;
  key->m_afQuat[0] = std::sin(half);
  key->m_afQuat[1] = 0.0f;
  key->m_afQuat[2] = 0.0f;
  key->m_afQuat[3] = std::cos(half);
  key->m_afTranslation[0] = at.x;
  key->m_afTranslation[1] = at.y;
  key->m_afTranslation[2] = at.z;
}

// Nine keys per bone at equal times, in time order.
GfxAnimation* MakeAnimation(const HeroAnimation& which) {
  constexpr int kKeys = 9;
  GfxAnimation* animation = GfxAnimCreate(kGfxKeyframeTypeStandard, kKeys * kBones, 0, which.duration);
  if (animation == nullptr) return nullptr;
  const auto keyAt = [animation](int k, int n) {
    return static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, k * kBones + n));
  };
  for (int k = 0; k < kKeys; ++k) {
    const float t = static_cast<float>(k) / (kKeys - 1);
    const Pose p = which.pose(t);
    const float turns[kBones] = {0.0f, p.body, p.armL, p.armR, p.legL, p.legR};
    for (int n = 0; n < kBones; ++n) {
      // Each bone's place relative to its parent's.
      GfxV3d at = kBindPlaces[n];
      if (n == kHips) {
        at.y += p.lift;
        at.z -= p.back;
      }
      if (n == kBody) at = GfxV3d{0.0f, 0.0f, 0.0f};
      if (n == kArmL || n == kArmR) at = GfxV3d{kBindPlaces[n].x, kBindPlaces[n].y - kBindPlaces[kBody].y, 0.0f};
      if (n == kLegL || n == kLegR) at = GfxV3d{kBindPlaces[n].x, 0.0f, 0.0f};
      SetKey(keyAt(k, n), t * which.duration, k > 0 ? keyAt(k - 1, n) : nullptr, turns[n], at);
    }
  }
  return animation;
}

// The sector animation's record: every animation followed by the pose's bounds.
kwn::Bytes HeroSectorAnimation() {
  kwn::KwnBytes out;
  out.U32(kHeroAnimationCount);
  for (const HeroAnimation& which : kHeroAnimations) {
    GfxAnimation* animation = MakeAnimation(which);
    if (animation == nullptr) return {};
    const kwn::Bytes chunk =
        teamw::Captured([animation](GfxStream* stream) { return GfxAnimStreamWrite(animation, stream) != nullptr; });
    GfxAnimDestroy(animation);
    if (chunk.empty()) return {};
    out.Append(chunk);
    for (float v : kHeroBounds) out.F32(v);
  }
  return out.Take();
}

struct HeroChunks {
  kwn::Bytes m_Skeleton;
  kwn::Bytes m_Bodies[kHeroCount];
  kwn::Bytes m_Animations;
};
HeroChunks g_HeroChunks;

kwn::Bytes WriteHeroChunks() {
  g_HeroChunks = HeroChunks{};
  g_HeroChunks.m_Skeleton = HeroSkeletonChunk();
  bool ok = !g_HeroChunks.m_Skeleton.empty();
  for (std::uint32_t i = 0; i < kHeroCount; ++i) {
    const GfxRGBA colour = kHeroColours[i];
    g_HeroChunks.m_Bodies[i] = AtomicStream([colour](GfxMaterial* m) { return HeroBody(m, colour); });
    ok = ok && !g_HeroChunks.m_Bodies[i].empty();
  }
  g_HeroChunks.m_Animations = HeroSectorAnimation();
  return ok && !g_HeroChunks.m_Animations.empty() ? kwn::Bytes{1} : kwn::Bytes{};
}

kwn::KwnBytes ControllerHead(KwnObjectRef node) {
  kwn::KwnBytes out;
  out.U32(kControllerEnabled).Ref(node).NullRef();
  out.U32(kAllBones).U32(0).U32(0).U32(0);
  out.U8(0).U8(kBones);
  return out;
}

}  // namespace

KwnObjectRef HeroFigureRef(std::uint32_t i) {
  return MakeKwnObjectRef(kFamilySceneNode, kAnimatedNodeClass, kHeroFigureFirstNode + i);
}
KwnObjectRef HeroLayerBlenderRef(std::uint32_t i) {
  return MakeKwnObjectRef(kFamilyGraphics, kBlenderControllerClass, kFirstHeroBlender + i);
}
KwnObjectRef HeroAnimationTableRef() { return MakeKwnObjectRef(kFamilyDictionary, 1, 0); }

bool AddSampleHeroAnimationTable(kwn::LevelFile& level) {
  kwn::ClassEntry& tables = level.Class(kFamilyDictionary, 1);
  if (!tables.m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the heroes' animation table is to be the level's first\n");
    return false;
  }
  std::uint32_t entries[kHeroAnimationColumns];
  for (std::uint32_t& entry : entries) entry = kNoAnimationRef;
  for (int a = 0; a < kHeroAnimationCount; ++a)
    for (const std::int16_t n : kHeroAnimations[a].numbers) {
      if (n < 0) break;
      entries[n] = kAnimationList << 24 | static_cast<std::uint32_t>(a);
    }
  kwn::KwnBytes table;
  table.U32(1).U32(kHeroAnimationColumns);
  for (const std::uint32_t entry : entries) table.U32(entry);
  table.U32(0).U8(0);
  tables = kwn::Created(1, 1, {table.Take()});
  return true;
}

bool AddSampleHeroFigures(kwn::LevelFile& level, LevelDrawables* drawables) {
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kAnimatedNodeClass);
  kwn::ClassEntry& blenders = level.Class(kFamilyGraphics, kBlenderControllerClass);
  kwn::ClassEntry& manager = level.Class(kFamilyGraphics, kAnimationManagerClass);
  if (nodes.m_InstanceData.size() != kHeroFigureFirstNode || blenders.m_InstanceData.size() != kFirstHeroBlender ||
      manager.m_InstanceData.size() != 1 || level.Class(kFamilyGraphics, kSectorAnimationClass).m_InstanceData.size() != kAnimationList) {
    std::fprintf(stderr, "samplegame: the heroes' figures need the sample figures first\n");
    return false;
  }
  if (WriteWithGraphicsEngine("hero figures", AttachSkinnedWriterPlugins, WriteHeroChunks).empty()) return false;
  const HeroChunks chunks = std::move(g_HeroChunks);
  g_HeroChunks = HeroChunks{};

  // The heroes' animations: the manager's second list.
  level.AppendCreated(kFamilyGraphics, kSectorAnimationClass, chunks.m_Animations);
  kwn::KwnBytes lists;
  lists.U32(2).Ref(MakeKwnObjectRef(kFamilyGraphics, kSectorAnimationClass, 0));
  lists.Ref(MakeKwnObjectRef(kFamilyGraphics, kSectorAnimationClass, kAnimationList));
  manager = kwn::Fetched(1, {lists.Take()});

  // The heroes follow figure 1 in sector 0's child list (what followed it
  // follows them): the sample's figure tick drives the first blending figure
  // it finds, which must stay figure 1.
  kwn::Bytes& figureOne = nodes.m_InstanceData[1];
  constexpr std::size_t kNextAt = 64 + 4 + 4 + 1;  // matrix, parent, flags, bone
  KwnObjectRef after = kKwnNullRef;
  std::memcpy(&after, figureOne.data() + kNextAt, sizeof after);
  const KwnObjectRef first = HeroFigureRef(0);
  std::memcpy(figureOne.data() + kNextAt, &first, sizeof first);
  for (std::uint32_t i = 0; i < kHeroCount; ++i) {
    const KwnObjectRef figure = HeroFigureRef(i);
    // The body: its skinned geometry, unlit, and its material.
    const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
    const auto skinIndex = static_cast<std::uint32_t>(level.Class(kFamilyGeometry, kSkinGeometryClass).m_InstanceData.size());
    drawables->m_Materials.push_back(kwn::KwnBytes().Ref(SkinRef(skinIndex)).U32(0).F32(50.0f).Take());
    kwn::KwnBytes skin;
    skin.NullRef().NullRef().U32(kOpaquePass);
    skin.NullRef().Ref(SampleExtraMaterialRef(material)).NullRef().U32(0xFFFFFFFFu);
    skin.U8(1).Append(chunks.m_Bodies[i]).U8(1);
    level.AppendCreated(kFamilyGeometry, kSkinGeometryClass, skin.Take());

    // The main layer: a blender over two keyframe controllers.
    const std::uint32_t sideA = level.AppendCreated(kFamilyGraphics, kKeyframeControllerClass, ControllerHead(figure).Take());
    const std::uint32_t sideB = level.AppendCreated(kFamilyGraphics, kKeyframeControllerClass, ControllerHead(figure).Take());
    kwn::KwnBytes blender = ControllerHead(figure);
    blender.Ref(KeyframeRef(sideA)).Ref(KeyframeRef(sideB)).F32(0.0f);
    level.AppendCreated(kFamilyGraphics, kBlenderControllerClass, blender.Take());

    // The node: matrix (the hero places it), sector 0's root, flags, no bone,
    // the next hero's node (the last one what followed the zone node), no
    // children, the body, culling distance; no bone children, the skeleton,
    // every bone, the blender, the node's own blend driver unused, speed.
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(-50.0f).F32(0.5f).F32(0.0f).U32(0);
    node.Ref(SectorRootRef(0)).U32(kBlendNode).U8(255).Ref(i + 1 < kHeroCount ? HeroFigureRef(i + 1) : after);
    node.NullRef().Ref(SkinRef(skinIndex)).F32(1.0f);
    node.NullRef();
    node.I32(1).Append(chunks.m_Skeleton);
    node.U32(kAllBones).U32(0).U32(0).U32(0);
    node.Ref(HeroLayerBlenderRef(i)).NullRef().F32(1.0f);
    level.AppendCreated(kFamilySceneNode, kAnimatedNodeClass, node.Take());
  }
  return true;
}

}  // namespace sample
