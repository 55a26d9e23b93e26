#pragma once
// CKGameSekens: the game file's identity for a level's speech sequence, which
// remembers whether it was seen (flags bit 1).
//
// Own block (mode 7): level ref. Level data (mode 0): sequence ref.

#include <cstdint>

#include "core/game/game_structure_common.h"
#include "core/objects/identified_object.h"

class CKGameLevel;
class CKSekens;

class CKGameSekens : public CKIdentifiedObject {
  K_CLASS(CKGameSekens, CKIdentifiedObject, kFamilyLogic, 321)
 public:
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  bool IsReady() override;
  void ClearLoaded() override;
  void ReleaseOwnData() override { m_pSequence = nullptr; }
  // The sequence's seen bit (0x100) mirrors this object's done bit.
  void ApplyState() override;

  bool IsDone() const { return (m_u32Flags & kGsFlagDone) != 0; }
  void SetDone(bool done) { SetFlagBits(kGsFlagDone, done); }
  CKGameLevel* GetLevel() const { return m_pLevel; }
  void SetLevel(CKGameLevel* level) { m_pLevel = level; }
  CKSekens* GetSequence() const { return m_pSequence; }
  void SetSequence(CKSekens* sequence) { m_pSequence = sequence; }

 private:
  CKGameLevel* m_pLevel = nullptr;
  CKSekens* m_pSequence = nullptr;  // level data; not owned
};
