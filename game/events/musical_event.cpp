/*
 * Runs a timed contest in which two competitors race through the same melody, note by note, and
 * scores it. PrepareStage resets the scores and places the fighters, StartPlay sets the clock and
 * the two activators going, and Step then watches each frame for falls and for the end of the
 * playback. Struck notes go out to the enemy group, and the activators answer through
 * OnCorrectNote, OnWrongNote and OnSequenceComplete, which fill the item table. While the second
 * hero is not a leader, the fight tries to attach him and lets m_Opponent play him. Every way of
 * finishing goes through End, which closes the items before it compares the totals.
 */
#include "game/events/musical_event.h"

#include <algorithm>
#include <cstdio>

#include "audio/sekens.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "game/events/fighter_body.h"
#include "game/events/record_io.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kMusicalLog = "events";

// One field list serves both the reader and the writer, so loading and saving cannot drift apart.
// The order of the calls is the record's layout: moving or inserting a field changes how existing
// records are read. After the first failure the && chain skips everything that follows.
template <class Io>
bool MusicalRecordFields(Io& io, CKHkZendraGameMusicalFight& m, std::uint32_t mode) {
  bool ok = io.Vec(m.m_vReference) && io.Value(m.m_fDuration) && io.Value(m.m_fUnused);
  for (CKVector3& p : m.m_avWander) ok = ok && io.Vec(p);
  for (musical::Level& l : m.m_aLevels)
    ok = ok && io.Value(l.m_u8Setback) && io.Value(l.m_u8Distraction) && io.Value(l.m_u8Error) &&
         io.Value(l.m_fFullBonusTime) && io.Value(l.m_fHesitation) && io.Value(l.m_u8LongAttack) &&
         io.Value(l.m_fDecisionDelay);
  ok = ok && io.Ref(m.m_apActivators[0]) && io.Ref(m.m_apActivators[1]) && io.Value(m.m_u16FullBonus) &&
       io.Lists(m.m_aLists, CKHkZendraGameMusicalFight::kLists, mode) && io.Ref(m.m_pCommentary);
  return ok;
}

}  // namespace

// ---- record ----------------------------------------------------------------------------------------------------

std::int32_t CKHkZendraGameMusicalFight::Load(CKStream* stream, std::uint32_t mode) {
  // The base class's part comes first in the stream. Modes other than kModeLevel carry nothing of
  // this class, so they succeed without reading further.
  if (CKHkZendraGame::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  events::RecordReader reader{stream, "musical"};
  if (!MusicalRecordFields(reader, *this, mode)) {
    PC_LOG(Error, kMusicalLog, "musical: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKHkZendraGameMusicalFight::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  events::RecordWriter writer{stream, "musical"};
  return MusicalRecordFields(writer, *this, mode) ? 1 : 0;
}

// The song condition is answered here with a getter, so the condition reads the song current at
// the time it asks. Other ids, other flags and a null request go on to the base class.
std::int32_t CKHkZendraGameMusicalFight::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag == 0 && request && request->m_u32ConditionId == kConditionSong) {
    request->BindIntGetter(this, static_cast<CKIntGetter>(&CKHkZendraGameMusicalFight::SongIndex));
    return 0;
  }
  return CKHkZendraGame::BindCondition(request, flag);
}

// Gives musical::kNoSong while no song has been chosen.
std::int32_t CKHkZendraGameMusicalFight::SongIndex(std::uint32_t argument) {
  (void)argument;
  return m_u8Song;
}

// ---- competitors -------------------------------------------------------------------------------------------------

bool CKHkZendraGameMusicalFight::FreeEvent() const {
  // Follows the manager's kGameCompetition bit; without a manager the answer is false.
  const CKZqGameManager* manager = GameManager();
  return manager && (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
}

// True when there is a second hero and he is not a leader. An empty second slot therefore counts
// as not one-player.
bool CKHkZendraGameMusicalFight::OnePlayer() const { return m_apHeroes[1] != nullptr && !m_apHeroes[1]->IsLeader(); }

std::int32_t CKHkZendraGameMusicalFight::CompetitorOf(const CKHkZqSoundActivator* activator) const {
  // A null activator must be turned away first, or it would match an empty slot and be taken for a
  // competitor.
  if (activator == nullptr) return -1;
  if (activator == m_apActivators[0]) return 0;
  if (activator == m_apActivators[1]) return 1;
  return -1;
}

void CKHkZendraGameMusicalFight::SetUpCompetitors() { TakeFighters(m_apHeroes); }

void CKHkZendraGameMusicalFight::PlaceCompetitors() {
  for (std::uint32_t p = 0; p < 2; ++p)
    if (m_apHeroes[p]) m_apHeroes[p]->PlaceAt(m_aStarts[p].m_vPosition, m_aStarts[p].m_vDirection);
}

// Picks the melody for both competitors from the first activator's list and readies the activators
// for it. False means there was no melody, and the activators are then left as they were.
bool CKHkZendraGameMusicalFight::ChooseSong() {
  // The song index is 8 bits wide, so the count is held at 255: a list of 300 melodies offers its
  // first 255.
  const std::uint8_t count =
      m_apActivators[0] ? static_cast<std::uint8_t>(std::min<std::size_t>(m_apActivators[0]->m_Melodies.size(), 255))
                        : 0;
  m_u8Song = musical::ChooseSong(count, m_u8Song);
  // Cleared before the check below, so a failed choice also leaves the fight neither started nor
  // completed.
  m_u16Flags &= ~(kFlagStarted | kFlagCompleted);
  if (m_u8Song == musical::kNoSong) {
    PC_LOG(Warn, kMusicalLog, "musical: competitor 1's activator holds no melody; the fight cannot start");
    return false;
  }
  CKZqGameManager* manager = GameManager();
  for (std::uint8_t p = 0; p < 2; ++p) {
    CKHkZqSoundActivator* activator = m_apActivators[p];
    if (activator == nullptr) continue;
    activator->m_u8Melody = m_u8Song;
    activator->m_fListenLimit = m_fDuration;
    activator->m_u8Hits = 0;
    if (manager) manager->HudShowPlayerScore(p, 1);
    ShowProgress(p);
  }
  return true;
}

void CKHkZendraGameMusicalFight::Activate() {
  CKHkZendraGame::Activate();
  for (CKHkZqSoundActivator* activator : m_apActivators) {
    if (activator == nullptr) continue;
    if (activator->m_pNode && activator->m_pNode->IsKindOf(CSGLeaf::kTypeId))
      static_cast<CSGLeaf*>(activator->m_pNode)->SetFrozen(true);
    // Stays at zero only if ChooseSong below finds no melody; otherwise it is replaced by the
    // fight's duration.
    activator->m_fListenLimit = 0.0f;
  }
  SetUpCompetitors();
  for (std::uint32_t p = 0; p < 2; ++p)
    if (m_apHeroes[p]) m_aStarts[p] = StartPlace{*m_apHeroes[p]->GetPosition(), *m_apHeroes[p]->GetFacingDirection()};
  // These places are provisional: PrepareStage takes them again at the first stage after an
  // activation.
  m_bStartsKept = false;
  ChooseSong();
}

void CKHkZendraGameMusicalFight::OnStart() {
  CKHkZendraGame::OnStart();
  m_u16Flags &= ~kFlagStarted;
}

void CKHkZendraGameMusicalFight::OnAfterRestart() {
  // A fight whose owner is off keeps its fighters and its song untouched through a restart.
  if (m_u32Flags & kLifeOwnerOff) return;
  SetUpCompetitors();
  PlaceCompetitors();
  ChooseSong();
}

void CKHkZendraGameMusicalFight::Deactivate() {
  CKHkZendraGame::Deactivate();
  // Leaving the arena also empties the enemy list, so no enemy pointers are kept past
  // deactivation.
  LeaveArena();
  ReleaseFighters(m_apHeroes);
}

// ---- protocol ----------------------------------------------------------------------------------------------------

void CKHkZendraGameMusicalFight::PrepareStage(float* target) {
  (void)target;
  // Played even when its owner sector was never announced, as the other stages are.
  m_u32Flags &= ~kLifeOwnerOff;
  // Its activators play with it, wherever they stand.
  for (CKHkZqSoundActivator* activator : m_apActivators)
    if (activator) activator->m_u32Flags &= ~kLifeOwnerOff;
  // Must come before the flags are zeroed and the heroes are looked up again, because it works on
  // the hero still held in the second slot.
  ReleaseCompetitor2();
  LeaveArena();
  if (m_apHeroes[0] == nullptr || m_apHeroes[1] == nullptr) SetUpCompetitors();
  if (m_apHeroes[0] == nullptr || m_apHeroes[1] == nullptr) {
    EndStageLost("no competitor heroes");
    return;
  }
  // A song already chosen by Activate or OnAfterRestart is kept; only a missing one is chosen
  // here.
  if (m_u8Song == musical::kNoSong && !ChooseSong()) {
    EndStageLost("no song to play");
    return;
  }
  // The heroes reach the level's start after the hooks' activation: the first stage takes the
  // places they stand on, and every later stage and restart puts them back there. A fight sharing
  // its level with other play puts them on its arena, round its node, at every stage.
  const bool atNode = StartPlacesAtNode(m_aStarts);
  if (!m_bStartsKept && !atNode)
    for (std::uint32_t p = 0; p < 2; ++p)
      m_aStarts[p] = StartPlace{*m_apHeroes[p]->GetPosition(), *m_apHeroes[p]->GetFacingDirection()};
  m_bStartsKept = true;
  // In a free event away from the node the heroes stay where they stand; in the other cases they
  // are put on their start places.
  if (atNode || !FreeEvent()) PlaceCompetitors();
  // A follower put on the arena waits there instead of walking back to where it was going.
  if (atNode)
    for (CKHkHero* hero : m_apHeroes) hero->ResetFollowState(true);
  for (CKHkHero* hero : m_apHeroes) hero->SetInvulnerable(true);
  // Drops the started, ended, completed and fallen bits of the previous stage together. A leftover
  // kFlagEnded would make Step and End return at once.
  m_u16Flags = 0;
  for (auto& row : m_afItems) std::fill(std::begin(row), std::end(row), 0.0f);
  m_au8Combo[0] = m_au8Combo[1] = 0;
  m_au8Best[0] = m_au8Best[1] = 0;
  m_u8Commentary = 0;
  if (CKGrpHero* team = HeroTeam()) {
    CKBase* group = team;
    if (group->IsKindOf(CKGrpZqHero::kTypeId)) static_cast<CKGrpZqHero*>(group)->SetEventActionFlag(true);
  }
  CKZqGameManager* manager = GameManager();
  // A sequence phase beyond the last level plays at the last level, which keeps the index inside
  // m_aLevels. Without a manager the first level is used.
  m_u8Level = manager ? std::min<std::uint8_t>(manager->m_u8SequencePhase, musical::kLevels - 1) : 0;
  m_Opponent.Reset();
  if (manager) manager->HudStartEvent(this);
  FireList(kListStarted);
}

void CKHkZendraGameMusicalFight::StartPlay() {
  m_u16Flags |= kFlagStarted;
  if (CKZqGameManager* manager = GameManager()) manager->HudStartCountdown(m_fDuration);
  // The group is entered with m_NoReports only if it has no arena yet. LeaveArena tests for that
  // same object, so an arena set by something else is neither replaced here nor left there.
  if (CKGrpZqEnemy* group = EnemyGroup(); group && group->m_pArena == nullptr) group->EnterArena(&m_NoReports);
  GatherEnemies();
  TryTakeCompetitor2();
  for (std::uint8_t p = 0; p < 2; ++p) {
    CKHkZqSoundActivator* activator = m_apActivators[p];
    if (activator == nullptr) continue;
    // Set before Start, so the activator begins with the setback of this stage's level.
    activator->m_u8Penalty = m_aLevels[m_u8Level].m_u8Setback;
    activator->Start(this, m_apHeroes[p]);
  }
  ReleaseTeam();
}

void CKHkZendraGameMusicalFight::OnTimeUp() {
  if (m_u16Flags & kFlagEnded) return;
  // Each best keeps the higher of its earlier value and the hits standing when time runs out, and
  // these bests decide the winner.
  for (std::uint8_t p = 0; p < 2; ++p)
    if (m_apActivators[p]) m_au8Best[p] = std::max(m_au8Best[p], m_apActivators[p]->m_u8Hits);
  const std::int32_t winner = musical::TimeUpWinner(m_au8Best[0], m_au8Best[1]);
  // A negative winner gives nobody the point in item 1.
  if (winner >= 0) m_afItems[winner][1] += 1.0f;
  End();
}

std::int32_t CKHkZendraGameMusicalFight::OnHeroTakenBack(CKHkHero* hero) {
  (void)hero;
  ReleaseCompetitor2();
  if (CKGrpHero* team = HeroTeam()) team->SetSwitchLock(false);
  return 0;
}

// Attaches the second hero to the fight and hands his steering and attacks to it. It refuses if he
// is already held, has become a leader, is disabled, or the melody is complete. StepOpponent calls
// it again on later frames while it fails, so a refusal must leave no state behind: the lock and
// the flags are set only after the attachment succeeds.
bool CKHkZendraGameMusicalFight::TryTakeCompetitor2() {
  CKHkHero* hero = m_apHeroes[1];
  if (hero == nullptr || (m_u16Flags & (kFlagComputer | kFlagCompleted)) || hero->IsDisabled() || hero->IsLeader())
    return false;
  constexpr std::uint32_t kHeldByEvent = 3;
  if (!hero->CanAttachTo(this, kHeldByEvent) || !hero->AttachToObject(this, kHeldByEvent)) return false;
  if (CKGrpHero* team = HeroTeam()) team->SetSwitchLock(true);
  GatherEnemies();
  // The hero's size plus one unit: a size of 0.5 gives a reach of 1.5.
  m_fAttackReach = hero->GetSizeValue() + 1.0f;
  hero->SetObjectSteersHero(true);
  hero->SetObjectCommandsAttacks(true);
  m_u16Flags |= kFlagComputer;
  // A move to his own position at speed 0 replaces whatever movement he had, so he stands still
  // until m_Opponent steers him.
  hero->StartObjectMove(*hero->GetPosition(), *hero->GetFacingDirection(), 0.0f, false, false);
  bool stuck = false;
  // m_pFrame is null until the first Update, so the move's first update is skipped if he is taken
  // earlier.
  if (m_pFrame) hero->UpdateObjectMove(m_pFrame, &stuck);
  hero->SetCommandedTarget(nullptr);
  m_Opponent.Reset();
  PC_LOG(Info, kMusicalLog, "musical: the computer plays competitor 2");
  return true;
}

void CKHkZendraGameMusicalFight::ReleaseCompetitor2() {
  CKHkHero* hero = m_apHeroes[1];
  // Detaches him only if this fight holds him; an attachment to another object is left alone. That
  // makes the call harmless when nobody was taken.
  if (hero && hero->GetAttachedObject() == this) hero->DetachFromObject();
  m_u16Flags &= ~kFlagComputer;
}

CKGrpZqEnemy* CKHkZendraGameMusicalFight::EnemyGroup() const {
  const CKZqGameManager* manager = GameManager();
  // Group slot 0 is checked for its type before the cast, so callers get null both for an empty
  // slot and for another kind of group.
  CKBase* group = manager ? manager->m_apGroups[0] : nullptr;
  return group && group->IsKindOf(CKGrpZqEnemy::kTypeId) ? static_cast<CKGrpZqEnemy*>(group) : nullptr;
}

void CKHkZendraGameMusicalFight::LeaveArena() {
  m_Enemies.clear();
  CKGrpZqEnemy* group = EnemyGroup();
  if (group && group->m_pArena == &m_NoReports) group->LeaveArena();
}

// Rebuilds the list from the group's active enemies and makes the fight their note listener, which
// is how OnNoteStruck gets called. Clearing first keeps a second call, as in StartPlay followed by
// TryTakeCompetitor2, from listing an enemy twice.
void CKHkZendraGameMusicalFight::GatherEnemies() {
  m_Enemies.clear();
  CKGrpZqEnemy* group = EnemyGroup();
  if (group == nullptr) return;
  for (std::uint32_t i = 0; i < group->GetActiveCount(); ++i) {
    CKHkEnemy* hook = group->GetActiveEnemy(i);
    if (hook == nullptr || !hook->IsKindOf(CKHkZqEnemy::kTypeId)) continue;
    auto* enemy = static_cast<CKHkZqEnemy*>(hook);
    enemy->m_pNoteListener = this;
    m_Enemies.push_back(enemy);
  }
}

float CKHkZendraGameMusicalFight::GetScoreItem(std::uint8_t player, std::uint8_t item) {
  // The table is passed flat with its row length, so m_afItems must remain one contiguous array of
  // kItems per competitor.
  return ScoreItemOf(&m_afItems[0][0], musical::kItems, player, item);
}

bool CKHkZendraGameMusicalFight::IsEndSequenceDone() {
  // Waits on the commentary launched last; with no commentary object the end sequence counts as
  // done at once.
  return m_pCommentary == nullptr || m_pCommentary->IsIdle(m_u8Commentary);
}

// ---- the activators ----------------------------------------------------------------------------------------------

void CKHkZendraGameMusicalFight::ShowProgress(std::uint8_t competitor) {
  const CKHkZqSoundActivator* activator = m_apActivators[competitor];
  if (activator == nullptr) return;
  // Three hits in a melody of twelve show as "3/12".
  std::snprintf(m_szText, sizeof m_szText, "%d/%d", activator->m_u8Hits, activator->GetLength());
  if (CKZqGameManager* manager = GameManager()) manager->HudSetPlayerText(competitor, m_szText, 1);
}

void CKHkZendraGameMusicalFight::OnCorrectNote(CKHkZqSoundActivator* activator) {
  const std::int32_t c = CompetitorOf(activator);
  if (c < 0) return;
  // The combo counts correct notes in a row, while item 2 counts all of them and is not reduced by
  // a mistake.
  ++m_au8Combo[c];
  m_afItems[c][2] += 1.0f;
  ShowProgress(static_cast<std::uint8_t>(c));
}

void CKHkZendraGameMusicalFight::OnWrongNote(CKHkZqSoundActivator* activator) {
  const std::int32_t c = CompetitorOf(activator);
  if (c < 0) return;
  // Item 3 keeps the longest run. With 5 stored, a run of 3 broken here leaves 5, and a run of 8
  // raises it to 8; the combo then restarts from zero.
  m_afItems[c][3] = std::max(m_afItems[c][3], static_cast<float>(m_au8Combo[c]));
  m_au8Combo[c] = 0;
  ShowProgress(static_cast<std::uint8_t>(c));
  // Spoken only when the first competitor has been set back to the very start in a one-player
  // fight.
  if (c == 0 && activator->m_u8Hits == 0 && OnePlayer()) Launch(musical::SetbackCommentary(FreeEvent()));
}

void CKHkZendraGameMusicalFight::OnSequenceComplete(CKHkZqSoundActivator* activator) {
  const std::int32_t c = CompetitorOf(activator);
  // Only the first completion counts: once one competitor has finished, a later one changes
  // neither the items nor the clock.
  if (c < 0 || (m_u16Flags & (kFlagEnded | kFlagCompleted))) return;
  if (CKHkZqSoundActivator* other = m_apActivators[1 - c]) other->HidePrompt();
  m_afItems[c][5] += 1.0f;
  m_afItems[c][1] += 1.0f;
  CKZqGameManager* manager = GameManager();
  // The clock is read for the bonus before HudStopClock is called further down.
  const float clock = manager ? manager->HudGetClock() : 0.0f;
  m_afItems[c][4] =
      musical::FinishBonus(m_fDuration, clock, m_aLevels[m_u8Level].m_fFullBonusTime, m_u16FullBonus);
  if (c == 0 && OnePlayer()) Launch(musical::CompleteCommentary(FreeEvent()));
  ReleaseCompetitor2();
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
  if (manager) manager->HudStopClock();
  // From here TryTakeCompetitor2 refuses, so the hero just released is not taken again while the
  // melody plays back. The fight itself ends later, in Step.
  m_u16Flags |= kFlagCompleted;
  FireList(kListPlayOver);
  PC_LOG(Info, kMusicalLog, "musical: competitor %d completes the sequence", c + 1);
}

// A struck note goes to the enemy group, whose activator slots hear it (each activator keeps its
// own player's hits): the fight hands nothing to an activator itself.
void CKHkZendraGameMusicalFight::OnNoteStruck(CKObject* hero, CKHkZqEnemy* enemy) {
  if (!(m_u16Flags & kFlagStarted) || (m_u16Flags & (kFlagEnded | kFlagCompleted))) return;
  if (CKGrpZqEnemy* group = EnemyGroup()) group->ReportNoteHit(enemy, hero);
}

// ---- the frame ---------------------------------------------------------------------------------------------------

void CKHkZendraGameMusicalFight::Update(CKClock* frame) {
  CKHkZendraGame::Update(frame);
  // Stored before Step, because steering the second hero needs the frame.
  m_pFrame = frame;
  if (frame) Step(frame->GetStep(0));
}

void CKHkZendraGameMusicalFight::Step(float dt) {
  if (!(m_u16Flags & kFlagStarted) || (m_u16Flags & kFlagEnded)) return;
  CKZqGameManager* manager = GameManager();
  const auto lasted = [&]() {
    const float clock = manager ? manager->HudGetClock() : 0.0f;
    return static_cast<float>(arena::LastedTime(m_fDuration, clock));
  };
  if (!((m_u16Flags & kFlagFell1) && (m_u16Flags & kFlagFell2))) {
    if (!(m_u16Flags & kFlagFell2)) StepOpponent(dt);
    CKHkHero* first = m_apHeroes[0];
    // A fall is a position at or below the reference height. The flag makes it count once, so the
    // recorded time is that of the first crossing.
    if (first && !(m_u16Flags & kFlagFell1) && first->GetPosition()->y <= m_vReference.y) {
      m_u16Flags |= kFlagFell1;
      if (CKGrpHero* team = HeroTeam()) team->SelectHeroNode(-1);
      if (m_u16Flags & kFlagComputer) {
        // Against the computer the first competitor's fall ends the fight at once: his items are
        // wiped, and the second gets the full duration and the win. Otherwise only the time he
        // lasted is noted, and play goes on until both have fallen or the fight ends another way.
        std::fill(std::begin(m_afItems[0]), std::end(m_afItems[0]), 0.0f);
        m_afItems[1][4] = m_fDuration;
        m_afItems[1][1] = 1.0f;
        End();
        return;
      }
      m_afItems[0][4] = lasted();
    }
    CKHkHero* second = m_apHeroes[1];
    if (second && !(m_u16Flags & kFlagFell2) && second->GetPosition()->y <= m_vReference.y) {
      m_u16Flags |= kFlagFell2;
      m_afItems[1][4] = lasted();
    }
  }
  if ((m_u16Flags & kFlagFell1) && (m_u16Flags & kFlagFell2)) {
    FireList(kListBothFell);
    End();
    return;
  }
  // The fight ends once the completed melody has been played back.
  const bool busy = (m_apActivators[0] && m_apActivators[0]->IsPlayingBack()) ||
                    (m_apActivators[1] && m_apActivators[1]->IsPlayingBack());
  if ((m_u16Flags & kFlagCompleted) && !busy) End();
}

void CKHkZendraGameMusicalFight::StepOpponent(float dt) {
  // Retried every frame, so the computer takes over as soon as the hero can be attached.
  if (!(m_u16Flags & kFlagComputer)) TryTakeCompetitor2();
  if (!(m_u16Flags & kFlagComputer)) return;
  CKHkZqSoundActivator* activator = m_apActivators[1];
  CKHkHero* hero = m_apHeroes[1];
  if (activator == nullptr || hero == nullptr || !hero->IsKindOf(CKHkZqHero::kTypeId)) return;
  if (!activator->IsRunning() || activator->IsPlayingBack()) {
    m_u16Flags &= ~kFlagPromptActive;
    return;
  }
  m_u16Flags |= kFlagPromptActive;
  events::FighterBody body(static_cast<CKHkZqHero*>(hero), m_pFrame);
  musical::OpponentScene scene;
  scene.m_pLevel = &m_aLevels[m_u8Level];
  // The hit count doubles as the index of the note wanted next: with 0 hits it asks for group 0,
  // after 3 hits for group 3.
  scene.m_u8Needed = activator->GetNoteGroup(activator->m_u8Hits);
  scene.m_pEnemies = &m_Enemies;
  scene.m_pWanderPoints = m_avWander;
  scene.m_fAttackReach = m_fAttackReach;
  m_Opponent.Step(body, scene, dt);
  // Sets or clears one flag to match the opponent's state, so a bit from an earlier frame does not
  // linger.
  const auto mirror = [this](std::uint16_t bit, bool on) { m_u16Flags = on ? (m_u16Flags | bit) : (m_u16Flags & ~bit); };
  mirror(kFlagAttackIssued, m_Opponent.m_bAttackIssued);
  mirror(kFlagDistracted, m_Opponent.m_bDistracted);
  mirror(kFlagWandering, m_Opponent.m_bWandering);
  mirror(kFlagLongAttack, m_Opponent.m_bLongAttack);
}

void CKHkZendraGameMusicalFight::End() {
  if (m_u16Flags & kFlagEnded) return;
  // Read once before anything is released, so the items and the commentary below rest on the same
  // answer.
  const bool onePlayer = OnePlayer();
  for (std::uint8_t p = 0; p < 2; ++p) {
    // Item 0 carries the level in a one-player fight, so level 0 yields 0 there; otherwise both
    // competitors get 1.
    m_afItems[p][0] = onePlayer ? static_cast<float>(m_u8Level) : 1.0f;
    // A run still unbroken at the end has not passed through OnWrongNote, so it is counted here.
    m_afItems[p][3] = std::max(m_afItems[p][3], static_cast<float>(m_au8Combo[p]));
  }
  // OnSequenceComplete has already done these three steps for a completed melody; repeating them
  // would fire the list twice.
  if (!(m_u16Flags & kFlagCompleted)) {
    FireList(kListPlayOver);
    ReleaseCompetitor2();
    if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
  }
  // Totals are taken only now, after items 0 and 3 have their final values.
  const float t1 = PlayerTotal(0), t2 = PlayerTotal(1);
  FireList(t2 < t1 ? kListPlayer1Ahead : t1 < t2 ? kListPlayer2Ahead : kListDraw);
  // A draw reaches the HUD as 0, the same value as a win for the first competitor; only the lists
  // tell the two apart.
  if (CKZqGameManager* manager = GameManager()) manager->HudShowEventEnd(t1 < t2 ? 1 : 0);
  std::uint8_t progress[2] = {};
  for (std::uint8_t p = 0; p < 2; ++p) {
    CKHkZqSoundActivator* activator = m_apActivators[p];
    if (activator == nullptr) continue;
    progress[p] = std::max(m_au8Best[p], activator->m_u8Hits);
    // The fight is over: the activator stops listening and leaves its slot.
    activator->m_u32Flags &= ~CKHkZqSoundActivator::kRunning;
    activator->Unregister();
    activator->HidePrompt();
  }
  if (onePlayer) {
    // A one-player fight speaks here only on a loss; a completed melody had its commentary in
    // OnSequenceComplete.
    if (t2 > t1) Launch(musical::LostCommentary(FreeEvent()));
  } else {
    Launch(1);
  }
  m_u16Flags |= kFlagEnded;
  LeaveArena();
  PC_LOG(Info, kMusicalLog, "musical: progress %u %u winner %d", progress[0], progress[1],
         t1 > t2 ? 1 : t2 > t1 ? 2 : 0);
}

void CKHkZendraGameMusicalFight::FireList(std::uint8_t list) {
  if (list < kLists) m_aLists[list].Fire(this);
}

void CKHkZendraGameMusicalFight::Launch(std::int32_t index) {
  if (index < 0) return;
  // A negative index means no commentary and leaves the last one in place. Otherwise the index is
  // remembered, since IsEndSequenceDone asks whether that commentary has finished.
  m_u8Commentary = static_cast<std::uint8_t>(index);
  if (m_pCommentary) m_pCommentary->Launch(m_u8Commentary);
}
