// The sample's tug of war in the running program, on the fixed frame clock: level 1's event hook
// 2 is the rope. The test starts it as the events screen will (event index 2 and 0x26CC); the test
// centre counts in and says "go"; the script pulls with Left then Right against the computer until
// competitor 2 is dragged over the centre line. The bout logs its winner and points, and without a
// record screen the sequence returns to the front end. One picture on both devices (the software
// device exactly, OpenGL within its figure): the rope leaning to competitor 1's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/events/rope_event.h"
#include "game/hero/hk_hero.h"
#include "render/anim_controller.h"
#include "render/sg_movable.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/world/particles/particle_standard.h"
#include "render/node_fx.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/test_event.h"

namespace {

constexpr std::uint32_t kRopeStartFrame = 10;
std::uint32_t g_ropePictureFrame = 0;
bool g_isRope = false, g_ropeEnded = false;
std::int32_t g_ropeNextLevel = -2;
std::uint32_t g_ropeGoFrame = 0, g_ropeWonFrame = 0;
float g_ropeLean = 0.0f;
// The side pieces at the picture: where each starts, how far it is stretched; the rope's loop heard.
struct RopePieceSeen {
  float x = 0.0f, stretch = 0.0f;
};
RopePieceSeen g_ropePieces[2];
float g_ropeMarkerX = 0.0f;
bool g_ropeLoopPlayed = false;
// Competitor 1's prompt at the picture: its glyph (none: 0) and where it stands (y up).
std::uint16_t g_ropePromptGlyph = 0;
float g_ropePromptAt[2] = {-1.0f, -1.0f};
// The loser's fall bursts (particle nodes 5 and 6): whether one ever held live particles, and
// whether either still emits at the run's end (the clock stops with the bout's end, so the burst's
// puffs stay where they are).
bool g_ropeFallBurst = false, g_ropeFallAtEnd = true;
bool RopeBurstLives(CKBase* node, bool* emitting) {
  if (node == nullptr || !node->IsKindOf(CParticlesNodeFx::kTypeId)) return false;
  const auto* burst = static_cast<CParticlesNodeFx*>(node);
  *emitting = *emitting || (burst->GetFlags() & kParticlesEmitting) != 0;
  return burst->GetEmitter() != nullptr && burst->GetEmitter()->m_i32NumParticles > 0;
}
RopePieceSeen SeenPiece(CKBase* node) {
  RopePieceSeen out;
  if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return out;
  const auto* m = static_cast<CSGMovable*>(node)->GetModellingMatrix();
  if (m == nullptr) return out;
  out.x = m->pos.x;
  out.stretch = std::sqrt(m->at.x * m->at.x + m->at.y * m->at.y + m->at.z * m->at.z);
  return out;
}
// Each competitor's animations as its hero plays them: the state (0 ready ... 4 lost) whose entry of
// the competitor's half of its animation set is playing, each change once.
std::vector<int> g_ropeAnimations[2];
void SeeRopeAnimations(const CKHkZendraGameRope* rope) {
  for (std::uint8_t c = 0; c < 2; ++c) {
    const CKHkHero* hero = rope->m_apHeroes[c];
    const std::uint8_t index = rope->m_au8HeroIndex[c];
    const CAnimationDictionary* set = index < CKHkZendraGameRope::kCompetitors ? rope->m_apAnimationSets[index] : nullptr;
    const GfxAnimation* playing = hero && set ? hero->GetAppliedAnimation() : nullptr;
    if (playing == nullptr) continue;
    for (int state = 0; state < 5; ++state)
      if (set->GetAnimation(0, static_cast<std::uint32_t>((c == 0 ? 5 : 0) + state)) == playing) {
        if (g_ropeAnimations[c].empty() || g_ropeAnimations[c].back() != state) g_ropeAnimations[c].push_back(state);
        break;
      }
  }
}
// Whether `seen` holds `steps` in that order (other steps may come between).
bool PlaysInOrder(const std::vector<int>& seen, std::initializer_list<int> steps) {
  auto at = seen.begin();
  for (const int step : steps) {
    at = std::find(at, seen.end(), step);
    if (at == seen.end()) return false;
  }
  return true;
}
std::string RopeSteps(const std::vector<int>& seen) {
  std::string out;
  for (const int step : seen) out += std::to_string(step) + " ";
  return out;
}
struct RopeSeen {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_ropeSeen;

class RopeGame : public CKZqGameManager {
  K_CLASS(RopeGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* rope = static_cast<CKHkZendraGameRope*>(m_apEventHooks[2]);
    if (++m_u32Frames == kRopeStartFrame) {
      g_isRope = rope && rope->IsKindOf(CKHkZendraGameRope::kTypeId);
      if (!g_isRope) return;
      m_apHudPanels[kPanelEventCenter] = &m_Centre;
      m_u8EventIndex = 2;
      HandleMessage(0x26CC, nullptr);
    }
    if (m_u32Frames < kRopeStartFrame || !g_isRope) return;
    playcore_test::AnswerExplanationAtOnce(this);
    const std::uint32_t now = os::FramesPresented();
    if (g_ropeGoFrame == 0 && rope->m_au8State[0] != rope::kReady) g_ropeGoFrame = now;
    if (g_ropeWonFrame == 0 && rope->m_au8State[0] == rope::kWon) g_ropeWonFrame = now;
    if (now == g_ropePictureFrame && g_ropeSeen.pixels.empty()) {
      g_ropeLean = (rope->m_avPosition[0].x + rope->m_avPosition[1].x) * 0.5f - rope->m_vCentre.x;
      g_ropePieces[0] = SeenPiece(rope->m_apNodes[CKHkZendraGameRope::kNodePiece1]);
      g_ropePieces[1] = SeenPiece(rope->m_apNodes[CKHkZendraGameRope::kNodePiece2]);
      g_ropeMarkerX = SeenPiece(rope->m_apNodes[CKHkZendraGameRope::kNodeMarker]).x;
      if (const CKInputIconNodeFx* prompt = rope->m_apPrompts[0]; prompt != nullptr && prompt->IsShown()) {
        g_ropePromptGlyph = prompt->GetCode();
        g_ropePromptAt[0] = prompt->GetPosition().x;
        g_ropePromptAt[1] = prompt->GetPosition().y;
      }
      g_ropeSeen.pixels =
          playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_ropeSeen.width, &g_ropeSeen.height);
    }
    g_ropeEnded = g_ropeEnded || rope->m_bEnded;
    SeeRopeAnimations(rope);
    bool fallEmitting = false;
    const bool fallLive = RopeBurstLives(rope->m_apParticles[CKHkZendraGameRope::kFall1], &fallEmitting) |
                          RopeBurstLives(rope->m_apParticles[CKHkZendraGameRope::kFall2], &fallEmitting);
    g_ropeFallBurst = g_ropeFallBurst || fallLive;
    g_ropeFallAtEnd = fallEmitting;
    CKSound* loop = rope->m_pSounds ? rope->m_pSounds->GetSound(CKHkZendraGameRope::kSoundRope) : nullptr;
    g_ropeLoopPlayed = g_ropeLoopPlayed || (loop && loop->IsPlaying());
    m_Centre.Step(1.0f / 60.0f);
    if (m_i32NumNextLevel != -1) {
      g_ropeNextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  playcore_test::TestEventCentre m_Centre{this};
  std::uint32_t m_u32Frames = 0;
  bool m_bDone = false;
};

// Left then Right, once every four frames from frame 80 to `last`.
std::string RopePulls(std::uint32_t last) {
  std::string script;
  for (std::uint32_t f = 80; f + 3 <= last; f += 4) {
    script += std::to_string(f) + " key down Left\n" + std::to_string(f + 1) + " key up Left\n";
    script += std::to_string(f + 2) + " key down Right\n" + std::to_string(f + 3) + " key up Right\n";
  }
  return script;
}

struct SampleRope : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    g_isRope = g_ropeEnded = false;
    g_ropeNextLevel = -2;
    g_ropeGoFrame = g_ropeWonFrame = 0;
    g_ropeLean = 0.0f;
    g_ropeSeen = RopeSeen{};
    g_ropePieces[0] = g_ropePieces[1] = RopePieceSeen{};
    g_ropeMarkerX = 0.0f;
    g_ropeLoopPlayed = false;
    g_ropePromptGlyph = 0;
    g_ropePromptAt[0] = g_ropePromptAt[1] = -1.0f;
    g_ropeFallBurst = false;
    g_ropeFallAtEnd = true;
    g_ropeAnimations[0].clear();
    g_ropeAnimations[1].clear();
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ScriptedSample::TearDown();
  }
};

TEST_F(SampleRope, PullingDragsTheComputerOverAndTheBoutLogsItsWinner) {
  g_ropePictureFrame = 450;
  os::SetLogConfigForTest("warn,events=info,sequence=info,menu=info");
  os::SetFrameClockForTest(16);
  ::testing::internal::CaptureStderr();
  const std::string script = RopePulls(900);
  Play<RopeGame>(script.c_str(), 1200);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_TRUE(g_isRope);
  EXPECT_EQ(g_ropeGoFrame, 75u) << "the bout starts on the frame after go";
  EXPECT_GT(g_ropeWonFrame, g_ropePictureFrame) << "the picture comes before the end";
  EXPECT_GT(g_ropeLean, 0.67f) << "the rope leans to competitor 1";
  // Each side piece hangs between its own competitor's hands, on its side of the marker.
  EXPECT_GT(g_ropePieces[0].x, g_ropeMarkerX + 1.0f);
  EXPECT_LT(g_ropePieces[1].x, g_ropeMarkerX - 1.0f);
  for (const RopePieceSeen& piece : g_ropePieces) EXPECT_GT(piece.stretch, 0.05f) << "stretched between two hands";
  EXPECT_TRUE(g_ropeLoopPlayed) << "sound 0 loops through the bout";
  // One human: competitor 1's prompt, the pull glyph, stands above the rope between the two.
  EXPECT_EQ(g_ropePromptGlyph, 0xF000u) << "the pull sequence's own glyph";
  EXPECT_NEAR(g_ropePromptAt[0], 0.5f, 0.15f);
  EXPECT_GT(g_ropePromptAt[1], 0.5f) << "above the rope";
  EXPECT_TRUE(g_ropeEnded) << log.substr(0, 6000);
  const std::size_t at = log.find("rope: winner ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  unsigned winner = 9, a = 0, b = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "rope: winner %u points %u %u", &winner, &a, &b), 3);
  EXPECT_EQ(winner, 1u);
  EXPECT_GT(a, b);
  EXPECT_NE(log.find("rope: competitor 2 dragged over"), std::string::npos);
  EXPECT_EQ(g_ropeNextLevel, -2) << "the level stays under the record details";
  // The heroes act the bout out: competitor 1 holds, pulls and cheers; the computer holds, is pulled
  // and falls over the line.
  EXPECT_TRUE(PlaysInOrder(g_ropeAnimations[0], {rope::kReady, rope::kPulling, rope::kWon})) << RopeSteps(g_ropeAnimations[0]);
  EXPECT_TRUE(PlaysInOrder(g_ropeAnimations[1], {rope::kReady, rope::kPulled, rope::kLost})) << RopeSteps(g_ropeAnimations[1]);
  EXPECT_EQ(g_ropeAnimations[0].back(), rope::kWon);
  EXPECT_EQ(g_ropeAnimations[1].back(), rope::kLost);
  EXPECT_TRUE(g_ropeFallBurst) << "the loser's fall bursts";
  EXPECT_FALSE(g_ropeFallAtEnd) << "once: the bursts emit no more";
  ASSERT_FALSE(g_ropeSeen.pixels.empty());
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_rope_lean", g_ropeSeen.pixels, g_ropeSeen.width,
                                                 g_ropeSeen.height, false));
}

TEST_F(SampleRope, TheGlDeviceShowsTheSameLean) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the golden is rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  g_ropePictureFrame = 450;
  os::SetFrameClockForTest(16);
  const std::string script = RopePulls(460);
  Play<RopeGame>(script.c_str(), 460);
  ASSERT_TRUE(g_isRope);
  ASSERT_FALSE(g_ropeSeen.pixels.empty());
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_rope_lean", g_ropeSeen.pixels, g_ropeSeen.width,
                                                 g_ropeSeen.height, true));
}

// From the title, on the fixed frame clock: tests/app/data/play_rope.input goes through the
// language screen, the title and the main menu to the events screen, whose third button (the tug
// of war) leads to the competitors (no second player joins) and the difficulty, whose "Start" names
// level 1 with event 2. Level 1's own event centre counts in and says "go"; the script pulls until
// the computer is dragged over the centre line.
std::uint8_t g_titleRopeEvent = 0xFF;

class RopeFromTitleGame : public CKZqGameManager {
  K_CLASS(RopeFromTitleGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* rope = static_cast<CKHkZendraGameRope*>(m_apEventHooks[2]);
    if (m_u8SequenceStep == 9 && !g_isRope) {
      g_titleRopeEvent = m_u8EventIndex;
      g_isRope = rope && rope->IsKindOf(CKHkZendraGameRope::kTypeId);
    }
    if (!g_isRope) return;
    const std::uint32_t now = os::FramesPresented();
    if (g_ropeGoFrame == 0 && rope->m_au8State[0] != rope::kReady) g_ropeGoFrame = now;
    if (g_ropeWonFrame == 0 && rope->m_au8State[0] == rope::kWon) g_ropeWonFrame = now;
    g_ropeEnded = g_ropeEnded || rope->m_bEnded;
    SeeRopeAnimations(rope);
    if (m_i32NumNextLevel != -1) {
      g_ropeNextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  bool m_bDone = false;
};

struct SampleRopeFromTitle : SampleRope {
  void SetUp() override {
    SampleRope::SetUp();
    StartAtFrontEnd();
    g_titleRopeEvent = 0xFF;
  }
};

TEST_F(SampleRopeFromTitle, TheRopeIsChosenOnTheEventsScreenAndPulledToAWin) {
  const std::string script = playcore_test::AppDataScript("play_rope.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/play_rope.input";
  const std::string log = PlayLogged<RopeFromTitleGame>(script, 2490, "warn,events=info,menu=info,game=info,sequence=info");
  EXPECT_NE(log.find("competitors: player 1 takes competitor 0"), std::string::npos) << log.substr(0, 4000);
  EXPECT_NE(log.find("event 2 starts level 1"), std::string::npos) << log.substr(0, 4000);
  ASSERT_TRUE(g_isRope) << "the sequence prepared the rope\n" << log.substr(0, 6000);
  EXPECT_EQ(g_titleRopeEvent, 2);
  EXPECT_EQ(g_ropeGoFrame, 748u) << "the bout starts on the frame after level 1's centre says go";
  EXPECT_GT(g_ropeWonFrame, g_ropeGoFrame);
  EXPECT_TRUE(g_ropeEnded) << log.substr(0, 6000);
  const std::size_t at = log.find("rope: winner ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  unsigned winner = 9, a = 0, b = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "rope: winner %u points %u %u", &winner, &a, &b), 3);
  EXPECT_EQ(winner, 1u);
  EXPECT_GT(a, b);
  EXPECT_NE(log.find("rope: competitor 2 dragged over"), std::string::npos);
  EXPECT_EQ(g_ropeNextLevel, -2) << "the level stays under the record details";
  EXPECT_TRUE(PlaysInOrder(g_ropeAnimations[0], {rope::kReady, rope::kPulling, rope::kWon})) << RopeSteps(g_ropeAnimations[0]);
  EXPECT_TRUE(PlaysInOrder(g_ropeAnimations[1], {rope::kReady, rope::kPulled, rope::kLost})) << RopeSteps(g_ropeAnimations[1]);
}

}  // namespace
