#pragma once
// CKDetectedMovable: the scene nodes a set of detectors watches, each with the
// position remembered at the end of the last detection pass (which the gate
// test compares with the node's current one). Entries switch on and off with
// their sector; game code grants and withdraws tracking.
// CKSectorDetector: the detectors of one sector, which the detect service runs.
//
// Entries come from the engine's small-object pool whose elements fit an entry
// (the entry holds pointers, so it is larger than a 32-bit layout's); they are
// taken when a list loads (a streamed sector's list on the streaming thread,
// while the main thread runs no load of its own) and given back on release.
// Everything else runs on the main thread.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"

class CSGMovable;
class CKDetectorBase;

class CKDetectedMovable : public CKObject {
  K_CLASS(CKDetectedMovable, CKObject, kFamilyLogic, 161)
 public:
  struct Entry {
    CSGMovable* m_pNode;        // null: the entry takes no part
    CKVector3 m_StoredPosition;  // the node's position at the end of the last pass
    std::uint32_t m_u32Sector;  // the sector that switches the entry on
    std::uint8_t m_u8Active;    // 1 while that sector is active
    std::uint8_t m_u8Tracked;   // 1 while the node takes part in detection
    Entry* m_pNext;

    bool TakesPart() const { return m_pNode && m_u8Active && m_u8Tracked; }
  };

  CKDetectedMovable() = default;
  ~CKDetectedMovable() override;

  // Record (mode 0): u32 n, then n entries {node reference, u32 sector, u8
  // tracked}, kept in record order, inactive. A reference that is null or not
  // a movable leaves that entry without node. Answers 0 (logged, nothing kept)
  // when the count does not fit the stream or no entry can be had.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Every entry back to the pool.
  void ReleaseData() override;

  // Entries of the sector: active, and their position taken from the node.
  void ActivateSector(std::uint32_t sector);
  void DeactivateSector(std::uint32_t sector);
  // Active and tracked entries remember their node's current position.
  void StorePositions();
  // Active entries of the node remember the position (a move that no gate should see).
  void SetPosition(const CSGMovable* node, const CKVector3& position);
  // Active entries of the node that are not tracked start tracking from its current position.
  void CapturePosition(const CSGMovable* node);
  // Active entries of the node stop tracking.
  void ReleasePosition(const CSGMovable* node);

  Entry* GetFirst() const { return m_pFirst; }

 private:
  void FreeEntries();

  Entry* m_pFirst = nullptr;
};

class CKSectorDetector : public CKObject {
  K_CLASS(CKSectorDetector, CKObject, kFamilyLogic, 157)
 public:
  CKSectorDetector() = default;
  ~CKSectorDetector() override;

  // Record (mode 0): u32 n, n detector references (null and wrong-kind ones left out).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  // Mode 4: every detector's Reset(4).
  std::int32_t Reset(std::uint32_t mode) override;

  // Detect on every enabled detector the detect service runs, in array order.
  void RunDetectors();
  // Every detector back to the enabling of the level data.
  void RestoreEnabled();
  // Every detector's detection state cleared.
  void ClearStates();

  std::uint32_t GetCount() const { return m_u32Count; }
  CKDetectorBase* GetDetector(std::uint32_t i) const { return i < m_u32Count ? m_ppDetectors[i] : nullptr; }

 private:
  CKDetectorBase** m_ppDetectors = nullptr;
  std::uint32_t m_u32Count = 0;
};
