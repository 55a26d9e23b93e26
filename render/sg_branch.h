#pragma once
// The scene-graph bases as far as the level attaches and detaches sector roots.
// Stand-in until the scene graph is built: a leaf carries its parent and sibling
// links, a branch its child list; AddChild and RemoveChild keep the links
// consistent. Neither class is registered (no data file creates them yet).

#include "core/object.h"

class CSGBranch;

class CSGLeaf : public CKObject {
  K_KIND(CSGLeaf, CKObject, MakeTypeId(kFamilySceneNode, 8))
 public:
  std::uint32_t GetFamily() const override { return kFamilySceneNode; }
  std::uint32_t GetClassId() const override { return 8; }
  void DeletingDestructor(std::uint32_t flags) override { DeleteRegisteredObject<CSGLeaf>(this, flags); }

  CSGBranch* m_pParent = nullptr;
  CSGLeaf* m_pNextSibling = nullptr;
};

class CSGBranch : public CSGLeaf {
  K_KIND(CSGBranch, CSGLeaf, MakeTypeId(kFamilySceneNode, 9))
 public:
  std::uint32_t GetClassId() const override { return 9; }
  void DeletingDestructor(std::uint32_t flags) override { DeleteRegisteredObject<CSGBranch>(this, flags); }

  // Puts the node first in the child list (detaching it from a previous parent first).
  void AddChild(CSGLeaf* node);
  // Unlinks the node when it is a child of this branch; its parent and sibling become null.
  void RemoveChild(CSGLeaf* node);

  CSGLeaf* m_pFirstChild = nullptr;
};
