#pragma once
// The sample game, written by the sample writer into a fresh folder and played
// headless through WinMain with a timed input script. The high-resolution
// counter moves on by a sixtieth of a second at each read of the game's thread
// (other threads read it without moving it), whatever the machine's speed or
// load, so the game's frames and times are the same everywhere. The sound
// output still mixes on its own thread in real time and streamed sectors land
// when the streaming thread gets to them: a run that shows or hears what
// follows the sound (the speech's subtitles) takes the fixed frame clock
// (os::SetFrameClockForTest, FixedClockSample) to repeat exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/math/math.h"
#include "core/objects/class_registry.h"
#include "core/objects/object.h"
#include "game/flow/sample_hook.h"

class CKBase;
class CKGrpHero;
class CKHkHero;
class CKZqGameManager;

namespace playcore_test {

// The command line of a headless sample run from `data`: the sample's folder and the state
// that starts level 1 directly (every level-1 run starts there).
std::string SampleCommandLine(const std::filesystem::path& data);
// The command line of a headless sample run that opens on the front end (the game file's start state).
std::string FrontEndCommandLine(const std::filesystem::path& data);

// The text of tests/app/data/<name>, an input script (empty when it cannot be read).
std::string AppDataScript(const char* name);

// The loaded level's hook of class `classId` and `index` when it is a `T`, else null.
template <class T>
T* SampleHookAs(std::uint32_t classId, std::uint32_t index = 0) {
  CKBase* object = SampleLevelObject(kFamilyHook, classId, index);
  return object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

// The level's hero team (the game manager's second group), or null.
CKGrpHero* HeroTeam(CKZqGameManager* game);
// The hero team while level 1 plays with a current player, else null.
CKGrpHero* LevelOneHeroTeam(CKZqGameManager* game);
// Hero 0 of the level's team (level 1's walking hero), or null.
CKHkHero* HeroZero(CKZqGameManager* game);
// Places `hero` at `at`, facing north, with message 0xC39 (a placement marker's message).
void PlaceHero(CKHkHero* hero, const CKVector3& at);
// Places hero 0 at `at`, facing north, with message 0xC39 (a placement
// marker's message: the hero is put on the ground there, and stays where it
// is when there is none). True when the hero stands within 0.5 of `at` after.
bool PlaceHeroZero(CKZqGameManager* game, const CKVector3& at);
// Where hero 0 stands for pictures of level 1's content: on the drawn ground
// in the hole, 6 north of the origin, so that the chase view's eye stands
// near the origin (0.3 below it), looking north over the content as the old
// walk's camera did from its west point.
inline const CKVector3 kContentViewPlace{0.0f, -2.7f, 6.0f};
// For runs that look at level 1's content: hero 0 is kept at
// kContentViewPlace (placed again whenever it is elsewhere; call it each
// update). Outside level 1 it does nothing.
void HoldHeroAtContentView(CKZqGameManager* game);
// The old stand-in walk's round, by placements (call it each frame): hero 0
// stands at the west point (-50, 0) for `half` updates, at the east point
// (50, 0) in sector 1 for the next `half`, and so on. Sector 1's floor streams
// in with the sector: until it is there the hero waits at x = 11, on sector 0's
// floor inside the airlock's sector 1 box.
void ShuttleHeroZero(CKZqGameManager* game, std::uint32_t half = 120);

// Expects each of `lines` in `log`, each found after the one before.
void ExpectLinesInOrder(const std::string& log, std::initializer_list<const char*> lines);

// A picture of the running device's back buffer (empty until read).
struct DevicePicture {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  void Read();
};
// The picture against the golden `golden` on the software device (exactly) or the OpenGL device
// (within its figure); a failure when no picture was read.
::testing::AssertionResult MatchesPicture(const char* golden, const DevicePicture& picture, bool gl);

// The screens a run went through: a line "frame=<n> level=<l> flow=<f> screen=<s> focus=<w>" at
// each update where the flow state, the screen, its focused widget or the level changed.
struct ScreenTrace {
  std::string trace;
  std::uint8_t flow = 255, screen = 255, focus = 255;
  std::int32_t level = -2;
  void Note(std::uint32_t frame, std::uint8_t flowState, std::uint8_t screenShown, std::uint8_t focused, std::int32_t levelShown);
  // Player 1's focused widget on a screen's object (255 when it is no menu).
  static std::uint8_t FocusOf(CKBase* screenObject);
};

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

  // Plays as Play does, on the fixed 16 ms frame clock with the log configuration `logConfig`,
  // and answers what the run logged.
  template <class Game>
  std::string PlayLogged(const std::string& script, std::uint32_t frames, const char* logConfig) {
    BeginLoggedRun(logConfig);
    Play<Game>(script.c_str(), frames);
    return EndLoggedRun();
  }

  // Level 1's hero 0 walks with the controls in this test's runs
  // (PLAYCORE_SAMPLE_WALK=hero, the default; TearDown clears it).
  static void WalkHero();
  // The walking hero is seen through the follow camera (the runs use the chase
  // view unless a test asks for it; PLAYCORE_SAMPLE_CAMERA=chase).
  static void FollowCamera();
  // The sample is written with level 1's intro scene (before SetUp; TearDown clears it).
  // Without it the game level names no intro and level 1 starts in play at once.
  static void WithIntro();
  // Level 1 keeps the stand-in walk of the tracked position, hero 0 held
  // (PLAYCORE_SAMPLE_WALK=tracked; TearDown clears it).
  static void TrackedWalk();
  // This test's runs open on the front end (the default start state), not in level 1.
  void StartAtFrontEnd() { m_bFrontEnd = true; }

  std::filesystem::path m_Data;

 private:
  static void BeginLoggedRun(const char* logConfig);
  static std::string EndLoggedRun();
  void PrepareRun(const char* script, std::uint32_t frames);
  void RunGame();
  bool m_bFrontEnd = false;
};

// A scripted sample on the fixed 16 ms frame clock for the whole test (set before the run is
// prepared, cleared after), the software device chosen again at its end.
class FixedClockSample : public ScriptedSample {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace playcore_test
