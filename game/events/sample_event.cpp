/*
 * Runs an event whose result is read from its level record rather than measured during play. Load
 * fills the time limit, start places and scored items; PrepareStage clears the running items and
 * takes competitors; StartPlay starts the countdown; OnTimeUp copies the scored items over and
 * reports the outcome. The target pointer given to PrepareStage is kept and read again at time up,
 * so it must stay valid until then. The registration of the event classes also lives here.
 */
#include "game/events/sample_event.h"

#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "game/events/arena_event.h"
#include "game/events/chariot.h"
#include "game/events/chariot_race.h"
#include "game/events/event_balls.h"
#include "game/events/frog_event.h"
#include "game/events/hammer_event.h"
#include "game/events/javelin_event.h"
#include "game/events/jump_event.h"
#include "game/events/musical_event.h"
#include "game/events/race_event.h"
#include "game/events/rope_event.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/sound_activator.h"
#include "platform/os/log.h"

std::int32_t CKHkZendraGameSample::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = stream->ReadValue(&m_fTimeLimit);
  // The read order is the record's layout: each place's position then direction, then the scored
  // rows. After one failed read `ok` stops the rest, leaving the remaining fields as they were.
  for (StartPlace& place : m_aPlaces)
    for (CKVector3* v : {&place.m_vPosition, &place.m_vDirection})
      ok = ok && stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
  for (auto& row : m_afScored)
    for (float& item : row) ok = ok && stream->ReadValue(&item);
  if (!ok) PC_LOG(Error, "events", "sample event: record ends early at %d", stream->Tell());
  return ok ? 1 : 0;
}

void CKHkZendraGameSample::PrepareStage(float* target) {
  m_pTarget = target;
  for (auto& row : m_afItems)
    for (float& item : row) item = 0.0f;
  m_bRunning = false;
  // Without competitors the stage ends as lost here, before the HUD is told of an event.
  if (!ChooseCompetitors(m_aPlaces, m_apHeroes, &m_Choice)) {
    EndStageLost("no competitors");
    return;
  }
  if (CKZqGameManager* manager = GameManager()) manager->HudStartEvent(this);
}

void CKHkZendraGameSample::StartPlay() {
  m_bRunning = true;
  ReleaseTeam();
  if (CKZqGameManager* manager = GameManager()) manager->HudStartCountdown(m_fTimeLimit);
}

void CKHkZendraGameSample::OnTimeUp() {
  m_bRunning = false;
  for (std::uint32_t p = 0; p < 2; ++p)
    for (std::uint32_t i = 0; i < kStride; ++i) m_afItems[p][i] = m_afScored[p][i];
  if (m_pTarget) {
    // Only a total strictly below the target fails: 50 against a target of 50 passes. Without a
    // target, ReportOutcome decides instead.
    m_bFailed = PlayerTotal(0) < *m_pTarget;
    ReportTarget(m_bFailed);
  } else {
    m_bFailed = ReportOutcome();
  }
}

// The ball classes are registered through their own function; the others are named here as
// template arguments, which is why their headers are included above.
void RegisterEventClasses() {
  RegisterClass<CKHkZendraGameSample>(1, "CKHkZendraGameSample");
  RegisterClass<CKHkZendraGameJump>(1, "CKHkZendraGameJump");
  RegisterClass<CKHkZendraGameJavelin>(1, "CKHkZendraGameJavelin");
  RegisterClass<CKHkZendraGameHammer>(1, "CKHkZendraGameHammer");
  RegisterClass<CKHkZendraGameRace>(1, "CKHkZendraGameRace");
  RegisterClass<CKHkZendraGameRope>(1, "CKHkZendraGameRope");
  RegisterClass<CKHkZendraGameFrog>(1, "CKHkZendraGameFrog");
  RegisterEventBallClasses();
  RegisterClass<CKHkZendraGameChar>(1, "CKHkZendraGameChar");
  RegisterClass<CKHkChar>(1, "CKHkChar");
  RegisterClass<CKHkZendraGameArena>(1, "CKHkZendraGameArena");
  RegisterClass<CKHkZendraGameMusicalFight>(1, "CKHkZendraGameMusicalFight");
  RegisterClass<CKHkZqSoundActivator>(1, "CKHkZqSoundActivator");
}
