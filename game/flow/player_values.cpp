// The values play changes from moment to moment: health, money and score of the current player
// record, the power gauges, combos, the money multiplier, the second gauge, potions, compass and
// stack counter, and the effects of collected bonuses. Each change also drives the HUD panels.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "core/game/game_structure.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/compass.h"
#include "game/mechanisms/level_potion.h"
#include "platform/os/log.h"
#include "render/viewport.h"
#include "ui2d/manager_2d.h"

namespace {

constexpr const char* kValuesLog = "hud";

// Checked cast: a null group or one of another kind gives null, so callers need only one test.
CKGrpHero* Team(CKBase* group) {
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

// The index is tested against the team's record count before the array is read; a missing team, a
// missing array or an index past the end all give null.
CKHkHero* TeamHero(CKBase* group, std::uint8_t index) {
  CKGrpHero* team = Team(group);
  return team && team->m_ppHeroes && index < team->m_u8RecordCount ? team->m_ppHeroes[index] : nullptr;
}

}  // namespace

// ---- heroes, players and capacities ------------------------------------------------------------------

CKZqPlayer* CKZqGameManager::GetCurrentPlayer() const {
  // The slot is checked for its kind as well as for null, so the methods below treat a foreign
  // player record like no record at all.
  CKPlayer* player = m_apPlayers[kPlayerCurrent];
  return player && player->IsKindOf(CKZqPlayer::kTypeId) ? static_cast<CKZqPlayer*>(player) : nullptr;
}

bool CKZqGameManager::IsCompetitionTeam() {
  CKBase* group = m_apGroups[1];
  return group && group->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<CKGrpZqHero*>(group)->IsCompetitionTeam();
}

// In competition the two chosen heroes map to players 0 and 1. In other cases the hero index comes
// back unchanged and may be kPlayers or more, so callers must test the result before indexing a
// per-player array with it.
std::uint32_t CKZqGameManager::PlayerOfHero(std::uint32_t heroIndex) {
  if (!IsCompetitionTeam()) return heroIndex;
  if (heroIndex == m_u8HeroPlayer1) return 0;
  if (heroIndex == m_u8HeroPlayer2) return 1;
  return heroIndex;
}

// The way back from PlayerOfHero. In competition every player other than 0 gets the second hero.
std::uint8_t CKZqGameManager::HeroOfPlayer(std::uint32_t player) {
  if (IsCompetitionTeam()) return player == 0 ? m_u8HeroPlayer1 : m_u8HeroPlayer2;
  return static_cast<std::uint8_t>(player);
}

bool CKZqGameManager::IsPlayerHeroLeading(std::uint32_t player) {
  CKHkHero* hero = TeamHero(m_apGroups[1], HeroOfPlayer(player));
  return hero && hero->IsLeader();
}

// Gives a point 0.5 above the hero's top: with y at 2.0 and a height of 1.8 the result is 4.3.
// When there is no hero, head is left as it was.
bool CKZqGameManager::GetPlayerHeroHead(std::uint32_t player, CKVector3* head) {
  CKHkHero* hero = TeamHero(m_apGroups[1], HeroOfPlayer(player));
  if (!hero) return false;
  *head = hero->m_position;
  head->y += hero->m_height + 0.5f;
  return true;
}

// Competition keeps a counter per player here, and heroes played by neither read 0; outside it the
// base class answers.
std::int32_t CKZqGameManager::GetPowerCounter(std::uint8_t teamIndex) {
  if (IsCompetitionTeam()) {
    if (teamIndex == m_u8HeroPlayer1) return m_ai32PowerCounters[0];
    if (teamIndex == m_u8HeroPlayer2) return m_ai32PowerCounters[1];
    return 0;
  }
  return IKCommonGameManager::GetPowerCounter(teamIndex);
}

float CKZqGameManager::GetSharedGauge() { return m_u8CurrentPlayer < kPlayers ? m_af32Gauges[m_u8CurrentPlayer] : 0.0f; }

void CKZqGameManager::ShowShotsLeft(std::uint8_t shots) { PC_LOG(Debug, kValuesLog, "hud: shots %u", shots); }

// The angle is measured from +z towards +x: 0 along +z, about 1.57 along +x. A velocity straight
// up, such as UpdateCombos passes, gives 0.
float CKZqGameManager::DropHeading(const CKVector3& velocity) { return std::atan2(velocity.x, velocity.z); }

void CKZqGameManager::ThrowBonus(const CKVector3& position, const CKVector3& velocity) {
  // The hero team queues the drop (its bonus data C) with the bonus service.
  PC_LOG(Debug, kValuesLog, "combo bonus thrown at (%.2f, %.2f, %.2f), heading %.2f", position.x, position.y, position.z,
         DropHeading(velocity));
  CKBase* team = m_apGroups[1];
  if (team && team->IsKindOf(CKGrpZqHero::kTypeId)) static_cast<CKGrpZqHero*>(team)->SpawnBonusC(position, velocity);
}

// True means only that there was a viewport; the point isn't tested against the screen's edges
// here. On false, x and y stay unwritten.
bool CKZqGameManager::ProjectToScreen(const CKVector3& position, float* x, float* y) {
  CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  if (!viewport) return false;
  const float point[3] = {position.x, position.y, position.z};
  float screen[2] = {};
  viewport->ProjectToScreen(point, screen, false);
  *x = screen[0];
  *y = screen[1];
  return true;
}

void CKZqGameManager::FireExtraList(std::uint32_t list) {
  if (list < kExtraListCount) m_aExtraLists[list].Fire(this);
}

void CKZqGameManager::PostManager2dMessage(std::uint32_t message) {
  if (CManager2d* manager = g_pYellowPages ? g_pYellowPages->m_pManager2d : nullptr) manager->PostMessage(message, 0);
}

// The first step up is half as big as the later ones. With a base of 10 and a step of 5, n from 0
// to 3 gives 10, 15, 20 and 30.
float CKZqGameManager::Gauge2Value(std::uint32_t n) const {
  if (n == 0) return m_f32Gauge2Base;
  if (n == 1) return m_f32Gauge2Base + m_f32Gauge2Step;
  return m_f32Gauge2Base + 2.0f * m_f32Gauge2Step * static_cast<float>(n - 1);
}

// Competition ignores the player record and plays at full progress, so both sides get the same
// gauge capacity.
std::uint8_t CKZqGameManager::PlayerProgress() const {
  if (m_u32GameFlags & kGameCompetition) return m_u8MaxProgress;
  const CKZqPlayer* player = GetCurrentPlayer();
  return player ? player->m_u8Progress : 0;
}

float CKZqGameManager::CurrentGaugeCapacity() { return GaugeCapacity(PlayerProgress()); }

namespace {

// A fill of value / full; an empty gauge when the full scale is 0.
float Fill(float value, float full) { return full != 0.0f ? value / full : 0.0f; }

}  // namespace

// ---- health, money, score --------------------------------------------------------------------------

void CKZqGameManager::DamagePlayer(std::uint8_t amount, std::uint32_t ignored, bool show) {
  (void)ignored;
  CKZqPlayer* player = GetCurrentPlayer();
  if (!player) return;
  // The comparison comes first because the fields are unsigned bytes: 5 damage on 3 health must
  // end at 0, where a plain subtraction would wrap to 254.
  player->m_u8Health = amount > player->m_u8Health ? 0 : static_cast<std::uint8_t>(player->m_u8Health - amount);
  if (show) ShowHealthChange();
}

std::uint8_t CKZqGameManager::GetHealth() const {
  const CKZqPlayer* player = GetCurrentPlayer();
  return player ? player->m_u8Health : 0;
}

std::uint8_t CKZqGameManager::GetMaxHealth() const {
  const CKZqPlayer* player = GetCurrentPlayer();
  return player ? player->m_u8MaxHealth : 0;
}

std::int32_t CKZqGameManager::GetMoney() const {
  const CKZqPlayer* player = GetCurrentPlayer();
  return player ? player->m_i32Money : 0;
}

std::uint8_t CKZqGameManager::GetPlayerValue() const {
  const CKZqPlayer* player = GetCurrentPlayer();
  return player ? player->m_u8Value : 0;
}

// Returns true only when the money was taken. On false the balance is untouched, whether the
// record is missing or the amount is too high.
bool CKZqGameManager::SpendMoney(std::int32_t amount, std::uint32_t ignored, const CKVector3* position,
                                 std::uint32_t ignored2) {
  (void)ignored;
  (void)ignored2;
  CKZqPlayer* player = GetCurrentPlayer();
  if (!player) return false;
  CKZqInGameInterfaceRight* right = RightPanel();
  // An amount equal to the balance passes and leaves 0.
  if (player->m_i32Money < amount) {
    if (right) {
      m_f32HudTimer = m_f32HudShowTime;
      right->ShowNotEnoughMoney();
    }
    return false;
  }
  player->m_i32Money -= amount;
  // The balance has already dropped at this point; the panel only gets what it needs to show the
  // spending, so a purchase also works with no panel.
  if (right) {
    right->SetCoinSource(position);
    right->m_i32CoinsPending += amount;
    right->m_fCoinTimer = m_f32MoneyShowTime;
  }
  return true;
}

// The result tells whether the right panel was there to show the gain, not whether money was
// credited: with a record but no panel the money is added and the result is still false.
bool CKZqGameManager::AddMoney(std::int32_t amount, std::uint32_t p) {
  CKZqPlayer* player = GetCurrentPlayer();
  if (player) {
    player->m_i32Money += amount;
    // A running total of gains. SpendMoney doesn't lower it, so it can exceed the balance.
    player->m_i32MoneyCollected += amount;
  }
  CKZqInGameInterfaceRight* right = RightPanel();
  if (!right) {
    PC_LOG(Debug, kValuesLog, "money %d", player ? player->m_i32Money : 0);
    return false;
  }
  // A player number out of range skips only the per-player figure; the record has been credited
  // and the coin timer still starts.
  if (p < kPlayers) right->m_ai32Added[p] += amount;
  right->m_fCoinTimer = m_f32MoneyShowTime;
  return true;
}

// Returns the new total, or 0 when there is no record to add to.
std::int32_t CKZqGameManager::AddPlayerScore(std::uint32_t ignored, std::int32_t amount) {
  (void)ignored;
  CKZqPlayer* player = GetCurrentPlayer();
  if (!player) return 0;
  player->m_i32Score += amount;
  return player->m_i32Score;
}

void CKZqGameManager::ShowHealthChange() {
  m_f32HudTimer = m_f32HudShowTime;
  if (CKZqInGameInterfaceLeft* left = LeftPanel())
    left->ShowHealth(1, 0);
  else
    PC_LOG(Debug, kValuesLog, "health %u/%u", GetHealth(), GetMaxHealth());
}

// At full health the value stays, yet extra list 1 still fires and the panel is still shown, so
// the pickup always gets its response.
void CKZqGameManager::HealOne() {
  m_f32HudTimer = m_f32HudShowTime;
  if (CKZqPlayer* player = GetCurrentPlayer())
    if (player->m_u8Health < player->m_u8MaxHealth) ++player->m_u8Health;
  FireExtraList(1);
  if (CKZqInGameInterfaceLeft* left = LeftPanel())
    left->ShowHealth(0, 1);
  else
    PC_LOG(Debug, kValuesLog, "health %u/%u", GetHealth(), GetMaxHealth());
}

void CKZqGameManager::AddMaxHealth() {
  m_f32HudTimer = m_f32HudShowTime;
  CKZqPlayer* player = GetCurrentPlayer();
  if (!player) return;
  // The maximum rises before RestoreHealth runs, so the restore works with the new value. At the
  // limit it stays put, but the display and the restore still follow.
  if (player->m_u8MaxHealth < kMaxHealthLimit) ++player->m_u8MaxHealth;
  // Progress is counted from 12: if the limit were 20, a maximum of 14 would show as 2 of 8.
  ShowCentreProgress(13, player->m_u8MaxHealth - 12, kMaxHealthLimit - 12);
  player->RestoreHealth(0);
  if (CKZqInGameInterfaceLeft* left = LeftPanel()) left->ShowHealth(0, 1);
}

// ---- bonuses ---------------------------------------------------------------------------------------

void CKZqGameManager::CollectBonus(const CKBeaconRef* bonus, std::int32_t value, std::uint32_t kind) {
  (void)value;
  // A null bonus becomes an empty reference so that the switch can run; the cases that hand it to
  // the level test the pointer again first.
  const CKBeaconRef ref = bonus ? *bonus : CKBeaconRef{};
  CKZqPlayer* player = GetCurrentPlayer();
  CKGameLevel* current = m_pGameStructure ? m_pGameStructure->GetCurrentGameLevel() : nullptr;
  CKZqGameLevel* level = current && current->IsKindOf(CKZqGameLevel::kTypeId) ? static_cast<CKZqGameLevel*>(current)
                                                                               : nullptr;
  switch (kind) {
    case 1:
    case 2: {
      m_f32HudTimer = m_f32HudShowTime;
      // A multiplier of 0 means none is running and counts as 1. With a multiplier of 3, kind 1 is
      // worth 3 and kind 2 is worth 30; without one they are worth 1 and 10.
      const std::int32_t coin = (m_i32MoneyBonus != 0 ? m_i32MoneyBonus : 1) * (kind == 2 ? 10 : 1);
      if (player) {
        player->m_i32Money += coin;
        player->m_i32MoneyCollected += coin;
      }
      if (CKZqInGameInterfaceRight* right = RightPanel())
        right->ShowNotEnoughMoney();
      else
        PC_LOG(Debug, kValuesLog, "money %d", GetMoney());
      break;
    }
    case 3:
    case 4:
      // Multiplier bonuses add up and share one timer: kind 3 followed by kind 4 gives 13, and the
      // second pickup restarts the full time for the whole sum.
      m_f32MoneyBonusTimer = m_f32MoneyBonusTime;
      m_i32MoneyBonus += kind == 3 ? 3 : 10;
      if (CKZqInGameInterfaceRight* right = RightPanel()) right->ShowSecondCounter();
      break;
    case 5:
      HealOne();
      break;
    case 6:
      DrinkPotion();
      break;
    case 7:
      // Only the call to the level needs a reference and a level of the right kind; the effect on
      // the player happens either way.
      if (bonus && level) level->TakePickup2(ref);
      AddMaxHealth();
      break;
    case 8:
      if (bonus && level) level->TakePickup1(ref);
      // This only requests the step; the record changes later, in UpdateProgressDisplay.
      ProgressUp();
      break;
    case 9:
      if (bonus && level) level->TakePickup3(ref);
      FireExtraList(4);
      m_f32HudTimer = m_f32HudShowTime;
      if (CKZqInGameInterfaceLeft* left = LeftPanel()) left->ShowSecondProgress();
      break;
    default:
      break;
  }
}

void CKZqGameManager::UpdateMoneyBonus(float step) {
  // Leaving early when no time is left makes the expiry below run once, on the frame that crosses
  // 0, instead of hiding the counter every frame.
  if (m_f32MoneyBonusTimer <= 0.0f) return;
  m_f32MoneyBonusTimer -= step;
  if (m_f32MoneyBonusTimer > 0.0f) return;
  m_f32MoneyBonusTimer = 0.0f;
  m_i32MoneyBonus = 0;
  m_f32HudTimer = m_f32HudShowTime;
  if (CKZqInGameInterfaceRight* right = RightPanel()) right->HideSecondCounter();
}

// ---- power gauges ----------------------------------------------------------------------------------

namespace {

// Player 0 owns the left panel and player 1 the right. Null means another player number or a panel
// that doesn't exist, so each result must be tested.
CKZqSidePanel* SidePanel(CKZqGameManager* manager, std::uint32_t player) {
  if (player == 0) return manager->LeftPanel();
  if (player == 1) return manager->RightPanel();
  return nullptr;
}

}  // namespace

// One flag bit per player. While it is set, UpdateGauges drains that gauge instead of refilling it
// and OnEnemyHit adds nothing to it.
void CKZqGameManager::SetGaugeInUse(std::uint32_t heroIndex, bool on) {
  const std::uint32_t p = PlayerOfHero(heroIndex);
  if (p >= kPlayers) return;
  m_u32GameFlags = on ? (m_u32GameFlags | (kGameGaugeInUse0 << p)) : (m_u32GameFlags & ~(kGameGaugeInUse0 << p));
}

float CKZqGameManager::GetGauge(std::uint32_t heroIndex) {
  const std::uint32_t p = PlayerOfHero(heroIndex);
  return p < kPlayers ? m_af32Gauges[p] : 0.0f;
}

void CKZqGameManager::SetGaugeDisplay(std::uint32_t p) {
  CKZqSidePanel* panel = SidePanel(this, p);
  if (!panel) return;
  // The scale is the capacity at maximum progress, not the current one. A gauge full at 30 with a
  // highest capacity of 60 shows half filled, level with the mark that UpdateProgressDisplay sets
  // on the same scale.
  panel->SetGaugeFill(0, Fill(m_af32Gauges[p], GaugeCapacity(m_u8MaxProgress)));
  panel->SetLowMark(m_af32Gauges[p] <= m_f32GaugeLowMark);
}

void CKZqGameManager::OnEnemyHit(std::uint32_t heroIndex, const CKVector3& position) {
  const std::uint32_t p = PlayerOfHero(heroIndex);
  if (p < kPlayers && !(m_u32GameFlags & (kGameGaugeInUse0 << p))) {
    const float capacity = CurrentGaugeCapacity();
    // The hit itself is counted only afterwards, in OnComboHit, so the gain uses the hits before
    // it: the first hit of a combo adds 0, and the fifth adds four times the hit gain.
    m_af32Gauges[p] += static_cast<float>(m_ai32ComboCount[p]) * m_f32GaugeHitGain;
    if (m_af32Gauges[p] > capacity) m_af32Gauges[p] = capacity;
    SetGaugeDisplay(p);
  }
  OnComboHit(heroIndex, position);
}

// Refills at one rate below the fast limit and at another from there to the capacity. The result
// tells whether the value moved, which spares the panel needless updates. p must be below
// kPlayers.
bool CKZqGameManager::RefillGauge(std::uint32_t p, float step) {
  float& gauge = m_af32Gauges[p];
  const float before = gauge;
  if (gauge < m_f32GaugeFastLimit) {
    gauge += step * m_f32GaugeFastRate;
    // Stopping at the limit keeps the fast rate out of the upper range. With a limit of 10, a rate
    // of 4 and a step of 0.5, a gauge at 9 stops at 10 rather than reaching 11; the other rate
    // takes over next frame.
    if (gauge > m_f32GaugeFastLimit) gauge = m_f32GaugeFastLimit;
  } else {
    const float capacity = CurrentGaugeCapacity();
    if (gauge < capacity) {
      gauge += step * m_f32GaugeRate;
      if (gauge > capacity) gauge = capacity;
    }
  }
  return gauge != before;
}

void CKZqGameManager::UpdateGauges(float step) {
  // Without a level enemy group the gauges stand still: they neither refill nor drain.
  if (!HasLevelEnemyGroup()) return;
  for (std::uint32_t p = kPlayers; p-- > 0;) {
    const bool inUse = (m_u32GameFlags & (kGameGaugeInUse0 << p)) != 0;
    const bool ready = (m_u32GameFlags & (kGameReadyShown0 << p)) != 0;
    bool changed = false;
    // Draining takes off the step itself with no rate, so a gauge's value is the time it can still
    // be used. It stops at 0.
    auto drain = [&] {
      const float before = m_af32Gauges[p];
      m_af32Gauges[p] = before > step ? before - step : 0.0f;
      return m_af32Gauges[p] != before;
    };
    // Only an idle gauge outside a fight comes here. One in use goes on to the branches below even
    // with no fight, so that it keeps draining.
    if (!IsFightUnderWay() && !inUse) {
      changed = RefillGauge(p, step);
      if (ready) HideReady(p);
    } else if (!IsPlayerHeroLeading(p)) {
      if (!inUse) {
        changed = RefillGauge(p, step);
        HideReady(p);
      } else {
        changed = drain();
      }
    } else {
      changed = inUse ? drain() : RefillGauge(p, step);
      // The flag makes this happen once per showing. Setting changed forces a panel update even if
      // the gauge itself didn't move, as when it is already full.
      if (!(m_u32GameFlags & (kGameReadyShown0 << p))) {
        ShowReady(p);
        changed = true;
      }
    }
    if (changed) SetGaugeDisplay(p);
  }
}

void CKZqGameManager::ShowReady(std::uint32_t p) {
  if (p >= kPlayers) return;
  // Set even without a panel, so that UpdateGauges doesn't ask again every frame.
  m_u32GameFlags |= kGameReadyShown0 << p;
  if (CKZqSidePanel* panel = SidePanel(this, p)) panel->ShowReadyMark();
}

void CKZqGameManager::HideReady(std::uint32_t p) {
  // The mark stays as long as the HUD timer runs. The flag then stays set too, so a later
  // UpdateGauges can try again once the time is up.
  if (p >= kPlayers || m_f32HudTimer > 0.0f) return;
  m_u32GameFlags &= ~(kGameReadyShown0 << p);
  if (CKZqSidePanel* panel = SidePanel(this, p)) panel->HideReadyMark();
}

// Starting the HUD timer also holds off HideReady, and setting the flag keeps UpdateGauges from
// calling ShowReady on top of this.
void CKZqGameManager::ShowGaugePanel(std::uint32_t p) {
  if (p >= kPlayers) return;
  m_f32HudTimer = m_f32HudShowTime;
  m_u32GameFlags |= kGameReadyShown0 << p;
  if (CKZqSidePanel* panel = SidePanel(this, p)) panel->ShowGauge();
}

void CKZqGameManager::ProgressUp() {
  m_f32HudTimer = m_f32HudShowTime;
  // PlayerProgress, and with it the gauge capacity, keeps its old value until
  // UpdateProgressDisplay takes up this request.
  m_u8ProgressPending = 1;
  for (std::uint32_t p = 0; p < kPlayers; ++p)
    if (IsPlayerHeroLeading(p)) ShowGaugePanel(p);
}

void CKZqGameManager::UpdateProgressDisplay() {
  CKZqPlayer* player = GetCurrentPlayer();
  if (m_u8ProgressPending == 1) {
    // Cleared before the player is tested, so a request is used up once and is dropped when there
    // is no record.
    m_u8ProgressPending = 0;
    if (player) {
      // Added in 32 bits, so that a byte value of 255 can't wrap to 0 before the limit is applied.
      const std::uint32_t next = PlayerProgress() + 1u;
      player->m_u8Progress = static_cast<std::uint8_t>(next < m_u8MaxProgress ? next : m_u8MaxProgress);
    }
  }
  const std::uint8_t progress = PlayerProgress();
  // The present capacity as a share of the highest one: the level on the panel up to which the
  // gauge can fill.
  const float mark = Fill(GaugeCapacity(progress), GaugeCapacity(m_u8MaxProgress));
  for (std::uint32_t p = 0; p < kPlayers; ++p)
    if (CKZqSidePanel* panel = SidePanel(this, p)) panel->SetGaugeFill(1, mark);
  ShowCentreProgress(15, progress, m_u8MaxProgress);
}

// ---- combos ----------------------------------------------------------------------------------------

void CKZqGameManager::OnComboHit(std::uint32_t heroIndex, const CKVector3& position) {
  const std::uint32_t p = PlayerOfHero(heroIndex);
  if (p >= kPlayers) return;
  // Outside competition only the leading hero's hits build a combo; in competition both players'
  // hits count.
  if (!IsPlayerHeroLeading(p) && !IsCompetitionTeam()) return;
  // Each counted hit gives back the full time but leaves the elapsed time alone, so a long combo
  // still drains faster and faster.
  m_af32ComboTimeLeft[p] = m_f32ComboTime;
  // The count before this hit decides the message: 0 starts a combo, anything else continues one.
  const std::int32_t before = m_ai32ComboCount[p]++;
  if (before != 0) {
    OnComboContinue(p);
    float x = 0.0f, y = 0.0f;
    if (ProjectToScreen(position, &x, &y) && m_u32ComboSparkCount < kComboSparkCapacity) ++m_u32ComboSparkCount;
  } else {
    OnComboStart(p);
  }
  // The record keeps the longest combo reached, so it only ever rises here.
  if (CKZqPlayer* player = GetCurrentPlayer())
    if (m_ai32ComboCount[p] > player->m_i32Counter) player->m_i32Counter = m_ai32ComboCount[p];
}

// The left and right panels use different message numbers for the same events: 17, 19 and 18 on
// the left for start, continue and end, and 12, 14 and 13 on the right.
void CKZqGameManager::OnComboStart(std::uint32_t p) {
  CKZqSidePanel* panel = SidePanel(this, p);
  if (!panel) return;
  panel->ShowPlayerCounter(m_ai32ComboCount[p]);
  panel->Send(p == 0 ? 17 : 12);
}

void CKZqGameManager::OnComboContinue(std::uint32_t p) {
  CKZqSidePanel* panel = SidePanel(this, p);
  if (!panel) return;
  panel->ShowPlayerCounter(m_ai32ComboCount[p]);
  panel->Send(p == 0 ? 19 : 14);
}

void CKZqGameManager::OnComboEnd(std::uint32_t p) {
  if (CKZqSidePanel* panel = SidePanel(this, p)) panel->Send(p == 0 ? 18 : 13);
}

// Runs down each combo's time, marks the thresholds it reaches and, when the time is gone, pays
// the reward and clears the count.
void CKZqGameManager::UpdateCombos(float step) {
  CKZqInGameInterfaceRight* right = RightPanel();
  for (std::uint32_t p = kPlayers; p-- > 0;) {
    if (m_af32ComboTimeLeft[p] <= 0.0f) continue;
    m_af32ComboElapsed[p] += step;
    // The drain speeds up with the combo's age: at an elapsed time of 4 and a drain factor of 0.5,
    // each unit of time costs 3.
    m_af32ComboTimeLeft[p] -= (m_af32ComboElapsed[p] * m_f32ComboDrain + 1.0f) * step;
    const std::int32_t count = m_ai32ComboCount[p];
    if (right) {
      for (std::uint32_t k = CKZqInGameInterfaceRight::kComboLevels; k-- > 0;) {
        // The count stays on a threshold for many frames; remembering the last one handled keeps
        // the message and the thrown bonus from repeating on each of them.
        if (count != right->m_ai32ComboThresholds[k] || count == right->m_i32LastThreshold) continue;
        right->m_i32LastThreshold = count;
        // The lowest threshold sends no message; the ones above are numbered from 0, so index 3
        // sends level 2.
        if (k >= 1) {
          std::int32_t level = static_cast<std::int32_t>(k) - 1;
          HandleMessage(kMessageComboLevel, &level);
        }
        CKVector3 head{0.0f, 0.0f, 0.0f};
        if (!IsCompetitionTeam() && GetPlayerHeroHead(p, &head)) ThrowBonus(head, CKVector3{0.0f, 4.0f, 0.0f});
      }
    }
    if (m_af32ComboTimeLeft[p] > 0.0f) continue;
    // The elapsed time has to go back to 0 as well, or the next combo would start with this one's
    // fast drain.
    m_af32ComboElapsed[p] = m_af32ComboTimeLeft[p] = 0.0f;
    std::int32_t reward = 0;
    if (right) {
      right->m_i32LastThreshold = 0;
      // Searches from the top so that the highest threshold reached pays, which relies on the
      // thresholds rising with the index. With 5, 10 and 20, a count of 12 pays the reward at
      // index 1.
      for (std::uint32_t k = CKZqInGameInterfaceRight::kComboLevels; k-- > 0;)
        if (count >= right->m_ai32ComboThresholds[k]) {
          reward = right->m_ai32ComboRewards[k];
          break;
        }
    }
    if (!IsCompetitionTeam()) AddMoney(reward, p);
    // Back to 0 so that the next hit counts as a start in OnComboHit.
    m_ai32ComboCount[p] = 0;
    OnComboEnd(p);
  }
}

// ---- second gauge ----------------------------------------------------------------------------------

void CKZqGameManager::RecomputeGauge2() {
  const CKZqPlayer* player = GetCurrentPlayer();
  m_f32Gauge2Capacity = Gauge2Value(player ? player->GetProgress2() : 0);
  if (CKZqInGameInterfaceLeft* left = LeftPanel()) left->SetGauge2Fill(1, Fill(m_f32Gauge2Capacity, m_f32Gauge2Full));
}

void CKZqGameManager::Progress2Up() {
  CKZqPlayer* player = GetCurrentPlayer();
  if (!player) return;
  const std::uint32_t next = player->GetProgress2() + 1u;
  player->m_u8Progress2 = static_cast<std::uint8_t>(next < m_u8MaxProgress2 ? next : m_u8MaxProgress2);
  RecomputeGauge2();
  if (CKZqInGameInterfaceLeft* left = LeftPanel()) left->SetGauge2Fill(0, Fill(m_f32Gauge2Capacity, m_f32Gauge2Full));
  ShowCentreProgress(11, player->m_u8Progress2, m_u8MaxProgress2);
}

void CKZqGameManager::HudGaugeUp(std::uint32_t kind, std::uint32_t heroIndex) {
  // The second gauge is shown on the left panel only, hence player 0 alone; a capacity of 0 means
  // there is nothing to follow.
  if (kind != 0 || PlayerOfHero(heroIndex) != 0 || m_f32Gauge2Capacity <= 0.0f) return;
  if (CKZqInGameInterfaceLeft* left = LeftPanel()) left->StartSecondProgressFollow();
}

void CKZqGameManager::HudGaugeDown(std::uint32_t kind) {
  if (kind != 0) return;
  if (CKZqInGameInterfaceLeft* left = LeftPanel()) left->StopSecondProgressFollow();
}

// The value is scaled by the full size, not the current capacity, so it lines up with the mark
// from RecomputeGauge2.
void CKZqGameManager::HudGaugeValue(std::uint32_t kind, std::uint32_t ignored, float value) {
  (void)ignored;
  if (kind != 0 || m_f32Gauge2Capacity <= 0.0f) return;
  CKZqInGameInterfaceLeft* left = LeftPanel();
  if (!left) return;
  left->SetGauge2Fill(0, Fill(value, m_f32Gauge2Full));
  left->SetGauge2LowMark(value <= m_f32Gauge2LowMark);
}

// ---- potions, compass, stack -----------------------------------------------------------------------

bool CKZqGameManager::IsPotionActive() {
  const CKGrpZqLevelPotion* potion = KindAs<CKGrpZqLevelPotion>(m_pLevelPotions);
  return potion != nullptr && potion->IsActive();
}

void CKZqGameManager::EndPotion() {
  CKGrpZqLevelPotion* potion = KindAs<CKGrpZqLevelPotion>(m_pLevelPotions);
  if (potion == nullptr || !potion->IsActive()) return;
  potion->StopIfActive();
}

float CKZqGameManager::GetPotionRatio() {
  const CKGrpZqLevelPotion* potion = KindAs<CKGrpZqLevelPotion>(m_pLevelPotions);
  return potion != nullptr ? potion->GetProgress() : 0.0f;
}

void CKZqGameManager::DrinkPotion() {
  if (CKGrpZqLevelPotion* potion = KindAs<CKGrpZqLevelPotion>(m_pLevelPotions)) potion->ActivatePotion();
}

void CKZqGameManager::UpdatePotion(float step) {
  if (!IsPotionActive()) return;
  if (CKZqInGameInterfaceLeft* left = LeftPanel()) {
    // The fill shrinks as the potion's progress grows: a progress of 0.25 shows 0.75.
    left->SetPotionFill(1.0f - GetPotionRatio());
    left->AdvancePotionClip(step);
  }
}

void CKZqGameManager::ShowPotion() {
  if (CKZqInGameInterfaceLeft* left = LeftPanel()) left->StartPotionClip();
}

void CKZqGameManager::HidePotion() {
  if (CKZqInGameInterfaceLeft* left = LeftPanel()) left->StopPotionClip();
}

// Acts only on a change, so repeated calls don't activate the compass again.
void CKZqGameManager::ShowCompass() {
  if (m_pCompass && !IsCompassActive()) SetCompassActive(true);
}

void CKZqGameManager::HideCompass() {
  if (m_pCompass && IsCompassActive()) SetCompassActive(false);
}

bool CKZqGameManager::IsCompassShown() { return m_pCompass && IsCompassActive(); }

bool CKZqGameManager::IsCompassActive() {
  CKHkZqCompass* compass = KindAs<CKHkZqCompass>(m_pCompass);
  return compass != nullptr && compass->IsActive();
}

void CKZqGameManager::SetCompassActive(bool on) {
  if (CKHkZqCompass* compass = KindAs<CKHkZqCompass>(m_pCompass)) compass->SetActive(on, false);
}

// With a left panel the change goes to the panel's own counter; m_u8StackCount moves only without
// one. The bounds here and in StackDown keep the byte from passing its maximum or wrapping below
// 0.
void CKZqGameManager::StackUp() {
  if (CKZqInGameInterfaceLeft* left = LeftPanel())
    left->IncreaseChainCounter();
  else if (m_u8StackCount < m_u8StackMax)
    ++m_u8StackCount;
}

void CKZqGameManager::StackDown() {
  if (CKZqInGameInterfaceLeft* left = LeftPanel())
    left->DecreaseChainCounter();
  else if (m_u8StackCount > 0)
    --m_u8StackCount;
}

void CKZqGameManager::UpdateStack(float step) {
  if (CKZqInGameInterfaceLeft* left = LeftPanel()) left->UpdateChainCounter(step);
}

// ---- level start and frame -------------------------------------------------------------------------

void CKZqGameManager::ResetHudValues() {
  m_f32HudTimer = 0.0f;
  m_f32MoneyBonusTimer = 0.0f;
  m_i32MoneyBonus = 0;
  for (std::uint32_t p = 0; p < kPlayers; ++p) {
    m_af32ComboElapsed[p] = m_af32ComboTimeLeft[p] = 0.0f;
    m_ai32ComboCount[p] = 0;
  }
  if (CKZqInGameInterfaceRight* right = RightPanel()) right->m_i32LastThreshold = 0;
  m_u8StackCount = 0;
  m_i32HudCounter = 0;
  m_u8ProgressPending = 0;
  // Both gauges start full at the capacity of the present progress, so the player record should be
  // in place before this call.
  const float capacity = CurrentGaugeCapacity();
  for (std::uint32_t p = 0; p < kPlayers; ++p) m_af32Gauges[p] = capacity;
  // 0xF shifted by 2 is 0x3C: bits 2 to 5 are cleared and the other game flags survive.
  m_u32GameFlags &= ~(0xFu << 2);
  const float fill = Fill(capacity, GaugeCapacity(m_u8MaxProgress));
  for (std::uint32_t p = 0; p < kPlayers; ++p)
    if (CKZqSidePanel* panel = SidePanel(this, p)) panel->SetGaugeFill(0, fill);
  // The full size comes first because RecomputeGauge2 divides by it.
  m_f32Gauge2Full = Gauge2Value(m_u8MaxProgress2);
  RecomputeGauge2();
  if (CKZqInGameInterfaceLeft* left = LeftPanel()) left->SetGauge2Fill(0, Fill(m_f32Gauge2Capacity, m_f32Gauge2Full));
  m_pHudTarget = nullptr;
}

// The HUD timer counts down last, so the steps before it, such as HideReady within UpdateGauges,
// see its value from before this frame's countdown.
void CKZqGameManager::UpdateHud(float step) {
  UpdateGauges(step);
  UpdatePotion(step);
  UpdateMoneyBonus(step);
  UpdateCombos(step);
  UpdateStack(step);
  m_f32HudTimer = m_f32HudTimer > 0.0f ? m_f32HudTimer - step : 0.0f;
}
