#include "tests/physics/collision_fixture.h"

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/game_loop.h"
#include "core/runtime/memory.h"
#include "render/bounding_volume.h"

namespace collision_test {

void CollisionWorld::SetUp() {
  InitEngineOnce();
  m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
  m_pCollision = std::make_unique<collision_world::ServiceScope>();
  ASSERT_TRUE(m_pCollision->Started());
  m_pService = m_pCollision->Get();
  m_pWorld = std::make_unique<collision_world::Builder>();
}

void CollisionWorld::TearDown() {
  m_pWorld.reset();
  m_pCollision.reset();
  m_pService = nullptr;
  m_pGfx.reset();
  ShutdownEngineCore();
}

}  // namespace collision_test

#include "gfx/core/frame.h"
#include "tests/physics/volume_test_fixture.h"

namespace collision_test {

namespace {
template <class T>
T* Shaped(collision_world::Builder* world) {
  return world->Own(new T());
}
}  // namespace

CKBoundingVolume* MakeVolume(collision_world::Builder* world, const Shape& shape) {
  CKBoundingVolume* volume = nullptr;
  switch (shape.kind) {
    case kShapeSphere: volume = Shaped<CKBoundingSphere>(world); break;
    case kShapeOBB: volume = Shaped<CKOBB>(world); break;
    case kShapeMovingSphere: {
      auto* sphere = Shaped<CKDynamicBoundingSphere>(world);
      sphere->m_u8VolumeFlags = kVolumeMoving | (shape.tracked ? kVolumeTrackMotion : 0);
      sphere->m_vDisplacement = shape.motion;
      sphere->m_vPreviousCentre = shape.previous;
      volume = sphere;
      break;
    }
    case kShapeAABB: volume = Shaped<CKAABB>(world); break;
    case kShapeMovingAABB: {
      auto* box = Shaped<CKDynamicAABB>(world);
      box->m_u8VolumeFlags = kVolumeMoving;
      box->m_vMotion = shape.motion;
      volume = box;
      break;
    }
    default: {
      auto* cylinder = Shaped<CKAACylinder>(world);
      cylinder->m_fCylRadius = shape.cylRadius;
      cylinder->m_fHalfHeight = shape.halfHeight;
      volume = cylinder;
      break;
    }
  }
  if (auto* box = dynamic_cast<CKBoundingBox*>(volume)) box->m_vHalfExtents = shape.half;
  volume->m_fRadius = shape.radius;
  collision_world::Builder::MoveNode(volume, shape.position.x, shape.position.y, shape.position.z);
  if (shape.turnY != 0.0f) {
    const CKVector3 up(0.0f, 1.0f, 0.0f);
    volume->SetRotation(&up, shape.turnY);
    GfxFrameGetWorldMatrix(volume->GetFrame());
  }
  return volume;
}

}  // namespace collision_test
