#include "gfx/core/detail/math_support.h"

#include <cstdlib>

#include "gfx/core/math_types.h"

namespace {

constexpr std::int32_t kNoErrorCode = static_cast<std::int32_t>(0x80000000u);

struct ErrorRecord {
  std::int32_t module = 0;
  std::int32_t code = kNoErrorCode;
};

// Used from the thread that runs the graphics engine only.
ErrorRecord g_error;
bool g_matrixPoolOpen = false;

}  // namespace

void GfxMathRecordError(std::int32_t module, std::int32_t code) {
  if (g_error.module != 0 || g_error.code != kNoErrorCode) return;
  g_error.module = code < 0 ? 0 : module;
  g_error.code = code;
}

void GfxMathTakeError(std::int32_t* module, std::int32_t* code) {
  *module = g_error.module;
  *code = g_error.code;
  g_error = ErrorRecord{};
}

void* GfxMathAlloc(std::size_t size, std::uint32_t /*hint*/) { return std::malloc(size); }

void GfxMathFree(void* block) { std::free(block); }

bool GfxMathMatrixPoolCreate() {
  g_matrixPoolOpen = true;
  return true;
}

void GfxMathMatrixPoolDestroy() { g_matrixPoolOpen = false; }

GfxMatrix* GfxMathMatrixPoolAlloc() {
  if (!g_matrixPoolOpen) return nullptr;
  return static_cast<GfxMatrix*>(std::malloc(sizeof(GfxMatrix)));
}

bool GfxMathMatrixPoolFree(GfxMatrix* matrix) {
  std::free(matrix);
  return true;
}
