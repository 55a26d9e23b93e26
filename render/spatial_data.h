#pragma once
// The spatial-partition data of a level: a BSP tree (CKBsptree and its nodes)
// and a quadtree over the ground plane (CKQuadtree and its cells), with the
// quadtree agents whose x-z boxes are kept up to date lazily. These classes
// load, keep and release the records; the collision and navigation code
// writes agent boxes and queries the structures. The meaning of the unnamed
// words, references and 12- and 6-byte entries is that code's.
//
// Agents form trees: a branch's children are chained through their next
// sibling link (set at run time). MarkDirty marks an agent and its ancestors
// stale after its box changed; a branch's RecomputeBounds rebuilds its box
// from its children. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"

class CKQuadtree;
class CKQuadtreeCell;
class CKQuadtreeAgentBranch;

// A growable array of fixed-size elements as the records keep it: a block,
// a capacity (1 at construction) and a count.
struct CKSpatialArray {
  std::uint8_t* m_pData = nullptr;
  std::uint32_t m_u32Capacity = 1;
  std::uint32_t m_u32Count = 0;

  // Reads a count and that many elements. The count is checked against the
  // stream before anything is allocated; false (logged) when it cannot fit.
  bool Read(CKStream* stream, std::uint32_t elementSize, const char* what);
  void Free();
  std::uint32_t Word(std::uint32_t index) const;  // element `index` of a u32 array
};

class CKBsptreeNode;

class CKBsptree : public CKObject {
  K_CLASS(CKBsptree, CKObject, kFamilyLogic, 476)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  CKBsptreeNode* m_pRootNode = nullptr;
  std::uint32_t m_u32Word1 = 0;
  std::uint32_t m_u32Word2 = 0;
  std::uint32_t m_au32RunTime[3] = {0, 0, 0};
  std::uint32_t m_u32Word3 = 0;
  std::uint32_t m_u32Word4 = 0;
};

struct CKBsptreeSplit {
  float m_afValues[2] = {0.0f, 0.0f};
  std::uint32_t m_u32Value = 0;
  std::uint8_t m_u8Byte = 16;
};

class CKBsptreeNode : public CKObject {
  K_CLASS(CKBsptreeNode, CKObject, kFamilyLogic, 475)
 public:
  ~CKBsptreeNode() override { m_Items.Free(); }
  void ReleaseData() override { m_Items.Free(); }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  CKBsptreeSplit m_Split;
  CKObject* m_pLink1 = nullptr;
  CKObject* m_pLink2 = nullptr;
  CKBsptreeNode* m_apChildren[2] = {nullptr, nullptr};
  CKSpatialArray m_Items;  // u32 items
};

inline constexpr std::uint32_t kQuadtreeEntry12Bytes = 12;
inline constexpr std::uint32_t kQuadtreeEntry6Bytes = 6;

class CKQuadtree : public CKObject {
  K_CLASS(CKQuadtree, CKObject, kFamilyLogic, 383)
 public:
  ~CKQuadtree() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  CKObject* m_pRef1 = nullptr;
  CKObject* m_pRef2 = nullptr;
  std::uint32_t m_u32Word = 0;
  CKSpatialArray m_Entries12;  // 12-byte entries, kept as bytes
  CKSpatialArray m_Entries6;   // 6-byte entries, kept as bytes
  std::uint32_t m_au32Words[3] = {0, 0, 0};
  std::uint8_t m_u8Flag1 = 0;  // set by MarkDirty when a stale mark passes the top of an agent tree
  std::uint8_t m_u8Flag2 = 0;
};

struct CKQuadtreeBox2D {
  float m_fMinX = 0.0f;
  float m_fMinZ = 0.0f;
  float m_fMaxX = 0.0f;
  float m_fMaxZ = 0.0f;
};

class CKQuadtreeCell : public CKObject {
  K_CLASS(CKQuadtreeCell, CKObject, kFamilyLogic, 382)
 public:
  ~CKQuadtreeCell() override { m_Items.Free(); }
  void ReleaseData() override { m_Items.Free(); }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  CKObject* m_apLinks[2] = {nullptr, nullptr};
  CKQuadtreeBox2D m_Box;
  CKQuadtree* m_pTree = nullptr;
  CKObject* m_pRef = nullptr;
  CKQuadtreeCell* m_apChildren[4] = {nullptr, nullptr, nullptr, nullptr};  // the quadrants
  CKSpatialArray m_Items;  // u32 items
};

// The empty agent box: minimum = maximum = (-FLT_MAX, -FLT_MAX), copied at
// program start from the engine's constant.
const CKVector2& GetEmptyAgentBoxValue();

class CKQuadtreeAgentNode : public CKObject {
  K_KIND(CKQuadtreeAgentNode, CKObject, MakeTypeId(kFamilyLogic, 384))
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Brings the box up to date; here only the stale mark is cleared.
  virtual void RecomputeBounds() { m_u8Dirty = 0; }

  // Marks the agent and its ancestors stale; answers the first ancestor
  // found marked, or the tree (both its flags set) when the walk passed the
  // top, or the agent itself when it was marked already. Null when the walk
  // passed the top of an agent without a cell.
  CKObject* MarkDirty();
  // The tree of the agent's cell (null without a cell).
  CKQuadtree* GetTree() const { return m_pCell != nullptr ? m_pCell->m_pTree : nullptr; }
  // Writes the agent's box (minimum x, minimum z, maximum x, maximum z).
  void SetRect(float minX, float minZ, float maxX, float maxZ);
  bool IsEmpty() const;

  CKQuadtreeAgentNode* m_pNextSibling = nullptr;  // run time
  CKVector2 m_vMin{0.0f, 0.0f};  // x, z
  CKVector2 m_vMax{0.0f, 0.0f};
  std::uint8_t m_u8Byte = 0;
  CKQuadtreeAgentBranch* m_pParent = nullptr;
  std::uint32_t m_u32Word = 0;
  CKQuadtreeCell* m_pCell = nullptr;
  CKObject* m_pRef1 = nullptr;  // cleared whenever the agent is marked stale
  CKObject* m_pRef2 = nullptr;
  std::uint8_t m_u8Dirty = 0;
};

class CKQuadtreeAgentBranch : public CKQuadtreeAgentNode {
  K_CLASS(CKQuadtreeAgentBranch, CKQuadtreeAgentNode, kFamilyLogic, 377)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The box of the non-empty children (stale ones recomputed first), or the
  // empty box; the branch's own stale mark is left as it is.
  void RecomputeBounds() override;

  CKQuadtreeAgentNode* m_pFirstChild = nullptr;

 private:
  bool m_bRecomputing = false;  // guards against a branch among its own descendants
};

class CKQuadtreeAgentLeaf : public CKQuadtreeAgentNode {
  K_CLASS(CKQuadtreeAgentLeaf, CKQuadtreeAgentNode, kFamilyLogic, 378)
};

