#pragma once
// Effect kinds that stand in for the full ones until those are built: the
// target cursor. It derives from the effect bases and keeps only what its
// users read back.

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

// A cursor over a marked target, following a world point for its owner.
class CKTargetCursorNodeFx : public CKStandInNodeFx {
  K_CLASS(CKTargetCursorNodeFx, CKStandInNodeFx, kFamilyLogic, 91)
 public:
  virtual void SetPosition(const CKVector3& point, const CKObject* owner) {
    if (owner == m_pOwner) m_vPosition = point;
  }

  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
};
