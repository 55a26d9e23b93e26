/*
 * Starts the hero team's twister on an action press, then advances it by the frame length until
 * its elapsed time passes its duration. Step is meant to be called once per frame; m_bRunning is
 * the only state kept here, while time and motion live in the twister component, looked up afresh
 * on each call.
 */
#include "game/flow/sample_twister.h"

#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/hero/twister.h"
#include "game/flow/sample_actions.h"

namespace {

using sample_actions::kPressed;
constexpr std::int32_t kTwisterLevel = 1;

CKGrpHero* Team(CKZqGameManager* game) {
  CKBase* team = game->m_apGroups[1];
  return team && team->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(team) : nullptr;
}

}  // namespace

CKZqHeroTwisterCpnt* CKSampleTwister::Find(CKZqGameManager* game) {
  CKBase* team = game->m_apGroups[1];
  CKObject* twister =
      team && team->IsKindOf(CKGrpZqHero::kTypeId) ? static_cast<CKGrpZqHero*>(team)->m_pTwisterTimer : nullptr;
  return twister && twister->IsKindOf(CKZqHeroTwisterCpnt::kTypeId) ? static_cast<CKZqHeroTwisterCpnt*>(twister)
                                                                    : nullptr;
}

void CKSampleTwister::Step(CKZqGameManager* game, CKClock* frame) {
  if (game->GetCurrentLevel() != kTwisterLevel) {
    m_bRunning = false;
    return;
  }
  CKZqHeroTwisterCpnt* twister = Find(game);
  CKGrpHero* team = Team(game);
  CKHkHero* hero = team ? team->GetHero(0) : nullptr;
  if (!twister || !hero) {
    m_bRunning = false;
    return;
  }
  if (!m_bRunning) {
    // Only a state above kPressed starts it. The starting call returns at once, so no time is
    // added until the next one.
    if (game->GetActionState(kActionTwister, 0) <= kPressed) return;
    twister->Start();
    twister->Begin(hero->m_position, hero->m_facing);
    m_bRunning = true;
    return;
  }
  // Without a clock the step is 0: the twister stays running but its time stands still.
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  twister->AddElapsed(dt);
  // Tested after the time is added: with a duration of 10, going from 9.99 to 10.01 stops it
  // before this frame's level step and move.
  if (twister->GetElapsed() > twister->GetDuration()) {
    twister->Stop();
    m_bRunning = false;
    return;
  }
  twister->StepLevel(dt, game->GetActionState(kActionPress, 0) > kPressed);
  CKVector3 displacement{0.0f, 0.0f, 0.0f};
  twister->Move(dt, hero->m_controlDirection, hero->m_position, &displacement);
}
