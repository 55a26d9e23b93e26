// Emitters and their batches: creation, clearing, cloning and release.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/detail/particle_state.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "gfx/world/world_lock.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kPrtLogCategory = "gfx.particles";

// Zeroes the record before setting the non-zero defaults, so an earlier tank pointer would be lost
// without being freed; it suits only a record that owns nothing yet.
void TankRecordDefaults(PrtTankRecord* record) {
  *record = PrtTankRecord{};
  record->m_u32UpdateMask = ~0u;
  record->m_u32EmitMask = ~0u;
  record->m_i32SrcBlend = 2;
  record->m_i32DstBlend = 2;
  record->m_i32VertexAlpha = 1;
}

// Gives back the tank and the data block but leaves the masks, blend modes and create flags as
// they were. Every pointer ends null, so a second call does nothing.
void TankRecordRelease(PrtTankRecord* record) {
  if (record->m_pTank != nullptr) {
    GfxAtomic* tank = record->m_pTank;
    GfxFrame* frame = GfxAtomicGetFrame(tank);
    // The frame is detached before it is destroyed, so the atomic never refers to a dead frame
    // while it is being destroyed itself.
    GfxAtomicSetFrame(tank, nullptr);
    if (frame != nullptr) GfxFrameDestroy(frame);
    GfxAtomicDestroy(tank);
  }
  if (record->m_ppData != nullptr) GfxFree(record->m_ppData);
  record->m_pTank = nullptr;
  record->m_ppData = nullptr;
  // This pointer and the next are only cleared, with no free of their own; m_ppData is the one
  // block given back here.
  record->m_ppWrite = nullptr;
  record->m_piStride = nullptr;
  record->m_i32NumParticles = 0;
  record->m_i32Capacity = 0;
}

// The record is found through the class's property table, so this works only while m_pClass is
// set; without a class the result is null.
PrtTankRecord* EmitterTankRecord(PrtEmitter* emitter) {
  if (emitter->m_pClass == nullptr) return nullptr;
  return PrtRecord<PrtTankRecord>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, kPrtEmitterPropTank));
}

// Goes by the class stored in the batch, not the emitter's current one, so the slots match the
// data the batch was set up with. That class must still be alive.
void BatchRelease(PrtEmitter* emitter, PrtParticleBatch* batch) {
  const PrtParticleClass* particleClass = batch->m_pClass;
  if (particleClass == nullptr) return;
  for (std::int32_t set = 0; set < particleClass->m_i32NumSets; ++set) {
    PrtParticleCallback release = particleClass->m_pSets[set].m_apfn[kPrtSlotBatchRelease];
    if (release != nullptr) release(emitter, batch, nullptr);
  }
}

// The emitter alone in its list, without atomic, particles or particle class;
// the caller has given back what these held.
void ResetEmitterLinks(PrtEmitter* emitter) {
  emitter->m_pNext = emitter;
  emitter->m_u32Flags = 0;
  emitter->m_pAtomic = nullptr;
  emitter->m_i32NumParticles = 0;
  emitter->m_i32ParticlesPerBatch = 0;
  emitter->m_pParticleClass = nullptr;
}

// Frees every batch of a circular list whose tail is `last`, the release slots
// run on each first when `release` is set.
void FreeBatchRing(PrtEmitter* emitter, PrtParticleBatch* last, bool release) {
  if (last == nullptr) return;
  // The tail's successor is the head, so the walk starts at the oldest batch. With a single batch,
  // head and tail are the same and the loop ends after one pass.
  PrtParticleBatch* batch = last->m_pNext;
  while (true) {
    // The successor and the end test are both taken before the free, since the batch can't be read
    // afterwards.
    PrtParticleBatch* next = batch->m_pNext;
    const bool done = batch == last;
    if (release) BatchRelease(emitter, batch);
    GfxFree(batch);
    if (done) break;
    batch = next;
  }
}

}  // namespace

// The caller sets m_pClass first. Old links and batch pointers are overwritten without being
// freed, so the emitter must be new or already deinitialised. On failure it returns null and
// undoes nothing; PrtEmitterCreate cleans up by destroying the emitter.
PrtEmitter* PrtEmitterInit(PrtEmitter* emitter, void* argument) {
  PrtEmitterClass* emitterClass = emitter->m_pClass;
  ResetEmitterLinks(emitter);
  emitter->m_pFreeBatches = nullptr;
  emitter->m_pActiveBatches = nullptr;
  emitter->m_fReach = 0.0f;
  if (emitterClass == nullptr) return emitter;
  const std::int32_t dataSize = emitterClass->m_i32DataSize;
  // The class's data size counts the base struct too, so only the bytes beyond it are cleared: a
  // size of sizeof(PrtEmitter) + 32 clears 32 bytes.
  if (dataSize > static_cast<std::int32_t>(sizeof(PrtEmitter))) {
    std::memset(reinterpret_cast<std::uint8_t*>(emitter) + sizeof(PrtEmitter), 0, dataSize - sizeof(PrtEmitter));
  }
  // Defaults go in before the create slots run, so a slot can change them.
  if (PrtTankRecord* record = EmitterTankRecord(emitter)) TankRecordDefaults(record);
  for (std::int32_t set = 0; set < emitterClass->m_i32NumSets; ++set) {
    PrtEmitterCallback create = emitterClass->m_pSets[set].m_apfn[kPrtSlotCreate];
    // Any result other than the emitter itself counts as failure and stops the loop. The remaining
    // sets are then never created, yet PrtEmitterDeinit still starts its destroy slots from the
    // first set.
    if (create != nullptr && create(nullptr, emitter, argument) != emitter) return nullptr;
  }
  return emitter;
}

PrtEmitter* PrtEmitterCreate(PrtEmitterClass* emitterClass) {
  if (emitterClass == nullptr) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(emitterClass->m_i32DataSize) + sizeof(PrtEmitter);
  auto* emitter = static_cast<PrtEmitter*>(GfxMalloc(bytes, kPrtTableHint));
  if (emitter == nullptr) return nullptr;
  std::memset(emitter, 0, bytes);
  {
    // The reference is taken before m_pClass is set and before any slot runs, so the failure path
    // below can drop it through PrtEmitterDestroy. The lock covers the count alone, not the create
    // slots.
    GfxWorldLayerLock lock;
    ++emitterClass->m_i32RefCount;
  }
  emitter->m_pClass = emitterClass;
  if (PrtEmitterInit(emitter, nullptr) == nullptr) {
    PrtEmitterDestroy(emitter);
    return nullptr;
  }
  return emitter;
}

// Leaves m_i32NumParticles untouched; a caller that keeps the emitter in use has to reset it, as
// PrtEmitterSetTankCreateFlags does.
void PrtEmitterFreeBatches(PrtEmitter* emitter) {
  // Only active batches hold particle-class data to release.
  FreeBatchRing(emitter, emitter->m_pActiveBatches, true);
  emitter->m_pActiveBatches = nullptr;
  FreeBatchRing(emitter, emitter->m_pFreeBatches, false);
  emitter->m_pFreeBatches = nullptr;
}

void PrtEmitterSetTankCreateFlags(PrtEmitter* emitter, std::uint32_t flags) {
  PrtTankRecord* record = emitter != nullptr ? EmitterTankRecord(emitter) : nullptr;
  if (record == nullptr) return;
  const GfxParticleTankInfo* info = record->m_pTank != nullptr ? GfxParticleTankGetData(record->m_pTank) : nullptr;
  // The comparison is with the flags of the tank itself, not the stored create flags. With no tank
  // there is nothing to compare, so the batches are dropped even if the flags are the same.
  if (info != nullptr && info->m_u32PlatformFlags == flags) return;
  // The live particles' tank data goes with the tank: the next update's new
  // tank holds none of it, so the particles go too.
  PrtEmitterFreeBatches(emitter);
  emitter->m_i32NumParticles = 0;
  TankRecordRelease(record);
  record->m_u32CreateFlags = flags;
}

// Batches go first, while the particle class whose release slots they need is still referenced. A
// null result means a destroy slot failed, not that anything was kept.
PrtEmitter* PrtEmitterDeinit(PrtEmitter* emitter) {
  PrtEmitterFreeBatches(emitter);
  // Both classes are held in locals because the emitter's own pointers are cleared before the
  // references are dropped at the end.
  PrtEmitterClass* emitterClass = emitter->m_pClass;
  PrtParticleClass* particleClass = emitter->m_pParticleClass;
  PrtEmitter* result = emitter;
  if (emitterClass != nullptr) {
    for (std::int32_t set = 0; set < emitterClass->m_i32NumSets && result != nullptr; ++set) {
      PrtEmitterCallback destroy = emitterClass->m_pSets[set].m_apfn[kPrtSlotDestroy];
      if (destroy != nullptr && destroy(nullptr, emitter, nullptr) != emitter) result = nullptr;
    }
  }
  // The tank and the class references are given back even after a failed
  // destroy slot: nothing may outlive the emitter's memory.
  if (PrtTankRecord* record = EmitterTankRecord(emitter)) TankRecordRelease(record);
  ResetEmitterLinks(emitter);
  emitter->m_pClass = nullptr;
  if (emitterClass != nullptr) PrtEmitterClassDestroy(emitterClass);
  if (particleClass != nullptr) PrtParticleClassDestroy(particleClass);
  return result;
}

void PrtEmitterDestroy(PrtEmitter* emitter) {
  if (emitter == nullptr) return;
  PrtEmitterDeinit(emitter);
  GfxFree(emitter);
}

// Copies settings, not live state: the clone starts with no atomic and no batches. A source
// without a class yields null, because PrtEmitterCreate refuses it.
PrtEmitter* PrtEmitterClone(PrtEmitter* source) {
  PrtEmitterClass* emitterClass = source->m_pClass;
  PrtEmitter* clone = PrtEmitterCreate(emitterClass);
  if (clone == nullptr) return nullptr;
  // Copied only after creation, since PrtEmitterInit resets the flags.
  clone->m_u32Flags = source->m_u32Flags;
  if (source->m_pParticleClass != nullptr) {
    GfxWorldLayerLock lock;
    // The clone needs its own reference, which PrtEmitterDeinit drops later, also when a clone
    // slot fails below.
    ++source->m_pParticleClass->m_i32RefCount;
  }
  clone->m_pParticleClass = source->m_pParticleClass;
  clone->m_i32ParticlesPerBatch = source->m_i32ParticlesPerBatch;
  for (std::int32_t set = 0; set < emitterClass->m_i32NumSets; ++set) {
    PrtEmitterCallback copy = emitterClass->m_pSets[set].m_apfn[kPrtSlotClone];
    if (copy != nullptr && copy(source->m_pAtomic, source, clone) != clone) {
      PrtEmitterDestroy(clone);
      return nullptr;
    }
  }
  return clone;
}

PrtParticleBatch* PrtEmitterNewBatch(PrtEmitter* emitter) {
  PrtParticleClass* particleClass = emitter->m_pParticleClass;
  if (particleClass == nullptr) return nullptr;
  PrtParticleBatch* batch = nullptr;
  // Takes the head of the free ring in constant time: from A, B, C with tail C it takes A and
  // links C to B. A lone batch empties the list. The reused batch keeps the capacity and offset it
  // was allocated with.
  if (PrtParticleBatch* last = emitter->m_pFreeBatches) {
    batch = last->m_pNext;
    emitter->m_pFreeBatches = batch == last ? nullptr : last;
    if (batch != last) last->m_pNext = batch->m_pNext;
    batch->m_i32NumParticles = 0;
    batch->m_i32NewParticle = 0;
  } else {
    const std::int32_t capacity = emitter->m_i32ParticlesPerBatch;
    // Worked out in 64 bits so the limit check sees the true size: 40,000 particles of 60,000
    // bytes make 2,400,000,000, which a 32-bit product could not hold, and are refused.
    const std::int64_t bytes = static_cast<std::int64_t>(sizeof(PrtParticleBatch)) +
                               static_cast<std::int64_t>(capacity) * particleClass->m_i32DataSize;
    if (capacity <= 0 || bytes > std::numeric_limits<std::int32_t>::max()) {
      PC_LOG(Warn, kPrtLogCategory, "particle batch of %d particles refused", capacity);
      return nullptr;
    }
    batch = static_cast<PrtParticleBatch*>(GfxMalloc(static_cast<std::size_t>(bytes), kPrtTableHint));
    if (batch == nullptr) return nullptr;
    *batch = PrtParticleBatch{};
    batch->m_i32Capacity = capacity;
    // Particle data starts directly behind the batch header in the same allocation.
    batch->m_i32Offset = static_cast<std::int32_t>(sizeof(PrtParticleBatch));
  }
  batch->m_pClass = particleClass;
  for (std::int32_t set = 0; set < particleClass->m_i32NumSets; ++set) {
    PrtParticleCallback init = particleClass->m_pSets[set].m_apfn[kPrtSlotBatchInit];
    if (init != nullptr) init(nullptr, batch, nullptr);
  }
  // From here on the batch is active, so PrtEmitterFreeBatches will run its release slots.
  emitter->m_pActiveBatches = PrtListAppend(emitter->m_pActiveBatches, batch);
  return batch;
}
