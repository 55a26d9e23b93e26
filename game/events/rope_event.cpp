/*
 * Runs a rope-pulling bout between two competitors, kept in arrays indexed 0 and 1, the second
 * played by the computer when one human plays. PrepareStage resets the bout and StartPlay lets the
 * next Step start its clock. From then on Step gathers force from the input blocks, turns the
 * difference into a slide and points about once a second, and then poses heroes, rope and camera
 * from the new positions. A competitor dragged close to the centre loses, or the time runs out;
 * once both sides are marked as ended, EndBout compares points and fires the result lists.
 */
#include "game/events/rope_event.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/common/game_utils.h"
#include "game/events/hold_hero.h"
#include "game/events/record_io.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_movable.h"
#include "render/viewport.h"

namespace {

constexpr const char* kRopeLog = "events";
constexpr float kRopeBlend = 0.2f;
// Hot spot indices on a hero: the loss spot decides when a competitor is dragged over, and the two
// hand spots are the ends between which the rope is laid.
constexpr std::uint8_t kLossHotSpot = 0, kFallHotSpot = 5, kHandA = 15, kHandB = 16;
const CKVector3 kRopeAxisZ{0.0f, 0.0f, 1.0f};

// The nodes are loaded as plain CKBase references, so their class is tested before the cast. Null
// or another class gives null, and callers then skip the node or use a fallback.
CSGMovable* RopeMovable(CKBase* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

}  // namespace

// The prompts are effect nodes taken in this object's name, so they are handed back before it
// goes.
CKHkZendraGameRope::~CKHkZendraGameRope() { HidePrompts(); }

// ---- record --------------------------------------------------------------------------------------------------------

template <class Io>
bool CKHkZendraGameRope::Record(Io& io) {
  // The order of these fields is the layout of the record, and this one list serves both Load and
  // Save. Moving, adding or removing a field makes existing records unreadable.
  bool ok = io.Vec(m_vCentre) && io.Value(m_fMiddleLength) && io.Value(m_fSideLength) && io.Vec(m_vCameraPosition) &&
            io.Vec(m_vCameraTarget) && io.Value(m_fFollowDistance) && io.Vec(m_vMarker) && io.Value(m_fSlide) &&
            io.Value(m_fLosingDistance) && io.Value(m_u8StrongPull) && io.Value(m_u8Unused69) &&
            io.Value(m_u8ShoutChance) && io.Value(m_fShoutSpread) && io.Value(m_fMinPeriod) &&
            io.Value(m_fFirstPeriod) && io.Value(m_fShortening) && io.Value(m_fDuration);
  // Testing ok first in each loop keeps the stream untouched after the first refused field.
  for (rope::Level& l : m_aLevels)
    ok = ok && io.Value(l.m_u32MinForce) && io.Value(l.m_u32MaxForce) && io.Value(l.m_fMargin);
  for (float& unused : m_afUnused) ok = ok && io.Value(unused);
  ok = ok && io.Ref(m_pRopeAnimations);
  for (CAnimationDictionary*& set : m_apAnimationSets) ok = ok && io.Ref(set);
  for (CKBase*& node : m_apNodes) ok = ok && io.Ref(node);
  ok = ok && io.Ref(m_pCamera);
  for (CKBase*& particle : m_apParticles) ok = ok && io.Ref(particle);
  for (CKBase*& prompt : m_apPromptData) ok = ok && io.Ref(prompt);
  return ok && io.Ref(m_pSounds) && io.Lists(m_aLists, kLists) && io.Ref(m_pClaimAnswer) && io.Ref(m_pCommentary);
}

std::int32_t CKHkZendraGameRope::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Load(stream, mode) != 1) return 0;
  // Only the level mode carries this event's own fields; in other modes the base class part is all
  // there is.
  if (mode != kModeLevel) return 1;
  events::RecordReader in{stream, "rope"};
  if (!Record(in)) {
    PC_LOG(Error, kRopeLog, "rope: record cut short at %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKHkZendraGameRope::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  events::RecordWriter out{stream, "rope"};
  return Record(out) ? 1 : 0;
}

// ---- protocol ------------------------------------------------------------------------------------------------------

std::int32_t CKHkZendraGameRope::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgClaimQuery) {
    if (payload == nullptr) return 0;
    // The payload is a 32-bit slot to fill. A list of values answers with its first entry,
    // otherwise the single value is used; without a usable answer object the slot keeps what the
    // sender put there.
    if (m_pClaimAnswer && m_pClaimAnswer->IsKindOf(CKTeamValueObject::kTypeId)) {
      const auto* answer = static_cast<const CKTeamValueObject*>(m_pClaimAnswer);
      *static_cast<std::uint32_t*>(payload) = answer->m_pValues ? answer->m_pValues[0] : answer->m_u32Value;
    }
    return 0;
  }
  return CKHkZendraGame::HandleMessage(messageId, payload);
}

std::int32_t CKHkZendraGameRope::OnHeroTakenBack(CKHkHero* hero) {
  (void)hero;
  // Both competitors are released, whichever hero was taken, since the bout cannot go on with one
  // side.
  for (CKHkHero* competitor : m_apHeroes) events::HoldHero(this, competitor, false);
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
  return 0;
}

void CKHkZendraGameRope::PrepareStage(float* target) {
  (void)target;  // the bout is judged by its points
  // OnAfterRestart does nothing while this flag is set, so clearing it lets a later restart set
  // the competitors up again.
  m_u32Flags &= ~kLifeOwnerOff;
  if (m_apHeroes[0] == nullptr || m_apHeroes[1] == nullptr) SetUpCompetitors();
  // Tested a second time because SetUpCompetitors can leave either hero null, for example when
  // there is no manager or team.
  if (m_apHeroes[0] == nullptr || m_apHeroes[1] == nullptr) {
    EndStageLost("no competitor heroes");
    return;
  }
  // Must follow SetUpCompetitors, which clears it. From here until EndBout, StepCamera may request
  // and move the event's camera.
  m_bCameraOwned = true;
  ResetBout();
  if (CKZqGameManager* manager = GameManager()) {
    manager->HudStartEvent(this);
    manager->HudShowPlayerScore(0, 1);
    manager->HudShowPlayerScore(1, 1);
  }
}

void CKHkZendraGameRope::StartPlay() {
  m_bBoutRunning = false;  // the next frame starts the bout
  FireList(kListGo);
}

void CKHkZendraGameRope::OnTimeUp() {
  // Lose changes both states together, so looking at the first competitor is enough. A bout
  // already decided by a drag ignores the clock; otherwise the flag waits for the next Step.
  if (m_au8State[0] == rope::kWon || m_au8State[0] == rope::kLost) return;
  m_bTimeUp = true;
}

float CKHkZendraGameRope::GetScoreItem(std::uint8_t player, std::uint8_t item) {
  return ScoreItemOf(&m_afItems[0][0], rope::kItems, player, item);
}

bool CKHkZendraGameRope::IsEndSequenceDone() {
  // With no commentary launched (-1) or no commentary object there is nothing to wait for, so the
  // sequence counts as done.
  return m_i32Commentary < 0 || m_pCommentary == nullptr || m_pCommentary->IsIdle(static_cast<std::uint32_t>(m_i32Commentary));
}

// ---- life ----------------------------------------------------------------------------------------------------------

bool CKHkZendraGameRope::FreeEvent() const {
  const CKZqGameManager* manager = GameManager();
  return manager && (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
}

std::uint8_t CKHkZendraGameRope::CharacterSet(std::uint8_t c) const {
  // Hero indices 0 to 3 give set 0, 4 to 7 set 1, and 8 or more set 2. The result is added to the
  // first shout and effort sound numbers and selects the end hold time.
  return static_cast<std::uint8_t>(std::min(m_au8HeroIndex[c] / 4, 2));
}

void CKHkZendraGameRope::Activate() {
  CKHkZendraGame::Activate();
  SetUpCompetitors();
}

void CKHkZendraGameRope::OnAfterRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  SetUpCompetitors();
}

void CKHkZendraGameRope::Deactivate() {
  CKHkZendraGame::Deactivate();
  // Takes back the request that StepCamera makes, so the camera service keeps no entry for this
  // event.
  if (CKSrvCamera* cameras = CKSrvCamera::Get()) cameras->RemoveRequester(this);
  HidePrompts();
  for (CKHkHero* competitor : m_apHeroes) events::HoldHero(this, competitor, false);
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
}

void CKHkZendraGameRope::SetUpCompetitors() {
  // Cleared before the early return, so a failed setup leaves null heroes for PrepareStage to
  // notice instead of those of an earlier bout.
  m_apHeroes[0] = m_apHeroes[1] = nullptr;
  CKZqGameManager* manager = GameManager();
  CKGrpHero* team = HeroTeam();
  if (manager == nullptr || team == nullptr) return;
  // The later cast to CKGrpZqHero relies on this flag, which can be true only after the class test
  // has passed.
  const bool competition = team->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<CKGrpZqHero*>(team)->IsCompetitionTeam();
  const CompetitorChoice choice = PickCompetitors(competition, FreeEvent(), manager->m_u8TwoPlayers != 0,
                                                  manager->m_u8HeroPlayer1, manager->m_u8HeroPlayer2);
  if (competition)
    static_cast<CKGrpZqHero*>(team)->SetCompetitors(choice.m_au8Heroes[0], choice.m_au8Heroes[1], choice.m_bTwoPlayers);
  // The computer takes index 1, so index 0 is a human in either case.
  m_bComputer = !choice.m_bTwoPlayers;
  for (std::uint8_t c = 0; c < 2; ++c) {
    m_au8HeroIndex[c] = choice.m_au8Heroes[c];
    m_apHeroes[c] = team->GetHero(m_au8HeroIndex[c]);
    events::HoldHero(this, m_apHeroes[c], true);
  }
  team->SetSwitchLock(true);
  // The counterpart of Deactivate and OnHeroTakenBack, which put the team on hold again when they
  // release the competitors.
  team->SetTeamOnHold(false);
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundRope) : nullptr) {
    // Attached to the marker, the looping rope sound follows the middle of the rope as the pair
    // slides.
    if (CSGMovable* marker = RopeMovable(m_apNodes[kNodeMarker])) sound->AttachTo(marker);
    sound->SetLoop(true);
  }
  m_bCameraOwned = false;
  ResetBout();
}

void CKHkZendraGameRope::ResetBout() {
  const CKZqGameManager* manager = GameManager();
  // Limited to the last row because StepForce uses it as an index into m_aLevels.
  m_u8Level = manager ? std::min<std::uint8_t>(manager->m_u8SequencePhase, rope::kLevels - 1) : 0;
  // Set although nobody pulls yet: Step takes false as the order to start the clock, and StartPlay
  // gives that order.
  m_bBoutRunning = true;
  m_bTimeUp = m_bEnded = m_bRopeEnding = false;
  m_i32Commentary = -1;
  HidePrompts();
  for (std::uint8_t c = 0; c < 2; ++c) {
    m_au8State[c] = m_au8PreviousState[c] = rope::kReady;
    m_as8Force[c] = 0;
    m_aRamps[c] = CKRamp{0.0f, m_fSlide / 2.0f, 0.0f};
    m_au32Points[c] = 0;
    m_abDone[c] = m_abAnimationEnded[c] = false;
    m_afStateTime[c] = 0.0f;
    m_afItems[c][0] = m_bComputer ? static_cast<float>(m_u8Level) : 1.0f;
    for (std::uint8_t i = 1; i < rope::kItems; ++i) m_afItems[c][i] = 0.0f;
    // Competitor 0 stands on the positive x side and competitor 1 on the negative side, so the
    // rotations and directions used for them are mirrored to make them face each other.
    m_avPosition[c] = vec3::Add(m_vCentre, CKVector3{c == 0 ? rope::kStartOffset : -rope::kStartOffset, 0.0f, 0.0f});
    PlaceCompetitor(c);
    CKHkHero* hero = m_apHeroes[c];
    if (hero && hero->GetAttachedObject() == this) {
      if (CSGMovable* node = RopeMovable(hero->m_pNode)) node->SetRotation(&game::kAxisY, c == 0 ? -90.0f : 90.0f);
      // A hero index outside the table falls back to the first set. Within a set, competitor 0
      // uses the entries from 5 on and competitor 1 those from 0, each offset by the state.
      const CAnimationDictionary* set = m_apAnimationSets[m_au8HeroIndex[c] < kCompetitors ? m_au8HeroIndex[c] : 0];
      hero->PlayObjectAnimation(set ? set->GetAnimation(0, (c == 0 ? 5u : 0u) + rope::kReady) : nullptr, 1, kRopeBlend, 0.0f);
    }
  }
  RopeAnimation(0, false);
  if (m_pCamera) {
    m_pCamera->m_vEye = m_vCameraPosition;
    m_pCamera->m_vLookAt = m_vCameraTarget;
  }
}

void CKHkZendraGameRope::PlaceCompetitor(std::uint8_t c) {
  CKHkHero* hero = m_apHeroes[c];
  if (hero == nullptr) return;
  // A hero held by this event is moved through its node. PlaceAt, which also takes a facing,
  // serves a hero that is not attached here or has no movable node.
  if (hero->GetAttachedObject() == this) {
    if (CSGMovable* node = RopeMovable(hero->m_pNode)) {
      game::PlaceNode(node, m_avPosition[c]);
      return;
    }
  }
  hero->PlaceAt(m_avPosition[c], CKVector3{c == 0 ? -1.0f : 1.0f, 0.0f, 0.0f});
}

// ---- the frame -----------------------------------------------------------------------------------------------------

void CKHkZendraGameRope::Update(CKClock* frame) {
  CKHkZendraGame::Update(frame);
  if (frame) Step(frame->GetTotal(0), frame->GetStep(0));
}

void CKHkZendraGameRope::Step(float now, float dt) {
  CKZqGameManager* manager = GameManager();
  // 1. Time up.
  if (m_bTimeUp) {
    for (std::uint8_t c = 0; c < 2; ++c) {
      // Marking both sides as ended makes the test below call EndBout in this same frame. The
      // ready state keeps both out of the pulling, evaluation and slide steps, so the points
      // gathered so far decide.
      m_abDone[c] = m_abAnimationEnded[c] = true;
      m_au8State[c] = rope::kReady;
    }
    RopeAnimation(1, true);
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundRope) : nullptr) sound->Stop(false);
    m_bTimeUp = false;
  }
  // The m_bEnded test keeps the result lists from being fired again on each later frame.
  if (m_abAnimationEnded[0] && m_abAnimationEnded[1] && !m_bEnded) EndBout();
  // 2. The first frame after "go".
  if (!m_bBoutRunning) {
    for (std::uint8_t& state : m_au8State) state = rope::kPulling;
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundRope) : nullptr) sound->Play(0.0f);
    m_fStartTime = now;
    // The evaluation test is strict, so the first one falls on a later frame than this. The zero
    // set for the next period makes the first pulling competitor open a period at once, as soon as
    // now is above zero.
    m_fNextEvaluation = now;
    m_fNextPeriod = 0.0f;
    m_bBoutRunning = true;
    if (manager) manager->HudStartCountdown(m_fDuration);
  }
  // 3. Each pulling competitor.
  for (std::uint8_t c = 0; c < 2; ++c) {
    if (m_abDone[c] || (m_au8State[c] != rope::kPulling && m_au8State[c] != rope::kPulled)) continue;
    // With a positive period length NewPeriod moves the limit beyond now, so the second competitor
    // in this loop joins the same period instead of opening another.
    if (now > m_fNextPeriod) NewPeriod(now);
    ShowPrompts();
    // A zero state time means StepAnimation has only just switched the animation, so its end is
    // not tested until it has been advanced once.
    if (m_au8State[c] == rope::kPulled && m_afStateTime[c] > 0.0f) {
      const CKHkHero* hero = m_apHeroes[c];
      const bool animated = hero && hero->GetAttachedObject() == this && hero->GetAppliedAnimation();
      // A competitor without a running animation goes back to pulling straight away, as there is
      // no end to wait for.
      if (animated ? hero->AnimationEndsWithin(dt) : true) m_au8State[c] = rope::kPulling;
    }
    StepForce(c, now);
    // Judged on the loss hot spot, not on the hero's origin, so the pose matters. A loss by
    // competitor 0 changes both states, and the test at the top of the loop then skips competitor
    // 1: one frame cannot produce two losers.
    if (std::fabs(LossX(c) - m_vCentre.x) < m_fLosingDistance) Lose(c, now);
  }
  // 4. The evaluation, once a second.
  if (!(m_abDone[0] && m_abDone[1]) && (m_au8State[0] == rope::kPulling || m_au8State[0] == rope::kPulled) &&
      now > m_fNextEvaluation)
    Evaluate(now);
  // 5. The slide.
  if ((m_au8State[0] == rope::kPulling || m_au8State[0] == rope::kPulled) &&
      (m_au8State[1] == rope::kPulling || m_au8State[1] == rope::kPulled)) {
    for (std::uint8_t c = 0; c < 2; ++c) {
      m_avPosition[c].x += m_aRamps[c].Step(dt);
      PlaceCompetitor(c);
    }
  }
  // 6-8.
  for (std::uint8_t c = 0; c < 2; ++c) StepAnimation(c, dt);
  if (!m_bRopeEnding)
    if (CAnimatedNode* rope = m_apNodes[kNodeRope] && m_apNodes[kNodeRope]->IsKindOf(CAnimatedNode::kTypeId)
                                  ? static_cast<CAnimatedNode*>(m_apNodes[kNodeRope])
                                  : nullptr)
      rope->AdvanceAnimationTime(dt);
  // Needs the slide and the animations done first, since the rope ends are taken from the posed
  // hands. It also comes before the camera, which reads the marker placed here.
  LayRope();
  StepCamera();
}

void CKHkZendraGameRope::NewPeriod(float now) {
  m_u8Pose = rope::DrawPose(m_u8Pose, RandomInt(), RandomInt());
  // A prompt is bound to its competitor's input block, so the old ones must go before the blocks
  // change. ShowPrompts then takes new ones bound to the new blocks.
  HidePrompts();
  // The old blocks stop before the new ones start, because the next pose may use one of them again
  // and a later stop would end it.
  for (CKInputBlock* block : m_apBlocks)
    if (block) block->Stop();
  std::uint32_t indices[2];
  rope::PoseBlocks(m_u8Pose, indices);
  CKSrvInput* input = CKSrvInput::Get();
  for (std::uint8_t c = 0; c < 2; ++c) {
    CKBlock* block = input ? input->GetBlock(indices[c]) : nullptr;
    // An index without an input block leaves null here, and that competitor then gains no force
    // for the period.
    m_apBlocks[c] = block && block->IsKindOf(CKInputBlock::kTypeId) ? static_cast<CKInputBlock*>(block) : nullptr;
    if (m_apBlocks[c]) m_apBlocks[c]->Start();
  }
  // Depends on the time since the start, so m_fStartTime has to be set first; Step does so before
  // it reaches any period.
  m_fPeriodLength = rope::PeriodLength(m_fFirstPeriod, now - m_fStartTime, m_fShortening, m_fMinPeriod);
  m_fNextPeriod = now + m_fPeriodLength;
}

void CKHkZendraGameRope::ShowPrompts() {
  CKSrvFx* effects = CKSrvFx::Get();
  const std::uint8_t humans = m_bComputer ? 1 : 2;
  for (std::uint8_t c = 0; c < humans; ++c) {
    // A prompt already taken is kept, so later calls only move it. Step can call this twice in one
    // frame without taking a second node.
    if (m_apPrompts[c] || m_abDone[c] || effects == nullptr) continue;
    CKBase* data = m_apPromptData[c];
    if (data == nullptr || !data->IsKindOf(CKFxData::kTypeId)) continue;
    // The prompts are placed at their projected screen positions.
    if (data->IsKindOf(CKInputIconFxData::kTypeId)) static_cast<CKInputIconFxData*>(data)->m_u8Screen = 1;
    CKNodeFx* node = effects->TakeFree(static_cast<CKFxData*>(data), this);
    if (node == nullptr) continue;
    // The node already belongs to this event, so one of the wrong class is given back rather than
    // left in use.
    if (!node->IsKindOf(CKInputIconNodeFx::kTypeId)) {
      node->StopAndRelease(this);
      continue;
    }
    m_apPrompts[c] = static_cast<CKInputIconNodeFx*>(node);
    m_apPrompts[c]->m_pBoundBlock = m_apBlocks[c];
  }
  // One human: above the rope between the two; two: each at its competitor.
  for (std::uint8_t c = 0; c < humans; ++c) {
    if (m_apPrompts[c] == nullptr) continue;
    CKVector3 at = m_avPosition[c];
    if (humans == 1)
      at = CKVector3{(m_avPosition[0].x + m_avPosition[1].x) * 0.5f, m_vCentre.y + rope::kPromptHeight, m_vCentre.z};
    float x = 0.0f, y = 0.0f;
    // The vertical axis is turned over for the prompt: a projected y of 0.25 becomes 0.75. If the
    // projection fails, the world position is passed on unchanged.
    if (ProjectToScreen(at, &x, &y)) at = CKVector3{x, 1.0f - y, 0.0f};
    m_apPrompts[c]->PlaceAt(at.x, at.y, at.z);
  }
}

void CKHkZendraGameRope::HidePrompts() {
  for (CKInputIconNodeFx*& prompt : m_apPrompts) {
    if (prompt) prompt->StopAndRelease(this);
    // Clearing the pointer makes a repeated call harmless and tells ShowPrompts to take a new
    // node.
    prompt = nullptr;
  }
}

void CKHkZendraGameRope::StepForce(std::uint8_t c, float now) {
  if (c == 1 && m_bComputer) {
    const rope::Level& level = m_aLevels[m_u8Level];
    // The computer's force is replaced each frame, not added up. With a margin of 0.5 and the next
    // period at 10, the last draw comes before 9.5, and that value then stands until an evaluation
    // clears it.
    if (now + level.m_fMargin < m_fNextPeriod)
      m_as8Force[c] = rope::ComputerForce(level.m_u32MinForce, level.m_u32MaxForce, RandomInt());
    return;
  }
  CKInputBlock* block = m_apBlocks[c];
  if (block == nullptr) return;
  const float performed = block->GetResultValue() * block->GetProgress();
  // The clamp comes before the cast because converting a float beyond the integer's range is
  // undefined. The product of result and progress can be negative, and that sign is kept.
  m_as8Force[c] = rope::AddForce(m_as8Force[c], static_cast<std::int32_t>(std::clamp(performed, -1.0e6f, 1.0e6f)));
  // Progress is used up once read; left in place, the same input would be added again on the next
  // frame.
  block->SetProgress(0.0f);
}

void CKHkZendraGameRope::Lose(std::uint8_t loser, float now) {
  const std::uint8_t winner = static_cast<std::uint8_t>(1 - loser);
  m_au8State[loser] = rope::kLost;
  m_au8State[winner] = rope::kWon;
  m_afItems[winner][1] = 1.0f;
  // The seconds left on the clock: with a duration of 60, a win after 22 seconds gives 38.
  m_afItems[winner][2] = m_fDuration - (now - m_fStartTime);
  m_au32Points[winner] += rope::WinPoints(Weight(1), Weight(2), m_afItems[winner][2]);
  if (CKZqGameManager* manager = GameManager())
    manager->HudSetPlayerScore(winner, static_cast<std::int32_t>(m_au32Points[winner]), 1);
  for (CKRamp& ramp : m_aRamps) ramp.m_fTarget = 0.0f;
  HidePrompts();
  PC_LOG(Info, kRopeLog, "rope: competitor %u dragged over", loser + 1u);
}

void CKHkZendraGameRope::Evaluate(float now) {
  const std::int8_t d = rope::ForceDifference(m_as8Force[0], m_as8Force[1]);
  rope::ApplyDifference(d, &m_au8State[0], &m_au8State[1]);
  // Both sides get the same ramp, so the pair slides together and the gap between them stays the
  // same.
  for (CKRamp& ramp : m_aRamps) ramp = rope::SlideRamp(d, m_u8StrongPull, m_fSlide);
  // Each evaluation judges only the force gathered since the one before it.
  m_as8Force[0] = m_as8Force[1] = 0;
  // The centre marker's offset.
  float markerX = m_vCentre.x;
  if (CSGMovable* marker = RopeMovable(m_apNodes[kNodeMarker])) {
    // LayRope runs later in the frame, so this is the marker's place from the previous frame. A
    // marker without a matrix leaves the offset at zero.
    if (const CKMatrix* m = marker->GetModellingMatrix()) markerX = m->pos.x;
  } else {
    markerX = (m_avPosition[0].x + m_avPosition[1].x) * 0.5f;
  }
  const rope::MarkerPoint point = rope::ScoreMarker(markerX - m_vCentre.x);
  PC_LOG(Debug, kRopeLog, "rope: difference %d, marker at %.2f", d, static_cast<double>(markerX - m_vCentre.x));
  // A negative scorer means the marker is where nobody earns a point this time.
  if (point.m_s8Scorer >= 0) {
    const std::uint8_t scorer = static_cast<std::uint8_t>(point.m_s8Scorer);
    // The item counts the points while the score adds their weight: two small ones at a weight of
    // 50 make item 3 equal 2 and add 100.
    m_afItems[scorer][point.m_bBig ? 4 : 3] += 1.0f;
    m_au32Points[scorer] += Weight(point.m_bBig ? 4 : 3);
    const std::uint8_t particle = scorer == 0 ? (point.m_bBig ? kBigPoint1 : kSmallPoint1)
                                              : (point.m_bBig ? kBigPoint2 : kSmallPoint2);
    PlaceParticle(particle, m_avPosition[scorer]);
    if (CKZqGameManager* manager = GameManager())
      manager->HudSetPlayerScore(scorer, static_cast<std::int32_t>(m_au32Points[scorer]), 1);
  }
  const std::uint8_t shouter = static_cast<std::uint8_t>((RandomInt() >> 14) & 1);
  // Scales a draw of 0 to 32767 to a roll of 0 to 99: a draw of 8192 gives 25, which passes a
  // chance of 30 but not one of 25.
  if (static_cast<std::uint32_t>(RandomInt()) * 25u / 8192u < m_u8ShoutChance) {
    if (CKSound* shout = m_pSounds ? m_pSounds->GetSound(kSoundShout + CharacterSet(shouter)) : nullptr) {
      // The pitch is set on the same sound object that PlaySoundAt starts next, so it has to come
      // first.
      shout->SetPitch(rope::ShoutPitch(m_fShoutSpread, RandomInt()));
      PlaySoundAt(static_cast<std::uint8_t>(kSoundShout + CharacterSet(shouter)), m_avPosition[shouter]);
    }
  }
  // Counted from now and not from the missed time, so a long frame is followed by one evaluation
  // and not a burst of them.
  m_fNextEvaluation = now + 1.0f;
}

void CKHkZendraGameRope::StepAnimation(std::uint8_t c, float dt) {
  CKHkHero* hero = m_apHeroes[c];
  const bool held = hero && hero->GetAttachedObject() == this;
  const std::uint8_t state = m_au8State[c];
  // A new state restarts the state time and the animation, then returns without advancing, so the
  // animation begins at its first moment. Step relies on that zero time.
  if (state != m_au8PreviousState[c]) {
    m_au8PreviousState[c] = state;
    m_afStateTime[c] = 0.0f;
    const CAnimationDictionary* set = m_apAnimationSets[m_au8HeroIndex[c] < kCompetitors ? m_au8HeroIndex[c] : 0];
    if (held) hero->PlayObjectAnimation(set ? set->GetAnimation(0, (c == 0 ? 5u : 0u) + state) : nullptr, 1, kRopeBlend, 0.0f);
    if (state == rope::kPulled) {
      PlaceParticle(kBurstPulled, m_avPosition[c]);
      PlaySoundAt(static_cast<std::uint8_t>(kSoundEffort + CharacterSet(c)), m_avPosition[c]);
    }
    return;
  }
  const bool animated = held && hero->GetAppliedAnimation() != nullptr;
  // Relies on the order of the states: whatever lies above kPulled is treated as won or lost
  // below.
  if (state <= rope::kPulled) {
    if (held) hero->AdvanceObjectAnimation(dt);
    m_afStateTime[c] += dt;
    return;
  }
  // Won or lost: the animation plays to its end.
  const bool ends = !animated || hero->AnimationEndsWithin(dt);
  // The step that would reach the end is not taken, so the final pose stays on the hero.
  if (animated && !ends) hero->AdvanceObjectAnimation(dt);
  m_afStateTime[c] += dt;
  // The animation's time while it plays; the time in the state once it has ended (or without one).
  const float time = animated && !ends ? hero->GetAnimationTime() : m_afStateTime[c];
  if (!m_abDone[c] && time > rope::EndHoldTime(CharacterSet(c))) {
    if (state == rope::kWon) {
      RopeAnimation(1, true);
      if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundRope) : nullptr) sound->Stop(false);
      // Stored as well as launched, because IsEndSequenceDone asks for this same entry to learn
      // whether the commentary has finished.
      m_i32Commentary = rope::WinCommentary(!m_bComputer, FreeEvent(), c == 0, RandomInt());
      if (m_pCommentary) m_pCommentary->Launch(static_cast<std::uint32_t>(m_i32Commentary));
    } else {
      const CKVector3 fall = HandPoint(c, kFallHotSpot);
      PlaceParticle(kFall1, fall);
      PlaceParticle(kFall2, fall);
      PlaySoundAt(kSoundFall, fall);
    }
    // Makes the effects above happen once per competitor, although the state lasts for many
    // frames.
    m_abDone[c] = true;
    if (CKZqGameManager* manager = GameManager()) manager->HudStopClock();
  }
  // Both the hold time and the animation must be over. Step tests this flag near its start, so
  // EndBout follows on the next frame at the earliest.
  if (m_abDone[c] && ends) m_abAnimationEnded[c] = true;
}

void CKHkZendraGameRope::LayRope() {
  // The middle piece joins the two competitors, and each side piece spans one competitor's own
  // hands. The last column is the length at which a piece is unscaled: a length of 2 over a
  // distance of 3 stretches it by 1.5 along z.
  const struct {
    std::uint8_t m_u8Node, m_u8FromC, m_u8FromSpot, m_u8ToC, m_u8ToSpot;
    float m_fLength;
  } pieces[3] = {
      {kNodeRope, 0, kHandA, 1, kHandB, m_fMiddleLength},
      {kNodePiece1, 0, kHandB, 0, kHandA, m_fSideLength},
      {kNodePiece2, 1, kHandA, 1, kHandB, m_fSideLength},
  };
  for (const auto& piece : pieces) {
    CSGMovable* node = RopeMovable(m_apNodes[piece.m_u8Node]);
    if (node == nullptr) continue;
    const CKVector3 from = HandPoint(piece.m_u8FromC, piece.m_u8FromSpot);
    const CKVector3 to = HandPoint(piece.m_u8ToC, piece.m_u8ToSpot);
    const CKVector3 along = vec3::Sub(to, from);
    const float distance = game::Length(along);
    // Orientation and scale start afresh each frame, otherwise the stretch would build on that of
    // the frame before.
    node->SetIdentity();
    // Two hands at the same point give no direction to normalise, so the piece keeps the identity
    // orientation.
    if (distance > 0.0f) {
      const CKVector3 at = game::Normalized(along);  // the rows take the direction as given
      node->OrientAtUp(&at, &game::kAxisY);
    }
    // A piece with a zero reference length stays unscaled.
    if (piece.m_fLength != 0.0f) node->ScaleXYZ(1.0f, 1.0f, distance / piece.m_fLength);
    // Comes last because the reset to identity above also clears the position.
    game::PlaceNode(node, from);
  }
  // Once a drag has decided the bout the marker stays put, and the camera that follows it rests
  // too.
  if (m_au8State[0] == rope::kWon || m_au8State[0] == rope::kLost) return;
  if (CSGMovable* marker = RopeMovable(m_apNodes[kNodeMarker])) {
    const float x = (HandPoint(0, kHandB).x + HandPoint(1, kHandA).x) * 0.5f;
    marker->SetIdentity();
    marker->SetRotation(&kRopeAxisZ, 180.0f);
    game::PlaceNode(marker, CKVector3{x, m_vMarker.y, m_vMarker.z});
  }
}

void CKHkZendraGameRope::StepCamera() {
  if (!m_bCameraOwned || m_pCamera == nullptr) return;
  CKSrvCamera* cameras = CKSrvCamera::Get();
  // Requests the camera only while another one is current, so the event regains it if something
  // else takes over but does not ask every frame.
  if (cameras && cameras->m_pCurrentCamera != m_pCamera) {
    cameras->AddRequester(this);
    cameras->RequestCamera(m_pCamera, 0.0f, 0, false);
  }
  float markerX = (m_avPosition[0].x + m_avPosition[1].x) * 0.5f;
  if (CSGMovable* marker = RopeMovable(m_apNodes[kNodeMarker]))
    if (const CKMatrix* m = marker->GetModellingMatrix()) markerX = m->pos.x;
  // The camera moves in jumps: with a follow distance of 2 and the eye at 0, a marker at 1.9
  // changes nothing and one at 2.1 brings the eye to 2.1.
  if (std::fabs(m_pCamera->m_vEye.x - markerX) > m_fFollowDistance) {
    m_pCamera->m_vEye = CKVector3{markerX, m_vCameraPosition.y, m_vCameraPosition.z};
    m_pCamera->m_vLookAt = CKVector3{markerX, m_vCameraTarget.y, m_vCameraTarget.z};
  }
}

void CKHkZendraGameRope::EndBout() {
  m_bEnded = true;
  HidePrompts();
  FireList(kListOver);
  for (CKInputBlock* block : m_apBlocks)
    if (block) block->Stop();
  const std::uint32_t p1 = m_au32Points[0], p2 = m_au32Points[1];
  CKZqGameManager* manager = GameManager();
  // The display gets 0 both when the first competitor leads and on a tie; the lists below tell the
  // two apart.
  if (manager) manager->HudShowEventEnd(p2 > p1 ? 1 : 0);
  FireList(p1 > p2 ? kListFirstAhead : p2 > p1 ? kListSecondAhead : kListDraw);
  // Stops StepCamera from asking for the camera again, so another one can take over after the
  // result.
  m_bCameraOwned = false;
  PC_LOG(Info, kRopeLog, "rope: winner %u points %u %u", p1 > p2 ? 1u : p2 > p1 ? 2u : 0u, p1, p2);
}

// ---- small helpers -------------------------------------------------------------------------------------------------

float CKHkZendraGameRope::LossX(std::uint8_t c) const { return HandPoint(c, kLossHotSpot).x; }

CKVector3 CKHkZendraGameRope::HandPoint(std::uint8_t c, std::uint8_t spot) const {
  // The hot spot's offset from its hero carried to where the event holds the competitor; the
  // competitor's place (hands a metre up) without one.
  const CKHkHero* hero = m_apHeroes[c];
  const CSGHotSpot* hotSpot = hero ? hero->GetHotSpot(spot) : nullptr;
  const CKVector3* heroAt = hero ? hero->GetPosition() : nullptr;
  CKVector3 at{};
  // For example, a hero at x 5 with the spot at 5.4, held by the event at 3, gives 3.4.
  if (hotSpot && heroAt && hotSpot->GetWorldPosition(&at)) return vec3::Add(m_avPosition[c], vec3::Sub(at, *heroAt));
  return spot == kLossHotSpot ? m_avPosition[c] : vec3::Add(m_avPosition[c], CKVector3{0.0f, 1.0f, 0.0f});
}

void CKHkZendraGameRope::PlaceParticle(std::uint8_t particle, const CKVector3& at) {
  CKBase* node = particle < kParticles ? m_apParticles[particle] : nullptr;
  if (node == nullptr || !node->IsKindOf(CParticlesNodeFx::kTypeId)) return;
  auto* particles = static_cast<CParticlesNodeFx*>(node);
  // Relies on the four point displays having consecutive numbers from kSmallPoint1 to kBigPoint2.
  if (particle >= kSmallPoint1 && particle <= kBigPoint2) {
    // The point displays stand on the screen: the place's projection joins the node's points (at most 64).
    float x = 0.0f, y = 0.0f;
    if (ProjectToScreen(at, &x, &y)) {
      const CKVector3 screen{x, y, 0.0f};
      particles->AddEmitPoint(&screen);
    }
  } else {
    // A world burst goes off once where it is placed (left on, it would puff on to the end).
    game::PlaceNode(particles, at);
    particles->SetFlags(particles->GetFlags() | kParticlesOneShot);
  }
  particles->SetFrozen(false);
  particles->SetEmitting(true);
}

void CKHkZendraGameRope::PlaySoundAt(std::uint8_t sound, const CKVector3& at) {
  CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr;
  if (s == nullptr) return;
  s->SetPosition(at);
  s->Play(0.0f);
}

void CKHkZendraGameRope::RopeAnimation(std::uint8_t entry, bool blend) {
  // Set before the early returns, so Step knows the rope is ending even when the node or its
  // animation is absent.
  m_bRopeEnding = entry == 1;
  CKBase* node = m_apNodes[kNodeRope];
  if (node == nullptr || !node->IsKindOf(CAnimatedNode::kTypeId) || m_pRopeAnimations == nullptr) return;
  GfxAnimation* animation = m_pRopeAnimations->GetAnimation(0, entry);
  if (animation == nullptr) return;
  auto* rope = static_cast<CAnimatedNode*>(node);
  if (blend) {
    rope->BlendToAnimation(animation, 1, kRopeBlend, 0.0f);
  } else {
    rope->PlayAnimation(animation, 0.0f);
  }
}

bool CKHkZendraGameRope::ProjectToScreen(const CKVector3& point, float* x, float* y) {
  CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  // On failure x and y are left untouched, so callers must test the answer before using them.
  if (viewport == nullptr) return false;
  const float in[3] = {point.x, point.y, point.z};
  float out[2] = {};
  viewport->ProjectToScreen(in, out, false);
  *x = out[0];
  *y = out[1];
  return true;
}

void CKHkZendraGameRope::FireList(std::uint8_t list) {
  if (list < kLists) m_aLists[list].Fire(this);
}

std::uint32_t CKHkZendraGameRope::Weight(std::uint8_t item) {
  CKZqGameManager* manager = GameManager();
  // Without a manager each weight is 0, so points stay at zero and the bout ends as a draw.
  return manager ? manager->GetEventWeight(EventIndex(), item) : 0;
}
