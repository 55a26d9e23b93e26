// Level 1's intro against the level's walk after it: the whole sample, as
// the samplegame tool writes it, played headless at a frame clock of 16 ms a
// frame on each device. The frames in which the intro scene runs until its
// stop (the path camera's flight, the picture's fade, the cinema bars, the
// spinning cube's walks; not the bars' slide out after the stop) are the
// intro's; the kWalkFrames frames that follow are the walk's. A frame's time
// is the wall time from the end of one game update to the end of the next
// (the frame drawn between them included), and beside it the game thread's
// own CPU time over the same span. Counters per device: intro_ms_mean_*,
// intro_ms_p95_*, walk_ms_mean_*, walk_ms_p95_* (wall), intro_cpu_ms_mean_*
// and walk_cpu_ms_mean_* (the game thread's CPU), intro_all_cpu_ms_mean_* and
// walk_all_cpu_ms_mean_* (the whole process's CPU: the drawing threads' too,
// the figure that moves least with the machine's load), intro_frames_* (how many
// frames the intro ran) and intro_over_walk_*, the ratio of the two means of
// wall time. The devices alternate within each iteration, so both see the
// same load.
//
// Expected: the cinematic machinery itself (blocs, path camera, bars,
// picture) costs little; the intro's flight looks over sector 0's grass
// field, smoke and mist, which the walk's camera never shows, so its frames
// draw much more than the walk's (see docs/cinematic.md, "Cost of the
// intro"). The goal of the intro within 1.2x of the walk is not met.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/app/play_sample.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/system.h"
#include "tools/samplegame/structure.h"

namespace {

constexpr std::uint32_t kWalkFrames = 200;
// Frames played: the intro ends about 4 s (250 frames) into the level.
constexpr std::uint32_t kRunFrames = 600;

using WallClock = std::chrono::steady_clock;

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// One frame: wall, game-thread CPU and whole-process CPU seconds (the
// drawing threads' with the game thread's), and whether the intro ran in its update.
struct Frame {
  double wall = 0.0, cpu = 0.0, processCpu = 0.0;
  bool intro = false;
};
std::vector<Frame> g_frames;
WallClock::time_point g_lastWall{};
double g_lastCpu = 0.0, g_lastProcessCpu = 0.0;
bool g_started = false;

// The scene runs and has not been stopped (a stop marks it played; its bars then slide out).
bool IntroRunning() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvCinematic : nullptr;
  if (service == nullptr || !service->IsKindOf(CKSrvCinematic::kTypeId)) return false;
  for (const CKCinematicScene* scene : static_cast<CKSrvCinematic*>(service)->GetScenes())
    if (scene != nullptr && scene->IsRunning() && (scene->m_u16Flags & CKCinematicScene::kPlayed) == 0) return true;
  return false;
}

class IntroTimedGame : public CKZqGameManager {
  K_CLASS(IntroTimedGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const WallClock::time_point wall = WallClock::now();
    const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID), processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    if (g_started)
      g_frames.push_back(Frame{std::chrono::duration<double>(wall - g_lastWall).count(), cpu - g_lastCpu,
                               processCpu - g_lastProcessCpu, IntroRunning()});
    g_started = true;
    g_lastWall = wall;
    g_lastCpu = cpu;
    g_lastProcessCpu = processCpu;
  }
};

bool PlaySample(const std::filesystem::path& folder) {
  g_frames.clear();
  g_frames.reserve(kRunFrames);
  g_started = false;
  return benchapp::PlayLevelOne<IntroTimedGame>(folder, kRunFrames, "IntroTimedGame");
}

struct Figures {
  double mean = 0.0, p95 = 0.0, cpuMean = 0.0, processCpuMean = 0.0;
};

Figures Summarise(const std::vector<Frame>& frames) {
  Figures figures;
  if (frames.empty()) return figures;
  std::vector<double> walls;
  for (const Frame& frame : frames) {
    figures.mean += frame.wall;
    figures.cpuMean += frame.cpu;
    figures.processCpuMean += frame.processCpu;
    walls.push_back(frame.wall);
  }
  figures.mean /= static_cast<double>(frames.size());
  figures.cpuMean /= static_cast<double>(frames.size());
  figures.processCpuMean /= static_cast<double>(frames.size());
  std::sort(walls.begin(), walls.end());
  figures.p95 = walls[std::min(walls.size() - 1, (walls.size() * 95) / 100)];
  return figures;
}

void SampleIntroAgainstWalk(benchmark::State& state) {
  setenv("PLAYCORE_PLATFORM", "headless", 0);
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "playcore_bench_sample_intro";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  const std::string write = std::string(PLAYCORE_SAMPLEGAME) + " \"" + (root / "scene").string() + "\" > /dev/null";
  if (std::system(write.c_str()) != 0) {
    state.SkipWithError("the sample could not be written");
    return;
  }
  struct Device {
    d3d9::DeviceBackend backend;
    const char* name;
  };
  constexpr Device kDevices[] = {{d3d9::DeviceBackend::Software, "software"}, {d3d9::DeviceBackend::Gl, "gl"}};
  // Each device's intro and walk frames over all iterations (the runs alternate devices).
  std::vector<Frame> intro[std::size(kDevices)], walk[std::size(kDevices)];
  bool ok = true;
  os::SetFrameClockForTest(16);
  for (auto _ : state) {
    for (std::size_t d = 0; d < std::size(kDevices); ++d) {
      d3d9::SetDeviceBackend(kDevices[d].backend);
      if (!PlaySample(root / "scene")) {
        ok = false;
        continue;
      }
      // The intro's frames, then the walk: the frames after its last one.
      std::size_t last = 0;
      for (std::size_t i = 0; i < g_frames.size(); ++i)
        if (g_frames[i].intro) {
          intro[d].push_back(g_frames[i]);
          last = i + 1;
        }
      if (last == 0 || last + kWalkFrames > g_frames.size()) {
        ok = false;
        continue;
      }
      walk[d].insert(walk[d].end(), g_frames.begin() + static_cast<std::ptrdiff_t>(last),
                     g_frames.begin() + static_cast<std::ptrdiff_t>(last + kWalkFrames));
    }
  }
  os::SetFrameClockForTest(0);
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  std::filesystem::remove_all(root);
  if (!ok) {
    state.SkipWithError("a run failed, or its intro did not run and end");
    return;
  }
  const double runs = static_cast<double>(state.iterations());
  for (std::size_t d = 0; d < std::size(kDevices); ++d) {
    const Figures in = Summarise(intro[d]), after = Summarise(walk[d]);
    const std::string name = kDevices[d].name;
    state.counters["intro_frames_" + name] = static_cast<double>(intro[d].size()) / runs;
    state.counters["intro_ms_mean_" + name] = 1000.0 * in.mean;
    state.counters["intro_ms_p95_" + name] = 1000.0 * in.p95;
    state.counters["intro_cpu_ms_mean_" + name] = 1000.0 * in.cpuMean;
    state.counters["walk_ms_mean_" + name] = 1000.0 * after.mean;
    state.counters["walk_ms_p95_" + name] = 1000.0 * after.p95;
    state.counters["walk_cpu_ms_mean_" + name] = 1000.0 * after.cpuMean;
    state.counters["intro_all_cpu_ms_mean_" + name] = 1000.0 * in.processCpuMean;
    state.counters["walk_all_cpu_ms_mean_" + name] = 1000.0 * after.processCpuMean;
    state.counters["intro_over_walk_" + name] = after.mean > 0.0 ? in.mean / after.mean : 0.0;
  }
}
BENCHMARK(SampleIntroAgainstWalk)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
