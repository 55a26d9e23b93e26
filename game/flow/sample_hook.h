#pragma once
// CKHkZqSample: the sample game's hook. The sample level needs a concrete hook
// class before the game's own hooks exist; it behaves as a plain hook and
// counts its updates.

#include <cstdint>

#include "core/updatable.h"

class CKHkZqSample : public CKHook {
  K_CLASS(CKHkZqSample, CKHook, kFamilyHook, 2000)
 public:
  void Update(CKClock* frame) override {
    (void)frame;
    ++m_u32Updates;
  }
  std::uint32_t GetUpdateCount() const { return m_u32Updates; }

 private:
  std::uint32_t m_u32Updates = 0;
};
