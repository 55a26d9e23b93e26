/*
 * Runs a cable car that carries one hero along a path curve, through the states idle, boarding,
 * travel, arrival and return. Each update hands the current state a frame event; when it answers
 * another state, SwitchState sends a leave event to the old one and an enter event to the new one,
 * and messages can force the same switch from outside. The states share the distance along the
 * curve (m_fParameter), the two gate angles, the rider and one speed ramp that serves both the
 * gates and the car. After the state has run, the car is placed on the curve, tilted by a sway
 * model and given its ground shadow.
 */
#include "game/mechanisms/telepher.h"

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_beacon.h"
#include "camera/camera_sector.h"
#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "gfx/core/frame.h"
#include "game/common/game_utils.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "gfx/world/anim.h"
#include "input_logic/bind_request.h"
#include "input_logic/detector.h"
#include "physics/collision/query_records.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kTelepherLog = "mechanisms";
meca::LogNumberCount g_TelepherLogCount;  // cars alive, for their log numbers

// A null clock gives a step of 0. State handlers do receive null, because HandleMessage and
// Activate run them outside an update.
float TelepherDt(const CKClock* frame) { return frame ? frame->GetFrameLength() : 0.0f; }

CSGMovable* TelepherMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

CSGLeaf* TelepherLeaf(CKObject* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr;
}

void TelepherShow(CKObject* node, bool on) {
  if (CSGLeaf* leaf = TelepherLeaf(node)) leaf->SetFrozen(!on);
}

// Takes the root kept by the yellow pages first, then asks sector 0 of the level. The answer is
// null when neither is a branch, and MoveRiderToRoot then just unhooks the rider from its parent.
CSGBranch* TelepherSceneRoot() {
  CKObject* direct = g_pYellowPages ? g_pYellowPages->m_pSector0Root : nullptr;
  if (direct && direct->IsKindOf(CSGBranch::kTypeId)) return static_cast<CSGBranch*>(direct);
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CKSector* sector = level ? level->GetSector(0) : nullptr;
  CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
  return root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

void TelepherSetCollision(CKObject* object, bool on) {
  if (object && object->IsKindOf(CKCollisionObject::kTypeId)) static_cast<CKCollisionObject*>(object)->SetActive(on);
}

// Names are indexed by state number, so their order has to follow the state constants. A number of
// 5 or more reads "none".
const char* TelepherStateName(std::uint8_t state) {
  static const char* const kNames[] = {"idle", "boarding", "return", "travel", "arrival"};
  return state < 5 ? kNames[state] : "none";
}

}  // namespace

// Moves each component towards its target by at most rate times dt and lands on it exactly once it
// is within that step. With rate 2 and dt 0.1 a component going from 0 to 0.5 takes the values
// 0.2, 0.4, 0.5. The components move independently, so a direction does not keep its length and
// callers normalise the result.
const CKVector3& CKFollowVector::Step(float dt) {
  const float step = m_fRate * dt;
  float* current[3] = {&m_vCurrent.x, &m_vCurrent.y, &m_vCurrent.z};
  const float target[3] = {m_vTarget.x, m_vTarget.y, m_vTarget.z};
  for (int i = 0; i < 3; ++i) {
    const float d = target[i] - *current[i];
    *current[i] = std::fabs(d) <= step ? target[i] : *current[i] + (d > 0.0f ? step : -step);
  }
  return m_vCurrent;
}

// ---------------------------------------------------------------- construction and record

CKHkTelepher::CKHkTelepher() {
  // With no state set, Update runs no handler and does not move the car; Activate is what puts it
  // in kIdle.
  m_u8State = kNoState;
  // One slot is made here because Load grows the array only for counts above 1, and a record with
  // a single travel sector is written straight into this slot.
  ResizePtrArray(&m_TravelSectors, 1);
  m_GroundContact.Reset();
  m_Shadow.m_u8Flags = 0;
  m_Shadow.m_u8Registered = 0;
}

CKHkTelepher::~CKHkTelepher() {
  DestroyArrayStorage(&m_TravelSectors);
  m_TravelSectors = CKPtrArray{};
}

void CKHkTelepher::ReleaseData() {
  CKHkMecaLinked::ReleaseData();
  // The shadow service keeps the caster record: it is given back before the level goes.
  CKSrvShadow* shadows = CKSrvShadow::Get();
  // Deactivate gives the record back in the same way. The registered flag is cleared by whichever
  // runs first, so the second one does not unregister it again.
  if (m_Shadow.m_u8Registered && shadows && m_pShadowNode && m_pShadowNode->IsKindOf(CKShadowCpnt::kTypeId))
    shadows->UnregisterCaster(&m_Shadow, static_cast<CKShadowCpnt*>(m_pShadowNode));
  m_Shadow.m_u8Registered = 0;
  m_pShadowNode = nullptr;
  m_pRider = nullptr;
}

// Reads the record in its stored order, so the order of the statements is the data layout. Once a
// read fails, ok stays false, the reads after it are skipped and the load answers 0.
std::int32_t CKHkTelepher::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkMecaLinked::Load(stream, mode) != 1) return 0;
  m_LogNumber.Take(g_TelepherLogCount);
  bool ok = stream->ReadValue(&m_u8RiderIndex);
  for (float* f : {&m_fCruiseSpeed, &m_fAcceleration, &m_fBrakingDistance, &m_fEndSpeed, &m_fRiderStiffness,
                   &m_fSwayDamping, &m_fSwayStiffness, &m_fSwayGain, &m_fSwayLimit, &m_fUpFollowRate,
                   &m_fDirectionFollowRate, &m_fBeaconHeight, &m_fJumpHeight, &m_fSpare, &m_fJumpTime, &m_fWheelSpeed,
                   &m_fSoundVolume, &m_vLandingPoint.x, &m_vLandingPoint.y, &m_vLandingPoint.z})
    ok = ok && stream->ReadValue(f);
  for (CKObject*& collision : m_apCollision) ok = ok && stream->ReadObjectRef(&collision) >= 4;
  for (CKCameraSector*& sector : m_apCameraSectors) ok = ok && stream->ReadObjectRef(&sector) >= 4;
  std::uint32_t n = 0;
  // The count is checked in 64 bits so that a huge value cannot wrap round. At position 100 of a
  // 200-byte stream, 25 sectors pass and 26 are refused. A negative stream size skips the check.
  ok = ok && stream->ReadValue(&n);
  // Each travel sector is a 4-byte reference: a count running past the stream is refused before the array grows.
  if (ok && stream->GetSize() >= 0 &&
      static_cast<std::int64_t>(stream->Tell()) + 4 * static_cast<std::int64_t>(n) > stream->GetSize()) {
    PC_LOG(Error, kTelepherLog, "cable car: %u travel sectors run past the record", n);
    return 0;
  }
  if (ok) {
    // The count restarts at 0 and rises after each good read, so a record that breaks off leaves
    // it covering just the entries that were really read.
    m_TravelSectors.m_u32Count = 0;
    if (n > 1 && !ResizePtrArray(&m_TravelSectors, n + 1)) {
      PC_LOG(Error, kTelepherLog, "cable car: no room for %u travel sectors", n);
      return 0;
    }
    for (std::uint32_t i = 0; ok && i < n; ++i) {
      CKObject* sector = nullptr;
      ok = stream->ReadObjectRef(&sector) >= 4;
      m_TravelSectors.m_ppData[i] = sector;
      if (ok) m_TravelSectors.m_u32Count = i + 1;
    }
  }
  for (CKObject** node : {&m_pBodyNode, &m_pGate1Node, &m_pGate2Node, &m_pWheelNode})
    ok = ok && stream->ReadObjectRef(node) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pPath) >= 4 && stream->ReadObjectRef(&m_pSeatSpot) >= 4;
  for (CSGHotSpot*& spot : m_apHotSpots) ok = ok && stream->ReadObjectRef(&spot) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pRiderAnimations) >= 4 && stream->ReadObjectRef(&m_pShadowNode) >= 4;
  for (CKEventList* list : {&m_BoardingEvents, &m_ReturnEvents, &m_ArrivalEvents})
    ok = ok && list->Load(stream, mode) == 1;
  ok = ok && stream->ReadObjectRef(&m_pSounds) >= 4 && stream->ReadObjectRef(&m_pCameraBeacon) >= 4 &&
       stream->ReadObjectRef(&m_pVolume) >= 4;
  if (!ok) {
    PC_LOG(Error, kTelepherLog, "cable car: record ends early at %d", stream->Tell());
    return 0;
  }
  // References read from data are checked for their kind before use.
  if (m_pPath && !m_pPath->IsKindOf(CKFlaggedPath::kTypeId)) m_pPath = nullptr;
  // A reference of the wrong kind is dropped and the load still succeeds. The nodes, collision
  // objects, shadow component, volume and travel sectors are kept as read, and their kind is
  // tested where they are used.
  if (m_pSeatSpot && !m_pSeatSpot->IsKindOf(CSGHotSpot::kTypeId)) m_pSeatSpot = nullptr;
  for (CSGHotSpot*& spot : m_apHotSpots)
    if (spot && !spot->IsKindOf(CSGHotSpot::kTypeId)) spot = nullptr;
  for (CKCameraSector*& sector : m_apCameraSectors)
    if (sector && !sector->IsKindOf(CKCameraSector::kTypeId)) sector = nullptr;
  if (m_pCameraBeacon && !m_pCameraBeacon->IsKindOf(CKCameraBeacon::kTypeId)) m_pCameraBeacon = nullptr;
  if (m_pSounds && !m_pSounds->IsKindOf(CKSoundDictionaryID::kTypeId)) m_pSounds = nullptr;
  if (m_pRiderAnimations && !m_pRiderAnimations->IsKindOf(CAnimationDictionary::kTypeId)) m_pRiderAnimations = nullptr;
  return 1;
}

std::int32_t CKHkTelepher::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkMecaLinked::AfterLoad(mode);
  m_u8State = kNoState;
  m_u8StateCount = 5;
  return result;
}

void CKHkTelepher::OnStart() {
  // Whether the car is enabled follows from gate 1: an angle of 0 means enabled, anything else
  // means locked. Toggle sets only the angle, so its choice takes effect on the flag here or in
  // OnRestart.
  m_u32Flags = m_fGate1Angle == 0.0f ? (m_u32Flags | kFlagEnabled) : (m_u32Flags & ~kFlagEnabled);
  m_u8StateCount = 5;
}

void CKHkTelepher::SetUpNode(CKObject* node) {
  (void)node;
  // The sounds are tied to the car's own node; the node passed in is not used.
  for (std::uint32_t i = 0; i < 4; ++i)
    if (CKSound* sound = GetSound(i)) sound->AttachTo(GetCarNode());
}

// ---------------------------------------------------------------- small helpers

const char* CKHkTelepher::LogName() const { return IsKindOf(CKHkTelepherTowed::kTypeId) ? "towed car" : "cable car"; }

CKGrpHero* CKHkTelepher::GetTeam() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKZqGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<CKZqGameManager*>(manager)->m_apGroups[1];
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

CKHkHero* CKHkTelepher::HeroOfIndex(std::uint8_t index) {
  CKGrpHero* team = GetTeam();
  // The team's GetHero answers null past its records.
  return team ? team->GetHero(index) : nullptr;
}

CSGMovable* CKHkTelepher::GetCarNode() const { return TelepherMovable(m_pNode); }

// The node's world matrix brought up to date (a node placed this frame is read where it now is).
static const GfxMatrix* TelepherWorldMatrix(const CSGMovable* node) {
  // Matters because PlaceOnPath moves the car and UpdateCarMotion reads its position straight
  // afterwards. With a stale matrix the sway would be worked out from where the car stood before
  // the move.
  if (node == nullptr) return nullptr;
  if (GfxFrame* frame = node->GetFrame()) return GfxFrameGetWorldMatrix(frame);
  return node->GetWorldMatrix();
}

CKVector3 CKHkTelepher::GetCarPosition() const {
  const GfxMatrix* m = TelepherWorldMatrix(GetCarNode());
  return m ? CKVector3{m->pos.x, m->pos.y, m->pos.z} : CKVector3{0.0f, 0.0f, 0.0f};
}

// Row 0 is right, 1 is up and any other value is forward. Without a car node the matching world
// axis is returned, so callers still get a unit vector.
CKVector3 CKHkTelepher::GetCarAxis(int row) const {
  const GfxMatrix* m = TelepherWorldMatrix(GetCarNode());
  if (m == nullptr) return row == 0 ? CKVector3{1, 0, 0} : row == 1 ? CKVector3{0, 1, 0} : CKVector3{0, 0, 1};
  if (row == 0) return CKVector3{m->right.x, m->right.y, m->right.z};
  if (row == 1) return CKVector3{m->up.x, m->up.y, m->up.z};
  return CKVector3{m->at.x, m->at.y, m->at.z};
}

// Answers false for an index out of range or a missing spot. Callers put a fallback, the car's
// position, in out before they call.
bool CKHkTelepher::GetSpotPosition(std::uint32_t spot, CKVector3* out) const {
  return spot < kSpotCount && m_apHotSpots[spot] && m_apHotSpots[spot]->GetWorldPosition(out);
}

CKSound* CKHkTelepher::GetSound(std::uint32_t index) const { return m_pSounds ? m_pSounds->GetSound(index) : nullptr; }

bool CKHkTelepher::IsSoundPlaying(std::uint32_t index) const {
  const CKSound* sound = GetSound(index);
  return sound && sound->IsPlaying();
}

void CKHkTelepher::PlaySound(std::uint32_t index) {
  // Counted before the sound is looked up, so the count rises even when the dictionary has no such
  // sound.
  if (index == kSoundArrival) ++m_u32ArrivalSounds;
  if (CKSound* sound = GetSound(index)) sound->Play(0.0f);
}

void CKHkTelepher::SetSwitchLock(bool on) {
  if (CKGrpHero* team = GetTeam()) team->SetSwitchLock(on);
}

void CKHkTelepher::SetSector(std::uint32_t index, bool on) {
  CKCameraSector* sector = index < 3 ? m_apCameraSectors[index] : nullptr;
  if (sector) sector->HandleMessage(on ? CKCameraSector::kMsgActivate : CKCameraSector::kMsgDeactivate, nullptr);
}

void CKHkTelepher::SetTravelSectors(bool on) {
  SetSector(kSectorTravel, on);
  for (std::uint32_t i = 0; i < m_TravelSectors.m_u32Count; ++i) {
    // Load keeps these references unchecked, so the kind is tested here before a camera message is
    // sent.
    auto* sector = static_cast<CKObject*>(m_TravelSectors.m_ppData[i]);
    if (sector && sector->IsKindOf(CKCameraSector::kTypeId))
      sector->HandleMessage(on ? CKCameraSector::kMsgActivate : CKCameraSector::kMsgDeactivate, nullptr);
  }
}

// Position of the path's first flag. Boarding rolls the car to this mark plus an offset before
// travel begins, and travel turns into a return when the car is found below the mark. A path
// without flags gives 0 and is logged once per car.
float CKHkTelepher::GetDepartureMark() {
  if (m_pPath && m_pPath->GetFlagCount() > 0) return m_pPath->GetFlagPosition(0);
  if (!m_bNoFlagLogged) {
    PC_LOG(Warn, kTelepherLog, "%s %u: the path carries no flag, departure mark 0", LogName(), m_LogNumber.Get());
    m_bNoFlagLogged = true;
  }
  return 0.0f;
}

float CKHkTelepher::GetCurveLength() const {
  CKCurve* curve = m_pPath ? m_pPath->GetCurve() : nullptr;
  return curve ? curve->GetLength() : 0.0f;
}

// The rider counts as seated when its node hangs under the car node or under the seat spot's node.
// Boarding uses this to seat the hero once, and the return uses it to take the hero down once.
bool CKHkTelepher::RiderOnCar() const {
  CSGLeaf* leaf = m_pRider ? TelepherLeaf(m_pRider->m_pNode) : nullptr;
  return leaf && m_pNode && leaf->GetParent() != nullptr &&
         (static_cast<CKObject*>(leaf->GetParent()) == m_pNode ||
          (m_pSeatSpot && static_cast<const CKObject*>(leaf->GetParent()) == m_pSeatSpot->m_pNode));
}

// Hangs the rider under the scene root without changing its world placement, so it stops moving
// with the car. A null position leaves the rider where it is; otherwise it is placed there after
// the change of parent, when the position no longer depends on the car.
void CKHkTelepher::MoveRiderToRoot(const CKVector3* at) {
  CSGLeaf* leaf = m_pRider ? TelepherLeaf(m_pRider->m_pNode) : nullptr;
  if (leaf == nullptr) return;
  CSGBranch* root = TelepherSceneRoot();
  if (root) {
    root->AddChildKeepWorld(leaf);
  } else if (CSGBranch* parent = leaf->GetParent()) {
    parent->RemoveChild(leaf);
  }
  if (at) game::PlaceNode(leaf, *at);
}

// Undoes what boarding set on the hero, then forgets it. The lock on switching heroes is lifted
// even when there is no rider. Clearing m_pRider also lets the arrival state go on and send the
// empty car back.
void CKHkTelepher::ReleaseRider() {
  if (m_pRider) {
    m_pRider->SetCarriedByObject(false);
    m_pRider->SetInvulnerable(false);
    m_pRider->DetachFromObject();
  }
  m_pRider = nullptr;
  SetSwitchLock(false);
}

void CKHkTelepher::PlayRiderAnimation(std::uint32_t entry) {
  if (m_pRider == nullptr || m_pRiderAnimations == nullptr) return;
  const std::uint32_t columns = m_pRiderAnimations->GetColumns();
  // A table without columns would make the division below divide by zero. An entry splits into
  // quotient and remainder: with 3 columns, entry 4 gives 1 and 1.
  if (columns == 0) return;
  if (GfxAnimation* animation = m_pRiderAnimations->GetAnimation(entry / columns, entry % columns))
    m_pRider->PlayObjectAnimation(animation, 0, 0.2f, 0.0f);
}

void CKHkTelepher::PlaySeatAnimation() {
  if (m_pRider == nullptr) return;
  m_pRider->SetObjectDrivesAnimation(true);
  PlayRiderAnimation(0);
}

// Leaves out untouched when there is no collision service or no ground. The caller must preset it
// or test the answer.
bool CKHkTelepher::FindGroundUnder(const CKVector3& point, CKVector3* out) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return false;
  CKGroundProbe probe;
  probe.m_fNearHeight = 2.0f;
  probe.m_fFarHeight = 2.0f;
  CKGroundContact contact;
  collision->FindGround(&probe, &contact, &point, 1);
  if (!contact.IsFound()) return false;
  contact.GetWorldPoint(out);
  return true;
}

// ---------------------------------------------------------------- messages and conditions

std::int32_t CKHkTelepher::HandleMessage(std::uint16_t messageId, void* payload) {
  const std::int32_t base = CKHkMecaLinked::HandleMessage(messageId, payload);
  // The base class's answers 2 and 3 end the handling here, so such a message does not reach the
  // cases below.
  if (base == 2 || base == 3) return base;
  switch (messageId) {
    case kMsgBoard: {
      auto* hero = static_cast<CKHkHero*>(payload);
      if (hero && hero->GetTeamIndex() == m_u8RiderIndex) {
        // Only a hero that accepted the attachment rides: a refused one would never be steered.
        if (hero->AttachToObject(this, 0)) {
          // The rider must be set before the switch, because the enter event of kBoarding starts
          // this hero's walk to the car at once.
          m_pRider = hero;
          SwitchState(nullptr, kBoarding);
          SetSwitchLock(true);
          hero->SetInvulnerable(true);
        } else {
          PC_LOG(Debug, kTelepherLog, "%s %u: hero %u refused to board", LogName(), m_LogNumber.Get(),
                 static_cast<unsigned>(hero->GetTeamIndex()));
        }
      }
      return 0;
    }
    case kMsgLeave: {
      auto* hero = static_cast<CKHkHero*>(payload);
      // A leave message from any hero but the current rider changes nothing here and gets the base
      // class's answer.
      if (hero == nullptr || hero != m_pRider) return base;
      hero->SetObjectSteersHero(true);
      hero->SetObjectHoldsHero(false, nullptr, nullptr);
      hero->SetObjectDrivesAnimation(false);
      hero->SetInvulnerable(false);
      if (RiderOnCar()) MoveRiderToRoot(nullptr);
      // The rider is released before the switch, so the enter event of kArrival finds none and
      // starts no jump. The following updates then roll the empty car back to the start.
      ReleaseRider();
      SwitchState(nullptr, kArrival);
      return 0;
    }
    case kMsgEnable: {
      // The payload points to one byte; a null payload counts as off. Nothing happens when the car
      // is already in the requested condition.
      const bool on = payload && *static_cast<const std::uint8_t*>(payload) != 0;
      if (on != IsEnabled()) {
        if (on) {
          m_u32Flags |= kFlagEnabled;
        } else {
          m_u32Flags &= ~kFlagEnabled;
          // A car disabled away from kIdle first goes through the return. Once it is idle, Update
          // turns gate 1 to -180 and the car counts as locked.
          if (m_u8State != kIdle) SwitchState(nullptr, kReturn);
        }
      }
      return 0;
    }
    default:
      return base;
  }
}

std::int32_t CKHkTelepher::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (request && request->m_u32ConditionId == kConditionState && request->m_Getter.m_pObject == nullptr) {
    request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&CKHkTelepher::TestCondition));
    return 0;
  }
  return CKHkMecaLinked::BindCondition(request, flag);
}

bool CKHkTelepher::TestCondition(std::uint32_t kind) {
  // The exact comparison works because MoveGate stores the end angle itself on arrival. Kinds 0, 1
  // and 2 exclude each other: locked, usable without a rider, usable with a rider.
  const bool locked = !IsEnabled() && m_u8State == kIdle && m_fGate1Angle == -180.0f;
  switch (kind) {
    case 0:
      return locked;
    case 1:
      return !locked && m_pRider == nullptr;
    case 2:
      return !locked && m_pRider != nullptr;
    default:
      return false;
  }
}

void CKHkTelepher::Toggle(bool on) {
  // On puts the car in its locked position and off opens it. At exactly -180 Update would return
  // at once without turning the gate node; at -179.99 it still runs MoveGate. As the angle is not
  // 0 either, that last bit of closing starts no gate sound.
  m_fGate1Angle = 0.0f;
  m_fGate2Angle = 0.0f;
  // Just short of closed: the next update finishes the close.
  if (on) m_fGate1Angle = -179.99f;
}

// ---------------------------------------------------------------- state machine

std::uint8_t CKHkTelepher::RunState(std::uint8_t state, CKClock* frame, std::uint8_t event, std::uint8_t other) {
  // The answer counts for frame events, where Update switches when it differs from the current
  // state. SwitchState ignores what enter and leave events return. An unknown state answers
  // itself, so it causes no switch.
  switch (state) {
    case kIdle:
      return StateIdle(frame, event, other);
    case kBoarding:
      return StateBoarding(frame, event, other);
    case kReturn:
      return StateReturn(frame, event, other);
    case kTravel:
      return StateTravel(frame, event, other);
    case kArrival:
      return StateArrival(frame, event, other);
    default:
      return state;
  }
}

// The old state gets its leave event while m_u8State still names it, and the new one gets its
// enter event after the change. Switching to the current state runs both events too, so its enter
// work is done again.
void CKHkTelepher::SwitchState(CKClock* frame, std::uint8_t next) {
  const std::uint8_t previous = m_u8State;
  if (previous != kNoState) RunState(previous, frame, kEventLeave, next);
  m_u8State = next;
  PC_LOG(Debug, kTelepherLog, "%s %u: %s -> %s", LogName(), m_LogNumber.Get(), TelepherStateName(previous),
         TelepherStateName(next));
  RunState(next, frame, kEventEnter, previous);
}

bool CKHkTelepher::MoveGate(float* angle, CSGMovable* node, float end, float dt) {
  // The ramp is shared with the car's own motion, so the gate's target and rate are set on each
  // call. Code that moves the car afterwards has to set its own again, as boarding and
  // RollBackToStart do.
  m_SpeedRamp.m_fTarget = kGateSpeed;
  m_SpeedRamp.m_fRate = kGateRate;
  const float speed = m_SpeedRamp.Step(dt);
  bool reached = false;
  if (end > *angle) {
    *angle += speed * dt;
    reached = *angle >= end;
  } else {
    *angle -= speed * dt;
    reached = *angle <= end;
  }
  if (reached) {
    *angle = end;
    // The ramp goes back to rest so that the next gate, or the car, does not start with this
    // gate's speed. The angle has been set to the exact end, which the callers' tests against 0,
    // 180 and -180 depend on.
    m_SpeedRamp.m_fValue = 0.0f;
  }
  if (node) node->SetRotation(&game::kAxisY, *angle);
  return reached;
}

std::uint8_t CKHkTelepher::StateIdle(CKClock* frame, std::uint8_t event, std::uint8_t other) {
  (void)other;
  // Leaving idle puts the car at distance 0 with the ramp at rest and the sway centred, so
  // boarding starts from the same values whether a detector or a message began it.
  if (event == kEventLeave) {
    m_fParameter = m_fPreviousParameter = 0.0f;
    m_SpeedRamp = CKRamp{kGateSpeed, kGateRate, 0.0f};
    ResetSway();
    return kIdle;
  }
  if (event != kEventFrame) return kIdle;
  bool inside = false;
  if (m_pLinkedObject && m_pLinkedObject->IsKindOf(CKDetectorBase::kTypeId)) {
    auto* detector = static_cast<CKDetectorBase*>(m_pLinkedObject);
    detector->Detect();
    inside = detector->IsInState(1);
  }
  CKGrpHero* team = GetTeam();
  if (inside && team && team->GetLeaderCount() > 0 && team->GetLeaders()) {
    CKHkHero** leaders = team->GetLeaders();
    for (std::uint8_t i = 0; i < team->GetLeaderCount() && leaders[i]; ++i) {
      CKHkHero* hero = leaders[i];
      // The index is compared first, so no other hero is asked to attach. A hero that refuses is
      // passed over and asked again in a later update while the detector stays on.
      if (hero->GetTeamIndex() != m_u8RiderIndex || !hero->AttachToObject(this, 3)) continue;
      m_pRider = hero;
      SetSwitchLock(true);
      hero->SetInvulnerable(true);
      return kBoarding;
    }
  }
  // Reopens gate 1 of a car that was enabled while its gate was closed. A disabled idle car does
  // not get here, since Update handles it before any state runs.
  if (IsEnabled() && m_fGate1Angle != 0.0f) MoveGate(&m_fGate1Angle, TelepherMovable(m_pGate1Node), 0.0f, TelepherDt(frame));
  return kIdle;
}

// Boarding is a chain of stages: walk to the car, gate 1 to -180, sit down, gate 2 to 180, roll to
// the departure mark. The current stage is read from the walk flag, the angles and the rider's
// parent. Each unfinished stage returns before the next, so the order of these blocks is the order
// on screen.
std::uint8_t CKHkTelepher::StateBoarding(CKClock* frame, std::uint8_t event, std::uint8_t other) {
  (void)other;
  const float dt = TelepherDt(frame);
  if (event == kEventEnter) {
    CKGrpHero* team = GetTeam();
    // The rider must be the hero in control, so a switch is requested when another one is. A
    // negative current index means there is nobody to switch from.
    if (team && m_pRider && team->GetCurrentHero() != m_pRider && team->GetCurrentIndex() >= 0)
      team->RequestHeroSwitch(static_cast<std::uint8_t>(team->GetCurrentIndex()), m_pRider->GetTeamIndex(), false,
                              false, true);
    SetSwitchLock(true);
    SetSector(kSectorBoarding, true);
    if (m_pRider) {
      m_pRider->SetObjectSteersHero(true);
      m_pRider->SetSpeedByObject(0.0f);
      m_pRider->SetTargetSpeedByObject(0.0f);
    }
    m_u32Flags &= ~kFlagWalkDone;
    // The walk ends at the boarding spot, facing along the body's forward axis. If the spot is
    // missing the car's position is used, and if the body is missing the car's own axis.
    CKVector3 spot = GetCarPosition();
    GetSpotPosition(kSpotBoarding, &spot);
    const CSGMovable* body = TelepherMovable(m_pBodyNode);
    const CKMatrix* m = body ? body->GetWorldMatrix() : nullptr;
    const CKVector3 at = m ? CKVector3{m->at.x, m->at.y, m->at.z} : GetCarAxis(2);
    if (m_pRider) m_pRider->StartObjectMoveAlongDirection(spot, at, 1.0f, true, false);
    m_BoardingEvents.Fire(this);
    return kBoarding;
  }
  if (event == kEventLeave) {
    if (m_u32Flags & kFlagKeepSwitchFree) SetSwitchLock(false);
    SetSector(kSectorBoarding, false);
    SetSector(kSectorOnBoard, false);
    return kBoarding;
  }
  if ((m_u32Flags & kFlagWalkDone) == 0) {
    // Without a rider the walk counts as done, so the stage cannot hold the car for ever.
    const bool done = m_pRider == nullptr || m_pRider->UpdateObjectMoveAlongDirection(frame);
    if (done) {
      m_u32Flags |= kFlagWalkDone;
      if (!IsSoundPlaying(kSoundGate)) PlaySound(kSoundGate);
    }
    return kBoarding;
  }
  if (m_fGate1Angle != -180.0f) {
    if (MoveGate(&m_fGate1Angle, TelepherMovable(m_pGate1Node), -180.0f, dt)) {
      SetSector(kSectorBoarding, false);
      SetSector(kSectorOnBoard, true);
    }
    return kBoarding;
  }
  // Runs once, because afterwards the rider hangs under the seat. The leaf is taken from its old
  // parent before the seat spot receives it.
  if (m_pRider && !RiderOnCar()) {
    m_pRider->SetObjectHoldsHero(true, nullptr, nullptr);
    m_pRider->SetCarriedByObject(true);
    if (CSGLeaf* leaf = TelepherLeaf(m_pRider->m_pNode)) {
      if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
      if (m_pSeatSpot) m_pSeatSpot->AttachNode(leaf);
    }
    PlaySeatAnimation();
    PlaySound(kSoundSeat);
    return kBoarding;
  }
  if (m_fGate2Angle != 180.0f) {
    MoveGate(&m_fGate2Angle, TelepherMovable(m_pGate2Node), 180.0f, dt);
    return kBoarding;
  }
  const float mark = GetDepartureMark() + kDepartureOffset;
  if (m_fParameter < mark) {
    // The gates left their own target and rate in the shared ramp and its value at 0, so the car
    // pulls away from rest. Ramp speed times dt is the distance: at speed 3 and dt 0.1 the
    // parameter grows by 0.3.
    m_SpeedRamp.m_fTarget = m_fCruiseSpeed;
    m_SpeedRamp.m_fRate = m_fAcceleration;
    m_fParameter += m_SpeedRamp.Step(dt) * dt;
    if (m_fParameter >= mark) return kTravel;
    return kBoarding;
  }
  return kTravel;
}

std::uint8_t CKHkTelepher::StateTravel(CKClock* frame, std::uint8_t event, std::uint8_t other) {
  (void)other;
  if (event == kEventEnter) {
    SetTravelSectors(true);
    if (m_pCameraBeacon) m_pCameraBeacon->SetActive(true);
    // Collision object 1 is active during travel and off otherwise: Activate, the leave event
    // below and the arrival all switch it off.
    TelepherSetCollision(m_apCollision[1], true);
    return kTravel;
  }
  if (event == kEventLeave) {
    SetTravelSectors(false);
    if (m_pCameraBeacon) m_pCameraBeacon->SetActive(false);
    TelepherSetCollision(m_apCollision[1], false);
    // These events fire on every exit from travel, including one caused by a return to the start.
    m_ArrivalEvents.Fire(this);
    return kTravel;
  }
  std::uint8_t choice = kTravel;
  // Exact equality is reliable because AdvanceOnCable stores the length itself on reaching the
  // end. The car therefore rests at the end until the next update, which plays the sound and
  // switches to arrival.
  if (m_fParameter == GetCurveLength()) {
    PlaySound(kSoundArrival);
    choice = kArrival;
  } else {
    AdvanceOnCable(frame);
  }
  // Tested last, so a car below the departure mark returns even if the arrival was chosen just
  // above.
  if (GetDepartureMark() > m_fParameter) return kReturn;
  return choice;
}

void CKHkTelepher::AdvanceOnCable(CKClock* frame) {
  const float dt = TelepherDt(frame);
  const float length = GetCurveLength();
  // The ramp still has the cruise speed and acceleration that boarding gave it. With length 50,
  // position 49.9, speed 3 and dt 0.1 the sum is 50.2, which is cut to 50.
  m_fParameter += m_SpeedRamp.Step(dt) * dt;
  if (m_fParameter >= length) {
    m_fParameter = length;
    m_SpeedRamp.m_fValue = 0.0f;
  } else if (m_fParameter > length - m_fBrakingDistance) {
    // Braking is not gradual: inside the last stretch the speed is set to the end speed in each
    // update. With length 100 and braking distance 10 this begins beyond 90.
    m_SpeedRamp.m_fValue = m_fEndSpeed;
  }
}

std::uint8_t CKHkTelepher::StateArrival(CKClock* frame, std::uint8_t event, std::uint8_t other) {
  (void)other;
  const float dt = TelepherDt(frame);
  if (event == kEventEnter) {
    // Without a rider there is no jump to start, and the frame events go straight on to the roll
    // back.
    if (m_pRider == nullptr) return kArrival;
    SetSwitchLock(true);
    m_pRider->SetObjectSteersHero(true);
    m_pRider->SetObjectHoldsHero(false, nullptr, nullptr);
    m_pRider->SetObjectDrivesAnimation(false);
    // The rider must leave the car before its position is read and the jump starts; otherwise it
    // would still be carried along when the car rolls back.
    MoveRiderToRoot(nullptr);
    CKVector3 from{0.0f, 0.0f, 0.0f};
    if (const CSGMovable* node = TelepherMovable(m_pRider->m_pNode); node && node->GetWorldPosition())
      from = *node->GetWorldPosition();
    const CKVector3 to = GetLandingPoint();
    // Both control points are the same one, halfway across and m_fJumpHeight above the take-off
    // point. From (0, 10, 0) to (4, 8, 0) with height 3 it is (2, 13, 0).
    const CKVector3 control{(from.x + to.x) * 0.5f, from.y + m_fJumpHeight, (from.z + to.z) * 0.5f};
    m_pRider->StartObjectCurveMove(from, control, control, to, m_fJumpTime, -1.0f, CKVector3{0.0f, 0.0f, 0.0f}, true,
                                   true);
    TelepherSetCollision(m_apCollision[1], false);
    m_pRider->SetLeavingObject(true);
    return kArrival;
  }
  if (event == kEventLeave) return kArrival;
  if (m_pRider) {
    // The car waits until the jump's progress reads 1, then frees the hero. The next update finds
    // no rider and starts the way back.
    if (m_pRider->GetObjectMoveValue() == 1.0f) ReleaseRider();
    return kArrival;
  }
  // The car returns to the start before gate 2 and then gate 1 go to 0, one stage at a time. A
  // disabled car skips gate 1 and becomes idle, where Update locks it.
  if (RollBackToStart(dt)) return kArrival;
  if (m_fGate2Angle != 0.0f) {
    if (MoveGate(&m_fGate2Angle, TelepherMovable(m_pGate2Node), 0.0f, dt)) PlaySound(kSoundSeat);
    return kArrival;
  }
  if (IsEnabled() && m_fGate1Angle != 0.0f) {
    MoveGate(&m_fGate1Angle, TelepherMovable(m_pGate1Node), 0.0f, dt);
    return kArrival;
  }
  return kIdle;
}

// Answers true while the car still had to move, including the update in which it reaches 0, so the
// caller's next stage starts one update later. At position 0.3 with speed 4 and dt 0.1 the result
// is cut to 0 and true is returned; the next call gives false.
bool CKHkTelepher::RollBackToStart(float dt) {
  if (m_fParameter == 0.0f) return false;
  m_SpeedRamp.m_fTarget = kBackSpeed;
  m_SpeedRamp.m_fRate = kBackRate;
  m_fParameter -= m_SpeedRamp.Step(dt) * dt;
  if (m_fParameter <= 0.0f) {
    m_fParameter = 0.0f;
    m_SpeedRamp.m_fValue = 0.0f;
    PlaySound(kSoundGate);
  }
  return true;
}

std::uint8_t CKHkTelepher::StateReturn(CKClock* frame, std::uint8_t event, std::uint8_t other) {
  (void)other;
  const float dt = TelepherDt(frame);
  if (event == kEventEnter) {
    SetSwitchLock(true);
    SetSector(kSectorOnBoard, true);
    return kReturn;
  }
  if (event == kEventLeave) {
    m_ReturnEvents.Fire(this);
    SetSector(kSectorBoarding, false);
    SetSector(kSectorOnBoard, false);
    return kReturn;
  }
  const CSGMovable* body = TelepherMovable(m_pBodyNode);
  const CKMatrix* bm = body ? body->GetWorldMatrix() : nullptr;
  // The reverse of the forward axis used for boarding: the hero faces this way when put down and
  // walks out along it.
  const CKVector3 back = bm ? CKVector3{-bm->at.x, -bm->at.y, -bm->at.z} : game::Scale(GetCarAxis(2), -1.0f);
  // The stages mirror boarding: roll to the start, turn gate 2 to 0, put the rider on the ground,
  // open gate 1, walk out. Each returns before the next one can begin.
  if (RollBackToStart(dt)) return kReturn;
  if (m_fGate2Angle != 0.0f) {
    if (MoveGate(&m_fGate2Angle, TelepherMovable(m_pGate2Node), 0.0f, dt)) {
      SetSector(kSectorOnBoard, false);
      SetSector(kSectorBoarding, true);
    }
    return kReturn;
  }
  if (RiderOnCar()) {
    CKVector3 spot = GetCarPosition();
    GetSpotPosition(kSpotBoarding, &spot);
    // The spot itself is the fallback when no ground is found below it. Once the rider hangs under
    // the scene root, RiderOnCar is false and this block is not run again.
    CKVector3 ground = spot;
    FindGroundUnder(spot, &ground);
    MoveRiderToRoot(&ground);
    if (CSGMovable* node = TelepherMovable(m_pRider->m_pNode)) node->OrientAtUp(&back, &game::kAxisY);
    m_pRider->SetObjectDrivesAnimation(true);
    m_pRider->SetObjectSteersHero(false);
    m_pRider->SetObjectHoldsHero(true, nullptr, nullptr);
    PlayRiderAnimation(1);
    PlaySound(kSoundSeat);
    return kReturn;
  }
  if (IsEnabled() && m_fGate1Angle != 0.0f) {
    if (m_pRider) m_pRider->AdvanceObjectAnimation(dt);
    if (MoveGate(&m_fGate1Angle, TelepherMovable(m_pGate1Node), 0.0f, dt) && m_pRider) {
      m_pRider->SetObjectSteersHero(true);
      m_pRider->SetObjectHoldsHero(false, nullptr, nullptr);
      m_pRider->SetObjectDrivesAnimation(false);
      // Boarding left this flag set. If it were kept, the test further down would release the
      // rider before the walk out had begun.
      m_u32Flags &= ~kFlagWalkDone;
      CKVector3 exit = GetCarPosition();
      GetSpotPosition(kSpotExit, &exit);
      CKVector3 ground;
      // With no ground at the exit there is nowhere to walk to, so the hero is freed on the spot
      // and the car becomes idle.
      if (!FindGroundUnder(exit, &ground)) {
        ReleaseRider();
        return kIdle;
      }
      m_pRider->StartObjectMoveAlongDirection(ground, back, 1.0f, true, false);
    }
    return kReturn;
  }
  if (m_pRider == nullptr) return kIdle;
  // The walk sets the flag in one update and the next one releases the rider, which also lifts the
  // lock on switching heroes.
  if (m_u32Flags & kFlagWalkDone) {
    ReleaseRider();
    return kIdle;
  }
  if (m_pRider->UpdateObjectMoveAlongDirection(frame)) m_u32Flags |= kFlagWalkDone;
  return kReturn;
}

// ---------------------------------------------------------------- update and motion

void CKHkTelepher::Update(CKClock* frame) {
  const float dt = TelepherDt(frame);
  // Saved before the state moves the car. PlaceOnPath goes back to this value when a move is
  // refused, and the running sound compares the two to tell whether the car moved.
  m_fPreviousParameter = m_fParameter;
  if (m_fWheelSpeed != 0.0f)
    if (CSGMovable* wheel = TelepherMovable(m_pWheelNode)) wheel->Rotate(&game::kAxisY, dt * m_fWheelSpeed);
  if (!IsEnabled() && m_u8State == kIdle) {
    // The locked car closes gate 1 and then rests.
    if (m_fGate1Angle == -180.0f) return;
    // An angle of exactly 0 marks the first update of the closing, so the sound starts once. While
    // the car is locked, these returns skip the motion and the shadow too.
    if (m_fGate1Angle == 0.0f) PlaySound(kSoundGate);
    MoveGate(&m_fGate1Angle, TelepherMovable(m_pGate1Node), -180.0f, dt);
    return;
  }
  if (m_u8State != kNoState) {
    // At most one change of state comes from here per update. The new state gets its enter event
    // now and its first frame event in the next update, though the motion below already sees the
    // new state.
    const std::uint8_t next = RunState(m_u8State, frame, kEventFrame, 0);
    if (next != m_u8State) SwitchState(frame, next);
  }
  if (m_u8State != kIdle && m_u8State != kNoState) {
    UpdateCarMotion(frame);
    if (CKSound* sound = GetSound(kSoundRunning)) {
      if (m_fPreviousParameter == m_fParameter) {
        if (sound->IsPlaying()) sound->Stop(false);
      } else {
        if (!sound->IsPlaying()) {
          sound->SetLoop(true);
          sound->Play(0.0f);
        }
        // Outside travel the ratio is fixed at 0.5, giving pitch 1.375. In travel it is speed over
        // cruise speed, at most 1, so full speed gives 1.5. A cruise speed of 0 takes the ratio 1
        // and avoids the division.
        float r = 0.5f;
        if (m_u8State == kTravel)
          r = m_fCruiseSpeed != 0.0f ? std::min(1.0f, std::fabs(m_SpeedRamp.m_fValue / m_fCruiseSpeed)) : 1.0f;
        sound->SetPitch(1.25f + 0.25f * r);
        sound->SetVolume(std::min(1.0f, r * m_fSoundVolume));
      }
    }
  }
  if (m_pRider && m_pRider->IsObjectDrivingAnimation()) m_pRider->AdvanceObjectAnimation(dt);
  UpdateShadow();
  // Pushes on the sway last for one update, so they are cleared once the motion has used them.
  m_afSwayPush[0] = m_afSwayPush[1] = 0.0f;
  // The lock is set again in each update with a rider, so a release elsewhere does not last while
  // the hero is aboard, unless the flag allows switching.
  if (m_pRider && (m_u32Flags & kFlagKeepSwitchFree) == 0) SetSwitchLock(true);
}

void CKHkTelepher::PlaceOnPath(CKClock* frame) {
  (void)frame;
  if (m_pPath == nullptr || m_pPath->GetCurve() == nullptr) return;
  CKVector3 position{0.0f, 0.0f, 0.0f};
  CKVector3 direction = m_vTravelDirection;
  if (m_u8State == kTravel)
    m_pPath->AdvanceTo(&position, m_fParameter, &direction);
  else
    m_pPath->SetParameter(&position, m_fParameter, &direction);
  m_vTravelDirection = direction;
  // On a refusal the distance goes back to its value before this update, the direction returns to
  // the car's own axis and the node stays put. CanMoveTo as defined in this class accepts every
  // point.
  if (m_u8State == kTravel && !CanMoveTo(position)) {
    m_fParameter = m_fPreviousParameter;
    m_vTravelDirection = GetCarAxis(2);
    return;
  }
  if (CSGMovable* node = GetCarNode()) game::PlaceNode(node, position);
}

// Tilts the car as if it hung from a spring. The sway point is a position in the x-z plane that is
// drawn towards the car and damped, and its offset from the car leans the up vector. At the start
// of the curve the up target stays vertical.
void CKHkTelepher::UpdateCarMotion(CKClock* frame) {
  const float dt = TelepherDt(frame);
  PlaceOnPath(frame);
  CKVector3 up{0.0f, 1.0f, 0.0f};
  if (m_fParameter > 0.0f) {
    const CKVector3 p = GetCarPosition();
    // A rider makes the spring stiffer. Velocity is updated before the point: with stiffness 20,
    // offset 0.1, dt 0.05 and no damping or push, it gains 0.1.
    const float k = m_fSwayStiffness + (m_pRider ? m_fRiderStiffness : 0.0f);
    const float pos[2] = {p.x, p.z};
    for (int i = 0; i < 2; ++i)
      m_afSwayVelocity[i] += (-m_fSwayDamping * m_afSwayVelocity[i] + (m_afSwayPoint[i] - pos[i]) * k + m_afSwayPush[i]) * dt;
    for (int i = 0; i < 2; ++i) m_afSwayPoint[i] += m_afSwayVelocity[i] * dt;
    const float push[2] = {m_vTravelDirection.x * m_SpeedRamp.m_fValue, m_vTravelDirection.z * m_SpeedRamp.m_fValue};
    // The step is capped at 0.04 s so that one long frame cannot throw the point far ahead of the
    // car.
    const float step = std::min(dt, 0.04f) * m_fSwayGain;
    for (int i = 0; i < 2; ++i) m_afSwayPoint[i] += push[i] * step;
    LimitSway(p.x, p.z, push[0], push[1]);
    // The vertical part is fixed at 1, so the offset alone sets the tilt: a car at x 10 with its
    // point at 9.9 gives (0.1, 1, 0), a lean of nearly 6 degrees.
    up = game::Normalized(CKVector3{p.x - m_afSwayPoint[0], 1.0f, p.z - m_afSwayPoint[1]});
  }
  m_UpFollow.m_vTarget = up;
  const CKVector3 smoothUp = game::Normalized(m_UpFollow.Step(dt));
  // The normalised vector is stored back so that the next step starts from a unit vector. The
  // direction instead restarts each time from the axis the car really has.
  m_UpFollow.m_vCurrent = smoothUp;
  m_DirectionFollow.m_vTarget = m_vTravelDirection;
  m_DirectionFollow.m_vCurrent = GetCarAxis(2);
  const CKVector3 smoothAt = game::Normalized(m_DirectionFollow.Step(dt));
  if (CSGMovable* node = GetCarNode()) node->OrientUpAt(&smoothUp, &smoothAt);
}

// Keeps the sway point within m_fSwayLimit of the car on each axis separately. With limit 0.5 and
// the car at 10, a point at 8 moves to 9.5. The offsets in d stay as they were before the clamp
// and are used for the bounce below.
void CKHkTelepher::LimitSway(float px, float pz, float pushX, float pushZ) {
  float d[2] = {px - m_afSwayPoint[0], pz - m_afSwayPoint[1]};
  const float p[2] = {px, pz};
  bool clamped = false;
  for (int i = 0; i < 2; ++i) {
    if (std::fabs(d[i]) > m_fSwayLimit) {
      m_afSwayPoint[i] = p[i] - (d[i] > 0.0f ? 1.0f : -1.0f) * m_fSwayLimit;
      clamped = true;
    }
  }
  const float dv = d[0] * m_afSwayVelocity[0] + d[1] * m_afSwayVelocity[1];
  const float vp = m_afSwayVelocity[0] * pushX + m_afSwayVelocity[1] * pushZ;
  // The velocity is turned back only if the point was clamped, is moving away from the car and is
  // not moving along with the car's push.
  if (!clamped || dv >= 0.0f || vp > 0.0f) return;
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  const float n[2] = {length > 0.0f ? d[0] / length : d[0], length > 0.0f ? d[1] / length : d[1]};
  const float nv = n[0] * m_afSwayVelocity[0] + n[1] * m_afSwayVelocity[1];
  // Mirrors the velocity along the line to the car and keeps the sideways part: with n (1, 0), a
  // velocity of (-3, 1) becomes (3, 1).
  for (int i = 0; i < 2; ++i) m_afSwayVelocity[i] -= 2.0f * nv * n[i];
}

// Puts the sway point right at the car with no velocity, so the next motion starts upright. The
// follow rates are copied from the loaded fields here, so Load must have run before.
void CKHkTelepher::ResetSway() {
  const CKVector3 p = GetCarPosition();
  m_afSwayPoint[0] = p.x;
  m_afSwayPoint[1] = p.z;
  m_afSwayVelocity[0] = m_afSwayVelocity[1] = 0.0f;
  m_afSwayPush[0] = m_afSwayPush[1] = 0.0f;
  m_UpFollow = CKFollowVector{{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, m_fUpFollowRate};
  const CKVector3 at = GetCarAxis(2);
  m_DirectionFollow = CKFollowVector{at, at, m_fDirectionFollowRate};
}

bool CKHkTelepher::CanMoveTo(const CKVector3& point) {
  (void)point;
  return true;
}

CKVector3 CKHkTelepher::GetLandingPoint() { return m_vLandingPoint; }

void CKHkTelepher::UpdateShadow() {
  CKSrvShadow* shadows = CKSrvShadow::Get();
  CKShadowCpnt* component = m_pShadowNode && m_pShadowNode->IsKindOf(CKShadowCpnt::kTypeId)
                                ? static_cast<CKShadowCpnt*>(m_pShadowNode)
                                : nullptr;
  const auto unregister = [&]() {
    if (m_Shadow.m_u8Registered && shadows && component) shadows->UnregisterCaster(&m_Shadow, component);
    // Cleared even when the service or the component is missing, so the record is no longer taken
    // for registered.
    m_Shadow.m_u8Registered = 0;
  };
  if (m_u8State == kIdle || m_u8State == kNoState) {
    unregister();
    return;
  }
  const CKVector3 car = GetCarPosition();
  if (CKSrvCollision* collision = CKSrvCollision::Get()) {
    CKGroundProbe probe;
    probe.m_fNearHeight = 1.0f;
    probe.m_fFarHeight = -2.0f;
    collision->FindGround(&probe, &m_GroundContact, &car, 1);
  } else {
    m_GroundContact.Reset();
  }
  // Ground that carries the no-shadow flag removes the shadow altogether. It is registered again
  // once the car is over other ground.
  if (m_GroundContact.IsFound() && m_GroundContact.m_pGround && (m_GroundContact.m_pGround->m_u16Flags & kCollisionNoShadow)) {
    unregister();
    return;
  }
  // Registration happens once; later updates just rewrite the fields of m_Shadow, whose address
  // was handed over. The record is filled first so that it holds usable values from the start.
  if (!m_Shadow.m_u8Registered && shadows && component && TelepherLeaf(m_pNode)) {
    m_Shadow.m_vPosition = car;
    m_Shadow.m_vNormal = game::kAxisY;
    m_Shadow.m_fHeight = 0.0f;
    shadows->RegisterCaster(component, TelepherLeaf(m_pNode), &m_Shadow, 0, nullptr, 0);
  }
  const std::uint32_t state = m_GroundContact.m_u32State;
  // States 0 and 1 put the shadow at the contact point with the ground's normal. State 3 removes
  // it, even if it was registered a few lines above. Other states keep it at the car with an
  // upright normal.
  if (state == 0 || state == 1) {
    m_GroundContact.GetWorldPoint(&m_Shadow.m_vPosition);
    m_GroundContact.GetWorldNormal(&m_Shadow.m_vNormal);
  } else if (state == 3) {
    unregister();
    return;
  } else {
    m_Shadow.m_vPosition = car;
    m_Shadow.m_vNormal = game::kAxisY;
  }
  m_Shadow.m_fHeight = m_GroundContact.m_fDistance;
}

// ---------------------------------------------------------------- life

void CKHkTelepher::PlaceAtStart() {
  m_fParameter = 0.0f;
  CKVector3 start{0.0f, 0.0f, 0.0f};
  CKVector3 direction{0.0f, 0.0f, 1.0f};
  // Without a path the car is placed at the origin, facing along z.
  if (m_pPath && m_pPath->GetCurve()) m_pPath->SetParameter(&start, 0.0f, &direction);
  m_vTravelDirection = direction;
  if (CSGMovable* node = GetCarNode()) {
    game::PlaceNode(node, start);
    const CKVector3 at = game::Normalized(direction);
    node->OrientUpAt(&game::kAxisY, &at);
  }
  m_SpeedRamp = CKRamp{kGateSpeed, kGateRate, 0.0f};
  const CKVector3 spots[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  (void)spots;
  const std::uint32_t spotOf[3] = {kSpotGate1, kSpotGate2, kSpotWheel};
  CKObject* nodes[3] = {m_pGate1Node, m_pGate2Node, m_pWheelNode};
  for (int i = 0; i < 3; ++i)
    if (CSGLeaf* leaf = TelepherLeaf(nodes[i]); leaf && m_apHotSpots[spotOf[i]]) m_apHotSpots[spotOf[i]]->AttachNode(leaf);
  // The gates take their current angles rather than 0, so a locked position chosen through Toggle
  // is still there after this reset.
  if (CSGMovable* gate = TelepherMovable(m_pGate1Node)) gate->SetRotation(&game::kAxisY, m_fGate1Angle);
  if (CSGMovable* gate = TelepherMovable(m_pGate2Node)) gate->SetRotation(&game::kAxisY, m_fGate2Angle);
  m_afSwayPoint[0] = start.x;
  m_afSwayPoint[1] = start.z;
  m_afSwayVelocity[0] = m_afSwayVelocity[1] = 0.0f;
  m_afSwayPush[0] = m_afSwayPush[1] = 0.0f;
  m_UpFollow = CKFollowVector{{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, m_fUpFollowRate};
  m_DirectionFollow = CKFollowVector{direction, direction, m_fDirectionFollowRate};
}

void CKHkTelepher::Activate() {
  CKHkMecaLinked::Activate();
  // The running state gets its leave event first, so it can switch off its camera sectors and
  // beacon before the state is overwritten. The clock is null, which the handlers read as a step
  // of 0.
  if (m_u8State != kNoState) RunState(m_u8State, nullptr, kEventLeave, kIdle);
  m_u8State = kIdle;
  RunState(kIdle, nullptr, kEventEnter, kNoState);
  m_pRider = nullptr;
  m_Shadow.m_u8Registered = 0;
  m_GroundContact.Reset();
  PlaceAtStart();
  for (std::uint32_t s = 0; s < 3; ++s) SetSector(s, false);
  SetTravelSectors(false);
  for (CKObject* collision : m_apCollision) TelepherSetCollision(collision, true);
  // All collision objects were just switched on; this one goes off again because it belongs to
  // travel.
  TelepherSetCollision(m_apCollision[1], false);
  for (CKObject* node : {m_pNode, m_pBodyNode, m_pGate1Node, m_pGate2Node}) TelepherShow(node, true);
  if (m_pCameraBeacon) {
    m_pCameraBeacon->SetActive(false);
    if (CSGMovable* beaconNode = TelepherMovable(m_pCameraBeacon->m_pNode))
      game::PlaceNode(beaconNode, CKVector3{0.0f, m_fBeaconHeight, 0.0f});
  }
  if (m_pVolume && m_pVolume->IsKindOf(CKBoundingVolume::kTypeId)) {
    auto* volume = static_cast<CKBoundingVolume*>(m_pVolume);
    if (CSGBranch* body = m_pBodyNode && m_pBodyNode->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(m_pBodyNode) : nullptr)
      body->AddChild(volume);
    if (CKSrvCollision* collision = CKSrvCollision::Get()) collision->ActivateVolume(volume);
  }
}

void CKHkTelepher::OnRestart() {
  CKHkMecaLinked::OnRestart();
  m_u32Flags = m_fGate1Angle == 0.0f ? (m_u32Flags | kFlagEnabled) : (m_u32Flags & ~kFlagEnabled);
  // Uses the leave message so that the hero is freed in the usual way. The car is then in kArrival
  // without a rider, and as PlaceAtStart sets the distance to 0, what remains is closing the gates
  // before it turns idle.
  if (m_pRider) HandleMessage(kMsgLeave, m_pRider);
  if ((m_u32Flags & kLifeOwnerOff) == 0) PlaceAtStart();
}

void CKHkTelepher::Deactivate() {
  CKHkMecaLinked::Deactivate();
  CKSrvShadow* shadows = CKSrvShadow::Get();
  if (m_Shadow.m_u8Registered && shadows && m_pShadowNode && m_pShadowNode->IsKindOf(CKShadowCpnt::kTypeId))
    shadows->UnregisterCaster(&m_Shadow, static_cast<CKShadowCpnt*>(m_pShadowNode));
  m_Shadow.m_u8Registered = 0;
  for (CKObject* collision : m_apCollision) TelepherSetCollision(collision, false);
  for (CKObject* node : {m_pBodyNode, m_pGate1Node, m_pGate2Node}) TelepherShow(node, false);
  // A seated rider is moved to the scene root first, so it does not stay attached to a car that is
  // switched off, and released last, because ReleaseRider clears the pointer used here.
  if (m_pRider && RiderOnCar()) {
    MoveRiderToRoot(nullptr);
    m_pRider->SetObjectDrivesAnimation(false);
    m_pRider->SetObjectSteersHero(false);
    m_pRider->SetObjectHoldsHero(true, nullptr, nullptr);
    ReleaseRider();
  }
  if (m_pCameraBeacon) m_pCameraBeacon->SetActive(false);
  if (m_pVolume && m_pVolume->IsKindOf(CKBoundingVolume::kTypeId)) {
    auto* volume = static_cast<CKBoundingVolume*>(m_pVolume);
    if (CKSrvCollision* collision = CKSrvCollision::Get()) collision->DeactivateVolume(volume);
    if (CSGBranch* parent = volume->GetParent()) parent->RemoveChild(volume);
  }
}
