#pragma once
// The level's collision meshes: plain meshes, grounds that characters stand
// on and walls, each static or carried by a scene node, plus the records
// their tests fill for callers (CKGroundContact, CKGroundEdge).
//
// Geometry block (one engine-heap block per mesh, owned by the mesh):
//   V vertices (3 f32 each) | T triangles (3 u16 each, padded to 4 bytes)
//   | grounds: E outline edges (2 u16 each) | H height records (12 bytes each)
// The level record stores the triangles before the vertices.
//
// A collision object is a mesh-cluster item: the cluster's switch is the
// dynamic refresh (UpdateFromNode), its active bit is flag bit 0 and its sort
// key the box bottom, so a cluster's visible list is its list of active
// grounds, highest bottom first.
//
// Threading: Load runs on the thread that loads the sector (the streaming
// thread for streamed sectors); everything else on the main thread.

#include <cstdint>

#include "core/math/math.h"
#include "core/world/mesh_kluster.h"

class CKSector;
class CKQuadtreeAgentNode;
class CSGMovable;
class CGround;
struct CKCollisionRay;
struct CKRayHit;
struct CKGroundProbe;
namespace collision_ray {
struct RayTree;
}

// First flag word. Bits not named here belong to the level data.
inline constexpr std::uint16_t kCollisionActive = 1u << 0;      // queried; listed by the clusters
inline constexpr std::uint16_t kCollisionWater = 1u << 1;       // under water up to the water height
inline constexpr std::uint16_t kCollisionUnderside = 1u << 3;   // read by the hero and the cameras
inline constexpr std::uint16_t kCollisionKeepFlying = 1u << 4;  // objects landing here keep flying
inline constexpr std::uint16_t kCollisionMoved = 1u << 5;       // cleared by each dynamic-ground refresh
inline constexpr std::uint16_t kCollisionNoShadow = 1u << 6;    // shadows are not cast on it
// Second flag word.
inline constexpr std::uint16_t kGroundRepelling = 1u << 0;
inline constexpr std::uint16_t kGroundSlide = 1u << 1;
inline constexpr std::uint16_t kGroundDeadly = 1u << 2;
inline constexpr std::uint16_t kGroundDamaging = 1u << 3;
inline constexpr std::uint16_t kGroundReturn = 1u << 4;
inline constexpr std::uint16_t kGroundGrabbable = 1u << 5;  // a ledge
inline constexpr std::uint16_t kGroundNoHeroSwitch = 1u << 6;

// Messages 0xB00 + k and 0xB10 + k (k < 16) set bit k of the first and second flag word.
inline constexpr std::uint16_t kMsgGroundFlag = 0xB00;
inline constexpr std::uint16_t kMsgGroundFlag2 = 0xB10;

// The edge gathers append at most this many records to the service's buffer.
inline constexpr std::uint16_t kGroundEdgeLimit = 266;

// Where the ground lies relative to a queried point. "Found" is state < 3.
enum : std::uint32_t {
  kGroundAtOrBelow = 0,
  kGroundNear = 1,  // above the point by at most the probe's near height
  kGroundFar = 2,   // above by more than the near height, at most the far height
  kGroundNone = 3,
};

struct CKGroundContact {
  CKGroundContact() { Reset(); }
  // Ground null, triangle -1, state none, sector 0; the other fields stay.
  void Reset();
  // The contact's three vertex indices, or null when the triangle is not one
  // of its ground's (a reloaded sector may hold fewer triangles at the same address).
  const std::uint16_t* GetTriangle() const;
  // World space (a dynamic ground's live node matrix). Without a ground the
  // stored values are copied.
  void GetWorldPoint(CKVector3* out) const;
  void GetWorldNormal(CKVector3* out) const;
  // The world point, or `fallback` when the contact has no ground.
  void GetWorldPointOr(const CKVector3& fallback, CKVector3* out) const;
  bool IsFound() const { return m_u32State < kGroundNone; }

  CGround* m_pGround;
  std::int32_t m_i32Triangle;
  CKVector3 m_vNormal{0.0f, 1.0f, 0.0f};  // unit; local frame of a dynamic ground
  std::uint32_t m_u32State;
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};  // the point's x, z; ground height + 0.001
  float m_fDistance = 0.0f;              // vertical, never negative
  std::uint8_t m_u8Sector;
};

// One gathered ground edge. 266 of them fit the engine's scratch block.
struct CKGroundEdge {
  float m_fStartX, m_fStartZ;  // moved out by the radius in the radius gather
  float m_fDx, m_fDz;
  float m_fEndX, m_fEndZ, m_fOrigStartX, m_fOrigStartZ;  // radius gather only
  float m_fEndY, m_fStartY;
  float m_fEndOffset, m_fStartOffset;  // height edges only
  float m_fNormalX, m_fNormalZ;        // radius gather only
  std::uint8_t m_u8Kind;               // 0 outline edge, 1 height edge
};

struct CKGroundHeightRecord {
  std::uint16_t m_u16Start;
  std::uint16_t m_u16End;
  float m_fStartOffset;
  float m_fEndOffset;
};
static_assert(sizeof(CKGroundHeightRecord) == 12);

class CKCollisionObject : public CKMeshKlusterItem {
  K_KIND(CKCollisionObject, CKMeshKlusterItem, MakeTypeId(kFamilyLogic, 13))
 public:
  ~CKCollisionObject() override;
  void ReleaseData() override { FreeGeometry(); }
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  void SetSwitch(std::uint8_t value) override { UpdateFromNode(value); }
  bool IsActiveItem() const override { return (m_u16Flags & kCollisionActive) != 0; }
  float GetSortKey() const override { return m_Box.min.y; }

  virtual const CKMatrix* GetMatrix() const { return nullptr; }
  virtual const CKMatrix* GetInverseMatrix() const { return nullptr; }
  // True when this mesh gave a hit strictly nearer than the one in `hit`.
  virtual bool IntersectRay(const CKCollisionRay* ray, CKRayHit* hit, std::uint8_t cull);
  virtual void UpdateFromNode(std::uint8_t stamp) { (void)stamp; }
  virtual void FreeGeometry();
  // Dynamic meshes: the refresh without the stamp test, then flag bit 5 set.
  virtual void FollowNode() {}
  // Dynamic meshes: follow another node (or none) and take its matrices at once.
  virtual void SetFollowNode(CSGMovable* node) { (void)node; }

  // Bit 0 of the flag word; marks the level's collision data changed.
  void SetActive(bool active);
  std::uint16_t GetSectorIndex() const;
  void GetTriangleNormal(std::int32_t triangle, CKVector3* out) const;

  const CKVector3* GetVertices() const { return static_cast<const CKVector3*>(m_pGeometry); }
  const std::uint16_t* GetTriangles() const { return m_pTriangles; }
  std::uint16_t GetVertexCount() const { return m_u16VertexCount; }
  std::uint16_t GetTriangleCount() const { return m_u16TriangleCount; }
  const CKBox& GetBox() const { return m_Box; }
  // The mesh's ray tree (built at load; null for small meshes and those it cannot cover).
  const collision_ray::RayTree* GetRayTree() const { return m_pRayTree; }
  // Ray tests through the trees (the default) or by the plain walk of every triangle; both answer the same.
  static void UseRayTrees(bool use);

  CKQuadtreeAgentNode* m_pQuadtreeAgent = nullptr;
  void* m_pGeometry = nullptr;
  std::uint16_t* m_pTriangles = nullptr;
  CKSector* m_pSector = nullptr;
  CKBox m_Box{};
  std::uint16_t m_u16VertexCount = 0;
  std::uint16_t m_u16TriangleCount = 0;
  std::uint16_t m_u16QueryStamp = 0;  // the service's query stamp of the last query that asked this mesh
  std::uint16_t m_u16Flags = 0;
  std::uint16_t m_u16Flags2 = 0;
  std::uint8_t m_u8Extra = 0;

 protected:
  // The bytes the grounds' edges and height records add to the block.
  virtual std::uint32_t ExtraBlockBytes(std::uint16_t edges, std::uint16_t heights) const {
    (void)edges; (void)heights;
    return 0;
  }
  // The rows after the common part; 0 fails the load.
  virtual std::int32_t LoadOwn(CKStream* stream) { (void)stream; return 1; }
  virtual void SaveOwn(CKStream* stream) { (void)stream; }
  // Strict: no hits on triangle edges or at the segment's ends (plain meshes).
  virtual bool IsStrictRay() const { return false; }
  // The triangle test of a segment already in the mesh's frame.
  bool IntersectLocal(const CKVector3* origin, const CKVector3* motion, CKRayHit* hit, std::uint8_t cull);
  bool FailLoad(CKStream* stream, const char* what);
  std::uint32_t BlockBytesFor(std::uint16_t edges, std::uint16_t heights) const;

  std::uint32_t m_u32BlockBytes = 0;
  collision_ray::RayTree* m_pRayTree = nullptr;  // engine heap; freed with the geometry

 private:
  void BuildRayTree(CKStream* stream);
};

class CCollisionMesh : public CKCollisionObject {
  K_CLASS(CCollisionMesh, CKCollisionObject, kFamilyLogic, 14)
 protected:
  bool IsStrictRay() const override { return true; }
};

class CGround : public CKCollisionObject {
  K_CLASS(CGround, CKCollisionObject, kFamilyLogic, 18)
 public:
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void FreeGeometry() override;

  // Only on the contact's own ground and triangle.
  virtual bool FindGroundAtCachedTriangle(const CKGroundProbe* probe, CKGroundContact* contact, const CKVector3* point);
  virtual bool FindGroundBelow(const CKGroundProbe* probe, CKGroundContact* contact, const CKVector3* point);
  // Append this ground's edges near `box` to `buffer` (count read and updated, at most 266).
  virtual void GatherEdgesWithHeights(CKGroundEdge* buffer, std::uint16_t* count, const CKCollisionRay* ray,
                                      const CKBox* box, float radius, std::uint8_t cull);
  virtual void GatherEdges(CKGroundEdge* buffer, std::uint16_t* count, const CKCollisionRay* ray, const CKBox* box,
                           std::uint8_t cull);

  const std::uint16_t* GetEdges() const { return m_pEdges; }
  const CKGroundHeightRecord* GetHeightRecords() const { return m_pHeights; }

  float m_fEdgeBaseHeight = 0.0f;
  float m_fWaterHeight = 0.0f;
  std::uint16_t* m_pEdges = nullptr;  // start, end per edge
  CKGroundHeightRecord* m_pHeights = nullptr;
  std::uint16_t m_u16EdgeCount = 0;
  std::uint16_t m_u16HeightCount = 0;

 protected:
  std::uint32_t ExtraBlockBytes(std::uint16_t edges, std::uint16_t heights) const override;
  std::int32_t LoadOwn(CKStream* stream) override;
  void SaveOwn(CKStream* stream) override;
  // An edge end point in world space.
  virtual void EdgePointToWorld(const CKVector3* local, CKVector3* out) const { *out = *local; }
  // The tests in the ground's own frame; `keepFar` keeps a contact in state 2 (dynamic grounds).
  bool CachedTest(const CKGroundProbe* probe, CKGroundContact* contact, const CKVector3* p, bool keepFar) const;
  bool SearchTest(const CKGroundProbe* probe, CKGroundContact* contact, const CKVector3* p);
  void Gather(CKGroundEdge* buffer, std::uint16_t* count, const CKCollisionRay* ray, const CKBox* box, float radius,
              bool widen, std::uint8_t cull) const;
};

class CDynamicGround : public CGround {
  K_CLASS(CDynamicGround, CGround, kFamilyLogic, 19)
 public:
  ~CDynamicGround() override;
  const CKMatrix* GetMatrix() const override;
  const CKMatrix* GetInverseMatrix() const override { return m_pInverse; }
  bool IntersectRay(const CKCollisionRay* ray, CKRayHit* hit, std::uint8_t cull) override;
  void UpdateFromNode(std::uint8_t stamp) override;
  void FreeGeometry() override;
  void FollowNode() override;
  void SetFollowNode(CSGMovable* node) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  bool FindGroundAtCachedTriangle(const CKGroundProbe* probe, CKGroundContact* contact,
                                  const CKVector3* point) override;
  bool FindGroundBelow(const CKGroundProbe* probe, CKGroundContact* contact, const CKVector3* point) override;

  CSGMovable* m_pNode = nullptr;
  CKMatrix* m_pInverse = nullptr;  // world to local as of the last refresh
  CKBox m_LocalBox{};
  std::uint8_t m_u8RefreshStamp = 100;

 protected:
  std::int32_t LoadOwn(CKStream* stream) override;
  void SaveOwn(CKStream* stream) override;
  void EdgePointToWorld(const CKVector3* local, CKVector3* out) const override;
  void Refresh();
};

class CWall : public CKCollisionObject {
  K_CLASS(CWall, CKCollisionObject, kFamilyLogic, 20)
 public:
  ~CWall() override;
  // A wall contact: the wall's surface seen like a ground in the wall's own frame.
  struct SurfaceContact {
    CWall* m_pWall = nullptr;
    const std::uint16_t* m_pTriangle = nullptr;
    CKVector3 m_vNormal{0.0f, 1.0f, 0.0f};
    std::uint32_t m_u32State = kGroundNone;
    CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};  // local frame
    float m_fDistance = 0.0f;
  };

  const CKMatrix* GetMatrix() const override { return m_pLocalToWorld; }
  const CKMatrix* GetInverseMatrix() const override { return m_pWorldToLocal; }
  bool IntersectRay(const CKCollisionRay* ray, CKRayHit* hit, std::uint8_t cull) override;
  void FreeGeometry() override;

  virtual bool TestSurfaceAtTriangle(SurfaceContact* record, const CKVector3* point, float maxDistance) const;
  virtual bool FindSurfaceTriangle(SurfaceContact* record, const CKVector3* point, float maxDistance);

  CKMatrix* m_pLocalToWorld = nullptr;
  CKMatrix* m_pWorldToLocal = nullptr;

 protected:
  std::int32_t LoadOwn(CKStream* stream) override;
  void SaveOwn(CKStream* stream) override;
};

class CDynamicWall : public CWall {
  K_CLASS(CDynamicWall, CWall, kFamilyLogic, 21)
 public:
  ~CDynamicWall() override;
  void UpdateFromNode(std::uint8_t stamp) override;
  void FreeGeometry() override;
  void FollowNode() override;
  void SetFollowNode(CSGMovable* node) override;
  void UpdateQuadtreeAgent();

  CSGMovable* m_pNode = nullptr;
  CKMatrix* m_pOffset = nullptr;  // the wall's placement relative to the node
  CKBox m_LocalBox{};
  std::uint8_t m_u8RefreshStamp = 100;

 protected:
  std::int32_t LoadOwn(CKStream* stream) override;
  void SaveOwn(CKStream* stream) override;
  void Refresh();
};

void RegisterCollisionObjectClasses();
