/*
 * Starts those of the game manager's adventure HUD panels that can run but do not yet. It keeps no
 * state of its own: each panel's running flag tells whether there is work to do, so it can be
 * called each frame.
 */
#include "game/flow/sample_hud.h"

#include "core/objects/yellow_pages.h"
#include "game/flow/hud_panels.h"
#include "game/flow/zq_game_manager.h"

// The rhythm panels' entries (left, right) in the game manager's HUD panels.
constexpr std::uint32_t kSampleRhythmLeftPanel = 11, kSampleRhythmRightPanel = 12;

void SampleOpenHud() {
  CKObject* object = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameManager : nullptr;
  if (object == nullptr || !object->IsKindOf(CKZqGameManager::kTypeId)) return;
  CKBase** panels = static_cast<CKZqGameManager*>(object)->GetHudPanels();
  for (const std::uint32_t index :
       {CKZqGameManager::kPanelCenter, CKZqGameManager::kPanelLeft, CKZqGameManager::kPanelRight,
        CKZqGameManager::kPanelHola, kSampleRhythmLeftPanel, kSampleRhythmRightPanel}) {
    CKMenu* panel = KindAs<CKMenu>(panels[index]);
    // Without the running test, each call would reset a panel already playing and start its clip
    // over.
    if (panel == nullptr || !panel->IsClipReady() || (panel->m_u32Flags & CKMenu::kFlagRunning) != 0) continue;
    panel->ResetElements();
    panel->Show();
    panel->Update(1, 0);
  }
}
