/*
 * Works out the starting velocity of a gravity arc and fills in hit requests from the enemy
 * group's hit definitions. The functions share no state, and their results go out through the
 * pointers given.
 */
#include "game/enemies/projectile_launch.h"

#include <cmath>

#include "game/common/hit_request.h"
#include "game/enemies/detail/squad_links.h"
#include "game/enemies/enemy_group.h"

namespace {
constexpr float kApexLaunchMaxSpeed = 999.0f;
}  // namespace

void ComputeApexLaunch(const CKVector3& position, const CKVector3& target, float horizontalSpeed, float gravity,
                       CKVector3* direction, float* speed) {
  const CKVector3 d{target.x - position.x, target.y - position.y, target.z - position.z};
  const float l = std::sqrt(d.x * d.x + d.z * d.z);
  const float h = horizontalSpeed;
  if (l > 0.0f) {
    // The arc takes l / h seconds, and half the gravity times that time is added upwards to cancel
    // the fall. For d = (3, 0, 4), h = 10 and gravity 20, l is 5, the flight lasts 0.5 s and v is
    // (6, 5, 8).
    const CKVector3 v{d.x / l * h, d.y / l * h + 0.5f * gravity * l / h, d.z / l * h};
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length > 0.0f && std::isfinite(length)) {
      *direction = CKVector3{v.x / length, v.y / length, v.z / length};
      *speed = std::fmin(length, kApexLaunchMaxSpeed);
    } else {
      *direction = CKVector3{0.0f, 0.0f, 0.0f};
      *speed = length > 0.0f ? kApexLaunchMaxSpeed : 0.0f;
    }
    return;
  }
  *direction = CKVector3{0.0f, d.y < 0.0f ? -1.0f : 1.0f, 0.0f};
  *speed = h;
}

std::int32_t AnswerProjectileHitQuery(std::uint32_t hitDefinitionIndex, CKHitRequest* request) {
  if (request == nullptr) return 1;
  const CKGrpEnemy* group = SquadLinkEnemyGroup();
  if (group == nullptr || hitDefinitionIndex >= group->GetHitDefinitionCount()) return 1;
  const CKEnemyHitDefinition* definition = group->GetHitDefinition(static_cast<std::int32_t>(hitDefinitionIndex));
  if (definition == nullptr) return 1;
  request->m_vImpulse = definition->m_vPush;
  request->m_u8Damage = definition->m_u8Damage;
  CKMatrix world;
  // Without a touching object, or when its matrix cannot be had, the request keeps the source
  // position it came with.
  if (request->m_pTouchingObject != nullptr && SquadLinkNodeMatrix(request->m_pTouchingObject, &world))
    request->m_vSourcePosition = *MatrixGetPosition(&world);
  return 0;
}
