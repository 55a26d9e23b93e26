#pragma once
// Spawn nodes: the many small placed copies of a spawn-pool entry
// (spawn_pool.h) that dress a level. CSpawnNode is a renderable node,
// CSpawnAnimatedNode an animated node; both carry a SpawnNodeLink tying them
// to their pool and entry (the entry index picks the pool's per-sector shake
// pool and fade range). Each frame a spawn node decides whether it is
// visible (distance, then frustum), fades its renderables with distance,
// plays its shake slot when a mover walks into its activation box (bent
// towards the mover's direction) and draws. Animated copies share the pool's
// animation instances instead of animating each copy.
//
// Renderable alpha and pass selection change only when the fade value
// changes. A node whose entry has no shake pool or no fade range is never
// visible. Main thread only, except Load (streaming thread for sectors).

#include <cstdint>

#include "core/math/math.h"
#include "render/anim_node.h"

class CKSpawnPool;
class CKSpawnPoolParams;
struct SpawnMover;

// Render flags of a spawn node's renderables read by the fade.
inline constexpr std::uint32_t kSpawnNeverFade = 0x40000;  // of the first renderable: always opaque, never culled by distance

struct SpawnNodeLink {
  // Link record (mode 0): pool reference, u32 entry index, world centre and
  // radius, local centre and radius, activation box (maximum then minimum).
  // The base matrix is given back first. 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream);
  // After loading: the node's matrix copied into a pooled base matrix and
  // put back on the node; no slot, no activator, direction (1, 0, 0).
  void SetUp(CSGMovable* node);
  // The base matrix back to the matrix pool.
  void Release();

  bool CheckVisibility(CNode* node, CKClock* clock);
  bool UpdateActivation(CKSpawnPoolParams* entry);
  void ApplyEntryAnimation(CNode* node, CKSpawnPoolParams* entry, CKClock* clock);
  // Sphere (centre x, y, z, radius) or null.
  void Draw(CNode* node, CRenderPass** passes, CKClock* clock, const float* sphere, GfxCamera* camera);

  CKSpawnPool* m_pPool = nullptr;
  float m_LocalSphere[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float m_WorldSphere[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32EntryIndex = 0;
  std::int32_t m_i32AnimIndex = -1;
  CKMatrix* m_pBaseMatrix = nullptr;  // from the matrix pool, owned
  SpawnMover* m_pActivator = nullptr;
  std::uint8_t m_u8KeepPlaying = 0;
  CKBox m_ActivationBox{};
  CKVector3 m_vActivatorDirection{1.0f, 0.0f, 0.0f};
};

class CSpawnNode : public CNode {
  K_CLASS(CSpawnNode, CNode, kFamilySceneNode, 35)
 public:
  ~CSpawnNode() override;
  // The renderable node's part, then the base matrix goes back.
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  // The renderable node's record, then (mode 0) the link record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Frozen or not visible: nothing (nor the children). Otherwise drawn,
  // stamped, then the children.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;
  virtual bool ReservedSpawnQuery() { return false; }

  SpawnNodeLink& GetLink() { return m_Link; }

 private:
  SpawnNodeLink m_Link;
};

class CSpawnAnimatedNode : public CAnimatedNode {
  K_CLASS(CSpawnAnimatedNode, CAnimatedNode, kFamilySceneNode, 36)
 public:
  ~CSpawnAnimatedNode() override;
  // The slot dropped and the shared hierarchy forgotten (the pool owns it),
  // the animated node's part, then the base matrix goes back.
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  // Drops the animation slot; writes nothing.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Frozen: nothing. Visible: stamped, a pool instance taken when it has
  // none, the instance posed (once per frame, shared) and drawn with its sphere.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;
  virtual bool ReservedSpawnQuery() { return false; }

  SpawnNodeLink& GetLink() { return m_Link; }
  std::int32_t GetAnimSlot() const { return m_i32AnimSlot; }

 private:
  SpawnNodeLink m_Link;
  std::int32_t m_i32AnimSlot = -1;
};
