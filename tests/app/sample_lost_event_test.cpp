// A lost event ends as a won one does, played from the title on the fixed 16 ms frame clock with
// the events' own scripts (the frog and the musical fight, each lost to the computer)
// and then Enter tapped every 40 frames: the stage's result shows on the record details, the
// question "Try the event again?" follows, its default "No" leads back to the front end's events
// screen, and no message box without its text is ever shown. "Yes" plays the stage again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "game/flow/zq_game_manager.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"

namespace {

struct LostSeen {
  std::uint32_t stagesStarted = 0;  // times the sequence reached step 9 (an event running)
  std::uint8_t step = 0;
  std::uint8_t screen = 255;
  std::int32_t level = -2;
} g_lost;

class LostEventGame : public CKZqGameManager {
  K_CLASS(LostEventGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (m_u8SequenceStep == 9 && g_lost.step != 9) ++g_lost.stagesStarted;
    g_lost.step = m_u8SequenceStep;
    g_lost.screen = GetScreen();
    g_lost.level = GetCurrentLevel();
  }
};

struct SampleLostEvent : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    StartAtFrontEnd();
    g_lost = LostSeen{};
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    ScriptedSample::TearDown();
  }
  // The event's script, then `keys` tapped every 40 frames from `from` for `taps` taps.
  static std::string WithTaps(const char* name, std::uint32_t from, std::uint32_t taps, const char* keys) {
    std::string script = playcore_test::AppDataScript(name);
    for (std::uint32_t t = 0; t < taps; ++t) {
      std::uint32_t at = from + 40 * t;
      for (const char* key = keys; *key != '\0'; ++key, at += 8) {
        const char* named = *key == 'L' ? "Left" : "Enter";
        script += std::to_string(at) + " key down " + named + "\n" + std::to_string(at + 4) + " key up " + named + "\n";
      }
    }
    return script;
  }
};

constexpr const char* kLostLog = "warn,events=info,menu=info,game=info,sequence=info";

TEST_F(SampleLostEvent, EachLostEventShowsItsResultThenTheEventsScreen) {
  struct Case {
    const char* script;
    unsigned event;
    std::uint32_t end;  // the frame the event's play ends
  };
  // (The arena's loss scores a record: its details lead to the name entry, as a won stage's do.)
  const Case cases[] = {{"play_frog.input", 3, 1497}, {"play_musical.input", 7, 1247}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    g_lost = LostSeen{};
    const std::string script = WithTaps(c.script, c.end + 60, 10, "E");
    ASSERT_FALSE(script.empty());
    const std::string log = PlayLogged<LostEventGame>(script, c.end + 520, kLostLog);
    const std::string lost = "sequence: event " + std::to_string(c.event) + ": stage 0 lost";
    const std::string left = "sequence: event " + std::to_string(c.event) + ": the lost stage is left for the events screen";
    playcore_test::ExpectLinesInOrder(log, {lost.c_str(), "menu: screen 4 Menu Record Detail", left.c_str(),
                                            "menu: screen 15 Menu Zendra Epreuves"});
    EXPECT_EQ(log.find("message box (1, 0): \n"), std::string::npos) << "an empty message box";
    EXPECT_EQ(log.find("Menu Series\n"), std::string::npos) << "no series screen after a lost event";
    EXPECT_EQ(g_lost.level, 0) << "back in the front end";
    EXPECT_EQ(g_lost.stagesStarted, 1u);
  }
}

TEST_F(SampleLostEvent, YesToTheQuestionPlaysTheLostStageAgain) {
  const std::string script = WithTaps("play_frog.input", 1557, 8, "LE");
  const std::string log = PlayLogged<LostEventGame>(script, 1950, kLostLog);
  playcore_test::ExpectLinesInOrder(log, {"sequence: event 3: stage 0 lost", "menu: screen 4 Menu Record Detail",
                                          "sequence: event 3: the lost stage is tried again"});
  EXPECT_EQ(g_lost.stagesStarted, 2u) << "the stage started again";
  EXPECT_EQ(g_lost.level, 1) << "still in the event's level";
}

}  // namespace
