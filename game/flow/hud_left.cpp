// The adventure HUD's left panel: health elements, the two progress markers, the counters.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "gfx/core/texture.h"
#include "menus/detail/menu_read.h"
#include "platform/os/log.h"
#include "render/hot_spot.h"
#include "render/sg_node.h"
#include "render/viewport.h"
#include "ui2d/flash_elements.h"
#include "ui2d/object_2d.h"

namespace {

// The ten single values take 40 bytes, which leaves 96 for the six gauge records, 16 each. A field
// added to Load must be added here too.
constexpr std::uint32_t kFieldBytes = 136;  // the panel's own fields before its textures

}  // namespace

// Groups 0 and 1 own a row of anchors each and the others a single slot, so group 3 maps to
// m_apSingleAnchors[1]. The result points at the group's first slot, or is null for a group out of
// range.
CKBase** CKZqInGameInterfaceLeft::GetAnchorRefs(std::uint32_t group) {
  if (group < 2) return m_apAnchors[group];
  return group < kGroups ? &m_apSingleAnchors[group - 2] : nullptr;
}

// Must keep the same mapping as GetAnchorRefs, since a group's references and offsets belong
// together.
float* CKZqInGameInterfaceLeft::GetAnchorOffsets(std::uint32_t group) {
  if (group < 2) return m_afAnchorOffsets[group];
  return group < kGroups ? m_afSingleOffsets[group - 2] : nullptr;
}

void CKZqInGameInterfaceLeft::ReleaseData() {
  CKMenu::ReleaseData();
  for (GfxTexture*& texture : m_apTextures) {
    if (texture != nullptr) GfxTextureRelease(texture);
    // Cleared so that a second call doesn't release the same texture again.
    texture = nullptr;
  }
}

std::int32_t CKZqInGameInterfaceLeft::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  bool ok = stream->GetRemaining() >= static_cast<std::int32_t>(kFieldBytes);
  // The order of these reads is the stream's layout. The chain stops at the first failure and
  // leaves the later fields as they were.
  ok = ok && stream->ReadValue(&m_fSpacing) && stream->ReadValue(&m_fCurrentGap) &&
       stream->ReadValue(&m_fCurrentScale) && stream->ReadValue(&m_fNormalScale) && stream->ReadValue(&m_fRampRate) &&
       game::ReadGaugeRecord(stream, &m_LayoutA) && game::ReadGaugeRecord(stream, &m_LayoutB) && stream->ReadValue(&m_fProgress1Scale) &&
       stream->ReadValue(&m_fIcon1Scale) && game::ReadGaugeRecord(stream, &m_LayoutC) && game::ReadGaugeRecord(stream, &m_LayoutD) &&
       stream->ReadValue(&m_fPair16Scale) && game::ReadGaugeRecord(stream, &m_LayoutE) && game::ReadGaugeRecord(stream, &m_LayoutF) &&
       stream->ReadValue(&m_fProgress2Scale) && stream->ReadValue(&m_fIcon2Scale);
  for (GfxTexture*& texture : m_apTextures) {
    if (!ok) break;
    // A name is at least its two length bytes.
    ok = stream->GetRemaining() >= 2;
    if (ok) stream->ReadTextureRef(&texture, true);
  }
  if (ok) return 1;
  PC_LOG(Warn, kMenuLog, "\"%s\": its fields end early at offset %d", GetName(), stream->Tell());
  return 0;
}

void CKZqInGameInterfaceLeft::ResetElements() {
  CKMenu::ResetElements();
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    ClearAnchorGroup(g);
    m_aGroups[g].m_u8Clear = g < 4 ? 1 : 0;
  }
}

// ---- health ----------------------------------------------------------------------------------------

void CKZqInGameInterfaceLeft::ShowHealth(std::uint32_t damaged, std::uint32_t healed) {
  // The arguments count as set when they equal 1. Advance passes 0, 0 to refresh the display
  // without a pulse or effect.
  Note("health", static_cast<float>(damaged), static_cast<float>(healed));
  LayoutHealth(damaged, healed);
  Send(kElementShowHealth);
  m_u16Flags |= kHealthShown;
}

void CKZqInGameInterfaceLeft::AddHealthEffect(bool healed) {
  // Uses the position stored by the last LayoutHealth, so the layout has to run before the effect
  // is added.
  AddToAnchorGroup(healed ? kGroupHeal : kGroupDamage, m_apFlash[kElementHealthEffect], m_fEffectPosition, 0.0f);
}

void CKZqInGameInterfaceLeft::LayoutHealth(std::uint32_t damaged, std::uint32_t healed) {
  CKZqGameManager* manager = Manager();
  const std::int32_t h = manager != nullptr ? manager->GetHealth() : 0;
  const std::int32_t m = manager != nullptr ? manager->GetMaxHealth() : 0;
  // Each element holds four quarters, rounded up. Health 10 of 18 gives i = 3, p = 2 and j = 5, q
  // = 2: two full elements, one lacking two quarters, two empty frames, and a last frame lacking
  // two quarters.
  const std::int32_t i = (h + 3) / 4, p = 4 * i - h;  // elements holding health, quarters missing in the last
  const std::int32_t j = (m + 3) / 4, q = 4 * j - m;
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(kHealthElements); ++k) {
    const std::uint32_t fill = static_cast<std::uint32_t>(k), frame = fill + kPairFrame;
    // Elements beyond the maximum are hidden. Without a manager both values are 0, so this hides
    // the whole row.
    if (k >= j) {
      SetPairShown(fill, false);
      SetPairShown(frame, false);
      continue;
    }
    float x = static_cast<float>(k) * m_fSpacing;
    // The current element gets one gap before it and one after it. With a spacing of 40, a gap of
    // 5 and i = 3, the offsets are 0, 40, 85, 130 and 170.
    if (i > 0 && k >= i - 1) x += m_fCurrentGap;
    if (k >= i) x += m_fCurrentGap;
    SetPairOffset(fill, x, 0.0f, false);
    SetPairOffset(frame, x, 0.0f, false);
    CBillboard2d* fillImage = KindAs<CBillboard2d>(m_aPairs[fill].m_pSecond);
    // With no health left i is 0, so no element is current and the effect position keeps its
    // earlier value.
    if (k == i - 1) {
      m_fEffectPosition = x;
      SetOscillate(fill, true);
      SetOscillate(frame, true);
      // Sets just the target; Advance steps the ramp and applies the scale over the following
      // frames.
      m_aRamps[k].m_fTarget = m_fCurrentScale;
      // The textures must lie in order of missing quarters, from none to three, starting at
      // kFillFull.
      if (fillImage != nullptr) fillImage->m_Quad.SetTexture(m_apTextures[kFillFull + p]);
      SetPairShown(fill, true);
    } else {
      StopElement(fill, false);
      StopElement(frame, false);
      m_aRamps[k].m_fTarget = m_fNormalScale;
      if (k < i - 1) {
        if (fillImage != nullptr) fillImage->m_Quad.SetTexture(m_apTextures[kFillFull]);
        SetPairShown(fill, true);
      } else {
        SetPairShown(fill, false);
      }
    }
    // The frame textures follow the same order from kFrameFull, and just the last frame can lack
    // quarters.
    if (CBillboard2d* frameImage = KindAs<CBillboard2d>(m_aPairs[frame].m_pSecond))
      frameImage->m_Quad.SetTexture(m_apTextures[kFrameFull + (k == j - 1 ? q : 0)]);
    SetPairShown(frame, true);
  }
  if (damaged != 1 && healed != 1) return;
  // Guards the unsigned index, as i - 1 would wrap when no element holds health.
  if (i > 0) {
    StartPulse(static_cast<std::uint32_t>(i - 1));
    StartPulse(static_cast<std::uint32_t>(i - 1) + kPairFrame);
  }
  m_u8HealPending = m_u8DamagePending = 0;
  // The effect has to wait until the clip reports ready; Advance then adds whichever one is
  // pending. Clearing both first keeps at most one pending, and a heal wins if both arguments are
  // 1.
  if (m_u8ClipReady == 0) {
    if (healed == 1)
      m_u8HealPending = 1;
    else
      m_u8DamagePending = 1;
  } else {
    AddHealthEffect(healed == 1);
  }
}

// ---- progress --------------------------------------------------------------------------------------

void CKZqInGameInterfaceLeft::AddProgressMarker() {
  CKZqGameManager* manager = Manager();
  const CKZqPlayer* player = manager != nullptr ? manager->GetCurrentPlayer() : nullptr;
  if (player == nullptr) return;
  const float step = manager->m_f32GaugeStep, offset = manager->m_f32GaugeBase;
  const float divisor = static_cast<float>(manager->m_u8MaxProgress) * step + offset;
  // Avoids a division by zero when the step and base are not set; no marker is added then.
  if (divisor == 0.0f) return;
  const float progress = static_cast<float>(player->GetProgress());
  // Places the marker at the middle of the latest step, as a share of the full gauge. With a step
  // of 10, a base of 20, a maximum of 8 and progress 3, that is (30 + 20 - 5) / 100 = 0.45 of the
  // width.
  const float x = ((progress * step + offset - step / 2.0f) / divisor * m_LayoutA.m_fWidth + m_LayoutA.m_fOrigin / 2.0f) *
                  m_fProgress1Scale;
  AddToAnchorGroup(kGroupMarker1, m_apFlash[kElementMarker1], x, m_fProgress1Scale * m_LayoutA.m_fValue1 / 2.0f);
}

void CKZqInGameInterfaceLeft::AddSecondProgressMarker() {
  CKZqGameManager* manager = Manager();
  const CKZqPlayer* player = manager != nullptr ? manager->GetCurrentPlayer() : nullptr;
  if (player == nullptr || manager->m_f32Gauge2Full == 0.0f) return;
  const std::uint32_t level = player->GetProgress2();
  // Level 0 has no previous value, and level - 1 would wrap because the level is unsigned.
  const float c = level > 0 ? manager->Gauge2Value(level - 1) : 0.0f;
  const float v = manager->m_f32Gauge2Capacity, m = manager->m_f32Gauge2Full;
  // v - (v - c) / 2 is the midpoint of the part gained last: from 30 to 50 it is 40, or 0.4 of the
  // width when the full gauge is 100.
  const float x = ((v - (v - c) / 2.0f) / m * m_LayoutE.m_fWidth + m_LayoutE.m_fOrigin / 2.0f) * m_fProgress2Scale;
  AddToAnchorGroup(kGroupMarker2, m_apFlash[kElementMarker2], x, m_fProgress2Scale * m_LayoutE.m_fValue1 / 2.0f);
}

void CKZqInGameInterfaceLeft::ShowProgress() {
  Note("show gauge");
  // Must be tested before the flag is set below. If the gauge is not yet open, the marker waits
  // for the clip's signal in Advance.
  if ((m_u16Flags & kProgress1Shown) != 0)
    AddProgressMarker();
  else
    m_u16Flags |= kMarker1Pending;
  Send(kElementShowProgress1);
  m_u16Flags |= kProgress1Shown;
  StartPulse(kPairIcon1);
  SetOscillate(kPairIcon1, true);
}

void CKZqInGameInterfaceLeft::ShowSecondProgress() {
  Note("second progress");
  AddSecondProgressMarker();
  Send(kElementShowProgress2);
  SetOscillate(kPairIcon2, true);
  m_u16Flags |= kProgress2Shown;
  StartPulse(kPairIcon2);
  // Advance hides this icon while the bar follows the hero, so it has to be shown again here.
  SetPairShown(kPairIcon2, true);
}

void CKZqInGameInterfaceLeft::StartSecondProgressFollow() {
  Note("show gauge2");
  Send(kElementShowProgress2);
  // Makes Advance steer the bar to the hero, and keeps the display from closing when the HUD timer
  // runs out.
  m_u16Flags |= kBar3Follows;
  SetOscillate(kPairIcon2, true);
}

void CKZqInGameInterfaceLeft::StopSecondProgressFollow() {
  Note("hide gauge2");
  Send(kElementHideProgress2);
  // Clearing the flag doesn't move the bar at once; Advance lets it fly back to its rest offset.
  m_u16Flags &= static_cast<std::uint16_t>(~kBar3Follows);
  StopElement(kPairIcon2, true);
}

void CKZqInGameInterfaceLeft::SetGaugeFill(std::uint32_t bar, float fill) {
  Note("gauge fill", static_cast<float>(bar), fill);
  // Both bars live under the same node. `bar` picks the layout and is passed on to tell them
  // apart.
  game::SetGaugeFrame(KindAs<CNode>(m_aPairs[kPairBar1].m_pSecond), bar == 0 ? m_LayoutA : m_LayoutB,
                      static_cast<std::uint8_t>(bar), fill, 1, 1, 0);
}

void CKZqInGameInterfaceLeft::SetGauge2Fill(std::uint32_t bar, float fill) {
  Note("gauge2 fill", static_cast<float>(bar), fill);
  game::SetGaugeFrame(KindAs<CNode>(m_aPairs[kPairBar3].m_pSecond), bar == 0 ? m_LayoutE : m_LayoutF,
                      static_cast<std::uint8_t>(bar), fill, 1, 1, 0);
}

// ---- counters --------------------------------------------------------------------------------------

void CKZqInGameInterfaceLeft::ShowPlayerCounter(std::int32_t count) {
  Note("combo count", static_cast<float>(count));
  // The longest int, -2147483648, takes 11 characters and the terminator, so 16 bytes are enough.
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(count));
  if (CKFlashText* element = KindAs<CKFlashText>(m_apFlash[kElementCounterText])) element->SetText(text);
}

void CKZqInGameInterfaceLeft::ShowChainCounter() {
  // Returning early keeps repeated calls from restarting the timer, which is set here just on
  // opening.
  if ((m_u16Flags & kChainShown) != 0) return;
  Send(kElementShowChain);
  m_u16Flags |= kChainShown;
  if (CKZqGameManager* manager = Manager()) manager->m_f32ChainTimeLeft = manager->m_f32StackShowTime;
}

void CKZqInGameInterfaceLeft::HideChainCounter() {
  Send(kElementHideChain);
  m_u16Flags &= static_cast<std::uint16_t>(~kChainShown);
  // Closing also empties the stack, so the next chain starts from zero.
  if (CKZqGameManager* manager = Manager()) manager->m_u8StackCount = 0;
}

void CKZqInGameInterfaceLeft::IncreaseChainCounter() {
  CKZqGameManager* manager = Manager();
  if (manager == nullptr) return;
  ShowChainCounter();
  if (manager->m_u8StackCount < manager->m_u8StackMax) {
    Send(kElementChainChanged);
    ++manager->m_u8StackCount;
  }
  // Renewed even when the stack is at its maximum, so further hits keep the counter open.
  manager->m_f32ChainTimeLeft = manager->m_f32StackShowTime;
}

void CKZqInGameInterfaceLeft::DecreaseChainCounter() {
  CKZqGameManager* manager = Manager();
  if (manager == nullptr) return;
  Send(kElementChainChanged);
  // A count of 0 is caught here too, so the unsigned count can't wrap below zero.
  if (manager->m_u8StackCount <= 1) {
    HideChainCounter();
    return;
  }
  Send(kElementChainDecreased);
  --manager->m_u8StackCount;
  manager->m_f32ChainTimeLeft = manager->m_f32StackShowTime;
}

void CKZqInGameInterfaceLeft::UpdateChainCounter(float step) {
  CKZqGameManager* manager = Manager();
  if (manager == nullptr || (m_u16Flags & kChainShown) == 0) return;
  // Tested before the step is taken off, so the counter closes on the frame after its time runs
  // out.
  if (manager->m_f32ChainTimeLeft <= 0.0f) {
    HideChainCounter();
    return;
  }
  ShowChainCounter();
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(manager->m_u8StackCount));
  if (CKFlashText* element = KindAs<CKFlashText>(m_apFlash[kElementChainText])) element->SetText(text);
  manager->m_f32ChainTimeLeft -= step;
}

// ---- the frame -------------------------------------------------------------------------------------

std::uint32_t CKZqInGameInterfaceLeft::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1) {
    // Mode 1 brings the panel back to its starting state, mode 2 empties the anchor groups and
    // mode 0 runs a frame.
    m_u8ClipReady = m_u8HealPending = m_u8DamagePending = m_u8Marker2Arrived = 0;
    m_u16Flags &= static_cast<std::uint16_t>(~0x1FFu);
    SetPairScale(kPairIcon1, m_fIcon1Scale);
    SetPairScale(kPairScaled, m_fPair16Scale);
    SetPairScale(kPairIcon2, m_fIcon2Scale);
    m_Marker1 = PointRamp{};
    m_Marker2 = PointRamp{};
    // Starts each ramp at the normal scale with the same target, so nothing grows until
    // LayoutHealth picks a current element.
    for (CKRamp& ramp : m_aRamps) ramp = CKRamp{m_fNormalScale, m_fRampRate, m_fNormalScale};
  } else if (mode == 2) {
    for (std::uint32_t g = 0; g < kGroups; ++g) ClearAnchorGroup(g);
  } else if (mode == 0) {
    CKClock* frame = GameFrame();
    Advance(frame != nullptr ? frame->GetStep(1) : 0.0f);
  }
  return GetScreenId();
}

void CKZqInGameInterfaceLeft::Advance(float dt) {
  CKZqGameManager* manager = Manager();
  const bool gaugeInUse = manager != nullptr && (manager->m_u32GameFlags & CKZqGameManager::kGameGaugeInUse0) != 0;
  // Without a manager the timer reads 0, which closes the open displays, and the markers get no
  // speed.
  const float hudTimer = manager != nullptr ? manager->m_f32HudTimer : 0.0f;
  const float markerSpeed = manager != nullptr ? manager->m_f32PanelElementSpeed : 0.0f;
  // 1-2: the clip's signals.
  if (m_au8Incoming[kIncomingHealthReady] != 0) {
    if (m_u8HealPending != 0) AddHealthEffect(true);
    if (m_u8DamagePending != 0) AddHealthEffect(false);
    m_u8HealPending = m_u8DamagePending = 0;
    // From now on LayoutHealth adds effects directly, until the health display closes and clears
    // this again.
    m_u8ClipReady = 1;
  }
  if (m_au8Incoming[kIncomingProgressReady] != 0 && (m_u16Flags & kMarker1Pending) != 0) {
    AddProgressMarker();
    m_u16Flags &= static_cast<std::uint16_t>(~kMarker1Pending);
  }
  // 3-4: the displays close once the HUD timer has run out (health stays while enemies engage).
  CKGrpZqEnemy* enemies = manager != nullptr ? KindAs<CKGrpZqEnemy>(manager->m_apGroups[0]) : nullptr;
  CKGrpZqHero* team = manager != nullptr ? KindAs<CKGrpZqHero>(manager->m_apGroups[1]) : nullptr;
  const bool competition = team != nullptr && team->IsCompetitionTeam();
  // This branch also keeps the first gauge from closing, since its test sits in the else part. A
  // competition team is left to the timer.
  if (enemies != nullptr && enemies->IsZoneRunning() && !competition) {
    ShowHealth(0, 0);
  } else if (hudTimer <= 0.0f) {
    // The flag is tested and cleared so that the hide signal is sent once rather than on each
    // frame.
    if ((m_u16Flags & kHealthShown) != 0) {
      m_u16Flags &= static_cast<std::uint16_t>(~kHealthShown);
      Send(kElementHideHealth);
      m_u8ClipReady = 0;
    }
    if ((m_u16Flags & kProgress1Shown) != 0 && !gaugeInUse) {
      m_u16Flags &= static_cast<std::uint16_t>(~kProgress1Shown);
      Send(kElementHideProgress1);
      StopElement(kPairIcon1, true);
    }
  }
  // Stands outside the enemy test, so the second gauge closes by the timer even while enemies
  // engage.
  if ((m_u16Flags & kProgress2Shown) != 0 && (m_u16Flags & kBar3Follows) == 0 && hudTimer <= 0.0f) {
    m_u16Flags &= static_cast<std::uint16_t>(~kProgress2Shown);
    Send(kElementHideProgress2);
    StopElement(kPairIcon2, true);
  }
  // 5: the elements' scales.
  for (std::uint32_t k = 0; k < kHealthElements; ++k) {
    const float scale = m_aRamps[k].Step(dt);
    // The fill and its frame share one ramp so that they stay the same size.
    SetPairScale(k, scale);
    SetPairScale(k + kPairFrame, scale);
  }
  // 6: an icon whose clip runs faster marks its arrival until it slows down again.
  const struct {
    std::uint32_t pair, group, element;
    std::uint16_t bit;
    bool blocked;
  } arrivals[2] = {{kPairIcon1, kGroupArrival1, kElementMarker1, kArrival1Added, gaugeInUse},
                   {kPairIcon2, kGroupArrival2, kElementMarker2, kArrival2Added, (m_u16Flags & kBar3Follows) != 0}};
  for (const auto& a : arrivals) {
    const CKMenuElement2d* e = Element2dOf(a.pair);
    if (e != nullptr && e->m_u8SpeedOverride != 0) {
      // The bit records that this speed-up was handled, so the anchor is added once and not on
      // each frame.
      if ((m_u16Flags & a.bit) != 0) continue;
      if (!a.blocked) {
        float offset[2] = {};
        PairOffset(a.pair, offset);
        AddToAnchorGroup(a.group, m_apFlash[a.element], offset[0], offset[1]);
      }
      // Set even when blocked, so a marker held back isn't added later during the same speed-up.
      m_u16Flags |= a.bit;
    } else if ((m_u16Flags & a.bit) != 0) {
      ClearAnchorGroup(a.group);
      m_u16Flags &= static_cast<std::uint16_t>(~a.bit);
    }
  }
  // 7-8: the markers fly to the hero and back.
  const std::uint32_t hero = manager != nullptr ? manager->HeroOfPlayer(0) : 0;
  const CKZqPlayer* player = manager != nullptr ? manager->GetCurrentPlayer() : nullptr;
  if ((m_u16Flags & kBar3Follows) != 0) {
    SetPairShown(kPairIcon2, false);
    if (CSGLeaf* node = KindAs<CSGLeaf>(m_aPairs[kPairBar3].m_pSecond)) node->SetFrozen(false);
    // Moves the target left by half the bar's scaled length, so that the bar is centred on it.
    // With a capacity of 50, a full value of 100, a width of 200 and a scale of 1, that is 50.
    if (HeroMarkerTarget(hero, kPairIcon2, &m_Marker2) && manager->m_f32Gauge2Full != 0.0f)
      m_Marker2.m_afTarget[0] -= manager->m_f32Gauge2Capacity / manager->m_f32Gauge2Full * m_fProgress2Scale *
                                 m_LayoutE.m_fWidth / 2.0f;
    // The first flight uses the panel's speed. After arrival kArrivedSpeed applies until following
    // ends, even if the hero moves away again.
    m_Marker2.m_fSpeed = m_u8Marker2Arrived != 0 ? kArrivedSpeed : markerSpeed;
    m_Marker2.Step(dt);
    if (m_Marker2.Arrived()) m_u8Marker2Arrived = 1;
  } else {
    m_u8Marker2Arrived = 0;
    if (CSGLeaf* node = KindAs<CSGLeaf>(m_aPairs[kPairBar3].m_pSecond)) node->SetFrozen(false);
    // A zero offset is the bar's place in the panel, so with this target it flies home at the
    // panel's speed.
    m_Marker2.m_afTarget[0] = m_Marker2.m_afTarget[1] = 0.0f;
    m_Marker2.m_fSpeed = markerSpeed;
    m_Marker2.Step(dt);
  }
  SetPairOffset(kPairBar3, m_Marker2.m_afCurrent[0], m_Marker2.m_afCurrent[1], true);
  float shift = 0.0f;
  if (player != nullptr) {
    const float step = manager->m_f32GaugeStep, offset = manager->m_f32GaugeBase;
    const float divisor = static_cast<float>(manager->m_u8MaxProgress) * step + offset;
    // Half the bar's current length, used to centre it like the second one. Progress 3, step 10,
    // base 20 and maximum 8 give half of the scaled width, halved again. Without a player, or with
    // a zero divisor, the shift stays 0.
    if (divisor != 0.0f)
      shift = (static_cast<float>(player->GetProgress()) * step + offset) * m_fProgress1Scale * m_LayoutA.m_fWidth / 2.0f /
              divisor;
  }
  StepProgressMarker(&m_Marker1, gaugeInUse, hero, kPairIcon1, kPairBar1, shift, markerSpeed, dt);
}
