#pragma once
// Spawn pools: what the many placed copies of a small object (spawn nodes,
// spawn_node.h) share instead of each holding its own.
//
//  - CKSpawnPoolParams: a pool of shake slots. Each slot is a matrix driven
//    by a shake updater; a node takes a slot, starts it when a mover walks
//    into the node, and puts the slot's matrix in front of its own. Flags:
//    bit 0 shaking enabled, bit 1 looping (a finished shake starts again and
//    a start begins at a random phase), bit 2 one shared slot for every user.
//  - CSpawnPoolRenderParam: the squared distances over which copies fade
//    and beyond which they are not drawn.
//  - CKSpawnPool: per sector of the level a shake pool and a fade range, and
//    for animated copies a few animation instances handed out round-robin.
//  - CSpawnManager: the renderer's manager listing the level's pools, the
//    movers (scene nodes whose motion direction bends the shakes), the
//    restart of looping shakes when a sector is loaded and the reset at the
//    end of a level.
//
// Slot and instance records hold pointers: they are built one by one from
// the stream, never read or written whole. Counts are checked against the
// stream and references against their kinds; an index out of range answers
// nothing. A slot's matrix and an instance's pose are computed at most once
// per rendered frame (16-bit frame stamps). Main thread only, except Load,
// which runs on the streaming thread for sector files.

#include <cstdint>

#include "core/runtime/containers.h"
#include "core/math/math.h"
#include "render/renderable.h"

class CAnimatedNode;
class CKAnmKeyFrameController;
class CKQuakeCpntUpdater;
class CSGMovable;
struct GfxAnimHierarchy;
struct GfxFrame;

inline constexpr std::uint32_t kShakeEnabled = 0x1;
inline constexpr std::uint32_t kShakeLooping = 0x2;
inline constexpr std::uint32_t kShakeShared = 0x4;
// CKSpawnPool flags: instances keep their stored time (no random start).
inline constexpr std::uint32_t kSpawnPoolStoredTime = 0x1;
// CSpawnManager render flags: the next mover update is the first after loading.
inline constexpr std::uint32_t kSpawnFirstMoverUpdate = 0x100;
// A slot's stamp after loading: no frame stamp takes this value.
inline constexpr std::uint16_t kSpawnStampNone = 0xFFFF;

struct SpawnShakeSlot {
  CKMatrix* m_pMatrix = nullptr;  // from the matrix pool, owned
  std::uint16_t m_u16Stamp = kSpawnStampNone;
  CKQuakeCpntUpdater* m_pUpdater = nullptr;
};

class CKSpawnPoolParams : public CKObject {
  K_CLASS(CKSpawnPoolParams, CKObject, kFamilyGraphics, 24)
 public:
  ~CKSpawnPoolParams() override;
  // Every slot matrix back to the matrix pool, slots freed, count 0.
  void ReleaseData() override;
  // Mode 0: joins the save list; the linked object and every updater are reset (0).
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0: linked object reference, u32 flags, u32 N, N updater references.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The record of Save; each slot a fresh identity matrix with stamp 0xFFFF.
  // 0 (logged) for a count the stream cannot hold, a reference of the wrong
  // kind or an exhausted matrix pool.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Slot 0 for a looping shared pool; otherwise the next in turn below the active count.
  std::uint32_t AcquireSlot();
  // Starts one slot (index) or every active slot (-1); see the source.
  void Start(std::int32_t slot);
  // Every active slot: identity and its updater stopped.
  void ResetAll();
  // The slot's matrix, evaluated first when not yet this frame; null for an
  // index out of range. The clock is the game clock's frame record.
  const CKMatrix* GetMatrix(std::uint32_t slot, const CKVector3* direction, bool useDirection, CKClock* clock);
  void Evaluate(std::uint32_t slot, CKClock* clock, const CKVector3* direction, bool useDirection);
  // The slot's updater is playing; false for an index out of range.
  bool IsSlotPlaying(std::uint32_t slot) const;

  std::uint32_t GetFlags() const { return m_u32Flags; }
  void SetFlags(std::uint32_t flags) { m_u32Flags = flags; }
  std::uint32_t GetSlotCount() const { return m_u32Count; }
  std::uint32_t GetActiveCount() const { return m_u32ActiveCount; }
  const SpawnShakeSlot* GetSlot(std::uint32_t index) const { return index < m_u32Count ? &m_pSlots[index] : nullptr; }
  // Tests and tools: the slots of an in-memory pool, one per updater.
  bool SetUpdaters(CKQuakeCpntUpdater* const* updaters, std::uint32_t count);

 private:
  bool AllocateSlots(std::uint32_t count);
  void FreeSlots();

  CKObject* m_pLinked = nullptr;
  std::uint32_t m_u32Flags = 0;
  SpawnShakeSlot* m_pSlots = nullptr;  // owned; at least one record allocated
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Count = 0;
  std::uint32_t m_u32ActiveCount = 0;
  std::uint32_t m_u32NextSlot = 0;
};

class CSpawnPoolRenderParam : public CKObject {
  K_CLASS(CSpawnPoolRenderParam, CKObject, kFamilyGraphics, 57)
 public:
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0: f32 fade start, f32 cull distance (both squared distances).
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Inverse range := 1 / (cull distance - fade start); 0 when they are
  // equal (no fade band: opaque up to the cull distance).
  std::int32_t AfterLoad(std::uint32_t mode) override;

  void Set(float fadeStart, float cullDistance) {
    m_fFadeStart = fadeStart;
    m_fCullDistance = cullDistance;
    AfterLoad(kModeLevel);
  }

  float m_fFadeStart = 0.0f;
  float m_fCullDistance = 0.0f;
  float m_fInverseRange = 0.0f;
};

struct SpawnInstance {
  GfxAnimHierarchy* m_pHierarchy = nullptr;      // owned with its skeleton frame
  CKAnmKeyFrameController* m_pController = nullptr;
  GfxFrame* m_pRootFrame = nullptr;
  std::uint16_t m_u16Stamp = 0;
  float m_afSphere[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // local sphere of the last pose
  float m_fTime = 0.0f;                            // seconds
};

class CKSpawnPool : public CKObject {
  K_CLASS(CKSpawnPool, CKObject, kFamilyGraphics, 47)
 public:
  ~CKSpawnPool() override;
  // Every instance's skeleton destroyed, instances freed; the arrays freed.
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Saves nothing.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  // Mode 0: u32 N1, N1 shake pools; u32 N2, N2 fade ranges; u32 flags;
  // template node; u32 N3, N3 instances (skeleton, controller, f32 time).
  // 0 (logged) for a bad count, a reference of the wrong kind or a bad skeleton.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: every instance's controller gets the template's animation at time 0.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  // Round-robin; -1 for a pool without instances.
  std::int32_t AcquireInstance(CAnimatedNode* node);
  // Attaches the instance to the node and poses it once per frame; outSphere
  // receives the world sphere. Nothing for an index out of range.
  void UpdateInstance(CAnimatedNode* node, CRenderPass** passes, CKClock* clock, std::int32_t index,
                      GfxCamera* camera, float* outSphere);
  void RestartSectorShakes(std::uint32_t sector);
  void ResetShakes();

  // Null beyond the arrays (the node is then not visible).
  CKSpawnPoolParams* GetShakePool(std::uint32_t sector) const;
  CSpawnPoolRenderParam* GetFadeRange(std::uint32_t sector) const;
  std::uint32_t GetInstanceCount() const { return m_u32InstanceCount; }
  SpawnInstance* GetInstance(std::uint32_t index) { return index < m_u32InstanceCount ? &m_pInstances[index] : nullptr; }
  std::uint32_t GetFlags() const { return m_u32Flags; }
  void SetFlags(std::uint32_t flags) { m_u32Flags = flags; }
  // Tests and tools: per-sector entries and instances of an in-memory pool.
  bool SetSector(std::uint32_t sector, CKSpawnPoolParams* shakes, CSpawnPoolRenderParam* fade);
  bool SetInstances(const SpawnInstance* instances, std::uint32_t count);

 private:
  void FreeInstances();

  CAnimatedNode* m_pTemplate = nullptr;
  std::uint32_t m_u32Flags = 0;
  CKPtrArray m_ShakePools;  // CKSpawnPoolParams*, by sector, entries may be null
  CKPtrArray m_FadeRanges;  // CSpawnPoolRenderParam*, by sector
  SpawnInstance* m_pInstances = nullptr;  // owned
  std::uint32_t m_u32InstanceCount = 0;
  std::uint32_t m_u32NextInstance = 0;
};

struct SpawnMover {
  CSGMovable* m_pNode = nullptr;
  CKVector3 m_vLastPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};  // unit length or zero
};

class CSpawnManager : public CKRenderable {
  K_CLASS(CSpawnManager, CKRenderable, kFamilyGraphics, 46)
 public:
  ~CSpawnManager() override;
  // The renderable part; the pool array freed; shake pools, third list and movers emptied.
  void ReleaseData() override;
  // Joins the save list in every mode.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  // Mode 0: the renderable head; u32 N1 pools; u32 N2 shake pools; u32 N3
  // objects of the third list; u32 N4 mover nodes. Then the first mover
  // update is marked. 0 (logged) for a bad count or a reference of the wrong kind.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Tick(CKClock* clock) override { (void)clock; }
  // The movers' directions; the first-update mark is cleared.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  // False in frames that skip the 3D scene.
  bool IsEnabled() override;

  // Renderer start: room for two shake pools, objects and movers.
  void Init();
  // Renderer shutdown: the movers go.
  void Shutdown();
  // A loaded sector became active: its looping shakes start.
  void OnSectorLoaded(std::uint32_t sector);
  // End of a level: every shake at rest.
  void ResetShakes();
  void UpdateMovers();

  std::uint32_t GetPoolCount() const { return m_u32PoolCount; }
  CKSpawnPool* GetPool(std::uint32_t index) const { return index < m_u32PoolCount ? m_ppPools[index] : nullptr; }
  std::uint32_t GetMoverCount() const { return m_u32MoverCount; }
  SpawnMover* GetMover(std::uint32_t index) { return index < m_u32MoverCount ? &m_pMovers[index] : nullptr; }
  // Tests and tools: the lists of an in-memory manager.
  bool SetPools(CKSpawnPool* const* pools, std::uint32_t count);
  bool AddMover(CSGMovable* node);

 private:
  void FreePools();

  CKSpawnPool** m_ppPools = nullptr;  // owned array of level objects
  std::uint32_t m_u32PoolCount = 0;
  SpawnMover* m_pMovers = nullptr;    // owned
  std::uint32_t m_u32MoverCapacity = 0;
  std::uint32_t m_u32MoverCount = 0;
  CKPtrArray m_ShakePools;  // CKSpawnPoolParams*
  CKPtrArray m_ThirdList;   // objects kept and released only
};

// The renderer's spawn manager (null without a renderer).
CSpawnManager* GetSpawnManager();
