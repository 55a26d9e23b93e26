/*
 * Runs a race between two competitors, from loading its record to scoring and the closing lists.
 * ChooseRunners puts the heroes on their lane starts, SetUp clears the stage and StartFromBlocks
 * readies each start, the repeats after a false start included. Update then calls Step, which acts
 * only while m_bRunning is set and follows m_u32State through blocks, false start, racing, duel,
 * final stretch and finish. Each runner's m_vPosition is the race's own truth: Distance measures
 * it from the lane start, and PlaceRunner copies it to the hero. ReleaseRunners gives the heroes
 * back.
 */
#include "game/events/race_event.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "camera/quake_camera_launcher.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "game/common/game_utils.h"
#include "game/events/hold_hero.h"
#include "game/events/record_io.h"
#include "game/flow/hud_panels.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "input_logic/vibration.h"
#include "platform/os/log.h"
#include "render/hot_spot.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kRaceLog = "events";
constexpr std::uint8_t kFinishHotSpot = 14;

// Reads the record's fields in file order; counts are checked against the bytes left.
struct RaceReader : events::RecordReader {
  // `rows` rows of `count` references each, after the check that they fit (each row also carrying
  // `extra` bytes before them).
  bool Fits(const char* what, std::uint32_t rows, std::uint32_t count, std::uint32_t extra) {
    // Widened to 64 bits before multiplying, so a corrupt count can't wrap to a small number. Two
    // rows of 3 references with 4 extra bytes need 2 x (4 + 12) = 32 bytes. Record asks this
    // before Refs sizes any vector.
    const std::int64_t need = static_cast<std::int64_t>(rows) * (extra + 4 * static_cast<std::int64_t>(count));
    if (need <= m_pStream->GetRemaining()) return true;
    PC_LOG(Error, kRaceLog, "race: %u %s a row overrun the record (%lld bytes, %d left)", static_cast<unsigned>(count),
           what, static_cast<long long>(need), m_pStream->GetRemaining());
    return false;
  }
  bool Refs(std::vector<CKBase*>& refs, std::uint32_t count) {
    refs.assign(count, nullptr);
    for (CKBase*& ref : refs)
      if (!Ref(ref)) return false;
    return true;
  }
};

// Offers the same calls as RaceReader, so the one Record template fixes the field order for both
// loading and saving. Fits has nothing to check when writing. Refs keeps the present entries and
// pads with null or cuts to the count already written, so a saved row always matches its count.
struct RaceWriter : events::RecordWriter {
  bool Fits(const char*, std::uint32_t, std::uint32_t, std::uint32_t) { return true; }
  bool Refs(std::vector<CKBase*>& refs, std::uint32_t count) {
    refs.resize(count, nullptr);
    for (CKBase*& ref : refs)
      if (!Ref(ref)) return false;
    return true;
  }
};

// Indices 0-3 give set 0, 4-7 set 1, and 8 and up set 2. The cap matters because TakeActiveBlocks
// adds the set to a dive row index with three rows a runner.
std::uint8_t RaceCharacterSet(std::uint8_t heroIndex) { return static_cast<std::uint8_t>(std::min(heroIndex / 4, 2)); }

}  // namespace

CKHkZendraGameRace::~CKHkZendraGameRace() { ReleaseData(); }

// Shared by the destructor and a failed Load, so it must cope with a half-read record. The drivers
// are cleared before the controller lists they were set up from, and the two counts go to zero
// together with the vectors they describe.
void CKHkZendraGameRace::ReleaseData() {
  HideAllRows();
  for (auto& drivers : m_aDrivers)
    for (CKBlendDriver& driver : drivers) driver.Clear();
  for (auto& row : m_apIconData) row.clear();
  for (auto& row : m_apRowIcons) row.clear();
  for (auto& controllers : m_apControllers) controllers.clear();
  m_u8Icons = m_u8Controllers = 0;
}

// ---- record --------------------------------------------------------------------------------------------------------

template <class Io>
bool CKHkZendraGameRace::Record(Io& io) {
  // The && chain stops at the first field that fails, and every later step tests ok again, so
  // nothing is read past a failure. Lane 1 comes before lane 0 in the record; reordering these
  // calls would change the format for both directions.
  bool ok = io.Vec(m_vRunDirection) && io.Vec(m_avLaneDirection[1]) && io.Vec(m_avLaneDirection[0]) &&
            io.Vec(m_vStartLine) && io.Vec(m_avLaneStart[1]) && io.Vec(m_avLaneStart[0]) && io.Value(m_fLaneDistance) &&
            io.Value(m_fWalkTime) && io.Value(m_fAfterFreezeScale) && io.Value(m_fCycleT1) && io.Value(m_fCycleT2) &&
            io.Value(m_fStragglerDistance) && io.Value(m_fCameraSwitch) && io.Value(m_fDuelTriggerTime) &&
            io.Value(m_fEndDelay) && io.Value(m_fDuelDistance) && io.Value(m_fDiveMinimum) && io.Value(m_fDiveBoost) &&
            io.Value(m_fOverlayCap) && io.Value(m_u16FalseStartThreshold) && io.Value(m_fBestTime) &&
            io.Value(m_fWorstTime) && io.Value(m_u8ComputerByte) && io.Value(m_afMinSpeed[0]) &&
            io.Value(m_afMinSpeed[1]);
  // Each level: 35 packed bytes.
  for (race::Level& l : m_aLevels)
    ok = ok && io.Value(l.m_fMaxSpeed) && io.Value(l.m_fRunGain) && io.Value(l.m_fDeceleration) &&
         io.Value(l.m_fTapInterval) && io.Value(l.m_fDuelReaction) && io.Value(l.m_fCatchUpFactor) &&
         io.Value(l.m_fCatchUpCap) && io.Value(l.m_fShovePenalty) && io.Value(l.m_u8TapChance) &&
         io.Value(l.m_u16DiveChance);
  ok = ok && io.Value(m_fTrackLength) && io.Value(m_u8Controllers) &&
       io.Fits("animation controllers", kCompetitors, m_u8Controllers, 4);
  for (std::uint8_t h = 0; ok && h < kCompetitors; ++h)
    ok = io.Ref(m_apModelParts[h]) && io.Refs(m_apControllers[h], m_u8Controllers);
  for (CAnimationDictionary*& set : m_apAnimationSets) ok = ok && io.Ref(set);
  // The camera points lie in the order blocks, follow offset, false-start offset, finish, finish target, end.
  for (CKVector3& point : m_avCamera) ok = ok && io.Vec(point);
  ok = ok && io.Ref(m_pCamera) && io.Value(m_fCameraHeight);
  for (CKBase*& particle : m_apParticles) ok = ok && io.Ref(particle);
  ok = ok && io.Lists(m_aLists, kLists);
  ok = ok && io.Ref(m_pClaimAnswer);  // read again below; the second one counts
  for (CKSoundDictionaryID*& sounds : m_apSounds) ok = ok && io.Ref(sounds);
  ok = ok && io.Value(m_u8Icons) && io.Fits("prompt icons", kRows, m_u8Icons, 0);
  for (std::uint8_t r = 0; ok && r < kRows; ++r) ok = io.Refs(m_apIconData[r], m_u8Icons);
  for (CKVector3& position : m_avRowPosition) ok = ok && io.Vec(position);
  return ok && io.Ref(m_pClaimAnswer) && io.Value(m_fIconSize) && io.Value(m_fIconSpacing) && io.Ref(m_pQuake) &&
         io.Ref(m_pCommentary) && io.Ref(m_pVibration);
}

std::int32_t CKHkZendraGameRace::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Load(stream, mode) != 1) return 0;
  // Modes other than kModeLevel carry nothing of the race itself, so the base class's part is all
  // there is to load. Save makes the same test, and the two must agree.
  if (mode != kModeLevel) return 1;
  RaceReader in{{stream, "race"}};
  if (!Record(in)) {
    PC_LOG(Error, kRaceLog, "race: record cut short or corrupt at %d", stream->Tell());
    ReleaseData();
    return 0;
  }
  return 1;
}

std::int32_t CKHkZendraGameRace::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  RaceWriter out{{stream, "race"}};
  return Record(out) ? 1 : 0;
}

std::int32_t CKHkZendraGameRace::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkZendraGame::AfterLoad(mode);
  if (mode != kModeLevel) return result;
  for (auto& row : m_apRowIcons) row.assign(m_u8Icons, nullptr);
  // Each hero index's three drivers on its first three controllers that are blenders.
  for (std::uint8_t h = 0; h < kCompetitors; ++h)
    for (std::uint8_t d = 0; d < kDrivers; ++d) {
      // Driver d belongs to controller d and no other. If that entry is missing or isn't a
      // blender, the driver is left without Init; the search doesn't move on to a later
      // controller.
      CKBase* controller = d < m_apControllers[h].size() ? m_apControllers[h][d] : nullptr;
      if (controller && controller->IsKindOf(CKBlenderController::kTypeId))
        m_aDrivers[h][d].Init(static_cast<CKBlenderController*>(controller));
    }
  if (m_pCamera == nullptr) PC_LOG(Info, kRaceLog, "race: no event camera; the camera steps are skipped");
  if (game::IsZero(m_vRunDirection)) PC_LOG(Warn, kRaceLog, "race: the run direction is zero; the runners cannot move");
  return result;
}

// ---- protocol ------------------------------------------------------------------------------------------------------

std::int32_t CKHkZendraGameRace::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgClaimQuery) {
    if (payload == nullptr) return 0;
    // A negative index means the race has no answer; the payload then keeps what the sender put in
    // it. The return value is 0 either way, so the payload is the only result.
    const std::int32_t index = race::ClaimIndex(m_aRunners[0].m_Speeds.m_fSpeed, m_aRunners[1].m_Speeds.m_fSpeed,
                                                Distance(0), Distance(1), m_fDiveMinimum);
    if (index < 0 || m_pClaimAnswer == nullptr || !m_pClaimAnswer->IsKindOf(CKTeamValueObject::kTypeId)) return 0;
    // The answer object's list holds the race's three values; without one its default answers.
    const auto* answer = static_cast<const CKTeamValueObject*>(m_pClaimAnswer);
    *static_cast<std::uint32_t*>(payload) = answer->m_pValues ? answer->m_pValues[index] : answer->m_u32Value;
    return 0;
  }
  return CKHkZendraGame::HandleMessage(messageId, payload);
}

std::int32_t CKHkZendraGameRace::OnHeroTakenBack(CKHkHero* hero) {
  (void)hero;
  ReleaseRunners();
  return 0;
}

void CKHkZendraGameRace::PrepareStage(float* target) {
  (void)target;  // the race is judged by its points
  m_u32Flags &= ~kLifeOwnerOff;
  // Normally Activate or OnAfterRestart has chosen already. ChooseRunners leaves both heroes null
  // when there is no manager or team, and the stage is then ended as lost instead of being set up
  // without runners.
  if (m_aRunners[0].m_pHero == nullptr || m_aRunners[1].m_pHero == nullptr) ChooseRunners();
  if (m_aRunners[0].m_pHero == nullptr || m_aRunners[1].m_pHero == nullptr) {
    EndStageLost("no competitor heroes");
    return;
  }
  SetUp();
  m_bCameraOn = true;
}

void CKHkZendraGameRace::StartPlay() {
  FireList(kListGo);
  // StepBlocks waits for this flag before it leaves kBlocks; until then a press of the run button
  // is a false start.
  m_bGo = true;
}

float CKHkZendraGameRace::GetScoreItem(std::uint8_t player, std::uint8_t item) {
  return ScoreItemOf(&m_afItems[0][0], race::kItems, player, item);
}

bool CKHkZendraGameRace::IsEndSequenceDone() {
  return m_pCommentary == nullptr || m_pCommentary->IsIdle(static_cast<std::uint32_t>(m_i32Commentary));
}

// ---- life ----------------------------------------------------------------------------------------------------------

bool CKHkZendraGameRace::FreeEvent() const {
  const CKZqGameManager* manager = GameManager();
  return manager && (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
}

void CKHkZendraGameRace::Activate() {
  CKHkZendraGame::Activate();
  // The lane starts must be worked out before ChooseRunners, which places the heroes on them. Each
  // lies m_fLaneDistance times its lane direction from the start line. Distance and the finish
  // test later measure from these same points.
  for (std::uint8_t r = 0; r < race::kRunners; ++r)
    m_avLaneStart[r] = vec3::Add(m_vStartLine, vec3::Scale(m_avLaneDirection[r], m_fLaneDistance));
  ChooseRunners();
  m_u32State = kBlocks;
  TakeRowBlocks();
  for (std::uint8_t r = 0; r < race::kRunners; ++r) {
    CKHkHero* hero = m_aRunners[r].m_pHero;
    CSGMovable* node = hero && hero->m_pNode && hero->m_pNode->IsKindOf(CSGMovable::kTypeId)
                           ? static_cast<CSGMovable*>(hero->m_pNode)
                           : nullptr;
    for (std::uint32_t s = 0; node && m_apSounds[r] && s < kSounds; ++s)
      if (CKSound* sound = m_apSounds[r]->GetSound(s)) sound->AttachTo(node);
  }
  SetTimeScale(1.0f);
}

void CKHkZendraGameRace::Deactivate() {
  CKHkZendraGame::Deactivate();
  if (CKSrvCamera* cameras = CKSrvCamera::Get()) cameras->RemoveRequester(this);
  if (CKGrpHero* team = HeroTeam()) team->SetFramingLock(false);
  HideAllRows();
  // The blocks are stopped while the active pointers still exist; the loops below then clear them.
  // TakeActiveBlocks fetches the rows again when it finds the first two empty.
  StopActiveBlocks();
  for (CKInputBlock*& block : m_apRowBlocks) block = nullptr;
  for (std::uint8_t r = 0; r < race::kRunners; ++r) {
    m_apRun[r] = m_apDive[r] = m_apDuel[r][0] = m_apDuel[r][1] = nullptr;
    for (std::uint32_t s = 0; m_apSounds[r] && s < kSounds; ++s)
      if (CKSound* sound = m_apSounds[r]->GetSound(s)) sound->AttachTo(nullptr);
  }
  // The race may be left during the finish freeze, when the scale is 0, so normal speed is
  // restored here.
  SetTimeScale(1.0f);
  ReleaseRunners();
  m_bCameraOn = false;
}

void CKHkZendraGameRace::OnRestart() { m_bRunning = m_bGo = false; }

void CKHkZendraGameRace::OnAfterRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  SetTimeScale(1.0f);
  PlaceDust();
  HideAllRows();
  m_bRunning = m_bGo = false;
  ChooseRunners();
}

bool CKHkZendraGameRace::OnStop() {
  const bool result = CKHkZendraGame::OnStop();
  ClearOverlays();
  for (Runner& runner : m_aRunners)
    if (runner.m_pHero) runner.m_pHero->SetObjectDrivesAnimation(false);
  m_bRunning = m_bGo = false;
  return result;
}

void CKHkZendraGameRace::ChooseRunners() {
  // Cleared before the early return, so heroes from an earlier choice can't survive a failed one.
  for (Runner& runner : m_aRunners) runner.m_pHero = nullptr;
  CKZqGameManager* manager = GameManager();
  CKGrpHero* team = HeroTeam();
  if (manager == nullptr || team == nullptr) return;
  const bool competition = team->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<CKGrpZqHero*>(team)->IsCompetitionTeam();
  const CompetitorChoice choice = PickCompetitors(competition, FreeEvent(), manager->m_u8TwoPlayers != 0,
                                                  manager->m_u8HeroPlayer1, manager->m_u8HeroPlayer2);
  if (competition)
    static_cast<CKGrpZqHero*>(team)->SetCompetitors(choice.m_au8Heroes[0], choice.m_au8Heroes[1], choice.m_bTwoPlayers);
  m_bComputer = !choice.m_bTwoPlayers;
  for (std::uint8_t r = 0; r < race::kRunners; ++r) {
    Runner& runner = m_aRunners[r];
    runner.m_u8HeroIndex = choice.m_au8Heroes[r];
    runner.m_u8Set = RaceCharacterSet(runner.m_u8HeroIndex);
    runner.m_pHero = team->GetHero(runner.m_u8HeroIndex);
    runner.m_vPosition = m_avLaneStart[r];
    if (runner.m_pHero) runner.m_pHero->PlaceAt(m_avLaneStart[r], m_vRunDirection);
  }
  team->SetTeamOnHold(true);
}

void CKHkZendraGameRace::TakeRowBlocks() {
  CKSrvInput* input = CKSrvInput::Get();
  for (std::uint8_t row = 0; row < kRows; ++row) {
    CKBlock* block = input ? input->GetBlock(kRowBlocks[row]) : nullptr;
    m_apRowBlocks[row] = block && block->IsKindOf(CKInputBlock::kTypeId) ? static_cast<CKInputBlock*>(block) : nullptr;
  }
}

// Picks each runner's blocks out of the row table. Runner 1 with character set 2 gets run row
// kRowRun + 1, dive row kRowDive + 5 and duel rows kRowDuel + 2 and + 3. It has to follow
// ChooseRunners, which sets m_u8Set. The blocks are stopped at the end, so the start begins with
// none of them running until its row is shown.
void CKHkZendraGameRace::TakeActiveBlocks() {
  if (m_apRowBlocks[0] == nullptr && m_apRowBlocks[1] == nullptr) TakeRowBlocks();
  for (std::uint8_t r = 0; r < race::kRunners; ++r) {
    m_apRun[r] = m_apRowBlocks[kRowRun + r];
    m_apDive[r] = m_apRowBlocks[kRowDive + 3 * r + m_aRunners[r].m_u8Set];
    m_apDuel[r][0] = m_apRowBlocks[kRowDuel + 2 * r];
    m_apDuel[r][1] = m_apRowBlocks[kRowDuel + 2 * r + 1];
  }
  StopActiveBlocks();
}

void CKHkZendraGameRace::StopActiveBlocks() {
  for (std::uint8_t r = 0; r < race::kRunners; ++r)
    for (CKInputBlock* block : {m_apRun[r], m_apDive[r], m_apDuel[r][0], m_apDuel[r][1]})
      if (block) block->Stop();
}

void CKHkZendraGameRace::SetUp() {
  for (Runner& runner : m_aRunners) events::HoldHero(this, runner.m_pHero, true);
  ReleaseTeam();
  // False starts, points and top speed are cleared here and not in StartFromBlocks, which runs
  // again after each false start and must keep the counts.
  for (Runner& runner : m_aRunners) {
    runner.m_u8FalseStarts = 0;
    runner.m_bDived = false;
    runner.m_i32Points = 0;
    runner.m_fTopSpeed = 0.0f;
    runner.m_fFinishTime = 0.0f;
  }
  for (auto& row : m_afItems)
    for (float& item : row) item = 0.0f;
  m_u8FalseStarts = 0;
  m_bScored = m_bEnded = false;
  m_bLastFalseStartByFirst = false;
  m_i32Commentary = 0;
  TakeActiveBlocks();
  m_bRunning = true;
  StartFromBlocks();
}

// Puts everything that belongs to one attempt back to its first state: speeds, positions, duel and
// finish flags, timers and time scale. It also lowers m_bGo, so StartPlay has to raise it again
// before the runners may go. SetUp calls it for the first attempt and StepWalk for the later ones.
void CKHkZendraGameRace::StartFromBlocks() {
  CKZqGameManager* manager = GameManager();
  for (std::uint8_t r = 0; r < race::kRunners; ++r) {
    Runner& runner = m_aRunners[r];
    runner.m_Speeds = race::Speeds{};
    runner.m_vPosition = m_avLaneStart[r];
    runner.m_fHeight = 0.0f;
    runner.m_bDived = runner.m_bFinished = runner.m_bStopped = false;
    runner.m_bShover = runner.m_bDuelOpen = runner.m_bShoveDone = runner.m_bImpactDone = false;
    runner.m_fFinishTime = 0.0f;
    PlaceRunner(r);
  }
  m_bCameraArrived = m_bStragglerDone = false;
  m_u8Followed = 0;
  m_fSwitchTimer = 0.0f;
  if (CKGrpHero* team = HeroTeam()) team->SetSwitchLock(true);
  // The phase is capped at the last level, so a higher phase uses the hardest index available
  // instead of reading past m_aLevels.
  m_u8Level = manager ? std::min<std::uint8_t>(manager->m_u8SequencePhase, race::kLevels - 1) : 0;
  m_Level = m_aLevels[m_u8Level];
  for (std::uint8_t r = 0; r < race::kRunners; ++r)
    m_afGain[r] = (m_apRun[r] ? m_apRun[r]->GetResultValue() : 0.0f) * m_Level.m_fRunGain;
  m_u8TapChance = m_Level.m_u8TapChance;
  m_u32State = kBlocks;
  // RandomInt >> 14 is 0 for draws below 16384 and 1 from there on, so each of the two buttons is
  // equally likely.
  m_u8DuelButton = static_cast<std::uint8_t>((RandomInt() >> 14) & 1);
  m_fWalkTimer = m_fWalkTime;
  m_fTapTimer = m_Level.m_fTapInterval;
  m_fEndTimer = m_fEndDelay;
  m_fComputerDuelTimer = m_Level.m_fDuelReaction;
  m_fDuelTimer = 0.0f;
  const CKZqInGameZendraCenter* centre = manager ? manager->EventCenterPanel() : nullptr;
  // The computer can't false-start before this delay has run out. Without a centre panel it is 0,
  // and the rolls begin with the first frame.
  m_fFalseStartDelay = 1.2f * (centre ? centre->m_fStageDelay : 0.0f);
  m_bFrozen = m_bCommentaryPlayed = m_bScaleRestored = false;
  m_u32FrozenFrames = 0;
  m_s8FirstFinisher = -1;
  ClearOverlays();
  PlaceDust();
  ResetDrivers();
  SetTimeScale(1.0f);
  m_bGo = false;
  if (manager) manager->HudStartEvent(this);
  if (m_pCommentary && m_pCommentary->IsBusy(static_cast<std::uint32_t>(m_i32Commentary)))
    m_pCommentary->Stop(static_cast<std::uint32_t>(m_i32Commentary), true);
  ShowRow(kRowRun);
  if (IsHuman(1)) ShowRow(kRowRun + 1);
}

void CKHkZendraGameRace::ReleaseRunners() {
  // Makes a second call harmless: both OnHeroTakenBack and Deactivate come here, and the heroes
  // are released once.
  if (!m_bRunning) return;
  for (Runner& runner : m_aRunners) {
    if (runner.m_pHero) runner.m_pHero->SetObjectDrivesAnimation(false);
    events::HoldHero(this, runner.m_pHero, false);
  }
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
  m_bRunning = m_bGo = false;
}

// ---- the frame -----------------------------------------------------------------------------------------------------

void CKHkZendraGameRace::Update(CKClock* frame) {
  CKHkZendraGame::Update(frame);
  if (frame == nullptr) return;
  const CKGameClock* clock = GetGameClock();
  // The last argument is false while the time scale is 0, as in the finish freeze. Without a game
  // clock, time counts as running.
  Step(frame->GetTotal(0), frame->GetStep(0), clock == nullptr || clock->GetTimeScale() > 0.0f);
}

// Advances the race by one frame. The freeze is counted first, so a freeze begun by StepRunner has
// its first frame counted on the next call. The state's own step follows, then camera, animations
// and prompts, which see the positions just set. Animations and prompts rest while the clock
// stands.
void CKHkZendraGameRace::Step(float now, float dt, bool clockRuns) {
  if (!m_bRunning) return;
  StepFreeze();
  switch (m_u32State) {
    case kBlocks:
      StepBlocks(now, dt);
      break;
    case kFalseStart:
      StepWalk(dt);
      break;
    case kRacing:
    case kDuel:
    case kFinalStretch: {
      // Competitor 2 is stepped before competitor 1, so if both cross the line in the same frame,
      // m_s8FirstFinisher names competitor 2.
      for (std::uint8_t r : {std::uint8_t{1}, std::uint8_t{0}}) StepRunner(r, now, dt, clockRuns);
      if (m_u32State == kRacing || m_u32State == kDuel) StepDuel(dt);
      // Either runner passing the mark ends the racing phase for both, and an open duel is broken
      // off with it.
      if ((m_u32State == kRacing || m_u32State == kDuel) &&
          (Distance(0) > race::kFinalStretch * m_fTrackLength || Distance(1) > race::kFinalStretch * m_fTrackLength))
        EnterFinalStretch();
      if (m_aRunners[0].m_bStopped && m_aRunners[1].m_bStopped) {
        const CKGameClock* clock = GetGameClock();
        if (clock && clock->GetTimeScale() != 1.0f) FireList(kListStopped);
        SetTimeScale(1.0f);
        m_bFrozen = false;
        m_u32State = kFinished;
      }
      break;
    }
    default:
      StepEnd(dt);
      break;
  }
  StepCamera(dt);
  if (clockRuns) {
    // The impact is looked at before the animations can close the duel (a shove without an
    // animation has played at once).
    if (m_u32State == kDuel) StepShoveImpact();
    StepAnimations(dt);
    StepPrompts();
  }
  if (m_u32State == kFinalStretch)
    if (CKZqGameManager* manager = GameManager()) manager->ClaimHero(this, 1, 0);
  for (Runner& runner : m_aRunners) runner.m_fTopSpeed = std::max(runner.m_fTopSpeed, runner.m_Speeds.m_fSpeed);
  PlaceDust();
}

bool CKHkZendraGameRace::Performed(CKInputBlock* block) {
  if (block == nullptr) return false;
  const bool done = block->HasSucceeded();
  // A block that ended on its success runs again for the next press.
  if (done && !block->IsRegistered()) block->Start();
  return done;
}

void CKHkZendraGameRace::FalseStart(std::uint8_t runner) {
  FireList(kListFalseStart);
  if (CKZqGameManager* manager = GameManager()) {
    manager->HudHideCentre();
    manager->HudShowCentreText5(this);
  }
  m_u32State = kFalseStart;
  ++m_u8FalseStarts;
  ++m_aRunners[runner].m_u8FalseStarts;
  m_bLastFalseStartByFirst = runner == 0;
  m_fWalkTimer = m_fWalkTime;
  PC_LOG(Info, kRaceLog, "race: false start %u by competitor %u", static_cast<unsigned>(m_u8FalseStarts), runner + 1u);
}

void CKHkZendraGameRace::StepBlocks(float now, float dt) {
  for (std::uint8_t r : {std::uint8_t{1}, std::uint8_t{0}}) {
    // FalseStart changes the state, so this test allows one false start a frame; with two presses
    // in the same frame, competitor 2 is charged.
    if (m_u32State != kBlocks) return;
    if (IsHuman(r)) {
      if (Performed(m_apRun[r])) FalseStart(r);
      continue;
    }
    m_fFalseStartDelay -= dt;
    // The threshold is rolled every frame once the delay has run out.
    if (m_fFalseStartDelay <= 0.0f &&
        race::ComputerFalseStarts(m_u8FalseStarts, race::PerMille(RandomInt()), m_u16FalseStartThreshold))
      FalseStart(r);
  }
  // The go is tested after the presses, so a press in the very frame the go arrives still counts
  // as a false start.
  if (m_u32State == kBlocks && m_bGo) {
    m_u32State = kRacing;
    if (CKZqGameManager* manager = GameManager()) manager->HudStartChronometer();
    m_fStartTime = now;
  }
}

void CKHkZendraGameRace::StepWalk(float dt) {
  // Only the runner who made the last false start walks on; the other stays in the blocks.
  const std::uint8_t r = m_bLastFalseStartByFirst ? 0 : 1;
  Runner& runner = m_aRunners[r];
  runner.m_Speeds.m_fSpeed = race::kFalseStartWalk;
  runner.m_vPosition = vec3::Add(runner.m_vPosition, vec3::Scale(m_vRunDirection, dt * race::kFalseStartWalk));
  PlaceRunner(r);
  m_fWalkTimer -= dt;
  if (m_fWalkTimer > 0.0f) return;
  // The total of both competitors is compared, not the walker's own count, so one false start by
  // each counts as two. Below the limit both return to the blocks; at the limit the race goes
  // straight to kFinished and is scored without having been run.
  if (m_u8FalseStarts < race::kFalseStartsOut) {
    StartFromBlocks();
  } else {
    PC_LOG(Info, kRaceLog, "race: competitor %u disqualified", r + 1u);
    m_u32State = kFinished;
  }
}

void CKHkZendraGameRace::StepRunner(std::uint8_t r, float now, float dt, bool clockRuns) {
  Runner& runner = m_aRunners[r];
  if (runner.m_bFinished) {
    StepAfterFinish(r, dt);
    return;
  }
  bool tapped = false, diveTry = false;
  if (IsHuman(r)) {
    tapped = Performed(m_apRun[r]);
    if (m_u32State == kFinalStretch) diveTry = Performed(m_apDive[r]);
  } else {
    m_fTapTimer -= dt;
    if (m_fTapTimer <= 0.0f) {
      m_fTapTimer = m_Level.m_fTapInterval;
      tapped = race::ComputerTap(&m_u8TapChance, m_Level.m_u8TapChance, race::Percent(RandomInt()));
      // The computer considers a dive only when its tap timer fires, so a shorter tap interval
      // also means more chances to dive.
      if (m_u32State == kFinalStretch)
        diveTry = race::ComputerDives(Distance(r), race::PerTenThousand(RandomInt()), m_Level.m_u16DiveChance);
    }
  }
  race::StepSpeeds(&runner.m_Speeds, dt, tapped, runner.m_bDived, m_afGain[r], m_Level.m_fDeceleration,
                   m_afMinSpeed[r], m_Level.m_fMaxSpeed);
  const std::uint8_t behind = race::FirstIsBehind(Distance(0), Distance(1)) ? 0 : 1;
  float speed = runner.m_Speeds.m_fSpeed;
  // The catch-up bonus moves the runner behind but isn't stored in m_fSpeed. It therefore affects
  // neither the next speed step, the recorded top speed nor the dive minimum.
  if (r == behind) speed += race::CatchUpBonus(Distance(0), Distance(1), m_Level.m_fCatchUpFactor, m_Level.m_fCatchUpCap);
  runner.m_vPosition = vec3::Add(runner.m_vPosition, vec3::Scale(m_vRunDirection, dt * speed));
  if (m_u32State == kFinalStretch) {
    // A step per frame, not per second: the height reaches 0.06 after six frames in which time
    // moves. StepAfterFinish takes it down the same way.
    if (dt > 0.0f) runner.m_fHeight = std::min(runner.m_fHeight + 0.01f, 0.06f);
    if (diveTry && !runner.m_bDived && Distance(r) > race::kDiveFrom && runner.m_Speeds.m_fSpeed > m_fDiveMinimum) {
      runner.m_bDived = true;
      runner.m_Speeds.m_fTarget += m_fDiveBoost;
    }
    // The line is crossed by the hero's hot spot, not by the runner's position. Since movement is
    // scaled by m_vRunDirection, the threshold is scaled by its length too: a direction of length
    // 2 doubles the distance to cover.
    if (game::Length(vec3::Sub(FinishPoint(r), m_avLaneStart[r])) >= race::kFinish * game::Length(m_vRunDirection)) {
      runner.m_bFinished = true;
      runner.m_fFinishTime = now - m_fStartTime;
      if (m_s8FirstFinisher < 0) m_s8FirstFinisher = static_cast<std::int8_t>(r);
      if (CKZqGameManager* manager = GameManager()) manager->HudFreezeClockText();
      // The second runner to cross starts a freeze of its own if the clock is running again by
      // then; crossing in the same frame just starts the count anew.
      if (clockRuns) {
        SetTimeScale(0.0f);
        m_bFrozen = true;
        m_u32FrozenFrames = 0;
      }
      FireList(kListCrossed);
      PlayRunnerSound(r, kSoundCrossed);
      HideRow(static_cast<std::uint8_t>(kRowRun + r));
      for (std::uint8_t set = 0; set < 3; ++set) HideRow(static_cast<std::uint8_t>(kRowDive + 3 * r + set));
    }
  }
  PlaceRunner(r);
}

void CKHkZendraGameRace::StepDuel(float dt) {
  const float gap = std::fabs(Distance(0) - Distance(1));
  if (m_u32State == kRacing) {
    // The gap must stay small, with both runners past kDuelFrom, for longer than the trigger time
    // without a break; one frame outside sets the timer back to 0.
    if (gap < m_fDuelDistance && Distance(0) > race::kDuelFrom && Distance(1) > race::kDuelFrom) {
      m_fDuelTimer += dt;
    } else {
      m_fDuelTimer = 0.0f;
    }
    if (m_fDuelTimer > m_fDuelTriggerTime) {
      m_u32State = kDuel;
      m_fDuelTimer = 0.0f;
      m_u8DuelButton = static_cast<std::uint8_t>((RandomInt() >> 14) & 1);
      for (Runner& runner : m_aRunners) {
        runner.m_bDuelOpen = true;
        runner.m_bShover = runner.m_bShoveDone = runner.m_bImpactDone = false;
      }
      m_fComputerDuelTimer = m_Level.m_fDuelReaction;
    }
    return;
  }
  const bool shoved = m_aRunners[0].m_bShover || m_aRunners[1].m_bShover;
  if (shoved) return;  // the shove animations bring the race back
  // The condition is tested again for each runner, so once competitor 1 has shoved, competitor 2's
  // press in that frame is not looked at. In a tie, competitor 1 wins the shove.
  for (std::uint8_t r = 0; r < race::kRunners && !(m_aRunners[0].m_bShover || m_aRunners[1].m_bShover); ++r)
    if (m_aRunners[r].m_bDuelOpen) StepDuelPresses(r, dt);
  if (m_aRunners[0].m_bShover || m_aRunners[1].m_bShover) return;
  if (gap > m_fDuelDistance) {
    m_fDuelTimer += dt;
  } else {
    m_fDuelTimer = 0.0f;
  }
  // Half the trigger time calls the duel off. With a trigger time of 2 seconds, the runners must
  // stay too far apart for more than 1 second.
  if (m_fDuelTimer > 0.5f * m_fDuelTriggerTime) ReopenDuel();  // called off
}

void CKHkZendraGameRace::StepDuelPresses(std::uint8_t r, float dt) {
  bool first = false, second = false;
  if (IsHuman(r)) {
    first = Performed(m_apDuel[r][0]);
    second = Performed(m_apDuel[r][1]);
  } else {
    m_fComputerDuelTimer -= dt;
    if (m_fComputerDuelTimer > 0.0f) return;
    m_fComputerDuelTimer = m_Level.m_fDuelReaction;
    // The computer guesses one of the two buttons each time its reaction time runs out, so about
    // half of its tries are right.
    if ((RandomInt() >> 14) & 1) {
      second = true;
    } else {
      first = true;
    }
  }
  // Only the drawn button pressed alone counts. The other button, or both together, does nothing,
  // and the runner may try again.
  if ((m_u8DuelButton == 0 && first && !second) || (m_u8DuelButton == 1 && second && !first)) ResolveShove(r);
}

void CKHkZendraGameRace::ResolveShove(std::uint8_t shover) {
  Runner& other = m_aRunners[1 - shover];
  m_aRunners[shover].m_bShover = true;
  PlayRunnerSound(shover, kSoundShove);
  for (Runner& runner : m_aRunners) {
    runner.m_bDuelOpen = false;
    runner.m_bShoveDone = false;
  }
  // The penalty lowers the target speed, not the current one, and never below the victim's
  // minimum. With a target of 9, a penalty of 4 and a minimum of 6, the new target is 6, not 5.
  other.m_Speeds.m_fTarget = std::max(other.m_Speeds.m_fTarget - m_Level.m_fShovePenalty, m_afMinSpeed[1 - shover]);
  for (std::uint8_t row = kRowDuel; row < kRows; ++row) HideRow(row);
  PC_LOG(Debug, kRaceLog, "race: competitor %u shoves", shover + 1u);
}

// Returns to plain racing with the duel timer at 0, so a new duel needs the full trigger time
// again. The shove flags must be down, because StepDuel stops early while either runner is marked
// as shover.
void CKHkZendraGameRace::ReopenDuel() {
  m_u32State = kRacing;
  m_fDuelTimer = 0.0f;
  m_u8DuelButton = static_cast<std::uint8_t>((RandomInt() >> 14) & 1);
  for (Runner& runner : m_aRunners) {
    runner.m_bDuelOpen = true;
    runner.m_bShover = runner.m_bShoveDone = runner.m_bImpactDone = false;
  }
  m_fDuelOverlay = 0.0f;
}

void CKHkZendraGameRace::EnterFinalStretch() {
  for (Runner& runner : m_aRunners) {
    runner.m_bShover = runner.m_bShoveDone = runner.m_bImpactDone = false;
    runner.m_bDuelOpen = true;
  }
  m_u8DuelButton = static_cast<std::uint8_t>((RandomInt() >> 14) & 1);
  ResetDrivers();
  m_u32State = kFinalStretch;
  FireList(kListFinalStretch);
}

void CKHkZendraGameRace::StepFreeze() {
  if (!m_bFrozen) return;
  // Counts calls instead of seconds, so the freeze ends although the time scale is 0.
  if (++m_u32FrozenFrames < race::kFreezeFrames) return;
  // Spoken once, at the first freeze, about whoever crossed first. A free event chooses between
  // two lines, a story event among four.
  if (!m_bCommentaryPlayed && m_s8FirstFinisher >= 0) {
    m_bCommentaryPlayed = true;
    static constexpr std::int32_t kFirst[] = {1, 0, 5, 4}, kFirstFree[] = {1, 5};
    static constexpr std::int32_t kSecond[] = {3, 2, 7, 6}, kSecondFree[] = {3, 7};
    const bool free = FreeEvent();
    if (m_s8FirstFinisher == 0) {
      Commentary(free ? kFirstFree : kFirst, free ? 2 : 4);
    } else {
      Commentary(free ? kSecondFree : kSecond, free ? 2 : 4);
    }
    FireList(kListCommentary);
  }
  // Each freeze ends after its frames with the after-finish time scale; list 10 the first time.
  SetTimeScale(m_fAfterFreezeScale);
  m_bFrozen = false;
  if (!m_bScaleRestored) {
    m_bScaleRestored = true;
    FireList(kListScaleRestored);
  }
}

void CKHkZendraGameRace::StepAfterFinish(std::uint8_t r, float dt) {
  Runner& runner = m_aRunners[r];
  if (runner.m_bStopped) return;
  if (dt > 0.0f) runner.m_fHeight = std::max(runner.m_fHeight - 0.01f, 0.0f);
  runner.m_Speeds.m_fTarget = 0.0f;
  // Braking is eight times the level's deceleration. With a deceleration of 1 and a frame of 0.05
  // seconds, 0.4 is lost a frame, and once the speed falls under 2.5 it drops to 0.
  runner.m_Speeds.m_fSpeed -= dt * m_Level.m_fDeceleration * 8.0f;
  if (runner.m_Speeds.m_fSpeed < 2.5f) runner.m_Speeds.m_fSpeed = 0.0f;
  runner.m_vPosition = vec3::Add(runner.m_vPosition, vec3::Scale(m_vRunDirection, dt * runner.m_Speeds.m_fSpeed));
  if (Distance(r) > race::kStopPast) {
    // Adds 0 up to just under 3 units to the stopping distance, drawn for each runner; a draw of
    // 16384 adds 1.5. The direction is normalized here, so the result is a true distance from the
    // lane start whatever the length of m_vRunDirection.
    const float at = race::kStopAt + static_cast<float>(RandomInt()) * 3.0f / 32768.0f;
    runner.m_vPosition = vec3::Add(m_avLaneStart[r], vec3::Scale(game::Normalized(m_vRunDirection), at));
    runner.m_bStopped = true;
  } else if (runner.m_Speeds.m_fSpeed == 0.0f && dt > 0.0f) {
    runner.m_bStopped = true;  // a runner that came to rest short of the stop line stays there
  }
  PlaceRunner(r);
}

// Runs every frame once the race is finished, but scores once and closes once. Scoring happens in
// the first frame, while the lists and the end panel wait for m_fEndTimer. Clearing the speeds
// doesn't touch the result, since top speeds were kept separately.
void CKHkZendraGameRace::StepEnd(float dt) {
  for (Runner& runner : m_aRunners) runner.m_Speeds = race::Speeds{};
  if (!m_bScored) ScoreRaceNow();
  if (m_bEnded) return;
  m_fEndTimer -= dt;
  if (m_fEndTimer > 0.0f) return;
  m_bEnded = true;
  FireList(kListOver);
  const std::int32_t p1 = m_aRunners[0].m_i32Points, p2 = m_aRunners[1].m_i32Points;
  FireList(p1 > p2 ? kListFirstAhead : p2 > p1 ? kListSecondAhead : kListDraw);
  // On equal points the draw list fires, but the panel is still given 0, the same value as for a
  // win by competitor 1.
  if (CKZqGameManager* manager = GameManager()) manager->HudShowEventEnd(p1 < p2 ? 1 : 0);
  m_bCameraOn = false;
  if (CKSrvCamera* cameras = CKSrvCamera::Get()) cameras->RemoveRequester(this);
}

void CKHkZendraGameRace::ScoreRaceNow() {
  race::Result result;
  for (std::uint8_t r = 0; r < race::kRunners; ++r) {
    const Runner& runner = m_aRunners[r];
    // Stays 0 for a runner who never crossed the line, as after a disqualification.
    result.m_afFinishTime[r] = runner.m_fFinishTime;
    result.m_afTopSpeed[r] = runner.m_fTopSpeed;
    result.m_abDived[r] = runner.m_bDived;
    result.m_au8FalseStarts[r] = runner.m_u8FalseStarts;
  }
  result.m_u8FalseStarts = m_u8FalseStarts;
  result.m_bLastFalseStartByFirst = m_bLastFalseStartByFirst;
  result.m_u8Level = m_u8Level;
  result.m_bTwoHumans = !m_bComputer;
  result.m_fWorstTime = m_fWorstTime;
  std::uint32_t weights[race::kItems] = {};
  CKZqGameManager* manager = GameManager();
  const std::uint32_t event = EventIndex();
  // Without a manager all weights are 0; the race is still scored, just with nothing to weigh the
  // items by.
  for (std::uint8_t i = 0; i < race::kItems; ++i) weights[i] = manager ? manager->GetEventWeight(event, i) : 0;
  const race::Score score = race::ScoreRace(result, weights);
  for (std::uint8_t r = 0; r < race::kRunners; ++r) {
    std::copy(score.m_afItems[r], score.m_afItems[r] + race::kItems, m_afItems[r]);
    m_aRunners[r].m_i32Points = score.m_ai32Points[r];
  }
  m_bScored = true;
  PC_LOG(Info, kRaceLog, "race: times %.3f %.3f false starts %u %u", static_cast<double>(m_aRunners[0].m_fFinishTime),
         static_cast<double>(m_aRunners[1].m_fFinishTime), static_cast<unsigned>(m_aRunners[0].m_u8FalseStarts),
         static_cast<unsigned>(m_aRunners[1].m_u8FalseStarts));
}

// ---- small helpers -------------------------------------------------------------------------------------------------

float CKHkZendraGameRace::Distance(std::uint8_t r) const {
  // A straight line from the lane start, so it is never negative. The dive height is kept apart in
  // m_fHeight and doesn't lengthen it.
  return game::Length(vec3::Sub(m_aRunners[r].m_vPosition, m_avLaneStart[r]));
}

CKVector3 CKHkZendraGameRace::FinishPoint(std::uint8_t r) const {
  // The hot spot's offset from the hero carried to where the race has put the runner.
  const Runner& runner = m_aRunners[r];
  CKVector3 spotAt{};
  const CSGHotSpot* spot = runner.m_pHero ? runner.m_pHero->GetHotSpot(kFinishHotSpot) : nullptr;
  const CKVector3* hero = runner.m_pHero ? runner.m_pHero->GetPosition() : nullptr;
  // Without a hero or a usable hot spot the runner's own position is the one that has to cross the
  // line.
  if (spot == nullptr || hero == nullptr || !spot->GetWorldPosition(&spotAt)) return runner.m_vPosition;
  CKVector3 offset = vec3::Sub(spotAt, *hero);
  // Only the horizontal lead of the spot counts, so how high it sits on the body can't change the
  // finish.
  offset.y = 0.0f;
  return vec3::Add(runner.m_vPosition, offset);
}

void CKHkZendraGameRace::PlaceRunner(std::uint8_t r) {
  Runner& runner = m_aRunners[r];
  CKHkHero* hero = runner.m_pHero;
  if (hero == nullptr) return;
  const CKVector3 at = vec3::Add(runner.m_vPosition, CKVector3{0.0f, runner.m_fHeight, 0.0f});
  // A hero attached to this event has its node moved directly; one that isn't goes through
  // PlaceAt, which also takes the run direction.
  if (hero->GetAttachedObject() == this && hero->m_pNode && hero->m_pNode->IsKindOf(CSGMovable::kTypeId)) {
    game::PlaceNode(static_cast<CSGMovable*>(hero->m_pNode), at);
  } else {
    hero->PlaceAt(at, m_vRunDirection);
  }
}

void CKHkZendraGameRace::FireList(std::uint8_t list) {
  if (list < kLists) m_aLists[list].Fire(this);
}

void CKHkZendraGameRace::SetTimeScale(float scale) {
  if (CKGameClock* clock = GetGameClock()) clock->SetTimeScale(scale);
}

void CKHkZendraGameRace::PlayRunnerSound(std::uint8_t runner, std::uint8_t sound) {
  CKSoundDictionaryID* list = runner < race::kRunners ? m_apSounds[runner] : nullptr;
  if (CKSound* s = list ? list->GetSound(sound) : nullptr) s->Play(0.0f);
}

void CKHkZendraGameRace::Commentary(const std::int32_t* choices, std::uint32_t count) {
  // With 4 choices a draw of 20000 gives 80000 / 32768 = 2, the third entry. The index is kept
  // because IsEndSequenceDone asks about this very line and StartFromBlocks stops it if it is
  // still busy.
  m_i32Commentary = choices[static_cast<std::uint32_t>(RandomInt()) * count / 32768u];
  if (m_pCommentary) m_pCommentary->Launch(static_cast<std::uint32_t>(m_i32Commentary));
}
