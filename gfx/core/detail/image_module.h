#pragma once
// The image module's block inside the engine globals and its wiring into the
// core module table; shared by the image sources.

#include <cstdint>

#include "gfx/core/image.h"

struct GfxFreeList;

namespace gfx::detail {

inline constexpr std::int32_t kImageExtensionCapacity = 20;  // characters and the terminator

struct ImageFormat {
  char m_szExtension[kImageExtensionCapacity];
  char m_szAlternative[kImageExtensionCapacity];
  GfxImageReadFunction m_pfnRead;
  GfxImageWriteFunction m_pfnWrite;  // kept for the format's owner; the module never calls it
  ImageFormat* m_pNext;
};

struct ImageModule {
  GfxFreeList* m_pImages;
  char* m_pszPath;  // ';'-separated directories, zero-terminated
  std::int32_t m_i32PathSize;
  std::uint8_t m_au8Gamma[256];         // applied to colours
  std::uint8_t m_au8InverseGamma[256];  // the inverse curve
  float m_fGamma;
  char* m_pszScratch;  // candidate file names are built here
  std::int32_t m_i32ScratchSize;
  GfxFreeList* m_pFormats;
  ImageFormat* m_pFirstFormat;  // in registration order
};

// Null while the module is closed.
ImageModule* TheImageModule();

std::int32_t ImageModuleDataSize();
void SetImageModuleOffset(std::int32_t offset);
void* ImageModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* ImageModuleClose(void* object, std::int32_t offset, std::int32_t size);

// The palette quantiser module: a free list its open creates and its close
// destroys, and a count of opens.
std::int32_t QuantiserModuleDataSize();
void* QuantiserModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* QuantiserModuleClose(void* object, std::int32_t offset, std::int32_t size);
std::int32_t QuantiserModuleOpenCount();

// 32-bit palette lookups clamp 4-bit indices into the 16 entries a 4-bit
// palette has.
inline std::uint32_t ImageIndexMask(std::int32_t depth) { return depth == 4 ? 0x0Fu : 0xFFu; }

}  // namespace gfx::detail
