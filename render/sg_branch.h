#pragma once
// The scene-graph bases as far as the level attaches and detaches sector roots
// and the detectors read world positions.
// Stand-in until the scene graph is built: a movable keeps its modelling
// matrix, which is also its world matrix (no frame, no parent transform); a leaf carries its parent and sibling links, a branch its
// child list; AddChild and RemoveChild keep the links consistent. Only the
// movable is registered (level data places plain movables; nothing creates
// leaves or branches from data yet).

#include "core/math.h"
#include "core/object.h"

class CSGBranch;
struct GfxFrame;

class CSGMovable : public CKObject {
  K_CLASS(CSGMovable, CKObject, kFamilySceneNode, 5)
 public:
  CSGMovable();
  ~CSGMovable() override;
  // The engine frame that carries what hangs on the node (the viewport's main
  // camera), made on first use and kept at the node's matrix; null when the
  // engine cannot make one.
  GfxFrame* GetFrame();

  // Record (every mode): the modelling matrix, 64 bytes (right, type word, up,
  // padding, at, padding, position, padding).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The node's world position. Main thread only.
  const CKVector3* GetWorldPosition() const { return CKVector3::From(&m_WorldMatrix.pos); }
  // Sets the modelling matrix; without parents it is the world matrix too.
  void SetMatrix(const CKMatrix& matrix);
  CKMatrix* GetLocalMatrix() { return &m_LocalMatrix; }
  const CKMatrix* GetWorldMatrix() const { return &m_WorldMatrix; }

  // Whoever moves the node keeps both up to date (no frame tree is walked).
  CKMatrix m_LocalMatrix;
  CKMatrix m_WorldMatrix;
  GfxFrame* m_pFrame = nullptr;
};

class CSGLeaf : public CSGMovable {
  K_CLASS(CSGLeaf, CSGMovable, kFamilySceneNode, 8)
 public:
  // Stand-in: leaves and branches read no record of their own yet.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  CSGBranch* m_pParent = nullptr;
  CSGLeaf* m_pNextSibling = nullptr;
};

class CSGBranch : public CSGLeaf {
  K_CLASS(CSGBranch, CSGLeaf, kFamilySceneNode, 9)
 public:
  // Puts the node first in the child list (detaching it from a previous parent first).
  void AddChild(CSGLeaf* node);
  // Unlinks the node when it is a child of this branch; its parent and sibling become null.
  void RemoveChild(CSGLeaf* node);

  CSGLeaf* m_pFirstChild = nullptr;
};
