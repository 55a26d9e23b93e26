#pragma once
// Plays level 1 of a written sample in this process, headless, at a fixed frame clock:
// the whole-frame benchmarks share it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "platform/os/system.h"
#include "tools/samplegame/structure.h"

namespace benchapp {

// A thirtieth of a second of game time a presented frame (the counter runs at 30,000 a second).
inline std::int64_t FrameClock() { return static_cast<std::int64_t>(os::FramesPresented()) * 1000; }

// Runs the sample in `folder` for `frames` frames with `Game` as the game class; true when
// the program ended cleanly.
template <class Game>
bool PlayLevelOne(const std::filesystem::path& folder, std::uint32_t frames, const char* gameName) {
  g_AppParams = CKAppParams();
  g_App = CKAppGlobals();
  os::SetCounterForTest(FrameClock, 30000);
  os::SetExitAfterFramesForTest(frames);
  RegisterAllClasses();
  RegisterClass<Game>(1, gameName);
  const std::string line = "-Path \"" + folder.string() + "/\" " + sample::kLevelOneStateOption;
  const int result = WinMain(nullptr, nullptr, line.c_str(), 1);
  if (GetClassRegistry()) ShutdownEngineCore();
  os::SetExitAfterFramesForTest(0);
  os::SetCounterForTest(nullptr, 0);
  return result == 0;
}

}  // namespace benchapp
