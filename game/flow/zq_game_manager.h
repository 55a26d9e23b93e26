#pragma once
// CKZqGameManager: the game layer's game manager, created first by the game file.
// Stand-in: enters the game file's first level at start, lets level requests
// (a spawn point's message 0x203) switch levels, counts its updates, and moves a
// tracked position back and forth so that the level streams its second sector in
// and out; the game-flow and screen machines come later. CKZqGameStructure is its
// game structure, with no key lists of its own yet.
// Input: it keeps the "IKCommonGameManager" map of context 0 and answers the input manager's
// questions about it. Sample behaviour (it leaves with the sample): action 0 pauses and resumes,
// action 5 asks for the other level, and once a direction (actions 10-13) is pressed they move
// the tracked position instead of its walk. Level data can ask it for condition 1100
// (menu action n released, from the game action MapMenuAction names).
// Pads: the two pad records take the first two controllers as they appear, and every level
// switch rumbles the players' pads.
// Sample circuit (it leaves with the sample): at play start it starts input root 2,
// logs its progress, asks for the other level when it succeeds and restarts it when it fails.
// It also starts roots 0 and 1 with the players' position blocks (their pointers are drawn as
// markers), logs the glyphs of prompts 1 and 2, and logs the input sequence of context 0 (down,
// right, confirm) when it completes.
// Hero: the scene node of the first hook of its hero team (the level record's second group)
// stands for the hero: each update moves it to the tracked position and has the detect
// service's lists track it, as the hero team does for its current hero.
// Fade: as level 1's play starts it fades in from black (sample_screen_fx.h).

#include <cstdint>

#include "core/game/game_manager.h"
#include "core/game/game_structure.h"
#include "core/math/math.h"
#include "core/game/player.h"

class CKZqGameStructure : public CKGameStructure {
  K_CLASS(CKZqGameStructure, CKGameStructure, kFamilyLogic, 337)
};

class CKInputMap;
class CSGMovable;

class CKZqGameManager : public CKGameManager {
  K_CLASS(CKZqGameManager, CKGameManager, kFamilyLogic, 335)
 public:
  // Frames the tracked position spends on each side of the sample's airlock.
  static constexpr std::uint32_t kTrackedHalfPeriod = 120;
  static constexpr float kTrackedX = 50.0f;
  // Units a second of a fully pressed direction.
  static constexpr float kWalkSpeed = 20.0f;
  static constexpr std::uint32_t kActionsPerPlayer = 44;
  static constexpr std::uint32_t kPlayers = 2;
  // Condition 1100 (argument: menu action n): the action was marked in the
  // previous frame and is not in this one.
  static constexpr std::uint32_t kConditionMenuReleased = 1100;
  static constexpr std::uint32_t kMenuActionCount = 8;
  // The rumble of a level switch: the players' pads, 0.3 s at strength 200.
  static constexpr float kSwitchRumbleSeconds = 0.3f;
  static constexpr std::uint8_t kSwitchRumbleStrength = 200;
  static constexpr std::uint32_t kStatePointerTaken = 1u << 13;

  TypeId GetPlayerRecordType() override { return CKDefaultPlayer::kTypeId; }
  TypeId GetGameStructureType() override { return CKZqGameStructure::kTypeId; }
  void Update(CKClock* frame) override;
  // Enters the level the game file names, behind the loading screen.
  void Start() override;
  void OnLevelSwitchFailed(std::int32_t level, std::int32_t result) override;
  const CKVector3* GetCurrentHeroNodePosition() override { return &m_TrackedPosition; }
  CKObject* GetCurrentHeroNode() override;
  // Level record (mode 0): the base's; then the hero node is taken from the hero team.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The level's data goes: the hero node with it.
  void ReleaseData() override;
  // Play starts: the game's input context is enabled.
  void OnStart() override;

  const char* GetInputMapName() override { return "IKCommonGameManager"; }
  std::uint32_t GetActionsPerPlayer() override { return kActionsPerPlayer; }
  std::uint8_t GetActionState(std::uint32_t action, std::uint8_t player) override;
  float GetActionValue(std::uint32_t action, std::uint8_t player) override;
  std::uint8_t MapMenuAction(std::uint32_t menuAction) override {
    return menuAction < 8 ? static_cast<std::uint8_t>(menuAction + 10) : 255;
  }
  void OnInputActivity(std::uint32_t deviceClass, std::uint32_t control) override;
  // Moves an index between the players' halves of the game map (44 actions a
  // player, context 0) and of the flash interface's map (20, context 1).
  std::uint32_t RemapActionIndex(std::uint8_t player, std::uint32_t mapHash, std::uint32_t context,
                                 std::uint32_t index) override;
  std::uint32_t GetPlayerCount() override { return 1; }
  // State-flag bit 13 clear.
  bool IsPointerFree() override { return (m_u32StateWord & kStatePointerTaken) == 0; }
  // The flash interface's current map; there is no flash interface yet.
  bool IsPointerMapEntry(std::uint32_t mapHash, std::uint32_t context) override {
    (void)mapHash; (void)context;
    return false;
  }
  bool IsPadAssigned(const CKPadDevice* pad) override;
  // The game map's entries below 44 are player 0's, the others player 1's.
  bool IsOwnActionEntry(std::uint8_t player, const CKInputMap* map, const CKInputAction* action) override;
  // The pointer position of the player (above 1: player 1), copied from that player's input root
  // when it exists, else the one stored last.
  const float* GetPointerPosition(std::uint32_t player) override;
  // A bound pad record read no data this frame (every frame until it reads again).
  void OnPadLost(std::uint8_t pad) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  bool IsMenuActionReleased(std::uint32_t menuAction);

  std::uint32_t GetUpdateCount() const { return m_u32Updates; }
  // The loader's answer for the last level that could not be entered (1: none failed).
  std::int32_t GetLevelResult() const { return m_i32LevelResult; }
  std::int32_t GetFailedLevel() const { return m_i32FailedLevel; }
  bool IsWalkingByInput() const { return m_bWalkByInput; }
  std::uint32_t GetCircuitRestarts() const { return m_u32CircuitRestarts; }

 private:
  CKInputMap* GameMap();
  void ReadSampleActions(CKClock* frame);
  // Unbound pad records take the first controllers no other record holds.
  void BindFreePads();
  void RumbleOnLevelSwitch();
  void WatchSampleCircuit();
  // Sample: roots 0 and 1 hold the players' position blocks; both start with play.
  void StartPointerBlocks();
  void LogPromptGlyphs();
  void WatchSampleSequence();
  void MoveHeroNode();
  // In a level with a scene, the viewport's camera node walks with the tracked
  // position (looking along +z), kTrackedX east of it: at the west end of the
  // walk it stands at the origin, where the sample renderable's picture is
  // seen, and at the east end sector 1's side is in view.
  void MoveCameraNode();

  std::uint32_t m_u32Updates = 0;
  std::int32_t m_i32LevelResult = 1;
  std::int32_t m_i32FailedLevel = -1;
  // Walks between x = -50 (sector 0's side of the sample's airlock) and x = 50 (sector 1's).
  CKVector3 m_TrackedPosition{-kTrackedX, 0.0f, 0.0f};
  bool m_bWalkByInput = false;
  CKInputMap* m_pGameMap = nullptr;
  std::uint8_t m_au8LastStates[kActionsPerPlayer * kPlayers] = {};
  // Menu action states of this frame and the previous one (1 marked).
  std::uint8_t m_au8MenuPressed[kMenuActionCount] = {};
  std::uint8_t m_au8MenuPressedBefore[kMenuActionCount] = {};
  std::int32_t m_i32RumbledLevel = -1;
  std::uint32_t m_u32PadLostReports = 0;
  float m_fCircuitProgress = 0.0f;
  std::uint32_t m_u32CircuitRestarts = 0;
  // The last frame's restart failed again at once (a wrong key still held):
  // one attempt, counted and logged once.
  bool m_bCircuitFailing = false;
  CSGMovable* m_pHeroNode = nullptr;  // a node of the current level; null between levels
  float m_aafPointerPos[kPlayers][2] = {{-1.0f, -1.0f}, {-1.0f, -1.0f}};
  std::uint8_t m_u8SequenceState = 0;
};
