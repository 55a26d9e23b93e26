#pragma once
// Effect kinds that stand in for the full ones until those are built: the
// lightning object's data and the electric arc. Each
// derives from the effect bases and keeps only what its users read back.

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
