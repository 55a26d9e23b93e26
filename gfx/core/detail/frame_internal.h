#pragma once
// Registration of the frame and camera modules in the engine's core module
// table (object is the engine globals block).

#include <cstdint>

namespace gfx::detail {

std::int32_t FrameModuleDataSize();
void SetFrameModuleOffset(std::int32_t offset);
void* FrameModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* FrameModuleClose(void* object, std::int32_t offset, std::int32_t size);

std::int32_t CameraModuleDataSize();
void SetCameraModuleOffset(std::int32_t offset);
void* CameraModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* CameraModuleClose(void* object, std::int32_t offset, std::int32_t size);

}  // namespace gfx::detail
