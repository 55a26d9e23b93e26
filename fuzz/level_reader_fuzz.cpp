// libFuzzer target for the loader's file formats. The first input byte picks
// the reader: even a level file, odd a game file followed (when it loads) by
// nothing else. The rest is the file. Built and run by scripts/fuzz.sh.

#include <cstddef>
#include <cstdint>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/core_classes.h"
#include "core/objects/core_manager.h"
#include "core/io/loading_manager.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/game_classes.h"

namespace {

CKLoadingManager* StartLoader() {
  InitEngineOnce();
  RegisterCoreClasses();
  RegisterGameClasses();
  g_App.pCoreManager->InitTable();
  auto* loader = CreateObjectAs<CKLoadingManager>();
  g_pYellowPages->m_pLoadingManager = loader;
  g_pYellowPages->m_pReferenceReader = loader;
  return loader;
}

// What one input may have left in the directory's singletons.
void ForgetInput(CKLoadingManager* loader) {
  loader->UnloadLevel();
  loader->ReleaseGameTable();
  g_App.pCoreManager->ReleaseData();
  g_App.pCoreManager->m_pServiceLife = nullptr;
  if (CKObject* game = g_pYellowPages->m_pGameManager) {
    DestroyObject(game);
    g_pYellowPages->m_pGameManager = nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CKLoadingManager* loader = StartLoader();
  if (size < 1 || size > 0x100000) return 0;
  CKMemoryBlock block;
  block.Borrow(const_cast<std::uint8_t*>(data + 1), static_cast<std::int32_t>(size - 1));
  CKMemoryStream stream;
  stream.SetReferenceHooks(loader, nullptr);
  if (!stream.Open(&block, 0, 0)) return 0;
  if (data[0] & 1)
    loader->ReadGameFile(&stream, "fuzz game file");
  else
    loader->ReadLevelFile(&stream, CKLoadingManager::kNoSector, "fuzz level file");
  stream.Close();
  ForgetInput(loader);
  return 0;
}
