#pragma once
// CKSrvCollision: the collision service (directory entry 22). It owns the
// level's volume pairs, groups and owners as the level record gives them, the
// pool of 50 projectile spheres, and answers the world queries against the
// collision meshes of the present sectors (ground under points, first mesh a
// segment hits).
//
// Threading: main thread only. The query stamp and the meshes' stamps are
// shared by every stamped query, so queries never run concurrently.

#include <cstdint>

#include "core/objects/manager.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"

class CKBoundingVolume;
class CKDynBSphereProjectile;
class CKMeshKluster;
class CKSector;
class CKLevel;
struct CKVolumeContact;
struct CKVolumePairReport;
struct CKProjectileContactReport;

struct CKVolumePair {
  // Flag bits 0-1: kind.
  static constexpr std::uint16_t kKindMask = 0x3;
  static constexpr std::uint16_t kKindPlain = 0, kKindGroupHead = 1, kKindMember = 2;
  static constexpr std::uint16_t kEnableMask = 0xC;  // bits 2-3
  static constexpr std::uint16_t kInActiveList = 0x10;
  static constexpr std::uint8_t kNoContact = 201;

  CKBoundingVolume* m_pFirst = nullptr;
  CKBoundingVolume* m_pSecond = nullptr;
  std::uint16_t m_u16FirstOwner = 0xFFFF;
  std::uint16_t m_u16SecondOwner = 0xFFFF;
  CKVolumePair* m_pHit = nullptr;   // next pair when the test succeeds (a group head: its first member)
  CKVolumePair* m_pMiss = nullptr;  // next pair when it fails (a group head: past its members)
  CKVolumePair* m_pBack = nullptr;  // a member: its group head; a top-level pair: the head that misses to it
  std::uint16_t m_u16Flags = 0;
  std::uint8_t m_u8Contact = kNoContact;
  std::uint8_t m_u8Priority = 0;
};

struct CKVolumeOwner {
  CKVolumePairReport* m_pReports = nullptr;
  CKObject* m_pObject = nullptr;
  CKVolumeOwner* m_pNextTouched = nullptr;
};

struct CKVolumeGroup {
  static constexpr std::uint8_t kMaxMembers = 16;
  CKProjectileContactReport* m_pReports = nullptr;
  CKBoundingVolume* m_apMembers[kMaxMembers] = {};
  std::uint8_t m_u8Count = 0;
};

struct CKProjectileEntry {
  CKProjectileContactReport* m_pReports = nullptr;
  CKDynBSphereProjectile* m_pSphere = nullptr;
};

// Where the report objects and the pair tests reach the current service's pools.
struct CKCollisionPools {
  float* m_pFrameLength = nullptr;
  CKVolumeContact* m_pContacts = nullptr;
  CKProjectileEntry* m_pEntries = nullptr;
  CKVolumeGroup* m_pGroups = nullptr;
};
extern CKCollisionPools g_CollisionPools;

class CKSrvCollision : public CKService {
  K_CLASS(CKSrvCollision, CKService, kFamilyService, 2)
 public:
  static constexpr std::uint32_t kSphereCount = 50;
  static constexpr std::uint32_t kUpdateKey = 210;

  CKSrvCollision();
  ~CKSrvCollision() override;

  void ReleaseData() override;
  bool Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Init() override;
  void Shutdown() override;
  // Logs (debug, category "collision") what the activated sector's clusters hold.
  void OnOwnerActivated(std::uint32_t sector) override;

  // The service of the directory, or null.
  static CKSrvCollision* Get();

  // Contact i for point i.
  void FindGround(const CKGroundProbe* probe, CKGroundContact* contacts, const CKVector3* points, std::int32_t count);
  bool FindGroundInZone(CKMeshKluster* first, const CKGroundProbe* probe, CKGroundContact* contact,
                        const CKVector3* point);
  // Mask bit 0: active ground lists, bit 1: wall lists, bit 2: third lists.
  bool RayCast(const CKCollisionRay* ray, CKRayHit* hit, std::uint32_t mask, bool cull,
               const CKCollisionFilter* filter);
  void ResetQueryStamps();
  void NextQueryStamp();

  CKDynBSphereProjectile* GetSphere(std::uint32_t i) const { return i < kSphereCount ? m_aEntries[i].m_pSphere : nullptr; }
  std::uint16_t GetQueryStamp() const { return m_u16QueryStamp; }
  CKGroundEdge* GetEdgeBuffer() const { return m_pEdges; }

  std::uint32_t m_u32ChangeFlags = 0;  // bit 0 a volume was activated, bit 1 deactivated
  std::uint16_t m_u16QueryStamp = 0;
  CKGroundEdge* m_pEdges = nullptr;  // the engine's scratch block
  std::uint16_t m_u16EdgeCount = 0;
  CKDynBSphereProjectile* m_pSpheres = nullptr;  // the registry-made array (element stride below)
  std::uint16_t m_u16SphereStride = 0;
  CKProjectileEntry m_aEntries[kSphereCount];
  CKVolumeGroup* m_pGroups = nullptr;
  std::uint16_t m_u16GroupCount = 0;
  std::uint8_t m_u8EntriesInUse = 0;
  std::uint8_t m_u8EntriesReported = 0;
  std::uint16_t m_u16GroupsReported = 0;
  CKVolumePair* m_pActivePairs = nullptr;
  CKVolumePair* m_pInactivePairs = nullptr;
  CKVolumeOwner* m_pTouched = nullptr;  // ends in m_Sentinel
  CKVolumeOwner m_Sentinel;
  CKVolumePair* m_pPairs = nullptr;
  CKVolumeOwner* m_pOwners = nullptr;
  std::uint16_t m_u16PairCount = 0;
  std::uint16_t m_u16OwnerCount = 0;
  float m_fFrameLength = 0.0f;

 private:
  bool FailLoad(CKStream* stream, const char* what);
  void SetPools();
  // The mesh lists of a cluster chosen by the mask; answers true on a nearer hit.
  bool TestCluster(CKMeshKluster* cluster, const CKCollisionRay* ray, CKRayHit* hit, std::uint32_t mask, bool cull,
                   const CKCollisionFilter* filter);
};

void RegisterPhysicsClasses();
