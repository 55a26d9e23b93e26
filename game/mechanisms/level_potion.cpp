/*
 * Runs a timed potion for hero 0 as a chain of timers and effect flags. ActivatePotion starts the
 * effects, and Update then drives them through UpdateActive until the duration is over and End
 * switches them off. The aura grows, hands over to the drinking animation and the hero particles,
 * shrinks again and starts the flashes; the first flash sets off the shock sphere, and after the
 * second the loop of node A and its sound resumes. m_u32EffectFlags holds the stages that are
 * running, so a new stage must set and clear its bits there.
 */
#include "game/mechanisms/level_potion.h"

#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "camera/quake_camera_launcher.h"
#include "core/game/game_manager.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "game/common/game_utils.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/weather_center.h"
#include "gfx/world/particles/particle_standard.h"
#include "input_logic/bind_request.h"
#include "input_logic/input.h"
#include "input_logic/vibration.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kPotionLog = "meca";
constexpr float kPotionRandomMax = 32767.0f;
constexpr std::uint8_t kPotionHeroTeamGroup = 1;
constexpr std::uint8_t kPotionLevelGroup = 4;
constexpr std::uint8_t kPotionHeadHotSpot = 4;
constexpr std::uint32_t kPotionAttachKind = 1;
constexpr float kPotionFlashHeight = 0.8f;
constexpr float kPotionShockStartRadius = 0.05f;
// Floor for the radius written to the collision sphere, so that it never reaches 0 or less.
constexpr float kPotionShockMinRadius = 0.001f;
// The aura curves only creep up to their end values, so a stage counts as finished once it is this
// close.
constexpr float kPotionAuraNear = 0.02f;
// Node flags the potion sets on its particle nodes when it shows them.
constexpr std::uint32_t kPotionNodeBit9 = 1u << 9, kPotionNodeBit10 = 1u << 10;
constexpr std::uint32_t kPotionSkyPlane = 4;
const CKVector3 kPotionOrigin{0.0f, 0.0f, 0.0f};

CKGameManager* PotionGameManager() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return object && object->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(object) : nullptr;
}

CKZqGameManager* PotionZqGameManager() {
  CKGameManager* manager = PotionGameManager();
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

// Null without a game manager or hero team. It is looked up afresh at each use, so no hero pointer
// is kept between frames.
CKHkHero* PotionHero() {
  CKGameManager* manager = PotionGameManager();
  CKBase* team = manager ? manager->m_apGroups[kPotionHeroTeamGroup] : nullptr;
  if (team == nullptr || !team->IsKindOf(CKGrpHero::kTypeId)) return nullptr;
  return static_cast<CKGrpHero*>(team)->GetHero(0);
}

CKGrpHero* PotionHeroTeam() {
  CKGameManager* manager = PotionGameManager();
  CKBase* team = manager ? manager->m_apGroups[kPotionHeroTeamGroup] : nullptr;
  return team && team->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(team) : nullptr;
}

CKHkWeatherCenter* PotionWeatherCenter() {
  CKGameManager* manager = PotionGameManager();
  return manager ? FindWeatherCenter(manager->m_apGroups[kPotionLevelGroup]) : nullptr;
}

CSGMovable* PotionHeroNode(const CKHkHero* hero) {
  CKObject* node = hero ? hero->m_pNode : nullptr;
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

bool PotionHeroPosition(const CKHkHero* hero, CKVector3* out) {
  const CSGMovable* node = PotionHeroNode(hero);
  const CKVector3* p = node ? node->GetWorldPosition() : nullptr;
  // On failure out keeps its old value, so callers have to test the result before using it.
  if (p == nullptr) return false;
  *out = *p;
  return true;
}

bool PotionHeroHead(const CKHkHero* hero, CKVector3* out) {
  // Falls back to the node's position when the hot spot cannot be had.
  return hero && (hero->HotSpotPosition(kPotionHeadHotSpot, out) || PotionHeroPosition(hero, out));
}

CKVector3 PotionRaised(const CKVector3& p, float height) { return CKVector3{p.x, p.y + height, p.z}; }

void PotionPlaceAboveHero(CSGMovable* node, const CKHkHero* hero, float height) {
  CKVector3 p{};
  // Without a node or a hero position nothing moves, and the node stays where it was last placed.
  if (node && PotionHeroPosition(hero, &p)) game::PlaceNode(node, PotionRaised(p, height));
}

void PotionShowParticles(CParticlesNodeFx* node, std::uint32_t bits, bool on) {
  if (node == nullptr) return;
  // Only the given bits change. With bits 0 the flags stay as they are and just the emission is
  // switched.
  node->SetFlags(on ? (node->GetFlags() | bits) : (node->GetFlags() & ~bits));
  node->SetEmitting(on);
}

// The distance along `direction` from `point` to the camera's sky plane (frustum plane 4); 0
// without a camera or for a value that is not finite or negative.
float PotionSkyDistance(const CKVector3& point, const CKVector3& direction) {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvCamera : nullptr;
  if (service == nullptr || !service->IsKindOf(CKSrvCamera::kTypeId)) return 0.0f;
  const auto* camera = static_cast<CKSrvCamera*>(service);
  game::CKPlaneEquation plane;
  plane.m_Normal = camera->m_aFrustumNormals[kPotionSkyPlane];
  plane.m_fW = camera->m_afFrustumDistances[kPotionSkyPlane];
  const float d = game::RayPlaneDistance(plane, point, direction);
  // A NaN would fail the comparison anyway; the isfinite test is what keeps infinity out of the
  // arc's length.
  return std::isfinite(d) && d > 0.0f ? d : 0.0f;
}

}  // namespace

// ---- record --------------------------------------------------------------------------------

void CKGrpZqLevelPotion::ReleaseData() {
  // The child and member links are dropped without touching the objects behind them, and the
  // effect nodes further down are likewise only forgotten, not stopped.
  m_pFirstChild = nullptr;
  m_pMembers = nullptr;
  m_EndFlash.ReleaseData();
  m_StartFlash.ReleaseData();
  m_ArcData.ReleaseData();
  m_Distortion.ReleaseData();
  m_EndEvents.Clear();
  m_pArc = nullptr;
  m_pEndFlashNode = nullptr;
  m_pDistortionNode = nullptr;
}

std::int32_t CKGrpZqLevelPotion::Load(CKStream* stream, std::uint32_t mode) {
  // Cleared before anything is read, so a load switches the potion off without going through End
  // and without firing the end events.
  m_u8State = static_cast<std::uint8_t>(m_u8State & ~kStateActive);
  if (CKHookGroup::Load(stream, mode) != 1) return 0;
  // In the other modes the record ends with the hook group's part.
  if (mode != kModeLevel) return 1;
  const auto f = [&](float* v) { return stream->ReadValue(v); };
  // The order of these reads is the layout of the record. Each step is tied to ok, so the first
  // failure stops the rest; Save has to write the same order from the duration on.
  bool ok = f(&m_fGuardTime) && f(&m_fWarningTime) && m_EndEvents.Load(stream, mode) == 1 && f(&m_fDuration);
  ok = ok && stream->ReadObjectRef(&m_pNodeA) >= 4 && stream->ReadObjectRef(&m_pAuraNode) >= 4 &&
       stream->ReadObjectRef(&m_pCameraShake) >= 4;
  ok = ok && m_EndFlash.Load(stream, mode) == 1 && m_StartFlash.Load(stream, mode) == 1 &&
       m_ArcData.Load(stream, mode) == 1;
  ok = ok && f(&m_fNodeAHeight) && f(&m_fArcDuration) && f(&m_fNodeAInterval) && f(&m_fShockMaximum) &&
       f(&m_fShockGrowth) && f(&m_fAuraDecayStart) && f(&m_fAuraDecayRate) && f(&m_fAuraTargetA) &&
       f(&m_fAuraTargetB) && f(&m_fAuraStartA) && f(&m_fAuraStartB);
  ok = ok && stream->ReadObjectRef(&m_pFlashNode) >= 4 && f(&m_afFlashTimes[0]) && f(&m_afFlashTimes[1]);
  // The two hero particle nodes are two references in a row: read through the reference reader.
  ok = ok && stream->ReadObjectRef(&m_apHeroParticles[0]) >= 4 && stream->ReadObjectRef(&m_apHeroParticles[1]) >= 4 &&
       f(&m_afHeroParticleHeights[0]) && f(&m_afHeroParticleHeights[1]);
  ok = ok && stream->ReadObjectRef(&m_pVibration) >= 4 && stream->ReadObjectRef(&m_pShockSphere) >= 4 &&
       f(&m_fShockDelay) && stream->ReadObjectRef(&m_pSounds) >= 4 && f(&m_fSound1Interval) &&
       stream->ReadValue(&m_au32Spare[0]) && stream->ReadValue(&m_au32Spare[1]) &&
       stream->ReadValue(&m_au32Spare[2]) && stream->ReadObjectRef(&m_pAnimations) >= 4;
  ok = ok && m_Distortion.Load(stream, mode) == 1 && stream->ReadValue(&m_u8WeatherPreset);
  if (!ok) {
    PC_LOG(Error, kPotionLog, "level potion: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKGrpZqLevelPotion::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The record from the duration on (the group record, guard and warning times and end events
  // are not written).
  const auto f = [&](float v) { stream->WriteValue(v); };
  f(m_fDuration);
  stream->WriteObjectRef(m_pNodeA);
  stream->WriteObjectRef(m_pAuraNode);
  stream->WriteObjectRef(m_pCameraShake);
  m_EndFlash.Save(stream, mode);
  m_StartFlash.Save(stream, mode);
  m_ArcData.Save(stream, mode);
  // The values must stay in the order in which Load reads them.
  for (float v : {m_fNodeAHeight, m_fArcDuration, m_fNodeAInterval, m_fShockMaximum, m_fShockGrowth, m_fAuraDecayStart,
                  m_fAuraDecayRate, m_fAuraTargetA, m_fAuraTargetB, m_fAuraStartA, m_fAuraStartB})
    f(v);
  stream->WriteObjectRef(m_pFlashNode);
  f(m_afFlashTimes[0]);
  f(m_afFlashTimes[1]);
  stream->WriteObjectRef(m_apHeroParticles[0]);
  stream->WriteObjectRef(m_apHeroParticles[1]);
  f(m_afHeroParticleHeights[0]);
  f(m_afHeroParticleHeights[1]);
  stream->WriteObjectRef(m_pVibration);
  stream->WriteObjectRef(m_pShockSphere);
  f(m_fShockDelay);
  stream->WriteObjectRef(m_pSounds);
  f(m_fSound1Interval);
  // The spare words are carried along only so that they are written back as they were read.
  for (std::uint32_t i = 0; i < 3; ++i) stream->WriteValue(m_au32Spare[i]);
  stream->WriteObjectRef(m_pAnimations);
  m_Distortion.Save(stream, mode);
  stream->WriteValue(m_u8WeatherPreset);
  return 1;
}

std::int32_t CKGrpZqLevelPotion::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKLifeObject::AfterLoad(mode);
  // Cleared so that UpdateActive does not stop effects that were never started after this load.
  m_u8EffectsRunning = 0;
  return result;
}

std::int32_t CKGrpZqLevelPotion::Reset(std::uint32_t mode) {
  RegisterObjectForSave(this);
  const std::int32_t result = CKHookGroup::Reset(mode);
  if (mode == kModeLevel) {
    CKObject* const references[] = {m_pSounds, m_pShockSphere, m_pAnimations, m_pCameraShake, m_pVibration};
    // The referenced objects may be missing, so each is tested; the distortion data is a member of
    // this group and needs no test.
    for (CKObject* object : references)
      if (object) object->Reset(mode);
    m_Distortion.Reset(mode);
  }
  return result;
}

std::int32_t CKGrpZqLevelPotion::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  // Only the active condition with flag 0 is bound and answered with 0; 1 means that nothing was
  // bound.
  if (flag != 0 || request == nullptr || request->m_u32ConditionId != kConditionActive) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKGrpZqLevelPotion::IsActiveCondition));
  return 0;
}

std::int32_t CKGrpZqLevelPotion::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  switch (messageId) {
    case kMsgStopDrinking:
      StopDrinking();
      return 0;
    case kMsgEnd:
      // An end message to a potion that is off is answered with 1, as if it were unknown, whereas
      // the stop-drinking message gets 0 even when nobody drinks.
      if (!IsActive()) return 1;
      // End does not detach the hero, so the drinking has to be stopped first.
      StopDrinking();
      End();
      return 0;
    case kMsgIgnored:
      return 0;
    default:
      return 1;
  }
}

// ---- life ----------------------------------------------------------------------------------

void CKGrpZqLevelPotion::SwitchLoopNodesOff() {
  PotionShowParticles(m_pNodeA, kPotionNodeBit10, false);
  PotionShowParticles(m_pAuraNode, kPotionNodeBit10, false);
  for (CParticlesNodeFx* node : m_apHeroParticles) PotionShowParticles(node, kPotionNodeBit10, false);
}

void CKGrpZqLevelPotion::OnStart() {
  // Starting at the guard time makes the wait count as already over.
  m_fSinceActivation = m_fGuardTime;
  SwitchLoopNodesOff();
}

void CKGrpZqLevelPotion::OnRestart() {
  // End comes first so that the end events, sounds and weather are dealt with before OnStart sets
  // the fresh state.
  if (IsActive()) End();
  OnStart();
}

bool CKGrpZqLevelPotion::OnStop() {
  StopIfActive();
  return true;
}

void CKGrpZqLevelPotion::Update(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (IsActive())
    UpdateActive(dt);
  else
    m_fSinceActivation += dt;
}

// ---- activation and end --------------------------------------------------------------------

bool CKGrpZqLevelPotion::ActivatePotion() {
  // Update advances this time only while the potion is off. After the 0 set below, a running
  // potion with a positive guard time therefore refuses a second activation, unless the game is in
  // flow state 8.
  if (IsActive() && m_fSinceActivation < m_fGuardTime) {
    CKZqGameManager* manager = PotionZqGameManager();
    if (manager == nullptr || !manager->IsInFlowState8()) return false;
  }
  m_u8State |= kStateActive;
  PC_LOG(Info, kPotionLog, "potion: on");
  // In flow state 8 this can run on a potion that is still active, without End in between, so
  // StartEffects has to cope with effects left from the last start.
  StartEffects();
  m_fSinceActivation = 0.0f;
  return true;
}

// A zero duration reads as complete, which also avoids the division. After 3 s of 12 the result is
// 0.25.
float CKGrpZqLevelPotion::GetProgress() const { return m_fDuration == 0.0f ? 1.0f : m_fElapsed / m_fDuration; }

void CKGrpZqLevelPotion::StopIfActive() {
  if (IsActive()) End();
}

void CKGrpZqLevelPotion::End() {
  // The active bit goes first, so the end events fire with the potion already off.
  m_u8State = static_cast<std::uint8_t>(m_u8State & ~kStateActive);
  PC_LOG(Info, kPotionLog, "potion: off");
  m_EndEvents.Fire(this);
  m_u32EffectFlags &= ~kFxOn;
  m_fElapsed = 0.0f;
  StopEffects();
  // Has to come after StopEffects, because EndShockSphere may just have started the looping
  // shock-end sound. With kLifeOwnerOff set the sounds are left alone.
  if ((m_u32Flags & kLifeOwnerOff) == 0)
    for (std::uint32_t i = 0; i < kSoundCount; ++i) StopSound(i);
  if (CKZqGameManager* manager = PotionZqGameManager()) manager->HidePotion();
}

void CKGrpZqLevelPotion::StartEffects() {
  CKHkHero* hero = PotionHero();
  m_u32EffectFlags |= kFxOn;
  m_fElapsed = 0.0f;
  m_u8EffectsRunning = 1;
  // Set before StartArc: this is the time for which UpdateArc keeps replacing finished arcs.
  m_fArcTimer = m_fArcDuration;
  if (CKSrvFx* fx = CKSrvFx::Get()) fx->RequestFx(&m_StartFlash, this);
  StartArc();
  PlaySound(kSoundStart, false, false, false);
  StartAura();
  // Only the emission stops here. UpdateEffects turns the aura back on in its next call, and node
  // A when its timer has run out.
  PotionShowParticles(m_pNodeA, 0, false);
  PotionShowParticles(m_pAuraNode, 0, false);
  m_u32EffectFlags = (m_u32EffectFlags | kFxLoop) & ~kFxShockGrowing;
  m_fShockTimer = 0.0f;
  // A restart of a running potion still holds the old node; without this the pointer would be
  // overwritten and the node never given back.
  ReleaseDistortion();
  // The distortion needs a movable node to focus on, so none is taken without one.
  if (CSGMovable* heroNode = PotionHeroNode(hero)) {
    CKSrvFx* fx = CKSrvFx::Get();
    m_pDistortionNode = fx ? fx->TakeFree(&m_Distortion, this) : nullptr;
    if (m_pDistortionNode && m_pDistortionNode->IsKindOf(CKDistortionNodeFx::kTypeId))
      static_cast<CKDistortionNodeFx*>(m_pDistortionNode)->SetFocus(heroNode, this);
  }
  // Paired with the PopPreset in StopEffects, which passes the same preset and this group as
  // owner.
  if (CKHkWeatherCenter* weather = PotionWeatherCenter()) weather->PushPreset(m_u8WeatherPreset, kWeatherPushBlend, this);
  m_u32EffectFlags &= ~(kFxDrinking | kFxSpare8);
  if (CKZqGameManager* manager = PotionZqGameManager()) manager->ShowPotion();
  CKGrpHero* team = PotionHeroTeam();
  if (team && hero && !hero->IsLeader()) {
    const CKHkHero* first = team->GetHero(0);
    team->RequestHeroSwitch(first ? first->GetTeamIndex() : 0, hero->GetTeamIndex(), false, false, false);
  }
}

void CKGrpZqLevelPotion::StopEffects() {
  ReleaseEndFlash();
  // An arc still running stays in m_pArc; the next StartArc stops it before putting a new one in
  // its place.
  ReleaseFinishedArc();
  SetHeroParticles(false);
  EndShockSphere();
  // Back to the start sizes, so the aura does not keep the size it had when the potion was cut
  // short.
  SetAuraSize(m_fAuraStartA, m_fAuraStartB);
  m_u32EffectFlags &= ~(kFxAuraStarted | kFxAuraDone);
  m_u8EffectsRunning = 0;
  if (m_bShockActive && m_pShockSphere)
    if (CKSrvCollision* collision = CKSrvCollision::Get()) collision->DeactivateCollidingVolume(m_pShockSphere);
  m_bShockActive = false;
  ReleaseDistortion();
  if (CKHkWeatherCenter* weather = PotionWeatherCenter()) weather->PopPreset(m_u8WeatherPreset, kWeatherPopBlend, this);
}

void CKGrpZqLevelPotion::UpdateActive(float dt) {
  if ((m_u32EffectFlags & kFxOn) == 0) {
    // StopEffects sets this mark to 0, so the clean-up runs once and not on each frame without
    // kFxOn.
    if (m_u8EffectsRunning == 1) StopEffects();
    return;
  }
  m_fElapsed += dt;
  if (m_fElapsed > m_fDuration) {
    End();
    return;
  }
  // With a duration of 20 s and a warning time of 3 s this holds from 17 s on. It is called every
  // frame, but PlaySound leaves a playing sound alone, so the warning starts again only after it
  // has ended.
  if (m_fElapsed > m_fDuration - m_fWarningTime) PlaySound(kSoundWarning, false, false, false);
  UpdateEffects(dt);
}

void CKGrpZqLevelPotion::UpdateEffects(float dt) {
  CKHkHero* hero = PotionHero();
  PotionShowParticles(m_pAuraNode, kPotionNodeBit9, true);
  // The shock sphere waits for the aura: it is updated only once kFxAuraDone is set.
  if ((m_u32EffectFlags & kFxAuraDone) == 0)
    UpdateAura(dt);
  else if (m_u32EffectFlags & kFxShockGrowing)
    UpdateShockSphere(dt);
  if (m_u32EffectFlags & kFxArc) UpdateArc(dt);
  // The hero particles follow the hero on every frame, while node A below is placed once per
  // interval and then stays there.
  for (std::uint32_t i = 0; i < 2; ++i) PotionPlaceAboveHero(m_apHeroParticles[i], hero, m_afHeroParticleHeights[i]);
  if (m_u32EffectFlags & kFxLoop) {
    // The test is for less than 0, so the -1 set at the end of the aura makes node A appear on the
    // first loop frame.
    if (m_fNodeATimer < 0.0f) {
      PotionPlaceAboveHero(m_pNodeA, hero, m_fNodeAHeight);
      PotionShowParticles(m_pNodeA, kPotionNodeBit9 | kPotionNodeBit10, true);
      m_fNodeATimer = m_fNodeAInterval;
    } else {
      m_fNodeATimer -= dt;
    }
    if (m_fSound1Timer > 0.0f) {
      m_fSound1Timer -= dt;
    } else {
      PlaySound(kSoundLoop, false, false, false);
      // A new random wait of up to one interval: a draw of 16384 with an interval of 4 s gives
      // about 2 s.
      m_fSound1Timer = static_cast<float>(RandomInt()) / kPotionRandomMax * m_fSound1Interval;
    }
  } else {
    // StartFlash clears kFxLoop, which sends the frames here until UpdateFlashes sets it again.
    UpdateFlashes(dt);
  }
  if (m_u32EffectFlags & kFxDrinking) UpdateDrinking(dt);
}

// ---- aura ----------------------------------------------------------------------------------

void CKGrpZqLevelPotion::StartAura() {
  // Clearing the done and decaying bits makes UpdateAura begin with its growing half, even after
  // an earlier run.
  m_u32EffectFlags = (m_u32EffectFlags | kFxAuraStarted) & ~(kFxAuraDone | kFxAuraDecaying);
  m_fAuraTime = 0.0f;
  SetAuraSize(m_fAuraStartA, m_fAuraStartB);
  PotionPlaceAboveHero(m_pAuraNode, PotionHero(), 0.0f);
}

void CKGrpZqLevelPotion::SetAuraSize(float a, float b) {
  PrtEmitter* emitter = m_pAuraNode ? m_pAuraNode->GetEmitter() : nullptr;
  // The size record is found through the emitter's class table; if one link is missing the aura
  // simply keeps its size.
  if (emitter == nullptr || emitter->m_pClass == nullptr || emitter->m_pClass->m_pTable == nullptr) return;
  auto* size = PrtRecord<PrtSizeProperty>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, kPrtEmitterPropSize));
  if (size == nullptr) return;
  size->m_afStart[0] = size->m_afStart[1] = a;
  size->m_afStartBias[0] = size->m_afStartBias[1] = b;
  // Called after the writes, so the radius is worked out from the new sizes.
  m_pAuraNode->ComputeEmitterRadius();
}

void CKGrpZqLevelPotion::UpdateAura(float dt) {
  float a = 0.0f;
  float b = 0.0f;
  if ((m_u32EffectFlags & kFxAuraDecaying) == 0) {
    const float t = m_fAuraTime += dt;
    // An exponential approach to 1: 0.63 after 0.1 s and 0.95 after 0.3 s. For negative times the
    // curve is mirrored through 0.
    const float g = t > 0.0f ? 1.0f - std::exp(-10.0f * t) : -(1.0f - std::exp(10.0f * t));
    a = m_fAuraStartA + m_fAuraTargetA * g;
    b = m_fAuraStartB + m_fAuraTargetB * g;
    // With a start of 0 and a target of 1 this holds once the curve passes 0.98, after about 0.39
    // s.
    if (a > m_fAuraTargetA - kPotionAuraNear) {
      m_u32EffectFlags |= kFxAuraDecaying;
      StartDrinking();
      a = m_fAuraTargetA;
      // The same timer is used again for the decay, where it counts down from this value.
      m_fAuraTime = m_fAuraDecayStart;
      SetHeroParticles(true);
    }
  } else {
    // Time runs backwards, so the size falls along the curve. With a rate of 2 the factor is 0.86
    // at 1 s, 0.63 at 0.5 s and 0 at 0 s, and below that it turns negative.
    const float t = m_fAuraTime -= dt;
    const float k = m_fAuraDecayRate;
    const float g = t > 0.0f ? 1.0f - std::exp(-k * t) : -(1.0f - std::exp(k * t));
    a = m_fAuraTargetA * g;
    b = m_fAuraTargetB * g;
    if (a < m_fAuraStartA + kPotionAuraNear) {
      a = m_fAuraStartA;
      b = m_fAuraStartB;
      // Set here once per activation, which makes this branch the single trigger for the flashes.
      m_u32EffectFlags |= kFxAuraDone;
      StartFlash(0);
      if (m_pCameraShake) m_pCameraShake->Launch();
      ReleaseFinishedArc();
      m_fNodeATimer = -1.0f;
      // The loop sound waits one full interval after the flashes, while node A does not wait.
      m_fSound1Timer = m_fSound1Interval;
    }
  }
  SetAuraSize(a, b);
}

// ---- flashes and the shock sphere ----------------------------------------------------------

void CKGrpZqLevelPotion::ReleaseEndFlash() {
  if (m_pEndFlashNode) m_pEndFlashNode->StopAndRelease(this);
  // Cleared so that a second call, from StopEffects or the next flash, does nothing.
  m_pEndFlashNode = nullptr;
}

void CKGrpZqLevelPotion::StartFlash(std::uint8_t index) {
  PotionPlaceAboveHero(m_pFlashNode, PotionHero(), kPotionFlashHeight);
  ReleaseEndFlash();
  if (CKSrvFx* fx = CKSrvFx::Get()) m_pEndFlashNode = fx->TakeFree(&m_EndFlash, this);
  m_u8FlashIndex = index;
  // An index above 1 takes the second time, which keeps the read inside the two-entry array.
  m_fFlashTimer = m_afFlashTimes[index < 2 ? index : 1];
  m_u32EffectFlags &= ~kFxLoop;
}

// With index 0 this waits for the first time, starts the shock sphere, shows the flash and moves
// to index 1. It then waits for the second time, flashes again and moves to 2. The timer is now
// spent, so the next call finds index 2 and gives the frame back to the loop.
void CKGrpZqLevelPotion::UpdateFlashes(float dt) {
  if (m_fFlashTimer > 0.0f) {
    PotionPlaceAboveHero(m_pFlashNode, PotionHero(), kPotionFlashHeight);
    m_fFlashTimer -= dt;
    return;
  }
  SetHeroParticles(false);
  if (m_u8FlashIndex > 1) {
    m_u32EffectFlags |= kFxLoop;
    return;
  }
  if (m_u8FlashIndex == 0) StartShockSphere();
  PotionPlaceAboveHero(m_pFlashNode, PotionHero(), kPotionFlashHeight);
  if (m_pFlashNode && m_pFlashNode->IsKindOf(CParticlesNodeFx::kTypeId))
    PotionShowParticles(static_cast<CParticlesNodeFx*>(m_pFlashNode), kPotionNodeBit9 | kPotionNodeBit10, true);
  ++m_u8FlashIndex;
  if (m_u8FlashIndex == 1) m_fFlashTimer = m_afFlashTimes[1];
  // Restarted on purpose, so the second flash is heard even if the first sound is still playing.
  PlaySound(kSoundFlash, false, false, true);
}

void CKGrpZqLevelPotion::StartShockSphere() {
  m_fShockTimer = 0.0f;
  m_u32EffectFlags |= kFxShockGrowing;
  m_fShockRadius = kPotionShockStartRadius;
}

void CKGrpZqLevelPotion::UpdateShockSphere(float dt) {
  CKHkHero* hero = PotionHero();
  if (m_fShockTimer < m_fShockDelay) {
    m_fShockTimer += dt;
    // True on one frame only, as the outer test fails from then on. That frame switches the sphere
    // on in the collision service, and growth starts with the next one.
    if (m_fShockTimer >= m_fShockDelay) {
      if (m_pCameraShake) m_pCameraShake->Launch();
      m_fShockRadius = kPotionShockStartRadius;
      if (m_pShockSphere) {
        PotionPlaceAboveHero(m_pShockSphere, hero, 0.0f);
        m_pShockSphere->m_fRadius = std::max(m_fShockRadius, kPotionShockMinRadius);
        if (CKSrvCollision* collision = CKSrvCollision::Get()) {
          collision->ActivateCollidingVolume(m_pShockSphere);
          // Noted only when the service took the sphere, so EndShockSphere switches off just what
          // was switched on.
          m_bShockActive = true;
        }
      }
    }
    return;
  }
  // Written as a negated less-than, so a radius that is not a number also ends the growth. From
  // 0.05 at 2 units per second a maximum of 4 is reached after about 2 s.
  if (!(m_fShockRadius < m_fShockMaximum)) {
    EndShockSphere();
    return;
  }
  PotionPlaceAboveHero(m_pShockSphere, hero, 0.0f);
  m_fShockRadius += dt * m_fShockGrowth;
  if (m_pShockSphere) m_pShockSphere->m_fRadius = std::max(m_fShockRadius, kPotionShockMinRadius);
}

void CKGrpZqLevelPotion::EndShockSphere() {
  // Remembered before the bit is cleared, because StopEffects also calls this when no sphere was
  // growing and the end sound must not play then.
  const bool wasGrowing = (m_u32EffectFlags & kFxShockGrowing) != 0;
  m_u32EffectFlags &= ~kFxShockGrowing;
  if (wasGrowing) PlaySound(kSoundShockEnd, true, false, false);
  if (m_bShockActive && m_pShockSphere)
    if (CKSrvCollision* collision = CKSrvCollision::Get()) collision->DeactivateCollidingVolume(m_pShockSphere);
  m_bShockActive = false;
  // The rumble started with the hero particles ends here, whether or not a sphere was active.
  StopVibration();
}

void CKGrpZqLevelPotion::StopVibration() {
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  if (input && m_pVibration) input->StopVibration(m_pVibration->m_pOwner, m_pVibration->m_u8Key);
}

// ---- the arc -------------------------------------------------------------------------------

void CKGrpZqLevelPotion::ReleaseFinishedArc() {
  // Only an idle arc is handed back, so this may be called at any time without cutting one short.
  if (m_pArc && m_pArc->IsIdle()) {
    m_pArc->Release(this);
    m_pArc = nullptr;
  }
}

void CKGrpZqLevelPotion::StartArc() {
  const float r1 = static_cast<float>(RandomInt());
  const float r2 = static_cast<float>(RandomInt());
  CKVector3 head{};
  if (!PotionHeroHead(PotionHero(), &head)) return;
  // Each draw maps to between 0.5 (for 0) and -0.5 (for 32767). The direction is level and not
  // normalised.
  const CKVector3 d{(1.0f - 2.0f * r2 / kPotionRandomMax) * 0.5f, 0.0f, (1.0f - 2.0f * r1 / kPotionRandomMax) * 0.5f};
  // A factor for d, not a distance: with d = (0.5, 0, 0) and a sky distance of 9 the factor is 10,
  // and the arc ends 5 units from the head at the same height.
  const float length = 1.0f + PotionSkyDistance(head, d);
  CKSrvFx* fx = CKSrvFx::Get();
  CKNodeFx* node = fx ? fx->TakeFree(&m_ArcData, this) : nullptr;
  if (node == nullptr) return;
  if (!node->IsKindOf(CKElectricArcNodeFx::kTypeId)) {
    // A node of another kind is of no use here and is given back at once.
    node->StopAndRelease(this);
    return;
  }
  ReleaseFinishedArc();
  // An idle arc has just been released and cleared, so what is left at this point is still running
  // and has to be stopped.
  if (m_pArc) m_pArc->StopAndRelease(this);
  m_pArc = static_cast<CKElectricArcNodeFx*>(node);
  m_pArc->SetEndPoints(head, CKVector3{head.x + d.x * length, head.y, head.z + d.z * length}, this);
  // Set only on success. When StartArc fails at the start of the potion, UpdateArc is not called
  // at all.
  m_u32EffectFlags |= kFxArc;
}

void CKGrpZqLevelPotion::UpdateArc(float dt) {
  const bool finished = m_pArc == nullptr || m_pArc->IsIdle();
  if (finished) {
    ReleaseFinishedArc();
    // The timer only counts while an arc is running. If no new arc can be had the bit stays set,
    // and the next frame tries again.
    if (m_fArcTimer > 0.0f)
      StartArc();
    else
      m_u32EffectFlags &= ~kFxArc;
    return;
  }
  m_fArcTimer -= dt;
  CKVector3 head{};
  // Only the start follows the head; the far end stays where StartArc put it.
  if (PotionHeroHead(PotionHero(), &head)) m_pArc->SetStartPoint(head, this);
}

// ---- drinking and hero particles -----------------------------------------------------------

void CKGrpZqLevelPotion::StartDrinking() {
  m_u32EffectFlags &= ~kFxDrinking;
  CKHkHero* hero = PotionHero();
  GfxAnimation* animation =
      m_pAnimations && m_pAnimations->IsKindOf(CAnimationDictionary::kTypeId) ? m_pAnimations->GetAnimation(0, 0) : nullptr;
  // Without a drinking animation the hero is not held: nothing would end the drinking.
  if (hero == nullptr || animation == nullptr || !hero->AttachToObject(this, kPotionAttachKind)) return;
  // From here on the hero's animation moves only as UpdateDrinking advances it.
  hero->SetObjectDrivesAnimation(true);
  hero->PlayObjectAnimationB(animation, 0.0f);
  m_u32EffectFlags |= kFxDrinking;
  PC_LOG(Debug, kPotionLog, "potion: the hero drinks");
}

void CKGrpZqLevelPotion::UpdateDrinking(float dt) {
  CKHkHero* hero = PotionHero();
  // Drinking also ends when the hero is gone or has been attached to something else. Asking
  // whether the animation ends within dt stops it before it is advanced past its end.
  if (hero == nullptr || hero->GetAttachedObject() != this || hero->AnimationEndsWithin(dt)) {
    StopDrinking();
    return;
  }
  hero->AdvanceObjectAnimation(dt);
}

void CKGrpZqLevelPotion::StopDrinking() {
  if ((m_u32EffectFlags & kFxDrinking) == 0) return;
  CKHkHero* hero = PotionHero();
  // Detaches only from this group, so a hero that now hangs on another object is not pulled off
  // it.
  if (hero && hero->GetAttachedObject() == this) hero->DetachFromObject();
  m_u32EffectFlags &= ~kFxDrinking;
  PC_LOG(Debug, kPotionLog, "potion: the hero has drunk");
}

void CKGrpZqLevelPotion::SetHeroParticles(bool on) {
  CKHkHero* hero = PotionHero();
  for (std::uint32_t i = 0; i < 2; ++i) {
    PotionShowParticles(m_apHeroParticles[i], kPotionNodeBit10, on);
    if (on) PotionPlaceAboveHero(m_apHeroParticles[i], hero, m_afHeroParticleHeights[i]);
  }
  // Switching off leaves the rumble alone; EndShockSphere stops it.
  if (!on || m_pVibration == nullptr) return;
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  // The owner is set before the start, because StopVibration later passes this same pointer to the
  // input.
  m_pVibration->m_pOwner = this;
  if (input) input->StartVibration(m_pVibration);
}

void CKGrpZqLevelPotion::ReleaseDistortion() {
  if (m_pDistortionNode) m_pDistortionNode->StopAndRelease(this);
  m_pDistortionNode = nullptr;
}

// ---- sounds --------------------------------------------------------------------------------

void CKGrpZqLevelPotion::PlaySound(std::uint32_t index, bool loop, bool flag, bool restart) {
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr;
  if (sound == nullptr) return;
  sound->SetLoop(loop);
  constexpr std::uint32_t kBit6 = CKSound::kFlagSeveralVoices;
  // The loop setting and this bit are applied even when the sound is already playing and is then
  // left to go on.
  sound->m_u32Flags = flag ? (sound->m_u32Flags | kBit6) : (sound->m_u32Flags & ~kBit6);
  if (sound->IsPlaying() && !restart) return;
  if (sound->IsPlaying()) sound->Stop(true);
  sound->Play(0.0f);
}

void CKGrpZqLevelPotion::StopSound(std::uint32_t index) {
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr;
  if (sound == nullptr) return;
  // The loop is taken off as well, so a sound that was looping does not keep that setting.
  sound->SetLoop(false);
  sound->Stop(false);
}
