#pragma once
// CKSrvCollision: the collision service (directory entry 22). It owns the
// level's volume pairs, groups and owners as the level record gives them, the
// pool of 50 projectile spheres, and answers the world queries against the
// collision meshes of the present sectors (ground under points, first mesh a
// segment hits).
//
// Each running frame it tests the active volume pairs (message 0x300 to the
// pairs' owners) and the colliding projectile spheres against the volume
// groups (0x301 to the groups' and spheres' owners); the payload is the
// receiver's chain of contact reports (contact_report.h), valid until the
// next update. A receiver sees the end of a contact as a frame without the
// message. Contact records, reports and the self-reporting list are fixed
// pools: the frame allocates nothing.
//
// Threading: main thread only. The query stamp and the meshes' stamps are
// shared by every stamped query, so queries never run concurrently.

#include <cstdint>

#include "core/objects/manager.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/query_records.h"
#include "physics/collision/volume_tests.h"

class CKBoundingVolume;
class CKCollisionMap;
class CKDynBSphereProjectile;
class CKMeshKluster;
class CKSector;
class CKLevel;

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

inline constexpr std::uint16_t kMsgVolumeContacts = 0x300;
inline constexpr std::uint16_t kMsgProjectileContacts = 0x301;

class CKSrvCollision : public CKService {
  K_CLASS(CKSrvCollision, CKService, kFamilyService, 2)
 public:
  static constexpr std::uint32_t kSphereCount = 50;
  static constexpr std::uint32_t kUpdateKey = 210;
  // Contacts recorded per pass; the pair tree uses records 0-99, the projectile pass 100-199.
  static constexpr std::uint32_t kPassContacts = 100;
  static constexpr std::uint32_t kContactCount = 2 * kPassContacts;
  // Two reports a contact, each volume listed once a frame.
  static constexpr std::uint32_t kSelfReportingLimit = 2 * kContactCount;

  CKSrvCollision();
  ~CKSrvCollision() override;

  void ReleaseData() override;
  bool Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Init() override;
  void Shutdown() override;
  // Running frames only: the self-reporting list emptied, the pair-tree pass, the projectile pass.
  void Update(CKClock* frame) override;
  // The touched owners, every report list and the self-reporting list emptied.
  void OnReset() override;
  // Logs (debug, category "collision") what the activated sector's clusters hold.
  void OnOwnerActivated(std::uint32_t sector) override;
  // While "collision" logs at debug, the debug map is drawn from play start to play stop.
  void OnPlayStart(std::uint32_t flag) override;
  bool OnStop() override;

  // The service of the directory, or null.
  static CKSrvCollision* Get();

  // ---- volumes and projectile spheres (physics/collision/collision_frame.cpp) ----
  // Activation flips the volume's bits; the active list follows at the next update.
  void ActivateVolume(CKBoundingVolume* volume);
  void DeactivateVolume(CKBoundingVolume* volume);
  void ActivateCollidingVolume(CKBoundingVolume* volume);
  void DeactivateCollidingVolume(CKBoundingVolume* volume);
  // Null when all 50 are in use. The sphere is in use, transient and moving
  // (flag byte | 0x3A), not colliding, with no motion and both centres at its
  // node's position; the caller sets its owner and radius and switches it on
  // with ActivateCollidingVolume.
  CKDynBSphereProjectile* TakeProjectileSphere();
  const CKVolumeContact* GetContact(std::uint32_t i) const { return i < kContactCount ? &m_aContacts[i] : nullptr; }
  CKPairTest GetPairTest(std::int32_t first, std::int32_t second) const {
    return m_apfnPairTests[first * 6 + second];
  }

  // Contact i for point i.
  void FindGround(const CKGroundProbe* probe, CKGroundContact* contacts, const CKVector3* points, std::int32_t count);
  bool FindGroundInZone(CKMeshKluster* first, const CKGroundProbe* probe, CKGroundContact* contact,
                        const CKVector3* point);
  // Mask bit 0: active ground lists, bit 1: wall lists, bit 2: third lists.
  bool RayCast(const CKCollisionRay* ray, CKRayHit* hit, std::uint32_t mask, bool cull,
               const CKCollisionFilter* filter);
  void ResetQueryStamps();
  void NextQueryStamp();

  // ---- edge queries (physics/collision/edge_queries.cpp) ----
  // The outline edges and height records of the grounds near a motion go to
  // the edge buffer (depth 0 empties it first; the other depths are the
  // gather's own pieces of a long motion). `box` null: the motion's box. With
  // `facingOnly` the grounds skip edges whose normal points along the motion.
  void GatherGroundEdges(const CKCollisionRay* ray, float height, bool facingOnly, const CKCollisionFilter* filter,
                         const CKBox* box, std::uint8_t depth);
  // The same for a vertical cylinder: lines moved out by the radius, with vertices and normals.
  void GatherGroundEdgesForCylinder(const CKCollisionRay* ray, float radius, float height, bool facingOnly,
                                    const CKCollisionFilter* filter, const CKBox* box, std::uint8_t depth);
  // The first edge the motion of a point (or a segment `height` tall)
  // crosses. With `gather` false the edges of the last gather are used.
  bool FindEdgeCrossing(const CKCollisionRay* ray, float height, CKEdgeHit* hit, bool facingOnly,
                        const CKCollisionFilter* filter, bool gather);
  // The same for the axis of a vertical cylinder: the moved-out lines, then
  // the circles around the edges' end and start vertices.
  bool FindEdgeCrossingCylinder(const CKCollisionRay* ray, float radius, float height, CKEdgeHit* hit,
                                bool facingOnly, const CKCollisionFilter* filter, bool gather);
  // Sweeps a point along the horizontal part of the motion: it stops 0.002
  // before the first edge it meets, slides along it and stops again before a
  // second one. Answers kSweepFree (0) or kSweepContact (2): on 2 the caller
  // moves by the motion plus result->m_vCorrection. `firstStop` (optional)
  // receives the correction that stops at the first contact.
  // There is no code 1: callers test != 0 for "contact". A wall sweep whose
  // slide meets a second edge within 0.002 answers 2 with the first-stop
  // correction and CKSweepHit::kSecond set.
  std::int32_t SweepPoint(const CKCollisionRay* ray, float height, CKSweepHit* result, CKSweepHit* firstStop,
                          const CKCollisionFilter* filter, bool gather);
  // Sweeps a vertical cylinder (bottom at the motion's heights) like
  // SweepPoint, with the edges' vertex circles, and answers kSweepFree (0),
  // kSweepContact (2) or kSweepOverlap (3). 3 means the cylinder overlaps an
  // edge: starting in contact and moving into it, the correction cancels the
  // motion and pushes the cylinder out (it stays where it is); at the end of a
  // slide, the correction includes the push-out. There is no code 1: callers
  // test != 0 for "contact"; the case once reported as "starting in contact"
  // is 3, and a slide stopped by a second edge within 0.002 is 2 with the
  // first-stop correction and CKSweepHit::kSecond set.
  std::int32_t SweepCylinder(const CKCollisionRay* ray, float radius, float height, CKSweepHit* result,
                             CKSweepHit* firstStop, const CKCollisionFilter* filter, bool gather);
  // The deepest overlap of a standing cylinder with the buffered edges of a
  // cylinder gather, and the push-out that frees it (depth + 0.002).
  bool PushOutCylinder(const CKVector3* position, float radius, float height, CKSweepHit* result);
  std::uint16_t GetEdgeCount() const { return m_u16EdgeCount; }

  CKDynBSphereProjectile* GetSphere(std::uint32_t i) const { return i < kSphereCount ? m_aEntries[i].m_pSphere : nullptr; }
  std::uint16_t GetQueryStamp() const { return m_u16QueryStamp; }
  CKGroundEdge* GetEdgeBuffer() const { return m_pEdges; }

  std::uint32_t m_u32ChangeFlags = 0;  // bit 0 a volume was activated, bit 1 deactivated
  std::uint16_t m_u16QueryStamp = 0;
  CKGroundEdge* m_pEdges = nullptr;  // the engine's scratch block
  std::uint16_t m_u16EdgeCount = 0;
  // What the debug map shows of the last gather and sweep.
  bool m_bLastGatherForCylinder = false;
  bool m_bLastSweepContact = false;
  CKVector3 m_vLastSweepPoint{0.0f, 0.0f, 0.0f};  // where the swept shape ends
  CKVector3 m_vLastSweepNormal{0.0f, 0.0f, 0.0f};
  CKCollisionMap* m_pMap = nullptr;
  // The volumes of each contact of the last frame (first, second): pair-tree contacts from 0,
  // projectile contacts (sphere, member) from kPassContacts; with their counts.
  CKBoundingVolume* m_apContactVolumes[kContactCount][2] = {};
  std::uint16_t m_u16PairContacts = 0;
  std::uint16_t m_u16ProjectileContacts = 0;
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
  CKVolumeContact m_aContacts[kContactCount];
  CKVolumePairReport m_aPairReports[kContactCount];
  CKProjectileContactReport m_aProjectileReports[kContactCount];
  std::uint32_t m_u32SelfReportingCount = 0;
  CKBoundingVolume* m_apSelfReporting[kSelfReportingLimit] = {};
  CKPairTest m_apfnPairTests[kPairTestCount] = {};

 private:
  void EmptySelfReporting();
  void EmptyTouchedOwners();
  void PairTreePass();
  void ProjectilePass();
  void RemovePairs();
  void AddPairs();
  // Inserts a plain pair or group head by priority; a member right after its head.
  void InsertTopLevel(CKVolumePair* pair);
  // Miss and back links again from the hit chain (the active list's order).
  void RelinkActive();
  bool PairJoins(const CKVolumePair* pair) const;
  // The in-list bit of every pair as the two loaded lists hold them.
  void MarkListedPairs();
  // Pushes a report on a self-reporting volume's own list (listing the volume once a frame).
  void AttachToVolume(CKBoundingVolume* volume, CKContactReport* report);
  // Logs once per service that the level's pair tree is malformed.
  void NoteMalformedTree(const char* what);
  bool m_bMalformedLogged = false;

  bool FailLoad(CKStream* stream, const char* what);
  void SetPools();
  // The mesh lists of a cluster chosen by the mask; answers true on a nearer hit.
  bool TestCluster(CKMeshKluster* cluster, const CKCollisionRay* ray, CKRayHit* hit, std::uint32_t mask, bool cull,
                   const CKCollisionFilter* filter);
  // The gathers' shared walk; a radius below 0 asks for the plain (point) gather.
  void GatherEdges(const CKCollisionRay* ray, float radius, float height, bool facingOnly,
                   const CKCollisionFilter* filter, const CKBox* box, std::uint8_t depth);
  // The crossing queries' shared walk; a radius below 0 asks for the point's.
  bool FindCrossing(const CKCollisionRay* ray, float radius, float height, CKEdgeHit* hit, bool facingOnly,
                    const CKCollisionFilter* filter, bool gather);
  // Keeps the sweep's end and contact normal for the debug map.
  void NoteSweep(const CKCollisionRay* ray, std::int32_t code, const CKSweepHit* result);
  std::int32_t Sweep(const CKCollisionRay* ray, float radius, float height, CKSweepHit* result, CKSweepHit* firstStop,
                     const CKCollisionFilter* filter, bool gather, bool cylinder);
};

void RegisterPhysicsClasses();
