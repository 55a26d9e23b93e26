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

  // Stand-ins until sector streaming is in: the sector play starts in (-2: the
  // default sector) and the target sector are recorded.
  void StartAtSector(std::int32_t sector) {
    m_i32StartSector = sector;
    ++m_u32Starts;
  }
  std::int32_t SetTargetSector(std::int32_t sector, std::uint8_t switchFlag) {
    m_i32TargetSector = sector;
    m_u8TargetSwitch = switchFlag;
    return 1;
  }

  CKUniqueId m_UniqueId;
  std::int32_t m_i32SectorCount = 0;
  std::int32_t m_i32CurrentSector = 0;
  std::int32_t m_i32StartSector = -2;
  std::uint32_t m_u32Starts = 0;
  std::int32_t m_i32TargetSector = -2;
  std::uint8_t m_u8TargetSwitch = 0;
};
