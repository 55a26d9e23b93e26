#pragma once
// CKZqGameManager: the game layer's game manager, created first by the game file.
// Stand-in: counts its updates, enters level 1 and plays it in its start
// sector, and moves a tracked position back and forth so that the level
// streams its second sector in and out; the game-flow and screen machines
// come later.

#include <cstdint>

#include "core/game_manager.h"
#include "core/math.h"

class CKZqGameManager : public CKGameManager {
  K_CLASS(CKZqGameManager, CKGameManager, kFamilyLogic, 335)
 public:
  // Frames the tracked position spends on each side of the sample's airlock.
  static constexpr std::uint32_t kTrackedHalfPeriod = 120;
  static constexpr float kTrackedX = 50.0f;

  void Update(CKClock* frame) override;
  // Enters level 1 (until the level switch exists); a level that fails to load is not played.
  void Start() override;
  const CKVector3* GetCurrentHeroNodePosition() override { return &m_TrackedPosition; }
  std::uint32_t GetUpdateCount() const { return m_u32Updates; }
  std::int32_t GetLevelResult() const { return m_i32LevelResult; }

 private:
  std::uint32_t m_u32Updates = 0;
  std::int32_t m_i32LevelResult = 0;  // ImportKLevel's answer for level 1
  // Walks between x = -50 (sector 0's side of the airlock) and x = 50 (sector 1's).
  CKVector3 m_TrackedPosition{-kTrackedX, 0.0f, 0.0f};
};
