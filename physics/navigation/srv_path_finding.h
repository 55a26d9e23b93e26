#pragma once
// CKSrvPathFinding: the path-finding service (directory entry 27). It holds
// the level's graph node table, the embedded quad-tree root and the cell size
// its record gives; it plans paths in 20 request slots over frames (one search
// phase per taken slot and running frame) and answers the immediate queries.
//
// Threading: main thread only; the level record is read on the loader's thread
// before the level plays. The searches share the service's buffers and the
// global cell cost table, so requests are processed one after another.

#include <cstdint>

#include "core/objects/manager.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/path_search.h"

class CKGroundContact;
class CKPathFindingCpnt;

class CKSrvPathFinding : public CKService {
  K_CLASS(CKSrvPathFinding, CKService, kFamilyService, 6)
 public:
  static constexpr std::uint32_t kUpdateKey = 140;
  // The graph search indexes nodes through a 500-entry map.
  static constexpr std::uint32_t kMaxNodes = 500;
  static constexpr std::uint32_t kRequestCount = 20;
  static constexpr std::uint8_t kNoRequest = 255;
  // Graph search: index map, entries, longest path, heuristic weight.
  static constexpr std::uint32_t kGraphMapSize = 500;
  static constexpr std::uint16_t kGraphEntries = 500;
  static constexpr std::uint16_t kGraphLongest = 200;
  // Cell search: index map (z x width + x), entries, longest path, heuristic weight.
  static constexpr std::uint32_t kCellMapSize = 10000;
  static constexpr std::uint16_t kCellEntries = 2500;
  static constexpr std::uint16_t kCellLongest = 500;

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
  // Allocates the search buffers, once; 0 (logged) without memory.
  std::int32_t Init() override;
  void Shutdown() override;
  // Play (re)starts with every transition back to its initial open state.
  void OnPlayStart(std::uint32_t flag) override;
  // In running mode (frame mode 0), one search phase for every taken slot, in
  // slot order. While "navigation" logs at debug it also follows the game
  // manager's tracked position.
  void Update(CKClock* frame) override;
  // A restart releases every slot.
  void OnRestart() override { ReleaseAllRequests(); }
  void OnBeforeRestart() override { ReleaseAllRequests(); }

  // The component the debug map draws (its position and remaining waypoints); null: none.
  void ShowFinder(const CKPathFindingCpnt* finder) { m_pShownFinder = finder; }
  const CKPathFindingCpnt* GetShownFinder() const { return m_pShownFinder; }
  // The waypoints the request of `slot` still holds after the one handed out
  // (the current node's cells, then its exit point or the goal); the count written.
  std::uint32_t GetRemainingWaypoints(std::uint8_t slot, CKVector3* out, std::uint32_t room) const;

  // ---- requests (srv_path_requests.cpp) ----
  // The first free slot, or 255.
  std::uint8_t FindFreeRequest() const;
  // Takes the first free slot and sets it up (state 516); 255 when none is free.
  std::uint8_t TakeRequest(const CKPFPosition& start, const CKPFPosition& goal, const CKPFMover& mover);
  // One search phase of a slot: the graph search (516 -> 260, or 1, 9, 17, 33)
  // or the current node's cell search (260 -> 2, or 1, 9, 17, 33).
  void ProcessRequest(std::uint8_t slot);
  // Hands out the next waypoint and answers the slot's state; a free slot, or
  // a slot of 20 or more, answers 1.
  std::uint32_t NextWaypoint(std::uint8_t slot, std::uint16_t* node, CKVector3* point);
  // The graph search at once, in a slot released before answering: the
  // number of nodes on the path, start and goal included. False without a path.
  bool FindPathNow(const CKPFPosition& start, const CKPFPosition& goal, const CKPFMover& mover, std::uint32_t* count);
  void ReleaseRequest(std::uint8_t slot) {
    if (slot < kRequestCount) m_aRequests[slot].Release();
  }
  void ReleaseAllRequests();
  CKPFRequest* GetRequest(std::uint8_t slot) { return slot < kRequestCount ? &m_aRequests[slot] : nullptr; }
  const CKPFRequest* GetRequest(std::uint8_t slot) const { return slot < kRequestCount ? &m_aRequests[slot] : nullptr; }
  // Graph phase: the result 2 (path stored), 1, 9, 17 or 33.
  std::uint32_t SearchGraph(CKPFRequest* request);
  // Cell phase for the node at the request's graph index: 2, 1, 9, 17 or 33.
  std::uint32_t SearchCells(CKPFRequest* request);
  // The segment of the current node: start (out) and the request's exit
  // point; the next entry point and the passage class for a crossing. False
  // when there is no passage to cross (no transition, none that fits).
  bool ComputeCrossing(CKPFRequest* request, CKVector3* start);
  // The graph search between two node indices: the count of the path (goal
  // first in the graph search's path), 0 for none, negative when out of entries.
  std::int32_t RunGraphSearch(std::uint16_t start, std::uint16_t goal);
  // The cell search in one grid between two cells: as RunGraphSearch.
  std::int32_t RunCellSearch(const CKCellGrid& grid, CKCell start, CKCell goal);
  const CKPathSearch& GetGraphSearch() const { return m_GraphSearch; }
  const CKPathSearch& GetCellSearch() const { return m_CellSearch; }

  // ---- queries (srv_path_queries.cpp) ----
  // The position (with a node) is far enough from blocked cells for the mover.
  bool IsWalkable(const CKPFPosition& position, const CKPFMover& mover);
  // A straight move inside one node's grid: a thin line or the mover's corridor.
  bool IsSegmentClear(const CKPFPosition& from, const CKPFPosition& to, const CKPFMover& mover, bool thin);
  // A straight move across the one open single-passage transition between the two nodes.
  bool IsDirectCrossingClear(const CKPFPosition& from, const CKPFPosition& to, const CKPFMover& mover);
  CKPFGraphTransition* FindTransition(std::uint16_t from, std::uint16_t to) const;
  CKPFGraphTransition* FindTransition(const CKPFPosition& from, const CKPFPosition& to) const {
    return FindTransition(from.m_u16Node, to.m_u16Node);
  }
  // The cell of a located position, then the point's offsets from the cell's minimum corner (world units).
  bool CellOfPosition(const CKPFPosition& position, std::uint8_t* x, std::uint8_t* z, float* offsetX,
                      float* offsetZ) const;
  // The nearest point of any node box (the first on a tie) with its node.
  CKPFPosition NearestNodePoint(const CKPFPosition& point) const;
  // True when the node's box holds the point; otherwise moves it just inside and answers false.
  bool PullIntoNode(CKPFPosition* position) const;
  // Puts the position's y on the ground found from its node box's top down.
  bool SnapToGround(CKPFPosition* position);
  bool SnapToGroundWith(CKPFPosition* position, CKGroundContact* contact);
  // Marks the box in the node's grid and in every other node holding one of its four corners; answers 1.
  std::int32_t MarkBox(std::uint16_t node, const CKVector3& a, const CKVector3& b, bool flag);
  // The obstacle bit of the cell holding the position.
  void MarkCell(CKPFPosition* position, bool flag);
  // The square of half size `half` around the point, in the node holding it.
  void MarkAreaObstacle(CKPFPosition* position, float half, bool flag);
  // The cell grid's mask and the cost table for a mover.
  static void PrepareGrid(CKCellGrid& grid, const CKPFMover& mover);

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
  CKPathSearch m_GraphSearch;
  CKPathSearch m_CellSearch;
  CKPFRequest m_aRequests[kRequestCount];
  const CKPathFindingCpnt* m_pShownFinder = nullptr;  // borrowed; cleared when it goes

 private:
  std::int32_t FailLoad(CKStream* stream, const char* what);
};

// Through the service of the directory (nothing without one).
void MarkCellAt(const CKVector3& point, bool flag);
void MarkAreaObstacleAt(const CKVector3& point, float half, bool flag);
