// The closing hero sequence (flow state 8): one hero taken out of the player's hands while a
// camera rises and rolls above it (mode 0) or the hero falls (mode 1), with music, for a fixed
// time or until skipped; and the placements the competitors start on.

#include <algorithm>

#include "audio/sekens.h"
#include "audio/srv_music.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "core/game/game_structure.h"
#include "core/objects/game_loop.h"
#include "core/runtime/clock.h"
#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "gfx/core/math_types.h"
#include "render/sector_animation.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/input.h"
#include "platform/os/log.h"

namespace {

// Runs the sequence as one state of the flow machine: StartHeroSequence stores mode and hero and
// requests the state, and ZqFlowHeroSequence turns the machine's enter, update and leave events
// into the three methods that do the work. Entering takes the hero and places the camera, updating
// moves one of them by the game clock's step, and returning kFlowIdle ends the state. The stored
// mode chooses the camera, the motion and what leaving undoes, so it must not change between
// entering and leaving. GetHeroPlacement stands apart and only answers where a hero starts.
constexpr const char* kHeroSequenceLog = "hero sequence";
constexpr float kRollLimit = 80.0f;

// The three members of the team a sequence hides; the hero's attach kind.
constexpr std::uint32_t kSequenceTeam = 3;
constexpr std::uint32_t kSequenceAttachKind = 3;

CSGMovable* AsMovable(CKObject* object) {
  return object && object->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(object) : nullptr;
}

CKCameraBase* AsCamera(CKBase* object) {
  return object && object->IsKindOf(CKCameraBase::kTypeId) ? static_cast<CKCameraBase*>(object) : nullptr;
}

}  // namespace

// Outside a competition team the result points into the spawn point itself. For a competition team
// it points to m_PlacementCopy, which the next such call overwrites, so a caller has to use it
// before asking for another hero.
const CKZqGameSpawnPoint::Placement* CKZqGameManager::GetHeroPlacement(std::uint32_t hero) {
  CKGameSpawnPoint* spawn = m_pGameStructure ? m_pGameStructure->GetCurrentSpawnPoint() : nullptr;
  if (!spawn || !spawn->IsKindOf(CKZqGameSpawnPoint::kTypeId)) return nullptr;
  auto* point = static_cast<CKZqGameSpawnPoint*>(spawn);
  if (!IsCompetitionTeam()) return point->GetPlacement(hero);
  std::uint32_t index = 2;
  std::uint8_t placed = m_u8HeroPlayer1;
  // Competitors are placed by role, not by hero number: player 1 takes placement 0, player 2 takes
  // 1, and any other hero takes 2. If both players hold the same hero, the first test wins and the
  // index is 0.
  if (hero == m_u8HeroPlayer1) {
    index = 0;
  } else if (hero == m_u8HeroPlayer2) {
    index = 1;
    // Without a second player, placement 1 still carries player 1's hero. With heroes 0 and 2
    // chosen, asking for hero 2 gives m_u8A = 2 in a two-player game and 0 otherwise, with m_u8B =
    // 1 in both cases.
    if (m_u8TwoPlayers) placed = m_u8HeroPlayer2;
  }
  const CKZqGameSpawnPoint::Placement* placement = point->GetPlacement(index);
  if (!placement) {
    PC_LOG(Warn, kHeroSequenceLog, "competition placement %u missing", static_cast<unsigned>(index));
    return nullptr;
  }
  m_PlacementCopy = *placement;
  m_PlacementCopy.m_u8A = placed;
  m_PlacementCopy.m_u8B = static_cast<std::uint8_t>(index);
  return &m_PlacementCopy;
}

// Mode and hero are stored before the state is requested, because EnterHeroSequence and
// TakeSequenceHero read them from the members. Both are cut to eight bits.
void CKZqGameManager::StartHeroSequence(std::uint32_t mode, std::uint32_t hero) {
  m_u8HeroSequenceMode = static_cast<std::uint8_t>(mode);
  m_u8HeroSequenceHero = static_cast<std::uint8_t>(hero);
  HideTeamBut(hero);
  RequestFlowState(kFlowHeroSequence);
}

void CKZqGameManager::EnterHeroSequence() {
  if (CKInput* input = GameInput()) input->SetMapEnabled(kFlashContext, true);
  m_f32HeroSequenceTime = 0.0f;
  m_f32RiseSpeed = 0.0f;
  m_f32FallSpeed = 0.0f;
  // If the hero cannot be taken, speech and music are left alone, but the state still runs and
  // ends by its duration or a skip.
  if (!TakeSequenceHero()) {
    PC_LOG(Info, kHeroSequenceLog, "hero %u not taken: the sequence runs without it",
           static_cast<unsigned>(m_u8HeroSequenceHero));
    return;
  }
  if (CKSrvSekensor* speech = CKSrvSekensor::Get()) speech->HandleMessage(0x0F08, nullptr);
  CKSrvMusic* music = CKSrvMusic::Get();
  if (music && m_pHeroMusic && m_pHeroMusic->IsKindOf(CKMusicPlayList::kTypeId)) {
    music->ClearRemembered();
    music->PlayPlayList(static_cast<CKMusicPlayList*>(m_pHeroMusic), 1);
  }
}

// The return value is the next flow state: kFlowHeroSequence stays, kFlowIdle ends. While the
// clock is paused no time is added, so neither the duration nor the skip delay moves on. A mode
// other than 0 or 1 has no duration here and ends only by a skip.
std::uint8_t CKZqGameManager::UpdateHeroSequence(float dt) {
  if (GetClockMode() == kClockPaused) return kFlowHeroSequence;
  m_f32HeroSequenceTime += dt;
  if (IsSequenceSkipPressed() && m_f32HeroSequenceTime > m_f32MinSkipTime) return kFlowIdle;
  if (m_u8HeroSequenceMode == 0) {
    if (m_f32HeroSequenceTime >= m_f32RiseDuration) return kFlowIdle;
    // The speed is raised before it is used, so the first frame already moves the camera. With
    // acceleration 2, maximum 3 and dt 0.5 the speeds are 1, 2, 3 and then 3 again, and the first
    // rise is 0.5.
    if (m_f32RiseSpeed < m_f32RiseMaxSpeed)
      m_f32RiseSpeed = std::min(m_f32RiseSpeed + dt * m_f32RiseAcceleration, m_f32RiseMaxSpeed);
    RaiseRiseCamera(dt * m_f32RiseSpeed, dt * m_f32RollRate);
  } else if (m_u8HeroSequenceMode == 1) {
    if (m_f32HeroSequenceTime >= m_f32FallDuration) return kFlowIdle;
    // The fall speeds up by 2 per unit of time with no cap; only the duration bounds it. With dt
    // 0.1 the first drops are 0.02 and 0.04.
    m_f32FallSpeed += 2.0f * dt;
    LowerSequenceHero(m_f32FallSpeed * dt, dt);
  }
  return kFlowHeroSequence;
}

// This also runs when the hero was not taken, so every object is tested again before use.
void CKZqGameManager::LeaveHeroSequence() {
  if (CKSrvCamera* camera = CKSrvCamera::Get()) camera->RemoveRequester(this);
  if (CKSrvMusic* music = CKSrvMusic::Get(); music && m_pHeroMusic && m_pHeroMusic->IsKindOf(CKMusicPlayList::kTypeId))
    music->StopPlayList(static_cast<CKMusicPlayList*>(m_pHeroMusic));
  ReleaseSequenceHero();
  if (m_u8HeroSequenceMode == 1) {
    // A fall started its tint held; clearing the hold flag lets the effect end.
    ReleaseTint(m_pFallTintFx);
    CKGameLoop* loop = g_pYellowPages ? g_pYellowPages->m_pGameLoop : nullptr;
    if (loop && loop->m_pGameClock) loop->m_pGameClock->SetTimeScale(1.0f);
  }
}

std::uint8_t CKZqGameManager::ZqFlowHeroSequence(void* owner, std::uint32_t event, std::uint8_t argument) {
  (void)argument;
  // The void pointer has to be cast back to IKCommonGameManager first, the type it was stored as.
  // Casting straight to the derived class would go wrong if that base did not sit at its start.
  auto* self = static_cast<CKZqGameManager*>(static_cast<IKCommonGameManager*>(owner));
  if (event == CKStateMachine::kEnter) {
    self->EnterHeroSequence();
  } else if (event == CKStateMachine::kLeave) {
    self->LeaveHeroSequence();
  } else if (event == CKStateMachine::kUpdate) {
    return self->UpdateHeroSequence(self->GetSequenceStep());
  }
  return kFlowHeroSequence;
}

CKHkHero* CKZqGameManager::GetTeamHero(std::uint32_t index) {
  CKBase* team = m_apGroups[1];
  // GetHero takes a byte, so larger indices are refused here; 256 would otherwise wrap to hero 0.
  if (!team || !team->IsKindOf(CKGrpHero::kTypeId) || index > 0xFF) return nullptr;
  return static_cast<CKGrpHero*>(team)->GetHero(static_cast<std::uint8_t>(index));
}

void CKZqGameManager::HideTeamBut(std::uint32_t hero) {
  for (std::uint32_t i = 0; i < kSequenceTeam; ++i) {
    if (i == hero) continue;
    CKHkHero* member = GetTeamHero(i);
    if (member && member->m_pNode && member->m_pNode->IsKindOf(CSGLeaf::kTypeId))
      static_cast<CSGLeaf*>(member->m_pNode)->SetFrozen(true);
  }
  PC_LOG(Debug, kHeroSequenceLog, "team members but %u hidden", static_cast<unsigned>(hero));
}

// Returns false before any of the hero's settings change, either because there is no such hero or
// because the attachment was refused. The camera is optional: without one the hero is still taken.
bool CKZqGameManager::TakeSequenceHero() {
  CKHkHero* hero = GetTeamHero(m_u8HeroSequenceHero);
  if (!hero) return false;
  // The present holder is told first, before the hero is attached to the manager.
  if (CKObject* holder = hero->GetAttachedObject()) holder->HandleMessage(0x940, hero);
  if (!hero->AttachToObject(this, kSequenceAttachKind)) return false;
  hero->SetObjectHoldsHero(true, nullptr, nullptr);
  hero->SetObjectSteersHero(true);
  hero->SetInvulnerable(true);
  hero->SetCollisionOffWhileAttached(true);
  hero->SetAttachedSwitch8(true);
  hero->SetAttachedSwitch14(true);
  hero->SetAttachedSwitch15(true);
  hero->SetAttachedSwitch21(true);

  const CKVector3* position = hero->GetPosition();
  const CKVector3 p = position ? *position : CKVector3{0.0f, 0.0f, 0.0f};
  // This direction stands when the hero has no movable node or no world matrix, so the camera
  // offset below is still defined.
  CKVector3 forward{0.0f, 0.0f, 1.0f};
  if (const CSGMovable* node = AsMovable(hero->m_pNode)) {
    const CKMatrix* world = node->GetWorldMatrix();
    if (world) forward = CKVector3{world->at.x, world->at.y, world->at.z};
  }
  const bool fall = m_u8HeroSequenceMode == 1;
  CKCameraBase* camera = AsCamera(fall ? m_pFallCamera : m_pRiseCamera);
  const float up = fall ? 1.0f : 2.0f;
  const float back = fall ? 0.5f : 1.0f;
  if (fall) {
    hero->SetAttachedSwitch3(true);
    hero->SetObjectDrivesAnimation(true);
  }
  if (camera) {
    // The eye sits above and behind the hero and looks at its position. In mode 0, a hero at (10,
    // 0, 5) facing (0, 0, 1) gives an eye at (10, 2, 4).
    camera->m_vEye = CKVector3{p.x - back * forward.x, p.y + up - back * forward.y, p.z - back * forward.z};
    camera->m_vLookAt = p;
    if (CKSrvCamera* service = CKSrvCamera::Get()) {
      service->RequestCamera(camera, 0.0f, 0, false);
      service->AddRequester(this);
    }
  }
  if (fall) {
    StartHeldTint(m_pFallTintFx, m_pFallTint);
    const std::uint8_t team = hero->GetTeamIndex();
    CKBase* list = team < 3 ? m_apHeroAnimations[team] : nullptr;
    if (list && list->IsKindOf(CSectorAnimation::kTypeId))
      hero->PlayObjectAnimationB(static_cast<CSectorAnimation*>(list)->GetAnimation(0), 0.0f);
  } else {
    // The camera object keeps its roll between runs, and RaiseRiseCamera adds to it, so each rise
    // starts from zero.
    if (camera) camera->m_fRoll = 0.0f;
    StartRiseEffects();
  }
  return true;
}

// Each slot is written even on failure: without a service, valid data or a free node it becomes
// null, which StopRiseEffects relies on.
void CKZqGameManager::StartRiseEffects() {
  CKSrvFx* service = CKSrvFx::Get();
  for (std::uint32_t i = 0; i < 3; ++i) {
    CKBase* data = m_apRiseEffects[i];
    const bool isData = data && data->IsKindOf(CKFxData::kTypeId);
    m_apRiseEffectNodes[i] = service && isData ? service->TakeFree(static_cast<CKFxData*>(data), this) : nullptr;
    if (isData && !m_apRiseEffectNodes[i])
      PC_LOG(Debug, kHeroSequenceLog, "rise effect %u: no free node", static_cast<unsigned>(i));
  }
}

void CKZqGameManager::StopRiseEffects() {
  for (CKNodeFx*& node : m_apRiseEffectNodes) {
    if (node) node->StopAndRelease(this);
    node = nullptr;
  }
}

// Only the eye rises; the look-at point stays on the hero, so the view tips further down as the
// camera climbs. The roll is held within the limit: 79 plus 3 gives 80.
void CKZqGameManager::RaiseRiseCamera(float height, float roll) {
  CKCameraBase* camera = AsCamera(m_pRiseCamera);
  if (!camera) return;
  camera->m_vEye.y += height;
  camera->m_fRoll = std::clamp(camera->GetRoll() + roll, -kRollLimit, kRollLimit);
}

void CKZqGameManager::LowerSequenceHero(float drop, float dt) {
  CKHkHero* hero = GetTeamHero(m_u8HeroSequenceHero);
  CSGMovable* node = hero ? AsMovable(hero->m_pNode) : nullptr;
  if (!node || !node->GetModellingMatrix()) return;
  CKMatrix matrix = *node->GetModellingMatrix();
  matrix.pos.y -= drop;
  // The matrix now holds a translation, so it must not stay marked as identity, or code that
  // trusts the mark could skip the drop.
  matrix.type &= ~kGfxMatrixIdentity;
  node->SetMatrix(&matrix);
  // The look-at point follows the falling hero while the eye stays where TakeSequenceHero put it.
  if (CKCameraBase* camera = AsCamera(m_pFallCamera))
    camera->m_vLookAt = CKVector3{matrix.pos.x, matrix.pos.y, matrix.pos.z};
  hero->AdvanceObjectAnimation(dt);
}

void CKZqGameManager::ReleaseSequenceHero() {
  if (m_u8HeroSequenceMode == 0) StopRiseEffects();
}

// With no game loop or clock the step is 0, so the sequence's time stands still.
float CKZqGameManager::GetSequenceStep() {
  CKGameLoop* loop = g_pYellowPages ? g_pYellowPages->m_pGameLoop : nullptr;
  const CKClock* clock = loop && loop->m_pGameClock ? loop->m_pGameClock->GetClock() : nullptr;
  return clock ? clock->GetStep(0) : 0.0f;
}
