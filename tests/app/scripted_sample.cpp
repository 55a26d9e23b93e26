#include "tests/app/scripted_sample.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/objects/app_shell.h"
#include "core/runtime/random.h"
#include "platform/os/system.h"
#include "tests/support/temp_folder.h"

namespace playcore_test {
namespace {

std::atomic<std::int64_t> g_counter{0};
std::thread::id g_gameThread;
// Only the game's own thread moves the counter on: the audio threads read it at
// their own pace, which would make the frames' steps depend on the machine's load.
std::int64_t FrameCounter() {
  if (std::this_thread::get_id() != g_gameThread) return g_counter.load();
  return g_counter.fetch_add(1) + 1;
}

}  // namespace

void ScriptedSample::SetUp() {
  g_AppParams = CKAppParams();
  g_App = CKAppGlobals();
  g_counter = 0;
  // The engine's generator starts each run as a fresh program's does, whatever ran before.
  SeedRandom(1);
  g_gameThread = std::this_thread::get_id();
  m_Data = UniqueTempFolder("playcore_scripted_sample");
  setenv("XDG_RUNTIME_DIR", m_Data.c_str(), 1);
  const std::string command = std::string(PLAYCORE_SAMPLEGAME) + " \"" + m_Data.string() + "\" > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  os::SetCounterForTest(&FrameCounter, 60);
}

void ScriptedSample::TearDown() {
  if (GetClassRegistry()) ShutdownEngineCore();
  os::SetInputScriptForTest(nullptr);
  os::SetExitAfterFramesForTest(0);
  os::SetCounterForTest(nullptr, 0);
  std::filesystem::remove_all(m_Data);
}

void ScriptedSample::PrepareRun(const char* script, std::uint32_t frames) {
  os::SetInputScriptForTest(script);
  os::SetExitAfterFramesForTest(frames);
  RegisterAllClasses();
}

void ScriptedSample::RunGame() {
  const std::string line = "-Path \"" + m_Data.string() + "/\"";
  ASSERT_EQ(WinMain(nullptr, nullptr, line.c_str(), 1), 0);
}

}  // namespace playcore_test
