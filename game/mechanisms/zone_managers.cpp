/*
 * Decides whether a two-hero team counts as separated, and answers whether a point or hero lies
 * inside a list of zones. Level data fills the zone lists and settings through Load. After that
 * the separation manager's Update compares what the zones report with its own m_u8Separated and
 * tells the team and the dance only when the answer changes. The pass manager has no Update here:
 * it hands itself to the team in OnStart and then waits to be asked. The hero team is looked up
 * through the yellow pages at each use and not stored, so a missing manager or team is an ordinary
 * case.
 */
#include "game/mechanisms/zone_managers.h"

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/dance.h"
#include "input_logic/detector.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kZoneMecaLog = "mechanisms";

// The type id is checked before the downcast, so a missing manager or one of another type gives
// null, which callers have to handle.
CKZqGameManager* ZoneGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

// n detector references, each at least 4 bytes of the stream.
bool ReadZoneList(CKStream* stream, std::uint8_t count, std::vector<CKDetectorBase*>* zones) {
  // Checked before the list is sized: a count of 3 needs 12 bytes left in the stream.
  if (static_cast<std::int64_t>(count) * 4 > stream->GetRemaining()) return false;
  zones->assign(count, nullptr);
  bool ok = true;
  // After the first failed read nothing more is read, and the remaining entries stay null.
  for (CKDetectorBase*& zone : *zones) ok = ok && stream->ReadObjectRef(&zone) >= 4;
  return ok;
}

// The first zone of the list, from its last one down, that is inside after its detection
// pass; zones below it are not refreshed.
CKDetectorBase* FirstInsideZone(const std::vector<CKDetectorBase*>& zones) {
  // Testing before decrementing lets the unsigned index stop at 0: size 3 visits 2, 1, 0 and an
  // empty list visits nothing.
  for (std::size_t i = zones.size(); i-- > 0;) {
    CKDetectorBase* zone = zones[i];
    if (zone == nullptr) continue;
    zone->Detect();
    if (zone->IsInState(CKDetectorBase::kStateInside)) return zone;
  }
  return nullptr;
}

// Tests the hero's own position against the shape, whichever object made the detector report
// inside. A null hero or one without a position counts as outside.
bool SeparationHeroInZone(const CKHkHero* hero, const CKDetectorBase* zone) {
  const CKVector3* at = hero ? hero->GetPosition() : nullptr;
  return at != nullptr && IsInZoneShape(zone, *at);
}

}  // namespace

bool IsInZoneShape(const CKDetectorBase* zone, const CKVector3& point) {
  const CMultiGeometry* shape = zone ? zone->GetGeometry() : nullptr;
  return shape != nullptr && shape->IsInside(point);
}

std::int32_t AnswerNoCondition(CKBindRequest* request, std::uint32_t flag) {
  (void)request;
  (void)flag;
  return 1;
}

CKGrpHero* ZoneHeroTeam() {
  CKZqGameManager* manager = ZoneGameManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

// ---- separation manager ----------------------------------------------------------------------------------------

std::int32_t CKHkZqSeparationManager::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  std::uint8_t first = 0, second = 0;
  // The short-circuit keeps the reads in stream order and stops at the first failure. Both counts
  // come before either list.
  bool ok = stream->ReadValue(&first) && stream->ReadValue(&second) && ReadZoneList(stream, first, &m_FirstZones) &&
            ReadZoneList(stream, second, &m_SecondZones) && stream->ReadValue(&m_u8RunningWhenOff) &&
            stream->ReadValue(&m_u8RunningWhenOn) && stream->ReadValue(&m_u8NotifyDance) &&
            stream->ReadValue(&m_u8HeroCheck);
  if (ok) return 1;
  PC_LOG(Error, kZoneMecaLog, "separation manager: record ends early at %d", stream->Tell());
  // The first list may be complete and the second half filled, so both are dropped together.
  m_FirstZones.clear();
  m_SecondZones.clear();
  return 0;
}

// Lets go of the references only; the detectors are not deleted here.
void CKHkZqSeparationManager::ReleaseData() {
  Clear();
  m_FirstZones.clear();
  m_FirstZones.shrink_to_fit();
  m_SecondZones.clear();
  m_SecondZones.shrink_to_fit();
}

void CKHkZqSeparationManager::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  // Not necessarily a stop: Toggle(false) copies m_u8RunningWhenOff, so level data decides whether
  // the manager runs from the start.
  Toggle(false);
}

void CKHkZqSeparationManager::NotifyDance(bool on) const {
  if (!m_u8NotifyDance) return;
  CKZqGameManager* manager = ZoneGameManager();
  CKBase* dance = manager ? manager->m_pDanceMechanism : nullptr;
  if (dance && dance->IsKindOf(CKHkZqDDR::kTypeId)) static_cast<CKHkZqDDR*>(dance)->SetEnabled(on);
}

// Moves the manager's flag, the team and the dance together. Update calls it only on a change, so
// they are not told again each frame.
void CKHkZqSeparationManager::SetSeparatedState(CKGrpHero* team, bool on) {
  m_u8Separated = on ? 1 : 0;
  if (team) team->SetSeparated(on);
  NotifyDance(on);
  PC_LOG(Debug, kZoneMecaLog, "separation: %s", on ? "on" : "off");
}

std::int32_t CKHkZqSeparationManager::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  switch (messageId) {
    case kMsgRun:
      m_u8Running = 1;
      return 0;
    case kMsgStop:
      m_u8Running = 0;
      // The separation has to be undone here, because Update returns at once while m_u8Running is
      // 0 and would not clear it.
      if (m_u8Separated) {
        m_u8Separated = 0;
        if (CKGrpHero* team = ZoneHeroTeam()) team->SetSeparated(false);
        PC_LOG(Debug, kZoneMecaLog, "separation: off");
      }
      // The dance hears the stop even when the manager was not separated.
      NotifyDance(false);
      return 0;
    default:
      return 1;
  }
}

void CKHkZqSeparationManager::Update(CKClock* frame) {
  (void)frame;
  if (!m_u8Running) return;
  CKGrpHero* team = ZoneHeroTeam();
  // Heroes 0 and 1 both lead themselves: the two-player game. A team of fewer heroes has
  // no separation.
  if (team == nullptr || team->GetHeroCount() < 2) return;
  CKHkHero* hero0 = team->GetHero(0);
  CKHkHero* hero1 = team->GetHero(1);
  // These early returns leave the last separated state as it is.
  if (hero0 == nullptr || hero1 == nullptr || !hero0->IsLeader() || !hero1->IsLeader()) return;
  bool apart = false;
  if (CKDetectorBase* first = FirstInsideZone(m_FirstZones)) {
    // Unless m_u8HeroCheck is 1, h1 and h0 are both false and two occupied zones are enough for
    // apart. With 1, hero 1 in the first zone and hero 0 in the second give apart = false, while
    // either of them elsewhere gives true.
    const bool h1 = m_u8HeroCheck == 1 && SeparationHeroInZone(hero1, first);
    if (CKDetectorBase* second = FirstInsideZone(m_SecondZones)) {
      const bool h0 = h1 && SeparationHeroInZone(hero0, second);
      apart = !(h1 && h0);
    }
  }
  if (apart) {
    if (!m_u8Separated) SetSeparatedState(team, true);
    return;
  }
  if (m_u8Separated) SetSeparatedState(team, false);
}

// ---- pass manager ----------------------------------------------------------------------------------------------

std::int32_t CKHkZqPassManager::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  std::uint8_t count = 0;
  if (stream->ReadValue(&count) && ReadZoneList(stream, count, &m_Zones)) return 1;
  PC_LOG(Error, kZoneMecaLog, "pass manager: record ends early at %d", stream->Tell());
  // Drops a partly read list, so later zone questions answer false.
  m_Zones.clear();
  return 0;
}

void CKHkZqPassManager::ReleaseData() {
  Clear();
  m_Zones.clear();
  m_Zones.shrink_to_fit();
}

void CKHkZqPassManager::OnStart() {
  CKGrpHero* team = ZoneHeroTeam();
  // SetPassManager is called on the derived team type, so the team needs this second type check.
  if (team && team->IsKindOf(CKGrpZqHero::kTypeId)) static_cast<CKGrpZqHero*>(team)->SetPassManager(this);
}

// Uses the shapes alone, with no detection pass, so the detectors' states are neither read nor
// changed.
bool CKHkZqPassManager::IsPointInZone(const CKVector3& point) const {
  for (const CKDetectorBase* zone : m_Zones)
    if (IsInZoneShape(zone, point)) return true;
  return false;
}

bool CKHkZqPassManager::IsInZone(const CKHkHero* hero) const {
  const CKVector3* at = hero ? hero->GetPosition() : nullptr;
  return at != nullptr && IsPointInZone(*at);
}
