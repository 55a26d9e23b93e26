// Mesh building and geometry reading.
//
// Strips against lists: the same grid meshes (two materials, 100 x 100 quads
// each) built as triangle strips by the default stripper and as reordered
// triangle lists; the counter gives how many times longer stripping takes.
//
// Reading: 200 geometries of 2,048 triangles (about 400,000 triangles, with
// normals, one texture set and their bin-mesh headers) read from one memory
// stream, against copying the same bytes; the counter gives the reader's
// cost in copies.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/engine.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"

namespace {

// An engine on the stand-in device with the world layer attached.
struct BenchEngine {
  BenchEngine() {
    GfxEngineSetDeviceDriver(nullptr);
    void* window = nullptr;
    // The steps run in this order and stop at the first failure, with the world layer attached
    // between initialising and opening. The destructor undoes however many steps succeeded.
    m_bOk = GfxEngineInit(nullptr, 0, 4096) != 0 && GfxWorldPluginAttach() != 0 && GfxEngineOpen(&window) != 0 &&
            GfxEngineStart() != 0;
  }
  ~BenchEngine() {
    // Separate tests and not an else chain: each step down brings the engine to the state the next
    // test looks for. If opening failed, only the last one applies.
    if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
    if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
    if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
  }
  bool m_bOk = false;
};

// Records of a side x side quad grid per material, materials alternating by row.
std::vector<GfxMeshBuildTriangle> GridRecords(int side, GfxMaterial* const* materials) {
  std::vector<GfxMeshBuildTriangle> records;
  // A row of quads has one more vertex than quads: 101 for a side of 100.
  const int stride = side + 1;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // Indices wrap at 16 bits. For a side of 100 the highest is 100 * 101 + 100 = 10,200; 255 is
      // the largest side that does not wrap.
      const auto at = [stride](int px, int py) { return static_cast<std::uint16_t>((py * stride + px) & 0xFFFF); };
      // Both triangles share the diagonal from (x + 1, y) to (x, y + 1) and wind the same way. The
      // first quad of a side of 100 gives 0, 1, 101 and 1, 102, 101.
      const std::uint16_t quads[2][3] = {{at(x, y), at(x + 1, y), at(x, y + 1)},
                                         {at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)}};
      for (const auto& q : quads) {
        GfxMeshBuildTriangle record{};
        // q is a reference to an array of three indices, so sizeof gives the 6 bytes of the array
        // and not the size of a pointer.
        std::memcpy(record.m_u16Vertices, q, sizeof(q));
        // Splits the grid into two halves: for a side of 100, rows 0 to 49 give material 0 and
        // rows 50 to 99 material 1. Each material thus covers one connected area.
        const int m = (y * 2) / side;
        record.m_pMaterial = materials[m];
        record.m_u16MaterialIndex = static_cast<std::uint16_t>(m);
        records.push_back(record);
      }
    }
  }
  return records;
}

// Makes a new builder for each build. The callers hand it straight to GfxMeshBuild and keep no
// pointer to it.
GfxMeshBuilder* BuilderOf(const std::vector<GfxMeshBuildTriangle>& records) {
  // The capacity is the number of records, so the copy below fits exactly.
  GfxMeshBuilder* builder = GfxMeshBuilderCreate(static_cast<std::int32_t>(records.size()));
  std::memcpy(builder->m_pTriangles, records.data(), sizeof(GfxMeshBuildTriangle) * records.size());
  // The triangles are copied straight into the builder's array, so the count has to be set by
  // hand.
  builder->m_i32NumTriangles = static_cast<std::int32_t>(records.size());
  return builder;
}

void BM_StripsAgainstLists(benchmark::State& state) {
  BenchEngine engine;
  if (!engine.m_bOk) {
    state.SkipWithError("no engine");
    return;
  }
  GfxMaterial* materials[2] = {GfxMaterialCreate(), GfxMaterialCreate()};
  // 100 x 100 quads of two triangles: 20,000 records, half of them for each material. They are
  // made once and copied for each build.
  const std::vector<GfxMeshBuildTriangle> records = GridRecords(100, materials);
  double strips = 0.0, lists = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The span includes making and filling the builder, as does the list's. That equal share draws
    // the ratio towards 1: builds of 9 and 2 ms with 1 ms of copying each would show 10 / 3.
    GfxMeshHeader* stripped = GfxMeshBuild(BuilderOf(records), kGfxMeshStrips);
    const auto middle = std::chrono::steady_clock::now();
    GfxMeshHeader* listed = GfxMeshBuild(BuilderOf(records), 0);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(stripped);
    benchmark::DoNotOptimize(listed);
    strips += std::chrono::duration<double>(middle - start).count();
    lists += std::chrono::duration<double>(end - middle).count();
    // Both headers are destroyed after the last time stamp, so freeing them counts in neither sum.
    GfxMeshHeaderDestroy(stripped);
    GfxMeshHeaderDestroy(listed);
  }
  state.counters["triangles"] = static_cast<double>(records.size());
  state.counters["strip_builds_per_s"] = static_cast<double>(state.iterations()) / strips;
  state.counters["list_builds_per_s"] = static_cast<double>(state.iterations()) / lists;
  state.counters["strip_over_list_time"] = strips / lists;
  // The records and meshes refer to these materials, so they are destroyed only after the last
  // build.
  for (GfxMaterial* material : materials) GfxMaterialDestroy(material);
}
BENCHMARK(BM_StripsAgainstLists)->Unit(benchmark::kMillisecond);

// Returns a geometry the caller must destroy: 33 x 33 = 1,089 vertices and 2 * 32 * 32 = 2,048
// triangles, all of one material.
GfxGeometry* BenchGridGeometry(GfxMaterial* material) {
  constexpr int kSide = 32;
  constexpr int kVertices = (kSide + 1) * (kSide + 1);
  GfxGeometry* g = GfxGeometryCreate(kVertices, 2 * kSide * kSide,
                                     kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryTextured |
                                         kGfxGeometryLight);
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  for (int v = 0; v < kVertices; ++v) {
    // Splits the index into column and row; the division is an integer one, so vertex 34 is at x =
    // 1, y = 1.
    const float x = static_cast<float>(v % (kSide + 1)), y = static_cast<float>(v / (kSide + 1));
    target->m_pVerts[v] = GfxV3d{x, y, 0.0f};
    target->m_pNormals[v] = GfxV3d{0.0f, 0.0f, -1.0f};
    // Runs from 0 to 1 inclusive, since the last column and row are at kSide.
    g->m_pTexCoords[0][v] = GfxTexCoords{x / kSide, y / kSide};
  }
  int t = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const auto at = [](int px, int py) { return static_cast<std::uint16_t>(py * (kSide + 1) + px); };
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], at(x, y), at(x + 1, y), at(x, y + 1));
      // Only the second call of each pair advances t, so both set up the same triangle.
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], at(x + 1, y), at(x + 1, y + 1), at(x, y + 1));
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
    }
  }
  GfxMorphTargetCalcBoundingSphere(target);
  GfxGeometryUnlock(g);
  return g;
}

// Writes the stream once before the timing, then in each iteration reads it all back and copies
// the same bytes. Creating the geometries is part of the reading time; destroying them is not.
void BM_ReadGeometriesAgainstCopying(benchmark::State& state) {
  BenchEngine engine;
  if (!engine.m_bOk) {
    state.SkipWithError("no engine");
    return;
  }
  constexpr int kGeometries = 200;
  GfxMaterial* material = GfxMaterialCreate();
  GfxGeometry* source = BenchGridGeometry(material);
  std::vector<std::uint8_t> bytes;
  {
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
    // The same geometry is written each time, giving 200 chunks one after another that are read as
    // separate geometries.
    for (int i = 0; i < kGeometries; ++i) GfxGeometryStreamWrite(source, stream);
    GfxStreamMemoryDescriptor out{};
    // Closing a written memory stream hands its buffer over in the descriptor. The bytes are
    // copied out first, and then the buffer is freed here.
    GfxStreamClose(stream, &out);
    const auto* start = static_cast<const std::uint8_t*>(out.m_pStart);
    bytes.assign(start, start + out.m_u32Length);
    GfxFree(out.m_pStart);
  }
  // Taken while the source still exists: 200 * 2,048 = 409,600 triangles.
  const std::int64_t triangles = static_cast<std::int64_t>(kGeometries) * source->m_i32NumTriangles;
  GfxGeometryDestroy(source);
  GfxMaterialDestroy(material);
  // Allocated and filled before the loop, so the timed copy includes neither the allocation nor
  // the first touch of the memory.
  std::vector<std::uint8_t> copy(bytes.size());
  std::vector<GfxGeometry*> read(kGeometries);
  double reading = 0.0, copying = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A new descriptor and stream for each iteration, so reading starts again at the first byte.
    // The stream reads from the vector, which must not change size while it is open.
    GfxStreamMemoryDescriptor memory{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
    for (int i = 0; i < kGeometries; ++i) {
      // The search has to leave the stream at a geometry chunk before the read. A chunk that is
      // not found is stored as null, so a stale pointer from the last iteration cannot remain in
      // the slot.
      read[i] = GfxStreamFindChunk(stream, kGfxChunkGeometry, nullptr, nullptr) != 0 ? GfxGeometryStreamRead(stream)
                                                                                      : nullptr;
    }
    GfxStreamClose(stream, nullptr);
    const auto middle = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    reading += std::chrono::duration<double>(middle - start).count();
    copying += std::chrono::duration<double>(end - middle).count();
    // Checked and freed after the last time stamp, and before the next iteration overwrites the
    // pointers.
    for (GfxGeometry* geometry : read) {
      if (geometry == nullptr) {
        state.SkipWithError("a geometry did not read");
        return;
      }
      GfxGeometryDestroy(geometry);
    }
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["megabytes"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["read_over_copy_time"] = reading / copying;
  // Megabytes of 1,000,000 bytes: the stream's size times the iterations, over the seconds spent
  // reading. 50 MB read 10 times in 2 seconds gives 250.
  state.counters["read_mb_per_s"] = static_cast<double>(bytes.size()) * static_cast<double>(state.iterations()) / 1e6 / reading;
}
BENCHMARK(BM_ReadGeometriesAgainstCopying)->Unit(benchmark::kMillisecond);

}  // namespace
