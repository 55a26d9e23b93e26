#pragma once
// CSGMovable: a scene node's transform, a local and a world matrix.
// Stand-in until the scene graph is built: both matrices are plain fields that
// whoever moves the node keeps up to date (no frame tree is walked), and the
// class is not registered (no data file creates one yet).

#include "core/math.h"
#include "core/object.h"
#include "gfx/core/math_types.h"

class CSGMovable : public CKObject {
  K_CLASS(CSGMovable, CKObject, kFamilySceneNode, 5)
 public:
  CSGMovable() {
    GfxMatrixSetIdentityRows(&m_LocalMatrix);
    GfxMatrixSetIdentityRows(&m_WorldMatrix);
  }

  CKMatrix* GetLocalMatrix() { return &m_LocalMatrix; }
  const CKMatrix* GetWorldMatrix() const { return &m_WorldMatrix; }

  CKMatrix m_LocalMatrix{};
  CKMatrix m_WorldMatrix{};
};
