// libFuzzer target for the loader's file formats and every object reader behind them.
// The game is started as the program starts it (every class it registers, its
// managers, the sample's game file from the folder PLAYCORE_FUZZ_SAMPLE names), and
// the first input byte picks the reader (its value modulo 5):
//   0  a level file, read as level 1: a level that loads runs a frame (the level reset of
//      its objects, then play starts, one frame updates them and play stops); one that is
//      refused must leave the sample's own level 1 loading; then it is unloaded again;
//   1  a game file, read in place of the sample's, which is read again after;
//   2  a sector file, read as sector 1 of the sample's level 1 and unloaded again;
//   3  a level localisation file, read for the sample's level 1;
//   4  a global localisation file.
// The rest is the file. Built and run by scripts/fuzz.sh level_reader_fuzz.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/game/game_manager.h"
#include "core/io/file_manager.h"
#include "core/io/loading_manager.h"
#include "core/io/stream_memory.h"
#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/core_manager.h"
#include "core/objects/game_loop.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/system.h"

namespace {

bool g_bLevelOneLoaded = false;

// The game stops as the program stops it, before the libraries' own exit handlers run.
void StopGame() {
  DestroyMainWindow(&g_AppParams);
  StopEngine();
  os::ShutdownPlatform();
}

CKLoadingManager* StartGame() {
  const char* sample = std::getenv("PLAYCORE_FUZZ_SAMPLE");
  if (sample == nullptr) {
    std::fprintf(stderr, "level_reader_fuzz: PLAYCORE_FUZZ_SAMPLE names no sample folder\n");
    std::abort();
  }
  setenv("PLAYCORE_PLATFORM", "headless", 0);
  setenv("PLAYCORE_DEVICE", "software", 0);
  RegisterAllClasses();  // the program's own registration
  os::InitPlatform();
  const std::string line = "-Path \"" + std::string(sample) + "/\"";
  if (!ParseCmdLine(line.c_str())) std::abort();
  g_AppParams.m_i32Width = 800;
  g_AppParams.m_i32Height = 600;
  if (CreateMainWindow(&g_AppParams, 1) != 1 || StartEngine() != 1) {
    std::fprintf(stderr, "level_reader_fuzz: the game did not start on %s\n", sample);
    std::abort();
  }
  std::atexit(StopGame);
  // The game's start loaded its first level (the front end): each input starts from no level.
  g_pYellowPages->m_pLoadingManager->UnloadLevel();
  return g_pYellowPages->m_pLoadingManager;
}

// The game file's objects go, as at the game's stop.
void ForgetGame(CKLoadingManager* loader) {
  loader->ReleaseGameTable();
  g_App.pCoreManager->ReleaseData();
  g_App.pCoreManager->m_pServiceLife = nullptr;
  if (auto* game = static_cast<CKGameManager*>(g_pYellowPages->m_pGameManager)) {
    game->Shutdown();
    DestroyObject(game);
    if (g_App.pGameLoop != nullptr) g_App.pGameLoop->SetGameManager(nullptr);
    g_pYellowPages->m_pGameManager = nullptr;
  }
}

// One frame of a loaded level, as the game runs it: the level reset of every object (through
// the game loop's managers and the core manager's group root), the start of play, one frame of
// updates, the stop.
void RunFrame() {
  CKGameLoop* loop = g_App.pGameLoop;
  loop->Reset(kModeLevel);
  g_App.pCoreManager->Reset(kModeLevel);
  loop->OnPlayStart(0);
  loop->OnStart();
  loop->Frame();
  loop->OnStop();
}

void ReadOne(CKLoadingManager* loader, std::uint8_t op, CKMemoryStream* stream) {
  switch (op % 5) {
    case 0:
      if (loader->ImportKLevel(1, stream, "fuzz level file") == 1) {
        RunFrame();
      } else if (loader->ImportKLevel(1) != 1) {
        // A refused load leaves the directory and every table as they were before it.
        std::fprintf(stderr, "level_reader_fuzz: the sample's level 1 no longer loads after a refused level\n");
        std::abort();
      }
      loader->UnloadLevel();
      g_bLevelOneLoaded = false;
      return;
    case 1:
      loader->UnloadLevel();
      g_bLevelOneLoaded = false;
      ForgetGame(loader);
      loader->ReadGameFile(stream, "fuzz game file");
      ForgetGame(loader);
      if (loader->LoadGame() != 1) std::abort();  // the sample's own game file
      return;
    case 4:
      loader->ReadLocalisation(stream, kModeGlobalLoc, "fuzz global localisation file");
      return;
    default:
      if (!g_bLevelOneLoaded) {
        if (loader->ImportKLevel(1) != 1) std::abort();  // the sample's own level
        g_bLevelOneLoaded = true;
      }
      if (op % 5 == 3) {
        loader->ReadLocalisation(stream, kModeLevelLoc, "fuzz level localisation file");
        return;
      }
      loader->LoadSectorFile(1, stream, "fuzz sector file");
      loader->UnloadSector(1);
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CKLoadingManager* loader = StartGame();
  if (size < 1 || size > 0x200000) return 0;
  CKMemoryBlock block;
  block.Borrow(const_cast<std::uint8_t*>(data + 1), static_cast<std::int32_t>(size - 1));
  CKMemoryStream stream;
  stream.SetReferenceHooks(loader, nullptr);
  if (!stream.Open(&block, 0, 0)) return 0;
  // Graphics chunks are read in place through the file device, as from a file.
  g_App.pFileManager->AttachDeviceStream(&stream, 0);
  ReadOne(loader, data[0], &stream);
  CKFileManager::DetachDeviceStream(&stream);
  stream.Close();
  return 0;
}
