// Level changes after the play handed a level's objects to the engine's services: a hero switch
// (Tab) and a second pad joining put the sound listener and the camera service on a hero's node,
// a sports event holds the team, the HUD centre and the camera. N then takes the player to level 2,
// and the next level's frames read nothing of the level that went: the listener hears from the
// camera again and the camera service's target is the new level's (the check build's sanitizer
// sees every engine object). A level 1 whose file is cut short is refused: play returns to the
// front end, which shows the refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "audio/sound_listener.h"
#include "audio/sound_manager.h"
#include "camera/camera_service.h"
#include "core/io/loading_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/events/sample_event.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hero_env.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/test_event.h"
#include "tools/samplegame/sample_ids.h"

namespace {

constexpr std::uint8_t kSampleEvent = 7;  // the index the sample event is handed (as in sample_event_test)

struct Seen {
  bool handed = false;         // in level 1 the listener took its position from an object
  bool eventRan = false;       // the sample event ran in level 1
  bool changed = false;        // level 2 ran an update
  bool listenerOnCamera = false;  // at level 2's first update
  bool cameraOffLevelOne = false;  // at level 2's first update: the camera's target is no level 1 node
  std::int32_t failed = -1;
  std::int32_t lastLevel = -2;
  std::uint8_t lastFlow = 255;
} g_seen;
bool g_runEvent = false;
const CKObject* g_levelOneTarget = nullptr;

class ChangeGame : public CKZqGameManager {
  K_CLASS(ChangeGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const CKSoundListener* listener = HeroSoundListener();
    const CKSrvCamera* camera = CKSrvCamera::Get();
    g_seen.lastLevel = GetCurrentLevel();
    g_seen.lastFlow = GetFlowState();
    g_seen.failed = GetFailedLevel();
    if (GetCurrentLevel() == 1) {
      if (listener && listener->m_u32PositionSource == 1 && listener->m_pPositionObject) g_seen.handed = true;
      if (camera && camera->m_pTargetNode) g_levelOneTarget = camera->m_pTargetNode;
      if (g_runEvent) RunEvent();
    } else if (GetCurrentLevel() == 2 && !g_seen.changed) {
      g_seen.changed = true;
      g_seen.listenerOnCamera = listener && listener->m_u32PositionSource == 0 && !listener->m_pPositionObject;
      g_seen.cameraOffLevelOne = camera && camera->m_pTargetNode != g_levelOneTarget;
    }
  }

 private:
  // The sample event, started as sample_event_test starts it; once it has run a while the test
  // asks for level 2 in the middle of it.
  void RunEvent() {
    ++m_u32Frames;
    if (m_u32Frames == 10) {
      CKLoadingManager* loader = g_pYellowPages->m_pLoadingManager;
      CKBase* hook = loader->GetObject(kFamilyHook, sample::kSampleEventClass, 0);
      if (!hook || !hook->IsKindOf(CKHkZendraGameSample::kTypeId)) return;
      m_pEvent = static_cast<CKHkZendraGameSample*>(hook);
      m_apEventHooks[kSampleEvent] = hook;
      m_apHudPanels[kPanelEventCenter] = &m_Centre;
      m_u8EventIndex = kSampleEvent;
      HandleMessage(0x26CC, nullptr);
    }
    CKHkZendraGameSample* event = m_pEvent;
    if (event == nullptr) return;
    playcore_test::AnswerExplanationAtOnce(this);
    m_Centre.Step(1.0f / 60.0f);
    if (event->m_bRunning && !g_seen.eventRan) {
      g_seen.eventRan = true;
      RequestLevel(2);
    }
  }

  playcore_test::TestEventCentre m_Centre{this};
  CKHkZendraGameSample* m_pEvent = nullptr;
  std::uint32_t m_u32Frames = 0;
};

struct SampleLevelChange : playcore_test::FixedClockSample {
  void SetUp() override {
    WalkHero();
    FixedClockSample::SetUp();
    g_seen = Seen{};
    g_runEvent = false;
    g_levelOneTarget = nullptr;
  }
};

TEST_F(SampleLevelChange, TheNextLevelReadsNothingOfTheLevelThatWent) {
  struct Case {
    const char* name;
    const char* script;
    std::uint32_t frames;
    bool event;
  };
  const Case cases[] = {
      {"after a hero switch", "20 key down Tab\n24 key up Tab\n80 key down N\n81 key up N\n", 160, false},
      {"after a second pad joined",
       "5 pad connect 0 xinput \"First Pad\" vid=0x1234 pid=0x0001\n"
       "6 pad connect 1 xinput \"Second Pad\" vid=0x1234 pid=0x0002\n"
       "40 pad button 1 start down\n41 pad button 1 start up\n100 key down N\n101 key up N\n",
       180, false},
      {"in the middle of a sports event", "", 220, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = Seen{};
    g_runEvent = c.event;
    g_levelOneTarget = nullptr;
    const std::string log = PlayLogged<ChangeGame>(c.script, c.frames, "warn,game=info");
    if (c.event)
      EXPECT_TRUE(g_seen.eventRan) << log;
    else
      EXPECT_TRUE(g_seen.handed) << "the listener was put on a hero's node\n" << log;
    ASSERT_TRUE(g_seen.changed) << log;
    EXPECT_TRUE(g_seen.listenerOnCamera) << "the listener hears from the camera in level 2";
    EXPECT_TRUE(g_seen.cameraOffLevelOne) << "the camera's target is no node of level 1";
    EXPECT_EQ(g_seen.lastLevel, 2);
    TearDown();
    SetUp();
  }
}

TEST_F(SampleLevelChange, ARefusedLevelReturnsToTheFrontEndWhichShowsTheRefusal) {
  // Level 1 cut short inside its records: the loader refuses it after the game manager's
  // record (its groups, the hero team among them) was read.
  const std::filesystem::path level = m_Data / "LVL001" / "LVL01.KWN";
  ASSERT_GT(std::filesystem::file_size(level), 2400000u);
  std::filesystem::resize_file(level, 2400000);
  // Enter, once the front end is up, closes the notice.
  const std::string log = PlayLogged<ChangeGame>("200 key down Enter\n204 key up Enter\n", 260, "warn,game=info,loader=info");
  playcore_test::ExpectLinesInOrder(log, {"level 1 ('LVL001\\LVL01.KWN') is not loaded",
                                          "level 1 could not be loaded", "game level 0 is ready",
                                          "refusal shown: Level 1 could not be loaded"});
  EXPECT_EQ(g_seen.failed, 1);
  EXPECT_EQ(g_seen.lastLevel, 0) << "the front end";
  EXPECT_EQ(g_seen.lastFlow, kFlowMenus);
}

}  // namespace
