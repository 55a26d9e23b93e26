#include "tools/samplegame/hero_figures.h"

#include <algorithm>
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
#include "tests/support/hero_writer.h"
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
constexpr std::uint32_t kControllerPartial = 0x8;  // moves only the bones of its mask
constexpr std::uint32_t kAllBones = (1u << kBones) - 1;
constexpr std::uint32_t kArmBones = (1u << kArmL) | (1u << kArmR);
constexpr std::uint32_t kFirstHeroBlender = 1;  // after figure 1's
// The pose's sphere (radius, then centre) in the figure's space.
constexpr float kHeroBounds[4] = {1.6f, 0.0f, 1.0f, 0.0f};
constexpr GfxRGBA kHeroColours[kHeroCount] = {{220, 80, 50, 255}, {70, 180, 80, 255}, {70, 110, 220, 255}};

constexpr KwnObjectRef SkinRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyGeometry, kSkinGeometryClass, i); }
constexpr KwnObjectRef KeyframeRef(std::uint32_t i) {
  return MakeKwnObjectRef(kFamilyGraphics, kKeyframeControllerClass, i);
}

// ---------------------------------------------------------------- body

using BodyBox = SkinBox;
constexpr BodyBox kBoxes[] = {
    {kHips, {0.0f, 0.85f, 0.0f}, {0.19f, 0.08f, 0.12f}, 0.6f},   {kBody, {0.0f, 1.15f, 0.0f}, {0.2f, 0.27f, 0.12f}, 1.0f},
    {kBody, {0.0f, 1.58f, 0.0f}, {0.13f, 0.14f, 0.13f}, 1.3f},   {kBody, {0.0f, 1.58f, 0.16f}, {0.05f, 0.04f, 0.05f}, 0.4f},
    {kArmL, {0.28f, 1.12f, 0.0f}, {0.06f, 0.28f, 0.06f}, 0.85f}, {kArmR, {-0.28f, 1.12f, 0.0f}, {0.06f, 0.28f, 0.06f}, 0.85f},
    {kLegL, {0.11f, 0.44f, 0.0f}, {0.08f, 0.41f, 0.08f}, 0.7f},  {kLegR, {-0.11f, 0.44f, 0.0f}, {0.08f, 0.41f, 0.08f}, 0.7f},
    {kLegL, {0.11f, 0.04f, 0.06f}, {0.08f, 0.04f, 0.12f}, 0.45f}, {kLegR, {-0.11f, 0.04f, 0.06f}, {0.08f, 0.04f, 0.12f}, 0.45f},
};
constexpr int kBoxCount = static_cast<int>(sizeof(kBoxes) / sizeof(kBoxes[0]));

}  // namespace

// The boxes in one skinned geometry, each vertex on its box's bone alone.
GfxGeometry* HeroBody(GfxMaterial* material, GfxRGBA colour) {
  return SkinnedBoxBody(material, colour, kBoxes, kBoxCount, kBindPlaces, kBones);
}

kwn::Bytes HeroSkeletonChunk() {
  // Hips (children follow), body (pushes the hips for the legs), left arm
  // (a sibling follows), right arm (back to the hips), left leg, right leg.
  const std::int32_t flags[kBones] = {0, kGfxAnimNodePush, kGfxAnimNodePush | kGfxAnimNodePop, kGfxAnimNodePop,
                                      kGfxAnimNodePush | kGfxAnimNodePop, kGfxAnimNodePop};
  const std::int32_t ids[kBones] = {1, 2, 3, 4, 5, 6};
  return SkeletonStream(kBones, flags, ids);
}

namespace {

// ---------------------------------------------------------------- animations

// A pose: the hips' lift, then each bone's turn about x in degrees (a
// positive turn swings a limb backwards and leans the body forwards).
struct Pose {
  float lift = 0.0f;
  float body = 0.0f, armL = 0.0f, armR = 0.0f, legL = 0.0f, legR = 0.0f;
  float back = 0.0f;  // how far the hips stand behind the hero's place
  float side = 0.0f;  // the body's sideways tilt in degrees (in place of its forward lean when set)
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
// A stride cycle: the hips bob down by `bob` twice a cycle, the body leans `lean` degrees forward,
// the arms swing `arms` degrees and the legs `legs` degrees against them.
Pose Stride(float t, float bob, float lean, float arms, float legs) {
  const float s = Wave(t);
  return {bob * std::fabs(std::cos(2.0f * kPi * t)) - bob, lean, arms * s, -arms * s, -legs * s, legs * s};
}
Pose Walk(float t) { return Stride(t, 0.03f, 4.0f, 25.0f, 30.0f); }
Pose Run(float t) { return Stride(t, 0.07f, 14.0f, 50.0f, 55.0f); }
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

// Sliding down a slope: low, leaning back, arms out for balance.
Pose SlideStart(float t) {
  const float k = Ease(t);
  return {-0.3f * k, -20.0f * k, -70.0f * k, -70.0f * k, -50.0f * k, 20.0f * k};
}
Pose Slide(float t) {
  const float s = Wave(t);
  return {-0.3f, -20.0f, -70.0f + 10.0f * s, -70.0f - 10.0f * s, -50.0f, 20.0f};
}
// The launched slide's slow step: a sweep of the arms with the legs apart.
Pose SpecialSlow(float t) {
  const float up = std::sin(kPi * t);
  return {0.05f * up, 10.0f * up, -120.0f * up, -120.0f * up, -20.0f * up, 20.0f * up};
}
// Ready to fight: crouched a little, fists up in front.
Pose CombatStance(float t) {
  const float s = Wave(t);
  return {-0.08f + 0.02f * s, 10.0f, -80.0f + 5.0f * s, -80.0f - 5.0f * s, -20.0f, 15.0f};
}
// The attack combo's steps: a jab with each arm, a kick, both fists down.
Pose JabLeft(float t) {
  const float k = std::sin(kPi * t);
  return {-0.05f, 15.0f * k, -80.0f - 10.0f * k, -60.0f, -15.0f, 10.0f};
}
Pose JabRight(float t) {
  const float k = std::sin(kPi * t);
  return {-0.05f, 15.0f * k, -60.0f, -80.0f - 10.0f * k, 10.0f, -15.0f};
}
Pose Kick(float t) {
  const float k = std::sin(kPi * t);
  return {0.0f, -15.0f * k, -40.0f, -40.0f, -90.0f * k, 10.0f * k};
}
Pose Smash(float t) {
  const float k = std::sin(kPi * t);
  return {-0.15f * k, 30.0f * k, -170.0f + 130.0f * t, -170.0f + 130.0f * t, -20.0f * k, -20.0f * k};
}
// Back from an attack to standing.
Pose Recover(float t) {
  const float k = 1.0f - Ease(t);
  return {-0.05f * k, 10.0f * k, -60.0f * k, -60.0f * k, 0.0f, 0.0f};
}
// The air attack: both feet thrust forward, then the landing out of it.
Pose AirKick(float t) {
  const float k = Ease(t);
  return {0.1f * k, -25.0f * k, 40.0f * k, 40.0f * k, -80.0f * k, -80.0f * k};
}
Pose AirKickLand(float t) {
  const float k = 1.0f - Ease(t);
  return {-0.3f * k, 25.0f * k, -40.0f * k, -40.0f * k, -40.0f * k, -40.0f * k};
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

// The sports events' poses (the jump's and the race's animation sets). The run cycles share the
// run's phase (a stride of each leg a cycle) so that two of them blend stride for stride.
Pose SetReady(float t) {
  const float s = Wave(t);
  return {-0.08f + 0.01f * s, 25.0f + s, 30.0f, -30.0f, -20.0f, 25.0f};
}
Pose RunStart(float t) {
  const float k = Ease(t);
  return {-0.08f + 0.06f * k, 25.0f - 7.0f * k, 30.0f - 60.0f * k, -30.0f + 60.0f * k, -20.0f + 40.0f * k, 25.0f - 50.0f * k};
}
Pose Jog(float t) { return Stride(t, 0.04f, 8.0f, 35.0f, 40.0f); }
Pose Sprint(float t) { return Stride(t, 0.1f, 24.0f, 75.0f, 80.0f); }
// In the air the legs keep cycling and the arms wheel overhead.
Pose HitchKick(float t) {
  const float s = Wave(t);
  return {0.0f, 5.0f, -130.0f + 40.0f * s, -130.0f - 40.0f * s, -45.0f * s - 20.0f, 45.0f * s - 20.0f};
}
Pose Tuck(float t) {
  const float up = std::sin(kPi * t);
  return {0.15f * up, 25.0f * up, -60.0f - 100.0f * up, -60.0f - 100.0f * up, -20.0f - 70.0f * up, -20.0f - 70.0f * up};
}
// Into the sand: legs thrust ahead, the body folding over them.
Pose SandLanding(float t) {
  const float k = Ease(t);
  return {-0.45f * k, 35.0f * k, -60.0f * k, -60.0f * k, -80.0f * k, -80.0f * k};
}
Pose Stumble(float t) {
  const float k = std::sin(kPi * t);
  return {-0.2f * k, 40.0f * k, 40.0f * k, 20.0f * k, -30.0f * k, 35.0f * k};
}
// Bent over, hands on the knees, breathing.
Pose HandsOnKnees(float t) {
  const float s = Wave(t);
  return {-0.06f, 50.0f + 3.0f * s, -25.0f + 2.0f * s, -25.0f - 2.0f * s, -8.0f, -8.0f};
}
Pose Cheer(float t) {
  const float s = Wave(t);
  return {0.1f * std::fabs(s), -8.0f, -165.0f + 15.0f * s, -165.0f - 15.0f * s, 0.0f, 0.0f};
}
Pose Slump(float t) {
  const float s = Wave(t);
  return {-0.03f, 30.0f + 3.0f * s, 8.0f, 8.0f, 0.0f, 0.0f};
}
// Shoving with one shoulder (the left arm thrust out), and being shoved (leaning away).
Pose Shove(float t) {
  const float k = std::sin(kPi * t);
  return {-0.05f, 20.0f, -90.0f * k, 30.0f, -30.0f * k, 30.0f * k};
}
Pose Shoved(float t) {
  const float k = std::sin(kPi * t);
  return {-0.05f * k, -25.0f * k, -60.0f * k, -60.0f * k, -20.0f * k, 20.0f * k};
}
// The dive at the line: stretched forward, arms ahead.
Pose Dive(float t) {
  const float k = Ease(t);
  return {-0.25f * k, 60.0f * k, -150.0f * k, -150.0f * k, 30.0f * k, 50.0f * k};
}
// The final stretch's arm drive (an overlay on the run: the arms only pump harder).
Pose ArmDrive(float t) {
  const float s = Wave(t);
  return {0.0f, 18.0f, 90.0f * s, -90.0f * s, 0.0f, 0.0f};
}

// The chariot driver's poses: standing in the body behind the reins, leaning into a turn, thrown
// about by a crash, ducking, lashing, hit by the other's lash, and slumped over the rail once wrecked.
// A positive side tilt leans the body towards the hero's right (-x when the hero faces +z).
Pose DriveStand(float t) {
  const float s = Wave(t);
  return {0.0f, 5.0f + s, -40.0f + 3.0f * s, -40.0f - 3.0f * s, 0.0f, 0.0f};
}
Pose DriveStance(float t) {
  const float s = Wave(t);
  return {-0.08f + 0.02f * std::fabs(s), 15.0f, -70.0f + 5.0f * s, -70.0f - 5.0f * s, -15.0f, -15.0f};
}
Pose DriveLean(float t, float side) {
  const float s = Wave(t);
  return {-0.1f, 0.0f, -70.0f + 10.0f * side / 20.0f + 4.0f * s, -70.0f - 10.0f * side / 20.0f - 4.0f * s,
          -15.0f, -15.0f, 0.0f, side};
}
Pose LeanPlus(float t) { return DriveLean(t, -20.0f); }
Pose LeanMinus(float t) { return DriveLean(t, 20.0f); }
Pose Brace(float t, float side) {
  const float k = std::sin(kPi * t);
  return {-0.15f * k, 0.0f, -70.0f - 60.0f * k, -70.0f - 60.0f * k, -20.0f * k, -20.0f * k, 0.0f, side * k};
}
Pose BraceMinus(float t) { return Brace(t, 30.0f); }
Pose BracePlus(float t) { return Brace(t, -30.0f); }
Pose DriveDuck(float t) {
  const float s = Wave(t);
  return {-0.3f, 40.0f + 2.0f * s, -60.0f, -60.0f, -40.0f, -40.0f};
}
Pose LashReady(float t) {
  const float s = Wave(t);
  return {-0.05f, 5.0f, -70.0f, -160.0f + 10.0f * s, -10.0f, -10.0f};
}
Pose LashSwing(float t) {
  const float k = Ease(t);
  return {-0.05f, 25.0f * std::sin(kPi * t), -70.0f, -170.0f + 130.0f * k, -10.0f, -10.0f};
}
Pose LashHit(float t, float side) {
  const float k = std::sin(kPi * t);
  return {-0.1f * k, 0.0f, -70.0f - 40.0f * k, -70.0f - 40.0f * k, 0.0f, 0.0f, 0.0f, side * k};
}
Pose LashHitMinus(float t) { return LashHit(t, 25.0f); }
Pose LashHitPlus(float t) { return LashHit(t, -25.0f); }
Pose DriveWreck(float t) {
  const float k = Ease(std::min(1.0f, 1.5f * t));
  return {-0.2f * k, 70.0f * k, -40.0f + 30.0f * k, -40.0f + 30.0f * k, 0.0f, 0.0f};
}
// The hammer thrower's (its animation set by phase): standing with the hammer low, the wind-up
// overhead, the arms coming down in front, the first turn, the spin that the power speeds up (the
// arms sweeping the hammer round while the feet step across the circle), the release with the
// arms flung up and the body leaning back, and the follow-through watching the throw.
Pose HammerReady(float t) {
  const float s = Wave(t);
  return {-0.05f + 0.01f * s, 10.0f, -30.0f + 3.0f * s, -30.0f + 3.0f * s, -10.0f, 10.0f};
}
Pose HammerWindUp(float t) {
  const float k = Ease(t);
  return {-0.05f, 10.0f - 20.0f * k, -30.0f - 120.0f * k, -30.0f - 120.0f * k, -10.0f, 10.0f};
}
Pose HammerLower(float t) {
  const float k = Ease(t);
  return {-0.05f - 0.03f * k, -10.0f, -150.0f + 60.0f * k, -150.0f + 60.0f * k, -10.0f, 10.0f};
}
Pose HammerTurnIn(float t) {
  const float k = Ease(t);
  return {-0.08f, -10.0f, -90.0f + 60.0f * k, -90.0f + 60.0f * k, -10.0f + 10.0f * k, 10.0f - 10.0f * k};
}
Pose HammerSpin(float t) {
  const float c = std::cos(2.0f * kPi * t);
  const float s = Wave(t);
  return {-0.08f + 0.03f * std::fabs(s), -10.0f + 8.0f * s, -90.0f + 60.0f * c, -90.0f + 60.0f * c, -15.0f * s, 15.0f * s};
}
Pose HammerRelease(float t) {
  const float k = Ease(t);
  return {-0.05f + 0.08f * k, -10.0f - 15.0f * k, -30.0f - 140.0f * k, -30.0f - 140.0f * k, -10.0f * k, 20.0f * k};
}
Pose HammerFollow(float t) {
  const float k = Ease(t);
  return {0.03f - 0.05f * k, -25.0f + 35.0f * k, -170.0f + 110.0f * k, -170.0f + 110.0f * k, -10.0f + 10.0f * k,
          20.0f - 20.0f * k};
}
// The tug of war: holding the rope at the waist, leaning back a little; leaning back hard and
// hauling hand over hand; dragged over the line, falling forward onto the hands.
Pose RopeReady(float t) {
  const float s = Wave(t);
  return {-0.03f, -8.0f + s, -55.0f, -55.0f, -15.0f, 15.0f};
}
Pose RopePull(float t) {
  const float s = Wave(t);
  return {-0.12f, -28.0f + 3.0f * s, -60.0f + 20.0f * s, -60.0f - 20.0f * s, -35.0f, 25.0f, 0.1f};
}
Pose RopeFall(float t) {
  const float k = Ease(t);
  return {-0.55f * k, 20.0f + 55.0f * k, -60.0f - 90.0f * k, -60.0f - 90.0f * k, -30.0f + 20.0f * k, 10.0f - 30.0f * k};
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
// higher and up, down from the top to the edge); the slide 27-28, the
// knock-out 31 (also the launched slide's fast step) with 93 and 94, the slow
// special step 32, the combat stance 33, the attack combo's four steps 34-37
// and the recovery 38, the air attack and its landing 39-40. The game hero's
// fights reuse them: the combination's strikes 45 and 48, their ends 46 and 49,
// the finishers 47 and 50, the hop 53, the twister's start 55, the air attack
// 41-43 and the air dash 44, the guard 70-72.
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
    {SlideStart, 0.3f, {27, -1}},
    {Slide, 0.6f, {28, -1}},
    {SpecialSlow, 0.8f, {32, 55, -1}},
    {CombatStance, 1.2f, {33, 70, 71, 72, -1}},
    {JabLeft, 0.3f, {34, 45, -1}},
    {JabRight, 0.3f, {35, 48, -1}},
    {Kick, 0.4f, {36, 53, -1}},
    {Smash, 0.5f, {37, 47, 50, -1}},
    {Recover, 0.3f, {38, 46, 49, -1}},
    {AirKick, 0.4f, {39, 41, 42, 44, -1}},
    {AirKickLand, 0.3f, {40, 43, -1}},
    {KnockDown, 0.6f, {31, -1}},
    {SettleFlat, 0.5f, {93, -1}},
    {LieStill, 2.0f, {94, -1}},
    // The sports events' own (no number: their animation sets name them).
    {SetReady, 1.5f, {-1}},
    {RunStart, 0.33f, {-1}},
    {Jog, 0.8f, {-1}},
    {Sprint, 0.45f, {-1}},
    {HitchKick, 0.6f, {-1}},
    {Tuck, 0.4f, {-1}},
    {SandLanding, 0.2f, {-1}},
    {Stumble, 0.6f, {-1}},
    {HandsOnKnees, 2.0f, {-1}},
    {Cheer, 0.8f, {-1}},
    {Slump, 2.0f, {-1}},
    {Shove, 0.5f, {-1}},
    {Shoved, 0.5f, {-1}},
    {Dive, 0.4f, {-1}},
    {ArmDrive, 0.5f, {-1}},
    {DriveStand, 2.0f, {-1}},
    {DriveStance, 0.6f, {-1}},
    {LeanPlus, 0.6f, {-1}},
    {LeanMinus, 0.6f, {-1}},
    {BraceMinus, 0.6f, {-1}},
    {BracePlus, 0.6f, {-1}},
    {DriveDuck, 1.0f, {-1}},
    {LashReady, 1.0f, {-1}},
    {LashSwing, 0.5f, {-1}},
    {LashHitMinus, 0.5f, {-1}},
    {LashHitPlus, 0.5f, {-1}},
    {DriveWreck, 1.9f, {-1}},
    {HammerReady, 1.5f, {-1}},
    {HammerWindUp, 0.3f, {-1}},
    {HammerLower, 0.15f, {-1}},
    {HammerTurnIn, 0.15f, {-1}},
    {HammerSpin, 0.6f, {-1}},
    {HammerRelease, 0.3f, {-1}},
    {HammerFollow, 0.6f, {-1}},
    {RopeReady, 1.5f, {-1}},
    {RopePull, 0.6f, {-1}},
    {RopeFall, 0.8f, {-1}},
};
constexpr int kHeroAnimationCount = static_cast<int>(sizeof(kHeroAnimations) / sizeof(kHeroAnimations[0]));

// The pose's keys: each bone's turn about x and its place relative to its parent.
GfxAnimation* MakeAnimation(const HeroAnimation& which) {
  return KeyframeAnimation(kBones, which.duration, [&which](float t, BoneKey* keys) {
    const Pose p = which.pose(t);
    const float turns[kBones] = {0.0f, p.body, p.armL, p.armR, p.legL, p.legR};
    for (int n = 0; n < kBones; ++n) {
      GfxV3d at = kBindPlaces[n];
      if (n == kHips) {
        at.y += p.lift;
        at.z -= p.back;
      }
      if (n == kBody) at = GfxV3d{0.0f, 0.0f, 0.0f};
      if (n == kArmL || n == kArmR) at = GfxV3d{kBindPlaces[n].x, kBindPlaces[n].y - kBindPlaces[kBody].y, 0.0f};
      if (n == kLegL || n == kLegR) at = GfxV3d{kBindPlaces[n].x, 0.0f, 0.0f};
      keys[n] = BoneKey{turns[n], at, false};
      if (n == kBody && p.side != 0.0f) keys[n] = BoneKey{p.side, at, false, true};
    }
  });
}

// The sector animation's record: every animation followed by the pose's bounds.
kwn::Bytes HeroSectorAnimation() {
  return KeyframeSectorAnimation(kHeroAnimationCount, [](int a) { return MakeAnimation(kHeroAnimations[a]); }, kHeroBounds);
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

kwn::KwnBytes ControllerHead(KwnObjectRef node, std::uint32_t flags = kControllerEnabled, std::uint32_t bones = kAllBones) {
  kwn::KwnBytes out;
  out.U32(flags).Ref(node).NullRef();
  out.U32(bones).U32(0).U32(0).U32(0);
  out.U8(0).U8(kBones);
  return out;
}

}  // namespace

kwn::KwnBytes HeroControllerHead(KwnObjectRef node) { return ControllerHead(node); }

KwnObjectRef HeroFigureRef(std::uint32_t i) {
  return MakeKwnObjectRef(kFamilySceneNode, kAnimatedNodeClass, kHeroFigureFirstNode + i);
}
KwnObjectRef HeroLayerBlenderRef(std::uint32_t i) {
  return MakeKwnObjectRef(kFamilyGraphics, kBlenderControllerClass, kFirstHeroBlender + i);
}
std::uint32_t HeroAnimationEntry(std::uint32_t number) {
  for (int a = 0; a < kHeroAnimationCount; ++a)
    for (const std::int16_t n : kHeroAnimations[a].numbers) {
      if (n < 0) break;
      if (static_cast<std::uint32_t>(n) == number) return kAnimationList << 24 | static_cast<std::uint32_t>(a);
    }
  return kNoAnimationRef;
}
namespace {
// The first of the events' arm layers: after the main layers' blenders and the later layers' pairs.
std::uint32_t FirstEventArmsBlender() {
  std::uint32_t first = kFirstHeroBlender + kHeroCount;
  for (std::uint32_t j = 0; j < kHeroCount; ++j) first += 2u * (HeroLayerCount(j) - 1u);
  return first;
}
}  // namespace
KwnObjectRef HeroEventArmsRef(std::uint32_t i) {
  if (i >= kHeroCount) return kKwnNullRef;
  return MakeKwnObjectRef(kFamilyGraphics, kBlenderControllerClass, FirstEventArmsBlender() + 2u * i);
}
std::vector<KwnObjectRef> HeroLayerRefs(std::uint32_t i) {
  // After the main layers' blenders, each hero's later layers in turn, a
  // layer's blender followed by its join.
  std::uint32_t next = kFirstHeroBlender + kHeroCount;
  for (std::uint32_t j = 0; j < i && j < kHeroCount; ++j) next += 2u * (HeroLayerCount(j) - 1u);
  std::vector<KwnObjectRef> refs;
  if (i >= kHeroCount) return refs;
  refs.push_back(HeroLayerBlenderRef(i));
  for (std::uint32_t l = 1; l < HeroLayerCount(i); ++l, next += 2)
    refs.push_back(MakeKwnObjectRef(kFamilyGraphics, kBlenderControllerClass, next));
  return refs;
}
namespace {
std::uint32_t EntryOf(PoseAt pose) {
  for (int a = 0; a < kHeroAnimationCount; ++a)
    if (kHeroAnimations[a].pose == pose) return kAnimationList << 24 | static_cast<std::uint32_t>(a);
  return kNoAnimationRef;
}
}  // namespace

std::vector<std::uint32_t> HeroJumpAnimationRow() {
  return {EntryOf(SetReady),  EntryOf(RunStart), EntryOf(Jog),         EntryOf(Run),          EntryOf(Sprint),
          EntryOf(TakeOff),   EntryOf(HitchKick), EntryOf(Tuck),       EntryOf(SandLanding), EntryOf(Stumble),
          EntryOf(HandsOnKnees), EntryOf(Cheer), EntryOf(Slump)};
}

std::vector<std::uint32_t> HeroRaceAnimationRow() {
  return {EntryOf(SetReady), EntryOf(Jog),    EntryOf(Run),    EntryOf(Sprint), EntryOf(Shove), EntryOf(Shove),
          EntryOf(Shoved),   EntryOf(Shoved), EntryOf(Dive),   EntryOf(ArmDrive), EntryOf(Cheer), EntryOf(Slump)};
}

std::vector<std::uint32_t> HeroJavelinAnimationRow() {
  return {EntryOf(SetReady),    EntryOf(Idle),  EntryOf(Fidget),   EntryOf(Idle),  EntryOf(Fidget),
          EntryOf(SetReady),    EntryOf(Brake), EntryOf(RunStart), EntryOf(Run),   EntryOf(Sprint),
          EntryOf(ArmDrive),    EntryOf(Shove), EntryOf(Smash),    EntryOf(Slump)};
}

std::vector<std::uint32_t> HeroChariotAnimationRow() {
  return {EntryOf(DriveStand),   EntryOf(DriveStance), EntryOf(LeanPlus),   EntryOf(LeanMinus),
          EntryOf(BraceMinus),   EntryOf(BracePlus),   EntryOf(DriveDuck),  EntryOf(Recover),
          EntryOf(DriveDuck),    EntryOf(Tuck),        EntryOf(LashReady),  EntryOf(LashSwing),
          EntryOf(LashHitMinus), EntryOf(LashHitPlus), EntryOf(DriveWreck)};
}

std::vector<std::uint32_t> HeroHammerAnimationRow() {
  return {EntryOf(HammerReady), EntryOf(HammerWindUp),  EntryOf(HammerLower), EntryOf(HammerTurnIn),
          EntryOf(HammerSpin),  EntryOf(HammerRelease), EntryOf(HammerFollow)};
}

std::vector<std::uint32_t> HeroRopeAnimationRow() {
  const std::uint32_t side[5] = {EntryOf(RopeReady), EntryOf(RopePull), EntryOf(Stumble), EntryOf(Cheer), EntryOf(RopeFall)};
  std::vector<std::uint32_t> row(side, side + 5);
  row.insert(row.end(), side, side + 5);
  return row;
}

std::vector<std::uint32_t> HeroMirrorAnimationRow() {
  return {EntryOf(Grab), kNoAnimationRef, EntryOf(RopeReady), EntryOf(RopePull), EntryOf(Shove)};
}

std::vector<std::uint32_t> HeroJavelinMarkerAnimationRow() {
  return {EntryOf(Idle), EntryOf(Walk), EntryOf(LashReady), EntryOf(Cheer)};
}

KwnObjectRef HeroAnimationTableRef() { return MakeKwnObjectRef(kFamilyDictionary, 1, 0); }

bool AddSampleHeroAnimationTable(kwn::LevelFile& level) {
  kwn::ClassEntry& tables = level.Class(kFamilyDictionary, 1);
  if (!tables.m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the heroes' animation table is to be the level's first\n");
    return false;
  }
  // One row per layer of the hero with the most; the later layers' rows empty.
  constexpr std::uint32_t kRows = 3;
  std::uint32_t entries[kRows * kHeroAnimationColumns];
  for (std::uint32_t& entry : entries) entry = kNoAnimationRef;
  for (int a = 0; a < kHeroAnimationCount; ++a)
    for (const std::int16_t n : kHeroAnimations[a].numbers) {
      if (n < 0) break;
      entries[n] = kAnimationList << 24 | static_cast<std::uint32_t>(a);
    }
  kwn::KwnBytes table;
  table.U32(kRows).U32(kHeroAnimationColumns);
  for (const std::uint32_t entry : entries) table.U32(entry);
  table.U32(0).U8(0);
  tables = kwn::Created(1, 1, {table.Take()});
  return true;
}

KwnObjectRef AddHeroAnimationSet(kwn::LevelFile& level, const std::vector<std::uint32_t>& row) {
  kwn::KwnBytes table;
  table.U32(1).U32(static_cast<std::uint32_t>(row.size()));
  for (const std::uint32_t entry : row) table.U32(entry);
  table.U32(0).U8(0);
  return MakeKwnObjectRef(kFamilyDictionary, 1, level.AppendCreated(kFamilyDictionary, 1, table.Take()));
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
  for (std::uint32_t i = 0; i < kHeroCount; ++i)
    if (HeroLayerCount(i) != herow::TableCount(0, static_cast<std::uint8_t>(i), 5)) {
      std::fprintf(stderr, "samplegame: hero %u's layers differ from the team's count\n", i);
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
  // The layers after the first: each a blender over two keyframe controllers
  // that move the arms alone (partial), joined to the layers before it by a
  // blender whose second side it is (weight 1: the layer's arms win while it
  // plays, the layers before it show through while it does not). The node's
  // controller is the last join. These blenders follow the main layers' so
  // that those keep their numbers. Last, an arm layer for the sports events' overlays joined over
  // everything (its join is the node's controller).
  std::vector<kwn::Bytes> layerBlenders, eventBlenders;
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
    KwnObjectRef controller = HeroLayerBlenderRef(i);
    // An arm layer: a partial blender over two partial keyframe controllers of the arms.
    auto armLayer = [&level, figure]() {
      const std::uint32_t partial = kControllerEnabled | kControllerPartial;
      const std::uint32_t a = level.AppendCreated(kFamilyGraphics, kKeyframeControllerClass, ControllerHead(figure, partial, kArmBones).Take());
      const std::uint32_t b = level.AppendCreated(kFamilyGraphics, kKeyframeControllerClass, ControllerHead(figure, partial, kArmBones).Take());
      kwn::KwnBytes layer = ControllerHead(figure, partial, kArmBones);
      layer.Ref(KeyframeRef(a)).Ref(KeyframeRef(b)).F32(0.0f);
      return layer.Take();
    };
    const std::vector<KwnObjectRef> layerRefs = HeroLayerRefs(i);
    for (std::size_t l = 1; l < layerRefs.size(); ++l) {
      layerBlenders.push_back(armLayer());
      kwn::KwnBytes join = ControllerHead(figure);
      join.Ref(controller).Ref(layerRefs[l]).F32(1.0f);
      controller = MakeKwnObjectRef(kFamilyGraphics, kBlenderControllerClass, KwnRefIndex(layerRefs[l]) + 1u);
      layerBlenders.push_back(join.Take());
    }
    // The events' arm layer over all of them, the same way (the hero's own layers never drive it).
    {
      eventBlenders.push_back(armLayer());
      kwn::KwnBytes join = ControllerHead(figure);
      join.Ref(controller).Ref(HeroEventArmsRef(i)).F32(1.0f);
      eventBlenders.push_back(join.Take());
      controller = MakeKwnObjectRef(kFamilyGraphics, kBlenderControllerClass, KwnRefIndex(HeroEventArmsRef(i)) + 1u);
    }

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
    node.Ref(controller).NullRef().F32(1.0f);
    level.AppendCreated(kFamilySceneNode, kAnimatedNodeClass, node.Take());
  }
  if (blenders.m_InstanceData.size() != kFirstHeroBlender + kHeroCount) {
    std::fprintf(stderr, "samplegame: the heroes' layer blenders are not where their references point\n");
    return false;
  }
  for (kwn::Bytes& blender : layerBlenders) level.AppendCreated(kFamilyGraphics, kBlenderControllerClass, std::move(blender));
  if (blenders.m_InstanceData.size() != FirstEventArmsBlender()) {
    std::fprintf(stderr, "samplegame: the heroes' event arm layers are not where their references point\n");
    return false;
  }
  for (kwn::Bytes& blender : eventBlenders) level.AppendCreated(kFamilyGraphics, kBlenderControllerClass, std::move(blender));
  return true;
}

}  // namespace sample
