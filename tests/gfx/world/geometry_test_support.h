#pragma once
// A started engine on the stand-in device for the world-layer object tests,
// with counting memory functions so every test can check that the objects it
// made gave all their memory back. Free-list entries come straight from the
// heap, so every object is one counted block.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/standin_device.h"
#include "gfx/core/stream.h"
#include "gfx/world/light.h"
#include "gfx/world/mesh.h"

namespace worldtest {

using Bytes = std::vector<std::uint8_t>;

inline std::int32_t& LiveBlocks() {
  static std::int32_t live = 0;
  return live;
}

// The largest block asked for since the last reset: a reader of corrupt bytes
// must not allocate for a count the bytes cannot hold.
inline std::size_t& LargestBlock() {
  static std::size_t largest = 0;
  return largest;
}
inline void NoteBlock(std::size_t size) {
  if (size > LargestBlock()) LargestBlock() = size;
}

inline void* WorldAlloc(std::size_t size, std::uint32_t) {
  NoteBlock(size);
  void* memory = std::malloc(size);
  if (memory != nullptr) ++LiveBlocks();
  return memory;
}
inline void WorldFree(void* memory) {
  if (memory != nullptr) --LiveBlocks();
  std::free(memory);
}
inline void* WorldRealloc(void* memory, std::size_t size, std::uint32_t) {
  NoteBlock(size);
  void* grown = std::realloc(memory, size);
  if (grown != nullptr && memory == nullptr) ++LiveBlocks();
  return grown;
}
inline void* WorldCalloc(std::size_t count, std::size_t size, std::uint32_t) {
  NoteBlock(count * size);
  void* memory = std::calloc(count, size);
  if (memory != nullptr) ++LiveBlocks();
  return memory;
}

inline GfxError TakeWorldError() {
  GfxError error{};
  GfxErrorGet(&error);
  return error;
}

struct WorldFixture : ::testing::Test {
  void SetUp() override {
    GfxStandInDeviceReset();
    GfxEngineSetDeviceDriver(nullptr);
    const GfxMemoryFunctions functions{WorldAlloc, WorldFree, WorldRealloc, WorldCalloc};
    ASSERT_EQ(GfxEngineInit(&functions, kGfxEngineInitNoPooling, 4096), 1);
    // Plugins register between init and open.
    ASSERT_EQ(GfxGeometryBinMeshPluginAttach(), 1);
    ASSERT_EQ(GfxLightModuleAttach(), 1);
    ASSERT_TRUE(AttachPlugins());
    ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    m_i32LiveAtStart = LiveBlocks();
    TakeWorldError();
  }
  // The plugins a fixture needs beyond the bin-mesh extension; false when one fails.
  virtual bool AttachPlugins() { return true; }
  void TearDown() override {
    EXPECT_EQ(LiveBlocks(), m_i32LiveAtStart) << "every object made by the test was freed";
    GfxEngineStop();
    GfxEngineClose();
    GfxEngineTerm();
    GfxStandInDeviceReset();
  }
  int m_iWindow = 1;
  std::int32_t m_i32LiveAtStart = 0;
};

inline void PutU32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint32_t GetU32(const Bytes& in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) | (static_cast<std::uint32_t>(in[at + 1]) << 8) |
         (static_cast<std::uint32_t>(in[at + 2]) << 16) | (static_cast<std::uint32_t>(in[at + 3]) << 24);
}

inline void PutHeader(Bytes& out, std::uint32_t type, std::uint32_t size) {
  PutU32(out, type);
  PutU32(out, size);
  PutU32(out, GfxChunkStampEncode(kGfxChunkLibraryVersion, kGfxChunkLibraryBuild));
}

inline GfxStream* OpenWorldWrite() { return GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr); }

inline Bytes CloseWorldWrite(GfxStream* stream) {
  GfxStreamMemoryDescriptor out{};
  GfxStreamClose(stream, &out);
  const auto* start = static_cast<const std::uint8_t*>(out.m_pStart);
  Bytes written(start, start + out.m_u32Length);
  GfxFree(out.m_pStart);
  return written;
}

// A read stream past the chunk header of the given type (which it checks).
inline GfxStream* OpenWorldChunk(Bytes& bytes, std::uint32_t type) {
  GfxStreamMemoryDescriptor source{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
  if (stream != nullptr && GfxStreamFindChunk(stream, type, nullptr, nullptr) == 0) {
    GfxStreamClose(stream, nullptr);
    return nullptr;
  }
  return stream;
}

}  // namespace worldtest
