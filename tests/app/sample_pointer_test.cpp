// The sample's pointers, played headless with a timed input script: player 0's marker follows the
// arrows, player 1's the mouse; the sequence down, right, confirm is seen; the prompts answer the
// glyphs of the keys bound to their actions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/input.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/png_image.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/golden.h"
#include "tools/samplegame/circuits.h"
#include "tools/samplegame/input.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/textures.h"

namespace {

struct Seen {
  float pointers[2][2] = {{-2.0f, -2.0f}, {-2.0f, -2.0f}};
  bool sequencePlayed = false;
  std::uint16_t prompt1 = 0;
  std::vector<std::uint16_t> prompt2;  // each change
};
Seen g_seen;

class ObservedGame : public CKZqGameManager {
  K_CLASS(ObservedGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    for (std::uint32_t p = 0; p < 2; ++p) {
      const float* position = GetPointerPosition(p);
      g_seen.pointers[p][0] = position[0];
      g_seen.pointers[p][1] = position[1];
    }
    CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
    if (!input || GetCurrentLevel() != 1) return;
    if (input->GetMap(0, 0)->GetActionState(88) == 255) g_seen.sequencePlayed = true;
    auto glyph = [input](std::uint32_t number) -> std::uint16_t {
      const CKInputPromptFrame* f = input->FindPrompt(number);
      return f ? input->GetActionGlyphByHash(f->m_u32MapHash, f->m_u32Context, f->m_u32Action, f->m_u8Variant, true) : 0;
    };
    g_seen.prompt1 = glyph(1);
    if (g_seen.prompt2.empty() || g_seen.prompt2.back() != glyph(2)) g_seen.prompt2.push_back(glyph(2));
  }
};

struct SamplePointers : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    unsetenv("PLAYCORE_SCREENSHOT");
    ScriptedSample::TearDown();
  }
  void Play(const char* script, std::uint32_t frames) { ScriptedSample::Play<ObservedGame>(script, frames); }
};

// Key numbers' glyphs as the prompts show them: 0xEE00 + 2 x the key's glyph number.
std::uint16_t KeyGlyph(std::uint32_t key) { return static_cast<std::uint16_t>(0xEE00 + 2 * CKKeyboardDevice::GetKeyGlyph(key)); }

TEST_F(SamplePointers, ArrowsMoveOneMarkerTheMouseTheOther) {
  // Right for 30 frames and Up for 10; the mouse to (300, 200) of the 800 x 600 window; then
  // down, right and Enter in quick succession.
  Play("5 mouse move 301 201\n10 key down Right\n40 key up Right\n45 key down Up\n55 key up Up\n"
       "70 key down Down\n72 key up Down\n73 key down Right\n75 key up Right\n76 key down Enter\n78 key up Enter\n",
       120);
  EXPECT_GT(g_seen.pointers[0][0], 0.5f) << "Right moved player 0's pointer right";
  EXPECT_LT(g_seen.pointers[0][0], 1.0f);
  EXPECT_GT(g_seen.pointers[0][1], 0.5f) << "Up moved it up";
  EXPECT_FLOAT_EQ(g_seen.pointers[1][0], 300.0f / 800.0f);
  EXPECT_FLOAT_EQ(g_seen.pointers[1][1], 1.0f - 200.0f / 600.0f);
  EXPECT_TRUE(g_seen.sequencePlayed);
  constexpr std::uint32_t kKeySpace = 56, kKeyLeft = 122, kKeyRight = 123;
  EXPECT_EQ(g_seen.prompt1, KeyGlyph(kKeySpace));
  ASSERT_GE(g_seen.prompt2.size(), 3u) << "prompt 2 alternates every half second";
  EXPECT_EQ(g_seen.prompt2[0], KeyGlyph(kKeyLeft));
  EXPECT_EQ(g_seen.prompt2[1], KeyGlyph(kKeyRight));
  EXPECT_EQ(g_seen.prompt2[2], KeyGlyph(kKeyLeft));
}

// Only the pointers on the background: the game file with its input entry and a level 1 holding
// the input circuits and the markers' renderable alone.
TEST_F(SamplePointers, TheMarkersMatchTheGoldenPicture) {
  std::filesystem::remove_all(m_Data);
  std::filesystem::create_directories(m_Data / "LVL001");
  kwn::GameFile game;
  game.m_u32GameManagerClass = sample::kGameManagerClass;
  sample::AddGameStructure(game);
  sample::AddInputEntry(game);
  ASSERT_TRUE(kwn::WriteFile((m_Data / "GAME.KWN").string(), game.Build()));
  for (const sample::SampleFile& file : sample::StructureFiles()) {
    std::filesystem::create_directories((m_Data / file.m_Path).parent_path());
    ASSERT_TRUE(kwn::WriteFile((m_Data / file.m_Path).string(), file.m_Bytes));
  }
  kwn::LevelFile level = sample::PlainLevel();
  constexpr std::uint32_t kServiceManager = 1, kServiceLife = 1;
  level.Class(kFamilyManager, kServiceManager) = kwn::Fetched(
      1, {kwn::ServiceListRecord({MakeKwnObjectRef(kFamilyService, kServiceLife, 0), sample::InputServiceRef()})});
  sample::AddSampleCircuits(level);
  sample::AddSamplePointerMarkers(level);
  ASSERT_TRUE(kwn::WriteFile((m_Data / "LVL001/LVL01.KWN").string(), level.Build()));

  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  const std::string screenshot = (m_Data / "pointers.png").string();
  setenv("PLAYCORE_SCREENSHOT", screenshot.c_str(), 1);
  Play("5 mouse move 601 151\n10 key down Right\n30 key up Right\n30 key down Down\n45 key up Down\n", 60);
  if (GetClassRegistry()) ShutdownEngineCore();
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(d3d9::LoadPng(screenshot.c_str(), &pixels, &width, &height));
  ASSERT_EQ(width * height, 800 * 600);
  // The markers are small next to the golden comparison's allowance: their centres are checked
  // too (mouse marker cyan at the mouse, arrows marker yellow right of and below the middle).
  EXPECT_EQ(pixels[150 * 800 + 600] & 0xFFFFFFu, 0x20D0FFu);
  EXPECT_EQ(pixels[428 * 800 + 570] & 0xFFFFFFu, 0xFFD020u);
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_pointer_markers", pixels, width, height));
}

}  // namespace
