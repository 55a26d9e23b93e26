// The screens level 1's adventure pause leads to, played headless at a fixed 16 ms a frame: the
// shop sells the record in play a move after the question's yes, the skill list scrolls its
// window, the save slots and the statistics show the records' facts, and a slot chosen in the
// save slots takes the record in play. The shop with its one
// affordable article focused, the skill list scrolled by one and the save slots are golden
// pictures on both devices (the software device exactly, OpenGL within 4 levels a channel on
// 99.9% of the pixels).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "gfx/core/d3d9/driver.h"
#include "menus/menu.h"
#include "menus/menu_classes.h"
#include "menus/scrolling_menu.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace {

constexpr std::uint8_t kShopScreen = 33, kSkillScreen = 9;

struct Seen : playcore_test::ScreenTrace {
  std::uint32_t frame = 0;
  std::int32_t money = -1;
  std::uint16_t bought = 0;
  std::int32_t firstVisible = -1, highlight = -1;
  // The first save slot: in use, its money.
  std::uint8_t slotUsed = 0;
  std::int32_t slotMoney = -1;
  playcore_test::DevicePicture picture;
} g_seen;
std::uint32_t g_pictureFrame = 0;

class StoryGame : public CKZqGameManager {
  K_CLASS(StoryGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const std::uint32_t n = ++g_seen.frame;
    const std::uint8_t screen = GetScreen();
    CKBase* object = GetScreenObject(screen);
    CKMenu* menu = object != nullptr && object->IsKindOf(CKMenu::kTypeId) ? static_cast<CKMenu*>(object) : nullptr;
    g_seen.Note(n, GetFlowState(), screen, playcore_test::ScreenTrace::FocusOf(object), GetCurrentLevel());
    if (const CKZqPlayer* record = GetCurrentPlayer()) {
      g_seen.money = record->m_i32Money;
      g_seen.bought = record->m_u16BoughtBits;
    }
    if (const CKPlayer* slot = GetPlayer(kPlayerFirstSlot)) {
      g_seen.slotUsed = slot->m_bUsed;
      g_seen.slotMoney = static_cast<const CKZqPlayer*>(slot)->m_i32Money;
    }
    if (screen == kSkillScreen && menu != nullptr)
      if (CKInterfaceScrollingMenu* list = CKInterfaceScrollingMenu::Of(menu->GetWidget(0))) {
        g_seen.firstVisible = list->m_i32FirstVisible;
        g_seen.highlight = list->m_i32Highlight;
      }
    if (n == g_pictureFrame) g_seen.picture.Read();
  }
};

struct SampleStoryScreens : playcore_test::FixedClockSample {
  void SetUp() override {
    g_seen = Seen{};
    g_pictureFrame = 0;
    FixedClockSample::SetUp();
  }
  std::string RunLogged(const std::string& script, std::uint32_t frames) {
    return PlayLogged<StoryGame>(script, frames, "info,flow=debug");
  }
  static ::testing::AssertionResult Matches(const char* golden, bool gl) { return playcore_test::MatchesPicture(golden, g_seen.picture, gl); }
};

// The runs and the frames of their pictures.
struct StoryRun {
  std::string script;
  std::uint32_t frames, picture;
  const char* golden;
};
// tests/app/data/shop_purchase.input: Escape pauses, Down to "Shop", Enter; six Downs to the Leap
// (article 6, the one for sale: the picture), Enter asks, Left to "Yes", Enter buys.
StoryRun ShopRun() { return {playcore_test::AppDataScript("shop_purchase.input"), 300, 200, "level_shop"}; }
// Escape, Down twice to "Skills", Enter (the list takes the focus, and the first Down
// with it); four Downs walk the window's five moves, the next reaches the lower arrow, Enter on it
// scrolls the window by one.
StoryRun SkillRun() {
  return {"20 key down Escape\n24 key up Escape\n60 key down Down\n64 key up Down\n72 key down Down\n76 key up Down\n"
          "84 key down Enter\n88 key up Enter\n"
          "130 key down Down\n133 key up Down\n136 key down Down\n139 key up Down\n142 key down Down\n145 key up Down\n"
          "148 key down Down\n151 key up Down\n154 key down Down\n157 key up Down\n160 key down Down\n163 key up Down\n"
          "180 key down Enter\n184 key up Enter\n",
          260, 250, "level_skill_list"};
}
// Escape, Right to "Save", Enter: the first slot focused, empty (the picture); Enter saves into
// it; Escape goes back to the pause.
StoryRun SlotsRun() {
  return {"20 key down Escape\n24 key up Escape\n60 key down Right\n64 key up Right\n80 key down Enter\n84 key up Enter\n"
          "180 key down Enter\n184 key up Enter\n230 key down Escape\n234 key up Escape\n",
          300, 160, "level_save_slots"};
}

TEST_F(SampleStoryScreens, TheShopSellsTheFocusedMoveAfterTheQuestionsYes) {
  const StoryRun run = ShopRun();
  ASSERT_FALSE(run.script.empty()) << "tests/app/data/shop_purchase.input";
  g_pictureFrame = run.picture;
  const std::string log = RunLogged(run.script, run.frames);
  playcore_test::ExpectLinesInOrder(log, {"menu: screen 18 Menu Pause Aventure", "menu: screen 33 Menu Marchand", "question answered 5",
                           "shop: bought article 6 money 1200"});
  EXPECT_EQ(g_seen.money, 1200) << g_seen.trace;
  EXPECT_NE(g_seen.bought & (1u << 7), 0) << "article 6's bought bit is bit 7";
  EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
  EXPECT_TRUE(Matches(run.golden, false)) << g_seen.trace;
}

TEST_F(SampleStoryScreens, TheSkillListScrollsItsWindowByOne) {
  const StoryRun run = SkillRun();
  g_pictureFrame = run.picture;
  const std::string log = RunLogged(run.script, run.frames);
  playcore_test::ExpectLinesInOrder(log, {"menu: screen 18 Menu Pause Aventure", "menu: screen 9 Menu Coups"});
  EXPECT_EQ(g_seen.firstVisible, 1) << g_seen.trace;
  EXPECT_EQ(g_seen.highlight, -1) << "the arrow keeps the focus";
  EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
  EXPECT_TRUE(Matches(run.golden, false)) << g_seen.trace;
}

TEST_F(SampleStoryScreens, TheSaveSlotsShowTheFocusedEmptySlotSaveIntoItAndGoBack) {
  const StoryRun run = SlotsRun();
  g_pictureFrame = run.picture;
  const std::string log = RunLogged(run.script, run.frames);
  playcore_test::ExpectLinesInOrder(log, {"menu: screen 18 Menu Pause Aventure", "menu: screen 2 Menu Chargement/Sauvergarde",
                           "sample: saved into slot 0", "menu: screen 18 Menu Pause Aventure"});
  EXPECT_EQ(g_seen.slotUsed, 1) << g_seen.trace;
  EXPECT_EQ(g_seen.slotMoney, g_seen.money) << "the slot holds the record in play";
  EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
  EXPECT_TRUE(Matches(run.golden, false)) << g_seen.trace;
}

TEST_F(SampleStoryScreens, TheGlDeviceDrawsTheShopTheSkillListAndTheSaveSlots) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  for (const StoryRun& run : {ShopRun(), SkillRun(), SlotsRun()}) {
    SetUp();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
    g_pictureFrame = run.picture;
    Play<StoryGame>(run.script.c_str(), run.picture + 1);
    EXPECT_TRUE(Matches(run.golden, true)) << g_seen.trace;
    TearDown();
  }
}

}  // namespace
