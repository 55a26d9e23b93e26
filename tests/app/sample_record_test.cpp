// The jump's record path in level 1, played headless at a fixed 16 ms a frame from the title:
// tests/app/data/jump_record.input chooses the jump in the events screen, a competitor and a
// difficulty, jumps, and after the stage goes through the record details (screen 4), the name
// entry (5, "ABC") and the record tables (3), whose "Back" returns to the details, which end the
// stage. The details and the tables are golden pictures on both devices (the software device
// exactly, OpenGL within 4 levels a channel on 99.9% of the pixels).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "gfx/core/d3d9/driver.h"
#include "menus/menu.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace {

struct RecordSeen : playcore_test::ScreenTrace {
  std::uint32_t frame = 0;
  std::uint32_t detailsFrame = 0, tablesFrame = 0;  // the first updates screens 4 and 3 were open
  playcore_test::DevicePicture details, tables;
  std::string rankName[5];  // the jump's ranks once screen 3 was open in level 1
} g_record;
std::uint32_t g_detailsPictureFrame = 0, g_tablesPictureFrame = 0;

class RecordGame : public CKZqGameManager {
  K_CLASS(RecordGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const std::uint32_t n = ++g_record.frame;
    const std::uint8_t screen = GetScreen();
    const std::int32_t level = GetCurrentLevel();
    g_record.Note(n, GetFlowState(), screen, playcore_test::ScreenTrace::FocusOf(GetScreenObject(screen)), level);
    if (level == 1 && screen == 4 && g_record.detailsFrame == 0) g_record.detailsFrame = n;
    if (level == 1 && screen == 3 && g_record.tablesFrame == 0) {
      g_record.tablesFrame = n;
      if (CKZqPlayer* player = GetCurrentPlayer())
        for (std::uint32_t r = 0; r < 5; ++r) {
          char name[CKZqRecordTables::kNameUnits];
          player->GetNarrowName(r, 0, name);
          g_record.rankName[r] = name;
        }
    }
    if (n == g_detailsPictureFrame) g_record.details.Read();
    if (n == g_tablesPictureFrame) g_record.tables.Read();
  }
};

struct SampleJumpRecord : playcore_test::FixedClockSample {
  void SetUp() override {
    g_record = RecordSeen{};
    g_detailsPictureFrame = g_tablesPictureFrame = 0;
    FixedClockSample::SetUp();
    StartAtFrontEnd();
  }
};

// The updates the pictures are read at: the details of the stage's result (open from update
// 1120), the tables with the new record (open from 1647 to 1807).
constexpr std::uint32_t kRunFrames = 1932, kDetailsPicture = 1171, kTablesPicture = 1731;

// The jump's result (298 points with the sample's weights) beats the default ranks from the
// third (250) down: "ABC" is entered at rank 2, the record tables show it with the ranks below
// moved down ("EEE" drops out), and "Back" returns to the details, which end the stage: play goes
// on in level 1.
TEST_F(SampleJumpRecord, TheJumpsResultIsNamedAndEnteredInTheRecordTables) {
  const std::string script = playcore_test::AppDataScript("jump_record.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/jump_record.input";
  g_detailsPictureFrame = kDetailsPicture;
  g_tablesPictureFrame = kTablesPicture;
  const std::string log = PlayLogged<RecordGame>(script, kRunFrames, "info,flow=debug");
  playcore_test::ExpectLinesInOrder(log, {"menu: screen 4 Menu Record Detail", "menu: screen 5 Menu Record Nom", "menu: record ABC rank 2 event 0",
                           "menu: screen 3 Menu Record", "menu: screen 4 Menu Record Detail", "flow: state 7 -> 6"});
  const char* const ranks[5] = {"AAA", "BBB", "ABC", "CCC", "DDD"};
  for (std::uint32_t r = 0; r < 5; ++r) EXPECT_EQ(g_record.rankName[r], ranks[r]) << "rank " << r;
  EXPECT_EQ(g_record.level, 1) << g_record.trace;
  EXPECT_EQ(g_record.flow, kFlowPlay) << g_record.trace;
  EXPECT_TRUE(playcore_test::MatchesPicture("level_record_details", g_record.details, false)) << g_record.trace;
  EXPECT_TRUE(playcore_test::MatchesPicture("level_record_tables", g_record.tables, false)) << g_record.trace;
}

TEST_F(SampleJumpRecord, TheGlDeviceDrawsTheDetailsAndTheTables) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  const std::string script = playcore_test::AppDataScript("jump_record.input");
  g_detailsPictureFrame = kDetailsPicture;
  g_tablesPictureFrame = kTablesPicture;
  Play<RecordGame>(script.c_str(), kRunFrames);
  EXPECT_TRUE(playcore_test::MatchesPicture("level_record_details", g_record.details, true)) << g_record.trace;
  EXPECT_TRUE(playcore_test::MatchesPicture("level_record_tables", g_record.tables, true)) << g_record.trace;
}

}  // namespace
