// The path-finding service's immediate queries and its obstacle marks.

#include <cmath>

#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"

namespace {

bool InBox(const CKBox& box, const CKVector3& p) { return box.Contains(&p); }

}  // namespace

// The cell costs are set through the service, not per grid, so this has to run for the current
// mover before any cell of the grid is tested. The mask argument is true for a mover without
// kObstaclesBlock.
void CKSrvPathFinding::PrepareGrid(CKCellGrid& grid, const CKPFMover& mover) {
  SetCellCostsForMover(mover.GetKinds());
  grid.SetMask((mover.m_u32Flags & CKPFMover::kObstaclesBlock) == 0);
}

// Tests the mover as a disc around the point: first its own cell, then the neighbours its radius
// reaches. A position whose node can't be found is not walkable.
bool CKSrvPathFinding::IsWalkable(const CKPFPosition& position, const CKPFMover& mover) {
  CKPFGraphNode* node = GetNode(position.m_u16Node);
  if (!node) return false;
  CKCellGrid& grid = node->m_Grid;
  PrepareGrid(grid, mover);
  // The radius counted in cells, to compare with the fractions e and f below; l stays in world
  // units and turns negative once the radius exceeds half a cell, which shrinks the exit boxes
  // instead of growing them.
  const float r = mover.m_fRadius * g_fInverseCellSize;
  const float l = g_fHalfCellSize - mover.m_fRadius;
  const CKVector3& p = position.m_vPoint;
  const CKCell c = grid.CellOf(p);
  if (grid.IsCellBlocked(c.x, c.z)) return false;

  // A point at an open single-passage exit is accepted before the side checks below, which would
  // otherwise refuse a mover whose radius reaches over the edge of the grid. The point's own cell
  // has already been found unblocked.
  for (std::uint16_t t = 0; t < node->m_u16TransitionCount; ++t) {
    const CKPFGraphTransition* transition = node->m_ppTransitions[t];
    if (!transition || (transition->m_u32Flags & CKPFGraphTransition::kSeveralPassages) || !transition->IsOpen() ||
        transition->m_u32PassageCount == 0 || !transition->AcceptsMover(mover))
      continue;
    const CKBox& exit = transition->m_pPassages[0].m_ExitBox;
    if (p.x >= exit.min.x - l && p.x <= exit.max.x + l && p.z >= exit.min.z - l && p.z <= exit.max.z + l &&
        p.y >= exit.min.y && p.y <= exit.max.y)
      return true;
  }

  const CKVector3 cs = grid.ToCellSpace(p);
  // How far into its cell the point lies, 0 to 1 on each axis. With r at 0.3, an e of 0.2 reaches
  // the cell at x - 1 and an e of 0.8 the cell at x + 1, while 0.5 stays inside.
  const float e = Clamp(cs.x - static_cast<float>(c.x), 0.0f, 1.0f);
  const float f = Clamp(cs.z - static_cast<float>(c.z), 0.0f, 1.0f);
  std::int32_t nx = c.x, nz = c.z;
  float ex = 0.0f, ez = 0.0f;  // the distances to the reached sides, in cells
  if (e < r) {
    // Reaching past the grid's edge counts as blocked, and the test also keeps the neighbour's
    // index from going below zero.
    if (c.x == 0) return false;
    nx = c.x - 1;
    ex = e;
  } else if (1.0f - e < r) {
    if (c.x + 1 >= grid.m_u8Width) return false;
    nx = c.x + 1;
    ex = 1.0f - e;
  }
  if (f < r) {
    if (c.z == 0) return false;
    nz = c.z - 1;
    ez = f;
  } else if (1.0f - f < r) {
    if (c.z + 1 >= grid.m_u8Height) return false;
    nz = c.z + 1;
    ez = 1.0f - f;
  }
  const bool reachX = nx != c.x, reachZ = nz != c.z;
  if (reachX && grid.IsCellBlocked(static_cast<std::uint32_t>(nx), c.z)) return false;
  if (reachZ && grid.IsCellBlocked(c.x, static_cast<std::uint32_t>(nz))) return false;
  // A blocked diagonal cell matters only if its corner lies within the radius. With r at 0.3,
  // distances of 0.2 and 0.2 give a corner at about 0.28, so the point is refused; 0.25 and 0.25
  // give about 0.35, and it passes.
  if (reachX && reachZ && grid.IsCellBlocked(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(nz)))
    return std::sqrt(ex * ex + ez * ez) > r;
  return true;
}

// Both ends must lie inside their own nodes and be walkable before the line between them is
// tested. The nodes are not looked up here, so the caller supplies positions that already carry
// them.
bool CKSrvPathFinding::IsSegmentClear(const CKPFPosition& from, const CKPFPosition& to, const CKPFMover& mover,
                                      bool thin) {
  CKPFGraphNode* a = GetNode(from.m_u16Node);
  CKPFGraphNode* b = GetNode(to.m_u16Node);
  if (a) PrepareGrid(a->m_Grid, mover);
  if (b) PrepareGrid(b->m_Grid, mover);
  if (!IsInsideNode(&from) || !IsWalkable(from, mover)) return false;
  if (!IsInsideNode(&to) || !IsWalkable(to, mover)) return false;
  // IsWalkable has refused a missing node by now, so neither a nor b is null from here on.
  const CKCellGrid* grid = &a->m_Grid;
  // The line is tested in one grid, so that grid's node box has to hold both ends: b's if it
  // contains the start, otherwise a's if it contains the goal. Failing both, the segment counts as
  // not clear.
  if (a != b) {
    if (InBox(b->GetBox(), from.m_vPoint)) {
      grid = &b->m_Grid;
    } else if (!InBox(a->GetBox(), to.m_vPoint)) {
      return false;
    }
  }
  const CKVector3 s = grid->ToCellSpace(from.m_vPoint), e = grid->ToCellSpace(to.m_vPoint);
  // The thin test follows the bare line and ignores the mover's radius; the other sweeps a
  // corridor of that radius.
  return thin ? grid->IsLineClear(s, e, CKCellGrid::kModeBlocked)
              : grid->IsCorridorClear(s, e, mover.m_fRadius, CKCellGrid::kModeBlocked);
}

// Splits a straight move between two nodes at the gate and tests each part in its own node, since
// IsSegmentClear can't follow a line through two grids that don't share an end point.
bool CKSrvPathFinding::IsDirectCrossingClear(const CKPFPosition& from, const CKPFPosition& to, const CKPFMover& mover) {
  const CKPFGraphTransition* transition = FindTransition(from, to);
  if (!transition || (transition->m_u32Flags & CKPFGraphTransition::kSeveralPassages) || !transition->IsOpen() ||
      transition->m_u32PassageCount == 0 || !transition->AcceptsMover(mover))
    return false;
  const CKPFPassage& passage = transition->m_pPassages[0];
  const CKBox& box = passage.m_ExitBox;
  // The gate is one edge of the exit box seen from above, chosen by the passage's side. It is
  // stored as an origin and an extent, with world z in the second coordinate.
  CKSegment2 gate{};
  switch (passage.GetSide()) {
    case 0: gate = {box.max.x, box.min.z, 0.0f, box.max.z - box.min.z}; break;
    case 1: gate = {box.min.x, box.min.z, 0.0f, box.max.z - box.min.z}; break;
    case 2: gate = {box.min.x, box.max.z, box.max.x - box.min.x, 0.0f}; break;
    default: gate = {box.min.x, box.min.z, box.max.x - box.min.x, 0.0f}; break;
  }
  const CKVector3& p = from.m_vPoint;
  const CKVector3& q = to.m_vPoint;
  const CKSegment2 move{p.x, p.z, q.x - p.x, q.z - p.z};
  const float length = std::sqrt(move.dx * move.dx + move.dy * move.dy);
  // A move of no length crosses nothing (and the margin below divides by it).
  if (!(length > 0.0f)) return false;
  // t is the crossing's fraction along the move and u its fraction along the gate; only t is used
  // afterwards.
  float t = 0.0f, u = 0.0f;
  if (!IntersectSegments2D(&move, &gate, &t, &u)) return false;
  // The radius as a fraction of the move, plus a little slack. For a move of length 10 and a
  // radius of 0.5, m is 0.051, so a gate at t = 0.4 leaves the parts up to 0.349 and from 0.451 to
  // be tested.
  const float m = mover.m_fRadius / length + 0.001f;
  // If the start already lies within the margin of the gate, there is no first part to test.
  if (t - m > 0.0f) {
    CKPFPosition before;
    before.m_vPoint = CKVector3{p.x + move.dx * (t - m), p.y, p.z + move.dy * (t - m)};
    before.m_u16Node = from.m_u16Node;
    if (!IsSegmentClear(from, before, mover, false)) return false;
  }
  if (t + m < 1.0f) {
    CKPFPosition after;
    // The second part takes the goal's height, as the first takes the start's, so each cut point
    // is level with the end it is tested against.
    after.m_vPoint = CKVector3{p.x + move.dx * (t + m), q.y, p.z + move.dy * (t + m)};
    after.m_u16Node = to.m_u16Node;
    if (!IsSegmentClear(after, to, mover, false)) return false;
  }
  return true;
}

// Looks among the transitions of the first node, so the order of the arguments matters. Bit 15 of
// the index means that none leads to the second node.
CKPFGraphTransition* CKSrvPathFinding::FindTransition(std::uint16_t from, std::uint16_t to) const {
  const CKPFGraphNode* a = GetNode(from);
  const CKPFGraphNode* b = GetNode(to);
  if (!a || !b) return nullptr;
  const std::uint16_t t = a->FindTransitionTo(b);
  return (t & 0x8000u) ? nullptr : a->m_ppTransitions[t];
}

// The offsets are world distances from the cell's low corner and may be null; x and z are read
// back to compute them. Without a node the function returns false and writes nothing.
bool CKSrvPathFinding::CellOfPosition(const CKPFPosition& position, std::uint8_t* x, std::uint8_t* z, float* offsetX,
                                      float* offsetZ) const {
  const CKPFGraphNode* node = GetNode(position.m_u16Node);
  if (!node) return false;
  const CKCellGrid& grid = node->m_Grid;
  grid.CellOf(position.m_vPoint, x, z);
  if (offsetX) *offsetX = position.m_vPoint.x - (grid.m_Box.min.x + static_cast<float>(*x) * g_fCellSize);
  if (offsetZ) *offsetZ = position.m_vPoint.z - (grid.m_Box.min.z + static_cast<float>(*z) * g_fCellSize);
  return true;
}

// Scans the whole node table, comparing squared distances. On a tie the lower index wins, and with
// no nodes at all the point comes back unchanged.
CKPFPosition CKSrvPathFinding::NearestNodePoint(const CKPFPosition& point) const {
  CKPFPosition best = point;
  float bestDistance = 0.0f;
  bool found = false;
  for (std::uint32_t i = 0; i < m_u32NodeCount; ++i) {
    if (!m_ppNodes[i]) continue;
    const CKVector3 c = ClampIntoBox(m_ppNodes[i]->GetBox(), point.m_vPoint);
    const float dx = c.x - point.m_vPoint.x, dy = c.y - point.m_vPoint.y, dz = c.z - point.m_vPoint.z;
    const float d = dx * dx + dy * dy + dz * dz;
    if (!found || d < bestDistance) {
      best.m_vPoint = c;
      best.m_u16Node = static_cast<std::uint16_t>(i);
      bestDistance = d;
      found = true;
    }
  }
  return best;
}

// True means the point was already inside. False covers both a missing node, which leaves the
// position alone, and a point that had to be moved.
bool CKSrvPathFinding::PullIntoNode(CKPFPosition* position) const {
  const CKPFGraphNode* node = GetNode(position->m_u16Node);
  if (!node) return false;
  const CKBox& box = node->GetBox();
  const CKVector3 p = position->m_vPoint;
  if (InBox(box, p)) return true;
  CKVector3 c = ClampIntoBox(box, p);
  const float dx = c.x - p.x, dy = c.y - p.y, dz = c.z - p.z;
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Goes 0.001 beyond the clamped point so that the result lies past the face rather than on it:
  // for a box starting at x = 0, a point at x = -2 ends at 0.001. The test avoids dividing by
  // zero.
  if (length > 0.0f) {
    c.x += dx / length * 0.001f;
    c.y += dy / length * 0.001f;
    c.z += dz / length * 0.001f;
  }
  if (p.y >= box.min.y && p.y <= box.max.y) c.y = p.y;
  position->m_vPoint = c;
  return false;
}

bool CKSrvPathFinding::SnapToGround(CKPFPosition* position) {
  CKGroundContact contact;  // ground none, triangle -1, state none
  return SnapToGroundWith(position, &contact);
}

bool CKSrvPathFinding::SnapToGroundWith(CKPFPosition* position, CKGroundContact* contact) {
  // A node index that is already set is used as it stands; the search runs only when there is
  // none.
  if (position->m_u16Node == CKPFPosition::kNoNode) LocateNode(position);
  const CKPFGraphNode* node = GetNode(position->m_u16Node);
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!node || !collision) return false;
  const CKBox& box = node->GetBox();
  CKGroundProbe probe;
  probe.m_fNearHeight = probe.m_fFarHeight = 0.0f;
  probe.m_Filter.m_u32Include = 1;
  probe.m_Filter.m_u32Exclude = 8;
  // The probe starts at the top of the node's box, so the position's own height doesn't decide
  // which ground is found.
  const CKVector3 top{position->m_vPoint.x, box.max.y, position->m_vPoint.z};
  collision->FindGround(&probe, contact, &top, 1);
  if (contact->m_u32State != kGroundAtOrBelow) return false;
  CKVector3 ground;
  contact->GetWorldPoint(&ground);
  // Ground under the node's floor is refused. The height changes only on success, though a node
  // found above stays in the position even when the result is false.
  if (ground.y < box.min.y) return false;
  position->m_vPoint.y = ground.y;
  return true;
}

std::int32_t CKSrvPathFinding::MarkBox(std::uint16_t node, const CKVector3& a, const CKVector3& b, bool flag) {
  // At most the given node and the nodes of the four corners.
  std::uint16_t marked[5];
  std::uint32_t count = 0;
  const auto mark = [&](std::uint16_t index) {
    CKPFGraphNode* target = GetNode(index);
    if (!target) return;
    // Several corners often share a node; skipping repeats marks each grid once and keeps the
    // count within the five entries.
    for (std::uint32_t i = 0; i < count; ++i)
      if (marked[i] == index) return;
    target->m_Grid.MarkBox(a, b, flag);
    marked[count++] = index;
  };
  mark(node);
  const CKVector3 corners[4] = {a, b, {a.x, a.y, b.z}, {b.x, b.y, a.z}};
  for (const CKVector3& corner : corners) {
    CKPFPosition position;
    position.m_vPoint = corner;
    position.m_u16Node = node;
    // A corner that lies in no node is skipped. Each grid marked receives the full box, not just
    // its own share.
    if (LocateNode(&position)) mark(position.m_u16Node);
  }
  return 1;
}

void CKSrvPathFinding::MarkCell(CKPFPosition* position, bool flag) {
  if (!LocateNode(position)) return;
  CKPFGraphNode* node = GetNode(position->m_u16Node);
  if (!node) return;
  const CKCell c = node->m_Grid.CellOf(position->m_vPoint);
  node->m_Grid.SetCellObstacle(c.x, c.z, flag);
}

// Marks a square with sides of twice half: at x = 10 and half = 1.5 it spans 8.5 to 11.5. Only the
// grid of the node holding the centre is marked, whereas MarkBox also visits the corners' nodes.
void CKSrvPathFinding::MarkAreaObstacle(CKPFPosition* position, float half, bool flag) {
  if (!LocateNode(position)) return;
  CKPFGraphNode* node = GetNode(position->m_u16Node);
  if (!node) return;
  const CKVector3& p = position->m_vPoint;
  node->m_Grid.MarkBox(CKVector3{p.x - half, p.y, p.z - half}, CKVector3{p.x + half, p.y, p.z + half}, flag);
}

// Does nothing while there is no service; MarkCell finds the node from the point.
void MarkCellAt(const CKVector3& point, bool flag) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (!service) return;
  CKPFPosition position;
  position.m_vPoint = point;
  service->MarkCell(&position, flag);
}

void MarkAreaObstacleAt(const CKVector3& point, float half, bool flag) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (!service) return;
  CKPFPosition position;
  position.m_vPoint = point;
  service->MarkAreaObstacle(&position, half, flag);
}
