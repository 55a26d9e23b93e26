/*
 * Passes the math modules' error and memory calls straight on to the engine and keeps the one free
 * list that matrices come from. The list exists only between pool create and pool destroy, so
 * matrices must be taken and returned within that span.
 */
#include "gfx/core/detail/math_support.h"

#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/math_types.h"
#include "gfx/core/memory.h"

namespace {

constexpr std::int32_t kMatricesPerBlock = 256;
constexpr std::int32_t kMatrixAlignment = 4;
constexpr std::uint32_t kMatrixPoolHint = 0x4000D;
constexpr std::uint32_t kMatrixHint = 0x3000D;

// Written by the matrix module's open and close, on the engine's thread.
GfxFreeList* g_pMatrixPool = nullptr;

}  // namespace

void GfxMathRecordError(std::int32_t module, std::int32_t code) { GfxErrorRecord(module, code); }

void* GfxMathAlloc(std::size_t size, std::uint32_t hint) { return GfxMalloc(size, hint); }

void GfxMathFree(void* block) { GfxFree(block); }

bool GfxMathMatrixPoolCreate() {
  g_pMatrixPool = GfxFreeListCreate(static_cast<std::int32_t>(sizeof(GfxMatrix)), kMatricesPerBlock,
                                    kMatrixAlignment, kMatrixPoolHint);
  return g_pMatrixPool != nullptr;
}

void GfxMathMatrixPoolDestroy() {
  // Clearing the pointer afterwards makes a repeated destroy harmless and lets a later create
  // start afresh.
  if (g_pMatrixPool != nullptr) GfxFreeListDestroy(g_pMatrixPool);
  g_pMatrixPool = nullptr;
}

GfxMatrix* GfxMathMatrixPoolAlloc() {
  return static_cast<GfxMatrix*>(GfxEngineFreeListAlloc(g_pMatrixPool, kMatrixHint));
}

// Turns the free list's pointer answer into a success flag; null means failure.
bool GfxMathMatrixPoolFree(GfxMatrix* matrix) { return GfxEngineFreeListFree(g_pMatrixPool, matrix) != nullptr; }
