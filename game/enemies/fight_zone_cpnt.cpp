/*
 * Loads a fight zone's rules from its level record and applies them as enemies are hit or leave
 * play. Load fills the fields strictly in record order, after which AfterLoad passes the call on
 * to another object if one is set. Kills enter through CountKill, which by zone type counts the
 * goal counter down or reports to the arena; blows enter through CreditArenaBlow. Both arena paths
 * depend on FindCreditedHero to name the hero. The colour rows that Load reads are the same table
 * AddSquad and RemoveSquad edit during play.
 */
#include "game/enemies/fight_zone_cpnt.h"

#include <cstring>

#include "core/io/stream.h"
#include "fx/counter_gauge.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/enemy_hook.h"
#include "game/enemies/squad.h"
#include "game/enemies/zq_enemy.h"
#include "game/events/arena_event.h"
#include "game/hero/hk_hero.h"
#include "input_logic/counter.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kFightZoneCpntLog = "enemies";
// Bytes of one colour-mix row in the record: the squad reference and five shares.
constexpr std::size_t kFightZoneRowBytes = 4 + CKZqFightZoneCpnt::kColours;
// Rows RemoveSquad looks at.
constexpr std::size_t kFightZoneRowSearch = 256;

// A result of zero or below counts as failure, so reads can be chained with && in Load.
bool FightZoneReadRef(CKStream* stream, CKBase** field, TypeId type = 0) {
  return stream->ReadObjectRef(field, type) > 0;
}

template <class T>
bool FightZoneReadTypedRef(CKStream* stream, T** field) {
  return stream->ReadObjectRef(field) > 0;
}

}  // namespace

CKZqFightZoneCpnt::~CKZqFightZoneCpnt() = default;

// Modes other than the level one succeed without touching the stream or the fields. Once a read
// fails, ok stays false and the later reads of that run are skipped; the fields read before it
// keep their new values although 0 is returned.
std::int32_t CKZqFightZoneCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (stream == nullptr) return 0;
  CKBase* ref = nullptr;
  bool ok = stream->ReadValue(&m_u32ZoneType) && stream->ReadValue(&m_fAlertDuration) &&
            stream->ReadValue(&m_u8ColourFlag);
  ok = ok && FightZoneReadRef(stream, &ref);
  m_pDesignatedObject = static_cast<CKObject*>(ref);
  ok = ok && FightZoneReadTypedRef(stream, &m_pLeadershipGroup);
  // Both references must be read to keep the stream in step with the fields that follow; the
  // second overwrites the first in ref.
  ok = ok && FightZoneReadRef(stream, &ref) && FightZoneReadRef(stream, &ref);
  m_pKeptRef = static_cast<CKObject*>(ref);
  ok = ok && FightZoneReadRef(stream, &ref);
  m_pAfterLoadTarget = static_cast<CKObject*>(ref);
  for (std::uint32_t& value : m_au32Values) ok = ok && stream->ReadValue(&value);
  ok = ok && FightZoneReadTypedRef(stream, &m_pGoalCounter) && FightZoneReadTypedRef(stream, &m_pAmbushSquad);
  ok = ok && FightZoneReadRef(stream, &ref);
  m_pTimerDisplay = static_cast<CKObject*>(ref);
  ok = ok && stream->ReadValue(&m_fAmbushDistance) && stream->ReadValue(&m_fAmbushConeDegrees) &&
       stream->ReadValue(&m_fApproachValue) && stream->ReadValue(&m_fAmbushDuration);
  ok = ok && stream->ReadValue(&m_u8EnemyOption) && stream->ReadValue(&m_u8ColourMixMode);
  for (std::uint8_t& share : m_au8GlobalMix) ok = ok && stream->ReadValue(&share);
  if (!ok) {
    PC_LOG(Error, kFightZoneCpntLog, "fight zone component: the record is cut short");
    return 0;
  }
  std::uint32_t rows = 0;
  // A row takes 9 bytes, 4 for the squad reference and 5 for the shares, so a count of 10 needs 90
  // bytes. The count has to pass this check before it sizes the reserve below.
  if (!stream->ReadCount(&rows, kFightZoneRowBytes)) {
    PC_LOG(Error, kFightZoneCpntLog, "fight zone component: colour-mix rows past the record");
    return 0;
  }
  m_ColourRows.clear();
  m_ColourRows.reserve(rows == 0 ? 1 : rows);
  for (std::uint32_t i = 0; i < rows; ++i) {
    ColourRow row;
    ok = FightZoneReadTypedRef(stream, &row.m_pSquad);
    for (std::uint8_t& share : row.m_au8Mix) ok = ok && stream->ReadValue(&share);
    if (!ok) {
      PC_LOG(Error, kFightZoneCpntLog, "fight zone component: colour-mix row %u cut short", i);
      return 0;
    }
    m_ColourRows.push_back(row);
  }
  ok = FightZoneReadRef(stream, &ref, CKHkZendraGameArena::kTypeId);
  m_pArena = static_cast<CKObject*>(ref);
  ok = ok && stream->ReadValue(&m_fAttackSpacing) && stream->ReadValue(&m_u32MaxAttackers);
  for (std::uint32_t& most : m_au32MaxKindAttackers) ok = ok && stream->ReadValue(&most);
  if (!ok) {
    PC_LOG(Error, kFightZoneCpntLog, "fight zone component: the attack limits are cut short");
    return 0;
  }
  return 1;
}

std::int32_t CKZqFightZoneCpnt::AfterLoad(std::uint32_t mode) {
  // Without the test against this, a component that names itself as target would call itself
  // without end.
  if (m_pAfterLoadTarget != nullptr && m_pAfterLoadTarget != this) m_pAfterLoadTarget->AfterLoad(mode);
  return 1;
}

// The new row's shares are 0, 0, 0, 0, 100. Duplicates are not looked for: a squad added twice has
// two rows, and RemoveSquad takes out one per call.
void CKZqFightZoneCpnt::AddSquad(CKGrpSquad* squad) {
  ColourRow row;
  row.m_pSquad = squad;
  row.m_au8Mix[4] = 100;
  m_ColourRows.push_back(row);
}

void CKZqFightZoneCpnt::RemoveSquad(CKGrpSquad* squad) {
  const std::size_t count = m_ColourRows.size() < kFightZoneRowSearch ? m_ColourRows.size() : kFightZoneRowSearch;
  for (std::size_t i = 0; i < count; ++i) {
    if (m_ColourRows[i].m_pSquad != squad) continue;
    // Removing B from A, B, C, D leaves A, D, C, so row order is not kept. The return is needed
    // because count is stale once the table has shrunk.
    m_ColourRows[i] = m_ColourRows.back();
    m_ColourRows.pop_back();
    return;
  }
}

// The result points into the vector, so it must not be held across AddSquad, RemoveSquad or Load.
const CKZqFightZoneCpnt::ColourRow* CKZqFightZoneCpnt::FindColourRow(const CKGrpSquad* squad) const {
  for (const ColourRow& row : m_ColourRows)
    if (row.m_pSquad == squad) return &row;
  return nullptr;
}

float CKZqFightZoneCpnt::GetLeadershipDelay() const {
  float delay = 0.0f;
  // The bits are copied, not converted: 0x40000000 gives 2.0, where a numeric cast would give
  // 1073741824.0.
  std::memcpy(&delay, &m_au32Values[1], sizeof(delay));
  return delay;
}

bool CKZqFightZoneCpnt::DecreaseGoal(std::int32_t n) {
  CKIntegerCounter* goal = m_pGoalCounter;
  if (goal == nullptr) return false;
  // The subtraction is done in 64 bits so that it cannot overflow near the int32 limits.
  const std::int64_t v = static_cast<std::int64_t>(goal->GetValue()) - n;
  if (v < goal->GetMinimum()) {
    // The underflow events fire before loops and value change. With minimum 0, maximum 10, value 2
    // and n 5, v is -3: if loops remain, one is used and the value is set to 10 - 3 = 7; with none
    // left it is set to 0.
    goal->GetUnderflowEvents().Fire(goal);
    if (goal->GetLoops() != 0) {
      goal->SetLoops(goal->GetLoops() - 1);
      const std::int64_t wrapped = static_cast<std::int64_t>(goal->GetMaximum()) + v;
      goal->SetValue(static_cast<std::int32_t>(wrapped < INT32_MIN ? INT32_MIN : wrapped));
    } else {
      goal->SetValue(goal->GetMinimum());
    }
  } else {
    // Leaving the maximum also uses up a loop. The test has to precede SetValue, which replaces
    // the value it compares.
    if (goal->GetValue() == goal->GetMaximum() && goal->GetLoops() != 0) goal->SetLoops(goal->GetLoops() - 1);
    // The upper clamp matters only for a negative n, which raises the counter.
    goal->SetValue(static_cast<std::int32_t>(v > INT32_MAX ? INT32_MAX : v));
  }
  return goal->GetValue() == goal->GetMinimum();
}

// A non-null result also proves that enemy is a CKHkZqEnemy, which CreditArenaBlow relies on for
// its casts. Only the striker's direct holder is looked at.
CKObject* CKZqFightZoneCpnt::FindCreditedHero(CKHkEnemy* enemy) {
  if (enemy == nullptr || !enemy->IsKindOf(CKHkZqEnemy::kTypeId)) return nullptr;
  CKObject* striker = static_cast<CKHkZqEnemy*>(enemy)->m_pLastAttacker;
  if (striker == nullptr) return nullptr;
  if (striker->IsKindOf(CKHkHero::kTypeId)) return striker;
  if (striker->IsKindOf(CKHkZqEnemy::kTypeId)) {
    CKObject* holder = static_cast<CKHkZqEnemy*>(striker)->m_pHolder;
    if (holder != nullptr && holder->IsKindOf(CKHkHero::kTypeId)) return holder;
  }
  return nullptr;
}

CKCounterFxData* CKZqFightZoneCpnt::GetTimerDisplay() const {
  CKObject* display = m_pTimerDisplay;
  return display != nullptr && display->IsKindOf(CKCounterFxData::kTypeId) ? static_cast<CKCounterFxData*>(display)
                                                                            : nullptr;
}

bool CKZqFightZoneCpnt::CountKill(CKHkEnemy* enemy) {
  if (enemy == nullptr) return false;
  switch (m_u32ZoneType) {
    case kZoneKillCount:
      return DecreaseGoal(1);
    case kZoneAmbush: {
      const bool reached = DecreaseGoal(1);
      // The kill has already been counted, whichever squad the enemy belonged to. The squad test
      // needs m_pSquad still set, so CountKill must run before the enemy is detached from its
      // squad.
      if (m_pAmbushSquad == nullptr || enemy->m_pSquad != m_pAmbushSquad) return reached;
      if (CKCounterFxData* display = GetTimerDisplay()) display->ReleaseNode();
      PC_LOG(Debug, kFightZoneCpntLog, "fight zone component: an ambusher left, the ambush timer stops");
      CKGrpZqEnemy* group = CKGrpZqEnemy::GetLevelGroup();
      // With no level group, or one whose zone is not running, the answer is true whatever the
      // goal counter says.
      if (group == nullptr || !group->IsZoneRunning()) return true;
      return reached;
    }
    case kZoneArena: {
      if (m_pArena == nullptr || !m_pArena->IsKindOf(CKHkZendraGameArena::kTypeId)) return false;
      CKObject* hero = FindCreditedHero(enemy);
      // A kill with no hero to credit is not registered; arena kills return false in every case,
      // so they never report a reached goal.
      if (hero == nullptr) return false;
      const bool kindOne = enemy->m_u8Kind == 1;
      static_cast<CKHkZendraGameArena*>(m_pArena)->RegisterKill(hero, kindOne ? 1u : 0u);
      return false;
    }
    default:
      return false;
  }
}

void CKZqFightZoneCpnt::CreditArenaBlow(CKHkEnemy* enemy) {
  if (m_u32ZoneType != kZoneArena || m_pArena == nullptr || !m_pArena->IsKindOf(CKHkZendraGameArena::kTypeId)) return;
  CKObject* hero = FindCreditedHero(enemy);
  if (hero == nullptr) return;
  // The hero strikes with the enemy it carries when the striker is an enemy it holds.
  const CKObject* striker = static_cast<CKHkZqEnemy*>(enemy)->m_pLastAttacker;
  const bool carried = striker != hero;
  static_cast<CKHkZendraGameArena*>(m_pArena)->ScoreBlow(hero, static_cast<CKHkZqEnemy*>(enemy)->m_u32LastAttackId,
                                                         carried);
}
