/*
 * Runs a per-frame state machine on hero 0 in level 1: a knock-out wait and health refill come
 * first, then the timed hold, then the test for stepping onto the square. The earlier stages
 * return while they are busy, so the square is tested only when the hero is neither lying down nor
 * held. The one shared instance keeps the held hero, the start times and the armed flag between
 * frames.
 */
#include "game/flow/sample_switch.h"

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hk_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "platform/os/log.h"

namespace {

constexpr float kX0 = -56.0f, kX1 = -54.0f, kZ0 = 21.0f, kZ1 = 23.0f;
constexpr float kHoldSeconds = 2.0f;
constexpr float kKnockOutSeconds = 2.0f;

CKZqGameManager* SwitchGame() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

CKHkHero* HeroZero(CKZqGameManager* game) {
  CKBase* group = game ? game->m_apGroups[1] : nullptr;
  if (!group || !group->IsKindOf(CKGrpHero::kTypeId)) return nullptr;
  return static_cast<CKGrpHero*>(group)->GetHero(0);
}

// Height is ignored and the edges count: x -56, z 23 is on the square, x -53.9 is not.
bool OnSquare(const CKVector3& p) { return p.x >= kX0 && p.x <= kX1 && p.z >= kZ0 && p.z <= kZ1; }

}  // namespace

CKSampleHeroSwitch& SampleHeroSwitch() {
  static CKSampleHeroSwitch theSwitch;
  return theSwitch;
}

void CKSampleHeroSwitch::Update(CKClock* frame) {
  if (frame == nullptr) return;
  const float now = frame->GetGameTime();
  if (now == m_fLastFrame) return;
  m_fLastFrame = now;
  CKZqGameManager* game = SwitchGame();
  // Outside level 1 the state goes back to its starting values, so no hero pointer or knock-out
  // time is carried into the next visit.
  if (game == nullptr || game->GetCurrentLevel() != 1) {
    m_pHero = nullptr;
    m_bArmed = true;
    m_fKnockedOutAt = kNever;
    return;
  }
  CKHkHero* hero = HeroZero(game);
  if (hero == nullptr) return;
  // Nothing ends the game yet. A hero knocked out by its last health lies two seconds, then its
  // health is refilled and it starts again at its start record; a fall that killed it refills its
  // health at once, and its landing point becomes its take-off point (the next landing is no
  // second fall).
  CKHkZqHero* fighter = hero->IsKindOf(CKHkZqHero::kTypeId) ? static_cast<CKHkZqHero*>(hero) : nullptr;
  if (m_fKnockedOutAt != kNever) {
    // A hero knocked out at 10.0 lies until the first frame at 12.0 or later; until then neither
    // the hold nor the square is looked at.
    if (now - m_fKnockedOutAt < kKnockOutSeconds) return;
    m_fKnockedOutAt = kNever;
    if (CKZqPlayer* player = game->GetCurrentPlayer()) player->m_u8Health = player->m_u8MaxHealth;
    if (CKGrpHero* team = hero->GetTeam()) team->SetTeamFlag(CKGrpHero::kSwitchLock, false);
    hero->OnRestart();
    CaptureDetection(hero->m_pNode, true);
    PC_LOG(Info, "sample", "hero 0 gets up");
  } else if (game->GetHealth() == 0 && game->GetMaxHealth() != 0) {
    if (fighter && (fighter->m_statusFlags & CKHkZqHero::kKnockedOut)) {
      // The hold is ended through the same path as a hit, so the knocked-out hero is detached
      // first and no timed release is left pending.
      if (m_pHero) HandleMessage(0x940, m_pHero);
      fighter->KnockOut(1);
      hero->m_takeOffPoint = hero->m_position;
      m_fKnockedOutAt = now;
      return;
    }
    if (CKZqPlayer* player = game->GetCurrentPlayer()) player->m_u8Health = player->m_u8MaxHealth;
    hero->m_takeOffPoint = hero->m_position;
    PC_LOG(Info, "sample", "health refilled");
  }
  if (m_pHero) {
    if (now - m_fSince < kHoldSeconds) return;
    m_pHero = nullptr;
    hero->DetachFromObject();
    PC_LOG(Info, "sample", "switch lets hero 0 go");
    return;
  }
  const bool on = OnSquare(hero->m_position);
  if (!on) {
    m_bArmed = true;
    return;
  }
  // The attach call comes last because it acts on the hero: it is tried only when armed and on the
  // ground. A refusal leaves m_bArmed set, so the next frame on the square tries again.
  if (!m_bArmed || hero->IsAirborne() || !hero->AttachToObject(this, 1)) return;
  hero->SetObjectHoldsHero(true, nullptr, nullptr);
  hero->SetMovementStoppedByObject(true);
  m_pHero = hero;
  m_fSince = now;
  m_bArmed = false;
  PC_LOG(Info, "sample", "switch holds hero 0");
}

std::int32_t CKSampleHeroSwitch::HandleMessage(std::uint16_t messageId, void* payload) {
  // The second test keeps a null payload from matching a switch that holds nobody.
  if (messageId == 0x940 && payload == m_pHero && m_pHero) {
    CKHkHero* hero = m_pHero;
    // Cleared before the detach, so a message that comes back during it finds nothing held.
    m_pHero = nullptr;
    hero->DetachFromObject();
    PC_LOG(Info, "sample", "switch lets hero 0 go (hit)");
  }
  return 0;
}
