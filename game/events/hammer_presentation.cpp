// What the hammer shows around the throw: the layout at each attempt, the thrower's and the
// props' animations, the display states that close an attempt, the release-window indicator,
// the button prompts, the effects, the sounds and the camera's three views.
#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "fx/explosion.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/common/game_utils.h"
#include "game/events/hammer_event.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"
#include "render/viewport.h"

namespace {

constexpr const char* kHammerShowLog = "events";
// The axes are named objects because SetRotation and Rotate take the axis by pointer.
const CKVector3 kHammerUp{0.0f, 1.0f, 0.0f};
const CKVector3 kHammerAxisX{1.0f, 0.0f, 0.0f};
const CKVector3 kHammerAxisZ{0.0f, 0.0f, 1.0f};

// Answers null for a missing node and for one of another class alike, so one null check covers
// both. The kind test has to come first, since static_cast checks nothing itself.
CSGMovable* HammerMovable(CKBase* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

CKVector3 HammerOffset(const CKVector3& p, float x, float y, float z) { return CKVector3{p.x + x, p.y + y, p.z + z}; }

// Answers `otherwise` when there is no node or no matrix; StepAfterLanding passes the layout
// position there, so its arithmetic still has a starting point.
CKVector3 HammerNodePosition(CSGMovable* node, const CKVector3& otherwise) {
  const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
  return m ? CKVector3{m->pos.x, m->pos.y, m->pos.z} : otherwise;
}

// Placed at `at` with the rotation `degrees` about up (replacing the rotation).
void HammerPlaceTurned(CSGMovable* node, const CKVector3& at, float degrees) {
  if (node == nullptr) return;
  node->SetRotation(&kHammerUp, degrees);
  game::PlaceNode(node, at);
}

// The first free node of the effect data's table entry, taken and started for `owner`; null when
// none is free.
CKNodeFx* HammerTakeEffectNode(CKBase* dataObject, CKObject* owner) {
  // The node is held for `owner` until the caller gives it back: ShowButtonPrompt keeps it and
  // ends with StopAndRelease, StartEffect calls Release right after starting it. The kind test
  // guards the cast below.
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr || dataObject == nullptr || !dataObject->IsKindOf(CKFxData::kTypeId)) return nullptr;
  return fx->TakeFree(static_cast<CKFxData*>(dataObject), owner);
}

}  // namespace

// ---- animations ----------------------------------------------------------------------------------------------------

GfxAnimation* CKHkZendraGameHammer::ThrowerAnimation(std::uint8_t entry) const {
  CKBase* set = m_pThrowerSet;
  if (set == nullptr || !set->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  return static_cast<CAnimationDictionary*>(set)->GetAnimation(0, entry);
}

// An index at or beyond kProps counts as a prop without a set, so the array is not read out of
// range.
GfxAnimation* CKHkZendraGameHammer::PropAnimation(std::uint8_t prop, std::uint8_t entry) const {
  CKBase* set = prop < kProps ? m_apPropSets[prop] : nullptr;
  if (set == nullptr || !set->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  return static_cast<CAnimationDictionary*>(set)->GetAnimation(0, entry);
}

// Null covers an index out of range, an empty slot and a node that cannot be animated; callers
// then skip the animation.
CAnimatedNode* CKHkZendraGameHammer::Prop(std::uint8_t prop) const {
  CKBase* node = prop < kProps ? m_apNodes[prop] : nullptr;
  return node && node->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(node) : nullptr;
}

// Without a thrower animation (no set, no entry, a thrower not held) a phase's animation counts
// as ended, so the phases still follow one another.
bool CKHkZendraGameHammer::ThrowerAnimationEnds(float dt) const {
  if (!ThrowerHeld() || m_pThrower->GetAppliedAnimation() == nullptr) return true;
  return m_pThrower->AnimationEndsWithin(dt);
}

// A missing prop or animation counts as ended.
bool CKHkZendraGameHammer::PropEnding(std::uint8_t prop, float step) const {
  const CAnimatedNode* node = Prop(prop);
  if (node == nullptr || node->GetAnimation() == nullptr) return true;
  return node->IsAnimationEnding(step);
}

// Does nothing when the prop or the entry is missing: the prop keeps what it was playing, and
// PropEnding goes on answering for that older animation.
void CKHkZendraGameHammer::PlayProp(std::uint8_t prop, std::uint8_t entry, float start) {
  if (CAnimatedNode* node = Prop(prop))
    if (GfxAnimation* animation = PropAnimation(prop, entry)) node->PlayAnimation(animation, start);
}

// ---- layout --------------------------------------------------------------------------------------------------------

void CKHkZendraGameHammer::PlaceLayout() {
  // The throw runs along minus x, so the marker stands 30 units that way and 5.5 up, with the
  // display props just beyond it at 31 and 34. StepAfterLanding repeats the offsets of the marker
  // and of display A and measures the distance from the 30, so these numbers have to change
  // together.
  const CKVector3& p = m_vThrowPosition;
  m_vThrowerAt = p;
  m_vHammer = p;
  if (ThrowerHeld()) {
    HammerPlaceTurned(HammerMovable(m_pThrower->m_pNode), p, -90.0f);
  } else if (m_pThrower) {
    m_pThrower->PlaceAt(p, CKVector3{-1.0f, 0.0f, 0.0f});
  }
  HammerPlaceTurned(HammerMovable(m_apNodes[kNodeHammer]), p, -90.0f);
  HammerPlaceTurned(HammerMovable(m_apNodes[kNodeMarker]), HammerOffset(p, -30.0f, 5.5f, 0.0f), 90.0f);
  HammerPlaceTurned(HammerMovable(m_apNodes[kNodeDisplayA]), HammerOffset(p, -31.0f, 0.0f, 2.0f), 180.0f);
  HammerPlaceTurned(HammerMovable(m_apNodes[kNodeDisplayB]), HammerOffset(p, -34.0f, 0.0f, -3.0f), 0.0f);
  // Needed even if the indicator is already off: the nodes are frozen on each call, while the
  // sound is stopped only on a change.
  SetWindowIndicator(false);
  for (std::uint8_t prop = 0; prop < kProps; ++prop) PlayProp(prop, 0, 0.0f);
  if (ThrowerHeld()) m_pThrower->PlayObjectAnimation(ThrowerAnimation(0), 1, 0.02f, 0.0f);
  // The points are set outright, not as goals, so an attempt begins at the start view without
  // travelling back from the last result view.
  m_avCameraPoint[0] = m_vStartEye;
  m_avCameraPoint[1] = m_vStartLook;
  m_Tilt = CKRamp{0.0f, m_fTiltRate, 0.0f};
  m_Gauge = CKRamp{0.0f, hammer::kGaugeRate, 0.0f};
}

// ---- window indicator ----------------------------------------------------------------------------------------------

void CKHkZendraGameHammer::SetWindowIndicator(bool on) {
  // Only a change touches the sound, so repeated calls with the same value do not restart it.
  if (on != m_bIndicatorOn) {
    if (on) {
      PlaySound(kSoundWindow);
    } else {
      StopSound(kSoundWindow);
    }
    m_bIndicatorOn = on;
  }
  for (std::uint8_t i : {kNodeIndicatorA, kNodeIndicatorB})
    if (CKBase* node = m_apNodes[i]; node && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(!on);
}

void CKHkZendraGameHammer::PlaceWindowIndicator() {
  // Both nodes are first set to rotation 0, because the Rotate calls add to what is there and
  // repeated placing would pile up the turns.
  const CKVector3 a = HammerOffset(m_vThrowPosition, -2.2f, 0.2f, 0.0f);
  if (CSGMovable* node = HammerMovable(m_apNodes[kNodeIndicatorA])) {
    node->SetRotation(&kHammerUp, 0.0f);
    game::PlaceNode(node, a);
    node->SetUniformScale(3.0f);
    node->Rotate(&kHammerAxisZ, -90.0f);
    node->Rotate(&kHammerUp, -135.0f);
  }
  if (CSGMovable* node = HammerMovable(m_apNodes[kNodeIndicatorB])) {
    node->SetRotation(&kHammerUp, 0.0f);
    // B sits 0.1 further along minus x than A, so the two do not share one spot.
    game::PlaceNode(node, HammerOffset(a, -0.1f, 0.0f, 0.0f));
    node->SetUniformScale(3.0f);
    node->Rotate(&kHammerAxisZ, -90.0f);
    // A stays at -135 degrees while B follows the swing: angle 45 gives -225, 0 gives -180 and -45
    // gives -135, where B lines up with A.
    node->Rotate(&kHammerUp, -m_Swing.m_fAngle - 180.0f);  // it points along the hammer
  }
}

// ---- prompts, effects, sounds --------------------------------------------------------------------------------------

void CKHkZendraGameHammer::ShowButtonPrompt(std::uint8_t which, bool show) {
  // Hiding ignores `which`, since both prompts share one node. Clearing the pointer makes a second
  // hide do nothing.
  if (!show) {
    if (m_pPromptNode) m_pPromptNode->StopAndRelease(this);
    m_pPromptNode = nullptr;
    return;
  }
  if (which > kPromptPower) return;
  if (m_pPromptNode == nullptr) {
    // The prompt is placed at its projected screen position.
    if (CKBase* data = m_apPrompts[which]; data != nullptr && data->IsKindOf(CKInputIconFxData::kTypeId))
      static_cast<CKInputIconFxData*>(data)->m_u8Screen = 1;
    // A node is taken only when none is held, so showing a prompt again just refreshes its block
    // and place. One of another class goes straight back; otherwise it would stay taken with no
    // pointer left to release it.
    CKNodeFx* node = HammerTakeEffectNode(m_apPrompts[which], this);
    if (node == nullptr) return;
    if (!node->IsKindOf(CKInputIconNodeFx::kTypeId)) {
      node->StopAndRelease(this);
      return;
    }
    m_pPromptNode = static_cast<CKInputIconNodeFx*>(node);
  }
  const CKVector3 at = which == kPromptAction ? HammerOffset(m_vThrowPosition, -2.0f, 1.0f, -3.0f)
                                              : HammerOffset(m_vThrowPosition, -1.0f, 3.0f, -1.0f);
  m_pPromptNode->m_pBoundBlock = which == kPromptAction ? m_pActionBlock : m_pPowerBlock;
  // The icon stands on the screen: the prompt's point is projected when a view can project it.
  CKVector3 place = at;
  float x = 0.0f, y = 0.0f;
  // The projected y is flipped, so 0.2 becomes 0.8. Without a viewport the world point itself is
  // passed on.
  if (ProjectToScreen(at, &x, &y)) place = CKVector3{x, 1.0f - y, 0.0f};
  m_pPromptNode->PlaceAt(place.x, place.y, place.z);
}

void CKHkZendraGameHammer::StartEffect(std::uint8_t which, const CKVector3& point) {
  if (which >= 3) return;
  CKNodeFx* node = HammerTakeEffectNode(m_apEffects[which], this);
  if (node == nullptr) return;
  // A node of another class is released below without being placed or detonated.
  if (node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
    auto* explosion = static_cast<CKExplosionNodeFx*>(node);
    explosion->SetPosition(point, this);
    explosion->Detonate(this, 0, nullptr);
  }
  node->Release(this);  // it plays on by itself
}

void CKHkZendraGameHammer::ShowPowerEffect(const CKVector3& point, bool screen) {
  CKBase* node = m_pPowerEffect;
  if (node == nullptr) return;
  // In the world the node itself moves; on the screen it stays where it is and gets an emission
  // point instead, with the projected y not flipped as it is for the prompt.
  if (!screen) {
    if (CSGMovable* movable = HammerMovable(node)) game::PlaceNode(movable, point);
  } else {
    // One emission point on the screen for the particle node's next update (it keeps at most 64).
    float x = 0.0f, y = 0.0f;
    if (node->IsKindOf(CParticlesNodeFx::kTypeId) && ProjectToScreen(point, &x, &y)) {
      const CKVector3 at{x, y, 0.0f};
      static_cast<CParticlesNodeFx*>(node)->AddEmitPoint(&at);
    }
  }
  // Both modes end here, so the node is unfrozen and emits even when the projection gave no point.
  if (node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(false);
  if (node->IsKindOf(CParticlesNodeFx::kTypeId)) static_cast<CParticlesNodeFx*>(node)->SetEmitting(true);
}

void CKHkZendraGameHammer::PlaySoundAt(std::uint8_t sound, const CKVector3& point, float volume) {
  CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr;
  if (s == nullptr) return;
  s->SetPosition(point);
  s->SetVolume(volume);
  s->Play(0.0f);
}

bool CKHkZendraGameHammer::ProjectToScreen(const CKVector3& point, float* x, float* y) {
  // True means only that there was a viewport to ask, not that the point lies on the screen. On
  // false the outputs are left untouched.
  CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  if (viewport == nullptr) return false;
  const float in[3] = {point.x, point.y, point.z};
  float out[2] = {};
  viewport->ProjectToScreen(in, out, false);
  *x = out[0];
  *y = out[1];
  return true;
}

// ---- every frame ---------------------------------------------------------------------------------------------------

void CKHkZendraGameHammer::Present(float time, float step) {
  // 1. The hammer in the hand through the swing.
  if (m_u8Phase >= kPhaseGauge && m_u8Phase <= kPhaseRelease) {
    // The node takes the whole matrix of the thrower's hot spot and m_vHammer copies its position.
    // The two must stay in step, because the follow view looks at m_vHammer and StepAfterLanding
    // moves on from it. Without the hot spot the hammer rests at the thrower's layout point.
    CKMatrix hand;
    const CSGHotSpot* spot = m_pThrower ? m_pThrower->GetHotSpot(14) : nullptr;
    if (spot && spot->GetWorldMatrix(&hand)) {
      if (CSGMovable* node = HammerMovable(m_apNodes[kNodeHammer])) node->SetMatrix(&hand);
      m_vHammer = CKVector3{hand.pos.x, hand.pos.y, hand.pos.z};
    } else {
      m_vHammer = m_vThrowerAt;
      if (CSGMovable* node = HammerMovable(m_apNodes[kNodeHammer])) game::PlaceNode(node, m_vHammer);
    }
  }
  // The landing step comes before the others because it sets display states, the view and the
  // camera goals: StepDisplays and StepCamera then act on them in the same frame.
  if (m_bLanded) StepAfterLanding(time, step);
  StepDisplays(step);
  StepThrowerAnimation(step);
  // 6. The hammer prop's own animation after the start.
  if (!m_bWaitingForStart && !PropEnding(kNodeHammer, step))
    if (CAnimatedNode* node = Prop(kNodeHammer)) node->AdvanceAnimationTime(step);
  // The gauge steps in every phase but reaches the HUD only during the release phase, scaled so
  // that 75 points show as 0.75.
  m_Gauge.Step(step);
  if (m_u8Phase == kPhaseRelease)
    if (CKZqGameManager* manager = GameManager()) manager->HudSetGauge(m_u8Player == 0 ? 2 : 3, m_Gauge.m_fValue * 0.01f, 1.0f);
  StepCamera(step);
}

void CKHkZendraGameHammer::StepDisplays(float step) {
  // Props 2 and 3: 1 becomes 2 at once, 2 and 3 move on when the prop's animation ends; 3 -> 0 ends the attempt.
  for (std::uint8_t d = 0; d < 2; ++d) {
    // The state number is also the entry in the prop's animation set. The chain allows one change
    // a frame and the second loop starts the new animation at once, so the next frame asks
    // PropEnding about that one. With a missing prop, 1 runs through 2 and 3 to 0 in three frames.
    const std::uint8_t prop = static_cast<std::uint8_t>(kNodeDisplayA + d);
    std::uint8_t& state = m_au8Display[d];
    if (state == 1) {
      state = 2;
    } else if (state == 2 && PropEnding(prop, step)) {
      state = 3;
    } else if (state == 3 && PropEnding(prop, step)) {
      state = 0;
      // After a release with an error ratio below 1 display A arrives here. Otherwise A goes to 4,
      // which does not lead here, and display B ends the attempt.
      m_bAttemptOver = true;
    } else if (d == 0 && state == 4 && m_bDisplayEnd && PropEnding(prop, step)) {
      // State 4 stays set, so clearing m_bDisplayEnd is what keeps the list from firing again; it
      // also stops A's animation in the loop below.
      FireList(kListProp4Done);
      m_bDisplayEnd = false;
    }
  }
  for (std::uint8_t d = 0; d < 2; ++d) {
    const std::uint8_t prop = static_cast<std::uint8_t>(kNodeDisplayA + d);
    CAnimatedNode* node = Prop(prop);
    if (m_au8Display[d] != m_au8ShownDisplay[d]) {
      m_au8ShownDisplay[d] = m_au8Display[d];
      // Arms display A: the flag lets its animation advance and, in state 4, lets the list fire at
      // the end. Display B advances without it.
      if (d == 0 && m_au8Display[d] != 0) m_bDisplayEnd = true;
      if (node)
        if (GfxAnimation* animation = PropAnimation(prop, m_au8Display[d])) node->BlendToAnimation(animation, 1, 0.2f, 0.0f);
    } else if (node && (d == 1 || m_bDisplayEnd)) {
      node->AdvanceAnimationTime(step);
    }
  }
}

void CKHkZendraGameHammer::StepThrowerAnimation(float step) {
  if (!ThrowerHeld()) return;
  // The phase number is the entry in the thrower's set. The shown phase is stored even if that
  // entry is missing, so the lookup and the log line come once per change and not every frame.
  if (m_u8Phase != m_u8ShownPhase) {
    m_u8ShownPhase = m_u8Phase;
    GfxAnimation* animation = ThrowerAnimation(m_u8Phase);
    if (m_u8Phase == kPhaseRelease) {
      m_pThrower->PlayObjectAnimationB(animation, 0.0f);
    } else {
      m_pThrower->PlayObjectAnimation(animation, 1, 0.02f, 0.0f);
    }
    PC_LOG(Debug, kHammerShowLog, "hammer: thrower animation %u%s", static_cast<unsigned>(m_u8Phase),
           animation ? "" : " (none in its set)");
    return;
  }
  // In the swing phase the rate is 0.5 at power 0, 1.0 at power 50 and 1.5 at full power.
  if (!m_bThrowerAnimating) return;
  // The spin speeds up with the power.
  m_pThrower->AdvanceObjectAnimation(m_u8Phase == kPhaseSwing ? (m_Swing.m_fPower * 0.01f + 0.5f) * step : step);
  if (m_u8Phase == kPhaseFlight && ThrowerAnimationEnds(step)) m_bThrowerAnimating = false;
}

void CKHkZendraGameHammer::StepAfterLanding(float time, float step) {
  CSGMovable* marker = HammerMovable(m_apNodes[kNodeMarker]);
  CSGMovable* hammerNode = HammerMovable(m_apNodes[kNodeHammer]);
  // The marker slides until it is the thrown distance beyond its layout place: from x 0 with a
  // distance of 60 the target is -90, and the slide takes 60 / 40 = 1.5 seconds.
  const float targetX = m_vThrowPosition.x - 30.0f - m_fDistance;
  CKVector3 markerAt = HammerNodePosition(marker, HammerOffset(m_vThrowPosition, -30.0f, 5.5f, 0.0f));
  if (marker && markerAt.x > targetX) {
    // The motion is towards minus x, so max stops the last step exactly on the target, which also
    // ends this branch.
    markerAt.x = std::max(markerAt.x - 40.0f * step, targetX);
    game::PlaceNode(marker, markerAt);
    marker->Rotate(&kHammerAxisX, step * m_fMarkerSpin * 15.0f);
    // The hammer moves at the marker's speed, so the two travel together.
    m_vHammer.x -= 40.0f * step;
    if (hammerNode) game::PlaceNode(hammerNode, m_vHammer);
  } else if (time < m_fResultTime || m_fErrorRatio < 1.0f) {
    // With the marker at rest the hammer drifts away. At an error ratio below 1 this goes on past
    // the result time; at 1 it stops there, because the block below puts the hammer above the
    // display prop.
    m_vHammer = HammerOffset(m_vHammer, -10.0f * m_fErrorRatio * step, m_Flight.m_fSpeed * step, m_Flight.m_fSpeed * step);
    if (hammerNode) {
      game::PlaceNode(hammerNode, m_vHammer);
      const CKVector3 axis{1.0f, 1.0f, 1.0f};
      hammerNode->Rotate(&axis, m_fFlightTurn);
    }
  }
  // m_bResultShown makes this a single switch. The camera gets only goals here; StepCamera moves
  // there from the last follow points.
  if (time > m_fResultTime && !m_bResultShown) {
    m_bResultShown = true;
    m_u8View = kViewResult;
    m_avCameraGoal[0] = m_vResultEye;
    m_avCameraGoal[1] = m_vResultLook;
    m_fCameraSpeed = m_fResultSpeed;
    m_Tilt.m_fTarget = 0.0f;
    m_Tilt.m_fRate = m_fTiltRate;
    if (m_fErrorRatio < 1.0f) {
      m_au8Display[0] = 1;
    } else {
      // A landed throw released badly: the hammer drops onto the display prop.
      const CKVector3 above = HammerOffset(HammerNodePosition(HammerMovable(m_apNodes[kNodeDisplayA]),
                                                        HammerOffset(m_vThrowPosition, -31.0f, 0.0f, 2.0f)),
                                           0.0f, 30.0f, 0.0f);
      m_vHammer = above;
      if (hammerNode) HammerPlaceTurned(hammerNode, above, 0.0f);
      PlayProp(kNodeHammer, 2, 0.0f);
      // State 4 does not end the attempt; the next block does so through display B once the
      // hammer's drop has played.
      m_au8Display[0] = 4;
    }
  }
  // Starts display B when the drop animation ends. The test for state 0 keeps the sound and the
  // display from starting again while B runs, and m_bAttemptOver, set in the same step that
  // returns B to 0, keeps them from starting again afterwards.
  if (m_bResultShown && m_fErrorRatio >= 1.0f && !m_bAttemptOver && !m_bWaitingForStart && m_au8Display[1] == 0 &&
      PropEnding(kNodeHammer, step)) {
    CAnimatedNode* prop = Prop(kNodeHammer);
    if (prop) {
      if (GfxAnimation* animation = PropAnimation(kNodeHammer, 2)) {
        prop->PlayAnimation(animation, 0.0f);
        prop->SetAnimationTime(prop->GetAnimationDuration() - 0.01f);  // holding its last pose
      }
    }
    PlaySoundAt(kSoundDisplay, m_vHammer, 1.0f);
    m_au8Display[1] = 1;
  }
}

void CKHkZendraGameHammer::StepCamera(float step) {
  if (m_pCamera == nullptr) return;
  CKSrvCamera* cameras = CKSrvCamera::Get();
  if (!m_bPrepared) {
    // The stage closes as soon as the display animations end, which may be before the result
    // view has arrived: the view finishes its move while the event camera is still shown.
    if (!m_bClosed || m_u8View != kViewResult || cameras == nullptr || cameras->m_pCurrentCamera != m_pCamera) return;
  } else {
    // Tested each frame while prepared, so the camera is requested again whenever another one is
    // current.
    if (cameras && cameras->m_pCurrentCamera != m_pCamera) {
      cameras->AddRequester(this);
      cameras->RequestCamera(m_pCamera, 0.0f, 0, false);
      if (CKGrpHero* team = HeroTeam()) team->SetFramingLock(true);
    }
    m_bCameraUser = true;
  }
  switch (m_u8View) {
    case kViewStart: {
      const CKVector3* thrower = m_pThrower ? m_pThrower->GetPosition() : nullptr;
      m_avCameraPoint[0] = m_vStartEye;
      // The eye stays fixed while the look point follows the thrower's z, or the layout's z when
      // there is no position to read.
      m_avCameraPoint[1] = CKVector3{m_vStartLook.x, m_vStartLook.y, thrower ? thrower->z : m_vThrowerAt.z};
      break;
    }
    case kViewFollow:
      // After the landing the last follow points stay as they are until the result view moves on
      // from them.
      if (!m_bLanded) {
        m_avCameraPoint[0] = m_vFollowEye;
        m_avCameraPoint[1] = HammerOffset(m_vHammer, m_vFollowOffset.x, m_vFollowOffset.y, m_vFollowOffset.z);
      }
      break;
    default:
      // Eye and look point move at the same speed, so the one with the shorter way arrives first
      // and waits.
      for (std::uint8_t i = 0; i < 2; ++i) hammer::MoveTowards(&m_avCameraPoint[i], m_avCameraGoal[i], m_fCameraSpeed, step);
      break;
  }
  m_pCamera->m_vEye = m_avCameraPoint[0];
  m_pCamera->m_vLookAt = m_avCameraPoint[1];
  // The tilt is stepped after the early returns, so it stands still whenever the camera is not
  // driven.
  m_pCamera->m_fRoll = hammer::StepTilt(&m_Tilt, step);
}
