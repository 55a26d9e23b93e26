// Loading a generated level of 60,000 objects (two classes that reference each
// other) from disk, against reading the same file's bytes into memory. Every
// iteration imports the level, unloads it (not timed) and reads the file, so
// both sides meet the same machine. The reported time is the level import's
// (manual timing); the counters are import time / plain read time, "ratio" on
// the wall clock and "ratio_cpu" on the thread's CPU clock (bench/ratio.h).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/core_classes.h"
#include "core/objects/core_manager.h"
#include "core/io/file_manager.h"
#include "core/io/loading_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "tests/support/kwn_writer.h"

namespace {

// Record: u32 value and one reference.
class BenchNode : public CKObject {
  K_CLASS(BenchNode, CKObject, kFamilyLogic, 150)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override {
    (void)mode;
    stream->ReadValue(&m_u32Value);
    stream->ReadObjectRef(&m_pLink);
    return 1;
  }
  std::uint32_t m_u32Value = 0;
  CKBase* m_pLink = nullptr;
};

class BenchLeaf : public CKObject {
  K_CLASS(BenchLeaf, CKObject, kFamilyHook, 7)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override {
    (void)mode;
    stream->ReadValue(&m_u32Value);
    stream->ReadObjectRef(&m_pLink);
    return 1;
  }
  std::uint32_t m_u32Value = 0;
  CKBase* m_pLink = nullptr;
};

constexpr std::uint16_t kPerClass = 30000;

struct Setup {
  CKLoadingManager* m_pLoader = nullptr;
  std::filesystem::path m_File;
  std::size_t m_Bytes = 0;
};

const Setup& TheSetup() {
  static const Setup setup = [] {
    Setup s;
    InitEngineOnce();
    RegisterCoreClasses();
    RegisterClass<BenchNode>(1, "BenchNode");
    RegisterClass<BenchLeaf>(1, "BenchLeaf");
    g_App.pCoreManager->InitTable();
    s.m_pLoader = CreateObjectAs<CKLoadingManager>();
    g_pYellowPages->m_pLoadingManager = s.m_pLoader;
    g_pYellowPages->m_pReferenceReader = s.m_pLoader;

    kwn::LevelFile level;
    std::vector<kwn::Bytes> nodes, leaves;
    for (std::uint32_t i = 0; i < kPerClass; ++i) {
      nodes.push_back(kwn::KwnBytes().U32(i).Ref(MakeKwnObjectRef(kFamilyHook, 7, i)).Take());
      leaves.push_back(kwn::KwnBytes().U32(i).Ref(MakeKwnObjectRef(kFamilyLogic, 150, (i + 1) % kPerClass)).Take());
    }
    level.Class(kFamilyLogic, 150) = kwn::Created(kPerClass, kPerClass, std::move(nodes));
    level.Class(kFamilyHook, 7) = kwn::Created(kPerClass, kPerClass, std::move(leaves));
    const kwn::Bytes bytes = level.Build();
    s.m_Bytes = bytes.size();
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "playcore_loader_bench";
    std::filesystem::create_directories(root / "LVL001");
    s.m_File = root / "LVL001" / "LVL01.KWN";
    kwn::WriteFile(s.m_File.string(), bytes);
    g_App.pFileManager->SetDataRoot((root.string() + "/").c_str());
    return s;
  }();
  return setup;
}

std::size_t ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>* into) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  const std::size_t got = std::fread(into->data(), 1, into->size(), file);
  std::fclose(file);
  return got;
}

void BM_ImportLevel(benchmark::State& state) {
  const Setup& setup = TheSetup();
  std::vector<std::uint8_t> buffer(setup.m_Bytes);
  benchratio::PairSpent spent;
  for (auto _ : state) {
    std::int32_t result = 0;
    const double seconds = spent.measured.Time([&] { result = setup.m_pLoader->ImportKLevel(1); });
    if (result != 1) return state.SkipWithError("the generated level did not load");
    setup.m_pLoader->UnloadLevel();
    spent.floor.Time([&] { benchmark::DoNotOptimize(ReadWholeFile(setup.m_File, &buffer)); });
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kPerClass);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(setup.m_Bytes));
  state.counters["objects"] = 2.0 * kPerClass;
  benchratio::SetRatioCounters(state, "ratio", spent);
}
BENCHMARK(BM_ImportLevel)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
