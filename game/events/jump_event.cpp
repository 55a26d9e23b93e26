/*
 * Runs a jump event for one or two competitors, from reading its level record to handing the
 * heroes back. PrepareStage checks that what the event needs is there and StartEvent begins the
 * first attempt. Each frame Update calls Step, which feeds the input blocks to m_Attempt, then
 * plays the animation for the attempt's phase and moves the camera. The attempt calls back through
 * the sink methods near the end for sounds, prompts, markers and particles. Animation also steers
 * the flow: StepAnimation starts the run-up and calls EndAttempt, StepBounce ends a bounce, and
 * EndAttempt goes on to NextAttempt or Finish.
 */
#include "game/events/jump_event.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/common/game_utils.h"
#include "game/events/javelin_rules.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"
#include "gfx/world/anim.h"
#include "render/anim_controller.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kLog = "events";

bool ReadVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

// A result of at least 4 counts as a read reference; Load's icon check also reckons 4 bytes for
// one.
bool ReadRef(CKStream* stream, CKBase** field) { return stream->ReadObjectRef(field) >= 4; }

template <class T>
bool ReadTypedRef(CKStream* stream, T** field) {
  // The kind of the object is not checked here, so a typed field is only as good as the record.
  return stream->ReadObjectRef(field) >= 4;
}

// A hero drawn or hidden (its node's frozen flag, as the team hides the heroes not chosen).
void ShowHero(CKHkHero* hero, bool shown) {
  // Frozen is the opposite of shown. The kind check has to come before the cast, as the hero's
  // node may be of another kind.
  if (hero && hero->m_pNode && hero->m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(hero->m_pNode)->SetFrozen(!shown);
}

// A scene node of the record shown or hidden (null or another kind: nothing).
void ShowNode(CKBase* node, bool shown) {
  if (node && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(!shown);
}

void WriteJumpVector(CKStream* stream, const CKVector3& v) {
  stream->WriteValue(v.x);
  stream->WriteValue(v.y);
  stream->WriteValue(v.z);
}

void PlaceAt(CKBase* node, const CKVector3& at) {
  // A node that is null or cannot be moved is left alone, so callers may pass optional record
  // references straight in.
  if (node && node->IsKindOf(CSGMovable::kTypeId)) game::PlaceNode(static_cast<CSGMovable*>(node), at);
}

}  // namespace

CKHkZendraGameJump::~CKHkZendraGameJump() { ReleaseData(); }

void CKHkZendraGameJump::ReleaseData() {
  // The effects are the level's and may be gone already: forgotten, not handed back (Deactivate
  // hands them back while the level stands).
  m_pTakeOffNode = nullptr;
  // The lists and the count are reset together, because AfterLoad sizes m_apIconNodes from
  // m_u8IconCount.
  m_afBounceCurve.clear();
  for (auto& set : m_apIcons) set.clear();
  m_apIconNodes.clear();
  m_u8IconCount = 0;
}

// Reads the record field by field in the order Save writes it; a change to one needs the same
// change in the other. Once a read fails, ok stays false and the && chains skip the reads that
// follow, so the failure is reported once at the end. Returns 1 on success and 0 on failure;
// outside level mode there is nothing to read after the base part.
std::int32_t CKHkZendraGameJump::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  jump::Config& c = m_Config;
  bool ok = ReadRef(stream, &m_pAimMarker) && ReadRef(stream, &m_pArrow) && stream->ReadValue(&c.m_u8Attempts) &&
            stream->ReadValue(&c.m_fLineDistance) && stream->ReadValue(&c.m_fOverstep) &&
            ReadVector(stream, &c.m_vStart) && ReadVector(stream, &c.m_vDirection) &&
            stream->ReadValue(&c.m_fFlightPercent) && stream->ReadValue(&c.m_fRecovery) &&
            stream->ReadValue(&c.m_fMinSpeed) && stream->ReadValue(&c.m_fMaxSpeed) &&
            stream->ReadValue(&c.m_u8Tolerance) && stream->ReadValue(&c.m_u8Ideal) && stream->ReadValue(&c.m_u8Loss) &&
            stream->ReadValue(&c.m_fHoldTime) && stream->ReadValue(&c.m_fZoneLength) && stream->ReadValue(&c.m_fRunOut) &&
            stream->ReadValue(&c.m_fGravity) && stream->ReadValue(&c.m_fSlowDistance) &&
            stream->ReadValue(&c.m_fSlowScale);
  // The loop still visits the remaining levels after a failure, but the leading ok keeps them from
  // reading.
  for (jump::Level& level : c.m_aLevels)
    ok = ok && stream->ReadValue(&level.m_fRunGain) && stream->ReadValue(&level.m_u16SwingSpeed) &&
         stream->ReadValue(&level.m_fBounceImpulse) && stream->ReadValue(&level.m_fFlightPush) &&
         stream->ReadValue(&level.m_fPushDuration) && stream->ReadValue(&level.m_fBounceCooldown) &&
         stream->ReadValue(&level.m_fRunDrag);
  ok = ok && stream->ReadValue(&c.m_u16AnglePoints) && ReadTypedRef(stream, &m_pCamera) &&
       ReadVector(stream, &m_vCameraStart) && ReadVector(stream, &m_vCameraTakeOff) &&
       stream->ReadValue(&m_fCamReadyHeight) && stream->ReadValue(&m_u8RollAmplitude) &&
       stream->ReadValue(&m_fCamTakeOffHeight) && stream->ReadValue(&m_fCamFlightHeight) &&
       stream->ReadValue(&m_fCamStopMargin) && stream->ReadValue(&m_fLeadStart) && stream->ReadValue(&m_fLeadEnd) &&
       stream->ReadValue(&m_fSideDistance);
  for (CKBase*& set : m_apAnimationSets) ok = ok && ReadRef(stream, &set);
  for (CKBase*& particle : m_apParticles) ok = ok && ReadRef(stream, &particle);
  ok = ok && stream->ReadValue(&c.m_fRecordDistance);
  for (CKEventList& list : m_aLists) ok = ok && list.Load(stream, mode) == 1;
  // Each point is two floats: a count the stream cannot hold is refused before anything is allocated.
  std::uint32_t points = 0;
  ok = ok && stream->ReadCount(&points, 8);
  // The curve is stored flat, two floats a point: 3 points make 6 values. After a failed read it
  // becomes empty instead of taking the size from a count that was not read.
  m_afBounceCurve.assign(ok ? points * 2u : 0u, 0.0f);
  for (float& value : m_afBounceCurve) ok = ok && stream->ReadValue(&value);
  ok = ok && ReadTypedRef(stream, &m_pSounds) && stream->ReadValue(&m_u8IconCount);
  // Checked before the lists are sized. Each icon is a 4-byte reference in each of the kPromptSets
  // sets, so a count of 5 needs 20 bytes a set; the product is taken in 64 bits.
  if (ok && static_cast<std::int64_t>(m_u8IconCount) * kPromptSets * 4 > stream->GetRemaining()) {
    PC_LOG(Error, kLog, "jump: %u prompt icons a set overrun the record", static_cast<unsigned>(m_u8IconCount));
    return 0;
  }
  for (auto& set : m_apIcons) {
    // Every set gets the same length, which is what lets Save write a single count for all of
    // them.
    set.assign(ok ? m_u8IconCount : 0u, nullptr);
    for (CKBase*& icon : set) ok = ok && ReadRef(stream, &icon);
  }
  ok = ok && ReadVector(stream, &m_vPromptRow) && ReadRef(stream, &m_pTakeOffIcon) &&
       ReadVector(stream, &m_vTakeOffPrompt) && ReadRef(stream, &m_pClaimAnswer) &&
       stream->ReadValue(&m_fIconSize) && stream->ReadValue(&m_fIconSpacing) &&
       ReadTypedRef(stream, &m_pCommentary) && stream->ReadValue(&c.m_fReferenceDistance);
  if (!ok) {
    PC_LOG(Error, kLog, "jump: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

// Mirrors Load in order and in the width of each value. The element type of each braced list below
// decides how many bytes a value takes, so floats and bytes are kept in separate lists.
std::int32_t CKHkZendraGameJump::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  const jump::Config& c = m_Config;
  stream->WriteObjectRef(m_pAimMarker);
  stream->WriteObjectRef(m_pArrow);
  stream->WriteValue(c.m_u8Attempts);
  stream->WriteValue(c.m_fLineDistance);
  stream->WriteValue(c.m_fOverstep);
  WriteJumpVector(stream, c.m_vStart);
  WriteJumpVector(stream, c.m_vDirection);
  for (float value : {c.m_fFlightPercent, c.m_fRecovery, c.m_fMinSpeed, c.m_fMaxSpeed}) stream->WriteValue(value);
  for (std::uint8_t value : {c.m_u8Tolerance, c.m_u8Ideal, c.m_u8Loss}) stream->WriteValue(value);
  for (float value : {c.m_fHoldTime, c.m_fZoneLength, c.m_fRunOut, c.m_fGravity, c.m_fSlowDistance, c.m_fSlowScale})
    stream->WriteValue(value);
  for (const jump::Level& level : c.m_aLevels) {
    stream->WriteValue(level.m_fRunGain);
    stream->WriteValue(level.m_u16SwingSpeed);
    for (float value : {level.m_fBounceImpulse, level.m_fFlightPush, level.m_fPushDuration, level.m_fBounceCooldown,
                        level.m_fRunDrag})
      stream->WriteValue(value);
  }
  stream->WriteValue(c.m_u16AnglePoints);
  stream->WriteObjectRef(reinterpret_cast<CKBase*>(m_pCamera));
  WriteJumpVector(stream, m_vCameraStart);
  WriteJumpVector(stream, m_vCameraTakeOff);
  stream->WriteValue(m_fCamReadyHeight);
  stream->WriteValue(m_u8RollAmplitude);
  for (float value : {m_fCamTakeOffHeight, m_fCamFlightHeight, m_fCamStopMargin, m_fLeadStart, m_fLeadEnd, m_fSideDistance})
    stream->WriteValue(value);
  stream->WriteObjectRefs(m_apAnimationSets, kAnimationSets);
  stream->WriteObjectRefs(m_apParticles, kParticles);
  stream->WriteValue(c.m_fRecordDistance);
  for (const CKEventList& list : m_aLists) list.Save(stream, mode);
  // The vector counts floats while the record counts points, hence the half.
  stream->WriteValue(static_cast<std::uint32_t>(m_afBounceCurve.size() / 2));
  for (float value : m_afBounceCurve) stream->WriteValue(value);
  stream->WriteObjectRef(reinterpret_cast<CKBase*>(m_pSounds));
  stream->WriteValue(m_u8IconCount);
  // No length is written for a set: Load takes m_u8IconCount references for each, so the sets must
  // still have that size.
  for (const auto& set : m_apIcons) stream->WriteObjectRefs(set.data(), static_cast<std::int32_t>(set.size()));
  WriteJumpVector(stream, m_vPromptRow);
  stream->WriteObjectRef(m_pTakeOffIcon);
  WriteJumpVector(stream, m_vTakeOffPrompt);
  stream->WriteObjectRef(m_pClaimAnswer);
  stream->WriteValue(m_fIconSize);
  stream->WriteValue(m_fIconSpacing);
  stream->WriteObjectRef(reinterpret_cast<CKBase*>(m_pCommentary));
  stream->WriteValue(c.m_fReferenceDistance);
  return 1;
}

// A missing reference is only a warning at this point; PrepareStage makes the same check and then
// gives the stage up. The node list gets one empty slot for each icon of a set, to be filled by
// ShowIconRow.
std::int32_t CKHkZendraGameJump::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (const char* missing = MissingReference()) PC_LOG(Warn, kLog, "jump: no %s in the record", missing);
  m_apIconNodes.assign(m_u8IconCount, nullptr);
  return 1;
}

// Returns the name of the first missing thing for the log and for EndStageLost, or nullptr when
// nothing is missing.
const char* CKHkZendraGameJump::MissingReference() const {
  if (m_pCamera == nullptr) return "event camera";
  return nullptr;
}

// Answers the claim query itself and passes other messages to the base class. The payload of a
// claim query is written to as 32-bit words, so the sender has to supply at least one.
std::int32_t CKHkZendraGameJump::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgClaimQuery) {
    // The first word := value 0 of the answer object (its list's first value, else its default);
    // without a value object or a value the word stays as the manager set it.
    std::uint32_t values[2] = {};
    CKObject* answer = m_pClaimAnswer && m_pClaimAnswer->IsKindOf(CKTeamValueObject::kTypeId)
                           ? static_cast<CKObject*>(m_pClaimAnswer)
                           : nullptr;
    if (payload && CKGrpZqHero::ReadValuePair(answer, values)) *static_cast<std::uint32_t*>(payload) = values[0];
    return 0;
  }
  return CKHkZendraGame::HandleMessage(messageId, payload);
}

float CKHkZendraGameJump::GetScoreItem(std::uint8_t player, std::uint8_t item) {
  // During the event the running attempt's items are given, after Finish the best ones. Both
  // tables are handed over flat, with kItems values to a player.
  const float* table = (m_u16Flags & kFlagFinished) ? &m_afBest[0][0] : &m_afCurrent[0][0];
  return ScoreItemOf(table, jump::kItems, player, item);
}

bool CKHkZendraGameJump::IsEndSequenceDone() {
  // Having no commentary counts as done; StepAnimation waits for this before it ends an attempt
  // and would otherwise wait for ever.
  return m_pCommentary == nullptr || m_pCommentary->IsIdle(m_Attempt.m_u8Commentary);
}

// A second hero alone does not make a two-player game: he must also be a leader. NextAttempt and
// EndAttempt ask this afresh to decide whose turn it is.
bool CKHkZendraGameJump::IsTwoPlayerGame() const { return m_apHeroes[1] != nullptr && m_apHeroes[1]->IsLeader(); }

void CKHkZendraGameJump::TakeBlocks() {
  CKSrvInput* input = CKSrvInput::Get();
  for (std::uint32_t i = 0; i < kPromptSets; ++i) {
    CKBlock* block = input ? input->GetBlock(kBlockIndices[i]) : nullptr;
    // A missing block or one of another kind becomes nullptr. PrepareStage refuses to start
    // without the run and take-off blocks, while the others are tested where they are used.
    m_apBlocks[i] = block && block->IsKindOf(CKInputBlock::kTypeId) ? static_cast<CKInputBlock*>(block) : nullptr;
  }
}

// Picks the two competitors and takes control of them: the team is put on hold, the heroes are
// attached to this object, hero switching is locked, and the hold is lifted again. ReleaseHeroes
// undoes the attachment and the lock. Without a team both hero pointers stay null, which
// PrepareStage checks for.
void CKHkZendraGameJump::TakeHeroes() {
  m_apHeroes[0] = m_apHeroes[1] = nullptr;
  CKZqGameManager* manager = GameManager();
  CKGrpHero* team = HeroTeam();
  if (team == nullptr) return;
  const bool competition = team->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<CKGrpZqHero*>(team)->IsCompetitionTeam();
  const bool freeEvent = (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
  const CompetitorChoice choice = PickCompetitors(competition, freeEvent, manager->m_u8TwoPlayers != 0,
                                                  manager->m_u8HeroPlayer1, manager->m_u8HeroPlayer2);
  // These indices choose more than the heroes: NextAttempt derives the character set from them and
  // SetAnimation the animation dictionary.
  m_au8HeroIndex[0] = choice.m_au8Heroes[0];
  m_au8HeroIndex[1] = choice.m_au8Heroes[1];
  if (competition)
    static_cast<CKGrpZqHero*>(team)->SetCompetitors(m_au8HeroIndex[0], m_au8HeroIndex[1], choice.m_bTwoPlayers);
  team->SetTeamOnHold(true);
  for (std::uint32_t p = 0; p < 2; ++p) {
    m_apHeroes[p] = team->GetHero(m_au8HeroIndex[p]);
    // The pointer is kept even when attaching fails. Step and AnimatedHero therefore compare
    // GetAttachedObject with this before they drive the hero.
    if (m_apHeroes[p] && m_apHeroes[p]->AttachToObject(this, 3)) {
      m_apHeroes[p]->SetObjectSteersHero(true);
      m_apHeroes[p]->SetObjectHoldsHero(true, nullptr, nullptr);
      m_apHeroes[p]->SetObjectDrivesAnimation(true);
    }
  }
  team->SetSwitchLock(true);
  team->SetTeamOnHold(false);
  // Competitor 1 waits at the start; PlaceHero puts whoever is next there when his attempt begins.
  if (m_apHeroes[0]) m_apHeroes[0]->PlaceAt(m_Config.m_vStart, m_Config.m_vDirection);
}

// Lets go of the heroes still attached to this event. One that has meanwhile gone to another
// object is skipped, so that object's hold on him is not disturbed. The control switches are
// turned off before the detaching, and the team's switch lock goes even when no hero was left to
// release.
void CKHkZendraGameJump::ReleaseHeroes() {
  for (CKHkHero* hero : m_apHeroes) {
    if (hero == nullptr || hero->GetAttachedObject() != this) continue;
    hero->SetObjectHoldsHero(false, nullptr, nullptr);
    hero->SetObjectSteersHero(false);
    hero->SetObjectDrivesAnimation(false);
    hero->DetachFromObject();
  }
  if (CKGrpHero* team = HeroTeam()) team->SetSwitchLock(false);
}

void CKHkZendraGameJump::Activate() {
  CKHkZendraGame::Activate();
  m_u16Flags &= static_cast<std::uint16_t>(~kFlagCameraOwned);
  SetTimeScale(1.0f);
  TakeBlocks();
  TakeHeroes();
  m_pCurrentHero = m_apHeroes[0];
  m_u8Competitor = 0;
  m_Attempt.m_ePhase = jump::kReady;
  // No entry is playing: -1 matches no animation entry, so the next PlayEntry starts its animation
  // instead of taking it as already running.
  m_s16AnimState = -1;
}

// Goes back to the ready phase with the event stopped. Clearing kFlagRunning keeps Step from
// advancing the attempt until StartEvent sets the flag again.
void CKHkZendraGameJump::OnAfterRestart() {
  m_u16Flags &= static_cast<std::uint16_t>(~(kFlagRunning | kFlagCameraOwned));
  TakeHeroes();
  m_pCurrentHero = m_apHeroes[0];
  m_u8Competitor = 0;
  m_Attempt.m_ePhase = jump::kReady;
  m_s16AnimState = -1;
}

void CKHkZendraGameJump::Deactivate() {
  CKHkZendraGame::Deactivate();
  if (CKSrvCamera* cameras = CKSrvCamera::Get()) cameras->RemoveRequester(this);
  if (CKGrpHero* team = HeroTeam()) team->SetFramingLock(false);
  // The prompt row goes back to the effects service here, while its nodes can still be released;
  // ReleaseData merely forgets them.
  RemovePrompt();
  ReleaseHeroes();
  if (m_apBlocks[jump::kPromptRun]) m_apBlocks[jump::kPromptRun]->SetFirstPlayer(true);
  ReleaseTakeOffPrompt();
  // A flight or bounce may have been cut short with the clock slowed down.
  SetTimeScale(1.0f);
  m_u16Flags &= static_cast<std::uint16_t>(~(kFlagRunning | kFlagCameraOwned));
}

std::int32_t CKHkZendraGameJump::OnHeroTakenBack(CKHkHero* hero) {
  (void)hero;
  // Losing one competitor releases both. From then on the attachment test in Step fails and the
  // attempt no longer advances.
  ReleaseHeroes();
  return 0;
}

// Sets the target and checks everything the event cannot run without, keeping the first thing
// found missing as the reason. Either StartEvent or EndStageLost is called, never both.
void CKHkZendraGameJump::PrepareStage(float* target) {
  // A null pointer means no target. The separate flag keeps that apart from a target of 0.
  m_bHasTarget = target != nullptr;
  m_fTarget = target ? *target : 0.0f;
  // Heroes and blocks are taken again if Activate could not get them.
  if (m_apHeroes[0] == nullptr) TakeHeroes();
  if (m_apBlocks[jump::kPromptRun] == nullptr) TakeBlocks();
  const char* missing = MissingReference();
  if (missing == nullptr && (m_apHeroes[0] == nullptr || m_apHeroes[1] == nullptr)) missing = "competitor heroes";
  if (missing == nullptr && (m_apBlocks[jump::kPromptRun] == nullptr || m_apBlocks[jump::kPromptTakeOff] == nullptr))
    missing = "run and take-off input blocks";
  for (const std::uint8_t hero : m_au8HeroIndex) {
    // An index beyond the table counts as a missing set and is not used to read the array.
    CKBase* set = hero < kAnimationSets ? m_apAnimationSets[hero] : nullptr;
    if (missing == nullptr && (set == nullptr || !set->IsKindOf(CAnimationDictionary::kTypeId))) missing = "a competitor's animation set";
  }
  if (missing) {
    EndStageLost(missing);
    return;
  }
  StartEvent();
}

// Resets the scores and the attempt count for a new event and begins the first attempt. The order
// matters: the direction must have unit length before NextAttempt uses it, and the event is marked
// as running only after the attempt is set up.
void CKHkZendraGameJump::StartEvent() {
  m_pCurrentHero = m_apHeroes[1];  // so that the first attempt goes to competitor 1
  m_Attempt.m_u8Commentary = 0;
  CKZqGameManager* manager = GameManager();
  // The phase is capped at the last level, since it goes on to choose the level's tuning; without
  // a manager the first level is played.
  m_u8EventLevel = manager ? std::min<std::uint8_t>(manager->m_u8SequencePhase, jump::kLevels - 1) : 0;
  CKVector3& d = m_Config.m_vDirection;
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Made unit length in place, because projections and camera moves below use it as a unit vector.
  // A zero direction is left as it is to avoid dividing by zero.
  if (length > 0.0f) d = CKVector3{d.x / length, d.y / length, d.z / length};
  for (auto& row : m_afBest)
    for (float& item : row) item = 0.0f;
  m_u8AttemptsMade = 0;
  m_u8Competitor = 1;
  m_u16Flags &= static_cast<std::uint16_t>(~(kFlagFinished | kFlagGo));
  SetTimeScale(1.0f);
  if (m_pTakeOffIcon && m_pTakeOffIcon->IsKindOf(CKInputIconFxData::kTypeId))
    static_cast<CKInputIconFxData*>(m_pTakeOffIcon)->m_u8Screen = 1;
  NextAttempt();
  m_u16Flags |= kFlagRunning | kFlagCameraOwned;
}

// Hands the turn to the next competitor and puts everything an attempt uses back to its start:
// input blocks, stakes, hero, camera, scores and markers. The attempt then stays in the ready
// phase until StartPlay gives the go.
void CKHkZendraGameJump::NextAttempt() {
  RemovePrompt();
  // Each attempt waits for its own "go": the HUD counts every attempt in (0x954, then 0x952).
  m_u16Flags &= static_cast<std::uint16_t>(~(kFlagResultShown | kFlagGo));
  m_u8AttemptEndCalls = 0;
  m_s16AnimState = -1;
  // Two players take turns and the count goes up only on competitor 1's turn: attempt 1 by player
  // 1, attempt 1 by player 2, attempt 2 by player 1. With one player, second is false each time
  // and every call counts an attempt.
  const bool second = m_pCurrentHero != m_apHeroes[1] && IsTwoPlayerGame();
  m_u8Competitor = second ? 1 : 0;
  if (!second) ++m_u8AttemptsMade;
  m_pCurrentHero = m_apHeroes[m_u8Competitor];
  ShowHero(m_apHeroes[m_u8Competitor], true);
  // When both slots hold the same hero, hiding the other would hide the one just shown.
  if (m_apHeroes[1] != m_apHeroes[0]) ShowHero(m_apHeroes[1 - m_u8Competitor], false);
  for (std::uint32_t i : {jump::kPromptRun, jump::kPromptTakeOff})
    if (m_apBlocks[i]) m_apBlocks[i]->SetFirstPlayer(!second);
  // Four hero indices in a row share a character set: 0-3 give 0, 4-7 give 1, and from 8 on the
  // cap below gives 2. The capped value also picks the input block for the bounce.
  const std::uint8_t characterSet = static_cast<std::uint8_t>(m_au8HeroIndex[m_u8Competitor] / 4);
  m_pBounceBlock = m_apBlocks[std::min<std::uint8_t>(characterSet, 2)];
  jump::Stakes stakes;
  CKZqGameManager* manager = GameManager();
  const std::uint32_t event = EventIndex();
  // BestTotal uses these weights as well, so stored results are measured on the same scale as the
  // attempt's score. Without a manager they are 0.
  for (std::uint8_t i = 0; i < jump::kItems; ++i) stakes.m_au32Weights[i] = manager ? manager->GetEventWeight(event, i) : 0;
  stakes.m_fTarget = m_fTarget;
  stakes.m_bHasTarget = m_bHasTarget;
  stakes.m_bFreeEvent = manager && (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
  m_Attempt.Begin(m_Config, stakes, m_u8EventLevel, std::min<std::uint8_t>(characterSet, 2), m_Config.m_vStart);
  // Sounds 3-7 and the competitor's footstep follow the current hero.
  if (m_pSounds && m_pCurrentHero && m_pCurrentHero->m_pNode && m_pCurrentHero->m_pNode->IsKindOf(CSGMovable::kTypeId)) {
    auto* node = static_cast<CSGMovable*>(m_pCurrentHero->m_pNode);
    for (std::uint32_t sound : {static_cast<std::uint32_t>(m_Attempt.m_u8CharacterSet), 3u, 4u, 5u, 6u, 7u})
      if (CKSound* s = m_pSounds->GetSound(sound)) s->AttachTo(node);
  }
  PlaceHero(m_Config.m_vStart);
  if (m_pCamera) {
    m_pCamera->m_vEye = m_vCameraStart;
    m_pCamera->m_vLookAt = m_Config.m_vStart;
  }
  for (float& item : m_afCurrent[m_u8Competitor]) item = 0.0f;
  // Item 0 starts as the event level. While the event runs, Step copies the attempt's own items
  // over this row.
  m_afCurrent[m_u8Competitor][0] = m_u8EventLevel;
  const CKVector3 offset{m_vCameraStart.x - m_Config.m_vStart.x, m_vCameraStart.y - m_Config.m_vStart.y,
                         m_vCameraStart.z - m_Config.m_vStart.z};
  const CKVector3& dir = m_Config.m_vDirection;
  // The part of the camera's offset that lies along the run is taken off the line distance,
  // whichever side of the start it is on. With the line at 40, an offset of 5 along the run and a
  // stop margin of 3, the limit is 35 and the stop 32.
  m_fCameraLimit = m_Config.m_fLineDistance - std::fabs(offset.x * dir.x + offset.y * dir.y + offset.z * dir.z);
  m_fCameraStop = m_fCameraLimit - m_fCamStopMargin;
  ShowMarkers(false);
  if (manager) {
    manager->HudShowAttempt(m_u8AttemptsMade, m_Config.m_u8Attempts, this);
    manager->HudHideGauge(m_u8Competitor);
  }
}

void CKHkZendraGameJump::StartPlay() {
  // StepAnimation holds the ready pose until this flag is set, then lets the run-up start play.
  m_u16Flags |= kFlagGo;
  // The gauge's lower mark is the minimum speed as a share of the maximum: 6 out of 10 gives 0.6.
  // A maximum of 0 gives 0 instead of a division by zero.
  if (CKZqGameManager* manager = GameManager())
    manager->HudShowGauge(m_u8Competitor, m_Config.m_fMaxSpeed > 0.0f ? m_Config.m_fMinSpeed / m_Config.m_fMaxSpeed : 0.0f,
                          1.0f);
  FireList(jump::kListGo);
}

void CKHkZendraGameJump::StartNextAttempt() {
  if (CKZqGameManager* manager = GameManager()) manager->HudStartEvent(this);
}

// Gathers the frame's input for the attempt. A block that is missing reads as not performed, and
// the run value is set only together with a success.
jump::FrameInput CKHkZendraGameJump::ReadBlocks() {
  jump::FrameInput input;
  if (CKInputBlock* run = m_apBlocks[jump::kPromptRun]; run && run->HasSucceeded()) {
    input.m_bRunPerformed = true;
    input.m_fRunValue = run->GetResultValue();
  }
  if (CKInputBlock* takeOff = m_apBlocks[jump::kPromptTakeOff])
    input.m_bTakeOffPerformed = takeOff->HasSucceeded() || takeOff->IsActionHeld();
  input.m_bBouncePerformed = m_pBounceBlock && m_pBounceBlock->HasSucceeded();
  return input;
}

void CKHkZendraGameJump::Pause() {
  CKHkZendraGame::Pause();
  // The take-off button comes back armed only when it is performed as the game pauses.
  m_Attempt.m_bArmed = ReadBlocks().m_bTakeOffPerformed;
}

void CKHkZendraGameJump::Update(CKClock* frame) {
  CKHkZendraGame::Update(frame);
  // Without a clock the step is 0: poses and phases are still looked at, but no time passes.
  Step(frame ? frame->GetStep(0) : 0.0f);
}

// Moves the attempt first, so that animation and camera work from this frame's phase and hero
// position. The attempt advances only while the event runs and the current hero is attached to it;
// animation is stepped regardless, and the camera as long as the event owns it.
void CKHkZendraGameJump::Step(float step) {
  if ((m_u16Flags & kFlagRunning) && m_pCurrentHero && m_pCurrentHero->GetAttachedObject() == this) {
    m_Attempt.Step(m_Config, ReadBlocks(), step, this);
    if (m_Attempt.m_ePhase == jump::kTakeOff) {
      // The aiming marker stands at the hero; the arrow 0.1 ahead of it, tilted with the angle.
      const CKVector3& h = m_Attempt.m_vHero;
      PlaceAt(m_pAimMarker, h);
      PlaceArrow(h);
    }
    if (m_Attempt.m_ePhase == jump::kRunUp) PlaceAt(m_apParticles[0], m_Attempt.m_vHero);  // the run dust follows
    // Comes after the attempt, which may just have entered the bounce, and before StepAnimation,
    // which then sees kFlight in the same frame if the bounce ends here.
    if (m_Attempt.m_ePhase == jump::kBounce) StepBounce(step);
    // Copied before StepAnimation, since that may end the attempt and change m_u8Competitor; later
    // the items could land in the other player's row.
    for (std::uint8_t i = 0; i < jump::kItems; ++i) m_afCurrent[m_u8Competitor][i] = m_Attempt.m_afItems[i];
  }
  StepAnimation(step);
  // The flag is read here because StepAnimation may have reached Finish, which clears it.
  if (m_u16Flags & kFlagCameraOwned) StepCamera(step);
}

// Chooses the animation for the attempt's phase and lets its end drive the flow. PlayEntry does
// nothing for an entry already playing, so it can be called in each frame; EntryEnds is asked
// before AdvanceEntry to learn whether this step reaches the end. After the switch the method
// decides whether the attempt is over.
void CKHkZendraGameJump::StepAnimation(float step) {
  // Without figure animations the ready and run-up start pass at once after "go", the bounce
  // lasts until landing, and an attempt ends as soon as its commentary is idle.
  const bool running = (m_u16Flags & kFlagRunning) != 0;
  switch (m_Attempt.m_ePhase) {
    case jump::kReady:
      if (!(m_u16Flags & kFlagGo)) {
        PlayEntry(kAnimationReady);
        AdvanceEntry(step);
        break;
      }
      PlayEntry(kAnimationRunUpStart);
      if (!EntryEnds(step)) {
        AdvanceEntry(step);
        break;
      }
      // The run-up begins when its start animation has played out, not at the go itself.
      if (running) m_Attempt.StartRunUp(this);
      return;
    case jump::kRunUp:
      StepRunCycles();
      break;
    case jump::kTakeOff:
      PlayEntry(kAnimationTakeOff);
      // The take-off stops at kTakeOffPlay and holds that pose while the angle is being aimed; the
      // flight phase plays the rest of it.
      if (m_fAnimClock < kTakeOffPlay) AdvanceEntry(step);
      break;
    case jump::kFlight:
      // The take-off plays to its end, then the flight (also after a bounce).
      if (m_s16AnimState == kAnimationTakeOff && !EntryEnds(step)) {
        AdvanceEntry(step);
        break;
      }
      PlayEntry(kAnimationFlight);
      AdvanceEntry(step);
      break;
    case jump::kBounce:
      // StepBounce plays the bounce; without one the flight goes on.
      if (m_s16AnimState != kAnimationBounce) AdvanceEntry(step);
      break;
    case jump::kLanded:
      // Once the happy or sad end has begun, the landing must not be asked for again: PlayEntry
      // would take it as a change and start it over.
      if (m_s16AnimState != kAnimationHappy && m_s16AnimState != kAnimationSad) {
        PlayEntry(kAnimationLanding);
        if (!EntryEnds(step)) {
          AdvanceEntry(step);
          break;
        }
        if (!m_Attempt.m_bScored) break;  // the landing's last pose holds until the attempt is judged
      }
      PlayEntry(IsSadEnd() ? kAnimationSad : kAnimationHappy);
      AdvanceEntry(step);
      break;
    case jump::kRunOut:
      // The same guard for the failure: its closing entry, once started, is not replaced by the
      // first one.
      if (m_s16AnimState != kAnimationFailureEnd) {
        PlayEntry(kAnimationFailure);
        if (!EntryEnds(step)) {
          AdvanceEntry(step);
          break;
        }
      }
      PlayEntry(kAnimationFailureEnd);
      AdvanceEntry(step);
      break;
  }
  // After Finish the poses go on playing, but no attempt can end any more.
  if (!running) return;
  // A landing is over only when it has been scored; a run-out has no such wait.
  const bool over = (m_Attempt.m_ePhase == jump::kLanded && m_Attempt.m_bScored) || m_Attempt.m_ePhase == jump::kRunOut;
  if (!over || !IsEndSequenceDone()) return;
  // Character set 0's happy end shows for a second before the attempt ends.
  if (m_Attempt.m_u8CharacterSet == 0 && m_s16AnimState == kAnimationHappy && m_bAnimPlays && m_fAnimClock < kHappyWait)
    return;
  // This point is reached in more than one frame of the same attempt, as EndAttempt takes two
  // calls; the log line is written for the first.
  if (m_u8AttemptEndCalls == 0) {
    PC_LOG(Info, kLog, "jump: player %u attempt %u distance %.2f score %g", m_u8Competitor + 1u,
           static_cast<unsigned>(m_u8AttemptsMade), static_cast<double>(m_Attempt.m_afItems[1]),
           static_cast<double>(m_Attempt.m_fScore));
  }
  EndAttempt();
}

CKHkHero* CKHkZendraGameJump::AnimatedHero() const {
  // Null when the hero is no longer attached here, so that his animation is left to whoever holds
  // him now.
  return m_pCurrentHero && m_pCurrentHero->GetAttachedObject() == this ? m_pCurrentHero : nullptr;
}

// Starts an entry for the current hero unless that hero is already in it. The entry is recorded
// even when the set has no animation for it; m_bAnimPlays is then false and EntryEnds reports the
// end at once, so a missing animation does not block the phases.
void CKHkZendraGameJump::PlayEntry(std::uint8_t entry) {
  CKHkHero* hero = AnimatedHero();
  if (m_s16AnimState == entry && m_pAnimHero == hero) return;
  BeginEntry(entry, hero);
  GfxAnimation* animation = SetAnimation(entry);
  m_bAnimPlays = animation != nullptr && hero != nullptr;
  if (m_bAnimPlays) hero->PlayObjectAnimation(animation, CKBlendDriver::kModeCrossFade, kAnimationBlend, 0.0f);
  if (hero)
    PC_LOG(Debug, kLog, "jump: competitor %u animation %u%s", m_u8Competitor + 1u, static_cast<unsigned>(entry),
           m_bAnimPlays ? "" : " (none in its set)");
}

void CKHkZendraGameJump::BeginEntry(std::uint8_t entry, CKHkHero* hero) {
  m_s16AnimState = entry;
  m_pAnimHero = hero;
  m_fAnimClock = 0.0f;
}

bool CKHkZendraGameJump::EntryEnds(float step) const {
  // Asks whether the end falls within the coming step. No animation or no hero counts as ended.
  return !m_bAnimPlays || m_pAnimHero == nullptr || m_pAnimHero->AnimationEndsWithin(step);
}

void CKHkZendraGameJump::AdvanceEntry(float step) {
  // The clock runs even without an animation, as the take-off's hold is measured on it.
  m_fAnimClock += step;
  if (m_bAnimPlays && m_pAnimHero) m_pAnimHero->AdvanceObjectAnimation(step);
}

// Plays two neighbouring run cycles mixed according to speed. RunCycleBlend gives the pair and the
// weight, and the first entry of the pair stands for both in m_s16AnimState.
void CKHkZendraGameJump::StepRunCycles() {
  const jump::CycleBlend blend = jump::RunCycleBlend(m_Attempt.m_fSpeed);
  const auto first = static_cast<std::uint8_t>(kAnimationRunSlow + blend.m_u8Pair);
  GfxAnimation* a = SetAnimation(first);
  GfxAnimation* b = SetAnimation(first + 1u);
  CKHkHero* hero = AnimatedHero();
  if (m_s16AnimState != first || m_pAnimHero != hero) {
    BeginEntry(first, hero);
    if (hero)
      PC_LOG(Debug, kLog, "jump: competitor %u run cycles %u and %u", m_u8Competitor + 1u, static_cast<unsigned>(first),
           first + 1u);
  }
  // Both cycles run at the attempt's relative cycle time, so a change of pair keeps the stride.
  m_bAnimPlays = a != nullptr && b != nullptr && hero != nullptr;
  if (!m_bAnimPlays) return;
  const float cycle = m_Attempt.m_fCycle;
  // Both animations are set to the same share of their length: at cycle 0.25, lengths of 0.8 and
  // 0.6 give the times 0.2 and 0.15. The feet stay in step although the cycles differ in length.
  hero->SetObjectAnimationPair(a, b, cycle * a->m_fDuration, cycle * b->m_fDuration, blend.m_fWeight);
}

// With a target the score decides, otherwise the distance in item 1 against the reference
// distance. Reaching either exactly counts as a happy end.
bool CKHkZendraGameJump::IsSadEnd() const {
  if (m_bHasTarget) return m_Attempt.m_fScore < m_fTarget;
  return m_Attempt.m_afItems[1] < m_Config.m_fReferenceDistance;
}

// Looks an entry up in the current competitor's dictionary and starts nothing. Returns nullptr if
// the hero's index is outside the table or his set is missing or of another kind.
GfxAnimation* CKHkZendraGameJump::SetAnimation(std::uint32_t entry) const {
  const std::uint8_t hero = m_au8HeroIndex[m_u8Competitor < 2 ? m_u8Competitor : 0];
  CKBase* set = hero < kAnimationSets ? m_apAnimationSets[hero] : nullptr;
  if (set == nullptr || !set->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  return static_cast<CAnimationDictionary*>(set)->GetAnimation(0, entry);
}

void CKHkZendraGameJump::StepBounce(float step) {
  // Without the animation the bounce lasts until the landing, at the flight's time scale.
  CKHkHero* hero = AnimatedHero();
  GfxAnimation* bounce = SetAnimation(kAnimationBounce);
  if (hero == nullptr || bounce == nullptr) return;
  // The attempt raises m_bBounceRestart to have the animation begin anew even though a bounce is
  // already playing. It is cleared once served, or the bounce would start again in the next frame.
  if (m_Attempt.m_bBounceRestart || m_s16AnimState != kAnimationBounce) {
    hero->PlayObjectAnimation(bounce, CKBlendDriver::kModeCrossFade, 0.0f, 0.0f);
    BeginEntry(kAnimationBounce, hero);
    m_bAnimPlays = true;
    m_Attempt.m_bBounceRestart = false;
  } else if (hero->AnimationEndsWithin(step)) {
    // The end of the animation ends the bounce: the attempt returns to the flight and the clock to
    // the flight's scale, where 40 percent becomes 0.4.
    m_Attempt.m_ePhase = jump::kFlight;
    SetTimeScale(m_Config.m_fFlightPercent * 0.01f);
    return;
  } else {
    hero->AdvanceObjectAnimation(step);
  }
  const float duration = hero->GetAnimationDuration();
  // The curve is read at the share of the animation played: 0.3 of a length of 1.2 reads it at
  // 0.25. A length of 0 reads it at its start.
  const float scale = jump::BounceTimeScale(m_afBounceCurve, duration > 0.0f ? hero->GetAnimationTime() / duration : 0.0f);
  // Where the curve gives nothing the clock keeps its scale: a stopped clock would hold the
  // animation, and with it the jump, at that point for ever.
  if (scale > 0.0f) SetTimeScale(scale);
}

// Weighs the competitor's best items: weights 2 and 10 with items 1 and 7.5 add up to 77.
// NextAttempt fetches the weights for the same event each time, so both competitors' totals can be
// compared.
float CKHkZendraGameJump::BestTotal(std::uint8_t competitor) const {
  float total = 0.0f;
  for (std::uint8_t i = 0; i < jump::kItems; ++i)
    total += static_cast<float>(m_Attempt.m_Stakes.m_au32Weights[i]) * m_afBest[competitor][i];
  return total;
}

// Takes two calls for an attempt. The first marks the result as shown and may ask for the retry
// screen; the second stores the result and decides between another attempt and the end of the
// event. StepAnimation makes these calls in successive frames while its end conditions hold.
void CKHkZendraGameJump::EndAttempt() {
  CKZqGameManager* manager = GameManager();
  if (m_u8AttemptEndCalls++ == 0) {
    m_u16Flags |= kFlagResultShown;
    if (manager && (!m_bHasTarget || m_Attempt.m_fScore < m_fTarget)) manager->RequestRetryScreen();
    return;
  }
  m_u8AttemptEndCalls = 0;
  float best = BestTotal(m_u8Competitor);
  // Best items are replaced as a whole row, so they belong to one attempt. An equal score keeps
  // the earlier one.
  if (m_Attempt.m_fScore > best) {
    for (std::uint8_t i = 0; i < jump::kItems; ++i) m_afBest[m_u8Competitor][i] = m_Attempt.m_afItems[i];
    best = m_Attempt.m_fScore;
  }
  const bool attemptsLeft = m_u8AttemptsMade < m_Config.m_u8Attempts;
  if (m_bHasTarget) {
    // Reaching the target ends the event at once, even with attempts left.
    if (best >= m_fTarget) {
      FireList(jump::kListOver);
      FireList(jump::kListTarget);
      if (manager) manager->HudShowEventEnd(0);
      Finish();
    } else if (attemptsLeft) {
      if (manager) manager->HudShowEventEnd(1);
      NextAttempt();
    } else {
      FireList(jump::kListOver);
      if (manager) manager->HudShowEventEnd(1);
      Finish();
    }
    return;
  }
  // After competitor 1's last attempt none are left by the count, but in a two-player game
  // competitor 2 still has his turn.
  if (attemptsLeft || (IsTwoPlayerGame() && m_pCurrentHero != m_apHeroes[1])) {
    NextAttempt();
    return;
  }
  if (manager) manager->HudShowEventEnd(0);
  FireList(jump::kListOver);
  if (IsTwoPlayerGame()) {
    const float first = BestTotal(0), second = BestTotal(1);
    // The higher total wins; equal totals fire the draw list.
    FireList(first > second ? jump::kListFirstAhead : second > first ? jump::kListSecondAhead : jump::kListDraw);
  }
  Finish();
}

// Stops the attempts and gives up the camera. Setting kFlagFinished switches GetScoreItem to the
// best results. The heroes stay attached; Deactivate or OnHeroTakenBack releases them.
void CKHkZendraGameJump::Finish() {
  if (CKSrvCamera* cameras = CKSrvCamera::Get()) cameras->RemoveRequester(this);
  m_u16Flags &= static_cast<std::uint16_t>(~(kFlagCameraOwned | kFlagRunning));
  m_u16Flags |= kFlagFinished;
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
}

// Makes sure the event's camera is the current one and then places it for the attempt's phase. A
// phase that leaves the eye or the roll untouched keeps the value of the phase before.
void CKHkZendraGameJump::StepCamera(float step) {
  if (m_pCamera == nullptr) return;
  CKSrvCamera* cameras = CKSrvCamera::Get();
  // Asked for again in any frame where another camera is current, not just once at the start.
  if (cameras && cameras->m_pCurrentCamera != m_pCamera) {
    cameras->AddRequester(this);
    cameras->RequestCamera(m_pCamera, 0.0f, 0, false);
    if (CKGrpHero* team = HeroTeam()) team->SetFramingLock(true);
  }
  if (m_apHeroes[0] == nullptr || m_apHeroes[0]->GetAttachedObject() != this || m_pCurrentHero == nullptr) return;
  const CKVector3* position = m_pCurrentHero->GetPosition();
  const CKVector3 h = position ? *position : m_Attempt.m_vHero;
  const CKVector3& dir = m_Config.m_vDirection;
  const float amplitude = static_cast<float>(m_u8RollAmplitude);
  auto clampRoll = [](float roll) { return std::clamp(roll, -80.0f, 80.0f); };
  const auto distance = jump::DistanceBetween;
  CKCameraBase& camera = *m_pCamera;
  switch (m_Attempt.m_ePhase) {
    case jump::kReady:
      camera.m_vLookAt = CKVector3{h.x, h.y + m_fCamReadyHeight, h.z};
      camera.m_fRoll = clampRoll(-amplitude);
      break;
    case jump::kRunUp: {
      const float move = step * m_Attempt.m_fSpeed;
      const CKVector3 next{camera.m_vEye.x + dir.x * move, camera.m_vEye.y + dir.y * move, camera.m_vEye.z + dir.z * move};
      // The eye travels at the hero's speed and stops short of m_fCameraStop, while the look-at
      // point goes on following him.
      if (distance(next, m_vCameraStart) < m_fCameraStop) camera.m_vEye = next;
      // Guards the two divisions below against a line distance of 0.
      const float line = m_Config.m_fLineDistance > 0.0f ? m_Config.m_fLineDistance : 1.0f;
      // The camera looks ahead of the hero by a lead that changes with his progress: from 2 to 6
      // it is 4 at half the distance.
      const float lead = m_fLeadStart + (m_fLeadEnd - m_fLeadStart) * (distance(h, m_Config.m_vStart) / line);
      camera.m_vLookAt = CKVector3{h.x + dir.x * lead, h.y + dir.y * lead + m_fCamReadyHeight, h.z + dir.z * lead};
      // Rolls from -amplitude at the camera's start towards +amplitude as it travels; at half the
      // line distance the roll is 0.
      camera.m_fRoll = clampRoll(amplitude * 2.0f * distance(camera.m_vEye, m_vCameraStart) / line - amplitude);
      break;
    }
    case jump::kTakeOff:
      camera.m_vEye = CKVector3{h.x + m_vCameraTakeOff.x, h.y + m_vCameraTakeOff.y, h.z + m_vCameraTakeOff.z};
      camera.m_vLookAt = CKVector3{h.x, h.y + m_fCamTakeOffHeight, h.z};
      camera.m_fRoll = 0.0f;
      break;
    case jump::kFlight:
    case jump::kBounce:
      // The eye stands off to the side, at right angles to the run: for a run along +z it is
      // m_fSideDistance towards -x. Its height grows with both that distance and the hero's
      // radius.
      camera.m_vEye = CKVector3{h.x - m_fSideDistance * dir.z, h.y + m_fSideDistance * m_pCurrentHero->GetRadius(),
                                h.z + m_fSideDistance * dir.x};
      camera.m_vLookAt = CKVector3{h.x, h.y + m_fCamFlightHeight, h.z};
      break;
    case jump::kLanded:
      // The eye stays where the flight left it and only turns after the hero.
      camera.m_vLookAt = CKVector3{h.x, h.y + m_fCamFlightHeight, h.z};
      break;
    case jump::kRunOut:
      break;
  }
}

// ---- jump::Sink ----

void CKHkZendraGameJump::FireList(std::uint8_t list) {
  // An index outside the table fires nothing.
  if (list < kLists) m_aLists[list].Fire(this);
}

void CKHkZendraGameJump::PlaySound(std::uint8_t sound) {
  // A missing sound bank or sound is passed over in silence, so an incomplete record does not stop
  // the event.
  if (CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr) s->Play(0.0f);
}

void CKHkZendraGameJump::StopSound(std::uint8_t sound) {
  if (CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr; s && s->IsPlaying()) s->Stop(false);
}

void CKHkZendraGameJump::SetTimeScale(float scale) {
  // The scale applies to the game clock, not to this event alone, which is why StartEvent and
  // Deactivate put it back to 1.
  if (CKGameClock* clock = GetGameClock()) clock->SetTimeScale(scale);
}

void CKHkZendraGameJump::ShowPrompt(std::uint8_t set) {
  // The earlier prompt goes first, so at most one row is up and m_s8ShownPrompt names it. A set
  // out of range therefore just clears the row.
  RemovePrompt();
  if (set >= kPromptSets) return;
  if (m_apBlocks[set]) m_apBlocks[set]->Start();
  m_s8ShownPrompt = static_cast<std::int8_t>(set);
  ShowIconRow(set);
}

void CKHkZendraGameJump::ShowIconRow(std::uint8_t set) {
  CKInputBlock* block = m_apBlocks[set];
  CKSrvFx* effects = CKSrvFx::Get();
  if (block == nullptr || effects == nullptr) return;
  // One icon a step of the block's tree (1 + its highest step index, the block's own counted: a
  // single block of step 0 is one step), never more than the record's icons a set.
  const std::int32_t steps = std::max(block->NextFreeIndex(std::max(block->GetIndex() + 1, 0)), 0);
  const auto count = static_cast<std::uint32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(steps), std::min(m_apIcons[set].size(), m_apIconNodes.size())));
  // The row is centred on the number of steps; an icon left out below leaves a gap and does not
  // shift the others.
  float x = javelin::IconRowStart(m_vPromptRow.x, count, m_fIconSpacing);
  for (std::uint32_t i = 0; i < count; ++i, x += m_fIconSpacing) {
    CKBase* data = m_apIcons[set][i];
    if (data == nullptr || !data->IsKindOf(CKInputIconFxData::kTypeId)) continue;
    auto* icon = static_cast<CKInputIconFxData*>(data);
    // The sizes are written to the effect's data before a node is taken for it.
    icon->m_afSize[0] = icon->m_afSize[1] = m_fIconSize;
    icon->m_afAltSize[0] = icon->m_afAltSize[1] = m_fIconSize;
    icon->m_u8Screen = 1;
    CKNodeFx* node = effects->TakeFree(icon, this);
    if (node == nullptr) continue;  // no effect free: the icon is left out
    if (!node->IsKindOf(CKInputIconNodeFx::kTypeId)) {
      // A node of another kind cannot be bound to the block. It is handed back at once, since
      // nothing else would remember to release it.
      node->StopAndRelease(this);
      continue;
    }
    m_apIconNodes[i] = static_cast<CKInputIconNodeFx*>(node);
    m_apIconNodes[i]->m_pBoundBlock = block;
    // Ties the icon to its step in the block, counted from 0 like its place in the row.
    m_apIconNodes[i]->m_i32ControlIndex = static_cast<std::int32_t>(i);
    m_apIconNodes[i]->PlaceAt(x, m_vPromptRow.y, m_vPromptRow.z);
  }
}

void CKHkZendraGameJump::ReleaseIconRow() {
  for (CKInputIconNodeFx*& node : m_apIconNodes) {
    if (node) node->StopAndRelease(this);
    // Cleared so that a second call does not release the same node again.
    node = nullptr;
  }
}

void CKHkZendraGameJump::RemovePrompt() {
  // -1 stands for no prompt, which makes a repeated call harmless to the blocks and also protects
  // the index below.
  if (m_s8ShownPrompt < 0) return;
  // The take-off block stays started: the run-up's prompt row is the run block's.
  if (m_s8ShownPrompt != jump::kPromptTakeOff)
    if (CKInputBlock* block = m_apBlocks[m_s8ShownPrompt]) block->Stop();
  ReleaseIconRow();
  m_s8ShownPrompt = -1;
}

// RemovePrompt leaves this block started on purpose, so stopping it needs a call of its own.
void CKHkZendraGameJump::StopTakeOffBlock() {
  if (CKInputBlock* block = m_apBlocks[jump::kPromptTakeOff]) block->Stop();
}

void CKHkZendraGameJump::ShowGauge(float value) {
  if (CKZqGameManager* manager = GameManager()) manager->HudSetGauge(m_u8Competitor, value, 1.0f);
}

void CKHkZendraGameJump::HideGauge() {
  if (CKZqGameManager* manager = GameManager()) manager->HudHideGauge(m_u8Competitor);
}

void CKHkZendraGameJump::ShowMarkers(bool shown) {
  ShowNode(m_pAimMarker, shown);
  ShowNode(m_pArrow, shown);
}

void CKHkZendraGameJump::EnterZone() {
  m_bTakeOffPromptShown = true;
  // The take-off prompt, once: the take-off block's own glyph at its place.
  CKSrvFx* effects = CKSrvFx::Get();
  // The node pointer doubles as the guard: while a prompt is up, another call does not take a
  // second effect.
  if (m_pTakeOffNode == nullptr && effects && m_pTakeOffIcon && m_pTakeOffIcon->IsKindOf(CKInputIconFxData::kTypeId)) {
    CKNodeFx* node = effects->TakeFree(static_cast<CKFxData*>(m_pTakeOffIcon), this);
    if (node && node->IsKindOf(CKInputIconNodeFx::kTypeId)) {
      m_pTakeOffNode = static_cast<CKInputIconNodeFx*>(node);
      m_pTakeOffNode->m_pBoundBlock = m_apBlocks[jump::kPromptTakeOff];
      m_pTakeOffNode->PlaceAt(m_vTakeOffPrompt.x, m_vTakeOffPrompt.y, m_vTakeOffPrompt.z);
    } else if (node) {
      node->StopAndRelease(this);
    }
  }
  // The hero is claimed even when no prompt could be shown.
  if (CKZqGameManager* manager = GameManager()) manager->ClaimHero(this, 0, 0);
}

// Hands the prompt back and clears the pointer, without which EnterZone would not show it in the
// next attempt.
void CKHkZendraGameJump::ReleaseTakeOffPrompt() {
  m_bTakeOffPromptShown = false;
  if (m_pTakeOffNode) m_pTakeOffNode->StopAndRelease(this);
  m_pTakeOffNode = nullptr;
}

void CKHkZendraGameJump::ShowFoul() {
  if (CKZqGameManager* manager = GameManager()) manager->HudShowCentreText6(this);
}

void CKHkZendraGameJump::PlayCommentary(std::uint8_t index) {
  if (m_pCommentary) m_pCommentary->Launch(index);
}

// Places and shows the node of a slot and lets it emit if it is a particle node; another kind of
// node is only shown. Empty slots and slots out of range do nothing.
void CKHkZendraGameJump::StartParticle(std::uint8_t slot, const CKVector3& at) {
  CKBase* node = slot < kParticles ? m_apParticles[slot] : nullptr;
  if (node == nullptr) return;
  PlaceAt(node, at);
  ShowNode(node, true);
  // One burst: the next update emits once and switches emission off again.
  if (node->IsKindOf(CParticlesNodeFx::kTypeId)) static_cast<CParticlesNodeFx*>(node)->EmitOnce();
}

void CKHkZendraGameJump::PlaceArrow(const CKVector3& hero) {
  if (m_pArrow == nullptr || !m_pArrow->IsKindOf(CSGMovable::kTypeId)) return;
  // Ahead along the horizontal camera-to-target direction (the run's without a camera or when
  // the camera looks straight down).
  CKVector3 d{m_Config.m_vDirection.x, 0.0f, m_Config.m_vDirection.z};
  if (m_pCamera) {
    const CKVector3 look{m_pCamera->m_vLookAt.x - m_pCamera->m_vEye.x, 0.0f, m_pCamera->m_vLookAt.z - m_pCamera->m_vEye.z};
    // The test is on the squared length, so a view whose horizontal part is shorter than 0.0001
    // keeps the run's direction.
    if (look.x * look.x + look.z * look.z > 1e-8f) d = look;
  }
  const float length = std::sqrt(d.x * d.x + d.z * d.z);
  // A run direction without a horizontal part gives no heading, and the arrow stays where it was.
  if (length <= 0.0f) return;
  d = CKVector3{d.x / length, 0.0f, d.z / length};
  // The arrow stands up (its own +y), faces along d, and leans forward by the angle's turn about
  // the side axis d x up: 0 at the swing's maximum, lying along d at its minimum.
  auto* arrow = static_cast<CSGMovable*>(m_pArrow);
  static const CKVector3 kUp{0.0f, 1.0f, 0.0f};
  const CKVector3 side{-d.z, 0.0f, d.x};
  // The heading is measured from +z towards +x: d along +z gives 0 degrees, along +x 90. It is set
  // before the lean is added, since the lean turns the arrow from that heading.
  arrow->SetRotation(&kUp, std::atan2(d.x, d.z) * 57.29578f);
  arrow->Rotate(&side, jump::ArrowTurn(m_Attempt.m_fAngle, m_Attempt.m_fAngleMin, m_Attempt.m_fAngleMax));
  game::PlaceNode(arrow, CKVector3{hero.x + 0.1f * d.x, hero.y, hero.z + 0.1f * d.z});
}

// Places the hero and then his scene node at the same point, both facing along the run. A hero
// without a movable node gets the first half only.
void CKHkZendraGameJump::PlaceHero(const CKVector3& at) {
  if (m_pCurrentHero == nullptr) return;
  m_pCurrentHero->PlaceAt(at, m_Config.m_vDirection);
  // The event holds the hero: its node is the event's to place (the hero takes its place from
  // it), facing the run.
  if (m_pCurrentHero->m_pNode == nullptr || !m_pCurrentHero->m_pNode->IsKindOf(CSGMovable::kTypeId)) return;
  auto* node = static_cast<CSGMovable*>(m_pCurrentHero->m_pNode);
  static const CKVector3 kUp{0.0f, 1.0f, 0.0f};
  const CKVector3& d = m_Config.m_vDirection;
  // The same heading rule as for the arrow: 0 degrees along +z, 90 along +x.
  node->SetRotation(&kUp, std::atan2(d.x, d.z) * 57.29578f);
  game::PlaceNode(node, at);
}
