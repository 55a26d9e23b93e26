#pragma once
// CKZqGameManager: the game layer's game manager, created first by the game file.
// Stand-in: enters the game file's first level at start, lets level requests
// (a spawn point's message 0x203) switch levels, counts its updates, and moves a
// tracked position back and forth so that the level streams its second sector in
// and out; the game-flow and screen machines come later. CKZqGameStructure is its
// game structure, with no key lists of its own yet.

#include <cstdint>

#include "core/game_manager.h"
#include "core/game_structure.h"
#include "core/math.h"
#include "core/player.h"

class CKZqGameStructure : public CKGameStructure {
  K_CLASS(CKZqGameStructure, CKGameStructure, kFamilyLogic, 337)
};

class CKZqGameManager : public CKGameManager {
  K_CLASS(CKZqGameManager, CKGameManager, kFamilyLogic, 335)
 public:
  // Frames the tracked position spends on each side of the sample's airlock.
  static constexpr std::uint32_t kTrackedHalfPeriod = 120;
  static constexpr float kTrackedX = 50.0f;
  // Condition 1100 (argument: menu action n): the action was marked in the
  // previous frame and is not in this one.
  static constexpr std::uint32_t kConditionMenuReleased = 1100;
  static constexpr std::uint32_t kMenuActionCount = 20;
  static constexpr std::uint32_t kMenuActionBase = 10;

  TypeId GetPlayerRecordType() override { return CKDefaultPlayer::kTypeId; }
  TypeId GetGameStructureType() override { return CKZqGameStructure::kTypeId; }
  void Update(CKClock* frame) override;
  // Enters the level the game file names, behind the loading screen.
  void Start() override;
  void OnLevelSwitchFailed(std::int32_t level, std::int32_t result) override;
  const CKVector3* GetCurrentHeroNodePosition() override { return &m_TrackedPosition; }
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  bool IsMenuActionReleased(std::uint32_t menuAction);

  std::uint32_t GetUpdateCount() const { return m_u32Updates; }
  // The loader's answer for the last level that could not be entered (1: none failed).
  std::int32_t GetLevelResult() const { return m_i32LevelResult; }
  std::int32_t GetFailedLevel() const { return m_i32FailedLevel; }

 private:
  std::uint32_t m_u32Updates = 0;
  std::int32_t m_i32LevelResult = 1;
  std::int32_t m_i32FailedLevel = -1;
  // Walks between x = -50 (sector 0's side of the sample's airlock) and x = 50 (sector 1's).
  CKVector3 m_TrackedPosition{-kTrackedX, 0.0f, 0.0f};
  // Menu action states of this frame and the previous one (1 marked).
  std::uint8_t m_au8MenuPressed[kMenuActionCount] = {};
  std::uint8_t m_au8MenuPressedBefore[kMenuActionCount] = {};
};
