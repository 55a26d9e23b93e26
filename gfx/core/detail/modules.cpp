// The core modules of the engine registry, in registration order: the order
// their opens run at GfxEngineStart (their closes run in reverse at
// GfxEngineStop). Each module's data block lives in the open globals block at
// the offset its registration answered.

#include "gfx/core/detail/engine_internal.h"
#include "gfx/core/detail/frame_internal.h"
#include "gfx/core/detail/im3d_internal.h"
#include "gfx/core/detail/image_module.h"
#include "gfx/core/detail/pipeline_internal.h"
#include "gfx/core/detail/texture_internal.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/stream.h"
#include "gfx/core/vector.h"

namespace {

std::int32_t g_i32CountingOpens = 0;

// Module 0x40D has no data: its open and close only count.
void* CountingOpen(void* object, std::int32_t, std::int32_t) {
  ++g_i32CountingOpens;
  return object;
}

void* CountingClose(void* object, std::int32_t, std::int32_t) {
  --g_i32CountingOpens;
  return object;
}

struct CoreModule {
  std::int32_t m_i32Id;
  std::int32_t (*m_pfnDataSize)();
  GfxPluginConstructor m_pfnOpen;
  GfxPluginDestructor m_pfnClose;
  void (*m_pfnKeepOffset)(std::int32_t offset);
};

std::int32_t NoData() { return 0; }
std::int32_t ErrorData() { return static_cast<std::int32_t>(sizeof(GfxError)); }

const CoreModule kCoreModules[] = {
    {kGfxModuleError, ErrorData, gfx::detail::ErrorModuleOpen, gfx::detail::ErrorModuleClose, nullptr},
    {kGfxModuleVector, NoData, GfxVectorModuleOpen, GfxVectorModuleClose, nullptr},
    {kGfxModuleCounting, NoData, CountingOpen, CountingClose, nullptr},
    {kGfxModuleMatrix, NoData, GfxMatrixModuleOpen, GfxMatrixModuleClose, nullptr},
    {kGfxModuleFrame, gfx::detail::FrameModuleDataSize, gfx::detail::FrameModuleOpen, gfx::detail::FrameModuleClose,
     gfx::detail::SetFrameModuleOffset},
    {kGfxModuleStream, GfxStreamModuleDataSize, GfxStreamModuleOpen, GfxStreamModuleClose, nullptr},
    {kGfxModuleCamera, gfx::detail::CameraModuleDataSize, gfx::detail::CameraModuleOpen,
     gfx::detail::CameraModuleClose, gfx::detail::SetCameraModuleOffset},
    {kGfxModuleImage, gfx::detail::ImageModuleDataSize, gfx::detail::ImageModuleOpen, gfx::detail::ImageModuleClose,
     gfx::detail::SetImageModuleOffset},
    {kGfxModuleRaster, gfx::detail::RasterModuleDataSize, gfx::detail::RasterModuleOpen,
     gfx::detail::RasterModuleClose, gfx::detail::SetRasterModuleOffset},
    {kGfxModuleTexture, gfx::detail::TextureModuleDataSize, gfx::detail::TextureModuleOpen,
     gfx::detail::TextureModuleClose, gfx::detail::SetTextureModuleOffset},
    {kGfxModulePipeline, gfx::detail::PipelineModuleDataSize, gfx::detail::PipelineModuleOpen,
     gfx::detail::PipelineModuleClose, gfx::detail::SetPipelineModuleOffset},
    {kGfxModulePaletteQuantiser, gfx::detail::QuantiserModuleDataSize, gfx::detail::QuantiserModuleOpen,
     gfx::detail::QuantiserModuleClose, nullptr},
    {kGfxModuleImmediate3D, gfx::detail::Im3DModuleDataSize, gfx::detail::Im3DModuleOpen,
     gfx::detail::Im3DModuleClose, gfx::detail::SetIm3DModuleOffset},
    {kGfxModuleResources, gfx::detail::ResourcesModuleDataSize, gfx::detail::ResourcesModuleOpen,
     gfx::detail::ResourcesModuleClose, gfx::detail::SetResourcesModuleOffset},
};

}  // namespace

namespace gfx::detail {

bool RegisterCoreModules() {
  bool ok = true;
  for (const CoreModule& module : kCoreModules) {
    const std::int32_t offset =
        GfxEngineRegisterPlugin(module.m_pfnDataSize(), module.m_i32Id, module.m_pfnOpen, module.m_pfnClose);
    if (offset < 0) ok = false;
    if (module.m_pfnKeepOffset != nullptr) module.m_pfnKeepOffset(offset);
  }
  // The error record is reached at a fixed offset, also in the static block.
  return ok && GfxEngineGetPluginOffset(kGfxModuleError) == ErrorModuleOffset();
}

}  // namespace gfx::detail
