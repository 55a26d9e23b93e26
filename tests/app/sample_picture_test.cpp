// The sample game's picture: Playcore run headless on the sample's data draws,
// through the renderer, level 1's localised picture on a quad in the middle
// of the screen, and the level's objects around it: the sample clump's nodes,
// the material-effect cubes, the geometries, figures and crowd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "core/objects/app_shell.h"
#include "tests/app/scripted_sample.h"
#include "core/objects/class_registry.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/png_image.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/clump.h"
#include "tools/samplegame/crowd.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/textures.h"

namespace {

constexpr std::uint32_t kSamplePictureFrames = 3;

// The game clock of a run: a thirtieth of a second a presented frame.
std::int64_t SampleFrameCounter() { return static_cast<std::int64_t>(os::FramesPresented()) * 1000; }

struct SamplePicture : ::testing::Test {
  std::filesystem::path m_Data;

  void SetUp() override {
    // The golden images are the software device's; the GL run chooses its device.
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    g_AppParams = CKAppParams();
    g_App = CKAppGlobals();
    m_Data = playcore_test::UniqueTempFolder("playcore_sample_picture");
    // The game clock moves a thirtieth of a second a presented frame.
    os::SetCounterForTest(SampleFrameCounter, 30000);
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

  // The sample's game structure, level 1 with its texture dictionary and,
  // when asked, its scene graph, geometries and animated figures, the sample
  // clump's nodes with the material-effect cubes (which bring the scene and
  // the geometries) and the crowd.
  bool WriteSample(bool clump, bool character = false, bool crowd = false, bool scene = false,
                   bool geometries = false) {
    kwn::GameFile game;
    game.m_u32GameManagerClass = sample::kGameManagerClass;
    sample::AddGameStructure(game);
    if (!Write("GAME.KWN", game.Build())) return false;
    for (const sample::SampleFile& file : sample::StructureFiles())
      if (!Write(file.m_Path, file.m_Bytes)) return false;
    kwn::LevelFile level = sample::PlainLevel();
    scene = scene || clump;
    geometries = geometries || clump;
    if (scene) sample::AddSampleScene(level, 1, geometries, geometries);
    if (!sample::AddSampleTextures(level)) return false;
    // The figures stand in sector 0 beside the level's geometries.
    sample::LevelDrawables figures;
    if (character && !sample::AddSampleFigures(level, &figures, crowd)) return false;
    if (clump && sample::AddSampleClump(level, &figures) == kKwnNullRef) return false;
    if (geometries && !sample::AddSampleGeometries(level, false, &figures)) return false;
    return Write("LVL001/LVL01.KWN", level.Build());
  }

  // Plays a few frames (the game clock moves on a thirtieth of a second each)
  // and compares the last with the golden image.
  ::testing::AssertionResult Play(const char* golden, int tolerance = 3,
                                  std::uint32_t frames = kSamplePictureFrames, double fraction = 0.001) {
    const std::string screenshot = (m_Data / (std::string(golden) + ".png")).string();
    setenv("PLAYCORE_SCREENSHOT", screenshot.c_str(), 1);
    setenv("PLAYCORE_EXIT_AFTER_FRAMES", std::to_string(frames).c_str(), 1);
    os::SetExitAfterFramesForTest(frames);
    RegisterAllClasses();
    const std::string line = playcore_test::SampleCommandLine(m_Data);
    if (WinMain(nullptr, nullptr, line.c_str(), 1) != 0) return ::testing::AssertionFailure() << "the game failed";
    if (os::FramesPresented() != frames)
      return ::testing::AssertionFailure() << "presented " << os::FramesPresented() << " frames, not exactly "
                                           << frames;
    if (GetClassRegistry()) ShutdownEngineCore();
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    if (!d3d9::LoadPng(screenshot.c_str(), &pixels, &width, &height))
      return ::testing::AssertionFailure() << "no screenshot at " << screenshot;
    return playcore_test::MatchesGolden(golden, pixels, width, height, tolerance, fraction);
  }
};

// The quad shows the level's registry texture "locpic", whose picture the
// level localisation file of the chosen language gives.
TEST_F(SamplePicture, LevelOneTextureIsDrawnOnAQuadInTheMiddle) {
  ASSERT_TRUE(WriteSample(false));
  setenv("LC_ALL", "en_GB", 1);
  EXPECT_TRUE(Play("sample_textured_quad"));
  setenv("LC_ALL", "fr_FR", 1);
  EXPECT_TRUE(Play("sample_textured_quad_french"));
  unsetenv("LC_ALL");
}

// Level 1 with a scene: sector 0's background draws the horizon band, fading
// in from the camera's height over a third of the screen and solid below,
// behind the quad.
TEST_F(SamplePicture, SectorZeroBackgroundDrawsTheHorizonBand) {
  ASSERT_TRUE(WriteSample(false, false, false, true));
  EXPECT_TRUE(Play("sample_horizon_band"));
}

// The sample clump as level nodes beside the quad: lit cubes (one a clone
// turned by the sample hook), the morphing square, the strip-built ring, the
// particle fountain and point-sprite sparks, lit by the light sets (the
// lamp's leaf among them) and fogged, at the start and after 3 s of game time
// (the spinner turned, the morph swung, the emitters run on, the effect
// cube's scroll stepped); through the generated vertex shaders and, on a
// vs_1_1 device, through the fixed-function nodes.
TEST_F(SamplePicture, LitClumpIsDrawnBesideTheQuadByBothNodeKinds) {
  ASSERT_TRUE(WriteSample(true));
  EXPECT_TRUE(Play("sample_lit_clump"));
  EXPECT_TRUE(Play("sample_lit_clump_three_seconds", 3, 91));
  d3d9::D3DCAPS9 caps = d3d9::BuiltCapabilities();
  caps.VertexShaderVersion = d3d9::D3DVS_VERSION(1, 1);
  d3d9::ScopedCapabilities fixedFunction(caps);
  EXPECT_TRUE(Play("sample_lit_clump_fixed_function"));
  // The two node kinds light alike: the fixed-function picture matches the
  // shader one within the lighting models' difference.
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(d3d9::LoadPng((m_Data / "sample_lit_clump_fixed_function.png").c_str(), &pixels, &width, &height));
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_lit_clump", pixels, width, height, 12, 0.01));
}

// The four material-effect cubes below the quad, level geometries whose
// CMaterial kinds name the effects (chrome reflecting its picture, bumped
// stone, an added glow, the stepped scroll): through the pixel shaders, and
// on a device without them through texture stages in one or two passes.
TEST_F(SamplePicture, MaterialEffectCubesWithAndWithoutPixelShaders) {
  ASSERT_TRUE(WriteSample(true));
  EXPECT_TRUE(Play("sample_material_effects"));
  d3d9::D3DCAPS9 caps = d3d9::BuiltCapabilities();
  caps.PixelShaderVersion = 0;
  d3d9::ScopedCapabilities stagesOnly(caps);
  EXPECT_TRUE(Play("sample_material_effects_no_pixel_shaders"));
}

// The same run on the OpenGL device: the software device's golden image
// within 4 levels a channel on 99.9% of the pixels.
TEST_F(SamplePicture, TheGlDeviceDrawsTheSamePicture) {
  PLAYCORE_REQUIRE_GL();
  ASSERT_TRUE(WriteSample(true));
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  const ::testing::AssertionResult played = Play("sample_lit_clump", 4);
  // The fixed-function nodes: transform and lighting in generated GLSL.
  d3d9::D3DCAPS9 caps = d3d9::BuiltCapabilities();
  caps.VertexShaderVersion = d3d9::D3DVS_VERSION(1, 1);
  d3d9::ScopedCapabilities fixedFunction(caps);
  const ::testing::AssertionResult fixed = Play("sample_lit_clump_fixed_function", 4);
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  EXPECT_TRUE(played);
  EXPECT_TRUE(fixed);
}

// The crowd at the lower right after 20 frames: 24 animated clones in sector
// 0 bound to the players of the clone manager's one team, each in its own
// colour and sway phase, the rows further back drawn at lower detail, hats on
// two players in three; the column beyond the right edge of the view is
// switched off, the one on the edge drawn clipped.
TEST_F(SamplePicture, CrowdOfClonesOnTheCloneManager) {
  ASSERT_TRUE(WriteSample(false, true, true, true, true));
  EXPECT_TRUE(Play("sample_crowd", 3, 20));
}

// The material effects on the OpenGL device: the pixel shaders in GLSL, and
// the same scene through the fixed-function stages; the minified checker
// faces pick the software device's levels and texels.
TEST_F(SamplePicture, TheGlDeviceDrawsTheMaterialEffects) {
  PLAYCORE_REQUIRE_GL();
  ASSERT_TRUE(WriteSample(true));
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  const ::testing::AssertionResult shaded = Play("sample_material_effects", 4);
  d3d9::D3DCAPS9 caps = d3d9::BuiltCapabilities();
  caps.PixelShaderVersion = 0;
  d3d9::ScopedCapabilities stagesOnly(caps);
  const ::testing::AssertionResult stages = Play("sample_material_effects_no_pixel_shaders", 4);
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  EXPECT_TRUE(shaded);
  EXPECT_TRUE(stages);
}

// Sector 0's own geometries: the textured ground, two alpha-tested fence
// boxes, the translucent pane (sorted pass), the flip-book sign and the
// stepped scroll. At the start the sign shows its first frame and the scroll
// rests at 0; after 3 seconds of game time the sign shows frame 4 (of 4 x 2
// in 2 seconds) and the scroll has moved on by steps of a quarter. The
// geometries are lit by the level's light sets: the corner's fence boxes and
// scroll show its red light low at the start and near its peak after 3
// seconds (half way through its 2 s pulse), the rest the warm sun.
TEST_F(SamplePicture, LevelGeometriesAtTheStartAndAfterThreeSeconds) {
  ASSERT_TRUE(WriteSample(false, false, false, true, true));
  EXPECT_TRUE(Play("sample_geometries_start"));
  EXPECT_TRUE(Play("sample_geometries_three_seconds", 3, 91));
}

// The animated figures of sector 0 beside the level's geometries, at the
// start and 1.3 s into the game: the plain figure (orange) has swayed with the
// clock, the lamp on its hand following the top bone; the blending figure
// (blue) is half-way through its half-second cross-fade from the sway to the
// bow. The later picture through every skinning path: the generated vertex
// shader (vs_2_0, and vs_1_1 beside the fixed-function world nodes) and, on a
// device without vertex shaders, the processor, each within the lighting
// models' difference of the golden image.
TEST_F(SamplePicture, AnimatedFiguresAtTwoGameTimes) {
  constexpr std::uint32_t kLater = 40;
  ASSERT_TRUE(WriteSample(false, true, false, true, true));
  EXPECT_TRUE(Play("sample_figures_start"));
  EXPECT_TRUE(Play("sample_figures_later", 3, kLater));
  d3d9::D3DCAPS9 caps = d3d9::BuiltCapabilities();
  caps.VertexShaderVersion = d3d9::D3DVS_VERSION(1, 1);
  {
    d3d9::ScopedCapabilities shaderOneOne(caps);
    EXPECT_TRUE(Play("sample_figures_fixed_function", 3, kLater));
  }
  caps.VertexShaderVersion = 0;
  {
    d3d9::ScopedCapabilities noShaders(caps);
    EXPECT_TRUE(Play("sample_figures_processor", 3, kLater));
  }
  // Rewriting the goldens keeps the vertex shader's picture: the other paths are only compared.
  if (playcore_test::UpdatingGoldens()) return;
  for (const char* picture : {"sample_figures_fixed_function", "sample_figures_processor"}) {
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(d3d9::LoadPng((m_Data / (std::string(picture) + ".png")).c_str(), &pixels, &width, &height));
    EXPECT_TRUE(playcore_test::MatchesGolden("sample_figures_later", pixels, width, height, 12, 0.01)) << picture;
  }
}

}  // namespace
