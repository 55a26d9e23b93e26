/*
 * Runs one arena round for two heroes. The record supplies the settings, PrepareStage clears the
 * run-time state, StartPlay sets the running flag, and Update then drives Step until End sets the
 * ended flag. Enemy reports arrive between frames' work and add points both to float score items
 * and to 16-bit display totals; End works out the winner again from the items. m_u16Flags ties the
 * parts together: it gates scoring, holds the totem's phase, marks who is out, and its hold flag
 * doubles as the test for a one-player game.
 */
#include "game/events/arena_event.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/enemies/enemy_group.h"
#include "game/events/fighter_body.h"
#include "game/events/record_io.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "physics/collision/collision_object.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kArenaLog = "events";

// Gives null for a null node or one of another kind, so optional record references can be passed
// in unchecked.
CSGLeaf* ArenaLeaf(CKBase* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr;
}
CSGMovable* ArenaMovable(CKBase* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

// Hiding is done by freezing the leaf; a node that is no leaf is left as it is.
void ShowArenaNode(CKBase* node, bool shown) {
  if (CSGLeaf* leaf = ArenaLeaf(node)) leaf->SetFrozen(!shown);
}

// A node taken from its parent and hung under `parent`, without rotation, at `offset`.
void HangArenaNode(CKBase* node, CKBase* parent, const CKVector3& offset) {
  CSGLeaf* leaf = ArenaLeaf(node);
  CSGBranch* branch = parent && parent->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(parent) : nullptr;
  // Without a usable leaf and branch nothing is moved, and a node is never hung under itself.
  if (leaf == nullptr || branch == nullptr || leaf == parent) return;
  // A node already under this parent stays there, which lets HangTotem run on activation and again
  // in PrepareStage.
  if (leaf->GetParent() != branch) {
    if (CSGBranch* old = leaf->GetParent()) old->RemoveChild(leaf);
    branch->AddChild(leaf);
  }
  // A leaf that cannot move is still hung, but gets no offset.
  if (CSGMovable* movable = ArenaMovable(node)) {
    movable->SetIdentity();
    game::PlaceNode(movable, offset);
  }
}

CKHkZqHero* ArenaZqHero(CKHkHero* hero) {
  return hero && hero->IsKindOf(CKHkZqHero::kTypeId) ? static_cast<CKHkZqHero*>(hero) : nullptr;
}

}  // namespace

// ---- record ----------------------------------------------------------------------------------------------------

template <class Io>
static bool ArenaRecordFields(Io& io, CKHkZendraGameArena& a, std::uint32_t mode) {
  // Load and Save both go through this one list, so its order is the record's layout: moving a
  // line changes both. The chained `ok` stops at the first failure, and no later field is touched.
  bool ok = io.Vec(a.m_vFloor) && io.Value(a.m_fTimeLimit) && io.Value(a.m_u8SpecialBonus) && io.Value(a.m_fReserved);
  for (float& d : a.m_afApproach) ok = ok && io.Value(d);
  ok = ok && io.Ref(a.m_pTotem) && io.Ref(a.m_pTotemCollision) && io.Ref(a.m_pTotemNode) && io.Ref(a.m_pTotemPart) &&
       io.Value(a.m_u8ComboStep) && io.Value(a.m_fComboTime);
  for (CKVector3& p : a.m_avSpawnPoints) ok = ok && io.Vec(p);
  ok = ok && io.Value(a.m_fTotemMean) && io.Value(a.m_fTotemSpread) && io.Value(a.m_fTotemStay) &&
       io.Vec(a.m_vCentre) && io.Value(a.m_fTotemMoveTime) && io.Value(a.m_fTotemDepth);
  for (std::uint16_t& v : a.m_au16HitValues) ok = ok && io.Value(v);
  // Stored choice by choice, with the difficulties side by side inside each row.
  for (auto& row : a.m_au8AttackWeights)
    for (std::uint8_t& w : row) ok = ok && io.Value(w);
  for (auto& row : a.m_au8CarryWeights)
    for (std::uint8_t& w : row) ok = ok && io.Value(w);
  for (arena::Chances& c : a.m_aChances)
    ok = ok && io.Value(c.m_u8Grab) && io.Value(c.m_u8SecondStrike) && io.Value(c.m_fThrowReach) &&
         io.Value(c.m_u8Totem) && io.Value(c.m_u8Aim) && io.Value(c.m_u8ThrowNear) && io.Value(c.m_fDelayBase) &&
         io.Value(c.m_fDelaySpread);
  ok = ok && io.Lists(a.m_aLists, CKHkZendraGameArena::kLists, mode) && io.Ref(a.m_pCommentary) &&
       io.Value(a.m_u16LeadStep);
  return ok;
}

// Returns 1 on success and 0 on failure. In modes other than kModeLevel only the base class's part
// is read and the arena fields keep their values.
std::int32_t CKHkZendraGameArena::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  events::RecordReader reader{stream, "arena"};
  if (!ArenaRecordFields(reader, *this, mode)) {
    PC_LOG(Error, kArenaLog, "arena: record ends early at %d", stream->Tell());
    return 0;
  }
  // A record without a totem is valid: PrepareStage then sets no waiting flag and StepTotem
  // returns at once.
  if (m_pTotem == nullptr) PC_LOG(Info, kArenaLog, "arena: no totem in the record; the totem is skipped");
  return 1;
}

std::int32_t CKHkZendraGameArena::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  events::RecordWriter writer{stream, "arena"};
  return ArenaRecordFields(writer, *this, mode) ? 1 : 0;
}

// ---- life --------------------------------------------------------------------------------------------------------

bool CKHkZendraGameArena::FreeEvent() const {
  const CKZqGameManager* manager = GameManager();
  return manager && (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
}

// The null test must come first: an empty competitor slot is also null, and a report without a
// hero would otherwise match it.
std::int32_t CKHkZendraGameArena::PlayerOf(const CKObject* hero) const {
  if (hero == nullptr) return -1;
  if (hero == m_apHeroes[0]) return 0;
  if (hero == m_apHeroes[1]) return 1;
  return -1;
}

// The start places are taken from where the heroes stand at this moment, so a call made later in a
// round overwrites them.
void CKHkZendraGameArena::SetUpCompetitors() {
  if (!TakeFighters(m_apHeroes)) return;
  for (std::uint32_t p = 0; p < 2; ++p) {
    if (m_apHeroes[p] == nullptr) continue;
    m_aStarts[p].m_vPosition = *m_apHeroes[p]->GetPosition();
    m_aStarts[p].m_vDirection = *m_apHeroes[p]->GetFacingDirection();
  }
}

void CKHkZendraGameArena::Activate() {
  CKHkZendraGame::Activate();
  HangTotem();
  SetUpCompetitors();
}

void CKHkZendraGameArena::HangTotem() {
  // A totem object that is no hook yields no node, and only the totem part is then hung.
  const CKHook* totem = m_pTotem && m_pTotem->IsKindOf(CKHook::kTypeId) ? static_cast<CKHook*>(m_pTotem) : nullptr;
  if (m_pTotem) {
    HangArenaNode(totem ? totem->m_pNode : nullptr, m_pTotemNode, kTotemObjectOffset);
    HangArenaNode(m_pTotemPart, m_pTotemNode, kTotemPartOffset);
    // The part must be shown here, because ShowTotemNode later switches only the parent node and
    // the collision.
    ShowArenaNode(m_pTotemPart, true);
    ShowArenaNode(m_pTotemNode, false);
  } else {
    ShowArenaNode(m_pTotemNode, false);
    ShowArenaNode(m_pTotemPart, false);
  }
  if (m_pTotemCollision) m_pTotemCollision->SetActive(false);
}

void CKHkZendraGameArena::Deactivate() {
  CKHkZendraGame::Deactivate();
  EnemiesInPlay(false);
  ReleaseFighters(m_apHeroes);
  if (CKZqGameManager* manager = GameManager())
    for (std::uint32_t p = 0; p < 2; ++p) {
      manager->HudPlayPlayerPanelClip2(p);
      manager->HudPlayPlayerPanelClip(p);
    }
  // With the running flag gone, Step does nothing and ScoreBlow rejects hits.
  m_u16Flags &= ~kFlagRunning;
}

void CKHkZendraGameArena::OnStart() {
  CKHkZendraGame::OnStart();
  m_u16Flags &= ~kFlagRunning;
}

void CKHkZendraGameArena::OnAfterRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  // The ended and out flags are left for PrepareStage, which clears the whole word.
  m_u16Flags &= ~(kFlagRunning | kFlagHoldsHero);
  EnemiesInPlay(false);
  for (std::uint32_t p = 0; p < 2; ++p)
    if (m_apHeroes[p]) m_apHeroes[p]->PlaceAt(m_aStarts[p].m_vPosition, m_aStarts[p].m_vDirection);
  HideTotem();
  // The competitors again: their stored places are kept.
  const StartPlace starts[2] = {m_aStarts[0], m_aStarts[1]};
  // This call writes the heroes' present positions into m_aStarts, hence the copy taken before it
  // and the write-back after it.
  SetUpCompetitors();
  m_aStarts[0] = starts[0];
  m_aStarts[1] = starts[1];
}

void CKHkZendraGameArena::HideTotem() {
  ShowArenaNode(m_pTotemNode, false);
  if (m_pTotemCollision) m_pTotemCollision->SetActive(false);
}

// ---- protocol ----------------------------------------------------------------------------------------------------

void CKHkZendraGameArena::PrepareStage(float* target) {
  (void)target;
  // The stage being played runs even when its owner sector was never announced (an arena placed
  // in a level shared with other play): it is switched on as that sector's announcement would.
  m_u32Flags &= ~kLifeOwnerOff;
  HangTotem();  // as the activation would have, which that sector's announcement gives
  HideTotem();
  // Heroes already taken are kept along with their stored start places; only a missing one causes
  // a new set-up.
  if (m_apHeroes[0] == nullptr || m_apHeroes[1] == nullptr) SetUpCompetitors();
  // Both heroes are required: the rest of this method uses them without null tests.
  if (m_apHeroes[0] == nullptr || m_apHeroes[1] == nullptr) {
    EndStageLost("no competitor heroes");
    return;
  }
  // An arena sharing its level with other play puts the heroes on its platform, round its node.
  if (StartPlacesAtNode(m_aStarts)) {
    // A follower put there waits on its place instead of walking back to where it was going.
    for (std::uint32_t p = 0; p < 2; ++p) {
      m_apHeroes[p]->PlaceAt(m_aStarts[p].m_vPosition, m_aStarts[p].m_vDirection);
      m_apHeroes[p]->ResetFollowState(true);
    }
    PC_LOG(Info, kArenaLog, "arena: the heroes stand on the arena at (%.1f, %.1f, %.1f) and (%.1f, %.1f, %.1f)",
           static_cast<double>(m_aStarts[0].m_vPosition.x), static_cast<double>(m_aStarts[0].m_vPosition.y),
           static_cast<double>(m_aStarts[0].m_vPosition.z), static_cast<double>(m_aStarts[1].m_vPosition.x),
           static_cast<double>(m_aStarts[1].m_vPosition.y), static_cast<double>(m_aStarts[1].m_vPosition.z));
  }
  CKZqGameManager* manager = GameManager();
  m_u8Difficulty = manager ? manager->m_u8ZendraMode : 0;  // the difficulty the players chose
  // The difficulty indexes m_aChances and the weight columns, so a larger mode is cut to the last
  // valid index.
  if (m_u8Difficulty >= arena::kDifficulties) m_u8Difficulty = arena::kDifficulties - 1;
  for (auto& row : m_afItems) std::fill(std::begin(row), std::end(row), 0.0f);
  m_afComboTimer[0] = m_afComboTimer[1] = 0.0f;
  // Being out depends on height alone (StepFalls), not on damage taken.
  for (CKHkHero* hero : m_apHeroes) hero->SetInvulnerable(true);
  // Clears what an earlier round left, including ended and out. It has to come before the waiting
  // flag is set below.
  m_u16Flags = 0;
  m_au8Combo[0] = m_au8Combo[1] = 1;
  // The first rise is timed like the later ones: with mean 10 and spread 4 the wait lies between 6
  // and 14 seconds.
  m_fTotemTimer = arena::TotemDelay(m_fTotemMean, m_fTotemSpread, arena::DrawFraction());
  if (m_pTotem) m_u16Flags |= kFlagTotemWaiting;
  // -1 stands for no commentary, which CommentaryIdle counts as finished.
  m_i32Commentary = -1;
  m_i32LeadMark = 0;
  if (manager) {
    manager->HudStartEvent(this);
    for (std::uint32_t p = 0; p < 2; ++p) manager->HudShowPlayerScore(p, 1);
  }
  m_au16Totals[0] = m_au16Totals[1] = 0;
  if (CKGrpHero* team = HeroTeam()) {
    team->SetSwitchLock(true);
    team->SelectHeroNode(static_cast<std::int8_t>(m_apHeroes[1]->GetTeamIndex()));
  }
  m_Fighter.Reset();
}

void CKHkZendraGameArena::EnemiesInPlay(bool inPlay) {
  const CKZqGameManager* manager = GameManager();
  CKBase* group = manager ? manager->m_apGroups[0] : nullptr;
  // Without an enemy group in slot 0 the call does nothing, and the round goes on.
  if (group == nullptr || !group->IsKindOf(CKGrpZqEnemy::kTypeId)) return;
  if (inPlay)
    static_cast<CKGrpZqEnemy*>(group)->EnterArena(this);
  else
    static_cast<CKGrpZqEnemy*>(group)->LeaveArena();
}

void CKHkZendraGameArena::StartPlay() {
  m_u16Flags |= kFlagRunning;
  EnemiesInPlay(true);
  ReleaseTeam();
  // May fail, for instance when a player leads this hero; StepFighter tries again on later frames.
  TryTakePlayer2();
  if (CKZqGameManager* manager = GameManager()) manager->HudStartCountdown(m_fTimeLimit);
  FireList(kListStart);
}

// Dropping the hold makes OnePlayer false, so from here the round is scored as a two-player game
// unless StepFighter manages to take the hero again.
std::int32_t CKHkZendraGameArena::OnHeroTakenBack(CKHkHero* hero) {
  (void)hero;
  LetPlayer2Go();
  if (CKGrpHero* team = HeroTeam()) team->SetSwitchLock(false);
  return 0;
}

bool CKHkZendraGameArena::TryTakePlayer2() {
  CKHkHero* hero = m_apHeroes[1];
  // Refuses a hero who is already held, disabled or the leader.
  if (hero == nullptr || (m_u16Flags & kFlagHoldsHero) || hero->IsDisabled() || hero->IsLeader()) return false;
  constexpr std::uint32_t kHeldByEvent = 3;
  // Nothing is changed before the attachment succeeds, so a refusal leaves the lock, the flags and
  // the fighter as they were.
  if (!hero->CanAttachTo(this, kHeldByEvent) || !hero->AttachToObject(this, kHeldByEvent)) return false;
  if (CKGrpHero* team = HeroTeam()) team->SetSwitchLock(true);
  hero->SetObjectSteersHero(true);
  hero->SetObjectCommandsAttacks(true);
  m_u16Flags |= kFlagHoldsHero;
  // The fighter must not carry over a target or choice from before the hero was taken.
  m_Fighter.Reset();
  PC_LOG(Info, kArenaLog, "arena: the computer fights for player 2");
  return true;
}

void CKHkZendraGameArena::LetPlayer2Go() {
  CKHkHero* hero = m_apHeroes[1];
  // Detaches only from this event; an attachment to another object is left alone. The flag is
  // cleared in both cases.
  if (hero && hero->GetAttachedObject() == this) hero->DetachFromObject();
  m_u16Flags &= ~kFlagHoldsHero;
}

float CKHkZendraGameArena::GetScoreItem(std::uint8_t player, std::uint8_t item) {
  // The two rows are handed over as one flat run of floats, with the row length beside it.
  return ScoreItemOf(&m_afItems[0][0], arena::kItems, player, item);
}

bool CKHkZendraGameArena::IsEndSequenceDone() { return CommentaryIdle(m_i32Commentary); }

// ---- reports ---------------------------------------------------------------------------------------------------------

std::uint32_t CKHkZendraGameArena::Weight(std::uint8_t item) {
  const CKZqGameManager* manager = GameManager();
  // Only the low 16 bits of the weight count. Without a manager the weight is 0: items still grow,
  // totals do not.
  return manager ? (manager->GetEventWeight(EventIndex(), item) & 0xFFFFu) : 0;
}

void CKHkZendraGameArena::ShowTotal(std::uint8_t player) {
  if (CKZqGameManager* manager = GameManager()) manager->HudSetPlayerScore(player, m_au16Totals[player], 1);
}

void CKHkZendraGameArena::RegisterKill(CKObject* hero, std::uint32_t kind) {
  const std::int32_t p = PlayerOf(hero);
  // Unlike ScoreBlow, this does not ask for the running flag, only that the round has not ended.
  if ((m_u16Flags & kFlagEnded) || p < 0) return;
  const std::uint8_t item = kind == 1 ? 2 : 1;
  // The item holds a plain count of kills; the weight goes into the total alone. The combo has no
  // effect on kills.
  m_afItems[p][item] += 1.0f;
  m_au16Totals[p] = arena::AddToTotal(m_au16Totals[p], Weight(item), 1);
  ShowTotal(static_cast<std::uint8_t>(p));
}

void CKHkZendraGameArena::ScoreBlow(CKObject* hero, std::uint32_t blowKind, bool special) {
  const std::int32_t p = PlayerOf(hero);
  if (!(m_u16Flags & kFlagRunning) || (m_u16Flags & kFlagEnded) || p < 0) return;
  const std::int32_t item = arena::HitItem(blowKind);
  // This also protects the table access below, since HitItem accepts no kind above 26.
  if (item < 0) return;
  // The bonus is added to the multiplier, not to the hit value. With combo 3, bonus 2 and hit
  // value 10, the item grows by (3 + 2) * 10 = 50 and the total by 50 times the item's weight.
  const std::uint32_t m = m_au8Combo[p] + (special ? m_u8SpecialBonus : 0u);
  const std::uint32_t value = m_au16HitValues[blowKind];
  m_afItems[p][item] += static_cast<float>(m * value);
  m_au16Totals[p] = arena::AddToTotal(m_au16Totals[p], Weight(static_cast<std::uint8_t>(item)), value * m);
  ShowTotal(static_cast<std::uint8_t>(p));
}

void CKHkZendraGameArena::AddComboHit(CKObject* hero) {
  const std::int32_t p = PlayerOf(hero);
  // Only a competitor gains combo, but the totem below reacts to whoever strikes it.
  if (!(m_u16Flags & kFlagEnded) && p >= 0) {
    m_au8Combo[p] = arena::ComboAfterStrike(m_au8Combo[p], m_u8ComboStep);
    // Every strike restarts the full combo time instead of adding to what is left.
    m_afComboTimer[p] = m_fComboTime;
    if (CKZqGameManager* manager = GameManager()) manager->HudShowHitCount(static_cast<std::uint32_t>(p), m_au8Combo[p]);
    PC_LOG(Info, kArenaLog, "arena: player %d strikes the totem: combo x %u", p + 1, static_cast<unsigned>(m_au8Combo[p]));
  }
  if (m_pTotem == nullptr) return;
  // A strike cuts the rise or the stay short and gives the sinking its full move time. Rising must
  // be cleared as well, because StepTotem tests it before sinking.
  m_fTotemTimer = m_fTotemMoveTime;
  m_u16Flags = static_cast<std::uint16_t>((m_u16Flags | kFlagTotemSinking) & ~kFlagTotemRising);
  PC_LOG(Debug, kArenaLog, "arena: the totem is struck");
}

// ---- the frame -------------------------------------------------------------------------------------------------------

void CKHkZendraGameArena::Update(CKClock* frame) {
  CKHkZendraGame::Update(frame);
  // StepFighter needs the frame to build the hero's body, so it is stored before Step runs.
  m_pFrame = frame;
  if (frame) Step(frame->GetStep(0));
}

void CKHkZendraGameArena::Step(float dt) {
  if (!(m_u16Flags & kFlagRunning) || (m_u16Flags & kFlagEnded)) return;
  // Falls are found at the end of a frame, so this catches the second one on the next frame. A
  // one-player game has already ended in Fall when player 1 drops.
  if ((m_u16Flags & kFlagPlayer1Out) && (m_u16Flags & kFlagPlayer2Out)) {
    FireList(kListBothOut);
    End();
    return;
  }
  StepLead();
  StepFighter(dt);
  StepTotem(dt);
  StepCombos(dt);
  StepFalls();
}

void CKHkZendraGameArena::StepLead() {
  if (m_u16LeadStep == 0) return;  // no lead commentaries (every frame would be one)
  const std::int32_t d = static_cast<std::int32_t>(m_au16Totals[0]) - static_cast<std::int32_t>(m_au16Totals[1]);
  // The mark follows the score difference in whole steps. With step 100, mark 0 and totals 250 and
  // 140, the difference of 110 sets off a commentary and the mark goes to 100; the next comes at
  // 200 or more, or at 0 or less.
  if (std::abs(d - m_i32LeadMark) < m_u16LeadStep) return;
  const std::uint8_t r = arena::DrawCoin() ? 1 : 0;
  const bool toss = arena::DrawCoin();
  // Must come before the mark moves, since the choice compares the difference with the old mark.
  Launch(arena::LeadCommentary(d, m_i32LeadMark, OnePlayer(), FreeEvent(), r, toss));
  m_i32LeadMark = arena::MoveLeadMark(d, m_i32LeadMark, m_u16LeadStep);
}

void CKHkZendraGameArena::StepFighter(float dt) {
  CKHkHero* hero = m_apHeroes[1];
  if (hero == nullptr) return;
  // Tried on each frame without a hold, which lets the computer take over once the hero becomes
  // free.
  if (!(m_u16Flags & kFlagHoldsHero) && !hero->IsDisabled()) TryTakePlayer2();
  if (!(m_u16Flags & kFlagHoldsHero) || (m_u16Flags & kFlagPlayer2Out)) return;
  CKHkZqHero* zq = ArenaZqHero(hero);
  if (zq == nullptr) return;
  events::FighterBody body(zq, m_pFrame);
  arena::FighterScene scene;
  std::uint8_t attack[arena::kAttackChoices], carry[arena::kCarryChoices];
  // WeightedPick wants one weight per choice in a row, while the record keeps the difficulties
  // together, so the column for this difficulty is copied out. The scene points at these locals
  // and is good only for this one step.
  for (std::uint8_t c = 0; c < arena::kAttackChoices; ++c) attack[c] = m_au8AttackWeights[c][m_u8Difficulty];
  for (std::uint8_t c = 0; c < arena::kCarryChoices; ++c) carry[c] = m_au8CarryWeights[c][m_u8Difficulty];
  scene.m_pChances = &m_aChances[m_u8Difficulty];
  scene.m_pAttackWeights = attack;
  scene.m_pCarryWeights = carry;
  scene.m_pApproach = m_afApproach;
  if (m_apHeroes[0]) scene.m_vOtherHero = *m_apHeroes[0]->GetPosition();
  scene.m_vTotem = m_vTotemAt;
  // Not waiting is enough here, so this is also true while the totem rises or sinks; rising is
  // passed separately.
  scene.m_bTotemUp = m_pTotem != nullptr && !(m_u16Flags & kFlagTotemWaiting);
  scene.m_bTotemRising = (m_u16Flags & kFlagTotemRising) != 0;
  if (const CKZqGameManager* manager = GameManager()) scene.m_bPlayerValueFull = manager->GetPlayerValue() >= 1;
  const std::uint8_t before = m_Fighter.m_u8State;
  m_Fighter.Step(body, scene, dt);
  if (m_Fighter.m_u8State != before)
    PC_LOG(Debug, kArenaLog, "arena: fighter state %u", static_cast<unsigned>(m_Fighter.m_u8State));
}

void CKHkZendraGameArena::PlaceTotem() {
  CSGMovable* node = ArenaMovable(m_pTotemNode);
  if (node == nullptr) return;
  // The spawn point gives only x and z; the height comes from the totem's own movement.
  game::PlaceNode(node, CKVector3{m_vTotemAt.x, m_fTotemHeight, m_vTotemAt.z});
}

void CKHkZendraGameArena::ShowTotemNode(bool shown) {
  ShowArenaNode(m_pTotemNode, shown);
  if (m_pTotemCollision) m_pTotemCollision->SetActive(shown);
}

// Moves the totem through waiting, rising, staying and sinking, then back to waiting. Staying has
// no flag of its own: it is the case where none of the other three is set. One timer serves all
// four phases and is reloaded at each change.
void CKHkZendraGameArena::StepTotem(float dt) {
  if (m_pTotem == nullptr) return;
  // Height covered in this frame: with dt 0.02, move time 2 and depth 10 it is 0.1. A move time of
  // 0 gives the whole depth at once and avoids the division.
  const float rate = m_fTotemMoveTime > 0.0f ? dt / m_fTotemMoveTime * m_fTotemDepth : m_fTotemDepth;
  const float top = m_vCentre.y;
  if (m_u16Flags & kFlagTotemWaiting) {
    ShowTotemNode(false);
    m_fTotemTimer -= dt;
    if (m_fTotemTimer > 0.0f) return;
    // Used when there is no camera service: a view from the origin along z.
    CKVector3 eye{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    if (const CKSrvCamera* cameras = CKSrvCamera::Get()) {
      eye = cameras->m_vShownEye;
      forward = cameras->m_vShownAt;
    }
    const std::uint8_t point = arena::ChooseSpawnPoint(m_avSpawnPoints, m_vCentre, eye, forward);
    m_vTotemAt = m_avSpawnPoints[point];
    // Starts one full depth below the centre's height, so the rise ends level with the centre.
    m_fTotemHeight = top - m_fTotemDepth;
    if (CSGMovable* node = ArenaMovable(m_pTotemNode)) {
      const CKVector3 facing = game::HorizontalDirection(vec3::Sub(m_vCentre, m_vTotemAt));
      const CKVector3 up = game::kAxisY;
      // A point directly above or below the centre gives no horizontal direction, and the old
      // orientation is kept.
      if (facing.x != 0.0f || facing.z != 0.0f) node->OrientAtUp(&facing, &up);
    }
    // Placed before it is shown, so it does not appear for a moment where it last sank.
    PlaceTotem();
    m_fTotemTimer = m_fTotemMoveTime;
    m_u16Flags = static_cast<std::uint16_t>((m_u16Flags & ~kFlagTotemWaiting) | kFlagTotemRising);
    ShowTotemNode(true);
    PC_LOG(Debug, kArenaLog, "arena: the totem rises at point %u", static_cast<unsigned>(point));
    return;
  }
  m_fTotemTimer -= dt;
  if (m_u16Flags & kFlagTotemRising) {
    m_fTotemHeight = std::min(m_fTotemHeight + rate, top);
    // The timer ends the phase, not the height; setting the height to the top removes what
    // rounding left over.
    if (m_fTotemTimer <= 0.0f) {
      m_fTotemHeight = top;
      m_fTotemTimer = m_fTotemStay;
      m_u16Flags &= ~kFlagTotemRising;
    }
  } else if (m_u16Flags & kFlagTotemSinking) {
    // No lower limit is needed, as the waiting phase hides the node on the next frame.
    m_fTotemHeight -= rate;
    if (m_fTotemTimer <= 0.0f) {
      m_fTotemTimer = arena::TotemDelay(m_fTotemMean, m_fTotemSpread, arena::DrawFraction());
      m_u16Flags = static_cast<std::uint16_t>((m_u16Flags & ~kFlagTotemSinking) | kFlagTotemWaiting);
    }
  } else if (m_fTotemTimer <= 0.0f) {
    // The stay has run out without a strike, so the totem sinks by itself.
    m_fTotemTimer = m_fTotemMoveTime;
    m_u16Flags |= kFlagTotemSinking;
  }
  PlaceTotem();
}

void CKHkZendraGameArena::StepCombos(float dt) {
  CKZqGameManager* manager = GameManager();
  for (std::uint8_t p = 0; p < 2; ++p) {
    // Keeps falling below zero between strikes; the test on the multiplier is what makes the reset
    // happen once.
    m_afComboTimer[p] -= dt;
    // The combo runs out once: the multiplier back to 1 and the panel's clip.
    if (m_afComboTimer[p] < 0.0f && m_au8Combo[p] != 1) {
      m_au8Combo[p] = 1;
      if (manager) manager->HudPlayPlayerPanelClip(p);
    }
  }
}

void CKHkZendraGameArena::StepFalls() {
  // The ended flag is tested again for player 2, because player 1's fall can end the round inside
  // this loop.
  for (std::uint8_t p = 0; p < 2 && !(m_u16Flags & kFlagEnded); ++p) {
    const std::uint16_t out = p == 0 ? kFlagPlayer1Out : kFlagPlayer2Out;
    CKHkHero* hero = m_apHeroes[p];
    // Standing exactly at the floor height counts as fallen. The out flag keeps Fall from running
    // twice for a hero.
    if (hero == nullptr || (m_u16Flags & out) || hero->GetPosition()->y > m_vFloor.y) continue;
    Fall(p);
  }
}

void CKHkZendraGameArena::Fall(std::uint8_t player) {
  CKZqGameManager* manager = GameManager();
  CKGrpHero* team = HeroTeam();
  // Set before anything else, since End reads it to decide who gets the full time.
  m_u16Flags |= player == 0 ? kFlagPlayer1Out : kFlagPlayer2Out;
  FireList(player == 0 ? kListPlayer1Out : kListPlayer2Out);
  PC_LOG(Info, kArenaLog, "arena: player %u falls", player + 1u);
  if (player == 0) {
    if (!(m_u16Flags & kFlagPlayer2Out) && team) {
      team->SelectHeroNode(-1);
      CKHkHero* other = m_apHeroes[1];
      // Player 2 is still in, so the camera goes over from the place of the fall to his hero.
      team->MoveCameraToHero(*m_apHeroes[0]->GetPosition(), *other->GetPosition(), other->m_pNode, false, false);
      team->SetFramingLock(true);
    }
  } else if (team) {
    team->SelectHeroNode(-1);
    team->SetFramingLock(true);
  }
  Launch(kCommentaryFall);
  // Against the computer, player 1's fall ends the round and costs him all his points. End puts
  // item 0 back, but gives no time because he is marked out.
  if (player == 0 && OnePlayer()) {
    std::fill(std::begin(m_afItems[0]), std::end(m_afItems[0]), 0.0f);
    m_au16Totals[0] = 0;
    End();
    return;
  }
  // The clock counts down: with a limit of 180 and 120 left he lasted 60 seconds. Without a
  // manager the result is 0.
  const std::uint16_t lasted = arena::LastedTime(m_fTimeLimit, manager ? manager->HudGetClock() : m_fTimeLimit);
  m_afItems[player][3] = lasted;
  m_au16Totals[player] = arena::AddToTotal(m_au16Totals[player], Weight(3), lasted);
  ShowTotal(player);
  // A negative timer makes the next StepCombos drop his multiplier to 1.
  m_afComboTimer[player] = -1.0f;
}

void CKHkZendraGameArena::End() {
  // The countdown, a fall and the both-out test can all lead here; only the first call counts.
  if (m_u16Flags & kFlagEnded) return;
  EnemiesInPlay(false);
  // Read now, because LetPlayer2Go further down clears the flag behind it.
  const bool onePlayer = OnePlayer();
  for (std::uint8_t p = 0; p < 2; ++p) {
    // Item 0 scores the chosen difficulty in a one-player game, so the lowest one adds nothing;
    // with two players both get 1.
    m_afItems[p][0] = onePlayer ? static_cast<float>(m_u8Difficulty) : 1.0f;
    const std::uint16_t out = p == 0 ? kFlagPlayer1Out : kFlagPlayer2Out;
    // Whoever is still standing gets the whole time limit; a fallen hero keeps the time stored by
    // Fall.
    if (!(m_u16Flags & out)) m_afItems[p][3] = m_fTimeLimit;
  }
  FireList(kListEnd);
  // Summed afresh in floats from the items, so the comparison does not depend on the 16-bit
  // totals, which can wrap.
  float totals[2] = {};
  for (std::uint8_t p = 0; p < 2; ++p)
    for (std::uint8_t i = 0; i < arena::kItems; ++i) totals[p] += m_afItems[p][i] * static_cast<float>(Weight(i));
  FireList(totals[1] < totals[0] ? kListPlayer1Ahead : totals[0] < totals[1] ? kListPlayer2Ahead : kListEqual);
  PC_LOG(Info, kArenaLog, "arena: totals %g %g", static_cast<double>(totals[0]), static_cast<double>(totals[1]));
  // A tie passes 0, the same as a lead for player 1.
  if (CKZqGameManager* manager = GameManager()) manager->HudShowEventEnd(totals[0] < totals[1] ? 1 : 0);
  // A fall commentary still playing is not cut off; the end commentary is then left out.
  if (CommentaryIdle(kCommentaryFall)) {
    const std::uint8_t r = arena::DrawCoin() ? 1 : 0;
    const bool toss = arena::DrawCoin();
    const bool bothOut = (m_u16Flags & kFlagPlayer1Out) && (m_u16Flags & kFlagPlayer2Out);
    const std::int32_t index =
        arena::EndCommentary(totals[0], totals[1], onePlayer, bothOut, FreeEvent(), r, toss, m_i32Commentary);
    if (index >= 0) Launch(index);
  }
  if (onePlayer) {
    LetPlayer2Go();
    if (m_apHeroes[1]) m_apHeroes[1]->ResetFollowState(true);
  }
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
  // From here on Step returns at once and reports no longer score.
  m_u16Flags |= kFlagEnded;
}

// ---- small helpers ---------------------------------------------------------------------------------------------------

void CKHkZendraGameArena::FireList(std::uint8_t list) {
  if (list < kLists) m_aLists[list].Fire(this);
}

void CKHkZendraGameArena::Launch(std::int32_t index) {
  // Remembered even when there is no launcher; IsEndSequenceDone and the end commentary look at
  // this index.
  m_i32Commentary = index;
  if (m_pCommentary && index >= 0) m_pCommentary->Launch(static_cast<std::uint32_t>(index));
}

bool CKHkZendraGameArena::CommentaryIdle(std::int32_t index) {
  // No commentary or no launcher counts as idle, so the end sequence does not wait for something
  // that cannot play.
  return index < 0 || m_pCommentary == nullptr || m_pCommentary->IsIdle(static_cast<std::uint32_t>(index));
}
