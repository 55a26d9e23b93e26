/*
 * Walks the renderer's linked list of renderables from the head and returns the first object whose
 * type test passes, or null when there is no renderer or no match.
 */
#include "game/flow/sample_screen_fx.h"

#include <cstdint>

#include "core/runtime/containers.h"
#include "render/renderer.h"
#include "render/screen_fx.h"

CColorizedScreenFx* FindLevelColourFx() {
  const CRenderer* renderer = GetRenderer();
  if (renderer == nullptr) return nullptr;
  for (const CKPtrListNode* node = renderer->GetRenderables().m_pHead; node != nullptr; node = node->m_pNext) {
    auto* object = static_cast<CKBase*>(node->m_pValue);
    if (object != nullptr && object->IsKindOf(CColorizedScreenFx::kTypeId))
      return static_cast<CColorizedScreenFx*>(object);
  }
  return nullptr;
}
