/*
 * Checks how animation controllers turn an animation and a time into a pose. Keyframe controllers
 * pose a range of a node's hierarchy through an interpolator, blenders mix two of them by a
 * weight, and the node's blend driver moves that weight over time. The usual path is SetAnimation,
 * RefreshState, then Prepare, which fills a bone mask and a weight and stamps the controller with
 * the render frame. Much depends on that stamp, so tests advance it where a new frame is meant.
 * The last tests feed hand-built records to the loaders and follow animation references to the
 * loaded animations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/anim.h"
#include "gfx/world/hanim.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/renderer.h"
#include "render/sector_animation.h"
#include "tests/render/anim_fixture.h"

namespace animtest {
namespace {

// A time equal to the duration must stay there, so that an animation can show its last pose; a
// plain remainder would give 0. The rows with duration 0 cover the division that would otherwise
// give NaN.
TEST(AnimWrapTime, WrapsIntoTheDuration) {
  struct Case {
    float time, duration, wrapped;
  };
  const Case cases[] = {
      {2.5f, 1.0f, 0.5f},   // two whole loops
      {1.0f, 1.0f, 1.0f},   // exactly the duration stays
      {0.25f, 1.0f, 0.25f},
      {7.0f, 2.0f, 1.0f},
      {3.0f, 0.0f, 0.0f},   // duration 0 gives 0, never NaN
      {std::numeric_limits<float>::infinity(), 0.0f, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(CKAnmKeyFrameController::WrapTime(c.time, c.duration), c.wrapped)
        << "time " << c.time << " on " << c.duration;
}

// Spheres are stored as centre x, y, z and then radius. When neither holds the other, the radius
// is half of the distance plus both radii, and the centre moves from A towards B by the new radius
// less A's. For the overlapping row that is (3 + 2 + 1) / 2 = 3 and a move of 3 - 2 = 1.
TEST(AnimSpheres, UnionTakesTheLargerOrTheSpan) {
  struct Case {
    float a[4], b[4], expected[4];
  };
  const Case cases[] = {
      {{0, 0, 0, 5}, {1, 0, 0, 1}, {0, 0, 0, 5}},    // B inside A
      {{1, 0, 0, 1}, {0, 0, 0, 5}, {0, 0, 0, 5}},    // A inside B
      {{0, 0, 0, 1}, {4, 0, 0, 1}, {2, 0, 0, 3}},    // disjoint, centres 4 apart
      {{0, 0, 0, 2}, {0, 3, 0, 1}, {0, 1, 0, 3}},    // overlapping, unequal radii
      {{2, 2, 2, 1}, {2, 2, 2, 1}, {2, 2, 2, 1}},    // the same sphere: no division by 0
  };
  for (const Case& c : cases) {
    float out[4];
    CKBlenderController::UniteSpheres(out, c.a, c.b);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-5f) << "component " << i;
  }
}

using AnimControllerTest = AnimTest;

// The arguments after the node are the first node and the node count. Nodes 0..5 of 6 give a full
// interpolator, 2..4 a sub-interpolator tied to the hierarchy's own one, and a range past the end
// gives none. With the share flag the controller uses the hierarchy's interpolator directly.
TEST_F(AnimControllerTest, InterpolatorIsFullSubOrNoneByRange) {
  auto* node = Make<CAnimatedNode>();
  node->SetHierarchyAndController(MakeHierarchy(6), nullptr, 1, 0);
  // Kept to compare with: it is the parent of the partial interpolator and the very object the
  // sharing controller must return.
  GfxAnimInterpolator* own = node->GetAnimHierarchy()->m_pInterpolator;

  CKAnmKeyFrameController* whole = MakeKeyframe(node, 0, 6);
  ASSERT_NE(whole->GetInterpolator(), nullptr);
  EXPECT_EQ(whole->GetInterpolator()->m_i32IsSubInterpolator, 0);
  EXPECT_EQ(whole->GetInterpolator()->m_i32NumNodes, 6);

  CKAnmKeyFrameController* part = MakeKeyframe(node, 2, 3);
  ASSERT_NE(part->GetInterpolator(), nullptr);
  EXPECT_EQ(part->GetInterpolator()->m_i32IsSubInterpolator, 1);
  EXPECT_EQ(part->GetInterpolator()->m_i32OffsetInParent, 2);
  EXPECT_EQ(part->GetInterpolator()->m_pParentAnimation, own);

  EXPECT_EQ(MakeKeyframe(node, 4, 3)->GetInterpolator(), nullptr) << "nodes 4..6 of a 6-node hierarchy";
  EXPECT_EQ(MakeKeyframe(node, 0, 6, kAnmEnabled | kAnmShareInterpolator)->GetInterpolator(), own);
}

// Follows one controller through Prepare without an animation, with flag 1, and in full. Only the
// full call with an animation stamps the controller, and later code such as AdoptPose relies on
// the stamp to tell whether a pose belongs to this frame.
TEST_F(AnimControllerTest, KeyframePrepareWrapsAdvancesAndStamps) {
  auto* node = Make<CAnimatedNode>();
  node->SetHierarchyAndController(MakeHierarchy(2), nullptr, 1, 0);
  CKAnmKeyFrameController* controller = MakeKeyframe(node, 0, 2);
  EXPECT_FLOAT_EQ(controller->GetDuration(), 1.0f) << "no animation";

  // Without an animation nothing is stamped.
  std::uint32_t mask[4];
  float weight = 0.0f;
  EXPECT_EQ(controller->Prepare(mask, &weight, 0), controller->GetInterpolator());
  EXPECT_EQ(controller->GetPrepareStamp(), 0);

  // Two nodes, 2 seconds long, with a travel of 4 along x. Time 5 is past the end on purpose: less
  // two whole loops of 2 it leaves 1, which is halfway.
  GfxAnimation* walk = MakeAnimation(2, 2.0f, 4.0f);
  controller->SetAnimation(walk, 5.0f);
  // Flag 1 keeps the wrapped time only.
  EXPECT_EQ(controller->Prepare(mask, &weight, 1), nullptr);
  EXPECT_FLOAT_EQ(controller->GetWrappedTime(), 1.0f);
  EXPECT_EQ(controller->GetAppliedAnimation(), walk);
  EXPECT_EQ(controller->GetPrepareStamp(), 0);

  GfxAnimInterpolator* interpolator = controller->Prepare(mask, &weight, 0);
  ASSERT_EQ(interpolator, controller->GetInterpolator());
  EXPECT_EQ(interpolator->m_pCurrentAnim, walk);
  EXPECT_FLOAT_EQ(interpolator->m_fCurrentTime, 1.0f);
  // One bit per node posed: nodes 0 and 1 give binary 11.
  EXPECT_EQ(mask[0], 3u);
  EXPECT_FLOAT_EQ(weight, 1.0f);
  EXPECT_EQ(controller->GetPrepareStamp(), GetRenderFrameStamp());
  const auto* key = static_cast<GfxInterpKeyframe*>(GfxAnimInterpolatorGetKeyframe(interpolator, 1));
  EXPECT_NEAR(key->m_afTranslation[0], 3.0f, 1e-5f) << "node 1 halfway from x 1 to x 5";

  // Going back in time, then a restart request.
  controller->SetTime(0.5f);
  // The time goes from 1 back to 0.5 without a restart flag, and the interpolator has to follow it
  // backwards.
  controller->Prepare(mask, &weight, 0);
  EXPECT_FLOAT_EQ(interpolator->m_fCurrentTime, 0.5f);
  // The restart flag is a request for one Prepare, which clears it. If it stayed set, the
  // controller would restart again in the next frame.
  controller->m_u32Flags |= kAnmRestart;
  controller->SetTime(0.0f);
  controller->Prepare(mask, &weight, 0);
  EXPECT_FLOAT_EQ(interpolator->m_fCurrentTime, 0.0f);
  EXPECT_EQ(controller->m_u32Flags & kAnmRestart, 0u);
}

// RefreshState answers whether the controller has something to show: it needs both an animation
// and the enabled flag. NeedsBones is asked after a refresh because the answer changes with the
// flags.
TEST_F(AnimControllerTest, KeyframeRefreshStateAndSphere) {
  auto* node = Make<CAnimatedNode>();
  node->SetHierarchyAndController(MakeHierarchy(2), nullptr, 1, 0);
  CKAnmKeyFrameController* controller = MakeKeyframe(node, 0, 2);
  EXPECT_FALSE(controller->RefreshState()) << "no animation";
  EXPECT_EQ(controller->GetLocalSphere(), nullptr);
  GfxAnimation* walk = MakeAnimation(2, 1.0f, 1.0f);
  SetBounds(walk, 1.0f, 2.0f, 3.0f, 4.0f);
  controller->SetAnimation(walk, 0.0f);
  EXPECT_TRUE(controller->RefreshState());
  EXPECT_TRUE(controller->NeedsBones());
  // The bounds of the animation come back as the local sphere, with the centre in 0..2 and the
  // radius in 3.
  const float* sphere = controller->GetLocalSphere();
  ASSERT_NE(sphere, nullptr);
  EXPECT_FLOAT_EQ(sphere[0], 1.0f);
  EXPECT_FLOAT_EQ(sphere[2], 3.0f);
  EXPECT_FLOAT_EQ(sphere[3], 4.0f);
  controller->m_u32Flags |= kAnmPartial;
  EXPECT_TRUE(controller->RefreshState());
  EXPECT_FALSE(controller->NeedsBones()) << "a partial pose alone changes no bones";
  // The animation is still set here, so the false answer comes from the enabled flag alone.
  controller->m_u32Flags &= ~kAnmEnabled;
  EXPECT_FALSE(controller->RefreshState());
}

// A side contributes by weight, with values very near an end counted as that end: 0.995 shows only
// B and 0.005 only A. Partial sides are the exception. A partial pose doesn't cover for a whole
// one, so with weight 1 and only B partial, A still contributes; with A partial and B whole, B
// alone is enough.
TEST_F(AnimControllerTest, BlenderContributionRules) {
  CKBlenderController* blender = nullptr;
  CAnimatedNode* node = MakeBlendNode(2, &blender);
  (void)node;
  auto* a = static_cast<CKAnmKeyFrameController*>(blender->GetSide(0));
  auto* b = static_cast<CKAnmKeyFrameController*>(blender->GetSide(1));
  a->SetAnimation(MakeAnimation(2, 1.0f, 1.0f), 0.0f);
  b->SetAnimation(MakeAnimation(2, 1.0f, 2.0f), 0.0f);
  struct Case {
    float weight;
    bool aPartial, bPartial, a, b;
  };
  const Case cases[] = {
      {0.0f, false, false, true, false},  {0.5f, false, false, true, true},
      {1.0f, false, false, false, true},  {0.995f, false, false, false, true},
      {0.005f, false, false, true, false},
      // A whole side still shows when the weight moved fully to a partial one.
      {1.0f, false, true, true, true},    {0.0f, true, false, true, true},
      {1.0f, true, false, false, true},
  };
  for (const Case& c : cases) {
    blender->SetWeightB(c.weight);
    // The flags are assigned, not added, so nothing is carried over from the row before. The
    // refresh then has to follow, before the blender is asked.
    a->m_u32Flags = kAnmEnabled | (c.aPartial ? kAnmPartial : 0u);
    b->m_u32Flags = kAnmEnabled | (c.bPartial ? kAnmPartial : 0u);
    a->RefreshState();
    b->RefreshState();
    EXPECT_EQ(blender->SideAContributes(), c.a) << "weight " << c.weight;
    EXPECT_EQ(blender->SideBContributes(), c.b) << "weight " << c.weight;
  }
}

// A blend needs the blender's own interpolator to hold the mix, but when one side has all the
// weight its pose is handed on without mixing. The two paths are told apart by which interpolator
// comes back.
TEST_F(AnimControllerTest, BlenderPreparesBlendOrOneSide) {
  CKBlenderController* blender = nullptr;
  MakeBlendNode(1, &blender);
  auto* a = static_cast<CKAnmKeyFrameController*>(blender->GetSide(0));
  auto* b = static_cast<CKAnmKeyFrameController*>(blender->GetSide(1));
  // Node 0 stands still at x 0 in A and at x 10 in B.
  a->SetAnimation(MakeAnimation(1, 1.0f, 0.0f), 0.0f);
  GfxAnimation* far = MakeAnimation(1, 1.0f, 0.0f);
  // Both keys of the only node are moved to x 10, so the animation stands still there and the
  // blend does not depend on the time.
  for (int k = 0; k < 2; ++k) static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(far, k))->m_afTranslation[0] = 10.0f;
  b->SetAnimation(far, 0.0f);

  std::uint32_t mask[4];
  float weight = 0.0f;
  blender->SetWeightB(0.25f);
  blender->RefreshState();
  GfxAnimInterpolator* pose = blender->Prepare(mask, &weight, 0);
  ASSERT_EQ(pose, blender->GetInterpolator());
  // Weight 0.25 for B gives 0 * 0.75 + 10 * 0.25 = 2.5.
  EXPECT_NEAR(static_cast<GfxInterpKeyframe*>(GfxAnimInterpolatorGetKeyframe(pose, 0))->m_afTranslation[0], 2.5f,
              1e-5f);
  EXPECT_FLOAT_EQ(weight, 1.0f);
  EXPECT_EQ(mask[0], 1u);

  // The weight changes between the two calls, so the second Prepare is given a render frame of its
  // own.
  AdvanceRenderFrameStamp();
  blender->SetWeightB(1.0f);
  blender->RefreshState();
  EXPECT_EQ(blender->Prepare(mask, &weight, 0), b->GetInterpolator()) << "all B: B's pose as it stands";
  // FindCurrent answers the blender even though the pose came from side B. Flag 1 gives no pose
  // here either, as for a keyframe controller.
  EXPECT_EQ(blender->FindCurrent(), blender);
  EXPECT_EQ(blender->Prepare(mask, &weight, 1), nullptr);
}

// The spheres have radius 1 and centres 4 apart, so the union has radius (4 + 1 + 1) / 2 = 3
// around x 2. With weight 0 only A's sphere is left and the centre returns to x 0.
TEST_F(AnimControllerTest, LocalSphereOfABlendIsTheUnion) {
  CKBlenderController* blender = nullptr;
  MakeBlendNode(1, &blender);
  auto* a = static_cast<CKAnmKeyFrameController*>(blender->GetSide(0));
  auto* b = static_cast<CKAnmKeyFrameController*>(blender->GetSide(1));
  GfxAnimation* left = MakeAnimation(1, 1.0f, 0.0f);
  GfxAnimation* right = MakeAnimation(1, 1.0f, 0.0f);
  SetBounds(left, 0, 0, 0, 1);
  SetBounds(right, 4, 0, 0, 1);
  a->SetAnimation(left, 0.0f);
  b->SetAnimation(right, 0.0f);
  blender->SetWeightB(0.5f);
  const float* sphere = blender->GetLocalSphere();
  ASSERT_NE(sphere, nullptr);
  EXPECT_FLOAT_EQ(sphere[0], 2.0f);
  EXPECT_FLOAT_EQ(sphere[3], 3.0f);
  AdvanceRenderFrameStamp();
  blender->SetWeightB(0.0f);
  sphere = blender->GetLocalSphere();
  ASSERT_NE(sphere, nullptr);
  EXPECT_FLOAT_EQ(sphere[0], 0.0f) << "only A contributes";
}

// A cross-fade starts on side A, freezes the pose it shows and brings in the new animation on side
// B. The weight is the part of the duration that has passed, so 0.2 of 0.5 seconds gives 0.4.
TEST_F(AnimControllerTest, BlendDriverFadesOverItsDuration) {
  CKBlenderController* blender = nullptr;
  CAnimatedNode* node = MakeBlendNode(1, &blender);
  CKBlendDriver& driver = node->GetBlendDriver();
  GfxAnimation* idle = MakeAnimation(1, 1.0f, 0.0f);
  GfxAnimation* run = MakeAnimation(1, 1.0f, 1.0f);
  node->PlayAnimation(idle, 0.0f);
  // A frame posed on side A, so that it has a pose to hand over.
  node->UpdateAnimation(nullptr, &m_Clock, nullptr, nullptr, nullptr);

  // BlendTo returns the mode that really started, which may differ from the one asked for, so
  // callers should look at the answer.
  EXPECT_EQ(driver.BlendTo(run, CKBlendDriver::kModeCrossFade, 0.5f, 0.0f), CKBlendDriver::kModeCrossFade);
  EXPECT_EQ(driver.m_i32TargetSide, 1);
  EXPECT_EQ(driver.GetSideController(1)->GetAnimation(), run);
  EXPECT_TRUE(driver.GetSideController(0)->m_u32Flags & kAnmPoseHeld) << "A froze the pose it showed";
  // The same request again in the same frame switches nothing.
  driver.BlendTo(run, CKBlendDriver::kModeCrossFade, 0.5f, 0.0f);
  EXPECT_EQ(driver.m_i32TargetSide, 1);

  EXPECT_FALSE(driver.Update(0.2f));
  EXPECT_NEAR(blender->GetWeightB(), 0.4f, 1e-6f);
  EXPECT_NEAR(driver.m_fRemaining, 0.3f, 1e-6f);
  // This uses up the remaining 0.3, and the weight reaches 1 while the mode is still cross-fade.
  // The next update ends the mode and releases the held pose, so the end of a fade takes one more
  // call than its time suggests.
  driver.Update(0.3f);
  EXPECT_FLOAT_EQ(blender->GetWeightB(), 1.0f);
  EXPECT_EQ(driver.m_u32Mode, CKBlendDriver::kModeCrossFade);
  driver.Update(0.1f);
  EXPECT_EQ(driver.m_u32Mode, CKBlendDriver::kModeNone);
  EXPECT_FLOAT_EQ(blender->GetWeightB(), 1.0f);
  EXPECT_FALSE(driver.GetSideController(0)->m_u32Flags & kAnmPoseHeld) << "the faded side lets its pose go";
}

// Covers the cases where the mode asked for is not the one used. A cross-fade needs a pose
// prepared in this frame to freeze; without one the driver switches sides and gives the new one
// the full weight.
TEST_F(AnimControllerTest, BlendDriverModesMidFadeAndCuts) {
  CKBlenderController* blender = nullptr;
  CAnimatedNode* node = MakeBlendNode(1, &blender);
  CKBlendDriver& driver = node->GetBlendDriver();
  GfxAnimation* run = MakeAnimation(1, 1.0f, 1.0f);

  // Nothing was prepared this frame: the adopt fails and the blend cuts.
  EXPECT_EQ(driver.BlendTo(run, CKBlendDriver::kModeCrossFade, 0.5f, 0.0f), CKBlendDriver::kModeNone);
  EXPECT_EQ(driver.m_i32TargetSide, 1);
  EXPECT_FLOAT_EQ(blender->GetWeightB(), 1.0f) << "the new side shows at once";

  // Mid-fade any request becomes a plain cross-fade.
  driver.GetSideController(1)->SetAnimation(run, 0.0f);
  node->UpdateAnimation(nullptr, &m_Clock, nullptr, nullptr, nullptr);
  // At weight 0.5 both sides show, so the fade is in the middle. The frame was posed just before,
  // which is what lets the cross-fade start instead of a cut.
  blender->SetWeightB(0.5f);
  EXPECT_EQ(driver.StartBlend(CKBlendDriver::kModeCrossFadePlaying, 0.25f), CKBlendDriver::kModeCrossFade);

  // Mode 2 keeps the fading side playing.
  driver.GetSideController(0)->SetAnimation(run, 0.0f);
  // Sets the driver's state by hand: side 1 is fading in and side 0 is fading out. In this mode an
  // update of 0.25 also moves side 0's time from 0 to 0.25, where a plain cross-fade would show a
  // held pose.
  driver.m_i32TargetSide = 1;
  driver.m_u32Mode = CKBlendDriver::kModeCrossFadePlaying;
  driver.m_fDuration = driver.m_fRemaining = 1.0f;
  EXPECT_TRUE(driver.Update(0.25f));
  EXPECT_FLOAT_EQ(driver.GetSideController(0)->GetTime(), 0.25f);
}

// PlayBlend sets both sides, their times and the weight at once, and has to clear the running mode
// set just before. Otherwise the next update would go on fading and overwrite the weight 0.3.
TEST_F(AnimControllerTest, BlendDriverSetBothAndEnding) {
  CKBlenderController* blender = nullptr;
  CAnimatedNode* node = MakeBlendNode(1, &blender);
  CKBlendDriver& driver = node->GetBlendDriver();
  GfxAnimation* a = MakeAnimation(1, 1.0f, 0.0f);
  GfxAnimation* b = MakeAnimation(1, 2.0f, 0.0f);
  driver.m_u32Mode = CKBlendDriver::kModeCrossFade;
  node->PlayBlend(a, b, 0.9f, 0.5f, 0.3f);
  EXPECT_EQ(driver.m_u32Mode, CKBlendDriver::kModeNone);
  EXPECT_EQ(driver.m_i32TargetSide, 0);
  EXPECT_FLOAT_EQ(blender->GetWeightB(), 0.3f);
  // Side 0 is at 0.9 of 1 second, so 0.1 is left. Side 1 is at 0.5 of 2 seconds and has 1.5 left,
  // far more than the 0.1 asked about.
  EXPECT_TRUE(driver.AnimationEndsWithin(0, 0.1f));
  EXPECT_FALSE(driver.AnimationEndsWithin(1, 0.1f));
  node->PlayAnimation(a, 0.0f);
  EXPECT_FLOAT_EQ(blender->GetWeightB(), 0.0f) << "side 0 active";
  // PlayAnimation plays on the side that is the driver's target and gives it the full weight: 0
  // when that is side 0, 1 when it is side 1.
  driver.m_i32TargetSide = 1;
  node->PlayAnimation(a, 0.0f);
  EXPECT_FLOAT_EQ(blender->GetWeightB(), 1.0f) << "side 1 active";
}

// AdoptPose takes over a pose prepared in this frame and holds it, so a fade can start from what
// is on screen. The adopter drops its own animation and is marked for a restart, because its
// interpolator no longer follows a time.
TEST_F(AnimControllerTest, AdoptPoseCopiesTheCurrentPoseAndHoldsIt) {
  auto* node = Make<CAnimatedNode>();
  node->SetHierarchyAndController(MakeHierarchy(3), nullptr, 1, 0);
  node->SetBoneMaskCount(3);
  CKAnmKeyFrameController* source = MakeKeyframe(node, 0, 3);
  CKAnmKeyFrameController* light = MakeKeyframe(node, 0, 3);
  CKAnmKeyFrameController* part = MakeKeyframe(node, 1, 2);
  source->SetAnimation(MakeAnimation(3, 1.0f, 2.0f), 0.5f);
  std::uint32_t mask[4];
  float weight = 0.0f;
  ASSERT_NE(source->Prepare(mask, &weight, 0), nullptr);

  // The chain skips a controller under 0.99 of weight and one not prepared.
  light->SetNext(source);
  // The light controller was never prepared, so the search goes on to the source behind it. The
  // source poses nodes 0..2 (mask 7) and the adopter nodes 1 and 2; what they share is mask 6.
  EXPECT_TRUE(part->AdoptPose(light, mask));
  EXPECT_EQ(mask[0], 6u) << "the source's nodes that the adopter poses";
  EXPECT_TRUE(part->m_u32Flags & kAnmPoseHeld);
  EXPECT_TRUE(part->m_u32Flags & kAnmRestart);
  EXPECT_EQ(part->GetAnimation(), nullptr);
  const auto* key = static_cast<GfxInterpKeyframe*>(GfxAnimInterpolatorGetKeyframe(part->GetInterpolator(), 1));
  // The part starts at node 1, so its keyframe 1 is node 2. That node goes from x 2 to x 4 and is
  // at 3 at half time.
  EXPECT_NEAR(key->m_afTranslation[0], 3.0f, 1e-5f) << "node 2 lands in the part's keyframe 1";

  // The source still holds its pose, but its stamp is now one frame old, so there is nothing
  // current to adopt.
  AdvanceRenderFrameStamp();
  EXPECT_FALSE(part->AdoptPose(source, nullptr)) << "nothing prepared in this frame";
}

// Loaded links may form a loop, and code that follows them would then never end. AfterLoad cuts
// the link that leads back and keeps the ones before it, so a still reaches b but b no longer
// leads to a.
TEST_F(AnimControllerTest, AfterLoadCutsLoopingChainsAndBlenderCycles) {
  auto* node = Make<CAnimatedNode>();
  node->SetHierarchyAndController(MakeHierarchy(1), nullptr, 1, 0);
  CKAnmKeyFrameController* a = MakeKeyframe(node, 0, 1);
  CKAnmKeyFrameController* b = MakeKeyframe(node, 0, 1);
  a->SetNext(b);
  b->SetNext(a);
  a->AfterLoad(kModeLevel);
  EXPECT_EQ(a->GetNext(), b);
  EXPECT_EQ(b->GetNext(), nullptr);

  auto* outer = Make<CKBlenderController>();
  auto* inner = Make<CKBlenderController>();
  outer->SetSides(a, inner);
  // The loop runs from outer through its side B, inner, and back to outer. Only side B of outer is
  // dropped; its side A leads nowhere back and stays.
  inner->SetSides(outer, b);
  outer->AfterLoad(kModeLevel);
  EXPECT_EQ(outer->GetSide(0), a);
  EXPECT_EQ(outer->GetSide(1), nullptr) << "side B led back to the blender";
  outer->m_u32Flags = kAnmEnabled;
  outer->RefreshState();  // ends
}

// References of the wrong kind are dropped to null without failing the record, and the values
// after them are still read from their right places. A record that stops too early does fail.
TEST_F(AnimControllerTest, ControllerRecordsRefuseWrongKinds) {
  auto* node = Make<CAnimatedNode>();
  auto* other = Make<CClone>();
  auto* keyframe = Make<CKAnmKeyFrameController>();
  auto* blender = Make<CKBlenderController>();
  ListRefs refs;
  const KwnObjectRef nodeRef = refs.Name(node);
  const KwnObjectRef cloneRef = refs.Name(other);
  const KwnObjectRef keyRef = refs.Name(keyframe);
  kwn::KwnBytes record;
  // The clone stands where the node belongs and the node where the next controller belongs. In the
  // following line the sides get a controller and a node, so exactly one of the four references
  // must survive as written.
  record.U32(kAnmEnabled).Ref(cloneRef).Ref(nodeRef).U32(7).U32(0).U32(0).U32(0).U8(0).U8(3);
  record.Ref(keyRef).Ref(nodeRef).F32(0.25f);
  ASSERT_EQ(LoadRecord(blender, record.Take(), &refs), 1);
  EXPECT_EQ(blender->GetNode(), nullptr) << "a clone is no animated node";
  EXPECT_EQ(blender->GetNext(), nullptr) << "a node is no controller";
  EXPECT_EQ(blender->GetSide(0), keyframe);
  EXPECT_EQ(blender->GetSide(1), nullptr);
  EXPECT_FLOAT_EQ(blender->GetWeightB(), 0.25f);
  EXPECT_EQ(blender->GetBoneMask()[0], 7u);
  EXPECT_EQ(blender->GetNodeCount(), 3);

  kwn::KwnBytes cut;
  cut.U32(0).Ref(nodeRef);
  EXPECT_EQ(LoadRecord(keyframe, cut.Take(), &refs), 0);
}

// The manager's list 0 is an empty sector animation and list 1 is null, so references into both
// resolve to nothing. The rest checks the table's size rules, from no rows to more entries than
// the stream can hold.
TEST_F(AnimControllerTest, DictionaryRecordsAndResolution) {
  ListRefs refs;
  auto* list = Make<CSectorAnimation>();
  auto* manager = static_cast<CAnimationManager*>(m_pAnimationManager);
  kwn::KwnBytes managerRecord;
  managerRecord.U32(2).Ref(refs.Name(list)).NullRef();
  ASSERT_EQ(LoadRecord(manager, managerRecord.Take(), &refs), 1);

  auto* dictionary = Make<CAnimationDictionary>();
  EXPECT_EQ(dictionary->GetRows(), 1u);
  kwn::KwnBytes empty;
  empty.U32(0).U32(5).U32(0xDEAD);
  std::int32_t end = 0;
  ASSERT_EQ(LoadRecord(dictionary, empty.Take(), &refs, kModeLevel, &end), 1);
  EXPECT_FALSE(dictionary->HasTable());
  // Only the row and column counts are read, 4 bytes each. The next value must be left in the
  // stream for whatever follows this record.
  EXPECT_EQ(end, 8) << "0 rows: neither the extra value nor the extra byte";

  kwn::KwnBytes huge;
  // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits. A loader that multiplied in that width
  // would take the table for an empty one and accept it.
  huge.U32(0x10000).U32(0x10000).U32(0).U32(0);
  EXPECT_EQ(LoadRecord(dictionary, huge.Take(), &refs), 0) << "2^32 entries are not in the stream";
  EXPECT_FALSE(dictionary->HasTable());

  kwn::KwnBytes table;
  // One row of three references, followed by the extra value and the extra byte that a table with
  // rows carries.
  table.U32(1).U32(3).U32(0xFFFFFFFFu).U32(0x00000000u).U32(0x01000000u).U32(9).U8(1);
  ASSERT_EQ(LoadRecord(dictionary, table.Take(), &refs), 1);
  ASSERT_EQ(dictionary->AfterLoad(kModeLevel), 1);
  // The sector animation list is empty and list 1 is no list: all resolve to none.
  for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(dictionary->GetAnimation(0, c), nullptr);
  // The table has one row, so row 1 is out of range and gives null.
  EXPECT_EQ(dictionary->GetAnimation(1, 0), nullptr);
}

// A sector animation record of one animation chunk and its bounds (radius, then centre).
kwn::Bytes SectorAnimationRecord(GfxAnimation* animation, float radius, float x, float y, float z) {
  // Uses the library's own writer, so the record holds what the reader expects. Closing the stream
  // fills in the descriptor with the start and length of the buffer, which then belongs to this
  // function.
  GfxStream* writer = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  GfxAnimStreamWrite(animation, writer);
  GfxStreamMemoryDescriptor out{};
  GfxStreamClose(writer, &out);
  const auto* start = static_cast<const std::uint8_t*>(out.m_pStart);
  kwn::KwnBytes record;
  record.U32(1).Append(kwn::Bytes(start, start + out.m_u32Length));
  // The bytes were copied into the record above, so the stream's buffer can be freed here, and no
  // sooner.
  GfxFree(out.m_pStart);
  record.F32(radius).F32(x).F32(y).F32(z);
  return record.Take();
}

// Follows a reference from the record to the animation and its sphere. The top byte of a reference
// picks the list and the rest the animation in it: 0x01000000 is animation 0 of list 1, 0x01000001
// is animation 1 of the same list.
TEST_F(AnimControllerTest, ReferencesResolveThroughTheSectorAnimationsWithTheirBounds) {
  ListRefs refs;
  auto* list = Make<CSectorAnimation>();
  ASSERT_EQ(LoadRecord(list, SectorAnimationRecord(MakeAnimation(2, 1.5f, 1.0f), 2.0f, 0.5f, 1.0f, 0.0f), &refs), 1);
  ASSERT_EQ(list->GetCount(), 1u);
  kwn::KwnBytes managerRecord;
  // List 0 is null and the loaded list comes second, so it is reached as list 1.
  managerRecord.U32(2).NullRef().Ref(refs.Name(list));
  ASSERT_EQ(LoadRecord(static_cast<CAnimationManager*>(m_pAnimationManager), managerRecord.Take(), &refs), 1);
  GfxAnimation* loaded = list->GetAnimation(0);
  EXPECT_EQ(ResolveAnimationRef(0x01000000u), loaded);
  EXPECT_EQ(ResolveAnimationRef(0x01000001u), nullptr) << "animation 1 of a list of one";
  EXPECT_EQ(ResolveAnimationRef(0x00000000u), nullptr) << "list 0 is null";
  EXPECT_EQ(ResolveAnimationRef(0x05000000u), nullptr) << "no list 5";

  // A node's reference plays on its controller, whose sphere is the bounds.
  auto* node = Make<CAnimatedNode>();
  node->SetHierarchyAndController(MakeHierarchy(2), nullptr, 1, 0);
  CKAnmKeyFrameController* controller = MakeKeyframe(node, 0, 2);
  kwn::KwnBytes nodeRecord;
  NodeHead(nodeRecord, kAnimKindSingle | kAnimFlagAdvance);
  nodeRecord.NullRef().U32(0x01000000u).I32(0).U32(3).U32(0).U32(0).U32(0).Ref(refs.Name(controller)).F32(1.0f);
  ASSERT_EQ(LoadRecord(node, nodeRecord.Take(), &refs), 1);
  // The record holds only the number of the animation; after this call the node has the animation
  // itself, so the lists must be loaded before.
  node->AfterLoad(kModeLevel);
  EXPECT_EQ(node->GetAnimation(), loaded);
  EXPECT_FLOAT_EQ(node->GetAnimationDuration(), 1.5f);
  // The record gave the radius 2 first and then the centre 0.5, 1, 0. The sphere has the centre
  // first, so the radius is expected in component 3.
  const float* sphere = controller->GetLocalSphere();
  ASSERT_NE(sphere, nullptr);
  EXPECT_FLOAT_EQ(sphere[0], 0.5f);
  EXPECT_FLOAT_EQ(sphere[1], 1.0f);
  EXPECT_FLOAT_EQ(sphere[3], 2.0f);
}

}  // namespace
}  // namespace animtest
