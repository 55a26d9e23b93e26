/*
 * Runs a javelin contest for one or two players as a state machine stepped once a frame: wait,
 * button sequences that raise the top speed, taking the javelin, run-up, aim, release, flight and
 * landing, or a foul. Loading fills the tuning values, setup picks heroes and input blocks,
 * PrepareStage attaches the heroes and StartPlay leaves the wait. The rules step moves the state,
 * then the camera step reads what it left; both need the current thrower to be held. Scores gather
 * in a row of items per attempt, and ResultStep keeps the best row and chooses between another
 * attempt and the end.
 */
#include "game/events/javelin_event.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/runtime/clock.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/common/game_utils.h"
#include "game/common/node_alpha.h"
#include "game/events/jump_rules.h"
#include "game/events/record_io.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kJavelinLog = "events";
// StartPlay and the taking of the javelin set both bits; the start of a flight and the next
// attempt clear them, so that the eye follows or jumps without easing.
constexpr std::uint32_t kCameraSmoothFlags = CKCameraBase::kFlagSmoothEye | CKCameraBase::kFlagSmoothLook;
// The javelin hangs from this hot spot and Launch starts the flight from it, so both must use the
// same number. The foul check measures from hot spot 0 instead.
constexpr std::uint8_t kHandHotSpot = 14;
constexpr float kAnimationBlend = 0.2f;

// Reads or writes the record's fields in file order.
struct JavelinReader : events::RecordReader {
  // The size is checked before anything is allocated: with 6 icons and 5 sets the stream must
  // still hold 6 * 5 * 4 = 120 bytes. The product is 64-bit, so a large count cannot wrap and
  // pass.
  bool Icons(std::uint8_t count, std::vector<CKBase*>* sets, std::uint32_t setCount) {
    if (static_cast<std::int64_t>(count) * setCount * 4 > m_pStream->GetRemaining()) {
      PC_LOG(Error, kJavelinLog, "javelin: %u icons a block overrun the record", static_cast<unsigned>(count));
      return false;
    }
    for (std::uint32_t s = 0; s < setCount; ++s) {
      sets[s].assign(count, nullptr);
      for (CKBase*& icon : sets[s])
        if (!Ref(icon)) return false;
    }
    return true;
  }
};

// Mirrors the reader's layout. A set shorter than the count is filled up with null references
// while it is written, so the reader finds the same number of entries for each block; saving can
// therefore lengthen the sets in memory.
struct JavelinWriter : events::RecordWriter {
  bool Icons(std::uint8_t count, std::vector<CKBase*>* sets, std::uint32_t setCount) {
    for (std::uint32_t s = 0; s < setCount; ++s)
      for (std::uint8_t i = 0; i < count; ++i)
        if (!Ref(i < sets[s].size() ? sets[s][i] : sets[s].emplace_back(nullptr))) return false;
    return true;
  }
};

// The four casts give null for a null node and for one of another type. Callers treat both as an
// absent node, so a wrong reference in the record costs a visual and not a bad cast.
CSGLeaf* AsLeaf(CKBase* node) { return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr; }
CSGMovable* AsMovable(CKBase* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}
CAnimatedNode* AsAnimated(CKBase* node) {
  return node && node->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(node) : nullptr;
}
CParticlesNodeFx* AsParticles(CKBase* node) {
  return node && node->IsKindOf(CParticlesNodeFx::kTypeId) ? static_cast<CParticlesNodeFx*>(node) : nullptr;
}

// Hiding freezes the leaf and leaves it in the hierarchy, so showing it again needs no parent.
void ShowJavelinNode(CKBase* node, bool shown) {
  if (CSGLeaf* leaf = AsLeaf(node)) leaf->SetFrozen(!shown);
}

void PlaceJavelinNode(CKBase* node, const CKVector3& at) {
  if (CSGMovable* movable = AsMovable(node)) game::PlaceNode(movable, at);
}

// Oriented along `forward` with y up (CSGMovable::OrientAtUp), standing at `at`.
void OrientJavelinNode(CKBase* node, const CKVector3& at, const CKVector3& forward) {
  CSGMovable* movable = AsMovable(node);
  if (movable == nullptr) return;
  const CKVector3 up = game::kAxisY;
  movable->OrientAtUp(&forward, &up);
  game::PlaceNode(movable, at);
}

// A leaf taken from its parent and hung under `parent`.
void MoveUnder(CKBase* node, CSGBranch* parent) {
  CSGLeaf* leaf = AsLeaf(node);
  // With no new parent the leaf stays where it is rather than being orphaned, and a repeated call
  // for the same parent changes nothing.
  if (leaf == nullptr || parent == nullptr || leaf->GetParent() == parent) return;
  // The old branch lets go first, so that the leaf is not listed under two parents.
  if (CSGBranch* old = leaf->GetParent()) old->RemoveChild(leaf);
  parent->AddChild(leaf);
}

// Entries come from row 0 of the set. No set means no animation, which the callers take as nothing
// to play.
GfxAnimation* EntryOf(const CAnimationDictionary* set, std::uint32_t entry) {
  return set ? set->GetAnimation(0, entry) : nullptr;
}

void PlayNodeEntry(CKBase* node, const CAnimationDictionary* set, std::uint32_t entry, bool blend) {
  CAnimatedNode* animated = AsAnimated(node);
  GfxAnimation* animation = EntryOf(set, entry);
  // When the node or the entry is missing, whatever was playing goes on.
  if (animated == nullptr || animation == nullptr) return;
  if (blend)
    animated->BlendToAnimation(animation, 1, kAnimationBlend, 0.0f);
  else
    animated->PlayAnimation(animation, 0.0f);
}

// True when the node's animation ends within `step` (a node without one has ended).
bool NodeAnimationEnds(CKBase* node, float step) {
  CAnimatedNode* animated = AsAnimated(node);
  return animated == nullptr || animated->GetAnimation() == nullptr || animated->IsAnimationEnding(step);
}

void AdvanceNode(CKBase* node, float step) {
  if (CAnimatedNode* animated = AsAnimated(node)) animated->AdvanceAnimationTime(step);
}

// A footstep on crossing the animation's half or its end: time t before the step, length d.
bool CrossesStep(float t, float step, float d) {
  // A zero or negative length has no marks to cross; written this way the test turns away NaN as
  // well.
  if (!(d > 0.0f)) return false;
  // The lower bound is inclusive and the upper one strict, so a mark hit exactly sounds once. With
  // d = 1 and step = 0.125, t = 0.375 reaches 0.5 without counting, and the next step from t = 0.5
  // counts.
  const float half = d * 0.5f;
  return (t <= half && t + step > half) || (t <= d && t + step > d);
}

}  // namespace

// Icon and prompt nodes were taken from the effects service in this object's name, so they go back
// before it disappears.
CKHkZendraGameJavelin::~CKHkZendraGameJavelin() { ReleaseData(); }

void CKHkZendraGameJavelin::ReleaseData() {
  // Nodes are released before the lists are cleared, because those lists hold the pointers needed
  // to release them.
  RemoveIcons();
  HidePrompt();
  for (auto& set : m_apIconEffects) set.clear();
  m_apIconNodes.clear();
  m_u8IconsPerBlock = 0;
}

// One walk serves reader and writer, so loading and saving cannot disagree on the order. That
// order is the file format: moving, adding or dropping a field shifts what follows. After the
// first failure nothing more is read and the remaining fields keep their old values.
template <class Io>
bool CKHkZendraGameJavelin::RecordHead(Io& io) {
  bool ok = io.Value(m_u8Attempts);
  for (CKBase*& node : m_apNodes) ok = ok && io.Ref(node);
  // m_fUnused18 takes no part in the rules below, but its bytes must still be consumed for the
  // ring radius and the fields after it to line up.
  ok = ok && io.Vec(m_vRunStart) && io.Vec(m_vRunDirection) && io.Value(m_fFoulDistance) &&
       io.Value(m_fMinRunSpeed) && io.Value(m_fBaseTopSpeed) && io.Value(m_fTopSpeedGain) &&
       io.Value(m_u8BestAngle) && io.Value(m_u8Tolerance) && io.Value(m_u8SlowPercent) && io.Value(m_fDialScale) &&
       io.Value(m_fLaunchFactor) && io.Value(m_fGravity) && io.Value(m_fMinThrowRange) && io.Value(m_fLaneWidth) &&
       io.Value(m_fRingSpacing) && io.Value(m_fUnused18) && io.Value(m_fRingRadius) && io.Value(m_fFlashFadeTime) &&
       io.Value(m_fFlightLeadTime) && io.Vec(m_vMarkerOffset) && io.Value(m_fMarkerSpeed) &&
       io.Value(m_fMarkerArrival) && io.Ref(m_pCamera);
  CameraSettings& c = m_Cam;
  ok = ok && io.Value(c.m_fTargetHeight) && io.Value(c.m_fHeight) && io.Value(c.m_fOrbitRadius) &&
       io.Value(c.m_u8StartYaw) && io.Value(c.m_u8EndYaw) && io.Vec(c.m_vRunViewPoint) && io.Value(c.m_u8RunViewTilt) &&
       io.Value(c.m_fStopMargin) && io.Value(c.m_fLookAheadStart) && io.Value(c.m_fLookAheadFoul) &&
       io.Vec(c.m_vAimOffset) && io.Vec(c.m_vFlightOffset) && io.Value(c.m_fFlightLookDistance) &&
       io.Value(c.m_fFlightFieldOfView) && io.Vec(c.m_vLandingStart) && io.Vec(c.m_vLandingEnd) &&
       io.Value(c.m_fLandingSpeed) && io.Value(c.m_fLandingTargetHeight) && io.Vec(c.m_vFoulOffset);
  // Each stage: 22 packed bytes.
  for (javelin::Stage& s : m_aStages)
    ok = ok && io.Value(s.m_fSequenceTime) && io.Value(s.m_fRunAcceleration) && io.Value(s.m_u16AngleSpeed) &&
         io.Value(s.m_fDriftFactor) && io.Value(s.m_fDriftRate) && io.Value(s.m_fRunSlowDown);
  ok = ok && io.Value(m_u16AnglePoints);
  for (CAnimationDictionary*& set : m_apThrowerSets) ok = ok && io.Ref(set);
  ok = ok && io.Ref(m_pJavelinSet) && io.Ref(m_pMarkerSet) && io.Value(m_fFinalStride);
  for (CKBase*& particle : m_apParticles) ok = ok && io.Ref(particle);
  return ok && io.Ref(m_pPromptEffect);
}

// The icon count has to come first: the left-to-right evaluation of && has it loaded before it is
// passed on to size the icon lists.
template <class Io>
bool CKHkZendraGameJavelin::RecordTail(Io& io) {
  bool ok = io.Ref(m_pSounds) && io.Value(m_u8IconsPerBlock) && io.Icons(m_u8IconsPerBlock, m_apIconEffects, kIconBlocks);
  ok = ok && io.Vec(m_vIconRow) && io.Vec(m_vPromptPlace) && io.Ref(m_pClaimAnswer) && io.Value(m_fIconSize) &&
       io.Value(m_fIconSpacing) && io.Ref(m_pCommentary);
  javelin::Judging& j = m_Judging;
  return ok && io.Value(j.m_fFreeDistance) && io.Value(j.m_fBadAngle) && io.Value(j.m_fGoodAngle) &&
         io.Value(j.m_fSlowRun) && io.Value(j.m_fFastRun);
}

// Modes other than the level mode carry no javelin record and succeed once the base has loaded. In
// a level record the event lists lie between head and tail, which is why the walk is split in two.
std::int32_t CKHkZendraGameJavelin::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkZendraGame::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  JavelinReader in{{stream, "javelin"}};
  bool ok = RecordHead(in);
  for (CKEventList& list : m_aLists) ok = ok && list.Load(stream, mode) == 1;
  ok = ok && RecordTail(in);
  if (!ok) {
    PC_LOG(Error, kJavelinLog, "javelin: record ends early at %d", stream->Tell());
    // Icon sets and count are reset together, so a half-read record cannot give AfterLoad a count
    // without icons behind it. Other fields keep what was read.
    for (auto& set : m_apIconEffects) set.clear();
    m_u8IconsPerBlock = 0;
    return 0;
  }
  return 1;
}

std::int32_t CKHkZendraGameJavelin::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  JavelinWriter out{{stream, "javelin"}};
  return RecordHead(out) && RecordTail(out) ? 1 : 0;  // the event lists write nothing
}

std::int32_t CKHkZendraGameJavelin::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkZendraGame::AfterLoad(mode);
  if (mode == kModeLevel) {
    // One slot for each icon of a single block is enough, since ShowIcons removes the previous
    // block's icons before it shows new ones.
    m_apIconNodes.assign(m_u8IconsPerBlock, nullptr);
    // A missing reference is only reported here. PrepareStage asks again and then ends the stage
    // as lost.
    if (const char* missing = MissingReference()) PC_LOG(Warn, kJavelinLog, "javelin: no %s in the record", missing);
  }
  return result;
}

// Gives the name of the first missing reference, or null when both are there. PrepareStage relies
// on a null answer when it reads the camera without a further check.
const char* CKHkZendraGameJavelin::MissingReference() const {
  if (m_pCamera == nullptr) return "event camera";
  if (AsMovable(m_apNodes[0]) == nullptr) return "javelin node";
  return nullptr;
}

// ---- protocol ----

std::int32_t CKHkZendraGameJavelin::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgClaimQuery) {
    // The answer object's value: the word its second field points to, else its fifth word. The
    // sample's answer objects are plain references without values: 0.
    if (payload) *static_cast<std::int32_t*>(payload) = 0;
    // The query is answered even without a payload to write to, and it does not reach the base
    // class.
    return 1;
  }
  return CKHkZendraGame::HandleMessage(messageId, payload);
}

float CKHkZendraGameJavelin::GetScoreItem(std::uint8_t player, std::uint8_t item) {
  // During play the figures are those of the running attempt; once the event is done they are the
  // best rows kept by ResultStep.
  const float* table = (m_u16Flags & kFlagDone) ? &m_afBest[0][0] : &m_afCurrent[0][0];
  return ScoreItemOf(table, javelin::kItems, player, item);
}

bool CKHkZendraGameJavelin::IsEndSequenceDone() {
  return m_pCommentary == nullptr || m_pCommentary->IsIdle(m_u8Commentary);
}

// Sums the items times the manager's weights. The items are 0 stage, 1 distance beyond the foul
// line, 2 sequences done, 3 run speed, 4 angle points and 5 rings. With weights of 1 for distance
// and 5 for rings and 0 elsewhere, 42.5 and 3 rings give 42.5 + 15 = 57.5. Without a manager the
// total is 0.
float CKHkZendraGameJavelin::Weighted(const float items[javelin::kItems]) const {
  CKZqGameManager* manager = GameManager();
  const std::uint32_t event = const_cast<CKHkZendraGameJavelin*>(this)->EventIndex();
  float total = 0.0f;
  for (std::uint8_t i = 0; i < javelin::kItems; ++i)
    total += items[i] * static_cast<float>(manager ? manager->GetEventWeight(event, i) : 0u);
  return total;
}

// A second hero may be present without a player behind him, so his being a leader decides whether
// ResetAttempt gives him turns.
bool CKHkZendraGameJavelin::IsSecondHuman() const { return m_apHeroes[1] != nullptr && m_apHeroes[1]->IsLeader(); }

// Gates both halves of Step. The flag is kept per player because each attachment can be refused
// separately.
bool CKHkZendraGameJavelin::ThrowerHeld() const {
  return m_pThrower != nullptr && (m_u16Flags & (m_u8Player == 0 ? kFlagHeld1 : kFlagHeld2)) != 0;
}

// Runs on activation, after a restart, and from PrepareStage when no hero has been picked yet;
// only activation passes through the base class. It may run more than once, so the remembered
// parents must survive a repeat.
void CKHkZendraGameJavelin::SetUpCompetitors(bool activateMechanism) {
  if (activateMechanism) CKHkZendraGame::Activate();
  CSGLeaf* javelin = AsLeaf(m_apNodes[0]);
  // Taking the javelin hangs it on the thrower's hand; Launch, ResetAttempt and Deactivate use
  // this parent to put it back.
  if (javelin && javelin->GetParent()) m_pJavelinHome = javelin->GetParent();
  if (javelin && javelin->IsKindOf(CSGBranch::kTypeId)) {
    auto* branch = static_cast<CSGBranch*>(javelin);
    // The ring-hit particles and the flash node are hung under the javelin so that they travel
    // with it through the flight. This needs the javelin node to be a branch.
    const CKBase* moved[2] = {m_apParticles[kRingHitParticles], m_apNodes[3]};
    for (std::uint32_t i = 0; i < 2; ++i) {
      CSGLeaf* leaf = AsLeaf(const_cast<CKBase*>(moved[i]));
      if (leaf == nullptr) continue;
      // On a repeated setup the leaf already hangs under the javelin; storing that parent would
      // lose the real home that Deactivate restores.
      if (leaf->GetParent() != branch) m_apHomes[i] = leaf->GetParent();
      MoveUnder(leaf, branch);
    }
  }
  // The landing markers stay frozen until StepLanded places them, and PlaceParticles unfreezes
  // them.
  for (std::uint8_t k = 0; k < 3; ++k)
    if (CParticlesNodeFx* marker = AsParticles(m_apParticles[kLandingMarkers + k])) {
      marker->SetEmitting(false);
      marker->SetFrozen(true);
    }
  m_u16Flags &= static_cast<std::uint16_t>(~kFlagCameraActive);

  // Without a manager or a team both stay null, which PrepareStage treats as a reason to end the
  // stage.
  m_apHeroes[0] = m_apHeroes[1] = nullptr;
  CKZqGameManager* manager = GameManager();
  CKGrpHero* team = HeroTeam();
  if (manager && team) {
    const bool competition =
        team->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<CKGrpZqHero*>(team)->IsCompetitionTeam();
    const bool freeEvent = (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
    const CompetitorChoice choice = PickCompetitors(competition, freeEvent, manager->m_u8TwoPlayers != 0,
                                                    manager->m_u8HeroPlayer1, manager->m_u8HeroPlayer2);
    for (std::uint32_t p = 0; p < 2; ++p) {
      m_au8HeroIndex[p] = choice.m_au8Heroes[p];
      // Heroes 0 to 3 give group 0, 4 to 7 group 1, and 8 upwards group 2: hero 9 gives 9 / 4 = 2,
      // hero 13 gives 3, cut to 2. The group selects the sequence block, its looping sound and the
      // footstep.
      m_au8Group[p] = static_cast<std::uint8_t>(std::min(m_au8HeroIndex[p] / 4, 2));
      m_apHeroes[p] = team->GetHero(m_au8HeroIndex[p]);
    }
    if (competition)
      static_cast<CKGrpZqHero*>(team)->SetCompetitors(m_au8HeroIndex[0], m_au8HeroIndex[1], choice.m_bTwoPlayers);
    // The team waits from here until PrepareStage has attached the heroes and lifts the hold.
    team->SetTeamOnHold(true);
    if (m_apHeroes[0]) m_apHeroes[0]->PlaceAt(m_vRunStart, m_vRunDirection);
    m_vThrower = m_vRunStart;
  }
  // Sounds 0 to 2 are the groups' sequence sounds. They loop because a sequence phase has no fixed
  // length; EndSequences stops them.
  for (std::uint32_t sound = 0; sound < 3; ++sound)
    if (CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr) s->SetLoop(true);
  CKSrvInput* input = CKSrvInput::Get();
  // A slot whose lookup gives no input block keeps its previous pointer. The run and throw blocks
  // are checked before a stage begins.
  for (std::uint32_t i = 0; i < kIconBlocks; ++i) {
    CKBlock* block = input ? input->GetBlock(kBlockIndices[i]) : nullptr;
    if (block && block->IsKindOf(CKInputBlock::kTypeId)) m_apBlocks[i] = static_cast<CKInputBlock*>(block);
  }
  if (m_pPromptEffect && m_pPromptEffect->IsKindOf(CKInputIconFxData::kTypeId))
    static_cast<CKInputIconFxData*>(m_pPromptEffect)->m_u8Screen = 1;
  OrientJavelinNode(m_apNodes[0], m_vRunStart, m_vRunDirection);
  ShowJavelinNode(m_apNodes[0], true);
  PlayNodeEntry(m_apNodes[0], m_pJavelinSet, 0, false);
  ShowJavelinNode(m_apNodes[1], false);
  PlayNodeEntry(m_apNodes[1], m_pMarkerSet, 0, false);
  m_eState = kWait;
  m_fYaw = m_Cam.m_u8StartYaw;
}

void CKHkZendraGameJavelin::Activate() { SetUpCompetitors(true); }

void CKHkZendraGameJavelin::OnAfterRestart() {
  // With its owner off the event sets nothing up; PrepareStage clears this bit and runs the setup
  // itself if hero 0 is missing.
  if (m_u32Flags & kLifeOwnerOff) return;
  m_u16Flags &= static_cast<std::uint16_t>(~(kFlagRunning | kFlagCameraActive));
  SetUpCompetitors(false);
}

bool CKHkZendraGameJavelin::OnStop() {
  const bool result = CKHkZendraGame::OnStop();
  ShowJavelinNode(m_apNodes[1], false);
  ShowDialAndNeedle(false);
  // Aiming slows the game clock, so stopping in the middle of an aim has to give normal time back.
  SetTimeScale(1.0f);
  return result;
}

void CKHkZendraGameJavelin::Pause() {
  CKHkZendraGame::Pause();
  // Armed is the throw block's state at the pause: a button up then and pressed over the resume
  // must be seen up once before it throws.
  if (m_apBlocks[kThrowBlock]) {
    if (BlockHeld(kThrowBlock))
      m_u16Flags |= kFlagThrowArmed;
    else
      m_u16Flags &= static_cast<std::uint16_t>(~kFlagThrowArmed);
  }
}

void CKHkZendraGameJavelin::Deactivate() {
  CKHkZendraGame::Deactivate();
  if (CKSrvCamera* cameras = CKSrvCamera::Get(); cameras && m_pCamera && cameras->m_pCurrentCamera == m_pCamera)
    cameras->RemoveRequester(this);
  if (CKGrpHero* team = HeroTeam()) team->SetFramingLock(false);
  RemoveIcons();
  HidePrompt();
  if (CSGLeaf* javelin = AsLeaf(m_apNodes[0]); javelin && javelin->IsKindOf(CSGBranch::kTypeId)) {
    // Undoes the hanging done in SetUpCompetitors: the two leaves leave the javelin, then the
    // javelin itself goes home.
    const CKBase* moved[2] = {m_apParticles[kRingHitParticles], m_apNodes[3]};
    for (std::uint32_t i = 0; i < 2; ++i)
      if (m_apHomes[i]) MoveUnder(const_cast<CKBase*>(moved[i]), m_apHomes[i]);
  }
  MoveUnder(m_apNodes[0], m_pJavelinHome);
  m_u16Flags &= static_cast<std::uint16_t>(~(kFlagRunning | kFlagCameraActive));
  // A turn of player 2 leaves the run block reading the second player.
  if (m_apBlocks[kRunBlock]) m_apBlocks[kRunBlock]->SetFirstPlayer(true);
  SetTimeScale(1.0f);
}

std::int32_t CKHkZendraGameJavelin::OnHeroTakenBack(CKHkHero* hero) {
  (void)hero;
  // Both competitors are let go, whichever hero was asked for. With the held flags gone
  // ThrowerHeld fails, and Step runs neither rules nor camera any more.
  for (std::uint32_t p = 0; p < 2; ++p) {
    if (m_apHeroes[p] && (m_u16Flags & (p == 0 ? kFlagHeld1 : kFlagHeld2))) m_apHeroes[p]->DetachFromObject();
    m_u16Flags &= static_cast<std::uint16_t>(~(p == 0 ? kFlagHeld1 : kFlagHeld2));
  }
  if (CKGrpHero* team = HeroTeam()) team->SetSwitchLock(false);
  return 0;
}

void CKHkZendraGameJavelin::PrepareStage(float* target) {
  // A target of 0 means there is no score to reach: ResultStep then plays out the full number of
  // attempts.
  m_fTarget = target ? *target : 0.0f;
  // The stage being played runs even when its owner sector was never announced (an event placed
  // in a level shared with other play): it is switched on as that sector's announcement would.
  m_u32Flags &= ~kLifeOwnerOff;
  if (m_apHeroes[0] == nullptr) SetUpCompetitors(false);
  const char* missing = MissingReference();
  if (missing == nullptr && (m_apHeroes[0] == nullptr || m_apHeroes[1] == nullptr)) missing = "competitor heroes";
  if (missing == nullptr && (m_apBlocks[kRunBlock] == nullptr || m_apBlocks[kThrowBlock] == nullptr))
    missing = "run and throw input blocks";
  // This exit comes before any hero is attached or the team locked, so a lost stage has nothing to
  // undo here.
  if (missing) {
    EndStageLost(missing);
    return;
  }
  m_pThrower = m_apHeroes[1];  // so that the attempt reset hands the first attempt to player 1
  CKZqGameManager* manager = GameManager();
  // A phase past the last stage plays the last one; without a manager the first is used.
  m_u8Stage = manager ? std::min<std::uint8_t>(manager->m_u8SequencePhase, javelin::kStages - 1) : 0;
  m_vRunDirection = game::Normalized(m_vRunDirection);
  // The flight replaces the field of view, and StepFlight puts this value back at its end.
  m_fSavedFieldOfView = m_pCamera->m_fFieldOfView;
  m_Course.Clear();
  for (auto& row : m_afBest)
    for (float& item : row) item = 0.0f;
  // The needle swings between these two limits. A best angle of 45 with a tolerance of 30 gives 15
  // to 75; a tolerance above the best angle makes the low end negative.
  m_fLowAngle = static_cast<float>(static_cast<int>(m_u8BestAngle) - m_u8Tolerance);
  m_fHighAngle = static_cast<float>(static_cast<int>(m_u8BestAngle) + m_u8Tolerance);
  // The landing camera goes from its start offset to its end offset along this unit vector.
  m_vLandingDirection = game::Normalized(vec3::Sub(m_Cam.m_vLandingEnd, m_Cam.m_vLandingStart));
  m_u8Attempt = 0;
  // The speed limit reached after all five sequences, used as full scale for the gauge.
  m_fAbsoluteTop = 5.0f * m_fTopSpeedGain + m_fBaseTopSpeed;
  m_u16Flags |= kFlagRunning | kFlagCameraActive;
  m_u16Flags &= static_cast<std::uint16_t>(~kFlagDone);
  for (CKBase* node : {m_apParticles[kRings], m_apParticles[kObstacles]})
    if (CParticlesNodeFx* particles = AsParticles(node)) particles->SetFlags(particles->GetFlags() | kParticlesAlwaysAdvance);
  if (CKGrpHero* team = HeroTeam()) {
    for (std::uint32_t p = 0; p < 2; ++p) {
      CKHkHero* hero = m_apHeroes[p];
      // One hero can stand for both players. He is attached once, and the line after the loop
      // marks him as held for player 2 too.
      if (hero == nullptr || (p == 1 && hero == m_apHeroes[0])) continue;
      // A refused hero has no held flag, so the event stands still on his turn.
      if (!hero->AttachToObject(this, 3)) continue;
      hero->SetObjectDrivesAnimation(true);
      hero->SetObjectHoldsHero(true, nullptr, nullptr);
      hero->SetObjectSteersHero(true);
      m_u16Flags |= p == 0 ? kFlagHeld1 : kFlagHeld2;
    }
    if (m_apHeroes[1] == m_apHeroes[0] && (m_u16Flags & kFlagHeld1)) m_u16Flags |= kFlagHeld2;
    // The hold ends after the heroes are attached, and hero switching is locked for the contest;
    // EndEvent reverses both.
    team->SetTeamOnHold(false);
    team->SetSwitchLock(true);
  }
  m_u8Commentary = 0;
  SetTimeScale(1.0f);
  ResetAttempt();
}

// Chooses the next thrower and returns everything an attempt changes to its start. On entry
// m_pThrower must still name whoever threw last, since the turn is worked out from it.
void CKHkZendraGameJavelin::ResetAttempt() {
  CKZqGameManager* manager = GameManager();
  const javelin::Stage& stage = CurrentStage();
  m_fYaw = m_Cam.m_u8StartYaw;
  // Degrees a second for the camera's orbit, which StepCamera subtracts. From 180 to 90 in 10
  // seconds gives 9 a second; a sequence time of 0 gives an orbit that stands still.
  m_fYawSpeed = stage.m_fSequenceTime > 0.0f
                    ? (static_cast<float>(m_Cam.m_u8StartYaw) - static_cast<float>(m_Cam.m_u8EndYaw)) / stage.m_fSequenceTime
                    : 0.0f;
  m_eState = kWait;
  m_fTopSpeed = m_fBaseTopSpeed;
  m_fAngleSpeed = stage.m_u16AngleSpeed;
  m_Swing = javelin::Swing{m_fLowAngle, 1};
  // No step has been played yet, which makes the wait state start step 0 on its next frame.
  m_s16SubState = -1;
  m_fTravelLimit =
      javelin::TravelLimit(m_fFoulDistance, m_Cam.m_vRunViewPoint, m_vRunStart, m_vRunDirection, m_Cam.m_fStopMargin);
  if (manager) manager->HudHideGauge(Kind());
  // The turn: player 2 only when he is a second human and player 1 has just thrown.
  if (m_pThrower != m_apHeroes[1] && IsSecondHuman()) {
    m_u8Player = 1;
    m_pThrower = m_apHeroes[1];
  } else {
    // Only player 1's turn raises the count. With two humans and two attempts the throws go 1, 2,
    // 1, 2 and the count reads 1, 1, 2, 2.
    ++m_u8Attempt;
    m_u8Player = 0;
    m_pThrower = m_apHeroes[0];
  }
  m_pSequenceBlock = m_apBlocks[m_au8Group[m_u8Player]];
  // The blocks are shared by both players, so at each turn they are told whose input to read.
  for (std::uint8_t b : {m_au8Group[m_u8Player], kRunBlock, kThrowBlock})
    if (m_apBlocks[b]) m_apBlocks[b]->SetFirstPlayer(m_u8Player == 0);
  for (std::uint32_t p = 0; p < 2; ++p) {
    CKHkHero* hero = m_apHeroes[p];
    // When one hero plays both parts, the entry of the waiting player must not freeze the node of
    // the thrower.
    if (hero == nullptr || (p != m_u8Player && hero == m_pThrower)) continue;
    if (CSGLeaf* node = AsLeaf(hero->m_pNode)) node->SetFrozen(p != m_u8Player);
  }
  PlaceThrower(m_vRunStart);
  if (manager) {
    manager->HudStopClock();
    manager->HudShowAttempt(m_u8Attempt, m_u8Attempts, this);
  }
  if (m_pSounds && m_pThrower) {
    if (CSGMovable* node = AsMovable(m_pThrower->m_pNode)) {
      const std::uint8_t group = m_au8Group[m_u8Player];
      // The sounds move to the new thrower's node: his group's loop, his group's footstep at 5 +
      // group (6 for group 1), and those shared by all groups.
      for (std::uint32_t sound : {static_cast<std::uint32_t>(group), 5u + group, 3u, 4u, 8u, 9u, 10u, 11u, 12u})
        if (CKSound* s = m_pSounds->GetSound(sound)) s->AttachTo(node);
    }
  }
  // Clears what belongs to a single throw; the held, running and camera flags carry over to the
  // next attempt.
  m_u16Flags &= static_cast<std::uint16_t>(~(kFlagGroundSound | kFlagLaunched | kFlagLandingShown |
                                              kFlagMarkerArrived | kFlagResultAsked | kFlagFoulWarned));
  ClearItems();
  for (std::uint8_t b = 0; b < kIconBlocks; ++b) StopBlock(b);
  RemoveIcons();
  HidePrompt();
  SetFlash(0);
  ShowDialAndNeedle(false);
  ShowJavelinNode(m_apNodes[1], false);
  // A foul before the release leaves the javelin hanging on the hand, so it goes home before it is
  // laid out at the start.
  MoveUnder(m_apNodes[0], m_pJavelinHome);
  OrientJavelinNode(m_apNodes[0], m_vRunStart, m_vRunDirection);
  if (m_pCommentary && m_pCommentary->IsBusy(m_u8Commentary)) m_pCommentary->Stop(m_u8Commentary, true);
  m_fPoints = 0.0f;
  m_Course.Clear();
}

void CKHkZendraGameJavelin::StartPlay() {
  // Stays without effect until PrepareStage has succeeded.
  if (!(m_u16Flags & kFlagRunning)) return;
  m_eState = kSequence;
  if (CKZqGameManager* manager = GameManager()) {
    // Gauge values are shares of the absolute top. A base of 8 and a gain of 2 give a top of 5 * 2
    // + 8 = 18, so the mark starts at 8 / 18 = 0.44 and moves up 0.11 with each sequence.
    manager->HudShowGauge(Kind(), 0.0f, m_fAbsoluteTop > 0.0f ? m_fBaseTopSpeed / m_fAbsoluteTop : 0.0f);
    manager->HudStartCountdown(CurrentStage().m_fSequenceTime);
  }
  if (m_pCamera) m_pCamera->m_u32Flags |= kCameraSmoothFlags;
  if (m_pSequenceBlock) m_pSequenceBlock->Start();
  ShowIcons(m_au8Group[m_u8Player]);
  Fire(kListGo);
}

void CKHkZendraGameJavelin::OnTimeUp() {
  // Running out of time does not cost the attempt: the run follows with the top speed earned so
  // far. In other states the call is ignored.
  if (m_eState == kSequence) EndSequences(true);
}

void CKHkZendraGameJavelin::StartNextAttempt() {
  if (CKZqGameManager* manager = GameManager()) manager->HudStartEvent(this);
}

// ---- each frame ----

void CKHkZendraGameJavelin::Update(CKClock* frame) {
  CKHkZendraGame::Update(frame);
  Step(frame ? frame->GetStep(0) : 0.0f);
}

void CKHkZendraGameJavelin::Step(float step) {
  // Stored first because StepEnds, StepMarker and StepFoul read the frame length from the field
  // instead of taking it as an argument.
  m_fFrameLength = step;
  if ((m_u16Flags & kFlagRunning) && ThrowerHeld()) StepRules(step);
  // The camera comes second so that it sees this frame's position and state. Its conditions are
  // tested afresh, since the rules may just have ended the event.
  if ((m_u16Flags & kFlagCameraActive) && ThrowerHeld()) StepCamera(step);
}

void CKHkZendraGameJavelin::PlaceThrower(const CKVector3& at) {
  // The event keeps its own copy of the position; movement, the foul check and the camera work
  // from it and not from the hero's node.
  m_vThrower = at;
  if (m_pThrower) m_pThrower->PlaceAt(at, m_vRunDirection);
}

CKVector3 CKHkZendraGameJavelin::ThrowerPosition() const { return m_vThrower; }

CKVector3 CKHkZendraGameJavelin::HandPosition() const {
  // The hot spot's offset from the hero's own position, carried to where the event placed him (a
  // hero held on hold keeps his node where it was).
  CKVector3 hand{};
  CSGHotSpot* spot = m_pThrower ? m_pThrower->GetHotSpot(0) : nullptr;
  const CKVector3* hero = m_pThrower ? m_pThrower->GetPosition() : nullptr;
  // Without a hot spot or a hero position the thrower's own position stands in for the hand.
  if (spot == nullptr || hero == nullptr || !spot->GetWorldPosition(&hand)) return m_vThrower;
  // If the event has him at x = 30 while his node is still at 10 with the hand at 10.6, the hand
  // counts as 30.6.
  return vec3::Add(m_vThrower, vec3::Sub(hand, *hero));
}

// The full three-dimensional length from the run start, so the hand's height adds a little: 30
// along and 1.5 up give 30.04. A hand exactly on the line is still valid.
bool CKHkZendraGameJavelin::HandBeyondFoul() const { return game::Length(vec3::Sub(HandPosition(), m_vRunStart)) > m_fFoulDistance; }

// Runs one state handler a frame. A handler that changes the state leaves the new state's rules
// for the next frame, while the camera already follows the new state in this one.
void CKHkZendraGameJavelin::StepRules(float dt) {
  switch (m_eState) {
    case kWait:
      // True once for each attempt, as PlayStep sets the sub-state to 0. Player 1's first attempt
      // blends into the pose; later ones use the call that takes no blend.
      if (m_s16SubState != 0) {
        const bool first = m_u8Player == 0 && m_u8Attempt == 1;
        PlayStep(0, !first);
        PlayNodeEntry(m_apNodes[0], m_pJavelinSet, 0, false);
      }
      PlaceThrower(m_vRunStart);
      break;
    case kSequence: {
      PlaceThrower(m_vRunStart);
      // Steps 1 to 5 accompany the sequences, so any other value means that the state has just
      // been entered.
      if (m_s16SubState < 1 || m_s16SubState > 5) {
        PlayStep(1);
        PlaySound(m_au8Group[m_u8Player]);
        AdvanceNode(m_apNodes[0], dt);
      }
      if (m_pSequenceBlock && m_pSequenceBlock->HasSucceeded()) {
        CountSequence();
        if (m_s16SubState >= 1 && m_s16SubState <= 4) PlayStep(static_cast<std::int16_t>(m_s16SubState + 1));
        // CountSequence has already raised the item. Successes one to four move the thrower from
        // step 1 to step 5; the fifth leaves him there and ends the phase before the time is up.
        if (Items()[2] >= 5.0f) {
          if (CKZqGameManager* manager = GameManager()) manager->HudStopClock();
          EndSequences(false);
        }
      } else {
        if (m_pThrower) m_pThrower->AdvanceObjectAnimation(dt);
        AdvanceNode(m_apNodes[0], dt);
      }
      break;
    }
    case kTakeJavelin:
      if (m_pCamera) m_pCamera->m_u32Flags |= kCameraSmoothFlags;
      m_fRunSpeed = 0.0f;
      // Step 6 plays first, the javelin passes to the hand as step 7 begins, and the run starts
      // when step 7 ends.
      if (m_s16SubState < 6) {
        PlayStep(6);
      } else if (m_s16SubState == 6 && StepEnds()) {
        PlayStep(7, true);
        // Hung on the hot spot, the javelin is carried by the hand and needs no placing until
        // Launch takes it off. Without that spot it stays where it lies.
        if (CSGHotSpot* hand = m_pThrower ? m_pThrower->GetHotSpot(kHandHotSpot) : nullptr)
          if (CSGLeaf* javelin = AsLeaf(m_apNodes[0])) hand->AttachNode(javelin);
        PlayNodeEntry(m_apNodes[0], m_pJavelinSet, 1, false);
        PlaySound(kSoundTaken);
      } else if (m_s16SubState == 7 && StepEnds()) {
        // The minimum speed is also the floor that RunSlowDown keeps to.
        m_fRunSpeed = m_fMinRunSpeed;
        if (CKZqGameManager* manager = GameManager())
          manager->HudSetGauge(Kind(), m_fAbsoluteTop > 0.0f ? m_fMinRunSpeed / m_fAbsoluteTop : 0.0f,
                               m_fAbsoluteTop > 0.0f ? m_fTopSpeed / m_fAbsoluteTop : 0.0f);
        StartBlock(kRunBlock);
        StartBlock(kThrowBlock);
        ShowIcons(kRunBlock);
        ShowPrompt();
        Fire(kListRunStart);
        // Armed from the start, so a throw button already down on the first running frame goes
        // straight to the aim. A pause with the button up disarms it until the button is next seen
        // up.
        m_u16Flags |= kFlagThrowArmed;
        m_eState = kRunUp;
      } else if (m_pThrower) {
        m_pThrower->AdvanceObjectAnimation(dt);
      }
      break;
    case kRunUp:
      StepRunUp(dt);
      break;
    case kAim:
      StepAim(dt);
      break;
    case kRelease:
      StepRelease(dt);
      break;
    case kFlight:
      StepFlight(dt);
      break;
    case kLanded:
      StepLanded(dt);
      break;
    case kFoul:
      StepFoul();
      break;
  }
}

void CKHkZendraGameJavelin::CountSequence() {
  PlaySound(kSoundSequenceDone);
  // The reward is a higher ceiling, not speed itself: with a base of 8 and a gain of 2, three
  // sequences allow 14.
  Items()[2] += 1.0f;
  m_fTopSpeed += m_fTopSpeedGain;
  if (CKZqGameManager* manager = GameManager())
    manager->HudSetGauge(Kind(), 0.0f, m_fAbsoluteTop > 0.0f ? m_fTopSpeed / m_fAbsoluteTop : 0.0f);
}

// Success and time-out end the phase in the same way, so the argument goes unused.
void CKHkZendraGameJavelin::EndSequences(bool timeUp) {
  (void)timeUp;
  if (m_pSequenceBlock) m_pSequenceBlock->Stop();
  RemoveIcons();
  StopSound(m_au8Group[m_u8Player]);
  m_eState = kTakeJavelin;
}

void CKHkZendraGameJavelin::RunSlowDown(float dt) {
  // Speed drains steadily and has to be renewed by the run input: 10 with a slow-down of 3 a
  // second is 9.94 after 0.02 seconds. The minimum keeps the thrower moving without input.
  m_fRunSpeed = std::max(m_fRunSpeed - dt * CurrentStage().m_fRunSlowDown, m_fMinRunSpeed);
  if (CKZqGameManager* manager = GameManager())
    manager->HudSetGauge(Kind(), m_fAbsoluteTop > 0.0f ? m_fRunSpeed / m_fAbsoluteTop : 0.0f,
                         m_fAbsoluteTop > 0.0f ? m_fTopSpeed / m_fAbsoluteTop : 0.0f);
}

// Used by the run and the aim. Clearing the items voids the attempt, and m_fPoints still holds the
// 0 from ResetAttempt because only a throw that is carried out sets it.
void CKHkZendraGameJavelin::CommitFoul() {
  ClearItems();
  StopBlock(kRunBlock);
  StopBlock(kThrowBlock);
  RemoveIcons();
  Fire(kListFoul);
  HidePrompt();
  if (CKZqGameManager* manager = GameManager()) {
    manager->HudHideGauge(Kind());
    manager->HudShowCentreText6(this);
  }
  m_eState = kFoul;
}

void CKHkZendraGameJavelin::StepRunUp(float dt) {
  // The thrower's run: step 8, then step 9 over the final strides at the same share of its length.
  const CKVector3 h = ThrowerPosition();
  if (m_s16SubState != 8 && m_s16SubState != 9) PlayStep(8);
  // With the foul line at 30 and a final stride of 4 the change comes at 26.
  if (m_s16SubState == 8 && game::Length(vec3::Sub(h, m_vRunStart)) >= m_fFoulDistance - m_fFinalStride) {
    const float duration = m_pThrower ? m_pThrower->GetAnimationDuration() : 0.0f;
    // Must be read before PlayStep replaces the animation. At 0.6 of 0.8 seconds the share is
    // 0.75, so a new length of 1.2 is entered at 0.9 and the legs keep their phase.
    const float share = duration > 0.0f ? m_pThrower->GetAnimationTime() / duration : 0.0f;
    PlayStep(9);
    // When the set has no step 9 the old animation runs on, and its time must not be touched.
    if (m_pThrower && m_bStepAnimated) m_pThrower->SetObjectAnimationTime(share * m_pThrower->GetAnimationDuration());
  }
  if (m_pThrower) {
    // The stride follows the speed: at 4.4 the animation runs at its natural rate, at 8.8 twice as
    // fast.
    const float advance = dt * m_fRunSpeed * 0.2272727f;
    if (CrossesStep(m_pThrower->GetAnimationTime(), dt, m_pThrower->GetAnimationDuration()))
      PlaySound(static_cast<std::uint8_t>(5 + m_au8Group[m_u8Player]));
    m_pThrower->AdvanceObjectAnimation(advance);
  }

  // Input counts only below the ceiling and cannot pass it. At speed 9 with a ceiling of 14, a
  // result of 0.5 and an acceleration of 2 give 10.
  if (BlockSucceeded(kRunBlock) && m_fRunSpeed < m_fTopSpeed) {
    CKInputBlock* run = m_apBlocks[kRunBlock];
    m_fRunSpeed = std::min(m_fRunSpeed + run->GetResultValue() * CurrentStage().m_fRunAcceleration, m_fTopSpeed);
  }
  // Drains after the cap, so even a run at the ceiling loses a little in the same frame.
  RunSlowDown(dt);
  const CKVector3 p = vec3::Add(h, vec3::Scale(m_vRunDirection, dt * m_fRunSpeed));
  // The thrower has not been moved yet, so the check concerns the place reached in the last frame
  // and not p.
  if (HandBeyondFoul()) {
    CommitFoul();
    return;
  }
  const bool held = BlockHeld(kThrowBlock);
  if ((m_u16Flags & kFlagThrowArmed) && held) {
    // The scored speed drops its fraction, 12.7 counting as 12, while the launch goes on using the
    // exact speed.
    Items()[3] = std::floor(m_fRunSpeed);
    ShowDialAndNeedle(true);
    // A percentage of 0 stands for no slowing; 40 gives a time scale of 0.4.
    SetTimeScale((m_u8SlowPercent == 0 ? 100.0f : static_cast<float>(m_u8SlowPercent)) * 0.01f);
    StopBlock(kRunBlock);
    RemoveIcons();
    PlaySound(kSoundAim);
    m_eState = kAim;
  } else {
    PlaceThrower(p);
    // Seeing the button up arms the throw again after a pause disarmed it.
    if (!held) m_u16Flags |= kFlagThrowArmed;
  }
  PlaceParticles(kRunParticles, p, true);
  if (CKZqGameManager* manager = GameManager()) manager->ClaimHero(this, 0, 0);
}

// The thrower runs on while the button is down, and letting it go fixes the angle. Waiting for a
// better angle therefore costs distance to the foul line.
void CKHkZendraGameJavelin::StepAim(float dt) {
  if (m_s16SubState != 10) PlayStep(10);
  const CKVector3 p = vec3::Add(ThrowerPosition(), vec3::Scale(m_vRunDirection, dt * m_fRunSpeed));
  if (HandBeyondFoul()) {
    // CommitFoul knows nothing of the aim, so slow motion, dial and aiming sound are ended here
    // first.
    SetTimeScale(1.0f);
    ShowDialAndNeedle(false);
    StopSound(kSoundAim);
    CommitFoul();
    return;
  }
  if (BlockHeld(kThrowBlock)) {
    PlaceThrower(p);
  } else {
    // The angle is the one the needle last showed, because the swing and the dial move only on
    // frames with the button still down. At 52 with a best angle of 45 the error is 7.
    m_fAngleError = std::fabs(m_Swing.m_fAngle - static_cast<float>(m_u8BestAngle));
    Items()[4] = javelin::AnglePoints(m_fAngleError, m_u8Tolerance, m_u16AnglePoints);
    if (CKZqGameManager* manager = GameManager()) manager->HudHideGauge(Kind());
    SetTimeScale(1.0f);
    StopSound(kSoundAim);
    StopBlock(kThrowBlock);
    HidePrompt();
    ShowDialAndNeedle(false);
    m_eState = kRelease;
    return;
  }
  m_Swing.Step(dt, m_u8SlowPercent, m_fAngleSpeed, m_fLowAngle, m_fHighAngle);
  RunSlowDown(dt);
  if (m_pThrower) m_pThrower->AdvanceObjectAnimation(dt);
  PlaceParticles(kAimParticles, p, true);
  PlaceDial(p);
}

void CKHkZendraGameJavelin::Launch() {
  // Taken off the hand before it is placed, or it would go on following the thrower.
  MoveUnder(m_apNodes[0], m_pJavelinHome);
  m_vLaunch = ThrowerPosition();
  CKMatrix hand{};
  bool handMatrix = false;
  if (CSGHotSpot* spot = m_pThrower ? m_pThrower->GetHotSpot(kHandHotSpot) : nullptr) {
    const CKVector3* hero = m_pThrower->GetPosition();
    CKVector3 at{};
    // The same carry-over as in HandPosition, but from the hot spot that holds the javelin.
    // Without it the throw starts at the thrower's position.
    if (hero && spot->GetWorldPosition(&at)) m_vLaunch = vec3::Add(m_vThrower, vec3::Sub(at, *hero));
    handMatrix = spot->GetWorldMatrix(&hand);
  }
  const float a = m_Swing.m_fAngle * javelin::kDegreesToRadians;
  const CKVector3& d = m_vRunDirection;
  // The run direction gives the heading and the swing angle the rise. Speed 12 with a factor of 2
  // and an angle of 30 degrees gives a length of 24: 12 upwards and 20.8 along the run.
  m_vVelocity = vec3::Scale(game::Normalized(CKVector3{std::cos(a) * d.x, std::sin(a), std::cos(a) * d.z}), m_fRunSpeed * m_fLaunchFactor);
  // The axis runs opposite to the heading, as the fallback shows by negating the velocity. The
  // orientation here and the slide in StepRelease both negate it again.
  m_vAxis = handMatrix ? CKVector3{hand.at.x, hand.at.y, hand.at.z} : vec3::Scale(game::Normalized(m_vVelocity), -1.0f);
  OrientJavelinNode(m_apNodes[0], m_vLaunch, vec3::Scale(m_vAxis, -1.0f));
  // Out of the hand: the flight camera reads the new matrix from the first frame.
  if (CSGLeaf* leaf = AsLeaf(m_apNodes[0])) leaf->RefreshWorldMatrix(true);
  m_vJavelin = m_vLaunch;
  // Needs the launch point and velocity set above.
  SolveLanding();
  m_u16Flags |= kFlagLaunched;
}

// Works out the whole throw at the moment of launch. The ground is taken as level at the height of
// the run start.
void CKHkZendraGameJavelin::SolveLanding() {
  const float height = m_vLaunch.y - m_vRunStart.y;
  m_fLandingTime = javelin::LandingTime(height, m_vVelocity.y, m_fGravity);
  m_vLanding = vec3::Add(m_vLaunch, vec3::Scale(m_vVelocity, m_fLandingTime));
  // Gravity bends only the height, so x and z of the straight line are right while y is replaced
  // by the ground.
  m_vLanding.y = m_vRunStart.y;
  // A landing 92.4 from the run start with the foul line at 30 gives 62.4. Landing on or before
  // the line scores nothing.
  const float beyond = game::Length(vec3::Sub(m_vLanding, m_vRunStart)) - m_fFoulDistance;
  if (beyond <= 0.0f) {
    ClearItems();
  } else {
    Items()[1] = beyond;
    Items()[0] = m_u8Stage;
  }
  // The flight state stops this much early and the landed state plays the rest of the curve: a
  // landing at 4.0 seconds with a lead of 0.5 ends the flight at 3.5.
  m_fFlightEnd = std::max(0.0f, m_fLandingTime - m_fFlightLeadTime);
  const float horizontal = std::sqrt(m_vVelocity.x * m_vVelocity.x + m_vVelocity.z * m_vVelocity.z);
  // A landing time of 0 tells StartFlightOrLand to skip the flight view for a short throw. It has
  // to come last, since the landing point and flight end need the real time.
  if (m_fLandingTime > 0.0f && horizontal * m_fLandingTime < m_fMinThrowRange) m_fLandingTime = 0.0f;
}

// Step 11 is the throwing motion, and its end launches the javelin. Step 12 plays out the
// follow-through before the flight or the foul is decided.
void CKHkZendraGameJavelin::StepRelease(float dt) {
  if (m_s16SubState != 11 && m_s16SubState != 12) PlayStep(11);
  if (m_s16SubState == 11) {
    if (StepEnds()) {
      PlayStep(12);
      PlayNodeEntry(m_apNodes[0], m_pJavelinSet, 4, false);
      Fire(kListRelease);
      PlaySound(kSoundRelease);
      Launch();
    } else if (m_pThrower) {
      m_pThrower->AdvanceObjectAnimation(dt);
    }
  } else if (m_u16Flags & kFlagLaunched) {
    // Until the flight starts the javelin slides on along its axis.
    m_vJavelin = vec3::Add(m_vJavelin, vec3::Scale(m_vAxis, -20.0f * dt));
    PlaceJavelinNode(m_apNodes[0], m_vJavelin);
  }
  AdvanceNode(m_apNodes[0], dt);
  const bool beyond = HandBeyondFoul();
  // The warning shows once, while the verdict waits for step 12 to end and uses that frame's
  // check.
  if (beyond && !(m_u16Flags & kFlagFoulWarned)) {
    m_u16Flags |= kFlagFoulWarned;
    Fire(kListFoul);
    if (CKZqGameManager* manager = GameManager()) manager->HudShowCentreText6(this);
  }
  if (m_s16SubState != 12 || !StepEnds()) {
    if (m_s16SubState == 12 && m_pThrower) m_pThrower->AdvanceObjectAnimation(dt);
    return;
  }
  if (beyond) {
    ClearItems();
    StopBlock(kRunBlock);
    StopBlock(kThrowBlock);
    // StepFoul picks up at step 12, which has just ended, and goes on to step 13.
    m_eState = kFoul;
    return;
  }
  StartFlightOrLand();
}

void CKHkZendraGameJavelin::StartFlightOrLand() {
  const std::uint8_t comment =
      javelin::ThrowCommentary(m_Judging, m_fAngleError, m_fRunSpeed, m_fTarget > 0.0f);
  if (m_fLandingTime > 0.0f) {
    m_vJavelin = m_vPrevious = m_vLaunch;
    m_fFlightTime = 0.0f;
    m_Drift = javelin::Drift{};
    if (m_pCamera) {
      // In flight the eye is tied to the javelin, so easing would let it trail behind.
      m_pCamera->m_u32Flags &= ~kCameraSmoothFlags;
      m_pCamera->m_fFieldOfView = m_Cam.m_fFlightFieldOfView;
    }
    // The course is laid from the same launch values and flight end as the javelin's curve, so
    // SolveLanding must have run.
    m_Course.Place(m_vLaunch, m_vVelocity, m_fGravity, m_vRunDirection, m_fFlightEnd, m_fRingSpacing, m_fLaneWidth);
    Fire(kListFlightStart);
    m_eState = kFlight;
  } else {
    // Starts where a full flight would have handed over, so the landed state finds the same
    // conditions on both paths.
    m_fFlightTime = m_fFlightEnd;
    m_vJavelin = m_vPrevious = javelin::PointAt(m_vLaunch, m_vVelocity, m_fGravity, m_fFlightTime);
    ShowLanding();
    m_fPoints = Weighted(Items());
    m_eState = kLanded;
  }
  if (comment != 0) PlayCommentary(comment);
}

void CKHkZendraGameJavelin::StepFlight(float dt) {
  bool landed = false;
  if (m_fFlightTime >= m_fFlightEnd) {
    // The overshoot of the last frame is dropped, so the landed part starts from the planned
    // moment.
    m_fFlightTime = m_fFlightEnd;
    if (m_pCamera) m_pCamera->m_fFieldOfView = m_fSavedFieldOfView;
    const float beyond = std::max(0.0f, game::Length(vec3::Sub(m_vLanding, m_vRunStart)) - m_fFoulDistance);
    Items()[1] = jump::CutToHundredths(beyond);
    ShowLanding();
    SetFlash(0);
    m_fPoints += Weighted(Items());
    m_eState = kLanded;
    landed = true;
  }
  m_fFlightTime += dt;
  const CKVector3& d = m_vRunDirection;
  CKZqGameManager* manager = GameManager();
  {
    const float right = manager ? manager->GetActionState(kActionRight, m_u8Player) : 0.0f;
    const float left = manager ? manager->GetActionState(kActionLeft, m_u8Player) : 0.0f;
    // Opposite inputs cancel out: 1 on both sides gives 0.
    m_Drift.Step(dt, right - left, CurrentStage(), m_fLaneWidth);
  }
  m_vPrevious = m_vJavelin;
  m_vJavelin = javelin::PointAt(m_vLaunch, m_vVelocity, m_fGravity, m_fFlightTime);
  // The drift is added only to this copy, which is drawn and tested against the rings. The curve,
  // and with it the landing point, stays unchanged.
  CKVector3 shown = m_vJavelin;
  shown.z += m_Drift.m_fDrift * d.x;
  const CKVector3 motion = game::Normalized(vec3::Sub(m_vJavelin, m_vPrevious));
  if (CSGMovable* javelin = AsMovable(m_apNodes[0])) {
    const CKVector3 back = vec3::Scale(motion, -1.0f), up = game::kAxisY;
    // In a frame of no length nothing has moved and there is no direction to face, so the old
    // orientation stays.
    if (game::Length(motion) > 0.0f) javelin->OrientAtRight(&back, &up);
    game::PlaceNode(javelin, shown);
    // The flight camera reads this frame's matrix, not the one last drawn.
    if (CSGLeaf* leaf = AsLeaf(m_apNodes[0])) leaf->RefreshWorldMatrix(true);
  }
  if (!landed) AdvanceNode(m_apNodes[0], dt);
  if (m_Course.Collect(shown, m_fRingRadius)) {
    Items()[5] += 1.0f;
    StartRingHit();
  }
  ShowRings();
  StepFlash(dt);
}

void CKHkZendraGameJavelin::StepLanded(float dt) {
  if (!(m_u16Flags & kFlagLandingShown)) {
    // Continues on the same curve and clock as the flight until the ground is reached; after that
    // the marker figure takes over.
    m_fFlightTime += dt;
    m_vJavelin = javelin::PointAt(m_vLaunch, m_vVelocity, m_fGravity, m_fFlightTime);
    // Played once, when the javelin comes within 1 unit of the ground, slightly ahead of the
    // touch-down.
    if (!(m_u16Flags & kFlagGroundSound) && m_vJavelin.y < m_vRunStart.y + 1.0f) {
      m_u16Flags |= kFlagGroundSound;
      PlaySound(kSoundGround);
    }
    if (m_vJavelin.y <= m_vRunStart.y) {
      m_vJavelin.y = m_vRunStart.y;
      PlaceJavelinNode(m_apNodes[0], m_vJavelin);
      PlayNodeEntry(m_apNodes[0], m_pJavelinSet, 3, false);
      for (std::uint8_t k = 0; k < 3; ++k) PlaceParticles(static_cast<std::uint8_t>(kLandingMarkers + k), m_vJavelin, true);
      m_u8Commentary = javelin::EndCommentary(m_Judging, m_fPoints, m_fTarget, Items()[1]);
      PlayCommentary(m_u8Commentary);
      // Switches this state to its second half and lets the camera start towards its end offset.
      m_u16Flags |= kFlagLandingShown;
      PlayNodeEntry(m_apNodes[1], m_pMarkerSet, 1, true);
      Fire(kListLanded);
      m_u8MarkerState = 1;
    } else {
      PlaceJavelinNode(m_apNodes[0], m_vJavelin);
      AdvanceNode(m_apNodes[0], dt);
    }
    return;
  }
  // Entry 2 follows the impact animation and is started again whenever it ends.
  if (NodeAnimationEnds(m_apNodes[0], dt))
    PlayNodeEntry(m_apNodes[0], m_pJavelinSet, 2, false);
  else
    AdvanceNode(m_apNodes[0], dt);
  StepMarker();
}

// First walks the marker figure to the landing point, then plays its closing animations, whose end
// calls for the result.
void CKHkZendraGameJavelin::StepMarker() {
  CKBase* marker = m_apNodes[1];
  CSGMovable* movable = AsMovable(marker);
  const float dt = m_fFrameLength;
  if (!(m_u16Flags & kFlagMarkerArrived)) {
    const CKVector3* at = movable ? movable->GetWorldPosition() : nullptr;
    const CKVector3 offset = at ? vec3::Sub(*at, m_vLanding) : CKVector3{};
    // Compared as squares: an arrival radius of 0.5 means at most 0.25. A marker without a
    // position counts as arrived, so a missing node cannot hold up the result.
    if (at == nullptr || offset.x * offset.x + offset.y * offset.y + offset.z * offset.z <=
                             m_fMarkerArrival * m_fMarkerArrival) {
      m_u16Flags |= kFlagMarkerArrived;
    } else {
      // ShowLanding put the figure at the landing point plus the offset, so walking against the
      // offset leads straight there. An offset of (3, 0, 4) gives the heading (-0.6, 0, -0.8).
      const CKVector3 heading = vec3::Scale(game::Normalized(m_vMarkerOffset), -1.0f);
      OrientJavelinNode(marker, vec3::Add(*at, vec3::Scale(heading, dt * m_fMarkerSpeed)), heading);
      if (CAnimatedNode* animated = AsAnimated(marker)) {
        // At a walking speed of 5 the animation runs at its natural rate.
        const float step = dt * m_fMarkerSpeed * 0.2f;
        if (CrossesStep(animated->GetAnimationTime(), dt, animated->GetAnimationDuration()))
          PlaySound(kSoundMarkerStep);
        animated->AdvanceAnimationTime(step);
      }
    }
    return;
  }
  if (m_u8MarkerState == 1) {
    PlayNodeEntry(marker, m_pMarkerSet, 2, true);
    m_u8MarkerState = 2;
  } else if (m_u8MarkerState == 2 && NodeAnimationEnds(marker, dt)) {
    PlayNodeEntry(marker, m_pMarkerSet, 3, true);
    m_u8MarkerState = 3;
  } else if (m_u8MarkerState == 3 && NodeAnimationEnds(marker, dt)) {
    // The marker stays in state 3, so this is called again on the following frames until a new
    // attempt or the end.
    ResultStep();
  } else {
    // A display state plays on until it ends: the node's blend driver fades, but nothing else
    // moves the shown side's time.
    AdvanceNode(marker, dt);
  }
}

void CKHkZendraGameJavelin::StepFoul() {
  // The foul steps: from the run (8 still playing, 9 or 10) to 11, then 12 and 13.
  if (m_s16SubState >= 8 && m_s16SubState <= 10) {
    PlayStep(11);
  } else if (m_s16SubState == 11 && StepEnds()) {
    PlayStep(12);
    PlaySound(kSoundRelease);
  } else if (m_s16SubState == 12 && StepEnds()) {
    PlayStep(13, true);
    ClearItems();
    Fire(kListFoul);
    // The camera's foul view is set from the thrower's position, so it moves along with him.
    PlaceThrower(vec3::Add(ThrowerPosition(), vec3::Scale(m_vRunDirection, 1.38f)));
  } else if (m_s16SubState == 13 && StepEnds()) {
    ResultStep();
  } else if (m_s16SubState < 8 || m_s16SubState > 13) {
    PlayStep(11);
  } else if (m_pThrower) {
    m_pThrower->AdvanceObjectAnimation(m_fFrameLength);
  }
}

// Works over two calls: the first logs the throw and may ask for the retry screen, the next one
// keeps the best score and moves on.
void CKHkZendraGameJavelin::ResultStep() {
  if (m_u16Flags & kFlagDone) return;
  CKZqGameManager* manager = GameManager();
  if (!(m_u16Flags & kFlagResultAsked)) {
    m_u16Flags |= kFlagResultAsked;
    PC_LOG(Info, kJavelinLog, "javelin: player %u distance %.2f rings %u score %g", m_u8Player + 1u,
           static_cast<double>(Items()[1]), static_cast<unsigned>(Items()[5]), static_cast<double>(m_fPoints));
    const bool freeEvent = manager && (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition) != 0;
    // With a target the retry screen is requested only after a throw that fell short.
    if (manager && (freeEvent || m_fPoints < m_fTarget)) manager->RequestRetryScreen();
    return;
  }
  const float best = Weighted(m_afBest[m_u8Player]);
  // The row is copied whole, so the kept items all come from one throw.
  if (best < m_fPoints)
    for (std::uint8_t i = 0; i < javelin::kItems; ++i) m_afBest[m_u8Player][i] = Items()[i];
  // The best throw so far is what counts against the target, not just the last one. With a target
  // of 60, throws of 55 and then 62 pass.
  const float value = std::max(best, m_fPoints);
  auto leaveCamera = [this]() {
    if (CKSrvCamera* cameras = CKSrvCamera::Get()) cameras->RemoveRequester(this);
    m_u16Flags &= static_cast<std::uint16_t>(~kFlagCameraActive);
  };
  auto nextAttempt = [this]() {
    if (m_pCamera) m_pCamera->m_u32Flags &= ~kCameraSmoothFlags;
    ResetAttempt();
  };
  if (m_fTarget > 0.0f) {
    if (value >= m_fTarget) {
      Fire(kListOver);
      Fire(kListTarget);
      if (manager) manager->HudShowEventEnd(0);
      leaveCamera();
      m_u16Flags |= kFlagDone;
    } else if (m_u8Attempt >= m_u8Attempts) {
      Fire(kListOver);
      if (manager) manager->HudShowEventEnd(1);
      leaveCamera();
      m_u16Flags |= kFlagDone;
    } else {
      if (manager) manager->HudShowEventEnd(1);
      nextAttempt();
    }
  } else if (m_u8Attempt < m_u8Attempts || (IsSecondHuman() && m_pThrower != m_apHeroes[1])) {
    // Reaching the attempt limit does not end the contest while a second human still has his throw
    // of that round to come.
    nextAttempt();
  } else {
    leaveCamera();
    m_u16Flags |= kFlagDone;
    if (manager) manager->HudShowEventEnd(0);
    Fire(kListOver);
    if (IsSecondHuman()) {
      // Compares the best throw of each player, not their sums or last throws.
      const float first = Weighted(m_afBest[0]), second = Weighted(m_afBest[1]);
      Fire(first > second ? kListFirstBetter : first < second ? kListSecondBetter : kListEqual);
    }
  }
  // A new attempt leaves the flag clear, so the heroes stay attached for it.
  if (m_u16Flags & kFlagDone) EndEvent();
}

void CKHkZendraGameJavelin::EndEvent() {
  for (std::uint32_t p = 0; p < 2; ++p) {
    CKHkHero* hero = m_apHeroes[p];
    // A hero already taken back is no longer attached here and is left as he is.
    if (hero && hero->GetAttachedObject() == this) {
      hero->SetObjectHoldsHero(false, nullptr, nullptr);
      hero->SetObjectSteersHero(false);
      hero->SetObjectDrivesAnimation(false);
      hero->DetachFromObject();
      hero->SetFollowerWaiting(true);
    }
  }
  m_u16Flags &= static_cast<std::uint16_t>(~(kFlagHeld1 | kFlagHeld2 | kFlagRunning));
  if (CKGrpHero* team = HeroTeam()) {
    team->SetTeamOnHold(true);
    team->SetSwitchLock(false);
  }
}

// ---- camera ----

void CKHkZendraGameJavelin::StepCamera(float dt) {
  if (m_pCamera == nullptr) return;
  CKSrvCamera* cameras = CKSrvCamera::Get();
  // Asked for again on any frame in which another camera is current, so the event regains its view
  // after an interruption.
  if (cameras && cameras->m_pCurrentCamera != m_pCamera) {
    cameras->AddRequester(this);
    cameras->RequestCamera(m_pCamera, 0.0f, 0, false);
    if (CKGrpHero* team = HeroTeam()) team->SetFramingLock(true);
  }
  CKCameraBase& camera = *m_pCamera;
  const CKVector3 h = ThrowerPosition();
  const CKVector3& d = m_vRunDirection;
  const CKVector3 lift{0.0f, m_Cam.m_fTargetHeight, 0.0f};
  auto orbit = [&](const CKVector3& centre) {
    CKVector3 arm = vec3::Scale(d, m_Cam.m_fOrbitRadius);
    game::RotateAboutVertical(&arm, m_fYaw * game::kRadiansPerDegree);
    // With no usable arm the eye would sit on its target, so the unturned one is used.
    if (game::IsZero(arm)) arm = vec3::Scale(d, m_Cam.m_fOrbitRadius);
    camera.m_vEye = vec3::Add(centre, arm);
    // The eye's height is absolute, whereas the look-at point is raised from the centre.
    camera.m_vEye.y = m_Cam.m_fHeight;
    camera.m_vLookAt = vec3::Add(centre, lift);
    camera.m_fRoll = 0.0f;
  };
  switch (m_eState) {
    case kWait:
      orbit(m_vRunStart);
      break;
    case kSequence:
      orbit(h);
      m_fYaw -= dt * m_fYawSpeed;
      break;
    case kTakeJavelin:
      camera.m_vEye = m_Cam.m_vRunViewPoint;
      // The tilt is applied as a negative roll and held within 80 degrees: 20 becomes -20, 100
      // becomes -80.
      camera.m_fRoll = std::clamp(-static_cast<float>(m_Cam.m_u8RunViewTilt), -80.0f, 80.0f);
      break;
    case kRunUp: {
      const CKVector3 c = vec3::Add(camera.m_vEye, vec3::Scale(d, dt * m_fRunSpeed));
      const float travelled = game::Length(vec3::Sub(c, m_Cam.m_vRunViewPoint));
      // The eye runs beside the thrower up to the travel limit. A step that would reach it is
      // dropped whole, so the camera stops and the thrower runs on.
      if (travelled < m_fTravelLimit) camera.m_vEye = c;
      // A foul distance of 0 keeps the start look-ahead and a tilt of 0.
      const float share = m_fFoulDistance != 0.0f ? game::Length(vec3::Sub(h, m_vRunStart)) / m_fFoulDistance : 0.0f;
      // Slides from the start value to the foul value with the distance run: with 6 and 2, halfway
      // to the line gives 4.
      const float look = m_Cam.m_fLookAheadStart + (m_Cam.m_fLookAheadFoul - m_Cam.m_fLookAheadStart) * share;
      camera.m_vLookAt = vec3::Add(vec3::Add(h, vec3::Scale(d, look)), lift);
      camera.m_fRoll = javelin::RunTilt(static_cast<float>(m_Cam.m_u8RunViewTilt), m_fFoulDistance,
                                        game::Length(vec3::Sub(camera.m_vEye, m_Cam.m_vRunViewPoint)));
      break;
    }
    case kAim:
      camera.m_vEye = vec3::Add(h, m_Cam.m_vAimOffset);
      camera.m_vLookAt = h;
      camera.m_fRoll = 0.0f;
      break;
    // The view stays as the aim left it.
    case kRelease:
      break;
    case kFlight: {
      CSGMovable* javelin = AsMovable(m_apNodes[0]);
      const CKMatrix* world = javelin ? javelin->GetWorldMatrix() : nullptr;
      const CKVector3& o = m_Cam.m_vFlightOffset;
      if (world) {
        // Takes the node's orientation but the position without drift, so a drifting javelin moves
        // sideways in the picture.
        CKMatrix placed = *world;
        placed.pos = m_vJavelin;
        // The record's axes are turned round to fit the node's: an offset of (1, 2, 3) becomes (2,
        // 3, 1), its first value lying along the node's third axis.
        const CKVector3 local{o.y, o.z, o.x};
        placed.TransformPoints(&camera.m_vEye, &local, 1);
        const CKVector3 third{world->at.x, world->at.y, world->at.z};
        camera.m_vLookAt = vec3::Sub(m_vJavelin, vec3::Scale(third, m_Cam.m_fFlightLookDistance));
      } else {
        camera.m_vEye = vec3::Add(m_vJavelin, o);
        camera.m_vLookAt = m_vJavelin;
      }
      break;
    }
    case kLanded: {
      const CKVector3 end = vec3::Add(m_vLanding, m_Cam.m_vLandingEnd);
      if (!(m_u16Flags & kFlagLandingShown)) {
        camera.m_vEye = vec3::Add(m_vLanding, m_Cam.m_vLandingStart);
      } else {
        const CKVector3 gap = vec3::Sub(camera.m_vEye, end);
        // Each axis within 0.1 of the end counts as arrived; otherwise the eye would travel on
        // along the fixed direction.
        if (!(std::fabs(gap.x) <= 0.1f && std::fabs(gap.y) <= 0.1f && std::fabs(gap.z) <= 0.1f))
          camera.m_vEye = vec3::Add(camera.m_vEye, vec3::Scale(m_vLandingDirection, dt * m_Cam.m_fLandingSpeed));
      }
      const CKVector3* javelin = AsMovable(m_apNodes[0]) ? AsMovable(m_apNodes[0])->GetWorldPosition() : nullptr;
      camera.m_vLookAt = vec3::Add(javelin ? *javelin : m_vJavelin, CKVector3{0.0f, m_Cam.m_fLandingTargetHeight, 0.0f});
      break;
    }
    case kFoul:
      camera.m_vEye = vec3::Add(h, m_Cam.m_vFoulOffset);
      camera.m_vLookAt = vec3::Add(h, lift);
      break;
  }
}

// ---- presentation ----

GfxAnimation* CKHkZendraGameJavelin::ThrowerAnimation(std::uint32_t entry) const {
  // Animation sets belong to heroes, not to player slots.
  const std::uint8_t index = m_au8HeroIndex[m_u8Player];
  return EntryOf(index < kCompetitors ? m_apThrowerSets[index] : nullptr, entry);
}

void CKHkZendraGameJavelin::PlayStep(std::int16_t step, bool second) {
  // Step number and animation entry are the same. The step is entered even when the set lacks the
  // entry; StepEnds then reports its end at once, so the state machine does not hang.
  m_s16SubState = step;
  GfxAnimation* animation = ThrowerAnimation(static_cast<std::uint32_t>(step));
  m_bStepAnimated = animation != nullptr;
  PC_LOG(Debug, kJavelinLog, "javelin: player %u thrower animation %d%s", m_u8Player + 1u, static_cast<int>(step),
         animation != nullptr ? "" : " (none in its set)");
  if (m_pThrower == nullptr || animation == nullptr) return;
  if (second)
    m_pThrower->PlayObjectAnimationB(animation, 0.0f);
  else
    m_pThrower->PlayObjectAnimation(animation, 1, kAnimationBlend, 0.0f);
}

bool CKHkZendraGameJavelin::StepEnds() const {
  // A step without an animation ends at once.
  return !m_bStepAnimated || m_pThrower == nullptr || m_pThrower->AnimationEndsWithin(m_fFrameLength);
}

void CKHkZendraGameJavelin::ShowIcons(std::uint8_t block) {
  RemoveIcons();
  CKInputBlock* input = block < kIconBlocks ? m_apBlocks[block] : nullptr;
  CKSrvFx* effects = CKSrvFx::Get();
  if (input == nullptr || effects == nullptr) return;
  // A tree with more steps than the record's icons takes only as many as the row holds.
  const std::int32_t steps = std::max(input->NextFreeIndex(-1), 0);
  const std::uint32_t count = std::min<std::uint32_t>(
      static_cast<std::uint32_t>(steps), std::min<std::size_t>(m_apIconEffects[block].size(), m_apIconNodes.size()));
  float x = javelin::IconRowStart(m_vIconRow.x, count, m_fIconSpacing);
  // x advances on skipped icons too, so a missing one leaves a gap and the rest keep their places.
  for (std::uint32_t i = 0; i < count; ++i, x += m_fIconSpacing) {
    CKBase* data = m_apIconEffects[block][i];
    if (data == nullptr || !data->IsKindOf(CKInputIconFxData::kTypeId)) continue;
    auto* icon = static_cast<CKInputIconFxData*>(data);
    icon->m_afSize[0] = icon->m_afSize[1] = m_fIconSize;
    icon->m_afAltSize[0] = icon->m_afAltSize[1] = m_fIconSize;
    icon->m_u8Screen = 1;
    CKNodeFx* node = effects->TakeFree(icon, this);
    if (node == nullptr || !node->IsKindOf(CKInputIconNodeFx::kTypeId)) continue;
    auto* iconNode = static_cast<CKInputIconNodeFx*>(node);
    // Kept so that RemoveIcons can give the node back.
    m_apIconNodes[i] = iconNode;
    iconNode->m_pBoundBlock = input;
    iconNode->m_i32ControlIndex = static_cast<std::int32_t>(i);
    iconNode->PlaceAt(x, m_vIconRow.y, m_vIconRow.z);
  }
  m_s8IconBlock = static_cast<std::int8_t>(block);
}

void CKHkZendraGameJavelin::RemoveIcons() {
  for (CKInputIconNodeFx*& node : m_apIconNodes) {
    // Released under the same owner it was taken with; clearing the slot lets the function be
    // called again without effect.
    if (node) node->StopAndRelease(this);
    node = nullptr;
  }
  m_s8IconBlock = -1;
}

void CKHkZendraGameJavelin::ShowPrompt() {
  // The pointer holds a single prompt, so an earlier one goes back before it is overwritten.
  HidePrompt();
  CKSrvFx* effects = CKSrvFx::Get();
  if (effects == nullptr || m_pPromptEffect == nullptr || !m_pPromptEffect->IsKindOf(CKInputIconFxData::kTypeId)) return;
  CKNodeFx* node = effects->TakeFree(static_cast<CKFxData*>(m_pPromptEffect), this);
  if (node == nullptr || !node->IsKindOf(CKInputIconNodeFx::kTypeId)) return;
  m_pPromptNode = static_cast<CKInputIconNodeFx*>(node);
  m_pPromptNode->m_pBoundBlock = m_apBlocks[kThrowBlock];
  m_pPromptNode->PlaceAt(m_vPromptPlace.x, m_vPromptPlace.y, m_vPromptPlace.z);
}

void CKHkZendraGameJavelin::HidePrompt() {
  if (m_pPromptNode) m_pPromptNode->StopAndRelease(this);
  m_pPromptNode = nullptr;
}

void CKHkZendraGameJavelin::ShowDialAndNeedle(bool shown) {
  ShowJavelinNode(m_apNodes[4], shown);
  ShowJavelinNode(m_apNodes[5], shown);
}

void CKHkZendraGameJavelin::PlaceDial(const CKVector3& p) {
  CSGMovable* dial = AsMovable(m_apNodes[4]);
  CSGMovable* needle = AsMovable(m_apNodes[5]);
  const CKVector3& d = m_vRunDirection;
  // Oriented along the run, the three axes scaled.
  CKMatrix m;
  MatrixSetIdentity(&m);
  const CKVector3 at = game::Normalized(d);
  const CKVector3 up = game::kAxisY;
  const CKVector3 right = game::Normalized(vec3::Cross(up, at));
  const float s = m_fDialScale;
  m.right = {right.x * s, right.y * s, right.z * s};
  m.up = {up.x * s, up.y * s, up.z * s};
  m.at = {at.x * s, at.y * s, at.z * s};
  m.type = 0;  // scaled rows: no longer the identity the matrix started as
  const CKVector3 dialAt = vec3::Add(p, CKVector3{0.0f, 0.7f, 0.0f});
  m.pos = dialAt;
  if (dial) dial->SetMatrix(&m);
  if (needle == nullptr) return;
  CKVector3 towardEye = m_pCamera ? game::Normalized(vec3::Sub(m_pCamera->m_vEye, m_pCamera->m_vLookAt)) : CKVector3{};
  // Shifted 0.1 towards the eye so that the needle stands in front of the dial.
  m.pos = vec3::Add(dialAt, vec3::Scale(towardEye, 0.1f));
  // The matrix is set anew on each call, so the rotation below starts from the dial's pose and
  // does not add up over frames.
  needle->SetMatrix(&m);
  const float span = m_fHighAngle - m_fLowAngle;
  // The needle turns through a quarter circle. With limits of 15 and 75 a swing of 75 gives 0
  // degrees, 45 gives -45 and 15 gives -90. Equal limits would divide by zero.
  if (span != 0.0f && !game::IsZero(towardEye))
    needle->Rotate(&towardEye, (m_fHighAngle - m_Swing.m_fAngle) * -90.0f / span);
}

void CKHkZendraGameJavelin::ShowRings() {
  const CKVector3* lists[2] = {m_Course.m_avRings, m_Course.m_avObstacles};
  const std::uint8_t counts[2] = {m_Course.m_u8Rings, m_Course.m_u8Obstacles};
  for (std::uint32_t k = 0; k < 2; ++k) {
    CParticlesNodeFx* node = AsParticles(m_apParticles[k == 0 ? kRings : kObstacles]);
    if (node == nullptr) continue;
    game::PlaceNode(node, m_vJavelin);
    // AddEmitPoint refuses points beyond the 64 a list holds.
    for (std::uint8_t i = 0; i < counts[k]; ++i) {
      // Points are relative to the node, which moves with the javelin, so they are worked out and
      // added again on each flight frame. A ring at x = 50 with the javelin at 48 becomes 2.
      const CKVector3 offset = vec3::Sub(lists[k][i], m_vJavelin);
      if (!node->AddEmitPoint(&offset)) break;
    }
    node->SetFlags(node->GetFlags() | kParticlesEmitting);
    node->SetEmitting(true);
  }
}

void CKHkZendraGameJavelin::ShowLanding() {
  // The marker figure appears at its start offset and walks to the landing point.
  ShowJavelinNode(m_apNodes[1], true);
  OrientJavelinNode(m_apNodes[1], vec3::Add(m_vLanding, m_vMarkerOffset), vec3::Scale(game::Normalized(m_vMarkerOffset), -1.0f));
  PlayNodeEntry(m_apNodes[1], m_pMarkerSet, 0, false);
}

void CKHkZendraGameJavelin::StepFlash(float dt) {
  // Shown before it fades, so a hit in this frame appears at the full 255. The clamp keeps the
  // signed value within the alpha range.
  SetFlash(static_cast<std::uint8_t>(std::clamp<std::int16_t>(m_s16Flash, 0, 255)));
  m_s16Flash = javelin::FadeFlash(m_s16Flash, dt, m_fFlashFadeTime);
}

void CKHkZendraGameJavelin::SetFlash(std::uint8_t alpha) {
  // Also ends a running fade, which would otherwise bring the flash back.
  if (alpha == 0) m_s16Flash = 0;
  game::SetNodeAlpha(m_apNodes[3], alpha, false);
}

void CKHkZendraGameJavelin::PlaceParticles(std::uint8_t index, const CKVector3& at, bool oneShot) {
  CParticlesNodeFx* node = index < kParticles ? AsParticles(m_apParticles[index]) : nullptr;
  if (node == nullptr) return;
  game::PlaceNode(node, at);
  // Undoes the freezing that setup applied to the landing markers.
  node->SetFrozen(false);
  if (oneShot) node->SetFlags(node->GetFlags() | kParticlesOneShot);
  node->SetEmitting(true);
}

void CKHkZendraGameJavelin::StartRingHit() {
  if (CParticlesNodeFx* hit = AsParticles(m_apParticles[kRingHitParticles])) {
    hit->EmitOnce();
  }
  m_s16Flash = 255;
  // This slot holds effect data and not a particle node, so it goes through the effects service.
  CKBase* effect = m_apParticles[kRingHitEffect];
  if (CKSrvFx* effects = CKSrvFx::Get(); effects && effect && effect->IsKindOf(CKFxData::kTypeId))
    effects->RequestFx(static_cast<CKFxData*>(effect), this);
  PlaySound(kSoundRingHit);
}

void CKHkZendraGameJavelin::Fire(std::uint8_t list) {
  if (list < kLists) m_aLists[list].Fire(this);
}

void CKHkZendraGameJavelin::PlaySound(std::uint8_t sound) {
  if (CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr) s->Play(0.0f);
}

void CKHkZendraGameJavelin::StopSound(std::uint8_t sound) {
  if (CKSound* s = m_pSounds ? m_pSounds->GetSound(sound) : nullptr; s && s->IsPlaying()) s->Stop(false);
}

void CKHkZendraGameJavelin::SetTimeScale(float scale) {
  // The scale acts on the game clock, so whatever runs on it slows down with the aim.
  if (CKGameClock* clock = GetGameClock()) clock->SetTimeScale(scale);
}

void CKHkZendraGameJavelin::PlayCommentary(std::uint8_t index) {
  // Index 0 is remembered but starts nothing; IsEndSequenceDone later asks about the remembered
  // index.
  m_u8Commentary = index;
  if (m_pCommentary && index != 0) m_pCommentary->Launch(index);
}

void CKHkZendraGameJavelin::StartBlock(std::uint8_t block) {
  if (CKInputBlock* b = block < kIconBlocks ? m_apBlocks[block] : nullptr) b->Start();
}

void CKHkZendraGameJavelin::StopBlock(std::uint8_t block) {
  if (CKInputBlock* b = block < kIconBlocks ? m_apBlocks[block] : nullptr) b->Stop();
}

bool CKHkZendraGameJavelin::BlockSucceeded(std::uint8_t block) {
  CKInputBlock* b = block < kIconBlocks ? m_apBlocks[block] : nullptr;
  return b && b->HasSucceeded();
}

bool CKHkZendraGameJavelin::BlockHeld(std::uint8_t block) {
  // The throw is the button's state now: a block's success stays latched after the button is up.
  CKInputBlock* b = block < kIconBlocks ? m_apBlocks[block] : nullptr;
  return b && b->IsActionHeld();
}
