#pragma once
// CKSekens: a level's speech sequence.
// Stand-in until the speech sequences are built: the flags word, whose bit 8
// (0x100) tells that the sequence counts as seen.

#include <cstdint>

#include "core/manager.h"
#include "core/object.h"

class CKSekens : public CKObject {
  K_CLASS(CKSekens, CKObject, kFamilyLogic, 61)
 public:
  static constexpr std::uint32_t kFlagSeen = 0x100;

  std::uint32_t m_u32Flags = 0;
};

// CKSrvSekensor: the speech-sequence service.
// Stand-in until the speech sequences are built: its option bit.
class CKSrvSekensor : public CKService {
  K_CLASS(CKSrvSekensor, CKService, kFamilyService, 10)
 public:
  // Bit 0 of the flags: speech sequences may play.
  void SetOption(std::uint8_t option) { m_u32Flags = option ? (m_u32Flags | 1u) : (m_u32Flags & ~1u); }
  bool GetOption() const { return (m_u32Flags & 1u) != 0; }

  std::uint32_t m_u32Flags = 0;
};
