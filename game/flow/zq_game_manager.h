#pragma once
// CKZqGameManager: the game layer's game manager, created first by the game file.
// Stand-in: counts its updates; the game-flow and screen machines come later.

#include <cstdint>

#include "core/game_manager.h"

class CKZqGameManager : public CKGameManager {
  K_CLASS(CKZqGameManager, CKGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override;
  void Start() override { m_u32Updates = 0; }
  std::uint32_t GetUpdateCount() const { return m_u32Updates; }

 private:
  std::uint32_t m_u32Updates = 0;
};
