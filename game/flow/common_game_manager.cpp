/*
 * Runs the game's top-level flow and its screens as two state machines, and records requests for a
 * change of level. Update is the hub: it fires marked event lists, works out whether gameplay
 * runs, applies a requested flow state, calls the current flow handler, then moves on the boot
 * chain, the demo timers and the screens. Handlers are static, get the manager back through the
 * owner pointer and return the next state. RequestFlowState and RequestScreen only leave a wish
 * for a later step. Initialise must install both machines before OnStart switches them, and flags
 * in m_u32StateWord link the steps.
 */
#include "game/flow/common_game_manager.h"

#include "camera/camera_service.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "game/flow/detail/record_read.h"

#include <cfloat>
#include <cmath>

#include "audio/sound_manager.h"
#include "core/game/game_level.h"
#include "core/game/game_state.h"
#include "core/game/player.h"
#include "core/game/spawn_point.h"
#include "core/game/game_structure.h"
#include "core/game/loc_manager.h"
#include "core/io/stream.h"
#include "core/objects/app_shell.h"
#include "core/objects/game_loop.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/request_queue.h"
#include "core/world/level.h"
#include "input_logic/bind_request.h"
#include "input_logic/input.h"
#include "input_logic/input_actions.h"
#include "menus/menu.h"
#include "ui2d/object_2d.h"
#include "platform/os/log.h"
#include "render/screen_fx.h"
#include "render/video.h"
#include "render/video_manager.h"
#include "ui2d/flash_ui.h"

namespace {

constexpr const char* kFlowLog = "flow";
// The game's own actions are read from instance 0 of the input map; the flash screens use instance
// 1.
constexpr std::uint32_t kGameMapContext = 0;
constexpr std::uint32_t kPauseAction = 0;
constexpr std::uint8_t kBlack[3] = {0, 0, 0};

// The machines are installed with this class's own pointer as owner, so the void pointer must be
// cast back to exactly this type.
IKCommonGameManager* Self(void* owner) { return static_cast<IKCommonGameManager*>(owner); }

CKGameLoop* FlowLoop() { return g_App.pGameLoop; }

// Null until both the loop and its game clock exist; the callers turn that into a stopped clock or
// a time of 0.
CKClock* FlowClock() {
  CKGameLoop* loop = FlowLoop();
  return loop && loop->m_pGameClock ? loop->m_pGameClock->GetClock() : nullptr;
}

CKInput* FlowInput() { return g_pYellowPages ? g_pYellowPages->m_pInput : nullptr; }
CVideoManager* FlowVideos() { return g_pYellowPages ? g_pYellowPages->m_pVideoManager : nullptr; }

}  // namespace


// Only room is reserved here; LoadGameFile fills the arrays and enlarges them when the record
// holds more.
IKCommonGameManager::IKCommonGameManager() {
  ReservePtrArray(&m_ClaimPrecedence, kClaimPrecedenceCapacity);
  ReservePtrArray(&m_Objects, kObjectsCapacity);
}

IKCommonGameManager::~IKCommonGameManager() {
  FreeArrays();
  FreeBindings();
}

std::int32_t IKCommonGameManager::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKGameManager::AfterLoad(mode);
  if (mode == kModeGameFile) {
    CKInput* input = GameInput();
    // Without a map of that name the bindings are still built, on map 0.
    const std::int32_t index = input ? input->FindMap("IKCommonGameManager") : -1;
    BuildBindings(index >= 0 ? static_cast<std::uint32_t>(index) : 0);
  }
  return result;
}

// The precedence array holds class numbers cast to pointers, so its entries must never be followed
// or deleted as objects. Resetting both arrays to empty lets the destructor call this again after
// OnUnload.
void IKCommonGameManager::FreeArrays() {
  DestroyArrayStorage(&m_Objects);
  m_Objects = CKPtrArray{};
  DestroyArrayStorage(&m_ClaimPrecedence);
  m_ClaimPrecedence = CKPtrArray{};
}

void IKCommonGameManager::OnUnload() {
  FreeArrays();
  FreeBindings();
  m_pFadeVideo = nullptr;
  CKGameManager::OnUnload();
}

// ---- records ----------------------------------------------------------------------------------------

std::int32_t IKCommonGameManager::Load(CKStream* stream, std::uint32_t mode) {
  // The base's record comes first in the stream, so nothing of this class can be read until the
  // base has answered 1.
  if (CKGameManager::Load(stream, mode) != 1) return 0;
  if (mode == kModeGameFile) return LoadGameFile(stream) ? 1 : 0;
  if (mode == kModeLevel) return LoadLevel(stream) ? 1 : 0;
  return 1;
}

// The read order is the record's layout: a field added, dropped or moved here shifts all that
// follow. Failed counts and array values return at once, while the results of the single
// references are not tested one by one but show in m_bOk at the end.
bool IKCommonGameManager::LoadGameFile(CKStream* stream) {
  GmRecordRead read{stream, "game-file"};
  std::uint32_t n = 0;
  // The count is checked against the bytes left before the array grows.
  if (!read.Count(&n, sizeof(std::uint32_t), "claim precedence count")) return false;
  if (n > m_ClaimPrecedence.m_u32Capacity && !ResizePtrArray(&m_ClaimPrecedence, n)) return read.Fail("claim precedence");
  // The count goes back to 0, so a second load replaces the entries instead of adding to them.
  m_ClaimPrecedence.m_u32Count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t classId = 0;
    if (!read.Value(&classId, "claim class")) return false;
    // The number itself is stored in the pointer slot; a reader has to cast it back to an integer.
    m_ClaimPrecedence.m_ppData[m_ClaimPrecedence.m_u32Count++] =
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(classId));
  }
  read.AnyRef(&m_pFrontEndLevel, "front-end level");
  read.Ref(&m_pIntroVideo, "intro video");
  read.Ref(&m_pIntroVideo2, "second intro video");
  read.Ref(&m_pEndVideo, "end video");
  std::uint32_t m = 0;
  if (!read.Count(&m, sizeof(KwnObjectRef), "object count")) return false;
  if (m > m_Objects.m_u32Capacity && !ResizePtrArray(&m_Objects, m)) return read.Fail("objects");
  m_Objects.m_u32Count = 0;
  for (std::uint32_t i = 0; i < m; ++i) {
    CKBase* object = nullptr;
    if (!read.AnyRef(&object, "object")) return false;
    m_Objects.m_ppData[m_Objects.m_u32Count++] = object;
  }
  std::uint32_t* variables = GetTextVariables();
  for (std::uint32_t i = 0; i < GetTextVariableCount(); ++i) {
    std::uint32_t word = 0;
    // The word is read even when there is no table to keep it, since the fade video and the
    // actions follow in the stream.
    if (!read.Value(&word, "text variable")) return false;
    if (variables) variables[i] = word;
  }
  read.Ref(&m_pFadeVideo, "fade video");
  for (std::uint8_t& action : m_au8ActionTable) read.Value(&action, "action table");
  read.Value(&m_u8ActionB, "action B");
  read.Value(&m_u8ActionC, "action C");
  return read.m_bOk;
}

// The numbers of screens and panels come from the manager and not from the stream, so the record
// must have been written with the same numbers. Each reference is read even without a table, to
// stay in step with the fields after it.
bool IKCommonGameManager::LoadLevel(CKStream* stream) {
  GmRecordRead read{stream, "level"};
  CKBase** screens = GetScreens();
  for (std::uint32_t i = 0; i < GetScreenCount(); ++i) {
    CKBase* screen = nullptr;
    read.AnyRef(&screen, "screen");
    if (screens) screens[i] = screen;
  }
  CKBase** panels = GetHudPanels();
  for (std::uint32_t i = 0; i < GetHudPanelCount(); ++i) {
    CKBase* panel = nullptr;
    read.AnyRef(&panel, "HUD panel");
    if (panels) panels[i] = panel;
  }
  read.Ref(&m_pScreenFade, "screen fade");
  for (CKObject2d*& cursor : m_apCursor) read.Ref(&cursor, "cursor");
  for (CKObject2d*& cursor : m_apCursor2) read.Ref(&cursor, "second cursor");
  read.Ref(&m_pPauseTintFx, "pause tint effect");
  read.Ref(&m_pPauseTint, "pause tint");
  read.List(&m_EventListA, "event list A");
  read.List(&m_EventListB, "event list B");
  read.List(&m_EventListC, "event list C");
  return read.m_bOk;
}

// ---- set-up and level life --------------------------------------------------------------------------

void IKCommonGameManager::Initialise() {
  CKGameManager::Initialise();
  ConnectCameraActions();
  m_i32DesktopVideoMode = 0xFFFF;
  m_u8AttractPlaying = 0;
  m_u8VideosPaused = 0;
  ClearFrontEndFlags();
  m_u32StateWord &= ~kStateNewGameStart;
  m_u32ReturningFromLevel = 0;

  // Temporary tables, copied into blocks of the machines.
  const std::uint8_t flowCount = GetFlowStateCount();
  // The state count is a byte, so 256 slots are enough for any count. Slots beyond the eleven
  // common handlers stay null unless InstallFlowHandlers fills them.
  CKStateMachine::Handler flow[256] = {};
  // A handler's position is its state number, so this order must match the kFlow values.
  static constexpr CKStateMachine::Handler kFlowHandlers[] = {
      FlowIdle, FlowWaitFrontEnd, FlowLanguage, FlowIntro, FlowTitle, FlowMenus,
      FlowPlay, FlowPause, FlowHeroSequence, FlowDemoEnd, FlowUnused};
  for (std::uint32_t i = 0; i < flowCount && i < sizeof kFlowHandlers / sizeof kFlowHandlers[0]; ++i)
    flow[i] = kFlowHandlers[i];
  // Has to come before Install, which takes the table; handlers put in afterwards would not reach
  // the machine.
  InstallFlowHandlers(flow);
  m_FlowMachine.Install(this, flow, flowCount);

  const std::uint8_t screenCount = GetScreenStateCount();
  CKStateMachine::Handler screens[256] = {};
  // One handler serves every real screen and finds its object from the machine's current state;
  // only the no-screen slot differs.
  for (std::uint32_t i = 0; i < screenCount; ++i) screens[i] = i == GetNoScreenId() ? NoScreen : ScreenObject;
  m_ScreenMachine.Install(this, screens, screenCount);
  m_fSavedVolume = 0.0f;
  m_u8VolumeSaved = 0;
}

// The state count serves as previous screen because no real screen has that number. The request
// list is left holding the no-screen id, which the callers have just made current, so the next
// ApplyRequestedScreen changes nothing.
void IKCommonGameManager::ResetLevelScreens() {
  m_u8PreviousScreen = GetScreenStateCount();
  m_u32RequestedCount = 0;
  AppendRequestedScreen(GetNoScreenId());
  m_u8NullScreenLogged = 0;
}

// The input map is fetched before the flow is switched, because entering the title sets an action
// flag through m_pInputMap. The menus are started before the screen machine is reset and the flow
// chosen.
void IKCommonGameManager::OnStart() {
  CKGameManager::OnStart();
  m_u8RestartRequested = 0;
  ClearClaims();
  m_u32StateWord &= ~(kStateFireListA | kStateFireListB | kStateFireListC);
  m_f32IdleTime = 0.0f;
  for (std::uint32_t p = kPlayers; p-- > 0;) {
    if (p == 0)
      m_u32StateWord |= kStatePausePlayer0;
    else
      m_u32StateWord &= ~kStatePausePlayer1;
    // Shifting by the player works only while the two pointer bits are neighbours.
    m_u32StateWord &= ~(kStatePointer0Taken << p);
    m_aPointerPos[p][0] = m_aPointerPos[p][1] = 0.0f;
  }
  HidePointers();
  m_u8ActionPlayer = 0;
  m_u32StateWord &= ~(kStateLevelStarted | kStateEndDemo);
  m_pInputMap = nullptr;
  if (CKInput* input = FlowInput()) {
    input->SetMapEnabled(kGameMapContext, true);
    const std::int32_t index = input->FindMap("IKCommonGameManager");
    m_pInputMap = index >= 0 ? input->GetMap(index, kGameMapContext) : nullptr;
  }
  // The flash screens read the "Flash Manager" map's instance 1.
  CKObject* flash = g_pYellowPages != nullptr ? g_pYellowPages->m_pFlashManager : nullptr;
  if (flash != nullptr && flash->IsKindOf(CKFlashManager::kTypeId)) static_cast<CKFlashManager*>(flash)->SelectInputMap(1);
  CKBase** screens = GetScreens();
  // The index is unsigned, so it is tested before it is lowered: the last pass uses 0 and the loop
  // then ends.
  for (std::uint32_t i = GetScreenCount(); screens && i-- > 0;)
    if (screens[i] && screens[i]->IsKindOf(CKMenu::kTypeId)) static_cast<CKMenu*>(screens[i])->OnStart();
  m_ScreenMachine.Clear();
  m_ScreenMachine.SetState(GetNoScreenId());
  ResetLevelScreens();
  m_u32StateWord &= ~(kStateGameplayRuns | kStateGameplayRan);
  // No time reaches FLT_MAX, so Update keeps the HUD panels inactive until gameplay starts to run.
  m_f32ClaimGate = FLT_MAX;
  if (IsFrontEndLevelCurrent()) {
    SelectCamera(0);
    // RequestLevelAt and NewGame set this mark, so a return to the front end goes straight to the
    // title, without the language choice and the intro.
    if (m_u32ReturningFromLevel == 0) {
      m_FlowMachine.Clear();
      SwitchFlow(kFlowIdle);
    } else {
      SwitchFlow(kFlowTitle);
    }
  } else {
    SwitchFlow(kFlowPlay);
    ScreenFade(1.0f, kBlack);
  }
  for (std::uint32_t m = 0; m < kMenuActionCount; ++m) m_au8MenuPressed[m] = m_au8MenuPressedBefore[m] = 0;
}

// Does less than OnStart: the input map, the pointers and the idle time are kept, and the flow
// goes to play without asking whether the front-end level is current.
void IKCommonGameManager::OnRestart() {
  CKGameManager::OnRestart();
  m_u8RestartRequested = 0;
  ClearClaims();
  m_u32StateWord &= ~(kStateLevelStarted | kStateEndDemo);
  CKBase** screens = GetScreens();
  for (std::uint32_t i = GetScreenCount(); screens && i-- > 0;)
    if (screens[i] && screens[i]->IsKindOf(CKMenu::kTypeId)) static_cast<CKMenu*>(screens[i])->OnRestart();
  m_u8PreviousScreen = GetScreenStateCount();
  m_ScreenMachine.SetState(GetNoScreenId());
  ResetLevelScreens();
  m_u32StateWord &= ~(kStateGameplayRuns | kStateGameplayRan);
  m_f32ClaimGate = FLT_MAX;
  SwitchFlow(kFlowPlay);
  ScreenFade(1.0f, kBlack);
  for (std::uint32_t m = 0; m < kMenuActionCount; ++m) m_au8MenuPressed[m] = m_au8MenuPressedBefore[m] = 0;
}

bool IKCommonGameManager::OnStop() {
  m_fSavedVolume = 0.0f;
  m_u8VolumeSaved = 0;
  // Switching first lets the state being left undo its work, such as the pause tint and the paused
  // game, while the screens are still in place.
  SwitchFlow(kFlowIdle);
  CKBase** screens = GetScreens();
  for (std::uint32_t i = GetScreenCount(); screens && i-- > 0;)
    if (screens[i] && screens[i]->IsKindOf(CKMenu::kTypeId)) static_cast<CKMenu*>(screens[i])->OnStop();
  m_u8PreviousScreen = GetScreenStateCount();
  m_ScreenMachine.SetState(GetNoScreenId());
  ResetLevelScreens();
  if (m_pScreenFade) m_pScreenFade->m_u32RenderFlags &= ~CColorizedScreenFx::kHold;
  return CKGameManager::OnStop();
}

bool IKCommonGameManager::AllowsModalRequests() {
  const std::uint8_t state = GetFlowState();
  // A range test on the state numbers: a state inserted between these two would refuse modal
  // requests as well.
  return !(state >= kFlowWaitFrontEnd && state <= kFlowTitle);
}

// ---- level requests ------------------------------------------------------------------------------------

bool IKCommonGameManager::RequestLevelAt(std::int32_t level, std::int32_t sector) {
  // Nothing is loaded here. The three fields only record the wish, and a second request made
  // before they are used replaces the first.
  m_i32NumNextLevel = level;
  m_u32ReturningFromLevel = 1;
  m_i32PendingStartSector = sector;
  return true;
}

void IKCommonGameManager::RestartCurrentLevel() {
  CKGameLevel* level = m_pGameStructure ? m_pGameStructure->GetCurrentGameLevel() : nullptr;
  if (!level) return;
  // Asks for sector -2, the value Update also passes for the level's default sector.
  RequestLevelAt(level->GetLevelNumber(), -2);
}

void IKCommonGameManager::ReturnToFrontEnd() {
  // The reference was loaded as a plain object, so its type is checked before the cast.
  if (!m_pFrontEndLevel || !m_pFrontEndLevel->IsKindOf(CKGameLevel::kTypeId)) {
    PC_LOG(Warn, kFlowLog, "no front-end level to return to");
    return;
  }
  RequestLevelAt(static_cast<CKGameLevel*>(m_pFrontEndLevel)->GetLevelNumber(), 0);
}

// Accepts a level, a spawn point or null, which stands for the current player's spawn point. An
// element that leads to no level is logged and leaves any earlier request untouched.
void IKCommonGameManager::GoToGameElement(CKBase* element) {
  CKGameLevel* level = nullptr;
  // Stays at this value when a level is given directly, which is how the later test tells a whole
  // level from a place in it.
  std::int32_t sector = CKGameSpawnPoint::kNoSector;
  if (element == nullptr) {
    // The current player's element: where its game state starts.
    CKPlayer* player = GetPlayer(kPlayerCurrent);
    CKObject* state = player != nullptr ? player->m_pLevelObject : nullptr;
    CKGameSpawnPoint* point = state != nullptr && state->IsKindOf(CKGameState::kTypeId)
                                  ? static_cast<CKGameState*>(state)->GetSpawnPoint()
                                  : nullptr;
    if (point == nullptr) {
      PC_LOG(Info, kFlowLog, "game element: the current player's element names no level");
      return;
    }
    level = point->GetLevel();
    sector = point->GetSectorIndex();
  } else if (element->IsKindOf(CKGameLevel::kTypeId)) {
    level = static_cast<CKGameLevel*>(element);
  } else if (element->IsKindOf(CKGameSpawnPoint::kTypeId)) {
    level = static_cast<CKGameSpawnPoint*>(element)->GetLevel();
    sector = static_cast<CKGameSpawnPoint*>(element)->GetSectorIndex();
  } else {
    PC_LOG(Info, kFlowLog, "game element: an object of type %u is not one the game goes to", element->GetTypeId());
    return;
  }
  if (level == nullptr || level->GetLevelNumber() < 0) {
    PC_LOG(Info, kFlowLog, "game element: no level to go to");
    return;
  }
  // A level that is already ready is asked for again only when a sector is named. With level 4
  // ready, the level alone does nothing, while a spawn point in its sector 2 requests level 4 at
  // sector 2.
  if (level->IsReady() && sector == CKGameSpawnPoint::kNoSector) {
    PC_LOG(Debug, kFlowLog, "game element: level %d is the current one", level->GetLevelNumber());
    return;
  }
  PC_LOG(Info, kFlowLog, "game element: level %d", level->GetLevelNumber());
  RequestLevelAt(level->GetLevelNumber(), sector);
}

// False for an index past the end, an empty slot or an object that cannot be updated. Stopping
// comes before starting, so the object is not started twice in a row.
bool IKCommonGameManager::RestartObject(std::uint32_t n) {
  if (n >= m_Objects.m_u32Count || !m_Objects.m_ppData[n]) return false;
  auto* object = static_cast<CKBase*>(m_Objects.m_ppData[n]);
  if (!object->IsKindOf(CKUpdatable::kTypeId)) return false;
  auto* updatable = static_cast<CKUpdatable*>(object);
  updatable->OnStop();
  updatable->OnStart();
  return true;
}

void IKCommonGameManager::NewGame() {
  ClearSaveData();
  ClearFrontEndFlags();
  m_u32StateWord &= ~kStateNewGameStart;
  // Makes the next start of the front end open on the title and not on the boot chain.
  m_u32ReturningFromLevel = 1;
}

void IKCommonGameManager::StartHeroSequence(std::uint32_t mode, std::uint32_t hero) {
  (void)mode;
  (void)hero;
  SwitchFlow(kFlowHeroSequence);
}

void IKCommonGameManager::SelectCamera(std::uint32_t n) {
  // The camera service's sector mode: the list of sectors it searches.
  PC_LOG(Debug, kFlowLog, "camera sector mode %u asked", n);
  if (CKSrvCamera* camera = CKSrvCamera::Get()) camera->m_u32SectorMode = n;
}

// ---- menu-pressed marks and conditions ---------------------------------------------------------------

std::int32_t IKCommonGameManager::SetMenuPressed(std::int32_t status, std::int32_t type) {
  if (status != 0) return status;
  // Types 8 to 15 map to marks 0 to 7: type 10 sets mark 2 and returns 2. Another type sets
  // nothing but still returns the difference, so 5 gives -3.
  if (type >= 8 && type <= 15) m_au8MenuPressed[type - 8] = 1;
  return type - 8;
}

bool IKCommonGameManager::IsMenuActionReleased(std::uint32_t n) {
  // Update moves the marks on at its end, so a press made in one frame reads as released during
  // the next, unless it has been set again by then. The answer therefore depends on the presses
  // being marked before it is asked.
  return n < kMenuActionCount && m_au8MenuPressedBefore[n] == 1 && m_au8MenuPressed[n] == 0;
}

// Answers 0 when a getter has been bound and 1 when the condition is not one of these two, the
// flag is set or there is no request.
std::int32_t IKCommonGameManager::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || !request) return 1;
  if (request->m_u32ConditionId == kConditionMenuReleased) {
    request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&IKCommonGameManager::IsMenuActionReleased));
    return 0;
  }
  if (request->m_u32ConditionId == kConditionMinusOne) {
    request->BindIntGetter(this, static_cast<CKIntGetter>(&IKCommonGameManager::GetMinusOne));
    return 0;
  }
  return 1;
}

// ---- the engine around the flow ----------------------------------------------------------------------

std::uint32_t IKCommonGameManager::GetClockMode() {
  const CKClock* clock = FlowClock();
  // A missing clock reads as stopped, so nothing that waits for a running clock goes ahead.
  return clock ? clock->GetMode() : kClockStopped;
}

std::uint32_t IKCommonGameManager::GetFrameMode(const CKClock* frame) {
  return frame ? frame->GetMode() : kClockStopped;
}

float IKCommonGameManager::GetUnscaledStep(const CKClock* frame) { return frame ? frame->GetStep(1) : 0.0f; }

float IKCommonGameManager::GetUnscaledTime() {
  const CKClock* clock = FlowClock();
  return clock ? clock->GetTotal(1) : 0.0f;
}

// Index 2 is the real step and 1 the unscaled one. RunDemoTimers counts the demo with the unscaled
// step and the idle time with this one.
float IKCommonGameManager::GetRealStep(const CKClock* frame) { return frame ? frame->GetStep(2) : 0.0f; }

bool IKCommonGameManager::IsInModalFrame() {
  const CKGameLoop* loop = FlowLoop();
  return loop && loop->m_bInModalFrame;
}

bool IKCommonGameManager::IsFullScreenVideoPlaying() {
  const CVideoManager* videos = FlowVideos();
  return videos && videos->IsFullScreenVideoPlaying();
}

// A running scene that stops the game or shows the cinema bars.
bool IKCommonGameManager::IsGameStoppingScenePlaying() {
  const CKSrvCinematic* cinematic = CKSrvCinematic::Get();
  if (!cinematic) return false;
  for (const CKCinematicScene* scene : cinematic->GetScenes())
    if (scene && scene->IsRunning() && ((scene->m_u16Options & CKCinematicScene::kStopsGame) || scene->HasBars()))
      return true;
  return false;
}

bool IKCommonGameManager::HasInputActivity() {
  const CKInput* input = FlowInput();
  return input && (input->GetActivityMask() & 0x7) != 0;
}

bool IKCommonGameManager::IsFlashKeyPressed() {
  CKInput* input = FlowInput();
  CKInputMap* map = input ? input->GetMap(input->FindMap("Flash Manager"), 1) : nullptr;
  if (!map) return false;
  // Any one of the actions 10 to 19 is enough.
  for (std::uint32_t action = 10; action < 20; ++action)
    if (map->GetActionState(action) == kActionActive) return true;
  return false;
}

bool IKCommonGameManager::IsFrontEndLevelCurrent() {
  // Both pointers are tested first; otherwise a missing front-end level would equal a missing
  // current level.
  return m_pFrontEndLevel && m_pGameStructure &&
         static_cast<CKBase*>(m_pGameStructure->GetCurrentGameLevel()) == m_pFrontEndLevel;
}

bool IKCommonGameManager::IsLevelLoaded() { return m_i32NumCurrentLevel != -1; }

std::uint32_t IKCommonGameManager::GetLanguageCount() {
  const CLocManager* loc = g_pYellowPages ? g_pYellowPages->m_pLocManager : nullptr;
  // With no localisation manager there is one language, so RunBootSteps has nothing to choose and
  // goes on to the intro.
  return loc ? loc->GetLanguageCount() : 1;
}

bool IKCommonGameManager::IsSectorTargetPending() {
  const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  return level && level->GetRequestedSector() != CKLevel::kNoSector;
}

float IKCommonGameManager::GetOutputLevel() {
  CKSoundManager* sound = g_pYellowPages ? g_pYellowPages->m_pSoundManager : nullptr;
  return sound ? sound->GetOutput()->GetVolume() : 0.0f;
}

void IKCommonGameManager::SetOutputLevel(float level) {
  if (CKSoundManager* sound = g_pYellowPages ? g_pYellowPages->m_pSoundManager : nullptr)
    sound->GetOutput()->SetVolume(level);
}

void IKCommonGameManager::RenderModalFrame() {
  if (CKGameLoop* loop = FlowLoop()) loop->ModalFrame();
}

std::uint8_t IKCommonGameManager::GetMapActionState(std::uint32_t action) {
  return m_pInputMap ? m_pInputMap->GetActionState(action) : 0;
}

void IKCommonGameManager::SetMapActionFlag(std::uint32_t action, bool on) {
  if (m_pInputMap) m_pInputMap->SetActionFlag(action, on ? 1 : 0);
}

// ---- the flow -----------------------------------------------------------------------------------------

void IKCommonGameManager::LogFlow(std::uint8_t from, std::uint8_t to) {
  PC_LOG(Debug, kFlowLog, "state %d -> %d", from == CKStateMachine::kNone ? -1 : static_cast<int>(from),
         static_cast<int>(to));
}

// The old state is read before SetState replaces it, and the change is logged only when the
// machine accepts it.
void IKCommonGameManager::SwitchFlow(std::uint8_t state) {
  const std::uint8_t from = m_FlowMachine.GetState();
  if (m_FlowMachine.SetState(state)) LogFlow(from, state);
}

// Update applies the request in its flow step, so the change is not visible at once. The last
// request wins, while asking for the current state leaves an earlier request in place. The value
// -1 stands for none, so a state number must fit a signed byte.
std::uint8_t IKCommonGameManager::RequestFlowState(std::uint8_t state) {
  if (state != m_FlowMachine.GetState()) m_i8PendingFlow = static_cast<std::int8_t>(state);
  return state;
}

void IKCommonGameManager::Update(CKClock* frame) {
  const std::uint32_t frameMode = GetFrameMode(frame);
  const std::uint32_t clockMode = GetClockMode();
  if (frameMode != kClockRunning || IsInModalFrame()) RefreshInputBlocks();
  // Cleared once a frame, so the first HandlePointer call for a player takes a fresh position and
  // later calls reuse it.
  m_u32StateWord &= ~(kStatePointer0Taken | kStatePointer1Taken);
  const std::uint32_t fire[3] = {kStateFireListA, kStateFireListB, kStateFireListC};
  CKEventList* lists[3] = {&m_EventListA, &m_EventListB, &m_EventListC};
  for (std::uint32_t i = 0; i < 3; ++i)
    if (m_u32StateWord & fire[i]) {
      // The bit goes before the list fires, so an event that sets it again is kept for the next
      // frame.
      m_u32StateWord &= ~fire[i];
      lists[i]->Fire(this);
    }
  // The request waits while the frame clock is not running; it is dropped only when it is carried
  // out.
  if (m_u8RestartRequested == 1 && frameMode == kClockRunning) {
    m_u8RestartRequested = 0;
    CKGameLevel* level = m_pGameStructure ? m_pGameStructure->GetCurrentGameLevel() : nullptr;
    // Game levels keep no start sector of their own yet: the level's default one.
    (void)level;
    RestartAtSector(-2);
  }
  UpdateBase(frame);

  // Running test and the claim gate.
  const bool ran = (m_u32StateWord & kStateGameplayRuns) != 0;
  const bool runs = GetFlowState() == kFlowPlay && clockMode == kClockRunning && !IsFullScreenVideoPlaying() &&
                    !IsGameStoppingScenePlaying();
  m_u32StateWord = (m_u32StateWord & ~(kStateGameplayRuns | kStateGameplayRan)) | (ran ? kStateGameplayRan : 0) |
                   (runs ? kStateGameplayRuns : 0);
  // Closes the gate as soon as gameplay stops, which turns the HUD panels inactive further down in
  // this same frame.
  if (ran && !runs) m_f32ClaimGate = FLT_MAX;
  if (!ran && runs) m_f32ClaimGate = GetUnscaledTime() * 0.06f;
  RunClaimPrompts();

  // Flow step: the request first, then the update handler.
  if (clockMode != kClockSuspended) {
    // The state before and the state after the handler are kept as a pair; RunBootSteps and the
    // demo checks below read transitions from them.
    m_i8FlowAtFrameStart = static_cast<std::int8_t>(GetFlowState());
    if (m_i8PendingFlow != -1 && static_cast<std::uint8_t>(m_i8PendingFlow) != GetFlowState()) {
      SwitchFlow(static_cast<std::uint8_t>(m_i8PendingFlow));
      // Taken again after a requested switch, so that only the handler's own move counts as this
      // frame's transition.
      m_i8FlowAtFrameStart = static_cast<std::int8_t>(GetFlowState());
      m_i8PendingFlow = -1;
    }
    if (GetFlowState() != CKStateMachine::kNone) {
      const std::uint8_t current = GetFlowState();
      // The handler only names the next state. The switch is made here, after it has returned, so
      // its leave branch does not run inside its update.
      const std::uint8_t next = m_FlowMachine.Call(current, CKStateMachine::kUpdate, current);
      if (next != current) SwitchFlow(next);
    }
  } else {
    m_i8FlowAtFrameStart = static_cast<std::int8_t>(GetFlowState());
  }
  // Not refreshed by the switches that follow, so the later checks still see what the handler
  // decided.
  m_i8FlowAfterUpdate = static_cast<std::int8_t>(GetFlowState());
  if (IsFrontEndLevelCurrent()) RunBootSteps();
  HideTimerText();

  const std::int8_t start = m_i8FlowAtFrameStart;
  // Another range on the state numbers: title, menus, play and pause. Outside it, or while the
  // attract video plays, no idle time builds up.
  if (m_u8AttractPlaying == 0 && start >= kFlowTitle && start <= kFlowPause) {
    RunDemoTimers(frame);
  } else {
    m_f32IdleTime = 0.0f;
    // The hero sequence ends by going idle, and this turns that into the end of the demo.
    if (start == kFlowHeroSequence && m_i8FlowAfterUpdate == kFlowIdle) SwitchFlow(kFlowDemoEnd);
  }
  // Tested after the timers, so a video they ask for starts in this same frame.
  if (m_u8AttractPlaying == 1) RunAttractVideo();

  CKBase** panels = GetHudPanels();
  const bool active = GetUnscaledTime() >= m_f32ClaimGate;
  for (std::uint32_t i = GetHudPanelCount(); panels && i-- > 0;)
    if (panels[i] && panels[i]->IsKindOf(CKMenu::kTypeId)) static_cast<CKMenu*>(panels[i])->SetActive(active);

  // Comes after the flow step, so a screen requested by a flow handler is applied in the same
  // frame.
  StepScreens();

  // Done last, because IsMenuActionReleased compares the two sets during the frame.
  for (std::uint32_t m = 0; m < kMenuActionCount; ++m) {
    m_au8MenuPressedBefore[m] = m_au8MenuPressed[m];
    m_au8MenuPressed[m] = 0;
  }
}

// A boot state reports that it is done by going idle, and the state it came from decides what
// follows: wait, then language or intro, then title, then menus. An idle state that was already
// idle at the start of the frame moves nothing.
void IKCommonGameManager::RunBootSteps() {
  const std::int8_t start = m_i8FlowAtFrameStart, end = m_i8FlowAfterUpdate;
  if (end != kFlowIdle) return;
  if (start == kFlowWaitFrontEnd) {
    // An index the localisation manager does not have counts as not chosen.
    const bool chosen = m_i32LanguageIndex >= 0 && static_cast<std::uint32_t>(m_i32LanguageIndex) < GetLanguageCount();
    SwitchFlow(!chosen && GetLanguageCount() > 1 ? kFlowLanguage : kFlowIntro);
  } else if (start == kFlowLanguage) {
    SwitchFlow(kFlowIntro);
  } else if (start == kFlowIntro) {
    SwitchFlow(kFlowTitle);
  } else if (start == kFlowTitle) {
    SwitchFlow(kFlowMenus);
  }
}

// Keeps two counters. Demo time grows only in play, with the clock running and no full-screen
// video, team hold or pending sector. Idle time grows in each state this is called for and falls
// back to 0 on input. The end of the demo takes precedence over the attract video when both are
// due.
void IKCommonGameManager::RunDemoTimers(CKClock* frame) {
  const bool inPlay = m_i8FlowAtFrameStart == kFlowPlay;
  const bool fullScreenVideo = IsFullScreenVideoPlaying();
  if (inPlay) {
    // Shown before this frame's step is added, so the text is one step behind the counter.
    ShowTimerText(kDemoLimitSeconds - m_f32DemoElapsed);
    if (GetClockMode() == kClockRunning && !fullScreenVideo && !IsTeamOnHold() && !IsSectorTargetPending())
      m_f32DemoElapsed += GetUnscaledStep(frame);
  }
  // Scenes, full-screen videos and a held team during play count as activity, so watching them
  // never brings up the attract video.
  if (HasInputActivity() || (inPlay && (fullScreenVideo || IsGameStoppingScenePlaying() || IsTeamOnHold())))
    m_f32IdleTime = 0.0f;
  else
    m_f32IdleTime += GetRealStep(frame);

  if (m_u32StateWord & kStateEndDemo) {
    SwitchFlow(kFlowDemoEnd);
  } else if (m_f32DemoElapsed >= kDemoLimitSeconds) {
    SwitchFlow(kFlowDemoEnd);
  } else if (m_f32IdleTime >= kIdleLimitSeconds) {
    m_u8AttractPlaying = 1;
    if (m_i8FlowAtFrameStart == kFlowPause) m_u8VideosPaused = 1;
    m_f32IdleTime = 0.0f;
  }
}

// Called each frame while the attract flag is set. The call that finds the end video not playing
// sets the pause up and starts it; the calls after that wait for a key, other input or the last
// frame, and then undo the pause.
void IKCommonGameManager::RunAttractVideo() {
  CVideoManager* videos = FlowVideos();
  if (m_pEndVideo && !m_pEndVideo->IsPlaying()) {
    m_pFlowCinematicVideo = nullptr;
    if (videos)
      for (const CKPtrListNode* node = videos->GetPlaying().m_pHead; node; node = node->m_pNext) {
        auto* video = static_cast<CKVideo*>(node->m_pValue);
        // Remembers the last playing video that is not drawn to a texture, so that it can be
        // played on from its current frame afterwards.
        if (video && !(video->m_u32Flags & kVideoToTexture)) m_pFlowCinematicVideo = video;
      }
    // Records whether the game was already stopped. If so, only the videos are paused, and the
    // same flag later chooses the matching resume; changing it in between would resume the wrong
    // thing.
    m_u8VideosPaused = GetClockMode() != kClockRunning ? 1 : 0;
    if (m_u8VideosPaused == 0)
      PauseForFlow();
    else if (videos)
      videos->PauseAll();
    // Looping is taken off so that the last frame can be reached and read as the end.
    m_pEndVideo->m_u32Flags &= ~kVideoLoops;
    m_pEndVideo->Play(1, nullptr);
  }
  // Without an end video this is true at once, so the attract state is over in the frame it began.
  const bool ended = !m_pEndVideo || m_pEndVideo->GetCurrentFrame() >= m_pEndVideo->GetFrameCount();
  if (!(IsFlashKeyPressed() || HasInputActivity() || ended)) return;
  if (m_pEndVideo) m_pEndVideo->Stop();
  // Input states are cleared so that the key that ended the video does not also act on the screen
  // below it.
  if (CKInput* input = FlowInput()) input->ClearStates();
  if (m_u8VideosPaused == 0)
    ResumeForFlow();
  else if (videos)
    videos->ResumeAll();
  m_f32IdleTime = 0.0f;
  m_u8AttractPlaying = 0;
  if (m_pFlowCinematicVideo) m_pFlowCinematicVideo->Play(m_pFlowCinematicVideo->GetCurrentFrame(), nullptr);
  // A video cut short leaves the player where they were. One that ran to its end goes on: from the
  // menus to the title, and from play or pause to the front-end level, while the title stays.
  if (!ended) return;
  const std::uint8_t state = GetFlowState();
  if (state == kFlowMenus) {
    ResumeForFlow();
    SwitchFlow(kFlowTitle);
  } else if (state != kFlowTitle) {
    ReturnToFrontEnd();
  }
}

void IKCommonGameManager::HidePointers() {
  for (std::uint32_t p = 0; p < kPlayers; ++p) {
    if (m_apCursor[p]) m_apCursor[p]->Hide();
    if (m_apCursor2[p]) m_apCursor2[p]->Hide();
  }
}

void IKCommonGameManager::HandlePointer(std::uint32_t player) {
  const std::uint32_t bit = kStatePointer0Taken << player;
  // The first call in a frame takes the position and the others reuse it. A modal frame always
  // takes it anew, because the bits are cleared in Update and not by the modal frame itself.
  // Without a position the last one is kept.
  if (!(m_u32StateWord & bit) || IsInModalFrame()) {
    m_u32StateWord |= bit;
    if (const float* position = GetPointerPosition(player)) {
      m_aPointerPos[player][0] = position[0];
      m_aPointerPos[player][1] = position[1];
    }
  }
  if (CKObject2d* cursor = m_apCursor[player]) {
    cursor->SetPosition(m_aPointerPos[player][0], m_aPointerPos[player][1]);
    cursor->Show();
  }
}

void IKCommonGameManager::StopFadeVideo() {
  if (m_pFadeVideo && m_pFadeVideo->IsPlaying()) m_pFadeVideo->Stop();
}

// The eleven handlers.

std::uint8_t IKCommonGameManager::FlowIdle(void*, std::uint32_t, std::uint8_t) { return kFlowIdle; }

std::uint8_t IKCommonGameManager::FlowWaitFrontEnd(void* owner, std::uint32_t event, std::uint8_t) {
  IKCommonGameManager* self = Self(owner);
  if (event == CKStateMachine::kEnter) {
    // Closes the queue to modal requests as soon as the boot begins.
    if (CKRequestQueue* queue = g_pYellowPages ? g_pYellowPages->m_pRequestQueue : nullptr) queue->m_bAllowModal = 0;
    self->m_u32StateWord |= kStateFirstWaitFrame;
    self->m_f32DemoElapsed = 0.0f;
    return kFlowWaitFrontEnd;
  }
  if (event != CKStateMachine::kUpdate) return kFlowWaitFrontEnd;
  // The first update after entering is passed over, so the front-end level is tested from the
  // second one on.
  if (self->m_u32StateWord & kStateFirstWaitFrame) {
    self->m_u32StateWord &= ~kStateFirstWaitFrame;
    return kFlowWaitFrontEnd;
  }
  // Idle here is a signal and not a resting place: RunBootSteps sees it in the same frame and
  // picks the language or the intro.
  return self->IsFrontEndLevelCurrent() ? kFlowIdle : kFlowWaitFrontEnd;
}

std::uint8_t IKCommonGameManager::FlowLanguage(void* owner, std::uint32_t event, std::uint8_t) {
  IKCommonGameManager* self = Self(owner);
  if (event == CKStateMachine::kEnter) self->SetMapActionFlag(kPauseAction, true);
  if (event == CKStateMachine::kLeave) {
    self->StopFadeVideo();
    self->SetMapActionFlag(kPauseAction, false);
  }
  // Always its own number, so this handler never ends the state by itself; the title and the menus
  // work the same way.
  return kFlowLanguage;
}

std::uint8_t IKCommonGameManager::FlowIntro(void* owner, std::uint32_t event, std::uint8_t) {
  IKCommonGameManager* self = Self(owner);
  CKVideo* video = self->m_pIntroVideo;
  switch (event) {
    case CKStateMachine::kEnter:
      // The first argument is the frame to start from, as RunAttractVideo's resumed playback
      // shows.
      if (video) video->Play(1, nullptr);
      self->SetMapActionFlag(kPauseAction, true);
      return kFlowIntro;
    case CKStateMachine::kLeave:
      if (video) video->Stop();
      self->SetMapActionFlag(kPauseAction, false);
      return kFlowIntro;
    default:
      // A missing video counts as finished, so the boot passes on to the title at the first
      // update.
      return video && video->IsPlaying() ? kFlowIntro : kFlowIdle;
  }
}

std::uint8_t IKCommonGameManager::FlowTitle(void* owner, std::uint32_t event, std::uint8_t) {
  IKCommonGameManager* self = Self(owner);
  if (event == CKStateMachine::kEnter) self->SetMapActionFlag(kPauseAction, true);
  if (event == CKStateMachine::kLeave) self->SetMapActionFlag(kPauseAction, false);
  return kFlowTitle;
}

std::uint8_t IKCommonGameManager::FlowMenus(void* owner, std::uint32_t event, std::uint8_t) {
  IKCommonGameManager* self = Self(owner);
  if (event == CKStateMachine::kUpdate) self->HandlePointer(0);
  // Leaving hides the cursors of both players, although only player 0's pointer is followed here.
  if (event == CKStateMachine::kLeave) self->HidePointers();
  return kFlowMenus;
}

std::uint8_t IKCommonGameManager::FlowPlay(void* owner, std::uint32_t event, std::uint8_t) {
  IKCommonGameManager* self = Self(owner);
  if (event == CKStateMachine::kEnter) self->HidePointers();
  if (event != CKStateMachine::kUpdate) return kFlowPlay;
  CKBase** panels = self->GetHudPanels();
  // The panels' answers are not used: a panel cannot change the flow through its return value.
  for (std::uint32_t i = self->GetHudPanelCount(); panels && i-- > 0;)
    if (panels[i] && panels[i]->IsKindOf(CKMenu::kTypeId) && static_cast<CKMenu*>(panels[i])->IsVisible())
      static_cast<CKMenu*>(panels[i])->Update(CKStateMachine::kUpdate, kFlowPlay);
  // Pausing needs the action active, a loaded level, no pause ban and no full-screen video. The
  // switch itself is made by Update from the returned state.
  const bool pause = self->GetMapActionState(kPauseAction) == kActionActive && self->IsLevelLoaded() &&
                     !(self->m_u32StateWord & kStateNoPause) && !self->IsFullScreenVideoPlaying();
  return pause ? kFlowPause : kFlowPlay;
}

std::uint8_t IKCommonGameManager::FlowPause(void* owner, std::uint32_t event, std::uint8_t) {
  IKCommonGameManager* self = Self(owner);
  switch (event) {
    case CKStateMachine::kEnter:
      // The level is read before it is muted, and m_u8VolumeSaved marks it as valid, so that
      // leaving restores only a level that was really saved.
      self->m_fSavedVolume = self->GetOutputLevel();
      self->m_u8VolumeSaved = 1;
      self->SetOutputLevel(0.0f);
      self->PauseForFlow();
      self->RenderModalFrame();
      if (self->m_pPauseTintFx && self->m_pPauseTint) {
        self->m_pPauseTintFx->StartFromData(self->m_pPauseTint);
        // The hold bit keeps the tint on the screen for as long as the pause lasts; the leave
        // branch takes it off again.
        self->m_pPauseTintFx->m_u32RenderFlags |= CColorizedScreenFx::kHold;
      }
      return kFlowPause;
    case CKStateMachine::kLeave:
      if (self->m_pPauseTintFx) self->m_pPauseTintFx->m_u32RenderFlags &= ~CColorizedScreenFx::kHold;
      self->HidePointers();
      self->ResumeForFlow();
      // Restored after the game has been resumed, and the mark is then cleared so that the value
      // cannot be used twice.
      if (self->m_u8VolumeSaved) self->SetOutputLevel(self->m_fSavedVolume);
      self->m_u8VolumeSaved = 0;
      self->m_fSavedVolume = 0.0f;
      return kFlowPause;
    default:
      // Follows the pointer of the player who paused. The state stays in pause until something
      // else requests another one.
      self->HandlePointer(self->m_u8SecondPlayerPaused == 0 ? 0 : 1);
      return kFlowPause;
  }
}

std::uint8_t IKCommonGameManager::FlowHeroSequence(void*, std::uint32_t event, std::uint8_t) {
  // Lasts a single update; Update then turns the idle answer into kFlowDemoEnd.
  return event == CKStateMachine::kUpdate ? kFlowIdle : kFlowHeroSequence;
}

std::uint8_t IKCommonGameManager::FlowDemoEnd(void* owner, std::uint32_t event, std::uint8_t) {
  IKCommonGameManager* self = Self(owner);
  CKVideo* video = self->m_pEndVideo;
  CKInput* input = FlowInput();
  switch (event) {
    case CKStateMachine::kEnter:
      if (self->m_pIntroVideo2) self->m_pIntroVideo2->Stop();
      // Asked only when the clock runs, so a game that is already paused is not paused again.
      if (self->GetClockMode() == kClockRunning) self->PauseForFlow();
      if (video) {
        video->m_u32Flags &= ~kVideoLoops;
        video->Play(1, nullptr);
      }
      // Instance 1 is the one IsFlashKeyPressed reads; while it is disabled, no key could end the
      // video.
      if (input) input->SetMapEnabled(1, true);
      self->HideTimerText();
      self->m_u8EndVideoPlaying = 1;
      return kFlowDemoEnd;
    case CKStateMachine::kLeave:
      self->ScreenFade(kDemoEndFadeSeconds, kBlack);
      // Only records the request for the front-end level, so the flow may go idle before the level
      // changes.
      self->ReturnToFrontEnd();
      return kFlowDemoEnd;
    default: {
      // Checked on each update, because the map may have been disabled since the state was
      // entered.
      if (input && !input->IsMapEnabled(1)) input->SetMapEnabled(1, true);
      self->HideTimerText();
      const bool key = self->IsFlashKeyPressed();
      // The state holds only while the video plays, has frames left and no key is down. A missing
      // video therefore ends it at the first update.
      if (video && video->IsPlaying() && video->GetCurrentFrame() < video->GetFrameCount() && !key) return kFlowDemoEnd;
      if (self->m_u8AttractPlaying == 1 && key) self->m_u8EndVideoPlaying = 0;
      if (video) video->Stop();
      return kFlowIdle;
    }
  }
}

std::uint8_t IKCommonGameManager::FlowUnused(void*, std::uint32_t, std::uint8_t) { return kFlowUnused; }

// ---- the screens --------------------------------------------------------------------------------------

CKBase* IKCommonGameManager::GetScreenObject(std::uint8_t screen) {
  CKBase** screens = GetScreens();
  return screens && screen < GetScreenCount() ? screens[screen] : nullptr;
}

std::uint8_t IKCommonGameManager::ScreenObject(void* owner, std::uint32_t event, std::uint8_t argument) {
  IKCommonGameManager* self = Self(owner);
  // The object is found from the machine's state and not from the argument, so the machine must
  // report the screen being handled for enter and leave events too.
  const std::uint8_t current = self->m_ScreenMachine.GetState();
  CKBase* object = self->GetScreenObject(current);
  if (!object || !object->IsKindOf(CKMenu::kTypeId)) {
    // Behaves as no screen.
    if (!self->m_u8NullScreenLogged) PC_LOG(Warn, kFlowLog, "screen %u has no screen object", current);
    // Limits the warning to one until ResetLevelScreens clears the mark; otherwise it would repeat
    // each frame.
    self->m_u8NullScreenLogged = 1;
    return NoScreen(owner, event, argument);
  }
  const std::uint32_t answer = static_cast<CKMenu*>(object)->Update(event, argument);
  const std::uint8_t none = self->GetNoScreenId();
  // An answer outside the table becomes no screen: with 12 states, an answer of 40 gives the
  // no-screen id and never reaches the machine.
  return answer >= self->GetScreenStateCount() ? none : static_cast<std::uint8_t>(answer);
}

std::uint8_t IKCommonGameManager::NoScreen(void* owner, std::uint32_t event, std::uint8_t) {
  IKCommonGameManager* self = Self(owner);
  // Leaving no screen means one is about to appear, so the ramp is set anew and the fade video is
  // put at full alpha at once, before StepFadeVideo runs.
  if (event == CKStateMachine::kLeave && self->m_pFadeVideo) {
    self->m_FadeRamp = CKRamp{255.0f, 0.0f, 255.0f};
    self->m_pFadeVideo->SetAlpha(255);
  }
  return self->GetNoScreenId();
}

void IKCommonGameManager::RequestScreen(std::uint8_t screen) {
  // Empties the list first, so this request replaces the waiting ones; AppendRequestedScreen puts
  // one behind them.
  m_u32RequestedCount = 0;
  AppendRequestedScreen(screen);
}

bool IKCommonGameManager::AppendRequestedScreen(std::uint8_t screen) {
  if (m_u32RequestedCount >= kRequestedScreenCapacity) {
    PC_LOG(Warn, kFlowLog, "screen %u refused: the requested-screen list is full", static_cast<unsigned>(screen));
    return false;
  }
  m_au8RequestedScreens[m_u32RequestedCount++] = screen;
  return true;
}

bool IKCommonGameManager::ApplyRequestedScreen() {
  if (m_u32RequestedCount == 0) return false;
  // Only the newest entry counts. The list is not emptied here, so that entry stays the wanted
  // screen and is compared with the current one at each step.
  const std::uint8_t target = m_au8RequestedScreens[m_u32RequestedCount - 1];
  const std::uint8_t current = m_ScreenMachine.GetState();
  if (current == target) return false;
  // Written before the switch, so the entering screen can already ask where it was entered from.
  m_u8PreviousScreen = current;
  if (!m_ScreenMachine.SetState(target)) return false;
  PC_LOG(Debug, kFlowLog, "screen %d -> %d", current == CKStateMachine::kNone ? -1 : static_cast<int>(current),
         static_cast<int>(target));
  // At the very first switch there is no screen to leave, so the hook is not called.
  if (current != CKStateMachine::kNone) OnScreenLeft(current);
  return true;
}

void IKCommonGameManager::UpdateCurrentScreen() {
  const std::uint8_t current = m_ScreenMachine.GetState();
  // Without a real screen there is nothing to update, and the fade video restart in NoScreen
  // belongs to leaving only.
  if (current == GetNoScreenId() || current == CKStateMachine::kNone) return;
  const std::uint8_t next = m_ScreenMachine.Call(current, CKStateMachine::kUpdate, current);
  if (next == current) return;
  // The screen moved on by its own answer, so the same steps are taken here as for a requested
  // change: remember the old one, switch, then report it as left.
  m_u8PreviousScreen = current;
  m_ScreenMachine.SetState(next);
  PC_LOG(Debug, kFlowLog, "screen %d -> %d", static_cast<int>(current), static_cast<int>(next));
  OnScreenLeft(current);
}

void IKCommonGameManager::StepFadeVideo() {
  // A step of 0 keeps the ramp where it is, so the fade moves only while its video plays.
  const float step = m_pFadeVideo && m_pFadeVideo->IsPlaying() ? CKVideo::GetFixedStep() : 0.0f;
  const float value = m_FadeRamp.Step(step);
  // Rounded to the nearest whole alpha, so 127.6 becomes 128.
  if (m_pFadeVideo) m_pFadeVideo->SetAlpha(value == 255.0f ? 255u : static_cast<std::uint32_t>(std::lround(value)));
}

// Requests are applied twice. The first pass lets a newly requested screen have its update in this
// frame; the second takes up what that update asked for. While the clock is suspended the current
// screen is still updated, but requests wait.
void IKCommonGameManager::StepScreens() {
  const bool suspended = GetClockMode() == kClockSuspended;
  if (!suspended) ApplyRequestedScreen();
  UpdateCurrentScreen();
  StepFadeVideo();
  if (!suspended) ApplyRequestedScreen();
}

void IKCommonGameManager::ScreenFade(float seconds, const std::uint8_t* rgb) {
  if (!m_pScreenFade) return;
  const std::uint8_t* colour = rgb ? rgb : kBlack;
  // Starts opaque and ends transparent in one colour, so the picture is uncovered and not covered.
  const std::uint8_t from[4] = {colour[0], colour[1], colour[2], 255};
  const std::uint8_t to[4] = {colour[0], colour[1], colour[2], 0};
  // One way to clear on the whole screen: this engine's fade switches itself off at its target
  // (a fade there and back, or one held, would keep a layer drawn after it).
  constexpr std::uint32_t kAlphaBlend = 1, kWholeScreen = 3, kOneWay = 1;
  // FLT_MAX stands for no given duration and becomes one second.
  const float time = seconds == FLT_MAX ? 1.0f : seconds;
  // The effect is switched on only if it accepted the start.
  if (m_pScreenFade->Start(from, kAlphaBlend, kWholeScreen, kOneWay, to, time, 0.0f)) m_pScreenFade->SetActive(true);
}

void IKCommonGameManager::ReleaseData() {
  // The level's objects go with its data.
  CKBase** screens = GetScreens();
  // Update and HidePointers test these pointers for null before use, so clearing them keeps both
  // from reaching released objects. The fade video is left alone: it came with the game file and
  // is dropped in OnUnload.
  for (std::uint32_t i = 0; screens && i < GetScreenCount(); ++i) screens[i] = nullptr;
  CKBase** panels = GetHudPanels();
  for (std::uint32_t i = 0; panels && i < GetHudPanelCount(); ++i) panels[i] = nullptr;
  m_pScreenFade = nullptr;
  for (std::uint32_t p = 0; p < kPlayers; ++p) m_apCursor[p] = m_apCursor2[p] = nullptr;
  m_pPauseTintFx = nullptr;
  m_pPauseTint = nullptr;
  m_EventListA.Clear();
  m_EventListB.Clear();
  m_EventListC.Clear();
  CKGameManager::ReleaseData();
}
