/*
 * Brings up the engine, the graphics scope, the collision service and the world builder for each
 * test, in that order, and takes them down in reverse.
 */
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
  // The builder goes first, while the service and graphics scope that were up when it was made
  // still exist.
  m_pWorld.reset();
  m_pCollision.reset();
  m_pService = nullptr;
  m_pGfx.reset();
  ShutdownEngineCore();
}

}  // namespace collision_test

