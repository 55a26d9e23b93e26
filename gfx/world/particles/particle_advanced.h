#pragma once
// The advanced particle plugin: further property ids (0x1000000 and up) and
// callback sets on top of the standard plugin. Classes read from streams get
// the standard set plus the sets their class id asks for: key-framed colours,
// texture coordinates and sizes, texture-coordinate frames, emission shapes
// (point lists, circles, spheres) and sub-emitters that fire at every
// particle of another emitter.
//
// Records that hold pointers (key headers, the sub-emitter link and the
// point-list header) take sizeof their struct in memory followed by the
// storage their stream size leaves after the stream header; capacities are
// always counted from the stream sizes.

#include <cstdint>

#include "gfx/world/particles/particle_standard.h"

inline constexpr std::int32_t kPrtAdvancedPluginId = 0x132;

// Emitter flag: set while an emitter emits on behalf of another's particle.
inline constexpr std::uint32_t kPrtEmitterSubEmitting = 0x100;

// Advanced property ids (emitter and particle).
enum PrtAdvancedProperty : std::int32_t {
  kPrtPropAdvancedBase = 0x1000000,
  kPrtPropSubEmitter = 0x1000001,
  kPrtPropColourKeys = 0x1000002,
  kPrtPropTexCoordKeys = 0x1000003,
  kPrtPropTexCoordFrames = 0x1000004,
  kPrtPropSizeKeys = 0x1000005,
  kPrtPropPointList = 0x1000006,
  kPrtPropCircle = 0x1000007,
  kPrtPropSphere = 0x1000008,
};

// Class-id bits selecting the advanced sets.
inline constexpr std::uint32_t kPrtClassSubEmitter = 0x100;
inline constexpr std::uint32_t kPrtClassKeyBits = 0x200 | 0x400 | 0x1000;
inline constexpr std::uint32_t kPrtClassFrames = 0x800;
inline constexpr std::uint32_t kPrtShapePointList = 1;
inline constexpr std::uint32_t kPrtShapeCircle = 2;
inline constexpr std::uint32_t kPrtShapeSphere = 3;

// Stream header and key sizes of the key records.
inline constexpr std::int32_t kPrtKeyHeaderShort = 20;  // colour and size keys
inline constexpr std::int32_t kPrtKeyHeaderLong = 28;   // texture-coordinate keys and frames
inline constexpr std::int32_t kPrtColourKeySize = 40;
inline constexpr std::int32_t kPrtTexCoordKeySize = 40;
inline constexpr std::int32_t kPrtSizeKeySize = 24;
inline constexpr std::int32_t kPrtSubEmitterStreamSize = 20;
inline constexpr std::int32_t kPrtPointListHeader = 24;

// Emitter key record: the keys follow the header in the record's storage.
// The offset words locate the arrays inside the matching particle record.
struct PrtKeyRecord {
  std::int32_t m_i32NumKeys;
  float* m_pfKeys;
  std::int32_t m_ai32Offsets[5];
};
struct PrtColourKey {
  float m_fTime, m_fTimeBias;
  float m_afColour[4];
  float m_afColourBias[4];
};
struct PrtTexCoordKey {
  float m_fTime, m_fTimeBias;
  float m_afCorner0[2];
  float m_afCorner0Bias[2];
  float m_afCorner1[2];
  float m_afCorner1Bias[2];
};
struct PrtSizeKey {
  float m_fTime, m_fTimeBias;
  float m_afSize[2];
  float m_afSizeBias[2];
};

struct PrtSubEmitterLink {
  float m_fDelay;
  float m_fDelayBias;
  float m_fInterval;
  float m_fIntervalBias;
  PrtEmitter* m_pSubEmitter;  // null: the emitter after this one, filled in on first use
};
struct PrtParticleSubEmitter {
  float m_fNextTrigger;  // age of the next trigger
  float m_fInterval;
};

struct PrtPointList {
  std::int32_t m_i32NumPoints;
  std::int32_t m_i32NextPoint;
  std::int32_t m_i32UseDirections;
  std::int32_t m_i32RandomOrder;
  float* m_pfPositions;   // 3 reals a point
  float* m_pfDirections;  // 3 reals a point
};
struct PrtCircle {
  float m_fRadius;
  float m_fRadiusRange;
  float m_fHeight;
  std::int32_t m_i32UseNormal;
  float m_fNormalAngle;
};
struct PrtSphere {
  float m_fRadius;
  float m_fRadiusRange;
  std::int32_t m_i32UseNormal;
};

// Registration.
std::int32_t PrtAdvancedPluginAttach();
PrtEmitterClass* PrtAdvancedEmitterClassSetup(PrtEmitterClass* emitterClass);
PrtParticleClass* PrtAdvancedParticleClassSetup(PrtParticleClass* particleClass);
// Stream fix-up of advanced tables below version 3; null refuses the table.
PrtPropertyTable* PrtAdvancedTableFixup(PrtPropertyTable* table);
PrtPropertyTable* PrtAdvancedTableForget(PrtPropertyTable* table);
void PrtCacheAdvancedOffsets(const PrtEmitter* emitter);
// Bytes a record of an advanced id takes in memory for its stream size, or -1
// when the id holds no pointers.
std::int32_t PrtAdvancedRecordMemorySize(std::int32_t id, std::int32_t streamSize);
// The number of keys (or points) an emitter record of this id and stream
// size holds.
std::int32_t PrtAdvancedCapacity(std::int32_t id, std::int32_t alignedSize);

// Key and frame sets.
PrtEmitter* PrtKeysEmit(GfxAtomic* atomic, PrtEmitter* emitter, void* update);
PrtEmitter* PrtKeysCreate(GfxAtomic* atomic, PrtEmitter* emitter, void* argument);
PrtEmitter* PrtKeysStreamRead(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtKeysStreamWrite(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtKeysStreamGetSize(GfxAtomic* atomic, PrtEmitter* emitter, void* size);
PrtEmitter* PrtKeysClone(GfxAtomic* atomic, PrtEmitter* source, void* clone);
PrtParticleBatch* PrtKeysParticleUpdate(PrtEmitter* emitter, PrtParticleBatch* batch, void* update);
PrtEmitter* PrtFramesEmit(GfxAtomic* atomic, PrtEmitter* emitter, void* update);
PrtEmitter* PrtFramesCreate(GfxAtomic* atomic, PrtEmitter* emitter, void* argument);
PrtEmitter* PrtFramesStreamRead(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtFramesStreamWrite(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtFramesStreamGetSize(GfxAtomic* atomic, PrtEmitter* emitter, void* size);
PrtEmitter* PrtFramesClone(GfxAtomic* atomic, PrtEmitter* source, void* clone);
PrtParticleBatch* PrtFramesParticleUpdate(PrtEmitter* emitter, PrtParticleBatch* batch, void* update);

// Shape and sub-emitter sets.
PrtEmitter* PrtPointListEmit(GfxAtomic* atomic, PrtEmitter* emitter, void* update);
PrtEmitter* PrtPointListCreate(GfxAtomic* atomic, PrtEmitter* emitter, void* argument);
PrtEmitter* PrtPointListStreamRead(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtPointListStreamWrite(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtPointListStreamGetSize(GfxAtomic* atomic, PrtEmitter* emitter, void* size);
PrtEmitter* PrtPointListClone(GfxAtomic* atomic, PrtEmitter* source, void* clone);
PrtEmitter* PrtCircleEmit(GfxAtomic* atomic, PrtEmitter* emitter, void* update);
PrtEmitter* PrtCircleStreamRead(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtCircleStreamWrite(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtCircleStreamGetSize(GfxAtomic* atomic, PrtEmitter* emitter, void* size);
PrtEmitter* PrtCircleClone(GfxAtomic* atomic, PrtEmitter* source, void* clone);
PrtEmitter* PrtSphereEmit(GfxAtomic* atomic, PrtEmitter* emitter, void* update);
PrtEmitter* PrtSphereStreamRead(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtSphereStreamWrite(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtSphereStreamGetSize(GfxAtomic* atomic, PrtEmitter* emitter, void* size);
PrtEmitter* PrtSphereClone(GfxAtomic* atomic, PrtEmitter* source, void* clone);
PrtEmitter* PrtSubEmitterEmit(GfxAtomic* atomic, PrtEmitter* emitter, void* update);
PrtEmitter* PrtSubEmitterStreamRead(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtSubEmitterStreamWrite(GfxAtomic* atomic, PrtEmitter* emitter, void* stream);
PrtEmitter* PrtSubEmitterStreamGetSize(GfxAtomic* atomic, PrtEmitter* emitter, void* size);
PrtEmitter* PrtSubEmitterClone(GfxAtomic* atomic, PrtEmitter* source, void* clone);
PrtParticleBatch* PrtSubEmitterParticleUpdate(PrtEmitter* emitter, PrtParticleBatch* batch, void* update);
