// The game's hero as a fighter: the frame update, its extra input, the power
// levels, the hit records of its blows, the attachment and claim rules, the
// knock-out and the operations other objects call.

#include <algorithm>
#include <cmath>

#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/bar.h"
#include "game/mechanisms/bonus_distributor.h"
#include "game/mechanisms/compass.h"
#include "game/mechanisms/linked_beacon.h"
#include "game/mechanisms/telepher.h"
#include "game/mechanisms/push_stack.h"
#include "game/mechanisms/push_stack_variants.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hero_flags.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/push_obstacle.h"
#include "game/mechanisms/save_point.h"
#include "game/mechanisms/sound_activator.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"

using namespace heroflag;

namespace {


// Tuning floats by place.
constexpr std::uint32_t kLevel1Duration = 12, kLevel1Damage = 13, kLevel1Stun = 14;
// Damage and stun values are multipliers that BuildHitRecord applies to the hit table. The
// durations are compared with elapsed game time in UpdatePowerLevels.
constexpr std::uint32_t kLevel2Duration = 15, kLevel2Damage = 16, kLevel2Stun = 17;
constexpr std::uint32_t kPotionDamage = 18, kPotionStun = 19;
// Tuning bytes by place.
constexpr std::uint32_t kLevel1Threshold = 0, kLevel2Threshold = 1;

// Game-manager actions the hero reads.
constexpr std::uint32_t kActionGrab = 4, kActionGuard = 6, kActionAim = 7, kActionCall = 9;
constexpr std::uint32_t kActionCursorRight = 14, kActionCursorLeft = 15, kActionCursorUp = 16, kActionCursorDown = 17;

// The attack block of a player is this number plus the player slot, so slot 1 uses block 57.
constexpr std::uint32_t kInputAttackBlock = 56;

// Null when there is no manager or it is of another kind, so callers need a single test before
// using the game's own members.
CKZqGameManager* ZqManager() {
  IKCommonGameManager* manager = HeroGameManager();
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

CKInputBlock* InputBlock(std::uint32_t number) {
  CKSrvInput* input = CKSrvInput::Get();
  CKBlock* block = input ? input->GetBlock(number) : nullptr;
  return block && block->IsKindOf(CKInputBlock::kTypeId) ? static_cast<CKInputBlock*>(block) : nullptr;
}

void SetFlag(std::uint32_t& word, std::uint32_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); }

// Type ids the attachment and claim rules name.
constexpr TypeId kTypeGameManager = 21452, kTypeMirror = 514, kTypeBar = CKHkBar::kTypeId, kTypeStoneGroup = 834,
                 kTypeStone = 1346, kTypePushStack = CKHkPushStack::kTypeId, kTypeSavePoint = CKHkSavePoint::kTypeId,
                 kTypePushObstacle = CKHkPushObstacle::kTypeId, kTypePushStack1 = CKHkPushStackType1::kTypeId,
                 kTypePushStack2 = CKHkPushStackType2::kTypeId,
                 kTypeCableCar = CKHkTelepherTowed::kTypeId, kTypePotionGroup = 2244,
                 kTypeHeroBall = 5634, kTypeLinkedBeacon = CKHkLinkedBeacon::kTypeId, kTypeCompass = CKHkZqCompass::kTypeId, kTypeSoundActivator = CKHkZqSoundActivator::kTypeId,
                 kTypeBallSpawner = 5826, kTypeBonusDistributor = CKHkBonusDistributor::kTypeId;

struct Rank {
  TypeId m_type;
  std::int32_t m_rank;
};
// The first matching row gives the rank, so order counts if an object is a kind of two listed
// types. Unlisted types rank 0, and any listed attachment outranks them.
constexpr Rank kRanks[] = {
    {kTypeGameManager, 8}, {kTypeMirror, 5},     {kTypeBar, 5},           {kTypeStoneGroup, 4}, {kTypeStone, 4},
    {kTypePushStack, 3},   {kTypeSavePoint, 3},  {kTypePushObstacle, 3},  {kTypePushStack1, 3}, {kTypePushStack2, 3},
    {kTypeCableCar, 3},    {kTypePotionGroup, 2}, {kTypeHeroBall, 2},     {kTypeLinkedBeacon, 1},
};

// The object must not be null; CanAttachTo tests both of its objects before asking.
std::int32_t RankOf(const CKBase* object) {
  for (const Rank& r : kRanks)
    if (object->IsKindOf(r.m_type)) return r.m_rank;
  return 0;
}

bool IsCompetition(const CKGrpHero* team) {
  return team && team->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<const CKGrpZqHero*>(team)->IsCompetitionTeam();
}

// Turns NaN and infinity into zero, so that a bad table value cannot spread into a hit record.
float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

// ---------------------------------------------------------------- frame update

void CKHkZqHero::Update(CKClock* frame) {
  // Bit 17 is dropped before the base update. EffectStep5 starts blow effect 0 when it finds the
  // bit set, so a leftover would repeat the effect.
  W(4) &= ~Bit(17);
  const float t = frame ? frame->GetGameTime() : 0.0f;
  IKCommonGameManager* common = HeroGameManager();
  // The hang time of kinds 0 and 1 is the player's gauge.
  if ((m_kind == 0 || m_kind == 1) && common) m_hangLimit = common->GetSharedGauge();

  const bool potion = IsLevelPotionActive();
  const bool twisting = m_actionCode == 27 || m_actionCode == 28;
  // Band 3 is written below, so there must be at least four bands.
  if (m_speedBands && CountSpeedBands() > 3) {
    const bool twoLeaders = m_team && m_team->GetLeaderCount() > 1;
    const CKHkHero* first = m_team ? m_team->GetHero(0) : nullptr;
    const bool firstLeads = first && first->IsLeader();
    // Under the potion, kind 0 gets the fast band by itself, while another kind needs hero 0 to
    // lead or a second leader. A lone leader of kind 1, with hero 0 not leading, stays at the
    // normal bands. Codes 27 and 28 block the potion's share of the rule.
    const bool fast = (m_kind == 2 && m_actionCode == 29) ||
                      (potion && (m_kind == 0 || firstLeads || twoLeaders) && !twisting);
    m_speedBands[3].m_u8Enabled = fast ? 1 : 0;
  }

  if (!IsCompetition(m_team) && m_teamIndex <= 1) {
    // Called every frame, so it starts a block only when it is not registered and stops it only
    // when it is; a block in progress is not restarted.
    const auto drive = [&](CKBlock* object, bool run) {
      if (object == nullptr || !object->IsKindOf(CKInputBlock::kTypeId)) return;
      auto* block = static_cast<CKInputBlock*>(object);
      if (run) {
        if (!block->IsRegistered()) block->Start();
        // Set again on every running frame, so that hero 1's block follows a change of player
        // slot.
        if (m_teamIndex == 1) block->SetEnabled(m_playerSlot == 0);
      } else if (block->IsRegistered()) {
        block->Stop();
      }
    };
    drive(m_powerInput, potion);
    drive(m_twisterInput, m_actionCode == 28);
  }

  // Bit 7 keeps the power state from before this frame's change, so it must be written ahead of
  // UpdatePowerLevels. EffectStep1 compares it with IsPowered to find the frame on which a level
  // starts or ends.
  SetFlag(m_actionFlags, Bit(7), (m_actionFlags & (Bit(5) | Bit(6))) != 0);
  UpdatePowerLevels(t);

  if (IsDisabled() && IsCompetition(m_team) && IsLeader() && m_team) {
    // The aim marker of the competitor's hero: shown by the hero's feedback, hidden here.
    if (CKHkHero* marked = m_team->GetHero(m_playerSlot))
      if (marked->IsKindOf(CKHkZqHero::kTypeId)) static_cast<CKHkZqHero*>(marked)->UpdateAimMarker(false, nullptr);
  }

  // Runs after the input blocks and power bits are settled and before the event bits are cleared
  // below, so whatever it calls sees this frame's state.
  CKHkHero::Update(frame);

  if (common && common->GetPlayerHealth(m_teamIndex) == 0 && (W(0) & kW0HitThisFrame)) m_statusFlags |= Bit(9);
  ChooseCamera();

  // Clears the one-frame events: 8, 9, 12, 16 to 27 and 29. Clearing at the end, not the start,
  // lets an event raised between two updates last through the next one.
  m_actionFlags &= ~(Bit(8) | Bit(9) | Bit(12) | (0xFFFu << 16) | Bit(29));
  // Clears status bits 4 to 8 and 10. Bit 9, set above for a hit at zero health, is left standing.
  m_statusFlags &= ~((0x1Fu << 4) | Bit(10));
}

// Makes at most one change per call, testing level 2 before level 1. With thresholds of 10 and 20,
// a counter of 25 and ability 8, a hero without power goes straight to level 2.
void CKHkZqHero::UpdatePowerLevels(float t) {
  // The potion replaces the levels: both are dropped and the counter is not read until it ends.
  if (IsLevelPotionActive()) {
    m_powerStart = kNoTime;
    m_actionFlags &= ~(Bit(5) | Bit(6));
    return;
  }
  IKCommonGameManager* manager = HeroGameManager();
  const std::int32_t v = manager ? manager->GetPowerCounter(m_teamIndex) : 0;
  // Means something only while a level is on, since m_powerStart is otherwise kNoTime; each test
  // below therefore checks the level's bit first.
  const float elapsed = t - m_powerStart;
  const bool level1 = (m_actionFlags & Bit(5)) != 0, level2 = (m_actionFlags & Bit(6)) != 0;
  // The comparison is strict: a level lasting 10 seconds is still on at exactly 10.
  if (level2 && elapsed > m_afTuningFloats[kLevel2Duration]) {
    m_powerStart = kNoTime;
    m_actionFlags &= ~Bit(6);
  } else if (!level2 && v >= m_au8TuningBytes2[kLevel2Threshold] && HasAbility(8)) {
    m_powerStart = t;
    // Clearing bit 7 as well makes a rise from level 1 look like a fresh start to EffectStep1,
    // which would otherwise see power before and after and show nothing.
    m_actionFlags = (m_actionFlags & ~(Bit(5) | Bit(7))) | Bit(6);
  } else if (level1 && elapsed > m_afTuningFloats[kLevel1Duration]) {
    m_powerStart = kNoTime;
    m_actionFlags &= ~Bit(5);
  } else if (!level1 && v >= m_au8TuningBytes2[kLevel1Threshold] && HasAbility(7)) {
    m_powerStart = t;
    m_actionFlags |= Bit(5);
  }
}

// Competition grants every ability, either to the non-leaders of a competition team or through the
// game flag. Elsewhere the ability must have been bought, and numbers from 16 up are refused.
bool CKHkZqHero::HasAbility(std::uint32_t n) const {
  if (!IsLeader() && IsCompetition(m_team)) return true;
  CKZqGameManager* manager = ZqManager();
  if (manager == nullptr) return false;
  if (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) return true;
  return n < 16 && manager->BoughtBit(n);
}

// ---------------------------------------------------------------- input

bool CKHkZqHero::OnStop() {
  // Stops the blocks of both slots, whichever one this hero has now.
  for (std::uint32_t number : {kInputAttackBlock, kInputAttackBlock + 1})
    if (CKInputBlock* block = InputBlock(number); block && block->IsRegistered()) block->Stop();
  return CKHkHero::OnStop();
}

void CKHkZqHero::Pause() {
  CKHkHero::Pause();
  if (m_teamIndex <= 1) UpdateAimMarker(false, nullptr);
}

// Asking has a side effect: the slot's block is started if it is not yet registered. While the
// team is on hold the answer is no and the block is not started.
bool CKHkZqHero::IsSecondActionPressed() {
  CKInputBlock* block = InputBlock(kInputAttackBlock + m_playerSlot);
  if (block == nullptr || (m_team && m_team->IsTeamOnHold())) return false;
  if (!block->IsRegistered()) block->Start();
  return block->HasSucceeded();
}

void CKHkZqHero::ForgetAttackPress() {
  // An attack press ends its block with a success that stays set until the block runs again; a
  // hero that takes over the player's controls must not strike on a press its predecessor made.
  if (CKInputBlock* block = InputBlock(kInputAttackBlock + m_playerSlot); block && block->HasSucceeded()) block->Stop();
}

// Samples the player's controls into action bits 0 to 4, status bits 1 and 2 and the analogue
// values. Without a manager its actions read as released and its values as zero; on hold
// everything is cleared.
void CKHkZqHero::ReadInput() {
  IKCommonGameManager* manager = HeroGameManager();
  const auto pressed = [&](std::uint32_t action) {
    return manager && manager->GetActionState(action, m_playerSlot) != 0;
  };
  const auto state = [&](std::uint32_t action) {
    return manager ? static_cast<std::int32_t>(manager->GetActionState(action, m_playerSlot)) : 0;
  };
  const auto value = [&](std::uint32_t action) { return manager ? manager->GetActionValue(action, m_playerSlot) : 0.0f; };
  const bool onHold = m_team && m_team->IsTeamOnHold();
  SetFlag(m_actionFlags, Bit(0), !onHold && pressed(kActionGrab));
  SetFlag(m_actionFlags, Bit(1), IsSecondActionPressed());
  const bool guard = !onHold && pressed(kActionGuard);
  // A new guard press clears bit 13. Bit 2 still holds the previous reading here, so this test
  // must come before the line that overwrites it.
  if (guard && (m_actionFlags & Bit(2)) == 0) m_actionFlags &= ~Bit(13);
  SetFlag(m_actionFlags, Bit(2), guard);
  SetFlag(m_actionFlags, Bit(3), !onHold && pressed(kActionCall));
  SetFlag(m_actionFlags, Bit(4), !onHold && pressed(kActionAim));
  const auto fired = [&](CKBlock* object) {
    return !onHold && object && object->IsKindOf(CKInputBlock::kTypeId) &&
           static_cast<CKInputBlock*>(object)->HasSucceeded();
  };
  SetFlag(m_statusFlags, Bit(1), fired(m_powerInput));
  SetFlag(m_statusFlags, Bit(2), fired(m_twisterInput));
  // The previous call value is zeroed too, so that no reading from before the hold is left to
  // compare with afterwards.
  if (onHold) {
    m_cursorAxisX = m_cursorAxisY = 0;
    m_guardValue = m_aimValue = m_callValue = m_callValuePrev = 0.0f;
    return;
  }
  // Opposite directions cancel: with both states at 1 the axis is 0, with only left at 1 it is -1.
  m_cursorAxisX = static_cast<std::int16_t>(state(kActionCursorRight) - state(kActionCursorLeft));
  m_cursorAxisY = static_cast<std::int16_t>(state(kActionCursorUp) - state(kActionCursorDown));
  m_guardValue = value(kActionGuard);
  m_aimValue = value(kActionAim);
  // Must come before the new reading, or both values would be the same.
  m_callValuePrev = m_callValue;
  m_callValue = value(kActionCall);
}

// ---------------------------------------------------------------- hit records

std::uint32_t CKHkZqHero::AttackTypeOfPhase() const {
  // Used when BuildHitRecord is given type 0. Codes 1 and 26 share type 1 and are told apart there
  // by the sub-kind. A code without a blow gives 0, except for kind 2, which falls back to 27.
  switch (m_actionCode) {
    case 1: case 26: return 1;
    case 2: return 6;
    case 7: return 17;
    case 8: return 16;
    case 10: return 19;
    case 11: return 18;
    case 14: return 4;
    case 15: return 5;
    case 16: case 19: return 2;
    case 18: case 21: return 3;
    case 22: return 26;
    case 24: return 15;
    default: return m_kind == 2 ? 27 : 0;
  }
}

// Fills the record from the hit table row of the attack type. The caller must set m_pTarget
// beforehand, because it is read here but not written.
void CKHkZqHero::BuildHitRecord(CKHitRecord* record, std::uint32_t attackType) {
  if (record == nullptr) return;
  const std::uint32_t type = attackType == 0 ? AttackTypeOfPhase() : attackType;
  // Stays -1 for a type without a table row, which leads to an empty record below.
  std::int32_t entry = -1;
  std::uint32_t subKind = 0;
  switch (type) {
    case 1:
      entry = 0;
      // For type 1 the sub-kind follows the hop chain: step 2 gives 3. Step 0 gives 1, or 0 when
      // the action code is 26.
      switch (m_hopStep) {
        case 0: subKind = m_actionCode == 26 ? 0 : 1; break;
        case 1: subKind = 2; break;
        case 2: subKind = 3; break;
        case 3: subKind = 4; break;
        default: subKind = 0; break;
      }
      break;
    case 2: entry = 1; break;
    case 3: entry = 2; subKind = m_kind == 1 ? 4 : 0; break;
    case 4: entry = 3; break;
    case 5: entry = 4; subKind = 2; break;
    case 6: entry = 5; subKind = 4; break;
    case 15: entry = 8; break;
    case 16: entry = 9; break;
    case 17: entry = 10; break;
    case 18: entry = 11; break;
    case 19: entry = 12; break;
    case 21: entry = 14; subKind = 4; break;
    case 26: entry = 18; subKind = 4; break;
    case 27: entry = 19; break;
    // These five types use consecutive rows: 29 takes row 20 and 33 takes row 24.
    case 29: case 30: case 31: case 32: case 33: entry = static_cast<std::int32_t>(type) - 9; break;
    default: break;
  }
  record->m_pAttacker = this;
  // Cleared first, so a record used before carries no old stun, knock-back or damage into the
  // paths that skip them.
  record->m_fStun = record->m_fKnockBackA = record->m_fKnockBackB = 0.0f;
  record->m_u16Damage = 0;
  record->m_u8Powered = 0;
  if (entry < 0) {
    record->m_u32AttackType = 0;
    record->m_u32SubKind = 0;
  } else {
    const CKHeroHitEntry& e = m_hitTable[entry];
    record->m_fKnockBackA = Finite(e.m_fKnockBackA);
    record->m_fKnockBackB = Finite(e.m_fKnockBackB);
    record->m_u32AttackType = type;
    record->m_u32SubKind = subKind;
    record->m_u8Powered = IsPowered() ? 1 : 0;
    // Type 17 without action bit 14 still pushes the target, but its damage and stun stay zero.
    if (type != 17 || (m_actionFlags & Bit(14))) {
      float k = 1.0f, m = 1.0f;
      // One pair of factors applies, never a product: the potion's first, then level 2's, then
      // level 1's.
      if (IsLevelPotionActive()) {
        k = m_afTuningFloats[kPotionDamage];
        m = m_afTuningFloats[kPotionStun];
      } else if (m_actionFlags & Bit(6)) {
        k = m_afTuningFloats[kLevel2Damage];
        m = m_afTuningFloats[kLevel2Stun];
      } else if (m_actionFlags & Bit(5)) {
        k = m_afTuningFloats[kLevel1Damage];
        m = m_afTuningFloats[kLevel1Stun];
      }
      record->m_fStun = Finite(e.m_fStun * m);
      // Halves round away from zero: damage 5 with a factor of 1.5 is 7.5 and becomes 8.
      const float damage = std::round(static_cast<float>(e.m_u16Damage) * k);
      // The clamp comes before the cast because converting a float outside the 16-bit range is
      // undefined; 70000 becomes 65535.
      record->m_u16Damage = std::isfinite(damage) ? static_cast<std::uint16_t>(std::clamp(damage, 0.0f, 65535.0f)) : 0;
    }
  }
  // Remembers the type asked for even when the record came out empty: type 20 leaves 0 in the
  // record but 20 here.
  m_lastAttackType = static_cast<std::int32_t>(type);
  m_lastHitTarget = record->m_pTarget;
  W(4) |= Bit(25);
}

// Appends to a log that grows by five entries at a time, from 0 to 5 to 10. While m_comboLog is
// null, m_comboCount must be 0, as it is not reset here.
bool CKHkZqHero::AppendCombo(float time, std::int32_t attackType) {
  if (m_comboLog == nullptr || m_comboCount >= m_comboCapacity) {
    const std::int32_t capacity = (m_comboLog ? m_comboCapacity : 0) + 5;
    auto* grown = static_cast<ComboEntry*>(AllocMemory(sizeof(ComboEntry) * static_cast<std::size_t>(capacity)));
    // On failure the old log and its counts are untouched; only the new entry is lost.
    if (grown == nullptr) return false;
    for (std::int32_t i = 0; m_comboLog && i < m_comboCount; ++i) grown[i] = m_comboLog[i];
    FreeMemory(m_comboLog);
    m_comboLog = grown;
    m_comboCapacity = capacity;
  }
  m_comboLog[m_comboCount++] = ComboEntry{time, attackType};
  return true;
}

// ---------------------------------------------------------------- attachment and claims

bool CKHkZqHero::CanAttachTo(CKObject* object, std::uint32_t kind) {
  if (object == nullptr) return false;
  if ((m_u32Flags & kLifeFrozen) || IsDisabled()) return false;
  if (m_kind == 2 && !object->IsKindOf(kTypeCompass) && !object->IsKindOf(kTypeLinkedBeacon)) return false;
  if (IsAttached()) {
    CKObject* current = m_attachedObject;
    // Attached with no object recorded: there is nothing to outrank, so any object is accepted.
    if (current == nullptr) return true;
    // Needed as an exception because the stone group's rank of 4 would otherwise beat the push
    // stack's 3.
    if (current->IsKindOf(kTypePushStack) && object->IsKindOf(kTypeStoneGroup)) return false;
    // Equal rank is enough to change over: from a bar (5) to a mirror (5) is allowed, to a save
    // point (3) is not.
    return RankOf(object) >= RankOf(current);
  }
  // Claim kinds above 2 skip the health, flow and action checks that follow.
  if (kind > 2) return true;
  IKCommonGameManager* manager = HeroGameManager();
  if (manager && (manager->GetPlayerHealth(m_teamIndex) == 0 || manager->GetFlowState() == kFlowHeroSequence))
    return false;
  if (m_kind == 2) return true;
  const bool free = (W(0) & kW0Special) == 0 && (W(2) & kW2OnLedge) == 0;
  const std::uint8_t p = m_actionCode;
  // Kind 1 may attach during many actions, code 15 for instance, but not during 6 to 14, 22, 27 or
  // 28. Kind 0 must have action code 0.
  if (m_kind == 1) return free && !((p >= 6 && p <= 14) || p == 22 || p == 27 || p == 28);
  if (m_kind == 0) return free && p == 0;
  return false;
}

void CKHkZqHero::CheckClaim() {
  // The order of the tests matters: the claim fields are used only after ReadClaimEntry has
  // succeeded, and it is not called for a hero that is attached or not a leader.
  if (IsAttached() || !IsLeader() || !ReadClaimEntry() || m_claimObject == nullptr) return;
  IKCommonGameManager* manager = HeroGameManager();
  // A pending claim goes ahead without a new press.
  bool proceed = (W(1) & kW1ClaimPending) != 0;
  if (!proceed && m_claimObject->IsKindOf(kTypeCableCar)) {
    // The towed cable car names the action that grabs its rope.
    const std::uint8_t action = static_cast<CKHkTelepherTowed*>(m_claimObject)->GetPullAction();
    proceed = manager && manager->GetActionState(action, m_playerSlot) != 0;
  } else if (!proceed) {
    proceed = (W(1) & kW1Control5) != 0;
  }
  if (!proceed || !CanAttachTo(m_claimObject, m_claimKind)) return;
  // A local copy, so the tests after the message still concern the same object if handling it
  // changes m_claimObject.
  CKObject* object = m_claimObject;
  object->HandleMessage(0x93F, this);
  // For these objects the press is not used up and stays available to later tests of control 5. A
  // bar belongs here only while the player cannot pay.
  const bool keeps = (object->IsKindOf(CKHkBar::kTypeId) && !static_cast<CKHkBar*>(object)->PlayerCanPay()) || object->IsKindOf(kTypeSoundActivator) ||
                     object->IsKindOf(kTypeBallSpawner) || object->IsKindOf(kTypeBonusDistributor);
  if (keeps) return;
  W(1) &= ~kW1Control5;
  W(2) |= kW2Control5Consumed;
}

void CKHkZqHero::OnAttached() {
  ResetVolumes();
  CKObject* object = m_attachedObject;
  if (object == nullptr) return;
  // Hanging from a bar: volume 5 leaves its hot spot for a place 1.0 above the bar.
  if (object->IsKindOf(kTypeBar) && object->IsKindOf(CKHook::kTypeId) && (m_kind == 0 || m_kind == 1))
    if (CKBoundingVolume* volume = VolumeAt(5)) {
      AttachNodeToHotSpot(volume, -2, 0.0f);
      CKObject* barNode = static_cast<CKHook*>(object)->m_pNode;
      // With the bar's node at height 3.0 the volume is placed at 4.0.
      if (barNode && barNode->IsKindOf(CSGMovable::kTypeId) && volume->GetParent() != nullptr) {
        CKVector3 above = *static_cast<CSGMovable*>(barNode)->GetWorldPosition();
        above.y += 1.0f;
        game::PlaceNode(volume, above);
      }
    }
  if (IsCompetition(m_team) || m_team == nullptr) return;
  // Team bit 14 marks hero 0 on the cable car; OnDetached clears it again, also for hero 0 only.
  if (m_teamIndex == 0 && object->IsKindOf(kTypeCableCar)) m_team->SetTeamFlag(Bit(14), true);
  // With two leaders, the one who is not the current hero gets word 3 bit 17 on taking a push
  // stack or a bar.
  if (m_team->GetLeaderCount() > 1 && m_team->GetCurrentHero() != this &&
      (object->IsKindOf(kTypePushStack) || object->IsKindOf(kTypeBar) || object->IsKindOf(kTypePushStack1)))
    W(3) |= Bit(17);
}

void CKHkZqHero::OnDetached() {
  ResetVolumes();
  if (IsCompetition(m_team) || m_team == nullptr || m_teamIndex != 0) return;
  // Relies on m_attachedObject still naming the object being left; were it cleared before this
  // call, team bit 14 would stay set.
  CKObject* object = m_attachedObject;
  if (object == nullptr || !object->IsKindOf(kTypeCableCar)) return;
  if (m_team->GetLeaderCount() > 1 && m_team->GetCurrentIndex() == 1 && !IsAirborne())
    if (CKHkHero* other = m_team->GetHero(1)) other->W(3) |= Bit(17);
  m_team->SetTeamFlag(Bit(14), false);
}

// ---------------------------------------------------------------- knock-out

void CKHkZqHero::AfterGroundCheck(CKClock* frame) {
  (void)frame;
  // Only heroes 0 and 1 outside competition are knocked out by a ground return, and not before
  // they are down.
  if ((W(3) & kW3GroundReturn) == 0 || (W(3) & Bit(15)) || IsAirborne() || IsCompetition(m_team) || m_teamIndex == 2)
    return;
  KnockOut(1);
  m_statusFlags |= Bit(9);
}

void CKHkZqHero::KnockOut(std::int32_t value) {
  IKCommonGameManager* manager = HeroGameManager();
  // During a hero sequence nothing happens, though AfterGroundCheck still sets its status bit
  // afterwards.
  if (manager && manager->GetFlowState() == kFlowHeroSequence) return;
  if (m_team) {
    // Any hero switch under way is cancelled and further ones are locked before the manager hears
    // of the knock-out.
    m_team->ResetSwitchCandidate();
    m_team->SetTeamFlag(CKGrpHero::kSwitchInProgress, false);
    m_team->SetTeamFlag(CKGrpHero::kSwitchLock, true);
  }
  // Sent while the hero still has its object, ahead of the manager's own handling.
  if (IsAttached() && m_attachedObject) m_attachedObject->HandleMessage(0x940, this);
  if (manager) manager->KnockOutHero(value, m_teamIndex);
  CaptureDetection(m_pNode, false);
}

// ---------------------------------------------------------------- operations for other objects

void CKHkZqHero::SetCarriesCompass(bool on) {
  if (m_kind != 1) return;
  // The two bits are written together and must stay equal.
  SetFlag(m_actionFlags, Bit(10), on);
  SetFlag(W(0), Bit(14), on);
}

void CKHkZqHero::LetGoOfEnemy(CKObject* enemy) {
  if (enemy == nullptr) return;
  // An enemy other than the recorded one is told to free itself from this hero, and the hero's own
  // hold is left alone.
  if (enemy != m_heldEnemy) {
    if (enemy->IsKindOf(CKHkZqEnemy::kTypeId)) static_cast<CKHkZqEnemy*>(enemy)->ReleaseFromHolder(this);
    return;
  }
  ReleaseHeldEnemy();
  W(5) &= ~Bit(4);
}

// Only reports whether the special motion still goes on; the flag itself is not cleared here.
bool CKHkZqHero::QuerySpecialState() {
  if ((W(0) & kW0Special) == 0) return false;
  // A launch slowed to its second animation (32) ends with that animation.
  if (m_currentAnim == 32 && (W(0) & kW0MainAnimationEnds)) return false;
  // So does coming to rest (no change of position), steep ground under the feet, or water.
  if (!game::Vec3NotEqual(m_position, m_previousPosition)) return false;
  if ((W(0) & kW0Steep) && !IsAirborne()) return false;
  return (W(2) & kW2Swimming) == 0;
}

bool CKHkZqHero::IsAttacking() const {
  const std::uint8_t p = m_actionCode;
  // Not the same set as AttackTypeOfPhase: code 22 has an attack type there but does not count as
  // attacking here.
  return p == 1 || p == 2 || p == 7 || p == 8 || (p >= 12 && p <= 21);
}

void CKHkZqHero::RaiseEvent(std::uint32_t bit) {
  // The event is dropped unless word 4 allows actions while attached. The bit number must be below
  // 32.
  if (W(4) & kW4ActionsWhileAttached) m_actionFlags |= Bit(bit);
}

void CKHkZqHero::SetDisabled(bool disabled) {
  CKHkHero::SetDisabled(disabled);
  SetShadowsActive(!disabled);
}
