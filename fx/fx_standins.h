#pragma once
// Effect kinds that stand in for the full ones until those are built: the
// lightning object's data, the electric arc, the target cursor and the
// explosion. Each derives from the effect bases and keeps
// only what its users read back.

#include <cstdint>

#include "core/math/math.h"
#include "fx/fx_node.h"

// A world node that keeps the data it plays and counts its starts.
class CKStandInNodeFx : public CKNode3dFx {
 public:
  void Start() override {
    CKNode3dFx::Start();
    ++m_u32Starts;
  }
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override { m_pData = data; }

  CKFxData* m_pData = nullptr;  // not owned
  std::uint32_t m_u32Starts = 0;
};

// The parameters of a lightning bolt stretched between two points. Level
// record (mode 0 only): the data head; f32 duration; f32 width; f32 length;
// u8 (bit 0: random animation start); f32 animation speed; u32 vertex colour.
// Its owner gives the end points and the option bits 0x02 (two points
// given), 0x04 (random offset) and 0x08 (vertex colour).
class CKLightningObjectFxData : public CKFxData {
  K_CLASS(CKLightningObjectFxData, CKFxData, kFamilyLogic, 102)
 public:
  static constexpr std::uint32_t kNodeType = MakeTypeId(kFamilyLogic, 101);
  static constexpr std::uint8_t kRandomStart = 0x01;
  static constexpr std::uint8_t kTwoPoints = 0x02;
  static constexpr std::uint8_t kRandomOffset = 0x04;
  static constexpr std::uint8_t kPaintColour = 0x08;

  std::uint32_t GetNodeType() override { return kNodeType; }
  // Answers 0 (logged) when the record is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  float m_fAnimationSpeed = 1.0f;
  float m_fDuration = 0.0f;
  float m_fWidth = 1.0f;
  float m_fLength = 1.0f;
  CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
  CKVector3 m_vEnd{0.0f, 0.0f, 0.0f};
  CKVector3 m_vJitter{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32Colour = 0xFFFFFFFFu;
  float m_fJitterRange = 0.0f;
  std::uint8_t m_u8Options = 0;
};

// A jagged arc of light between two world points.
class CKElectricArcNodeFx : public CKStandInNodeFx {
  K_CLASS(CKElectricArcNodeFx, CKStandInNodeFx, kFamilyLogic, 89)
 public:
  // The two end points, when the node is held by that owner.
  virtual void SetEndPoints(const CKVector3& first, const CKVector3& second, const CKObject* owner) {
    if (owner != m_pOwner) return;
    m_First = first;
    m_Second = second;
  }

  CKVector3 m_First{0.0f, 0.0f, 0.0f};
  CKVector3 m_Second{0.0f, 0.0f, 0.0f};
};

// A cursor over a marked target, following a world point for its owner.
class CKTargetCursorNodeFx : public CKStandInNodeFx {
  K_CLASS(CKTargetCursorNodeFx, CKStandInNodeFx, kFamilyLogic, 91)
 public:
  virtual void SetPosition(const CKVector3& point, const CKObject* owner) {
    if (owner == m_pOwner) m_vPosition = point;
  }

  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
};

// An explosion at a point, taken from the effect service's table by its data's node type and
// event key. It keeps where it was placed and counts its detonations (debris parameter and target
// kept as given); nothing is drawn or damaged.
class CKExplosionNodeFx : public CKStandInNodeFx {
  K_CLASS(CKExplosionNodeFx, CKStandInNodeFx, kFamilyLogic, 105)
 public:
  // Starting marks the node taken: it stays its holder's until released.
  void Start() override {
    CKStandInNodeFx::Start();
    SetTaken();
  }
  // An explosion is over the frame after it starts.
  void Update(CKClock* frame) override {
    (void)frame;
    Stop();
  }
  // All act only for the holder of the taken node.
  virtual void SetPosition(CKObject* owner, const CKVector3& position) {
    if (IsHeldBy(owner)) m_vPosition = position;
  }
  virtual void SetDamageSource(CKObject* owner, CKObject* source) {
    if (IsHeldBy(owner)) m_pDamageSource = source;
  }
  virtual void SetDamageKind(CKObject* owner, std::uint32_t kind) {
    if (IsHeldBy(owner)) m_u32DamageKind = kind;
  }
  virtual void SetDamageMask(CKObject* owner, std::uint32_t mask) {
    if (IsHeldBy(owner)) m_u32DamageMask = mask;
  }
  virtual void Detonate(CKObject* owner, std::uint32_t debris, CKObject* debrisTarget) {
    if (!IsHeldBy(owner)) return;
    m_u32Debris = debris;
    m_pDebrisTarget = debrisTarget;
    m_vDetonatedAt = m_vPosition;
    ++m_u32Detonations;
  }
  // Sets the explosion off for its holder and gives the node back: it plays on by itself.
  void StartExplosion(CKObject* owner) {
    Detonate(owner, 0, nullptr);
    Release(owner);
  }

  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vDetonatedAt{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32Debris = 0;
  CKObject* m_pDebrisTarget = nullptr;
  CKObject* m_pDamageSource = nullptr;
  std::uint32_t m_u32DamageKind = 0;
  std::uint32_t m_u32DamageMask = 0;
  std::uint32_t m_u32Detonations = 0;

 private:
  bool IsHeldBy(const CKObject* owner) const { return owner == m_pOwner && IsTaken(); }
};

// An explosion's data: the attack type its damage parts carry and the pad that vibrates (254:
// none to do; 255: no vibration).
class CKExplosionFxData : public CKFxData {
  K_CLASS(CKExplosionFxData, CKFxData, kFamilyLogic, 106)
 public:
  std::uint32_t GetNodeType() override { return CKExplosionNodeFx::kTypeId; }
  // Level record (mode 0 only): the data head, u8 attack type, u8 vibration pad; answers 0
  // (logged) when it is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  std::uint8_t m_u8AttackType = 0;
  std::uint8_t m_u8VibrationPad = 255;
};
