/*
 * Runs a two-chariot race: it scrolls a ring of track pieces and the obstacles towards lower z,
 * spawns obstacles and pickups, flies the targets that pickups release, and drives the race's
 * camera, sounds and result. PrepareStage resets everything and StartPlay then clears the idle
 * flag that holds back hits and spawns. Each Update leads to one Step, which moves track,
 * obstacles and targets before the camera, so a camera mode set by a target change takes effect in
 * the same frame. Finish only leaves a request; the next Step turns it into scores, events and an
 * end camera. The camera mode is shared state: it also sets the clock's time scale, the fade speed
 * and whether the track moves.
 */
#include "game/events/chariot_race.h"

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
#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/common/game_utils.h"
#include "game/common/node_alpha.h"
#include "game/events/chariot.h"
#include "game/events/record_io.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/mechanisms/crumbly_zone.h"
#include "input_logic/input_block.h"
#include "physics/collision/collision_object.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/viewport.h"

namespace {

constexpr const char* kChariotRaceLog = "events";
constexpr std::uint32_t kRaceCameraFlags = CKCameraBase::kFlagSmoothEye | CKCameraBase::kFlagSmoothLook;

using namespace chariot;

// The record's references arrive as plain CKBase pointers, so these helpers test the type before
// casting. A null node and a node of another kind both come back as null, which lets the callers
// treat a wrong reference like an absent one.
CSGMovable* RaceMovable(CKBase* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}
CSGLeaf* RaceLeaf(CKBase* node) { return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr; }
CAnimatedNode* RaceAnimated(CKBase* node) {
  return node && node->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(node) : nullptr;
}
// Hiding is done by freezing the leaf; a node that is not a leaf is left as it is.
void ShowRaceNode(CKBase* node, bool shown) {
  if (CSGLeaf* leaf = RaceLeaf(node)) leaf->SetFrozen(!shown);
}
// Falls back to the origin when the node cannot move or has no matrix, so a result of zero does
// not prove that a node stands there.
CKVector3 RaceNodePosition(CKBase* node) {
  if (CSGMovable* movable = RaceMovable(node))
    if (const CKMatrix* m = movable->GetModellingMatrix()) return CKVector3{m->pos.x, m->pos.y, m->pos.z};
  return CKVector3{0.0f, 0.0f, 0.0f};
}
void PlaceRaceNode(CKBase* node, const CKVector3& at) {
  if (CSGMovable* movable = RaceMovable(node)) game::PlaceNode(movable, at);
}
// Rebuilds the matrix from identity and the old position, so any scale is lost along with the
// rotation. SetTargetPhase therefore applies target 1's scale again after calling this.
void ResetRaceRotation(CKBase* node) {
  CSGMovable* movable = RaceMovable(node);
  if (movable == nullptr) return;
  const CKVector3 at = RaceNodePosition(node);
  CKMatrix m;
  MatrixSetIdentity(&m);
  SetMatrixPos(&m, &at);
  movable->SetMatrix(&m);
}
// The divisor takes RandomInt as running from 0 to 32767, so both 0 and 1 can come out. Draws that
// pick an index divide by 32768 instead, which keeps them below their count.
float RaceUniform() { return static_cast<float>(RandomInt()) / 32767.0f; }
// A race effect emits once each time it is played (the chariots play their dust and crash effects
// every frame they last): an emitter merely switched on would go on emitting for the rest of the race.
void StartRaceEmitter(CKBase* node) {
  if (node != nullptr && node->IsKindOf(CParticlesNodeFx::kTypeId)) static_cast<CParticlesNodeFx*>(node)->EmitOnce();
}

// These templates serve both the reader and the writer, so the order of the calls is the record's
// layout: moving one changes loading and saving together.
template <class Io>
bool RacePair(Io& io, CKHkZendraGameChar::CameraPair& pair) {
  return io.Vec(pair.m_vPosition) && io.Vec(pair.m_vTarget);
}

// Every step is chained on ok, so after the first failure nothing more is read or written and the
// caller sees a single false.
template <class Io>
bool RaceHead(Io& io, CKHkZendraGameChar& r) {
  bool ok = io.Vec(r.m_vStart) && RacePair(io, r.m_FixedCamera) && RacePair(io, r.m_TargetCamera);
  for (CKHkZendraGameChar::LeapBandRecord& band : r.m_aLeapBands)
    ok = ok && io.Vec(band.m_avPosition[0]) && io.Vec(band.m_avPosition[1]) && io.Vec(band.m_avTarget[0]) &&
         io.Vec(band.m_avTarget[1]) && io.Value(band.m_fDuration);
  // Per side the position of mode 3, then two vectors kept but not used.
  ok = ok && io.Vec(r.m_aWreckCamera[0].m_vPosition) && io.Vec(r.m_aWreckCamera[1].m_vPosition) &&
       io.Vec(r.m_aWreckCamera[0].m_vTarget) && io.Vec(r.m_aWreckCamera[1].m_vTarget) && io.Value(r.m_fWreckCameraTime);
  // Both positions come before both targets here, which is why RacePair cannot be used for the two
  // sides.
  ok = ok && io.Vec(r.m_aEndCamera[0].m_vPosition) && io.Vec(r.m_aEndCamera[1].m_vPosition) &&
       io.Vec(r.m_aEndCamera[0].m_vTarget) && io.Vec(r.m_aEndCamera[1].m_vTarget) && io.Value(r.m_fEndTime);
  ok = ok && io.Value(r.m_fSlowMotion) && io.Value(r.m_fTrackSpeed) && io.Value(r.m_u32LoopStart) &&
       io.Value(r.m_u32LoopEnd) && io.Value(r.m_fSpawnMin) && io.Value(r.m_fSpawnMax) && io.Value(r.m_u8CentreChance) &&
       io.Value(r.m_u8EdgeChance) && io.Value(r.m_fCentreOffset) && io.Value(r.m_fCentreSpread) &&
       io.Value(r.m_fSideOffset) && io.Value(r.m_fSideSpread) && io.Value(r.m_fHalfWidth) &&
       io.Value(r.m_fDepthWindow) && io.Value(r.m_fFlightAmplitude) && io.Value(r.m_fFlightFrequency) &&
       io.Value(r.m_fFlightSpeed) && io.Value(r.m_u8BurstCount) && io.Value(r.m_fBurstSize) &&
       io.Value(r.m_fBurstSpread) && io.Value(r.m_fLashModelLength) && io.Value(r.m_fLashTime) &&
       io.Value(r.m_fTarget1Scale) && io.Value(r.m_fThrowSpeed) && io.Value(r.m_fThrowCeiling) &&
       io.Value(r.m_fFallSpeed) && io.Value(r.m_fReserved32) && io.Value(r.m_fTimeLimit) &&
       io.Value(r.m_fWreckExtraDepth) && io.Value(r.m_fObstacleFade) && io.Value(r.m_fTargetFade);
  ok = ok && io.Ref(r.m_pSwingPoint) && io.Ref(r.m_apChariots[0]) && io.Ref(r.m_apChariots[1]);
  // Field 39: n, then six slots of n pieces and n meshes.
  ok = ok && io.Count(r.m_u32Pieces, 8 * kSlots);
  // Each slot has its own node and mesh for every piece number, so the same piece can stand in
  // several slots at once when the sequence repeats it.
  for (std::uint32_t s = 0; ok && s < kSlots; ++s) {
    // Only reading sizes the arrays. When writing they already hold the references, and assigning
    // nulls here would wipe them before they are saved.
    if (Io::kReading) {
      r.m_aSlotPieces[s].assign(r.m_u32Pieces, nullptr);
      r.m_aSlotMeshes[s].assign(r.m_u32Pieces, nullptr);
    }
    for (CKBase*& piece : r.m_aSlotPieces[s]) ok = ok && io.Ref(piece);
    for (CKBase*& mesh : r.m_aSlotMeshes[s]) ok = ok && io.Ref(mesh);
  }
  // Starts as the present size so that the writer has the right count to put out; the reader
  // replaces it with the count from the record.
  std::uint32_t length = static_cast<std::uint32_t>(r.m_Sequence.size());
  ok = ok && io.Count(length, 4);
  if (ok && Io::kReading) r.m_Sequence.assign(length, 0);
  for (std::uint32_t& piece : r.m_Sequence) ok = ok && io.Value(piece);
  std::uint32_t obstacles = static_cast<std::uint32_t>(r.m_Obstacles.size());
  ok = ok && io.Count(obstacles, 4);
  if (ok && Io::kReading) r.m_Obstacles.assign(obstacles, nullptr);
  for (CKHkCrumblyZone*& zone : r.m_Obstacles) ok = ok && io.Ref(zone);
  ok = ok && io.Ref(r.m_apTargetSets[0]) && io.Ref(r.m_apTargetSets[1]);
  for (CKBase*& node : r.m_apTargetNodes) ok = ok && io.Ref(node);
  ok = ok && io.Ref(r.m_pCamera) && io.Ref(r.m_pLeapEffect);
  for (CKQuakeCameraLauncher*& shake : r.m_apShakes) ok = ok && io.Ref(shake);
  ok = ok && io.Ref(r.m_pBurstEmitter);
  for (CKBase*& effect : r.m_apEffects) ok = ok && io.Ref(effect);
  for (CKBase*& effect : r.m_apWheelEffects) ok = ok && io.Ref(effect);
  for (CKBase*& effect : r.m_apParticleEffects) ok = ok && io.Ref(effect);
  for (CKBase*& reserved : r.m_apReserved51) ok = ok && io.Ref(reserved);
  return ok && io.Ref(r.m_pSounds);
}

template <class Io>
bool RaceTail(Io& io, CKHkZendraGameChar& r) {
  // Kept apart from RaceHead because the event lists lie between the two parts in the record, and
  // Load reads them from the stream itself.
  bool ok = io.Ref(r.m_pCommentary);
  for (float& threshold : r.m_afLeadThresholds) ok = ok && io.Value(threshold);
  return ok;
}

}  // namespace

CKHkZendraGameChar::~CKHkZendraGameChar() = default;

// ---- record ----

std::int32_t CKHkZendraGameChar::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Load(stream, mode) != 1) return 0;
  // Only the level mode carries the race's record; in other modes the base class's part is the
  // whole load.
  if (mode != kModeLevel) return 1;
  events::RecordReader in{stream, "chariot race"};
  bool ok = RaceHead(in, *this);
  for (CKEventList& list : m_aLists) ok = ok && list.Load(stream, mode) == 1;
  ok = ok && RaceTail(in, *this);
  if (!ok) {
    PC_LOG(Error, kChariotRaceLog, "chariot race: record ends early at %d", stream->Tell());
    return 0;
  }
  // A record that reads to its end can still be refused: the sequence and its loop are checked
  // against the piece count, and a non-null result is the reason to log.
  if (const char* why = CheckSequence(m_Sequence.data(), static_cast<std::uint32_t>(m_Sequence.size()), m_u32Pieces,
                                      m_u32LoopStart, m_u32LoopEnd)) {
    PC_LOG(Error, kChariotRaceLog, "chariot race: piece sequence (%zu positions, %u pieces, loop %u-%u): %s",
           m_Sequence.size(), m_u32Pieces, m_u32LoopStart, m_u32LoopEnd, why);
    return 0;
  }
  // Both arrays run parallel to m_Obstacles and share its index, which is also what m_Active
  // stores. They must be resized whenever the obstacle list changes size.
  m_afAlpha.assign(m_Obstacles.size(), 0.0f);
  m_afAlphaFloor.assign(m_Obstacles.size(), 0.0f);
  return 1;
}

std::int32_t CKHkZendraGameChar::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  events::RecordWriter out{stream, "chariot race"};
  return RaceHead(out, *this) && RaceTail(out, *this) ? 1 : 0;  // the event lists write nothing
}

// ---- protocol ----

std::int32_t CKHkZendraGameChar::HandleMessage(std::uint16_t messageId, void* payload) {
  // Work on and off gate only the moving parts. With work off, Step still runs the commentary, the
  // results and the end report, but track, obstacles, targets and camera stand still.
  switch (messageId) {
    case kMsgWorkOn:
      m_bWork = true;
      return 1;
    case kMsgWorkOff:
      m_bWork = false;
      return 1;
    case kMsgHeroTakenBack:
      return 1;  // the chariots hold their drivers
    default:
      return CKHkZendraGame::HandleMessage(messageId, payload);
  }
}

void CKHkZendraGameChar::PrepareStage(float* target) {
  (void)target;
  // The race being played runs even when its owner sector was never announced (an event placed in
  // a level shared with other play): it and its chariots are switched on as that announcement would.
  m_u32Flags &= ~kLifeOwnerOff;
  // While this is set, StepCamera claims the view for the race's camera. A draw, or the end camera
  // running out, clears it and so hands the view back.
  m_bCameraFlag = true;
  ResetRace();
  for (CKHkChar* chariot : m_apChariots) {
    if (chariot == nullptr) continue;
    if (chariot->m_u32Flags & kLifeOwnerOff) {
      chariot->m_u32Flags &= ~kLifeOwnerOff;
      chariot->Activate();
    } else {
      chariot->ResetChariot();
    }
  }
  if (CKZqGameManager* manager = GameManager()) {
    // Gauges 2 and 3 are the health of chariots 0 and 1, as in ShowHealthGauge. They stay hidden
    // until StartPlay shows them full.
    manager->HudHideGauge(2);
    manager->HudHideGauge(3);
    manager->HudStopClock();
    manager->HudStartEvent(this);
  }
}

void CKHkZendraGameChar::StartPlay() {
  for (CKHkChar* chariot : m_apChariots)
    if (chariot) chariot->Start();
  if (CKZqGameManager* manager = GameManager()) {
    manager->HudShowGauge(2, 1.0f, 1.0f);
    manager->HudShowGauge(3, 1.0f, 1.0f);
    manager->HudStartCountdown(m_fTimeLimit);
  }
  FireList(kListStart);
  // Until this is cleared, Step keeps pulling m_fStartTime up to the present, so the race time
  // used for the score counts from here and not from PrepareStage.
  m_bIdle = false;
  // Counts as a spawn, so the first obstacle waits out a spawn delay instead of appearing at once.
  m_fLastSpawn = m_fNow;
}

float CKHkZendraGameChar::GetScoreItem(std::uint8_t player, std::uint8_t item) {
  return ScoreItemOf(&m_afItems[0][0], kItems, player, item);
}

// True when no line was chosen, when there is no commentary, or when the chosen line has gone
// idle. Step asks this too, so that a new lead comment does not start over one that is still
// playing.
bool CKHkZendraGameChar::IsEndSequenceDone() {
  return m_i32Commentary < 0 || m_pCommentary == nullptr || m_pCommentary->IsIdle(static_cast<std::uint32_t>(m_i32Commentary));
}

// Tells whether the game runs as a competition; without a manager the answer is no. Step gives no
// lead commentary in that case.
bool CKHkZendraGameChar::FreeEvent() const {
  const CKZqGameManager* manager = GameManager();
  return manager && (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
}

// The scale acts on the game clock and not just on this race, so every way out of a slow camera
// mode has to put it back to 1. SetCameraMode, ResetRace and Deactivate each do so.
void CKHkZendraGameChar::SetTimeScale(float scale) {
  if (CKGameClock* clock = GetGameClock()) clock->SetTimeScale(scale);
}

void CKHkZendraGameChar::Activate() {
  CKHkZendraGame::Activate();
  // Being active does not take the view: the race runs its resting state and leaves the camera
  // alone until PrepareStage sets this flag.
  m_bCameraFlag = false;
  m_bWork = true;
  ResetRace();
}

void CKHkZendraGameChar::Deactivate() {
  CKHkZendraGame::Deactivate();
  // What the race holds outside itself is given back here: the icons taken from the effect
  // service, the clock's time scale and its place among the camera requesters.
  for (std::uint8_t t = 0; t < kTargets; ++t) RemoveTargetIcons(t);
  SetTimeScale(1.0f);
  if (CKSrvCamera* cameras = CKSrvCamera::Get()) cameras->RemoveRequester(this);
  m_bCameraUser = false;
}

void CKHkZendraGameChar::OnAfterRestart() {
  // A race whose owner is off skips the reset, since Activate or PrepareStage resets it before it
  // runs again.
  if (m_u32Flags & kLifeOwnerOff) return;
  ResetRace();
}

// ---- reset ----

void CKHkZendraGameChar::ResetRace() {
  PC_LOG(Debug, kChariotRaceLog, "chariot race: reset");
  // Written directly because SetCameraMode does nothing when the mode is unchanged. Its side
  // effects have to be repeated by hand, hence the time scale and smoothing flags further down.
  m_u8CameraMode = kCameraFixed;
  m_u8CameraSide = 0;
  // Slot s starts with sequence position s, so the front slot is 0 and m_u32Position names the
  // position the front slot shows.
  m_u32FrontSlot = m_u32Position = 0;
  m_vCameraPosition = m_FixedCamera.m_vPosition;
  m_vCameraTarget = m_FixedCamera.m_vTarget;
  m_bFinished = m_bEndTimeOver = m_bEndShown = m_bEndReported = false;
  // Minus one means that no commentary line has been chosen; IsEndSequenceDone counts that as
  // done.
  m_i32Commentary = -1;
  const CKZqGameManager* manager = GameManager();
  const CKGrpHero* team = HeroTeam();
  const bool onePlayer = team == nullptr || team->GetLeaderCount() < 2;
  for (std::uint32_t p = 0; p < 2; ++p) {
    m_ai32Total[p] = 0;
    for (float& item : m_afItems[p]) item = 0.0f;
    // Item 0 depends on how the race is played: the manager's mode value with one leader or no
    // team, and 1 with two leaders.
    m_afItems[p][0] = onePlayer ? (manager ? manager->m_u8ZendraMode : 0) : 1.0f;
  }
  m_bIdle = true;
  for (CKHkCrumblyZone* zone : m_Obstacles)
    if (zone) zone->SetHidden(true);
  // Every piece of the slot is switched off first because PlacePiece shows only the one it is
  // given. Without this, pieces left from an earlier race would stay visible and solid.
  for (std::uint32_t s = 0; s < kSlots; ++s) {
    for (std::uint32_t piece = 0; piece < m_u32Pieces; ++piece) {
      ShowRaceNode(m_aSlotPieces[s][piece], false);
      if (CKBase* mesh = m_aSlotMeshes[s][piece]; mesh && mesh->IsKindOf(CKCollisionObject::kTypeId))
        static_cast<CKCollisionObject*>(mesh)->SetActive(false);
    }
    // A sequence shorter than the slots is filled up with the slot's own number. If that number is
    // not a valid piece, PlacePiece leaves the slot empty.
    const std::uint32_t piece = s < m_Sequence.size() ? m_Sequence[s] : s;
    PlacePiece(s, piece, m_vStart.z + kSlotLength * s);
  }
  ResetObstaclesAndTargets();
  for (std::uint8_t t = 0; t < 2; ++t) {
    // Marks that no phase has chosen an animation yet, so StepTargets starts a blend as soon as
    // the target shows, even though animation 0 is set playing here.
    m_au8TargetAnimation[t] = 0xFF;
    if (CAnimatedNode* node = RaceAnimated(m_apTargetNodes[t]))
      if (GfxAnimation* animation = m_apTargetSets[t] ? m_apTargetSets[t]->GetAnimation(0, 0) : nullptr)
        node->PlayAnimation(animation, 0.0f);
  }
  if (m_pCamera) {
    m_pCamera->m_vEye = m_FixedCamera.m_vPosition;
    m_pCamera->m_vLookAt = m_FixedCamera.m_vTarget;
    // SetCameraMode strips these flags for the end camera, so a new race has to put them back.
    m_pCamera->m_u32Flags |= kRaceCameraFlags;
  }
  SetTimeScale(1.0f);
  if (m_pSounds) {
    // Sound 4 follows target 0 and sound 7 follows target 2. Both loop, so whoever ends such a
    // target must also call StopSound or the sound goes on.
    const std::pair<std::uint8_t, std::uint8_t> follows[2] = {{4, 0}, {7, 2}};
    for (const auto& [sound, target] : follows)
      if (CKSound* s = m_pSounds->GetSound(sound)) {
        if (CSGMovable* node = RaceMovable(m_apTargetNodes[target])) s->AttachTo(node);
        s->SetLoop(true);
      }
  }
}

// Piece and depth are stored even when the piece number is out of range: the slot then shows
// nothing but still scrolls, and the slot placed after it still lines up.
void CKHkZendraGameChar::PlacePiece(std::uint32_t slot, std::uint32_t piece, float depth) {
  m_au32SlotPiece[slot] = piece;
  m_afSlotDepth[slot] = depth;
  if (piece >= m_u32Pieces) return;
  PlaceRaceNode(m_aSlotPieces[slot][piece], CKVector3{m_vStart.x, m_vStart.y, depth});
  ShowPiece(slot, true);
}

// The visible node and its collision mesh switch together, so that a hidden piece cannot be hit
// and a shown one is solid.
void CKHkZendraGameChar::ShowPiece(std::uint32_t slot, bool shown) {
  const std::uint32_t piece = m_au32SlotPiece[slot];
  if (piece >= m_u32Pieces) return;
  ShowRaceNode(m_aSlotPieces[slot][piece], shown);
  if (CKBase* mesh = m_aSlotMeshes[slot][piece]; mesh && mesh->IsKindOf(CKCollisionObject::kTypeId))
    static_cast<CKCollisionObject*>(mesh)->SetActive(shown);
}

// Sets the phases directly instead of through SetTargetPhase, which would switch the camera to the
// fixed mode. This runs in every frame of a leap and right after ComputeResults has chosen the
// wreck or end camera, and either view would be lost.
void CKHkZendraGameChar::ResetObstaclesAndTargets() {
  std::fill(m_afAlpha.begin(), m_afAlpha.end(), 0.0f);
  std::fill(m_afAlphaFloor.begin(), m_afAlphaFloor.end(), 0.0f);
  m_Active.clear();
  for (std::uint8_t t = 0; t < kTargets; ++t) {
    m_au8TargetPhase[t] = kTargetHidden;
    m_au8TargetButton[t] = 0;
    ShowRaceNode(m_apTargetNodes[t], false);
    RemoveTargetIcons(t);
  }
  StopSound(4);
  StopSound(7);
  m_fTarget1Alpha = m_fTarget1Floor = 0.0f;
}

// ---- the frame ----

void CKHkZendraGameChar::Update(CKClock* frame) {
  // A null frame reaches the base class only; the race does not step without a clock.
  CKHkZendraGame::Update(frame);
  if (frame) Step(frame->GetTotal(0), frame->GetStep(0));
}

void CKHkZendraGameChar::Step(float now, float dt) {
  m_fNow = now;
  // Held at the present while the race waits, so that the time played is zero when StartPlay lets
  // it go.
  if (m_bIdle && m_u8CameraMode == kCameraFixed) m_fStartTime = now;
  // A missing chariot counts as having no health, here and in ComputeResults.
  const float h0 = m_apChariots[0] ? m_apChariots[0]->m_fHealth : 0.0f;
  const float h1 = m_apChariots[1] ? m_apChariots[1]->m_fHealth : 0.0f;
  if (!FreeEvent() && m_u8CameraMode != kCameraWreck && m_u8CameraMode != kCameraEnd &&
      IsEndSequenceDone()) {
    // A negative result means there is nothing to say about the two healths.
    const std::int32_t lead = LeadCommentary(h0, h1, m_afLeadThresholds);
    if (lead >= 0) {
      m_i32Commentary = lead;
      if (m_pCommentary) m_pCommentary->Launch(static_cast<std::uint32_t>(lead));
    }
  }
  // Handled before the work test, so a finished race gets its results even while its work is
  // switched off.
  if (m_bFinished) ComputeResults();
  // A draw sets m_bEndShown in ComputeResults just above and is reported in the same frame.
  // Otherwise StepCamera sets it when the end camera's time is over, and the report follows in the
  // next Step.
  if (m_bEndShown && !m_bEndReported) {
    m_bEndReported = true;
    if (CKZqGameManager* manager = GameManager()) manager->HudShowEventEnd(h0 < h1 ? 1 : 0);
  }
  if (!m_bWork) return;
  StepTrack(dt);
  StepObstacles(now, dt);
  StepTargets(dt);
  StepCamera(now, dt);
}

// Stores the request and nothing else, so it can be called in the middle of a chariot's own step.
// A second call before the next Step replaces the side and the wrecked player.
void CKHkZendraGameChar::Finish(std::uint8_t side, std::uint8_t wreckPlayer) {
  m_bFinished = true;
  m_u8EndSide = side;
  m_u8WreckPlayer = wreckPlayer;
}

void CKHkZendraGameChar::ComputeResults() {
  // Cleared before the idle test, so a request made outside a running race is dropped instead of
  // being tried again every frame.
  m_bFinished = false;
  if (m_bIdle) {
    PC_LOG(Debug, kChariotRaceLog, "chariot race: finished before the start; no results");
    return;  // the results are computed once a race
  }
  const float h0 = m_apChariots[0] ? m_apChariots[0]->m_fHealth : 0.0f;
  const float h1 = m_apChariots[1] ? m_apChariots[1]->m_fHealth : 0.0f;
  FireList(kListEnd);
  if (h0 > h1) {
    FireList(kListPlayer1Wins);
    if (m_apChariots[0]) m_apChariots[0]->m_bWinner = true;
  } else if (h0 == h1) {
    // Nobody has won, so there is no winner to show: the end is reported at once and the view is
    // given up.
    FireList(kListEqual);
    m_bEndShown = true;
    m_bCameraFlag = false;
  } else {
    FireList(kListPlayer2Wins);
    if (m_apChariots[1]) m_apChariots[1]->m_bWinner = true;
  }
  const CKZqGameManager* manager = GameManager();
  std::uint32_t weights[kItems] = {};
  for (std::uint8_t i = 0; i < kItems; ++i) weights[i] = manager ? manager->GetEventWeight(8, i) : 0;
  const float healths[2] = {h0, h1};
  for (std::uint8_t p = 0; p < 2; ++p) {
    // Time left counts only for a chariot that still has health. With a limit of 120, a start at
    // 10 and an end at 70 it is 120 - (70 - 10) = 60; running over the limit gives 0, not a
    // negative score. Item 0 was set by the reset and item 2 was counted by CountHit.
    m_afItems[p][1] = healths[p] > 0.0f ? std::max(0.0f, m_fTimeLimit - (m_fNow - m_fStartTime)) : 0.0f;
    m_afItems[p][3] = (p == 0 ? h0 > h1 : h0 < h1) ? 1.0f : 0.0f;
    m_afItems[p][4] = healths[p];
    m_ai32Total[p] = TruncatedTotal(m_afItems[p], weights, kItems);
  }
  PC_LOG(Info, kChariotRaceLog, "chariot: winner %d health %.0f %.0f", h0 > h1 ? 1 : h0 < h1 ? 2 : 0, static_cast<double>(h0),
         static_cast<double>(h1));
  for (CKHkChar* chariot : m_apChariots)
    if (chariot) chariot->Stop();
  // A chariot without health brings the wreck view first, and StepCamera moves on to the end view
  // later. A win with both still standing goes straight to the end view, on the side opposite
  // m_u8EndSide in both cases.
  if (h0 <= 0.0f || h1 <= 0.0f) {
    SetCameraMode(kCameraWreck, m_u8EndSide);
    if (m_pCommentary && m_i32Commentary >= 0) m_pCommentary->Stop(static_cast<std::uint32_t>(m_i32Commentary), false);
  } else if (h0 != h1) {
    SetCameraMode(kCameraEnd, static_cast<std::uint8_t>(1 - m_u8EndSide));
  }
  if (manager) const_cast<CKZqGameManager*>(manager)->HudStopClock();
  // Comes after the scores and the camera choice; obstacles and targets must not act on a race
  // that is decided.
  ResetObstaclesAndTargets();
  // Ends hits and spawning, and makes a later Finish call produce no second set of results.
  m_bIdle = true;
  // Moves to the last stretch of the loop: a loop end of 20 gives position 15. A loop end below 5
  // gives 0, because the unsigned subtraction would otherwise wrap to a huge position.
  m_u32Position = m_u32LoopEnd >= 5 ? m_u32LoopEnd - 5 : 0;
}

void CKHkZendraGameChar::StepTrack(float dt) {
  // The track stands still under the end camera, and a race without pieces has nothing to move.
  if (m_u8CameraMode == kCameraEnd || m_u32Pieces == 0) return;
  for (std::uint32_t s = 0; s < kSlots; ++s) {
    m_afSlotDepth[s] -= dt * m_fTrackSpeed;
    const std::uint32_t piece = m_au32SlotPiece[s];
    if (piece < m_u32Pieces) PlaceRaceNode(m_aSlotPieces[s][piece], CKVector3{m_vStart.x, m_vStart.y, m_afSlotDepth[s]});
  }
  // The front piece is recycled once it lies more than a slot's length behind the start. The wreck
  // view adds extra depth, so pieces stay in place longer there.
  const float behind = kSlotLength + (m_u8CameraMode == kCameraWreck ? m_fWreckExtraDepth : 0.0f);
  const std::uint32_t front = m_u32FrontSlot;
  if (m_vStart.z - m_afSlotDepth[front] <= behind) return;
  ShowPiece(front, false);
  // The slots form a ring, and the one just before the front is the furthest away. With six slots
  // and front 2 that is (2 + 6 - 1) % 6 = 1.
  const std::uint32_t last = (front + kSlots - 1) % kSlots;
  // The front slot shows m_u32Position and the others the positions after it, so the refilled slot
  // needs the position kSlots further on, following the loop.
  const std::uint32_t position = PositionAfter(m_u32Position, kSlots, m_u32LoopStart, m_u32LoopEnd);
  const std::uint32_t piece = position < m_Sequence.size() ? m_Sequence[position] : 0;
  // Placed from the last piece's depth and not from the start, so pieces join without gaps however
  // far this frame moved them.
  PlacePiece(front, piece, m_afSlotDepth[last] + kSlotLength);
  m_u32FrontSlot = (front + 1) % kSlots;
  m_u32Position = NextPosition(m_u32Position, m_u32LoopStart, m_u32LoopEnd);
}

bool CKHkZendraGameChar::AnyChariotLeaping() const {
  for (const CKHkChar* chariot : m_apChariots)
    if (chariot && chariot->IsLeaping()) return true;
  return false;
}

void CKHkZendraGameChar::StepObstacles(float now, float dt) {
  // A leap empties the track of obstacles and targets in every frame it lasts, so nothing can be
  // hit, released or spawned meanwhile.
  if (AnyChariotLeaping()) {
    ResetObstaclesAndTargets();
  } else {
    // 1. Hits, newest first.
    if (!m_bIdle)
      for (std::size_t a = m_Active.size(); a-- > 0;) {
        const std::uint32_t index = m_Active[a];
        CKHkCrumblyZone* zone = m_Obstacles[index];
        // The exact comparison holds because a floor of 255 keeps the alpha at exactly 255. Once
        // the floor drops, the fade lowers it, so an obstacle that is fading out no longer hits
        // anything. Scenery never does.
        if (zone == nullptr || zone->GetKind() == CKHkCrumblyZone::kKindScenery || m_afAlpha[index] != 255.0f) continue;
        const CKVector3 at = zone->GetPosition();
        for (CKHkChar* chariot : m_apChariots) {
          if (chariot == nullptr) continue;
          const CKVector3 h = chariot->HarnessPosition();
          // The box runs from the harness to m_fDepthWindow ahead of it, and sideways to the half
          // width plus 1. With a half width of 1.5, an obstacle 2.4 to the side hits and one at
          // 2.5 does not.
          if (!(at.z >= h.z && at.z <= h.z + m_fDepthWindow) || !(std::fabs(at.x - h.x) < m_fHalfWidth + 1.0f)) continue;
          if (zone->GetKind() == CKHkCrumblyZone::kKindObstacle) {
            chariot->Damage(kDamageObstacle);
            chariot->Crash(at.x < h.x ? -1 : 1, 2);
          } else {
            const std::uint8_t t = static_cast<std::uint8_t>(static_cast<std::uint32_t>(RandomInt()) * kTargets / 32768u);
            LaunchShake(kShakePickup);
            // If the drawn target is already out, the pickup releases nothing, but it is still
            // used up below.
            if (m_au8TargetPhase[t] == kTargetHidden) {
              PlaySoundAt(static_cast<std::uint8_t>(t + 1), at, 1.0f);
              SetTargetPhase(t, kTargetFlying, &at);
              m_afTargetAge[t] = 0.0f;
              if (t == 1) m_fTarget1Alpha = m_fTarget1Floor = 255.0f;
            }
            m_afAlpha[index] = m_afAlphaFloor[index] = 0.0f;
          }
          zone->Crumble(h, false);
          // A pickup has just been set to 0, so the second chariot cannot take it as well. The
          // obstacle branch leaves the alpha alone, so the other chariot is tested too.
          if (m_afAlpha[index] != 255.0f) break;
        }
      }
    // 2. Leaving.
    for (std::size_t a = m_Active.size(); a-- > 0;) {
      const std::uint32_t index = m_Active[a];
      CKHkCrumblyZone* zone = m_Obstacles[index];
      if (zone && m_vStart.z - zone->GetPosition().z > kSlotLength) {
        // Only the floor drops here: the alpha follows in step 4, so the obstacle fades out
        // instead of vanishing.
        m_afAlphaFloor[index] = 0.0f;
        // The list is walked from its end, so erasing an entry does not shift those still to be
        // visited.
        m_Active.erase(m_Active.begin() + static_cast<std::ptrdiff_t>(a));
      }
    }
    // 3. Spawning.
    if (!m_bIdle) Spawn(now);
  }
  // 4. Every obstacle moves with the track and fades to its floor.
  const bool slow = m_u8CameraMode == kCameraLeap || m_u8CameraMode == kCameraWreck;
  // The slow modes shrink dt through the clock's scale, and dividing by the same factor keeps the
  // fade at its normal pace: at 0.25, a step of 0.01 counts as 0.04. A factor of zero is left out
  // to avoid dividing by it.
  const float fade = dt * m_fObstacleFade / (slow && m_fSlowMotion != 0.0f ? m_fSlowMotion : 1.0f);
  for (std::size_t i = 0; i < m_Obstacles.size(); ++i) {
    CKHkCrumblyZone* zone = m_Obstacles[i];
    if (zone == nullptr) continue;
    CKVector3 at = zone->GetPosition();
    at.z -= dt * m_fTrackSpeed;
    zone->PlaceAt(at);
    // A floor of 255 holds the obstacle opaque, and a floor of 0 lets it lose fade per frame until
    // it is gone.
    m_afAlpha[i] = std::max(m_afAlphaFloor[i], m_afAlpha[i] - fade);
    const std::uint8_t alpha = static_cast<std::uint8_t>(std::clamp(m_afAlpha[i], 0.0f, 255.0f));
    if (!zone->IsHidden()) {
      game::SetNodeAlpha(zone->GetNode(), alpha, false);
      if (zone->GetKind() == CKHkCrumblyZone::kKindScenery) game::SetNodeAlpha(zone->GetSecondNode(), alpha, false);
    }
  }
}

void CKHkZendraGameChar::Spawn(float now) {
  if (m_Obstacles.empty()) return;  // nothing to draw from
  // The delay is drawn afresh in each frame. With limits of 2 and 4, nothing spawns before 2 and
  // something is due as soon as 4 has passed, but the repeated draws make gaps near the lower
  // limit more likely than an even spread would.
  if (!(m_fLastSpawn + m_fSpawnMin + RaceUniform() * (m_fSpawnMax - m_fSpawnMin) < now)) return;
  // Scales the draw to an index: 20000 with 8 obstacles gives 160000 / 32768 = 4.
  const std::uint32_t index = static_cast<std::uint32_t>(RandomInt()) * static_cast<std::uint32_t>(m_Obstacles.size()) / 32768u;
  // An obstacle still on the track cannot be used twice. m_fLastSpawn stays as it was, so the next
  // frame draws again.
  if (std::find(m_Active.begin(), m_Active.end(), index) != m_Active.end()) return;
  CKHkCrumblyZone* zone = m_Obstacles[index];
  if (zone == nullptr) return;
  zone->Restore();
  float x = m_vStart.x;
  std::int8_t side = 0;
  if (ChancePasses(m_u8CentreChance)) {
    x += m_fCentreOffset + (RaceUniform() * 2.0f - 1.0f) * m_fCentreSpread;
  } else if (RandomInt() & 0x4000) {
    // The two sides mirror each other around the start. An offset of 5 with a spread of 1 gives 4
    // to 6 on this side and -6 to -4 on the other.
    side = 1;
    x += m_fSideOffset + (RaceUniform() * 2.0f - 1.0f) * m_fSideSpread;
  } else {
    side = -1;
    x -= m_fSideOffset + (RaceUniform() * 2.0f - 1.0f) * m_fSideSpread;
  }
  // Only real obstacles on a side are lined up with the edge; pickups, scenery and anything in the
  // centre keep the drawn x.
  if (zone->GetKind() == CKHkCrumblyZone::kKindObstacle && side != 0) {
    bool snapped = false;
    x = SnapToEdge(x, m_vStart.x, m_fHalfWidth, side, false, &snapped);
    // Subtracting the side times 3.2 moves a snapped obstacle inwards, towards the middle, on
    // either side.
    if (snapped && ChancePasses(m_u8EdgeChance)) x -= static_cast<float>(side) * 3.2f;
  }
  // Starts 180 units ahead of the start line, so at a track speed of 60 it needs 3 seconds to
  // arrive.
  zone->PlaceAt(CKVector3{x, m_vStart.y, m_vStart.z + 180.0f});
  // Alpha and floor go up together: with the floor left at 0 the obstacle would start fading in
  // this same frame and could not be hit.
  m_afAlpha[index] = m_afAlphaFloor[index] = 255.0f;
  m_Active.push_back(index);
  m_fLastSpawn = now;
  PC_LOG(Debug, kChariotRaceLog, "chariot race: obstacle %u (kind %u) at x %.2f, %.2f", index,
         static_cast<unsigned>(zone->GetKind()), static_cast<double>(x - m_vStart.x), static_cast<double>(now));
}

// ---- targets ----

void CKHkZendraGameChar::StepTargets(float dt) {
  for (std::uint8_t t = 0; t < kTargets; ++t) {
    // Read once per target, so a phase set inside a branch is normally acted on in the next frame.
    // The falling target reads the array again where that matters.
    const std::uint8_t phase = m_au8TargetPhase[t];
    CKBase* node = m_apTargetNodes[t];
    if (phase == kTargetFlying || phase == kTargetReleased) {
      m_afTargetAge[t] += dt;
      CKVector3& at = m_avTargetAt[t];
      // One half wave of a sine: the target rises from the start height and is back there at age
      // pi / frequency. With a frequency of 0.5 and an amplitude of 4 it peaks at 4 after about
      // 3.1 seconds and returns after about 6.3.
      at.y = m_vStart.y + std::sin(m_afTargetAge[t] * m_fFlightFrequency) * m_fFlightAmplitude;
      at.z -= dt * m_fFlightSpeed;
      PlaceRaceNode(node, at);
      if (t == 2) {
        if (CSGMovable* movable = RaceMovable(node)) {
          const CKVector3 up = game::kAxisY;
          // One full turn per second.
          movable->Rotate(&up, dt * 360.0f);
        }
        // Set in each frame of the flight, so the upward speed is ready when the target is taken,
        // and is fresh after an earlier throw left it negative.
        m_fThrowVelocity = m_fThrowSpeed;
      }
      // Back at the start height, the target was missed and goes away. The age test keeps a step
      // of zero length right after release, when the sine is still 0, from ending the flight at
      // once.
      if (at.y <= m_vStart.y && m_afTargetAge[t] > 0.0f) SetTargetPhase(t, kTargetHidden, nullptr);
      else if (phase == kTargetFlying) ShowTargetIcons(t);
    } else if (phase == kTargetTaken && t == 2) {
      CKVector3& at = m_avTargetAt[t];
      at.y += dt * m_fThrowVelocity;
      // The sign of the speed tells the two legs apart: up from where it was taken, then down over
      // the end point. At the ceiling, x and z jump to the end point and the speed turns negative.
      if (m_fThrowVelocity > 0.0f && at.y > m_fThrowCeiling) {
        m_fThrowVelocity = -m_fFallSpeed;
        at = CKVector3{m_avTargetEnd[t].x, m_fThrowCeiling, m_avTargetEnd[t].z};
        PlaySoundAt(7, at, 1.0f);
      }
      PlaceRaceNode(node, at);
      // Chariots are tested only once the falling target is below the end point's height, and the
      // first one within the half width takes the hit, so one throw damages one chariot at most.
      if (m_fThrowVelocity < 0.0f && at.y < m_avTargetEnd[t].y) {
        for (CKHkChar* chariot : m_apChariots) {
          if (chariot == nullptr) continue;
          const CKVector3 h = chariot->HarnessPosition();
          if (std::fabs(h.x - at.x) >= m_fHalfWidth) continue;
          chariot->Damage(kDamageThrown);
          chariot->Crash(at.x < h.x ? 1 : -1, 1);
          PlayParticleEffect(0, at);
          PlaySoundAt(8, at, 1.0f);
          StopSound(7);
          SetTargetPhase(t, kTargetHidden, nullptr);
          break;
        }
      }
      // Reads the phase again because a hit above has already hidden the target; this ends a throw
      // that reached the start height without hitting.
      if (m_au8TargetPhase[t] == kTargetTaken && at.y <= m_vStart.y) {
        StopSound(7);
        SetTargetPhase(t, kTargetHidden, nullptr);
      }
    } else if (phase == kTargetTaken && t == 1) {
      CAnimatedNode* animated = RaceAnimated(node);
      // Without a node or an animation there is no end to wait for, so the phase ends at once
      // instead of lasting for ever.
      if (animated == nullptr || animated->GetAnimation() == nullptr || animated->IsAnimationEnding(dt))
        SetTargetPhase(t, kTargetHidden, nullptr);
    } else if (phase == kTargetSwung) {
      CAnimatedNode* animated = RaceAnimated(node);
      // The swing passes to the taken phase when its animation ends. The null position keeps the
      // end point that was stored earlier.
      if (animated == nullptr || animated->GetAnimation() == nullptr || animated->IsAnimationEnding(dt))
        SetTargetPhase(t, kTargetTaken, nullptr);
    }
  }
  // Works like the obstacles' fade: a floor of 255 holds target 1 opaque, and a floor of 0 lets it
  // fade by m_fTargetFade per second.
  m_fTarget1Alpha = std::max(m_fTarget1Floor, m_fTarget1Alpha - dt * m_fTargetFade);
  if (m_au8TargetPhase[1] != kTargetHidden)
    game::SetNodeAlpha(m_apTargetNodes[1], static_cast<std::uint8_t>(std::clamp(m_fTarget1Alpha, 0.0f, 255.0f)), false);
  // Animations of targets 0 and 1.
  for (std::uint8_t t = 0; t < 2; ++t) {
    CAnimatedNode* animated = RaceAnimated(m_apTargetNodes[t]);
    if (animated == nullptr || m_apTargetSets[t] == nullptr || m_au8TargetPhase[t] == kTargetHidden) continue;
    const std::uint8_t wanted = TargetAnimation(t, m_au8TargetPhase[t]);
    if (wanted != m_au8TargetAnimation[t]) {
      if (GfxAnimation* animation = m_apTargetSets[t]->GetAnimation(0, wanted)) animated->BlendToAnimation(animation, 1, 0.1f, 0.0f);
      // Stored even when the set has no such animation, so the lookup is not repeated in every
      // frame; the node then goes on with the animation it has.
      m_au8TargetAnimation[t] = wanted;
    } else {
      animated->AdvanceAnimationTime(dt);
    }
  }
}

void CKHkZendraGameChar::ShowTargetIcons(std::uint8_t target) {
  const CKGrpHero* team = HeroTeam();
  // One icon per leading hero, two at most; without a team the race is treated as having one.
  const std::uint8_t leaders = static_cast<std::uint8_t>(std::min<std::uint32_t>(team ? team->GetLeaderCount() : 1, 2));
  const std::uint8_t button = m_au8TargetButton[target];
  // Button 0 means that none is assigned, and the action table below has entries for 1 to 4 only.
  if (button < 1 || button > 4) return;
  // Where the icons float: 1 unit above the target, on the screen (x, y normalised, y up).
  const CKVector3 above = vec3::Add(m_avTargetAt[target], CKVector3{0.0f, kIconRise, 0.0f});
  // Behind the race's camera a projected point would come out mirrored: the icons hide there.
  const CKVector3 look = vec3::Sub(m_vCameraTarget, m_vCameraPosition);
  const CKVector3 toIcon = vec3::Sub(above, m_vCameraPosition);
  const bool behind = look.x * toIcon.x + look.y * toIcon.y + look.z * toIcon.z < 0.0f;
  float screen[2] = {0.5f, 0.5f};
  if (CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr) {
    const float point[3] = {above.x, above.y, above.z};
    viewport->ProjectToScreen(point, screen, false);
  }
  for (std::uint8_t p = 0; p < leaders; ++p) {
    // A reference to the stored pointer: the icon is taken once and reused in later frames until
    // RemoveTargetIcons gives it back.
    CKInputIconNodeFx*& icon = m_apTargetIcons[target][p];
    if (icon == nullptr) {
      CKSrvFx* effects = CKSrvFx::Get();
      m_IconData.m_afSize[0] = m_IconData.m_afSize[1] = kIconSize;
      m_IconData.m_afAltSize[0] = m_IconData.m_afAltSize[1] = kIconSize;
      m_IconData.m_u32FontSlot = 0;  // the 2D manager's first font holds the control glyphs
      m_IconData.m_u8Screen = 1;
      CKNodeFx* node = effects ? effects->TakeFree(&m_IconData, this) : nullptr;
      if (node == nullptr || !node->IsKindOf(CKInputIconNodeFx::kTypeId)) continue;  // none free: no icon this frame
      icon = static_cast<CKInputIconNodeFx*>(node);
    }
    CKInputBlockSingleAction& shown = m_aTargetButtons[p];
    shown.m_u8Player = p;
    shown.m_u32Action = kTargetButtonActions[button - 1];
    shown.SetStateMin(128);  // shown pressed only while the button is down
    icon->m_pBoundBlock = &shown;
    icon->SetHidden(behind);
    // Two icons sit half the spacing to the left and right of the point, so that they do not cover
    // each other; a single one sits on it.
    const float offset = leaders > 1 ? (p == 0 ? -0.5f : 0.5f) * kIconSpacing : 0.0f;
    // The projection counts y upwards and the icon downwards, so a height of 0.8 is placed at 0.2.
    icon->PlaceAt(screen[0] + offset, 1.0f - screen[1], 0.0f);
  }
}

void CKHkZendraGameChar::RemoveTargetIcons(std::uint8_t target) {
  for (CKInputIconNodeFx*& icon : m_apTargetIcons[target]) {
    // An icon may have passed to another owner since it was taken, and only one still owned by
    // this race is released. The pointer is dropped either way.
    if (icon && icon->m_pOwner == this) {
      icon->SetHidden(false);  // the next taker finds it as it was
      icon->StopAndRelease(this);
    }
    icon = nullptr;
  }
}

// Bit n of the mask stands for button n, so a target with button 3 answers to the value 8. When
// several match, the lowest target number wins; -1 means none.
std::int32_t CKHkZendraGameChar::TargetForButtons(std::uint8_t pressed) const {
  for (std::uint8_t t = 0; t < kTargets; ++t)
    if (m_au8TargetPhase[t] == kTargetFlying && m_au8TargetButton[t] >= 1 && m_au8TargetButton[t] <= 4 &&
        (pressed & (1u << m_au8TargetButton[t])))
      return t;
  return -1;
}

void CKHkZendraGameChar::CountHit(std::uint8_t player) {
  if (player < 2) m_afItems[player][2] += 1.0f;
}

void CKHkZendraGameChar::SetTargetPhase(std::uint8_t target, std::uint8_t phase, const CKVector3* at) {
  if (target >= kTargets) return;
  PC_LOG(Debug, kChariotRaceLog, "chariot race: target %u phase %u at %.2f", static_cast<unsigned>(target),
         static_cast<unsigned>(phase), static_cast<double>(m_fNow));
  m_au8TargetPhase[target] = phase;
  // Icons go at every change of phase; while the target flies, StepTargets takes them again
  // through ShowTargetIcons.
  RemoveTargetIcons(target);
  CKBase* node = m_apTargetNodes[target];
  switch (phase) {
    case kTargetHidden:
      ShowRaceNode(node, false);
      m_au8TargetButton[target] = 0;
      if (target == 1) m_fTarget1Floor = 0.0f;
      SetCameraMode(kCameraFixed, 0);
      break;
    case kTargetFlying: {
      // A null position leaves the target where it was last placed.
      if (at) m_avTargetAt[target] = *at;
      PlaceRaceNode(node, m_avTargetAt[target]);
      ResetRaceRotation(node);
      ShowRaceNode(node, true);
      // Collects the buttons of the other targets so that no two share one: buttons 2 and 4 in use
      // give 4 + 16 = 20.
      std::uint8_t used = 0;
      for (std::uint8_t other = 0; other < kTargets; ++other)
        if (other != target && m_au8TargetButton[other]) used |= static_cast<std::uint8_t>(1u << m_au8TargetButton[other]);
      m_au8TargetButton[target] = PickFreeButton(used, RandomInt());
      SetCameraMode(kCameraTarget, 0);
      break;
    }
    case kTargetCaught:
      // Freezes the end point where the swing point is now; for target 0 this is the point
      // StretchLash reaches for.
      m_avTargetEnd[target] = GetSwingPoint();
      ResetRaceRotation(node);
      break;
    case kTargetTaken:
      SetCameraMode(kCameraFixed, 0);
      // With a null position the end point from the caught phase stays in force.
      if (at) m_avTargetEnd[target] = *at;
      ResetRaceRotation(node);
      m_fTarget1Floor = 0.0f;
      break;
    default:  // swung, released
      ResetRaceRotation(node);
      SetCameraMode(kCameraFixed, 0);
      break;
  }
  // The rotation reset has rebuilt the matrix without any scale, so target 1's size has to be set
  // again after each change of phase.
  if (target == 1)
    if (CSGMovable* movable = RaceMovable(node)) movable->SetUniformScale(m_fTarget1Scale);
}

void CKHkZendraGameChar::PlaceTarget(std::uint8_t target, const CKVector3& at) {
  if (target >= kTargets) return;
  m_avTargetAt[target] = at;
  PlaceRaceNode(m_apTargetNodes[target], at);
}

// Lays the lash from the hand to target 0's end point by moving, turning and stretching one model
// along its y axis. Going out, with the points 8 apart, a fraction of 0.5 and a model length of 2,
// the stretch is 4 / 2 = 2.
void CKHkZendraGameChar::StretchLash(const CKVector3& hand, float fraction, bool retracting) {
  const CKVector3 end = m_avTargetEnd[0];
  const CKVector3 d = vec3::Sub(end, hand);
  // Going out, the lash starts at the hand. Coming back, its base moves towards the end point as
  // the fraction falls: at 0.25 it is three quarters of the way there.
  const CKVector3 base = retracting ? vec3::Add(hand, vec3::Scale(d, 1.0f - fraction)) : hand;
  CSGMovable* lash = RaceMovable(m_apTargetNodes[0]);
  if (lash == nullptr) return;
  game::PlaceNode(lash, base);
  // The up axis takes d's direction alone: the scale below sets the lash's length.
  const float distance = game::Length(d);
  // With the hand on the end point there is no direction to turn to, and the division below would
  // be by zero.
  if (distance <= 0.0f) return;
  const CKVector3 along = vec3::Scale(d, 1.0f / distance);
  const CKVector3 reference{0.0f, 0.0f, 1.0f};
  if (lash->OrientUpAt(&along, &reference)) {
    const float length = m_fLashModelLength > 0.0f ? m_fLashModelLength : 1.0f;
    // The lower limit keeps the lash from being scaled to nothing at a fraction of 0, which would
    // leave the matrix without a usable y axis.
    lash->ScaleXYZ(1.0f, std::max(0.01f, fraction * game::Length(vec3::Sub(end, base)) / length), 1.0f);
  }
}

// Each burst appears at target 1, shifted by up to the spread on every axis. The count goes up
// even when no emitter is set, and a burst size of 0 or less keeps the emitter's own particle
// size.
void CKHkZendraGameChar::EmitBurst(const CKVector3& towards) {
  (void)towards;
  ++m_u32Bursts;
  PlayEffect(0, m_avTargetAt[1]);
  if (CKBase* emitter = m_pBurstEmitter) {
    CKVector3 at = m_avTargetAt[1];
    at.x += (RaceUniform() * 2.0f - 1.0f) * m_fBurstSpread;
    at.y += (RaceUniform() * 2.0f - 1.0f) * m_fBurstSpread;
    at.z += (RaceUniform() * 2.0f - 1.0f) * m_fBurstSpread;
    PlaceRaceNode(emitter, at);
    ShowRaceNode(emitter, true);
    if (m_fBurstSize > 0.0f && emitter->IsKindOf(CParticlesNodeFx::kTypeId))
      static_cast<CParticlesNodeFx*>(emitter)->SetParticleSize(m_fBurstSize, m_fBurstSize);
    StartRaceEmitter(emitter);
  }
}

// Without a swing point the result is the origin.
CKVector3 CKHkZendraGameChar::GetSwingPoint() const {
  CKVector3 at{0.0f, 0.0f, 0.0f};
  if (m_pSwingPoint) m_pSwingPoint->GetWorldPosition(&at);
  return at;
}

// ---- queries ----

bool CKHkZendraGameChar::ObstacleAt(float x, float z) const {
  for (std::uint32_t index : m_Active) {
    const CKHkCrumblyZone* zone = m_Obstacles[index];
    if (zone == nullptr || zone->GetKind() != CKHkCrumblyZone::kKindObstacle) continue;
    const CKVector3 at = zone->GetPosition();
    if (std::fabs(at.x - x) <= m_fHalfWidth + 1.0f && at.z >= z && at.z <= z + m_fDepthWindow) return true;
  }
  return false;
}

// Order does not matter: 4 and -2 give the range -3 to 5, one unit wider at each end. Only the
// first slot length beyond the start line is searched.
bool CKHkZendraGameChar::ObstacleBetween(float x0, float x1) const {
  const float low = std::min(x0, x1) - 1.0f, high = std::max(x0, x1) + 1.0f;
  for (std::uint32_t index : m_Active) {
    const CKHkCrumblyZone* zone = m_Obstacles[index];
    if (zone == nullptr || zone->GetKind() != CKHkCrumblyZone::kKindObstacle) continue;
    const CKVector3 at = zone->GetPosition();
    if (at.x >= low && at.x <= high && at.z >= m_vStart.z && at.z <= m_vStart.z + kSlotLength) return true;
  }
  return false;
}

// Looks at a slice 2 units deep at the given distance, so a bonus is reported only while it passes
// through. One already within the half width of x is skipped, because no steering is needed to
// reach it.
bool CKHkZendraGameChar::BonusAhead(float x, float ahead, float* bonusX) const {
  for (std::uint32_t index : m_Active) {
    const CKHkCrumblyZone* zone = m_Obstacles[index];
    if (zone == nullptr || zone->GetKind() != CKHkCrumblyZone::kKindBonus || m_afAlpha[index] != 255.0f) continue;
    const CKVector3 at = zone->GetPosition();
    if (std::fabs(at.z - (m_vStart.z + ahead)) <= 1.0f && std::fabs(at.x - x) > m_fHalfWidth) {
      *bonusX = at.x;
      return true;
    }
  }
  return false;
}

// A minimum age of 0 or less accepts a target from its first frame; otherwise it must have been
// flying for longer than that.
std::int32_t CKHkZendraGameChar::ShownTarget(float minimumAge) const {
  for (std::uint8_t t = 0; t < kTargets; ++t)
    if (m_au8TargetPhase[t] == kTargetFlying && (minimumAge <= 0.0f || m_afTargetAge[t] > minimumAge)) return t;
  return -1;
}

// Gives the nearest obstacle ahead in the lane, up to 45 units beyond the start line. The output
// is written only when one is found, so callers must test the result first.
bool CKHkZendraGameChar::ObstacleInLane(float x, float z, float* obstacleX) const {
  bool found = false;
  float nearest = 0.0f;
  for (std::uint32_t index : m_Active) {
    const CKHkCrumblyZone* zone = m_Obstacles[index];
    if (zone == nullptr || zone->GetKind() != CKHkCrumblyZone::kKindObstacle) continue;
    const CKVector3 at = zone->GetPosition();
    if (std::fabs(at.x - x) > m_fHalfWidth + 1.0f || !(at.z > z) || !(at.z - m_vStart.z < 45.0f)) continue;
    if (!found || at.z < nearest) {
      found = true;
      nearest = at.z;
      *obstacleX = at.x;
    }
  }
  return found;
}

// ---- effects, sounds, camera ----

void CKHkZendraGameChar::PlayEffect(std::uint8_t effect, const CKVector3& at) {
  if (effect >= kEffects) return;
  ++m_au32EffectPlays[effect];
  CKBase* node = m_apEffects[effect];
  if (node == nullptr) return;
  PlaceRaceNode(node, at);
  ShowRaceNode(node, true);
  StartRaceEmitter(node);
}

void CKHkZendraGameChar::PlayParticleEffect(std::uint8_t which, const CKVector3& at) {
  if (which >= 2) return;
  ++m_au32ParticlePlays[which];
  if (CKBase* node = m_apParticleEffects[which]) {
    PlaceRaceNode(node, at);
    ShowRaceNode(node, true);
    StartRaceEmitter(node);
  }
}

// A wheel without a usable world position plays nothing, as the effect would otherwise appear at
// an unset point.
void CKHkZendraGameChar::PlayWheelEffect(std::uint8_t which, const CSGHotSpot* wheel) {
  if (which >= 3) return;
  ++m_au32WheelEffectPlays[which];
  CKVector3 at;
  CKBase* node = m_apWheelEffects[which];
  if (node == nullptr || wheel == nullptr || !wheel->GetWorldPosition(&at)) return;
  PlaceRaceNode(node, at);
  ShowRaceNode(node, true);
  StartRaceEmitter(node);
}

void CKHkZendraGameChar::PlaySoundAt(std::uint8_t sound, const CKVector3& at, float volume) {
  CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr;
  if (s == nullptr) return;
  s->SetPosition(at);
  s->SetVolume(volume);
  s->Play(0.0f);
}

void CKHkZendraGameChar::StopSound(std::uint8_t sound) {
  if (CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr; s && s->IsPlaying()) s->Stop(false);
}

void CKHkZendraGameChar::LaunchShake(std::uint8_t shake) {
  if (shake < kShakes && m_apShakes[shake]) m_apShakes[shake]->Launch();
}

void CKHkZendraGameChar::FireList(std::uint8_t list) {
  if (list < kLists) m_aLists[list].Fire(this);
}

void CKHkZendraGameChar::ShowHealthGauge(std::uint8_t player, float value) {
  if (CKZqGameManager* manager = GameManager()) manager->HudSetGauge(player == 0 ? 2 : 3, value, 1.0f);
}

// Gives a role only in the middle band of the leap camera: 1 for a chariot that is leaping and 2
// for the other one. Outside that band it is 0.
std::uint8_t CKHkZendraGameChar::LeapBandRole(const CKHkChar* chariot) const {
  if (m_u8CameraMode != kCameraLeap) return 0;
  const float durations[3] = {m_aLeapBands[0].m_fDuration, m_aLeapBands[1].m_fDuration, m_aLeapBands[2].m_fDuration};
  if (LeapBand(durations, m_fNow - m_fModeStart) != 1) return 0;
  return chariot && chariot->IsLeaping() ? 1 : 2;
}

void CKHkZendraGameChar::SetCameraMode(std::uint8_t mode, std::uint8_t side) {
  // Asking for the present mode changes nothing, not even the side or the start time, so callers
  // can repeat a request without restarting the view.
  if (mode == m_u8CameraMode) return;
  m_u8CameraMode = mode;
  // The side indexes arrays of two entries, so larger values are held at 1.
  m_u8CameraSide = side > 1 ? 1 : side;
  m_fModeStart = m_fNow;
  if (mode == kCameraLeap || mode == kCameraWreck) {
    SetTimeScale(m_fSlowMotion);
  } else {
    SetTimeScale(1.0f);
    // Hidden only on the way into a mode at normal speed: a change from leap to wreck keeps the
    // effect until the wreck view ends.
    if (m_bLeapEffectOn) {
      ShowRaceNode(m_pLeapEffect, false);
      m_bLeapEffectOn = false;
    }
  }
  if (mode == kCameraLeap) {
    if (m_pLeapEffect) {
      ShowRaceNode(m_pLeapEffect, true);
      m_bLeapEffectOn = true;
    }
    PlaySoundAt(0, m_vCameraPosition, 1.0f);
  }
  if (mode == kCameraEnd) {
    m_fModeTime = m_fEndTime;
    // Without smoothing the end view is reached by a cut and not by a glide from the previous
    // position.
    if (m_pCamera) m_pCamera->m_u32Flags &= ~kRaceCameraFlags;
  }
  PC_LOG(Debug, kChariotRaceLog, "chariot race: camera mode %u side %u at %.2f", static_cast<unsigned>(mode),
         static_cast<unsigned>(m_u8CameraSide), static_cast<double>(m_fNow));
}

void CKHkZendraGameChar::StepCamera(float now, float dt) {
  const std::uint8_t side = m_u8CameraSide;
  switch (m_u8CameraMode) {
    case kCameraFixed:
      m_vCameraPosition = m_FixedCamera.m_vPosition;
      m_vCameraTarget = m_FixedCamera.m_vTarget;
      break;
    case kCameraTarget: {
      // Moves a point towards its goal at 1 unit per second: 5 units away with a step of 0.02, it
      // covers 0.02. Within one step it lands on the goal, which also avoids dividing by a zero
      // length.
      const auto follow = [dt](CKVector3* point, const CKVector3& goal) {
        const CKVector3 d = vec3::Sub(goal, *point);
        const float length = game::Length(d);
        *point = length <= dt ? goal : vec3::Add(*point, vec3::Scale(d, dt / length));
      };
      follow(&m_vCameraPosition, m_TargetCamera.m_vPosition);
      follow(&m_vCameraTarget, m_TargetCamera.m_vTarget);
      break;
    }
    case kCameraLeap: {
      const float durations[3] = {m_aLeapBands[0].m_fDuration, m_aLeapBands[1].m_fDuration, m_aLeapBands[2].m_fDuration};
      const std::int32_t band = LeapBand(durations, now - m_fModeStart);
      // All three bands are over, which returns the camera to the fixed view and the clock to
      // normal speed.
      if (band < 0) {
        SetCameraMode(kCameraFixed, 0);
        break;
      }
      float meanX = 0.0f;
      // Adds up to the midpoint between the chariots, which shifts the eye sideways so that the
      // leap stays in view; the look-at point is used as recorded.
      for (const CKHkChar* chariot : m_apChariots) meanX += chariot ? chariot->BodyPosition().x * 0.5f : 0.0f;
      m_vCameraPosition = m_aLeapBands[band].m_avPosition[side];
      m_vCameraPosition.x += meanX;
      m_vCameraTarget = m_aLeapBands[band].m_avTarget[side];
      break;
    }
    case kCameraWreck: {
      const CKHkChar* wrecked = m_apChariots[m_u8WreckPlayer > 1 ? 1 : m_u8WreckPlayer];
      // For the first tenth of a second the camera stays where it was before it moves to the
      // wreck.
      if (now - m_fModeStart >= 0.1f && wrecked) {
        const float bodyX = wrecked->BodyPosition().x;
        const CKVector3& own = m_aWreckCamera[side].m_vPosition;
        const CKVector3& other = m_aWreckCamera[1 - side].m_vPosition;
        // Takes the other side's offset when its own would put the eye 7 or more units from the
        // track's middle. With the middle at 0, a body at 4 and offsets of 5 and -5, 9 is too far,
        // so the eye goes to -1.
        const float x = std::fabs(bodyX + own.x - m_vStart.x) < 7.0f ? bodyX + own.x : bodyX + other.x;
        m_vCameraPosition = CKVector3{x, own.y, own.z};
        m_vCameraTarget = wrecked->BodyPosition();
        // The body's position is only the fallback; when the driver's hot spot exists, the camera
        // looks at that.
        if (CSGHotSpot* head = wrecked->DriverHotSpot(4)) head->GetWorldPosition(&m_vCameraTarget);
      }
      if (now - m_fModeStart >= m_fWreckCameraTime) SetCameraMode(kCameraEnd, static_cast<std::uint8_t>(1 - m_u8EndSide));
      break;
    }
    default: {  // kCameraEnd
      m_vCameraPosition = m_aEndCamera[side].m_vPosition;
      m_vCameraTarget = m_aEndCamera[side].m_vTarget;
      m_fModeTime -= dt;
      // The second test makes this happen once, although the time goes on falling below zero.
      // Clearing the camera flag releases the view further down in this same call.
      if (m_fModeTime < 0.0f && !m_bEndTimeOver) {
        m_bCameraFlag = false;
        m_bEndTimeOver = true;
        m_bEndShown = true;
      }
      break;
    }
  }
  if (m_pCamera) {
    m_pCamera->m_vEye = m_vCameraPosition;
    m_pCamera->m_vLookAt = m_vCameraTarget;
  }
  CKSrvCamera* cameras = CKSrvCamera::Get();
  if (cameras == nullptr || m_pCamera == nullptr) return;
  if (m_bCameraFlag) {
    // Registered on the first frame only; m_bCameraUser remembers it, so that the race is also
    // removed just once.
    if (!m_bCameraUser) cameras->AddRequester(this);
    if (cameras->m_pCurrentCamera != m_pCamera) {
      // Taking the view cuts to the race's camera: its smoothing would glide from wherever the
      // level's view was; it smooths again from the next frame (unless the end mode cleared it).
      cameras->RequestCamera(m_pCamera, 0.0f, 0, false);
      // Remembers whether smoothing was on, so that a cut made under the end camera does not
      // switch it on afterwards.
      m_bSmoothAfterCut = (m_pCamera->m_u32Flags & kRaceCameraFlags) != 0;
      m_pCamera->m_u32Flags &= ~kRaceCameraFlags;
    } else if (m_bSmoothAfterCut) {
      m_bSmoothAfterCut = false;
      if (m_u8CameraMode != kCameraEnd) m_pCamera->m_u32Flags |= kRaceCameraFlags;
    }
    m_bCameraUser = true;
  } else if (m_bCameraUser) {
    cameras->RemoveRequester(this);
    m_bCameraUser = false;
  }
}
