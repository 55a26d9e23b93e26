#include "game/mechanisms/path_marks.h"

#include "physics/navigation/srv_path_finding.h"

namespace meca {

void MarkSquare(CKPFPosition* position, float half, int value) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (service == nullptr || position == nullptr || !service->LocateNode(position)) return;
  CKPFGraphNode* node = service->GetNode(position->m_u16Node);
  if (node == nullptr) return;
  const CKVector3& p = position->m_vPoint;
  node->m_Grid.MarkBox(CKVector3{p.x - half, p.y, p.z - half}, CKVector3{p.x + half, p.y, p.z + half}, value != 0);
}

}  // namespace meca
