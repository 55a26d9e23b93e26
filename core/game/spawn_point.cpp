/*
 * Represents a place where a level can be entered: it reacts to use messages, plays its effect and
 * events on spawning, and answers where it lies and whether it is the current one. Load fills it
 * in two passes, the level and sector from its own block, the beacon, effect and event list from
 * the level stream. The position is not stored but looked up through the beacon service on each
 * call, and the current spawn point is held by the level's structure.
 */
#include "core/game/spawn_point.h"

#include <cstring>

#include "core/game/detail/game_structure_read.h"
#include "core/game/game_level.h"
#include "core/game/game_manager.h"
#include "core/game/game_structure.h"
#include "core/world/level.h"
#include "core/math/math.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"

namespace {

// x, y, z as signed 16-bit tenths of a unit at the start of every beacon.
constexpr std::size_t kBeaconPositionSize = 6;
constexpr float kBeaconUnit = 0.1f;

}  // namespace

std::int32_t CKGameSpawnPoint::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  // The answer is 0 for a message handled here and 1 for one that is not.
  switch (messageId) {
    case kMsgUse:
      OnUse();
      return 0;
    case kMsgUseAndSwitchLevel: {
      OnUse();
      CKGameManager* manager = m_pLevel ? m_pLevel->GetGameManager() : nullptr;
      // Without a level or a game manager the message still counts as handled, but only OnUse has
      // run.
      if (manager) {
        manager->m_i32NumNextLevel = m_pLevel->GetLevelNumber();
        manager->m_i32PendingStartSector = m_i32Sector;
      }
      return 0;
    }
    case kMsgUseAndClearOption: {
      OnUse();
      CKGameManager* manager = m_pLevel ? m_pLevel->GetGameManager() : nullptr;
      if (manager) manager->SetOptionGatedFlag(1, 0);
      return 0;
    }
    default:
      return 1;
  }
}

std::int32_t CKGameSpawnPoint::Load(CKStream* stream, std::uint32_t mode) {
  const std::int32_t result = CKIdentifiedObject::Load(stream, mode);
  // Only an answer of 1 from the base lets the fields below be read; another answer is passed on
  // as it is.
  if (result != 1) return result;
  if (mode == kModeOwnBlock) {
    stream->ReadObjectRef(&m_pLevel);
    if (!stream->ReadValue(&m_i32Sector)) {
      PC_LOG(Warn, kGsLog, "spawn point: own block cut off at offset %d", stream->Tell());
      return 0;
    }
    stream->ReadObjectRef(&m_pExtra);
    return 1;
  }
  if (mode != kModeLevel) return result;
  if (!ReadBeaconRef(stream, &m_BeaconRef)) {
    PC_LOG(Warn, kGsLog, "spawn point: beacon reference cut off at offset %d", stream->Tell());
    // Replaces whatever a cut read may have left in part of the reference.
    m_BeaconRef = CKBeaconRef{};
    return 0;
  }
  stream->ReadObjectRef(&m_pFxData);
  return m_EventList.Load(stream, mode);
}

std::int32_t CKGameSpawnPoint::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || !request || request->m_u32ConditionId != kConditionCurrent) return 1;
  // The getter is bound rather than its present value, so the condition can follow a later change
  // of spawn point.
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKGameSpawnPoint::IsCurrent));
  return 0;
}

bool CKGameSpawnPoint::IsReady() { return m_pLevel && m_pLevel->IsReady(); }

// Drops what the own block supplied; the beacon and effect from the level stream are reset in
// OnLoaded.
void CKGameSpawnPoint::ClearLoaded() {
  CKIdentifiedObject::ClearLoaded();
  m_i32Sector = kNoSector;
  m_pLevel = nullptr;
  m_pExtra = nullptr;
}

void CKGameSpawnPoint::OnLoaded() {
  m_BeaconRef = CKBeaconRef{};
  m_pFxData = nullptr;
}

bool CKGameSpawnPoint::HasBeacon() {
  // One field that is set is enough, so a partly filled reference passes here and is left for
  // FindElement to resolve.
  return m_BeaconRef.m_u16Set != CKBeaconRef::kNone || m_BeaconRef.m_u16Group != CKBeaconRef::kNone ||
         m_BeaconRef.m_u16Entry != CKBeaconRef::kNone || m_BeaconRef.m_u16Element != CKBeaconRef::kNone;
}

CKObject* CKGameSpawnPoint::GetCameraTarget() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(manager)->GetCurrentHeroNode()
                                                               : nullptr;
}

bool CKGameSpawnPoint::GetPosition(CKVector3* out) {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvBeacon : nullptr;
  const CKBeaconRef& ref = m_BeaconRef;
  const std::uint8_t* beacon = nullptr;
  if (HasBeacon() && service && service->IsKindOf(CKSrvBeacon::kTypeId))
    beacon = static_cast<CKSrvBeacon*>(service)->FindElement(ref, kBeaconPositionSize);
  // A missing reference, a missing service and a failed lookup all end here, with *out left
  // unchanged.
  if (!beacon) {
    PC_LOG(Warn, kGsLog, "spawn point: beacon (%u, %u, %u, %u) names no beacon", ref.m_u16Set, ref.m_u16Group,
           ref.m_u16Entry, ref.m_u16Element);
    return false;
  }
  std::int16_t xyz[3];
  // Copied because the beacon bytes need not be aligned for 16-bit reads. A stored -125 becomes
  // -12.5 units.
  std::memcpy(xyz, beacon, sizeof(xyz));
  out->x = static_cast<float>(xyz[0]) * kBeaconUnit;
  out->y = static_cast<float>(xyz[1]) * kBeaconUnit;
  out->z = static_cast<float>(xyz[2]) * kBeaconUnit;
  return true;
}

void CKGameSpawnPoint::PlayEffect() {
  if (m_pFxData == nullptr) return;
  if (CKSrvFx* fx = CKSrvFx::Get()) fx->RequestFx(m_pFxData, this);
}

bool CKGameSpawnPoint::Spawn() {
  // The effect and the events come first and happen even when the answer is false.
  PlayEffect();
  m_EventList.Fire(this);
  const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  // The level asked is the directory's, not m_pLevel. With 4 sectors, 0 to 3 go on to
  // IsSectorLoaded, while -1 and 4 answer false before it is called.
  return level && m_i32Sector >= 0 && m_i32Sector < level->GetSectorCount() && level->IsSectorLoaded(m_i32Sector);
}

bool CKGameSpawnPoint::IsCurrent() {
  CKGameStructure* structure = m_pLevel ? m_pLevel->GetStructure() : nullptr;
  // Compared by identity, so no flag here has to be updated when another spawn point becomes
  // current.
  return structure && structure->GetCurrentSpawnPoint() == this;
}
