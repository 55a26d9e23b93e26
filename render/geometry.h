#pragma once
// CGeometry: the drawable a scene node holds. Stand-in: the fields and
// operations a renderable node reads (its atomic, its world bounding sphere,
// the next renderable of its node), until geometries are built.

#include <cstdint>

#include "render/renderable.h"

class CSGMovable;
struct GfxAtomic;
struct GfxSphere;

class CGeometry : public CKRenderable {
  K_KIND(CGeometry, CKRenderable, MakeTypeId(kFamilyGeometry, 2))
 public:
  // The atomic's world bounding sphere, brought up to date from the node's
  // frame when the node moved.
  virtual const GfxSphere* GetWorldBoundingSphere(CSGMovable* node) = 0;

  // The next renderable of the same node: the extra reference of the record
  // chains a node's geometries. Null at the end (or when the reference names
  // anything but a geometry).
  CGeometry* GetNextInNode() const {
    return m_pExtraRef && m_pExtraRef->IsKindOf(kTypeId) ? static_cast<CGeometry*>(m_pExtraRef) : nullptr;
  }
  GfxAtomic* GetAtomic() const { return m_pAtomic; }

  CKBase* m_pExtraRef = nullptr;
  GfxAtomic* m_pAtomic = nullptr;
};
