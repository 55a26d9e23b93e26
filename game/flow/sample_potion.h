#pragma once
// The sample's fights in level 1: game action 19 of player 0 (P) switches the
// level potion (the game manager's CKGrpZqLevelPotion) on for 20 seconds of
// game time, starting and stopping the manager's potion display with it (a
// potion ended by the manager is forgotten), and the current player knows the fight moves the heroes ask for
// (the finisher, the guard and the twister: bought bits 1, 2 and 6).

#include <cstdint>

class CKClock;
class CKZqGameManager;

class CKSamplePotion {
 public:
  static constexpr std::uint32_t kActionPotion = 19;
  static constexpr float kSeconds = 20.0f;
  static constexpr std::uint16_t kFightMoves = (1u << 1) | (1u << 2) | (1u << 6);

  void Reset() { m_fLeft = 0.0f; }
  void Step(CKZqGameManager* game, CKClock* frame);
  float GetTimeLeft() const { return m_fLeft; }

 private:
  float m_fLeft = 0.0f;
};
