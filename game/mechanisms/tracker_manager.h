#pragma once
// CKHkTrackerManager (family 2, class 61, type 3906): sends the heroes that follow
// the player's hero to marker beacons. Every frame it looks at which of its detector
// zones the leaders and each follower stand in, picks one of six rows of rules for
// each free follower (leader in a first / second zone across, follower in a first /
// second / no zone down), and chooses one of that row's candidate markers through the
// row's filters. The follower gets 0xC49, 0xC3A or 0xC4A with a pointer to a variable
// holding the chosen CKMarkerBeacon. A marker serves one follower at a time.
//
// Level record after the hook's (mode 0): u8 hero slots A, u8 first-zone count B, u8
// second-zone count C, A x B then A x C detector references (hero i, zone j at
// j x A + i), six rows {u8 fallback, f32 reassign period, u32 n, n candidates
// (marker reference, u32 flags), u32 m, m filters (u32 kind, u32 mode, f32 distance,
// object reference)}, then u32 k and k markers (marker reference, u8 initial
// disabled). Candidates, filters and markers are stored last record first.
//
// Heroes whose team index is A or more, or above 2, are left alone; a candidate whose
// marker is not in the marker list is skipped. Main thread only.

#include <cstdint>
#include <vector>

#include "game/mechanisms/meca_hook.h"

class CKDetectorBase;
class CKGrpHero;
class CKHkHero;
class CKMarkerBeacon;

class CKHkTrackerManager : public CKHkMeca {
  K_CLASS(CKHkTrackerManager, CKHkMeca, kFamilyHook, 61)
 public:
  static_assert(kTypeId == 3906);
  static constexpr std::uint32_t kFlagRunning = 1u << 9;
  static constexpr std::uint16_t kMsgRun = 0x996, kMsgStop = 0x997;
  // 0x9AA + n sets marker n's disabled byte; the category ends at 0x9FF.
  static constexpr std::uint16_t kMsgMarkerFirst = 0x9AA;
  static constexpr std::uint32_t kMaxAddressableMarkers = 86;
  static constexpr std::uint16_t kMsgGoKeepFacing = 0xC49, kMsgGoToPoint = 0xC3A, kMsgGoFacingLeader = 0xC4A;
  static constexpr std::uint16_t kMsgFollow = 0xC3B, kMsgWait = 0xC41;
  static constexpr std::uint32_t kRowCount = 6;
  static constexpr std::uint8_t kNoRow = 6;
  static constexpr std::uint32_t kMaxHeroes = 3;
  // Candidate flags: bits 0-2 the heroes served; bit 3 / bit 4 choose 0xC3A / 0xC4A.
  static constexpr std::uint32_t kCandidateGoToPoint = 1u << 3;
  static constexpr std::uint32_t kCandidateFacingLeader = 1u << 4;
  enum : std::uint32_t {
    kFilterLeaderDistance = 0,
    kFilterHeroDistance = 1,
    kFilterCameraDistance = 2,
    kFilterView = 3,
    kFilterNone = 4,
    kFilterObjectDistance = 5
  };

  struct Candidate {
    CKMarkerBeacon* m_pMarker = nullptr;
    std::uint32_t m_u32Flags = 0;
  };
  struct Filter {
    std::uint32_t m_u32Kind = 0;
    std::uint32_t m_u32Mode = 0;
    float m_fDistance = 0.0f;
    CKObject* m_pObject = nullptr;
  };
  struct Row {
    std::vector<Candidate> m_Candidates;
    std::uint8_t m_u8Fallback = 0;
    float m_fReassignPeriod = 0.0f;
    std::vector<Filter> m_Filters;
  };
  struct MarkerRecord {
    CKMarkerBeacon* m_pMarker = nullptr;
    std::int32_t m_i32AssignedHero = -1;
    std::uint8_t m_u8Disabled = 0;
    std::uint8_t m_u8InitialDisabled = 0;
  };

  // 0 (logged, tables freed) when the record is cut short or its counts exceed the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Frees the zone tables and the rows.
  void Clear() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Start and restart alike set running.
  void OnStart() override { m_u32Flags |= kFlagRunning; }
  void OnRestart() override { m_u32Flags |= kFlagRunning; }
  void Update(CKClock* frame) override;
  void Activate() override;
  // A true toggle stops the manager, a false one starts it.
  void Toggle(bool on) override;

  bool IsRunning() const { return (m_u32Flags & kFlagRunning) != 0; }
  CKDetectorBase* FirstZone(std::uint32_t hero, std::uint32_t zone) const { return m_FirstZones[zone * m_u8HeroSlots + hero]; }
  CKDetectorBase* SecondZone(std::uint32_t hero, std::uint32_t zone) const { return m_SecondZones[zone * m_u8HeroSlots + hero]; }
  // The marker record index assigned to the hero, or -1.
  std::int32_t AssignedMarker(std::uint32_t hero) const;

  std::uint8_t m_u8InsideMask = 0;
  std::uint8_t m_au8CurrentRow[kMaxHeroes] = {kNoRow, kNoRow, kNoRow};
  float m_afRowTimer[kMaxHeroes] = {};
  std::uint8_t m_u8HeroSlots = 0;
  std::uint8_t m_u8FirstZoneCount = 0;
  std::uint8_t m_u8SecondZoneCount = 0;
  std::vector<CKDetectorBase*> m_FirstZones;
  std::vector<CKDetectorBase*> m_SecondZones;
  Row m_aRows[kRowCount];
  std::vector<MarkerRecord> m_Markers;

 private:
  // The hero's team index when the manager may look after it (below A and below 3), else -1.
  std::int32_t SlotOf(const CKHkHero* hero) const;
  bool InState(CKDetectorBase* zone, std::uint32_t state) const;
  bool AnyZoneInside(bool first, std::uint32_t hero) const;
  void ApplyRow(CKHkHero* hero, std::uint32_t i, std::uint8_t row);
  // The chosen candidate (its marker now assigned to hero i), or null.
  const Candidate* ChooseMarker(CKGrpHero* team, CKHkHero* hero, std::uint32_t i, std::uint8_t row);
  void LoseMarker(std::uint32_t i);
  std::int32_t FindRecord(const CKMarkerBeacon* marker) const;
  void SendMarker(CKHkHero* hero, std::uint16_t messageId, CKMarkerBeacon* marker);
  bool ReadRow(CKStream* stream, Row* row);
};
