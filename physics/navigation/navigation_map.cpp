// The path-finding graph on the collision service's debug map.

#include "physics/collision/collision_map.h"
#include "physics/navigation/path_finding.h"
#include "physics/navigation/srv_path_finding.h"

namespace {

// A8R8G8B8.
constexpr std::uint32_t kNodeColour = 0xFFFFFFFFu;
constexpr std::uint32_t kBlockedColour = 0xFF701818u;
constexpr std::uint32_t kOpenColour = 0xFF30D040u;
constexpr std::uint32_t kClosedColour = 0xFFE02020u;
constexpr std::uint32_t kTrackedNodeColour = 0xFF20E0E0u;
constexpr std::uint32_t kFinderColour = 0xFF20F020u;
constexpr std::uint32_t kWaypointColour = 0xFF90F090u;
constexpr float kFinderMark = 0.5f;  // half size of the drawn square

// Walls (kind 7) and obstacles, whatever the mover.
bool IsDrawnBlocked(std::uint8_t value) { return (value & 7u) == 7u || (value & CKCellGrid::kObstacleBit) != 0; }

}  // namespace

// The outline is flat, at the height of the box's lower face. The corners run round the rectangle,
// so neighbouring entries are its sides and (i + 1) % 4 closes it: i = 3 joins corner 3 to corner
// 0.
void CKCollisionMap::DrawBoxOutline(const CKBox& box, std::uint32_t colour) {
  const float y = box.min.y;
  const CKVector3 c[4] = {{box.min.x, y, box.min.z}, {box.max.x, y, box.min.z}, {box.max.x, y, box.max.z},
                          {box.min.x, y, box.max.z}};
  for (int i = 0; i < 4; ++i) DrawLine(c[i], c[(i + 1) % 4], colour);
}

// Draws in passes over the nodes: blocked cells, node outlines, passage exit boxes, then the
// tracked node and the shown finder. The filled cells of the whole graph are issued before the
// first outline, so no node's fill comes after a neighbour's lines.
void CKCollisionMap::DrawPathGraph(const CKVector3& tracked) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (!service || service->GetNodeCount() == 0) return;
  const float size = g_fCellSize;
  for (std::uint32_t n = 0; n < service->GetNodeCount(); ++n) {
    CKPFGraphNode* node = service->GetNode(n);
    if (!node) continue;
    // Obstacles show whatever mover the last query read the grid for.
    CKCellGrid& grid = node->m_Grid;
    // Queries leave their mover's mask in the grid. With 247 an obstacle on plain ground, value 8,
    // would read 0 and stay undrawn, so the mask is forced to 255 for the scan and this copy is
    // put back after it.
    const std::uint8_t mask = grid.m_u8Mask;
    grid.m_u8Mask = CKCellGrid::kMaskAll;
    for (std::uint32_t z = 0; z < grid.m_u8Height; ++z) {
      for (std::uint32_t x = 0; x < grid.m_u8Width; ++x) {
        if (!IsDrawnBlocked(grid.GetCell(x, z))) continue;
        // A cell's lower corner is the box minimum plus index times size, without the half cell
        // that CellCentre adds: minimum 10, size 1 and x = 3 give the square from 13 to 14.
        const float x0 = grid.m_Box.min.x + static_cast<float>(x) * size, z0 = grid.m_Box.min.z + static_cast<float>(z) * size;
        float xy[8];
        ToScreen(CKVector3{x0, 0.0f, z0}, &xy[0], &xy[1]);
        ToScreen(CKVector3{x0 + size, 0.0f, z0}, &xy[2], &xy[3]);
        ToScreen(CKVector3{x0 + size, 0.0f, z0 + size}, &xy[4], &xy[5]);
        ToScreen(CKVector3{x0, 0.0f, z0 + size}, &xy[6], &xy[7]);
        DrawPolygon(xy, 4, kBlockedColour);
      }
    }
    grid.m_u8Mask = mask;
  }
  for (std::uint32_t n = 0; n < service->GetNodeCount(); ++n)
    if (const CKPFGraphNode* node = service->GetNode(n)) DrawBoxOutline(node->GetBox(), kNodeColour);
  for (std::uint32_t n = 0; n < service->GetNodeCount(); ++n) {
    const CKPFGraphNode* node = service->GetNode(n);
    if (!node) continue;
    for (std::uint16_t t = 0; t < node->m_u16TransitionCount; ++t) {
      const CKPFGraphTransition* transition = node->m_ppTransitions[t];
      if (!transition) continue;
      for (std::uint32_t p = 0; p < transition->m_u32PassageCount; ++p)
        DrawBoxOutline(transition->m_pPassages[p].m_ExitBox, transition->IsOpen() ? kOpenColour : kClosedColour);
    }
  }
  if (const CKPFGraphNode* node = service->GetNode(service->TrackPosition(tracked)))
    DrawBoxOutline(node->GetBox(), kTrackedNodeColour);
  if (const CKPathFindingCpnt* finder = service->GetShownFinder()) DrawFinder(*service, *finder);
}

void CKCollisionMap::DrawFinder(const CKSrvPathFinding& service, const CKPathFindingCpnt& finder) {
  const CKVector3& at = finder.m_Position.m_vPoint;
  CKBox mark;
  mark.min = CKVector3{at.x - kFinderMark, at.y, at.z - kFinderMark};
  mark.max = CKVector3{at.x + kFinderMark, at.y, at.z + kFinderMark};
  DrawBoxOutline(mark, kFinderColour);
  // Without bit 1 in the status the finder has no route lines, just its square.
  if (!(finder.m_u32Status & 2u)) return;
  DrawLine(at, finder.GetWaypoint(), kWaypointColour);
  CKVector3 rest[CKPFRequest::kMaxCellPath + 1];
  const std::uint32_t count = service.GetRemainingWaypoints(finder.m_u8RequestSlot, rest, CKPFRequest::kMaxCellPath + 1);
  // The lines form one chain: the first remaining waypoint joins on to the current one, and each
  // later one to its predecessor.
  CKVector3 from = finder.GetWaypoint();
  for (std::uint32_t i = 0; i < count; ++i) {
    DrawLine(from, rest[i], kWaypointColour);
    from = rest[i];
  }
}
