/*
 * Runs a timed ball contest between two heroes: it loads the set-up, places the balls and keeps
 * the tallies that pick a winner. Activate positions the zone boxes and notes where the heroes
 * stand, PrepareStage clears the tallies, StartPlay drops the balls and raises the running flag,
 * and OnTimeUp raises the ended flag and calls End. While running and not ended, Update steps the
 * computer opponent and then Step scores crossings, counts balls, refills an emptied zone and
 * handles exploded bombs. The refill, the commentary and the camera work from the counts
 * CountBalls leaves, so it has to run before them.
 */
#include "game/events/frog_event.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "audio/sekens.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "fx/explosion.h"
#include "fx/fx_service.h"
#include "game/common/game_utils.h"
#include "game/events/event_balls.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kFrogLog = "events";

// Stops at the first component that cannot be read, so a failed read may leave v partly filled;
// Load then gives up on the whole record.
bool ReadFrogVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

void WriteFrogVector(CKStream* stream, const CKVector3& v) {
  stream->WriteValue(v.x);
  stream->WriteValue(v.y);
  stream->WriteValue(v.z);
}

// A byte count, then that many references of balls of class T: the count is checked against the
// bytes left; a listed object of another class (or none) is dropped, logged.
template <class T>
bool ReadFrogBallList(CKStream* stream, T** list, std::uint32_t* count, const char* what) {
  *count = 0;
  // The byte count caps the list at 255 entries, which is kMaxBalls, so the fixed arrays cannot
  // overflow.
  std::uint8_t n = 0;
  if (!stream->ReadValue(&n)) return false;
  // A reference takes 4 bytes: a count of 10 needs 40 bytes, and with 39 left the list is refused
  // before anything is stored.
  if (static_cast<std::int64_t>(n) * 4 > stream->GetRemaining()) {
    PC_LOG(Error, kFrogLog, "frog: %u %s do not fit in the %d bytes left", static_cast<unsigned>(n), what,
           stream->GetRemaining());
    return false;
  }
  // i walks the entries in the stream while *count walks the ones kept, so dropped entries leave
  // no gaps. The loops over the lists rely on this: they dereference the pointers below the count
  // without a null test.
  for (std::uint32_t i = 0; i < n; ++i) {
    KwnObjectRef raw = kKwnNullRef;
    T* ball = nullptr;
    if (stream->ReadObjectRef(&ball, &raw) < 4) return false;
    if (ball == nullptr) {
      PC_LOG(Warn, kFrogLog, "frog: entry %u of the %s (0x%08x) is not one; dropped", i, what, raw);
      continue;
    }
    list[(*count)++] = ball;
  }
  return true;
}

CSGMovable* FrogMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

}  // namespace

// ---- record ----------------------------------------------------------------------------------------------------

std::int32_t CKHkZendraGameFrog::Load(CKStream* stream, std::uint32_t mode) {
  // Each later read is guarded by ok, so after the first failure nothing more is taken from the
  // stream and the log shows where it stopped. The fields have no tags, so their order here is the
  // format: a field moved or added here needs the same change in Save.
  if (CKHkZendraGame::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = stream->ReadValue(&m_u8FrogsAtStart) && stream->ReadValue(&m_u8BombsAtStart) &&
            stream->ReadValue(&m_u8RefillCount) && stream->ReadValue(&m_u8Reserved);
  for (float* value : {&m_fFuseMin, &m_fFuseMax, &m_fBlinkThreshold, &m_fBlinkFrequency, &m_fBlinkStep, &m_fDropHeight,
                       &m_fDuration, &m_fSplashOffset, &m_fNearGroundBand, &m_fNearGroundDrop})
    ok = ok && stream->ReadValue(value);
  ok = ok && ReadFrogBallList(stream, m_apFrogs, &m_u32FrogCount, "frog balls") &&
       ReadFrogBallList(stream, m_apBombs, &m_u32BombCount, "bombs");
  for (std::uint32_t& word : m_au32ReservedA) ok = ok && stream->ReadValue(&word);
  for (std::uint32_t& word : m_au32ReservedB) ok = ok && stream->ReadValue(&word);
  ok = ok && stream->ReadValue(&m_fNetHeight);
  for (ZoneRecord& zone : m_aZones)
    ok = ok && stream->ReadObjectRef(&zone.m_pBox) >= 4 && ReadFrogVector(stream, &zone.m_vCentre) &&
         ReadFrogVector(stream, &zone.m_vHalf);
  ok = ok && stream->ReadValue(&m_fPickUpHeight);
  for (frog::OpponentStage& s : m_aStages)
    ok = ok && stream->ReadValue(&s.m_fPositionError) && stream->ReadValue(&s.m_fKeepThrowType) &&
         stream->ReadValue(&s.m_fRandomPick) && stream->ReadValue(&s.m_fAimTolerance);
  ok = ok && stream->ReadValue(&m_fWeightPerBall) && stream->ReadValue(&m_fWeightPerDistance) &&
       stream->ReadValue(&m_fTurnDuration) && stream->ReadValue(&m_fPickUpRange) &&
       stream->ReadObjectRef(&m_pCamera) >= 4 && ReadFrogVector(stream, &m_vSecondPoint) &&
       stream->ReadValue(&m_fRatioLow) && stream->ReadValue(&m_fRatioHigh) && ReadFrogVector(stream, &m_vFirstPoint) &&
       ReadFrogVector(stream, &m_vFirstDirection) && ReadFrogVector(stream, &m_vSecondDirection) &&
       stream->ReadValue(&m_Ratio.m_fAcceleration) && stream->ReadValue(&m_Ratio.m_fDeceleration) &&
       stream->ReadValue(&m_Ratio.m_fMaxSpeed) && stream->ReadObjectRef(&m_pSplash) >= 4 &&
       stream->ReadObjectRef(&m_apExplosions[0]) >= 4 && stream->ReadObjectRef(&m_apExplosions[1]) >= 4;
  for (CKEventList& list : m_aLists) ok = ok && list.Load(stream, mode) == 1;
  ok = ok && stream->ReadObjectRef(&m_pCommentary) >= 4 && stream->ReadValue(&m_u8CommentaryStep);
  if (!ok) {
    PC_LOG(Error, kFrogLog, "frog: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKHkZendraGameFrog::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  for (std::uint8_t byte : {m_u8FrogsAtStart, m_u8BombsAtStart, m_u8RefillCount, m_u8Reserved}) stream->WriteValue(byte);
  for (float value : {m_fFuseMin, m_fFuseMax, m_fBlinkThreshold, m_fBlinkFrequency, m_fBlinkStep, m_fDropHeight,
                      m_fDuration, m_fSplashOffset, m_fNearGroundBand, m_fNearGroundDrop})
    stream->WriteValue(value);
  // The narrowing loses nothing for a loaded event, because Load took the count from a single
  // byte. The dropped entries are gone, so the count written is that of the balls kept.
  stream->WriteValue(static_cast<std::uint8_t>(m_u32FrogCount));
  stream->WriteObjectRefs(m_apFrogs, static_cast<std::int32_t>(m_u32FrogCount));
  stream->WriteValue(static_cast<std::uint8_t>(m_u32BombCount));
  stream->WriteObjectRefs(m_apBombs, static_cast<std::int32_t>(m_u32BombCount));
  for (std::uint32_t word : m_au32ReservedA) stream->WriteValue(word);
  for (std::uint32_t word : m_au32ReservedB) stream->WriteValue(word);
  stream->WriteValue(m_fNetHeight);
  for (const ZoneRecord& zone : m_aZones) {
    stream->WriteObjectRef(reinterpret_cast<const CKBase*>(zone.m_pBox));
    WriteFrogVector(stream, zone.m_vCentre);
    WriteFrogVector(stream, zone.m_vHalf);
  }
  stream->WriteValue(m_fPickUpHeight);
  for (const frog::OpponentStage& s : m_aStages)
    for (float value : {s.m_fPositionError, s.m_fKeepThrowType, s.m_fRandomPick, s.m_fAimTolerance})
      stream->WriteValue(value);
  for (float value : {m_fWeightPerBall, m_fWeightPerDistance, m_fTurnDuration, m_fPickUpRange})
    stream->WriteValue(value);
  stream->WriteObjectRef(reinterpret_cast<const CKBase*>(m_pCamera));
  WriteFrogVector(stream, m_vSecondPoint);
  stream->WriteValue(m_fRatioLow);
  stream->WriteValue(m_fRatioHigh);
  WriteFrogVector(stream, m_vFirstPoint);
  WriteFrogVector(stream, m_vFirstDirection);
  WriteFrogVector(stream, m_vSecondDirection);
  stream->WriteValue(m_Ratio.m_fAcceleration);
  stream->WriteValue(m_Ratio.m_fDeceleration);
  stream->WriteValue(m_Ratio.m_fMaxSpeed);
  stream->WriteObjectRef(reinterpret_cast<const CKBase*>(m_pSplash));
  stream->WriteObjectRefs(m_apExplosions, 2);
  // The event lists write nothing.
  stream->WriteObjectRef(reinterpret_cast<const CKBase*>(m_pCommentary));
  stream->WriteValue(m_u8CommentaryStep);
  return 1;
}

std::int32_t CKHkZendraGameFrog::Reset(std::uint32_t mode) {
  CKHkZendraGame::Reset(mode);
  return 1;
}

std::int32_t CKHkZendraGameFrog::AfterLoad(std::uint32_t mode) {
  if (mode == kModeLevel)
    for (std::uint8_t z = 0; z < kZones; ++z)
      if (m_aZones[z].m_pBox == nullptr) PC_LOG(Info, kFrogLog, "frog: zone %u has no box; its record stands in", z);
  return 1;
}

// ---- protocol --------------------------------------------------------------------------------------------------

std::int32_t CKHkZendraGameFrog::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgNextAttempt) return 1;  // not played in attempts
  return CKHkZendraGame::HandleMessage(messageId, payload);
}

std::int32_t CKHkZendraGameFrog::OnHeroTakenBack(CKHkHero* hero) {
  (void)hero;
  ReleaseOpponent(true);
  return 0;
}

void CKHkZendraGameFrog::OnStart() {
  CKHkZendraGame::OnStart();
  // Starting the event does not start play: Step and the opponent stay idle until StartPlay raises
  // this flag.
  m_u8Flags &= ~kFlagRunning;
}

bool CKHkZendraGameFrog::OnStop() {
  ReleaseOpponent(false);
  return true;
}

void CKHkZendraGameFrog::OnAfterRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  HideAllBalls();
  m_u8Flags &= ~(kFlagRunning | kFlagPrepared);
  CKZqGameManager* manager = GameManager();
  if (manager) {
    manager->HudShowPlayerScore(0, 1);
    manager->HudShowPlayerScore(1, 1);
  }
  ResetCamera();
  // The heroes have to be picked again before the loop below, which puts them back where Activate
  // saved them.
  TakeCompetitors();
  for (std::uint8_t p = 0; p < 2; ++p)
    if (m_apHeroes[p]) m_apHeroes[p]->PlaceAt(m_avSavedPosition[p], m_avSavedFacing[p]);
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
}

void CKHkZendraGameFrog::Activate() {
  CKHkZendraGame::Activate();
  // The zone boxes hang under the root of the event's sector (sector 0 when it has none).
  const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  // The owner number serves as the sector index.
  CKSector* sector = level ? level->GetSector(static_cast<std::int32_t>(m_u32Owner)) : nullptr;
  if (sector == nullptr && level) sector = level->GetSector(0);
  CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
  for (ZoneRecord& zone : m_aZones) {
    if (zone.m_pBox == nullptr) continue;
    if (root && root->IsKindOf(CSGBranch::kTypeId)) static_cast<CSGBranch*>(root)->AddChild(zone.m_pBox);
    // IsInsideZone prefers the box's world matrix and extents to the record, so the record is
    // copied into the box here. The matrix is refreshed after the box has its parent and its
    // position, otherwise the zone test would read a stale place.
    if (CKMatrix* m = zone.m_pBox->GetModellingMatrix()) {
      m->pos = GfxV3d{zone.m_vCentre.x, zone.m_vCentre.y, zone.m_vCentre.z};
      zone.m_pBox->RefreshWorldMatrix(true);
    }
    zone.m_pBox->m_vHalfExtents = zone.m_vHalf;
    // Half the diagonal, so the sphere encloses the whole box: half sizes of 3, 4 and 12 give a
    // radius of 13.
    zone.m_pBox->m_fRadius = game::Length(zone.m_vHalf);
  }
  HideAllBalls();
  ResetCamera();
  if (CKZqGameManager* manager = GameManager()) {
    manager->HudShowPlayerScore(0, 1);
    manager->HudShowPlayerScore(1, 1);
  }
  TakeCompetitors();
  // Saved for OnAfterRestart, which places the same two slots again. A slot without a hero keeps
  // its old values.
  for (std::uint8_t p = 0; p < 2; ++p)
    if (const CKHkHero* hero = m_apHeroes[p]) {
      m_avSavedPosition[p] = *hero->GetPosition();
      m_avSavedFacing[p] = *hero->GetFacingDirection();
    }
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
  m_u8Flags &= ~kFlagPrepared;
}

void CKHkZendraGameFrog::Deactivate() {
  CKHkZendraGame::Deactivate();
  for (ZoneRecord& zone : m_aZones)
    if (zone.m_pBox && zone.m_pBox->GetParent()) zone.m_pBox->GetParent()->RemoveChild(zone.m_pBox);
  CKSrvCamera* cameras = CKSrvCamera::Get();
  // The request is withdrawn only while the event's own camera is the current one.
  if (cameras && m_pCamera && cameras->m_pCurrentCamera == m_pCamera) cameras->RemoveRequester(this);
  if (CKGrpHero* team = HeroTeam()) {
    // Undoes the block that Step renews each frame and the framing lock that StepCamera takes;
    // without this the heroes would stay restricted after the event.
    SetActionsBlocked(false);
    team->SetFramingLock(false);
  }
  m_u8Flags &= ~kFlagPrepared;
}

void CKHkZendraGameFrog::PrepareStage(float* target) {
  (void)target;  // the frog is judged on its own outcome
  m_pTarget = nullptr;
  // Halfway between the two zone centres on the ground plane, with height 0: centres at x -6 and
  // 10 give x 2.
  m_vMiddle = CKVector3{(m_aZones[kZoneFirst].m_vCentre.x + m_aZones[kZoneSecond].m_vCentre.x) * 0.5f, 0.0f,
                        (m_aZones[kZoneFirst].m_vCentre.z + m_aZones[kZoneSecond].m_vCentre.z) * 0.5f};
  m_i16Marker = 0;
  ResetCamera();
  ComputeThrowBands();
  HideAllBalls();
  for (auto& row : m_aafItems)
    for (float& item : row) item = 0.0f;
  m_u16FirstCount = m_u16SecondCount = m_u16PreviousFirst = m_u16PreviousSecond = 0;
  m_u32Explosions = 0;
  std::fill(std::begin(m_abGrounded), std::end(m_abGrounded), false);
  m_u32Splashes = 0;
  m_bCommentaryLaunched = false;
  m_u8OwnZone = kZoneFirst;
  if (m_apHeroes[0] == nullptr || m_apHeroes[1] == nullptr) TakeCompetitors();
  CKZqGameManager* manager = GameManager();
  if (manager) {
    manager->HudSetPlayerScore(0, 0, 0);
    manager->HudSetPlayerScore(1, 0, 0);
    manager->HudStartEvent(this);
  }
  // A sequence phase beyond the last stage uses the last one, which keeps the index inside
  // m_aStages. Without a manager the first stage is used.
  m_u8Stage = manager ? std::min<std::uint8_t>(manager->m_u8SequencePhase, frog::kStages - 1) : 0;
  SetActionsBlocked(true);
  // Clearing the ended flag as well lets a second round run; prepared lets StepCamera claim the
  // camera before play has begun.
  m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~(kFlagRunning | kFlagEnded)) | kFlagPrepared);
}

void CKHkZendraGameFrog::StartPlay() {
  m_u8Flags |= kFlagRunning;
  FireList(frog::kListStart);
  if (CKZqGameManager* manager = GameManager()) manager->HudStartCountdown(m_fDuration);
  // The ball count aimed at for the first zone. Bombs go down first, at random, and the frog balls
  // then even things out: with a half of 5 and 3 bombs in the first zone, the first two frog balls
  // join them and the rest go to the second zone.
  const std::uint32_t half = frog::StartHalf(m_u8FrogsAtStart, m_u8BombsAtStart);
  // Bounded by the list as well as by the wanted number, since entries may have been dropped on
  // loading. Bombs past the limit stay hidden, as PrepareStage left them.
  for (std::uint32_t i = 0; i < m_u32BombCount && i < m_u8BombsAtStart; ++i) {
    CKHkCrapombeBall* bomb = m_apBombs[i];
    bomb->m_fFuseTime = frog::FuseTime(m_fFuseMin, m_fFuseMax, RandomInt());
    if (RandomInt() < 16384) {
      PlaceBall(bomb, kZoneFirst);
      ++m_u16FirstCount;
    } else {
      PlaceBall(bomb, kZoneSecond);
      ++m_u16SecondCount;
    }
    bomb->m_fBlinkThreshold = m_fBlinkThreshold;
    bomb->SetBlink(m_fBlinkFrequency, m_fBlinkStep);
  }
  for (std::uint32_t i = 0; i < m_u32FrogCount && i < m_u8FrogsAtStart; ++i) {
    if (m_u16FirstCount == half) {
      PlaceBall(m_apFrogs[i], kZoneSecond);
      ++m_u16SecondCount;
    } else {
      PlaceBall(m_apFrogs[i], kZoneFirst);
      ++m_u16FirstCount;
    }
  }
  // An opponent left from an earlier round is let go before a new one is set up.
  ReleaseOpponent(false);
  SetUpOpponent();
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(false);
}

void CKHkZendraGameFrog::OnTimeUp() {
  // Raised before End so that the following frames no longer count, refill or explode anything.
  // The running flag stays up, so StepCamera can still finish its slide.
  m_u8Flags |= kFlagEnded;
  End();
}

float CKHkZendraGameFrog::GetScoreItem(std::uint8_t player, std::uint8_t item) {
  return ScoreItemOf(&m_aafItems[0][0], frog::kItems, player, item);
}

// Waits for the commentary launched last, which after End is the closing one. With nothing
// launched or no launcher there is nothing to wait for, so the sequence counts as done.
bool CKHkZendraGameFrog::IsEndSequenceDone() {
  return !m_bCommentaryLaunched || m_pCommentary == nullptr || m_pCommentary->IsIdle(m_u8Commentary);
}

// ---- the frame -------------------------------------------------------------------------------------------------

void CKHkZendraGameFrog::Update(CKClock* frame) {
  CKHkZendraGame::Update(frame);
  // Without a clock the step is 0 seconds, and the counting still runs.
  const float step = frame ? frame->GetStep(0) : 0.0f;
  if ((m_u8Flags & kFlagRunning) && !(m_u8Flags & kFlagEnded)) StepOpponent(frame, step);
  Step(step);
}

void CKHkZendraGameFrog::Step(float step) {
  if ((m_u8Flags & kFlagRunning) && !(m_u8Flags & kFlagEnded)) {
    // Crossings from the position the frame began with.
    for (std::uint32_t i = 0; i < BallCount(); ++i) {
      const CKHkHeroBall* ball = BallAt(i);
      if (!(ball->m_u32Flags & CKHkHeroBall::kFlagInPlay)) continue;
      // The previous position is a member of each ball class and not reached through the base, so
      // the index decides the cast. This holds because BallAt lists the frog balls before the
      // bombs.
      const CKVector3& before = i < m_u32FrogCount ? static_cast<const CKHkFrogBall*>(ball)->m_vPreviousPosition
                                                    : static_cast<const CKHkCrapombeBall*>(ball)->m_vPreviousPosition;
      // A crossing goes to the row of the zone the ball arrives in: from first to second adds to
      // row 1, the reverse to row 0. This matches the scores, where row 0 stands for the first
      // zone's balls.
      if (IsInsideZone(kZoneFirst, before) && IsInsideZone(kZoneSecond, ball->m_vPosition)) {
        m_aafItems[1][2] += 1.0f;
      } else if (IsInsideZone(kZoneSecond, before) && IsInsideZone(kZoneFirst, ball->m_vPosition)) {
        m_aafItems[0][2] += 1.0f;
      }
    }
    CountBalls();
    CKZqGameManager* manager = GameManager();
    if (manager) {
      manager->HudSetPlayerScore(0, m_u16FirstCount, 0);
      manager->HudSetPlayerScore(1, m_u16SecondCount, 0);
    }
    // Positive when the first zone holds more: 7 against 4 gives 3, and 4 against 7 gives -3. Two
    // lists of at most 255 balls keep it within 510 either way, so 16 bits are enough.
    const auto diff = static_cast<std::int16_t>(static_cast<std::int32_t>(m_u16FirstCount) - m_u16SecondCount);
    if (frog::BalanceChanged(diff, m_i16Marker, m_u8CommentaryStep)) {
      // The commentary is chosen with the marker as it was before the swing, so the marker may
      // move only afterwards.
      LaunchCommentary(frog::BalanceCommentary(diff, m_i16Marker, m_pOpponent != nullptr, FreeEvent()));
      m_i16Marker = frog::MoveMarker(diff, m_i16Marker, m_u8CommentaryStep);
    }
    // Runs after the count because it needs both the new and the previous totals. Balls it places
    // enter the counts in the next frame.
    Refill();
    for (std::uint32_t i = 0; i < m_u32BombCount; ++i)
      if (m_apBombs[i]->m_u8Exploded) Explode(m_apBombs[i]);
  }
  // Outside the running test, so the camera is also claimed while the stage is merely prepared and
  // keeps sliding after time up.
  StepCamera(step);
  SetActionsBlocked(true);
}

void CKHkZendraGameFrog::CountBalls() {
  // Kept so that Refill can tell a zone that has just emptied from one that was already empty.
  m_u16PreviousFirst = m_u16FirstCount;
  m_u16PreviousSecond = m_u16SecondCount;
  m_u16FirstCount = m_u16SecondCount = 0;
  for (std::uint32_t i = 0; i < BallCount(); ++i) {
    CKHkHeroBall* ball = BallAt(i);
    if (!(ball->m_u32Flags & CKHkHeroBall::kFlagInPlay)) {
      // A ball out of play loses its ground bit, so its first landing after it returns counts as a
      // fresh touch.
      m_abGrounded[i] = false;
      continue;
    }
    if (IsInsideZone(kZoneFirst, ball->m_vPosition)) {
      ++m_u16FirstCount;
    } else {
      // No third tally exists: the two counts together equal the balls in play, and a ball over
      // the middle zone falls here.
      ++m_u16SecondCount;
    }
    // The ball touched the ground in this frame: a wall it met, or the ground it came down on.
    const bool grounded = (ball->m_u32Flags & CKHkHeroBall::kFlagOnGround) != 0;
    CKVector3 point, normal;
    bool touched = ball->GetWallContact(&point, &normal);
    // A wall contact takes precedence. Lying on the ground counts just in the frame of landing,
    // when the bit goes from clear to set; otherwise a resting ball would splash every frame.
    if (!touched && grounded && !m_abGrounded[i]) {
      point = ball->m_vGroundPoint;
      normal = ball->m_vGroundNormal;
      touched = true;
    }
    m_abGrounded[i] = grounded;
    if (touched && IsInsideZone(kZoneMiddle, point)) Splash(point, normal);
  }
}

void CKHkZendraGameFrog::Refill() {
  // kZones stands for no zone to refill.
  std::uint8_t zone = kZones;
  // The second zone is tested first, so when both are empty it alone gets balls in this frame.
  if (m_u16SecondCount == 0) {
    // Credited on the change from some balls to none. If no frog ball is free the zone stays
    // empty, the previous count is then 0 too, and the same clearing is not credited twice.
    if (m_u16PreviousSecond != 0) m_aafItems[0][4] += 1.0f;
    zone = kZoneSecond;
  } else if (m_u16FirstCount == 0) {
    if (m_u16PreviousFirst != 0) m_aafItems[1][4] += 1.0f;
    zone = kZoneFirst;
  }
  if (zone == kZones) return;
  for (std::uint32_t r = 0; r < m_u8RefillCount; ++r) {
    CKHkFrogBall* free = nullptr;
    // Bombs are not used for refilling; the first frog ball out of play is taken.
    for (std::uint32_t i = 0; i < m_u32FrogCount && free == nullptr; ++i)
      if (!(m_apFrogs[i]->m_u32Flags & CKHkHeroBall::kFlagInPlay)) free = m_apFrogs[i];
    if (free == nullptr) return;  // tried again next frame while the zone stays empty
    PlaceBall(free, zone);
  }
}

void CKHkZendraGameFrog::Explode(CKHkCrapombeBall* bomb) {
  const CKVector3 point = bomb->m_vExplosionPoint;
  StartExplosion(m_apExplosions[0], point);
  CKVector3 second{point.x, point.y + m_fSplashOffset, point.z};
  // Compares the bottom of the bomb with the band: at height 0.6 with radius 0.5 the bottom is at
  // 0.1, so a band of 0.2 lowers the second effect by the drop.
  if (point.y - bomb->m_fRadius <= m_fNearGroundBand) second.y -= m_fNearGroundDrop;
  StartExplosion(m_apExplosions[1], second);
  // A blast outside the first zone, the middle included, is treated as one on the second side, and
  // the bomb returns in the first zone.
  const bool inFirst = IsInsideZone(kZoneFirst, point);
  PlaceBall(bomb, inFirst ? kZoneSecond : kZoneFirst);
  // The loss goes to the row of the opposite zone: a blast in the first zone takes one from row 1,
  // whose score is the second zone's count.
  m_aafItems[inFirst ? 1 : 0][3] -= 1.0f;
  ArmBomb(bomb);
  ++m_u32Explosions;
  PC_LOG(Debug, kFrogLog, "frog: a bomb blew up in the %s zone", inFirst ? "first" : "second");
}

void CKHkZendraGameFrog::StartExplosion(CKBase* dataObject, const CKVector3& point) {
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr || dataObject == nullptr || !dataObject->IsKindOf(CKFxData::kTypeId)) return;
  CKNodeFx* node = fx->TakeFree(static_cast<CKFxData*>(dataObject), this);
  if (node == nullptr) return;
  // The cast needs this class test. Position and damage settings are given before Detonate, so
  // that the blast starts with them.
  if (node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
    auto* explosion = static_cast<CKExplosionNodeFx*>(node);
    explosion->SetPosition(point, this);
    explosion->SetDamageSource(this, this);
    explosion->SetDamageKind(1, this);
    explosion->SetDamageMask(0x101, this);
    explosion->Detonate(this, 0, nullptr);
  }
  // Gives back the hold taken by TakeFree on every path that got a node; a return added above this
  // would leave the node held.
  node->Release(this);  // it plays on by itself
}

void CKHkZendraGameFrog::Splash(const CKVector3& point, const CKVector3& normal) {
  // Counted and logged even when the event has no splash effect.
  ++m_u32Splashes;
  PC_LOG(Info, kFrogLog, "frog: a splash at (%.2f, %.2f, %.2f)", static_cast<double>(point.x),
         static_cast<double>(point.y), static_cast<double>(point.z));
  if (m_pSplash == nullptr) return;
  // One effect node serves every splash, so it is moved and turned along the surface normal before
  // it emits.
  game::PlaceNode(m_pSplash, point);
  const CKVector3 up = game::kAxisY;
  m_pSplash->OrientAtUp(&normal, &up);
  m_pSplash->SetFrozen(false);
  m_pSplash->EmitOnce();
}

// ---- zones and balls ---------------------------------------------------------------------------------------------

bool CKHkZendraGameFrog::IsInsideZone(std::uint8_t zone, const CKVector3& point) const {
  if (zone >= kZones) return false;
  const ZoneRecord& record = m_aZones[zone];
  frog::Zone z;
  // The record is the fallback. A box replaces the half sizes, and its world matrix, if it has
  // one, replaces the origin and the axes, so a turned box is tested in its own directions.
  z.m_vHalf = record.m_vHalf;
  z.m_vOrigin = record.m_vCentre;
  if (record.m_pBox) {
    z.m_vHalf = record.m_pBox->m_vHalfExtents;
    if (const CKMatrix* m = record.m_pBox->GetWorldMatrix()) {
      z.m_vOrigin = CKVector3{m->pos.x, m->pos.y, m->pos.z};
      z.m_vRight = CKVector3{m->right.x, m->right.y, m->right.z};
      z.m_vUp = CKVector3{m->up.x, m->up.y, m->up.z};
      z.m_vAt = CKVector3{m->at.x, m->at.y, m->at.z};
    }
  }
  return frog::IsInsideZone(z, point);
}

void CKHkZendraGameFrog::PlaceBall(CKHkHeroBall* ball, std::uint8_t zone) {
  if (ball == nullptr || zone >= kZones) return;
  const ZoneRecord& record = m_aZones[zone];
  const CKVector3 centre = record.m_vCentre;
  const CKVector3 half = record.m_pBox ? record.m_pBox->m_vHalfExtents : record.m_vHalf;
  // Drawn in separate statements because C++ does not fix the order in which call arguments are
  // evaluated; inside the call the two numbers could change places between compilers.
  const std::int32_t r1 = RandomInt();
  const std::int32_t r2 = RandomInt();
  const CKVector3 at = frog::PlacementPoint(centre, half, ball->m_fRadius, m_fDropHeight, r1, r2);
  ball->Respawn(&at);
  const float turn = frog::PlacementTurn(RandomInt());
  // Turned after the respawn and about the drop point itself, so the heading changes and the ball
  // stays over its spot.
  if (CSGMovable* node = FrogMovable(ball->m_pNode)) node->RotateAround(&at, &game::kAxisY, turn);
}

void CKHkZendraGameFrog::ArmBomb(CKHkCrapombeBall* bomb) {
  bomb->m_fFuseTime = frog::FuseTime(m_fFuseMin, m_fFuseMax, RandomInt());
  bomb->m_fBlinkThreshold = m_fBlinkThreshold;
  bomb->SetBlink(m_fBlinkFrequency, m_fBlinkStep);
}

// One index space for both lists: with 10 frog balls and 4 bombs, index 12 is bomb 2 and index 14
// gives null. m_abGrounded uses the same order, so it must not change in one place alone.
CKHkHeroBall* CKHkZendraGameFrog::BallAt(std::uint32_t index) const {
  if (index < m_u32FrogCount) return m_apFrogs[index];
  index -= m_u32FrogCount;
  return index < m_u32BombCount ? m_apBombs[index] : nullptr;
}

void CKHkZendraGameFrog::HideAllBalls() {
  for (std::uint32_t i = 0; i < BallCount(); ++i) {
    CKHkHeroBall* ball = BallAt(i);
    ball->SetHidden(true);
    ball->SetParked(false);
  }
}

// ---- camera ----------------------------------------------------------------------------------------------------

void CKHkZendraGameFrog::ResetCamera() {
  // The record holds percentages: 20 becomes 0.2. With value and target equal and the speeds at 0,
  // the camera rests until StepCamera sets a new target.
  m_Ratio.m_fValue = m_Ratio.m_fTarget = m_fRatioLow / 100.0f;
  m_Ratio.m_fSpeed = m_Ratio.m_fTargetVelocity = 0.0f;
  PlaceCamera();
  // An even split. StepCamera compares with this and leaves the target alone until the balance
  // differs from it.
  m_fBalance = 0.5f;
}

void CKHkZendraGameFrog::PlaceCamera() {
  const float k = m_Ratio.m_fValue;
  // Slides each point backwards along its direction: point (0, 10, 0) with direction (0, 0, 4) and
  // ratio 0.25 gives (0, 10, -1). The first result is the eye, the second the point looked at.
  m_avCameraPoint[0] = game::Sub(m_vFirstPoint, game::Scale(m_vFirstDirection, k));
  m_avCameraPoint[1] = game::Sub(m_vSecondPoint, game::Scale(m_vSecondDirection, k));
  if (m_pCamera) {
    m_pCamera->m_vEye = m_avCameraPoint[0];
    m_pCamera->m_vLookAt = m_avCameraPoint[1];
  }
}

void CKHkZendraGameFrog::StepCamera(float step) {
  CKSrvCamera* cameras = CKSrvCamera::Get();
  // Claims the camera service only when it has no owner, so a camera held by someone else is not
  // taken away; the test is repeated each frame until it succeeds.
  if ((m_u8Flags & kFlagPrepared) && cameras && cameras->GetOwnerCount() == 0) {
    cameras->AddRequester(this);
    if (m_pCamera && cameras->m_pCurrentCamera != m_pCamera) cameras->RequestCamera(m_pCamera, 0.0f, 0, false);
    if (CKGrpHero* team = HeroTeam()) team->SetFramingLock(true);
  }
  if (m_u8Flags & kFlagRunning) {
    const float balance =
        frog::BalanceFraction(m_fBalance, m_u16FirstCount, m_u16SecondCount, m_fRatioLow, m_fRatioHigh);
    if (balance != m_fBalance) {
      m_fBalance = balance;
      // The ratio runs against the balance: a balance of 0.7 gives a target of 0.3.
      m_Ratio.m_fTarget = 1.0f - m_fBalance;
    }
  }
  if (m_Ratio.m_fTarget != m_Ratio.m_fValue) {
    PlaceCamera();
    m_Ratio.Step(step);
  }
}

// ---- the end ---------------------------------------------------------------------------------------------------

void CKHkZendraGameFrog::End() {
  FireList(frog::kListTimeUp);
  CKZqGameManager* manager = GameManager();
  const std::uint32_t a = m_u16FirstCount, b = m_u16SecondCount;
  std::uint32_t weights[frog::kItems] = {};
  const std::uint32_t event = EventIndex();
  // Without a manager the weights are 0, so both weighted sums are 0 and equal ball counts cannot
  // be separated.
  for (std::uint8_t i = 0; i < frog::kItems; ++i) weights[i] = manager ? manager->GetEventWeight(event, i) : 0;
  const std::uint32_t s1 = frog::WeightedItems(m_aafItems[0], weights);
  const std::uint32_t s2 = frog::WeightedItems(m_aafItems[1], weights);
  const bool opponentSecond = m_pOpponent != nullptr && m_u8OwnZone == kZoneSecond;
  const frog::Outcome outcome = frog::Decide(a, b, s1, s2, opponentSecond);
  // Added after the sums were taken, so the win itself does not influence the decision.
  if (outcome.m_i8Winner >= 0) m_aafItems[outcome.m_i8Winner][1] += 1.0f;
  FireList(outcome.m_u8List);
  m_bFailed = outcome.m_bFailed;
  // For the log: more balls wins, and equal counts fall back on the weighted items. Counts of 8
  // and 8 with sums 30 and 25 give 1; equal sums too give 0.
  const unsigned winner = b < a ? 1u : a < b ? 2u : s1 > s2 ? 1u : s2 > s1 ? 2u : 0u;
  PC_LOG(Info, kFrogLog, "frog: counts %u %u winner %u", a, b, winner);
  if (manager) manager->HudShowEventEnd(m_bFailed ? 1 : 0);
  for (std::uint32_t i = 0; i < m_u32BombCount; ++i) {
    // Step no longer handles exploded bombs once the event has ended, so the remaining fuses are
    // taken off here.
    m_apBombs[i]->m_fFuseTime = frog::kNoFuse;
    m_apBombs[i]->SetLifeTime(frog::kNoFuse);
  }
  // Has to be read before the opponent is detached below, since it tests that the hero is still
  // attached to this event.
  const bool computer = m_pOpponent && m_pOpponent->GetAttachedObject() == this && !m_pOpponent->IsLeader();
  // Both rows get the same value: the stage number against the computer, otherwise 1.
  m_aafItems[0][0] = m_aafItems[1][0] = computer ? static_cast<float>(m_u8Stage) : 1.0f;
  LaunchCommentary(frog::EndCommentary(a, b, m_pOpponent != nullptr, FreeEvent()));
  if (m_pOpponent) {
    // A hero that has meanwhile been attached to something else is left there. The pointer is
    // cleared last because the outcome, the items and the commentary above depend on it.
    if (m_pOpponent->GetAttachedObject() == this) m_pOpponent->DetachFromObject();
    m_pOpponent->SetFollowerWaiting(true);
    m_pOpponent = nullptr;
  }
  if (CKGrpHero* team = HeroTeam()) team->SetTeamOnHold(true);
}

// ---- small helpers -----------------------------------------------------------------------------------------------

bool CKHkZendraGameFrog::FreeEvent() const {
  const CKZqGameManager* manager = GameManager();
  return manager && (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
}

void CKHkZendraGameFrog::TakeCompetitors() {
  CKZqGameManager* manager = GameManager();
  CKGrpHero* team = HeroTeam();
  // Leaves the earlier choice untouched, so m_apHeroes may still hold nulls; users of it test each
  // slot.
  if (manager == nullptr || team == nullptr) return;
  const bool competition = team->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<CKGrpZqHero*>(team)->IsCompetitionTeam();
  const CompetitorChoice choice = PickCompetitors(competition, FreeEvent(), manager->m_u8TwoPlayers != 0,
                                                  manager->m_u8HeroPlayer1, manager->m_u8HeroPlayer2);
  m_au8HeroIndex[0] = choice.m_au8Heroes[0];
  m_au8HeroIndex[1] = choice.m_au8Heroes[1];
  m_bTwoPlayers = choice.m_bTwoPlayers;
  // The cast is valid because competition is true only after the class test above.
  if (competition)
    static_cast<CKGrpZqHero*>(team)->SetCompetitors(m_au8HeroIndex[0], m_au8HeroIndex[1], choice.m_bTwoPlayers);
  for (std::uint8_t p = 0; p < 2; ++p) m_apHeroes[p] = team->GetHero(m_au8HeroIndex[p]);
}

void CKHkZendraGameFrog::SetActionsBlocked(bool on) {
  for (CKHkHero* hero : m_apHeroes)
    if (hero) hero->SetActionsBlocked(on);
}

void CKHkZendraGameFrog::FireList(std::uint8_t list) {
  // An index outside the table, for instance from the outcome, is ignored.
  if (list < frog::kLists) m_aLists[list].Fire(this);
}

void CKHkZendraGameFrog::LaunchCommentary(std::uint8_t index) {
  // Remembered even without a launcher; IsEndSequenceDone asks the launcher about this index.
  m_u8Commentary = index;
  m_bCommentaryLaunched = true;
  if (m_pCommentary) m_pCommentary->Launch(index);
  PC_LOG(Debug, kFrogLog, "frog: commentary %u (marker %d)", static_cast<unsigned>(index), m_i16Marker);
}
