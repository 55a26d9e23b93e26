#include "gfx/world/block_counts.h"

namespace {

GfxWorldBlockCount g_WorldBlockCounts[kGfxWorldPoolCount] = {{256, 1}, {128, 1}, {128, 1}};

}  // namespace

GfxWorldBlockCount* GfxWorldGetBlockCounts() { return g_WorldBlockCounts; }
