// The adventure HUD drawn in play: hero 0 walks onto the damaging patch north of the west floor
// (the contacts walk's first steps) and loses one of its twelve health quarters; the left panel's
// health row slides in at the bottom left with elements 0 and 1 full, element 2 the current one
// (three quarters), scaled up and set apart. The picture is the bottom-left corner of the frame,
// 40 frames after the hit, on the fixed 16 ms frame clock. Both devices: the software device exactly, the OpenGL
// device within 4 levels a channel on 99.9% of the pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/enemies/projectile_lock.h"
#include "game/enemies/projectile.h"
#include "game/flow/hud_panels.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/dance.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "ui2d/object_2d.h"

namespace {

constexpr std::uint32_t kFramesAfterHit = 40;

struct HudSeen {
  std::int32_t hitFrame = -1;
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  bool healthShown = false;
  float currentScale = 0.0f;
} g_hud;

class HudPictureGame : public CKZqGameManager {
  K_CLASS(HudPictureGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || !GetCurrentPlayer()) return;
    const auto presented = static_cast<std::int32_t>(os::FramesPresented());
    if (g_hud.hitFrame < 0 && GetHealth() < GetMaxHealth()) g_hud.hitFrame = presented;
    if (g_hud.hitFrame < 0 || presented != g_hud.hitFrame + static_cast<std::int32_t>(kFramesAfterHit) ||
        !g_hud.pixels.empty())
      return;
    g_hud.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_hud.width, &g_hud.height);
    if (CKZqInGameInterfaceLeft* left = LeftPanel()) {
      g_hud.healthShown = (left->m_u16Flags & CKZqInGameInterfaceLeft::kHealthShown) != 0;
      g_hud.currentScale = left->m_aRamps[2].m_fValue;
    }
  }
};

struct SampleHudPicture : playcore_test::ScriptedSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    ScriptedSample::SetUp();
    g_hud = HudSeen{};
    os::SetFrameClockForTest(16);
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleHudPicture, TheLeftPanelShowsHealthAfterTheDamagingPatch) {
  Play<HudPictureGame>("20 key down Right\n45 key up Right\n45 key down Up\n118 key up Up\n", 220);
  ASSERT_GE(g_hud.hitFrame, 0) << "the patch did not hit";
  ASSERT_FALSE(g_hud.pixels.empty()) << "no picture was read";
  EXPECT_TRUE(g_hud.healthShown);
  EXPECT_NEAR(g_hud.currentScale, 1.3f, 1e-4f) << "the current element has grown";
  // The bottom-left corner: two fifths of the width, a sixth of the height.
  const int w = g_hud.width * 2 / 5, h = g_hud.height / 6;
  std::vector<std::uint32_t> corner;
  for (int y = g_hud.height - h; y < g_hud.height; ++y)
    for (int x = 0; x < w; ++x) corner.push_back(g_hud.pixels[static_cast<std::size_t>(y * g_hud.width + x)]);
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_hud_left_health", corner, w, h, GetParam()));
}


}  // namespace

namespace {

// The dance mechanism counting Begin; the panels alone drive it here.
class SampleHudDance : public CKHkZqDDR {
 public:
  void Begin() override { ++m_u32Begun; }
  std::uint32_t m_u32Begun = 0;
};

// The right and centre panels in play: at frame 60 the test game collects a gold coin (ten units
// of money), raises the maximum health (the centre message, text-bank entry 13 "Health up" with
// "1/12") and sets the HUD counter to 3. The money box counts one unit a frame up to the
// player's new money (1510); the picture is the whole frame 40 frames later.
constexpr std::uint32_t kDriveFrame = 60, kShotFrame = 100;

struct PlayHudSeen {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  std::int32_t shownMoney = -1, money = -2;
  std::string message;
} g_play;

class PlayHudGame : public CKZqGameManager {
  K_CLASS(PlayHudGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || !GetCurrentPlayer()) return;
    const std::uint32_t presented = os::FramesPresented();
    if (presented == kDriveFrame && !m_bDriven) {
      m_bDriven = true;
      CollectBonus(nullptr, 0, 2);
      AddMaxHealth();
      SetHudCounter(3);
    }
    if (presented != kShotFrame || !g_play.pixels.empty()) return;
    g_play.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_play.width, &g_play.height);
    if (CKZqInGameInterfaceRight* right = RightPanel()) g_play.shownMoney = right->m_i32ShownMoney;
    g_play.money = GetMoney();
    if (CKZqInGameInterfaceCenter* center = CenterPanel()) g_play.message = center->GetMessageText();
  }

 private:
  bool m_bDriven = false;
};

TEST_P(SampleHudPicture, MoneyCounterAndMessageDrawInPlay) {
  g_play = PlayHudSeen{};
  Play<PlayHudGame>("", kShotFrame + 10);
  ASSERT_FALSE(g_play.pixels.empty()) << "no picture was read";
  EXPECT_EQ(g_play.shownMoney, g_play.money) << "counted up to the player's money";
  EXPECT_EQ(g_play.message, "Health up");
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_hud_money_counter_message", g_play.pixels, g_play.width,
                                                 g_play.height, GetParam()));
}

// Frames driven by the test: each frame from `drive` on the test game calls `Drive` with the
// frames since `drive`; at `shot` it reads the whole frame and calls `Look`.
struct DrivenHud {
  using DriveStep = std::function<void(CKZqGameManager*, std::uint32_t)>;
  using LookStep = std::function<void(CKZqGameManager*)>;
  DrivenHud() = default;
  DrivenHud(std::uint32_t driveFrom, std::uint32_t shotAt, DriveStep drive, LookStep look)
      : drive(driveFrom), shot(shotAt), Drive(std::move(drive)), Look(std::move(look)) {}
  std::uint32_t drive = 0, shot = 0;
  DriveStep Drive;
  LookStep Look;
  playcore_test::DevicePicture picture;
} g_driven;

class DrivenHudGame : public CKZqGameManager {
  K_CLASS(DrivenHudGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || !GetCurrentPlayer()) return;
    const std::uint32_t presented = os::FramesPresented();
    if (presented >= g_driven.drive && presented < g_driven.shot && presented != m_u32Driven) {
      m_u32Driven = presented;
      g_driven.Drive(this, presented - g_driven.drive);
    }
    if (presented != g_driven.shot || !g_driven.picture.pixels.empty()) return;
    g_driven.picture.Read();
    g_driven.Look(this);
  }

 private:
  std::uint32_t m_u32Driven = 0;
};

// The right panel mid-count with coins in flight: at frame 60 the player collects three gold coins
// (thirty units of money), and every third frame from then on one coin leaves the screen's middle
// for the money box. At frame 72 the box has counted twelve of the thirty units and four coins
// are strung along their way.
TEST_P(SampleHudPicture, CoinsFlyToTheMoneyBoxWhileItCounts) {
  std::int32_t shown = -1, money = -1;
  std::uint32_t flying = 0;
  g_driven = DrivenHud{60, 72,
                       [](CKZqGameManager* game, std::uint32_t since) {
                         if (since == 0)
                           for (int coin = 0; coin < 3; ++coin) game->CollectBonus(nullptr, 0, 2);
                         CKZqInGameInterfaceRight* right = game->RightPanel();
                         if (right != nullptr && since % 3 == 0) right->LaunchCoinBurst(1, 0.45f, 0.55f);
                       },
                       [&](CKZqGameManager* game) {
                         money = game->GetMoney();
                         CKZqInGameInterfaceRight* right = game->RightPanel();
                         if (right == nullptr) return;
                         shown = right->m_i32ShownMoney;
                         if (const CKProjectileTypeSplineLock* coins = right->CoinType())
                           flying += coins->GetActiveCount();
                       }};
  Play<DrivenHudGame>("", 76);
  ASSERT_FALSE(g_driven.picture.pixels.empty()) << "no picture was read";
  EXPECT_EQ(flying, 4u);
  EXPECT_GT(shown, money - 30) << "the count has started";
  EXPECT_LT(shown, money) << "and not ended";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_hud_coins_in_flight", g_driven.picture, GetParam()));
}

// The wave overlay at rung 2: at frame 60 the game manager is sent 0x26CF with rung 2; the fans rise
// in from the left and right edges one after another. The picture is 24 frames later.
TEST_P(SampleHudPicture, AWaveAtRungTwoRisesFromTheSideEdges) {
  std::vector<std::uint32_t> shownEdges;
  g_driven = DrivenHud{60, 84,
                       [](CKZqGameManager* game, std::uint32_t since) {
                         std::int32_t rung = 2;
                         if (since == 0) game->HandleMessage(CKZqGameManager::kMessageComboLevel, &rung);
                       },
                       [&](CKZqGameManager* game) {
                         CKZqInGameInterfaceHola* hola = game->HolaPanel();
                         if (hola == nullptr || !hola->IsRunning()) return;
                         for (std::uint32_t s = 0; s < CKZqInGameInterfaceHola::kSides; ++s)
                           for (CKBase* picture : hola->m_aSides[s].m_Pictures)
                             if (auto* billboard = KindAs<CBillboard2d>(picture); billboard && billboard->IsShown()) {
                               shownEdges.push_back(s);
                               // Top-left aligned, a picture rises in by at most its height
                               // (0.12 of the width): from left of the left edge, or from the
                               // right edge leftward.
                               const float x = billboard->m_afPosition[0];
                               EXPECT_TRUE(s == 2 ? x > -0.125f && x <= 1e-4f : x > 0.875f && x < 1.0f) << s << " at " << x;
                             }
                       }};
  Play<DrivenHudGame>("", 90);
  ASSERT_FALSE(g_driven.picture.pixels.empty()) << "no picture was read";
  ASSERT_FALSE(shownEdges.empty()) << "the wave runs with pictures shown";
  for (std::uint32_t edge : shownEdges) EXPECT_GE(edge, 2u) << "rung 2 uses the left and right edges";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_hud_wave_rung_2", g_driven.picture, GetParam()));
}

// The centre panel's arrow for a leader off screen: a second pad joins at frame 40 (hero 1 leads
// player 2) and from frame 60 on hero 1 is held 7 south and 4 east of hero 0, behind the camera
// (which looks north; east is the screen's left). Its arrow, team 1's blue disc, stands at the
// bottom left with its pointer turned outward; hero 0, on screen and in sight, has none. The
// picture is at frame 90.
TEST_P(SampleHudPicture, TheCentrePanelPointsAtALeaderOffScreen) {
  bool arrowShown = false, ownArrowShown = true;
  float arrowAt[2] = {-1.0f, -1.0f};
  g_driven = DrivenHud{60, 90,
                       [](CKZqGameManager* game, std::uint32_t) {
                         auto* team = KindAs<CKGrpHero>(game->m_apGroups[1]);
                         CKHkHero* lead = team != nullptr ? team->GetHero(0) : nullptr;
                         CKHkHero* second = team != nullptr ? team->GetHero(1) : nullptr;
                         if (lead == nullptr || second == nullptr) return;
                         const CKVector3 at{lead->m_position.x + 4.0f, lead->m_position.y, lead->m_position.z - 7.0f};
                         const float dx = second->m_position.x - at.x, dz = second->m_position.z - at.z;
                         if (dx * dx + dz * dz < 0.25f) return;
                         playcore_test::PlaceHero(second, at);
                       },
                       [&](CKZqGameManager* game) {
                         CKZqInGameInterfaceCenter* center = game->CenterPanel();
                         if (center == nullptr) return;
                         // Leader r's arrow: the leaders in order, hero 1 second.
                         auto* arrow = KindAs<CBillboard2d>(center->m_apArrows[1]);
                         auto* own = KindAs<CBillboard2d>(center->m_apArrows[0]);
                         arrowShown = arrow != nullptr && arrow->IsShown();
                         if (arrow != nullptr) std::memcpy(arrowAt, arrow->m_afPosition, sizeof arrowAt);
                         ownArrowShown = own == nullptr || own->IsShown();
                       }};
  Play<DrivenHudGame>("5 pad connect 0 xinput \"First Pad\" vid=0x1234 pid=0x0001\n"
                      "6 pad connect 1 xinput \"Second Pad\" vid=0x1234 pid=0x0002\n"
                      "40 pad button 1 start down\n41 pad button 1 start up\n",
                      94);
  ASSERT_FALSE(g_driven.picture.pixels.empty()) << "no picture was read";
  EXPECT_TRUE(arrowShown) << "hero 1 is off screen";
  // Behind the camera the direction turns round: the bottom left (y from the bottom), at the edge.
  EXPECT_LT(arrowAt[0], 0.2f);
  EXPECT_LT(arrowAt[1], 0.5f);
  EXPECT_FALSE(ownArrowShown) << "hero 0 is in sight";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_hud_leader_arrow", g_driven.picture, GetParam()));
}

// The rhythm panels with three notes travelling on each: the test's dance mechanism (one note
// kind, the effect service's input icons of event key 0 with the test's icon data, a travel of 0.6
// of the screen's width; the icons show the glyph of the sample's prompt 1, the confirm key) starts both panels at frame
// 60; their clips' intros end the frame after, and a note is added to each every ten frames from
// frame 62. The left panel's notes move leftward from 0.6 right of its target (the hidden ring at
// (0.2, 0.35)) to it in 1.5 s, the right panel's rightward from 0.6 left of its own (0.8, 0.25).
// The picture is at frame 90, with the notes 28, 18 and 8 frames old.
TEST_P(SampleHudPicture, TheRhythmPanelsMoveThreeNotesTowardTheirTargets) {
  static SampleHudDance dance;
  static CKInputIconFxData icons;  // the notes' size; the confirm prompt's glyph in the first font
  icons.m_afSize[0] = icons.m_afSize[1] = 0.1f;
  icons.m_u32FontSlot = 0;
  icons.m_u32Prompt = 1;
  dance.m_apSpare[0] = &icons;  // event key 0
  dance.m_u32Begun = 0;
  dance.m_fArrowTravel = 0.6f;
  dance.m_fLateTolerance = 0.5f;
  constexpr std::uint32_t kLeft = 11, kRight = 12;  // the panels' entries
  std::vector<CKVector3> notes[2];
  std::uint32_t begun = 0;
  g_driven = DrivenHud{60, 90,
                       [](CKZqGameManager* game, std::uint32_t since) {
                         for (const std::uint32_t entry : {kLeft, kRight}) {
                           auto* panel = KindAs<CKZqDDRPanel>(game->GetHudPanels()[entry]);
                           if (panel == nullptr) continue;
                           if (since == 0) {
                             panel->SetNoteDuration(1.5f);
                             panel->Start(&dance);
                           } else if (since == 1) {
                             panel->m_au8Incoming[CKZqDDRPanel::kIncomingIntroOver] = 1;  // the clip's intro ends
                           } else if (since % 10 == 2) {
                             panel->AddNote(0);
                           }
                         }
                       },
                       [&](CKZqGameManager* game) {
                         begun = dance.m_u32Begun;
                         for (const std::uint32_t entry : {kLeft, kRight}) {
                           auto* panel = KindAs<CKZqDDRPanel>(game->GetHudPanels()[entry]);
                           if (panel == nullptr) continue;
                           for (CKInputIconNodeFx* icon : panel->m_apEffects)
                             if (icon != nullptr && icon->IsShown()) notes[entry - kLeft].push_back(icon->GetPosition());
                         }
                       }};
  Play<DrivenHudGame>("", 94);
  ASSERT_FALSE(g_driven.picture.pixels.empty()) << "no picture was read";
  EXPECT_EQ(begun, 2u) << "each panel's dance begins once";
  ASSERT_EQ(notes[0].size(), 3u) << "three notes travel on the left";
  ASSERT_EQ(notes[1].size(), 3u) << "and three on the right";
  // The oldest is nearest its target: 0.2 + 0.6 - 0.6 x age / 1.5 on the left,
  // 0.8 - 0.6 + 0.6 x age / 1.5 on the right.
  const float ages[3] = {28.0f / 60.0f, 18.0f / 60.0f, 8.0f / 60.0f};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(notes[0][i].x, 0.8f - 0.4f * ages[i], 0.02f) << i;
    EXPECT_NEAR(notes[0][i].y, 0.35f, 1e-4f) << i;
    EXPECT_NEAR(notes[1][i].x, 0.2f + 0.4f * ages[i], 0.02f) << i;
    EXPECT_NEAR(notes[1][i].y, 0.25f, 1e-4f) << i;
  }
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_hud_rhythm_notes", g_driven.picture, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleHudPicture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
