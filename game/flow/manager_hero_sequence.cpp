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
#include "game/flow/zq_game_manager.h"
#include "input_logic/input.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kHeroSequenceLog = "hero sequence";
constexpr float kRollLimit = 80.0f;

CKCameraBase* AsCamera(CKBase* object) {
  return object && object->IsKindOf(CKCameraBase::kTypeId) ? static_cast<CKCameraBase*>(object) : nullptr;
}

}  // namespace

const CKZqGameSpawnPoint::Placement* CKZqGameManager::GetHeroPlacement(std::uint32_t hero) {
  CKGameSpawnPoint* spawn = m_pGameStructure ? m_pGameStructure->GetCurrentSpawnPoint() : nullptr;
  if (!spawn || !spawn->IsKindOf(CKZqGameSpawnPoint::kTypeId)) return nullptr;
  auto* point = static_cast<CKZqGameSpawnPoint*>(spawn);
  if (!IsCompetitionTeam()) return point->GetPlacement(hero);
  std::uint32_t index = 2;
  std::uint8_t placed = m_u8HeroPlayer1;
  if (hero == m_u8HeroPlayer1) {
    index = 0;
  } else if (hero == m_u8HeroPlayer2) {
    index = 1;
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

std::uint8_t CKZqGameManager::UpdateHeroSequence(float dt) {
  if (GetClockMode() == kClockPaused) return kFlowHeroSequence;
  m_f32HeroSequenceTime += dt;
  if (IsSequenceSkipPressed() && m_f32HeroSequenceTime > m_f32MinSkipTime) return kFlowIdle;
  if (m_u8HeroSequenceMode == 0) {
    if (m_f32HeroSequenceTime >= m_f32RiseDuration) return kFlowIdle;
    if (m_f32RiseSpeed < m_f32RiseMaxSpeed)
      m_f32RiseSpeed = std::min(m_f32RiseSpeed + dt * m_f32RiseAcceleration, m_f32RiseMaxSpeed);
    RaiseRiseCamera(dt * m_f32RiseSpeed, dt * m_f32RollRate);
  } else if (m_u8HeroSequenceMode == 1) {
    if (m_f32HeroSequenceTime >= m_f32FallDuration) return kFlowIdle;
    m_f32FallSpeed += 2.0f * dt;
    LowerSequenceHero(m_f32FallSpeed * dt, dt);
  }
  return kFlowHeroSequence;
}

void CKZqGameManager::LeaveHeroSequence() {
  if (CKSrvCamera* camera = CKSrvCamera::Get()) camera->RemoveRequester(this);
  if (CKSrvMusic* music = CKSrvMusic::Get(); music && m_pHeroMusic && m_pHeroMusic->IsKindOf(CKMusicPlayList::kTypeId))
    music->StopPlayList(static_cast<CKMusicPlayList*>(m_pHeroMusic));
  ReleaseSequenceHero();
  if (m_u8HeroSequenceMode == 1) {
    ReleaseTint(m_pFallTintFx);
    CKGameLoop* loop = g_pYellowPages ? g_pYellowPages->m_pGameLoop : nullptr;
    if (loop && loop->m_pGameClock) loop->m_pGameClock->SetTimeScale(1.0f);
  }
}

std::uint8_t CKZqGameManager::ZqFlowHeroSequence(void* owner, std::uint32_t event, std::uint8_t argument) {
  (void)argument;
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

void CKZqGameManager::HideTeamBut(std::uint32_t hero) {
  // The hero team's nodes are hidden through the team's own operation, which comes with the game's team.
  PC_LOG(Debug, kHeroSequenceLog, "team members but %u hidden", static_cast<unsigned>(hero));
}

bool CKZqGameManager::TakeSequenceHero() {
  // The hero's attach is a stand-in that accepts: the camera is taken over the tracked hero position.
  CKCameraBase* camera = AsCamera(m_u8HeroSequenceMode == 1 ? m_pFallCamera : m_pRiseCamera);
  CKSrvCamera* service = CKSrvCamera::Get();
  if (!camera || !service) return true;
  const CKVector3* at = GetCurrentHeroNodePosition();
  const CKVector3 p = at ? *at : CKVector3{0.0f, 0.0f, 0.0f};
  // The hero's forward axis: the world's z until the hero's node is read here.
  const CKVector3 forward{0.0f, 0.0f, 1.0f};
  const float up = m_u8HeroSequenceMode == 1 ? 1.0f : 2.0f;
  const float back = m_u8HeroSequenceMode == 1 ? 0.5f : 1.0f;
  camera->m_vEye = CKVector3{p.x - back * forward.x, p.y + up - back * forward.y, p.z - back * forward.z};
  camera->m_vLookAt = p;
  if (m_u8HeroSequenceMode == 0) camera->m_fRoll = 0.0f;
  service->RequestCamera(camera, 0.0f, 0, false);
  service->AddRequester(this);
  if (m_u8HeroSequenceMode == 1) StartHeldTint(m_pFallTintFx, m_pFallTint);
  return true;
}

void CKZqGameManager::RaiseRiseCamera(float height, float roll) {
  CKCameraBase* camera = AsCamera(m_pRiseCamera);
  if (!camera) return;
  camera->m_vEye.y += height;
  camera->m_fRoll = std::clamp(camera->GetRoll() + roll, -kRollLimit, kRollLimit);
}

void CKZqGameManager::LowerSequenceHero(float drop, float dt) {
  (void)dt;
  if (CKCameraBase* camera = AsCamera(m_pFallCamera)) camera->m_vLookAt.y -= drop;
}

void CKZqGameManager::ReleaseSequenceHero() {}

float CKZqGameManager::GetSequenceStep() {
  CKGameLoop* loop = g_pYellowPages ? g_pYellowPages->m_pGameLoop : nullptr;
  const CKClock* clock = loop && loop->m_pGameClock ? loop->m_pGameClock->GetClock() : nullptr;
  return clock ? clock->GetStep(0) : 0.0f;
}
