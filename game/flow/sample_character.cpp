// The blending figure's driver: the animations come from the animation
// manager's list 0 (0 the sway, 1 the bow); the node's blend driver moves
// the weight, and the time of the side fading in moves with the clock.
#include "game/flow/sample_character.h"

#include <cstdint>

#include "core/runtime/clock.h"
#include "core/objects/yellow_pages.h"
#include "render/anim_node.h"
#include "render/sector_animation.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr float kFiguresFirstSwitch = 1.0f;  // seconds of game time
constexpr float kFiguresPeriod = 1.5f;
constexpr float kFiguresFade = 0.5f;
constexpr std::uint32_t kFiguresList = 0;

// The figure driven and what it was given; a later level's node and sway may
// be made at the same addresses, so the renderable's release forgets them.
struct FiguresState {
  CAnimatedNode* m_pNode = nullptr;
  GfxAnimation* m_pSway = nullptr;
  std::int32_t m_i32Shown = -1;  // the animation fading in, -1 before the first tick
};

FiguresState g_Figures;

CAnimatedNode* FindBlendFigure(CSGLeaf* node, std::int32_t depth) {
  for (; node != nullptr && depth < 8; node = node->GetNextSibling()) {
    if (node->IsKindOf(CAnimatedNode::kTypeId) && static_cast<CAnimatedNode*>(node)->IsBlendMode())
      return static_cast<CAnimatedNode*>(node);
    if (node->IsKindOf(CSGBranch::kTypeId))
      if (CAnimatedNode* found = FindBlendFigure(static_cast<CSGBranch*>(node)->GetFirstChild(), depth + 1))
        return found;
  }
  return nullptr;
}

}  // namespace

void SampleFiguresReset() { g_Figures = FiguresState{}; }

void SampleFiguresTick(CKClock* clock) {
  CKObject* root = g_pYellowPages != nullptr ? g_pYellowPages->m_pSceneRoot : nullptr;
  CKObject* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pAnimationManager : nullptr;
  if (clock == nullptr || root == nullptr || !root->IsKindOf(CSGBranch::kTypeId) || manager == nullptr ||
      !manager->IsKindOf(CAnimationManager::kTypeId))
    return;
  CAnimatedNode* node = FindBlendFigure(static_cast<CSGBranch*>(root)->GetFirstChild(), 0);
  const auto* animations = static_cast<CAnimationManager*>(manager);
  GfxAnimation* sway = node != nullptr ? animations->GetAnimation(kFiguresList, 0) : nullptr;
  if (node != g_Figures.m_pNode || sway != g_Figures.m_pSway) g_Figures = FiguresState{node, sway, -1};
  if (node == nullptr) return;
  const float time = clock->GetGameTime();
  const std::int32_t wanted =
      time < kFiguresFirstSwitch ? 0 : static_cast<std::int32_t>((time - kFiguresFirstSwitch) / kFiguresPeriod + 1) % 2;
  if (wanted != g_Figures.m_i32Shown) {
    GfxAnimation* animation = animations->GetAnimation(kFiguresList, static_cast<std::uint32_t>(wanted));
    if (animation == nullptr) return;
    if (g_Figures.m_i32Shown < 0)
      node->PlayBlend(animation, animations->GetAnimation(kFiguresList, 1), 0.0f, 0.0f, 0.0f);
    else
      node->BlendToAnimation(animation, CKBlendDriver::kModeCrossFadePlaying, kFiguresFade, 0.0f);
    g_Figures.m_i32Shown = wanted;
  }
  // In blend mode the node leaves the time to the game: the side fading in
  // moves with the clock (the blend driver moves the other while it fades).
  if (clock->GetMode() == kClockRunning) node->AdvanceAnimationTime(clock->GetFrameLength());
}
