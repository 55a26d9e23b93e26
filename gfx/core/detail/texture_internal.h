#pragma once
// The texture module's wiring into the core module table (object is the
// engine globals block).

#include <cstdint>

namespace gfx::detail {

std::int32_t TextureModuleDataSize();
void SetTextureModuleOffset(std::int32_t offset);
void* TextureModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* TextureModuleClose(void* object, std::int32_t offset, std::int32_t size);

}  // namespace gfx::detail
