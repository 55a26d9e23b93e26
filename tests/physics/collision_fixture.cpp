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
  CKClassRegistry* registry = GetClassRegistry();
  if (!registry->FindEntry(CKDynBSphereProjectile::kFamily, CKDynBSphereProjectile::kClassId))
    RegisterClass<CKDynBSphereProjectile>(1, "CKDynBSphereProjectile");
  // The edge buffer is the game loop's scratch block; these tests run no game loop.
  if (!g_pScratchBlock) {
    g_pScratchBlock = AllocMemory(kScratchBlockSize);
    m_bOwnsScratch = true;
  }
  m_pService = new CKSrvCollision();
  ASSERT_EQ(m_pService->Init(), 1);
  m_pWorld = std::make_unique<collision_world::Builder>();
}

void CollisionWorld::TearDown() {
  m_pWorld.reset();
  m_pService->Shutdown();
  m_pService->DeletingDestructor(kDeleteFree);
  m_pGfx.reset();
  if (m_bOwnsScratch) {
    FreeMemory(g_pScratchBlock);
    g_pScratchBlock = nullptr;
    m_bOwnsScratch = false;
  }
  ShutdownEngineCore();
}

}  // namespace collision_test
