// The sample's jump in the running program: level 1's event hook 0 is the jump; 0x26CC starts the
// sequence, the test centre counts in and says "go", the scripted keys run (Left and Right),
// hold Space inside the take-off zone and let it go, the jump lands beyond the line and logs its
// distance and score, and without a record screen the sequence returns to the front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/events/jump_event.h"
#include "ui2d/text_2d.h"
#include "game/flow/event_side_panels.h"
#include "gfx/world/geometry.h"
#include "render/geometry.h"
#include "render/sg_node.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "tools/samplegame/sample_event_side.h"
#include "tools/samplegame/sample_jump.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "game/flow/zq_game_manager.h"
#include "menus/menu_classes.h"
#include "core/game/loc_text.h"
#include "render/screen_fx.h"
#include "core/runtime/clock.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/test_event.h"

namespace {

constexpr std::uint32_t kStartFrame = 10;
bool g_isJump = false;
bool g_ran = false, g_finished = false;
// The left side panel's player gauge: its node placed and drawn during the run-up with the run
// speed's share of the bar; hidden again once the flight begins.
bool g_gaugeShown = false, g_gaugeHiddenInFlight = false;
// The take-off: the aiming marker shown at the hero, the run-up's loop playing; in flight both gone.
bool g_markerAtHero = false, g_markerHiddenInFlight = false, g_runLoopInTakeOff = false, g_runLoopInFlight = true;
float g_gaugeFill = -1.0f, g_gaugeSpeedShare = -2.0f;

// The player gauge's node and the right end of its fill bar (vertex 1), else null.
CSGLeaf* PlayerGaugeNode(CKZqGameManager* game, float* fillEnd) {
  auto* left = static_cast<CKZqInGameZendraLeft*>(game->EventPanel(0));
  CNode* node = left ? KindAs<CNode>(left->m_aPairs[CKZqInGameZendraLeft::kPairPlayerGauge].m_pSecond) : nullptr;
  CGeometry* fill = node ? node->GetRenderables() : nullptr;
  GfxGeometry* geometry = fill ? fill->GetGfxGeometry() : nullptr;
  if (geometry == nullptr) return nullptr;
  *fillEnd = geometry->m_pMorphTargets[0].m_pVerts[1].x;
  return node;
}
std::int32_t g_nextLevel = -2;
float g_topSpeed = 0.0f;

// The prompts as drawn: the run-up's icon row and the take-off prompt, each icon's place and glyph.
struct PromptIcon {
  bool onScreen = false;
  float x = 0.0f, y = 0.0f;
  std::uint16_t glyph = 0;
};
std::vector<PromptIcon> g_runRow;
PromptIcon g_takeOffPrompt, g_bounceIcon;
// The run dust's node where the runner is: seen there in the run-up, and never elsewhere.
bool g_dustAtHero = false, g_dustAway = false;
float g_bounces = 0.0f;  // the attempt's bounce item, as high as it got
PromptIcon Seen(const CKInputIconNodeFx* icon) {
  PromptIcon out;
  if (icon == nullptr) return out;
  out.onScreen = icon->IsShown();
  out.x = icon->GetPosition().x;
  out.y = icon->GetPosition().y;
  out.glyph = icon->GetCode();
  return out;
}

class JumpGame : public CKZqGameManager {
  K_CLASS(JumpGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* jump = static_cast<CKHkZendraGameJump*>(m_apEventHooks[0]);
    if (++m_u32Frames == kStartFrame) {
      g_isJump = jump && jump->IsKindOf(CKHkZendraGameJump::kTypeId);
      if (!g_isJump) return;
      m_apHudPanels[kPanelEventCenter] = &m_Centre;
      m_u8EventIndex = 0;  // as the events screen's first button chooses
      HandleMessage(0x26CC, nullptr);
    }
    if (m_u32Frames < kStartFrame || !g_isJump) return;
    playcore_test::AnswerExplanationAtOnce(this);
    g_ran = g_ran || jump->m_Attempt.m_ePhase == jump::kRunUp;
    if (jump->m_Attempt.m_ePhase == jump::kRunUp && g_runRow.empty())
      for (const CKInputIconNodeFx* icon : jump->m_apIconNodes) g_runRow.push_back(Seen(icon));
    if (jump->m_pTakeOffNode != nullptr && !g_takeOffPrompt.onScreen) g_takeOffPrompt = Seen(jump->m_pTakeOffNode);
    if (jump->m_Attempt.m_ePhase == jump::kFlight && !g_bounceIcon.onScreen && !jump->m_apIconNodes.empty())
      g_bounceIcon = Seen(jump->m_apIconNodes[0]);
    if (jump->m_Attempt.m_ePhase == jump::kRunUp) {
      auto* dust = KindAs<CSGLeaf>(jump->m_apParticles[0]);
      const bool at = dust && dust->GetModellingMatrix()->pos.x == jump->m_Attempt.m_vHero.x;
      (at ? g_dustAtHero : g_dustAway) = true;
    }
    if (jump->m_Attempt.m_ePhase == jump::kRunUp) g_topSpeed = std::max(g_topSpeed, jump->m_Attempt.m_fSpeed);
    g_bounces = std::max(g_bounces, jump->m_Attempt.m_afItems[4]);
    float fillEnd = 0.0f;
    if (CSGLeaf* gauge = PlayerGaugeNode(this, &fillEnd)) {
      if (jump->m_Attempt.m_ePhase == jump::kRunUp && !gauge->IsFrozen()) {
        g_gaugeShown = true;
        g_gaugeFill = fillEnd;
        g_gaugeSpeedShare = jump->m_Attempt.m_fSpeed / jump->m_Config.m_fMaxSpeed;
      }
      if (jump->m_Attempt.m_ePhase == jump::kFlight) g_gaugeHiddenInFlight = gauge->IsFrozen();
    }
    auto* marker = KindAs<CSGLeaf>(jump->m_pAimMarker);
    CKSound* runLoop = jump->m_pSounds ? jump->m_pSounds->GetSound(jump::kSoundRun) : nullptr;
    if (marker && jump->m_Attempt.m_ePhase == jump::kTakeOff && jump->m_Attempt.m_bTakeOffBegun) {
      g_markerAtHero = !marker->IsFrozen() && marker->GetModellingMatrix()->pos.x == jump->m_Attempt.m_vHero.x;
      g_runLoopInTakeOff = runLoop && runLoop->IsPlaying();
    }
    if (marker && jump->m_Attempt.m_ePhase == jump::kFlight) {
      g_markerHiddenInFlight = marker->IsFrozen();
      g_runLoopInFlight = runLoop && runLoop->IsPlaying();
    }
    g_finished = g_finished || (jump->m_u16Flags & CKHkZendraGameJump::kFlagFinished) != 0;
    m_Centre.Step(1.0f / 60.0f);
    if (m_i32NumNextLevel != -1) {
      g_nextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  playcore_test::TestEventCentre m_Centre{this};
  std::uint32_t m_u32Frames = 0;
  bool m_bDone = false;
};

struct SampleJump : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    g_isJump = g_ran = g_finished = false;
    g_nextLevel = -2;
    g_topSpeed = 0.0f;
    g_gaugeShown = g_gaugeHiddenInFlight = false;
    g_markerAtHero = g_markerHiddenInFlight = g_runLoopInTakeOff = false;
    g_runLoopInFlight = true;
    g_gaugeFill = -1.0f;
    g_gaugeSpeedShare = -2.0f;
    g_runRow.clear();
    g_takeOffPrompt = g_bounceIcon = {};
    g_dustAtHero = g_dustAway = false;
    g_bounces = 0.0f;
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    ScriptedSample::TearDown();
  }
  // The fastest run-up speed of a run of `script` on the fixed 16 ms frame clock.
  float TopRunSpeed(const std::string& script) {
    os::SetFrameClockForTest(16);
    Play<JumpGame>(script.c_str(), 300);
    EXPECT_TRUE(g_isJump);
    EXPECT_TRUE(g_ran);
    return g_topSpeed;
  }
};

// The run-up starts at frame 126 and passes 8 (inside the zone 7..10) at frame 156: Space held
// there swings the angle for 25 frames, its release launches the hero over the line.
constexpr const char* kTakeOffScript = "156 key down Space\n181 key up Space\n";

TEST_F(SampleJump, TheTakeOffInsideTheZoneLandsBeyondTheLineAndTheResultOpensTheRecordDetails) {
  os::SetLogConfigForTest("warn,events=info,sequence=info,menu=info");
  ::testing::internal::CaptureStderr();
  Play<JumpGame>(kTakeOffScript, 400);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_TRUE(g_isJump);
  EXPECT_TRUE(g_ran);
  EXPECT_TRUE(g_finished);
  const std::size_t at = log.find("jump: player 1 attempt 1 distance ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 3000);
  float distance = 0.0f, score = 0.0f;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "jump: player 1 attempt 1 distance %f score %f", &distance, &score), 2);
  EXPECT_GT(distance, 0.0f);
  EXPECT_LT(distance, 8.0f) << "a jump of the sample's speeds";
  EXPECT_GE(score, 60.0f) << "the first stage's points target is beaten";
  EXPECT_NE(log.find("menu: screen 4 Menu Record Detail"), std::string::npos) << log.substr(0, 3000);
  EXPECT_EQ(g_nextLevel, -2) << "the level stays under the record details";
  // Level 1's left side panel shows the run's gauge through its clip's hot spot.
  EXPECT_TRUE(g_gaugeShown);
  EXPECT_NEAR(g_gaugeFill, g_gaugeSpeedShare * sample::kEventGaugeWidth, 1e-4f) << "the bar's share is the speed's";
  EXPECT_TRUE(g_gaugeHiddenInFlight) << "the gauge's box leaves at the take-off";
  // The aiming marker and the run-up's sound belong to the take-off.
  EXPECT_TRUE(g_markerAtHero);
  EXPECT_TRUE(g_markerHiddenInFlight);
  EXPECT_TRUE(g_runLoopInTakeOff) << "sound 3 plays from the take-off";
  EXPECT_FALSE(g_runLoopInFlight) << "and stops at the launch";
  // The level's effect service hands out the prompts: the run's row of its two steps, Left then
  // Right, centred on the row's place one spacing apart; inside the zone Space's own prompt.
  ASSERT_EQ(g_runRow.size(), 2u);
  const std::uint16_t keyGlyphs = 0xEE00;
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(g_runRow[i].onScreen);
    EXPECT_FLOAT_EQ(g_runRow[i].x, sample::kJumpPromptRow[0] + (i == 0 ? -0.5f : 0.5f) * sample::kJumpIconSpacing);
    EXPECT_FLOAT_EQ(g_runRow[i].y, sample::kJumpPromptRow[1]);
    EXPECT_GE(g_runRow[i].glyph, keyGlyphs) << "a key cap of the sample's fonts";
  }
  EXPECT_NE(g_runRow[0].glyph, g_runRow[1].glyph) << "Left and Right";
  EXPECT_TRUE(g_takeOffPrompt.onScreen);
  EXPECT_FLOAT_EQ(g_takeOffPrompt.x, sample::kJumpTakeOffPrompt[0]);
  EXPECT_GE(g_takeOffPrompt.glyph, keyGlyphs);
  // In flight the competitor's bounce block shows its one step, Up, alone in the row's middle.
  EXPECT_TRUE(g_bounceIcon.onScreen);
  EXPECT_FLOAT_EQ(g_bounceIcon.x, sample::kJumpPromptRow[0]);
  EXPECT_GE(g_bounceIcon.glyph, keyGlyphs);
  EXPECT_NE(g_bounceIcon.glyph, g_runRow[0].glyph);
  EXPECT_NE(g_bounceIcon.glyph, g_runRow[1].glyph);
  // The run dust follows the runner.
  EXPECT_TRUE(g_dustAtHero);
  EXPECT_FALSE(g_dustAway);
}

// A press of Up, or of a pad's Y, in flight (the launch is at frame 181) bounces once.
TEST_F(SampleJump, UpOrAPadsYInFlightBounces) {
  const std::string pad = "5 pad connect 0 xinput \"Test Pad\" vid=0x1234 pid=0x5678\n";
  const std::string scripts[] = {std::string(kTakeOffScript) + "190 key down Up\n192 key up Up\n",
                                 pad + kTakeOffScript + "190 pad button 0 y down\n192 pad button 0 y up\n",
                                 std::string(kTakeOffScript)};
  const float bounces[] = {1.0f, 1.0f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(scripts[i]);
    g_isJump = false;
    g_bounces = 0.0f;
    Play<JumpGame>(scripts[i].c_str(), 300);
    ASSERT_TRUE(g_isJump);
    EXPECT_EQ(g_bounces, bounces[i]);
  }
}

// Without Space the run goes past the line and its allowance: a foul, scoring nothing. The lost
// attempt asks for its record entry: the record details open over the level.
TEST_F(SampleJump, AFoulIsLostAndOpensTheRecordDetails) {
  const std::string log = PlayLogged<JumpGame>("", 600, "warn,events=info,sequence=info,menu=info");
  ASSERT_TRUE(g_isJump);
  EXPECT_NE(log.find("jump: player 1 attempt 1 distance 0.00 score 0"), std::string::npos) << log.substr(0, 3000);
  EXPECT_NE(log.find("menu: screen 4 Menu Record Detail"), std::string::npos) << log.substr(0, 3000);
  EXPECT_EQ(log.find("no screen 4"), std::string::npos) << log.substr(0, 3000);
  EXPECT_EQ(g_nextLevel, -2) << "the level stays under the record details";
}

// Each Left-Right pair (each key let go) is one success of the run sequence, which starts itself
// again: pairs every 12 frames of 16 ms outrun the drag up to the top speed. Left and Right held
// together give nothing, so the run stays at its least speed.
TEST_F(SampleJump, AlternatingLeftAndRightRaisesTheRunSpeedToItsTop) {
  std::string script;
  for (std::uint32_t frame = 20; frame < 300; frame += 12)
    script += std::to_string(frame) + " key down Left\n" + std::to_string(frame + 3) + " key up Left\n" +
              std::to_string(frame + 6) + " key down Right\n" + std::to_string(frame + 9) + " key up Right\n";
  const float top = TopRunSpeed(script);
  EXPECT_GT(top, 11.0f);
  EXPECT_LE(top, 12.0f) << "capped at the record's top speed";
}

TEST_F(SampleJump, LeftAndRightHeldTogetherLeaveTheLeastSpeed) {
  EXPECT_EQ(TopRunSpeed("20 key down Left\n20 key down Right\n"), 8.0f);
}

// From the title, on the fixed frame clock: tests/app/data/play_jump.input goes through the
// language screen, the title and the main menu to the events screen, whose first button ("Jump")
// leads to the competitors (no second player joins; Enter takes the first) and the difficulty,
// whose "Start" names level 1 (the game manager switches to it)
// with event 0; the level's start begins the event sequence, which goes on past the
// explanation screen the sample lacks and prepares the jump. Level 1's event centre counts in
// through its clip ("Ready", "Steady", "Go!") and says "go"; the script's keys take off.
std::uint32_t g_runUpFrame = 0;
std::uint8_t g_eventIndex = 0xFF;
bool g_levelCentre = false;
std::uint32_t g_endStageFrame = 0;  // the first frame the centre shows the end stage
std::uint32_t g_captureFrame = 0;  // 0: no picture
std::vector<std::uint32_t> g_pixels;
int g_width = 0, g_height = 0;
// The explanation screen as the picture's frame found it: its three texts, the flow state, the
// clock's mode and the level's colour fade (its alpha and whether it still runs).
struct ExplanationSeen {
  bool open = false;
  std::u16string texts[3];  // the texts' localised texts (empty: none)
  bool shown[3] = {};
  std::uint8_t flow = 0;
  std::uint32_t clockMode = 0;
  std::uint8_t fadeAlpha = 255;
  bool fadeActive = true;
} g_explanation;
constexpr std::uint8_t kExplanationScreen = 17;

class JumpFromTitleGame : public CKZqGameManager {
  K_CLASS(JumpFromTitleGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* jump = static_cast<CKHkZendraGameJump*>(m_apEventHooks[0]);
    g_levelCentre = g_levelCentre || (m_apHudPanels[kPanelEventCenter] != nullptr &&
                                      m_apHudPanels[kPanelEventCenter]->IsKindOf(CKZqInGameZendraCenter::kTypeId));
    if (const CKZqInGameZendraCenter* centre = EventCenterPanel();
        g_endStageFrame == 0 && centre && centre->m_u8Stage == CKZqInGameZendraCenter::kStageEnd)
      g_endStageFrame = os::FramesPresented();
    if (m_u8SequenceStep == 9 && !g_isJump) {
      g_eventIndex = m_u8EventIndex;
      g_isJump = jump && jump->IsKindOf(CKHkZendraGameJump::kTypeId);
    }
    if (g_captureFrame != 0 && os::FramesPresented() == g_captureFrame) {
      g_pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_width, &g_height);
      if (GetScreen() == kExplanationScreen) NoteExplanation();
    }
    if (!g_isJump) return;
    if (g_runUpFrame == 0 && jump->m_Attempt.m_ePhase == jump::kRunUp) g_runUpFrame = os::FramesPresented();
    g_finished = g_finished || (jump->m_u16Flags & CKHkZendraGameJump::kFlagFinished) != 0;
    if (m_i32NumNextLevel != -1) {
      g_nextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  void NoteExplanation() {
    g_explanation.open = true;
    if (auto* screen = dynamic_cast<CKZqMenuExplanation*>(GetScreenObject(kExplanationScreen)))
      for (std::uint32_t t = 0; t < 3; ++t)
        if (auto* text = dynamic_cast<CText2d*>(screen->m_aPairs[t].m_pSecond)) {
          g_explanation.shown[t] = text->IsShown();
          if (const CKLocText* loc = text->GetLocText(); loc && loc->GetText()) g_explanation.texts[t] = loc->GetText();
        }
    g_explanation.flow = GetFlowState();
    g_explanation.clockMode = GetClockMode();
    if (m_pScreenFade) {
      g_explanation.fadeAlpha = m_pScreenFade->GetCurrentColour()[3];
      g_explanation.fadeActive = m_pScreenFade->IsActive();
    }
  }
  bool m_bDone = false;
};

struct SampleJumpFromTitle : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    StartAtFrontEnd();
    g_isJump = g_finished = false;
    g_nextLevel = -2;
    g_runUpFrame = 0;
    g_eventIndex = 0xFF;
    g_levelCentre = false;
    g_endStageFrame = 0;
    g_captureFrame = 0;
    g_pixels.clear();
    g_explanation = {};
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ScriptedSample::TearDown();
  }
  // The scripted run's picture at `frame` on one device.
  void RunPicture(const char* golden, std::uint32_t frame, bool gl) {
    const std::string script = playcore_test::AppDataScript("play_jump.input");
    d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    os::SetFrameClockForTest(16);
    g_captureFrame = frame;
    Play<JumpFromTitleGame>(script.c_str(), frame + 2);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ASSERT_FALSE(g_pixels.empty()) << "no picture at frame " << frame;
    EXPECT_TRUE(playcore_test::MatchesDeviceGolden(golden, g_pixels, g_width, g_height, gl));
  }
  // The explanation's picture, and what the screen shows and holds while it waits.
  void RunExplanation(bool gl) {
    RunPicture("sample_jump_explanation", kExplanationPictureFrame, gl);
    ASSERT_TRUE(g_explanation.open) << "the explanation screen is open at frame " << kExplanationPictureFrame;
    const auto narrow = [](const std::u16string& text) { return std::string(text.begin(), text.end()); };
    EXPECT_EQ(narrow(g_explanation.texts[0]), "Jump") << "pair 0: the event's name";
    EXPECT_EQ(narrow(g_explanation.texts[1]), "Run up, then jump inside the zone") << "pair 1: its explanation";
    EXPECT_EQ(narrow(g_explanation.texts[2]), "") << "pair 2: only the chariot race has variants";
    EXPECT_TRUE(g_explanation.shown[0] && g_explanation.shown[1]) << "the screen shows its texts";
    EXPECT_EQ(g_explanation.flow, kFlowPause) << "the screen pauses play";
    EXPECT_EQ(g_explanation.clockMode, kClockPaused);
    // The level faded in under the screen: its fade kept running while the clock was paused.
    EXPECT_EQ(g_explanation.fadeAlpha, 0);
    EXPECT_FALSE(g_explanation.fadeActive) << "the fade from black is over";
  }
  // 80 frames after the screen opened (frame 545), a few before the script's Enter on its
  // "Continue" (frame 633).
  static constexpr std::uint32_t kExplanationPictureFrame = 625;
};

// The explanation before the jump over level 1: the event's name and how it is played, "Continue"
// focused; the level behind has faded in from black while the screen paused play.
TEST_F(SampleJumpFromTitle, ExplanationPicture) { RunExplanation(false); }
TEST_F(SampleJumpFromTitle, ExplanationPictureOpenGl) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the golden is rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  RunExplanation(true);
}

// The run-up's first second: the event centre's panel shows "Go!" over the track.
TEST_F(SampleJumpFromTitle, RunUpPicture) { RunPicture("sample_jump_run_up", 840, false); }
// The goldens are the software device's pictures: a rewrite leaves the GL runs out.
TEST_F(SampleJumpFromTitle, RunUpPictureOpenGl) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the golden is rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  RunPicture("sample_jump_run_up", 840, true);
}

// Inside the take-off zone, a frame before Space: the take-off prompt (Space's key cap) over the
// run's row of Left and Right.
TEST_F(SampleJumpFromTitle, TakeOffPromptPicture) { RunPicture("sample_jump_take_off_prompt", 884, false); }
TEST_F(SampleJumpFromTitle, TakeOffPromptPictureOpenGl) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the golden is rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  RunPicture("sample_jump_take_off_prompt", 884, true);
}

// The take-off (Space held from frame 885 to 910): the aiming marker at the hero's feet and the
// angle arrow just ahead of it; the gauge's box has left.
TEST_F(SampleJumpFromTitle, TakeOffPicture) { RunPicture("sample_jump_take_off", 900, false); }
TEST_F(SampleJumpFromTitle, TakeOffPictureOpenGl) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the golden is rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  RunPicture("sample_jump_take_off", 900, true);
}

// The end stage (from frame 1051): the centre shows "Finished" after the landing.
TEST_F(SampleJumpFromTitle, EndStagePicture) { RunPicture("sample_jump_end_stage", 1072, false); }
TEST_F(SampleJumpFromTitle, EndStagePictureOpenGl) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the golden is rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  RunPicture("sample_jump_end_stage", 1072, true);
}

TEST_F(SampleJumpFromTitle, TheJumpIsChosenWithACompetitorAndADifficultyAndPlayedToTheEnd) {
  const std::string script = playcore_test::AppDataScript("play_jump.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/play_jump.input";
  const std::string log = PlayLogged<JumpFromTitleGame>(script, 1500, "warn,events=debug,menu=info,game=info,sequence=info");
  EXPECT_NE(log.find("competitors: player 1 takes competitor 0"), std::string::npos) << log.substr(0, 4000);
  const std::size_t opponent = log.find("competitors: player 1 0, player 2 ");
  ASSERT_NE(opponent, std::string::npos) << log.substr(0, 4000);
  unsigned opponentHero = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + opponent, "competitors: player 1 0, player 2 %u", &opponentHero), 1);
  EXPECT_NE(opponentHero, 0u) << "the drawn opponent is another competitor";
  EXPECT_NE(log.find("event 0 starts level 1"), std::string::npos) << log.substr(0, 4000);
  playcore_test::ExpectLinesInOrder(log, {"event 0 starts level 1", "menu: screen 17 Menu Explication", "event 0: 0x955 prepare"});
  ASSERT_TRUE(g_isJump) << "the sequence prepared the jump";
  EXPECT_EQ(g_eventIndex, 0);
  EXPECT_NE(log.find("event 0: 0x955 prepare"), std::string::npos);
  EXPECT_TRUE(g_levelCentre) << "level 1's own event centre";
  // The run-up starts at frame 823; at 8 a second the hero is in the take-off zone (the 3 before
  // the line, 10 ahead of the start) from frame 878 to 901: the script holds Space from 885 to 910.
  EXPECT_EQ(g_runUpFrame, 823u) << "after the 0.33 s run-up start";
  // The competitor's animation set by phase: set, the start, the run cycles blended by speed (the
  // sample's speeds, 8 to 12, blend the medium and fast cycles), the take-off, the flight, the
  // landing in the sand and the happy end of a beaten target.
  playcore_test::ExpectLinesInOrder(log, {"jump: competitor 1 animation 0", "jump: competitor 1 animation 1",
                                          "jump: competitor 1 run cycles 3 and 4",
                                          "jump: competitor 1 animation 5", "jump: competitor 1 animation 6",
                                          "jump: competitor 1 animation 8", "jump: competitor 1 animation 11"});
  EXPECT_EQ(log.find("(none in its set)"), std::string::npos) << "every animation of the set is in the sample";
  EXPECT_EQ(g_endStageFrame, 1051u) << "the centre shows the end stage after the landing and a second of the happy end";
  EXPECT_TRUE(g_finished);
  const std::size_t at = log.find("jump: player 1 attempt 1 distance ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 4000);
  float distance = 0.0f, score = 0.0f;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "jump: player 1 attempt 1 distance %f score %f", &distance, &score), 2);
  EXPECT_GT(distance, 0.0f);
  EXPECT_GE(score, 60.0f) << "the first stage's points target is beaten";
  // The stage's result opens the record details over the level (the record path is
  // SampleJumpRecord's).
  EXPECT_NE(log.find("menu: screen 4 Menu Record Detail"), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(g_nextLevel, -2) << "the level stays";
}

}  // namespace
