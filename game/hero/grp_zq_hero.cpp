/*
 * Answers a hero team's questions about sizes and indices from constant tables, and carries the
 * team's game-specific data through loading, saving, resetting and the frame update. The per-kind
 * lookups depend on the hero count and on whether this is a competition team, so both must be
 * settled before they are asked. Load and Save walk the same members in the same order and have to
 * change together. Lifecycle calls run the base class first and then this layer's part, and a
 * start ends in the same code as a restart.
 */
#include <algorithm>

#include "core/io/stream.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/zone_managers.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"

namespace {

// Adventure values for kinds 0, 1, 2; competition values for kinds 0..11.
struct KindTable {
  // The arrays are indexed directly by kind, so the hero count has to stay within 3 for an
  // adventure team and within 12 for a competition team.
  std::uint8_t m_au8Adventure[3];
  std::uint8_t m_au8Competition[12];
};

constexpr KindTable kHotSpots = {{20, 19, 6}, {20, 20, 20, 20, 19, 19, 19, 19, 19, 19, 19, 19}};
constexpr KindTable kEffectNodes = {{13, 13, 3}, {13, 13, 13, 13, 13, 13, 13, 13, 11, 11, 11, 11}};
constexpr KindTable kVolumes = {{8, 7, 3}, {8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7, 7}};
constexpr KindTable kResetObjects = {{2, 2, 0}, {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
constexpr KindTable kFifthArrays = {{5, 5, 2}, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}};
constexpr KindTable kSpeedBands = {{6, 6, 4}, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}};
constexpr KindTable kLayers = {{2, 3, 1}, {2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3}};
constexpr KindTable kTalkLayers = {{1, 1, 255}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};

constexpr std::uint8_t kControlActions[9] = {12, 13, 10, 11, 2, 3, 5, 4, 8};
// Events 4 and 5 hold 255, which goes back to the caller unchanged.
constexpr std::uint8_t kSoundIndices[16] = {0, 4, 2, 7, 255, 255, 6, 19, 20, 21, 22, 8, 14, 12, 17, 18};
constexpr std::uint8_t kHotSpotIndices[6] = {0, 1, 6, 7, 2, 3};
constexpr std::uint8_t kHotSpotIndicesSmall[6] = {0, 1, 2, 3, 255, 255};
constexpr std::uint8_t kEffectIndices[3] = {0, 3, 4};
constexpr std::uint8_t kEffectIndicesSmall[3] = {0, 255, 255};
constexpr std::uint8_t kShadowHotSpots[5] = {8, 9, 10, 11, 12};
constexpr std::uint8_t kShadowHotSpotsSmall[5] = {0, 255, 255, 255, 255};

}  // namespace

// The count test comes before the table access, so an index past the team never reads the arrays.
// For kind 2, kHotSpots gives 6 in an adventure team of three and 20 in a competition team.
#define ZQ_KIND_VALUE(table, k, none)                                                           \
  ((k) >= GetHeroCount() ? (none)                                                              \
                         : (IsCompetitionTeam() ? (table).m_au8Competition[k] : (table).m_au8Adventure[k]))

std::uint8_t CKGrpZqHero::GetHotSpotCount(std::uint8_t k) const { return ZQ_KIND_VALUE(kHotSpots, k, 0); }
std::uint8_t CKGrpZqHero::GetEffectNodeCount(std::uint8_t k) const { return ZQ_KIND_VALUE(kEffectNodes, k, 0); }
std::uint8_t CKGrpZqHero::GetVolumeCount(std::uint8_t k) const { return ZQ_KIND_VALUE(kVolumes, k, 0); }
std::uint8_t CKGrpZqHero::GetResetObjectCount(std::uint8_t k) const { return ZQ_KIND_VALUE(kResetObjects, k, 0); }
std::uint8_t CKGrpZqHero::GetFifthArrayCount(std::uint8_t k) const { return ZQ_KIND_VALUE(kFifthArrays, k, 0); }
std::uint8_t CKGrpZqHero::GetSpeedBandCount(std::uint8_t k) const { return ZQ_KIND_VALUE(kSpeedBands, k, 0); }
std::uint8_t CKGrpZqHero::GetLayerCount(std::uint8_t k) const { return ZQ_KIND_VALUE(kLayers, k, 0); }
std::uint8_t CKGrpZqHero::GetTalkLayer(std::uint8_t k) const { return ZQ_KIND_VALUE(kTalkLayers, k, kNone); }

#undef ZQ_KIND_VALUE

std::uint8_t CKGrpZqHero::GetControlAction(std::uint8_t control) const {
  return control < 9 ? kControlActions[control] : kNone;
}

std::uint8_t CKGrpZqHero::GetSoundIndex(std::uint8_t event) const { return event < 16 ? kSoundIndices[event] : kNone; }

// Surface 0 gives {1, 1}, surface 1 gives {0, 1} and anything above gives {0, 0}. The caller must
// supply room for both bytes.
void CKGrpZqHero::GetSurfaceFlags(std::uint8_t surface, std::uint8_t out[2]) const {
  out[0] = surface == 0 ? 1 : 0;
  out[1] = surface <= 1 ? 1 : 0;
}

// Adventure kind 2 has the small tables.
std::uint8_t CKGrpZqHero::GetHotSpotIndex(std::uint8_t k, std::uint8_t hotSpotKind) const {
  if (k >= GetHeroCount() || hotSpotKind >= 6) return kNone;
  // Adventure kind 2 has 6 hot spots, so its indices must stay below that: hotSpotKind 2 gives 2
  // there but 6 for the other kinds, and hotSpotKind 4 gives 255.
  return (!IsCompetitionTeam() && k == 2 ? kHotSpotIndicesSmall : kHotSpotIndices)[hotSpotKind];
}

std::uint8_t CKGrpZqHero::GetEffectNodeIndex(std::uint8_t k, std::uint8_t effect) const {
  if (k >= GetHeroCount() || effect >= 3) return kNone;
  return (!IsCompetitionTeam() && k == 2 ? kEffectIndicesSmall : kEffectIndices)[effect];
}

std::uint8_t CKGrpZqHero::GetShadowHotSpot(std::uint8_t k, std::uint8_t i) const {
  if (k >= GetHeroCount() || i >= 5) return kNone;
  // The usual entries 8 to 12 would lie past the 6 hot spots of adventure kind 2, so that kind
  // gets index 0 for the first entry and 255 for the rest.
  return (!IsCompetitionTeam() && k == 2 ? kShadowHotSpotsSmall : kShadowHotSpots)[i];
}

namespace {

using StateTable = const CKHeroStateRecord* (*)(std::uint8_t* count);

// The table functions take a count pointer, so the count goes into a local and is dropped here;
// CountOf keeps it and drops the table.
const CKHeroStateRecord* TableOf(StateTable table) {
  std::uint8_t n = 0;
  return table(&n);
}

std::uint8_t CountOf(StateTable table) {
  std::uint8_t n = 0;
  table(&n);
  return n;
}

}  // namespace

const CKHeroStateRecord* CKGrpZqHero::GetMovementStateTable() const { return TableOf(HeroMovementStates); }
std::uint8_t CKGrpZqHero::GetMovementStateCount() const { return CountOf(HeroMovementStates); }
const CKHeroStateRecord* CKGrpZqHero::GetAnimationStateTable() const { return TableOf(HeroAnimationStates); }
std::uint8_t CKGrpZqHero::GetAnimationStateCount() const { return CountOf(HeroAnimationStates); }
const CKHeroStateRecord* CKGrpZqHero::GetRoleStateTable() const { return TableOf(HeroRoleStates); }
std::uint8_t CKGrpZqHero::GetRoleStateCount() const { return CountOf(HeroRoleStates); }
const CKHeroStateRecord* CKGrpZqHero::GetActionStateTable() const { return TableOf(HeroActionStates); }
std::uint8_t CKGrpZqHero::GetActionStateCount() const { return CountOf(HeroActionStates); }

// Reads are chained through ok, so the first failure stops the later ones. Members read before it
// keep their new values, and the caller learns of the failure from the 0.
std::int32_t CKGrpZqHero::Load(CKStream* stream, std::uint32_t mode) {
  if (CKGrpHero::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = m_ActionEvents.Load(stream, mode) == 1;
  ok = ok && stream->ReadValue(&m_fShotInterval) && stream->ReadValue(&m_fShotSpread) &&
       stream->ReadValue(&m_fShotHeight) && stream->ReadValue(&m_u32ShotValue);
  for (float& v : m_afPointerArea) ok = ok && stream->ReadValue(&v);
  for (std::uint32_t& v : m_au32Reserved) ok = ok && stream->ReadValue(&v);
  ok = ok && stream->ReadValue(&m_afIconRow[0]) && stream->ReadValue(&m_afIconRow[1]) &&
       stream->ReadValue(&m_fIconSize) && stream->ReadValue(&m_fIconSize2);
  // The members' addresses are listed so that one loop can fill them; the order is part of the
  // record and matches the list in Save.
  for (CKObject** ref : {&m_pCompetitionValue, &m_pCursorFxData, &m_pProjectileAccessor, &m_pTwisterTimer,
                         &m_pPassManager, &m_apBonusData[0], &m_apBonusData[1], &m_apBonusData[2], &m_apIconData[0],
                         &m_apIconData[1], &m_apIconData[2], &m_apIconData[3], &m_pTwisterIconData})
    ok = ok && stream->ReadObjectRef(ref) >= 4;
  if (!ok) {
    PC_LOG(Error, "hero", "hero team: record ends inside the game layer's part");
    return 0;
  }
  return 1;
}

std::int32_t CKGrpZqHero::Save(CKStream* stream, std::uint32_t mode) {
  if (CKGrpHero::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // The event list goes out as its count followed by one reference per entry.
  const std::uint32_t count = m_ActionEvents.GetCount();
  bool ok = stream->WriteValue(count);
  for (std::uint32_t i = 0; i < count; ++i)
    ok = ok && stream->WriteObjectRef(reinterpret_cast<CKBase*>(m_ActionEvents.GetEntry(i))) == 4;
  ok = ok && stream->WriteValue(m_fShotInterval) && stream->WriteValue(m_fShotSpread) &&
       stream->WriteValue(m_fShotHeight) && stream->WriteValue(m_u32ShotValue);
  for (float v : m_afPointerArea) ok = ok && stream->WriteValue(v);
  for (std::uint32_t v : m_au32Reserved) ok = ok && stream->WriteValue(v);
  ok = ok && stream->WriteValue(m_afIconRow[0]) && stream->WriteValue(m_afIconRow[1]) &&
       stream->WriteValue(m_fIconSize) && stream->WriteValue(m_fIconSize2);
  for (CKObject* ref : {m_pCompetitionValue, m_pCursorFxData, m_pProjectileAccessor, m_pTwisterTimer, m_pPassManager,
                        m_apBonusData[0], m_apBonusData[1], m_apBonusData[2], m_apIconData[0], m_apIconData[1],
                        m_apIconData[2], m_apIconData[3], m_pTwisterIconData})
    ok = ok && stream->WriteObjectRef(ref) == 4;
  return ok ? 1 : 0;
}

std::int32_t CKGrpZqHero::Reset(std::uint32_t mode) {
  CKGrpHero::Reset(mode);
  // In these three modes the base class is still reset, but the objects below keep their state.
  if (mode == kModeLevelSave || mode == kModeSaveProfile || mode == kModeSaveRecords) return 1;
  for (CKObject* object : {m_pCursorFxData, m_pProjectileAccessor, m_pTwisterTimer, m_apBonusData[0], m_apBonusData[1],
                           m_apBonusData[2], m_pCompetitionValue, m_apIconData[0], m_apIconData[1], m_apIconData[2],
                           m_apIconData[3], m_pTwisterIconData})
    if (object) object->Reset(mode);
  return 1;
}

// The reference is held as a plain CKObject, so its type is tested before the cast. A missing
// manager, or one of another type, means that no point is excluded.
bool CKGrpZqHero::IsInExclusionZone(const CKVector3& point) const {
  CKObject* manager = m_pPassManager;
  return manager && manager->IsKindOf(CKHkZqPassManager::kTypeId) &&
         static_cast<CKHkZqPassManager*>(manager)->IsPointInZone(point);
}

void CKGrpZqHero::OnStart() {
  CKGrpHero::OnStart();
  OnRestart();
}

void CKGrpZqHero::OnRestart() {
  CKGrpHero::OnRestart();
  m_u8CompetitionLeader = 0;
  m_u8CompetitionPartner = 1;
  m_u8HoldCount = 0;
  // A time well before zero, so a restart leaves no recent shot on record.
  m_fLastShot = -1000.0f;
  m_u32MarkerValue = 0;
  m_i8ShotCycle = -1;
  // Blocks 58 and 59: the first on, the second off.
  CKSrvInput* input = CKSrvInput::Get();
  for (std::uint32_t i = 0; i < 2; ++i) {
    CKBlock* block = input ? input->GetBlock(kInputBlockFirst + i) : nullptr;
    // Null is stored as well when the service or the block is missing, so no pointer from an
    // earlier run stays behind. A block of another type is stored but not switched.
    m_apInputBlocks[i] = block;
    if (block && block->IsKindOf(CKInputBlock::kTypeId)) static_cast<CKInputBlock*>(block)->SetEnabled(i == 0);
  }
  // The icon nodes are forgotten without a release.
  std::fill(std::begin(m_apIconNodes), std::end(m_apIconNodes), nullptr);
  m_pTwisterIconNode = nullptr;
  m_u32GameFlags = 0;
  ClearTargets(true);
}

void CKGrpZqHero::Update(CKClock* frame) {
  CKGrpHero::Update(frame);
  ArrangeAdventureTeam();
  // Pruning comes before the cursors and the firing, so both work on the list it leaves.
  PruneTargets();
  UpdateTargetCursors();
  FireAtTargets(frame);
  if (IsCompetitionTeam()) return;
  UpdateTwisterIcons();
}

// Folds the base answer to three values: 0 and 2 pass through, and anything else, such as 3 or -1,
// becomes 1.
std::int32_t CKGrpZqHero::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  const std::int32_t answer = CKGrpHero::BindCondition(request, flag);
  return answer == 2 ? 2 : (answer != 0 ? 1 : 0);
}
