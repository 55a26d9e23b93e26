#pragma once
// The few services the math modules take from the rest of the graphics
// engine: the error record, table memory and the matrix pool. Kept in one
// place so that the modules do not depend on how those services are built.

#include <cstddef>
#include <cstdint>

struct GfxMatrix;

// Module ids of the math modules and the quaternion functions.
inline constexpr std::int32_t kGfxMathModuleVector = 0x401;
inline constexpr std::int32_t kGfxMathModuleMatrix = 0x402;
inline constexpr std::int32_t kGfxMathModuleQuat = 405;  // as the quaternion error records name it

// Error codes recorded by the math modules.
inline constexpr std::int32_t kGfxMathErrInvalidEnum = static_cast<std::int32_t>(0x80000003u);
inline constexpr std::int32_t kGfxMathErrOutOfMemory = static_cast<std::int32_t>(0x80000013u);
inline constexpr std::int32_t kGfxMathErrNullArgument = static_cast<std::int32_t>(0x80000016u);
inline constexpr std::int32_t kGfxMathErrZeroLengthVector = 25;

// Records {module, code} in the engine's error record (first error stays).
void GfxMathRecordError(std::int32_t module, std::int32_t code);

// Engine memory with the usual 32-bit hint (valid from engine init to term).
void* GfxMathAlloc(std::size_t size, std::uint32_t hint);
void GfxMathFree(void* block);

// The matrix pool: 256 matrices a block, one block preallocated.
bool GfxMathMatrixPoolCreate();
void GfxMathMatrixPoolDestroy();
GfxMatrix* GfxMathMatrixPoolAlloc();
bool GfxMathMatrixPoolFree(GfxMatrix* matrix);
