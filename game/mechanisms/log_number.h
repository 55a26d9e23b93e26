#pragma once
// The number a mechanism's log lines give it ("receptacle 1: receiving"): the count of the
// objects of its kind alive when it first loaded. Each kind keeps one `LogNumberCount`; an
// object's `LogNumber` takes its number on the first `Take` (a second load keeps it) and gives
// it back to the count when the object goes, so the next level, or the next game in the same
// process, counts from where the count stood again. Main thread only.

#include <cstdint>

namespace meca {

struct LogNumberCount {
  std::uint32_t m_u32Alive = 0;
};

class LogNumber {
 public:
  LogNumber() = default;
  LogNumber(const LogNumber&) = delete;
  LogNumber& operator=(const LogNumber&) = delete;
  ~LogNumber() {
    if (m_pCount != nullptr && m_pCount->m_u32Alive > 0) --m_pCount->m_u32Alive;
  }

  // Numbers the object from `count` the first time; later calls keep the number.
  void Take(LogNumberCount& count) {
    if (m_pCount != nullptr) return;
    m_u32Number = count.m_u32Alive++;
    m_pCount = &count;
  }
  std::uint32_t Get() const { return m_u32Number; }
  bool IsTaken() const { return m_pCount != nullptr; }

 private:
  LogNumberCount* m_pCount = nullptr;
  std::uint32_t m_u32Number = 0;
};

}  // namespace meca
