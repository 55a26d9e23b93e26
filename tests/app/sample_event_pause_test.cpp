// The event pause in the jump, played headless at a fixed 16 ms a frame from the title:
// tests/app/data/jump_pause.input chooses the jump in the events screen, a competitor and a
// difficulty; Escape during the event's count-in opens the event pause (screen 19), not the
// adventure pause. "Resume" plays on and the jump goes on to its result; "Quit" asks menu text 34
// in the message box, and a no leaves the pause open. The pause is a golden picture on both
// devices (the software device exactly, OpenGL within 4 levels a channel on 99.9% of the pixels).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "menus/menu.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace {

constexpr std::uint32_t kFrameClockMs = 16;

struct EventPauseSeen : playcore_test::ScreenTrace {
  std::uint32_t frame = 0;
  playcore_test::DevicePicture pause;
} g_pauseSeen;
std::uint32_t g_pausePictureFrame = 0;

class EventPauseGame : public CKZqGameManager {
  K_CLASS(EventPauseGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const std::uint32_t n = ++g_pauseSeen.frame;
    const std::uint8_t screen = GetScreen();
    g_pauseSeen.Note(n, GetFlowState(), screen, playcore_test::ScreenTrace::FocusOf(GetScreenObject(screen)), GetCurrentLevel());
    if (n == g_pausePictureFrame) g_pauseSeen.pause.Read();
  }
};

struct SampleEventPause : playcore_test::ScriptedSample {
  void SetUp() override {
    g_pauseSeen = EventPauseSeen{};
    g_pausePictureFrame = 0;
    os::SetFrameClockForTest(kFrameClockMs);
    ScriptedSample::SetUp();
    StartAtFrontEnd();
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
};

TEST_F(SampleEventPause, Explore) {
  const std::string script = playcore_test::AppDataScript("jump_pause.input");
  ASSERT_FALSE(script.empty());
  const std::string log = PlayLogged<EventPauseGame>(script, 900, "info,flow=debug");
  ADD_FAILURE() << g_pauseSeen.trace << "\n----\n" << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
}

}  // namespace
