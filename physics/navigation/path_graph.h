#pragma once
// The path-finding graph: nodes (axis boxes, each with a walkability grid and
// its transitions to neighbours), transitions with their passages and mover
// filter, and the quad tree that finds the node under a point. All are level
// objects of family 12; the path-finding service holds the node table and
// the tree's root and runs the queries.
//
// Threading: graph objects of a streamed sector are built and loaded on the
// streaming thread; their list cells come from the core size pools, which
// lock. Queries and messages run on the main thread.

#include <atomic>
#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "core/runtime/containers.h"
#include "physics/navigation/cell_grid.h"

// What moves, as path finding sees it: four 32-bit values, also the record.
//   word bits 0-2:  mover kinds (1, 2 or 4; 7 all kinds)
//        bits 3-10: class mask, matched against transitions and passages (0x80 any class)
//        bit 11:    obstacles block this mover (grids read with mask 255, else 247)
//        bit 12:    the mover may use closed transitions
struct CKPFMover {
  static constexpr std::uint32_t kDefaultWord = 0x407;
  static constexpr std::uint32_t kKindMask = 0x7;
  static constexpr std::uint32_t kObstaclesBlock = 1u << 11;
  static constexpr std::uint32_t kUsesClosedTransitions = 1u << 12;
  static constexpr std::uint32_t kAnyClass = 0x80;

  // Radius 0.2 x the half cell size of the moment.
  CKPFMover();
  void Init(std::uint32_t word, float radius, float stepTolerance, float climbLimit);

  std::uint32_t GetKinds() const { return m_u32Flags & kKindMask; }
  std::uint32_t GetClassMask() const { return (m_u32Flags >> 3) & 0xFFu; }
  void SetClassMask(std::uint32_t mask) { m_u32Flags = (m_u32Flags & ~(0xFFu << 3)) | ((mask & 0xFFu) << 3); }

  std::uint32_t m_u32Flags = kDefaultWord;
  float m_fRadius = 0.0f;
  float m_fStepTolerance = 0.2f;  // a height difference up to this is level ground
  float m_fClimbLimit = 1.0f;     // the largest step up
};

// A point and the graph node holding it (0xFFFF: not located).
struct CKPFPosition {
  static constexpr std::uint16_t kNoNode = 0xFFFF;

  // Stores the point and locates it through the path-finding service, the
  // cached node as hint; the node stays 0xFFFF without a service.
  void Set(const CKVector3& point);
  void ClearNode() { m_u16Node = kNoNode; }

  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
  std::uint16_t m_u16Node = kNoNode;
};

class CKPFGraphTransition;

class CKPFGraphNode : public CKObject {
  K_CLASS(CKPFGraphNode, CKObject, kFamilyLogic, 16)
 public:
  static constexpr std::uint16_t kNoTransition = 0xFFFF;  // bit 15 set: none

  ~CKPFGraphNode() override;
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Record (mode 0): the grid's record; u32 n and n transition references; u32
  // m and m stacked-node references. Counts beyond the stream fail the load.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  const CKBox& GetBox() const { return m_Grid.m_Box; }
  // The first transition leading to `node`, or kNoTransition.
  std::uint16_t FindTransitionTo(const CKPFGraphNode* node) const;
  // This node's index, or the last stacked node holding the point that the
  // list reaches before a node whose floor is above the point.
  std::uint16_t FindStackedNode(const CKVector3& point) const;

  CKCellGrid m_Grid;
  CKPFGraphTransition** m_ppTransitions = nullptr;  // owned array, borrowed transitions
  std::uint16_t m_u16TransitionCount = 0;
  std::uint16_t m_u16Index = 0;       // position in the service's node table
  CKPtrList m_Stacked;                // CKPFGraphNode*, the reverse of the stored order
};

// One way across a transition.
struct CKPFPassage {
  // Word: bits 0-7 class mask (0x80 any class), bits 8-9 the exit box face
  // crossed: 0 +x, 1 -x, 2 +z, 3 -z.
  static constexpr std::uint32_t kRecordBytes = 13 * 4;
  std::uint32_t GetSide() const { return (m_u32Word >> 8) & 3u; }

  CKBox m_ExitBox{};   // in the transition's own node
  CKBox m_EntryBox{};  // on the target's side
  std::uint32_t m_u32Word = 0x80;
};

class CKPFGraphTransition : public CKObject {
  K_CLASS(CKPFGraphTransition, CKObject, kFamilyLogic, 2)
 public:
  // Flags. Bit 0 set: several passages, the path takes the nearest one that
  // fits the mover; clear: passage 0 alone is used. So "bit 0 clear and bit 2
  // set" reads "a single passage, open" (not "closed" nor "disabled").
  static constexpr std::uint32_t kSeveralPassages = 1u << 0;
  static constexpr std::uint32_t kInitiallyOpen = 1u << 1;
  static constexpr std::uint32_t kOpen = 1u << 2;
  static constexpr std::uint16_t kMessageOpen = 0xA00;
  static constexpr std::uint16_t kMessageClose = 0xA01;

  ~CKPFGraphTransition() override;
  void ReleaseData() override;
  // 0xA00 opens, 0xA01 closes (answer 0); others answer 1.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Record (mode 0): u32 flags; target reference; the filter (four 32-bit
  // values); u32 passage count; the passages (twelve f32, minimum corners
  // first, and the word).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The value after the command's first word: 0 opens, 1 closes (answer 1); others answer 0.
  std::int32_t ExecuteCommand(void* command) override;

  bool AcceptsMover(const CKPFMover& mover) const;
  void ResetOpenState();
  bool IsOpen() const { return (m_u32Flags & kOpen) != 0; }

  std::uint32_t m_u32Flags = 0;
  CKPFGraphNode* m_pTarget = nullptr;
  CKPFMover m_Filter;
  CKPFPassage* m_pPassages = nullptr;  // engine heap, owned
  std::uint32_t m_u32PassageCount = 0;
};

class CKQuadTreeNode : public CKObject {
  K_KIND(CKQuadTreeNode, CKObject, 5836)
 public:
  CKQuadTreeNode();
  ~CKQuadTreeNode() override;
  // The node under the cell (world cells) at height y, or 0xFFFF. `depth` is
  // the levels still allowed: a tree whose children lead back to an ancestor
  // stops when it runs out.
  virtual std::uint16_t Locate(std::int32_t cx, std::int32_t cz, float y, CKPFGraphNode* const* nodes,
                               std::uint32_t nodeCount, std::uint32_t depth) const = 0;
  // Quad-tree objects alive: no sound tree is deeper.
  static std::uint32_t LiveCount() { return s_LiveCount.load(std::memory_order_relaxed); }

 private:
  static std::atomic<std::uint32_t> s_LiveCount;
};

class CKQuadTreeBranch : public CKQuadTreeNode {
  K_CLASS(CKQuadTreeBranch, CKQuadTreeNode, kFamilyLogic, 107)
 public:
  // Record (mode 0): four child references; i32 split x; i32 split z.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Child 0: x and z below the split; 1: x below, z not; 2: x not, z below; 3: neither.
  std::uint16_t Locate(std::int32_t cx, std::int32_t cz, float y, CKPFGraphNode* const* nodes,
                       std::uint32_t nodeCount, std::uint32_t depth) const override;

  CKQuadTreeNode* m_apChildren[4] = {};  // borrowed
  std::int32_t m_i32SplitX = 0;          // world cells
  std::int32_t m_i32SplitZ = 0;
};

class CKQuadTreeLeaf : public CKQuadTreeNode {
  K_CLASS(CKQuadTreeLeaf, CKQuadTreeNode, kFamilyLogic, 100)
 public:
  ~CKQuadTreeLeaf() override;
  void ReleaseData() override;
  // Record (mode 0): u32 count; that many u16 node indices.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The first listed node (the last stored) whose box holds the cell's test
  // point, just inside its minimum corner; indices beyond the table are skipped.
  std::uint16_t Locate(std::int32_t cx, std::int32_t cz, float y, CKPFGraphNode* const* nodes,
                       std::uint32_t nodeCount, std::uint32_t depth) const override;

  CKPtrList m_Indices;  // node indices held in the cells' values, the reverse of the stored order
};

class CKQuadTreeRoot : public CKQuadTreeBranch {
  K_CLASS(CKQuadTreeRoot, CKQuadTreeBranch, kFamilyLogic, 99)
 public:
  // Forgets the four children.
  void ReleaseData() override;
  // Record (mode 0): the branch's; i32 half extent x; i32 half extent z.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The node under a world point, through the tree; 0xFFFF outside the
  // covered area [split - half, split + half) on x and z.
  std::uint16_t LocatePoint(const CKVector3& point, CKPFGraphNode* const* nodes, std::uint32_t nodeCount) const;

  std::int32_t m_i32HalfX = 0;  // world cells
  std::int32_t m_i32HalfZ = 0;
};

void RegisterNavigationClasses();
