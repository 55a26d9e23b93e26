/*
 * Passes quit and end-of-game requests on to the game loop, when there is one, and keeps the
 * gated-option byte.
 */
#include "core/game_manager.h"

#include "core/app_shell.h"
#include "core/clock.h"
#include "core/game_loop.h"
#include "core/yellow_pages.h"

CKGameManager::CKGameManager() = default;

CKGameManager::~CKGameManager() {
  // Cleared only while it still names this object, so a manager registered later keeps its place.
  if (g_pYellowPages && g_pYellowPages->m_pGameManager == this) g_pYellowPages->m_pGameManager = nullptr;
}

void CKGameManager::RequestQuit() {
  if (g_App.pGameLoop) g_App.pGameLoop->RequestQuit();
}

void CKGameManager::EndGame() {
  CKGameLoop* loop = g_App.pGameLoop;
  if (!loop || !loop->m_pGameClock) return;
  CKClock* clock = loop->m_pGameClock->GetClock();
  if (clock && clock->GetMode() == kClockPaused) loop->Resume();
  // The mode is read again because Resume may have changed it.
  if (clock && clock->GetMode() != kClockStopped) loop->OnStop();
}

std::int32_t CKGameManager::SetOptionGatedFlag(std::uint32_t ignored, std::uint32_t flag) {
  (void)ignored;
  // The committed user settings join this base later; until then the gating option counts as set.
  m_u8GatedOption = flag ? 1 : 0;
  return m_u8GatedOption;
}
