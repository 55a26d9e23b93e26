#pragma once
// Wiring between the engine's own modules: life-cycle steps that GfxEngineInit
// and GfxEngineTerm run, and the core modules' open and close callbacks.

#include <cstdint>

struct GfxError;
struct GfxFreeList;

namespace gfx::detail {

// Free list of free-list records: static, outside the global list of free
// lists; null while the memory module is closed.
GfxFreeList* CreateRecordList(std::uint32_t hint);
GfxFreeList* GetRecordList();
void DestroyRecordList();
// Destroys every free list still in the global list (blocks freed, records
// released).
void DestroyAllFreeLists();

bool OpenPluginRegistry(bool pooled);
void ClosePluginRegistry();
bool PluginRegistryIsOpen();

// The error module's record inside whatever block the globals designate.
GfxError* ErrorRecord();
// Offset of the error module's data: the first plugin block of the engine
// registry. The static block reserves it too, so that errors have a place to
// go before the engine starts.
std::int32_t ErrorModuleOffset();

// Registers the core modules in the engine registry in their open order;
// false when one registration failed.
bool RegisterCoreModules();

// Module callbacks (object is the engine globals block).
void* ErrorModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* ErrorModuleClose(void* object, std::int32_t offset, std::int32_t size);
void* RasterModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* RasterModuleClose(void* object, std::int32_t offset, std::int32_t size);
void* ResourcesModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* ResourcesModuleClose(void* object, std::int32_t offset, std::int32_t size);
std::int32_t RasterModuleDataSize();
std::int32_t ResourcesModuleDataSize();
void SetRasterModuleOffset(std::int32_t offset);
void SetResourcesModuleOffset(std::int32_t offset);

// The device block's gamma, handed to the image module at start.
void SetImageGamma(float gamma);

}  // namespace gfx::detail
