// The advanced plugin's emission shapes (point lists, circles, spheres) and
// sub-emitters. The shape emit slots run after the standard emission and
// move the particles it has just added onto the shape.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_types.h"
#include "gfx/core/vector.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/detail/particle_advanced_state.h"
#include "gfx/world/particles/detail/particle_state.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/os/log.h"

using prt_detail::g_prtState;
using prt_detail::PrtDraw;
using prt_detail::PrtTankSlot;

namespace {

constexpr const char* kPrtShapeLog = "gfx.particles";
// A signed draw times this becomes an angle: a draw of 0.5 is a quarter turn and -0.5 a quarter
// turn the other way.
constexpr float kPrtShapePi = 3.1415925f;

// The nullptr_t result converts to whichever pointer type the caller returns, so a reader can log
// and fail in one return statement. A null answer is a failure under the emitter slot contract.
std::nullptr_t ShapeRefuse(const char* what) {
  PC_LOG(Warn, kPrtShapeLog, "particle shape data refused: %s", what);
  return nullptr;
}

// A zero-length vector comes back unchanged rather than being divided by zero, so callers must
// accept a zero direction as well as a unit one.
GfxV3d ShapeNormalised(GfxV3d v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length > 0.0f) v = GfxV3d{v.x / length, v.y / length, v.z / length};
  return v;
}

// Walks the new particles of the last batch (after the standard emission)
// that carry a velocity, handing each its position to fill. The position is
// transformed by the emitter's matrix and written to the particle and to its
// tank slot (position, and the position row of its matrix).
template <class Shape>
PrtEmitter* ShapeEmit(PrtEmitter* emitter, Shape shape) {
  const prt_detail::PrtOffsets cached = prt_detail::PrtStandardOffsetsFor(emitter);
  const prt_detail::PrtStandardOffsets& e = cached.m_Emitter;
  const prt_detail::PrtParticleOffsets& p = cached.m_Particle;
  PrtStdEmitter* standard = PrtRecord<PrtStdEmitter>(emitter, e.m_i32Standard);
  PrtParticleBatch* batch = emitter->m_pActiveBatches;
  // m_i32NewParticle is -1 while the batch is updating, so a negative value means there is no
  // fresh emission to move. The velocity record is required because the shapes write through its
  // pointer without a test of their own.
  if (standard == nullptr || batch == nullptr || batch->m_i32NewParticle < 0 || emitter->m_pParticleClass == nullptr ||
      p.m_i32Velocity < 0) {
    return emitter;
  }
  // Shapes place particles in world space only: without a matrix (before
  // the first update) there is nothing to place them by.
  const GfxMatrix* matrix = standard->m_pMatrix;
  if (matrix == nullptr) return emitter;
  PrtTankRecord* record = PrtRecord<PrtTankRecord>(emitter, e.m_i32Tank);
  // An array is patched only when its bit is in both the data mask and the update mask. Without a
  // tank or write pointers the bits are 0, and the loop then changes only the particle records.
  const std::uint32_t tankBits = record != nullptr && record->m_pTank != nullptr && record->m_ppWrite != nullptr
                                     ? record->m_u32DataMask & record->m_u32UpdateMask
                                     : 0u;
  const std::int32_t dataSize = emitter->m_pParticleClass->m_i32DataSize;
  const std::int32_t first = batch->m_i32NewParticle;
  const std::int32_t count = batch->m_i32NumParticles;
  // The generator carries on from the emitter's seed, which the standard emission has used before
  // this. The number and order of draws inside a shape therefore decide the values that every
  // later draw gets.
  PrtDraw draw{static_cast<std::uint32_t>(standard->m_i32Seed)};
  std::uint8_t* particles = PrtBatchParticles(batch);
  for (std::int32_t i = first; i < count; ++i) {
    std::uint8_t* particle = particles + static_cast<std::ptrdiff_t>(i) * dataSize;
    auto* velocity = PrtRecord<GfxV3d>(particle, p.m_i32Velocity);
    GfxV3d local{};
    // A shape that answers false leaves the particle where the standard emission put it. What it
    // has already drawn still counts towards the seed.
    if (!shape(draw, *standard, &local, velocity)) continue;
    GfxV3d position{};
    GfxV3dTransformPoint(&position, &local, matrix);
    if (auto* stored = PrtRecord<GfxV3d>(particle, p.m_i32Position)) *stored = position;
    // The particle's tank slot: back from the write pointers by the number
    // of particles from this one to the end of the emission.
    const std::intptr_t back = count - i;
    // This relies on the write pointers standing just past the last emitted particle. With count
    // 10 and first 7, particle 7 lies 3 strides back and particle 9 lies 1 stride back. A step
    // that moves the pointers between the standard emission and this slot would send the positions
    // to the wrong particles.
    if ((tankBits & kGfxPTankPosition) != 0) {
      const std::int32_t slot = PrtTankSlot(record, kGfxPTankPosition);
      std::memcpy(record->m_ppWrite[slot] - back * record->m_piStride[slot], &position, sizeof(position));
    }
    // Only the position row is replaced, so the axes already in the tank matrix stay as they are.
    if ((tankBits & kGfxPTankMatrix) != 0) {
      const std::int32_t slot = PrtTankSlot(record, kGfxPTankMatrix);
      std::uint8_t* row = record->m_ppWrite[slot] - back * record->m_piStride[slot] + offsetof(GfxMatrix, pos);
      std::memcpy(row, &position, sizeof(position));
    }
  }
  // Storing the seed lets the next user of this emitter's generator, such as the sub-emitter slot,
  // continue the sequence instead of repeating the numbers just drawn.
  standard->m_i32Seed = static_cast<std::int32_t>(draw.m_u32Seed);
  return emitter;
}

// A direction rotated by the matrix and scaled by a drawn speed.
void ShapeVelocity(PrtDraw& draw, const PrtStdEmitter& standard, GfxV3d direction, GfxV3d* velocity) {
  // The direction is normalised before the transform and not after it, so its incoming length has
  // no effect on the speed. A zero direction stays zero and gives a zero velocity.
  direction = ShapeNormalised(direction);
  GfxV3dTransformVector(&direction, &direction, standard.m_pMatrix);
  // With a speed of 10, a bias of 2 and a draw of -0.5 the particle gets a speed of 9. This draw
  // comes after those the caller made for the direction.
  const float speed = draw.Signed() * standard.m_fSpeedBias + standard.m_fSpeed;
  *velocity = GfxV3d{direction.x * speed, direction.y * speed, direction.z * speed};
}

// The offset comes from the emitter's own property table, and a property the table lacks gives a
// null record. The slots below take null to mean there is nothing to do and answer the emitter, so
// an absent property is not a failure.
template <class Record>
Record* ShapeRecord(PrtEmitter* emitter, std::int32_t id) {
  if (emitter->m_pClass == nullptr) return nullptr;
  return PrtRecord<Record>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, id));
}

// The room for points follows from the size the table gives the property, not from the count
// stored in the list. The class is used without a test, so call this only after ShapeRecord has
// answered a record for the same emitter.
std::int32_t ShapeCapacity(const PrtEmitter* emitter) {
  const PrtPropertyTable* table = emitter->m_pClass->m_pTable;
  const std::int32_t index = PrtPropertyIndex(table, kPrtPropPointList);
  return index < 0 ? 0 : PrtAdvancedCapacity(kPrtPropPointList, table->m_pi32AlignedSizes[index]);
}

// The size here and in the two writers is in bytes, not elements: an array of four words passes
// 16.
bool ShapeReadWords(GfxStream* stream, void* out, std::uint32_t bytes) {
  return GfxStreamReadArray(stream, out, bytes) != nullptr;
}
bool ShapeWriteWords(GfxStream* stream, const void* in, std::uint32_t bytes) {
  return GfxStreamWriteInt32Array(stream, in, bytes) != nullptr;
}
bool ShapeWriteReals(GfxStream* stream, const void* in, std::uint32_t bytes) {
  return GfxStreamWriteRealArray(stream, in, bytes) != nullptr;
}
// Only exactly 1 counts as set; 2 or -1 becomes 0. This agrees with the emit code, which compares
// its flags with 1.
std::int32_t ShapeFlag(std::int32_t value) { return value == 1 ? 1 : 0; }

}  // namespace

// Point lists.

PrtEmitter* PrtPointListCreate(GfxAtomic*, PrtEmitter* emitter, void*) {
  auto* list = ShapeRecord<PrtPointList>(emitter, kPrtPropPointList);
  if (list == nullptr) return emitter;
  const std::int32_t capacity = ShapeCapacity(emitter);
  list->m_i32NumPoints = capacity;
  list->m_i32NextPoint = 0;
  list->m_i32UseDirections = 0;
  list->m_i32RandomOrder = 0;
  // Both arrays live inside the emitter's block, straight after the record, so they need no
  // allocation or release of their own. Directions start after room for the full capacity: with a
  // capacity of 4 they begin 48 bytes after the positions, however many points are in use.
  list->m_pfPositions = reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(list) + sizeof(PrtPointList));
  list->m_pfDirections = list->m_pfPositions + 3 * static_cast<std::ptrdiff_t>(capacity);
  return emitter;
}

// The values are copied into the clone's own arrays and the pointers are left alone, because the
// source's pointers lead into the source's block. The clone's pointers must therefore be set up
// before this runs. The walking position m_i32NextPoint is not carried over.
PrtEmitter* PrtPointListClone(GfxAtomic*, PrtEmitter* source, void* data) {
  auto* clone = static_cast<PrtEmitter*>(data);
  const auto* from = ShapeRecord<PrtPointList>(source, kPrtPropPointList);
  auto* to = ShapeRecord<PrtPointList>(clone, kPrtPropPointList);
  if (from == nullptr || to == nullptr) return clone;
  // The clone may have less room than the source. A source of 10 points copied to a clone with
  // room for 6 gives 6 points and 72 bytes per array.
  const std::int32_t n = std::min(from->m_i32NumPoints, ShapeCapacity(clone));
  to->m_i32NumPoints = n;
  to->m_i32UseDirections = from->m_i32UseDirections;
  to->m_i32RandomOrder = from->m_i32RandomOrder;
  const std::size_t bytes = static_cast<std::size_t>(std::max(n, 0)) * 3 * sizeof(float);
  if (from->m_pfPositions != nullptr && to->m_pfPositions != nullptr && bytes > 0) {
    std::memcpy(to->m_pfPositions, from->m_pfPositions, bytes);
  }
  if (from->m_i32UseDirections == 1 && from->m_pfDirections != nullptr && to->m_pfDirections != nullptr && bytes > 0) {
    std::memcpy(to->m_pfDirections, from->m_pfDirections, bytes);
  }
  return clone;
}

// The stream holds four words (count, use directions, random order, positions present), then the
// positions if present, then one more presence word and the directions if present. The write and
// size slots must keep to the same order and sizes.
PrtEmitter* PrtPointListStreamRead(GfxAtomic*, PrtEmitter* emitter, void* data) {
  auto* list = ShapeRecord<PrtPointList>(emitter, kPrtPropPointList);
  if (list == nullptr) return emitter;
  auto* stream = static_cast<GfxStream*>(data);
  std::int32_t words[4] = {};
  if (!ShapeReadWords(stream, words, sizeof(words))) return ShapeRefuse("point list cut short");
  const std::int32_t capacity = ShapeCapacity(emitter);
  // The count is checked before anything is sized by it, since the arrays have a fixed place in
  // the emitter's block and a larger count would run over what follows. The check also rules out a
  // negative byte size.
  if (words[0] < 0 || words[0] > capacity) return ShapeRefuse("point count above the record's capacity");
  const std::int32_t n = words[0];
  const auto bytes = static_cast<std::uint32_t>(n * 12);
  list->m_i32NumPoints = n;
  list->m_i32UseDirections = ShapeFlag(words[1]);
  list->m_i32RandomOrder = ShapeFlag(words[2]);
  // Both arrays keep the places the create slot gave them.
  float* positions = reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(list) + sizeof(PrtPointList));
  float* directions = positions + 3 * static_cast<std::ptrdiff_t>(capacity);
  // The pointer stays null until its data has been read in full, and the emit slot places nothing
  // for a list with null positions. The directions below are handled the same way.
  list->m_pfPositions = nullptr;
  if (words[3] == 1) {
    // With zero points and the presence word set, nothing is read but the pointer is still set.
    if (bytes > 0 && !ShapeReadWords(stream, positions, bytes)) return ShapeRefuse("point positions cut short");
    list->m_pfPositions = positions;
  }
  std::int32_t present = 0;
  if (!ShapeReadWords(stream, &present, 4)) return ShapeRefuse("point list cut short");
  list->m_pfDirections = nullptr;
  if (present == 1) {
    if (bytes > 0 && !ShapeReadWords(stream, directions, bytes)) return ShapeRefuse("point directions cut short");
    list->m_pfDirections = directions;
  }
  return emitter;
}

PrtEmitter* PrtPointListStreamWrite(GfxAtomic*, PrtEmitter* emitter, void* data) {
  const auto* list = ShapeRecord<PrtPointList>(emitter, kPrtPropPointList);
  if (list == nullptr) return emitter;
  auto* stream = static_cast<GfxStream*>(data);
  // A negative count is written as 0, so the reader's range check accepts it. The count in use is
  // written, not the capacity.
  const std::int32_t n = std::max(list->m_i32NumPoints, 0);
  const auto bytes = static_cast<std::uint32_t>(n * 12);
  const std::int32_t positions = list->m_pfPositions != nullptr ? 1 : 0;
  const std::int32_t words[4] = {n, ShapeFlag(list->m_i32UseDirections), ShapeFlag(list->m_i32RandomOrder), positions};
  if (!ShapeWriteWords(stream, words, sizeof(words))) return nullptr;
  if (positions == 1 && bytes > 0 && !ShapeWriteReals(stream, list->m_pfPositions, bytes)) return nullptr;
  const std::int32_t directions = list->m_pfDirections != nullptr ? 1 : 0;
  if (!ShapeWriteWords(stream, &directions, 4)) return nullptr;
  if (directions == 1 && bytes > 0 && !ShapeWriteReals(stream, list->m_pfDirections, bytes)) return nullptr;
  return emitter;
}

PrtEmitter* PrtPointListStreamGetSize(GfxAtomic*, PrtEmitter* emitter, void* size) {
  const auto* list = ShapeRecord<PrtPointList>(emitter, kPrtPropPointList);
  std::int32_t total = 0;
  if (list != nullptr) {
    const std::int32_t n = std::max(list->m_i32NumPoints, 0);
    // This must equal what the write slot produces. Five points with both arrays give 16 + 60 + 4
    // + 60 = 140 bytes; without directions the total is 80, as the second presence word is still
    // written.
    total = 16 + (list->m_pfPositions != nullptr ? 12 * n : 0) + 4 + (list->m_pfDirections != nullptr ? 12 * n : 0);
  }
  *static_cast<std::int32_t*>(size) = total;
  return emitter;
}

PrtEmitter* PrtPointListEmit(GfxAtomic*, PrtEmitter* emitter, void*) {
  auto* list = ShapeRecord<PrtPointList>(emitter, kPrtPropPointList);
  // A list without points or positions places nothing.
  if (list == nullptr || list->m_i32NumPoints <= 0 || list->m_pfPositions == nullptr) return emitter;
  // The lambda holds the list by pointer, so the step of m_i32NextPoint is kept in the emitter and
  // the next emission goes on from there.
  return ShapeEmit(emitter, [list](PrtDraw& draw, const PrtStdEmitter& standard, GfxV3d* local, GfxV3d* velocity) {
    const std::int32_t count = list->m_i32NumPoints;
    std::int32_t index = 0;
    if (list->m_i32RandomOrder == 1) {
      // In single precision the fraction can round up to 1.
      index = std::min(static_cast<std::int32_t>(draw.Fraction() * static_cast<float>(count)), count - 1);
    } else {
      // The result is dropped on purpose of the sequence alone: the draw still moves the seed on,
      // and removing it would change the values drawn after it.
      draw.Signed();
      // Reading a list changes the count without resetting the next point, so the stored index can
      // lie beyond the end and is clamped first. With 3 points the walk goes 0, 1, 2 and back to
      // 0.
      index = std::clamp(list->m_i32NextPoint, 0, count - 1);
      list->m_i32NextPoint = index + 1 >= count ? 0 : index + 1;
    }
    const float* point = list->m_pfPositions + 3 * static_cast<std::ptrdiff_t>(index);
    // The box half size of the standard record spreads particles around the point. A point at x =
    // 2 with a half size of 0.5 and a draw of -1 lands at 1.5.
    local->x = point[0] + draw.Signed() * standard.m_BoxHalfSize.x;
    local->y = point[1] + draw.Signed() * standard.m_BoxHalfSize.y;
    local->z = point[2] + draw.Signed() * standard.m_BoxHalfSize.z;
    // When directions are off or absent, the velocity from the standard emission stays in place.
    if (list->m_i32UseDirections == 1 && list->m_pfDirections != nullptr) {
      const float* base = list->m_pfDirections + 3 * static_cast<std::ptrdiff_t>(index);
      GfxV3d direction{};
      direction.x = draw.Signed() * standard.m_DirectionBias.x + base[0];
      direction.y = draw.Signed() * standard.m_DirectionBias.y + base[1];
      direction.z = draw.Signed() * standard.m_DirectionBias.z + base[2];
      ShapeVelocity(draw, standard, direction, velocity);
    }
    return true;
  });
}

// Circles and spheres.

PrtEmitter* PrtCircleEmit(GfxAtomic*, PrtEmitter* emitter, void*) {
  const auto* circle = ShapeRecord<PrtCircle>(emitter, kPrtPropCircle);
  if (circle == nullptr) return emitter;
  return ShapeEmit(emitter, [circle](PrtDraw& draw, const PrtStdEmitter& standard, GfxV3d* local,
                                     GfxV3d* velocity) {
    const float angle = draw.Signed() * kPrtShapePi;
    // A radius of 2, a range of 3 and a fraction of 0.5 give 3.5. The fraction scales the radius
    // directly, not the area, so an even spread of fractions puts particles more densely towards
    // the inner edge.
    const float radius = draw.Fraction() * circle->m_fRadiusRange + circle->m_fRadius;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    *local = GfxV3d{radius * s, radius * c, draw.Signed() * circle->m_fHeight};
    if (circle->m_i32UseNormal == 1) {
      // The normal angle is measured from the circle's local z axis. At 0 the direction is
      // straight along z; at a quarter turn it points outwards from the centre through the
      // particle.
      const float tilt = std::sin(circle->m_fNormalAngle);
      GfxV3d direction{};
      direction.x = draw.Signed() * standard.m_DirectionBias.x + tilt * s;
      direction.y = draw.Signed() * standard.m_DirectionBias.y + tilt * c;
      direction.z = std::cos(circle->m_fNormalAngle) + draw.Signed() * standard.m_DirectionBias.z;
      ShapeVelocity(draw, standard, direction, velocity);
    }
    return true;
  });
}

PrtEmitter* PrtSphereEmit(GfxAtomic*, PrtEmitter* emitter, void*) {
  const auto* sphere = ShapeRecord<PrtSphere>(emitter, kPrtPropSphere);
  if (sphere == nullptr) return emitter;
  return ShapeEmit(emitter, [sphere](PrtDraw& draw, const PrtStdEmitter& standard, GfxV3d* local,
                                     GfxV3d* velocity) {
    const float angle = draw.Signed() * kPrtShapePi;
    // Drawing z evenly and deriving the ring radius from it spreads directions evenly over the
    // sphere, where an evenly drawn polar angle would crowd the poles. A z of 0.6 gives a ring
    // radius of 0.8. The maximum with 0 keeps rounding from passing a negative number to the
    // square root.
    const float z = draw.Signed();
    const float s = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float radius = draw.Fraction() * sphere->m_fRadiusRange + sphere->m_fRadius;
    *local = GfxV3d{s * std::cos(angle) * radius, s * std::sin(angle) * radius, z * radius};
    // The local position serves as the outward direction, and ShapeVelocity removes its length. A
    // particle exactly at the centre has no direction and gets a zero velocity.
    if (sphere->m_i32UseNormal == 1) ShapeVelocity(draw, standard, *local, velocity);
    return true;
  });
}

namespace {

// The bytes go straight into the start of the record, so its fields must keep the stream's order
// and kBytes must not exceed the record's size.
template <class Record, std::int32_t kId, std::int32_t kBytes>
PrtEmitter* ShapeFixedRead(PrtEmitter* emitter, void* stream) {
  auto* record = ShapeRecord<Record>(emitter, kId);
  if (record == nullptr) return emitter;
  if (!ShapeReadWords(static_cast<GfxStream*>(stream), record, kBytes)) return ShapeRefuse("shape record cut short");
  return emitter;
}

}  // namespace

PrtEmitter* PrtCircleStreamRead(GfxAtomic*, PrtEmitter* emitter, void* stream) {
  if (ShapeFixedRead<PrtCircle, kPrtPropCircle, 20>(emitter, stream) == nullptr) return nullptr;
  // The raw read stores the flag as it was in the stream, so it is reduced to 0 or 1 here, after
  // the read has succeeded.
  if (auto* circle = ShapeRecord<PrtCircle>(emitter, kPrtPropCircle)) circle->m_i32UseNormal = ShapeFlag(circle->m_i32UseNormal);
  return emitter;
}
PrtEmitter* PrtCircleStreamWrite(GfxAtomic*, PrtEmitter* emitter, void* stream) {
  const auto* circle = ShapeRecord<PrtCircle>(emitter, kPrtPropCircle);
  if (circle == nullptr) return emitter;
  auto* out = static_cast<GfxStream*>(stream);
  const std::int32_t flag = ShapeFlag(circle->m_i32UseNormal);
  // The first call takes m_fRadius and the two reals after it. With the flag and the angle that
  // makes 12 + 4 + 4 = 20 bytes, the amount the read slot takes and the size slot reports.
  if (!ShapeWriteReals(out, &circle->m_fRadius, 12) || !ShapeWriteWords(out, &flag, 4) ||
      !ShapeWriteReals(out, &circle->m_fNormalAngle, 4)) {
    return nullptr;
  }
  return emitter;
}
PrtEmitter* PrtCircleStreamGetSize(GfxAtomic*, PrtEmitter* emitter, void* size) {
  *static_cast<std::int32_t*>(size) = ShapeRecord<PrtCircle>(emitter, kPrtPropCircle) != nullptr ? 20 : 0;
  return emitter;
}
PrtEmitter* PrtCircleClone(GfxAtomic*, PrtEmitter* source, void* data) {
  auto* clone = static_cast<PrtEmitter*>(data);
  const auto* from = ShapeRecord<PrtCircle>(source, kPrtPropCircle);
  if (auto* to = ShapeRecord<PrtCircle>(clone, kPrtPropCircle); to != nullptr && from != nullptr) *to = *from;
  return clone;
}

PrtEmitter* PrtSphereStreamRead(GfxAtomic*, PrtEmitter* emitter, void* stream) {
  if (ShapeFixedRead<PrtSphere, kPrtPropSphere, 12>(emitter, stream) == nullptr) return nullptr;
  if (auto* sphere = ShapeRecord<PrtSphere>(emitter, kPrtPropSphere)) sphere->m_i32UseNormal = ShapeFlag(sphere->m_i32UseNormal);
  return emitter;
}
PrtEmitter* PrtSphereStreamWrite(GfxAtomic*, PrtEmitter* emitter, void* stream) {
  const auto* sphere = ShapeRecord<PrtSphere>(emitter, kPrtPropSphere);
  if (sphere == nullptr) return emitter;
  auto* out = static_cast<GfxStream*>(stream);
  const std::int32_t flag = ShapeFlag(sphere->m_i32UseNormal);
  // Both writes must succeed for the emitter to be answered; if the reals fail, the flag is not
  // tried. The 8 + 4 bytes match the 12 that are read back.
  return ShapeWriteReals(out, &sphere->m_fRadius, 8) && ShapeWriteWords(out, &flag, 4) ? emitter : nullptr;
}
PrtEmitter* PrtSphereStreamGetSize(GfxAtomic*, PrtEmitter* emitter, void* size) {
  *static_cast<std::int32_t*>(size) = ShapeRecord<PrtSphere>(emitter, kPrtPropSphere) != nullptr ? 12 : 0;
  return emitter;
}
PrtEmitter* PrtSphereClone(GfxAtomic*, PrtEmitter* source, void* data) {
  auto* clone = static_cast<PrtEmitter*>(data);
  const auto* from = ShapeRecord<PrtSphere>(source, kPrtPropSphere);
  if (auto* to = ShapeRecord<PrtSphere>(clone, kPrtPropSphere); to != nullptr && from != nullptr) *to = *from;
  return clone;
}

// Sub-emitters.

PrtEmitter* PrtSubEmitterStreamRead(GfxAtomic*, PrtEmitter* emitter, void* stream) {
  auto* link = ShapeRecord<PrtSubEmitterLink>(emitter, kPrtPropSubEmitter);
  if (link == nullptr) return emitter;
  float reals[4] = {};
  // The values go to a local array first, so a stream that is cut short leaves the record as it
  // was.
  if (!ShapeReadWords(static_cast<GfxStream*>(stream), reals, sizeof(reals))) return ShapeRefuse("sub-emitter cut short");
  link->m_fDelay = reals[0];
  link->m_fDelayBias = reals[1];
  link->m_fInterval = reals[2];
  link->m_fIntervalBias = reals[3];
  // The link is not part of the stream. Null makes the first particle update look the sub-emitter
  // up.
  link->m_pSubEmitter = nullptr;
  return emitter;
}
PrtEmitter* PrtSubEmitterStreamWrite(GfxAtomic*, PrtEmitter* emitter, void* stream) {
  const auto* link = ShapeRecord<PrtSubEmitterLink>(emitter, kPrtPropSubEmitter);
  if (link == nullptr) return emitter;
  // One call writes 16 bytes from m_fDelay, so delay, delay bias, interval and interval bias must
  // stay adjacent and in the order the read slot expects.
  return ShapeWriteReals(static_cast<GfxStream*>(stream), &link->m_fDelay, 16) ? emitter : nullptr;
}
PrtEmitter* PrtSubEmitterStreamGetSize(GfxAtomic*, PrtEmitter* emitter, void* size) {
  *static_cast<std::int32_t*>(size) = ShapeRecord<PrtSubEmitterLink>(emitter, kPrtPropSubEmitter) != nullptr ? 16 : 0;
  return emitter;
}
PrtEmitter* PrtSubEmitterClone(GfxAtomic*, PrtEmitter* source, void* data) {
  auto* clone = static_cast<PrtEmitter*>(data);
  const auto* from = ShapeRecord<PrtSubEmitterLink>(source, kPrtPropSubEmitter);
  if (auto* to = ShapeRecord<PrtSubEmitterLink>(clone, kPrtPropSubEmitter); to != nullptr && from != nullptr) {
    *to = *from;
    // The clone finds its own sub-emitter in its own atomic.
    to->m_pSubEmitter = nullptr;
  }
  return clone;
}

PrtEmitter* PrtSubEmitterEmit(GfxAtomic*, PrtEmitter* emitter, void*) {
  const prt_detail::PrtAllOffsets cached = prt_detail::PrtAdvancedOffsetsFor(emitter);
  const prt_detail::PrtAdvancedOffsets& a = cached.m_Advanced;
  const prt_detail::PrtStandardOffsets& e = cached.m_Standard.m_Emitter;
  const prt_detail::PrtParticleOffsets& p = cached.m_Standard.m_Particle;
  const auto* link = PrtRecord<PrtSubEmitterLink>(emitter, a.m_i32SubEmitter);
  PrtStdEmitter* standard = PrtRecord<PrtStdEmitter>(emitter, e.m_i32Standard);
  PrtParticleBatch* batch = emitter->m_pActiveBatches;
  if (link == nullptr || standard == nullptr || batch == nullptr || batch->m_i32NewParticle < 0 ||
      emitter->m_pParticleClass == nullptr || a.m_i32PSubEmitter < 0) {
    return emitter;
  }
  PrtDraw draw{static_cast<std::uint32_t>(standard->m_i32Seed)};
  const std::int32_t dataSize = emitter->m_pParticleClass->m_i32DataSize;
  std::uint8_t* particles = PrtBatchParticles(batch);
  for (std::int32_t i = batch->m_i32NewParticle; i < batch->m_i32NumParticles; ++i) {
    std::uint8_t* particle = particles + static_cast<std::ptrdiff_t>(i) * dataSize;
    auto* trigger = PrtRecord<PrtParticleSubEmitter>(particle, a.m_i32PSubEmitter);
    const auto* header = PrtRecord<PrtParticleHeader>(particle, p.m_i32Header);
    const float age = header != nullptr ? header->m_fAge : 0.0f;
    // The trigger time is measured on the particle's own age, not the emitter's clock. With an age
    // of 0, a delay of 0.5, a bias of 0.2 and a draw of -0.5, the first trigger is due at age 0.4.
    trigger->m_fNextTrigger = draw.Signed() * link->m_fDelayBias + age + link->m_fDelay;
    trigger->m_fInterval = draw.Signed() * link->m_fIntervalBias + link->m_fInterval;
  }
  standard->m_i32Seed = static_cast<std::int32_t>(draw.m_u32Seed);
  return emitter;
}

PrtParticleBatch* PrtSubEmitterParticleUpdate(PrtEmitter* emitter, PrtParticleBatch* batch, void* data) {
  // Copies: the sub-emitter's update caches its own tables' offsets.
  const prt_detail::PrtAllOffsets cached = prt_detail::PrtAdvancedOffsetsFor(emitter);
  const prt_detail::PrtAdvancedOffsets& a = cached.m_Advanced;
  const prt_detail::PrtStandardOffsets& e = cached.m_Standard.m_Emitter;
  const prt_detail::PrtParticleOffsets& p = cached.m_Standard.m_Particle;
  auto* link = PrtRecord<PrtSubEmitterLink>(emitter, a.m_i32SubEmitter);
  PrtTankRecord* record = PrtRecord<PrtTankRecord>(emitter, e.m_i32Tank);
  GfxAtomic* atomic = emitter->m_pAtomic;
  if (link == nullptr || record == nullptr || atomic == nullptr || a.m_i32PSubEmitter < 0 || p.m_i32Header < 0) {
    return batch;
  }
  // The default sub-emitter is the next one in the atomic's circular list, so the order in which
  // emitters are attached matters. A lone emitter finds itself here and is turned away by the test
  // below.
  if (link->m_pSubEmitter == nullptr) link->m_pSubEmitter = emitter->m_pNext;
  PrtEmitter* sub = link->m_pSubEmitter;
  // An emitter that is its own sub-emitter would update itself while its
  // batches are walked; a trigger also needs positions and a frame.
  GfxFrame* frame = GfxAtomicGetFrame(atomic);
  if (sub == nullptr || sub == emitter || frame == nullptr || record->m_ppData == nullptr ||
      (record->m_u32DataMask & kGfxPTankPosition) == 0) {
    return batch;
  }
  PrtStdEmitter* subStandard = ShapeRecord<PrtStdEmitter>(sub, kPrtEmitterPropStandard);
  if (subStandard == nullptr) return batch;
  const std::int32_t slot = PrtTankSlot(record, kGfxPTankPosition);
  const std::uint8_t* positions = record->m_ppData[slot];
  const std::intptr_t stride = record->m_piStride[slot];
  GfxFrameGetWorldMatrix(frame);
  // The triggers below overwrite the frame's matrices, so its own matrix is kept here and put back
  // once after the loop.
  const GfxMatrix saved = *GfxFrameGetMatrix(frame);
  const std::int32_t dataSize = emitter->m_pParticleClass->m_i32DataSize;
  std::uint8_t* particles = PrtBatchParticles(batch);
  bool triggered = false;
  bool ok = true;
  for (std::int32_t i = 0; i < batch->m_i32NumParticles && ok; ++i) {
    std::uint8_t* particle = particles + static_cast<std::ptrdiff_t>(i) * dataSize;
    const auto* header = PrtRecord<PrtParticleHeader>(particle, p.m_i32Header);
    auto* trigger = PrtRecord<PrtParticleSubEmitter>(particle, a.m_i32PSubEmitter);
    // Dead particles and those not yet past their trigger age are skipped. A particle triggers at
    // most once per call: at age 1.0 with the next trigger at 0.4 and an interval of 0.2 it fires
    // now, moves to 0.6 and fires again on a later update.
    if (header->m_fAge >= header->m_fLife || header->m_fAge <= trigger->m_fNextTrigger) continue;
    const auto* velocity = PrtRecord<GfxV3d>(particle, p.m_i32Velocity);
    const GfxV3d d = ShapeNormalised(velocity != nullptr ? *velocity : GfxV3d{0.0f, 0.0f, 1.0f});
    // The side axis is the one least along the direction.
    GfxV3d side{1.0f, 0.0f, 0.0f};
    // For a direction of (0.9, 0.1, 0.4) the y axis is chosen. Crossing with the axis least along
    // the direction keeps the product well away from zero, which a nearly parallel axis would not.
    float smallest = std::fabs(d.x);
    if (std::fabs(d.x) > std::fabs(d.y)) {
      side = GfxV3d{0.0f, 1.0f, 0.0f};
      smallest = std::fabs(d.y);
    }
    if (std::fabs(d.z) < smallest) side = GfxV3d{0.0f, 0.0f, 1.0f};
    GfxMatrix m{};
    m.right = GfxV3dCross(side, d);
    m.up = GfxV3dCross(d, m.right);
    m.at = d;
    std::memcpy(&m.pos, positions + static_cast<std::intptr_t>(i) * stride, sizeof(GfxV3d));
    m.type = 0;
    // The matrix goes into both the local and the world slot, so the frame stands at the particle
    // during the nested update, whatever its place in the hierarchy.
    frame->m_Modelling = m;
    frame->m_LTM = m;
    triggered = true;
    // The sub-emitter's clock and next emission time are borrowed for the nested update. Both are
    // set to the particle's age, so no wait is left between them, and its own times return
    // afterwards.
    const float currentTime = subStandard->m_fCurrentTime;
    const float nextTime = subStandard->m_fNextEmitTime;
    subStandard->m_fCurrentTime = header->m_fAge;
    subStandard->m_fNextEmitTime = header->m_fAge;
    // During the nested update the sub-emitter has emission on and particle updating off, so a
    // trigger does not also advance its live particles. Afterwards the two are set the other way
    // round, whatever they were before.
    sub->m_u32Flags = (sub->m_u32Flags & ~kPrtEmitterUpdateParticles) | kPrtEmitterEmit | kPrtEmitterSubEmitting;
    // A failure ends the loop only at its next test, so the flags, times and frame are still put
    // back before null is answered.
    ok = PrtEmitterUpdate(atomic, sub, static_cast<PrtUpdateRecord*>(data)) != nullptr;
    sub->m_u32Flags = (sub->m_u32Flags & ~(kPrtEmitterEmit | kPrtEmitterSubEmitting)) | kPrtEmitterUpdateParticles;
    subStandard->m_fCurrentTime = currentTime;
    subStandard->m_fNextEmitTime = nextTime;
    trigger->m_fNextTrigger += trigger->m_fInterval;
  }
  if (triggered) {
    *GfxFrameGetMatrix(frame) = saved;
    // The loop wrote the world matrix directly, so restoring the local one is not enough: the
    // frame is marked dirty and its world matrix fetched again to replace the last particle's.
    GfxFrameMarkDirty(frame);
    GfxFrameGetWorldMatrix(frame);
  }
  // The shared cache goes back to this emitter's tables.
  PrtCacheAdvancedOffsets(emitter);
  return ok ? batch : nullptr;
}
