/*
 * Runs a melody puzzle played by hitting notes: a round is demonstrated, listened to note by note,
 * played back, then answered with the next melody or an ending. Start arms a run, Update moves it
 * on through RunMelody, and OnNoteHit feeds it hits while it listens. The phase lives in bits of
 * m_u32Flags that RunMelody tests in a fixed order, so a phase must clear its own bit before the
 * next can run. Animation indices kept in m_ai8Anim also steer the phases. The panel, remarks and
 * hero claims are looked up through the game manager, and a missing one is skipped.
 */
#include "game/mechanisms/sound_activator.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/loc_text_accessor.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/explosion.h"
#include "fx/fx_service.h"
#include "fx/input_icon.h"
#include "game/enemies/enemy_group.h"
#include "game/flow/common_game_manager.h"
#include "game/flow/sound_activator_panel.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/bonus_data.h"
#include "game/mechanisms/srv_bonus.h"
#include "input_logic/bind_request.h"
#include "physics/collision/collision_object.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/node_fx.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kActivatorLog = "mechanisms";
constexpr std::uint32_t kActivatorDefaultPanel = 3;
meca::LogNumberCount g_ActivatorLogCount;

// The kind test comes before the cast, so a level run by another sort of manager gives null here,
// and the group and panel lookups built on it then do nothing.
CKZqGameManager* ActivatorGame() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return object && object->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(object) : nullptr;
}

// The level's enemy group (the game manager's first group), or null.
CKGrpZqEnemy* ActivatorEnemyGroup() {
  CKZqGameManager* manager = ActivatorGame();
  CKBase* group = manager ? manager->m_apGroups[0] : nullptr;
  return group && group->IsKindOf(CKGrpZqEnemy::kTypeId) ? static_cast<CKGrpZqEnemy*>(group) : nullptr;
}

CKGrpHero* ActivatorTeam() {
  CKZqGameManager* manager = ActivatorGame();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

}  // namespace

// ---- record ------------------------------------------------------------------------------------------------------

std::int32_t CKHkZqSoundActivator::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  m_LogNumber.Take(g_ActivatorLogCount);
  if (mode != kModeLevel) return 1;
  // The reads are chained with &&, so the first short read stops the rest and leaves ok false.
  // Their order is the record's layout and can't be changed on its own.
  bool ok = stream->ReadObjectRef(&m_pSecondNode) >= 4 && stream->ReadObjectRef(&m_pAnims) >= 4 &&
            stream->ReadObjectRef(&m_pSecondAnims) >= 4 && stream->ReadObjectRef(&m_pCollision) >= 4 &&
            stream->ReadObjectRef(&m_pSounds) >= 4 && stream->ReadObjectRef(&m_pExplosionData) >= 4 &&
            stream->ReadObjectRef(&m_pBonusData) >= 4 && stream->ReadValue(&m_u8MelodyCount) &&
            stream->ReadValue(&m_u8Rounds);
  m_Melodies.clear();
  bool tooLong = false;
  for (std::uint8_t m = 0; ok && m < m_u8MelodyCount; ++m) {
    std::uint8_t length = 0;
    ok = stream->ReadValue(&length);
    // The variant bits and the prompt's symbols hold 32 notes.
    if (ok && length > kMaxNotes) {
      tooLong = true;
      ok = false;
    }
    // A note takes one byte and its time four, so 8 notes need 40 bytes left in the stream.
    // Testing this first keeps a damaged length from being read past the end.
    ok = ok && static_cast<std::int64_t>(length) * 5 <= stream->GetRemaining();
    if (!ok) break;
    Melody melody;
    melody.notes.resize(length);
    melody.times.resize(length);
    for (std::uint8_t& note : melody.notes) ok = ok && stream->ReadValue(&note);
    for (float& time : melody.times) ok = ok && stream->ReadValue(&time);
    m_Melodies.push_back(std::move(melody));
  }
  ok = ok && stream->ReadObjectRef(&m_pRemarks) >= 4 && stream->ReadValue(&m_fListenLimit) &&
       stream->ReadValue(&m_fActivationRadius);
  for (CKEventList& list : m_aEvents) ok = ok && list.Load(stream, mode) == 1;
  ok = ok && stream->ReadObjectRef(&m_pParticles) >= 4 && stream->ReadObjectRef(&m_pIconData) >= 4 &&
       stream->ReadObjectRef(&m_pHintObject) >= 4 && stream->ReadValue(&m_u8StartSpeechFirst) &&
       stream->ReadValue(&m_fSolvedDelay);
  if (!ok) {
    PC_LOG(Error, kActivatorLog, "activator %u: %s at %d", m_LogNumber.Get(),
           tooLong ? "a melody holds more than 32 notes" : "record ends early", stream->Tell());
    // A failed record leaves no melodies and a count of 0, which Start tests, so a half-read
    // activator can't run.
    m_Melodies.clear();
    m_u8MelodyCount = 0;
    return 0;
  }
  if (m_u8MelodyCount == 0) PC_LOG(Warn, kActivatorLog, "activator %u: no melody, it never starts", m_LogNumber.Get());
  return 1;
}

void CKHkZqSoundActivator::Clear() {
  CKHkMeca::Clear();
  m_Melodies.clear();
  m_Melodies.shrink_to_fit();
}

// The running condition is answered here with a getter on this object; other conditions go to the
// base class.
std::int32_t CKHkZqSoundActivator::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (request && request->m_u32ConditionId == kConditionRunning) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkZqSoundActivator::IsRunningCondition));
    return 0;
  }
  return CKHkMeca::BindCondition(request, flag);
}

// ---- small helpers -------------------------------------------------------------------------------------------------

std::uint8_t CKHkZqSoundActivator::GetLength() const {
  // An index past the loaded melodies gives length 0. OnNoteHit then finds the hits already at the
  // length and plays just a hit sound.
  return m_u8Melody < m_Melodies.size() ? static_cast<std::uint8_t>(m_Melodies[m_u8Melody].notes.size()) : 0;
}

// Notes count from 1 and come in groups of four: 1 to 4 give group 0, 5 to 8 give group 1, so note
// 7 gives (7 - 1) / 4 = 1. Note 0 is a rest and has no group.
std::uint8_t CKHkZqSoundActivator::GetNoteGroup(std::uint32_t i) const {
  if (i >= GetLength()) return kNoGroup;
  const std::uint8_t note = m_Melodies[m_u8Melody].notes[i];
  return note == 0 ? kNoGroup : static_cast<std::uint8_t>((note - 1) / 4);
}

// Chooses the panel and the enemy group's slot from the current user: -1 without a user, 1 for a
// user who isn't a leader, else the leader's player slot, with 0 in place of one out of range. The
// answer can change during a run, as m_pUser and its leadership do.
std::int32_t CKHkZqSoundActivator::PromptSlot() const {
  if (m_pUser == nullptr) return -1;
  if (!m_pUser->IsLeader()) return 1;
  const std::uint8_t slot = m_pUser->GetLeaderPlayerSlot();
  return slot < CKZqGameManager::kPlayers ? slot : 0;
}

CKZqInGameSoundActivator* CKHkZqSoundActivator::Panel() const {
  CKZqGameManager* manager = ActivatorGame();
  if (manager == nullptr) return nullptr;
  const std::int32_t slot = PromptSlot();
  if (slot >= 0) return manager->ActivatorPanel(static_cast<std::uint32_t>(slot));
  // Without a user there is no player slot, so the prompt goes to the default panel.
  return KindAs<CKZqInGameSoundActivator>(manager->m_apHudPanels[kActivatorDefaultPanel]);
}

void CKHkZqSoundActivator::ShowPrompt() {
  CKZqInGameSoundActivator* panel = Panel();
  if (panel == nullptr) return;
  OpenPanel(panel);
  panel->ShowSequence();
}

// The panel opens with the first activator that shows on it (before it takes a sequence: the
// opening clears it).
void CKHkZqSoundActivator::OpenPanel(CKZqInGameSoundActivator* panel) {
  if (!panel->IsVisible() && panel->IsClipReady()) {
    panel->Update(1, 0);
    panel->Show();
  }
}

void CKHkZqSoundActivator::HidePrompt() {
  if (CKZqInGameSoundActivator* panel = Panel()) panel->HideSequence();
}

void CKHkZqSoundActivator::SetPromptSequence() {
  // Holds kMaxNotes symbols; the length fits because Load refuses longer melodies.
  std::uint8_t symbols[kMaxNotes] = {};
  const std::uint8_t length = GetLength();
  for (std::uint8_t i = 0; i < length; ++i) symbols[i] = GetNoteGroup(i);
  CKZqInGameSoundActivator* panel = Panel();
  if (panel == nullptr) return;
  OpenPanel(panel);
  panel->SetSequence(symbols, length);
  panel->ShowSequence();
}

void CKHkZqSoundActivator::SetPromptStep(std::uint32_t step) {
  if (CKZqInGameSoundActivator* panel = Panel()) panel->SetSequenceStep(step);
}

bool CKHkZqSoundActivator::IsPromptBusy() {
  CKZqInGameSoundActivator* panel = Panel();
  return panel != nullptr && panel->IsScrolling();
}

// Takes the slot in the enemy group, with slot 0 standing in when there is no user. An activator
// already there has its prompt hidden first, since the two would otherwise show on the same slot.
// Start sets m_pUser before calling this because the slot depends on it.
void CKHkZqSoundActivator::Register() {
  CKGrpZqEnemy* group = ActivatorEnemyGroup();
  if (group == nullptr) return;
  const std::int32_t slot = std::max(PromptSlot(), 0);
  CKHkZqSoundActivator* previous = group->m_apActivators[slot];
  if (previous != nullptr && previous != this) previous->HidePrompt();
  group->SetSoundActivator(static_cast<std::uint32_t>(slot), this);
}

// Searches both slots instead of asking PromptSlot, because the user may have changed since
// Register and the slot with it.
void CKHkZqSoundActivator::Unregister() {
  CKGrpZqEnemy* group = ActivatorEnemyGroup();
  if (group == nullptr) return;
  for (std::uint32_t slot = 0; slot < 2; ++slot)
    if (group->m_apActivators[slot] == this) group->SetSoundActivator(slot, nullptr);
}

CKVector3 CKHkZqSoundActivator::NodePosition() const {
  if (m_pNode == nullptr || !m_pNode->IsKindOf(CSGMovable::kTypeId)) return CKVector3{0.0f, 0.0f, 0.0f};
  auto* node = static_cast<CSGMovable*>(m_pNode);
  node->UpdateWorldMatrix();
  const CKVector3* p = node->GetWorldPosition();
  return p ? *p : CKVector3{0.0f, 0.0f, 0.0f};
}

void CKHkZqSoundActivator::PlaySound(std::int32_t index, const CKVector3* at) {
  // A note of 0 gives index -1: no sound.
  if (index < 0) return;
  m_i32LastSound = index;
  // Counted even when the dictionary has no such sound, so the counters tell what was asked for,
  // not what was heard.
  if (index >= static_cast<std::int32_t>(kSoundStart) && index <= static_cast<std::int32_t>(kSoundFailure))
    ++m_au32Sounds[index - kSoundStart];
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(static_cast<std::uint32_t>(index)) : nullptr;
  if (sound == nullptr) return;
  if (at) sound->SetPosition(*at);
  sound->Play(0.0f);
}

// Turns a note of the current melody into a sound index: note - 1 plain, note + 15 as a variant,
// so note 7 plays sound 6 or 22. The variant bit is the one OnNoteHit stored for that position,
// which makes the play-back repeat the way the hero struck it.
void CKHkZqSoundActivator::PlayNote(std::uint32_t i, const CKVector3* at) {
  if (m_u8Melody >= m_Melodies.size() || i >= m_Melodies[m_u8Melody].notes.size()) return;
  const std::int32_t note = m_Melodies[m_u8Melody].notes[i];
  const bool variant = i < 32 && (m_u32VariantBits & (1u << i)) != 0;
  PlaySound(variant ? note + 15 : note - 1, at);
}

void CKHkZqSoundActivator::Remark(std::int32_t index) {
  if (index < 0) return;
  m_i32LastRemark = index;
  if (m_pRemarks) m_pRemarks->Launch(static_cast<std::uint32_t>(index));
}

bool CKHkZqSoundActivator::RemarkIdle(std::int32_t index) const {
  return m_pRemarks == nullptr || index < 0 || m_pRemarks->IsIdle(static_cast<std::uint32_t>(index));
}

// Hiding freezes the node and switches its collision off together; Update reads the frozen state
// back as hidden.
void CKHkZqSoundActivator::SetShown(bool shown) {
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pNode)->SetFrozen(!shown);
  if (m_pCollision) m_pCollision->SetActive(shown);
}

CAnimatedNode* CKHkZqSoundActivator::AnimNode(bool second) const {
  CKObject* node = second ? m_pSecondNode : m_pNode;
  return node && node->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(node) : nullptr;
}

GfxAnimation* CKHkZqSoundActivator::Anim(bool second, std::uint32_t index) const {
  CKObject* dictionary = second ? m_pSecondAnims : m_pAnims;
  if (dictionary == nullptr || !dictionary->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  return static_cast<CAnimationDictionary*>(dictionary)->GetAnimation(0, index);
}

void CKHkZqSoundActivator::Play(bool second, std::uint32_t index) {
  // The index is stored even when the node or clip is missing. IsPlaying compares this stored
  // index, so the phase logic goes on without any animation.
  m_ai8Anim[second ? 1 : 0] = static_cast<std::int8_t>(index);
  CAnimatedNode* node = AnimNode(second);
  if (GfxAnimation* animation = Anim(second, index); node && animation) node->PlayAnimation(animation, 0.0f);
}

void CKHkZqSoundActivator::BlendTo(bool second, std::uint32_t index, float blend, float start) {
  m_ai8Anim[second ? 1 : 0] = static_cast<std::int8_t>(index);
  CAnimatedNode* node = AnimNode(second);
  if (GfxAnimation* animation = Anim(second, index); node && animation)
    node->BlendToAnimation(animation, 1, blend, std::max(start, 0.0f));
}

// True when a step of dt would reach the end, so callers can switch clips before advancing. A
// missing node or clip counts as ended; otherwise a phase that waits for its animation would never
// finish.
bool CKHkZqSoundActivator::Ends(bool second, float dt) const {
  const CAnimatedNode* node = AnimNode(second);
  if (node == nullptr || node->GetAnimation() == nullptr) return true;
  return node->GetAnimationTime() + dt >= node->GetAnimationDuration();
}

void CKHkZqSoundActivator::Advance(bool second, float dt) {
  if (CAnimatedNode* node = AnimNode(second)) node->AdvanceAnimationTime(dt);
}

bool CKHkZqSoundActivator::IsPlaying(bool second, std::uint32_t index) const {
  return m_ai8Anim[second ? 1 : 0] == static_cast<std::int8_t>(index);
}

void CKHkZqSoundActivator::ReleaseIcon() {
  if (m_pIcon) m_pIcon->StopAndRelease(this);
  m_pIcon = nullptr;
}

// ---- messages ------------------------------------------------------------------------------------------------------

std::int32_t CKHkZqSoundActivator::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgUse: {
      auto* object = static_cast<CKBase*>(payload);
      if (object && object->IsKindOf(CKHkHero::kTypeId)) {
        auto* hero = static_cast<CKHkHero*>(object);
        // The player must be set before Start, which picks the start remark from it. Team indices
        // are folded onto two players: index 3 gives player 1.
        m_u8Player = static_cast<std::uint8_t>(hero->GetTeamIndex() % 2);
        Start(nullptr, hero);
      } else {
        m_u8Player = kNoPlayer;
        Start(nullptr, nullptr);
      }
      return 0;
    }
    case kMsgStart:
      m_u8Player = kNoPlayer;
      Start(nullptr, nullptr);
      return 0;
    case kMsgHint: {
      auto* query = static_cast<IKCommonGameManager::ClaimPromptQuery*>(payload);
      if (query == nullptr) return 0;
      CKLocText* text = nullptr;
      if (m_pHintObject && m_pHintObject->IsKindOf(CKLocTextAccessor::kTypeId)) {
        auto* hint = static_cast<CKLocTextAccessor*>(m_pHintObject);
        // With several texts, entry 1 is the one for a running activator and entry 0 for a resting
        // one; with none, the single text is used.
        text = hint->GetTextCount() > 0 ? hint->GetEntryOrSingle(IsRunning() ? 1 : 0) : hint->GetSingleText();
      }
      query->m_pText = text;
      query->m_i32Text = text != nullptr ? 1 : 0;
      return 0;
    }
    // The level's commands run on into each other, in this order.
    case kMsgStop:
      // A running activator is not finished at once: the success ending is set with no rounds
      // left, so RunMelody calls Finish when animation 4 has played out. Otherwise Finish runs
      // right here.
      if (IsRunning() && (m_u32Flags & kSuccessEnding) == 0) {
        m_u32Flags &= ~(kStartAnimation | kRestartRequested | kDemonstration | kPlayback | kEnding);
        m_u32Flags |= kSuccessEnding;
        m_u8RoundsLeft = 0;
        BlendTo(false, 4, 0.05f, 0.0f);
        Play(true, 3);
      } else {
        Finish();
      }
      [[fallthrough]];
    case kMsgSolve:
      SetShown(false);
      m_u32Flags |= kSolved;
      ReleaseIcon();
      [[fallthrough]];
    case kMsgRestart:
      // While running, Start merely asks for a restart. The next case then zeroes the listen time,
      // but for a restart taken up while listening ResetPhrase fills it again before StepListening
      // tests it, so the run goes on.
      if (IsRunning()) Start(m_pMusicalFight, m_pUser);
      [[fallthrough]];
    case kMsgGiveUp:
      // Without a pending restart, the time of 0 makes StepListening end the run with the failure
      // sound once it gets to its test.
      if (IsRunning()) m_fListenTime = 0.0f;
      [[fallthrough]];
    case kMsgSpeech:
      // Start held this remark back, and RunMelody keeps the start animation waiting until the bit
      // is cleared here.
      if (m_u32Flags & kStartSpeechPending) {
        if (m_u8Player < 2) Remark(2 * m_u8MelodyCount + m_u8Player);
        m_u32Flags &= ~kStartSpeechPending;
      }
      return 0;
    default:
      return CKHkMeca::HandleMessage(messageId, payload);
  }
}

// ---- life ----------------------------------------------------------------------------------------------------------

void CKHkZqSoundActivator::OnStart() {
  // The rounds are filled here and not in OnRestart, so a restart keeps the rounds already won.
  m_u8RoundsLeft = m_u8Rounds;
  m_u8Melody = 0;
  m_pIcon = nullptr;
  m_pUser = nullptr;
  OnRestart();
}

void CKHkZqSoundActivator::OnRestart() {
  m_u32Flags &= ~(kRunning | 0xFC0u);
  m_u8Hits = 0;
  m_fListenTime = 0.0f;
  m_u8Melody = 0;
  m_fSolvedTimer = -1.0f;
  m_pUser = nullptr;
  m_u8Player = kNoPlayer;
  // With the owner off, the state is still reset, but nodes, collision and particles are left as
  // they are.
  if (m_u32Flags & kLifeOwnerOff) return;
  SetShown(true);
  Play(false, 0);
  Play(true, 0);
  if (m_pParticles && m_pParticles->IsKindOf(CParticlesNodeFx::kTypeId))
    static_cast<CParticlesNodeFx*>(m_pParticles)->SetEmitting((m_u32Flags & kSolved) != 0);
}

void CKHkZqSoundActivator::Activate() {
  CKHkMeca::Activate();
  Play(false, 0);
  Play(true, 0);
  SetShown(true);
  if (m_pParticles && m_pParticles->IsKindOf(CParticlesNodeFx::kTypeId))
    static_cast<CParticlesNodeFx*>(m_pParticles)->SetEmitting((m_u32Flags & kSolved) != 0);
  m_fSolvedTimer = -1.0f;
}

void CKHkZqSoundActivator::Deactivate() {
  CKHkMeca::Deactivate();
  SetShown(true);
  ReleaseIcon();
  if (IsRunning()) HidePrompt();
}

// ---- start and phrases ---------------------------------------------------------------------------------------------

void CKHkZqSoundActivator::Start(IKZqSoundActivatorOwner* musicalFight, CKHkHero* user) {
  // The new user and fight are taken even when the activator is already running. m_pUser must be
  // in place before Register, and it also decides who may hit notes.
  m_pUser = user;
  m_pMusicalFight = musicalFight;
  if (m_u8MelodyCount == 0 || m_Melodies.empty()) return;  // logged at load
  if (m_u8Melody >= m_Melodies.size()) m_u8Melody = 0;
  // A second start during a run becomes a restart request that StepListening carries out. During
  // the start animation or the demonstration it is ignored, since the phrase is still to come.
  if (IsRunning()) {
    if ((m_u32Flags & (kDemonstration | kStartAnimation)) == 0) {
      m_fListenTime = m_fListenLimit;
      m_u32Flags |= kRestartRequested;
    }
    return;
  }
  Register();
  m_u32Flags |= kRunning | kStartAnimation;
  // This clear follows the set above, so kRunning and kStartAnimation must stay outside the mask
  // or the start would be undone.
  m_u32Flags &= ~0x3F80u;  // bits 7 to 13
  m_u32Flags = m_u8StartSpeechFirst ? (m_u32Flags | kStartSpeechPending) : (m_u32Flags & ~kStartSpeechPending);
  Play(false, 1);
  Play(true, 1);
  // Remarks are laid out as two per melody, then two start remarks, then two for wrong notes. With
  // 3 melodies the start remarks are 6 and 7 and the wrong-note ones 8 and 9, one per player. A
  // start without a known player says nothing.
  if (!m_u8StartSpeechFirst && m_u8Player < 2) Remark(2 * m_u8MelodyCount + m_u8Player);
  m_fListenTime = m_fListenLimit;
  m_u8Hits = 0;
  m_aEvents[kEventStarted].Fire(this);
  PlaySound(kSoundStart, nullptr);
  PC_LOG(Debug, kActivatorLog, "activator %u: started, melody %u", m_LogNumber.Get(), m_u8Melody);
  // In a fight the start animation is skipped and the demonstration begins at once, without the
  // looping demonstration sound.
  if (musicalFight) {
    ResetPhrase();
    m_u32Flags = (m_u32Flags & ~kStartAnimation) | kDemonstration;
    Remark(2 * m_u8Melody);
  }
}

// Begins the current phrase anew: no hits, full listen time, no variant bits. It reads
// kRestartRequested to choose the blended restart animations, so a caller must clear that bit
// after this call, not before.
void CKHkZqSoundActivator::ResetPhrase() {
  m_u8Hits = 0;
  m_fListenTime = m_fListenLimit;
  m_u32VariantBits = 0;
  if (m_u32Flags & kRestartRequested) {
    BlendTo(false, 7, 0.05f, 0.0f);
    BlendTo(true, 5, 0.05f, 0.0f);
  } else {
    Play(false, 3);
    Play(true, 2);
  }
}

void CKHkZqSoundActivator::EnterEnding() {
  m_u32Flags |= kEnding;
  Play(false, 6);
  const CAnimatedNode* second = AnimNode(true);
  // The second node is run backwards during the ending: it starts just short of its current clip's
  // duration, and RunMelody advances it by -dt. BlendTo raises a negative start to 0.
  const float start = second && second->GetAnimation() ? second->GetAnimationDuration() - 0.01f : 0.0f;
  BlendTo(true, 1, 0.3f, start);
}

// ---- update --------------------------------------------------------------------------------------------------------

void CKHkZqSoundActivator::Update(CKClock* frame) {
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  // Counted before the hidden test below, because Finish hides the node and the reward would
  // otherwise never come without a user. Finish arms the timer; -1 means idle, and a delay of 0 or
  // less fires nothing.
  if (m_fSolvedTimer > 0.0f) {
    m_fSolvedTimer -= dt;
    if (m_fSolvedTimer <= 0.0f) m_aEvents[kEventReward].Fire(this);
  }
  const bool hidden = m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId) && static_cast<CSGLeaf*>(m_pNode)->IsFrozen();
  if (m_pUser == nullptr && hidden) return;
  FindNearbyHero();
  if (IsRunning()) RunMelody(frame, dt);
}

// Claims the first leader in range, not the nearest, and keeps the input icon on the node while
// one is there. During demonstration and play-back it returns at once, so the icon stays as it
// was.
void CKHkZqSoundActivator::FindNearbyHero() {
  if (m_u32Flags & (kDemonstration | kPlayback)) return;
  CKGrpHero* team = ActivatorTeam();
  CKHkHero* found = nullptr;
  if (team && m_pNode) {
    const CKVector3 at = NodePosition();
    CKHkHero** leaders = team->GetLeaders();
    for (std::uint32_t k = 0; leaders && leaders[k] && k < 8; ++k) {
      const CKVector3* p = leaders[k]->GetPosition();
      if (p == nullptr) continue;
      const float dx = p->x - at.x, dy = p->y - at.y, dz = p->z - at.z;
      // Compares squared lengths, which saves a square root: a radius of 3 passes squared
      // distances up to 9.
      if (dx * dx + dy * dy + dz * dz > m_fActivationRadius * m_fActivationRadius) continue;
      found = leaders[k];
      break;
    }
  }
  if (found == nullptr) {
    ReleaseIcon();
    return;
  }
  if (CKZqGameManager* manager = ActivatorGame())
    static_cast<IKCommonGameManager*>(manager)->ClaimHero(this, 3, found->GetLeaderPlayerSlot());
  if (m_pIcon == nullptr && m_pIconData && m_pIconData->IsKindOf(CKFxData::kTypeId))
    if (CKSrvFx* fx = CKSrvFx::Get()) {
      CKNodeFx* icon = fx->TakeFree(static_cast<CKFxData*>(m_pIconData), this);
      // An effect of another kind is given back at once, because the placing below casts to the
      // icon type.
      if (icon && !icon->IsKindOf(CKInputIconNodeFx::kTypeId)) {
        icon->StopAndRelease(this);
        icon = nullptr;
      }
      m_pIcon = icon;
    }
  if (m_pIcon && m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
    if (const CKMatrix* world = static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix())
      static_cast<CKInputIconNodeFx*>(m_pIcon)->PlaceAtMatrix(*world);
}

// Steps a running activator by one update. The phases are tested as start animation, ending,
// demonstration, play-back, success ending, and listening when none of them is set. Each earlier
// one returns, so its order is its priority.
void CKHkZqSoundActivator::RunMelody(CKClock* frame, float dt) {
  (void)frame;
  if (m_u32Flags & kStartAnimation) {
    if (m_u32Flags & kStartSpeechPending) return;
    if (Ends(false, dt)) {
      ResetPhrase();
      m_u32Flags = (m_u32Flags & ~kStartAnimation) | kDemonstration;
      Remark(2 * m_u8Melody);
      PlaySound(kSoundDemonstration, nullptr);
      // The loop is stopped by the demonstration phase below when listening begins.
      if (CKSound* loop = m_pSounds ? m_pSounds->GetSound(kSoundDemonstration) : nullptr) loop->SetLoop(true);
    } else {
      Advance(false, dt);
      Advance(true, dt);
    }
    return;
  }
  if (m_u32Flags & kEnding) {
    if (Ends(false, dt)) {
      m_u32Flags &= ~(kRunning | 0xFC0u);
      m_u8Hits = 0;
      m_fListenTime = 0.0f;
      m_u8Melody = 0;
      Play(false, 0);
      Play(true, 0);
      m_aEvents[kEventRest].Fire(this);
    } else {
      Advance(false, dt);
      Advance(true, -dt);
    }
    return;
  }
  if (IsPlaying(true, 1) && Ends(true, dt))
    Play(true, 2);
  else
    Advance(true, dt);
  if (m_u32Flags & kDemonstration) {
    Advance(false, dt);
    // The demonstration lasts as long as the melody's remark. Without remarks RemarkIdle is true
    // at once, so it ends on its first update.
    if (RemarkIdle(2 * m_u8Melody)) {
      SetPromptSequence();
      m_u32Flags &= ~kDemonstration;
      PC_LOG(Debug, kActivatorLog, "activator %u: listening", m_LogNumber.Get());
      if (CKSound* loop = m_pSounds ? m_pSounds->GetSound(kSoundDemonstration) : nullptr) loop->Stop(false);
    }
    return;
  }
  if (m_u32Flags & kPlayback) {
    Advance(false, dt);
    // The play-back clock stands still while the panel scrolls, which keeps the notes in step with
    // the symbols.
    if (IsPromptBusy()) return;
    const CKVector3 at = NodePosition();
    // The play-back clock starts at -1: the first note sounds on the update that crosses 0.
    if (m_fPlaybackTime >= -dt && m_fPlaybackTime < 0.0f && m_u8PlaybackNote == 0) PlayNote(0, &at);
    m_fPlaybackTime += dt;
    const std::uint8_t length = GetLength();
    // After the last note the phase waits for the success remark to end before it starts the
    // success animations.
    if (m_u8PlaybackNote >= length) {
      if (RemarkIdle(2 * m_u8Melody + 1)) {
        m_u32Flags = (m_u32Flags & ~kPlayback) | kSuccessEnding;
        BlendTo(false, m_u8RoundsLeft == 0 ? 4 : 5, 0.05f, 0.0f);
        Play(true, m_u8RoundsLeft == 0 ? 3 : 4);
      }
    } else if (m_fPlaybackTime >= m_Melodies[m_u8Melody].times[m_u8PlaybackNote]) {
      // A time is how long its note lasts before the next one. With times 0.5 and 0.3, note 1
      // sounds 0.5 after note 0, and the success remark follows 0.3 later. The clock restarts from
      // 0, so any overshoot of the step is dropped.
      m_fPlaybackTime = 0.0f;
      ++m_u8PlaybackNote;
      if (m_u8PlaybackNote >= length) {
        Remark(2 * m_u8Melody + 1);
        HidePrompt();
      } else {
        PlayNote(m_u8PlaybackNote, &at);
        SetPromptStep(m_u8PlaybackNote);
      }
    }
    return;
  }
  if (m_u32Flags & kSuccessEnding) {
    if (!Ends(false, dt)) {
      Advance(false, dt);
      return;
    }
    m_u32Flags &= ~kSuccessEnding;
    // Three outcomes: no rounds left solves the activator, a replay of a solved one gives the
    // bonus, and otherwise the next melody is demonstrated.
    if (m_u8RoundsLeft == 0) {
      Finish();
      Unregister();
      HidePrompt();
    } else if (m_u32Flags & kSolved) {
      if (m_pBonusData && m_pBonusData->IsKindOf(CKBonusData::kTypeId))
        if (CKSrvTimedQueue* queue = CKSrvTimedQueue::Get()) {
          const CKVector3 at = NodePosition();
          // The bonus starts 4 above the node and aims 2 ahead of it: facing (0, 0, 1), it goes
          // from (x, y + 4, z) towards (x, y + 4, z + 2).
          const CKVector3 origin{at.x, at.y + 4.0f, at.z};
          CKVector3 forward{0.0f, 0.0f, 1.0f};
          if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
            if (const CKMatrix* m = static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix())
              forward = CKVector3{m->at.x, m->at.y, m->at.z};
          queue->QueueBonusData(static_cast<CKBonusData*>(m_pBonusData), origin, forward,
                                CKVector3{origin.x + 2.0f * forward.x, origin.y + 2.0f * forward.y,
                                          origin.z + 2.0f * forward.z});
        }
      PC_LOG(Debug, kActivatorLog, "activator %u: reward given", m_LogNumber.Get());
      m_aEvents[kEventReward].Fire(this);
      Unregister();
      HidePrompt();
      EnterEnding();
    } else {
      // Wraps round, so with 2 melodies the rounds use 0, 1, 0 and so on. Start's check for an
      // empty melody list keeps the divisor from being 0.
      m_u8Melody = static_cast<std::uint8_t>((m_u8Melody + 1) % m_u8MelodyCount);
      ResetPhrase();
      m_u32Flags |= kDemonstration;
      Remark(2 * m_u8Melody);
    }
    return;
  }
  StepListening(dt);
}

// The listening phase: releases the note lock, shows the progress on the second node, lets the
// strike animation end, then handles a restart and the listen time. Those last two wait while
// animation 3 or 7 is playing.
void CKHkZqSoundActivator::StepListening(float dt) {
  if (m_u32Flags & kNoteLock) {
    // The lock holds until the hitter's strike has played out (at once without a hitter).
    if (m_pHitter == nullptr || m_pHitter->AnimationEndsWithin(dt)) {
      m_u32Flags &= ~kNoteLock;
      if (m_u32Flags & kRecovery) {
        m_u32Flags &= ~kRecovery;
        WrongNoteRecovery();
      }
    }
  }
  if (!IsPlaying(true, 5)) {
    if (CAnimatedNode* second = AnimNode(true); second && second->GetAnimation() && GetLength() > 0) {
      // The second node's clip serves as a progress gauge: 2 hits of 4 in a clip of length 2 aim
      // at time 1. RunMelody has already advanced it by dt this update, so at the target the -dt
      // limit takes that step back and the gauge stands still.
      const float target = static_cast<float>(m_u8Hits) / static_cast<float>(GetLength()) *
                           second->GetAnimationDuration();
      const float now = second->GetAnimationTime();
      second->SetAnimationTime(now + std::clamp(target - now, -dt, dt));
    }
  } else if (Ends(true, dt)) {
    Play(true, 2);
  }
  if (IsPlaying(false, 3) || IsPlaying(false, 7)) {
    if (Ends(false, dt))
      Play(false, 2);
    else
      Advance(false, dt);
    return;
  }
  if (m_u32Flags & kRestartRequested) {
    // ResetPhrase must see the request bit to choose the restart animations, so the bit is cleared
    // after it.
    ResetPhrase();
    m_u32Flags &= ~kRestartRequested;
    m_aEvents[kEventRestarted].Fire(this);
    ShowPrompt();
  } else {
    Advance(false, dt);
  }
  if (m_fListenTime <= 0.0f) {
    PlaySound(kSoundFailure, nullptr);
    Unregister();
    HidePrompt();
    EnterEnding();
    PC_LOG(Debug, kActivatorLog, "activator %u: gave up", m_LogNumber.Get());
  }
}

// ---- notes ---------------------------------------------------------------------------------------------------------

void CKHkZqSoundActivator::OnNoteHit(std::uint32_t note, bool variant, const CKVector3& position, CKObject* hitter) {
  if (hitter == nullptr || !hitter->IsKindOf(CKHkHero::kTypeId)) return;
  auto* hero = static_cast<CKHkHero*>(hitter);
  // With a user, nobody else's hits count; without one, any leader may play.
  if (m_pUser == nullptr ? !hero->IsLeader() : hero != m_pUser) return;
  m_u8Player = static_cast<std::uint8_t>(hero->GetTeamIndex() % 2);
  m_pHitter = hero;
  const std::uint8_t length = GetLength();
  // A hit sound: note x 4 + r + 16 (16 less without the variant), r from bits 13 to 15.
  auto hitSound = [&]() {
    const std::int32_t r = (RandomInt() >> 13) & 7;
    PlaySound(static_cast<std::int32_t>(note) * 4 + r + (variant ? 16 : 0), &position);
  };
  // Outside listening, a hit still makes its sound but changes neither the hits nor the prompt.
  if (!IsRunning() || (m_u32Flags & (kStartAnimation | kDemonstration | kPlayback)) || m_u8Hits >= length) {
    hitSound();
    return;
  }
  if (note == GetNoteGroup(m_u8Hits)) {
    PlaySound(kSoundRight, &position);
    // Remembers how this position was struck for PlayNote. The limit keeps the shift within the 32
    // bits.
    if (m_u8Hits < 32)
      m_u32VariantBits = variant ? (m_u32VariantBits | (1u << m_u8Hits)) : (m_u32VariantBits & ~(1u << m_u8Hits));
    ++m_u8Hits;
    PC_LOG(Debug, kActivatorLog, "activator %u: melody %u hits %u", m_LogNumber.Get(), m_u8Melody, m_u8Hits);
    if (m_pMusicalFight) m_pMusicalFight->OnCorrectNote(this);
    if (m_u8Hits < length) {
      SetPromptStep(m_u8Hits);
      if (!IsPlaying(false, 3)) Play(false, 3);
      // A right note drops a recovery still pending, so a wrong note put right before the strike
      // ends costs nothing.
      m_u32Flags = (m_u32Flags | kNoteLock) & ~kRecovery;
    } else {
      m_u32Flags |= kPlayback;
      m_aEvents[kEventReproduced].Fire(this);
      if (m_pMusicalFight) m_pMusicalFight->OnSequenceComplete(this);
      ShowPrompt();
      m_fPlaybackTime = -1.0f;
      m_u8PlaybackNote = 0;
      // A solved activator gets 1, which leads RunMelody to the bonus instead of a second Finish.
      // Otherwise a round is taken off, stopping at 0: with 3 rounds, the third success leaves 0
      // and solves it.
      m_u8RoundsLeft = (m_u32Flags & kSolved) ? 1 : static_cast<std::uint8_t>(m_u8RoundsLeft > 0 ? m_u8RoundsLeft - 1 : 0);
      if (!IsPlaying(false, 3)) Play(false, 3);
    }
    // The hit was already counted, so the note just played is one back. Its variant bit is set by
    // now and picks the right sound.
    PlayNote(m_u8Hits - 1u, &position);
    return;
  }
  if (m_u32Flags & kNoteLock) return;  // one wrong sound for a run of wrong notes
  m_u32Flags |= kNoteLock | kRecovery;
  PlaySound(kSoundWrong, &position);
  ++m_u32WrongSounds;
  hitSound();
}

// Runs once the wrong strike has played out. In a fight the hero loses m_u8Penalty hits, stopping
// at 0: with a penalty of 2, 5 hits become 3 and 1 becomes 0. Without a fight the phrase starts
// over.
void CKHkZqSoundActivator::WrongNoteRecovery() {
  if (m_pMusicalFight) {
    m_u8Hits = m_u8Hits > m_u8Penalty ? static_cast<std::uint8_t>(m_u8Hits - m_u8Penalty) : 0;
    SetPromptStep(m_u8Hits);
  } else {
    ResetPhrase();
    ShowPrompt();
  }
  if (m_u8Player < 2) Remark(2 * m_u8MelodyCount + m_u8Player + 2);
  if (m_pMusicalFight) m_pMusicalFight->OnWrongNote(this);
}

// Marks the activator solved, with an unrotated explosion at the node, and hides it. kRunning is
// left set; the callers deal with the prompt and the registration.
void CKHkZqSoundActivator::Finish() {
  if (m_pExplosionData && m_pExplosionData->IsKindOf(CKExplosionFxData::kTypeId)) {
    CKMatrix at{};
    at.right = GfxV3d{1.0f, 0.0f, 0.0f};
    at.up = GfxV3d{0.0f, 1.0f, 0.0f};
    at.at = GfxV3d{0.0f, 0.0f, 1.0f};
    const CKVector3 p = NodePosition();
    at.pos = GfxV3d{p.x, p.y, p.z};
    static_cast<CKExplosionFxData*>(m_pExplosionData)->DetonateAt(at);
  }
  m_fSolvedTimer = m_fSolvedDelay;
  SetShown(false);
  m_u32Flags |= kSolved;
  ReleaseIcon();
  PlaySound(kSoundSolved, nullptr);
  PC_LOG(Debug, kActivatorLog, "activator %u: solved", m_LogNumber.Get());
}
