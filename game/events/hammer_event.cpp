#include "game/events/hammer_event.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "camera/quake_camera_launcher.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/events/hold_hero.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kHammerLog = "events";

bool ReadHammerVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

void WriteHammerVector(CKStream* stream, const CKVector3& v) {
  stream->WriteValue(v.x);
  stream->WriteValue(v.y);
  stream->WriteValue(v.z);
}

bool ReadHammerRef(CKStream* stream, CKBase** field) { return stream->ReadObjectRef(field) >= 4; }

template <class T>
bool ReadHammerTypedRef(CKStream* stream, T** field) {
  return stream->ReadObjectRef(field) >= 4;
}

}  // namespace

CKHkZendraGameHammer::~CKHkZendraGameHammer() = default;

// ---- record ----------------------------------------------------------------------------------------------------

std::int32_t CKHkZendraGameHammer::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  hammer::FlightShape& f = m_Flight;
  bool ok = ReadHammerVector(stream, &m_vThrowPosition) && ReadHammerVector(stream, &m_vStartEye) &&
            ReadHammerVector(stream, &m_vStartLook) && ReadHammerVector(stream, &m_vFollowEye) &&
            ReadHammerVector(stream, &m_vFollowOffset) && ReadHammerVector(stream, &m_vResultEye) &&
            ReadHammerVector(stream, &m_vResultLook) && stream->ReadValue(&m_fResultDelay) &&
            stream->ReadValue(&m_fResultSpeed) && stream->ReadValue(&m_fTiltRate) &&
            stream->ReadValue(&m_fTiltFactor) && stream->ReadValue(&f.m_fSpeed) && stream->ReadValue(&m_fFlightTurn) &&
            stream->ReadValue(&m_fSwingSoundThreshold) && stream->ReadValue(&m_fSwingVolumeLow) &&
            stream->ReadValue(&m_fSwingVolumeHigh) && stream->ReadValue(&f.m_fDriftPeak) &&
            stream->ReadValue(&f.m_fDriftFactor) && stream->ReadValue(&f.m_fArcPeak) &&
            stream->ReadValue(&f.m_fArcFactor) && stream->ReadValue(&m_fFoulX) && stream->ReadValue(&m_Box.m_fDepth) &&
            stream->ReadValue(&m_Box.m_fHeight) && stream->ReadValue(&m_Box.m_fWidth) &&
            stream->ReadValue(&m_fMinDistance) && stream->ReadValue(&m_fMaxDistance) &&
            stream->ReadValue(&m_fPenalty) && stream->ReadValue(&m_fSpinLow) && stream->ReadValue(&m_fSpinHigh) &&
            stream->ReadValue(&m_u8Attempts) && stream->ReadValue(&m_fWalkStep) && stream->ReadValue(&m_fReserved);
  for (hammer::Stage& s : m_aStages)
    ok = ok && stream->ReadValue(&s.m_fSwingSpeed) && stream->ReadValue(&s.m_fSwingPerPoint) &&
         stream->ReadValue(&s.m_fWindowHalfAngle) && stream->ReadValue(&s.m_fPowerPerTap) &&
         stream->ReadValue(&s.m_fPowerLossPerSecond) && stream->ReadValue(&s.m_fStrongThreshold);
  for (std::uint32_t& word : m_au32Reserved) ok = ok && stream->ReadValue(&word);
  for (CKBase*& set : m_apPropSets) ok = ok && ReadHammerRef(stream, &set);
  for (CKBase*& set : m_apThrowerSets) ok = ok && ReadHammerRef(stream, &set);
  for (CKBase*& node : m_apNodes) ok = ok && ReadHammerRef(stream, &node);
  ok = ok && ReadHammerTypedRef(stream, &m_pCamera) && ReadHammerTypedRef(stream, &m_pShake) &&
       ReadHammerRef(stream, &m_pPowerEffect);
  for (CKBase*& effect : m_apEffects) ok = ok && ReadHammerRef(stream, &effect);
  for (CKBase*& prompt : m_apPrompts) ok = ok && ReadHammerRef(stream, &prompt);
  ok = ok && ReadHammerTypedRef(stream, &m_pSounds);
  for (CKEventList& list : m_aLists) ok = ok && list.Load(stream, mode) == 1;
  ok = ok && ReadHammerRef(stream, &m_pClaimAnswer) && ReadHammerTypedRef(stream, &m_pCommentary) &&
       stream->ReadValue(&m_fBadRelease) && stream->ReadValue(&m_fFreePointsThreshold) &&
       stream->ReadValue(&m_fStrongCommentary) && stream->ReadValue(&m_fAccuracyCommentary);
  if (!ok) {
    PC_LOG(Error, kHammerLog, "hammer: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKHkZendraGameHammer::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  const hammer::FlightShape& f = m_Flight;
  for (const CKVector3* v : {&m_vThrowPosition, &m_vStartEye, &m_vStartLook, &m_vFollowEye, &m_vFollowOffset,
                             &m_vResultEye, &m_vResultLook})
    WriteHammerVector(stream, *v);
  for (float value : {m_fResultDelay, m_fResultSpeed, m_fTiltRate, m_fTiltFactor, f.m_fSpeed, m_fFlightTurn,
                      m_fSwingSoundThreshold, m_fSwingVolumeLow, m_fSwingVolumeHigh, f.m_fDriftPeak, f.m_fDriftFactor,
                      f.m_fArcPeak, f.m_fArcFactor, m_fFoulX, m_Box.m_fDepth, m_Box.m_fHeight, m_Box.m_fWidth,
                      m_fMinDistance, m_fMaxDistance, m_fPenalty, m_fSpinLow, m_fSpinHigh})
    stream->WriteValue(value);
  stream->WriteValue(m_u8Attempts);
  stream->WriteValue(m_fWalkStep);
  stream->WriteValue(m_fReserved);
  for (const hammer::Stage& s : m_aStages)
    for (float value : {s.m_fSwingSpeed, s.m_fSwingPerPoint, s.m_fWindowHalfAngle, s.m_fPowerPerTap,
                        s.m_fPowerLossPerSecond, s.m_fStrongThreshold})
      stream->WriteValue(value);
  for (std::uint32_t word : m_au32Reserved) stream->WriteValue(word);
  stream->WriteObjectRefs(m_apPropSets, kProps);
  stream->WriteObjectRefs(m_apThrowerSets, kCompetitors);
  stream->WriteObjectRefs(m_apNodes, kNodes);
  stream->WriteObjectRef(reinterpret_cast<CKBase*>(m_pCamera));
  stream->WriteObjectRef(reinterpret_cast<CKBase*>(m_pShake));
  stream->WriteObjectRef(m_pPowerEffect);
  stream->WriteObjectRefs(m_apEffects, 3);
  stream->WriteObjectRefs(m_apPrompts, 2);
  stream->WriteObjectRef(reinterpret_cast<CKBase*>(m_pSounds));
  // The event lists write nothing.
  stream->WriteObjectRef(m_pClaimAnswer);
  stream->WriteObjectRef(reinterpret_cast<CKBase*>(m_pCommentary));
  for (float value : {m_fBadRelease, m_fFreePointsThreshold, m_fStrongCommentary, m_fAccuracyCommentary})
    stream->WriteValue(value);
  return 1;
}

std::int32_t CKHkZendraGameHammer::Reset(std::uint32_t mode) {
  CKHkZendraGame::Reset(mode);
  return 1;
}

std::int32_t CKHkZendraGameHammer::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The level references the event can play without: each missing one skips its part.
  const struct {
    const void* m_pRef;
    const char* m_pszName;
  } optional[] = {
      {m_apNodes[kNodeHammer], "hammer node"},        {m_apNodes[kNodeMarker], "landing marker"},
      {m_apNodes[kNodeDisplayA], "display prop 2"},   {m_apNodes[kNodeDisplayB], "display prop 3"},
      {m_apNodes[kNodeIndicatorA], "window indicator"}, {m_pCamera, "camera"},
      {m_pShake, "landing shake"},                     {m_pPowerEffect, "power effect"},
      {m_apEffects[0], "landing effect"},              {m_apPrompts[0], "button prompts"},
      {m_pSounds, "sound list"},
  };
  for (const auto& ref : optional)
    if (ref.m_pRef == nullptr) PC_LOG(Info, kHammerLog, "hammer: no %s in the record; that part is skipped", ref.m_pszName);
  return 1;
}

// ---- protocol ----------------------------------------------------------------------------------------------------

std::int32_t CKHkZendraGameHammer::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgClaimQuery) {
    if (payload == nullptr) return 0;
    std::uint32_t value = 0;
    if (m_pClaimAnswer && m_pClaimAnswer->IsKindOf(CKTeamValueObject::kTypeId)) {
      const auto* answer = static_cast<const CKTeamValueObject*>(m_pClaimAnswer);
      value = answer->m_pValues ? answer->m_pValues[0] : answer->m_u32Value;
    }
    *static_cast<std::uint32_t*>(payload) = value;
    return 0;
  }
  return CKHkZendraGame::HandleMessage(messageId, payload);
}

std::int32_t CKHkZendraGameHammer::OnHeroTakenBack(CKHkHero* hero) {
  (void)hero;
  HoldHeroes(false);
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
  return 0;
}

void CKHkZendraGameHammer::PrepareStage(float* target) {
  m_fTarget = target ? *target : 0.0f;
  if (m_apHeroes[0] == nullptr || m_apHeroes[1] == nullptr) TakeHeroes();
  if (m_pPowerBlock == nullptr || m_pActionBlock == nullptr) TakeBlocks();
  if (m_apHeroes[0] == nullptr || m_apHeroes[1] == nullptr) {
    EndStageLost("no competitor heroes");
    return;
  }
  if (m_pPowerBlock == nullptr || m_pActionBlock == nullptr) {
    EndStageLost("no power and action input blocks");
    return;
  }
  m_bPrepared = true;
  ResetEvent();
  if (CKZqGameManager* manager = GameManager()) manager->HudShowAttempt(1, m_u8Attempts, this);
}

void CKHkZendraGameHammer::StartPlay() {
  HoldHeroes(true);
  if (CKGrpHero* team = HeroTeam()) {
    team->SetSwitchLock(true);
    team->SetTeamOnHold(false);
  }
  if (CKZqGameManager* manager = GameManager()) manager->HudStartCountdown(10.0f);
  m_bWaitingForStart = false;
  FireList(kListGo);
}

void CKHkZendraGameHammer::StartNextAttempt() {
  if (CKZqGameManager* manager = GameManager()) manager->HudStartEvent(this);
}

float CKHkZendraGameHammer::GetScoreItem(std::uint8_t player, std::uint8_t item) {
  if (player >= 2 || item >= hammer::kItems) return 0.0f;
  return (m_bFinished && m_bClosed) ? m_aBest[player].m_afItems[item] : m_afCurrent[player][item];
}

bool CKHkZendraGameHammer::IsEndSequenceDone() { return !CommentaryRuns(); }

bool CKHkZendraGameHammer::CommentaryRuns() {
  return m_i32Commentary >= 0 && m_pCommentary != nullptr &&
         !m_pCommentary->IsIdle(static_cast<std::uint32_t>(m_i32Commentary));
}

// ---- competitors ---------------------------------------------------------------------------------------------------

bool CKHkZendraGameHammer::FreeEvent() const {
  const CKZqGameManager* manager = GameManager();
  return manager && (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
}

bool CKHkZendraGameHammer::TwoPlayers() const {
  const CKGrpHero* team = HeroTeam();
  return team && team->GetLeaderCount() > 1;
}

const hammer::Stage& CKHkZendraGameHammer::CurrentStage() const {
  return m_aStages[std::min<std::uint8_t>(m_u8Stage, hammer::kStages - 1)];
}

void CKHkZendraGameHammer::TakeBlocks() {
  CKSrvInput* input = CKSrvInput::Get();
  const auto block = [input](std::uint32_t index) -> CKInputBlock* {
    CKBlock* b = input ? input->GetBlock(index) : nullptr;
    return b && b->IsKindOf(CKInputBlock::kTypeId) ? static_cast<CKInputBlock*>(b) : nullptr;
  };
  m_pPowerBlock = block(kPowerBlock);
  m_pActionBlock = block(kActionBlock);
  for (CKInputBlock* b : {m_pPowerBlock, m_pActionBlock})
    if (b) b->Start();
}

void CKHkZendraGameHammer::TakeHeroes() {
  m_apHeroes[0] = m_apHeroes[1] = nullptr;
  CKZqGameManager* manager = GameManager();
  CKGrpHero* team = HeroTeam();
  if (team == nullptr) return;
  const bool competition = team->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<CKGrpZqHero*>(team)->IsCompetitionTeam();
  const CompetitorChoice choice = PickCompetitors(competition, FreeEvent(), manager->m_u8TwoPlayers != 0,
                                                  manager->m_u8HeroPlayer1, manager->m_u8HeroPlayer2);
  m_au8HeroIndex[0] = choice.m_au8Heroes[0];
  m_au8HeroIndex[1] = choice.m_au8Heroes[1];
  if (competition)
    static_cast<CKGrpZqHero*>(team)->SetCompetitors(m_au8HeroIndex[0], m_au8HeroIndex[1], choice.m_bTwoPlayers);
  for (std::uint32_t p = 0; p < 2; ++p) m_apHeroes[p] = team->GetHero(m_au8HeroIndex[p]);
  team->SetTeamOnHold(true);
}

void CKHkZendraGameHammer::HoldHeroes(bool on) {
  for (CKHkHero* hero : m_apHeroes) events::HoldHero(this, hero, on);
}

void CKHkZendraGameHammer::SetUpCompetitors() {
  TakeHeroes();
  // The flight loop and the in-window loop loop, and follow the hammer when it has a node.
  CSGMovable* hammerNode = m_apNodes[kNodeHammer] && m_apNodes[kNodeHammer]->IsKindOf(CSGMovable::kTypeId)
                               ? static_cast<CSGMovable*>(m_apNodes[kNodeHammer])
                               : nullptr;
  for (std::uint32_t index : {static_cast<std::uint32_t>(kSoundFlight), static_cast<std::uint32_t>(kSoundWindow)})
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) {
      if (hammerNode) sound->AttachTo(hammerNode);
      sound->SetLoop(true);
    }
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
  m_bPrepared = false;
  ResetEvent();
}

void CKHkZendraGameHammer::Activate() {
  CKHkZendraGame::Activate();
  TakeBlocks();
  SetUpCompetitors();
}

void CKHkZendraGameHammer::OnAfterRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  SetUpCompetitors();
}

void CKHkZendraGameHammer::Deactivate() {
  CKHkZendraGame::Deactivate();
  for (CKInputBlock* block : {m_pPowerBlock, m_pActionBlock})
    if (block) block->Stop();
  ShowButtonPrompt(kPromptAction, false);
  if (CKSrvCamera* cameras = CKSrvCamera::Get()) cameras->RemoveRequester(this);
  m_bCameraUser = false;
}

// ---- resets --------------------------------------------------------------------------------------------------------

void CKHkZendraGameHammer::ResetEvent() {
  const CKZqGameManager* manager = GameManager();
  m_u8Stage = manager ? std::min<std::uint8_t>(manager->m_u8SequencePhase, hammer::kStages - 1) : 0;
  m_bWaitingForStart = true;
  m_bEventDone = m_bFinished = m_bClosed = m_bCommentaryWait = false;
  m_Swing.m_fDirection = 1.0f;
  for (hammer::Best& best : m_aBest) best = hammer::Best{};
  for (auto& row : m_afCurrent)
    for (float& item : row) item = 0.0f;
  m_u8Attempt = 1;
  m_u8Player = 0;
  ResetAttempt();
}

void CKHkZendraGameHammer::ResetAttempt() {
  m_u8Phase = kPhaseWait;
  m_u8ShownPhase = 0xFF;
  m_au8Display[0] = m_au8Display[1] = 0;
  m_au8ShownDisplay[0] = m_au8ShownDisplay[1] = 0;
  m_u8View = kViewStart;
  m_Swing.m_fAngle = hammer::kMaxAngle;
  m_Swing.m_fPower = 0.0f;
  m_Swing.m_fLastProgress = 0.0f;
  m_fErrorRatio = 1.0f;
  m_fDistance = 0.0f;
  m_bReleased = m_bLanded = m_bShort = m_bFoul = m_bInWindow = false;
  m_bTimeUp = m_bNextAttemptDue = m_bTargetReached = false;
  m_bResultShown = m_bDisplayEnd = false;
  m_bThrowerAnimating = true;
  m_i32Commentary = -1;
  if (m_pPowerBlock) m_pPowerBlock->SetProgress(0.0f);
  for (CKInputBlock* block : {m_pPowerBlock, m_pActionBlock}) {
    if (block == nullptr) continue;
    block->SetFirstPlayer(m_u8Player == 0);
    // A block that ended on the last attempt's press runs again for this one.
    if (!block->IsRegistered()) block->Start();
  }
  for (std::uint8_t p = 0; p < 2; ++p) {
    CKHkHero* hero = m_apHeroes[p];
    if (hero && hero->m_pNode && hero->m_pNode->IsKindOf(CSGLeaf::kTypeId) && m_apHeroes[0] != m_apHeroes[1])
      static_cast<CSGLeaf*>(hero->m_pNode)->SetFrozen(p != m_u8Player);
  }
  m_pThrower = m_apHeroes[m_u8Player];
  const std::uint8_t index = m_au8HeroIndex[m_u8Player];
  m_pThrowerSet = index < kCompetitors ? m_apThrowerSets[index] : nullptr;
  for (float& item : m_afCurrent[m_u8Player]) item = 0.0f;
  m_afCurrent[m_u8Player][0] = m_u8Stage;
  PlaceLayout();
}

// ---- the frame -----------------------------------------------------------------------------------------------------

void CKHkZendraGameHammer::Update(CKClock* frame) {
  CKHkZendraGame::Update(frame);
  if (frame) Step(frame->GetTotal(0), frame->GetStep(0));
}

void CKHkZendraGameHammer::Step(float time, float step) {
  m_fTime = time;
  CKZqGameManager* manager = GameManager();
  if (m_bNextAttemptDue) {
    ResetAttempt();
    if (manager) manager->HudShowAttempt(m_u8Attempt, m_u8Attempts, this);
  }
  if (m_bTimeUp) {
    ShowButtonPrompt(kPromptAction, false);
    m_bTimeUp = false;
    m_bAttemptOver = true;
  }
  if (m_bCommentaryWait) {
    if (!CommentaryRuns()) {
      if (manager) manager->RequestRetryScreen();
      if (m_bEventDone) {
        m_bFinished = true;
      } else {
        m_bNextAttemptDue = true;
      }
      m_bCommentaryWait = false;
    }
  } else if (m_bFinished && !m_bClosed) {
    if (manager) manager->HudShowEventEnd(m_bTargetReached ? 0 : 1);
    HoldHeroes(false);
    if (CKGrpHero* team = HeroTeam()) {
      team->SetTeamOnHold(true);
      team->SetSwitchLock(false);
    }
    m_bPrepared = false;
    m_bClosed = true;
    if (CKSrvCamera* cameras = CKSrvCamera::Get()) cameras->RemoveRequester(this);
    m_bCameraUser = false;
  } else if (m_bAttemptOver) {
    ScoreAttempt();
  }
  const std::uint8_t phase = m_u8Phase;
  StepPhase(time, step);
  if (m_u8Phase != phase)
    PC_LOG(Debug, kHammerLog, "hammer: phase %u (angle %.1f, power %.0f)", static_cast<unsigned>(m_u8Phase),
           static_cast<double>(m_Swing.m_fAngle), static_cast<double>(m_Swing.m_fPower));
  Present(time, step);
}

void CKHkZendraGameHammer::StepPhase(float time, float step) {
  if (!m_bPrepared || m_bFinished || m_bAttemptOver || m_bCommentaryWait || m_bNextAttemptDue) return;
  CKZqGameManager* manager = GameManager();
  switch (m_u8Phase) {
    case kPhaseWait:
      if (m_bWaitingForStart) return;
      if (m_pActionBlock && m_pActionBlock->HasSucceeded()) {
        if (manager) manager->HudStopClock();
        ShowButtonPrompt(kPromptAction, false);
        m_u8Phase = kPhaseWindUp;
        return;
      }
      if (manager) manager->ClaimHero(this, 1, 0);
      ShowButtonPrompt(kPromptAction, true);
      return;
    case kPhaseWindUp:
      if (!ThrowerAnimationEnds(step)) return;
      PlayProp(kNodeHammer, 1, 0.0f);
      ShowButtonPrompt(kPromptPower, true);
      m_u8Phase = kPhaseGauge;
      return;
    case kPhaseGauge:
      if (!ThrowerAnimationEnds(step)) return;
      if (manager) manager->HudShowGauge(m_u8Player == 0 ? 2 : 3, 0.0f, 1.0f);
      FireList(kListGauge);
      m_u8Phase = kPhaseSwingStart;
      return;
    case kPhaseSwingStart:
      if (!ThrowerAnimationEnds(step)) return;
      m_bReleased = false;
      m_Swing.Begin(CurrentStage());
      m_bSwingSoundArmed = true;
      m_u8Phase = kPhaseSwing;
      return;
    case kPhaseSwing:
      if (!m_bReleased) {
        StepSwing(time, step);
        return;
      }
      if (!ThrowerAnimationEnds((m_Swing.m_fPower * 0.01f + 0.5f) * step)) return;
      SetWindowIndicator(false);
      m_u8Phase = kPhaseRelease;
      ShowButtonPrompt(kPromptPower, false);
      if (manager) manager->HudHideGauge(m_u8Player == 0 ? 2 : 3);
      return;
    case kPhaseRelease: {
      if (!ThrowerAnimationEnds(step)) return;
      m_vFlightStart = m_vHammer;
      m_fFlightStartTime = time;
      FireList(kListRelease);
      PlaySoundAt(kSoundRelease, m_vThrowerAt, 1.0f);
      PlaySound(kSoundFlight);
      m_u8Phase = kPhaseFlight;
      m_u8View = kViewFollow;
      if (m_fErrorRatio * 90.0f > m_fBadRelease && !CommentaryRuns()) {
        static constexpr std::int32_t kFree[] = {5, 6}, kStages[] = {4, 5, 6};
        if (FreeEvent()) {
          Commentary(kFree, 2);
        } else {
          Commentary(kStages, 3);
        }
      }
      return;
    }
    case kPhaseFlight:
      if (!m_bLanded) StepFlight(time, step);
      return;
    default:
      return;
  }
}

void CKHkZendraGameHammer::StepSwing(float time, float step) {
  const hammer::Stage& stage = CurrentStage();
  float progress = 0.0f;
  if (m_pPowerBlock) {
    // A sequence reports its progress; a single action its success (a rising value is a tap).
    progress = m_pPowerBlock->IsKindOf(CKInputBlockSequential::kTypeId) ? m_pPowerBlock->GetProgress()
               : m_pPowerBlock->HasSucceeded()                          ? 1.0f
                                                                        : 0.0f;
    m_pPowerBlock->SetProgress(0.0f);
    // A block that ended on its success waits for its next start: each tap is one run.
    if (!m_pPowerBlock->IsRegistered()) m_pPowerBlock->Start();
  }
  m_Swing.Step(stage, progress, time, step);
  m_Gauge.m_fTarget = m_Swing.m_fPower;
  if (CKZqGameManager* manager = GameManager())
    manager->HudSetGauge(m_u8Player == 0 ? 2 : 3, m_Gauge.m_fValue * 0.01f, 1.0f);
  m_bInWindow = hammer::InWindow(m_Swing.m_fAngle, stage.m_fWindowHalfAngle);
  SetWindowIndicator(m_bInWindow);
  PlaceWindowIndicator();

  const CKVector3 hand = HandPosition();
  const bool held = ActionHeld();
  if (held && hand.x >= m_fFoulX) {
    MoveThrower(CKVector3{m_vThrowerAt.x - m_fWalkStep * 0.01f, m_vThrowerAt.y, m_vThrowerAt.z});
  } else {
    m_bReleased = true;
    const hammer::Release release = hammer::ReleaseAt(m_Swing.m_fAngle, stage.m_fWindowHalfAngle, hand.x, m_fFoulX);
    m_fErrorRatio = release.m_fErrorRatio;
    m_bFoul = release.m_bFoul;
    if (release.m_bFoul) FireList(kListFoul);
  }
  if (m_Swing.m_fPower > stage.m_fStrongThreshold) ShowPowerEffect(m_vThrowerAt, false);

  // The swing sound: re-armed early in each turn of the thrower's animation, played once past the threshold.
  if (m_pThrower && ThrowerHeld()) {
    const float duration = m_pThrower->GetAnimationDuration();
    if (duration > 0.0f) {
      if (m_pThrower->GetAnimationTime() / duration < m_fSwingSoundThreshold) {
        m_bSwingSoundArmed = true;
      } else if (m_bSwingSoundArmed) {
        PlaySoundAt(kSoundSwing, m_vThrowerAt,
                    m_fSwingVolumeLow + (m_fSwingVolumeHigh - m_fSwingVolumeLow) * m_Swing.m_fPower * 0.01f);
        m_bSwingSoundArmed = false;
      }
    }
  }
}

void CKHkZendraGameHammer::StepFlight(float time, float step) {
  (void)step;
  const hammer::Stage& stage = CurrentStage();
  const float t = time - m_fFlightStartTime;
  const bool strong = m_Swing.m_fPower >= stage.m_fStrongThreshold;
  const CKVector3 point = hammer::FlightPoint(m_Flight, m_vFlightStart, t, strong, m_fErrorRatio);
  CKVector3 marker{m_vThrowPosition.x - 30.0f, m_vThrowPosition.y + 5.5f, m_vThrowPosition.z};  // its layout place
  if (CKBase* node = m_apNodes[kNodeMarker]; node && node->IsKindOf(CSGMovable::kTypeId))
    if (const CKMatrix* m = static_cast<CSGMovable*>(node)->GetModellingMatrix())
      marker = CKVector3{m->pos.x, m->pos.y, m->pos.z};
  if (m_u8View == kViewFollow && hammer::InLandingBox(point, marker, m_Box)) {
    // A foul scores no distance.
    m_fDistance = m_bFoul ? 0.0f
                          : hammer::ThrowDistance(m_fMinDistance, m_fMaxDistance, m_fPenalty, m_fErrorRatio,
                                                  m_Swing.m_fPower);
    m_bLanded = true;
    m_fMarkerSpin = m_fSpinLow + static_cast<float>(RandomInt()) / 32767.0f * (m_fSpinHigh - m_fSpinLow);
    m_fResultTime = time + m_fResultDelay;
    m_Tilt.m_fTarget = m_fTiltFactor * m_fErrorRatio * 90.0f;
    m_Tilt.m_fRate = m_fTiltRate;
    if (m_pShake) m_pShake->Launch();
    FireList(kListLanding);
    StartEffect(0, point);
    StartEffect(1, point);
    StopSound(kSoundFlight);
    PlaySoundAt(kSoundLanding, marker, 1.0f);
    m_vHammer = point;
    if (m_Swing.m_fPower > m_fStrongCommentary && !CommentaryRuns()) {
      static constexpr std::int32_t kFree[] = {1, 3}, kStages[] = {0, 1, 3};
      if (FreeEvent()) {
        Commentary(kFree, 2);
      } else {
        Commentary(kStages, 3);
      }
    }
    return;
  }
  if (point.y < m_vThrowPosition.y && !m_bShort) {
    FireList(kListShort);
    StartEffect(2, point);
    StopSound(kSoundFlight);
    PlaySound(kSoundDisplay);
    m_Swing.m_fPower = 0.0f;
    m_fErrorRatio = 1.0f;
    m_bShort = true;
    m_au8Display[0] = 3;  // the display prop shows the miss at once
    if (!CommentaryRuns()) {
      static constexpr std::int32_t kFree[] = {5, 7}, kStages[] = {4, 5, 7};
      if (FreeEvent()) {
        Commentary(kFree, 2);
      } else {
        Commentary(kStages, 3);
      }
    }
    return;
  }
  m_vHammer = point;
  if (CKBase* node = m_apNodes[kNodeHammer]; node && node->IsKindOf(CSGMovable::kTypeId)) {
    auto* hammerNode = static_cast<CSGMovable*>(node);
    game::PlaceNode(hammerNode, point);
    const CKVector3 up{0.0f, 1.0f, 0.0f};
    hammerNode->Rotate(&up, m_fFlightTurn);
  }
}

// ---- result --------------------------------------------------------------------------------------------------------

void CKHkZendraGameHammer::ScoreAttempt() {
  CKZqGameManager* manager = GameManager();
  const std::uint8_t p = m_u8Player;
  float items[hammer::kItems];
  hammer::FillItems(items, m_u8Stage, m_fDistance, m_Swing.m_fPower, m_fErrorRatio);
  std::uint32_t weights[hammer::kItems] = {};
  const std::uint32_t event = EventIndex();
  for (std::uint8_t i = 0; i < hammer::kItems; ++i) weights[i] = manager ? manager->GetEventWeight(event, i) : 0;
  const std::uint32_t points = hammer::Points(items, weights);
  std::copy(items, items + hammer::kItems, m_afCurrent[p]);
  m_u32LastPoints = points;
  m_aBest[p].Offer(items, points);
  m_u8RecordPlayer = p;
  PC_LOG(Info, kHammerLog, "hammer: player %u attempt %u distance %.2f points %u", p + 1u,
         static_cast<unsigned>(m_u8Attempt), static_cast<double>(m_fDistance), points);
  if (m_fTarget > 0.0f) {
    m_bTargetReached = hammer::TargetReached(points, m_fTarget);
    if (m_bTargetReached) {
      FireList(kListTarget);
      m_bEventDone = true;
    }
  }
  const bool two = TwoPlayers();
  if (!m_bEventDone) {
    const hammer::Turn turn = hammer::NextTurn(two, p, m_u8Attempt, m_u8Attempts);
    m_u8Player = turn.m_u8Player;
    m_u8Attempt = turn.m_u8Attempt;
    m_bEventDone = turn.m_bDone;
  }
  if (m_bEventDone) {
    FireList(kListOver);
    if (two) {
      const std::uint32_t b0 = m_aBest[0].m_u32Points, b1 = m_aBest[1].m_u32Points;
      FireList(b1 < b0 ? kListPlayer1Better : b1 > b0 ? kListPlayer2Better : kListEqual);
    }
  }
  if (m_bEventDone && m_bTargetReached) {
    m_bFinished = true;
  } else {
    m_bCommentaryWait = true;
  }
  if (!CommentaryRuns()) {
    const float accuracy = items[3];
    if (accuracy < m_fAccuracyCommentary && m_Swing.m_fPower > m_fStrongCommentary) {
      static constexpr std::int32_t kFree[] = {1}, kStages[] = {0, 1, 2};
      if (FreeEvent()) {
        Commentary(kFree, 1);
      } else {
        Commentary(kStages, 3);
      }
    } else if (FreeEvent() && static_cast<float>(points) < m_fFreePointsThreshold) {
      static constexpr std::int32_t kLow[] = {5, 8};
      Commentary(kLow, 2);
    } else if (!FreeEvent() && static_cast<float>(points) < m_fTarget) {
      static constexpr std::int32_t kMissed[] = {4, 5, 8};
      Commentary(kMissed, 3);
    }
  }
  m_bWaitingForStart = true;
  m_bAttemptOver = false;
}

// ---- small helpers -------------------------------------------------------------------------------------------------

void CKHkZendraGameHammer::FireList(std::uint8_t list) {
  if (list < kLists) m_aLists[list].Fire(this);
}

void CKHkZendraGameHammer::PlaySound(std::uint8_t sound) {
  if (CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr) s->Play(0.0f);
}

void CKHkZendraGameHammer::StopSound(std::uint8_t sound) {
  if (CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr; s && s->IsPlaying()) s->Stop(false);
}

void CKHkZendraGameHammer::Commentary(const std::int32_t* choices, std::uint32_t count) {
  m_i32Commentary = hammer::PickCommentary(choices, count);
  if (m_pCommentary && m_i32Commentary >= 0) m_pCommentary->Launch(static_cast<std::uint32_t>(m_i32Commentary));
}

bool CKHkZendraGameHammer::ActionHeld() {
  if (m_pActionBlock == nullptr) return false;
  // A success counts while the block still runs; one that ended on its press answers by the held action.
  return m_pActionBlock->IsActionHeld() || (m_pActionBlock->HasSucceeded() && m_pActionBlock->IsRegistered());
}

bool CKHkZendraGameHammer::ThrowerHeld() const { return m_pThrower && m_pThrower->GetAttachedObject() == this; }

CKVector3 CKHkZendraGameHammer::HandPosition() const {
  CKMatrix world;
  if (m_pThrower)
    if (const CSGHotSpot* hand = m_pThrower->GetHotSpot(0); hand && hand->GetWorldMatrix(&world))
      return CKVector3{world.pos.x, world.pos.y, world.pos.z};
  return m_vThrowerAt;
}

void CKHkZendraGameHammer::MoveThrower(const CKVector3& at) {
  m_vThrowerAt = at;
  if (m_pThrower && m_pThrower->m_pNode && m_pThrower->m_pNode->IsKindOf(CSGMovable::kTypeId))
    game::PlaceNode(static_cast<CSGMovable*>(m_pThrower->m_pNode), at);
}
