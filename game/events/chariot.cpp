/*
 * Drives one of two rival chariots through its frame: player input or the computer driver fills
 * m_In, a state machine turns it into steering, rams, dodges and leaps, and a lateral step moves
 * harness and body. Drive, horse and driver states run side by side, and a change raises
 * m_bForceAnimation, which the animation step consumes at the end of the frame. Two stored
 * matrices hold the upright harness and body, and the scene nodes are set from them with the lean
 * added. The chariots act on each other through m_pOther, writing its push, steering and state
 * directly. ResetChariot must have placed the chariot before Start lets it run.
 */
#include "game/events/chariot.h"

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/common/node_alpha.h"
#include "game/events/chariot_race.h"
#include "game/events/hold_hero.h"
#include "game/events/record_io.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kChariotLog = "events";
constexpr float kCrossFade = 0.1f;
constexpr float kHorseFade = 0.2f;
const CKVector3 kChariotDepthAxis{0.0f, 0.0f, 1.0f};

using namespace chariot;

// Checked cast: a null node or one of another type gives null, so record nodes can be passed in
// untested.
CSGMovable* ChariotMovable(CKBase* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}
CSGLeaf* ChariotLeaf(CKBase* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr;
}
CAnimatedNode* ChariotAnimated(CKBase* node) {
  return node && node->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(node) : nullptr;
}
void ShowChariotNode(CKBase* node, bool shown) {
  if (CSGLeaf* leaf = ChariotLeaf(node)) leaf->SetFrozen(!shown);
}
// A node that is missing or not movable gives the origin. Callers that store the result test
// ChariotMovable first, or the chariot would jump to the origin.
CKVector3 NodePosition(CKBase* node) {
  if (CSGMovable* movable = ChariotMovable(node))
    if (const CKMatrix* m = movable->GetModellingMatrix()) return CKVector3{m->pos.x, m->pos.y, m->pos.z};
  return CKVector3{0.0f, 0.0f, 0.0f};
}
bool SpotPosition(const CSGHotSpot* spot, CKVector3* out) { return spot && spot->GetWorldPosition(out); }

CKZqGameManager* ChariotManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

// The team is the manager's group 1. Any missing link on the way gives null, so each caller tests
// the result.
CKGrpHero* ChariotTeam() {
  CKZqGameManager* manager = ChariotManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

// The strap nodes (7 to 26) and their two hot spots; straps 18 and 19 (the reins) end at the
// driver's hands (its hot spots 16 and 15), marked by 0x80 | hand.
struct StrapEnds {
  // A set top bit in m_u8To sends the lookup to the driver's own hot spots: 0x80 | 16 is 144, and
  // the mask 0x7F gives 16 back.
  std::uint8_t m_u8Node, m_u8From, m_u8To;
};
constexpr StrapEnds kStrapEnds[CKHkChar::kStraps] = {
    {7, 4, 5},     {8, 6, 7},     {9, 8, 9},     {10, 10, 11},  {11, 12, 13},  {12, 14, 15},  {13, 16, 17},
    {14, 18, 19},  {15, 20, 21},  {16, 22, 23},  {17, 24, 25},  {18, 40, 0x80 | 16}, {19, 41, 0x80 | 15},
    {20, 26, 27},  {21, 28, 29},  {22, 30, 31},  {23, 32, 33},  {24, 34, 35},  {25, 36, 37},  {26, 38, 39},
};

// Reads or writes the record's fields in file order.
template <class Io>
bool ChariotDriverLevel(Io& io, DriverLevel& l) {
  // The chain stops at the first field that fails, leaving the later ones as they were. The unused
  // fields are still transferred, since skipping one would shift everything after it.
  bool ok = io.Value(l.m_fDamageFactor) && io.Value(l.m_fDodgeDamageFactor) && io.Value(l.m_fHealFactor) &&
            io.Value(l.m_fUnused12) && io.Value(l.m_fObstacleDelay) && io.Value(l.m_fBonusDelay) &&
            io.Value(l.m_fDodgeDelay) && io.Value(l.m_fRamDelay) && io.Value(l.m_fLeapHold) &&
            io.Value(l.m_fTargetDelay) && io.Value(l.m_fLashDelay) && io.Value(l.m_fUnused44);
  for (std::uint8_t& chance : l.m_au8Chances) ok = ok && io.Value(chance);
  return ok && io.Value(l.m_fAvoidHold) && io.Value(l.m_fBonusChaseTime) && io.Value(l.m_fClosingDistance) &&
         io.Value(l.m_fDodgeTime) && io.Value(l.m_fTargetMinAge) && io.Value(l.m_fTargetGiveUp) &&
         io.Value(l.m_fLashHold) && io.Value(l.m_fShoveTime) && io.Value(l.m_fBonusLookAhead);
}

// Load passes a reader and Save a writer through this one list, so a field added or moved here
// changes both directions together and also the layout of the stored records.
template <class Io>
bool ChariotRecord(Io& io, CKHkChar& c) {
  bool ok = true;
  for (float* f : {&c.m_fSteerGain, &c.m_fSteerRate, &c.m_fRamSpeed, &c.m_fRamRate, &c.m_fStiffness, &c.m_fDamping,
                   &c.m_fWheelSpin, &c.m_fClashSpeed, &c.m_fContactDistance, &c.m_fMinimumGap, &c.m_fDodgeWindow,
                   &c.m_fTiltLimit, &c.m_fTiltLift, &c.m_fLeapPivotHeight, &c.m_fPushFactor, &c.m_fClashPushFactor,
                   &c.m_fShoveFactor, &c.m_fVictorySpeed, &c.m_fWreckDrift1, &c.m_fWreckDrift2})
    ok = ok && io.Value(*f);
  ok = ok && io.Value(c.m_u8RepeatCount) && io.Value(c.m_u8PlayerIndex) && io.Value(c.m_u8Reserved23);
  for (float* f : {&c.m_fStartDepth, &c.m_fSpeedLineAlpha, &c.m_fHitAlpha, &c.m_fAlphaFadeRate}) ok = ok && io.Value(*f);
  for (float& d : c.m_afDamage) ok = ok && io.Value(d);
  for (float* f : {&c.m_fShadowScale, &c.m_fPushDecay, &c.m_fClashPushDecay, &c.m_fShoveDecay}) ok = ok && io.Value(*f);
  for (DriverLevel& level : c.m_aLevels) ok = ok && ChariotDriverLevel(io, level);
  ok = ok && io.Ref(c.m_pOther) && io.Ref(c.m_pRace);
  for (CAnimationDictionary*& set : c.m_apPartSets) ok = ok && io.Ref(set);
  for (CAnimationDictionary*& set : c.m_apDriverSets) ok = ok && io.Ref(set);
  for (CKBase*& node : c.m_apNodes) ok = ok && io.Ref(node);
  for (CKHkChar::Look& look : c.m_aLooks) {
    ok = ok && io.Ref(look.m_pBody) && io.Ref(look.m_apWheels[0]) && io.Ref(look.m_apWheels[1]) &&
         io.Ref(look.m_pBodySet);
    for (CSGHotSpot*& spot : look.m_apSpots) ok = ok && io.Ref(spot);
  }
  ok = ok && io.Ref(c.m_pSounds) && io.Ref(c.m_pShadowNode);
  for (CSGHotSpot*& spot : c.m_apHotSpots) ok = ok && io.Ref(spot);
  return ok;
}

}  // namespace

CKHkChar::~CKHkChar() { ReleaseData(); }

// The pointers are nulled after the delete, so a second call does no harm. The shadow service was
// given the addresses of m_Shadow and m_ShadowParams, so the caster must be unregistered before
// this object goes.
void CKHkChar::ReleaseData() {
  delete m_pHarnessMatrix;
  delete m_pBodyMatrix;
  m_pHarnessMatrix = m_pBodyMatrix = nullptr;
  if (m_Shadow.m_u8Registered)
    if (CKSrvShadow* shadows = CKSrvShadow::Get()) shadows->UnregisterCaster(&m_Shadow, &m_ShadowParams);
  m_pShadowNode = nullptr;
}

// ---- record ----

std::int32_t CKHkChar::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkMeca::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  events::RecordReader in{stream, "chariot"};
  if (!ChariotRecord(in, *this)) {
    PC_LOG(Error, kChariotLog, "chariot: record ends early at %d", stream->Tell());
    return 0;
  }
  // The index selects the input blocks, the health gauge and the start side, and the start
  // position formula is laid out for 0 and 1 alone.
  if (m_u8PlayerIndex > 1) {
    PC_LOG(Error, kChariotLog, "chariot: player index %u (0 or 1)", static_cast<unsigned>(m_u8PlayerIndex));
    return 0;
  }
  return 1;
}

std::int32_t CKHkChar::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkMeca::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  events::RecordWriter out{stream, "chariot"};
  return ChariotRecord(out, *this) ? 1 : 0;
}

std::int32_t CKHkChar::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkMeca::AfterLoad(mode);
  if (mode != kModeLevel) return result;
  // Existing matrices are reused, so a second load does not leak the first pair.
  if (m_pHarnessMatrix == nullptr) m_pHarnessMatrix = new CKMatrix;
  if (m_pBodyMatrix == nullptr) m_pBodyMatrix = new CKMatrix;
  MatrixSetIdentity(m_pHarnessMatrix);
  MatrixSetIdentity(m_pBodyMatrix);
  // This is only a warning, not a failed load: the code below tests both pointers before it uses
  // them.
  if (m_pRace == nullptr || m_pOther == nullptr)
    PC_LOG(Warn, kChariotLog, "chariot %u: no %s in the record; it stays still", static_cast<unsigned>(m_u8PlayerIndex),
           m_pRace == nullptr ? "race" : "other chariot");
  return result;
}

// ---- life ----

void CKHkChar::Activate() {
  CKHkMeca::Activate();
  CKSrvInput* input = CKSrvInput::Get();
  // Without the input service, or with a block of another type, the slot stays null and ReadInput
  // treats it as never triggered.
  for (std::uint8_t slot = 0; slot < kBlocks; ++slot) {
    CKBlock* block = input ? input->GetBlock(InputBlockNumber(m_u8PlayerIndex, slot)) : nullptr;
    m_apBlocks[slot] = block && block->IsKindOf(CKInputBlock::kTypeId) ? static_cast<CKInputBlock*>(block) : nullptr;
    if (m_apBlocks[slot]) m_apBlocks[slot]->Start();
  }
  // Cleared before the reset, so that ResetChariot does not take a pointer from an earlier
  // activation for a driver it still has to release.
  m_pDriver = nullptr;
  ResetChariot();
}

void CKHkChar::Deactivate() {
  CKHkMeca::Deactivate();
  for (CKInputBlock*& block : m_apBlocks) {
    if (block) block->Stop();
    block = nullptr;
  }
  if (m_pDriver) {
    // The seat follows the same rule as in ResetChariot: look spot 0 for heroes 0 to 3, spot 1 for
    // the others. If the two rules differed, the driver's node would stay attached to the chariot
    // after the release.
    if (CSGLeaf* node = ChariotLeaf(m_pDriver->m_pNode); node && LookSpot(m_u8HeroIndex <= 3 ? 0 : 1))
      LookSpot(m_u8HeroIndex <= 3 ? 0 : 1)->DetachNode(node);
    events::HoldHero(this, m_pDriver, false);
    m_pDriver = nullptr;
  }
  CKGrpHero* team = ChariotTeam();
  if (team && team->IsKindOf(CKGrpZqHero::kTypeId)) static_cast<CKGrpZqHero*>(team)->BindPlayerPointer(0, m_u8PlayerIndex);
}

void CKHkChar::OnAfterRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  ResetChariot();
}

// A difficulty past the table takes the last level instead of reading beyond it.
const DriverLevel& CKHkChar::Level() const { return m_aLevels[std::min<std::uint8_t>(m_u8Difficulty, kDriverLevels - 1)]; }

CSGHotSpot* CKHkChar::LookSpot(std::uint8_t spot) const {
  return spot < kLookSpots ? m_aLooks[std::min<std::uint8_t>(m_u8Look, kLooks - 1)].m_apSpots[spot] : nullptr;
}

CKBase* CKHkChar::Body() const { return m_aLooks[std::min<std::uint8_t>(m_u8Look, kLooks - 1)].m_pBody; }

// The stored matrix comes first and the node is only the fallback. During a leap the two differ:
// the matrix is parked 100 units aside while the node stays on the track.
CKVector3 CKHkChar::HarnessPosition() const {
  return m_pHarnessMatrix ? CKVector3{m_pHarnessMatrix->pos.x, m_pHarnessMatrix->pos.y, m_pHarnessMatrix->pos.z}
                          : NodePosition(Harness());
}

// The order is the reverse of HarnessPosition: the node comes first, so during a leap this follows
// the visible body and not the parked matrix.
CKVector3 CKHkChar::BodyPosition() const {
  if (ChariotMovable(Body())) return NodePosition(Body());
  return m_pBodyMatrix ? CKVector3{m_pBodyMatrix->pos.x, m_pBodyMatrix->pos.y, m_pBodyMatrix->pos.z}
                       : CKVector3{0.0f, 0.0f, 0.0f};
}

float CKHkChar::LateralX() const { return HarnessPosition().x; }

// A driver that is no longer attached to this chariot gives null, so effects fall back to the body
// position and the reins are not stretched to a hero who has left.
CSGHotSpot* CKHkChar::DriverHotSpot(std::uint8_t index) const {
  return m_pDriver && m_pDriver->GetAttachedObject() == this ? m_pDriver->GetHotSpot(index) : nullptr;
}

// Brings everything back to the waiting state at the start line: driver, look, states, ramps,
// matrices, attachments and sounds. It runs on activation and again after a restart, so it must
// not assume that anything is fresh.
void CKHkChar::ResetChariot() {
  CKZqGameManager* manager = ChariotManager();
  CKGrpHero* team = ChariotTeam();
  // Only a competition team takes its heroes from the manager; otherwise player 0 gets hero 0 and
  // player 1 gets hero 1.
  const bool competition = team && team->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<CKGrpZqHero*>(team)->IsCompetitionTeam();
  if (m_u8PlayerIndex == 1)
    m_u8HeroIndex = competition && manager ? manager->m_u8HeroPlayer2 : 1;
  else
    m_u8HeroIndex = competition && manager ? manager->m_u8HeroPlayer1 : 0;
  if (competition && manager) {
    const bool freeEvent = (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
    // None of the arguments depends on the player index, so each chariot asks for the same pair of
    // competitors.
    const CKHkZendraGame::CompetitorChoice choice = CKHkZendraGame::PickCompetitors(
        true, freeEvent, manager->m_u8TwoPlayers != 0, manager->m_u8HeroPlayer1, manager->m_u8HeroPlayer2);
    static_cast<CKGrpZqHero*>(team)->SetCompetitors(choice.m_au8Heroes[0], choice.m_au8Heroes[1], choice.m_bTwoPlayers);
  }
  CKHkHero* hero = team ? team->GetHero(m_u8HeroIndex) : nullptr;
  // The old driver is released only if the hero has changed; the same hero stays held through the
  // reset.
  if (hero != m_pDriver && m_pDriver) events::HoldHero(this, m_pDriver, false);
  m_pDriver = hero;
  events::HoldHero(this, m_pDriver, true);
  if (team) {
    team->SetSwitchLock(true);
    team->SetTeamOnHold(false);
  }
  m_u8Look = LookOfHero(m_u8HeroIndex);
  // The other looks hidden first: looks may share nodes, and the chosen look's are shown last.
  for (std::uint8_t l = 0; l < kLooks; ++l)
    if (l != m_u8Look)
      for (CKBase* node : {m_aLooks[l].m_pBody, m_aLooks[l].m_apWheels[0], m_aLooks[l].m_apWheels[1]})
        ShowChariotNode(node, false);
  for (CKBase* node : {m_aLooks[m_u8Look].m_pBody, m_aLooks[m_u8Look].m_apWheels[0], m_aLooks[m_u8Look].m_apWheels[1]})
    ShowChariotNode(node, true);
  // State 0 is waiting: the lateral step is skipped and the computer does not drive until Start
  // sets the states to 1.
  m_u8DriveState = m_u8HorseState = m_u8DriverState = m_u8DriverAi = 0;
  m_fHealth = kMaxHealth;
  m_bWinner = false;
  m_bWreckSoundPending = true;
  m_bRamming = m_bComputerDodging = m_bAiAvoiding = false;
  m_bWreckEffectPlayed = false;
  m_In = Input{};
  m_s8RamDirection = 1;
  m_s8SteerSign = 0;
  m_u8CrashKind = 0;
  m_fSpeedLine = m_fSpeedLineFloor = 0.0f;
  m_fNextPress = 0.0f;
  m_u8LashCount = 0;
  m_Steer = CKRamp{0.0f, m_fSteerRate, 0.0f};
  m_Push = CKRamp{0.0f, 0.0f, 0.0f};
  m_Contact = CKRamp{0.0f, 1.0f, 0.0f};

  // Body and harness side by side at the race's start point.
  const CKVector3 start = m_pRace ? m_pRace->m_vStart : CKVector3{0.0f, 0.0f, 0.0f};
  // Player 0 starts 3 units to the positive side and player 1 3 units to the negative side: with
  // start.x at 10 they stand at 13 and 7.
  const CKVector3 place{start.x + 3.0f - 6.0f * m_u8PlayerIndex, start.y, start.z + m_fStartDepth};
  for (CKBase* node : {Harness(), Body()})
    if (CSGMovable* movable = ChariotMovable(node)) {
      CKMatrix m;
      MatrixSetIdentity(&m);
      SetMatrixPos(&m, &place);
      movable->SetMatrix(&m);
    }
  // The stored matrices get the same place as the nodes. If they kept old values, the first
  // lateral step would throw the nodes back to where the last race ended.
  if (m_pHarnessMatrix == nullptr) m_pHarnessMatrix = new CKMatrix;
  if (m_pBodyMatrix == nullptr) m_pBodyMatrix = new CKMatrix;
  MatrixSetIdentity(m_pHarnessMatrix);
  MatrixSetIdentity(m_pBodyMatrix);
  SetMatrixPos(m_pHarnessMatrix, &place);
  SetMatrixPos(m_pBodyMatrix, &place);

  // Attachments: the driver at hot spot 43 (heroes 0-3, node 0 shown) or 44 (node 0 hidden).
  const bool small = m_u8HeroIndex <= 3;
  if (CSGLeaf* driverNode = m_pDriver ? ChariotLeaf(m_pDriver->m_pNode) : nullptr)
    if (CSGHotSpot* seat = LookSpot(small ? 0 : 1)) seat->AttachNode(driverNode);
  ShowChariotNode(m_apNodes[0], small);
  const Look& look = m_aLooks[m_u8Look];
  // Look spots 2 and 3 carry the wheels; StepPresentation reads the same two spots for the wheel
  // effects.
  for (std::uint8_t w = 0; w < 2; ++w)
    if (CSGLeaf* wheel = ChariotLeaf(look.m_apWheels[w]); wheel && LookSpot(2 + w)) LookSpot(2 + w)->AttachNode(wheel);
  for (std::uint8_t n : {std::uint8_t{0}, std::uint8_t{27}})
    if (CSGLeaf* leaf = ChariotLeaf(m_apNodes[n]); leaf && LookSpot(4)) LookSpot(4)->AttachNode(leaf);
  for (std::uint8_t h = 0; h < 4; ++h)
    if (CSGLeaf* horse = ChariotLeaf(m_apNodes[2 + h]); horse && m_apHotSpots[h]) m_apHotSpots[h]->AttachNode(horse);

  m_fLateralReference = place.x;
  // The spring starts at rest on the new place, or it would drag the body over from its old
  // lateral position.
  m_Spring = Spring{place.x, 0.0f};
  // 0xFF means that nothing has been shown yet, which makes StepAnimations start the first
  // animations with a cut instead of a blend.
  for (std::uint8_t& shown : m_au8Shown) shown = 0xFF;
  m_bForceAnimation = true;
  m_GroundProbe = CKGroundProbe{0.2f, 1.5f, {1, 8}};
  LoopSound(kSoundRolling, true);
  LoopSound(kSoundHarnessLoop, true);
  m_afAiTimes[0] = 0.0f;
  ResetDriver(m_fNow);
}

void CKHkChar::Start() {
  const CKZqGameManager* manager = ChariotManager();
  // The difficulty is read here and not in the reset, so a mode chosen between the two still
  // counts. Without a manager level 0 applies.
  m_u8Difficulty = manager ? std::min<std::uint8_t>(manager->m_u8ZendraMode, kDriverLevels - 1) : 0;
  m_u8DriveState = m_u8HorseState = m_u8DriverState = 1;
  m_bForceAnimation = true;
  if (CKSound* s = m_pSounds ? m_pSounds->GetSound(kSoundRolling) : nullptr) s->Play(0.0f);
  ResetDriver(m_fNow);
}

void CKHkChar::Stop() {
  // A leap is left to finish, because only its landing brings the parked matrices back to the
  // track. A wreck keeps its state as well, so its animation and drift go on.
  if (!IsLeaping()) {
    ResetDriverRotation();
    if (!IsWrecked()) {
      m_u8DriveState = m_u8HorseState = m_u8DriverState = 0;
      m_bForceAnimation = true;
    }
  }
  m_fSpeedLine = m_fSpeedLineFloor = 0.0f;
  CKGrpHero* team = ChariotTeam();
  if (team && team->IsKindOf(CKGrpZqHero::kTypeId)) static_cast<CKGrpZqHero*>(team)->BindPlayerPointer(0, m_u8PlayerIndex);
}

// Puts the chariot into the crashed state from outside the contact code. A wrecked chariot keeps
// its states and only takes the new direction and kind.
void CKHkChar::Crash(std::int8_t direction, std::uint8_t crashKind) {
  // Tested before the driver state is overwritten below, since afterwards nothing here would show
  // that target 0 has to be let go.
  if (m_u8DriverState == kDriverLashReady || m_u8DriverState == kDriverLashing) {
    ResetDriverRotation();
    if (m_pRace) {
      m_pRace->SetTargetPhase(0, kTargetReleased, nullptr);
      m_pRace->StopSound(4);
    }
  }
  if (!IsWrecked()) {
    // A crash out of a dodge raises both the value and its floor, so the speed lines stay at the
    // hit strength until the crash animation ends and Step clears the floor.
    if (m_u8DriveState == kDriveDodging) m_fSpeedLine = m_fSpeedLineFloor = m_fHitAlpha;
    m_u8DriveState = m_u8HorseState = m_u8DriverState = kDriveCrashed;
    if (m_pRace) m_pRace->LaunchShake(CKHkZendraGameChar::kShakeCrash);
    ResetDriver(m_fNow);
    m_bRamming = m_bComputerDodging = false;
  }
  // The stored matrices are taken again from the nodes. After a leap that was cut short they are
  // still parked 100 units aside, and the next lateral step would move the chariot there.
  if (m_pHarnessMatrix) {
    const CKVector3 h = NodePosition(Harness());
    if (ChariotMovable(Harness())) SetMatrixPos(m_pHarnessMatrix, &h);
  }
  if (m_pBodyMatrix && ChariotMovable(Body())) {
    const CKVector3 b = NodePosition(Body());
    SetMatrixPos(m_pBodyMatrix, &b);
  }
  m_s8CrashDirection = direction < 0 ? -1 : 1;
  m_u8CrashKind = std::min<std::uint8_t>(crashKind, 2);
  m_bForceAnimation = true;
}

// Applies one kind of damage, or healing, then shows it and ends the race when the health runs
// out. At zero health it returns at once, so a wreck calls Finish only once.
void CKHkChar::Damage(std::uint8_t kind) {
  if (!(m_fHealth > 0.0f) || kind >= kDamageKinds) return;
  const bool dodging = m_u8DriveState == kDriveDodging;
  m_fHealth = DamagedHealth(m_fHealth, kind, m_afDamage, Level(), dodging);
  PC_LOG(Debug, kChariotLog, "chariot %u: damage %u, health %.1f", static_cast<unsigned>(m_u8PlayerIndex),
         static_cast<unsigned>(kind), static_cast<double>(m_fHealth));
  if (m_pRace) {
    m_pRace->ShowHealthGauge(m_u8PlayerIndex, m_fHealth * 0.01f);
    CKVector3 at = BodyPosition();
    if (CSGHotSpot* head = DriverHotSpot(4)) head->GetWorldPosition(&at);
    at.y += 1.0f;
    if (dodging && kind != kDamageHeal) m_pRace->PlayEffect(7, at);
    // Healing shows effect 21. A hit shows 9 + kind, or 15 + kind while dodging: kind 2 gives
    // effect 11, or 17 in a dodge.
    m_pRace->PlayEffect(kind == kDamageHeal ? 21 : static_cast<std::uint8_t>((dodging ? 15 : 9) + kind), at);
  }
  if (m_fHealth > 0.0f) return;
  if (m_pRace) m_pRace->PlayParticleEffect(1, BodyPosition());
  PlaySound(kSoundWreck, BodyPosition(), 1.0f);
  if (CKSound* s = m_pSounds ? m_pSounds->GetSound(kSoundHarnessLoop) : nullptr) s->Play(0.0f);
  // The horse state is left alone here; only body and driver take the wreck.
  m_u8DriveState = m_u8DriverState = kDriveWrecked;
  m_bForceAnimation = true;
  // Side 1 means that this chariot stands at the same or a larger x than the other, or that there
  // is no other.
  const std::uint8_t side = m_pOther == nullptr || LateralX() >= m_pOther->LateralX() ? 1 : 0;
  PC_LOG(Info, kChariotLog, "chariot %u: wrecked", static_cast<unsigned>(m_u8PlayerIndex));
  if (m_pRace) m_pRace->Finish(side, m_u8PlayerIndex);
}

std::int32_t CKHkChar::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case CKHkZendraGame::kMsgHeroTakenBack: {
      if (payload == nullptr) return CKHkZendraGame::kAnswerNoHero;
      if (m_pDriver) {
        // Both seats are tried, so the detaching does not depend on which hero the chariot was set
        // up for.
        if (CSGLeaf* node = ChariotLeaf(m_pDriver->m_pNode))
          for (std::uint8_t seat : {std::uint8_t{0}, std::uint8_t{1}})
            if (CSGHotSpot* spot = LookSpot(seat)) spot->DetachNode(node);
        // m_pDriver keeps its value here, so the pointer alone does not show that the hero is
        // still held; DriverHotSpot and the driver's animation check the attachment too.
        events::HoldHero(this, m_pDriver, false);
      }
      if (CKGrpHero* team = ChariotTeam()) team->SetTeamOnHold(true);
      return 0;
    }
    // A projectile hit heals: it goes through Damage with the healing kind, which updates the
    // gauge and shows the effect.
    case kMsgProjectileHit:
      if (!IsWrecked()) {
        Damage(kDamageHeal);
        if (m_pRace) m_pRace->PlaySoundAt(6, BodyPosition(), 1.0f);
      }
      return 0;
    default:
      return CKHkMeca::HandleMessage(messageId, payload);
  }
}

// ---- the frame ----

void CKHkChar::Update(CKClock* frame) {
  if (frame) Step(frame->GetTotal(0), frame->GetStep(0));
}

// Only the second chariot can be driven by the computer, and only while the team has a single
// leader. The first always takes a player's input.
bool CKHkChar::ComputerDrives() const {
  const CKGrpHero* team = ChariotTeam();
  return m_u8PlayerIndex == 1 && team && team->GetLeaderCount() == 1 && m_u8DriveState != kDriveWaiting;
}

void CKHkChar::ReadInput() {
  m_In = Input{};
  // The winner, and a chariot whose rival is in a leap, get an empty input for the frame, so a ram
  // or steering cannot disturb the leap.
  if (m_bWinner || (m_pOther && m_pOther->IsLeaping())) return;
  if (ComputerDrives()) {
    // Returns before the buttons are read, so the computer's chariot does not mix a player's
    // presses into its own choices.
    StepDriver(m_fNow, 0.0f);
    return;
  }
  CKZqGameManager* manager = ChariotManager();
  if (manager) {
    m_In.m_u8SteerPlus = manager->GetActionState(10, m_u8PlayerIndex);
    m_In.m_u8SteerMinus = manager->GetActionState(11, m_u8PlayerIndex);
    // The four target buttons take bits 1 to 4, for instance b = 2 sets bit 3 (value 8), and the
    // fifth comes from an input block as bit 5. Bit 0 is not set here.
    for (std::uint8_t b = 0; b < 4; ++b)
      if (manager->GetActionState(kTargetButtonActions[b], m_u8PlayerIndex)) m_In.m_u8Buttons |= static_cast<std::uint8_t>(1u << (b + 1));
  }
  const auto triggered = [this](std::uint8_t slot) { return m_apBlocks[slot] && m_apBlocks[slot]->HasSucceeded(); };
  m_In.m_bRamPlus = triggered(kBlockRamPlus);
  m_In.m_bRamMinus = triggered(kBlockRamMinus);
  if (triggered(kBlockButton5)) m_In.m_u8Buttons |= 1u << 5;
  m_In.m_bShove = triggered(kBlockShove);
  m_In.m_fDodge = triggered(kBlockDodge) ? 1.0f : 0.0f;
  m_In.m_bLash = triggered(kBlockLash);
  // A block that ended on its success runs again for the next press.
  for (CKInputBlock* block : m_apBlocks)
    if (block && !block->IsRegistered()) block->Start();
}

// The order matters: the state machine needs this frame's input, the lateral step needs the
// steering target set after it, and the animations come late because they show and then clear what
// the other steps have requested.
void CKHkChar::Step(float now, float dt) {
  m_fNow = now;
  // 1-2. Input and the steering value.
  ReadInput();
  float steering = SteeringValue(m_In.m_u8SteerPlus, m_In.m_u8SteerMinus);
  const std::int8_t sign = SignOf(steering);
  const bool signChanged = sign != m_s8SteerSign;
  m_s8SteerSign = sign;
  // 3. The victory run.
  if (m_bWinner && m_pRace && m_pRace->m_u8CameraMode == CKHkZendraGameChar::kCameraEnd)
    for (CKBase* node : {Harness(), Body()}) {
      // This moves the nodes and not the stored matrices. StepLateral would put the nodes back, so
      // the run depends on a state in which that step is skipped, such as the waiting state set by
      // Stop.
      CKVector3 at = NodePosition(node);
      at.z += dt * m_fVictorySpeed;
      if (CSGMovable* movable = ChariotMovable(node)) game::PlaceNode(movable, at);
    }
  // 4. The drive state machine.
  if (signChanged && m_u8DriveState == kDriveDriving && m_u8DriverState != kDriverLashReady) m_bForceAnimation = true;
  m_s8AnimationSteer = sign;
  StepDriveState(now, dt);
  // A shove pressed together with a ram wins: the ram is then ignored here and in StepDriveState
  // alike.
  const bool ramCase = (m_In.m_bRamPlus || m_In.m_bRamMinus) && !m_In.m_bShove;
  // Runs after StepDriveState, so a ram or dodge entered in this frame is already excluded and
  // keeps its own steering target.
  if (m_u8DriveState == kDriveDriving || m_u8DriveState == kDriveCrashed)
    if (m_u8DriverState != kDriverLashing && !ramCase && !(m_In.m_fDodge > 0.0f))
      m_Steer.m_fTarget = steering * m_fSteerGain;
  // 5-7. Targets, the lash and lash hits.
  OfferTargets(now);
  StepLash(now, dt);
  StepLashHit();
  // 8. Driver states that end with their animation.
  if ((m_u8DriverState == kDriveCrashed || m_u8DriverState == kDriveRecovering || m_u8DriverState == kDriverLashHit) &&
      DriverAnimationEnds(dt)) {
    m_u8DriverState = kDriveDriving;
    m_bForceAnimation = true;
  }
  // 9. Lateral motion.
  if (m_u8DriveState != kDriveLeaping && m_u8DriveState != kDriveWrecked && m_u8DriveState != kDriveWaiting)
    StepLateral(dt);
  // 10-11. Sounds, wheels, dust, speed lines, straps; states ending with the body animation.
  StepPresentation(dt);
  // Crash and recovery last as long as the body's animation. Clearing the floor here lets the
  // speed lines fade out again.
  if ((m_u8DriveState == kDriveCrashed || m_u8DriveState == kDriveRecovering) && BodyAnimationEnds(dt)) {
    m_u8DriveState = kDriveDriving;
    m_bForceAnimation = true;
    m_fSpeedLineFloor = 0.0f;
    m_bRamming = false;
  }
  // The horses leave state 3 by their own animation, so they can be running again before the body
  // has recovered, or after.
  if (m_u8HorseState == 3 && AnyHorseAnimationEnds(dt)) {
    m_u8HorseState = 1;
    m_bForceAnimation = true;
  }
  // 12. Animations.
  StepAnimations(dt);
  StepShadow();
}

// Sets all three states at once, for changes that the horses take part in. Dodge, leap and
// recovery set only drive and driver, so the horses run on.
void CKHkChar::EnterDriveState(std::uint8_t state) {
  m_u8DriveState = m_u8HorseState = m_u8DriverState = state;
  m_bForceAnimation = true;
}

void CKHkChar::StepDriveState(float now, float dt) {
  CKHkChar* other = m_pOther;
  switch (m_u8DriveState) {
    case kDriveWaiting:
      ResetDriver(now);
      return;
    case kDriveDriving:
    case kDriveCrashed: {
      const bool ram = (m_In.m_bRamPlus || m_In.m_bRamMinus) && !m_In.m_bShove;
      // This branch returns even when the ram is refused, so a dodge in the same frame is ignored.
      // A ram starts only from plain driving, outside the lash and with a gap that RamAllowed
      // accepts; without a rival the gap counts as 1e9.
      if (ram) {
        const float gap = other ? std::fabs(LateralX() - other->LateralX()) : 1e9f;
        if (m_u8DriveState == kDriveDriving && m_u8DriverState != kDriverLashReady &&
            m_u8DriverState != kDriverLashing && RamAllowed(gap, m_fMinimumGap)) {
          m_s8RamDirection = m_In.m_bRamPlus ? 1 : -1;
          EnterDriveState(kDriveRamming);
          m_bRamming = true;
          m_fRamStart = now;
          // The steering ramp carries the ram at its own speed and rate; the driving case puts the
          // normal rate back afterwards.
          m_Steer.m_fTarget = m_s8RamDirection * m_fRamSpeed;
          m_Steer.m_fRate = m_fRamRate;
        }
        return;
      }
      if (m_In.m_fDodge > 0.0f) {
        if (m_u8DriveState == kDriveDriving) {
          m_u8DriveState = m_u8DriverState = kDriveDodging;
          m_bForceAnimation = true;
          // The floor holds the speed lines at this strength for the whole dodge. Without it
          // StepPresentation would fade them at once.
          m_fSpeedLine = std::max(m_fSpeedLine, m_fSpeedLineAlpha);
          m_fSpeedLineFloor = m_fSpeedLineAlpha;
          if (m_pRace) {
            CKVector3 at = BodyPosition();
            if (CSGHotSpot* head = DriverHotSpot(4)) head->GetWorldPosition(&at);
            m_pRace->PlayEffect(6, at);
          }
        }
        return;
      }
      m_Steer.m_fRate = m_fSteerRate;
      // The swing (8) keeps its animation until it ends, or the lash would stop the frame after it starts.
      if (m_u8DriveState == kDriveDriving && m_u8DriverState != kDriverLashReady && m_u8DriverState != kDriverLashHit &&
          m_u8DriverState != kDriverLashing && m_u8DriverState != kDriveDriving) {
        m_u8DriverState = kDriveDriving;
        m_bForceAnimation = true;
      }
      return;
    }
    case kDriveRamming:
      if (m_pRace) {
        const Look& look = m_aLooks[m_u8Look];
        (void)look;
        m_pRace->PlayWheelEffect(CKHkZendraGameChar::kWheelRam, LookSpot(m_s8RamDirection > 0 ? 2 : 3));
      }
      // The ram is not ended here: StepLateral ends it when the harness makes contact, or a crash
      // does.
      return;
    case kDriveDodging: {
      m_Steer.m_fTarget = 0.0f;
      // The dodge lasts as long as its input does, so the leap is judged in the first frame
      // without it.
      if (m_In.m_fDodge > 0.0f) return;
      const float distance = other ? std::fabs(BodyPosition().x - other->BodyPosition().x) : 1e9f;
      const float towards = other ? SignOf(LateralX() - other->LateralX()) : 0.0f;
      // A leap needs a rival that is close enough and is ramming towards this chariot. With this
      // one at x = 2 and the rival at -2, towards is +1, so the rival must be ramming in direction
      // +1. Otherwise the dodge just ends in a recovery.
      if (other && InDodgeWindow(distance, m_fContactDistance, m_fDodgeWindow) && other->IsRamming() &&
          other->m_u8DriveState == kDriveRamming && static_cast<float>(other->m_s8RamDirection) == towards) {
        const CKVector3 h = HarnessPosition(), oh = other->HarnessPosition();
        // The pivot lies midway between the harnesses, raised by the pivot height. With this
        // chariot at -2 and the rival at 2 it is at 0, and the direction is -1, so the circle
        // carries the body over to about x = 2.
        m_vLeapPivot = CKVector3{(h.x + oh.x) * 0.5f, h.y + m_fLeapPivotHeight, h.z};
        m_fLeapDirection = oh.x > h.x ? -1.0f : 1.0f;
        other->m_u8DriveState = kDriveRamming;
        // The rival starts again from zero speed and is sent under the leap to the side this
        // chariot is leaving, so the two change places.
        other->m_Steer.m_fValue = 0.0f;
        other->m_Steer.m_fTarget = m_fLeapDirection * m_fRamSpeed;
        other->m_Steer.m_fRate = m_fRamRate;
        m_u8DriveState = m_u8DriverState = kDriveLeaping;
        m_bForceAnimation = true;
        if (m_pRace) {
          m_pRace->SetCameraMode(CKHkZendraGameChar::kCameraLeap, h.x >= oh.x ? 1 : 0);
          m_pRace->FireList(CKHkZendraGameChar::kListLeap);
        }
        // Parking the stored position 100 units aside takes this chariot out of the rival's
        // minimum gap test, which would otherwise stop it from passing below.
        const CKVector3 away{h.x + 100.0f, h.y, h.z};
        if (m_pHarnessMatrix) SetMatrixPos(m_pHarnessMatrix, &away);
        if (m_pBodyMatrix) SetMatrixPos(m_pBodyMatrix, &away);
        PC_LOG(Debug, kChariotLog, "chariot %u: leap", static_cast<unsigned>(m_u8PlayerIndex));
      } else {
        m_u8DriveState = m_u8DriverState = kDriveRecovering;
        m_bForceAnimation = true;
      }
      if (m_pRace) m_pRace->PlayEffect(8, BodyPosition());
      m_fSpeedLineFloor = 0.0f;
      return;
    }
    case kDriveLeaping: {
      CSGMovable* body = ChariotMovable(Body());
      const float track = m_pRace ? m_pRace->GetTrackHeight() : 0.0f;
      // The turn comes first: the body starts at the track's height and rises round the pivot.
      CKVector3 b = body ? NodePosition(Body()) : BodyPosition();
      if (body && !(b.y < track - 0.001f)) {
        // The body rolls a quarter turn per second while it circles the pivot once per second: a
        // step of 1/60 s turns it by 1.5 and carries it round by 6 degrees.
        body->Rotate(&kChariotDepthAxis, m_fLeapDirection * dt * 90.0f);
        body->RotateAround(&m_vLeapPivot, &kChariotDepthAxis, m_fLeapDirection * dt * 360.0f);
        b = NodePosition(Body());
        if (CSGMovable* harness = ChariotMovable(Harness())) {
          CKVector3 h = NodePosition(Harness());
          // The harness follows sideways only and keeps its own height and depth.
          h.x = b.x;
          game::PlaceNode(harness, h);
        }
        // Still above the track, so the leap goes on next frame; at or below it the landing
        // follows in this same frame.
        if (b.y > track) return;
      }
      b.y = track;
      if (body) {
        // A fresh upright matrix removes the roll gathered in the air, and the height is set
        // exactly to the track.
        CKMatrix m;
        MatrixSetIdentity(&m);
        SetMatrixPos(&m, &b);
        body->SetMatrix(&m);
      }
      // The parked harness matrix comes back with the landing x and the depth of its node. Spring
      // and steering also restart from there at rest, or the body would be pulled back towards its
      // place before the leap.
      CKVector3 h = m_pHarnessMatrix ? HarnessPosition() : b;
      h.x = b.x;
      if (ChariotMovable(Harness())) h.z = NodePosition(Harness()).z;
      if (m_pHarnessMatrix) SetMatrixPos(m_pHarnessMatrix, &h);
      if (m_pBodyMatrix) SetMatrixPos(m_pBodyMatrix, &b);
      m_fLateralReference = b.x;
      m_Spring = Spring{b.x, 0.0f};
      m_Steer = CKRamp{0.0f, m_fSteerRate, 0.0f};
      m_u8DriveState = m_u8DriverState = kDriveRecovering;
      m_bForceAnimation = true;
      PlaySound(kSoundLanding, b, 1.0f);
      ResetDriver(now);
      if (m_pRace) m_pRace->FireList(CKHkZendraGameChar::kListLanding);
      return;
    }
    case kDriveWrecked: {
      for (CKBase* node : {Body(), Harness()}) {
        CKVector3 at = NodePosition(node);
        // Body and harness fall back at speeds of their own, so the two can drift apart.
        at.z -= dt * (node == Body() ? m_fWreckDrift1 : m_fWreckDrift2);
        if (CSGMovable* movable = ChariotMovable(node)) game::PlaceNode(movable, at);
      }
      ResetDriver(now);
      const float limit = m_u8Look >= 4 ? 1.8f : 1.72f;
      // Waits for a point in the driver's own animation, and the flag keeps the effect from
      // repeating in each later frame.
      if (!m_bWreckEffectPlayed && m_pDriver && m_pDriver->GetAnimationTime() > limit) {
        m_bWreckEffectPlayed = true;
        if (m_pRace) m_pRace->PlayEffect(22, BodyPosition());
      }
      return;
    }
    default:
      return;
  }
}

void CKHkChar::OfferTargets(float now) {
  if (m_In.m_u8Buttons == 0 || m_u8DriverState == kDriverLashReady || m_u8DriverState == kDriverLashing ||
      m_pRace == nullptr)
    return;
  const std::int32_t target = m_pRace->TargetForButtons(m_In.m_u8Buttons);
  // A press that matches no target, or comes too early, starts the refusal time again. Buttons
  // that stay held renew it every frame, so they must be released for the whole time before a
  // press can count.
  if (target < 0 || !(now > m_fNextPress)) {
    m_fNextPress = now + kPressRefusal;
    return;
  }
  const CKVector3 body = BodyPosition();
  m_pRace->PlayEffect(m_u8PlayerIndex == 0 ? 4 : 5, body);
  m_pRace->PlayEffect(m_u8PlayerIndex == 0 ? 4 : 5, m_pRace->m_avTargetAt[target]);
  m_pRace->CountHit(m_u8PlayerIndex);
  PlaySound(kSoundTargetHit, HarnessPosition(), 1.0f);
  m_u8LastTarget = static_cast<std::uint8_t>(target);
  switch (target) {
    // Catching target 0 starts the lash: the swing count goes back to zero and the driver turns a
    // quarter round to face the rival. ResetDriverRotation later undoes the turn.
    case 0:
      m_u8LashCount = 0;
      m_fLashStart = now;
      m_u8DriverState = kDriverLashReady;
      m_bLashActive = true;
      m_bForceAnimation = true;
      if (m_pDriver && m_pDriver->m_pNode && m_pOther) {
        if (CSGMovable* node = ChariotMovable(m_pDriver->m_pNode)) {
          const CKVector3 up = game::kAxisY;
          node->Rotate(&up, m_pOther->LateralX() > LateralX() ? -90.0f : 90.0f);
        }
      }
      m_pRace->SetTargetPhase(0, kTargetCaught, nullptr);
      break;
    case 1:
      m_pRace->EmitBurst(body);
      m_pRace->SetTargetPhase(1, kTargetTaken, nullptr);
      break;
    default: {
      // The third target flies to the rival, to the driver's head if that hot spot is there and
      // otherwise to the body.
      CKVector3 at = m_pOther ? m_pOther->BodyPosition() : body;
      if (CSGHotSpot* head = m_pOther ? m_pOther->DriverHotSpot(4) : nullptr) head->GetWorldPosition(&at);
      m_pRace->SetTargetPhase(2, kTargetTaken, &at);
      break;
    }
  }
  m_fNextPress = 0.0f;
}

// Runs the lash from the catch to the last swing: it stretches towards the target, comes back to
// the hand, then waits for the input to swing.
void CKHkChar::StepLash(float now, float dt) {
  const bool lashing = m_u8DriverState == kDriverLashReady || m_u8DriverState == kDriverLashing;
  if (!lashing) {
    // m_bLashActive marks that the lash was running, so this clean-up happens once however the
    // driver left it: after the last swing, by a crash or by a wreck.
    if (m_bLashActive) {
      m_bLashActive = false;
      // The driver has left its lash states.
      ResetDriverRotation();
      if (m_pRace) {
        m_pRace->SetTargetPhase(0, kTargetReleased, nullptr);
        m_pRace->StopSound(4);
      }
      ResetDriver(now);
    }
    return;
  }
  if (m_pRace) {
    CKVector3 hand = BodyPosition();
    if (CSGHotSpot* spot = DriverHotSpot(14)) spot->GetWorldPosition(&hand);
    const LashReach reach = LashAt(now - m_fLashStart, m_pRace->m_fLashTime);
    if (!reach.m_bDone) {
      m_pRace->StretchLash(hand, reach.m_fFraction, reach.m_bRetracting);
    } else {
      // The phase test lets the change and its sound happen only in the first frame after the lash
      // is back; from then on the target is simply kept at the hand.
      if (m_pRace->m_au8TargetPhase[0] == kTargetCaught) {
        m_pRace->SetTargetPhase(0, kTargetTaken, nullptr);
        m_pRace->PlaySoundAt(4, hand, 1.0f);
      }
      m_pRace->PlaceTarget(0, hand);
    }
  }
  if (m_u8DriverState == kDriverLashReady) {
    // No swing starts while the rival is still reacting to the last hit, because StepLashHit would
    // ignore it and the swing would be wasted.
    if (m_In.m_bLash && !(m_pOther && m_pOther->m_u8DriverState == kDriverLashHit)) {
      ++m_u8LashCount;
      if (m_pRace) m_pRace->SetTargetPhase(0, kTargetSwung, nullptr);
      m_u8DriverState = kDriverLashing;
      m_bForceAnimation = true;
    }
  } else if (DriverAnimationEnds(dt)) {
    // With a repeat count of 3 the driver is ready again after swings 1 and 2. After the third he
    // goes back to driving, and the next frame's call does the clean-up.
    m_u8DriverState = m_u8LashCount < m_u8RepeatCount ? static_cast<std::uint8_t>(kDriverLashReady)
                                                     : static_cast<std::uint8_t>(kDriveDriving);
    m_bForceAnimation = true;
  }
}

void CKHkChar::StepLashHit() {
  if (m_pRace == nullptr || m_pOther == nullptr || m_pRace->m_pSwingPoint == nullptr) return;
  const CKVector3 swing = m_pRace->GetSwingPoint();
  // Each chariot tests for being hit itself: the rival must be swinging and its swing point within
  // 1 unit sideways of this body. The state set below stops the same swing from hurting again in
  // the next frame.
  if (std::fabs(BodyPosition().x - swing.x) <= 1.0f && m_pOther->m_u8DriverState == kDriverLashing &&
      m_u8DriverState != kDriverLashHit) {
    // Set before Damage, because a fatal hit changes the driver to wrecked and that must not be
    // overwritten.
    m_u8DriverState = kDriverLashHit;
    m_bForceAnimation = true;
    Damage(kDamageLash);
    m_pRace->PlayParticleEffect(0, swing);
    m_pRace->PlaySoundAt(5, swing, 1.0f);
    m_pRace->LaunchShake(CKHkZendraGameChar::kShakeLashHit);
  }
}

// Unlike Crash this leaves the stored matrices alone, since StepLateral calls it in the middle of
// updating them.
void CKHkChar::CrashByContact(std::int8_t direction, std::uint8_t crashKind, std::uint8_t shake) {
  EnterDriveState(kDriveCrashed);
  m_s8CrashDirection = direction;
  m_u8CrashKind = crashKind;
  if (m_pRace) m_pRace->LaunchShake(shake);
  PlaySound(kSoundCrashBody, BodyPosition(), 1.0f);
  PlaySound(kSoundCrashHarness, HarnessPosition(), 1.0f);
  m_bRamming = false;
  ResetDriver(m_fNow);
}

// The harness moves by push and steering, a spring smooths its path, and the body follows the
// spring. Each stage uses the result of the one before, so their order must stay.
void CKHkChar::StepLateral(float dt) {
  CKHkChar* other = m_pOther;
  float steering = SteeringValue(m_In.m_u8SteerPlus, m_In.m_u8SteerMinus);
  // 1. The displacement.
  const float push = m_Push.Step(dt);
  float move = push * dt;
  // While a push works against the held steering, the steering ramp is neither applied nor
  // advanced: a push of 3 with the steering sign at -1 and a step of 0.02 moves the harness by
  // 0.06.
  const bool pushAgainst = push != 0.0f && SignOf(push) == -m_s8SteerSign && m_s8SteerSign != 0;
  if (!pushAgainst) move += m_Steer.Step(dt) * dt;
  // 3. Contact and clash.
  const CKVector3 harness = HarnessPosition();
  const CKVector3 body = BodyPosition();
  const std::uint8_t camera = m_pRace ? m_pRace->m_u8CameraMode : 0;
  bool touching = other && std::fabs(body.x - other->BodyPosition().x) < m_fContactDistance && !other->IsLeaping() &&
                  camera != CKHkZendraGameChar::kCameraWreck && camera != CKHkZendraGameChar::kCameraEnd;
  if (touching) {
    // Each chariot judges the clash for itself in its own step. The loser takes its own damage,
    // while the winner hands the rival a push in proportion to its own sideways speed.
    const ContactOutcome out = JudgeContact(m_Spring.m_fVelocity, other->m_Spring.m_fVelocity, m_bRamming,
                                            other->m_bRamming, m_u8DriveState, m_fClashSpeed);
    if (out.m_bLoses) {
      Damage(out.m_u8DamageKind);
      if (m_u8DriveState == kDriveDodging) m_fSpeedLine = m_fSpeedLineFloor = m_fHitAlpha;
    } else if (out.m_bWins) {
      other->m_Push = CKRamp{0.0f, m_fClashPushDecay, m_Spring.m_fVelocity * m_fClashPushFactor};
      // The speed grows in the direction it already has: -4 with a clash speed of 3 becomes -7.
      // The rival reads this speed when it judges the same contact later in the frame.
      m_Spring.m_fVelocity += m_Spring.m_fVelocity < 0.0f ? -m_fClashSpeed : m_fClashSpeed;
    }
    // Damage may just have wrecked this chariot, so the state is tested again before a crash could
    // replace the wreck.
    if ((out.m_bLoses || out.m_bWins) && !IsLeaping() && !IsWrecked())
      CrashByContact(harness.x < other->LateralX() ? -1 : 1, out.m_u8CrashKind, CKHkZendraGameChar::kShakeClash);
    // With the steering cleared, touching bodies do not also cause the push or shove below; those
    // are left to a contact made by the harness.
    steering = 0.0f;
    if (m_pRace) m_pRace->PlayWheelEffect(CKHkZendraGameChar::kWheelScrape, LookSpot(harness.x < other->LateralX() ? 2 : 3));
    // The flag lets the sound start once for each contact and not in every frame that the two stay
    // together.
    if (!m_bContactSound) PlaySound(kSoundContact, body, 1.0f);
    m_bContactSound = true;
  } else if (m_bContactSound) {
    StopSound(kSoundContact);
    m_bContactSound = false;
  }
  // 4. The move of the harness.
  bool contact = touching;
  CKVector3 motion{move, 0.0f, 0.0f};
  const float newX = harness.x + move;
  if (other && std::fabs(newX - other->LateralX()) < m_fMinimumGap) {
    const float side = harness.x - other->LateralX() >= 0.0f ? 1.0f : -1.0f;
    // The harness stops exactly at the minimum gap on its own side. With the rival at 0, the
    // harness at 2.5, a move of -1 and a gap of 2, the move is cut to -0.5.
    motion.x = other->LateralX() + side * m_fMinimumGap - harness.x;
    contact = true;
  } else if (m_pRace && m_pRace->ObstacleAt(harness.x, harness.z)) {
    motion.x = 0.0f;
  }
  CKVector3 moved = vec3::Add(harness, motion);
  if (CKSrvCollision* collision = CKSrvCollision::Get(); collision && motion.x != 0.0f) {
    CKCollisionRay ray;
    ray.m_vOrigin = harness;
    ray.m_vMotion = motion;
    CKSweepHit hit;
    const CKCollisionFilter filter{1, 8};
    if (collision->SweepCylinder(&ray, 2.0f, 1.5f, &hit, nullptr, &filter, false) != 0) {
      // The sweep's correction takes the harness back out of what it ran into, and the hit counts
      // as contact, so a wall ends a ram as well.
      moved = vec3::Add(moved, hit.m_vCorrection);
      contact = true;
    }
  }
  if (m_pHarnessMatrix) SetMatrixPos(m_pHarnessMatrix, &moved);
  // 5. After contact.
  if (contact) {
    // A clash has already cleared m_bRamming in CrashByContact, so the crash it caused is not
    // turned back into driving here.
    if (m_bRamming) {
      m_bRamming = false;
      m_bAiAvoiding = false;
      EnterDriveState(kDriveDriving);
      ResetDriver(m_fNow);
    } else if (m_u8DriveState == kDriveDriving) {
      m_Steer = CKRamp{0.0f, m_fSteerRate, 0.0f};
    }
    m_Push = CKRamp{0.0f, 0.0f, 0.0f};
    // Only steering towards the rival pushes it. With the rival on the positive side the steering
    // must be positive, and the push then drives it further away; a shove uses its own factor and
    // decay.
    if (other && steering != 0.0f && SignOf(other->LateralX() - moved.x) == SignOf(steering)) {
      if (m_In.m_bShove) {
        other->m_Push = CKRamp{0.0f, m_fShoveDecay, steering * m_fShoveFactor};
        if (m_pRace) m_pRace->PlayWheelEffect(CKHkZendraGameChar::kWheelShove, LookSpot(steering > 0.0f ? 3 : 2));
      } else {
        other->m_Push = CKRamp{0.0f, m_fPushDecay, steering * m_fPushFactor};
      }
    }
  }
  // While in contact the body is shifted towards the held steering by a ramp of its own, and this
  // offset runs back to zero after the contact ends.
  m_Contact.m_fTarget = contact ? static_cast<float>(m_s8SteerSign) : 0.0f;
  // 6. The smoothed lateral position.
  StepSpring(&m_Spring, moved.x, m_fStiffness, m_fDamping, dt);
  // 7. The body follows the spring.
  const float contactStep = m_Contact.Step(dt);
  CKVector3 bodyAt = m_pBodyMatrix ? CKVector3{m_pBodyMatrix->pos.x, m_pBodyMatrix->pos.y, m_pBodyMatrix->pos.z} : body;
  // The motion is spring position plus contact offset minus the present place: 4.0 + 0.5 - 4.2
  // gives 0.3.
  const CKVector3 bodyMotion{contactStep - bodyAt.x + m_Spring.m_fPosition, 0.0f, 0.0f};
  CKVector3 bodyMoved = vec3::Add(bodyAt, bodyMotion);
  if (CKSrvCollision* collision = CKSrvCollision::Get(); collision && bodyMotion.x != 0.0f) {
    CKCollisionRay ray;
    ray.m_vOrigin = bodyAt;
    ray.m_vMotion = bodyMotion;
    CKSweepHit hit;
    const CKCollisionFilter filter{1, 8};
    if (collision->SweepCylinder(&ray, 1.3f, 1.5f, &hit, nullptr, &filter, false) != 0) {
      bodyMoved = vec3::Add(bodyMoved, hit.m_vCorrection);
      // Without the crashed test a body scraping along a wall would lose health in every frame.
      // The crash is entered before the damage, so a fatal hit ends in the wrecked state.
      if (m_u8DriveState != kDriveCrashed && !IsWrecked()) {
        CrashByContact(m_s8SteerSign < 0 ? -1 : 1, 1, CKHkZendraGameChar::kShakeWall);
        Damage(kDamageWall);
      }
    }
  }
  if (m_pBodyMatrix) SetMatrixPos(m_pBodyMatrix, &bodyMoved);
  // 2. Lean: the nodes take the stored matrices, turned and lifted.
  const float lean = LeanAngle(m_Spring.m_fVelocity, m_fTiltLimit);
  const std::pair<CKBase*, const CKMatrix*> nodes[2] = {{Harness(), m_pHarnessMatrix}, {Body(), m_pBodyMatrix}};
  for (const auto& [node, matrix] : nodes) {
    CSGMovable* movable = ChariotMovable(node);
    if (movable == nullptr || matrix == nullptr) continue;
    // The stored matrices stay upright, so setting the node from them first discards last frame's
    // lean, and the rotation below does not add up over time.
    movable->SetMatrix(matrix);
    if (lean != 0.0f) movable->Rotate(&kChariotDepthAxis, lean);
    CKVector3 at{matrix->pos.x, matrix->pos.y + (lean != 0.0f ? m_fTiltLift : 0.0f), matrix->pos.z};
    game::PlaceNode(movable, at);
  }
}

void CKHkChar::StepPresentation(float dt) {
  if (m_pSounds) {
    if (CKSound* s = m_pSounds->GetSound(kSoundRolling)) s->SetPosition(BodyPosition());
    if (CKSound* s = m_pSounds->GetSound(kSoundHarnessLoop)) s->SetPosition(HarnessPosition());
  }
  if (m_pRace && m_u8DriveState == kDriveCrashed) m_pRace->PlayEffect(3, BodyPosition());
  const Look& look = m_aLooks[m_u8Look];
  for (std::uint8_t w = 0; w < 2; ++w)
    if (CSGMovable* wheel = ChariotMovable(look.m_apWheels[w])) {
      const CKVector3 axis = game::kAxisX;
      // The spin is an amount per sixtieth of a second: at a step of 1/60 s the wheel turns by
      // exactly m_fWheelSpin.
      wheel->Rotate(&axis, dt * m_fWheelSpin * 60.0f);
    }
  if (m_u8DriveState != kDriveWaiting && m_pRace)
    for (std::uint8_t w = 0; w < 2; ++w) {
      CKVector3 hub;
      if (SpotPosition(LookSpot(2 + w), &hub)) {
        hub.y -= 0.4f;
        m_pRace->PlayEffect(m_u8DriveState == kDriveDodging ? 1 : 0, hub);
        m_pRace->PlayEffect(2, hub);
      }
    }
  // The fade is a share of 256 per second: a rate of 0.5 and a step of 0.02 take off 2.56, but
  // never below the floor.
  m_fSpeedLine = std::max(m_fSpeedLineFloor, m_fSpeedLine - dt * m_fAlphaFadeRate * 256.0f);
  game::SetNodeAlpha(m_apNodes[27], static_cast<std::uint8_t>(std::clamp(m_fSpeedLine, 0.0f, 255.0f)), true);
  // Nodes 18 and 19 are the reins, which are hidden once the chariot is wrecked.
  ShowChariotNode(m_apNodes[18], !IsWrecked());
  ShowChariotNode(m_apNodes[19], !IsWrecked());
  StepStraps();
}

// Puts each strap node at its first hot spot, turns it towards the second and stretches it along
// its depth axis. A strap with a missing node or end is skipped and stays as it was.
void CKHkChar::StepStraps() {
  for (const StrapEnds& strap : kStrapEnds) {
    CSGMovable* node = ChariotMovable(m_apNodes[strap.m_u8Node]);
    if (node == nullptr) continue;
    CKVector3 a, b;
    if (!SpotPosition(m_apHotSpots[strap.m_u8From], &a)) continue;
    const bool rein = (strap.m_u8To & 0x80) != 0;
    const CSGHotSpot* end = rein ? DriverHotSpot(strap.m_u8To & 0x7F) : m_apHotSpots[strap.m_u8To];
    if (!SpotPosition(end, &b)) continue;
    game::PlaceNode(node, a);
    const CKVector3 d = vec3::Sub(b, a);
    const float distance = game::Length(d);
    // Ends that coincide give no direction, and the division below would be by zero.
    if (distance <= 0.0f) continue;
    // The facing axis takes the direction alone (the orientation keeps the length it is given), so
    // the scale alone sets the strap's length.
    const CKVector3 facing = vec3::Scale(d, 1.0f / distance);
    const CKVector3 up = game::kAxisY;
    // Only the reins take the distance as it is; the other straps are divided by 0.95, so a
    // distance of 1.9 gives a scale of 2.0.
    if (node->OrientAtUp(&facing, &up)) node->ScaleXYZ(1.0f, 1.0f, distance / (rein ? 1.0f : 0.95f));
  }
}

// A missing body or animation counts as ended. Otherwise a crash or recovery without an animation
// would never give way to driving.
bool CKHkChar::BodyAnimationEnds(float dt) const {
  CAnimatedNode* body = ChariotAnimated(Body());
  return body == nullptr || body->GetAnimation() == nullptr || body->IsAnimationEnding(dt);
}

bool CKHkChar::DriverAnimationEnds(float dt) const {
  if (m_pDriver == nullptr || m_pDriver->GetAttachedObject() != this) return true;
  return m_pDriver->GetAppliedAnimation() == nullptr || m_pDriver->AnimationEndsWithin(dt);
}

// One horse near its end is enough, as the four share one wanted animation. If none has an
// animation the answer is also true, so that state 3 cannot last for ever.
bool CKHkChar::AnyHorseAnimationEnds(float dt) const {
  bool any = false, none = true;
  for (std::uint8_t h = 0; h < 4; ++h) {
    CAnimatedNode* horse = ChariotAnimated(m_apNodes[2 + h]);
    if (horse == nullptr || horse->GetAnimation() == nullptr) continue;
    none = false;
    any = any || horse->IsAnimationEnding(dt);
  }
  return any || none;
}

void CKHkChar::StepAnimations(float dt) {
  const std::int8_t steer = m_s8AnimationSteer;
  // The ram's direction counts only during a ram; at other times the last crash direction is
  // passed on.
  const std::int8_t direction = m_u8DriveState == kDriveRamming ? m_s8RamDirection : m_s8CrashDirection;
  const auto play = [dt](CKBase* node, CAnimationDictionary* set, std::uint8_t index, std::uint8_t* shown, bool force,
                         float fade, bool hold) {
    CAnimatedNode* animated = ChariotAnimated(node);
    if (animated == nullptr || set == nullptr) return;
    if (index != *shown || force) {
      GfxAnimation* animation = set->GetAnimation(0, index);
      // The index on show is updated only after an animation was found, so a missing one is looked
      // up again next frame.
      if (animation == nullptr) return;
      if (*shown == 0xFF || fade <= 0.0f)
        animated->PlayAnimation(animation, 0.0f);
      else
        animated->BlendToAnimation(animation, 1, fade, 0.0f);
      *shown = index;
      return;
    }
    // A held animation stops just before its end and keeps its last pose, as the wrecked body
    // does.
    if (hold && animated->IsAnimationEnding(dt)) return;
    animated->AdvanceAnimationTime(dt);
  };
  const bool force = m_bForceAnimation;
  play(Harness(), m_apPartSets[0], HarnessAnimation(m_u8DriveState), &m_au8Shown[0], force && m_au8Shown[0] == 0xFF,
       kCrossFade, false);
  // The force restarts the body only for a crash, so a second crash during the first plays from
  // the beginning again.
  play(Body(), m_aLooks[m_u8Look].m_pBodySet, BodyAnimation(m_u8DriveState, direction, m_u8CrashKind), &m_au8Shown[1],
       force && m_u8DriveState == kDriveCrashed, kCrossFade, m_u8DriveState == kDriveWrecked);
  // Horses: a change waits for the end of the cycle (a crash and the still state cut in at once).
  const std::uint8_t wanted = HorseAnimation(m_u8HorseState, m_u8HorseState == 2 ? m_s8RamDirection : steer);
  const bool atOnce = wanted == 6 || m_u8HorseState == 0 || m_au8Shown[2] == 0xFF;
  if (wanted != m_au8Shown[2] && (atOnce || AnyHorseAnimationEnds(dt))) {
    for (std::uint8_t h = 0; h < 4; ++h) {
      CAnimatedNode* horse = ChariotAnimated(m_apNodes[2 + h]);
      GfxAnimation* animation = m_apPartSets[1 + h] ? m_apPartSets[1 + h]->GetAnimation(0, wanted) : nullptr;
      if (horse == nullptr || animation == nullptr) continue;
      // Offsets keep the four horses out of step: 0, 0.1, 0.2 and 0.3 for the regular cycles, and
      // a random value up to 0.2 for animation 6.
      const float offset = wanted == 6 ? 0.2f * static_cast<float>(RandomInt()) / 32767.0f : 0.1f * h;
      if (m_u8HorseState == 0 || m_au8Shown[2] == 0xFF)
        horse->PlayAnimation(animation, offset);
      else
        horse->BlendToAnimation(animation, 1, kHorseFade, offset);
    }
    m_au8Shown[2] = wanted;
  } else {
    // While a change waits for the end of the cycle the old animation must keep advancing, or that
    // end would never come.
    for (std::uint8_t h = 0; h < 4; ++h)
      if (CAnimatedNode* horse = ChariotAnimated(m_apNodes[2 + h])) horse->AdvanceAnimationTime(dt);
  }
  // The driver, only while held; a driver index of 12 or more plays nothing.
  if (m_pDriver && m_pDriver->GetAttachedObject() == this && m_u8HeroIndex < kDrivers && m_apDriverSets[m_u8HeroIndex]) {
    const std::uint8_t band = m_pRace ? m_pRace->LeapBandRole(this) : 0;
    const DriverChoice choice = DriverAnimation(m_u8DriverState, steer, direction, band);
    // As with the body, a forced change restarts an animation already on show only in the crashed
    // state.
    if (choice.m_u8Animation != m_au8Shown[3] || (force && m_u8DriverState == kDriveCrashed)) {
      if (GfxAnimation* animation = m_apDriverSets[m_u8HeroIndex]->GetAnimation(0, choice.m_u8Animation)) {
        m_pDriver->PlayObjectAnimation(animation, 0, choice.m_bCut ? 0.0f : kCrossFade, 0.0f);
        m_au8Shown[3] = choice.m_u8Animation;
      }
    } else if (!(choice.m_bHold && m_pDriver->AnimationEndsWithin(dt))) {
      m_pDriver->AdvanceObjectAnimation(dt);
    }
  }
  // Cleared only here, so a request raised after this step, such as by a crash called from
  // outside, waits for the next frame.
  m_bForceAnimation = false;
}

void CKHkChar::StepShadow() {
  CKSrvShadow* shadows = CKSrvShadow::Get();
  CKSrvCollision* collision = CKSrvCollision::Get();
  CSGLeaf* node = ChariotLeaf(m_pShadowNode);
  if (shadows == nullptr || collision == nullptr || node == nullptr) return;
  const CKVector3 h = HarnessPosition();
  CKGroundContact contact;
  collision->FindGround(&m_GroundProbe, &contact, &h, 1);
  // Without ground below, or above ground marked as taking no shadow, the caster is removed. It is
  // registered again as soon as suitable ground returns.
  const bool noShadow = !contact.IsFound() || (contact.m_pGround && (contact.m_pGround->m_u16Flags & kCollisionNoShadow));
  if (noShadow) {
    if (m_Shadow.m_u8Registered) shadows->UnregisterCaster(&m_Shadow, &m_ShadowParams);
    return;
  }
  if (!m_Shadow.m_u8Registered) {
    m_Shadow.m_u8Flags = 0;
    shadows->RegisterCaster(&m_ShadowParams, node, &m_Shadow, 0, nullptr, 0);
  }
  // The shadow grows with the height above the track: 0.8 times the scale on the ground and 1.8
  // times the scale one unit higher.
  const float size = (h.y - (m_pRace ? m_pRace->GetTrackHeight() : 0.0f) + 0.8f) * m_fShadowScale;
  m_ShadowParams.SetWidth(size);
  m_ShadowParams.SetLength(size);
  CKVector3 point;
  contact.GetWorldPointOr(h, &point);
  // Lifted slightly off the ground point, so that the shadow does not lie exactly in the surface.
  point.y += 0.1f;
  m_Shadow.m_vPosition = point;
}

// ---- small helpers ----

void CKHkChar::PlaySound(std::uint8_t sound, const CKVector3& at, float volume) {
  CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr;
  if (s == nullptr) return;
  s->SetPosition(at);
  s->SetVolume(volume);
  s->Play(0.0f);
}

void CKHkChar::StopSound(std::uint8_t sound) {
  if (CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr; s && s->IsPlaying()) s->Stop(false);
}

// Turning the loop on also starts the sound, while turning it off only clears the loop and does
// not stop what is playing.
void CKHkChar::LoopSound(std::uint8_t sound, bool on) {
  if (CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr) {
    s->SetLoop(on);
    if (on) s->Play(0.0f);
  }
}

// An identity matrix at the present position drops the driver's whole rotation, including the
// quarter turn made when the lash started, without moving him.
void CKHkChar::ResetDriverRotation() {
  if (m_pDriver == nullptr) return;
  CSGMovable* node = ChariotMovable(m_pDriver->m_pNode);
  if (node == nullptr) return;
  const CKVector3 at = NodePosition(m_pDriver->m_pNode);
  CKMatrix m;
  MatrixSetIdentity(&m);
  SetMatrixPos(&m, &at);
  node->SetMatrix(&m);
}
