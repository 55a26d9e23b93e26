#pragma once
// CKSrvDetect: the detect service. Once a running frame it runs the detectors
// of the active sectors (the current streamed sector, then sector 0), then has
// every detected-movable list remember its nodes' positions, so that each gate
// test compares last frame's positions with this frame's. Entries follow their
// sectors' activation; a reset clears every detection state and a restart at
// a sector gives every detector its start enabling again. Main thread only.

#include <cstdint>

#include "core/objects/manager.h"

class CKDetectedMovable;
class CKSector;
class CKSectorDetector;

class CKSrvDetect : public CKService {
  K_CLASS(CKSrvDetect, CKService, kFamilyService, 19)
 public:
  static constexpr std::uint32_t kUpdateKey = 122;

  // Stores itself in the manager directory; the destructor clears the entry.
  CKSrvDetect();
  ~CKSrvDetect() override;
  // The directory's detect service; null when there is none.
  static CKSrvDetect* Get();

  std::int32_t Init() override;
  // Record (mode 0): u32 n, n detected-movable list references (null and
  // wrong-kind ones left out).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  // Mode 4: Reset(4) on the sector detector of every sector.
  std::int32_t Reset(std::uint32_t mode) override;
  // A restart at a sector: every sector's detectors back to their start enabling.
  void OnPlayStart(std::uint32_t flag) override;

  void Update(CKClock* frame) override;
  void OnSectorLoaded(std::uint32_t sector) override;       // the sector's entries switch on
  void OnOwnerDeactivated(std::uint32_t sector) override;   // the sector's entries switch off
  void OnReset() override;

  std::uint32_t GetListCount() const { return m_u32Count; }
  CKDetectedMovable* GetList(std::uint32_t i) const { return i < m_u32Count ? m_ppLists[i] : nullptr; }

 private:
  template <class Fn>
  void ForEachSectorDetector(Fn fn);
  void StorePositions();

  CKDetectedMovable** m_ppLists = nullptr;
  std::uint32_t m_u32Count = 0;
};

// The sector detector a sector holds; null when it holds none.
CKSectorDetector* SectorDetectorOf(const CKSector* sector);
