/*
 * Lets a hero take hold of a mirror, turn it in yaw and tilt, and steer the beam it reflects.
 * Messages bring in heroes, light rays and hit reports; Update runs a state machine from idle
 * through approach, grab and turn to release. Steering writes the targets of two ramps, and
 * UpdateRotation steps them and rebuilds the node matrices from the rest poses that Activate
 * saved. A hit report can pull the targets onto the object the beam found, and the sticky test
 * then decides when the player's input breaks that hold. The glow, marker and camera steps come
 * last in an update and work from the resulting beam.
 */
#include "game/mechanisms/mirror_orientable.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_sector.h"
#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "physics/collision/collision_object.h"
#include "gfx/world/anim.h"
#include "render/anim_controller.h"
#include "render/renderer.h"
#include "game/common/node_alpha.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "fx/input_icon.h"
#include "fx/particles_effect.h"
#include "game/flow/common_game_manager.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/path_marks.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kOrientLog = "meca";
// Shared by the mirrors loaded here; each takes its log number from it in Load, so log lines can
// be told apart.
meca::LogNumberCount g_OrientableLogCount;
constexpr float kOrientRadToDeg = 57.29578f;
// sin(22.5 degrees): the front test is a distance along the at axis, in metres.
constexpr float kOrientFrontLimit = 0.3827f;
constexpr float kOrientCurveTime = 0.4f;
constexpr float kOrientGrabBlend = 0.2f;
// The hero's node eases to the ground below the grab spot at this many metres a second.
constexpr float kOrientGroundEaseRate = 1.0f;

// The hero team is group slot 1 of the game manager. Both the manager's and the group's kind are
// tested, so callers get null instead of a wrongly cast object and have to check for it.
CKGrpHero* OrientHeroTeam() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  CKBase* group = object && object->IsKindOf(CKZqGameManager::kTypeId)
                      ? static_cast<CKZqGameManager*>(object)->m_apGroups[1]
                      : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

// The time into the hero's main-layer animation as the layer will apply it (the applied time
// lags one frame behind what an object drives).
float OrientAnimTime(const CKHkHero* hero) {
  const CKBlendDriver* layer = hero->GetLayer(0);
  const CKAnmKeyFrameController* controller =
      layer && layer->m_pBlender ? layer->GetSideController(layer->m_i32TargetSide) : nullptr;
  if (controller == nullptr || controller->GetAnimation() == nullptr) return 0.0f;
  return CKAnmKeyFrameController::WrapTime(controller->GetTime(), controller->GetDuration());
}

CSGLeaf* OrientLeaf(CKObject* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr;
}

void ShowOrientNode(CKObject* node, bool shown) {
  if (node && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(!shown);
}

// A missing node counts as hidden, which lets UpdateGlow stop at one test. A node that is not a
// leaf cannot be frozen and counts as shown.
bool IsOrientNodeHidden(CKObject* node) {
  return node == nullptr || (node->IsKindOf(CSGLeaf::kTypeId) && static_cast<CSGLeaf*>(node)->IsFrozen());
}

CKVector3 OrientRow(const GfxV3d& row) { return CKVector3{row.x, row.y, row.z}; }
CKVector3 OrientSub(const CKVector3& a, const CKVector3& b) { return CKVector3{a.x - b.x, a.y - b.y, a.z - b.z}; }
float OrientDot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector is returned as it is, so a result of this function is not certain to have length
// 1.
CKVector3 OrientUnit(const CKVector3& v) {
  const float l = std::sqrt(OrientDot(v, v));
  return l > 0.0f ? CKVector3{v.x / l, v.y / l, v.z / l} : v;
}
// acos of a dot product of unit vectors, in degrees; rounding past +-1 is clamped.
float OrientAcosDeg(float c) { return std::acos(std::clamp(c, -1.0f, 1.0f)) * kOrientRadToDeg; }

}  // namespace

CKHkOrientableMirror::~CKHkOrientableMirror() {
  FreeSaved();
}

// Reads the level record in field order. Any short read or count that cannot fit goes through
// fail, which empties the tables and sets the team size to 0, so a half-read mirror has no
// per-hero entries to index.
std::int32_t CKHkOrientableMirror::Load(CKStream* stream, std::uint32_t mode) {
  m_LogNumber.Take(g_OrientableLogCount);
  if (CKHkLightMeca::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  const auto fail = [&](const char* what) {
    PC_LOG(Error, kOrientLog, "orientable mirror: %s at %d", what, stream->Tell());
    m_HandSpots.clear();
    m_AnimSets.clear();
    m_BlinkKeys.clear();
    m_u8TeamSize = 0;
    return 0;
  };
  bool ok = stream->ReadObjectRef(&m_pOutgoing) >= 4 && stream->ReadObjectRef(&m_pReflectGlow) >= 4 &&
            stream->ReadObjectRef(&m_pTiltNode) >= 4 && stream->ReadObjectRef(&m_pYawNode) >= 4 &&
            stream->ReadObjectRef(&m_apHandles[0]) >= 4 && stream->ReadObjectRef(&m_apHandles[1]) >= 4 &&
            stream->ReadObjectRef(&m_pSecondGlow) >= 4 && stream->ReadValue(&m_u8TeamSize) &&
            stream->ReadObjectRef(&m_pGrabSpot) >= 4;
  if (!ok) return fail("record ends early");
  // Each table entry takes four bytes. The room is checked before the table is sized, and again
  // below for the animation sets, because the same count is used at two places in the record.
  if (static_cast<std::int64_t>(m_u8TeamSize) * 4 > stream->GetRemaining()) return fail("team size beyond the record");
  m_HandSpots.assign(m_u8TeamSize, nullptr);
  for (CSGHotSpot*& spot : m_HandSpots) ok = ok && stream->ReadObjectRef(&spot) >= 4;
  ok = ok && stream->ReadObjectRef(&m_apHandleSpots[0]) >= 4 && stream->ReadObjectRef(&m_apHandleSpots[1]) >= 4 &&
       stream->ReadObjectRef(&m_apVolumes[0]) >= 4 && stream->ReadObjectRef(&m_apVolumes[1]) >= 4 &&
       stream->ReadValue(&m_fGrabRadius) && stream->ReadValue(&m_fMaxTurnSpeed) && stream->ReadValue(&m_fTiltRange) &&
       stream->ReadValue(&m_fYawRange) && stream->ReadObjectRef(&m_pCameraSector) >= 4 &&
       stream->ReadValue(&m_fLookDistance) && stream->ReadObjectRef(&m_pSounds) >= 4 &&
       m_AlignedEvents.Load(stream, mode) == 1 && m_UnalignedEvents.Load(stream, mode) == 1 &&
       m_GrabbedEvents.Load(stream, mode) == 1 && m_ReleasedEvents.Load(stream, mode) == 1;
  if (!ok) return fail("record ends early");
  if (static_cast<std::int64_t>(m_u8TeamSize) * 4 > stream->GetRemaining()) return fail("team size beyond the record");
  m_AnimSets.assign(m_u8TeamSize, nullptr);
  for (CKObject*& set : m_AnimSets) ok = ok && stream->ReadObjectRef(&set) >= 4;
  std::uint32_t keys = 0;
  ok = ok && stream->ReadValue(&m_fObstacleSize) && stream->ReadValue(&m_fAlignedTolerance) &&
       stream->ReadValue(&m_fMaxRecentreSpeed) && stream->ReadValue(&m_fTurnAcceleration) &&
       stream->ReadValue(&m_fRecentreAcceleration) && stream->ReadValue(&m_fUnreadFloat) &&
       stream->ReadValue(&m_u8DeadZone) && stream->ReadValue(&m_fStickMinSpeed) &&
       stream->ReadValue(&m_fStickMaxSpeed) && stream->ReadValue(&m_fStickyTime) &&
       stream->ReadObjectRef(&m_pBeamFxData) >= 4 && stream->ReadObjectRef(&m_pRayFxData) >= 4 &&
       stream->ReadObjectRef(&m_pPointerNode) >= 4 && stream->ReadValue(&m_fBlinkPeriod) && stream->ReadValue(&keys);
  if (!ok) return fail("record ends early");
  // Two floats to a key, multiplied in 64 bits so that a large count cannot wrap to a small
  // product and slip through before the allocation.
  if (static_cast<std::int64_t>(keys) * 8 > stream->GetRemaining()) return fail("blink keys beyond the record");
  m_BlinkKeys.assign(keys, BlinkKey{0.0f, 0.0f});
  for (BlinkKey& key : m_BlinkKeys) ok = ok && stream->ReadValue(&key.m_fX) && stream->ReadValue(&key.m_fValue);
  ok = ok && stream->ReadObjectRef(&m_pPrompt) >= 4 && stream->ReadValue(&m_fMarkerMaxDistance) &&
       stream->ReadValue(&m_fMarkerOffset) && stream->ReadValue(&m_u8RecentreOnRelease) &&
       stream->ReadValue(&m_fTiltPreset) && stream->ReadValue(&m_fYawPreset) &&
       stream->ReadObjectRef(&m_pPromptFxData) >= 4 && stream->ReadObjectRef(&m_pLauncher) >= 4;
  if (!ok) return fail("record ends early");
  return 1;
}

// No state is entered here. Activate or OnRestart makes the first switch to idle, which runs
// idle's enter step.
std::int32_t CKHkOrientableMirror::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkLightMeca::AfterLoad(mode);
  m_u8State = kNoState;
  return result;
}

// The team size goes to 0 together with the tables: the grab message tests a hero's index against
// it, so a cleared mirror refuses every hero.
void CKHkOrientableMirror::Clear() {
  m_HandSpots.clear();
  m_AnimSets.clear();
  m_BlinkKeys.clear();
  m_u8TeamSize = 0;
}

void CKHkOrientableMirror::SetUpNode(CKObject* node) {
  if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return;
  // Entry 0 is the turning sound that HeroTurnAnimation plays; attaching it makes it come from the
  // mirror's node.
  if (m_pSounds && m_pSounds->IsKindOf(CKSoundDictionaryID::kTypeId))
    if (CKSound* sound = static_cast<CKSoundDictionaryID*>(m_pSounds)->GetSound(0))
      sound->AttachTo(static_cast<CSGMovable*>(node));
}

// The pointers are set to null after the matrices are destroyed, so Activate, Deactivate and the
// destructor can each call this without freeing twice.
void CKHkOrientableMirror::FreeSaved() {
  if (m_pSavedTilt) CKMatrix::Destroy(m_pSavedTilt);
  if (m_pSavedYaw) CKMatrix::Destroy(m_pSavedYaw);
  m_pSavedTilt = m_pSavedYaw = nullptr;
}

// ---- messages ------------------------------------------------------------------------------------------------

void CKHkOrientableMirror::Accept(CKHkLightRay* ray) {
  if (m_pOutgoing) m_pOutgoing->HandleMessage(kMsgSwitchOn, nullptr);
  m_pIncoming = ray;
  m_OnEvents.Fire(this);
  SetFlag(static_cast<std::uint8_t>(kFlagReceiving | kFlagOn), true);
  ShowOrientNode(m_pReflectGlow, true);
  ShowOrientNode(m_pSecondGlow, true);
  StartBeamEffects();
}

void CKHkOrientableMirror::StartBeamEffects() {
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr) return;
  const auto particles = [](CKObject* data) {
    return data && data->IsKindOf(CKParticlesEffectFxData::kTypeId) ? static_cast<CKParticlesEffectFxData*>(data)
                                                                     : nullptr;
  };
  CKVector3 target;
  if (CKParticlesEffectFxData* beam = particles(m_pBeamFxData)) {
    // The two effects are placed differently. The beam effect has its attach option removed and
    // stands at the target point, while the ray effect is attached to the outgoing ray's node and
    // moves with it.
    beam->SetOptions(static_cast<std::uint8_t>(beam->GetOptions() & ~kParticlesFxAttach));
    if (GetTargetPoint(&target)) beam->SetPlacementPosition(target);
  }
  if (CKParticlesEffectFxData* ray = particles(m_pRayFxData)) {
    ray->AddOptions(kParticlesFxAttach);
    ray->SetTarget(m_pOutgoing ? m_pOutgoing->m_pNode : nullptr);
  }
  // An effect node already held is kept. Taking another would overwrite the pointer, and
  // StopBeamEffects could then no longer release the first.
  if (m_pBeamFxNode == nullptr && m_pBeamFxData && m_pBeamFxData->IsKindOf(CKFxData::kTypeId))
    m_pBeamFxNode = fx->TakeFree(static_cast<CKFxData*>(m_pBeamFxData), this);
  if (m_pRayFxNode == nullptr && m_pRayFxData && m_pRayFxData->IsKindOf(CKFxData::kTypeId))
    m_pRayFxNode = fx->TakeFree(static_cast<CKFxData*>(m_pRayFxData), this);
}

void CKHkOrientableMirror::StopBeamEffects() {
  // Loops over the addresses of the two members so that each is reset as well as released; a
  // second call finds null and does nothing.
  for (CKNodeFx** node : {&m_pBeamFxNode, &m_pRayFxNode}) {
    if (*node) (*node)->StopAndRelease(this);
    *node = nullptr;
  }
}

// Idle calls this every frame with the result of its search. The icon node is taken once and held,
// but it is placed again on each call, so it keeps up with a mirror that moves.
void CKHkOrientableMirror::ShowPrompt(bool shown) {
  if (!shown) {
    if (m_pPromptNode) m_pPromptNode->StopAndRelease(this);
    m_pPromptNode = nullptr;
    return;
  }
  CKSrvFx* fx = CKSrvFx::Get();
  if (m_pPromptNode == nullptr && fx && m_pPromptFxData && m_pPromptFxData->IsKindOf(CKFxData::kTypeId))
    m_pPromptNode = fx->TakeFree(static_cast<CKFxData*>(m_pPromptFxData), this);
  const CKMatrix* world = light_detail::WorldOf(Node());
  if (m_pPromptNode && world && m_pPromptNode->IsKindOf(CKInputIconNodeFx::kTypeId))
    static_cast<CKInputIconNodeFx*>(m_pPromptNode)->PlaceAtMatrix(*world);
}

// A point means the outgoing beam has something to aim at; null means that it has not. The point
// counts only while a hero is on the mirror and the state is not idle; anything else ends
// alignment through the last lines.
void CKHkOrientableMirror::HitReport(const CKVector3* point) {
  if (point != nullptr && m_pHero != nullptr && m_u8State != kIdle) {
    // With stick steering the player sets the angles directly, so the report does not pull the
    // ramps. It just marks the mirror aligned, and the flag keeps the events from firing again on
    // every report.
    if (m_pComponent && m_pComponent->m_u8StickSteering) {
      if (!(m_u8Aim & kAimAligned)) {
        m_AlignedEvents.Fire(this);
        m_u8Aim |= kAimAligned;
        PC_LOG(Info, kOrientLog, "mirror %u: aligned", m_LogNumber.Get());
      }
      return;
    }
    float yaw = 0.0f, tilt = 0.0f;
    AimAngles(*point, &yaw, &tilt);
    m_YawRamp.m_fTarget = yaw;
    m_TiltRamp.m_fTarget = tilt;
    // The comparison is exact, so alignment is announced once both ramps stand on the very angles
    // asked for. Until then kAimAuto is set, and TurnControl holds the targets against small
    // input.
    if (m_YawRamp.m_fValue == yaw && m_TiltRamp.m_fValue == tilt) {
      if (!(m_u8Aim & kAimAligned)) {
        m_AlignedEvents.Fire(this);
        PC_LOG(Info, kOrientLog, "mirror %u: aligned", m_LogNumber.Get());
      }
      m_u8Aim |= kAimAligned;
    } else {
      m_u8Aim = static_cast<std::uint8_t>((m_u8Aim & ~kAimAligned) | kAimAuto);
    }
    return;
  }
  // The unaligned events answer an earlier aligned one and need a hero; without either, the flags
  // are just cleared.
  if (m_pHero != nullptr && (m_u8Aim & kAimAligned)) m_UnalignedEvents.Fire(this);
  m_u8Aim &= static_cast<std::uint8_t>(~(kAimAuto | kAimAligned));
}

std::int32_t CKHkOrientableMirror::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgInteract: {
      // A mirror already being turned keeps its hero: a further interact message is answered with
      // 0 and changes nothing.
      if (m_u8State == kTurn) return 0;
      CKObject* object = static_cast<CKObject*>(payload);
      if (object && object->IsKindOf(CKHkHero::kTypeId)) {
        auto* hero = static_cast<CKHkHero*>(object);
        // The per-hero tables hold one entry a team index: a hero beyond them cannot grab.
        if (hero->GetTeamIndex() >= m_u8TeamSize) return 1;
        hero->AttachToObject(this, 0);
        m_pHero = hero;
        m_u8HeroIndex = hero->GetTeamIndex();
        ShowPrompt(false);
        if (m_pLauncher && m_pLauncher->IsKindOf(CKSekensLauncherCpnt::kTypeId)) m_pLauncher->Launch(0);
      }
      // Also reached when the payload is no hero. Approach then works with the hero already held,
      // or goes back to idle on its first frame when there is none.
      SwitchState(nullptr, kApproach);
      return 0;
    }
    // Lets go at once, with no release animation. The release request below goes through kRelease
    // instead, which waits for the mirror to come to rest and plays the animation first.
    case kMsgLetGo:
      ReleaseHero();
      SwitchState(nullptr, kIdle);
      return 0;
    case kMsgReleaseRequest:
      if (m_pHero) SwitchState(nullptr, kRelease);
      return 0;
    case kMsgRayEvent: {
      const auto* event = static_cast<const CKLightRayEvent*>(payload);
      if (event == nullptr || event->m_pRay == nullptr) return 1;
      // A mirror without an outgoing ray counts as free, so it can still receive a beam and fire
      // its events.
      const bool outgoingOff = m_pOutgoing == nullptr || !m_pOutgoing->IsOn();
      switch (event->m_u8Op) {
        case CKLightRayEvent::kArrive:
          if (!outgoingOff || !IsWithinTargetRadius(event->m_pRay->m_vBeamEnd)) return 1;
          Accept(event->m_pRay);
          return 0;
        case CKLightRayEvent::kForceArrive:
          if (!outgoingOff) return 1;
          Accept(event->m_pRay);
          return 0;
        case CKLightRayEvent::kLeave: {
          if (event->m_pRay != m_pIncoming) return 0;
          CKLightRayEvent back{CKLightRayEvent::kLeave, m_pIncoming};
          // Cleared before the ray is told. If the ray answers with a leave of its own, it no
          // longer matches the incoming one and returns at the test above instead of running this
          // block twice.
          m_pIncoming = nullptr;
          back.m_pRay->HandleMessage(kMsgRayEvent, &back);
          if (m_pOutgoing) m_pOutgoing->HandleMessage(kMsgSwitchOff, nullptr);
          m_OffEvents.Fire(this);
          SetFlag(static_cast<std::uint8_t>(kFlagReceiving | kFlagOn), false);
          ShowOrientNode(m_pReflectGlow, false);
          ShowOrientNode(m_pSecondGlow, false);
          StopBeamEffects();
          return 0;
        }
        default:
          return 1;
      }
    }
    case kMsgHitReport:
      HitReport(static_cast<const CKVector3*>(payload));
      return 0;
    case kMsgPromptQuery: {
      // The prompt's value pair gives the grab prompt first and the let-go prompt second.
      if (payload == nullptr || m_pPrompt == nullptr || !m_pPrompt->IsKindOf(CKTeamValueObject::kTypeId)) return 0;
      const auto* prompt = static_cast<const CKTeamValueObject*>(m_pPrompt);
      // Without a value pair the object's single value serves both prompts.
      if (prompt->m_pValues != nullptr)
        *static_cast<std::uint32_t*>(payload) = prompt->m_pValues[m_u8State == kTurn ? 1 : 0];
      else
        *static_cast<std::uint32_t*>(payload) = prompt->m_u32Value;
      return 0;
    }
    default:
      return CKHkLightMeca::HandleMessage(messageId, payload);
  }
}

// The request stores a getter rather than a value, so the condition is read from the mirror when
// it is evaluated. Any other condition, or a non-zero flag, goes to the base.
std::int32_t CKHkOrientableMirror::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag == 0 && request != nullptr) {
    if (request->m_u32ConditionId == kConditionHeld) {
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkOrientableMirror::IsHeld));
      return 0;
    }
    if (request->m_u32ConditionId == kConditionHolder) {
      request->BindIntGetter(this, static_cast<CKIntGetter>(&CKHkOrientableMirror::GetHolder));
      return 0;
    }
  }
  return CKHkLightMeca::BindCondition(request, flag);
}

// Value and target are set together, so the mirror jumps to its preset or to zero instead of
// turning there. The nodes follow when UpdateRotation next runs.
void CKHkOrientableMirror::Toggle(bool on) {
  m_TiltRamp.m_fRate = m_YawRamp.m_fRate = 0.0f;
  m_TiltRamp.m_fTarget = m_TiltRamp.m_fValue = on ? m_fTiltPreset : 0.0f;
  m_YawRamp.m_fTarget = m_YawRamp.m_fValue = on ? m_fYawPreset : 0.0f;
}

void CKHkOrientableMirror::OnPlayStart(std::uint32_t flag) {
  if (flag != 0) return;
  m_YawRamp = CKRamp{0.0f, 0.0f, 0.0f};
  m_TiltRamp = CKRamp{0.0f, 0.0f, 0.0f};
}

// ---- life cycle ----------------------------------------------------------------------------------------------

void CKHkOrientableMirror::RuntimeReset() {
  m_pIncoming = nullptr;
  m_u8Aim = 0;
  m_fGroundOffset = m_fBlinkTime = m_fYawSpeed = m_fTiltSpeed = m_fLastInput = 0.0f;
  SetCameraSectorOn(false);
}

// Puts the hero back into the world from wherever it hangs. Entering idle calls this too, so every
// switch to idle lets the hero go, and a call without a hero returns at once.
void CKHkOrientableMirror::ReleaseHero() {
  if (m_pHero == nullptr) return;
  // The node leaves the mirror's hierarchy for the scene root, standing at the grab spot.
  m_pHero->AttachNodeToMainScene();
  CKMatrix grab;
  auto* node = m_pHero->m_pNode && m_pHero->m_pNode->IsKindOf(CSGMovable::kTypeId)
                   ? static_cast<CSGMovable*>(m_pHero->m_pNode)
                   : nullptr;
  const bool placed = node && light_detail::HotSpotMatrix(m_pGrabSpot, &grab);
  CKMatrix m;
  if (placed) {
    // The node now hangs from the scene root, so the grab spot's world position can be written
    // straight into its matrix; the orientation it already had is kept.
    m = *node->GetModellingMatrix();
    const CKVector3 position = OrientRow(grab.pos);
    SetMatrixPos(&m, &position);
    node->SetMatrix(&m);
  }
  m_pHero->SetObjectLock(false);
  m_pHero->SetCarriedByObject(false);
  m_pHero->DetachFromObject();
  // While it hung on the hand spot the hero's own position was the spot's local point: it
  // stands at the grab spot again.
  if (placed) m_pHero->Relocate(OrientRow(m.pos), OrientRow(m.at), false, false, -1, false);
  m_pHero = nullptr;
  PC_LOG(Info, kOrientLog, "mirror %u: released", m_LogNumber.Get());
}

void CKHkOrientableMirror::OnStart() {
  // Dropped before OnRestart runs, so a pointer left from earlier is not released as if it were a
  // hero now on the mirror.
  m_pHero = nullptr;
  m_pPromptNode = nullptr;
  OnRestart();
}

// With the owner off, just the run-time values are reset; the hero, the effects, the nodes and the
// state are left as they are.
void CKHkOrientableMirror::OnRestart() {
  CKHkLightMeca::OnRestart();
  if ((m_u32Flags & kLifeOwnerOff) == 0) {
    StopBeamEffects();
    for (CKObject* volume : m_apVolumes) light_detail::ParentVolume(volume, Node());
    ReleaseHero();
    ShowOrientNode(m_pReflectGlow, false);
    ShowOrientNode(m_pSecondGlow, false);
    if (m_pOutgoing) ShowOrientNode(m_pOutgoing->m_pNode, false);
    SwitchState(nullptr, kIdle);
  }
  RuntimeReset();
}

void CKHkOrientableMirror::Activate() {
  CKHkLightMeca::Activate();
  RuntimeReset();
  // A repeated Activate would otherwise lose the matrices saved by the one before.
  FreeSaved();
  // These copies are the zero pose of tilt and yaw. UpdateRotation starts from them every time, so
  // rounding does not build up in the nodes.
  if (m_pTiltNode && (m_pSavedTilt = CKMatrix::Create()) != nullptr) *m_pSavedTilt = *m_pTiltNode->GetModellingMatrix();
  if (m_pYawNode && (m_pSavedYaw = CKMatrix::Create()) != nullptr) *m_pSavedYaw = *m_pYawNode->GetModellingMatrix();
  // Update begins by clearing the square at m_vPrevious, so it has to hold a real position before
  // the first frame.
  if (const CKMatrix* world = light_detail::WorldOf(Node())) m_vPrevious = OrientRow(world->pos);
  m_bSquareMarked = false;
  ShowOrientNode(m_pReflectGlow, false);
  ShowOrientNode(m_pSecondGlow, false);
  if (m_pOutgoing) ShowOrientNode(m_pOutgoing->m_pNode, false);
  for (CKObject* volume : m_apVolumes) {
    light_detail::ParentVolume(volume, Node());
    light_detail::SetVolumeActive(volume, true);
  }
  SwitchState(nullptr, kIdle);
}

void CKHkOrientableMirror::Deactivate() {
  CKHkLightMeca::Deactivate();
  ReleaseHero();
  StopBeamEffects();
  ShowPrompt(false);
  // The nodes go back to their rest poses before the copies are freed. If they kept a turned pose,
  // the next Activate would save that as the new zero.
  if (m_pSavedTilt && m_pTiltNode) m_pTiltNode->SetMatrix(m_pSavedTilt);
  if (m_pSavedYaw && m_pYawNode) m_pYawNode->SetMatrix(m_pSavedYaw);
  FreeSaved();
  ShowOrientNode(m_pReflectGlow, false);
  ShowOrientNode(m_pSecondGlow, false);
  if (m_pOutgoing) ShowOrientNode(m_pOutgoing->m_pNode, false);
  // Takes the mirror's obstacle square off the path marks at the place where it was last set; left
  // there, it would mark ground the mirror no longer occupies.
  if (m_bSquareMarked) {
    CKPFPosition old;
    old.m_vPoint = m_vPrevious;
    meca::MarkSquare(&old, m_fObstacleSize * 0.5f, 0);
    m_bSquareMarked = false;
  }
  RuntimeReset();
  for (CKObject* volume : m_apVolumes) {
    light_detail::SetVolumeActive(volume, false);
    light_detail::UnparentVolume(volume);
  }
  SwitchState(nullptr, kIdle);
}

// ---- states --------------------------------------------------------------------------------------------------

void CKHkOrientableMirror::SwitchState(CKClock* frame, std::uint8_t state) {
  const std::uint8_t old = m_u8State;
  if (old < 5) CallState(old, frame, kLeave, state);
  m_u8State = state;
  if (state < 5) CallState(state, frame, kEnter, old);
}

std::int32_t CKHkOrientableMirror::CallState(std::uint8_t state, CKClock* frame, std::uint32_t event,
                                             std::int32_t parameter) {
  switch (state) {
    case kIdle: return StateIdle(frame, event, parameter);
    case kApproach: return StateApproach(frame, event, parameter);
    case kGrab: return StateGrab(frame, event, parameter);
    case kRelease: return StateRelease(frame, event, parameter);
    case kTurn: return StateTurn(frame, event, parameter);
    // An unknown state answers itself, which Update reads as no change.
    default: return state;
  }
}

// Looks each frame for leaders standing close enough in front, claims each one found for the
// mirror and shows the prompt when at least one was.
std::int32_t CKHkOrientableMirror::StateIdle(CKClock* frame, std::uint32_t event, std::int32_t parameter) {
  (void)frame;
  (void)parameter;
  if (event == kEnter) {
    ReleaseHero();
    m_u8Aim &= static_cast<std::uint8_t>(~kAimAuto);
    return kIdle;
  }
  if (event != kPerFrame) return kIdle;
  // Leaders near the mirror's front are offered the mirror (claimed for this frame).
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  CKBase* group = object && object->IsKindOf(CKZqGameManager::kTypeId)
                      ? static_cast<CKZqGameManager*>(object)->m_apGroups[1]
                      : nullptr;
  const CKMatrix* world = light_detail::WorldOf(Node());
  if (group == nullptr || !group->IsKindOf(CKGrpHero::kTypeId) || world == nullptr) return kIdle;
  auto* team = static_cast<CKGrpHero*>(group);
  bool claimed = false;
  const CKVector3 n = OrientRow(world->pos);
  const CKVector3 at = OrientRow(world->at);
  CKHkHero** leaders = team->GetLeaders();
  for (std::uint32_t i = team->GetLeaderCount(); leaders != nullptr && i-- > 0;) {
    CKHkHero* hero = leaders[i];
    const CSGLeaf* node = OrientLeaf(hero ? hero->m_pNode : nullptr);
    // A leader whose node does not carry the current render frame's stamp is passed over.
    if (node == nullptr || node->GetFrameStamp() != GetRenderFrameStamp()) continue;
    const CKVector3 d = OrientSub(hero->m_position, n);
    // The radius is measured flat, with a separate height limit of 0.5, so a hero on a ledge above
    // or below is not offered the mirror.
    if (std::sqrt(d.x * d.x + d.z * d.z) > m_fGrabRadius || std::fabs(d.y) > 0.5f) continue;
    // The hero belongs on the side the at axis points away from. With at (0,0,1), one standing at
    // z = -1 gives -1 and passes, while one at z = 1 gives 1 and is passed over.
    if (!(OrientDot(d, at) < kOrientFrontLimit)) continue;
    static_cast<IKCommonGameManager*>(object)->ClaimHero(this, 0, hero->GetLeaderPlayerSlot());
    claimed = true;
  }
  ShowPrompt(claimed);
  return kIdle;
}

// Works in two phases told apart by kAimCurve. The hero first walks to the grab spot; once near
// the hand spot it follows a curve up to it, and the end of the curve leads to kGrab.
std::int32_t CKHkOrientableMirror::StateApproach(CKClock* frame, std::uint32_t event, std::int32_t parameter) {
  (void)parameter;
  CSGHotSpot* hand = m_pHero && m_u8HeroIndex < m_HandSpots.size() ? m_HandSpots[m_u8HeroIndex] : nullptr;
  if (event == kEnter) {
    // A flag left by a broken-off approach would make the next one wait for a curve that was never
    // started.
    m_u8Aim &= static_cast<std::uint8_t>(~kAimCurve);
    CKMatrix grab;
    if (m_pHero && light_detail::HotSpotMatrix(m_pGrabSpot, &grab)) {
      m_pHero->SetObjectSteersHero(true);
      // The hero is made to face against the grab spot's at axis.
      m_pHero->StartObjectMove(OrientRow(grab.pos), CKVector3{-grab.at.x, -grab.at.y, -grab.at.z}, 0.0f, false, false);
    }
    return kApproach;
  }
  if (event != kPerFrame) return kApproach;
  if (m_pHero == nullptr) return kIdle;
  if (!m_pHero->IsSteeredByObject()) return kApproach;
  // The curve is over when the move value reaches 1.
  if (m_u8Aim & kAimCurve) {
    if (m_pHero->GetObjectMoveValue() < 1.0f) return kApproach;
    m_u8Aim &= static_cast<std::uint8_t>(~kAimCurve);
    return kGrab;
  }
  bool stuck = false;
  m_pHero->UpdateObjectMove(frame, &stuck);
  CKMatrix handMatrix;
  // Without a hand spot for this hero there is no curve to fly, and the state stays as it is.
  if (!light_detail::HotSpotMatrix(hand, &handMatrix)) return kApproach;
  const CKVector3 h = OrientRow(handMatrix.pos);
  const CKVector3 p = m_pHero->m_position;
  if (std::sqrt((h.x - p.x) * (h.x - p.x) + (h.z - p.z) * (h.z - p.z)) > m_fGrabRadius) return kApproach;
  // The hold and the driven animation are turned off for the length of the curve; StateGrab turns
  // both on again when the hero arrives.
  m_pHero->SetObjectHoldsHero(false, nullptr, nullptr);
  m_pHero->SetAttachFlag28(true);
  m_pHero->SetAttachFlag21(true);
  m_pHero->SetObjectDrivesAnimation(false);
  // The inner control points lie a quarter and three quarters of the way along, raised by 1. From
  // (0,0,0) to (2,0,0) they are (0.5,1,0) and (1.5,1,0), so the hero hops in an arc.
  const auto along = [&](float f) {
    return CKVector3{p.x + (h.x - p.x) * f, p.y + (h.y - p.y) * f + 1.0f, p.z + (h.z - p.z) * f};
  };
  m_pHero->StartObjectCurveMove(p, along(0.25f), along(0.75f), h, kOrientCurveTime, -1.0f, OrientRow(handMatrix.at),
                                false, true);
  m_u8Aim |= kAimCurve;
  return kApproach;
}

std::int32_t CKHkOrientableMirror::StateGrab(CKClock* frame, std::uint32_t event, std::int32_t parameter) {
  (void)parameter;
  if (event == kEnter) {
    if (m_pHero) {
      m_pHero->SetObjectDrivesAnimation(true);
      m_pHero->SetObjectHoldsHero(true, nullptr, nullptr);
      m_pHero->SetAnimFlag7(true);
      AttachHeroToHand();
      if (GfxAnimation* grab = HeroAnimation(kAnimGrab))
        m_pHero->PlayObjectAnimation(grab, CKBlendDriver::kModeCrossFade, kOrientGrabBlend, 0.0f);
    }
    // Fired on entry whether or not a hero is held.
    m_GrabbedEvents.Fire(this);
    PC_LOG(Info, kOrientLog, "mirror %u: grabbed", m_LogNumber.Get());
    return kGrab;
  }
  if (event != kPerFrame) return kGrab;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  GfxAnimation* grab = HeroAnimation(kAnimGrab);
  // Turning begins when the grab animation would end within this frame, and also at once when
  // there is nothing to wait for: no hero, no such animation, or another one applied in its place.
  if (m_pHero == nullptr || grab == nullptr || m_pHero->GetAppliedAnimation() != grab ||
      m_pHero->AnimationEndsWithin(dt))
    return kTurn;
  m_pHero->AdvanceObjectAnimation(dt);
  return kGrab;
}

// Hangs the hero's node on the hand spot of its team index, so that it moves with the mirror. An
// index outside the table, or a spot without a node, leaves the hero where it is.
void CKHkOrientableMirror::AttachHeroToHand() {
  CSGHotSpot* hand = m_pHero && m_u8HeroIndex < m_HandSpots.size() ? m_HandSpots[m_u8HeroIndex] : nullptr;
  CSGLeaf* node = OrientLeaf(m_pHero ? m_pHero->m_pNode : nullptr);
  if (hand && hand->m_pNode && node) hand->AttachNode(node);
}

// Looks the entry up in the dictionary of the hero's team index. Null comes back without a hero,
// for an index outside the table or for a set of another kind, so callers test the result before
// playing it.
GfxAnimation* CKHkOrientableMirror::HeroAnimation(std::uint32_t entry) const {
  CKObject* set = m_pHero && m_u8HeroIndex < m_AnimSets.size() ? m_AnimSets[m_u8HeroIndex] : nullptr;
  if (set == nullptr || !set->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  return static_cast<CAnimationDictionary*>(set)->GetAnimation(0, entry);
}

void CKHkOrientableMirror::SetCameraSectorOn(bool on) {
  if (m_pCameraSector && m_pCameraSector->IsKindOf(CKCameraSector::kTypeId))
    m_pCameraSector->HandleMessage(on ? CKCameraSector::kMsgActivate : CKCameraSector::kMsgDeactivate, nullptr);
}

bool CKHkOrientableMirror::IsHeroCurrent() const {
  const CSGLeaf* node = OrientLeaf(m_pHero ? m_pHero->m_pNode : nullptr);
  return node != nullptr && node->GetFrameStamp() == GetRenderFrameStamp();
}

// Holds the hero on the mirror while it is turned. A leader steers, keeps the camera sector on and
// can ask for release; a hero that is not the leader stays attached and animated but gives no
// input.
std::int32_t CKHkOrientableMirror::StateTurn(CKClock* frame, std::uint32_t event, std::int32_t parameter) {
  (void)parameter;
  if (event == kEnter) {
    SetCameraSectorOn(true);
    AttachHeroToHand();
    if (m_pHero) {
      if (GfxAnimation* hold = HeroAnimation(kAnimHold)) m_pHero->PlayObjectAnimationB(hold, 0.0f);
    }
    return kTurn;
  }
  if (event == kLeave) {
    SetCameraSectorOn(false);
    // Just the targets are zeroed. The mirror turns back over the coming frames, and StateRelease
    // waits for it to arrive.
    if (m_u8RecentreOnRelease == 1) m_YawRamp.m_fTarget = m_TiltRamp.m_fTarget = 0.0f;
    return kTurn;
  }
  if (event != kPerFrame || m_pHero == nullptr) return kTurn;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  CKGrpHero* team = OrientHeroTeam();
  if (m_pHero->IsLeader()) {
    // Repeated each frame because leadership can change while the hero hangs here: the sector
    // follows whether this hero leads now.
    SetCameraSectorOn(true);
    // Neither a team on hold nor a hero switch under way steers the mirror.
    if (team == nullptr || (!team->IsTeamOnHold() && !team->IsSwitchInProgress())) {
      const TurnInput input = ReadTurnInput();
      TurnControl(input, dt, frame ? frame->GetGameTime() : 0.0f);
    }
    if (IsHeroCurrent() && m_pHero->IsReleaseRequested()) return kRelease;
  } else {
    SetCameraSectorOn(false);
  }
  HeroTurnAnimation(dt);
  // The claim lasts one frame, as in idle, so it is renewed for as long as the leader holds on.
  if (m_pHero->IsLeader() && IsHeroCurrent()) {
    CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
    if (object && object->IsKindOf(IKCommonGameManager::kTypeId))
      static_cast<IKCommonGameManager*>(object)->ClaimHero(this, 0, m_pHero->GetLeaderPlayerSlot());
  }
  return kTurn;
}

// Collects both kinds of input, the hero's stick axes and the four steering actions, and leaves it
// to TurnControl to pick one. A speed band of 0 means the stick is at rest and both axes read 0.
CKHkOrientableMirror::TurnInput CKHkOrientableMirror::ReadTurnInput() {
  TurnInput input;
  if (m_pHero == nullptr) return input;
  const std::uint8_t band = m_pHero->GetSpeedBand();
  input.m_i32StickB = band ? m_pHero->GetControlAxisX() : 0;
  input.m_i32StickA = band ? -m_pHero->GetControlAxisZ() : 0;
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (object == nullptr || !object->IsKindOf(CKGameManager::kTypeId)) return input;
  auto* manager = static_cast<CKGameManager*>(object);
  // The vertical (zoom) inversion setting comes first, the horizontal (turn) one second.
  input.m_bInvertFirst = manager->IsCameraZoomInverted();
  input.m_bInvertSecond = manager->IsCameraTurnInverted();
  const std::uint8_t player = m_pHero->GetLeaderPlayerSlot();
  // TurnControl relies on this order: the two yaw actions at 0 and 1, the two tilt actions at 2
  // and 3. The rest levels use the same indices.
  const std::uint32_t actions[4] = {kActionYawPlus, kActionYawMinus, kActionTiltPlus, kActionTiltMinus};
  auto* common = object->IsKindOf(IKCommonGameManager::kTypeId) ? static_cast<IKCommonGameManager*>(object) : nullptr;
  for (int i = 0; i < 4; ++i) {
    input.m_au8Actions[i] = manager->GetActionState(actions[i], player);
    input.m_au8Rest[i] = common ? common->GetActionEntry(actions[i], player) : 0;
  }
  return input;
}

// Picks the hero's turning animation from the input and from what the ramps still have to cover,
// and winds the matching handle along with it. An animation once started runs to its end before
// another is chosen.
void CKHkOrientableMirror::HeroTurnAnimation(float dt) {
  CKMatrix identity;
  MatrixSetIdentity(&identity);
  // The handles are put back to identity each frame, so the winding angle below is absolute and
  // does not add to the last frame's.
  for (CSGMovable* handle : m_apHandles)
    if (handle) handle->SetMatrix(&identity);
  if (m_apHandleSpots[0] && m_apHandleSpots[0]->m_pNode && m_apHandleSpots[1] && m_apHandleSpots[1]->m_pNode) {
    for (int i = 0; i < 2; ++i)
      if (CSGLeaf* handle = OrientLeaf(m_apHandles[i])) m_apHandleSpots[i]->AttachNode(handle);
  }
  if (m_pHero == nullptr) return;
  GfxAnimation* hold = HeroAnimation(kAnimHold);
  GfxAnimation* turns[2] = {HeroAnimation(kAnimTurnFirst), HeroAnimation(kAnimTurnSecond)};
  GfxAnimation* current = m_pHero->GetAppliedAnimation();
  const bool backwards = (m_u8Aim & kAimBackwards) != 0;
  if (current != nullptr && current != hold) {
    const float time = OrientAnimTime(m_pHero);
    // Played backwards, the animation is over when the next step would reach 0; played forwards,
    // when its end falls within this frame.
    const bool runs = backwards ? time - dt > 0.0f : !m_pHero->AnimationEndsWithin(dt);
    if (runs) {
      m_pHero->AdvanceObjectAnimation(backwards ? -dt : dt);
      const int which = current == turns[0] ? 0 : current == turns[1] ? 1 : -1;
      const float duration = m_pHero->GetAnimationDuration();
      if (which >= 0 && m_apHandles[which] && duration > 0.0f) {
        CKMatrix m = *m_apHandles[which]->GetModellingMatrix();
        CKVector3 up = OrientUnit(OrientRow(m.up));
        // One full turn of the handle goes with one run of the animation: 0.5 into a duration of 2
        // gives 90 degrees. The first handle turns the opposite way.
        const float degrees = OrientAnimTime(m_pHero) * 360.0f / duration;
        m.RotateKeepPosition(&up, which == 0 ? -degrees : degrees);
        m_apHandles[which]->SetMatrix(&m);
      }
      return;
    }
  }
  m_u8Aim &= static_cast<std::uint8_t>(~kAimBackwards);
  bool sideways = false, forward = false;
  if (m_pHero->IsLeader() && m_pHero->GetSpeedBand() != 0) {
    sideways = m_pHero->GetControlAxisX() != 0;
    forward = m_pHero->GetControlAxisZ() != 0;
  }
  const bool stick = m_pComponent && m_pComponent->m_u8StickSteering;
  const float dy = m_YawRamp.m_fTarget - m_YawRamp.m_fValue;
  const float dtilt = m_TiltRamp.m_fTarget - m_TiltRamp.m_fValue;
  GfxAnimation* chosen = nullptr;
  bool reverse = false;
  // The axis with more left to turn gets its animation. Stick steering sets value and target
  // together, so both differences are 0 there and the comparison is bypassed. Without stick
  // steering, equal differences pick neither, and the hero holds.
  if (sideways && (stick || std::fabs(dy) > std::fabs(dtilt))) {
    chosen = turns[0];
    reverse = dy < 0.0f;
  } else if (forward && (stick || std::fabs(dy) < std::fabs(dtilt))) {
    chosen = turns[1];
    reverse = dtilt < 0.0f;
  }
  if (chosen == nullptr) {
    if (hold == nullptr) return;
    if (current == hold)
      m_pHero->AdvanceObjectAnimation(dt);
    else
      m_pHero->PlayObjectAnimationB(hold, 0.0f);
    return;
  }
  if (reverse) m_u8Aim |= kAimBackwards;
  // A reversed animation starts from its end, so that there is something to run back through.
  m_pHero->PlayObjectAnimationB(chosen, reverse ? chosen->m_fDuration : 0.0f);
  CKSound* sound = m_pSounds && m_pSounds->IsKindOf(CKSoundDictionaryID::kTypeId)
                       ? static_cast<CKSoundDictionaryID*>(m_pSounds)->GetSound(0)
                       : nullptr;
  if (sound) {
    sound->SetLoop(true);
    sound->Play(0.0f);
    // Varies the pitch a little at each start: r = 0 gives 1.1 and r = 1 gives 0.9.
    const float r = static_cast<float>(RandomInt() % 32768) / 32767.0f;
    sound->SetPitch(1.1f - r * 0.2f);
  }
}

// Waits for the mirror to settle, plays the release animation at the grab spot, then goes idle,
// where ReleaseHero sets the hero free.
std::int32_t CKHkOrientableMirror::StateRelease(CKClock* frame, std::uint32_t event, std::int32_t parameter) {
  (void)parameter;
  if (event == kEnter) {
    if (m_pHero) {
      if (GfxAnimation* hold = HeroAnimation(kAnimHold)) m_pHero->PlayObjectAnimationB(hold, 0.0f);
    }
    return kRelease;
  }
  if (event == kLeave) {
    m_ReleasedEvents.Fire(this);
    return kRelease;
  }
  if (event != kPerFrame) return kRelease;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // Both ramps have to stand exactly on their targets. When turning ended with a recentre, those
  // are 0, so the hero holds on until the mirror is straight again.
  const bool settled = m_YawRamp.m_fValue == m_YawRamp.m_fTarget && m_TiltRamp.m_fValue == m_TiltRamp.m_fTarget;
  if (m_pHero == nullptr) return settled ? kIdle : kRelease;
  if (!settled) {
    m_pHero->AdvanceObjectAnimation(dt);
    return kRelease;
  }
  GfxAnimation* release = HeroAnimation(kAnimRelease);
  auto* node = m_pHero->m_pNode && m_pHero->m_pNode->IsKindOf(CSGMovable::kTypeId)
                   ? static_cast<CSGMovable*>(m_pHero->m_pNode)
                   : nullptr;
  // Without a release animation the hero is let go at once; otherwise this branch runs on the
  // frames after the one that started it.
  if (release == nullptr || m_pHero->GetAppliedAnimation() == release) {
    if (release == nullptr || m_pHero->AnimationEndsWithin(dt)) return kIdle;
    // The hero's node settles onto the ground below the grab spot.
    if (node) {
      CKMatrix m = *node->GetModellingMatrix();
      // The node hangs on the grab spot, so its height is local to it. With the ground 0.3 below,
      // the target is -0.3, and from 0 the hero gets there in 0.3 seconds at 1 metre a second.
      CKRamp ease{m_fGroundOffset, kOrientGroundEaseRate, m.pos.y};
      ease.Step(dt);
      m.pos.y = ease.m_fValue;
      node->SetMatrix(&m);
    }
  } else {
    m_pHero->PlayObjectAnimationB(release, 0.0f);
    CSGLeaf* leaf = OrientLeaf(node);
    if (leaf && m_pGrabSpot && m_pGrabSpot->m_pNode) {
      // The node moves from the hand spot to the grab spot and is then turned half round, which
      // matches the approach, where the hero faced against this spot's at axis.
      m_pGrabSpot->AttachNode(leaf);
      CKMatrix m = *node->GetModellingMatrix();
      CKVector3 up = OrientUnit(OrientRow(m.up));
      m.RotateKeepPosition(&up, 180.0f);
      node->SetMatrix(&m);
    }
    // Stays 0 when no ground is found, so the hero settles level with the spot.
    m_fGroundOffset = 0.0f;
    CKMatrix grab;
    if (light_detail::HotSpotMatrix(m_pGrabSpot, &grab)) {
      CKGroundContact contact;
      CKVector3 point = OrientRow(grab.pos);
      if (game::FindGroundBelow(&contact, &point, nullptr)) m_fGroundOffset = -contact.m_fDistance;
    }
  }
  m_pHero->AdvanceObjectAnimation(dt);
  return kRelease;
}

// ---- rotation and steering ------------------------------------------------------------------------------------

float CKHkOrientableMirror::RampRate(CKRamp& ramp, float& speed, float dt) const {
  // Without the speed ramp, and during release, the mirror turns at full speed with no build-up.
  if (m_pComponent == nullptr || !m_pComponent->m_u8SpeedRamp || m_u8State == kRelease) return m_fMaxTurnSpeed;
  if (ramp.m_fTarget != 0.0f) {
    speed = std::min(speed + dt * m_fTurnAcceleration, m_fMaxTurnSpeed);
    return speed > 0.0f ? speed : 0.0f;
  }
  speed = std::max(speed - dt * m_fRecentreAcceleration, -m_fMaxRecentreSpeed);
  return speed < 0.0f ? -speed : 0.0f;
}

// Turns the ramps' values into node matrices. It runs each frame after the state step, so targets
// set in that step already count.
void CKHkOrientableMirror::UpdateRotation(float dt) {
  m_YawRamp.m_fRate = RampRate(m_YawRamp, m_fYawSpeed, dt);
  m_TiltRamp.m_fRate = RampRate(m_TiltRamp, m_fTiltSpeed, dt);
  m_YawRamp.Step(dt);
  m_TiltRamp.Step(dt);
  if (m_pTiltNode && m_pSavedTilt) {
    // The tilt is applied to a fresh copy of the rest pose about its right axis, with the position
    // kept.
    CKMatrix m = *m_pSavedTilt;
    CKVector3 axis = OrientUnit(OrientRow(m.right));
    m.RotateKeepPosition(&axis, m_TiltRamp.m_fValue);
    m_pTiltNode->SetMatrix(&m);
  }
  if (m_pYawNode && m_pSavedYaw) {
    CKMatrix m = *m_pSavedYaw;
    CKVector3 axis = OrientUnit(OrientRow(m.up));
    const CKVector3 origin{0.0f, 0.0f, 0.0f};
    // The yaw turns about the parent's origin rather than the node's own position, so a node set
    // off from it swings round in an arc.
    m.RotateAboutPoint(&origin, &axis, m_YawRamp.m_fValue);
    m_pYawNode->SetMatrix(&m);
  }
  CSGMovable* out = m_pOutgoing ? m_pOutgoing->Node() : nullptr;
  if (out == nullptr || m_pPivotHotSpot == nullptr) return;
  CKMatrix m;
  m_pPivotHotSpot->m_qOrientation.ToMatrix(&m);
  const CKVector3 up = OrientUnit(OrientRow(m.up));
  const CKVector3& p = m_pPivotHotSpot->m_vLocalPoint;
  // The outgoing ray starts 0.2 along the pivot's up axis and a further 0.1 higher in y.
  const CKVector3 position{p.x + 0.2f * up.x, p.y + 0.2f * up.y + 0.1f, p.z + 0.2f * up.z};
  SetMatrixPos(&m, &position);
  CKVector3 right = OrientUnit(OrientRow(m.right));
  // The turn adds the pivot's own elevation to the tilt: up.y = 0.5 is 30 degrees, so a tilt of 10
  // turns by 40. The clamp keeps a rounded up.y within what asin accepts.
  m.RotateKeepPosition(&right, std::asin(std::clamp(up.y, -1.0f, 1.0f)) * kOrientRadToDeg + m_TiltRamp.m_fValue);
  out->SetMatrix(&m);
}

// Turns a deflection into an angle step for this frame. With a dead zone of 55 and speeds of 10 to
// 50, s = 155 lies halfway up the rest of the travel, so the speed is 30 and dt = 0.1 gives 3
// degrees; s = -155 gives -3.
float CKHkOrientableMirror::StickStep(std::int32_t s, std::uint8_t deadZone, float minSpeed, float maxSpeed,
                                      float dt) {
  const std::int32_t magnitude = std::abs(s);
  if (magnitude == 0) return 0.0f;
  const float sign = s < 0 ? -1.0f : 1.0f;
  // Inside the dead zone the mirror still turns, at the lowest speed; just an exact 0 stops it.
  if (magnitude <= deadZone) return sign * dt * minSpeed;
  // A dead zone of 255 leaves no deflection above it: handled above.
  const float share = static_cast<float>(magnitude - deadZone) / static_cast<float>(255 - deadZone);
  return sign * dt * (minSpeed + share * (maxSpeed - minSpeed));
}

float CKHkOrientableMirror::ActionRequest(std::uint8_t plus, std::uint8_t minus, std::uint8_t restPlus,
                                          std::uint8_t restMinus, float range, bool reduceByRest) {
  const auto reduce = [reduceByRest](std::uint8_t s, std::uint8_t rest) {
    if (!reduceByRest || s == 0) return static_cast<std::int32_t>(s);
    // Kept from going below 0, so a level under its rest does not count as a push the other way.
    return std::max(0, static_cast<std::int32_t>(s) - rest);
  };
  const std::int32_t d = reduce(plus, restPlus) - reduce(minus, restMinus);
  const std::uint8_t rest = d > 0 ? restPlus : restMinus;
  // A rest level of 255 leaves no travel: no request.
  if (rest >= 255) return 0.0f;
  return static_cast<float>(d) / static_cast<float>(255 - rest) * range * 0.5f;
}

// Stick steering moves the angles step by step and leaves them where the stick was let go. The
// action path asks for an absolute angle and sets just the target, so released actions ask for 0
// and the mirror turns back to the middle.
void CKHkOrientableMirror::TurnControl(const TurnInput& input, float dt, float now) {
  const bool stick = m_pComponent && m_pComponent->m_u8StickSteering;
  const bool speedRamp = m_pComponent && m_pComponent->m_u8SpeedRamp;
  const float halfTilt = m_fTiltRange * 0.5f, halfYaw = m_fYawRange * 0.5f;
  if (stick) {
    std::int32_t a = input.m_i32StickA, b = input.m_i32StickB;
    if (input.m_bInvertFirst) a = -a;
    if (input.m_bInvertSecond) b = -b;
    const float tilt = std::clamp(
        m_TiltRamp.m_fValue + StickStep(a, m_u8DeadZone, m_fStickMinSpeed, m_fStickMaxSpeed, dt), -halfTilt, halfTilt);
    const float yaw = std::clamp(
        m_YawRamp.m_fValue + StickStep(b, m_u8DeadZone, m_fStickMinSpeed, m_fStickMaxSpeed, dt), -halfYaw, halfYaw);
    // Value and target are written together, so the ramps have nothing left to do and the mirror
    // follows the stick without lag.
    m_TiltRamp.m_fTarget = m_TiltRamp.m_fValue = tilt;
    m_YawRamp.m_fTarget = m_YawRamp.m_fValue = yaw;
    return;
  }
  const std::uint8_t* s = input.m_au8Actions;
  const std::uint8_t* r = input.m_au8Rest;
  float yaw = ActionRequest(s[0], s[1], r[0], r[1], m_fYawRange, !speedRamp);
  float tilt = -ActionRequest(s[2], s[3], r[2], r[3], m_fTiltRange, !speedRamp);
  if (speedRamp) {
    // With the speed ramp the levels are not reduced by their rest and can overshoot: 255 with a
    // rest of 55 over a range of 90 would ask for 57.375, past the half range of 45.
    yaw = std::clamp(yaw, -halfYaw, halfYaw);
    tilt = std::clamp(tilt, -halfTilt, halfTilt);
  } else if (input.m_bInvertFirst) {
    tilt = -tilt;
  }
  // While the aim is pulled onto a target, input that stays close to it returns here and leaves
  // the report's angles in place.
  if ((m_u8Aim & kAimAuto) && StickyAimTest(yaw, tilt, now)) return;
  // Small changes are dropped so the targets do not jitter. Both axes have to be within the
  // tolerance; as soon as one is beyond it, both targets are replaced.
  if (std::fabs(tilt - m_TiltRamp.m_fTarget) <= m_fAlignedTolerance &&
      std::fabs(yaw - m_YawRamp.m_fTarget) <= m_fAlignedTolerance)
    return;
  m_TiltRamp.m_fTarget = tilt;
  m_YawRamp.m_fTarget = yaw;
}

// Finds the yaw and tilt that point the mirror at a world position. Both results are 0 when the
// mirror has no world matrix.
void CKHkOrientableMirror::AimAngles(const CKVector3& point, float* yaw, float* tilt) const {
  *yaw = *tilt = 0.0f;
  const CKMatrix* world = light_detail::WorldOf(Node());
  if (world == nullptr) return;
  const CKVector3 n = OrientRow(world->pos);
  CKVector3 h = OrientSub(point, n);
  // Yaw is measured on the flat, so the height is dropped first. A point along at gives 0, one
  // along right gives 90 and one on the other side -90.
  h.y = 0.0f;
  h = OrientUnit(h);
  *yaw = 90.0f - OrientAcosDeg(OrientDot(h, OrientUnit(OrientRow(world->right))));
  CKMatrix r;
  CKVector3 up = OrientUnit(OrientRow(world->up));
  r.SetRotationDegrees(&up, *yaw);
  CKVector3 t = n;
  if (const CKMatrix* tiltWorld = light_detail::WorldOf(m_pTiltNode)) t = OrientRow(tiltWorld->pos);
  CKVector3 offset = OrientSub(t, n), turned;
  // The tilt pivot swings round with the yaw, so it is turned first and the tilt is measured from
  // where it will then be.
  r.TransformVectors(&turned, &offset, 1);
  const CKVector3 pivot{n.x + turned.x, n.y + turned.y, n.z + turned.z};
  const CKVector3 v = OrientUnit(OrientSub(point, pivot));
  CKVector3 at = OrientUnit(OrientRow(world->at)), a;
  r.TransformVectors(&a, &at, 1);
  const float c = OrientDot(a, v);
  *tilt = c >= 1.0f ? 0.0f : OrientAcosDeg(c);
  // A point above the pivot needs a negative tilt: straight ahead and 45 degrees up gives -45.
  if (v.y >= 0.0f) *tilt = -*tilt;
}

// Answers true when the requested angles would still pass close enough to the beam's candidate, so
// that TurnControl keeps the pulled aim. With no candidate there is nothing to hold on to.
bool CKHkOrientableMirror::StickyAimTest(float yawRequest, float tiltRequest, float now) {
  CKHkLightMeca* candidate = m_pOutgoing ? m_pOutgoing->m_pCandidate : nullptr;
  if (candidate == nullptr) return false;
  // Without input the aim is held for the sticky time after the last push. Once that has run out,
  // a request of zero is judged by the geometry below like any other.
  if (yawRequest == 0.0f && tiltRequest == 0.0f) {
    if (now - m_fLastInput <= m_fStickyTime) return true;
  } else {
    m_fLastInput = now;
  }
  const CKMatrix* world = light_detail::WorldOf(Node());
  CKMatrix pivotMatrix;
  CKVector3 c;
  if (world == nullptr || !light_detail::HotSpotMatrix(m_pPivotHotSpot, &pivotMatrix) ||
      !candidate->GetTargetPoint(&c))
    return false;
  const CKVector3 n = OrientRow(world->pos);
  const CKMatrix* tiltWorld = light_detail::WorldOf(m_pTiltNode);
  const CKVector3 t = tiltWorld ? OrientRow(tiltWorld->pos) : n;
  // The pivot's distance from the tilt node is taken off the miss distance below as an allowance.
  const float l0 = light_detail::Distance(OrientRow(pivotMatrix.pos), t);
  CKVector3 u = OrientUnit(OrientRow(world->up));
  CKMatrix r;
  r.SetRotationDegrees(&u, yawRequest);
  CKVector3 offset = OrientSub(t, n), turned;
  r.TransformVectors(&turned, &offset, 1);
  const CKVector3 pivot{n.x + turned.x, n.y + turned.y, n.z + turned.z};
  CKVector3 at = OrientUnit(OrientRow(world->at)), a;
  r.TransformVectors(&a, &at, 1);
  CKVector3 axis;
  CrossVector3(&axis, &a, &u);
  axis = OrientUnit(axis);
  CKMatrix tiltTurn;
  tiltTurn.SetRotationDegrees(&axis, -tiltRequest);
  CKVector3 v;
  tiltTurn.TransformVectors(&v, &a, 1);
  v = OrientUnit(v);
  const float reach = light_detail::Distance(pivot, c);
  // The point the requested direction reaches at the candidate's distance. At a reach of 10 and 5
  // degrees off, it misses by about 0.87; less an allowance of 0.3, that is 0.57, so a radius of
  // 0.6 still holds the aim.
  const CKVector3 x{pivot.x + reach * v.x, pivot.y + reach * v.y, pivot.z + reach * v.z};
  return light_detail::Distance(x, c) - l0 <= candidate->m_fTargetRadius;
}

// Takes the latest key at or before the time and interpolates to the next: keys (0, 1) and (0.5,
// 0) give 0.5 at 0.25. Past the last key its value holds. With no keys, or before the first, the
// result is 1.
float CKHkOrientableMirror::BlinkAt(float time) const {
  for (std::size_t i = m_BlinkKeys.size(); i-- > 0;) {
    const BlinkKey& key = m_BlinkKeys[i];
    if (!(key.m_fX <= time)) continue;
    if (i + 1 == m_BlinkKeys.size() || m_BlinkKeys[i + 1].m_fX == key.m_fX) return key.m_fValue;
    const BlinkKey& next = m_BlinkKeys[i + 1];
    return key.m_fValue + (next.m_fValue - key.m_fValue) / (next.m_fX - key.m_fX) * (time - key.m_fX);
  }
  return 1.0f;
}

// The pointer is shown just while the reflect glow is, which Accept turns on and a leaving beam
// turns off.
void CKHkOrientableMirror::UpdateGlow(float dt) {
  if (IsOrientNodeHidden(m_pReflectGlow)) {
    ShowOrientNode(m_pPointerNode, false);
    return;
  }
  // With no period the blink time stays 0.
  if (m_fBlinkPeriod > 0.0f) {
    // Subtracting in a loop handles a frame longer than the period: with a period of 0.5, a time
    // of 0.4 and a step of 0.8 give 1.2, then 0.7, then 0.2.
    m_fBlinkTime += dt;
    while (m_fBlinkTime >= m_fBlinkPeriod) m_fBlinkTime -= m_fBlinkPeriod;
  }
  const float d = std::clamp(BlinkAt(m_fBlinkTime), 0.0f, 1.0f);
  game::SetNodeAlpha(m_pReflectGlow, static_cast<std::uint8_t>(d * 254.0f), false);
  game::SetNodeAlpha(m_pSecondGlow, 255, false);
  ShowOrientNode(m_pPointerNode, true);
}

// Places the component's marker on the outgoing beam for a leader holding a lit mirror. If any
// condition fails it is hidden, so no old marker stays behind.
void CKHkOrientableMirror::UpdateMarker() {
  if (m_pComponent == nullptr) return;
  CSGMovable* out = m_pOutgoing ? m_pOutgoing->Node() : nullptr;
  const CKMatrix* world = light_detail::WorldOf(out);
  CKGrpHero* team = OrientHeroTeam();
  const CSGLeaf* rayLeaf = OrientLeaf(out);
  const bool current = rayLeaf != nullptr && rayLeaf->GetFrameStamp() == GetRenderFrameStamp();
  if (m_pHero == nullptr || !m_pHero->IsLeader() || !IsReceiving() || world == nullptr || !current ||
      (team && team->IsSwitchInProgress())) {
    m_pComponent->HideMarker(this);
    return;
  }
  CKMatrix m = *world;
  const CKVector3 origin = OrientRow(m.pos);
  // The marker sits a little before the point where the beam ends, and no further out than its
  // maximum. A beam end at 12 with a ray length of 10 and an offset of 0.5 gives 9.5, which a
  // maximum of 6 cuts to 6.
  float c = std::min(light_detail::Distance(m_pOutgoing->m_vBeamEnd, origin), m_pOutgoing->m_fRayLength) -
            m_fMarkerOffset;
  c = std::min(c, m_fMarkerMaxDistance);
  AddScaledVector3(CKVector3::From(&m.pos), CKVector3::From(&m.up), c);
  m.Roll(90.0f);
  m_pComponent->ShowMarker(this, m);
}

// The order matters: the state step sets the targets, the rotation applies them, and the glow,
// marker and camera come after it. A null clock gives a step of 0.
void CKHkOrientableMirror::Update(CKClock* frame) {
  CKHkLightMeca::Update(frame);
  if (m_u8State < 5) {
    const std::int32_t wanted = CallState(m_u8State, frame, kPerFrame, 0);
    // At most one switch is made here per update, so a newly entered state gets its first
    // per-frame step on the next one.
    if (wanted != m_u8State && wanted >= 0 && wanted < 5) SwitchState(frame, static_cast<std::uint8_t>(wanted));
  }
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  UpdateRotation(dt);
  // The old square is cleared before the new one is set, so an overlap ends up marked.
  const float half = m_fObstacleSize * 0.5f;
  CKPFPosition old;
  old.m_vPoint = m_vPrevious;
  meca::MarkSquare(&old, half, 0);
  // Without a world matrix the last position stands, and the square is set again where it was.
  if (const CKMatrix* world = light_detail::WorldOf(Node())) m_vPrevious = OrientRow(world->pos);
  CKPFPosition now;
  now.m_vPoint = m_vPrevious;
  meca::MarkSquare(&now, half, 1);
  m_bSquareMarked = true;
  UpdateGlow(dt);
  UpdateMarker();
  UpdateCamera(dt);
}

// Moves the camera towards a point along the beam, so the player sees where the mirror aims. It
// acts just when the mirror's own sector is current and the current camera belongs to it;
// otherwise it would move a camera that other code controls.
void CKHkOrientableMirror::UpdateCamera(float dt) {
  if (m_pHero == nullptr || !m_pHero->IsLeader() || m_pCameraSector == nullptr || m_pOutgoing == nullptr) return;
  CKSrvCamera* service = CKSrvCamera::Get();
  if (service == nullptr || service->m_pCurrentSector != m_pCameraSector || service->m_pCurrentCamera == nullptr)
    return;
  const std::vector<CKCameraBase*>& cameras = service->m_pCurrentSector->m_Cameras;
  CKCameraBase* camera = service->m_pCurrentCamera;
  if (std::find(cameras.begin(), cameras.end(), camera) == cameras.end()) return;
  const CKMatrix* tilt = light_detail::WorldOf(m_pTiltNode);
  const CKMatrix* ray = light_detail::WorldOf(m_pOutgoing->Node());
  if (tilt == nullptr || ray == nullptr) return;
  const CKVector3 t = OrientRow(tilt->pos);
  const float free = light_detail::Distance(m_pOutgoing->m_vBeamEnd, OrientRow(ray->pos));
  // The look point goes no further than the beam's end, the ray's length or the look distance,
  // whichever is shortest.
  const float length = std::min(std::min(free, m_pOutgoing->m_fRayLength), m_fLookDistance);
  const CKVector3 along = OrientUnit(OrientSub(m_pOutgoing->m_vBeamEnd, t));
  const CKVector3 look{t.x + along.x * length, t.y + along.y * length, t.z + along.z * length};
  // The camera glides there at no more than 20 units a second.
  const CKVector3 eye = camera->m_vEye;
  const float distance = light_detail::Distance(look, eye);
  const float step = std::min(distance, 20.0f * dt);
  // Already there: nothing to move, and the division below would be by 0.
  if (!(distance > 0.0f)) return;
  // The share of the way covered this frame: at a distance of 10 with dt = 0.02, the step is 0.4
  // and f is 0.04.
  const float f = step / distance;
  const CKVector3 moved{eye.x + (look.x - eye.x) * f, eye.y + (look.y - eye.y) * f, eye.z + (look.z - eye.z) * f};
  if (camera->IsKindOf(CKCamera::kTypeId))
    static_cast<CKCamera*>(camera)->SetPosition(&moved);
  else
    camera->m_vEye = moved;
}
