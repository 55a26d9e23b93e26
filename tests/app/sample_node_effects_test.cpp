// The sample's scene-node effects played headless: the lamp's glow, the smoke,
// the mist and the dust draw every frame; the water pane's glints are faded
// by the camera's depth; the cloud layer and the trail load hidden and idle
// until their callers (here the test) switch them on. And their pictures at
// two game times, beside the level's geometries and figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/io/loading_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/png_image.h"
#include "platform/os/system.h"
#include "render/clouds_node_fx.h"
#include "render/fog_box_node_fx.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/renderer.h"
#include "render/surface_particles.h"
#include "render/trail_node_fx.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/golden.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/temp_folder.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/textures.h"

namespace {

// The frame the test switches the clouds and the trail on.
constexpr int kSwitchFrame = 60;

struct Seen {
  int frames = 0;
  int glowDrawn = 0;  // frames the glow was drawn in
  float glowRotationLow = 1e9f, glowRotationHigh = -1e9f;
  float glowSizeLow = 1e9f, glowSizeHigh = -1e9f;
  int smokeDrawn = 0;
  int smokeParticlesHigh = 0;
  int fogDrawn[2] = {0, 0};
  std::uint32_t fogTotal[2] = {0, 0};
  std::uint32_t dustFrames = 0;  // texture frame changes seen
  std::uint32_t lastDustFrame = 0;
  bool surfaceRecord = false;
  std::uint32_t surfaceMode = 0;
  bool cloudsHiddenBefore = true;  // no bank, not drawn, until switched on
  std::uint32_t cloudBanksAfter = 0;
  int cloudPuffsAfter = 0;
  bool trailIdleBefore = true;  // nothing recorded until switched on
  int trailDrawnAfter = 0;
  float trailLengthAfter = 0.0f;  // the newest to the oldest edge-A point
};
Seen g_seen;

template <class T>
T* Effect(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
  CKLoadingManager* loader = g_pYellowPages->m_pLoadingManager;
  CKBase* object = loader != nullptr ? loader->GetObject(family, classId, index) : nullptr;
  return object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

GfxParticleTankInfo* TankOf(CNode* node) {
  CGeometry* geometry = node->GetRenderables();
  GfxAtomic* atomic = geometry != nullptr ? geometry->GetAtomic() : nullptr;
  return atomic != nullptr ? GfxParticleTankGetData(atomic) : nullptr;
}

class EffectsGame : public CKZqGameManager {
  K_CLASS(EffectsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    // Hero 0 stands in the hole before the content: the chase view looks over it.
    playcore_test::HoldHeroAtContentView(this);
    auto* glow = Effect<CGlowNodeFx>(kFamilySceneNode, sample::kGlowNodeClass, 0);
    auto* smoke = Effect<CParticlesNodeFx>(kFamilySceneNode, sample::kParticlesNodeClass, 0);
    auto* clouds = Effect<CCloudsNodeFx>(kFamilySceneNode, sample::kCloudsNodeClass, 0);
    auto* trail = Effect<CTrailNodeFx>(kFamilySceneNode, sample::kTrailNodeClass, 0);
    auto* surface = Effect<CKSurfaceParticlesRendable>(kFamilyGraphics, sample::kSurfaceParticlesClass, 0);
    if (glow == nullptr || smoke == nullptr || clouds == nullptr || trail == nullptr || surface == nullptr) return;
    // What the last frame drew carries last frame's stamp.
    const std::uint16_t drawn = GetRenderFrameStamp();
    ++g_seen.frames;
    if (glow->GetFrameStamp() == drawn && drawn != 0) {
      ++g_seen.glowDrawn;
      if (GfxParticleTankInfo* tank = TankOf(glow)) {
        g_seen.glowRotationLow = std::min(g_seen.glowRotationLow, tank->m_fRotate);
        g_seen.glowRotationHigh = std::max(g_seen.glowRotationHigh, tank->m_fRotate);
        g_seen.glowSizeLow = std::min(g_seen.glowSizeLow, tank->m_afSize[0]);
        g_seen.glowSizeHigh = std::max(g_seen.glowSizeHigh, tank->m_afSize[0]);
      }
    }
    if (smoke->GetFrameStamp() == drawn && drawn != 0) ++g_seen.smokeDrawn;
    if (smoke->GetEmitter() != nullptr)
      g_seen.smokeParticlesHigh = std::max(g_seen.smokeParticlesHigh, smoke->GetEmitter()->m_i32NumParticles);
    for (std::uint32_t b = 0; b < 2; ++b) {
      auto* fog = Effect<CFogBoxNodeFx>(kFamilySceneNode, sample::kFogBoxNodeClass, b);
      if (fog == nullptr) continue;
      if (fog->GetFrameStamp() == drawn && drawn != 0) ++g_seen.fogDrawn[b];
      g_seen.fogTotal[b] = std::max(g_seen.fogTotal[b], fog->GetRunningTotal());
      if (b == sample::kDustBox && fog->GetFramePosition() != g_seen.lastDustFrame) {
        ++g_seen.dustFrames;
        g_seen.lastDustFrame = fog->GetFramePosition();
      }
    }
    if (const MaterialSurfaceParticles* record = surface->GetSurfaceRecord()) {
      g_seen.surfaceRecord = true;
      g_seen.surfaceMode = record->m_u32Mode;
    }
    TrailSource* source = trail->GetSource(0);
    if (g_seen.frames < kSwitchFrame) {
      g_seen.cloudsHiddenBefore &=
          !clouds->IsShown() && clouds->GetCreatedBanks() == 0 && clouds->GetFrameStamp() != drawn;
      g_seen.trailIdleBefore &= source != nullptr && source->m_u8LiveLength == 0 && trail->GetFrameStamp() != drawn;
    } else if (g_seen.frames == kSwitchFrame) {
      // The weather shows the clouds; game code starts the trail behind the hand.
      clouds->ApplyTargetNow(true);
      if (source != nullptr) {
        trail->ResetTrail(0);
        source->m_u8Flags = kTrailRecording | kTrailColourChanged;
        source->m_u8LiveLength = static_cast<std::uint8_t>(source->m_u32Points - 1);
      }
    } else {
      g_seen.cloudBanksAfter = clouds->GetCreatedBanks();
      if (GfxParticleTankInfo* tank = TankOf(clouds))
        g_seen.cloudPuffsAfter = std::max(g_seen.cloudPuffsAfter, tank->m_i32PCount);
      if (trail->GetFrameStamp() == drawn) ++g_seen.trailDrawnAfter;
      if (source != nullptr && source->m_pPoints != nullptr) {
        CKVector3 d;
        GetVector3Difference(&d, &source->m_pPoints[0], &source->m_pPoints[source->m_u32Points - 1]);
        g_seen.trailLengthAfter = std::max(g_seen.trailLengthAfter, GetVector3Length(&d));
      }
    }
  }
};

struct SampleNodeEffects : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    ScriptedSample::SetUp();
  }
};

TEST_F(SampleNodeEffects, EffectsDrawAndTheCloudsAndTrailWaitForTheirCallers) {
  Play<EffectsGame>("", 120);
  ASSERT_GT(g_seen.frames, kSwitchFrame + 20) << "the effects were loaded with level 1";
  EXPECT_GT(g_seen.glowDrawn, g_seen.frames / 2);
  EXPECT_GT(g_seen.glowRotationHigh - g_seen.glowRotationLow, 0.01f) << "the halo turns as the hand sways";
  EXPECT_GT(g_seen.glowSizeHigh, g_seen.glowSizeLow) << "and flickers";
  EXPECT_GT(g_seen.smokeDrawn, g_seen.frames / 2);
  EXPECT_GT(g_seen.smokeParticlesHigh, 10) << "the record switched the emission on";
  EXPECT_GT(g_seen.fogDrawn[sample::kMistBox], g_seen.frames / 2);
  EXPECT_GT(g_seen.fogDrawn[sample::kDustBox], g_seen.frames / 2);
  EXPECT_EQ(g_seen.fogTotal[sample::kMistBox], 40u);
  EXPECT_EQ(g_seen.fogTotal[sample::kDustBox], 30u);
  EXPECT_GT(g_seen.dustFrames, 4u) << "the dust's texture frames turn over";
  EXPECT_TRUE(g_seen.surfaceRecord) << "the water's material carries the surface-particle record";
  EXPECT_EQ(g_seen.surfaceMode, sample::kWaterFadeMode);
  EXPECT_TRUE(g_seen.cloudsHiddenBefore);
  EXPECT_TRUE(g_seen.trailIdleBefore);
  EXPECT_EQ(g_seen.cloudBanksAfter, 12u);
  EXPECT_GE(g_seen.cloudPuffsAfter, 36);
  EXPECT_GT(g_seen.trailDrawnAfter, 10);
  EXPECT_GT(g_seen.trailLengthAfter, 0.05f) << "the ribbon stretches behind the swaying hand";
}

// The game clock of a picture run: a thirtieth of a second a presented frame.
std::int64_t EffectsFrameCounter() { return static_cast<std::int64_t>(os::FramesPresented()) * 1000; }

struct SampleNodeEffectsPicture : ::testing::Test {
  std::filesystem::path m_Data;

  void SetUp() override {
    // The golden images are the software device's.
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    g_AppParams = CKAppParams();
    g_App = CKAppGlobals();
    m_Data = playcore_test::UniqueTempFolder("playcore_sample_node_effects");
    setenv("XDG_RUNTIME_DIR", m_Data.c_str(), 1);
  }
  void TearDown() override {
    if (GetClassRegistry()) ShutdownEngineCore();
    os::SetExitAfterFramesForTest(0);
    os::SetCounterForTest(nullptr, 0);
    unsetenv("PLAYCORE_SCREENSHOT");
    unsetenv("PLAYCORE_EXIT_AFTER_FRAMES");
    std::filesystem::remove_all(m_Data);
  }
  bool Write(const std::string& relative, const kwn::Bytes& bytes) {
    const std::filesystem::path path = m_Data / relative;
    std::filesystem::create_directories(path.parent_path());
    return kwn::WriteFile(path.string(), bytes);
  }
  // Level 1 with its scene, geometries, figures and the effects.
  bool WriteSample() {
    kwn::GameFile game;
    game.m_u32GameManagerClass = sample::kGameManagerClass;
    sample::AddGameStructure(game);
    if (!Write("GAME.KWN", game.Build())) return false;
    for (const sample::SampleFile& file : sample::StructureFiles())
      if (!Write(file.m_Path, file.m_Bytes)) return false;
    kwn::LevelFile level = sample::PlainLevel();
    sample::AddSampleScene(level, 1, true, true);
    sample::LevelDrawables drawables;
    return sample::AddSampleTextures(level) && sample::AddSampleFigures(level, &drawables) &&
           sample::AddSampleNodeEffects(level, &drawables) && sample::AddSampleGeometries(level, false, &drawables) &&
           Write("LVL001/LVL01.KWN", level.Build());
  }
  ::testing::AssertionResult Play(const char* golden, std::uint32_t frames) {
    const std::string screenshot = (m_Data / (std::string(golden) + ".png")).string();
    setenv("PLAYCORE_SCREENSHOT", screenshot.c_str(), 1);
    setenv("PLAYCORE_EXIT_AFTER_FRAMES", std::to_string(frames).c_str(), 1);
    os::SetExitAfterFramesForTest(frames);
    RegisterAllClasses();
    const std::string line = playcore_test::SampleCommandLine(m_Data);
    if (WinMain(nullptr, nullptr, line.c_str(), 1) != 0) return ::testing::AssertionFailure() << "the game failed";
    if (GetClassRegistry()) ShutdownEngineCore();
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    if (!d3d9::LoadPng(screenshot.c_str(), &pixels, &width, &height))
      return ::testing::AssertionFailure() << "no screenshot at " << screenshot;
    return playcore_test::MatchesGolden(golden, pixels, width, height, 3, 0.001);
  }
};

// At the start the halo glows on the lamp, the mist lies over the ground, the
// dust hangs by the fences, the first puffs leave the smoke's patch and the
// water's glints shine (the camera is between their near and far depths);
// two seconds later the smoke has risen and the mist and dust have drifted.
TEST_F(SampleNodeEffectsPicture, EffectsAtTheStartAndAfterTwoSeconds) {
  ASSERT_TRUE(WriteSample());
  os::SetCounterForTest(EffectsFrameCounter, 30000);
  EXPECT_TRUE(Play("sample_node_effects_start", 3));
  EXPECT_TRUE(Play("sample_node_effects_later", 60));
}

}  // namespace
