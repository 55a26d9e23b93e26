/*
 * Sets or clears a square of obstacle cells around a point, in the grid of the path-graph node
 * that holds it; both entry points share MarkSquareInNode.
 */
#include "game/mechanisms/path_marks.h"

#include "physics/navigation/srv_path_finding.h"

namespace meca {

namespace {

bool MarkSquareInNode(CKPFPosition* position, float half, int value) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (service == nullptr || position == nullptr || !service->LocateNode(position)) return false;
  CKPFGraphNode* node = service->GetNode(position->m_u16Node);
  if (node == nullptr) return false;
  const CKVector3& p = position->m_vPoint;
  // A half of 1.5 around x 10 covers 8.5 to 11.5; the box has no height.
  node->m_Grid.MarkBox(CKVector3{p.x - half, p.y, p.z - half}, CKVector3{p.x + half, p.y, p.z + half}, value != 0);
  return true;
}

}  // namespace

void MarkSquare(CKPFPosition* position, float half, int value) { (void)MarkSquareInNode(position, half, value); }

bool MarkSquareAt(const CKVector3& point, float half, int value) {
  CKPFPosition position;
  position.m_vPoint = point;
  position.m_u16Node = CKPFPosition::kNoNode;
  return MarkSquareInNode(&position, half, value);
}

}  // namespace meca
