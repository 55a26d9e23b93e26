#include "gfx/core/chunk_extension.h"

#include <cstdint>
#include <limits>

#include "gfx/core/chunk.h"
#include "gfx/core/detail/chunk_internal.h"
#include "gfx/core/error.h"
#include "gfx/core/stream.h"

namespace {

// Walks the plugin chunks of an extension chunk whose header was just found.
// Every plugin chunk must lie inside the extension chunk; visit answers false
// to fail the walk.
template <class Visit>
bool ExtensionWalkChunks(GfxStream* stream, std::uint32_t size, Visit visit) {
  if (!gfx::detail::ChunkStreamHolds(stream, size)) {
    gfx::detail::ChunkFail(kGfxErrorShortRead, "extension chunk claims %u bytes, more than the stream holds", size);
    return false;
  }
  std::uint32_t remaining = size;
  while (remaining > 0) {
    if (remaining < sizeof(GfxChunkHeader)) {
      gfx::detail::ChunkFail(kGfxErrorShortRead, "extension chunk ends %u bytes into a plugin chunk header",
                             remaining);
      return false;
    }
    std::uint32_t type = 0;
    std::uint32_t payload = 0;
    if (!GfxStreamReadChunkHeader(stream, &type, &payload, nullptr, nullptr)) return false;
    remaining -= sizeof(GfxChunkHeader);
    if (payload > remaining) {
      gfx::detail::ChunkFail(kGfxErrorShortRead, "plugin chunk 0x%x claims %u bytes, its extension chunk holds %u",
                             type, payload, remaining);
      return false;
    }
    if (!visit(type, payload)) return false;
    remaining -= payload;
  }
  return true;
}

bool ExtensionSkipPayload(GfxStream* stream, std::uint32_t type, std::uint32_t payload) {
  if (GfxStreamSkip(stream, payload) != nullptr) return true;
  gfx::detail::ChunkFail(kGfxErrorShortRead, "plugin chunk 0x%x: cannot skip %u bytes", type, payload);
  return false;
}

bool ExtensionWritesChunk(const GfxPluginEntry* entry) {
  return entry->m_pfnStreamSize != nullptr && entry->m_pfnStreamWrite != nullptr;
}

}  // namespace

std::int32_t GfxRegistryAddStreamCallbacks(GfxPluginRegistry* registry, std::int32_t pluginId,
                                           GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                           GfxPluginStreamSize size) {
  GfxPluginEntry* entry = GfxRegistryFindEntry(registry, pluginId);
  if (entry == nullptr) return -1;
  entry->m_pfnStreamRead = read;
  entry->m_pfnStreamWrite = write;
  entry->m_pfnStreamSize = size;
  return entry->m_i32Offset;
}

std::int32_t GfxRegistrySetAlwaysCallback(GfxPluginRegistry* registry, std::int32_t pluginId,
                                          GfxPluginAlways always) {
  GfxPluginEntry* entry = GfxRegistryFindEntry(registry, pluginId);
  if (entry == nullptr) return -1;
  entry->m_pfnAlways = always;
  return entry->m_i32Offset;
}

std::int32_t GfxRegistrySetRightsCallback(GfxPluginRegistry* registry, std::int32_t pluginId,
                                          GfxPluginRights rights) {
  GfxPluginEntry* entry = GfxRegistryFindEntry(registry, pluginId);
  if (entry == nullptr) return -1;
  entry->m_pfnRights = rights;
  return entry->m_i32Offset;
}

const GfxPluginRegistry* GfxRegistryReadExtensions(const GfxPluginRegistry* registry, GfxStream* stream,
                                                   void* object) {
  if (registry == nullptr || stream == nullptr) return nullptr;
  std::uint32_t size = 0;
  if (!GfxStreamFindChunk(stream, kGfxChunkExtension, &size, nullptr)) return nullptr;
  const bool read = ExtensionWalkChunks(stream, size, [&](std::uint32_t type, std::uint32_t payload) {
    const GfxPluginEntry* entry = GfxRegistryFindEntry(registry, static_cast<std::int32_t>(type));
    if (entry == nullptr || entry->m_pfnStreamRead == nullptr) return ExtensionSkipPayload(stream, type, payload);
    if (payload > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      gfx::detail::ChunkFail(kGfxErrorShortRead, "plugin chunk 0x%x claims %u bytes", type, payload);
      return false;
    }
    return entry->m_pfnStreamRead(stream, static_cast<std::int32_t>(payload), object, entry->m_i32Offset,
                                  entry->m_i32Size) != nullptr;
  });
  if (!read) return nullptr;
  for (const GfxPluginEntry* entry = registry->m_pFirst; entry != nullptr; entry = entry->m_pNext)
    if (entry->m_pfnAlways != nullptr && !entry->m_pfnAlways(object, entry->m_i32Offset, entry->m_i32Size))
      return nullptr;
  return registry;
}

std::int32_t GfxRegistryExtensionsSize(const GfxPluginRegistry* registry, const void* object) {
  if (registry == nullptr) return 0;
  std::int64_t total = 0;
  for (const GfxPluginEntry* entry = registry->m_pFirst; entry != nullptr; entry = entry->m_pNext) {
    if (!ExtensionWritesChunk(entry)) continue;
    const std::int32_t size = entry->m_pfnStreamSize(object, entry->m_i32Offset, entry->m_i32Size);
    if (size > 0) total += static_cast<std::int64_t>(size) + static_cast<std::int64_t>(sizeof(GfxChunkHeader));
  }
  return total > std::numeric_limits<std::int32_t>::max() ? -1 : static_cast<std::int32_t>(total);
}

const GfxPluginRegistry* GfxRegistryWriteExtensions(const GfxPluginRegistry* registry, GfxStream* stream,
                                                    const void* object) {
  if (registry == nullptr || stream == nullptr) return nullptr;
  const std::int32_t total = GfxRegistryExtensionsSize(registry, object);
  if (total < 0 || GfxStreamWriteChunkHeader(stream, kGfxChunkExtension, static_cast<std::uint32_t>(total),
                                             kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) == nullptr)
    return nullptr;
  for (const GfxPluginEntry* entry = registry->m_pFirst; entry != nullptr; entry = entry->m_pNext) {
    if (!ExtensionWritesChunk(entry)) continue;
    const std::int32_t size = entry->m_pfnStreamSize(object, entry->m_i32Offset, entry->m_i32Size);
    if (size <= 0) continue;
    if (GfxStreamWriteChunkHeader(stream, static_cast<std::uint32_t>(entry->m_i32PluginId),
                                  static_cast<std::uint32_t>(size), kGfxChunkLibraryVersion,
                                  kGfxChunkLibraryBuild) == nullptr ||
        entry->m_pfnStreamWrite(stream, size, object, entry->m_i32Offset, entry->m_i32Size) == nullptr)
      return nullptr;
  }
  return registry;
}

void* GfxRegistrySkipExtensions(void* object, GfxStream* stream) {
  std::uint32_t size = 0;
  if (stream == nullptr || !GfxStreamFindChunk(stream, kGfxChunkExtension, &size, nullptr)) return nullptr;
  const bool skipped = ExtensionWalkChunks(stream, size, [&](std::uint32_t type, std::uint32_t payload) {
    return ExtensionSkipPayload(stream, type, payload);
  });
  return skipped ? object : nullptr;
}

const GfxPluginRegistry* GfxRegistryInvokeRights(const GfxPluginRegistry* registry, std::int32_t pluginId,
                                                 void* object, std::uint32_t extra) {
  const GfxPluginEntry* entry = GfxRegistryFindEntry(registry, pluginId);
  if (entry == nullptr || entry->m_pfnRights == nullptr) return nullptr;
  return entry->m_pfnRights(object, entry->m_i32Offset, entry->m_i32Size, extra) != 0 ? registry : nullptr;
}
