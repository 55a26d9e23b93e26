#pragma once
// The standard particle plugin: emitters attached to atomics. Every emitter
// and every particle is a block of properties laid out by a property table
// (ids and sizes with computed offsets); an emitter class couples an emitter
// table with callback sets, a particle class does the same for particles.
// Code that drives particles asks PrtPropertyOffset for a property's offset
// and never hard-codes a layout.
//
// Tables carry two sizes per entry: the stream size (as written in files,
// matched when tables are shared and fixed up for old versions) and the
// in-memory size. Records that hold pointers (the emitter header, the
// standard emitter record and the particle-tank record) take sizeof their
// struct in memory, aligned to 8; every other record takes its stream size
// aligned to 4. PrtPropertyOffset answers in-memory offsets.
//
// Tables and classes are shared and reference counted in global lists; the
// lists and counts are guarded by the world-layer lock because emitters are
// read on the streaming thread inside atomic chunks. Emitters themselves
// belong to their atomic's thread.

#include <cstdint>

#include "gfx/core/math_types.h"
#include "gfx/world/material.h"

struct GfxAtomic;
struct GfxStream;
struct GfxTexture;
struct PrtEmitter;
struct PrtParticleBatch;

inline constexpr std::int32_t kPrtPluginId = 0x130;
inline constexpr std::uint32_t kPrtTableHint = 0x30130;

// Emitter flags.
inline constexpr std::uint32_t kPrtEmitterActive = 0x02;
inline constexpr std::uint32_t kPrtEmitterUseTank = 0x04;
inline constexpr std::uint32_t kPrtEmitterEmit = 0x08;
inline constexpr std::uint32_t kPrtEmitterUpdate = 0x10;
inline constexpr std::uint32_t kPrtEmitterUpdateParticles = 0x20;
inline constexpr std::uint32_t kPrtEmitterRender = 0x40;
inline constexpr std::uint32_t kPrtEmitterRenderParticles = 0x80;
inline constexpr std::uint32_t kPrtEmitterFromStream = 0x200;
inline constexpr std::uint32_t kPrtEmitterStandardFlags = 0x7F;

// Standard emitter property ids.
enum PrtEmitterProperty : std::int32_t {
  kPrtEmitterPropHeader = 0,
  kPrtEmitterPropStandard = 1,
  kPrtEmitterPropColour = 2,
  kPrtEmitterPropTexCoords = 3,
  kPrtEmitterPropRotation = 4,
  kPrtEmitterPropSize = 5,
  kPrtEmitterPropTank = 6,
  kPrtEmitterPropMatrix = 8,
};

// Standard particle property ids.
enum PrtParticleProperty : std::int32_t {
  kPrtParticlePropHeader = 0,
  kPrtParticlePropPosition = 1,
  kPrtParticlePropColour = 2,
  kPrtParticlePropTexCoords = 3,
  kPrtParticlePropRotation = 4,
  kPrtParticlePropSize = 5,
  kPrtParticlePropVelocity = 6,
  kPrtParticlePropMatrix = 7,
};

struct PrtPropertyTable {
  void* m_pRaw;  // the allocation holding the record and its arrays
  PrtPropertyTable* m_pNext;
  std::uint32_t m_u32Id;
  std::int32_t m_i32RefCount;
  std::int32_t m_i32NumProps;
  // n + 1 entries each; entry n of the offset arrays holds the total.
  std::int32_t* m_pi32Ids;
  std::int32_t* m_pi32Offsets;         // in memory
  std::int32_t* m_pi32AlignedSizes;    // stream sizes aligned up to 4
  std::int32_t* m_pi32Sizes;           // stream sizes as requested
  std::int32_t* m_pi32MemorySizes;     // bytes each record takes in memory
};

// Emitter-class callback slots.
enum PrtEmitterSlot : std::int32_t {
  kPrtSlotEmit = 0,
  kPrtSlotBeginUpdate,
  kPrtSlotEndUpdate,
  kPrtSlotRender,
  kPrtSlotAfterRender,
  kPrtSlotCreate,
  kPrtSlotDestroy,
  kPrtSlotStreamRead,
  kPrtSlotStreamWrite,
  kPrtSlotStreamGetSize,
  kPrtSlotClone,
  kPrtEmitterSlotCount
};
// Particle-class callback slots (4 to 6 are never called).
enum PrtParticleSlot : std::int32_t {
  kPrtSlotParticleUpdate = 0,
  kPrtSlotParticleRender,
  kPrtSlotBatchInit,
  kPrtSlotBatchRelease,
  kPrtParticleSlotCount = 7
};

// Emitter slots answer the emitter they were given (the new emitter for the
// clone slot), anything else is a failure. data: the update record, the
// render argument, the stream, an int32* size, or the new emitter to clone into.
using PrtEmitterCallback = PrtEmitter* (*)(GfxAtomic* atomic, PrtEmitter* emitter, void* data);
using PrtParticleCallback = PrtParticleBatch* (*)(PrtEmitter* emitter, PrtParticleBatch* batch, void* data);

struct PrtEmitterCallbacks {
  PrtEmitterCallback m_apfn[kPrtEmitterSlotCount];
};
struct PrtParticleCallbacks {
  PrtParticleCallback m_apfn[kPrtParticleSlotCount];
};

struct PrtEmitterClass {
  PrtEmitterClass* m_pNext;
  std::uint32_t m_u32Id;
  std::int32_t m_i32RefCount;
  std::int32_t m_i32DataSize;  // in-memory total of the table
  PrtPropertyTable* m_pTable;  // one reference held
  std::int32_t m_i32NumSets;
  PrtEmitterCallbacks* m_pSets;
};

struct PrtParticleClass {
  PrtParticleClass* m_pNext;
  std::uint32_t m_u32Id;
  std::int32_t m_i32RefCount;
  std::int32_t m_i32DataSize;
  PrtPropertyTable* m_pTable;
  std::int32_t m_i32NumSets;
  PrtParticleCallbacks* m_pSets;
};

// Emitter header (property 0): every property offset counts from here.
struct PrtEmitter {
  PrtEmitter* m_pNext;  // circular list of the atomic's emitters
  std::uint32_t m_u32Flags;
  GfxAtomic* m_pAtomic;
  PrtEmitterClass* m_pClass;
  std::int32_t m_i32NumParticles;  // live
  std::int32_t m_i32ParticlesPerBatch;
  PrtParticleClass* m_pParticleClass;
  PrtParticleBatch* m_pFreeBatches;    // last of a circular list
  PrtParticleBatch* m_pActiveBatches;  // last of a circular list
  float m_fReach;
};

// A batch: its particles follow at m_i32Offset, laid out by the particle table.
struct PrtParticleBatch {
  PrtParticleBatch* m_pNext;
  PrtParticleClass* m_pClass;
  std::int32_t m_i32NumParticles;
  std::int32_t m_i32Capacity;
  std::int32_t m_i32NewParticle;  // first particle of the last emission; -1 while updating
  std::int32_t m_i32Offset;
};

// Standard emitter record (property 1).
struct PrtStdEmitter {
  std::int32_t m_i32Seed;
  std::int32_t m_i32MaxParticles;
  float m_fCurrentTime;
  float m_fReserved;
  GfxV3d m_Force;
  GfxV3d m_BoxCentre;
  GfxV3d m_BoxHalfSize;
  float m_fGap;
  float m_fGapBias;
  float m_fPrevEmitTime;
  float m_fNextEmitTime;
  std::int32_t m_i32PerEmission;
  std::int32_t m_i32PerEmissionBias;
  float m_fSpeed;
  float m_fSpeedBias;
  float m_fLife;
  float m_fLifeBias;
  GfxV3d m_Direction;
  GfxV3d m_DirectionBias;
  float m_afSize[2];
  GfxRGBA m_Colour;
  float m_fRotationSpeed;
  float m_afTexCoords[8];
  GfxTexture* m_pTexture;
  const GfxMatrix* m_pMatrix;  // the emitter's local-to-world matrix, refreshed each update
};

// Particle-tank record (property 6). The pointer, write-pointer and stride
// arrays are pointer-sized slots of one block, one slot per tank array.
struct PrtTankRecord {
  std::uint32_t m_u32DataMask;
  std::uint32_t m_u32CreateFlags;
  std::int32_t m_i32NumParticles;  // written into the tank this update
  std::int32_t m_i32Capacity;
  std::uint32_t m_u32UpdateMask;
  std::uint32_t m_u32EmitMask;
  GfxAtomic* m_pTank;
  std::uint8_t** m_ppData;   // the block; also the read pointers
  std::uint8_t** m_ppWrite;
  std::intptr_t* m_piStride;
  std::int32_t m_i32SrcBlend;
  std::int32_t m_i32DstBlend;
  std::int32_t m_i32VertexAlpha;
};

struct PrtColourProperty {
  float m_afStart[4];
  float m_afStartBias[4];
  float m_afEnd[4];
  float m_afEndBias[4];
};
struct PrtTexCoordsProperty {
  // Corner 0 then corner 1: start (u, v), its bias, end, its bias.
  float m_afCorner[2][8];
};
struct PrtRotationProperty {
  float m_fStart;
  float m_fStartBias;
  float m_fEnd;
  float m_fEndBias;
};
struct PrtSizeProperty {
  float m_afStart[2];
  float m_afStartBias[2];
  float m_afEnd[2];
  float m_afEndBias[2];
};
struct PrtMatrixProperty {
  GfxMatrix m_Matrix;
  GfxV3d m_At;
  GfxV3d m_AtBias;
  GfxV3d m_Up;
  GfxV3d m_UpBias;
  std::int32_t m_i32Transform;  // non-zero: tank matrices are multiplied by m_Matrix each update
};

// Particle records.
struct PrtParticleHeader {
  std::uint32_t m_u32Unused;
  float m_fAge;
  float m_fLife;
  float m_fInvLife;
};
struct PrtParticleColour {
  float m_afStart[4];
  float m_afDelta[4];
};
struct PrtParticleTexCoords {
  float m_afStart[4];
  float m_afDelta[4];
};
struct PrtParticleRotation {
  float m_fStart;
  float m_fDelta;
};
struct PrtParticleSize {
  float m_afStart[2];
  float m_afDelta[2];
  float m_afCurrent[2];
};

// The update record's first field is the time step.
struct PrtUpdateRecord {
  float m_fDeltaTime;
};

// Stream sizes of the standard records, and the smallest stream size this
// program reads each known id with.
inline constexpr std::int32_t kPrtStreamSizeEmitterHeader = 40;
inline constexpr std::int32_t kPrtStreamSizeStandard = 172;
inline constexpr std::int32_t kPrtStreamSizeTank = 52;

// Registration and plugin state.
std::int32_t PrtStandardPluginAttach();
void PrtStandardPluginClose();
void PrtSetWriteClassData(std::int32_t flag);
std::int32_t PrtGetWriteClassData();
std::int32_t PrtGetStreamVersion();
void PrtSetStreamVersion(std::int32_t version);
using PrtEmitterClassSetupHook = PrtEmitterClass* (*)(PrtEmitterClass* emitterClass);
using PrtParticleClassSetupHook = PrtParticleClass* (*)(PrtParticleClass* particleClass);
using PrtPropertyTableHook = PrtPropertyTable* (*)(PrtPropertyTable* table);
void PrtSetEmitterClassSetupCallback(PrtEmitterClassSetupHook hook);
void PrtSetParticleClassSetupCallback(PrtParticleClassSetupHook hook);
void PrtSetPropertyTableReadCallback(PrtPropertyTableHook hook);
void PrtSetPropertyTableDestroyCallback(PrtPropertyTableHook hook);
PrtEmitterClassSetupHook PrtGetEmitterClassSetupCallback();
PrtParticleClassSetupHook PrtGetParticleClassSetupCallback();
PrtPropertyTableHook PrtGetPropertyTableReadCallback();

// Atomics.
PrtEmitter* PrtAtomicGetEmitters(const GfxAtomic* atomic);  // the last emitter, or null
GfxAtomic* PrtAtomicAddEmitter(GfxAtomic* atomic, PrtEmitter* emitter);
GfxAtomic* PrtAtomicUpdateEmitters(GfxAtomic* atomic, PrtUpdateRecord* record);
GfxAtomic* PrtAtomicRenderEmitters(GfxAtomic* atomic);

// Tables.
std::int32_t PrtPropertyOffset(const PrtPropertyTable* table, std::int32_t id);
std::int32_t PrtPropertyIndex(const PrtPropertyTable* table, std::int32_t id);
PrtPropertyTable* PrtPropertyTableGetProperties(PrtPropertyTable* table, std::int32_t* count, std::int32_t** ids,
                                                std::int32_t** offsets, std::int32_t** sizes);
PrtPropertyTable* PrtPropertyTableCreate(std::int32_t n, const std::int32_t* ids, const std::int32_t* sizes);
bool PrtPropertyTableDestroy(PrtPropertyTable* table);
PrtPropertyTable* PrtPropertyTableFind(std::uint32_t id);
// The id a table of these ids would get (unsigned 32-bit arithmetic).
std::uint32_t PrtPropertyTableMakeId(std::int32_t n, const std::int32_t* ids);

// Classes.
PrtEmitterClass* PrtEmitterClassCreate();
PrtParticleClass* PrtParticleClassCreate();
std::int32_t PrtEmitterClassDestroy(PrtEmitterClass* emitterClass);
std::int32_t PrtParticleClassDestroy(PrtParticleClass* particleClass);
PrtEmitterClass* PrtEmitterClassSetCallbacks(PrtEmitterClass* emitterClass, std::int32_t n,
                                             const PrtEmitterCallbacks* sets);
PrtParticleClass* PrtParticleClassSetCallbacks(PrtParticleClass* particleClass, std::int32_t n,
                                               const PrtParticleCallbacks* sets);
void PrtClassSetPropertyTable(PrtEmitterClass* emitterClass, PrtPropertyTable* table);
void PrtClassSetPropertyTable(PrtParticleClass* particleClass, PrtPropertyTable* table);
PrtEmitterClass* PrtEmitterClassFind(std::uint32_t id);
PrtParticleClass* PrtParticleClassFind(std::uint32_t id);
PrtEmitterClass* PrtEmitterClassFindByTable(const PrtPropertyTable* table);
PrtParticleClass* PrtParticleClassFindByTable(const PrtPropertyTable* table);

// Emitters and batches.
PrtEmitter* PrtEmitterCreate(PrtEmitterClass* emitterClass);  // allocated, class referenced, initialised with 0
PrtEmitter* PrtEmitterInit(PrtEmitter* emitter, void* argument);
PrtEmitter* PrtEmitterDeinit(PrtEmitter* emitter);
void PrtEmitterDestroy(PrtEmitter* emitter);
PrtEmitter* PrtEmitterClone(PrtEmitter* emitter);
PrtParticleBatch* PrtEmitterNewBatch(PrtEmitter* emitter);
void PrtEmitterFreeBatches(PrtEmitter* emitter);
// The creation flags of the emitter's tank (bit 0: point sprites where the
// tank's data allows them). A tank made with other flags is released with the
// emitter's live particles, and the next update makes it again.
void PrtEmitterSetTankCreateFlags(PrtEmitter* emitter, std::uint32_t flags);
template <class T>
T* PrtListAppend(T* last, T* item) {
  if (last == nullptr) {
    item->m_pNext = item;
  } else {
    item->m_pNext = last->m_pNext;
    last->m_pNext = item;
  }
  return item;
}
// A record of an emitter or a particle at a table offset (null at -1).
template <class T>
T* PrtRecord(void* base, std::int32_t offset) {
  return offset < 0 ? nullptr : reinterpret_cast<T*>(static_cast<std::uint8_t*>(base) + offset);
}
inline std::uint8_t* PrtBatchParticles(PrtParticleBatch* batch) {
  return reinterpret_cast<std::uint8_t*>(batch) + batch->m_i32Offset;
}

// Standard behaviour.
PrtEmitter* PrtEmitterUpdate(GfxAtomic* atomic, PrtEmitter* emitter, PrtUpdateRecord* record);
PrtEmitter* PrtEmitterRender(GfxAtomic* atomic, PrtEmitter* emitter, void* argument);
void PrtCacheStandardOffsets(const PrtEmitter* emitter);
PrtEmitterClass* PrtStdEmitterClassSetup(PrtEmitterClass* emitterClass);
PrtParticleClass* PrtStdParticleClassSetup(PrtParticleClass* particleClass);
// The standard emitter class's slots and the standard particle update.
PrtEmitter* PrtStdEmitterEmit(GfxAtomic* atomic, PrtEmitter* emitter, void* update);
PrtEmitter* PrtStdEmitterBeginUpdate(GfxAtomic* atomic, PrtEmitter* emitter, void* update);
PrtEmitter* PrtStdEmitterEndUpdate(GfxAtomic* atomic, PrtEmitter* emitter, void* update);
PrtEmitter* PrtStdEmitterRender(GfxAtomic* atomic, PrtEmitter* emitter, void* argument);
PrtEmitter* PrtStdEmitterCreate(GfxAtomic* atomic, PrtEmitter* emitter, void* argument);
PrtEmitter* PrtStdEmitterDestroy(GfxAtomic* atomic, PrtEmitter* emitter, void* argument);
PrtEmitter* PrtStdEmitterClone(GfxAtomic* atomic, PrtEmitter* source, void* clone);
PrtParticleBatch* PrtStdParticleUpdate(PrtEmitter* emitter, PrtParticleBatch* batch, void* update);
PrtEmitter* PrtTankCreate(PrtEmitter* emitter);
PrtEmitter* PrtTankAttach(PrtEmitter* emitter, GfxAtomic* tank);
void PrtTankLockArrays(PrtTankRecord* record);

// The emitter generator: seed x 196314165 + 907633515 modulo 2^32.
inline std::uint32_t PrtRandomStep(std::uint32_t seed) { return seed * 196314165u + 907633515u; }
inline float PrtRandomSigned(std::uint32_t seed) {
  return static_cast<float>(static_cast<double>(seed) / 4294967296.0 * 2.0 - 1.0);
}
inline float PrtRandomUnsigned(std::uint32_t seed) {
  return static_cast<float>(static_cast<double>(seed) / 4294967296.0);
}
// A colour component as the tank stores it: truncated toward zero, low byte.
std::uint8_t PrtColourByte(float value);

// Streaming.
GfxStream* PrtAtomicExtStreamRead(GfxStream* stream, std::int32_t length, void* atomic, std::int32_t offset,
                                  std::int32_t size);
GfxStream* PrtAtomicExtStreamWrite(GfxStream* stream, std::int32_t length, const void* atomic, std::int32_t offset,
                                   std::int32_t size);
std::int32_t PrtAtomicExtStreamGetSize(const void* atomic, std::int32_t offset, std::int32_t size);
PrtEmitter* PrtEmitterStreamRead(GfxAtomic* atomic, GfxStream* stream);
PrtEmitter* PrtEmitterStreamWrite(GfxAtomic* atomic, PrtEmitter* emitter, GfxStream* stream);
PrtEmitter* PrtEmitterStreamGetSize(GfxAtomic* atomic, PrtEmitter* emitter, std::int32_t* total);
PrtPropertyTable* PrtPropertyTableStreamRead(GfxStream* stream);
PrtPropertyTable* PrtPropertyTableStreamWrite(PrtPropertyTable* table, GfxStream* stream);
std::int32_t PrtPropertyTableStreamGetSize(const PrtPropertyTable* table);
PrtEmitterClass* PrtEmitterClassStreamRead(GfxStream* stream);
PrtParticleClass* PrtParticleClassStreamRead(GfxStream* stream);
bool PrtClassStreamWrite(std::uint32_t classId, const PrtPropertyTable* table, GfxStream* stream);
std::int32_t PrtClassStreamGetSize();
PrtEmitter* PrtStdEmitterStreamRead(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtStdEmitterStreamWrite(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtStdEmitterStreamGetSize(GfxAtomic* atomic, PrtEmitter* emitter, void* size);
// The particle-tank record's 20 stream bytes: update and emission masks,
// source and destination blend, vertex alpha.
PrtTankRecord* PrtTankPropertyStreamRead(PrtTankRecord* record, GfxStream* stream);
const PrtTankRecord* PrtTankPropertyStreamWrite(const PrtTankRecord* record, GfxStream* stream);
std::int32_t PrtTankPropertyStreamGetSize();
