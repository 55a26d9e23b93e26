#pragma once
// Floor stones and their groups.
// - CKHkPressionStone (family 2, class 21, type 1346, "CKHkPressionStone"): a
//   floor button that sinks while a hero of its mask, an enemy or another
//   mechanism presses it, and rises again (or stays down, locked) when free. It
//   fires its pressed / on / released / left event lists on each change, may
//   switch the player to another hero, holds follower heroes, and blocks a path
//   square around itself. Its first ground is what a presser stands on
//   (GetGroundCount 1, GetGround the first ground).
// - CKHkPressionStoneGroup (family 2, class 13, type 834,
//   "CKHkPressionStoneGroup"): succeeds when every one of its stones is pressed
//   in the same frame; an assisting group sends the follower heroes to stand on
//   the free stones while the leader stands on one, and holds them after success.
// Main thread only.
//
// A stone keeps its settings (bits 3-16) and its state (bits 17-31) in its life
// flag word (CKLifeObject::m_u32Flags), as the constants below name them; a
// group keeps its flags in a byte of its own (m_u8Flags). A hero mask is 16 bits:
// heroes of team index 16 or more never press.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CKCollisionObject;
class CKGrpHero;
class CKHkEnemy;
class CKHkHero;
class CKHkPressionStoneGroup;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CParticlesNodeFx;
class CSGMovable;

class CKHkPressionStone : public CKHkMeca {
  K_CLASS(CKHkPressionStone, CKHkMeca, kFamilyHook, 21)
 public:
  static_assert(kTypeId == 1346);

  static constexpr std::uint32_t kSpringsBack = 1u << 3;
  static constexpr std::uint32_t kHeroesPress = 1u << 4;
  static constexpr std::uint32_t kEnemiesPress = 1u << 5;
  static constexpr std::uint32_t kMechanismsPress = 1u << 6;
  static constexpr std::uint32_t kMechanismBySubObject = 1u << 7;
  static constexpr std::uint32_t kSwitchHero = 1u << 8;
  static constexpr std::uint32_t kObstacleSquare = 1u << 9;
  static constexpr std::uint32_t kHoldFollower = 1u << 10;
  static constexpr std::uint32_t kSolvedOnNotify = 1u << 11;
  static constexpr std::uint32_t kSolvedOnToggleOff = 1u << 12;
  static constexpr std::uint32_t kSolvedOnToggleOn = 1u << 13;
  static constexpr std::uint32_t kPressedOnToggleOff = 1u << 14;
  static constexpr std::uint32_t kPressedOnToggleOn = 1u << 15;
  static constexpr std::uint32_t kStopHero = 1u << 16;
  static constexpr std::uint32_t kPressed = 1u << 17;
  static constexpr std::uint32_t kLocked = 1u << 18;
  static constexpr std::uint32_t kReleasedFired = 1u << 19;
  static constexpr std::uint32_t kFollowerOn = 1u << 20;
  static constexpr std::uint32_t kGroupHold = 1u << 21;
  static constexpr std::uint32_t kSquareWanted = 1u << 22;
  static constexpr std::uint32_t kSquareRefresh = 1u << 23;
  static constexpr std::uint32_t kSkipUpdate = 1u << 24;
  static constexpr std::uint32_t kIgnoreHeroes = 1u << 25;
  static constexpr std::uint32_t kPressCommand = 1u << 26;
  static constexpr std::uint32_t kSolvedDisplay = 1u << 27;
  static constexpr std::uint32_t kEffectRequest = 1u << 28;
  static constexpr std::uint32_t kLeftFired = 1u << 29;
  static constexpr std::uint32_t kOnStateShift = 30, kOnStateMask = 3u << kOnStateShift;
  enum OnState : std::uint32_t { kOnNone = 0, kOnHero = 1, kOnEnemy = 2, kOnMechanism = 3 };

  static constexpr std::uint16_t kMsgAttachHero = 0x93F, kMsgDetachHero = 0x940;
  static constexpr std::uint16_t kMsgLock = 0x996, kMsgUnlock = 0x997, kMsgPressNow = 0x998, kMsgReleaseNow = 0x999;
  static constexpr std::uint16_t kMsgIgnoreHeroes = 0x99A, kMsgSolvedEffect = 0x99B, kMsgClearSolved = 0x99C;
  static constexpr std::uint16_t kHeroMsgSwitched = 0xC42, kHeroMsgReleased = 0xC3B;
  static constexpr std::uint32_t kCondPressed = 154, kCondHeroIndex = 155, kCondMechanism = 162, kCondEnemy = 163,
                                 kCondSolved = 164;
  static constexpr std::uint8_t kNoSwitch = 255;
  static constexpr float kSquareScale = 0.75f;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { return CKLifeObject::AfterLoad(mode); }
  void Clear() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  // The one-argument notification: released and unlocked, solved display from bit 11.
  void OnPlayStart(std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  // The node-binding slot: sounds on the stone's node, the dynamic second ground bound to it,
  // the moving node made its child.
  void SetUpNode(CKObject* node) override;
  void Toggle(bool on) override;
  std::int32_t GetGroundCount() override { return 1; }
  CKCollisionObject* GetGround(std::int32_t index) override {
    (void)index;
    return m_apGrounds[0];
  }

  // Presser tests (each also remembers the presser it finds).
  bool HeroPresses();
  bool EnemyPresses();
  bool MechanismPresses();
  void ClearSolvedDisplay();
  void StartSolvedEffect();

  // The group's links.
  bool Claim(CKHkPressionStoneGroup* group);
  void ReleaseClaim(CKHkPressionStoneGroup* group);
  void SetMarking(bool on);

  bool IsPressed() { return (m_u32Flags & kPressed) != 0; }
  bool IsPressedByMechanism() { return m_pMechanism != nullptr; }
  bool IsPressedByEnemy() { return m_pEnemy != nullptr; }
  bool IsSolvedDisplayed() { return (m_u32Flags & kSolvedDisplay) != 0; }
  bool HeroIndexIs(std::uint32_t argument);
  std::uint32_t GetOnState() const { return (m_u32Flags & kOnStateMask) >> kOnStateShift; }
  bool IsSquareMarked() const { return m_bSquareMarked; }
  // The stone node's world position (its modelling position without a world matrix).
  CKVector3 NodePosition() const;

  // ---- record ----
  CSGMovable* m_pMovingNode = nullptr;
  CKObject* m_pAnimatedNode = nullptr;
  CKObject* m_pAnimationSet = nullptr;
  CParticlesNodeFx* m_pParticles = nullptr;
  CKCollisionObject* m_apGrounds[3] = {};
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKEventList m_PressedList, m_HeroOnList, m_EnemyOnList, m_MechanismOnList, m_ReleasedList, m_LeftList;
  std::vector<CKObject*> m_HotSpots;
  float m_fDownDepth = 0.0f;
  float m_fRiseSpeed = 0.0f;
  float m_fPressSpeed = 0.0f;
  float m_fObstacleSize = 0.0f;
  std::uint16_t m_u16HeroMask = 0;
  std::uint8_t m_u8SwitchTo = kNoSwitch;
  float m_fMechanismRadius = 0.0f;
  float m_fEffectInterval = 0.0f;

  // ---- run time ----
  CKVector3 m_vSquarePosition{0.0f, 0.0f, 0.0f};
  float m_fDepth = 0.0f;
  CKHkPressionStoneGroup* m_pOwnerGroup = nullptr;
  CKHkHero* m_pHero = nullptr;
  CKHkEnemy* m_pEnemy = nullptr;
  CKHkMeca* m_pMechanism = nullptr;
  CKHkMeca* m_pLastMechanism = nullptr;
  CKHkHero* m_pLastHero = nullptr;
  float m_fEffectTimer = 0.0f;
  // The effect point the interval reaches next, and which animation of the set plays (0 first,
  // 1 solved display, 255 none).
  std::uint32_t m_u32NextEffectPoint = 0;
  std::uint8_t m_u8PlayingAnimation = 255;
  // The square is on the grid now (so that a clear never takes another mechanism's mark).
  bool m_bSquareMarked = false;
  CKVector3 m_vMarkedAt{0.0f, 0.0f, 0.0f};
  // Load order, for the log lines.
  std::uint32_t m_u32LogIndex = 0;

 private:
  void PlaceMovingNode();
  void SetSquare(const CKVector3& at, bool on);
  void SetOnState(std::uint32_t state) { m_u32Flags = (m_u32Flags & ~kOnStateMask) | (state << kOnStateShift); }
  void PlaySound(std::uint32_t index);
  void StepEffectTimer(float dt);
  void EmitAtPoint(std::uint32_t index);
  void ForgetHero(bool detach);
  void ApplyRestartState();
  bool MechanismCounts(CKHkMeca* mechanism) const;
  // Per axis and by distance; a radius of 0 holds only the stone's own position.
  bool WithinRadius(CKHkMeca* mechanism) const;
};

class CKHkPressionStoneGroup : public CKHkMeca {
  K_CLASS(CKHkPressionStoneGroup, CKHkMeca, kFamilyHook, 13)
 public:
  static_assert(kTypeId == 834);

  static constexpr std::uint8_t kRetriggerable = 1u << 0;
  static constexpr std::uint8_t kHoldAfterSuccess = 1u << 1;
  static constexpr std::uint8_t kSucceeded = 1u << 2;
  static constexpr std::uint8_t kSolved = 1u << 3;
  static constexpr std::uint8_t kHeroPresses = 1u << 4;
  static constexpr std::uint8_t kKeepDriving = 1u << 5;
  static constexpr std::uint8_t kKeepHeroes = 1u << 6;
  static constexpr std::uint8_t kSolvedState = 1u << 7;
  enum Kind : std::uint8_t { kPlain = 0, kAssisting = 1 };
  static constexpr std::uint16_t kMsgRelease = 0x940, kMsgReleaseAll = 0x996, kMsgEnable = 0x997,
                                 kMsgDisable = 0x998, kMsgSolve = 0x999;
  static constexpr std::uint32_t kCondSucceeded = 152, kCondEnabled = 153;
  static constexpr std::uint32_t kSequenceAllOn = 3, kSequencePlainBase = 4;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { return CKLifeObject::AfterLoad(mode); }
  void Clear() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnPlayStart(std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Toggle(bool on) override { ToggleFrom(on, false); }

  void CountStones();
  void CheckSuccess(CKClock* frame);
  void AssignFollowers();
  void DriveHeroes(CKClock* frame);
  void ReleaseHeroes(bool force);
  void ResetGroup();

  bool HasSucceeded() { return (m_u8Flags & kSucceeded) != 0; }
  bool IsEnabled() { return m_u8Enabled != 0; }
  std::uint32_t GetFreeCount() const { return static_cast<std::uint32_t>(m_FreeStones.size()); }

  // ---- record ----
  std::vector<CKHkPressionStone*> m_Stones;
  CKEventList m_SuccessList;
  std::uint8_t m_u8Kind = kPlain;
  std::uint8_t m_u8Flags = 0;
  float m_fHoldDelay = 0.0f;
  std::vector<CKHkHero*> m_SlotHeroes;
  std::uint8_t m_u8Settings = 0;
  CKSekensLauncherCpnt* m_pLauncher = nullptr;

  // ---- run time ----
  std::vector<CKHkPressionStone*> m_SlotStones;
  std::vector<CKHkPressionStone*> m_FreeStones;
  std::uint8_t m_u8SuccessPending = 1;
  std::uint8_t m_u8Enabled = 1;
  std::uint8_t m_u8Sequence3 = 0;
  std::uint8_t m_u8Hold = 0;
  float m_fHoldStart = 0.0f;
  // The slots the hero team's heroes fill (min of H and the team's count).
  std::uint32_t UsableSlots(CKGrpHero* team) const;

 private:
  void ToggleFrom(bool on, bool fromNotification);
  bool SlotHolds(const CKHkPressionStone* stone) const;
  void SendToStone(CKHkHero* hero, CKHkPressionStone* stone);
  void Launch(std::uint32_t index);
  std::uint32_t m_u32LogIndex = 0;
  bool m_bSlotWarning = false;
};
