/*
 * Loads clumps on a second thread while the main thread clones, draws and destroys others. One
 * clump is built and written to a memory stream, and the loader thread reads it back 24 times from
 * its own copy of the bytes, pushing each result onto a queue under a mutex. The main loop pops a
 * clump, adopts its frames, syncs, draws and destroys it. The loop ends when the loader is done
 * and the queue is then found empty, and the counts at the end show that no clump was lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/chunk.h"
#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/geometry.h"
#include "gfx/world/light.h"
#include "gfx/world/material.h"
#include "tests/gfx/world/d3d9/world_d3d9_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct LoadWhileDrawingTest : worldd3d9test::WorldD3D9Test {};

// Returns a geometry the caller owns and must destroy. The sphere is computed after the positions
// are written, and the unlock comes last, once triangles and materials are in place.
GfxGeometry* LoadTestQuad(GfxMaterial* material, float z) {
  GfxGeometry* g = GfxGeometryCreate(4, 2, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryLight);
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  const GfxV3d corners[4] = {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}};
  for (int v = 0; v < 4; ++v) {
    target->m_pVerts[v] = corners[v];
    target->m_pNormals[v] = GfxV3d{0, 0, -1};
  }
  GfxMorphTargetCalcBoundingSphere(target);
  GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[0], 0, 1, 2);
  GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[1], 0, 2, 3);
  GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[0], material);
  GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[1], material);
  GfxGeometryUnlock(g);
  return g;
}

// A clump of two atomics (one on a pre-instanced, native geometry) with a
// point light and a camera on a child frame.
GfxClump* LoadTestClump() {
  GfxClump* clump = GfxClumpCreate();
  GfxFrame* root = GfxFrameCreate();
  GfxFrame* child = GfxFrameCreate();
  GfxFrameAddChild(root, child);
  GfxClumpSetFrame(clump, root);
  GfxMaterial* material = GfxMaterialCreate();
  for (int index = 0; index < 2; ++index) {
    GfxGeometry* geometry = LoadTestQuad(material, 5.0f + static_cast<float>(index));
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, geometry, 0);
    // The atomic holds its own reference, so this one can go at once. The material is dropped the
    // same way after the loop, when both geometries refer to it.
    GfxGeometryDestroy(geometry);
    GfxAtomicSetFrame(atomic, index == 0 ? root : child);
    GfxClumpAddAtomic(clump, atomic);
    if (index == 1) EXPECT_EQ(GfxAtomicInstance(atomic), 1);
  }
  GfxMaterialDestroy(material);
  GfxLight* light = GfxLightCreate(kGfxLightPoint);
  GfxLightSetRadius(light, 10.0f);
  GfxLightSetFrame(light, child);
  GfxClumpAddLight(clump, light);
  GfxCamera* camera = GfxCameraCreate();
  GfxCameraSetFrame(camera, child);
  GfxClumpAddCamera(clump, camera);
  return clump;
}

// Returns null when the stream holds no clump chunk or the read fails. The stream is closed either
// way, and the caller owns the clump.
GfxClump* LoadTestRead(Bytes& bytes) {
  GfxStreamMemoryDescriptor source{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
  GfxClump* clump = nullptr;
  if (GfxStreamFindChunk(stream, kGfxChunkClump, nullptr, nullptr) != 0) clump = GfxClumpStreamRead(stream);
  GfxStreamClose(stream, nullptr);
  return clump;
}

void LoadTestDraw(GfxClump* clump) {
  GfxClumpForAllAtomics(clump, [](GfxAtomic* atomic, void*) {
    EXPECT_NE(atomic->m_pfnRender(atomic), nullptr);
    return atomic;
  }, nullptr);
}

// The streaming thread reads clumps (materials, geometries, native buffers,
// atomics, lights, cameras, frames) while the main thread clones, draws and
// destroys others and takes over what was read. Run under ThreadSanitizer.
TEST_F(LoadWhileDrawingTest, ClumpsLoadOnAWorkerWhileTheMainThreadDraws) {
  GfxClump* source = LoadTestClump();
  Bytes bytes;
  {
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
    ASSERT_NE(GfxClumpStreamWrite(source, stream), nullptr);
    GfxStreamMemoryDescriptor out{};
    GfxStreamClose(stream, &out);
    const auto* start = static_cast<const std::uint8_t*>(out.m_pStart);
    // Closing the stream handed its buffer to the test, which copies the bytes and then frees it.
    bytes.assign(start, start + out.m_u32Length);
    GfxFree(out.m_pStart);
  }

  constexpr int kLoads = 24;
  std::mutex handoverLock;
  std::deque<GfxClump*> loaded;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread loader([&] {
    // The setting belongs to the calling thread: it is on before the first read and goes off after
    // the last, so frames made here stay off the shared dirty list until the main thread adopts
    // them.
    GfxFrameSetThreadDeferDirtyList(true);
    Bytes mine = bytes;  // each thread reads its own copy
    for (int index = 0; index < kLoads; ++index) {
      // The read runs without the lock, which covers just the push. Holding it here would make the
      // main thread wait and remove the overlap under test.
      GfxClump* clump = LoadTestRead(mine);
      if (clump == nullptr) {
        ++failures;
        continue;
      }
      const std::lock_guard<std::mutex> lock(handoverLock);
      loaded.push_back(clump);
    }
    GfxFrameSetThreadDeferDirtyList(false);
    // Set after the last push, so whoever sees it true knows the queue can no longer grow.
    done = true;
  });

  int adopted = 0;
  for (;;) {
    GfxClump* copy = GfxClumpClone(source);
    ASSERT_NE(copy, nullptr);
    GfxFrameSyncDirtyList();
    LoadTestDraw(copy);
    GfxClumpDestroy(copy);
    GfxClump* taken = nullptr;
    {
      const std::lock_guard<std::mutex> lock(handoverLock);
      if (!loaded.empty()) {
        taken = loaded.front();
        loaded.pop_front();
      }
    }
    if (taken != nullptr) {
      // A loaded hierarchy must be adopted before the sync, or its deferred frames would be missed
      // and drawn out of date.
      GfxFrameAdoptHierarchy(GfxClumpGetFrame(taken));
      GfxFrameSyncDirtyList();
      LoadTestDraw(taken);
      GfxClumpDestroy(taken);
      ++adopted;
      // Goes back without looking at done, as more clumps may be waiting.
      continue;
    }
    // The flag is read before the queue. In the other order a clump pushed between the two checks
    // would be left behind.
    if (done) {
      const std::lock_guard<std::mutex> lock(handoverLock);
      if (loaded.empty()) break;
    }
    std::this_thread::yield();
  }
  // The join comes before the counts are read and before the locals the loader captured by
  // reference go away.
  loader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(adopted, kLoads);
  GfxClumpDestroy(source);
}

}  // namespace
