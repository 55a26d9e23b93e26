#pragma once
// CKHkEnemy (type 5122, family 2, class 80; never registered, never created by
// itself): the hook every enemy derives from, as far as squads and fight zones
// call it, and CKSquadMemberRecord, the part of every enemy a squad writes.
// The squad-facing slots, in slot order: OnLeavePool, EnterPlay, LeavePlay,
// OnReleased, PlaceAt, GetMemberRecord. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"

class CKGrpSquad;
class CKGrpFightZone;

// What a squad hands one member: where to stand and where to face.
struct CKSquadMemberRecord {
  // The flags bits the current key gives (bits 0 and 1).
  static constexpr std::uint32_t kKeyFlagsMask = 0x3;

  CKVector3 m_vTargetPosition{0.0f, 0.0f, 0.0f};   // world space
  CKVector3 m_vTargetDirection{0.0f, 0.0f, 1.0f};  // world space
  std::uint8_t m_au8Kept[12] = {};                 // kept with the record, read by nothing here
  std::int32_t m_i32Slot = -1;                     // placement index in the current key; -1 none
  std::uint8_t m_u8EnemyType = 0;                  // index into the zone's enemy-type table
  std::uint8_t m_u8KeyChanged = 0;                 // 1 in the frame the choreography changed key
  std::uint8_t m_u8Mode = 0;                       // 1 keeps the member out of the formation
  std::uint32_t m_u32Flags = 0;

  // Every mode but 4 to 6: the two vectors and the kept bytes (36 bytes), then the flags word.
  // Load sets the mode byte to 0 and answers 0 (logged) when the stream is cut short.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) const;
  std::int32_t Load(CKStream* stream, std::uint32_t mode);
};

class CKHkEnemy : public CKHook {
  K_KIND(CKHkEnemy, CKHook, 5122)
 public:
  // Life-flag bits of m_u32LifeFlags squads and zones read.
  static constexpr std::uint32_t kLifeStopped = 0x08;  // the enemy has stopped: its squad lets it go
  static constexpr std::uint32_t kLifeDoomed = 0x10;   // killed (or sent back); its departure counts
  static constexpr std::uint32_t kLifeHandled = 0x20;  // its squad handled the departure last frame
  static constexpr std::uint32_t kLifeInPlayMask = 0x08 | 0x10 | 0x20 | 0x80;

  // Squad-facing slots.
  // Called when a squad takes the enemy out of its pool (nothing here).
  virtual void OnLeavePool() {}
  // Joins the enemy group's active list and clears the life bits 0x08, 0x10, 0x20 and 0x80.
  virtual void EnterPlay();
  // Leaves the enemy group's active list.
  virtual void LeavePlay();
  // Called once the enemy is back in its pool (nothing here).
  virtual void OnReleased() {}
  // Stands at `position`, turned to `direction`; `arrivalMode` says how it comes in.
  virtual void PlaceAt(const CKVector3& position, const CKVector3& direction, std::uint8_t arrivalMode);
  // The record its squad writes.
  virtual CKSquadMemberRecord* GetMemberRecord() = 0;

  // The fight zone of its squad, or null.
  CKGrpFightZone* GetFightZone() const;
  bool IsInPlay() const { return m_bInPlay; }

  CKVector3 m_Position{0.0f, 0.0f, 0.0f};
  CKVector3 m_vFacing{0.0f, 0.0f, 1.0f};
  std::uint32_t m_u32LifeFlags = 0;
  std::uint8_t m_u8Kind = 0;                   // index into the enemy group's per-kind table
  std::uint8_t m_u8ArrivalMode = 0;            // as the last PlaceAt gave it
  CKGrpSquad* m_pSquad = nullptr;              // its squad while in play
  CKObject* m_pEnemyData = nullptr;            // its data component, from its pool while in play
  bool m_bInPlay = false;
};
