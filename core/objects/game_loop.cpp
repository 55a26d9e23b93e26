/*
 * Builds the engine's managers in dependency order, runs them frame by frame and takes them down
 * again. Init publishes each part in the yellow pages, where the rest of the engine and the
 * helpers here look it up. Frame advances the clock, lets the game manager act, applies a pending
 * reset, runs the three manager phases and then the request queue; ModalFrame is the reduced
 * version for waits. Play-state calls adjust the clock and fan out through Broadcast, while
 * OnStart and OnRestart leave a flag that a later Frame turns into the managers' reset.
 */
#include "core/objects/game_loop.h"

#include "audio/sound_manager.h"
#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "core/runtime/error_table.h"
#include "core/io/file_manager.h"
#include "core/game/game_manager.h"
#include "core/world/level.h"
#include "core/io/loading_manager.h"
#include "core/game/loc_manager.h"
#include "core/objects/manager.h"
#include "core/runtime/request_queue.h"
#include "core/game/saving_manager.h"
#include "core/runtime/threads.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input.h"
#include "render/graphic.h"
#include "render/renderer.h"
#include "render/shader_manager.h"
#include "render/video_manager.h"
#include "ui2d/manager_2d.h"

void* g_pScratchBlock = nullptr;

namespace {

CKLevel* Level() { return g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr; }
CKRequestQueue* RequestQueue() { return g_pYellowPages ? g_pYellowPages->m_pRequestQueue : nullptr; }

template <class T>
T* CreateManager() {
  // The cast is unchecked: it relies on the registry creating a T for T's own family and class
  // ids.
  return static_cast<T*>(CreateObjectByClass(T::kFamily, T::kClassId));
}

// Creates the manager by its type id; anything registered there must be a manager.
CKManager* CreateManagerByType(TypeId typeId) {
  CKBase* object = CreateObjectByType(typeId);
  if (object && !object->IsKindOf(CKManager::kTypeId)) {
    // An object of the wrong kind is destroyed here, since the caller gets null and could not free
    // it.
    DestroyObject(object);
    return nullptr;
  }
  return static_cast<CKManager*>(object);
}

void DestroyManager(CKManager* manager) {
  if (!manager) return;
  manager->Shutdown();
  DestroyObject(manager);
}

// A plain function that looks the loop up on each call, so it answers false, ending the wait, when
// there is no loop.
bool RunModalFrameOfLoop() { return g_App.pGameLoop ? g_App.pGameLoop->ModalFrame() : false; }

}  // namespace

CKGameLoop::CKGameLoop() = default;

CKGameLoop::~CKGameLoop() = default;

template <class Fn>
void CKGameLoop::ForEachManager(Fn fn) {
  // This order holds for each manager broadcast, with the service manager first. The loading and
  // saving managers are not in the list and get none of these calls.
  CKManager* managers[] = {m_pServiceManager, m_pGraphic, m_pInput, m_pSoundManager};
  for (CKManager* manager : managers)
    if (manager) fn(manager);
}

// Level first, then the game manager when present, then the managers.
template <class Fn>
void CKGameLoop::Broadcast(Fn fn) {
  if (CKLevel* level = Level()) fn(static_cast<CKUpdatable*>(level));
  if (m_pGameManager) fn(static_cast<CKUpdatable*>(m_pGameManager));
  ForEachManager([&fn](CKManager* m) { fn(static_cast<CKUpdatable*>(m)); });
}

// Answers 1 on success. A failing step returns at once and undoes nothing, so the parts made
// before it stay in their members and in the yellow pages.
std::int32_t CKGameLoop::Init(CKAppParams* params) {
  CKYellowPages* pages = g_pYellowPages;
  if (!pages) return 0;

  g_pScratchBlock = AllocMemory(kScratchBlockSize);
  if (!g_pScratchBlock) return 0;

  auto* queue = new CKRequestQueue();
  if (!queue) return 0;
  pages->m_pRequestQueue = queue;
  SetModalFrameFunction(&RunModalFrameOfLoop);

  m_pErrorTable = new CKErrorTable();
  if (!m_pErrorTable) return 0;
  m_pErrorTable->CreateErrors();
  pages->m_pErrorTable = m_pErrorTable;

  m_pGameClock = new CKGameClock();
  if (!m_pGameClock) return 0;
  if (m_pGameClock->Start() != 1) return 0;
  pages->m_pGameClock = m_pGameClock;

  m_pGraphic = static_cast<CKGraphic*>(CreateManagerByType(CKGraphic::kTypeId));
  // A missing graphics manager or a failed graphics Init has its own result, so the caller can
  // tell it from the 0 of the other failures; a failed renderer creation answers 0.
  if (!m_pGraphic) return 0x10001;
  pages->m_pGraphic = m_pGraphic;
  if (m_pGraphic->Init(params) != 1) return 0x10001;
  if (!m_pGraphic->CreateRenderer(params)) return 0;

  m_pInput = static_cast<CKInput*>(CreateManagerByType(CKInput::kTypeId));
  if (!m_pInput) return 0;
  pages->m_pInput = m_pInput;
  if (m_pInput->Init(params) != 1) return 0;

  m_pSoundManager = static_cast<CKSoundManager*>(CreateManagerByType(CKSoundManager::kTypeId));
  if (!m_pSoundManager) return 0;
  pages->m_pSoundManager = m_pSoundManager;
  if (m_pSoundManager->Init(params) != 1) return 0;

  m_pServiceManager = static_cast<CKServiceManager*>(CreateManagerByType(CKServiceManager::kTypeId));
  if (!m_pServiceManager) return 0;
  // Runs after graphics, input and sound are up and published. Unlike those three, the service
  // manager enters the yellow pages once its own Init has succeeded, so it cannot be found there
  // during that call.
  if (m_pServiceManager->Init(params) != 1) return 0;
  pages->m_pServiceManager = m_pServiceManager;

  if (g_App.pFileManager) g_App.pFileManager->InitSaveDevice();

  m_pLoadingManager = CreateManager<CKLoadingManager>();
  if (!m_pLoadingManager) return 0;
  m_pLoadingManager->Init();
  pages->m_pLoadingManager = m_pLoadingManager;
  // The same object is published under two entries, and Shutdown has to clear both.
  pages->m_pReferenceReader = m_pLoadingManager;

  m_pSavingManager = CreateManager<CKSavingManager>();
  if (!m_pSavingManager) return 0;
  m_pSavingManager->Init();
  pages->m_pSavingManager = m_pSavingManager;

  CKLevel* level = CreateManager<CKLevel>();
  if (!level) return 0;
  // The loop keeps no member for the level: the yellow pages hold the one pointer, which Level()
  // reads and Shutdown destroys through.
  pages->m_pLevel = level;

  CShaderManager::LoadCache();
  return 1;
}

// Goes from the users to what they use: game manager and level first, clock and error table last.
// Each pointer is cleared right after its object is destroyed, in the member and in the yellow
// pages, so that later steps find null instead of a dead object.
std::int32_t CKGameLoop::Shutdown() {
  CKYellowPages* pages = g_pYellowPages;
  FreeMemory(g_pScratchBlock);
  g_pScratchBlock = nullptr;

  if (m_pGameManager) {
    m_pGameManager->Shutdown();
    DestroyObject(m_pGameManager);
    m_pGameManager = nullptr;
    if (pages) pages->m_pGameManager = nullptr;
  }
  if (pages && pages->m_pLevel) {
    DestroyObject(pages->m_pLevel);
    pages->m_pLevel = nullptr;
  }
  if (pages && pages->m_pRequestQueue) {
    // The modal frame function goes before the queue, the reverse of Init, where it is set once
    // the queue exists.
    SetModalFrameFunction(nullptr);
    delete pages->m_pRequestQueue;
    pages->m_pRequestQueue = nullptr;
  }
  if (m_pLoadingManager) {
    // Destroyed directly, without the Shutdown call that DestroyManager makes; the saving manager
    // is handled the same way.
    DestroyObject(m_pLoadingManager);
    m_pLoadingManager = nullptr;
    if (pages) {
      pages->m_pLoadingManager = nullptr;
      pages->m_pReferenceReader = nullptr;
    }
  }
  if (m_pSavingManager) {
    DestroyObject(m_pSavingManager);
    m_pSavingManager = nullptr;
    if (pages) pages->m_pSavingManager = nullptr;
  }
  if (m_pServiceManager) {
    DestroyManager(m_pServiceManager);
    m_pServiceManager = nullptr;
    if (pages) pages->m_pServiceManager = nullptr;
  }
  // The sound manager's stream readers may still hold open requests of the
  // file systems (a quit that no stopped play preceded): they go first.
  if (m_pSoundManager) {
    DestroyManager(m_pSoundManager);
    m_pSoundManager = nullptr;
    if (pages) pages->m_pSoundManager = nullptr;
  }
  CloseFileSystems();
  if (m_pGraphic) {
    DestroyManager(m_pGraphic);
    m_pGraphic = nullptr;
    if (pages) pages->m_pGraphic = nullptr;
  }
  if (m_pInput) {
    DestroyManager(m_pInput);
    m_pInput = nullptr;
    if (pages) pages->m_pInput = nullptr;
  }
  if (m_pGameClock) {
    m_pGameClock->Stop();
    delete m_pGameClock;
    m_pGameClock = nullptr;
    if (pages) pages->m_pGameClock = nullptr;
  }
  if (m_pErrorTable) {
    m_pErrorTable->ReleaseData();
    delete m_pErrorTable;
    m_pErrorTable = nullptr;
    if (pages) pages->m_pErrorTable = nullptr;
  }
  return 1;
}

bool CKGameLoop::Frame() {
  CKClock* frame = m_pGameClock ? m_pGameClock->GetClock() : nullptr;
  // A stopping loop neither advances the clock nor updates managers: it handles window messages,
  // has the game manager end play and answers false.
  if (IsStopping()) {
    PumpWindowMessages(0);
    if (m_pGameManager) m_pGameManager->EndPlay();
    return false;
  }
  m_bInModalFrame = 0;
  SyncFileSystem();
  // Advanced once, ahead of the game manager and the three phases, so that they all work with the
  // same frame time.
  if (m_pGameClock) m_pGameClock->Advance();
  if (m_pGameManager) m_pGameManager->Update(frame);

  // The reset waits for this point, outside the broadcast that asked for it. As it follows the
  // game manager's Update, a restart begun in that update is applied in the same frame, before the
  // managers' first phase.
  if (m_bResetPending == 1) {
    if (m_pGraphic) m_pGraphic->ResyncRenderer();
    if (m_pServiceManager) m_pServiceManager->OnReset();
    if (m_pGraphic) m_pGraphic->OnReset();
    if (m_pInput) m_pInput->OnReset();
    if (m_pSoundManager) m_pSoundManager->OnReset();
    if (m_pGameManager) m_pGameManager->OnEngineReset();
    m_bResetPending = 0;
  }

  // Input takes part in this first phase alone, so it is refreshed before the services update. In
  // the second phase graphics comes last, after services and sound.
  if (m_pGraphic) m_pGraphic->PreUpdate(frame);
  if (m_pInput) m_pInput->PreUpdate(frame);
  if (m_pSoundManager) m_pSoundManager->PreUpdate(frame);

  if (m_pServiceManager) m_pServiceManager->Update(frame);
  if (m_pSoundManager) m_pSoundManager->Update(frame);
  if (m_pGraphic) m_pGraphic->Update(frame);

  if (m_pSoundManager) m_pSoundManager->PostUpdate(frame);
  if (m_pGraphic) m_pGraphic->PostUpdate(frame);

  CKRequestQueue* queue = RequestQueue();
  if (queue) {
    // Mode 2 is the stopped clock. OnStop has switched these permissions off, and without this
    // test the next frame would switch them on again; the queue still runs, with the permissions
    // as they stand.
    if (!frame || frame->GetMode() != 2) {
      queue->m_bEnabled = 1;
      queue->m_bAllowFilePrompts = 1;
      queue->m_bAllowModal = 1;
      queue->m_bAllowModal = (m_pGameManager && !m_pGameManager->AllowsModalRequests()) ? 0 : 1;
    }
    queue->Run();
  }
  PumpWindowMessages(0);
  return true;
}

// A frame run from inside a wait: input, sound and graphics go on, but the game manager's Update,
// the services, pending resets and the request queue are left out. Answers false when the wait has
// to end.
bool CKGameLoop::ModalFrame() {
  CKClock* frame = m_pGameClock ? m_pGameClock->GetClock() : nullptr;
  m_bInModalFrame = 1;
  SyncFileSystem();
  if (m_pGameClock) m_pGameClock->Advance();
  // The answer is kept until the end, so the frame is still drawn and messages are still handled
  // when the game wants to stop waiting.
  const bool keep = m_pGameManager ? m_pGameManager->ContinueModal() : true;

  if (m_pInput) m_pInput->PreUpdate(frame);
  if (m_pSoundManager) m_pSoundManager->PreUpdate(frame);
  if (m_pGraphic) m_pGraphic->PreUpdate(frame);
  if (m_pSoundManager) m_pSoundManager->Update(frame);

  CManager2d* display = g_pYellowPages ? g_pYellowPages->m_pManager2d : nullptr;
  CKRequestQueue* queue = RequestQueue();
  bool shown = false;
  if (display && queue && queue->GetModalState()) {
    // Shown just around the graphics update and hidden straight after it, so the 2D manager does
    // not keep the modal display between frames.
    display->ShowModal(queue->GetHeadRequestId(), 0, 1.0f);
    shown = true;
  }
  if (m_pGraphic) m_pGraphic->Update(frame);
  if (shown) display->HideModal();

  if (m_pSoundManager) m_pSoundManager->PostUpdate(frame);
  if (m_pGraphic) m_pGraphic->PostUpdate(frame);
  // The program's quit met here ends the modal wait as a window close does: the question
  // or wait that runs these frames gives way and the game stops.
  if (!PumpWindowMessages(1)) RequestQuit();
  return keep && !IsStopping();
}

void CKGameLoop::SetActive(std::uint8_t active) {
  // A repeated deactivation must not get past this line: it would find the clock already paused,
  // take that for the game's own pause and clear m_bPausedByFocus, and the next activation would
  // then resume nothing.
  if (active == m_bActive) return;
  CVideoManager* videos = g_pYellowPages ? g_pYellowPages->m_pVideoManager : nullptr;
  if (active) {
    m_bActive = 1;
    // Undoes what losing the focus did. If the game had paused the clock itself, clock, videos and
    // volume stay as they are.
    if (m_bPausedByFocus == 1) {
      if (m_pGameClock) m_pGameClock->Run();
      if (videos) videos->ResumeAfterActivation();
      if (m_pSoundManager) m_pSoundManager->GetOutput()->SetVolume(m_fSavedVolume);
    }
    return;
  }
  m_bActive = 0;
  CKClock* clock = m_pGameClock ? m_pGameClock->GetClock() : nullptr;
  if (clock && clock->GetMode() != 0) {
    // Paused or stopped by the game: the focus does not own this pause.
    m_bPausedByFocus = 0;
    return;
  }
  m_bPausedByFocus = 1;
  if (m_pGameClock) m_pGameClock->Pause();
  if (videos) videos->SuspendForDeactivation();
  // The output volume silences everything, music and speech included.
  if (m_pSoundManager) {
    // Read before the output is silenced: a volume of 0.8 is saved, the output goes to 0, and
    // activation sets 0.8 again.
    m_fSavedVolume = m_pSoundManager->GetOutput()->GetVolume();
    m_pSoundManager->GetOutput()->SetVolume(0.0f);
  }
}

// The loop takes over the manager given here, as Shutdown shuts it down and destroys it. Member
// and yellow pages are set together so that they agree.
void CKGameLoop::SetGameManager(CKGameManager* gameManager) {
  m_pGameManager = gameManager;
  if (g_pYellowPages) g_pYellowPages->m_pGameManager = gameManager;
}

// The order depends on the mode: a level reset takes the game manager last, a game file reset
// takes it before input, sound and graphics. The three save modes leave texts, graphics and sound
// alone. Other modes do nothing, and the answer is 1 in each case.
std::int32_t CKGameLoop::Reset(std::uint32_t mode) {
  CLocManager* loc = g_pYellowPages ? g_pYellowPages->m_pLocManager : nullptr;
  CKGameManager* game = m_pGameManager;
  switch (mode) {
    case kModeLevel:
      if (loc) loc->Reset(mode);
      if (m_pServiceManager) m_pServiceManager->Reset(mode);
      if (m_pGraphic) m_pGraphic->Reset(mode);
      if (m_pInput) m_pInput->Reset(mode);
      if (m_pSoundManager) m_pSoundManager->Reset(mode);
      if (game) game->Reset(mode);
      break;
    case kModeGameFile:
      if (loc) loc->Reset(mode);
      if (m_pServiceManager) m_pServiceManager->Reset(mode);
      if (game) game->Reset(mode);
      if (m_pInput) m_pInput->Reset(mode);
      if (m_pSoundManager) m_pSoundManager->Reset(mode);
      if (m_pGraphic) m_pGraphic->Reset(mode);
      break;
    case kModeLevelSave:
    case kModeSaveProfile:
    case kModeSaveRecords:
      if (m_pServiceManager) m_pServiceManager->Reset(mode);
      if (game) game->Reset(mode);
      if (m_pInput) m_pInput->Reset(mode);
      break;
    default:
      break;
  }
  return 1;
}

void CKGameLoop::OnPlayStart(std::uint32_t flag) {
  Broadcast([flag](CKUpdatable* u) { u->OnPlayStart(flag); });
}

void CKGameLoop::OnStart() {
  m_bResetPending = 1;
  if (m_pGameClock) m_pGameClock->Restart();
  Broadcast([](CKUpdatable* u) { u->OnStart(); });
}

// A restart resets the clock's channels where a start restarts the whole clock. The before and
// after hooks reach the managers alone, while the OnRestart between them also goes to the level
// and the game manager.
void CKGameLoop::OnRestart() {
  OnBeforeRestart();
  m_bResetPending = 1;
  if (m_pGameClock) m_pGameClock->ResetChannels();
  Broadcast([](CKUpdatable* u) { u->OnRestart(); });
  OnAfterRestart();
}

void CKGameLoop::OnBeforeRestart() {
  ForEachManager([](CKManager* m) { m->OnBeforeRestart(); });
}

void CKGameLoop::OnAfterRestart() {
  ForEachManager([](CKManager* m) { m->OnAfterRestart(); });
}

void CKGameLoop::OnBeforeStop() {
  ForEachManager([](CKManager* m) { m->OnBeforeStop(); });
}

// The order matters: the queue's permissions go first, the before-stop hooks run ahead of the
// clock's stop, and OnStop is broadcast after it. The renderer's skip flags are set before the
// closing modal frame so that they already apply to it. The result is that frame's: false when the
// game manager or a quit ends it.
bool CKGameLoop::OnStop() {
  if (CKRequestQueue* queue = RequestQueue()) {
    queue->m_bEnabled = 0;
    queue->m_bAllowFilePrompts = 0;
    queue->m_bAllowModal = 0;
  }
  OnBeforeStop();
  // Mode 2 only: the clock itself lives until Shutdown, so play can start again.
  if (CKClock* clock = m_pGameClock ? m_pGameClock->GetClock() : nullptr) clock->Stop();
  Broadcast([](CKUpdatable* u) { u->OnStop(); });
  if (m_pGraphic && m_pGraphic->GetRenderer())
    m_pGraphic->GetRenderer()->m_u32Flags |= CRenderer::kSkip3D | CRenderer::kSkip2D | CRenderer::kSkipClear;
  return ModalFrame();
}

// The clock changes before the broadcast, so receivers already find it paused; Resume likewise
// sets it running first.
void CKGameLoop::Pause() {
  if (m_pGameClock) m_pGameClock->Pause();
  Broadcast([](CKUpdatable* u) { u->Pause(); });
}

void CKGameLoop::Resume() {
  if (m_pGameClock) m_pGameClock->Run();
  Broadcast([](CKUpdatable* u) { u->Resume(); });
}

void CKGameLoop::OnSectorLoaded(std::uint32_t sector) {
  Broadcast([sector](CKUpdatable* u) { u->OnSectorLoaded(sector); });
}

void CKGameLoop::OnOwnerActivated(std::uint32_t sector) {
  Broadcast([sector](CKUpdatable* u) { u->OnOwnerActivated(sector); });
}

void CKGameLoop::OnOwnerDeactivated(std::uint32_t sector) {
  Broadcast([sector](CKUpdatable* u) { u->OnOwnerDeactivated(sector); });
}

// Unloading is announced in the same order as loading, not in reverse: level, game manager, then
// the managers.
void CKGameLoop::OnSectorUnloaded(std::uint32_t sector) {
  Broadcast([sector](CKUpdatable* u) { u->OnSectorUnloaded(sector); });
}
