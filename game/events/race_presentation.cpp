// What the race shows: the prompt rows of button icons, the runners' animations through their
// blend drivers (run cycles blended by speed, shoves, the dive, winner and loser), footsteps,
// the shove impact, the dust, the straggler's catch-up and the event camera by race state.
#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "camera/quake_camera_launcher.h"
#include "core/math/vec3_ops.h"
#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/common/game_utils.h"
#include "game/events/javelin_rules.h"
#include "game/events/race_event.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "gfx/world/anim.h"
#include "input_logic/input.h"
#include "input_logic/input_block.h"
#include "input_logic/vibration.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/viewport.h"

namespace {

// Blend value handed to BlendTo whenever play() starts an animation. The run cycles go through
// SetBoth with a weight of their own and do not use it.
constexpr float kRaceBlend = 0.2f;
constexpr float kRaceSideView = 8.0f;  // how far beside a runner the follow camera stands
constexpr float kShoveImpactAt = 0.35f;
// How far the other runner must have got, as Distance() measures it, before the one left behind is
// moved up in the final stretch.
constexpr float kStragglerOther = 92.0f;

// A row's competitor: rows 1, 5-7, 10 and 11 are competitor 2's.
std::uint8_t RowRunner(std::uint8_t row) {
  if (row < 2) return row;
  // Three dive rows per competitor, one for each character set: rows 2 to 4 belong to runner 0,
  // rows 5 to 7 to runner 1.
  if (row < 8) return row < 5 ? 0 : 1;
  return row < 10 ? 0 : 1;
}

// A missing animation counts as length 0. Callers rely on that: a shove without an animation ends
// at once, and the running overlay's weight stays where it is.
float RaceAnimationLength(const GfxAnimation* animation) { return animation ? animation->m_fDuration : 0.0f; }

// Shows the side a driver plays on at `weight` (the other side the rest).
void RaceSideWeight(CKBlendDriver& driver, float weight) {
  // The blender takes the weight of side B, which is side 1. A weight of 0.3 while side 0 plays
  // therefore becomes 0.7 for B.
  if (driver.m_pBlender) driver.m_pBlender->SetWeightB(driver.m_i32TargetSide == 1 ? weight : 1.0f - weight);
}

// The record holds plain object pointers, so the kind is checked before the cast. An empty slot or
// an object of another kind gives null, which callers skip.
CParticlesNodeFx* RaceParticles(CKBase* node) {
  return node && node->IsKindOf(CParticlesNodeFx::kTypeId) ? static_cast<CParticlesNodeFx*>(node) : nullptr;
}

}  // namespace

// ---- prompt rows ---------------------------------------------------------------------------------------------------

void CKHkZendraGameRace::ShowRow(std::uint8_t row) {
  // StepPrompts asks for the same row frame after frame, and the shown flag turns the repeats into
  // no-ops. Rows of a computer-run competitor stop here too, so their blocks are not started by
  // this method.
  if (row >= kRows || m_abRowShown[row] || !IsHuman(RowRunner(row))) return;
  CKInputBlock* block = m_apRowBlocks[row];
  // Leaving before the flag is set keeps a row without a block marked as hidden, so HideRow has
  // nothing to undo.
  if (block == nullptr) return;
  m_abRowShown[row] = true;
  CKSrvFx* effects = CKSrvFx::Get();
  // The icon count is the smallest of the block's index (a negative one counts as 0), the node
  // slots and the data entries: an index of 3 with two slots and two entries shows 2 icons.
  std::vector<CKInputIconNodeFx*>& icons = m_apRowIcons[row];
  // Never more icons than the record gives a row.
  const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(block->NextFreeIndex(-1), 0)),
                                                      static_cast<std::uint32_t>(std::min(icons.size(), m_apIconData[row].size())));
  const CKVector3& at = m_avRowPosition[row];
  float x = javelin::IconRowStart(at.x, count, m_fIconSpacing);
  // x advances in the loop header, so an icon skipped by a continue leaves its gap and the later
  // ones keep their places. Without the effects service no icon is taken, but the block below
  // still starts.
  for (std::uint32_t i = 0; effects && i < count; ++i, x += m_fIconSpacing) {
    CKBase* data = m_apIconData[row][i];
    if (data == nullptr || !data->IsKindOf(CKInputIconFxData::kTypeId)) continue;
    auto* icon = static_cast<CKInputIconFxData*>(data);
    // Size and screen mode are written into the record's icon data, so they have to be set before
    // TakeFree is given that data.
    icon->m_afSize[0] = icon->m_afSize[1] = m_fIconSize;
    icon->m_afAltSize[0] = icon->m_afAltSize[1] = m_fIconSize;
    icon->m_u8Screen = 1;
    CKNodeFx* node = effects->TakeFree(icon, this);
    if (node == nullptr) continue;
    // A node of the wrong kind has already been taken for this object, so it must be given back
    // before moving on. Its slot in the row stays null.
    if (!node->IsKindOf(CKInputIconNodeFx::kTypeId)) {
      node->StopAndRelease(this);
      continue;
    }
    auto* iconNode = static_cast<CKInputIconNodeFx*>(node);
    // The slot index doubles as the control index, tying icon i to control i of the block. The
    // stored pointer is what lets HideRow release the node later.
    icons[i] = iconNode;
    iconNode->m_pBoundBlock = block;
    iconNode->m_i32ControlIndex = static_cast<std::int32_t>(i);
    iconNode->PlaceAt(x, at.y, at.z);
  }
  block->Start();
}

// Undoes ShowRow. A row that was not shown is left alone, including its block, so StepPrompts can
// call this each frame without stopping a block that was started elsewhere.
void CKHkZendraGameRace::HideRow(std::uint8_t row) {
  if (row >= kRows || !m_abRowShown[row]) return;
  m_abRowShown[row] = false;
  // Nodes are released under the same owner that took them, and the slots are cleared so that no
  // released node is stopped a second time.
  for (CKInputIconNodeFx*& icon : m_apRowIcons[row]) {
    if (icon) icon->StopAndRelease(this);
    icon = nullptr;
  }
  if (CKInputBlock* block = m_apRowBlocks[row]) {
    block->SetProgress(0.0f);
    block->Stop();
  }
}

void CKHkZendraGameRace::HideAllRows() {
  for (std::uint8_t row = 0; row < kRows; ++row) HideRow(row);
}

// Works out the rows afresh from the race state and leans on ShowRow and HideRow ignoring repeats.
// In the blocks nothing changes, and the run rows are not shown from here.
void CKHkZendraGameRace::StepPrompts() {
  switch (m_u32State) {
    case kFalseStart:
      HideRow(kRowRun);
      HideRow(kRowRun + 1);
      return;
    case kRacing:
      for (std::uint8_t row = kRowDuel; row < kRows; ++row) HideRow(row);
      return;
    case kDuel:
      // Once a shove has landed the duel is decided, so the rows are no longer switched by the
      // prompted button. The racing and final stretch states clear them.
      if (m_aRunners[0].m_bShover || m_aRunners[1].m_bShover) return;
      for (std::uint8_t r = 0; r < race::kRunners; ++r) {
        // Two rows per runner from row 8 on. For runner 1 with button 0 the base is 10, so row 11
        // is hidden and row 10 shown.
        const std::uint8_t base = static_cast<std::uint8_t>(kRowDuel + 2 * r);
        HideRow(static_cast<std::uint8_t>(base + (1 - m_u8DuelButton)));
        ShowRow(static_cast<std::uint8_t>(base + m_u8DuelButton));
      }
      return;
    case kFinalStretch:
      for (std::uint8_t row = kRowDuel; row < kRows; ++row) HideRow(row);
      for (std::uint8_t r = 0; r < race::kRunners; ++r) {
        const Runner& runner = m_aRunners[r];
        const float d = Distance(r);
        // The row follows from runner and character set: runner 1 with set 2 gives 2 + 3 + 2 = 7.
        const std::uint8_t dive = static_cast<std::uint8_t>(kRowDive + 3 * r + runner.m_u8Set);
        // Speed matters just for bringing the prompt up. A runner who drops below the minimum
        // afterwards keeps it, since the hiding test below looks at distance, dive and finish
        // alone.
        if (d >= race::kDiveFrom && d < race::kFinish && !runner.m_bDived && runner.m_Speeds.m_fSpeed >= m_fDiveMinimum)
          ShowRow(dive);
        if (d >= race::kFinish || runner.m_bDived || runner.m_bFinished) {
          for (std::uint8_t set = 0; set < 3; ++set) HideRow(static_cast<std::uint8_t>(kRowDive + 3 * r + set));
          HideRow(static_cast<std::uint8_t>(kRowRun + r));
        }
      }
      return;
    case kFinished:
      HideAllRows();
      return;
    default:
      return;
  }
}

// ---- animations ----------------------------------------------------------------------------------------------------

void CKHkZendraGameRace::ResetDrivers() {
  // The body starts again; the overlays keep what they play (ClearOverlays ends them).
  for (Runner& runner : m_aRunners) {
    // With -1 here, the next play() starts its animation even if it is the one that was running
    // before the reset.
    runner.m_as8Playing[0] = -1;
    runner.m_Cycle = race::RunCycle{};
    runner.m_fBodyTime = 0.0f;
  }
}

// Must run while m_as8Playing and m_fDuelOverlay still hold their old values, because they tell
// which blenders have an overlay to take down.
void CKHkZendraGameRace::ClearOverlays() {
  for (Runner& runner : m_aRunners) {
    CKBlendDriver* drivers = m_aDrivers[runner.m_u8HeroIndex < kCompetitors ? runner.m_u8HeroIndex : 0];
    // The overlay's layer lets the body show through again: its playing side at weight 0.
    if (runner.m_as8Playing[2] >= 0) RaceSideWeight(drivers[2], 0.0f);
    if (m_fDuelOverlay > 0.0f && drivers[1].m_pBlender) drivers[1].m_pBlender->SetWeightB(0.0f);
    // Forgetting the overlay makes the next racing frame start it again, with its weight climbing
    // from 0.
    runner.m_as8Playing[1] = runner.m_as8Playing[2] = -1;
    runner.m_fOverlayWeight = 0.0f;
  }
  // Cleared after the loop, because both runners' passes test it.
  m_fDuelOverlay = 0.0f;
}

// The race state picks the body animation on driver 0, and racing adds an overlay on driver 2. The
// drivers then advance, and weights kept by the race are written last so that the drivers' own
// fades do not override them. This method also moves the game along: it marks the shoves as done
// and calls ReopenDuel when the duel overlay has faded.
void CKHkZendraGameRace::StepAnimations(float dt) {
  for (std::uint8_t r = 0; r < race::kRunners; ++r) {
    Runner& runner = m_aRunners[r];
    const std::uint8_t hero = runner.m_u8HeroIndex < kCompetitors ? runner.m_u8HeroIndex : 0;
    const CAnimationDictionary* set = m_apAnimationSets[hero];
    CKBlendDriver* drivers = m_aDrivers[hero];
    const auto animation = [set](std::uint8_t id) { return set ? set->GetAnimation(0, id) : nullptr; };
    // Plays `id` on driver d (blended) unless it plays there already.
    const auto play = [&](std::uint8_t d, std::uint8_t id) {
      // The result is true just on the frame the animation begins. Callers use false to advance
      // body time or overlay weight, so the first frame starts from zero.
      if (runner.m_as8Playing[d] == static_cast<std::int8_t>(id)) return false;
      runner.m_as8Playing[d] = static_cast<std::int8_t>(id);
      // Body time measures driver 0 alone; starting an overlay must not restart it.
      if (d == 0) runner.m_fBodyTime = 0.0f;
      if (GfxAnimation* a = animation(id); a && drivers[d].m_pBlender) drivers[d].BlendTo(a, CKBlendDriver::kModeCrossFade, kRaceBlend, 0.0f);
      return true;
    };
    const auto bodyLength = [&]() {
      return runner.m_as8Playing[0] >= 0 ? RaceAnimationLength(animation(static_cast<std::uint8_t>(runner.m_as8Playing[0])))
                                         : 0.0f;
    };
    bool cycling = false;  // the run cycles' times are set whole this frame
    // Blends two neighbouring run animations by speed: pair 0 mixes animations 1 and 2, pair 1
    // mixes 2 and 3. It bypasses play(), so it records the playing animation itself and leaves
    // m_fBodyTime untouched.
    const auto runCycles = [&]() {
      cycling = true;
      const float lengths[3] = {RaceAnimationLength(animation(1)), RaceAnimationLength(animation(2)), RaceAnimationLength(animation(3))};
      const race::RunCycle before = runner.m_Cycle;
      race::StepRunCycle(&runner.m_Cycle, runner.m_Speeds.m_fSpeed, m_fCycleT1, m_fCycleT2, dt, lengths);
      const std::uint8_t pair = runner.m_Cycle.m_u8Pair;
      const float length = lengths[pair];
      // A change of pair counts as no advance, since times in different cycles cannot be compared.
      // A wrap is undone by adding the length: from 0.58 to 0.03 in a 0.6 s cycle gives -0.55 +
      // 0.6 = 0.05, and FootstepDue gets a start of -0.02.
      float advanced = runner.m_Cycle.m_fTime - (before.m_u8Pair == pair ? before.m_fTime : runner.m_Cycle.m_fTime);
      if (advanced < 0.0f) advanced += length;
      if (race::FootstepDue(runner.m_Cycle.m_fTime - advanced, advanced, length))
        PlayRunnerSound(r, runner.m_u8Set);  // sounds 0-2: the character set's footstep
      // The lower animation of the pair stands for the blend, so a later play() of that same
      // animation carries on without a new fade.
      runner.m_as8Playing[0] = static_cast<std::int8_t>(kAnimSlow + pair);
      GfxAnimation* a = animation(static_cast<std::uint8_t>(kAnimSlow + pair));
      GfxAnimation* b = animation(static_cast<std::uint8_t>(kAnimSlow + pair + 1));
      // Both cycles are kept at the same phase so the feet match: 0.4 s into a 0.8 s cycle becomes
      // 0.3 s in a 0.6 s one.
      const float other = lengths[pair] > 0.0f ? runner.m_Cycle.m_fTime * lengths[pair + 1] / lengths[pair] : 0.0f;
      if (a && b && drivers[0].m_pBlender) drivers[0].SetBoth(a, b, runner.m_Cycle.m_fTime, other, runner.m_Cycle.m_fWeight);
    };
    switch (m_u32State) {
      case kBlocks:
        if (!play(0, kAnimStand)) runner.m_fBodyTime += dt;
        break;
      case kFalseStart:
        // The runner who false-started jogs on while the other stands.
        play(0, (m_bLastFalseStartByFirst ? 0 : 1) == r ? kAnimSlow : kAnimStand);
        runner.m_fBodyTime += dt;
        break;
      case kRacing:
        runCycles();
        if (!play(2, kAnimOverlay)) {
          const float length = RaceAnimationLength(animation(kAnimOverlay));
          // The weight would reach 1 in half the overlay's length, but stops at the cap: with a 1
          // s overlay and dt 0.02 it gains 0.04 a frame.
          if (length > 0.0f) runner.m_fOverlayWeight = std::min(runner.m_fOverlayWeight + 2.0f * dt / length, m_fOverlayCap);
        }
        break;
      case kDuel: {
        const bool shoving = m_aRunners[0].m_bShover || m_aRunners[1].m_bShover;
        if (!shoving) {
          runCycles();
          break;
        }
        if (!runner.m_bShoveDone) {
          // Shover and shoved have an animation per lane: if runner 1 shoves, it plays 5 and
          // runner 0 plays 6.
          const std::uint8_t id = static_cast<std::uint8_t>((runner.m_bShover ? kAnimShove1 : kAnimShoved1) + r);
          play(0, id);
          runner.m_fBodyTime += dt;
          // A missing animation has length 0 and passes here on the first frame, so the duel
          // cannot hang waiting for it.
          if (runner.m_fBodyTime >= bodyLength()) {
            runner.m_bShoveDone = true;
            play(0, kAnimSlow);
          }
        }
        break;
      }
      case kFinalStretch:
        if (runner.m_bFinished) {
          const float s = runner.m_Speeds.m_fSpeed;
          // A finished runner slows down through single animations instead of the speed blend,
          // using the same two thresholds, and stands at exactly 0.
          play(0, s == 0.0f ? kAnimStand : s < m_fCycleT1 ? 1 : s < m_fCycleT2 ? 2 : 3);
          runner.m_fBodyTime += dt;
        } else if (runner.m_bDived && runner.m_Speeds.m_fSpeed > m_fDiveMinimum) {
          // The dive pose lasts while the speed stays above the dive minimum; after that the
          // runner drops back into the run cycles.
          play(0, kAnimDive);
          runner.m_fBodyTime += dt;
        } else {
          runCycles();
        }
        break;
      default: {
        const Runner& other = m_aRunners[1 - r];
        std::uint8_t id = kAnimStand;
        // Disqualification comes before the times: the author of the last false start loses
        // whatever the clock says. Otherwise the lower time wins, and equal times leave both
        // standing.
        if (m_u8FalseStarts >= race::kFalseStartsOut) {
          id = (m_bLastFalseStartByFirst ? 0 : 1) == r ? kAnimLoser : kAnimWinner;
        } else if (runner.m_fFinishTime != other.m_fFinishTime) {
          id = runner.m_fFinishTime < other.m_fFinishTime ? kAnimWinner : kAnimLoser;
        }
        if (!play(0, id)) runner.m_fBodyTime += dt;
        break;
      }
    }
    // The drivers advance by the frame time: the fades, and the animations fading in play on.
    for (std::uint8_t d = 0; d < kDrivers; ++d) {
      if (drivers[d].m_pBlender == nullptr) continue;
      drivers[d].Update(dt);
      // SetBoth has already placed the run cycles at their exact times, so adding dt here would
      // advance them twice.
      if (d == 0 && cycling) continue;
      if (CKAnmKeyFrameController* playing = drivers[d].GetSideController(drivers[d].m_i32TargetSide)) playing->AddTime(dt);
    }
    // The overlay's weight is its own (rising to the cap), not the driver's fade: set after the fade moved.
    if (m_u32State == kRacing && runner.m_as8Playing[2] == kAnimOverlay)
      RaceSideWeight(drivers[2], runner.m_fOverlayWeight);
  }
  // The duel's overlays fade in while the shoves play and out once both have; then the race runs on.
  if (m_u32State == kDuel && (m_aRunners[0].m_bShover || m_aRunners[1].m_bShover)) {
    // The overlay moves by 0.1 a call, not by dt, so a full fade takes about ten calls. ReopenDuel
    // waits for the slower of the two shove animations and then for the fade-out.
    if (m_aRunners[0].m_bShoveDone && m_aRunners[1].m_bShoveDone) {
      m_fDuelOverlay -= 0.1f;
      if (m_fDuelOverlay <= 0.0f) ReopenDuel();
    } else {
      m_fDuelOverlay = std::min(m_fDuelOverlay + 0.1f, 1.0f);
    }
    for (const Runner& runner : m_aRunners)
      if (CKBlenderController* overlay = m_aDrivers[runner.m_u8HeroIndex < kCompetitors ? runner.m_u8HeroIndex : 0][1].m_pBlender)
        overlay->SetWeightB(std::max(m_fDuelOverlay, 0.0f));
  }
}

// Needs StepAnimations to have started the shove first: until then m_fBodyTime still holds an
// older animation's time, because the run cycles do not reset it.
void CKHkZendraGameRace::StepShoveImpact() {
  for (std::uint8_t r = 0; r < race::kRunners; ++r) {
    Runner& shover = m_aRunners[r];
    if (!shover.m_bShover || shover.m_bImpactDone) continue;
    const CAnimationDictionary* set = m_apAnimationSets[shover.m_u8HeroIndex < kCompetitors ? shover.m_u8HeroIndex : 0];
    const float length = RaceAnimationLength(set ? set->GetAnimation(0, static_cast<std::uint32_t>(kAnimShove1 + r)) : nullptr);
    // Finishing the shove resets the body time, so m_bShoveDone is tested as well; a long frame
    // that jumps past the end still gets its impact.
    if (length > 0.0f && !shover.m_bShoveDone && shover.m_fBodyTime < kShoveImpactAt * length) continue;
    shover.m_bImpactDone = true;
    CKVector3 hand = shover.m_vPosition;
    // Runner 0 shoves with hot spot 3 and runner 1 with 2. Without a hero or that spot, the burst
    // appears at the runner's position.
    if (const CSGHotSpot* spot = shover.m_pHero ? shover.m_pHero->GetHotSpot(r == 0 ? 3 : 2) : nullptr) spot->GetWorldPosition(&hand);
    if (CParticlesNodeFx* impact = RaceParticles(m_apParticles[kImpact])) {
      // One burst a shove: a started emitter left on would puff on for the rest of the race.
      game::PlaceNode(impact, hand);
      impact->SetFrozen(false);
      impact->EmitOnce();
    }
    // The impact is heard from the runner who was hit, hence 1 - r.
    PlayRunnerSound(static_cast<std::uint8_t>(1 - r), kSoundImpact);
    if (m_pQuake) m_pQuake->Launch();
    m_i32Commentary = 8;
    if (m_pCommentary) m_pCommentary->Launch(8);
    if (m_pVibration) {
      m_pVibration->m_pOwner = this;
      if (CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr) input->StartVibration(m_pVibration);
    }
  }
}

void CKHkZendraGameRace::PlaceDust() {
  for (std::uint8_t r = 0; r < race::kRunners; ++r) {
    CParticlesNodeFx* dust = RaceParticles(m_apParticles[kDust1 + r]);
    if (dust == nullptr) continue;
    game::PlaceNode(dust, m_aRunners[r].m_vPosition);
    // Dust needs both a running race and a moving runner, so a stop in either ends it while the
    // node still follows the runner.
    const bool moving = m_bRunning && m_aRunners[r].m_Speeds.m_fSpeed > 0.0f;
    dust->SetFrozen(!moving);
    dust->SetEmitting(moving);
  }
}

// ---- camera --------------------------------------------------------------------------------------------------------

bool CKHkZendraGameRace::ProjectToScreen(const CKVector3& point, float* x, float* y) {
  CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  // x and y stay unwritten in this case, so callers must test the result before using them.
  if (viewport == nullptr) return false;
  const float in[3] = {point.x, point.y, point.z};
  float out[2] = {};
  viewport->ProjectToScreen(in, out, false);
  *x = out[0];
  *y = out[1];
  return true;
}

void CKHkZendraGameRace::StepCamera(float dt) {
  if (!m_bCameraOn || m_pCamera == nullptr) return;
  CKSrvCamera* cameras = CKSrvCamera::Get();
  // Checked each frame, so the event camera is requested again if another camera has become
  // current.
  if (cameras && cameras->m_pCurrentCamera != m_pCamera) {
    cameras->AddRequester(this);
    cameras->RequestCamera(m_pCamera, 0.0f, 0, false);
    if (CKGrpHero* team = HeroTeam()) team->SetFramingLock(true);
  }
  const CKVector3 up{0.0f, m_fCameraHeight, 0.0f};
  const auto follow = [&](std::uint8_t r, const CKVector3& offset) {
    const CKVector3& at = m_aRunners[r].m_vPosition;
    // Beside the runner and a little behind, so that both lanes are seen.
    const CKVector3 side = vec3::Scale(game::Normalized(m_avLaneDirection[r]), kRaceSideView);
    // The eye ends up 8 to the side and 4 back. For a runner at (0, 0, 50), lane direction +x, run
    // direction +z and a camera height of 2, it stands at (8, 2, 46).
    const CKVector3 back = vec3::Scale(game::Normalized(m_vRunDirection), -0.5f * kRaceSideView);
    m_pCamera->m_vEye = vec3::Add(vec3::Add(at, up), vec3::Add(side, back));
    m_pCamera->m_vLookAt = vec3::Add(at, offset);
  };
  switch (m_u32State) {
    case kBlocks:
      m_pCamera->m_vEye = m_avCamera[kCamBlocks];
      m_pCamera->m_vLookAt = m_vStartLine;
      break;
    case kFalseStart:
      follow(m_bLastFalseStartByFirst ? 0 : 1, m_avCamera[kCamFalseStartOffset]);
      break;
    case kRacing:
      // The leader is chosen again just when the timer runs out, which keeps the view from
      // flipping between two runners who keep passing each other.
      m_fSwitchTimer -= dt;
      if (m_fSwitchTimer <= 0.0f) {
        m_fSwitchTimer = m_fCameraSwitch;
        m_u8Followed = race::FirstIsBehind(Distance(0), Distance(1)) ? 1 : 0;
      }
      follow(m_u8Followed, m_avCamera[kCamFollowOffset]);
      break;
    case kDuel:
      // The choice is the reverse of the racing one, following the runner behind, and it is made
      // anew each frame.
      follow(race::FirstIsBehind(Distance(0), Distance(1)) ? 0 : 1, m_avCamera[kCamFollowOffset]);
      break;
    case kFinalStretch: {
      m_pCamera->m_vEye = m_avCamera[kCamFinish];
      m_pCamera->m_vLookAt = m_avCamera[kCamFinishTarget];
      const CKVector3 e = vec3::Sub(m_pCamera->m_vEye, m_avCamera[kCamFinish]);
      const CKVector3 l = vec3::Sub(m_pCamera->m_vLookAt, m_avCamera[kCamFinishTarget]);
      m_bCameraArrived = std::fabs(e.x) <= 0.1f && std::fabs(e.y) <= 0.1f && std::fabs(e.z) <= 0.1f &&
                         std::fabs(l.x) <= 0.1f && std::fabs(l.y) <= 0.1f && std::fabs(l.z) <= 0.1f;
      if (m_bCameraArrived && !m_bStragglerDone) {
        // Set before anyone is tested, so the catch-up is considered once, even if neither runner
        // qualifies.
        m_bStragglerDone = true;
        for (std::uint8_t r = 0; r < race::kRunners; ++r) {
          if (!(Distance(r) < m_fStragglerDistance && Distance(1 - r) > kStragglerOther)) continue;
          const CKVector3 dir = game::Normalized(m_vRunDirection);
          // The new place is measured from the runner's own lane start. If it would be visible on
          // screen, it is set 2.5 further back: 77.5 instead of 80. Without a viewport the full
          // distance is used.
          CKVector3 to = vec3::Add(m_avLaneStart[r], vec3::Scale(dir, m_fStragglerDistance));
          float x = 0.0f, y = 0.0f;
          if (ProjectToScreen(to, &x, &y) && x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f)
            to = vec3::Add(m_avLaneStart[r], vec3::Scale(dir, m_fStragglerDistance - 2.5f));
          // Just the position jumps; speed, times and flags stay as they were.
          m_aRunners[r].m_vPosition = to;
        }
      }
      break;
    }
    default:
      if (m_u8FalseStarts >= race::kFalseStartsOut) {
        // The opposite of the false-start view: here the camera shows the runner who was not
        // disqualified, at the start of that lane.
        const std::uint8_t r = m_bLastFalseStartByFirst ? 1 : 0;
        m_pCamera->m_vEye = vec3::Add(vec3::Add(m_avLaneStart[r], up),
                                      vec3::Scale(game::Normalized(m_avLaneDirection[r]), kRaceSideView));
        m_pCamera->m_vLookAt = m_avLaneStart[r];
      } else {
        m_pCamera->m_vEye = m_avCamera[kCamEnd];
        m_pCamera->m_vLookAt = m_avCamera[kCamFinishTarget];
      }
      break;
  }
}
