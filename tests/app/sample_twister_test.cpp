// The heroes' twister in level 1, as the player starts it: P drinks the level
// potion, then Left Ctrl twice (the power) starts the twister around the heroes
// for its five seconds; the twister input (Left, Right, Left Ctrl) climbs its
// levels, and the levels fall back once the presses stop.
#include <string>

#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/twister.h"
#include "audio/sekens.h"
#include "core/objects/yellow_pages.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "render/screen_fx.h"
#include "render/sg_node.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/twister.h"

namespace {

// The potion, then the power: the twister starts some frames after the second Left Ctrl. The
// hero drinks the potion first (its aura swells, then the drinking animation holds him about two
// seconds: to frame 92 on the scripted clock, near 170 on the 16 ms one), so the power waits for
// frame 180.
constexpr const char* kTwisterStart =
    "20 key down P\n22 key up P\n180 key down LControl\n182 key up LControl\n186 key down LControl\n"
    "188 key up LControl\n";

// The hero team's twister in the current level, or null.
CKZqHeroTwisterCpnt* TeamTwister(CKZqGameManager* game) {
  CKBase* team = game->m_apGroups[1];
  CKObject* twister =
      team && team->IsKindOf(CKGrpZqHero::kTypeId) ? static_cast<CKGrpZqHero*>(team)->m_pTwisterTimer : nullptr;
  return twister && twister->IsKindOf(CKZqHeroTwisterCpnt::kTypeId) ? static_cast<CKZqHeroTwisterCpnt*>(twister)
                                                                    : nullptr;
}

constexpr std::uint32_t kClimbFrom = 220, kClimbTo = 276;
// Long enough for 40 frames of the twister's run.
constexpr std::uint32_t kPictureRunFrames = 340;

struct Seen {
  float lastElapsed = 0.0f;
  std::uint32_t runningFrames = 0;
  std::uint32_t maxLevel = 0;
  bool tinted = false;
  bool spinShown = false;
  bool spinHiddenAfter = false;
  bool conesDrawn = false;   // both spin nodes carry a geometry
  float coneScroll = 0.0f;   // U of spin node B's texture transform, which the twister scrolls
  bool whirlHeard = false;   // the whirl's loop (sound 3) plays while it runs
  bool whirlStopped = false; // and not after
  bool dustEmitting = false; // the four emitters hang under spin node A, emitting
  bool dustOffAfter = false; // the particles off after the stop, the end node on
  std::vector<std::uint32_t> picture;  // the 40th running frame
  int width = 0, height = 0;
  float orbitAngle = 0.0f;
  float elapsed = 0.0f;
} g_seen;

class TwisterGame : public CKZqGameManager {
  K_CLASS(TwisterGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    // No subtitles: the speech still moves on real time under the frame clock, so the line in
    // view at a given frame does not repeat.
    if (auto* speech = static_cast<CKSrvSekensor*>(g_pYellowPages->m_pSrvSekensor)) speech->SetSubtitles(0);
    CKZqGameManager::Update(frame);
    CKZqHeroTwisterCpnt* twister = TeamTwister(this);
    if (!twister) return;
    // The twister runs while its elapsed time moves on.
    const bool running = twister->GetElapsed() > g_seen.lastElapsed;
    g_seen.lastElapsed = twister->GetElapsed();
    if (running) {
      ++g_seen.runningFrames;
      if (twister->GetLevel() > g_seen.maxLevel) g_seen.maxLevel = twister->GetLevel();
      g_seen.tinted = g_seen.tinted || (twister->m_pScreenTint && twister->m_pScreenTint->IsActive());
      g_seen.spinShown = g_seen.spinShown || (twister->m_pSpinA && !twister->m_pSpinA->IsFrozen());
      g_seen.orbitAngle = twister->GetOrbitAngle();
      g_seen.elapsed = twister->GetElapsed();
      g_seen.conesDrawn = twister->m_pSpinA && twister->m_pSpinA->GetRenderables() && twister->m_pSpinB &&
                          twister->m_pSpinB->GetRenderables();
      if (g_seen.conesDrawn)
        if (CMaterial* material = twister->m_pSpinB->GetRenderables()->GetMaterial())
          if (const GfxMatrix* scroll = material->GetUVTransformMatrix()) g_seen.coneScroll = scroll->pos.x;
      bool dust = twister->m_pEndNode != nullptr;
      for (CParticlesNodeFx* node : {twister->m_apParticles[0], twister->m_apParticles[1], twister->m_apParticles[2],
                                     twister->m_pEndNode})
        dust = dust && node && node->GetParent() == twister->m_pSpinA && !node->IsFrozen() &&
               (node->GetFlags() & kParticlesEmitting) != 0;
      g_seen.dustEmitting = g_seen.dustEmitting || dust;
      if (g_seen.runningFrames == 40 && g_seen.picture.empty())
        g_seen.picture = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.width, &g_seen.height);
      CKSound* whirl = twister->m_pSounds ? twister->m_pSounds->GetSound(3) : nullptr;
      g_seen.whirlHeard = g_seen.whirlHeard || (whirl && whirl->Loops() && whirl->IsPlaying());
    } else if (g_seen.runningFrames > 0) {
      g_seen.spinHiddenAfter = twister->m_pSpinA && twister->m_pSpinA->IsFrozen();
      CKSound* whirl = twister->m_pSounds ? twister->m_pSounds->GetSound(3) : nullptr;
      g_seen.whirlStopped = whirl && !whirl->IsPlaying();
      bool off = twister->m_pEndNode && (twister->m_pEndNode->GetFlags() & kParticlesEmitting) != 0;
      for (CParticlesNodeFx* node : twister->m_apParticles)
        off = off && node && (node->GetFlags() & kParticlesEmitting) == 0;
      g_seen.dustOffAfter = off;
    }
  }
};

struct SampleTwister : playcore_test::ScriptedSample {
  void TearDown() override {
    ScriptedSample::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
};

TEST_F(SampleTwister, ThePowerUnderThePotionRunsTheTwisterAndItsInputClimbsItsLevels) {
  g_seen = Seen{};
  // The twister input every eight frames from kClimbFrom to kClimbTo (within the windows), then nothing.
  std::string script = kTwisterStart;
  for (std::uint32_t f = kClimbFrom; f <= kClimbTo; f += 8) {
    std::uint32_t at = f;
    for (const char* key : {"Left", "Right", "LControl"}) {
      script += std::to_string(at) + " key down " + key + "\n" + std::to_string(at + 1) + " key up " + key + "\n";
      at += 2;
    }
  }
  os::SetLogConfigForTest("warn,hero=info");
  ::testing::internal::CaptureStderr();
  Play<TwisterGame>(script.c_str(), 560);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  const auto at = [&](const char* line, std::size_t from = 0) { return log.find(line, from); };
  const std::size_t start = at("twister: start");
  ASSERT_NE(start, std::string::npos) << log;
  const std::size_t two = at("twister: level 2", start), three = at("twister: level 3", start);
  ASSERT_NE(two, std::string::npos) << log;
  ASSERT_NE(three, std::string::npos) << log;
  EXPECT_LT(two, three);
  // After the presses stop, the levels fall back one window at a time.
  const std::size_t down = at("twister: level 2", three), one = at("twister: level 1", three);
  EXPECT_NE(down, std::string::npos) << log;
  EXPECT_NE(one, std::string::npos) << log;
  EXPECT_NE(at("twister: stop", three), std::string::npos) << log;
  EXPECT_EQ(g_seen.maxLevel, sample::kTwisterLevels);
  // Five seconds of the game's clock: the frame that passes the duration is its last.
  EXPECT_GT(g_seen.elapsed, sample::kTwisterSeconds);
  EXPECT_LT(g_seen.elapsed, sample::kTwisterSeconds + 0.1f);
  EXPECT_TRUE(g_seen.tinted);
  EXPECT_TRUE(g_seen.spinShown);
  EXPECT_TRUE(g_seen.spinHiddenAfter);
  EXPECT_TRUE(g_seen.conesDrawn);
  // Cone B's material (kind 5) has its texture transform moved by the twister: at least the lowest
  // level's U speed for the five seconds, wrapped nowhere.
  EXPECT_GT(g_seen.coneScroll, 0.5f * (sample::kTwisterSeconds - 0.2f)) << "the streaks scrolled";
  EXPECT_TRUE(g_seen.whirlHeard);
  EXPECT_TRUE(g_seen.whirlStopped);
  EXPECT_TRUE(g_seen.dustEmitting);
  EXPECT_TRUE(g_seen.dustOffAfter);
  EXPECT_GT(g_seen.orbitAngle, 10.0f) << "the nodes circled hero 0";
}

// The whirlwind's picture 40 frames into the run, at a fixed frame clock so it
// repeats: the two cones around hero 0 and the dust rising from them, under the
// brown tint; the software device's golden, the OpenGL device within 4 levels a
// channel.
TEST_F(SampleTwister, PictureOfTheWhirlwind) {
  const char* script = kTwisterStart;
  struct FrameClock {
    FrameClock() { os::SetFrameClockForTest(16); }
    ~FrameClock() { os::SetFrameClockForTest(0); }
  } clock;
  g_seen = Seen{};
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  Play<TwisterGame>(script, kPictureRunFrames);
  ASSERT_FALSE(g_seen.picture.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_twister", g_seen.picture, g_seen.width, g_seen.height, 0, 0.0));
  if (playcore_test::UpdatingGoldens()) return;
  if (!playcore_test::GlAvailableOrReported()) return;
  g_seen = Seen{};
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  Play<TwisterGame>(script, kPictureRunFrames);
  ASSERT_FALSE(g_seen.picture.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_twister", g_seen.picture, g_seen.width, g_seen.height, 4, 0.001));
}

}  // namespace
