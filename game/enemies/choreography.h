#pragma once
// Choreographies: timed, looping sequences of formations a squad follows.
// - CKChoreography (type 1740, family 12, class 27): time in key, current key
//   and the keys; advanced once a frame by each squad whose step names it.
// - CKChoreoKey (type 972, family 12, class 15): the placements of one
//   formation, how long it lasts and the flags it hands the members.
// Placements are addressed by index: the same index in consecutive keys is the
// same slot moving through the formations. Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/objects/object.h"

class CKClock;

struct CKChoreoPlacement {
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};   // in the squad's frame
  CKVector3 m_vDirection{0.0f, 0.0f, 1.0f};  // in the squad's frame
  std::uint8_t m_u8EnemyType = 0;            // index into the zone's enemy types
  std::uint8_t m_u8Rank = 0;                 // lower is preferred
  std::uint8_t m_u8Taken = 0;                // 1 while a member stands on it
};

class CKChoreoKey : public CKObject {
  K_CLASS(CKChoreoKey, CKObject, kFamilyLogic, 15)
 public:
  static_assert(kTypeId == 972);
  // Bytes of one placement in the level record.
  static constexpr std::uint32_t kPlacementRecordSize = 26;

  CKChoreoKey();
  // Every mode but 4 to 6: u32 count, count placements of 26 bytes, f32 duration, u16 flags.
  // Answers 1, or 0 (logged) when the stream is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  void ReleaseData() override;

  // New capacity (0 asks for 5); the placements kept.
  void ReservePlacements(std::uint32_t capacity);
  void ClearTaken();
  std::uint32_t GetPlacementCount() const { return static_cast<std::uint32_t>(m_Placements.size()); }

  std::vector<CKChoreoPlacement> m_Placements;
  float m_fDuration = 0.0f;
  std::uint16_t m_u16Flags = 0;
};

class CKChoreography : public CKObject {
  K_CLASS(CKChoreography, CKObject, kFamilyLogic, 27)
 public:
  static_assert(kTypeId == 1740);

  // Modes 4 to 6 do nothing; otherwise the object joins the saving manager's list.
  std::int32_t Reset(std::uint32_t mode) override;
  // Every mode but 4 to 6: f32 time in key, byte current key, byte count, count key references.
  // A current key past the keys starts at 0 (logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }

  // Adds the frame length; true when the current key ran out (one key per call, the rest
  // carried). False, and nothing else, without keys.
  bool Advance(CKClock* frame);
  // The same with the seconds given.
  bool AdvanceBy(float seconds);
  // Key 0 with its taken marks cleared, time 0 (nothing without keys).
  void Restart();
  // The current key, or null without keys.
  CKChoreoKey* GetCurrentKey() const;
  std::uint32_t GetKeyCount() const { return static_cast<std::uint32_t>(m_Keys.size()); }

  float m_fTimeInKey = 0.0f;
  std::uint8_t m_u8CurrentKey = 0;
  std::vector<CKChoreoKey*> m_Keys;  // level objects; null entries allowed
};
