#pragma once
// Entries a block and blocks made at open for the world layer's object pools,
// read when each module opens. Kept beside the registries so that a game can
// size its pools before the engine opens.

#include <cstdint>

struct GfxFreeList;

struct GfxWorldBlockCount {
  std::int32_t m_i32EntriesPerBlock;
  std::int32_t m_i32PreallocatedBlocks;
};

enum GfxWorldPool : std::int32_t {
  kGfxWorldPoolMaterials = 0,
  kGfxWorldPoolAtomics = 1,
  kGfxWorldPoolClumps = 2,
  kGfxWorldPoolCount = 3,
};

// Materials 256 and 1, atomics 128 and 1, clumps 128 and 1.
GfxWorldBlockCount* GfxWorldGetBlockCounts();

// A module's pool of entries of entrySize bytes, sized from the pool's row of
// the table; null when it cannot be made.
GfxFreeList* GfxWorldPoolCreate(GfxWorldPool pool, std::int32_t entrySize, std::uint32_t hint);
