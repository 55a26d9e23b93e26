#pragma once
// The pipeline module's entry in the engine's core-module table.

#include <cstdint>

namespace gfx::detail {

std::int32_t PipelineModuleDataSize();
void SetPipelineModuleOffset(std::int32_t offset);
void* PipelineModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* PipelineModuleClose(void* object, std::int32_t offset, std::int32_t size);

}  // namespace gfx::detail
