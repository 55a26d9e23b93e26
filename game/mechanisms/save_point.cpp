/*
 * Runs a checkpoint altar as a state machine stepped by Update. Idle opens the altar when heroes
 * come near; gathering brings them to their spots and makes them kneel; closing shuts the altar
 * and makes the spawn point current; releasing and dispersing reopen it and send the heroes off,
 * back to idle. Leaving is the side branch for when no leader stands on the platform. The altar
 * has its own state beside the phase, and each hero has one in m_HeroStates, indexed by team
 * index. The leader and follower lists are copies, so RefreshTeam must run before they are used.
 */
#include "game/mechanisms/save_point.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "core/game/game_structure.h"
#include "core/game/spawn_point.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/common/node_alpha.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/collision_object.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kSavePointLog = "mechanisms";
// Degrees to radians, for the curve angles.
constexpr float kSavePointDegrees = 0.01745329f;
// Blend length shared by the altar's animation changes and the heroes' kneeling.
constexpr float kSavePointBlend = 0.2f;
meca::LogNumberCount g_SavePointLogCount;

// Moves a node by replacing only the position in a copy of its modelling matrix, so its rotation
// and scale survive. Null objects and objects that are not movable nodes are ignored, which lets
// callers pass unchecked references.
void SavePointPlace(CKObject* object, const CKVector3& point) {
  if (object == nullptr || !object->IsKindOf(CSGMovable::kTypeId)) return;
  auto* node = static_cast<CSGMovable*>(object);
  CKMatrix* modelling = node->GetModellingMatrix();
  if (modelling == nullptr) return;
  CKMatrix matrix = *modelling;
  matrix.pos = GfxV3d{point.x, point.y, point.z};
  node->SetMatrix(&matrix);
}

// The level record holds plain object references, so the type is checked here and anything else
// counts as no particle node.
CParticlesNodeFx* SavePointParticles(CKObject* object) {
  return object && object->IsKindOf(CParticlesNodeFx::kTypeId) ? static_cast<CParticlesNodeFx*>(object) : nullptr;
}

// The low byte of a value computed in 32-bit integers: the light's levels wrap on purpose.
std::uint8_t SavePointLowByte(float value) {
  // The conversion drops the fraction towards zero, then only the low eight bits are kept: -102
  // becomes 154.
  const std::int32_t whole = static_cast<std::int32_t>(value);
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(whole) & 0xFFu);
}

}  // namespace

// ---- component -----------------------------------------------------------------------------------------------------

std::int32_t CKSavePointCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The chain stops reading at the first failure, and the loop below then passes over its fields
  // without touching the stream. Save writes the same fields in the same order, so the two must
  // change together.
  bool ok = stream->ReadObjectRef(&m_pBurst) >= 4 && stream->ReadObjectRef(&m_pBeam) >= 4 &&
            stream->ReadObjectRef(&m_pGlow) >= 4;
  for (float* f : {&m_fBurstHeight, &m_fX1, &m_fX2, &m_fZ1, &m_fZ2}) ok = ok && stream->ReadValue(f);
  if (!ok) PC_LOG(Error, kSavePointLog, "save point component: record ends early at %d", stream->Tell());
  return ok ? 1 : 0;
}

std::int32_t CKSavePointCpnt::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  bool ok = stream->WriteObjectRef(m_pBurst) >= 4 && stream->WriteObjectRef(m_pBeam) >= 4 &&
            stream->WriteObjectRef(m_pGlow) >= 4;
  for (float f : {m_fBurstHeight, m_fX1, m_fX2, m_fZ1, m_fZ2}) ok = ok && stream->WriteValue(f);
  return ok ? 1 : 0;
}

// The burst stands m_fBurstHeight above the given point; only the height is shifted.
void CKSavePointCpnt::PlaceBurst(const CKVector3& point) {
  SavePointPlace(m_pBurst, CKVector3{point.x, point.y + m_fBurstHeight, point.z});
}

void CKSavePointCpnt::FireBurst() {
  if (CParticlesNodeFx* burst = SavePointParticles(m_pBurst)) burst->EmitOnce();
}

void CKSavePointCpnt::AddBeamPoint(const CKVector3& point) {
  // Counted even when there is no beam node to receive the point.
  ++m_u32BeamPoints;
  if (CParticlesNodeFx* beam = SavePointParticles(m_pBeam)) beam->AddEmitPoint(&point);
}

void CKSavePointCpnt::SetGlow(bool on) {
  if (CParticlesNodeFx* glow = SavePointParticles(m_pGlow)) glow->SetEmitting(on);
}

void CKSavePointCpnt::PlaceGlow(const CKVector3& point) { SavePointPlace(m_pGlow, point); }

// ---- record ------------------------------------------------------------------------------------------------------

std::int32_t CKHkSavePoint::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  // Taken in every mode once the base has loaded, so later log lines can tell the save points
  // apart.
  m_LogNumber.Take(g_SavePointLogCount);
  if (mode != kModeLevel) return 1;
  bool ok = stream->ReadObjectRef(&m_pFadeNode) >= 4 && stream->ReadValue(&m_u8N);
  // N references follow three times: make sure they can before sizing anything by N.
  ok = ok && static_cast<std::int64_t>(m_u8N) * 4 <= stream->GetRemaining();
  // After a failed check the list gets size 0, so a bad N never sizes anything.
  m_HeroAnimations.assign(ok ? m_u8N : 0, nullptr);
  for (CKObject*& table : m_HeroAnimations) ok = ok && stream->ReadObjectRef(&table) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pAltarAnimations) >= 4 && stream->ReadValue(&m_u32HeroMask) &&
       stream->ReadObjectRef(&m_pSounds) >= 4 && stream->ReadObjectRef(&m_pPlatform) >= 4 &&
       stream->ReadObjectRef(&m_pSpare1) >= 4;
  for (float* f : {&m_fWalkTimeout, &m_fCloseDelay, &m_fDetectionRadius, &m_fCurveHeight, &m_fCurveAngleIn,
                   &m_fCurveAngleOut, &m_fCurveMoveValue, &m_fLeaveDelay})
    ok = ok && stream->ReadValue(f);
  ok = ok && stream->ReadValue(&m_u8MinimumAlpha) && m_Events1.Load(stream, mode) == 1 &&
       m_Events2.Load(stream, mode) == 1;
  // Hero animations, kneel spots, entry spots and hero states all have N entries and share one
  // index, the hero's team index.
  m_KneelSpots.assign(ok ? m_u8N : 0, nullptr);
  m_EntrySpots.assign(ok ? m_u8N : 0, nullptr);
  for (CSGHotSpot*& spot : m_KneelSpots) ok = ok && stream->ReadObjectRef(&spot) >= 4;
  for (CSGHotSpot*& spot : m_EntrySpots) ok = ok && stream->ReadObjectRef(&spot) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pSpare2) >= 4 && stream->ReadObjectRef(&m_pSpawnPoint) >= 4 &&
       stream->ReadObjectRef(&m_pComponent) >= 4 && stream->ReadValue(&m_u8HeroesRequired) &&
       stream->ReadObjectRef(&m_pSequences) >= 4 && stream->ReadValue(&m_u8CurvedExit) &&
       stream->ReadObjectRef(&m_pCamera) >= 4 && stream->ReadValue(&m_fCameraBlend);
  if (!ok) {
    PC_LOG(Error, kSavePointLog, "save point %u: record ends early at %d", m_LogNumber.Get(), stream->Tell());
    // A half-read record must not stay behind: the lists are emptied and N goes to 0, so a later
    // AfterLoad would create no hero slots.
    Clear();
    return 0;
  }
  return 1;
}

std::int32_t CKHkSavePoint::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkMeca::AfterLoad(mode);
  // One state for each of the N slots. A hero whose team index is N or more has no slot, which is
  // why the updates compare the index with N before using it.
  m_HeroStates.assign(m_u8N, kFree);
  return result;
}

void CKHkSavePoint::Clear() {
  CKHkMeca::Clear();
  m_HeroAnimations.clear();
  m_KneelSpots.clear();
  m_EntrySpots.clear();
  m_HeroStates.clear();
  m_u8N = 0;
}

// ---- helpers -------------------------------------------------------------------------------------------------------

CKGrpHero* CKHkSavePoint::GetTeam() {
  // Each link from the yellow pages to the hero group is checked for null and type, and a break
  // anywhere answers null. Callers treat that as having no heroes.
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKZqGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<CKZqGameManager*>(manager)->m_apGroups[1];
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

bool CKHkSavePoint::IsLive() const {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKZqGameManager::kTypeId)) return false;
  // One of the live flags is enough. When none is set, the phases skip waiting for the altar's
  // animations.
  return (static_cast<CKZqGameManager*>(manager)->m_u32GameFlags & kLiveFlags) != 0;
}

void CKHkSavePoint::SetPhase(std::uint8_t phase) {
  // Setting the current phase again does nothing, so the log shows real changes only. No entry
  // work happens here; whoever changes the phase sets up its timers first.
  if (phase == m_u8Phase) return;
  PC_LOG(Debug, kSavePointLog, "save point %u: phase %u -> %u", m_LogNumber.Get(), m_u8Phase, phase);
  m_u8Phase = phase;
}

// The ceremony begins with the close timer at 0, each time.
void CKHkSavePoint::EnterGathering() {
  m_fCloseTimer = 0.0f;
  SetPhase(kGathering);
}

void CKHkSavePoint::RefreshTeam() {
  // Emptied before the team is looked up, so a missing team leaves empty lists and not the heroes
  // of an earlier frame.
  m_Leaders.fill(nullptr);
  m_Followers.fill(nullptr);
  m_u8LeaderCount = m_u8FollowerCount = 0;
  CKGrpHero* team = GetTeam();
  if (team == nullptr) return;
  CKHkHero** leaders = team->GetLeaders();
  for (std::uint32_t k = 0; leaders && leaders[k] && k < kMaxListed; ++k) m_Leaders[m_u8LeaderCount++] = leaders[k];
  CKHkHero** followers = team->GetFollowers();
  for (std::uint32_t k = 0; followers && followers[k] && k < kMaxListed; ++k)
    m_Followers[m_u8FollowerCount++] = followers[k];
}

// Heroes can be attached to other objects too; this test keeps the save point from steering or
// detaching those.
bool CKHkSavePoint::AttachedHere(const CKHkHero* hero) const { return hero && hero->GetAttachedObject() == this; }

bool CKHkSavePoint::OnPlatform(const CKHkHero* hero) const {
  // The platform must exist for a match, otherwise a hero with no ground object would compare
  // equal to a missing platform.
  return hero && m_pPlatform && hero->GetGroundObject() == m_pPlatform;
}

// A leader leaves the ceremony when its control asks it to: a speed band or the jump control.
bool CKHkSavePoint::AsksToLeave(CKHkHero* hero) const {
  return hero->GetSpeedBand() != 0 || hero->IsJumpControlPressed();
}

bool CKHkSavePoint::AsksToMove(CKHkHero* hero) {
  // Wider than AsksToLeave: movement control and the action control count as well, since by the
  // time of dispersing a hero may go on the slightest request.
  return hero->GetControlMagnitude() != 0 || hero->GetSpeedBand() != 0 || hero->IsActionControlPressed() ||
         hero->IsJumpControlPressed();
}

CKVector3 CKHkSavePoint::NodePosition() const {
  if (m_pNode == nullptr || !m_pNode->IsKindOf(CSGMovable::kTypeId)) return CKVector3{0.0f, 0.0f, 0.0f};
  auto* node = static_cast<CSGMovable*>(m_pNode);
  // The world matrix is brought up to date first, so the position is right even if the node moved
  // earlier in the frame.
  node->UpdateWorldMatrix();
  const CKVector3* p = node->GetWorldPosition();
  return p ? *p : CKVector3{0.0f, 0.0f, 0.0f};
}

CKVector3 CKHkSavePoint::NodeUp() const {
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
    if (const CKMatrix* m = static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix())
      return CKVector3{m->up.x, m->up.y, m->up.z};
  // Without a usable node the altar counts as upright.
  return CKVector3{0.0f, 1.0f, 0.0f};
}

bool CKHkSavePoint::SpotHasNode(const CSGHotSpot* spot) { return spot && spot->m_pNode; }

// A spot without a node stands at its local point, facing +z.
CKVector3 CKHkSavePoint::SpotPosition(const CSGHotSpot* spot) {
  if (spot == nullptr) return CKVector3{0.0f, 0.0f, 0.0f};
  CKVector3 p;
  return spot->GetWorldPosition(&p) ? p : spot->m_vLocalPoint;
}

CKVector3 CKHkSavePoint::SpotAt(const CSGHotSpot* spot) {
  CKMatrix m;
  if (spot && spot->GetWorldMatrix(&m)) return CKVector3{m.at.x, m.at.y, m.at.z};
  return CKVector3{0.0f, 0.0f, 1.0f};
}

CAnimatedNode* CKHkSavePoint::AltarNode() const {
  return m_pNode && m_pNode->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(m_pNode) : nullptr;
}

GfxAnimation* CKHkSavePoint::AltarAnimation(std::uint32_t index) const {
  if (m_pAltarAnimations == nullptr || !m_pAltarAnimations->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  return static_cast<CAnimationDictionary*>(m_pAltarAnimations)->GetAnimation(0, index);
}

void CKHkSavePoint::PlayAltar(std::uint32_t index, float time) {
  // The index is noted even if the node or the animation is missing, because Update and UpdateIdle
  // decide by it and not by what the node really plays.
  m_i8AppliedAnimation = static_cast<std::int8_t>(index);
  CAnimatedNode* node = AltarNode();
  if (GfxAnimation* animation = AltarAnimation(index); node && animation) node->PlayAnimation(animation, time);
}

void CKHkSavePoint::BlendAltar(std::uint32_t index) {
  m_i8AppliedAnimation = static_cast<std::int8_t>(index);
  CAnimatedNode* node = AltarNode();
  if (GfxAnimation* animation = AltarAnimation(index); node && animation)
    node->BlendToAnimation(animation, 1, kSavePointBlend, 0.0f);
}

float CKHkSavePoint::AltarTime() const {
  const CAnimatedNode* node = AltarNode();
  // Time and duration are both 0 without an altar node, so AltarEndsWithin is true at once and the
  // phases do not wait for an animation that cannot play.
  return node ? node->GetAnimationTime() : 0.0f;
}

float CKHkSavePoint::AltarDuration() const {
  const CAnimatedNode* node = AltarNode();
  return node ? node->GetAnimationDuration() : 0.0f;
}

// True in the frame that would reach the end: at time 0.98 of 1.0 with a step of 0.03, 1.01 >=
// 1.0. The caller then changes state instead of advancing further.
bool CKHkSavePoint::AltarEndsWithin(float dt) const { return AltarTime() + dt >= AltarDuration(); }

void CKHkSavePoint::AdvanceAltar(float dt) {
  if (CAnimatedNode* node = AltarNode()) node->AdvanceAnimationTime(dt);
}

void CKHkSavePoint::PlaySound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Play(0.0f);
}

void CKHkSavePoint::StopSound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Stop(false);
}

std::uint8_t CKHkSavePoint::ClosingFade(float t, float duration, std::uint8_t minimum) {
  // No animation length means there is nothing to fade over, so the end value is given and the
  // division avoided.
  if (duration == 0.0f) return minimum;
  // Runs from 254 down to the minimum by wrapping negative numbers. With a minimum of 54 the start
  // gives -2, which wraps to 254; halfway gives -100 - 2 = -102, so 154; the end gives -202, so
  // 54.
  return SavePointLowByte(-(t * static_cast<float>(254 - minimum) / duration) - 2.0f);
}

std::uint8_t CKHkSavePoint::OpeningFade(float t, float duration, std::uint8_t minimum) {
  if (duration == 0.0f) return 254;
  // The way back up: with a minimum of 54, halfway gives 100 + 54 = 154 and the end gives 254, the
  // level OpenAltarDone then sets.
  return SavePointLowByte(t * static_cast<float>(254 - minimum) / duration + static_cast<float>(minimum));
}

void CKHkSavePoint::SetFade(std::uint8_t alpha) {
  m_u8Fade = alpha;
  game::SetNodeAlpha(m_pFadeNode, alpha, false);
}

// Gives control back before detaching. The hero's entry in m_HeroStates is not changed here, so
// the caller has to reset it.
void CKHkSavePoint::LetGo(CKHkHero* hero) {
  hero->SetObjectSteersHero(false);
  hero->DetachFromObject();
}

void CKHkSavePoint::DetachFollowers() {
  // Works on the copied follower list. Followers attached to something else are passed over, and a
  // state is freed only where the hero has a slot.
  for (std::uint32_t j = 0; j < m_u8FollowerCount; ++j) {
    CKHkHero* hero = m_Followers[j];
    if (!AttachedHere(hero)) continue;
    hero->DetachFromObject();
    if (hero->GetTeamIndex() < m_HeroStates.size()) m_HeroStates[hero->GetTeamIndex()] = kFree;
  }
}

// Common end of every opening, whether in idle or after the ceremony: the glow is moved to the
// altar before it is switched on, and the light goes to its full level.
void CKHkSavePoint::OpenAltarDone() {
  const CKVector3 at = NodePosition();
  if (m_pComponent) {
    m_pComponent->PlaceGlow(at);
    m_pComponent->SetGlow(true);
  }
  SetFade(254);
}

void CKHkSavePoint::MakeSpawnPointCurrent() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKZqGameManager::kTypeId)) return;
  auto* game = static_cast<CKZqGameManager*>(manager);
  // The spawn point is stored before the checkpoint is announced. A missing game structure skips
  // only the storing.
  if (CKGameStructure* structure = game->GetGameStructure()) structure->SetCurrentSpawnPoint(m_pSpawnPoint);
  game->CheckpointReached(0, 0);
  PC_LOG(Info, kSavePointLog, "save point %u: spawn point made current", m_LogNumber.Get());
}

bool CKHkSavePoint::StepAlong(CKHkHero* hero, CKClock* frame) {
  // Marks whose timed step is running, so that a let-go message for this hero arriving during the
  // call is ignored by HandleMessage. It has to be cleared right after, or a real let-go of the
  // same hero would be ignored too.
  m_pPlacing = hero;
  const bool arrived = hero->UpdateObjectMoveAlongDirection(frame);
  m_pPlacing = nullptr;
  return arrived;
}

// ---- messages ------------------------------------------------------------------------------------------------------

std::int32_t CKHkSavePoint::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgLetGo: {
      auto* object = static_cast<CKBase*>(payload);
      // The hero placed at the end of this save point's own timed step is not leaving.
      if (object != nullptr && object == m_pPlacing) return 0;
      // The payload may be null or something other than a hero; then nobody is detached, but the
      // phase still returns to idle.
      if (object && object->IsKindOf(CKHkHero::kTypeId)) {
        auto* hero = static_cast<CKHkHero*>(object);
        hero->SetObjectDrivesAnimation(false);
        hero->SetObjectSteersHero(false);
        hero->DetachFromObject();
      }
      SetPhase(kIdle);
      return 0;
    }
    case kMsgCancel:
      // Cancelling matters only while the leaders are away from the platform; in the other phases
      // the message is accepted without effect.
      if (m_u8Phase == kLeaving) {
        DetachFollowers();
        SetPhase(kIdle);
      }
      return 0;
    default:
      return CKHkMeca::HandleMessage(messageId, payload);
  }
}

// ---- life ----------------------------------------------------------------------------------------------------------

void CKHkSavePoint::OnRestart() {
  m_Leaders.fill(nullptr);
  m_Followers.fill(nullptr);
  m_u8LeaderCount = m_u8FollowerCount = 0;
  m_fWalkTimer = 0.0f;
  m_u8Phase = kIdle;
  m_u32AltarState = kAltarClosed;
  // With the kLifeOwnerOff flag set the hero states are kept across the restart.
  if ((m_u32Flags & kLifeOwnerOff) == 0) std::fill(m_HeroStates.begin(), m_HeroStates.end(), kFree);
}

void CKHkSavePoint::Activate() {
  CKHkMeca::Activate();
  PlayAltar(kAnimRest, 0.0f);
  // The box under the altar stays marked for the rest of the level.
  if (CKSrvPathFinding* service = CKSrvPathFinding::Get(); service && m_pComponent) {
    const CKVector3 at = NodePosition();
    CKPFPosition position;
    // The navigation node containing the altar is looked up first, and without one nothing is
    // marked. The corners are offsets from the altar at its own height: an altar at x 10 with X1
    // -1 and X2 1 marks x from 9 to 11.
    position.m_vPoint = at;
    if (service->LocateNode(&position))
      service->MarkBox(position.m_u16Node, CKVector3{at.x + m_pComponent->m_fX1, at.y, at.z + m_pComponent->m_fZ1},
                       CKVector3{at.x + m_pComponent->m_fX2, at.y, at.z + m_pComponent->m_fZ2}, true);
  }
  SetFade(m_u8MinimumAlpha);
  m_u8Phase = kIdle;
  m_u32AltarState = kAltarClosed;
  // Set once here, so that the loop sound started on opening runs on until StopSound.
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundLoop) : nullptr) sound->SetLoop(true);
  std::fill(m_HeroStates.begin(), m_HeroStates.end(), kFree);
}

void CKHkSavePoint::Deactivate() {
  CKHkMeca::Deactivate();
  SetFade(m_u8MinimumAlpha);
  if (m_u8Phase != kIdle) {
    // The follower list may be from an earlier frame, so it is refreshed before DetachFollowers
    // walks it.
    RefreshTeam();
    DetachFollowers();
    SetPhase(kIdle);
  }
}

// ---- update --------------------------------------------------------------------------------------------------------

void CKHkSavePoint::Update(CKClock* frame) {
  // Without a clock the step is 0: the phase logic still runs, but no time passes.
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  switch (m_u8Phase) {
    case kIdle: UpdateIdle(frame, dt); break;
    case kGathering: UpdateGathering(frame, dt); break;
    case kLeaving: UpdateLeaving(frame, dt); break;
    case kClosing: UpdateClosing(frame, dt); break;
    case kReleasing: UpdateReleasing(frame, dt); break;
    case kDispersing: UpdateDispersing(frame, dt); break;
    default: SetPhase(kIdle); break;
  }
  // Runs after the phase step, so it sees this frame's states. While the altar is opening or open,
  // a beam point marks the spot of each wanted hero that has not arrived yet.
  if (m_u32AltarState != kAltarClosed && m_u32AltarState != kAltarClosing && m_pComponent) {
    const CKVector3 node = NodePosition();
    const CKVector3 up = NodeUp();
    for (std::uint32_t i = 0; i < m_HeroStates.size(); ++i) {
      const std::uint32_t s = m_HeroStates[i];
      // The index test comes first because the mask has 32 bits and a larger shift would be
      // undefined.
      if (i >= 32 || (m_u32HeroMask & (1u << i)) == 0 || s == kDone || s == kInPlace || s == kKneeling) continue;
      CKVector3 p = SpotPosition(Spot(m_KneelSpots, i));
      // One required hero: the beam stands on the altar's up line (not when that line is flat).
      if (m_u8HeroesRequired == 1 && up.y != 0.0f) {
        // Finds the point of the up line that has the spot's height. Altar at (10, 2, 5), up (0.6,
        // 0.8, 0), spot height 3: m = 1 / 0.8 = 1.25, giving (10.75, 3, 5).
        const float m = (p.y - node.y) / up.y;
        p = CKVector3{node.x + up.x * m, node.y + up.y * m, node.z + up.z * m};
      }
      m_pComponent->AddBeamPoint(p);
    }
  }
  // The light follows the animation only when state and animation agree. The closing of the
  // ceremony plays kAnimClose, so it leaves the light as it is; only the return to rest dims it.
  if (m_u32AltarState == kAltarClosing && m_i8AppliedAnimation == kAnimRest)
    SetFade(ClosingFade(AltarTime(), AltarDuration(), m_u8MinimumAlpha));
  else if (m_u32AltarState == kAltarOpening && m_i8AppliedAnimation == kAnimOpen)
    SetFade(OpeningFade(AltarTime(), AltarDuration(), m_u8MinimumAlpha));
}

// Answers 2 when a leader is supported by the platform, 1 when someone is within the detection
// radius, 0 otherwise. It also refreshes the team lists, which UpdateIdle relies on.
std::uint8_t CKHkSavePoint::FindHeroes() {
  RefreshTeam();
  if (GetTeam() == nullptr) return 0;
  const CKVector3 at = NodePosition();
  auto near = [&](const CKHkHero* hero) {
    const CKVector3* p = hero->GetPosition();
    if (p == nullptr) return false;
    const float dx = p->x - at.x, dy = p->y - at.y, dz = p->z - at.z;
    // A full 3D distance, so a hero far above or below the altar is not near. The radius itself
    // still counts.
    return std::sqrt(dx * dx + dy * dy + dz * dz) <= m_fDetectionRadius;
  };
  bool anyNear = false;
  for (std::uint32_t k = m_u8LeaderCount; k-- > 0;) {
    // The platform outranks nearness, so this returns at once, while a near leader is only
    // remembered until all leaders have been checked.
    if (m_pPlatform && m_Leaders[k]->GetSupportingObject() == m_pPlatform) return 2;
    if (near(m_Leaders[k])) anyNear = true;
  }
  if (anyNear) return 1;
  // Followers count only while attached to nothing, so one busy with another object does not open
  // the altar.
  for (std::uint32_t k = m_u8FollowerCount; k-- > 0;)
    if (m_Followers[k]->GetAttachedObject() == nullptr && near(m_Followers[k])) return 1;
  return 0;
}

void CKHkSavePoint::UpdateIdle(CKClock* frame, float dt) {
  (void)frame;
  // Has to come before the leader loop below, which uses the lists it refreshes.
  const std::uint8_t n = FindHeroes();
  const bool live = IsLive();
  if (!live) AdvanceAltar(dt);
  for (std::uint32_t k = 0; k < m_u8LeaderCount; ++k)
    if (AttachedHere(m_Leaders[k])) m_Leaders[k]->DetachFromObject();
  if (!live) return;
  if (n == 0) {
    // Nobody is near. An altar that is still opening first plays to its end through the last
    // branch, and only then starts back to rest.
    if ((m_u32AltarState == kAltarOpening && AltarEndsWithin(dt)) || m_u32AltarState == kAltarOpen) {
      BlendAltar(kAnimRest);
      m_u32AltarState = kAltarClosing;
      if (m_pComponent) m_pComponent->SetGlow(false);
    } else if (m_u32AltarState == kAltarClosing && AltarEndsWithin(dt)) {
      // Puts the animation exactly on its last frame, as the final step would otherwise stop short
      // of it.
      if (CAnimatedNode* node = AltarNode()) node->SetAnimationTime(AltarDuration());
      m_u32AltarState = kAltarClosed;
      StopSound(kSoundLoop);
      SetFade(m_u8MinimumAlpha);
    } else {
      AdvanceAltar(dt);
    }
    return;
  }
  // A leader on the platform of an altar that is not open yet falls through to the branches below,
  // which open it first.
  if (n == 2 && m_u32AltarState == kAltarOpen) {
    // A leader on the open altar's platform: the ceremony begins.
    EnterGathering();
    return;
  }
  // Also catches an altar on its way back to rest: its applied animation is not kAnimOpen, so a
  // returning hero makes it open again.
  if (m_u32AltarState == kAltarClosed || m_i8AppliedAnimation != kAnimOpen) {
    BlendAltar(kAnimOpen);
    m_u32AltarState = kAltarOpening;
    const CKVector3 at = NodePosition();
    if (m_pComponent) {
      m_pComponent->PlaceBurst(at);
      m_pComponent->FireBurst();
    }
    PlaySound(kSoundLoop);
    // Sequence 1 goes with the opening; sequence 0 follows at the end of the ceremony.
    if (m_pSequences) m_pSequences->Launch(1);
    PC_LOG(Debug, kSavePointLog, "save point %u: opening", m_LogNumber.Get());
  } else if (m_u32AltarState == kAltarClosing && AltarTime() <= dt) {
    BlendAltar(kAnimRest);
    m_u32AltarState = kAltarOpen;
    OpenAltarDone();
  } else if (m_u32AltarState == kAltarOpening && AltarEndsWithin(dt)) {
    m_u32AltarState = kAltarOpen;
    OpenAltarDone();
  } else {
    AdvanceAltar(dt);
  }
}

// Sends a hero along an arc from where it stands to its kneel spot, or to its entry spot on the
// way out. Two control points shape the arc, and the move starts at once.
void CKHkSavePoint::BuildCurve(CKHkHero* hero, std::uint32_t index, bool toEntry) {
  const CKVector3* from = hero->GetPosition();
  if (from == nullptr) return;
  const CKVector3 P = *from;
  const CKVector3 S = SpotPosition(Spot(toEntry ? m_EntrySpots : m_KneelSpots, index));
  // The sines of the two angles say how far each control point is shifted towards the other end.
  // From x 0 to x 8, an in-angle of 30 puts c1 at x 4, and an out-angle of 0 leaves c2 at x 8,
  // straight above the target.
  const float f = std::sin(m_fCurveAngleIn * kSavePointDegrees);
  const float m = std::sin(m_fCurveAngleOut * kSavePointDegrees);
  // Both control points share a height measured from the altar, not from the hero.
  const float h = NodePosition().y + m_fCurveHeight;
  const CKVector3 c1{P.x * (1.0f - f) + S.x * f, h, P.z * (1.0f - f) + S.z * f};
  const CKVector3 c2{S.x * (1.0f - m) + P.x * m, h, S.z * (1.0f - m) + P.z * m};
  hero->StartObjectCurveMove(P, c1, c2, S, m_fCurveMoveValue, -1.0f, CKVector3{0.0f, 0.0f, 0.0f}, true, false);
}

// The object takes over the hero's animation and stops it before the kneel starts, so it does not
// slide. The index must be a valid slot; the callers have compared it with N.
void CKHkSavePoint::StartKneeling(CKHkHero* hero, std::uint32_t index) {
  hero->SetObjectDrivesAnimation(true);
  hero->SetSpeedByObject(0.0f);
  hero->SetTargetSpeedByObject(0.0f);
  GfxAnimation* kneel = nullptr;
  if (CKObject* table = index < m_HeroAnimations.size() ? m_HeroAnimations[index] : nullptr;
      table && table->IsKindOf(CAnimationDictionary::kTypeId))
    kneel = static_cast<CAnimationDictionary*>(table)->GetAnimation(0, 0);
  hero->PlayObjectAnimation(kneel, 1, kSavePointBlend, 0.0f);
  // Set even if no kneel animation was found, so the ceremony goes on without one.
  m_HeroStates[index] = kKneeling;
}

void CKHkSavePoint::StepKneeling(CKHkHero* hero, std::uint32_t index, float dt) {
  // In the last frame only the state changes and the animation is not advanced, so the hero stays
  // in its kneeling pose.
  if (hero->AnimationEndsWithin(dt))
    m_HeroStates[index] = kDone;
  else
    hero->AdvanceObjectAnimation(dt);
}

void CKHkSavePoint::UpdateGathering(CKClock* frame, float dt) {
  const bool live = IsLive();
  if (!live) AdvanceAltar(dt);
  RefreshTeam();
  const std::uint32_t N = static_cast<std::uint32_t>(m_HeroStates.size());
  for (std::uint32_t k = 0; k < m_u8LeaderCount; ++k) {
    CKHkHero* leader = m_Leaders[k];
    const std::uint32_t i = leader->GetTeamIndex();
    // Only the follower loop hands out kWalking, so a leader in this state became leader during
    // its walk. It is freed so that its own controls work again.
    if (i < N && AttachedHere(leader) && m_HeroStates[i] == kWalking) {
      leader->DetachFromObject();
      m_HeroStates[i] = kFree;
    }
  }
  if (live) {
    if (m_u32AltarState == kAltarClosing && AltarEndsWithin(dt)) {
      m_u32AltarState = kAltarClosed;
      StopSound(kSoundLoop);
    } else if (m_u32AltarState != kAltarClosed) {
      AdvanceAltar(dt);
    }
  }
  m_fWalkTimer += dt;
  // Counts how many heroes are still missing. With 2 required and one in place it is 1, and that
  // hero waits; once the second is in place it reaches 0 and both kneel. It is worked out before
  // the heroes are stepped, so an arrival counts from the next update.
  int required = m_u8HeroesRequired;
  if (CKGrpHero* team = GetTeam()) {
    const std::uint32_t count = std::min<std::uint32_t>(team->GetHeroCount(), N);
    for (std::uint32_t i = 0; i < count; ++i)
      if (m_HeroStates[i] == kInPlace || m_HeroStates[i] == kDone || m_HeroStates[i] == kKneeling) --required;
  }
  std::uint32_t done = 0, kneeling = 0;
  auto stepInPlace = [&](CKHkHero* hero, std::uint32_t i) {
    if (m_HeroStates[i] == kInPlace) {
      if (required <= 0) StartKneeling(hero, i);
    } else if (m_HeroStates[i] == kKneeling) {
      // Counted before the step, so a hero finishing its kneel in this frame still counts for the
      // closing test below.
      ++kneeling;
      StepKneeling(hero, i, dt);
    }
  };
  // Leaders use up slots first: with N 3 and one leader, two followers are handled. The comparison
  // keeps the unsigned subtraction from wrapping.
  const std::uint32_t followerSlots = N > m_u8LeaderCount ? N - m_u8LeaderCount : 0;
  for (std::uint32_t j = 0; j < followerSlots && j < m_u8FollowerCount; ++j) {
    CKHkHero* hero = m_Followers[j];
    const std::uint32_t i = hero->GetTeamIndex();
    if (i >= N) continue;  // no slot of this save point
    switch (m_HeroStates[i]) {
      case kFree:
      case kFreeAlias:
        if (i >= 32 || (m_u32HeroMask & (1u << i)) == 0) {
          // A follower outside the mask is not wanted here and counts as done, so it cannot hold
          // up the ceremony.
          ++done;
        } else if (hero->AttachToObject(this, 1)) {
          hero->SetObjectSteersHero(true);
          // From outside, the follower walks to its entry spot and then curves in; one already on
          // the platform steps straight to its kneel spot. If attaching fails the state stays free
          // and the next update tries again.
          if (!OnPlatform(hero)) {
            hero->StartObjectMove(SpotPosition(Spot(m_EntrySpots, i)), SpotAt(Spot(m_EntrySpots, i)), 0.0f, false,
                                  false);
            m_HeroStates[i] = kWalking;
          } else {
            hero->StartObjectMoveAlongDirection(SpotPosition(Spot(m_KneelSpots, i)), SpotAt(Spot(m_KneelSpots, i)),
                                                0.1f, true, false);
            m_HeroStates[i] = kStepping;
          }
        }
        break;
      case kWalking: {
        bool stuck = false;
        if (hero->UpdateObjectMove(frame, &stuck)) {
          BuildCurve(hero, i, false);
          m_HeroStates[i] = kCurving;
        }
        break;
      }
      case kCurving:
        // A move value of 1 means the curve is finished; the last step then settles the hero on
        // the spot and its facing.
        if (hero->GetObjectMoveValue() == 1.0f) {
          hero->StartObjectMoveAlongDirection(SpotPosition(Spot(m_KneelSpots, i)), SpotAt(Spot(m_KneelSpots, i)), 0.1f,
                                              true, false);
          m_HeroStates[i] = kStepping;
        }
        break;
      case kStepping: {
        const bool withNode = SpotHasNode(Spot(m_EntrySpots, i));
        bool stuck = false;
        if (withNode ? StepAlong(hero, frame) : hero->UpdateObjectMove(frame, &stuck)) {
          m_HeroStates[i] = kInPlace;
        } else if (withNode && !OnPlatform(hero)) {
          hero->DetachFromObject();
          m_HeroStates[i] = kFree;
        }
        break;
      }
      case kDone:
        ++done;
        break;
      default:
        stepInPlace(hero, i);
        break;
    }
  }
  bool leaderOnPlatform = false;
  // In a live game a leader cannot walk out once the altar is closing or closed; the test below
  // uses this.
  const bool altarAway = m_u32AltarState == kAltarClosing || m_u32AltarState == kAltarClosed;
  for (std::uint32_t k = 0; k < m_u8LeaderCount; ++k) {
    CKHkHero* leader = m_Leaders[k];
    const std::uint32_t i = leader->GetTeamIndex();
    const bool on = OnPlatform(leader);
    if (on) leaderOnPlatform = true;
    if (i >= N) continue;
    std::uint32_t& s = m_HeroStates[i];
    if (s != kFree && s != kFreeAlias && (!live || !altarAway) && AsksToLeave(leader)) {
      leader->DetachFromObject();
      s = kFree;
      continue;
    }
    switch (s) {
      case kDone: ++done; break;
      case kStepping:
        if (StepAlong(leader, frame)) {
          s = kInPlace;
        } else if (!on) {
          leader->DetachFromObject();
          s = kFree;
        }
        break;
      case kCurving:
        if (leader->GetObjectMoveValue() == 1.0f) s = kStepping;
        break;
      case kInPlace:
      case kKneeling: stepInPlace(leader, i); break;
      case kFree:
      case kFreeAlias:
        // A leader is taken only when it stands still on the platform. AttachToObject comes last
        // in the chain because it has an effect and must not run unless the other conditions hold.
        if (on && leader->GetSpeedBand() == 0 && !leader->IsAirborne() && leader->AttachToObject(this, 1)) {
          leader->SetObjectSteersHero(true);
          leader->StartObjectMoveAlongDirection(SpotPosition(Spot(m_KneelSpots, i)), SpotAt(Spot(m_KneelSpots, i)),
                                                0.0f, true, false);
          s = kStepping;
        }
        break;
      default: break;
    }
  }
  // Starts the closing while heroes may still be kneeling, once all slots have been done or
  // kneeling for longer than the delay. It happens once, since the altar then stops being open.
  if (live && done + kneeling == N && m_u32AltarState == kAltarOpen) {
    m_fCloseTimer += dt;
    if (m_fCloseTimer > m_fCloseDelay) {
      PlaySound(kSoundClose);
      BlendAltar(kAnimClose);
      m_u32AltarState = kAltarClosing;
      if (m_pComponent) m_pComponent->SetGlow(false);
      StopSound(kSoundLoop);
      if (m_pCamera && m_pCamera->IsKindOf(CKCameraBase::kTypeId)) {
        if (CKSrvCamera* cameras = CKSrvCamera::Get()) {
          // The requester is registered only once and the flag remembers it, so UpdateClosing
          // knows that there is a request to remove.
          if (!m_bCameraRequested) m_bCameraRequested = cameras->AddRequester(this);
          cameras->RequestCamera(static_cast<CKCameraBase*>(m_pCamera), m_fCameraBlend, 0, true);
        }
      }
    }
  }
  // Losing the last leader from the platform goes before a finished ceremony, so the altar is
  // never shut for followers alone. The stamp starts the grace time that UpdateLeaving measures.
  if (!leaderOnPlatform) {
    m_fLeaveStamp = frame ? frame->GetGameTime() : 0.0f;
    SetPhase(kLeaving);
  } else if (done == N) {
    SetPhase(kClosing);
  }
}

void CKHkSavePoint::UpdateLeaving(CKClock* frame, float dt) {
  RefreshTeam();
  const std::uint32_t N = static_cast<std::uint32_t>(m_HeroStates.size());
  for (std::uint32_t k = 0; k < m_u8LeaderCount; ++k) {
    CKHkHero* leader = m_Leaders[k];
    const std::uint32_t i = leader->GetTeamIndex();
    if (i < N && AttachedHere(leader) && m_HeroStates[i] == kWalking) {
      leader->DetachFromObject();
      m_HeroStates[i] = kFree;
    }
  }
  for (std::uint32_t k = 0; k < m_u8LeaderCount; ++k)
    if (OnPlatform(m_Leaders[k])) {
      // A leader came back in time: gathering resumes with the hero states as they are, so those
      // already in place need not start again.
      EnterGathering();
      return;
    }
  if (m_u8FollowerCount > 0) {
    bool waiting = false;
    for (std::uint32_t j = 0; j < m_u8FollowerCount; ++j) {
      CKHkHero* hero = m_Followers[j];
      // Followers in the air count as still on the platform, so a short hop does not detach them.
      if (OnPlatform(hero) || hero->IsAirborne()) {
        waiting = true;
      } else if (AttachedHere(hero)) {
        hero->DetachFromObject();
        if (hero->GetTeamIndex() < N) m_HeroStates[hero->GetTeamIndex()] = kFree;
      }
    }
    const float now = frame ? frame->GetGameTime() : 0.0f;
    // With a stamp of 100 and a delay of 2, the followers carry on until game time 102. After
    // that, or once none is left to wait for, all are detached.
    if (waiting && now - m_fLeaveStamp < m_fLeaveDelay) {
      for (std::uint32_t j = 0; j < m_u8FollowerCount; ++j) {
        CKHkHero* hero = m_Followers[j];
        const std::uint32_t i = hero->GetTeamIndex();
        if (i >= N || !AttachedHere(hero)) continue;
        if (m_HeroStates[i] == kStepping) {
          // Here a follower kneels as soon as it arrives, without waiting for the required number.
          if (StepAlong(hero, frame)) StartKneeling(hero, i);
        } else if (m_HeroStates[i] == kCurving) {
          if (hero->GetObjectMoveValue() == 1.0f) m_HeroStates[i] = kStepping;
        } else if (m_HeroStates[i] == kKneeling) {
          StepKneeling(hero, i, dt);
        }
      }
      return;
    }
  }
  DetachFollowers();
  SetPhase(kIdle);
}

void CKHkSavePoint::UpdateClosing(CKClock* frame, float dt) {
  (void)frame;
  if (!IsLive()) {
    AdvanceAltar(dt);
    // Outside a live game the checkpoint counts at once, without waiting for the altar to shut.
    MakeSpawnPointCurrent();
  } else {
    // Gathering has often begun the closing already; this covers heroes who were all done before
    // its delay ran out.
    if (m_u32AltarState != kAltarClosing && m_u32AltarState != kAltarClosed) {
      PlaySound(kSoundClose);
      BlendAltar(kAnimClose);
      m_u32AltarState = kAltarClosing;
      if (m_pComponent) m_pComponent->SetGlow(false);
      StopSound(kSoundLoop);
      return;
    }
    if (m_u32AltarState == kAltarClosing && !AltarEndsWithin(dt)) {
      AdvanceAltar(dt);
      return;
    }
    // Reached only when the altar is fully shut, and the phase changes below, so the spawn point
    // is set once per ceremony.
    MakeSpawnPointCurrent();
    if (m_pCamera && m_bCameraRequested) {
      if (CKSrvCamera* cameras = CKSrvCamera::Get()) cameras->RemoveRequester(this);
      m_bCameraRequested = false;
    }
  }
  m_u32AltarState = kAltarClosed;
  SetPhase(kReleasing);
}

void CKHkSavePoint::UpdateReleasing(CKClock* frame, float dt) {
  (void)frame;
  const bool live = IsLive();
  if (!live) {
    AdvanceAltar(dt);
  } else {
    if (m_u32AltarState == kAltarClosed) {
      // Starts the reopening from its first frame without a blend, and the heroes wait until the
      // next update for their way out.
      PlayAltar(kAnimOpen, 0.0f);
      m_u32AltarState = kAltarOpening;
      return;
    }
    // The altar opens at double speed in this phase, so the end test looks ahead by the same
    // doubled step that AdvanceAltar gets below.
    if (m_u32AltarState == kAltarOpening && AltarEndsWithin(2.0f * dt)) {
      BlendAltar(kAnimOpen);
      m_u32AltarState = kAltarOpen;
      OpenAltarDone();
      SetPhase(kDispersing);
      return;
    }
  }
  CKGrpHero* team = GetTeam();
  const std::uint32_t count =
      team ? std::min<std::uint32_t>(team->GetHeroCount(), static_cast<std::uint32_t>(m_HeroStates.size())) : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Goes through the whole team by index and not through the copied lists, because the index
    // also picks the entry spot.
    CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
    if (!AttachedHere(hero)) continue;
    // The hero gets its own animation back before it moves, or it would keep the kneeling pose on
    // the way out.
    hero->SetObjectDrivesAnimation(false);
    if (m_u8CurvedExit)
      BuildCurve(hero, i, true);
    else
      hero->StartObjectMoveAlongDirection(SpotPosition(Spot(m_EntrySpots, i)), SpotAt(Spot(m_EntrySpots, i)), 0.0f,
                                          true, false);
  }
  AdvanceAltar(2.0f * dt);
  if (!live) SetPhase(kDispersing);
}

void CKHkSavePoint::UpdateDispersing(CKClock* frame, float dt) {
  RefreshTeam();
  AdvanceAltar(dt);
  const std::uint32_t N = static_cast<std::uint32_t>(m_HeroStates.size());
  bool letGo = false;
  if (m_u8CurvedExit) {
    for (std::uint32_t k = 0; k < m_u8LeaderCount; ++k) {
      CKHkHero* leader = m_Leaders[k];
      const std::uint32_t i = leader->GetTeamIndex();
      const bool withNode = i < N && SpotHasNode(Spot(m_EntrySpots, i));
      // Waits for each leader to finish its exit: one with an entry spot node has to land, one
      // without has to get off the platform.
      if (withNode && leader->IsAirborne()) return;
      if (!withNode && OnPlatform(leader)) return;
    }
  } else {
    bool keep = false;
    CKGrpHero* team = GetTeam();
    const std::uint32_t count = team ? std::min<std::uint32_t>(team->GetHeroCount(), N) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
      if (!AttachedHere(hero)) continue;
      // The answer is not needed: being off the platform ends the phase, not arriving at the spot.
      StepAlong(hero, frame);
      if (hero->IsLeader() && AsksToMove(hero)) {
        // A leader who touches the controls gets free at once, while the others keep walking.
        LetGo(hero);
        letGo = true;
        continue;
      }
      if (OnPlatform(hero)) keep = true;
    }
    if (keep) return;
  }
  if (CKGrpHero* team = GetTeam()) {
    for (std::uint32_t i = 0; i < team->GetHeroCount(); ++i) {
      CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
      // Whoever is still attached, followers included, is let go here, so nobody stays bound to an
      // idle save point.
      if (!AttachedHere(hero)) continue;
      LetGo(hero);
      letGo = true;
    }
  }
  // LetGo leaves the states alone, so all slots are freed together for the next ceremony.
  std::fill(m_HeroStates.begin(), m_HeroStates.end(), kFree);
  // The closing events and sequence need a hero let go in this update and a live game; otherwise
  // the save point returns to idle quietly.
  if (letGo && IsLive()) {
    m_Events2.Fire(this);
    if (m_pSequences) m_pSequences->Launch(0);
  }
  SetPhase(kIdle);
}
