// The sample's sports event in the running program: level 1 holds the sample event without an
// event index (7 is the musical fight's); the test hands it index 7 and 0x26CC starts the sequence, the test centre (panel 5) answers the event, the stage is won, and
// without a record screen the sequence takes the player back to the front end.
#include <gtest/gtest.h>

#include <string>

#include "core/io/loading_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/events/sample_event.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/test_event.h"
#include "tools/samplegame/sample_ids.h"

namespace {

constexpr std::uint32_t kStartFrame = 10;
constexpr std::uint8_t kEventIndex = 7;  // the sample event's
bool g_isSampleEvent = false;
bool g_teamHeld = false;
bool g_played = false;
float g_target = -1.0f;
std::int32_t g_failed = -1;
std::int32_t g_nextLevel = -2;

class EventGame : public CKZqGameManager {
  K_CLASS(EventGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    if (++m_u32Frames == kStartFrame) {
      CKLoadingManager* loader = g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr;
      CKBase* hook = loader ? loader->GetObject(kFamilyHook, sample::kSampleEventClass, 0) : nullptr;
      g_isSampleEvent = hook && hook->IsKindOf(CKHkZendraGameSample::kTypeId);
      if (!g_isSampleEvent) return;
      m_apEventHooks[kEventIndex] = hook;
      m_apHudPanels[kPanelEventCenter] = &m_Centre;
      m_u8EventIndex = kEventIndex;  // as an events screen's button will choose it
      HandleMessage(0x26CC, nullptr);
    }
    if (m_u32Frames < kStartFrame || !g_isSampleEvent) return;
    auto* event = static_cast<CKHkZendraGameSample*>(m_apEventHooks[kEventIndex]);
    playcore_test::AnswerExplanationAtOnce(this);
    if (m_u8SequenceStep == 9 && g_target < 0.0f && event->m_pTarget) {
      g_target = *event->m_pTarget;
      g_teamHeld = IsTeamOnHold();
    }
    g_played = g_played || event->m_bRunning;
    m_Centre.Step(1.0f / 60.0f);
    if (m_u8SequenceStep == 12 && g_failed < 0) g_failed = m_u8EventFailed;  // the record details open
    if (m_i32NumNextLevel != -1) {
      g_nextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  playcore_test::TestEventCentre m_Centre{this};
  std::uint32_t m_u32Frames = 0;
  bool m_bDone = false;
};

struct SampleEvent : playcore_test::ScriptedSample {};

TEST_F(SampleEvent, TheStageIsWonAndItsResultOpensTheRecordDetails) {
  os::SetLogConfigForTest("warn,events=debug,sequence=info,menu=info");
  ::testing::internal::CaptureStderr();
  Play<EventGame>("", 400);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_TRUE(g_isSampleEvent);
  EXPECT_EQ(g_target, 12.0f) << "the first stage's points target";
  EXPECT_TRUE(g_teamHeld);
  EXPECT_TRUE(g_played);
  EXPECT_EQ(g_failed, 0) << "20 points beat 12";
  EXPECT_EQ(g_nextLevel, -2) << "the level stays under the record details";
  for (const char* line : {"events: event 7: 0x955 prepare", "events: event 7: 0x952 go", "events: event 7: 0x953 time up",
                           "menu: screen 4 Menu Record Detail"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log.substr(0, 3000);
}

}  // namespace
