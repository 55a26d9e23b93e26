// The hero's animation operations and the fourteen base animation states.

#include "game/hero/hero_anim_states.h"

#include <algorithm>
#include <cmath>

#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hk_hero.h"
#include "gfx/world/anim.h"
#include "render/anim_controller.h"

using namespace heroflag;
using heroimpl::FrameLengthOf;
using heroimpl::MainAnimationEnds;
using heroimpl::GameTimeOf;
using heroimpl::HeroOf;

// ---------------------------------------------------------------- operations

GfxAnimation* CKHkHero::AnimationAt(std::uint32_t number) const {
  // The table is held by a general pointer, so its type is checked before the cast. No table, or
  // one of another type, counts as having no animations.
  if (m_animTable == nullptr || !m_animTable->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  const auto* table = static_cast<const CAnimationDictionary*>(m_animTable);
  const std::uint32_t columns = table->GetColumns();
  if (columns == 0) return nullptr;
  // Animation numbers run through the table row by row: with 10 columns, number 25 is row 2,
  // column 5. The zero test above protects this division.
  return table->GetAnimation(number / columns, number % columns);
}

// PlayLayerAnimation uses this to move a number down by whole rows. It is 0 without a usable
// table, where AnimationAt finds nothing either.
std::uint32_t CKHkHero::AnimationRowLength() const {
  if (m_animTable == nullptr || !m_animTable->IsKindOf(CAnimationDictionary::kTypeId)) return 0;
  return static_cast<const CAnimationDictionary*>(m_animTable)->GetColumns();
}

// The main animation lives on layer 0, on the side the blend is heading for, so during a
// cross-fade this is the incoming animation. Callers must handle null, which means that there is
// no usable layer or side.
CKAnmKeyFrameController* CKHkHero::MainController() const {
  if (m_u8LayerCount == 0 || m_animLayers == nullptr || m_animLayers[0].m_pBlender == nullptr) return nullptr;
  return m_animLayers[0].GetSideController(m_animLayers[0].m_i32TargetSide);
}

// Cuts the layer to the animation (blend time 0, weight snapped to the side
// in front) or cross-fades to it.
static void PlayOnLayer(CKBlendDriver& layer, GfxAnimation* animation, float start, float blend, bool cut) {
  if (cut) {
    // Any blend still running is ended first, so it can't go on shifting the weight after the cut.
    layer.m_fDuration = 0.0f;
    layer.m_fRemaining = 0.0f;
    layer.m_u32Mode = CKBlendDriver::kModeNone;
    // Side 1 in front needs the full weight on B, and any other side needs none.
    if (layer.m_pBlender) layer.m_pBlender->SetWeightB(layer.m_i32TargetSide == 1 ? 1.0f : 0.0f);
    if (CKAnmKeyFrameController* side = layer.GetSideController(layer.m_i32TargetSide))
      side->SetAnimation(animation, start);
  } else {
    layer.BlendTo(animation, CKBlendDriver::kModeCrossFade, blend, start);
  }
}

// The states start their main animations here, so m_currentAnim and the start and end flags stay
// in step with what is playing.
void CKHkHero::PlayAnimation(std::uint32_t number, float start, float blend) {
  // A number beyond the table (or an empty entry) plays nothing and keeps the current animation.
  GfxAnimation* animation = AnimationAt(number);
  if (animation == nullptr) return;
  if (m_u8LayerCount > 0 && m_animLayers && m_animLayers[0].m_pBlender) {
    // Either cut flag overrides the requested blend time, as does a blend of exactly 0.
    const bool cut = blend == 0.0f || (m_u32W[0] & kW0CutAnimations) || (m_u32W[4] & kW4CutAnimations);
    PlayOnLayer(m_animLayers[0], animation, start, blend, cut);
  }
  // This is recorded even when there is no layer to play on, so state code that compares
  // m_currentAnim still moves forward.
  m_lastBlend = blend;
  m_lastStart = start;
  m_currentAnim = static_cast<std::uint16_t>(number);
  m_u32W[0] |= kW0AnimationStarted;
  // The end flag belongs to the previous animation. Left set, it would make MainAnimationEnds
  // report the new one as finished at once.
  m_u32W[0] &= ~kW0MainAnimationEnds;
}

void CKHkHero::AdvanceAnimation(float dt) {
  if (CKAnmKeyFrameController* main = MainController()) main->AddTime(dt);
  // The step is recorded even without a controller.
  m_lastAdvance = dt;
}

// Moves the main animation to 0.01 before its end, so it shows its last pose instead of wrapping
// to the start. States call it on each update in place of a normal advance.
void CKHkHero::HoldAnimationEnd() {
  CKAnmKeyFrameController* main = MainController();
  if (main == nullptr || main->GetAnimation() == nullptr) return;
  const float duration = main->GetDuration();
  const float looped = CKAnmKeyFrameController::WrapTime(main->GetTime(), duration);
  // With a duration of 2.0 and a looped time of 0.3 the step is 1.69, which lands on 1.99. A
  // looped time already past 1.99 gives a small negative step.
  const float step = duration - 0.01f - looped;
  main->AddTime(step);
  m_lastAdvance = step;
}

float CKHkHero::GetPhaseMatchedStart(std::uint32_t number) const {
  const CKAnmKeyFrameController* main = MainController();
  const GfxAnimation* applied = main ? main->GetAppliedAnimation() : nullptr;
  const GfxAnimation* next = AnimationAt(number);
  // Without a running animation to match, the new one starts at 0. The duration test also keeps
  // the division below from dividing by zero.
  if (applied == nullptr || applied->m_fDuration == 0.0f || next == nullptr) return 0.0f;
  // The same fraction of the cycle is kept: 0.5 into an animation of length 1.0 becomes 0.4 in one
  // of length 0.8.
  return next->m_fDuration / applied->m_fDuration * main->GetWrappedTime();
}

// Fits the playback rate to the hero's speed, so that the steps match the ground covered. A class
// or column outside the tables falls back to the plain frame time.
float CKHkHero::GetScaledAnimationStep(float dt, std::uint8_t speedClass, std::uint32_t column) const {
  if (m_speedBands == nullptr || speedClass >= CountSpeedBands() || column >= 3) return dt;
  const float reference = m_speedBands[speedClass].m_afAnimationSpeeds[column];
  // A reference speed of 0 gives the unscaled step.
  if (reference == 0.0f) return dt;
  const float p = static_cast<float>(Tuning(TuningByte::AnimationStretch)) / 100.0f;
  // The stretch is a percentage either way. With dt 0.02, speed 6, reference 5 and a stretch of
  // 10, the raw step 0.024 is limited to 0.022.
  return std::clamp(dt * m_speed / reference, dt * (1.0f - p), dt * (1.0f + p));
}

// Negative numbers are commands that empty the layer: -1 fades out over the layer's own blend
// duration, -2 over the given blend, and the rest cut. Unlike PlayAnimation, this leaves
// m_currentAnim and the start and end flags alone.
void CKHkHero::PlayLayerAnimation(std::uint8_t layerIndex, std::int32_t number, float start, float blend) {
  if (layerIndex >= m_u8LayerCount || m_animLayers == nullptr || m_animLayers[layerIndex].m_pBlender == nullptr) return;
  CKBlendDriver& layer = m_animLayers[layerIndex];
  if (number == -1) {
    // A cut leaves the duration at 0, so a layer that was last cut is also emptied by a cut.
    if (layer.m_fDuration != 0.0f)
      PlayOnLayer(layer, nullptr, 0.0f, layer.m_fDuration, false);
    else
      PlayOnLayer(layer, nullptr, 0.0f, 0.0f, true);
    return;
  }
  if (number == -2) {
    PlayOnLayer(layer, nullptr, 0.0f, blend, blend == 0.0f);
    return;
  }
  if (number < 0) {  // -3 and anything below: cleared
    PlayOnLayer(layer, nullptr, 0.0f, 0.0f, true);
    return;
  }
  // Each layer's animations lie layerIndex rows further down the table: with 100 columns, number 7
  // on layer 2 is entry 207.
  GfxAnimation* animation = AnimationAt(static_cast<std::uint32_t>(number) + layerIndex * AnimationRowLength());
  if (animation == nullptr) return;
  PlayOnLayer(layer, animation, start, blend, blend == 0.0f || (m_u32W[0] & kW0CutAnimations));
}

void CKHkHero::AdvanceLayer(std::uint8_t layerIndex, float dt) {
  if (layerIndex >= m_u8LayerCount || m_animLayers == nullptr || m_animLayers[layerIndex].m_pBlender == nullptr) return;
  CKBlendDriver& layer = m_animLayers[layerIndex];
  // Unlike AdvanceAnimation, this doesn't touch m_lastAdvance, which describes the main animation.
  if (CKAnmKeyFrameController* side = layer.GetSideController(layer.m_i32TargetSide)) side->AddTime(dt);
}

std::uint32_t CKHkHero::CurrentAnimationBase() const {
  const CKHeroStateRecord* record = m_animMachine.GetRecord(m_animMachine.GetCurrent());
  // The low 16 bits of the state's word hold its first animation number; the state functions add
  // their offsets to it. Without a current record the base is 0.
  return record ? (record->m_u32Word & 0xFFFFu) : 0u;
}

// ---------------------------------------------------------------- states

bool heroimpl::MainAnimationEnds(const CKHkHero* hero) { return (hero->W(0) & kW0MainAnimationEnds) != 0; }

namespace {

std::int32_t Base(const CKHkHero* hero) { return static_cast<std::int32_t>(hero->CurrentAnimationBase()); }
// The signed result matters: right after a state change the current animation may still belong to
// another state, and the offset can then be negative or large.
std::int32_t Offset(const CKHkHero* hero) { return static_cast<std::int32_t>(hero->m_currentAnim) - Base(hero); }
bool InState(const CKHkHero* hero, std::uint8_t index) { return hero->m_animMachine.GetCurrent() == index; }
void Play(CKHkHero* hero, std::int32_t number, float start, float blend) {
  // Computed numbers can fall below zero, and the cast would turn them into huge values, so they
  // are dropped here.
  if (number >= 0) hero->PlayAnimation(static_cast<std::uint32_t>(number), start, blend);
}

// A state's update that only advances.
std::uint8_t Advance(CKHkHero* hero, CKClock* frame, std::uint8_t parameter) {
  hero->AdvanceAnimation(FrameLengthOf(frame));
  return parameter;
}

// A step that plays `number` when `play` holds, else advances.
std::uint8_t PlayOrAdvance(CKHkHero* hero, CKClock* frame, bool play, std::int32_t number, float blend,
                           std::uint8_t parameter) {
  // A start and an advance exclude each other, so a new animation isn't moved on in the frame it
  // begins.
  if (!play) return Advance(hero, frame, parameter);
  Play(hero, number, 0.0f, blend);
  return parameter;
}

// The speed class and animation the locomotion plays.
std::int32_t LocomotionAnimation(const CKHkHero* hero, std::uint8_t* speedClass) {
  *speedClass = hero->ClassifySpeed(hero->m_speed == 0.0f ? 1000.0f : 1.1f * hero->m_speed);
  // Each class has three columns and class 1 starts at the base: with base 100, class 2 and column
  // 1 the number is 104. The class comes from the speed plus 10 percent, or from 1000 when the
  // hero stands still.
  return Base(hero) + 3 * *speedClass + static_cast<std::int32_t>(hero->m_speedColumn) - 3;
}

}  // namespace

namespace heroanim {

bool CanFidget(void* owner, CKClock* frame, std::uint8_t index) {
  CKHkHero* hero = HeroOf(owner);
  if (!hero->Tuning(TuningByte::Fidgets) || (hero->W(0) & kW0NoFidget)) return false;
  // Once the state is running no dice are rolled; it holds until its animation ends.
  if (InState(hero, index)) return !MainAnimationEnds(hero);
  const float now = GameTimeOf(frame);
  if (now - hero->m_fidgetTimer > hero->Tuning(TuningValue::FidgetIdleTime)) {
    const int r = RandomInt();
    // The draw is scaled to a percentage: 16384 gives 50, which passes a chance of 60 but not one
    // of 50. With no variants there is nothing to play, so the draw fails as well.
    if ((r * 100) / 32768 < hero->Tuning(TuningByte::FidgetChance) && hero->Tuning(TuningByte::FidgetVariants) != 0)
      return true;
    // A failed draw restarts the wait, so the next one comes after another full idle time and not
    // on the next frame.
    hero->m_fidgetTimer = now;
  }
  return false;
}

bool InCombat(void* owner, CKClock*, std::uint8_t) {
  const CKHkHero* hero = HeroOf(owner);
  return hero->GetTeam() && (hero->GetTeam()->GetTeamFlags() & CKGrpHero::kFight);
}

bool RecoversFromAttack(void* owner, CKClock*, std::uint8_t index) {
  const CKHkHero* hero = HeroOf(owner);
  // The flag starts the recovery, and the second test keeps the state until the animation is over,
  // even after the flag is gone.
  return (hero->W(4) & kW4AttackLeft) || (InState(hero, index) && !MainAnimationEnds(hero));
}

bool TurnsOnTheSpot(void* owner, CKClock*, std::uint8_t) {
  const CKHkHero* hero = HeroOf(owner);
  // Any of these locks rules out turning, whatever the directions say.
  if (!hero->Tuning(TuningByte::CanMove) || (hero->W(0) & kW0MovementLocked) || (hero->W(2) & kW2MoveStopped) ||
      (hero->W(3) & kW3StoppedAfterFall))
    return false;
  const CKVector3& w = hero->m_wantedDirection;
  const CKVector3& f = hero->m_facing;
  // Each axis is compared on its own with a tolerance of 0.02, so tiny leftovers of a turn don't
  // keep the state alive.
  return std::fabs(w.x - f.x) > 0.02f || std::fabs(w.y - f.y) > 0.02f || std::fabs(w.z - f.z) > 0.02f;
}

bool Moves(void* owner, CKClock*, std::uint8_t) {
  const CKHkHero* hero = HeroOf(owner);
  // kW1NodeLags keeps the hero in motion even at speed 0.
  return hero->Tuning(TuningByte::CanMove) && (hero->m_speed != 0.0f || (hero->W(1) & kW1NodeLags));
}

bool Brakes(void* owner, CKClock*, std::uint8_t) {
  const CKHkHero* hero = HeroOf(owner);
  if ((hero->W(4) & kW4NoBrake) || !hero->IsLeader() || hero->m_targetSpeed != 0.0f) return false;
  // AnimBrake sets this flag on entry. From then on the animation's end decides, because the speed
  // class that started the braking may already have changed.
  if (hero->W(4) & kW4Braking) return !MainAnimationEnds(hero);
  const std::uint8_t bands = hero->CountSpeedBands();
  // Braking starts only from the fastest class: with 6 bands the previous class must be 5. The
  // count test keeps an empty table from matching.
  return bands > 0 && hero->m_previousSpeedClass == bands - 1;
}

bool JumpsOrFalls(void* owner, CKClock*, std::uint8_t) {
  const CKHkHero* hero = HeroOf(owner);
  if (!hero->Tuning(TuningByte::CanJump)) return false;
  const std::uint32_t w0 = hero->W(0);
  if ((w0 & (kW0Airborne | kW0Landed)) || (hero->W(2) & kW2AirAttackEnded)) return true;
  // On the ground the state lasts until the landing animation ends. A standing landing is given up
  // as soon as the hero moves, while a running one is kept at any speed.
  return !MainAnimationEnds(hero) && (((w0 & kW0LandedStanding) && hero->m_speed == 0.0f) || (w0 & kW0LandedRunning));
}

bool Lands(void* owner, CKClock*, std::uint8_t index) {
  const CKHkHero* hero = HeroOf(owner);
  if (hero->W(3) & (kW3Teetering | kW3HopBack)) return true;
  // The record comes from the index being tested, not from the current state, because this
  // condition may be asked while another state is running.
  const CKHeroStateRecord* record = hero->m_animMachine.GetRecord(index);
  const std::uint32_t base = record ? (record->m_u32Word & 0xFFFFu) : 0u;
  // With both flags gone, the second animation may still finish, as long as the hero stands still.
  return hero->m_speed == 0.0f && hero->m_currentAnim == base + 1 && !MainAnimationEnds(hero);
}

bool Attacks(void* owner, CKClock*, std::uint8_t) { return HeroOf(owner)->m_actionCode == 1; }
bool AirAttacks(void* owner, CKClock*, std::uint8_t) { return HeroOf(owner)->m_actionCode == 2; }
bool Slides(void* owner, CKClock*, std::uint8_t) { return (HeroOf(owner)->W(1) & kW1Sliding) != 0; }
bool InSpecial(void* owner, CKClock*, std::uint8_t) { return (HeroOf(owner)->W(0) & kW0Special) != 0; }
bool HangsOnLedge(void* owner, CKClock*, std::uint8_t) { return HeroOf(owner)->m_ledgeState != 0; }

std::uint8_t AnimDefault(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) Play(hero, Base(hero), 0.0f, 0.2f);
  // Leaving stores kNoTime, whereas leaving the fidget state stores the current time.
  if (event == kStateLeave) hero->m_fidgetTimer = CKHkHero::kNoTime;
  return event == kStateUpdate ? Advance(hero, frame, parameter) : static_cast<std::uint8_t>(kNoState);
}

std::uint8_t AnimFidget(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) {
    const int r = RandomInt();
    // The draw picks one of the variants evenly: 16384 with 3 variants gives 1, so base + 1 is
    // played.
    Play(hero, Base(hero) + (r * hero->Tuning(TuningByte::FidgetVariants)) / 32768, 0.0f, 0.2f);
  }
  // The idle wait in CanFidget starts again from the end of this fidget.
  if (event == kStateLeave) hero->m_fidgetTimer = GameTimeOf(frame);
  return event == kStateUpdate ? Advance(hero, frame, parameter) : static_cast<std::uint8_t>(kNoState);
}

std::uint8_t AnimPlain(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  // Works like AnimDefault but leaves the fidget timer alone.
  if (event == kStateEnter) Play(hero, Base(hero), 0.0f, 0.2f);
  return event == kStateUpdate ? Advance(hero, frame, parameter) : static_cast<std::uint8_t>(kNoState);
}

std::uint8_t AnimQuick(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) Play(hero, Base(hero), 0.0f, 0.12f);
  return event == kStateUpdate ? Advance(hero, frame, parameter) : static_cast<std::uint8_t>(kNoState);
}

std::uint8_t AnimLocomotion(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  std::uint8_t speedClass = 0;
  if (event == kStateEnter) {
    Play(hero, LocomotionAnimation(hero, &speedClass), 0.0f, 0.12f);
    // The flag covers the whole stay in this state; leaving clears it again.
    hero->W(0) |= kW0Locomotion;
    return kNoState;
  }
  if (event == kStateLeave) {
    hero->W(0) &= ~kW0Locomotion;
    return kNoState;
  }
  const std::int32_t g = LocomotionAnimation(hero, &speedClass);
  // A change of class or column keeps the phase of the stride, so the feet don't jump. The
  // comparison prevents a restart on every frame.
  if (g >= 0 && hero->m_currentAnim != g) Play(hero, g, hero->GetPhaseMatchedStart(static_cast<std::uint32_t>(g)), 0.12f);
  hero->AdvanceAnimation(hero->GetScaledAnimationStep(FrameLengthOf(frame), speedClass, hero->m_speedColumn));
  return parameter;
}

std::uint8_t AnimBrake(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) {
    Play(hero, Base(hero), 0.0f, 0.12f);
    // Brakes() reads this flag to hold the state until the animation ends, so it has to be cleared
    // on leaving.
    hero->W(4) |= kW4Braking;
  }
  if (event == kStateLeave) hero->W(4) &= ~kW4Braking;
  return event == kStateUpdate ? Advance(hero, frame, parameter) : static_cast<std::uint8_t>(kNoState);
}

// Animations come in groups of five, one group per jump: 0 rises, 1 turns into the fall, 2 falls,
// 3 lands standing and 4 lands running. Each update takes the first step below that applies, so
// their order is their priority.
std::uint8_t AnimJump(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  std::uint32_t& w0 = hero->W(0);
  constexpr std::uint32_t kLandings = kW0LandedStanding | kW0LandedRunning | kW0Locomotion;
  const std::int32_t base = Base(hero);
  if (event == kStateEnter) {
    // A real take-off is left to step 1 of the update, which knows the jump index. The animations
    // below are for falls without a jump.
    if (w0 & kW0TookOff) return kNoState;
    if (hero->W(3) & kW3LetGo)
      Play(hero, base + 2, 0.0f, 0.4f);
    else
      Play(hero, base + 1, 0.0f, 0.2f);
    return kNoState;
  }
  if (event == kStateLeave) {
    w0 &= ~kLandings;
    return kNoState;
  }
  // An offset of 8 gives k = 3, the standing landing of group 1. After a take-off the offset may
  // still refer to another state's animation, which is harmless because step 1 returns before
  // using it.
  const std::int32_t d = Offset(hero);
  const std::int32_t k = d % 5;
  // 1. Took off.
  if (w0 & kW0TookOff) {
    // 255 means that no jump index is set and selects the first group; index 1 starts at base + 5.
    const std::int32_t jump = hero->m_jumpIndex == 255 ? 0 : hero->m_jumpIndex;
    Play(hero, base + 5 * jump, 0.0f, 0.04f);
    w0 &= ~kLandings;
    return parameter;
  }
  // 2. A landing cut short by a new fall.
  if ((w0 & (kW0LandedStanding | kW0LandedRunning)) && (w0 & kW0Airborne)) {
    // The new fall uses the first group, whichever jump came before.
    Play(hero, base + 1, 0.0f, 0.2f);
    w0 &= ~kLandings;
    return parameter;
  }
  // 3. Landed.
  if ((w0 & kW0Landed) || (hero->W(2) & kW2AirAttackEnded)) {
    // The end of an air attack without a landing flag uses group 0, as the current offset then
    // says nothing about a jump.
    std::int32_t group = 0;
    if (w0 & kW0Landed) {
      const std::int32_t last = std::max<std::int32_t>(hero->CountJumps() - 1, 0);
      // An offset of 6 has k = 1 and gives group 1. The clamp keeps offsets from another state's
      // animation inside the existing jumps.
      group = std::clamp((d - k) / 5, 0, last);
    }
    if (hero->m_speed != 0.0f) {
      Play(hero, base + 5 * group + 4, 0.0f, 0.04f);
      // JumpsOrFalls reads these landing flags to keep the state until the landing animation ends.
      w0 |= kW0LandedRunning | kW0Locomotion;
    } else {
      Play(hero, base + 5 * group + 3, 0.0f, 0.04f);
      w0 |= kW0LandedStanding;
      w0 &= ~kW0Locomotion;
    }
    return parameter;
  }
  // 4. Rising again while falling.
  if ((k == 1 || k == 2) && hero->m_verticalSpeed > 0.0f) {
    // An upward speed during the turn or the fall goes back to the first rise animation.
    Play(hero, base, 0.0f, 0.04f);
    w0 &= ~kLandings;
    return parameter;
  }
  // 5. A running landing that stopped.
  if ((w0 & kW0LandedRunning) && hero->m_speed == 0.0f) {
    // The running landing is 4 in its group, so one less is the standing landing of the same
    // group. Matching the phase carries on the landing where it was.
    const std::int32_t previous = static_cast<std::int32_t>(hero->m_currentAnim) - 1;
    if (previous >= 0) Play(hero, previous, hero->GetPhaseMatchedStart(static_cast<std::uint32_t>(previous)), 0.2f);
    w0 |= kW0LandedStanding;
    w0 &= ~(kW0LandedRunning | kW0Locomotion);
    return parameter;
  }
  // 6.
  if (!MainAnimationEnds(hero) && (hero->m_verticalSpeed > 0.0f || k != 0)) return Advance(hero, frame, parameter);
  // 7.
  if (k == 0) {
    // The rise gives way to the next animation once upward speed is gone, even before it ends.
    // From base + 5 this leads to base + 6.
    if (hero->m_verticalSpeed <= 0.0f) Play(hero, hero->m_currentAnim + 1, 0.0f, 0.2f);
  } else if (k == 1) {
    Play(hero, base + 2, 0.0f, 0.2f);
  } else if (k == 2) {
    // An offset of 7 is the fall of group 1. The clamp stops at 254 because 255 stands for no jump
    // in these indices.
    const std::int32_t group = (d - 2) / 5;
    const std::uint8_t next = hero->NextJumpIndex(static_cast<std::uint8_t>(std::clamp(group, 0, 254)));
    // With another jump still available its fall animation takes over; otherwise the current fall
    // keeps running.
    if (next != 255)
      Play(hero, base + 5 * next + 2, 0.0f, 0.12f);
    else
      hero->AdvanceAnimation(FrameLengthOf(frame));
  }
  return parameter;
}

std::uint8_t AnimLanding(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  const std::int32_t base = Base(hero);
  if (event == kStateEnter) Play(hero, base, 0.0f, 0.12f);
  if (event != kStateUpdate) return kNoState;
  // The hop back interrupts the first animation at once. Without it, that animation runs through
  // and is then held on its last pose while the state lasts.
  if ((hero->W(3) & kW3HopBack) && hero->m_currentAnim == base)
    Play(hero, base + 1, 0.0f, 0.04f);
  else if (hero->m_currentAnim == base && MainAnimationEnds(hero))
    hero->HoldAnimationEnd();
  else
    hero->AdvanceAnimation(FrameLengthOf(frame));
  return parameter;
}

std::uint8_t AnimAttack(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event != kStateUpdate) return kNoState;
  // The combo step selects the animation: with base 200, step 2 plays 202. Comparing with the
  // current number starts each step once and advances it afterwards.
  const std::int32_t g = Base(hero) + hero->m_comboStep;
  return PlayOrAdvance(hero, frame, hero->m_currentAnim != g, g, 0.04f, parameter);
}

std::uint8_t AnimAirAttack(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  const std::int32_t base = Base(hero);
  if (event == kStateEnter) Play(hero, base, 0.0f, 0.04f);
  if (event != kStateUpdate) return kNoState;
  // The landing animation follows only from the first one and only on the ground. The started flag
  // keeps it back while the attack hasn't left the ground yet.
  const bool landed = !hero->IsAirborne() && hero->m_currentAnim == base && (hero->W(4) & kW4AirAttackStarted) == 0;
  return PlayOrAdvance(hero, frame, landed, base + 1, 0.04f, parameter);
}

std::uint8_t AnimSlide(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  const std::int32_t base = Base(hero);
  if (event == kStateEnter) Play(hero, base, 0.0f, 0.04f);
  if (event != kStateUpdate) return kNoState;
  // The first animation plays once, then base + 1 takes over and keeps advancing.
  return PlayOrAdvance(hero, frame, MainAnimationEnds(hero) && hero->m_currentAnim == base, base + 1, 0.12f, parameter);
}

std::uint8_t AnimSpecial(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  const std::int32_t base = Base(hero);
  // At or below this speed the slow animation at base + 1 is used. The update moves from base to
  // base + 1 but not back, even if the hero speeds up again.
  const bool slow = hero->m_speed <= hero->Tuning(TuningValue::SpecialSlowSpeed);
  if (event == kStateEnter) Play(hero, slow ? base + 1 : base, 0.0f, 0.04f);
  if (event != kStateUpdate) return kNoState;
  if (slow && hero->m_currentAnim == base)
    Play(hero, base + 1, 0.0f, 0.12f);
  else if (MainAnimationEnds(hero) && hero->m_currentAnim != base)
    hero->HoldAnimationEnd();
  else
    hero->AdvanceAnimation(FrameLengthOf(frame));
  return parameter;
}

// Maps a ledge state and the current offset to the offset to play next, with -1 for no change.
// Most offsets from 2 up form pairs whose odd member is for travel.
std::int32_t LedgeTargetOffset(std::int32_t ledgeState, std::int32_t d, bool ends, bool travel, bool endBlocked) {
  const std::int32_t s = travel ? 1 : 0;
  switch (ledgeState) {
    case 1:
      if (d == 0) return ends ? 1 : -1;
      // The offsets listed here return to 0; those not listed are left running.
      if (d == 14 || d == 15 || d == 17) return 0;
      return -1;
    case 2:
      if (d == 0 || d == 4 || d == 5) return ends ? 1 : -1;
      if (d == 8 || d == 9 || d == 12 || d == 13) return 1;
      // From the moving pairs the target is the stopping pair, 4 or 5, whose end then leads to 1
      // by the rule above.
      if (d == 2 || d == 3 || d == 6 || d == 7 || d == 10 || d == 11) return 4 + s;
      return -1;
    case 3:
      if (d == 6 || d == 7) return 8 + s;
      if ((d == 8 || d == 9) && !ends) return -1;
      // A blocked end is treated as state 2: from offset 2 with travel set the result is 5, not 3.
      // Passing false for endBlocked is harmless, since state 2 doesn't read it.
      if (endBlocked) return LedgeTargetOffset(2, d, ends, travel, false);
      return 2 + s;
    case 4:
    case 5:
      // Either member of the pair counts as already playing, so a change of travel doesn't switch
      // between them.
      return d == 6 || d == 7 ? -1 : 6 + s;
    case 6:
      return d == 10 || d == 11 ? -1 : 10 + s;
    case 7:
      return d == 12 || d == 13 ? -1 : 12 + s;
    case 8:
    case 9:
    case 10:
    case 11:
      // States 8 to 11 map straight to offsets 14 to 17, so state 10 gives 16.
      return 14 + (ledgeState - 8);
    default:
      return -1;
  }
}

std::uint8_t AnimLedge(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  const std::int32_t base = Base(hero);
  if (event == kStateEnter) {
    // State 11 enters directly with its own animation at 17; the others begin at the base and let
    // the update choose.
    if (hero->m_ledgeState == 11)
      Play(hero, base + 17, 0.0f, 0.2f);
    else
      Play(hero, base, 0.0f, 0.04f);
  }
  if (event != kStateUpdate) return kNoState;
  const std::int32_t d = Offset(hero);
  const bool ends = MainAnimationEnds(hero);
  const std::int32_t g = LedgeTargetOffset(hero->m_ledgeState, d, ends, (hero->W(2) & kW2LedgeTravel) != 0,
                                           (hero->W(2) & kW2LedgeEndNear) != 0);
  // LedgeTargetOffset can also name the offset that is already playing, and starting it again
  // would restart it on every frame.
  if (g < 0 || g == d) {
    // Offset 16 freezes on its last pose; the others go on advancing.
    if (d == 16 && ends)
      hero->HoldAnimationEnd();
    else
      hero->AdvanceAnimation(FrameLengthOf(frame));
    return parameter;
  }
  float start = 0.0f;
  if ((d == 2 || d == 3) && (g == 4 || g == 5)) {
    const CKAnmKeyFrameController* main = hero->MainController();
    const float looped = main ? CKAnmKeyFrameController::WrapTime(main->GetTime(), main->GetDuration()) : 0.0f;
    // When a stop comes late in the moving cycle, the stopping animation begins partway in, at the
    // tuned start time.
    if (looped >= hero->Tuning(TuningValue::ShimmyLateStart)) start = hero->Tuning(TuningValue::ShimmyLateStartTime);
  }
  // A blend of 0 makes a hard cut, used on the way into 16 and out of 15 or 17.
  const float blend = (g == 16 || d == 15 || d == 17) ? 0.0f : 0.2f;
  Play(hero, base + g, start, blend);
  return parameter;
}

}  // namespace heroanim
