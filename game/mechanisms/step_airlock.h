#pragma once
// The step-platform airlock: CKHkZqStepPlatformAirlock (family 2, class 118) is a pair of
// coupled platforms, like the two chambers of a lock. A platform sinks one of its equal steps
// when the required heroes stand on it and stomp together while its warning light shows its
// second phase; while the two are coupled the other rises by as much. The platforms bounce
// along a curve of keys (time, offset) when heroes land or leave, when they arrive and when a
// step is refused. While heroes gather on a platform the airlock steers the team's followers
// into place. Level messages send the platforms to either end or stop them.
//
// Flags word: bit 3 moving, 4/5 platform 0/1 rising, 6/7 platform 0/1 sinking, 8 motion sound
// playing, 9/10 platform 0/1 bouncing, 11 coupled (the other platform's depth is fullDepth
// minus this one's), 12 light on, 13 light in its first phase, 14 automatic gathering.
// Per hero slot (heroFlags): bit 0 held, 1 placed, 2 arrived, 3 jump seen, 4 stomp pending.
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/log_number.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CKBindRequest;
class CKClock;
class CKCollisionObject;
class CKGrpHero;
class CKHkHero;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CSGMovable;

class CKHkZqStepPlatformAirlock : public CKHkMeca {
  K_CLASS(CKHkZqStepPlatformAirlock, CKHkMeca, kFamilyHook, 118)
 public:
  static_assert(kTypeId == 7554);
  static constexpr std::uint32_t kMoving = 1u << 3, kMotionSound = 1u << 8, kCoupled = 1u << 11,
                                 kLightOn = 1u << 12, kLightFirstPhase = 1u << 13, kAutoGather = 1u << 14;
  static constexpr std::uint32_t RisingBit(int p) { return 1u << (4 + p); }
  static constexpr std::uint32_t SinkingBit(int p) { return 1u << (6 + p); }
  static constexpr std::uint32_t BouncingBit(int p) { return 1u << (9 + p); }
  static constexpr std::uint32_t kMoveBits = 0xF0u;
  static constexpr std::uint32_t kHeroHeld = 1u << 0, kHeroPlaced = 1u << 1, kHeroArrived = 1u << 2,
                                 kHeroJumpSeen = 1u << 3, kHeroStompPending = 1u << 4;
  static constexpr std::uint16_t kMsgLeave = 0x940, kMsgFirstDown = 0x996, kMsgFirstUp = 0x997, kMsgBothUp = 0x998,
                                 kMsgStop = 0x999, kMsgGatherOff = 0x99B;
  static constexpr std::uint32_t kCondSteps0 = 160, kCondSteps1 = 161, kCondBottom0 = 162, kCondBottom1 = 163;
  enum : std::int32_t { kIdle = 0, kGathering = 1, kReady = 2 };
  enum : std::uint32_t { kSoundMotion = 0, kSoundArrival = 1, kSoundBounce = 2, kSoundPhase2 = 3, kSoundPulse = 4 };
  // events[]: 0/1 platform p at the bottom, 2/3 starts sinking, 4/5 step ordered,
  // 6/7 one step above the bottom, 8 stomp refused.
  enum : std::uint32_t { kEventBottom = 0, kEventSinkStart = 2, kEventStep = 4, kEventNearBottom = 6,
                         kEventRefused = 8, kEventCount = 9 };
  enum : std::uint32_t { kRemarkRefused = 0, kRemarkGathered = 1 };
  static constexpr float kPulseLevel = 155.0f;

  struct Key {
    float time;
    float value;
  };

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Mode 0: the record after the hook's. 0, logged, when cut short or when the key count does
  // not fit the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // heroFlags sized by the team's hero count.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // 0: Toggle(false); otherwise both platforms snap to the nearer end.
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Toggle(bool on) override;
  void Clear() override;
  std::int32_t GetGroundCount() override { return 2; }
  CKCollisionObject* GetGround(std::int32_t index) override {
    return index == 0 || index == 1 ? m_apGround[index] : nullptr;
  }

  // Conditions 160 to 163.
  std::int32_t GetSteps0(std::uint32_t) { return m_ai32Steps[0]; }
  std::int32_t GetSteps1(std::uint32_t) { return m_ai32Steps[1]; }
  bool IsBottom0() { return m_ai32Steps[0] == m_i32StepCount; }
  bool IsBottom1() { return m_ai32Steps[1] == m_i32StepCount; }

  // Heroes on each platform (leaders, then followers but team index 2), by supporting object
  // (none while airborne) or ground object; answers the platform of the last leader found or -1.
  int CountHeroes(bool supporting, std::uint8_t counts[2]);
  void GatherHeroes(int p);
  void ArrangeHeroes(int p);
  void ReleaseHeroes();
  void SinkOneStep(int p);
  void MovePlatforms(float dt);
  void StartBounce(int p);
  void StepBounce(float dt, int p);
  void UpdateLight(float dt);
  void LightOn(int p);
  void SetLightLevel(std::uint8_t level);
  void ResetState();
  void PlaceNodes();
  bool IsCoupled() const { return (m_u32Flags & kCoupled) != 0; }
  bool IsBouncing(int p) const { return (m_u32Flags & BouncingBit(p)) != 0; }

  CKSoundDictionaryID* m_pSounds = nullptr;
  CKCollisionObject* m_apGround[2] = {};
  CKObject* m_apPlatformNode[2] = {};
  CKObject* m_pLightNode = nullptr;
  CKEventList m_aEvents[kEventCount];
  CKSekensLauncherCpnt* m_pRemarks = nullptr;
  std::uint8_t m_u8BounceOnRise = 0, m_u8BounceOnSink = 0, m_u8BounceOnLeave = 0, m_u8BounceOnLand = 0;
  std::uint8_t m_u8OffLayout = 0, m_u8OnLayout = 0;
  std::int32_t m_i32StepCount = 0;
  std::uint8_t m_u8RequiredHeroes = 0;
  float m_fMaxSpeed = 0.0f, m_fAcceleration = 0.0f, m_fFullDepth = 0.0f, m_fStompWindow = 0.0f;
  std::vector<Key> m_BounceKeys;
  float m_fWaitTime = 0.0f, m_fPhase2Time = 0.0f, m_fFadeTime = 0.0f, m_fPulseTime = 0.0f, m_fPulseGap = 0.0f;

  std::int32_t m_i32State = kIdle;
  CKVector3 m_avStartPos[2] = {};
  float m_fSpeed = 0.0f;
  float m_afDepth[2] = {0.0f, 0.0f};
  std::uint8_t m_au8HeroCount[2] = {0, 0};
  std::int16_t m_i16LeaderNode = -1;
  std::int8_t m_i8LeaderPlatform = -1;
  std::int32_t m_ai32Steps[2] = {0, 0};
  float m_afTargetDepth[2] = {0.0f, 0.0f};
  float m_afBounceTime[2] = {0.0f, 0.0f}, m_afBounceOffset[2] = {0.0f, 0.0f};
  CKHkHero* m_pLeader = nullptr;
  std::vector<std::uint32_t> m_HeroFlags;
  std::uint8_t m_u8StompCount = 0;
  float m_fStompTimer = 0.0f;
  float m_fLightTimer = 0.0f;
  std::uint8_t m_u8LightLevel = 0;
  // Remarks launched, by index (0 refused, 1 gathered), and sounds played, by index: what the
  // log and the tests read.
  std::uint32_t m_au32Remarks[2] = {0, 0};
  std::uint32_t m_au32Sounds[5] = {0, 0, 0, 0, 0};
  meca::LogNumber m_LogNumber;

 private:
  void UpdateIdle(CKClock* frame, float dt);
  void UpdateGathering(CKClock* frame, float dt);
  void UpdateReady(CKClock* frame, float dt);
  void RampSpeed(float dt);
  void EndSink(int p);
  void PlaySound(std::uint32_t index);
  void StopMotionSound();
  void Remark(std::uint32_t index);
  void LetGo(CKHkHero* hero, std::uint32_t slot);
  std::uint32_t SlotOf(const CKHkHero* hero) const;
  static CKGrpHero* GetTeam();
  static bool IsStomping(const CKHkHero* hero);
  CSGMovable* PlatformNode(int p) const;
};
