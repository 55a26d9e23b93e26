// The path-finding service's request slots and its two searches.

#include "physics/navigation/srv_path_finding.h"

namespace {

// The same for each transition, whatever its length. As the graph search uses no heuristic, it
// finds the path with the fewest hops: three transitions cost 6.
constexpr float kHopCost = 2.0f;

// The cell of a point in a grid's cell space (truncated; a point on the far
// edge folds into the last cell); false when it lies outside the grid.
bool CellInside(const CKCellGrid& grid, const CKVector3& p, CKCell* cell) {
  const CKVector3 c = grid.ToCellSpace(p);
  // Negative values must go before the cast, because -0.5 would truncate to cell 0. Written this
  // way the test also refuses NaN.
  if (!(c.x >= 0.0f) || !(c.z >= 0.0f)) return false;
  std::int32_t x = static_cast<std::int32_t>(c.x), z = static_cast<std::int32_t>(c.z);
  // In a grid 16 cells wide, 16.0 on the edge becomes cell 15, while 16.4 is past max.x, stays 16
  // and is refused below.
  if (x == grid.m_u8Width && p.x <= grid.m_Box.max.x) --x;
  if (z == grid.m_u8Height && p.z <= grid.m_Box.max.z) --z;
  if (!grid.IsCellInside(x, z)) return false;
  cell->x = static_cast<std::uint8_t>(x);
  cell->z = static_cast<std::uint8_t>(z);
  return true;
}

CKVector3 BoxCentre(const CKBox& box) {
  return CKVector3{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f, (box.min.z + box.max.z) * 0.5f};
}

float Distance2(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void CKSrvPathFinding::ReleaseAllRequests() {
  for (CKPFRequest& request : m_aRequests) request.Release();
}

// Returns the lowest free slot, or kNoRequest when all are taken.
std::uint8_t CKSrvPathFinding::FindFreeRequest() const {
  for (std::uint8_t slot = 0; slot < kRequestCount; ++slot)
    if (m_aRequests[slot].IsFree()) return slot;
  return kNoRequest;
}

std::uint8_t CKSrvPathFinding::TakeRequest(const CKPFPosition& start, const CKPFPosition& goal,
                                           const CKPFMover& mover) {
  const std::uint8_t slot = FindFreeRequest();
  if (slot != kNoRequest) m_aRequests[slot].Setup(start, goal, mover);
  return slot;
}

// Runs at most one stage per call: bit 9 asks for the graph search, bit 8 for the cell search of
// the current node. The state is read once at the top, so a graph search that succeeds leaves its
// cells to a later call.
void CKSrvPathFinding::ProcessRequest(std::uint8_t slot) {
  CKPFRequest* request = GetRequest(slot);
  if (!request || request->IsFree()) return;
  const std::uint32_t state = request->m_u32State;
  if (state & (1u << 9)) {
    if (request->m_Mover.m_u32Flags & 1u) {
      // Kind 1 movers keep their cached nodes.
      const bool startIn = IsInsideNode(&request->m_Start);
      const bool goalIn = IsInsideNode(&request->m_Goal);
      if (!startIn || !goalIn) {
        // When both ends are outside their nodes, the goal is the one reported.
        request->m_u32State = startIn ? CKPFRequest::kGoalOff : (goalIn ? CKPFRequest::kStartOff : CKPFRequest::kGoalOff);
        return;
      }
    } else {
      // The results are not checked here, because SearchGraph refuses an index without a node and
      // reports which end was at fault.
      LocateNode(&request->m_Start);
      LocateNode(&request->m_Goal);
    }
    const std::uint32_t result = SearchGraph(request);
    // For SearchGraph kReady means only that the node path exists. No waypoint can be handed out
    // until the cells are searched, hence the change to kCellsPending.
    request->m_u32State = result == CKPFRequest::kReady ? CKPFRequest::kCellsPending : result;
  } else if (state & (1u << 8)) {
    request->m_u32State = SearchCells(request);
  }
}

std::uint32_t CKSrvPathFinding::SearchGraph(CKPFRequest* request) {
  const std::uint16_t start = request->m_Start.m_u16Node, goal = request->m_Goal.m_u16Node;
  // A node index kept from another level may lie beyond this table.
  if (start >= m_u32NodeCount || !m_ppNodes[start]) return CKPFRequest::kStartOff;
  if (goal >= m_u32NodeCount || !m_ppNodes[goal]) return CKPFRequest::kGoalOff;
  // RunGraphSearch takes no mover and reads m_CurrentMover, so the flags and radius have to be
  // copied before it runs.
  m_CurrentMover.m_u32Flags = request->m_Mover.m_u32Flags;
  m_CurrentMover.m_fRadius = request->m_Mover.m_fRadius;
  const std::int32_t count = RunGraphSearch(start, goal);
  if (count == 0) return CKPFRequest::kNoPath;
  // A negative count also comes from a search whose memory was not allocated.
  if (count < 0) return CKPFRequest::kOutOfEntries;
  request->StoreGraphPath(m_GraphSearch.m_pPath, static_cast<std::uint16_t>(count));
  request->m_u32GraphIndex = 0;
  return CKPFRequest::kReady;
}

// Returns the number of nodes written to the search's path, 0 if the goal can't be reached, or -1
// if the search has no memory. A start equal to the goal gives a path of one node.
std::int32_t CKSrvPathFinding::RunGraphSearch(std::uint16_t start, std::uint16_t goal) {
  CKPathSearch& search = m_GraphSearch;
  if (!search.IsAllocated()) return -1;
  search.Begin();
  if (start == goal) {
    search.m_pPath[0] = start;
    search.m_u16PathCount = 1;
    return 1;
  }
  search.Add(start, start, 0, 0.0f, 0.0f);
  const bool closedToo = (m_CurrentMover.m_u32Flags & CKPFMover::kUsesClosedTransitions) != 0;
  while (!search.m_Open.IsEmpty()) {
    const std::uint16_t at = search.m_Open.PopMin();
    // Copied by value, so whatever Relax does to the entries can't change the node being expanded.
    const CKPathSearchEntry current = search.m_pEntries[at];
    // The goal is tested when it is taken from the open list, not when it is first seen, so a
    // cheaper way found in between still counts.
    if (current.m_u16Item == goal) return search.Rebuild(at);
    const CKPFGraphNode* node = m_ppNodes[current.m_u16Item];
    // Checked before expanding, since each transition may need a new entry.
    if (search.IsFull(node->m_u16TransitionCount)) return search.RebuildExhausted(at);
    for (std::uint16_t t = 0; t < node->m_u16TransitionCount; ++t) {
      const CKPFGraphTransition* transition = node->m_ppTransitions[t];
      if (!transition || (!transition->IsOpen() && !closedToo)) continue;
      if (!transition->AcceptsMover(m_CurrentMover) || !transition->m_pTarget) continue;
      // A transition without passages cannot be crossed.
      if (transition->m_u32PassageCount == 0) continue;
      const std::uint16_t target = transition->m_pTarget->m_u16Index;
      // The target's index must lead back to the same node in this table; otherwise the index
      // would address a different node, or none.
      if (target >= m_u32NodeCount || m_ppNodes[target] != transition->m_pTarget) continue;
      search.Relax(target, target, at, current.m_fG + kHopCost, 0.0f);
    }
  }
  return 0;
}

// Reads the costs and mask as they stand, so PrepareGrid must have run on this grid for the mover.
// The return values follow RunGraphSearch.
std::int32_t CKSrvPathFinding::RunCellSearch(const CKCellGrid& grid, CKCell start, CKCell goal) {
  CKPathSearch& search = m_CellSearch;
  if (!search.IsAllocated()) return -1;
  search.Begin();
  // Packs a cell into 16 bits with x in the low byte: x = 3, z = 2 gives 515. The key passed
  // beside it is the row-by-row index, 23 for the same cell in a grid 10 wide.
  const auto item = [](std::uint32_t x, std::uint32_t z) { return static_cast<std::uint16_t>(x | (z << 8)); };
  if (start.x == goal.x && start.z == goal.z) {
    search.m_pPath[0] = item(start.x, start.z);
    search.m_u16PathCount = 1;
    return 1;
  }
  const float weight = search.m_fWeight;
  const auto heuristic = [&](std::int32_t x, std::int32_t z) {
    const float dx = static_cast<float>(x - goal.x), dz = static_cast<float>(z - goal.z);
    // The squared distance can exceed the real remaining cost: with weight 1 and cells costing 1,
    // a goal three cells away is rated 9 instead of 3. This pulls the search towards the goal, but
    // the path found need not be the cheapest.
    return weight * (dx * dx + dz * dz);
  };
  const std::uint32_t width = grid.m_u8Width;
  search.Add(start.z * width + start.x, item(start.x, start.z), 0, 0.0f, heuristic(start.x, start.z));
  // Steps go to the four side neighbours only, so no path slips diagonally between two blocked
  // cells.
  static constexpr std::int32_t kSteps[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  while (!search.m_Open.IsEmpty()) {
    const std::uint16_t at = search.m_Open.PopMin();
    const CKPathSearchEntry current = search.m_pEntries[at];
    const std::int32_t x = current.m_u16Item & 0xFF, z = current.m_u16Item >> 8;
    if (x == goal.x && z == goal.z) return search.Rebuild(at);
    if (search.IsFull(4)) return search.RebuildExhausted(at);
    for (const auto& step : kSteps) {
      const std::int32_t nx = x + step[0], nz = z + step[1];
      if (nx < 0 || nz < 0 || nx > 255 || nz > 255 || !grid.IsCellInside(nx, nz)) continue;
      // The price of a step is that of the cell entered; the start cell's own cost is not counted.
      const std::uint8_t cost = grid.GetCost(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(nz));
      if (IsBlockedCellCost(cost)) continue;
      const std::uint32_t key = static_cast<std::uint32_t>(nz) * width + static_cast<std::uint32_t>(nx);
      search.Relax(key, item(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(nz)), at,
                   current.m_fG + static_cast<float>(cost), heuristic(nx, nz));
    }
  }
  return 0;
}

// Sets where the path leaves the current node and where it enters the next one. It overwrites the
// entry point that the following node starts from, so it should run once per graph index, in
// order.
bool CKSrvPathFinding::ComputeCrossing(CKPFRequest* request, CKVector3* start) {
  const std::uint32_t index = request->m_u32GraphIndex;
  const CKVector3 s = index == 0 ? request->m_Start.m_vPoint : request->m_vEntryPoint;
  *start = s;
  // In the last node the path leaves at the goal itself; the entry point and passage class keep
  // their earlier values.
  if (index + 1 >= request->m_u16GraphCount) {
    request->m_vExitPoint = request->m_Goal.m_vPoint;
    return true;
  }
  const CKPFGraphNode* node = GetNode(request->m_au16GraphPath[index]);
  const CKPFGraphNode* next = GetNode(request->m_au16GraphPath[index + 1]);
  if (!node || !next) return false;
  // Bit 15: no transition leads there any more (the graph changed since the search).
  const std::uint16_t t = node->FindTransitionTo(next);
  if (t & 0x8000u) return false;
  const CKPFGraphTransition* transition = node->m_ppTransitions[t];
  if (!transition || transition->m_u32PassageCount == 0) return false;
  const CKPFPassage* chosen = nullptr;
  CKVector3 e, entry;
  if (transition->m_u32Flags & CKPFGraphTransition::kSeveralPassages) {
    const std::uint32_t classes = request->m_Mover.GetClassMask();
    float best = 0.0f;
    for (std::uint32_t p = 0; p < transition->m_u32PassageCount; ++p) {
      const CKPFPassage& passage = transition->m_pPassages[p];
      const std::uint32_t byte = passage.m_u32Word & 0xFFu;
      // All class bits of the passage must be among the mover's: a passage with 0x06 refuses a
      // mover with 0x02 and accepts one with 0x07. kAnyClass admits every mover.
      if (byte != CKPFMover::kAnyClass && (byte & classes) != byte) continue;
      const float d = Distance2(BoxCentre(passage.m_ExitBox), s);
      if (!chosen || d < best) {
        chosen = &passage;
        best = d;
      }
    }
    // None fits the mover's classes: no passage, and the client plans again.
    if (!chosen) return false;
    e = BoxCentre(chosen->m_ExitBox);
    entry = BoxCentre(chosen->m_EntryBox);
  } else {
    chosen = &transition->m_pPassages[0];
    const CKBox& exit = chosen->m_ExitBox;
    // Leaves by the point of the exit box nearest to the start. The entry copies it and replaces
    // just the coordinate across the gate, so the crossing runs straight: on side 0, an exit at
    // (9, 0, 4) and in.max.x = 11 give an entry at (11, 0, 4).
    e = ClampIntoBox(exit, s);
    entry = e;
    const CKBox& in = chosen->m_EntryBox;
    switch (chosen->GetSide()) {
      case 0: entry.x = in.max.x; break;
      case 1: entry.x = in.min.x; break;
      case 2: entry.z = in.max.z; break;
      default: entry.z = in.min.z; break;
    }
  }
  request->m_u32PassageClass = chosen->m_u32Word & 0xFFu;
  request->m_vEntryPoint = entry;
  request->m_vExitPoint = e;
  return true;
}

std::uint32_t CKSrvPathFinding::SearchCells(CKPFRequest* request) {
  if (request->m_u32GraphIndex >= request->m_u16GraphCount) return CKPFRequest::kNoPath;
  CKPFGraphNode* node = GetNode(request->m_au16GraphPath[request->m_u32GraphIndex]);
  if (!node) return CKPFRequest::kStartOff;
  CKVector3 s;
  // Must come before the cells are looked up, as it supplies both the start point and
  // m_vExitPoint, the target within this node.
  if (!ComputeCrossing(request, &s)) return CKPFRequest::kNoPath;
  const CKVector3 e = request->m_vExitPoint;
  CKCellGrid& grid = node->m_Grid;
  // The blocked tests below and the search both depend on this mover's costs and mask.
  PrepareGrid(grid, request->m_Mover);
  CKCell from, to;
  if (!CellInside(grid, s, &from) || grid.IsCellBlocked(from.x, from.z)) return CKPFRequest::kStartOff;
  if (!CellInside(grid, e, &to) || grid.IsCellBlocked(to.x, to.z)) return CKPFRequest::kGoalOff;
  const std::int32_t count = RunCellSearch(grid, from, to);
  if (count == 0) return CKPFRequest::kNoPath;
  if (count < 0) return CKPFRequest::kOutOfEntries;
  CKCell cells[CKPFRequest::kMaxCellPath];
  for (std::int32_t i = 0; i < count; ++i) {
    // Undoes the packing of RunCellSearch: 515 becomes x = 3, z = 2.
    cells[i].x = static_cast<std::uint8_t>(m_CellSearch.m_pPath[i] & 0xFF);
    cells[i].z = static_cast<std::uint8_t>(m_CellSearch.m_pPath[i] >> 8);
  }
  request->m_u16CellCount =
      grid.SmoothPath(s, e, request->m_Mover.m_fRadius, cells, static_cast<std::uint32_t>(count), request->m_aCellPath);
  request->m_u32CellIndex = 0;
  return CKPFRequest::kReady;
}

// Hands out the cell centres of the current node, then its exit point, and in the last node the
// goal. For two nodes the caller gets the first node's cells, the exit, one call that returns
// kCellsPending, and after ProcessRequest the second node's cells and the goal.
std::uint32_t CKSrvPathFinding::NextWaypoint(std::uint8_t slot, std::uint16_t* node, CKVector3* point) {
  CKPFRequest* request = GetRequest(slot);
  if (!request || request->IsFree()) return CKPFRequest::kNoPath;
  const std::uint32_t state = request->m_u32State;
  if (state & 5u) return state;
  // Once the goal has been handed out, further calls repeat it.
  if (state == CKPFRequest::kGoal) {
    *point = request->m_vLastWaypoint;
    return state;
  }
  // The exit was handed out by the previous call. This one writes no point and only asks for the
  // next node's cells.
  if (state == CKPFRequest::kExit) {
    request->m_u32State = CKPFRequest::kCellsPending;
    return request->m_u32State;
  }
  const CKPFGraphNode* current =
      request->m_u32GraphIndex < request->m_u16GraphCount ? GetNode(request->m_au16GraphPath[request->m_u32GraphIndex])
                                                          : nullptr;
  if (current && request->m_u32CellIndex < request->m_u16CellCount) {
    const CKCell cell = request->m_aCellPath[request->m_u32CellIndex++];
    *point = current->m_Grid.CellCentre(cell.x, cell.z);
  } else if (request->m_u32GraphIndex + 1 < request->m_u16GraphCount) {
    *point = request->m_vExitPoint;
    // The graph index moves on together with the state, so that the next ComputeCrossing starts
    // from the entry point stored for this exit. This is the only branch that writes the caller's
    // node.
    request->m_u32State = CKPFRequest::kExit;
    ++request->m_u32GraphIndex;
    request->m_u32CellIndex = 0;
    *node = request->m_au16GraphPath[request->m_u32GraphIndex];
  } else {
    *point = request->m_Goal.m_vPoint;
    request->m_u32State = CKPFRequest::kGoal;
  }
  request->m_vLastWaypoint = *point;
  return request->m_u32State;
}

// Searches the graph only, so true doesn't promise a way through the cells. It borrows a request
// slot and returns false when none is free; the slot is released whether or not a path is found.
// The count includes the start node, so a path within one node gives 1.
bool CKSrvPathFinding::FindPathNow(const CKPFPosition& start, const CKPFPosition& goal, const CKPFMover& mover,
                                   std::uint32_t* count) {
  if (start.m_u16Node == CKPFPosition::kNoNode || goal.m_u16Node == CKPFPosition::kNoNode) return false;
  const std::uint8_t slot = TakeRequest(start, goal, mover);
  if (slot == kNoRequest) return false;
  CKPFRequest& request = m_aRequests[slot];
  const bool found = SearchGraph(&request) == CKPFRequest::kReady;
  if (found && count) *count = request.m_u16GraphCount;
  request.Release();
  return found;
}

// Lists the waypoints left in the current node without advancing the request.
std::uint32_t CKSrvPathFinding::GetRemainingWaypoints(std::uint8_t slot, CKVector3* out, std::uint32_t room) const {
  const CKPFRequest* request = GetRequest(slot);
  // In kExit the graph index already names the next node while the stored cells still belong to
  // the last one, so their centres would be computed in the wrong grid.
  if (!request || request->IsFree() || (request->m_u32State & 5u) || request->m_u32State == CKPFRequest::kGoal ||
      request->m_u32State == CKPFRequest::kExit)
    return 0;
  const CKPFGraphNode* node =
      request->m_u32GraphIndex < request->m_u16GraphCount ? GetNode(request->m_au16GraphPath[request->m_u32GraphIndex])
                                                          : nullptr;
  if (!node) return 0;
  std::uint32_t count = 0;
  for (std::uint32_t i = request->m_u32CellIndex; i < request->m_u16CellCount && count < room; ++i)
    out[count++] = node->m_Grid.CellCentre(request->m_aCellPath[i].x, request->m_aCellPath[i].z);
  // The exit point, which is the goal in the last node, is added only if there is room. With 5
  // cells, index 2 and room for 8, the result is 4 points; with room for 3, just the three
  // centres.
  if (count < room) out[count++] = request->m_vExitPoint;
  return count;
}
