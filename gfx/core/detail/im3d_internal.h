#pragma once
// The 3D immediate-mode module's entry in the engine's core-module table.

#include <cstdint>

namespace gfx::detail {

std::int32_t Im3DModuleDataSize();
void SetIm3DModuleOffset(std::int32_t offset);
void* Im3DModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* Im3DModuleClose(void* object, std::int32_t offset, std::int32_t size);

}  // namespace gfx::detail
