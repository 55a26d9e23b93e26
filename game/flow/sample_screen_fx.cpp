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

bool StartSampleLevelFade() {
  CColorizedScreenFx* fx = FindLevelColourFx();
  if (fx == nullptr) return false;
  static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
  static constexpr std::uint8_t kClear[4] = {0, 0, 0, 0};
  constexpr std::uint32_t kAlphaBlend = 1, kWholeScreen = 3, kOneWay = 1;
  if (!fx->Start(kBlack, kAlphaBlend, kWholeScreen, kOneWay, kClear, kSampleFadeSeconds, 0.0f)) return false;
  fx->SetActive(true);
  return true;
}
