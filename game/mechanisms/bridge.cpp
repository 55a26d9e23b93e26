/*
 * Runs a bridge that slides out segment by segment, unfolds a piece after each one and finally
 * raises its last segment; closing runs the steps backwards. Messages choose a target through
 * NextState, while Update calls the current state's handler once a frame and switches when it
 * answers another state. The handlers share m_u8Segment, the segment being worked on, and
 * m_fHeight, the last segment's height. Two derived kinds supply the piece motion: wings that
 * turn, or pieces driven by a spring. While the bridge closes, heroes held in the carried slots
 * are walked to the exit area.
 */
#include "game/mechanisms/bridge.h"

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/zone_managers.h"
#include "input_logic/bind_request.h"
#include "physics/collision/collision_object.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kBridgeLog = "meca";
// Shared by both bridge kinds and raised by each Load that gets past the base record, whatever the
// mode, so a log line can tell bridges apart.
std::uint32_t g_u32BridgeCount = 0;

// Replaces only the translation: the node's modelling matrix is copied, its position overwritten
// and the result handed back, so any rotation stays. A null node or one without a matrix is
// skipped, which lets callers pass unset table entries.
void BridgeSetLocalPosition(CSGMovable* node, const CKVector3& position) {
  const CKMatrix* modelling = node ? node->GetModellingMatrix() : nullptr;
  if (modelling == nullptr) return;
  CKMatrix matrix = *modelling;
  SetMatrixPos(&matrix, &position);
  node->SetMatrix(&matrix);
}

// A reference through the stream's reader (typed), 4 bytes at least.
template <class T>
bool BridgeReadRef(CKStream* stream, T** field) {
  return stream->ReadObjectRef(field) >= 4;
}

}  // namespace

// ---- record ----------------------------------------------------------------------------------------------------------

CKHkBridge::CKHkBridge() {
  // The table is filled from the start: a message before the play start switches states too.
  FillHandlers();
  m_Switch.m_ppHandlers = m_apHandlers;
  // No state is current yet. Update skips an index of kStateCount or more, so nothing runs until a
  // start pose or a message picks a state.
  m_Switch.m_u8Current = kNoState;
  m_Switch.m_u8Count = kNoState;
}

// Reads the record strictly in stream order. Both counts are checked before their tables are
// allocated, and a failed read leaves the affected counts at 0, so later loops over segments and
// pieces do nothing. Modes other than kModeLevel only set up the state switch.
std::int32_t CKHkBridge::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  m_u32LogIndex = g_u32BridgeCount++;
  m_Switch.m_ppHandlers = m_apHandlers;
  m_Switch.m_u8Current = kNoState;
  m_Switch.m_u8Count = kStateCount;
  if (mode != kModeLevel) return 1;
  bool ok = stream->ReadValue(&m_u8SegmentCount);
  // Zero is refused because the code addresses the last segment as count - 1, which in eight bits
  // would wrap from 0 to 255.
  if (ok && m_u8SegmentCount == 0) {
    PC_LOG(Error, kBridgeLog, "bridge: no segment at %d (the last segment is addressed)", stream->Tell());
    return 0;
  }
  // Each segment takes three references of at least 4 bytes, so 12 bytes: 5 segments need 60 bytes
  // left in the record.
  if (ok && static_cast<std::int64_t>(m_u8SegmentCount) * 12 > stream->GetRemaining()) {
    PC_LOG(Error, kBridgeLog, "bridge: %u segments do not fit the record at %d", m_u8SegmentCount, stream->Tell());
    m_u8SegmentCount = 0;
    return 0;
  }
  m_SegmentGrounds.assign(m_u8SegmentCount, nullptr);
  m_SegmentNodes.assign(m_u8SegmentCount, nullptr);
  m_SecondMeshes.assign(m_u8SegmentCount, nullptr);
  for (std::uint32_t i = 0; ok && i < m_u8SegmentCount; ++i)
    ok = BridgeReadRef(stream, &m_SegmentGrounds[i]) && BridgeReadRef(stream, &m_SegmentNodes[i]) &&
         BridgeReadRef(stream, &m_SecondMeshes[i]);
  ok = ok && stream->ReadValue(&m_fSegmentLength) && stream->ReadValue(&m_fLoweredHeight) &&
       stream->ReadValue(&m_fRaisedHeight) && stream->ReadValue(&m_fSlideSpeed) &&
       stream->ReadValue(&m_fSlideAcceleration) && stream->ReadValue(&m_u32PieceCount);
  if (ok && !PieceCountFits(m_u32PieceCount, m_u8SegmentCount)) {
    PC_LOG(Error, kBridgeLog, "bridge: %u pieces for %u segments at %d", m_u32PieceCount, m_u8SegmentCount,
           stream->Tell());
    m_u32PieceCount = 0;
    return 0;
  }
  // Two references of at least 4 bytes make 8 per piece. The product is taken in 64 bits because
  // 0x20000000 pieces times 8 would wrap to 0 in 32 bits and pass the test.
  if (ok && static_cast<std::int64_t>(m_u32PieceCount) * 8 > stream->GetRemaining()) {
    PC_LOG(Error, kBridgeLog, "bridge: %u pieces do not fit the record at %d", m_u32PieceCount, stream->Tell());
    m_u32PieceCount = 0;
    return 0;
  }
  m_PieceMeshes.assign(ok ? m_u32PieceCount : 0, nullptr);
  m_PieceNodes.assign(ok ? m_u32PieceCount : 0, nullptr);
  for (std::uint32_t i = 0; ok && i < m_u32PieceCount; ++i)
    ok = BridgeReadRef(stream, &m_PieceMeshes[i]) && BridgeReadRef(stream, &m_PieceNodes[i]);
  // The record stores the lists in the order 0, 2, 1. Reading them by rising index would swap the
  // contents of the last two.
  ok = ok && BridgeReadRef(stream, &m_pSounds) && m_aLists[0].Load(stream, mode) == 1 &&
       m_aLists[2].Load(stream, mode) == 1 && m_aLists[1].Load(stream, mode) == 1 &&
       stream->ReadValue(&m_u8LockAfterExtending) && stream->ReadValue(&m_u8Locked) &&
       stream->ReadValue(&m_fHeightRate);
  for (CKPFGraphTransition*& transition : m_apTransitions) ok = ok && BridgeReadRef(stream, &transition);
  ok = ok && stream->ReadValue(&m_u8NotifyTeam);
  if (!ok) {
    PC_LOG(Error, kBridgeLog, "bridge: record ends early at %d", stream->Tell());
    m_u8SegmentCount = 0;
    m_u32PieceCount = 0;
    return 0;
  }
  return 1;
}

// Empties the tables and asks for their memory back. The counts go to 0 with them, since the pose
// and refresh loops index the tables by count alone. Two loops are needed because the collision
// tables and node tables have different element types.
void CKHkBridge::ReleaseData() {
  CKHkMeca::Clear();
  for (auto* table : {&m_SegmentGrounds, &m_SecondMeshes, &m_PieceMeshes}) {
    table->clear();
    table->shrink_to_fit();
  }
  for (auto* table : {&m_SegmentNodes, &m_PieceNodes}) {
    table->clear();
    table->shrink_to_fit();
  }
  m_u8SegmentCount = 0;
  m_u32PieceCount = 0;
}

// ---- messages, command, condition -----------------------------------------------------------------------------------

std::int32_t CKHkBridge::HandleMessage(std::uint16_t messageId, void* payload) {
  // Only the hero messages carry an object: the others come from triggers too, whose payload is
  // their action's argument.
  const auto payloadHero = [payload]() -> CKHkHero* {
    CKBase* base = static_cast<CKBase*>(payload);
    return base && base->IsKindOf(CKHkHero::kTypeId) ? static_cast<CKHkHero*>(base) : nullptr;
  };
  // Answers 0 for a message that was handled and 1 for one that was not, including a use by a hero
  // who is already carried or finds no free slot.
  switch (messageId) {
    case kMsgUse: {
      CKHkHero* hero = payloadHero();
      if (hero == nullptr || !AddHero(hero)) return 1;
      TakeHero(hero);
      return 0;
    }
    case kMsgRelease: {
      CKHkHero* hero = payloadHero();
      // A null hero skips the loop; otherwise it would match an empty slot.
      for (std::uint32_t i = 0; hero && i < kCarried; ++i)
        if (m_apCarried[i] == hero) {
          ReleaseHero(i);
          return 0;
        }
      return 1;
    }
    case kMsgOpen:
    case kMsgOpenSteps:
      // The lock stops only requests made by message. A bridge already moving goes on, because the
      // switches made in Update do not look at it.
      if (!m_u8Locked) SwitchTo(nullptr, NextState(kOpen));
      NotifyMoving();
      // Step mode makes the bridge pause after the segment in progress, and entering the pause
      // clears it. With 3 segments, the first such message ends paused with segment 1 next; a
      // plain open then runs to the end.
      if (messageId == kMsgOpenSteps) m_u8StepMode = 1;
      return 0;
    case kMsgClose:
      if (!m_u8Locked) SwitchTo(nullptr, NextState(kClose));
      return 0;
    case kMsgToggle:
      if (!m_u8Locked) {
        // The state reached decides what the team hears: only kExtending counts as moving, so a
        // toggle that turns kLowering into kRaising takes the stopped branch.
        SwitchTo(nullptr, NextState(kToggleRequest));
        if (GetState() == kExtending)
          NotifyMoving();
        else
          NotifyStopped();
      }
      return 0;
    default:
      return 1;
  }
}

// Sets the pose for the next start instead of moving the bridge now. Clearing m_u8StartApplied
// makes the next Activate apply it. The argument is inverted: record[1] of 0 starts the bridge
// extended, any other value retracted.
std::int32_t CKHkBridge::ExecuteCommand(void* command) {
  if (command == nullptr) return 0;
  const std::uint32_t* record = static_cast<const std::uint32_t*>(command);
  if (record[0] != kCommandToggle) return 0;
  m_u8StartApplied = 0;
  m_u8StartExtended = record[1] == 0 ? 1 : 0;
  return 1;
}

// Argument 0 returns the bridge to a retracted start, to be applied by the next Activate. The
// answer is false in either case.
bool CKHkBridge::ResetStartPose(std::uint32_t argument) {
  if (argument == 0) {
    m_u8StartApplied = 0;
    m_u8StartExtended = 0;
  }
  return false;
}

// Answers 0 once the getter is bound and 1 when the request is not this bridge's, so a non-zero
// flag, a null request or another condition id leaves the request untouched.
std::int32_t CKHkBridge::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr || request->m_u32ConditionId != kCondExtended) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkBridge::IsExtended));
  return 0;
}

void CKHkBridge::AttachSounds(CKObject* object) {
  (void)object;
  // The three sounds follow the bridge's own node; the object passed in is ignored. A node that is
  // no CSGMovable is treated as null.
  CSGMovable* node = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
  for (std::uint32_t index : {0u, 1u, 2u})
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->AttachTo(node);
}

// ---- the state machine --------------------------------------------------------------------------------------------------

void CKHkBridge::SwitchTo(CKClock* frame, std::uint8_t state) { SetFrameState(&m_Switch, this, frame, state); }

// Maps a request to the state to enter next, with side effects: opening lets go of carried heroes,
// closing shuts path transitions. It must therefore be called only when the switch is really made.
// A state with no move for the request answers itself.
std::uint8_t CKHkBridge::NextState(std::uint8_t request) {
  const std::uint8_t current = GetState();
  if (request == kOpen || request == kToggleRequest) {
    std::uint8_t answer = current;
    // Opening reverses a closing bridge at the matching step: kRetracting goes to kExtending,
    // kLowering to kRaising and kFolding to kUnfolding.
    if (current == kRetracted || current == kRetracting || current == kPaused) {
      ReleaseAllHeroes();
      answer = kExtending;
    } else if (current == kLowering) {
      ReleaseAllHeroes();
      answer = kRaising;
    } else if (current == kFolding) {
      ReleaseAllHeroes();
      answer = kUnfolding;
    }
    // A toggle opens if it can and closes otherwise. From kPaused it answers kExtending here; from
    // kExtended the answer is unchanged, so it falls through and becomes kLowering.
    if (request == kOpen || answer != current) return answer;
  }
  // Closing shuts these transitions at once, before the bridge moves. Transition 1 is left out:
  // ExitPoint takes the heroes' way off from it, and PoseRetracted shuts it at the end.
  for (std::uint32_t i : {0u, 2u, 3u})
    if (m_apTransitions[i]) m_apTransitions[i]->m_u32Flags &= ~CKPFGraphTransition::kOpen;
  switch (current) {
    case kExtending:
      return kRetracting;
    case kExtended:
    case kRaising:
    case kPaused:
      return kLowering;
    case kUnfolding:
      return kFolding;
    default:
      return current;
  }
}

void CKHkBridge::FillHandlers() {
  m_apHandlers[kRetracted] = &Dispatch<&CKHkBridge::StateRetracted>;
  m_apHandlers[kExtending] = &Dispatch<&CKHkBridge::StateExtending>;
  m_apHandlers[kExtended] = &Dispatch<&CKHkBridge::StateExtended>;
  // Piece motion belongs to the derived bridge, so this entry calls through the object when the
  // state runs. Filling the table in the constructor only stores the function and calls no piece
  // method.
  m_apHandlers[kUnfolding] = [](void* owner, CKClock* frame, std::uint8_t event, std::uint8_t state) {
    return static_cast<CKHkBridge*>(owner)->UnfoldPiece(frame, event, state);
  };
  m_apHandlers[kRaising] = &Dispatch<&CKHkBridge::StateRaising>;
  m_apHandlers[kLowering] = &Dispatch<&CKHkBridge::StateLowering>;
  m_apHandlers[kFolding] = [](void* owner, CKClock* frame, std::uint8_t event, std::uint8_t state) {
    return static_cast<CKHkBridge*>(owner)->FoldPiece(frame, event, state);
  };
  m_apHandlers[kRetracting] = &Dispatch<&CKHkBridge::StateRetracting>;
  m_apHandlers[kPaused] = &Dispatch<&CKHkBridge::StatePaused>;
}

void CKHkBridge::OnStart() {
  FillHandlers();
  m_Switch.m_ppHandlers = m_apHandlers;
  m_Switch.m_u8Count = kStateCount;
  // The slots are simply emptied, without the release calls ReleaseHero makes.
  std::fill(std::begin(m_apCarried), std::end(m_apCarried), nullptr);
  // Starts as if a moving message were outstanding, so that the first NotifyStopped, for instance
  // on entering kRetracted, reaches the team.
  m_u8Notified = 1;
}

// Puts the bridge in its configured start state. m_u8StartApplied then tells later activations to
// restore the pose from the current state instead of starting over.
void CKHkBridge::ApplyStartPose() {
  if (!m_u8StartExtended) {
    PoseRetracted();
    SwitchTo(nullptr, kRetracted);
  } else {
    PoseExtended();
    SwitchTo(nullptr, kExtended);
  }
  m_u8StartApplied = 1;
}

void CKHkBridge::OnRestart() {
  if (OwnerOff()) return;
  // Heroes go first, so none stays attached to segments that jump to the start pose.
  ReleaseAllHeroes();
  ApplyStartPose();
}

void CKHkBridge::Activate() {
  CKHkMeca::Activate();
  if (m_u8StartApplied) {
    // Any state but kExtended gets the retracted pose here; the state itself is not changed.
    if (GetState() == kExtended)
      PoseExtended();
    else
      PoseRetracted();
  } else {
    ApplyStartPose();
  }
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pNode)->SetFrozen(false);
}

void CKHkBridge::Deactivate() {
  CKHkMeca::Deactivate();
  ReleaseAllHeroes();
}

// Runs one update of the current state and makes the switch it asks for. The checks below read the
// state again, so a bridge that begins retracting in this frame already collects followers and
// refreshes its meshes.
void CKHkBridge::Update(CKClock* frame) {
  const std::uint8_t current = GetState();
  if (current < kStateCount && m_apHandlers[current]) {
    const std::uint8_t next = m_apHandlers[current](this, frame, kStateUpdate, current);
    if (next != current) SwitchTo(frame, next);
  }
  if (GetState() == kRetracting) TakeFollowers();
  if (GetState() == kExtending || GetState() == kRetracting) RefreshMeshes();
}

// Marks the segments' collision objects as moved after their nodes slid. An object already marked
// is skipped, so it is not made to follow its node twice; inactive ones get the mark but do not
// follow yet.
void CKHkBridge::RefreshMeshes() {
  for (std::uint32_t i = 0; i < m_u8SegmentCount; ++i)
    for (CKCollisionObject* object : {m_SecondMeshes[i], m_SegmentGrounds[i]}) {
      if (object == nullptr || (object->m_u16Flags & kCollisionMoved)) continue;
      object->m_u16Flags |= kCollisionMoved;
      if (object->m_u16Flags & kCollisionActive) object->FollowNode();
    }
}

// ---- helpers ---------------------------------------------------------------------------------------------------------------

void CKHkBridge::PlaySound(std::uint32_t index, float pitch, float volume) {
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr;
  if (sound == nullptr) return;
  // A negative volume and a pitch of 0 or less mean "leave as it is", which is why callers pass
  // -1.
  if (volume >= 0.0f) sound->SetVolume(volume);
  if (pitch > 0.0f) sound->SetPitch(pitch);
  sound->Play(0.0f);
}

// Calls SetActive only on a real change, so handlers can ask for the same value every frame at no
// cost.
void CKHkBridge::SetMeshActive(CKCollisionObject* object, bool on) {
  if (object && ((object->m_u16Flags & kCollisionActive) != 0) != on) object->SetActive(on);
}

CSGMovable* CKHkBridge::LastSegmentNode() const {
  return m_u8SegmentCount > 0 && m_u8SegmentCount <= m_SegmentNodes.size() ? m_SegmentNodes[m_u8SegmentCount - 1]
                                                                           : nullptr;
}

void CKHkBridge::PlaceSegment(std::uint32_t index, float slide) {
  if (index >= m_u8SegmentCount) return;
  // Only the last segment carries the raised or lowered height. With 3 segments, index 2 gets
  // m_fHeight and indices 0 and 1 stay at 0.
  const float y = index + 1u == m_u8SegmentCount ? m_fHeight : 0.0f;
  BridgeSetLocalPosition(m_SegmentNodes[index], CKVector3{0.0f, y, slide});
}

// ---- state handlers --------------------------------------------------------------------------------------------------------

std::uint8_t CKHkBridge::StateRetracted(CKClock* frame, std::uint8_t event, std::uint8_t state) {
  (void)frame;
  (void)state;
  if (event == kStateEnter) {
    PoseRetracted();
    NotifyStopped();
  } else if (event == kStateLeave) {
    // Opening from the retracted state begins with the first segment.
    m_u8Segment = 0;
  }
  return kRetracted;
}

// Slides the current segment from 0 to m_fSegmentLength. Its ground is active during the slide,
// its second mesh only from the end of it; then the piece unfolds. A missing frame counts as a
// step of 0.
std::uint8_t CKHkBridge::StateExtending(CKClock* frame, std::uint8_t event, std::uint8_t state) {
  (void)state;
  if (event == kStateEnter) {
    m_Ramp = CKAccelRamp{m_fSegmentLength, m_fSlideSpeed, 0.0f, m_fSlideAcceleration, 0.0f};
    if (m_u8Segment < m_u8SegmentCount) PlaySound(1, 1.6f, 0.65f);
    return kExtending;
  }
  if (event == kStateLeave) {
    // Set on every way out of this state, so already after the first segment. The remaining
    // segments still come out, since only messages respect the lock.
    if (m_u8LockAfterExtending) m_u8Locked = 1;
    return kExtending;
  }
  if (m_u8Segment >= m_u8SegmentCount) return kExtending;
  SetMeshActive(m_SegmentGrounds[m_u8Segment], true);
  const float value = m_Ramp.Step(frame ? frame->GetStep(0) : 0.0f);
  PlaceSegment(m_u8Segment, value);
  if (value >= m_fSegmentLength) {
    SetMeshActive(m_SecondMeshes[m_u8Segment], true);
    return kUnfolding;
  }
  return kExtending;
}

std::uint8_t CKHkBridge::StateExtended(CKClock* frame, std::uint8_t event, std::uint8_t state) {
  (void)frame;
  (void)state;
  if (event == kStateEnter) PoseExtended();
  // Closing starts at the far end, so folding and retracting begin with the last segment.
  if (event == kStateLeave) m_u8Segment = static_cast<std::uint8_t>(m_u8SegmentCount - 1);
  return kExtended;
}

std::uint8_t CKHkBridge::StateRaising(CKClock* frame, std::uint8_t event, std::uint8_t state) {
  (void)state;
  if (event == kStateEnter) {
    // Unfolding has counted one past the end by now. Stepping back to the last segment lets a
    // reversal into kLowering and kFolding address a real one.
    m_u8Segment = static_cast<std::uint8_t>(m_u8SegmentCount - 1);
    return kRaising;
  }
  if (event == kStateLeave) {
    // Also set when the raise is broken off by a close; leaving kLowering clears it again.
    m_u8FullyOpen = 1;
    NotifyStopped();
    return kRaising;
  }
  if (m_fHeight < m_fRaisedHeight) {
    // Clamped to the raised height. At rate 2 and a step of 0.02 the segment climbs 0.04 an
    // update. The update that arrives still answers kRaising; the next one fires the list and
    // answers kExtended.
    m_fHeight = std::min(m_fRaisedHeight, m_fHeight + (frame ? frame->GetStep(0) : 0.0f) * m_fHeightRate);
    BridgeSetLocalPosition(LastSegmentNode(), CKVector3{0.0f, m_fHeight, m_fSegmentLength});
    return kRaising;
  }
  m_aLists[0].Fire(this);
  PC_LOG(Info, kBridgeLog, "bridge %u: extended", m_u32LogIndex);
  PlaySound(2, 1.45f, -1.0f);
  return kExtended;
}

std::uint8_t CKHkBridge::StateLowering(CKClock* frame, std::uint8_t event, std::uint8_t state) {
  (void)state;
  // Runs for the enter and leave events too, so a hero who has left the bridge is dealt with even
  // when a message makes the switch and there is no frame.
  MoveHeroesOff(frame);
  if (event == kStateEnter) {
    PlaySound(2, 1.45f, -1.0f);
    return kLowering;
  }
  if (event == kStateLeave) {
    m_u8FullyOpen = 0;
    return kLowering;
  }
  // A bridge already at the lowered height goes to kFolding on its first update.
  if (m_fHeight > m_fLoweredHeight) {
    m_fHeight = std::max(m_fLoweredHeight, m_fHeight - (frame ? frame->GetStep(0) : 0.0f) * m_fHeightRate);
    BridgeSetLocalPosition(LastSegmentNode(), CKVector3{0.0f, m_fHeight, m_fSegmentLength});
    return kLowering;
  }
  return kFolding;
}

// Slides the current segment back to 0, then hands over to the piece of the one before. With 2
// segments the order is fold 1, retract 1, fold 0, retract 0, then kRetracted.
std::uint8_t CKHkBridge::StateRetracting(CKClock* frame, std::uint8_t event, std::uint8_t state) {
  (void)state;
  MoveHeroesOff(frame);
  if (event == kStateEnter) {
    // The reverse of the ramp in StateExtending: target 0, starting from the full segment length.
    m_Ramp = CKAccelRamp{0.0f, m_fSlideSpeed, 0.0f, m_fSlideAcceleration, m_fSegmentLength};
    if (m_u8Segment < m_u8SegmentCount) PlaySound(1, 1.6f, 0.65f);
    return kRetracting;
  }
  if (event == kStateLeave) {
    // Happens after every segment, not just the last; TakeFollowers can pick up heroes again
    // during the next slide.
    ReleaseAllHeroes();
    return kRetracting;
  }
  if (m_u8Segment >= m_u8SegmentCount) return kRetracted;
  CKCollisionObject* ground = m_SegmentGrounds[m_u8Segment];
  // The ground can be off here, for instance when Activate applied the retracted pose in the
  // middle of a retraction. It must carry heroes while it slides.
  if (ground && !(ground->m_u16Flags & kCollisionActive)) {
    SetMeshActive(ground, true);
    SetMeshActive(m_SecondMeshes[m_u8Segment], true);
  }
  const float value = m_Ramp.Step(frame ? frame->GetStep(0) : 0.0f);
  PlaceSegment(m_u8Segment, value);
  if (value <= 0.0f) {
    SetMeshActive(ground, false);
    SetMeshActive(m_SecondMeshes[m_u8Segment], false);
    if (m_u8Segment > 0) {
      --m_u8Segment;
      return kFolding;
    }
    return kRetracted;
  }
  return kRetracting;
}

std::uint8_t CKHkBridge::StatePaused(CKClock* frame, std::uint8_t event, std::uint8_t state) {
  (void)frame;
  (void)state;
  // Waits for the next message: the updates answer kPaused forever.
  if (event == kStateEnter) {
    NotifyStopped();
    m_u8StepMode = 0;
  }
  return kPaused;
}

// ---- poses ---------------------------------------------------------------------------------------------------------------

void CKHkBridge::PoseRetracted() {
  m_u8FullyOpen = 0;
  m_fHeight = m_fLoweredHeight;
  m_u8StepMode = 0;
  for (std::uint32_t i = 0; i < m_u8SegmentCount; ++i) {
    BridgeSetLocalPosition(m_SegmentNodes[i], CKVector3{0.0f, 0.0f, 0.0f});
    if (!OwnerOff()) {
      SetMeshActive(m_SegmentGrounds[i], false);
      SetMeshActive(m_SecondMeshes[i], false);
    }
  }
  // The loop has put every segment at height 0; the last one needs its lowered height on top of
  // that.
  if (m_u8SegmentCount > 0)
    BridgeSetLocalPosition(LastSegmentNode(), CKVector3{0.0f, m_fLoweredHeight, 0.0f});
  PosePiecesRetracted();
  for (CKPFGraphTransition* transition : m_apTransitions)
    if (transition) transition->m_u32Flags &= ~CKPFGraphTransition::kOpen;
}

void CKHkBridge::PoseExtended() {
  m_u8FullyOpen = 1;
  m_fHeight = m_fRaisedHeight;
  m_u8StepMode = 0;
  for (std::uint32_t i = 0; i < m_u8SegmentCount; ++i) {
    BridgeSetLocalPosition(m_SegmentNodes[i], CKVector3{0.0f, 0.0f, m_fSegmentLength});
    if (!OwnerOff()) {
      SetMeshActive(m_SegmentGrounds[i], true);
      SetMeshActive(m_SecondMeshes[i], true);
    }
  }
  if (m_u8SegmentCount > 0)
    BridgeSetLocalPosition(LastSegmentNode(),
                           CKVector3{0.0f, m_fRaisedHeight, m_fSegmentLength});
  PosePiecesExtended();
  // Path transitions open only with the complete pose, so paths do not lead over a bridge that is
  // still coming out.
  for (CKPFGraphTransition* transition : m_apTransitions)
    if (transition) transition->m_u32Flags |= CKPFGraphTransition::kOpen;
}

// ---- carried heroes ----------------------------------------------------------------------------------------------------------

bool CKHkBridge::AddHero(CKHkHero* hero) {
  if (std::find(std::begin(m_apCarried), std::end(m_apCarried), hero) != std::end(m_apCarried)) return false;
  for (CKHkHero*& slot : m_apCarried)
    if (slot == nullptr) {
      slot = hero;
      return true;
    }
  return false;
}

// The exit is the centre of the exit box of transition 1's first passage, snapped to the ground if
// path finding is there. A box from (0, 0, 4) to (2, 1, 8) gives (1, 0.5, 6) before snapping. On
// false the output is not written.
bool CKHkBridge::ExitPoint(CKVector3* out) const {
  const CKPFGraphTransition* transition = m_apTransitions[1];
  if (transition == nullptr || transition->m_pPassages == nullptr || transition->m_u32PassageCount == 0) return false;
  const CKBox& box = transition->m_pPassages[0].m_ExitBox;
  CKPFPosition position;
  position.m_vPoint = CKVector3{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                (box.min.z + box.max.z) * 0.5f};
  if (CKSrvPathFinding* service = CKSrvPathFinding::Get()) service->SnapToGround(&position);
  *out = position.m_vPoint;
  return true;
}

// Takes control of a hero and starts his walk to the exit. He must already be in a slot through
// AddHero, because MoveHeroesOff and ReleaseHero find him only there.
void CKHkBridge::TakeHero(CKHkHero* hero) {
  CKVector3 exit;
  if (!ExitPoint(&exit)) {
    // Without an exit area there is nowhere to walk the hero to: it is let go at once.
    for (std::uint32_t i = 0; i < kCarried; ++i)
      if (m_apCarried[i] == hero) m_apCarried[i] = nullptr;
    return;
  }
  hero->AttachToObject(this, 2);
  hero->SetInvulnerable(true);
  hero->SetObjectSteersHero(true);
  const CKVector3* p = hero->GetPosition();
  const CKVector3 from = p ? *p : exit;
  CKVector3 direction{exit.x - from.x, exit.y - from.y, exit.z - from.z};
  NormalizeVector3(&direction);
  // A hero standing on the first segment's ground is put down again where he is, facing the exit,
  // with the hold lasting just for that call. The null test keeps an unset ground from matching a
  // hero with no support.
  if (m_u8SegmentCount > 0 && hero->GetSupportingObject() == m_SegmentGrounds[0] && m_SegmentGrounds[0] != nullptr) {
    hero->SetObjectHoldsHero(true, nullptr, nullptr);
    hero->PlaceAt(from, direction);
    hero->SetObjectHoldsHero(false, nullptr, nullptr);
  }
  hero->StartObjectMove(exit, direction, kWalkTimeout, true, false);
}

void CKHkBridge::TryTakeHero(CKHkHero* hero) {
  // The attach check comes first, so a hero who cannot be attached never fills a slot.
  if (hero->CanAttachTo(this, 2) && AddHero(hero)) TakeHero(hero);
}

void CKHkBridge::TakeFollowers() {
  CKGrpHero* team = ZoneHeroTeam();
  // Without a team this is null, which also keeps the loop from touching the team pointer.
  CKHkHero** followers = team ? team->GetFollowers() : nullptr;
  for (std::uint8_t i = 0; followers && i < team->GetFollowerCount(); ++i) {
    CKHkHero* hero = followers[i];
    // The null test matters: unset mesh entries are null too, and OwnsMesh would find them.
    if (hero && hero->GetGroundObject() && OwnsMesh(hero->GetGroundObject())) TryTakeHero(hero);
  }
}

// Advances each carried hero's walk. One who is on the bridge's meshes or not airborne keeps
// walking and is released on arrival. One who is airborne and off the meshes is placed at the exit
// at once and released.
void CKHkBridge::MoveHeroesOff(CKClock* frame) {
  for (std::uint32_t i = 0; i < kCarried; ++i) {
    CKHkHero* hero = m_apCarried[i];
    if (hero == nullptr) continue;
    if ((hero->GetGroundObject() && OwnsMesh(hero->GetGroundObject())) || !hero->IsAirborne()) {
      // A switch made by a message has no frame to step the walk with: it goes on next frame.
      if (frame != nullptr && hero->UpdateObjectMove(frame, nullptr)) ReleaseHero(i);
    } else {
      CKVector3 exit;
      if (ExitPoint(&exit)) hero->PlaceAt(exit, *hero->GetFacingDirection());
      ReleaseHero(i);
    }
  }
}

// Undoes what TakeHero set and frees the slot. An empty slot is ignored, so ReleaseAllHeroes can
// be called at any time.
void CKHkBridge::ReleaseHero(std::uint32_t slot) {
  if (slot >= kCarried || m_apCarried[slot] == nullptr) return;
  CKHkHero* hero = m_apCarried[slot];
  hero->MarkDropped(true);
  hero->SetInvulnerable(false);
  hero->SetObjectSteersHero(false);
  hero->DetachFromObject();
  m_apCarried[slot] = nullptr;
}

void CKHkBridge::ReleaseAllHeroes() {
  for (std::uint32_t i = 0; i < kCarried; ++i) ReleaseHero(i);
}

// Pairs with NotifyStopped through m_u8Notified: the team gets one moving message, then one
// stopped message, however often either method is called. A fully open bridge reports no movement.
void CKHkBridge::NotifyMoving() {
  if (m_u8FullyOpen || !m_u8NotifyTeam || m_u8Notified) return;
  if (CKGrpHero* team = ZoneHeroTeam()) team->HandleMessage(kTeamMsgMoving, nullptr);
  m_u8Notified = 1;
}

void CKHkBridge::NotifyStopped() {
  CKGrpHero* team = ZoneHeroTeam();
  if (team == nullptr || !m_u8NotifyTeam || !m_u8Notified) return;
  team->HandleMessage(kTeamMsgStopped, nullptr);
  m_u8Notified = 0;
}

// ---- butterfly -----------------------------------------------------------------------------------------------------------------

std::int32_t CKHkButterflyBridge::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkBridge::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  if (stream->ReadObjectRef(&m_pSpare) < 4 || !stream->ReadValue(&m_fWingSpeed)) {
    PC_LOG(Error, kBridgeLog, "butterfly bridge: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

// Wings come in pairs: segment 1 owns pieces 2 and 3. Angle 90 is folded and 0 is spread.
void CKHkButterflyBridge::PoseWings(std::uint32_t segment, float angle) {
  if (!HasWings() || 2 * segment + 1 >= m_PieceNodes.size()) return;
  const CKVector3 yAxis{0.0f, 1.0f, 0.0f}, zAxis{0.0f, 0.0f, 1.0f};
  if (CSGMovable* a = m_PieceNodes[2 * segment]) {
    // SetRotation starts from a fixed turn each time, so angles do not add up from frame to frame.
    // The half turn and the opposite sign make the two wings mirror each other.
    a->SetRotation(&yAxis, 180.0f);
    a->Rotate(&zAxis, angle);
  }
  if (CSGMovable* b = m_PieceNodes[2 * segment + 1]) {
    b->SetRotation(&yAxis, 0.0f);
    b->Rotate(&zAxis, -angle);
  }
}

void CKHkButterflyBridge::PosePiecesRetracted() {
  if (!HasWings()) return;
  for (std::uint32_t i = 0; i < m_u8SegmentCount; ++i) {
    PoseWings(i, 90.0f);
    if (!OwnerOff()) {
      // These indices have no size test of their own; they rely on HasWings having answered true.
      SetMeshActive(m_PieceMeshes[2 * i], false);
      SetMeshActive(m_PieceMeshes[2 * i + 1], false);
    }
  }
}

void CKHkButterflyBridge::PosePiecesExtended() {
  if (!HasWings()) return;
  for (std::uint32_t i = 0; i < m_u8SegmentCount; ++i) {
    PoseWings(i, 0.0f);
    if (!OwnerOff()) {
      SetMeshActive(m_PieceMeshes[2 * i], true);
      SetMeshActive(m_PieceMeshes[2 * i + 1], true);
    }
  }
}

// Turns the current pair from 90 degrees down to 0. At a wing speed of 180 and a step of 0.02 that
// is 3.6 degrees an update, so about 25 updates. Without wings it ends on the first update.
std::uint8_t CKHkButterflyBridge::UnfoldPiece(CKClock* frame, std::uint8_t event, std::uint8_t state) {
  (void)state;
  if (event == kStateEnter) {
    m_fWingAngle = 90.0f;
    PlaySound(0, 0.9f, -1.0f);
    if (HasWings() && 2u * m_u8Segment + 1 < m_PieceMeshes.size()) {
      SetMeshActive(m_PieceMeshes[2 * m_u8Segment], true);
      SetMeshActive(m_PieceMeshes[2 * m_u8Segment + 1], true);
    }
    return kUnfolding;
  }
  if (event == kStateLeave) return kUnfolding;
  if (!HasWings())
    m_fWingAngle = 0.0f;
  else
    m_fWingAngle = std::max(0.0f, m_fWingAngle - (frame ? frame->GetStep(0) : 0.0f) * m_fWingSpeed);
  PoseWings(m_u8Segment, m_fWingAngle);
  if (m_fWingAngle > 0.0f) return kUnfolding;
  // From here m_u8Segment names the next segment. Past the last one the bridge rises, even in step
  // mode; otherwise it pauses or goes on extending.
  ++m_u8Segment;
  if (m_u8Segment >= m_u8SegmentCount) return kRaising;
  return m_u8StepMode ? kPaused : kExtending;
}

std::uint8_t CKHkButterflyBridge::FoldPiece(CKClock* frame, std::uint8_t event, std::uint8_t state) {
  (void)state;
  MoveHeroesOff(frame);
  if (event == kStateEnter) {
    m_fWingAngle = 0.0f;
    PlaySound(0, 0.9f, -1.0f);
    return kFolding;
  }
  if (event == kStateLeave) {
    // The wings stop colliding on leaving the state, so heroes can still stand on them while they
    // fold. If a message reverses the fold, entering kUnfolding turns them on again.
    if (HasWings() && 2u * m_u8Segment + 1 < m_PieceMeshes.size()) {
      SetMeshActive(m_PieceMeshes[2 * m_u8Segment], false);
      SetMeshActive(m_PieceMeshes[2 * m_u8Segment + 1], false);
    }
    return kFolding;
  }
  if (!HasWings()) return kRetracting;
  m_fWingAngle += (frame ? frame->GetStep(0) : 0.0f) * m_fWingSpeed;
  std::uint8_t answer = kFolding;
  if (m_fWingAngle >= 90.0f) {
    m_fWingAngle = 90.0f;
    answer = kRetracting;
  }
  PoseWings(m_u8Segment, m_fWingAngle);
  return answer;
}

// Grounds and wings count as the bridge; the second meshes do not. Pass no null, as it would match
// an unset entry.
bool CKHkButterflyBridge::OwnsMesh(const CKCollisionObject* object) const {
  if (std::find(m_SegmentGrounds.begin(), m_SegmentGrounds.end(), object) != m_SegmentGrounds.end()) return true;
  return HasWings() && std::find(m_PieceMeshes.begin(), m_PieceMeshes.end(), object) != m_PieceMeshes.end();
}

// ---- foldaway ------------------------------------------------------------------------------------------------------------------

std::int32_t CKHkFoldawayBridge::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkBridge::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_fStiffness) || !stream->ReadValue(&m_fDamping) || !stream->ReadValue(&m_fSnapTolerance) ||
      !stream->ReadValue(&m_fMaxDeviation) || !stream->ReadValue(&m_fUnfoldedHeight)) {
    PC_LOG(Error, kBridgeLog, "foldaway bridge: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

// Advances a damped spring by one step and tells whether the position changed; callers take false
// as the end of the motion. With stiffness 100, damping 10, target 1 and step 0.02 from rest at 0,
// the acceleration is 100, the new speed 2 and the new position 0.04.
bool CKHkFoldawayBridge::StepSpring(float dt) {
  const float x = m_fSpringPosition, v = m_fSpringSpeed, t = m_fSpringTarget;
  const float d = t - x;
  if (d == 0.0f && v == 0.0f) return false;
  const float a = d != 0.0f ? d * m_fStiffness - v * m_fDamping : -v * m_fDamping;
  // The new speed is used for the position in the same step; using the old one would change how
  // the spring settles.
  const float v2 = v + a * dt;
  // Keeps the piece near its target: with target 5 and deviation 2 it stays within 3 to 7, even on
  // the first step from 0. The deviation must not be negative, or the clamp bounds would be
  // reversed.
  const float x2 = std::clamp(x + v2 * dt, t - m_fMaxDeviation, t + m_fMaxDeviation);
  // Both speed and distance must be small, so a piece swinging quickly through its target is not
  // stopped there. The snap makes both exact, and the next call then answers false.
  if (std::fabs(v2) <= m_fSnapTolerance && std::fabs(x2 - t) <= m_fSnapTolerance) {
    m_fSpringPosition = t;
    m_fSpringSpeed = 0.0f;
  } else {
    m_fSpringPosition = x2;
    m_fSpringSpeed = v2;
  }
  return m_fSpringPosition != x;
}

void CKHkFoldawayBridge::PosePiecesRetracted() {
  for (std::uint32_t i = 0; i < m_u32PieceCount; ++i) {
    BridgeSetLocalPosition(m_PieceNodes[i], CKVector3{0.0f, 0.0f, 0.0f});
    if (!OwnerOff()) SetMeshActive(m_PieceMeshes[i], false);
  }
}

void CKHkFoldawayBridge::PosePiecesExtended() {
  for (std::uint32_t i = 0; i < m_u32PieceCount; ++i) {
    BridgeSetLocalPosition(m_PieceNodes[i], CKVector3{0.0f, m_fUnfoldedHeight, 0.0f});
    if (!OwnerOff()) SetMeshActive(m_PieceMeshes[i], true);
  }
}

// Springs the current segment's piece from 0 up to m_fUnfoldedHeight. Piece and segment share an
// index; a segment without a piece still waits for the spring but moves no node.
std::uint8_t CKHkFoldawayBridge::UnfoldPiece(CKClock* frame, std::uint8_t event, std::uint8_t state) {
  (void)state;
  if (event == kStateEnter) {
    m_fSpringSpeed = 0.0f;
    m_fSpringPosition = 0.0f;
    m_fSpringTarget = m_fUnfoldedHeight;
    if (m_u8Segment < m_u32PieceCount) SetMeshActive(m_PieceMeshes[m_u8Segment], true);
    PlaySound(0, -1.0f, -1.0f);
    return kUnfolding;
  }
  if (event == kStateLeave) return kUnfolding;
  const bool moved = StepSpring(frame ? frame->GetStep(0) : 0.0f);
  if (m_u8Segment < m_u32PieceCount)
    BridgeSetLocalPosition(m_PieceNodes[m_u8Segment], CKVector3{0.0f, m_fSpringPosition, 0.0f});
  // The update that snaps to the target still counts as moved, so the segment is finished one
  // update later.
  if (moved) return kUnfolding;
  ++m_u8Segment;
  m_fSpringPosition = m_fUnfoldedHeight;
  if (m_u8Segment >= m_u8SegmentCount) return kRaising;
  return m_u8StepMode ? kPaused : kExtending;
}

// Springs the piece back to 0 before its segment retracts. Its mesh stays active afterwards;
// PosePiecesRetracted turns it off when the bridge enters kRetracted.
std::uint8_t CKHkFoldawayBridge::FoldPiece(CKClock* frame, std::uint8_t event, std::uint8_t state) {
  (void)state;
  MoveHeroesOff(frame);
  if (event == kStateEnter) {
    m_fSpringSpeed = 0.0f;
    m_fSpringTarget = 0.0f;
    m_fSpringPosition = m_fUnfoldedHeight;
    if (m_u8Segment < m_u32PieceCount) SetMeshActive(m_PieceMeshes[m_u8Segment], true);
    return kFolding;
  }
  if (event == kStateLeave) return kFolding;
  const bool moved = StepSpring(frame ? frame->GetStep(0) : 0.0f);
  if (m_u8Segment < m_u32PieceCount)
    BridgeSetLocalPosition(m_PieceNodes[m_u8Segment], CKVector3{0.0f, m_fSpringPosition, 0.0f});
  if (moved) return kFolding;
  m_fSpringPosition = m_fUnfoldedHeight;
  return kRetracting;
}

bool CKHkFoldawayBridge::OwnsMesh(const CKCollisionObject* object) const {
  return std::find(m_SegmentGrounds.begin(), m_SegmentGrounds.end(), object) != m_SegmentGrounds.end() ||
         std::find(m_PieceMeshes.begin(), m_PieceMeshes.end(), object) != m_PieceMeshes.end();
}
