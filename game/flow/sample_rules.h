#pragma once
// CKSampleRules: what the sample game does in its play levels (1 and 2) beyond
// the game manager's own flow. The game manager runs it each frame, before its
// flow (BeforeFlow) and after it (AfterFlow), and at each play start. It leaves
// with the sample as the real hero, cameras and circuits arrive.
//
// - The tracked walk: a position that moves between the two sides of the
//   sample's airlock every 120 frames, so that sector 1 streams in and out, or,
//   once a direction is pressed (actions 10-13), walks with the directions. The
//   stand-in hero (the node of the first hook of the level record's second
//   group) follows it; the camera service keeps the node as its target.
// - Action 5 (N, a pad's back button) asks for the other level; pad records
//   take the first controllers as they appear; a level switch rumbles the pads.
// - Input root 2's circuit (logged, the other level on success, a restart on
//   failure), the position blocks of roots 0 and 1, the glyphs of prompts 1 and
//   2 and the input sequence of context 0, logged.
// - The player's profile on the save device, read at the first play start and
//   saved at each play stop (sample_profile.h; PLAYCORE_SAMPLE_PROFILE).
// - The pause's save slots open to save into (the game manager's OpenSaveScreen); a
//   slot chosen there takes the record in play (logged "saved into slot <n>") and
//   the slots show again.

#include <cstdint>

#include "core/math/math.h"
#include "game/flow/sample_profile.h"

class CKClock;
class CKZqGameManager;
class CSGMovable;
class CKHkHero;

class CKSampleRules {
 public:
  // Frames the tracked position spends on each side of the sample's airlock.
  static constexpr std::uint32_t kTrackedHalfPeriod = 120;
  static constexpr float kTrackedX = 50.0f;
  // Units a second of a fully pressed direction.
  static constexpr float kWalkSpeed = 20.0f;
  // The rumble of a level switch: the players' pads, 0.3 s at strength 200.
  static constexpr float kSwitchRumbleSeconds = 0.3f;
  static constexpr std::uint8_t kSwitchRumbleStrength = 200;

  // The sample's levels: the rules run in these only.
  static bool IsSampleLevel(std::int32_t level) { return level == 1 || level == 2; }
  // Game action 19 of player 0 (P) drinks the level potion; the fight moves are bought bits 1, 2
  // and 6 (the finisher, the guard and the twister).
  static constexpr std::uint32_t kActionPotion = 19;
  static constexpr std::uint16_t kFightMoves = (1u << 1) | (1u << 2) | (1u << 6);

  void Reset();
  void OnStart(CKZqGameManager* game);
  void BeforeFlow(CKZqGameManager* game, CKClock* frame);
  void AfterFlow(CKZqGameManager* game);
  void OnStop(CKZqGameManager* game) { m_Profile.OnStop(game); }
  // The level's data goes: the hero node with it.
  void ForgetHero() {
    m_pHeroNode = nullptr;
    m_pHero = nullptr;
  }
  void TakeHero(CKZqGameManager* game);

  const CKVector3* GetTrackedPosition() const { return &m_TrackedPosition; }
  CSGMovable* GetHeroNode() const { return m_pHeroNode; }
  std::uint32_t GetUpdateCount() const { return m_u32Updates; }
  bool IsWalkingByInput() const { return m_bWalkByInput; }
  std::uint32_t GetCircuitRestarts() const { return m_u32CircuitRestarts; }

 private:
  void BindFreePads();
  void RumbleOnLevelSwitch(CKZqGameManager* game);
  void ReadSampleActions(CKZqGameManager* game, CKClock* frame);
  // The tracked walk: automatic or by the direction actions. One function, so that what keeps
  // the walker on the ground joins it with one call.
  void WalkTrackedPosition(CKZqGameManager* game, CKClock* frame);
  // Level 1 with the sample's hero walk switched on (sample_hero_walk.h).
  bool HeroWalksHere(CKZqGameManager* game) const;
  void WatchSampleCircuit(CKZqGameManager* game);
  void StartPointerBlocks();
  void LogPromptGlyphs();
  void WatchSampleSequence(CKZqGameManager* game);
  void MoveHeroNode();
  void StepSaveSlots(CKZqGameManager* game);
  // Level 1: the current player knows the fight moves the heroes ask for, and P drinks the
  // level's potion (CKGrpZqLevelPotion::ActivatePotion; it lasts its record's duration).
  void StepPotion(CKZqGameManager* game);

  std::uint32_t m_u32Updates = 0;
  CKSampleProfile m_Profile;
  // Walks between x = -50 (sector 0's side of the sample's airlock) and x = 50 (sector 1's).
  CKVector3 m_TrackedPosition{-kTrackedX, 0.0f, 0.0f};
  bool m_bWalkByInput = false;
  CKHkHero* m_pHero = nullptr;  // hero 0 of the level's team, when it is a hero
  std::uint8_t m_au8LastStates[88] = {};
  std::int32_t m_i32RumbledLevel = -1;
  float m_fCircuitProgress = 0.0f;
  std::uint32_t m_u32CircuitRestarts = 0;
  // The last frame's restart failed again at once (a wrong key still held):
  // one attempt, counted and logged once.
  bool m_bCircuitFailing = false;
  CSGMovable* m_pHeroNode = nullptr;  // a node of the current level; null between levels
  std::uint8_t m_u8SequenceState = 0;
  bool m_bSaveSlotsOpened = false;  // the save slots shown in the pause were opened to save
};
