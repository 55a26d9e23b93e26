#pragma once
// CKHkZendraGame: the abstract base of the nine sports events (docs/events.md).
// An event is a mechanism hook placed in a level; the game manager keeps one per
// event index (its event hooks) and drives one stage of it with the event HUD
// centre through a message protocol:
//   0x955 prepare the stage (payload: the stage's points target, a float, or null
//         in free-event mode), 0x952 go, 0x953 time up, 0x954 the next attempt,
//   0x940 a hero taken back (a null hero answers 2 and changes nothing);
// every other message answers 1 here (the chariot race adds 0x956 and 0x957).
// The HUD and the record screens reach any event through three operations:
// GetScoreItem, GetRecordPlayer and IsEndSequenceDone. Each event gives its own
// rules through the protected protocol operations; the base holds the competitor
// choice and the outcome rule every event shares. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"

class CKGrpHero;
class CKHkHero;
class CKZqGameManager;

class CKHkZendraGame : public CKHkMeca {
  K_KIND(CKHkZendraGame, CKHkMeca, MakeTypeId(kFamilyHook, 148))
 public:
  static_assert(kTypeId == 9474);
  static constexpr std::uint16_t kMsgHeroTakenBack = 0x940;
  static constexpr std::uint16_t kMsgGo = 0x952;
  static constexpr std::uint16_t kMsgTimeUp = 0x953;
  static constexpr std::uint16_t kMsgNextAttempt = 0x954;
  static constexpr std::uint16_t kMsgPrepare = 0x955;
  // 0x940 without a hero.
  static constexpr std::int32_t kAnswerNoHero = 2;

  // ---- what the HUD and the record screens ask of any event ----
  // Item `item` of player 0 or 1 (0 for a player above 1 or an item at or beyond the event's stride).
  virtual float GetScoreItem(std::uint8_t player, std::uint8_t item) = 0;
  // The player whose items a record entry the event asked for takes.
  virtual std::uint8_t GetRecordPlayer() { return 0; }
  // Nothing more to say at the end (the HUD's end stage waits for it).
  virtual bool IsEndSequenceDone() { return true; }

  // The hook's record; the events read theirs after it.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override { return CKHook::Load(stream, mode); }
  std::int32_t Reset(std::uint32_t mode) override {
    CKHkMeca::Reset(mode);
    return 1;
  }
  // The protocol: each message (logged under "events" at debug level) handed to its operation.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  // ---- shared rules ----
  // Who plays: the hero indices and the two-player argument.
  struct CompetitorChoice {
    std::uint8_t m_au8Heroes[2];
    bool m_bTwoPlayers;
  };
  // In the competition team the game manager's heroes of players 1 and 2, else 0 and 1; the
  // two-player flag in free-event mode or outside the competition team, else false (the event
  // plays player 2).
  static CompetitorChoice PickCompetitors(bool competitionTeam, bool freeEvent, bool twoPlayers,
                                          std::uint8_t heroPlayer1, std::uint8_t heroPlayer2);
  // Sum over `count` items of item x weight.
  static float WeightedTotal(const float* items, const std::uint32_t* weights, std::uint32_t count);
  // Entry [player][item] of a table of two rows of `stride` items; 0 outside it.
  static float ScoreItemOf(const float* table, std::uint8_t stride, std::uint8_t player, std::uint8_t item);

 protected:
  // ---- the protocol, one operation a message ----
  virtual void PrepareStage(float* target) = 0;  // 0x955
  virtual void StartPlay() = 0;                  // 0x952
  virtual void OnTimeUp() = 0;                   // 0x953
  // 0x954: only events played in attempts act.
  virtual void StartNextAttempt() {}
  // 0x940 with a hero: the event lets its heroes go; its answer.
  virtual std::int32_t OnHeroTakenBack(CKHkHero* hero) {
    (void)hero;
    return 0;
  }

  // The game manager (null without one).
  static CKZqGameManager* GameManager();
  // The game manager's hero team (its group 1), or null.
  static CKGrpHero* HeroTeam();
  // This event's index among the manager's event hooks, else the manager's current event index.
  std::uint32_t EventIndex();

  struct StartPlace {
    CKVector3 m_vPosition;
    CKVector3 m_vDirection;
  };
  // The competitors taken from the manager's hero team: chosen (PickCompetitors), set as the
  // team's competitors, placed on their start places and the team put on hold until 0x952. False,
  // logged, without the manager, the team or either hero (the heroes are then null).
  bool ChooseCompetitors(const StartPlace places[2], CKHkHero* heroes[2], CompetitorChoice* choice);
  // The fighting events' competitors: chosen as ChooseCompetitors does, the team's event action
  // flag set and the team put on hold, the heroes left where they stand (a hero the team lacks
  // stays null). False, logged, without the hero team.
  bool TakeFighters(CKHkHero* heroes[2]);
  // The start places of a fighting event whose hook has a scene node (an arena in a level shared
  // with other play, where the heroes enter elsewhere): 1.5 either side of the node along its side
  // axis, player 1 on the left, 0.5 above it, both facing the node's forward axis. False, places
  // untouched, without a movable node.
  bool StartPlacesAtNode(StartPlace places[2]) const;
  // The fighters let go at the event's end: no longer invulnerable, the team's hero node and
  // framing given back, its event action flag cleared.
  void ReleaseFighters(CKHkHero* heroes[2]);
  // The hero team released (0x952).
  void ReleaseTeam();
  // Player p's total over the items of the event's index, weighted by GetEventWeight.
  float PlayerTotal(std::uint8_t player);
  // The end of a two-player comparison: HudShowEventEnd(player 1's total < player 2's); the flag.
  bool ReportOutcome();
  // The end of a stage against a target: HudShowEventEnd(missed).
  void ReportTarget(bool missed);
  // A stage that cannot be played (a missing reference): logged, and ended at once as lost.
  void EndStageLost(const char* why);
};
