#pragma once
// The sample's preview of the heroes' twister, until the heroes start it
// themselves: in level 1, game action 18 of player 0 (T) runs the hero team's
// twister around hero 0 until its elapsed time passes its duration. Each frame
// it steps the level with the confirm action's presses (Space) and moves with
// hero 0's control direction from hero 0's position; the displacement is not
// applied (hero 0 keeps to its own walk).

#include <cstdint>

class CKClock;
class CKZqGameManager;
class CKZqHeroTwisterCpnt;

class CKSampleTwister {
 public:
  static constexpr std::uint32_t kActionTwister = 18;
  static constexpr std::uint32_t kActionPress = 1;

  void Reset() { m_bRunning = false; }
  void Step(CKZqGameManager* game, CKClock* frame);
  bool IsRunning() const { return m_bRunning; }
  // The hero team's twister in the current level, or null.
  static CKZqHeroTwisterCpnt* Find(CKZqGameManager* game);

 private:
  bool m_bRunning = false;
};
