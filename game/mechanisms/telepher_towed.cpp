// The towed cable car and its rope particles.
#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "core/game/loc_text_accessor.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/fx_service.h"
#include "fx/input_icon.h"
#include "game/common/game_utils.h"
#include "gfx/core/frame.h"
#include "game/common/hit_request.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/telepher.h"
#include "gfx/world/anim.h"
#include "input_logic/bind_request.h"
#include "input_logic/detector.h"
#include "physics/collision/query_records.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/geometry.h"
#include "render/hot_spot.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kTowedLog = "mechanisms";

// A null clock gives a zero step, so timers and motion stand still for that call instead of
// failing.
float TowedDt(const CKClock* frame) { return frame ? frame->GetFrameLength() : 0.0f; }

// The class id is checked before the cast, so a null or wrongly typed reference comes back as null
// and callers need just one test.
CSGMovable* TowedMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

CSGLeaf* TowedLeaf(CKObject* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr;
}

// The node's world matrix brought up to date.
const GfxMatrix* TowedWorldMatrix(CKObject* node) {
  // A movable with a frame answers from the frame, and one without falls back to the matrix the
  // node stores itself. Null means the object is no movable at all.
  const CSGMovable* movable = TowedMovable(node);
  if (movable == nullptr) return nullptr;
  if (GfxFrame* frame = movable->GetFrame()) return GfxFrameGetWorldMatrix(frame);
  return movable->GetWorldMatrix();
}

// A node without a matrix reads as the world origin, so callers for whom that matters must test
// the node themselves.
CKVector3 TowedNodePosition(CKObject* node) {
  const GfxMatrix* m = TowedWorldMatrix(node);
  return m ? CKVector3{m->pos.x, m->pos.y, m->pos.z} : CKVector3{0.0f, 0.0f, 0.0f};
}

// Row 0 is right, row 1 is up and any other row is at. The axis is returned as stored in the
// matrix, not normalised; without a matrix, row 1 gives world Y and the other rows world Z.
CKVector3 TowedNodeAxis(CKObject* node, int row) {
  const GfxMatrix* m = TowedWorldMatrix(node);
  if (m == nullptr) return row == 1 ? CKVector3{0, 1, 0} : CKVector3{0, 0, 1};
  if (row == 0) return CKVector3{m->right.x, m->right.y, m->right.z};
  if (row == 1) return CKVector3{m->up.x, m->up.y, m->up.z};
  return CKVector3{m->at.x, m->at.y, m->at.z};
}

IKCommonGameManager* TowedManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(IKCommonGameManager::kTypeId) ? static_cast<IKCommonGameManager*>(manager) : nullptr;
}

CKVector3 TowedHeroPosition(const CKHkHero* hero) { return hero ? TowedNodePosition(hero->m_pNode) : CKVector3{}; }

}  // namespace

// ---------------------------------------------------------------- the rope's particles

std::int32_t CKTelepherTowedCpnt::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  // A result under 4 counts as a failed read here, as it does for the object references in the
  // car's own record.
  if (stream->ReadObjectRef(&m_pParticles) < 4) {
    PC_LOG(Error, kTowedLog, "towed car particles: record ends early at %d", stream->Tell());
    return 0;
  }
  // AddPoint casts this reference without a check, so a wrong type has to be dropped here.
  if (m_pParticles && !m_pParticles->IsKindOf(CParticlesNodeFx::kTypeId)) m_pParticles = nullptr;
  return 1;
}

// Once kMaxPoints are queued the new point is dropped, but the flag and the emitting switch are
// still applied. A flag of 1 adds a bit to the node's flags and leaves the others as they were;
// nothing here takes it off again.
void CKTelepherTowedCpnt::AddPoint(const CKVector3& point, std::uint32_t flag) {
  if (m_pParticles == nullptr) return;
  auto* node = static_cast<CParticlesNodeFx*>(m_pParticles);
  if (node->GetQueuedPoints() < kMaxPoints) node->AddEmitPoint(&point);
  if (flag == 1) node->SetFlags(node->GetFlags() | 0x200);
  node->SetEmitting(true);
}

// ---------------------------------------------------------------- record and life

CKHkTelepherTowed::CKHkTelepherTowed() {
  m_HandleGround.Reset();
  m_pPuller = nullptr;
}

// The order of the reads is the layout of the record, so a field can't be moved without changing
// the data. Each read hangs on ok, so after the first failure nothing more is read and the later
// fields keep the values they had.
std::int32_t CKHkTelepherTowed::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkTelepher::Load(stream, mode) != 1) return 0;
  bool ok = stream->ReadValue(&m_u8PullerIndex);
  // The list is walked from left to right, so the order of these addresses is also the order of
  // the floats in the record.
  for (float* f : {&m_fMaxStretchSq, &m_fPullForce, &m_fHandleStiffness, &m_fHandleDamping, &m_fHandleHeight,
                   &m_fFollowDamping, &m_fFollowGain, &m_fSlackSq, &m_fRopeLength, &m_fMaxStretchTime,
                   &m_fGrabDistance, &m_fSlopeGain, &m_fFriction, &m_fLetGoSpeedFactor})
    ok = ok && stream->ReadValue(f);
  ok = ok && stream->ReadObjectRef(&m_pHintObject) >= 4 && stream->ReadValue(&m_fLetGoDelay) &&
       stream->ReadValue(&m_u8AnimatedPull) && stream->ReadValue(&m_u8PullAction) &&
       stream->ReadValue(&m_fKeepSectors) && stream->ReadValue(&m_fBoardDistance);
  ok = ok && stream->ReadObjectRef(&m_pRopeNode) >= 4 && stream->ReadObjectRef(&m_pHandleNode) >= 4 &&
       stream->ReadObjectRef(&m_pHandSpot) >= 4 && stream->ReadObjectRef(&m_pPullerAnimations) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pTravelDetector) >= 4 && stream->ReadObjectRef(&m_pPullSounds) >= 4 &&
       stream->ReadObjectRef(&m_pTrail) >= 4;
  ok = ok && m_GrabEvents.Load(stream, mode) == 1 && m_LetGoEvents.Load(stream, mode) == 1;
  ok = ok && stream->ReadObjectRef(&m_pRemarks) >= 4 && stream->ReadObjectRef(&m_pPullSpot) >= 4 &&
       stream->ReadObjectRef(&m_pLandingSpot) >= 4 && stream->ReadObjectRef(&m_pIconData) >= 4;
  if (!ok) {
    PC_LOG(Error, kTowedLog, "towed car: record ends early at %d", stream->Tell());
    return 0;
  }
  // References of the wrong type become null, which lets later code cast or call them after a null
  // test alone. The rope and handle nodes, the travel detector and the hint object aren't filtered
  // here; their type is checked at each use.
  if (m_pHandSpot && !m_pHandSpot->IsKindOf(CSGHotSpot::kTypeId)) m_pHandSpot = nullptr;
  if (m_pPullSpot && !m_pPullSpot->IsKindOf(CSGHotSpot::kTypeId)) m_pPullSpot = nullptr;
  if (m_pLandingSpot && !m_pLandingSpot->IsKindOf(CSGHotSpot::kTypeId)) m_pLandingSpot = nullptr;
  if (m_pPullerAnimations && !m_pPullerAnimations->IsKindOf(CAnimationDictionary::kTypeId)) m_pPullerAnimations = nullptr;
  if (m_pPullSounds && !m_pPullSounds->IsKindOf(CKSoundDictionaryID::kTypeId)) m_pPullSounds = nullptr;
  if (m_pRemarks && !m_pRemarks->IsKindOf(CKSekensLauncherCpnt::kTypeId)) m_pRemarks = nullptr;
  if (m_pTrail && !m_pTrail->IsKindOf(CKTelepherTowedCpnt::kTypeId)) m_pTrail = nullptr;
  if (m_pIconData && !m_pIconData->IsKindOf(CKInputIconFxData::kTypeId)) m_pIconData = nullptr;
  return 1;
}

void CKHkTelepherTowed::ReleaseData() {
  ReleaseIcon();
  m_pPuller = nullptr;
  CKHkTelepher::ReleaseData();
}

void CKHkTelepherTowed::SetUpNode(CKObject* node) {
  CKHkTelepher::SetUpNode(node);
  // Runs after the base call, as it needs the car node. The sound then comes from the car and not
  // from the hero who pulls.
  if (CKSound* sound = m_pPullSounds ? m_pPullSounds->GetSound(0) : nullptr) sound->AttachTo(GetCarNode());
}

void CKHkTelepherTowed::OnStart() {
  CKHkTelepher::OnStart();
  m_pInputIcon = nullptr;
  m_pPuller = nullptr;
}

void CKHkTelepherTowed::OnRestart() {
  CKHkTelepher::OnRestart();
  // The forced form switches the travel camera sectors off at once instead of leaving a countdown
  // running into the restarted game.
  if (m_pPuller) LetGo(true);
}

void CKHkTelepherTowed::Activate() {
  CKHkTelepher::Activate();
  m_HandleGround.Reset();
  m_pPuller = nullptr;
  m_afHandleVelocity[0] = m_afHandleVelocity[1] = 0.0f;
  // The starting height is the first value for the rest height, which UpdateHangingHandle falls
  // back on when the ground it finds isn't below the anchor.
  m_fHandleRestHeight = GetHandlePosition().y;
  ShowRope(false);
}

void CKHkTelepherTowed::Deactivate() {
  CKHkTelepher::Deactivate();
  CSGLeaf* handle = TowedLeaf(m_pHandleNode);
  CSGMovable* car = GetCarNode();
  // While the rope is held the handle hangs on the hero's hand spot. It goes back beside the car,
  // under the car's parent, with its world placement kept.
  if (handle && car && car->IsKindOf(CSGLeaf::kTypeId))
    if (CSGBranch* parent = static_cast<CSGLeaf*>(static_cast<CKObject*>(car))->GetParent()) parent->AddChildKeepWorld(handle);
  if (PullerOnCar()) m_pPuller->DetachFromObject();
  ShowRope(false);
  ReleaseIcon();
}

// ---------------------------------------------------------------- helpers

bool CKHkTelepherTowed::PullerOnCar() const { return m_pPuller && m_pPuller->GetAttachedObject() == this; }

// This forgets the puller quietly: no let-go events, no change to the handle's parent or the
// camera sectors. It serves the walk to the pull spot, before the rope is in use; LetGo is the
// counterpart for a held rope.
void CKHkTelepherTowed::DetachPuller() {
  if (PullerOnCar()) m_pPuller->DetachFromObject();
  m_pPuller = nullptr;
}

// The offset follows the car's own up axis, so the anchor swings with the car. For an upright car
// a negative length puts it below the car.
CKVector3 CKHkTelepherTowed::GetAnchor() const {
  return game::Add(GetCarPosition(), game::Scale(GetCarAxis(1), m_fRopeLength));
}

CKVector3 CKHkTelepherTowed::GetHandlePosition() const { return TowedNodePosition(m_pHandleNode); }

// Takes a squared distance, like the two limits. The pitch runs from 1.25 at the slack limit to
// 1.5 at the stretch limit: with limits 4 and 16, s = 10 gives 6 / 12 * 0.25 + 1.25 = 1.375. Equal
// limits would divide by zero and give 1.25 instead.
float CKHkTelepherTowed::StretchPitch(float s) const {
  const float span = m_fMaxStretchSq - m_fSlackSq;
  if (span == 0.0f) return 1.25f;
  return (s - m_fSlackSq) / span * 0.25f + 1.25f;
}

// Rope and handle are frozen and thawed together, which is why IsRopeShown can ask the handle
// alone.
void CKHkTelepherTowed::ShowRope(bool on) {
  for (CKObject* node : {m_pRopeNode, m_pHandleNode})
    if (CSGLeaf* leaf = TowedLeaf(node)) leaf->SetFrozen(!on);
}

bool CKHkTelepherTowed::IsRopeShown() const {
  const CSGLeaf* handle = TowedLeaf(m_pHandleNode);
  return handle && !handle->IsFrozen();
}

// The pointer is cleared afterwards, so repeated calls are harmless and UpdatePull can look for a
// new icon.
void CKHkTelepherTowed::ReleaseIcon() {
  if (m_pInputIcon) m_pInputIcon->StopAndRelease(this);
  m_pInputIcon = nullptr;
}

// The six counters go up even when no launcher is set. An index of 6 or more is still launched but
// not counted.
void CKHkTelepherTowed::LaunchRemark(std::uint32_t index) {
  if (index < 6) ++m_au32Remarks[index];
  if (m_pRemarks) m_pRemarks->Launch(index);
}

CKVector3 CKHkTelepherTowed::GetLandingPoint() {
  if (m_pLandingSpot) return m_pLandingSpot->m_vLocalPoint;
  return m_vLandingPoint;
}

// ---------------------------------------------------------------- messages and condition

std::int32_t CKHkTelepherTowed::HandleMessage(std::uint16_t messageId, void* payload) {
  // The base class sees each message first. If the car is disabled or its owner is off, that
  // answer stands and nothing below runs.
  const std::int32_t base = CKHkTelepher::HandleMessage(messageId, payload);
  if (!IsEnabled() || (m_u32Flags & kLifeOwnerOff) != 0) return base;
  // Messages dealt with below answer 0 unless the base gave 2 or 3, so a base answer of 1 becomes
  // 0 for them.
  const std::int32_t handled = base == 2 || base == 3 ? base : 0;
  switch (messageId) {
    case kMsgHit: {
      auto* request = static_cast<CKHitRequest*>(payload);
      if (request) {
        request->m_vImpulse = CKVector3{15.0f, 0.0f, 30.0f};
        // The rider's facing direction stands as the source position.
        const CKHkHero* rider = HeroOfIndex(m_u8RiderIndex);
        request->m_vSourcePosition = rider ? *rider->GetFacingDirection() : CKVector3{0.0f, 0.0f, 0.0f};
        // The hit keeps its fixed impulse but carries no damage.
        request->m_u8Damage = 0;
        request->m_u8HitThroughProtection = 0;
      }
      return handled;
    }
    case kMsgBoard: {
      auto* hero = static_cast<CKHkHero*>(payload);
      if (hero == nullptr || hero->GetTeamIndex() != m_u8PullerIndex) return handled;
      // The same message works as a toggle: sent again while the rope is held, it lets go. The
      // unforced form leaves the camera sectors their delay.
      if (m_pPuller) {
        LetGo(false);
        return handled;
      }
      // Only a hero whose grab succeeded holds the rope: a refused one would be followed without a rope.
      const bool grabbed = m_u8AnimatedPull == 0 ? hero->CanAttachTo(this, 1) : hero->AttachToObject(this, 1);
      if (!grabbed) {
        PC_LOG(Debug, kTowedLog, "towed car %u: hero %u could not grab the rope", m_LogNumber.Get(),
               static_cast<unsigned>(hero->GetTeamIndex()));
        return handled;
      }
      m_pPuller = hero;
      if (CSGLeaf* handle = TowedLeaf(m_pHandleNode)) {
        // The handle leaves its old parent first and then follows the hero's hand. LetGo puts it
        // back under the car's parent.
        if (CSGBranch* parent = handle->GetParent()) parent->RemoveChild(handle);
        if (m_pHandSpot) m_pHandSpot->AttachNode(handle);
      }
      if (m_u8AnimatedPull) StartPullAnimation();
      SetTravelSectors(true);
      m_GrabEvents.Fire(this);
      // UpdatePull skips its let-go timing while this flag is set, so the grab itself isn't read
      // as a release. Update clears it after the base update.
      m_u32Flags |= kFlagGrabbed;
      m_fStretchTime = 0.0f;
      // This also cancels a countdown left negative by an earlier LetGo. Otherwise Update would
      // reach zero and switch off the sectors that were just switched on.
      m_fLetGoTimer = 0.0f;
      CKGrpHero* team = GetTeam();
      // The played hero becomes the puller, unless he already is or the team has no current index.
      if (team && team->GetCurrentHero() != hero && team->GetCurrentIndex() >= 0)
        team->RequestHeroSwitch(static_cast<std::uint8_t>(team->GetCurrentIndex()), hero->GetTeamIndex(), false,
                                false, false);
      PC_LOG(Debug, kTowedLog, "towed car %u: puller hero %u", m_LogNumber.Get(), static_cast<unsigned>(hero->GetTeamIndex()));
      return handled;
    }
    case kMsgLeave: {
      // A leave message for anyone but the present puller is left to the base class's answer.
      if (payload == nullptr || payload != m_pPuller) return base;
      // LetGo detaches just for the animated pull and clears m_pPuller, so the plain pull has to
      // be detached here, before the call.
      if (m_u8AnimatedPull == 0) m_pPuller->DetachFromObject();
      LetGo(true);
      return handled;
    }
    case kMsgHint: {
      auto* query = static_cast<IKCommonGameManager::ClaimPromptQuery*>(payload);
      if (query == nullptr) return handled;
      CKLocText* text = nullptr;
      // Entry 1 is the text while the rope is held, entry 0 the one while it is free. Without an
      // accessor the query gets a null text and a zero count.
      if (m_pHintObject && m_pHintObject->IsKindOf(CKLocTextAccessor::kTypeId))
        text = static_cast<CKLocTextAccessor*>(m_pHintObject)->GetEntry(m_pPuller ? 1 : 0);
      query->m_pText = text;
      query->m_i32Text = text != nullptr ? 1 : 0;
      return handled;
    }
    default:
      return base;
  }
}

// The base answers 0 and 2 pass through unchanged; everything else is reduced to 1.
std::int32_t CKHkTelepherTowed::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  const std::int32_t answer = CKHkTelepher::BindCondition(request, flag);
  return answer == 0 || answer == 2 ? answer : 1;
}

// ---------------------------------------------------------------- update and states

void CKHkTelepherTowed::Update(CKClock* frame) {
  const float dt = TowedDt(frame);
  CKHkTelepher::Update(frame);
  // Cleared after the base update, so a grab stays marked as fresh while that update runs.
  m_u32Flags &= ~kFlagGrabbed;
  // A negative timer is a countdown started by LetGo. From -2 it climbs by dt, and the frame that
  // reaches zero switches the sectors off. Zero or above, the same field is the release timer of
  // UpdatePull and is left alone here.
  if (m_fLetGoTimer < 0.0f) {
    m_fLetGoTimer += dt;
    if (m_fLetGoTimer >= 0.0f) SetTravelSectors(false);
  }
  CKGrpHero* team = GetTeam();
  if (m_pPuller && team && team->GetCurrentHero() != m_pPuller)
    if (CKSrvCamera* camera = CKSrvCamera::Get()) {
      // The view hold would keep the camera on the hero that is not played.
      camera->m_u8HoldEnabled = 0;
      camera->m_u8HoldActive = 0;
    }
}

std::uint8_t CKHkTelepherTowed::StateIdle(CKClock* frame, std::uint8_t event, std::uint8_t other) {
  const std::uint8_t next = CKHkTelepher::StateIdle(frame, event, other);
  if (event == kEventEnter) {
    m_pPuller = nullptr;
    if (IsRopeShown()) ShowRope(false);
    return next;
  }
  if (event != kEventFrame) return next;
  // The reference point lies one axis length behind the car and two units down: a car at (0, 5, 0)
  // facing (0, 0, 1) gives (0, 3, -1).
  const CKVector3 p = game::Sub(game::Sub(GetCarPosition(), GetCarAxis(2)), CKVector3{0.0f, 2.0f, 0.0f});
  CKHkHero* rider = HeroOfIndex(m_u8RiderIndex);
  // The rider must be a leader, within the boarding distance and at most one unit above or below
  // the point. The strict form starts the walk and the loose one keeps it going, so a rider
  // exactly at the limit doesn't start it but doesn't end it either.
  const auto riderNear = [&](bool strict) {
    if (rider == nullptr || !rider->IsLeader()) return false;
    const CKVector3 r = TowedHeroPosition(rider);
    const float dx = r.x - p.x, dy = r.y - p.y, dz = r.z - p.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    const float limit = m_fBoardDistance * m_fBoardDistance;
    return (strict ? d2 < limit : d2 <= limit) && std::fabs(dy) <= 1.0f;
  };
  // The second hero was attached in an earlier frame and is walked on towards the pull spot. He is
  // dropped as soon as the rider moves off or stops being a leader.
  if (m_pPuller && PullerOnCar()) {
    bool stuck = false;
    if (riderNear(false))
      m_pPuller->UpdateObjectMove(frame, &stuck);
    else
      DetachPuller();
    return next;
  }
  if (m_pPullSpot) {
    CKHkHero* candidate = HeroOfIndex(m_u8PullerIndex);
    m_pPuller = candidate;
    // The attachment comes last in the chain because it changes the hero, so it is tried just when
    // the other tests have passed. The candidate must not be a leader, as the car is about to
    // steer him.
    if (candidate && riderNear(true) && !candidate->IsLeader() && candidate->AttachToObject(this, 0)) {
      candidate->SetObjectSteersHero(true);
      CKVector3 spot = m_pPullSpot->m_vLocalPoint;
      candidate->StartObjectMove(spot, GetCarAxis(2), 0.0f, true, false);
    } else {
      // A failed try has to leave no puller behind, since other code takes a set pointer for
      // someone at the rope.
      m_pPuller = nullptr;
    }
  }
  return next;
}

std::uint8_t CKHkTelepherTowed::StateBoarding(CKClock* frame, std::uint8_t event, std::uint8_t other) {
  // Leaving this state prepares the ride. The handle is placed first because PlaceRope reads its
  // position, and the walking hero is detached so that the rope starts free and he can grab it by
  // message.
  if (event == kEventLeave) {
    CKVector3 spot;
    if (GetSpotPosition(kSpotHandle, &spot))
      if (CSGMovable* handle = TowedMovable(m_pHandleNode)) game::PlaceNode(handle, spot);
    ShowRope(true);
    PlaceRope(TowedDt(frame));
    DetachPuller();
    CKGrpHero* team = GetTeam();
    if (team && team->GetCurrentHero() != HeroOfIndex(m_u8PullerIndex))
      team->RequestHeroSwitch(m_u8RiderIndex, m_u8PullerIndex, false, false, true);
    // The speed starts from zero, so nothing is carried over from an earlier ride.
    m_SpeedRamp = CKRamp{0.0f, m_fAcceleration, 0.0f};
    return CKHkTelepher::StateBoarding(frame, event, other);
  }
  const std::uint8_t next = CKHkTelepher::StateBoarding(frame, event, other);
  // Carries on the walk that StateIdle began, until the rider is no longer a leader.
  if (event == kEventFrame && m_pPuller && PullerOnCar()) {
    CKHkHero* rider = HeroOfIndex(m_u8RiderIndex);
    bool stuck = false;
    if (rider == nullptr || !rider->IsLeader())
      DetachPuller();
    else
      m_pPuller->UpdateObjectMove(frame, &stuck);
  }
  return next;
}

std::uint8_t CKHkTelepherTowed::StateReturn(CKClock* frame, std::uint8_t event, std::uint8_t other) {
  const std::uint8_t next = CKHkTelepher::StateReturn(frame, event, other);
  if (event == kEventEnter) {
    // A car on its way back can't be towed, so the rope is released with the sectors off at once,
    // and then control goes from the puller to the rider.
    if (m_pPuller) LetGo(true);
    CKGrpHero* team = GetTeam();
    if (team && team->GetCurrentHero() != HeroOfIndex(m_u8RiderIndex))
      team->RequestHeroSwitch(m_u8PullerIndex, m_u8RiderIndex, false, false, true);
  } else if (event == kEventFrame && m_fParameter < GetDepartureMark()) {
    ShowRope(false);
  }
  return next;
}

std::uint8_t CKHkTelepherTowed::StateTravel(CKClock* frame, std::uint8_t event, std::uint8_t other) {
  if (event == kEventEnter) {
    SetTravelSectors(false);
    m_fIdleTime = m_fBackTime = m_fPullTime = 0.0f;
    // Each ride begins with a free rope. A puller appears just through the board message.
    m_pPuller = nullptr;
    const std::uint8_t result = CKHkTelepher::StateTravel(frame, event, other);
    SetTravelSectors(false);  // the grab switches them on
    return result;
  }
  if (event == kEventLeave) {
    CKGrpHero* team = GetTeam();
    // The exact comparison works because AdvanceOnCable sets the parameter to the curve length
    // itself on arrival. Leaving the state earlier doesn't hand control to the rider here.
    if (m_fParameter == GetCurveLength() && team && team->GetCurrentHero() != HeroOfIndex(m_u8RiderIndex))
      team->RequestHeroSwitch(m_u8PullerIndex, m_u8RiderIndex, false, false, true);
    ReleaseIcon();
    return CKHkTelepher::StateTravel(frame, event, other);
  }
  std::uint8_t next = CKHkTelepher::StateTravel(frame, event, other);
  if (m_pTravelDetector && m_pTravelDetector->IsKindOf(CKDetectorBase::kTypeId)) {
    auto* detector = static_cast<CKDetectorBase*>(m_pTravelDetector);
    detector->Detect();
    // The detector overrules the state the base chose: once it is no longer in state 1 the car
    // goes back.
    if (!detector->IsInState(1)) next = kReturn;
  }
  if (m_pPuller) {
    // The rope is lost when the hero's action state says so. Beyond that, an animated puller loses
    // it when airborne, and a plain one when he holds an enemy.
    bool letGo = m_pPuller->GetActionState8();
    if (!letGo && m_u8AnimatedPull) letGo = m_pPuller->IsAirborne();
    if (!letGo && !m_u8AnimatedPull && m_pPuller->IsKindOf(CKHkZqHero::kTypeId))
      letGo = static_cast<CKHkZqHero*>(m_pPuller)->GetHeldEnemyIfHolding() != nullptr;
    if (letGo) LetGo(true);
  }
  // Comes after the release check, so a rope dropped in this frame already counts as free for the
  // remarks.
  PlayRemarks(TowedDt(frame));
  return next;
}

std::uint8_t CKHkTelepherTowed::StateArrival(CKClock* frame, std::uint8_t event, std::uint8_t other) {
  if (event == kEventEnter) {
    // This must happen before the rope is drawn back, as a held handle still follows the hero's
    // hand.
    if (m_pPuller) LetGo(true);
    CKGrpHero* team = GetTeam();
    if (team && team->GetCurrentHero() != HeroOfIndex(m_u8RiderIndex))
      team->RequestHeroSwitch(m_u8PullerIndex, m_u8RiderIndex, false, false, true);
  }
  const std::uint8_t next = CKHkTelepher::StateArrival(frame, event, other);
  // ReturnHandle hides the rope when the handle has arrived, which ends these calls.
  if (event == kEventFrame && IsRopeShown()) ReturnHandle(TowedDt(frame));
  return next;
}

// ---------------------------------------------------------------- motion

void CKHkTelepherTowed::AdvanceOnCable(CKClock* frame) {
  const float dt = TowedDt(frame);
  // The pull is settled first, so a rope grabbed or dropped by it decides which branch below moves
  // the car in this same frame.
  UpdatePull(frame);
  const float length = GetCurveLength();
  CKCurve* curve = m_pPath ? m_pPath->GetCurve() : nullptr;
  CKVector3 position{0.0f, 0.0f, 0.0f};
  // The call is made for the travel direction; the position isn't used further. Without a curve
  // the last direction stays in force.
  if (curve) curve->GetPositionAt(&position, m_fParameter, &m_vTravelDirection);
  if (m_pPuller) {
    const CKVector3 d = game::HorizontalDirection(m_vTravelDirection);
    const CKVector3 car = GetCarPosition();
    const CKVector3 puller = TowedHeroPosition(m_pPuller);
    // The lead is how far the hero is ahead of the car along the horizontal travel direction. It
    // is negative when he stands behind, which pulls the car back.
    const float lead = d.x * (puller.x - car.x) + d.z * (puller.z - car.z);
    const float value = m_SpeedRamp.m_fValue;
    // The lead drives the speed and the damping holds it down. With value 2, lead 3, gain 4,
    // damping 1 and dt 0.1, the target is 2 + (12 - 2) * 0.1 = 3. It settles where value * damping
    // equals lead * gain.
    m_SpeedRamp.m_fTarget = value + (lead * m_fFollowGain - value * m_fFollowDamping) * dt;
    m_fParameter += m_SpeedRamp.Step(dt) * dt;
  } else {
    m_SpeedRamp.m_fRate = m_fAcceleration;
    // A free car gains speed downhill, where the direction's y is negative, and loses it uphill;
    // friction takes its fraction once per call. With target 5, dt 0.1, y -0.5, slope gain 10 and
    // friction 0.1 this gives 5.5 * 0.9 = 4.95.
    m_SpeedRamp.m_fTarget = (1.0f - m_fFriction) * (m_SpeedRamp.m_fTarget - dt * m_vTravelDirection.y * m_fSlopeGain);
    m_fParameter += m_SpeedRamp.Step(dt) * dt;
    const float mark = GetDepartureMark() + kDepartureOffset;
    // A free car that rolls back is stopped a little after the departure mark instead of running
    // past it.
    if (m_fParameter <= mark) {
      m_SpeedRamp.m_fValue = 0.0f;
      m_fParameter = mark;
    }
  }
  // Setting the exact length matters: StateTravel compares against it to know that the car has
  // arrived.
  if (m_fParameter >= length) {
    m_SpeedRamp.m_fValue = 0.0f;
    m_fParameter = length;
  } else if (m_fParameter > length - m_fBrakingDistance) {
    // Within the braking distance the ramp's value is overwritten in each call, whatever the
    // puller or slope gave. With length 100 and braking distance 10 this holds from just past 90
    // to the end. The parameter has already moved, so it counts from the next step.
    m_SpeedRamp.m_fValue = m_fEndSpeed;
  }
}

void CKHkTelepherTowed::UpdateCarMotion(CKClock* frame) {
  const float dt = TowedDt(frame);
  if (m_u8State == kTravel && m_pPuller) {
    // No pull force without a stretch limit to scale it by.
    if (m_fMaxStretchSq > 0.0f) {
      const CKVector3 car = GetCarPosition();
      const CKVector3 puller = TowedHeroPosition(m_pPuller);
      // Scaled so that a hero at the full stretch distance pushes with exactly m_fPullForce. With
      // a squared limit of 16 and force 8, k is 2, and an offset of 4 gives 8.
      const float k = m_fPullForce / std::sqrt(m_fMaxStretchSq);
      m_afSwayPush[0] += (puller.x - car.x) * k;
      m_afSwayPush[1] += (puller.z - car.z) * k;
    }
  }
  CKHkTelepher::UpdateCarMotion(frame);
  // The handle is settled first, since PlaceRope runs from its position to the anchor. A held
  // handle follows the hand by itself, so just the stretch is checked then.
  if (IsRopeShown()) {
    if (m_u8State == kReturn)
      ReturnHandle(dt);
    else if (m_pPuller == nullptr)
      UpdateHangingHandle(dt);
    else
      UpdateStretch(dt);
    PlaceRope(dt);
  }
  if (m_u8AnimatedPull && m_pPuller && m_pPuller->IsObjectDrivingAnimation()) StepPullAnimation(dt);
}

// The free handle swings sideways on a spring towards the anchor, while its height comes from the
// ground under it. Position and velocity carry over from call to call, as does the last ground
// contact.
void CKHkTelepherTowed::UpdateHangingHandle(float dt) {
  CSGMovable* handle = TowedMovable(m_pHandleNode);
  if (handle == nullptr) return;
  const CKVector3 a = GetAnchor();
  const CKVector3 h = GetHandlePosition();
  const float spring[2] = {a.x - h.x, a.z - h.z};
  // The damping term is added, so it slows the swing when the value from the record is negative.
  // With velocity 1, spring 2, stiffness 5, damping -1 and dt 0.1 the new velocity is 1 + (-1 +
  // 10) * 0.1 = 1.9.
  for (int i = 0; i < 2; ++i)
    m_afHandleVelocity[i] += (m_fHandleDamping * m_afHandleVelocity[i] + spring[i] * m_fHandleStiffness) * dt;
  CKVector3 next{h.x + m_afHandleVelocity[0] * dt, h.y, h.z + m_afHandleVelocity[1] * dt};
  // The car's own travel collision would hold the handle up: it is off during the search.
  CKCollisionObject* travel = m_apCollision[1] && m_apCollision[1]->IsKindOf(CKCollisionObject::kTypeId)
                                  ? static_cast<CKCollisionObject*>(m_apCollision[1])
                                  : nullptr;
  // The previous state is remembered so that a collision that was off already isn't switched on
  // afterwards.
  const bool wasActive = travel && travel->IsActiveItem();
  if (travel) travel->SetActive(false);
  bool found = false;
  if (CKSrvCollision* collision = CKSrvCollision::Get()) {
    CKGroundProbe probe;
    probe.m_fNearHeight = 2.0f;
    probe.m_fFarHeight = GetCarPosition().y - h.y;
    collision->FindGround(&probe, &m_HandleGround, &next, 1);
    found = m_HandleGround.IsFound();
  }
  if (travel) travel->SetActive(wasActive);
  float y = h.y;
  if (!found) {
    // The swing is stopped in the first frame after the ground is lost. The handle keeps its
    // height for as long as none is found.
    if (m_bHadHandleGround) m_afHandleVelocity[0] = m_afHandleVelocity[1] = 0.0f;
  } else {
    CKVector3 ground;
    m_HandleGround.GetWorldPoint(&ground);
    y = ground.y + m_fHandleHeight;
    // Ground under the anchor gives a new rest height. If it is level with the anchor or higher,
    // the handle stays at the greater of the last rest height and its present height.
    if (a.y > y)
      m_fHandleRestHeight = y;
    else
      y = std::max(m_fHandleRestHeight, h.y);
    // For this contact state the height changes by at most 3.5 * dt a call, so a step in the
    // ground doesn't make the handle jump: with dt 0.1 it moves 0.35 at most.
    if (y < a.y && m_HandleGround.m_u32State == 0) y = std::clamp(y, h.y - 3.5f * dt, h.y + 3.5f * dt);
    // Found ground can't lift the handle to the anchor or above it, so a small gap is left for the
    // direction worked out below.
    if (y >= a.y) {
      y = a.y - 0.1f;
      m_fHandleRestHeight = y;
    }
  }
  m_bHadHandleGround = found;
  next.y = y;
  game::PlaceNode(handle, next);
  // The handle is turned along the rope, with its present right axis as the second reference.
  const CKVector3 toAnchor = game::Normalized(game::Sub(a, next));
  const CKVector3 right = TowedNodeAxis(m_pHandleNode, 0);
  handle->OrientAtRight(&toAnchor, &right);
}

void CKHkTelepherTowed::UpdateStretch(float dt) {
  const CKVector3 car = GetCarPosition();
  const CKVector3 puller = TowedHeroPosition(m_pPuller);
  const float dx = puller.x - car.x, dz = puller.z - car.z;
  // Squared and horizontal: a difference in height doesn't stretch the rope, and the limits are
  // squared as well.
  const float s = dx * dx + dz * dz;
  CKSound* sound = m_pPullSounds ? m_pPullSounds->GetSound(0) : nullptr;
  if (s <= m_fSlackSq) {
    if (sound && sound->IsPlaying()) sound->Stop(false);
    // The time under tension has to be unbroken: one slack frame starts it again from zero.
    m_fStretchTime = 0.0f;
    return;
  }
  if (m_pTrail) static_cast<CKTelepherTowedCpnt*>(m_pTrail)->AddPoint(GetHandlePosition(), 0);
  m_fLastPitch = StretchPitch(s);
  if (sound) {
    if (!sound->IsPlaying()) {
      sound->SetLoop(true);
      sound->Play(0.0f);
    }
    sound->SetPitch(m_fLastPitch);
  }
  // A rope stretched too far is lost at once, one that is merely taut after the allowed time. The
  // time is tested before dt is added: with a limit of 1 and dt 0.4 the tests see 0, 0.4, 0.8 and
  // 1.2, so the fourth taut frame lets go.
  if (s > m_fMaxStretchSq || m_fStretchTime >= m_fMaxStretchTime) {
    LetGo(false);
    return;
  }
  m_fStretchTime += dt;
}

void CKHkTelepherTowed::PlaceRope(float dt) {
  CSGMovable* rope = TowedMovable(m_pRopeNode);
  if (rope == nullptr) return;
  CKVector3 r = GetHandlePosition();
  // The hero's step for this frame is added in advance, so the rope's end meets the hand and
  // doesn't trail behind a moving puller.
  if (m_pPuller) r = game::Add(r, game::Scale(TowedNodeAxis(m_pPuller->m_pNode, 2), m_pPuller->GetSpeed() * dt));
  const CKVector3 a = GetAnchor();
  const CKVector3 span = game::Sub(a, r);
  const float length = game::Length(span);
  game::PlaceNode(rope, r);
  const CKVector3 up = game::Normalized(span);
  const CKVector3 at = TowedNodeAxis(m_pRopeNode, 2);
  rope->OrientUpAt(&up, &at);
  // The scale along the rope is the distance itself, which suits a rope model one unit long.
  rope->ScaleXYZ(1.0f, length, 1.0f);
  if (m_pRopeNode->IsKindOf(CNode::kTypeId))
    for (CGeometry* geometry = static_cast<CNode*>(m_pRopeNode)->GetRenderables(); geometry != nullptr;
         geometry = geometry->GetNextInNode())
      if (CMaterial* material = geometry->GetMaterial())
        if (GfxMatrix* uv = material->GetUVTransformMatrix()) {
          // The texture's v axis stretched by the length: it repeats along the rope.
          uv->up.x = 0.0f;
          uv->up.y = length;
          uv->up.z = 0.0f;
          // With the v axis changed the matrix is no longer an identity and must not be marked as
          // one.
          uv->type &= ~kGfxMatrixIdentity;
        }
}

void CKHkTelepherTowed::ReturnHandle(float dt) {
  CSGMovable* handle = TowedMovable(m_pHandleNode);
  CKVector3 target;
  if (handle == nullptr || !GetSpotPosition(kSpotReturn, &target)) return;
  const CKVector3 h = GetHandlePosition();
  // The call after the handle has reached the spot comes in here and hides the rope, so arriving
  // and hiding are two separate calls.
  if (!game::Vec3NotEqual(h, target)) {
    ShowRope(false);
    return;
  }
  // The step follows the rope's up axis, which PlaceRope points from the handle to the anchor, and
  // not the straight line to the target.
  const CKVector3 step = game::Scale(TowedNodeAxis(m_pRopeNode, 1), 10.0f * dt);
  const CKVector3 left = game::Sub(target, h);
  // A step that would reach or pass the target is replaced by the target itself, so the handle
  // can't overshoot and swing back and forth around it.
  if (game::Length(step) >= game::Length(left))
    game::PlaceNode(handle, target);
  else
    game::PlaceNode(handle, game::Add(h, step));
}

void CKHkTelepherTowed::UpdatePull(CKClock* frame) {
  const float dt = TowedDt(frame);
  IKCommonGameManager* manager = TowedManager();
  if (m_pPuller) {
    ReleaseIcon();
    // Input is read just for a hero who is a leader, and not while the grab is still marked as
    // fresh.
    if (!m_pPuller->IsLeader() || (m_u32Flags & kFlagGrabbed)) return;
    const std::uint8_t slot = m_pPuller->GetLeaderPlayerSlot();
    // A negative delay turns off letting go by releasing the button. The car keeps claiming the
    // hero instead, and the rope is dropped through the messages.
    if (m_fLetGoDelay < 0.0f) {
      if (manager) manager->ClaimHero(this, 1, slot);
      return;
    }
    const float value = manager ? manager->GetActionValue(m_u8PullAction, slot) : 0.0f;
    // The timer adds up the time without input, and any value other than zero starts it again.
    m_fLetGoTimer = value == 0.0f ? m_fLetGoTimer + dt : 0.0f;
    const bool braking = m_fParameter > GetCurveLength() - m_fBrakingDistance;
    // In the braking distance the first moment without input is enough; elsewhere it must last
    // longer than the delay.
    if (m_fLetGoTimer > m_fLetGoDelay || (m_fLetGoTimer > 0.0f && braking)) {
      LetGo(false);
      // Value and target are both scaled. If the target kept its old size, the ramp would climb
      // back to the speed from before.
      m_SpeedRamp.m_fValue *= m_fLetGoSpeedFactor;
      m_SpeedRamp.m_fTarget *= m_fLetGoSpeedFactor;
    }
    return;
  }
  // Takes off the height that UpdateHangingHandle puts between ground and handle, so the hero's
  // position is compared with a point at ground level.
  const CKVector3 p = game::Sub(GetHandlePosition(), CKVector3{0.0f, m_fHandleHeight, 0.0f});
  CKGrpHero* team = GetTeam();
  CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
  if (leaders == nullptr) return;
  // Once the right hero has been found near the rope, leaders visited after him no longer release
  // the icon.
  bool matched = false;
  for (std::int32_t i = static_cast<std::int32_t>(team->GetLeaderCount()) - 1; i >= 0; --i) {
    CKHkHero* hero = leaders[i];
    if (hero == nullptr) continue;
    const CKVector3 at = TowedHeroPosition(hero);
    if (hero->GetTeamIndex() == m_u8PullerIndex && PointsWithinDistance(&at, &p, m_fGrabDistance)) {
      matched = true;
      if (manager) manager->ClaimHero(this, 1, hero->GetLeaderPlayerSlot());
      if (m_pIconData) static_cast<CKInputIconFxData*>(m_pIconData)->m_u32Player = static_cast<std::uint32_t>(i);
      if (m_pInputIcon == nullptr && m_pIconData) {
        auto* data = static_cast<CKInputIconFxData*>(m_pIconData);
        CKSrvFx* service = CKSrvFx::Get();
        std::uint8_t count = 0;
        CKNodeFx** nodes = service ? service->FindFx(data->GetNodeType(), &count, data->GetEventKey()) : nullptr;
        for (std::uint8_t n = 0; nodes && n < count; ++n) {
          CKNodeFx* node = nodes[n];
          // The first effect node that is idle and not taken is used. If there is none, the icon
          // stays null and the search is repeated in the next call.
          if (node == nullptr || !node->IsIdle() || node->IsTaken()) continue;
          node->SetData(data);
          node->SetTaken();
          node->SetOwner(this);
          node->Start();
          m_pInputIcon = node;
          break;
        }
      }
      if (m_pInputIcon && m_pInputIcon->IsKindOf(CKInputIconNodeFx::kTypeId)) {
        CKMatrix place{};
        const CKVector3 ropeAt = game::Normalized(TowedNodeAxis(m_pRopeNode, 2));
        // Builds three axes at right angles from the rope node's at axis, with right kept
        // horizontal. For at (0, 0, 1) right is (1, 0, 0) and up is (0, 1, 0).
        const CKVector3 right = game::Normalized(vec3::Cross(game::kAxisY, ropeAt));
        const CKVector3 up = vec3::Cross(ropeAt, right);
        place.right = {right.x, right.y, right.z};
        place.up = {up.x, up.y, up.z};
        place.at = {ropeAt.x, ropeAt.y, ropeAt.z};
        place.pos = {p.x, p.y, p.z};
        static_cast<CKInputIconNodeFx*>(m_pInputIcon)->PlaceAtMatrix(place);
      }
    } else if (!matched) {
      ReleaseIcon();
    }
  }
}

// The common end of a held rope. The hero is detached while the pointer is still set, and the
// events fire last, when the puller is already gone. Forced releases skip the delay for the camera
// sectors.
void CKHkTelepherTowed::LetGo(bool forced) {
  if (m_u8AnimatedPull && m_pPuller) {
    m_pPuller->SetObjectActionMode(false);
    m_pPuller->DetachFromObject();
  }
  const bool had = m_pPuller != nullptr;
  m_pPuller = nullptr;
  if (CSGLeaf* handle = TowedLeaf(m_pHandleNode)) {
    CSGLeaf* car = TowedLeaf(m_pNode);
    // The world placement is kept, so the free handle starts to swing from where the hand left it.
    if (CSGBranch* parent = car ? car->GetParent() : nullptr) parent->AddChildKeepWorld(handle);
  }
  if (m_apCameraSectors[kSectorTravel]) {
    // m_fKeepSectors acts as a switch here: any positive value starts the same countdown from -2,
    // which Update runs off.
    if (!forced && m_fKeepSectors > 0.0f)
      m_fLetGoTimer = -2.0f;
    else
      SetTravelSectors(false);
  }
  if (CKSound* sound = m_pPullSounds ? m_pPullSounds->GetSound(0) : nullptr; sound && sound->IsPlaying()) sound->Stop(false);
  m_LetGoEvents.Fire(this);
  if (had) PC_LOG(Debug, kTowedLog, "towed car %u: let go", m_LogNumber.Get());
}

void CKHkTelepherTowed::StartPullAnimation() {
  if (m_pPuller == nullptr) return;
  // The car takes over the hero's animation, and UpdateCarMotion calls StepPullAnimation just
  // while that holds.
  m_pPuller->SetObjectDrivesAnimation(true);
  m_pPuller->SetObjectActionMode(true);
  const std::uint32_t columns = m_pPullerAnimations ? m_pPullerAnimations->GetColumns() : 0;
  if (columns != 0)
    if (GfxAnimation* animation = m_pPullerAnimations->GetAnimation(0, 0))
      m_pPuller->PlayObjectAnimation(animation, 0, 0.2f, 0.0f);
}

float CKHkTelepherTowed::PullAnimationStep(float dt, std::uint8_t band, float speed, float bandSpeed) {
  // Standing, or a band without a speed: the plain frame step.
  if (band == 0 || bandSpeed == 0.0f) return dt;
  // Playback follows the real speed, so the feet match the ground: at speed 3 in a band made for
  // 2, a step of 0.02 becomes 0.03.
  return dt * speed / bandSpeed;
}

GfxAnimation* CKHkTelepherTowed::PullAnimationOfBand(std::uint8_t band, std::uint8_t bandCount) const {
  const std::uint32_t columns = m_pPullerAnimations ? m_pPullerAnimations->GetColumns() : 0;
  // A band beyond the hero's bands or the table has no animation. Testing columns for zero first
  // also protects the division below.
  if (columns == 0 || band >= bandCount || band >= m_pPullerAnimations->GetRows() * columns) return nullptr;
  // The table is read row by row: with 3 columns, band 4 is row 1, column 1.
  return m_pPullerAnimations->GetAnimation(band / columns, band % columns);
}

void CKHkTelepherTowed::StepPullAnimation(float dt) {
  if (m_pPuller == nullptr) return;
  const std::uint8_t band = m_pPuller->GetMoveSpeedBand();
  m_pPuller->AdvanceObjectAnimation(
      PullAnimationStep(dt, band, m_pPuller->GetSpeed(), band > 0 ? m_pPuller->GetSpeedBandSpeed(band) : 0.0f));
  GfxAnimation* animation = PullAnimationOfBand(band, m_pPuller->GetSpeedBandCount());
  // An animation is started just when the band calls for another one. It takes over the present
  // time, so the stride goes on and doesn't begin again.
  if (animation && animation != m_pPuller->GetAppliedAnimation())
    m_pPuller->PlayObjectAnimation(animation, 0, 0.2f, m_pPuller->GetAnimationTime());
}

// Despite the point it is given, this looks at the rider: one who presses the action with ground
// beneath him gets off here. False goes with a completed switch to arrival; in all other cases the
// move is allowed.
bool CKHkTelepherTowed::CanMoveTo(const CKVector3& point) {
  (void)point;
  CKHkHero* rider = m_pRider;
  if (rider == nullptr || !rider->IsLeader() || rider->IsObjectActionMode() || !rider->IsActionPressed()) return true;
  const CSGLeaf* leaf = TowedLeaf(rider->m_pNode);
  // The rider's node must carry the stamp of the current render frame, otherwise the check is left
  // out.
  if (leaf == nullptr || leaf->GetFrameStamp() != GetRenderFrameStamp()) return true;
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return true;
  CKGroundProbe probe;
  probe.m_fNearHeight = 1.0f;
  probe.m_fFarHeight = -1.0f;
  CKGroundContact contact;
  const CKVector3 at = TowedHeroPosition(rider);
  collision->FindGround(&probe, &contact, &at, 1);
  if (!contact.IsFound()) return true;
  // The rider is moved to the root and released before the state changes. Entering arrival then
  // drops a held rope and gives control back to the rider.
  MoveRiderToRoot(nullptr);
  ReleaseRider();
  SwitchState(nullptr, kArrival);
  return false;
}

void CKHkTelepherTowed::PlayRemarks(float dt) {
  // The angle between the car's up direction and the vertical, in radians: 0.3 is about 17
  // degrees. The clamp keeps a rounding error such as 1.0001 from making acos return NaN.
  if (std::acos(std::clamp(m_UpFollow.m_vCurrent.y, -1.0f, 1.0f)) >= 0.3f) LaunchRemark(0);
  if (m_pPuller == nullptr) {
    m_fIdleTime += dt;
    if (m_fIdleTime >= kIdleRemark) {
      m_fIdleTime = 0.0f;
      LaunchRemark(1);
    }
    m_fPullTime = 0.0f;
    // Near the end of the cable, within two braking distances, there is no more remark about a
    // puller standing close to a free rope.
    if (m_fParameter < GetCurveLength() - 2.0f * m_fBrakingDistance) {
      const CKVector3 p = game::Sub(GetHandlePosition(), CKVector3{0.0f, m_fHandleHeight, 0.0f});
      const CKVector3 at = TowedHeroPosition(HeroOfIndex(m_u8PullerIndex));
      if (HeroOfIndex(m_u8PullerIndex) && PointsWithinDistance(&at, &p, 2.0f * m_fGrabDistance)) LaunchRemark(4);
    }
  } else {
    m_fIdleTime = 0.0f;
    m_fPullTime += dt;
    if (m_fPullTime >= kPullRemark) {
      m_fPullTime = 0.0f;
      LaunchRemark(5);
    }
  }
  // A slow drift down to -0.1 doesn't count as rolling back. Any frame above that clears the time,
  // so the car must roll back without a break before the remark comes.
  if (m_SpeedRamp.m_fValue < -0.1f) {
    m_fBackTime += dt;
    if (m_fBackTime >= kBackRemark) {
      LaunchRemark(m_pPuller ? 3 : 2);
      m_fBackTime = 0.0f;
    }
  } else {
    m_fBackTime = 0.0f;
  }
}
