#pragma once
// CKSekens: a level's speech sequence.
// Stand-in until the speech sequences are built: the flags word, whose bit 8
// (0x100) tells that the sequence counts as seen.

#include <cstdint>

#include "core/object.h"

class CKSekens : public CKObject {
  K_CLASS(CKSekens, CKObject, kFamilyLogic, 61)
 public:
  static constexpr std::uint32_t kFlagSeen = 0x100;

  std::uint32_t m_u32Flags = 0;
};
