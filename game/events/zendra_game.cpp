/*
 * Turns numbered messages into calls on the event's own operations and supplies what those
 * operations share: picking the two competitors, placing or holding them, adding up scores and
 * telling the HUD how a stage ended. Nothing is cached: the game manager and the hero team are
 * looked up again on each call, so the helpers have to cope with either being absent. Preparing
 * takes the competitors, go releases the team, and time up leads to a report. The report of a
 * comparison is built from GetScoreItem and the manager's weights.
 */
#include "game/events/zendra_game.h"

#include "core/objects/yellow_pages.h"
#include "game/common/game_utils.h"
#include "game/events/event_tables.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kEventsLog = "events";
// A fighting event's start places round its node: how far either side, how far above.
constexpr float kStartPlaceSpread = 1.5f, kStartPlaceRise = 0.5f;

// EventIndex walks the manager's hook array with the event tables' count, so a larger count there
// would read past the array.
static_assert(events::kEventCount == CKZqGameManager::kEventCount);
// Stops at the first event whose counts differ. PlayerTotal takes its item count from the event
// tables and its weights from the manager under the same two indices, so both sides must agree on
// every row.
constexpr bool SameItemCounts() {
  for (std::uint32_t e = 0; e < events::kEventCount; ++e)
    if (events::kEventItemCounts[e] != CKZqGameManager::kEventRowWidths[e]) return false;
  return true;
}
static_assert(SameItemCounts(), "the record tables' rows are the events' items");
// Evaluated while compiling, so a class that is absent from the table breaks the build just as a
// wrong stride does.
static_assert(events::FindEventClass(8194)->m_u8Stride == 5 && events::FindEventClass(9218)->m_u8Stride == 6);

// Doubles as the filter of HandleMessage: a null name means the message is not part of the
// protocol. A new message needs a case here and one in the switch there.
const char* MessageName(std::uint16_t id) {
  switch (id) {
    case CKHkZendraGame::kMsgPrepare: return "prepare";
    case CKHkZendraGame::kMsgGo: return "go";
    case CKHkZendraGame::kMsgTimeUp: return "time up";
    case CKHkZendraGame::kMsgNextAttempt: return "next attempt";
    case CKHkZendraGame::kMsgHeroTakenBack: return "hero taken back";
    default: return nullptr;
  }
}

}  // namespace

// Answers 1 for a message it does not know and 0 for one it has handed on. Only the hero message
// can give another answer, either kAnswerNoHero or whatever the event returns.
std::int32_t CKHkZendraGame::HandleMessage(std::uint16_t messageId, void* payload) {
  const char* name = MessageName(messageId);
  if (name == nullptr) return 1;
  PC_LOG(Debug, kEventsLog, "event %u: 0x%X %s%s", EventIndex(), static_cast<unsigned>(messageId), name,
         payload == nullptr ? " (none)" : "");
  switch (messageId) {
    case kMsgPrepare:
      // A null payload is passed on as a null target, which the event must read as free-event
      // mode.
      PrepareStage(static_cast<float*>(payload));
      return 0;
    case kMsgGo:
      StartPlay();
      return 0;
    case kMsgTimeUp:
      OnTimeUp();
      return 0;
    case kMsgNextAttempt:
      StartNextAttempt();
      return 0;
    // The name check has let only known ids through, so this is the one left. An id added to
    // MessageName alone would also land here and have its payload taken for a hero.
    default:  // kMsgHeroTakenBack
      if (payload == nullptr) return kAnswerNoHero;
      return OnHeroTakenBack(static_cast<CKHkHero*>(payload));
  }
}

CKHkZendraGame::CompetitorChoice CKHkZendraGame::PickCompetitors(bool competitionTeam, bool freeEvent, bool twoPlayers,
                                                                 std::uint8_t heroPlayer1, std::uint8_t heroPlayer2) {
  CompetitorChoice choice{};
  // With heroes 3 and 5, two players and no free event, the competition team gives {3, 5, false};
  // any other team gives {0, 1, true}.
  choice.m_au8Heroes[0] = competitionTeam ? heroPlayer1 : 0;
  choice.m_au8Heroes[1] = competitionTeam ? heroPlayer2 : 1;
  choice.m_bTwoPlayers = (freeEvent || !competitionTeam) && twoPlayers;
  return choice;
}

// Items {2, 0.5} with weights {10, 4} give 20 + 2 = 22; a count of 0 gives 0.
float CKHkZendraGame::WeightedTotal(const float* items, const std::uint32_t* weights, std::uint32_t count) {
  float total = 0.0f;
  for (std::uint32_t i = 0; i < count; ++i) total += items[i] * static_cast<float>(weights[i]);
  return total;
}

float CKHkZendraGame::ScoreItemOf(const float* table, std::uint8_t stride, std::uint8_t player, std::uint8_t item) {
  if (table == nullptr || player >= events::kPlayers || item >= stride) return 0.0f;
  // Rows lie one after the other: with stride 5, item 2 of player 1 is entry 1 * 5 + 2 = 7.
  return table[player * stride + item];
}

CKZqGameManager* CKHkZendraGame::GameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

CKGrpHero* CKHkZendraGame::HeroTeam() {
  CKZqGameManager* manager = GameManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

std::uint32_t CKHkZendraGame::EventIndex() {
  const CKZqGameManager* manager = GameManager();
  if (manager == nullptr) return 0;
  // The hook's own slot is preferred to the manager's current index, which may name another event.
  // Without a manager the answer is 0, which is also a valid index.
  for (std::uint32_t e = 0; e < events::kEventCount; ++e)
    if (manager->m_apEventHooks[e] == this) return e;
  return manager->m_u8EventIndex;
}

bool CKHkZendraGame::ChooseCompetitors(const StartPlace places[2], CKHkHero* heroes[2], CompetitorChoice* choice) {
  // Cleared before any early return, so the caller never keeps heroes from an earlier stage.
  heroes[0] = heroes[1] = nullptr;
  CKZqGameManager* manager = GameManager();
  CKGrpHero* team = HeroTeam();
  // A team can only be found through the manager, so passing this test also proves the manager is
  // there for the lines below.
  if (team == nullptr) {
    PC_LOG(Warn, kEventsLog, "event %u: no hero team", EventIndex());
    return false;
  }
  CKBase* group = team;
  const bool competition = group->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<CKGrpZqHero*>(group)->IsCompetitionTeam();
  const bool freeEvent = (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
  *choice = PickCompetitors(competition, freeEvent, manager->m_u8TwoPlayers != 0, manager->m_u8HeroPlayer1,
                            manager->m_u8HeroPlayer2);
  // Both heroes are looked up before the team or a hero is changed, so a failure leaves them as
  // they were. The choice has been written by then.
  for (std::uint32_t p = 0; p < events::kPlayers; ++p) {
    heroes[p] = team->GetHero(choice->m_au8Heroes[p]);
    if (heroes[p] == nullptr) {
      PC_LOG(Warn, kEventsLog, "event %u: team has no hero %u for player %u", EventIndex(),
             static_cast<unsigned>(choice->m_au8Heroes[p]), p + 1);
      heroes[0] = heroes[1] = nullptr;
      return false;
    }
  }
  if (competition)
    static_cast<CKGrpZqHero*>(group)->SetCompetitors(choice->m_au8Heroes[0], choice->m_au8Heroes[1],
                                                     choice->m_bTwoPlayers);
  for (std::uint32_t p = 0; p < events::kPlayers; ++p) heroes[p]->PlaceAt(places[p].m_vPosition, places[p].m_vDirection);
  // Held only after the heroes stand on their places; ReleaseTeam lifts the hold.
  team->SetTeamOnHold(true);
  return true;
}

// Unlike ChooseCompetitors, a hero the team lacks is not a failure: the result is still true, and
// the caller must test each pointer.
bool CKHkZendraGame::TakeFighters(CKHkHero* heroes[2]) {
  heroes[0] = heroes[1] = nullptr;
  CKZqGameManager* manager = GameManager();
  CKGrpHero* team = HeroTeam();
  if (team == nullptr || manager == nullptr) {
    PC_LOG(Warn, kEventsLog, "event %u: no hero team", EventIndex());
    return false;
  }
  CKBase* group = team;
  auto* zq = group->IsKindOf(CKGrpZqHero::kTypeId) ? static_cast<CKGrpZqHero*>(group) : nullptr;
  const bool competition = zq != nullptr && zq->IsCompetitionTeam();
  const bool freeEvent = (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
  const CompetitorChoice choice = PickCompetitors(competition, freeEvent, manager->m_u8TwoPlayers != 0,
                                                  manager->m_u8HeroPlayer1, manager->m_u8HeroPlayer2);
  if (zq != nullptr) {
    // Set for either kind of CKGrpZqHero team, while competitors are set only in the competition
    // team. ReleaseFighters clears the flag again.
    zq->SetEventActionFlag(true);
    if (competition) zq->SetCompetitors(choice.m_au8Heroes[0], choice.m_au8Heroes[1], choice.m_bTwoPlayers);
  }
  team->SetTeamOnHold(true);
  for (std::uint32_t p = 0; p < events::kPlayers; ++p) heroes[p] = team->GetHero(choice.m_au8Heroes[p]);
  return true;
}

bool CKHkZendraGame::StartPlacesAtNode(StartPlace places[2]) const {
  const CSGMovable* node = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
  const GfxMatrix* matrix = node ? node->GetModellingMatrix() : nullptr;
  if (matrix == nullptr) return false;
  const CKVector3 centre{matrix->pos.x, matrix->pos.y + kStartPlaceRise, matrix->pos.z};
  // The height is dropped and the length restored, so a tilted or scaled node still gives the full
  // spread and level facing. With the node at (10, 0, 4) and its side axis along x, the players
  // stand at (8.5, 0.5, 4) and (11.5, 0.5, 4).
  const CKVector3 side = game::Normalized(CKVector3{matrix->right.x, 0.0f, matrix->right.z});
  const CKVector3 forward = game::Normalized(CKVector3{matrix->at.x, 0.0f, matrix->at.z});
  for (std::uint32_t p = 0; p < events::kPlayers; ++p) {
    const float along = p == 0 ? -kStartPlaceSpread : kStartPlaceSpread;
    places[p].m_vPosition = CKVector3{centre.x + side.x * along, centre.y, centre.z + side.z * along};
    places[p].m_vDirection = forward;
  }
  return true;
}

// Accepts null entries, which TakeFighters can leave, and frees the heroes even when the team is
// gone. The team's hold is a separate matter for ReleaseTeam.
void CKHkZendraGame::ReleaseFighters(CKHkHero* heroes[2]) {
  for (std::uint32_t p = 0; p < events::kPlayers; ++p)
    if (heroes[p] != nullptr) heroes[p]->SetInvulnerable(false);
  CKGrpHero* team = HeroTeam();
  if (team == nullptr) return;
  team->SelectHeroNode(-1);
  team->SetFramingLock(true);
  CKBase* group = team;
  if (group->IsKindOf(CKGrpZqHero::kTypeId)) static_cast<CKGrpZqHero*>(group)->SetEventActionFlag(false);
}

void CKHkZendraGame::ReleaseTeam() {
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(false);
}

float CKHkZendraGame::PlayerTotal(std::uint8_t player) {
  const CKZqGameManager* manager = GameManager();
  if (manager == nullptr) return 0.0f;
  const std::uint32_t event = EventIndex();
  const std::uint8_t count = events::ItemCountOf(event);
  // Sized for the widest event; ItemCountOf must never exceed kMaxStride, or the loop writes past
  // both arrays.
  float items[events::kMaxStride] = {};
  std::uint32_t weights[events::kMaxStride] = {};
  for (std::uint8_t i = 0; i < count; ++i) {
    items[i] = GetScoreItem(player, i);
    weights[i] = manager->GetEventWeight(event, i);
  }
  return WeightedTotal(items, weights, count);
}

bool CKHkZendraGame::ReportOutcome() {
  const float first = PlayerTotal(0), second = PlayerTotal(1);
  // Strictly below, so a tie of 12 to 12 counts as won by player 1 and reports 0.
  const bool failed = first < second;
  PC_LOG(Debug, kEventsLog, "event %u: totals %g and %g", EventIndex(), static_cast<double>(first),
         static_cast<double>(second));
  if (CKZqGameManager* manager = GameManager()) manager->HudShowEventEnd(failed ? 1 : 0);
  return failed;
}

void CKHkZendraGame::ReportTarget(bool missed) {
  if (CKZqGameManager* manager = GameManager()) manager->HudShowEventEnd(missed ? 1 : 0);
}

// Goes through ReportTarget, so the HUD is told of an end even though the stage never ran.
void CKHkZendraGame::EndStageLost(const char* why) {
  PC_LOG(Warn, kEventsLog, "event %u: %s: the stage ends as lost", EventIndex(), why);
  ReportTarget(true);
}
