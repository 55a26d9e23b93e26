/*
 * Manages the enemies of a level: loads hit definitions and object lists, tracks which enemies are
 * in play, and applies the rules of the running fight zone. CKGrpEnemy holds the packed table of
 * active enemies and the searches over it. CKGrpZqEnemy adds the zone state, with m_pComponent set
 * when a zone is activated and m_u32ZoneFlags shared by messages, Update and the hit and kill
 * reports. Attackers ask CanStartAttack, then pair StartAttack with EndAttack for the same kind.
 * Loaded enemies wait on a bench until EnterArena links them into the member list, and LeaveArena
 * takes them back.
 */
#include "game/enemies/enemy_group.h"

#include <cmath>
#include <cstring>

#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/objects/core_manager.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/world/beacon_kluster.h"
#include "fx/counter_gauge.h"
#include "game/enemies/enemy_hook.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/sound_activator.h"
#include "input_logic/bind_request.h"
#include "input_logic/counter.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kEnemyGroupLog = "enemies";
// Index into the game manager's group array, where slot 0 is the enemy group itself.
constexpr std::uint32_t kEnemyGroupHeroTeam = 1;
// A hit definition's record: u32 x 2, the push vector, u32 x 4 and the damage byte.
constexpr std::size_t kEnemyGroupHitBytes = 2 * 4 + 3 * 4 + 4 * 4 + 1;
// Beacons of the group carry 6 bytes and then 2 more.
constexpr std::uint32_t kEnemyGroupBeaconBytes = 8;

// Per-kind tables, kinds 0 to 4.
constexpr std::uint32_t kEnemyGroupBones[CKGrpEnemy::kKindCount] = {7, 5, 3, 5, 7};
// In the per-kind tables from bones to trails, kinds 0 and 4 share their values, so do kinds 1 and
// 3, and kind 2 has the lowest.
constexpr std::uint32_t kEnemyGroupValueA[CKGrpEnemy::kKindCount] = {32, 27, 21, 27, 32};
constexpr std::uint32_t kEnemyGroupValueB[CKGrpEnemy::kKindCount] = {19, 16, 11, 16, 19};
constexpr std::uint32_t kEnemyGroupHitSpheres[CKGrpEnemy::kKindCount] = {2, 2, 0, 2, 2};
constexpr std::uint32_t kEnemyGroupTrails[CKGrpEnemy::kKindCount] = {3, 3, 1, 3, 3};
// These two tables are indexed by the getter's second argument, not by the enemy kind.
constexpr std::uint32_t kEnemyGroupTableA[4] = {1, 1, 2, 6};
constexpr std::uint32_t kEnemyGroupTableB[4] = {0, 3, 1, 4};

// Taking the array by reference fixes its length at compile time, so a table with a missing entry
// type cannot slip in as a bare pointer. A kind beyond the table gives 0.
std::uint32_t EnemyGroupKindValue(const std::uint32_t (&table)[CKGrpEnemy::kKindCount], std::uint32_t kind) {
  return kind < CKGrpEnemy::kKindCount ? table[kind] : 0;
}

CKZqGameManager* EnemyGroupGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  // Requires CKZqGameManager and not just any game manager, because the callers use its HUD, score
  // and player functions.
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

CKGrpHero* EnemyGroupHeroTeam() {
  CKZqGameManager* manager = EnemyGroupGameManager();
  CKBase* team = manager ? manager->m_apGroups[kEnemyGroupHeroTeam] : nullptr;
  return team && team->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(team) : nullptr;
}

void EnemyGroupSetHudCounter(const CKIntegerCounter* counter) {
  CKZqGameManager* manager = EnemyGroupGameManager();
  // Without a counter the call is skipped, so the HUD keeps the number it showed last.
  if (manager != nullptr && counter != nullptr) manager->SetHudCounter(counter->GetValue());
}

// Rotation of the hero's node frame (its local matrix) and its ground point as position.
void EnemyGroupHeroAnchor(CKHkHero* hero, CKMatrix* out) {
  if (hero == nullptr) return;
  if (hero->m_pNode != nullptr && hero->m_pNode->IsKindOf(CSGMovable::kTypeId)) {
    // Rotation and position are filled independently. A hero without a movable node still supplies
    // the position, and the rotation in the caller's matrix then stays as it was.
    if (const CKMatrix* local = static_cast<CSGMovable*>(hero->m_pNode)->GetModellingMatrix()) {
      out->right = local->right;
      out->up = local->up;
      out->at = local->at;
    }
  }
  if (const CKVector3* ground = hero->GetGroundPoint()) out->pos = GfxV3d{ground->x, ground->y, ground->z};
  // The identity mark must go, because the matrix now holds other contents and code that trusts
  // the mark would ignore them.
  out->type &= ~kGfxMatrixIdentity;
}

}  // namespace

// ---- CKGrpEnemy ------------------------------------------------------------------------------------------------------

CKGrpEnemy::CKGrpEnemy() { m_u32UpdateKey = kUpdateKey; }
CKGrpEnemy::~CKGrpEnemy() = default;

// Hit definitions are owned and freed by the clear, while hooks and listed objects are only
// forgotten. Setting the active count to 0 empties that table, since the searches stop at the
// count and never look at the slots behind it.
void CKGrpEnemy::ReleaseData() {
  CKHookGroup::ReleaseData();
  m_HitDefinitions.clear();
  m_FrozenWith.clear();
  m_PoolNodes.clear();
  m_pMembers = nullptr;
  m_pFirstChild = nullptr;
  m_pCurrentZone = nullptr;
  m_u32ActiveCount = 0;
}

std::int32_t CKGrpEnemy::HandleMessage(std::uint16_t messageId, void* payload) {
  return CKHookGroup::HandleMessage(messageId, payload);
}

std::int32_t CKGrpEnemy::Reset(std::uint32_t mode) {
  CKHookGroup::Reset(mode);
  return 1;
}

// The record holds the base group, the hit definitions, one reference, then the two reference
// lists. A failure returns at once and leaves what was read so far in place until ReleaseData or
// another load replaces it.
std::int32_t CKGrpEnemy::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHookGroup::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  std::uint32_t count = 0;
  // The size given is 8 + 12 + 16 + 1 = 37 bytes for one basic definition. The count is checked
  // against it before it is used to reserve memory.
  if (!stream->ReadCount(&count, kEnemyGroupHitBytes)) {
    PC_LOG(Error, kEnemyGroupLog, "enemy group: hit definitions past the record");
    return 0;
  }
  m_HitDefinitions.clear();
  m_HitDefinitions.reserve(count == 0 ? 1 : count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<CKEnemyHitDefinition> definition = CreateHitDefinition();
    if (!LoadHitDefinition(stream, definition.get())) {
      PC_LOG(Error, kEnemyGroupLog, "enemy group: hit definition %u cut short", i);
      return 0;
    }
    m_HitDefinitions.push_back(std::move(definition));
  }
  CKBase* ref = nullptr;
  if (stream->ReadObjectRef(&ref) <= 0) {
    PC_LOG(Error, kEnemyGroupLog, "enemy group: the record is cut short");
    return 0;
  }
  m_pLoadedRef = static_cast<CKObject*>(ref);
  std::vector<CKObject*>* lists[2] = {&m_FrozenWith, &m_PoolNodes};
  for (std::vector<CKObject*>* list : lists) {
    if (!stream->ReadCount(&count, 4)) {
      PC_LOG(Error, kEnemyGroupLog, "enemy group: a reference list runs past the record");
      return 0;
    }
    // The list gets its full length in nulls first, so each object sits at the position it has in
    // the record and a null reference keeps its place.
    list->assign(count, nullptr);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Cleared before every read, so a reference that resolves to nothing cannot repeat the
      // previous object.
      ref = nullptr;
      if (stream->ReadObjectRef(&ref) <= 0) {
        PC_LOG(Error, kEnemyGroupLog, "enemy group: reference %u of a list cut short", i);
        return 0;
      }
      (*list)[i] = static_cast<CKObject*>(ref);
    }
  }
  return 1;
}

std::int32_t CKGrpEnemy::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHookGroup::AfterLoad(mode);
  // Loading puts nobody in play. Enemies enter the table only through AddActiveEnemy.
  m_u32ActiveCount = 0;
  return result;
}

// Freezes the objects listed in the record together with the group. Null entries and objects that
// are not CKLifeObject are skipped, and without a core manager nothing happens.
void CKGrpEnemy::Freeze() {
  CKCoreManager* core = g_pYellowPages ? g_pYellowPages->m_pCoreManager : nullptr;
  for (CKObject* object : m_FrozenWith)
    if (core && object && object->IsKindOf(CKLifeObject::kTypeId)) core->SetHookFrozen(static_cast<CKLifeObject*>(object), true);
}

// Walks the same list as Freeze, so the list must not change between the two calls or an object
// would stay frozen.
void CKGrpEnemy::Unfreeze() {
  CKCoreManager* core = g_pYellowPages ? g_pYellowPages->m_pCoreManager : nullptr;
  for (CKObject* object : m_FrozenWith)
    if (core && object && object->IsKindOf(CKLifeObject::kTypeId)) core->SetHookFrozen(static_cast<CKLifeObject*>(object), false);
}

// Index 0 is the first leader, 1 and 2 are the heroes of the two players, and 3 is hero 2. The
// matrix is left untouched for a higher index or without a hero team.
void CKGrpEnemy::GetAnchorMatrix(std::uint32_t index, CKMatrix* out) {
  CKGrpHero* team = EnemyGroupHeroTeam();
  if (out == nullptr || team == nullptr || index > 3) return;
  const bool competition = team->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<CKGrpZqHero*>(team)->IsCompetitionTeam();
  CKZqGameManager* manager = EnemyGroupGameManager();
  switch (index) {
    case 0:
      if (team->GetLeaderCount() > 0 && team->GetLeaders() != nullptr) EnemyGroupHeroAnchor(team->GetLeaders()[0], out);
      return;
    case 1:
    case 2: {
      std::uint8_t a = static_cast<std::uint8_t>(index - 1);
      // Outside a competition index 2 simply means hero 1. In a competition the manager says which
      // hero the second player controls.
      if (competition && manager != nullptr) a = manager->HeroOfPlayer(index - 1);
      EnemyGroupHeroAnchor(team->GetHero(a), out);
      return;
    }
    default:
      EnemyGroupHeroAnchor(team->GetHero(2), out);
      return;
  }
}

std::unique_ptr<CKEnemyHitDefinition> CKGrpEnemy::CreateHitDefinition() { return std::make_unique<CKEnemyHitDefinition>(); }

// Writes two words, three floats, four words and a byte. LoadHitDefinition reads in the same
// order, so a change to one needs the same change in the other.
void CKGrpEnemy::SaveHitDefinition(CKStream* stream, const CKEnemyHitDefinition& definition) {
  for (std::uint32_t word : definition.m_au32Head) stream->WriteValue(word);
  stream->WriteValue(definition.m_vPush.x);
  stream->WriteValue(definition.m_vPush.y);
  stream->WriteValue(definition.m_vPush.z);
  for (std::uint32_t word : definition.m_au32Middle) stream->WriteValue(word);
  stream->WriteValue(definition.m_u8Damage);
}

bool CKGrpEnemy::LoadHitDefinition(CKStream* stream, CKEnemyHitDefinition* definition) {
  // Once a read fails, ok stays false and the remaining reads are skipped, although the loops
  // still run to their end.
  bool ok = true;
  for (std::uint32_t& word : definition->m_au32Head) ok = ok && stream->ReadValue(&word);
  ok = ok && stream->ReadValue(&definition->m_vPush.x) && stream->ReadValue(&definition->m_vPush.y) &&
       stream->ReadValue(&definition->m_vPush.z);
  for (std::uint32_t& word : definition->m_au32Middle) ok = ok && stream->ReadValue(&word);
  return ok && stream->ReadValue(&definition->m_u8Damage);
}

bool CKGrpEnemy::AddActiveEnemy(CKHkEnemy* enemy) {
  if (enemy == nullptr) return false;
  if (m_u32ActiveCount >= kMaxActive) {
    PC_LOG(Warn, kEnemyGroupLog, "enemy group: %u enemies in play already, one more refused", kMaxActive);
    return false;
  }
  // Used slots are always packed from 0 to the count. Duplicates are not looked for: an enemy
  // added twice takes two slots and needs two removals.
  m_apActive[m_u32ActiveCount++] = enemy;
  return true;
}

void CKGrpEnemy::RemoveActiveEnemy(CKHkEnemy* enemy) {
  for (std::uint32_t i = 0; i < m_u32ActiveCount; ++i) {
    if (m_apActive[i] != enemy) continue;
    // The last entry fills the gap, so removing B from A, B, C, D leaves A, D, C. The order is not
    // kept, and a loop that removes entries while walking forward would pass over the one that
    // moved.
    m_apActive[i] = m_apActive[--m_u32ActiveCount];
    m_apActive[m_u32ActiveCount] = nullptr;
    return;
  }
}

bool CKGrpEnemy::IsInPlay(const CKObject* object) const {
  if (object == nullptr) return false;
  // Only addresses are compared and the object itself is not read.
  for (std::uint32_t i = 0; i < m_u32ActiveCount; ++i)
    if (m_apActive[i] == object) return true;
  return false;
}

const CKEnemyHitDefinition* CKGrpEnemy::GetHitDefinition(std::int32_t index) const {
  // The sign is tested before the cast, because -1 as an unsigned size would be a huge index. An
  // index of -1 therefore gives null.
  if (index < 0 || static_cast<std::size_t>(index) >= m_HitDefinitions.size()) return nullptr;
  return m_HitDefinitions[static_cast<std::size_t>(index)].get();
}

// The direction must have length 1, since only the distance is divided out of the dot product, and
// the half angle is in radians. For a half angle of 60 degrees the cosine is 0.5. An enemy offset
// by (3, 0, 4) from the tip, seen along (0, 0, 1), has distance 5 and dot 4 / 5 = 0.8, so it lies
// inside.
bool CKGrpEnemy::AnyEnemyInCone(float x, float y, float z, float dirX, float dirY, float dirZ, float halfAngle,
                                float maxDistance) const {
  const float cosine = std::cos(halfAngle);
  for (std::uint32_t i = m_u32ActiveCount; i-- > 0;) {
    const CKHkEnemy* enemy = m_apActive[i];
    if (enemy == nullptr) continue;
    const float dx = enemy->m_Position.x - x, dy = enemy->m_Position.y - y, dz = enemy->m_Position.z - z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written as a negated comparison so that a distance that is not a number is rejected too. An
    // enemy exactly at the maximum distance is outside.
    if (!(d < maxDistance)) continue;
    // An enemy exactly at the tip has no direction and gets 0, so it counts only when the half
    // angle is at least about 90 degrees.
    const float dot = d > 0.0f ? (dx * dirX + dy * dirY + dz * dirZ) / d : 0.0f;
    if (cosine <= dot) return true;
  }
  return false;
}

bool CKGrpEnemy::AnyEnemyWithinRadius(float x, float y, float z, float radius) const {
  (void)y;
  for (std::uint32_t i = 0; i < m_u32ActiveCount; ++i) {
    const CKHkEnemy* enemy = m_apActive[i];
    if (enemy == nullptr) continue;
    // Height is ignored, so the test area is an upright cylinder without top or bottom. An enemy
    // offset by (3, 100, 4) gives 9 + 16 = 25 and is found with a radius of 6, whose square is 36.
    const float dx = enemy->m_Position.x - x, dz = enemy->m_Position.z - z;
    if (dx * dx + dz * dz < radius * radius) return true;
  }
  return false;
}

void CKGrpEnemy::SetCurrentZone(CKGrpFightZone* zone) {
  // The first zone keeps the place: a zone activated while another is current does not replace it.
  if (m_pCurrentZone == nullptr) m_pCurrentZone = zone;
}

void CKGrpEnemy::ClearCurrentZone(CKGrpFightZone* zone) {
  // Only the zone that holds the place can clear it, so another zone ending does not disturb the
  // current one.
  if (m_pCurrentZone == zone) m_pCurrentZone = nullptr;
}

// ---- CKGrpZqEnemy ----------------------------------------------------------------------------------------------------

CKGrpZqEnemy* CKGrpZqEnemy::GetLevelGroup() {
  CKZqGameManager* manager = EnemyGroupGameManager();
  CKBase* group = manager ? manager->m_apGroups[0] : nullptr;
  // Here the slot must hold this derived class. A plain CKGrpEnemy in the slot gives null.
  return group && group->IsKindOf(kTypeId) ? static_cast<CKGrpZqEnemy*>(group) : nullptr;
}

// Answers 0 for a message that was handled and 1 for one that was refused, including a missing
// payload.
std::int32_t CKGrpZqEnemy::HandleMessage(std::uint16_t messageId, void* payload) {
  // Reads the first payload byte only when called, so every case tests the payload for null before
  // using it.
  const auto byteOf = [payload] { return *static_cast<const std::uint8_t*>(payload); };
  switch (messageId) {
    case kMsgSetZoneFlag:
      if (payload == nullptr) return 1;
      m_u32ZoneFlags = byteOf() ? (m_u32ZoneFlags | kZoneFlag) : (m_u32ZoneFlags & ~kZoneFlag);
      // Clearing the zone flag also ends a running alert, so its timer does not carry over to the
      // next one.
      if (byteOf() == 0) m_fAlertTimer = 0.0f;
      // A zone whose component asks for the colour flag gets it set again here, whether the
      // message set or cleared the zone flag.
      if (m_pComponent && m_pComponent->m_u8ColourFlag == 1) m_u32ZoneFlags |= kColourFlag;
      return 0;
    case kMsgSetColourFlag:
      if (payload == nullptr) return 1;
      m_u32ZoneFlags = byteOf() ? (m_u32ZoneFlags | kColourFlag) : (m_u32ZoneFlags & ~kColourFlag);
      return 0;
    case kMsgSetAmbushPause:
      if (payload == nullptr) return 1;
      m_u8AmbushPause = byteOf();
      return 0;
    case kMsgIgnored:
      return 0;
    case CKBeaconReadRecord::kMessageWrite:
    case CKBeaconReadRecord::kMessage:
      return HandleBeacons(messageId, static_cast<CKBeaconReadRecord*>(payload));
    default:
      // Ids from 0x1000 to 0x10FF stop here and do not reach the base class, while 0x1100, for
      // example, is passed on.
      if ((messageId & 0xFF00) == 0x1000) return 1;
      return CKGrpEnemy::HandleMessage(messageId, payload);
  }
}

// Copies beacon data between the stream and the sector's entry, in the direction given by the
// message. The count and the cursor live in the caller's record and advance as beacons are
// handled.
std::int32_t CKGrpZqEnemy::HandleBeacons(std::uint16_t messageId, CKBeaconReadRecord* record) {
  if (record == nullptr || record->m_pStream == nullptr || record->m_pEntry == nullptr) return 1;
  const CKBeaconEntry* entry = record->m_pEntry;
  // Eight bytes are moved per beacon, so a smaller beacon size would run over into the next
  // beacon. A count above the entry's own is refused before anything is touched.
  if (entry->m_u8BeaconSize < kEnemyGroupBeaconBytes || entry->m_pData == nullptr ||
      record->m_u32Count > entry->m_u32Count) {
    PC_LOG(Warn, kEnemyGroupLog, "enemy group: %u beacons of %u bytes refused", record->m_u32Count,
           static_cast<unsigned>(entry->m_u8BeaconSize));
    return 1;
  }
  const bool reading = messageId == CKBeaconReadRecord::kMessage;
  while (record->m_u32Count != 0) {
    --record->m_u32Count;
    CKBeaconRef ref;
    std::uint8_t* data = nullptr;
    // Running out of beacons early only ends the loop, and the call still answers 0.
    if (!entry->NextBeacon(&ref, &record->m_Cursor, &data) || data == nullptr) break;
    if (reading) {
      // The data moves as 6 bytes and then 2. The write branch splits it in the same way, so both
      // sides keep one layout.
      if (record->m_pStream->Read(data, 6) != 6 || record->m_pStream->Read(data + 6, 2) != 2) {
        PC_LOG(Warn, kEnemyGroupLog, "enemy group: beacon data cut off");
        record->m_u32Count = 0xFFFFFFFFu;
        return 1;
      }
    } else {
      record->m_pStream->Write(data, 6);
      record->m_pStream->Write(data + 6, 2);
    }
  }
  // The count is set to 0xFFFFFFFF when the walk ends and also when the data is cut off, while a
  // record refused at the top keeps its count.
  record->m_u32Count = 0xFFFFFFFFu;
  return 0;
}

std::int32_t CKGrpZqEnemy::Reset(std::uint32_t mode) {
  CKGrpEnemy::Reset(mode);
  return 1;
}

std::int32_t CKGrpZqEnemy::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  return 1;
}

std::int32_t CKGrpZqEnemy::Load(CKStream* stream, std::uint32_t mode) {
  if (CKGrpEnemy::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  CKBase* ref = nullptr;
  if (stream->ReadObjectRef(&ref) <= 0) {
    PC_LOG(Error, kEnemyGroupLog, "enemy group: the record is cut short before its event lists");
    return 0;
  }
  m_pLoadedRef2 = static_cast<CKObject*>(ref);
  // The number of lists is not stored in the record but fixed by the array, so changing its size
  // changes the format.
  for (CKEventList& list : m_aEvents)
    if (list.Load(stream, mode) != 1) return 0;
  // The enemies the record lists wait on the bench until an event takes them into play.
  m_pBench = m_pMembers;
  // The chain must belong to one list only. If both pointers still led to it, EnterArena would
  // link its last hook back to its first and make a ring.
  m_pMembers = nullptr;
  return 1;
}

std::int32_t CKGrpZqEnemy::AfterLoad(std::uint32_t mode) { return CKGrpEnemy::AfterLoad(mode); }

// Binds a getter and not a value, so the condition follows the flags as they change. The answer is
// 0 when bound and 1 for an unknown condition, a missing request or a flag other than 0.
std::int32_t CKGrpZqEnemy::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr) return 1;
  if (request->m_u32ConditionId == kConditionZoneRunning) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKGrpZqEnemy::ZoneRunningGetter));
    return 0;
  }
  if (request->m_u32ConditionId == kConditionColourFlag) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKGrpZqEnemy::ColourFlagGetter));
    return 0;
  }
  return 1;
}

void CKGrpZqEnemy::OnStart() {
  // Forgetting the current zone is the one thing a start does beyond a restart, and OnRestart
  // leaves that pointer alone.
  m_pCurrentZone = nullptr;
  OnRestart();
}

void CKGrpZqEnemy::OnRestart() {
  m_apActivators[0] = m_apActivators[1] = nullptr;
  m_pComponent = nullptr;
  m_u32ZoneFlags = 0;
}

void CKGrpZqEnemy::OnBeforeStop() {
  // The camera knows this group as a requester while the hold lasts, so the request is withdrawn
  // before the group stops.
  if (m_u32ZoneFlags & kCameraHeld) ReleaseCameraHold();
}

void CKGrpZqEnemy::ReleaseData() {
  CKGrpEnemy::ReleaseData();
  m_pBench = nullptr;
  m_pComponent = nullptr;
  m_pLeader = nullptr;
  m_apActivators[0] = m_apActivators[1] = nullptr;
}

// Runs the attack spacing, the rule of the zone type, the alert, the camera hold and the
// succession, in that order. Without a clock the step is 0 and no timer moves.
void CKGrpZqEnemy::Update(CKClock* frame) {
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  // The timer may end slightly below 0, and StartAttack adds to that remainder: after -0.01 a
  // spacing of 2 gives 1.99, so the average spacing holds.
  if (m_fAttackTimer > 0.0f) m_fAttackTimer -= dt;
  // Without a component the type is a value that matches none of the cases below, which is what
  // lets them use m_pComponent without another test.
  const std::uint32_t type = m_pComponent ? m_pComponent->m_u32ZoneType : 0xFFFFFFFFu;
  if (type == CKZqFightZoneCpnt::kZoneRhythmColours) {
    // 4 lies outside the colours 0 to 3. A real note group is taken only while the first activator
    // is registered alone, and with two activators or none every enemy gets 4.
    std::uint32_t g = 4;
    if (m_apActivators[1] == nullptr && m_apActivators[0] != nullptr) {
      const CKHkZqSoundActivator* first = m_apActivators[0];
      g = first->GetNoteGroup(first->m_u8Hits);
    }
    for (std::uint32_t i = 0; i < m_u32ActiveCount; ++i)
      if (m_apActive[i] && m_apActive[i]->IsKindOf(CKHkZqEnemy::kTypeId))
        static_cast<CKHkZqEnemy*>(m_apActive[i])->UpdateBeaconForColour(g);
  } else if (type == CKZqFightZoneCpnt::kZoneKillCount) {
    EnemyGroupSetHudCounter(m_pComponent->m_pGoalCounter);
  } else if (type == CKZqFightZoneCpnt::kZoneAmbush && IsAmbushTriggered()) {
    // A triggered ambush has two phases told apart by kZoneFlag: first the time runs, then the HUD
    // shows the goal counter.
    if ((m_u32ZoneFlags & kZoneFlag) == 0) {
      // The time advances only in a zone with a timer display, so without one the second phase
      // does not start from here.
      if (m_pComponent->m_pTimerDisplay != nullptr) {
        // The limit is tested before the step is added, so the phase ends in the update after the
        // one in which the time reached the duration.
        if (m_fAmbushTime >= m_pComponent->m_fAmbushDuration) {
          if (CKCounterFxData* display = m_pComponent->GetTimerDisplay()) display->ReleaseNode();
          m_aEvents[kEventAmbushOver].Fire(this);
          // Setting the flag keeps the event from firing again at the next update. It is set after
          // Fire, so whatever the event runs still sees the first phase.
          m_u32ZoneFlags |= kZoneFlag;
        } else if (m_u8AmbushPause == 0) {
          m_fAmbushTime += dt;
          ShowAmbushTime();
        }
      }
    } else {
      EnemyGroupSetHudCounter(m_pComponent->m_pGoalCounter);
    }
  }
  if (m_u32ZoneFlags & kZoneFlag) {
    // The timer counts down in every zone type, but only a plain zone loses the flag at the end.
    // Other types keep it until the goal is reached, a message clears it or the zone ends.
    if (m_fAlertTimer > 0.0f)
      m_fAlertTimer -= dt;
    else if (type == CKZqFightZoneCpnt::kZonePlain)
      m_u32ZoneFlags &= ~kZoneFlag;
  }
  if (m_u32ZoneFlags & kCameraHeld) {
    CKSrvCamera* camera = CKSrvCamera::Get();
    // The hold time runs only while the camera is not in a transition, so a long transition does
    // not use it up. A missing camera does not stop the countdown.
    if (camera == nullptr || (camera->m_u32Flags & CKSrvCamera::kFlagTransition) == 0) {
      if (m_fCameraHoldTimer < 0.0f)
        ReleaseCameraHold();
      else
        m_fCameraHoldTimer -= dt;
    }
  }
  if (m_u8SuccessionPending) RunSuccession(dt);
}

// The flag may be set by message while no zone is active, so a component is required as well.
bool CKGrpZqEnemy::IsZoneRunning() { return m_pComponent != nullptr && (m_u32ZoneFlags & kZoneFlag) != 0; }
bool CKGrpZqEnemy::IsColourFlagSet() { return m_pComponent != nullptr && (m_u32ZoneFlags & kColourFlag) != 0; }
std::uint32_t CKGrpZqEnemy::GetEnemyClassId(std::uint32_t) { return CKHkZqEnemy::kClassId; }
// 2310 is the type id of CKZqEnemyCpnt, asserted in that class, and the two must stay equal.
TypeId CKGrpZqEnemy::GetEnemyDataTypeId(std::uint32_t) { return 2310; }
bool CKGrpZqEnemy::IsSingleModel(std::uint32_t) { return false; }
std::uint32_t CKGrpZqEnemy::GetPartCount(std::uint32_t) { return 1; }
std::uint32_t CKGrpZqEnemy::GetBoneCount(std::uint32_t kind) { return EnemyGroupKindValue(kEnemyGroupBones, kind); }
std::uint32_t CKGrpZqEnemy::GetKindValueA(std::uint32_t kind) { return EnemyGroupKindValue(kEnemyGroupValueA, kind); }
std::uint32_t CKGrpZqEnemy::GetKindValueB(std::uint32_t kind) { return EnemyGroupKindValue(kEnemyGroupValueB, kind); }
std::uint32_t CKGrpZqEnemy::GetVolumeCount(std::uint32_t) { return 10; }
std::uint32_t CKGrpZqEnemy::GetHitSphereCount(std::uint32_t kind) {
  return EnemyGroupKindValue(kEnemyGroupHitSpheres, kind);
}
std::uint32_t CKGrpZqEnemy::GetFollowerCount(std::uint32_t) { return 0; }
std::uint32_t CKGrpZqEnemy::GetParticleNodeCount(std::uint32_t) { return 6; }
std::uint32_t CKGrpZqEnemy::GetTrailCount(std::uint32_t kind) { return EnemyGroupKindValue(kEnemyGroupTrails, kind); }
std::uint32_t CKGrpZqEnemy::GetInstanceNodeCount(std::uint32_t) { return 0; }
std::uint32_t CKGrpZqEnemy::GetChannelCount(std::uint32_t, std::uint32_t) { return 1; }
// The kind is ignored, so all kinds share one table, and an index above 3 gives 0.
std::uint32_t CKGrpZqEnemy::GetKindTableA(std::uint32_t, std::uint32_t index) {
  return index < 4 ? kEnemyGroupTableA[index] : 0;
}
std::uint32_t CKGrpZqEnemy::GetKindTableB(std::uint32_t, std::uint32_t index) {
  return index < 4 ? kEnemyGroupTableB[index] : 0;
}
std::uint32_t CKGrpZqEnemy::GetKindValueC(std::uint32_t) { return 0; }

void CKGrpZqEnemy::OnFightZoneActivated(CKGrpFightZone* zone) {
  // An earlier current zone keeps its place in this call, while the component below always
  // switches to the new zone.
  SetCurrentZone(zone);
  m_pComponent = zone ? zone->m_pComponent : nullptr;
  // Here a missing component counts as a plain zone, unlike in Update.
  const std::uint32_t type = m_pComponent ? m_pComponent->m_u32ZoneType : CKZqFightZoneCpnt::kZonePlain;
  if (type == CKZqFightZoneCpnt::kZonePlain || type == CKZqFightZoneCpnt::kZoneAmbush) {
    // Plain and ambush zones start with the flag clear. A hit sets it in the first, the end of the
    // ambush time in the second, and all other types run from the start.
    m_u32ZoneFlags &= ~kZoneFlag;
    m_fAlertTimer = 0.0f;
    m_fAmbushTime = 0.0f;
    m_u32ActivationWord = 0;
  } else {
    m_u32ZoneFlags |= kZoneFlag;
  }
  if (m_pComponent && m_pComponent->m_u8ColourFlag == 1) m_u32ZoneFlags |= kColourFlag;
  // Attack counts start at 0 for the new zone. An attack left over from before may still report
  // its end, which EndAttack tolerates.
  m_fAttackTimer = 0.0f;
  m_u32Attackers = 0;
  for (std::uint32_t& count : m_au32KindAttackers) count = 0;
  m_u32ZoneFlags &= ~kCameraHeld;
  m_u8AmbushPause = 0;
  // The component cannot be null here: without one the type is plain, which is neither of these
  // two.
  if ((type == CKZqFightZoneCpnt::kZoneKillCount || type == CKZqFightZoneCpnt::kZoneAmbush) &&
      m_pComponent->m_pGoalCounter != nullptr)
    m_pComponent->m_pGoalCounter->SetValue(m_pComponent->m_pGoalCounter->GetStartValue());
}

void CKGrpZqEnemy::OnFightZoneDeactivated(CKGrpFightZone* zone) {
  ClearCurrentZone(zone);
  // The component is dropped only if it belongs to the ending zone, so a zone activated in the
  // meantime keeps its own.
  if (zone != nullptr && m_pComponent == zone->m_pComponent) m_pComponent = nullptr;
  // The hold is released before the flags are zeroed, because afterwards nothing would show that
  // the camera still has a request.
  if (m_u32ZoneFlags & kCameraHeld) ReleaseCameraHold();
  m_u32ZoneFlags = 0;
}

void CKGrpZqEnemy::ClearGoalState() {
  // The colour flag and the camera hold stay, since they do not depend on the goal.
  m_u32ZoneFlags &= ~(kZoneFlag | kAmbushTriggered);
  m_fAlertTimer = 0.0f;
  m_fAmbushTime = 0.0f;
}

void CKGrpZqEnemy::OnEnemyRemoved(CKHkEnemy* enemy) {
  if (enemy == nullptr) return;
  // A member that left play killed (its squad tells it from one that was lost) is a kill.
  if (enemy->m_u32LifeFlags & CKHkEnemy::kLifeDoomed) {
    // The running total rises with or without an active zone. The zone's own count is handled
    // separately below.
    ++m_u32CountedKills;
    PC_LOG(Debug, kEnemyGroupLog, "enemies: kill counted (%u in all)", m_u32CountedKills);
  }
  if (m_pComponent == nullptr) return;
  if (!m_pComponent->CountKill(enemy)) return;
  // The HUD is refreshed before ClearGoalState, because the ambush test reads the two flags that
  // call removes.
  const std::uint32_t type = m_pComponent->m_u32ZoneType;
  if (type == CKZqFightZoneCpnt::kZoneKillCount ||
      (type == CKZqFightZoneCpnt::kZoneAmbush && IsAmbushTriggered() && (m_u32ZoneFlags & kZoneFlag)))
    EnemyGroupSetHudCounter(m_pComponent->m_pGoalCounter);
  ClearGoalState();
}

std::unique_ptr<CKEnemyHitDefinition> CKGrpZqEnemy::CreateHitDefinition() {
  auto definition = CKGrpEnemy::CreateHitDefinition();
  definition->m_bHasExtra = true;
  return definition;
}

void CKGrpZqEnemy::SaveHitDefinition(CKStream* stream, const CKEnemyHitDefinition& definition) {
  CKGrpEnemy::SaveHitDefinition(stream, definition);
  // The extra word follows the basic record, so a definition saved here takes four bytes more than
  // a basic one.
  stream->WriteValue(definition.m_u32Extra);
}

bool CKGrpZqEnemy::LoadHitDefinition(CKStream* stream, CKEnemyHitDefinition* definition) {
  // The extra word is read only after the basic part succeeded.
  return CKGrpEnemy::LoadHitDefinition(stream, definition) && stream->ReadValue(&definition->m_u32Extra);
}

// Gate for the three attack functions: true proves that there is a component and that the kind may
// index the arrays. A missing zone is refused silently, a bad kind with a log line.
bool CKGrpZqEnemy::CheckAttackKind(std::uint32_t kind) const {
  if (m_pComponent == nullptr) return false;
  if (kind < kAttackKinds) return true;
  PC_LOG(Warn, kEnemyGroupLog, "enemy group: attack band %u refused", kind);
  return false;
}

bool CKGrpZqEnemy::CanStartAttack(std::uint32_t kind) {
  if (!CheckAttackKind(kind)) return false;
  // The spacing, the total and the limit of the kind must all allow it. With limits of 3 in total
  // and 1 for kind 1, a second attack of kind 1 is refused while one of kind 0 may still start.
  return m_fAttackTimer <= 0.0f && m_u32Attackers < m_pComponent->m_u32MaxAttackers &&
         m_au32KindAttackers[kind] < m_pComponent->m_au32MaxKindAttackers[kind];
}

// The limits are not tested again here, so the caller asks CanStartAttack first.
bool CKGrpZqEnemy::StartAttack(std::uint32_t kind) {
  if (!CheckAttackKind(kind)) return false;
  ++m_u32Attackers;
  ++m_au32KindAttackers[kind];
  m_fAttackTimer += m_pComponent->m_fAttackSpacing;
  return true;
}

// The kind must be the one given to StartAttack, or the count of another kind falls. Without an
// active zone the counts stay as they are until the next activation zeroes them.
bool CKGrpZqEnemy::EndAttack(std::uint32_t kind) {
  if (!CheckAttackKind(kind)) return false;
  // The counts never go below 0: an end without its start is ignored.
  if (m_u32Attackers > 0) --m_u32Attackers;
  if (m_au32KindAttackers[kind] > 0) --m_au32KindAttackers[kind];
  return true;
}

bool CKGrpZqEnemy::IsZoneType(std::uint32_t type) const { return m_pComponent != nullptr && m_pComponent->m_u32ZoneType == type; }
float CKGrpZqEnemy::GetLeadershipDelay() const { return m_pComponent ? m_pComponent->GetLeadershipDelay() : 0.0f; }
CKObject* CKGrpZqEnemy::GetDesignatedObject() const { return m_pComponent ? m_pComponent->m_pDesignatedObject : nullptr; }
CKHookGroup* CKGrpZqEnemy::GetLeadershipGroup() const { return m_pComponent ? m_pComponent->m_pLeadershipGroup : nullptr; }
std::uint8_t CKGrpZqEnemy::GetZoneOption() const { return m_pComponent ? m_pComponent->m_u8EnemyOption : 0; }

void CKGrpZqEnemy::SetLeader(CKHkZqEnemy* leader, bool cleared) {
  // Removing the leader during a succession cancels it and starts the delay anew, with a fixed
  // length if the leadership was cleared. Setting a leader does not touch the pending mark or the
  // timer.
  if (leader == nullptr && m_u8SuccessionPending) {
    m_u8SuccessionPending = 0;
    m_fLeadershipTimer = cleared ? kClearedLeadershipDelay : GetLeadershipDelay();
  }
  m_pLeader = leader;
}

// Waits out the delay, then proposes the first member in list order that is not recovering.
// Without a leadership group nothing moves, not even the timer.
void CKGrpZqEnemy::RunSuccession(float dt) {
  CKHookGroup* group = GetLeadershipGroup();
  if (group == nullptr) return;
  if (m_fLeadershipTimer > 0.0f) {
    m_fLeadershipTimer -= dt;
    return;
  }
  CKHkZqEnemy* candidate = nullptr;
  CKWalkBound bound;
  for (CKHook* hook = group->m_pMembers; hook && bound.Step(); hook = hook->m_pNextHook) {
    if (!hook->IsKindOf(CKHkZqEnemy::kTypeId)) continue;
    auto* member = static_cast<CKHkZqEnemy*>(hook);
    if (member->IsNotRecovering()) {
      candidate = member;
      break;
    }
  }
  // Nobody is fit to lead, so the succession stays pending and the search is repeated at the next
  // update without a new delay.
  if (candidate == nullptr) return;
  // The candidate is asked only when a different leader exists who is not recovering. In the other
  // cases the succession ends without a request. If the candidate answers anything but 1, it stays
  // pending and is tried again at the next update.
  if (m_pLeader == nullptr || m_pLeader == candidate || !m_pLeader->IsNotRecovering() ||
      candidate->RequestLeadership(m_pLeader) == 1)
    m_u8SuccessionPending = 0;
  if (m_u8SuccessionPending == 0) m_fLeadershipTimer = GetLeadershipDelay();
}

// This is more than a lookup: members are asked for leadership in list order until one answers 1,
// so the one returned has already accepted.
CKHkZqEnemy* CKGrpZqEnemy::FindSuccessor(CKHkZqEnemy* excluded) {
  CKHookGroup* group = GetLeadershipGroup();
  if (group == nullptr) return nullptr;
  CKWalkBound bound;
  for (CKHook* hook = group->m_pMembers; hook && bound.Step(); hook = hook->m_pNextHook) {
    if (hook == excluded || !hook->IsKindOf(CKHkZqEnemy::kTypeId)) continue;
    auto* member = static_cast<CKHkZqEnemy*>(hook);
    if (member->IsNotRecovering() && member->RequestLeadership(excluded) == 1) return member;
  }
  return nullptr;
}

void CKGrpZqEnemy::DropLeadership(CKHkZqEnemy* enemy) {
  if (m_pComponent != nullptr && enemy != nullptr) enemy->RequestLeadership(nullptr);
}

void CKGrpZqEnemy::FireEvent(std::uint32_t index) {
  // Only the two leader events may be fired by index. The ambush and colour events have their own
  // paths, and any other index is ignored.
  if (index == kEventLeader || index == kEventLeaderDeath) m_aEvents[index].Fire(this);
}

void CKGrpZqEnemy::FireColourEvent(std::uint32_t colour) {
  // The four colour events lie next to each other, so colour 2 fires kEventColourKilled + 2.
  // Colour 4 fires nothing.
  if (colour < 4) m_aEvents[kEventColourKilled + colour].Fire(this);
}

void CKGrpZqEnemy::TriggerAmbush(CKHkEnemy* enemy) {
  // The event and the flag do not depend on a component. Only the gauge below needs one.
  m_aEvents[kEventAmbushTriggered].Fire(this);
  m_u32ZoneFlags |= kAmbushTriggered;
  CKCounterFxData* display = m_pComponent != nullptr ? m_pComponent->GetTimerDisplay() : nullptr;
  if (display == nullptr) return;
  // The gauge follows the enemy that sprang the ambush (its fixed place without a node).
  CKObject* node = enemy != nullptr ? enemy->m_pNode : nullptr;
  display->SetAnchor(node != nullptr && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr);
  // A node still held from an earlier ambush goes back first, so that none stays taken.
  display->ReleaseNode();
  display->AcquireNode();
  ShowAmbushTime();
}

void CKGrpZqEnemy::ShowAmbushTime() {
  CKCounterFxData* display = m_pComponent != nullptr ? m_pComponent->GetTimerDisplay() : nullptr;
  if (display == nullptr) return;
  const float duration = m_pComponent->m_fAmbushDuration;
  // The gauge takes the elapsed fraction: 3 seconds of 12 give 0.25. A duration of 0 shows an
  // empty gauge instead of dividing by it.
  display->SetValue(duration > 0.0f ? m_fAmbushTime / duration : 0.0f);
}

void CKGrpZqEnemy::ReportNoteHit(CKHkZqEnemy* enemy, CKObject* striker) {
  // Colour index 4 stands for no note, so such a hit is not reported.
  if (enemy == nullptr || enemy->m_u32ColourIndex == 4) return;
  const bool kindFlag = enemy->m_u8Kind == 1 || enemy->m_u8Kind == 3;
  CKVector3 at = enemy->m_Position;
  // The hit is placed at the striking hero's ground point. The enemy's position is used when the
  // striker is not a hero or has no ground point.
  if (striker != nullptr && striker->IsKindOf(CKHkHero::kTypeId))
    if (const CKVector3* ground = static_cast<CKHkHero*>(striker)->GetGroundPoint()) at = *ground;
  for (CKHkZqSoundActivator* activator : m_apActivators)
    if (activator != nullptr) activator->OnNoteHit(enemy->m_u32ColourIndex, kindFlag, at, striker);
}

// Credits the blow, reports the note in a rhythm zone, fires the colour event and raises the
// alert. The colour events therefore go off for hits reported here, not for kills alone.
void CKGrpZqEnemy::OnEnemyHit(CKHkZqEnemy* enemy) {
  if (enemy == nullptr || m_pComponent == nullptr) return;
  m_pComponent->CreditArenaBlow(enemy);
  if (m_pComponent->m_u32ZoneType == CKZqFightZoneCpnt::kZoneRhythmColours) ReportNoteHit(enemy, enemy->m_pLastAttacker);
  FireColourEvent(enemy->m_u32ColourIndex);
  StartAlert();
}

void CKGrpZqEnemy::CreditArenaHit(CKHkEnemy* enemy) {
  if (m_pComponent != nullptr && enemy != nullptr) m_pComponent->CreditArenaBlow(enemy);
}

void CKGrpZqEnemy::StartAlert() {
  if (m_pComponent == nullptr || m_pComponent->m_u32ZoneType != CKZqFightZoneCpnt::kZonePlain) return;
  m_u32ZoneFlags |= kZoneFlag;
  // Every hit sets the full duration again and does not add to what is left.
  m_fAlertTimer = m_pComponent->m_fAlertDuration;
}

// Picks the colour that is furthest below its wanted share among the other active enemies. The
// shares come from the zone's global mix or, in squad mode, from the row of the enemy's squad. The
// result is kNoColour without a zone or when no colour is wanted.
std::uint8_t CKGrpZqEnemy::ChooseColour(CKHkEnemy* enemy) {
  if (m_pComponent == nullptr) return kNoColour;
  const bool bySquad = m_pComponent->m_u8ColourMixMode == 1;
  const CKGrpSquad* squad = enemy ? enemy->m_pSquad : nullptr;
  std::uint32_t count[CKZqFightZoneCpnt::kColours] = {};
  for (std::uint32_t i = 0; i < m_u32ActiveCount; ++i) {
    CKHkEnemy* other = m_apActive[i];
    if (other == nullptr || other == enemy || !other->IsKindOf(CKHkZqEnemy::kTypeId)) continue;
    if (bySquad && other->m_pSquad != squad) continue;
    const std::uint32_t colour = static_cast<CKHkZqEnemy*>(other)->m_u32ColourIndex;
    if (colour < CKZqFightZoneCpnt::kColours) ++count[colour];
  }
  std::uint8_t wanted[CKZqFightZoneCpnt::kColours] = {};
  if (!bySquad) {
    std::memcpy(wanted, m_pComponent->m_au8GlobalMix, sizeof(wanted));
  } else if (const CKZqFightZoneCpnt::ColourRow* row = m_pComponent->FindColourRow(squad)) {
    std::memcpy(wanted, row->m_au8Mix, sizeof(wanted));
  }
  const std::int32_t n = static_cast<std::int32_t>(m_u32ActiveCount);
  std::uint8_t choice = kNoColour;
  bool unrepresented = false;  // the choice is a wanted colour nobody has yet
  std::int32_t best = 100;
  for (std::uint8_t c = 0; c < CKZqFightZoneCpnt::kColours; ++c) {
    if (wanted[c] == 0) continue;
    // The divisor n - 1 leaves out the enemy being coloured. With 5 active enemies, 3 others in
    // one colour and 1 in another, the shares are 75 and 25. If both should be 50, the differences
    // are 25 and -25 and the second colour wins.
    const std::int32_t share = n <= 1 ? 0 : static_cast<std::int32_t>(count[c] * 100) / (n - 1);
    const std::int32_t diff = share - wanted[c];
    if (share == 0) {
      // A wanted colour that nobody has beats every colour already present. Among several of these
      // the largest wanted share wins, as 60 gives -60 and 30 gives -30. On a tie the lower index
      // stays.
      if (!unrepresented || diff < best) {
        choice = c;
        best = diff;
        unrepresented = true;
      }
    } else if (!unrepresented && diff < best) {
      choice = c;
      best = diff;
    }
  }
  return choice;
}

// Books n kills at once, without an enemy to look at. The total rises even when there is no
// current zone.
bool CKGrpZqEnemy::CountKills(std::uint32_t n) {
  m_u32CountedKills += n;
  CKGrpFightZone* zone = m_pCurrentZone;
  if (zone == nullptr) return false;
  bool reached = false;
  const std::uint32_t types = zone->GetEnemyTypeCount();
  for (std::uint32_t t = 0; t < types; ++t) {
    const std::int32_t granted = zone->CountRelease(t, static_cast<std::int32_t>(n));
    // The first enemy type that grants nothing ends the loop, so the types after it are not asked.
    if (granted == 0) break;
    if (m_pComponent == nullptr) continue;
    if (CKZqGameManager* manager = EnemyGroupGameManager()) manager->AddPlayerScore(0, static_cast<std::int32_t>(n));
    // The goal falls by the number the zone granted, while the score above rises by the number
    // asked for.
    reached = m_pComponent->DecreaseGoal(granted);
    if (reached) ClearGoalState();
  }
  return reached;
}

void CKGrpZqEnemy::ReleaseCameraHold() {
  // The flag is cleared even without a camera, so Update does not try the release again.
  m_u32ZoneFlags &= ~kCameraHeld;
  if (CKSrvCamera* camera = CKSrvCamera::Get()) camera->RemoveRequester(this);
}


// ---- the bench of the arena and the musical fight ---------------------------------------------------------------------

void CKGrpZqEnemy::EnterArena(IKZqArenaReports* arena) {
  m_pArena = arena;
  if (m_pBench == nullptr) return;
  CKHook* last = m_pBench;
  std::uint32_t count = 1;
  CKWalkBound bound;
  // Finds the last hook and counts the chain while the bench is still separate from the member
  // list.
  for (; last->m_pNextHook && bound.Step(); last = last->m_pNextHook) ++count;
  CKWalkBound members;
  for (CKHook* hook = m_pBench; hook && members.Step(); hook = hook->m_pNextHook) {
    // Other hooks get no arena and no active slot, but they move to the member list along with the
    // chain.
    if (!hook->IsKindOf(CKHkZqEnemy::kTypeId)) continue;
    static_cast<CKHkZqEnemy*>(hook)->SetArena(arena);
    AddActiveEnemy(static_cast<CKHkZqEnemy*>(hook));  // in play: every search sees it
  }
  // The bench goes in front of the members: A, B joined to C gives A, B, C. An enemy refused by a
  // full active table is still linked in here.
  last->m_pNextHook = m_pMembers;
  m_pMembers = m_pBench;
  m_pBench = nullptr;
  PC_LOG(Info, kEnemyGroupLog, "enemies: %u in the arena", count);
}

// Every member goes to the bench, also one that did not come from there.
void CKGrpZqEnemy::LeaveArena() {
  m_pArena = nullptr;
  CKWalkBound bound;
  for (CKHook* hook = m_pMembers; hook && bound.Step(); hook = hook->m_pNextHook) {
    if (!hook->IsKindOf(CKHkZqEnemy::kTypeId)) continue;
    static_cast<CKHkZqEnemy*>(hook)->SetArena(nullptr);
    // Leaving the active table takes the enemy out of the searches. This walk has to run before
    // the chain is moved, while m_pMembers still leads to it.
    RemoveActiveEnemy(static_cast<CKHkZqEnemy*>(hook));
  }
  if (m_pMembers == nullptr) return;
  CKHook* last = m_pMembers;
  CKWalkBound tail;
  while (last->m_pNextHook && tail.Step()) last = last->m_pNextHook;
  // Anything still on the bench is linked behind the members, so no hook is lost when both lists
  // are filled.
  last->m_pNextHook = m_pBench;
  m_pBench = m_pMembers;
  m_pMembers = nullptr;
}
