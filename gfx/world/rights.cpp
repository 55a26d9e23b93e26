/*
 * Streams the pipeline choice of atomics, materials, worlds and world sectors as a small chunk of
 * two 32-bit words. Writing takes the words from the object's pipeline; reading does not touch the
 * object but parks them in a per-thread record. GfxRightsRecordApply later hands the record to the
 * registry for the finished object, so it must run on the thread that read the chunk and before
 * another rights chunk is read there. All four kinds share the same helpers and the same record.
 */
#include "gfx/world/rights.h"

#include "gfx/core/chunk_extension.h"
#include "gfx/core/error.h"
#include "gfx/core/pipeline.h"
#include "gfx/core/stream.h"
#include "gfx/world/atomic.h"
#include "gfx/world/material.h"
#include "gfx/world/world.h"
#include "platform/os/log.h"

namespace {

// A plugin id of 0 means that no record is waiting.
thread_local GfxRightsRecord t_RightsRecord{0, 0};

// Lowest byte first whatever the machine's byte order: 0x12F is written as 2F 01 00 00.
void RightsPut32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more would
// overflow a signed int.
std::uint32_t RightsGet32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Accepts a chunk with the plugin id alone as well as one with both words, and consumes exactly
// length bytes on success. A length of 6 reads 4 and skips 2; a length of 12 reads 8 and skips 4.
GfxStream* RightsRead(GfxStream* stream, std::int32_t length) {
  if (length < 4) {
    PC_LOG(Warn, "gfx", "rights chunk: %d bytes, at least 4 needed", length);
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
    return nullptr;
  }
  // Zeroed so that a chunk shorter than 8 bytes yields 0 for the second word.
  std::uint8_t payload[8] = {};
  const std::uint32_t take = length >= 8 ? 8u : 4u;
  if (GfxStreamRead(stream, payload, take) != take) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
    return nullptr;
  }
  if (static_cast<std::uint32_t>(length) > take &&
      GfxStreamSkip(stream, static_cast<std::uint32_t>(length) - take) == nullptr) {
    return nullptr;
  }
  // Set only after the whole chunk has been consumed, so a failed read leaves the earlier record
  // as it was.
  t_RightsRecord = GfxRightsRecord{RightsGet32(payload), RightsGet32(payload + 4)};
  return stream;
}

// A pipeline without a plugin id needs no chunk data. The writer tests this same result, which
// keeps the announced size and the bytes written in step.
std::int32_t RightsSize(const GfxPipeline* pipeline) {
  return pipeline != nullptr && pipeline->m_i32PluginId != 0 ? 8 : 0;
}

GfxStream* RightsWrite(GfxStream* stream, const GfxPipeline* pipeline) {
  if (RightsSize(pipeline) == 0) return stream;
  std::uint8_t payload[8];
  // The order must match RightsRead: plugin id first, then the pipeline id, which comes back as
  // the record's extra word.
  RightsPut32(payload, static_cast<std::uint32_t>(pipeline->m_i32PluginId));
  RightsPut32(payload + 4, static_cast<std::uint32_t>(pipeline->m_i32PipelineId));
  return GfxStreamWrite(stream, payload, sizeof(payload));
}

// The stream callbacks receive untyped objects, so each of these casts is right only when its
// callback is registered for the matching kind.
const GfxPipeline* AtomicPipeline(const void* object) { return static_cast<const GfxAtomic*>(object)->m_pPipeline; }
const GfxPipeline* MaterialPipeline(const void* object) {
  return static_cast<const GfxMaterial*>(object)->m_pPipeline;
}
const GfxPipeline* WorldPipeline(const void* object) { return static_cast<const GfxWorld*>(object)->m_pPipeline; }
const GfxPipeline* SectorPipeline(const void* object) {
  return static_cast<const GfxWorldSector*>(object)->m_pPipeline;
}

}  // namespace

void GfxRightsRecordClear() { t_RightsRecord = GfxRightsRecord{0, 0}; }

GfxRightsRecord GfxRightsRecordGet() { return t_RightsRecord; }

// True when no record was waiting or the registry accepted it; false when the registry call
// answered null.
bool GfxRightsRecordApply(const GfxPluginRegistry* registry, void* object) {
  const GfxRightsRecord record = t_RightsRecord;
  // Cleared before the call, so a record is used at most once, even when the call fails, and
  // cannot carry over to the next object.
  GfxRightsRecordClear();
  if (record.m_u32PluginId == 0) return true;
  return GfxRegistryInvokeRights(registry, static_cast<std::int32_t>(record.m_u32PluginId), object,
                                 record.m_u32Extra) != nullptr;
}

GfxStream* GfxAtomicRightsStreamRead(GfxStream* stream, std::int32_t length, void*, std::int32_t, std::int32_t) {
  return RightsRead(stream, length);
}
GfxStream* GfxAtomicRightsStreamWrite(GfxStream* stream, std::int32_t, const void* object, std::int32_t,
                                      std::int32_t) {
  return RightsWrite(stream, AtomicPipeline(object));
}
// Serves atomics, although its name does not say so; it is registered beside the atomic reader and
// writer below.
std::int32_t GfxRightsStreamGetSize(const void* object, std::int32_t, std::int32_t) {
  return RightsSize(AtomicPipeline(object));
}

GfxStream* GfxMaterialRightsStreamRead(GfxStream* stream, std::int32_t length, void*, std::int32_t, std::int32_t) {
  return RightsRead(stream, length);
}
GfxStream* GfxMaterialRightsStreamWrite(GfxStream* stream, std::int32_t, const void* object, std::int32_t,
                                        std::int32_t) {
  return RightsWrite(stream, MaterialPipeline(object));
}
std::int32_t GfxMaterialRightsStreamGetSize(const void* object, std::int32_t, std::int32_t) {
  return RightsSize(MaterialPipeline(object));
}

// A world and its sectors fill the same record, so a waiting world record has to be applied before
// a sector's chunk is read, or it is overwritten.
GfxStream* GfxWorldRightsStreamRead(GfxStream* stream, std::int32_t length, void*, std::int32_t, std::int32_t) {
  return RightsRead(stream, length);
}
GfxStream* GfxWorldRightsStreamWrite(GfxStream* stream, std::int32_t, const void* object, std::int32_t,
                                     std::int32_t) {
  return RightsWrite(stream, WorldPipeline(object));
}
std::int32_t GfxWorldRightsStreamGetSize(const void* object, std::int32_t, std::int32_t) {
  return RightsSize(WorldPipeline(object));
}

GfxStream* GfxWorldSectorRightsStreamRead(GfxStream* stream, std::int32_t length, void*, std::int32_t,
                                          std::int32_t) {
  return RightsRead(stream, length);
}
GfxStream* GfxWorldSectorRightsStreamWrite(GfxStream* stream, std::int32_t, const void* object, std::int32_t,
                                           std::int32_t) {
  return RightsWrite(stream, SectorPipeline(object));
}
std::int32_t GfxWorldSectorRightsStreamGetSize(const void* object, std::int32_t, std::int32_t) {
  return RightsSize(SectorPipeline(object));
}

std::int32_t GfxRightsPluginAttach() {
  // Each kind registers the plugin before its stream callbacks, with zero bytes of object data
  // because the words live in the thread's record. The chain stops at the first negative answer,
  // and registrations already made are not undone here.
  const bool ok =
      GfxAtomicRegisterPlugin(0, kGfxRightsPluginId, nullptr, nullptr, nullptr) >= 0 &&
      GfxAtomicRegisterStream(kGfxRightsPluginId, GfxAtomicRightsStreamRead, GfxAtomicRightsStreamWrite,
                              GfxRightsStreamGetSize) >= 0 &&
      GfxMaterialRegisterPlugin(0, kGfxRightsPluginId, nullptr, nullptr, nullptr) >= 0 &&
      GfxMaterialRegisterStream(kGfxRightsPluginId, GfxMaterialRightsStreamRead, GfxMaterialRightsStreamWrite,
                                GfxMaterialRightsStreamGetSize) >= 0 &&
      GfxWorldRegisterPlugin(0, kGfxRightsPluginId, nullptr, nullptr, nullptr) >= 0 &&
      GfxWorldRegisterStream(kGfxRightsPluginId, GfxWorldRightsStreamRead, GfxWorldRightsStreamWrite,
                             GfxWorldRightsStreamGetSize) >= 0 &&
      GfxWorldSectorRegisterPlugin(0, kGfxRightsPluginId, nullptr, nullptr, nullptr) >= 0 &&
      GfxWorldSectorRegisterStream(kGfxRightsPluginId, GfxWorldSectorRightsStreamRead,
                                   GfxWorldSectorRightsStreamWrite, GfxWorldSectorRightsStreamGetSize) >= 0;
  return ok ? 1 : 0;
}
