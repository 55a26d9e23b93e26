#pragma once
// CKZqGameManager: the game layer's game manager, created first by the game file.
// Stand-in: counts its updates; the game-flow and screen machines come later.

#include <cstdint>

#include "core/game_manager.h"

class CKZqGameManager : public CKGameManager {
  K_CLASS(CKZqGameManager, CKGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override;
  // Enters level 1 (until the level switch exists); a level that fails to load is not played.
  void Start() override;
  std::uint32_t GetUpdateCount() const { return m_u32Updates; }
  std::int32_t GetLevelResult() const { return m_i32LevelResult; }

 private:
  std::uint32_t m_u32Updates = 0;
  std::int32_t m_i32LevelResult = 0;  // ImportKLevel's answer for level 1
};
