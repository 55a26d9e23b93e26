// A lost event, played from the title on the fixed 16 ms frame clock with the events' own scripts
// (the frog and the musical fight, each lost to the computer) and then Enter tapped every 40
// frames: the lost stage's text shows (never an empty box), then the series screen, where Enter
// chooses the focused series (the jump's), the hero, and that event plays from its explanation.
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
        const char* named = *key == 'L'   ? "Left"
                            : *key == 'D' ? "Down"
                            : *key == 'U' ? "Up"
                            : *key == 'X' ? "Escape"
                                          : "Enter";
        script += std::to_string(at) + " key down " + named + "\n" + std::to_string(at + 4) + " key up " + named + "\n";
      }
    }
    return script;
  }
};

constexpr const char* kLostLog = "warn,events=info,menu=info,game=info,sequence=info";

TEST_F(SampleLostEvent, EachLostEventShowsItsTextThenTheSeriesScreenAndPlaysAgain) {
  struct Case {
    const char* script;
    unsigned event;
    std::uint32_t end;  // the frame the event's play ends
  };
  // The musical fight's computer draws on the game's shared random numbers, so it plays first,
  // from the process's fresh sequence (after the frog's draws its computer loses stage 0).
  const Case cases[] = {{"play_musical.input", 7, 1134}, {"play_frog.input", 3, 1497}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    g_lost = LostSeen{};
    const std::string script = WithTaps(c.script, c.end + 60, 12, "E");
    ASSERT_FALSE(script.empty());
    const std::string log = PlayLogged<LostEventGame>(script, c.end + 700, kLostLog);
    const std::string lost = "sequence: event " + std::to_string(c.event) + ": stage 0 lost";
    playcore_test::ExpectLinesInOrder(log, {lost.c_str(), "message box (1, 0): First stage lost!", "menu: screen 20 Menu Series",
                                            "menu: screen 12 Menu Personnage",
                                            "sequence: event 0: no list for the chosen hero: the event begins again",
                                            "menu: screen 17 Menu Explication"});
    EXPECT_EQ(log.find("message box (1, 0): \n"), std::string::npos) << "an empty message box";
    EXPECT_EQ(g_lost.stagesStarted, 2u) << "the chosen event played";
    EXPECT_EQ(g_lost.level, 1) << "still in the event's level";
  }
}

}  // namespace
