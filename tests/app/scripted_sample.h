#pragma once
// The sample game, written by the sample writer into a fresh folder and played
// headless through WinMain with a timed input script. The high-resolution
// counter moves on by a sixtieth of a second at each read of the game's thread
// (other threads read it without moving it), whatever the machine's speed or
// load, so a run's frames and times are the same everywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "core/objects/class_registry.h"

namespace playcore_test {

class ScriptedSample : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Plays `frames` frames of the sample with `script`; Game (a class of the
  // sample's game manager family, number 1) observes the frames.
  template <class Game>
  void Play(const char* script, std::uint32_t frames) {
    PrepareRun(script, frames);
    RegisterClass<Game>(1, "ObservedGame");
    RunGame();
  }

  std::filesystem::path m_Data;

 private:
  void PrepareRun(const char* script, std::uint32_t frames);
  void RunGame();
};

}  // namespace playcore_test
