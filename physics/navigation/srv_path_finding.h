#pragma once
// CKSrvPathFinding: the path-finding service (directory entry 27). It holds
// the level's graph node table, the embedded quad-tree root and the cell size
// its record gives, and locates points on the graph.
//
// Threading: main thread only; the level record is read on the loader's thread
// before the level plays.

#include <cstdint>

#include "core/objects/manager.h"
#include "physics/navigation/path_graph.h"

class CKSrvPathFinding : public CKService {
  K_CLASS(CKSrvPathFinding, CKService, kFamilyService, 6)
 public:
  static constexpr std::uint32_t kUpdateKey = 140;
  // The graph search indexes nodes through a 500-entry map.
  static constexpr std::uint32_t kMaxNodes = 500;

  CKSrvPathFinding();
  ~CKSrvPathFinding() override;

  // The service of the directory, or null.
  static CKSrvPathFinding* Get();

  // Frees the node table; the root forgets its children.
  void ReleaseData() override;
  // Mode 0: registers with the saving manager and resets every node.
  std::int32_t Reset(std::uint32_t mode) override;
  // Record (mode 0): u32 node count and the node references; the quad-tree
  // root's record; f32 cell size. Each node's index becomes its place in the
  // table. More than kMaxNodes nodes, or a cell size that is not positive and
  // finite, fail the load.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Play (re)starts with every transition back to its initial open state.
  void OnPlayStart(std::uint32_t flag) override;
  // While "navigation" logs at debug, follows the game manager's tracked position.
  void Update(CKClock* frame) override;

  // Locates the point with the last tracked node as hint; a change of node is
  // logged at debug ("navigation: tracked position in node <i>"). Answers the node (0xFFFF: none).
  std::uint16_t TrackPosition(const CKVector3& point);
  std::uint16_t GetTrackedNode() const { return m_Tracked.m_u16Node; }

  // Finds the node holding the position's point: the cached node, its
  // transitions' targets, then the quad tree, refined through stacked floors.
  // Stores the index (0xFFFF when none) and answers whether one was found.
  bool LocateNode(CKPFPosition* position) const;
  // The position's node index is in the table and its box holds the point.
  bool IsInsideNode(const CKPFPosition* position) const;

  CKPFGraphNode* GetNode(std::uint32_t index) const { return index < m_u32NodeCount ? m_ppNodes[index] : nullptr; }
  std::uint32_t GetNodeCount() const { return m_u32NodeCount; }
  const CKQuadTreeRoot& GetRoot() const { return m_Root; }

  CKPFGraphNode** m_ppNodes = nullptr;  // owned array, borrowed nodes (null where a reference did not resolve)
  std::uint32_t m_u32NodeCount = 0;
  CKPFMover m_CurrentMover;
  CKQuadTreeRoot m_Root;
  CKPFPosition m_Tracked;  // the debug map's and the log's

 private:
  std::int32_t FailLoad(CKStream* stream, const char* what);
};
