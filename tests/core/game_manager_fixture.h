/*
 * Brings up enough of the engine for a game manager to load, switch and save levels in a test, and
 * takes it down again. GmWorld::SetUp creates the managers and enters them in g_pYellowPages,
 * where other code finds them; MakeManager can then add a GmTestManager to the game loop. GmTables
 * turns objects into indices and back for save data, while GmProbe, GmVideo and GmTestManager note
 * what happened to them for the test to check. The probe log is shared by the whole process, so
 * SetUp empties it. TearDown unloads the level and destroys the game manager before the services
 * it was started with.
 */
#pragma once
// A started engine core around a game manager: a game loop with its clock, the
// loader over a temporary data folder, the saving manager, the level, and the
// stand-ins of the viewport, video manager, sound manager, input and speech
// service in the directory. Tables name the saved objects by index.

#include "tests/support/input_fixture.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "audio/sekens.h"
#include "audio/sound_manager.h"
#include "platform/sound/dsound_test.h"
#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "core/objects/core_classes.h"
#include "core/objects/core_manager.h"
#include "core/io/file_manager.h"
#include "core/objects/game_loop.h"
#include "core/game/game_manager.h"
#include "core/world/level.h"
#include "core/io/loading_manager.h"
#include "core/game/loc_manager.h"
#include "core/objects/manager.h"
#include "core/game/player.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "camera/camera_classes.h"
#include "game/flow/game_classes.h"
#include "input_logic/input.h"
#include "render/video.h"
#include "render/video_manager.h"
#include "render/viewport.h"
#include "tests/support/kwn_writer.h"

namespace gmtest {

// Saved objects are named by their index in m_Objects.
class GmTables : public CKReferenceReader, public CKObjectRefSource {
 public:
  // An index past the end gives null instead of reading outside the table. The unique id is
  // ignored, so objects are found by index alone.
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  // Compares addresses and returns the first match, or kKwnNullRef for an object not in the table.
  // Indices go into saved data, so m_Objects must keep its order between a save and the load that
  // reads it.
  KwnObjectRef FindObjectRef(const CKBase* object) override {
    for (std::size_t i = 0; i < m_Objects.size(); ++i)
      if (m_Objects[i] == object) return static_cast<KwnObjectRef>(i);
    return kKwnNullRef;
  }
  std::vector<CKBase*> m_Objects;
};

// A per-level saved object: its value and `m_i32Padding` filler bytes.
class GmCrate : public CKObject {
  K_CLASS(GmCrate, CKObject, kFamilyLogic, 423)
 public:
  // Only a reset for a level save enters the crate among the objects to be saved; in other modes
  // the call does nothing and still reports success.
  std::int32_t Reset(std::uint32_t mode) override {
    if (mode == kModeLevelSave) RegisterObjectForSave(this);
    return 1;
  }
  std::int32_t Save(CKStream* stream, std::uint32_t) override {
    stream->WriteValue(m_u32Value);
    // Padding makes the record longer than Load reads: with 3 filler bytes Save writes 7 and Load
    // takes 4. Whoever reads the record has to move to its end without relying on Load.
    for (std::int32_t i = 0; i < m_i32Padding; ++i) stream->WriteValue(std::uint8_t{0xAB});
    return 1;
  }
  std::int32_t Load(CKStream* stream, std::uint32_t) override { return stream->ReadValue(&m_u32Value) ? 1 : 0; }
  std::uint32_t m_u32Value = 0;
  std::int32_t m_i32Padding = 0;
};

// Record: u32 tag. Notes whether the loading screen ran while it loaded.
class GmProbe : public CKObject {
  K_CLASS(GmProbe, CKObject, kFamilyLogic, 422)
 public:
  struct Seen {
    std::uint32_t m_u32Tag;
    bool m_bLoadingScreen;
  };
  static std::vector<Seen>& Log() {
    static std::vector<Seen> log;
    return log;
  }
  std::int32_t Load(CKStream* stream, std::uint32_t) override {
    std::uint32_t tag = 0;
    // A record too short for its tag fails the load and logs nothing, so the log's length counts
    // successful loads.
    if (!stream->ReadValue(&tag)) return 0;
    const CKViewport* viewport = g_pYellowPages->m_pViewport;
    Log().push_back({tag, viewport && viewport->IsLoadingScreenRunning()});
    return 1;
  }
};

// A loading video that counts its starts instead of opening a file.
class GmVideo : public CKVideo {
  K_CLASS(GmVideo, CKVideo, kFamilyGraphics, 60)
 public:
  // Leaves m_u32Flags alone, so the video counts as playing only when a test sets that flag
  // itself.
  std::int32_t Play(std::int32_t frame, CKVideoSegment* segment) override {
    (void)frame;
    (void)segment;
    ++m_u32Plays;
    return 1;
  }
  GfxRaster* CreateRaster(std::uint32_t, std::uint32_t, std::int32_t) override { return nullptr; }
  std::uint32_t m_u32Plays = 0;
};

class GmTestManager : public CKGameManager {
  K_CLASS(GmTestManager, CKGameManager, kFamilyLogic, 421)
 public:
  // Must stay in step with BindPlayers, which looks the records up by this same class.
  TypeId GetPlayerRecordType() override { return CKDefaultPlayer::kTypeId; }
  // Once m_pVideo is set it is returned for every level id; while it is null the base class
  // decides.
  CKVideo* GetLevelVideo(std::int32_t id) override { return m_pVideo ? m_pVideo : CKGameManager::GetLevelVideo(id); }
  void OnLevelSwitchFailed(std::int32_t level, std::int32_t result) override {
    m_Failures.push_back({level, result});
  }
  std::int32_t Reset(std::uint32_t mode) override {
    // The base class is reset before the children, and its result is dropped: this override
    // returns 1 in any case.
    CKGameManager::Reset(mode);
    for (CKObject* child : m_Children) child->Reset(mode);
    return 1;
  }
  void OnStart() override {
    ++m_i32Starts;
    CKGameManager::OnStart();
  }
  // Counts the call and keeps the last committed flag without touching the settings block.
  void ApplyGameLayerSettings(UserSettings* block, bool committed) override {
    ++m_i32LayerApplies;
    m_bLastCommitted = committed;
    (void)block;
  }
  // Points the player slots at the records the manager made (the game file does this).
  void BindPlayers() {
    // Needs Initialise to have made the records. Query is asked for instance i of the class, so
    // slot i gets the i-th record; a missing one ends the loop with the remaining slots unbound.
    for (std::uint32_t i = 0; i < kPlayerRecordCount; ++i) {
      CKBase* record = nullptr;
      ASSERT_TRUE(Query(kFamilyLogic, CKDefaultPlayer::kClassId, i, &record));
      m_apPlayers[i] = static_cast<CKPlayer*>(record);
    }
  }

  struct Failure {
    std::int32_t m_i32Level;
    std::int32_t m_i32Result;
  };
  CKVideo* m_pVideo = nullptr;
  std::vector<Failure> m_Failures;
  std::vector<CKObject*> m_Children;
  std::int32_t m_i32Starts = 0;
  std::int32_t m_i32LayerApplies = 0;
  bool m_bLastCommitted = false;
};

struct GmWorld : ::testing::Test {
  void SetUp() override {
    GmProbe::Log().clear();
    InitEngineOnce();
    // Classes are registered before the table is set up and before any object is created by class
    // below.
    RegisterCoreClasses();
    RegisterGameClasses();
    RegisterCameraClasses();  // the levels' camera service
    RegisterClass<GmTestManager>(1, "GmTestManager");
    RegisterClass<GmProbe>(1, "GmProbe");
    ASSERT_TRUE(g_App.pCoreManager->InitTable());
    CKYellowPages* pages = g_pYellowPages;
    m_Data = playcore_test::UniqueTempFolder("playcore_gm");
    g_App.pFileManager->SetDataRoot((m_Data.string() + "/").c_str());

    m_pLoader = CreateObjectAs<CKLoadingManager>();
    ASSERT_NE(m_pLoader, nullptr);
    pages->m_pLoadingManager = m_pLoader;
    // The loader also resolves references, so it has two entries in the directory and both are
    // cleared in TearDown.
    pages->m_pReferenceReader = m_pLoader;
    m_pSaver = new CKSavingManager();
    // Saved references come from m_Tables, which lets a test save objects no game file knows. A
    // test with real game data passes null here to use the loader's own tables.
    m_pSaver->SetObjectRefSource(&m_Tables);
    pages->m_pSavingManager = m_pSaver;
    m_pLevel = new CKLevel();
    pages->m_pLevel = m_pLevel;
    // The level files name the service manager and the object life service.
    m_pServices = CreateObjectAs<CKServiceManager>();
    ASSERT_NE(m_pServices, nullptr);
    ASSERT_EQ(m_pServices->Init(nullptr), 1);
    pages->m_pServiceManager = m_pServices;
    m_pLoop = new CKGameLoop();
    m_pLoop->m_pGameClock = new CKGameClock();
    ASSERT_EQ(m_pLoop->m_pGameClock->Start(), 1);
    pages->m_pGameClock = m_pLoop->m_pGameClock;
    g_App.pGameLoop = m_pLoop;
    pages->m_pGameLoop = m_pLoop;
    // An active program: modal frames do not wait for the focus.
    g_App.bActive = 1;

    pages->m_pViewport = &m_Viewport;
    pages->m_pVideoManager = &m_Videos;
    m_pSound = new CKSoundManager();
    pages->m_pSoundManager = m_pSound;
    dsound::TestBackendOptions sound;
    // Chosen before Init so that the sound manager starts without a real sound device.
    sound.backend = dsound::SoundBackend::Null;
    dsound::SetTestBackendOptions(sound);
    m_pSound->Init(nullptr);
    m_pInput = new CKInput();
    pages->m_pInput = m_pInput;
    playcore_test::LoadInputConfig(m_pInput, playcore_test::TwoMapInputConfig(20).Build());
    m_pSpeech = new CKSrvSekensor();
    pages->m_pSrvSekensor = m_pSpeech;
    m_pLoc = new CLocManager();
    // With this value the sample's texts are read in its language 0; a test that wants the other
    // language sets 0 before starting the game.
    m_pLoc->SetSystemLanguage(1);
    pages->m_pLocManager = m_pLoc;
  }

  void TearDown() override {
    CKYellowPages* pages = g_pYellowPages;
    m_pLoader->UnloadLevel();
    m_pLoader->ReleaseGameTable();
    // Read only after the level and the game table are gone, and null if no manager is entered.
    // The loop lets go of the manager first, so it never holds a destroyed one.
    if (CKObject* game = pages->m_pGameManager) {
      m_pLoop->SetGameManager(nullptr);
      DestroyObject(game);
    }
    DestroyObject(m_pLoader);
    pages->m_pLoadingManager = nullptr;
    pages->m_pReferenceReader = nullptr;
    pages->m_pSavingManager = nullptr;
    delete m_pSaver;
    pages->m_pLevel = nullptr;
    delete m_pLevel;
    pages->m_pServiceManager = nullptr;
    m_pServices->Shutdown();
    DestroyObject(m_pServices);
    pages->m_pGameLoop = nullptr;
    pages->m_pGameClock = nullptr;
    g_App.pGameLoop = nullptr;
    g_App.bActive = 0;
    // The clock is stopped and deleted ahead of the loop that points to it, after the directory
    // has dropped both.
    m_pLoop->m_pGameClock->Stop();
    delete m_pLoop->m_pGameClock;
    delete m_pLoop;
    // The viewport and video manager are members of the fixture, so their entries are cleared and
    // nothing is deleted.
    pages->m_pViewport = nullptr;
    pages->m_pVideoManager = nullptr;
    delete m_pSound;
    pages->m_pSoundManager = nullptr;
    // Default options again, so the null backend does not carry over into other tests.
    dsound::SetTestBackendOptions({});
    pages->m_pInput = nullptr;
    delete m_pInput;
    pages->m_pSrvSekensor = nullptr;
    delete m_pSpeech;
    pages->m_pLocManager = nullptr;
    m_pLoc->OnUnload();
    delete m_pLoc;
    g_App.pCoreManager->ReleaseTable();
    ShutdownEngineCore();
    std::filesystem::remove_all(m_Data);
  }

  // A test manager set up as the game file would (players bound).
  GmTestManager* MakeManager() {
    auto* game = new GmTestManager();
    // The loop knows the manager before Initialise runs, and the players are bound after it, when
    // their records exist. TearDown destroys the manager through the directory, so a test must not
    // delete it.
    m_pLoop->SetGameManager(game);
    game->Initialise();
    game->BindPlayers();
    // A manager may have no save stream. Where it has one, m_Tables resolves references on reading
    // and the saver supplies them on writing.
    if (game->GetSaveStream()) game->GetSaveStream()->SetReferenceHooks(&m_Tables, m_pSaver);
    return game;
  }

  void WriteData(const std::string& relative, const kwn::Bytes& bytes) {
    const std::filesystem::path path = m_Data / relative;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(kwn::WriteFile(path.string(), bytes)) << path;
  }

  CKClock* Clock() { return m_pLoop->m_pGameClock->GetClock(); }

  std::filesystem::path m_Data;
  GmTables m_Tables;
  CKLoadingManager* m_pLoader = nullptr;
  CKSavingManager* m_pSaver = nullptr;
  CKLevel* m_pLevel = nullptr;
  CKServiceManager* m_pServices = nullptr;
  CKGameLoop* m_pLoop = nullptr;
  CKViewport m_Viewport;
  CVideoManager m_Videos;
  CKSoundManager* m_pSound = nullptr;
  CKInput* m_pInput = nullptr;
  CKSrvSekensor* m_pSpeech = nullptr;
  CLocManager* m_pLoc = nullptr;
};

}  // namespace gmtest
