// The standard emitter and particle behaviour: the per-frame driver, the
// emission schedule, emission, ageing and motion, and the particle tank the
// particles are drawn through.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gfx/core/float_convert.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/memory.h"
#include "gfx/core/texture.h"
#include "gfx/core/vector.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/particles/detail/particle_state.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "gfx/world/world_lock.h"

using prt_detail::g_prtState;
using prt_detail::kPrtTankArrayBits;
using prt_detail::PrtDraw;
using prt_detail::PrtStandardOffsetsFor;
using prt_detail::PrtTankSlot;

namespace {

// Angles here are in radians and kept within plus or minus this value. WrapAngle tests against it
// and corrects by kPrtTwoPi.
constexpr float kPrtPi = 3.1415927f;
constexpr float kPrtTwoPi = 6.2831855f;

// Tank flags set by the standard steps (the tank's update-flags word).
constexpr std::uint32_t kPrtTankConstColour = 0x2000;
// The kPrtTankConst bits announce that one shared value in the tank info has changed.
// PrtTankCreate raises them after storing a constant, and PrtStdEmitterBeginUpdate raises the
// rotation one again each time it turns the shared angle.
constexpr std::uint32_t kPrtTankConstSize = 0x4000;
constexpr std::uint32_t kPrtTankConstRotation = 0x20000;
constexpr std::uint32_t kPrtTankConstTexCoords = 0x80000;
constexpr std::uint32_t kPrtTankDataChanged = 0x800000;
constexpr std::uint32_t kPrtTankUseCentre = 0x1000000;
constexpr std::uint32_t kPrtTankBlendGiven = 0x10000000;

// One correction of a full turn is made, so the result is in range only for inputs within three
// times pi of zero. An angle of 4.0 comes back as about -2.283, while 10.0 would still be above
// pi. Callers pass sums and differences of small angles.
float WrapAngle(float angle) {
  if (angle > kPrtPi) return angle - kPrtTwoPi;
  if (angle < -kPrtPi) return angle + kPrtTwoPi;
  return angle;
}


// Tank arrays are addressed as bytes with a stride given by the tank, so a value may not be
// aligned for its type. Copying bytes avoids a misaligned access, and it requires T to be
// trivially copyable.
template <class T>
void Store(std::uint8_t* at, const T& value) {
  std::memcpy(at, &value, sizeof(T));
}
// Counterpart of Store: the bytes are copied into a local, so the caller can change the value and
// write it to another slot even when the two slots are the same memory.
template <class T>
T Load(const std::uint8_t* at) {
  T value{};
  std::memcpy(&value, at, sizeof(T));
  return value;
}

GfxV3d Cross(const GfxV3d& a, const GfxV3d& b) {
  return GfxV3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
GfxV3d Scale(const GfxV3d& v, float s) { return GfxV3d{v.x * s, v.y * s, v.z * s}; }
GfxV3d Add(const GfxV3d& a, const GfxV3d& b) { return GfxV3d{a.x + b.x, a.y + b.y, a.z + b.z}; }
// A zero vector is left at zero instead of being divided by its length, so an emitter with no
// direction gives particles no starting velocity.
void Normalise(GfxV3d* v) {
  const float length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
  if (length > 0.0f) *v = Scale(*v, 1.0f / length);
}
// Left squared because it runs for every particle. PrtEmitterUpdate takes one square root of the
// largest value when all batches are done.
float DistanceSquared(const GfxV3d& a, const GfxV3d& b) {
  const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return x * x + y * y + z * z;
}

// Runs one slot of every emitter-class set; false on the first failure.
bool RunEmitterSlot(GfxAtomic* atomic, PrtEmitter* emitter, std::int32_t slot, void* data) {
  // A callback reports success by returning the emitter it was given, so any other pointer, null
  // included, stops the run and later sets are not called. Sets run in index order and empty slots
  // are skipped.
  const PrtEmitterClass* emitterClass = emitter->m_pClass;
  for (std::int32_t set = 0; set < emitterClass->m_i32NumSets; ++set) {
    PrtEmitterCallback callback = emitterClass->m_pSets[set].m_apfn[slot];
    if (callback != nullptr && callback(atomic, emitter, data) != emitter) return false;
  }
  return true;
}

// Same contract as RunEmitterSlot, with the batch as the value to return. An emitter without a
// particle class has nothing to run and counts as success.
bool RunParticleSlot(PrtEmitter* emitter, PrtParticleBatch* batch, std::int32_t slot, void* data) {
  const PrtParticleClass* particleClass = emitter->m_pParticleClass;
  if (particleClass == nullptr) return true;
  for (std::int32_t set = 0; set < particleClass->m_i32NumSets; ++set) {
    PrtParticleCallback callback = particleClass->m_pSets[set].m_apfn[slot];
    if (callback != nullptr && callback(emitter, batch, data) != batch) return false;
  }
  return true;
}

// The sphere is recomputed only while its dirty bit is set. Callers do this before they change the
// radius, so their change starts from an up-to-date sphere.
void ResyncSphere(GfxAtomic* atomic) {
  if ((atomic->m_Interpolator.m_i32Flags & kGfxInterpolatorDirtySphere) != 0) GfxAtomicResyncMorphSphere(atomic);
}

}  // namespace

std::uint8_t PrtColourByte(float value) {
  // Truncated toward zero and kept as the low byte: 256.5 gives 0.
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(FloatToInt32(value)) & 0xFFu);
}

// Looks up property offsets again only when the class table differs from the one cached last,
// compared by address. Emitter and particle tables are tested separately because either can change
// alone. The cache is shared by all emitters, so both callers hold the world layer lock around
// this call.
void prt_detail::PrtRefreshStandardOffsets(const PrtEmitter* emitter) {
  const PrtPropertyTable* table = emitter->m_pClass != nullptr ? emitter->m_pClass->m_pTable : nullptr;
  if (table != g_prtState.m_pCachedEmitterTable) {
    g_prtState.m_pCachedEmitterTable = table;
    prt_detail::PrtStandardOffsets& e = g_prtState.m_Emitter;
    e.m_i32Standard = PrtPropertyOffset(table, kPrtEmitterPropStandard);
    e.m_i32Colour = PrtPropertyOffset(table, kPrtEmitterPropColour);
    e.m_i32TexCoords = PrtPropertyOffset(table, kPrtEmitterPropTexCoords);
    e.m_i32Size = PrtPropertyOffset(table, kPrtEmitterPropSize);
    e.m_i32Tank = PrtPropertyOffset(table, kPrtEmitterPropTank);
    e.m_i32Matrix = PrtPropertyOffset(table, kPrtEmitterPropMatrix);
    e.m_i32Rotation = PrtPropertyOffset(table, kPrtEmitterPropRotation);
  }
  const PrtPropertyTable* particles =
      emitter->m_pParticleClass != nullptr ? emitter->m_pParticleClass->m_pTable : nullptr;
  if (particles != g_prtState.m_pCachedParticleTable) {
    g_prtState.m_pCachedParticleTable = particles;
    prt_detail::PrtParticleOffsets& p = g_prtState.m_Particle;
    prt_detail::PrtParticleOffsets& i = g_prtState.m_ParticleIndex;
    // The three arrays run in parallel: entry k of ids fills entry k of offsets and of indices. A
    // new property must be added at the same place in each, and the loop bound raised with them.
    const std::int32_t ids[8] = {kPrtParticlePropPosition, kPrtParticlePropHeader,   kPrtParticlePropColour,
                                 kPrtParticlePropTexCoords, kPrtParticlePropSize,    kPrtParticlePropVelocity,
                                 kPrtParticlePropMatrix,   kPrtParticlePropRotation};
    std::int32_t* offsets[8] = {&p.m_i32Position, &p.m_i32Header,   &p.m_i32Colour, &p.m_i32TexCoords,
                                &p.m_i32Size,     &p.m_i32Velocity, &p.m_i32Matrix, &p.m_i32Rotation};
    std::int32_t* indices[8] = {&i.m_i32Position, &i.m_i32Header,   &i.m_i32Colour, &i.m_i32TexCoords,
                                &i.m_i32Size,     &i.m_i32Velocity, &i.m_i32Matrix, &i.m_i32Rotation};
    for (int k = 0; k < 8; ++k) {
      *offsets[k] = PrtPropertyOffset(particles, ids[k]);
      *indices[k] = PrtPropertyIndex(particles, ids[k]);
    }
  }
}

// Returns a copy taken while the lock is held. Callers can then use the offsets without the lock,
// even if an emitter of another class refreshes the shared cache in the meantime.
prt_detail::PrtOffsets prt_detail::PrtStandardOffsetsFor(const PrtEmitter* emitter) {
  GfxWorldLayerLock lock;
  PrtRefreshStandardOffsets(emitter);
  return PrtOffsets{g_prtState.m_Emitter, g_prtState.m_Particle, g_prtState.m_ParticleIndex};
}

// Fills the shared cache without returning anything, for code that reads the offsets from
// g_prtState itself. The lock ends with this call, so the cached values hold only until an emitter
// with different tables is looked up.
void PrtCacheStandardOffsets(const PrtEmitter* emitter) {
  GfxWorldLayerLock lock;
  prt_detail::PrtRefreshStandardOffsets(emitter);
}

// The tank.

void PrtTankLockArrays(PrtTankRecord* record) {
  // Tries the array bits from 1 up to 0x100 and gives each array that locks the next free slot.
  // Slots therefore follow rising bit order, with no gap for an array the tank lacks. If only bits
  // 1 and 4 lock, they get slots 0 and 1.
  const GfxPTankFormatDescriptor* format = GfxParticleTankGetFormat(record->m_pTank);
  if (format == nullptr || record->m_ppData == nullptr) return;
  std::int32_t slot = 0;
  for (std::uint32_t bit = 1; bit <= 0x100 && slot < format->m_i32NumArrays; bit <<= 1) {
    GfxPTankLockStruct lock{};
    if (!GfxParticleTankLock(record->m_pTank, &lock, bit, kGfxPTankLockWrite)) continue;
    // The read and write cursors start at the same address. PrtStdParticleUpdate moves them apart
    // as it drops dead particles, and emission then appends at the write cursor.
    record->m_u32DataMask |= bit;
    record->m_ppData[slot] = lock.m_pData;
    record->m_ppWrite[slot] = lock.m_pData;
    record->m_piStride[slot] = lock.m_i32Stride;
    ++slot;
  }
}

// Binds a tank to the emitter's record and empties it. Null comes back when there is no tank
// record, a tank is already attached, the atomic has no tank data or memory runs out. The record
// is untouched in these cases, and the tank stays with the caller.
PrtEmitter* PrtTankAttach(PrtEmitter* emitter, GfxAtomic* tank) {
  PrtTankRecord* record = PrtRecord<PrtTankRecord>(emitter, PrtStandardOffsetsFor(emitter).m_Emitter.m_i32Tank);
  GfxParticleTankInfo* info = GfxParticleTankGetData(tank);
  if (record == nullptr || record->m_pTank != nullptr || info == nullptr) return nullptr;
  const std::int32_t arrays = info->m_FormatDesc.m_i32NumArrays;
  // One block of pointer-sized slots: read pointers, write pointers, strides.
  void* block = GfxMalloc(sizeof(void*) * 3 * static_cast<std::size_t>(std::max(arrays, 1)), kPrtTableHint);
  if (block == nullptr) return nullptr;
  // At least one slot group is requested, so a tank without arrays never asks for zero bytes.
  // Clearing the block leaves every cursor null until PrtTankLockArrays fills it.
  std::memset(block, 0, sizeof(void*) * 3 * static_cast<std::size_t>(std::max(arrays, 1)));
  record->m_pTank = tank;
  record->m_i32Capacity = info->m_i32MaxPCount;
  record->m_u32DataMask = info->m_FormatDesc.m_u32DataFlags;
  record->m_u32CreateFlags = 0;
  record->m_i32NumParticles = 0;
  // The block's own address is kept in m_ppData and the other two pointers lie inside it. With 3
  // arrays the read cursors take slots 0 to 2, the write cursors 3 to 5 and the strides 6 to 8.
  record->m_ppData = static_cast<std::uint8_t**>(block);
  record->m_ppWrite = record->m_ppData + arrays;
  record->m_piStride = reinterpret_cast<std::intptr_t*>(record->m_ppWrite + arrays);
  info->m_u32UpdateFlags |= kPrtTankDataChanged;
  GfxParticleTankSetCount(tank, 0);
  return emitter;
}

// Derives the tank's format from the properties the emitter class has. A property that varies by
// particle gets an array, and one that does not is stored once as a constant from the standard
// record. If any step fails, what was built is torn down and null is returned.
PrtEmitter* PrtTankCreate(PrtEmitter* emitter) {
  const prt_detail::PrtStandardOffsets e = PrtStandardOffsetsFor(emitter).m_Emitter;
  PrtTankRecord* record = PrtRecord<PrtTankRecord>(emitter, e.m_i32Tank);
  PrtStdEmitter* standard = PrtRecord<PrtStdEmitter>(emitter, e.m_i32Standard);
  if (record == nullptr || standard == nullptr) return nullptr;
  // A tank holds either a matrix or a position for each particle. With a matrix, size goes into
  // the axes at emission, so the size and rotation arrays are added only in the position case. An
  // emitter with colour and size but no matrix gets position, colour and size arrays.
  std::uint32_t flags = e.m_i32Matrix >= 0 ? kGfxPTankMatrix : kGfxPTankPosition;
  if (e.m_i32Colour >= 0) flags |= kGfxPTankColour;
  if (standard->m_pTexture != nullptr) {
    flags |= e.m_i32TexCoords >= 0 ? kGfxPTankVtx2TexCoords : kGfxPTankConstVtx2TexCoords;
  }
  if ((flags & kGfxPTankPosition) != 0 && e.m_i32Size >= 0) flags |= kGfxPTankSize;
  // Cleared first because the mask can arrive with the bit set, for example copied by
  // PrtStdEmitterClone. A stale bit would make PrtStdEmitterBeginUpdate turn a tank that has no
  // shared rotation.
  record->m_u32UpdateMask &= ~kPrtTankConstRotation;
  bool constantRotation = false;
  if ((flags & kGfxPTankPosition) != 0) {
    if (e.m_i32Rotation >= 0) {
      flags |= kGfxPTank2DRotate;
    } else if (std::fabs(standard->m_fRotationSpeed) > 0.00001f) {
      // Reached when there is no rotation property but the emitter spins faster than 0.00001
      // either way. The whole tank then shares one angle, and this bit tells
      // PrtStdEmitterBeginUpdate to advance it.
      record->m_u32UpdateMask |= kPrtTankConstRotation;
      flags |= kGfxPTankConst2DRotate;
      constantRotation = true;
    }
  }
  GfxAtomic* tank = GfxParticleTankCreate(standard->m_i32MaxParticles, flags, record->m_u32CreateFlags);
  if (tank == nullptr) return nullptr;
  GfxFrame* frame = GfxFrameCreate();
  if (frame == nullptr) {
    GfxAtomicDestroy(tank);
    return nullptr;
  }
  GfxAtomicSetFrame(tank, frame);
  GfxParticleTankInfo* info = GfxParticleTankGetData(tank);
  info->m_afCenter[0] = 0.0f;
  info->m_afCenter[1] = 0.0f;
  info->m_u32UpdateFlags |= kPrtTankUseCentre;
  if (constantRotation) info->m_u32UpdateFlags |= kPrtTankConstRotation;
  // The constant colour and the texture below go to the first material. A tank without geometry or
  // materials leaves this null, and those steps are skipped.
  GfxMaterial* material = tank->m_pGeometry != nullptr && tank->m_pGeometry->m_MatList.m_i32NumMaterials > 0
                              ? tank->m_pGeometry->m_MatList.m_ppMaterials[0]
                              : nullptr;
  // Without a colour array, the emitter's colour is stored both in the tank info and in the
  // material.
  if ((flags & kGfxPTankColour) == 0) {
    info->m_Colour = standard->m_Colour;
    if (material != nullptr) material->m_Colour = standard->m_Colour;
    info->m_u32UpdateFlags |= kPrtTankConstColour;
  }
  if ((flags & kGfxPTankConstVtx2TexCoords) != 0) {
    std::memcpy(info->m_afVtxTexCoords, standard->m_afTexCoords, sizeof(float) * 4);
    info->m_u32UpdateFlags |= kPrtTankConstTexCoords;
  }
  // Also taken for a matrix tank, which has no size array: the shared size is then the emitter's
  // own.
  if ((flags & kGfxPTankSize) == 0) {
    info->m_afSize[0] = standard->m_afSize[0];
    info->m_afSize[1] = standard->m_afSize[1];
    info->m_u32UpdateFlags |= kPrtTankConstSize;
  }
  if (standard->m_pTexture != nullptr && material != nullptr) GfxMaterialSetTexture(material, standard->m_pTexture);
  // The last step that can fail. The frame is detached before it is destroyed, so the tank atomic
  // never refers to a dead frame while it is torn down itself.
  if (PrtTankAttach(emitter, tank) == nullptr) {
    GfxAtomicSetFrame(tank, nullptr);
    GfxFrameDestroy(frame);
    GfxAtomicDestroy(tank);
    return nullptr;
  }
  // Blend settings live in the emitter's tank record, not in the tank, so a tank built later for a
  // clone gets the same ones.
  info->m_i32SrcBlend = record->m_i32SrcBlend;
  info->m_i32DstBlend = record->m_i32DstBlend;
  info->m_i32VertexAlpha = record->m_i32VertexAlpha;
  info->m_u32UpdateFlags |= kPrtTankBlendGiven;
  return emitter;
}

// The standard emitter class's slots.


PrtEmitter* PrtStdEmitterBeginUpdate(GfxAtomic* atomic, PrtEmitter* emitter, void* data) {
  // Runs before particles are updated and before emission. It gives both the emitter's current
  // matrix and moves the clock that decides whether an emission is due.
  const float dt = static_cast<PrtUpdateRecord*>(data)->m_fDeltaTime;
  const prt_detail::PrtStandardOffsets e = PrtStandardOffsetsFor(emitter).m_Emitter;
  PrtStdEmitter* standard = PrtRecord<PrtStdEmitter>(emitter, e.m_i32Standard);
  if (standard == nullptr) return emitter;
  GfxFrame* frame = atomic != nullptr ? GfxAtomicGetFrame(atomic) : nullptr;
  // Points into the frame rather than copying the matrix, and is fetched again on each update.
  // Without an atomic or a frame it is null, and emission then works in untransformed coordinates
  // around the origin.
  standard->m_pMatrix = frame != nullptr ? GfxFrameGetWorldMatrix(frame) : nullptr;
  standard->m_fCurrentTime += dt;
  PrtTankRecord* record = PrtRecord<PrtTankRecord>(emitter, e.m_i32Tank);
  if (record != nullptr && (record->m_u32UpdateMask & kPrtTankConstRotation) != 0 && record->m_pTank != nullptr) {
    GfxParticleTankInfo* info = GfxParticleTankGetData(record->m_pTank);
    if (info != nullptr) {
      // Wrapping on every update keeps the angle from growing without limit over a long run.
      info->m_fRotate = WrapAngle(info->m_fRotate + dt * standard->m_fRotationSpeed);
      info->m_u32UpdateFlags |= kPrtTankConstRotation;
    }
  }
  return emitter;
}

// Schedules the next emission, once the current one is over. The test is the same as in
// PrtStdEmitterEmit, and the clock does not move between the two, so both agree on whether this
// update was due. It must stay after the emit slot, or the new time would make emission skip its
// turn.
PrtEmitter* PrtStdEmitterEndUpdate(GfxAtomic*, PrtEmitter* emitter, void*) {
  PrtStdEmitter* standard = PrtRecord<PrtStdEmitter>(emitter, PrtStandardOffsetsFor(emitter).m_Emitter.m_i32Standard);
  if (standard == nullptr || standard->m_fCurrentTime < standard->m_fNextEmitTime) return emitter;
  PrtDraw draw{static_cast<std::uint32_t>(standard->m_i32Seed)};
  standard->m_fPrevEmitTime = standard->m_fCurrentTime;
  // Counted from the current time, not from the time that was missed, so a slow frame causes no
  // burst to catch up. At time 2.0 with gap 0.5, bias 0.1 and a draw of -0.5, the next emission
  // falls at 2.45.
  standard->m_fNextEmitTime = standard->m_fCurrentTime + (draw.Signed() * standard->m_fGapBias + standard->m_fGap);
  standard->m_i32Seed = static_cast<std::int32_t>(draw.m_u32Seed);
  return emitter;
}

// Adds one emission to the newest batch and to the tank. It works out how many particles fit,
// fills each particle's properties, then appends the starting values to the tank arrays. All
// random values come from one seeded sequence, so adding, removing or moving a draw changes every
// value after it.
PrtEmitter* PrtStdEmitterEmit(GfxAtomic*, PrtEmitter* emitter, void*) {
  const prt_detail::PrtOffsets cached = PrtStandardOffsetsFor(emitter);
  const prt_detail::PrtStandardOffsets& e = cached.m_Emitter;
  const prt_detail::PrtParticleOffsets& p = cached.m_Particle;
  PrtStdEmitter* standard = PrtRecord<PrtStdEmitter>(emitter, e.m_i32Standard);
  if (standard == nullptr || standard->m_fCurrentTime < standard->m_fNextEmitTime) return emitter;
  PrtDraw draw{static_cast<std::uint32_t>(standard->m_i32Seed)};
  // Counts from the data are summed wide: nothing they hold can overflow.
  const std::int64_t wanted = std::int64_t{standard->m_i32PerEmission} +
                              FloatToInt32(draw.Signed() * static_cast<float>(standard->m_i32PerEmissionBias));
  // Any negative total becomes -1 and ends at the test for count <= 0. With 10 per emission, a
  // bias of 4 and a draw of -0.5, the result is 8.
  std::int32_t count = static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, -1, 0x7FFFFFFF));
  PrtTankRecord* record = PrtRecord<PrtTankRecord>(emitter, e.m_i32Tank);
  if (record != nullptr) {
    // Writes stay inside the tank: the room left is the capacity minus the
    // larger of the live count and what the tank holds already.
    const std::int32_t used = std::max(emitter->m_i32NumParticles, record->m_i32NumParticles);
    // With a capacity of 100 and 95 in use, a wanted 10 becomes 5. If more is in use than the
    // capacity allows, the count turns negative and nothing is emitted.
    if (count > record->m_i32Capacity - used) count = record->m_i32Capacity - used;
  }
  if (count <= 0) return emitter;

  PrtParticleBatch* batch = emitter->m_pActiveBatches;
  // An emission is never split over two batches. If 10 particles are wanted and a batch of 50
  // holds 45, a new batch takes all 10 and the 5 places stay unused. The count is cut only when
  // even the new batch is too small.
  if (batch == nullptr || count > batch->m_i32Capacity - batch->m_i32NumParticles) {
    batch = PrtEmitterNewBatch(emitter);
    if (batch == nullptr) return nullptr;
    count = std::min(count, batch->m_i32Capacity - batch->m_i32NumParticles);
    if (count <= 0) return emitter;
  }
  const std::int32_t dataSize = emitter->m_pParticleClass->m_i32DataSize;
  const GfxMatrix* matrix = standard->m_pMatrix;
  const PrtColourProperty* colour = PrtRecord<PrtColourProperty>(emitter, e.m_i32Colour);
  const PrtTexCoordsProperty* texCoords = PrtRecord<PrtTexCoordsProperty>(emitter, e.m_i32TexCoords);
  const PrtRotationProperty* rotation = PrtRecord<PrtRotationProperty>(emitter, e.m_i32Rotation);
  const PrtSizeProperty* sizes = PrtRecord<PrtSizeProperty>(emitter, e.m_i32Size);
  const PrtMatrixProperty* matrixProperty = PrtRecord<PrtMatrixProperty>(emitter, e.m_i32Matrix);
  // Arrays that the tank has and the emitter wants filled at emission. Zero, as when there is no
  // tank, skips the whole tank part of the loop.
  const std::uint32_t tankBits =
      record != nullptr && record->m_pTank != nullptr ? record->m_u32DataMask & record->m_u32EmitMask : 0u;

  std::uint8_t* particles = PrtBatchParticles(batch);
  for (std::int32_t n = 0; n < count; ++n) {
    std::uint8_t* particle = particles + static_cast<std::ptrdiff_t>(batch->m_i32NumParticles + n) * dataSize;
    // Batch memory is reused, so old values are cleared. Properties that nothing below fills start
    // at zero.
    std::memset(particle, 0, static_cast<std::size_t>(dataSize));
    // A particle without a velocity property keeps this position, the emitter's origin, because
    // the emission box is applied only in the velocity branch.
    GfxV3d position = matrix != nullptr ? matrix->pos : GfxV3d{0.0f, 0.0f, 0.0f};
    if (auto* header = PrtRecord<PrtParticleHeader>(particle, p.m_i32Header)) {
      header->m_fAge = 0.0f;
      header->m_fLife = draw.Signed() * standard->m_fLifeBias + standard->m_fLife;
      // A life of zero gives an inverse of zero instead of a division by zero. Such a particle is
      // already at the end of its life and is dropped by the next PrtStdParticleUpdate.
      header->m_fInvLife = header->m_fLife != 0.0f ? 1.0f / header->m_fLife : 0.0f;
    }
    if (auto* velocity = PrtRecord<GfxV3d>(particle, p.m_i32Velocity)) {
      GfxV3d direction{};
      direction.x = draw.Signed() * standard->m_DirectionBias.x + standard->m_Direction.x;
      direction.y = draw.Signed() * standard->m_DirectionBias.y + standard->m_Direction.y;
      direction.z = draw.Signed() * standard->m_DirectionBias.z + standard->m_Direction.z;
      // Made unit length before the transform and the speed, so the biases change only the
      // heading. The speed then sets the length, apart from any scale in the emitter's matrix.
      Normalise(&direction);
      if (matrix != nullptr) GfxV3dTransformVector(&direction, &direction, matrix);
      const float speed = draw.Signed() * standard->m_fSpeedBias + standard->m_fSpeed;
      *velocity = Scale(direction, speed);
      GfxV3d local{};
      // The offset is drawn separately on each axis, so starting points spread through a box
      // around m_BoxCentre. The box is in the emitter's space until the transform below.
      local.x = draw.Signed() * standard->m_BoxHalfSize.x + standard->m_BoxCentre.x;
      local.y = draw.Signed() * standard->m_BoxHalfSize.y + standard->m_BoxCentre.y;
      local.z = draw.Signed() * standard->m_BoxHalfSize.z + standard->m_BoxCentre.z;
      position = local;
      if (matrix != nullptr) GfxV3dTransformPoint(&position, &local, matrix);
      if (auto* stored = PrtRecord<GfxV3d>(particle, p.m_i32Position)) *stored = position;
    }
    if (auto* own = PrtRecord<GfxMatrix>(particle, p.m_i32Matrix)) {
      GfxMatrixSetIdentityRows(own);
      own->type = kGfxMatrixIdentityType;
    }
    float size[2] = {standard->m_afSize[0], standard->m_afSize[1]};
    if (sizes != nullptr) {
      // One draw serves width and height, so both grow or shrink together. The end size below uses
      // its own single draw in the same way.
      const float r = draw.Signed();
      size[0] = r * sizes->m_afStartBias[0] + sizes->m_afStart[0];
      size[1] = r * sizes->m_afStartBias[1] + sizes->m_afStart[1];
      if (auto* particleSize = PrtRecord<PrtParticleSize>(particle, p.m_i32Size)) {
        const float r2 = draw.Signed();
        for (int k = 0; k < 2; ++k) {
          particleSize->m_afStart[k] = size[k];
          particleSize->m_afCurrent[k] = size[k];
          // Stores the distance from start to end, so an update needs only start + t * delta. From
          // 2 to 5 the delta is 3, and halfway through its life the particle measures 3.5.
          particleSize->m_afDelta[k] = r2 * sizes->m_afEndBias[k] + sizes->m_afEnd[k] - size[k];
        }
      }
    }
    float startColour[4] = {static_cast<float>(standard->m_Colour.m_u8Red),
                            static_cast<float>(standard->m_Colour.m_u8Green),
                            static_cast<float>(standard->m_Colour.m_u8Blue),
                            static_cast<float>(standard->m_Colour.m_u8Alpha)};
    if (colour != nullptr) {
      // Reuses the last drawn value, so this step takes nothing from the sequence. The bias colour
      // is the other end of a blend, not a plus or minus range: with a bias of 200, a start of 100
      // and u at 0.25, the channel becomes 175.
      const float u = draw.m_fLast;
      for (int k = 0; k < 4; ++k) startColour[k] = (1.0f - u) * colour->m_afStartBias[k] + u * colour->m_afStart[k];
      if (auto* particleColour = PrtRecord<PrtParticleColour>(particle, p.m_i32Colour)) {
        const float v = draw.Unsigned();
        for (int k = 0; k < 4; ++k) {
          const float end = (1.0f - v) * colour->m_afEndBias[k] + v * colour->m_afEnd[k];
          particleColour->m_afStart[k] = startColour[k];
          particleColour->m_afDelta[k] = end - startColour[k];
        }
      }
    }
    float angle = 0.0f;
    if (rotation != nullptr) {
      angle = WrapAngle(draw.Signed() * rotation->m_fStartBias + rotation->m_fStart);
      if (auto* particleRotation = PrtRecord<PrtParticleRotation>(particle, p.m_i32Rotation)) {
        particleRotation->m_fStart = angle;
        // Wrapping the difference makes the particle turn the short way round. From 3.0 to -3.0
        // the plain difference is -6.0, which becomes about 0.283.
        particleRotation->m_fDelta = WrapAngle((draw.Signed() * rotation->m_fEndBias + rotation->m_fEnd) - angle);
      }
    }
    float uv[4] = {standard->m_afTexCoords[0], standard->m_afTexCoords[1], standard->m_afTexCoords[2],
                   standard->m_afTexCoords[3]};
    if (texCoords != nullptr) {
      // u and v of corner 0, then of corner 1.
      for (int k = 0; k < 4; ++k) {
        // Each corner row holds the start pair, its bias, the end pair and its bias. For k = 3
        // this picks corner 1, with the start at index 1, its bias at 3, the end at 5 and its bias
        // at 7.
        const float* corner = texCoords->m_afCorner[k / 2];
        uv[k] = draw.Signed() * corner[2 + k % 2] + corner[k % 2];
      }
      if (auto* particleUv = PrtRecord<PrtParticleTexCoords>(particle, p.m_i32TexCoords)) {
        for (int k = 0; k < 4; ++k) {
          const float* corner = texCoords->m_afCorner[k / 2];
          particleUv->m_afStart[k] = uv[k];
          particleUv->m_afDelta[k] = (draw.Signed() * corner[6 + k % 2] + corner[4 + k % 2]) - uv[k];
        }
      }
    }
    if (tankBits == 0) continue;
    // Appends one value to one tank array and moves that array's write cursor on by its stride.
    // The cursor must already stand just past the live particles: the particle update leaves it
    // there, or PrtEmitterUpdate moves it. Bits that are not wanted are ignored, so the calls
    // below need no test of their own.
    auto write = [&](std::uint32_t bit, const void* value, std::size_t bytes) {
      if ((tankBits & bit) == 0) return;
      const std::int32_t slot = PrtTankSlot(record, bit);
      std::memcpy(record->m_ppWrite[slot], value, bytes);
      record->m_ppWrite[slot] += record->m_piStride[slot];
    };
    write(kGfxPTankPosition, &position, sizeof(position));
    if ((tankBits & kGfxPTankMatrix) != 0) {
      GfxV3d at{}, up{};
      if (matrixProperty != nullptr) {
        at.x = draw.Signed() * matrixProperty->m_AtBias.x + matrixProperty->m_At.x;
        at.y = draw.Signed() * matrixProperty->m_AtBias.y + matrixProperty->m_At.y;
        at.z = draw.Signed() * matrixProperty->m_AtBias.z + matrixProperty->m_At.z;
        up.x = draw.Signed() * matrixProperty->m_UpBias.x + matrixProperty->m_Up.x;
        up.y = draw.Signed() * matrixProperty->m_UpBias.y + matrixProperty->m_Up.y;
        up.z = draw.Signed() * matrixProperty->m_UpBias.z + matrixProperty->m_Up.z;
      }
      Normalise(&at);
      Normalise(&up);
      // The at axis keeps its direction, while up is only a hint. Right is made square to both,
      // then up is rebuilt from right and at, so the axes are perpendicular even when the given at
      // and up are not.
      const GfxV3d right = Cross(at, up);
      GfxMatrix m{};
      m.right = Scale(right, size[0]);
      // The up axis is scaled by the height alone, so the quad keeps its size.
      m.up = Scale(Cross(right, at), size[1]);
      m.at = at;
      m.pos = position;
      m.type = (right.x * at.x + right.y * at.y + right.z * at.z) == 0.0f ? 2u : 0u;
      write(kGfxPTankMatrix, &m, sizeof(m));
    }
    write(kGfxPTankSize, size, sizeof(size));
    if ((tankBits & kGfxPTankColour) != 0) {
      const std::uint8_t bytes[4] = {PrtColourByte(startColour[0]), PrtColourByte(startColour[1]),
                                     PrtColourByte(startColour[2]), PrtColourByte(startColour[3])};
      write(kGfxPTankColour, bytes, sizeof(bytes));
    }
    write(kGfxPTankVtx2TexCoords, uv, sizeof(uv));
    write(kGfxPTank2DRotate, &angle, sizeof(angle));
  }
  if (record != nullptr) record->m_i32NumParticles += count;
  // Marks where this emission begins, until the next particle pass resets it to -1. With 30
  // particles present and 10 added, the new ones are 30 to 39. The counts change only after the
  // loop because the loop computes each particle's place from the old count.
  batch->m_i32NewParticle = batch->m_i32NumParticles;
  batch->m_i32NumParticles += count;
  emitter->m_i32NumParticles += count;
  // Saved so that PrtStdEmitterEndUpdate and the next emission continue the sequence. The early
  // returns above skip this and leave the old seed in place.
  standard->m_i32Seed = static_cast<std::int32_t>(draw.m_u32Seed);
  return emitter;
}

PrtEmitter* PrtStdEmitterRender(GfxAtomic*, PrtEmitter* emitter, void*) {
  // Draws all the emitter's particles at once through the tank atomic's own render function.
  // Having nothing to draw is success, but live particles without a tank record are a failure.
  if (emitter->m_i32NumParticles <= 0) return emitter;
  PrtTankRecord* record = PrtRecord<PrtTankRecord>(emitter, PrtStandardOffsetsFor(emitter).m_Emitter.m_i32Tank);
  if (record == nullptr) return nullptr;
  if (record->m_pTank != nullptr && record->m_i32NumParticles > 0) {
    GfxAtomic* tank = record->m_pTank;
    if (tank->m_pfnRender == nullptr || tank->m_pfnRender(tank) == nullptr) return nullptr;
  }
  return emitter;
}

PrtEmitter* PrtStdEmitterCreate(GfxAtomic*, PrtEmitter* emitter, void*) {
  // The offset comes straight from the class table, not from the shared cache. The record is then
  // overwritten whole without releasing a texture, so this belongs to a newly made emitter.
  PrtStdEmitter* standard = PrtRecord<PrtStdEmitter>(
      emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, kPrtEmitterPropStandard));
  if (standard == nullptr) return emitter;
  emitter->m_u32Flags |= kPrtEmitterStandardFlags;
  *standard = PrtStdEmitter{};
  standard->m_i32Seed = 1;
  standard->m_afSize[0] = 1.0f;
  standard->m_afSize[1] = 1.0f;
  standard->m_Colour = GfxRGBA{255, 255, 255, 255};
  // Corner 0 is at (0, 0) and corner 1 at (1, 1), so the whole texture is used by default. The
  // second half stays zero.
  const float pairs[8] = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  std::memcpy(standard->m_afTexCoords, pairs, sizeof(pairs));
  return emitter;
}

PrtEmitter* PrtStdEmitterDestroy(GfxAtomic*, PrtEmitter* emitter, void*) {
  if (emitter->m_pClass == nullptr) return emitter;
  PrtStdEmitter* standard = PrtRecord<PrtStdEmitter>(
      emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, kPrtEmitterPropStandard));
  // The texture is released only when the flag says the emitter holds its own reference, set here
  // by PrtStdEmitterClone. A texture set without that flag is left alone. Clearing the pointer
  // keeps a second call from releasing it twice.
  if (standard != nullptr && (emitter->m_u32Flags & kPrtEmitterFromStream) != 0 && standard->m_pTexture != nullptr) {
    GfxTextureRelease(standard->m_pTexture);
    standard->m_pTexture = nullptr;
  }
  return emitter;
}

PrtEmitter* PrtStdEmitterClone(GfxAtomic*, PrtEmitter* source, void* data) {
  // The new emitter arrives through the data argument and is also the result. RunEmitterSlot
  // expects the emitter it passed in to come back, so it would read this result as a failure.
  auto* clone = static_cast<PrtEmitter*>(data);
  const PrtPropertyTable* from = source->m_pClass->m_pTable;
  const PrtPropertyTable* to = clone->m_pClass->m_pTable;
  // Each offset comes from that emitter's own table, since two classes can lay out their records
  // differently. A property that either side lacks is skipped.
  auto both = [&](std::int32_t id, std::uint8_t** a, std::uint8_t** b) {
    *a = PrtRecord<std::uint8_t>(source, PrtPropertyOffset(from, id));
    *b = PrtRecord<std::uint8_t>(clone, PrtPropertyOffset(to, id));
    return *a != nullptr && *b != nullptr;
  };
  std::uint8_t* a = nullptr;
  std::uint8_t* b = nullptr;
  if (both(kPrtEmitterPropStandard, &a, &b)) {
    // The clock, schedule and seed are copied too, so the clone continues the same random sequence
    // as its source. The copied matrix pointer is replaced at the clone's next
    // PrtStdEmitterBeginUpdate.
    std::memcpy(b, a, sizeof(PrtStdEmitter));
    auto* standard = reinterpret_cast<PrtStdEmitter*>(b);
    if (standard->m_pTexture != nullptr) {
      GfxTextureAddRef(standard->m_pTexture);
      // The clone owns its reference.
      clone->m_u32Flags |= kPrtEmitterFromStream;
    }
  }
  if (both(kPrtEmitterPropColour, &a, &b)) std::memcpy(b, a, sizeof(PrtColourProperty));
  if (both(kPrtEmitterPropTexCoords, &a, &b)) std::memcpy(b, a, sizeof(PrtTexCoordsProperty));
  if (both(kPrtEmitterPropMatrix, &a, &b)) std::memcpy(b, a, sizeof(PrtMatrixProperty));
  if (both(kPrtEmitterPropSize, &a, &b)) std::memcpy(b, a, sizeof(PrtSizeProperty));
  if (both(kPrtEmitterPropRotation, &a, &b)) std::memcpy(b, a, sizeof(PrtRotationProperty));
  if (both(kPrtEmitterPropTank, &a, &b)) {
    // Only settings are copied, not the tank, its cursors or its particle count. Sharing those
    // would let two emitters write the same arrays. The clone gets its own tank from
    // PrtEmitterUpdate when its flags ask for one.
    const auto* src = reinterpret_cast<const PrtTankRecord*>(a);
    auto* dst = reinterpret_cast<PrtTankRecord*>(b);
    dst->m_u32DataMask = src->m_u32DataMask;
    dst->m_u32CreateFlags = src->m_u32CreateFlags;
    dst->m_i32Capacity = src->m_i32Capacity;
    dst->m_u32UpdateMask = src->m_u32UpdateMask;
    dst->m_u32EmitMask = src->m_u32EmitMask;
    dst->m_i32SrcBlend = src->m_i32SrcBlend;
    dst->m_i32DstBlend = src->m_i32DstBlend;
    dst->m_i32VertexAlpha = src->m_i32VertexAlpha;
  }
  return clone;
}

PrtParticleBatch* PrtStdParticleUpdate(PrtEmitter* emitter, PrtParticleBatch* batch, void* data) {
  // Ages and moves the particles of one batch and closes the gaps left by dead ones, in the batch
  // and in the tank arrays in the same pass. Batches share the tank's cursors, so they must be
  // updated in list order, after PrtTankLockArrays has reset the cursors.
  const float dt = static_cast<PrtUpdateRecord*>(data)->m_fDeltaTime;
  const prt_detail::PrtOffsets cached = PrtStandardOffsetsFor(emitter);
  const prt_detail::PrtStandardOffsets& e = cached.m_Emitter;
  const prt_detail::PrtParticleOffsets& p = cached.m_Particle;
  const PrtStdEmitter* standard = PrtRecord<PrtStdEmitter>(emitter, e.m_i32Standard);
  PrtTankRecord* record = PrtRecord<PrtTankRecord>(emitter, e.m_i32Tank);
  const PrtMatrixProperty* matrixProperty = PrtRecord<PrtMatrixProperty>(emitter, e.m_i32Matrix);
  // The update mask also carries the constant-rotation flag, which is not an array. The last mask
  // removes it, leaving only bits that have a slot.
  const std::uint32_t tankBits =
      record != nullptr && record->m_pTank != nullptr ? record->m_u32DataMask & record->m_u32UpdateMask & kPrtTankArrayBits
                                                      : 0u;
  const GfxV3d force = standard != nullptr ? standard->m_Force : GfxV3d{0.0f, 0.0f, 0.0f};
  const GfxV3d centre =
      standard != nullptr && standard->m_pMatrix != nullptr ? standard->m_pMatrix->pos : GfxV3d{0.0f, 0.0f, 0.0f};
  const std::int32_t dataSize = emitter->m_pParticleClass->m_i32DataSize;
  std::uint8_t* particles = PrtBatchParticles(batch);
  // Continues from the squared distance that earlier batches reached. PrtEmitterUpdate resets it
  // to zero before the first batch.
  float reach = emitter->m_fReach;
  std::int32_t kept = 0;

  // Per tank array: its slot, read and write pointers.
  auto read = [&](std::uint32_t bit) { return record->m_ppData[PrtTankSlot(record, bit)]; };
  auto write = [&](std::uint32_t bit) { return record->m_ppWrite[PrtTankSlot(record, bit)]; };
  // The read cursor moves past every particle, the write cursor only past survivors. If the third
  // of five particles is dead, the fourth is read from place 3 and written to place 2.
  auto advance = [&](bool survived) {
    for (std::uint32_t bit = 1; bit <= 0x100; bit <<= 1) {
      if ((tankBits & bit) == 0) continue;
      const std::int32_t slot = PrtTankSlot(record, bit);
      record->m_ppData[slot] += record->m_piStride[slot];
      if (survived) record->m_ppWrite[slot] += record->m_piStride[slot];
    }
  };

  for (std::int32_t i = 0; i < batch->m_i32NumParticles; ++i) {
    std::uint8_t* particle = particles + static_cast<std::ptrdiff_t>(i) * dataSize;
    PrtParticleHeader* header = PrtRecord<PrtParticleHeader>(particle, p.m_i32Header);
    // Death is tested before ageing, so a particle that passes its life in this update is shown
    // once more in its end state. With life 1.0, age 0.99 and a step of 0.02, the age becomes
    // 1.01, t is held at 1, and the next update drops it.
    if (header != nullptr && header->m_fAge >= header->m_fLife) {
      if (tankBits != 0) advance(false);
      continue;
    }
    float t = 0.0f;
    if (header != nullptr) {
      header->m_fAge += dt;
      t = std::min(header->m_fAge * header->m_fInvLife, 1.0f);
    }
    GfxV3d* velocity = PrtRecord<GfxV3d>(particle, p.m_i32Velocity);
    // Velocity takes the force first, and the position then moves by the new velocity. The tank
    // position below uses the same velocity, so the two stay in step.
    if (velocity != nullptr) *velocity = Add(*velocity, Scale(force, dt));
    if (auto* position = PrtRecord<GfxV3d>(particle, p.m_i32Position); position != nullptr && velocity != nullptr) {
      *position = Add(*position, Scale(*velocity, dt));
    }
    PrtParticleSize* size = PrtRecord<PrtParticleSize>(particle, p.m_i32Size);
    float previousSize[2] = {0.0f, 0.0f};
    if (size != nullptr) {
      // Kept because a tank matrix holds axes that are already scaled. The size before this update
      // is needed to find the factor that brings them to the new size.
      previousSize[0] = size->m_afCurrent[0];
      previousSize[1] = size->m_afCurrent[1];
      for (int k = 0; k < 2; ++k) size->m_afCurrent[k] = size->m_afStart[k] + t * size->m_afDelta[k];
    }
    // Survivors slide down over dropped particles. The target is never ahead of the particle being
    // read, so no unread data is lost. The pointers found earlier still refer to the old place, so
    // velocity and size are looked up again.
    std::uint8_t* target = particles + static_cast<std::ptrdiff_t>(kept) * dataSize;
    if (target != particle) std::memmove(target, particle, static_cast<std::size_t>(dataSize));
    particle = target;
    velocity = PrtRecord<GfxV3d>(particle, p.m_i32Velocity);
    size = PrtRecord<PrtParticleSize>(particle, p.m_i32Size);
    ++kept;
    if (tankBits == 0) continue;

    const GfxV3d step = velocity != nullptr ? Scale(*velocity, dt) : GfxV3d{0.0f, 0.0f, 0.0f};
    if ((tankBits & kGfxPTankPosition) != 0) {
      // Without a velocity the position is carried over unchanged, so the
      // array stays packed when earlier particles were dropped.
      const GfxV3d moved = Add(Load<GfxV3d>(read(kGfxPTankPosition)), step);
      Store(write(kGfxPTankPosition), moved);
      reach = std::max(reach, DistanceSquared(moved, centre));
    }
    if ((tankBits & kGfxPTankMatrix) != 0) {
      GfxMatrix m = Load<GfxMatrix>(read(kGfxPTankMatrix));
      if (size != nullptr) {
        // Growing from 4 to 5 scales the axis by 1.25. A previous size of zero gives no ratio, and
        // the axis is then left as it is.
        const float w = previousSize[0] != 0.0f ? size->m_afCurrent[0] / previousSize[0] : 1.0f;
        const float h = previousSize[1] != 0.0f ? size->m_afCurrent[1] / previousSize[1] : 1.0f;
        m.right = Scale(m.right, w);
        m.up = Scale(m.up, h);
      }
      const GfxV3d previous = m.pos;
      // A matrix of the particle's own takes precedence. The emitter's shared one is used only
      // when its m_i32Transform is set, and without either the particle just moves.
      const GfxMatrix* turn = PrtRecord<GfxMatrix>(particle, p.m_i32Matrix);
      if (turn == nullptr && matrixProperty != nullptr && matrixProperty->m_i32Transform != 0) {
        turn = &matrixProperty->m_Matrix;
      }
      if (turn != nullptr) {
        // Both positions are zeroed before multiplying, so the particle turns about its own centre
        // instead of swinging round the world origin. The old position and this update's step are
        // added back afterwards.
        GfxMatrix rotationOnly = *turn;
        rotationOnly.pos = GfxV3d{0.0f, 0.0f, 0.0f};
        m.pos = GfxV3d{0.0f, 0.0f, 0.0f};
        GfxMatrix product{};
        GfxMatrixMultiply(&product, &m, &rotationOnly);
        m = product;
        m.pos = Add(Add(previous, product.pos), step);
      } else {
        m.pos = Add(previous, step);
      }
      Store(write(kGfxPTankMatrix), m);
      reach = std::max(reach, DistanceSquared(m.pos, centre));
    }
    if ((tankBits & kGfxPTankSize) != 0) {
      if (size != nullptr) {
        std::memcpy(write(kGfxPTankSize), size->m_afCurrent, sizeof(float) * 2);
      } else {
        // With no size property the value is only carried to its packed place. Until a particle
        // has been dropped, both cursors point at the same bytes, which memmove permits and memcpy
        // does not. The colour, texture-coordinate and rotation branches do the same.
        std::memmove(write(kGfxPTankSize), read(kGfxPTankSize), sizeof(float) * 2);
      }
    }
    if ((tankBits & kGfxPTankColour) != 0) {
      if (const auto* colour = PrtRecord<PrtParticleColour>(particle, p.m_i32Colour)) {
        std::uint8_t* out = write(kGfxPTankColour);
        for (int k = 0; k < 4; ++k) out[k] = PrtColourByte(colour->m_afStart[k] + t * colour->m_afDelta[k]);
      } else {
        std::memmove(write(kGfxPTankColour), read(kGfxPTankColour), 4);
      }
    }
    if ((tankBits & kGfxPTankVtx2TexCoords) != 0) {
      if (const auto* uv = PrtRecord<PrtParticleTexCoords>(particle, p.m_i32TexCoords)) {
        float out[4];
        for (int k = 0; k < 4; ++k) out[k] = uv->m_afStart[k] + t * uv->m_afDelta[k];
        std::memcpy(write(kGfxPTankVtx2TexCoords), out, sizeof(out));
      } else {
        std::memmove(write(kGfxPTankVtx2TexCoords), read(kGfxPTankVtx2TexCoords), sizeof(float) * 4);
      }
    }
    if ((tankBits & kGfxPTank2DRotate) != 0) {
      if (const auto* rotation = PrtRecord<PrtParticleRotation>(particle, p.m_i32Rotation)) {
        Store(write(kGfxPTank2DRotate), rotation->m_fStart + t * rotation->m_fDelta);
      } else {
        std::memmove(write(kGfxPTank2DRotate), read(kGfxPTank2DRotate), sizeof(float));
      }
    }
    advance(true);
  }
  batch->m_i32NumParticles = kept;
  // Added rather than assigned, because each batch contributes its survivors to a count that
  // PrtEmitterUpdate set to zero.
  if (record != nullptr) record->m_i32NumParticles += kept;
  emitter->m_fReach = reach;
  return batch;
}

// Installs the standard behaviour as a single callback set. Slots not named here stay null, and
// RunEmitterSlot passes over them.
PrtEmitterClass* PrtStdEmitterClassSetup(PrtEmitterClass* emitterClass) {
  PrtEmitterCallbacks set{};
  set.m_apfn[kPrtSlotEmit] = PrtStdEmitterEmit;
  set.m_apfn[kPrtSlotBeginUpdate] = PrtStdEmitterBeginUpdate;
  set.m_apfn[kPrtSlotEndUpdate] = PrtStdEmitterEndUpdate;
  set.m_apfn[kPrtSlotRender] = PrtStdEmitterRender;
  set.m_apfn[kPrtSlotCreate] = PrtStdEmitterCreate;
  set.m_apfn[kPrtSlotDestroy] = PrtStdEmitterDestroy;
  set.m_apfn[kPrtSlotStreamRead] = PrtStdEmitterStreamRead;
  set.m_apfn[kPrtSlotStreamWrite] = PrtStdEmitterStreamWrite;
  set.m_apfn[kPrtSlotStreamGetSize] = PrtStdEmitterStreamGetSize;
  set.m_apfn[kPrtSlotClone] = PrtStdEmitterClone;
  return PrtEmitterClassSetCallbacks(emitterClass, 1, &set);
}

PrtParticleClass* PrtStdParticleClassSetup(PrtParticleClass* particleClass) {
  PrtParticleCallbacks set{};
  // The only particle slot filled. No particle render callback is needed because
  // PrtStdEmitterRender draws the particles through the tank.
  set.m_apfn[kPrtSlotParticleUpdate] = PrtStdParticleUpdate;
  return PrtParticleClassSetCallbacks(particleClass, 1, &set);
}

// The driver.

PrtEmitter* PrtEmitterUpdate(GfxAtomic* atomic, PrtEmitter* emitter, PrtUpdateRecord* record) {
  // Runs one emitter through an update: tank, begin slot, existing particles, emission, end slot,
  // then the radius. Particles are updated before new ones are emitted, so a new particle is first
  // shown exactly as emitted. An inactive emitter is left alone, and its clock does not move.
  if ((emitter->m_u32Flags & kPrtEmitterActive) == 0) return emitter;
  PrtTankRecord* tank = PrtRecord<PrtTankRecord>(emitter, PrtStandardOffsetsFor(emitter).m_Emitter.m_i32Tank);
  if ((emitter->m_u32Flags & kPrtEmitterUseTank) != 0 && tank != nullptr && tank->m_pTank == nullptr) {
    // The tank is built on the first update that needs it, so changes made to the emitter's
    // properties before then still shape its format.
    if (PrtTankCreate(emitter) == nullptr) return nullptr;
  }
  const bool classUpdate = (emitter->m_u32Flags & kPrtEmitterUpdate) != 0;
  if (classUpdate && !RunEmitterSlot(atomic, emitter, kPrtSlotBeginUpdate, record)) return nullptr;
  ResyncSphere(atomic);
  emitter->m_fReach = 0.0f;
  const bool hasTank = tank != nullptr && tank->m_pTank != nullptr;
  bool locked = false;
  if (emitter->m_pActiveBatches != nullptr && (emitter->m_u32Flags & kPrtEmitterUpdateParticles) != 0) {
    if (hasTank) {
      PrtTankLockArrays(tank);
      // The count is rebuilt from survivors by the particle callbacks, so it has to start at zero.
      tank->m_i32NumParticles = 0;
      locked = true;
    }
    // Batches form a ring and the emitter points at its last one, whose next is the first. Cutting
    // the ring there lets the loop end at null, while PrtListAppend builds the active list anew.
    PrtParticleBatch* last = emitter->m_pActiveBatches;
    PrtParticleBatch* batch = last->m_pNext;
    last->m_pNext = nullptr;
    emitter->m_pActiveBatches = nullptr;
    std::int32_t live = 0;
    bool failed = false;
    while (batch != nullptr) {
      // Fetched before the batch is appended to either list, since appending relinks m_pNext.
      PrtParticleBatch* next = batch->m_pNext;
      batch->m_i32NewParticle = -1;
      // A batch whose last particle dies in this pass stays active with a count of zero. The next
      // update finds it empty here and moves it to the free list.
      if (batch->m_i32NumParticles == 0) {
        RunParticleSlot(emitter, batch, kPrtSlotBatchRelease, record);
        emitter->m_pFreeBatches = PrtListAppend(emitter->m_pFreeBatches, batch);
      } else {
        // After a failure the remaining batches are no longer updated but are still put back on
        // the lists. Returning at once would lose them, because the ring has been taken apart.
        if (!failed && !RunParticleSlot(emitter, batch, kPrtSlotParticleUpdate, record)) failed = true;
        emitter->m_pActiveBatches = PrtListAppend(emitter->m_pActiveBatches, batch);
        live += batch->m_i32NumParticles;
      }
      batch = next;
    }
    emitter->m_i32NumParticles = live;
    if (failed) {
      if (locked) GfxParticleTankUnlock(tank->m_pTank);
      return nullptr;
    }
  }
  // Reached when no particle pass moved the cursors. The arrays are locked for emission, and each
  // cursor is moved past the particles already held: 20 particles at a stride of 16 bytes make 320
  // bytes. Without this, new particles would overwrite the first ones.
  if (hasTank && !locked) {
    PrtTankLockArrays(tank);
    const std::int32_t arrays = std::popcount(tank->m_u32DataMask & kPrtTankArrayBits);
    for (std::int32_t slot = 0; slot < arrays; ++slot) {
      const std::intptr_t skip = tank->m_piStride[slot] * tank->m_i32NumParticles;
      tank->m_ppData[slot] += skip;
      tank->m_ppWrite[slot] += skip;
    }
    locked = true;
  }
  bool ok = true;
  // The result is kept rather than returned at once, so that a failed emission still reaches the
  // unlock below.
  if ((emitter->m_u32Flags & kPrtEmitterEmit) != 0) ok = RunEmitterSlot(atomic, emitter, kPrtSlotEmit, record);
  if (locked) {
    GfxParticleTankInfo* info = GfxParticleTankGetData(tank->m_pTank);
    if (info != nullptr) info->m_u32UpdateFlags |= kPrtTankDataChanged;
    // The tank is told the new count only now, when survivors and new particles are both in place.
    GfxParticleTankSetCount(tank->m_pTank, tank->m_i32NumParticles);
    GfxParticleTankUnlock(tank->m_pTank);
  }
  if (!ok) return nullptr;
  if (classUpdate && !RunEmitterSlot(atomic, emitter, kPrtSlotEndUpdate, record)) return nullptr;
  if (emitter->m_fReach > 0.0f) {
    // The largest squared distance becomes a radius here, 25 giving 5. The atomic's radius is only
    // ever raised, because all its emitters share that sphere.
    emitter->m_fReach = std::sqrt(emitter->m_fReach);
    atomic->m_BoundingSphere.m_fRadius = std::max(atomic->m_BoundingSphere.m_fRadius, emitter->m_fReach);
  }
  return emitter;
}

GfxAtomic* PrtAtomicUpdateEmitters(GfxAtomic* atomic, PrtUpdateRecord* record) {
  // Updates every emitter of the atomic and rebuilds its bounding radius. Having no emitters gives
  // null here, unlike in PrtAtomicRenderEmitters. After a failure the remaining emitters are
  // skipped, but the bounds are still stored.
  PrtEmitter* last = PrtAtomicGetEmitters(atomic);
  if (last == nullptr) return nullptr;
  // Resynced before the radius is cleared, so a pending resync cannot bring the old radius back
  // during the loop. Starting from zero lets the sphere shrink when particles die.
  ResyncSphere(atomic);
  atomic->m_BoundingSphere.m_fRadius = 0.0f;
  GfxAtomic* result = atomic;
  PrtEmitter* emitter = last->m_pNext;
  while (true) {
    if (PrtEmitterUpdate(atomic, emitter, record) == nullptr) {
      result = nullptr;
      break;
    }
    // Emitters form a ring entered at its last member. Testing after the update handles a ring of
    // one emitter, which is its own next.
    if (emitter == last) break;
    emitter = emitter->m_pNext;
  }
  if (GfxGeometry* geometry = atomic->m_pGeometry; geometry != nullptr && geometry->m_i32NumMorphTargets > 0) {
    // The first morph target receives the same sphere, so the geometry's stored bound agrees with
    // the atomic's.
    GfxMorphTarget* target = geometry->m_pMorphTargets;
    target->m_BoundingCenter = atomic->m_BoundingSphere.m_Center;
    target->m_fBoundingRadius = atomic->m_BoundingSphere.m_fRadius;
  }
  atomic->m_Object.m_Header.m_u8PrivateFlags |= kGfxAtomicPrivateWorldBoundDirty;
  return result;
}

PrtEmitter* PrtEmitterRender(GfxAtomic* atomic, PrtEmitter* emitter, void* argument) {
  // Draws in three steps: the render slot, the particle render slot for each active batch, then
  // the after-render slot. The first failure ends the call, so the after-render slot does not run
  // for a failed render.
  if ((emitter->m_u32Flags & kPrtEmitterActive) == 0) return emitter;
  // Refreshes the shared offsets for this emitter's tables before any callback runs, for callbacks
  // that read them from the cache.
  PrtCacheStandardOffsets(emitter);
  const bool classRender = (emitter->m_u32Flags & kPrtEmitterRender) != 0;
  if (classRender && !RunEmitterSlot(atomic, emitter, kPrtSlotRender, argument)) return nullptr;
  if (emitter->m_pActiveBatches != nullptr && (emitter->m_u32Flags & kPrtEmitterRenderParticles) != 0) {
    PrtParticleBatch* last = emitter->m_pActiveBatches;
    PrtParticleBatch* batch = last->m_pNext;
    while (true) {
      if (!RunParticleSlot(emitter, batch, kPrtSlotParticleRender, argument)) return nullptr;
      // The end test comes after the callback so that the last batch, or the only one, is still
      // drawn.
      if (batch == last) break;
      batch = batch->m_pNext;
    }
  }
  if (classRender && !RunEmitterSlot(atomic, emitter, kPrtSlotAfterRender, argument)) return nullptr;
  return emitter;
}

GfxAtomic* PrtAtomicRenderEmitters(GfxAtomic* atomic) {
  // Renders the emitters in the same first-to-last order as the update. An atomic without emitters
  // is success, and the first emitter that fails ends the pass with null.
  PrtEmitter* last = PrtAtomicGetEmitters(atomic);
  if (last == nullptr) return atomic;
  PrtEmitter* emitter = last->m_pNext;
  while (true) {
    if (PrtEmitterRender(atomic, emitter, nullptr) == nullptr) return nullptr;
    if (emitter == last) break;
    emitter = emitter->m_pNext;
  }
  return atomic;
}
