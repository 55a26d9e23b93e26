#pragma once
// The two zone managers of the two-player game, and the zone test the small level
// managers share.
// - CKHkZqSeparationManager (family 2, class 145): watches two lists of detectors. While
//   both heroes 0 and 1 lead themselves and a zone of each list is occupied, the hero team
//   is separated (CKGrpHero::SetSeparated); with its notify byte the current dance
//   mechanism's enabled flag follows. With its hero-check byte, hero 1 in the first zone
//   together with hero 0 in the second is no separation.
// - CKHkZqPassManager (family 2, class 149): registers itself with the hero team at start
//   (the last to start wins) and answers whether a hero stands inside one of its zones; the
//   team's exclusion zone asks it for the carry action.
// Their BindCondition, shared with the counter with display, the hero activator and the
// potion spawner, answers every request with 1. Main thread only.

#include <cstdint>
#include <vector>

#include "game/mechanisms/meca_hook.h"

class CKBindRequest;
class CKDetectorBase;
class CKHkHero;
class CKGrpHero;

// Whether `point` lies in the detector's shape: a box inclusive on all axes, a sphere within
// the radius on each axis and within its stored squared radius; gates and empty shapes never.
// False without a detector or shape.
bool IsInZoneShape(const CKDetectorBase* zone, const CKVector3& point);
// The BindCondition answer of the small level managers: 1 for every request (no condition).
std::int32_t AnswerNoCondition(CKBindRequest* request, std::uint32_t flag);
// The game manager's hero team, null without one.
CKGrpHero* ZoneHeroTeam();

class CKHkZqSeparationManager : public CKHkMeca {
  K_CLASS(CKHkZqSeparationManager, CKHkMeca, kFamilyHook, 145)
 public:
  static_assert(kTypeId == 9282);
  static constexpr std::uint16_t kMsgRun = 0x996, kMsgStop = 0x997;

  // After the hook's: u8 N, u8 M, N then M detector references, then the four bytes
  // running-when-off, running-when-on, notify dance, hero check. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override {
    return AnswerNoCondition(request, flag);
  }
  void OnPlayStart(std::uint32_t flag) override;
  // The manager's own state only: the team's separated state is not touched.
  void OnStart() override { m_u8Separated = 0; }
  void OnRestart() override { m_u8Separated = 0; }
  void Update(CKClock* frame) override;
  void Toggle(bool on) override { m_u8Running = on ? m_u8RunningWhenOn : m_u8RunningWhenOff; }

  bool IsSeparated() const { return m_u8Separated != 0; }

  std::uint8_t m_u8Running = 0;
  std::uint8_t m_u8Separated = 0;
  std::vector<CKDetectorBase*> m_FirstZones;
  std::vector<CKDetectorBase*> m_SecondZones;
  std::uint8_t m_u8RunningWhenOff = 0;
  std::uint8_t m_u8RunningWhenOn = 0;
  std::uint8_t m_u8NotifyDance = 0;
  std::uint8_t m_u8HeroCheck = 0;

 private:
  // The dance mechanism's enabled flag, with notify dance and a dance registered.
  void NotifyDance(bool on) const;
  void SetSeparatedState(CKGrpHero* team, bool on);
};

class CKHkZqPassManager : public CKHkMeca {
  K_CLASS(CKHkZqPassManager, CKHkMeca, kFamilyHook, 149)
 public:
  static_assert(kTypeId == 9538);

  // After the hook's: u8 n, then n detector references. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    (void)messageId;
    (void)payload;
    return 1;
  }
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override {
    return AnswerNoCondition(request, flag);
  }
  // Becomes the hero team's pass manager.
  void OnStart() override;

  // The hero's position lies in one of the zones (in order, the first that holds).
  bool IsInZone(const CKHkHero* hero) const;
  bool IsPointInZone(const CKVector3& point) const;

  std::vector<CKDetectorBase*> m_Zones;
};
