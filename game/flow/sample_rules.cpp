#include "game/flow/sample_rules.h"

#include "game/flow/sample_players.h"
#include "camera/camera_service.h"
#include "game/flow/tracked_ground.h"

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/flow/sample_hero_walk.h"
#include "game/flow/sample_screen_fx.h"
#include "game/hero/hk_hero.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "menus/menu_classes.h"
#include "gfx/core/frame.h"
#include "input_logic/detected_movable.h"
#include "input_logic/input.h"
#include "input_logic/input_block.h"
#include "input_logic/position_block.h"
#include "input_logic/srv_detect.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "render/viewport.h"
#include "game/flow/sample_actions.h"
#include "game/mechanisms/level_potion.h"

namespace {

constexpr std::uint32_t kPlayers = 2;
constexpr std::uint32_t kActionsPerPlayer = CKZqGameManager::kActionsPerPlayer;
// The sample's actions (player 0).
constexpr std::uint32_t kActionNextLevel = 5, kActionLeft = 10, kActionRight = 11, kActionUp = 12, kActionDown = 13;
using sample_actions::kPressed;
constexpr std::uint32_t kSampleCircuitRoot = 2;
// The sample's sequence: the first state entry after the game map's 88 actions.
constexpr std::uint32_t kSampleSequenceEntry = 88;
constexpr std::uint32_t kSamplePrompts[] = {1, 2};

// Looked up afresh at each use and not stored; null when root 2 is absent or of another kind.
CKInputBlock* SampleCircuit() {
  CKSrvInput* service = CKSrvInput::Get();
  CKBlock* block = service ? service->GetBlock(kSampleCircuitRoot) : nullptr;
  return block && block->IsKindOf(CKInputBlock::kTypeId) ? static_cast<CKInputBlock*>(block) : nullptr;
}

CKInput* SampleInput() { return g_pYellowPages ? g_pYellowPages->m_pInput : nullptr; }

}  // namespace

// The circuit's progress and the sequence state are left to OnStart, and the hero pointers to
// TakeHero and ForgetHero.
void CKSampleRules::Reset() {
  m_u32Updates = 0;
  m_u32CircuitRestarts = 0;
  m_bCircuitFailing = false;
  m_TrackedPosition = CKVector3(-kTrackedX, 0.0f, 0.0f);
  ResetTrackedWalk();
  m_bWalkByInput = false;
  // -1 stands for "no level entered yet", which keeps the first level from rumbling.
  m_i32RumbledLevel = -1;
  m_bSaveSlotsOpened = false;
  m_Profile.Reset();
}

void CKSampleRules::OnStart(CKZqGameManager* game) {
  m_Profile.OnStart(game);
  m_fCircuitProgress = 0.0f;
  m_u8SequenceState = 0;
  game->ClearPointerPositions();
  StartPointerBlocks();
  LogPromptGlyphs();
  if (CKInputBlock* circuit = SampleCircuit()) {
    PC_LOG(Info, "game", "button combination started: hold Enter, let go, then Left and Right together");
    circuit->Start();
  }
}

void CKSampleRules::TakeHero(CKZqGameManager* game) {
  m_pHeroNode = nullptr;
  m_pHero = nullptr;
  CKBase* team = game->m_apGroups[1];
  if (!team || !team->IsKindOf(CKHookGroup::kTypeId)) return;
  CKHook* hero = static_cast<CKHookGroup*>(team)->m_pMembers;
  m_pHero = sample_walk::HeroOf(hero);
  if (hero && hero->m_pNode && hero->m_pNode->IsKindOf(CSGMovable::kTypeId))
    m_pHeroNode = static_cast<CSGMovable*>(hero->m_pNode);
}

void CKSampleRules::StartPointerBlocks() {
  CKSrvInput* service = CKSrvInput::Get();
  for (std::uint32_t p = 0; service && p < kPlayers; ++p) {
    CKBlock* root = service->GetBlock(p);
    if (!root || !root->IsKindOf(CKInputBlockSequential::kTypeId)) continue;
    auto* sequential = static_cast<CKInputBlockSequential*>(root);
    bool started = false;
    for (std::uint32_t i = 0; i < sequential->GetChildCount(); ++i) {
      CKBlock* child = sequential->GetChild(i);
      if (!child || !child->IsKindOf(CKInputBlockPosition::kTypeId)) continue;
      // The root is started once, ahead of its first position child. A root without such a child
      // is not started at all.
      if (!started) sequential->Start();
      started = true;
      child->Start();
    }
    if (started) PC_LOG(Info, "game", "pointer of player %u started", p);
  }
}

void CKSampleRules::LogPromptGlyphs() {
  CKInput* input = SampleInput();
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

void CKSampleRules::WatchSampleSequence(CKZqGameManager* game) {
  CKInputMap* map = game->GameMap();
  const std::uint8_t state = map ? map->GetActionState(kSampleSequenceEntry) : 0;
  // Logs the change to 255 only, so a value that stays at 255 over several frames gives one line.
  if (state == 255 && m_u8SequenceState != 255) PC_LOG(Info, "game", "input sequence played: down, right, confirm");
  m_u8SequenceState = state;
}

void CKSampleRules::WatchSampleCircuit(CKZqGameManager* game) {
  CKInputBlock* circuit = SampleCircuit();
  if (!circuit) return;
  const float progress = circuit->GetProgress();
  // An exact comparison is enough, as it serves only to log a change once.
  if (progress != m_fCircuitProgress) {
    PC_LOG(Info, "game", "button combination: progress %.2f", static_cast<double>(progress));
    m_fCircuitProgress = progress;
  }
  if (circuit->HasSucceeded()) {
    const std::int32_t next = game->GetCurrentLevel() == 1 ? 2 : 1;
    PC_LOG(Info, "game", "button combination played: level %d requested", next);
    // Stopped before the level is requested; the next OnStart starts it again.
    circuit->Stop();
    game->RequestLevel(next);
  } else if (circuit->HasFailed()) {
    // A run of failing frames counts as one restart: if a wrong key fails the circuit on 30 frames
    // in a row, Start is called 30 times but the counter rises by one.
    if (!m_bCircuitFailing) {
      ++m_u32CircuitRestarts;
      PC_LOG(Info, "game", "button combination failed: it starts again");
    }
    m_bCircuitFailing = true;
    circuit->Start();
    // Returns past the reset below, so the flag lasts until a frame without a failure.
    return;
  }
  m_bCircuitFailing = false;
}

void CKSampleRules::MoveHeroNode() {
  if (!m_pHeroNode) return;
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  SetMatrixPos(&matrix, &m_TrackedPosition);
  m_pHeroNode->SetMatrix(&matrix);
  // The hero node hangs in no scene: its world matrix follows its modelling
  // matrix at once, so the detectors read this frame's position.
  if (GfxFrame* frame = m_pHeroNode->GetFrame()) GfxFrameGetWorldMatrix(frame);
  // The detector lists capture the node after its world matrix is up to date; done earlier, they
  // would see the position of the frame before.
  if (CKSrvDetect* detect = CKSrvDetect::Get())
    for (std::uint32_t i = 0; i < detect->GetListCount(); ++i) detect->GetList(i)->CapturePosition(m_pHeroNode);
}

void CKSampleRules::ReadSampleActions(CKZqGameManager* game, CKClock* frame) {
  (void)frame;
  for (std::uint32_t player = 0; player < kPlayers; ++player)
    for (std::uint32_t action = 0; action < kActionsPerPlayer; ++action) {
      const std::uint8_t state = game->GetActionState(action, static_cast<std::uint8_t>(player));
      // One entry for each action of each player, player 0's first. The array has 88 entries, so
      // two players allow at most 44 actions each; raising either count means enlarging it.
      std::uint8_t& last = m_au8LastStates[player * kActionsPerPlayer + action];
      if (state != last)
        PC_LOG(Debug, "input", "player %u action %u: %u -> %u", player, action, static_cast<unsigned>(last),
               static_cast<unsigned>(state));
      last = state;
    }
  // The pulse actions read above kPressed on the frame of the press only.
  if (game->GetActionState(kActionNextLevel, 0) > kPressed) {
    const std::int32_t next = game->GetCurrentLevel() == 1 ? 2 : 1;
    PC_LOG(Info, "game", "level %d requested", next);
    game->RequestLevel(next);
  }
}

void CKSampleRules::WalkTrackedPosition(CKZqGameManager* game, CKClock* frame) {
  // A walking hero overrides both the direction actions and the automatic walk.
  if (HeroWalksHere(game)) {
    // The current hero walks by itself; the tracked position follows it after the frame.
    m_TrackedPosition = sample_walk::CurrentHeroOf(m_pHero)->m_position;
    return;
  }
  const float left = game->GetActionState(kActionLeft, 0), right = game->GetActionState(kActionRight, 0);
  const float up = game->GetActionState(kActionUp, 0), down = game->GetActionState(kActionDown, 0);
  // Stays set until Reset: after the first press, letting go leaves the position standing instead
  // of resuming the automatic walk.
  if (left || right || up || down) m_bWalkByInput = true;
  if (m_bWalkByInput && frame) {
    // The states run from 0 to 255, so this is the distance for one count. With a step of 0.05 s
    // it is 20 * 0.05 / 255, and a full press of 255 moves one unit. Opposite directions cancel
    // out.
    const float step = kWalkSpeed * frame->GetStep(0) / 255.0f;
    WalkTrackedStep(&m_TrackedPosition, CKVector3((right - left) * step, 0.0f, (up - down) * step));
  }
  if (!m_bWalkByInput) {
    // Updates 1 to 119 give the near side, 120 to 239 the far side, and 240 the near side again.
    // The count also rises outside the sample levels, so a level can begin at any point of this
    // cycle.
    const bool far = (m_u32Updates / kTrackedHalfPeriod) % 2 == 1;
    m_TrackedPosition.x = far ? kTrackedX : -kTrackedX;
  }
}

// Gives each unbound pad record, up to one per player, the first controller that no record holds
// yet.
void CKSampleRules::BindFreePads() {
  CKInput* input = SampleInput();
  if (!input || !input->AreDevicesCreated()) return;
  const std::uint32_t records = input->GetPadDeviceCount() < kPlayers ? input->GetPadDeviceCount() : kPlayers;
  bool unbound = false;
  for (std::uint32_t i = 0; i < records; ++i) unbound = unbound || input->GetPadGuid(i).IsNull();
  // With all records bound, the frame ends here without listing the controllers again.
  if (!unbound) return;
  input->EnumeratePads();
  for (std::uint32_t i = 0; i < records; ++i) {
    if (!input->GetPadGuid(i).IsNull()) continue;
    // AssignPad takes the entry's number plus one, hence the bound: with a pad count of 3, entries
    // 0 and 1 are tried and passed on as 1 and 2.
    for (std::uint32_t entry = 0; entry + 1 < input->GetPadCount(); ++entry) {
      const CKPadGuid& guid = input->GetPadEntryGuid(static_cast<std::int32_t>(entry));
      bool held = false;
      // Compares against all pad records, also those beyond the players' two, so that one
      // controller is not given to two records.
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

void CKSampleRules::RumbleOnLevelSwitch(CKZqGameManager* game) {
  // Between two levels none is current; the first level entered is no switch.
  const std::int32_t level = game->GetCurrentLevel();
  // The last level entered is kept while none is current: going from 1 through none to 2 rumbles
  // once, and coming back to 1 from none does not rumble.
  if (level < 0 || level == m_i32RumbledLevel) return;
  const bool first = m_i32RumbledLevel < 0;
  m_i32RumbledLevel = level;
  if (!first) game->RumblePlayersPads(1, kSwitchRumbleSeconds, kSwitchRumbleStrength);
}

void CKSampleRules::BeforeFlow(CKZqGameManager* game, CKClock* frame) {
  ++m_u32Updates;
  BindFreePads();
  RumbleOnLevelSwitch(game);
  // The steps above run in every level; those below need one of the sample's levels.
  if (!IsSampleLevel(game->GetCurrentLevel())) return;
  ReadSampleActions(game, frame);
  WalkTrackedPosition(game, frame);
  WatchSampleCircuit(game);
  WatchSampleSequence(game);
  StepPotion(game);
}

// Does nothing outside level 1, or when the manager holds no potion object of the expected kind;
// in both cases the fight moves are not granted either.
void CKSampleRules::StepPotion(CKZqGameManager* game) {
  CKGrpZqLevelPotion* potion = game->GetCurrentLevel() == 1 ? KindAs<CKGrpZqLevelPotion>(game->m_pLevelPotions) : nullptr;
  if (potion == nullptr) return;
  // Set again on each frame, so the moves survive a change of the player's record. The mask is 2 +
  // 4 + 64 = 70, and the other bought bits stay as they are.
  if (CKZqPlayer* player = game->GetCurrentPlayer()) player->m_u16BoughtBits |= kFightMoves;
  if (game->GetActionState(kActionPotion, 0) <= sample_actions::kPressed) return;
  PC_LOG(Info, "sample", "P: the hero drinks the level potion");
  potion->ActivatePotion();
}

// A true result means that m_pHero is not null, which the callers rely on when they pass it to
// CurrentHeroOf.
bool CKSampleRules::HeroWalksHere(CKZqGameManager* game) const {
  return m_pHero != nullptr && game->GetCurrentLevel() == 1 && sample_walk::HeroWalks();
}

void CKSampleRules::StepSaveSlots(CKZqGameManager* game) {
  const bool shown = game->GetFlowState() == kFlowPause && game->GetScreen() == CKZqGameManager::kSaveScreen &&
                     game->GetSaveScreen() != nullptr;
  if (!shown) {
    m_bSaveSlotsOpened = false;
    return;
  }
  if (!m_bSaveSlotsOpened) {
    // The opening takes a frame of its own; a choice is read from the next frame on. Leaving the
    // screen clears the flag, so each visit opens the slots anew.
    m_bSaveSlotsOpened = true;
    game->OpenSaveScreen(0);
    return;
  }
  // Back and overwrite answer a kind; only a plain choice saves.
  std::int32_t results[2] = {-1, 0};
  if (game->OnSaveResult(results) || results[0] < 0 ||
      results[0] >= static_cast<std::int32_t>(CKGameManager::kPlayerSlotCount) || results[1] != 0)
    return;
  CKPlayer* current = game->GetPlayer(CKGameManager::kPlayerCurrent);
  CKPlayer* slot = game->GetPlayer(CKGameManager::kPlayerFirstSlot + static_cast<std::uint32_t>(results[0]));
  if (current == nullptr || slot == nullptr) return;
  // The current record is refreshed before the copy, so that the slot receives its latest state.
  current->Refresh();
  slot->CopyFrom(current);
  // Marked after the copy, so that a value copied from the current record cannot replace it.
  slot->m_bUsed = 1;  // as the profile save marks its slot
  PC_LOG(Info, "sample", "saved into slot %d", results[0]);
  game->OpenSaveScreen(0);
}

void CKSampleRules::AfterFlow(CKZqGameManager* game) {
  if (!IsSampleLevel(game->GetCurrentLevel())) return;
  StepSaveSlots(game);
  sample_players::Step(game);
  const bool heroWalks = HeroWalksHere(game);
  sample_walk::HoldHero(m_pHero, !heroWalks);
  // Camera sector mode 1 follows the walking hero (mode 2: the chase view); mode 0 serves the stand-in walk.
  const std::uint32_t mode = heroWalks ? (sample_walk::ChaseView() ? 2u : 1u) : 0u;
  // Selects a camera only when the mode differs, not on each frame.
  if (const CKSrvCamera* camera = CKSrvCamera::Get(); camera && camera->m_u32SectorMode != mode) game->SelectCamera(mode);
  if (heroWalks) {
    m_TrackedPosition = sample_walk::CurrentHeroOf(m_pHero)->m_position;
    // The heroes' nodes hang in no scene: their world matrices take the heroes' last poses for the
    // detectors and the camera.
    if (m_pHeroNode)
      if (GfxFrame* frame = m_pHeroNode->GetFrame()) GfxFrameGetWorldMatrix(frame);
    sample_players::RefreshHeroNodes(game);
    return;
  }
  // The ground correction comes before the node is moved, so that the node and the detectors get
  // the corrected position.
  KeepTrackedOnGround(&m_TrackedPosition);
  MoveHeroNode();
}
