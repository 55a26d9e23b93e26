#pragma once
// CKLevel: the current level with its sectors. Until sector streaming is in, it
// receives the play-state notifications and answers the directory's questions.

#include <cstdint>

#include "core/unique_id.h"
#include "core/updatable.h"

class CKLevel : public CKUpdatable {
  K_CLASS(CKLevel, CKUpdatable, kFamilyLogic, 5)
 public:
  CKLevel();
  ~CKLevel() override;
  bool IsTableOwned() const override { return false; }
  void OnStart() override {}
  bool OnStop() override { return true; }
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override { (void)frame; }
  CKUniqueId* GetUniqueId() override { return &m_UniqueId; }

  std::int32_t GetSectorCount() const { return m_i32SectorCount; }
  // Sector 0 stays loaded with the level; besides it only the current streamed sector is.
  bool IsSectorLoaded(std::int32_t sector) const {
    return sector >= 0 && sector < m_i32SectorCount && (sector == 0 || sector == m_i32CurrentSector);
  }

  CKUniqueId m_UniqueId;
  std::int32_t m_i32SectorCount = 0;
  std::int32_t m_i32CurrentSector = 0;
};
