// The adventure HUD's left panel against a panel whose pairs hold real billboards and hot spots:
// the health layout, the effects that wait for the clip, the anchor groups, the chain counter,
// the progress markers and their flight to the hero, and the load record.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/flow/zq_game_manager.h"
#include "gfx/core/texture.h"
#include "tests/support/byte_stream.h"
#include "ui2d/flash_elements.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/object_2d.h"

namespace {

using Panel = CKZqInGameInterfaceLeft;

// Test double for the left panel: it logs the first argument of each "message" note in m_Sent, so
// a test can compare whole sequences of clip messages, and it answers position queries from
// m_afHero instead of from a real scene.
class LeftPanel : public Panel {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3020; }
  void DeletingDestructor(std::uint32_t) override {}
  void Note(const char* operation, float a, float, float) override {
    if (std::string(operation) == "message") m_Sent.push_back(static_cast<int>(a));
  }
  bool GetCompetitorScreenPosition(std::uint32_t n, float* out) override {
    m_uAskedHero = n;
    out[0] = m_afHero[0];
    out[1] = m_afHero[1];
    return true;
  }
  std::vector<int> m_Sent;
  float m_afHero[2] = {0.5f, 0.5f};
  // 99 stands for "not asked yet", so a test can tell a query for hero 0 from no query.
  std::uint32_t m_uAskedHero = 99;
};

// Wires a panel to a manager, one player, and real billboards and hot spots, so the tests can read
// results where the panel writes them: shown state, brush texture and target offset. Manager and
// panel point at each other, because calls run both ways: the panel reads the timers and gauges,
// and the manager forwards its chain steps.
struct HudLeft : ::testing::Test {
  void SetUp() override {
    m_Manager.m_apPlayers[0] = &m_Player;
    m_Manager.m_f32StackShowTime = 2.0f;
    m_Manager.m_u8StackMax = 3;
    m_Manager.m_f32PanelElementSpeed = 1.0f;
    m_Panel.m_pOwner = &m_Manager;
    m_Manager.m_apHudPanels[CKZqGameManager::kPanelLeft] = &m_Panel;
    m_Panel.m_fSpacing = 0.1f;
    m_Panel.m_fCurrentGap = 0.01f;
    m_Panel.m_fCurrentScale = 1.5f;
    m_Panel.m_fNormalScale = 1.0f;
    m_Panel.m_fRampRate = 10.0f;
    ASSERT_TRUE(m_Panel.m_Elements2d.Allocate(Panel::kPairs, 0));
    for (std::uint32_t k = 0; k < Panel::kPairs; ++k) {
      m_aImages[k].m_Quad.m_pBrush = Gfx2dBrushCreate();
      // Pair k, its hot spot and its 2D element share image k. A layout offset therefore shows up
      // in the spot's target, while scale and pulse show up in the element.
      m_aSpots[k].m_Targets2d.push_back(FlashTarget2d{&m_aImages[k], {0.0f, 0.0f}, 0});
      m_Panel.m_aPairs[k] = {&m_aSpots[k], &m_aImages[k]};
      m_Panel.m_Elements2d[k].m_pObject = &m_aImages[k];
      // The two peaks differ from each other and from the normal scale of 1, so the pulse checks
      // can tell which value went where.
      m_Panel.m_Elements2d[k].m_u32PulseScalePeak = 2;
      m_Panel.m_Elements2d[k].m_u32PulseSpeedPeak = 3;
    }
    for (std::uint32_t t = 0; t < Panel::kTextures; ++t) m_Panel.m_apTextures[t] = &m_aTextures[t];
    for (std::uint32_t e : {Panel::kElementHealthEffect, Panel::kElementMarker1, Panel::kElementMarker2})
      m_Panel.m_apFlash[e] = &m_aEffects[e];
    // Each group gets its own capacity as its count; AddToAnchorGroup refuses an anchor once these
    // slots are taken.
    for (std::uint32_t g = 0; g < Panel::kGroups; ++g) m_Panel.m_aGroups[g].m_u32Count = m_Panel.GetAnchorCapacity(g);
    // Starting the panel comes last, after the pairs, textures, clips and groups it works on are
    // in place.
    m_Panel.OnUpdate(1, 0);
  }
  // Members are destroyed in reverse order, so m_aTextures goes before the images, the panel and
  // the manager. The pointers to textures, player and panel are cleared here while their targets
  // still exist.
  void TearDown() override {
    for (CBillboard2d& image : m_aImages) image.m_Quad.m_pBrush->m_pTexture = nullptr;
    for (GfxTexture*& texture : m_Panel.m_apTextures) texture = nullptr;
    m_Manager.m_apPlayers[0] = nullptr;
    m_Manager.m_apHudPanels[CKZqGameManager::kPanelLeft] = nullptr;
  }
  void SetHealth(std::uint8_t health, std::uint8_t maximum) {
    m_Player.m_u8Health = health;
    m_Player.m_u8MaxHealth = maximum;
  }
  // Progress bars of step 10 over a base of 20 up to progress 4, the player at `progress`.
  void SetProgress(std::uint8_t progress, const game::CKGaugeRecord& layout) {
    // With these values the full bar stands for 20 + 4 x 10 = 60, the divisor in the marker
    // positions below.
    m_Manager.m_f32GaugeStep = 10.0f;
    m_Manager.m_f32GaugeBase = 20.0f;
    m_Manager.m_u8MaxProgress = 4;
    m_Player.m_u8Progress = progress;
    m_Panel.m_LayoutA = layout;
  }
  // Turns the brush's texture pointer into its index in m_aTextures, or -1 without a texture. The
  // subtraction is valid because the panel's texture table is filled from that one array.
  int TextureOf(std::uint32_t pair) const {
    const GfxTexture* texture = m_aImages[pair].m_Quad.m_pBrush->m_pTexture;
    return texture != nullptr ? static_cast<int>(texture - m_aTextures) : -1;
  }
  float OffsetOf(std::uint32_t pair, int axis = 0) const { return m_aSpots[pair].m_Targets2d[0].m_afOffset[axis]; }
  const CKMenuElement2d& Element(std::uint32_t pair) const { return m_Panel.m_Elements2d[pair]; }

  CKZqGameManager m_Manager;
  CKZqPlayer m_Player;
  LeftPanel m_Panel;
  CBillboard2d m_aImages[Panel::kPairs];
  CFlashHotSpot m_aSpots[Panel::kPairs];
  GfxTexture m_aTextures[Panel::kTextures] = {};
  CKFlashText m_aEffects[Panel::kElements];
};

// An element is worth four health points: 7 = 4 + 3 fills one element and three quarters of the
// next, and a maximum of 12 gives 12 / 4 = 3 frames.
TEST_F(HudLeft, SevenOfTwelveFillsTwoElementsAndMakesTheSecondCurrent) {
  SetHealth(7, 12);
  m_Panel.ShowHealth(0, 0);
  // Element 0 full, element 1 (current) three quarters, element 2 framed and empty, 3-5 hidden.
  EXPECT_TRUE(m_aImages[0].IsShown());
  EXPECT_EQ(TextureOf(0), 10);
  EXPECT_TRUE(m_aImages[1].IsShown());
  EXPECT_EQ(TextureOf(1), 11);
  EXPECT_FALSE(m_aImages[2].IsShown());
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(m_aImages[k + Panel::kPairFrame].IsShown()) << k;
    EXPECT_EQ(TextureOf(k + Panel::kPairFrame), 0) << k;
  }
  for (std::uint32_t k = 3; k < 6; ++k) {
    EXPECT_FALSE(m_aImages[k].IsShown()) << k;
    EXPECT_FALSE(m_aImages[k + Panel::kPairFrame].IsShown()) << k;
  }
  // One gap before the current element, one more after it.
  EXPECT_FLOAT_EQ(OffsetOf(0), 0.0f);
  // Spacing 0.1 plus one gap of 0.01 gives 0.11; element 2 lies at 2 x 0.1 + 2 x 0.01 = 0.22. The
  // frame moves with its fill.
  EXPECT_FLOAT_EQ(OffsetOf(1), 0.11f);
  EXPECT_FLOAT_EQ(OffsetOf(Panel::kPairFrame + 1), 0.11f);
  EXPECT_FLOAT_EQ(OffsetOf(2), 0.22f);
  EXPECT_FLOAT_EQ(m_Panel.m_aRamps[1].m_fTarget, 1.5f);
  EXPECT_FLOAT_EQ(m_Panel.m_aRamps[0].m_fTarget, 1.0f);
  EXPECT_FLOAT_EQ(m_Panel.m_aRamps[2].m_fTarget, 1.0f);
  EXPECT_EQ(Element(1).m_u8Oscillate, 1);
  EXPECT_EQ(Element(Panel::kPairFrame + 1).m_u8Oscillate, 1);
  EXPECT_EQ(Element(0).m_u8Oscillate, 0);
  // Only damage or healing pulses.
  EXPECT_EQ(Element(1).m_u8Pulse, 0);
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{9}));
  EXPECT_NE(m_Panel.m_u16Flags & Panel::kHealthShown, 0);
  // The current element grows toward its scale on the channel's steps.
  m_Panel.Advance(0.02f);
  // A ramp rate of 10 over 0.02 adds 0.2 to the starting scale of 1.0, still short of the target
  // 1.5. Element 0 is already at its target and stays.
  EXPECT_FLOAT_EQ(Element(1).m_fBaseScale, 1.2f);
  EXPECT_FLOAT_EQ(Element(Panel::kPairFrame + 1).m_fBaseScale, 1.2f);
  EXPECT_FLOAT_EQ(Element(0).m_fBaseScale, 1.0f);
}

// The cases run on one panel without a reset, so each layout must also undo what the one before it
// showed. The last fill and last frame carry the remainder: 5 of 10 leaves one quarter in fill 1
// (4 + 1) and two quarters in frame 2 (4 + 4 + 2).
TEST_F(HudLeft, HealthAndMaximumPickTheirQuarterTextures) {
  struct Case {
    std::uint8_t health, maximum;
    int fills, frames, lastFill, lastFrame;
  } cases[] = {
      {0, 12, 0, 3, -1, 0},   // no element current, every fill hidden, all frames shown
      {12, 12, 3, 3, 10, 0},  // full
      {5, 10, 2, 3, 13, 2},   // the maximum's last element has two quarters
      {9, 9, 3, 3, 13, 3},    // one quarter in the last frame, and in the last fill
      {24, 24, 6, 6, 10, 0},
  };
  for (const Case& c : cases) {
    SetHealth(c.health, c.maximum);
    m_Panel.LayoutHealth(0, 0);
    int fills = 0, frames = 0;
    for (std::uint32_t k = 0; k < Panel::kHealthElements; ++k) {
      fills += m_aImages[k].IsShown() ? 1 : 0;
      frames += m_aImages[k + Panel::kPairFrame].IsShown() ? 1 : 0;
    }
    EXPECT_EQ(fills, c.fills) << int(c.health);
    EXPECT_EQ(frames, c.frames) << int(c.health);
    // With no fill shown there is no last fill to look up, and c.fills - 1 would wrap around as an
    // index; the -1 in the table is never compared.
    if (c.fills > 0) {
      EXPECT_EQ(TextureOf(static_cast<std::uint32_t>(c.fills - 1)), c.lastFill) << int(c.health);
    }
    EXPECT_EQ(TextureOf(static_cast<std::uint32_t>(c.frames - 1) + Panel::kPairFrame), c.lastFrame) << int(c.health);
    // At zero health no element is current, so none may keep the enlarged target scale.
    if (c.health == 0) {
      for (std::uint32_t k = 0; k < Panel::kHealthElements; ++k) EXPECT_FLOAT_EQ(m_Panel.m_aRamps[k].m_fTarget, 1.0f) << k;
    }
  }
}

// The effect is held as pending until the clip reports ready, then anchored at the current
// element. The second argument of ShowHealth asks for the heal effect, the first for the damage
// effect.
TEST_F(HudLeft, AHealBeforeTheClipSignalsGetsItsEffectOnIncomingSeven) {
  SetHealth(6, 12);
  m_Panel.ShowHealth(0, 1);
  EXPECT_EQ(m_Panel.m_apAnchors[Panel::kGroupHeal][0], nullptr);
  EXPECT_EQ(m_Panel.m_u8HealPending, 1);
  // The pulse does not wait for the clip: it starts at its peaks, 2 and 3 from the fixture, while
  // the effect is still pending.
  EXPECT_EQ(Element(1).m_u8Pulse, 1);
  EXPECT_FLOAT_EQ(Element(1).m_PulseScale.m_fValue, 2.0f);
  EXPECT_FLOAT_EQ(Element(1).m_PulseSpeed.m_fValue, 3.0f);
  // A step of zero passes no time, so this shows that a frame without the signal leaves the heal
  // waiting.
  m_Panel.Advance(0.0f);
  EXPECT_EQ(m_Panel.m_apAnchors[Panel::kGroupHeal][0], nullptr);

  m_Panel.m_au8Incoming[Panel::kIncomingHealthReady] = 1;
  m_Panel.Advance(0.0f);
  // The signal lasts for one Advance. The damage effect further down is still placed at once, so
  // the panel must remember that the clip is ready.
  m_Panel.m_au8Incoming[Panel::kIncomingHealthReady] = 0;
  EXPECT_EQ(m_Panel.m_apAnchors[Panel::kGroupHeal][0], &m_aEffects[Panel::kElementHealthEffect]);
  // Health 6 = 4 + 2 makes element 1 current, and the anchor takes that element's offset of 0.11.
  EXPECT_FLOAT_EQ(m_Panel.m_afAnchorOffsets[Panel::kGroupHeal][0], 0.11f);
  EXPECT_EQ(m_Panel.m_u8HealPending, 0);
  EXPECT_EQ(m_Panel.m_apAnchors[Panel::kGroupDamage][0], nullptr);

  // With the clip ready a damage effect goes straight to its group.
  SetHealth(5, 12);
  m_Panel.ShowHealth(1, 0);
  EXPECT_EQ(m_Panel.m_apAnchors[Panel::kGroupDamage][0], &m_aEffects[Panel::kElementHealthEffect]);
}

TEST_F(HudLeft, AFullAnchorGroupDropsTheNewAnchor) {
  // Setting the ready flag directly skips the wait, so each ShowHealth below adds its anchor at
  // once.
  m_Panel.m_u8ClipReady = 1;
  SetHealth(12, 12);
  for (std::uint32_t n = 0; n < Panel::kGroupAnchors; ++n) {
    m_Player.m_u8Health = static_cast<std::uint8_t>(12 - n);
    m_Panel.ShowHealth(1, 0);
  }
  // Health runs from 12 down to 8. For 12 to 9 element 2 is current, at 2 x 0.1 + 0.01 = 0.21; 8
  // fills exactly two elements, so element 1 is current at 0.11. Offsets are stored as x, y pairs,
  // hence the index 2 * a.
  const float offsets[] = {0.21f, 0.21f, 0.21f, 0.21f, 0.11f};
  for (std::uint32_t a = 0; a < Panel::kGroupAnchors; ++a)
    EXPECT_FLOAT_EQ(m_Panel.m_afAnchorOffsets[Panel::kGroupDamage][2 * a], offsets[a]) << a;
  // An offset of 1.0 matches none of the stored ones, so an overwritten slot would show up in the
  // loop below.
  EXPECT_FALSE(m_Panel.AddToAnchorGroup(Panel::kGroupDamage, &m_aEffects[0], 1.0f, 1.0f));
  for (std::uint32_t a = 0; a < Panel::kGroupAnchors; ++a)
    EXPECT_NE(m_Panel.m_afAnchorOffsets[Panel::kGroupDamage][2 * a], 1.0f) << a;
  // Groups 2 to 5 hold one; leaving clears them all.
  EXPECT_TRUE(m_Panel.AddToAnchorGroup(Panel::kGroupArrival1, &m_aEffects[0], 0.0f, 0.0f));
  EXPECT_FALSE(m_Panel.AddToAnchorGroup(Panel::kGroupArrival1, &m_aEffects[1], 0.0f, 0.0f));
  m_Panel.OnUpdate(2, 0);
  EXPECT_EQ(m_Panel.m_apAnchors[Panel::kGroupDamage][0], nullptr);
  // Single anchors are indexed from group 2, so the group number is reduced by 2.
  EXPECT_EQ(m_Panel.m_apSingleAnchors[Panel::kGroupArrival1 - 2], nullptr);
}

TEST_F(HudLeft, ResetElementsKeepsTheArrivalAnchorsUntilRemoved) {
  m_Panel.ResetElements();
  // The first four groups are marked for clearing; the arrival groups after them are not.
  for (std::uint32_t g = 0; g < Panel::kGroups; ++g) EXPECT_EQ(m_Panel.m_aGroups[g].m_u8Clear, g < 4 ? 1 : 0) << g;
}

// A fourth increase leaves the count at its maximum of 3 but still sends 23. Each decrease sends
// 23 and then 24, except the one from 1, which ends with 22 and closes the display.
TEST_F(HudLeft, TheChainCounterStaysWithinItsMaximumAndHidesFromOne) {
  for (int n = 0; n < 4; ++n) m_Panel.IncreaseChainCounter();
  EXPECT_EQ(m_Manager.m_u8StackCount, 3);
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{21, 23, 23, 23}));
  EXPECT_FLOAT_EQ(m_Manager.m_f32ChainTimeLeft, 2.0f);
  m_Panel.m_Sent.clear();
  m_Panel.DecreaseChainCounter();
  m_Panel.DecreaseChainCounter();
  EXPECT_EQ(m_Manager.m_u8StackCount, 1);
  m_Panel.DecreaseChainCounter();
  EXPECT_EQ(m_Manager.m_u8StackCount, 0);
  EXPECT_EQ(m_Panel.m_u16Flags & Panel::kChainShown, 0);
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{23, 24, 23, 24, 23, 22}));

  // The display time runs out on the manager's steps.
  m_Panel.m_Sent.clear();
  m_Manager.StackUp();
  // Four steps of 0.5 use up the show time of 2.0 exactly, and the counter is still shown; it
  // takes a fifth step to close it. Halves are exact in binary, so rounding cannot shift that
  // frame.
  for (int frame = 0; frame < 4; ++frame) m_Manager.UpdateStack(0.5f);
  EXPECT_NE(m_Panel.m_u16Flags & Panel::kChainShown, 0);
  m_Manager.UpdateStack(0.5f);
  EXPECT_EQ(m_Panel.m_u16Flags & Panel::kChainShown, 0);
  EXPECT_EQ(m_Manager.m_u8StackCount, 0);
  // Running out of time sends the same 23 and 22 as the decrease from 1.
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{21, 23, 22}));
}

TEST_F(HudLeft, ProgressMarkersSitOnTheBarAndWaitForTheClip) {
  SetProgress(2, {0.4f, 0.06f, 0.0f, 0.02f, 0});
  m_Panel.m_fProgress1Scale = 2.0f;
  // A running HUD timer keeps the progress display from closing during the Advance below.
  m_Manager.m_f32HudTimer = 1.0f;
  // First show: the marker waits for incoming message 9.
  m_Panel.ShowProgress();
  EXPECT_EQ(m_Panel.m_apSingleAnchors[0], nullptr);
  m_Panel.m_au8Incoming[Panel::kIncomingProgressReady] = 1;
  m_Panel.Advance(0.0f);
  m_Panel.m_au8Incoming[Panel::kIncomingProgressReady] = 0;
  ASSERT_EQ(m_Panel.m_apSingleAnchors[0], &m_aEffects[Panel::kElementMarker1]);
  // ((2 x 10 + 20 - 5) / 60 x 0.4 + 0.01) x 2, and 2 x 0.06 / 2.
  EXPECT_FLOAT_EQ(m_Panel.m_afSingleOffsets[0][0], (35.0f / 60.0f * 0.4f + 0.01f) * 2.0f);
  EXPECT_FLOAT_EQ(m_Panel.m_afSingleOffsets[0][1], 0.06f);
  EXPECT_EQ(Element(Panel::kPairIcon1).m_u8Pulse, 1);
  EXPECT_EQ(Element(Panel::kPairIcon1).m_u8Oscillate, 1);

  // Second progress: c = the value one level down.
  m_Manager.m_f32Gauge2Base = 3.0f;
  m_Manager.m_f32Gauge2Step = 1.0f;
  m_Manager.m_f32Gauge2Full = 9.0f;
  m_Manager.m_f32Gauge2Capacity = 6.0f;
  m_Player.m_u8Progress2 = 2;
  m_Panel.m_LayoutE = {0.3f, 0.08f, 0.0f, 0.0f, 0};
  m_Panel.m_fProgress2Scale = 1.0f;
  m_Panel.ShowSecondProgress();
  ASSERT_EQ(m_Panel.m_apSingleAnchors[1], &m_aEffects[Panel::kElementMarker2]);
  // One level below progress 2 the value is 3 + 1 x (2 - 1) = 4. The marker lies midway between
  // that and the capacity 6, at 5, which is 5 / 9 of the width 0.3.
  EXPECT_FLOAT_EQ(m_Panel.m_afSingleOffsets[1][0], (6.0f - (6.0f - 4.0f) / 2.0f) / 9.0f * 0.3f);
  EXPECT_TRUE(m_aImages[Panel::kPairIcon2].IsShown());
}

TEST_F(HudLeft, AMarkerWithAZeroDivisorIsNotAdded) {
  // With the display already marked as shown, ShowProgress does not wait for the clip, so a
  // missing anchor can only come from the refused division.
  m_Panel.m_u16Flags |= Panel::kProgress1Shown;
  m_Panel.ShowProgress();
  EXPECT_EQ(m_Panel.m_apSingleAnchors[0], nullptr);
  m_Panel.ShowSecondProgress();
  EXPECT_EQ(m_Panel.m_apSingleAnchors[1], nullptr);
}

TEST_F(HudLeft, TheFirstBarFliesToTheHeroWhileTheGaugeIsInUse) {
  SetProgress(4, {0.4f, 0.0f, 0.0f, 0.0f, 0});
  m_aImages[Panel::kPairIcon1].m_afPosition[0] = 0.1f;
  m_aImages[Panel::kPairIcon1].m_afPosition[1] = 0.2f;
  m_Panel.m_afHero[0] = 0.6f;
  m_Panel.m_afHero[1] = 0.5f;
  m_Manager.m_u32GameFlags |= CKZqGameManager::kGameGaugeInUse0;
  // The icon is shown first, so finding it hidden afterwards proves that Advance hid it for the
  // flight.
  m_aImages[Panel::kPairIcon1].Show();
  m_Panel.Advance(0.25f);
  EXPECT_EQ(m_Panel.m_uAskedHero, 0u);
  EXPECT_FALSE(m_aImages[Panel::kPairIcon1].IsShown());
  // Target (0.6 - 0.1 - 60 x 0.4 / 2 / 60, 0.5 - 0.2) = (0.3, 0.3); a quarter of a unit along it.
  EXPECT_FLOAT_EQ(m_Panel.m_Marker1.m_afTarget[0], 0.3f);
  EXPECT_FLOAT_EQ(m_Panel.m_Marker1.m_afTarget[1], 0.3f);
  // At speed 1 a step of 0.25 covers 0.25 along the path. The target lies on the diagonal, so each
  // axis gets 0.25 / sqrt(2), about 0.177.
  const float along = 0.25f / std::sqrt(2.0f);
  EXPECT_NEAR(OffsetOf(Panel::kPairBar1, 0), along, 1e-6f);
  EXPECT_NEAR(OffsetOf(Panel::kPairBar1, 1), along, 1e-6f);
  // Nearer than a step: onto the target; then home again once the gauge is released.
  m_Panel.Advance(1.0f);
  EXPECT_FLOAT_EQ(OffsetOf(Panel::kPairBar1, 0), 0.3f);
  m_Manager.m_u32GameFlags &= ~CKZqGameManager::kGameGaugeInUse0;
  // The way back is about 0.42 long, less than this step, so the bar lands exactly at home and its
  // icon returns.
  m_Panel.Advance(1.0f);
  EXPECT_FLOAT_EQ(OffsetOf(Panel::kPairBar1, 0), 0.0f);
  EXPECT_TRUE(m_aImages[Panel::kPairIcon1].IsShown());
}

// The hero is 0.5 away (0.3, 0.4) and a frame covers 0.1 x 1.0 = 0.1, so the first frame moves x
// by 0.1 x 0.3 / 0.5 = 0.06.
TEST_F(HudLeft, TheSecondBarFollowsAndArrivesOnce) {
  m_Manager.m_f32PanelElementSpeed = 0.1f;
  m_Panel.m_afHero[0] = 0.3f;
  m_Panel.m_afHero[1] = 0.4f;
  m_Panel.StartSecondProgressFollow();
  m_Panel.Advance(1.0f);
  EXPECT_EQ(m_Panel.m_u8Marker2Arrived, 0);
  EXPECT_NEAR(OffsetOf(Panel::kPairBar3, 0), 0.06f, 1e-6f);
  // Six frames in all could cover 0.6, one step more than the distance, so rounding in the sum
  // cannot delay the arrival past the check.
  for (int frame = 0; frame < 5; ++frame) m_Panel.Advance(1.0f);
  EXPECT_EQ(m_Panel.m_u8Marker2Arrived, 1);
  // Once arrived it keeps up with the hero at once.
  m_Panel.m_afHero[0] = 0.9f;
  // At flight speed this step would cover 0.01 of the 0.6 jump; reaching 0.9 shows that the speed
  // limit no longer applies after arrival.
  m_Panel.Advance(0.1f);
  EXPECT_FLOAT_EQ(OffsetOf(Panel::kPairBar3, 0), 0.9f);
  m_Panel.StopSecondProgressFollow();
  m_Panel.Advance(0.1f);
  EXPECT_EQ(m_Panel.m_u8Marker2Arrived, 0);
  // One 15 and one 16 for the whole flight: the frames spent following the hero add no messages.
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{15, 16}));
}

TEST_F(HudLeft, DisplaysCloseWhenTheHudTimerRunsOut) {
  SetHealth(8, 12);
  m_Panel.ShowHealth(0, 0);
  m_Panel.ShowProgress();
  m_Manager.m_f32HudTimer = 0.5f;
  m_Panel.Advance(0.1f);
  EXPECT_EQ(m_Panel.m_u16Flags & (Panel::kHealthShown | Panel::kProgress1Shown),
            Panel::kHealthShown | Panel::kProgress1Shown);
  m_Manager.m_f32HudTimer = 0.0f;
  m_Panel.Advance(0.1f);
  EXPECT_EQ(m_Panel.m_u16Flags & (Panel::kHealthShown | Panel::kProgress1Shown), 0);
  // 9 and 11 open health and progress, 10 and 12 close them in the same order.
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{9, 11, 10, 12}));
}

TEST_F(HudLeft, LoadReadsTheFieldsInEveryModeAndFailsShort) {
  kwn::KwnBytes record;
  // Each float holds its own position in the record, so a field's value tells which slot it was
  // read from; a swapped or skipped read shows up as a wrong number.
  for (int i = 0; i < 34; ++i) record.F32(static_cast<float>(i));
  for (int t = 0; t < 14; ++t) record.U16(0);
  const kwn::Bytes bytes = record.Take();
  LeftPanel panel;
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(bytes, nullptr));
  ASSERT_EQ(panel.Load(&stream.m_Stream, 1), 1);
  EXPECT_FLOAT_EQ(panel.m_fSpacing, 0.0f);
  EXPECT_FLOAT_EQ(panel.m_fRampRate, 4.0f);
  EXPECT_FLOAT_EQ(panel.m_LayoutA.m_fWidth, 5.0f);
  EXPECT_FLOAT_EQ(panel.m_LayoutB.m_fOrigin, 12.0f);
  EXPECT_FLOAT_EQ(panel.m_fIcon1Scale, 14.0f);
  EXPECT_FLOAT_EQ(panel.m_fPair16Scale, 23.0f);
  EXPECT_FLOAT_EQ(panel.m_LayoutE.m_fWidth, 24.0f);
  EXPECT_FLOAT_EQ(panel.m_fIcon2Scale, 33.0f);
  EXPECT_EQ(stream.m_Stream.GetRemaining(), 0);

  // The full record has 34 x 4 + 14 x 2 = 164 bytes. Cutting it at 100 leaves 25 floats, so
  // reading fails before the texture entries.
  const kwn::Bytes shortRecord(bytes.begin(), bytes.begin() + 100);
  LeftPanel cut;
  playcore_test::ByteStream shortStream;
  ASSERT_TRUE(shortStream.Open(shortRecord, nullptr));
  EXPECT_EQ(cut.Load(&shortStream.m_Stream, 1), 0);
}

}  // namespace
