/*
 * Creates the game manager once GAME.KWN is found, hands it to the game loop and then initialises
 * it. Each failure is logged and answers 0, before any manager is recorded.
 */
#include "core/loading_manager.h"

#include "core/app_shell.h"
#include "core/class_registry.h"
#include "core/file_manager.h"
#include "core/game_loop.h"
#include "core/game_manager.h"
#include "platform/os/log.h"

std::int32_t CKLoadingManager::LoadGame() {
  CKFileManager* files = g_App.pFileManager;
  if (!files || !files->FileExists("GAME.KWN", 1, 1)) {
    PC_LOG(Error, "loader", "game file GAME.KWN not found under the data root '%s'",
           files ? files->GetDataRoot() : "");
    return 0;
  }
  CKBase* object = CreateObjectByType(kGameManagerType);
  // This check must precede the static_cast below, which verifies nothing at run time.
  if (!object || !object->IsKindOf(CKGameManager::kTypeId)) {
    PC_LOG(Error, "loader", "game file names no game manager class that is registered");
    DestroyObject(object);
    return 0;
  }
  auto* game = static_cast<CKGameManager*>(object);
  m_pGameManager = game;
  // The loop receives the manager before Initialise runs, so the manager is already installed
  // there during its own start-up.
  if (g_App.pGameLoop) g_App.pGameLoop->SetGameManager(game);
  game->Initialise();
  return 1;
}

void CKLoadingManager::UnloadLevel() {}

void CKLoadingManager::ReleaseGameTable() {
  // The game loop's shutdown destroys the game manager; the table only forgets it here.
  m_pGameManager = nullptr;
}
