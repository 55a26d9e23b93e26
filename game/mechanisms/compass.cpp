/*
 * Runs a detector carried by two heroes as a small state machine kept in the bits of m_u32Flags.
 * SetActive claims both heroes and opens the mounting phase. Update then calls UpdateMounting
 * until the rider's jump ends, when Mount clears the phase bits and later frames go to
 * UpdateMounted, which places the nodes over the carrier, looks for a cage and steers needle, dial
 * and ring. The heroes are looked up through the game manager when needed and not stored, so the
 * helpers accept null. OnStart publishes this hook in the manager's m_pCompass, and the destructor
 * withdraws it.
 */
#include "game/mechanisms/compass.h"

#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/node_alpha.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/bird_cage.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/geometry.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kCompassLog = "meca";
constexpr float kCompassTwoPi = 6.28318530718f;
constexpr float kCompassHalfPi = 1.57079632679f;
constexpr float kCompassDegrees = 57.29578f;
constexpr float kCompassFrontDistance = 1.5f;
constexpr float kCompassJumpReach = 1.0f;

CKZqGameManager* CompassGame() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return object && object->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(object) : nullptr;
}

CSGMovable* CompassMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

void CompassFreeze(CKObject* node, bool frozen) {
  if (node && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(frozen);
}

bool CompassFrozen(CKObject* node) {
  // A missing node, or one that is not a leaf, counts as frozen, so SetActive plays no stop puff
  // for it.
  return !(node && node->IsKindOf(CSGLeaf::kTypeId)) || static_cast<CSGLeaf*>(node)->IsFrozen();
}

void CompassPlace(CKObject* node, const CKVector3& at) {
  CSGMovable* movable = CompassMovable(node);
  if (movable == nullptr || movable->GetModellingMatrix() == nullptr) return;
  // The whole matrix is copied and only its position replaced, so the orientation the node already
  // has survives the move.
  CKMatrix m = *movable->GetModellingMatrix();
  m.pos.x = at.x;
  m.pos.y = at.y;
  m.pos.z = at.z;
  movable->SetMatrix(&m);
}

CKVector3 CompassAbove(const CKVector3& q, float height) { return CKVector3{q.x, q.y + height, q.z}; }

void CompassSetCarriesCompass(CKHkHero* hero, bool on) {
  if (hero && hero->IsKindOf(CKHkZqHero::kTypeId)) static_cast<CKHkZqHero*>(hero)->SetCarriesCompass(on);
}

}  // namespace

CKHkZqCompass::~CKHkZqCompass() {
  // The pointer is cleared only while it still names this hook; another compass may have put
  // itself there in its own OnStart.
  if (CKZqGameManager* manager = CompassGame(); manager && manager->m_pCompass == this) manager->m_pCompass = nullptr;
}

// ---- record ----------------------------------------------------------------------------------------------------

std::int32_t CKHkZqCompass::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  // The table's order is the order of the values in the record. Moving an entry sends every later
  // value to the wrong field.
  float* const floats[] = {&m_fRange,         &m_fNeedleHeight,   &m_fDialHeight, &m_fPulseSpeedIdle,
                           &m_fPulseSpeedNear, &m_fPulseSpeedFar,  &m_fPulseStart, &m_fPulseEnd,
                           &m_fFadeInEnd,      &m_fFadeOutStart,   &m_Tilt.m_fTargetSpeed,
                           &m_Tilt.m_fAcceleration, &m_Heading.m_fMaxSpeed, &m_Heading.m_fDeceleration,
                           &m_Heading.m_fAcceleration, &m_fHeadingSpread, &m_fSpare};
  // Once ok is false the short-circuit stops all further reads, so the remaining fields keep the
  // values they had.
  bool ok = stream->ReadValue(&m_u8AlphaNear) && stream->ReadValue(&m_u8AlphaFar);
  for (float* value : floats) ok = ok && stream->ReadValue(value);
  ok = ok && stream->ReadValue(&m_u32Colour) && stream->ReadObjectRef(&m_pDial) >= 4 &&
       stream->ReadObjectRef(&m_pRing) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4 &&
       stream->ReadObjectRef(&m_pCarrierAnims) >= 4 && stream->ReadObjectRef(&m_pRiderAnims) >= 4 &&
       stream->ReadObjectRef(&m_pCageGroup) >= 4 && stream->ReadObjectRef(&m_pStartEffect) >= 4 &&
       stream->ReadObjectRef(&m_pStopEffect) >= 4 && m_Events.Load(stream, mode) == 1 &&
       stream->ReadObjectRef(&m_pSpeech) >= 4;
  if (!ok) {
    PC_LOG(Error, kCompassLog, "compass: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKHkZqCompass::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  m_Events.AfterLoad(mode);
  return 1;
}

std::int32_t CKHkZqCompass::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  // Returns 0 for the message it handles and 1 for all others. The switch-off is not quiet, so the
  // sound and, with the needle showing, the puff are played.
  if (messageId != kMsgSwitchOff) return 1;
  SetActive(false, false);
  return 0;
}

std::int32_t CKHkZqCompass::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr || request->m_u32ConditionId != kConditionActive) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkZqCompass::IsActive));
  return 0;
}

void CKHkZqCompass::AttachSounds() {
  // Uses m_pNode and not the node passed to SetUpNode, so the sounds follow whatever m_pNode holds
  // at the time of the call.
  CSGMovable* needle = CompassMovable(m_pNode);
  for (std::uint32_t i = 0; i < kSoundCount; ++i)
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(i) : nullptr) sound->AttachTo(needle);
}

bool CKHkZqCompass::FindTarget(const CKVector3& from, CKVector3* out) {
  return m_pCageGroup != nullptr && m_pCageGroup->FindNearestCage(from, out);
}

// ---- helpers ---------------------------------------------------------------------------------------------------

CKHkHero* CKHkZqCompass::Hero(std::uint8_t index) const {
  // Null covers a missing manager and a group that is not a hero group, so callers must test the
  // result.
  CKZqGameManager* manager = CompassGame();
  CKBase* team = manager ? manager->m_apGroups[1] : nullptr;
  return team && team->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(team)->GetHero(index) : nullptr;
}

bool CKHkZqCompass::IsCompetition() const {
  CKZqGameManager* manager = CompassGame();
  CKBase* team = manager ? manager->m_apGroups[1] : nullptr;
  return team && team->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<CKGrpZqHero*>(team)->IsCompetitionTeam();
}

GfxAnimation* CKHkZqCompass::Animation(CKObject* set, std::uint32_t entry) const {
  if (set == nullptr || !set->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  return static_cast<CAnimationDictionary*>(set)->GetAnimation(0, entry);
}

void CKHkZqCompass::PlaySound(std::uint32_t index) {
  // The count rises even when no sound is loaded for the index; the bound keeps the write inside
  // the array.
  if (index < kSoundCount) ++m_au32SoundsPlayed[index];
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Play(0.0f);
}

// The effect at the needle's modelling position, one burst.
void CKHkZqCompass::Puff(CParticlesNodeFx* effect) {
  CSGMovable* needle = CompassMovable(m_pNode);
  if (effect == nullptr || needle == nullptr || needle->GetModellingMatrix() == nullptr) return;
  const CKMatrix* m = needle->GetModellingMatrix();
  CompassPlace(effect, CKVector3{m->pos.x, m->pos.y, m->pos.z});
  effect->EmitOnce();
}

void CKHkZqCompass::PlaceNodes(const CKVector3& at) {
  CompassPlace(m_pNode, CompassAbove(at, m_fNeedleHeight));
  CompassPlace(m_pRing, CompassAbove(at, m_fNeedleHeight));
  CompassPlace(m_pDial, CompassAbove(at, m_fDialHeight));
}

// Every geometry takes the colour; its alpha byte then goes through the alpha rule.
void CKHkZqCompass::ColourNode(CKObject* node) {
  if (node == nullptr || !node->IsKindOf(CNode::kTypeId)) return;
  for (CGeometry* geometry = static_cast<CNode*>(node)->GetRenderables(); geometry != nullptr;
       geometry = geometry->GetNextInNode())
    geometry->SetColour(m_u32Colour);
  // The alpha is the colour's top byte: 0x80FFFFFF gives 128. UpdateMounted replaces it for the
  // needle and the dial on every mounted frame.
  game::SetNodeAlpha(node, static_cast<std::uint8_t>(m_u32Colour >> 24), false);
}

float CKHkZqCompass::PulseFade(float s) const {
  // Ramps up from the pulse start to m_fFadeInEnd and down from m_fFadeOutStart to the pulse end.
  // With 1, 2, 3 and 5 for start, fade-in end, fade-out start and end, s = 1.5 gives 0.5 and s = 4
  // gives (5 - 4) / 2 = 0.5. The result is not clamped here; UpdateMounted does that before using
  // it.
  if (s < m_fFadeInEnd) {
    const float span = m_fFadeInEnd - m_fPulseStart;
    return span != 0.0f ? (s - m_fPulseStart) / span : 1.0f;
  }
  if (s > m_fFadeOutStart) {
    const float span = m_fPulseEnd - m_fFadeOutStart;
    return span != 0.0f ? (m_fPulseEnd - s) / span : 1.0f;
  }
  return 1.0f;
}

float CKHkZqCompass::PulseSpeed(bool near, float d) const {
  if (!near) return m_fPulseSpeedIdle;
  // A range of 0 would make the division below 0 / 0 for a cage at distance 0. Otherwise the speed
  // is linear in d: with range 10, near speed 4 and far speed 1, d = 2.5 gives 1 + 0.75 * 3 =
  // 3.25.
  if (m_fRange == 0.0f) return m_fPulseSpeedNear;
  return m_fPulseSpeedFar + (1.0f - d / m_fRange) * (m_fPulseSpeedNear - m_fPulseSpeedFar);
}

// The remainder keeps the sign of the heading: 7 becomes about 0.717 and -7 about -0.717. The
// finite test matters because the heading is carried from frame to frame, and a NaN would never
// leave it.
float CKHkZqCompass::BoundHeading(float heading) {
  if (!std::isfinite(heading)) return 0.0f;
  // One remainder in place of repeated steps: bounded whatever the heading.
  return std::fmod(heading, kCompassTwoPi);
}

// ---- switching -------------------------------------------------------------------------------------------------

void CKHkZqCompass::SetActive(bool on, bool quiet) {
  // OnStart sets the active bit beforehand just to get past this test.
  if (on == IsActive()) return;
  // Must come before the freezing below, since an unfrozen needle is the sign that the compass was
  // showing. Switching off during mounting therefore gives no puff.
  if (!quiet && !on && !CompassFrozen(m_pNode)) Puff(m_pStopEffect);
  // Freezing applies to switching on as well: needle and dial stay hidden until Mount, and the
  // ring until UpdateMounted finds a cage.
  CompassFreeze(m_pNode, true);
  CompassFreeze(m_pDial, true);
  CompassFreeze(m_pRing, true);
  CKHkHero* carrier = Hero(kCarrierIndex);
  CKHkHero* rider = Hero(kRiderIndex);
  if (on) {
    if (carrier == nullptr || rider == nullptr) {
      PC_LOG(Debug, kCompassLog, "compass: two heroes are needed to carry it");
      return;
    }
    // Either both heroes are attached or neither: when the rider refuses, the carrier is detached
    // again. The early returns leave the active bit clear.
    if (!carrier->AttachToObject(this, 0)) return;
    if (!rider->AttachToObject(this, 0)) {
      carrier->DetachFromObject();
      return;
    }
    carrier->SetObjectSteersHero(true);
    carrier->SetSpeedByObject(0.0f);
    carrier->SetTargetSpeedByObject(0.0f);
    carrier->SetObjectDrivesAnimation(true);
    carrier->PlayObjectAnimation(Animation(m_pCarrierAnims, kCarrierWait), 1, 0.3f, 0.0f);
    const CKVector3& c = *carrier->GetPosition();
    const CKVector3& f = *carrier->GetFacingDirection();
    // The rider's goal and final facing. With the carrier at (10, 0, 5) facing (0, 0, 1), front is
    // (10, 0, 6.5) and back is (0, 0, -1), so the two end up face to face.
    const CKVector3 front{c.x + kCompassFrontDistance * f.x, c.y + kCompassFrontDistance * f.y,
                          c.z + kCompassFrontDistance * f.z};
    const CKVector3 back{-f.x, -f.y, -f.z};
    rider->SetObjectSteersHero(true);
    rider->StartObjectMove(front, back, 0.0f, true, false);
    // Switching off clears only the mounting bit, so a jump cut short can leave kJumping set.
    // Without clearing it here the next mounting would skip the rider's walk.
    m_u32Flags = (m_u32Flags | kMounting) & ~kJumping;
    PC_LOG(Info, kCompassLog, "compass: on");
  } else {
    if (!quiet) {
      PlaySound(kSoundOff);
      PC_LOG(Info, kCompassLog, "compass: off");
    }
    Release(carrier, rider);
    // Since Mount the rider's node may hang under the carrier's hot spot, so it returns to the
    // main scene before he is detached.
    if (rider != nullptr && rider->GetAttachedObject() == this) {
      rider->AttachNodeToMainScene();
      rider->DetachFromObject();
      // kMounting is still untouched at this point and tells whether the ride had begun; the reset
      // is skipped when the rider never got up. The bit must not be cleared earlier.
      if (!IsMounting() && rider->IsKindOf(CKHkZqHero::kTypeId)) static_cast<CKHkZqHero*>(rider)->ResetAfterCarry();
    }
    m_u32Flags &= ~kMounting;
  }
  m_u32Flags = on ? (m_u32Flags | kActive) : (m_u32Flags & ~kActive);
}

// The carrier lets the compass go.
void CKHkZqCompass::Release(CKHkHero* carrier, CKHkHero* rider) {
  (void)rider;
  // Cleared whether or not the carrier is attached: UpdateMounted detaches him and sets this mark
  // once his mounted animation ends, so in a normal ride the test below is already false.
  CompassSetCarriesCompass(carrier, false);
  if (carrier != nullptr && carrier->GetAttachedObject() == this) carrier->DetachFromObject();
}

void CKHkZqCompass::Mount() {
  CKHkHero* carrier = Hero(kCarrierIndex);
  CKHkHero* rider = Hero(kRiderIndex);
  CompassFreeze(m_pNode, false);
  CompassFreeze(m_pDial, false);
  // Clearing kMounting sends the next Update to UpdateMounted.
  m_u32Flags &= ~(kMounting | kJumping);
  if (rider != nullptr) {
    rider->SetObjectHoldsHero(true, nullptr, nullptr);
    rider->SetObjectDrivesAnimation(true);
    rider->PlayObjectAnimation(Animation(m_pRiderAnims, kRiderMount), 1, 0.2f, 0.0f);
    CSGHotSpot* spot = carrier ? carrier->GetHotSpot(kCarrierHotSpot) : nullptr;
    CKObject* node = rider->m_pNode;
    if (spot != nullptr && node != nullptr && node->IsKindOf(CSGLeaf::kTypeId)) {
      CSGLeaf* leaf = static_cast<CSGLeaf*>(node);
      // The leaf leaves its old parent first, so that it does not hang under two branches at once.
      if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
      spot->AttachNode(leaf);
    }
  }
  // Must precede the start puff at the end, which takes its position from the needle's matrix.
  if (carrier != nullptr) PlaceNodes(*carrier->GetPosition());
  // Starting exactly at the pulse start makes the first mounted frame with a cage play the ping.
  m_fPulseScale = m_fPulseStart;
  m_Heading.m_fTarget = 0.0f;
  m_Heading.m_fTargetVelocity = 0.0f;
  PlaySound(kSoundMounted);
  if (IsActive()) {
    CKVector3 cage;
    // The speech is for the case where no cage is found. The search comes last in the test, so it
    // is not run when the speech could not be launched anyway.
    if (m_pSpeech != nullptr && !m_pSpeech->IsBusy(0) && rider != nullptr && !FindTarget(*rider->GetPosition(), &cage)) {
      m_pSpeech->Launch(0);
      ++m_u32Speeches;
    }
    ColourNode(m_pNode);
    ColourNode(m_pDial);
    ColourNode(m_pRing);
  }
  Puff(m_pStartEffect);
}

void CKHkZqCompass::OnStart() {
  if (IsCompetition()) return;
  m_Tilt.m_fTarget = m_Tilt.m_fSpeed = m_Tilt.m_fValue = 0.0f;
  m_Heading.m_fValue = m_Heading.m_fSpeed = m_Heading.m_fTarget = m_Heading.m_fTargetVelocity = 0.0f;
  // The bit is forced on so that SetActive(false) does not return early but really freezes the
  // nodes and frees the heroes; quiet keeps sound, puff and log line out of a level start.
  m_u32Flags |= kActive;
  SetActive(false, true);
  m_u32Flags &= ~(kMounting | kJumping);
  if (CKZqGameManager* manager = CompassGame()) manager->m_pCompass = this;
}

void CKHkZqCompass::Activate() {
  CKHkMeca::Activate();
  if (IsCompetition()) return;
  CKHkHero* carrier = Hero(kCarrierIndex);
  CKHkHero* rider = Hero(kRiderIndex);
  // Frees the heroes directly and not through SetActive, so the flag bits and the nodes' frozen
  // state stay as they are.
  if (carrier != nullptr && carrier->GetAttachedObject() == this) {
    carrier->DetachFromObject();
    CompassSetCarriesCompass(carrier, false);
  }
  if (rider != nullptr && rider->GetAttachedObject() == this) {
    rider->AttachNodeToMainScene();
    rider->DetachFromObject();
  }
}

// ---- frame -----------------------------------------------------------------------------------------------------

void CKHkZqCompass::Update(CKClock* frame) {
  if (IsCompetition() || !IsActive()) return;
  // Without a clock the frame length is 0, so the animations, ramps and pulse are asked to advance
  // by nothing.
  const float dt = frame != nullptr ? frame->GetFrameLength() : 0.0f;
  CKHkHero* carrier = Hero(kCarrierIndex);
  CKHkHero* rider = Hero(kRiderIndex);
  if (carrier == nullptr || rider == nullptr) return;
  if (IsMounting())
    UpdateMounting(frame, dt, carrier, rider);
  else
    UpdateMounted(dt, carrier, rider);
}

// The rider's jump along a curve from where he stands to the carrier's hot spot 14.
void CKHkZqCompass::StartJump(CKHkHero* carrier, CKHkHero* rider) {
  CSGHotSpot* spot = carrier->GetHotSpot(kCarrierHotSpot);
  CKMatrix m;
  // The identity supplies the landing direction when there is no hot spot; the position then comes
  // from the carrier.
  MatrixSetIdentity(&m);
  if (spot == nullptr || !spot->GetWorldMatrix(&m)) {
    const CKVector3& c = *carrier->GetPosition();
    m.pos.x = c.x;
    m.pos.y = c.y;
    m.pos.z = c.z;
  }
  const CKVector3 s = *rider->GetPosition();
  const CKVector3 t{m.pos.x, m.pos.y, m.pos.z};
  // Both control points take their height from the target, one unit above it, so the path arcs
  // over and comes down on it. From (0, 0, 0) to (0, 2, 5), k is (0, 0.4, 1), first is (0, 3.4, 1)
  // and second is (0, 2.6, 4).
  const CKVector3 k{(t.x - s.x) * 0.2f, (t.y - s.y) * 0.2f, (t.z - s.z) * 0.2f};
  const CKVector3 first{s.x + k.x, t.y + 1.0f + k.y, s.z + k.z};
  const CKVector3 second{t.x - k.x, t.y + 1.0f - k.y, t.z - k.z};
  const CKVector3 at{m.at.x, m.at.y, m.at.z};
  rider->StartObjectCurveMove(s, first, second, t, 0.5f, 0.8f, at, true, false);
}

void CKHkZqCompass::UpdateMounting(CKClock* frame, float dt, CKHkHero* carrier, CKHkHero* rider) {
  // The carrier's applied animation marks the step. While he waits the rider's move is not
  // updated; during the climb the rider walks, jumps and lands. With any other animation the
  // method does nothing.
  GfxAnimation* waiting = Animation(m_pCarrierAnims, kCarrierWait);
  GfxAnimation* climbing = Animation(m_pCarrierAnims, kCarrierClimb);
  GfxAnimation* playing = carrier->GetAppliedAnimation();
  // The null test is needed because a missing animation set makes waiting null too, and two nulls
  // would match.
  if (playing != nullptr && playing == waiting) {
    if (carrier->AnimationEndsWithin(dt)) {
      carrier->PlayObjectAnimationB(climbing, 0.0f);
      if ((m_u32Flags & kJumping) != 0) StartJump(carrier, rider);
    } else {
      carrier->AdvanceObjectAnimation(dt);
    }
    return;
  }
  if (playing == nullptr || playing != climbing) return;
  if ((m_u32Flags & kJumping) == 0) {
    CSGHotSpot* spot = carrier->GetHotSpot(kCarrierHotSpot);
    CKVector3 hot = *carrier->GetPosition();
    if (spot != nullptr) spot->GetWorldPosition(&hot);
    const CKVector3& r = *rider->GetPosition();
    const float dx = hot.x - r.x, dy = hot.y - r.y, dz = hot.z - r.z;
    // The walk ends within 1.0 of the hot spot or when UpdateObjectMove returns true, whichever is
    // first. Height counts: a rider 1.5 away on the ground from a hot spot 2 up is at 2.5, so he
    // walks on.
    if (std::sqrt(dx * dx + dy * dy + dz * dz) > kCompassJumpReach) {
      bool stuck = false;
      if (!rider->UpdateObjectMove(frame, &stuck)) {
        carrier->AdvanceObjectAnimation(dt);
        return;
      }
    }
    m_u32Flags |= kJumping;
    StartJump(carrier, rider);
  } else if (rider->GetObjectMoveValue() >= 1.0f) {
    Mount();
    rider->SetParked(true);
    // Mount has already cleared the phase bits, so UpdateMounted plays this animation on and
    // detaches the carrier when it ends.
    carrier->PlayObjectAnimation(Animation(m_pCarrierAnims, kCarrierMounted), 1, 0.2f, 0.0f);
  }
  carrier->AdvanceObjectAnimation(dt);
}

void CKHkZqCompass::UpdateMounted(float dt, CKHkHero* carrier, CKHkHero* rider) {
  // 1. The heroes' poses.
  if (carrier->GetAttachedObject() == this) {
    if (carrier->AnimationEndsWithin(dt)) {
      carrier->DetachFromObject();
      CompassSetCarriesCompass(carrier, true);
    } else {
      carrier->AdvanceObjectAnimation(dt);
    }
  }
  GfxAnimation* mounting = Animation(m_pRiderAnims, kRiderMount);
  // As in UpdateMounting, the null test stops a missing animation from matching a rider who has
  // none applied.
  if (mounting != nullptr && rider->GetAppliedAnimation() == mounting && rider->AnimationEndsWithin(dt))
    rider->PlayObjectAnimation(Animation(m_pRiderAnims, kRiderLoop), 1, 0.2f, 0.0f);
  else
    rider->AdvanceObjectAnimation(dt);

  // 2. The compass above the carrier.
  const CKVector3 q = *carrier->GetPosition();
  PlaceNodes(q);

  // 3. The nearest full cage.
  CKVector3 cage{0.0f, 0.0f, 0.0f};
  CKVector3 v{0.0f, 0.0f, 0.0f};
  float d = -1.0f;
  const bool found = FindTarget(q, &cage);
  bool near = false;
  if (found) {
    v = CKVector3{cage.x - q.x, cage.y - q.y, cage.z - q.z};
    d = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A cage exactly at the carrier's position keeps the direction at zero instead of dividing by
    // 0; the tilt target below then comes out as 0.
    if (d > 0.0f) {
      v.x /= d;
      v.y /= d;
      v.z /= d;
    } else {
      d = 0.0f;
    }
    near = d <= m_fRange;
  }
  m_bFound = found;
  m_bNear = near;

  // 4. The heading: towards the cage when near, else the needle spins.
  m_Tilt.m_fTarget = 0.0f;
  if (near) {
    // An angle of pi/2 becomes heading 0, which step 5 turns into the forward direction (0, 0, 1).
    float target = AngleXZFromX(&v) - kCompassHalfPi;
    // A fresh random offset is drawn each frame, so the needle's target trembles. A draw of 0 adds
    // the full spread and a draw of 32767 subtracts it.
    if (m_fHeadingSpread != 0.0f)
      target += (1.0f - static_cast<float>(RandomInt()) * 2.0f / 32767.0f) * m_fHeadingSpread;
    // The clamp guards acos against a y just past 1 through rounding, which would give NaN. A
    // level cage (y = 0) gives tilt 0, one straight above -pi/2 and one straight below +pi/2.
    m_Tilt.m_fTarget = std::acos(std::fmax(-1.0f, std::fmin(1.0f, v.y))) - kCompassHalfPi;
    m_Heading.m_fTarget = target;
    m_Heading.m_fTargetVelocity = 0.0f;
    m_Heading.Step(dt);
  } else {
    // The spin bypasses Step and adds a constant rate: at speed 2 and dt 0.05 the heading grows by
    // 0.1. The target moves along with it, so no gap to an earlier cage remains.
    m_Heading.m_fValue += m_Heading.m_fMaxSpeed * dt;
    m_Heading.m_fTarget = m_Heading.m_fValue;
    m_Heading.m_fTargetVelocity = m_Heading.m_fMaxSpeed;
  }
  // The spin adds to the heading without end, so it is wrapped each frame.
  m_Heading.m_fValue = BoundHeading(m_Heading.m_fValue);
  const float heading = m_Heading.m_fValue;

  // 5. Needle and dial orientation, then the tilt about the needle's own right axis.
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  if (CSGMovable* needle = CompassMovable(m_pNode)) {
    const CKVector3 at{-std::sin(heading), 0.0f, std::cos(heading)};
    needle->OrientUpAt(&up, &at);
  }
  if (CSGMovable* dial = CompassMovable(m_pDial)) {
    if (const CKSrvCamera* camera = CKSrvCamera::Get()) {
      // The camera's direction is negated so that the dial looks back along the view. Without a
      // camera it keeps its last orientation.
      const CKVector3 at{-camera->m_vShownAt.x, -camera->m_vShownAt.y, -camera->m_vShownAt.z};
      dial->OrientUpAt(&up, &at);
    }
  }
  // The tilt has to come after OrientUpAt, which gives the needle its heading for this frame and
  // the right axis to turn about. The angle is in radians and Rotate gets degrees: pi/4 becomes
  // 45.
  const float tilt = m_Tilt.Step(dt);
  if (CSGMovable* needle = CompassMovable(m_pNode); needle && needle->GetModellingMatrix()) {
    const CKMatrix* m = needle->GetModellingMatrix();
    const CKVector3 right{m->right.x, m->right.y, m->right.z};
    needle->Rotate(&right, tilt * kCompassDegrees);
  }

  // 6. The pulse ring.
  const std::uint8_t alpha = near ? m_u8AlphaNear : m_u8AlphaFar;
  if (found) {
    const float w = PulseSpeed(near, d);
    // Exact comparison works because the scale is assigned from m_fPulseStart itself, in Mount and
    // at each wrap.
    if (m_fPulseScale == m_fPulseStart) PlaySound(kSoundPing);
    m_fPulseScale += w * dt;
    // The overshoot is dropped: with start 1 and end 5, a scale of 5.2 goes back to 1, not 1.2.
    // Carrying it over would break the equality test that triggers the ping.
    if (m_fPulseScale >= m_fPulseEnd) m_fPulseScale = m_fPulseStart;
    const float s = m_fPulseScale;
    if (CSGMovable* ring = CompassMovable(m_pRing)) ring->SetScale(s, 0.0f, s);
    // The clamp keeps the product within 0 to alpha, so the cast to a byte cannot overflow. A fade
    // of 0.5 with alpha 200 gives 100.
    const float q01 = std::fmax(0.0f, std::fmin(1.0f, PulseFade(s)));
    game::SetNodeAlpha(m_pRing, static_cast<std::uint8_t>(q01 * static_cast<float>(alpha)), false);
    CompassFreeze(m_pRing, false);
  } else {
    // The pulse scale is kept while the ring is hidden, so the pulse resumes where it stopped when
    // a cage is found again.
    CompassFreeze(m_pRing, true);
  }

  // 7. The needle's and the dial's alpha.
  game::SetNodeAlpha(m_pNode, alpha, false);
  game::SetNodeAlpha(m_pDial, alpha, false);
}
