// The sample's javelin in the running program, on the fixed frame clock: level 1's event hook 6
// is the javelin; 0x26CC starts the sequence (as the events screen will once it offers the
// javelin), the test centre counts in and says "go", the sequences' clock runs out, the thrower
// runs, the script holds Space (the throw) for the slow-motion aim and lets it go, the javelin
// flies and lands beyond the foul line, the event logs the throw, and without a record screen the
// sequence returns to the front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "core/math/vec3_ops.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/common/game_utils.h"
#include "game/events/javelin_event.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "input_logic/input_block.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "render/anim_node.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/test_event.h"

namespace {

constexpr std::uint32_t kJavelinStartFrame = 10;
bool g_isJavelin = false, g_javelinDone = false;
std::uint32_t g_javelinRunFrame = 0, g_javelinAimFrame = 0, g_javelinFlightFrame = 0;
std::int32_t g_javelinNextLevel = -2;
float g_topSpeedAtRun = -1.0f;
// The steered drift at frames of the flight (0: not seen), and its largest size.
float g_driftAfterRight = 0.0f, g_driftAfterLeft = 0.0f, g_driftLargest = 0.0f;
constexpr std::uint32_t kDriftFrames[2] = {478, 506};

// An icon row as the event shows it: its nodes' places, glyphs and whether they are on the screen.
struct JavelinRow {
  int count = -1;
  float x[3] = {}, y = 0.0f, centre = 0.0f, centreY = 0.0f, spacing = 0.0f;
  std::uint16_t glyph[3] = {};
  bool onScreen = true;
};
JavelinRow SeenRow(const CKHkZendraGameJavelin* javelin) {
  JavelinRow row;
  row.count = 0;
  row.centre = javelin->m_vIconRow.x;
  row.centreY = javelin->m_vIconRow.y;
  row.spacing = javelin->m_fIconSpacing;
  for (const CKInputIconNodeFx* node : javelin->m_apIconNodes) {
    if (node == nullptr) continue;
    if (row.count < 3) {
      row.x[row.count] = node->GetPosition().x;
      row.glyph[row.count] = node->GetCode();
    }
    row.y = node->GetPosition().y;
    row.onScreen = row.onScreen && node->IsShown();
    ++row.count;
  }
  return row;
}
// The javelin's own row icons (the effect service's entry under their key) still on the screen.
int JavelinRowIconsOnScreen() {
  CKSrvFx* fx = CKSrvFx::Get();
  std::uint8_t count = 0;
  CKNodeFx** nodes = fx ? fx->FindFx(static_cast<std::int32_t>(CKInputIconNodeFx::kTypeId), &count, 1) : nullptr;
  int shown = 0;
  for (std::uint8_t i = 0; i < count; ++i)
    if (nodes[i] && nodes[i]->IsKindOf(CKInputIconNodeFx::kTypeId) && static_cast<CKInputIconNodeFx*>(nodes[i])->IsShown())
      ++shown;
  return count == 0 ? -1 : shown;
}
// A row of `count` icons centred as the event lays it out: an odd count on the centre, an even one
// straddling it by half a spacing.
void ExpectCentredRow(const JavelinRow& row, int count) {
  ASSERT_EQ(row.count, count);
  EXPECT_TRUE(row.onScreen);
  EXPECT_GT(row.spacing, 0.0f);
  const float first = row.centre - (static_cast<float>(count) - 1.0f) * 0.5f * row.spacing;
  for (int i = 0; i < count; ++i) EXPECT_NEAR(row.x[i], first + static_cast<float>(i) * row.spacing, 1e-5f) << "icon " << i;
  EXPECT_FLOAT_EQ(row.y, row.centreY);
}
// The sequences' row while the clock runs, and whether it was taken off once they ended.
JavelinRow g_sequenceRow;
int g_rowIconsAfterSequences = -2;  // the javelin's row icons on the screen just after state 1
bool g_rowNodesHeldAfterSequences = true;
void WatchSequenceRow(const CKHkZendraGameJavelin* javelin, bool* inSequence) {
  const bool now = javelin->m_eState == CKHkZendraGameJavelin::kSequence;
  // The first frame the row shows (a taken icon shows from the effect service's next update).
  if (now && g_sequenceRow.count <= 0)
    if (const JavelinRow seen = SeenRow(javelin); seen.count > 0 && seen.onScreen) g_sequenceRow = seen;
  if (*inSequence && !now && g_rowIconsAfterSequences == -2) {
    g_rowIconsAfterSequences = JavelinRowIconsOnScreen();
    g_rowNodesHeldAfterSequences = SeenRow(javelin).count != 0;
  }
  *inSequence = now;
}

class JavelinGame : public CKZqGameManager {
  K_CLASS(JavelinGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* javelin = static_cast<CKHkZendraGameJavelin*>(m_apEventHooks[6]);
    if (++m_u32Frames == kJavelinStartFrame) {
      g_isJavelin = javelin && javelin->IsKindOf(CKHkZendraGameJavelin::kTypeId);
      if (!g_isJavelin) return;
      m_apHudPanels[kPanelEventCenter] = &m_Centre;
      m_u8EventIndex = 6;
      HandleMessage(0x26CC, nullptr);
    }
    if (m_u32Frames < kJavelinStartFrame || !g_isJavelin) return;
    playcore_test::AnswerExplanationAtOnce(this);
    const auto state = javelin->m_eState;
    WatchSequenceRow(javelin, &m_bInSequence);
    if (g_javelinRunFrame == 0 && state == CKHkZendraGameJavelin::kRunUp) {
      g_javelinRunFrame = m_u32Frames;
      g_topSpeedAtRun = javelin->m_fTopSpeed;
    }
    if (g_javelinAimFrame == 0 && state == CKHkZendraGameJavelin::kAim) g_javelinAimFrame = m_u32Frames;
    if (g_javelinFlightFrame == 0 && state == CKHkZendraGameJavelin::kFlight) g_javelinFlightFrame = m_u32Frames;
    g_javelinDone = g_javelinDone || (javelin->m_u16Flags & CKHkZendraGameJavelin::kFlagDone) != 0;
    if (state == CKHkZendraGameJavelin::kFlight) {
      const float drift = javelin->m_Drift.m_fDrift;
      g_driftLargest = std::max(g_driftLargest, std::fabs(drift));
      if (m_u32Frames == kDriftFrames[0]) g_driftAfterRight = drift;
      if (m_u32Frames == kDriftFrames[1]) g_driftAfterLeft = drift;
    }
    m_Centre.Step(1.0f / 60.0f);
    if (m_i32NumNextLevel != -1) {
      g_javelinNextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  playcore_test::TestEventCentre m_Centre{this};
  std::uint32_t m_u32Frames = 0;
  bool m_bDone = false;
  bool m_bInSequence = false;
};

struct SampleJavelin : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    g_isJavelin = g_javelinDone = false;
    g_javelinRunFrame = g_javelinAimFrame = g_javelinFlightFrame = 0;
    g_javelinNextLevel = -2;
    g_topSpeedAtRun = -1.0f;
    g_driftAfterRight = g_driftAfterLeft = g_driftLargest = 0.0f;
    g_sequenceRow = JavelinRow{};
    g_rowIconsAfterSequences = -2;
    g_rowNodesHeldAfterSequences = true;
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ScriptedSample::TearDown();
  }
};

constexpr const char* kThrowScript = "374 key down Space\n390 key up Space\n";

TEST_F(SampleJavelin, AThrowInTheRunUpFliesBeyondTheFoulLineAndTheResultOpensTheRecordDetails) {
  const std::string log = PlayLogged<JavelinGame>(kThrowScript, 1000, "warn,events=info,sequence=info,menu=info");
  ASSERT_TRUE(g_isJavelin);
  // "go" at frame 106; the sequences' 3 s run out at 286; the thrower takes the javelin, the run-up
  // begins at 332 and the script holds Space from 374 to 390: the aim from 376, the flight from 455
  // (after the wind-up and the throw). After the landing the marker figure walks to the landing
  // point and shows its display states before the result (about 3.7 s).
  EXPECT_EQ(g_javelinRunFrame, 332u);
  EXPECT_EQ(g_topSpeedAtRun, 12.0f) << "no sequence completed";
  EXPECT_EQ(g_javelinAimFrame, 376u);
  EXPECT_EQ(g_javelinFlightFrame, 455u);
  EXPECT_TRUE(g_javelinDone);
  const std::size_t at = log.find("javelin: player 1 distance ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 3000);
  float distance = 0.0f, score = 0.0f;
  unsigned rings = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "javelin: player 1 distance %f rings %u score %f", &distance, &rings, &score), 3);
  EXPECT_GT(distance, 5.0f) << "beyond the foul line";
  EXPECT_LT(distance, 20.0f) << "a throw of the sample's speeds";
  EXPECT_GE(score, 300.0f) << "the first stage's points target is beaten";
  EXPECT_NE(log.find("menu: screen 4 Menu Record Detail"), std::string::npos) << log.substr(0, 3000);
  EXPECT_EQ(g_javelinNextLevel, -2) << "the level stays under the record details";
}

// Each button sequence (Up three times) completed while the clock runs raises the top speed by the
// gain (1): six presses complete two, from the base 12 to 14 (without presses it stays 12, as in
// the throw above).
TEST_F(SampleJavelin, CompletedSequencesRaiseTheTopSpeed) {
  const std::string presses =
      "150 key down Up\n152 key up Up\n160 key down Up\n162 key up Up\n"
      "170 key down Up\n172 key up Up\n180 key down Up\n182 key up Up\n"
      "190 key down Up\n192 key up Up\n200 key down Up\n202 key up Up\n";
  PlayLogged<JavelinGame>(presses + kThrowScript, 340, "warn");
  ASSERT_TRUE(g_isJavelin);
  EXPECT_EQ(g_javelinRunFrame, 332u) << "the clock ends the sequences";
  EXPECT_EQ(g_topSpeedAtRun, 14.0f);
}

// The fifth completed sequence ends the sequences before the clock does: the top speed has gained
// five times and the row (three Up icons over the thrower, an odd row on its centre) is taken off
// the screen, its nodes given back.
TEST_F(SampleJavelin, TheFifthCompletedSequenceTakesTheRowOffBeforeTheClockRunsOut) {
  std::string presses;
  for (int k = 0; k < 15; ++k)
    presses += std::to_string(150 + 6 * k) + " key down Up\n" + std::to_string(152 + 6 * k) + " key up Up\n";
  PlayLogged<JavelinGame>(presses + kThrowScript, 340, "warn");
  ASSERT_TRUE(g_isJavelin);
  EXPECT_LT(g_javelinRunFrame, 332u) << "the sequences ended before the clock";
  EXPECT_EQ(g_topSpeedAtRun, 17.0f);
  ExpectCentredRow(g_sequenceRow, 3);
  EXPECT_EQ(g_rowIconsAfterSequences, 0) << "the row's icons leave the screen";
  EXPECT_FALSE(g_rowNodesHeldAfterSequences) << "the row's nodes are given back";
}

// The drift reads the right and left actions (11 and 10) through the action state, a key held as
// 255: Right held through the flight's first part steers the javelin right, Left held after it
// steers it back; the drift stays within the lane's width.
TEST_F(SampleJavelin, RightAndLeftHeldInFlightSteerTheJavelinWithinTheLane) {
  const std::string script = std::string(kThrowScript) + "456 key down Right\n476 key up Right\n477 key down Left\n506 key up Left\n";
  PlayLogged<JavelinGame>(script, 700, "warn");
  ASSERT_TRUE(g_isJavelin);
  EXPECT_EQ(g_javelinFlightFrame, 455u);
  EXPECT_GT(g_driftAfterRight, 0.5f) << "Right (255) steers right";
  EXPECT_LT(g_driftAfterLeft, g_driftAfterRight) << "Left (255) steers back";
  EXPECT_LE(g_driftLargest, 1.5f) << "within the lane width";
}

// From the title, on the fixed frame clock: tests/app/data/play_javelin.input goes through the
// language screen, the title and the main menu to the events screen, whose seventh button (the
// javelin, two rows down) leads to the competitors (no second player joins) and the difficulty,
// whose "Start" names level 1 with event 6. Level 1's own event centre counts in and says "go"; the
// sequences' clock runs out, the script's Left-Right taps speed the run up, and Space held then let
// go aims and throws. Pictures: the aim at frame 1015 (the dial and needle above the thrower, the
// throw's prompt) and the flight at 1137 (the side view follows the javelin over the field); after
// the landing the marker figure at the landing point at 1380 (its arm held up over the mark).
// A picture of the sequences' row while the clock runs (the three Up icons above the thrower).
constexpr std::uint32_t kJavelinRowPictureFrame = 890;
struct JavelinRowPicture {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_javelinRowPicture;
JavelinRow g_runRow;  // the run's row, as first shown
std::uint8_t g_titleJavelinEvent = 0xFF;
float g_runSpeedAtStart = -1.0f, g_runSpeedAtAim = -1.0f;

// The aim (the dial and its needle over the runway, in slow motion) and the flight over the
// landing field, past the rings' lanes.
constexpr std::uint32_t kJavelinPictureFrames[2] = {1105, 1227};
struct JavelinSeen {
  std::vector<std::uint32_t> pixels[2];
  int width[2] = {}, height[2] = {};
  bool dialShown = false;
  int aimSound[2] = {-1, -1};  // the aim's loop playing in the aim and in the flight picture
  std::uint32_t runIcons = 0;  // the run row's icons shown during the run-up
  float flightViewMiss = -1.0f;  // how far the shown view's target is from the javelin
  // In the flight picture: each course list's placed count, its emitter's points and live particles.
  int coursePlaced[2] = {-1, -1}, coursePoints[2] = {-1, -1}, courseParticles[2] = {-1, -1};
} g_javelinSeen;

// The marker figure after the landing: the display states in the order they show, its distance
// from the landing point where the walk starts and when the walk ends (its first frame in state
// 2), whether it is shown, and its picture at the landing point (frame 1470: the walk from 1319
// to 1438, display state 2 to 1501, then 3, the result at about 1551).
constexpr std::uint32_t kJavelinMarkerPictureFrame = 1470;
struct MarkerSeen {
  std::vector<int> states;
  float startMiss = -1.0f, arrivedMiss = -1.0f;
  bool shown = false, animated = false;
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_markerSeen;

void SeeMarker(const CKHkZendraGameJavelin* javelin, std::uint32_t now) {
  CKBase* node = javelin->m_apNodes[1];
  if (node == nullptr || !node->IsKindOf(CAnimatedNode::kTypeId)) return;
  auto* marker = static_cast<CAnimatedNode*>(node);
  g_markerSeen.animated = true;
  const int state = javelin->m_u8MarkerState;
  const float miss = game::Length(vec3::Sub(*marker->GetWorldPosition(), javelin->m_vLanding));
  if (state != 0 && (g_markerSeen.states.empty() || g_markerSeen.states.back() != state)) {
    g_markerSeen.states.push_back(state);
    if (state == 1) g_markerSeen.startMiss = miss;
    if (state == 2) {
      g_markerSeen.arrivedMiss = miss;
      g_markerSeen.shown = !marker->IsFrozen();
    }
  }
  if (now == kJavelinMarkerPictureFrame && g_markerSeen.pixels.empty())
    g_markerSeen.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_markerSeen.width,
                                                              &g_markerSeen.height);
}

class JavelinFromTitleGame : public CKZqGameManager {
  K_CLASS(JavelinFromTitleGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* javelin = static_cast<CKHkZendraGameJavelin*>(m_apEventHooks[6]);
    if (m_u8SequenceStep == 9 && !g_isJavelin) {
      g_titleJavelinEvent = m_u8EventIndex;
      g_isJavelin = javelin && javelin->IsKindOf(CKHkZendraGameJavelin::kTypeId);
    }
    if (!g_isJavelin) return;
    const std::uint32_t now = os::FramesPresented();
    const auto state = javelin->m_eState;
    WatchSequenceRow(javelin, &m_bInSequence);
    if (state == CKHkZendraGameJavelin::kRunUp && g_runRow.count <= 0)
      if (const JavelinRow seen = SeenRow(javelin); seen.count > 0 && seen.onScreen) g_runRow = seen;
    if (now == kJavelinRowPictureFrame && g_javelinRowPicture.pixels.empty())
      g_javelinRowPicture.pixels = playcore_test::ReadDeviceBackBuffer(
          GfxD3D9GetDriver()->m_pDevice, &g_javelinRowPicture.width, &g_javelinRowPicture.height);
    if (g_javelinRunFrame == 0 && state == CKHkZendraGameJavelin::kRunUp) {
      g_javelinRunFrame = now;
      g_runSpeedAtStart = javelin->m_fRunSpeed;
    }
    if (g_javelinAimFrame == 0 && state == CKHkZendraGameJavelin::kAim) {
      g_javelinAimFrame = now;
      g_runSpeedAtAim = javelin->m_fRunSpeed;
    }
    if (g_javelinFlightFrame == 0 && state == CKHkZendraGameJavelin::kFlight) g_javelinFlightFrame = now;
    g_javelinDone = g_javelinDone || (javelin->m_u16Flags & CKHkZendraGameJavelin::kFlagDone) != 0;
    for (int i = 0; i < 2; ++i)
      if (now == kJavelinPictureFrames[i] && g_javelinSeen.pixels[i].empty())
        g_javelinSeen.pixels[i] = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice,
                                                                      &g_javelinSeen.width[i], &g_javelinSeen.height[i]);
    if (state == CKHkZendraGameJavelin::kRunUp) {
      std::uint32_t icons = 0;
      for (const CKInputIconNodeFx* node : javelin->m_apIconNodes) icons += node != nullptr ? 1u : 0u;
      g_javelinSeen.runIcons = std::max(g_javelinSeen.runIcons, icons);
    }
    for (int i = 0; i < 2; ++i)
      if (now == kJavelinPictureFrames[i]) {
        const CKSound* aim = javelin->m_pSounds ? javelin->m_pSounds->GetSound(CKHkZendraGameJavelin::kSoundAim) : nullptr;
        g_javelinSeen.aimSound[i] = aim == nullptr ? -1 : aim->IsPlaying() ? 1 : 0;
      }
    if (now == kJavelinPictureFrames[0]) {
      const auto* dial = static_cast<const CSGLeaf*>(javelin->m_apNodes[4]);
      const auto* needle = static_cast<const CSGLeaf*>(javelin->m_apNodes[5]);
      g_javelinSeen.dialShown = dial && needle && !dial->IsFrozen() && !needle->IsFrozen();
    }
    if (now == kJavelinPictureFrames[1]) {
      const CKSrvCamera* cameras = CKSrvCamera::Get();
      if (cameras) g_javelinSeen.flightViewMiss = game::Length(vec3::Sub(cameras->m_vShownTarget, javelin->m_vJavelin));
      const int placed[2] = {javelin->m_Course.m_u8Rings, javelin->m_Course.m_u8Obstacles};
      for (int k = 0; k < 2; ++k) {
        CKBase* node = javelin->m_apParticles[k];
        if (node == nullptr || !node->IsKindOf(CParticlesNodeFx::kTypeId)) continue;
        const auto* particles = static_cast<const CParticlesNodeFx*>(node);
        g_javelinSeen.coursePlaced[k] = placed[k];
        g_javelinSeen.coursePoints[k] = particles->GetPointList() ? particles->GetPointList()->m_i32NumPoints : -1;
        g_javelinSeen.courseParticles[k] = particles->GetEmitter() ? particles->GetEmitter()->m_i32NumParticles : -1;
      }
    }
    SeeMarker(javelin, now);
    if (m_i32NumNextLevel != -1) {
      g_javelinNextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  bool m_bDone = false;
  bool m_bInSequence = false;
};

struct SampleJavelinFromTitle : SampleJavelin {
  void SetUp() override {
    SampleJavelin::SetUp();
    StartAtFrontEnd();
    g_titleJavelinEvent = 0xFF;
    g_runSpeedAtStart = g_runSpeedAtAim = -1.0f;
    g_javelinSeen = JavelinSeen{};
    g_markerSeen = MarkerSeen{};
    g_javelinRowPicture = JavelinRowPicture{};
    g_runRow = JavelinRow{};
  }
  static void ExpectRowPicture(bool gl) {
    ASSERT_FALSE(g_javelinRowPicture.pixels.empty()) << "sample_javelin_sequence_row";
    EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_javelin_sequence_row", g_javelinRowPicture.pixels,
                                                   g_javelinRowPicture.width, g_javelinRowPicture.height, gl));
  }
  static void ExpectJavelinPictures(bool gl) {
    const char* names[2] = {"sample_javelin_aim", "sample_javelin_flight"};
    for (int i = 0; i < 2; ++i) {
      ASSERT_FALSE(g_javelinSeen.pixels[i].empty()) << names[i];
      EXPECT_TRUE(playcore_test::MatchesDeviceGolden(names[i], g_javelinSeen.pixels[i], g_javelinSeen.width[i],
                                                     g_javelinSeen.height[i], gl));
    }
    ASSERT_FALSE(g_markerSeen.pixels.empty()) << "sample_javelin_marker";
    EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_javelin_marker", g_markerSeen.pixels, g_markerSeen.width,
                                                   g_markerSeen.height, gl));
  }
};

TEST_F(SampleJavelinFromTitle, TheJavelinIsChosenOnTheEventsScreenAndThrownAfterAFastRun) {
  const std::string script = playcore_test::AppDataScript("play_javelin.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/play_javelin.input";
  const std::string log = PlayLogged<JavelinFromTitleGame>(script, 1690, "warn,events=debug,menu=info,game=info,sequence=info");
  EXPECT_NE(log.find("event 6 starts level 1"), std::string::npos) << log.substr(0, 4000);
  ASSERT_TRUE(g_isJavelin) << "the sequence prepared the javelin\n" << log.substr(0, 6000);
  EXPECT_EQ(g_titleJavelinEvent, 6);
  // The run-up from 1058 (after the thrower takes the javelin) at the least speed; six Left-Right
  // taps from 1060 to 1088, Space held from 1095 to 1111: the aim from 1096, the flight from 1175
  // (after the wind-up and the throw).
  EXPECT_EQ(g_javelinRunFrame, 1058u);
  EXPECT_EQ(g_javelinAimFrame, 1096u);
  EXPECT_EQ(g_javelinFlightFrame, 1175u);
  EXPECT_EQ(g_runSpeedAtStart, 8.0f);
  EXPECT_GT(g_runSpeedAtAim, 11.0f) << "the taps raised the run speed";
  EXPECT_LE(g_runSpeedAtAim, 12.0f) << "no higher than the top speed";
  EXPECT_TRUE(g_javelinDone);
  // The thrower's steps through the throw: ready, the sequences' first, taking the javelin and the
  // run-up's start, the run (the aim begins before the final strides), the aim, the wind-up and
  // the throw.
  playcore_test::ExpectLinesInOrder(
      log, {"javelin: player 1 thrower animation 0\n", "javelin: player 1 thrower animation 1\n",
            "javelin: player 1 thrower animation 6\n", "javelin: player 1 thrower animation 7\n",
            "javelin: player 1 thrower animation 8\n", "javelin: player 1 thrower animation 10\n", "javelin: player 1 thrower animation 11\n",
            "javelin: player 1 thrower animation 12\n"});
  EXPECT_EQ(log.find("(none in its set)"), std::string::npos) << "every step of the set is in the sample";
  const std::size_t at = log.find("javelin: player 1 distance ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  float distance = 0.0f, score = 0.0f;
  unsigned rings = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "javelin: player 1 distance %f rings %u score %f", &distance, &rings, &score), 3);
  EXPECT_GT(distance, 20.0f) << "a fast run throws far beyond the foul line";
  EXPECT_NE(log.find("menu: screen 4 Menu Record Detail"), std::string::npos) << log.substr(0, 3000);
  EXPECT_EQ(g_javelinNextLevel, -2) << "the level stays under the record details";
  EXPECT_EQ(g_javelinSeen.runIcons, 2u) << "the run's row: Left, Right";
  // The rows: while the clock counts down, the hero group's sequence (Up three times) as three
  // icons on the row's centre, none left on the screen when the clock has run out; the run's row
  // (Left, Right) straddling the same centre by half a spacing.
  ExpectCentredRow(g_sequenceRow, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(g_sequenceRow.glyph[i], CKInputBlock::kNoGlyph) << "icon " << i << " shows its step's control";
    EXPECT_EQ(g_sequenceRow.glyph[i], g_sequenceRow.glyph[0]) << "Up at every step";
  }
  EXPECT_EQ(g_rowIconsAfterSequences, 0) << "the row leaves the screen with the clock";
  EXPECT_FALSE(g_rowNodesHeldAfterSequences);
  ExpectCentredRow(g_runRow, 2);
  EXPECT_NE(g_runRow.glyph[0], g_runRow.glyph[1]) << "Left, then Right";
  ExpectRowPicture(false);
  EXPECT_TRUE(g_javelinSeen.dialShown) << "the dial and the needle show during the aim";
  EXPECT_EQ(g_javelinSeen.aimSound[0], 1) << "the aim's loop plays through the aim";
  EXPECT_EQ(g_javelinSeen.aimSound[1], 0) << "and stops at the release";
  EXPECT_GE(g_javelinSeen.flightViewMiss, 0.0f);
  EXPECT_LT(g_javelinSeen.flightViewMiss, 0.01f) << "the flight view looks at the javelin from the launch on";
  // The rings and obstacles still ahead are drawn: each one a point of its list, each point emitting.
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "rings" : "obstacles");
    EXPECT_GT(g_javelinSeen.coursePlaced[k], 0);
    EXPECT_EQ(g_javelinSeen.coursePoints[k], g_javelinSeen.coursePlaced[k]);
    EXPECT_GE(g_javelinSeen.courseParticles[k], g_javelinSeen.coursePlaced[k]);
  }
  // The marker figure walks from its start offset (3, 0, 3) to within the arrival radius (0.5) of
  // the landing point, then shows its display states in order, the result after the last.
  EXPECT_TRUE(g_markerSeen.animated) << "the record names the marker figure";
  EXPECT_EQ(g_markerSeen.states, (std::vector<int>{1, 2, 3}));
  EXPECT_NEAR(g_markerSeen.startMiss, std::sqrt(18.0f), 0.05f) << "the walk starts at the start offset";
  EXPECT_GE(g_markerSeen.arrivedMiss, 0.0f);
  EXPECT_LE(g_markerSeen.arrivedMiss, 0.5f) << "it stops at the landing point";
  EXPECT_TRUE(g_markerSeen.shown);
  ExpectJavelinPictures(false);
}

TEST_F(SampleJavelinFromTitle, TheGlDeviceShowsTheSameAimAndFlight) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  const std::string script = playcore_test::AppDataScript("play_javelin.input");
  ASSERT_FALSE(script.empty());
  os::SetFrameClockForTest(16);
  Play<JavelinFromTitleGame>(script.c_str(), kJavelinMarkerPictureFrame + 10);
  ASSERT_TRUE(g_isJavelin);
  ExpectJavelinPictures(true);
  ExpectRowPicture(true);
}

}  // namespace
