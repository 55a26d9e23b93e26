// Reading a large texture dictionary of native textures through the
// Direct3D 9 driver on the software device: 200 textures of 128x128 in
// A8R8G8B8 with full mip chains (about 17 MB). The reported time is one
// dictionary read (manual timing, textures destroyed outside it); the counter
// "ratio" is that time over one memcpy of the same bytes, so it says how far
// reading is from a plain copy.
//
// The engine is opened on the driver for the benchmark and shut down after it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/engine.h"
#include "gfx/core/memory.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "platform/os/window.h"

namespace {

using TexDictClock = std::chrono::steady_clock;

// At 4 bytes a pixel one 128x128 texture takes 65,536 bytes, and its mip chain down to 1x1 brings
// that to 87,380, so 200 of them make 17,476,000 bytes of pixels.
constexpr int kTexDictTextures = 200;
constexpr int kTexDictEdge = 128;
constexpr char kTexDictWindowClass[] = "TexDictBench";

os::LRESULT TexDictWindowProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam) {
  return os::DefWindowProc(window, message, wparam, lparam);
}

// The engine on the Direct3D 9 driver for the life of one benchmark.
class TexDictEngine {
 public:
  TexDictEngine() {
    // The last argument 0 keeps a value already set in the environment, so another platform can be
    // chosen from outside.
    setenv("PLAYCORE_PLATFORM", "headless", 0);
    os::SetLogLevelForTest(os::LogLevel::Error);
    os::RegisterWindowClass(kTexDictWindowClass, TexDictWindowProc);
    m_Window = os::CreateWindow(kTexDictWindowClass, "texdict", 0, 0, 0, 64, 64);
    void* window = m_Window;
    // The && chain stops at the first step that fails. The engine then stays in whatever state it
    // reached, and the destructor unwinds from there.
    m_bOk = m_Window != nullptr && GfxEngineSetDeviceDriver(GfxD3D9DeviceDriver()) != 0 &&
            GfxEngineInit(nullptr, 0, 4096) != 0 && GfxEngineOpen(&window) != 0 && GfxEngineStart() != 0;
  }
  // Separate ifs, not else-ifs: the state is read again after each step, so a started engine
  // passes through stop, close and term, while one that was only initialised goes straight to
  // term. The window goes last because the engine was opened on it.
  ~TexDictEngine() {
    if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
    if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
    if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
    GfxEngineSetDeviceDriver(nullptr);
    if (m_Window) os::DestroyWindow(m_Window);
    os::UnregisterWindowClass(kTexDictWindowClass);
  }
  bool Ok() const { return m_bOk; }

 private:
  os::WindowHandle m_Window = nullptr;
  bool m_bOk = false;
};

// The dictionary chunk's payload (past its header), written by the driver.
std::vector<std::uint8_t> TexDictMakeChunk() {
  GfxTexDictionary* dictionary = GfxTexDictionaryCreate();
  // A fixed seed gives the same pixels, and so the same chunk, on every run.
  std::uint32_t state = 1;
  for (int t = 0; t < kTexDictTextures; ++t) {
    GfxRaster* raster = GfxRasterCreate(kTexDictEdge, kTexDictEdge, 0,
                                        GfxRasterTypeTexture | GfxRasterFormatMipmap | GfxRasterFormat8888);
    if (raster == nullptr) break;
    const std::int32_t levels = GfxRasterGetNumLevels(raster);
    for (std::int32_t level = 0; level < levels; ++level) {
      std::uint8_t* pixels = GfxRasterLock(raster, static_cast<std::uint8_t>(level), kGfxRasterLockWrite);
      // Stride times height rather than width, so any padding at the row ends is filled too.
      const std::size_t bytes = static_cast<std::size_t>(raster->m_i32Stride) * raster->m_i32Height;
      for (std::size_t i = 0; pixels != nullptr && i < bytes; ++i) {
        // A linear congruential step that relies on unsigned wrap-around. Bits 16 to 23 are taken
        // because the low bits of such a generator repeat quickly. From seed 1 the first state is
        // 2,745,024, which gives the byte 41.
        state = state * 214013u + 2531011u;
        pixels[i] = static_cast<std::uint8_t>(state >> 16);
      }
      GfxRasterUnlock(raster);
    }
    GfxTexture* texture = GfxTextureCreate(raster);
    char name[32];
    std::snprintf(name, sizeof name, "tex%03d", t);
    GfxTextureSetName(texture, name);
    GfxTexDictionaryAddTexture(dictionary, texture);
  }
  std::vector<std::uint8_t> payload;
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  const bool written = GfxTexDictionaryStreamWrite(dictionary, stream) != nullptr;
  GfxStreamMemoryDescriptor memory{};
  // Closing the write stream fills in the descriptor with the buffer's start and length; this
  // function then has to free that buffer.
  GfxStreamClose(stream, &memory);
  // The 12 bytes skipped are the chunk header. A failed write or a chunk with nothing after its
  // header leaves the payload empty, which the caller reports as an error.
  if (written && memory.m_u32Length > 12) {
    const auto* start = static_cast<const std::uint8_t*>(memory.m_pStart);
    payload.assign(start + 12, start + memory.m_u32Length);
  }
  GfxFree(memory.m_pStart);
  GfxTexDictionaryDestroy(dictionary);
  return payload;
}

// Takes the fastest of eight copies, so a first pass slowed by cold memory does not count. The
// target must already be at least as large as the source.
double TexDictCopySeconds(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& target) {
  double best = 1e30;
  for (int i = 0; i < 8; ++i) {
    const auto start = TexDictClock::now();
    std::memcpy(target.data(), source.data(), source.size());
    // Nothing reads the target afterwards; these two calls keep the compiler from dropping the
    // copy.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(TexDictClock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return best;
}

void BM_TexDictionaryRead(benchmark::State& state) {
  TexDictEngine engine;
  if (!engine.Ok()) return state.SkipWithError("the engine did not start on the Direct3D 9 driver");
  std::vector<std::uint8_t> chunk = TexDictMakeChunk();
  if (chunk.empty()) return state.SkipWithError("the dictionary could not be written");
  std::vector<std::uint8_t> copy(chunk.size());
  const double copySeconds = TexDictCopySeconds(chunk, copy);

  double readSeconds = 0;
  for (auto _ : state) {
    // Built afresh on each pass, so every read starts at the beginning of the same bytes.
    GfxStreamMemoryDescriptor memory{chunk.data(), static_cast<std::uint32_t>(chunk.size())};
    const auto start = TexDictClock::now();
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
    GfxTexDictionary* dictionary = GfxTexDictionaryStreamRead(stream);
    GfxStreamClose(stream, nullptr);
    const double seconds = std::chrono::duration<double>(TexDictClock::now() - start).count();
    state.SetIterationTime(seconds);
    readSeconds += seconds;
    // Checked after the clock has stopped, so the test adds nothing to the measured time.
    if (dictionary == nullptr) return state.SkipWithError("the dictionary did not read back");
    // Freed on each pass, outside the timed span, so dictionaries do not pile up over the
    // iterations.
    GfxTexDictionaryDestroy(dictionary);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk.size()));
  state.counters["bytes"] = static_cast<double>(chunk.size());
  // Mean read time over the best copy time: reads averaging 30 ms against a 2 ms copy give 15. The
  // test avoids dividing by zero.
  if (state.iterations() > 0 && copySeconds > 0)
    state.counters["ratio"] = readSeconds / static_cast<double>(state.iterations()) / copySeconds;
}
BENCHMARK(BM_TexDictionaryRead)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
