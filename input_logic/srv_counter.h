#pragma once
// CKSrvCounter: the counter service. It lists the level's counters, gives them
// their start values when play starts, stops and clears the time counters on
// a restart, and advances the running time counters once a running frame on
// the scaled game-time step. Main thread only.

#include <cstdint>

#include "core/objects/manager.h"

class CKIntegerCounter;
class CKTimeCounter;

class CKSrvCounter : public CKService {
  K_CLASS(CKSrvCounter, CKService, kFamilyService, 17)
 public:
  static constexpr std::uint32_t kUpdateKey = 135;
  // The scaled game-time channel of the frame record.
  static constexpr std::uint32_t kStepChannel = 0;

  // Stores itself in the manager directory; the destructor clears the entry.
  CKSrvCounter();
  ~CKSrvCounter() override;
  // The directory's counter service; null when there is none.
  static CKSrvCounter* Get();

  std::int32_t Init() override { return 1; }
  // Record (mode 0): u32 n, n integer-counter references, u32 m, m time-counter
  // references. Null and wrong-kind references are left out (logged); counts
  // are checked against the stream before anything is allocated.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  void OnStart() override;    // every counter to its start values
  void OnRestart() override;  // time counters stopped and cleared
  void Update(CKClock* frame) override;

  std::uint32_t GetIntegerCount() const { return m_u32IntegerCount; }
  std::uint32_t GetTimeCount() const { return m_u32TimeCount; }
  CKIntegerCounter* GetInteger(std::uint32_t i) const { return i < m_u32IntegerCount ? m_ppIntegers[i] : nullptr; }
  CKTimeCounter* GetTime(std::uint32_t i) const { return i < m_u32TimeCount ? m_ppTimes[i] : nullptr; }

 private:
  void FreeArrays();

  CKIntegerCounter** m_ppIntegers = nullptr;
  std::uint32_t m_u32IntegerCount = 0;
  CKTimeCounter** m_ppTimes = nullptr;
  std::uint32_t m_u32TimeCount = 0;
};
