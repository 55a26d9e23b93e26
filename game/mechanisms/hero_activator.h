#pragma once
// CKHkHeroActivator (family 2, class 104): watches one zone for a chosen set of heroes.
// Each frame while running it counts the heroes of its mask standing in the zone's shape,
// tests the count (0 at least, 1 exactly, 2 at most the threshold) and a condition on their
// leading (0 some leads itself, 1 none does, 2 always, 3 the current hero is among the
// leading ones); a change of the result fires the true or false list. While the result
// holds it fires its action list every frame, or (option bit 6) has the game manager claim
// the leading hero, never on the first update after a start, a restart, a resume or 0x93F.
// Option bits: 3 a false toggle runs it, 4 a true toggle runs it, 5 a restart runs it again,
// 6 claim instead of acting, 7 stop after the first action. Main thread only.

#include <cstdint>

#include "game/mechanisms/log_number.h"
#include "game/mechanisms/meca_hook.h"
#include "game/mechanisms/zone_managers.h"
#include "input_logic/event_list.h"

class CKDetectorBase;
class CKHkHero;
class CKLocTextAccessor;

class CKHkHeroActivator : public CKHkMeca {
  K_CLASS(CKHkHeroActivator, CKHkMeca, kFamilyHook, 104)
 public:
  static_assert(kTypeId == 6658);
  static constexpr std::uint32_t kRunOnToggleOff = 1u << 3, kRunOnToggleOn = 1u << 4, kRunOnRestart = 1u << 5;
  static constexpr std::uint32_t kClaimHero = 1u << 6, kStopAfterAction = 1u << 7;
  static constexpr std::uint32_t kRunning = 1u << 8, kConditionHolds = 1u << 9;
  static constexpr std::uint16_t kMsgAction = 0x93F, kMsgRun = 0x996, kMsgStop = 0x997, kMsgHint = 0x2666;
  enum : std::uint8_t { kSomeLeader = 0, kNoLeader = 1, kAlways = 2, kCurrentLeader = 3 };
  enum : std::uint8_t { kAtLeast = 0, kExactly = 1, kAtMost = 2 };

  // After the hook's: position (3 x f32), zone, action, true and false lists, hint text,
  // threshold, hero condition, count test (bytes), hero mask (u32). 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override {
    return AnswerNoCondition(request, flag);
  }
  // Flag 1: a restart from a sector, which runs it again only with option bit 5.
  void OnPlayStart(std::uint32_t flag) override;
  void OnStart() override { OnRestart(); }
  void OnRestart() override;
  void Resume() override { m_u8Started = 0; }
  void Update(CKClock* frame) override;
  void Toggle(bool on) override;

  bool IsRunning() const { return (m_u32Flags & kRunning) != 0; }
  bool Holds() const { return (m_u32Flags & kConditionHolds) != 0; }
  // The count test alone (values 3 and above never hold).
  static bool CountHolds(std::uint8_t test, std::uint32_t count, std::uint8_t threshold);

  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKDetectorBase* m_pZone = nullptr;
  CKEventList m_TrueList;
  CKEventList m_FalseList;
  CKEventList m_ActionList;
  CKLocTextAccessor* m_pHintText = nullptr;
  std::uint8_t m_u8Threshold = 0;
  std::uint8_t m_u8HeroCondition = 0;
  std::uint8_t m_u8CountTest = 0;
  std::uint32_t m_u32HeroMask = 0;
  std::uint8_t m_u8Started = 0;
  // The claims made so far (for the tests and the log).
  std::uint32_t m_u32Claims = 0;
  // Its number in the logs: how many of its kind were loaded and still live before it (a
  // level that goes gives its numbers back, so the next level counts from 0 again).
  meca::LogNumber m_LogNumber;
};
