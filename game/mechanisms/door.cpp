/*
 * Moves a one- or two-leaf sliding door by integrating an opening distance along one axis, and
 * keeps its collision mesh and path transitions in step. Messages, the toggle and the detector
 * pairs mostly just change the open-wanted bit in the flag word; Update reads that bit each frame,
 * moves the leaves and, once a movement has ended, fires the matching event list. Load must have
 * filled the record, and Activate must have taken the closed position, before the leaves can be
 * placed. SetPose is the shortcut that skips the movement, used by activation, restart and the
 * at-once messages. In automatic mode UpdateSensors turns detector changes into per-pair states,
 * Combine reduces these to one combination, and the record's action table says whether that opens
 * or closes the door.
 */
#include "game/mechanisms/door.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/fx_service.h"
#include "fx/particles_effect.h"
#include "core/game/game_manager.h"
#include "input_logic/bind_request.h"
#include "input_logic/detector.h"
#include "physics/collision/collision_object.h"
#include "physics/navigation/path_graph.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kDoorLog = "meca";

// Sets a node's local position, rotation and scale kept; the frame is marked dirty.
void SetLocalPosition(CSGMovable* node, const CKVector3& position) {
  const CKMatrix* modelling = node ? node->GetModellingMatrix() : nullptr;
  if (modelling == nullptr) return;
  // The whole matrix is copied and handed back through SetMatrix, so rotation and scale survive
  // and the node learns of the change.
  CKMatrix matrix = *modelling;
  SetMatrixPos(&matrix, &position);
  node->SetMatrix(&matrix);
}

// The direction is not normalised here: the distance counts in lengths of that vector.
CKVector3 Along(const CKVector3& from, const CKVector3& direction, float distance) {
  return CKVector3{from.x + direction.x * distance, from.y + direction.y * distance, from.z + direction.z * distance};
}

// True when each of the first count 3-bit states has its bit set in allowed. States 35 hold 3 for
// pair 0 and 4 for pair 1; allowed 24 (bits 3 and 4) accepts both. A count of 0 gives true, so
// callers must rule that out.
bool AllIn(std::uint32_t states, std::uint32_t count, std::uint32_t allowed) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (!(allowed & (1u << ((states >> (3 * i)) & 7u)))) return false;
  return true;
}

// Builds the mask AllIn tests against, one bit per state value: Set({3, 4}) is 8 + 16 = 24.
constexpr std::uint32_t Set(std::initializer_list<std::uint32_t> states) {
  std::uint32_t mask = 0;
  for (const std::uint32_t state : states) mask |= 1u << state;
  return mask;
}

}  // namespace

// ---- record ----------------------------------------------------------------------------------------------------

std::int32_t CKHkDoor::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = stream->ReadValue(&m_fMaxOpening) && stream->ReadValue(&m_fSpeed) && stream->ReadValue(&m_fEffectHeight) &&
            stream->ReadValue(&m_u16Actions) && stream->ReadValue(&m_u8PairCount);
  if (!ok) {
    PC_LOG(Error, kDoorLog, "door: record ends early at %d", stream->Tell());
    return 0;
  }
  // An eleventh pair would need 33 bits. On refusal the count goes back to 0, so UpdateSensors
  // finds no pairs.
  if (m_u8PairCount > kMaxPairs) {
    PC_LOG(Error, kDoorLog, "door: %u detector pairs at %d (at most %u: 3 bits each in the state word)",
           m_u8PairCount, stream->Tell(), kMaxPairs);
    m_u8PairCount = 0;
    return 0;
  }
  // Two references a pair, each at least 4 bytes.
  if (static_cast<std::int64_t>(m_u8PairCount) * 8 > stream->GetRemaining()) {
    PC_LOG(Error, kDoorLog, "door: %u detector pairs do not fit the record at %d", m_u8PairCount, stream->Tell());
    m_u8PairCount = 0;
    return 0;
  }
  m_DetectorsA.assign(m_u8PairCount, nullptr);
  m_DetectorsB.assign(m_u8PairCount, nullptr);
  // All A references precede all B references in the stream, and pair i is A[i] with B[i]. After
  // the first failed read ok stays false and nothing more is read.
  for (CKDetectorBase*& detector : m_DetectorsA) ok = ok && stream->ReadObjectRef(&detector) >= 4;
  for (CKDetectorBase*& detector : m_DetectorsB) ok = ok && stream->ReadObjectRef(&detector) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pSounds) >= 4 && stream->ReadObjectRef(&m_pMesh) >= 4 &&
       stream->ReadObjectRef(&m_pSecondLeaf) >= 4 && stream->ReadObjectRef(&m_apTransitions[0]) >= 4 &&
       stream->ReadObjectRef(&m_apTransitions[1]) >= 4 && m_OpenedList.Load(stream, mode) == 1 &&
       m_ClosedList.Load(stream, mode) == 1 && stream->ReadObjectRef(&m_pEffect) >= 4;
  if (!ok) {
    PC_LOG(Error, kDoorLog, "door: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

void CKHkDoor::ReleaseData() {
  CKHkMeca::Clear();
  m_DetectorsA.clear();
  // clear() keeps the capacity; shrink_to_fit asks for it to be given back. The detectors
  // themselves are not deleted, the arrays just refer to them.
  m_DetectorsA.shrink_to_fit();
  m_DetectorsB.clear();
  m_DetectorsB.shrink_to_fit();
  m_u8PairCount = 0;
  m_OpenedList.Clear();
  m_ClosedList.Clear();
}

// ---- messages, conditions, toggle ----------------------------------------------------------------------------

std::int32_t CKHkDoor::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  switch (messageId) {
    case kMsgOpen:
      // Just the wish is recorded; the next Update starts the movement.
      m_u32Flags |= kFlagOpenWanted;
      return 0;
    case kMsgClose:
      m_u32Flags &= ~kFlagOpenWanted;
      return 0;
    case kMsgAutoOn:
      m_u32Flags |= kFlagAutomatic;
      ResetSensors();
      return 0;
    case kMsgAutoOff:
      // Open wanted stays as the sensors left it, so a movement under way runs to its end.
      m_u32Flags &= ~kFlagAutomatic;
      return 0;
    case kMsgOpenAtOnce:
    case kMsgClosedAtOnce: {
      const bool open = messageId == kMsgOpenAtOnce;
      m_u32Flags = open ? (m_u32Flags | kFlagOpenWanted) : (m_u32Flags & ~kFlagOpenWanted);
      // SetPose marks the door at rest, so Update sends no end event and plays no stop sound for
      // this jump. Before the first activation PlaceLeaves does nothing, but the flag set above
      // lets Activate take up the same pose.
      SetPose(open);
      PlaceLeaves();
      return 0;
    }
    default:
      return 1;
  }
}

std::int32_t CKHkDoor::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr) return 1;
  if (request->m_u32ConditionId == kConditionOpenWanted) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkDoor::IsOpenWanted));
    return 0;
  }
  if (request->m_u32ConditionId == kConditionClosed) {
    // The exact comparison with 0 in IsClosed works because Update and SetPose store a literal 0
    // for a closed door. It turns true one frame before the closed events fire.
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkDoor::IsClosed));
    return 0;
  }
  return 1;
}

void CKHkDoor::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  Toggle(false);
}

void CKHkDoor::Toggle(bool on) {
  const bool open = (m_u32Flags & (on ? kFlagOpenWhenOn : kFlagOpenWhenOff)) != 0;
  const bool automatic = (m_u32Flags & (on ? kFlagAutoWhenOn : kFlagAutoWhenOff)) != 0;
  m_u32Flags = open ? (m_u32Flags | kFlagOpenWanted) : (m_u32Flags & ~kFlagOpenWanted);
  m_u32Flags = automatic ? (m_u32Flags | kFlagAutomatic) : (m_u32Flags & ~kFlagAutomatic);
  // This happens even if the door was automatic already, so a detector that is occupied now counts
  // as freshly entered and can trigger its action again.
  if (automatic) ResetSensors();
}

void CKHkDoor::AttachSounds(CKObject* object) {
  (void)object;
  CSGMovable* node = DoorNode();
  for (const std::uint32_t index : {kSoundLoop, kSoundStop})
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->AttachTo(node);
}

// ---- life cycle ------------------------------------------------------------------------------------------------

void CKHkDoor::Activate() {
  CKHkMeca::Activate();
  ComputeOpenDirection();
  SetPose((m_u32Flags & kFlagOpenWanted) != 0);
  m_u32Flags &= ~kFlagClosePending;
  CSGMovable* node = DoorNode();
  // The node has to stand at its closed position here. Deactivate puts it back there for this
  // reason: a door left open by 2 would otherwise take that place as closed and open to 4.
  if (const CKMatrix* modelling = node ? node->GetModellingMatrix() : nullptr)
    m_vClosedPosition = CKVector3{modelling->pos.x, modelling->pos.y, modelling->pos.z};
  if (m_pSecondLeaf != nullptr) {
    // The second leaf becomes a sibling of the first. As its child it would be carried along by
    // the first leaf's movement instead of sliding the opposite way. Taking over the door's matrix
    // makes both start from the same closed position.
    if (CSGBranch* parent = m_pSecondLeaf->GetParent()) parent->RemoveChild(m_pSecondLeaf);
    CSGBranch* doorParent = node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node)->GetParent() : nullptr;
    if (doorParent != nullptr) doorParent->AddChild(m_pSecondLeaf);
    if (const CKMatrix* modelling = node ? node->GetModellingMatrix() : nullptr) m_pSecondLeaf->SetMatrix(modelling);
  }
  // Must come after the closed position is taken and before PlaceLeaves, which does nothing while
  // this is false.
  m_bPlaced = true;
  PlaceLeaves();
  if (node && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(false);
  if (m_pSecondLeaf) m_pSecondLeaf->SetFrozen(false);
  ResetSensors();
}

void CKHkDoor::Deactivate() {
  CKHkMeca::Deactivate();
  // The closed position is the door node's own only once an activation has taken it.
  if (!m_bPlaced) return;
  CSGMovable* node = DoorNode();
  // Without the test above, a door never activated would be moved to the zero vector that the
  // closed position starts with.
  SetLocalPosition(node, m_vClosedPosition);
  if (m_pSecondLeaf != nullptr) {
    if (CSGBranch* parent = m_pSecondLeaf->GetParent()) parent->RemoveChild(m_pSecondLeaf);
    // Back under the door node with an identity matrix, the leaf coincides with the first one
    // again and follows it.
    if (node && node->IsKindOf(CSGBranch::kTypeId)) static_cast<CSGBranch*>(node)->AddChild(m_pSecondLeaf);
    m_pSecondLeaf->SetIdentity();
  }
  if (m_pMesh) m_pMesh->SetActive(false);
  if (m_pSecondLeaf) m_pSecondLeaf->SetFrozen(true);
  PlaySound(kSoundLoop, true);
}

void CKHkDoor::OnStart() {
  for (std::uint32_t i = 0; i < kMaxPairs; ++i) SetPairState(i, kNoState);
}

void CKHkDoor::OnRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  // A restart snaps to the pose currently wanted, without end events; it does not go back to the
  // switched-off settings.
  SetPose((m_u32Flags & kFlagOpenWanted) != 0);
  m_u32Flags &= ~kFlagClosePending;
  PlaceLeaves();
  ResetSensors();
}

// ---- the frame -------------------------------------------------------------------------------------------------

void CKHkDoor::Update(CKClock* frame) {
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  if (m_u32Flags & kFlagAutomatic) UpdateSensors();
  if (m_u32Flags & kFlagOpenWanted) {
    if (m_fOpening < m_fMaxOpening) {
      // At rest is still set just on the first frame of a movement, so the effect starts once per
      // opening. A door that turns round while closing has the bit clear already and starts no
      // effect.
      if (m_u32Flags & kFlagAtRest) {
        m_u32Flags &= ~kFlagAtRest;
        if (m_pEffect) {
          SetUpEffect();
          StartEffect();
        }
      }
      PlayLoop();
      // The clamp makes the opening land exactly on the maximum, so the comparison above fails in
      // the next frame and the end steps run. With maximum 2, speed 1 and steps of 0.5, frame 4
      // reaches 2 and frame 5 fires the opened events.
      m_fOpening = std::min(std::max(m_fOpening + dt * m_fSpeed, 0.0f), m_fMaxOpening);
      PlaceLeaves();
      return;
    }
    if (m_u32Flags & kFlagAtRest) return;
    // The mesh goes off and the transitions open here, not when the movement starts, so a
    // half-open door still blocks.
    EnterOpenState();
    m_OpenedList.Fire(this);
    m_u32Flags |= kFlagAtRest;
    PlaySound(kSoundStop, false);
    PlaySound(kSoundLoop, true);
    return;
  }
  if (m_fOpening > 0.0f) {
    m_u32Flags &= ~kFlagAtRest;
    PlayLoop();
    m_fOpening -= dt * m_fSpeed;
    if (m_fOpening <= 0.0f) {
      // Closed: the end events come in the next frame.
      m_fOpening = 0.0f;
      PlaceLeaves();
      return;
    }
    PlaceLeaves();
    // Repeated on each closing frame, since the door may have been fully open in the frame before.
    // A close that finishes in a single step gets this from the next frame instead.
    EnterClosedState();
    return;
  }
  if (m_u32Flags & kFlagAtRest) return;
  EnterClosedState();
  m_ClosedList.Fire(this);
  // Set after firing, so the events, the stop sound and the end of the loop happen once per
  // movement.
  m_u32Flags |= kFlagAtRest;
  PlaySound(kSoundStop, false);
  PlaySound(kSoundLoop, true);
}

// ---- sensors ---------------------------------------------------------------------------------------------------

std::uint32_t CKHkDoor::Combine(std::uint32_t states, std::uint32_t count) {
  // The order matters: each group of three goes from the narrowest set to the widest, and testing
  // the widest first would hide the other two. States 3 and 4 give 4, states 4 and 0 give 0. Pairs
  // on different sides, such as 2 and 3, or a pair without a state give no combination.
  if (AllIn(states, count, Set({kLeftB}))) return 3;
  if (AllIn(states, count, Set({kLeftB, kAIntoB}))) return 4;
  if (AllIn(states, count, Set({kEnteredA, kLeftB, kAIntoB}))) return 0;
  if (AllIn(states, count, Set({kLeftA}))) return 2;
  if (AllIn(states, count, Set({kLeftA, kBIntoA}))) return 5;
  if (AllIn(states, count, Set({kEnteredB, kLeftA, kBIntoA}))) return 1;
  return kNoCombination;
}

void CKHkDoor::ResetSensors() {
  // Storing no combination makes the first real one count as a change, and the first-pass bit lets
  // detectors already occupied count as entered. A pending close is not cleared here; Activate and
  // OnRestart do that themselves.
  m_u32Flags = (m_u32Flags & ~kCombinationMask) | (kNoCombination << kCombinationShift) | kFlagFirstPass;
  for (std::uint32_t i = 0; i < kMaxPairs; ++i) SetPairState(i, kNoState);
}

void CKHkDoor::SetPairState(std::uint32_t pair, std::uint32_t state) {
  const std::uint32_t shift = 3 * pair;
  // The old three bits are cleared before the new ones go in; pair 2 uses bits 6 to 8.
  m_u32SensorStates = (m_u32SensorStates & ~(7u << shift)) | ((state & 7u) << shift);
}

void CKHkDoor::UpdateSensors() {
  const std::uint32_t count = std::min<std::uint32_t>({m_u8PairCount, static_cast<std::uint32_t>(m_DetectorsA.size()),
                                                       static_cast<std::uint32_t>(m_DetectorsB.size())});
  if (count == 0) return;
  const bool firstPass = (m_u32Flags & kFlagFirstPass) != 0;
  // The pairs with both detectors, their states packed in pair order for the combination.
  std::uint32_t packed = 0, used = 0;
  for (std::uint32_t k = count; k-- > 0;) {
    CKDetectorBase* a = m_DetectorsA[k];
    CKDetectorBase* b = m_DetectorsB[k];
    if (a == nullptr || b == nullptr) continue;
    // Inside before this frame's pass.
    const bool wasInA = !firstPass && a->IsInState(CKDetectorBase::kStateInside);
    // Both of these must be read before Detect, which updates the detector states. On a first pass
    // the old states are ignored.
    const bool wasInB = !firstPass && b->IsInState(CKDetectorBase::kStateInside);
    // Both detectors are brought up to date before either is judged, because leaving one is read
    // together with presence in the other.
    a->Detect();
    b->Detect();
    std::uint32_t state = GetPairState(k);
    // A walk through overlapping A and B gives 0 on entering A, stays 0 on entering B, becomes 4
    // on leaving A while inside B, and 3 on leaving B. If both are left in the same frame, the
    // test for B comes last and wins.
    if (wasInA && a->IsInState(CKDetectorBase::kStateLeft))
      state = b->IsInState(CKDetectorBase::kStateInside) ? kAIntoB : kLeftA;
    if (wasInB && b->IsInState(CKDetectorBase::kStateLeft))
      state = a->IsInState(CKDetectorBase::kStateInside) ? kBIntoA : kLeftB;
    // An entry counts only from outside both detectors; stepping from one into the other keeps the
    // state until the first is left.
    if (!wasInA && !wasInB) {
      if (a->IsInState(CKDetectorBase::kStateEntered)) {
        state = kEnteredA;
      } else if (b->IsInState(CKDetectorBase::kStateEntered)) {
        state = kEnteredB;
      } else if (firstPass) {
        if (a->IsInState(CKDetectorBase::kStateInside)) {
          state = kEnteredA;
        } else if (b->IsInState(CKDetectorBase::kStateInside)) {
          state = kEnteredB;
        }
      }
    }
    SetPairState(k, state);
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    if (m_DetectorsA[k] == nullptr || m_DetectorsB[k] == nullptr) continue;
    // Incomplete pairs are squeezed out, so they cannot block a combination. If pair 1 lacks a
    // detector, the state of pair 2 lands in bits 3 to 5.
    packed |= GetPairState(k) << (3 * used++);
  }
  if (used == 0) return;

  const std::uint32_t d = Combine(packed, used);
  // Actions are taken on a change, not while a pattern lasts, so a message can override the
  // sensors until the pattern changes.
  if (d != GetCombination()) {
    if (d != kNoCombination) {
      // With an action word of 4, combination 0 reads 0 (open) and combination 1 reads 4 >> 2 = 1
      // (close).
      const std::uint32_t action = (m_u16Actions >> (2 * d)) & 3u;
      if (action == kActionOpen) {
        // Opening also cancels a close that is still waiting for the hero to move away.
        m_u32Flags = (m_u32Flags | kFlagOpenWanted) & ~kFlagClosePending;
      } else if (action == kActionClose) {
        m_u32Flags |= kFlagClosePending;
      }
      PC_LOG(Debug, kDoorLog, "door: combination %u, action %u", d, action);
    }
    // No combination is recorded too, so the same pattern acts again when it returns after a gap.
    m_u32Flags = (m_u32Flags & ~kCombinationMask) | (d << kCombinationShift);
  }
  // Outside the change test because a close may wait many frames after the combination that asked
  // for it.
  if ((m_u32Flags & kFlagClosePending) && IsHeroFarEnough())
    m_u32Flags &= ~(kFlagOpenWanted | kFlagClosePending);
  m_u32Flags &= ~kFlagFirstPass;
}

bool CKHkDoor::IsHeroFarEnough() const {
  CSGMovable* door = DoorNode();
  if (door == nullptr) return true;
  // The game manager answers the current hero's node through its hero team.
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  CKObject* heroNode =
      manager && manager->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(manager)->GetCurrentHeroNode() : nullptr;
  // Nobody to shut the door on.
  if (heroNode == nullptr || !heroNode->IsKindOf(CSGMovable::kTypeId)) return true;
  const CKVector3 hero = *static_cast<CSGMovable*>(heroNode)->GetWorldPosition();
  // With the camera 3 and 4 away from the hero in x and z, the reach is 0.5 + 5 = 5.5: a door 5
  // away stays open, one 6 away may close.
  float reach = 0.5f;
  if (const CKSrvCamera* camera = CKSrvCamera::Get()) {
    const float ex = camera->m_vShownEye.x - hero.x, ez = camera->m_vShownEye.z - hero.z;
    reach += std::sqrt(ex * ex + ez * ez);
  }
  const CKVector3 at = *door->GetWorldPosition();
  const float dx = at.x - hero.x, dz = at.z - hero.z;
  // The two single-axis tests are shortcuts; either one being true already implies the squared
  // distance test.
  return std::fabs(dx) > reach || std::fabs(dz) > reach || dx * dx + dz * dz > reach * reach;
}

// ---- pose ------------------------------------------------------------------------------------------------------

CSGMovable* CKHkDoor::DoorNode() const {
  return m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
}

void CKHkDoor::ComputeOpenDirection() {
  const CSGMovable* node = DoorNode();
  const CKMatrix* modelling = node ? node->GetModellingMatrix() : nullptr;
  if (modelling == nullptr) return;
  const std::uint32_t axis = (m_u32Flags & kAxisMask) >> kAxisShift;
  if (axis >= 6) return;
  // Axis 3 picks the up row with sign -1. The row keeps any scale of the matrix, so the maximum
  // opening is measured in row lengths.
  const GfxV3d& row = axis < 2 ? modelling->right : axis < 4 ? modelling->up : modelling->at;
  const float sign = (axis & 1u) ? -1.0f : 1.0f;
  m_vOpenDirection = CKVector3{sign * row.x, sign * row.y, sign * row.z};
}

// Moves no leaf: callers that want the change seen must call PlaceLeaves afterwards.
void CKHkDoor::SetPose(bool open) {
  if (open) {
    m_fOpening = m_fMaxOpening;
    EnterOpenState();
  } else {
    m_fOpening = 0.0f;
    EnterClosedState();
  }
  m_u32Flags |= kFlagAtRest;
}

void CKHkDoor::EnterOpenState() {
  for (CKPFGraphTransition* transition : m_apTransitions)
    if (transition) transition->m_u32Flags |= CKPFGraphTransition::kOpen;
  if (m_pMesh) m_pMesh->SetActive(false);
}

void CKHkDoor::EnterClosedState() {
  for (CKPFGraphTransition* transition : m_apTransitions)
    if (transition) transition->m_u32Flags &= ~CKPFGraphTransition::kOpen;
  if (m_pMesh) m_pMesh->SetActive(true);
}

void CKHkDoor::PlaceLeaves() {
  // Before the first activation the closed position is not the node's: nothing moves.
  if (!m_bPlaced) return;
  SetLocalPosition(DoorNode(), Along(m_vClosedPosition, m_vOpenDirection, m_fOpening));
  // The door's closed position is valid for this leaf because Activate gave both the same parent
  // and matrix. A one-leaf door passes null, which SetLocalPosition ignores.
  SetLocalPosition(m_pSecondLeaf, Along(m_vClosedPosition, m_vOpenDirection, -m_fOpening));
}

void CKHkDoor::StartEffect() {
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr || m_pEffect == nullptr) return;
  // SetUpEffect has to come first, so that the request finds the target and placement already set.
  fx->RequestFx(m_pEffect, this);
}

void CKHkDoor::SetUpEffect() {
  // A particles effect hangs on the door node, effect height above it, for one particle life.
  if (!m_pEffect->IsKindOf(CKParticlesEffectFxData::kTypeId)) return;
  // The type test above makes this cast valid; effects of other types are requested with their
  // data unchanged.
  auto* particles = static_cast<CKParticlesEffectFxData*>(m_pEffect);
  particles->AddOptions(kParticlesFxAttach | kParticlesFxOneLife);
  particles->SetTarget(DoorNode());
  particles->SetPlacementPosition(CKVector3(0.0f, m_fEffectHeight, 0.0f));
}

void CKHkDoor::PlayLoop() {
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundLoop) : nullptr;
  // Update calls this on each moving frame; the playing test keeps the loop from restarting every
  // time.
  if (sound == nullptr || sound->IsPlaying()) return;
  sound->SetLoop(true);
  sound->Play(0.0f);
}

void CKHkDoor::PlaySound(std::uint32_t index, bool stop) {
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr;
  if (sound == nullptr) return;
  if (stop) {
    sound->Stop(false);
  } else {
    sound->Play(0.0f);
  }
}
