#include "game/flow/sample_hero_walk.h"

#include <cstdlib>
#include <cstring>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "game/hero/hk_hero.h"
#include "gfx/core/frame.h"
#include "render/sg_movable.h"
#include "render/viewport.h"

namespace sample_walk {

bool HeroWalks() {
  const char* value = std::getenv("PLAYCORE_SAMPLE_WALK");
  return value != nullptr && std::strcmp(value, "hero") == 0;
}

CKHkHero* HeroOf(CKHook* first) {
  return first && first->IsKindOf(CKHkHero::kTypeId) ? static_cast<CKHkHero*>(first) : nullptr;
}

void HoldHero(CKHkHero* hero, bool hold) {
  if (hero == nullptr) return;
  // An outside hot spot "places" the hero: it keeps its pose and leaves its node alone.
  hero->W(2) = hold ? (hero->W(2) | heroflag::kW2PlacedByHotSpot) : (hero->W(2) & ~heroflag::kW2PlacedByHotSpot);
}

void ChaseHero(const CKVector3& position) {
  CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  CSGMovable* node = viewport ? viewport->GetCameraNode() : nullptr;
  if (CKSrvCamera* camera = CKSrvCamera::Get()) camera->m_vControlDirection = CKVector3{0.0f, 0.0f, 1.0f};
  if (!node || !g_pYellowPages->m_pSceneRoot) return;
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  const CKVector3 eye(position.x, position.y + kChaseHeight, position.z - kChaseBack);
  SetMatrixPos(&matrix, &eye);
  node->SetMatrix(&matrix);
  const CKVector3 target(position.x, position.y + kChaseLookHeight, position.z);
  const CKVector3 up(0.0f, 1.0f, 0.0f);
  node->LookAt(&target, &up);
}

}  // namespace sample_walk
