// The ball-eating block (CKHkPushStackType2): its two shapes, the head that follows the nearest
// hero, opening after its timer, catching, swallowing and digesting a hero ball, and the
// messages of targeting projectiles and touching heroes.
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/common/hit_request.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/hero_ball.h"
#include "game/mechanisms/meca_group.h"
#include "game/mechanisms/push_stack_variants.h"
#include "gfx/world/anim.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kEaterLog = "mechanisms";

// Dividing by 32767 makes a draw of 32767 give exactly 1.0; callers multiply the result by a
// duration to pick a start time.
float EaterRandom() { return static_cast<float>(RandomInt()) / 32767.0f; }

// Entry `index` of an animation table: its first row, or its first column for a one-column table.
GfxAnimation* EaterTableEntry(CKObject* set, std::uint32_t index, std::uint32_t* count) {
  // The count is zeroed before the type check, so a null or foreign set reads as an empty table.
  if (count) *count = 0;
  if (set == nullptr || !set->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  auto* table = static_cast<CAnimationDictionary*>(set);
  // A table of 1 row and 5 columns is indexed along row 0 with count 5; one of 7 rows and 1 column
  // along column 0 with count 7. The index is not compared with the count here, so callers that
  // compute an index must do that first.
  const bool byColumn = table->GetColumns() > 1;
  if (count) *count = byColumn ? table->GetColumns() : table->GetRows();
  return byColumn ? table->GetAnimation(0, index) : table->GetAnimation(index, 0);
}

// The yaw of a direction's (x, z) part as the block's at axis (-sin yaw, 0, cos yaw) measures it.
float EaterYaw(const CKVector3& v) { return std::atan2(-v.x, v.z); }

// Returns the node's world facing axis, refreshing the matrix first so that a move made earlier in
// the frame counts. Anything without a usable matrix faces +Z.
CKVector3 EaterAt(CKObject* node) {
  if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return CKVector3{0.0f, 0.0f, 1.0f};
  auto* movable = static_cast<CSGMovable*>(node);
  movable->UpdateWorldMatrix();
  const CKMatrix* m = movable->GetWorldMatrix();
  return m ? CKVector3{m->at.x, m->at.y, m->at.z} : CKVector3{0.0f, 0.0f, 1.0f};
}

// Brings a finite angle into -180..180 by whole turns: 270 becomes -90, while 180 and -180 both
// stay as they are.
float EaterWrapDegrees(float degrees) {
  while (degrees > 180.0f) degrees -= 360.0f;
  while (degrees < -180.0f) degrees += 360.0f;
  return degrees;
}

}  // namespace

// ---- record --------------------------------------------------------------------------------------------------

std::int32_t CKHkPushStackType2::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkPushStack::Load(stream, mode) != 1) return 0;
  // In this mode the base part is the whole record, so nothing more may be read from the stream.
  if (mode == kModeLevelSave) return 1;
  // The chain follows the stream layout and stops at the first failed read. The impulse is stored
  // as z, x, y, so sorting these reads by axis would swap its components.
  bool ok = stream->ReadValue(&m_f32CatchRadius) && stream->ReadValue(&m_f32HeadYawLimit) &&
            stream->ReadValue(&m_f32HeadPitchMin) && stream->ReadValue(&m_f32HeadPitchMax) &&
            stream->ReadValue(&m_f32OpenGrabDistance) && stream->ReadValue(&m_f32ShapeDelay) &&
            stream->ReadValue(&m_vHitImpulse.z) && stream->ReadValue(&m_vHitImpulse.x) &&
            stream->ReadValue(&m_vHitImpulse.y) && stream->ReadValue(&m_f32OpenScale) &&
            stream->ReadValue(&m_f32NormalScale) && stream->ReadValue(&m_u8ShapeFlags);
  // A reference read counts as good when it returns at least 4; the head driver sits between the
  // references and reports success as 1.
  ok = ok && stream->ReadObjectRef(&m_pOpenNode) >= 4 && stream->ReadObjectRef(&m_pNormalNode) >= 4 &&
       m_HeadDriver.Load(stream, mode) == 1 && stream->ReadObjectRef(&m_pOpenAnimations) >= 4 &&
       stream->ReadObjectRef(&m_pSwallowBurst) >= 4 && stream->ReadObjectRef(&m_pRiderBurst) >= 4 &&
       stream->ReadObjectRef(&m_pMouthSpot) >= 4 && stream->ReadObjectRef(&m_pOpenCollisionNode) >= 4 &&
       stream->ReadObjectRef(&m_pOpenTopSpot) >= 4 && stream->ReadObjectRef(&m_pSecondSpot) >= 4 &&
       stream->ReadObjectRef(&m_pRiderSpot) >= 4 && stream->ReadObjectRef(&m_pOpenSounds) >= 4;
  for (auto& list : m_aShapeEvents) ok = ok && list.Load(stream, mode) == 1;
  if (!ok) {
    PC_LOG(Error, kEaterLog, "ball eater %u: record ends early at %d", m_LogNumber.Get(), stream->Tell());
    return 0;
  }
  // Only the start choice is taken from the record; the other bits are run-time state. Activate
  // and OnRestart derive kOpen from kStartsOpen.
  m_u8ShapeFlags &= kStartsOpen;
  return 1;
}

std::int32_t CKHkPushStackType2::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  const std::int32_t answer = CKHkPushStack::BindCondition(request, flag);
  // Narrows the base answer to 0, 1 or 2: a 2 passes through, and any other nonzero value becomes
  // 1.
  return answer == 2 ? 2 : (answer != 0 ? 1 : 0);
}

// ---- messages ------------------------------------------------------------------------------------------------

std::int32_t CKHkPushStackType2::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId != kMsgMayAim && messageId != kMsgAimPoint && messageId != kMsgLockOn &&
      messageId != CKHitRequest::kMessage)
    return CKHkPushStack::HandleMessage(messageId, payload);
  // The base sees these four messages first and ends the matter with 2 or 3. With any other answer
  // the payload is filled in below and the result is 0, whatever the base returned.
  const std::int32_t base = CKHkPushStack::HandleMessage(messageId, payload);
  if (base == 2 || base == 3) return base;
  if (payload == nullptr) return 0;
  const CKVector3 at = GetWorldPosition();
  switch (messageId) {
    case kMsgMayAim:
      // The askers' record is one byte: the number of aim points.
      *static_cast<std::uint8_t*>(payload) = IsOpen() ? 1 : 0;
      break;
    case kMsgAimPoint: {
      auto* point = static_cast<CKBallAimPoint*>(payload);
      CKVector3 aim = SpotWorld(m_pMouthSpot);
      if (point->m_pAsker) {
        const CKVector3 toAsker = game::Sub(*point->m_pAsker->GetPositionRef(), at);
        // When the asker stands on the far side from the mouth, the aim point is mirrored through
        // the block's position. With the block at x = 10, the mouth at 11 and the asker at 5, the
        // dot product is -5 and the aim becomes 2 * 10 - 11 = 9.
        if (game::Dot(toAsker, game::Sub(aim, at)) < 0.0f) aim = game::Sub(game::Scale(at, 2.0f), aim);
      }
      point->m_vPosition = aim;
      break;
    }
    case kMsgLockOn: {
      CSGHotSpot* spot = m_pSecondSpot;
      // A block that stands on another or carries one is aimed at by its mouth, a free one by its
      // second spot. The choice is kept in kAimSecond because CatchBall and Swallow measure and
      // pull towards the same spot later.
      if (m_pBelow || m_pCarried) {
        m_u8ShapeFlags &= static_cast<std::uint8_t>(~kAimSecond);
        spot = m_pMouthSpot;
      } else {
        m_u8ShapeFlags |= kAimSecond;
      }
      auto* object = static_cast<CKBase*>(payload);
      // The pointer is kept after the message; Update drops it once the object's flags no longer
      // qualify, and restarting or deactivating clears it too.
      m_pLockingObject = static_cast<CKObject*>(object);
      if (object->IsKindOf(CKHkHeroBall::kTypeId)) static_cast<CKHkHeroBall*>(object)->m_vAim = SpotWorld(spot);
      break;
    }
    // The filter at the top lets four ids through, so this branch handles the hit request: it
    // pushes with the block's own impulse and does zero damage.
    default: {
      auto* hit = static_cast<CKHitRequest*>(payload);
      hit->m_vImpulse = m_vHitImpulse;
      hit->m_u8Damage = 0;
      hit->m_vSourcePosition = at;
      hit->m_u32Kind = 0;
      hit->m_u8HitThroughProtection = 1;
      break;
    }
  }
  return 0;
}

// ---- shapes --------------------------------------------------------------------------------------------------

CKVector3 CKHkPushStackType2::SpotWorld(CSGHotSpot* spot) const {
  // The block's own position is the starting value, so a missing spot still yields a usable point.
  CKVector3 out = GetWorldPosition();
  if (spot) spot->GetWorldPosition(&out);
  return out;
}

void CKHkPushStackType2::SetCollisionShape() {
  // Collision follows the node of the current shape, so this has to run after each change of
  // kOpen. A missing or immovable node leaves it with nothing to follow.
  if (m_pCollision == nullptr) return;
  CKObject* node = IsOpen() ? m_pOpenCollisionNode : m_pVariantA;
  m_pCollision->SetFollowNode(node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr);
}

// Freezes one shape and unfreezes the other. IsHidden reads the same frozen state, so calling this
// on a hidden block shows its current shape again.
void CKHkPushStackType2::ShowShape() {
  if (m_pOpenNode) m_pOpenNode->SetFrozen(!IsOpen());
  if (m_pNormalNode) m_pNormalNode->SetFrozen(IsOpen());
}

// Hiding, showing and the hidden test all go through this node, so they act on the current shape
// and leave the other alone. Without a shape node the block's own node stands in.
CKObject* CKHkPushStackType2::GetNode() {
  CKObject* shape = IsOpen() ? static_cast<CKObject*>(m_pOpenNode) : static_cast<CKObject*>(m_pNormalNode);
  return shape ? shape : m_pNode;
}

// A shape counts as animated only when its animation set exists; a node without one gives null.
CKObject* CKHkPushStackType2::GetAnimatedNode() {
  if (IsOpen()) return m_pOpenAnimations ? m_pOpenNode : nullptr;
  return m_pAnimationSet ? m_pNormalNode : nullptr;
}

CSGHotSpot* CKHkPushStackType2::GetTopHotSpot() { return IsOpen() ? m_pOpenTopSpot : CKHkPushStack::GetTopHotSpot(); }

// While open, the extra distance is added to the group's value for the hero's team. Without a hero
// or a group the result is 0.
float CKHkPushStackType2::GetHeroGrabDistance(CKHkHero* hero) {
  if (!IsOpen()) return CKHkPushStack::GetHeroGrabDistance(hero);
  return hero && m_pGroup ? m_pGroup->GetGrabDistance(hero->GetTeamIndex()) + m_f32OpenGrabDistance : 0.0f;
}

bool CKHkPushStackType2::IsHidden() {
  CKObject* node = GetNode();
  return node && node->IsKindOf(CSGLeaf::kTypeId) && static_cast<CSGLeaf*>(node)->IsFrozen();
}

void CKHkPushStackType2::Hide() {
  CKObject* node = GetNode();
  if (node && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(true);
}

void CKHkPushStackType2::Show() {
  CKObject* node = GetNode();
  if (node && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(false);
}

void CKHkPushStackType2::SetUpNode(CKObject* node) {
  CKHkPushStack::SetUpNode(node);
  CSGMovable* movable = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
  // The sounds need a movable node to follow. The two attached here are the ones played later: 0
  // when digestion starts and 1 when the shape begins to change.
  if (m_pOpenSounds == nullptr || movable == nullptr) return;
  for (std::uint32_t i = 0; i < 2; ++i)
    if (CKSound* sound = m_pOpenSounds->GetSound(i)) sound->AttachTo(movable);
}

void CKHkPushStackType2::PlayRiderSound() {
  CKHkPushStack::PlayRiderSound();
  // The burst is skipped while its queue is full, so repeated calls cannot pile up emit points
  // beyond the limit.
  if (m_pRiderBurst == nullptr || m_pRiderBurst->GetQueuedPoints() >= kMaxDustPoints) return;
  const CKVector3 at = SpotWorld(m_pRiderSpot);
  m_pRiderBurst->AddEmitPoint(&at);
  m_pRiderBurst->EmitOnce();
}

// ---- animations ----------------------------------------------------------------------------------------------

GfxAnimation* CKHkPushStackType2::OpenAnimation(std::uint32_t index) const {
  return EaterTableEntry(m_pOpenAnimations, index, nullptr);
}

// Cross-fades the open shape over 0.2. With randomStart set, startTime is ignored. A missing node
// or animation leaves whatever is playing untouched.
void CKHkPushStackType2::BlendOpen(std::uint32_t index, bool randomStart, float startTime) {
  GfxAnimation* animation = OpenAnimation(index);
  if (m_pOpenNode == nullptr || animation == nullptr) return;
  const float start = randomStart ? EaterRandom() * animation->m_fDuration : startTime;
  m_pOpenNode->BlendToAnimation(animation, CKBlendDriver::kModeCrossFade, 0.2f, start);
}

void CKHkPushStackType2::AdvanceOpen(float dt) {
  if (m_pOpenNode && m_pOpenAnimations) m_pOpenNode->AdvanceAnimationTime(dt);
}

// Without a node or an animation set the answer is true, so steps that wait for an animation to
// end go ahead at once instead of waiting forever.
bool CKHkPushStackType2::OpenAnimationEnds(float dt) const {
  return m_pOpenNode == nullptr || m_pOpenAnimations == nullptr || m_pOpenNode->IsAnimationEnding(dt);
}

// The defaults of 0 and 1 let callers divide by the duration without a check, even when nothing is
// animated.
void CKHkPushStackType2::OpenTimeAndDuration(float* t, float* d) const {
  *t = 0.0f;
  *d = 1.0f;
  if (m_pOpenNode == nullptr || m_pOpenAnimations == nullptr) return;
  *t = m_pOpenNode->GetAnimationTime();
  *d = m_pOpenNode->GetAnimationDuration();
  // A duration of 0 or less counts as 1.
  if (!(*d > 0.0f)) *d = 1.0f;
}

void CKHkPushStackType2::BlendOwnTo(std::int32_t index, float startTime, bool randomStart) {
  m_i32PreviousAnimation = m_i32OwnAnimation;
  // The index is recorded even when the animation is missing. ChangeShape relies on this: it tests
  // the index to see whether the change has begun, and would otherwise start it again on each
  // call.
  m_i32OwnAnimation = index;
  GfxAnimation* animation = EaterTableEntry(m_pAnimationSet, static_cast<std::uint32_t>(index), nullptr);
  if (animation == nullptr) return;
  float start = randomStart ? EaterRandom() * animation->m_fDuration : startTime;
  // A negative start stands for the end of the animation: -1 with a duration of 1.5 starts at 1.5,
  // ready to be run backwards.
  if (start < 0.0f) start = animation->m_fDuration;
  m_OwnDriver.BlendTo(animation, CKBlendDriver::kModeCrossFade, 0.2f, start);
}

void CKHkPushStackType2::PlayOpenSound(std::uint32_t index) {
  if (CKSound* sound = m_pOpenSounds ? m_pOpenSounds->GetSound(index) : nullptr) sound->Play(0.0f);
}

void CKHkPushStackType2::AnimateForState(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  // The closed shape's state animations are held back while open; the state methods here start the
  // open ones through BlendOpen.
  if (IsOpen()) return;
  CKHkPushStack::AnimateForState(frame, phase, state);
}

void CKHkPushStackType2::AnimateHeld(CKClock* frame, std::uint32_t phase) {
  (void)frame;
  if (phase == kPhaseEnter) BlendOwnTo(kAnimHeld, 0.0f, true);
}

// ---- life cycle ----------------------------------------------------------------------------------------------

void CKHkPushStackType2::UnparkBall() {
  // Frees a ball caught but not digested, for a restart or a deactivation. It works at each stage
  // of swallowing: m_pBallParent is set only once the node has been hung under the mouth, so an
  // earlier interruption moves no node.
  if (m_pEatenBall == nullptr) return;
  m_pEatenBall->SetParked(false);
  // A ball node still hanging under the mouth goes back where it hung before.
  CKObject* node = m_pEatenBall->m_pNode;
  if (node && node->IsKindOf(CSGLeaf::kTypeId)) {
    auto* leaf = static_cast<CSGLeaf*>(node);
    CSGBranch* parent = leaf->GetParent();
    if (m_pBallParent && parent != m_pBallParent) {
      if (parent) parent->RemoveChild(leaf);
      m_pBallParent->AddChild(leaf);
    }
  }
  // The held flag is cleared even if the node was never attached; the two pointers go last because
  // the steps above need them.
  m_pEatenBall->m_u32Flags &= ~CKHkHeroBall::kFlagNodeHeld;
  m_pBallParent = nullptr;
  m_pEatenBall = nullptr;
}

void CKHkPushStackType2::Activate() {
  CKHkPushStack::Activate();
  m_pEatenBall = nullptr;
  m_pLockingObject = nullptr;
  // The start choice decides the shape again, whatever it was before. SetCollisionShape and
  // ShowShape read kOpen, so they must come after this line.
  m_u8ShapeFlags = static_cast<std::uint8_t>((m_u8ShapeFlags & ~kOpen) | ((m_u8ShapeFlags & kStartsOpen) ? kOpen : 0));
  SetCollisionShape();
  RestartTimer();
  // kBallInMouth is not reset here; CatchBall clears it for each new ball.
  m_u8ShapeFlags &= static_cast<std::uint8_t>(~(kDigesting | kChanging | kAimSecond | kBallReached));
  m_pBallParent = nullptr;
  ShowShape();
  // A random start point keeps blocks activated together from idling in step.
  if (GfxAnimation* idle = m_pOpenNode ? OpenAnimation(kOpenIdle) : nullptr)
    m_pOpenNode->PlayAnimation(idle, EaterRandom() * idle->m_fDuration);
  if (m_pOpenNode) m_pOpenNode->SetUniformScale(m_f32OpenScale);
  if (m_pNormalNode) m_pNormalNode->SetUniformScale(m_f32NormalScale);
}

void CKHkPushStackType2::OnRestart() {
  CKHkPushStack::OnRestart();
  // With this flag set the base restart is all that happens, and the shape, timer and any caught
  // ball stay as they were.
  if (m_u32Flags & kLifeOwnerOff) return;
  // The ball is freed before the flags are reset, so no digestion goes on with a ball that is back
  // in play.
  UnparkBall();
  m_pLockingObject = nullptr;
  m_u8ShapeFlags = static_cast<std::uint8_t>((m_u8ShapeFlags & ~kOpen) | ((m_u8ShapeFlags & kStartsOpen) ? kOpen : 0));
  SetCollisionShape();
  RestartTimer();
  m_u8ShapeFlags &= static_cast<std::uint8_t>(~(kDigesting | kChanging | kAimSecond));
  ShowShape();
  if (GfxAnimation* idle = m_pOpenNode ? OpenAnimation(kOpenIdle) : nullptr)
    m_pOpenNode->PlayAnimation(idle, EaterRandom() * idle->m_fDuration);
}

void CKHkPushStackType2::Deactivate() {
  CKHkPushStack::Deactivate();
  m_pLockingObject = nullptr;
  // Deactivation closes the block even if it starts open; Activate applies the start choice again.
  m_u8ShapeFlags &= static_cast<std::uint8_t>(~kOpen);
  ShowShape();
  SetCollisionShape();
  RestartTimer();
  UnparkBall();
}

void CKHkPushStackType2::Update(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // A hidden block does no work while idle unless its return timer is running. The shape timer
  // stands still too, so hidden time does not count towards opening.
  if (IsHidden() && m_u8State == kIdle && !(m_fReturnTimer > 0.0f)) return;
  // The timer runs only while closed, and a delay of 0 switches timed opening off. It can pass
  // below zero for one frame, 0.01 - 0.016 = -0.006, before it becomes 0, so its readers test for
  // <= 0 and not for equality.
  if (m_f32ShapeDelay != 0.0f && !IsOpen()) m_f32ShapeTimer = m_f32ShapeTimer > 0.0f ? m_f32ShapeTimer - dt : 0.0f;
  // The lock is left alone while a ball is being eaten, because Swallow still needs kAimSecond to
  // know which spot to pull towards.
  if (m_pEatenBall == nullptr && m_pLockingObject) {
    const std::uint32_t flags =
        m_pLockingObject->IsKindOf(CKLifeObject::kTypeId) ? static_cast<CKLifeObject*>(m_pLockingObject)->m_u32Flags : 0;
    // The lock lasts while bits 0x1000 and 0x10000 are both set and 0x80000 is clear. An object
    // that is no CKLifeObject counts as having no flags and is dropped at the next update.
    if (!(flags & 0x1000u) || !(flags & 0x10000u) || (flags & 0x80000u)) {
      m_pLockingObject = nullptr;
      m_u8ShapeFlags &= static_cast<std::uint8_t>(~kAimSecond);
    }
  }
  CKHkPushStack::Update(frame);
  // Advances the driver whose target times TrackHero sets; the open shape has no use for it.
  if (!IsOpen()) m_HeadDriver.Update(dt);
}

// ---- the head ------------------------------------------------------------------------------------------------

float CKHkPushStackType2::HeadYawTime(float u, float duration) const {
  // Maps the yaw from +limit..-limit onto 0..duration, with straight ahead at the middle. For
  // limit 60, duration 2 and u = 30 the time is 2 / 60 * 30 * 0.5 = 0.5. Angles outside are held
  // at the ends, and a zero limit gives the middle instead of a division by zero.
  const float limit = m_f32HeadYawLimit;
  if (u < -limit) return duration;
  if (u > limit) return 0.0f;
  if (limit == 0.0f) return 0.5f * duration;
  return duration / limit * (limit - u) * 0.5f;
}

float CKHkPushStackType2::HeadPitchTime(float b, float duration) const {
  // Runs from the maximum at time 0 down to the minimum at the full duration. With -20..40 and
  // duration 3, b = 10 gives 3 * 30 / 60 = 1.5. Unlike the yaw range, this one need not be
  // symmetric.
  if (b < m_f32HeadPitchMin) return duration;
  if (b > m_f32HeadPitchMax) return 0.0f;
  const float range = m_f32HeadPitchMax - m_f32HeadPitchMin;
  if (range == 0.0f) return 0.5f * duration;
  return duration * (m_f32HeadPitchMax - b) / range;
}

void CKHkPushStackType2::TrackHero() {
  CKGrpHero* team = GetTeam();
  if (team == nullptr) return;
  const CKVector3 at = GetWorldPosition();
  CKVector3 best{0.0f, 0.0f, 0.0f};
  // A negative distance means no hero has been found yet, so the first usable one is taken
  // whatever its distance.
  float bestDistance = -1.0f;
  for (std::uint8_t i = 0; i < team->GetHeroCount(); ++i) {
    CKHkHero* hero = team->GetHero(i);
    CKObject* node = hero ? hero->m_pNode : nullptr;
    if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) continue;
    auto* movable = static_cast<CSGMovable*>(node);
    movable->UpdateWorldMatrix();
    const CKVector3* p = movable->GetWorldPosition();
    if (p == nullptr) continue;
    const CKVector3 d = game::Sub(*p, at);
    const float distance = game::Length(d);
    if (bestDistance < 0.0f || distance < bestDistance) {
      bestDistance = distance;
      best = d;
    }
  }
  // Covers both no hero and a hero exactly at the block's position. The head keeps its last
  // target, and the division below never meets a zero.
  if (!(bestDistance > 0.0f)) return;
  const CKVector3 d = game::Scale(best, 1.0f / bestDistance);
  // The head pair: two consecutive entries of the own animation set from its index word.
  std::uint32_t count = 0;
  EaterTableEntry(m_pAnimationSet, 0, &count);
  const std::uint32_t first =
      m_pAnimationSet ? static_cast<CAnimationDictionary*>(m_pAnimationSet)->GetExtraValue() : 0u;
  // Both entries of the pair must exist: with first = 4, a count of 5 is refused and a count of 6
  // accepted.
  if (count == 0 || first >= count || first + 1 >= count) return;
  GfxAnimation* yaw = EaterTableEntry(m_pAnimationSet, first, nullptr);
  GfxAnimation* pitch = EaterTableEntry(m_pAnimationSet, first + 1, nullptr);
  if (yaw == nullptr || pitch == nullptr) return;
  const CKVector3 facing = EaterAt(m_pNode);
  // Wrapping keeps the difference on the short side: a facing of 170 and a hero direction of -170
  // give 340, which becomes -20.
  const float u = EaterWrapDegrees((EaterYaw(facing) - EaterYaw(d)) * game::kDegreesPerRadian);
  // The clamp keeps rounding from pushing the value outside the range of acos, which would return
  // NaN. The angle is measured from straight up.
  float up = std::acos(std::fmax(-1.0f, std::fmin(1.0f, d.y)));
  if (game::Dot(CKVector3{d.x, 0.0f, d.z}, CKVector3{facing.x, 0.0f, facing.z}) < 0.0f) up -= game::kTwoPi;
  // Subtracting a quarter turn makes level 0 and straight up -90, so a hero 30 degrees above level
  // gives -30.
  const float b = EaterWrapDegrees((up - game::kPi / 2.0f) * game::kDegreesPerRadian);
  m_HeadDriver.SetBoth(yaw, pitch, HeadYawTime(u, yaw->m_fDuration), HeadPitchTime(b, pitch->m_fDuration), 0.5f);
}

// ---- changing shape ------------------------------------------------------------------------------------------

bool CKHkPushStackType2::ChangeShape(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // Called once a frame until it returns true, and this flag makes StateIdle keep calling it. The
  // first call starts the change animation at its end, later calls run it back to 0, then the
  // block switches to open, and the opening animation plays out before the single true.
  m_u8ShapeFlags |= kChanging;
  if (IsOpen()) {
    if (OpenAnimationEnds(dt)) {
      // A holder can still be set here, since StateHold goes to idle during a change without
      // releasing it. The pointer is copied because it is used again after the release.
      if (m_pHolder) {
        CKHkHero* holder = m_pHolder;
        ReleaseHolder(true);
        holder->SetEjectedBy(this, nullptr);
      }
      BlendOpen(kOpenIdle, true);
      m_u8ShapeFlags &= static_cast<std::uint8_t>(~kChanging);
      return true;
    }
    AdvanceOpen(dt);
    return false;
  }
  if (m_i32OwnAnimation == kAnimChange) {
    CKAnmKeyFrameController* side = m_OwnDriver.GetSideController(m_OwnDriver.m_i32TargetSide);
    // The time is stepped back by hand, so the change plays in reverse. Without a controller it
    // counts as 0 and the block opens on this call.
    float t = side ? side->GetTime() - dt : 0.0f;
    if (t < 0.0f) t = 0.0f;
    if (side) side->SetTime(t);
    if (t <= 0.0f) {
      // kOpen has to be set first: the collision, display and animation calls that follow pick the
      // shape from it.
      m_u8ShapeFlags |= kOpen;
      SetCollisionShape();
      RestartTimer();
      ShowShape();
      BlendOpen(kOpenOpening, false);
      PC_LOG(Debug, kEaterLog, "ball eater %u: open", m_LogNumber.Get());
    }
  } else {
    // Starts at the end of the animation; Digest plays the same one forwards from 0 when the block
    // closes.
    BlendOwnTo(kAnimChange, -1.0f, false);
    PlayOpenSound(1);
  }
  return false;
}

// ---- the ball ------------------------------------------------------------------------------------------------

void CKHkPushStackType2::ShortWay(float* startYaw, float* targetYaw) {
  // Swallow turns in a straight line between the two yaws, so a pair on either side of zero may
  // need a full turn taken off. For a start of -170 degrees and a target of 170, the target
  // becomes -190 and the turn is -20 instead of 340.
  if ((*startYaw < 0.0f) == (*targetYaw < 0.0f)) return;
  if (*targetYaw - *startYaw > game::kPi) {
    *targetYaw -= game::kTwoPi;
  } else if (*startYaw - *targetYaw > game::kPi) {
    *startYaw -= game::kTwoPi;
  }
}

void CKHkPushStackType2::CatchBall() {
  if (m_pEatenBall || !IsOpen()) return;
  CKGrpMeca* group = CKHkMeca::GetMechanismGroup();
  if (group == nullptr) return;
  // The catch radius is measured from the second spot when the targeting object was given that
  // one, otherwise from the block's position.
  const CKVector3 reference = (m_u8ShapeFlags & kAimSecond) ? SpotWorld(m_pSecondSpot) : GetWorldPosition();
  const CKVector3 facing = EaterAt(m_pNode);
  CKSrvCollision* collision = CKSrvCollision::Get();
  CKHkHeroBall* best = nullptr;
  // The best distance starts at the radius, so one strict comparison both limits the range and
  // picks the nearest ball.
  float bestDistance = m_f32CatchRadius;
  for (std::uint32_t i = 0; i < kActiveSlots; ++i) {
    CKHkMeca* hook = group->GetActive(i);
    // The first empty slot ends the scan, not just this step, so balls are expected in front of
    // any gap.
    if (hook == nullptr) break;
    if (!hook->IsKindOf(CKHkHeroBall::kTypeId)) continue;
    auto* ball = static_cast<CKHkHeroBall*>(hook);
    const std::uint32_t flags = ball->m_u32Flags;
    if (!(flags & CKHkHeroBall::kFlagInPlay) || (flags & CKHkHeroBall::kFlagParked)) continue;
    const CKVector3 ballAt = *ball->GetPositionRef();
    const float distance = game::Length(game::Sub(ballAt, reference));
    if (!(distance < bestDistance)) continue;
    // A ball on the ground (bit 13) is not taken by a block standing on another one, and by a
    // block carrying one only in front of it.
    const bool grounded = (flags & CKHkHeroBall::kFlagOnGround) != 0;
    if (grounded && m_pBelow) continue;
    if (collision) {
      // The block's own collision is off during the sweep, since the ray runs towards the block
      // and would hit it. It comes back only if the block is visible.
      SetCollisionActive(false);
      CKCollisionRay ray;
      ray.m_vOrigin = ballAt;
      ray.m_vMotion = game::Sub(reference, ballAt);
      CKSweepHit hit;
      const std::int32_t result = collision->SweepPoint(&ray, 0.1f, &hit, nullptr, nullptr, true);
      SetCollisionActive(!IsHidden());
      // Results 1 to 3 mean something is in the way, so the ball is passed over and a farther one
      // can still win. Without a collision service this test is skipped.
      if (result >= 1 && result <= 3) continue;
    }
    if (grounded && m_pCarried) {
      const CKVector3 toBall = game::HorizontalDirection(game::Sub(ballAt, reference));
      // The comparison is horizontal and strict: a ball exactly to the side gives 0 and is
      // refused.
      if (!(game::Dot(toBall, facing) > 0.0f)) continue;
    }
    best = ball;
    bestDistance = distance;
  }
  if (best == nullptr) return;
  m_pEatenBall = best;
  m_u8ShapeFlags &= static_cast<std::uint8_t>(~kBallInMouth);
  best->SetParked(true);
  const float blockYaw = EaterYaw(facing);
  // Catch yaws are stored a quarter turn below the block's yaw; FaceYaw adds the quarter back, so
  // the two must change together.
  m_fStartYaw = blockYaw - game::kPi / 2.0f;
  // A block in a stack keeps its direction; a free one turns to the main axis nearest to the ball.
  // Equal yaws also tell Swallow that no turn takes place.
  if (m_pBelow || m_pCarried) {
    m_fTargetYaw = m_fStartYaw;
  } else {
    const CKVector3 axis = DominantAxis(game::Sub(*best->GetPositionRef(), GetWorldPosition()));
    m_fTargetYaw = EaterYaw(axis) - game::kPi / 2.0f;
  }
  // Must come after both yaws are set, as it may change either of them.
  ShortWay(&m_fStartYaw, &m_fTargetYaw);
  if (m_pOpenAnimations) {
    // The second catch animation is for a free block. Being stacked rules it out even if
    // kAimSecond is still set from an earlier lock.
    const bool second = (m_u8ShapeFlags & kAimSecond) && m_pCarried == nullptr && m_pBelow == nullptr;
    GfxAnimation* animation = OpenAnimation(second ? kOpenCatchSecond : kOpenCatch);
    if (m_pOpenNode && animation) m_pOpenNode->BlendToAnimation(animation, 1, 0.2f, 0.0f);
  }
  PC_LOG(Debug, kEaterLog, "ball eater %u: caught", m_LogNumber.Get());
}

void CKHkPushStackType2::FaceYaw(float yaw) {
  CSGMovable* node = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
  if (node == nullptr) return;
  // The block's facing is a quarter turn from the catch yaws.
  const float a = yaw + game::kPi / 2.0f;
  // With yaw = -pi/2 the angle is 0 and the block faces (0, 0, 1), the same convention EaterYaw
  // measures.
  const CKVector3 at = game::Normalized(CKVector3{-std::sin(a), 0.0f, std::cos(a)});
  const CKVector3 up = game::kAxisY;
  node->OrientUpAt(&up, &at);
}

void CKHkPushStackType2::Swallow(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  CKHkHeroBall* ball = m_pEatenBall;
  if (ball == nullptr) return;
  const bool animated = m_pOpenAnimations != nullptr && m_pOpenNode != nullptr;
  float t = 0.0f, d = 1.0f;
  OpenTimeAndDuration(&t, &d);
  // In the first half of the catch animation the ball is pulled in; from the middle on it hangs
  // under the mouth. The idle test is there because a time read from the idle animation says
  // nothing about the catch. Without animation, arrival at the aim point decides instead.
  const bool attach = animated ? (t >= d / 2.0f && m_pOpenNode->GetAppliedAnimation() != OpenAnimation(kOpenIdle))
                               : (m_u8ShapeFlags & kBallReached) != 0;
  if (attach) {
    // Attaching happens once per ball. A second pass would record the mouth as the ball's old
    // parent and lose the place it must return to.
    if (!(m_u8ShapeFlags & kBallInMouth)) {
      m_u8ShapeFlags |= kBallInMouth;
      ball->m_u32Flags |= CKHkHeroBall::kFlagNodeHeld;
      CKObject* node = ball->m_pNode;
      if (node && node->IsKindOf(CSGLeaf::kTypeId) && m_pMouthSpot) {
        auto* leaf = static_cast<CSGLeaf*>(node);
        // Remembered before removal, so that Digest or UnparkBall can hang the node back.
        m_pBallParent = leaf->GetParent();
        if (m_pBallParent) m_pBallParent->RemoveChild(leaf);
        m_pMouthSpot->AttachNode(leaf);
      }
      // Sets the exact final direction, since the gradual turn stops at the last frame before the
      // middle.
      FaceYaw(m_fTargetYaw);
    }
  } else {
    if (animated) {
      // The whole turn fits into the first half: at t = 0.25 of d = 1 half of it is done, so going
      // from 0 to -90 degrees the block stands at -45.
      const float turn = 2.0f * t / d * std::fabs(m_fTargetYaw - m_fStartYaw);
      FaceYaw(m_fStartYaw + (m_fTargetYaw >= m_fStartYaw ? turn : -turn));
    }
    CKVector3 aim = animated ? SpotWorld((m_u8ShapeFlags & kAimSecond) ? m_pSecondSpot : m_pMouthSpot)
                             : GetWorldPosition();
    // The pace covers the catch radius in half the animation. With radius 4, duration 2 and dt 0.1
    // a step is 0.4, and the ten steps of that half make 4. Without animation the ball's own speed
    // is used.
    float step = animated ? m_f32CatchRadius / d * dt * 2.0f : ball->m_fSpeed * dt;
    CKVector3 from = *ball->GetPositionRef();
    if (animated && m_fTargetYaw == m_fStartYaw) {
      const CKVector3 toBall = game::HorizontalDirection(game::Sub(from, GetWorldPosition()));
      const CKVector3 facing = EaterAt(m_pNode);
      // A block that does not turn would draw a ball from behind through itself, so such a ball is
      // placed at the aim point at once.
      if (game::Dot(toBall, game::HorizontalDirection(facing)) < 0.0f) from = aim;
    }
    const CKVector3 toAim = game::Sub(aim, from);
    const float left = game::Length(toAim);
    // A ball without speed would never get there: it reaches the aim point at once.
    if (!animated && !(step > 0.0f)) step = left;
    // The flag is read at the top on the next call, so an unanimated block attaches the ball one
    // frame after it arrives.
    if (!animated && left <= step) m_u8ShapeFlags |= kBallReached;
    // Moving only when more than a step remains prevents overshooting, and also a division by zero
    // when the ball is already there.
    const CKVector3 next = left > step ? game::Add(from, game::Scale(toAim, step / left)) : aim;
    ball->SetParkedPosition(next.x, next.y, next.z);
  }
  if (m_u8ShapeFlags & kBallInMouth) {
    const bool reached = (m_u8ShapeFlags & kBallReached) != 0;
    m_u8ShapeFlags &= static_cast<std::uint8_t>(~kBallReached);
    // Digestion begins at the end of the catch animation, or right after attaching when nothing is
    // animated.
    if (reached || (animated && OpenAnimationEnds(dt))) StartDigest();
  }
  if (ball->m_u32Flags & CKHkHeroBall::kFlagNodeHeld) {
    // Under its new parent the node is scaled to the ball's radius; Digest shrinks it from that
    // same size.
    if (ball->m_pNode && ball->m_pNode->IsKindOf(CSGMovable::kTypeId))
      static_cast<CSGMovable*>(ball->m_pNode)->SetUniformScale(ball->m_fRadius);
    ball->SetNodeHidden(false);
  }
}

void CKHkPushStackType2::StartDigest() {
  // From here StateIdle calls Digest instead of Swallow, until Digest clears the flag.
  m_u8ShapeFlags |= kDigesting;
  if (m_pSwallowBurst && m_pSwallowBurst->GetQueuedPoints() < kMaxDustPoints) {
    const CKVector3 at = SpotWorld(m_pMouthSpot);
    m_pSwallowBurst->AddEmitPoint(&at);
    m_pSwallowBurst->EmitOnce();
  }
  BlendOpen(kOpenDigest, false);
  PlayOpenSound(0);
}

void CKHkPushStackType2::Digest(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // Digestion has two parts: while open, the ball shrinks and is then sent out of play; after that
  // the block is closed and the change animation runs out.
  if (IsOpen()) {
    CKHkHeroBall* ball = m_pEatenBall;
    float t = 0.0f, d = 1.0f;
    OpenTimeAndDuration(&t, &d);
    const bool animated = m_pOpenAnimations != nullptr && m_pOpenNode != nullptr;
    if (animated && !OpenAnimationEnds(dt)) {
      if (ball && ball->m_pNode && ball->m_pNode->IsKindOf(CSGMovable::kTypeId))
        static_cast<CSGMovable*>(ball->m_pNode)->SetUniformScale((1.0f - t / d) * ball->m_fRadius);
      AdvanceOpen(dt);
      return;
    }
    if (ball) {
      CKObject* node = ball->m_pNode;
      // The node returns to its old parent before the ball is let go, so it does not stay attached
      // to the block's mouth.
      if (node && node->IsKindOf(CSGLeaf::kTypeId) && m_pBallParent) {
        auto* leaf = static_cast<CSGLeaf*>(node);
        if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
        m_pBallParent->AddChild(leaf);
      }
      m_pBallParent = nullptr;
      ball->m_u32Flags &= ~CKHkHeroBall::kFlagNodeHeld;
      // Out of play: back to its spawn point.
      ball->SetHidden(true);
      ball->SetParked(false);
      m_pEatenBall = nullptr;
      PC_LOG(Debug, kEaterLog, "ball eater %u: digested", m_LogNumber.Get());
    }
    // kDigesting stays set on purpose: it brings StateIdle back here for the closing part although
    // the block no longer counts as open.
    m_u8ShapeFlags &= static_cast<std::uint8_t>(~(kAimSecond | kOpen));
    BlendOpen(kOpenIdle, false);
    SetCollisionShape();
    RestartTimer();
    ShowShape();
    // Runs forwards from 0, the reverse of the way ChangeShape opens the block.
    BlendOwnTo(kAnimChange, 0.0f, false);
    return;
  }
  // Closed again: the change animation plays to its end.
  if (m_pAnimationSet == nullptr || m_OwnDriver.AnimationEndsWithin(m_OwnDriver.m_i32TargetSide, dt)) {
    BlendOwnTo(kAnimNormal, 0.0f, true);
    // Event list 2 marks the end of a meal; list 1 is fired when opening completes and list 0 when
    // an open block is grabbed.
    m_aShapeEvents[2].Fire(this);
    m_u8ShapeFlags &= static_cast<std::uint8_t>(~(kOpen | kDigesting));
    SetCollisionShape();
    // Restarted a second time, so the wait for the next opening counts from the end of the closing
    // animation.
    RestartTimer();
  }
}

// ---- states --------------------------------------------------------------------------------------------------

std::uint8_t CKHkPushStackType2::StateIdle(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    // With a ball caught, the catch animation must go on. This happens when StateHold catches one
    // and goes to idle, where a blend to the idle animation would upset the timing Swallow reads.
    if (IsOpen() && m_pEatenBall == nullptr) BlendOpen(kOpenIdle, true);
    return CKHkPushStack::StateIdle(frame, phase, state);
  }
  if (phase != kPhaseUpdate) return CKHkPushStack::StateIdle(frame, phase, state);
  const bool digesting = (m_u8ShapeFlags & kDigesting) != 0;
  // Also taken while open if a change is still under way, so that the opening animation finishes
  // before any ball can be caught.
  if ((!IsOpen() && !digesting) || (m_u8ShapeFlags & kChanging)) {
    // Once begun, a change goes on even though ChangeShape restarts the timer halfway through.
    if (m_f32ShapeDelay != 0.0f && (m_f32ShapeTimer <= 0.0f || (m_u8ShapeFlags & kChanging))) {
      if (ChangeShape(frame)) m_aShapeEvents[1].Fire(this);
      return kIdle;
    }
    TrackHero();
    return CKHkPushStack::StateIdle(frame, phase, state);
  }
  if (digesting) {
    Digest(frame);
    return kIdle;
  }
  // Advancing comes before catching, so a catch animation started in this frame is first seen by
  // Swallow at its beginning.
  AdvanceOpen(dt);
  CatchBall();
  if (m_pEatenBall) {
    Swallow(frame);
    return kIdle;
  }
  return CKHkPushStack::StateIdle(frame, phase, state);
}

std::uint8_t CKHkPushStackType2::StateGrab(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  // Fired before the base handles the grab, and only if the block is open at that moment.
  if (phase == kPhaseEnter && IsOpen()) m_aShapeEvents[0].Fire(this);
  return CKHkPushStack::StateGrab(frame, phase, state);
}

std::uint8_t CKHkPushStackType2::StateHold(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter && IsOpen()) {
    // The base's enter step is skipped for an open block, as it would deal with the closed shape's
    // hold.
    BlendOpen(m_pCarried ? kOpenIdle : kOpenOpening, false);
    return kHold;
  }
  if (phase != kPhaseUpdate) return CKHkPushStack::StateHold(frame, phase, state);
  if (IsOpen() && (m_u32PushFlags & kGrabPointsValid)) {
    AdvanceRig(dt);
    AdvanceHero(m_pHolder, dt);
    AdvanceOpen(dt);
    if (m_pController) return kExternal;
    // Catching goes on while a hero holds the block; a ball caught here ends the hold just below.
    CatchBall();
    // Letting go takes the leader's request and a release timer that has reached the delay, so a
    // brief request does not drop the block.
    const bool letGo = m_pHolder && IsHeldByLeader() && IsReleaseRequested() && m_fReleaseTimer >= kReleaseDelay;
    if (m_pHolder == nullptr || m_pEatenBall || letGo) {
      CKHkHero* holder = m_pHolder;
      ReleaseHolder(true);
      // The holder is thrown off only when a ball was caught; after an ordinary release he just
      // stands free.
      if (m_pEatenBall && holder) holder->SetEjectedBy(this, nullptr);
      return kIdle;
    }
    // Input that is zero or below the minimum strength leaves the hold as it is.
    if (game::IsZero(m_vControlDir) || m_u8ControlMagnitude < m_u8MinControl) return kHold;
    if (IsHeldByLeader()) {
      // The open block cannot be moved: every push ends against it.
      m_vPushDir = DominantAxis(m_vControlDir);
      const float a = EaterYaw(m_vControlDir) - EaterYaw(GetRigAxis(2));
      // Turns the control direction into the rig's frame: pushing along the rig's axis 2 gives an
      // angle of 0 and the direction (0, 0, 1).
      m_vHolderRelDir = game::Normalized(CKVector3{-std::sin(a), 0.0f, std::cos(a)});
      if (m_pGroup) EmitDust(m_pGroup->m_pBlockedParticles, GetWorldPosition());
      return kBlocked;
    }
  } else if (!IsOpen() && m_f32ShapeDelay != 0.0f && m_f32ShapeTimer <= 0.0f) {
    // The timer can run out while a hero holds the closed block. The change starts here and
    // StateIdle carries it on, because kChanging is now set.
    if (ChangeShape(frame)) m_aShapeEvents[1].Fire(this);
    return kIdle;
  }
  return CKHkPushStack::StateHold(frame, phase, state);
}

std::uint8_t CKHkPushStackType2::StateLand(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  // An open block skips the base's landing update and goes to idle on its first update.
  if (IsOpen() && phase == kPhaseUpdate) return kIdle;
  return CKHkPushStack::StateLand(frame, phase, state);
}
