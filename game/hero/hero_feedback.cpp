// The hero's last sub-update: water and step detection, footstep and ledge
// effects, the hero's sounds, the blob shadow, splashes and the wake, and the
// limited hang time shown as a gauge.

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "fx/water.h"
#include "game/common/game_utils.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/shadow.h"

using namespace heroflag;
using heroimpl::GameTimeOf;

namespace {

// Whether phase `percent` (of the cycle, 0..100) lies in the interval the
// last advance `advance` covered up to the looped time `t` of a cycle of
// `duration`; an interval that wraps past the end starts at 0. A zero
// duration gives no step.
bool PhaseCrossed(float t, float advance, float duration, std::uint8_t percent) {
  // Written as a negated test so that a NaN duration is refused along with zero and negative ones,
  // before the divisions.
  if (!(duration > 0.0f)) return false;
  // With t = 0.1, an advance of 0.3 and a duration of 1, the start is held at 0 and the interval
  // is 0 to 10 percent.
  const float start = std::max(t - advance, 0.0f) / duration * 100.0f;
  const float end = t / duration * 100.0f;
  const float p = static_cast<float>(percent);
  // The end is left out so that neighbouring frames do not both report a phase. With a duration of
  // 2, t = 1.0 and an advance of 0.2 the interval is 40 to 50: phase 40 counts now, phase 50 in
  // the next frame.
  return p >= start && p < end;
}

// Moves an effect node to a world point and starts it: a particle node is
// marked for one burst (its next update emits once and switches emission off
// again) and its emission switched on.
void StartEffectNode(CKObject* node, const CKVector3& point) {
  if (node == nullptr) return;
  // The node is moved before it emits, so the burst comes out at the new point.
  if (node->IsKindOf(CSGMovable::kTypeId)) game::PlaceNode(static_cast<CSGMovable*>(node), point);
  if (node->IsKindOf(CParticlesNodeFx::kTypeId)) static_cast<CParticlesNodeFx*>(node)->EmitOnce();
}

}  // namespace

bool CKHkHero::StepPhaseCrossed(std::uint8_t percent) const {
  const CKAnmKeyFrameController* main = MainController();
  if (main == nullptr || main->GetAnimation() == nullptr) return false;
  const float duration = main->GetDuration();
  // The controller's time can run past one cycle, so it is wrapped first; the phase is measured
  // inside the current cycle.
  return PhaseCrossed(CKAnmKeyFrameController::WrapTime(main->GetTime(), duration), m_lastAdvance, duration, percent);
}

// Water, step and surface results are worked out first because the effects and sounds further down
// read them in the same call.
void CKHkHero::UpdateFeedback(CKClock* frame) {
  // 1. Water.
  const bool wasInWater = (m_u32W[1] & kW1InWater) != 0;
  const CGround* ground = m_ground.IsFound() ? m_ground.m_pGround : nullptr;
  // The hero is in the water while the surface is at or above its position. With no ground found
  // it counts as out of it.
  const bool inWater = ground && (ground->m_u16Flags & kCollisionWater) && ground->m_fWaterHeight >= m_position.y;
  SetBit(m_u32W[1], kW1InWater, inWater);
  // Entering and leaving compare this call with the last one and are rewritten on each call, so
  // each bit lasts for one update.
  SetBit(m_u32W[1], kW1EnteredWater, inWater && !wasInWater);
  SetBit(m_u32W[2], kW2LeftWater, !inWater && wasInWater);
  // 2. Steps of the locomotion.
  m_u32W[0] &= ~(kW0StepA | kW0StepB);
  if (m_u32W[0] & kW0Locomotion) {
    if (StepPhaseCrossed(Tuning(TuningByte::StepPhaseA))) m_u32W[0] |= kW0StepA;
    // Starting to move counts as step B at once, without waiting for the animation to reach the
    // phase.
    if (StepPhaseCrossed(Tuning(TuningByte::StepPhaseB)) || (m_u32W[1] & kW1StartedMoving)) m_u32W[0] |= kW0StepB;
  }
  // 3. Steps along the ledge.
  m_u32W[3] &= ~(kW3LedgeStepA | kW3LedgeStepB);
  // Hand steps count only in ledge state 3; in the other states both bits stay cleared.
  if ((m_u32W[2] & kW2OnLedge) && m_ledgeState == 3) {
    if (StepPhaseCrossed(Tuning(TuningByte::LedgeStepPhaseA))) m_u32W[3] |= kW3LedgeStepA;
    if (StepPhaseCrossed(Tuning(TuningByte::LedgeStepPhaseB))) m_u32W[3] |= kW3LedgeStepB;
  }
  // 4.
  m_stepSurface = GetStepSurface();
  // Comes after the step bits and m_stepSurface, both of which it reads.
  PlaceFootstepEffects(frame);
  // 5. The game layer's steps in their places.
  EffectStep1(frame);
  EffectStep2(frame);
  EffectStep3(frame);
  PlaySounds(frame);
  EffectStep4(frame);
  UpdateEffects(frame);
  EffectStep5(frame);
}

CKObject* CKHkHero::EffectNodeAt(std::uint32_t index) const {
  // Indices beyond the node array show nothing.
  return m_effectNodes && index < CountEffectNodes() ? m_effectNodes[index] : nullptr;
}

// An index of 255 means that the hero has no hot spot of this kind. Callers may use the point only
// if the answer is true.
bool CKHkHero::HotSpotPosition(std::uint8_t kind, CKVector3* out) const {
  if (kind >= kHotSpotKinds || m_hotSpotIndices[kind] == 255) return false;
  CSGHotSpot* spot = GetHotSpot(m_hotSpotIndices[kind]);
  return spot && spot->GetWorldPosition(out);
}

void CKHkHero::PlaceFootstepEffects(CKClock*) {
  if (m_team == nullptr) return;
  // The first flag allows footstep effects on this surface and the second allows step and landing
  // sounds.
  std::uint8_t surface[2] = {0, 0};
  m_team->GetSurfaceFlags(m_stepSurface, surface);
  CKVector3 point;
  // 1. Footsteps.
  const bool stepA = (m_u32W[0] & kW0StepA) && m_hotSpotIndices[2] != 255;
  const bool stepB = (m_u32W[0] & kW0StepB) && m_hotSpotIndices[3] != 255;
  const std::uint8_t footBase = m_team->GetEffectNodeIndex(m_teamIndex, 0);
  // If both feet step in one frame, only foot A gets an effect. Base and surface add up to the
  // node: a base of 10 and surface 3 start node 13.
  if (surface[0] && (stepA || stepB) && footBase != 255 && HotSpotPosition(stepA ? 2 : 3, &point))
    StartEffectNode(EffectNodeAt(footBase + m_stepSurface), point);
  // 2. Hands along the ledge.
  const std::uint32_t w2 = m_u32W[2], w3 = m_u32W[3];
  const bool handA = (w3 & kW3LedgeStepA) && m_hotSpotIndices[4] != 255;
  const bool handB = (w3 & kW3LedgeStepB) && m_hotSpotIndices[5] != 255;
  const std::uint8_t handBase = m_team->GetEffectNodeIndex(m_teamIndex, 1);
  if ((handA || handB) && handBase != 255) {
    const bool travel = (w2 & kW2LedgeTravel) != 0;
    // The travel flag swaps the hands. Step A alone uses hot spot 4 when the flag is set and 5
    // when it is not; step B alone does the reverse. If both steps fall in one frame the result is
    // hot spot 5 either way.
    const bool first = (!(w3 & kW3LedgeStepB) || !travel) && (!(w3 & kW3LedgeStepA) || travel);
    if (HotSpotPosition(first ? 4 : 5, &point)) StartEffectNode(EffectNodeAt(handBase), point);
  }
  // 3. The grab.
  const std::uint8_t grabBase = m_team->GetEffectNodeIndex(m_teamIndex, 2);
  if ((w3 & kW3BackToGrab) && grabBase != 255) StartEffectNode(EffectNodeAt(grabBase), m_ledgePoint);
}

// The kind selects a base index in the team's table and the offset a variant counted from it.
// Returns true only if a sound was started; a base of 255 means the hero has none of this kind.
bool CKHkHero::PlayHeroSound(std::uint8_t kind, std::int32_t offset, bool mark) {
  if (m_team == nullptr || m_soundBank == nullptr || !m_soundBank->IsKindOf(CKSoundDictionaryID::kTypeId)) return false;
  const std::uint8_t base = m_team->GetSoundIndex(kind);
  // The offset can be negative, so the sum is tested before it is turned into an unsigned index.
  if (base == 255 || base + offset < 0) return false;
  // Indices beyond the bank play nothing.
  CKSound* sound = static_cast<CKSoundDictionaryID*>(m_soundBank)->GetSound(static_cast<std::uint32_t>(base + offset));
  if (sound == nullptr) return false;
  // Only kinds 0 to 2, the steps, landings and take-offs, take their volume from the hero's role.
  // Other kinds keep the volume they have.
  if (kind <= 2) sound->SetVolume(Tuning(IsLeader() ? TuningValue::LeaderVolume : TuningValue::FollowerVolume));
  // A marked sound plays where the hero is.
  if (mark) sound->SetPosition(m_position);
  PC_LOG(Debug, "hero", "hero %u: sound kind %u, bank %d", m_teamIndex, kind, base + offset);
  sound->Play(0.0f);
  return true;
}

void CKHkHero::PlaySounds(CKClock* frame) {
  if (m_team == nullptr) return;
  // The flag words are copied once, so all the tests below judge the same state. They are
  // independent of each other, and one frame can start several sounds.
  const std::uint32_t w0 = m_u32W[0], w1 = m_u32W[1], w2 = m_u32W[2], w3 = m_u32W[3], w4 = m_u32W[4];
  std::uint8_t surface[2] = {0, 0};
  m_team->GetSurfaceFlags(m_stepSurface, surface);
  const bool started = (w0 & kW0AnimationStarted) != 0;
  // The animation's number within its state, which makes the tests below independent of where the
  // hero's animations begin in the table.
  const std::int32_t d = static_cast<std::int32_t>(m_currentAnim) - static_cast<std::int32_t>(CurrentAnimationBase());
  // 0 and 1: steps and landings.
  if (surface[1] && (w0 & (kW0StepA | kW0StepB))) PlayHeroSound(0, m_stepSurface, true);
  // Landing while already in water is silent here, but the frame that enters it does sound. Both
  // conditions share one call, so landing and entering together play it once.
  if (surface[1] && (((w0 & kW0Landed) && !(w1 & kW1InWater)) || (w1 & kW1EnteredWater)))
    PlayHeroSound(1, m_stepSurface, false);
  // 2. Take-off.
  if ((w0 & kW0TookOff) && !(w2 & kW2OnLedge)) PlayHeroSound(2, m_jumpIndex == 255 ? 0 : m_jumpIndex, false);
  // 3. Hit.
  if (w0 & kW0HitThisFrame) PlayHeroSound(3, 0, false);
  // 4. Strokes while swimming.
  const std::uint8_t swimBand = m_team->GetSwimBandIndex(m_teamIndex);
  // Played when an animation starts and again when it ends, but not in the swim band itself. The
  // variant is the distance from that band: speed class 4 with swim band 2 plays variant 2.
  if ((w2 & kW2Swimming) && (w0 & (kW0AnimationStarted | kW0MainAnimationEnds)) && m_speedClass != swimBand)
    PlayHeroSound(4, static_cast<std::int32_t>(m_speedClass) - swimBand, false);
  // 5. Into the water.
  if (w1 & kW1EnteredWater) PlayHeroSound(5, 0, false);
  // 6. Taking the lead.
  if (((w1 & kW1RoleReset) && IsLeader() && !(w0 & kW0CutAnimations) && !(w4 & kW4LeadHandOver)) || (w4 & kW4MadeCurrent))
    PlayHeroSound(6, 0, false);
  // 7. A refused drop.
  if (w3 & kW3EdgeRefused) PlayHeroSound(7, 0, false);
  // 8. The grab.
  if (w3 & kW3BackToGrab) PlayHeroSound(8, 0, false);
  // 9. A new cycle of the shimmy.
  if (w2 & kW2OnLedge) {
    const CKAnmKeyFrameController* main = MainController();
    const float looped = main ? CKAnmKeyFrameController::WrapTime(main->GetTime(), main->GetDuration()) : 0.0f;
    const float step = frame ? frame->GetFrameLength() : 0.0f;
    // A looped time no longer than the frame means that the cycle has just begun: 0.02 with a
    // frame of 0.033 passes, 0.05 does not. The frame that starts the animation is left out.
    if ((d == 2 || d == 3) && main && looped <= step && !started) PlayHeroSound(9, 0, true);
    // 10. A sideways jump starts.
    if (started && (d == 6 || d == 7)) PlayHeroSound(10, 0, true);
  }
  // 11 and 12: the combo and its shout.
  if (started && m_comboStep != -1) {
    PlayHeroSound(11, m_comboStep, false);
    // For a draw from 0 to 32767 the left side runs from 0 to 99, so a chance of 25 passes about a
    // quarter of the time and 100 passes always. Dividing such a draw by 16384 gives 0 or 1, one
    // of two variants.
    if ((RandomInt() * 100) / 32768 < Tuning(TuningByte::ComboShoutChance)) PlayHeroSound(12, RandomInt() / 16384, false);
  }
  // 13. An attack landed.
  if (w4 & kW4AttackLanded) PlayHeroSound(13, RandomInt() / 16384, false);
  // 14, 15: the air attack.
  if (w4 & kW4AirAttackStarted) PlayHeroSound(14, 0, false);
  // Needs the landing and action code 2 in the same frame; a ground return does not count as the
  // end of the air attack.
  if (m_actionCode == 2 && (w0 & kW0Landed) && !(w3 & kW3GroundReturn)) PlayHeroSound(15, 0, false);
}

void CKHkHero::SetShadowRegistered(bool on) {
  CKService* found = g_pYellowPages != nullptr ? g_pYellowPages->m_pSrvShadow : nullptr;
  if (found == nullptr || !found->IsKindOf(CKSrvShadow::kTypeId)) return;
  auto* service = static_cast<CKSrvShadow*>(found);
  CKShadowCpnt* component = m_shadowNode && m_shadowNode->IsKindOf(CKShadowCpnt::kTypeId)
                                ? static_cast<CKShadowCpnt*>(m_shadowNode)
                                : nullptr;
  // The registered mark makes repeated calls harmless, which UpdateEffects relies on when it calls
  // this every frame.
  if (on && !m_shadowData.m_u8Registered) {
    if (component == nullptr) {
      static bool logged = false;
      if (m_shadowNode && !logged) PC_LOG(Warn, "hero", "hero %u: the shadow reference is no shadow component; no shadow", m_teamIndex);
      logged = true;
      return;
    }
    if (m_pNode == nullptr || !m_pNode->IsKindOf(CSGLeaf::kTypeId)) return;
    // The service gets the address of the hero's own shadow data, and the same address takes the
    // caster out again, so the data must stay in place while it is registered.
    service->RegisterCaster(component, static_cast<CSGLeaf*>(m_pNode), &m_shadowData, 0, nullptr, 0);
  } else if (!on && m_shadowData.m_u8Registered) {
    service->UnregisterCaster(&m_shadowData, component);
  }
}

// Fills in the shadow's position, normal and height. With the hot spot in use it probes the ground
// below that spot; otherwise it takes over the hero's own ground result.
void CKHkHero::UpdateShadow() {
  CKVector3 spot;
  if ((IsShadowFromHotSpot() || (m_u32W[3] & kW3ShadowFromHotSpot)) && HotSpotPosition(0, &spot)) {
    CKSrvCollision* collision = CKSrvCollision::Get();
    if (collision == nullptr) return;
    collision->FindGround(&m_groundProbe, &m_shadowGround, &spot, 1);
    // With no ground below the spot the shadow keeps its last values.
    if (!m_shadowGround.IsFound()) return;
    m_shadowGround.GetWorldPoint(&m_shadowData.m_vPosition);
    m_shadowGround.GetWorldNormal(&m_shadowData.m_vNormal);
    m_shadowData.m_fHeight = m_shadowGround.m_fDistance;
    // The no-shadow mark of the ground found here sets or clears one flag and leaves the others
    // alone. The caster stays registered, unlike the cases in UpdateEffects that remove it.
    const bool noShadow = m_shadowGround.m_pGround && (m_shadowGround.m_pGround->m_u16Flags & kCollisionNoShadow);
    m_shadowData.m_u8Flags = static_cast<std::uint8_t>(noShadow ? (m_shadowData.m_u8Flags | kShadowOff)
                                                                : (m_shadowData.m_u8Flags & ~kShadowOff));
    return;
  }
  // Ground that is neither touched nor near does not update the shadow, so the previous values
  // stay.
  if (m_ground.m_pGround && (m_ground.m_u32State == kGroundAtOrBelow || m_ground.m_u32State == kGroundNear)) {
    m_shadowData.m_vPosition = m_groundPoint;
    m_shadowData.m_vNormal = m_groundNormal;
    m_shadowData.m_fHeight = m_ground.m_fDistance;
  }
}

void CKHkHero::UpdateEffects(CKClock* frame) {
  const float now = GameTimeOf(frame);
  const float step = frame ? frame->GetFrameLength() : 0.0f;
  // 1. Shadow.
  if ((m_u32W[1] & kW1GroundNoShadow) || (m_u32W[4] & kW4ShadowOff) || (m_u32W[2] & kW2HiddenByObject)) {
    SetShadowRegistered(false);
  } else {
    // Registration comes first; it does nothing if the caster is already in.
    SetShadowRegistered(true);
    UpdateShadow();
  }
  // 2. The effect point: on the water's surface in water.
  CKVector3 point = m_position;
  const CGround* ground = m_ground.IsFound() ? m_ground.m_pGround : nullptr;
  // Over water the point is lifted or lowered to the surface, so splash and wake do not appear at
  // the hero's feet below it.
  if (ground && (ground->m_u16Flags & kCollisionWater)) point.y = ground->m_fWaterHeight;
  m_effectPoint = point;
  CKSrvFx* fx = CKSrvFx::Get();
  // 3. Splash.
  if ((m_u32W[1] & kW1EnteredWater) || ((m_u32W[2] & kW2LeftWater) && IsAirborne())) {
    // Taken, played at the point and given back at once: it finishes by itself.
    if (fx && m_splashFxData && m_splashFxData->IsKindOf(CKFxData::kTypeId)) {
      if (CKNodeFx* node = fx->TakeFree(static_cast<CKFxData*>(m_splashFxData), this)) {
        if (node->IsKindOf(CKWaterSplashNodeFx::kTypeId)) static_cast<CKWaterSplashNodeFx*>(node)->PlayAt(point, this);
        node->Release(this);
      }
    }
    PC_LOG(Debug, "hero", "hero %u: splash at (%.2f, %.2f, %.2f)", m_teamIndex, point.x, point.y, point.z);
  }
  // 4. Wake.
  const bool swimming = (m_u32W[2] & kW2Swimming) != 0;
  // A swimmer leaves a wake only while it floats; a hero that is not swimming leaves one while it
  // is in the water.
  if ((swimming && (m_u32W[2] & kW2Floating)) || (!swimming && (m_u32W[1] & kW1InWater))) {
    // The wake node is taken once and kept in m_wakeFx, then moved along each frame until the
    // branch below releases it. If none could be taken, the next frame tries again.
    if (m_wakeFx == nullptr && fx && m_wakeFxData && m_wakeFxData->IsKindOf(CKFxData::kTypeId))
      m_wakeFx = fx->TakeFree(static_cast<CKFxData*>(m_wakeFxData), this);
    if (m_wakeFx && m_wakeFx->IsKindOf(CKWaterWaveNodeFx::kTypeId))
      static_cast<CKWaterWaveNodeFx*>(m_wakeFx)->SetPosition(point, this);
  } else {
    ReleaseWakeEffect();
  }
  // 5. Gauge.
  if (m_hangLimit == 0.0f || m_hangTimer == kNoTime) return;
  // The refill begins as soon as the hero is neither in the air nor attached, and the bit stays
  // set until the gauge is full.
  if (!IsAirborne() && !IsAttached()) m_u32W[4] |= kW4GaugeRefilling;
  // The timer holds a start time, so a pause moves it along with the clock. From 12.0 to 12.5 a
  // start of 10 becomes 10.5, and 2 have still elapsed.
  if (m_u32W[4] & kW4GaugePaused) m_hangTimer += step;
  const float length = m_hangLimit;
  // With a limit of 5, a start at 9 and the time now 12, 3 have elapsed and 2 remain. The floor of
  // 0 holds once the limit has passed.
  float remaining = std::max(length - (now - m_hangTimer), 0.0f);
  const bool refilling = (m_u32W[4] & kW4GaugeRefilling) != 0;
  if (refilling) {
    const float refill = Tuning(TuningValue::GaugeRefillTime);
    // The lone step makes up for the time that passed since the last frame, and the other term is
    // the real gain. With a length of 6, a refill time of 3 and a step of 0.1 the gauge gains 0.2
    // a frame and fills from empty in 3.
    remaining = refill == 0.0f ? length : std::min(remaining + step + length / refill * step, length);
    // Turns the refilled amount back into a start time, so the next frame's subtraction continues
    // from it.
    m_hangTimer = now + remaining - length;
  }
  IKCommonGameManager* manager = HeroGameManager();
  // The exact comparison holds because a full gauge is assigned length itself, by the min or by
  // the zero refill time.
  if (refilling && remaining == length) {
    if (manager) manager->EndHeroGauge(m_teamIndex);
    // Clearing the timer makes the following updates stop before the gauge until a new hang time
    // is started.
    m_hangTimer = kNoTime;
    m_u32W[4] &= ~kW4GaugeRefilling;
  } else if (manager) {
    manager->SetHeroGaugeMax(m_teamIndex, length);
    manager->SetHeroGaugeValue(m_teamIndex, remaining);
  }
}

// Writes 255 to hide the marker, 254 for a follower or when other is set, and otherwise the
// leader's player slot. Hiding wins over the rest.
void CKHkHero::SetMarkerPlayer(std::uint8_t* markerPlayer, bool hide, bool other) const {
  if (markerPlayer == nullptr) return;
  *markerPlayer = hide ? 255 : (!IsLeader() || other) ? 254 : m_playerSlot;
}
