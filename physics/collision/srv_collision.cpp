/*
 * Keeps the collision service alive from start-up to shutdown and answers its ground probes and
 * ray casts. Init points the edge buffer at the scratch block and fills the entry table from a
 * pool of projectile spheres; Load then builds a level's volume groups, owners and pairs, and
 * ReleaseData drops them before a reload, after a failed load and on destruction. The queries
 * narrow by box from active sectors to clusters to meshes. Ray casts and edge gathers also share a
 * query stamp, so a mesh listed in several clusters is asked once per stamp.
 */
#include "physics/collision/srv_collision.h"

#include <new>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "core/objects/game_loop.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "core/world/level.h"
#include "core/world/mesh_kluster.h"
#include "core/world/sector.h"
#include "physics/collision/collision_map.h"
#include "physics/collision/detail/query_walk.h"
#include "physics/navigation/srv_path_finding.h"
#include "physics/bodies/px_base.h"
#include "physics/navigation/srv_network.h"
#include "render/renderer.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"

// Holds pointers into the service's own arrays and owns nothing. SetPools fills it, ReleaseData
// clears the group pointer when the groups are freed, and the destructor empties it.
CKCollisionPools g_CollisionPools;

namespace {

using collision_walk::AsGround;
using collision_walk::AsMesh;
using collision_walk::CurrentLevel;
using collision_walk::ForEachCluster;

constexpr const char* kServiceLog = "collision";
// Stands for a null link in the level and save records. It cannot clash with a real index: a
// 16-bit count is at most 65535, so the highest index is 65534.
constexpr std::uint16_t kNoIndex = 0xFFFF;
// Bytes of one pair in the level record.
constexpr std::int64_t kPairRecordBytes = 2 + 4 + 4 + 2 + 2 + 1 + 2 + 2 + 2;

static_assert(kGroundEdgeLimit * sizeof(CKGroundEdge) <= kScratchBlockSize,
              "the edge buffer lives in the scratch block");

// The borders count as inside, so a point exactly on the seam of two boxes is held by both.
bool HoldsXZ(const CKBox& box, const CKVector3& p) {
  return p.x >= box.min.x && p.x <= box.max.x && p.z >= box.min.z && p.z <= box.max.z;
}

// Null means either a count of zero or a failed allocation, so callers must test the count as
// well. The records are built in place with their default values, and ReleaseData later frees the
// memory without running destructors.
template <class T>
T* AllocRecords(std::uint16_t count) {
  if (count == 0) return nullptr;
  T* records = static_cast<T*>(AllocMemory(sizeof(T) * count));
  if (records)
    for (std::uint16_t i = 0; i < count; ++i) new (records + i) T();
  return records;
}

// Turns a pair pointer into the index that pairAt in Load turns back. A null pointer, or one
// outside the array, becomes kNoIndex.
std::uint16_t IndexOf(const CKVolumePair* pair, const CKVolumePair* pairs, std::uint16_t count) {
  if (!pair || !pairs || pair < pairs || pair >= pairs + count) return kNoIndex;
  return static_cast<std::uint16_t>(pair - pairs);
}

}  // namespace

CKSrvCollision::CKSrvCollision() {
  m_u32UpdateKey = kUpdateKey;
  // The sentinel stands in for "no owner touched", so the pointer is valid before any owner
  // exists.
  m_pTouched = &m_Sentinel;
  if (g_pYellowPages) g_pYellowPages->m_pSrvCollision = this;
}

CKSrvCollision::~CKSrvCollision() {
  ReleaseData();
  if (m_pMap) {
    // The renderer must let go of the map before it is destroyed, or it would keep a dangling
    // pointer.
    if (CRenderer* renderer = GetRenderer()) renderer->RemoveRenderable(m_pMap);
    m_pMap->DeletingDestructor(kDeleteFree);
    m_pMap = nullptr;
  }
  // Cleared only while it still names this instance; another service may have registered itself
  // since, and its entry must survive. The pools below are guarded in the same way.
  if (g_pYellowPages && g_pYellowPages->m_pSrvCollision == this) g_pYellowPages->m_pSrvCollision = nullptr;
  if (g_CollisionPools.m_pEntries == m_aEntries) g_CollisionPools = CKCollisionPools{};
}

CKSrvCollision* CKSrvCollision::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvCollision : nullptr;
  // The slot holds the general service type, so the kind is checked before the downcast. The
  // result is null without a registered service, and callers must allow for that.
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvCollision*>(service) : nullptr;
}

// Must run again whenever m_pGroups is reallocated, which is why both Init and Load call it. The
// other three pointers name members of the service and stay the same for its lifetime.
void CKSrvCollision::SetPools() {
  g_CollisionPools.m_pFrameLength = &m_fFrameLength;
  g_CollisionPools.m_pContacts = m_aContacts;
  g_CollisionPools.m_pEntries = m_aEntries;
  g_CollisionPools.m_pGroups = m_pGroups;
}

// Returns 1 on success and 0 when there are no projectile spheres, which is also the outcome
// without a class registry. Spheres left from an earlier Init are reused, and the entry table is
// rebuilt over them in pool order.
std::int32_t CKSrvCollision::Init() {
  FillPairTestTable(m_apfnPairTests);
  m_u32ChangeFlags = 0;
  m_u16QueryStamp = 0;
  m_u16EdgeCount = 0;
  m_u8EntriesInUse = m_u8EntriesReported = 0;
  m_u16GroupsReported = 0;
  m_pActivePairs = m_pInactivePairs = nullptr;
  m_Sentinel = CKVolumeOwner{};
  m_pTouched = &m_Sentinel;
  // The edge buffer is borrowed from the global scratch block, so neither Shutdown nor ReleaseData
  // frees it. If the block is null, the edge queries find m_pEdges null and report no contact.
  m_pEdges = static_cast<CKGroundEdge*>(g_pScratchBlock);
  const CKClassRegistry* registry = g_pYellowPages ? g_pYellowPages->m_pClassRegistry : nullptr;
  if (!m_pSpheres && registry) {
    CKBase* array = registry->CreateArray(CKDynBSphereProjectile::kFamily, CKDynBSphereProjectile::kClassId,
                                          kSphereCount, &m_u16SphereStride);
    m_pSpheres = static_cast<CKDynBSphereProjectile*>(array);
  }
  if (!m_pSpheres) {
    PC_LOG(Error, kServiceLog, "the %u projectile spheres could not be created", kSphereCount);
    return 0;
  }
  // The registry reports the distance between spheres in bytes, so the array is stepped as bytes
  // rather than by sizeof. With a stride of 400, for example, entry 2 names the sphere 800 bytes
  // in.
  unsigned char* first = reinterpret_cast<unsigned char*>(m_pSpheres);
  for (std::uint32_t i = 0; i < kSphereCount; ++i)
    m_aEntries[i] = {nullptr, reinterpret_cast<CKDynBSphereProjectile*>(first + i * m_u16SphereStride)};
  SetPools();
  return 1;
}

void CKSrvCollision::Shutdown() {
  if (m_pSpheres) {
    // Each sphere releases its data while the array still exists; the entries are cleared only
    // after the array is destroyed, so none of them keeps a pointer into it.
    for (CKProjectileEntry& entry : m_aEntries)
      if (entry.m_pSphere) entry.m_pSphere->ReleaseData();
    if (const CKClassRegistry* registry = g_pYellowPages ? g_pYellowPages->m_pClassRegistry : nullptr)
      registry->DestroyArray(m_pSpheres);
    m_pSpheres = nullptr;
    for (CKProjectileEntry& entry : m_aEntries) entry = CKProjectileEntry{};
  }
  m_pTouched = nullptr;
}

// Drops everything that belongs to a level and keeps the sphere pool and the entries' sphere
// pointers. It can be called repeatedly and on a half-loaded level, because the pointers and
// counts are zeroed together.
void CKSrvCollision::ReleaseData() {
  for (CKProjectileEntry& entry : m_aEntries) entry.m_pReports = nullptr;
  // Load sets m_u16GroupCount only once the allocation has succeeded, so a nonzero count means
  // m_pGroups is valid here. The loop has to come before the array is freed.
  for (std::uint16_t i = 0; i < m_u16GroupCount; ++i) m_pGroups[i].m_pReports = nullptr;
  FreeMemory(m_pGroups);
  FreeMemory(m_pPairs);
  FreeMemory(m_pOwners);
  m_pGroups = nullptr;
  m_pPairs = nullptr;
  m_pOwners = nullptr;
  m_u16GroupCount = m_u16PairCount = m_u16OwnerCount = 0;
  m_pActivePairs = m_pInactivePairs = nullptr;
  m_u16PairContacts = m_u16ProjectileContacts = 0;  // their volumes may go with the level
  m_Sentinel.m_pReports = nullptr;
  // The touched owner could lie in the array just freed, so the pointer returns to the sentinel.
  // After Shutdown it is null and stays null.
  if (m_pTouched) m_pTouched = &m_Sentinel;
  m_u8EntriesReported = 0;
  m_u16GroupsReported = 0;
  // The listed volumes may have gone with the level: the list is forgotten, not walked.
  m_u32SelfReportingCount = 0;
  m_bMalformedLogged = false;
  // Only the group pointer goes stale here; the entries and contacts are members of the service
  // and remain valid between levels.
  if (g_CollisionPools.m_pEntries == m_aEntries) g_CollisionPools.m_pGroups = nullptr;
}

void CKSrvCollision::OnOwnerActivated(std::uint32_t sector) {
  // The counts serve the debug log alone, so the cluster walk is skipped when that level is off.
  if (!os::LogEnabled(os::LogLevel::Debug, kServiceLog)) return;
  CKLevel* level = CurrentLevel();
  CKSector* owner = level ? level->GetSector(static_cast<std::int32_t>(sector)) : nullptr;
  if (!owner) return;
  std::uint32_t grounds = 0, walls = 0, others = 0;
  ForEachCluster(owner->GetFirstCluster(), [&](CKMeshKluster* cluster) {
    grounds += cluster->m_u16CountA;
    walls += cluster->m_u16CountB;
    others += cluster->m_u16CountC;
    return false;
  });
  PC_LOG(Debug, kServiceLog, "sector %u has %u grounds, %u walls, %u other meshes", sector, grounds, walls, others);
}

void CKSrvCollision::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  CRenderer* renderer = GetRenderer();
  if (!renderer || !os::LogEnabled(os::LogLevel::Debug, kServiceLog)) return;
  // Created on the first play start with debug logging on, then kept: OnStop only takes it out of
  // the renderer, and the destructor destroys it.
  if (!m_pMap) m_pMap = new CKCollisionMap();
  renderer->AddRenderable(m_pMap);
}

bool CKSrvCollision::OnStop() {
  if (CRenderer* renderer = GetRenderer(); renderer && m_pMap) renderer->RemoveRenderable(m_pMap);
  return true;
}

// The index is a position in the entry table, which after a Load need not match the order of the
// sphere pool. On failure *out is left untouched.
bool CKSrvCollision::Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) {
  if (family != CKDynBSphereProjectile::kFamily || classId != CKDynBSphereProjectile::kClassId || !out ||
      index >= kSphereCount || !m_aEntries[index].m_pSphere)
    return false;
  *out = m_aEntries[index].m_pSphere;
  return true;
}

std::int32_t CKSrvCollision::Reset(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKSavingManager* saving = g_pYellowPages ? g_pYellowPages->m_pSavingManager : nullptr)
    saving->RegisterForSave(this, 0);
  for (CKProjectileEntry& entry : m_aEntries)
    if (entry.m_pSphere) entry.m_pSphere->Reset(kModeLevel);
  return 1;
}

// Every failure in Load ends here, so a damaged record leaves no groups, owners or pairs behind
// rather than a partial set. The false it returns becomes Load's result 0.
bool CKSrvCollision::FailLoad(CKStream* stream, const char* what) {
  PC_LOG(Error, kServiceLog, "collision service record: %s at offset %d; the level's volume pairs are not loaded", what,
         stream->Tell());
  ReleaseData();
  return false;
}

// The level layout only: a save record (which lacks the owners and pairs) never reaches it.
std::int32_t CKSrvCollision::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The previous level's arrays go first, since the allocations below overwrite their pointers.
  ReleaseData();
  std::uint16_t groups = 0;
  std::uint8_t inUse = 0;
  if (!stream->ReadValue(&groups) || !stream->ReadValue(&inUse)) return FailLoad(stream, "record cut off");
  if (inUse > kSphereCount) return FailLoad(stream, "more projectile entries in use than spheres");
  // Checks the counts against the bytes left before anything is allocated: four bytes for each
  // sphere reference and at least one, the member count, for each group.
  if (4ll * kSphereCount + groups > stream->GetRemaining()) return FailLoad(stream, "counts beyond the record");
  for (std::uint32_t i = 0; i < kSphereCount; ++i) {
    CKDynBSphereProjectile* sphere = nullptr;
    stream->ReadObjectRef(&sphere);
    CKProjectileEntry& entry = m_aEntries[i];
    entry.m_pReports = nullptr;
    // An entry always names a sphere: one the record does not resolve keeps the pool's.
    if (sphere) entry.m_pSphere = sphere;
  }
  m_u8EntriesInUse = inUse;
  m_pGroups = AllocRecords<CKVolumeGroup>(groups);
  if (groups && !m_pGroups) return FailLoad(stream, "no memory for the volume groups");
  m_u16GroupCount = groups;
  for (std::uint16_t g = 0; g < groups; ++g) {
    std::uint8_t members = 0;
    if (!stream->ReadValue(&members)) return FailLoad(stream, "group cut off");
    // The members are written into a fixed array, so the limit has to be tested before the loop.
    // The group's own count is set only after its members are read.
    if (members > CKVolumeGroup::kMaxMembers) return FailLoad(stream, "a group of more than 16 members");
    if (4ll * members > stream->GetRemaining()) return FailLoad(stream, "group cut off");
    for (std::uint8_t m = 0; m < members; ++m) stream->ReadObjectRef(&m_pGroups[g].m_apMembers[m]);
    m_pGroups[g].m_u8Count = members;
  }
  std::uint16_t owners = 0, pairs = 0;
  if (!stream->ReadValue(&owners) || !stream->ReadValue(&pairs)) return FailLoad(stream, "record cut off");
  // Four bytes for each owner, 21 for each pair and four for the two list heads. Two owners and
  // three pairs need 8 + 63 + 4 = 75 bytes; with fewer left, the load fails before allocating.
  if (4ll * owners + kPairRecordBytes * pairs + 4 > stream->GetRemaining())
    return FailLoad(stream, "counts beyond the record");
  m_pOwners = AllocRecords<CKVolumeOwner>(owners);
  m_pPairs = AllocRecords<CKVolumePair>(pairs);
  if ((owners && !m_pOwners) || (pairs && !m_pPairs)) return FailLoad(stream, "no memory for the pairs");
  m_u16OwnerCount = owners;
  m_u16PairCount = pairs;
  for (std::uint16_t o = 0; o < owners; ++o) stream->ReadObjectRef(&m_pOwners[o].m_pObject);
  // Turns a stored index into a pointer and answers false when it is out of range. With ten pairs,
  // 9 gives the last pair, 10 fails the load and 0xFFFF gives null. A link may point forward to a
  // pair not yet read, because the whole array is already allocated.
  const auto pairAt = [&](std::uint16_t index, CKVolumePair** out) {
    if (index == kNoIndex) {
      *out = nullptr;
      return true;
    }
    if (index >= pairs) return false;
    *out = &m_pPairs[index];
    return true;
  };
  for (std::uint16_t p = 0; p < pairs; ++p) {
    CKVolumePair& pair = m_pPairs[p];
    std::uint16_t hit = 0, miss = 0, back = 0;
    if (!stream->ReadValue(&pair.m_u16Flags)) return FailLoad(stream, "pair cut off");
    stream->ReadObjectRef(&pair.m_pFirst);
    stream->ReadObjectRef(&pair.m_pSecond);
    if (!stream->ReadValue(&pair.m_u16FirstOwner) || !stream->ReadValue(&pair.m_u16SecondOwner) ||
        !stream->ReadValue(&pair.m_u8Priority) || !stream->ReadValue(&hit) || !stream->ReadValue(&miss) ||
        !stream->ReadValue(&back))
      return FailLoad(stream, "pair cut off");
    // Owners stay as indices into m_pOwners, so they are range-checked here, once, with 0xFFFF
    // allowed for a side without an owner.
    for (const std::uint16_t owner : {pair.m_u16FirstOwner, pair.m_u16SecondOwner})
      if (owner != kNoIndex && owner >= owners) return FailLoad(stream, "a pair names an owner beyond the list");
    if (!pairAt(hit, &pair.m_pHit) || !pairAt(miss, &pair.m_pMiss) || !pairAt(back, &pair.m_pBack))
      return FailLoad(stream, "a pair links beyond the pair list");
  }
  std::uint16_t inactive = 0, active = 0;
  if (!stream->ReadValue(&inactive) || !stream->ReadValue(&active)) return FailLoad(stream, "record cut off");
  if (!pairAt(inactive, &m_pInactivePairs) || !pairAt(active, &m_pActivePairs))
    return FailLoad(stream, "a list head beyond the pair list");
  // Comes after the loop and the list heads because the lists can be followed only once every link
  // is set.
  MarkListedPairs();
  m_u32ChangeFlags = 0;
  SetPools();
  m_u32ChangeFlags = 0x3;  // the first update checks every pair against its volumes
  return 1;
}

std::int32_t CKSrvCollision::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->WriteValue(m_u16GroupCount);
  // Transient spheres in use are not saved as in use: each is moved behind the range.
  CKProjectileEntry copy[kSphereCount];
  // The reordering is done on a copy, so saving leaves the live entry table and its in-use count
  // as they are.
  for (std::uint32_t i = 0; i < kSphereCount; ++i) copy[i] = m_aEntries[i];
  std::uint32_t inUse = m_u8EntriesInUse;
  // Walks backwards so that the entry swapped in from the end of the range has already been
  // checked. With A, B, C in use and only B transient, C is kept, B changes places with C and the
  // count drops to 2, then A is kept: the record holds A, C, B with two in use. All the spheres
  // are still written.
  for (std::uint32_t i = inUse; i > 0; --i) {
    const CKDynBSphereProjectile* sphere = copy[i - 1].m_pSphere;
    if (sphere && (sphere->m_u8VolumeFlags & kVolumeTransient)) {
      const CKProjectileEntry moved = copy[i - 1];
      copy[i - 1] = copy[inUse - 1];
      copy[inUse - 1] = moved;
      --inUse;
    }
  }
  stream->WriteValue(static_cast<std::uint8_t>(inUse));
  for (const CKProjectileEntry& entry : copy) stream->WriteObjectRef(entry.m_pSphere);
  for (std::uint16_t g = 0; g < m_u16GroupCount; ++g) {
    stream->WriteValue(m_pGroups[g].m_u8Count);
    for (std::uint8_t m = 0; m < m_pGroups[g].m_u8Count; ++m) stream->WriteObjectRef(m_pGroups[g].m_apMembers[m]);
  }
  stream->WriteValue(m_u16OwnerCount);
  stream->WriteValue(m_u16PairCount);
  // Only the heads of the two pair lists are saved, as indices into m_pPairs; an empty list is
  // written as 0xFFFF.
  stream->WriteValue(IndexOf(m_pInactivePairs, m_pPairs, m_u16PairCount));
  stream->WriteValue(IndexOf(m_pActivePairs, m_pPairs, m_u16PairCount));
  return 1;
}

// ---- queries ---------------------------------------------------------------------------------

void CKSrvCollision::ResetQueryStamps() {
  // Walks the complete A, B and C lists of each active sector's clusters and sets the stamps to 0,
  // a value NextQueryStamp never hands out, so that these meshes count as not yet asked.
  CKLevel* level = CurrentLevel();
  if (!level) return;
  for (CKSector* sector = level->NextActiveSector(nullptr); sector; sector = level->NextActiveSector(sector)) {
    ForEachCluster(sector->GetFirstCluster(), [](CKMeshKluster* cluster) {
      for (auto [list, count] : {std::pair{cluster->m_ppA, cluster->m_u16CountA},
                                 std::pair{cluster->m_ppB, cluster->m_u16CountB},
                                 std::pair{cluster->m_ppC, cluster->m_u16CountC}})
        for (std::uint16_t i = 0; i < count; ++i)
          if (CKCollisionObject* mesh = AsMesh(list[i])) mesh->m_u16QueryStamp = 0;
      return false;
    });
  }
}

// Starts a new query: a mesh carrying the current stamp has already been asked. Stamps run from 1
// to 0xFFFE; the call after 0xFFFE clears the old marks and begins again at 1, since a mark left
// from the previous round could otherwise match a new query and hide its mesh. A long edge gather
// takes a fresh stamp for each piece, so one ground can contribute to several pieces.
void CKSrvCollision::NextQueryStamp() {
  if (m_u16QueryStamp >= 0xFFFE) {
    m_u16QueryStamp = 1;
    ResetQueryStamps();
  } else {
    ++m_u16QueryStamp;
  }
}

// Each contact is input as well as output: its ground and sector from the previous call let
// FindGroundInZone try the remembered triangle first. Contacts and points are matched by index, so
// both arrays need count elements.
void CKSrvCollision::FindGround(const CKGroundProbe* probe, CKGroundContact* contacts, const CKVector3* points,
                               std::int32_t count) {
  CKLevel* level = CurrentLevel();
  for (std::int32_t i = 0; i < count; ++i) {
    CKGroundContact& contact = contacts[i];
    const CKVector3& p = points[i];
    // The remembered ground belongs to a sector that is no longer loaded, so it is forgotten
    // before its pointer can be compared with a current ground.
    if (!level || !level->IsSectorLoaded(contact.m_u8Sector)) contact.Reset();
    bool found = false;
    for (CKSector* sector = level ? level->NextActiveSector(nullptr) : nullptr; sector && !found;
         sector = level->NextActiveSector(sector)) {
      if (!sector->GetBox().Contains(&p)) continue;
      if (FindGroundInZone(sector->GetFirstCluster(), probe, &contact, &p)) {
        contact.m_u8Sector = static_cast<std::uint8_t>(sector->GetNumber());
        found = true;
      }
    }
    // A miss changes only the state, so callers must look at it before using the other fields.
    if (!found) contact.m_u32State = kGroundNone;
  }
}

// Takes the first ground that answers, in cluster and list order, without comparing heights
// between grounds.
bool CKSrvCollision::FindGroundInZone(CKMeshKluster* first, const CKGroundProbe* probe, CKGroundContact* contact,
                                      const CKVector3* point) {
  const CKVector3& p = *point;
  const float far = probe->m_fFarHeight;
  bool found = false;
  ForEachCluster(first, [&](CKMeshKluster* cluster) {
    // Only the lower side is limited by height. With a far height of 2 and a box bottom at 5, a
    // point at y 3 still passes and one at 2.9 does not; a point far above the box passes, because
    // the ground may lie well below it.
    if (!HoldsXZ(cluster->m_Box, p) || !(cluster->m_Box.min.y - far <= p.y)) return false;
    for (std::uint16_t i = 0; i < cluster->GetVisibleCount(); ++i) {
      CGround* ground = AsGround(cluster->GetVisible(i));
      if (!ground) continue;
      const CKBox& box = ground->GetBox();
      if (!HoldsXZ(box, p) || !(box.min.y - far <= p.y) || !(ground->m_u16Flags & kCollisionActive) ||
          !probe->m_Filter.Passes(ground->m_u16Flags))
        continue;
      // A point that moves little often stays on the same triangle, so that one is tried before
      // the full search of the same ground.
      if (contact->m_pGround == ground && ground->FindGroundAtCachedTriangle(probe, contact, point)) return found = true;
      if (ground->FindGroundBelow(probe, contact, point)) return found = true;
    }
    return false;
  });
  return found;
}

// Asks the meshes chosen by the mask: bit 0 for the grounds, bit 1 for the B list, bit 2 for the C
// list, so 5 means grounds and C. NextQueryStamp must have run first. All meshes write into the
// same hit record, and the result tells whether any of them reported a hit.
bool CKSrvCollision::TestCluster(CKMeshKluster* cluster, const CKCollisionRay* ray, CKRayHit* hit, std::uint32_t mask,
                                 bool cull, const CKCollisionFilter* filter) {
  bool any = false;
  const auto ask = [&](CKMeshKlusterItem* item, bool grounds) {
    CKCollisionObject* mesh = AsMesh(item);
    if (!mesh || mesh->m_u16QueryStamp == m_u16QueryStamp) return;
    // The active bit and the filter apply to grounds only; B and C meshes are asked whatever their
    // flags. A null filter admits every active ground.
    if (grounds && (!(mesh->m_u16Flags & kCollisionActive) || (filter && !filter->Passes(mesh->m_u16Flags)))) return;
    mesh->m_u16QueryStamp = m_u16QueryStamp;
    if (mesh->IntersectRay(ray, hit, cull ? 1 : 0)) any = true;
  };
  if (mask & 1)
    for (std::uint16_t i = 0; i < cluster->GetVisibleCount(); ++i) ask(cluster->GetVisible(i), true);
  if (mask & 2)
    for (std::uint16_t i = 0; i < cluster->m_u16CountB; ++i) ask(cluster->m_ppB[i], false);
  if (mask & 4)
    for (std::uint16_t i = 0; i < cluster->m_u16CountC; ++i) ask(cluster->m_ppC[i], false);
  return any;
}

// Works in two passes. The cluster holding the ray's origin is asked first, and a hit there ends
// the query; otherwise every other cluster whose box the segment meets is asked. An origin outside
// all active clusters gives no hit, even if the ray would enter one later.
bool CKSrvCollision::RayCast(const CKCollisionRay* ray, CKRayHit* hit, std::uint32_t mask, bool cull,
                             const CKCollisionFilter* filter) {
  NextQueryStamp();
  hit->Reset();
  CKLevel* level = CurrentLevel();
  if (!level) return false;
  CKMeshKluster* origin = nullptr;
  CKSector* originSector = nullptr;
  // A sector whose box holds the origin may have no cluster around it, so the search goes on
  // through the remaining sectors until one is found.
  for (CKSector* sector = level->NextActiveSector(nullptr); sector && !origin; sector = level->NextActiveSector(sector)) {
    if (!sector->GetBox().Contains(&ray->m_vOrigin)) continue;
    ForEachCluster(sector->GetFirstCluster(), [&](CKMeshKluster* cluster) {
      if (!cluster->m_Box.Contains(&ray->m_vOrigin)) return false;
      origin = cluster;
      originSector = sector;
      return true;
    });
  }
  if (!origin) return false;
  if (TestCluster(origin, ray, hit, mask, cull, filter)) {
    hit->m_u8Sector = static_cast<std::uint8_t>(originSector->GetNumber());
    return true;
  }
  const CKSegment3 segment{ray->m_vOrigin, ray->m_vMotion};
  bool any = false;
  for (CKSector* sector = level->NextActiveSector(nullptr); sector; sector = level->NextActiveSector(sector)) {
    if (!SegmentIntersectsBox(&sector->GetBox(), &segment)) continue;
    bool nearer = false;
    ForEachCluster(sector->GetFirstCluster(), [&](CKMeshKluster* cluster) {
      // The origin's cluster has had its turn. Meshes it shares with other clusters still carry
      // this query's stamp, so TestCluster passes them over as well.
      if (cluster != origin && SegmentIntersectsBox(&cluster->m_Box, &segment) &&
          TestCluster(cluster, ray, hit, mask, cull, filter))
        nearer = true;
      return false;
    });
    if (nearer) {
      // Each later sector that reports a hit overwrites the number, so it ends up naming the last
      // one that did.
      hit->m_u8Sector = static_cast<std::uint8_t>(sector->GetNumber());
      any = true;
    }
  }
  return any;
}

void RegisterPhysicsClasses() {
  RegisterCollisionObjectClasses();
  RegisterClass<CKSrvCollision>(1, "CKSrvCollision");
  RegisterNavigationClasses();
  RegisterClass<CKSrvPathFinding>(1, "CKSrvPathFinding");
  RegisterPxBodyClasses();
  RegisterNetworkClasses();
}
