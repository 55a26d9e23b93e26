// The plug-in linked directly: the argument scan, the pacing wait, and Play
// and Stop on the synthetic backend inside the host's windows.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/os/thread.h"
#include "platform/sound/dsound_test.h"
#include "platform/video/bink_test.h"
#include "tools/wyxhost/host.h"
#include "videoplugin/plugin.h"

namespace {

using namespace videoplugin;

std::vector<std::string> Remaining(InstallerStackNode* top) {
  std::vector<std::string> strings;
  for (; top; top = top->next) strings.push_back(top->text);
  return strings;
}

TEST(ArgumentScan, OptionsThenTheNameWhichEndsTheScan) {
  const std::string longText(300, '7');
  struct Case {
    std::vector<std::string> stack;  // top first
    bool hasName;
    std::string name;
    std::int32_t x, y;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"/X=0x20", "/y=100", "intro.bik"}, true, "intro.bik", 32, 100, {}},
      {{"/speed=3", "intro.bik"}, true, "intro.bik", 0, 0, {}},
      {{"/x=5"}, false, "", 5, 0, {}},  // read, but nothing plays
      {{}, false, "", 0, 0, {}},
      {{"/x", "below"}, true, "/x", 0, 0, {"below"}},                 // "/" without "=" is the name
      {{"a.bik", "/x=1", "b.bik"}, true, "a.bik", 0, 0, {"/x=1", "b.bik"}},  // strings below stay
      {{"/y=1=2", "c.bik"}, true, "c.bik", 0, 1, {}},                 // cut at the first "="
      {{"/x=010", "/y=  -5", "c.bik"}, true, "c.bik", 8, -5, {}},      // octal, blanks and sign
      {{"/x=4294967297", "/y=-4294967297", "c.bik"}, true, "c.bik", -1, -1, {}},  // overflow saturates
      {{"/x=4294967295", "/y=-1", "c.bik"}, true, "c.bik", -1, -1, {}},
      {{"/x=2147483648", "/y=+0x7fffffff", "c.bik"}, true, "c.bik", INT32_MIN, INT32_MAX, {}},
      {{"/x=0x", "/y=12abc", "c.bik"}, true, "c.bik", 0, 12, {}},
      {{"/x=" + longText, "c.bik"}, true, "c.bik", 0, 0, {}},        // a long option is dropped
      {{longText, "c.bik"}, false, "", 0, 0, {"c.bik"}},              // a long name plays nothing
  };
  for (const Case& c : cases) {
    InstallerStackNode* top = wyxhost::PushStrings(c.stack);
    const Arguments arguments = ScanArguments(&top);
    const std::string label = c.stack.empty() ? "(empty)" : c.stack.front();
    EXPECT_EQ(arguments.hasName, c.hasName) << label;
    if (c.hasName) {
      EXPECT_EQ(std::string(arguments.name), c.name) << label;
    }
    EXPECT_EQ(arguments.x, c.x) << label;
    EXPECT_EQ(arguments.y, c.y) << label;
    EXPECT_EQ(Remaining(top), c.left) << label;
    wyxhost::FreeStrings(top);
  }
}

TEST(ArgumentScan, PopAnswersOneForAnEmptyStackOrNoTopPointer) {
  char buffer[kStringBytes];
  EXPECT_EQ(PopInstallerString(nullptr, buffer), 1);
  InstallerStackNode* top = nullptr;
  EXPECT_EQ(PopInstallerString(&top, buffer), 1);
  top = wyxhost::PushStrings({"one", "two"});
  EXPECT_EQ(PopInstallerString(&top, buffer), 0);
  EXPECT_STREQ(buffer, "one");
  EXPECT_EQ(PopInstallerString(&top, buffer), 0);
  EXPECT_STREQ(buffer, "two");
  EXPECT_EQ(top, nullptr);
  EXPECT_EQ(PopInstallerString(&top, buffer), 1);
}

// Pacing on an injected counter (one tick a microsecond) and a sleep that
// oversleeps by 300 us.
std::atomic<std::int64_t> g_ticks{0};
std::vector<std::uint32_t> g_sleeps;
std::int64_t Ticks() { return g_ticks.load(); }
void OversleepingSleep(std::uint32_t milliseconds) {
  g_sleeps.push_back(milliseconds);
  g_ticks += std::int64_t{milliseconds} * 1000 + 300;
}

TEST(PreciseSleep, WaitsOfHalfAMillisecondSleepOnAboutEveryThirdCall) {
  os::SetCounterForTest(&Ticks, 1000000);
  os::SetSleepForTest(&OversleepingSleep);
  ResetPacingForTest();
  g_sleeps.clear();
  std::vector<int> slept;  // per call: the milliseconds slept, -1 when it did not sleep
  for (int call = 0; call < 8; ++call) {
    const std::size_t before = g_sleeps.size();
    PreciseSleepMicroseconds(500);
    slept.push_back(g_sleeps.size() > before ? static_cast<int>(g_sleeps.back()) : -1);
  }
  os::SetSleepForTest(nullptr);
  os::SetCounterForTest(nullptr, 0);
  // pending 500, 1000: no sleep; 1500: sleep 1 (1300 us: oversleep -200, pending 500);
  // 1000 + 200 = 1200: sleep 1 (oversleep 100, pending 200); 700 - 100: no sleep;
  // 1200 - 100 = 1100: sleep 1 (oversleep 200, pending 100); 600 - 200: no; 1100 - 200: no sleep.
  EXPECT_EQ(slept, (std::vector<int>{-1, -1, 1, 1, -1, 1, -1, -1}));
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PLAYCORE_PLATFORM", "headless", 1);
    ASSERT_TRUE(m_host.Open(320, 240));
  }
  void TearDown() override {
    Stop(nullptr, 0, nullptr, nullptr, nullptr);
    SetStopLimitForTest(0);
    bink::ClearSyntheticClips();
  }
  void PlayWith(const std::vector<std::string>& strings) {
    InstallerStackNode* top = wyxhost::PushStrings(strings);
    Play(m_host.Installer(), 1024, m_variables, &top, nullptr);
    wyxhost::FreeStrings(top);
  }
  static std::vector<wyxhost::HostChild> VideoWindows(const std::vector<wyxhost::HostChild>& children) {
    std::vector<wyxhost::HostChild> found;
    for (const auto& child : children)
      if (child.title == "WyxPlayBink") found.push_back(child);
    return found;
  }
  // Waits until the video was shown `count` times (each present wakes the wait).
  void WaitForPresents(std::uint32_t count) {
    ASSERT_TRUE(m_host.WaitForChildren(
        [count](const std::vector<wyxhost::HostChild>& children) {
          const auto videos = VideoWindows(children);
          return !videos.empty() && videos.back().presents >= count;
        },
        60000))
        << "the plug-in never showed " << count << " frames";
  }
  wyxhost::Host m_host;
  char m_variables[1024] = {};
};

TEST_F(PluginTest, PlayShowsTheVideoAtItsPlaceAndStopRemovesIt) {
  bink::SyntheticClip clip;
  clip.width = 80;
  clip.height = 48;
  clip.frames = 5;
  clip.rate = 1000;
  bink::SetSyntheticClip("clip", clip);
  PlayWith({"/x=40", "/Y=60", "clip"});
  WaitForPresents(3);
  auto children = m_host.Children();
  auto videos = VideoWindows(children);
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].className, m_host.Installer()->className) << "the installer window's own class";
  EXPECT_EQ(videos[0].x, 40);
  EXPECT_EQ(videos[0].y, 60);
  EXPECT_EQ(videos[0].width, 80);
  EXPECT_EQ(videos[0].height, 48);
  EXPECT_TRUE(videos[0].visible);
  for (const auto& child : children)
    if (child.className == "SysListView32") {
      EXPECT_FALSE(child.visible) << "the file list is hidden";
    }
  Stop(nullptr, 0, nullptr, nullptr, nullptr);
  videos = VideoWindows(m_host.Children());
  EXPECT_TRUE(videos[0].destroyed);
  for (const auto& child : m_host.Children())
    if (child.className == "SysListView32") {
      EXPECT_FALSE(child.visible) << "and stays hidden";
    }
  Stop(nullptr, 0, nullptr, nullptr, nullptr);  // a second Stop is harmless
}

TEST_F(PluginTest, AFailedOpenLeavesOnlyTheSmallWindowUntilStop) {
  PlayWith({"/x=10", "no such file.bik"});
  ASSERT_TRUE(WaitForOpenForTest(60000)) << "the open never ended";
  EXPECT_EQ(PlayingVideoForTest(), nullptr);
  auto videos = VideoWindows(m_host.Children());
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].x, 300);
  EXPECT_EQ(videos[0].y, 300);
  EXPECT_EQ(videos[0].width, 64);
  EXPECT_EQ(videos[0].height, 64);
  EXPECT_FALSE(videos[0].destroyed);
  for (const auto& child : m_host.Children())
    if (child.className == "SysListView32") {
      EXPECT_TRUE(child.visible) << "the list stays";
    }
  Stop(nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_TRUE(VideoWindows(m_host.Children())[0].destroyed);
}

TEST_F(PluginTest, NoNameOrNoWindowPlaysNothingAndASecondPlayStopsTheFirst) {
  PlayWith({"/x=1"});
  EXPECT_TRUE(VideoWindows(m_host.Children()).empty());
  InstallerStackNode* top = wyxhost::PushStrings({"clip"});
  Play(nullptr, 0, nullptr, &top, nullptr);
  EXPECT_NE(top, nullptr) << "nothing taken without a window";
  wyxhost::FreeStrings(top);

  bink::SyntheticClip clip;
  clip.rate = 1000;
  bink::SetSyntheticClip("clip", clip);
  PlayWith({"clip"});
  WaitForPresents(1);
  PlayWith({"/x=5", "clip"});
  const auto videos = VideoWindows(m_host.Children());
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_TRUE(videos[0].destroyed) << "the first video was stopped";
  EXPECT_FALSE(videos[1].destroyed);
}

// The host calls Play on its window thread; the clip is opened on the
// plug-in's playback thread, never on that one, so a file that is slow to
// read cannot freeze the installer's window. Play returns with the small
// window up; the video's window is placed once the thread opened the clip.
TEST_F(PluginTest, TheClipOpensOffTheHostsWindowThread) {
  std::mutex lock;
  std::vector<std::thread::id> openers;
  bink::SyntheticClip clip;
  clip.width = 40;
  clip.height = 30;
  clip.rate = 1000;
  clip.onOpen = [&] {
    const std::lock_guard guard(lock);
    openers.push_back(std::this_thread::get_id());
  };
  bink::SetSyntheticClip("clip", clip);
  PlayWith({"/x=7", "/y=9", "clip"});
  WaitForPresents(1);
  {
    const std::lock_guard guard(lock);
    ASSERT_FALSE(openers.empty());
    for (const std::thread::id opener : openers) EXPECT_NE(opener, std::this_thread::get_id());
  }
  const auto videos = VideoWindows(m_host.Children());
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].x, 7);
  EXPECT_EQ(videos[0].width, 40);
  EXPECT_TRUE(videos[0].visible);
}

// The plug-in's own copy of the platform layer has no platform thread: the
// video's sound device still opens on SDL (SDL's dummy driver here, no sound
// card needed) from the thread that opens the clip.
TEST_F(PluginTest, TheVideosSoundDeviceOpensOnTheThreadThatOpensTheClip) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  dsound::TestBackendOptions options;
  options.backend = dsound::SoundBackend::Sdl;
  dsound::SetTestBackendOptions(options);
  bink::SyntheticClip clip;
  clip.frames = 1000;
  clip.trackTones = {440.0};
  bink::SetSyntheticClip("tone", clip);
  dsound::SoundBackend backend = dsound::SoundBackend::Automatic;
  std::thread window([&] {
    PlayWith({"tone"});
    if (WaitForOpenForTest(60000))
      if (bink::BINK* video = PlayingVideoForTest())
        backend = dsound::GetDeviceBackend(bink::GetSoundDeviceForTest(video));
    Stop(nullptr, 0, nullptr, nullptr, nullptr);
  });
  window.join();
  dsound::SetTestBackendOptions({});
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(backend, dsound::SoundBackend::Sdl);
}

// A decoder that does not come back: Stop gives up after its limit (counted on
// the injected counter, advanced by the sleep hook) and frees nothing the
// thread still uses; the thread frees all once it is let go.
// The decoder's hold: the playback thread announces it is held and waits for the gate.
std::mutex g_holdLock;
std::condition_variable g_holdChanged;
bool g_gate = false;
bool g_held = false;
std::atomic<std::int64_t> g_stopTicks{0};
std::int64_t StopTicks() { return g_stopTicks.load(); }
void AdvancingSleep(std::uint32_t milliseconds) { g_stopTicks += std::int64_t{milliseconds} * 1000; }

TEST_F(PluginTest, AThreadHeldInTheDecoderIsLeftToFinishAndThenFreesEverything) {
  {
    const std::lock_guard lock(g_holdLock);
    g_gate = false;
    g_held = false;
  }
  bink::SyntheticClip clip;
  clip.onDecode = [](std::uint32_t) {
    std::unique_lock lock(g_holdLock);
    g_held = true;
    g_holdChanged.notify_all();
    g_holdChanged.wait(lock, [] { return g_gate; });
  };
  bink::SetSyntheticClip("stuck", clip);
  PlayWith({"stuck"});
  {
    std::unique_lock lock(g_holdLock);
    ASSERT_TRUE(g_holdChanged.wait_for(lock, std::chrono::seconds(60), [] { return g_held; }))
        << "the playback thread never reached the decoder";
  }

  os::SetCounterForTest(&StopTicks, 1000000);
  os::SetSleepForTest(&AdvancingSleep);
  g_stopTicks.store(0);
  SetStopLimitForTest(250);
  Stop(nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_GE(g_stopTicks.load(), 250000) << "Stop waited its whole limit";
  EXPECT_LT(g_stopTicks.load(), 260000);
  os::SetSleepForTest(nullptr);
  os::SetCounterForTest(nullptr, 0);
  EXPECT_EQ(AbandonedThreadsForTest(), 1);
  auto videos = VideoWindows(m_host.Children());
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_FALSE(videos[0].destroyed) << "the thread keeps its window";

  {
    const std::lock_guard lock(g_holdLock);
    g_gate = true;
    g_holdChanged.notify_all();
  }
  EXPECT_TRUE(m_host.WaitForChildren(
      [](const std::vector<wyxhost::HostChild>& children) { return VideoWindows(children)[0].destroyed; }, 60000))
      << "the thread closed what it was left";
}

}  // namespace
