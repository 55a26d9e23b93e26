#pragma once
// CKHkZendraGameSample: the sample's sports event, the smallest event that plays the whole
// protocol (docs/events.md). Stride 5. Its record (level data, after the hook's): the time limit
// (f32 seconds), the two start places (position and direction, 6 f32 each) and the items each
// player scores (2 x 5 f32), which replace its table at time up. At 0x955 it clears its table,
// takes and places its competitors and starts the HUD; at 0x952 it releases the team and starts
// the countdown; at 0x953 it reports its target (player 1's weighted total below the points
// target misses it) or, in free-event mode, the two players' comparison. A stage without its
// heroes ends at once as lost.

#include <cstdint>

#include "game/events/zendra_game.h"

class CKHkZendraGameSample : public CKHkZendraGame {
  K_CLASS(CKHkZendraGameSample, CKHkZendraGame, kFamilyHook, 2001)
 public:
  static constexpr std::uint8_t kStride = 5;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  float GetScoreItem(std::uint8_t player, std::uint8_t item) override {
    return ScoreItemOf(&m_afItems[0][0], kStride, player, item);
  }

  float m_afItems[2][kStride] = {};
  float m_afScored[2][kStride] = {};
  float* m_pTarget = nullptr;
  float m_fTimeLimit = 10.0f;
  bool m_bRunning = false;
  bool m_bFailed = false;
  StartPlace m_aPlaces[2] = {};
  CKHkHero* m_apHeroes[2] = {};
  CompetitorChoice m_Choice{};

 protected:
  void PrepareStage(float* target) override;
  void StartPlay() override;
  void OnTimeUp() override;
};

// The event classes the program creates from level data.
void RegisterEventClasses();
