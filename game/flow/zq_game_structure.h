#pragma once
// CKZqGameStructure: the game's structure over CKGameStructure.

#include <cstdint>

#include "core/game/game_structure.h"

class CKZqGameStructure : public CKGameStructure {
  K_CLASS(CKZqGameStructure, CKGameStructure, kFamilyLogic, 337)
 public:
  std::int32_t GetResumeValue() const { return m_i32ResumeValue; }
  std::uint8_t GetResumeByte() const { return m_u8ResumeByte; }

 private:
  std::int32_t m_i32ResumeValue = -1;
  std::uint8_t m_u8ResumeByte = 0;
};
