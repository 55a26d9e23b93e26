#pragma once
// Plugin data in streams. An object's extension chunk (type 3) holds one chunk
// per plugin with data for it; the chunk's type is the plugin id and its
// payload is what the plugin's write callback produced. Readers skip chunks of
// plugins that are not registered (or have no read callback), so data files
// written with more plugins stay readable.
//
// The callbacks live in the plugin's GfxPluginEntry; each object type wraps
// these functions on its own registry. Failures answer null (or -1) with the
// cause in the engine's error record.

#include <cstdint>

#include "gfx/core/plugin_registry.h"

struct GfxStream;

// Answer the plugin's data offset, or -1 when the plugin is not registered.
std::int32_t GfxRegistryAddStreamCallbacks(GfxPluginRegistry* registry, std::int32_t pluginId,
                                           GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                           GfxPluginStreamSize size);
// Called after the extension chunk of every object read, whether or not the
// plugin had a chunk in it.
std::int32_t GfxRegistrySetAlwaysCallback(GfxPluginRegistry* registry, std::int32_t pluginId,
                                          GfxPluginAlways always);
std::int32_t GfxRegistrySetRightsCallback(GfxPluginRegistry* registry, std::int32_t pluginId,
                                          GfxPluginRights rights);

// Finds the extension chunk and hands each plugin chunk to its plugin's read
// callback, then runs every always callback in registration order. A plugin
// chunk that claims more than its extension chunk holds, or an extension chunk
// that claims more than the stream holds, fails the read.
const GfxPluginRegistry* GfxRegistryReadExtensions(const GfxPluginRegistry* registry, GfxStream* stream,
                                                   void* object);
// Writes the extension chunk: one chunk per plugin, in registration order,
// whose size callback answers more than 0 and that has a write callback.
const GfxPluginRegistry* GfxRegistryWriteExtensions(const GfxPluginRegistry* registry, GfxStream* stream,
                                                    const void* object);
// Bytes of the plugin chunks with their headers (not the extension chunk's own
// header); -1 when the sum does not fit 32 bits.
std::int32_t GfxRegistryExtensionsSize(const GfxPluginRegistry* registry, const void* object);
// Finds the extension chunk and skips its plugin chunks without reading them.
void* GfxRegistrySkipExtensions(void* object, GfxStream* stream);
// The registry when the plugin has a rights callback and it succeeds, else null.
const GfxPluginRegistry* GfxRegistryInvokeRights(const GfxPluginRegistry* registry, std::int32_t pluginId,
                                                 void* object, std::uint32_t extra);
