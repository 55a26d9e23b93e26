/*
 * Gives the game layer vector and angle arithmetic, plus helpers that ask the collision,
 * path-finding, camera and level objects about the world. The angle functions build on
 * WrapAngle2Pi, and points on a circle come from repeated RotateAboutVertical turns.
 * SnapPFPositionToGround takes a start height from a graph node and hands it to FindGroundBelow,
 * which moves the point it is given. Helpers that need a service test it for null first and have
 * their own answer for that case.
 */
#include "game/common/game_utils.h"

#include <cmath>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "core/world/level.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace game {

float Length(const CKVector3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
float HorizontalLength(const CKVector3& a) { return std::sqrt(a.x * a.x + a.z * a.z); }

CKVector3 HorizontalDirection(const CKVector3& a) {
  const float length = HorizontalLength(a);
  return length > 0.0f ? CKVector3{a.x / length, 0.0f, a.z / length} : CKVector3{0.0f, 0.0f, 0.0f};
}

CKVector3 Normalized(const CKVector3& a) {
  const float length = Length(a);
  return length > 0.0f ? Scale(a, 1.0f / length) : a;
}

float WrapAngle2Pi(float angle) {
  if (!std::isfinite(angle)) return angle;
  // Floor rounds down for negative angles too: -1 gives -1 turns and a result near 5.283. A tiny
  // negative angle such as -1e-9 rounds to a full turn as a float, which the test below turns into
  // 0.
  const double turns = std::floor(static_cast<double>(angle) / static_cast<double>(kTwoPi));
  float wrapped = static_cast<float>(static_cast<double>(angle) - turns * static_cast<double>(kTwoPi));
  if (wrapped >= kTwoPi || wrapped < 0.0f) wrapped = 0.0f;  // rounding at a whole turn
  return wrapped;
}

float WrapAnglePi(float angle) {
  if (!std::isfinite(angle)) return angle;
  // Shifting by half a turn before and after moves the range: 4.712 becomes 7.854, wraps to 1.571
  // and ends as -1.571.
  const float wrapped = WrapAngle2Pi(angle + kPi) - kPi;
  return wrapped >= kPi ? wrapped - kTwoPi : wrapped;
}

float AngleBetweenDirections(const CKVector3& a, const CKVector3& b) {
  return WrapAngle2Pi(AngleXZFromX(&b) - AngleXZFromX(&a));
}

void RotateAboutVertical(CKVector3* direction, float angle) {
  // An angle of 0 returns early, so the direction then keeps its y and its length. A purely
  // vertical direction with another angle becomes zero.
  if (IsZero(*direction) || angle == 0.0f) return;
  const float c = std::cos(angle), s = std::sin(angle);
  const float x = direction->x, z = direction->z;
  *direction = CKVector3{x * c - z * s, 0.0f, z * c + x * s};
  *direction = Normalized(*direction);
}

bool FindGroundBelow(CKGroundContact* contact, CKVector3* point, const CKGroundProbe* probe) {
  CKGroundProbe fallback;  // tolerances 0 and 0, include 1, exclude 8
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return false;
  collision->FindGround(probe ? probe : &fallback, contact, point, 1);
  if (contact->m_u32State == kGroundFar || contact->m_u32State == kGroundNone) return false;
  CKVector3 found;
  contact->GetWorldPointOr(*point, &found);
  *point = CKVector3{found.x, found.y - 0.01f, found.z};
  return true;
}

void PlacePointsOnCircle(const CKVector3& centre, const CKVector3& start, float step, float radius, CKVector3* out,
                         std::uint8_t count, CKVector3* last) {
  CKVector3 d = start;
  for (std::uint8_t i = 0; i < count; ++i) {
    // Each turn starts from the previous unit result, so rounding does not build up in the radius.
    // From +x with a step of a quarter turn, the points lie towards +z, -x, -z and +x.
    RotateAboutVertical(&d, step);
    out[i] = CKVector3{centre.x + d.x * radius, centre.y, centre.z + d.z * radius};
  }
  if (last) *last = d;
}

bool SnapPFPositionToGround(CKGroundContact* contact, CKPFPosition* position) {
  const CKSrvPathFinding* service = CKSrvPathFinding::Get();
  const CKPFGraphNode* node = service ? service->GetNode(position->m_u16Node) : nullptr;
  if (node == nullptr) return false;
  CKVector3 point{position->m_vPoint.x, node->GetBox().max.y, position->m_vPoint.z};
  if (!FindGroundBelow(contact, &point, nullptr)) return false;
  // LocateNode may change the node index, so the old one is kept for the comparison. The new
  // height is written before that call and is not put back here when the result is false.
  const std::uint16_t before = position->m_u16Node;
  position->m_vPoint.y = point.y;
  if (!service->LocateNode(position)) return false;
  return position->m_u16Node == before;
}

void GetCameraViewDirection(CKVector3* out) {
  const CKSrvCamera* camera = CKSrvCamera::Get();
  *out = camera ? camera->GetControlDirection() : CKVector3{0.0f, 0.0f, 1.0f};
}

float RayPlaneDistance(const CKPlaneEquation& plane, const CKVector3& point, const CKVector3& direction) {
  const float along = Dot(plane.m_Normal, direction);
  if (std::fabs(along) <= 1e-6f) return 0.0f;
  // The result counts lengths of `direction`, which need not be unit: for the plane y = 0, point
  // (0, 5, 0) and direction (0, -2, 0) it is 2.5. It is negative when the plane lies behind the
  // point.
  return -(Dot(plane.m_Normal, point) + plane.m_fW) / along;
}

void PlaceNode(CSGMovable* node, const CKVector3& position) {
  const CKMatrix* modelling = node->GetModellingMatrix();
  if (!modelling) return;
  CKMatrix matrix = *modelling;
  SetMatrixPos(&matrix, &position);
  node->SetMatrix(&matrix);
}

bool IsNodeInCurrentSector(CKObject* node) {
  const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  // An object that is not a CSGLeaf also counts as present; the kind test must come before the
  // cast below.
  if (!node || !level || !node->IsKindOf(CSGLeaf::kTypeId)) return true;
  const std::int32_t sector = static_cast<CSGLeaf*>(node)->GetSectorIndex();
  return sector == 0 || sector == level->GetCurrentSector();
}

}  // namespace game
