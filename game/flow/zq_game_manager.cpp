#include "game/flow/zq_game_manager.h"
#include "game/flow/sample_screen_fx.h"

#include "core/runtime/clock.h"
#include "core/runtime/utils.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/bind_request.h"
#include "input_logic/input.h"
#include "input_logic/input_block.h"
#include "input_logic/position_block.h"
#include "input_logic/detected_movable.h"
#include "input_logic/srv_detect.h"
#include "input_logic/srv_input.h"
#include "gfx/core/frame.h"
#include "render/sg_movable.h"
#include "render/viewport.h"
#include "platform/os/log.h"

namespace {

constexpr std::uint32_t kGameContext = 0;
// The sample's actions (player 0).
constexpr std::uint32_t kActionPause = 0, kActionNextLevel = 5, kActionLeft = 10, kActionRight = 11, kActionUp = 12,
                        kActionDown = 13;
constexpr std::uint8_t kPressed = 127;  // an action counts as active above this
constexpr std::uint32_t kSampleCircuitRoot = 2;
// The sample's sequence: the first state entry after the game map's 88 actions.
constexpr std::uint32_t kSampleSequenceEntry = 88;
constexpr std::uint32_t kSamplePrompts[] = {1, 2};

CKInputBlock* SampleCircuit() {
  CKSrvInput* service = CKSrvInput::Get();
  CKBlock* block = service ? service->GetBlock(kSampleCircuitRoot) : nullptr;
  return block && block->IsKindOf(CKInputBlock::kTypeId) ? static_cast<CKInputBlock*>(block) : nullptr;
}

}  // namespace

void CKZqGameManager::Start() {
  m_u32Updates = 0;
  m_u32CircuitRestarts = 0;
  m_i32LevelResult = 1;
  m_i32FailedLevel = -1;
  m_TrackedPosition = CKVector3(-kTrackedX, 0.0f, 0.0f);
  m_bWalkByInput = false;
  m_i32RumbledLevel = -1;
  ChangeLevel();
}

void CKZqGameManager::OnStart() {
  CKGameManager::OnStart();
  m_pGameMap = nullptr;
  if (CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr) input->SetMapEnabled(kGameContext, true);
  m_fCircuitProgress = 0.0f;
  m_u8SequenceState = 0;
  StartPointerBlocks();
  LogPromptGlyphs();
  if (GetCurrentLevel() == 1) StartSampleLevelFade();
  if (CKInputBlock* circuit = SampleCircuit()) {
    PC_LOG(Info, "game", "button combination started: hold Enter, let go, then Left and Right together");
    circuit->Start();
  }
}

void CKZqGameManager::StartPointerBlocks() {
  for (auto& position : m_aafPointerPos) position[0] = position[1] = -1.0f;
  CKSrvInput* service = CKSrvInput::Get();
  for (std::uint32_t p = 0; service && p < kPlayers; ++p) {
    CKBlock* root = service->GetBlock(p);
    if (!root || !root->IsKindOf(CKInputBlockSequential::kTypeId)) continue;
    auto* sequential = static_cast<CKInputBlockSequential*>(root);
    bool started = false;
    for (std::uint32_t i = 0; i < sequential->GetChildCount(); ++i) {
      CKBlock* child = sequential->GetChild(i);
      if (!child || !child->IsKindOf(CKInputBlockPosition::kTypeId)) continue;
      if (!started) sequential->Start();
      started = true;
      child->Start();
    }
    if (started) PC_LOG(Info, "game", "pointer of player %u started", p);
  }
}

void CKZqGameManager::LogPromptGlyphs() {
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  if (!input) return;
  for (std::uint32_t number : kSamplePrompts) {
    const CKInputPromptFrame* frame = input->FindPrompt(number);
    if (!frame) continue;
    // No control layout is chosen yet: the prompts show the user's keys.
    const std::uint16_t glyph =
        input->GetActionGlyphByHash(frame->m_u32MapHash, frame->m_u32Context, frame->m_u32Action, frame->m_u8Variant, true);
    PC_LOG(Info, "game", "prompt %u: action %u, glyph 0x%04X", number, frame->m_u32Action, static_cast<unsigned>(glyph));
  }
}

void CKZqGameManager::WatchSampleSequence() {
  CKInputMap* map = GameMap();
  const std::uint8_t state = map ? map->GetActionState(kSampleSequenceEntry) : 0;
  if (state == 255 && m_u8SequenceState != 255) PC_LOG(Info, "game", "input sequence played: down, right, confirm");
  m_u8SequenceState = state;
}

void CKZqGameManager::WatchSampleCircuit() {
  CKInputBlock* circuit = SampleCircuit();
  if (!circuit) return;
  const float progress = circuit->GetProgress();
  if (progress != m_fCircuitProgress) {
    PC_LOG(Info, "game", "button combination: progress %.2f", static_cast<double>(progress));
    m_fCircuitProgress = progress;
  }
  if (circuit->HasSucceeded()) {
    const std::int32_t next = GetCurrentLevel() == 1 ? 2 : 1;
    PC_LOG(Info, "game", "button combination played: level %d requested", next);
    circuit->Stop();
    RequestLevel(next);
  } else if (circuit->HasFailed()) {
    if (!m_bCircuitFailing) {
      ++m_u32CircuitRestarts;
      PC_LOG(Info, "game", "button combination failed: it starts again");
    }
    m_bCircuitFailing = true;
    circuit->Start();
    return;
  }
  m_bCircuitFailing = false;
}

std::int32_t CKZqGameManager::Load(CKStream* stream, std::uint32_t mode) {
  const std::int32_t result = CKGameManager::Load(stream, mode);
  if (mode != kModeLevel) return result;
  m_pHeroNode = nullptr;
  CKBase* team = m_apGroups[1];
  if (result != 1 || !team || !team->IsKindOf(CKHookGroup::kTypeId)) return result;
  const CKHook* hero = static_cast<CKHookGroup*>(team)->m_pMembers;
  if (hero && hero->m_pNode && hero->m_pNode->IsKindOf(CSGMovable::kTypeId))
    m_pHeroNode = static_cast<CSGMovable*>(hero->m_pNode);
  return result;
}

void CKZqGameManager::ReleaseData() {
  m_pHeroNode = nullptr;
  CKGameManager::ReleaseData();
}

CKObject* CKZqGameManager::GetCurrentHeroNode() { return m_pHeroNode; }

void CKZqGameManager::MoveCameraNode() {
  CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  CSGMovable* node = viewport ? viewport->GetCameraNode() : nullptr;
  if (!node || !g_pYellowPages->m_pSceneRoot) return;
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  const CKVector3 position(m_TrackedPosition.x + kTrackedX, m_TrackedPosition.y, m_TrackedPosition.z);
  SetMatrixPos(&matrix, &position);
  node->SetMatrix(&matrix);
}

void CKZqGameManager::MoveHeroNode() {
  if (!m_pHeroNode) return;
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  SetMatrixPos(&matrix, &m_TrackedPosition);
  m_pHeroNode->SetMatrix(&matrix);
  // The hero node hangs in no scene: its world matrix follows its modelling
  // matrix at once, so the detectors read this frame's position.
  if (GfxFrame* frame = m_pHeroNode->GetFrame()) GfxFrameGetWorldMatrix(frame);
  if (CKSrvDetect* detect = CKSrvDetect::Get())
    for (std::uint32_t i = 0; i < detect->GetListCount(); ++i) detect->GetList(i)->CapturePosition(m_pHeroNode);
}

CKInputMap* CKZqGameManager::GameMap() {
  if (!m_pGameMap) {
    CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
    if (input) m_pGameMap = input->GetMap(input->FindMap(GetInputMapName()), kGameContext);
  }
  return m_pGameMap;
}

std::uint8_t CKZqGameManager::GetActionState(std::uint32_t action, std::uint8_t player) {
  CKInputMap* map = GameMap();
  if (!map || action >= kActionsPerPlayer) return 0;
  return map->GetActionState(action + kActionsPerPlayer * player);
}

float CKZqGameManager::GetActionValue(std::uint32_t action, std::uint8_t player) {
  CKInputMap* map = GameMap();
  if (!map || action >= kActionsPerPlayer) return 0.0f;
  return map->GetActionValue(action + kActionsPerPlayer * player);
}

void CKZqGameManager::OnInputActivity(std::uint32_t deviceClass, std::uint32_t control) {
  PC_LOG(Debug, "input", "activity: device class %u, control %u", deviceClass, control);
}

void CKZqGameManager::OnLevelSwitchFailed(std::int32_t level, std::int32_t result) {
  m_i32FailedLevel = level;
  m_i32LevelResult = result;
  PC_LOG(Error, "game", "level %d could not be loaded (0x%X); no level is played", level,
         static_cast<unsigned>(result));
}

void CKZqGameManager::ReadSampleActions(CKClock* frame) {
  for (std::uint32_t player = 0; player < kPlayers; ++player)
    for (std::uint32_t action = 0; action < kActionsPerPlayer; ++action) {
      const std::uint8_t state = GetActionState(action, static_cast<std::uint8_t>(player));
      std::uint8_t& last = m_au8LastStates[player * kActionsPerPlayer + action];
      if (state != last)
        PC_LOG(Debug, "input", "player %u action %u: %u -> %u", player, action, static_cast<unsigned>(last),
               static_cast<unsigned>(state));
      last = state;
    }
  // The pulse actions read above kPressed on the frame of the press only.
  if (GetActionState(kActionPause, 0) > kPressed) {
    if (frame && frame->GetMode() == kClockRunning) {
      PC_LOG(Info, "game", "paused");
      PauseGame();
    } else {
      PC_LOG(Info, "game", "resumed");
      ResumeGame();
    }
  }
  if (GetActionState(kActionNextLevel, 0) > kPressed) {
    const std::int32_t next = GetCurrentLevel() == 1 ? 2 : 1;
    PC_LOG(Info, "game", "level %d requested", next);
    RequestLevel(next);
  }
  const float left = GetActionState(kActionLeft, 0), right = GetActionState(kActionRight, 0);
  const float up = GetActionState(kActionUp, 0), down = GetActionState(kActionDown, 0);
  if (left || right || up || down) m_bWalkByInput = true;
  if (m_bWalkByInput && frame) {
    const float step = kWalkSpeed * frame->GetStep(0) / 255.0f;
    m_TrackedPosition.x += (right - left) * step;
    m_TrackedPosition.z += (up - down) * step;
  }
}

void CKZqGameManager::OnPadLost(std::uint8_t pad) {
  // Logged on the first frame of a loss and then once a second's worth of frames.
  if (m_u32PadLostReports++ % 60 == 0) PC_LOG(Warn, "input", "pad record %u reads no data", static_cast<unsigned>(pad));
}

void CKZqGameManager::BindFreePads() {
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  if (!input || !input->AreDevicesCreated()) return;
  const std::uint32_t records = input->GetPadDeviceCount() < kPlayers ? input->GetPadDeviceCount() : kPlayers;
  bool unbound = false;
  for (std::uint32_t i = 0; i < records; ++i) unbound = unbound || input->GetPadGuid(i).IsNull();
  if (!unbound) return;
  input->EnumeratePads();
  for (std::uint32_t i = 0; i < records; ++i) {
    if (!input->GetPadGuid(i).IsNull()) continue;
    for (std::uint32_t entry = 0; entry + 1 < input->GetPadCount(); ++entry) {
      const CKPadGuid& guid = input->GetPadEntryGuid(static_cast<std::int32_t>(entry));
      bool held = false;
      for (std::uint32_t other = 0; other < input->GetPadDeviceCount(); ++other) held = held || input->GetPadGuid(other) == guid;
      if (held) continue;
      char name[300];
      input->GetPadName(guid, name, sizeof name);
      input->AssignPad(input->GetPad(i), entry + 1);
      PC_LOG(Info, "input", "pad record %u takes %s", i, name);
      break;
    }
  }
}

void CKZqGameManager::RumbleOnLevelSwitch() {
  // Between two levels none is current; the first level entered is no switch.
  const std::int32_t level = GetCurrentLevel();
  if (level < 0 || level == m_i32RumbledLevel) return;
  const bool first = m_i32RumbledLevel < 0;
  m_i32RumbledLevel = level;
  if (!first) RumblePlayersPads(1, kSwitchRumbleSeconds, kSwitchRumbleStrength);
}

void CKZqGameManager::Update(CKClock* frame) {
  ++m_u32Updates;
  BindFreePads();
  RumbleOnLevelSwitch();
  ReadSampleActions(frame);
  // Menu actions as the game actions MapMenuAction names; these are the previous
  // frame's states (the input manager reads its devices after this update).
  for (std::uint32_t m = 0; m < kMenuActionCount; ++m) {
    m_au8MenuPressedBefore[m] = m_au8MenuPressed[m];
    m_au8MenuPressed[m] = GetActionState(MapMenuAction(m), 0) > kPressed ? 1 : 0;
  }
  if (!m_bWalkByInput) {
    const bool far = (m_u32Updates / kTrackedHalfPeriod) % 2 == 1;
    m_TrackedPosition.x = far ? kTrackedX : -kTrackedX;
  }
  WatchSampleCircuit();
  WatchSampleSequence();
  UpdateBase(frame);  // level switches and the current level's update
  MoveHeroNode();
  MoveCameraNode();
}

std::uint32_t CKZqGameManager::RemapActionIndex(std::uint8_t player, std::uint32_t mapHash, std::uint32_t context,
                                                std::uint32_t index) {
  constexpr std::uint32_t kMenuContext = 1;
  constexpr std::uint32_t kMenuActionsPerPlayer = 20;
  std::uint32_t count = 0;
  if (context == kGameContext && mapHash == HashString(GetInputMapName()))
    count = kActionsPerPlayer;
  else if (context == kMenuContext && mapHash == HashString("Flash Manager"))
    count = kMenuActionsPerPlayer;
  if (count == 0) return index;
  if (player == 1 && index < count) return index + count;
  if (player == 0 && index >= count) return index - count;
  return index;
}

bool CKZqGameManager::IsMenuActionReleased(std::uint32_t menuAction) {
  return menuAction < kMenuActionCount && m_au8MenuPressedBefore[menuAction] == 1 && m_au8MenuPressed[menuAction] == 0;
}

std::int32_t CKZqGameManager::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || !request || request->m_u32ConditionId != kConditionMenuReleased) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&CKZqGameManager::IsMenuActionReleased));
  return 0;
}

bool CKZqGameManager::IsPadAssigned(const CKPadDevice* pad) { return pad && !pad->m_Instance.IsNull(); }

bool CKZqGameManager::IsOwnActionEntry(std::uint8_t player, const CKInputMap* map, const CKInputAction* action) {
  if (!map || !action || map != GameMap()) return false;
  for (std::uint32_t n = 0; n < map->GetActionCount(); ++n)
    if (map->GetAction(n) == action) return (n < kActionsPerPlayer ? 0 : 1) == player;
  return false;
}

const float* CKZqGameManager::GetPointerPosition(std::uint32_t player) {
  const std::uint32_t p = player < kPlayers ? player : kPlayers - 1;
  CKSrvInput* service = CKSrvInput::Get();
  CKBlock* root = service ? service->GetBlock(p) : nullptr;
  if (root && root->IsKindOf(CKInputBlockSequential::kTypeId)) {
    const float* position = static_cast<CKInputBlockSequential*>(root)->GetPointerPosition();
    m_aafPointerPos[p][0] = position[0];
    m_aafPointerPos[p][1] = position[1];
  }
  return m_aafPointerPos[p];
}
