#pragma once
// CKHkCounterWithDisplay (family 2, class 126): shows a time counter (kind 0) or an integer
// counter (kind 1) of the level in the world through a counter gauge. 0x996 shows the gauge
// (a time counter then runs), 0x997 hides it (the time counter stops). Every frame the gauge
// takes the counter's value; an integer counter's change pops it once. A counter of another
// kind, or a reference that is not of the class its kind names (checked after load, logged),
// shows nothing and is never read. Commands answer 1 and do nothing. Main thread only.

#include <cstdint>

#include "game/mechanisms/meca_hook.h"
#include "game/mechanisms/zone_managers.h"

class CKCounterFxData;
class CKIntegerCounter;
class CKTimeCounter;

class CKHkCounterWithDisplay : public CKHkMeca {
  K_CLASS(CKHkCounterWithDisplay, CKHkMeca, kFamilyHook, 126)
 public:
  static_assert(kTypeId == 8066);
  enum : std::uint32_t { kTimeCounter = 0, kIntegerCounter = 1 };
  static constexpr std::uint16_t kMsgShow = 0x996, kMsgHide = 0x997;

  // After the hook's: counter, gauge (references), counter kind (u32), spare (byte).
  // 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The counter checked against its kind.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t ExecuteCommand(void* command) override {
    (void)command;
    return 1;
  }
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override {
    return AnswerNoCondition(request, flag);
  }
  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Update(CKClock* frame) override;

  // On: the gauge takes a node (when it holds none); off: it gives it back. A time counter
  // runs only while shown.
  void Show(bool on);
  // The counter's value and limit as the gauge reads them; 0 without a counter.
  float GetCounterValue() const;
  float GetCounterLimit() const;

  CKObject* m_pCounter = nullptr;
  CKCounterFxData* m_pGauge = nullptr;
  std::uint32_t m_u32CounterKind = 0;
  float m_fLastValue = 0.0f;
  std::uint8_t m_u8Spare = 0;

 private:
  // Set after load when the counter is of the class its kind names.
  CKTimeCounter* m_pTimeCounter = nullptr;
  CKIntegerCounter* m_pIntegerCounter = nullptr;
};
