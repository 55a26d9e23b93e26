// A modal question with the window unfocused, played headless at a fixed 16 ms a frame: the
// adventure pause's "Quit" asks menu text 31 in the message box, then the focus goes. The modal
// frames wait on the window's messages as the message loop does, so the run still ends at its
// frame limit, and a termination signal still ends it: both close the window, the question ends
// with its default and the game stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/runtime/threads.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/system.h"
#include "platform/os/window.h"
#include "tests/app/scripted_sample.h"

namespace {

// Escape pauses; Right and Down twice to "Quit", Enter asks menu text 31; the focus goes while it
// is asked, and never comes back.
constexpr const char* kQuestionUnfocused =
    "20 key down Escape\n24 key up Escape\n"
    "60 key down Right\n64 key up Right\n72 key down Down\n76 key up Down\n84 key down Down\n88 key up Down\n"
    "100 key down Enter\n104 key up Enter\n"
    "150 focus lost\n";
constexpr std::uint32_t kFrameLimit = 220;

std::atomic<bool> g_modalSeen{false};

class FocusGame : public CKZqGameManager {
  K_CLASS(FocusGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  bool ContinueModal() override {
    g_modalSeen = true;
    return CKZqGameManager::ContinueModal();
  }
};

// Watches the run from its own thread: once a modal frame has run and the application is
// inactive, it raises SIGTERM (when asked to). A run still going well after that is ended by a
// quit, and `rescued` says so (the run hung in the unfocused question).
class Watcher {
 public:
  explicit Watcher(bool signal) : m_thread([this, signal] { Watch(signal); }) {}
  ~Watcher() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_bEnded = true;
    }
    m_ended.notify_all();
    m_thread.join();
  }
  bool Rescued() const { return m_bRescued.load(); }
  bool Signalled() const { return m_bSignalled.load(); }

 private:
  void Watch(bool signal) {
    std::unique_lock<std::mutex> guard(m_lock);
    // What the game's threads change is polled; the end of the run is waited for.
    const auto waitEnd = [&](std::chrono::milliseconds time) {
      return m_ended.wait_for(guard, time, [this] { return m_bEnded; });
    };
    for (int i = 0; !(g_modalSeen.load() && !IsApplicationActive()); ++i)
      if (i == 30000 || waitEnd(std::chrono::milliseconds(10))) return;
    if (signal) {
      // Let the modal frame settle into its wait first.
      if (waitEnd(std::chrono::milliseconds(300))) return;
      m_bSignalled = raise(SIGTERM) == 0;
    }
    if (waitEnd(std::chrono::seconds(30))) return;
    m_bRescued = true;
    os::PostQuitMessage(0);
  }

  std::mutex m_lock;
  std::condition_variable m_ended;
  bool m_bEnded = false;
  std::atomic<bool> m_bRescued{false}, m_bSignalled{false};
  std::thread m_thread;
};

struct SampleModalFocus : playcore_test::ScriptedSample {
  void SetUp() override {
    g_modalSeen = false;
    os::SetFrameClockForTest(16);
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    os::SetFrameClockForTest(0);
  }
};

TEST_F(SampleModalFocus, AnUnfocusedQuestionEndsAtTheFrameLimit) {
  std::string log;
  bool rescued = false;
  {
    Watcher watcher(false);
    log = PlayLogged<FocusGame>(kQuestionUnfocused, kFrameLimit, "info");
    rescued = watcher.Rescued();
  }
  EXPECT_FALSE(rescued) << "the unfocused question hung the run\n" << log;
  playcore_test::ExpectLinesInOrder(log, {"menu: screen 18 Menu Pause Aventure", "frames presented: closing the main window",
                                          "question (menu text 31) answered"});
  EXPECT_EQ(os::FramesPresented(), kFrameLimit);
}

TEST_F(SampleModalFocus, AnUnfocusedQuestionEndsOnATerminationSignal) {
  std::string log;
  bool rescued = false, signalled = false;
  {
    Watcher watcher(true);
    log = PlayLogged<FocusGame>(kQuestionUnfocused, 0, "info");
    rescued = watcher.Rescued();
    signalled = watcher.Signalled();
  }
  ASSERT_TRUE(signalled) << log;
  EXPECT_FALSE(rescued) << "the signal did not end the unfocused run\n" << log;
  playcore_test::ExpectLinesInOrder(log, {"menu: screen 18 Menu Pause Aventure", "signal 15: the main window is closed",
                                          "question (menu text 31) answered"});
}

}  // namespace
