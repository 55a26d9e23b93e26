/*
 * Writes the sample game to a temporary folder, plays it through WinMain on the test's own thread
 * and takes the engine down afterwards. SetUp resets the application globals and installs the
 * counter, PrepareRun loads script, frame limit and classes, RunGame plays, and TearDown removes
 * the hooks. These hooks and the PLAYCORE_SAMPLE variables belong to the whole process, so a
 * setting left behind would reach the next test. The free functions serve observers during play,
 * by placing hero 0, and tests afterwards, by checking logs and pictures.
 */
#include "tests/app/scripted_sample.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/objects/app_shell.h"
#include "core/runtime/random.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/marker_beacon.h"
#include "gfx/core/d3d9/driver.h"
#include "menus/menu.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/support/golden.h"
#include "tests/support/temp_folder.h"
#include "tools/samplegame/structure.h"

namespace playcore_test {
namespace {

std::atomic<std::int64_t> g_counter{0};
std::thread::id g_gameThread;
// Only the game's own thread moves the counter on: the audio threads read it at
// their own pace, which would make the frames' steps depend on the machine's load.
std::int64_t FrameCounter() {
  if (std::this_thread::get_id() != g_gameThread) return g_counter.load();
  // fetch_add answers the value before the addition, so the first read after SetUp's reset gives 1
  // and the next 2.
  return g_counter.fetch_add(1) + 1;
}

}  // namespace

CKGrpHero* HeroTeam(CKZqGameManager* game) {
  CKBase* group = game ? game->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

CKGrpHero* LevelOneHeroTeam(CKZqGameManager* game) {
  return game && game->GetCurrentLevel() == 1 && game->GetCurrentPlayer() ? HeroTeam(game) : nullptr;
}

CKHkHero* HeroZero(CKZqGameManager* game) {
  CKGrpHero* team = HeroTeam(game);
  return team ? team->GetHero(0) : nullptr;
}

namespace {

// Height is left out, since a placement settles the hero on the ground whatever y was asked for.
// The limit is 0.5 squared: offsets of 0.3 and 0.3 give 0.18 and pass, 0.4 and 0.4 give 0.32 and
// fail.
bool Near(const CKHkHero* hero, const CKVector3& at) {
  const float dx = hero->m_position.x - at.x, dz = hero->m_position.z - at.z;
  return dx * dx + dz * dz <= 0.25f;
}

}  // namespace

void PlaceHero(CKHkHero* hero, const CKVector3& at) {
  CKMarkerBeacon marker;
  marker.m_afPosition[0] = at.x;
  marker.m_afPosition[1] = at.y;
  marker.m_afPosition[2] = at.z;
  const float north[3] = {0.0f, 0.0f, 1.0f};
  // The marker keeps these values as 32-bit words, so the floats' bits are copied unconverted.
  std::memcpy(marker.m_au32Values, north, sizeof(north));
  // The message takes the address of a pointer to the marker, hence this extra variable. The
  // marker itself lives only until this function returns.
  CKMarkerBeacon* holder = &marker;
  hero->HandleMessage(0xC39, &holder);
}

bool PlaceHeroZero(CKZqGameManager* game, const CKVector3& at) {
  CKHkHero* hero = HeroZero(game);
  if (!hero) return false;
  PlaceHero(hero, at);
  return Near(hero, at);
}

void HoldHeroAtContentView(CKZqGameManager* game) {
  if (game == nullptr || game->GetCurrentLevel() != 1) return;
  const CKHkHero* hero = HeroZero(game);
  if (hero != nullptr && !Near(hero, kContentViewPlace)) PlaceHeroZero(game, kContentViewPlace);
}

void ShuttleHeroZero(CKZqGameManager* game, std::uint32_t half) {
  CKHkHero* hero = HeroZero(game);
  // A zero `half` would divide by zero below. With 120, updates 0 to 119 give quotient 0 (west)
  // and 120 to 239 give 1 (east).
  if (!hero || half == 0) return;
  const bool east = (game->GetUpdateCount() / half) % 2 == 1;
  const CKVector3 target{east ? 50.0f : -50.0f, 0.1f, 0.0f};
  // Only a placement that left the hero away from the target goes on to the airlock; the target is
  // tried again at the next call.
  if (Near(hero, target) || PlaceHeroZero(game, target)) return;
  const CKVector3 airlock{11.0f, 0.1f, 0.0f};
  if (east && !Near(hero, airlock)) PlaceHeroZero(game, airlock);
}

void ScriptedSample::SetUp() {
  g_AppParams = CKAppParams();
  g_App = CKAppGlobals();
  g_counter = 0;
  g_gameThread = std::this_thread::get_id();
  m_Data = UniqueTempFolder("playcore_scripted_sample");
  setenv("XDG_RUNTIME_DIR", m_Data.c_str(), 1);
  // Level 1's intro scene holds the camera for its first seconds: runs leave it out unless
  // the test asks for it (PLAYCORE_SAMPLE_INTRO=on, see WithIntro).
  const char* intro = std::getenv("PLAYCORE_SAMPLE_INTRO");
  // The prefix sets the variable for the writer's process alone. When the test has set it already,
  // the prefix is empty and the writer inherits the test's value.
  const std::string command = std::string(intro ? "" : "PLAYCORE_SAMPLE_INTRO=off ") + PLAYCORE_SAMPLEGAME + " \"" +
                              m_Data.string() + "\" > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  os::SetCounterForTest(&FrameCounter, 60);
  // The walking hero's scripts and pictures were made through the chase view.
  setenv("PLAYCORE_SAMPLE_CAMERA", "chase", 1);
}

void ScriptedSample::WalkHero() { setenv("PLAYCORE_SAMPLE_WALK", "hero", 1); }
// Call this after SetUp, which sets the chase view again.
void ScriptedSample::FollowCamera() { unsetenv("PLAYCORE_SAMPLE_CAMERA"); }

void ScriptedSample::WithIntro() { setenv("PLAYCORE_SAMPLE_INTRO", "on", 1); }

void ScriptedSample::TrackedWalk() { setenv("PLAYCORE_SAMPLE_WALK", "tracked", 1); }

void ScriptedSample::TearDown() {
  unsetenv("PLAYCORE_SAMPLE_WALK");
  unsetenv("PLAYCORE_SAMPLE_CAMERA");
  unsetenv("PLAYCORE_SAMPLE_INTRO");
  // A test that failed or was skipped before its run may have no registry to shut down. The
  // shutdown comes before the counter is removed and the folder deleted, so the engine ends with
  // both still in place.
  if (GetClassRegistry()) ShutdownEngineCore();
  os::SetInputScriptForTest(nullptr);
  os::SetExitAfterFramesForTest(0);
  os::SetCounterForTest(nullptr, 0);
  std::filesystem::remove_all(m_Data);
}

void FixedClockSample::SetUp() {
  os::SetFrameClockForTest(16);
  ScriptedSample::SetUp();
}

void FixedClockSample::TearDown() {
  // The base class shuts the engine down first, while the fixed clock still holds.
  ScriptedSample::TearDown();
  os::SetFrameClockForTest(0);
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
}

void ScriptedSample::PrepareRun(const char* script, std::uint32_t frames) {
  // The engine's generator starts each run as a fresh program's does, whatever ran before (a
  // test that plays twice, once a device, draws the same numbers in both runs).
  SeedRandom(1);
  os::SetInputScriptForTest(script);
  os::SetExitAfterFramesForTest(frames);
  RegisterAllClasses();
}

std::string SampleCommandLine(const std::filesystem::path& data) {
  return "-Path \"" + data.string() + "/\" " + sample::kLevelOneStateOption;
}

std::string FrontEndCommandLine(const std::filesystem::path& data) { return "-Path \"" + data.string() + "/\""; }

void ScriptedSample::RunGame() {
  const std::string line = m_bFrontEnd ? FrontEndCommandLine(m_Data) : SampleCommandLine(m_Data);
  // A failed assertion leaves only this function, so PlayLogged still reaches EndLoggedRun and
  // releases the captured stderr.
  ASSERT_EQ(WinMain(nullptr, nullptr, line.c_str(), 1), 0);
}

std::string AppDataScript(const char* name) {
  std::ifstream file(std::string(PLAYCORE_APP_TEST_DATA) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void ScriptedSample::BeginLoggedRun(const char* logConfig) {
  os::SetLogConfigForTest(logConfig);
  os::SetFrameClockForTest(16);
  ::testing::internal::CaptureStderr();
}

std::string ScriptedSample::EndLoggedRun() {
  std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  return log;
}

void ExpectLinesInOrder(const std::string& log, std::initializer_list<const char*> lines) {
  std::size_t at = 0;
  for (const char* line : lines) {
    const std::size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " (in this order)\n" << log;
    // Searching on from one character later makes two equal entries need two occurrences. A
    // missing line leaves the position alone, so the later ones are still checked.
    if (found != std::string::npos) at = found + 1;
  }
}

void DevicePicture::Read() { pixels = ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &width, &height); }

::testing::AssertionResult MatchesPicture(const char* golden, const DevicePicture& picture, bool gl) {
  if (picture.pixels.empty()) return ::testing::AssertionFailure() << golden << ": no picture was read";
  return MatchesDeviceGolden(golden, picture.pixels, picture.width, picture.height, gl);
}

void ScreenTrace::Note(std::uint32_t frame, std::uint8_t flowState, std::uint8_t screenShown, std::uint8_t focused,
                       std::int32_t levelShown) {
  // The frame number is not compared: flow states 1, 1, 2 at frames 5, 6, 7 give lines for 5 and 7
  // only.
  if (flowState == flow && screenShown == screen && focused == focus && levelShown == level) return;
  flow = flowState;
  screen = screenShown;
  focus = focused;
  level = levelShown;
  // The longest possible line takes 65 characters and its terminator, so nothing is cut.
  char line[96];
  std::snprintf(line, sizeof line, "frame=%u level=%d flow=%u screen=%u focus=%u\n", frame, level, flow, screen, focus);
  trace += line;
}

std::uint8_t ScreenTrace::FocusOf(CKBase* screenObject) {
  return screenObject != nullptr && screenObject->IsKindOf(CKMenu::kTypeId) ? static_cast<CKMenu*>(screenObject)->m_au8Focus[0] : 255;
}

}  // namespace playcore_test
