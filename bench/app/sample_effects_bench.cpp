// The sample scene with its scene-node effects (glow, smoke, mist, dust,
// glints on water; the clouds and the trail loaded and idle) against the same
// scene without them: level 1 with its scene, geometries and figures, played
// headless on the software device. The frames after the level is entered
// are timed (loading is not); the counter effects_over_plain is the ratio of
// the two runs' frame times, ms_per_frame_* the times themselves.
// SampleSceneFramesPerSecondOnOneCore plays the scene with its effects at
// 800 x 600 with the software device on one thread: frames_per_second.
// SampleResidentMemory plays the whole sample (as the samplegame tool writes
// it: figures, particles, grass, effects) for 3,000 frames on each device and
// reports the process's resident memory at frames 300 and
// 3,000 (rss_mb_300_*, rss_mb_3000_*) and their ratio (rss_growth_*): a
// frame's buffers are reused, so the two stay within a few percent. Beside
// them the bytes the heap hands out at the same frames (heap_mb_300_*,
// heap_mb_3000_*): memory held by the program grows both, memory the
// allocator keeps but no longer hands out grows only the resident count.
// SampleFrameOnBothDevices plays the same whole sample at a frame clock of
// 16 ms a frame and times frames 101-600 (loading and the first frames are
// not timed): the software device at its default drawing threads and at one
// (ms_per_frame_software, ms_per_frame_software_1_thread), the OpenGL device
// (ms_per_frame_gl), and gl_over_software, the ratio of the two devices.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <malloc.h>

#include "bench/app/play_sample.h"
#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "game/flow/zq_game_manager.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/system.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/textures.h"

namespace {

constexpr std::uint32_t kBenchFrames = 90;
constexpr std::uint32_t kEarlyMemoryFrame = 300;
constexpr std::uint32_t kLateMemoryFrame = 3000;

using BenchClock = std::chrono::steady_clock;
BenchClock::time_point g_first{}, g_last{};
std::uint32_t g_updates = 0;
// The update from which frames are timed (the first is 1).
std::uint32_t g_timedFrom = 1;
// Resident bytes and bytes the heap hands out after the update of frames
// kEarlyMemoryFrame and kLateMemoryFrame.
double g_earlyResident = 0.0, g_lateResident = 0.0;
double g_earlyHeap = 0.0, g_lateHeap = 0.0;

// The kernel's own count of the process's resident set ("VmRSS: <n> kB").
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  double kilobytes = 0.0;
  while (status >> key) {
    if (key == "VmRSS:") return (status >> kilobytes) ? kilobytes * 1024.0 : 0.0;
    status.ignore(4096, '\n');
  }
  return 0.0;
}

// Bytes in use in the C heap, its arenas and its own mappings together.
double HeapBytes() {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<double>(heap.uordblks) + static_cast<double>(heap.hblkhd);
}

// Times the game manager's updates: one a frame once the level is entered.
class TimedGame : public CKZqGameManager {
  K_CLASS(TimedGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const BenchClock::time_point now = BenchClock::now();
    if (++g_updates == g_timedFrom) g_first = now;
    g_last = now;
    if (g_updates == kEarlyMemoryFrame) {
      g_earlyResident = ResidentBytes();
      g_earlyHeap = HeapBytes();
    }
    if (g_updates == kLateMemoryFrame) {
      g_lateResident = ResidentBytes();
      g_lateHeap = HeapBytes();
    }
  }
};

bool WriteFile(const std::filesystem::path& path, const kwn::Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  return kwn::WriteFile(path.string(), bytes);
}

bool WriteScene(const std::filesystem::path& folder, bool effects) {
  kwn::GameFile game;
  game.m_u32GameManagerClass = sample::kGameManagerClass;
  sample::AddGameStructure(game);
  if (!WriteFile(folder / "GAME.KWN", game.Build())) return false;
  for (const sample::SampleFile& file : sample::StructureFiles())
    if (!WriteFile(folder / file.m_Path, file.m_Bytes)) return false;
  kwn::LevelFile level = sample::PlainLevel();
  sample::AddSampleScene(level, 1, true, true);
  sample::LevelDrawables drawables;
  if (!sample::AddSampleTextures(level) || !sample::AddSampleFigures(level, &drawables)) return false;
  if (effects && !sample::AddSampleNodeEffects(level, &drawables)) return false;
  return sample::AddSampleGeometries(level, false, &drawables) && WriteFile(folder / "LVL001/LVL01.KWN", level.Build());
}

// Seconds per frame of one run of the scene in the folder; 0 when it failed.
double PlayScene(const std::filesystem::path& folder, std::uint32_t frames = kBenchFrames) {
  g_updates = 0;
  g_earlyResident = g_lateResident = g_earlyHeap = g_lateHeap = 0.0;
  const bool ended = benchapp::PlayLevelOne<TimedGame>(folder, frames, "TimedGame");
  if (!ended || g_updates < g_timedFrom + 1) return 0.0;
  return std::chrono::duration<double>(g_last - g_first).count() / static_cast<double>(g_updates - g_timedFrom);
}

void SampleSceneWithAndWithoutEffects(benchmark::State& state) {
  setenv("PLAYCORE_PLATFORM", "headless", 0);
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "playcore_bench_sample_effects";
  std::filesystem::remove_all(root);
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  if (!WriteScene(root / "effects", true) || !WriteScene(root / "plain", false)) {
    state.SkipWithError("the sample scene could not be written");
    return;
  }
  double effects = 0.0, plain = 0.0;
  std::uint32_t runs = 0;
  for (auto _ : state) {
    effects += PlayScene(root / "effects");
    plain += PlayScene(root / "plain");
    ++runs;
  }
  std::filesystem::remove_all(root);
  if (effects <= 0.0 || plain <= 0.0) {
    state.SkipWithError("a run failed");
    return;
  }
  state.counters["effects_over_plain"] = effects / plain;
  state.counters["ms_per_frame_effects"] = 1000.0 * effects / runs;
  state.counters["ms_per_frame_plain"] = 1000.0 * plain / runs;
}
BENCHMARK(SampleSceneWithAndWithoutEffects)->Iterations(3)->Unit(benchmark::kMillisecond);

void SampleSceneFramesPerSecondOnOneCore(benchmark::State& state) {
  setenv("PLAYCORE_PLATFORM", "headless", 0);
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  d3d9::SetRenderThreads(1);
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "playcore_bench_sample_fps";
  std::filesystem::remove_all(root);
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  if (!WriteScene(root / "scene", true)) {
    d3d9::SetRenderThreads(0);
    state.SkipWithError("the sample scene could not be written");
    return;
  }
  double seconds = 0.0;
  std::uint32_t runs = 0;
  for (auto _ : state) {
    seconds += PlayScene(root / "scene");
    ++runs;
  }
  d3d9::SetRenderThreads(0);
  std::filesystem::remove_all(root);
  if (seconds <= 0.0) {
    state.SkipWithError("a run failed");
    return;
  }
  state.counters["frames_per_second"] = runs / seconds;
}
BENCHMARK(SampleSceneFramesPerSecondOnOneCore)->Iterations(2)->Unit(benchmark::kMillisecond);

// Writes the whole sample, as the samplegame tool writes it, into root/scene.
bool WriteWholeSample(const std::filesystem::path& root) {
  setenv("PLAYCORE_PLATFORM", "headless", 0);
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  const std::string write = std::string(PLAYCORE_SAMPLEGAME) + " \"" + (root / "scene").string() + "\" > /dev/null";
  return std::system(write.c_str()) == 0;
}

void SampleResidentMemory(benchmark::State& state) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "playcore_bench_sample_memory";
  if (!WriteWholeSample(root)) {
    state.SkipWithError("the sample could not be written");
    return;
  }
  struct Device {
    d3d9::DeviceBackend backend;
    const char* name;
  };
  bool ok = true;
  for (auto _ : state) {
    for (const Device device : {Device{d3d9::DeviceBackend::Software, "software"}, Device{d3d9::DeviceBackend::Gl, "gl"}}) {
      d3d9::SetDeviceBackend(device.backend);
      if (PlayScene(root / "scene", kLateMemoryFrame + 1) <= 0.0 || g_earlyResident <= 0.0 || g_lateResident <= 0.0) {
        ok = false;
        continue;
      }
      const std::string name = device.name;
      state.counters["rss_mb_300_" + name] = g_earlyResident / (1024.0 * 1024.0);
      state.counters["rss_mb_3000_" + name] = g_lateResident / (1024.0 * 1024.0);
      state.counters["rss_growth_" + name] = g_lateResident / g_earlyResident;
      state.counters["heap_mb_300_" + name] = g_earlyHeap / (1024.0 * 1024.0);
      state.counters["heap_mb_3000_" + name] = g_lateHeap / (1024.0 * 1024.0);
    }
  }
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  std::filesystem::remove_all(root);
  if (!ok) state.SkipWithError("a run failed or its memory could not be read");
}
BENCHMARK(SampleResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

void SampleFrameOnBothDevices(benchmark::State& state) {
  constexpr std::uint32_t kFirstTimed = 101, kLastTimed = 600;
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "playcore_bench_sample_frame";
  if (!WriteWholeSample(root)) {
    state.SkipWithError("the sample could not be written");
    return;
  }
  struct Run {
    d3d9::DeviceBackend backend;
    int threads;  // 0: the device's default
    const char* name;
  };
  constexpr Run kRuns[] = {{d3d9::DeviceBackend::Software, 0, "software"},
                           {d3d9::DeviceBackend::Software, 1, "software_1_thread"},
                           {d3d9::DeviceBackend::Gl, 0, "gl"}};
  double seconds[std::size(kRuns)] = {};
  std::uint32_t iterations = 0;
  bool ok = true;
  os::SetFrameClockForTest(16);
  g_timedFrom = kFirstTimed;
  for (auto _ : state) {
    for (std::size_t i = 0; i < std::size(kRuns); ++i) {
      d3d9::SetDeviceBackend(kRuns[i].backend);
      d3d9::SetRenderThreads(kRuns[i].threads);
      const double frame = PlayScene(root / "scene", kLastTimed + 1);
      ok = ok && frame > 0.0;
      seconds[i] += frame;
    }
    ++iterations;
  }
  g_timedFrom = 1;
  os::SetFrameClockForTest(0);
  d3d9::SetRenderThreads(0);
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  std::filesystem::remove_all(root);
  if (!ok || iterations == 0) {
    state.SkipWithError("a run failed");
    return;
  }
  for (std::size_t i = 0; i < std::size(kRuns); ++i)
    state.counters[std::string("ms_per_frame_") + kRuns[i].name] = 1000.0 * seconds[i] / iterations;
  state.counters["gl_over_software"] = seconds[2] / seconds[0];
}
BENCHMARK(SampleFrameOnBothDevices)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
