/*
 * Walks one scene node after the game manager's tracked hero position by way of the path-finding
 * service. The first update takes the start from the node's matrix, marks the obstacle and starts
 * the finder; each update then passes on the target, asks Follow for a status and steps towards
 * the waypoint. m_vPosition carries the walk from one update to the next, and the node's matrix is
 * rebuilt from it.
 */
#include "game/flow/sample_follower.h"

#include <cmath>

#include "core/game/game_manager.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "gfx/core/frame.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/navigation_log.h"
#include "physics/navigation/path_finding.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

constexpr std::uint16_t kNodeA = 0;

const CKVector3* TrackedPosition() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (!manager || !manager->IsKindOf(CKGameManager::kTypeId)) return nullptr;
  return static_cast<CKGameManager*>(manager)->GetCurrentHeroNodePosition();
}

// The ground below (or just above) the point, as the sample's walkers find it.
void KeepOnGround(CKVector3* position) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!collision) return;
  const CKGroundProbe probe{0.5f, 0.5f, {1, 8}};
  CKGroundContact contact;
  collision->FindGround(&probe, &contact, position, 1);
  // With no ground in reach the point keeps its height.
  if (!contact.IsFound()) return;
  CKVector3 point;
  contact.GetWorldPoint(&point);
  position->y = point.y - 0.001f;
}

}  // namespace

void CKSampleFollower::Update(CKPathFindingCpnt* finder, CKObject* node, CKClock* frame) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (!finder || !node || !node->IsKindOf(CSGMovable::kTypeId) || !service) return;
  auto* movable = static_cast<CSGMovable*>(node);
  if (!m_bStarted) {
    const auto& pos = movable->GetModellingMatrix()->pos;
    m_vPosition = CKVector3{pos.x, pos.y, pos.z};
    KeepOnGround(&m_vPosition);
    service->MarkBox(kNodeA, CKVector3{kFollowerObstacleMin[0], kFollowerObstacleMin[1], kFollowerObstacleMin[2]},
                     CKVector3{kFollowerObstacleMax[0], kFollowerObstacleMax[1], kFollowerObstacleMax[2]}, true);
    finder->StartFrom(m_vPosition);
    service->ShowFinder(finder);
    m_bStarted = true;
  }
  if (const CKVector3* tracked = TrackedPosition()) finder->SetTarget(*tracked);
  const std::uint32_t status = finder->Follow(m_vPosition);
  // The stored status begins at 0xFFFFFFFF, so an ordinary first status is logged as a change.
  if (status != m_u32LastStatus) {
    PC_LOG(Debug, kNavigationLog, "follower status %u", status);
    m_u32LastStatus = status;
  }
  // A stopped clock gives a step of 0 and the node stays put.
  const float step = frame && frame->GetMode() == kClockRunning ? frame->GetFrameLength() * kFollowerSpeed : 0.0f;
  if ((status & 2u) && step > 0.0f) {
    const CKVector3& w = finder->GetWaypoint();
    const float dx = w.x - m_vPosition.x, dz = w.z - m_vPosition.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    // A frame of 0.05 s gives a step of 0.3: with the waypoint 1.2 away t is 0.25, and within 0.3
    // it is 1, which lands exactly on it and avoids dividing by a zero distance.
    const float t = d > step ? step / d : 1.0f;
    m_vPosition.x += dx * t;
    m_vPosition.z += dz * t;
    KeepOnGround(&m_vPosition);
  }
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  SetMatrixPos(&matrix, &m_vPosition);
  movable->SetMatrix(&matrix);
  if (movable->GetFrame()) GfxFrameGetWorldMatrix(movable->GetFrame());
}
