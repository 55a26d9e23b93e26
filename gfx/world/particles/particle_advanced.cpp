// The advanced particle plugin: registration, class set-up, the stream
// fix-up of old advanced tables, the cached offsets, and the key-framed
// colours, texture coordinates and sizes and the texture-coordinate frames.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gfx/core/chunk.h"
#include "gfx/core/engine.h"
#include "gfx/world/particles/detail/particle_advanced_state.h"
#include "gfx/world/particles/detail/particle_state.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/world_lock.h"
#include "platform/os/log.h"

using prt_detail::g_prtAdvanced;
using prt_detail::g_prtState;
using prt_detail::PrtDraw;

namespace prt_detail {
// Adds key-framed colours, texture coordinates and sizes to standard particles by rewriting the
// standard record's start and delta as a particle ages. Class set-up runs the standard set-up
// first, then merges the callbacks of the features named in the class id with it. At emission each
// new particle gets its own randomised times and values in a key record; each update compares the
// particle's age with the next stored time and copies that segment into the standard record.
// Emitter and particle callbacks find their records through offsets cached per property table,
// which are refreshed and copied under the world layer's lock.
PrtAdvancedOffsets g_prtAdvanced;
}  // namespace prt_detail

namespace {

constexpr const char* kPrtAdvancedLog = "gfx.particles";

// The alignment must be a power of two, since its low bits serve as the mask: 13 aligned to 8 is
// 20 with the low three bits cleared, 16.
std::int32_t AdvAlignUp(std::int32_t value, std::int32_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// The null pointer type lets any function that answers a pointer return this directly; the bool
// functions use the comma operator to answer false after the log line.
std::nullptr_t AdvRefuse(const char* what) {
  PC_LOG(Warn, kPrtAdvancedLog, "advanced particle data refused: %s", what);
  return nullptr;
}

// One advanced feature's emitter slots; the others stay null.
PrtEmitterCallbacks AdvFeatureSlots(PrtEmitterCallback emit, PrtEmitterCallback create, PrtEmitterCallback read,
                                    PrtEmitterCallback write, PrtEmitterCallback getSize, PrtEmitterCallback clone) {
  PrtEmitterCallbacks slots{};
  slots.m_apfn[kPrtSlotEmit] = emit;
  slots.m_apfn[kPrtSlotCreate] = create;
  slots.m_apfn[kPrtSlotStreamRead] = read;
  slots.m_apfn[kPrtSlotStreamWrite] = write;
  slots.m_apfn[kPrtSlotStreamGetSize] = getSize;
  slots.m_apfn[kPrtSlotClone] = clone;
  return slots;
}

// Per slot, the non-null callbacks of `count` entries packed to the front of
// `out` in entry order.
template <class Callbacks>
void AdvPackSlots(const Callbacks* entries, std::int32_t count, Callbacks* out) {
  constexpr std::size_t kSlots = std::extent_v<decltype(Callbacks::m_apfn)>;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    // The position restarts for each slot, so one output entry can mix features. With a circle and
    // keys, the circle has no create callback, so the keys' create lands in entry 0 while their
    // emit lands in entry 1. The caller must pass zeroed output with room for count entries.
    std::int32_t next = 0;
    for (std::int32_t set = 0; set < count; ++set) {
      if (entries[set].m_apfn[slot] != nullptr) out[next++].m_apfn[slot] = entries[set].m_apfn[slot];
    }
  }
}

// Per key property: its id, stream header and key sizes, and the bytes the
// particle record takes per key.
struct AdvKeyKind {
  std::int32_t m_i32Id;
  std::int32_t m_i32Header;
  std::int32_t m_i32KeySize;
  // Covers the time and the arrays of one key, but not the 4-byte segment index that a particle
  // record holds once.
  std::int32_t m_i32ParticleBytesPerKey;
};
// A colour key takes 4 bytes of time plus four floats each of intercept and slope, 4 + 16 + 16 =
// 36. Texture coordinates come to the same with two corners of two floats; sizes take 4 + 8 + 8 =
// 20, and so do frames, which keep two corners but no slopes. These figures must agree with
// AdvSetOffsets.
constexpr AdvKeyKind kAdvColourKeys{kPrtPropColourKeys, kPrtKeyHeaderShort, kPrtColourKeySize, 36};
constexpr AdvKeyKind kAdvTexCoordKeys{kPrtPropTexCoordKeys, kPrtKeyHeaderLong, kPrtTexCoordKeySize, 36};
constexpr AdvKeyKind kAdvFrames{kPrtPropTexCoordFrames, kPrtKeyHeaderLong, kPrtTexCoordKeySize, 20};
constexpr AdvKeyKind kAdvSizeKeys{kPrtPropSizeKeys, kPrtKeyHeaderShort, kPrtSizeKeySize, 20};
// The create, read, write, size and clone callbacks of the key set walk this table, so its order
// is the order in the stream. Frames are left out because they have a callback set of their own.
constexpr AdvKeyKind kAdvKeySetKinds[] = {kAdvColourKeys, kAdvTexCoordKeys, kAdvSizeKeys};

const AdvKeyKind* AdvFindKind(std::int32_t id) {
  switch (id) {
    case kPrtPropColourKeys: return &kAdvColourKeys;
    case kPrtPropTexCoordKeys: return &kAdvTexCoordKeys;
    case kPrtPropTexCoordFrames: return &kAdvFrames;
    case kPrtPropSizeKeys: return &kAdvSizeKeys;
    default: return nullptr;
  }
}

// The particle-record array offsets for n keys.
void AdvSetOffsets(PrtKeyRecord* record, std::int32_t id, std::int32_t n) {
  // Entry 0 locates the times, just after the segment index, and entries 1 to 4 the value arrays;
  // 0 marks an array the property does not have. Three colour keys give times at 4, intercepts at
  // 16 and slopes at 64, ending at 112, which is 4 + 3 * 36.
  std::int32_t* o = record->m_ai32Offsets;
  std::memset(o, 0, sizeof(record->m_ai32Offsets));
  o[0] = 4;
  o[1] = 4 + 4 * n;
  switch (id) {
    case kPrtPropColourKeys: o[2] = 4 + 20 * n; break;
    case kPrtPropTexCoordKeys:
      o[2] = 4 + 12 * n;
      o[3] = 4 + 20 * n;
      o[4] = 4 + 28 * n;
      break;
    // Entry 2 stays 0, so the second corner is found as array 2, the same place it has for
    // texture-coordinate keys.
    case kPrtPropTexCoordFrames: o[3] = 4 + 12 * n; break;
    case kPrtPropSizeKeys: o[2] = 4 + 12 * n; break;
    default: break;
  }
}

std::uint8_t* AdvRecordStorage(void* record, std::size_t header) { return static_cast<std::uint8_t*>(record) + header; }

// Null means that the emitter has no class or its table lacks the property. The create, read,
// write and size helpers take that as a feature not in use and succeed without touching the
// stream.
PrtKeyRecord* AdvKeyRecord(PrtEmitter* emitter, std::int32_t id) {
  if (emitter->m_pClass == nullptr) return nullptr;
  return PrtRecord<PrtKeyRecord>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, id));
}

std::int32_t AdvAlignedSize(const PrtPropertyTable* table, std::int32_t id) {
  const std::int32_t index = PrtPropertyIndex(table, id);
  // An absent property counts as 0 bytes, which gives a capacity of 0 and fails AdvParticleHolds
  // even for no keys.
  return index < 0 ? 0 : table->m_pi32AlignedSizes[index];
}

// True when a particle record of these aligned bytes holds the arrays of n keys.
bool AdvParticleHolds(const AdvKeyKind& kind, std::int32_t bytes, std::int32_t n) {
  // The 4 is the segment index ahead of the arrays. The product is 64-bit so that a large count
  // cannot wrap and appear to fit.
  return static_cast<std::int64_t>(n) * kind.m_i32ParticleBytesPerKey + 4 <= bytes;
}

// The key count and offsets the particle arrays are laid out with: the
// offsets describe the capacity the create slot gave, or the count read from
// an old stream.
std::int32_t AdvLayoutCount(const PrtKeyRecord* record) { return (record->m_ai32Offsets[1] - 4) / 4; }

// The record starts with as many keys as its memory can hold, and its particle layout is spaced
// for that capacity. The keys themselves lie directly behind the record in the emitter's memory;
// their values are not set here.
bool AdvCreateKeys(PrtEmitter* emitter, const AdvKeyKind& kind) {
  PrtKeyRecord* record = AdvKeyRecord(emitter, kind.m_i32Id);
  if (record == nullptr) return true;
  const std::int32_t n = PrtAdvancedCapacity(kind.m_i32Id, AdvAlignedSize(emitter->m_pClass->m_pTable, kind.m_i32Id));
  record->m_i32NumKeys = n;
  record->m_pfKeys = reinterpret_cast<float*>(AdvRecordStorage(record, sizeof(PrtKeyRecord)));
  AdvSetOffsets(record, kind.m_i32Id, n);
  return true;
}

bool AdvReadKeys(PrtEmitter* emitter, const AdvKeyKind& kind, GfxStream* stream) {
  PrtKeyRecord* record = AdvKeyRecord(emitter, kind.m_i32Id);
  if (record == nullptr) return true;
  std::int32_t n = 0;
  if (GfxStreamReadArray(stream, &n, 4) == nullptr) return AdvRefuse("key count cut short"), false;
  const std::int32_t capacity =
      PrtAdvancedCapacity(kind.m_i32Id, AdvAlignedSize(emitter->m_pClass->m_pTable, kind.m_i32Id));
  // This bound keeps the read inside the record and also keeps the byte count below from
  // overflowing, as the capacity comes from dividing the record's own size.
  if (n < 0 || n > capacity) return AdvRefuse("key count above the record's capacity"), false;
  record->m_pfKeys = reinterpret_cast<float*>(AdvRecordStorage(record, sizeof(PrtKeyRecord)));
  if (n > 0 && GfxStreamReadArray(stream, record->m_pfKeys, static_cast<std::uint32_t>(n * kind.m_i32KeySize)) ==
                   nullptr) {
    return AdvRefuse("keys cut short"), false;
  }
  // Set only after the keys have arrived, so a stream cut short leaves the earlier count in place.
  record->m_i32NumKeys = n;
  // Streams before version 3 space the particle arrays by the count just read. Later ones keep the
  // spacing by capacity, so the create callback must have run before this one. The check that
  // follows therefore uses the layout count, which can be larger than the number of keys.
  if (PrtGetStreamVersion() < 3) AdvSetOffsets(record, kind.m_i32Id, n);
  // The particle class read with the emitter must hold the arrays.
  if (emitter->m_pParticleClass != nullptr &&
      !AdvParticleHolds(kind, AdvAlignedSize(emitter->m_pParticleClass->m_pTable, kind.m_i32Id),
                        AdvLayoutCount(record))) {
    return AdvRefuse("particle key record smaller than the emitter's keys"), false;
  }
  return true;
}

// Writes the count, then the keys, in the order AdvReadKeys expects. A count of 0 is still
// written, while an absent record writes nothing at all.
bool AdvWriteKeys(PrtEmitter* emitter, const AdvKeyKind& kind, GfxStream* stream) {
  const PrtKeyRecord* record = AdvKeyRecord(emitter, kind.m_i32Id);
  if (record == nullptr) return true;
  const std::int32_t n = record->m_i32NumKeys;
  if (GfxStreamWriteInt32Array(stream, &n, 4) == nullptr) return false;
  return n <= 0 ||
         GfxStreamWriteRealArray(stream, record->m_pfKeys, static_cast<std::uint32_t>(n * kind.m_i32KeySize)) !=
             nullptr;
}

std::int32_t AdvKeysSize(PrtEmitter* emitter, const AdvKeyKind& kind) {
  const PrtKeyRecord* record = AdvKeyRecord(emitter, kind.m_i32Id);
  // Must match what AdvWriteKeys puts out: 4 bytes of count plus the keys, or nothing without a
  // record.
  return record == nullptr ? 0 : record->m_i32NumKeys * kind.m_i32KeySize + 4;
}

void AdvCloneKeys(PrtEmitter* source, PrtEmitter* clone, const AdvKeyKind& kind) {
  const PrtKeyRecord* from = AdvKeyRecord(source, kind.m_i32Id);
  PrtKeyRecord* to = AdvKeyRecord(clone, kind.m_i32Id);
  if (from == nullptr || to == nullptr) return;
  const std::int32_t capacity =
      PrtAdvancedCapacity(kind.m_i32Id, AdvAlignedSize(clone->m_pClass->m_pTable, kind.m_i32Id));
  // The clone's table may give it less room than the source has keys; the keys beyond that room
  // are dropped.
  const std::int32_t n = std::min(from->m_i32NumKeys, capacity);
  to->m_i32NumKeys = n;
  // The source's pointer leads into the source's own memory, so the clone gets a pointer to its
  // own storage. The offsets are relative to a particle record and can be copied as they are.
  to->m_pfKeys = reinterpret_cast<float*>(AdvRecordStorage(to, sizeof(PrtKeyRecord)));
  std::memcpy(to->m_ai32Offsets, from->m_ai32Offsets, sizeof(to->m_ai32Offsets));
  if (n > 0) std::memcpy(to->m_pfKeys, from->m_pfKeys, static_cast<std::size_t>(n) * kind.m_i32KeySize);
}

// The last batch's new particles, or null.
PrtParticleBatch* AdvNewParticles(PrtEmitter* emitter) {
  PrtParticleBatch* batch = emitter->m_pActiveBatches;
  // A negative first index means that the batch has no new particles. The particle class is tested
  // here because the emit callbacks take the particle stride from it.
  if (batch == nullptr || batch->m_i32NewParticle < 0 || emitter->m_pParticleClass == nullptr) return nullptr;
  return batch;
}

// Hands back the standard record even when emission is not due. Without that record the answer is
// false and the pointer null, so callers may use the pointer only after true.
bool AdvEmitDue(PrtEmitter* emitter, std::int32_t standardAt, PrtStdEmitter** standard) {
  *standard = PrtRecord<PrtStdEmitter>(emitter, standardAt);
  return *standard != nullptr && (*standard)->m_fCurrentTime >= (*standard)->m_fNextEmitTime;
}

// A particle key record's arrays.
struct AdvParticleKeys {
  // The next segment to enter, not the current one; once it equals the key count there is nothing
  // left to enter.
  std::int32_t* m_pIndex;
  // Ages at which the segments begin, already multiplied by the particle's life, so they compare
  // directly with its age.
  float* m_pTimes;
  float* m_apArray[4];
};
// Only computes addresses and checks no sizes, so the record must first have passed AdvUsableKeys.
// Arrays with a zero offset come out null.
AdvParticleKeys AdvParticleArrays(std::uint8_t* particle, std::int32_t offset, const PrtKeyRecord* record) {
  AdvParticleKeys keys{};
  std::uint8_t* base = particle + offset;
  keys.m_pIndex = reinterpret_cast<std::int32_t*>(base);
  keys.m_pTimes = reinterpret_cast<float*>(base + record->m_ai32Offsets[0]);
  for (int k = 0; k < 4; ++k) {
    const std::int32_t at = record->m_ai32Offsets[k + 1];
    keys.m_apArray[k] = at > 0 ? reinterpret_cast<float*>(base + at) : nullptr;
  }
  return keys;
}

// Stores segments in an intercept array and a slope array of W components.
template <int W>
auto AdvStoreIn(float* intercepts, float* slopes) {
  // The pointers are captured by value, because the returned function is used after this one's
  // parameters are gone.
  return [=](std::int32_t segment, int c, float intercept, float slope) {
    intercepts[segment * W + c] = intercept;
    slopes[segment * W + c] = slope;
  };
}

// The segments of one keyed property with W components for a new particle:
// key k's time fraction is drawn from its time and bias, valueOf(key, k, out)
// draws its value, store(segment, component, intercept, slope) keeps a
// segment. The last segment runs to the standard record's end value
// (start + delta) at the end of life; the standard record then reaches key
// 0's value at key 0's time from its start, or starts there when that time is
// 0, with no change until the first segment.
template <int W, class Key, class Value, class Keep>
void AdvStartKeys(PrtDraw& draw, const PrtKeyRecord* record, const AdvParticleKeys& arrays, float life, float* start,
                  float* delta, Value valueOf, Keep store) {
  const auto* keys = reinterpret_cast<const Key*>(record->m_pfKeys);
  const std::int32_t n = record->m_i32NumKeys;
  // Key 0 takes the unsigned draw, later keys the signed one. Each call moves the seed, so the
  // order of time first and then value, key by key, decides every number that follows.
  auto timeOf = [&](std::int32_t k) {
    return (k == 0 ? draw.Unsigned() : draw.Signed()) * keys[k].m_fTimeBias + keys[k].m_fTime;
  };
  float end[W];
  // Taken now because the loop at the bottom overwrites start and delta with the path to key 0,
  // while the last segment still needs the original end value.
  for (int c = 0; c < W; ++c) end[c] = start[c] + delta[c];
  const float firstTime = timeOf(0);
  float first[W];
  valueOf(keys[0], 0, first);
  float previousTime = firstTime;
  float previous[W];
  std::memcpy(previous, first, sizeof(previous));
  // Runs to n inclusive: n keys make n segments, segment k - 1 starting at key k - 1, and the last
  // pass uses the end of life as its target.
  for (std::int32_t k = 1; k <= n; ++k) {
    float time = 1.0f;
    float value[W];
    float factor = 0.0f;
    if (k < n) {
      time = timeOf(k);
      valueOf(keys[k], k, value);
      // Random bias can put a key at or before its predecessor. The factor is then 0, which avoids
      // dividing by zero and leaves a flat segment at the previous value.
      factor = time - previousTime > 0.0f ? 1.0f / (time - previousTime) : 0.0f;
    } else {
      std::memcpy(value, end, sizeof(value));
      factor = 1.0f - previousTime > 0.0f ? 1.0f / (1.0f - previousTime) : 0.0f;
    }
    arrays.m_pTimes[k - 1] = previousTime * life;
    for (int c = 0; c < W; ++c) {
      const float slope = factor * (value[c] - previous[c]);
      // The intercept is the line's value at time fraction 0, not at the segment's start, so start
      // + delta * fraction holds without knowing where the segment began. From 10 at 0.25 to 30 at
      // 0.75 the slope is 40 and the intercept 10 - 0.25 * 40 = 0, which gives 30 again at 0.75.
      store(k - 1, c, previous[c] - previousTime * slope, slope);
    }
    previousTime = time;
    std::memcpy(previous, value, sizeof(previous));
  }
  *arrays.m_pIndex = 0;
  for (int c = 0; c < W; ++c) {
    if (firstTime != 0.0f) {
      // With a start of 0 and a first key of 10 at 0.25 the delta is 40, so the value is 10 just
      // when segment 0 takes over.
      delta[c] = (first[c] - start[c]) / firstTime;
    } else {
      start[c] = first[c];
      delta[c] = 0.0f;
    }
  }
}

// The caller must hold the world layer's lock, as this writes the shared cache. The emitter and
// particle halves are refreshed separately, each only when its table's address differs from the
// cached one, so offsets changed inside a table already cached would go unnoticed.
void AdvRefreshCaches(const PrtEmitter* emitter) {
  prt_detail::PrtAdvancedOffsets& a = g_prtAdvanced;
  const PrtPropertyTable* table = emitter->m_pClass != nullptr ? emitter->m_pClass->m_pTable : nullptr;
  if (table != a.m_pEmitterTable) {
    a.m_pEmitterTable = table;
    a.m_i32SubEmitter = PrtPropertyOffset(table, kPrtPropSubEmitter);
    a.m_i32ColourKeys = PrtPropertyOffset(table, kPrtPropColourKeys);
    a.m_i32TexCoordKeys = PrtPropertyOffset(table, kPrtPropTexCoordKeys);
    a.m_i32Frames = PrtPropertyOffset(table, kPrtPropTexCoordFrames);
    a.m_i32SizeKeys = PrtPropertyOffset(table, kPrtPropSizeKeys);
  }
  const PrtPropertyTable* particles =
      emitter->m_pParticleClass != nullptr ? emitter->m_pParticleClass->m_pTable : nullptr;
  if (particles != a.m_pParticleTable) {
    a.m_pParticleTable = particles;
    a.m_i32PSubEmitter = PrtPropertyOffset(particles, kPrtPropSubEmitter);
    a.m_i32PColourKeys = PrtPropertyOffset(particles, kPrtPropColourKeys);
    a.m_i32PTexCoordKeys = PrtPropertyOffset(particles, kPrtPropTexCoordKeys);
    a.m_i32PFrames = PrtPropertyOffset(particles, kPrtPropTexCoordFrames);
    a.m_i32PSizeKeys = PrtPropertyOffset(particles, kPrtPropSizeKeys);
    a.m_i32PColourKeysBytes = AdvAlignedSize(particles, kPrtPropColourKeys);
    a.m_i32PTexCoordKeysBytes = AdvAlignedSize(particles, kPrtPropTexCoordKeys);
    a.m_i32PFramesBytes = AdvAlignedSize(particles, kPrtPropTexCoordFrames);
    a.m_i32PSizeKeysBytes = AdvAlignedSize(particles, kPrtPropSizeKeys);
  }
}

// An emitter key record whose particle counterpart holds its arrays.
const PrtKeyRecord* AdvUsableKeys(PrtEmitter* emitter, std::int32_t emitterOffset, std::int32_t particleOffset,
                                  std::int32_t particleBytes, const AdvKeyKind& kind) {
  const PrtKeyRecord* record = PrtRecord<PrtKeyRecord>(emitter, emitterOffset);
  if (record == nullptr || particleOffset < 0 || record->m_i32NumKeys <= 0) return nullptr;
  // The arrays are spaced by the layout count. More keys than that would run one array into the
  // next, and a layout larger than the particle's record would run into the data behind it. Null
  // leaves the property to the standard record alone.
  if (record->m_i32NumKeys > AdvLayoutCount(record) ||
      !AdvParticleHolds(kind, particleBytes, AdvLayoutCount(record))) {
    return nullptr;
  }
  return record;
}

// The table callbacks are installed when the engine opens, not at attach, whereas the class set-up
// callbacks are installed at attach. The object passes through unchanged.
void* AdvEngineOpen(void* object, std::int32_t, std::int32_t) {
  PrtSetPropertyTableReadCallback(PrtAdvancedTableFixup);
  PrtSetPropertyTableDestroyCallback(PrtAdvancedTableForget);
  return object;
}
void* AdvEngineClose(void* object, std::int32_t, std::int32_t) { return object; }

}  // namespace

// Registration and set-up.

std::int32_t PrtAdvancedPluginAttach() {
  // Registration comes first, so a failure answers 0 with the class set-up callbacks and the cache
  // untouched.
  if (GfxEngineRegisterPlugin(0, kPrtAdvancedPluginId, AdvEngineOpen, AdvEngineClose) < 0) return 0;
  PrtSetEmitterClassSetupCallback(PrtAdvancedEmitterClassSetup);
  PrtSetParticleClassSetupCallback(PrtAdvancedParticleClassSetup);
  g_prtAdvanced = prt_detail::PrtAdvancedOffsets{};
  return 1;
}

// Turns a record's size in the stream into its size in memory: the stream header is replaced by
// the larger or smaller in-memory struct, and the payload behind it keeps its length. Ids not
// handled here answer -1.
std::int32_t PrtAdvancedRecordMemorySize(std::int32_t id, std::int32_t streamSize) {
  std::int32_t header = 0;
  std::int32_t record = 0;
  switch (id) {
    case kPrtPropColourKeys:
    case kPrtPropSizeKeys:
      header = kPrtKeyHeaderShort;
      record = static_cast<std::int32_t>(sizeof(PrtKeyRecord));
      break;
    case kPrtPropTexCoordKeys:
    case kPrtPropTexCoordFrames:
      header = kPrtKeyHeaderLong;
      record = static_cast<std::int32_t>(sizeof(PrtKeyRecord));
      break;
    case kPrtPropSubEmitter:
      header = kPrtSubEmitterStreamSize;
      record = static_cast<std::int32_t>(sizeof(PrtSubEmitterLink));
      break;
    case kPrtPropPointList:
      header = kPrtPointListHeader;
      record = static_cast<std::int32_t>(sizeof(PrtPointList));
      break;
    default: return -1;
  }
  // A stream size below its header counts as an empty payload instead of shrinking the struct.
  // Rounding to 8 suits the pointers these records hold.
  return AdvAlignUp(record + std::max(0, streamSize - header), 8);
}

// Works from the size in stream terms, so the stream header is subtracted, not the in-memory
// struct. Only whole entries count: 100 bytes behind a point list's header hold 4 entries of 24.
// Too small a size or an unknown id gives 0.
std::int32_t PrtAdvancedCapacity(std::int32_t id, std::int32_t alignedSize) {
  if (id == kPrtPropPointList) return std::max(0, (alignedSize - kPrtPointListHeader) / 24);
  const AdvKeyKind* kind = AdvFindKind(id);
  if (kind == nullptr) return 0;
  return std::max(0, (alignedSize - kind->m_i32Header) / kind->m_i32KeySize);
}

PrtEmitterClass* PrtAdvancedEmitterClassSetup(PrtEmitterClass* emitterClass) {
  // Must come first, because the set it leaves in m_pSets[0] is read below and becomes the first
  // entry.
  if (PrtStdEmitterClassSetup(emitterClass) == nullptr) return nullptr;
  // Four entries suffice because the shape switch adds at most one, followed by sub-emitter, keys
  // and frames. Another feature needs more room here and in the array of five sets below.
  PrtEmitterCallbacks advanced[4]{};
  std::int32_t numAdvanced = 0;
  const std::uint32_t id = emitterClass->m_u32Id;
  // The shape is a value in bits 16 to 23 of the id, so a class has one shape at most; the
  // features after it are single bits and can be combined.
  switch ((id >> 16) & 0xFF) {
    case kPrtShapePointList:
      advanced[numAdvanced++] = AdvFeatureSlots(PrtPointListEmit, PrtPointListCreate, PrtPointListStreamRead,
                                                PrtPointListStreamWrite, PrtPointListStreamGetSize, PrtPointListClone);
      break;
    case kPrtShapeCircle:
      advanced[numAdvanced++] = AdvFeatureSlots(PrtCircleEmit, nullptr, PrtCircleStreamRead, PrtCircleStreamWrite,
                                                PrtCircleStreamGetSize, PrtCircleClone);
      break;
    case kPrtShapeSphere:
      advanced[numAdvanced++] = AdvFeatureSlots(PrtSphereEmit, nullptr, PrtSphereStreamRead, PrtSphereStreamWrite,
                                                PrtSphereStreamGetSize, PrtSphereClone);
      break;
    default: break;
  }
  if ((id & kPrtClassSubEmitter) != 0) {
    advanced[numAdvanced++] = AdvFeatureSlots(PrtSubEmitterEmit, nullptr, PrtSubEmitterStreamRead,
                                              PrtSubEmitterStreamWrite, PrtSubEmitterStreamGetSize, PrtSubEmitterClone);
  }
  if ((id & kPrtClassKeyBits) != 0) {
    advanced[numAdvanced++] = AdvFeatureSlots(PrtKeysEmit, PrtKeysCreate, PrtKeysStreamRead, PrtKeysStreamWrite,
                                              PrtKeysStreamGetSize, PrtKeysClone);
  }
  if ((id & kPrtClassFrames) != 0) {
    advanced[numAdvanced++] = AdvFeatureSlots(PrtFramesEmit, PrtFramesCreate, PrtFramesStreamRead,
                                              PrtFramesStreamWrite, PrtFramesStreamGetSize, PrtFramesClone);
  }
  // Per slot the standard entry stays first (even when null) and the advanced
  // entries follow in set order.
  PrtEmitterCallbacks sets[5]{};
  sets[0] = emitterClass->m_pSets[0];
  AdvPackSlots(advanced, numAdvanced, sets + 1);
  // The count covers one standard entry and every advanced one. After packing, the last entries
  // may have empty slots, or none filled at all.
  return PrtEmitterClassSetCallbacks(emitterClass, 1 + numAdvanced, sets);
}

PrtParticleClass* PrtAdvancedParticleClassSetup(PrtParticleClass* particleClass) {
  if (PrtStdParticleClassSetup(particleClass) == nullptr) return nullptr;
  // At most three advanced updates and the standard entry, so four places are enough.
  PrtParticleCallbacks entries[4]{};
  std::int32_t numEntries = 0;
  const std::uint32_t id = particleClass->m_u32Id;
  if ((id & kPrtClassSubEmitter) != 0) {
    entries[numEntries++].m_apfn[kPrtSlotParticleUpdate] = PrtSubEmitterParticleUpdate;
  }
  if ((id & kPrtClassKeyBits) != 0) entries[numEntries++].m_apfn[kPrtSlotParticleUpdate] = PrtKeysParticleUpdate;
  if ((id & kPrtClassFrames) != 0) entries[numEntries++].m_apfn[kPrtSlotParticleUpdate] = PrtFramesParticleUpdate;
  // The standard update runs last, so a segment entered this frame is
  // evaluated this frame.
  entries[numEntries++] = particleClass->m_pSets[0];
  PrtParticleCallbacks sets[4]{};
  // The advanced entries fill only the update slot, so packing moves the standard set's other
  // callbacks to entry 0, while its update comes after the advanced ones.
  AdvPackSlots(entries, numEntries, sets);
  return PrtParticleClassSetCallbacks(particleClass, numEntries, sets);
}

// Corrects the sizes in tables from streams before version 3; null, empty and newer tables come
// back unchanged.
PrtPropertyTable* PrtAdvancedTableFixup(PrtPropertyTable* table) {
  if (table == nullptr || PrtGetStreamVersion() >= 3 || table->m_i32NumProps <= 0) return table;
  const std::int32_t n = table->m_i32NumProps;
  // The kind of table is told by its first property alone: an aligned size of 16 means a particle
  // table, and everything else is handled as an emitter table.
  const bool emitterTable = table->m_pi32AlignedSizes[0] != 16;
  if (!emitterTable && n == 1) {
    // Entry 1 lies one past the single property, so the three arrays need room for one entry more
    // than the property count.
    table->m_pi32Offsets[1] = table->m_pi32AlignedSizes[0];
    table->m_pi32AlignedSizes[1] = table->m_pi32AlignedSizes[0];
    table->m_pi32MemorySizes[1] = table->m_pi32AlignedSizes[0];
    return table;
  }
  bool changed = false;
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t change = 0;
    switch (table->m_pi32Ids[i]) {
      case kPrtPropColourKeys:
      case kPrtPropSizeKeys: change = 12; break;
      case kPrtPropTexCoordKeys: change = 20; break;
      case kPrtPropTexCoordFrames: change = emitterTable ? 20 : 12; break;
      default: break;
    }
    if (change == 0) continue;
    // Emitter records grow and particle records shrink by the same amount, except for frames,
    // which grow by 20 but shrink by 12. A colour-key size of 100 becomes 112 in an emitter table
    // and 88 in a particle table.
    const std::int32_t size = table->m_pi32Sizes[i] + (emitterTable ? change : -change);
    // Earlier entries may already have been changed at this point, so a refused table must not be
    // used further.
    if (size < 0) return AdvRefuse("old advanced table with a size below its fix-up");
    table->m_pi32Sizes[i] = size;
    table->m_pi32AlignedSizes[i] = AdvAlignUp(size, 4);
    changed = true;
  }
  // The property offsets depend on all the aligned sizes before them, so they are worked out once,
  // after the last change.
  if (changed) prt_detail::TableRecomputeOffsets(table);
  return table;
}

PrtPropertyTable* PrtAdvancedTableForget(PrtPropertyTable* table) {
  // Every cached offset is dropped: a later table may take the freed address.
  if (g_prtAdvanced.m_pEmitterTable == table || g_prtAdvanced.m_pParticleTable == table) {
    // Both halves go even when one table matches. With the table pointers back at null, the next
    // refresh for real tables fills each half anew.
    g_prtAdvanced = prt_detail::PrtAdvancedOffsets{};
  }
  return table;
}

prt_detail::PrtAllOffsets prt_detail::PrtAdvancedOffsetsFor(const PrtEmitter* emitter) {
  // Held until the returned copy has been built, since locals are destroyed after the return value
  // is made. Both parts of the copy therefore belong to this emitter.
  GfxWorldLayerLock lock;
  PrtRefreshStandardOffsets(emitter);
  AdvRefreshCaches(emitter);
  return PrtAllOffsets{PrtOffsets{g_prtState.m_Emitter, g_prtState.m_Particle, g_prtState.m_ParticleIndex},
                       g_prtAdvanced};
}

// Refreshes the shared caches without copying them. Once the lock is released another thread may
// refresh them for its own emitter, so callbacks that go on reading offsets use
// PrtAdvancedOffsetsFor instead.
void PrtCacheAdvancedOffsets(const PrtEmitter* emitter) {
  GfxWorldLayerLock lock;
  prt_detail::PrtRefreshStandardOffsets(emitter);
  AdvRefreshCaches(emitter);
}

// The key set.

PrtEmitter* PrtKeysCreate(GfxAtomic*, PrtEmitter* emitter, void*) {
  // The result can be ignored because AdvCreateKeys answers true on each path; properties the
  // emitter lacks are simply passed over.
  for (const AdvKeyKind& kind : kAdvKeySetKinds) AdvCreateKeys(emitter, kind);
  return emitter;
}

PrtEmitter* PrtKeysStreamRead(GfxAtomic*, PrtEmitter* emitter, void* stream) {
  for (const AdvKeyKind& kind : kAdvKeySetKinds) {
    // A refused property ends the read with null. The properties before it have already been
    // stored in the emitter.
    if (!AdvReadKeys(emitter, kind, static_cast<GfxStream*>(stream))) return nullptr;
  }
  return emitter;
}

PrtEmitter* PrtKeysStreamWrite(GfxAtomic*, PrtEmitter* emitter, void* stream) {
  for (const AdvKeyKind& kind : kAdvKeySetKinds) {
    if (!AdvWriteKeys(emitter, kind, static_cast<GfxStream*>(stream))) return nullptr;
  }
  return emitter;
}

// The total goes out through the data pointer, which must lead to a 32-bit integer; it must equal
// the bytes PrtKeysStreamWrite produces.
PrtEmitter* PrtKeysStreamGetSize(GfxAtomic*, PrtEmitter* emitter, void* size) {
  std::int32_t total = 0;
  for (const AdvKeyKind& kind : kAdvKeySetKinds) total += AdvKeysSize(emitter, kind);
  *static_cast<std::int32_t*>(size) = total;
  return emitter;
}

PrtEmitter* PrtKeysClone(GfxAtomic*, PrtEmitter* source, void* clone) {
  auto* target = static_cast<PrtEmitter*>(clone);
  for (const AdvKeyKind& kind : kAdvKeySetKinds) AdvCloneKeys(source, target, kind);
  // The clone is answered, not the source, unlike the other callbacks of this set.
  return target;
}

// Gives the particles just emitted their own key times and segments. The particles must already
// exist in the newest batch with their standard records filled in, because AdvStartKeys reads
// start and delta as its end points.
PrtEmitter* PrtKeysEmit(GfxAtomic*, PrtEmitter* emitter, void*) {
  const prt_detail::PrtAllOffsets cached = prt_detail::PrtAdvancedOffsetsFor(emitter);
  PrtStdEmitter* standard = nullptr;
  if (!AdvEmitDue(emitter, cached.m_Standard.m_Emitter.m_i32Standard, &standard)) return emitter;
  PrtParticleBatch* batch = AdvNewParticles(emitter);
  if (batch == nullptr) return emitter;
  const prt_detail::PrtAdvancedOffsets& a = cached.m_Advanced;
  const prt_detail::PrtParticleOffsets& p = cached.m_Standard.m_Particle;
  const PrtKeyRecord* colourKeys =
      AdvUsableKeys(emitter, a.m_i32ColourKeys, a.m_i32PColourKeys, a.m_i32PColourKeysBytes, kAdvColourKeys);
  const PrtKeyRecord* uvKeys =
      AdvUsableKeys(emitter, a.m_i32TexCoordKeys, a.m_i32PTexCoordKeys, a.m_i32PTexCoordKeysBytes, kAdvTexCoordKeys);
  const PrtKeyRecord* sizeKeys =
      AdvUsableKeys(emitter, a.m_i32SizeKeys, a.m_i32PSizeKeys, a.m_i32PSizeKeysBytes, kAdvSizeKeys);
  PrtDraw draw{static_cast<std::uint32_t>(standard->m_i32Seed)};
  // The value is dropped, but the step still moves the seed; without it each number drawn below
  // would change.
  draw.Signed();
  const std::int32_t dataSize = emitter->m_pParticleClass->m_i32DataSize;
  std::uint8_t* particles = PrtBatchParticles(batch);
  for (std::int32_t i = batch->m_i32NewParticle; i < batch->m_i32NumParticles; ++i) {
    std::uint8_t* particle = particles + static_cast<std::ptrdiff_t>(i) * dataSize;
    const auto* header = PrtRecord<PrtParticleHeader>(particle, p.m_i32Header);
    // Only particles of age exactly 0 are set up, so one that has already aged keeps its segments.
    if (header == nullptr || header->m_fAge != 0.0f) continue;
    const float life = header->m_fLife;
    if (colourKeys != nullptr) {
      if (auto* colour = PrtRecord<PrtParticleColour>(particle, p.m_i32Colour)) {
        const AdvParticleKeys arrays = AdvParticleArrays(particle, a.m_i32PColourKeys, colourKeys);
        AdvStartKeys<4, PrtColourKey>(
            draw, colourKeys, arrays, life, colour->m_afStart, colour->m_afDelta,
            [&](const PrtColourKey& key, std::int32_t k, float* out) {
              // One weight serves all four channels and blends from the bias colour to the key
              // colour: a weight of 0.25 between 100 and 200 gives 0.75 * 100 + 0.25 * 200 = 125.
              const float u = k == 0 ? draw.Unsigned() : draw.Signed();
              for (int c = 0; c < 4; ++c) {
                out[c] = (1.0f - u) * key.m_afColourBias[c] + u * key.m_afColour[c];
                // The first key is a colour the standard record reaches: a byte.
                if (k == 0 && out[c] > 255.0f) out[c] = 255.0f;
              }
            },
            AdvStoreIn<4>(arrays.m_apArray[0], arrays.m_apArray[1]));
      }
    }
    if (uvKeys != nullptr) {
      if (auto* uv = PrtRecord<PrtParticleTexCoords>(particle, p.m_i32TexCoords)) {
        const AdvParticleKeys arrays = AdvParticleArrays(particle, a.m_i32PTexCoordKeys, uvKeys);
        // Corner 0 and corner 1 keep separate arrays in the particle record.
        AdvStartKeys<4, PrtTexCoordKey>(
            draw, uvKeys, arrays, life, uv->m_afStart, uv->m_afDelta,
            [&](const PrtTexCoordKey& key, std::int32_t, float* out) {
              // Unlike colours and sizes, each texture coordinate has its own draw, four per key
              // after the one for its time.
              out[0] = draw.Signed() * key.m_afCorner0Bias[0] + key.m_afCorner0[0];
              out[1] = draw.Signed() * key.m_afCorner0Bias[1] + key.m_afCorner0[1];
              out[2] = draw.Signed() * key.m_afCorner1Bias[0] + key.m_afCorner1[0];
              out[3] = draw.Signed() * key.m_afCorner1Bias[1] + key.m_afCorner1[1];
            },
            [&](std::int32_t segment, int c, float intercept, float slope) {
              // Components 0 and 1 belong to corner 0, components 2 and 3 to corner 1. Component 3
              // goes to place 1 of arrays 2 and 3, intercept and slope of the second corner.
              const int corner = c / 2;
              arrays.m_apArray[2 * corner][segment * 2 + c % 2] = intercept;
              arrays.m_apArray[2 * corner + 1][segment * 2 + c % 2] = slope;
            });
      }
    }
    if (sizeKeys != nullptr) {
      if (auto* size = PrtRecord<PrtParticleSize>(particle, p.m_i32Size)) {
        const AdvParticleKeys arrays = AdvParticleArrays(particle, a.m_i32PSizeKeys, sizeKeys);
        AdvStartKeys<2, PrtSizeKey>(
            draw, sizeKeys, arrays, life, size->m_afStart, size->m_afDelta,
            [&](const PrtSizeKey& key, std::int32_t, float* out) {
              // A single draw for both dimensions, so they vary together, each by its own bias.
              const float r = draw.Signed();
              out[0] = r * key.m_afSizeBias[0] + key.m_afSize[0];
              out[1] = r * key.m_afSizeBias[1] + key.m_afSize[1];
            },
            AdvStoreIn<2>(arrays.m_apArray[0], arrays.m_apArray[1]));
      }
    }
  }
  // The working seed goes back into the emitter so that the next draws continue the sequence. It
  // has moved even if no property had usable keys.
  standard->m_i32Seed = static_cast<std::int32_t>(draw.m_u32Seed);
  return emitter;
}

// Moves each living particle on to its next segment when its age gets there. It runs before the
// standard update, which is what evaluates start and delta.
PrtParticleBatch* PrtKeysParticleUpdate(PrtEmitter* emitter, PrtParticleBatch* batch, void* data) {
  const prt_detail::PrtAllOffsets cached = prt_detail::PrtAdvancedOffsetsFor(emitter);
  const float dt = static_cast<PrtUpdateRecord*>(data)->m_fDeltaTime;
  const prt_detail::PrtAdvancedOffsets& a = cached.m_Advanced;
  const prt_detail::PrtParticleOffsets& p = cached.m_Standard.m_Particle;
  const PrtKeyRecord* colourKeys =
      AdvUsableKeys(emitter, a.m_i32ColourKeys, a.m_i32PColourKeys, a.m_i32PColourKeysBytes, kAdvColourKeys);
  const PrtKeyRecord* uvKeys =
      AdvUsableKeys(emitter, a.m_i32TexCoordKeys, a.m_i32PTexCoordKeys, a.m_i32PTexCoordKeysBytes, kAdvTexCoordKeys);
  const PrtKeyRecord* sizeKeys =
      AdvUsableKeys(emitter, a.m_i32SizeKeys, a.m_i32PSizeKeys, a.m_i32PSizeKeysBytes, kAdvSizeKeys);
  if (colourKeys == nullptr && uvKeys == nullptr && sizeKeys == nullptr) return batch;
  const std::int32_t dataSize = emitter->m_pParticleClass->m_i32DataSize;
  std::uint8_t* particles = PrtBatchParticles(batch);
  for (std::int32_t i = 0; i < batch->m_i32NumParticles; ++i) {
    std::uint8_t* particle = particles + static_cast<std::ptrdiff_t>(i) * dataSize;
    const auto* header = PrtRecord<PrtParticleHeader>(particle, p.m_i32Header);
    if (header == nullptr || header->m_fAge >= header->m_fLife) continue;
    // The stored age has not been advanced yet, so the test uses the age the particle will have
    // after this step.
    const float age = header->m_fAge + dt;
    // At most one segment per property per update.
    auto enter = [&](const PrtKeyRecord* keys, std::int32_t offset, float* start, float* delta, int width) {
      const AdvParticleKeys arrays = AdvParticleArrays(particle, offset, keys);
      const std::int32_t index = *arrays.m_pIndex;
      // An index equal to the key count means that the last segment has been entered. A long step
      // that passes two times enters only the first now and the second on the next update.
      if (index < 0 || index >= keys->m_i32NumKeys || age < arrays.m_pTimes[index]) return;
      // Colours are also four wide, so the key record itself tells the two apart: texture
      // coordinates lie in two pairs of two-wide arrays, colours in one pair of four-wide arrays.
      if (width == 4 && keys == uvKeys) {
        for (int c = 0; c < 2; ++c) {
          start[c] = arrays.m_apArray[0][index * 2 + c];
          delta[c] = arrays.m_apArray[1][index * 2 + c];
          start[2 + c] = arrays.m_apArray[2][index * 2 + c];
          delta[2 + c] = arrays.m_apArray[3][index * 2 + c];
        }
      } else {
        for (int c = 0; c < width; ++c) {
          // Intercept and slope go straight into start and delta, as both describe the value over
          // the fraction of the whole life.
          start[c] = arrays.m_apArray[0][index * width + c];
          delta[c] = arrays.m_apArray[1][index * width + c];
        }
      }
      *arrays.m_pIndex = index + 1;
    };
    if (colourKeys != nullptr) {
      if (auto* colour = PrtRecord<PrtParticleColour>(particle, p.m_i32Colour)) {
        enter(colourKeys, a.m_i32PColourKeys, colour->m_afStart, colour->m_afDelta, 4);
      }
    }
    if (uvKeys != nullptr) {
      if (auto* uv = PrtRecord<PrtParticleTexCoords>(particle, p.m_i32TexCoords)) {
        enter(uvKeys, a.m_i32PTexCoordKeys, uv->m_afStart, uv->m_afDelta, 4);
      }
    }
    if (sizeKeys != nullptr) {
      if (auto* size = PrtRecord<PrtParticleSize>(particle, p.m_i32Size)) {
        enter(sizeKeys, a.m_i32PSizeKeys, size->m_afStart, size->m_afDelta, 2);
      }
    }
  }
  return batch;
}

// The frame set.

PrtEmitter* PrtFramesCreate(GfxAtomic*, PrtEmitter* emitter, void*) {
  // Frames share the key records' storage and stream form, so this set only passes its own kind to
  // the common helpers.
  AdvCreateKeys(emitter, kAdvFrames);
  return emitter;
}
PrtEmitter* PrtFramesStreamRead(GfxAtomic*, PrtEmitter* emitter, void* stream) {
  return AdvReadKeys(emitter, kAdvFrames, static_cast<GfxStream*>(stream)) ? emitter : nullptr;
}
PrtEmitter* PrtFramesStreamWrite(GfxAtomic*, PrtEmitter* emitter, void* stream) {
  return AdvWriteKeys(emitter, kAdvFrames, static_cast<GfxStream*>(stream)) ? emitter : nullptr;
}
PrtEmitter* PrtFramesStreamGetSize(GfxAtomic*, PrtEmitter* emitter, void* size) {
  *static_cast<std::int32_t*>(size) = AdvKeysSize(emitter, kAdvFrames);
  return emitter;
}
PrtEmitter* PrtFramesClone(GfxAtomic*, PrtEmitter* source, void* clone) {
  AdvCloneKeys(source, static_cast<PrtEmitter*>(clone), kAdvFrames);
  return static_cast<PrtEmitter*>(clone);
}

// Stores randomised frame times and corners for each new particle. Frames are steps, not ramps, so
// no slopes are worked out, and unlike the key set the first time also uses the signed draw.
PrtEmitter* PrtFramesEmit(GfxAtomic*, PrtEmitter* emitter, void*) {
  const prt_detail::PrtAllOffsets cached = prt_detail::PrtAdvancedOffsetsFor(emitter);
  PrtStdEmitter* standard = nullptr;
  if (!AdvEmitDue(emitter, cached.m_Standard.m_Emitter.m_i32Standard, &standard)) return emitter;
  PrtParticleBatch* batch = AdvNewParticles(emitter);
  if (batch == nullptr) return emitter;
  const prt_detail::PrtAdvancedOffsets& a = cached.m_Advanced;
  const prt_detail::PrtParticleOffsets& p = cached.m_Standard.m_Particle;
  const PrtKeyRecord* frames = AdvUsableKeys(emitter, a.m_i32Frames, a.m_i32PFrames, a.m_i32PFramesBytes, kAdvFrames);
  PrtDraw draw{static_cast<std::uint32_t>(standard->m_i32Seed)};
  draw.Signed();
  const std::int32_t dataSize = emitter->m_pParticleClass->m_i32DataSize;
  std::uint8_t* particles = PrtBatchParticles(batch);
  // Without usable frames the loop is skipped, yet the seed is still stored after its one step,
  // which keeps the sequence moving.
  for (std::int32_t i = batch->m_i32NewParticle; i < batch->m_i32NumParticles && frames != nullptr; ++i) {
    std::uint8_t* particle = particles + static_cast<std::ptrdiff_t>(i) * dataSize;
    const auto* header = PrtRecord<PrtParticleHeader>(particle, p.m_i32Header);
    if (header == nullptr || header->m_fAge != 0.0f) continue;
    const AdvParticleKeys arrays = AdvParticleArrays(particle, a.m_i32PFrames, frames);
    const auto* keys = reinterpret_cast<const PrtTexCoordKey*>(frames->m_pfKeys);
    for (std::int32_t k = 0; k < frames->m_i32NumKeys; ++k) {
      const PrtTexCoordKey& key = keys[k];
      const float time = draw.Signed() * key.m_fTimeBias + key.m_fTime;
      arrays.m_pTimes[k] = time * header->m_fLife;
      arrays.m_apArray[0][k * 2 + 0] = draw.Signed() * key.m_afCorner0Bias[0] + key.m_afCorner0[0];
      arrays.m_apArray[0][k * 2 + 1] = draw.Signed() * key.m_afCorner0Bias[1] + key.m_afCorner0[1];
      // The second corner uses array 2; array 1 has a zero offset in the frame layout and is null.
      arrays.m_apArray[2][k * 2 + 0] = draw.Signed() * key.m_afCorner1Bias[0] + key.m_afCorner1[0];
      arrays.m_apArray[2][k * 2 + 1] = draw.Signed() * key.m_afCorner1Bias[1] + key.m_afCorner1[1];
    }
    *arrays.m_pIndex = 0;
    if (auto* uv = PrtRecord<PrtParticleTexCoords>(particle, p.m_i32TexCoords)) {
      // With no change over time the coordinates hold still between frames. The start value is
      // left alone, so the standard coordinates show until the first frame is due.
      std::memset(uv->m_afDelta, 0, sizeof(uv->m_afDelta));
    }
  }
  standard->m_i32Seed = static_cast<std::int32_t>(draw.m_u32Seed);
  return emitter;
}

// Shows the next frame once the particle's age after this step reaches its time, at most one frame
// per update. After the last frame the coordinates stay as they are.
PrtParticleBatch* PrtFramesParticleUpdate(PrtEmitter* emitter, PrtParticleBatch* batch, void* data) {
  const prt_detail::PrtAllOffsets cached = prt_detail::PrtAdvancedOffsetsFor(emitter);
  const float dt = static_cast<PrtUpdateRecord*>(data)->m_fDeltaTime;
  const prt_detail::PrtAdvancedOffsets& a = cached.m_Advanced;
  const prt_detail::PrtParticleOffsets& p = cached.m_Standard.m_Particle;
  const PrtKeyRecord* frames = AdvUsableKeys(emitter, a.m_i32Frames, a.m_i32PFrames, a.m_i32PFramesBytes, kAdvFrames);
  if (frames == nullptr) return batch;
  const std::int32_t dataSize = emitter->m_pParticleClass->m_i32DataSize;
  std::uint8_t* particles = PrtBatchParticles(batch);
  for (std::int32_t i = 0; i < batch->m_i32NumParticles; ++i) {
    std::uint8_t* particle = particles + static_cast<std::ptrdiff_t>(i) * dataSize;
    const auto* header = PrtRecord<PrtParticleHeader>(particle, p.m_i32Header);
    auto* uv = PrtRecord<PrtParticleTexCoords>(particle, p.m_i32TexCoords);
    if (header == nullptr || uv == nullptr || header->m_fAge >= header->m_fLife) continue;
    const AdvParticleKeys arrays = AdvParticleArrays(particle, a.m_i32PFrames, frames);
    const std::int32_t index = *arrays.m_pIndex;
    if (index < 0 || index >= frames->m_i32NumKeys || header->m_fAge + dt < arrays.m_pTimes[index]) continue;
    // Only the start is replaced; the delta was cleared at emission, so the new corners apply at
    // once and do not drift.
    uv->m_afStart[0] = arrays.m_apArray[0][index * 2 + 0];
    uv->m_afStart[1] = arrays.m_apArray[0][index * 2 + 1];
    uv->m_afStart[2] = arrays.m_apArray[2][index * 2 + 0];
    uv->m_afStart[3] = arrays.m_apArray[2][index * 2 + 1];
    *arrays.m_pIndex = index + 1;
  }
  return batch;
}
