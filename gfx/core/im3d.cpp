/*
 * Runs 3D immediate mode around one batch record kept in the engine's module data.
 * GfxIm3DTransform fills the record from the caller's vertices and executes the transform pipeline
 * on it. Render calls then add a primitive type and indices to the same record and execute that
 * type's render pipeline, until GfxIm3DEnd clears it. Opening the module builds one transform and
 * one render pipeline from the device's two nodes, and closing it destroys them. Callers can
 * install other pipelines in between, and passing null brings the defaults back.
 */
#include "gfx/core/im3d.h"

#include <cstring>

#include "gfx/core/detail/im3d_internal.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/im2d.h"
#include "gfx/core/pending_draw.h"
#include "gfx/core/pipeline.h"

namespace {

// Render pipelines are kept per primitive type 1-6 at index type - 1.
struct Im3DModuleData {
  // The pipeline in use, either the default or one installed by a caller. DestroyDefaults does not
  // destroy a caller's pipeline.
  GfxPipeline* m_pTransform;
  GfxPipeline* m_apRender[kGfxIm3DPrimitiveTypes];
  GfxPipeline* m_pDefaultTransform;
  // The slots for types 1 to 5 share one pipeline, so it must be destroyed once and not per slot.
  // Type 6 has no default and its slot stays null.
  GfxPipeline* m_apDefaultRender[kGfxIm3DPrimitiveTypes];
  GfxIm3DBatch m_Batch;
  const GfxIm3DDevice* m_pDevice;
};

// The order in which the default render pipeline is installed (and reset).
constexpr std::int32_t kIm3DDefaultTypes[] = {3, 5, 4, 1, 2};

std::int32_t g_i32Im3DModuleOffset = -1;
bool g_bIm3DModuleOpen = false;

// Null until the module has opened fully, so immediate-mode calls made from inside the device's
// open function find no module.
Im3DModuleData* TheIm3DModule() {
  return g_bIm3DModuleOpen ? GfxEngineModuleData<Im3DModuleData>(g_i32Im3DModuleOffset) : nullptr;
}

void Im3DFail(std::int32_t code) { GfxErrorRecord(kGfxModuleImmediate3D, code); }

// A pipeline of the one node.
GfxPipeline* BuildSingleNodePipeline(GfxNodeDefinition* definition) {
  if (definition == nullptr) return nullptr;
  GfxPipeline* pipeline = GfxPipelineCreate();
  if (pipeline == nullptr) return nullptr;
  // The chain stops at the first step that fails, and the half-built pipeline is then destroyed,
  // so the caller gets a finished pipeline or null.
  if (GfxPipelineLock(pipeline) == nullptr || GfxPipelineAddNodes(pipeline, nullptr, definition, nullptr) == nullptr ||
      GfxPipelineUnlock(pipeline) == nullptr) {
    GfxPipelineDestroy(pipeline);
    return nullptr;
  }
  return pipeline;
}

// Destroys the default pipelines and clears every pipeline slot.
void DestroyDefaults(Im3DModuleData* module) {
  // All default render slots hold the same pointer, so reading the one for type 3 is enough. It
  // must be read before the loop clears the slots.
  GfxPipeline* render = module->m_apDefaultRender[kIm3DDefaultTypes[0] - 1];
  GfxPipeline* transform = module->m_pDefaultTransform;
  for (std::int32_t type : kIm3DDefaultTypes) {
    module->m_apRender[type - 1] = render;
    module->m_apDefaultRender[type - 1] = nullptr;
  }
  if (render) GfxPipelineDestroy(render);
  module->m_pTransform = transform;
  module->m_pDefaultTransform = nullptr;
  if (transform) GfxPipelineDestroy(transform);
  std::memset(static_cast<void*>(module), 0, sizeof(Im3DModuleData));
}

GfxPipeline* RenderPipelineOf(Im3DModuleData* module, std::int32_t type) {
  // Drawing accepts types 1 to 5; type 0 and type 6 record the bad-primitive error.
  if (type < kGfxPrimitiveLineList || type > kGfxPrimitiveTriFan) {
    Im3DFail(kGfxIm3DErrorBadPrimitive);
    return nullptr;
  }
  return module->m_apRender[type - 1];
}

// Only the render request is overwritten here. The vertex fields from GfxIm3DTransform are left
// alone, so one batch can be drawn several times with different types and indices.
std::int32_t Submit(Im3DModuleData* module, std::int32_t type, std::uint16_t* indices, std::int32_t count) {
  GfxPipeline* pipeline = RenderPipelineOf(module, type);
  if (pipeline == nullptr) return 0;
  GfxIm3DBatch& batch = module->m_Batch;
  batch.m_pRenderPipeline = pipeline;
  batch.m_i32PrimitiveType = type;
  batch.m_pIndices = indices;
  batch.m_i32NumIndices = count;
  return GfxPipelineExecute(pipeline, &batch, 1) != nullptr ? 1 : 0;
}

}  // namespace

namespace gfx::detail {

std::int32_t Im3DModuleDataSize() { return static_cast<std::int32_t>(sizeof(Im3DModuleData)); }
void SetIm3DModuleOffset(std::int32_t offset) { g_i32Im3DModuleOffset = offset; }

void* Im3DModuleOpen(void* object, std::int32_t offset, std::int32_t) {
  if (g_bIm3DModuleOpen) return nullptr;
  auto* module = GfxPluginData<Im3DModuleData>(object, offset);
  std::memset(static_cast<void*>(module), 0, sizeof(Im3DModuleData));
  const GfxDeviceDriver* driver = GfxEngineGetActiveDeviceDriver();
  const GfxIm3DDevice* device = driver ? driver->m_pIm3D : nullptr;
  // The module still opens on such a device, with null pipelines and a null m_pDevice, so
  // Im3DModuleClose has no device function to call.
  if (device == nullptr) {
    g_bIm3DModuleOpen = true;
    return object;
  }

  GfxPipeline* transform = BuildSingleNodePipeline(device->m_pfnGetInstanceNode());
  // The submit node is asked for only once the transform pipeline exists. A null render therefore
  // covers both failures, and the transform is the only thing left to undo.
  GfxPipeline* render = transform ? BuildSingleNodePipeline(device->m_pfnGetSubmitNode()) : nullptr;
  if (render == nullptr) {
    if (transform) GfxPipelineDestroy(transform);
    return nullptr;
  }
  module->m_pDefaultTransform = transform;
  module->m_pTransform = transform;
  for (std::int32_t type : kIm3DDefaultTypes) {
    module->m_apDefaultRender[type - 1] = render;
    module->m_apRender[type - 1] = render;
  }
  // When the device refuses, its close function is not called, because m_pDevice is set only after
  // this succeeds.
  if (device->m_pfnOpen && !device->m_pfnOpen()) {
    DestroyDefaults(module);
    return nullptr;
  }
  module->m_pDevice = device;
  g_bIm3DModuleOpen = true;
  return object;
}

void* Im3DModuleClose(void* object, std::int32_t offset, std::int32_t) {
  if (!g_bIm3DModuleOpen) return object;
  auto* module = GfxPluginData<Im3DModuleData>(object, offset);
  if (module->m_pDevice && module->m_pDevice->m_pfnClose) module->m_pDevice->m_pfnClose();
  DestroyDefaults(module);
  g_bIm3DModuleOpen = false;
  return object;
}

}  // namespace gfx::detail

GfxIm3DVertex* GfxIm3DTransform(GfxIm3DVertex* vertices, std::int32_t count, const GfxMatrix* matrix,
                                std::uint32_t flags) {
  // A gathered draw goes before this batch (and never while it is open).
  GfxSendPendingDraw();
  Im3DModuleData* module = TheIm3DModule();
  // The count is stored in 16 bits, where 65536 would wrap to 0. A refusal here leaves a batch
  // that is already open as it was.
  if (count > kGfxIm3DMaxVertices) {
    Im3DFail(kGfxIm3DErrorTooManyVertices);
    return nullptr;
  }
  if (module == nullptr || vertices == nullptr || count < 0 || module->m_pTransform == nullptr) return nullptr;
  GfxIm3DBatch& batch = module->m_Batch;
  // Resetting the whole record drops the previous batch together with its last render request.
  batch = GfxIm3DBatch{};
  batch.m_u16NumVertices = static_cast<std::uint16_t>(count);
  batch.m_pVertices = vertices;
  batch.m_i32Stride = static_cast<std::int32_t>(sizeof(GfxIm3DVertex));
  batch.m_u32Flags = flags | kGfxIm3DTransformSet;
  batch.m_pMatrix = matrix;
  if (GfxPipelineExecute(module->m_pTransform, &batch, 1) == nullptr) {
    // This puts m_pVertices back to null, so render calls after a failed transform record the
    // no-batch error and draw nothing.
    batch = GfxIm3DBatch{};
    return nullptr;
  }
  return vertices;
}

// The render calls have already executed their pipelines, so ending a batch only clears the
// record. A second call finds no vertices and returns 0.
std::int32_t GfxIm3DEnd() {
  Im3DModuleData* module = TheIm3DModule();
  if (module == nullptr || module->m_Batch.m_pVertices == nullptr) return 0;
  module->m_Batch = GfxIm3DBatch{};
  return 1;
}

std::int32_t GfxIm3DRenderIndexedPrimitive(std::int32_t type, std::uint16_t* indices, std::int32_t count) {
  Im3DModuleData* module = TheIm3DModule();
  if (module == nullptr || module->m_Batch.m_pVertices == nullptr) {
    Im3DFail(kGfxIm3DErrorNoBatch);
    return 0;
  }
  if (count < 0) count = 0;
  // Indices that do not complete a line or triangle are cut off: 7 line indices become 6, and 38
  // triangle indices become 36. Strips, fans and polylines keep their count.
  if (type == kGfxPrimitiveLineList) count -= count % 2;
  if (type == kGfxPrimitiveTriList) count -= count % 3;
  return Submit(module, type, indices, count);
}

std::int32_t GfxIm3DRenderPrimitive(std::int32_t type) {
  Im3DModuleData* module = TheIm3DModule();
  if (module == nullptr || module->m_Batch.m_pVertices == nullptr) {
    Im3DFail(kGfxIm3DErrorNoBatch);
    return 0;
  }
  return Submit(module, type, nullptr, module->m_Batch.m_u16NumVertices);
}

GfxPipeline* GfxIm3DSetTransformPipeline(GfxPipeline* pipeline) {
  Im3DModuleData* module = TheIm3DModule();
  if (module == nullptr) return nullptr;
  module->m_pTransform = pipeline ? pipeline : module->m_pDefaultTransform;
  return module->m_pTransform;
}

GfxPipeline* GfxIm3DGetTransformPipeline() {
  Im3DModuleData* module = TheIm3DModule();
  return module ? module->m_pTransform : nullptr;
}

GfxPipeline* GfxIm3DSetRenderPipeline(GfxPipeline* pipeline, std::int32_t type) {
  if (type < 1 || type > kGfxIm3DPrimitiveTypes) {
    Im3DFail(kGfxIm3DErrorBadPrimitive);
    return nullptr;
  }
  Im3DModuleData* module = TheIm3DModule();
  if (module == nullptr) return nullptr;
  // Type 6 is accepted here too, but null leaves its slot null because it has no default.
  module->m_apRender[type - 1] = pipeline ? pipeline : module->m_apDefaultRender[type - 1];
  return module->m_apRender[type - 1];
}

GfxPipeline* GfxIm3DGetRenderPipeline(std::int32_t type) {
  Im3DModuleData* module = TheIm3DModule();
  if (module == nullptr || type < 1 || type > kGfxIm3DPrimitiveTypes) return nullptr;
  return module->m_apRender[type - 1];
}
