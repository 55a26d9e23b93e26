#pragma once
// CKBomb: thrown bombs. Each bomb flies under gravity and drag, bounces and
// rolls on the ground, off ground edges and off volumes, casts a shadow, and
// once it has first bounced its fuse burns: the fuse sparkles through four
// particle nodes, one for each quarter of the fuse time, and at its end the
// bomb explodes in its shooter's name. The current hero can kick a bomb away.
// The pool contract is CKProjectileType's. Main thread only.
//
// Level record (mode 0): the type head (byte pool size, u32 flags), eight f32
// (gravity, bounce, drag, radius, trail speed, fuse time, two kept values),
// five references (the four fuse particle nodes, the trail particle node),
// the explosion data, the shadow data (or null), pool-size scene nodes, and
// the u32 hit definition index. Flag 0x1: a bomb touching a volume of kind 1
// explodes at once.

#include <cstdint>

#include "game/enemies/projectile.h"
#include "physics/collision/collision_object.h"
#include "render/shadow.h"

class CKDynBSphereProjectile;
class CKFxData;
class CParticlesNodeFx;
class CSGLeaf;

class CKBomb : public CKProjectileType {
  K_CLASS(CKBomb, CKProjectileType, kFamilyLogic, 184)
 public:
  static constexpr std::uint32_t kFlagVolumeExplodes = 0x1;
  static constexpr std::uint8_t kEntryActive = 0x1;
  static constexpr std::uint8_t kEntryTouched = 0x2;  // the fuse burns
  static constexpr std::uint8_t kExplosionDamageKind = 1;
  static constexpr std::uint16_t kExplosionDamageMask = 0x244;
  static constexpr float kRestSpeed = 0.1f;
  static constexpr float kKickSpeed = 10.0f;
  static constexpr float kKickBelow = 2.0f;
  static constexpr std::uint32_t kFuseNodes = 4;

  struct Entry {
    CSGLeaf* m_pNode;
    CKVector3 m_vPosition;
    CKVector3 m_vPrevious;
    CKVector3 m_vDirection;
    float m_fSpeed;
    float m_fRollStep;  // radians this frame, or the frame length while resting
    CKDynBSphereProjectile* m_pSphere;
    CKGroundContact m_Contact;
    CKShadowCaster m_Shadow;
    float m_fFuse;  // seconds burnt
    std::uint8_t m_u8Flags;
  };

  CKBomb();
  ~CKBomb() override;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The bombs in flight give back their spheres and shadows; then the pool goes.
  void ReleaseData() override;
  // 1; in mode 0 also the explosion data's and the shadow data's Reset.
  std::int32_t Reset(std::uint32_t mode) override;
  // The hit query (0 answered, see AnswerProjectileHitQuery); others 1.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  void Step(std::uint8_t index, float dt) override;
  void Collide(std::uint8_t index, float dt) override;
  std::uint8_t IsFinished(std::uint8_t index) override;
  // No end effect of its own: the same as Remove.
  void Release(std::uint8_t index) override { Remove(index); }
  void Remove(std::uint8_t index) override;
  void UpdateNode(std::uint8_t index, float dt) override;
  bool Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
              const CKMatrix* orientation) override;
  // The arc through `target` at `horizontalSpeed` (refused when not above 0).
  // `fifth` (a const CKVector3*, or null) is the target's velocity and
  // `sixth` (a const float*, or null for 1.0) the lead factor: the target is
  // first moved by velocity x (horizontal distance / speed) x lead factor.
  bool LaunchAt(const CKVector3& position, const CKVector3& target, float horizontalSpeed, CKObject* shooter,
                void* fifth, void* sixth) override;
  void ProcessContacts(std::uint8_t index) override;

  const Entry* GetEntry(std::uint8_t index) const { return index < m_u8ActiveCount ? EntryAt<Entry>(index) : nullptr; }
  float GetGravity() const { return m_fGravity; }
  float GetBounce() const { return m_fBounce; }
  float GetDrag() const { return m_fDrag; }
  float GetRadius() const { return m_fRadius; }
  float GetTrailSpeed() const { return m_fTrailSpeed; }
  float GetFuseTime() const { return m_fFuseTime; }
  float GetKept(std::uint32_t i) const { return i < 2 ? m_afKept[i] : 0.0f; }
  CParticlesNodeFx* GetFuseNode(std::uint32_t i) const { return i < kFuseNodes ? m_apFuse[i] : nullptr; }
  CParticlesNodeFx* GetTrailNode() const { return m_pTrail; }
  CKFxData* GetExplosionData() const { return m_pExplosion; }
  CKShadowCpnt* GetShadowData() const { return m_pShadowData; }
  std::uint32_t GetHitDefinitionIndex() const { return m_u32HitDefinition; }
  // The explosions set off so far and where the last one sat.
  std::uint32_t GetExplosionCount() const { return m_u32Explosions; }
  const CKVector3& GetLastExplosion() const { return m_vLastExplosion; }
  // The fuse particle node (0 to 3) that sparkles `elapsed` seconds into a fuse of `fuseTime`.
  static std::uint32_t FuseNodeIndex(float elapsed, float fuseTime);
  // The entry of pool slot `slot` (active or not).
  const Entry* GetPoolEntry(std::uint8_t slot) const { return EntryAt<Entry>(slot); }

 private:
  // Radius of the sphere and of rolling: never below 0.001.
  float SphereRadius() const { return m_fRadius > 0.0f ? m_fRadius : 0.001f; }
  void ResetProbe();
  void Fuse(Entry& entry, float dt);
  void Explode(Entry& entry);
  void GiveBackSphere(Entry& entry);
  void Bounce(Entry& entry, const CKVector3& normal);

  float m_fGravity = 0.0f;
  float m_fBounce = 0.0f;
  float m_fDrag = 0.0f;
  float m_fRadius = 0.0f;
  float m_fTrailSpeed = 0.0f;
  float m_fFuseTime = 0.0f;
  float m_afKept[2] = {};
  CParticlesNodeFx* m_apFuse[kFuseNodes] = {};
  CParticlesNodeFx* m_pTrail = nullptr;
  CKFxData* m_pExplosion = nullptr;
  CKShadowCpnt* m_pShadowData = nullptr;
  std::uint32_t m_u32HitDefinition = 0;
  std::uint32_t m_u32Explosions = 0;
  CKVector3 m_vLastExplosion{0.0f, 0.0f, 0.0f};
};
