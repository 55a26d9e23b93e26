/*
 * Carries out the cinematic blocs that wait, run a sub-graph, fire events, freeze or free an
 * actor, strike lightning and switch particle emitters. Load and Save act only in level mode and
 * must handle the same fields in the same order. Activate arms a bloc, then Update advances it
 * frame by frame, doing nothing more in a frame where WatchSpeech returns false, until it calls
 * Finish or Stop. OnSceneStop is the quiet way out: it clears the listed flag without calling
 * Finish or following links. The node flags and the scene's active list are the state that the
 * group shares with its members.
 */
#include "camera/cinematic/control_blocs.h"

#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "camera/cinematic/detail/bloc_records.h"
#include "camera/cinematic/detail/cinematic_support.h"
#include "camera/cinematic/movement_blocs.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "core/objects/core_manager.h"
#include "core/objects/forward_pass.h"
#include "core/objects/updatable.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/mechanisms/srv_beacon.h"
#include "platform/os/log.h"
#include "render/node_fx.h"

namespace {

using cinematic::FrameLength;
float FrameTime(const CKClock* frame) { return frame ? frame->GetGameTime() : 0.0f; }

// Groups prepare their first node, which may be a group in turn.
CKPassKind& PreparePass() {
  // One kind per thread, so the nested Prepare calls of groups inside groups all open their pass
  // on the same object.
  thread_local CKPassKind kind("prepare");
  return kind;
}

// The object a hook's freezing acts on: the reference it loads after its next-hook link, else the hook.
CKLifeObject* ControllingObject(CKHook* hook) {
  // The hook must not be null, since its link is read before any test.
  CKObject* object = hook->m_pLinked ? hook->m_pLinked : hook;
  // The type test guards the cast; an object of another type gives null, and the lock bloc then
  // finishes without freezing anything.
  return object->IsKindOf(CKLifeObject::kTypeId) ? static_cast<CKLifeObject*>(object) : nullptr;
}

}  // namespace

// ---- pause ----

std::int32_t CKPauseCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (!stream->ReadValue(&m_fDuration)) return cinematic::RecordCut(stream, "pause");
  // Only the duration is in the record, so the countdown is derived from it here.
  m_fCountdown = m_fDuration;
  return 1;
}

std::int32_t CKPauseCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCinematicBloc::Save(stream, mode);
  stream->WriteValue(m_fDuration);
  return 1;
}

void CKPauseCinematicBloc::Activate() {
  BeginActivation();
  m_fCountdown = m_fDuration;
}

void CKPauseCinematicBloc::Update(CKClock* frame) {
  if (!WatchSpeech()) return;
  // The test comes before the subtraction, so the bloc ends one update after the countdown runs
  // out. With duration 1.0 and frame length 0.5, two updates leave 0.5 and 0.0 and the third
  // finishes; a duration of 0 finishes in the first.
  if (m_fCountdown <= 0.0f)
    Finish();
  else
    m_fCountdown -= FrameLength(frame);
}

void CKPauseCinematicBloc::Finish() {
  CKCinematicBloc::Finish();
  m_fCountdown = m_fDuration;
}

// ---- group ----

std::int32_t CKGroupBlocCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (!cinematic::ReadRefs(stream, &m_Members) || stream->ReadObjectRef(&m_pFirst) < 4 ||
      stream->ReadObjectRef(&m_pEnd) < 4) {
    // A cut record leaves no half-read member list behind.
    m_Members.clear();
    return cinematic::RecordCut(stream, "group");
  }
  return 1;
}

std::int32_t CKGroupBlocCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCinematicBloc::Save(stream, mode);
  cinematic::WriteRefs(stream, m_Members);
  stream->WriteObjectRef(m_pFirst);
  stream->WriteObjectRef(m_pEnd);
  return 1;
}

std::int32_t CKGroupBlocCinematicBloc::Reset(std::uint32_t mode) {
  // A group that this reset pass refuses to enter returns at once, which keeps groups that contain
  // each other from recursing without end.
  CKForwardPass pass(ResetPass(), this);
  if (!pass.Entered()) return 1;
  CKCinematicBloc::Reset(mode);
  // The slot is taken by reference: a member that the pass refuses becomes null but stays in the
  // vector, which is why the other loops over the members test for null.
  for (CKCinematicNode*& member : m_Members)
    if (!pass.Follow(member, "member", [&] { member->Reset(mode); })) member = nullptr;
  return 1;
}

std::int32_t CKGroupBlocCinematicBloc::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgStop) {
    Stop();
    return 0;
  }
  return CKCinematicBloc::HandleMessage(messageId, payload);
}

void CKGroupBlocCinematicBloc::Prepare() {
  CKForwardPass pass(PreparePass(), this);
  // A refused link is cleared for good, so Activate finds no first node to start.
  if (!pass.Follow(m_pFirst, "first node", [&] { m_pFirst->Prepare(); })) m_pFirst = nullptr;
}

void CKGroupBlocCinematicBloc::Activate() {
  BeginActivation();
  // Update ends the group on this flag, so one left over from an earlier run would end the new run
  // at once.
  if (m_pEnd) m_pEnd->m_u32Flags &= ~kFinished;
  if (m_pFirst) {
    // Without the service the scene activates the node itself, under the same condition: a node
    // already listed is not activated again unless it is a door.
    if (CKSrvCinematic* service = CKSrvCinematic::Get())
      service->ActivateLink(m_pFirst);
    else if (m_pScene && (!m_pFirst->IsListed() || m_pFirst->IsKindOf(CKCinematicDoor::kTypeId)))
      m_pScene->RunActivation(m_pFirst, false);
  }
  for (CKCinematicNode* member : m_Members)
    if (member) member->m_u32Flags |= kFollowLinks;
}

void CKGroupBlocCinematicBloc::Update(CKClock* frame) {
  (void)frame;
  if (!WatchSpeech()) return;
  // An end node that has a link list fails this test even when finished, so the group then goes on
  // until something else ends it.
  if (m_pEnd && (m_pEnd->m_u32Flags & kFinished) && m_pEnd->m_u16List1 == kNoList && m_pEnd->m_u16List2 == kNoList)
    Finish();
}

void CKGroupBlocCinematicBloc::Finish() {
  CKCinematicBloc::Finish();
  for (CKCinematicNode* member : m_Members) {
    if (!member) continue;
    if (member->IsListed()) {
      // The member ends quietly: out of the active list as well, so that the scene updates it no more.
      if (m_pScene) m_pScene->RemoveActiveNode(member);
      // For a member that is itself a group, this call passes the quiet end on to its own listed
      // members.
      member->OnSceneStop();
    }
    // Gives back the flag that Stop takes from running members, so that they follow their links in
    // the next run.
    member->m_u32Flags |= kFollowLinks;
  }
  // The end node is loaded as a reference of its own and need not be among the members, so the
  // loop above may have missed it.
  if (m_pEnd && m_pScene && m_pScene->IsActive(m_pEnd)) {
    m_pScene->RemoveActiveNode(m_pEnd);
    m_pEnd->m_u32Flags &= ~kListed;
  }
}

void CKGroupBlocCinematicBloc::Stop() {
  // A listed group leaves the list and follows its own links before its members are stopped. An
  // unlisted group skips this but still stops its members and finishes.
  if (IsListed()) {
    Delist();
    m_u32SpeechSeen = 0;
    FollowLinks();
  }
  for (CKCinematicNode* member : m_Members) {
    if (!member || !member->IsListed()) continue;
    // Cleared before the stop, so that a stopped member does not start the nodes after it. The
    // Finish below sets the flag again on all members.
    member->m_u32Flags &= ~kFollowLinks;
    CKCinematicScene::RunStop(member);
  }
  Finish();
}

void CKGroupBlocCinematicBloc::OnSceneStop() {
  m_u32Flags &= ~kListed;
  for (CKCinematicNode* member : m_Members) {
    if (!member) continue;
    if (member->IsListed()) member->OnSceneStop();
    member->m_u32Flags |= kFollowLinks;
  }
}

// ---- start event ----

std::int32_t CKStartEventCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  return m_Events.Load(stream, mode) ? 1 : cinematic::RecordCut(stream, "start-event");
}

void CKStartEventCinematicBloc::Update(CKClock* frame) {
  (void)frame;
  if (!WatchSpeech()) return;
  // Fired before Finish, while the bloc is still running; finishing in the same update keeps the
  // list from firing again in the next frame.
  m_Events.Fire(this);
  Finish();
}

// ---- lock and unlock ----

void CKLockUnlockCinematicBloc::Update(CKClock* frame) {
  (void)frame;
  if (!WatchSpeech()) return;
  // A missing actor, hook, controlling object or core manager only skips the switch; the bloc
  // still finishes, so the scene does not wait on it.
  CKHook* hook = m_pActor ? m_pActor->m_pHook : nullptr;
  CKLifeObject* controlling = hook ? ControllingObject(hook) : nullptr;
  CKCoreManager* core = g_pYellowPages ? g_pYellowPages->m_pCoreManager : nullptr;
  if (controlling && core) {
    // Read before the call below changes it, because it decides both the new state and which
    // branch follows. A free object is frozen and its actor's shadow looked up; a frozen one is
    // freed.
    const bool wasFrozen = (controlling->m_u32Flags & kLifeFrozen) != 0;
    core->SetHookFrozen(controlling, !wasFrozen);
    if (!wasFrozen) {
      m_pActor->m_pShadow = hook->GetComponent(CKCinematicSceneData::kShadowType);
    } else if (m_pScene) {
      // The actor is free again: the exclusive blocs that moved it stop (the walk
      // follows each link as it is after a stop, so it ends after the first one).
      for (CKCinematicNode* node = m_pScene->GetActiveHead(); node; node = node->m_pNextActive) {
        if (node == this || !node->IsKindOf(CKCinematicBloc::kTypeId)) continue;
        CKCinematicBloc* other = static_cast<CKCinematicBloc*>(node);
        // Compared by hook and not by actor, so blocs that reach the same hook through different
        // actor entries stop too.
        if (other->IsExclusive() && other->m_pActor && other->m_pActor->m_pHook == hook) other->Stop();
      }
    }
  }
  Finish();
}

// ---- lightning ----

std::int32_t CKLightningCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (!ReadBeaconRef(stream, &m_Start) || !ReadBeaconRef(stream, &m_End) || !m_Data.Load(stream, mode) ||
      !stream->ReadValue(&m_fDuration))
    return cinematic::RecordCut(stream, "lightning");
  return 1;
}

std::int32_t CKLightningCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCinematicBloc::Save(stream, mode);
  WriteBeaconRef(stream, m_Start);
  WriteBeaconRef(stream, m_End);
  m_Data.Save(stream, mode);
  stream->WriteValue(m_fDuration);
  return 1;
}

bool CKLightningCinematicBloc::Strike() {
  CKSrvFx* fx = CKSrvFx::Get();
  // The bloc passes itself as the holder, and EndStrike must hand back the node with the same
  // pointer. Null means that no node could be had.
  m_pNode = fx ? fx->TakeFree(&m_Data, this) : nullptr;
  return m_pNode != nullptr;
}

void CKLightningCinematicBloc::EndStrike() {
  // Does nothing without a node, so it can be called again after the node has gone back.
  if (m_pNode) m_pNode->StopAndRelease(this);
  m_pNode = nullptr;
}

void CKLightningCinematicBloc::Activate() {
  const bool started = BeginActivation();
  m_fCountdown = m_fDuration;
  if (!started) return;  // a refused bloc is never updated: it takes no node it could not give back
  float facing = 0.0f;
  CKSrvBeacon* beacons = CKSrvBeacon::Get();
  // The beacons are looked up at each activation, so a strike uses their positions at that moment.
  // The facing is only needed to make the call.
  if (!beacons || !beacons->GetBeaconPoint(m_Start, &m_Data.m_vStart, &facing) ||
      !beacons->GetBeaconPoint(m_End, &m_Data.m_vEnd, &facing)) {
    // The flag limits the warning to one per bloc, however often the scene activates it.
    if (!m_bWarned) PC_LOG(Warn, kCinematicLog, "lightning bloc: a beacon does not resolve; the bloc ends");
    m_bWarned = true;
    Finish();
    return;
  }
  // Two option bits are forced on and one off whatever the record held; the other bits keep their
  // loaded values.
  m_Data.m_u8Options = static_cast<std::uint8_t>(
      (m_Data.m_u8Options | CKLightningObjectFxData::kRandomStart | CKLightningObjectFxData::kTwoPoints) &
      ~CKLightningObjectFxData::kRandomOffset);
  if (!Strike()) Finish();
}

void CKLightningCinematicBloc::Update(CKClock* frame) {
  if (!WatchSpeech()) return;
  const bool striking = m_pNode && (m_pNode->m_u8Flags & CKNodeFx::kFlagIdle) == 0;
  // Without repeat the duration plays no part: the bloc lasts until its single strike goes idle.
  if ((m_u32Flags & kRepeat) == 0) {
    if (striking) return;
    EndStrike();
    Finish();
    return;
  }
  // With duration 1.0 and frame length 0.5, two updates bring the countdown to 0, each replacing a
  // strike that has gone idle. The third update falls through and ends the bloc, cutting off a
  // strike that is still running.
  if (m_fCountdown > 0.0f) {
    m_fCountdown -= FrameLength(frame);
    if (striking) return;
    // The strike is over: its node goes back and the next free one strikes.
    EndStrike();
    if (!Strike()) Finish();
    return;
  }
  EndStrike();
  Finish();
}

void CKLightningCinematicBloc::Stop() {
  CKCinematicBloc::Stop();
  EndStrike();
}

// ---- particles ----

std::int32_t CKParticleCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (!cinematic::ReadRefs(stream, &m_Emitters) || !stream->ReadValue(&m_fDuration)) {
    m_Emitters.clear();
    return cinematic::RecordCut(stream, "particle");
  }
  // A negative start time means that none has been taken yet; Update takes it.
  m_fStartTime = -1.0f;
  return 1;
}

std::int32_t CKParticleCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCinematicBloc::Save(stream, mode);
  cinematic::WriteRefs(stream, m_Emitters);
  stream->WriteValue(m_fDuration);
  return 1;
}

std::int32_t CKParticleCinematicBloc::AfterLoad(std::uint32_t mode) {
  if (mode == kModeLevel)
    for (CParticlesNodeFx* emitter : m_Emitters)
      if (emitter) emitter->SetFlags(emitter->GetFlags() | kParticlesAlwaysAdvance);
  return 1;
}

std::int32_t CKParticleCinematicBloc::Reset(std::uint32_t mode) {
  CKCinematicBloc::Reset(mode);
  for (CParticlesNodeFx* emitter : m_Emitters)
    if (emitter) emitter->Reset(mode);
  return 1;
}

void CKParticleCinematicBloc::Activate() {
  BeginActivation();
  m_fStartTime = -1.0f;
  if (m_Emitters.empty()) {
    Finish();
    return;
  }
  const bool burst = (m_u32Flags & kBurst) != 0;
  for (CParticlesNodeFx* emitter : m_Emitters) {
    if (!emitter) continue;
    // Set before emission starts. Nothing in this bloc clears the flag again, so the emitter keeps
    // it.
    if (burst) emitter->SetFlags(emitter->GetFlags() | kParticlesOneShot);
    emitter->SetEmitting(true);
  }
  // Finish does not switch the emitters off, so they go on after the bloc has ended. Ending here
  // also means that the timed flag has no effect together with either of these two.
  if (burst || (m_u32Flags & kLeaveRunning)) Finish();
}

void CKParticleCinematicBloc::Update(CKClock* frame) {
  if (!WatchSpeech()) return;
  const float now = FrameTime(frame);
  // Activate gets no clock, so time counts from the first update that passes WatchSpeech. Starting
  // at 12.0 with duration 3.0, the bloc still runs at 15.0 and stops in the first update after it.
  // It calls Stop and not Finish, because only Stop switches the emitters off.
  if (m_fStartTime < 0.0f) m_fStartTime = now;
  if ((m_u32Flags & kTimed) && now > m_fStartTime + m_fDuration) Stop();
}

void CKParticleCinematicBloc::SwitchOff() {
  // Covers both callers, so emitters marked this way outlast a stop of the bloc and of the scene.
  if (m_u32Flags & kLeaveRunning) return;
  for (CParticlesNodeFx* emitter : m_Emitters)
    if (emitter) emitter->SetEmitting(false);
}

void CKParticleCinematicBloc::Finish() {
  CKCinematicBloc::Finish();
  m_fStartTime = -1.0f;
}

void CKParticleCinematicBloc::Stop() {
  CKCinematicBloc::Stop();
  SwitchOff();
}

void CKParticleCinematicBloc::OnSceneStop() {
  m_u32Flags &= ~kListed;
  SwitchOff();
  // Finish is not called on this path, so the start time is reset here as well.
  m_fStartTime = -1.0f;
}

// ---- registration ----

void RegisterMovementAndControlBlocs() {
  // The first four classes come from the movement blocs' header. A new bloc class in this group
  // needs its own line here.
  RegisterClass<CKTeleportCinematicBloc>(1, "CKTeleportCinematicBloc");
  RegisterClass<CKPathFindingCinematicBloc>(1, "CKPathFindingCinematicBloc");
  RegisterClass<CKFlaggedPathCinematicBloc>(1, "CKFlaggedPathCinematicBloc");
  RegisterClass<CKAttachObjectsCinematicBloc>(1, "CKAttachObjectsCinematicBloc");
  RegisterClass<CKPauseCinematicBloc>(1, "CKPauseCinematicBloc");
  RegisterClass<CKGroupBlocCinematicBloc>(1, "CKGroupBlocCinematicBloc");
  RegisterClass<CKStartEventCinematicBloc>(1, "CKStartEventCinematicBloc");
  RegisterClass<CKLockUnlockCinematicBloc>(1, "CKLockUnlockCinematicBloc");
  RegisterClass<CKLightningCinematicBloc>(1, "CKLightningCinematicBloc");
  RegisterClass<CKParticleCinematicBloc>(1, "CKParticleCinematicBloc");
}
