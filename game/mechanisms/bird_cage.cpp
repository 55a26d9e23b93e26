// The bird-cage group and the bird zones.
#include "game/mechanisms/bird_cage.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "core/game/game_structure.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/runtime/random.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "core/objects/core_manager.h"
#include "camera/flagged_path.h"
#include "game/character/path_step.h"
#include "gfx/world/anim.h"
#include "game/common/game_utils.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/projectile.h"
#include "game/flow/zq_game_elements.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_game_structure.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/srv_beacon.h"
#include "input_logic/bind_request.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kBirdLog = "meca";

// The directory holds the manager as a general object, so its type is checked before the cast.
// Null means no manager or one of another class, and callers must allow for it.
CKZqGameManager* BirdGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

CKZqGameStructure* BirdStructure() {
  CKZqGameManager* manager = BirdGameManager();
  CKGameStructure* structure = manager ? manager->GetGameStructure() : nullptr;
  return structure && structure->IsKindOf(CKZqGameStructure::kTypeId) ? static_cast<CKZqGameStructure*>(structure)
                                                                      : nullptr;
}

// The root of sector 0. Animated models and the trail node are parked under it when no bird
// carries them.
CSGBranch* BirdSceneRoot() {
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CKSector* sector = level ? level->GetSector(0) : nullptr;
  CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
  return root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

CSGLeaf* BirdLeaf(CKBase* node) { return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr; }

// Falls back to the origin without a camera service, in which case UpdateAnimatedModels ranks its
// candidates by their distance from there.
CKVector3 BirdCameraPosition() {
  CKSrvCamera* camera = CKSrvCamera::Get();
  return camera ? camera->m_vShownEye : CKVector3(0.0f, 0.0f, 0.0f);
}

// Left squared: the callers only compare distances, and the order is the same without the square
// root.
float BirdDistanceSq(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Moves a leaf under a new parent (none: under no parent), its world place not kept.
void BirdReparent(CSGLeaf* leaf, CSGBranch* parent) {
  if (leaf == nullptr) return;
  // A leaf already under the wanted parent is left alone. Otherwise it leaves the old parent
  // before joining the new one, so it is never a child of both.
  if (CSGBranch* old = leaf->GetParent(); old != parent) {
    if (old) old->RemoveChild(leaf);
    if (parent) parent->AddChild(leaf);
  }
}

// Walks the cage beacons of an entry list, emptying it.
template <class Visit>
void BirdWalkEntries(CKBeaconEntryList* list, Visit&& visit) {
  // Popping comes before the size test, so a skipped entry is off the list too and the loop still
  // ends.
  while (CKBeaconEntry* entry = CKSrvBeacon::PopEntry(list)) {
    // Visitors read a whole cage record from the data pointer, so entries with smaller beacons are
    // passed over.
    if (entry->m_u8BeaconSize < CKGrpSpawner::kBeaconBytes) continue;
    CKBeaconCursor cursor = CKBeaconKluster::GetBeaconCursor(entry);
    CKBeaconRef ref;
    std::uint8_t* data = nullptr;
    while (entry->NextBeacon(&ref, &cursor, &data)) visit(ref, data);
  }
}

// Every loaded cage beacon (all clusters, no filter).
template <class Visit>
void BirdWalkAll(Visit&& visit) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  if (service == nullptr) return;
  CKBeaconEntryList list = service->FindBeaconEntries(CKGrpZqBirdCage::kCageTypeKey, 0, nullptr, nullptr);
  BirdWalkEntries(&list, visit);
}

// Visits the cage beacons of one sector, whose number is also its beacon set's index. A negative
// or unknown sector, or a set without clusters, visits nothing.
template <class Visit>
void BirdWalkSector(std::int32_t sector, Visit&& visit) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  // The sign is tested before the cast; -1 would otherwise become a huge unsigned number.
  if (service == nullptr || sector < 0 || static_cast<std::uint32_t>(sector) >= service->GetSetCount()) return;
  CKBeaconSet* set = service->GetSet(static_cast<std::uint32_t>(sector));
  if (set == nullptr || set->m_ppClusters == nullptr) return;
  CKBeaconEntryList list = service->FindSectorBeaconEntries(CKGrpZqBirdCage::kCageTypeKey, sector);
  BirdWalkEntries(&list, visit);
}

// Divides by 32767, so a draw of 0 gives 0.0 and a draw of 32767 gives exactly 1.0.
float BirdRandomUnit() { return static_cast<float>(RandomInt()) / 32767.0f; }

}  // namespace

// ---- the zone -----------------------------------------------------------------------------------

CKHkZqBirdZone::~CKHkZqBirdZone() { ReleaseData(); }

// Frees the two branch arrays but not the paths they point to. Load calls this both before reading
// and after a failure, so pointers and count are cleared to keep a repeated call harmless.
void CKHkZqBirdZone::ReleaseData() {
  FreeMemory(m_ppBranchPaths);
  FreeMemory(m_pBranchThresholds);
  m_ppBranchPaths = nullptr;
  m_pBranchThresholds = nullptr;
  m_u8BranchCount = 0;
}

std::int32_t CKHkZqBirdZone::Reset(std::uint32_t mode) {
  CKHook::Reset(mode);
  return 1;
}

std::int32_t CKHkZqBirdZone::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // Drops the arrays of an earlier load, whose pointers would be overwritten below.
  ReleaseData();
  bool ok = stream->ReadValue(&m_vBoxCentre.x) && stream->ReadValue(&m_vBoxCentre.y) &&
            stream->ReadValue(&m_vBoxCentre.z) && stream->ReadValue(&m_vBoxHalfSize.x) &&
            stream->ReadValue(&m_vBoxHalfSize.y) && stream->ReadValue(&m_vBoxHalfSize.z) &&
            stream->Read(&m_ElementId, sizeof m_ElementId) == static_cast<std::int32_t>(sizeof m_ElementId) &&
            stream->ReadObjectRef(&m_pSpare) >= 4 && stream->ReadObjectRef(&m_pCluster) >= 4 &&
            stream->ReadObjectRef(&m_pMainPath) >= 4 && stream->ReadObjectRef(&m_pMarkerSteps) >= 4 &&
            m_EmptiedEvents.Load(stream, mode) == 1 && stream->ReadValue(&m_u8BranchCount);
  if (ok && m_u8BranchCount > 0) {
    const std::int32_t left = stream->GetRemaining();
    // Each branch takes at least 8 bytes, a 4-byte reference and a 4-byte float, so 3 branches
    // need 24 bytes left.
    if (left < 0 || static_cast<std::uint32_t>(left) < m_u8BranchCount * 8u) {
      ok = false;
    } else {
      m_ppBranchPaths = static_cast<CKFlaggedPath**>(AllocZeroedMemory(m_u8BranchCount, sizeof(CKFlaggedPath*)));
      m_pBranchThresholds = static_cast<float*>(AllocZeroedMemory(m_u8BranchCount, sizeof(float)));
      ok = m_ppBranchPaths && m_pBranchThresholds;
      // Branches are stored from the last index down: of 3, the first pair read goes to index 2.
      // Path i and threshold i belong together.
      for (std::uint32_t i = m_u8BranchCount; ok && i-- > 0;)
        ok = stream->ReadObjectRef(&m_ppBranchPaths[i]) >= 4 && stream->ReadValue(&m_pBranchThresholds[i]);
    }
  }
  if (ok) return 1;
  // The branch count may have been read without its arrays being filled; releasing sets it back to
  // 0 so that the two agree.
  ReleaseData();
  PC_LOG(Error, kBirdLog, "bird zone: record ends early at %d", stream->Tell());
  return 0;
}

std::int32_t CKHkZqBirdZone::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  return 1;
}

// Answers 0 once the emptied condition is bound to this zone's getter, and 1 for a null request, a
// flag other than 0 or another condition.
std::int32_t CKHkZqBirdZone::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (request == nullptr || flag != 0 || request->m_u32ConditionId != kConditionEmptied) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkZqBirdZone::IsEmptied));
  return 0;
}

// Counts the step values in the half-open range from `from` up to but not including `to`. Values
// 1, 2 and 3 in the range 1 to 3 give 2, and neighbouring ranges never count a marker twice.
// Without a step component the answer is 0.
std::uint32_t CKHkZqBirdZone::CountMarkersIn(float from, float to) const {
  if (m_pMarkerSteps == nullptr || !m_pMarkerSteps->IsKindOf(CKPathStepCpnt::kTypeId)) return 0;
  const auto* steps = static_cast<const CKPathStepCpnt*>(m_pMarkerSteps);
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < steps->GetCount(); ++i) {
    const float v = steps->GetValue(i);
    if (v >= from && v < to) ++n;
  }
  return n;
}

// ---- the group: record and life ----------------------------------------------------------------

bool CKGrpZqBirdCage::EffectPositions::Add(const CKVector3& point) {
  // A full list refuses the point and stays as it is; AddPosition relies on that answer.
  if (m_u32Count >= kEffectPositions) return false;
  m_aPoints[m_u32Count++] = point;
  return true;
}

CKGrpZqBirdCage::CKGrpZqBirdCage() = default;

// Only the pointer array belongs to the group; the zones themselves are not freed here.
CKGrpZqBirdCage::~CKGrpZqBirdCage() { FreeMemory(m_ppZones); }

void CKGrpZqBirdCage::ReleaseData() {
  CKGrpSpawner::ReleaseData();
  FreeMemory(m_ppZones);
  m_ppZones = nullptr;
  m_u32ZoneCount = 0;
}

std::int32_t CKGrpZqBirdCage::Load(CKStream* stream, std::uint32_t mode) {
  if (CKGrpSpawner::Load(stream, mode) != 1) return 0;
  // The cage group's record travels with the level data only: its stacks and event list read nothing elsewhere.
  if (mode != kModeLevel) return 1;
  // The list follows the order of the floats in the record. Moving, adding or removing an item
  // shifts every value read after it.
  float* floats[] = {&m_fCruiseSpeed,      &m_fMarkerSpeed,      &m_fSpeedRampRate,    &m_fChirpDelayMin,
                     &m_fChirpDelayMax,    &m_fHearingRadius,    &m_fChirpPitchSpread, &m_fHeadingSwayRate,
                     &m_fHeadingSwayAccel, &m_fRollSwayRate,     &m_fRollSwayAccel,    &m_fOffsetSwayRate,
                     &m_fOffsetSwayAccel,  &m_fHeadingSwayRange, &m_fOffsetSwayRange,  &m_afStackStep[0],
                     &m_afStackStep[1],    &m_afVolumeHeight[0], &m_afVolumeHeight[1], &m_fFallSpeed,
                     &m_fReleaseSoundSpread, &m_fSpare};
  bool ok = true;
  // Once a read fails, ok stays false and the remaining reads are skipped.
  for (float* f : floats) ok = ok && stream->ReadValue(f);
  ok = ok && stream->ReadValue(&m_u32ClusterMask) && stream->ReadValue(&m_fFeatherSpeed) &&
       stream->ReadValue(&m_u8FeatherCount) && stream->ReadObjectRef(&m_pTrailNode) >= 4 &&
       stream->ReadObjectRef(&m_pFeatherLauncher) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4 &&
       stream->ReadObjectRef(&m_pBurstEffect) >= 4 && stream->ReadObjectRef(&m_pTrailEffect) >= 4 &&
       stream->ReadObjectRef(&m_apGlowEffects[0]) >= 4 && stream->ReadObjectRef(&m_apGlowEffects[1]) >= 4 &&
       stream->ReadObjectRef(&m_pAnimations) >= 4 && stream->ReadValue(&m_u8SequenceZoneCount) &&
       stream->ReadValue(&m_u8OtherZoneCount);
  if (ok) {
    // Load may run again on the same group, so the earlier array is freed before its pointer is
    // replaced.
    FreeMemory(m_ppZones);
    // Sequence zones come first in the array and the others after them. The sum is kept in 32
    // bits, so counts of 200 and 100 give 300.
    m_u32ZoneCount = static_cast<std::uint32_t>(m_u8SequenceZoneCount) + m_u8OtherZoneCount;
    m_ppZones = m_u32ZoneCount ? static_cast<CKHkZqBirdZone**>(AllocZeroedMemory(m_u32ZoneCount, sizeof(CKHkZqBirdZone*)))
                               : nullptr;
    ok = m_u32ZoneCount == 0 || m_ppZones != nullptr;
    // References are stored from the last index down, as in the zone's own branch list.
    for (std::uint32_t i = m_u32ZoneCount; ok && i-- > 0;) ok = stream->ReadObjectRef(&m_ppZones[i]) >= 4;
  }
  ok = ok && m_aModels[0].Load(stream, mode) == 1 && m_aModels[1].Load(stream, mode) == 1 &&
       m_AnimatedModels.Load(stream, mode) == 1 && m_Volumes.Load(stream, mode) == 1 &&
       m_Birds.Load(stream, mode) == 1 && stream->ReadObjectRef(&m_pZoneSequence) >= 4 &&
       stream->ReadObjectRef(&m_pCompletionCamera) >= 4 && m_CompletionEvents.Load(stream, mode) == 1;
  if (!ok) {
    PC_LOG(Error, kBirdLog, "bird cages: record ends early at %d", stream->Tell());
    return 0;
  }
  // Pool items of the wrong kind would be woken, moved or activated: they are dropped.
  const auto keep = [](CKObjectStack* stack, TypeId type, const char* what) {
    // Closes the gaps in place. kept never passes i, so no item is overwritten before it is looked
    // at: a leaf, a null and a leaf become two leaves at 0 and 1.
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < stack->m_u32Count; ++i) {
      CKBase* item = stack->m_ppItems[i];
      if (item && item->IsKindOf(type)) {
        stack->m_ppItems[kept++] = item;
        continue;
      }
      PC_LOG(Warn, kBirdLog, "bird cages: %s %u is %s; dropped", what, i, item ? "of another class" : "null");
    }
    // Slots from m_u32Top up to m_u32Count are the items in use, so setting both to the same
    // number marks every kept item as free.
    stack->m_u32Count = stack->m_u32Top = kept;
  };
  // These checks carry the unchecked casts elsewhere: OnStart casts the volumes and FreeBird casts
  // the birds without testing their type again.
  keep(&m_aModels[0], CSGLeaf::kTypeId, "model A");
  keep(&m_aModels[1], CSGLeaf::kTypeId, "model B");
  keep(&m_AnimatedModels, CSGLeaf::kTypeId, "animated model");
  keep(&m_Volumes, CKBoundingVolume::kTypeId, "hit volume");
  keep(&m_Birds, CKHkZqBird::kTypeId, "flying bird");
  return 1;
}

std::int32_t CKGrpZqBirdCage::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == CKSrvBeacon::kMsgSectorRestored) {
    // Only marks the work. The counts are restored by Recount when the owner is next activated,
    // and the answer is 0 whatever the base class returns.
    m_u32Flags |= kFlagRecount;
    CKGrpSpawner::HandleMessage(messageId, payload);
    return 0;
  }
  if (messageId == kMsgIgnored) return 0;
  return CKGrpSpawner::HandleMessage(messageId, payload);
}

void CKGrpZqBirdCage::OnStart() {
  CKGrpSpawner::OnStart();
  // A recount asked for before the start is dropped; only a later restore message sets the flag
  // again.
  m_u32Flags &= ~kFlagRecount;
  for (CKObjectStack* stack : {&m_aModels[0], &m_aModels[1], &m_AnimatedModels})
    for (std::uint32_t i = 0; i < stack->m_u32Count; ++i)
      if (CSGLeaf* leaf = BirdLeaf(stack->m_ppItems[i])) leaf->SetFrozen(true);
  GfxAnimation* idle = nullptr;
  if (m_pAnimations && m_pAnimations->IsKindOf(CAnimationDictionary::kTypeId))
    idle = static_cast<CAnimationDictionary*>(m_pAnimations)->GetAnimation(0, 0);
  // Each animated model starts the idle animation at a random point of its length, so that the
  // birds do not move in step.
  for (std::uint32_t i = 0; i < m_AnimatedModels.m_u32Count; ++i) {
    CKBase* item = m_AnimatedModels.m_ppItems[i];
    if (idle && item->IsKindOf(CAnimatedNode::kTypeId))
      static_cast<CAnimatedNode*>(item)->PlayAnimation(idle, BirdRandomUnit() * idle->m_fDuration);
  }
  // Hit volumes start inactive.
  if (CKSrvCollision* collision = CKSrvCollision::Get())
    for (std::uint32_t i = 0; i < m_Volumes.m_u32Count; ++i)
      collision->DeactivateCollidingVolume(static_cast<CKBoundingVolume*>(m_Volumes.m_ppItems[i]));
  // Zero means that no completion event is pending; FreeBird starts the timer.
  m_fEventTimer = 0.0f;
}

bool CKGrpZqBirdCage::OnStop() {
  CKGrpSpawner::OnStop();
  // FreeBird may have hung the trail node under a bird's node, so it is taken back to the scene
  // root.
  BirdReparent(BirdLeaf(m_pTrailNode), BirdSceneRoot());
  return true;
}

void CKGrpZqBirdCage::OnOwnerActivated(std::uint32_t sector) {
  CKLifeObject::OnOwnerActivated(sector);
  // Other zones make a recount necessary on each activation; without them it runs only after a
  // restore message.
  if ((m_u32Flags & kFlagRecount) || m_u8OtherZoneCount != 0) Recount(sector);
}

void CKGrpZqBirdCage::OnOwnerDeactivated(std::uint32_t sector) {
  CKLifeObject::OnOwnerDeactivated(sector);
  RecycleAll();
  while (m_Birds.m_u32Top < m_Birds.m_u32Count) RecycleBird(static_cast<CKHkZqBird*>(m_Birds.m_ppItems[m_Birds.m_u32Top]));
  // Hands back what is still in use. The loop relies on Push moving m_u32Top up towards
  // m_u32Count; leaves are frozen before they go back.
  for (CKObjectStack* stack : {&m_aModels[0], &m_aModels[1], &m_Volumes})
    while (stack->m_u32Top < stack->m_u32Count) {
      CKBase* item = stack->m_ppItems[stack->m_u32Top];
      if (CSGLeaf* leaf = BirdLeaf(item)) leaf->SetFrozen(true);
      stack->Push(item);
    }
  CSGBranch* root = BirdSceneRoot();
  // Animated models hang under the nodes they animate, so each is moved to the scene root before
  // it returns to the pool.
  while (m_AnimatedModels.m_u32Top < m_AnimatedModels.m_u32Count) {
    CKBase* item = m_AnimatedModels.m_ppItems[m_AnimatedModels.m_u32Top];
    BirdReparent(BirdLeaf(item), root);
    m_AnimatedModels.Push(item);
  }
}

// ---- cage beacons ------------------------------------------------------------------------------

bool CKGrpZqBirdCage::ReadBirdCount(const CKBeaconRef& ref, std::uint32_t* count) {
  *count = 0;
  // The count was set to 0 above, so a failed read looks like an empty cage. CountZoneBirds
  // ignores the answer and depends on this.
  CKSrvBeacon* service = CKSrvBeacon::Get();
  return service && service->ReadBeaconState(ref, count);
}

bool CKGrpZqBirdCage::WriteBirdCount(const CKBeaconRef& ref, std::uint32_t count) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  // Only the low three bits are stored, so the range is 0 to 7; a count of 9 would be kept as 1.
  return service && service->WriteBeaconState(ref, count & 7u);
}

CKHkZqBirdZone* CKGrpZqBirdCage::ZoneOfRecord(const std::uint8_t* record) {
  CKHkZqBirdZone* zone = GetZone(ZoneIndexOf(record));
  // Warns once per group. This runs for single beacons again and again, and one bad record would
  // otherwise fill the log.
  if (zone == nullptr && !m_bWarnedZone) {
    m_bWarnedZone = true;
    PC_LOG(Warn, kBirdLog, "bird cages: a cage names zone %u of %u; it is never shown nor counted", ZoneIndexOf(record),
           m_u32ZoneCount);
  }
  return zone;
}

// A cage may spawn only when its record resolves, its zone exists and its live count is not 0.
bool CKGrpZqBirdCage::CanSpawnAt(const CKBeaconRef& ref) {
  const std::uint8_t* record = ResolveRecord(ref);
  std::uint32_t count = 0;
  return record && ZoneOfRecord(record) && ReadBirdCount(ref, &count) && count != 0;
}

// Marks the cell of a cage that still holds birds, under the same zone and count conditions as
// CanSpawnAt.
void CKGrpZqBirdCage::OnBeaconVisited(const CKBeaconRef& ref, std::uint8_t* data) {
  std::uint32_t count = 0;
  if (data == nullptr || !ZoneOfRecord(data) || !ReadBirdCount(ref, &count) || count == 0) return;
  MarkCellAt(BeaconDataPoint(data), true);
}

// Adds up a zone's birds over all loaded cages, from the records when `initial` is set and
// otherwise from the live state. Cages made with 3 and 2 birds of which 1 is left give 5 and 1. An
// unknown zone gives 0.
std::uint32_t CKGrpZqBirdCage::CountZoneBirds(std::uint32_t zone, bool initial) {
  std::uint32_t total = 0;
  BirdWalkAll([&](const CKBeaconRef& ref, const std::uint8_t* data) {
    if (ZoneIndexOf(data) != zone || GetZone(zone) == nullptr) return;
    std::uint32_t count = 0;
    if (initial)
      count = InitialCountOf(data);
    else
      ReadBirdCount(ref, &count);
    total += count;
  });
  return total;
}

const CKUniqueId* CKGrpZqBirdCage::GetZoneId(std::uint32_t zone) const {
  const CKHkZqBirdZone* z = GetZone(zone);
  return z ? &z->m_ElementId : nullptr;
}

// The index doubles as the bit number in m_u32ClusterMask and m_u32CompletionBits. Callers must
// therefore rule out -1 and anything above 31 before shifting.
std::int32_t CKGrpZqBirdCage::FindClusterIndex(const CKHkZqBirdZone* zone) const {
  CKZqGameStructure* structure = BirdStructure();
  if (structure == nullptr || zone == nullptr || zone->m_pCluster == nullptr) return -1;
  const auto& clusters = structure->GetClusters();
  for (std::uint32_t j = clusters.Count(); j-- > 0;)
    if (clusters[j] == zone->m_pCluster) return static_cast<std::int32_t>(j);
  return -1;
}

void CKGrpZqBirdCage::Recount(std::uint32_t sector) {
  // Starts with every cluster marked complete; the visit then clears the bits of masked clusters
  // that have a cage among those walked.
  m_u32CompletionBits = 0xFFFFFFFFu;
  // Read once up front, because the flag is cleared only at the end and has to hold for every
  // cage.
  const bool restore = (m_u32Flags & kFlagRecount) != 0;
  CKZqGameManager* manager = BirdGameManager();
  bool clusterGiven = false;
  const auto visit = [&](const CKBeaconRef& ref, const std::uint8_t* data) {
    CKHkZqBirdZone* zone = ZoneOfRecord(data);
    if (zone == nullptr) return;
    // Untracked zones have no saved counts to go back to, so their cages are refilled to the
    // number in the record.
    if (zone->IsUntracked()) {
      WriteBirdCount(ref, InitialCountOf(data));
    } else if (restore && manager) {
      if (CKZqGameBirdZone* element = manager->FindLevelElement(zone->m_ElementId)) {
        // Bird i and byte i describe the same cage, so only indices present in both arrays are
        // used: 5 birds and 4 bytes give 4 rounds.
        const std::uint32_t n = std::min(element->GetBirdCount(), element->GetByteCount());
        for (std::uint32_t i = 0; i < n; ++i) {
          const auto* bird = element->GetBird(i);
          // The saved words form a beacon reference, and the byte is written back only to the cage
          // whose reference matches in all four.
          const CKBeaconRef at{bird->m_au16Words[0], bird->m_au16Words[1], bird->m_au16Words[2], bird->m_au16Words[3]};
          if (at == ref) WriteBirdCount(ref, element->GetCurrentBytes()[i]);
        }
      }
    }
    const std::int32_t j = FindClusterIndex(zone);
    if (j >= 0 && j < 32 && (m_u32ClusterMask & (1u << j))) {
      m_u32CompletionBits &= ~(1u << j);
      // Only the first matching cluster of the walk is passed to the manager.
      if (!clusterGiven && manager) {
        manager->SetStructureValue(j);
        clusterGiven = true;
      }
    }
  };
  // Sector 0 stands for every loaded cage here, not just those of set 0.
  if (sector != 0)
    BirdWalkSector(static_cast<std::int32_t>(sector), visit);
  else
    BirdWalkAll(visit);
  // Untracked zones no longer count as emptied after the recount.
  for (std::uint32_t z = 0; z < m_u32ZoneCount; ++z)
    if (m_ppZones[z] && m_ppZones[z]->IsUntracked()) m_ppZones[z]->SetEmptied(false);
  m_u32Flags &= ~kFlagRecount;
}

// Sets every loaded cage of the cluster's tracked zones to 0 birds and, when the mask includes the
// cluster, marks it complete. Untracked zones keep their birds even if they name the same cluster.
void CKGrpZqBirdCage::EmptyCluster(std::uint32_t cluster) {
  CKZqGameStructure* structure = BirdStructure();
  if (structure == nullptr || cluster >= structure->GetClusters().Count()) return;
  const CKZqGameBirdCluster* target = structure->GetClusters()[cluster];
  BirdWalkAll([&](const CKBeaconRef& ref, const std::uint8_t* data) {
    const CKHkZqBirdZone* zone = GetZone(ZoneIndexOf(data));
    if (zone && !zone->IsUntracked() && zone->m_pCluster == target) WriteBirdCount(ref, 0);
  });
  if (cluster < 32 && (m_u32ClusterMask & (1u << cluster))) m_u32CompletionBits |= 1u << cluster;
}

// Looks for cages that still hold birds, in the current sector and in sector 0. `out` is written
// only when one is found, so it keeps its value when the answer is false.
bool CKGrpZqBirdCage::FindNearestCage(const CKVector3& from, CKVector3* out) {
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  const std::int32_t s = level ? level->GetCurrentSector() : 0;
  if (level && !level->IsSectorLoaded(s)) return false;
  const auto search = [&](std::int32_t sector, CKVector3* found) {
    bool any = false;
    float best = 0.0f;
    BirdWalkSector(sector, [&](const CKBeaconRef& ref, const std::uint8_t* data) {
      std::uint32_t count = 0;
      if (!GetZone(ZoneIndexOf(data)) || !ReadBirdCount(ref, &count) || count == 0) return;
      const CKVector3 p = BeaconDataPoint(data);
      const float d = BirdDistanceSq(p, from);
      // `any` lets the first cage in whatever its distance, since best starts at 0 and no distance
      // could be below that.
      if (!any || d < best) {
        any = true;
        best = d;
        *found = p;
      }
    });
    return any;
  };
  bool found = search(s, out);
  if (s != 0) {
    CKVector3 zero;
    if (search(0, &zero)) {
      *out = zero;
      found = true;
    }
  }
  return found;
}

// ---- freeing a bird ------------------------------------------------------------------------------

void CKGrpZqBirdCage::FreeBird(std::uint32_t zoneIndex, const CKVector3& position) {
  // An empty pool only means that no bird is seen flying; the zone is still counted and reported
  // below.
  CKBase* taken = m_Birds.Pop();
  // Every freed bird restarts the delay, so the completion events wait until no bird has been
  // freed for kCompletionDelay. Update runs the timer down.
  m_fEventTimer = kCompletionDelay;
  if (taken) {
    auto* bird = static_cast<CKHkZqBird*>(taken);
    // The single trail node follows the newest bird. If that bird's node cannot have children, the
    // trail is left without a parent.
    BirdReparent(BirdLeaf(m_pTrailNode), BirdLeaf(bird->m_pNode) && bird->m_pNode->IsKindOf(CSGBranch::kTypeId)
                                              ? static_cast<CSGBranch*>(bird->m_pNode)
                                              : nullptr);
    bird->m_u8Zone = static_cast<std::uint8_t>(zoneIndex);
    if (bird->m_pNode && bird->m_pNode->IsKindOf(CSGMovable::kTypeId))
      game::PlaceNode(static_cast<CSGMovable*>(bird->m_pNode), position);
    CKCoreManager* core = g_pYellowPages ? g_pYellowPages->m_pCoreManager : nullptr;
    if (core && g_pYellowPages->m_pServiceLife)
      core->SetAwakeWithBundleOf(bird, true, this);
    // The flag guards Wake, so a bird that is already awake is not woken twice. RecycleBird does
    // the reverse.
    if (bird->m_u32Flags & kLifeAsleep) {
      bird->Wake();
      bird->m_u32Flags &= ~kLifeAsleep;
    }
  }
  CKHkZqBirdZone* zone = GetZone(zoneIndex);
  if (zone == nullptr) return;
  // Uses the live counts as they stand, so the cage's count has to be lowered before this call for
  // the freed bird to be missing from `remaining`.
  const std::uint32_t remaining = CountZoneBirds(zoneIndex, false);
  const std::uint32_t total = CountZoneBirds(zoneIndex, true);
  PC_LOG(Info, kBirdLog, "birds: freed %u of %u", total - remaining, total);
  CKZqGameManager* manager = BirdGameManager();
  auto* camera = static_cast<CKBase*>(m_pCompletionCamera);
  // Untracked zones report plain numbers; tracked ones report under their element id and may also
  // complete a cluster.
  if (zone->IsUntracked()) {
    if (manager) manager->OnBirdsFreed(remaining, total, camera);
    if (remaining > 0) return;
  } else {
    if (manager) manager->OnZoneCaptured(zone->m_ElementId, remaining, camera);
    if (remaining > 0) return;
    const std::int32_t j = FindClusterIndex(zone);
    // An empty zone does not complete its cluster by itself: the cluster must have nothing
    // remaining either. m_pCluster cannot be null here, since FindClusterIndex would have given
    // -1.
    if (j >= 0 && j < 32 && (m_u32ClusterMask & (1u << j)) && zone->m_pCluster->GetRemaining() == 0)
      m_u32CompletionBits |= 1u << j;
  }
  PC_LOG(Info, kBirdLog, "birds: zone %u emptied", zoneIndex);
  // Reached only when the zone has no birds left, because both branches return while some remain.
  zone->m_EmptiedEvents.Fire(this);
  zone->SetEmptied(true);
}

// Undoes FreeBird's waking and returns the bird to the pool. It is put to sleep before the push,
// so a bird waiting in the pool is not left awake.
void CKGrpZqBirdCage::RecycleBird(CKHkZqBird* bird) {
  if (bird == nullptr) return;
  CKCoreManager* core = g_pYellowPages ? g_pYellowPages->m_pCoreManager : nullptr;
  if (core && g_pYellowPages->m_pServiceLife) core->SetAwakeWithBundleOf(bird, false, this);
  if (!(bird->m_u32Flags & kLifeAsleep)) {
    bird->Sleep();
    bird->m_u32Flags |= kLifeAsleep;
  }
  m_Birds.Push(bird);
}

// ---- the frame ---------------------------------------------------------------------------------

void CKGrpZqBirdCage::Update(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // A rescan recomputes every zone's emptied state from the live counts, in both directions: a
  // zone with birds again stops being emptied.
  if (m_u32Flags & kFlagRescan)
    for (std::uint32_t z = m_u32ZoneCount; z-- > 0;)
      if (m_ppZones[z]) m_ppZones[z]->SetEmptied(CountZoneBirds(z, false) == 0);
  // The effect positions are gathered anew each frame, so the lists are emptied before the
  // spawner's update.
  m_Burst.m_u32Count = m_Trail.m_u32Count = m_aGlow[0].m_u32Count = m_aGlow[1].m_u32Count = 0;
  CKGrpSpawner::Update(frame);
  // The events fire once, in the frame that crosses zero: 0.02 left and a frame of 0.03 give
  // -0.01, and the outer test fails from then on.
  if (m_fEventTimer > 0.0f) {
    m_fEventTimer -= dt;
    if (m_fEventTimer <= 0.0f) m_CompletionEvents.Fire(this);
  }
  // The zone sequence: the current hero inside a sequence zone's box that still counts birds.
  // The player record has no option byte to switch it off: it runs whenever no enemy group is held.
  CKZqGameManager* manager = BirdGameManager();
  if (manager && m_pZoneSequence && m_pZoneSequence->IsKindOf(CKSekensLauncherCpnt::kTypeId) &&
      manager->m_apGroups[0] == nullptr) {
    CKBase* team = manager->m_apGroups[1];
    CKHkHero* hero = team && team->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(team)->GetCurrentHero() : nullptr;
    auto* launcher = static_cast<CKSekensLauncherCpnt*>(m_pZoneSequence);
    if (hero && hero->GetPosition()) {
      const CKVector3 p = *hero->GetPosition();
      // Only the first m_u8SequenceZoneCount zones can start the sequence, and never more than the
      // array holds.
      const std::uint32_t n = std::min<std::uint32_t>(m_u8SequenceZoneCount, m_u32ZoneCount);
      for (std::uint32_t z = n; z-- > 0;) {
        const CKHkZqBirdZone* zone = m_ppZones[z];
        if (!zone || !zone->m_pCluster || zone->m_pCluster->GetRemaining() == 0) continue;
        const CKVector3& c = zone->m_vBoxCentre;
        const CKVector3& h = zone->m_vBoxHalfSize;
        // All comparisons are strict, so a hero exactly on a face is outside and a box with a half
        // size of 0 contains nothing.
        const bool inside = c.x - h.x < p.x && p.x < c.x + h.x && c.y - h.y < p.y && p.y < c.y + h.y &&
                            c.z - h.z < p.z && p.z < c.z + h.z;
        // The busy test keeps the sequence from being launched again each frame while the hero
        // stays in the box.
        if (inside && !launcher->IsBusy(0)) launcher->Launch(0);
      }
    }
  }
  UpdateAnimatedModels(frame);
}

// Shares a small pool of animated models among the nodes nearest to the camera. It gathers
// candidates, lets models already on one of them stay, takes the rest back, hands free models to
// the candidates still without one and then advances those in use.
void CKGrpZqBirdCage::UpdateAnimatedModels(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  struct Candidate {
    CSGBranch* m_pNode;
    std::uint8_t m_u8Tag;
    float m_fDistanceSq;
  };
  constexpr std::uint32_t kMaxHeld = 64;
  Candidate held[kMaxHeld];
  // No more candidates are held than there are models to give out, and never more than the fixed
  // array takes.
  const std::uint32_t n = std::min<std::uint32_t>(m_AnimatedModels.m_u32Count, kMaxHeld);
  std::uint32_t count = 0;
  // Index of the farthest held candidate, or -1 when unknown. It is searched for only when the
  // list is full and reset after each replacement.
  std::int32_t farthest = -1;
  const CKVector3 camera = BirdCameraPosition();
  const std::uint16_t stamp = GetRenderFrameStamp();
  const auto offer = [&](CKBase* item, std::uint8_t tag) {
    if (item == nullptr || !item->IsKindOf(CSGBranch::kTypeId)) return;
    auto* node = static_cast<CSGBranch*>(item);
    // Nodes without the current render frame's stamp are passed over, so no model is spent on
    // them.
    if (node->GetFrameStamp() != stamp) return;
    const CKVector3* at = node->GetWorldPosition();
    const float d = at ? BirdDistanceSq(*at, camera) : 0.0f;
    if (count < n) {
      held[count++] = Candidate{node, tag, d};
      return;
    }
    // With no models nothing is held, and the search below would read an unset entry.
    if (n == 0) return;
    if (farthest < 0) {
      farthest = 0;
      for (std::uint32_t i = 1; i < count; ++i)
        if (held[i].m_fDistanceSq > held[farthest].m_fDistanceSq) farthest = static_cast<std::int32_t>(i);
    }
    // A nearer node replaces the farthest one. With two places holding squared distances 4 and 9,
    // an offer of 1 replaces the 9, and a later 5 is refused because 4 is now the farthest.
    if (d < held[farthest].m_fDistanceSq) {
      held[farthest] = Candidate{node, tag, d};
      farthest = -1;
    }
  };
  // The tag keeps a candidate's origin: 0 and 1 for the two model stacks, 2 for flying birds. It
  // later picks the animation and the height.
  for (std::uint8_t tag = 0; tag < 2; ++tag)
    for (std::uint32_t i = m_aModels[tag].m_u32Top; i < m_aModels[tag].m_u32Count; ++i) offer(m_aModels[tag].m_ppItems[i], tag);
  for (std::uint32_t i = m_Birds.m_u32Top; i < m_Birds.m_u32Count; ++i)
    offer(static_cast<CKHkZqBird*>(m_Birds.m_ppItems[i])->m_pNode, 2);
  // Animated models whose bird is still held keep it; the others go back.
  CSGBranch* root = BirdSceneRoot();
  // A copy of the models in use, because the pushes below change the stack while the loop is
  // running.
  CKBase* inUse[kMaxHeld];
  std::uint32_t used = 0;
  for (std::uint32_t i = m_AnimatedModels.m_u32Top; i < m_AnimatedModels.m_u32Count && used < kMaxHeld; ++i)
    inUse[used++] = m_AnimatedModels.m_ppItems[i];
  for (std::uint32_t u = 0; u < used; ++u) {
    CSGLeaf* model = BirdLeaf(inUse[u]);
    bool served = false;
    for (std::uint32_t k = 0; model && k < count; ++k) {
      if (model->GetParent() == held[k].m_pNode) {
        // Takes the served candidate out by moving the last one into its place. What is left in
        // held afterwards are the nodes that still need a model.
        held[k] = held[--count];
        served = true;
        break;
      }
    }
    if (served) continue;
    if (model) {
      model->SetFrozen(true);
      BirdReparent(model, root);
    }
    // Pushed even when it is no leaf, so the slot is not lost to the pool.
    m_AnimatedModels.Push(inUse[u]);
  }
  CAnimationDictionary* bank = m_pAnimations && m_pAnimations->IsKindOf(CAnimationDictionary::kTypeId)
                                   ? static_cast<CAnimationDictionary*>(m_pAnimations)
                                   : nullptr;
  for (std::uint32_t k = 0; k < count; ++k) {
    CSGLeaf* model = BirdLeaf(m_AnimatedModels.Pop());
    // The pool has run out; the remaining candidates go without an animated model this frame.
    if (model == nullptr) break;
    model->SetFrozen(false);
    BirdReparent(model, held[k].m_pNode);
    const std::uint8_t tag = held[k].m_u8Tag;
    if (bank && model->IsKindOf(CAnimatedNode::kTypeId)) {
      auto* animated = static_cast<CAnimatedNode*>(model);
      // Flying birds use animation 1 and caged ones animation 0. The model's own animation time is
      // passed on, so the new animation does not start from the beginning.
      if (GfxAnimation* anim = bank->GetAnimation(tag == 2 ? 1 : 0, 0)) animated->PlayAnimation(anim, animated->GetAnimationTime());
    }
    // Models of tags 0 and 1 get their stack's height from m_afVolumeHeight; a flying bird's model
    // gets no offset.
    const CKVector3 local(0.0f, tag == 2 ? 0.0f : m_afVolumeHeight[tag], 0.0f);
    game::PlaceNode(model, local);
  }
  // Runs after the handing out, so models given away in this frame are advanced too. Free models
  // stay frozen and cost nothing here.
  for (std::uint32_t i = m_AnimatedModels.m_u32Top; i < m_AnimatedModels.m_u32Count; ++i) {
    CSGLeaf* model = BirdLeaf(m_AnimatedModels.m_ppItems[i]);
    if (model == nullptr) continue;
    model->SetFrozen(false);
    if (model->IsKindOf(CAnimatedNode::kTypeId)) static_cast<CAnimatedNode*>(model)->AdvanceAnimationTime(dt);
  }
}

// ---- sounds, effects and feathers ----------------------------------------------------------------

void CKGrpZqBirdCage::PlayReleaseSound(const CKVector3& position) {
  // Sound 0 is the release; PlayChirp draws from sounds 1 to 3.
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(0) : nullptr;
  if (sound == nullptr) return;
  sound->SetPosition(position);
  sound->m_fPitchSpread = m_fReleaseSoundSpread;
  sound->Play(0.0f);
}

void CKGrpZqBirdCage::PlayChirp(const CKVector3& position) {
  // Maps a draw of 0 to 32767 onto 1, 2 or 3 in nearly equal parts: 10922 * 3 / 32768 is 0 and
  // gives 1, 10923 gives 2 and 32767 gives 3.
  const std::uint32_t index = static_cast<std::uint32_t>(RandomInt()) * 3u / 32768u + 1u;
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr;
  if (sound == nullptr) return;
  sound->SetPosition(position);
  sound->m_fPitchSpread = m_fChirpPitchSpread;
  sound->Play(0.0f);
}

void CKGrpZqBirdCage::AddPosition(EffectPositions* list, const CKVector3& position) {
  // The flags are raised only for a point that was really added; one that finds the list full is
  // dropped.
  if (!list->Add(position)) return;
  list->m_bChanged = true;
  list->m_bEmit = true;
}

void CKGrpZqBirdCage::AddGlowPosition(const CKVector3& position) {
  // The first effect is required: without it no glow is recorded, even when the second exists.
  if (m_apGlowEffects[0] == nullptr) return;
  // The second effect's list is filled first, and the first one's takes what no longer fits.
  if (m_apGlowEffects[1] && m_aGlow[1].m_u32Count < kEffectPositions)
    AddPosition(&m_aGlow[1], position);
  else
    AddPosition(&m_aGlow[0], position);
}

void CKGrpZqBirdCage::LaunchFeathers(const CKVector3& position, const CKVector3& direction) {
  CKProjectileType* type = m_pFeatherLauncher ? m_pFeatherLauncher->GetProjectileType() : nullptr;
  if (type == nullptr) return;
  for (std::uint32_t i = 0; i < m_u8FeatherCount; ++i) {
    CKVector3 d;
    // A given direction keeps its horizontal part and always rises: (1, 0, 0) becomes (1, 0.5, 0),
    // normalized to about (0.894, 0.447, 0). All feathers of the call then share it.
    if (!game::IsZero(direction)) {
      d = game::Normalized(CKVector3(direction.x, 0.5f, direction.z));
    } else {
      // Without a direction each feather gets its own. A draw of 0 gives 2 and a draw of 32767
      // gives -2, so x and z spread evenly around 0 while y stays at 1.
      const float x = (1.0f - static_cast<float>(RandomInt()) * 2.0f / 32767.0f) * 2.0f;
      const float z = (1.0f - static_cast<float>(RandomInt()) * 2.0f / 32767.0f) * 2.0f;
      d = game::Normalized(CKVector3(x, 1.0f, z));
    }
    type->Launch(position, d, m_fFeatherSpeed, nullptr, nullptr);
  }
}
