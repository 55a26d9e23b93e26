#pragma once
// CKPathStepCpnt: a list of distances along a path (the steps). Movable
// characters stop at the steps they pass; birds count the steps between the
// start of their path and their distance along it.
//
// Record (mode 0 only): u32 count n, then n f32 distances (any order). A load
// replaces the earlier values; a count the stream cannot hold fails the load
// (0, logged) and leaves the component empty.

#include <cstdint>

#include "core/objects/updatable.h"

class CKPathStepCpnt : public CKComponent {
  K_CLASS(CKPathStepCpnt, CKComponent, kFamilyComponent, 17)
 public:
  ~CKPathStepCpnt() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  // The values v with from <= v < to: ranges that meet count each value once;
  // from >= to counts nothing.
  std::uint32_t CountValuesInRange(float from, float to) const;

  std::uint32_t GetCount() const { return m_u32Count; }
  float GetValue(std::uint32_t i) const { return i < m_u32Count ? m_pValues[i] : 0.0f; }

 private:
  void FreeValues();

  float* m_pValues = nullptr;  // owned
  std::uint32_t m_u32Count = 0;
};
