/*
 * Loads a movable character from its record, places it in the world, answers its messages and
 * steps it once per frame. A level load ends in ResetMotion with no state set; Activate and
 * OnRestart then go through Restart, which places the node, resets the motion and enters state 0.
 * From there Update fades the node, checks contacts and threats, lets SelectState choose a state
 * from the bits in m_u32Internal, and has RunState do the moving. Messages and contacts work
 * largely by changing those bits, so their effect shows in a later step or frame. ResetMotion
 * clears the whole word, so the shadow and bonus bits have to be set after Restart.
 */
#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/flagged_path.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "game/character/hk_movable_character.h"
#include "game/character/path_step.h"
#include "game/common/game_utils.h"
#include "input_logic/bind_request.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "gfx/world/anim.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"

using namespace charbit;
using namespace charflag;
using game::kTwoPi;

namespace {

// Shared by all characters. While it is null, a due bonus is just logged and its bit is cleared
// all the same.
CharacterBonusSink g_BonusSink = nullptr;

// Returns false so that a loader can log and fail in one statement.
bool CharacterFail(const char* what) {
  PC_LOG(Error, "character", "movable character: %s", what);
  return false;
}

bool ReadVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

// Indexed by state number in SwitchState, so the order has to follow the state values.
const char* const kStateNames[] = {"walk", "path", "fly", "pause", "flee", "hit", "hero"};

}  // namespace

void SetCharacterBonusSink(CharacterBonusSink sink) { g_BonusSink = sink; }

void RegisterCharacterClasses() {
  RegisterClass<CKHkMovableCharacter>(1, "CKHkMovableCharacter");
  RegisterClass<CKPathStepCpnt>(1, "CKPathStepCpnt");
}

CKHkMovableCharacter::CKHkMovableCharacter() {
  m_Probe.m_Filter.m_u32Include = 1;
  m_Probe.m_Filter.m_u32Exclude = 8;
  m_Ground.Reset();
  m_Shadow.m_Data.m_u8Flags = 0;  // the character gives the point and normal
}

// The character owns the threat array but not the objects its entries point to.
CKHkMovableCharacter::~CKHkMovableCharacter() { FreeThreats(); }

// Pointer and count are cleared together because ScanThreats loops by the count without testing
// the pointer.
void CKHkMovableCharacter::FreeThreats() {
  FreeMemory(m_ppThreats);
  m_ppThreats = nullptr;
  m_u16ThreatCount = 0;
}

// ---------------------------------------------------------------- record

std::int32_t CKHkMovableCharacter::Reset(std::uint32_t mode) {
  CKHook::Reset(mode);
  return 1;
}

// Turns the bool of LoadRecord into the 1 for success and 0 for failure that the loaders here
// return.
std::int32_t CKHkMovableCharacter::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  return LoadRecord(stream) ? 1 : 0;
}

// The order of the reads is the record layout, so a field can't be moved here without changing the
// data. A failed read stops at once and leaves the fields read so far in place; each group has its
// own message, so the log tells where the record broke off.
bool CKHkMovableCharacter::LoadRecord(CKStream* stream) {
  if (!stream->ReadValue(&m_u8ZoneMode) || !stream->ReadValue(&m_u32Behaviour))
    return CharacterFail("record ends before its behaviour flags");
  if (!ReadVector(stream, &m_vProbeLow) || !ReadVector(stream, &m_vProbeHigh) ||
      !ReadVector(stream, &m_vStartDirection))
    return CharacterFail("record ends inside its vectors");
  for (float& value : m_afTuning)
    if (!stream->ReadValue(&value)) return CharacterFail("record ends inside its tuning");
  if (stream->ReadObjectRef(&m_pAnimTable) < 4 || stream->ReadObjectRef(&m_pSoundBank) < 4 ||
      stream->ReadObjectRef(&m_pVolume) < 4 || stream->ReadObjectRef(&m_pShadowNode) < 4)
    return CharacterFail("record ends inside its references");
  if (!ReadVector(stream, &m_vZoneMin) || !ReadVector(stream, &m_vZoneMax))
    return CharacterFail("record ends inside its zone box");
  // Drops the list of an earlier load first, since the pointer is overwritten below.
  FreeThreats();
  std::uint16_t threats = 0;
  if (!stream->ReadCount(&threats, 4)) return CharacterFail("threat count exceeds the record");
  // The list always holds one entry, null when none is stored.
  const std::uint16_t slots = threats == 0 ? 1 : threats;
  m_ppThreats = static_cast<CKObject**>(AllocMemory(sizeof(CKObject*) * slots));
  if (!m_ppThreats) return CharacterFail("out of memory");
  // The entries are nulled and the count is set before the references are read. If a read fails
  // half way, the array and its count still agree, and ScanThreats skips the null entries.
  for (std::uint16_t i = 0; i < slots; ++i) m_ppThreats[i] = nullptr;
  m_u16ThreatCount = slots;
  for (std::uint16_t i = 0; i < threats; ++i)
    if (stream->ReadObjectRef(&m_ppThreats[i]) < 4) return CharacterFail("record ends inside its threats");
  if (stream->ReadObjectRef(&m_pPath) < 4 || stream->ReadObjectRef(&m_pStops) < 4 ||
      stream->ReadObjectRef(&m_pSpeech) < 4)
    return CharacterFail("record ends inside its path references");
  if (m_AnimEnded.Load(stream, kModeLevel) != 1 || m_MoveAnimEnded.Load(stream, kModeLevel) != 1 ||
      m_Destroyed.Load(stream, kModeLevel) != 1)
    return CharacterFail("event lists unreadable");
  if (m_PathFinder.Load(stream, kModeLevel) != 1) return CharacterFail("path finder record unreadable");
  CKBase* hitFx = nullptr;
  CKBase* promptFx = nullptr;
  if (stream->ReadObjectRef(&hitFx) < 4 || stream->ReadObjectRef(&m_pBonusData) < 4 ||
      stream->ReadObjectRef(&promptFx) < 4)
    return CharacterFail("record ends inside its effect references");
  // An effect object of another kind is dropped rather than failing the load. With a null pointer
  // CheckContacts requests no effect and Update leaves out the prompt.
  m_pHitFx = hitFx && hitFx->IsKindOf(CKFxData::kTypeId) ? static_cast<CKFxData*>(hitFx) : nullptr;
  m_pPromptFx = promptFx && promptFx->IsKindOf(CKFxData::kTypeId) ? static_cast<CKFxData*>(promptFx) : nullptr;
  return true;
}

// Motion is set up for a level load alone. kNoState tells Restart that there is no earlier state
// whose leave step must run.
std::int32_t CKHkMovableCharacter::AfterLoad(std::uint32_t mode) {
  if (CKLifeObject::AfterLoad(mode) != 1) return 0;
  m_PathFinder.AfterLoad(mode);
  if (mode == kModeLevel) {
    ResetMotion();
    m_u8State = kNoState;
  }
  return 1;
}

// Once the shadow node is forgotten, ShadowComponentOf returns null and SetShadowAlpha does
// nothing.
void CKHkMovableCharacter::ReleaseData() {
  m_pShadowNode = nullptr;
  CKHook::ReleaseData();
}

// The command points to a 32-bit integer: nonzero disables the character, zero or a null pointer
// enables it. Update stops at once when disabled, but hiding the node waits for the next OnRestart
// or Activate.
std::int32_t CKHkMovableCharacter::ExecuteCommand(void* command) {
  m_u8Disabled = command && *static_cast<const std::int32_t*>(command) != 0 ? 1 : 0;
  return 1;
}

// Returns 0 when the condition was bound and 1 when the request is not for this class.
std::int32_t CKHkMovableCharacter::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr || request->m_u32ConditionId != 12) return 1;
  request->BindGetter(this, static_cast<CKIntGetter>(&CKHkMovableCharacter::ConditionShown),
                      CKBindRequest::kValueBool);
  return 0;
}

std::int32_t CKHkMovableCharacter::ConditionShown(std::uint32_t argument) {
  (void)argument;
  return IsHidden() ? 0 : 1;
}

// Not a plain getter: it may register the shadow first, so that the caller receives data already
// known to the shadow service. The returned component is a member and lives as long as the
// character.
CKObject* CKHkMovableCharacter::GetComponent(TypeId typeId) {
  if (typeId != 1158) return nullptr;
  if ((m_u32Internal & kHasShadow) && m_pNode && !m_Shadow.m_Data.m_u8Registered) RegisterShadow();
  return &m_Shadow;
}

// ---------------------------------------------------------------- messages

std::int32_t CKHkMovableCharacter::HandleMessage(std::uint16_t id, void* payload) {
  // Results: 0 means handled, 1 means not a message of this class, and 3 is the answer of a
  // character that is not aimable.
  if (id < 0x400 || id > 0x4FF) return 1;
  switch (id) {
    case 0x400:
      return Has(kAimable) ? 0 : 3;
    case 0x402:
      if (!Has(kAimable)) return 3;
      if (payload) *static_cast<std::uint8_t*>(payload) = 1;
      return 0;
    case 0x496: {
      // A payload of 1 asks for a fade in; another value, or no payload, asks for a fade out.
      const std::int32_t v = payload ? *static_cast<const std::int32_t*>(payload) : 0;
      if (v == 1) {
        // A character already shown and not fading out ignores the request, so repeated messages
        // don't restart the fade.
        if (IsHidden() || (m_u32Internal & kFadingOut)) {
          m_u32Internal &= ~kFadingOut;
          if (T(kFadeTime) != 0.0f) m_fFadeTimer = T(kFadeTime);
          if (Reacts() || Has(kVolumeAlways)) ActivateVolume(true);
        }
      } else if (!IsHidden()) {
        // The node stays visible for now; Update hides it when the fade timer runs out.
        m_u32Internal |= kFadingOut;
        if (T(kFadeTime) != 0.0f) m_fFadeTimer = T(kFadeTime);
        if (m_u32Internal & kHasShadow) UnregisterShadow();
        StopAllSounds();
      }
      return 0;
    }
    case 0x497:
      // Releases one more stop on the path. Example: at the first stop passed is 1 and allowed is
      // 0. This raises allowed to 1, 1 <= 1 clears the pause bits, and the test 1 > 1 in
      // FollowPath no longer holds the character.
      ++m_u8StepsAllowed;
      if (m_u8StepsPassed <= m_u8StepsAllowed) m_u32Internal &= ~(kPauseWanted | kStopAtTarget);
      return 0;
    case 0x498: {
      const std::int32_t v = payload ? *static_cast<const std::int32_t*>(payload) : 0;
      if (v == 1) {
        SetHidden(false);
        // An earlier fade may have left a lower alpha, so full alpha is restored with the
        // immediate show.
        SetChildAlpha(255);
        if (Reacts() || Has(kVolumeAlways)) ActivateVolume(true);
      } else {
        SetHidden(true);
        UnregisterShadow();
        StopAllSounds();
      }
      return 0;
    }
    case 0x499:
      if (m_pPath) {
        // Zero also means travelling forwards, as a negative distance marks the way back. The node
        // itself moves with the next path step.
        m_fPathDistance = 0.0f;
        m_u32Internal &= ~(kPauseWanted | kStopAtTarget);
        m_pPath->SetParameter(0.0f);
        m_u8StepsPassed = m_u8StepsAllowed = 0;
      }
      return 0;
    case 0x49A:
      // Update will hide the node in the first frame in which it was not drawn.
      m_u32Internal |= kVisibleOnly;
      return 0;
    case 0x49B:
      m_u32Internal |= kHasShadow;
      // The sign of this timer gives the direction of the fade: positive for fading in, negative
      // for fading out. Update leaves a timer of 0 alone.
      m_fShadowFadeTimer = T(kShadowFadeTime);
      // Without a fade time the alpha is set at once.
      if (T(kShadowFadeTime) <= 0.0f) SetShadowAlpha(m_u8ShadowAlpha);
      return 0;
    case 0x49C:
      // The bit is set even for a fade out because Update runs the shadow fade only while it is
      // set. It is cleared when the fade ends.
      m_u32Internal |= kHasShadow;
      m_fShadowFadeTimer = -T(kShadowFadeTime);
      if (T(kShadowFadeTime) <= 0.0f) {
        SetShadowAlpha(0);
        UnregisterShadow();
        m_u32Internal &= ~kHasShadow;
      }
      return 0;
    case 0x49D:
      // Clears a drop that is already pending as well as the readiness for a later one.
      m_u32Internal &= ~(kBonusArmed | kDropBonus);
      return 0;
    default:
      return 1;
  }
}

// ---------------------------------------------------------------- lifecycle

void CKHkMovableCharacter::ResetMotion() {
  // Wipes the shadow, bonus, fade and threat bits together. A caller that wants some of them set
  // must do so after this call.
  m_u32Internal = 0;
  m_u8StepsPassed = m_u8StepsAllowed = 0;
  CKPFMover& mover = m_PathFinder.m_PlanningMover;
  mover.m_u32Flags = (mover.m_u32Flags & ~CKPFMover::kKindMask) | 1u | CKPFMover::kObstaclesBlock;
  mover.SetClassMask(1);
  mover.m_fRadius = 0.5f;
  m_PathFinder.m_CurrentMover = mover;
  // The threshold is kept squared. A cell size of 0.5 gives a reach of 0.25 and a threshold of
  // 0.0625; a cell size of 0.1 gives 0.01.
  const float reach = std::min(g_fCellSize, 0.25f);
  m_PathFinder.m_fReachThreshold = reach * reach;
  // The members are target, rate and current value: the character starts at rest and speeds up to
  // kSpeed. The heading starts with target and value equal, so no turn is pending.
  m_Speed = {T(kSpeed), T(kAcceleration), 0.0f};
  m_Heading = {T(kStartValue), 2.0f, T(kStartValue)};
  m_u8AnimMode = m_u8WantedAnim = T(kSpeed) != 0.0f ? 1 : 0;
  m_vTarget = {0.0f, 0.0f, 0.0f};
  m_u16PathNode = 0xFFFF;
  m_pHitter = nullptr;
  m_fFleeHeading = 0.0f;
  m_Probe.m_fNearHeight = T(kStepHeight);
  m_Probe.m_fFarHeight = T(kProbeHeight);
  m_Probe.m_Filter = {1, 8};
  m_Ground.Reset();
  // A zero saved facing tells UpdateHit that the next hit is a new one.
  m_vSavedFacing = m_vHitterDirection = {0.0f, 0.0f, 0.0f};
  if (InZoneMode()) {
    // A turn rate of 0 keeps no margin.
    m_fMargin = T(kTurnRate) != 0.0f ? (3.0f * game::kPi / 4.0f) / T(kTurnRate) * T(kSpeed) : 0.0f;
    m_vInnerMin = {m_vZoneMin.x + m_fMargin, m_vZoneMin.y + m_fMargin, m_vZoneMin.z + m_fMargin};
    m_vInnerMax = {m_vZoneMax.x - m_fMargin, m_vZoneMax.y - m_fMargin, m_vZoneMax.z - m_fMargin};
  } else {
    m_fMargin = 0.0f;
    m_vInnerMin = m_vInnerMax = {0.0f, 0.0f, 0.0f};
  }
  m_fFadeTimer = 0.0f;
  m_fTurnBlend = Draw();
}

// Puts the character back at its start and enters state 0. OnRestart passes true and gets the
// shadow alpha restored; Activate passes false and gets the volume attached to the node.
void CKHkMovableCharacter::Restart(bool keepShadowAlpha) {
  SetChildAlpha(255);
  if (Has(kSoundAlways)) LoopSound(kSoundMove);
  m_fShadowFadeTimer = 0.0f;
  if (keepShadowAlpha) SetShadowAlpha(m_u8ShadowAlpha);
  if (m_pPath) {
    // With a path kStartValue is a distance along it, without one a heading. Negative values are
    // raised to 0, since the sign of m_fPathDistance stands for the direction of travel.
    m_fPathDistance = std::max(T(kStartValue), 0.0f);
    CKVector3 position{0.0f, 0.0f, 0.0f};
    CKVector3 tangent{0.0f, 0.0f, 1.0f};
    m_pPath->SetParameter(&position, m_fPathDistance, &tangent);
    PlaceAt(position);
    Face(game::HorizontalDirection(tangent), game::kAxisY);
  } else {
    Face(game::HorizontalDirection(m_vStartDirection), game::kAxisY);
    Face(DirectionOf(T(kStartValue)), game::kAxisY);
  }
  // Must come before PickTarget, because it clears the target and computes the margin and inner
  // box that PickTarget uses.
  ResetMotion();
  if (Has(kAnimated)) PlayModeAnimation(m_u8AnimMode, false);
  if (InZoneMode()) PickTarget(Forward());
  SetHidden(Has(kStartsHidden));
  if (!keepShadowAlpha) AttachVolume(true);
  if (!IsHidden() && (Reacts() || Has(kVolumeAlways))) ActivateVolume(true);
  if (IsWalker()) {
    // A copy of the probe with a longer reach, so that a start position well off the ground still
    // finds it. With probe heights from 0 to 5 in zone mode the far height is 5. m_Probe keeps its
    // step height for walking.
    CKGroundProbe probe = m_Probe;
    probe.m_fNearHeight = InZoneMode() ? 0.2f : 1000.0f;
    probe.m_fFarHeight = InZoneMode() ? m_vProbeHigh.y - m_vProbeLow.y : 1000.0f;
    CKGroundContact contact;
    contact.Reset();
    CKVector3 position = Position();
    if (CKSrvCollision* collision = CKSrvCollision::Get()) {
      collision->FindGround(&probe, &contact, &position, 1);
      // If no usable ground is found, the start position stays as it is.
      if (contact.m_u32State <= 1) {
        CKVector3 ground;
        contact.GetWorldPoint(&ground);
        PlaceAt(ground);
      }
    }
  }
  if (T(kScale) != 1.0f)
    if (CSGMovable* node = Node()) {
      CKMatrix matrix = *node->GetModellingMatrix();
      MatrixScaleAxes(&matrix, T(kScale), T(kScale), T(kScale));
      node->SetMatrix(&matrix);
    }
  // SwitchState ignores a switch to the current state, so leave and enter are run by hand here.
  // That way state 0 draws a fresh timer even if the character was already in it. The next Update
  // moves on to the state that fits.
  if (m_u8State != kNoState) RunState(m_u8State, kLeave, 0);
  m_u8State = 0;
  RunState(0, kEnter, 0);
}

void CKHkMovableCharacter::OnStart() {
  m_u32Internal &= ~kFadingOut;
}

void CKHkMovableCharacter::OnRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  if (m_u8Disabled) {
    ActivateVolume(false);
    m_u32Internal |= kFadingOut;
    SetHidden(true);
  } else {
    Restart(true);
    // Done after Restart, which has cleared the internal bits.
    m_u32Internal = (m_u32Internal & ~kHasShadow) | (Has(kShadow) ? kHasShadow : 0u);
  }
  m_PathFinder.Stop();
  // A restarted character can drop its bonus again, and a drop still pending from before is
  // cancelled.
  m_u32Internal = (m_u32Internal & ~kDropBonus) | kBonusArmed;
  RemovePrompt();
}

void CKHkMovableCharacter::OnBeforeStop() { m_PathFinder.Stop(); }

void CKHkMovableCharacter::Activate() {
  if (m_u8Disabled) {
    SetHidden(true);
  } else {
    SetHidden(false);
    const CKShadowCpnt* shadow = ShadowComponentOf();
    // Remembers the full shadow alpha before any fade changes it. The shadow fades scale this
    // value, and Deactivate writes it back.
    m_u8ShadowAlpha = shadow ? shadow->m_au8Colour[3] : m_u8ShadowNodeAlpha;
    Restart(false);
    m_u32Internal = (m_u32Internal & ~(kHasShadow | kVisibleOnly)) | (Has(kShadow) ? kHasShadow : 0u);
    // Gives the shadow a position and a normal before the first ground test has run.
    m_Shadow.m_Data.m_vPosition = Position();
    m_Shadow.m_Data.m_vNormal = game::kAxisY;
  }
  m_u32Internal = (m_u32Internal & ~kDropBonus) | kBonusArmed;
  m_pPrompt = nullptr;
}

void CKHkMovableCharacter::Deactivate() {
  ActivateVolume(false);
  AttachVolume(false);
  UnregisterShadow();
  // Without this a half-faded alpha would be taken as the full one by the next Activate.
  SetShadowAlpha(m_u8ShadowAlpha);
  StopSound(kSoundMove);
  StopSound(kSoundFlight);
  RemovePrompt();
}

// ---------------------------------------------------------------- frame

float CKHkMovableCharacter::Dt() const { return m_pFrame ? m_pFrame->GetFrameLength() : 0.0f; }

// The order of the steps matters: fades and hiding come first and can end the frame early,
// contacts and threats set the bits that the state selection reads, and sound, animation and
// shadow follow the movement.
void CKHkMovableCharacter::Update(CKClock* frame) {
  if (m_u8Disabled) return;
  // Dt() would still give the length of the previous frame here, as m_pFrame is not set until step
  // 6 is done.
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // 1. Fade.
  if (m_fFadeTimer > 0.0f) {
    // The node has to be visible for a fade in either direction.
    SetHidden(false);
    m_fFadeTimer -= dt;
    const float fade = T(kFadeTime);
    if (m_u32Internal & kFadingOut) {
      const float t = std::max(m_fFadeTimer, 0.0f);
      // With a fade time of 2 and 0.5 left, fading out gives 0.5 * 255 / 2 = 63, and fading in
      // gives (1 - 0.25) * 255 = 191.
      SetChildAlpha(static_cast<std::uint8_t>(fade > 0.0f ? t * 255.0f / fade : 0.0f));
      if (m_fFadeTimer <= 0.0f) SetHidden(true);
    } else {
      const float t = std::max(m_fFadeTimer, 0.0f);
      SetChildAlpha(static_cast<std::uint8_t>(fade > 0.0f ? (1.0f - t / fade) * 255.0f : 255.0f));
    }
  }
  // 2. Hidden node.
  if (IsHidden()) {
    // Repeated in each hidden frame, so a node hidden elsewhere also loses its sounds, shadow and
    // prompt.
    StopAllSounds();
    UnregisterShadow();
    // CheckContacts hides the character and marks the drop, so the bonus appears in the following
    // frame. Clearing the bit makes it a single drop.
    if (m_u32Internal & kDropBonus) {
      const float a = Draw() * kTwoPi;
      const CKVector3 direction{std::cos(a), 0.0f, std::sin(a)};
      const CKVector3 at = WorldPositionOf(m_pNode);
      if (g_BonusSink) g_BonusSink(m_pBonusData, at, direction);
      PC_LOG(Debug, "logic", "character: bonus dropped at (%.2f, %.2f, %.2f)", at.x, at.y, at.z);
      m_u32Internal &= ~kDropBonus;
    }
    RemovePrompt();
    return;
  }
  // 3. Visible only.
  if (m_u32Internal & kVisibleOnly) {
    if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId) &&
        static_cast<CSGLeaf*>(m_pNode)->GetFrameStamp() != GetRenderFrameStamp()) {
      // The character stays hidden afterwards until something shows it again.
      SetHidden(true);
      return;
    }
  }
  // 4. Contacts.
  CheckContacts();
  // A destroying contact has just hidden the character; going on would move and animate it once
  // more.
  if (IsHidden()) return;
  // 5. Shadow registration.
  if ((m_u32Internal & kHasShadow) && m_pShadowNode && !m_Shadow.m_Data.m_u8Registered) RegisterShadow();
  // 6.
  m_u32Internal &= ~kGroundTested;
  // Dt() reads this, so it must be set before the state code runs.
  m_pFrame = frame;
  // 7. Threats and prompt.
  ScanThreats();
  if (m_pPromptFx) UpdatePrompt();
  // 8. Hero near.
  if (Has(kApproachesHero) && !(m_u32Internal & kHeroNear) && m_u8State != kHero) {
    if (CKObject* hero = CurrentHeroNode()) {
      const CKVector3 d = game::Sub(WorldPositionOf(hero), Position());
      if (game::Length(d) <= T(kHeroDistance)) m_u32Internal |= kHeroNear;
    }
  }
  // 9. State selection and the state step.
  SwitchState(SelectState());
  // RunState returns the state it was given, so this switch does nothing by itself. Changes of
  // state come from the bits that SelectState reads in the next frame.
  if (m_u8State != kNoState) SwitchState(RunState(m_u8State, kUpdate, 0));
  // 10. Moving sound, animation, spin.
  if (T(kSpeed) != 0.0f) UpdateMovingSound();
  if (Has(kAnimated)) UpdateAnimation();
  // Fleeing and hit reactions turn at a faster rate; the normal one is put back after the state
  // step.
  if (!m_pPath) m_Heading.m_fRate = T(kTurnRate);
  const std::uint32_t spinAxis = (m_u32Behaviour >> kSpinShift) & 3u;
  if (spinAxis != 0)
    if (CSGMovable* node = Node()) {
      const CKMatrix* m = node->GetModellingMatrix();
      // Axis 1 is right, 2 is up and 3 is at. The vector is copied because Rotate changes the
      // matrix it comes from.
      const CKVector3 axis = *CKVector3::From(spinAxis == 1 ? &m->right : spinAxis == 2 ? &m->up : &m->at);
      // kSpinRate is in radians per second: a rate of pi over 0.1 seconds turns the node by 18
      // degrees.
      node->Rotate(&axis, dt * T(kSpinRate) * game::kDegreesPerRadian);
    }
  // 11. Shadow ground and fade.
  if (m_u32Internal & kHasShadow) {
    if (!(m_u32Internal & kGroundTested)) GroundShadowAt(Position());
    if (m_pShadowNode) {
      const float time = T(kShadowFadeTime);
      if (m_fShadowFadeTimer > 0.0f) {
        m_fShadowFadeTimer -= dt;
        if (m_fShadowFadeTimer > 0.0f && time > 0.0f)
          SetShadowAlpha(static_cast<std::uint8_t>((1.0f - m_fShadowFadeTimer / time) * m_u8ShadowAlpha));
        else
          SetShadowAlpha(m_u8ShadowAlpha);
      } else if (m_fShadowFadeTimer < 0.0f) {
        // Counts up towards 0. With a fade time of 2 and a timer of -0.5, a quarter of the stored
        // alpha is left.
        m_fShadowFadeTimer += dt;
        if (m_fShadowFadeTimer < 0.0f && time > 0.0f) {
          SetShadowAlpha(static_cast<std::uint8_t>(-m_fShadowFadeTimer * m_u8ShadowAlpha / time));
        } else {
          m_fShadowFadeTimer = 0.0f;
          SetShadowAlpha(0);
          UnregisterShadow();
          m_u32Internal &= ~kHasShadow;
        }
      }
    }
  }
  // 12. Scale.
  if (T(kScale) != 1.0f)
    if (CSGMovable* node = Node()) {
      CKMatrix matrix = *node->GetModellingMatrix();
      // The matrix still holds the scale of the last frame, so the axes are brought back to unit
      // length first. Otherwise a scale of 2 would grow to 4 and then 8.
      const CKVector3 at = game::Normalized(*CKVector3::From(&matrix.at));
      const CKVector3 up = game::Normalized(*CKVector3::From(&matrix.up));
      const CKVector3 right = game::Normalized(*CKVector3::From(&matrix.right));
      const float s = T(kScale);
      SetMatrixRight(&matrix, &right);
      SetMatrixUp(&matrix, &up);
      MatrixSetAt(&matrix, &at);
      MatrixScaleAxes(&matrix, s, s, s);
      node->SetMatrix(&matrix);
    }
  // 13. Speech.
  if (T(kSpeechDistance) != 0.0f && m_pSpeech)
    if (CKObject* hero = CurrentHeroNode())
      if (game::Length(game::Sub(WorldPositionOf(hero), Position())) <= T(kSpeechDistance) &&
          !m_pSpeech->IsBusy(0))
        m_pSpeech->Launch(0);
}

// The order of the tests is the priority: hero, hit, flee, pause, path, then walking or flying. A
// threat nearby holds back the hit reaction. In zone mode a character on the border does not flee
// but falls through to the later tests.
std::uint8_t CKHkMovableCharacter::SelectState() const {
  if (m_u32Internal & kHeroNear) return kHero;
  if (!(m_u32Internal & kThreatNear) && Reacts() && (m_u32Internal & kHit)) return kHitState;
  if (Has(kFlees) && (m_u32Internal & kThreatNear)) {
    if (!InZoneMode() || InZone(Position(), true)) return kFlee;
  }
  if (Has(kPauses) && (m_u32Internal & kPauseWanted)) return kPause;
  if (m_pPath) return kPath;
  return IsWalker() ? kWalk : kFly;
}

// The old state leaves while m_u8State still names it, and the new one enters after the change, so
// code run by either step sees its own state number.
void CKHkMovableCharacter::SwitchState(std::uint8_t next) {
  if (next == m_u8State || next >= kStateCount) return;
  const std::uint8_t old = m_u8State;
  if (old != kNoState) RunState(old, kLeave, next);
  m_u8State = next;
  const CKVector3 at = Position();
  PC_LOG(Debug, "logic", "character at (%.1f, %.1f): %s -> %s", static_cast<double>(at.x), static_cast<double>(at.z),
         old < kStateCount ? kStateNames[old] : "none", kStateNames[next]);
  RunState(next, kEnter, old);
}

// ---------------------------------------------------------------- helpers

float CKHkMovableCharacter::Draw() { return static_cast<float>(RandomInt()) / 32767.0f; }

// Inverse of DirectionOf: heading 0 is +z and angles grow towards -x. The direction (1, 0, 0)
// gives acos(0) = pi / 2, and as x is positive the result is 3 pi / 2. The clamps keep rounding
// errors out of acos.
float CKHkMovableCharacter::HeadingOf(const CKVector3& direction) {
  const float x = std::clamp(direction.x, -1.0f, 1.0f);
  const float z = std::clamp(direction.z, -1.0f, 1.0f);
  if (z >= 1.0f) return 0.0f;
  if (z <= -1.0f) return game::kPi;
  const float a = std::acos(z);
  return x > 0.0f ? kTwoPi - a : a;
}

CKVector3 CKHkMovableCharacter::DirectionOf(float heading) { return {-std::sin(heading), 0.0f, std::cos(heading)}; }

// Returns a node only if it has a modelling matrix, so callers may use the matrix without a
// further test.
CSGMovable* CKHkMovableCharacter::Node() const {
  return m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) && static_cast<CSGMovable*>(m_pNode)->GetModellingMatrix()
             ? static_cast<CSGMovable*>(m_pNode)
             : nullptr;
}

CAnimatedNode* CKHkMovableCharacter::AnimNode() const {
  return m_pNode && m_pNode->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(m_pNode) : nullptr;
}

// Hidden means frozen. A node that is no leaf counts as shown, and SetHidden has no effect on it.
bool CKHkMovableCharacter::IsHidden() const {
  return m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId) && static_cast<CSGLeaf*>(m_pNode)->IsFrozen();
}

void CKHkMovableCharacter::SetHidden(bool hidden) {
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pNode)->SetFrozen(hidden);
}

// Comes from the modelling matrix, unlike WorldPositionOf, and is the origin when there is no
// usable node.
CKVector3 CKHkMovableCharacter::Position() const {
  CSGMovable* node = Node();
  return node ? *CKVector3::From(&node->GetModellingMatrix()->pos) : CKVector3{0.0f, 0.0f, 0.0f};
}

// Normalized because the matrix may carry the character's scale.
CKVector3 CKHkMovableCharacter::Forward() const {
  CSGMovable* node = Node();
  return node ? game::Normalized(*CKVector3::From(&node->GetModellingMatrix()->at)) : CKVector3{0.0f, 0.0f, 1.0f};
}

CKVector3 CKHkMovableCharacter::Side() const {
  CSGMovable* node = Node();
  return node ? game::Normalized(*CKVector3::From(&node->GetModellingMatrix()->right)) : CKVector3{1.0f, 0.0f, 0.0f};
}

CKVector3 CKHkMovableCharacter::Up() const {
  CSGMovable* node = Node();
  return node ? game::Normalized(*CKVector3::From(&node->GetModellingMatrix()->up)) : game::kAxisY;
}

void CKHkMovableCharacter::PlaceAt(const CKVector3& position) {
  if (CSGMovable* node = Node()) game::PlaceNode(node, position);
}

// A zero direction leaves the facing as it is. If the node refuses the given up vector, the
// vertical one is tried.
void CKHkMovableCharacter::Face(const CKVector3& at, const CKVector3& up) {
  CSGMovable* node = Node();
  if (!node || game::IsZero(at)) return;
  const CKVector3 a = at;
  const CKVector3 u = up;
  if (!node->OrientAtUp(&a, &u)) node->OrientAtUp(&a, &game::kAxisY);
}

void CKHkMovableCharacter::SetChildAlpha(std::uint8_t alpha) { m_u8ChildAlpha = alpha; }

void CKHkMovableCharacter::SetShadowAlpha(std::uint8_t alpha) {
  if (!m_pShadowNode) return;
  // Kept so that Activate has an alpha to start from when the node is no shadow component.
  m_u8ShadowNodeAlpha = alpha;
  if (CKShadowCpnt* shadow = ShadowComponentOf()) shadow->m_au8Colour[3] = alpha;
}

CKShadowCpnt* CKHkMovableCharacter::ShadowComponentOf() const {
  return m_pShadowNode && m_pShadowNode->IsKindOf(CKShadowCpnt::kTypeId) ? static_cast<CKShadowCpnt*>(m_pShadowNode)
                                                                          : nullptr;
}

void CKHkMovableCharacter::PlaySound(std::uint32_t index) {
  CKSound* sound = m_pSoundBank ? m_pSoundBank->GetSound(index) : nullptr;
  if (!sound) return;
  const CKVector3 at = Position();
  PC_LOG(Debug, "logic", "character at (%.1f, %.1f): sound %u", static_cast<double>(at.x), static_cast<double>(at.z), index);
  sound->Play(0.0f);
}

// Can be called in each frame: a sound that is already playing is not started again.
void CKHkMovableCharacter::LoopSound(std::uint32_t index) {
  CKSound* sound = m_pSoundBank ? m_pSoundBank->GetSound(index) : nullptr;
  if (!sound) return;
  sound->SetLoop(true);
  if (!sound->IsPlaying()) sound->Play(0.0f);
}

void CKHkMovableCharacter::StopSound(std::uint32_t index) {
  CKSound* sound = m_pSoundBank ? m_pSoundBank->GetSound(index) : nullptr;
  if (sound && sound->IsPlaying()) sound->Stop(false);
}

void CKHkMovableCharacter::StopAllSounds() {
  for (std::uint32_t i = 0; m_pSoundBank && i < m_pSoundBank->GetCount(); ++i) StopSound(i);
}

bool CKHkMovableCharacter::SoundPlaying(std::uint32_t index) const {
  CKSound* sound = m_pSoundBank ? m_pSoundBank->GetSound(index) : nullptr;
  return sound && sound->IsPlaying();
}

void CKHkMovableCharacter::RegisterShadow() {
  if (m_Shadow.m_Data.m_u8Registered) return;
  CKSrvShadow* service = CKSrvShadow::Get();
  CKShadowCpnt* shadow = ShadowComponentOf();
  if (service && shadow && m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId))
    service->RegisterCaster(shadow, static_cast<CSGLeaf*>(m_pNode), &m_Shadow.m_Data, 0, nullptr, 0);
  else
    m_Shadow.m_Data.m_u8Registered = 1;
}

void CKHkMovableCharacter::UnregisterShadow() {
  if (!m_Shadow.m_Data.m_u8Registered) return;
  CKSrvShadow* service = CKSrvShadow::Get();
  CKShadowCpnt* shadow = ShadowComponentOf();
  if (service && shadow) service->UnregisterCaster(&m_Shadow.m_Data, shadow);
  m_Shadow.m_Data.m_u8Registered = 0;
}

void CKHkMovableCharacter::ActivateVolume(bool on) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!m_pVolume) return;
  if (collision) {
    if (on)
      collision->ActivateVolume(m_pVolume);
    else
      collision->DeactivateVolume(m_pVolume);
  } else {
    // Without a collision service the active bit of the volume is switched directly.
    m_pVolume->m_u8VolumeFlags = on ? (m_pVolume->m_u8VolumeFlags | 1u) : (m_pVolume->m_u8VolumeFlags & ~1u);
  }
}

void CKHkMovableCharacter::AttachVolume(bool attach) {
  if (!m_pVolume || !m_pNode || !m_pNode->IsKindOf(CSGBranch::kTypeId)) return;
  auto* node = static_cast<CSGBranch*>(m_pNode);
  if (attach) {
    if (m_pVolume->GetParent() != node) node->AddChild(m_pVolume);
  } else if (m_pVolume->GetParent() == node) {
    node->RemoveChild(m_pVolume);
  }
}

void CKHkMovableCharacter::RemovePrompt() {
  if (!m_pPrompt) return;
  m_pPrompt->StopAndRelease(this);
  m_pPrompt = nullptr;
}

GfxAnimation* CKHkMovableCharacter::AnimationFor(std::uint8_t mode) const {
  return m_pAnimTable ? m_pAnimTable->GetAnimation(0, mode) : nullptr;
}

void CKHkMovableCharacter::PlayModeAnimation(std::uint8_t mode, bool blend) {
  CAnimatedNode* node = AnimNode();
  GfxAnimation* animation = node ? AnimationFor(mode) : nullptr;
  if (!animation) return;
  // A blend into modes 1 to 3 starts at the beginning; modes 0 and 4, and starts without a blend,
  // may begin at a random time. With a duration of 2 a draw of 0.25 starts at 0.5.
  const bool randomStart = Has(kRandomStart) && (!blend || mode == 0 || mode == 4);
  const float start = randomStart ? Draw() * animation->m_fDuration : 0.0f;
  if (blend)
    node->BlendToAnimation(animation, 0, 0.3f, start);
  else
    node->PlayAnimation(animation, start);
}

CKVector3 CKHkMovableCharacter::WorldPositionOf(CKObject* node) const {
  if (!node || !node->IsKindOf(CSGMovable::kTypeId)) return {0.0f, 0.0f, 0.0f};
  auto* movable = static_cast<CSGMovable*>(node);
  // The world matrix may be out of date until it is refreshed.
  if (node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->RefreshWorldMatrix(false);
  const CKVector3* p = movable->GetWorldPosition();
  return p ? *p : CKVector3{0.0f, 0.0f, 0.0f};
}

// Height is ignored. With a zone from 0 to 10, x = 10 is inside for KeepInZone but outside for the
// strict test in SelectState.
bool CKHkMovableCharacter::InZone(const CKVector3& p, bool strict) const {
  if (strict) return p.x > m_vZoneMin.x && p.x < m_vZoneMax.x && p.z > m_vZoneMin.z && p.z < m_vZoneMax.z;
  return p.x >= m_vZoneMin.x && p.x <= m_vZoneMax.x && p.z >= m_vZoneMin.z && p.z <= m_vZoneMax.z;
}
