/*
 * Turns the shapes of loaded bodies into line segments for a caller-supplied callback. The walk
 * goes from the loader's instance count for two body classes to each object and its shape list. A
 * local helper reduces a shape to two half extents, and the shape and body matrices place the
 * resulting corners in the world.
 */
#include "physics/bodies/px_outline.h"

#include "core/io/loading_manager.h"
#include "core/objects/yellow_pages.h"
#include "physics/bodies/px_body.h"
#include "physics/bodies/px_shape.h"

namespace {

// Half extents along the shape's own x and z.
bool OutlineOf(const CKPxShape* shape, float* x, float* z) {
  if (shape->IsKindOf(CKPxBoxShape::kTypeId)) {
    *x = shape->m_vSize.x;
    *z = shape->m_vSize.z;
  } else if (shape->IsKindOf(CKPxSphereShape::kTypeId)) {
    *x = *z = static_cast<const CKPxSphereShape*>(shape)->m_fRadius;
  } else if (shape->IsKindOf(CKPxCapsuleShape::kTypeId) || shape->IsKindOf(CKPxCylinderShape::kTypeId)) {
    const float radius = static_cast<const CKPxRoundShape*>(shape)->m_afParams[2];
    *x = shape->m_vSize.x + radius;
    *z = radius;
  } else {
    return false;
  }
  return true;
}

}  // namespace

void ForEachPhysicsOutline(const std::function<void(const CKVector3&, const CKVector3&)>& line) {
  const CKLoadingManager* loader = g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr;
  if (!loader) return;
  for (const std::uint32_t classId : {CKPxBody::kClassId, CKPxKinematic::kClassId}) {
    const KwnClassRecord* record = loader->GetClassRecord(kFamilyLogic, classId);
    const std::uint32_t count = record ? record->m_u16InstanceCount : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      CKBase* object = loader->GetObject(kFamilyLogic, classId, i);
      // A slot may be empty, and the cast below relies on this kind check for both class ids.
      if (!object || !object->IsKindOf(CKPxBody::kTypeId)) continue;
      const auto* body = static_cast<const CKPxBody*>(object);
      if (!body->m_pWorldMatrix || !body->m_pShapes) continue;
      body->m_pShapes->ForEach([&](CKPxBase* member) {
        if (!member->IsKindOf(CKPxShape::kTypeId)) return;
        const auto* shape = static_cast<const CKPxShape*>(member);
        float x = 0.0f, z = 0.0f;
        if (!shape->m_pLocalMatrix || !OutlineOf(shape, &x, &z)) return;
        CKMatrix world;
        // The shape's matrix is applied first, then the body's.
        world.Multiply(shape->m_pLocalMatrix, body->m_pWorldMatrix);
        const CKVector3 local[4] = {{-x, 0.0f, -z}, {x, 0.0f, -z}, {x, 0.0f, z}, {-x, 0.0f, z}};
        CKVector3 corners[4];
        world.TransformPoints(corners, local, 4);
        // The modulo closes the loop: c = 3 joins corner 3 to corner 0, so each outlined shape
        // gives four lines.
        for (int c = 0; c < 4; ++c) line(corners[c], corners[(c + 1) % 4]);
      });
    }
  }
}
